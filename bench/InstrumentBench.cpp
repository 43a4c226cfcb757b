// Render kernel with a two-voice instrument of sine test voices: idle, with held notes, and
// with 128 MIDI and parameter events per call. Reports the real-time factor (audio seconds
// rendered per second of computation), the worst call time, and fails when the render path,
// note events included, allocates.
#include "bench/BenchSupport.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPInstrumentKernel.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/RenderLimits.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SineTestVoice.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr float kRate = 44100.0f;
constexpr int kMaxFrames = plat::kMaxRenderFrames;

struct Rig {
    explicit Rig(unsigned flags = 0x2C) : instrument(std::make_unique<QXDSPInstrument>(kRate)), output(kMaxFrames) {
        instrument->key = "tessaryn";
        instrument->name = "Tessaryn";
        instrument->initWithNumberOfVoices<SineTestVoice>(2, kRate, kMaxFrames, flags);
        kernel.instrument = instrument.get();
        kernel.prepare(kRate, kMaxFrames);
        kernel.setBuffers(nullptr, &output.list);
    }

    plat::AudioStatus render(int frames, const plat::RenderEvent* events) {
        timestamp.sampleTime += frames;
        return kernel.processWithEvents(&timestamp, static_cast<plat::FrameCount>(frames), events);
    }

    bench::QuietDiagnostics quiet;
    std::unique_ptr<QXDSPInstrument> instrument;
    QXDSPInstrumentKernel kernel;
    bench::StereoOutput output;
    plat::RenderTimestamp timestamp = plat::RenderTimestamp::atSample(0.0);
};

// Times every call; reports the real-time factor, the worst call and the allocations made.
void run(benchmark::State& state, Rig& rig, int frames, const plat::RenderEvent* events) {
    rig.render(frames, events);  // warm: first-touch of buffers and maps
    double worst = 0.0;
    double total = 0.0;
    testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        const plat::AudioStatus status = rig.render(frames, events);
        const double seconds = bench::secondsSince(start);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(rig.output.left.data());
        worst = std::max(worst, seconds);
        total += seconds;
    }
    const auto allocated = allocations.count();
    plat::Diagnostics::drain();
    const double audioSeconds = static_cast<double>(state.iterations()) * frames / kRate;
    state.counters["realtime_x"] = total > 0.0 ? audioSeconds / total : 0.0;
    state.counters["worst_us"] = worst * 1e6;
    state.SetItemsProcessed(state.iterations() * frames);
    bench::reportAllocations(state, allocated, "the render path allocated");
}

void BM_KernelIdle(benchmark::State& state) {
    Rig rig;
    run(state, rig, static_cast<int>(state.range(0)), nullptr);
}

void BM_KernelHeldNotes(benchmark::State& state) {
    Rig rig;
    plat::RenderEventListBuilder notes;
    notes.noteOn(1, 57, 100).noteOn(2, 64, 100);
    rig.render(64, notes.head());
    run(state, rig, static_cast<int>(state.range(0)), nullptr);
}

// 64 MIDI messages (note on and off pairs, bends, pressure, controllers) and 64 parameter writes,
// balanced so every call leaves the instrument as it found it.
void BM_KernelWith128Events(benchmark::State& state) {
    Rig rig;
    const auto volume = static_cast<plat::ParameterAddress>(rig.instrument->volume.address);
    const auto detune = static_cast<plat::ParameterAddress>(rig.instrument->voiceDetune.address);
    const auto portamento = static_cast<plat::ParameterAddress>(rig.instrument->voices[0]->portamentoTime.address);
    plat::RenderEventListBuilder events;
    for (int i = 0; i < 16; ++i) {
        const int channel = 1 + i % 15;
        const int note = 48 + i;
        events.noteOn(channel, note, 100, i)
            .pitchBend(channel, 8192 + 64 * i, i)
            .controlChange(channel, 74, 10 + i, i)
            .noteOff(channel, note, 0, i);
        events.parameter(volume, 0.5f + 0.01f * static_cast<float>(i), i)
            .ramp(detune, 0.02f * static_cast<float>(i), 256, i)
            .parameter(portamento, 0.0f, i)
            .parameter(volume, 0.75f, i);
    }
    run(state, rig, static_cast<int>(state.range(0)), events.head());
}

// The arpeggiator over a held four-note chord (1/32 steps at 120 BPM, "UP/DWN" over three
// octaves) and the step sequencer with ratchets and variations, both running, transport playing.
void BM_KernelArpAndSequencer(benchmark::State& state) {
    Rig rig(0x2C | QXInstrumentGroupArp | QXInstrumentGroupSequencer);
    QXDSPInstrument& inst = *rig.instrument;
    inst.transportState = 2;
    inst.arpEnabled = 1.0f;
    inst.arpMode = 2.0f;
    inst.arpRange = 2.0f;
    inst.arpClockDivision = 7.0f;
    inst.seqEnabled = 1.0f;
    inst.seqClockDivision = 6.0f;
    inst.seqVariationType = 1.0f;
    for (int s = 0; s < QXDSPInstrument::kSequencerSteps; ++s) {
        inst.sequencerState.rows[0].steps[s].gate = 1;
        inst.sequencerState.rows[0].steps[s].note = 48 + 2 * s;
        inst.sequencerState.rows[2].steps[s].note = s % 3 * 4;
        inst.sequencerState.rows[3].steps[s].note = 6;
    }
    plat::RenderEventListBuilder notes;
    notes.noteOn(1, 57, 100).noteOn(1, 60, 100).noteOn(1, 64, 100).noteOn(1, 67, 100);
    rig.render(64, notes.head());
    run(state, rig, static_cast<int>(state.range(0)), nullptr);
}

}  // namespace

BENCHMARK(BM_KernelIdle)->Arg(256)->Arg(4096);
BENCHMARK(BM_KernelHeldNotes)->Arg(256)->Arg(4096);
BENCHMARK(BM_KernelWith128Events)->Arg(256)->Arg(4096);
BENCHMARK(BM_KernelArpAndSequencer)->Arg(256)->Arg(4096);

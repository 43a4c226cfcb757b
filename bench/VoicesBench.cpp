// The sibling voices of the voice table through their instrument's render kernel: two voices
// holding notes, at 64 to 4096 frames a call, in real-time factor and nanoseconds per frame (the
// four-oscillator voice also with every routing depth of its grid set); and the plain step
// sequencer's tick. Fails when a render path allocates.
#include "bench/BenchSupport.h"
#include "bench/KernelRenderBench.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPInstrumentKernel.h"
#include "engine/voices/QXSequencer.h"
#include "engine/voices/VoiceTable.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/runtime/DenormalGuard.h"
#include "platform/runtime/RenderLimits.h"
#include "platform/alloc/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr double kRate = 44100.0;
constexpr int kMaxFrames = plat::kMaxRenderFrames;

// The four-oscillator voice's grid of depth-controlled routings, by address.
constexpr int kDravikFirstDepth = 185;
constexpr int kDravikLastDepth = 534;

struct VoicesRig {
    VoicesRig(const QXVoiceEntry& entry, bool fullGrid)
        : instrument(entry.build(static_cast<float>(kRate), kMaxFrames)), output(kMaxFrames) {
        kernel.instrument = instrument.get();
        kernel.prepare(static_cast<float>(kRate), kMaxFrames);
        kernel.setBuffers(nullptr, &output.list);
        // small depths keep the modulated sound usable while every routing runs
        if (fullGrid)
            for (int a = kDravikFirstDepth; a <= kDravikLastDepth; ++a)
                kernel.setParameter(static_cast<plat::ParameterAddress>(a), a % 2 ? 0.02f : -0.02f, 0);
        plat::RenderEventListBuilder notes;
        notes.noteOn(0, 57, 100).noteOn(0, 64, 100);
        render(256, notes.head());
    }

    plat::AudioStatus render(int frames, const plat::RenderEvent* events) {
        const plat::AudioStatus status =
            kernel.processWithEvents(&timestamp, static_cast<plat::FrameCount>(frames), events);
        timestamp.sampleTime += frames;
        return status;
    }

    bench::QuietDiagnostics quiet;
    std::shared_ptr<QXDSPInstrument> instrument;
    QXDSPInstrumentKernel kernel;
    bench::StereoOutput output;
    plat::RenderTimestamp timestamp = plat::RenderTimestamp::atSample(0.0);
};

void BM_Voices(benchmark::State& state) {
    const QXVoiceEntry& entry = voiceTable()[static_cast<std::size_t>(state.range(0))];
    const int frames = static_cast<int>(state.range(1));
    const bool fullGrid = state.range(2) != 0;
    plat::DenormalGuard denormals;
    VoicesRig rig(entry, fullGrid);
    state.SetLabel(std::string(entry.name) + ", 2 voices, held notes" + (fullGrid ? ", every routing depth set" : ""));
    bench::timeKernelRender(state, rig, frames, kRate);
}

BENCHMARK(BM_Voices)
    ->ArgNames({"voice", "frames", "grid"})
    ->Apply([](benchmark::internal::Benchmark* b) {
        const auto voices = voiceTable();
        for (std::size_t v = 0; v < voices.size(); ++v)
            for (const int frames : {64, 256, 1024, 4096}) {
                b->Args({static_cast<std::int64_t>(v), frames, 0});
                // only the four-oscillator voice has a routing grid
                if (voices[v].name == "dravik") b->Args({static_cast<std::int64_t>(v), frames, 1});
            }
    })
    ->Unit(benchmark::kMicrosecond);

void BM_SequencerTick(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    bench::QuietDiagnostics quiet;
    QXSequencer sequencer(static_cast<float>(kRate), frames);
    std::vector<float> out(static_cast<std::size_t>(frames));
    sequencer.tick(out.data(), frames);

    double total = 0.0;
    testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        const auto start = bench::Clock::now();
        sequencer.tick(out.data(), frames);
        total += bench::secondsSince(start);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    bench::reportPerSample(state, total, frames, allocations.count());
}

BENCHMARK(BM_SequencerTick)->Arg(64)->Arg(256)->Arg(1024)->Arg(4096);

}  // namespace

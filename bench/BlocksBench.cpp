// Building blocks of the product voice, each alone, at the block sizes hosts use. Every block is
// attached to its own modulation matrix and set up as the voice sets it; audio inputs are routed
// by writing the destination buffers, as the matrix's rows would. Reports nanoseconds per sample
// frame (both channels of a stereo block count as one frame) and fails when a block allocates.
#include "bench/BenchSupport.h"
#include "engine/blocks/FIRRoutines.h"
#include "engine/blocks/QXADEnvelope.h"
#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXMoogFilter.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXStateVariableFilter.h"
#include "engine/blocks/QXToneStack.h"
#include "engine/blocks/QXVAEnvelope.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/VectorOps.h"
#include "platform/runtime/DenormalGuard.h"
#include "platform/alloc/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr float kTempo = 120.0f;
constexpr int kLargestBlock = QXDSPModMatrix::kBlockSize;

std::vector<float> noise(unsigned seed) { return bench::noise(kLargestBlock, seed); }

std::unique_ptr<QXDSPModMatrix> makeMatrix() { return std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize); }

float* routed(QXDSPModMatrix& matrix, const QXDSPParameter& p) { return matrix.destinationBuffers[p.address]; }

void route(QXDSPModMatrix& matrix, const QXDSPParameter& p, const std::vector<float>& signal) {
    std::copy(signal.begin(), signal.end(), routed(matrix, p));
}

// Runs render(frames) once to reach the steady state, then times it under the denormal guard
// render threads run with, counting the thread's allocations over the timed loop.
template <typename Render>
void perSample(benchmark::State& state, Render&& render) {
    const plat::DenormalGuard guard;
    const int frames = static_cast<int>(state.range(0));
    render(frames);

    testing_alloc::AllocationScope allocations;
    const auto start = bench::Clock::now();
    for (auto _ : state) {
        render(frames);
        benchmark::ClobberMemory();
    }
    const double seconds = bench::secondsSince(start);
    bench::reportPerSample(state, seconds, frames, allocations.count());
}

// The phase-distortion oscillator at 220 Hz with the given wave and brightness.
void phaseDistortion(benchmark::State& state, float wave, float brightness) {
    auto matrix = makeMatrix();
    int counter = 0;
    QXPhaseDistortionOscillator osc(kRate, kLargestBlock, &counter, 1);
    osc.setModMatrix(matrix.get(), false, false);
    osc.level = 0.95f;
    osc.oscFreq = 220.0f;
    osc.oscWave = wave;
    osc.brightness = brightness;
    perSample(state, [&](int n) {
        osc.runGenerator(n, kTempo);
        benchmark::DoNotOptimize(matrix->sourceBuffers[osc.leftSourceIndex][0]);
    });
}

// wave 0 at brightness 0 reads the cosine table through the identity transfer
void BM_PhaseDistortionSine(benchmark::State& state) { phaseDistortion(state, 0.0f, 0.0f); }

// wave 4 at full brightness: the resonance cosine windowed by the phase, the costliest table path
void BM_PhaseDistortionBright(benchmark::State& state) { phaseDistortion(state, 4.0f, 1.0f); }

// the voice's LFO at its default rate and shape (sine)
void BM_VAOscillatorLfo(benchmark::State& state) {
    auto matrix = makeMatrix();
    int counter = 0;
    QXVAOscillator lfo(kRate, kLargestBlock, &counter, true);
    lfo.setModMatrix(matrix.get(), false, false);
    lfo.level = 1.0f;
    lfo.oscFreq = 0.5f;
    lfo.oscWave = 0.0f;
    perSample(state, [&](int n) {
        lfo.runGenerator(n, kTempo);
        benchmark::DoNotOptimize(matrix->sourceBuffers[lfo.leftSourceIndex][0]);
    });
}

// looping ADSR with short segments, so the average covers attack and decay and their turns
void BM_BasicEnvelope(benchmark::State& state) {
    auto matrix = makeMatrix();
    int counter = 0;
    QXBasicEnvelope env(kRate, kLargestBlock, &counter);
    env.setModMatrix(matrix.get());
    env.attack = 0.005f;
    env.decay = 0.02f;
    env.sustain = 0.5f;
    env.loop = true;
    env.setGate(1, 1.0f);
    perSample(state, [&](int n) {
        env.runGenerator(n, kTempo);
        benchmark::DoNotOptimize(matrix->sourceBuffers[env.sourceIndex][0]);
    });
}

// looping AD envelope with its time modulation read from the matrix, as the voice's ENV 1 runs
void BM_ADEnvelope(benchmark::State& state) {
    auto matrix = makeMatrix();
    int counter = 0;
    QXADEnvelope env(kRate, kLargestBlock, &counter, 1);
    env.setModMatrix(matrix.get());
    env.riseTime = 0.01f;
    env.fallTime = 0.05f;
    env.attackCurve = 1;
    env.loop = true;
    env.setGate(1, 1.0f);
    perSample(state, [&](int n) {
        env.runGenerator(n, kTempo);
        benchmark::DoNotOptimize(matrix->sourceBuffers[env.sourceIndex][0]);
    });
}

// Volume 0 with a full-level envelope routed to "volume" and max 1: the in-place gain stages
// leave inputs and routing unchanged, so every block does the same arithmetic on the same data.
struct AmpSetup {
    AmpSetup() : matrix(makeMatrix()), amp(kRate, &counter) {
        amp.setModMatrix(matrix.get());
        amp.volume = 0.0f;
        amp.max = 1.0f;
        std::fill_n(routed(*matrix, amp.volume), kLargestBlock, 1.0f);
        route(*matrix, amp.input, noise(1));
        route(*matrix, amp.input2, noise(2));
    }

    int counter = 0;
    std::unique_ptr<QXDSPModMatrix> matrix;
    QXVAAmp amp;
};

// the mono amplifier into its own source, as the voice's second amplifier
void BM_VAAmpMono(benchmark::State& state) {
    AmpSetup s;
    perSample(state, [&](int n) {
        s.amp.runAmp(n, kTempo);
        benchmark::DoNotOptimize(s.matrix->sourceBuffers[s.amp.sourceIndex][0]);
    });
}

// the stereo amplifier added into the output pair, inputs passed through unpanned as the voice's AMP
void BM_VAAmpStereo(benchmark::State& state) {
    AmpSetup s;
    s.amp.stereoThrough = true;
    std::vector<float> left(kLargestBlock, 0.0f), right(kLargestBlock, 0.0f);
    perSample(state, [&](int n) {
        s.amp.runAmp(left.data(), right.data(), n, kTempo);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    });
}

// the voice's four-input mixer: both oscillators routed to inputs 1 and 2, all inputs adding
void BM_Mixer(benchmark::State& state) {
    auto matrix = makeMatrix();
    int counter = 0;
    QXMixer mixer(kRate, kLargestBlock, &counter, 4);
    mixer.setModMatrix(matrix.get());
    route(*matrix, mixer.inputs[0], noise(3));
    route(*matrix, mixer.inputs[1], noise(4));
    mixer.pans[0] = -0.3f;
    mixer.pans[1] = 0.3f;
    perSample(state, [&](int n) {
        mixer.runMixer(n);
        benchmark::DoNotOptimize(matrix->sourceBuffers[mixer.leftSourceIndex][0]);
    });
}

// One low-pass section, as the send reverb's input filters; input stays the same noise block.
void BM_BiquadOneChannel(benchmark::State& state) {
    QXBiquadFilter filter(QXBiquadLowPass, 15000.0f, 1, 1, kRate);
    const auto in = noise(5);
    std::vector<float> out(kLargestBlock);
    perSample(state, [&](int n) {
        filter.runFilter(in.data(), nullptr, out.data(), nullptr, n);
        benchmark::DoNotOptimize(out.data());
    });
}

void BM_BiquadTwoChannels(benchmark::State& state) {
    QXBiquadFilter filter(QXBiquadLowPass, 15000.0f, 1, 2, kRate);
    const auto inL = noise(6);
    const auto inR = noise(7);
    std::vector<float> outL(kLargestBlock), outR(kLargestBlock);
    perSample(state, [&](int n) {
        filter.runFilter(inL.data(), inR.data(), outL.data(), outR.data(), n);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    });
}

// The send reverb's input filters: two high-passes and a low-pass in series on both channels.
void BM_BiquadSeries(benchmark::State& state) {
    QXBiquadFilter highPass1(QXBiquadHighPass, 1.0f, 1, 2, kRate);
    QXBiquadFilter highPass100(QXBiquadHighPass, 100.0f, 1, 2, kRate);
    QXBiquadFilter lowPass(QXBiquadLowPass, 15000.0f, 1, 2, kRate);
    QXBiquadFilter* const series[] = {&highPass1, &highPass100, &lowPass};
    const auto inL = noise(8);
    const auto inR = noise(9);
    std::vector<float> outL(kLargestBlock), outR(kLargestBlock);
    perSample(state, [&](int n) {
        QXBiquadFilter::runSeries(series, 3, inL.data(), inR.data(), outL.data(), outR.data(), n);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    });
}

// the bare one-pole step, one call per sample as the effects use it
void BM_TPTOnePole(benchmark::State& state) {
    _tpt1p f{};
    initTPT(&f);
    setTPTCutoff(&f, 1000.0f, kRate);
    float s = 0.0f;
    const auto in = noise(8);
    std::vector<float> out(kLargestBlock);
    perSample(state, [&](int n) {
        for (int i = 0; i < n; ++i) out[i] = runTPT(&s, in[i], f.g);
        benchmark::DoNotOptimize(out.data());
    });
}

// The table envelope looping through attack and decay with the gate held: table multiplies and
// the restarts at block boundaries.
void BM_VAEnvelope(benchmark::State& state) {
    auto matrix = makeMatrix();
    QXVAEnvelope env(kRate, kLargestBlock);
    env.setModMatrix(matrix.get());
    env.attack = 0.005f;
    env.decay = 0.02f;
    env.sustain = 0.4f;
    env.loop = true;
    env.setGate(1);
    perSample(state, [&](int n) { env.runGenerator(n, kTempo); });
}

// The ladder at a modulated cutoff and high resonance: the tangent every sample.
void BM_MoogFilter(benchmark::State& state) {
    auto matrix = makeMatrix();
    int counter = 0;
    QXMoogFilter filter(kRate, &counter);
    filter.setModMatrix(matrix.get());
    filter.filterCutoff = 2000.0f;
    filter.filterResonance = 0.8f;
    route(*matrix, filter.filterCutoff, bench::noise(kLargestBlock, 9));
    const auto in = noise(10);
    std::vector<float> outL(kLargestBlock), outR(kLargestBlock);
    perSample(state, [&](int n) {
        filter.runFilter(in.data(), nullptr, outL.data(), outR.data(), n);
        benchmark::DoNotOptimize(outL.data());
    });
}

// The SEM in stereo, once with constant controls (tangent once) and once with the cutoff
// modulated every sample.
void semFilter(benchmark::State& state, bool modulated) {
    auto matrix = makeMatrix();
    int counter = 0;
    QXSEMFilter filter(kRate, &counter);
    filter.setModMatrix(matrix.get());
    filter.filterCutoff = 3000.0f;
    filter.filterResonance = 0.5f;
    filter.filterMode = 0.7f;
    if (modulated) route(*matrix, filter.filterCutoff, bench::noise(kLargestBlock, 11));
    const auto inL = noise(12);
    const auto inR = noise(13);
    std::vector<float> outL(kLargestBlock), outR(kLargestBlock);
    perSample(state, [&](int n) {
        filter.runFilter(inL.data(), inR.data(), outL.data(), outR.data(), n);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    });
}
void BM_SEMFilter(benchmark::State& state) { semFilter(state, false); }
void BM_SEMFilterModulated(benchmark::State& state) { semFilter(state, true); }

void BM_StateVariableFilter(benchmark::State& state) {
    int counter = 0;
    QXStateVariableFilter filter(kRate, &counter);
    filter.filterCutoff = QXStateVariableFilter::coefficientForFrequency(1500.0f, kRate);
    filter.filterResonance = 0.5f;
    const auto in = noise(14);
    std::vector<float> outL(kLargestBlock), outR(kLargestBlock);
    perSample(state, [&](int n) {
        filter.runFilter(in.data(), nullptr, outL.data(), outR.data(), n);
        benchmark::DoNotOptimize(outL.data());
    });
}

void BM_ToneStack(benchmark::State& state) {
    QXToneStack stack(kRate);
    stack.setControls(0.3f, 0.7f, 0.6f);
    const auto inL = noise(15);
    const auto inR = noise(16);
    std::vector<float> outL(kLargestBlock), outR(kLargestBlock);
    perSample(state, [&](int n) {
        stack.runFilter(inL.data(), inR.data(), outL.data(), outR.data(), n);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
    });
}

void blockSizes(benchmark::internal::Benchmark* b) { b->ArgName("frames")->Arg(64)->Arg(256)->Arg(1024); }

}  // namespace

BENCHMARK(BM_PhaseDistortionSine)->Apply(blockSizes);
BENCHMARK(BM_PhaseDistortionBright)->Apply(blockSizes);
BENCHMARK(BM_VAOscillatorLfo)->Apply(blockSizes);
BENCHMARK(BM_BasicEnvelope)->Apply(blockSizes);
BENCHMARK(BM_ADEnvelope)->Apply(blockSizes);
BENCHMARK(BM_VAAmpMono)->Apply(blockSizes);
BENCHMARK(BM_VAAmpStereo)->Apply(blockSizes);
BENCHMARK(BM_Mixer)->Apply(blockSizes);
BENCHMARK(BM_BiquadOneChannel)->Apply(blockSizes);
BENCHMARK(BM_BiquadTwoChannels)->Apply(blockSizes);
BENCHMARK(BM_BiquadSeries)->Apply(blockSizes);
BENCHMARK(BM_TPTOnePole)->Apply(blockSizes);
BENCHMARK(BM_VAEnvelope)->Apply(blockSizes);
BENCHMARK(BM_MoogFilter)->Apply(blockSizes);
BENCHMARK(BM_SEMFilter)->Apply(blockSizes);
BENCHMARK(BM_SEMFilterModulated)->Apply(blockSizes);
BENCHMARK(BM_StateVariableFilter)->Apply(blockSizes);
BENCHMARK(BM_ToneStack)->Apply(blockSizes);

namespace {

// The 301-tap B4x kernel through halfband, one output per input sample (ns per input sample).
void BM_Halfband(benchmark::State& state) {
    FIRState record{};
    initHalfbandFIR(&record);
    const auto input = noise(11);
    std::vector<float> out(kLargestBlock);
    perSample(state, [&](int n) {
        for (int i = 0; i < n; ++i) out[i] = halfband(&record, 1, input[i]);
        benchmark::DoNotOptimize(out[0]);
    });
    releaseFIR(&record);
}

// Decimation by 8 with the 674-tap B8x kernel as its users run it: a history of BL8x samples
// before 8 x frames new ones, desamp, then the last BL8x inputs moved to the front. ns per
// output sample.
void BM_DecimatorB8x(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    std::vector<float> buffer(static_cast<std::size_t>(fir::kLength8x + 8 * frames), 0.0f);
    const auto input = bench::noise(static_cast<std::size_t>(8 * frames), 12);
    std::vector<float> out(static_cast<std::size_t>(frames));
    perSample(state, [&](int n) {
        std::copy(input.begin(), input.begin() + 8 * n, buffer.begin() + BL8x);
        plat::desamp(buffer.data(), 8, B8x, BL8x, out.data(), n);
        std::copy(buffer.begin() + 8 * n, buffer.begin() + 8 * n + BL8x, buffer.begin());
        benchmark::DoNotOptimize(out[0]);
    });
}

void firBlockSizes(benchmark::internal::Benchmark* b) { b->ArgName("frames")->Arg(64)->Arg(256)->Arg(1024); }

}  // namespace

BENCHMARK(BM_Halfband)->Apply(firBlockSizes);
BENCHMARK(BM_DecimatorB8x)->Apply(firBlockSizes);

namespace {

// The wavetable oscillator in each mode at 220 Hz. With `sweep` the reference frequency steps
// through the subtables from block to block (55 Hz to 7 kHz), as a gliding voice would.
void wavetable(benchmark::State& state, QXOscillatorMode mode, bool sweep) {
    auto matrix = makeMatrix();
    int counter = 0;
    QXWavetableOscillator osc(kRate, kLargestBlock, mode, &counter);
    osc.setModMatrix(matrix.get(), false, false);
    osc.level = 0.9f;
    osc.oscFreq = 220.0f;
    osc.referenceFrequency = 220.0f;
    osc.oscWave = 1.0f;
    osc.morphEnabled = true;
    osc.morphPosition.value = 0.3f;
    osc.subLevel = 0.5f;
    if (mode == 3) osc._loadWavetables();
    if (mode == 4) osc.loadWavetableBankFromDisk("/nonexistent", 16, 0);  // a zeroed bank of 16 tables
    osc.morphTarget = 2;
    float reference = 55.0f;
    perSample(state, [&](int n) {
        if (sweep) {
            reference = reference > 7000.0f ? 55.0f : reference * 1.44f;
            osc.referenceFrequency = reference;
        }
        osc.runGenerator(n, kTempo);
        benchmark::DoNotOptimize(matrix->sourceBuffers[osc.leftSourceIndex][0]);
    });
}

void BM_WavetableMode0Morph(benchmark::State& state) { wavetable(state, 0, false); }
void BM_WavetableMode0Sweep(benchmark::State& state) { wavetable(state, 0, true); }
void BM_WavetableMode1Pulse(benchmark::State& state) { wavetable(state, 1, false); }
void BM_WavetableMode1Sweep(benchmark::State& state) { wavetable(state, 1, true); }
void BM_WavetableMode2(benchmark::State& state) { wavetable(state, 2, false); }
void BM_WavetableMode3Loaded(benchmark::State& state) { wavetable(state, 3, false); }
void BM_WavetableMode4Bank(benchmark::State& state) { wavetable(state, 4, false); }

// Bytes in use in the C heap (both arenas and mapped blocks), for the construction footprint.
std::size_t heapBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Construction of one oscillator when no other shares its tables (they are generated), and of a
// second one while the first lives (the tables are shared): microseconds and bytes each.
void wavetableConstruction(benchmark::State& state, bool second) {
    const auto mode = static_cast<QXOscillatorMode>(state.range(0));
    int counter = 0;
    std::unique_ptr<QXWavetableOscillator> first;
    if (second) first = std::make_unique<QXWavetableOscillator>(kRate, kLargestBlock, mode, &counter);
    double bytes = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        const std::size_t before = heapBytes();
        const auto start = bench::Clock::now();
        auto osc = std::make_unique<QXWavetableOscillator>(kRate, kLargestBlock, mode, &counter);
        seconds += bench::secondsSince(start);
        bytes = static_cast<double>(heapBytes() - before);
        benchmark::DoNotOptimize(osc.get());
    }
    state.counters["us_each"] = seconds * 1e6 / static_cast<double>(state.iterations());
    state.counters["bytes"] = bytes;
}

void BM_WavetableConstructFirst(benchmark::State& state) { wavetableConstruction(state, false); }
void BM_WavetableConstructSharing(benchmark::State& state) { wavetableConstruction(state, true); }

void modes(benchmark::internal::Benchmark* b) { b->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4); }

}  // namespace

BENCHMARK(BM_WavetableMode0Morph)->Apply(firBlockSizes);
BENCHMARK(BM_WavetableMode0Sweep)->Apply(firBlockSizes);
BENCHMARK(BM_WavetableMode1Pulse)->Apply(firBlockSizes);
BENCHMARK(BM_WavetableMode1Sweep)->Apply(firBlockSizes);
BENCHMARK(BM_WavetableMode2)->Apply(firBlockSizes);
BENCHMARK(BM_WavetableMode3Loaded)->Apply(firBlockSizes);
BENCHMARK(BM_WavetableMode4Bank)->Apply(firBlockSizes);
BENCHMARK(BM_WavetableConstructFirst)->Apply(modes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WavetableConstructSharing)->Apply(modes)->Unit(benchmark::kMicrosecond);

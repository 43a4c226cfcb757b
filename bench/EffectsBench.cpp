// Echo and plate reverb alone and as the product voice runs them as sends (never prepared,
// wet only, in place on 256-frame blocks). Reports nanoseconds per sample, and for the send
// chain the cost of a silent tail (an impulse followed by 10 s of silence) against noise, to
// show that decaying feedback does not fall into denormal arithmetic under the render thread's
// denormal guard. Fails when rendering allocates.
//
// The effect library: ns per sample of every effect and of each path with a cost of its own
// (tape with and without oversampling, each chorus model and stage count, each time-modulation
// type, each digital reverb algorithm) at 64, 256 and 1024 frames; the silent tail of each; and
// the tape delay switching its oversampling back and forth without allocating.
#include "bench/EffectTiming.h"
#include "engine/effects/QXBasicDelay.h"
#include "engine/effects/QXBasicChorus.h"
#include "engine/effects/QXBitcrusher.h"
#include "engine/effects/QXDigiVerb.h"
#include "engine/effects/QXEQEffect.h"
#include "engine/effects/QXSpectrumAnalyzer.h"
#include "engine/effects/QXSpringVerb.h"
#include "engine/effects/QXDigiDelay.h"
#include "engine/effects/QXDigiPhaser.h"
#include "engine/effects/QXEcoVerb.h"
#include "engine/effects/QXTimeModEffects.h"
#include "engine/effects/QXVAChorus.h"
#include "engine/effects/QXVADelay.h"
#include "engine/voice/QXVoiceSends.h"
#include "platform/runtime/DenormalGuard.h"
#include "platform/alloc/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;
constexpr int kTailSeconds = 10;

using bench::Clock;
using bench::noise;
using bench::secondsSince;

// Runs `block` on fresh noise every iteration (the copy is outside the timing) and reports
// ns per sample.
template <typename Block>
void perSample(benchmark::State& state, Block&& block) {
    const plat::DenormalGuard guard;
    bench::timeOnFreshCopies(state, noise(kBlock, 1), noise(kBlock, 2), kBlock, block);
}

void BM_Echo(benchmark::State& state) {
    QXBasicDelay echo(kRate);
    echo.bypass.value = 0.0f;
    echo.mix = 100.0f;
    echo.time = 250.0f;
    echo.feedback = 0.5f;
    perSample(state, [&](float* l, float* r) { echo.runEffect(l, r, l, r, kBlock, 120.0f); });
}
BENCHMARK(BM_Echo);

void BM_Reverb(benchmark::State& state) {
    QXEcoVerb reverb(kRate);
    reverb.bypass.value = 0.0f;
    reverb.mix = 100.0f;
    perSample(state, [&](float* l, float* r) { reverb.runEffect(l, r, l, r, kBlock, 120.0f); });
}
BENCHMARK(BM_Reverb);

QXVoiceSends::Settings busySends() { return {0.5f, nullptr, 250.0f, 0.5f, 0.5f, nullptr, 0.1f, 0.7f}; }

void BM_SendChain(benchmark::State& state) {
    QXVoiceSends sends(kRate);
    const QXVoiceSends::Settings settings = busySends();
    perSample(state, [&](float* l, float* r) { sends.run(l, r, kBlock, 120.0f, settings); });
}
BENCHMARK(BM_SendChain);

// A call's fixed cost: the same 4096 frames of noise in calls of 16, 64 or 256 frames, through the
// send chain as a voice runs it (effect -1) or through one library effect path (the effect and
// path numbers of BM_Library below). The calls are kept out of line so that callgrind can count
// them alone (--toggle-collect='*costOfCalls*'): per frame, 16 and 64 frames against 256 is what
// a call carries besides its frames.
constexpr int kCostFrames = 4096;

[[gnu::noinline]] void costOfCalls(const std::function<void(float*, float*, int)>& run, float* left, float* right,
                                   int frames) {
    for (int at = 0; at < kCostFrames; at += frames) run(left + at, right + at, frames);
}

std::unique_ptr<QXDSPEffect> libraryEffect(int which, int path);

// Args: effect (-1 the send chain), path, frames per call.
void BM_CallCost(benchmark::State& state) {
    const plat::DenormalGuard guard;
    const bench::QuietDiagnostics quiet;
    const int which = static_cast<int>(state.range(0));
    const int frames = static_cast<int>(state.range(2));
    QXVoiceSends sends(kRate);
    const QXVoiceSends::Settings settings = busySends();
    std::unique_ptr<QXDSPEffect> effect;
    std::function<void(float*, float*, int)> run;
    if (which < 0) {
        run = [&](float* l, float* r, int n) { sends.run(l, r, n, 120.0f, settings); };
    } else {
        effect = libraryEffect(which, static_cast<int>(state.range(1)));
        run = [&](float* l, float* r, int n) { effect->runEffect(l, r, l, r, n, 120.0f); };
    }
    const auto sourceL = noise(kCostFrames, 11);
    const auto sourceR = noise(kCostFrames, 12);
    std::vector<float> left(sourceL), right(sourceR);
    // past the start, so that the lines hold sound
    for (int b = 0; b < 8; ++b) costOfCalls(run, left.data(), right.data(), frames);
    bench::timeOnFreshCopies(state, sourceL, sourceR, kCostFrames,
                             [&](float* l, float* r) { costOfCalls(run, l, r, frames); });
}

void callCostPaths(benchmark::internal::Benchmark* b) {
    b->ArgNames({"effect", "path", "frames"});
    // the send chain, then each library effect's first path and the paths named dearer than
    // their peers: digital reverb algorithms 0, 4 and 6, VA chorus program 2, time-modulation type 2
    const int paths[][2] = {{-1, 0}, {0, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {3, 0}, {3, 2}, {4, 0}, {5, 0},
                            {5, 6}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}, {10, 4}, {10, 6}};
    for (const auto& p : paths)
        for (int frames : {16, 64, 256}) b->Args({p[0], p[1], frames});
}
BENCHMARK(BM_CallCost)->Apply(callCostPaths);

// Each iteration: 1 s of noise, then an impulse and 10 s of silence through the chain.
// Argument 1 runs under the denormal guard as render threads do; 0 shows the unguarded cost.
void BM_SendChainSilentTail(benchmark::State& state) {
    std::optional<plat::DenormalGuard> guard;
    if (state.range(0) != 0) guard.emplace();

    QXVoiceSends sends(kRate);
    const QXVoiceSends::Settings settings = busySends();
    const auto noiseL = noise(kBlock, 3);
    const auto noiseR = noise(kBlock, 4);
    std::vector<float> left(kBlock), right(kBlock);
    const int tailBlocks = kTailSeconds * static_cast<int>(kRate) / kBlock;

    double noiseTime = 0.0, tailTime = 0.0, lastSecondTime = 0.0;
    long noiseSamples = 0, tailSamples = 0, lastSecondSamples = 0;
    testing_alloc::AllocationScope allocations;
    const int secondBlocks = static_cast<int>(kRate) / kBlock;
    for (auto _ : state) {
        for (int b = 0; b < secondBlocks; ++b) {
            left = noiseL;
            right = noiseR;
            const auto start = Clock::now();
            sends.run(left.data(), right.data(), kBlock, 120.0f, settings);
            noiseTime += secondsSince(start);
            noiseSamples += kBlock;
        }

        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        left[0] = right[0] = 1.0f;
        sends.run(left.data(), right.data(), kBlock, 120.0f, settings);
        for (int b = 0; b < tailBlocks; ++b) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            const auto start = Clock::now();
            sends.run(left.data(), right.data(), kBlock, 120.0f, settings);
            const double t = secondsSince(start);
            tailTime += t;
            tailSamples += kBlock;
            if (b >= tailBlocks - secondBlocks) {
                lastSecondTime += t;
                lastSecondSamples += kBlock;
            }
        }
        benchmark::DoNotOptimize(left.data());
    }
    const auto allocated = allocations.count();
    const double noiseNs = bench::nsPer(noiseTime, static_cast<double>(noiseSamples));
    const double tailNs = bench::nsPer(tailTime, static_cast<double>(tailSamples));
    const double lastNs = bench::nsPer(lastSecondTime, static_cast<double>(lastSecondSamples));
    state.counters["noise_ns_per_sample"] = noiseNs;
    state.counters["tail_ns_per_sample"] = tailNs;
    state.counters["last_second_ns_per_sample"] = lastNs;
    state.counters["tail_vs_noise"] = noiseNs > 0.0 ? tailNs / noiseNs : 0.0;
    bench::reportAllocations(state, allocated, "rendering allocated");
}
BENCHMARK(BM_SendChainSilentTail)->ArgName("guard")->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

// --- Effect library ------------------------------------------------------------------------

// A library effect set up for one path: arg(0) picks the path, the frames come from the range.
std::unique_ptr<QXDSPEffect> libraryEffect(int which, int path) {
    switch (which) {
        case 0: {
            auto d = std::make_unique<QXDigiDelay>(kRate);
            d->time = 250.0f;
            d->feedback = 0.5f;
            d->modDepth = 0.5f;
            d->modType = path;  // 0 to 6
            return d;
        }
        case 1: {
            auto d = std::make_unique<QXVADelay>(kRate);
            d->time = 250.0f;
            d->mix = 100.0f;
            d->program = static_cast<float>(path % 4);  // 0 Analog, 1 Tape, 2 VintageDigital
            if (path >= 4) d->setParameterValueForAddress(d->oversample.address, 1.0f);
            return d;
        }
        case 2: {
            auto p = std::make_unique<QXDigiPhaser>(kRate);
            p->depth = 1.0f;
            p->feedback = 0.5f;
            return p;
        }
        case 3: {
            auto t = std::make_unique<QXTimeModEffects>(kRate);
            t->type = static_cast<float>(path);  // 0 to 5
            t->feedback = 50.0f;
            return t;
        }
        case 4: {
            auto c = std::make_unique<QXBasicChorus>(kRate);
            c->modShape = static_cast<float>(path);
            return c;
        }
        case 6: {
            auto b = std::make_unique<QXBitcrusher>(kRate);
            b->bitReduction = 0.5f;
            b->rateReduction = 0.1f;
            return b;
        }
        case 7: {
            auto e = std::make_unique<QXEQEffect>(kRate);
            e->lowGain = 6.0f;
            e->midGain = -6.0f;
            e->highGain = 3.0f;
            return e;
        }
        case 8: return std::make_unique<QXSpectrumAnalyzer>(kRate, 1024, 4);
        case 9: {
            auto s = std::make_unique<QXSpringVerb>(kRate);
            s->prepare(kRate, 1024);
            return s;
        }
        case 10: {
            auto v = std::make_unique<QXDigiVerb>(kRate);
            v->prepare(kRate, 1024);
            v->algorithm = path;  // 0 to 8
            v->decay = 0.7f;
            v->modDepth = 0.5f;
            v->width = 0.5f;
            return v;
        }
        case 5: {
            auto c = std::make_unique<QXVAChorus>(kRate);
            c->program = static_cast<float>(path / 3);  // 0 to 3
            c->numStages = static_cast<float>(path % 3);
            return c;
        }
        default: return nullptr;
    }
}

// Args: effect, path, frames per call.
void BM_Library(benchmark::State& state) {
    const plat::DenormalGuard guard;
    const bench::QuietDiagnostics quiet;
    auto effect = libraryEffect(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int frames = static_cast<int>(state.range(2));
    bench::timeEffectOnNoise(state, *effect, frames, frames);
}

void libraryPaths(benchmark::internal::Benchmark* b) {
    b->ArgNames({"effect", "path", "frames"});
    // per effect: digidelay mod types, vadelay programs (4-7 oversampled), phaser, time-modulation
    // types, basic chorus shapes, VA chorus model × stages, bitcrusher, EQ, analyzer, spring,
    // digital reverb algorithms
    const int paths[] = {7, 8, 1, 6, 2, 12, 1, 1, 1, 1, 9};
    for (int effect = 0; effect < 11; ++effect)
        for (int path = 0; path < paths[effect]; ++path) {
            if (effect == 1 && (path % 4) == 3) continue;  // program 3 is silent
            for (int frames : {64, 256, 1024}) b->Args({effect, path, frames});
        }
}
BENCHMARK(BM_Library)->Apply(libraryPaths);

// Args: algorithm. The digital reverb's rooms with damping in their combs' feedback.
void BM_DigiVerbDamped(benchmark::State& state) {
    const plat::DenormalGuard guard;
    const bench::QuietDiagnostics quiet;
    auto effect = libraryEffect(10, static_cast<int>(state.range(0)));
    static_cast<QXDigiVerb&>(*effect).damping = 0.3f;
    bench::timeEffectOnNoise(state, *effect, 256, 256);
}
BENCHMARK(BM_DigiVerbDamped)->ArgName("algorithm")->Arg(1)->Arg(2)->Arg(3)->Arg(8);

// Args: effect, path. Noise for a second, then an impulse and 10 s of silence: the tail may not
// cost more than the noise (no denormal slowdown under the guard).
void BM_LibrarySilentTail(benchmark::State& state) {
    const plat::DenormalGuard guard;
    const bench::QuietDiagnostics quiet;
    auto effect = libraryEffect(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const auto noiseL = noise(kBlock, 7);
    const auto noiseR = noise(kBlock, 8);
    std::vector<float> left(kBlock), right(kBlock);
    const int secondBlocks = static_cast<int>(kRate) / kBlock;
    const int tailBlocks = kTailSeconds * secondBlocks;
    double noiseTime = 0.0, tailTime = 0.0;
    long noiseSamples = 0, tailSamples = 0;
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        // counted inside the loop: a fixed iteration count makes the framework allocate as it starts
        const testing_alloc::AllocationScope allocations;
        for (int b = 0; b < secondBlocks; ++b) {
            left = noiseL;
            right = noiseR;
            const auto start = Clock::now();
            effect->runEffect(left.data(), right.data(), left.data(), right.data(), kBlock, 120.0f);
            noiseTime += secondsSince(start);
            noiseSamples += kBlock;
        }
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        left[0] = right[0] = 1.0f;
        effect->runEffect(left.data(), right.data(), left.data(), right.data(), kBlock, 120.0f);
        for (int b = 0; b < tailBlocks; ++b) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            const auto start = Clock::now();
            effect->runEffect(left.data(), right.data(), left.data(), right.data(), kBlock, 120.0f);
            tailTime += secondsSince(start);
            tailSamples += kBlock;
        }
        allocated += allocations.count();
        benchmark::DoNotOptimize(left.data());
    }
    const double noiseNs = bench::nsPer(noiseTime, static_cast<double>(noiseSamples));
    const double tailNs = bench::nsPer(tailTime, static_cast<double>(tailSamples));
    state.counters["noise_ns_per_sample"] = noiseNs;
    state.counters["tail_ns_per_sample"] = tailNs;
    state.counters["tail_vs_noise"] = noiseNs > 0.0 ? tailNs / noiseNs : 0.0;
    bench::reportAllocations(state, allocated, "rendering allocated");
}
BENCHMARK(BM_LibrarySilentTail)
    ->ArgNames({"effect", "path"})
    ->Args({0, 2})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({2, 0})
    ->Args({3, 1})
    ->Args({3, 2})
    ->Args({4, 1})
    ->Args({5, 0})
    ->Args({5, 5})
    ->Args({5, 6})
    ->Args({5, 11})
    ->Args({6, 0})
    ->Args({7, 0})
    ->Args({9, 0})
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({10, 2})
    ->Args({10, 3})
    ->Args({10, 4})
    ->Args({10, 5})
    ->Args({10, 6})
    ->Args({10, 7})
    ->Args({10, 8})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The tape delay switching between plain and oversampled: the eight-fold memory is made once by
// the first write that turns oversampling on (before the loop); after that no switch allocates.
// Reports the cost of a 256-frame block that carries a switch once the memory left by the
// previous switch has been cleared in the background (300 blocks later), and of one that
// switches back at once (that memory is cleared on the spot).
void BM_TapeOversampleSwitch(benchmark::State& state) {
    const plat::DenormalGuard guard;
    const bench::QuietDiagnostics quiet;
    QXVADelay tape(kRate);
    tape.mix = 100.0f;
    tape.setParameterValueForAddress(tape.oversample.address, 1.0f);
    const auto source = noise(kBlock, 9);
    std::vector<float> left(source), right(source);
    double total = 0.0, immediate = 0.0;
    float on = 0.0f;
    std::uint64_t allocated = 0;
    for (auto _ : state) {
        // two switches after a rest (one each way over the iterations), then one straight back
        for (double* sum : {&total, &total, &immediate}) {
            if (sum == &total)
                for (int b = 0; b < 300; ++b)
                    tape.runEffect(left.data(), right.data(), left.data(), right.data(), kBlock, 120.0f);
            left = source;
            right = source;
            // counted around the switch and the block alone
            const testing_alloc::AllocationScope allocations;
            const auto start = Clock::now();
            tape.setParameterValueForAddress(tape.oversample.address, on);
            tape.runEffect(left.data(), right.data(), left.data(), right.data(), kBlock, 120.0f);
            *sum += secondsSince(start);
            allocated += allocations.count();
            on = 1.0f - on;
        }
        benchmark::DoNotOptimize(left.data());
    }
    const double blocks = static_cast<double>(state.iterations());
    state.counters["ms_switch_after_rest"] = blocks > 0.0 ? total * 1e3 / (2.0 * blocks) : 0.0;
    state.counters["ms_switch_back_at_once"] = blocks > 0.0 ? immediate * 1e3 / blocks : 0.0;
    bench::reportAllocations(state, allocated, "an oversampling switch allocated");
}
BENCHMARK(BM_TapeOversampleSwitch)->Iterations(6)->Unit(benchmark::kMillisecond);

}  // namespace

// Echo and plate reverb alone and as the product voice runs them as sends (never prepared,
// wet only, in place on 256-frame blocks). Reports nanoseconds per sample, and for the send
// chain the cost of a silent tail (an impulse followed by 10 s of silence) against noise, to
// show that decaying feedback does not fall into denormal arithmetic under the render thread's
// denormal guard. Fails when rendering allocates.
#include "bench/BenchSupport.h"
#include "engine/effects/QXBasicDelay.h"
#include "engine/effects/QXEcoVerb.h"
#include "engine/voice/QXVoiceSends.h"
#include "platform/runtime/DenormalGuard.h"
#include "tests/support/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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
    const auto sourceL = noise(kBlock, 1);
    const auto sourceR = noise(kBlock, 2);
    std::vector<float> left(kBlock), right(kBlock);
    double total = 0.0;
    testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        state.PauseTiming();
        left = sourceL;
        right = sourceR;
        state.ResumeTiming();
        const auto start = Clock::now();
        block(left.data(), right.data());
        total += secondsSince(start);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    bench::reportPerSample(state, total, kBlock, allocations.count());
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

}  // namespace

// Times an effect on the same noise every iteration (the copy is outside the timing).
#pragma once

#include "bench/BenchSupport.h"
#include "platform/alloc/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace bench {

// Runs `run(left, right)` on fresh copies of the sources every iteration (the copy is outside the
// timing) and reports ns per sample of `frames`; fails when rendering allocates.
template <class Run>
void timeOnFreshCopies(benchmark::State& state, const std::vector<float>& sourceL, const std::vector<float>& sourceR,
                       std::size_t frames, Run&& run) {
    std::vector<float> left(sourceL), right(sourceR);
    double total = 0.0;
    testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        state.PauseTiming();
        left = sourceL;
        right = sourceR;
        state.ResumeTiming();
        const auto start = Clock::now();
        run(left.data(), right.data());
        total += secondsSince(start);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
    }
    reportPerSample(state, total, frames, allocations.count());
}

// One call applies the effect's switches first; each iteration then runs `frames` of noise in
// calls of `block` frames. Reports ns per sample; fails when rendering allocates.
template <class Effect>
void timeEffectOnNoise(benchmark::State& state, Effect& effect, int frames, int block) {
    const auto sourceL = noise(static_cast<std::size_t>(frames), 5);
    const auto sourceR = noise(static_cast<std::size_t>(frames), 6);
    std::vector<float> left(sourceL), right(sourceR);
    effect.runEffect(left.data(), right.data(), left.data(), right.data(), std::min(block, frames), 120.0f);
    timeOnFreshCopies(state, sourceL, sourceR, static_cast<std::size_t>(frames), [&](float* l, float* r) {
        for (int at = 0; at < frames; at += block) {
            const int n = std::min(block, frames - at);
            effect.runEffect(l + at, r + at, l + at, r + at, n, 120.0f);
        }
    });
}

}  // namespace bench

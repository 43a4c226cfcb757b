// The spring reverb over blocks from one frame to a slice: the allpass chain runs line by line
// below the wavefront's block length and as a wavefront from it on.
#include "bench/BenchSupport.h"
#include "engine/effects/QXSpringVerb.h"
#include "platform/runtime/DenormalGuard.h"
#include "tests/support/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr float kRate = 48000.0f;

// Arg: frames per call. Each iteration runs 4096 frames of noise in calls of that many frames.
void BM_SpringVerbBlock(benchmark::State& state) {
    const plat::DenormalGuard guard;
    constexpr int kFrames = 4096;
    const int block = static_cast<int>(state.range(0));
    QXSpringVerb spring(kRate);
    spring.springMix = 100.0f;
    const auto sourceL = bench::noise(kFrames, 5);
    const auto sourceR = bench::noise(kFrames, 6);
    std::vector<float> left(kFrames), right(kFrames);
    double total = 0.0;
    const testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        state.PauseTiming();
        left = sourceL;
        right = sourceR;
        state.ResumeTiming();
        const auto start = bench::Clock::now();
        for (int at = 0; at < kFrames; at += block)
            spring.runEffect(left.data() + at, right.data() + at, left.data() + at, right.data() + at, block, 120.0f);
        total += bench::secondsSince(start);
        benchmark::DoNotOptimize(left.data());
    }
    bench::reportPerSample(state, total, kFrames, allocations.count());
}
BENCHMARK(BM_SpringVerbBlock)->ArgName("frames")->Arg(1)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Arg(64)->Arg(256)->Arg(1024);

}  // namespace

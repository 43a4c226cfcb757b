// The timed loop the kernel benchmarks share: a rig renders `frames` a call with no events, and
// the run reports the real-time factor, nanoseconds per frame and the allocation check.
#pragma once

#include "bench/BenchSupport.h"
#include "platform/alloc/CountingAllocator.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace bench {

// One untimed call first, then `rig.render(frames, nullptr)` timed over the state's iterations.
// Fails the run when the render path allocates.
template <typename Rig>
void timeKernelRender(benchmark::State& state, Rig& rig, int frames, double rate) {
    rig.render(frames, nullptr);

    double total = 0.0;
    testing_alloc::AllocationScope allocations;
    for (auto _ : state) {
        const auto start = Clock::now();
        const auto status = rig.render(frames, nullptr);
        total += secondsSince(start);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(rig.output.left.data());
        benchmark::ClobberMemory();
    }
    const auto allocated = allocations.count();
    const double renderedFrames = static_cast<double>(state.iterations()) * frames;
    state.counters["realtime_x"] = total > 0.0 ? renderedFrames / rate / total : 0.0;
    state.counters["ns_per_frame"] = nsPer(total, renderedFrames);
    state.SetItemsProcessed(static_cast<std::int64_t>(renderedFrames));
    reportAllocations(state, allocated, "the render path allocated");
}

}  // namespace bench

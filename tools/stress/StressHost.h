// A careless host for the product unit: instantiates it through the component registry and, for
// a bounded time, renders on a render thread while an automation thread writes parameters and
// the calling (main) thread saves and restores states, selects presets, schedules MIDI and
// reallocates render resources. Every random choice comes from generators seeded from one seed.
// A run in which the main thread took fewer than StressReport::kMinimumMainSteps actions or the
// render thread made fewer than kMinimumBlocks calls fails; a run the machine starves lasts past its
// length until it has done that much. A watchdog (Watchdog.h) ends the process as a failure when a
// thread is stuck (spinning or asleep without progress, not waiting for a core); a run still going
// five minutes past its length (or four times its length) with no thread stuck ends the process with
// kStarvedExitStatus: the machine starved it, and nothing wrong was found in what ran.
//
// Threads: run() is called on the main queue's thread; it starts and joins the other two. The
// render thread neither allocates nor locks inside render calls; it records what it finds in
// counters and a fixed failure record that the main thread reads after joining it.
#pragma once

#include "tools/stress/StressReport.h"

#include <cstdint>

namespace stress {

class StressHost {
public:
    // Allocations the calling thread has made so far (a counting allocator's); null: not counted.
    using AllocationCounter = std::uint64_t (*)();

    struct Config {
        double seconds = 10.0;
        std::uint64_t seed = 0;
        AllocationCounter countAllocations = nullptr;
        // Finite samples above this magnitude fail the run (+24 dBFS).
        float sampleBound = 16.0f;
    };

    static constexpr int kStarvedExitStatus = 75;

    explicit StressHost(Config config) : config_(config) {}

    StressReport run();

private:
    Config config_;
};

}  // namespace stress

// What one stress run counted and found: the summary line and the failures, first ones first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stress {

struct StressReport {
    static constexpr std::size_t kMaxFailures = 8;
    // The least a run must do to pass; a run the machine starves goes on past its length until it has.
    static constexpr std::uint64_t kMinimumMainSteps = 20;
    static constexpr std::uint64_t kMinimumBlocks = 20;
    // CPU time this far short of the wall time (and more than a tenth of it) means the thread waited.
    static constexpr double kPreemptionSlackSeconds = 10.0e-6;

    std::uint64_t seed = 0;
    double seconds = 0.0;

    std::uint64_t blocks = 0;            // render calls that rendered
    std::uint64_t refusedBlocks = 0;     // calls of one frame past the maximum, refused as they must be
    std::uint64_t renderEvents = 0;      // MIDI, system-exclusive and parameter events in render calls
    std::uint64_t scheduledMIDI = 0;     // MIDI messages scheduled from the main thread
    std::uint64_t parameterWrites = 0;   // tree writes from the automation thread
    std::uint64_t stateCycles = 0;       // full state saved and restored
    std::uint64_t badStates = 0;         // damaged states offered to the unit
    std::uint64_t presetSelections = 0;  // factory and user presets selected
    std::uint64_t reallocations = 0;
    std::uint64_t programChecks = 0;     // program changes checked to unmute on the main queue's clock
    std::uint64_t programSettingChanges = 0;  // favourites toggled, program-change target switched
    std::int64_t heapGrowthBytes = 0;    // live heap at the end less after warming up
    std::uint64_t midiOutput = 0;        // messages the unit sent to the host
    std::uint64_t mainSteps = 0;         // actions the main thread took (each of the above, or MIDI scheduled)

    double worstRenderPercent = 0.0;     // worst render call, percent of its block's duration
    std::uint32_t worstRenderFrames = 0;
    double worstRenderPercentAt256 = 0.0;
    // The same in the render thread's CPU time, without the time it waited for a core.
    double worstRenderCpuPercent = 0.0;
    double worstRenderCpuPercentAt256 = 0.0;
    std::uint64_t blocksAt256 = 0;
    // The same for calls of exactly 64 frames.
    double worstRenderPercentAt64 = 0.0;
    double worstRenderCpuPercentAt64 = 0.0;
    std::uint64_t blocksAt64 = 0;
    // The same among calls during which the render thread was not preempted: no involuntary
    // context switch, and its CPU time short of the wall time by at most kPreemptionSlack.
    double calmPercentAt256 = 0.0;
    double calmCpuPercentAt256 = 0.0;
    std::uint64_t calmBlocksAt256 = 0;
    double calmPercentAt64 = 0.0;
    double calmCpuPercentAt64 = 0.0;
    std::uint64_t calmBlocksAt64 = 0;
    // Of those, the calls that took over half their block.
    std::uint64_t calmOverHalfAt256 = 0;
    std::uint64_t calmOverHalfAt64 = 0;
    std::uint64_t timedBlocks = 0;      // calls timed: all but the warm-up's
    std::uint64_t preemptedBlocks = 0;  // timed calls during which the render thread was preempted
    double warmUpSeconds = 0.0;         // rendered first without timing
    // How the render thread ran ("real-time FIFO 40", or normal scheduling and why) and whether
    // the process's memory was locked.
    std::string renderScheduling = "normal scheduling";
    bool memoryLocked = false;
    // What the machine gave the run's three threads: CPU time used and time spent waiting for a core
    // (when the kernel reports it), and how long past its length the run went to do the least it must.
    double threadCpuSeconds = 0.0;
    double threadQueuedSeconds = 0.0;
    bool queueingMeasured = false;
    double extendedSeconds = 0.0;

    // One of the slowest timed calls of 64 or 256 frames, and what the thread's clocks said of it.
    struct SlowCall {
        double percent = 0.0;     // wall time, percent of the block
        double cpuPercent = 0.0;  // the thread's CPU time, percent of the block
        std::uint32_t frames = 0;
        double sampleRate = 0.0;
        std::uint64_t events = 0;
        std::uint64_t slices = 0;  // slices the instrument rendered the call in
        std::int64_t involuntarySwitches = 0;
        bool preempted = false;
        // What the main thread did ("during a state cycle", "after a reallocation", "idle"): a literal.
        const char* mainThread = "idle";
        std::int64_t minorFaults = 0;  // page faults the render thread took during the call
        std::int64_t majorFaults = 0;
        double startSeconds = 0.0;  // on the monotonic clock, to find the call in a profile
    };
    std::vector<SlowCall> slowCalls;  // slowest first at each size, 256 frames first
    float peak = 0.0f;                   // largest finite sample magnitude

    std::uint64_t nonFiniteSamples = 0;
    std::uint64_t loudSamples = 0;       // finite samples above the bound
    std::uint64_t allocations = 0;       // on the render thread inside render calls

    std::vector<std::string> failures;

    bool ok() const noexcept { return failures.empty(); }
    std::uint64_t events() const noexcept { return renderEvents + scheduledMIDI + parameterWrites; }
    void fail(std::string message);
    // Fails, naming the counts, when the main thread took fewer than kMinimumMainSteps actions or the
    // render thread rendered fewer than kMinimumBlocks calls.
    void requireActivity();
    // One line: blocks, events, state cycles, worst render call in wall-clock and CPU time (also
    // at 256 frames), non-finite samples, allocations, the heap, the worst call at 64 frames, then
    // the worst calls at 256 and 64 frames that were not preempted, how many were, how the render
    // thread ran, and what the machine gave the threads.
    std::string summaryLine() const;
    // One line a slow call: its size, rate, events, times and whether it was preempted.
    static std::string slowCallLine(const SlowCall& call);
};

}  // namespace stress

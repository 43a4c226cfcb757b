/*
 * Keeps the list of failures and turns a run's counts into printable lines. The verdict rests on
 * that list alone: a single call to fail makes ok() false and the summary say FAILED, so
 * requireActivity has to run before summaryLine for its finding to show there. Lines are formatted
 * into fixed stack buffers with snprintf, which cuts a text that is too long instead of writing
 * past the end.
 */
#include "tools/stress/StressReport.h"

#include <cinttypes>
#include <cstdio>

namespace stress {

void StressReport::fail(std::string message) {
    // Keeps the first eight messages and drops later ones. The verdict does not change by that,
    // since the list is already non-empty when a ninth arrives.
    if (failures.size() < kMaxFailures) failures.push_back(std::move(message));
}

void StressReport::requireActivity() {
    // Both minimums are needed and both are inclusive: 20 actions with 20 render calls pass, 500
    // actions with 19 render calls fail.
    if (mainSteps >= kMinimumMainSteps && blocks >= kMinimumBlocks) return;
    char text[320];
    std::snprintf(text, sizeof text,
                  "too little was exercised in %.1f s: %" PRIu64 " main-thread actions (at least %" PRIu64
                  ": %" PRIu64 " state cycles, %" PRIu64 " preset selections, %" PRIu64
                  " program changes), %" PRIu64 " render calls (at least %" PRIu64 ")",
                  seconds, mainSteps, kMinimumMainSteps, stateCycles, presetSelections, programChecks, blocks,
                  kMinimumBlocks);
    fail(text);
}

namespace {

// "12.5% (CPU 11.0%)" for a block size that was rendered, else "none rendered".
std::string worstAt(std::uint64_t blocks, double percent, double cpuPercent) {
    // With no call of this size the percentages are still at their initial 0.0, which would read
    // as a perfect result.
    if (blocks == 0) return "none rendered";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f%% (CPU %.1f%%)", percent, cpuPercent);
    return text;
}

}  // namespace

std::string StressReport::summaryLine() const {
    const std::string at256 = worstAt(blocksAt256, worstRenderPercentAt256, worstRenderCpuPercentAt256);
    const std::string at64 = worstAt(blocksAt64, worstRenderPercentAt64, worstRenderCpuPercentAt64);
    // The calm figures can be missing where the plain ones are not: if every timed call at 256
    // frames was preempted, this reads "none rendered" beside a real worst call.
    const std::string calm256 = worstAt(calmBlocksAt256, calmPercentAt256, calmCpuPercentAt256);
    const std::string calm64 = worstAt(calmBlocksAt64, calmPercentAt64, calmCpuPercentAt64);
    char line[1536];
    // The arguments must follow the format in order and width, 64-bit counts with PRIu64 and the
    // frame count with PRIu32; a mismatch is undefined behaviour. Percentages are not capped, so
    // above 100 the call outlasted its block. Heap growth is signed: 1572864 bytes print as +1.5
    // MiB, and a heap that shrank prints a minus.
    std::snprintf(line, sizeof line,
                  "tessaryn-stress: %s, seed %" PRIu64 ", %.1f s: %" PRIu64 " blocks (%" PRIu64
                  " refused), %" PRIu64 " events (%" PRIu64 " in render calls, %" PRIu64 " scheduled MIDI, %" PRIu64
                  " parameter writes), %" PRIu64 " state cycles (%" PRIu64 " damaged states, %" PRIu64
                  " preset selections, %" PRIu64 " reallocations, %" PRIu64
                  " program changes unmuted in time, %" PRIu64
                  " favourite or program-change target changes), worst render call %.1f%% of its block (%" PRIu32
                  " frames; CPU %.1f%%), worst at 256 frames %s, peak %.2f, %" PRIu64 " non-finite samples, %" PRIu64
                  " loud samples, %" PRIu64 " allocations, heap %+.1f MiB after warming up, worst at 64 frames %s"
                  "; not preempted: worst at 256 frames %s, worst at 64 frames %s; over half their block: %" PRIu64 " of %" PRIu64
                  " at 256 frames, %" PRIu64 " of %" PRIu64 " at 64 frames; %" PRIu64 " of %" PRIu64
                  " timed calls preempted, %.2f s warm-up not timed, render thread %s, memory %s",
                  ok() ? "clean" : "FAILED", seed, seconds, blocks, refusedBlocks, events(), renderEvents,
                  scheduledMIDI, parameterWrites, stateCycles, badStates, presetSelections, reallocations,
                  programChecks, programSettingChanges, worstRenderPercent, worstRenderFrames, worstRenderCpuPercent, at256.c_str(),
                  static_cast<double>(peak), nonFiniteSamples, loudSamples, allocations,
                  static_cast<double>(heapGrowthBytes) / (1024.0 * 1024.0), at64.c_str(), calm256.c_str(),
                  calm64.c_str(), calmOverHalfAt256, calmBlocksAt256, calmOverHalfAt64, calmBlocksAt64,
                  preemptedBlocks, timedBlocks, warmUpSeconds, renderScheduling.c_str(), memoryLocked ? "locked" : "not locked");
    std::string text = line;
    char machine[200];
    // When the waits could not be measured they are left out, because a printed 0.0 would claim
    // that no thread ever waited.
    if (queueingMeasured)
        std::snprintf(machine, sizeof machine, "; threads used %.1f s of CPU and waited %.1f s for a core",
                      threadCpuSeconds, threadQueuedSeconds);
    else
        std::snprintf(machine, sizeof machine, "; threads used %.1f s of CPU", threadCpuSeconds);
    text += machine;
    // Below this the value would print as 0.0 at one decimal. The buffer can be reused because its
    // earlier text has already been appended.
    if (extendedSeconds >= 0.05) {
        std::snprintf(machine, sizeof machine, ", run extended %.1f s to do the least it must", extendedSeconds);
        text += machine;
    }
    return text;
}

std::string StressReport::slowCallLine(const SlowCall& call) {
    char line[320];
    // Needs nothing from the report, only the call. mainThread is printed as a C string, so it
    // must point to a terminated text that is still alive.
    std::snprintf(line, sizeof line,
                  "slow call: %" PRIu32 " frames at %.0f Hz, %" PRIu64 " events, %" PRIu64 " slices, %.1f%% of its block (CPU %.1f%%), %" PRId64
                  " involuntary context switches, %s, main thread %s, page faults %" PRId64 " minor %" PRId64
                  " major, started at %.6f s monotonic",
                  call.frames, call.sampleRate, call.events, call.slices, call.percent, call.cpuPercent, call.involuntarySwitches,
                  call.preempted ? "preempted" : "not preempted", call.mainThread, call.minorFaults, call.majorFaults,
                  call.startSeconds);
    return line;
}

}  // namespace stress

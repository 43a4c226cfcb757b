// The machine's own stalls as a real-time thread sees them: a fixed chunk of arithmetic, run
// again and again on a thread scheduled as the stress host's render thread, timed in wall-clock
// and in the thread's CPU time. On a virtual machine that reports no stolen time, a chunk whose
// CPU time is many times its median was stalled by the machine, not by its own work: the worst
// render calls of a run are read against the worst chunk of the same machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stress {

struct MachineProbeReport {
    std::uint64_t runs = 0;
    double medianCpuMicroseconds = 0.0;
    double worstCpuMicroseconds = 0.0;
    double worstWallMicroseconds = 0.0;
    std::uint64_t runsOverTwiceTheMedian = 0;  // in CPU time
    std::uint64_t runsOverOneMillisecond = 0;  // in CPU time
    std::string scheduling;

    // From the chunks' CPU and wall times (microseconds, one of each a run).
    static MachineProbeReport summarize(std::vector<double> cpuMicroseconds, const std::vector<double>& wallMicroseconds);
    // "machine probe: N runs of a fixed chunk of arithmetic on a thread with SCHEDULING, median ...".
    std::string line() const;
};

// Asks for the render thread's scheduling (first in, first out, priority 40) for the calling
// thread where the system allows it and a second core is free; says how it runs.
std::string takeRealtimeScheduling();

// Runs the chunk for about `seconds` on a thread of its own scheduled as the render thread, a
// pause after each chunk as a render thread waits for its next call; returns when it ends.
MachineProbeReport probeMachine(double seconds);

}  // namespace stress

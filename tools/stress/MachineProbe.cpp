/*
 * Times the same piece of arithmetic again and again, to show how long the machine itself can hold
 * a thread up. probeMachine starts a thread that asks for real-time scheduling and collects a CPU
 * time and a wall time for each run; summarize then turns them into a median, worst cases and
 * counts, which line prints. The vectors and the scheduling text need no lock, because the caller
 * leaves them alone between starting the thread and joining it.
 */
#include "tools/stress/MachineProbe.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>

namespace stress {
namespace {

constexpr int kRenderPriority = 40;
constexpr int kChunkSteps = 20000;  // about 20 us of dependent multiply-adds
constexpr auto kPause = std::chrono::microseconds(80);

// Counts only the time the calling thread spends on a core, so its sleeps add nothing.
double threadCpuMicroseconds() noexcept {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1.0e6 + static_cast<double>(t.tv_nsec) * 1.0e-3;
}

// Each step needs the result of the one before, so the steps cannot run side by side and the work
// stays the same from run to run.
[[gnu::noinline]] double chunk(double seed) {
    double a = seed;
    for (int i = 0; i < kChunkSteps; ++i) a = a * 1.0000001 + 1.0e-9;
    return a;
}

}  // namespace

std::string takeRealtimeScheduling() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    // A FIFO thread on the only core would keep ordinary threads from running. If the affinity
    // cannot be read, the request is made all the same.
    if (sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) < 2)
        return "normal scheduling (one core, real-time not asked)";
    sched_param param{};
    param.sched_priority = kRenderPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0) return "normal scheduling (real-time refused)";
    return "real-time FIFO " + std::to_string(kRenderPriority);
}

MachineProbeReport MachineProbeReport::summarize(std::vector<double> cpuMicroseconds,
                                                 const std::vector<double>& wallMicroseconds) {
    MachineProbeReport report;
    report.runs = cpuMicroseconds.size();
    // Leaves the zeros in place; the median and the worst value below need at least one element.
    if (cpuMicroseconds.empty()) return report;
    for (const double t : cpuMicroseconds) report.runsOverOneMillisecond += t > 1000.0 ? 1 : 0;
    std::sort(cpuMicroseconds.begin(), cpuMicroseconds.end());
    const std::size_t n = cpuMicroseconds.size();
    // An even count takes the mean of the middle two: 18, 20, 22 and 24 give 21.
    report.medianCpuMicroseconds =
        n % 2 == 1 ? cpuMicroseconds[n / 2] : 0.5 * (cpuMicroseconds[n / 2 - 1] + cpuMicroseconds[n / 2]);
    report.worstCpuMicroseconds = cpuMicroseconds.back();
    // Finds the first value strictly above the bound: with a median of 20, a run of 40 is not
    // counted and one of 41 is.
    const auto twice = std::upper_bound(cpuMicroseconds.begin(), cpuMicroseconds.end(), 2.0 * report.medianCpuMicroseconds);
    report.runsOverTwiceTheMedian = static_cast<std::uint64_t>(cpuMicroseconds.end() - twice);
    for (const double t : wallMicroseconds) report.worstWallMicroseconds = std::max(report.worstWallMicroseconds, t);
    return report;
}

std::string MachineProbeReport::line() const {
    char text[320];
    if (runs == 0) {
        std::snprintf(text, sizeof text, "machine probe: no runs, %s", scheduling.c_str());
        return text;
    }
    const double times = medianCpuMicroseconds > 0.0 ? worstCpuMicroseconds / medianCpuMicroseconds : 0.0;
    std::snprintf(text, sizeof text,
                  "machine probe: %" PRIu64 " runs of a fixed chunk of arithmetic, median %.1f us CPU, worst %.1f us "
                  "CPU (%.0f times the median), worst %.1f us wall, %" PRIu64 " over twice the median and %" PRIu64
                  " over 1 ms CPU, %s",
                  runs, medianCpuMicroseconds, worstCpuMicroseconds, times, worstWallMicroseconds,
                  runsOverTwiceTheMedian, runsOverOneMillisecond, scheduling.c_str());
    return text;
}

MachineProbeReport probeMachine(double seconds) {
    std::vector<double> cpu;
    std::vector<double> wall;
    // room for every run: no allocation while timing
    const auto most = static_cast<std::size_t>(std::max(1.0, seconds * 1.0e6 / 90.0));
    cpu.reserve(most);
    wall.reserve(most);
    std::string scheduling;
    std::thread thread([&] {
        scheduling = takeRealtimeScheduling();
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        double sink = 1.0;
        // Stopping at the reserved size keeps push_back from allocating: one second allows 11111
        // runs, more than fit at about 20 us of work and an 80 us pause.
        while (cpu.size() < most) {
            const auto began = std::chrono::steady_clock::now();
            if (began >= end) break;
            // The CPU clock is read inside the two wall-clock readings, so the wall time includes
            // a little of the measuring itself.
            const double cpuBegan = threadCpuMicroseconds();
            sink = chunk(sink);
            const double cpuEnded = threadCpuMicroseconds();
            const auto ended = std::chrono::steady_clock::now();
            cpu.push_back(cpuEnded - cpuBegan);
            wall.push_back(std::chrono::duration<double, std::micro>(ended - began).count());
            std::this_thread::sleep_for(kPause);
        }
        // The volatile copy uses the result, so the compiler cannot drop the arithmetic being
        // timed.
        [[maybe_unused]] volatile double kept = sink;
    });
    thread.join();
    MachineProbeReport report = MachineProbeReport::summarize(std::move(cpu), wall);
    report.scheduling = std::move(scheduling);
    return report;
}

}  // namespace stress

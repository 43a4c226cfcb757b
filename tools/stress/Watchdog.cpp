/*
 * Watches the run's three threads from a thread of its own and reports when one stops making
 * progress or the whole run lasts too long. Each watched thread registers in a slot; twice a
 * second the watcher reads every slot's progress value and the thread's kernel times, and
 * StallJudge adds up the CPU time and sleep since the progress last changed. The first verdict
 * goes to the callback and ends the watching.
 */
#include "tools/stress/Watchdog.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>

namespace stress {

namespace {

// A thread that waited this share of an interval for a core or more was starved in it.
constexpr double kStarvedShare = 0.25;
constexpr auto kSamplePeriod = std::chrono::milliseconds(500);

// A steady clock, so setting the system's time neither stretches nor shrinks an interval.
double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// "cpu-ns wait-ns slices" of /proc/self/task/TID/schedstat; false when the kernel has none.
bool readSchedstat(pid_t tid, double& cpuSeconds, double& queuedSeconds) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/schedstat", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "r");
    if (!file) return false;
    unsigned long long cpu = 0;
    unsigned long long queued = 0;
    // The third number, the slices, is not needed. The outputs are written only after both times
    // were read, so a failed read leaves them as they were.
    const bool read = std::fscanf(file, "%llu %llu", &cpu, &queued) == 2;
    std::fclose(file);
    if (!read) return false;
    cpuSeconds = static_cast<double>(cpu) * 1.0e-9;
    queuedSeconds = static_cast<double>(queued) * 1.0e-9;
    return true;
}

// The state letter of /proc/self/task/TID/stat ('R', 'S', 'D', ...), or 0.
char threadState(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
    std::FILE* file = std::fopen(path, "r");
    if (!file) return 0;
    char text[512];
    const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    text[length] = '\0';
    const char* close = std::strrchr(text, ')');  // the name may hold spaces and parentheses
    // For "12 (a) b) S 1" the last parenthesis is followed by a blank and then S, the state.
    // Testing the blank first also keeps close[2] within the terminated text when it was cut
    // short.
    return close && close[1] == ' ' ? close[2] : 0;
}

}  // namespace

// Works in two passes, since one starved thread excuses the sleep of all: a thread may be asleep
// only because it waits for the one without a core. All times come in as arguments, and the first
// call merely sets the baselines.
std::optional<StallJudge::Stuck> StallJudge::observe(double now, const std::vector<ThreadSample>& samples) {
    const double interval = started_ ? std::max(0.0, now - lastTime_) : 0.0;
    // Starved interval: a watched thread waited a good part of it for a core.
    bool starved = false;
    for (std::size_t i = 0; i < threads_.size() && i < samples.size(); ++i) {
        const State& s = threads_[i];
        // At an interval of 0.5 s, a wait of 0.125 s for a core is enough.
        if (started_ && s.seen && samples[i].present &&
            samples[i].queuedSeconds - s.last.queuedSeconds >= kStarvedShare * interval)
            starved = true;
    }
    std::optional<Stuck> stuck;
    for (std::size_t i = 0; i < threads_.size() && i < samples.size(); ++i) {
        State& s = threads_[i];
        const ThreadSample& now_ = samples[i];
        if (!now_.present) {
            // Forgetting the thread makes its next appearance a new baseline, so a later thread in
            // this slot is not measured against the old one's clocks. The totals are kept for the
            // final report.
            s.seen = false;
            s.cpuSinceProgress = 0.0;
            s.blockedSinceProgress = 0.0;
            continue;
        }
        if (!s.seen || !started_) {
            s.seen = true;
            s.last = now_;
            continue;
        }
        const double cpu = std::max(0.0, now_.cpuSeconds - s.last.cpuSeconds);
        const double queued = std::max(0.0, now_.queuedSeconds - s.last.queuedSeconds);
        s.cpuTotal += cpu;
        s.queuedTotal += queued;
        // Any change counts as progress, not just an increase.
        if (now_.progress != s.last.progress) {
            s.cpuSinceProgress = 0.0;
            s.blockedSinceProgress = 0.0;
        } else {
            s.cpuSinceProgress += cpu;
            // What was neither running nor queued was sleep: 0.5 s with 0.1 s of CPU and 0.05 s
            // queued leaves 0.35 s.
            const double asleep = std::max(0.0, interval - cpu - queued);
            // Sleep that has an excuse is not added, but it does not clear the sum either; only
            // progress or the thread's absence does. The wait flag is tested at both ends of the
            // interval, because a wait that ended or began within it explains part of the sleep.
            if (!starved && !now_.waitingOnOther && !s.last.waitingOnOther && !now_.inIO) s.blockedSinceProgress += asleep;
            // CPU time counts even in a starved interval, since the thread really used it. Only
            // the first stuck thread is reported, yet the loop runs on so that every thread's
            // totals and last sample stay current.
            if (!stuck && s.cpuSinceProgress > limits_.spinCpuSeconds)
                stuck = Stuck{i, true, s.cpuSinceProgress};
            else if (!stuck && s.blockedSinceProgress > limits_.blockedSeconds)
                stuck = Stuck{i, false, s.blockedSinceProgress};
        }
        s.last = now_;
    }
    started_ = true;
    lastTime_ = now;
    return stuck;
}

const char* Watchdog::threadName(std::size_t thread) {
    // The order must match the slot indexes Main, Render and Automation.
    static constexpr const char* kNames[kThreads] = {"main", "render", "automation"};
    return thread < kThreads ? kNames[thread] : "unknown";
}

// Must run on the thread to be watched, as it records the caller's own ids. The handle is written
// before the release store of the id, so a sampler that reads a non-zero id also sees the handle.
void Watchdog::Slot::enter() {
    handle_ = pthread_self();
    tid_.store(static_cast<pid_t>(syscall(SYS_gettid)), std::memory_order_release);
}

void Watchdog::Slot::leave() { tid_.store(0, std::memory_order_release); }

Watchdog::Watchdog(StallJudge::Limits limits, double overallLimitSeconds, OnVerdict onVerdict)
    : judge_(kThreads, limits), overallLimit_(overallLimitSeconds), onVerdict_(std::move(onVerdict)) {
    double cpu = 0.0;
    double queued = 0.0;
    measuresQueueing_ = readSchedstat(static_cast<pid_t>(syscall(SYS_gettid)), cpu, queued);
    // Without the run-queue waits a starved thread looks asleep: only spinning is judged.
    if (!measuresQueueing_) judge_ = StallJudge(kThreads, {limits.spinCpuSeconds, std::numeric_limits<double>::infinity()});
}

Watchdog::~Watchdog() { stop(); }

// Call it once: assigning over a thread that is still joinable terminates the process, and stop()
// leaves stopping_ true, which would end a later watcher at once.
void Watchdog::start() { thread_ = std::thread([this] { watch(); }); }

void Watchdog::stop() {
    {
        // Setting the flag under the mutex keeps the watcher from testing it, missing the
        // notification and sleeping on. The lock must be released before the join, because the
        // watcher needs the mutex to wake.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

ThreadSample Watchdog::sample(Slot& slot) {
    ThreadSample s;
    const pid_t tid = slot.tid_.load(std::memory_order_acquire);
    if (tid == 0) return s;
    // Relaxed order is enough, as the judge only compares the value with the previous one.
    s.progress = slot.progress_.load(std::memory_order_relaxed);
    s.waitingOnOther = slot.waiting_.load(std::memory_order_relaxed);
    if (measuresQueueing_) {
        if (!readSchedstat(tid, s.cpuSeconds, s.queuedSeconds)) return ThreadSample{};  // ended meanwhile
    } else {
        // No schedstat: the thread's CPU clock alone (spinning is still judged).
        clockid_t clock{};
        timespec t{};
        if (pthread_getcpuclockid(slot.handle_, &clock) != 0 || clock_gettime(clock, &t) != 0) return ThreadSample{};
        s.cpuSeconds = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1.0e-9;
    }
    // D is uninterruptible sleep, usually disk access, which the judge does not count as being
    // blocked. An unreadable state counts as not in I/O.
    s.inIO = threadState(tid) == 'D';
    s.present = true;
    return s;
}

void Watchdog::watch() {
    const double began = monotonicSeconds();
    std::vector<ThreadSample> samples(kThreads);
    std::unique_lock lock(mutex_);
    // Returns false when a period passes without a stop request, and that runs one more round of
    // sampling.
    while (!changed_.wait_for(lock, kSamplePeriod, [this] { return stopping_; })) {
        const double now = monotonicSeconds();
        for (std::size_t i = 0; i < kThreads; ++i) samples[i] = sample(slots_[i]);
        // Judged before the overall limit, so a run that is both stuck and overdue is reported as
        // stuck.
        if (const std::optional<StallJudge::Stuck> stuck = judge_.observe(now, samples)) {
            char text[320];
            if (stuck->spinning)
                std::snprintf(text, sizeof text,
                              "the %s thread is stuck: it used %.0f s of CPU time without finishing its step "
                              "(a loop that does not end)",
                              threadName(stuck->thread), stuck->seconds);
            else
                std::snprintf(text, sizeof text,
                              "the %s thread is stuck: it slept %.0f s without finishing its step while no "
                              "watched thread waited for a core (a deadlock or a lost wake-up)",
                              threadName(stuck->thread), stuck->seconds);
            // The callback runs on the watcher's thread with the mutex held, so it must not call
            // stop().
            onVerdict_({Verdict::Kind::Stuck, text});
            return;
        }
        if (now - began > overallLimit_) {
            // The sums cover only the time since each thread was first sampled.
            double queued = 0.0;
            double cpu = 0.0;
            for (std::size_t i = 0; i < kThreads; ++i) {
                queued += judge_.queuedSeconds(i);
                cpu += judge_.cpuSeconds(i);
            }
            char text[400];
            std::snprintf(text, sizeof text,
                          "still running after %.0f s, no thread stuck: the threads used %.1f s of CPU and waited "
                          "%.1f s for a core (main %.1f s, render %.1f s, automation %.1f s): the machine starved the "
                          "run",
                          now - began, cpu, queued, judge_.queuedSeconds(Main), judge_.queuedSeconds(Render),
                          judge_.queuedSeconds(Automation));
            onVerdict_({Verdict::Kind::Starved, text});
            return;
        }
    }
}

}  // namespace stress

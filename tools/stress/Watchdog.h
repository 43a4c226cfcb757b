// Tells a stuck thread of the stress run from one the machine starves. Each watched thread counts
// its progress (a render call, a main-thread action, a burst of parameter writes); the watchdog
// samples, for each, the progress, the CPU time the thread used and the time it waited in the
// run queue for a core (the kernel's schedstat), and judges the time since the thread's last progress:
// - stuck spinning: it used more than Limits::spinCpuSeconds of its own CPU time without progress;
// - stuck blocked: it slept (neither running nor waiting for a core nor in I/O) for more than
//   Limits::blockedSeconds without progress, counted only while no watched thread waited for a
//   core for a quarter of the interval or more (it may be waiting for that thread) and while it
//   does not say it waits for another watched thread;
// - otherwise it is slow: time spent waiting for a core is the machine's, and counted as such.
// The judge is plain arithmetic over samples (StallJudge); the Watchdog feeds it from /proc.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace stress {

// One thread's counters at a sample.
struct ThreadSample {
    bool present = false;        // the thread is running its part (entered and not yet left)
    std::uint64_t progress = 0;
    double cpuSeconds = 0.0;     // CPU time used
    double queuedSeconds = 0.0;  // time spent runnable, waiting for a core
    bool waitingOnOther = false; // it waits for another watched thread (a pause, a join)
    bool inIO = false;           // uninterruptible sleep (disk) at the sample
};

class StallJudge {
public:
    struct Limits {
        double spinCpuSeconds = 30.0;
        double blockedSeconds = 60.0;
    };
    // A stuck thread: its index and what it did since its last progress.
    struct Stuck {
        std::size_t thread = 0;
        bool spinning = false;  // else blocked
        double seconds = 0.0;   // CPU seconds (spinning) or seconds asleep (blocked)
    };

    StallJudge(std::size_t threads, Limits limits) : limits_(limits), threads_(threads) {}

    // Takes the samples at `now` (seconds, any origin) for every thread in order; returns the
    // first stuck thread, if any.
    std::optional<Stuck> observe(double now, const std::vector<ThreadSample>& samples);

    // Seconds each thread spent waiting for a core, and using one, while watched.
    double queuedSeconds(std::size_t thread) const { return threads_[thread].queuedTotal; }
    double cpuSeconds(std::size_t thread) const { return threads_[thread].cpuTotal; }

private:
    struct State {
        bool seen = false;
        ThreadSample last;
        double cpuSinceProgress = 0.0;
        double blockedSinceProgress = 0.0;
        double queuedTotal = 0.0;
        double cpuTotal = 0.0;
    };
    Limits limits_;
    std::vector<State> threads_;
    double lastTime_ = 0.0;
    bool started_ = false;
};

// The run's watched threads: each enters its slot from its own thread, counts its progress there
// (an atomic add: render-safe) and leaves before it ends.
class Watchdog {
public:
    static constexpr std::size_t kThreads = 3;
    enum Thread : std::size_t { Main = 0, Render = 1, Automation = 2 };
    static const char* threadName(std::size_t thread);

    class Slot {
    public:
        void enter();  // on the thread itself
        void leave();
        void advance() noexcept { progress_.fetch_add(1, std::memory_order_relaxed); }
        void setWaiting(bool waiting) noexcept { waiting_.store(waiting, std::memory_order_relaxed); }

    private:
        friend class Watchdog;
        pthread_t handle_{};  // written before tid_ is published
        std::atomic<pid_t> tid_{0};
        std::atomic<std::uint64_t> progress_{0};
        std::atomic<bool> waiting_{false};
    };

    // What ended the watch early.
    struct Verdict {
        enum class Kind { Stuck, Starved } kind = Kind::Stuck;
        std::string text;
    };
    // Called once, from the watchdog's thread, when the run is judged stuck or (past the overall
    // limit without a stuck thread) starved; it is expected not to return.
    using OnVerdict = std::function<void(const Verdict&)>;

    Watchdog(StallJudge::Limits limits, double overallLimitSeconds, OnVerdict onVerdict);
    ~Watchdog();  // stops watching
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    Slot& slot(Thread thread) { return slots_[thread]; }
    void start();
    void stop();

    // Seconds the watched threads waited for a core, and used one, while watched (after stop()).
    double queuedSeconds(std::size_t thread) const { return judge_.queuedSeconds(thread); }
    double cpuSeconds(std::size_t thread) const { return judge_.cpuSeconds(thread); }
    // Whether the kernel reports run-queue waits (schedstat); without it blocked is not judged.
    bool measuresQueueing() const { return measuresQueueing_; }

private:
    void watch();
    ThreadSample sample(Slot& slot);

    std::array<Slot, kThreads> slots_;
    StallJudge judge_;
    double overallLimit_;
    OnVerdict onVerdict_;
    bool measuresQueueing_ = true;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace stress

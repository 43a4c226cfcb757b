#include "tools/stress/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using stress::StallJudge;
using stress::ThreadSample;

// One second of a thread's life: what it used, how long it waited for a core, whether it progressed.
struct WatchedSecond {
    double cpu = 0.0;
    double queued = 0.0;
    bool progressed = false;
    bool waitingOnOther = false;
    bool inIO = false;
};

// Feeds a judge (limits: 30 s of CPU, 60 s asleep) one sample a second for `seconds` seconds of two
// threads, the second's life given by `other`; returns the first verdict.
std::optional<StallJudge::Stuck> judge(int seconds, const WatchedSecond& watched, const WatchedSecond& other = {0.5, 0.0, true}) {
    StallJudge judge(2, {30.0, 60.0});
    std::vector<ThreadSample> samples(2);
    for (ThreadSample& s : samples) s.present = true;
    for (int t = 0; t <= seconds; ++t) {
        if (t > 0) {
            const WatchedSecond* lives[2] = {&watched, &other};
            for (std::size_t i = 0; i < 2; ++i) {
                samples[i].cpuSeconds += lives[i]->cpu;
                samples[i].queuedSeconds += lives[i]->queued;
                samples[i].progress += lives[i]->progressed ? 1 : 0;
                samples[i].waitingOnOther = lives[i]->waitingOnOther;
                samples[i].inIO = lives[i]->inIO;
            }
        }
        if (const auto stuck = judge.observe(t, samples)) return stuck;
    }
    return std::nullopt;
}

TEST(StallJudge, StuckOnlyWhenAThreadMakesNoProgressWithCoresToSpare) {
    struct Case {
        const char* what;
        WatchedSecond watched;
        WatchedSecond other;
        bool stuck;
        bool spinning;
    };
    const WatchedSecond busy{0.5, 0.0, true};
    const Case cases[] = {
        {"spins: a core's worth of CPU a second, no progress", {1.0, 0.0}, busy, true, true},
        {"asleep, no progress, the machine idle: a deadlock", {0.0, 0.0}, busy, true, false},
        {"runnable all along but never given a core", {0.0, 1.0}, busy, false, false},
        {"given a tenth of a core, the rest waiting for one", {0.1, 0.9}, busy, false, false},
        {"asleep while the other thread waits for a core", {0.0, 0.0}, {0.2, 0.8, true}, false, false},
        {"asleep waiting for the other thread (a pause)", {0.0, 0.0, false, true}, busy, false, false},
        {"in uninterruptible I/O", {0.0, 0.0, false, false, true}, busy, false, false},
        {"slow but progressing every second", {1.0, 0.0, true}, busy, false, false},
    };
    for (const Case& c : cases) {
        const auto verdict = judge(200, c.watched, c.other);
        ASSERT_EQ(verdict.has_value(), c.stuck) << c.what;
        if (!verdict) continue;
        EXPECT_EQ(verdict->thread, 0u) << c.what;
        EXPECT_EQ(verdict->spinning, c.spinning) << c.what;
        // judged as soon as the limit is passed, not long after
        EXPECT_LE(verdict->seconds, (c.spinning ? 30.0 : 60.0) + 1.5) << c.what;
    }
}

TEST(StallJudge, ProgressRestartsTheCountAndTotalsAreKept) {
    StallJudge judge(1, {30.0, 60.0});
    ThreadSample s;
    s.present = true;
    // 25 s of spinning, one step done, 25 s more: never 30 s without progress
    for (int t = 0; t <= 50; ++t) {
        if (t > 0) {
            s.cpuSeconds += 1.0;
            s.queuedSeconds += 0.5;
        }
        if (t == 25) ++s.progress;
        EXPECT_FALSE(judge.observe(t, {s})) << "at " << t << " s";
    }
    EXPECT_DOUBLE_EQ(judge.cpuSeconds(0), 50.0);
    EXPECT_DOUBLE_EQ(judge.queuedSeconds(0), 25.0);
    // a thread that left and came back starts afresh
    s.present = false;
    EXPECT_FALSE(judge.observe(51, {s}));
    s.present = true;
    for (int t = 52; t <= 80; ++t) {
        s.cpuSeconds += 1.0;
        EXPECT_FALSE(judge.observe(t, {s})) << "at " << t << " s";
    }
}

// The watchdog on real threads: one that sleeps on a condition no one signals is found stuck by
// name, while the main slot's thread keeps progressing.
TEST(StressWatchdog, NamesAThreadAsleepWithoutProgress) {
    std::mutex mutex;
    std::condition_variable verdictCame;
    std::optional<stress::Watchdog::Verdict> verdict;
    stress::Watchdog watchdog({30.0, 1.0}, 600.0, [&](const stress::Watchdog::Verdict& v) {
        const std::lock_guard lock(mutex);
        verdict = v;
        verdictCame.notify_all();
    });
    if (!watchdog.measuresQueueing()) GTEST_SKIP() << "the kernel reports no run-queue waits (schedstat)";
    bool release = false;
    std::thread asleep([&] {
        watchdog.slot(stress::Watchdog::Render).enter();
        std::unique_lock lock(mutex);
        verdictCame.wait(lock, [&] { return release; });
        watchdog.slot(stress::Watchdog::Render).leave();
    });
    watchdog.slot(stress::Watchdog::Main).enter();
    watchdog.start();
    {
        std::unique_lock lock(mutex);
        while (!verdict) {
            watchdog.slot(stress::Watchdog::Main).advance();
            verdictCame.wait_for(lock, std::chrono::milliseconds(100));
        }
        release = true;
    }
    verdictCame.notify_all();
    asleep.join();
    watchdog.stop();
    EXPECT_EQ(verdict->kind, stress::Watchdog::Verdict::Kind::Stuck);
    EXPECT_NE(verdict->text.find("render thread is stuck"), std::string::npos) << verdict->text;
    EXPECT_NE(verdict->text.find("slept"), std::string::npos) << verdict->text;
}

}  // namespace

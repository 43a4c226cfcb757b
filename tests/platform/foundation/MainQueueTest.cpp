/*
 * Checks the ordering, cancellation and threading rules of a task queue, mostly on a virtual clock
 * that moves when a test calls advanceBy. Work enters as posted tasks, delayed performs, timers or
 * display links, and callbacks append to a log whose exact order is then compared. Timers and
 * display links run as long as their token is held, so the tests keep tokens in local variables
 * that otherwise look unused. The last test switches to the real clock and runs the loop itself.
 */
#include "platform/foundation/MainQueue.h"

#include "tests/platform/foundation/TemporaryHome.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using plat::MainQueue;

// Gives each test its own queue at virtual time zero and an empty log.
class MainQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        queue.useVirtualClock();
        // Throws away diagnostics left from earlier, so a test that counts lines sees just its
        // own.
        foundation_test::takeDiagnostics();
    }

    // Records "<what>@<time in ms>" on the queue's clock.
    MainQueue::Task note(const std::string& what) {
        // The time is read when the task runs, not when it is scheduled. lround rounds halves away
        // from zero, so a task at 0.0625 s is logged as 63.
        return [this, what] { log.push_back(what + "@" + std::to_string(std::lround(queue.now() * 1000.0))); };
    }

    MainQueue queue;
    std::vector<std::string> log;
};

TEST_F(MainQueueTest, FiresByDueTimeThenBySchedulingOrder) {
    // The variables serve as targets through their addresses alone; their values are not used.
    int unit = 0, other = 0;
    queue.performAfter(0.5, &unit, "unmute", note("unmute"));
    queue.performAfter(1.0, &unit, "reload", note("reload"));
    auto tick = queue.scheduleTimer(0.5, true, note("tick"));
    queue.performAfter(0.5, &other, "unmute", note("other unmute"));

    queue.advanceBy(0.4);
    EXPECT_TRUE(log.empty());
    queue.advanceBy(0.7);
    EXPECT_EQ(log, (std::vector<std::string>{"unmute@500", "tick@500", "other unmute@500", "reload@1000",
                                             "tick@1000"}));
    // The clock ends at the sum of the steps, 0.4 + 0.7, and not at the last item that fired.
    EXPECT_DOUBLE_EQ(queue.now(), 1.1);
}

// A perform with a tolerance runs in the first turn after it is due (a timer's, another
// perform's), at the latest when its tolerance has passed; without one it runs on time.
TEST_F(MainQueueTest, ATolerantPerformJoinsTheNextTurnAfterItIsDue) {
    int led = 0, other = 0;
    auto frames = queue.scheduleTimer(0.0625, true, note("frame"));
    // Due at 100 ms with 62.5 ms of tolerance, so it may wait until 162.5 ms. The strict perform
    // at 90 ms comes too early to carry it; the frame at 125 ms is the first turn after the due
    // time.
    queue.performAfter(0.1, 0.0625, &led, "reset", note("reset"));
    queue.performAfter(0.09, &other, "strict", note("strict"));
    queue.advanceBy(0.2);
    EXPECT_EQ(log, (std::vector<std::string>{"frame@63", "strict@90", "frame@125", "reset@125", "frame@188"}));

    // Assigning an empty token stops the timer, so no frame can carry the performs that follow.
    frames = {};
    log.clear();
    queue.performAfter(0.1, 0.05, &led, "reset", note("reset alone"));
    queue.performAfter(0.1, 0.05, &other, "reset", note("cancelled"));
    queue.performAfter(0.12, &other, "strict", note("strict"));
    // The clock stands at 200 ms here. "reset alone" is due at 300 and rides along with the strict
    // perform at 320, while this one is due at 400, finds no other turn and runs when its
    // tolerance ends at 450.
    queue.performAfter(0.2, 0.05, &led, "late", note("late alone"));
    queue.cancelPerforms(&other, "reset");
    EXPECT_EQ(queue.pendingPerformCount(), 3u);
    queue.advanceBy(0.3);
    EXPECT_EQ(log, (std::vector<std::string>{"strict@320", "reset alone@320", "late alone@450"}));
}

TEST_F(MainQueueTest, CancelsPerformsByTargetAndSelector) {
    int unit = 0, other = 0;
    queue.performAfter(1.0, &unit, "reload", note("unit reload 1"));
    queue.performAfter(2.0, &unit, "reload", note("unit reload 2"));
    queue.performAfter(1.0, &unit, "unmute", note("unit unmute"));
    queue.performAfter(1.0, &other, "reload", note("other reload"));
    queue.performAfter(1.0, &other, "unmute", note("other unmute"));

    queue.cancelPerforms(&unit, "reload");
    // Both reloads of unit are gone, but its unmute and the two performs of other remain: the
    // selector and the target must both match.
    EXPECT_EQ(queue.pendingPerformCount(), 3u);
    // Without a selector, everything pending for the target is cancelled.
    queue.cancelPerforms(&other);
    queue.advanceBy(3.0);
    EXPECT_EQ(log, (std::vector<std::string>{"unit unmute@1000"}));
}

TEST_F(MainQueueTest, RescheduledPerformDebouncesABurst) {
    int unit = 0;
    // Each round cancels the perform of the round before, which had waited 1 s of its 5. The last
    // one is scheduled at 9 s and fires at 14 s, once for the whole burst.
    for (int i = 0; i < 10; ++i) {
        queue.cancelPerforms(&unit, "reload");
        queue.performAfter(5.0, &unit, "reload", note("reload"));
        queue.advanceBy(1.0);
    }
    queue.advanceBy(10.0);
    EXPECT_EQ(log, (std::vector<std::string>{"reload@14000"}));
}

TEST_F(MainQueueTest, TimersRepeatUntilTheirTokenGoes) {
    auto repeating = queue.scheduleTimer(1.0, true, note("repeat"));
    auto once = queue.scheduleTimer(1.5, false, note("once"));
    queue.advanceBy(3.5);
    EXPECT_EQ(log, (std::vector<std::string>{"repeat@1000", "once@1500", "repeat@2000", "repeat@3000"}));

    log.clear();
    repeating.cancel();
    queue.advanceBy(5.0);
    EXPECT_TRUE(log.empty());

    int fired = 0;
    // Declared before the timer exists so that the callback can capture it by reference and cancel
    // its own registration.
    plat::RegistrationToken self;
    self = queue.scheduleTimer(0.25, true, [&] {
        // Fires at 0.25 s and 0.5 s, then stops. Without the cancel, advancing by 2 s would give
        // eight calls.
        if (++fired == 2) self.cancel();
    });
    queue.advanceBy(2.0);
    EXPECT_EQ(fired, 2) << "a timer can stop itself from its own callback";

    int zero = 0;
    auto fast = queue.scheduleTimer(0.0, true, [&] { ++zero; });
    // Ending half an interval after the tenth firing keeps rounding errors from adding or losing
    // one.
    queue.advanceBy(MainQueue::kMinimumTimerInterval * 10.5);
    EXPECT_EQ(zero, 10) << "an interval of zero takes the platform's minimum";
}

TEST_F(MainQueueTest, DisplayLinksFireOnDisplayFramesAtTheirInterval) {
    EXPECT_EQ(queue.displayRefreshRate(), 60.0);
    // The interval is the refresh rate divided by the wanted rate, 60 / 15 = 4. A rate of zero or
    // one above the refresh rate gives 1, so the result can still serve as a frame interval.
    EXPECT_EQ(queue.frameIntervalForRate(15.0), 4);
    EXPECT_EQ(queue.frameIntervalForRate(0.0), 1);
    EXPECT_EQ(queue.frameIntervalForRate(120.0), 1);

    std::vector<MainQueue::DisplayFrame> at15;
    int every2 = 0, every3 = 0;
    auto a = queue.addDisplayLinkAtRate(15.0, [&](const MainQueue::DisplayFrame& f) { at15.push_back(f); });
    auto b = queue.addDisplayLink(2, [&](const MainQueue::DisplayFrame&) { ++every2; });
    auto c = queue.addDisplayLink(3, [&](const MainQueue::DisplayFrame&) { ++every3; });
    queue.advanceBy(1.0);
    // One second holds 60 display frames, so intervals of 4, 2 and 3 give 15, 30 and 20 calls.
    ASSERT_EQ(at15.size(), 15u);
    EXPECT_EQ(every2, 30);
    EXPECT_EQ(every3, 20);
    EXPECT_NEAR(at15[0].timestamp, 4.0 / 60.0, 1e-9);
    EXPECT_NEAR(at15[1].timestamp - at15[0].timestamp, 4.0 / 60.0, 1e-9);
    // The target is one display frame ahead, whatever the link's own interval is.
    EXPECT_NEAR(at15[0].targetTimestamp - at15[0].timestamp, 1.0 / 60.0, 1e-9);

    b.cancel();
    queue.advanceBy(1.0);
    EXPECT_EQ(every2, 30);
    EXPECT_EQ(at15.size(), 30u);
}

TEST_F(MainQueueTest, TasksPostedByACallbackRunBeforeTheNextDueItem) {
    int unit = 0;
    auto timer = queue.scheduleTimer(1.0, false, [&] {
        log.push_back("timer");
        queue.async([&] { log.push_back("posted by timer"); });
        queue.performAfter(0.0, &unit, "now", [&] { log.push_back("zero delay"); });
    });
    queue.performAfter(1.0, &unit, "later", [&] { log.push_back("perform"); });
    queue.async([&] { log.push_back("posted first"); });
    queue.advanceBy(1.0);
    // The task posted inside the timer overtakes "perform", although that is already due. The
    // zero-delay perform is due at the same moment as "perform" but was scheduled later, so it
    // comes last.
    EXPECT_EQ(log, (std::vector<std::string>{"posted first", "timer", "posted by timer", "perform", "zero delay"}));
}

TEST_F(MainQueueTest, AsyncFromSeveralThreadsKeepsPerThreadOrder) {
    constexpr int kThreads = 4;
    constexpr int kTasks = 200;
    // Collects, per posting thread, the task numbers in the order in which they ran.
    struct Recorder {
        std::mutex mutex;
        std::map<int, std::vector<int>> seen;
        void add(int thread, int i) {
            std::lock_guard<std::mutex> lock(mutex);
            seen[thread].push_back(i);
        }
    } recorder;
    Recorder* rec = &recorder;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                // Thread 0 stands for the render thread; thread 1 mixes both paths.
                const bool render = t == 0 || (t == 1 && i % 2 == 0);
                // The render path returns false when it cannot take the task, so the poster yields
                // and tries again until it is accepted. Thread 1 sends even numbers this way and
                // odd ones through async, so order must also hold across the two paths.
                if (render) {
                    while (!queue.asyncFromRender([rec, t, i] { rec->add(t, i); })) std::this_thread::yield();
                } else {
                    queue.async([rec, t, i] { rec->add(t, i); });
                }
            }
        });
    // Drain while the posters run, as the real loop would.
    std::atomic<bool> posting{true};
    // Joining happens on a separate thread because this one has to keep draining: a poster waiting
    // for a free render slot would otherwise never finish.
    std::thread joiner([&] {
        for (auto& th : threads) th.join();
        posting = false;
    });
    while (posting) queue.advanceBy(0.001);
    joiner.join();
    // Runs tasks that were posted after the last drain and before posting turned false. A step of
    // zero handles posted work without moving the clock.
    queue.advanceBy(0.0);

    ASSERT_EQ(recorder.seen.size(), static_cast<std::size_t>(kThreads));
    for (const auto& [thread, order] : recorder.seen) {
        SCOPED_TRACE(thread);
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
        for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
    }
}

TEST_F(MainQueueTest, RenderPathAllocatesNothingAndDropsWhenFull) {
    int ran = 0;
    int* counter = &ran;
    constexpr std::size_t kExtra = 5;
    // Resets the count, so the drops read below belong to this test.
    queue.takeDroppedRenderTasks();
    {
        testing_alloc::AllocationScope scope;
        // Posts five tasks more than there are slots without draining, so the surplus must be
        // dropped and counted, not stored through an allocation.
        for (std::size_t i = 0; i < MainQueue::kRenderSlots + kExtra; ++i) queue.asyncFromRender([counter] { ++*counter; });
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(queue.takeDroppedRenderTasks(), kExtra);
    queue.advanceBy(0.0);
    EXPECT_EQ(ran, static_cast<int>(MainQueue::kRenderSlots));
}

TEST_F(MainQueueTest, ASwitchOfClocksDiscardsPendingWork) {
    int unit = 0, ran = 0;
    queue.async([&] { ++ran; });
    queue.asyncFromRender([&ran] { ++ran; });
    queue.performAfter(1.0, &unit, "x", [&] { ++ran; });
    auto timer = queue.scheduleTimer(1.0, true, [&] { ++ran; });
    queue.advanceBy(0.5);
    // The two posted tasks have run, while the perform and the timer are due at 1 s and still
    // pending when the clock is switched.
    EXPECT_EQ(ran, 2);
    queue.useVirtualClock();
    EXPECT_EQ(queue.now(), 0.0);
    queue.advanceBy(5.0);
    EXPECT_EQ(ran, 2);
    timer.cancel();  // already discarded: no effect, no crash
}

TEST_F(MainQueueTest, AdvanceIsRefusedOnTheRealClockAndInsideACallback) {
    int ran = 0;
    queue.async([&] {
        ++ran;
        // The nested call is refused with a diagnostic. Had it worked, the clock would read more
        // than 1 s afterwards.
        queue.advanceBy(10.0);
    });
    queue.advanceBy(1.0);
    EXPECT_EQ(ran, 1);
    EXPECT_DOUBLE_EQ(queue.now(), 1.0);

    queue.useRealClock();
    queue.advanceBy(1.0);
    const auto lines = foundation_test::takeDiagnostics();
    // The first line comes from the nested call, the second from advancing on the real clock.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("virtual clock"), std::string::npos);
}

TEST_F(MainQueueTest, RealClockRunsTheLoopUntilStopped) {
    queue.useRealClock();
    int ticks = 0, fromThread = 0, unit = 0;
    auto timer = queue.scheduleTimer(0.005, true, [&] { ++ticks; });
    std::thread poster([&] { queue.async([&] { ++fromThread; }); });
    queue.performAfter(0.05, &unit, "stop", [&] { queue.stop(); });
    queue.run();
    poster.join();
    // The posted task may have arrived after the loop stopped. Joining first ensures that it is
    // queued, and this call then runs it.
    queue.runPending();
    EXPECT_TRUE(queue.isMainThread());
    // Just a lower bound, since the number of ticks in 50 ms depends on how the system schedules
    // the thread.
    EXPECT_GE(ticks, 1);
    EXPECT_EQ(fromThread, 1);
    EXPECT_GE(queue.now(), 0.05);
}

}  // namespace

/*
 * Tests a task queue that either runs tasks on a worker thread or holds them until the caller asks
 * for them. In worker mode runPending waits until the queue is idle; in manual mode it runs the
 * held tasks and returns their number. Switching modes and destroying the queue must not lose
 * tasks.
 */
#include "platform/foundation/GlobalQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

TEST(GlobalQueueTest, WorkerRunsTasksOffTheCallerInPostedOrder) {
    plat::GlobalQueue queue;
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 50; ++i)
        queue.async([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        });
    // Returns 0 because the caller ran nothing itself. After this wait the vectors can be read
    // without the mutex.
    EXPECT_EQ(queue.runPending(), 0u);  // worker mode: waits for idle
    EXPECT_EQ(queue.pendingCount(), 0u);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    for (const auto& id : threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(GlobalQueueTest, ManualModeHoldsTasksUntilTheTestRunsThem) {
    plat::GlobalQueue queue;
    queue.useManualMode();
    ASSERT_TRUE(queue.isManual());
    std::vector<int> order;
    queue.async([&] {
        order.push_back(1);
        queue.async([&] { order.push_back(3); });  // posted by a task: runs in the same call
    });
    queue.async([&] { order.push_back(2); });
    queue.async({});  // an empty task is ignored
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(queue.pendingCount(), 2u);
    // Three tasks, though two were pending: the one posted during the run goes to the end and is
    // counted too.
    EXPECT_EQ(queue.runPending(), 3u);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(queue.runPending(), 0u);
}

TEST(GlobalQueueTest, SwitchingModesHandsWaitingTasksOver) {
    plat::GlobalQueue queue;
    queue.useManualMode();
    queue.useManualMode();  // a second switch does not wait for the held tasks
    std::atomic<int> ran{0};
    queue.async([&] { ++ran; });
    // The held task passes to the worker, and the next call waits for it.
    queue.useWorkerMode();
    queue.runPending();
    EXPECT_EQ(ran.load(), 1);

    queue.async([&] {
        // The delay makes it likely that the task is still unfinished when the mode changes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++ran;
    });
    queue.useManualMode();  // waits for the worker's task first
    EXPECT_EQ(ran.load(), 2);
}

TEST(GlobalQueueTest, DestructionRunsWhatTheWorkerStillHas) {
    // Declared outside the block so that it outlives the queue, whose destructor still runs tasks
    // that use it.
    std::atomic<int> ran{0};
    {
        plat::GlobalQueue queue;
        for (int i = 0; i < 10; ++i) queue.async([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 10);
}

}  // namespace

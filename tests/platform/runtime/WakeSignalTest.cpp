#include "platform/runtime/WakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(WakeSignal, PostsBeforeAWaitFoldIntoOneWake) {
    plat::WakeSignal signal;
    signal.post();
    signal.post();
    signal.post();
    signal.wait();  // returns at once: a post is pending
    EXPECT_EQ(signal.wakes(), 1u);
    // The three posts were one: a second wait would sleep, so a post from another thread ends it.
    std::thread poster([&] { signal.post(); });
    signal.wait();
    poster.join();
    EXPECT_EQ(signal.wakes(), 2u);
}

// A waiter and a poster in lock step: each round trip hands one item over, none is lost to a
// post that lands between the waiter's look and its sleep.
TEST(WakeSignal, EveryPostMadeWhileTheWaiterSleepsOrRunsIsSeen) {
    plat::WakeSignal toWaiter, toPoster;
    std::atomic<int> handed{0};
    constexpr int kRounds = 20000;
    std::thread waiter([&] {
        for (int seen = 0; seen < kRounds;) {
            toWaiter.wait();
            seen = handed.load();
            toPoster.post();
        }
    });
    for (int i = 1; i <= kRounds; ++i) {
        handed.store(i);
        toWaiter.post();
        toPoster.wait();
    }
    waiter.join();
    EXPECT_EQ(handed.load(), kRounds);
    EXPECT_LE(toWaiter.wakes(), static_cast<std::uint64_t>(kRounds));
}

}  // namespace

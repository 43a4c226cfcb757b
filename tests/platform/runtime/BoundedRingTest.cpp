/*
 * Tests a fixed-size queue that refuses and counts items when full instead of blocking.
 * Single-threaded tests cover capacity, order across wraps and in-place access without allocation;
 * the last one runs several producers against one consumer and balances what was received against
 * what was dropped.
 */
#include "platform/runtime/BoundedRing.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using plat::BoundedRing;

// Tags each item with its producer and its place in that producer's sequence, so the consumer can
// check order per producer.
struct Item {
    std::uint32_t producer = 0;
    std::uint32_t index = 0;
};

}  // namespace

TEST(BoundedRingTest, CapacityIsAPowerOfTwoAndAFullRingRefusesAndCounts) {
    // Requests round up to a power of two with a minimum of 2: 5 becomes 8, and 1000 becomes 1024.
    const struct {
        std::size_t asked, capacity;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {1000, 1024}};
    for (const auto& c : cases) EXPECT_EQ(BoundedRing<int>(c.asked).capacity(), c.capacity) << c.asked;

    BoundedRing<int> ring(4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ring.push(i));
    EXPECT_FALSE(ring.push(98));
    EXPECT_FALSE(ring.push(99));
    EXPECT_EQ(ring.takeDropped(), 2u);
    EXPECT_EQ(ring.takeDropped(), 0u) << "taking resets the count";

    int value = -1;
    ASSERT_TRUE(ring.pop(value));
    EXPECT_EQ(value, 0);
    EXPECT_TRUE(ring.push(4)) << "a popped slot is free again";
    for (int expected = 1; expected <= 4; ++expected) {
        ASSERT_TRUE(ring.pop(value));
        EXPECT_EQ(value, expected);
    }
    EXPECT_FALSE(ring.ready());
    EXPECT_FALSE(ring.pop(value));
    EXPECT_EQ(value, 4) << "an empty pop leaves the target alone";
}

TEST(BoundedRingTest, KeepsOrderAcrossManyWrapsWithUnevenFillLevels) {
    BoundedRing<std::uint32_t> ring(8);
    std::uint32_t pushed = 0, popped = 0;
    bool inOrder = true;
    for (int round = 0; round < 2000; ++round) {
        const int in = 1 + round % 8;         // 1..8 pushes
        // Pushes and pops differ from round to round, so the ring runs both empty and full. Round
        // 5 pushes 6 and pops 2, leaving 4; round 6 then tries 7 pushes and only 4 fit.
        const int out = 1 + (round * 5) % 8;  // 1..8 pops
        for (int i = 0; i < in; ++i)
            if (ring.push(pushed)) ++pushed;
        for (int i = 0; i < out; ++i) {
            std::uint32_t v = 0;
            if (!ring.pop(v)) break;
            inOrder = inOrder && v == popped;
            ++popped;
        }
    }
    std::uint32_t v = 0;
    while (ring.pop(v)) inOrder = inOrder && v == popped++;
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(popped, pushed);
    EXPECT_GT(pushed, 8u * 100) << "the positions went round the ring many times";
}

TEST(BoundedRingTest, SlotsAreFilledAndReadInPlaceWithoutAllocating) {
    struct Text {
        char bytes[64];
        std::size_t length;
    };
    BoundedRing<Text> ring(16);
    // Opened after the ring is built, so the ring's own storage is not counted.
    testing_alloc::AllocationScope scope;
    for (int round = 0; round < 100; ++round) {
        EXPECT_TRUE(ring.pushWith([round](Text& t) {
            t.length = static_cast<std::size_t>(std::snprintf(t.bytes, sizeof t.bytes, "m%d", round));
        }));
        std::size_t length = 0;
        char first = 0;
        EXPECT_TRUE(ring.popWith([&](const Text& t) {
            length = t.length;
            first = t.bytes[0];
        }));
        EXPECT_EQ(first, 'm');
        // Rounds 0 to 9 write texts like "m9", two characters; from 10 on they are like "m10",
        // three.
        EXPECT_EQ(length, round < 10 ? 2u : 3u);
    }
    bool called = false;
    EXPECT_FALSE(ring.popWith([&](const Text&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(scope.count(), 0u);
}

TEST(BoundedRingTest, ConcurrentProducersAndAConsumerLoseOnlyWhatTheyCount) {
    constexpr std::uint32_t kProducers = 4;
    constexpr std::uint32_t kItems = 20000;
    BoundedRing<Item> ring(32);
    std::atomic<std::uint32_t> accepted{0};
    std::atomic<std::uint32_t> running{kProducers};
    std::vector<std::thread> producers;
    for (std::uint32_t p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            std::uint32_t mine = 0;
            for (std::uint32_t i = 0; i < kItems; ++i) mine += ring.push({p, i});
            // Added before running goes down, so the total is complete once no producer is left.
            accepted.fetch_add(mine);
            running.fetch_sub(1);
        });

    // Starts at -1 so that index 0 already counts as an increase; the type is signed for that
    // reason.
    std::vector<std::int64_t> last(kProducers, -1);
    std::uint32_t received = 0;
    bool inOrder = true;
    for (;;) {
        Item item;
        if (ring.pop(item)) {
            // Indexes must rise but may skip, since a full ring drops items.
            inOrder = inOrder && item.producer < kProducers && static_cast<std::int64_t>(item.index) > last[item.producer];
            if (item.producer < kProducers) last[item.producer] = item.index;
            ++received;
        } else if (running.load() == 0 && !ring.ready()) {
            // Running is read before the ring is checked: with no producers left nothing more can
            // be pushed, so an empty ring is then final. The other way round, a late item could be
            // missed.
            break;
        } else {
            std::this_thread::yield();
        }
    }
    for (auto& t : producers) t.join();
    EXPECT_TRUE(inOrder) << "each producer's items arrive in its order";
    EXPECT_EQ(received, accepted.load());
    EXPECT_EQ(received + ring.takeDropped(), kProducers * kItems) << "every item arrives or is counted as dropped";
}

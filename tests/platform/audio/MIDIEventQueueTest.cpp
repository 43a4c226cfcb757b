#include "platform/audio/MIDIEventQueue.h"
#include "tests/support/CountingAllocator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using plat::MIDIEventQueue;

namespace {

MIDIEventQueue::Message message(plat::EventSampleTime t, std::uint8_t sender = 0, std::uint8_t index = 0) {
    MIDIEventQueue::Message m;
    m.sampleTime = t;
    m.cable = sender;
    m.length = 3;
    m.bytes = {0x90, index, 100};
    return m;
}

}  // namespace

TEST(MIDIEventQueueTest, DeliversInOrderAndRefusesWhenFull) {
    MIDIEventQueue queue(3);
    EXPECT_EQ(queue.capacity(), 4u) << "rounded up to a power of two";
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(queue.push(message(i)));
    EXPECT_FALSE(queue.push(message(99))) << "a full queue refuses at once";

    MIDIEventQueue::Message m;
    ASSERT_TRUE(queue.pop(m));
    EXPECT_EQ(m.sampleTime, 0);
    EXPECT_TRUE(queue.push(message(4))) << "a popped slot is free again";
    for (int expected = 1; expected <= 4; ++expected) {
        ASSERT_TRUE(queue.pop(m));
        EXPECT_EQ(m.sampleTime, expected);
    }
    EXPECT_FALSE(queue.pop(m));
}

TEST(MIDIEventQueueTest, NeitherSideAllocates) {
    MIDIEventQueue queue(16);
    testing_alloc::AllocationScope scope;
    for (int round = 0; round < 100; ++round) {
        queue.push(message(round));
        MIDIEventQueue::Message m;
        queue.pop(m);
    }
    EXPECT_EQ(scope.count(), 0u);
}

TEST(MIDIEventQueueTest, ManySendersLoseNothingAndKeepTheirOrder) {
    constexpr int kSenders = 4;
    constexpr int kMessages = 5000;
    MIDIEventQueue queue(64);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s)
        senders.emplace_back([&queue, s] {
            for (int i = 0; i < kMessages; ++i)
                while (!queue.push(message(i, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(i & 0x7F))))
                    std::this_thread::yield();
        });

    std::vector<plat::EventSampleTime> next(kSenders, 0);
    int received = 0;
    bool inOrder = true;
    while (received < kSenders * kMessages) {
        MIDIEventQueue::Message m;
        if (!queue.pop(m)) {
            std::this_thread::yield();
            continue;
        }
        inOrder = inOrder && m.sampleTime == next[m.cable] && m.bytes[1] == (m.sampleTime & 0x7F);
        next[m.cable] = m.sampleTime + 1;
        ++received;
    }
    for (auto& t : senders) t.join();
    EXPECT_TRUE(inOrder);
    for (int s = 0; s < kSenders; ++s) EXPECT_EQ(next[s], kMessages);
}

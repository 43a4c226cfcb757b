/*
 * Fills a bounded MIDI queue past its capacity and drains it, checking the order of delivery, the
 * count of refused messages and the reuse of a freed slot.
 */
#include "platform/audio/MIDIEventQueue.h"

#include <gtest/gtest.h>

using plat::MIDIEventQueue;

namespace {

// Builds a three-byte note message; the tests here tell messages apart by their sample time.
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
    EXPECT_EQ(queue.takeDropped(), 1u);

    MIDIEventQueue::Message m;
    ASSERT_TRUE(queue.pop(m));
    EXPECT_EQ(m.sampleTime, 0);
    // Message 4 goes in after a pop and still comes out last, behind 1 to 3.
    EXPECT_TRUE(queue.push(message(4))) << "a popped slot is free again";
    for (int expected = 1; expected <= 4; ++expected) {
        ASSERT_TRUE(queue.pop(m));
        EXPECT_EQ(m.sampleTime, expected);
    }
    EXPECT_FALSE(queue.pop(m));
}

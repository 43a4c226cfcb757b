/*
 * Checks how timed MIDI events are laid out over render blocks. A RenderSchedule is made from the
 * events, a sample rate, a block size and a tail in seconds, and next then fills one block after
 * another until the total is used up. Blocks follow each other without gaps, and each event comes
 * with its absolute frame inside the block that holds it.
 */
#include "tools/render/RenderSchedule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using render::MidiEvent;
using render::RenderSchedule;

namespace {

// A note-on for the first channel; the key serves to tell the events apart.
MidiEvent note(double seconds, std::uint8_t key) {
    MidiEvent e;
    e.seconds = seconds;
    e.bytes = {0x90, key, 100};
    e.size = 3;
    return e;
}

}  // namespace

TEST(RenderSchedule, EventsLandOnTheirNearestFrameInTheBlockThatHoldsIt) {
    // At 1000 Hz: frames 0, 255 (254.6 rounds up), 256, 1000, 1000.
    const std::vector<MidiEvent> events = {note(0.0, 1), note(0.2546, 2), note(0.256, 3), note(1.0, 4),
                                           note(1.0, 5)};
    // The last event is on frame 1000, so 1001 frames are needed to include it, and 0.5 s of tail
    // adds 500.
    RenderSchedule schedule(events, 1000.0, 256, 0.5);
    EXPECT_EQ(schedule.totalFrames(), 1001u + 500u);

    std::vector<std::uint64_t> frames;
    std::vector<int> keys;
    std::uint64_t expectedStart = 0;
    RenderSchedule::Block block;
    int calls = 0;
    while (schedule.next(block)) {
        ++calls;
        EXPECT_EQ(block.startFrame, expectedStart);
        expectedStart += block.frames;
        for (const auto& e : block.events) {
            EXPECT_GE(e.frame, block.startFrame);
            EXPECT_LT(e.frame, block.startFrame + block.frames);
            frames.push_back(e.frame);
            keys.push_back(e.event.bytes[1]);
        }
        // Only the last block may be shorter than the block size.
        if (expectedStart < schedule.totalFrames()) {
            EXPECT_EQ(block.frames, 256u);
        }
    }
    EXPECT_EQ(calls, 6);  // 5 * 256 + 221
    EXPECT_EQ(expectedStart, schedule.totalFrames());
    EXPECT_EQ(frames, (std::vector<std::uint64_t>{0, 255, 256, 1000, 1000}));
    EXPECT_EQ(keys, (std::vector<int>{1, 2, 3, 4, 5}));
    // Asking again after the end must still give false.
    EXPECT_FALSE(schedule.next(block));
}

TEST(RenderSchedule, NoTailStillRendersTheLastEventsFrame) {
    // 0.5 s is frame 22050, and that frame itself has to be rendered: 22051 in all.
    RenderSchedule schedule(std::vector<MidiEvent>{note(0.5, 60)}, 44100.0, 4096, 0.0);
    EXPECT_EQ(schedule.totalFrames(), 22051u);
    RenderSchedule::Block block, last;
    std::size_t seen = 0;
    while (schedule.next(block)) {
        seen += block.events.size();
        last = block;
    }
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(last.startFrame + last.frames, 22051u);
}

TEST(RenderSchedule, WithoutEventsOnlyTheTailRenders) {
    // With no event there is no extra frame: 2 s at 48000 Hz is exactly 96000.
    RenderSchedule schedule({}, 48000.0, 256, 2.0);
    EXPECT_EQ(schedule.totalFrames(), 96000u);
    RenderSchedule nothing({}, 48000.0, 256, 0.0);
    RenderSchedule::Block block;
    EXPECT_FALSE(nothing.next(block));
}

TEST(RenderSchedule, FrameTimesSaturateInsteadOfOverflowing) {
    // Converting a double that does not fit an unsigned 64-bit integer is undefined in C++, so
    // values outside the range, and NaN, need a defined result.
    EXPECT_EQ(RenderSchedule::frameAt(-1.0, 44100.0), 0u);
    EXPECT_EQ(RenderSchedule::frameAt(1.0e30, 44100.0), UINT64_MAX);
    EXPECT_EQ(RenderSchedule::frameAt(NAN, 44100.0), 0u);
    EXPECT_EQ(RenderSchedule::frameAt(1.5 / 44100.0, 44100.0), 2u);
}

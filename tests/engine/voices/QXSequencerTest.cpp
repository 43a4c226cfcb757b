/*
 * Ticks a step sequencer block by block and checks when it moves to its next value, how it wraps
 * and what an unusable tempo does. A tick writes the current step's value into the buffer and adds
 * the constructor's block size to samplePosition, whatever frame count the call passes. The tick
 * that finds the position at or past the step length still outputs the old step; the new value is
 * heard from the tick after it.
 */
#include "engine/voices/QXSequencer.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

// Values of the first sample of each of `calls` ticks of `frames` frames.
std::vector<float> sequencerTicks(QXSequencer& s, int calls, int frames) {
    std::vector<float> firsts;
    // At least one element, so out[0] can be read even for a frame count of 0.
    std::vector<float> out(static_cast<std::size_t>(std::max(frames, 1)), -1.0f);
    for (int k = 0; k < calls; ++k) {
        s.tick(out.data(), frames);
        firsts.push_back(out[0]);
    }
    return firsts;
}

TEST(QXSequencerTest, StepsOncePerWholeNoteCountedInBlocks) {
    const struct {
        int blockSize;
        int lastZeroCall;  // 1-based: the last call that still outputs step 0
    } cases[] = {
        {4096, 23},  // the 23rd call finds 22 * 4096 = 90112 >= 88200
        {512, 174},  // the 174th call finds 173 * 512 = 88576 >= 88200
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blockSize);
        QXSequencer s(44100.0f, c.blockSize);
        const std::vector<float> firsts = sequencerTicks(s, c.lastZeroCall + 1, c.blockSize);
        for (int k = 0; k < c.lastZeroCall; ++k) ASSERT_EQ(firsts[static_cast<std::size_t>(k)], 0.0f) << k + 1;
        EXPECT_EQ(firsts.back(), 1.0f);
        EXPECT_EQ(s.currentStep, 1);
    }
    QXSequencer s(44100.0f, 4096);
    sequencerTicks(s, 23, 4096);
    // 90112 - 88200 leaves 1912, and the same call's 4096 brings the position to 6008.
    EXPECT_EQ(s.samplePosition, 22.0f * 4096.0f - 88200.0f + 4096.0f);  // the remainder carries over
}

TEST(QXSequencerTest, WrapsAfterTheEighthStep) {
    QXSequencer s(1.0f, 1);
    // The step lasts 240 / tempo seconds, here 240 / 240 * 1 Hz = 1 sample.
    s.tempo = 240.0f;  // a step of one sample: every call after the first moves on
    s.stepValues = {10, 11, 12, 13, 14, 15, 16, 17};
    const std::vector<float> firsts = sequencerTicks(s, 10, 1);
    EXPECT_EQ(firsts, (std::vector<float>{10, 10, 11, 12, 13, 14, 15, 16, 17, 10}));
    EXPECT_EQ(s.currentStep, 1);
}

TEST(QXSequencerTest, ShortAndEmptyCallsStillAdvanceAWholeBlock) {
    QXSequencer s(44100.0f, 4096);
    std::vector<float> out(8, -1.0f);
    s.tick(out.data(), 0);
    EXPECT_EQ(out, std::vector<float>(8, -1.0f));
    EXPECT_EQ(s.samplePosition, 4096.0f);
    s.tick(out.data(), 3);
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, -1, -1, -1, -1, -1}));
    EXPECT_EQ(s.samplePosition, 8192.0f);
}

TEST(QXSequencerTest, UnusableTempoHoldsTheStep) {
    for (const float tempo : {0.0f, -120.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(tempo);
        QXSequencer s(44100.0f, 4096);
        s.tempo = tempo;
        // Far past an ordinary step, so a tempo that gives a zero or negative step length
        // (infinity, -120) would move on at once if it were used.
        s.samplePosition = 1.0e7f;
        sequencerTicks(s, 4, 64);
        EXPECT_EQ(s.currentStep, 0);
    }
}

}  // namespace

/*
 * Checks a value smoother that is written by one thread and read by an audio thread. setUIValue
 * stores a target and counts the change; dezipperCheck compares that count with the applied one
 * and starts a linear ramp; get reads the current value and stepBy moves it along. A block
 * therefore calls them in the order check, read, step. The tests also cover reset, init, posting
 * from a second thread, and the absence of heap allocation.
 */
#include "engine/core/ParameterRamper.h"

#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

TEST(ParameterRamperTest, InitialValueRestsWithoutARamp) {
    ParameterRamper r(0.5f);
    EXPECT_EQ(r.get(), 0.5f);
    r.dezipperCheck(100);
    EXPECT_EQ(r.get(), 0.5f);
    EXPECT_EQ(r.framesRemaining, 0u);
    EXPECT_EQ(r.changeCount.load(), 0);
    EXPECT_EQ(r.appliedChangeCount, 0);
}

TEST(ParameterRamperTest, RampsLinearlyFromRestToTheTargetAndStops) {
    ParameterRamper r(0.0f);
    r.setUIValue(1.0f);
    r.dezipperCheck(100);
    EXPECT_EQ(r.get(), 0.0f);
    EXPECT_EQ(r.framesRemaining, 100u);
    r.stepBy(50);
    EXPECT_FLOAT_EQ(r.get(), 0.5f);
    // Only 50 frames are left, so stepping by 60 overshoots the ramp; the value must land exactly
    // on the target and not pass it.
    r.stepBy(60);
    EXPECT_EQ(r.get(), 1.0f);
    EXPECT_EQ(r.framesRemaining, 0u);
    r.dezipperCheck(100);
    EXPECT_EQ(r.framesRemaining, 0u) << "an applied change starts no second ramp";
}

TEST(ParameterRamperTest, BlockByBlockTheValueRisesMonotonicallyAndLandsOnTime) {
    // the voice's use: post, check, read once per block, step by the block
    ParameterRamper r(0.0f);
    const unsigned rampFrames = 15434;  // floor(0.35 * 44100)
    const unsigned block = 512;
    // Starts below the resting value 0, so that the strict comparison also holds for the first
    // block, which reads the value before any step.
    float previous = -1.0f;
    unsigned frames = 0;
    while (r.get() < 1.0f) {
        r.setUIValue(1.0f);
        r.dezipperCheck(rampFrames);
        const float v = r.get();
        ASSERT_GT(v, previous);
        ASSERT_LE(v, 1.0f);
        previous = v;
        r.stepBy(block);
        frames += block;
    }
    // 15434 / 512 is 30 in whole blocks, so the ramp ends inside block 31 and the loop stops after
    // 31 * 512 = 15872 frames.
    EXPECT_EQ(frames, (rampFrames / block + 1) * block);
    EXPECT_EQ(r.changeCount.load(), 1);
}

TEST(ParameterRamperTest, PostingTheSameValueTwiceCountsOnce) {
    ParameterRamper r(0.0f);
    r.setUIValue(0.7f);
    r.setUIValue(0.7f);
    EXPECT_EQ(r.changeCount.load(), 1);
    r.setUIValue(0.0f);
    EXPECT_EQ(r.changeCount.load(), 2);

    ParameterRamper resting(0.3f);
    resting.setUIValue(0.3f);
    EXPECT_EQ(resting.changeCount.load(), 0) << "the initial value is the target";
}

TEST(ParameterRamperTest, NaNAlwaysCountsAsAChange) {
    ParameterRamper r(0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    r.setUIValue(nan);
    // NaN compares unequal to itself, so even a repeated NaN differs from the stored target and is
    // counted again.
    r.setUIValue(nan);
    EXPECT_EQ(r.changeCount.load(), 2);
}

TEST(ParameterRamperTest, ZeroRampFramesJumpsAtOnce) {
    ParameterRamper r(0.2f);
    r.setUIValue(0.9f);
    r.dezipperCheck(0);
    EXPECT_EQ(r.get(), 0.9f);
    EXPECT_EQ(r.framesRemaining, 0u);
    EXPECT_EQ(r.slope, 0.0f);
}

TEST(ParameterRamperTest, NewTargetMidRampStartsFromTheCurrentValue) {
    ParameterRamper r(0.0f);
    r.setUIValue(1.0f);
    r.dezipperCheck(100);
    r.stepBy(50);
    const float halfWay = r.get();
    EXPECT_FLOAT_EQ(halfWay, 0.5f);

    r.setUIValue(-1.0f);
    r.dezipperCheck(300);
    EXPECT_EQ(r.get(), halfWay) << "no jump at the start of the new ramp";
    EXPECT_EQ(r.goal, -1.0f);
    r.stepBy(100);
    // A third of the 300 frames has passed, so a third of the distance from 0.5 to -1 is covered,
    // which brings the value to about 0.
    EXPECT_FLOAT_EQ(r.get(), halfWay + (-1.0f - halfWay) / 3.0f);
    r.stepBy(1000);
    EXPECT_EQ(r.get(), -1.0f);
}

TEST(ParameterRamperTest, ABurstOfChangesCostsOneRampToTheLastValue) {
    ParameterRamper r(0.0f);
    for (int i = 1; i <= 10; ++i) r.setUIValue(static_cast<float>(i));
    r.dezipperCheck(10);
    // One check catches up with all ten posts at once; the applied count is not raised by one per
    // check.
    EXPECT_EQ(r.appliedChangeCount, 10);
    EXPECT_EQ(r.goal, 10.0f);
    r.stepBy(10);
    EXPECT_EQ(r.get(), 10.0f);
}

TEST(ParameterRamperTest, ResetForgetsAPostedChangeAndInitPicksItUp) {
    ParameterRamper r(0.0f);
    r.setUIValue(0.8f);
    r.reset();
    r.dezipperCheck(100);
    EXPECT_EQ(r.get(), 0.0f);
    EXPECT_EQ(r.framesRemaining, 0u);
    // The reset marks the change as seen but keeps the target, which is why init can still jump to
    // 0.8.
    EXPECT_EQ(r.target, 0.8f);
    r.init();
    EXPECT_EQ(r.get(), 0.8f);
}

TEST(ParameterRamperTest, InitEndsARunningRampAtItsTarget) {
    ParameterRamper r(0.0f);
    r.setUIValue(1.0f);
    r.dezipperCheck(1000);
    r.stepBy(10);
    r.init();
    EXPECT_EQ(r.get(), 1.0f);
    EXPECT_EQ(r.framesRemaining, 0u);
}

TEST(ParameterRamperTest, ChangesPostedFromAnotherThreadAreAllCountedAndTheLastIsReached) {
    ParameterRamper r(0.0f);
    constexpr int kPosts = 10000;
    std::thread writer([&r] {
        // Every value differs from the one before, so each post counts. Whole numbers up to 10000
        // are exact in a float, which lets the final comparison be exact.
        for (int i = 1; i <= kPosts; ++i) r.setUIValue(static_cast<float>(i));
    });
    for (int block = 0; block < 1000; ++block) {
        r.dezipperCheck(64);
        ASSERT_TRUE(std::isfinite(r.get()));
        r.stepBy(64);
    }
    writer.join();
    EXPECT_EQ(r.changeCount.load(), kPosts);
    r.dezipperCheck(64);
    r.stepBy(64);
    EXPECT_EQ(r.get(), static_cast<float>(kPosts));
}

TEST(ParameterRamperTest, RenderOperationsAllocateNothing) {
    ParameterRamper r(0.0f);
    testing_alloc::AllocationScope scope;
    for (int block = 0; block < 100; ++block) {
        r.setUIValue(static_cast<float>(block % 7));
        r.dezipperCheck(256);
        volatile float v = r.get();
        (void)v;
        r.stepBy(128);
    }
    EXPECT_EQ(scope.count(), 0u);
}

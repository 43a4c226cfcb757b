/*
 * Checks that the reducer's two controls become whole numbers, a count of levels and a hold length
 * in samples, and that a rendered signal shows them. The levels appear as the set of distinct
 * output values, the hold as the spacing between changes. A hold has to carry on from one block
 * into the next, so the render tests split their signals into blocks.
 */
#include "engine/effects/QXBitcrusher.h"

#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

TEST(QXBitcrusherTest, LevelsAndHoldAtTheEndsAndOutside) {
    // Controls outside 0 to 1 act as the nearer end and NaN acts as 0: b = 2 gives 1 level, as b =
    // 1 does.
    struct Case {
        float b, r;
        int levels, hold;
    } cases[] = {{0.0f, 0.0f, 511, 1},  {1.0f, 1.0f, 1, 129}, {0.5f, 0.5f, 31, 65},
                 {2.0f, -1.0f, 1, 1},   {-1.0f, 3.0f, 511, 129},
                 {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 511, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(QXBitcrusher::levelsFor(c.b), c.levels) << c.b;
        EXPECT_EQ(QXBitcrusher::holdFor(c.r), c.hold) << c.r;
    }
    EXPECT_FLOAT_EQ(QXBitcrusher::quantise(0.0f, 511), 0.0f);
    EXPECT_FLOAT_EQ(QXBitcrusher::quantise(1.0f, 1), 1.0f);
    EXPECT_FLOAT_EQ(QXBitcrusher::quantise(-1.0f, 1), -1.0f);
}

TEST(QXBitcrusherTest, SignalAtTheEndsOfReductionAndDrive) {
    const auto x = effects_test::sine(1024, 440.0, 48000.0, 0.8f);
    struct Case {
        float bits, rate, drive;
    } cases[] = {{100.0f, 0.0f, 100.0f}, {0.0f, 100.0f, 100.0f}, {0.0f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        QXBitcrusher crusher(48000.0f);
        crusher.bitReduction = c.bits / 100.0f;
        crusher.rateReduction = c.rate / 100.0f;
        crusher.drive = c.drive / 100.0f;
        const auto out = effects_test::render(crusher, x, x, 512);
        std::set<float> values(out.left.begin(), out.left.end());
        if (c.drive == 0.0f) {
            EXPECT_EQ(values, std::set<float>{0.0f});  // tanh of 0 is the middle level
        } else if (c.bits == 100.0f) {
            for (float v : values) EXPECT_TRUE(v == -1.0f || v == 0.0f || v == 1.0f) << v;
        } else {
            // held for 129 samples, across the 512-frame blocks
            for (std::size_t i = 0; i < out.left.size(); ++i) {
                // Rounds down to the first sample of the hold: i = 512, where the second block
                // starts, gives 387, so it must repeat a value from the first block.
                const std::size_t start = i / 129 * 129;
                ASSERT_EQ(out.left[i], out.left[start]) << i;
            }
        }
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(QXBitcrusherTest, RateReductionHoldsAlikeAtEveryBlockSize) {
    // A 64-frame block cut the holds of 0.5 (65 samples) and 1 (129) to 64 alike.
    const auto x = effects_test::sine(4096, 97.0, 48000.0, 0.8f);
    for (const float rate : {0.25f, 0.5f, 1.0f}) {
        const int hold = QXBitcrusher::holdFor(rate);
        std::vector<float> reference;
        // 4096 comes first because it covers the signal in one call, which makes it the reference
        // for the smaller sizes.
        for (const int block : {4096, 1024, 64, 17, 1}) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << ", blocks of " << block);
            QXBitcrusher crusher(48000.0f);
            crusher.bitReduction = 0.0f;
            crusher.rateReduction = rate;
            const auto out = effects_test::render(crusher, x, x, block);
            // the output changes only at the starts of holds
            int changes = 0;
            for (std::size_t i = 1; i < out.left.size(); ++i) {
                if (out.left[i] == out.left[i - 1]) continue;
                ++changes;
                EXPECT_EQ(i % static_cast<std::size_t>(hold), 0u) << i;
            }
            // A constant output would pass the loop above. At rate 1 the bound is 4096 / 129 / 2 =
            // 15; half the holds leaves room for neighbours that quantise alike.
            EXPECT_GT(changes, 4096 / hold / 2);
            if (reference.empty()) reference = out.left;
            EXPECT_EQ(out.left, reference);
        }
    }
}

TEST(QXBitcrusherTest, BypassLeavesTheOutputs) {
    QXBitcrusher crusher(48000.0f);
    crusher.bypass = 1.0f;
    // The outputs start at 7 so that a copy of the 0.3 input would show too.
    std::vector<float> in(64, 0.3f), left(64, 7.0f), right(64, 7.0f);
    crusher.runEffect(in.data(), in.data(), left.data(), right.data(), 64, 120.0f);
    EXPECT_EQ(left[0], 7.0f);
    EXPECT_EQ(right[63], 7.0f);
}

#include "engine/effects/QXBitcrusher.h"

#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

TEST(QXBitcrusherTest, LevelsAndHoldAtTheEndsAndOutside) {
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
            // held for 129 samples, restarting at each 512-frame block
            for (std::size_t i = 0; i < out.left.size(); ++i) {
                const std::size_t start = (i % 512) / 129 * 129 + i / 512 * 512;
                ASSERT_EQ(out.left[i], out.left[start]) << i;
            }
        }
        EXPECT_EQ(out.left, out.right);
    }
}

TEST(QXBitcrusherTest, BypassLeavesTheOutputs) {
    QXBitcrusher crusher(48000.0f);
    crusher.bypass = 1.0f;
    std::vector<float> in(64, 0.3f), left(64, 7.0f), right(64, 7.0f);
    crusher.runEffect(in.data(), in.data(), left.data(), right.data(), 64, 120.0f);
    EXPECT_EQ(left[0], 7.0f);
    EXPECT_EQ(right[63], 7.0f);
}

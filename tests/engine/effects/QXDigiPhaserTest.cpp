/*
 * Tests a phaser's starting state, its sweep and mix glide, the modulation helpers it is tested
 * alongside, and its block processing. The last test drives two equally set phasers with the same
 * noise, one through runEffect in blocks and one frame by frame through doAllpass, and bounds the
 * largest difference between them. Both carry state from frame to frame, so they must receive the
 * same samples in the same order.
 */
#include "engine/effects/QXDigiPhaser.h"

#include "engine/effects/ModulationRoutines.h"
#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr float kDigiPhaserRate = 48000.0f;

}  // namespace

TEST(QXDigiPhaserTest, StartsWithoutFeedbackOrDepthAndHoldsTheBreaksAtDepthZero) {
    QXDigiPhaser p(kDigiPhaserRate);
    EXPECT_EQ(p.feedback, 0.0f);
    EXPECT_EQ(p.depth, 0.0f);
    EXPECT_FLOAT_EQ(p.mixAmount, 0.5f);
    // At depth 0 the breaks are 1000 Hz apart, starting from 250 Hz.
    const float breaks[] = {250.0f, 1250.0f, 2250.0f, 3250.0f};
    for (int j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(QXDigiPhaser::breakFrequency(j, 0.0f), breaks[j]);

    // 0.2 Hz sine: peak at 1.25 s, trough at 3.75 s; at depth 0 the notches stay put
    double swing[2];
    for (int moving = 0; moving < 2; ++moving) {
        QXDigiPhaser q(16000.0f);
        q.depth = moving ? 1.0f : 0.0f;
        // One cycle lasts 5 s, so the peak falls a quarter in, at 1.25 s, and the trough three
        // quarters in, at 3.75 s.
        q.rate = 0.2f;
        swing[moving] = effects_test::lfoSwing(q, 16000.0f, 1.25, 3.75);
    }
    EXPECT_LT(swing[0], 0.5);
    EXPECT_GT(swing[1], std::max(1.0, 3.0 * swing[0])) << swing[0] << " " << swing[1];
}

TEST(QXDigiPhaserTest, MixGlidesAndZeroMixGivesTheInput) {
    QXDigiPhaser p(kDigiPhaserRate);
    p.mixAmount = 0.0f;
    const auto x = effects_test::sine(48000, 440.0, kDigiPhaserRate, 0.3f);
    // a 250 ms glide to 0.001 of the step: halfway through, still mixing
    const auto y = effects_test::render(p, x, x);
    EXPECT_GT(p.smoothMix, 0.0f);
    // The render lasts 1 s, four glide times, which leaves 0.001 to the fourth power, or 1e-12, of
    // the step: tiny but still above zero.
    EXPECT_NEAR(p.smoothMix, 0.0f, 1e-5f);
    double early = 0.0, late = 0.0;
    // 1200 samples are the first 25 ms, a tenth of the glide, where about half of the step
    // remains.
    for (std::size_t i = 0; i < 1200; ++i) early = std::max(early, static_cast<double>(std::fabs(y.left[i] - x[i])));
    for (std::size_t i = 36000; i < 48000; ++i) late = std::max(late, static_cast<double>(std::fabs(y.left[i] - x[i])));
    EXPECT_GT(early, 0.01);
    EXPECT_LT(late, 1e-5);
}

TEST(QXDigiPhaserTest, LowRatesKeepTheCornersBelowNyquist) {
    // Nyquist is 4000 Hz here, only 750 Hz above the highest break at depth 0.
    QXDigiPhaser p(8000.0f);
    p.depth = 1.0f;
    p.feedback = 0.7f;
    const auto x = effects_test::noise(16000, 2, 0.3f);
    EXPECT_TRUE(effects_test::finite(effects_test::render(p, x, x)));
}

TEST(QXDigiPhaserTest, BoundValueAndBipolarModulation) {
    struct Bound {
        // The value is changed in place, and NaN comes out as the high limit.
        double value, low, high, expected;
    } bounds[] = {{std::numeric_limits<double>::quiet_NaN(), -1.0, 1.0, 1.0}, {2.0, -1.0, 1.0, 1.0},
                  {-3.0, -1.0, 1.0, -1.0}, {0.25, -1.0, 1.0, 0.25}};
    for (const Bound& b : bounds) {
        double v = b.value;
        boundValue(&v, b.low, b.high);
        EXPECT_EQ(v, b.expected) << b.value;
    }
    struct Mod {
        double modulation, expected;
    } mods[] = {{0.0, 766.0}, {-1.0, 32.0}, {1.0, 1500.0}, {5.0, 1500.0}, {-5.0, 32.0}};
    // Modulation is held to -1 to 1 and spread around the midpoint: (32 + 1500) / 2 = 766, with
    // 734 to either side.
    for (const Mod& m : mods) EXPECT_DOUBLE_EQ(doBipolarModulation(m.modulation, 32.0, 1500.0), m.expected);
}

// Blocks run the stages on coefficients computed every 16 frames and interpolated between; the
// output stays within -80 dB of coefficients computed for every frame, at any block length, with
// a fast sweep, feedback and a depth that glides.
TEST(QXDigiPhaserTest, BlocksFollowPerFrameCoefficientsWithinMinus80dB) {
    for (const int block : {1, 15, 16, 100, 256, 4096}) {
        SCOPED_TRACE(block);
        QXDigiPhaser blocks(kDigiPhaserRate);
        QXDigiPhaser frames(kDigiPhaserRate);
        for (QXDigiPhaser* p : {&blocks, &frames}) {
            p->depth = 1.0f;
            p->feedback = 0.6f;
            p->rate = 5.0f;
            p->mixAmount = 1.0f;
            p->smoothMix = 1.0f;  // wet alone
        }
        const auto x = effects_test::noise(3 * 48000, 4, 0.5f);
        // The block phaser works in place and overwrites these copies, so the frame phaser reads
        // its input from x.
        std::vector<float> l(x), r(x);
        double worst = 0.0, peak = 0.0;
        for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(block)) {
            // The last block may be shorter: with 4096 the final one has 640 frames.
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), x.size() - start));
            if (start == 48000)
                for (QXDigiPhaser* p : {&blocks, &frames}) p->depth = 0.3f;  // the depth glides down
            blocks.runEffect(l.data() + start, r.data() + start, l.data() + start, r.data() + start, n, 120.0f);
            for (int i = 0; i < n; ++i) {
                float yL = 0.0f, yR = 0.0f;
                frames.doAllpass(x[start + i], x[start + i], &yL, &yR);
                worst = std::max(worst, static_cast<double>(std::fabs(l[start + i] - yL)));
                worst = std::max(worst, static_cast<double>(std::fabs(r[start + i] - yR)));
                peak = std::max(peak, static_cast<double>(std::fabs(yL)));
            }
        }
        EXPECT_GT(peak, 0.1);
        // A factor of 1e-4 in amplitude is -80 dB. The check on peak before it keeps a silent
        // output from passing.
        EXPECT_LT(worst, 1e-4 * peak);
        if (block == 1) {
            EXPECT_EQ(worst, 0.0);  // single frames run on exact coefficients
        }
    }
}

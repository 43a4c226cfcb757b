/*
 * Measures the EQ's gain on steady tones, band by band, then calls it directly on buffers separate
 * from its input. Each gain case builds and prepares its own effect, so no filter state carries
 * from one case to the next.
 */
#include "engine/effects/QXEQEffect.h"

#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Level in dB of a tone through the EQ against the tone itself, after the filters settled.
double eqGainAt(QXEQEffect& eq, double hz) {
    const auto x = effects_test::sine(24000, hz, 48000.0, 0.25f);
    const auto out = effects_test::render(eq, x, x);
    // The ratio is of amplitudes, hence 20 and not 10: a 12 dB boost is a ratio of about 3.98.
    return 20.0 * std::log10(effects_test::rmsOf(out.left, 12000) / effects_test::rmsOf(x, 12000));
}

}  // namespace

TEST(QXEQEffectTest, FlatAtZeroAndBoostOrCutPerBand) {
    struct Case {
        float low, mid, high;
        double hz;
        double expectDb;
    } cases[] = {{0, 0, 0, 100.0, 0.0},    {0, 0, 0, 1000.0, 0.0},  {0, 0, 0, 10000.0, 0.0},
                 {12, 0, 0, 60.0, 12.0},   {-12, 0, 0, 60.0, -12.0}, {0, 12, 0, 1000.0, 12.0},
                 {0, -12, 0, 1000.0, -12.0}, {0, 0, 12, 15000.0, 12.0}, {0, 0, -12, 15000.0, -12.0}};
    for (const Case& c : cases) {
        QXEQEffect eq(48000.0f);
        eq.prepare(48000.0f, 256);
        eq.lowGain = c.low;
        eq.midGain = c.mid;
        eq.highGain = c.high;
        // Flat cases must stay within 0.05 dB; a 12 dB boost passes from 10.5 to 13.5.
        EXPECT_NEAR(eqGainAt(eq, c.hz), c.expectDb, c.expectDb == 0.0 ? 0.05 : 1.5)
            << c.low << " " << c.mid << " " << c.high << " at " << c.hz;
    }
}

TEST(QXEQEffectTest, FiltersDistinctInputsAndBypassLeavesTheOutputs) {
    QXEQEffect eq(48000.0f);
    const auto x = effects_test::sine(256, 1000.0, 48000.0, 0.25f);
    std::vector<float> left(256, 7.0f), right(256, 7.0f);
    eq.runEffect(x.data(), x.data(), left.data(), right.data(), 256, 120.0f);
    EXPECT_NEAR(left[100], x[100], 1e-4f);  // flat: the input, not the old output
    eq.bypass = 1.0f;
    // The first run overwrote both buffers, so the marker value goes back in before checking that
    // bypass writes nothing.
    std::fill(left.begin(), left.end(), 7.0f);
    std::fill(right.begin(), right.end(), 7.0f);
    eq.runEffect(x.data(), x.data(), left.data(), right.data(), 256, 120.0f);
    EXPECT_EQ(left[100], 7.0f);
    EXPECT_EQ(right[255], 7.0f);
}

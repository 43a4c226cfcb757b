/*
 * Pins down the chorus from outside and through its public state: parameter table, delay range,
 * noise modulation, mix modes, bypass and the movement of its spectrum. Each case builds its own
 * chorus, so no state passes between cases. Tests that need exact settings write a parameter
 * together with its smoothed copy before rendering, and some set the LFO phase too.
 */
#include "engine/effects/QXBasicChorus.h"

#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kBasicChorusRate = 48000.0f;

// Wet only at full output volume, smoothers settled, cross-feed still running.
void basicChorusWet(QXBasicChorus& c, float amountPercent) {
    // Parameters are in percent and their smoothed copies run from 0 to 1, so both are set: an
    // amount of 100 pairs with 1.0.
    c.mix = 100.0f;
    c.smoothMix = 1.0f;
    c.modAmount = amountPercent;
    c.smoothModAmount = amountPercent / 100.0f;
}

}  // namespace

TEST(QXBasicChorusTest, ParameterTableKeyAndName) {
    QXBasicChorus c(kBasicChorusRate);
    EXPECT_EQ(c.key, "vachorus");
    EXPECT_EQ(c.name, "Chorus");
    effects_test::expectParameters(
        c, {{"chorusBypass", "Bypass", 0, 1, 0},          {"chorusMix", "Chorus Mix", 0, 100, 50},
            {"chorusSpread", "Spread", 0, 100, 75},       {"chorusModFreq", "Mod Freq", 0.1f, 5, 0.25f},
            {"chorusModAmount", "Mod Amount", 0, 100, 25}, {"chorusModShape", "Mod Shape", 0, 1, 0},
            {"inputVolume", "Input Volume", 0, 100, 100}, {"outputVolume", "Output Volume", 0, 100, 100}});
    ASSERT_TRUE(c.leftComb && c.rightComb);  // usable before prepare
}

TEST(QXBasicChorusTest, DelaysAtModAmountZeroAndFull) {
    struct Case {
        float amount;
        float phase;  // of LFO A
        std::size_t at;
    } cases[] = {{0.0f, 0.0f, 480},                    // 10 ms
                 {100.0f, 3.14159265f / 2.0f, 240},   // sine peak: 5 ms
                 {100.0f, -3.14159265f / 2.0f, 480}};  // trough: 10 ms
    // Amount 0 and the trough at full amount share 480 samples, so modulation only shortens the 10
    // ms delay, down to 5 ms at the peak.
    for (const Case& k : cases) {
        QXBasicChorus c(kBasicChorusRate);
        basicChorusWet(c, k.amount);
        c.spread = 0.0f;
        c.smoothSpread = 0.0f;
        // At 0.1 Hz the phase moves about 0.013 rad over the 1024 frames, so the delay all but
        // stands still while the impulse passes.
        c.modFrequency = 0.1f;
        c.phaseA = k.phase;
        const auto out = effects_test::render(c, effects_test::impulse(1024, 0.5f), effects_test::impulse(1024, 0.5f));
        EXPECT_NEAR(static_cast<double>(effects_test::loudest(out.left, 1, 1024)), static_cast<double>(k.at), 2.0)
            << k.amount << " " << k.phase;
    }
}

TEST(QXBasicChorusTest, NoiseFreezesWhenTheShapeReturnsToSine) {
    QXBasicChorus c(kBasicChorusRate);
    c.modShape = 1.0f;
    c.modFrequency = 5.0f;
    const auto x = effects_test::noise(48000, 7, 0.2f);
    effects_test::render(c, x, x);
    const float a = c.noiseA, b = c.noiseB;
    // Shows that the noise did run; without this the equalities below would also hold for noise
    // that never started.
    EXPECT_NE(a, 0.0f);
    c.modShape = 0.0f;
    effects_test::render(c, x, x);
    EXPECT_EQ(c.noiseA, a);
    EXPECT_EQ(c.noiseB, b);
}

TEST(QXBasicChorusTest, MixModeOneAddsTheWetToTheFullDry) {
    for (int mode : {0, 1}) {
        QXBasicChorus c(kBasicChorusRate);
        c.mixMode = mode;
        c.outputVolume = 0.0f;  // no wet: the dry share alone
        const auto out = effects_test::render(c, effects_test::impulse(600, 0.5f), effects_test::impulse(600, 0.5f));
        // With the mix at its default 50, mode 0 halves the 0.5 impulse to 0.25, while mode 1
        // leaves it whole.
        EXPECT_NEAR(out.left[0], mode == 1 ? 0.5f : 0.25f, 1e-6f) << mode;
    }
}

TEST(QXBasicChorusTest, BypassAndRepreparingKeepTheOutputsAndReleaseTheLines) {
    QXBasicChorus c(kBasicChorusRate);
    c.prepare(44100.0f, 512);
    c.prepare(48000.0f, 512);  // the old lines are released (LeakSanitizer checks)
    c.bypass = 1.0f;
    // The outputs start at 7, unlike the 0.3 input, so copying the input through would fail as
    // surely as writing silence.
    std::vector<float> in(64, 0.3f), left(64, 7.0f), right(64, 7.0f);
    c.runEffect(in.data(), in.data(), left.data(), right.data(), 64, 120.0f);
    EXPECT_EQ(left[3], 7.0f);
    EXPECT_EQ(right[60], 7.0f);
}

TEST(QXBasicChorusTest, SpectrumMovesWithTheLFO) {
    // 0.1 Hz: LFO A peaks at 2.5 s and falls to its trough at 7.5 s
    double swing[2];
    for (int moving = 0; moving < 2; ++moving) {
        QXBasicChorus c(16000.0f);
        basicChorusWet(c, moving ? 100.0f : 0.0f);
        // Equal dry and delayed shares carve comb notches that shift with the delay; a wet-only
        // delay would leave the magnitudes nearly unchanged.
        c.mix = 50.0f;
        c.smoothMix = 0.5f;
        c.spread = 0.0f;
        c.smoothSpread = 0.0f;
        c.modFrequency = 0.1f;
        swing[moving] = effects_test::lfoSwing(c, 16000.0f, 2.5, 7.5);
    }
    EXPECT_LT(swing[0], 0.5);
    // The unmodulated run is the baseline: a swing of 0.4 there demands over 1.2 here, and below a
    // third the floor of 1.0 takes over.
    EXPECT_GT(swing[1], std::max(1.0, 3.0 * swing[0])) << swing[0] << " " << swing[1];
}

/*
 * Checks a chorus effect by setting its fields directly, feeding it impulses, noise or constant
 * samples, and measuring what comes out. The tests begin with static data (parameter table, filter
 * taps), go on to single helpers called sample by sample, and end with the whole chain. Smoothed
 * copies of some parameters are separate state: tests that need a steady output from the first
 * sample set both the target and its copy. The last test renders the same input through a
 * frame-by-frame reference and compares the two outputs at several block sizes.
 */
#include "engine/effects/QXVAChorus.h"

#include "tests/engine/effects/EffectTestSupport.h"
#include "tests/engine/effects/VAChorusReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

constexpr float kVAChorusRate = 48000.0f;

// Wet only at unit volumes, no modulation, smoothers settled.
void vaChorusPlain(QXVAChorus& c, int model) {
    // Targets are in percent while their smoothed copies are fractions, so a mix of 100 pairs with
    // 1.0 and a mix of 50 with 0.5. Changing only the target would leave a ramp at the start of
    // the render.
    c.program = static_cast<float>(model);
    c.mix = 100.0f;
    c.smoothMix = 1.0f;
    c.inputVolume = 100.0f;
    c.outputVolume = 100.0f;
    c.modAmount = 0.0f;
    c.smoothModAmount = 0.0f;
}

}  // namespace

TEST(QXVAChorusTest, ParameterTableKeyAndName) {
    QXVAChorus c(kVAChorusRate);
    EXPECT_EQ(c.key, "vachorus");
    EXPECT_EQ(c.name, "Chorus");
    struct Row {
        const char* id;
        float min, max, def;
    } rows[] = {{"program", 0, 2, 1},      {"chorusBypass", 0, 1, 0},  {"chorusMix", 0, 100, 50},
                {"spread", 0, 100, 50},    {"modFreq", 0.1f, 5, 0.25f}, {"modAmount", 0, 100, 25},
                {"modShape", 0, 1, 0},     {"modRouting", 0, 1, 0},    {"numStages", 0, 2, 0},
                {"shape", -1, 1, 0},       {"animate", 0, 1, 0},       {"minDelay", 0, 150, 25},
                {"inGainLow", 0, 1, 1},    {"inGainMid", 0, 1, 1},     {"inGainHigh", 0, 1, 1},
                {"lowShelf", -6, 6, 0},    {"highShelf", -6, 6, 0},    {"inputVolume", 0, 100, 75},
                {"outputVolume", 0, 100, 75}};
    const auto& params = c.parameters();
    // The loop below indexes rows by the effect's own count, so a mismatch has to stop the test
    // here. Rows are matched by position, which makes the order of the parameters part of the
    // check.
    ASSERT_EQ(params.size(), std::size(rows));
    for (std::size_t i = 0; i < params.size(); ++i) {
        EXPECT_EQ(params[i]->identifier, rows[i].id);
        EXPECT_FLOAT_EQ(params[i]->minimum, rows[i].min) << rows[i].id;
        EXPECT_FLOAT_EQ(params[i]->maximum, rows[i].max) << rows[i].id;
        EXPECT_FLOAT_EQ(params[i]->value, rows[i].def) << rows[i].id;
    }
    // These two members exist on the effect but are not in its parameter table, so they are read
    // through their fields.
    EXPECT_EQ(c.parameterForIdentifier("feedback"), nullptr);
    EXPECT_EQ(c.feedback.normalized, 0.0f);
    EXPECT_EQ(c.bitDepth.value, 12.0f);
    EXPECT_EQ(c.program.valueNames[2], "VintageDigital");
}

TEST(QXVAChorusTest, FIRTableShape) {
    for (int k = 0; k < 113; ++k) EXPECT_EQ(B113[k], B113[112 - k]) << k;
    EXPECT_EQ(BL113, 113);
    EXPECT_FLOAT_EQ(B113[0], 0.000793213956f);
    EXPECT_FLOAT_EQ(B113[1], 0.0023914373f);
    // Taps 52 to 56 lead up to the centre tap at 56; with the symmetry checked above they also fix
    // taps 57 to 60.
    const float rows[] = {-0.0295161009f, -0.101387709f, 0.0302025639f, 0.316721231f, 0.469559222f};
    for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(B113[52 + k], rows[k]);
    // The sum of the taps is the gain at 0 Hz: 0.942296 is about -0.52 dB, some 0.25 dB under the
    // 0.97 reference and so within the pass-band limit. The 0.0 start makes the sum run in double.
    EXPECT_NEAR(std::accumulate(B113, B113 + 113, 0.0), 0.942296, 1e-5);
    // measured response: pass band to 0.22 fs within 0.5 dB of 0.97, stop band from 0.25 fs
    double worstPass = 0.0, worstStop = -300.0;
    // Steps of 0.0001 fs from 0 to 0.5 fs. Frequencies between 0.22 and 0.25 fs are the transition
    // band and count towards neither limit.
    for (int i = 0; i <= 5000; ++i) {
        const double f = 0.5 * i / 5000.0;
        const double db = effects_test::firGainDb(B113, 113, f);
        if (f <= 0.22) worstPass = std::max(worstPass, std::fabs(db - 20.0 * std::log10(0.97)));
        if (f >= 0.25) worstStop = std::max(worstStop, db);
    }
    EXPECT_LT(worstPass, 0.51);
    EXPECT_LT(worstStop, -68.0);
}

TEST(QXVAChorusTest, BandSplitReconstructsAndShelvesAtZeroPass) {
    QXVAChorus c(kVAChorusRate);
    const auto x = effects_test::noise(4800, 3, 0.5f);
    for (float v : x) {
        float hL, mL, lL, hR, mR, lR;
        // The channels get opposite signs, so a left band that leaked into or was swapped with a
        // right one would break the sums.
        c.doBandSplit(v, -v, &hL, &mL, &lL, &hR, &mR, &lR);
        ASSERT_NEAR(hL + mL + lL, v, 1e-6f);
        ASSERT_NEAR(hR + mR + lR, -v, 1e-6f);
        float sL, sR;
        c.doLowShelf(v, -v, &sL, &sR);
        // The high shelf reads and writes the same two variables, so it has to take its inputs
        // before storing its outputs.
        c.doHighShelf(sL, sR, &sL, &sR);
        // With both shelves at their default of 0 dB the match must be exact, not just close.
        ASSERT_EQ(sL, v);
        ASSERT_EQ(sR, -v);
    }
    // At zero gain the output would equal the input even if the filters were skipped; only the
    // moved write position shows that they ran.
    EXPECT_NE(c.lowShelfLine[0]->writeIndex, 0);  // the allpasses still ran
}

TEST(QXVAChorusTest, BitReductionLevels) {
    // 4095 is 2^12 - 1, the step count for the default bit depth of 12.
    const float levels = 4095.0f;
    EXPECT_FLOAT_EQ(QXVAChorus::reduceBits(1.0f, levels), 1.0f);
    EXPECT_FLOAT_EQ(QXVAChorus::reduceBits(0.0f, levels), 0.0f);
    EXPECT_NEAR(QXVAChorus::reduceBits(1.0f / 4095.0f, levels) - QXVAChorus::reduceBits(0.0f, levels), 1.0f / 4095.0f,
                1e-6f);
    // Three tenths of a step falls to the level below, here zero.
    EXPECT_FLOAT_EQ(QXVAChorus::reduceBits(0.3f / 4095.0f, levels), 0.0f);
}

TEST(QXVAChorusTest, StageCountsAndRoutingByModel) {
    // digital model, depth 0, minDelay 100 → 10 ms per stage: serial stages add up, parallel ones
    // sit at one delay and share the gain
    struct Case {
        int stages;
        int routing;
        std::size_t at;
    } cases[] = {{0, 0, 480}, {1, 0, 960}, {2, 0, 1440}, {7, 0, 1440}, {-3, 0, 480}, {2, 1, 480}};
    // At 48 kHz, 10 ms is 480 samples, and a stage setting of 0 means one stage. Serial setting 2
    // therefore gives 3 x 480 = 1440, while the same setting in parallel stays at 480. Settings of
    // 7 and -3 must act like 2 and 0, the ends of the range.
    for (const Case& k : cases) {
        QXVAChorus c(kVAChorusRate);
        vaChorusPlain(c, 1);
        c.minDelay = 100.0f;
        c.numStages = static_cast<float>(k.stages);
        c.modRouting = static_cast<float>(k.routing);
        const auto out = effects_test::render(c, effects_test::impulse(2048, 0.5f), effects_test::impulse(2048, 0.5f));
        EXPECT_NEAR(static_cast<double>(effects_test::loudest(out.left, 1, 2048)), static_cast<double>(k.at), 2.0)
            << k.stages << " " << k.routing;
        EXPECT_TRUE(effects_test::finite(out));
    }
    // parallel: three stages sum and divide by three for "Analog" and "Digital", not for model 3
    double peaks[2];
    for (int model : {1, 3}) {
        double ratio[2];
        for (int stages : {0, 2}) {
            QXVAChorus c(kVAChorusRate);
            vaChorusPlain(c, model);
            c.minDelay = 100.0f;
            c.modRouting = 1.0f;
            c.numStages = static_cast<float>(stages);
            const auto out = effects_test::render(c, effects_test::noise(9600, 2, 0.2f), effects_test::noise(9600, 2, 0.2f));
            // The RMS starts at sample 4800, well past the 480-sample delay, so the silent lead-in
            // does not lower it. Dividing by 2 maps stage settings 0 and 2 to slots 0 and 1.
            ratio[stages / 2] = effects_test::rmsOf(out.left, 4800);
        }
        // Without modulation, parallel stages read the same delay and add in phase: three stages
        // give three times the RMS of one, or the same RMS once divided by three.
        peaks[model == 1 ? 0 : 1] = ratio[1] / ratio[0];
    }
    EXPECT_NEAR(peaks[0], 1.0, 0.1);  // three equal stages / 3
    EXPECT_NEAR(peaks[1], 3.0, 0.4);  // three equal stages summed
}

TEST(QXVAChorusTest, NoCrossFeedWithShapeAndAnimateZeroAndBypassKeepsOutputs) {
    QXVAChorus c(kVAChorusRate);
    vaChorusPlain(c, 1);
    // only the left input: without cross-feed the right stays silent
    const auto out = effects_test::render(c, effects_test::noise(4800, 1, 0.3f), std::vector<float>(4800, 0.0f));
    EXPECT_LT(effects_test::rmsOf(out.right), 1e-6);
    // Shape alone must open the cross-feed, since animate stays at its default of 0.
    c.shape = 1.0f;
    const auto fed = effects_test::render(c, effects_test::noise(4800, 1, 0.3f), std::vector<float>(4800, 0.0f));
    EXPECT_GT(effects_test::rmsOf(fed.right), 0.01);

    c.bypass = 1.0f;
    // The outputs are filled with 7, far from the 0.3 input, so that a write of either dry or
    // processed samples would show.
    std::vector<float> in(64, 0.3f), left(64, 7.0f), right(64, 7.0f);
    c.runEffect(in.data(), in.data(), left.data(), right.data(), 64, 120.0f);
    EXPECT_EQ(left[5], 7.0f);
    EXPECT_EQ(right[63], 7.0f);
}

TEST(QXVAChorusTest, EveryModelMovesWithTheLFOAndStaysFinite) {
    // one stage at 0.1 Hz: the sine peaks at 2.5 s and crosses zero at 5 s (the second
    // bucket-brigade model reads |sin|, the same at peak and trough)
    for (int model : {0, 1, 2, 3}) {
        double swing[2];
        for (int moving = 0; moving < 2; ++moving) {
            QXVAChorus c(16000.0f);
            c.prepare(16000.0f, 512);
            c.prepare(16000.0f, 512);  // records replaced, the old ones released
            vaChorusPlain(c, model);
            // Equal dry and wet shares form comb notches that shift as the delay moves. The wet
            // signal alone would have no such notches to follow, so this replaces the full mix set
            // by the helper.
            c.mix = 50.0f;
            c.smoothMix = 0.5f;
            c.spread = 0.0f;
            c.smoothSpread = 0.0f;
            c.modAmount = moving ? 100.0f : 0.0f;
            c.smoothModAmount = moving ? 1.0f : 0.0f;
            c.modFrequency = 0.1f;
            c.minDelay = 50.0f;
            swing[moving] = effects_test::lfoSwing(c, 16000.0f, 2.5, 5.0);
            EXPECT_TRUE(std::isfinite(swing[moving]));
        }
        EXPECT_LT(swing[0], 1.0) << model;
        // The moving case must beat both a fixed floor and its own still case: a still swing of
        // 0.2 asks for more than 1.0, one of 0.5 for more than 1.5.
        EXPECT_GT(swing[1], std::max(1.0, 3.0 * swing[0])) << model << ": " << swing[0] << " " << swing[1];
    }
}

// The chain runs a chunk of frames through each stage: against the frame-by-frame reference every
// model renders the same bits, but for the vintage model's low-pass, now summed in one order over
// its taps (more than 100 dB below the signal); and no output depends on how the host splits the
// frames.
TEST(QXVAChorusTest, ChunkedChainMatchesTheFrameByFrameReference) {
    struct Case {
        float rate;
        int model, stages, routing, shapeKind;
        float lowShelfDb, highShelfDb, crossShape, crossAnimate;
    } cases[] = {{48000.0f, 2, 0, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f},
                 {44100.0f, 2, 2, 1, 1, 5.0f, -4.0f, 0.5f, 0.7f},
                 {96000.0f, 2, 1, 0, 0, -6.0f, 6.0f, -0.3f, 0.2f},
                 {48000.0f, 0, 2, 0, 0, 3.0f, -3.0f, 0.4f, 0.5f},
                 {48000.0f, 1, 1, 1, 1, -2.0f, 2.0f, 0.0f, 0.0f},
                 {32000.0f, 3, 2, 0, 0, 4.0f, 1.0f, 0.6f, 0.4f}};
    for (const Case& c : cases) {
        // The reference is passed through the same base type, so both effects get identical
        // settings. Smoothed copies are not touched here, so any ramps from their starting values
        // are compared as well.
        const auto setUp = [&](QXVAChorus& v) {
            v.program = static_cast<float>(c.model);
            v.numStages = static_cast<float>(c.stages);
            v.modRouting = static_cast<float>(c.routing);
            v.modShape = static_cast<float>(c.shapeKind);
            v.modAmount = 80.0f;
            v.modFrequency = 2.0f;
            v.lowShelf = c.lowShelfDb;
            v.highShelf = c.highShelfDb;
            v.shape = c.crossShape;
            v.animate = c.crossAnimate;
            v.mix = 70.0f;
        };
        // Different seeds per channel make a swapped channel or a wrong cross-feed visible.
        const auto xL = effects_test::noise(static_cast<std::size_t>(c.rate / 2), 5);
        const auto xR = effects_test::noise(static_cast<std::size_t>(c.rate / 2), 6);
        VAChorusReference reference(c.rate);
        setUp(reference);
        const auto expected = effects_test::render(reference, xL, xR, 256);
        // Each size gets a new effect, so no delay or filter state carries over. The reference is
        // rendered once and serves all sizes.
        for (int block : {256, 1, 37, 1000}) {
            QXVAChorus v(c.rate);
            setUp(v);
            const auto y = effects_test::render(v, xL, xR, block);
            if (c.model != 2) {
                ASSERT_EQ(y.left, expected.left) << c.model << " block " << block;
                ASSERT_EQ(y.right, expected.right) << c.model << " block " << block;
                continue;
            }
            // For the vintage model each block size is held to the reference within a tolerance,
            // not to the other sizes bit for bit.
            double error = 0.0;
            for (std::size_t n = 0; n < xL.size(); ++n)
                error = std::max({error, std::fabs(static_cast<double>(y.left[n]) - expected.left[n]),
                                  std::fabs(static_cast<double>(y.right[n]) - expected.right[n])});
            // Measuring against the quieter channel gives the stricter limit.
            const double level = std::min(effects_test::rmsOf(expected.left), effects_test::rmsOf(expected.right));
            // -100 dB is a ratio of 1e-5, so at a level of 0.1 the largest error must stay under
            // 1e-6. The tiny addend keeps the logarithm finite when the error is zero.
            EXPECT_LT(20.0 * std::log10(error / level + 1e-30), -100.0) << c.rate << " block " << block;
            EXPECT_GT(error, 0.0);  // the low-pass does sum in another order
        }
    }
}

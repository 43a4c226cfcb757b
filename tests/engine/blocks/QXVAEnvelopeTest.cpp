/*
 * Checks a gated envelope by feeding it blocks of ones, so each output sample is the gain applied
 * at that frame. Tests set the times, curve and sustain first and then call setGate(1), after
 * which segment lengths and table contents can be checked before a block has run. Later blocks
 * move through attack, decay and sustain until setGate(0) starts the release. Expected values are
 * worked out from the sample rate and block size, or read back from the envelope's own tables and
 * counters.
 */
#include "engine/blocks/QXVAEnvelope.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/VectorOps.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr float kVAEnvelopeRate = 44100.0f;
constexpr int kVAEnvelopeBlock = 256;

// Runs blocks of ones through the envelope and collects the output.
std::vector<float> play(QXVAEnvelope& env, int blocks, int frames = kVAEnvelopeBlock, float tempo = 120.0f) {
    std::vector<float> out;
    std::vector<float> buffer(static_cast<std::size_t>(frames));
    for (int b = 0; b < blocks; ++b) {
        // The envelope scales the buffer in place, so it must be refilled on each pass; otherwise
        // one block's gains would multiply into the next.
        std::fill(buffer.begin(), buffer.end(), 1.0f);
        env.runAndApplyEnvelope(buffer.data(), frames, tempo);
        out.insert(out.end(), buffer.begin(), buffer.end());
    }
    return out;
}

TEST(QXVAEnvelopeTest, SegmentLengthsAndTableShapes) {
    QXVAEnvelope env(kVAEnvelopeRate, kVAEnvelopeBlock);
    env.attack = 0.01f;
    env.decay = 0.1f;
    env.sustain = 0.5f;
    env.release = 0.2f;
    env.setGate(1);
    EXPECT_EQ(env.attackSamples, 551);  // (0.01 + 0.0025) × 44100
    EXPECT_EQ(env.decaySamples, 4410);
    // The release gets the same extra 0.0025 s as the attack: 0.2025 × 44100 = 8930.25, cut to
    // 8930. The decay gets none, hence exactly 4410.
    EXPECT_EQ(env.releaseSamples, 8930);
    EXPECT_FLOAT_EQ(env.attackTable[0], 0.0001f);
    EXPECT_FLOAT_EQ(env.attackTable[550], 1.0f);
    EXPECT_FLOAT_EQ(env.attackTable[551], 1.0f);  // the decay starts at the peak
    // The decay ramp reaches sustain on its last entry, so 4410 entries make 4409 steps. That is
    // why the interpolation further down divides by 4409.
    EXPECT_FLOAT_EQ(env.attackTable[551 + 4409], 0.5f);
    EXPECT_FLOAT_EQ(env.attackTable[551 + 4410 + 100], 0.5f);  // sustain region

    const std::vector<float> out = play(env, 40);
    EXPECT_NEAR(out[550], 1.0f, 1e-6f);
    EXPECT_NEAR(out[551 + 2000], 1.0f - 0.5f * 2000.0f / 4409.0f, 1e-4f);
    EXPECT_FLOAT_EQ(out.back(), 0.5f);

    env.setGate(0);
    const std::vector<float> released = play(env, 40);
    EXPECT_NEAR(released[0], 0.5f, 1e-6f);
    EXPECT_NEAR(released[4465], 0.25f, 1e-3f);  // half way through the release
    // 40 blocks give 10240 samples, so 1310 remain after the 8930-sample release, and they must be
    // exactly zero.
    EXPECT_TRUE(testing_signal::allZero(released.data() + 8930, released.size() - 8930));
}

TEST(QXVAEnvelopeTest, SilentBeforeTheFirstGateAndExponentialCurveStaysFinite) {
    QXVAEnvelope env(kVAEnvelopeRate, kVAEnvelopeBlock);
    EXPECT_TRUE(testing_signal::allZero(play(env, 4)));

    env.curve = 1;
    env.sustain = 0.0f;  // log of 0 in the exponential decay
    env.setGate(1);
    const std::vector<float> out = play(env, 100);
    EXPECT_TRUE(testing_signal::allFinite(out));
    EXPECT_NEAR(out[env.attackSamples - 1], 1.0f, 1e-6f);
    // The curve maps a ramp value x to exp(5(x - 1)), so the attack opens near 0.0067 rather than
    // at zero and still ends at 1.
    EXPECT_NEAR(out[0], std::exp(5.0f * (0.0001f - 1.0f)), 1e-6f);
    EXPECT_LT(out.back(), 1e-3f);
}

TEST(QXVAEnvelopeTest, RetriggerStartsTheAttackFromThePresentLevel) {
    QXVAEnvelope env(kVAEnvelopeRate, kVAEnvelopeBlock);
    env.attack = 0.01f;
    env.decay = 0.2f;
    env.sustain = 0.2f;
    env.setGate(1);
    // 2560 samples are 2009 past the 551-sample attack, in a decay of 8820, which puts a linear
    // level near 0.82.
    play(env, 10);  // into the decay
    const float level = env.level;
    ASSERT_GT(level, 0.3f);
    ASSERT_LT(level, 1.0f);
    // No block runs between closing and reopening the gate, so the release has no chance to lower
    // the level before the new attack.
    env.setGate(0);
    env.setGate(1);
    const std::vector<float> again = play(env, 1);
    EXPECT_NEAR(again[0], level, 1e-6f);
    EXPECT_GT(again[kVAEnvelopeBlock - 1], again[0]);  // rising again towards the peak
}

TEST(QXVAEnvelopeTest, GateOffReleasesFromTheLevelReachedWithoutAJump) {
    // It jumped to the peak: 0.249 -> 1.0 at the release of a 0.1 s attack after 2 blocks.
    struct Case {
        const char* what;
        int blocks;  // played before the gate closes
    };
    // The attack lasts 4520 samples and the decay 13230. So 2 blocks (512 samples) end in the
    // attack, 60 (15360) in the decay and 300 (76800) in the sustain.
    for (const Case c : {Case{"attack", 2}, Case{"decay", 60}, Case{"sustain", 300}, Case{"sustain after a note closed in its attack", 300}}) {
        SCOPED_TRACE(c.what);
        QXVAEnvelope env(kVAEnvelopeRate, kVAEnvelopeBlock);
        env.attack = 0.1f;
        env.decay = 0.3f;
        env.sustain = 0.3f;
        // The label also selects the setup: a case plays the earlier, cut-off note only if its
        // text contains "after", so rewording a label can change what is tested.
        if (std::string(c.what).find("after") != std::string::npos) {
            // the release that note built is not this one's
            env.setGate(1);
            play(env, 2);
            env.setGate(0);
            play(env, 100);
        }
        env.setGate(1);
        const std::vector<float> held = play(env, c.blocks);
        env.setGate(0);
        const std::vector<float> released = play(env, 4);
        const float step = std::fabs(released[0] - held.back());
        EXPECT_LT(step, 0.01f) << held.back() << " -> " << released[0];
        EXPECT_LT(testing_signal::peak(released), held.back() + 0.01f) << "the tail never rises";
        EXPECT_LT(released.back(), released[0]);
    }
}

TEST(QXVAEnvelopeTest, LoopRestartsAtBlockBoundariesWithAndWithoutSync) {
    for (const bool sync : {false, true}) {
        SCOPED_TRACE(sync ? "sync" : "free");
        QXVAEnvelope env(kVAEnvelopeRate, kVAEnvelopeBlock);
        env.attack = 0.01f;
        env.decay = 0.01f;
        env.sustain = 0.5f;
        env.loop = true;
        env.sync = sync;
        env.setGate(1);
        const int decayEnd = env.attackSamples + env.decaySamples;  // 992
        const std::vector<float> out = play(env, 200);               // 51200 samples
        // The first block past the decay holds the sustain...
        const int firstSustainBlock = (decayEnd + kVAEnvelopeBlock - 1) / kVAEnvelopeBlock;
        // 992 rounds up to 4 blocks, so this reads sample 1024, the first block start beyond the
        // decay.
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(firstSustainBlock * kVAEnvelopeBlock)], 0.5f);
        // ...and the restart shows as a new rise from the table's index of one block on.
        int restart = -1;
        // Only block starts are compared, which is enough because a loop restart takes effect on a
        // block boundary.
        for (int b = firstSustainBlock + 1; b < 200 && restart < 0; ++b)
            if (out[static_cast<std::size_t>(b * kVAEnvelopeBlock)] != 0.5f) restart = b;
        ASSERT_GE(restart, 0);
        EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(restart * kVAEnvelopeBlock)], env.attackTable[kVAEnvelopeBlock]);
        // Free running restarts one block after the first sustain block, at block 5. Synced, 22050
        // / 256 gives 86, and the new rise shows at block 88.
        if (!sync) {
            EXPECT_EQ(restart, firstSustainBlock + 1);
        } else {
            // one quarter note at 120 BPM: 22050 samples, reached at a block boundary
            EXPECT_EQ(restart, 22050 / kVAEnvelopeBlock + 2);
        }
    }
}

TEST(QXVAEnvelopeTest, LongSettingsStayInsideTheTablesAndCountersSaturate) {
    QXVAEnvelope env(kVAEnvelopeRate, kVAEnvelopeBlock);
    env.attack = 4.0f;
    env.decay = 4.0f;
    env.release = 9.0f;
    env.sampleRate = 96000.0f;  // a rate written after construction: the tables keep their size
    env.setGate(1);
    // The limit is five seconds at the constructor's rate, 220500 entries. A 4 s attack at 96000
    // Hz would alone need over 384000, so the lengths have to be cut to fit.
    const int table = static_cast<int>(5 * kVAEnvelopeRate);
    EXPECT_LE(env.attackSamples + env.decaySamples, table);
    EXPECT_LE(env.releaseSamples, table);
    // Blocks longer than the constructor's block size, through attack, decay and sustain.
    const std::vector<float> out = play(env, 60, 8192);
    EXPECT_TRUE(testing_signal::allFinite(out));
    EXPECT_FLOAT_EQ(out.back(), env.sustain);
    env.setGate(0);
    EXPECT_TRUE(testing_signal::allFinite(play(env, 60, 8192)));

    // Both counters start 10 short of the limit, so adding a 256-frame block would overflow a
    // signed int unless they stop at INT_MAX. The block after that must still be silent.
    env.position = INT_MAX - 10;
    env.releasePosition = INT_MAX - 10;
    play(env, 1);
    EXPECT_EQ(env.position, INT_MAX);
    EXPECT_EQ(env.releasePosition, INT_MAX);
    EXPECT_TRUE(testing_signal::allZero(play(env, 1)));
}

TEST(QXVAEnvelopeTest, RunsAsAMatrixSource) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    QXVAEnvelope env(kVAEnvelopeRate, kVAEnvelopeBlock);
    env.setModMatrix(&matrix);
    ASSERT_NE(matrix.sourceBuffers[static_cast<std::size_t>(env.matrixSourceIndex)], nullptr);
    env.sustain = 0.25f;
    env.setGate(1);
    // With a matrix attached no audio buffer is passed: the gains land in the envelope's source
    // buffer, and its last frame is checked once the sustain is reached.
    for (int b = 0; b < 200; ++b) env.runGenerator(kVAEnvelopeBlock, 120.0f);
    EXPECT_FLOAT_EQ(matrix.sourceBuffers[static_cast<std::size_t>(env.matrixSourceIndex)][kVAEnvelopeBlock - 1], 0.25f);
}

}  // namespace

// The exponential curve's attack and decay, whose tables a fast exponential fills, stay within
// -100 dB of the library's exponential of the same ramps.
TEST(QXVAEnvelopeTest, ExponentialCurveStaysWithinAHundredDecibelsOfTheLibrary) {
    for (const float sustain : {0.0f, 0.3f}) {
        QXVAEnvelope env(kVAEnvelopeRate, kVAEnvelopeBlock);
        env.curve = 1;
        env.attack = 0.05f;
        env.decay = 0.2f;
        env.sustain = sustain;
        env.setGate(1);
        const int a = env.attackSamples, d = env.decaySamples;
        std::vector<float> ramp(static_cast<std::size_t>(a + d)), error(ramp.size()), want(ramp.size());
        plat::vgen(0.0001f, env.amount, ramp.data(), a);
        plat::vgen(0.0f, env.amount, ramp.data() + a, d);
        // The floor of 1e-6 keeps the logarithm finite at zero sustain; with minus infinity, the
        // decay's first ramp value of 0 would give NaN.
        const double logSustain = std::log(std::max(sustain, 1e-6f));
        for (std::size_t i = 0; i < ramp.size(); ++i) {
            const bool attack = i < static_cast<std::size_t>(a);
            // The decay is sustain raised to the ramp value: at 0.5 with sustain 0.3 it gives
            // about 0.548. Working in double keeps the reference's own rounding small.
            want[i] = static_cast<float>(attack ? std::exp(5.0 * (ramp[i] - 1.0)) : std::exp(ramp[i] * logSustain));
            error[i] = env.attackTable[i] - want[i];
        }
        const double level = testing_signal::rms(want.data(), want.size());
        // The error is measured relative to the curve's RMS, so -100 dB allows a ratio of 0.00001.
        EXPECT_LT(20.0 * std::log10(testing_signal::rms(error.data(), error.size()) / level), -100.0) << sustain;
    }
}

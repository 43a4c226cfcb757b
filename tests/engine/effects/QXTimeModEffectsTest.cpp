#include "engine/effects/QXTimeModEffects.h"

#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kTimeModRate = 48000.0f;

QXTimeModEffects& timeModSetUp(QXTimeModEffects& t, int type, float mixPercent, float depthValue) {
    t.bypass = 0.0f;
    t.type = static_cast<float>(type);
    t.mix = mixPercent;
    t.depth = depthValue;
    return t;
}

}  // namespace

TEST(QXTimeModEffectsTest, ParametersAndLinesFromConstruction) {
    QXTimeModEffects t(kTimeModRate);
    EXPECT_EQ(t.key, "timemod");
    const char* ids[] = {"timeModBypass", "timeModMix", "timeModType", "timeModDepth", "timeModRate",
                         "timeModFeedback", "timeModSync", "timeModDivision", "timeModStereoPhase"};
    for (const char* id : ids) EXPECT_NE(t.parameterForIdentifier(id), nullptr) << id;
    EXPECT_EQ(t.numberOfParameters(), 9);
    ASSERT_TRUE(t.leftLine && t.rightLine);  // usable before prepare
    EXPECT_EQ(t.leftLine->linear, 1);
    EXPECT_EQ(t.leftLine->length, 240000);
    // the largest delays of the declared ranges stay inside the line
    EXPECT_LT((0.002f + 0.005f * t.depth.maximum) * kTimeModRate, static_cast<float>(t.leftLine->length));
}

TEST(QXTimeModEffectsTest, ChorusAddsTheDelayedSampleAndVibratoIgnoresTheMix) {
    // depth 0: chorus reads 2 ms, vibrato 0.5 ms behind
    struct Case {
        int type;
        float mixPercent;
        float dryGain;
        std::size_t echoAt;
    } cases[] = {{0, 100.0f, 1.0f, 96}, {4, 0.0f, 0.0f, 24}, {4, 100.0f, 0.0f, 24}};
    for (const Case& c : cases) {
        QXTimeModEffects t(kTimeModRate);
        timeModSetUp(t, c.type, c.mixPercent, 0.0f);
        const auto out = effects_test::render(t, effects_test::impulse(512, 0.5f), effects_test::impulse(512, 0.5f));
        EXPECT_NEAR(out.left[0], 0.5f * c.dryGain, 1e-6f) << c.type;
        EXPECT_NEAR(out.left[c.echoAt], 0.5f, 1e-5f) << c.type;
    }
}

TEST(QXTimeModEffectsTest, StereoPhaseZeroAndOne) {
    for (float phase : {0.0f, 1.0f}) {
        QXTimeModEffects t(kTimeModRate);
        timeModSetUp(t, 3, 100.0f, 1.0f);
        t.stereoPhase = phase;
        t.rate = 5.0f;
        const std::vector<float> x(9600, 0.5f);
        const auto out = effects_test::render(t, x, x);
        double maxSum = 0.0, maxDiff = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            maxDiff = std::max(maxDiff, static_cast<double>(std::fabs(out.left[i] - out.right[i])));
            maxSum = std::max(maxSum, static_cast<double>(std::fabs(out.left[i] + out.right[i] - 0.5f)));
        }
        if (phase == 0.0f) {
            EXPECT_LT(maxDiff, 1e-6);  // identical
        } else {
            EXPECT_LT(maxSum, 1e-4);   // opposite: the two gains add to the depth
            EXPECT_GT(maxDiff, 0.4);
        }
    }
}

TEST(QXTimeModEffectsTest, BypassAndTypesWithoutAPathLeaveTheOutputs) {
    struct Case {
        float bypass;
        int type;
    } cases[] = {{1.0f, 0}, {1.9f, 2}, {0.0f, 6}, {0.0f, 9}};
    for (const Case& c : cases) {
        QXTimeModEffects t(kTimeModRate);
        timeModSetUp(t, c.type, 100.0f, 0.5f);
        t.bypass = c.bypass;
        std::vector<float> in(64, 0.3f), left(64, 7.0f), right(64, 7.0f);
        t.runEffect(in.data(), in.data(), left.data(), right.data(), 64, 120.0f);
        EXPECT_EQ(left[10], 7.0f);
        EXPECT_EQ(right[63], 7.0f);
    }
    // 0.9 truncates to 0: processed
    QXTimeModEffects t(kTimeModRate);
    timeModSetUp(t, 3, 100.0f, 0.5f);
    t.bypass = 0.9f;
    std::vector<float> in(64, 0.3f), left(64, 7.0f), right(64, 7.0f);
    t.runEffect(in.data(), in.data(), left.data(), right.data(), 64, 120.0f);
    EXPECT_NE(left[10], 7.0f);
}

TEST(QXTimeModEffectsTest, ChorusFlangerAndPhaserSpectraMoveWithTheLFO) {
    // 0.25 Hz cosine: trough at 2 s, peak again at 4 s
    for (int type : {0, 1, 2}) {
        double swing[2];
        for (int moving = 0; moving < 2; ++moving) {
            QXTimeModEffects t(16000.0f);
            timeModSetUp(t, type, 50.0f, moving ? 1.0f : 0.0f);
            t.rate = 0.25f;
            t.feedback = 50.0f;
            swing[moving] = effects_test::lfoSwing(t, 16000.0f, 2.0, 4.0);
        }
        EXPECT_LT(swing[0], 0.5) << type;
        EXPECT_GT(swing[1], std::max(1.0, 3.0 * swing[0])) << type << ": " << swing[0] << " " << swing[1];
    }
}

TEST(QXTimeModEffectsTest, FlangerFeedbackHeldBelowOneAndLowRatesStayFinite) {
    QXTimeModEffects t(8000.0f);
    timeModSetUp(t, 1, 100.0f, 1.0f);
    t.feedback.value = 500.0f;  // written outside its range
    t.feedback.normalized = 5.0f;
    const auto x = effects_test::noise(16000, 4, 0.3f);
    auto y = effects_test::render(t, x, x);
    EXPECT_TRUE(effects_test::finite(y));
    EXPECT_LT(effects_test::rmsOf(y.left), 10.0);
    t.type = 2.0f;
    y = effects_test::render(t, x, x);
    EXPECT_TRUE(effects_test::finite(y));
}

// The phaser's corners move every frame and take their pre-warp from float sine and cosine series:
// through a whole sweep, every stage's coefficient stays within two float steps of the library
// pre-warp's.
TEST(QXTimeModEffectsTest, PhaserCornersKeepTheLibraryPrewarp) {
    QXTimeModEffects t(kTimeModRate);
    timeModSetUp(t, 2, 100.0f, 1.0f);
    t.rate = 7.0f;
    t.stereoPhase = 0.5f;
    const auto x = effects_test::noise(64, 3);
    std::vector<float> left(64), right(64);
    int checked = 0;
    for (int block = 0; block < 1500; ++block) {
        t.runEffect(x.data(), x.data(), left.data(), right.data(), 64, 0.0f);
        for (const _tpt1p* row : {t.phaserLeft, t.phaserRight})
            for (int i = 0; i < QXTimeModEffects::kPhaserStages; ++i) {
                _tpt1p reference{};
                initTPT(&reference);
                setTPTCutoff(&reference, row[i].cutoff, kTimeModRate);
                ASSERT_NEAR(row[i].g, reference.g, 2.4e-7f * reference.g) << row[i].cutoff;
                ++checked;
            }
    }
    EXPECT_EQ(checked, 1500 * 12);
}

namespace {

// The phaser frame by frame as its design reads: each stage's corner set through setTPTCutoff
// (the library's pre-warp) every frame, then the six all-passes per channel with feedback.
struct PhaserReference {
    float sampleRate;
    _tpt1p stages[2][QXTimeModEffects::kPhaserStages];
    float back[2] = {0.0f, 0.0f};
    float phase = 0.0f;

    explicit PhaserReference(float rate) : sampleRate(rate) {
        for (auto& side : stages)
            for (_tpt1p& f : side) {
                initTPT(&f);
                f.cutoff = -1.0f;  // the first frame sets every stage at this rate
            }
    }

    void run(const QXTimeModEffects& t, const std::vector<float>& x, effects_test::Stereo& y) {
        const float inc = fxsupport::kTwoPi * t.rate.value / sampleRate;
        const float offset = t.stereoPhase.normalized * fxsupport::kPi;
        const float g = std::clamp(static_cast<float>(t.feedback.normalized), -QXTimeModEffects::kMaxFeedback,
                                   QXTimeModEffects::kMaxFeedback);
        const float m = t.mix.normalized;
        y.left.resize(x.size());
        y.right.resize(x.size());
        for (std::size_t n = 0; n < x.size(); ++n) {
            fxsupport::advancePhase(phase, inc);
            const float modulation[2] = {std::cos(phase) * t.depth.value, std::cos(phase + offset) * t.depth.value};
            float out[2];
            for (int side = 0; side < 2; ++side) {
                const double held = std::clamp(static_cast<double>(modulation[side]), -1.0, 1.0);
                float v = x[n] + back[side] * g;
                for (int i = 0; i < QXTimeModEffects::kPhaserStages; ++i) {
                    const double lo = QXTimeModEffects::kPhaserRanges[i][0];
                    const double h = (QXTimeModEffects::kPhaserRanges[i][1] - lo) / 2.0;
                    const float corner = static_cast<float>(held * h + (h + lo));
                    setTPTCutoff(&stages[side][i], fxsupport::heldCorner(corner, sampleRate), sampleRate);
                    v = runTPTOnePole(&stages[side][i], 2, v);
                }
                back[side] = -v;
                out[side] = (1.0f - m) * x[n] + m * v;
            }
            y.left[n] = out[0];
            y.right[n] = out[1];
        }
    }
};

}  // namespace

// The phaser renders its corners and gains a chunk of frames at a time: against the frame-by-frame
// reference its output stays more than 100 dB below the signal, and it does not depend on how the
// host splits the frames.
TEST(QXTimeModEffectsTest, PhaserMatchesTheFrameByFrameReferenceAtAnyBlockSize) {
    struct Case {
        float rate, lfoHz, depthValue, feedbackPercent, stereo;
    } cases[] = {{48000.0f, 0.5f, 0.5f, 50.0f, 0.0f},
                 {44100.0f, 10.0f, 1.0f, 95.0f, 0.5f},
                 {96000.0f, 3.0f, 1.0f, 0.0f, 1.0f},
                 {16000.0f, 7.0f, 0.8f, 70.0f, 0.25f}};
    for (const Case& c : cases) {
        const auto x = effects_test::noise(static_cast<std::size_t>(c.rate), 9);
        effects_test::Stereo reference;
        {
            QXTimeModEffects t(c.rate);
            timeModSetUp(t, 2, 100.0f, c.depthValue);
            t.rate = c.lfoHz;
            t.feedback = c.feedbackPercent;
            t.stereoPhase = c.stereo;
            PhaserReference(c.rate).run(t, x, reference);
        }
        effects_test::Stereo first;
        for (int block : {256, 1, 37, 1000}) {
            QXTimeModEffects t(c.rate);
            timeModSetUp(t, 2, 100.0f, c.depthValue);
            t.rate = c.lfoHz;
            t.feedback = c.feedbackPercent;
            t.stereoPhase = c.stereo;
            const auto y = effects_test::render(t, x, x, block);
            if (block == 256) {
                first = y;
                double error = 0.0;
                for (std::size_t n = 0; n < x.size(); ++n)
                    error = std::max({error, std::fabs(static_cast<double>(y.left[n]) - reference.left[n]),
                                      std::fabs(static_cast<double>(y.right[n]) - reference.right[n])});
                const double level = std::max(effects_test::rmsOf(reference.left), effects_test::rmsOf(reference.right));
                EXPECT_LT(20.0 * std::log10(error / level + 1e-30), -100.0) << c.rate << " " << c.lfoHz;
            } else {
                EXPECT_EQ(y.left, first.left) << c.rate << " block " << block;
                EXPECT_EQ(y.right, first.right) << c.rate << " block " << block;
            }
        }
    }
}

// The phaser's stages keep a gain while their corner holds; a corner that holds across a change of
// rate (no depth) or that starts on the stages' initial corner still takes its gain at the new rate.
TEST(QXTimeModEffectsTest, PhaserGainsFollowARateChange) {
    // no depth: the corners hold at the middle of their ranges through a change of rate
    const auto x = effects_test::noise(512, 7);
    QXTimeModEffects moved(96000.0f);
    timeModSetUp(moved, 2, 100.0f, 0.0f);
    effects_test::render(moved, x, x);
    moved.prepare(48000.0f, 256);
    effects_test::render(moved, x, x);
    QXTimeModEffects fresh(48000.0f);
    timeModSetUp(fresh, 2, 100.0f, 0.0f);
    effects_test::render(fresh, x, x);
    for (int i = 0; i < QXTimeModEffects::kPhaserStages; ++i) {
        EXPECT_EQ(moved.phaserLeft[i].cutoff, fresh.phaserLeft[i].cutoff) << i;
        EXPECT_EQ(moved.phaserLeft[i].g, fresh.phaserLeft[i].g) << i;
        EXPECT_EQ(moved.phaserRight[i].g, fresh.phaserRight[i].g) << i;
    }
    // a corner on the initial 10 kHz at the first frame: the gain is the one for this rate
    QXTimeModEffects t(48000.0f);
    timeModSetUp(t, 2, 100.0f, 1.0f);
    t.rate = 0.01f;
    std::vector<float> in(16, 0.1f), left(16), right(16);
    t.runEffect(in.data(), in.data(), left.data(), right.data(), 16, 0.0f);
    ASSERT_EQ(t.phaserLeft[3].cutoff, 10000.0f);
    _tpt1p reference{};
    setTPTCutoff(&reference, 10000.0f, 48000.0f);
    EXPECT_NEAR(t.phaserLeft[3].g, reference.g, 2.4e-7f * reference.g);
}

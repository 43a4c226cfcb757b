#include "engine/effects/QXBasicDelay.h"

#include "engine/core/QXDSPEngineContext.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// At 48 kHz a time of 125 ms is 6000 samples exactly, and 125 ms is also where the glide starts,
// so impulse responses land on whole samples from the first frame on.
constexpr float kBasicDelayRate = 48000.0f;
constexpr int kEchoSamples = 6000;
constexpr float kBasicDelayNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kBasicDelayInf = std::numeric_limits<float>::infinity();

struct BasicDelayStereo {
    std::vector<float> left;
    std::vector<float> right;
};

// An echo that processes: bypass off, wet only, no high-pass, 125 ms.
std::unique_ptr<QXBasicDelay> makeEcho(float rate = kBasicDelayRate, bool prepared = false) {
    auto echo = std::make_unique<QXBasicDelay>(rate);
    if (prepared) echo->prepare(rate, 512);
    echo->bypass = 0.0f;
    echo->mix = 100.0f;
    echo->time = 125.0f;
    echo->feedback = 0.0f;
    return echo;
}

// Runs both channels through the echo in blocks, in place like the voice does.
BasicDelayStereo basicDelayRender(QXBasicDelay& echo, const std::vector<float>& left, const std::vector<float>& right, int block = 512,
              float tempo = 120.0f) {
    BasicDelayStereo out{left, right};
    for (std::size_t start = 0; start < out.left.size(); start += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), out.left.size() - start));
        echo.runEffect(out.left.data() + start, out.right.data() + start, out.left.data() + start,
                       out.right.data() + start, n, tempo);
    }
    return out;
}

std::vector<float> basicDelayImpulse(std::size_t length, float height = 1.0f) {
    std::vector<float> x(length, 0.0f);
    x[0] = height;
    return x;
}

std::vector<float> basicDelaySilence(std::size_t length) { return std::vector<float>(length, 0.0f); }

std::vector<float> basicDelayNoise(std::size_t length, unsigned seed = 1) {
    std::vector<float> x(length);
    for (auto& v : x) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return x;
}

// One echo: a run of samples above a floor, with its weighted position and summed height
// (linear interpolation spreads a fractional echo over neighbours but keeps the sum).
struct Cluster {
    double position;
    double sum;
};

std::vector<Cluster> clusters(const std::vector<float>& y, float floor = 1e-5f, std::size_t from = 1) {
    std::vector<Cluster> found;
    std::size_t i = from;
    while (i < y.size()) {
        if (std::fabs(y[i]) <= floor) {
            ++i;
            continue;
        }
        double s = 0.0, w = 0.0;
        for (; i < y.size() && std::fabs(y[i]) > floor; ++i) {
            s += y[i];
            w += static_cast<double>(i) * y[i];
        }
        found.push_back({w / s, s});
    }
    return found;
}

// Lets the delays settle on their targets: the glide leaves 1e-6 of a step after 1.5 s.
void settle(QXBasicDelay& echo, float tempo = 120.0f) {
    const auto quiet = basicDelaySilence(static_cast<std::size_t>(1.5f * echo.sampleRate));
    basicDelayRender(echo, quiet, quiet, 4096, tempo);
}

}  // namespace

TEST(QXBasicDelayTest, RegistersEightParametersFromTheProcessCounterInTableOrder) {
    struct Row {
        const char* identifier;
        const char* name;
        float minimum, maximum, value;
        QXDSPParameterUnit unit;
        std::vector<std::string> valueNames;
    };
    using U = QXDSPParameterUnit;
    const Row table[] = {{"echoBypass", "Bypass", 0, 1, 1, U::Boolean, {}},
                         {"echoMix", "Echo Mix", 0, 100, 50, U::Percent, {"DRY", "WET"}},
                         {"echoTime", "Time", 0, 500, 250, U::Milliseconds, {}},
                         {"echoRelative", "Relative Time", -1, 1, 0, U::Generic, {}},
                         {"echoFeedback", "Feedback", 0, 1, 0.25f, U::Generic, {}},
                         {"syncTempo", "BPM Sync", 0, 1, 0, U::Boolean, {}},
                         {"highpass", "Highpass", 0, 20000, 0, U::Hertz, {}},
                         {"echoSpread", "Spread", 0, 100, 0, U::Percent, {}}};

    const int first = QXDSPEngineContext::current()->addressCounter();
    QXBasicDelay echo(44100.0f);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), first + 8);
    EXPECT_EQ(echo.key, "basicdelay");
    EXPECT_EQ(echo.name, "Echo");

    const auto& list = echo.parameters();
    ASSERT_EQ(list.size(), std::size(table));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const QXDSPParameter& p = *list[i];
        const Row& row = table[i];
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(p.identifier, row.identifier);
        EXPECT_EQ(p.name, row.name);
        EXPECT_EQ(p.address, first + static_cast<int>(i));
        EXPECT_EQ(p.minimum, row.minimum);
        EXPECT_EQ(p.maximum, row.maximum);
        EXPECT_EQ(p.value, row.value);
        EXPECT_EQ(p.normalized, row.value / row.maximum);
        EXPECT_EQ(p.unit, row.unit);
        EXPECT_EQ(p.valueNames, row.valueNames);
        EXPECT_EQ(p.flags, kQXDSPParameterStandardFlags);
    }
    EXPECT_EQ(&echo.bypass, list[0]);
    EXPECT_EQ(&echo.mix, list[1]);
    EXPECT_EQ(&echo.spread, list[7]);
}

TEST(QXBasicDelayTest, ConstructionLeavesSaturatingFiveSecondLinesAndPrepareMakesThemLinear) {
    QXBasicDelay echo(44100.0f);
    EXPECT_EQ(echo.leftLine->length, 220500);
    EXPECT_EQ(echo.rightLine->length, 220500);
    EXPECT_EQ(echo.leftLine->linear, 0);
    EXPECT_EQ(echo.currentDelayLeft, 0.125f);
    EXPECT_EQ(echo.currentDelayRight, 0.125f);
    EXPECT_EQ(echo.mixMode, 0);

    echo.prepare(48000.0f, 256);
    EXPECT_EQ(echo.sampleRate, 48000.0f);
    EXPECT_EQ(echo.maxFrames, 256);
    EXPECT_EQ(echo.leftLine->length, 240000);
    EXPECT_EQ(echo.rightLine->length, 240000);
    EXPECT_EQ(echo.leftLine->linear, 1);
    EXPECT_EQ(echo.rightLine->linear, 1);
}

TEST(QXBasicDelayTest, SampleRatesThatCannotSizeALineAreRejectedAndPrepareKeepsTheOldLines) {
    for (float rate : {0.0f, -44100.0f, kBasicDelayNaN, kBasicDelayInf, 1e12f}) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(QXBasicDelay{rate}, std::invalid_argument);
    }
    QXBasicDelay echo(44100.0f);
    const UniCombLine* before = echo.leftLine.get();
    EXPECT_THROW(echo.prepare(kBasicDelayNaN, 512), std::invalid_argument);
    EXPECT_EQ(echo.leftLine.get(), before);
    EXPECT_EQ(echo.leftLine->linear, 0);
    EXPECT_EQ(echo.sampleRate, 44100.0f);
}

TEST(QXBasicDelayTest, BypassTruncatesItsValueAndABypassedEchoWritesNothing) {
    struct Case {
        float bypass;
        bool processes;
    };
    for (const Case c : {Case{1.0f, false}, Case{0.0f, true}, Case{0.5f, true}, Case{0.99f, true},
                         Case{-0.99f, true}, Case{-1.0f, false}, Case{2.0f, false}, Case{kBasicDelayNaN, false}}) {
        SCOPED_TRACE(c.bypass);
        auto echo = makeEcho();
        echo->mix = 0.0f;  // a processing echo passes the input
        echo->bypass.value = c.bypass;
        const auto in = basicDelayNoise(256);
        std::vector<float> outL(256, 7.0f), outR(256, 7.0f);
        echo->runEffect(in.data(), in.data(), outL.data(), outR.data(), 256, 120.0f);
        EXPECT_EQ(outL == in, c.processes);
        EXPECT_EQ(outR == in, c.processes);
        if (!c.processes) {
            EXPECT_TRUE(std::all_of(outL.begin(), outL.end(), [](float v) { return v == 7.0f; }));
        }
    }
}

TEST(QXBasicDelayTest, DefaultBypassIsOnUntilZeroIsStoredInTheValue) {
    QXBasicDelay echo(kBasicDelayRate);
    const auto in = basicDelayNoise(128);
    std::vector<float> outL(128, 7.0f), outR(128, 7.0f);
    echo.runEffect(in.data(), in.data(), outL.data(), outR.data(), 128, 120.0f);
    EXPECT_EQ(outL, std::vector<float>(128, 7.0f));

    echo.bypass.value = 0.0f;  // as the voice does: the normalized value stays at 1
    echo.runEffect(in.data(), in.data(), outL.data(), outR.data(), 128, 120.0f);
    EXPECT_NE(outL, std::vector<float>(128, 7.0f));
    EXPECT_TRUE(testing_signal::allFinite(outL));
}

TEST(QXBasicDelayTest, ABypassedStretchClearsTheLinesButKeepsTheDelays) {
    auto echo = makeEcho(kBasicDelayRate, true);
    echo->time = 200.0f;
    basicDelayRender(*echo, basicDelayImpulse(1000), basicDelayImpulse(1000));
    const float delayLeft = echo->currentDelayLeft;

    echo->bypass = 1.0f;
    basicDelayRender(*echo, basicDelaySilence(512), basicDelaySilence(512));
    EXPECT_EQ(echo->currentDelayLeft, delayLeft);
    echo->bypass = 0.0f;
    const BasicDelayStereo out = basicDelayRender(*echo, basicDelaySilence(20000), basicDelaySilence(20000));
    EXPECT_TRUE(testing_signal::allZero(out.left));
    EXPECT_TRUE(testing_signal::allZero(out.right));
}

TEST(QXBasicDelayTest, ResetSilencesTheLines) {
    auto echo = makeEcho(kBasicDelayRate, true);
    basicDelayRender(*echo, basicDelayImpulse(100), basicDelayImpulse(100));
    echo->reset();
    const BasicDelayStereo out = basicDelayRender(*echo, basicDelaySilence(3 * kEchoSamples), basicDelaySilence(3 * kEchoSamples));
    EXPECT_TRUE(testing_signal::allZero(out.left));
}

// A fresh echo starts at its set time (and so does one told its owner's sound was replaced); a
// change while it plays glides, to within 1 % in 500 ms.
TEST(QXBasicDelayTest, StartsAtItsTimeAndGlidesToANewTimeWithinOnePercentIn500Ms) {
    QXBasicDelay echo(44100.0f);
    echo.bypass = 0.0f;
    echo.time = 250.0f;
    basicDelayRender(echo, basicDelaySilence(64), basicDelaySilence(64));
    EXPECT_EQ(echo.currentDelayLeft, 0.25f);
    EXPECT_EQ(echo.currentDelayRight, 0.25f);

    echo.time = 125.0f;
    const float step = 0.125f - 0.25f;
    basicDelayRender(echo, basicDelaySilence(11025), basicDelaySilence(11025));  // 250 ms: a tenth of the step is left
    EXPECT_NEAR(0.125f - echo.currentDelayLeft, 0.1f * step, 0.002f * -step);
    basicDelayRender(echo, basicDelaySilence(11025), basicDelaySilence(11025));  // 500 ms: a hundredth is left
    EXPECT_NEAR(0.125f - echo.currentDelayLeft, 0.01f * step, 0.0005f * -step);
    EXPECT_NEAR(0.125f - echo.currentDelayRight, 0.01f * step, 0.0005f * -step);

    echo.time = 400.0f;
    echo.startAtSetTime();
    echo.idle(16, 120.0f);  // an idle block starts there too
    EXPECT_EQ(echo.currentDelayLeft, 0.4f);
    EXPECT_EQ(echo.currentDelayRight, 0.4f);
}

// A held delay's read is kept between calls: a jump to a new time and a new rate each reach the
// next short call, and the echo lands where the new setting puts it.
TEST(QXBasicDelayTest, AHeldDelayFollowsAJumpAndANewRateBetweenShortCalls) {
    auto echo = makeEcho();
    basicDelayRender(*echo, basicDelaySilence(256), basicDelaySilence(256), 16);  // held at 125 ms
    const struct {
        const char* change;
        void (*apply)(QXBasicDelay&);
        double samples;
    } cases[] = {
        {"jump to 100 ms",
         [](QXBasicDelay& e) {
             e.time = 100.0f;
             e.startAtSetTime();
         },
         4800.0},
        {"44.1 kHz", [](QXBasicDelay& e) { e.prepare(44100.0f, 512); }, 4410.0},
    };
    for (const auto& c : cases) {
        c.apply(*echo);
        const BasicDelayStereo out = basicDelayRender(*echo, basicDelayImpulse(5000), basicDelayImpulse(5000), 16);
        const auto echoes = clusters(out.left);
        ASSERT_EQ(echoes.size(), 1u) << c.change;
        EXPECT_NEAR(echoes[0].position, c.samples, 1e-9) << c.change;
        EXPECT_EQ(out.left, out.right) << c.change;
    }
}

// A block whose settings hold keeps the last held block's set-up: every setting the echo reads,
// changed between 16-frame calls once the delays hold, sounds as in an echo that forms its set-up
// afresh every call (there a setting it does not hear moves each call: the tempo without sync,
// the sign of a high-pass at 0 Hz with it), bit for bit.
TEST(QXBasicDelayTest, ASettingChangedAfterHeldBlocksReachesTheNextShortCall) {
    const struct {
        const char* change;
        bool synced;
        void (*apply)(QXBasicDelay&, float& tempo);
    } cases[] = {
        {"time", false, [](QXBasicDelay& e, float&) { e.time = 90.0f; }},
        {"feedback", false, [](QXBasicDelay& e, float&) { e.feedback = 0.7f; }},
        {"mix", false, [](QXBasicDelay& e, float&) { e.mix = 40.0f; }},
        {"mix mode", false, [](QXBasicDelay& e, float&) { e.mixMode = 1; }},
        {"high-pass", false, [](QXBasicDelay& e, float&) { e.highpass = 500.0f; }},
        {"spread", false, [](QXBasicDelay& e, float&) { e.spread = 60.0f; }},
        {"tempo sync", false, [](QXBasicDelay& e, float&) { e.tempoSync = 1.0f; }},
        {"tempo", true, [](QXBasicDelay&, float& tempo) { tempo = 97.0f; }},
    };
    constexpr int kCall = 16;
    const std::vector<float> left = basicDelayNoise(36000, 3), right = basicDelayNoise(36000, 4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change);
        const auto render = [&](bool formEveryCall) {
            auto echo = makeEcho();
            echo->feedback = 0.4f;
            echo->tempoSync = c.synced ? 1.0f : 0.0f;
            float tempo = 120.0f;
            BasicDelayStereo out{left, right};
            for (std::size_t start = 0; start < left.size(); start += kCall) {
                if (start == 12000) c.apply(*echo, tempo);  // the delays have held since the start
                float callTempo = tempo;
                if (formEveryCall && (start / kCall) % 2 == 1) {
                    if (echo->tempoSync.value == 0.0f)
                        callTempo = std::nextafter(tempo, 200.0f);
                    else
                        echo->highpass = -0.0f;
                } else if (formEveryCall && echo->tempoSync.value != 0.0f) {
                    echo->highpass = 0.0f;
                }
                echo->runEffect(out.left.data() + start, out.right.data() + start, out.left.data() + start,
                                out.right.data() + start, kCall, callTempo);
            }
            return out;
        };
        const BasicDelayStereo kept = render(false);
        const BasicDelayStereo formed = render(true);
        EXPECT_EQ(std::memcmp(kept.left.data(), formed.left.data(), left.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(kept.right.data(), formed.right.data(), right.size() * sizeof(float)), 0);
    }
}

// A block whose settings hold runs at once when it fits one run of the lines and both high-passes
// stay frozen; every other block goes through the runs. Either way it sounds as in an echo that
// forms its set-up afresh every call (a tempo it does not hear moves each call), bit for bit.
TEST(QXBasicDelayTest, AKeptBlockSoundsAsAFreshlyFormedOneWhateverItsInputAndLength) {
    const struct {
        const char* name;
        int call;
        float time;          // ms
        bool prepared;       // linear lines
        bool apart;          // output buffers apart from the input
        bool rightMissing;
        int infiniteAt;      // a frame whose left input is infinite, or -1
        float rate = kBasicDelayRate;  // 3 kHz: lines of 15000 entries, whose end the calls cross
    } cases[] = {
        {"16-frame calls", 16, 125.0f, false, false, false, -1},
        {"a time shorter than the call", 64, 0.5f, false, false, false, -1},
        {"a time just longer than the call", 16, 0.35f, false, false, false, -1},
        {"13-frame calls", 13, 125.0f, false, false, false, -1},
        {"linear lines", 16, 125.0f, true, false, false, -1},
        {"apart outputs", 16, 125.0f, false, true, false, -1},
        {"no right input", 16, 125.0f, false, false, true, -1},
        {"an infinite input", 16, 125.0f, false, false, false, 9000},
        {"16-frame calls across the lines' end", 16, 125.0f, false, false, false, -1, 3000.0f},
        // 368.31 samples: a call reads the line's last entry and entry 0 as the neighbour of the one before
        {"a fractional time across the lines' end", 16, 122.77f, false, false, false, -1, 3000.0f},
        {"linear lines across their end", 16, 125.1f, true, false, false, -1, 3000.0f},
    };
    const std::vector<float> left = basicDelayNoise(18000, 5), right = basicDelayNoise(18000, 6);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto render = [&](bool formEveryCall) {
            auto echo = makeEcho(c.rate, c.prepared);
            echo->time = c.time;
            echo->feedback = 0.6f;
            echo->mix = 70.0f;
            std::vector<float> inL = left, inR = right;
            if (c.infiniteAt >= 0) inL[static_cast<std::size_t>(c.infiniteAt)] = kBasicDelayInf;
            BasicDelayStereo out{inL, inR};
            const std::size_t size = left.size();
            for (std::size_t start = 0, k = 0; start < size; start += static_cast<std::size_t>(c.call), ++k) {
                const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(c.call), size - start));
                const float tempo = formEveryCall && k % 2 == 1 ? std::nextafter(120.0f, 200.0f) : 120.0f;
                float* const oL = out.left.data() + start;
                float* const oR = out.right.data() + start;
                const float* const xL = c.apart ? inL.data() + start : oL;
                const float* const xR = c.rightMissing ? nullptr : c.apart ? inR.data() + start : oR;
                echo->runEffect(xL, xR, oL, oR, n, tempo);
            }
            return out;
        };
        const BasicDelayStereo kept = render(false);
        const BasicDelayStereo formed = render(true);
        EXPECT_EQ(std::memcmp(kept.left.data(), formed.left.data(), left.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(kept.right.data(), formed.right.data(), right.size() * sizeof(float)), 0);
    }
}

class QXBasicDelayImpulse : public testing::TestWithParam<bool> {};

// Without prepare the line stores 0.95 of what enters and returns the tanh of what it held;
// with prepare it is a plain feedback delay.
TEST_P(QXBasicDelayImpulse, RepeatsAtTheTimeWithTheFeedbackAsRatio) {
    const bool prepared = GetParam();
    auto echo = makeEcho(kBasicDelayRate, prepared);
    echo->feedback = 0.5f;
    const BasicDelayStereo out = basicDelayRender(*echo, basicDelayImpulse(4 * kEchoSamples + 100), basicDelayImpulse(4 * kEchoSamples + 100));

    const auto echoes = clusters(out.left);
    ASSERT_EQ(echoes.size(), 4u);
    double held = prepared ? 1.0 : 0.95;
    for (std::size_t k = 0; k < echoes.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(echoes[k].position, static_cast<double>((k + 1) * kEchoSamples), 1e-9);
        const double height = prepared ? echoes[k].sum : std::atanh(echoes[k].sum);
        EXPECT_NEAR(height, held, 1e-6);
        held *= 0.5;
    }
    if (!prepared) {
        EXPECT_NEAR(out.left[kEchoSamples], 0.740, 1e-3);
    }
    EXPECT_EQ(out.left, out.right);
}

INSTANTIATE_TEST_SUITE_P(LineForms, QXBasicDelayImpulse, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Prepared") : std::string("Unprepared");
                         });

TEST(QXBasicDelayTest, FractionalTimeKeepsItsPositionAndRatioAfterTheGlide) {
    auto echo = makeEcho(44100.0f, true);
    echo->time = 100.0f;  // 4410 samples, reached through the glide
    echo->feedback = 0.7f;
    settle(*echo);
    const BasicDelayStereo out = basicDelayRender(*echo, basicDelayImpulse(3 * 4410 + 100), basicDelaySilence(3 * 4410 + 100));
    const auto echoes = clusters(out.left);
    ASSERT_EQ(echoes.size(), 3u);
    // the float glide stalls a little short of its target, here under a sample
    EXPECT_NEAR(echoes[0].position, 4410.0, 1.0);
    for (std::size_t k = 1; k < echoes.size(); ++k)
        EXPECT_NEAR(echoes[k].position, echoes[0].position * static_cast<double>(k + 1), 0.01);
    EXPECT_NEAR(echoes[1].sum / echoes[0].sum, 0.7, 1e-5);
    EXPECT_NEAR(echoes[2].sum / echoes[1].sum, 0.7, 1e-5);
    EXPECT_TRUE(testing_signal::allZero(out.right));
}

TEST(QXBasicDelayTest, FeedbackAboveOneActsAsOneAndBelowZeroAsZero) {
    struct Case {
        float feedback;
        std::size_t echoes;
        double ratio;
    };
    for (const Case c : {Case{1.5f, 4, 1.0}, Case{1.0f, 4, 1.0}, Case{-0.3f, 1, 0.0}, Case{0.0f, 1, 0.0}}) {
        SCOPED_TRACE(c.feedback);
        auto echo = makeEcho(kBasicDelayRate, true);
        echo->feedback = c.feedback;
        const BasicDelayStereo out = basicDelayRender(*echo, basicDelayImpulse(4 * kEchoSamples + 100), basicDelaySilence(4 * kEchoSamples + 100));
        const auto echoes = clusters(out.left);
        ASSERT_EQ(echoes.size(), c.echoes);
        for (std::size_t k = 1; k < echoes.size(); ++k) EXPECT_NEAR(echoes[k].sum / echoes[k - 1].sum, c.ratio, 1e-6);
    }
}

TEST(QXBasicDelayTest, SpreadLengthensTheLeftAndShortensTheRightBySpreadTimesTenMs) {
    struct Case {
        float timeMs;
        float spread;
        double left;  // samples at 48 kHz
        double right;
    };
    // with time 0 the right target falls to 0 and becomes 0.1 ms
    for (const Case c : {Case{125, 100, 6480, 5520}, Case{125, 50, 6240, 5760}, Case{0, 100, 480, 4.8}}) {
        SCOPED_TRACE(c.spread);
        auto echo = makeEcho(kBasicDelayRate, true);
        echo->time = c.timeMs;
        echo->spread = c.spread;
        settle(*echo);
        settle(*echo);
        const BasicDelayStereo out = basicDelayRender(*echo, basicDelayImpulse(7000), basicDelayImpulse(7000));
        const auto left = clusters(out.left, 1e-5f, 0);
        const auto right = clusters(out.right, 1e-5f, 0);
        ASSERT_FALSE(left.empty());
        ASSERT_FALSE(right.empty());
        // the float glide stalls short of its target by up to 2600 ulp: under 2 samples here
        EXPECT_NEAR(left.front().position, c.left, 2.0);
        EXPECT_NEAR(right.front().position, c.right, 2.0);
    }
}

TEST(QXBasicDelayTest, TempoSyncStepsThroughSixteenthsToTwoBeats) {
    struct Case {
        float timeMs;
        float tempo;
        float seconds;
    };
    const Case cases[] = {
        {0, 120, 0.03125f},  {99, 120, 0.03125f}, {100, 120, 0.0625f},  {199, 120, 0.0625f},
        {250, 120, 0.125f},  {300, 120, 0.25f},   {400, 120, 0.5f},     {499, 120, 0.5f},
        {500, 120, 1.0f},    {500, 60, 2.0f},     {100, 240, 0.03125f},
        {400, 0, 0.5f},      {400, -30, 0.5f},    // a tempo at or below 0 counts as 120
        {400, kBasicDelayNaN, 0.5f},                        // so does a NaN tempo
        {400, kBasicDelayInf, 0.0001f},                     // an infinite tempo makes the step 0: 0.1 ms
        {400, 1e-6f, 5.0f},                       // a near-zero tempo is held at the whole line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeMs << " ms at " << c.tempo << " bpm");
        auto echo = makeEcho(8000.0f);
        echo->tempoSync = 1.0f;
        echo->time = c.timeMs;
        for (int s = 0; s < 4; ++s) settle(*echo, c.tempo);
        EXPECT_TRUE(std::isfinite(echo->currentDelayLeft));
        // the float glide stalls within a few hundred ulp of its target
        EXPECT_NEAR(echo->currentDelayLeft, c.seconds, 1e-4f * c.seconds);
        EXPECT_NEAR(echo->currentDelayRight, c.seconds, 1e-4f * c.seconds);
    }
}

TEST(QXBasicDelayTest, TimesBeyondTheLineAreHeldAtItsLength) {
    auto echo = makeEcho(8000.0f);
    echo->time = 9000.0f;  // the voice writes "delayTime" plus modulation unchecked
    for (int s = 0; s < 4; ++s) settle(*echo);
    EXPECT_NEAR(echo->currentDelayLeft, 5.0f, 1e-3f);
    EXPECT_LE(echo->currentDelayLeft, 5.0f);
}

TEST(QXBasicDelayTest, MixBlendsDryAndWetAndTheOtherMixModeAddsTheWet) {
    const auto in = basicDelayNoise(2 * kEchoSamples, 3);
    {
        auto echo = makeEcho();
        echo->mix = 0.0f;
        EXPECT_EQ(basicDelayRender(*echo, in, in).left, in);
    }
    {
        auto echo = makeEcho(kBasicDelayRate, true);
        const BasicDelayStereo out = basicDelayRender(*echo, in, in);  // wet only: silence until the first echo
        EXPECT_TRUE(testing_signal::allZero(out.left.data(), kEchoSamples));
        EXPECT_FLOAT_EQ(out.left[kEchoSamples + 10], in[10]);
    }
    {
        auto echo = makeEcho(kBasicDelayRate, true);
        echo->mix = 25.0f;
        const BasicDelayStereo out = basicDelayRender(*echo, in, in);
        EXPECT_FLOAT_EQ(out.left[10], 0.75f * in[10]);
        EXPECT_FLOAT_EQ(out.left[kEchoSamples + 10], 0.75f * in[kEchoSamples + 10] + 0.25f * in[10]);
    }
    {
        auto echo = makeEcho(kBasicDelayRate, true);
        echo->mixMode = 1;
        echo->mix = 25.0f;
        const BasicDelayStereo out = basicDelayRender(*echo, in, in);
        EXPECT_EQ(out.left[10], in[10]);
        EXPECT_FLOAT_EQ(out.left[kEchoSamples + 10], in[kEchoSamples + 10] + 0.25f * in[10]);
    }
}

TEST(QXBasicDelayTest, HighPassTakesTheLowEndOutOfTheEchoOnly) {
    const std::vector<float> dc(static_cast<std::size_t>(kBasicDelayRate), 1.0f);
    for (float hz : {0.0f, 200.0f}) {
        SCOPED_TRACE(hz);
        auto echo = makeEcho(kBasicDelayRate, true);
        echo->highpass = hz;
        const BasicDelayStereo out = basicDelayRender(*echo, dc, dc);
        const float tail = out.left.back();
        if (hz == 0.0f) {
            EXPECT_EQ(tail, 1.0f);
        } else {
            EXPECT_LT(std::fabs(tail), 1e-3f);
        }
    }
}

TEST(QXBasicDelayTest, HighPassCutoffsAboveNyquistStayStable) {
    // 20000 Hz is inside the declared range but above Nyquist at 32 kHz
    for (float hz : {20000.0f, 1e9f, -500.0f}) {
        SCOPED_TRACE(hz);
        auto echo = makeEcho(32000.0f, true);
        echo->highpass = hz;
        echo->feedback = 0.9f;
        const auto in = basicDelayNoise(32000, 5);
        const BasicDelayStereo out = basicDelayRender(*echo, in, in);
        EXPECT_TRUE(testing_signal::allFinite(out.left));
        EXPECT_LT(testing_signal::peak(out.left), 50.0f);
    }
}

TEST(QXBasicDelayTest, HostileParameterValuesKeepTheOutputAndTheDelaysFinite) {
    const char* identifiers[] = {"echoMix", "echoTime", "echoRelative", "echoFeedback", "syncTempo", "highpass",
                                 "echoSpread"};
    const float values[] = {kBasicDelayNaN, kBasicDelayInf, -kBasicDelayInf, -1e9f, 1e9f};
    for (bool prepared : {false, true}) {
        for (const char* id : identifiers) {
            for (float v : values) {
                for (float tempo : {120.0f, kBasicDelayNaN, 0.0f}) {
                    SCOPED_TRACE(testing::Message() << id << " = " << v << ", tempo " << tempo
                                                    << (prepared ? ", prepared" : ""));
                    auto echo = makeEcho(kBasicDelayRate, prepared);
                    echo->tempoSync = 1.0f;
                    echo->feedback = 0.8f;
                    *echo->parameterForIdentifier(id) = v;
                    const auto in = basicDelayNoise(4096, 7);
                    const BasicDelayStereo out = basicDelayRender(*echo, in, in, 512, tempo);
                    ASSERT_TRUE(testing_signal::allFinite(out.left));
                    ASSERT_TRUE(testing_signal::allFinite(out.right));
                    ASSERT_TRUE(std::isfinite(echo->currentDelayLeft));
                    ASSERT_TRUE(std::isfinite(echo->currentDelayRight));
                }
            }
        }
    }
}

TEST(QXBasicDelayTest, AfterHostileValuesTheEchoReturnsToItsTime) {
    auto echo = makeEcho(kBasicDelayRate, true);
    echo->time = kBasicDelayNaN;
    echo->feedback = kBasicDelayNaN;
    echo->highpass = kBasicDelayInf;
    echo->spread = kBasicDelayNaN;
    basicDelayRender(*echo, basicDelayNoise(4096), basicDelayNoise(4096));
    echo->time = 125.0f;
    echo->feedback = 0.0f;
    echo->highpass = 5.0f;  // a running high-pass lets the state left by the noise die away
    echo->spread = 0.0f;
    echo->reset();
    for (int s = 0; s < 3; ++s) settle(*echo);
    const BasicDelayStereo out = basicDelayRender(*echo, basicDelayImpulse(kEchoSamples + 10), basicDelaySilence(kEchoSamples + 10));
    ASSERT_TRUE(testing_signal::allFinite(out.left));
    const auto echoes = clusters(out.left, 1e-2f);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_NEAR(echoes[0].position, kEchoSamples, 2.0);
    EXPECT_NEAR(echoes[0].sum, 1.0, 0.01);
}

TEST(QXBasicDelayTest, AMissingRightInputIsSilenceAndMissingBuffersDoNothing) {
    const auto in = basicDelayNoise(3 * kEchoSamples, 9);
    auto a = makeEcho(kBasicDelayRate, true);
    auto b = makeEcho(kBasicDelayRate, true);
    a->mix = b->mix = 60.0f;
    a->feedback = b->feedback = 0.4f;
    const std::vector<float> zeros(in.size(), 0.0f);
    std::vector<float> aL(in.size()), aR(in.size()), bL(in.size()), bR(in.size());
    a->runEffect(in.data(), nullptr, aL.data(), aR.data(), static_cast<int>(in.size()), 120.0f);
    b->runEffect(in.data(), zeros.data(), bL.data(), bR.data(), static_cast<int>(in.size()), 120.0f);
    EXPECT_EQ(aL, bL);
    EXPECT_EQ(aR, bR);

    std::vector<float> out(16, 7.0f);
    a->runEffect(nullptr, in.data(), out.data(), out.data(), 16, 120.0f);
    a->runEffect(in.data(), in.data(), nullptr, out.data(), 16, 120.0f);
    a->runEffect(in.data(), in.data(), out.data(), out.data(), 0, 120.0f);
    a->runEffect(in.data(), in.data(), out.data(), out.data(), -5, 120.0f);
    EXPECT_EQ(out, std::vector<float>(16, 7.0f));
}

TEST(QXBasicDelayTest, RenderingAllocatesNothing) {
    for (bool prepared : {false, true}) {
        auto echo = makeEcho(kBasicDelayRate, prepared);
        echo->feedback = 0.6f;
        echo->highpass = 80.0f;
        echo->spread = 30.0f;
        const auto in = basicDelayNoise(4096);
        std::vector<float> outL(4096), outR(4096);
        testing_alloc::AllocationScope scope;
        for (int block = 0; block < 40; ++block) {
            echo->tempoSync = block % 2 ? 1.0f : 0.0f;
            echo->bypass = block % 10 == 9 ? 1.0f : 0.0f;
            echo->runEffect(in.data(), in.data(), outL.data(), outR.data(), 4096, 133.0f);
        }
        EXPECT_EQ(scope.count(), 0u) << (prepared ? "prepared" : "unprepared");
    }
}

// At a 0 Hz corner the high-pass subtracts its held state instead of stepping; what the lines
// store must stay the step-by-step recursion's, state included: a state held from an earlier
// corner, the -0 and non-finite cases the shortcut leaves to the steps, and an infinite input;
// on either channel, the other's high-pass held at 0; in one call and in 16-frame calls.
TEST(QXBasicDelayTest, AHighPassAtZeroHertzStoresWhatItsStepsWouldStore) {
    constexpr int kFrames = 300;
    const float kNegativeZero = -0.0f;
    const struct {
        const char* name;
        float state;  // NaN: the state an earlier 300 Hz corner left
        int infinityAt;
    } cases[] = {
        {"held state", kBasicDelayNaN, -1},
        {"zero state", 0.0f, -1},
        {"negative zero state", kNegativeZero, -1},
        {"infinite state", kBasicDelayInf, -1},
        {"infinite input", kBasicDelayNaN, 77},
    };
    for (const int block : {kFrames, 16})
    for (const bool right : {false, true})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (right ? ", right" : ", left") + ", calls of " + std::to_string(block));
        auto echo = makeEcho(kBasicDelayRate, true);
        _tpt1p& highpass = right ? echo->rightHighpass : echo->leftHighpass;
        const auto warm = basicDelayNoise(4096, 31);
        const std::vector<float> silence(kFrames, 0.0f);
        if (std::isnan(c.state)) {
            echo->highpass = 300.0f;
            const std::vector<float> quiet(warm.size(), 0.0f);
            basicDelayRender(*echo, right ? quiet : warm, right ? warm : quiet, 256);
        } else {
            highpass.s1 = c.state;
        }
        echo->highpass = 0.0f;
        auto x = basicDelayNoise(kFrames, 32);
        if (c.infinityAt >= 0) x[static_cast<std::size_t>(c.infinityAt)] = kBasicDelayInf;
        // the reference steps a copy of the record at the corner the block sets
        _tpt1p reference = highpass;
        setTPTCutoff(&reference, 0.0f, kBasicDelayRate);
        ASSERT_EQ(reference.g, 0.0f);
        std::vector<float> expected(kFrames);
        for (int i = 0; i < kFrames; ++i) expected[i] = runTPTOnePole(&reference, 1, x[static_cast<std::size_t>(i)]);
        const UniCombLine& line = right ? *echo->rightLine : *echo->leftLine;
        const int slot = line.writeIndex;
        basicDelayRender(*echo, right ? silence : x, right ? x : silence, block);
        const float* stored = line.buffer + slot;
        for (int i = 0; i < kFrames; ++i) {
            const float e = expected[static_cast<std::size_t>(i)];
            if (std::isnan(e)) {
                EXPECT_TRUE(std::isnan(stored[i])) << i;
            } else {
                EXPECT_EQ(stored[i], e) << i;
            }
        }
        const float s = highpass.s1;
        EXPECT_TRUE(std::isnan(reference.s1) ? std::isnan(s) : s == reference.s1 && std::signbit(s) == std::signbit(reference.s1));
    }
}

// An echo idled over its lines' length after a render holds only zeros, however its idle blocks
// were cut and however long it idled before that render.
TEST(QXBasicDelayTest, IdleBlocksPastTheLinesLengthLeaveThemClear) {
    const auto clear = [](const QXBasicDelay& echo) {
        return std::all_of(echo.leftLine->buffer, echo.leftLine->buffer + echo.leftLine->length,
                           [](float v) { return v == 0.0f; }) &&
               std::all_of(echo.rightLine->buffer, echo.rightLine->buffer + echo.rightLine->length,
                           [](float v) { return v == 0.0f; });
    };
    for (const int piece : {256, 4096}) {
        SCOPED_TRACE(piece);
        auto echo = makeEcho();
        echo->feedback = 0.5f;
        for (int burst = 0; burst < 2; ++burst) {
            basicDelayRender(*echo, basicDelayNoise(4000, 3), basicDelayNoise(4000, 4));
            EXPECT_FALSE(clear(*echo));
            for (int frames = 0; frames <= echo->leftLine->length; frames += piece) echo->idle(piece, 120.0f);
            EXPECT_TRUE(clear(*echo));
        }
    }
}

// Idle blocks that only count their frames (both lines known clear, the delays held) leave the
// echo where idle blocks that work each frame out leave it, with its time held throughout (the
// set-up the last render kept is not kept past them) or changed between short idle calls (it
// glides as it would): the next burst's echo and the write slots agree to the bit with an echo
// idled in long calls whose tempo (unused, not synced) changes every call, so that none of them
// only counts.
TEST(QXBasicDelayTest, IdleBlocksThatOnlyCountFramesLeaveTheEchoWhereWorkedOnesDo) {
    constexpr int kLong = 4096;
    constexpr std::size_t kChange = 64 * kLong;  // past the lines' 240000 frames: the short calls only count
    constexpr std::size_t kResume = 96 * kLong;  // a glide to a new time held again well before
    const auto idleTo = [](QXBasicDelay& echo, std::size_t from, std::size_t to, int block, bool steady) {
        for (std::size_t at = from, k = 0; at < to; at += static_cast<std::size_t>(block), ++k)
            echo.idle(block, steady || k % 2 == 0 ? 120.0f : 121.0f);
    };
    for (const float time : {125.0f, 200.3f}) {
        SCOPED_TRACE(time);
        auto counted = makeEcho(), worked = makeEcho();
        for (QXBasicDelay* echo : {counted.get(), worked.get()}) {
            echo->feedback = 0.5f;
            basicDelayRender(*echo, basicDelayNoise(4000, 5), basicDelayNoise(4000, 6), 256);
        }
        idleTo(*counted, 0, kChange, 16, true);
        idleTo(*worked, 0, kChange, kLong, false);
        counted->time = time;
        worked->time = time;
        idleTo(*counted, kChange, kResume, 16, true);
        idleTo(*worked, kChange, kResume, kLong, false);
        EXPECT_NE(counted->leftLine->writeIndex, worked->leftLine->writeIndex);  // owed until the next block
        EXPECT_NEAR(counted->currentDelayLeft, time / 1000.0f, 1e-4f);  // the idle blocks glided to its last steps
        EXPECT_EQ(counted->currentDelayLeft, worked->currentDelayLeft);
        EXPECT_EQ(counted->currentDelayRight, worked->currentDelayRight);

        std::vector<float> left = basicDelayNoise(2000, 7), right = basicDelayNoise(2000, 8);
        left.resize(24000, 0.0f);
        right.resize(24000, 0.0f);
        const BasicDelayStereo a = basicDelayRender(*counted, left, right, 16);
        const BasicDelayStereo b = basicDelayRender(*worked, left, right, 256);
        EXPECT_GT(testing_signal::peak(a.left.data() + 6000, 6000), 0.1f);  // the burst's echo
        EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), left.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), right.size() * sizeof(float)), 0);
        EXPECT_EQ(counted->leftLine->writeIndex, worked->leftLine->writeIndex);
        EXPECT_EQ(counted->rightLine->writeIndex, worked->rightLine->writeIndex);
    }
}

// Before its lines are known clear an echo's idle blocks clear them as they move on; while the
// delays hold there, short idle calls leave the delays alone, and a time changed between them
// glides as it would in long calls whose tempo (unused, not synced) changes every call, so that
// every one of them works the glide out. Cut at a change and a resume early on, and across the
// lines' end (the burst leaves the slots 4000 frames in); short calls of 16 frames and of 13
// (which end inside the last stretch before the end).
TEST(QXBasicDelayTest, IdleBlocksClearingTheLinesFollowATimeChangedBetweenShortCalls) {
    constexpr int kLong = 4096;
    const auto idleTo = [](QXBasicDelay& echo, int from, int to, int block, bool steady) {
        for (int at = from, k = 0; at < to; at += block, ++k)
            echo.idle(std::min(block, to - at), steady || k % 2 == 0 ? 120.0f : 121.0f);
    };
    struct Case {
        int change, resume, block;
    };
    for (const Case c : {Case{16384, 81920, 16}, Case{200000, 238000, 16}, Case{200000, 238000, 13}}) {
        SCOPED_TRACE(testing::Message() << c.change << " " << c.resume << " " << c.block);
        auto held = makeEcho(), worked = makeEcho();
        for (QXBasicDelay* echo : {held.get(), worked.get()}) {
            echo->feedback = 0.5f;
            basicDelayRender(*echo, basicDelayNoise(4000, 9), basicDelayNoise(4000, 10), 256);
        }
        idleTo(*held, 0, c.change, c.block, true);
        idleTo(*worked, 0, c.change, kLong, false);
        held->time = 200.3f;
        worked->time = 200.3f;
        idleTo(*held, c.change, c.resume, c.block, true);
        idleTo(*worked, c.change, c.resume, kLong, false);
        ASSERT_LT(c.resume, held->leftLine->length);  // not yet known clear
        EXPECT_NEAR(held->currentDelayLeft, 0.2003f, 1e-4f);
        EXPECT_EQ(held->currentDelayLeft, worked->currentDelayLeft);
        EXPECT_EQ(held->currentDelayRight, worked->currentDelayRight);
        EXPECT_EQ(held->leftLine->writeIndex, worked->leftLine->writeIndex);
        const auto sameLine = [](const UniCombLine& x, const UniCombLine& y) {
            return std::memcmp(x.buffer, y.buffer, static_cast<std::size_t>(x.length) * sizeof(float)) == 0;
        };
        EXPECT_TRUE(sameLine(*held->leftLine, *worked->leftLine));
        EXPECT_TRUE(sameLine(*held->rightLine, *worked->rightLine));

        std::vector<float> left = basicDelayNoise(2000, 11), right = basicDelayNoise(2000, 12);
        left.resize(24000, 0.0f);
        right.resize(24000, 0.0f);
        const BasicDelayStereo a = basicDelayRender(*held, left, right, 16);
        const BasicDelayStereo b = basicDelayRender(*worked, left, right, 256);
        EXPECT_GT(testing_signal::peak(a.left.data() + 9614, 2000), 0.1f);  // the burst's echo at 200.3 ms
        EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), left.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), right.size() * sizeof(float)), 0);
    }
}

#include "engine/effects/QXVADelay.h"

#include "tests/engine/effects/EffectTestSupport.h"
#include "tests/engine/effects/VADelayReference.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr float kVADelayRate = 48000.0f;

void vaDelayWet(QXVADelay& d, float feedbackPercent = 0.0f) {
    d.mix = 100.0f;
    d.feedback = feedbackPercent;
    d.smoothFeedback = feedbackPercent / 100.0f;
}

}  // namespace

TEST(QXVADelayTest, ParameterTableKeyAndName) {
    QXVADelay d(kVADelayRate);
    EXPECT_EQ(d.key, "vadelay");
    EXPECT_EQ(d.name, "Delay");
    effects_test::expectParameters(
        d, {{"mix", "Mix", 0, 100, 50},          {"program", "Program", 0, 3, 1},
            {"time", "Time", 20, 1000, 250},     {"feedback", "Feedback", 0, 100, 40},
            {"spread", "Spread", 0, 100, 0},     {"tempoSync", "Sync", 0, 1, 0},
            {"oversample", "Oversample", 0, 1, 0}});
    EXPECT_EQ(d.oversampleFactor(), 1);
}

TEST(QXVADelayTest, TapeEchoesTheLeftInputAtTheTime) {
    QXVADelay d(kVADelayRate);
    vaDelayWet(d);
    d.time = 100.0f;
    d.reset();
    // only the right input: the tape is mono and reads the left, so nothing but hum and hiss comes
    const auto right = effects_test::render(d, std::vector<float>(9600, 0.0f), effects_test::impulse(9600, 0.5f));
    EXPECT_LT(effects_test::peak(right.left), 0.01f);
    d.reset();
    const auto out = effects_test::render(d, effects_test::impulse(9600, 0.5f), std::vector<float>(9600, 0.0f));
    const std::size_t at = effects_test::loudest(out.left, 1, 9600);
    EXPECT_NEAR(static_cast<double>(at), 4800.0, 14.0);  // wow and flutter move it by at most 0.27 ms
    // the fractional read spreads the echo over neighbours; its sum is the tape's tanh
    EXPECT_NEAR(out.left[at - 1] + out.left[at] + out.left[at + 1], std::tanh(0.5f), 0.05f);
    EXPECT_EQ(out.left[at], out.right[at]);
}

TEST(QXVADelayTest, GlideTimeConstantsDownAndUp) {
    struct Case {
        float from, to, tau;
    } cases[] = {{500.0f, 100.0f, 2.0f}, {100.0f, 500.0f, 1.0f}};
    for (const Case& c : cases) {
        QXVADelay d(kVADelayRate);
        vaDelayWet(d);
        d.time = c.from;
        d.reset();
        d.time = c.to;
        // after one time constant 1/e of the step is left
        effects_test::render(d, std::vector<float>(static_cast<std::size_t>(c.tau * kVADelayRate), 0.0f),
                             std::vector<float>(static_cast<std::size_t>(c.tau * kVADelayRate), 0.0f));
        const double left = (d.smoothDelayLeft - c.to / 1000.0f) / ((c.from - c.to) / 1000.0f);
        EXPECT_NEAR(left, std::exp(-1.0), 0.01) << c.from << " → " << c.to;
    }
}

TEST(QXVADelayTest, FullFeedbackStaysBounded) {
    QXVADelay d(kVADelayRate);
    vaDelayWet(d, 100.0f);
    d.time = 50.0f;
    d.reset();
    d.smoothFeedback = 1.0f;
    auto x = effects_test::noise(4800, 5, 0.9f);
    x.resize(5 * 48000, 0.0f);
    const auto out = effects_test::render(d, x, x);
    EXPECT_TRUE(effects_test::finite(out));
    EXPECT_LE(effects_test::peak(out.left), 1.0f);
    EXPECT_GT(effects_test::rmsOf(out.left, 4 * 48000), 1e-3);  // still recirculating
}

TEST(QXVADelayTest, ProgramsAndBadInputs) {
    // 3 is silent: the dry share alone; 0 and 2 echo a 1 kHz burst at the time
    struct Case {
        float program;
        bool echoes;
    } cases[] = {{0.0f, true}, {2.0f, true}, {3.0f, false}, {7.0f, false}};
    auto burst = effects_test::sine(480, 1000.0, kVADelayRate, 0.5f);
    burst.resize(9600, 0.0f);
    for (const Case& c : cases) {
        QXVADelay d(kVADelayRate);
        d.program = c.program;
        d.mix = 50.0f;
        d.feedback = 0.0f;
        d.time = 100.0f;
        d.reset();
        const auto out = effects_test::render(d, burst, burst);
        for (std::size_t i = 0; i < 480; ++i) ASSERT_NEAR(out.left[i], 0.5f * burst[i], 2e-3f) << c.program;
        const float echo = effects_test::peak(std::vector<float>(out.left.begin() + 4000, out.left.end()));
        if (c.echoes) {
            EXPECT_GT(echo, 0.05f) << c.program;
            EXPECT_GT(effects_test::loudest(out.left, 4000, 9600), 4800u) << c.program;
            EXPECT_LT(effects_test::loudest(out.left, 4000, 9600), 5600u) << c.program;
        } else {
            EXPECT_EQ(echo, 0.0f) << c.program;
        }
    }
    // NaN tempo, huge spread and NaN time keep every read inside the lines and the output finite
    QXVADelay d(kVADelayRate);
    d.spread = 100.0f;
    d.tempoSync = 1.0f;
    d.time.value = std::numeric_limits<float>::quiet_NaN();
    const auto x = effects_test::noise(4800, 1, 0.3f);
    for (float tempo : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 1.0f})
        EXPECT_TRUE(effects_test::finite(effects_test::render(d, x, x, 256, tempo)));
}

// "VintageDigital" echoes the whole low end as it came in and rolls off gently above 8 kHz.
TEST(QXVADelayTest, VintageDigitalEchoKeepsTheLowEndAndRollsOffTheTop) {
    struct Band {
        double hz, lowestDb, highestDb;
    };
    // the comb's saturation takes 0.6 dB off a burst of 0.3 at every frequency
    const Band bands[] = {{110.0, -1.0, 0.0}, {220.0, -1.0, 0.0}, {440.0, -1.0, 0.0}, {988.0, -1.0, 0.0},
                          {4000.0, -1.5, 0.0}, {8000.0, -5.0, -2.0}, {16000.0, -30.0, -8.0}};
    for (const float rate : {kVADelayRate, 96000.0f}) {
        for (const Band& band : bands) {
            SCOPED_TRACE(testing::Message() << rate << " Hz rate, " << band.hz << " Hz");
            QXVADelay d(rate);
            d.program = 2.0f;
            d.time = 200.0f;
            vaDelayWet(d);
            d.reset();
            const auto n = static_cast<std::size_t>(0.1 * rate);  // a 100 ms burst, echoed at 200 ms
            auto burst = effects_test::sine(n, band.hz, rate, 0.3f);
            burst.resize(4 * n, 0.0f);
            const auto out = effects_test::render(d, burst, burst);
            const std::vector<float> echo(out.left.begin() + static_cast<long>(2 * n + n / 4),
                                          out.left.begin() + static_cast<long>(2 * n + 3 * n / 4));
            const std::vector<float> dry(burst.begin() + static_cast<long>(n / 4), burst.begin() + static_cast<long>(3 * n / 4));
            const double db = 20.0 * std::log10(effects_test::rmsOf(echo) / effects_test::rmsOf(dry));
            EXPECT_GE(db, band.lowestDb);
            EXPECT_LE(db, band.highestDb);
        }
    }
}

TEST(QXVADelayTest, OversamplingSwitchesWithoutAllocatingAndKeepsTheBlockLength) {
    QXVADelay d(kVADelayRate);
    vaDelayWet(d);
    d.time = 20.0f;
    d.reset();
    d.setParameterValueForAddress(d.oversample.address, 1.0f);  // the eight-fold memory is made here
    std::vector<float> in = effects_test::impulse(6000, 0.5f), left(6000, 9.0f), right(6000, 9.0f);
    {
        testing_alloc::AllocationScope scope;
        d.runEffect(in.data(), in.data(), left.data(), right.data(), 6000, 120.0f);  // over one slice
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_EQ(d.oversampleFactor(), 8);
    EXPECT_NE(left[5999], 9.0f);  // the whole block written
    EXPECT_NEAR(static_cast<double>(effects_test::loudest(left, 200, 6000)), 960.0 + 337.0 / 8.0, 12.0);
    EXPECT_TRUE(effects_test::finite({left, right}));
    // back and forth: the memory of both rates stays, so neither the writes nor the switches allocate
    for (float on : {0.0f, 1.0f, 0.0f}) {
        testing_alloc::AllocationScope scope;
        d.setParameterValueForAddress(d.oversample.address, on);
        d.runEffect(in.data(), in.data(), left.data(), right.data(), 256, 120.0f);
        EXPECT_EQ(scope.count(), 0u) << on;
        EXPECT_EQ(d.oversampleFactor(), on != 0.0f ? 8 : 1);
    }
}

// The block-wise render against the sample-by-sample one it replaced: an impulse, a noise burst
// and a sine, with the time swept and the mix changed between blocks, come out within -80 dB of
// the signal for each program at both rates.
TEST(QXVADelayTest, BlockRenderMatchesTheSampleBySampleReference) {
    struct Case {
        float program;
        bool oversample;
        float mix;
    } cases[] = {{1.0f, true, 100.0f}, {1.0f, true, 50.0f}, {1.0f, false, 70.0f},
                 {0.0f, true, 60.0f},  {2.0f, true, 100.0f}};
    constexpr std::size_t kLength = 12000;
    constexpr int kBlock = 200;
    std::vector<float> left = effects_test::impulse(kLength, 0.8f), right(kLength, 0.0f);
    const auto burst = effects_test::noise(2400, 3, 0.4f);
    const auto tone = effects_test::sine(kLength, 330.0, kVADelayRate, 0.3f);
    for (std::size_t i = 0; i < kLength; ++i) {
        if (i >= 1000 && i < 1000 + burst.size()) left[i] += burst[i - 1000];
        right[i] = tone[i] + (i >= 500 && i < 500 + burst.size() ? burst[i - 500] : 0.0f);
        if (i >= 6000) left[i] += tone[i];
    }
    for (const Case& c : cases) {
        QXVADelay fresh(kVADelayRate);
        VADelayReference reference(kVADelayRate);
        const auto setUp = [&](QXDSPEffect& d, float oversample) {
            d.setParameterValueForAddress(d.parameterForIdentifier("program")->address, c.program);
            d.setParameterValueForAddress(d.parameterForIdentifier("feedback")->address, 60.0f);
            d.setParameterValueForAddress(d.parameterForIdentifier("spread")->address, 10.0f);
            d.setParameterValueForAddress(d.parameterForIdentifier("oversample")->address, oversample);
        };
        setUp(fresh, c.oversample ? 1.0f : 0.0f);
        setUp(reference, c.oversample ? 1.0f : 0.0f);
        std::vector<float> outFresh[2] = {std::vector<float>(kLength), std::vector<float>(kLength)};
        std::vector<float> outReference[2] = {std::vector<float>(kLength), std::vector<float>(kLength)};
        for (std::size_t start = 0; start < kLength; start += kBlock) {
            // the time sweeps from 60 ms down to 35 ms and back, the mix steps halfway
            const float t = static_cast<float>(start) / kLength;
            const float time = 35.0f + 25.0f * std::fabs(1.0f - 2.0f * t);
            const float mix = start < kLength / 2 ? c.mix : 100.0f - 0.5f * c.mix;
            for (QXDSPEffect* d : {static_cast<QXDSPEffect*>(&fresh), static_cast<QXDSPEffect*>(&reference)}) {
                d->setParameterValueForAddress(d->parameterForIdentifier("time")->address, time);
                d->setParameterValueForAddress(d->parameterForIdentifier("mix")->address, mix);
            }
            fresh.runEffect(left.data() + start, right.data() + start, outFresh[0].data() + start,
                            outFresh[1].data() + start, kBlock, 120.0f);
            reference.runEffect(left.data() + start, right.data() + start, outReference[0].data() + start,
                                outReference[1].data() + start, kBlock, 120.0f);
        }
        for (int ch = 0; ch < 2; ++ch) {
            double signal = 0.0, error = 0.0;
            for (std::size_t i = 0; i < kLength; ++i) {
                signal += static_cast<double>(outReference[ch][i]) * outReference[ch][i];
                const double e = static_cast<double>(outFresh[ch][i]) - outReference[ch][i];
                error += e * e;
            }
            ASSERT_GT(signal, 1.0) << c.program;
            EXPECT_LT(10.0 * std::log10(error / signal), -80.0)
                << "program " << c.program << " oversample " << c.oversample << " mix " << c.mix << " channel " << ch;
        }
    }
}

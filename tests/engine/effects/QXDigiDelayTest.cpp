/*
 * Feeds impulses to a stereo delay and reads its delay times back as the index of the loudest
 * later sample. The timing tests start from makeDigiDelay, which sets the smoothed values together
 * with their targets, since a glide still under way would move the echo. The program decides which
 * of two modulation slots is filled, or neither; the tests of single modulation types use program
 * 1 with the delay off, so that only the modulation stage shapes the result.
 */
#include "engine/effects/QXDigiDelay.h"

#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

constexpr float kDigiDelayRate = 48000.0f;

// A delay that settles at once (glides already at the target): wet only, filters wide open.
std::unique_ptr<QXDigiDelay> makeDigiDelay(float timeMs, int program = 2) {
    auto d = std::make_unique<QXDigiDelay>(kDigiDelayRate);
    d->time = timeMs;
    // The smoothed times are in seconds while time is in milliseconds: 100 ms is stored as 0.1.
    d->smoothTimeLeft = d->smoothTimeRight = timeMs / 1000.0f;
    d->feedback = 0.0f;
    d->smoothFeedback = 0.0f;
    d->mixAmount = 1.0f;
    d->program = program;
    d->highPassCutoff = 0.0f;
    // 0.49 of the rate is 23520 Hz, just under Nyquist at 24000 Hz.
    d->lowPassCutoff = 0.49f * kDigiDelayRate;
    return d;
}

}  // namespace

TEST(QXDigiDelayTest, ConstructionStateAndStageOrderByProgram) {
    QXDigiDelay d(kDigiDelayRate);
    EXPECT_EQ(d.program, 1);
    EXPECT_EQ(d.modFeedback, 0.0f);
    // At 48 kHz these lengths are 10 s for the delay line and 5 s for the modulation line.
    EXPECT_EQ(d.delayLeft->length, 480000);
    EXPECT_EQ(d.modLeft->length, 240000);
    std::vector<float> x(16, 0.0f), y(16);
    struct Case {
        int program;
        QXDigiDelay::Stage pre, post;
    } cases[] = {{0, &QXDigiDelay::doMod, nullptr}, {1, nullptr, &QXDigiDelay::doMod}, {2, nullptr, nullptr}};
    for (const Case& c : cases) {
        d.program = c.program;
        // The slots are filled from program while a block runs, so a block has to pass before they
        // are compared.
        d.runEffect(x.data(), x.data(), y.data(), y.data(), 16, 120.0f);
        EXPECT_EQ(d.preModulation, c.pre) << c.program;
        EXPECT_EQ(d.postModulation, c.post) << c.program;
    }
    // The loop ended on program 2, which emptied both slots, so the slot kept here is null.
    d.program = 7;  // other values keep the slots
    d.runEffect(x.data(), x.data(), y.data(), y.data(), 16, 120.0f);
    EXPECT_EQ(d.postModulation, nullptr);
}

TEST(QXDigiDelayTest, EchoesAtTheSetTimeWithTheSetFeedback) {
    auto d = makeDigiDelay(100.0f);
    d->feedback = 0.5f;
    d->smoothFeedback = 0.5f;
    const auto out = effects_test::render(*d, effects_test::impulse(20000, 0.5f), effects_test::impulse(20000, 0.5f));
    // The search starts at 1 to leave out the impulse itself. 100 ms is 4800 samples, so a split
    // at 7000 puts the first echo and the second, at 9600, in separate windows.
    const std::size_t first = effects_test::loudest(out.left, 1, 7000);
    const std::size_t second = effects_test::loudest(out.left, 7000, 14000);
    EXPECT_NEAR(static_cast<double>(first), 4800.0, 2.0);
    EXPECT_NEAR(static_cast<double>(second), 9600.0, 3.0);
    // saturating line: 0.95 × input in, tanh out; each pass multiplies by the feedback
    EXPECT_NEAR(std::fabs(out.left[second]) / std::fabs(out.left[first]), 0.5, 0.05);
    EXPECT_TRUE(effects_test::finite(out));
}

TEST(QXDigiDelayTest, TempoSyncedTimesAndBadTempos) {
    // With sync on, time is an exponent and not milliseconds. The expected delay is one beat (0.5
    // s at 120) times the division's factor times 2 to the power of time: division 0 with time 3
    // gives 0.5 × 0.0625 × 8 = 0.25 s, an echo at sample 12000.
    struct Case {
        float tempo;
        int division;
        float time;
        double seconds;
    } cases[] = {
        {120.0f, 0, 3.0f, 0.25},                            // 0.03125 × 8
        {0.0f, 0, 3.0f, 0.25},                              // tempo 0 counts as 120
        {std::numeric_limits<float>::quiet_NaN(), 0, 3.0f, 0.25},  // so does NaN
        {std::numeric_limits<float>::infinity(), 0, 3.0f, 0.25},
        {120.0f, 1, 2.0f, 0.5 * 0.09375 * 4.0},
        {120.0f, 2, 2.0f, 0.5 / 24.0 * 4.0},
        {120.0f, 0, 9.0f, 0.5 * 0.0625 * 2.0},              // above 8 reads as 1
    };
    for (const Case& c : cases) {
        auto d = makeDigiDelay(0.0f);
        d->tempoSync = true;
        d->syncDivision = c.division;
        d->time = c.time;
        // The glide starts at the expected time, so an echo found elsewhere means the effect
        // worked out a different target.
        d->smoothTimeLeft = d->smoothTimeRight = static_cast<float>(c.seconds);
        const auto out = effects_test::render(*d, effects_test::impulse(30000, 0.5f), effects_test::impulse(30000, 0.5f),
                                              256, c.tempo);
        EXPECT_NEAR(static_cast<double>(effects_test::loudest(out.left, 1, 30000)), c.seconds * kDigiDelayRate, 2.0)
            << c.tempo << " " << c.division << " " << c.time;
        // A NaN that got into the glide would stay, as each step builds on the last value.
        EXPECT_TRUE(std::isfinite(d->smoothTimeLeft));
    }
}

TEST(QXDigiDelayTest, InputGuardPassesHotInputMixZeroAndDelayOff) {
    auto d = makeDigiDelay(10.0f);
    d->mixAmount = 0.0f;
    // 1.49 and -1.5 sit at the wet path's limit of 1.5 and 2.0 lies beyond it; the dry path must
    // give all three back unchanged.
    std::vector<float> x = {0.25f, 2.0f, -1.5f, 1.49f, std::numeric_limits<float>::quiet_NaN(), -0.5f};
    const auto out = effects_test::render(*d, x, x);
    // hot samples pass dry (they were silenced); NaN is silence
    const float expected[] = {0.25f, 2.0f, -1.5f, 1.49f, 0.0f, -0.5f};
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_FLOAT_EQ(out.left[i], expected[i]) << i;

    // a hot impulse echoes as one of 1.5 does (the wet path holds it there), at both signs
    const auto echoOf = [](float height) {
        auto w = makeDigiDelay(10.0f);
        const auto echo = effects_test::render(*w, effects_test::impulse(2000, height), effects_test::impulse(2000, height));
        const std::size_t at = effects_test::loudest(echo.left, 1, 2000);
        EXPECT_NEAR(static_cast<double>(at), 480.0, 2.0) << height;
        return echo.left[at];
    };
    const float full = echoOf(1.5f);
    EXPECT_GT(full, 0.5f);
    EXPECT_FLOAT_EQ(echoOf(3.0f), full);
    EXPECT_FLOAT_EQ(echoOf(-2.0f), -full);

    // program 2 with the delay off leaves only the filters: a wide-open pair passes a sine
    auto f = makeDigiDelay(10.0f);
    f->delayOff = true;
    const auto s = effects_test::sine(4800, 1000.0, kDigiDelayRate);
    const auto y = effects_test::render(*f, s, s);
    double err = 0.0;
    // The first 2400 samples, 50 ms, are left out so that the filters' onset does not count as
    // error.
    for (std::size_t i = 2400; i < 4800; ++i) err = std::max(err, static_cast<double>(std::fabs(y.left[i] - s[i])));
    EXPECT_LT(err, 0.02);
}

TEST(QXDigiDelayTest, ModulationTypesReadTheirDelayRanges) {
    // with depth 0 each comb type reads at its minimum: 5 ms for type 0, 1 ms for types 1 and 2
    struct Case {
        int type;
        double seconds;
    } cases[] = {{0, 0.005}, {1, 0.001}, {2, 0.001}};
    for (const Case& c : cases) {
        auto d = makeDigiDelay(10.0f, 1);
        d->delayOff = true;
        d->modType = c.type;
        const auto out = effects_test::render(*d, effects_test::impulse(2000, 0.5f), effects_test::impulse(2000, 0.5f));
        // The expected positions are 240 samples for 5 ms and 48 for 1 ms.
        const std::size_t at = effects_test::loudest(out.left, 1, 2000);
        EXPECT_NEAR(static_cast<double>(at), c.seconds * kDigiDelayRate, 1.0) << c.type;
    }
    // full depth sweeps type 0 over 5 to 35 ms: the delayed copy of a click train moves
    auto d = makeDigiDelay(10.0f, 1);
    d->delayOff = true;
    d->modDepth = 1.0f;
    d->smoothDepth = 1.0f;
    // At rate 0 the phase stays where the next line puts it, which fixes the delay at 35 ms, or
    // 1680 samples.
    d->modRate = 0.0f;
    d->phaseA = 3.14159265f / 2.0f;  // the sine held at its peak: 35 ms
    const auto out = effects_test::render(*d, effects_test::impulse(4000, 0.5f), effects_test::impulse(4000, 0.5f));
    EXPECT_NEAR(static_cast<double>(effects_test::loudest(out.left, 1, 4000)), 0.035 * kDigiDelayRate, 2.0);
}

TEST(QXDigiDelayTest, AmplitudeTypesAtFullDepthAndThePeak) {
    for (int type : {3, 5}) {
        auto d = makeDigiDelay(10.0f, 1);
        d->delayOff = true;
        // Without the filters the output is the input times the modulation gain, and at the sine's
        // peak that gain is 1 even at full depth, so 0.4 comes back as 0.4.
        d->filterStage = nullptr;
        d->modType = type;
        d->modDepth = 1.0f;
        d->smoothDepth = 1.0f;
        d->phaseA = 3.14159265f / 2.0f;
        d->modRate = 0.0f;  // hold the peak
        std::vector<float> x(64, 0.4f);
        const auto out = effects_test::render(*d, x, x);
        EXPECT_NEAR(out.left[10], 0.4f, 1e-4f) << type;
    }
}

TEST(QXDigiDelayTest, EveryTypeStaysFiniteAtLowRatesAndHighDepth) {
    for (int type = 0; type <= 7; ++type) {
        // These delays are built directly, so their smoothed values start from the constructor's
        // state and glide while the noise plays.
        QXDigiDelay d(8000.0f);
        d.modType = type;
        d.modDepth = 1.0f;
        d.modFeedback = 0.9f;
        d.feedback = 0.9f;
        d.lowPassCutoff = 20000.0f;  // above Nyquist at 8 kHz: held below it
        const auto x = effects_test::noise(16000, 3);
        const auto out = effects_test::render(d, x, x);
        EXPECT_TRUE(effects_test::finite(out)) << type;
    }
}

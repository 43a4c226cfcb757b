#include "engine/blocks/DPWRoutines.h"

#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kRate = 44100.0;

DPWOscState dpwRoutinesMakeOsc(int wave) {
    DPWOscState s;
    initDPWOsc(&s);
    s.wave = wave;
    return s;
}

std::vector<float> dpwRoutinesRender(DPWOscState& s, float frequency, int frames, float pulseAmount = 1.0f, float pulseOffset = 1.0f) {
    std::vector<float> out(frames);
    for (float& v : out) v = runOSC2(&s, frequency, pulseAmount, pulseOffset);
    return out;
}

}  // namespace

TEST(DPWRoutinesTest, InitSetsTheRecord) {
    DPWOscState s;
    s.phase = s.phase2 = s.prevPhaseSquared = s.prevPoly = s.squareSign = 9.0f;
    s.wave = 9;
    initDPWOsc(&s);
    EXPECT_EQ(s.phase, -1.0f);
    EXPECT_EQ(s.phase2, 0.0f);
    EXPECT_EQ(s.prevPhaseSquared, 0.0f);
    EXPECT_EQ(s.prevPoly, 0.0f);
    EXPECT_EQ(s.squareSign, 0.0f);
    EXPECT_EQ(s.wave, 3);
}

// The phases span 2 per cycle at an increment of f / 44100, so the waves sound an octave
// below the given frequency (the triangle two octaves below: its sign flips once per cycle).
TEST(DPWRoutinesTest, WaveformsPitchAndRange) {
    struct Case { int wave; float frequency; double pitch; float lo, hi; };
    const Case cases[] = {
        {3, 440.0f, 220.0, -0.5f, 0.5f},   // saw
        {3, 1000.0f, 500.0, -0.5f, 0.5f},
        {0, 440.0f, 220.0, -0.5f, 0.5f},   // parabolic sine
        {1, 440.0f, 220.0, -0.5f, 0.5f},   // pulse from two saws half a cycle apart
        {2, 440.0f, 110.0, -0.5f, 0.5f},   // triangle
        {2, 2000.0f, 500.0, -0.5f, 0.5f},
        {9, 440.0f, 220.0, -0.5f, 0.5f},   // unknown waves give the saw
    };
    for (const Case& c : cases) {
        DPWOscState s = dpwRoutinesMakeOsc(c.wave);
        std::vector<float> out = dpwRoutinesRender(s, c.frequency, 44100);
        // the first samples difference against the record's initial zeros
        out.erase(out.begin(), out.begin() + 1000);
        SCOPED_TRACE(testing::Message() << "wave " << c.wave << " at " << c.frequency << " Hz");
        EXPECT_TRUE(testing_signal::allFinite(out));
        EXPECT_NEAR(testing_signal::zeroCrossingFrequency(out, kRate), c.pitch, c.pitch * 0.002);
        const auto [mn, mx] = std::minmax_element(out.begin(), out.end());
        EXPECT_NEAR(*mn, c.lo, 0.03f);
        EXPECT_NEAR(*mx, c.hi, 0.03f);
    }
}

TEST(DPWRoutinesTest, PulseWithOffsetOneIsASymmetricSquare) {
    DPWOscState s = dpwRoutinesMakeOsc(1);
    std::vector<float> out = dpwRoutinesRender(s, 441.0f, 20000);
    out.erase(out.begin(), out.begin() + 200);
    int high = 0, low = 0;
    for (float v : out) {
        if (std::fabs(v - 0.5f) < 0.01f) ++high;
        if (std::fabs(v + 0.5f) < 0.01f) ++low;
    }
    EXPECT_GT(high + low, static_cast<int>(out.size() * 0.99));
    EXPECT_NEAR(static_cast<double>(high) / (high + low), 0.5, 0.01);
}

TEST(DPWRoutinesTest, ZeroFrequencyStaysFinite) {
    for (int wave = 0; wave <= 5; ++wave) {
        DPWOscState s = dpwRoutinesMakeOsc(wave);
        const std::vector<float> out = dpwRoutinesRender(s, 0.0f, 256);
        EXPECT_TRUE(testing_signal::allFinite(out)) << "wave " << wave;
        EXPECT_TRUE(std::isfinite(s.prevPoly) && std::isfinite(s.phase)) << "wave " << wave;
    }
    // a stopped saw is silent rather than infinite, also for a frequency whose scale overflows
    for (float f : {0.0f, 1e-42f}) {
        DPWOscState saw = dpwRoutinesMakeOsc(3);
        EXPECT_TRUE(testing_signal::allZero(dpwRoutinesRender(saw, f, 64))) << f;
    }
    // and picks up again once the frequency returns
    DPWOscState saw = dpwRoutinesMakeOsc(3);
    dpwRoutinesRender(saw, 0.0f, 64);
    std::vector<float> out = dpwRoutinesRender(saw, 440.0f, 44100);
    out.erase(out.begin(), out.begin() + 1000);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(out, kRate), 220.0, 0.5);
}

TEST(DPWRoutinesTest, NoiseIsGaussianFromTheRecordsGenerator) {
    DPWOscState s = dpwRoutinesMakeOsc(4);
    s.random.seed(1234);
    plat::CRandom ref(1234);
    std::vector<float> out(20000);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = runOSC2(&s, 1.0f, 1.0f, 1.0f);  // 1 Hz: no phase wrap draws in between
        const float u1 = ref.uniformOpen();      // first uniform from (0, 1]: ln stays finite
        const float u2 = ref.uniform();
        ASSERT_FLOAT_EQ(out[i], std::sqrt(-2.0f * std::log(u1)) * std::cos(6.2831853f * u2) * 0.25f) << i;
    }
    EXPECT_TRUE(testing_signal::allFinite(out));
    EXPECT_NEAR(testing_signal::rms(out), 0.25, 0.01);
}

TEST(DPWRoutinesTest, PhaseWrapDrawsHeldNoise) {
    DPWOscState s = dpwRoutinesMakeOsc(3);
    s.heldNoise = 100.0f;
    dpwRoutinesRender(s, 441.0f, 199);  // inc 0.01 from -1: the phase has not passed 1 yet
    EXPECT_EQ(s.heldNoise, 100.0f);
    dpwRoutinesRender(s, 441.0f, 2);
    EXPECT_NE(s.heldNoise, 100.0f);
    EXPECT_LT(std::fabs(s.heldNoise), 2.0f);
    EXPECT_LT(s.phase, -0.9f);
}

TEST(DPWRoutinesTest, RunOscSumsTheFrequenciesWithUnitPulse) {
    DPWOscState a = dpwRoutinesMakeOsc(1), b = dpwRoutinesMakeOsc(1);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(runOSC(&a, 200.0f, 30.0f, 10.0f), runOSC2(&b, 240.0f, 1.0f, 1.0f)) << i;
}

TEST(DPWRoutinesTest, RunningAllocatesNothing) {
    DPWOscState s = dpwRoutinesMakeOsc(4);
    testing_alloc::AllocationScope scope;
    float acc = 0.0f;
    for (int i = 0; i < 4096; ++i) {
        s.wave = i % 6;
        acc += runOSC2(&s, 880.0f, 0.5f, 0.3f);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_TRUE(std::isfinite(acc));
}

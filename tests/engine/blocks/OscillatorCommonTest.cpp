// The coarse tuning shared by the oscillators: the ratios it keeps between calls follow every
// change of the settings and modulation they come from.
#include "engine/blocks/OscillatorCommon.h"

#include "engine/blocks/QXVAOscillator.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

TEST(OscillatorCommonTest, CoarseTuningFollowsEachChangeOfItsSettingsAndModulation) {
    int counter = 0;
    QXVAOscillator osc(44100.0f, 64, &counter, false);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float octave, octaveMod, semitones, semitoneMod;
    };
    // each row changes one input of the row before (a repeated row reads what was kept)
    const Case cases[] = {{0, 0, 0, 0},     {0, 0, 0, 0},     {1, 0, 0, 0},    {1, 1.7f, 0, 0},   {1, 1.2f, 0, 0},
                          {1, 1.2f, 7, 0},  {1, 1.2f, 7, 0},  {1, 1.2f, 7, -2.5f}, {-2, 1.2f, 7, -2.5f},
                          {-2, -0.0f, 7, -2.5f}, {-2, 0, 7, -2.5f}, {-2, 0, 3.5f, -2.5f}, {-2, 0, nan, 0}, {-2, 0, 5, 0}};
    for (const Case& c : cases) {
        osc.oscOctave = c.octave;
        osc.oscSemitones = c.semitones;
        const float octaveMod[1] = {c.octaveMod};
        const float semitoneMod[1] = {c.semitoneMod};
        const auto [octaveRatio, semitoneRatio] = oscillator::coarseTuning(osc, octaveMod, semitoneMod);
        const float octaves = static_cast<float>(osc.oscOctave.value) + std::trunc(c.octaveMod);
        const float semitones = static_cast<float>(osc.oscSemitones.value) + std::trunc(c.semitoneMod);
        SCOPED_TRACE(testing::Message() << c.octave << " " << c.octaveMod << " " << c.semitones << " " << c.semitoneMod);
        EXPECT_FLOAT_EQ(octaveRatio, std::exp2(octaves));
        if (std::isnan(semitones))
            EXPECT_TRUE(std::isnan(semitoneRatio));
        else
            EXPECT_FLOAT_EQ(semitoneRatio, std::exp2(semitones / 12.0f));
    }
}

// The held runs give the floats of plain frame adds, stopping at the same frame, for increments
// from the smallest to near a cycle (ties on a binade's grid among them) and one cache kept
// across increments that change, as a pitch that moves between blocks changes them.
TEST(OscillatorCommonTest, HeldRunsAddAsFrameByFrame) {
    const auto plain = [](float& x, float inc, int n) {
        int done = 0;
        while (done < n) {
            x += inc;
            ++done;
            if (x >= 1.0f) break;
        }
        return done;
    };
    const float increments[] = {1e-12f, std::ldexp(1.0f, -30), std::ldexp(3.0f, -26), 0.37f / 44100.0f,
                                261.6f / 44100.0f, 0.0059319f, std::ldexp(5.0f, -9), 0.4999f, 0.999f, 1.5f};
    const float starts[] = {0.0f, std::ldexp(1.0f, -140), 1e-7f, 0.0031f, 0.25f, 0.4999999f, 0.75f, 0.99999994f};
    oscillator::HeldRunSteps steps;
    for (int round = 0; round < 2; ++round) {
        for (float inc : increments) {
            for (float start : starts) {
                for (int n : {1, 7, 256, 100000}) {
                    float a = start, b = start;
                    const int expected = plain(a, inc, n);
                    const int got = oscillator::addUntilOneHeld(b, inc, n, steps);
                    ASSERT_EQ(got, expected) << inc << " from " << start << " over " << n;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(b), std::bit_cast<std::uint32_t>(a))
                        << inc << " from " << start << " over " << n;
                }
            }
        }
    }
}

// One scan of several buffers says what a scan of each says: a frame that differs in any buffer,
// wherever it lies (the first, a whole group of eight, the frames past the last group), or a NaN.
TEST(OscillatorCommonTest, ScanOfSeveralBuffersFindsAnyFrameThatDiffers) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        int n, buffer, frame;
        float value;
        bool equal;
    };
    const Case cases[] = {
        {0, 0, 0, 2.0f, true},   {1, 2, 0, 2.0f, true},    {5, 1, 4, 2.0f, false},  {5, 2, 2, 0.5f, true},
        {8, 0, 7, 2.0f, false},  {13, 2, 12, 2.0f, false}, {13, 1, 8, 2.0f, false}, {16, 0, 0, 2.0f, false},
        {16, 1, 9, -0.0f, true}, {256, 2, 200, 2.0f, false}, {256, 0, 0, nan, false}, {255, 1, 254, nan, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " frames, buffer " << c.buffer << ", frame " << c.frame);
        std::vector<float> a(256, 0.0f), b(256, 0.0f), d(256, 0.5f);
        std::vector<float>* buffers[] = {&a, &b, &d};
        (*buffers[c.buffer])[static_cast<std::size_t>(c.frame)] = c.value;
        const bool each = oscillator::allEqual(a.data(), c.n) && oscillator::allEqual(b.data(), c.n) &&
                          oscillator::allEqual(d.data(), c.n);
        EXPECT_EQ(oscillator::allEqualEach<3>({a.data(), b.data(), d.data()}, c.n), c.equal);
        EXPECT_EQ(each, c.equal);
    }
}

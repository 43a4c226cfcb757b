// The coarse tuning shared by the oscillators: the ratios it keeps between calls follow every
// change of the settings and modulation they come from.
#include "engine/blocks/OscillatorCommon.h"

#include "engine/blocks/QXVAOscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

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

/*
 * Checks that a format is valid only with a positive, finite sample rate and at least one channel,
 * and that comparison notices a different rate.
 */
#include "platform/audio/AudioFormat.h"

#include <gtest/gtest.h>

#include <limits>

TEST(AudioFormatTest, ValidOnlyWithPositiveFiniteRateAndChannels) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        double rate;
        plat::ChannelCount channels;
        bool valid;
    } cases[] = {
        {44100.0, 2, true}, {8000.0, 1, true}, {192000.0, 8, true}, {0.0, 2, false}, {-44100.0, 2, false},
        {inf, 2, false}, {std::numeric_limits<double>::quiet_NaN(), 2, false}, {44100.0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plat::AudioFormat(c.rate, c.channels).isValid(), c.valid) << c.rate << " Hz, " << c.channels << " ch";
    // A default-made format must count as invalid, so a format nobody set cannot pass for a usable
    // one.
    EXPECT_FALSE(plat::AudioFormat().isValid());
    EXPECT_EQ(plat::AudioFormat(44100.0, 2), plat::AudioFormat(44100.0, 2));
    EXPECT_NE(plat::AudioFormat(44100.0, 2), plat::AudioFormat(48000.0, 2));
}

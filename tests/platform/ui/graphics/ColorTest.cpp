/*
 * Checks colour conversion, clamping and lookup by name. Each table row goes from RGB to HSB, is
 * compared with figures worked out beforehand, then goes back to RGB from the computed HSB. The
 * other tests compare whole colours for exact equality, so two ways of writing the same colour
 * must give identical components.
 */
#include "platform/ui/graphics/Color.h"

#include <gtest/gtest.h>

namespace {

using plat::Color;

struct HsbCase {
    Color rgb;
    double hue, saturation, brightness;
};

TEST(ColorTest, ConvertsHsbBothWays) {
    // The hex row works out as hue (163 - 61) / (232 - 61) / 6, about 0.0994, which the 1e-3
    // tolerance accepts against 0.0998.
    const HsbCase cases[] = {
        {Color::rgb(1, 0, 0), 0.0, 1.0, 1.0},
        {Color::rgb(0, 1, 0), 1.0 / 3.0, 1.0, 1.0},
        {Color::rgb(0, 0, 1), 2.0 / 3.0, 1.0, 1.0},
        {Color::rgb(1, 0, 1), 5.0 / 6.0, 1.0, 1.0},
        {Color::rgb(0.5, 0.25, 0.25), 0.0, 0.5, 0.5},
        {Color::white(0.4), 0.0, 0.0, 0.4},
        {Color::hex(0xE8A33D), 0.0998, 0.7371, 0.9098},
    };
    for (const auto& c : cases) {
        const plat::HSB hsb = c.rgb.toHSB();
        EXPECT_NEAR(hsb.hue, c.hue, 1e-3) << c.rgb.red << "," << c.rgb.green << "," << c.rgb.blue;
        EXPECT_NEAR(hsb.saturation, c.saturation, 1e-3);
        EXPECT_NEAR(hsb.brightness, c.brightness, 1e-3);
        // Feeding back the unrounded HSB allows the tight 1e-9 tolerance below.
        const Color back = Color::hsb(hsb.hue, hsb.saturation, hsb.brightness, 0.5);
        EXPECT_NEAR(back.red, c.rgb.red, 1e-9);
        EXPECT_NEAR(back.green, c.rgb.green, 1e-9);
        EXPECT_NEAR(back.blue, c.rgb.blue, 1e-9);
        EXPECT_EQ(back.alpha, 0.5);
    }
}

TEST(ColorTest, HueWrapsAndOutOfRangeComponentsClamp) {
    EXPECT_EQ(Color::hsb(1.0, 1, 1), Color::hsb(0.0, 1, 1));
    EXPECT_EQ(Color::hsb(-0.5, 1, 1), Color::hsb(0.5, 1, 1));
    EXPECT_EQ(Color::hsb(0.2, 2.0, -1.0), Color::hsb(0.2, 1.0, 0.0));
    // NAN has to come out as 0, since it would otherwise fail every comparison.
    EXPECT_EQ(Color::rgb(1.5, -2, NAN, 3).clamped(), Color::rgb(1, 0, 0, 1));
}

TEST(ColorTest, NamedColorsComeFromTheLookTable) {
    EXPECT_EQ(Color::named("mainColor"), Color::hex(0xE8A33D));
    EXPECT_EQ(Color::named("accentColor"), Color::hex(0xF2C46D));
    EXPECT_EQ(Color::named("superRed"), Color::hex(0xE0483E));
    EXPECT_EQ(Color::named("background"), Color::hex(0x16181C));
    EXPECT_FALSE(Color::named("noSuchColor").has_value());
    EXPECT_EQ(Color::white(0.2, 0.75), Color::rgb(0.2, 0.2, 0.2, 0.75));
}

}  // namespace

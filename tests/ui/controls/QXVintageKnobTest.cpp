// The vintage knob: no cap layer, the painted cap's angle law and its unit per knob type.
#include "ui/controls/QXVintageKnob.h"

#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/controls/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

TEST(QXVintageKnobTest, InterfaceFileKnobHasNoCapLayer) {
    controls_test::ControlsEnvironment env;
    auto modern = std::make_shared<QXModernKnob>(plat::Rect{0, 0, 60, 80});
    auto vintage = std::make_shared<QXVintageKnob>(plat::Rect{0, 0, 60, 80});
    modern->awakeFromNib();
    vintage->awakeFromNib();
    // The two knobs are built the same way, so the one missing subview is the cap layer; the
    // highlight view that goes with it is null.
    EXPECT_EQ(vintage->subviews().size() + 1, modern->subviews().size());
    EXPECT_EQ(vintage->knobHighlightView(), nullptr);
    // Settings meant for the cap layer are harmless without it.
    vintage->setTopStyle(3);
    // Nothing is compared after these calls: they only have to cope with the null layer.
    vintage->setInfoModeEnabled(true);
    vintage->setValue(0.3);
}

TEST(QXVintageKnobTest, AngleIsLinearOverTwoHundredSeventyDegrees) {
    struct Case {
        double min, max, skew, value;
        double degrees;
    };
    // The angle is -135 + 270 * (value - min) / (max - min) degrees. For 10..20 at 15 the fraction
    // is 0.5 and the angle 0. When min equals max there is nothing to divide by, and the angle
    // stays at -135.
    const Case cases[] = {
        {0, 1, 1, 0, -135}, {0, 1, 1, 1, 135}, {0, 1, 1, 0.5, 0}, {10, 20, 1, 15, 0},
        {0, 1, 3, 0.5, 0},  // skew is not applied
        {4, 4, 1, 4, -135},  // an empty range stands at the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        QXVintageKnob knob({0, 0, 60, 80});
        knob.setType(c.skew != 1 ? QXKnob::kSkewed : QXKnob::kLinear);
        knob.setSkewFactor(c.skew);
        knob.setMinValue(c.min);
        knob.setMaxValue(c.max);
        // The knob first gets a value 0.25 higher, so the angle has to follow the latest value and
        // not the first one it was given.
        knob.setValue(c.value + 0.25);
        knob.setValue(c.value);
        EXPECT_NEAR(knob.vintageAngle() * 180 / std::numbers::pi, c.degrees, 1e-4);
    }
}

TEST(QXVintageKnobTest, PaintedCapTakesTheMaskAndTheUnitOfTheKnobsType) {
    controls_test::ControlsEnvironment env;
    const plat::Image all = plat::Image::named("knob_top2"), stepped = plat::Image::named("knob_top3");
    struct Case {
        const char* name;
        int type;
        bool ownMask;
        bool typeMasks;
        const char* maskName;
        double unit;
    };
    const double r = 40;
    // With r = 40 the unit is 80 / 7.5 = 10.67, or 80 / 8.5 = 9.41 for the stepped type. The
    // knob's own mask replaces the picture only: the third case paints knob_top2 but keeps the
    // stepped unit.
    const Case cases[] = {
        {"linear", QXKnob::kLinear, false, true, "knob_top2", 2 * r / 7.5},
        {"stepped: larger cap", QXKnob::kStepped, false, true, "knob_top3", 2 * r / 8.5},
        {"own mask wins", QXKnob::kStepped, true, true, "knob_top2", 2 * r / 8.5},
        {"no mask: the oval", QXKnob::kLinear, false, false, "", 2 * r / 7.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXVintageKnob knob({0, 0, 100, 120});
        knob.setType(c.type);
        if (c.typeMasks) {
            knob.setCapMask(all, 8);
            knob.setCapMask(stepped, 2);
        }
        if (c.ownMask) knob.setMaskImage(all);
        plat::RecordingContext ctx({200, 200});
        knob.drawKnobHandle(ctx, {50, 60}, r);
        // The cap is inset by 1.85 units on each side, so a smaller unit makes a larger cap: 100 -
        // 3.7 * 10.67 is about 60.5, while 100 - 3.7 * 9.41 is about 65.2.
        const double side = 100 - 2 * 1.85 * c.unit;
        const auto masks = ctx.all("clipToMask");
        // An empty name marks the case without a mask, where no mask clip may be recorded.
        if (*c.maskName) {
            ASSERT_EQ(masks.size(), 1u);
            EXPECT_EQ(masks[0].text, c.maskName);
        } else {
            EXPECT_TRUE(masks.empty());
        }
        // The metal sheen is the last radial gradient painted, so back() finds it however many
        // come before. Its first radius is 80 / 5 = 16.
        const auto metal = ctx.all("radialGradient").back();
        EXPECT_EQ(metal.stops, QXVintageKnob::metalGradient().stops());
        EXPECT_EQ(metal.state.blendMode, plat::BlendMode::hardLight);
        EXPECT_NEAR(metal.radii[0], 2 * r / 5, 1e-9);
        // The sheen is clipped to the oval of the cap rectangle, whose width shows the unit.
        const auto clips = ctx.all("clip");
        ASSERT_FALSE(clips.empty());
        EXPECT_NEAR(clips.back().bounds.width(), side, 1e-6);
    }
    // At scale 2 the cap lies on the body: the bounds are carried into the picture's pixels.
    QXVintageKnob knob({0, 0, 100, 120});
    knob.setContentScaleFactor(2.0);
    plat::RecordingContext ctx({400, 400});
    // The body's centre lies 5 points right of and below the knob's own centre, and scale 2
    // doubles it to (110, 130). The 4-point shift of the layer becomes 8 pixels, so the cap is
    // centred at y 122.
    const plat::Point centre{(50 + 5) * 2.0, (60 + 5) * 2.0};
    knob.drawKnobHandle(ctx, centre, 100);
    const auto clips = ctx.all("clip");
    ASSERT_FALSE(clips.empty());
    EXPECT_NEAR(clips.back().bounds.center().x, centre.x, 1e-6);
    EXPECT_NEAR(clips.back().bounds.center().y, centre.y - 8, 1e-6);  // the layer is shifted 4 points up
    // The vintage knob has a gradient of its own: its third stop is darker than the modern knob's,
    // 0.4 against 0.5.
    EXPECT_EQ(QXVintageKnob::metalGradient().stops()[2].color, plat::Color::white(0.4));
    EXPECT_EQ(QXModernKnob::metalGradient().stops()[2].color, plat::Color::white(0.5));
}

}  // namespace

// The battery gauge: its colour and label by level, and its rotation by idiom and width.
#include "app/QXBatteryIndicatorView.h"

#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/graphics/RecordingContext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The label is cut, not rounded, so 99.5 reads "99%", and only exactly 100 turns green. Levels
// below zero are shown as they are: -1 gives "-1%".
TEST(QXBatteryIndicatorView, FullIsGreenAndAnyOtherLevelTakesTheTint) {
    const struct {
        float percent;
        bool green;
        const char* text;
    } cases[] = {{100.0f, true, "100%"}, {99.5f, false, "99%"}, {0.0f, false, "0%"}, {-1.0f, false, "-1%"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        QXBatteryIndicatorView gauge({0, 0, 60, 24});
        // A pure red tint has no green in it, so the two colour channels tell the full state from
        // the tinted one.
        gauge.setTintColor(plat::Color::rgb(1, 0, 0));
        EXPECT_EQ(gauge.batteryLevelPercent(), 100.0f);  // a new gauge shows full
        gauge.setBatteryLevel(c.percent);
        plat::RecordingContext ctx({60, 24});
        gauge.draw(ctx, gauge.bounds());
        ASSERT_EQ(ctx.texts().size(), 1u);
        EXPECT_EQ(ctx.texts()[0], c.text);
        // The body's outline, at its left edge.
        const plat::Color edge = gauge.batteryImage().pixelAtPoint({0.5, 12});
        EXPECT_NEAR(edge.green, c.green ? 1.0 : 0.0, 0.02);
        EXPECT_NEAR(edge.red, c.green ? 0.0 : 1.0, 0.02);
    }
}

// The rotation needs both conditions, pad and compact width; the other two cases drop one each.
TEST(QXBatteryIndicatorView, PadTurnsTheGaugeUprightInACompactWidth) {
    const struct {
        plat::InterfaceIdiom idiom;
        plat::SizeClass width;
        double angle;  // 0: left as it was
    } cases[] = {{plat::InterfaceIdiom::pad, plat::SizeClass::compact, -M_PI / 2},
                 {plat::InterfaceIdiom::pad, plat::SizeClass::regular, 0},
                 {plat::InterfaceIdiom::phone, plat::SizeClass::compact, 0}};
    for (const auto& c : cases) {
        QXBatteryIndicatorView gauge({0, 0, 60, 24});
        plat::TraitCollection traits;
        traits.userInterfaceIdiom = c.idiom;
        traits.horizontalSizeClass = c.width;
        gauge.traitCollectionDidChange(traits);
        const plat::AffineTransform t = gauge.transform();
        // In a rotation a is the cosine and b the sine, so atan2(b, a) gives back the angle. A
        // quarter turn to the left has a = 0 and b = -1, which is -pi/2.
        EXPECT_NEAR(std::atan2(t.b, t.a), c.angle, 1e-9);
    }
    // Back to a regular width: upright again.
    QXBatteryIndicatorView gauge({0, 0, 60, 24});
    plat::TraitCollection traits;
    traits.userInterfaceIdiom = plat::InterfaceIdiom::pad;
    traits.horizontalSizeClass = plat::SizeClass::compact;
    gauge.traitCollectionDidChange(traits);
    traits.horizontalSizeClass = plat::SizeClass::regular;
    gauge.traitCollectionDidChange(traits);
    EXPECT_NEAR(gauge.transform().b, 0.0, 1e-12);
}

}  // namespace

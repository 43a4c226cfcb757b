// The finger ring: touches pass through it, and it draws a 5-point ring in its tint.
#include "ui/keyboard/QXKeyboardOverlayView.h"

#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

// The 70 x 70 overlay spans 65 to 135 both ways and is added after the key, so it lies on top at
// {100, 100}. The hit test must still return the key, and {35, 35}, that same point in the
// overlay's own coordinates, must count as outside it.
TEST(QXKeyboardOverlayViewTest, TouchesPassThroughToTheKeyBeneath) {
    keyboard_test::KeyboardEnvironment env;
    plat::OffscreenWindow window({200, 200});
    auto key = std::make_shared<QXKeyboardKey>(plat::Rect{0, 0, 200, 200});
    window.window().addSubview(key);
    auto overlay = std::make_shared<QXKeyboardOverlayView>(plat::Rect{65, 65, 70, 70});
    window.window().addSubview(overlay);
    EXPECT_EQ(window.window().hitTest({100, 100}, nullptr), key.get());
    EXPECT_FALSE(overlay->pointInside({35, 35}, nullptr));
}

TEST(QXKeyboardOverlayViewTest, DrawsAnEvenOddRingInTheTint) {
    QXKeyboardOverlayView overlay({0, 0, 70, 70});
    overlay.setTintColor(plat::Color::hex(0xE8A33D));
    plat::RecordingContext ctx({70, 70});
    overlay.draw(ctx, overlay.bounds());
    const auto fills = ctx.all("fill");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].state.fillColor, plat::Color::hex(0xE8A33D));
    // Under the even-odd rule a point enclosed by two outlines counts as outside, so one fill can
    // leave a hole. {2, 35} lies 2 points in from the left edge, within the 5-point band.
    EXPECT_TRUE(fills[0].path.contains({2, 35}, plat::FillRule::evenOdd));    // on the ring
    EXPECT_FALSE(fills[0].path.contains({35, 35}, plat::FillRule::evenOdd));  // the middle stays clear
}

/*
 * Taps and drags a switch in a test window to check that a click flips it and reports once while
 * the thumb slides over, and that code setting it reports nothing.
 */
#include "platform/ui/widgets/Switch.h"
#include "tests/platform/ui/widgets/WidgetTestWindow.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

TEST(SwitchTest, AClickFlipsItSlidingTheThumbAndCodeSendsNothing) {
    MainQueue::main().useVirtualClock();
    widgettest::WidgetTestWindow w({200, 150});
    auto toggle = std::make_shared<Switch>(Rect{10, 10, 44, 24});
    w.window().addSubview(toggle);
    int changes = 0;
    auto token = toggle->addTarget(ControlEvent::valueChanged, [&](Control&, const Event*) { ++changes; });
    w.tap({20, 20});
    EXPECT_TRUE(toggle->isOn());
    EXPECT_EQ(changes, 1);
    w.advance(Switch::kAnimationDuration / 2);
    // The state flipped at the tap. Only the thumb is still on its way from 0 to 1.
    EXPECT_GT(toggle->thumbPosition(), 0.0);
    EXPECT_LT(toggle->thumbPosition(), 1.0);
    w.advance(Switch::kAnimationDuration);
    EXPECT_DOUBLE_EQ(toggle->thumbPosition(), 1.0);
    // A touch that ends outside changes nothing.
    w.touchDown(0, {20, 20});
    w.touchMove(0, {150, 120});
    w.touchUp(0, {190, 140});  // beyond the inside margin
    toggle->setOn(false);
    // No time has passed since setOn(), so without animation the thumb jumps.
    EXPECT_DOUBLE_EQ(toggle->thumbPosition(), 0.0);
    EXPECT_EQ(changes, 1);
}

}  // namespace

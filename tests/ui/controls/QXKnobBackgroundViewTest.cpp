// The drawn knob's disc: an oval inset by a seventh of the width in the tint colour.
#include "ui/controls/QXKnobBackgroundView.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"

#include <gtest/gtest.h>

namespace {

TEST(QXKnobBackgroundViewTest, FillsTheInsetOvalInTheTintAndRedrawsOnATintChange) {
    QXKnobBackgroundView disc({0, 0, 70, 70});
    EXPECT_FALSE(disc.isUserInteractionEnabled());
    disc.setTintColor(plat::Color::rgb(1, 0, 0));
    plat::RecordingContext ctx({70, 70});
    disc.draw(ctx, disc.bounds());
    const auto fills = ctx.all("fill");
    ASSERT_EQ(fills.size(), 1u);
    EXPECT_EQ(fills[0].color, plat::Color::rgb(1, 0, 0));
    // 70 / 7 = 10 on each side leaves 70 - 2 * 10 = 50 for the oval.
    EXPECT_NEAR(fills[0].bounds.x(), 10, 1e-6);
    EXPECT_NEAR(fills[0].bounds.width(), 50, 1e-6);
    plat::MainQueue::main().useVirtualClock();
    plat::OffscreenWindow window({100, 100});
    auto shown = std::make_shared<QXKnobBackgroundView>(plat::Rect{0, 0, 70, 70});
    window.window().addSubview(shown);
    // Drawing the window clears the view's first request to draw. Without it the flag could still
    // be set from the start and the last check would prove nothing.
    window.snapshot();
    EXPECT_FALSE(shown->needsDisplay());
    // The tint is set on the window, so the redraw has to reach the view through the tint it
    // inherits.
    window.window().setTintColor(plat::Color::rgb(0, 1, 0));
    EXPECT_TRUE(shown->needsDisplay());
}

}  // namespace

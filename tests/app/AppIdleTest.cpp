// The application left alone: once nothing on screen changes, its frames draw and composite
// nothing; while it plays on its own (the transport runs, the LFOs move), they composite only the
// LEDs that show it.
#include "tests/app/AppTestSupport.h"

#include "platform/foundation/MainQueue.h"
#include "ui/controls/QXLevelIndicatorView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_test {
namespace {

using AppIdle = AppFixture;

TEST_F(AppIdle, FramesDrawAndCompositeNothingWhileNothingOnScreenChanges) {
    launchAndCloseWhatsNew();
    wait(2.0);
    // The device stops: the unit renders nothing more, so its LEDs and meters hold. The first frame
    // may still show what the last turn changed.
    app.window->advance(1.0 / 60.0);
    int composites = 0, draws = 0;
    for (int frame = 0; frame < 600; ++frame) {
        const int presents = app.window->presentCount();
        app.window->advance(1.0 / 60.0);
        if (app.window->presentCount() == presents) continue;
        ++composites;
        draws += app.window->window().lastDrawCount();
    }
    EXPECT_EQ(composites, 0);
    EXPECT_EQ(draws, 0);
}

TEST_F(AppIdle, WhileItPlaysOnItsOwnOnlyTheChangingLEDsAreComposited) {
    launchAndCloseWhatsNew();
    wait(1.0);
    plat::Window& window = app.window->window();
    std::vector<plat::Rect> leds;
    for (QXLevelIndicatorView* led : AppDriver::find<QXLevelIndicatorView>(window))
        // The lit lens reaches a point past the LED; the window dirties whole points.
        leds.push_back(led->convertRect(led->bounds(), nullptr).insetBy(-1, -1).integral());
    ASSERT_FALSE(leds.empty());
    int composites = 0;
    for (int frame = 0; frame < 90; ++frame) {
        app.play(1.0 / 30.0);
        plat::MainQueue::main().advanceBy(1.0 / 30.0);
        for (const plat::Rect& r : window.render()) {
            ++composites;
            const bool onAnLED = std::any_of(leds.begin(), leds.end(), [&](const plat::Rect& led) { return led.contains(r); });
            EXPECT_TRUE(onAnLED) << "frame " << frame << ": " << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        }
    }
    EXPECT_GT(composites, 0);
}

}  // namespace
}  // namespace app_test

// Quitting while a view animation runs: the screens the animation's completion keeps alive go
// later than the engine they played through, and must not reach for it then.
#include "tests/app/AppTestSupport.h"

#include "platform/foundation/MainQueue.h"

#include <gtest/gtest.h>

#include <memory>

namespace app_test {
namespace {

using AppQuit = AppFixture;

TEST_F(AppQuit, StoppingWhileTheWhatsNewSheetClosesLeavesNoScreenOnADeadEngine) {
    TZ1AppViewController& screen = launch();
    waitForWhatsNew();
    ASSERT_NE(walkScene(app)->topViewController(), &screen);
    // Escape starts the sheet's closing animation; the application stops a frame into it.
    ASSERT_TRUE(app.window->pressKey(plat::EditingKey::escape));
    app.window->advance(1.0 / 60.0);
    std::weak_ptr<TZ1AppViewController> main = app.root;
    delegate.reset();
    app.stop();
    // The main queue runs on after the engine went: the animation ends and its completion lets
    // the main screen go.
    plat::MainQueue::main().advanceBy(2.0);
    EXPECT_TRUE(main.expired());
}

}  // namespace
}  // namespace app_test

// The SDL window on SDL's dummy video driver (no display): presents send only the changed
// rectangles to the window surface, an unchanged window sends nothing, and the surface shows the
// framebuffer's pixels.
#include "platform/ui/app/SDLWindow.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/app/Application.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

using namespace plat;

class Swatch : public View {
public:
    using View::View;
    Color color = Color::rgb(1, 0, 0);
    void draw(DrawingContext& ctx, const Rect& r) override {
        ctx.setFillColor(color);
        ctx.fillRect(r);
    }
};

class SDLWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::main().useVirtualClock();
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        try {
            sdl = std::make_unique<SDLWindow>("test", Size{200, 100});
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
    }
    std::unique_ptr<SDLWindow> sdl;
};

TEST_F(SDLWindowTest, PresentsOnlyChangedRectanglesAndNothingWhenIdle) {
    sdl->window().setBackgroundColor(Color::hex(0x16181C));
    auto swatch = std::make_shared<Swatch>(Rect{20, 20, 30, 10});
    sdl->window().addSubview(swatch);
    ASSERT_TRUE(sdl->update());
    EXPECT_DOUBLE_EQ(sdl->presentedPixels(), 200.0 * 100.0);
    EXPECT_NEAR(sdl->readPixel({4, 4}).blue, 0x1C / 255.0, 0.01);
    EXPECT_GT(sdl->readPixel({25, 25}).red, 0.99);

    const std::size_t rects = sdl->presentedRects();
    for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(sdl->update());
    EXPECT_EQ(sdl->presentedRects(), rects);
    EXPECT_DOUBLE_EQ(sdl->presentedPixels(), 200.0 * 100.0);

    swatch->color = Color::rgb(0, 0, 1);
    swatch->setNeedsDisplay();
    ASSERT_TRUE(sdl->update());
    EXPECT_EQ(sdl->presentedRects(), rects + 1);
    EXPECT_DOUBLE_EQ(sdl->presentedPixels(), 200.0 * 100.0 + 30.0 * 10.0);
    EXPECT_GT(sdl->readPixel({25, 25}).blue, 0.99);
    EXPECT_NEAR(sdl->readPixel({60, 25}).blue, 0x1C / 255.0, 0.01);
    EXPECT_FALSE(sdl->update());
}

}  // namespace

namespace {

// The loop sleeps until the next due item instead of waking short of it and polling the rest.
TEST(ApplicationLoop, WaitsWholeMillisecondsUpToTheNextDueItem) {
    const struct {
        double seconds;
        int ms;
    } cases[] = {{0.0, 0}, {-1.0, 0}, {0.0004, 1}, {0.0164, 17}, {0.003, 3}, {5.0, 100}, {std::nan(""), 0}};
    for (const auto& c : cases) EXPECT_EQ(plat::Application::waitMilliseconds(c.seconds), c.ms) << c.seconds;
}

TEST_F(SDLWindowTest, LoopReachesATimerInATurnOrTwoWithoutPolling) {
    auto& queue = MainQueue::main();
    queue.useRealClock();
    auto& app = plat::Application::shared();
    std::shared_ptr<SDLWindow> shared(std::move(sdl));
    app.addWindow(shared);
    bool fired = false;
    const auto timer = queue.scheduleTimer(0.0055, false, [&] { fired = true; });
    int turns = 0;
    while (!fired && turns < 1000 && app.runOnce(plat::Application::kIdleWait)) ++turns;
    app.removeWindow(shared.get());
    queue.useVirtualClock();
    EXPECT_TRUE(fired);
    // A wait cut short of the timer polls for the rest (about 90 turns); window events may add a
    // turn or two on a loaded machine.
    EXPECT_LE(turns, 10);
}

}  // namespace

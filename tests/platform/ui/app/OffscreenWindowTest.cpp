/*
 * Drives a window that needs no display: the tests inject drags, scrolls and clicks, move time by
 * hand, and read the result back as pixels, present counts and a PNG file. Input changes a
 * control's state and marks it dirty, and a later frame or snapshot draws it. The main queue is
 * shared by the whole process, so the fixture puts it on the virtual clock before each test.
 * Frames, timers and display links then depend on the seconds advanced, not on the speed of the
 * machine.
 */
#include "platform/foundation/MainQueue.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/view/Control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace plat;

// The filled part of the width shows the value, so a test can read the state from single pixels on
// either side of the edge.
class Fader : public Control {
public:
    using Control::Control;
    double value = 0.0;
    void draw(DrawingContext& ctx, const Rect& r) override {
        ctx.setFillColor(Color::hex(0x2E3239));
        ctx.fillRect(r);
        ctx.setFillColor(Color::hex(0xE8A33D));
        ctx.fillRect({r.x(), r.y(), r.width() * value, r.height()});
    }
    bool continueTracking(const Touch& t, const Event*) override {
        // The clamp keeps the value within 0 to 1 when a drag leaves the control. A touch at x 160
        // in a width of 200 gives 0.8.
        value = std::clamp(t.locationIn(this).x / bounds().width(), 0.0, 1.0);
        // Without this the window would have nothing dirty and would keep showing the old value.
        setNeedsDisplay();
        sendActionsForControlEvents(ControlEvent::valueChanged);
        return true;
    }
};

class OffscreenWindowTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::main().useVirtualClock(); }
};

TEST_F(OffscreenWindowTest, DragsAControlAndRendersTheChangeAtEachScale) {
    for (double scale : {1.0, 2.0}) {
        // The clock check below counts from zero, so the second scale needs the clock set up
        // afresh.
        SetUp();
        OffscreenWindow offscreen({200, 100}, scale);
        offscreen.window().setBackgroundColor(Color::hex(0x16181C));
        auto fader = std::make_shared<Fader>(Rect{0, 40, 200, 20});
        offscreen.window().addSubview(fader);
        int changes = 0;
        auto token = fader->addTarget(ControlEvent::valueChanged, [&](Control&, const Event*) { ++changes; });
        EXPECT_NEAR(offscreen.snapshot().pixelAtPoint({150, 50}).red, 0x2E / 255.0, 0.01);
        // The drag ends at 160 of 200, so the value is 0.8 and the fill stops at x 160: the point
        // at 150 is filled and the one at 170 is not. Five steps give five changes and take one
        // display frame each.
        offscreen.drag({10, 50}, {160, 50}, 5);
        EXPECT_EQ(changes, 5);
        EXPECT_NEAR(MainQueue::main().now(), 5.0 / 60.0, 1e-6);  // five display frames
        const Image& image = offscreen.snapshot();
        // Pixel sizes grow with the scale, 200 or 400 here, while pixelAtPoint takes points, so
        // the same coordinates serve both passes.
        EXPECT_EQ(image.pixelWidth(), static_cast<int>(200 * scale));
        EXPECT_NEAR(image.pixelAtPoint({150, 50}).red, 0xE8 / 255.0, 0.01);
        EXPECT_NEAR(image.pixelAtPoint({170, 50}).red, 0x2E / 255.0, 0.01);
        EXPECT_NEAR(image.pixelAtPoint({150, 10}).red, 0x16 / 255.0, 0.01);
    }
}

TEST_F(OffscreenWindowTest, DisplayLinksAndTimersRunOnTheVirtualClock) {
    OffscreenWindow offscreen({50, 50});
    int frames = 0, everyFourth = 0, ticks = 0;
    auto link = MainQueue::main().addDisplayLink(1, [&](const MainQueue::DisplayFrame&) { ++frames; });
    // At 60 frames a second a rate of 15 means one call in every four frames, 15 calls in the
    // first second.
    auto slow = MainQueue::main().addDisplayLinkAtRate(15, [&](const MainQueue::DisplayFrame&) { ++everyFourth; });
    auto timer = MainQueue::main().scheduleTimer(0.25, true, [&] { ++ticks; });
    offscreen.advance(1.0);
    EXPECT_EQ(frames, 60);
    EXPECT_EQ(everyFourth, 15);
    EXPECT_EQ(ticks, 4);
    // The slower link is left running on purpose: its count must go on to 30 while the two
    // cancelled ones stand still.
    link.cancel();
    timer.cancel();
    offscreen.advance(1.0);
    EXPECT_EQ(frames, 60);
    EXPECT_EQ(ticks, 4);
    EXPECT_EQ(everyFourth, 30);
}

TEST_F(OffscreenWindowTest, RedrawsOnlyWhenSomethingChangedAndWritesPNG) {
    OffscreenWindow offscreen({40, 30}, 2.0);
    auto fader = std::make_shared<Fader>(Rect{0, 0, 40, 30});
    offscreen.window().addSubview(fader);
    offscreen.snapshot();
    EXPECT_EQ(offscreen.presentCount(), 1);
    offscreen.advance(0.5);
    EXPECT_EQ(offscreen.presentCount(), 1);  // nothing dirty, nothing presented
    fader->value = 1.0;
    fader->setNeedsDisplay();
    // Advancing by zero seconds still presents a dirty window.
    offscreen.advance(0.0);
    EXPECT_EQ(offscreen.presentCount(), 2);

    // The process id keeps test runs going on at the same time from writing the same file.
    const auto path = std::filesystem::temp_directory_path() / ("ui-offscreen-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(offscreen.writePNG(path.string()));
    const Image back = Image::fromPNG(path.string(), 2.0);
    std::filesystem::remove(path);
    // 40 points at scale 2 make 80 pixels. The pixel read next is given in pixels, the middle of
    // the 80 by 30 times 2 image, where a value of 1 has filled everything.
    EXPECT_EQ(back.pixelWidth(), 80);
    EXPECT_NEAR(back.pixel(40, 30).red, 0xE8 / 255.0, 0.01);
}

TEST_F(OffscreenWindowTest, SecondaryClicksAndScrollingReachTheirViews) {
    class Scroller : public View {
    public:
        using View::View;
        double offset = 0;
        bool scrollWheel(Point, double, double dy) override {
            offset += dy;
            return true;
        }
    };
    OffscreenWindow offscreen({100, 100});
    auto scroller = std::make_shared<Scroller>(Rect{0, 0, 100, 100});
    auto inner = std::make_shared<View>(Rect{10, 10, 10, 10});
    scroller->addSubview(inner);
    offscreen.window().addSubview(scroller);
    // The point lies in the inner view, which covers 10 to 20 both ways and does not handle
    // scrolling, so the event has to travel up to its parent.
    EXPECT_TRUE(offscreen.scroll({15, 15}, 0, 24));
    EXPECT_EQ(scroller->offset, 24);
    // With no handler set the click is reported as not handled; the same click succeeds once the
    // inner view has one.
    EXPECT_FALSE(offscreen.secondaryClick({15, 15}));
    int clicks = 0;
    inner->setSecondaryClickHandler([&](View&, Point) { ++clicks; });
    EXPECT_TRUE(offscreen.secondaryClick({15, 15}));
    EXPECT_EQ(clicks, 1);
}

}  // namespace

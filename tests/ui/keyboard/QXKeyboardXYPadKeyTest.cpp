// The XY pad: its cross, the rest positions per type, latching, and what it reports.
#include "ui/keyboard/QXKeyboardXYPadKey.h"

#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

namespace {

using keyboard_test::KeyboardEnvironment;

// Records "down", "move x y" (the pad's trackingPoint at the report) and "up".
struct XYPadKeyTestDelegate : QXKeyboardKeyDelegate {
    std::vector<std::string> calls;
    int nextAvailableMIDIChannelForKey(QXKeyboardKey&) override { return 2; }
    void keyboardKeyDown(QXKeyboardKey&, KeyState) override { calls.emplace_back("down"); }
    void keyboardKeyDidRegisterMovement(QXKeyboardKey& k, KeyState) override {
        char text[48];
        std::snprintf(text, sizeof text, "move %g %g", k.trackingPoint.x, k.trackingPoint.y);
        calls.emplace_back(text);
    }
    void keyboardKeyUp(QXKeyboardKey&, KeyState) override { calls.emplace_back("up"); }
};

struct XYPadKeyTestWindow {
    explicit XYPadKeyTestWindow(int type, bool latched = false) : window({200, 100}) {
        pad = std::make_shared<QXKeyboardXYPadKey>(plat::Rect{0, 0, 200, 100});
        pad->type = type;
        pad->isLatched = latched;
        pad->delegate = &delegate;
        window.window().addSubview(pad);
    }
    KeyboardEnvironment env;
    plat::OffscreenWindow window;
    XYPadKeyTestDelegate delegate;
    std::shared_ptr<QXKeyboardXYPadKey> pad;
};

TEST(QXKeyboardXYPadKeyTest, ReleaseMovesToTheRestPositionOfItsType) {
    struct Case {
        int type;
        bool latched;
        std::vector<std::string> afterUp;  // reports after the release
        plat::Point rest;
    };
    const Case cases[] = {
        {0, false, {"up", "move 0 90"}, {0, 90}},       // bottom-left rest point
        {2, false, {"up", "move 120 50"}, {120, 50}},   // pitch back to centre, mod holds
        {1, false, {"up"}, {120, 30}},                  // plays like a key: nothing more
        {0, true, {}, {120, 30}},                       // latched: nothing at all
        {2, true, {}, {120, 30}},
    };
    for (const Case& c : cases) {
        XYPadKeyTestWindow t(c.type, c.latched);
        t.window.touchDown(1, {60, 20});
        t.window.touchMove(1, {120, 30});
        t.delegate.calls.clear();
        t.window.touchUp(1, {120, 30});
        EXPECT_EQ(t.delegate.calls, c.afterUp) << c.type << c.latched;
        EXPECT_EQ(t.pad->trackingPoint, c.rest) << c.type << c.latched;
        // A latched pad keeps no state for the ended touch, only its position.
        EXPECT_TRUE(t.pad->activeTouches().empty()) << c.type << c.latched;
    }
}

TEST(QXKeyboardXYPadKeyTest, TypeZeroTouchReportsMovementOnlyAndFollowsTheRemainingFinger) {
    XYPadKeyTestWindow t(0);
    t.window.touchDown(1, {40, 30});
    EXPECT_EQ(t.delegate.calls, std::vector<std::string>{"move 40 30"});  // no channel, no key-down
    t.window.touchDown(2, {150, 70});
    t.delegate.calls.clear();
    t.window.touchUp(2, {150, 70});
    EXPECT_EQ(t.delegate.calls, (std::vector<std::string>{"up", "move 40 30"}));
}

TEST(QXKeyboardXYPadKeyTest, CrossFollowsTheFingerInsideItsRange) {
    XYPadKeyTestWindow t(0);
    t.window.touchDown(1, {60, 20});
    t.window.touchMove(1, {70, 40});
    EXPECT_EQ(t.pad->verticalLine()->frame(), (plat::Rect{75, 5, 2, 90}));
    EXPECT_EQ(t.pad->horizontalLine()->frame(), (plat::Rect{5, 45, 190, 2}));
    // x at width - 10 and y beyond height - 10 leave their lines where they were.
    t.window.touchMove(1, {190, 95});
    EXPECT_EQ(t.pad->verticalLine()->frame(), (plat::Rect{75, 5, 2, 90}));
    EXPECT_EQ(t.pad->horizontalLine()->frame(), (plat::Rect{5, 45, 190, 2}));
    // The rest point (0, 90): the vertical line moves to the left edge, the horizontal one stays.
    t.window.touchUp(1, {190, 95});
    EXPECT_EQ(t.pad->verticalLine()->frame(), (plat::Rect{5, 5, 2, 90}));
    EXPECT_EQ(t.pad->horizontalLine()->frame(), (plat::Rect{5, 45, 190, 2}));
}

}  // namespace

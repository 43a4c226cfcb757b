// The drum pad: its glow while held and the timing of a triggered highlight.
#include "ui/keyboard/QXKeyboardPadKey.h"

#include "platform/ui/widgets/ImageView.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

namespace {

using keyboard_test::KeyboardEnvironment;

// Records presses and releases as text, in order. Movement is dropped, so the comparisons on calls
// see only down and up entries.
struct PadKeyTestDelegate : QXKeyboardKeyDelegate {
    std::vector<std::string> calls;
    // The fixed 3 is expected back as s.channel, which gives "down 36 3" for note 36.
    int nextAvailableMIDIChannelForKey(QXKeyboardKey&) override { return 3; }
    void keyboardKeyDown(QXKeyboardKey& k, KeyState s) override {
        calls.push_back("down " + std::to_string(k.note) + " " + std::to_string(s.channel));
    }
    void keyboardKeyDidRegisterMovement(QXKeyboardKey&, KeyState) override {}
    void keyboardKeyUp(QXKeyboardKey& k, KeyState) override { calls.push_back("up " + std::to_string(k.note)); }
};

TEST(QXKeyboardPadKeyTest, GlowsWhileHeldAndHighlightsForATenthOfASecond) {
    KeyboardEnvironment env;
    plat::OffscreenWindow window({200, 100});
    auto host = std::make_shared<plat::View>(plat::Rect{0, 0, 200, 100});
    window.window().addSubview(host);
    PadKeyTestDelegate delegate;
    auto pad = std::make_shared<QXKeyboardPadKey>(plat::Rect{0, 0, 100, 100});
    auto other = std::make_shared<QXKeyboardPadKey>(plat::Rect{100, 0, 100, 100});
    pad->note = 36;
    pad->delegate = &delegate;
    host->addSubview(pad);
    // Added after pad, so pad is not the last subview at first. Without this sibling the front
    // check below would hold even if the touch reordered nothing.
    host->addSubview(other);
    pad->setTintColor(plat::Color::rgb(1, 0, 0));

    window.touchDown(1, {50, 50});
    EXPECT_EQ(delegate.calls, std::vector<std::string>{"down 36 3"});
    EXPECT_EQ(host->subviews().back().get(), pad.get());  // brought to the front
    EXPECT_DOUBLE_EQ(pad->imageView()->alpha(), 0.75);
    EXPECT_DOUBLE_EQ(pad->layer().shadowOpacity, 0.75);
    EXPECT_DOUBLE_EQ(pad->layer().shadowRadius, 20.0);
    EXPECT_EQ(pad->layer().shadowColor, plat::Color::rgb(1, 0, 0));
    window.touchUp(1, {50, 50});
    EXPECT_EQ(delegate.calls.back(), "up 36");
    EXPECT_DOUBLE_EQ(pad->layer().shadowOpacity, 0.0);
    EXPECT_DOUBLE_EQ(pad->layer().shadowRadius, 1.0);
    EXPECT_DOUBLE_EQ(pad->imageView()->alpha(), 1.0);

    // Triggered on an idle pad: full glow, then the resting glow 0.1 s later; a second trigger
    // restarts the timer.
    pad->triggerHighlight();
    EXPECT_DOUBLE_EQ(pad->layer().shadowOpacity, 1.0);
    // Time since the first trigger runs 0.06, 0.12, 0.17. At 0.12 the first timer would have
    // fired, but the second trigger is only 0.06 old, so the full glow must still stand. At 0.17
    // it is 0.11 old and the glow has dropped to 0.75, with the image at 0.5 rather than the 0.75
    // of a held pad.
    window.advance(0.06);
    pad->triggerHighlight();
    window.advance(0.06);
    EXPECT_DOUBLE_EQ(pad->layer().shadowOpacity, 1.0);
    window.advance(0.05);
    EXPECT_DOUBLE_EQ(pad->layer().shadowOpacity, 0.75);
    EXPECT_DOUBLE_EQ(pad->imageView()->alpha(), 0.5);
}

TEST(QXKeyboardPadKeyTest, DrawsTheSharedTextureAndItsLabels) {
    KeyboardEnvironment env;
    // The texture is shared by the class, so an earlier pad in the same process may have left one
    // behind. Dropping it first means hasPadTexture() can only turn true through the pad made
    // here.
    QXKeyboardPadKey::dropPadTexture();
    plat::OffscreenWindow window({200, 100});
    auto pad = std::make_shared<QXKeyboardPadKey>(plat::Rect{0, 0, 100, 100});
    pad->note = 38;
    pad->label = "SNARE";
    pad->displayNoteName = true;
    window.window().addSubview(pad);
    const plat::Image& image = window.snapshot();
    EXPECT_TRUE(image);
    EXPECT_TRUE(QXKeyboardPadKey::hasPadTexture());
    EXPECT_TRUE(pad->imageView()->image());
}

}  // namespace

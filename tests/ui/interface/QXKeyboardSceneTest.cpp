// The keyboard scene: its outlets, its layout, and toolbar buttons that reach the keyboard's actions
// when tapped, playing the product unit.
#include "ui/interface/QXKeyboardScene.h"

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/widgets/Button.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/keyboard/QXKeyboardKey.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// A ready keyboard scene in an offscreen window, built as a local in each test. Touches go in
// through the window, so they take the same path through hit testing as a finger would.
struct KeyboardSceneTestWindow {
    KeyboardSceneTestWindow() : window(QXKeyboardScene::kDefaultSize) {
        plat::MainQueue::main().useVirtualClock();
        QXKeyboardScene::registerScenes();
        controller = plat::Storyboard::named(QXKeyboardScene::kStoryboard)->instantiateInitialViewController();
        plat::View& root = controller->view();
        // The frame is set before the layout pass because the button and key positions used for
        // touches are read from the laid-out views.
        root.setFrame({{0, 0}, QXKeyboardScene::kDefaultSize});
        window.window().addSubview(root.shared());
        root.layoutIfNeeded();
        // The pointer stays null if the outlet is missing. An ASSERT cannot be used in a
        // constructor, so each test checks it first.
        keyboard = controller->outlet<QXKeyboardView>("keyboardView");
    }
    ~KeyboardSceneTestWindow() { plat::Storyboard::removeAll(); }
    // Taps the toolbar button with that title.
    void tap(const std::string& title) {
        for (const auto& v : controller->outletCollection("toolbarButtons")) {
            auto* b = dynamic_cast<plat::Button*>(v.get());
            if (!b || b->titleForState(plat::ControlState::normal) != title) continue;
            // Converting to a null view gives window coordinates, which is what the window's tap
            // expects.
            const plat::Rect f = b->convertRect(b->bounds(), nullptr);
            window.tap({f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2});
            return;
        }
        // This failure is not fatal: the test goes on, and its following checks show what the
        // missing tap changed.
        ADD_FAILURE() << "no button " << title;
    }
    // The first n white keys, each with a point low on its face (below the black keys).
    std::vector<std::pair<std::shared_ptr<QXKeyboardKey>, plat::Point>> whiteKeys(std::size_t n) const {
        std::vector<std::pair<std::shared_ptr<QXKeyboardKey>, plat::Point>> out;
        for (const auto& k : keyboard->keys()) {
            // Fewer than n keys come back if the keyboard has fewer white ones, so callers assert
            // the size before indexing.
            if (k->isBlackKey || out.size() == n) continue;
            const plat::Rect f = k->convertRect(k->bounds(), nullptr);
            // The point lies 85% down the key: a key from y 44 with height 200 is touched at 44 +
            // 170 = 214.
            out.emplace_back(k, plat::Point{f.midX(), f.minY() + f.height() * 0.85});
        }
        return out;
    }
    // The finger goes down and up at one point with nothing in between, so what still sounds
    // afterwards is held by the keyboard itself.
    void press(std::int64_t id, plat::Point p) {
        window.touchDown(id, p);
        window.touchUp(id, p);
    }

    foundation_test::TemporaryHome home;
    plat::OffscreenWindow window;
    std::shared_ptr<plat::ViewController> controller;
    // Not owned: the view hierarchy keeps the keyboard alive, so the pointer is good only as long
    // as the controller's view.
    QXKeyboardView* keyboard = nullptr;
};

TEST(QXKeyboardSceneTest, OutletsAndLayout) {
    KeyboardSceneTestWindow s;
    ASSERT_TRUE(s.keyboard);
    plat::View* toolbar = s.controller->outlet("toolbarView");
    ASSERT_TRUE(toolbar);
    // The keyboard must hold the very toolbar the scene exposes, not another view with the same
    // frame.
    EXPECT_EQ(s.keyboard->toolbarView, toolbar);
    EXPECT_EQ(toolbar->frame(), (plat::Rect{0, 0, 960, QXKeyboardScene::kToolbarHeight}));
    EXPECT_EQ(s.keyboard->frame().origin.y, QXKeyboardScene::kToolbarHeight);
    EXPECT_FALSE(s.keyboard->keys().empty());
    const auto& buttons = s.controller->outletCollection("toolbarButtons");
    ASSERT_EQ(buttons.size(), 11u);
    // Buttons fit the toolbar, side by side without overlap.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const plat::Rect f = buttons[i]->frame();
        EXPECT_LE(f.origin.x + f.size.width, 960.0);
        // The first button has no left neighbour. Touching edges are allowed: after a button at x
        // 10 with width 70, the next may start at 80.
        if (i > 0) {
            EXPECT_GE(f.origin.x, buttons[i - 1]->frame().origin.x + buttons[i - 1]->frame().size.width);
        }
    }
}

// Each toggle is compared with the state read before its tap, so the test does not depend on the
// keyboard's default octave or glide setting.
TEST(QXKeyboardSceneTest, ButtonsSendTheirActionsToTheUnit) {
    KeyboardSceneTestWindow s;
    ASSERT_TRUE(s.keyboard);
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    std::vector<std::string> sent;
    // This block records each message and then passes it on, so the real unit still receives the
    // events. The captured shared_ptr keeps the unit alive for as long as the block exists.
    s.keyboard->midiBlock = [&sent, unit](plat::EventSampleTime t, std::uint8_t cable, std::int64_t n, const std::uint8_t* b) {
        // The length is given explicitly because MIDI data may contain zero bytes, which would
        // otherwise end the string.
        sent.emplace_back(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
        return unit->scheduleMIDIEventBlock()(t, cable, n, b);
    };
    const int octave = s.keyboard->octave;
    s.tap("OCT +");
    EXPECT_EQ(s.keyboard->octave, octave + 1);
    // The title uses the typographic minus sign in UTF-8, not a hyphen. tap() compares titles byte
    // for byte, so a plain "-" would find no button.
    s.tap("OCT \xE2\x88\x92");
    EXPECT_EQ(s.keyboard->octave, octave);
    const bool glide = s.keyboard->glideEnabled;
    s.tap("GLIDE");
    EXPECT_EQ(s.keyboard->glideEnabled, !glide);
    s.tap("LATCH");
    EXPECT_TRUE(s.keyboard->latchEnabled());
    // Messages from the earlier taps are dropped, so the comparison below covers PANIC alone.
    sent.clear();
    s.tap("PANIC");
    // The one message expected is control change 123, all notes off, on the first channel. Its
    // last byte is zero, hence the explicit length of 3.
    EXPECT_EQ(sent, (std::vector<std::string>{std::string("\xB0\x7B\x00", 3)}));
    s.tap("LATCH");
    EXPECT_FALSE(s.keyboard->latchEnabled());
}

// The toolbar's MPE button decides what two fingers send: on, a channel each; off, one channel.
TEST(QXKeyboardSceneTest, MPEButtonSwitchesPerNoteChannels) {
    KeyboardSceneTestWindow s;
    ASSERT_TRUE(s.keyboard);
    std::vector<std::string> ons;
    s.keyboard->midiBlock = [&ons](plat::EventSampleTime, std::uint8_t, std::int64_t n, const std::uint8_t* b) {
        // Only note-ons are kept: the high half of the status byte is the message type and the low
        // half the channel.
        if (n == 3 && (b[0] & 0xF0) == 0x90) ons.emplace_back(reinterpret_cast<const char*>(b), 3);
        return plat::AudioStatus(plat::AudioError::NoError);
    };
    std::vector<plat::Point> fingers;
    for (const auto& [key, p] : s.whiteKeys(2)) fingers.push_back(p);
    ASSERT_EQ(fingers.size(), 2u);
    // Both fingers are down before either lifts, so the notes overlap. The result is true only for
    // two note-ons on different channels: status bytes 0x91 and 0x92 give true, 0x90 twice gives
    // false.
    const auto playTwo = [&] {
        ons.clear();
        for (std::int64_t i = 0; i < 2; ++i) s.window.touchDown(i + 1, fingers[static_cast<std::size_t>(i)]);
        for (std::int64_t i = 0; i < 2; ++i) s.window.touchUp(i + 1, fingers[static_cast<std::size_t>(i)]);
        return ons.size() == 2 && (ons[0][0] & 0x0F) != (ons[1][0] & 0x0F);
    };
    // Both list values are computed before the first tap. If MPE starts off, the list is {true,
    // false}, each tap brings the keyboard to the next value, and it ends as it began.
    for (const bool perNote : {!s.keyboard->mpeEnabled, s.keyboard->mpeEnabled}) {
        s.tap("MPE");
        EXPECT_EQ(s.keyboard->mpeEnabled, perNote);
        EXPECT_EQ(playTwo(), perNote) << ons.size() << " notes";
    }
}

// With LATCH on, a touch holds its key: the note sounds after the finger lifts (no note-off) and the
// key stays lit; touching it again releases it, and switching LATCH off releases the rest.
TEST(QXKeyboardSceneTest, LatchButtonHoldsTouchedKeys) {
    KeyboardSceneTestWindow s;
    ASSERT_TRUE(s.keyboard);
    std::vector<std::string> notes;  // note-ons and note-offs as sent
    s.keyboard->midiBlock = [&notes](plat::EventSampleTime, std::uint8_t, std::int64_t n, const std::uint8_t* b) {
        if (n == 3 && ((b[0] & 0xF0) == 0x90 || (b[0] & 0xF0) == 0x80)) notes.emplace_back(reinterpret_cast<const char*>(b), 3);
        return plat::AudioStatus(plat::AudioError::NoError);
    };
    // By MIDI convention a note-on with velocity 0 is a note-off, so both forms count: 80 3C 40
    // and 90 3C 00 each end note 60.
    const auto isOff = [](const std::string& m) { return (m[0] & 0xF0) == 0x80 || m[2] == 0; };
    const auto keys = s.whiteKeys(2);
    ASSERT_EQ(keys.size(), 2u);
    const auto& [first, firstPoint] = keys[0];
    const auto& [second, secondPoint] = keys[1];
    // The unlit colour is sampled before any touch, at the point that is pressed later, so both
    // comparisons below look at the same pixel.
    const plat::Color idle = s.window.snapshot().pixelAtPoint(firstPoint);

    s.tap("LATCH");
    ASSERT_TRUE(s.keyboard->latchEnabled());
    s.press(1, firstPoint);
    // The finger is already up again here, so a count of one means that lifting it sent nothing.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_FALSE(isOff(notes[0]));
    EXPECT_EQ(static_cast<std::uint8_t>(notes[0][1]), first->note);
    EXPECT_TRUE(first->isSelected());
    EXPECT_NE(s.window.snapshot().pixelAtPoint(firstPoint), idle) << "a latched key is drawn lit";
    // The message is copied because notes is cleared before the release is compared with it.
    const std::string firstOn = notes[0];

    s.press(2, secondPoint);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_FALSE(isOff(notes[1]));
    // Latching a second key must add to the held ones, not replace the first.
    EXPECT_TRUE(first->isSelected());
    EXPECT_TRUE(second->isSelected());

    // A second touch on a latched key lets it go, on the channel its note-on used.
    notes.clear();
    s.press(3, firstPoint);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(isOff(notes[0]));
    EXPECT_EQ(notes[0][0] & 0x0F, firstOn[0] & 0x0F);
    EXPECT_EQ(notes[0][1], firstOn[1]);
    EXPECT_FALSE(first->isSelected());
    // The colour has to return exactly to the idle sample, so no trace of the highlight may
    // remain.
    EXPECT_EQ(s.window.snapshot().pixelAtPoint(firstPoint), idle);
    EXPECT_TRUE(second->isSelected());

    notes.clear();
    s.tap("LATCH");
    EXPECT_FALSE(s.keyboard->latchEnabled());
    EXPECT_FALSE(second->isSelected());
    // An empty list would let the loop below pass without checking anything and would make
    // notes[0] invalid. More than one note-off is accepted, as long as the first is for the key
    // still held.
    ASSERT_FALSE(notes.empty());
    for (const std::string& m : notes) EXPECT_TRUE(isOff(m));
    EXPECT_EQ(static_cast<std::uint8_t>(notes[0][1]), second->note);
}

}  // namespace

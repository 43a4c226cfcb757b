// The keyboard's highlight interface: highlight and select by pitch class, flashes of held and
// latched keys, simulated presses through the note engine, and cancelling every held touch.
#include "ui/keyboard/QXKeyboardView.h"

#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using keyboard_test::DelegateLog;
using keyboard_test::KeyboardEnvironment;
using keyboard_test::KeyboardWindow;

// Octave 3, range 2, piano: keys 36 to 60 (as the first set-up leaves them).
std::vector<int> keyboardHighlightNotesWhere(const QXKeyboardView& kb, bool (*pred)(const QXKeyboardKey&)) {
    std::vector<int> out;
    for (const auto& k : kb.keys())
        if (pred(*k)) out.push_back(k->note);
    std::sort(out.begin(), out.end());
    return out;
}

bool keyboardHighlightLit(const QXKeyboardKey& k) { return k.isHighlighted(); }
bool keyboardHighlightPicked(const QXKeyboardKey& k) { return k.isSelected(); }
// A flash lifts the shadow to full opacity (keys rest at 0.75 or 0.8).
bool keyboardHighlightGlows(const QXKeyboardKey& k) { return k.layer().shadowOpacity == 1.0; }

TEST(QXKeyboardViewHighlightTest, HighlightAndSelectByPitchClass) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.highlightKeyWithNote(0, true);
    EXPECT_EQ(keyboardHighlightNotesWhere(kb, keyboardHighlightLit), (std::vector<int>{36, 48, 60}));
    kb.highlightKeyWithNote(0, false);
    kb.highlightKeyWithNote(12, true);
    kb.highlightKeyWithNote(-12, true);
    EXPECT_TRUE(keyboardHighlightNotesWhere(kb, keyboardHighlightLit).empty());
    kb.selectKeyWithNote(1, true);
    EXPECT_EQ(keyboardHighlightNotesWhere(kb, keyboardHighlightPicked), (std::vector<int>{37, 49}));
    kb.selectKeyWithNote(1, false);
    EXPECT_TRUE(keyboardHighlightNotesWhere(kb, keyboardHighlightPicked).empty());
    EXPECT_TRUE(k.midi.messages.empty());
}

TEST(QXKeyboardViewHighlightTest, FlashesReachHeldKeysOrWithLatchEveryKey) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    plat::MainQueue& q = plat::MainQueue::main();
    // No finger: nothing flashes without latch.
    kb.highlightActiveKeyWithNote(60);
    kb.triggerHighlightForActiveKeyWithNote(60);
    EXPECT_TRUE(keyboardHighlightNotesWhere(kb, keyboardHighlightGlows).empty());
    kb.setLatchEnabled(true);
    kb.triggerHighlightForActiveKeyWithNote(60);
    EXPECT_EQ(keyboardHighlightNotesWhere(kb, keyboardHighlightGlows), (std::vector<int>{60}));
    q.advanceBy(0.11);
    EXPECT_TRUE(keyboardHighlightNotesWhere(kb, keyboardHighlightGlows).empty());
    kb.setLatchEnabled(false);

    // A held key flashes; repeats keep it lit until 0.1 s after the last one.
    k.window.touchDown(1, k.at(48));
    EXPECT_FALSE(kb.isTrackingTouches());
    for (int i = 0; i < 3; ++i) {
        kb.highlightActiveKeyWithNote(48);
        q.advanceBy(0.02);
    }
    q.advanceBy(0.07);
    EXPECT_EQ(keyboardHighlightNotesWhere(kb, keyboardHighlightGlows), (std::vector<int>{48}));
    q.advanceBy(0.02);
    EXPECT_TRUE(keyboardHighlightNotesWhere(kb, keyboardHighlightGlows).empty());
    kb.triggerHighlightForActiveKeyWithNote(50);
    EXPECT_TRUE(keyboardHighlightNotesWhere(kb, keyboardHighlightGlows).empty());
    k.window.touchUp(1, k.at(48));
}

TEST(QXKeyboardViewHighlightTest, SimulatedPressesPlayEveryKeyOfTheNote) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.midiOutputChannel = 1;
    kb.pressKeyWithNote(60, true);
    EXPECT_TRUE(k.key(60)->isSelected());
    EXPECT_TRUE(kb.activeKeys().empty());
    kb.pressKeyWithNote(60, false);
    EXPECT_FALSE(k.key(60)->isSelected());
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"90 3c 7f", "80 3c 00"}));
    // Two rows carry notes twice: one note-on per key.
    k.midi.messages.clear();
    kb.setNumRows(2);
    kb.setOctaveRange(1);
    k.midi.messages.clear();
    kb.pressKeyWithNote(48, true);
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"90 30 7f", "90 30 7f"}));
    kb.pressKeyWithNote(30, true);  // no key: nothing
    EXPECT_EQ(k.midi.notes().size(), 2u);
}

// In latch mode a press in code latches like a finger would: no note-off, and its release keeps
// the key latched; a second press unlatches it.
TEST(QXKeyboardViewHighlightTest, SimulatedPressInLatchModeLatchesWithoutAStrayNoteOff) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.midiOutputChannel = 1;
    kb.setLatchEnabled(true);
    kb.pressKeyWithNote(60, true);
    EXPECT_TRUE(k.key(60)->isSelected());
    kb.pressKeyWithNote(60, false);
    EXPECT_TRUE(k.key(60)->isSelected());
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"90 3c 7f"}));
    kb.pressKeyWithNote(60, true);
    EXPECT_FALSE(k.key(60)->isSelected());
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"90 3c 7f", "80 3c 00"}));
}

TEST(QXKeyboardViewHighlightTest, SimulatedReleaseUsesThePressChannelWithRotation) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.midiOutputMode = 1;
    kb.pressKeyWithNote(60, true);
    kb.pressKeyWithNote(60, false);
    ASSERT_EQ(k.midi.notes().size(), 2u);
    EXPECT_EQ(k.midi.notes()[0], "91 3c 7f");
    EXPECT_EQ(k.midi.notes()[1], "81 3c 00");
    EXPECT_TRUE(kb.channelMap.empty());
}

TEST(QXKeyboardViewHighlightTest, CancelEndsEveryHeldNoteOnItsChannelOnce) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    DelegateLog log;
    kb.delegate = &log;
    kb.midiOutputMode = 1;
    kb.setLayout(1);  // overlays are drawn
    k.midi.messages.clear();
    k.window.touchDown(1, k.at(48, 0.3));
    k.window.touchDown(2, k.at(48, 0.7));
    k.window.touchDown(3, k.at(50));
    ASSERT_EQ(kb.overlays().size(), 3u);
    const std::vector<std::string> on = k.midi.notes();
    ASSERT_EQ(on.size(), 3u);
    k.midi.messages.clear();
    log.calls.clear();
    kb.cancelActiveTouches();
    // Each note goes off on the channel its touch holds: 48 on both of its channels, 50 on its one.
    std::vector<std::string> expected;
    for (const std::string& m : on) expected.push_back("8" + m.substr(1, 5) + "00");
    std::vector<std::string> got = k.midi.notes();
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "up 48"), 1);
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "up 50"), 1);
    for (const auto& [touch, overlay] : kb.overlays()) EXPECT_EQ(overlay->superview(), nullptr);
    EXPECT_TRUE(kb.channelMap.empty());
    // The real touch-ends find nothing left to end.
    k.midi.messages.clear();
    for (int id : {1, 2}) k.window.touchUp(id, k.at(48));
    k.window.touchUp(3, k.at(50));
    EXPECT_TRUE(k.midi.notes().empty());
}

TEST(QXKeyboardViewHighlightTest, CancelWithLatchKeepsLatchedNotes) {
    KeyboardEnvironment env;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.setLatchEnabled(true);
    k.window.touchDown(1, k.at(48));
    k.midi.messages.clear();
    kb.cancelActiveTouches();
    EXPECT_TRUE(k.midi.notes().empty());
    EXPECT_EQ(kb.channelMap.count(48), 1u);
    k.window.touchUp(1, k.at(48));
}

}  // namespace

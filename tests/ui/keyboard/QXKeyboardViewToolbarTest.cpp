// The keyboard's toolbar and wheel actions: wheel messages and channels, octave limits, switches
// and their stored preferences, releasing latches, panic, showing and hiding with the
// performance heights for each idiom.
#include "ui/keyboard/QXKeyboardView.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/TraitCollection.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"
#include "ui/keyboard/QXKeyboardWheel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

using keyboard_test::DelegateLog;
using keyboard_test::KeyboardEnvironment;
using keyboard_test::KeyboardWindow;

// Toolbar buttons in each state.
struct KeyboardToolbarButtons {
    // Just this one is set; the other control stays as constructed, so a test gets a selected and
    // an unselected sender without changing a button between calls.
    KeyboardToolbarButtons() { on->setSelected(true); }
    plat::Control& operator()(bool selected) { return selected ? *on : *off; }
    std::shared_ptr<plat::Control> on = std::make_shared<plat::Control>();
    std::shared_ptr<plat::Control> off = std::make_shared<plat::Control>();
};

// Restores the process's idiom after a test changes it.
struct KeyboardToolbarIdiom {
    // The idiom is process-wide, so it has to be set before the KeyboardWindow of a test is built
    // and must stay set until that window is gone. The tests get this by declaring this object
    // first, as locals are destroyed in reverse order.
    explicit KeyboardToolbarIdiom(plat::InterfaceIdiom idiom) { plat::TraitCollection::setDeviceIdiom(idiom); }
    // Goes back to pad, not to the value found at construction, so pad is the idiom the other
    // tests run with.
    ~KeyboardToolbarIdiom() { plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad); }
};

// The output channel counts from 1 while a MIDI status byte counts from 0: 1 gives e0 and 16 gives
// ef, and 0 is sent like 1. Bend is a 14-bit number with its low seven bits first: 0.5 of 16383 is
// 8191 after truncation, which is 7f 3f. Mod is controller 1 with seven bits: 0.5 of 127 truncates
// to 63, or 3f.
TEST(QXKeyboardViewToolbarTest, WheelsSendOnTheOutputChannel) {
    KeyboardEnvironment env;
    KeyboardToolbarButtons keyboardToolbarButton;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    DelegateLog log;
    kb.delegate = &log;
    auto wheelView = std::make_shared<QXKeyboardWheel>();
    QXKeyboardWheel& wheel = *wheelView;
    struct Case {
        int outputChannel;
        float value;
        const char* bend;
        const char* mod;
    };
    const Case cases[] = {
        {0, 0.5f, "e0 7f 3f", "b0 01 3f"},
        {1, 1.0f, "e0 7f 7f", "b0 01 7f"},
        {16, 0.0f, "ef 00 00", "bf 01 00"},
    };
    for (const Case& c : cases) {
        k.midi.messages.clear();
        kb.midiOutputChannel = c.outputChannel;
        wheel.value = c.value;
        kb.pitchWheelAction(wheel);
        kb.modWheelAction(wheel);
        EXPECT_EQ(k.midi.messages, (std::vector<std::string>{c.bend, c.mod})) << c.outputChannel;
    }
    // The log is not cleared between cases, so its front is the bend of the first case and its
    // back the mod of the last. The delegate hears the wheel's own value, not the MIDI number.
    EXPECT_EQ(log.calls.front(), "bend 0.5");
    EXPECT_EQ(log.calls.back(), "mod 0");
}

// The lowest key is 12 * octave + root note and the highest lies 24 above it; both limits are
// tested through the buttons, since the octave field itself takes any number.
TEST(QXKeyboardViewToolbarTest, OctaveStaysWithinTheMIDIRange) {
    KeyboardEnvironment env;
    KeyboardToolbarButtons keyboardToolbarButton;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    kb.octave = 0;
    // Kept to compare key objects: the octave number stays at 0, so a different front key is what
    // shows the rebuild.
    const auto before = kb.keys().front();
    kb.octaveDown(keyboardToolbarButton(false));
    EXPECT_EQ(kb.octave, 0);
    EXPECT_NE(kb.keys().front(), before);  // rebuilt all the same
    // Control change 123, all notes off, goes out even when the octave does not move, because the
    // keys that could be holding notes are replaced.
    EXPECT_EQ(k.midi.messages, (std::vector<std::string>{"b0 7b 00"}));
    kb.octaveUp(keyboardToolbarButton(false));
    EXPECT_EQ(kb.octave, 1);
    // Two octaves of keys: the top key stays at the unit's highest note, 120, whatever asks for more.
    kb.setRootNote(8);
    // Written straight to the field, past the limit. The next octaveUp must therefore bring the
    // octave down to the highest that fits: 12 * 7 + 8 = 92 for the lowest key and 116 for the top
    // one.
    kb.octave = 9;
    kb.octaveUp(keyboardToolbarButton(false));
    EXPECT_EQ(kb.octave, 7);  // keys 92 to 116; octave 8 would reach 128
    // A lower root makes room for one octave more: 12 * 8 + 0 + 24 is exactly 120, so the limit
    // itself is allowed.
    kb.setRootNote(0);
    kb.octaveUp(keyboardToolbarButton(false));
    EXPECT_EQ(kb.octave, 8);  // keys 96 to 120
    kb.octaveUp(keyboardToolbarButton(false));
    EXPECT_EQ(kb.octave, 8);
    int top = 0;
    // Looks at the keys that were built, since a correct octave number alone would not prove that
    // their notes stay in range.
    for (const auto& key : kb.keys()) top = std::max(top, key->note);
    EXPECT_EQ(top, 120);
}

// These five switches take the sender's selected state as their new value and write it to the
// preferences in the same call.
TEST(QXKeyboardViewToolbarTest, SwitchesFollowTheSenderAndStoreWhatSurvivesARestart) {
    KeyboardEnvironment env;
    KeyboardToolbarButtons keyboardToolbarButton;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    plat::UserDefaults& d = plat::UserDefaults::standard();
    // Pointers to members let one loop drive each action and read the flag that belongs to it.
    struct Case {
        void (QXKeyboardView::*action)(plat::Control&);
        bool QXKeyboardView::*flag;
        const char* key;
    };
    const Case cases[] = {
        {&QXKeyboardView::toggleGlide, &QXKeyboardView::glideEnabled, "kb_glideEnabled"},
        {&QXKeyboardView::toggleSlide, &QXKeyboardView::slideEnabled, "kb_slideEnabled"},
        {&QXKeyboardView::togglePressure, &QXKeyboardView::pressureEnabled, "kb_pressureEnabled"},
        {&QXKeyboardView::toggleVelocity, &QXKeyboardView::velocityEnabled, "kb_velocityEnabled"},
        {&QXKeyboardView::toggleMPEMode, &QXKeyboardView::mpeEnabled, "kb_type"},
    };
    for (const Case& c : cases) {
        for (bool on : {true, false}) {
            (kb.*c.action)(keyboardToolbarButton(on));
            EXPECT_EQ(kb.*c.flag, on) << c.key;
            // The stored value is checked apart from the flag, and for off as well as on, so a
            // switch that stored its state just when turned on would fail.
            EXPECT_EQ(d.boolForKey(c.key), on) << c.key;
        }
    }
    // Note repeat and chord memory flip whatever the sender shows; latch is not stored.
    kb.toggleNoteRepeat(keyboardToolbarButton(false));
    EXPECT_TRUE(kb.noteRepeatEnabled());
    // The sender's state is the opposite of the result in both calls, which a switch that copied
    // the sender could not give.
    kb.toggleNoteRepeat(keyboardToolbarButton(true));
    EXPECT_FALSE(kb.noteRepeatEnabled());
    kb.toggleChordMemory(keyboardToolbarButton(false));
    EXPECT_TRUE(kb.chordMemoryEnabled());
    // Turning chord memory off also forgets the chord, so a chord is put in first to give the last
    // check something to lose.
    kb.chordMemory = {0, 4, 7};
    kb.toggleChordMemory(keyboardToolbarButton(false));
    EXPECT_FALSE(kb.chordMemoryEnabled());
    EXPECT_TRUE(kb.chordMemory.empty());
}

// The MPE button is what the musician hears: on, each finger takes a channel of its own; off,
// every note goes out on the output channel.
TEST(QXKeyboardViewToolbarTest, MPEButtonSwitchesPerNoteChannels) {
    KeyboardEnvironment env;
    KeyboardToolbarButtons keyboardToolbarButton;
    KeyboardWindow k;
    QXKeyboardView& kb = *k.keyboard;
    // Channel 1 appears as 0 in a status byte, so the notes sent with MPE off start with 90.
    kb.midiOutputChannel = 1;
    // The notes are read from the built keys, so the test does not depend on the octave the
    // keyboard starts in.
    std::vector<int> white;
    for (const auto& key : kb.keys())
        if (!key->isBlackKey) white.push_back(key->note);
    // Sorted because the order of keys() is not relied on; a and b are then the two lowest white
    // notes.
    std::sort(white.begin(), white.end());
    ASSERT_GE(white.size(), 2u);
    const int a = white[0], b = white[1];
    char on[2][16];
    std::snprintf(on[0], sizeof on[0], "%02x 7f", a);
    std::snprintf(on[1], sizeof on[1], "%02x 7f", b);
    // Both fingers are down together before either lifts, so with MPE on two channels are needed
    // at the same time.
    const auto playTwo = [&] {
        k.midi.messages.clear();
        k.window.touchDown(1, k.at(a, 0.5, 0.9));
        k.window.touchDown(2, k.at(b, 0.5, 0.9));
        k.window.touchUp(1, k.at(a, 0.5, 0.9));
        k.window.touchUp(2, k.at(b, 0.5, 0.9));
        std::vector<std::string> ons;
        for (const std::string& m : k.midi.notes())
            if (m[0] == '9') ons.push_back(m);
        return ons;
    };
    // Notes go out as 91 and 92, channels 2 and 3, which leaves channel 1 free of notes. Switching
    // back on the same view shows that both notes return to 90.
    kb.toggleMPEMode(keyboardToolbarButton(true));
    EXPECT_EQ(kb.midiOutputMode, 1);
    EXPECT_EQ(playTwo(), (std::vector<std::string>{std::string("91 ") + on[0], std::string("92 ") + on[1]}));
    kb.toggleMPEMode(keyboardToolbarButton(false));
    EXPECT_EQ(kb.midiOutputMode, 0);
    EXPECT_EQ(playTwo(), (std::vector<std::string>{std::string("90 ") + on[0], std::string("90 ") + on[1]}));
}

// LATCH off and PANIC both let every latched key go: all-notes-off, then each note's own off, a
// key-up report for every key; PANIC leaves the latch on for the next keys.
TEST(QXKeyboardViewToolbarTest, LatchOffAndPanicReleaseEverythingInOrder) {
    for (const bool panic : {false, true}) {
        SCOPED_TRACE(panic ? "PANIC" : "LATCH off");
        KeyboardEnvironment env;
        KeyboardToolbarButtons keyboardToolbarButton;
        KeyboardWindow k;
        QXKeyboardView& kb = *k.keyboard;
        DelegateLog log;
        kb.delegate = &log;
        // Mode 1 is what the MPE button sets; it gives each latched note a channel of its own, so
        // the release has three different channels to close.
        kb.midiOutputMode = 1;
        k.midi.messages.clear();
        kb.toggleLatch(keyboardToolbarButton(true));
        EXPECT_TRUE(kb.latchEnabled());
        EXPECT_TRUE(k.midi.messages.empty());
        // Each tap ends with the finger lifted, so the three entries in channelMap are there
        // because of the latch.
        for (int n : {48, 52, 55}) k.window.tap(k.at(n));
        ASSERT_EQ(kb.channelMap.size(), 3u);
        // Copied, because the release empties channelMap and the expected note-offs need the
        // channels it held.
        const std::map<int, int> channels = kb.channelMap;

        k.midi.messages.clear();
        log.calls.clear();
        if (panic) kb.panic(keyboardToolbarButton(false));
        else kb.toggleLatch(keyboardToolbarButton(false));
        // One comparison covers both runs: PANIC leaves the latch true, the unselected latch
        // button leaves it false.
        EXPECT_EQ(kb.latchEnabled(), panic);
        std::vector<std::string> expected{"b0 7b 00"};
        char text[16];
        // A map iterates by ascending key, so the note-offs are expected in the order 48, 52, 55.
        // Each status is 0x80 with the channel in its low four bits: note 48 on channel value 1
        // would read "81 30 00".
        for (const auto& [n, c] : channels) {
            std::snprintf(text, sizeof text, "%02x %02x 00", 0x80 | c, n);
            expected.emplace_back(text);
        }
        EXPECT_EQ(k.midi.messages, expected);
        for (int n : {48, 52, 55}) EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "up " + std::to_string(n)), 1);
        // Every key hears a key-up report, sounding or not.
        EXPECT_EQ(std::count_if(log.calls.begin(), log.calls.end(), [](const std::string& s) { return s.rfind("upKey", 0) == 0; }),
                  static_cast<long>(kb.keys().size()));
        // The view's own records must be empty too: an entry left behind would still hold a
        // channel or count a key as down.
        EXPECT_TRUE(kb.channelMap.empty());
        EXPECT_TRUE(kb.mpeChannels.active.empty());
        EXPECT_EQ(kb.numKeysDown(), 0);
        for (const auto& key : kb.keys()) EXPECT_FALSE(key->isSelected() || key->isHighlighted());
    }
}

TEST(QXKeyboardViewToolbarTest, PerformanceHeightsPerIdiomAndScreen) {
    struct Case {
        plat::InterfaceIdiom idiom;
        plat::Size screen;
        bool enter;
        // Entering fills the screen height on a phone (844) and leaves 100 on a pad (1024 - 100 =
        // 924). Leaving returns to a fixed height that grows with the screen width within each
        // idiom.
        double height;
    };
    const Case cases[] = {
        {plat::InterfaceIdiom::pad, {1366, 1024}, false, 325},
        {plat::InterfaceIdiom::pad, {1366, 1024}, true, 924},
        {plat::InterfaceIdiom::pad, {1180, 820}, false, 270},
        {plat::InterfaceIdiom::pad, {1050, 800}, false, 200},
        {plat::InterfaceIdiom::phone, {844, 390}, false, 170},
        {plat::InterfaceIdiom::phone, {390, 844}, false, 110},
        {plat::InterfaceIdiom::phone, {390, 844}, true, 844},
    };
    for (const Case& c : cases) {
        KeyboardEnvironment env;
        KeyboardToolbarIdiom idiom(c.idiom);
        KeyboardToolbarButtons keyboardToolbarButton;
        KeyboardWindow k;
        QXKeyboardView& kb = *k.keyboard;
        kb.screenSize = c.screen;
        kb.togglePerformanceMode(keyboardToolbarButton(false));
        EXPECT_FALSE(kb.heightConstraint);  // not supported: nothing happens
        kb.supportsPerformanceMode = true;
        // Set to the opposite of the wanted state, so that one toggle ends in c.enter whichever
        // direction the case tests.
        kb.isPerformanceMode = !c.enter;
        kb.togglePerformanceMode(keyboardToolbarButton(false));
        EXPECT_EQ(kb.isPerformanceMode, c.enter);
        ASSERT_TRUE(kb.heightConstraint);
        EXPECT_DOUBLE_EQ(*kb.heightConstraint, c.height) << c.screen.width << " " << c.enter;
    }
}

TEST(QXKeyboardViewToolbarTest, SettingsHideAndShowTheKeyboardWithPerformanceMode) {
    for (plat::InterfaceIdiom which : {plat::InterfaceIdiom::pad, plat::InterfaceIdiom::phone}) {
        KeyboardEnvironment env;
        KeyboardToolbarIdiom idiom(which);
        KeyboardToolbarButtons keyboardToolbarButton;
        KeyboardWindow k;
        QXKeyboardView& kb = *k.keyboard;
        // Two siblings are added after the keyboard, so its place in the subview list has to
        // change both when it is hidden and when it is shown.
        auto toolbar = std::make_shared<plat::View>(plat::Rect{0, 0, 700, 30});
        auto other = std::make_shared<plat::View>(plat::Rect{0, 0, 700, 100});
        k.window.window().addSubview(toolbar);
        k.window.window().addSubview(other);
        kb.toolbarView = toolbar.get();
        kb.supportsPerformanceMode = true;
        kb.toggleSettings(keyboardToolbarButton(false));
        EXPECT_TRUE(kb.isHidden());
        // Hiding also moves the keyboard to the front of the list, which is the back of the view
        // stack.
        EXPECT_EQ(k.window.window().subviews().front().get(), &kb);
        // Only a phone switches performance mode on when hiding.
        EXPECT_EQ(kb.isPerformanceMode, which != plat::InterfaceIdiom::pad);
        kb.toggleSettings(keyboardToolbarButton(false));
        EXPECT_FALSE(kb.isHidden());
        // Showing switches performance mode off, which on a phone undoes what hiding switched on.
        EXPECT_FALSE(kb.isPerformanceMode);
        const auto& order = k.window.window().subviews();
        // The toolbar comes last, directly after the keyboard, so the keyboard brought forward
        // does not cover its toolbar.
        EXPECT_EQ(order.back().get(), toolbar.get());
        EXPECT_EQ(order[order.size() - 2].get(), &kb);
    }
}

}  // namespace

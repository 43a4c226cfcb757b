// The simple keyboard: piano and pad keybeds in both orientations, latching by touch and read-back,
// latches kept over rebuilds, per-pitch-class highlight and indicators, preferences left alone,
// and the quantizer panel's use of it over a real product unit.
#include "ui/keyboard/QXSimpleKeyboardView.h"

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"
#include "ui/keyboard/QXSimpleKeyboardKey.h"
#include "ui/keyboard/QXSimpleKeyboardPadKey.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using keyboard_test::DelegateLog;
using keyboard_test::KeyboardEnvironment;
using keyboard_test::MIDILog;

// A key's frame against the expected one, to a hundredth of a point.
void simpleKeyboardViewExpectFrame(const plat::Rect& f, const plat::Rect& expected) {
    // The tolerance is needed because widths such as 280 / 12 = 23.33 have no exact binary value.
    EXPECT_NEAR(f.origin.x, expected.origin.x, 0.01);
    EXPECT_NEAR(f.origin.y, expected.origin.y, 0.01);
    EXPECT_NEAR(f.size.width, expected.size.width, 0.01);
    EXPECT_NEAR(f.size.height, expected.size.height, 0.01);
}

// A simple keyboard set up as its interface file does, then configured as the quantizer panel
// configures its scale editor, in an offscreen window.
struct SimpleKeyboardWindow {
    explicit SimpleKeyboardWindow(plat::Size size = {280, 100}, int orientation = 0, int style = 0)
        : window(size) {
        keyboard = std::make_shared<QXSimpleKeyboardView>(plat::Rect{0, 0, size.width, size.height});
        // Orientation and style are in place before awakeFromNib, as values loaded from an
        // interface file would be. The MIDI block goes in after it, so nothing sent during waking
        // reaches the log.
        keyboard->orientation = orientation;
        keyboard->style = style;
        window.window().addSubview(keyboard);
        keyboard->awakeFromNib();
        keyboard->midiBlock = midi.block();
    }
    // Leaves one row of one octave from note 12, with root 0 and layout 0. Tests that want another
    // layout, row count or range must set it after this call, which would overwrite it. The
    // delegate may be null.
    void configureAsScaleEditor(QXKeyboardViewDelegate* delegate = nullptr) {
        QXSimpleKeyboardView& kb = *keyboard;
        kb.delegate = delegate;
        kb.setNumRows(1);
        kb.setOctaveRange(1);
        // A plain field, set before setLayout, whose rebuild takes it up.
        kb.octave = 1;
        kb.setRootNote(0);
        kb.setLayout(0);
        kb.slideEnabled = kb.glideEnabled = kb.mpeEnabled = kb.pressureEnabled = false;
        // Taps are still logged with velocity 7f under this setting.
        kb.velocityDefault = 0.0f;
        // Drops whatever the setters above may have sent, so that a test sees just the messages of
        // its own steps.
        midi.messages.clear();
    }
    // Returns the first key in keys() order that carries the note, or null when the keybed has
    // none.
    std::shared_ptr<QXKeyboardKey> key(int note) const {
        for (const auto& k : keyboard->keys())
            if (k->note == note) return k;
        return nullptr;
    }
    // Gives the point to tap for a note, which must be on the keybed because the key is used
    // without a null check. For C at {0, 0, 40, 100} it is (20, 50), clear of Db, which starts at
    // x 30. For Db at {30, 0, 20, 65} it is (40, 32.5), on the sharp itself. The keyboard sits at
    // the window's origin, so key frames serve as window positions.
    plat::Point at(int note) const {
        const plat::Rect f = key(note)->frame();
        // Low on the key: a sharp's lower part lies over no neighbour.
        return {f.origin.x + f.size.width / 2, f.origin.y + f.size.height * 0.5};
    }
    // Sorted because keys() lists the sharps after the naturals rather than by pitch.
    std::vector<int> notes() const {
        std::vector<int> out;
        for (const auto& k : keyboard->keys()) out.push_back(k->note);
        std::sort(out.begin(), out.end());
        return out;
    }

    plat::OffscreenWindow window;
    MIDILog midi;
    std::shared_ptr<QXSimpleKeyboardView> keyboard;
};

// Lets the tests compare latched and highlighted notes without relying on the order in which the
// keyboard reports them. Duplicates are kept, so a note reported twice still fails.
std::vector<int> simpleKeyboardSorted(std::vector<int> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// --- Keybeds ---------------------------------------------------------------------------------------

TEST(QXSimpleKeyboardViewTest, PianoKeybedsPerLayoutAndOrientation) {
    struct Case {
        const char* name;
        plat::Size size;
        int orientation, layout, rows;
        int note;
        plat::Rect frame;
        bool sharp;
    };
    // Layout 0 shares the length among 7 naturals, 280 / 7 = 40 each. A sharp is centred on the
    // border between two: Db is 20 wide around x 40, so it starts at 30, and it is 65 high.
    // Stacked, Db is 26 high around y 40, so it starts at 27, and it covers the right half. Layout
    // 1 gives all 12 notes equal columns. In the two-row grid row 0 is at the bottom and row 1
    // begins 5 semitones higher, at 12 + 5 = 17.
    const Case cases[] = {
        {"natural C", {280, 100}, 0, 0, 1, 12, {0, 0, 40, 100}, false},
        {"natural B", {280, 100}, 0, 0, 1, 23, {240, 0, 40, 100}, false},
        {"sharp Db between C and D", {280, 100}, 0, 0, 1, 13, {30, 0, 20, 65}, true},
        {"sharp Bb", {280, 100}, 0, 0, 1, 22, {230, 0, 20, 65}, true},
        {"chromatic sharp full size", {280, 100}, 0, 1, 1, 13, {280.0 / 12, 0, 280.0 / 12, 100}, true},
        {"chromatic last", {280, 100}, 0, 1, 1, 23, {11 * 280.0 / 12, 0, 280.0 / 12, 100}, false},
        {"stacked C at the top", {100, 280}, 1, 0, 1, 12, {0, 0, 100, 40}, false},
        {"stacked Db on the border", {100, 280}, 1, 0, 1, 13, {50, 27, 50, 26}, true},
        {"grid row 0", {280, 100}, 0, 2, 2, 12, {0, 50, 280.0 / 12, 50}, false},
        {"grid row 1 starts a fifth up", {280, 100}, 0, 2, 2, 17, {0, 0, 280.0 / 12, 50}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardEnvironment env;
        SimpleKeyboardWindow k(c.size, c.orientation);
        k.configureAsScaleEditor();
        // Comes after configureAsScaleEditor, which sets one row and layout 0 itself.
        k.keyboard->setNumRows(c.rows);
        k.keyboard->setLayout(c.layout);
        // In the grid note 17 lies in row 0 at y 50 and in row 1 at y 0. The search keeps the
        // smaller y, so that case checks the start of row 1.
        std::shared_ptr<QXKeyboardKey> key;
        // Several rows may carry a note twice: the first row's key of a grid is the lower one.
        for (const auto& candidate : k.keyboard->keys())
            if (candidate->note == c.note && (!key || candidate->frame().origin.y < key->frame().origin.y)) key = candidate;
        ASSERT_TRUE(key);
        simpleKeyboardViewExpectFrame(key->frame(), c.frame);
        EXPECT_EQ(key->isBlackKey, c.sharp);
        EXPECT_TRUE(dynamic_cast<QXSimpleKeyboardKey*>(key.get()));
        EXPECT_TRUE(key->displayNoteName);
        // Every sharp lies in front of every natural.
        const auto keys = k.keyboard->keys();
        // With no sharps on the keybed, as in the grid, this is the end of the list; the range
        // after it is empty and the check passes.
        const auto firstSharp = std::find_if(keys.begin(), keys.end(), [](const auto& x) { return x->isBlackKey; });
        EXPECT_TRUE(std::none_of(firstSharp, keys.end(), [](const auto& x) { return !x->isBlackKey; }));
    }
}

TEST(QXSimpleKeyboardViewTest, ScaleEditorPianoIsOneOctaveFromNote12) {
    KeyboardEnvironment env;
    SimpleKeyboardWindow k;
    k.configureAsScaleEditor();
    std::vector<int> expected(12);
    for (int i = 0; i < 12; ++i) expected[static_cast<std::size_t>(i)] = 12 + i;
    EXPECT_EQ(k.notes(), expected);
    // Nothing in the set-up turns latching on, so this is the simple keyboard's own default.
    EXPECT_TRUE(k.keyboard->latchEnabled());
    // Layout 2 makes every key a natural.
    k.keyboard->setLayout(2);
    for (const auto& key : k.keyboard->keys()) EXPECT_FALSE(key->isBlackKey);
}

TEST(QXSimpleKeyboardViewTest, PadBandsPerOrientation) {
    struct Case {
        const char* name;
        plat::Size size;
        int orientation;
        int note;
        plat::Rect frame;
    };
    // Each semitone has its own column, 240 / 12 = 20 wide, and the band depends on whether the
    // note is a sharp. Db is column 1, so x is 20; B is column 11, so x is 220. Stacked, the
    // columns become rows: Eb is 15 - 12 = 3 steps down, at y 60.
    const Case cases[] = {
        {"natural C in the lower band", {240, 100}, 0, 12, {0, 50, 20, 50}},
        {"sharp Db in the upper band", {240, 100}, 0, 13, {20, 0, 20, 50}},
        {"natural B last column", {240, 100}, 0, 23, {220, 50, 20, 50}},
        {"stacked natural C left", {100, 240}, 1, 12, {0, 0, 50, 20}},
        {"stacked sharp Eb right", {100, 240}, 1, 15, {50, 60, 50, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyboardEnvironment env;
        SimpleKeyboardWindow k(c.size, c.orientation, 1);
        k.configureAsScaleEditor();
        EXPECT_EQ(k.keyboard->keys().size(), 12u);
        auto pad = std::dynamic_pointer_cast<QXSimpleKeyboardPadKey>(k.key(c.note));
        ASSERT_TRUE(pad);
        simpleKeyboardViewExpectFrame(pad->frame(), c.frame);
        // Pads do not carry the sharp flag, even for Db and Eb; the band alone sets them apart.
        EXPECT_FALSE(pad->isBlackKey);
        EXPECT_DOUBLE_EQ(pad->layer().shadowOpacity, 0.75);
        // A tap latches the pad and brings it to the front, its shadow over its neighbours.
        k.window.tap(k.at(c.note));
        EXPECT_TRUE(pad->isSelected());
        // The last subview is the one drawn in front.
        EXPECT_EQ(k.keyboard->subviews().back(), pad);
        EXPECT_EQ(k.keyboard->getLatchedKeys(), (std::vector<int>{c.note}));
    }
}

// --- Latching and read-back --------------------------------------------------------------------------

TEST(QXSimpleKeyboardViewTest, TapsLatchAndUnlatchAndLatchesSurviveARebuild) {
    KeyboardEnvironment env;
    SimpleKeyboardWindow k;
    DelegateLog log;
    k.configureAsScaleEditor(&log);
    k.window.tap(k.at(12));
    k.window.tap(k.at(16));
    k.window.tap(k.at(13));
    EXPECT_EQ(simpleKeyboardSorted(k.keyboard->getLatchedKeys()), (std::vector<int>{12, 13, 16}));
    // A second tap unlatches; lifting fingers sends nothing.
    k.window.tap(k.at(13));
    EXPECT_EQ(simpleKeyboardSorted(k.keyboard->getLatchedKeys()), (std::vector<int>{12, 16}));
    // Four taps give exactly four messages: note-ons for 0c, 10 and 0d, which are 12, 16 and 13,
    // then a note-off for 13 from its second tap. A message sent on lifting a finger would show up
    // as an extra entry.
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"90 0c 7f", "90 10 7f", "90 0d 7f", "80 0d 00"}));
    EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "down 16"), log.calls.end());
    EXPECT_NE(std::find(log.calls.begin(), log.calls.end(), "up 13"), log.calls.end());
    // A new frame rebuilds: the keys of 12 and 16 come back selected, a note outside the keybed goes.
    k.keyboard->setFrame({0, 0, 560, 100});
    // Runs the pending layout now, so that the rebuilt keys can be checked at once: 560 / 7 = 80
    // points per natural.
    k.keyboard->layoutIfNeeded();
    EXPECT_NEAR(k.key(12)->frame().size.width, 80.0, 0.01);
    EXPECT_EQ(simpleKeyboardSorted(k.keyboard->getLatchedKeys()), (std::vector<int>{12, 16}));
    // Assigning the octave does not rebuild by itself, so setLayout follows with the layout
    // already in use. Notes 12 and 16 are then off the keybed and their latches are dropped.
    k.keyboard->octave = 2;
    k.keyboard->setLayout(0);
    EXPECT_TRUE(k.keyboard->getLatchedKeys().empty());
}

// The scale editor marks a stored scale (latched and lit keys) in its tint, the accent, and
// leaves the others dark: a tint set later reaches the keys at once.
TEST(QXSimpleKeyboardViewTest, LatchedKeysFillWithTheTintAndTheRestStayDark) {
    KeyboardEnvironment env;
    SimpleKeyboardWindow k;
    k.configureAsScaleEditor();
    const plat::Color accent = plat::Color::hex(0xE8A33D);
    // Set while the keys already exist, so they have to pick up the new tint without being made
    // again by the test.
    k.keyboard->setTintColor(accent);
    k.keyboard->setLatchedKeys({12, 15});
    const plat::Image& shot = k.window.snapshot();
    // Compares channel by channel and ignores alpha. The margin of 0.04, about 10 steps of 255,
    // absorbs rounding in the rendered pixels.
    const auto near = [](plat::Color a, plat::Color b) {
        return std::abs(a.red - b.red) < 0.04 && std::abs(a.green - b.green) < 0.04 && std::abs(a.blue - b.blue) < 0.04;
    };
    // Picks a spot that shows the key's own fill. Naturals are sampled at 0.9 of their height, y
    // 90, below the sharps, which end at y 65. Sharps are sampled near their top, 65 * 0.2 = 13.
    const auto low = [&](int note) {
        const plat::Rect f = k.key(note)->frame();
        return plat::Point{f.origin.x + f.size.width / 2, f.origin.y + f.size.height * (k.key(note)->isBlackKey ? 0.2 : 0.9)};
    };
    EXPECT_TRUE(near(shot.pixelAtPoint(low(12)), accent));  // C, latched
    EXPECT_TRUE(near(shot.pixelAtPoint(low(15)), accent));  // Eb, latched
    // The accent's red is E8, about 0.91, so a limit of 0.3 clearly tells an unlit key from a
    // latched one.
    EXPECT_LT(shot.pixelAtPoint(low(14)).red, 0.3);         // D, not latched: dark
}

TEST(QXSimpleKeyboardViewTest, PreloadedKeysUnlatchOnTheirRecordedChannel) {
    KeyboardEnvironment env;
    SimpleKeyboardWindow k;
    k.configureAsScaleEditor();
    // Preloading both selects and highlights the keys, and it sends no note-ons: the log checked
    // below holds the later note-off alone.
    k.keyboard->setLatchedKeys({14, 21});
    for (int n : {14, 21}) {
        EXPECT_TRUE(k.key(n)->isSelected()) << n;
        EXPECT_TRUE(k.key(n)->isHighlighted()) << n;
    }
    k.window.tap(k.at(14));
    // Status 81 is a note-off on the second MIDI channel, whereas a key latched by a tap is
    // released with 80. The channel therefore depends on how the key was latched.
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"81 0e 00"}));
    EXPECT_EQ(k.keyboard->getLatchedKeys(), (std::vector<int>{21}));
}

TEST(QXSimpleKeyboardViewTest, PitchClassLatchHighlightAndIndicators) {
    KeyboardEnvironment env;
    SimpleKeyboardWindow k({560, 100});
    k.configureAsScaleEditor();
    k.keyboard->setOctaveRange(2);
    // Colours are set before anything is lit, because a colour change rebuilds the keys and would
    // clear the highlights.
    k.keyboard->setIndicatorColor(plat::Color::rgb(1, 0.5, 0));
    k.keyboard->setHighlightColor(plat::Color::rgb(0, 1, 0));
    // The argument is a pitch class, not a note: 2 matches 12 + 2 = 14 and 24 + 2 = 26 on the two
    // octaves.
    k.keyboard->latchKeyWithNote(2, true);
    EXPECT_EQ(simpleKeyboardSorted(k.keyboard->getLatchedKeys()), (std::vector<int>{14, 26}));
    k.keyboard->highlightKeyWithNote(4, true);
    EXPECT_EQ(simpleKeyboardSorted(k.keyboard->getHighlightedKeys()), (std::vector<int>{16, 28}));
    EXPECT_EQ(k.key(16)->highlightColor(), plat::Color::rgb(0, 1, 0));
    // Outside 0 to 11 nothing matches.
    k.keyboard->highlightKeyWithNote(16, true);
    // If -1 wrapped round to 11, the keys 23 and 35 would latch too and the count below would be
    // 4.
    k.keyboard->latchKeyWithNote(-1, true);
    EXPECT_EQ(k.keyboard->getHighlightedKeys().size(), 2u);
    EXPECT_EQ(k.keyboard->getLatchedKeys().size(), 2u);

    // Two keys of pitch class 0 and one of pitch class 2, cast to the type that has the indicator
    // bar. An indicator set for 0 must light the first two and leave the third dark.
    auto c1 = std::dynamic_pointer_cast<QXSimpleKeyboardKey>(k.key(12));
    auto c2 = std::dynamic_pointer_cast<QXSimpleKeyboardKey>(k.key(24));
    auto d = std::dynamic_pointer_cast<QXSimpleKeyboardKey>(k.key(14));
    k.keyboard->clearIndicators();
    // Lets the fade finish, so that the next change starts from a settled bar.
    k.window.advance(0.3);
    k.keyboard->setIndicatorForNote(0, true);
    k.window.advance(0.3);
    for (const auto& key : {c1, c2}) {
        EXPECT_DOUBLE_EQ(key->indicatorView()->alpha(), 1.0);
        EXPECT_EQ(key->indicatorView()->backgroundColor(), plat::Color::rgb(1, 0.5, 0));
    }
    EXPECT_DOUBLE_EQ(d->indicatorView()->alpha(), 0.0);
    k.keyboard->clearIndicators();
    k.window.advance(0.1);
    // The presentation alpha follows the running fade: still above 0 after 0.1 seconds, exactly 0
    // after 0.3.
    EXPECT_GT(c1->indicatorView()->presentationAlpha(), 0.0);
    k.window.advance(0.2);
    EXPECT_DOUBLE_EQ(c1->indicatorView()->presentationAlpha(), 0.0);
    // Latching, highlighting and indicators driven from code stay silent; touches are what send
    // notes.
    EXPECT_TRUE(k.midi.messages.empty());

    // A colour change rebuilds: highlights and indicators go, latches stay.
    k.keyboard->setIndicatorForNote(0, true);
    k.window.advance(0.3);
    k.keyboard->setHighlightColor(plat::Color::rgb(0, 0, 1));
    EXPECT_TRUE(k.keyboard->getHighlightedKeys().empty());
    EXPECT_EQ(simpleKeyboardSorted(k.keyboard->getLatchedKeys()), (std::vector<int>{14, 26}));
    auto fresh = std::dynamic_pointer_cast<QXSimpleKeyboardKey>(k.key(12));
    // Holding c1 keeps the old key alive, so the new one cannot have landed at the same address
    // and the comparison is sound.
    EXPECT_NE(fresh, c1);
    // A new bar has no colour until an indicator call reaches its key.
    EXPECT_FALSE(fresh->indicatorView()->backgroundColor());
}

TEST(QXSimpleKeyboardViewTest, ReadsTheSharedPreferencesButNeverStoresThem) {
    KeyboardEnvironment env;
    plat::UserDefaults& d = plat::UserDefaults::standard();
    d.setBool("keyboardPrefsInitialized", true);
    // Stored before the keyboard is made, since it reads them while being set up. The key strings
    // must be spelled exactly as here: the layout of 1 checked below comes from this one.
    d.setInteger("kb_leyout", 1);
    d.setInteger("kb_octaveRange", 3);
    d.setInteger("kb_numRows", 2);
    d.setInteger("rb_root", 5);
    d.setBool("kb_type", true);
    d.setBool("kb_glideEnabled", true);
    SimpleKeyboardWindow k;
    EXPECT_EQ(k.keyboard->layout(), 1);
    EXPECT_EQ(k.keyboard->octaveRange(), 3);
    // Sets layout, range, rows, root and glide to values that differ from the stored ones, so a
    // setter that saved its value would be caught below.
    k.configureAsScaleEditor();
    k.keyboard->setScale(4);
    EXPECT_EQ(d.integerForKey("kb_leyout"), 1);
    EXPECT_EQ(d.integerForKey("kb_octaveRange"), 3);
    EXPECT_EQ(d.integerForKey("kb_numRows"), 2);
    EXPECT_EQ(d.integerForKey("rb_root"), 5);
    EXPECT_EQ(d.boolForKey("kb_type"), true);
    EXPECT_EQ(d.boolForKey("kb_glideEnabled"), true);
}

// --- The quantizer panel's scale editor over the product unit ------------------------------------------

// The panel's delegate: a key-down sets the quantizer's scale and root parameters to 0.
struct SimpleKeyboardQuantizerPanel : QXKeyboardViewDelegate {
    // Not owned, and it must be set before the first call of set, which uses it unchecked.
    TZ1Unit* unit = nullptr;
    // Looks the parameter up under the tessaryn group. An unknown identifier is silently ignored,
    // so a misspelt one shows up just as a value that did not change.
    void set(const char* identifier, float value) {
        if (plat::Parameter* p = unit->parameterTree()->parameterForKeyPath(std::string("tessaryn.") + identifier))
            p->setValue(value);
    }
    void keyboardViewDidReceiveKeyDown(int) override {
        set("quantizerScale", 0.0f);
        set("quantizerRoot", 0.0f);
    }
    // Unlatching a key arrives here and leaves both parameters alone.
    void keyboardViewDidReceiveKeyUp(int) override {}
    void keyboardViewDidReceivePitchbend(float) override {}
    void keyboardViewDidReceiveModwheel(float) override {}
    void keyboardViewDidReceiveAftertouch(int, float) override {}
    void keyboardViewDidReceiveYSlide(int, float) override {}
};

TEST(QXSimpleKeyboardViewTest, QuantizerScaleEditorLatchesTapsAndWritesTheUserScaleBack) {
    KeyboardEnvironment env;
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    unit->setQuantizerCustomScale({12, 16, 19});  // C, E, G
    SimpleKeyboardQuantizerPanel panel;
    panel.unit = unit.get();
    // Starts away from 0, so that the 0 found after the taps must come from the delegate's
    // key-down.
    panel.set("quantizerScale", 3.0f);
    SimpleKeyboardWindow k;
    k.keyboard->midiBlock = nullptr;  // the panel installs no output
    k.configureAsScaleEditor(&panel);
    // The panel preloads the stored pitch classes; empty entries read as 11 and are dropped.
    std::vector<int> stored;
    for (int n : unit->getQuantizerCustomScale())
        if (n >= 12) stored.push_back(n);
    // Done before the taps, so that tapping 16 releases a stored note instead of adding one.
    k.keyboard->setLatchedKeys(stored);
    EXPECT_EQ(simpleKeyboardSorted(k.keyboard->getLatchedKeys()), (std::vector<int>{12, 16, 19}));
    // Unlatch E, latch D and A by taps.
    for (int n : {16, 14, 21}) k.window.tap(k.at(n));
    // From 12, 16 and 19, the taps take away 16 and add 14 and 21.
    std::vector<int> picked = simpleKeyboardSorted(k.keyboard->getLatchedKeys());
    EXPECT_EQ(picked, (std::vector<int>{12, 14, 19, 21}));
    EXPECT_FLOAT_EQ(unit->parameterTree()->parameterForKeyPath("tessaryn.quantizerScale")->value(), 0.0f);
    // Replaces the stored scale rather than adding to it: 16 must be missing when it is read back,
    // through the same filter for empty entries.
    unit->setQuantizerCustomScale(picked);
    std::vector<int> back;
    for (int n : unit->getQuantizerCustomScale())
        if (n >= 12) back.push_back(n);
    EXPECT_EQ(simpleKeyboardSorted(back), (std::vector<int>{12, 14, 19, 21}));
}

}  // namespace

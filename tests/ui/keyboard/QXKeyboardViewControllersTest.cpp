// The keyboard view's side column (note-repeat rates, arpeggiator displays, wheels, XY controller,
// strum key, on either side), the value list an arpeggiator display opens, the CC layout's knob
// and button messages, and two end-to-end checks through the product unit.
#include "ui/keyboard/QXKeyboardView.h"

#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/widgets/StackView.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"
#include "tests/ui/keyboard/KeyboardUnitTestSupport.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/keyboard/QXKeyboardChordKey.h"
#include "ui/keyboard/QXKeyboardWheel.h"
#include "ui/keyboard/QXKeyboardXYPadKey.h"
#include "ui/keyboard/QXValueSelectTableViewController.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using keyboard_test::KeyboardEnvironment;
using keyboard_test::KeyboardWindow;

template <class T>
std::vector<std::shared_ptr<T>> controllersTestViews(const plat::View& v) {
    // Looks at direct subviews only and keeps their order, so views nested inside a stack are not
    // found. The dynamic cast also accepts classes derived from T.
    std::vector<std::shared_ptr<T>> out;
    for (const auto& s : v.subviews())
        if (auto t = std::dynamic_pointer_cast<T>(s)) out.push_back(t);
    return out;
}

// Collects what the keyboard view reports to its owner. Holding the presented controller by
// shared_ptr keeps it alive after the callback, so a test can go on to drive it; each new
// presentation replaces the one before.
struct ControllersTestDelegate : keyboard_test::DelegateLog {
    std::vector<int> rates, modes;
    std::shared_ptr<plat::ViewController> presented;
    void keyboardViewRepeatRateChanged(int rate) override { rates.push_back(rate); }
    void keyboardViewArpModeChanged(int mode) override { modes.push_back(mode); }
    void keyboardViewWantsToPresentViewController(std::shared_ptr<plat::ViewController> c) override { presented = c; }
};

// Takes one keyboard through the controller types in turn, so each setControllerType call must
// also clear away what the previous type put in the column.
TEST(QXKeyboardViewControllersTest, StripPerTypeAndSide) {
    KeyboardEnvironment env;
    KeyboardWindow k({1000, 200});
    QXKeyboardView& kb = *k.keyboard;
    kb.setLayout(1);
    kb.setControllerWidth(100);
    kb.setControllerType(1);
    ASSERT_TRUE(kb.pitchWheel && kb.modWheel);
    // Two wheels of 35 with gaps of 10 fill the column: 10 + 35 + 10 + 35 + 10 = 100. On the right
    // side the column starts at 1000 - 100 = 900, which puts the pitch wheel at 910.
    EXPECT_EQ(kb.pitchWheel->frame(), (plat::Rect{10, 0, 35, 200}));
    EXPECT_EQ(kb.modWheel->frame(), (plat::Rect{55, 0, 35, 200}));
    EXPECT_EQ(kb.modWheel->wheelType(), 1);
    EXPECT_EQ(controllersTestViews<QXKeyboardWheel>(kb).size(), 2u);
    // The mod wheel dragged to the top sends controller 1 at full.
    k.midi.messages.clear();
    // x = 72 falls inside the mod wheel, which spans 55 to 90. The drag ends 20 points above the
    // top edge, so the value has to stop at 0x7f, the highest a MIDI data byte can hold.
    k.window.touchDown(1, {72, 100});
    k.window.touchMove(1, {72, -20});
    k.window.touchUp(1, {72, -20});
    ASSERT_FALSE(k.midi.notes().empty());
    EXPECT_EQ(k.midi.notes().back(), "b0 01 7f");
    kb.setControllerPosition(1);
    EXPECT_EQ(kb.pitchWheel->frame().origin.x, 910.0);

    auto xy = std::make_shared<KBMapping>("xy");
    // Entry 0 serves the x axis and entry 1 the y axis: xCC is expected to be 16 and yLabel "RES".
    xy->notes = {16, 17};
    xy->labels = {"CUT", "RES"};
    kb.setControllerType(2);
    kb.setMapping(xy, 1);
    ASSERT_TRUE(kb.xyController);
    auto* pad = dynamic_cast<QXKeyboardXYPadKey*>(kb.xyController.get());
    ASSERT_NE(pad, nullptr);
    // The pad starts 5 points into the 100-point column and takes the remaining 95: 900 + 5 = 905
    // on the right, and 5 for the strum key on the left further down.
    EXPECT_EQ(pad->frame(), (plat::Rect{905, 0, 95, 200}));
    EXPECT_TRUE(pad->isLatched);
    EXPECT_EQ(pad->xCC, 16);
    EXPECT_EQ(pad->yLabel, std::optional<std::string>("RES"));
    // Touched straight from the window: its two controllers on channel 0; latched, a release sends nothing.
    k.midi.messages.clear();
    k.window.touchDown(1, {950, 100});
    k.window.touchUp(1, {950, 100});
    // Controllers 16 and 17 are 0x10 and 0x11. The touch is 45 points into a width of 95, and 45 /
    // 95 * 127 = 60.2 gives 0x3c; halfway down, 63.5 gives 0x3f, so the fraction is cut off, not
    // rounded up.
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"b0 10 3c", "b0 11 3f"}));
    EXPECT_TRUE(controllersTestViews<QXKeyboardWheel>(kb).empty());

    kb.setControllerType(3);
    ASSERT_TRUE(kb.strumController);
    EXPECT_EQ(kb.strumController->frame(), (plat::Rect{905, 0, 95, 200}));
    EXPECT_EQ(controllersTestViews<QXKeyboardStrumKey>(kb).size(), 1u);
    kb.setControllerPosition(0);
    EXPECT_EQ(kb.strumController->frame().origin.x, 5.0);

    // Type 0 comes straight after the strum key and must remove it; 4 and -1 lie outside the types
    // that have a strip and must leave the column empty too.
    for (int type : {0, 4, -1}) {
        kb.setControllerType(type);
        EXPECT_TRUE(controllersTestViews<QXKeyboardWheel>(kb).empty()) << type;
        EXPECT_TRUE(controllersTestViews<QXKeyboardStrumKey>(kb).empty()) << type;
        EXPECT_TRUE(controllersTestViews<QXKeyboardXYPadKey>(kb).empty()) << type;
    }
}

// The rate buttons of the REPEAT column, top row first, left to right.
std::vector<std::shared_ptr<QXButton>> controllersTestRates(const plat::StackView& column) {
    std::vector<std::shared_ptr<QXButton>> out;
    // The column holds rows even when each row has a single button, hence the two levels. The
    // static casts are unchecked, so a change to how the column is nested must be matched here.
    for (const auto& row : column.arrangedSubviews())
        for (const auto& b : static_cast<plat::StackView&>(*row).arrangedSubviews()) out.push_back(std::static_pointer_cast<QXButton>(b));
    return out;
}

// The rates stand one above the other in a tall keyboard and two to a row in a short one, where
// nine in a column would be too low for a face around the title; either way one radio group.
TEST(QXKeyboardViewControllersTest, RepeatColumnIsOneRadioGroupAndWinsOverTheArpeggiator) {
    // Nine buttons make nine rows of one, or five rows when paired, the last row holding the odd
    // button.
    const struct {
        double height;
        std::size_t rows;
    } cases[] = {{300, 9}, {170, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        KeyboardEnvironment env;
        KeyboardWindow k({1000, c.height});
        QXKeyboardView& kb = *k.keyboard;
        ControllersTestDelegate delegate;
        kb.delegate = &delegate;
        // Set before the column is built, so the matching button must come up selected. Button 4
        // stands for rate 4 and button 1 reports rate 7, which fits rate = 8 - index: the rates
        // count down from the top of the column.
        kb.repeatRate = 4;
        // Both modes are switched on, and the column must then show the rate buttons alone: a
        // single stack with no arpeggiator display in it.
        kb.setArpEnabled(true);
        kb.setNoteRepeatEnabled(true);
        const auto stacks = controllersTestViews<plat::StackView>(kb);
        ASSERT_EQ(stacks.size(), 1u);
        EXPECT_EQ(stacks[0]->arrangedSubviews().size(), c.rows);
        const auto buttons = controllersTestRates(*stacks[0]);
        ASSERT_EQ(buttons.size(), 9u);
        std::vector<std::string> titles;
        for (const auto& b : buttons) titles.push_back(b->currentTitle());
        EXPECT_EQ(titles, (std::vector<std::string>{"1/32", "1/16T", "1/16", "1/8T", "1/8", "1/4", "1/2", "1/1", "SLIDE"}));
        EXPECT_TRUE(buttons[4]->isSelected());
        EXPECT_TRUE(controllersTestViews<QXLCDControl>(*stacks[0]).empty());
        // The buttons have no settled bounds until layout has run, and both the title check and
        // the tap position depend on them.
        k.window.window().layoutIfNeeded();
        for (const auto& b : buttons) EXPECT_FALSE(b->titleOverflows(b->bounds())) << b->currentTitle() << " has a face";
        // Converting to nullptr yields window coordinates, which the tap needs, since the button
        // sits inside a row inside the column.
        const plat::Rect f = buttons[1]->convertRect(buttons[1]->bounds(), nullptr);
        k.window.tap({f.midX(), f.midY()});
        EXPECT_EQ(delegate.rates, std::vector<int>{7});
        for (std::size_t i = 0; i < buttons.size(); ++i) EXPECT_EQ(buttons[i]->isSelected(), i == 1) << i;
        // The tap moves the selection and tells the delegate, but leaves repeatRate as it was;
        // storing the new rate is up to the owner.
        EXPECT_EQ(kb.repeatRate, 4);
        // The delegate is declared after the window and so is destroyed first. Clearing the raw
        // pointer keeps the keyboard from holding a dangling one during its own teardown.
        kb.delegate = nullptr;
    }
}

TEST(QXKeyboardViewControllersTest, ArpeggiatorDisplaysAndTheirValueLists) {
    KeyboardEnvironment env;
    // The keyboard is handed raw pointers to these two parameters, so they live outside the loop
    // and outlast both keyboards. Mode runs from 0 to 4, which accounts for the five display
    // values and five list rows below.
    auto mode = plat::ParameterTree::createParameter("arpMode", "Mode", 1, 0, 4, plat::ParameterUnit::Indexed);
    auto rate = plat::ParameterTree::createParameter("arpRate", "Rate", 2, 0, 100, plat::ParameterUnit::Generic);
    // The two heights straddle the font switch: 400 still gets size 13, 401 gets 16.
    for (const double height : {400.0, 401.0}) {
        KeyboardWindow k({1000, height});
        QXKeyboardView& kb = *k.keyboard;
        ControllersTestDelegate delegate;
        kb.delegate = &delegate;
        kb.arpMode = mode.get();
        kb.arpRate = rate.get();
        kb.setArpEnabled(true);
        const auto stacks = controllersTestViews<plat::StackView>(kb);
        ASSERT_EQ(stacks.size(), 1u);
        const auto displays = stacks[0]->arrangedSubviews();
        ASSERT_EQ(displays.size(), 6u);
        std::vector<std::string> titles;
        for (const auto& d : displays) titles.push_back(static_cast<QXLCDControl&>(*d).title().value_or(""));
        EXPECT_EQ(titles, (std::vector<std::string>{"RATE", "MODE", "RANGE", "REPEATS", "GATE", "VARIATION"}));
        // Each title fits its display whole, at the size it is drawn.
        k.window.window().layoutIfNeeded();
        for (const auto& d : displays) {
            const plat::Label* title = static_cast<QXLCDControl&>(*d).titleLabel();
            ASSERT_NE(title, nullptr);
            // The factor by which the label shrinks its text. sizeThatFits measures at the nominal
            // font size in a practically unlimited box, so its width is multiplied by this factor
            // before it is compared with the label's width, with half a point allowed for
            // rounding. The text may shrink by 30 percent at most.
            const double drawn = title->displayedFontSize() / title->font().size();
            EXPECT_LE(title->sizeThatFits({1e6, 1e6}).width * drawn, title->bounds().width() + 0.5) << title->text();
            EXPECT_GE(drawn, 0.7) << title->text() << " stays legible";
        }
        auto& modeDisplay = static_cast<QXLCDControl&>(*displays[1]);
        EXPECT_FLOAT_EQ(modeDisplay.fontSize(), height <= 400.0 ? 13.0f : 16.0f);
        EXPECT_EQ(modeDisplay.auParameter(), mode.get());
        EXPECT_EQ(modeDisplay.displayValues().size(), 5u);

        // The MODE list: five rows, 180 x 160, writes the chosen row.
        kb.lcdControlDidReceiveTouch(modeDisplay);
        // The view presents nothing itself; it hands the list to the delegate, and the cast
        // confirms which kind of controller arrived.
        auto list = std::dynamic_pointer_cast<QXValueSelectTableViewController>(delegate.presented);
        ASSERT_TRUE(list);
        // Both list heights fit rows of 32 points: 5 * 32 = 160 here, and 11 * 32 = 352 for RATE,
        // whose range of 0 to 100 in tens gives eleven rows with row 7 reading "70".
        EXPECT_EQ(list->preferredContentSize(), (plat::Size{180, 160}));
        EXPECT_EQ(list->modalPresentationStyle(), plat::ModalPresentationStyle::popover);
        EXPECT_EQ(list->popoverPresentationController()->sourceView(), &modeDisplay);
        EXPECT_EQ(list->popoverPresentationController()->permittedArrowDirections(), 15u);
        EXPECT_EQ(list->rowCount(), 5);
        list->selectRow(3);
        EXPECT_FLOAT_EQ(mode->value(), 3.0f);
        // RATE has no value names: 180 x 352, rows in tens.
        kb.lcdControlDidReceiveTouch(static_cast<QXLCDControl&>(*displays[0]));
        list = std::dynamic_pointer_cast<QXValueSelectTableViewController>(delegate.presented);
        EXPECT_EQ(list->preferredContentSize(), (plat::Size{180, 352}));
        EXPECT_EQ(list->rowText(7), "70");
        kb.delegate = nullptr;
    }
}

// Calls the knob and button callbacks directly, so each message depends only on the control's tag,
// its value or selected state, the mapping, the layout and the output channel.
TEST(QXKeyboardViewControllersTest, CCKnobsAndButtonsSendControlChanges) {
    KeyboardEnvironment env;
    KeyboardWindow k({1000, 300});
    QXKeyboardView& kb = *k.keyboard;
    auto mapping = std::make_shared<KBMapping>("cc");
    // Entry i sends controller 20 + i. Entry 3 gets type 1 and entry 4 type 2, the ones used below
    // as toggle and momentary button; the other entries stay at type 0.
    for (int i = 0; i < 16; ++i) {
        mapping->notes.push_back(20 + i);
        mapping->labels.push_back("C" + std::to_string(i));
        mapping->types.push_back(i == 3 ? 1 : i == 4 ? 2 : 0);
    }
    kb.setMapping(mapping, 7);
    kb.setLayout(7);
    QXModernKnob knob({0, 0, 60, 60});
    knob.setMaxValue(127.0);
    // Tag 2 picks entry 2, controller 22 or 0x16. The value 63.7 is cut to 63, which is 0x3f.
    knob.setTag(2);
    knob.setValue(63.7);
    k.midi.messages.clear();
    kb.knobdidUpdateTracking(knob);
    kb.midiOutputChannel = 10;
    // The end of tracking sends the value once more, now on the new channel. Output channel 10
    // gives status b9, as the status byte counts channels from zero, while 0 gives b0.
    kb.knobDidEndTracking(knob);
    knob.setTag(18);  // a second page takes entry 2 again
    kb.knobdidUpdateTracking(knob);
    EXPECT_EQ(k.midi.messages, (std::vector<std::string>{"b0 16 3f", "b9 16 3f", "b9 16 3f"}));

    // Momentary: 127 on press, 0 on release. Toggle: 127 on the press that turns it on, 0 on the
    // release that turns it off.
    kb.midiOutputChannel = 0;
    // Tag 4 leads to controller 24 (0x18) and tag 3 to controller 23 (0x17).
    QXButton momentary({0, 0, 60, 30});
    momentary.setTag(4);
    QXButton toggle({0, 0, 60, 30});
    toggle.setType(QXButton::kToggle);
    toggle.setTag(3);
    k.midi.messages.clear();
    kb.ccButtonDown(momentary);
    kb.ccButtonUp(momentary);
    kb.ccButtonDown(toggle);
    // With the callbacks called by hand, nothing else flips the toggle, so the test sets its state
    // between press and release. Of the four toggle calls only two send: the press while it is off
    // and the release after it has gone off. The release with it on and the press with it on stay
    // silent.
    toggle.setSelected(true);
    kb.ccButtonUp(toggle);
    kb.ccButtonDown(toggle);
    toggle.setSelected(false);
    kb.ccButtonUp(toggle);
    EXPECT_EQ(k.midi.messages, (std::vector<std::string>{"b0 18 7f", "b0 18 00", "b0 17 7f", "b0 17 00"}));

    // Missing entries and other layouts send nothing.
    mapping->notes.resize(2);
    // Only entries 0 and 1 are left, so tags 4 and 2 both point past the end of the list and must
    // be skipped.
    k.midi.messages.clear();
    kb.ccButtonDown(momentary);
    knob.setTag(2);
    kb.knobdidUpdateTracking(knob);
    // Restores an entry for tag 2, so the silence of the last call can come only from the change
    // of layout.
    mapping->notes.resize(16, 1);
    kb.setLayout(1);
    kb.knobdidUpdateTracking(knob);
    EXPECT_TRUE(k.midi.notes().empty());
}

// A strum finger that slides off the strip ends its note once; further moves outside and the
// lift send nothing more, and no key under the finger starts.
TEST(QXKeyboardViewControllersTest, StrumTouchLeavingTheStripSendsOneNoteOff) {
    KeyboardEnvironment env;
    KeyboardWindow k({800, 200});
    QXKeyboardView& kb = *k.keyboard;
    kb.setLayout(1);
    kb.setControllerWidth(100);
    kb.setControllerType(3);
    ASSERT_TRUE(kb.strumController);
    k.window.touchDown(1, k.at(48));
    k.window.touchDown(2, k.at(55));
    // The strum key takes its notes from the held keys, highest first. Two notes on a 200-point
    // strip make bands of 100, so y = 50 and y = 60 both lie in the band of note 55, and the move
    // between them must not retrigger.
    ASSERT_EQ(kb.strumController->activeNotes(), (std::vector<int>{55, 48}));
    k.midi.messages.clear();
    k.window.touchDown(3, {50, 50});
    k.window.touchMove(3, {50, 60});
    // The strip ends at x = 100. Leaving it sends the note-off, so the list checked below has one
    // "90 37 7f" and one "80 37 00" (0x37 is 55) in spite of a further move and the lift.
    k.window.touchMove(3, {150, 60});  // off the strip, over the keys
    k.window.touchMove(3, {250, 70});
    k.window.touchUp(3, {250, 70});
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"90 37 7f", "80 37 00"}));
    // The held keys are lifted only after the check, so nothing they send can mix with the strum
    // finger's messages.
    k.window.touchUp(1, k.at(48));
    k.window.touchUp(2, k.at(55));
}

// --- End to end through the product unit ------------------------------------------------------------------------

class QXKeyboardViewControllersUnitTest : public keyboard_test::KeyboardUnitFixture {
protected:
    QXKeyboardViewControllersUnitTest() : KeyboardUnitFixture(plat::Size{800, 200}) {}
    void SetUp() override {
        KeyboardUnitFixture::SetUp();
        // A fatal assertion in the base SetUp only returns from that function. Without this check
        // the parameters below would be set on a fixture that failed to start.
        if (HasFatalFailure()) return;
        setParameter("voiceMode", 0.0f);
        setParameter("voiceNumber", 2.0f);  // the product has two voices
    }
    // Equal temperament with note 69 at 440 Hz: note 48 comes to about 130.8 Hz and note 55 to
    // about 196.0 Hz.
    static double hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }
    // Level at a note's fundamental against the level a quarter tone away.
    static double prominence(const std::vector<float>& x, int note) {
        // A factor of 1.03 is close to a quarter tone, 2^(1/24) = 1.029. The result is a ratio, so
        // it does not depend on loudness, and the tiny constant keeps silence from dividing by
        // zero.
        const double f = hz(note);
        return testing_signal::magnitudeAt(x.data(), x.size(), 44100.0, f) /
               (1e-12 + testing_signal::magnitudeAt(x.data(), x.size(), 44100.0, f * 1.03));
    }
};

TEST_F(QXKeyboardViewControllersUnitTest, ChordKeySoundsItsChord) {
    QXKeyboardView& kb = *k->keyboard;
    // Two-note chords (fifths), as the product's two voices sound two notes at once.
    kb.setScale(1);
    kb.setRootNote(0);
    kb.setChordType(1);
    kb.setLayout(4);
    render(0.05);
    std::shared_ptr<QXKeyboardKey> key;
    for (const auto& c : kb.keys())
        if (c->note == 48) key = c;
    ASSERT_TRUE(key);
    ASSERT_EQ(key->chordNotes(), (std::vector<int>{48, 55}));
    const plat::Rect f = key->frame();
    k->window.touchDown(1, {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2});
    const std::vector<float> held = render(1.0);
    // Skips the first 22050 samples, half a second at 44100 Hz, so the spectrum is measured on the
    // held sound and not on its attack.
    const std::vector<float> tail(held.begin() + 22050, held.end());
    ASSERT_TRUE(testing_signal::allFinite(tail));
    EXPECT_GT(testing_signal::rms(tail), 1e-3);
    for (int n : {48, 55}) EXPECT_GT(prominence(tail, n), 5.0) << n;
    // Note 52 lies between the two chord notes and would stand out if a full triad were sounding.
    EXPECT_LT(prominence(tail, 52), 2.0);  // E, not in the chord
    k->window.touchUp(1, {f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2});
}

TEST_F(QXKeyboardViewControllersUnitTest, StrumAcrossHeldKeysSoundsTheirNotesOneAfterAnother) {
    QXKeyboardView& kb = *k->keyboard;
    kb.setLayout(1);
    kb.setControllerWidth(100);
    kb.setControllerType(3);
    ASSERT_TRUE(kb.strumController);
    render(0.05);
    // Finds the middle of the key that plays a note. If there is none it returns the default
    // point, the touch then misses the key, and the check of activeNotes further down fails.
    const auto centre = [&](int note) {
        for (const auto& c : kb.keys())
            if (c->note == note) {
                const plat::Rect f = c->frame();
                return plat::Point{f.origin.x + f.size.width / 2, f.origin.y + f.size.height / 2};
            }
        return plat::Point{};
    };
    k->window.touchDown(1, centre(48));
    k->window.touchDown(2, centre(55));
    const std::vector<float> silent = render(0.3);
    EXPECT_LT(testing_signal::rms(silent), 1e-4);  // held keys alone do not sound
    ASSERT_EQ(kb.strumController->activeNotes(), (std::vector<int>{55, 48}));
    // Upper band (55) first, then down into the lower band (48).
    k->window.touchDown(3, {50, 50});
    // The strip is 200 high with two notes, so y = 50 falls in the upper band and y = 150 in the
    // lower one.
    const std::vector<float> first = render(0.6);
    k->window.touchMove(3, {50, 150});
    const std::vector<float> second = render(0.6);
    // Drops the first 0.2 s of one recording and the first 0.3 s of the other, so that the
    // attacks, and in b the release of note 55, weigh less on the measured peak.
    const std::vector<float> a(first.begin() + 8820, first.end());
    const std::vector<float> b(second.begin() + 13230, second.end());
    EXPECT_NEAR(testing_signal::peakFrequency(a, 44100.0, 80.0, 400.0), hz(55), 2.0);
    EXPECT_NEAR(testing_signal::peakFrequency(b, 44100.0, 80.0, 400.0), hz(48), 2.0);
    // The bound works out as the larger of 5 and the prominence of note 48, so note 55 has to
    // stand out clearly by itself and also more than the note not yet strummed.
    EXPECT_GT(prominence(a, 55), 5.0 * std::max(1.0, prominence(a, 48) / 5.0));
    k->window.touchUp(3, {50, 150});
    k->window.touchUp(1, centre(48));
    k->window.touchUp(2, centre(55));
}

}  // namespace

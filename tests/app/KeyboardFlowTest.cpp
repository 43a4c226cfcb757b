// The on-screen keyboard of the application played as a musician plays it, for the flows where the
// keyboard's own routing, note repeat, the unit's MIDI mode and the range of notes meet: the layout
// and strip chosen with KEYBOARD SETUP, the lights beside the keys, fingers on keys and wheels, and
// what the keyboard hands the unit.
#include "tests/app/KeyboardTestSupport.h"

#include "platform/ui/graphics/AttributedString.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/keyboard/QXKeyboardChordKey.h"
#include "ui/keyboard/QXKeyboardWheel.h"
#include "ui/keyboard/QXKeyboardXYPadKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace keyboard_flow {

class KeyboardFlow : public app_test::KeyboardFixture {
protected:
    static int statusOf(const std::string& m) { return std::stoi(m.substr(0, 1), nullptr, 16); }
    static int byteOf(const std::string& m, int i) { return std::stoi(m.substr(3 * static_cast<std::size_t>(i), 2), nullptr, 16); }
    // The messages heard with a status nibble (0x9 note-on, 0x8 note-off, 0xE bend, 0xB CC).
    std::vector<std::string> heardWith(int status) const {
        std::vector<std::string> out;
        for (const std::string& m : heard)
            if (statusOf(m) == status) out.push_back(m);
        return out;
    }
    std::set<int> notesWith(int status) const {
        std::set<int> out;
        for (const std::string& m : heardWith(status)) out.insert(byteOf(m, 1));
        return out;
    }

    // The scale chosen from the list KEYBOARD SETUP's Scale display opens.
    void chooseScale(const std::string& name) {
        tapButton("KEYBOARD SETUP");
        const auto displays = onScreen<QXLCDControl>([](QXLCDControl& l) { return l.title().value_or("") == "Scale"; });
        ASSERT_EQ(displays.size(), 1u);
        tap(displays.front());
        tapCell(name);
        tapButton("KEYBOARD SETUP");
    }
    // KEYBOARD SETUP's Scale display stepped by the wheel, a notch a scale, until it shows the name;
    // KEYBOARD SETUP is left open.
    void wheelScaleTo(const std::string& name) {
        const auto displays = onScreen<QXLCDControl>([](QXLCDControl& l) { return l.title().value_or("") == "Scale"; });
        ASSERT_EQ(displays.size(), 1u);
        QXLCDControl& display = *displays.front();
        const std::vector<std::string>& names = display.displayValues();
        const auto at = std::find(names.begin(), names.end(), name);
        ASSERT_NE(at, names.end()) << name;
        const long target = at - names.begin();
        for (int i = 0; i < 30 && std::lround(display.value()) != target; ++i)
            app.window->scroll(centre(display), 0, (std::lround(display.value()) < target ? -1 : 1) * plat::Window::kWheelNotch);
        wait(0.3);
        ASSERT_EQ(std::lround(display.value()), target) << name;
    }
    // A display of KEYBOARD SETUP ("Root", "Scale") dragged until it shows the text.
    void setDisplay(const std::string& title, const std::string& text) {
        tapButton("KEYBOARD SETUP");
        const auto displays = onScreen<QXLCDControl>([&](QXLCDControl& l) { return l.title().value_or("") == title; });
        ASSERT_EQ(displays.size(), 1u) << title;
        QXLCDControl& display = *displays.front();
        plat::Point p = centre(display);
        app.window->touchDown(5, p);
        for (int i = 0; i < 400 && display.valueText() != text; ++i) {
            p.y -= 1;
            app.window->touchMove(5, p);
        }
        for (int i = 0; i < 800 && display.valueText() != text; ++i) {
            p.y += 1;
            app.window->touchMove(5, p);
        }
        app.window->touchUp(5, p);
        wait(0.3);
        EXPECT_EQ(display.valueText(), text);
        tapButton("KEYBOARD SETUP");
    }
    bool lit(const std::string& title) const {
        plat::Button* b = button(title);
        return b && b->isSelected();
    }
    void light(const std::string& title, bool on) {
        if (lit(title) != on) tapButton(title);
        EXPECT_EQ(lit(title), on) << title;
    }

    // Every key shown, reached or not.
    std::vector<QXKeyboardKey*> shownKeys(QXKeyboardView& kb) const {
        std::vector<QXKeyboardKey*> keys;
        for (QXKeyboardKey* k : AppDriver::find<QXKeyboardKey>(app.window->window(), {}))
            if (k->isDescendantOf(&kb)) keys.push_back(k);
        return keys;
    }
    plat::Rect windowFrame(plat::View& v) const { return v.convertRect(v.bounds(), nullptr); }
};

// SCALE and CHORD over two rows: a finger dragged straight up from a key of the lower row onto the
// key above plays that key, GLIDE on or off (glide bends only sideways), and a ring follows the
// finger all the while.
TEST_F(KeyboardFlow, ADragUpOntoTheRowAbovePlaysTheKeyAboveWithOrWithoutGlide) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    listen(*kb);
    for (const char* layout : {"SCALE", "CHORD"}) {
        setUp({{"LAYOUT", layout}, {"ROWS", "2"}});
        for (const bool glide : {true, false}) {
            SCOPED_TRACE(std::string(layout) + (glide ? " glide on" : " glide off"));
            light("GLIDE", glide);
            ASSERT_EQ(kb->glideEnabled, glide);
            const std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
            ASSERT_GE(keys.size(), 10u);
            QXKeyboardKey& low = *keys[2];
            QXKeyboardKey* above = nullptr;
            for (QXKeyboardKey* k : keys)
                if (std::fabs(centre(*k).x - centre(low).x) < 2 && centre(*k).y < centre(low).y - 10 &&
                    (!above || centre(*k).y > centre(*above).y))
                    above = k;
            ASSERT_NE(above, nullptr);
            heard.clear();
            plat::Point p = centre(low);
            app.window->touchDown(1, p);
            app.play(0.05);
            EXPECT_EQ(kb->overlays().size(), 1u) << "a ring under the finger";
            while (p.y > centre(*above).y) {
                p.y = std::max(p.y - 8, centre(*above).y);
                app.window->touchMove(1, p);
                app.play(0.02);
            }
            EXPECT_EQ(kb->overlays().size(), 1u);
            const auto notesOf = [](QXKeyboardKey& k) { return k.isChord ? k.chordNotes() : std::vector<int>{k.note}; };
            for (int n : notesOf(*above)) EXPECT_TRUE(notesWith(0x9).count(n)) << "the key above plays " << n << ": " << ::testing::PrintToString(heard);
            for (int n : notesOf(low)) EXPECT_TRUE(notesWith(0x8).count(n)) << "the key left ends " << n;
            app.window->touchUp(1, p);
            app.play(0.3);
            EXPECT_EQ(notesWith(0x9), notesWith(0x8)) << "every note played ends";
        }
    }
}

// REPEAT in CHORD: a held chord key sounds its whole chord at once, and again at every step of the
// rate, each note at the velocity of the touch; letting go ends each of them.
TEST_F(KeyboardFlow, RepeatInChordRepeatsTheWholeChordAtTheTouchsVelocity) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "CHORD"}, {"ROWS", "1"}});
    light("VEL", true);
    tapButton("REPEAT");
    tapButton("1/4");
    listen(*kb);
    const std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
    ASSERT_GE(keys.size(), 8u);
    QXKeyboardKey& key = *keys[4];
    const std::vector<int> chord = key.chordNotes();
    ASSERT_EQ(chord.size(), 3u);
    const plat::Rect r = windowFrame(key);
    const plat::Point soft{r.midX(), r.minY() + r.height() * 0.9};
    app.window->touchDown(9, soft);
    EXPECT_EQ(notesWith(0x9), std::set<int>(chord.begin(), chord.end())) << "the chord sounds at the press";
    wait(1.6);  // three more quarters at 120 BPM
    app.window->touchUp(9, soft);
    std::map<int, int> repeats;
    std::set<int> velocities;
    for (const std::string& m : heardWith(0x9)) {
        ++repeats[byteOf(m, 1)];
        velocities.insert(byteOf(m, 2));
    }
    EXPECT_EQ(repeats.size(), 3u) << ::testing::PrintToString(heard);
    for (const auto& [note, times] : repeats) EXPECT_GE(times, 3) << note;
    ASSERT_EQ(velocities.size(), 1u) << "one velocity for every repeat";
    EXPECT_LT(*velocities.begin(), 0x7f) << "the soft touch's, not full";
    EXPECT_EQ(notesWith(0x8), std::set<int>(chord.begin(), chord.end()));
    tapButton("REPEAT");
}

// Back in MPE after DEFAULT on a channel, the wheels send on the manager channel as the keys rotate
// theirs: a held key bends with the pitch wheel.
TEST_F(KeyboardFlow, BackInMPEAfterADefaultChannelTheWheelsBendTheHeldNote) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    chooseDefaultChannel("6");
    if (HasFatalFailure()) return;
    tap(highestButton("MPE"));
    tapButton("SETTINGS");
    ASSERT_TRUE(kb->pitchWheel && kb->modWheel) << "the wheels are on screen";
    listen(*kb);

    QXKeyboardKey* key = playableKeys(*kb)[10];
    app.window->touchDown(1, centre(*key));
    app.play(0.3);
    const double plain = testing_signal::zeroCrossingFrequency(app.play(0.5), app_test::kWalkRate);
    ASSERT_FALSE(heardWith(0x9).empty());
    for (QXKeyboardWheel* wheel : {kb->pitchWheel.get(), kb->modWheel.get()}) {
        const plat::Rect w = windowFrame(*wheel);
        app.window->touchDown(2, {w.midX(), w.midY()});
        for (double y = w.midY(); y > w.minY() + 2; y -= 6) app.window->touchMove(2, {w.midX(), y});
        app.play(0.3);
        if (wheel == kb->pitchWheel.get()) {
            const double bent = testing_signal::zeroCrossingFrequency(app.play(0.5), app_test::kWalkRate);
            EXPECT_GT(bent, plain * 1.05) << "the held note bends up: " << plain << " Hz to " << bent << " Hz";
        }
        app.window->touchUp(2, {w.midX(), w.minY() + 2});
        app.play(0.1);
    }
    app.window->touchUp(1, centre(*key));
    const std::vector<std::string> bends = heardWith(0xE);
    ASSERT_FALSE(bends.empty());
    for (const std::string& m : bends) EXPECT_EQ(channelOf(m), 0) << m;
    int modulation = 0;
    for (const std::string& m : heardWith(0xB))
        if (byteOf(m, 1) == 1) {
            ++modulation;
            EXPECT_EQ(channelOf(m), 0) << m;
        }
    EXPECT_GT(modulation, 0);
}

// The keys reach no higher than the unit plays (note 120), whatever the layout, root and octave;
// and an octave that a tall setting lowered the keys by comes back with a smaller one.
TEST_F(KeyboardFlow, KeysStayWithinTheUnitsNotesAndALoweredOctaveComesBack) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    const auto highest = [&] {
        int top = -1;
        for (QXKeyboardKey* k : shownKeys(*kb)) {
            top = std::max(top, k->note);
            for (int n : k->chordNotes()) top = std::max(top, n);
        }
        return top;
    };
    for (const char* root : {"C", "G", "B"}) {
        setDisplay("Root", root);
        for (const char* layout : {"NOTES", "SCALE", "CHORD"}) {
            SCOPED_TRACE(std::string(layout) + " on " + root);
            setUp({{"LAYOUT", layout}, {"ROWS", "1"}});
            for (int i = 0; i < 8; ++i) {
                tapButton("OCT +");
                EXPECT_LE(highest(), 120);
            }
            EXPECT_GE(highest(), 106) << "the keys reach as high as they can";
            for (int i = 0; i < 8; ++i) tapButton("OCT \xE2\x88\x92");
        }
    }
    setDisplay("Root", "C");
    for (int i = 0; i < 3; ++i) tapButton("OCT +");  // from the lowest octave to the first start's

    tapButton("KEYBOARD SETUP");
    tap(setupButton("LAYOUT", "GRID"));
    tap(setupButton("ROWS", "1"));
    tap(setupButton("OCTAVES", "2"));
    tapButton("KEYBOARD SETUP");
    const int lowest = playableKeys(*kb).front()->note;
    tapButton("KEYBOARD SETUP");
    tap(setupButton("OCTAVES", "5"));
    tap(setupButton("ROWS", "2"));
    ASSERT_LT(playableKeys(*kb).front()->note, lowest) << "a tall setting lowers the keys";
    tap(setupButton("ROWS", "1"));
    tap(setupButton("OCTAVES", "2"));
    tapButton("KEYBOARD SETUP");
    EXPECT_EQ(playableKeys(*kb).front()->note, lowest) << "back where they were";
}

// GRID and NOTES over five octaves in three or four rows show the rows whose keys sound, filling
// the keyboard, none empty or with a key or two; NOTES on Chromatic names every key.
TEST_F(KeyboardFlow, TallGridsShowTheRowsThatSoundAndChromaticNotesNameEveryKey) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    for (const char* layout : {"GRID", "NOTES"})
        for (const char* rows : {"3", "4"}) {
            SCOPED_TRACE(std::string(layout) + " in " + rows + " rows");
            setUp({{"LAYOUT", layout}, {"OCTAVES", "5"}, {"ROWS", rows}});
            shot(std::string("tall_") + layout + rows);
            std::map<long, int> keysInRow;
            double top = 1e9;
            for (QXKeyboardKey* k : playableKeys(*kb)) {
                EXPECT_LE(k->note, 120);
                ++keysInRow[std::lround(windowFrame(*k).minY())];
                top = std::min(top, windowFrame(*k).minY());
            }
            EXPECT_GE(keysInRow.size(), 2u);
            for (const auto& [y, n] : keysInRow) EXPECT_GE(n, 31) << "row at " << y;
            EXPECT_NEAR(top, windowFrame(*kb).minY(), 2.0) << "the rows fill the keyboard";
        }

    setUp({{"LAYOUT", "NOTES"}, {"ROWS", "1"}});
    chooseScale("Chromatic");
    if (HasFatalFailure()) return;
    ASSERT_EQ(kb->scale(), 0);
    shot("notes_chromatic");
    const std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
    EXPECT_EQ(keys.size(), 61u);
    for (QXKeyboardKey* k : keys) EXPECT_FALSE(k->labelLines().empty()) << k->labelText() << " has no name";
}

// The XY strip's cross goes where a click lands and stays there (the strip holds its place); a
// finger held still on an XY pad has the cross under it from the touch-down on.
TEST_F(KeyboardFlow, TheXYCrossGoesToAClickAndToAFingerHeldStill) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    const auto crossAt = [&](QXKeyboardXYPadKey& pad, plat::Point p) {
        const plat::Rect v = windowFrame(*pad.verticalLine()), h = windowFrame(*pad.horizontalLine());
        // The lines are drawn from the pad's 5-point inset on.
        EXPECT_NEAR(v.midX(), p.x, 8.0);
        EXPECT_NEAR(h.midY(), p.y, 8.0);
    };
    setUp({{"STRIP", "XY"}});
    auto* strip = dynamic_cast<QXKeyboardXYPadKey*>(kb->xyController.get());
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(reachable(*strip));
    const plat::Rect s = windowFrame(*strip);
    for (const plat::Point p : {plat::Point{s.minX() + s.width() * 0.3, s.minY() + s.height() * 0.35},
                                plat::Point{s.minX() + s.width() * 0.7, s.minY() + s.height() * 0.6}}) {
        SCOPED_TRACE("strip click");
        app.window->tap(p);
        wait(0.2);
        crossAt(*strip, p);
    }

    setUp({{"STRIP", "NONE"}, {"LAYOUT", "XY"}});
    const auto pads = AppDriver::find<QXKeyboardXYPadKey>(app.window->window(), [&](QXKeyboardXYPadKey& pad) {
        return pad.isDescendantOf(kb) && AppDriver::reachable(app.window->window(), pad);
    });
    ASSERT_FALSE(pads.empty());
    const plat::Rect r = windowFrame(*pads.front());
    const plat::Point p{r.minX() + r.width() * 0.4, r.minY() + r.height() * 0.3};
    app.window->touchDown(3, p);
    wait(0.2);
    SCOPED_TRACE("pad held still");
    crossAt(*pads.front(), p);
    app.window->touchUp(3, p);
}

// CHORD with the Chromatic scale shows the major scale's chords on its root: one key per slot, all
// on the keyboard, each a major, minor or diminished triad of that scale.
TEST_F(KeyboardFlow, ChordWithChromaticShowsTheMajorScalesChords) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "CHORD"}, {"ROWS", "1"}, {"OCTAVES", "2"}});
    chooseScale("Chromatic");
    if (HasFatalFailure()) return;
    ASSERT_EQ(kb->scale(), 0);
    const plat::Rect board = windowFrame(*kb);
    const std::vector<QXKeyboardKey*> shown = shownKeys(*kb);
    EXPECT_EQ(shown.size(), 15u);
    std::vector<QXKeyboardKey*> keys;
    for (QXKeyboardKey* k : shown) {
        const plat::Rect r = windowFrame(*k);
        EXPECT_TRUE(r.minX() >= board.minX() - 0.5 && r.maxX() <= board.maxX() + 0.5) << k->note << " off the edge";
        keys.push_back(k);
    }
    std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->note < b->note; });
    ASSERT_FALSE(keys.empty());
    const std::set<int> major{0, 2, 4, 5, 7, 9, 11};
    for (QXKeyboardKey* k : keys) {
        SCOPED_TRACE(k->note);
        EXPECT_TRUE(major.count((k->note - keys.front()->note) % 12));
        for (int n : k->chordNotes()) EXPECT_TRUE(major.count((n - keys.front()->note) % 12)) << n;
    }
    const int c = keys.front()->note;
    EXPECT_EQ(keys.front()->chordNotes(), (std::vector<int>{c, c + 4, c + 7}));
}

// CHORD plays only a scale its chord tables know (the seven modes, HarmMinor, MelMinor): another
// (the pentatonics, Spanish) keeps the chords of the last such scale the Scale display passed, and
// KEYBOARD SETUP says so. Numerals count the seven degrees.
TEST_F(KeyboardFlow, ChordKeysKeepAScaleTheirTablesKnow) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "CHORD"}, {"ROWS", "1"}, {"OCTAVES", "2"}});
    // Each key's note and chord, lowest key first.
    const auto chords = [&] {
        std::vector<std::vector<int>> out;
        for (QXKeyboardKey* k : playableKeys(*kb)) {
            out.push_back({k->note});
            for (int n : k->chordNotes()) out.back().push_back(n);
        }
        return out;
    };
    const auto choose = [&](const char* name, const char* kept) {
        tapButton("KEYBOARD SETUP");
        wheelScaleTo(name);
        shot(std::string("chord_") + name);
        EXPECT_EQ(showsText("CHORD builds on the seven modes"), kept != nullptr);
        if (kept) {
            EXPECT_TRUE(showsText(std::string("with ") + name + " the chords stay on " + kept)) << kept;
        }
        tapButton("KEYBOARD SETUP");
    };
    choose("Dorian", nullptr);
    const std::set<int> dorian{0, 2, 3, 5, 7, 9, 10};
    const std::vector<std::vector<int>> dorianChords = chords();
    ASSERT_EQ(dorianChords.size(), 15u);
    const int root = dorianChords.front().front();
    for (const auto& key : dorianChords)
        for (int n : key) EXPECT_TRUE(dorian.count((n - root) % 12)) << n << " outside Dorian";
    EXPECT_EQ(dorianChords.front(), (std::vector<int>{root, root, root + 3, root + 7}));

    choose("MelMinor", nullptr);
    const std::vector<std::vector<int>> melodic = chords();
    for (const char* name : {"MinPentatonic", "MajPentatonic", "Spanish"}) {
        SCOPED_TRACE(name);
        choose(name, "MelMinor");
        EXPECT_EQ(chords(), melodic) << "the chords stay on MelMinor";
        const std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
        ASSERT_EQ(keys.size(), 15u);
        // The eighth key is the first an octave up, numeral and all.
        auto* one = dynamic_cast<QXKeyboardChordKey*>(keys[0]);
        auto* eight = dynamic_cast<QXKeyboardChordKey*>(keys[7]);
        ASSERT_TRUE(one && eight);
        EXPECT_EQ(eight->note, one->note + 12);
        EXPECT_EQ(eight->degreeLabel().string(), one->degreeLabel().string());
    }
    // Back down to Dorian: MelMinor and the others passed, the chords are Dorian's again.
    choose("Dorian", nullptr);
    EXPECT_EQ(chords(), dorianChords);
}

// KNOBS, in the keyboard's own height and in PERF: each title sits just above its own dial.
TEST_F(KeyboardFlow, KnobTitlesSitOnTheirDialsInPerformanceModeToo) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "KNOBS"}, {"ROWS", "2"}});
    for (const bool perf : {false, true}) {
        SCOPED_TRACE(perf ? "PERF" : "keyboard height");
        if (perf) tapButton("PERF");
        shot(perf ? "knobs_perf" : "knobs");
        const auto knobs = onScreen<QXModernKnob>([&](QXModernKnob& k) { return k.isDescendantOf(kb); });
        ASSERT_EQ(knobs.size(), 16u);
        for (QXModernKnob* k : knobs) {
            ASSERT_NE(k->textLabel(), nullptr);
            SCOPED_TRACE(k->textLabel()->text());
            const plat::Rect title = windowFrame(*k->textLabel());
            const double dialTop = k->convertPoint(k->knobCenter(), nullptr).y - k->knobRadius();
            EXPECT_GE(dialTop, title.maxY() - 1.0) << "the title clear of its dial";
            EXPECT_LE(dialTop - title.maxY(), 8.0) << "the title just above its dial";
            EXPECT_NEAR(title.midX(), k->convertPoint(k->knobCenter(), nullptr).x, 1.0);
        }
    }
    tapButton("PERF");
}

// The REPEAT column, in the keyboard's own height and in PERF: every rate is a button with its face
// around its whole title, in reach, and the chosen rate alone is lit, across the column's rows.
TEST_F(KeyboardFlow, RepeatRatesAreButtonsWithFaces) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    tapButton("REPEAT");
    for (const bool perf : {false, true}) {
        SCOPED_TRACE(perf ? "PERF" : "keyboard height");
        if (perf) tapButton("PERF");
        shot(perf ? "repeat_perf" : "repeat");
        const auto rates = onScreen<QXButton>([&](QXButton& b) { return b.isDescendantOf(kb); });
        ASSERT_EQ(rates.size(), 9u);
        for (QXButton* b : rates) {
            SCOPED_TRACE(b->titleForState(plat::ControlState::normal).value_or(""));
            EXPECT_FALSE(b->titleOverflows(b->bounds())) << "a face around the title";
            EXPECT_GE(b->bounds().height(), 24.0);
            EXPECT_TRUE(reachable(*b));
        }
        for (const char* rate : {"1/1", "1/32", "SLIDE"}) {
            tapButton(rate);
            for (QXButton* b : rates) EXPECT_EQ(b->isSelected(), b->titleForState(plat::ControlState::normal) == rate) << rate;
            EXPECT_EQ(kb->repeatRate, button(rate)->tag());
        }
    }
    tapButton("PERF");
    tapButton("REPEAT");
}

// NOTES over five octaves in four rows draws the rows whose keys sound: the ROWS buttons and the
// Rows display of KEYBOARD SETUP show the rows drawn, and fewer octaves bring the rest back.
TEST_F(KeyboardFlow, RowsSetupShowsTheRowsDrawn) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    for (const char* octaves : {"5", "2"}) {
        SCOPED_TRACE(std::string("octaves ") + octaves);
        tapButton("KEYBOARD SETUP");
        tap(setupButton("LAYOUT", "NOTES"));
        tap(setupButton("OCTAVES", octaves));
        tap(setupButton("ROWS", "4"));
        std::set<long> rows;
        for (QXKeyboardKey* k : playableKeys(*kb)) rows.insert(std::lround(windowFrame(*k).minY()));
        const std::string drawn = std::to_string(rows.size());
        shot(std::string("rows_notes_") + octaves);
        std::vector<std::string> lit;
        for (const char* title : {"1", "2", "3", "4"})
            if (plat::Button* b = setupButton("ROWS", title); b && b->isSelected()) lit.emplace_back(title);
        EXPECT_EQ(lit, std::vector<std::string>{drawn});
        const auto displays = onScreen<QXLCDControl>([](QXLCDControl& l) { return l.title().value_or("") == "Rows"; });
        ASSERT_EQ(displays.size(), 1u);
        EXPECT_EQ(displays.front()->valueText(), drawn);
        EXPECT_EQ(rows.size(), octaves == std::string("5") ? 2u : 4u);
        tapButton("KEYBOARD SETUP");
    }
}

// KNOBS after a restart is drawn as when it is chosen: every dial in the same place, its scale
// inside its knob.
TEST_F(KeyboardFlow, KnobsAfterARestartAreDrawnAsWhenChosen) {
    launchAndCloseWhatsNew();
    setUp({{"LAYOUT", "KNOBS"}, {"ROWS", "2"}});
    TZ1AppViewController& again = launch();
    QXKeyboardView* kb = again.keyboardView();
    ASSERT_NE(kb, nullptr);
    ASSERT_EQ(kb->layout(), 7);
    // Each dial's square in the window, top row first.
    const auto dials = [&] {
        std::vector<plat::Rect> out;
        for (QXModernKnob* k : onScreen<QXModernKnob>([&](QXModernKnob& k) { return k.isDescendantOf(kb); })) {
            const plat::Rect r = windowFrame(*k);
            const plat::Size in = k->insets();
            EXPECT_GE(in.height, 0.0) << "the dial within its knob";
            out.push_back({r.minX() + in.width, r.minY() + in.height, r.width() - 2 * in.width, r.height() - 2 * in.height});
        }
        std::sort(out.begin(), out.end(), [](const plat::Rect& a, const plat::Rect& b) {
            return std::make_pair(std::lround(a.minY()), a.minX()) < std::make_pair(std::lround(b.minY()), b.minX());
        });
        return out;
    };
    const std::vector<plat::Rect> restarted = dials();
    shot("knobs_restarted");
    setUp({{"LAYOUT", "KNOBS"}});
    const std::vector<plat::Rect> chosen = dials();
    ASSERT_EQ(restarted.size(), 16u);
    ASSERT_EQ(chosen.size(), restarted.size());
    for (std::size_t i = 0; i < chosen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(restarted[i].minY(), chosen[i].minY(), 1.0);
        EXPECT_NEAR(restarted[i].maxY(), chosen[i].maxY(), 1.0);
        EXPECT_NEAR(restarted[i].minX(), chosen[i].minX(), 1.0);
    }
}

// KEYBOARD SETUP: the list of mappings marks the one in force, and the EXPRESSION switches' titles
// keep clear of each other.
TEST_F(KeyboardFlow, SetupMarksTheMappingInForceAndKeepsTheKnobTitlesApart) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "PADS"}});
    ASSERT_TRUE(kb->drumMapping);
    const std::string inForce = kb->drumMapping->name;
    tapButton("KEYBOARD SETUP");
    shot("setup");
    std::vector<std::pair<double, double>> titles;  // left and right of each knob's drawn title
    for (QXModernKnob* k : onScreen<QXModernKnob>([&](QXModernKnob& k) { return !k.isDescendantOf(kb) && k.textLabel() && centre(k).y > windowFrame(*kb).minY() - 260; })) {
        const plat::Label* label = k->textLabel();
        std::string text = label->text();
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (text != "SLIDE" && text != "PRESSURE" && text != "VELOCITY") continue;
        plat::TextAttributes drawn;
        drawn.font = label->font().withSize(label->displayedFontSize());
        const double w = plat::AttributedString(label->text(), drawn).size().width;
        const double mid = windowFrame(*const_cast<plat::Label*>(label)).midX();
        titles.emplace_back(mid - w / 2, mid + w / 2);
    }
    std::sort(titles.begin(), titles.end());
    ASSERT_EQ(titles.size(), 3u) << "slide, pressure and velocity";
    for (std::size_t i = 1; i < titles.size(); ++i) EXPECT_GE(titles[i].first - titles[i - 1].second, 10.0) << i;

    tapButton(inForce);
    shot("setup_mappings");
    plat::TableViewCell* row = cell(inForce);
    ASSERT_NE(row, nullptr) << "the list of mappings is open";
    EXPECT_EQ(row->accessoryType(), plat::TableViewCellAccessory::checkmark) << inForce << " is marked";
    int marked = 0;
    for (plat::TableViewCell* c : onScreen<plat::TableViewCell>())
        if (c->accessoryType() == plat::TableViewCellAccessory::checkmark) ++marked;
    EXPECT_EQ(marked, 1);
    closePopover();
}

// LIBRARY with the keys filling the window (PERF): the library shows its list, below the keyboard's
// button columns, which stay in reach.
TEST_F(KeyboardFlow, LibraryInPerformanceModeShowsItsList) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("PERF");
    tapButton("LIBRARY");
    shot("perf_library");
    plat::View* library = screen.outlet("presetTabsContainer");
    ASSERT_NE(library, nullptr);
    ASSERT_FALSE(library->isHidden());
    const auto rows = onScreen<plat::TableViewCell>([&](plat::TableViewCell& c) { return c.isDescendantOf(library); });
    EXPECT_GE(rows.size(), 3u) << "the list shows";
    EXPECT_GE(windowFrame(*library).height(), 200.0);
    EXPECT_NE(button("PERF"), nullptr);
    EXPECT_NE(button("KEYBOARD SETUP"), nullptr);
    tapButton("LIBRARY");
    tapButton("PERF");
}

}  // namespace keyboard_flow

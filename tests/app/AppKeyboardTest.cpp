// The on-screen keyboard of the application as a musician plays it: the layout and the strip chosen
// with the KEYBOARD SETUP buttons, several fingers on the keys at once, and what the keyboard hands
// the unit (the MIDI on its way in) and what the device then plays.
#include "tests/app/KeyboardTestSupport.h"

#include "platform/ui/graphics/AttributedString.h"

#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXSlider.h"
#include "ui/keyboard/QXKeyboardPadKey.h"
#include "ui/keyboard/QXKeyboardStrumKey.h"
#include "ui/keyboard/QXKeyboardXYPadKey.h"
#include "ui/keyboard/QXMappingManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class AppKeyboard : public app_test::KeyboardFixture {
protected:
    // Note-ons and note-offs only.
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const std::string& m : heard)
            if (m[0] == '8' || m[0] == '9') out.push_back(m);
        return out;
    }
    static int noteOf(const std::string& m) { return std::stoi(m.substr(3, 2), nullptr, 16); }

    // A finger lands low on a key, below the black keys of a piano.
    plat::Point fingerOn(QXKeyboardKey& key) const {
        const plat::Rect r = key.convertRect(key.bounds(), nullptr);
        return {r.midX(), r.minY() + r.height() * (key.isBlackKey ? 0.5 : 0.85)};
    }
};

// Fingers on sixteen keys with per-note channels (the MPE light on, the unit listening to every
// channel): the first fifteen take channels 1 to 15 one each, the sixteenth shares one of them; the
// keyboard answers at once, the voices sound, and every lift ends its note on its press's channel.
TEST_F(AppKeyboard, SixteenFingersTakeTheFifteenChannelsAndTheSixteenthShares) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    plat::Button* mpe = button("MPE");
    ASSERT_NE(mpe, nullptr);
    EXPECT_TRUE(mpe->isSelected());
    listen(*kb);
    std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
    ASSERT_GE(keys.size(), 16u);
    keys.resize(16);
    for (std::size_t i = 0; i < keys.size(); ++i) app.window->touchDown(static_cast<std::int64_t>(i + 1), fingerOn(*keys[i]));
    const std::vector<float> held = app.play(0.6);
    shot("keyboard_sixteen");
    const std::vector<std::string> ons = notes();
    ASSERT_EQ(ons.size(), 16u);
    std::map<int, int> channelOfNote;
    std::set<int> channels;
    for (std::size_t i = 0; i < ons.size(); ++i) {
        SCOPED_TRACE(ons[i]);
        EXPECT_EQ(ons[i][0], '9');
        EXPECT_EQ(noteOf(ons[i]), keys[i]->note);
        const int c = channelOf(ons[i]);
        EXPECT_GE(c, 1);
        if (i < 15) EXPECT_TRUE(channels.insert(c).second) << "channel " << c << " handed out twice";
        else EXPECT_EQ(channels.count(c), 1u) << "the sixteenth finger shares a busy channel";
        channelOfNote[noteOf(ons[i])] = c;
    }
    EXPECT_TRUE(testing_signal::allFinite(held));
    EXPECT_GT(testing_signal::rms(held), 0.01);

    heard.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) app.window->touchUp(static_cast<std::int64_t>(i + 1), fingerOn(*keys[i]));
    const std::vector<std::string> offs = notes();
    ASSERT_EQ(offs.size(), 16u);
    for (const std::string& m : offs) {
        EXPECT_EQ(m[0], '8') << m;
        EXPECT_EQ(channelOf(m), channelOfNote[noteOf(m)]) << m;
    }
}

// The MIDI mode of SETTINGS decides how the keyboard sends, the unit listening to every channel:
// MPE, a channel per finger; DEFAULT, every note on one channel. The keyboard's MPE light says which.
TEST_F(AppKeyboard, SettingsMIDIModeSwitchesPerNoteChannelsAndTheMPELightFollows) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    listen(*kb);
    const std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
    ASSERT_GE(keys.size(), 8u);
    const struct {
        const char* mode;
        bool perNote;
    } cases[] = {{"DEFAULT", false}, {"MPE", true}, {"DEFAULT", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        tapButton("SETTINGS");
        tap(highestButton(c.mode));  // the panel's, above the keyboard's MPE light
        tapButton("SETTINGS");
        heard.clear();
        app.window->touchDown(1, fingerOn(*keys[2]));
        app.window->touchDown(2, fingerOn(*keys[7]));
        const std::vector<float> held = app.play(0.4);
        app.window->touchUp(1, fingerOn(*keys[2]));
        app.window->touchUp(2, fingerOn(*keys[7]));
        const std::vector<std::string> sent = notes();
        ASSERT_EQ(sent.size(), 4u) << ::testing::PrintToString(sent);
        EXPECT_EQ(channelOf(sent[0]) != channelOf(sent[1]), c.perNote) << sent[0] << ", " << sent[1];
        EXPECT_GT(testing_signal::rms(held), 0.01);
        plat::Button* light = button("MPE");
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->isSelected(), c.perNote);
        app.play(0.3);
    }
}

// A CHANNEL set in DEFAULT mode holds the keyboard to that channel only while the unit stays in
// DEFAULT: back in MPE, the keyboard sends a channel per note again and its MPE light is on.
TEST_F(AppKeyboard, BackInMPETheKeyboardLeavesTheChannelSetInDefault) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    listen(*kb);
    const std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
    ASSERT_GE(keys.size(), 8u);
    const auto twoNotesOnChannels = [&] {
        heard.clear();
        app.window->touchDown(1, fingerOn(*keys[2]));
        app.window->touchDown(2, fingerOn(*keys[7]));
        app.play(0.2);
        app.window->touchUp(1, fingerOn(*keys[2]));
        app.window->touchUp(2, fingerOn(*keys[7]));
        app.play(0.2);
        std::vector<int> channels;
        for (const std::string& m : notes())
            if (m[0] == '9') channels.push_back(channelOf(m));
        return channels;
    };
    chooseDefaultChannel("3");
    if (HasFatalFailure()) return;
    tapButton("SETTINGS");
    EXPECT_EQ(twoNotesOnChannels(), (std::vector<int>{2, 2})) << "DEFAULT on channel 3";

    tapButton("SETTINGS");
    tap(highestButton("MPE"));
    tapButton("SETTINGS");
    const std::vector<int> mpe = twoNotesOnChannels();
    ASSERT_EQ(mpe.size(), 2u);
    EXPECT_NE(mpe[0], mpe[1]) << "MPE: a channel per note";
    plat::Button* light = button("MPE");
    ASSERT_NE(light, nullptr);
    EXPECT_TRUE(light->isSelected());
}

// The strum strip chosen with STRIP STRUM strums the held keys; a finger that strums and then slides
// off the strip over the keys ends its note once, and neither the keys it crosses nor its lift send
// anything more.
TEST_F(AppKeyboard, StrumFingerSlidingOffTheStripEndsItsNoteOnce) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"STRIP", "STRUM"}});
    ASSERT_EQ(kb->controllerType(), 3);
    ASSERT_TRUE(kb->strumController);
    QXKeyboardStrumKey& strip = *kb->strumController;
    ASSERT_TRUE(reachable(strip));
    listen(*kb);

    const std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
    ASSERT_GE(keys.size(), 12u);
    app.window->touchDown(1, fingerOn(*keys[0]));
    app.window->touchDown(2, fingerOn(*keys[4]));
    shot("keyboard_strum");
    ASSERT_EQ(strip.activeNotes().size(), 2u);

    heard.clear();
    const plat::Point on = centre(strip);
    app.window->touchDown(3, on);
    app.window->touchMove(3, {on.x, on.y + 10});
    app.window->touchMove(3, fingerOn(*keys[8]));  // off the strip, over a key
    app.window->touchMove(3, fingerOn(*keys[10]));
    app.window->touchUp(3, fingerOn(*keys[10]));
    const std::vector<std::string> strummed = notes();
    ASSERT_EQ(strummed.size(), 2u) << ::testing::PrintToString(strummed);
    EXPECT_EQ(strummed[0][0], '9');
    EXPECT_EQ(strummed[1][0], '8');
    EXPECT_EQ(noteOf(strummed[0]), noteOf(strummed[1]));
    EXPECT_EQ(channelOf(strummed[0]), channelOf(strummed[1]));
    EXPECT_TRUE(noteOf(strummed[0]) == keys[0]->note || noteOf(strummed[0]) == keys[4]->note) << strummed[0];

    app.window->touchUp(1, fingerOn(*keys[0]));
    app.window->touchUp(2, fingerOn(*keys[4]));
}

// LAYOUT CHORD with ROWS 4: a key of every row, the fourth among them, plays a chord.
TEST_F(AppKeyboard, EveryRowOfAFourRowChordLayoutPlaysChords) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "CHORD"}, {"ROWS", "4"}});
    ASSERT_EQ(kb->layout(), 4);
    ASSERT_EQ(kb->numRows(), 4);
    listen(*kb);
    // Rows by their place on screen.
    std::map<int, std::vector<QXKeyboardKey*>> rows;
    for (QXKeyboardKey* k : playableKeys(*kb)) rows[static_cast<int>(std::lround(centre(*k).y))].push_back(k);
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& [y, row] : rows) {
        SCOPED_TRACE("row at y " + std::to_string(y));
        QXKeyboardKey& key = *row[row.size() / 2];
        heard.clear();
        app.window->touchDown(1, centre(key));
        const std::vector<float> held = app.play(0.4);
        shot("keyboard_chord_" + std::to_string(y));
        std::set<int> on;
        for (const std::string& m : notes())
            if (m[0] == '9') on.insert(noteOf(m));
        EXPECT_GE(on.size(), 3u);
        EXPECT_GT(testing_signal::rms(held), 0.01);
        app.window->touchUp(1, centre(key));
        std::set<int> off;
        for (const std::string& m : notes())
            if (m[0] == '8') off.insert(noteOf(m));
        EXPECT_EQ(off, on);
        app.play(0.3);
    }
}

// Ten chord keys held at once with per-note channels: the rotation passes channel 15, and every
// chord note stays on a member channel (1 to 15), never the manager channel 0; each lift ends its
// notes on their press's channels.
TEST_F(AppKeyboard, HeldChordsKeepEveryNoteOnAMemberChannel) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "CHORD"}, {"ROWS", "4"}});
    ASSERT_EQ(kb->layout(), 4);
    listen(*kb);
    std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
    ASSERT_GE(keys.size(), 10u);
    keys.resize(10);
    for (std::size_t i = 0; i < keys.size(); ++i) app.window->touchDown(static_cast<std::int64_t>(i + 1), centre(*keys[i]));
    app.play(0.3);
    std::map<std::pair<int, int>, int> held;  // (note, channel) -> presses
    for (const std::string& m : notes()) {
        SCOPED_TRACE(m);
        ASSERT_EQ(m[0], '9');
        EXPECT_GE(channelOf(m), 1);
        ++held[{noteOf(m), channelOf(m)}];
    }
    EXPECT_GE(held.size(), 20u);
    heard.clear();
    for (std::size_t i = 0; i < keys.size(); ++i) app.window->touchUp(static_cast<std::int64_t>(i + 1), centre(*keys[i]));
    app.play(0.2);
    for (const std::string& m : notes()) {
        if (m[0] != '8') continue;
        SCOPED_TRACE(m);
        EXPECT_EQ(held.count({noteOf(m), channelOf(m)}), 1u) << "a note-off on a channel its note was not pressed on";
    }
}

// Relative luminance of a pixel (the sRGB curve undone), for contrast ratios.
double keyboardLuminance(const plat::Color& c) {
    const auto lin = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.red) + 0.7152 * lin(c.green) + 0.0722 * lin(c.blue);
}

// NOTES over five octaves: keys of a dozen points, with E beside F and B beside C. Every note name
// keeps clear of its neighbour's, so "E2" and "F2" never read as "E2F2".
TEST_F(AppKeyboard, NoteNamesOfNeighbouringKeysStayApart) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "NOTES"}, {"ROWS", "1"}});
    ASSERT_EQ(kb->layout(), 2);
    ASSERT_EQ(kb->octaveRange(), 5) << "a first start shows five octaves";
    shot("keyboard_notes");
    std::vector<std::pair<QXKeyboardKey*, std::vector<plat::Rect>>> named;
    for (QXKeyboardKey* k : playableKeys(*kb)) {
        std::vector<plat::Rect> lines;
        for (const QXKeyboardKey::LabelLine& line : k->labelLines()) lines.push_back(k->convertRect(line.rect, nullptr));
        if (!lines.empty()) named.emplace_back(k, lines);
    }
    ASSERT_GE(named.size(), 30u);
    int neighbours = 0;
    for (std::size_t i = 1; i < named.size(); ++i) {
        const plat::Rect left = named[i - 1].first->convertRect(named[i - 1].first->bounds(), nullptr);
        const plat::Rect right = named[i].first->convertRect(named[i].first->bounds(), nullptr);
        if (right.minX() - left.maxX() > 1.0) continue;  // a key without a name between them
        ++neighbours;
        SCOPED_TRACE(named[i - 1].first->labelText() + " beside " + named[i].first->labelText());
        for (const plat::Rect& a : named[i - 1].second)
            for (const plat::Rect& b : named[i].second)
                if (a.minY() < b.maxY() && b.minY() < a.maxY()) {
                    EXPECT_GE(b.minX() - a.maxX(), 5.0);
                }
    }
    EXPECT_GE(neighbours, 8) << "E beside F and B beside C in every octave";
}

// KNOBS shows the CC mapping's sixteen controllers once each, whatever the octaves and rows: a
// five-octave row no longer begins the mapping again (CC 12 to 15 twice).
TEST_F(AppKeyboard, KnobsShowEachControllerOnce) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    for (const char* rows : {"1", "2"}) {
        SCOPED_TRACE(std::string("rows ") + rows);
        setUp({{"LAYOUT", "KNOBS"}, {"ROWS", rows}});
        ASSERT_EQ(kb->layout(), 7);
        ASSERT_EQ(kb->octaveRange(), 5) << "a first start shows five octaves";
        shot(std::string("keyboard_knobs_") + rows);
        std::map<std::string, int> shown;
        const auto knobs = onScreen<QXModernKnob>([&](QXModernKnob& k) { return k.isDescendantOf(kb); });
        for (QXModernKnob* k : knobs) ++shown[k->label()];
        EXPECT_EQ(knobs.size(), 16u);
        for (const auto& [label, times] : shown) EXPECT_EQ(times, 1) << label;
        EXPECT_EQ(shown.count("CC 12") + shown.count("CC 27"), 2u);
    }
}

// XY over five octaves: pads A and B side by side across the keyboard, none off screen.
TEST_F(AppKeyboard, XYPadsFillTheKeyboardAtFiveOctaves) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "XY"}});
    ASSERT_EQ(kb->octaveRange(), 5) << "a first start shows five octaves";
    shot("keyboard_xy");
    auto pads = AppDriver::find<QXKeyboardXYPadKey>(app.window->window(), [&](QXKeyboardXYPadKey& p) { return p.isDescendantOf(kb); });
    ASSERT_EQ(pads.size(), 2u);
    std::sort(pads.begin(), pads.end(), [&](auto* a, auto* b) { return centre(*a).x < centre(*b).x; });
    const plat::Rect board = kb->convertRect(kb->bounds(), nullptr);
    const plat::Rect a = pads[0]->convertRect(pads[0]->bounds(), nullptr), b = pads[1]->convertRect(pads[1]->bounds(), nullptr);
    for (QXKeyboardXYPadKey* p : pads) EXPECT_TRUE(reachable(*p));
    EXPECT_NEAR(a.minX(), board.minX(), 1.0);
    EXPECT_NEAR(b.maxX(), board.maxX(), 2.0);
    EXPECT_LE(b.minX() - a.maxX(), 4.0) << "no gap between the pads";
}

// PADS over five octaves: the narrow pads' labels ("Pad 10" and on) stay inside their own pads.
TEST_F(AppKeyboard, PadLabelsStayInsideTheirPadsAtFiveOctaves) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "PADS"}, {"ROWS", "1"}});
    ASSERT_EQ(kb->octaveRange(), 5) << "a first start shows five octaves";
    std::vector<QXKeyboardKey*> pads = playableKeys(*kb);
    ASSERT_GE(pads.size(), 16u);
    std::sort(pads.begin(), pads.end(), [&](auto* a, auto* b) { return centre(*a).x < centre(*b).x; });
    const plat::Image& frame = app.window->snapshot();
    shot("keyboard_pads");
    // Around each border between two pads, the label rows are no brighter than rows without text.
    const auto brightest = [&](double x0, double x1, double y0, double y1) {
        double most = 0.0;
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y)
            for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x)
                most = std::max(most, keyboardLuminance(frame.pixelAtPoint({x + 0.5, y + 0.5})));
        return most;
    };
    int borders = 0;
    for (std::size_t i = 1; i < pads.size(); ++i) {
        const plat::Rect left = pads[i - 1]->convertRect(pads[i - 1]->bounds(), nullptr);
        const plat::Rect right = pads[i]->convertRect(pads[i]->bounds(), nullptr);
        if (std::fabs(right.minX() - left.maxX()) > 1.0 || std::fabs(right.minY() - left.minY()) > 1.0) continue;
        ++borders;
        SCOPED_TRACE(i);
        const double x = right.minX();
        const double labels = brightest(x - 2, x + 2, right.maxY() - 57, right.maxY() - 18);
        const double plain = brightest(x - 2, x + 2, right.minY() + 4, right.minY() + 30);
        EXPECT_LE(labels, plain + 0.05);
    }
    EXPECT_GE(borders, 15);
}

// PADS with more pads than the drum mapping has entries (5 octaves in 4 or 3 rows, 4 in 4): every
// pad shown has its entry's note and label, the rows narrowing to the columns the entries fill,
// and the top right pad plays its own note.
TEST_F(AppKeyboard, EveryPadShownPlaysAMappedNote) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    listen(*kb);
    const struct {
        const char* octaves;
        const char* rows;
        std::size_t columns;
    } cases[] = {{"5", "4", 12}, {"5", "3", 16}, {"4", "4", 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.octaves) + " octaves, " + c.rows + " rows");
        setUp({{"LAYOUT", "PADS"}, {"OCTAVES", c.octaves}, {"ROWS", c.rows}});
        ASSERT_TRUE(kb->drumMapping);
        ASSERT_EQ(kb->drumMapping->notes.size(), 48u);
        shot(std::string("pads_") + c.octaves + "x" + c.rows);
        std::vector<QXKeyboardKey*> pads = playableKeys(*kb);
        EXPECT_EQ(pads.size(), c.columns * static_cast<std::size_t>(std::stoi(c.rows)));
        std::set<int> padNotes;
        for (QXKeyboardKey* pad : pads) {
            auto* drum = dynamic_cast<QXKeyboardPadKey*>(pad);
            ASSERT_NE(drum, nullptr);
            EXPECT_GT(pad->note, 0) << "no pad without a note";
            EXPECT_TRUE(drum->label.has_value() && !drum->label->empty()) << pad->note;
            padNotes.insert(pad->note);
        }
        EXPECT_EQ(padNotes.size(), pads.size()) << "each pad its own entry";
        QXKeyboardKey* topRight = *std::max_element(pads.begin(), pads.end(), [&](auto* a, auto* b) {
            return std::make_pair(-centre(*a).y, centre(*a).x) < std::make_pair(-centre(*b).y, centre(*b).x);
        });
        heard.clear();
        app.window->touchDown(4, centre(*topRight));
        app.play(0.1);
        app.window->touchUp(4, centre(*topRight));
        app.play(0.1);
        ASSERT_FALSE(notes().empty());
        EXPECT_EQ(noteOf(notes().front()), topRight->note);
        EXPECT_GT(noteOf(notes().front()), 0);
    }
}

// A keyboard-mapping folder that loops: the store the keyboard starts says so on the main screen,
// and the application goes on.
TEST_F(AppKeyboard, AMappingsFolderThatCannotBeReadIsShownOnScreen) {
    launchAndCloseWhatsNew();
    const std::filesystem::path drum =
        std::filesystem::path(app.home.path()) / "Containers" / "group.halvarn.tessaryn" / "Mappings" / "drum";
    std::filesystem::remove_all(drum);
    std::filesystem::create_directories(drum.parent_path());
    std::filesystem::create_symlink("drum", drum);
    QXMappingManager store;  // as a start finds the folder
    ASSERT_FALSE(store.problem().empty());
    wait(1.0);
    EXPECT_TRUE(showsText("Keyboard Mappings"));
    EXPECT_TRUE(showsText(store.problem())) << store.problem();
    tapButton("OK");
    EXPECT_FALSE(showsText("Keyboard Mappings"));
}

// KNOBS over five octaves with a mapping of buttons: each button shows its whole title.
TEST_F(AppKeyboard, KnobButtonsShowTheirWholeTitles) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    QXMappingManager& store = QXMappingManager::sharedObject();
    std::shared_ptr<KBMapping> buttons = store.mappingWithMapping(*store.defaultMappingForKind("cc"), "Buttons", "cc");
    ASSERT_TRUE(buttons);
    buttons->types.assign(buttons->notes.size(), 1);
    setUp({{"LAYOUT", "KNOBS"}, {"ROWS", "1"}});
    ASSERT_EQ(kb->octaveRange(), 5) << "a first start shows five octaves";
    tapButton("KEYBOARD SETUP");
    tap(button(kb->ccMapping ? kb->ccMapping->name : "default"));
    tapCell("Buttons");
    tapButton("KEYBOARD SETUP");
    shot("keyboard_knob_buttons");
    const auto shown = onScreen<QXButton>([&](QXButton& b) { return b.isDescendantOf(kb); });
    ASSERT_GE(shown.size(), 16u);
    for (QXButton* b : shown) {
        const plat::Label* title = b->titleLabel();
        ASSERT_NE(title, nullptr);
        SCOPED_TRACE(title->text());
        plat::TextAttributes drawn;
        drawn.font = title->font().withSize(title->displayedFontSize());
        EXPECT_LE(plat::AttributedString(title->text(), drawn).size().width, title->bounds().size.width + 0.5) << "cut short";
        EXPECT_FALSE(b->titleOverflows(b->bounds()));
    }
    store.reloadMappings();
}

// A held chord key darkens: its name and degree turn light, well apart from the face.
TEST_F(AppKeyboard, AHeldChordKeysLabelsStandOutFromItsDarkFace) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"LAYOUT", "CHORD"}, {"ROWS", "1"}});
    ASSERT_EQ(kb->layout(), 4);
    const std::vector<QXKeyboardKey*> keys = playableKeys(*kb);
    ASSERT_FALSE(keys.empty());
    QXKeyboardKey& key = *keys[keys.size() / 2];
    const plat::Rect r = key.convertRect(key.bounds(), nullptr);
    // Held near its top: the finger's ring stays off the labels at the foot.
    const plat::Point finger{r.midX(), r.minY() + 6};
    app.window->touchDown(1, finger);
    app.play(0.2);
    ASSERT_TRUE(key.isSelected() || key.isHighlighted());
    const plat::Image& frame = app.window->snapshot();
    shot("keyboard_chord_held");
    std::vector<double> grey;
    for (int y = static_cast<int>(r.maxY() - 55); y < static_cast<int>(r.maxY() - 5); ++y)
        for (int x = static_cast<int>(r.minX() + 2); x < static_cast<int>(r.maxX() - 2); ++x) {
            const plat::Color c = frame.pixelAtPoint({x + 0.5, y + 0.5});
            if (std::fabs(c.red - c.blue) < 0.08) grey.push_back(keyboardLuminance(c));  // not the accent ring
        }
    app.window->touchUp(1, finger);
    ASSERT_GT(grey.size(), 100u);
    std::sort(grey.begin(), grey.end());
    const double face = grey[grey.size() / 2], text = grey.back();
    EXPECT_GE((text + 0.05) / (face + 0.05), 7.0) << "label luminance " << text << " on face " << face;
}

}  // namespace

// The EXPRESSION switches of KEYBOARD SETUP light the keyboard's GLIDE, SLIDE, PRESS and VEL
// lights and stay as set after a restart.
TEST_F(AppKeyboard, ExpressionSwitchesLightTheKeyboardsLightsAndAreKeptAfterARestart) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    const struct {
        const char* setting;
        const char* light;
        bool QXKeyboardView::*flag;
    } switches[] = {{"GLIDE", "GLIDE", &QXKeyboardView::glideEnabled},
                    {"SLIDE", "SLIDE", &QXKeyboardView::slideEnabled},
                    {"PRESSURE", "PRESS", &QXKeyboardView::pressureEnabled},
                    {"VELOCITY", "VEL", &QXKeyboardView::velocityEnabled}};
    std::map<std::string, bool> wanted;
    for (const auto& s : switches) {
        SCOPED_TRACE(s.setting);
        const bool before = kb->*s.flag;
        setUp({{"EXPRESSION", s.setting}});
        EXPECT_NE(kb->*s.flag, before);
        plat::Button* light = button(s.light);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->isSelected(), kb->*s.flag);
        wanted[s.light] = kb->*s.flag;
    }
    TZ1AppViewController& again = launch();
    ASSERT_NE(again.keyboardView(), nullptr);
    for (const auto& s : switches) {
        SCOPED_TRACE(s.setting);
        EXPECT_EQ(again.keyboardView()->*s.flag, wanted[s.light]);
        plat::Button* light = button(s.light);
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(light->isSelected(), wanted[s.light]);
    }
}

// --- The toolbar beside the keys ------------------------------------------------------------------

namespace {

class AppKeyboardToolbar : public AppKeyboard {
protected:
    // A finger drawn down the strum strip from top to bottom, a moment held, then up: what sounded
    // while it was down.
    std::vector<float> strum(QXKeyboardStrumKey& strip) {
        const plat::Rect r = strip.convertRect(strip.bounds(), nullptr);
        app.window->touchDown(3, {r.midX(), r.minY() + 4});
        for (double y = r.minY() + 4; y < r.maxY() - 2; y += 6) {
            app.window->touchMove(3, {r.midX(), y});
            app.play(0.02);
        }
        std::vector<float> strummed = app.play(0.4);
        app.window->touchUp(3, {r.midX(), r.maxY() - 3});
        return strummed;
    }
    // A mouse click on a key: down low on it, a moment, up.
    void click(QXKeyboardKey& key) {
        const plat::Point p = fingerOn(key);
        app.window->touchDown(9, p);
        app.play(0.1);
        app.window->touchUp(9, p);
        app.play(0.1);
    }
    QXKeyboardKey* keyWithNote(QXKeyboardView& kb, int note) const {
        for (QXKeyboardKey* k : playableKeys(kb))
            if (k->note == note) return k;
        return nullptr;
    }
    // The notes of note-ons ('9') or note-offs ('8') heard, in order.
    std::vector<int> heardNotes(char status) const {
        std::vector<int> out;
        for (const std::string& m : notes())
            if (m[0] == status) out.push_back(noteOf(m));
        return out;
    }
    std::set<int> selectedNotes(QXKeyboardView& kb) const {
        std::set<int> out;
        for (const auto& k : kb.keys())
            if (k->isSelected()) out.insert(k->note);
        return out;
    }
    bool lit(const std::string& title) const {
        plat::Button* b = button(title);
        return b && b->isSelected();
    }
    // A C in the middle of the keys, with a fifth above it on screen.
    int middleC(QXKeyboardView& kb) const {
        const std::vector<QXKeyboardKey*> keys = playableKeys(kb);
        for (std::size_t i = keys.size() / 3; i < keys.size(); ++i)
            if (keys[i]->note % 12 == 0 && keyWithNote(kb, keys[i]->note + 9)) return keys[i]->note;
        return -1;
    }
};

// OCT + and OCT - move the keys an octave, so the same place plays an octave higher or lower;
// LATCH holds a clicked note sounding after the mouse lets go, shows its key selected, and a second
// click releases it; PANIC sends all-notes-off and lets the latched keys go, and switching LATCH
// off releases all.
TEST_F(AppKeyboardToolbar, OctaveButtonsShiftTheKeysAndLatchHoldsNotesAfterTheMouseLetsGo) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    listen(*kb);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    const plat::Point place = fingerOn(*keyWithNote(*kb, c));
    const auto noteAtPlace = [&] {
        heard.clear();
        app.window->touchDown(9, place);
        app.play(0.1);
        app.window->touchUp(9, place);
        app.play(0.1);
        const std::vector<int> ons = heardNotes('9');
        return ons.size() == 1 ? ons[0] : -1;
    };
    const struct {
        const char* button;
        int shift;
    } steps[] = {{"OCT +", 12}, {"OCT \xE2\x88\x92", 0}, {"OCT \xE2\x88\x92", -12}, {"OCT +", 0}};
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.button) + " to " + std::to_string(s.shift));
        tapButton(s.button);
        EXPECT_EQ(noteAtPlace(), c + s.shift);
    }

    tapButton("LATCH");
    EXPECT_TRUE(lit("LATCH"));
    EXPECT_TRUE(kb->latchEnabled());
    heard.clear();
    click(*keyWithNote(*kb, c));
    click(*keyWithNote(*kb, c + 7));
    EXPECT_EQ(heardNotes('9'), (std::vector<int>{c, c + 7}));
    EXPECT_TRUE(heardNotes('8').empty());
    EXPECT_EQ(selectedNotes(*kb), (std::set<int>{c, c + 7}));
    shot("toolbar_latch");
    app.play(0.3);
    EXPECT_GT(testing_signal::rms(app.play(0.5)), 0.01) << "the latched notes sound on with no button held";

    heard.clear();
    click(*keyWithNote(*kb, c + 7));
    EXPECT_EQ(heardNotes('8'), (std::vector<int>{c + 7}));
    EXPECT_EQ(selectedNotes(*kb), (std::set<int>{c}));

    heard.clear();
    tapButton("PANIC");
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().substr(2), " 7b 00") << heard.front();
    EXPECT_EQ(heardNotes('8'), (std::vector<int>{c}));
    EXPECT_TRUE(selectedNotes(*kb).empty()) << "panic lets the latched key go";
    EXPECT_TRUE(lit("LATCH")) << "and keeps the latch on";

    click(*keyWithNote(*kb, c));
    EXPECT_EQ(selectedNotes(*kb), (std::set<int>{c}));
    heard.clear();
    tapButton("LATCH");
    EXPECT_FALSE(lit("LATCH"));
    EXPECT_EQ(heardNotes('8'), (std::vector<int>{c}));
    EXPECT_TRUE(selectedNotes(*kb).empty());
    wait(2.0);
    EXPECT_LT(testing_signal::rms(app.play(0.3)), 0.001) << "nothing sounds once the latch is off";
}

// EXCL with LATCH: each clicked key releases the one latched before it. TRANSP then shows the
// latched pattern moved onto a clicked key, and sends nothing.
TEST_F(AppKeyboardToolbar, ExclusiveLatchKeepsOneKeyAndTransposeShowsThePatternMoved) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    listen(*kb);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    tapButton("LATCH");
    tapButton("EXCL");
    EXPECT_TRUE(lit("EXCL"));
    heard.clear();
    click(*keyWithNote(*kb, c));
    click(*keyWithNote(*kb, c + 4));
    EXPECT_EQ(notes().size(), 3u) << ::testing::PrintToString(notes());
    EXPECT_EQ(heardNotes('9'), (std::vector<int>{c, c + 4}));
    EXPECT_EQ(heardNotes('8'), (std::vector<int>{c}));
    EXPECT_EQ(selectedNotes(*kb), (std::set<int>{c + 4}));

    tapButton("EXCL");
    EXPECT_FALSE(kb->exclusiveLatch);
    click(*keyWithNote(*kb, c));
    click(*keyWithNote(*kb, c + 7));
    ASSERT_EQ(selectedNotes(*kb), (std::set<int>{c, c + 4, c + 7}));
    tapButton("TRANSP");
    EXPECT_TRUE(lit("TRANSP"));
    heard.clear();
    click(*keyWithNote(*kb, c + 2));
    shot("toolbar_transpose");
    EXPECT_TRUE(heard.empty()) << ::testing::PrintToString(heard);
    EXPECT_EQ(selectedNotes(*kb), (std::set<int>{c + 2, c + 6, c + 9}));
}

// CHORD: the first three clicked keys sound as themselves and are remembered; from then on a
// single clicked key plays the remembered chord on it, and letting go ends all of it.
TEST_F(AppKeyboardToolbar, ChordMemoryPlaysTheRememberedChordFromOneKey) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    listen(*kb);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    tapButton("CHORD");
    EXPECT_TRUE(lit("CHORD"));
    heard.clear();
    for (int n : {c + 4, c + 7, c}) click(*keyWithNote(*kb, n));
    EXPECT_EQ(heardNotes('9'), (std::vector<int>{c + 4, c + 7, c}));

    heard.clear();
    const plat::Point d = fingerOn(*keyWithNote(*kb, c + 2));
    app.window->touchDown(9, d);
    const std::vector<float> held = app.play(0.6);
    EXPECT_EQ(heardNotes('9'), (std::vector<int>{c + 6, c + 9, c + 2}));
    EXPECT_GT(testing_signal::rms(held), 0.01);
    app.window->touchUp(9, d);
    const std::vector<int> offs = heardNotes('8');
    EXPECT_EQ(std::set<int>(offs.begin(), offs.end()), (std::set<int>{c + 2, c + 6, c + 9}));

    tapButton("CHORD");
    EXPECT_FALSE(lit("CHORD"));
    EXPECT_TRUE(kb->chordMemory.empty());
}

// With STRIP STRUM and LATCH a mouse gathers a chord key by key (nothing sounds yet), then one drag
// down the strip plays its notes from the highest; clicking a gathered key again takes it out.
TEST_F(AppKeyboardToolbar, LatchedKeysGatheredByClicksAreStrummedByADragDownTheStrip) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    setUp({{"STRIP", "STRUM"}});
    ASSERT_TRUE(kb->strumController);
    QXKeyboardStrumKey& strip = *kb->strumController;
    listen(*kb);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    tapButton("LATCH");
    heard.clear();
    for (int n : {c, c + 4, c + 7}) click(*keyWithNote(*kb, n));
    EXPECT_TRUE(heardNotes('9').empty()) << "the keys only choose the strum's notes";
    EXPECT_EQ(strip.activeNotes(), (std::vector<int>{c + 7, c + 4, c}));
    EXPECT_EQ(selectedNotes(*kb), (std::set<int>{c, c + 4, c + 7}));

    heard.clear();
    const std::vector<float> strummed = strum(strip);
    shot("toolbar_strum");
    EXPECT_EQ(heardNotes('9'), (std::vector<int>{c + 7, c + 4, c}));
    EXPECT_GT(testing_signal::rms(strummed), 0.01);

    click(*keyWithNote(*kb, c + 4));
    EXPECT_EQ(strip.activeNotes(), (std::vector<int>{c + 7, c}));
    tapButton("LATCH");
    EXPECT_TRUE(selectedNotes(*kb).empty());
    EXPECT_TRUE(strip.activeNotes().empty());
}

// REPEAT shows the rate column; the chosen rate repeats a held key at the strip's tempo (a
// quarter at 120 BPM: every half second), and letting go stops it.
TEST_F(AppKeyboardToolbar, NoteRepeatRepeatsAHeldKeyAtTheChosenRate) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    ASSERT_EQ(screen.bpmShown(), 120.0);
    tapButton("REPEAT");
    EXPECT_TRUE(lit("REPEAT"));
    ASSERT_NE(button("1/16T"), nullptr) << "the rate column is on screen";
    tapButton("1/4");
    EXPECT_TRUE(lit("1/4"));
    EXPECT_FALSE(lit("1/16T"));
    shot("toolbar_repeat");
    listen(*kb);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    const plat::Point p = fingerOn(*keyWithNote(*kb, c));
    app.window->touchDown(9, p);
    wait(2.1);
    const std::vector<int> ons = heardNotes('9');
    EXPECT_GE(ons.size(), 4u);
    EXPECT_LE(ons.size(), 6u);
    for (int n : ons) EXPECT_EQ(n, c);
    EXPECT_GT(testing_signal::rms(app.play(0.2)), 0.001);
    app.window->touchUp(9, p);
    heard.clear();
    wait(1.5);
    EXPECT_TRUE(heardNotes('9').empty()) << "a released key repeats no more";

    tapButton("REPEAT");
    EXPECT_EQ(button("1/16T"), nullptr);
}

// REPEAT with LATCH: a latched key repeats at the chosen rate until PANIC, which sends
// all-notes-off and ends the repeat: no step starts the note again and nothing sounds.
TEST_F(AppKeyboardToolbar, PanicEndsALatchedRepeat) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    tapButton("REPEAT");
    tapButton("1/8");
    tapButton("LATCH");
    ASSERT_TRUE(lit("LATCH"));
    listen(*kb);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    click(*keyWithNote(*kb, c));
    wait(1.0);
    EXPECT_GE(heardNotes('9').size(), 3u) << "the latched key repeats";
    heard.clear();
    tapButton("PANIC");
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.front().substr(2), " 7b 00") << heard.front();
    heard.clear();
    wait(1.5);
    EXPECT_TRUE(heardNotes('9').empty()) << "no step starts the note again";
    EXPECT_TRUE(selectedNotes(*kb).empty());
    EXPECT_LT(testing_signal::rms(app.play(0.3)), 0.001);
    // The repeat and the latch stay on for the next key.
    EXPECT_TRUE(lit("REPEAT"));
    EXPECT_TRUE(lit("LATCH"));
    click(*keyWithNote(*kb, c));
    wait(1.0);
    EXPECT_GE(heardNotes('9').size(), 3u);
    tapButton("PANIC");
    tapButton("LATCH");
    tapButton("REPEAT");
}

// The expression buttons beside the keys switch the keyboard as KEYBOARD SETUP does: VEL makes a
// click low on a key softer than one high on it, MPE off sends every note on one channel.
TEST_F(AppKeyboardToolbar, ExpressionButtonsSwitchWhatTheKeysSend) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    const struct {
        const char* light;
        bool QXKeyboardView::*flag;
    } switches[] = {{"GLIDE", &QXKeyboardView::glideEnabled},
                    {"SLIDE", &QXKeyboardView::slideEnabled},
                    {"PRESS", &QXKeyboardView::pressureEnabled}};
    for (const auto& s : switches) {
        SCOPED_TRACE(s.light);
        const bool before = kb->*s.flag;
        tapButton(s.light);
        EXPECT_NE(kb->*s.flag, before);
        EXPECT_EQ(lit(s.light), kb->*s.flag);
    }

    listen(*kb);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    // The switches rebuild the keys: places, not keys, are kept.
    const plat::Rect r = keyWithNote(*kb, c)->convertRect(keyWithNote(*kb, c)->bounds(), nullptr);
    const auto velocityAt = [&](double fraction) {
        heard.clear();
        const plat::Point p{r.midX(), r.minY() + r.height() * fraction};
        app.window->touchDown(9, p);
        app.play(0.1);
        app.window->touchUp(9, p);
        app.play(0.1);
        return heard.empty() ? -1 : std::stoi(heard.front().substr(6, 2), nullptr, 16);
    };
    if (kb->velocityEnabled) tapButton("VEL");
    EXPECT_EQ(velocityAt(0.2), velocityAt(0.9)) << "velocity off: every click alike";
    tapButton("VEL");
    EXPECT_TRUE(lit("VEL"));
    EXPECT_GT(velocityAt(0.2), velocityAt(0.9));

    ASSERT_TRUE(lit("MPE"));
    tapButton("MPE");
    EXPECT_FALSE(lit("MPE"));
    heard.clear();
    const plat::Point a = fingerOn(*keyWithNote(*kb, c)), b = fingerOn(*keyWithNote(*kb, c + 4));
    app.window->touchDown(1, a);
    app.window->touchDown(2, b);
    app.play(0.1);
    app.window->touchUp(1, a);
    app.window->touchUp(2, b);
    const std::vector<std::string> sent = notes();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(channelOf(sent[0]), channelOf(sent[1]));
}

// The unit on one channel (SETTINGS, DEFAULT, CHANNEL 6) hears every control of the keyboard there:
// a latched chord strummed on the strum strip sounds, and the XY strip and the XY pads move a
// parameter the unit's MIDI mapping learnt from them. Every message goes out on that channel.
class AppKeyboardOnOneChannel : public AppKeyboardToolbar {
protected:
    static constexpr int kSixth = 5;  // CHANNEL 6 in the status byte
    // The mapping armed and its popover closed: the unit learns the next controller it hears.
    plat::Parameter* armMappingAndClose() {
        plat::Parameter* parameter = armMapping();
        closePopover();
        return parameter;
    }
    // A finger on the pad at x (0 left, 1 right) halfway up, held a moment and lifted; the value
    // of the parameter then.
    float touchAt(QXKeyboardXYPadKey& pad, double x, plat::Parameter& parameter) {
        const plat::Rect r = pad.convertRect(pad.bounds(), nullptr);
        const plat::Point p{r.minX() + 10 + (r.width() - 20) * x, r.midY()};
        app.window->touchDown(4, p);
        app.window->touchMove(4, {p.x + 1, p.y});
        wait(0.3);
        const float value = parameter.value();
        app.window->touchUp(4, {p.x + 1, p.y});
        wait(0.2);
        return value;
    }
    void expectAllOnTheSixth() const {
        for (const std::string& m : heard) EXPECT_EQ(channelOf(m), kSixth) << m;
    }
    // Started, SETTINGS > DEFAULT > CHANNEL 6 chosen and closed, the keyboard's bytes heard: the
    // keyboard, or null when it is not there or the channel could not be chosen.
    QXKeyboardView* startOnTheSixth() {
        QXKeyboardView* kb = launchAndCloseWhatsNew().keyboardView();
        if (!kb) return nullptr;
        chooseDefaultChannel("6");
        if (HasFatalFailure()) return nullptr;
        tapButton("SETTINGS");
        listen(*kb);
        return kb;
    }
};

TEST_F(AppKeyboardOnOneChannel, StrumXYStripAndXYPadsSendWhereTheUnitListens) {
    QXKeyboardView* kb = startOnTheSixth();
    ASSERT_NE(kb, nullptr);

    {
        SCOPED_TRACE("strum with LATCH");
        setUp({{"STRIP", "STRUM"}});
        ASSERT_TRUE(kb->strumController);
        QXKeyboardStrumKey& strip = *kb->strumController;
        const int c = middleC(*kb);
        ASSERT_GT(c, 0);
        tapButton("LATCH");
        for (int n : {c, c + 4, c + 7}) click(*keyWithNote(*kb, n));
        heard.clear();
        const std::vector<float> strummed = strum(strip);
        EXPECT_EQ(heardNotes('9'), (std::vector<int>{c + 7, c + 4, c}));
        EXPECT_EQ(heardNotes('8').size(), 3u);
        expectAllOnTheSixth();
        EXPECT_GT(testing_signal::rms(strummed), 0.01) << "the strummed notes sound";
        tapButton("LATCH");
    }
    {
        SCOPED_TRACE("XY strip");
        setUp({{"STRIP", "XY"}});
        auto* strip = dynamic_cast<QXKeyboardXYPadKey*>(kb->xyController.get());
        ASSERT_NE(strip, nullptr);
        plat::Parameter* learnt = armMappingAndClose();
        ASSERT_NE(learnt, nullptr);
        heard.clear();
        const float left = touchAt(*strip, 0.0, *learnt);
        const float right = touchAt(*strip, 1.0, *learnt);
        ASSERT_FALSE(heard.empty());
        expectAllOnTheSixth();
        EXPECT_NE(left, right) << "the unit maps what the strip sends";

        SCOPED_TRACE("XY pads");
        setUp({{"STRIP", "NONE"}, {"LAYOUT", "XY"}});
        ASSERT_TRUE(kb->xyPadA && kb->xyPadB);
        heard.clear();
        // Pad A sends the strip's controllers; B others.
        const float a0 = touchAt(*kb->xyPadA, 0.0, *learnt);
        const float a1 = touchAt(*kb->xyPadA, 1.0, *learnt);
        touchAt(*kb->xyPadB, 0.5, *learnt);
        ASSERT_FALSE(heard.empty());
        expectAllOnTheSixth();
        EXPECT_NE(a0, a1) << "the unit maps what pad A sends";
    }
}

// The MPE switch beside the keys switches the unit's MIDI mode as SETTINGS does, so the keys sound
// either way: on, a channel per finger (the unit takes every channel); off, back on CHANNEL 6.
TEST_F(AppKeyboardOnOneChannel, MPESwitchSwitchesTheUnitsModeAndTheKeysSoundEitherWay) {
    QXKeyboardView* kb = startOnTheSixth();
    ASSERT_NE(kb, nullptr);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    const auto twoFingers = [&](std::vector<int>& channels) {
        heard.clear();
        const plat::Point a = fingerOn(*keyWithNote(*kb, c)), b = fingerOn(*keyWithNote(*kb, c + 4));
        app.window->touchDown(1, a);
        app.window->touchDown(2, b);
        const std::vector<float> held = app.play(0.5);
        app.window->touchUp(1, a);
        app.window->touchUp(2, b);
        app.play(0.3);
        for (const std::string& m : notes())
            if (m[0] == '9') channels.push_back(channelOf(m));
        const auto settled = held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2);
        return testing_signal::rms(std::vector<float>(settled, held.end()));
    };
    EXPECT_FALSE(lit("MPE")) << "DEFAULT on one channel";

    const struct {
        bool mpe;
        const char* panelMode;
    } steps[] = {{true, "MPE"}, {false, "DEFAULT"}, {true, "MPE"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.panelMode);
        tapButton("MPE");
        EXPECT_EQ(lit("MPE"), step.mpe);
        std::vector<int> channels;
        const double level = twoFingers(channels);
        ASSERT_EQ(channels.size(), 2u);
        if (step.mpe) {
            EXPECT_NE(channels[0], channels[1]) << "a channel per finger";
        } else {
            EXPECT_EQ(channels, (std::vector<int>{kSixth, kSixth}));
        }
        EXPECT_GT(level, 0.01) << "the keys sound";
        tapButton("SETTINGS");
        plat::Button* mode = highestButton(step.panelMode);
        ASSERT_NE(mode, nullptr);
        EXPECT_TRUE(mode->isSelected()) << "SETTINGS shows the mode the switch chose";
        tapButton("SETTINGS");
    }
}

// The MPE switch turned off comes back off after a restart, and the keys play on one channel.
TEST_F(AppKeyboardToolbar, MPESwitchLeftOffStaysOffAfterARestart) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    ASSERT_NE(screen.keyboardView(), nullptr);
    ASSERT_TRUE(lit("MPE"));
    tapButton("MPE");
    ASSERT_FALSE(lit("MPE"));

    TZ1AppViewController& again = launch();
    QXKeyboardView* kb = again.keyboardView();
    ASSERT_NE(kb, nullptr);
    EXPECT_FALSE(lit("MPE"));
    listen(*kb);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    const plat::Point a = fingerOn(*keyWithNote(*kb, c)), b = fingerOn(*keyWithNote(*kb, c + 4));
    app.window->touchDown(1, a);
    app.window->touchDown(2, b);
    const std::vector<float> held = app.play(0.5);
    app.window->touchUp(1, a);
    app.window->touchUp(2, b);
    const std::vector<int> ons = heardNotes('9');
    const std::vector<std::string> sent = notes();
    ASSERT_EQ(sent.size(), 4u) << ::testing::PrintToString(sent);
    for (const std::string& m : sent) EXPECT_EQ(channelOf(m), channelOf(sent[0])) << m;
    EXPECT_EQ(ons.size(), 2u);
    EXPECT_GT(testing_signal::rms(held), 0.01);
}

// A tap on the SCALE display of KEYBOARD SETUP opens the list of scales beside it; choosing one
// sets the keyboard's scale and the display shows it.
TEST_F(AppKeyboardToolbar, ScaleDisplayOpensTheListOfScales) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    tapButton("KEYBOARD SETUP");
    tap(setupButton("LAYOUT", "NOTES"));
    const auto displays = onScreen<QXLCDControl>([](QXLCDControl& l) { return l.title().value_or("") == "Scale"; });
    ASSERT_EQ(displays.size(), 1u);
    tap(displays.front());
    shot("setup_scale_list");
    ASSERT_NE(cell("Dorian"), nullptr) << "the list of scales is open";
    tapCell("Dorian");
    EXPECT_EQ(cell("Dorian"), nullptr) << "the list closed";
    EXPECT_EQ(kb->scale(), 2);
    EXPECT_EQ(displays.front()->value(), 2.0);
    // The list's first entry gives every semitone, and the display names it.
    tap(displays.front());
    tapCell("Chromatic");
    EXPECT_EQ(kb->scale(), 0);
    EXPECT_EQ(displays.front()->valueText(), "Chromatic");
    std::vector<int> notes;
    for (QXKeyboardKey* k : playableKeys(*kb)) notes.push_back(k->note);
    ASSERT_GE(notes.size(), 12u);
    for (std::size_t i = 1; i < 12; ++i) EXPECT_EQ(notes[i], notes[i - 1] + 1) << i;
    tapButton("KEYBOARD SETUP");
}

// With PADS chosen, MAPPING in KEYBOARD SETUP lists the drum mappings of the store; choosing one
// gives the pads its notes.
TEST_F(AppKeyboardToolbar, MappingChooserGivesThePadsTheChosenMapping) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    QXMappingManager& store = QXMappingManager::sharedObject();
    std::shared_ptr<KBMapping> kit = store.mappingWithMapping(*store.defaultMappingForKind("drum"), "Low Kit", "drum");
    ASSERT_TRUE(kit && !kit->notes.empty());
    constexpr int kLowNote = 30;  // below every note of the default drum mapping
    kit->notes[0] = kLowNote;

    tapButton("KEYBOARD SETUP");
    tap(setupButton("LAYOUT", "PADS"));
    ASSERT_EQ(kb->layout(), 5);
    EXPECT_EQ(keyWithNote(*kb, kLowNote), nullptr);
    plat::Button* chooser = button(kb->drumMapping ? kb->drumMapping->name : "default");
    ASSERT_NE(chooser, nullptr);
    tap(chooser);
    shot("setup_mappings");
    ASSERT_NE(cell("Low Kit"), nullptr);
    tapCell("Low Kit");
    EXPECT_NE(button("Low Kit"), nullptr) << "the chooser names the chosen mapping";
    tapButton("KEYBOARD SETUP");

    listen(*kb);
    QXKeyboardKey* pad = keyWithNote(*kb, kLowNote);
    ASSERT_NE(pad, nullptr);
    heard.clear();
    click(*pad);
    EXPECT_EQ(heardNotes('9'), (std::vector<int>{kLowNote}));

    // Kept as the other keyboard settings are: a restart brings back the pads with the mapping.
    TZ1AppViewController& again = launch();
    QXKeyboardView* restarted = again.keyboardView();
    ASSERT_NE(restarted, nullptr);
    EXPECT_EQ(restarted->layout(), 5);
    ASSERT_TRUE(restarted->drumMapping);
    EXPECT_EQ(restarted->drumMapping->name, "Low Kit");
    EXPECT_NE(keyWithNote(*restarted, kLowNote), nullptr);
    store.reloadMappings();
}

// Slow drags on the ROOT, SCALE and ROWS displays step one entry each ten points, and what each
// display shows is what the keyboard plays (two octaves: every row asked for is drawn).
TEST_F(AppKeyboardToolbar, SetupDisplaysFollowSlowDragsAndStoreWhatTheyShow) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    tapButton("KEYBOARD SETUP");
    tap(setupButton("LAYOUT", "NOTES"));
    tap(setupButton("OCTAVES", "2"));
    const struct {
        const char* title;
        std::function<int()> stored;
    } displays[] = {{"Root", [kb] { return kb->rootNote(); }},
                    {"Scale", [kb] { return static_cast<int>(kb->scale()); }},
                    {"Rows", [kb] { return kb->numRows(); }}};
    std::int64_t id = 20;
    for (const auto& d : displays) {
        SCOPED_TRACE(d.title);
        const auto found = onScreen<QXLCDControl>([&](QXLCDControl& l) { return l.title().value_or("") == d.title; });
        ASSERT_EQ(found.size(), 1u);
        QXLCDControl& lcd = *found.front();
        const int before = d.stored();
        plat::Point p = centre(lcd);
        app.window->touchDown(id, p);
        for (int i = 0; i < 24; ++i) {  // 24 one-point moves: two entries and a bit
            p.y -= 1.0;
            app.window->touchMove(id, p);
            app.window->advance(0.02);
        }
        app.window->touchUp(id, p);
        ++id;
        wait(0.3);
        EXPECT_EQ(d.stored(), before + 2);
        EXPECT_EQ(lcd.value(), static_cast<double>(d.stored()));
    }
    // The Glide Sens fader beside them is tall enough for its handle to travel and show where it is.
    const auto faders = onScreen<QXSlider>([](QXSlider& f) { return f.label() == "Glide Sens"; });
    ASSERT_EQ(faders.size(), 1u);
    const double labelBand = 17.0;
    EXPECT_GE(faders.front()->bounds().height() - QXSlider::kHandleHeight - labelBand, 40.0);
    tapButton("KEYBOARD SETUP");
}

// PIANO dims the Root and Scale displays: the wheel, a drag and a tap on them change nothing,
// store nothing and open no list; in NOTES the wheel steps them again.
TEST_F(AppKeyboardToolbar, DimmedSetupDisplaysTakeNoWheelDragOrTap) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    tapButton("KEYBOARD SETUP");
    tap(setupButton("LAYOUT", "PIANO"));
    const int root = kb->rootNote();
    const std::int64_t scale = kb->scale();
    const auto display = [&](const char* title) {
        const auto found = onScreen<QXLCDControl>([&](QXLCDControl& l) { return l.title().value_or("") == title; });
        return found.size() == 1 ? found.front() : nullptr;
    };
    std::int64_t id = 40;
    for (const char* title : {"Root", "Scale"}) {
        SCOPED_TRACE(title);
        QXLCDControl* lcd = display(title);
        ASSERT_NE(lcd, nullptr);
        EXPECT_FALSE(lcd->lcdEnabled());
        const std::string shown = lcd->valueText();
        plat::Point p = centre(*lcd);
        for (int i = 0; i < 3; ++i) app.window->scroll(p, 0, -plat::Window::kWheelNotch);
        app.window->touchDown(id, p);
        for (int i = 0; i < 30; ++i) {
            p.y -= 1.0;
            app.window->touchMove(id, p);
        }
        app.window->touchUp(id++, p);
        tap(lcd);
        EXPECT_EQ(lcd->valueText(), shown);
        EXPECT_EQ(kb->rootNote(), root);
        EXPECT_EQ(kb->scale(), scale);
        EXPECT_EQ(cell("Dorian"), nullptr) << "no list opened";
    }
    tap(setupButton("LAYOUT", "NOTES"));
    QXLCDControl* lcd = display("Root");
    ASSERT_NE(lcd, nullptr);
    EXPECT_TRUE(lcd->lcdEnabled());
    app.window->scroll(centre(*lcd), 0, -plat::Window::kWheelNotch);
    EXPECT_EQ(kb->rootNote(), (root + 1) % 12);
    tapButton("KEYBOARD SETUP");
}

// In performance mode KEYBOARD SETUP opens below the keyboard's buttons: PERF and KEYBOARD SETUP
// stay in reach and close what they opened; Escape closes the panel on top.
TEST_F(AppKeyboardToolbar, PerformanceModeKeepsEveryPanelClosable) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    // Every button beside the keys draws its face: its title fits it (TRANSP included).
    plat::View* area = screen.outlet("keyboardContainer");
    ASSERT_NE(area, nullptr);
    const auto columns = onScreen<QXButton>([&](QXButton& b) { return b.isDescendantOf(area) && !b.isDescendantOf(screen.keyboardView()); });
    ASSERT_GE(columns.size(), 15u);
    for (QXButton* b : columns) EXPECT_FALSE(b->titleOverflows(b->bounds())) << b->titleForState(plat::ControlState::normal).value_or("");
    tapButton("PERF");
    tapButton("KEYBOARD SETUP");
    shot("perf_setup");
    EXPECT_NE(setupButton("LAYOUT", "PIANO"), nullptr) << "the panel shows";
    ASSERT_NE(button("PERF"), nullptr) << "PERF is in reach";
    ASSERT_NE(button("KEYBOARD SETUP"), nullptr) << "KEYBOARD SETUP is in reach";
    tapButton("KEYBOARD SETUP");
    EXPECT_EQ(setupButton("LAYOUT", "PIANO"), nullptr);
    EXPECT_FALSE(lit("KEYBOARD SETUP"));

    tapButton("KEYBOARD SETUP");
    tapButton("LIBRARY");
    ASSERT_NE(setupButton("LAYOUT", "PIANO"), nullptr);
    EXPECT_TRUE(app.window->pressKey(plat::EditingKey::escape));
    wait(0.3);
    EXPECT_EQ(setupButton("LAYOUT", "PIANO"), nullptr) << "Escape closes the panel on top";
    EXPECT_FALSE(lit("KEYBOARD SETUP"));
    EXPECT_TRUE(lit("LIBRARY")) << "the library below stays";
    EXPECT_TRUE(app.window->pressKey(plat::EditingKey::escape));
    wait(0.3);
    EXPECT_FALSE(lit("LIBRARY"));
    tapButton("PERF");
    EXPECT_FALSE(lit("PERF"));
}

// Note repeat plays every repeat, the first included, at the velocity of the touch.
TEST_F(AppKeyboardToolbar, NoteRepeatTakesTheTouchsVelocity) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    if (!lit("VEL")) tapButton("VEL");
    tapButton("REPEAT");
    tapButton("1/4");
    listen(*kb);
    const int c = middleC(*kb);
    ASSERT_GT(c, 0);
    const plat::Rect r = keyWithNote(*kb, c)->convertRect(keyWithNote(*kb, c)->bounds(), nullptr);
    const plat::Point soft{r.midX(), r.minY() + r.height() * 0.9};
    app.window->touchDown(9, soft);
    wait(1.6);
    app.window->touchUp(9, soft);
    std::vector<int> velocities;
    for (const std::string& m : notes())
        if (m[0] == '9') velocities.push_back(std::stoi(m.substr(6, 2), nullptr, 16));
    ASSERT_GE(velocities.size(), 3u);
    EXPECT_LT(velocities.front(), 0x7f);
    for (int v : velocities) EXPECT_EQ(v, velocities.front());
    tapButton("REPEAT");
}

// NOTES and SCALE light held and latched keys in gold as GRID does; a latched root key keeps its
// gold, lighter than an idle root; a root's name reads dark on its gold face.
TEST_F(AppKeyboardToolbar, HeldKeysOfNotesAndScaleShowInGoldAndRootNamesReadOnGold) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    const auto gold = [](const plat::Color& c) { return c.red - c.blue > 0.25; };
    for (const char* layout : {"NOTES", "SCALE"}) {
        SCOPED_TRACE(layout);
        setUp({{"LAYOUT", layout}, {"ROWS", "1"}});
        if (!lit("LATCH")) tapButton("LATCH");
        std::vector<QXKeyboardKey*> roots, others;
        for (QXKeyboardKey* k : playableKeys(*kb))
            (k->note % 12 == kb->rootNote() ? roots : others).push_back(k);
        ASSERT_GE(roots.size(), 2u);
        ASSERT_FALSE(others.empty());
        QXKeyboardKey& held = *others[others.size() / 2];
        click(*roots.front());
        click(held);
        const plat::Image& frame = app.window->snapshot();
        shot(std::string("keyboard_latched_") + layout);
        const auto face = [&](QXKeyboardKey& k) {
            const plat::Rect r = k.convertRect(k.bounds(), nullptr);
            return frame.pixelAtPoint({r.midX() + 0.5, r.minY() + r.height() * 0.4});  // above the name
        };
        EXPECT_TRUE(gold(face(held))) << "a latched key lights in gold";
        EXPECT_TRUE(gold(face(*roots.front()))) << "a latched root stays gold";
        EXPECT_GT(keyboardLuminance(face(*roots.front())), keyboardLuminance(face(*roots.back())) + 0.05)
            << "and shows it is held";
        // An idle root's name: dark on the gold.
        QXKeyboardKey& idle = *roots.back();
        ASSERT_FALSE(idle.labelLines().empty());
        const plat::Rect text = idle.convertRect(idle.labelLines().front().rect, nullptr);
        double darkest = 1.0;
        for (int y = static_cast<int>(text.minY()); y < static_cast<int>(text.maxY()); ++y)
            for (int x = static_cast<int>(text.minX()); x < static_cast<int>(text.maxX()); ++x)
                darkest = std::min(darkest, keyboardLuminance(frame.pixelAtPoint({x + 0.5, y + 0.5})));
        const double faceLuminance = keyboardLuminance(face(idle));
        EXPECT_GE((faceLuminance + 0.05) / (darkest + 0.05), 4.5);
        tapButton("LATCH");
    }
}

// A two-row GRID over five octaves comes back after a restart as it was left, and neither then nor
// after OCT + does a key above note 127 show.
TEST_F(AppKeyboardToolbar, NoKeyAboveNote127AndTheLayoutComesBackAsLeft) {
    launchAndCloseWhatsNew();
    setUp({{"LAYOUT", "GRID"}, {"ROWS", "2"}});
    tapButton("5");  // the range beside the keys
    TZ1AppViewController& again = launch();
    QXKeyboardView* kb = again.keyboardView();
    ASSERT_NE(kb, nullptr);
    EXPECT_EQ(kb->layout(), 1);
    EXPECT_EQ(kb->numRows(), 2);
    EXPECT_EQ(kb->octaveRange(), 5);
    const auto highest = [&] {
        int top = -1;
        for (QXKeyboardKey* k : playableKeys(*kb)) top = std::max(top, k->note);
        return top;
    };
    EXPECT_LE(highest(), 127);
    EXPECT_GE(highest(), 116) << "the keys reach as high as they can";
    for (int i = 0; i < 3; ++i) {
        tapButton("OCT +");
        EXPECT_LE(highest(), 127);
    }
}


}  // namespace

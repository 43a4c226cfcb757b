// The on-screen keyboard of the application as a musician plays it: the layout and the strip chosen
// with the KEYBOARD SETUP buttons, several fingers on the keys at once, and what the keyboard hands
// the unit (the MIDI on its way in) and what the device then plays.
#include "tests/app/AppTestSupport.h"

#include "ui/keyboard/QXKeyboardStrumKey.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

class AppKeyboard : public app_test::AppFixture {
protected:
    // Every message the keyboard hands the unit, as text ("91 3c 7f"), passed on unchanged.
    void listen(QXKeyboardView& kb) {
        QXKeyboardView::MIDIBlock unit = kb.midiBlock;
        ASSERT_TRUE(unit);
        kb.midiBlock = [this, unit](plat::EventSampleTime time, std::uint8_t cable, std::int64_t length,
                                    const std::uint8_t* bytes) {
            std::string text;
            for (std::int64_t i = 0; i < length; ++i) {
                char byte[4];
                std::snprintf(byte, sizeof byte, i ? " %02x" : "%02x", bytes[i]);
                text += byte;
            }
            heard.push_back(text);
            return unit(time, cable, length, bytes);
        };
    }
    // Note-ons and note-offs only.
    std::vector<std::string> notes() const {
        std::vector<std::string> out;
        for (const std::string& m : heard)
            if (m[0] == '8' || m[0] == '9') out.push_back(m);
        return out;
    }
    static int channelOf(const std::string& m) { return std::stoi(m.substr(1, 1), nullptr, 16); }
    static int noteOf(const std::string& m) { return std::stoi(m.substr(3, 2), nullptr, 16); }

    // The button of a KEYBOARD SETUP row ("LAYOUT", "ROWS", "STRIP") with the title.
    plat::Button* setupButton(const std::string& row, const std::string& title) const {
        const auto legends = onScreen<plat::Label>([&](plat::Label& l) { return l.text() == row; });
        if (legends.empty()) return nullptr;
        const double y = centre(*legends.front()).y;
        const auto found = onScreen<plat::Button>([&](plat::Button& b) {
            return b.titleForState(plat::ControlState::normal).value_or("") == title && std::fabs(centre(b).y - y) < 13;
        });
        return found.empty() ? nullptr : found.front();
    }
    plat::Button* highestButton(const std::string& title) const {
        const auto found = onScreen<plat::Button>(
            [&](plat::Button& b) { return b.titleForState(plat::ControlState::normal).value_or("") == title; });
        plat::Button* highest = nullptr;
        for (plat::Button* b : found)
            if (!highest || centre(*b).y < centre(*highest).y) highest = b;
        return highest;
    }
    void setUp(const std::vector<std::pair<std::string, std::string>>& choices) {
        tapButton("KEYBOARD SETUP");
        for (const auto& [row, title] : choices) {
            SCOPED_TRACE(row + " " + title);
            tap(setupButton(row, title));
        }
        tapButton("KEYBOARD SETUP");
    }

    // The keys a finger reaches, lowest note first; a finger lands low on a key, below the black
    // keys of a piano.
    std::vector<QXKeyboardKey*> playableKeys(QXKeyboardView& kb) const {
        std::vector<QXKeyboardKey*> keys;
        for (const auto& k : kb.keys())
            if (!k->isHidden() && reachable(*k)) keys.push_back(k.get());
        std::sort(keys.begin(), keys.end(), [](auto* a, auto* b) { return a->note < b->note; });
        return keys;
    }
    plat::Point fingerOn(QXKeyboardKey& key) const {
        const plat::Rect r = key.convertRect(key.bounds(), nullptr);
        return {r.midX(), r.minY() + r.height() * (key.isBlackKey ? 0.5 : 0.85)};
    }

    std::vector<std::string> heard;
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

// The strum key: notes collected from held keys, bands, retrigger order, clamping at the edges,
// one-point bands on a low strip, and the note-off that every touch end sends.
#include "ui/keyboard/QXKeyboardStrumKey.h"

#include "tests/ui/keyboard/KeyboardTestSupport.h"
#include "ui/keyboard/QXKeyboardChordKey.h"

#include <gtest/gtest.h>

namespace {

using keyboard_test::KeyboardEnvironment;

struct StrumKeyTestLog : QXKeyboardStrumDelegate {
    std::vector<std::string> calls;
    void strumControllerDidGenerateNote(int note, int channel) override {
        calls.push_back("on " + std::to_string(note) + " " + std::to_string(channel));
    }
    void strumControllerShouldTurnOffNote(int note, int channel) override {
        calls.push_back("off " + std::to_string(note) + " " + std::to_string(channel));
    }
    int channel = 0;
    int strumControllerNoteChannel() override { return channel; }
};

std::shared_ptr<QXKeyboardKey> strumKeyTestChord(int note, std::int64_t type) {
    auto key = std::make_shared<QXKeyboardChordKey>();
    key->note = note;
    key->isChord = true;
    key->setChordType(type);
    return key;
}

std::shared_ptr<QXKeyboardKey> strumKeyTestKey(int note) {
    auto key = std::make_shared<QXKeyboardKey>();
    key->note = note;
    return key;
}

// A strip of the given height in an offscreen window; touches reach it straight from the window.
struct StrumKeyTestStrip {
    explicit StrumKeyTestStrip(double height) : window({100, height}) {
        strip = std::make_shared<QXKeyboardStrumKey>(plat::Rect{0, 0, 100, height});
        strip->delegate = &log;
        window.window().addSubview(strip);
    }
    KeyboardEnvironment env;
    plat::OffscreenWindow window;
    StrumKeyTestLog log;
    std::shared_ptr<QXKeyboardStrumKey> strip;
};

TEST(QXKeyboardStrumKeyTest, ActiveNotesRunFromTheHighestWithDuplicatesKept) {
    KeyboardEnvironment env;
    QXKeyboardStrumKey strip({0, 0, 100, 300});
    strip.setActiveNotes({strumKeyTestChord(60, 0), strumKeyTestChord(62, 1)});
    EXPECT_EQ(strip.activeNotes(), (std::vector<int>{69, 67, 65, 64, 62, 60}));
    strip.setActiveNotes({strumKeyTestKey(60), strumKeyTestKey(64), strumKeyTestKey(60)});
    EXPECT_EQ(strip.activeNotes(), (std::vector<int>{64, 60, 60}));
}

TEST(QXKeyboardStrumKeyTest, BandsRetriggerInOrderAndEndOnTheLastBand) {
    StrumKeyTestStrip t(300);
    t.strip->setActiveNotes({strumKeyTestChord(60, 0), strumKeyTestChord(62, 1)});  // bands of 50
    EXPECT_EQ(t.strip->bandHeight(), 50);
    t.window.touchDown(1, {50, 120});
    EXPECT_EQ(t.log.calls, std::vector<std::string>{"on 65 0"});
    t.window.touchMove(1, {50, 140});  // same band: no retrigger
    EXPECT_EQ(t.log.calls.size(), 1u);
    t.window.touchMove(1, {50, 160});
    t.window.touchMove(1, {50, 260});
    EXPECT_EQ(t.log.calls, (std::vector<std::string>{"on 65 0", "off 65 0", "on 64 0", "off 64 0", "on 60 0"}));
    t.window.touchUp(1, {50, 260});
    EXPECT_EQ(t.log.calls.back(), "off 60 0");
    EXPECT_EQ(t.strip->lastNoteIndex, 5);
}

// Notes go out on the channel the delegate names when each starts, and end on that channel even
// when the delegate's channel has changed meanwhile.
TEST(QXKeyboardStrumKeyTest, EachNoteEndsOnTheChannelItStartedOn) {
    StrumKeyTestStrip t(300);
    t.strip->setActiveNotes({strumKeyTestKey(60), strumKeyTestKey(64), strumKeyTestKey(67)});  // bands of 100
    t.log.channel = 5;
    t.window.touchDown(1, {50, 50});
    t.log.channel = 9;
    t.window.touchMove(1, {50, 150});
    t.log.channel = 2;
    t.window.touchUp(1, {50, 150});
    EXPECT_EQ(t.log.calls, (std::vector<std::string>{"on 67 5", "off 67 5", "on 64 9", "off 64 9"}));
}

TEST(QXKeyboardStrumKeyTest, EdgesClampOnBeginAndAreIgnoredOnMove) {
    StrumKeyTestStrip t(100);
    t.strip->setActiveNotes({strumKeyTestKey(60), strumKeyTestKey(64), strumKeyTestKey(67)});  // bands of 33
    t.window.touchDown(1, {50, 99.5});  // band 3 does not exist: the lowest note
    EXPECT_EQ(t.log.calls, std::vector<std::string>{"on 60 0"});
    t.window.touchMove(1, {50, 10});
    t.window.touchMove(1, {50, 99.5});  // beyond the last band on a move: nothing
    EXPECT_EQ(t.log.calls, (std::vector<std::string>{"on 60 0", "off 60 0", "on 67 0"}));
    t.window.touchUp(1, {50, 99.5});
    EXPECT_EQ(t.log.calls.back(), "off 60 0");  // the end clamps again
}

TEST(QXKeyboardStrumKeyTest, FewerThanTwoNotesPlayNothingButStillEndANote) {
    StrumKeyTestStrip t(100);
    t.strip->setActiveNotes({strumKeyTestKey(60)});
    t.window.touchDown(1, {50, 40});
    EXPECT_TRUE(t.log.calls.empty());
    t.window.touchUp(1, {50, 40});
    EXPECT_EQ(t.log.calls, std::vector<std::string>{"off 0 0"});
}

TEST(QXKeyboardStrumKeyTest, StripLowerThanItsNoteCountGetsOnePointBands) {
    StrumKeyTestStrip t(3);
    std::vector<std::shared_ptr<QXKeyboardKey>> keys;
    for (int n = 60; n < 70; ++n) keys.push_back(strumKeyTestKey(n));
    t.strip->setActiveNotes(keys);
    EXPECT_EQ(t.strip->bandHeight(), 1);
    t.window.touchDown(1, {50, 2.5});
    EXPECT_EQ(t.log.calls, std::vector<std::string>{"on 67 0"});  // band 2
    t.window.touchUp(1, {50, 2.5});
}

}  // namespace

// The keyboard view's layouts 3 to 7: scale keys, chord keys, drum pads from short, long and
// missing mappings, XY pads, and pages of CC knobs and buttons.
#include "ui/keyboard/QXKeyboardView.h"

#include "platform/ui/widgets/StackView.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/keyboard/QXKeyboardChordKey.h"
#include "ui/keyboard/QXKeyboardPadKey.h"
#include "ui/keyboard/QXKeyboardXYPadKey.h"

#include <gtest/gtest.h>

namespace {

using keyboard_test::KeyboardEnvironment;
using keyboard_test::KeyboardWindow;

// The keys of the view in cursor order: bottom row first, left to right.
std::vector<std::shared_ptr<QXKeyboardKey>> layoutsTestKeys(const QXKeyboardView& kb) {
    // The copy is sorted, so the view's own key order stays as it was. Later checks index this
    // result, for example key 15 as the first key of a second row of fifteen.
    auto keys = kb.keys();
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        // The y axis grows downward, so the larger y sorts first and puts the bottom row ahead; x
        // decides within a row. The y values are compared exactly, so keys of one row must share
        // the same y to stay together.
        const plat::Rect fa = a->frame(), fb = b->frame();
        return fa.origin.y != fb.origin.y ? fa.origin.y > fb.origin.y : fa.origin.x < fb.origin.x;
    });
    return keys;
}

// Duplicate notes are kept, because two drum rows may play the same notes and the tests compare
// the whole sequence.
std::vector<int> layoutsTestNotes(const QXKeyboardView& kb) {
    std::vector<int> out;
    for (const auto& k : layoutsTestKeys(kb)) out.push_back(k->note);
    return out;
}

// Builds three parallel lists of equal length, indexed together. With count 4 and firstNote 20 it
// gives notes 20 to 23, labels L0 to L3 and type 0 throughout; the XY and CC tests use the same
// numbers as controllers.
std::shared_ptr<KBMapping> layoutsTestMapping(int count, int firstNote) {
    auto m = std::make_shared<KBMapping>("test");
    for (int i = 0; i < count; ++i) {
        m->notes.push_back(firstNote + i);
        m->labels.push_back("L" + std::to_string(i));
        m->types.push_back(0);
    }
    return m;
}

TEST(QXKeyboardViewLayoutsTest, ScaleKeysFollowTheScaleRowsAndOffset) {
    KeyboardEnvironment env;
    // The width is chosen so that fifteen keys come out at a round 750 / 15 = 50 points.
    KeyboardWindow k({750, 200});
    QXKeyboardView& kb = *k.keyboard;
    kb.setTintColor(plat::Color::rgb(1, 0, 0));
    kb.setScale(1);
    kb.setLayout(3);
    const std::vector<int> notes = layoutsTestNotes(kb);
    ASSERT_EQ(notes.size(), 15u);
    // Two octaves of a seven-degree scale and the closing root make 2 x 7 + 1 = 15 keys, from 36
    // to 60.
    EXPECT_EQ(notes, (std::vector<int>{36, 38, 40, 41, 43, 45, 47, 48, 50, 52, 53, 55, 57, 59, 60}));
    for (const auto& key : kb.keys()) {
        EXPECT_DOUBLE_EQ(key->frame().size.width, 50.0);
        // The root is pitch class 0 here, so notes 36, 48 and 60 carry the tint and the other keys
        // must not.
        const bool root = key->note % 12 == 0;
        EXPECT_EQ(key->keyColor() == plat::Color::rgb(1, 0, 0), root) << key->note;
        EXPECT_TRUE(key->displayNoteName);
        EXPECT_EQ(key->bendRange, kb.mpeBendRange());
    }
    // The offset counts scale degrees, not semitones: 2 moves the first key from 36 to the third
    // note of the list, 40.
    kb.setNoteOffset(2);
    EXPECT_EQ(layoutsTestNotes(kb).front(), 40);
    kb.setNoteOffset(0);
    kb.setNumRows(2);
    const std::vector<int> two = layoutsTestNotes(kb);
    ASSERT_EQ(two.size(), 30u);
    // Index i + 15 is the key directly above key i, and it plays the same degree twelve semitones
    // higher.
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(two[i + 15], two[i] + 12);
    // Degrees beyond the 70 stored ones make no key.
    kb.setNumRows(1);
    // The row would need degrees 60 to 74, but the stored ones end at 69, so ten of the fifteen
    // keys are made.
    kb.setNoteOffset(60);
    EXPECT_EQ(kb.keys().size(), 10u);
}

TEST(QXKeyboardViewLayoutsTest, ChordKeysTakeTheirQualitiesFromTheScale) {
    KeyboardEnvironment env;
    KeyboardWindow k({750, 200});
    QXKeyboardView& kb = *k.keyboard;
    struct Case {
        std::int64_t scale;
        int root;
        std::vector<int> firstNotes;
        std::vector<std::int64_t> types;  // the first seven
        std::size_t count;
    };
    // The order of these rows matters, because one view runs through them. Scale 20 expects the
    // chord types that scale 8 left behind just before it, so a row put between the two would
    // change what it sees.
    const Case cases[] = {
        {1, 0, {36, 38, 40, 41, 43, 45, 47}, {0, 1, 1, 0, 0, 1, 2}, 15},
        {6, 9, {45, 47, 48, 50, 52, 53, 55}, {1, 2, 0, 1, 1, 0, 0}, 15},
        {8, 0, {36, 38, 39, 41, 43, 44, 47}, {1, 2, 3, 1, 0, 0, 2}, 15},
        // A scale the chord tables do not know keeps the chords of the last one they did.
        {20, 0, {36, 38, 39, 41, 43, 44, 47}, {1, 2, 3, 1, 0, 0, 2}, 15},
        {9, 0, {36, 38, 39, 41, 43, 45, 47}, {1, 1, 3, 0, 0, 2, 2}, 15},
        {17, 0, {36, 38, 39, 41, 43, 45, 47}, {1, 1, 3, 0, 0, 2, 2}, 15},
        {18, 2, {38, 40, 41, 43, 45, 47, 49}, {1, 1, 3, 0, 0, 2, 2}, 15},
    };
    for (const Case& c : cases) {
        kb.setScale(c.scale);
        kb.setRootNote(c.root);
        // The layout is set again in each pass, after scale and root, so the keys read below are
        // built from both new values.
        kb.setLayout(4);
        const auto keys = layoutsTestKeys(kb);
        ASSERT_EQ(keys.size(), c.count) << c.scale;
        for (std::size_t i = 0; i < c.firstNotes.size(); ++i) {
            EXPECT_EQ(keys[i]->note, c.firstNotes[i]) << c.scale << " key " << i;
            // Lets a row list more notes than chord types without reading past the end of the
            // shorter list.
            if (i < c.types.size()) {
                EXPECT_EQ(keys[i]->chordType, c.types[i]) << c.scale << " key " << i;
            }
            EXPECT_DOUBLE_EQ(keys[i]->frame().size.width, 50.0);
            EXPECT_TRUE(keys[i]->isChord);
        }
    }
    // The chord type setting picks the family: sevenths on C major.
    kb.setScale(1);
    kb.setRootNote(0);
    kb.setChordType(3);
    const auto sevenths = layoutsTestKeys(kb);
    EXPECT_EQ(sevenths[0]->chordType, 12);
    // Built on 43, the notes lie 0, 4, 7 and 10 semitones up. The top one is 53, which belongs to
    // C major, where 54 would not.
    EXPECT_EQ(sevenths[4]->chordNotes(), (std::vector<int>{43, 47, 50, 53}));  // dominant on the fifth degree
}

TEST(QXKeyboardViewLayoutsTest, ChordModesSetVoicingsAndOctavesPerRow) {
    KeyboardEnvironment env;
    KeyboardWindow k({750, 400});
    QXKeyboardView& kb = *k.keyboard;
    kb.setScale(1);
    kb.setLayout(4);
    kb.setChordMode(1);
    kb.setNumRows(4);
    const auto keys = layoutsTestKeys(kb);
    // Fifteen chord keys per row over four rows give 60, so row r starts at index 15 x r.
    ASSERT_EQ(keys.size(), 60u);
    for (int r = 0; r < 4; ++r) {
        // Rows 0, 1 and 2 take voicings 0, 1 and 2 from note 36. Row 3 wraps to voicing 0 and
        // starts at 48, while the scale degree of the first key stays 0 throughout.
        const auto& first = keys[static_cast<std::size_t>(15 * r)];
        // The fourth row repeats the first row's voicing an octave higher, so it plays chords too.
        EXPECT_EQ(first->chordVoicing, r % 3);
        EXPECT_EQ(first->note, r == 3 ? 48 : 36);
        EXPECT_EQ(static_cast<QXKeyboardChordKey&>(*first).scaleDegree, 0);
    }
    for (std::size_t i = 0; i < 15; ++i) {
        std::vector<int> octaveUp = keys[i]->chordNotes();
        for (int& n : octaveUp) n += 12;
        // Two empty chords would compare equal below, so the upper row is first shown to play
        // something.
        EXPECT_FALSE(keys[45 + i]->chordNotes().empty());
        EXPECT_EQ(keys[45 + i]->chordNotes(), octaveUp) << "key " << i;
    }
    // Back in mode 0 the second row differs by octave instead of voicing: its first key is 48 with
    // voicing 0.
    kb.setChordMode(0);
    kb.setNumRows(2);
    const auto octaves = layoutsTestKeys(kb);
    EXPECT_EQ(octaves[15]->note, 48);
    EXPECT_EQ(octaves[15]->chordVoicing, 0);
}

TEST(QXKeyboardViewLayoutsTest, DrumPadsReadShortLongAndMissingMappings) {
    KeyboardEnvironment env;
    KeyboardWindow k({800, 200});
    QXKeyboardView& kb = *k.keyboard;
    kb.setTintColor(plat::Color::rgb(0, 1, 0));
    kb.setLayout(5);
    // none chosen: the store's default drum mapping plays
    const auto defaults = layoutsTestKeys(kb);
    // Stops the test before front() is called on an empty list.
    ASSERT_FALSE(defaults.empty());
    EXPECT_EQ(defaults.front()->note, 36);
    EXPECT_EQ(static_cast<QXKeyboardPadKey&>(*defaults.front()).label, std::optional<std::string>("Pad 0"));
    // Choosing a mapping while its layout is showing rebuilds the pads, so the notes can be read
    // back without another setLayout.
    kb.setMapping(layoutsTestMapping(8, 36), 5);
    std::vector<int> want{36, 37, 38, 39, 40, 41, 42, 43};
    EXPECT_EQ(layoutsTestNotes(kb), want);
    const auto first = std::static_pointer_cast<QXKeyboardPadKey>(layoutsTestKeys(kb).front());
    EXPECT_EQ(first->label, std::optional<std::string>("L0"));
    EXPECT_EQ(first->highlightColor(), plat::Color::rgb(0, 1, 0));
    kb.setNumRows(2);
    std::vector<int> twice = want;
    // Eight entries fill one row of eight pads, and the second row starts the mapping again at 36.
    twice.insert(twice.end(), want.begin(), want.end());
    EXPECT_EQ(layoutsTestNotes(kb), twice);
    // Sixteen entries cover both rows, so the upper row goes on with 44 to 51 instead of
    // repeating.
    kb.setMapping(layoutsTestMapping(16, 36), 5);
    std::vector<int> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back(36 + i);
    EXPECT_EQ(layoutsTestNotes(kb), sixteen);
    // No pad without a note: twelve entries over two rows make rows of six, wider pads.
    kb.setMapping(layoutsTestMapping(12, 36), 5);
    std::vector<int> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back(36 + i);
    EXPECT_EQ(layoutsTestNotes(kb), twelve);
    for (const auto& pad : kb.keys()) {
        EXPECT_TRUE(static_cast<QXKeyboardPadKey&>(*pad).label.has_value()) << pad->note;
        // Twelve entries over two rows leave six pads to share 800 points, about 133.3 each
        // instead of 100.
        EXPECT_DOUBLE_EQ(pad->frame().size.width, 800.0 / 6.0);
    }
    // A short mapping repeats its own entries along the row.
    kb.setNumRows(1);
    kb.setMapping(layoutsTestMapping(5, 36), 5);
    // The row still has eight pads; the entry index wraps at five, so the sixth pad plays 36
    // again.
    EXPECT_EQ(layoutsTestNotes(kb), (std::vector<int>{36, 37, 38, 39, 40, 36, 37, 38}));
}

TEST(QXKeyboardViewLayoutsTest, XYPadsTakeTypesLabelsAndControllers) {
    KeyboardEnvironment env;
    KeyboardWindow k({800, 200});
    QXKeyboardView& kb = *k.keyboard;
    auto mapping = layoutsTestMapping(4, 20);
    kb.setMapping(mapping, 6);
    struct Case {
        int typeA, typeB;
        std::optional<std::string> ax, ay, bx, by;
    };
    // Type 0 takes its labels from the mapping, entries 0 and 1 for pad A and 2 and 3 for pad B.
    // Types 1 and 2 bring fixed names, and type 5 has none.
    const Case cases[] = {
        {0, 0, "L0", "L1", "L2", "L3"},
        {1, 2, "NOTE", "SLIDE", "MOD WHEEL", "PITCH WHEEL"},
        {5, 0, std::nullopt, std::nullopt, "L2", "L3"},
    };
    for (const Case& c : cases) {
        kb.xyTypeA = c.typeA;
        kb.xyTypeB = c.typeB;
        // The pad types are plain fields, so writing them changes nothing on screen until the
        // layout is set and the pads are rebuilt.
        kb.setLayout(6);
        ASSERT_TRUE(kb.xyPadA && kb.xyPadB);
        EXPECT_EQ(kb.xyPadA->frame(), (plat::Rect{0, 0, 400, 200}));
        EXPECT_EQ(kb.xyPadB->frame(), (plat::Rect{400, 0, 400, 200}));
        EXPECT_EQ(kb.xyPadA->type, c.typeA);
        EXPECT_EQ(kb.xyPadA->xLabel, c.ax);
        EXPECT_EQ(kb.xyPadA->yLabel, c.ay);
        EXPECT_EQ(kb.xyPadB->xLabel, c.bx);
        EXPECT_EQ(kb.xyPadB->yLabel, c.by);
        // The controllers come from the mapping whatever the pad types are: 20 is the first entry
        // and 23 the fourth.
        EXPECT_EQ(kb.xyPadA->xCC, 20);
        EXPECT_EQ(kb.xyPadB->yCC, 23);
        EXPECT_EQ(kb.xyPadB->tag(), 1);
        EXPECT_EQ(kb.xyPadA->note, 36);
    }
    // Each pad sends its controllers on its own channel: x left to right, y bottom to top.
    kb.xyTypeA = 0;
    kb.xyTypeB = 0;
    kb.setChannel(3, 0);
    kb.setChannel(5, 1);
    kb.setLayout(6);
    k.midi.messages.clear();
    k.window.touchDown(1, {200, 50});
    k.window.touchDown(2, {700, 150});
    // Pad A is touched at x 200 / 400 = 0.5, or 63 (3f), and at 1 - 50 / 200 = 0.75 of its height,
    // or 95 (5f). Pad B gets x (700 - 400) / 400 = 0.75 and height 0.25, or 31 (1f). Controllers
    // 14 to 17 in hex are 20 to 23.
    EXPECT_EQ(k.midi.notes(), (std::vector<std::string>{"b3 14 3f", "b3 15 5f", "b5 16 5f", "b5 17 1f"}));
    k.window.touchUp(1, {200, 50});
    k.window.touchUp(2, {700, 150});
    // With no mapping chosen a pad of type 0 plays the store's default XY mapping (CC 12 and 13).
    kb.xyMapping.reset();
    kb.xyTypeA = 0;
    kb.setLayout(6);
    EXPECT_EQ(kb.xyPadA->xLabel, std::optional<std::string>("CC 12"));
    k.midi.messages.clear();
    k.window.touchDown(1, {100, 100});
    k.window.touchUp(1, {100, 100});
    ASSERT_FALSE(k.midi.notes().empty());
    // Channel 3 is still set from above and 0c is controller 12. The value byte is cut off, so the
    // check does not depend on the touch position.
    EXPECT_EQ(k.midi.notes().front().substr(0, 5), "b3 0c");
}

TEST(QXKeyboardViewLayoutsTest, CCPagesShowTheMappingsSixteenEntriesOnce) {
    KeyboardEnvironment env;
    KeyboardWindow k({1200, 300});
    QXKeyboardView& kb = *k.keyboard;
    auto mapping = layoutsTestMapping(16, 20);
    // The entry type picks the control: 0 a knob, 1 a toggle button, 2 a momentary button.
    mapping->types[1] = 1;
    mapping->types[2] = 2;
    kb.setMapping(mapping, 7);
    kb.setNumRows(2);
    kb.setLayout(7);
    // Flattens the rows into one list, row by row. It is called again after each change, because a
    // rebuild may replace the controls; the cast relies on each row being a stack view itself.
    const auto controls = [&] {
        std::vector<std::shared_ptr<plat::View>> out;
        for (const auto& row : kb.knobStackView->arrangedSubviews())
            for (const auto& c : static_cast<plat::StackView&>(*row).arrangedSubviews()) out.push_back(c);
        return out;
    };
    auto all = controls();
    ASSERT_EQ(all.size(), 16u);
    // The tag is the index of the mapping entry, so tags rising from 0 to 15 prove that no entry
    // is skipped or repeated across the rows.
    for (int n = 0; n < 16; ++n) EXPECT_EQ(all[static_cast<std::size_t>(n)]->tag(), n);
    auto* knob = dynamic_cast<QXModernKnob*>(all[0].get());
    ASSERT_NE(knob, nullptr);
    EXPECT_EQ(knob->label(), "L0");
    EXPECT_DOUBLE_EQ(knob->maxValue(), 127.0);
    auto* toggle = dynamic_cast<QXButton*>(all[1].get());
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->type(), QXButton::kToggle);
    // Casting to a reference throws on a wrong type, so no null check is needed here.
    EXPECT_EQ(dynamic_cast<QXButton&>(*all[2]).type(), QXButton::kMomentary);
    // Wider ranges keep to the mapping's sixteen entries, each once: rows of eight, or one row of
    // sixteen, never a row that begins the mapping again.
    for (const auto& [range, rows] : {std::pair{3, 2}, std::pair{5, 2}, std::pair{5, 1}}) {
        SCOPED_TRACE(testing::Message() << range << " octaves, " << rows << " rows");
        kb.setNumRows(rows);
        kb.setOctaveRange(range);
        all = controls();
        ASSERT_EQ(all.size(), 16u);
        for (int n = 0; n < 16; ++n) EXPECT_EQ(all[static_cast<std::size_t>(n)]->tag(), n);
        EXPECT_EQ(kb.knobStackView->arrangedSubviews().size(), static_cast<std::size_t>(rows));
    }
    kb.setNumRows(2);
    // Compact width: the rows stand as columns.
    kb.horizontalSizeClass = plat::SizeClass::compact;
    // The size class is a plain field; the range setter that follows makes the view rebuild with
    // it.
    kb.setOctaveRange(2);
    EXPECT_EQ(kb.knobStackView->axis(), plat::LayoutAxis::horizontal);
    EXPECT_EQ(static_cast<plat::StackView&>(*kb.knobStackView->arrangedSubviews()[0]).axis(), plat::LayoutAxis::vertical);
    // No mapping chosen: the store's default CC mapping gives plain knobs for CC 12 on.
    kb.ccMapping.reset();
    kb.setLayout(7);
    int n = 0;
    for (const auto& c : controls()) {
        auto* plain = dynamic_cast<QXModernKnob*>(c.get());
        ASSERT_NE(plain, nullptr);
        // The remainder is taken before the sum, so the labels run from "CC 12" for the first
        // control to "CC 27" for the sixteenth.
        EXPECT_EQ(plain->label(), "CC " + std::to_string(12 + n++ % 16));
    }
}

}  // namespace

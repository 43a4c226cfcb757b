// The chord key: chord notes for every family, quality and voicing, the cases that leave the chord
// as it was, and the name and numeral lines with their superscripts.
#include "ui/keyboard/QXKeyboardChordKey.h"

#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

namespace {

using keyboard_test::KeyboardEnvironment;

std::vector<int> chordKeyTestNotes(int note, std::int64_t type, std::int64_t voicing, int degree = 0) {
    QXKeyboardChordKey key;
    key.note = note;
    key.scaleDegree = degree;
    key.chordVoicing = voicing;
    key.setChordType(type);
    return key.chordNotes();
}

TEST(QXKeyboardChordKeyTest, ChordNotesPerTypeAndVoicing) {
    struct Case {
        std::int64_t type, voicing;
        int degree;
        std::vector<int> intervals;
    };
    const Case cases[] = {
        // Triads of the four qualities in the three voicings (the augmented +3 +8 and major voicing 2's -8 as tabled).
        {0, 0, 0, {0, 4, 7}}, {0, 1, 0, {0, -5, -8}}, {0, 2, 0, {0, 4, -8}},
        {1, 0, 0, {0, 3, 7}}, {1, 1, 0, {0, -5, -9}}, {1, 2, 0, {0, 3, -5}},
        {2, 0, 0, {0, 3, 6}}, {2, 1, 0, {0, -6, -9}}, {2, 2, 0, {0, 3, -6}},
        {3, 0, 0, {0, 3, 8}}, {3, 1, 0, {0, -4, -9}}, {3, 2, 0, {0, 3, -4}},
        // Fifths: two notes; voicings 1 and 2 give the same pair.
        {4, 0, 0, {0, 7}}, {5, 1, 0, {0, -5}}, {6, 2, 0, {0, -5}},
        // Sixths.
        {8, 0, 0, {0, 4, 7, 9}}, {9, 0, 0, {0, 3, 7, 9}}, {8, 1, 0, {0, -5, -8, -3}},
        {10, 0, 0, {0, 3, 6, 10}}, {10, 1, 0, {0, -2, -6, -9}}, {10, 2, 0, {0, 3, -2, -6}},
        // Sevenths: the fifth degree of a major seventh is dominant only in voicing 0.
        {12, 0, 0, {0, 4, 7, 11}}, {12, 0, 4, {0, 4, 7, 10}}, {12, 1, 4, {0, -5, -8, -1}}, {12, 2, 4, {0, 4, -8, -1}},
        {13, 0, 0, {0, 3, 7, 10}}, {13, 1, 0, {0, -5, -9, -2}}, {13, 2, 0, {0, -5, -2, 3}},
        {14, 0, 0, {0, 3, 6, 10}}, {14, 2, 0, {0, 3, -2, -6}},
        // The augmented quality always plays its triad; types past 14 keep the triad of t mod 4.
        {7, 0, 0, {0, 3, 8}}, {11, 0, 0, {0, 3, 8}}, {15, 0, 0, {0, 3, 8}}, {16, 0, 0, {0, 4, 7}}, {21, 1, 0, {0, -5, -9}},
    };
    for (const Case& c : cases) {
        std::vector<int> want;
        for (int i : c.intervals) want.push_back(60 + i);
        EXPECT_EQ(chordKeyTestNotes(60, c.type, c.voicing, c.degree), want)
            << "type " << c.type << " voicing " << c.voicing << " degree " << c.degree;
    }
}

TEST(QXKeyboardChordKeyTest, NegativeTypeOrUnknownVoicingKeepsThePreviousChord) {
    QXKeyboardChordKey key;
    key.note = 60;
    key.chordVoicing = 3;
    key.setChordType(0);
    EXPECT_FALSE(key.storedChordNotes().has_value());  // none on a new key
    key.chordVoicing = 0;
    key.setChordType(1);
    const std::vector<int> minor{60, 63, 67};
    ASSERT_EQ(key.chordNotes(), minor);
    key.setChordType(-3);
    EXPECT_EQ(key.chordType, -3);
    EXPECT_EQ(key.chordNotes(), minor);
    key.chordVoicing = 7;
    key.setChordType(0);
    EXPECT_EQ(key.chordNotes(), minor);
    // Later changes of the note do not rebuild the chord.
    key.note = 70;
    EXPECT_EQ(key.chordNotes(), minor);
}

// The text of each run with its baseline offset, e.g. "Cm" 0, "7" +, "4" 0.
std::vector<std::pair<std::string, int>> chordKeyTestRuns(const plat::AttributedString& s) {
    std::vector<std::pair<std::string, int>> out;
    for (const auto& run : s.runs()) {
        const double b = run.attributes.baselineOffset;
        out.emplace_back(s.string().substr(run.start, run.length), b > 0 ? 1 : b < 0 ? -1 : 0);
    }
    return out;
}

TEST(QXKeyboardChordKeyTest, NameAndNumeralLines) {
    KeyboardEnvironment env;
    using Runs = std::vector<std::pair<std::string, int>>;
    struct Case {
        int note;
        std::int64_t type, voicing;
        int degree;
        Runs name, numeral;
    };
    const Case cases[] = {
        {60, 13, 0, 1, {{"Cm", 0}, {"7", 1}, {"4", 0}}, {{"ii", 0}}},
        {62, 0, 1, 0, {{"D", 0}, {"4", 0}}, {{"I", 0}, {"6", 1}}},
        {64, 2, 2, 6, {{"E\xC2\xB0", 0}, {"4", 0}}, {{"vii\xC2\xB0", 0}, {"6", 1}, {"4", -1}}},
        {67, 3, 0, 9, {{"G+", 0}, {"4", 0}}, {{"III+", 0}}},  // 9 mod 7 = 2; augmented has no figure
        {69, 4, 0, 5, {{"A", 0}, {"5", 1}, {"4", 0}}, {{"VI", 0}}},
        {71, 9, 0, 3, {{"Bm", 0}, {"6", 1}, {"4", 0}}, {{"iv", 0}}},
    };
    for (const Case& c : cases) {
        QXKeyboardChordKey key;
        key.note = c.note;
        key.isChord = true;
        key.scaleDegree = c.degree;
        key.chordVoicing = c.voicing;
        key.setChordType(c.type);
        EXPECT_EQ(chordKeyTestRuns(key.chordLabel()), c.name) << c.note;
        EXPECT_EQ(chordKeyTestRuns(key.degreeLabel()), c.numeral) << c.note;
        EXPECT_LT(key.degreeNumeralWidth(), key.degreeLabel().size().width + 0.01);
    }
}

TEST(QXKeyboardChordKeyTest, HeldKeyDrawsLightLabelsOnTheHighlightColour) {
    KeyboardEnvironment env;
    QXKeyboardChordKey key({0, 0, 80, 120});
    key.note = 60;
    key.isChord = true;
    key.displayNoteName = true;
    key.titleColor = plat::Color::black();
    key.setChordType(0);
    const auto colourOf = [&] { return key.chordLabel().runs().front().attributes.color; };
    EXPECT_EQ(colourOf(), plat::Color::black());
    key.setSelected(true);
    EXPECT_EQ(colourOf(), plat::Color::hex(0xC8CCD2)) << "the legend colour, light on the dark held face";
}

// The labels stay inside the key: four rows of a five-octave chord layout give keys of about 27 by
// 29 points, where the name shrinks and the degree line, with no room above it, is left out.
TEST(QXKeyboardChordKeyTest, LabelsStayInsideSmallKeys) {
    struct Case {
        double width, height;
        std::size_t lines;
    };
    const Case cases[] = {{27, 29, 1}, {22, 120, 2}, {60, 120, 2}, {60, 40, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        QXKeyboardChordKey key({0, 0, c.width, c.height});
        key.note = 61;
        key.isChord = true;
        key.scaleDegree = 6;
        key.chordVoicing = 2;
        key.displayNoteName = true;
        key.setChordType(14);  // diminished seventh: the longest name and numeral
        plat::RecordingContext ctx({c.width, c.height});
        key.draw(ctx, key.bounds());
        const auto texts = ctx.all("text");
        ASSERT_EQ(texts.size(), c.lines);
        for (const auto& t : texts) {
            EXPECT_GE(t.bounds.minX(), -0.5);
            EXPECT_LE(t.bounds.maxX(), c.width + 0.5);
            EXPECT_GE(t.bounds.minY(), -0.5);
        }
    }
}

}  // namespace

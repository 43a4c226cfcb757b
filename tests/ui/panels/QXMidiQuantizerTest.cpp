/*
 * Checks how the quantizer turns a note number into a note of a scale. The tests follow the data
 * in order: setScaleType picks the base scale, setRootNote shifts it into the current scale, and
 * quantize looks the input up there under the law given to setType. Most checks run over tables of
 * cases with a fresh quantizer per case, so no setting carries over to the next. An empty optional
 * from quantize means the scale has no note for the input.
 */
#include "ui/panels/QXMidiQuantizer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

struct QXMidiQuantizerScaleCase {
    std::int64_t scaleType;
    std::vector<std::int32_t> firstOctave;  // the first entries of the base scale
};

}  // namespace

TEST(QXMidiQuantizer, BaseScaleRepeatsEachTableByOctaves) {
    // Each list runs to at least 12, so the join between the first octave and its repeat is
    // checked too; type 12 goes on to 19, which is 7 + 12. Types 0 and -3 are expected to give the
    // same entries as type 1.
    const std::vector<QXMidiQuantizerScaleCase> cases{
        {1, {0, 2, 4, 5, 7, 9, 11, 12}},      {8, {0, 2, 3, 4, 7, 9, 12}},     {9, {0, 3, 5, 6, 7, 10, 12}},
        {10, {0, 4, 8, 12}},                  {11, {0, 3, 6, 9, 12}},          {12, {0, 7, 12, 19}},
        {13, {0, 2, 4, 6, 8, 10, 12}},        {14, {0, 1, 3, 4, 6, 7, 9, 10, 12}}, {15, {0, 2, 4, 7, 9, 12}},
        {16, {0, 3, 5, 7, 10, 12}},           {17, {0, 1, 4, 5, 7, 8, 11, 12}}, {18, {0, 1, 4, 5, 7, 8, 10, 12}},
        {19, {0, 2, 3, 6, 7, 8, 11, 12}},     {20, {0, 4, 5, 7, 8, 12}},       {21, {0, 2, 4, 5, 7, 9, 11, 12}},
        {0, {0, 2, 4, 5, 7, 9, 11, 12}},      {-3, {0, 2, 4, 5, 7, 9, 11, 12}},
    };
    for (const auto& c : cases) {
        QXMidiQuantizer q;
        q.setScaleType(c.scaleType);
        for (std::size_t i = 0; i < c.firstOctave.size(); ++i) {
            EXPECT_EQ(q.baseScale()[i], c.firstOctave[i]) << "scale type " << c.scaleType << " entry " << i;
        }
        // Strict growth up to the stored length catches a wrong octave offset far beyond the few
        // entries listed above.
        for (std::size_t i = 1; i < QXMidiQuantizer::kScaleLength; ++i) {
            EXPECT_LT(q.baseScale()[i - 1], q.baseScale()[i]) << "scale type " << c.scaleType;
        }
    }
}

TEST(QXMidiQuantizer, ModesShiftTheScaleToTheRoot) {
    struct Case {
        std::int64_t scaleType;
        std::int32_t root;
        std::vector<std::int32_t> start;
    };
    // Type 2 starts the type 1 pattern on its second note: 2, 4, 5, 7 less 2 plus the root 62
    // gives 62, 64, 65, 67. Type 7 starts on the seventh note, so its first step is a semitone, 71
    // to 72.
    const std::vector<Case> cases{
        {1, 60, {60, 62, 64, 65, 67, 69, 71, 72}},
        {2, 62, {62, 64, 65, 67, 69, 71, 72, 74}},
        {7, 71, {71, 72, 74, 76, 77, 79, 81, 83}},
        {12, 5, {5, 12, 17, 24}},
        {0, 3, {3, 5, 7, 8}},
        {-1, 3, {3, 5, 7, 8}},
    };
    for (const auto& c : cases) {
        QXMidiQuantizer q;
        q.setScaleType(c.scaleType);
        q.setRootNote(c.root);
        for (std::size_t i = 0; i < c.start.size(); ++i) {
            EXPECT_EQ(q.currentScale()[i], c.start[i]) << "type " << c.scaleType << " entry " << i;
        }
    }
    // The top entries of a shifted mode continue the pattern past the stored base scale.
    QXMidiQuantizer locrian;
    locrian.setScaleType(7);
    const auto& s = locrian.currentScale();
    // Seven entries make an octave here, so the last entry must lie exactly 12 above entry 62.
    EXPECT_EQ(s[69] - s[62], 12);
    EXPECT_EQ(s[68] - s[61], 12);
}

TEST(QXMidiQuantizer, LawsAndOff) {
    struct Case {
        std::int64_t scaleType;
        std::int32_t root;
        std::int64_t law;
        std::int64_t note;
        std::optional<std::int64_t> expected;
    };
    // Law 0 takes the first scale note not below the input: type 12 on root 2 holds 2, 9, 14, so 3
    // gives 9. Law 1 uses the input as an index: 7 gives 12, and 69, the last index, gives 9 * 12
    // + 11 = 119.
    const std::vector<Case> cases{
        {0, 0, 0, 61, 61},            {0, 0, 1, 500, 500},          {0, 0, 7, -4, -4},   // off passes through
        {1, 0, 0, 64, 64},            {1, 0, 0, 61, 62},            {1, 0, 0, 66, 67},   // up to the next
        {1, 62, 0, 10, 62},           {1, 62, 0, 63, 64},           {1, 62, 0, 62, 62},  // root is a note
        {15, 0, 0, 10, 12},           {12, 2, 0, 3, 9},
        {1, 0, 0, 120, std::nullopt},                                                    // above the top
        {1, 0, 1, 0, 0},              {1, 0, 1, 7, 12},             {1, 60, 1, 2, 64},   // index law
        {1, 0, 1, 69, 119},           {1, 0, 1, 70, std::nullopt},  {1, 0, 1, -1, std::nullopt},
        {1, 0, 2, 60, std::nullopt},  {1, 0, -1, 60, std::nullopt},
    };
    for (const auto& c : cases) {
        QXMidiQuantizer q;
        q.setScaleType(c.scaleType);
        q.setRootNote(c.root);
        q.setType(c.law);
        EXPECT_EQ(q.quantize(c.note), c.expected)
            << "type " << c.scaleType << " root " << c.root << " law " << c.law << " note " << c.note;
    }
}

TEST(QXMidiQuantizer, DefaultsQuantizeBeforeAnySetterAndIgnoreCustomScales) {
    QXMidiQuantizer q;
    EXPECT_EQ(q.scaleType(), 1);
    EXPECT_EQ(q.rootNote(), 0);
    EXPECT_EQ(q.type(), 0);
    EXPECT_EQ(q.quantize(13), 14);
    // A scale of 1 and 3 would hold 13 as 1 + 12, so the unchanged answer 14 shows that the custom
    // scale has no effect.
    q.setQuantizerCustomScale({1, 3});
    EXPECT_EQ(q.quantize(13), 14);
}

/*
 * Pins down how a sequencer step is stored as bytes and how states are built, sized and released.
 * The first two tests go through pack(), which calls packSequencerStep on a pre-filled array, and
 * read the bytes back with unpackSequencerStep. The later ones build states in the row form or the
 * pattern form, walk the nested rows and steps, and then destroy them. Each created state is
 * released by destroySequencerState or by its owning pointer, so a leak checker can see what is
 * left over.
 */
#include "engine/core/SequencerState.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// The array is filled with 0xEE first, so a byte that packSequencerStep leaves unwritten differs
// from the zeros the tests expect instead of passing by luck.
std::array<std::uint8_t, kSequencerStepBytes> pack(const sequencerStep& step) {
    std::array<std::uint8_t, kSequencerStepBytes> bytes;
    bytes.fill(0xEE);
    packSequencerStep(step, bytes.data());
    return bytes;
}

}  // namespace

TEST(SequencerStateTest, StepPacksIntoTheStoredLittleEndianLayout) {
    sequencerStep step;
    step.gate = 1;
    step.note = 0x01020304;
    step.row = 0x0A0B0C0D;
    // padding and reserved words never reach the stored form
    std::memset(step.padding, 0x55, sizeof step.padding);
    for (std::int32_t& w : step.reserved) w = -1;

    // The 28 bytes are 1 for the gate, 3 of padding, 4 for the note, 16 reserved and 4 for the
    // row. The digits of note and row all differ, so a swapped byte or field shows.
    const std::array<std::uint8_t, 28> expected = {
        0x01, 0x00, 0x00, 0x00,                          // gate, padding
        0x04, 0x03, 0x02, 0x01,                          // note
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // reserved
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x0D, 0x0C, 0x0B, 0x0A,                          // row
    };
    EXPECT_EQ(pack(step), expected);

    // In two's complement -2 is 0xFFFFFFFE, so the lowest byte 0xFE comes first, at offset 4, and
    // the sign fills offset 7.
    step.note = -2;
    const auto negative = pack(step);
    EXPECT_EQ(negative[4], 0xFE);
    EXPECT_EQ(negative[7], 0xFF);
}

TEST(SequencerStateTest, StepRoundTripsThroughTheStoredForm) {
    struct Case {
        std::uint8_t gate;
        std::int32_t note;
        std::int32_t row;
    };
    // Gates of 2 and 0xFF must come back unchanged, not reduced to 1, and the extreme integers
    // exercise the sign bit in both fields.
    const Case cases[] = {
        {0, 0, 0}, {1, 12, 1}, {1, -24, 0}, {0xFF, INT_MAX, INT_MIN}, {0, INT_MIN, INT_MAX}, {2, 7, -5},
    };
    for (const Case& c : cases) {
        sequencerStep step;
        step.gate = c.gate;
        step.note = c.note;
        step.row = c.row;
        const auto bytes = pack(step);
        const sequencerStep back = unpackSequencerStep(bytes.data());
        EXPECT_EQ(back.gate, c.gate);
        EXPECT_EQ(back.note, c.note);
        EXPECT_EQ(back.row, c.row);
        // Packing the result again compares all 28 bytes, which also covers the padding and
        // reserved places that the field checks skip.
        EXPECT_EQ(pack(back), bytes);
    }

    // Bytes from elsewhere with junk in the unread places: the fields come through, the rest is zero.
    std::array<std::uint8_t, 28> stored;
    stored.fill(0xAB);
    stored[0] = 1;
    const sequencerStep junk = unpackSequencerStep(stored.data());
    EXPECT_EQ(junk.gate, 1);
    EXPECT_EQ(junk.note, static_cast<std::int32_t>(0xABABABABu));
    EXPECT_EQ(junk.row, static_cast<std::int32_t>(0xABABABABu));
    for (const std::int32_t w : junk.reserved) EXPECT_EQ(w, 0);
}

TEST(SequencerStateTest, CreateBuildsNumberedRowsOfBlankSteps) {
    sequencerState s = createSequencerState(2, 8, 99);
    ASSERT_NE(s.rows, nullptr);
    EXPECT_EQ(s.activeStep, 0);
    EXPECT_EQ(s.numRows, 2);
    EXPECT_EQ(s.numSteps, 8);
    EXPECT_EQ(s.patterns, nullptr);
    for (int r = 0; r < 2; ++r) {
        const sequencerRow& row = s.rows[r];
        EXPECT_EQ(row.rowIndex, r);
        EXPECT_EQ(row.activeStep, 0);
        EXPECT_EQ(row.numSteps, 8);
        ASSERT_NE(row.steps, nullptr);
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(row.steps[i].gate, 0);
            EXPECT_EQ(row.steps[i].note, 0);
            EXPECT_EQ(row.steps[i].row, r);
        }
    }
    // Each row needs steps of its own; with a shared array, an edit in one row would show in the
    // other.
    EXPECT_NE(s.rows[0].steps, s.rows[1].steps);
    const sequencerCapacity capacity = sequencerStateCapacity(s);
    EXPECT_EQ(capacity.rows, 2);
    EXPECT_EQ(capacity.steps, 8);

    // Counts rewritten by a restore do not change what is released (LeakSanitizer checks the rest).
    s.numRows = 100;
    s.rows[0].numSteps = 1000;
    destroySequencerState(s);
    EXPECT_EQ(s.rows, nullptr);
    EXPECT_EQ(s.storage, nullptr);
    EXPECT_EQ(s.numRows, 0);
    destroySequencerState(s);  // twice is harmless
}

TEST(SequencerStateTest, InitMakesAnOwnedRecordWithoutStateStepCount) {
    sequencerStatePtr s(initSequencerState(3, 4, 0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->numRows, 3);
    EXPECT_EQ(s->numSteps, 0);  // left unset
    // The step count is still set in each row, so code that walks this form has to take it from
    // the row and not from the state.
    EXPECT_EQ(s->rows[2].numSteps, 4);
    EXPECT_EQ(s->rows[2].steps[3].row, 2);
    freeSequencerState(nullptr);  // harmless
}

TEST(SequencerStateTest, PatternFormHoldsPatternsOfRowsAndNoRowsOfItsOwn) {
    sequencerState s = createSequencerState(3, 4, 2, 2, 0);
    EXPECT_EQ(s.rows, nullptr);
    // Length 4 times 2 gives 8 steps, and each pattern and each row below repeats that count.
    EXPECT_EQ(s.numSteps, 8);
    EXPECT_EQ(s.currentPattern, 0);
    EXPECT_EQ(s.nextPattern, -1);
    ASSERT_EQ(s.numPatterns, 3);
    ASSERT_NE(s.patterns, nullptr);
    for (int p = 0; p < 3; ++p) {
        const sequencerPattern& pattern = s.patterns[p];
        EXPECT_EQ(pattern.activeStep, 0);
        EXPECT_EQ(pattern.nextPattern, -1);
        EXPECT_EQ(pattern.length, 4);
        EXPECT_EQ(pattern.numRows, 2);
        EXPECT_EQ(pattern.numSteps, 8);
        for (int r = 0; r < 2; ++r) {
            EXPECT_EQ(pattern.rows[r].rowIndex, r);
            EXPECT_EQ(pattern.rows[r].numSteps, 8);
            EXPECT_EQ(pattern.rows[r].steps[7].row, r);
        }
    }
    // The last row of one pattern and the first row of the next are where a wrong offset would
    // make two patterns share steps.
    EXPECT_NE(s.patterns[0].rows[1].steps, s.patterns[1].rows[0].steps);
    // Capacity counts the rows of one pattern, 2, not the 6 rows of all three.
    EXPECT_EQ(sequencerStateCapacity(s).rows, 2);
    destroySequencerState(s);
    EXPECT_EQ(s.patterns, nullptr);
}

TEST(SequencerStateTest, EmptyOrImpossibleSizesGiveEmptyStates) {
    struct Case {
        int rows;
        int steps;
        int expectedRows;
    };
    // Without rows there is nothing to hold, but zero or negative steps still give both rows, each
    // with a count of 0.
    const Case cases[] = {{0, 8, 0}, {-3, 8, 0}, {2, -1, 2}, {2, 0, 2}};
    for (const Case& c : cases) {
        sequencerState s = createSequencerState(c.rows, c.steps, 0);
        EXPECT_EQ(s.numRows, c.expectedRows);
        for (int r = 0; r < s.numRows; ++r) EXPECT_EQ(s.rows[r].numSteps, 0);
        destroySequencerState(s);
    }
    // Sizes whose byte count overflows are refused before anything is allocated.
    sequencerState huge = createSequencerState(INT_MAX, INT_MAX, 0);
    // INT_MAX squared is about 4.6e18 steps, so at more than four bytes a step the byte count
    // passes 2 to the 64th.
    EXPECT_EQ(huge.rows, nullptr);
    EXPECT_EQ(huge.numRows, 0);
    sequencerState hugePatterns = createSequencerState(INT_MAX, INT_MAX, INT_MAX, 2, 0);
    EXPECT_EQ(hugePatterns.patterns, nullptr);

    // A state built by hand owns nothing here: destroy leaves it alone.
    sequencerStep steps[2] = {};
    sequencerRow row;
    row.steps = steps;
    row.numSteps = 2;
    sequencerState byHand;
    byHand.rows = &row;
    byHand.numRows = 1;
    destroySequencerState(byHand);
    EXPECT_EQ(byHand.rows, &row);
    // The capacity is 0 although numRows says 1, so it does not follow the counts that a caller
    // may write.
    EXPECT_EQ(sequencerStateCapacity(byHand).rows, 0);
}

#include "engine/effects/DelayLineIndex.h"
#include "engine/effects/AllpassLine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

namespace {

std::vector<float> rampLine(int length) {
    std::vector<float> line(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i) line[static_cast<size_t>(i)] = 0.5f + static_cast<float>(i);
    return line;
}

// Whether entry e is one of the m slots written from slot on, wrapping at length.
bool written(int e, int slot, int m, int length) {
    const int ahead = e - slot < 0 ? e - slot + length : e - slot;
    return ahead < m;
}

}  // namespace

// A run read in place gives readRun's values, and only from entries the run does not write: a
// delay shorter than the run, a whole line's delay (which reads the slots being written) and a
// stretch across the line's end are copied instead.
TEST(DelayLineIndexTest, ARunReadInPlaceGivesTheCopiedValuesAndNeverTheSlotsItWrites) {
    struct Case {
        int length, slot;
        float delay;
        int m;
        bool inPlace;
    };
    const Case cases[] = {
        {64, 40, 16.0f, 8, true},    // inside the line
        {64, 40, 16.0f, 16, true},   // a run as long as its delay
        {64, 40, 4.0f, 8, false},    // the run would read what it writes
        {64, 40, 64.0f, 8, false},   // a whole line back is the write slot itself
        {64, 40, 60.0f, 8, false},   // past the line's end, into the slots written
        {64, 4, 10.0f, 8, false},    // the stretch read crosses the line's end
        {64, 10, 10.0f, 8, true},    // the stretch read starts at entry 0
        {64, 40, 16.5f, 8, false},   // a fractional delay interpolates
        {64, 62, 4.0f, 4, true},     // the writes cross the line's end, the reads do not
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << c.length << " slot " << c.slot << " delay " << c.delay
                                        << " run " << c.m);
        const std::vector<float> line = rampLine(c.length);
        const delayline::SlotRead r = delayline::slotRead(c.delay);
        std::vector<float> expected(static_cast<size_t>(c.m)), scratch(static_cast<size_t>(c.m), -1.0f);
        delayline::readRun(line.data(), c.length, c.slot, r, expected.data(), c.m);
        const float* got = delayline::readRunInPlace(line.data(), c.length, c.slot, r, scratch.data(), c.m);
        const bool inPlace = got != scratch.data();
        EXPECT_EQ(inPlace, c.inPlace);
        for (int k = 0; k < c.m; ++k) EXPECT_EQ(got[k], expected[static_cast<size_t>(k)]) << "frame " << k;
        if (inPlace) {
            const int first = static_cast<int>(got - line.data());
            for (int k = 0; k < c.m; ++k)
                EXPECT_FALSE(written(first + k, c.slot, c.m, c.length)) << "entry " << first + k;
        }
    }
}

// Stores formed in place, or in the scratch where the run crosses the line's end, leave the line
// and the next slot as writeRun leaves them.
TEST(DelayLineIndexTest, StoresFormedInPlaceLeaveTheLineAsWriteRunDoes) {
    struct Case {
        int length, slot, m;
    };
    const Case cases[] = {{32, 3, 8}, {32, 24, 8}, {32, 28, 8}, {32, 0, 32}, {32, 31, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " run " << c.m);
        std::vector<float> values(static_cast<size_t>(c.m));
        for (int k = 0; k < c.m; ++k) values[static_cast<size_t>(k)] = -1.0f - static_cast<float>(k);
        std::vector<float> expected = rampLine(c.length);
        const int expectedNext = delayline::writeRun(expected.data(), c.length, c.slot, values.data(), c.m);

        std::vector<float> line = rampLine(c.length);
        std::vector<float> scratch(static_cast<size_t>(c.m));
        float* target = delayline::writeRunTarget(line.data(), c.length, c.slot, scratch.data(), c.m);
        EXPECT_EQ(target == scratch.data(), c.slot + c.m > c.length);
        for (int k = 0; k < c.m; ++k) target[k] = values[static_cast<size_t>(k)];
        EXPECT_EQ(delayline::finishWriteRun(line.data(), c.length, c.slot, target, c.m), expectedNext);
        EXPECT_EQ(line, expected);
    }
}

// Lines of one length made together (a plate's twelve) start their samples at different offsets
// into a page, so their write heads, which move together, enter new pages at different frames and
// fill different cache sets; every line comes zeroed and writable to its last slot, and releases
// cleanly (the sanitizer checks the free), a line of no length too.
TEST(DelayLineIndexTest, LinesMadeTogetherStartAtDifferentPlacesInAPage) {
    std::vector<AllpassLine*> lines;
    std::set<std::uintptr_t> offsets;
    for (int k = 0; k < 14; ++k) {
        AllpassLine* line = nullptr;
        initAP(&line, 44100);
        ASSERT_NE(line, nullptr);
        lines.push_back(line);
        offsets.insert(reinterpret_cast<std::uintptr_t>(line->buffer) % 4096);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(line->buffer) % 64, 0u);
        for (int i = 0; i < line->length; ++i) ASSERT_EQ(line->buffer[i], 0.0f) << k << " " << i;
        line->buffer[line->length - 1] = 1.0f;
    }
    EXPECT_EQ(offsets.size(), lines.size());
    AllpassLine* empty = nullptr;
    initAP(&empty, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->length, 1);
    lines.push_back(empty);
    for (AllpassLine* line : lines) freeAP(line);
}

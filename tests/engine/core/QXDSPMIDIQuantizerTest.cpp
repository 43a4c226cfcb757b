/*
 * Checks the quantizer against answers worked out independently of its own tables. A hand-typed
 * list gives the pitch classes of each scale number, and a brute-force search turns them into the
 * expected note for a given root. The tests compare that with what the quantizer returns or with
 * copies of its current table. User scales replace that table until a scale or root change
 * rebuilds it, so the order of setter calls matters in those tests. The rest cover publishing from
 * a second thread, extreme inputs, index lookups and allocation.
 */
#include "engine/core/QXDSPMIDIQuantizer.h"

#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace {

using Q = QXDSPMIDIQuantizer;

struct ScaleCase {
    int scale;
    std::set<int> pitchClasses;  // above the root
};

// Every scale number with the pitch classes it must contain, typed from music theory rather
// than from the quantizer's tables: the modes are rotations of the major scale.
const std::vector<ScaleCase>& scaleCases() {
    static const std::vector<ScaleCase> cases = {
        {Q::Chromatic, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {Q::Ionian, {0, 2, 4, 5, 7, 9, 11}},
        {Q::Dorian, {0, 2, 3, 5, 7, 9, 10}},
        {Q::Phrygian, {0, 1, 3, 5, 7, 8, 10}},
        {Q::Lydian, {0, 2, 4, 6, 7, 9, 11}},
        {Q::Mixolydian, {0, 2, 4, 5, 7, 9, 10}},
        {Q::Aeolian, {0, 2, 3, 5, 7, 8, 10}},
        {Q::Locrian, {0, 1, 3, 5, 6, 8, 10}},
        {Q::HarmonicMinor, {0, 2, 3, 5, 7, 8, 11}},
        {Q::MelodicMinor, {0, 2, 3, 5, 7, 9, 11}},
        {Q::MajorBlues, {0, 2, 3, 4, 7, 9}},
        {Q::MinorBlues, {0, 3, 5, 6, 7, 10}},
        {Q::MajorThirds, {0, 4, 8}},
        {Q::MinorThirds, {0, 3, 6, 9}},
        {Q::Fifths, {0, 7}},
        {Q::WholeTone, {0, 2, 4, 6, 8, 10}},
        {Q::Octatonic, {0, 1, 3, 4, 6, 7, 9, 10}},
        {Q::MajorPentatonic, {0, 2, 4, 7, 9}},
        {Q::MinorPentatonic, {0, 3, 5, 7, 10}},
        {Q::Arabic, {0, 1, 4, 5, 7, 8, 11}},
        {Q::Spanish, {0, 1, 4, 5, 7, 8, 10}},
        {Q::Gypsy, {0, 2, 3, 6, 7, 8, 11}},
        {Q::Ryukyu, {0, 4, 5, 7, 8}},
        {23, {0, 2, 4, 5, 7, 9, 11}},   // above 22: major
        {100, {0, 2, 4, 5, 7, 9, 11}},
    };
    return cases;
}

// Smallest note m in note..127 that lies in the scale (the table starts at the root), else note.
int expectedQuantize(const std::set<int>& pitchClasses, int root, int note) {
    // The root check has to come before the modulo: with root 11, note -1 gives -12 % 12 = 0 and
    // would wrongly count as a scale note.
    for (int m = note; m <= 127; ++m)
        if (m >= root && pitchClasses.count((m - root) % 12)) return m;
    // Reached when no scale note is left up to 127. Major thirds from 0 end at 124, so 125 comes
    // back as 125; notes above 127 skip the loop altogether.
    return note;
}

// Returns a copy, so a table taken before a change can be compared with the one after it. The
// count must not exceed kTableSize.
std::vector<int> table(Q& q, int count) {
    const std::int32_t* s = q.getCurrentScale();
    return std::vector<int>(s, s + count);
}

}  // namespace

TEST(QXDSPMIDIQuantizerTest, DefaultIsMajorFromC) {
    Q q;
    EXPECT_EQ(q.scale, Q::Ionian);
    EXPECT_EQ(q.rootNote, 0);
    const std::pair<int, int> cases[] = {{60, 60}, {61, 62}, {66, 67}, {71, 71}, {126, 127}, {127, 127}, {128, 128}};
    for (const auto& [note, expected] : cases) EXPECT_EQ(q.quantize(note), expected) << "note " << note;
    EXPECT_EQ(table(q, 8), (std::vector<int>{0, 2, 4, 5, 7, 9, 11, 12}));
}

TEST(QXDSPMIDIQuantizerTest, EveryScaleAndRootQuantizesUpToTheNearestScaleNote) {
    for (const ScaleCase& c : scaleCases()) {
        for (const int root : {0, 2, 5, 11}) {
            Q q;
            q.setScale(c.scale);
            q.setRootNote(root);
            // With root 5 the chromatic table still holds 0 to 4, so those notes stay put;
            // searching from 5 would wrongly expect 5 for them.
            const int start = c.scale == Q::Chromatic ? 0 : root;  // the chromatic table ignores the root
            // Runs past both ends of the MIDI range: negative notes rise to the first table entry,
            // and 128 to 130 come back unchanged.
            for (int note = -3; note <= 130; ++note)
                ASSERT_EQ(q.quantize(note), expectedQuantize(c.pitchClasses, start, note))
                    << "scale " << c.scale << " root " << root << " note " << note;
        }
    }
}

TEST(QXDSPMIDIQuantizerTest, DorianFromDMajorThirdsAndRootFQuantizeToTheirTables) {
    Q q;
    q.setScale(Q::Dorian);
    q.setRootNote(2);
    EXPECT_EQ(table(q, 8), (std::vector<int>{2, 4, 5, 7, 9, 11, 12, 14}));  // white keys from D

    Q thirds;
    thirds.setScale(Q::MajorThirds);
    for (int note = 1; note <= 4; ++note) EXPECT_EQ(thirds.quantize(note), 4);
    EXPECT_EQ(thirds.quantize(9), 12);

    Q f;
    f.setRootNote(5);
    // C, D and E belong to F major, yet they rise to 5 because the table begins at the root and
    // holds nothing below it.
    for (int note = 0; note <= 4; ++note) EXPECT_EQ(f.quantize(note), 5);

    // Base scale stays untransposed.
    EXPECT_EQ(std::vector<int>(f.baseScale, f.baseScale + 8), (std::vector<int>{0, 2, 4, 5, 7, 9, 11, 12}));
}

TEST(QXDSPMIDIQuantizerTest, TablesAscendThroughAll140Entries) {
    for (const ScaleCase& c : scaleCases()) {
        Q q;
        q.setScale(c.scale);
        q.setRootNote(3);
        const std::int32_t* s = q.getCurrentScale();
        // Strictly less, so a repeated entry fails as well as a falling one.
        for (int i = 1; i < Q::kTableSize; ++i) ASSERT_LT(s[i - 1], s[i]) << "scale " << c.scale << " at " << i;
    }
}

TEST(QXDSPMIDIQuantizerTest, UserScaleReplacesTableUntilScaleOrRootChanges) {
    Q q;
    q.setScale(Q::Chromatic);
    // The -1 slots are unused. The two usable entries repeat an octave higher each time: 0, 7,
    // then 12, 19, then 24.
    const std::int32_t user[8] = {0, 7, -1, -1, -1, -1, -1, -1};
    q.setUserScale(user);
    EXPECT_EQ(table(q, 5), (std::vector<int>{0, 7, 12, 19, 24}));
    EXPECT_EQ(q.quantize(1), 7);
    EXPECT_EQ(q.quantize(8), 12);
    EXPECT_EQ(std::vector<int>(q.getUserScale(), q.getUserScale() + 8), std::vector<int>(user, user + 8));

    q.setScale(Q::Chromatic);  // same value: nothing happens, the user scale stays
    EXPECT_EQ(q.quantize(1), 7);

    q.setRootNote(4);  // rebuilds: chromatic again since the scale number is 0
    EXPECT_EQ(table(q, 5), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(q.quantize(1), 1);
}

TEST(QXDSPMIDIQuantizerTest, UserScaleOverridesAnyScaleNumberAndKeepsScaleAndRoot) {
    Q q;
    q.setScale(Q::Lydian);
    q.setRootNote(9);
    // User entries are absolute pitch classes: root 9 is not added to them, so the table starts at
    // 2 and its second octave at 14.
    const std::int32_t user[8] = {2, 5, 9, -1, -1, -1, -1, -1};
    q.setUserScale(user);
    EXPECT_EQ(table(q, 6), (std::vector<int>{2, 5, 9, 14, 17, 21}));
    EXPECT_EQ(q.scale, Q::Lydian);
    EXPECT_EQ(q.rootNote, 9);
    // Differs from the current Lydian, so it rebuilds the table; the root is still 9.
    q.setScale(Q::Ionian);
    EXPECT_EQ(table(q, 3), (std::vector<int>{9, 11, 13}));  // major from A again
}

TEST(QXDSPMIDIQuantizerTest, UserScaleEntriesOutsidePitchClassesAreIgnored) {
    struct Case {
        std::int32_t entries[8];
        std::vector<int> expected;
    };
    // Entries from 0 to 11 are usable. In the first case 15, -3 and 99 drop out, leaving 0 and 7,
    // which continue as 12 and 19.
    const Case cases[] = {
        {{0, 15, 7, -3, 99, -1, -1, -1}, {0, 7, 12, 19}},
        {{-1, 4, -1, 12, 11, 0, -1, 2}, {4, 11, 0, 2, 16, 23}},  // given order kept, set ones need not lead
        {{0, 1, 2, 3, 4, 5, 6, 7}, {0, 1, 2, 3, 4, 5, 6, 7, 12, 13}},
    };
    for (const Case& c : cases) {
        Q q;
        q.setUserScale(c.entries);
        EXPECT_EQ(table(q, static_cast<int>(c.expected.size())), c.expected);
    }

    // No usable entry: only the copy happens, the table stays.
    Q q;
    // A root other than the default makes an accidental rebuild from C visible in the comparison
    // below.
    q.setRootNote(2);
    const std::vector<int> before = table(q, Q::kTableSize);
    const std::int32_t none[8] = {-1, 12, 40, -7, INT_MIN, INT_MAX, -1, -1};
    q.setUserScale(none);
    EXPECT_EQ(table(q, Q::kTableSize), before);
    EXPECT_EQ(q.getUserScale()[2], 40);
    q.setUserScale(nullptr);  // ignored
    EXPECT_EQ(table(q, Q::kTableSize), before);
}

TEST(QXDSPMIDIQuantizerTest, UnorderedUserScalesQuantizeToTheSmallestNoteAbove) {
    const std::int32_t scales[][8] = {
        {-1, 4, -1, 12, 11, 0, -1, 2},
        {11, 9, 7, 5, 3, 1, -1, -1},
        {7, 7, 0, -1, -1, -1, -1, -1},
    };
    for (const auto& entries : scales) {
        Q q;
        q.setUserScale(entries);
        // The expected notes come from the installed table itself, so this test checks the search
        // through an unordered table and not how the table was filled.
        const std::vector<int> t = table(q, Q::kTableSize);
        for (int round = 0; round < 2; ++round) {
            for (int note = -3; note <= 130; ++note) {
                int expected = INT_MAX;
                for (const int v : t)
                    if (v >= note && v <= 127) expected = std::min(expected, v);
                if (expected == INT_MAX) expected = note;
                ASSERT_EQ(q.quantize(note), expected) << "scale " << entries[0] << " note " << note;
            }
            // Round 0 moves the root from 0 to 7 and round 1 moves it back, so each call is a real
            // change. Note 61 gives 62 in both keys, since both contain D but not C sharp.
            q.setRootNote(round == 0 ? 7 : 0);  // G, then C major: the built-in table's answers return
            ASSERT_EQ(q.quantize(61), 62);
            q.setUserScale(entries);
            ASSERT_EQ(table(q, Q::kTableSize), t);
        }
    }
}

TEST(QXDSPMIDIQuantizerTest, UserScaleIsInstalledWholeWhileAnotherThreadPublishes) {
    Q q;
    q.setScale(Q::Chromatic);
    const std::int32_t a[8] = {0, 4, 7, -1, -1, -1, -1, -1};
    const std::int32_t b[8] = {1, 3, 6, 8, 10, -1, -1, -1};
    // Entry i is a pitch class plus 12 for each full round: with {0, 4, 7}, entry 4 is 4 + 12 =
    // 16.
    auto expand = [](const std::vector<int>& pcs) {
        std::vector<int> t;
        for (int i = 0; i < Q::kTableSize; ++i)
            t.push_back(pcs[i % pcs.size()] + 12 * (i / static_cast<int>(pcs.size())));
        return t;
    };
    // The two scales share no pitch class, so their tables differ at every index and a single
    // entry from the wrong one is noticed.
    const std::vector<int> tableA = expand({0, 4, 7});
    const std::vector<int> tableB = expand({1, 3, 6, 8, 10});
    const std::vector<int> chromatic = table(q, Q::kTableSize);

    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) q.setUserScale(i % 2 ? a : b);
    });
    int installs = 0;
    bool mixed = false;
    std::vector<int> last = chromatic;
    // Bounds the run time if the 500 installs take too long to appear.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (installs < 500 && std::chrono::steady_clock::now() < deadline) {
        q.quantize(60);  // installs whatever is published
        const std::vector<int> now(q.currentScale, q.currentScale + Q::kTableSize);
        // The chromatic table is still valid here, because the writer may not have published
        // anything yet.
        if (now != tableA && now != tableB && now != chromatic) {
            mixed = true;
            // Leaves the loop instead of asserting inside it: returning with the writer still
            // joinable would terminate the program.
            break;
        }
        // Counts visible changes only; installing the same table twice in a row adds nothing.
        if (now != last) ++installs;
        last = now;
    }
    stop = true;
    writer.join();
    EXPECT_FALSE(mixed) << "a mixed table was installed";
    EXPECT_GT(installs, 0);
    // The writer has finished, so this installs its last scale, and chromatic is no longer an
    // accepted result.
    q.quantize(60);
    const std::vector<int> final(q.currentScale, q.currentScale + Q::kTableSize);
    EXPECT_TRUE(final == tableA || final == tableB);
}

TEST(QXDSPMIDIQuantizerTest, OutOfRangeInputsStaySafe) {
    Q q;
    EXPECT_EQ(q.quantize(INT_MIN), 0);  // lowest scale note, without walking up from INT_MIN
    EXPECT_EQ(q.quantize(INT_MAX), INT_MAX);

    q.setScale(-5);  // not a scale number: major
    EXPECT_EQ(q.quantize(61), 62);

    q.setRootNote(INT_MAX);  // table far above MIDI: notes come back unchanged
    EXPECT_EQ(q.quantize(61), 61);
    q.setRootNote(INT_MIN);
    EXPECT_EQ(q.quantize(61), 61);

    q.setRootNote(0);
    EXPECT_EQ(q.quantizeByIndex(7), 12);
    // Indexes are clamped: below zero gives the first entry, past the end the last.
    EXPECT_EQ(q.quantizeByIndex(-4), 0);
    EXPECT_EQ(q.quantizeByIndex(1000), q.currentScale[Q::kTableSize - 1]);
}

TEST(QXDSPMIDIQuantizerTest, IndexOfNoteAndMembership) {
    Q q;
    EXPECT_EQ(q.getIndexOfNote(12), 7);
    // The result alone does not tell an index from a note that was not found.
    EXPECT_EQ(q.getIndexOfNote(61), 61);   // not in the scale: the note itself
    EXPECT_EQ(q.getIndexOfNote(200), 200); // above 127: the note itself
    EXPECT_FALSE(q.isNoteInScale(60));     // answers false for every note
}

TEST(QXDSPMIDIQuantizerTest, RenderCallsAllocateNothing) {
    Q q;
    const std::int32_t user[8] = {0, 3, 7, 10, -1, -1, -1, -1};
    q.setUserScale(user);
    // Opened after the construction and the user scale, so only the calls in the loop are counted.
    testing_alloc::AllocationScope scope;
    int sum = 0;
    // Scale numbers 0 to 23 include one above the last named scale, so the fallback to major is
    // covered too.
    for (int s = 0; s < 24; ++s) {
        q.setScale(s);
        q.setRootNote(s % 12);
        for (int n = 0; n < 128; ++n) sum += q.quantize(n);
    }
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(sum, 0);
}

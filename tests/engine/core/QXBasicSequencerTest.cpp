/*
 * Drives a step sequencer block by block and checks what it plays. A test sets currentTime and
 * calls runSequencer; once nextStepTime is reached, the rows move to their next steps, gated steps
 * and the clock itself raise callbacks, and each row's smoothed note value goes to its modulation
 * source buffer. Rig bundles the sequencer with a pattern and a matrix and records the callbacks.
 * The tests cover timing, step orders, dividers, single-row mode, resets, modulation, out-of-range
 * state and allocation.
 */
#include "engine/core/QXBasicSequencer.h"

#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/runtime/Random.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr float kRate = 44100.0f;
constexpr int kBlock = 256;

// A sequencer over a product-like pattern (rows of 8 steps, row 0 gated, noteScale 12) with a
// matrix of its own. Step notes are 100 + step index, so callbacks tell which step played.
struct Rig {
    // The pattern and the matrix must be attached before the first clock. The sequencer keeps
    // pointers to this object's members and the callback captures this, so a Rig has to stay where
    // it was built.
    explicit Rig(int rows = 2, bool global = false) {
        pattern = createSequencerState(rows, 8, 0);
        for (int r = 0; r < rows; ++r) {
            sequencerRow& row = pattern.rows[r];
            row.firstStep = 0;
            row.lastStep = 7;
            row.noteScale = 12.0f;
            row.clockDivider = 1;
            for (int i = 0; i < 8; ++i) {
                // Only row 0 raises step callbacks by default; tests that want to hear row 1 set
                // its gates themselves.
                row.steps[i].gate = r == 0 ? 1 : 0;
                row.steps[i].note = 100 + i;
            }
        }
        seq.state = &pattern;
        seq.stepCallback = [this](int kind, int value, void* context) {
            EXPECT_EQ(context, this);
            calls.emplace_back(kind, value);
            return 0;
        };
        seq.callbackContext = this;
        seq.setModMatrix(matrix.get(), global, true);
        // Room for the recorded calls is taken up front, so recording does not reallocate during a
        // normal test.
        calls.reserve(4096);
    }
    ~Rig() { destroySequencerState(pattern); }

    sequencerRow& row(int r) { return pattern.rows[r]; }
    void setMode(int mode) { seq.seqMode = static_cast<float>(mode); }

    // Runs one block at the time of the next clock, so exactly one clock happens.
    void clock() {
        // Setting the time exactly to the planned clock makes it due without being late, so the
        // next one is planned one full clock length further on.
        seq.currentTime = seq.nextStepTime;
        seq.runSequencer(0);
    }
    // Steps that row r plays over n clocks, read from the row after each clock.
    std::vector<int> walk(int r, int n) {
        std::vector<int> steps;
        for (int i = 0; i < n; ++i) {
            clock();
            steps.push_back(row(r).activeStep);
        }
        return steps;
    }
    // Notes of the step callbacks of one kind, as step indexes.
    std::vector<int> played(int kind) const {
        // Kind 0 is the clock callback, and kind r + 1 belongs to row r. The subtraction of 100
        // fits step notes only: clock calls carry the value 1 and come out as -99, so for kind 0
        // just the number of entries is useful.
        std::vector<int> steps;
        for (const auto& [k, v] : calls)
            if (k == kind) steps.push_back(v - 100);
        return steps;
    }
    // Works only for a rig with its own sources. Global sources have negative indices such as -11,
    // and the cast would turn those into a huge offset.
    float* source(int r) { return matrix->sourceBuffers[static_cast<std::size_t>(seq.sourceIndices[r])]; }
    void modulate(const QXDSPParameter& p, float amount) {
        // Only the first frame of the destination buffer is set, and the parameter's address
        // selects the buffer.
        matrix->destinationBuffers[static_cast<std::size_t>(p.address)][0] = amount;
    }

    // Members are destroyed in reverse order, so the sequencer goes before the pattern, the matrix
    // and the counter it points to. Keep it declared after them.
    int counter = 0;
    std::unique_ptr<QXDSPModMatrix> matrix = std::make_unique<QXDSPModMatrix>(4096);
    sequencerState pattern;
    QXBasicSequencer seq{kRate, kBlock, &counter};
    std::vector<std::pair<int, int>> calls;
};

}  // namespace

TEST(QXBasicSequencerTest, RegistersItsParametersAndOneSourcePerRow) {
    // Has to be read before the rig exists, because building the sequencer advances this counter.
    const int before = QXDSPEngineContext::current()->addressCounter();
    Rig rig;
    QXBasicSequencer& s = rig.seq;
    EXPECT_EQ(s.key, "sequencer");
    EXPECT_EQ(s.name, "SEQ");
    EXPECT_EQ(s.maxFrames, kBlock);
    EXPECT_EQ(s.tempo, 120.0f);
    EXPECT_EQ(s.randomStep, -1);

    struct Expected {
        QXDSPParameter* p;
        const char* identifier;
        const char* name;
        float maximum;
        float value;
        QXDSPParameterUnit unit;
        std::size_t names;
    };
    // Mode and division carry one name more than they have values: modes 0 to 4 have 6 names and
    // divisions 0 to 9 have 11.
    const Expected expected[] = {
        {&s.seqEnabled, "seqEnabled", "SEQ Enabled", 1, 0, QXDSPParameterUnit::Boolean, 0},
        {&s.seqMode, "seqMode", "SEQ Mode", 4, 0, QXDSPParameterUnit::Indexed, 6},
        {&s.seqClockDivision, "seqClockDivision", "SEQ Division", 9, 4, QXDSPParameterUnit::Indexed, 11},
        {&s.seqVariation, "seqVariation", "SEQ Variation", 100, 0, QXDSPParameterUnit::Percent, 0},
        {&s.seqVariationType, "seqVariationType", "SEQ Variation Type", 3, 0, QXDSPParameterUnit::Indexed, 4},
        {&s.seqGateLength, "seqGateLength", "SEQ Gate", 100, 50, QXDSPParameterUnit::Percent, 0},
    };
    for (int i = 0; i < 6; ++i) {
        const Expected& e = expected[i];
        EXPECT_EQ(e.p->identifier, e.identifier);
        EXPECT_EQ(e.p->name, e.name);
        EXPECT_EQ(e.p->minimum, 0.0f);
        EXPECT_EQ(e.p->maximum, e.maximum);
        EXPECT_EQ(e.p->value, e.value);
        EXPECT_EQ(e.p->unit, e.unit);
        EXPECT_EQ(e.p->valueNames.size(), e.names);
        // The last entry, the gate length, is left out because its address comes from the
        // process-wide counter and depends on what was created earlier.
        if (i < 5) {
            EXPECT_EQ(e.p->address, i) << e.identifier;  // from the owner's counter
        }
    }
    EXPECT_EQ(rig.counter, 5);
    EXPECT_EQ(s.seqGateLength.address, before + 5);  // the process-wide counter
    EXPECT_EQ(s.seqMode.valueNames.back(), "SEQ");
    EXPECT_EQ(s.seqClockDivision.valueNames[5], "1/8H");

    // setModMatrix: sources 11 and 12 named "SEQ", and a division parameter per row.
    EXPECT_EQ(s.sourceIndices, (std::vector<std::int32_t>{11, 12}));
    EXPECT_EQ(s.sourceIndex, 11);
    EXPECT_EQ(s.sourceCount, 2);
    EXPECT_EQ(rig.matrix->getNameForSource(12), "SEQ");
    ASSERT_EQ(s.rowDivisionParameters.size(), 2u);
    EXPECT_EQ(s.rowDivisionParameters[1].identifier, "seqClockDivision2");
    EXPECT_EQ(s.rowDivisionParameters[1].name, "SEQ Division 2");
    EXPECT_EQ(s.rowDivisionParameters[1].value, 4.0f);
    EXPECT_EQ(s.parameterForAddress(s.rowDivisionParameters[0].address), &s.rowDivisionParameters[0]);
    EXPECT_NE(s.parameterForIdentifier("seqClockDivision1"), nullptr);

    // one-pole residue 0.001 over 10 ms of 256-sample blocks
    EXPECT_NEAR(s.smoothingCoefficient, std::exp(std::log(0.001) / (10.0 * 44100 / 256 * 0.001)), 1e-7);
    // 10 ms hold about 1.72 blocks of 256 samples, and ln(0.001) / 1.72 is about -4.01, so the
    // coefficient is exp(-4.01), or 0.0181.
    EXPECT_NEAR(s.smoothingCoefficient, 0.0181f, 1e-4f);
}

TEST(QXBasicSequencerTest, ClockLengthFollowsDivisionAndTempo) {
    struct Case {
        int division;
        float tempo;
        float expected;
    };
    // A clock lasts beats * 60 / tempo * rate samples. Division 4 is one beat: 60 / 120 * 44100 =
    // 22050. Division 9 is an eighth of a beat, so at tempo 90 it gives 29400 / 8 = 3675.
    const Case cases[] = {
        {0, 120, 352800},  {1, 120, 176400}, {2, 120, 88200},  {3, 120, 44100}, {4, 120, 22050},
        {5, 120, 16537.5f}, {6, 120, 11025}, {7, 120, 8268.75f}, {8, 120, 5512.5f}, {9, 120, 2756.25f},
        {4, 60, 44100},    {9, 90, 3675},    {6, 140, 9450},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.seq.seqClockDivision = static_cast<float>(c.division);
        rig.seq.tempo = c.tempo;
        rig.seq.runSequencer(0);
        EXPECT_FLOAT_EQ(rig.seq.stepSamples, c.expected) << "division " << c.division << " tempo " << c.tempo;
    }
}

TEST(QXBasicSequencerTest, ClocksFallOnTheFirstBlockAtOrAfterEachStepTime) {
    Rig rig;
    rig.seq.seqClockDivision = 8.0f;  // 1/16 at 120: 5512.5 samples
    rig.seq.resetTimeline(0);
    std::vector<double> clockBlocks;
    for (int b = 0; b < 200; ++b) {
        const std::size_t before = rig.calls.size();
        // Time moves in whole blocks, so a clock is usually noticed a little late. The first one
        // is due at 6512.5 and is seen at 1000 + 22 * 256 = 6632.
        rig.seq.currentTime = 1000.0 + b * kBlock;  // the host timeline need not start at 0
        rig.seq.runSequencer(0);
        if (rig.calls.size() != before) clockBlocks.push_back(rig.seq.currentTime);
    }
    ASSERT_GE(clockBlocks.size(), 9u);
    EXPECT_EQ(clockBlocks[0], 1000.0);  // the first block after resetTimeline clocks at once
    for (std::size_t k = 1; k < clockBlocks.size(); ++k) {
        // Due times are counted from the first clock and not from the block that noticed the
        // previous one, so lateness never adds up.
        const double due = 1000.0 + k * 5512.5;
        EXPECT_GE(clockBlocks[k], due);
        EXPECT_LT(clockBlocks[k], due + kBlock);
    }
}

// Whole frames to the next clock: the ceiling of the time left, 0 when a clock is due or none is
// planned, capped for clocks out of reach.
TEST(QXBasicSequencerTest, FramesToNextStepIsTheCeilingOfTheTimeLeft) {
    constexpr int kCap = QXBasicSequencer::kFramesToNoClock;
    struct Case {
        double next, now;
        int frames;
    };
    // The edge cases: a next time of 0 means no clock is planned, a remainder as small as 1e-9
    // still rounds up to one frame, a past due time and a NaN time both give 0, and times below
    // zero work like others: -30 to -20.25 is 9.75, so 10.
    const Case cases[] = {{0.0, 5.0, 0},          {1005.0, 1000.0, 5},        {1000.5, 1000.0, 1},
                          {1000.0, 1000.0, 0},    {999.75, 1000.0, 0},        {1000.0 + 1e-9, 1000.0, 1},
                          {5512.5, 0.0, 5513},    {kCap - 0.5, 0.0, kCap},    {1e12, 0.0, kCap},
                          {-20.25, -30.0, 10},    {100.0, std::nan(""), 0}};
    for (const Case& c : cases) {
        Rig rig;
        rig.seq.nextStepTime = c.next;
        rig.seq.currentTime = c.now;
        EXPECT_EQ(rig.seq.framesToNextStep(), c.frames) << c.next << " from " << c.now;
    }
}

TEST(QXBasicSequencerTest, AtMostOneClockPerBlock) {
    Rig rig;
    rig.seq.seqClockDivision = 9.0f;  // 2756.25 samples, shorter than the block below
    rig.seq.resetTimeline(0);
    for (int b = 0; b < 10; ++b) {
        const std::size_t before = rig.calls.size();
        // Each block spans almost three clock lengths, yet one run plays a single clock. After ten
        // runs the plan stands at 27562.5, although the time has already reached 73728.
        rig.seq.currentTime = b * 8192.0;
        rig.seq.runSequencer(0);
        EXPECT_EQ(rig.played(0).size(), static_cast<std::size_t>(b + 1));
        EXPECT_EQ(rig.calls.back(), std::make_pair(0, 1));
        EXPECT_GT(rig.calls.size(), before);
    }
    // the clocks that fell behind come one per block
    EXPECT_DOUBLE_EQ(rig.seq.nextStepTime, 10 * 2756.25);
}

TEST(QXBasicSequencerTest, StepOrders) {
    struct Case {
        int mode;
        int lastStep;
        bool reset;
        std::vector<int> steps;
    };
    // Without a reset the row starts on step 0 and the first clock leaves it, so FWD begins with
    // 1. After a reset the first clock plays the start of the order instead. PEND1 plays each end
    // step once per turn, while PEND2 plays it twice, as in 3, 3 and 0, 0.
    const Case cases[] = {
        {QXBasicSequencer::FWD, 3, false, {1, 2, 3, 0, 1, 2}},
        {QXBasicSequencer::FWD, 3, true, {0, 1, 2, 3, 0, 1}},
        {QXBasicSequencer::BWD, 3, false, {3, 2, 1, 0, 3, 2}},
        {QXBasicSequencer::BWD, 3, true, {3, 2, 1, 0, 3}},
        {QXBasicSequencer::PEND1, 3, false, {1, 2, 3, 2, 1, 0, 1, 2}},
        {QXBasicSequencer::PEND1, 3, true, {0, 1, 2, 3, 2, 1, 0, 1}},
        {QXBasicSequencer::PEND2, 3, false, {1, 2, 3, 3, 2, 1, 0, 0, 1}},
        {QXBasicSequencer::PEND2, 3, true, {0, 1, 2, 3, 3, 2, 1, 0, 0}},
        {QXBasicSequencer::PEND1, 1, false, {1, 0, 1, 0}},
        {QXBasicSequencer::PEND2, 1, false, {1, 1, 0, 0, 1, 1}},
        {QXBasicSequencer::FWD, 7, false, {1, 2, 3, 4, 5, 6, 7, 0}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.setMode(c.mode);
        rig.row(0).lastStep = c.lastStep;
        if (c.reset) rig.seq.resetTimeline(0);
        EXPECT_EQ(rig.walk(0, static_cast<int>(c.steps.size())), c.steps) << "mode " << c.mode << " reset " << c.reset;
        EXPECT_EQ(rig.played(1), c.steps);  // every step of row 0 is gated
    }
}

TEST(QXBasicSequencerTest, RandomOrderDrawsFromRowZeroLengthWithTheSequencersRand) {
    Rig rig;
    rig.setMode(QXBasicSequencer::RND);
    rig.row(0).lastStep = 4;
    plat::CRandom reference(1);  // rand() without srand
    const std::vector<int> steps = rig.walk(0, 50);
    for (int s : steps) {
        // Row 0 has steps 0 to 4, hence the modulus 5. All 50 steps match only if each clock takes
        // exactly one draw from the sequencer's own generator.
        const int expected = reference.next() % 5;
        EXPECT_EQ(s, expected);
    }
    // Row 1 is 8 steps long but still follows the draw made for the length of row 0.
    EXPECT_EQ(rig.row(1).activeStep, rig.row(0).activeStep);  // every row takes the same draw

    rig.seq.random.seed(7);
    plat::CRandom seeded(7);
    rig.clock();
    EXPECT_EQ(rig.row(0).activeStep, seeded.next() % 5);
}

TEST(QXBasicSequencerTest, ClockCallbackComesAfterTheStepCallbacksOfItsClock) {
    Rig rig;
    rig.row(1).steps[1].gate = 1;
    rig.row(1).steps[1].note = 12;
    rig.clock();  // row 0 to step 1 (gated), row 1 to step 1 (gated)
    rig.clock();  // row 1 rests on step 2: no callback for it
    // Each pair is a kind and a value. Rows come in index order with their raw notes, and the
    // clock call with the value 1 closes each group.
    const std::vector<std::pair<int, int>> expected = {{1, 101}, {2, 12}, {0, 1}, {1, 102}, {0, 1}};
    EXPECT_EQ(rig.calls, expected);
}

TEST(QXBasicSequencerTest, RowValuesReachTheSourceBuffers) {
    Rig rig;
    rig.row(0).steps[1].note = 12;  // noteScale 12: value 1.0
    rig.row(1).steps[1].note = -6;  // a rest still sets its row's value
    const float c = rig.seq.smoothingCoefficient;
    float* s0 = rig.source(0);
    float* s1 = rig.source(1);
    // A sentinel in the first frame past the block, which shows that the write stops at maxFrames.
    s0[kBlock] = 42.0f;  // beyond maxFrames: left alone

    rig.clock();
    EXPECT_FLOAT_EQ(rig.seq.targetValues[0], 1.0f);
    EXPECT_FLOAT_EQ(rig.seq.targetValues[1], -0.5f);
    EXPECT_FLOAT_EQ(rig.seq.lastValue, -0.5f);  // the last row computed
    // One smoothing step is applied per run and the result fills the whole block. The expression
    // mirrors the sequencer's arithmetic because the samples are compared exactly; regrouping the
    // terms could change the last bit.
    const float v0 = c * (0.0f - 1.0f) + 1.0f;
    const float v1 = c * (0.0f + 0.5f) - 0.5f;
    for (int i = 0; i < kBlock; ++i) {
        ASSERT_EQ(s0[i], v0);
        ASSERT_EQ(s1[i], v1);
    }
    EXPECT_EQ(s0[kBlock], 42.0f);
    EXPECT_NEAR(v0, 0.98f, 0.01f);

    rig.clock();  // step 2: note 102 -> 8.5, one more smoothing step from v0
    const float target = 102.0f / 12.0f;
    EXPECT_FLOAT_EQ(s0[0], c * (v0 - target) + target);
}

TEST(QXBasicSequencerTest, GlobalSourcesAndSingleRowModeSilenceInactiveRows) {
    // Must come before the buffers are read below, as the pointers are taken from the shared
    // context.
    QXDSPModMatrix::sharedMatrix();  // makes the global buffers
    Rig rig(2, true);
    // The minus sign marks a global source; the buffer itself is found under the positive number.
    ASSERT_EQ(rig.seq.sourceIndices, (std::vector<std::int32_t>{-11, -12}));
    float* g0 = QXDSPEngineContext::current()->globalSourceBuffer[11];
    float* g1 = QXDSPEngineContext::current()->globalSourceBuffer[12];
    ASSERT_NE(g0, nullptr);
    rig.row(1).steps[1].note = 24;
    rig.clock();  // both rows publish
    EXPECT_GT(g1[kBlock - 1], 1.9f);

    rig.seq.singleRowMode = 1;
    rig.clock();  // row 0 plays; row 1 writes 0 although its value is 2
    EXPECT_GT(g0[0], 8.0f);
    EXPECT_EQ(g1[0], 0.0f);
    // Row 1 did not move on the second clock: its step 1 gives 24 / 12 = 2, while step 2 would
    // have given 102 / 12 = 8.5.
    EXPECT_FLOAT_EQ(rig.seq.targetValues[1], 2.0f);
}

TEST(QXBasicSequencerTest, ClockDividerMovesARowEveryNthClock) {
    Rig rig;
    rig.row(1).clockDivider = 4;
    rig.row(1).steps[0].gate = 1;
    rig.row(1).steps[1].gate = 1;
    const std::vector<int> steps = rig.walk(1, 9);
    // The divider counts clocks, so the row moves on the 4th and the 8th. Step 2 has no gate,
    // which is why the list of callbacks below ends two entries earlier.
    EXPECT_EQ(steps, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2, 2}));
    // a gated step the row rests on raises its callback at every clock
    EXPECT_EQ(rig.played(2), (std::vector<int>{0, 0, 0, 1, 1, 1, 1}));
}

TEST(QXBasicSequencerTest, RowCallbackReportsTheStepAboutToBeLeft) {
    Rig rig;
    std::vector<std::vector<int>> rows;
    rig.seq.rowCallback = [&rows](int row, int step, int gate, int note, void*) {
        rows.push_back({row, step, gate, note});
        return 0;
    };
    rig.row(1).clockDivider = 2;
    rig.clock();
    rig.clock();
    // Rows are numbered from 1 here. Row 1 reports on both clocks, while row 2 with divider 2
    // first moves on the second clock. Its gate of 0 shows that a rest is reported as well.
    const std::vector<std::vector<int>> expected = {{1, 0, 1, 100}, {1, 1, 1, 101}, {2, 0, 0, 100}};
    EXPECT_EQ(rows, expected);
}

TEST(QXBasicSequencerTest, SingleRowModePlaysTheRowsInTurn) {
    Rig rig;
    rig.seq.singleRowMode = 1;
    // A row hands over once it lands on step 0, and that step still belongs to it. With four steps
    // row 0 plays 1, 2, 3, 0; then row 1 with two steps plays 1, 0; then row 0 goes on with 1.
    rig.row(0).lastStep = 3;
    rig.row(1).lastStep = 1;
    for (int i = 0; i < 8; ++i) rig.row(1).steps[i].gate = 1;
    for (int i = 0; i < 7; ++i) rig.clock();
    std::vector<int> kinds;
    for (const auto& [k, v] : rig.calls)
        if (k != 0) kinds.push_back(k);
    // row 0 reaches step 0 on the fourth clock, so row 1 plays from the fifth
    EXPECT_EQ(kinds, (std::vector<int>{1, 1, 1, 1, 2, 2, 1}));
    EXPECT_EQ(rig.played(1), (std::vector<int>{1, 2, 3, 0, 1}));
    EXPECT_EQ(rig.played(2), (std::vector<int>{1, 0}));
    EXPECT_EQ(rig.seq.randomStep, -1);  // nothing drawn in single-row mode
}

TEST(QXBasicSequencerTest, ResetTimelineRestartsClockAndRows) {
    Rig rig;
    rig.row(0).lastStep = 5;
    rig.walk(0, 3);
    EXPECT_GT(rig.seq.nextStepTime, 0.0);
    rig.seq.resetTimeline(12345);
    EXPECT_EQ(rig.seq.nextStepTime, 0.0);
    // The sequence-wide step follows numSteps, which is 8, and ignores the shortened lastStep of 5
    // that places the row below.
    EXPECT_EQ(rig.seq.sequenceStep, 7);  // numSteps of row 0 minus 1
    EXPECT_EQ(rig.pattern.activeStep, 7);
    EXPECT_EQ(rig.row(0).activeStep, 5);  // FWD: the last step, so the next is 0

    rig.seq.currentTime = 999999.0;
    rig.seq.runSequencer(0);  // clocks at once
    EXPECT_EQ(rig.row(0).activeStep, 0);
    // With no clock planned, the timeline starts from the current time, so the next clock is one
    // length after 999999 and not after 0.
    EXPECT_EQ(rig.seq.nextStepTime, 999999.0 + rig.seq.stepSamples);

    rig.setMode(QXBasicSequencer::RND);
    rig.row(0).activeStep = 4;
    rig.seq.resetTimeline(0);
    EXPECT_EQ(rig.row(0).activeStep, 4);  // RND: unchanged

    rig.setMode(QXBasicSequencer::PEND2);
    rig.seq.resetTimeline(0);
    EXPECT_EQ(rig.row(0).reverse, 1);
    EXPECT_EQ(rig.seq.pendulumDirection, 1);
}

TEST(QXBasicSequencerTest, ResetRowAndSequenceWideStep) {
    Rig rig;
    rig.walk(0, 3);
    rig.seq.resetRow(0);
    // Unlike the timeline reset, which parks a FWD row on its last step, this puts the row on step
    // 0 itself, and the other row stays where it was.
    EXPECT_EQ(rig.row(0).activeStep, 0);
    EXPECT_EQ(rig.row(1).activeStep, 3);
    rig.seq.resetRow(5);  // no such row: nothing happens
    rig.seq.resetRow(-1);

    rig.setMode(QXBasicSequencer::PEND1);
    std::vector<int> steps;
    for (int i = 0; i < 9; ++i) {
        rig.seq.advanceSequencer();
        steps.push_back(rig.pattern.activeStep);
    }
    EXPECT_EQ(steps, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 6, 5}));
    EXPECT_EQ(rig.seq.pendulumDirection, 1);
    // Row 1 goes from 3 to 4 here, which shows that the nine sequence-wide steps above left the
    // rows alone.
    rig.seq.advanceAllSequencerRows();
    EXPECT_EQ(rig.row(1).activeStep, 4);
}

TEST(QXBasicSequencerTest, ModulationShiftsModeAndDivisionWithinRange) {
    struct Case {
        float modeMod;
        float divisionMod;
        int expectedStep;       // after one clock from step 2
        float expectedSamples;  // at 120 and 44100
    };
    // The modulation is added to the parameter, truncated and then clamped: division 4 + 1.9 = 5.9
    // becomes 5. NaN ends up as 0 for both, and infinities go to the nearest limit. An expected
    // step of -1 marks a random one.
    const Case cases[] = {
        {0.0f, 0.0f, 3, 22050.0f},
        {1.4f, 1.9f, 1, 16537.5f},   // BWD; division 5
        {-7.0f, -30.0f, 3, 352800.0f},  // clamped to FWD and 4/1
        {0.6f, 100.0f, 3, 2756.25f},    // 0.6 truncates to 0; division clamped to 9
        {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN(), 3, 352800.0f},
        {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), -1, 352800.0f},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.modulate(rig.seq.seqMode, c.modeMod);
        rig.modulate(rig.seq.seqClockDivision, c.divisionMod);
        rig.row(0).activeStep = 2;
        rig.clock();
        if (c.expectedStep >= 0) {
            EXPECT_EQ(rig.row(0).activeStep, c.expectedStep) << c.modeMod;
        } else {
            // Row 0 started on step 2 and row 1 on step 0, so an ordinary FWD move would leave
            // them on 3 and 1. Equal steps point to the shared draw.
            EXPECT_EQ(rig.row(0).activeStep, rig.row(1).activeStep);  // RND: one draw for both rows
        }
        EXPECT_FLOAT_EQ(rig.seq.stepSamples, c.expectedSamples) << c.divisionMod;
    }
}

TEST(QXBasicSequencerTest, LastStepIsClampedToTheRowsSteps) {
    struct Case {
        int lastStep;
        std::vector<int> steps;
    };
    // Values past the end act as 7 and negative ones as 0, which leaves a row of one step. A
    // length of lastStep + 1 would overflow for INT_MAX, so the clamp has to come first.
    const Case cases[] = {
        {50, {1, 2, 3, 4, 5, 6, 7, 0}},
        {INT_MAX, {1, 2, 3, 4, 5, 6, 7, 0}},
        {-4, {0, 0, 0}},
        {INT_MIN, {0, 0}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.row(0).lastStep = c.lastStep;
        EXPECT_EQ(rig.walk(0, static_cast<int>(c.steps.size())), c.steps) << c.lastStep;
        rig.seq.resetTimeline(0);  // FWD reset puts the row on its clamped last step
        EXPECT_EQ(rig.walk(0, 1), std::vector<int>{0});
    }
    // The same limits must hold in every mode, since each one computes its next step differently;
    // 20 clocks are enough to go round the 8 steps.
    for (int mode = 0; mode <= QXBasicSequencer::kMaxMode; ++mode) {
        Rig rig;
        rig.setMode(mode);
        rig.row(0).lastStep = 1000;
        rig.row(1).lastStep = -1000;
        for (int s : rig.walk(0, 20)) EXPECT_TRUE(s >= 0 && s <= 7) << "mode " << mode;
    }
}

TEST(QXBasicSequencerTest, ClockDividerBelowOneMovesEveryClock) {
    // Such dividers act as 1. Used directly, 0 would be a division by zero.
    for (const int divider : {0, -1, INT_MIN}) {
        Rig rig;
        rig.row(0).clockDivider = divider;
        EXPECT_EQ(rig.walk(0, 3), (std::vector<int>{1, 2, 3})) << divider;
    }
}

TEST(QXBasicSequencerTest, ActiveStepOutsideTheRowWrapsBeforeItIsRead) {
    struct Case {
        int mode;
        int activeStep;
        int first;  // step after one clock (row length 8)
    };
    // The stored step is first wrapped into 0 to 7 and then moved. 1000 wraps to 0, and INT_MAX to
    // 7. Negative values wrap upwards, so -7 becomes 1 and FWD gives 2. With PEND2, -9 becomes 7,
    // an end step that is played again.
    const Case cases[] = {
        {QXBasicSequencer::FWD, 1000, 1},     {QXBasicSequencer::FWD, -7, 2},
        {QXBasicSequencer::FWD, INT_MAX, 0},  {QXBasicSequencer::FWD, INT_MIN, 1},
        {QXBasicSequencer::BWD, 1000, 7},     {QXBasicSequencer::BWD, INT_MIN, 7},
        {QXBasicSequencer::PEND1, 1000, 1},   {QXBasicSequencer::PEND1, INT_MAX, 6},
        {QXBasicSequencer::PEND2, -9, 7},     {QXBasicSequencer::PEND2, INT_MIN, 1},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.setMode(c.mode);
        rig.row(0).activeStep = c.activeStep;
        rig.clock();
        EXPECT_EQ(rig.row(0).activeStep, c.first) << "mode " << c.mode << " from " << c.activeStep;
        ASSERT_EQ(rig.played(1).size(), 1u);
        EXPECT_EQ(rig.played(1)[0], c.first);
    }

    // A row that rests (divider) on a stored step past its end reads the wrapped step.
    Rig rig;
    std::vector<int> reported;
    rig.seq.rowCallback = [&reported](int row, int step, int, int, void*) {
        if (row == 1) reported.push_back(step);
        return 0;
    };
    rig.row(0).clockDivider = 3;
    // 13 wraps to 5 in a row of 8. The first two clocks only rest on it, so the single report
    // comes from the third.
    rig.row(0).activeStep = 13;
    rig.clock();
    EXPECT_EQ(rig.played(1), std::vector<int>{5});
    rig.clock();
    rig.clock();  // moves now: reports the step it leaves, wrapped
    EXPECT_EQ(reported, std::vector<int>{5});
}

TEST(QXBasicSequencerTest, PendulumOverOneStepStaysOnStepZero) {
    // With one step both ends of the pendulum coincide, so turning round must not lead to step 1
    // or -1.
    for (const int mode : {QXBasicSequencer::PEND1, QXBasicSequencer::PEND2}) {
        for (const bool reset : {false, true}) {
            Rig rig;
            rig.setMode(mode);
            rig.row(0).lastStep = 0;
            if (reset) rig.seq.resetTimeline(0);
            EXPECT_EQ(rig.walk(0, 5), (std::vector<int>(5, 0))) << "mode " << mode << " reset " << reset;
            EXPECT_EQ(rig.played(1), (std::vector<int>(5, 0)));
        }
    }
    // the sequence-wide step too, over a row of one step
    Rig rig(1);
    // The sequence-wide step takes its length from numSteps and not from lastStep, so this is the
    // field to shorten.
    rig.pattern.rows[0].numSteps = 1;
    rig.setMode(QXBasicSequencer::PEND1);
    for (int i = 0; i < 4; ++i) {
        rig.seq.advanceSequencer();
        EXPECT_EQ(rig.pattern.activeStep, 0);
    }
}

TEST(QXBasicSequencerTest, TempoWithoutAClockLengthKeepsTheLastOneAndDoesNotClock) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // None of these gives a usable length: 0 divides to infinity, an infinite tempo gives 0,
    // negative ones give a length that is not above zero, and 1e-40 is so small that the result
    // exceeds the range of a float.
    for (const float tempo : {0.0f, -0.0f, -120.0f, nan, inf, -inf, 1e-40f}) {
        Rig rig;
        rig.clock();
        const float valid = rig.seq.stepSamples;
        const double next = rig.seq.nextStepTime;
        rig.seq.tempo = tempo;
        for (int b = 0; b < 4; ++b) {
            // From the first pass on the clock is due, so only the tempo can be holding it back.
            rig.seq.currentTime = next + b * 100000.0;
            rig.seq.runSequencer(0);
        }
        EXPECT_EQ(rig.seq.stepSamples, valid) << tempo;
        EXPECT_EQ(rig.seq.nextStepTime, next) << tempo;
        EXPECT_EQ(rig.played(0).size(), 1u) << tempo;

        rig.seq.tempo = 120.0f;  // a valid tempo again: the overdue clock happens
        rig.seq.runSequencer(0);
        EXPECT_EQ(rig.played(0).size(), 2u);
        EXPECT_TRUE(std::isfinite(rig.seq.nextStepTime));
    }
}

TEST(QXBasicSequencerTest, StateWithMoreRowsThanRegisteredPlaysOnlyTheRegisteredOnes) {
    Rig rig;
    // The rig registered two sources, so rows 2 to 4 of this state have no buffer to write to and
    // must stay still, even with their gates set.
    sequencerState bigger = createSequencerState(5, 8, 0);
    for (int r = 0; r < 5; ++r) {
        bigger.rows[r].lastStep = 7;
        bigger.rows[r].noteScale = 12.0f;
        for (int i = 0; i < 8; ++i) bigger.rows[r].steps[i].gate = 1;
    }
    rig.seq.state = &bigger;
    rig.clock();
    std::vector<int> kinds;
    for (const auto& [k, v] : rig.calls) kinds.push_back(k);
    EXPECT_EQ(kinds, (std::vector<int>{1, 2, 0}));
    EXPECT_EQ(bigger.rows[2].activeStep, 0);

    // fewer rows than the active row: single-row mode wraps the active row
    rig.seq.singleRowMode = 1;
    // Row 1 no longer exists once numRows is 1, so the active row has to be wrapped before it is
    // used as an index.
    rig.seq.activeRow = 1;
    bigger.numRows = 1;
    rig.calls.clear();
    rig.clock();
    EXPECT_EQ(rig.seq.activeRow, 0);
    EXPECT_EQ(rig.calls.front().first, 1);

    // a row without steps moves nothing it cannot read
    bigger.rows[0].numSteps = 0;
    rig.clock();
    rig.seq.resetTimeline(0);
    rig.clock();
    // The rig frees its own pattern only, so this one is released here. The sequencer still points
    // to it and must not run afterwards.
    destroySequencerState(bigger);
}

TEST(QXBasicSequencerTest, NothingHappensWithoutAState) {
    int counter = 0;
    QXBasicSequencer seq(kRate, kBlock, &counter);
    int calls = 0;
    // The count goes up on any call, so a total of 0 proves that none of the entry points below
    // raised a callback.
    seq.stepCallback = [&calls](int, int, void*) { return ++calls; };
    seq.runSequencer(0);
    seq.resetTimeline(0);
    seq.advanceSequencer();
    seq.advanceAllSequencerRows();
    seq.resetRow(0);
    seq.setModMatrix(nullptr, false, true);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(seq.sequenceStep, 0);  // advanced from the reset's 7 over 8 steps
}

TEST(QXBasicSequencerTest, MaxFramesBeyondTheMatrixBlockIsCut) {
    Rig rig;
    rig.seq.maxFrames = 1 << 20;
    rig.row(0).steps[1].note = 12;
    rig.clock();
    // The last frame of the matrix block holds the new value of about 0.98, so the write was cut
    // at the block size and not dropped.
    EXPECT_GT(rig.source(0)[rig.matrix->blockSize - 1], 0.9f);
    rig.seq.maxFrames = -5;
    rig.clock();  // writes nothing
}

TEST(QXBasicSequencerTest, RenderPathAllocatesNothing) {
    Rig rig;
    int clocks = 0;
    // Replaces the rig's recorder, which grows a vector. This one only counts.
    rig.seq.stepCallback = [&clocks](int kind, int, void*) {
        if (kind == 0) ++clocks;
        return 0;
    };
    rig.seq.rowCallback = [](int, int, int, int, void*) { return 0; };
    rig.seq.seqClockDivision = 9.0f;
    // Opened after the setup, because building the rig and assigning the callbacks may allocate.
    // Only the render calls and the resets are measured.
    testing_alloc::AllocationScope scope;
    for (int mode = 0; mode <= QXBasicSequencer::kMaxMode; ++mode) {
        rig.setMode(mode);
        // Odd modes run with a single row and even ones with all rows, so both paths are covered.
        rig.seq.singleRowMode = mode % 2;
        rig.seq.resetTimeline(0);
        for (int b = 0; b < 200; ++b) {
            rig.seq.currentTime = b * static_cast<double>(kBlock);
            rig.seq.runSequencer(0);
        }
        rig.seq.advanceSequencer();
    }
    EXPECT_EQ(scope.count(), 0u);
    // Guards against passing because nothing was played. 200 blocks are 51200 samples, which gives
    // 19 clocks of 2756.25 samples for each mode.
    EXPECT_GT(clocks, 50);
}

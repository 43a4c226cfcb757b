// The routing grid and the fixed rows of the product voice, and how two voices share them.
#include "engine/blocks/QXADEnvelope.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/core/QXBasicSequencer.h"
#include "engine/voice/QXTessarynVoice.h"
#include "tests/engine/voice/TessarynVoiceFixture.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using tessaryn_test::VoiceFixture;
using Row = QXDSPModMatrix::modMatrixRow;

// The 440 depth parameters, 11 source outputs times 40 destinations, sit at 189 + output * 40 +
// destination, so WHEEL, output 7, into destination 31 is address 500.
constexpr int kFirstDepth = 189;
constexpr int kLastDepth = 628;
constexpr int kFixedBase = QXTessarynVoice::kGridRoutings;  // slot of the first fixed row

class QXTessarynVoiceRoutingsTest : public VoiceFixture {
protected:
    // Both voices share one row table, so a slot names the same row in either; the slot after the
    // last filled one gives null.
    Row* row(int slot) { return voice().modMatrix->getRowAtIndex(slot); }
};

// The voice's own parameters end at 98, so the mixer begins at 99 and the other blocks follow.
// Routing rows store these numbers as destinations, so a parameter added to a block shifts the
// destinations after it.
TEST_F(QXTessarynVoiceRoutingsTest, BlocksAndDepthsTakeConsecutiveAddresses) {
    QXTessarynVoice& v = voice();
    EXPECT_EQ(v.mixer->inputs[0].address, 99);
    EXPECT_EQ(v.osc1->oscFreq.address, 115);
    EXPECT_EQ(v.osc1->brightness.address, 126);
    EXPECT_EQ(v.osc2->oscFreq.address, 128);
    EXPECT_EQ(v.lfo1->oscFreq.address, 141);
    EXPECT_EQ(v.envelope1->riseTime.address, 165);
    EXPECT_EQ(v.amp1->volume.address, 172);
    EXPECT_EQ(v.amp2->input.address, 182);
    EXPECT_EQ(v.sequencer->seqClockDivision.address, 186);
    EXPECT_EQ(v.nextAddress, kLastDepth + 1);
    for (int a = kFirstDepth; a <= kLastDepth; ++a) ASSERT_NE(v.parameterForAddress(a), nullptr) << a;
    EXPECT_EQ(v.parameterForAddress(kLastDepth + 1), nullptr);
}

TEST_F(QXTessarynVoiceRoutingsTest, SourcesTakeTheSameIndicesInEveryVoice) {
    // The rows are shared and store plain source numbers, so a source needs the same number in
    // both voices, or a row would read a different block in the second one. The mixer takes two
    // numbers, 24 for left and 25 for right.
    for (QXTessarynVoice* v : {first.get(), second.get()}) {
        EXPECT_EQ(v->osc1->leftSourceIndex, 11);
        EXPECT_EQ(v->osc2->sourceIndex, 13);
        EXPECT_EQ(v->lfo1->sourceIndex, 15);
        EXPECT_EQ(v->lfo2->sourceIndex, 17);
        EXPECT_EQ(v->envelope1->sourceIndex, 20);
        EXPECT_EQ(v->mixer->leftSourceIndex, 24);
        EXPECT_EQ(v->sequencer->sourceIndices, (std::vector<std::int32_t>{26, 27}));
    }
}

TEST_F(QXTessarynVoiceRoutingsTest, GridDepthParametersFirstMiddleAndLast) {
    struct Case {
        int ordinal;  // 0-based routing
        const char* identifier;
        const char* name;
        float amount;
        int transform;
        QXDSPParameterFlags flags;
    };
    // The ordinal is output * 40 + destination: 80 + 31 is output 2, ENV 1, into destination 31,
    // the delay time at address 93. Its amount of 1000 equals that parameter's whole range. The
    // last case, 439 = 10 * 40 + 39, is the grid's last cell.
    const Case cases[] = {
        {0, "15 > 126", "LFO 1 > Brightness 1", 1, kModTransformBipolarToUnipolar, 0x50000u},
        {1, "15 > 115", "LFO 1 > OSC Frequency 1", 100, kModTransformBipolarToUnipolar, 0x50000u},
        {40, "17 > 126", "LFO 2 > Brightness 1", 1, kModTransformBipolarToUnipolar, 0x50000u},
        {80 + 31, "20 > 93", "ENV 1 > Delay Time", 1000, kModTransformLinear, 0xC2000000u},
        {160, "26 > 126", "SEQ1 > Brightness 1", 1, kModTransformLinear, 0x50000u},
        {220, "27 > 105", "SEQ2 > Pan 2", 1, kModTransformLinear, 0xC2000000u},
        {240 + 10, "13 > 141", "OSC 2 > LFO 1 Frequency", 10, kModTransformBipolarToUnipolar, 0x50000u},
        {280 + 38, "3 > 86", "WHEEL > SEQ 1 Divisions", 6, kModTransformMidi, 0xC2000000u},
        {439, "2 > 87", "VELOCITY > SEQ 2 Divisions", 6, kModTransformMidi, 0xC2000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        // Address and slot advance together: routing 111 has its depth at address 189 + 111 = 300
        // and its row in slot 111.
        QXDSPParameter* depth = voice().parameterForAddress(kFirstDepth + c.ordinal);
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(depth->identifier, c.identifier);
        EXPECT_EQ(depth->name, c.name);
        EXPECT_EQ(depth->flags, c.flags);
        EXPECT_EQ(depth->minimum, -1.0f);
        EXPECT_EQ(depth->maximum, 1.0f);
        EXPECT_EQ(depth->value, 0.0f);
        Row* r = row(c.ordinal);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->depth, depth);
        EXPECT_EQ(r->amount, c.amount);
        EXPECT_EQ(r->transform, c.transform);
        EXPECT_TRUE(r->identifier.empty());
    }
}

TEST_F(QXTessarynVoiceRoutingsTest, GridStartsSilentAndIdentifiersAreUnique) {
    std::set<std::string> identifiers;
    for (int a = kFirstDepth; a <= kLastDepth; ++a) {
        const QXDSPParameter* depth = voice().parameterForAddress(a);
        EXPECT_EQ(depth->value, 0.0f);
        identifiers.insert(depth->identifier);
    }
    EXPECT_EQ(identifiers.size(), static_cast<std::size_t>(QXTessarynVoice::kGridRoutings));
}

TEST_F(QXTessarynVoiceRoutingsTest, FixedRows) {
    QXTessarynVoice& v = voice();
    struct Case {
        int source;
        int destination;
        const QXDSPParameter* depth;
        float amount;
        int transform;
    };
    // The amounts are those before this test renders anything: envelope 1, envelope 2 and the gate
    // all drive volume 172 with 1. Rendering rewrites them for the amplifier mode, and mode 1
    // leaves 1 for envelope 1 and 0 for the other two. The row from 21 to 173, envelope 2 into the
    // right volume, stays at 0 until mode 4 raises it to 1.
    const Case cases[QXTessarynVoice::kFixedRows] = {
        {11, 99, nullptr, 0.8f, 0},  {13, 103, nullptr, 0.8f, 0}, {24, 176, nullptr, 1, 0},
        {25, 177, nullptr, 1, 0},    {15, 182, nullptr, 1, 2},    {19, 178, nullptr, 1, 0},
        {1, 115, nullptr, 1, 0},     {1, 128, nullptr, 1, 0},     {4, 115, nullptr, 1, 0},
        {4, 128, nullptr, 1, 0},     {3, 141, &v.wheelLfoRateDepth, 10, 7}, {3, 178, &v.wheelAmpDepth, 1, 7},
        {13, 123, nullptr, 0.1f, 0}, {20, 172, nullptr, 1, 3},    {21, 172, nullptr, 1, 3},
        {21, 173, nullptr, 0, 3},    {8, 172, nullptr, 1, 0},     {2, 164, &v.osc1EnvVelocity, 1, 5},
        {2, 169, &v.osc2EnvVelocity, 1, 5},
    };
    for (int k = 0; k < QXTessarynVoice::kFixedRows; ++k) {
        SCOPED_TRACE(k + 1);
        const Row* r = row(kFixedBase + k);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->sourceIndex, cases[k].source);
        EXPECT_EQ(r->destinationIndex, cases[k].destination);
        EXPECT_EQ(r->depth, cases[k].depth);
        EXPECT_FLOAT_EQ(r->amount, cases[k].amount);
        EXPECT_EQ(r->transform, cases[k].transform);
        // the second amplifier does not render: the rows into it are off
        const bool intoAmp2 = r->destinationIndex == v.amp2->input.address || r->destinationIndex == v.amp2->volume.address;
        // Inactive rows keep their slots, so the rows after them are not renumbered. The row from
        // 15 to 182, LFO 1 into amp2's input, is one of them.
        EXPECT_EQ(static_cast<bool>(r->active), !intoAmp2);
    }
    // While rendering, the voice changes amounts, the cross modulation's transform and the note
    // rows' active flags through such kept pointers. A fixed row inserted earlier in the table
    // moves the slots expected here.
    EXPECT_EQ(v.gateAmp2Row, row(kFixedBase + 5));
    EXPECT_EQ(v.noteOsc1Row, row(kFixedBase + 6));
    EXPECT_EQ(v.noteOsc2Row, row(kFixedBase + 7));
    EXPECT_EQ(v.crossModRow, row(kFixedBase + 12));
    EXPECT_EQ(v.env1AmpRow, row(kFixedBase + 13));
    EXPECT_EQ(v.env2AmpRow, row(kFixedBase + 14));
    EXPECT_EQ(v.env2AmpRightRow, row(kFixedBase + 15));
    EXPECT_EQ(v.gateAmp1Row, row(kFixedBase + 16));
    EXPECT_EQ(row(kFixedBase + QXTessarynVoice::kFixedRows), nullptr);
}

// The render leaves the second amplifier out: no row of the grid or the fixed ones may read it.
TEST_F(QXTessarynVoiceRoutingsTest, NoRowReadsTheSecondAmplifier) {
    QXTessarynVoice& v = voice();
    ASSERT_GT(v.amp2->sourceIndex, 0);
    const int filled = v.modMatrix->getMatrixCore()->filled;
    // 440 grid rows and 19 fixed ones make 459 filled slots; asserting this first ensures that the
    // loop covers both groups.
    ASSERT_EQ(filled, kFixedBase + QXTessarynVoice::kFixedRows);
    for (int slot = 0; slot < filled; ++slot) EXPECT_NE(row(slot)->sourceIndex, v.amp2->sourceIndex) << slot;
}

TEST_F(QXTessarynVoiceRoutingsTest, SecondVoiceSharesTheFirstVoicesRows) {
    QXTessarynVoice& a = *first;
    QXTessarynVoice& b = *second;
    // One matrix core serves both voices: building the second leaves 459 rows, not 918, and its
    // row pointers lead to the first voice's rows. A change made to a row through either voice
    // therefore counts for both.
    EXPECT_EQ(a.modMatrix->getMatrixCore(), b.modMatrix->getMatrixCore());
    EXPECT_EQ(a.modMatrix->getMatrixCore()->filled, kFixedBase + QXTessarynVoice::kFixedRows);
    EXPECT_EQ(b.modMatrix->numRows, kFixedBase + QXTessarynVoice::kFixedRows);
    for (auto handle : {&QXTessarynVoice::gateAmp2Row, &QXTessarynVoice::noteOsc1Row, &QXTessarynVoice::crossModRow,
                        &QXTessarynVoice::env2AmpRightRow, &QXTessarynVoice::gateAmp1Row})
        EXPECT_EQ(a.*handle, b.*handle);

    // the rows scale by the first voice's depths; the second voice's depths are its own, unattached
    const Row* r = row(0);
    // To change this routing, write the depth in the first voice; a depth written only in the
    // second leaves the row as it was, since the row does not point at it.
    EXPECT_EQ(r->depth, a.parameterForAddress(kFirstDepth));
    EXPECT_NE(r->depth, b.parameterForAddress(kFirstDepth));
    EXPECT_EQ(b.parameterForAddress(kFirstDepth)->identifier, "15 > 126");
    EXPECT_EQ(row(kFixedBase + 17)->depth, &a.osc1EnvVelocity);
}

TEST_F(QXTessarynVoiceRoutingsTest, OnlyTheFirstVoiceIndexesTheEmptyIdentifier) {
    // every row carries the empty identifier; the index keeps the last one added, fixed row 19
    EXPECT_EQ(first->modMatrix->getRowWithIdentifier(""), row(kFixedBase + 18));
    // The second voice's own index has no entry, not even for the empty identifier, so the lookup
    // throws. As the rows share that identifier, only slots or kept pointers tell them apart.
    EXPECT_THROW(second->modMatrix->getRowWithIdentifier(""), std::out_of_range);
}

TEST_F(QXTessarynVoiceRoutingsTest, RoutingWithoutFlagsCanRampOnly) {
    QXTessarynVoice& v = voice();
    // Taken before the call, numRows is the slot the new row will land in.
    const int slot = v.modMatrix->numRows;
    // The identifier comes from the numbers and the name from the strings. "3 > 93" already exists
    // in the grid at address 500, so the new parameter is looked up by its address, 700, which
    // lies past the grid's last one.
    v.makeModRouting("SRC", 3, "", "DST", 93, "", 700, 5, kModTransformMidi);
    const QXDSPParameter* depth = v.parameterForAddress(700);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->identifier, "3 > 93");
    EXPECT_EQ(depth->name, "SRC > DST");
    EXPECT_EQ(depth->flags, 0x2000000u);
    const Row* r = row(slot);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->depth, depth);
    EXPECT_EQ(r->amount, 5.0f);
    EXPECT_EQ(r->transform, kModTransformMidi);
    EXPECT_TRUE(r->identifier.empty());
}

TEST_F(QXTessarynVoiceRoutingsTest, AGridDepthModulatesItsDestination) {
    // WHEEL > Delay Time at depth 0.5: 1000 * 0.5 * 127 / 127 ms on top of the set time
    QXTessarynVoice& v = voice();
    const int address = kFirstDepth + 7 * QXTessarynVoice::kGridDestinations + 31;
    ASSERT_EQ(v.parameterForAddress(address)->identifier, "3 > 93");
    v.setParameterValueForAddress(address, 0.5f);
    v.setMIDICC(1, 127);
    render();
    // The buffer holds the modulation alone: 500, not 750 with the default 250 ms added. First and
    // last frame agree, so a steady wheel gives a level value across the block.
    EXPECT_FLOAT_EQ(v.modMatrix->destinationBuffers[93][0], 500.0f);
    EXPECT_FLOAT_EQ(v.modMatrix->destinationBuffers[93][kFrames - 1], 500.0f);
}

}  // namespace

// Every pass of a block may skip destinations the matrix's last pass left at zero, the previous
// block's included, because every other writer of its buffers reports. A voice doing so renders
// bit for bit as one whose passes read every destination, through notes, routings switched on and
// off, amplifier modes, ring and phase modulation, bends and pressure, at changing call sizes.
TEST_F(QXTessarynVoiceRoutingsTest, TrustingPassesRenderAsPassesThatReadEveryDestination) {
    // This must be off in one voice only; with both alike, the comparison would hold whatever the
    // zero marks do.
    second->modMatrix->trustZeroMarks = false;
    std::mt19937 rng(20261215u);
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Four of the seven choices are zeros, so routings go off about as often as on. -0.0f equals 0
    // in a comparison yet has another bit pattern, so a check made on the bits would take it for a
    // live depth.
    const float depths[] = {0.0f, 0.0f, 0.0f, -0.0f, 0.5f, -1.0f, 1.0f};
    std::vector<float> l1(kFrames), r1(kFrames), l2(kFrames), r2(kFrames);
    float loudest = 0.0f;
    for (int block = 0; block < 400; ++block) {
        SCOPED_TRACE(block);
        const int change = pick(0, 11);
        if (change == 0) {
            const int note = pick(36, 84);
            for (QXTessarynVoice* v : {first.get(), second.get()}) v->setGateWithNoteAndPitchbend(1, note, 100, 0.0f);
        } else if (change == 1) {
            for (QXTessarynVoice* v : {first.get(), second.get()}) v->setGateWithNoteAndPitchbend(0, 60, 0, 0.0f);
        } else if (change <= 4) {
            // the rows belong to the first voice: its depth parameters switch them in both
            *first->parameterForAddress(kFirstDepth + pick(0, kLastDepth - kFirstDepth)) = depths[pick(0, 6)];
        } else if (change == 5) {
            const float mode = static_cast<float>(pick(0, 5));
            for (QXTessarynVoice* v : {first.get(), second.get()}) v->ampMode = mode;
        } else if (change == 6) {
            const float type = static_cast<float>(pick(0, 4));
            for (QXTessarynVoice* v : {first.get(), second.get()}) v->crossModType = type;
        } else if (change == 7) {
            // oscillator 2 modulating oscillator 1's phase: a pass more after oscillator 2
            const float amount = pick(0, 1) ? 0.6f : 0.0f;
            for (QXTessarynVoice* v : {first.get(), second.get()}) v->crossMod = amount;
        } else if (change == 8) {
            // the voice's own sources glide to the new value over some calls, then hold
            const float bend = 0.25f * static_cast<float>(pick(-4, 4));
            for (QXTessarynVoice* v : {first.get(), second.get()}) v->setPitchbend(bend);
        } else if (change == 9) {
            const float pressure = static_cast<float>(pick(0, 127));
            for (QXTessarynVoice* v : {first.get(), second.get()}) v->setPressure(pressure);
        }
        // The length varies per call, so a short block can leave samples of a longer one beyond
        // its end in the buffers, where a stale mark could let a later, longer block read them.
        const int frames = pick(1, kFrames);
        first->runGenerator(l1.data(), r1.data(), frames, 120.0f);
        second->runGenerator(l2.data(), r2.data(), frames, 120.0f);
        // memcmp also tells -0.0 from 0.0, which == does not. The assertion ends the test at the
        // first differing block, whose number the trace gives.
        ASSERT_EQ(std::memcmp(l1.data(), l2.data(), sizeof(float) * static_cast<std::size_t>(frames)), 0);
        ASSERT_EQ(std::memcmp(r1.data(), r2.data(), sizeof(float) * static_cast<std::size_t>(frames)), 0);
        for (int i = 0; i < frames; ++i) loudest = std::max(loudest, std::fabs(l1[static_cast<std::size_t>(i)]));
    }
    // Two silent voices would match as well, so sound must have been heard somewhere in the 400
    // blocks.
    EXPECT_GT(loudest, 0.1f);
}

// The second and third passes of a block run the routings the first found live; the NOTE rows,
// switched between the first and second pass by the oscillators' note sources, report it. Such
// voices render bit for bit as voices whose passes look at every row, with note sources, depths
// and notes changing from block to block.
TEST_F(QXTessarynVoiceRoutingsTest, LiveRoutingPassesFollowNoteSourcesSwitchedBetweenPasses) {
    // Whole runs are compared here, not the two voices of one run. Each run rebuilds the voices,
    // gives both the same trust setting and seeds the generator anew, so the runs see the same
    // changes and block lengths and differ only in that setting.
    const auto play = [this](bool trust) {
        TearDown();
        SetUp();
        for (QXTessarynVoice* v : {first.get(), second.get()}) v->modMatrix->trustZeroMarks = trust;
        std::mt19937 rng(20261216u);
        const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        std::vector<float> out, l2(kFrames), r2(kFrames);
        for (int block = 0; block < 300; ++block) {
            // Values 4 to 7, about half the blocks, change nothing, so passes also run on rows
            // left as the block before had them.
            const int change = pick(0, 7);
            if (change == 0) {
                const int note = pick(36, 84);
                for (QXTessarynVoice* v : {first.get(), second.get()}) v->setGateWithNoteAndPitchbend(1, note, 100, 0.0f);
            } else if (change <= 2) {
                const float source = static_cast<float>(pick(0, 2));  // key, sample and hold, none
                for (QXTessarynVoice* v : {first.get(), second.get()}) (change == 1 ? v->osc1NoteSource : v->osc2NoteSource) = source;
            } else if (change == 3) {
                *first->parameterForAddress(kFirstDepth + pick(0, kLastDepth - kFirstDepth)) = pick(0, 1) ? 0.5f : 0.0f;
            }
            const int frames = pick(1, kFrames);
            std::vector<float> l1(static_cast<std::size_t>(frames)), r1(static_cast<std::size_t>(frames));
            first->runGenerator(l1.data(), r1.data(), frames, 120.0f);
            // The second voice's sound is not kept, but its render works on the shared rows
            // between two blocks of the first, so what it switches there is part of the test.
            second->runGenerator(l2.data(), r2.data(), frames, 120.0f);
            out.insert(out.end(), l1.begin(), l1.end());
            out.insert(out.end(), r1.begin(), r1.end());
        }
        return out;
    };
    const std::vector<float> live = play(true);
    const std::vector<float> reference = play(false);
    ASSERT_EQ(live.size(), reference.size());
    EXPECT_EQ(std::memcmp(live.data(), reference.data(), live.size() * sizeof(float)), 0);
    EXPECT_GT(testing_signal::peak(live), 0.1f);
}

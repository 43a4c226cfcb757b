/*
 * Checks that settings and sequencer rows given as text reach a QXDSPInstrument. The apply and
 * parse functions return an error that tests false on success, so EXPECT_FALSE means accepted. A
 * row takes two steps: parseSeqRow fills a SeqRowRequest, then applySeqRow carries it into
 * sequencerState.
 */
#include "tools/render/InstrumentSettings.h"

#include "engine/core/QXDSPInstrument.h"
#include "tests/support/SineTestVoice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using render::SeqRowRequest;

std::unique_ptr<QXDSPInstrument> productInstrument() {
    auto inst = std::make_unique<QXDSPInstrument>(44100.0f);
    inst->initWithNumberOfVoices<SineTestVoice>(2, 44100.0f, 4096, 0x2C);  // no arpeggiator or sequencer group
    return inst;
}

TEST(InstrumentSettings, UnpublishedGroupsAreSetByIdentifierNumberOrValueName) {
    auto inst = productInstrument();
    // The quantizer must be missing at first, or the check after the settings would not show that
    // they created it.
    ASSERT_EQ(inst->quantizer, nullptr);
    EXPECT_FALSE(render::applyInstrumentSetting(*inst, "arpEnabled", "1"));
    EXPECT_FALSE(render::applyInstrumentSetting(*inst, "arpMode", "UP/DWN"));
    EXPECT_FALSE(render::applyInstrumentSetting(*inst, "arpClockDivision", "1/16"));
    EXPECT_FALSE(render::applyInstrumentSetting(*inst, "seqRoot", "Eb"));
    EXPECT_FALSE(render::applyInstrumentSetting(*inst, "voiceMode", "Unison"));
    // Value names end up as numbers stored in floats: UP/DWN is 2, 1/16 is 6, and Eb is 3, the
    // same as its semitones above C.
    EXPECT_EQ(inst->arpEnabled.value, 1.0f);
    EXPECT_EQ(inst->arpMode.value, 2.0f);
    EXPECT_EQ(inst->arpClockDivision.value, 6.0f);
    EXPECT_EQ(inst->seqRoot.value, 3.0f);
    EXPECT_EQ(inst->voiceMode.value, 1.0f);
    EXPECT_NE(inst->quantizer, nullptr) << "the sequencer gets its quantizer";

    struct Case {
        const char* name;
        const char* value;
        const char* mentions;
    };
    for (const Case c : {Case{"arpSpeed", "1", "'arpSpeed'"}, Case{"arpMode", "SIDEWAYS", "'SIDEWAYS'"},
                         Case{"arpRange", "3", "outside 0 to 2"}, Case{"volume", "nan", "'nan'"}}) {
        const auto error = render::applyInstrumentSetting(*inst, c.name, c.value);
        ASSERT_TRUE(error) << c.name;
        EXPECT_NE(error->find(c.mentions), std::string::npos) << *error;
    }
}

TEST(InstrumentSettings, SequencerRowsParseAndFillTheInstrumentsState) {
    SeqRowRequest row;
    ASSERT_FALSE(render::parseSeqRow("0=60,-,64,65,-,69,71,72", row));
    EXPECT_EQ(row.row, 0);
    EXPECT_EQ(row.values[2], 64);
    // A dash closes the gate of its step and still takes up a position, so 64 stays at index 2.
    EXPECT_FALSE(row.gates[1]);
    EXPECT_TRUE(row.gates[0]);
    auto inst = productInstrument();
    ASSERT_FALSE(render::applySeqRow(*inst, row));
    EXPECT_EQ(inst->sequencerState.rows[0].steps[0].note, 60);
    EXPECT_EQ(inst->sequencerState.rows[0].steps[0].gate, 1);
    EXPECT_EQ(inst->sequencerState.rows[0].steps[1].gate, 0);

    SeqRowRequest ratchet;
    ASSERT_FALSE(render::parseSeqRow("2=0,6,0,6,0,6,0,12", ratchet));
    ASSERT_FALSE(render::applySeqRow(*inst, ratchet));
    EXPECT_EQ(inst->sequencerState.rows[2].steps[7].note, 12);

    // Covers row number 4, a row that is no number, too few and too many steps, a dash in row 1
    // although row 0 takes it, a value above 127, an empty step and a missing equals sign.
    for (const char* bad : {"4=1,2,3,4,5,6,7,8", "x=1,2,3,4,5,6,7,8", "1=1,2,3", "1=1,2,3,4,5,6,7,8,9",
                            "1=1,2,3,4,5,6,7,-", "0=1,2,3,4,5,6,7,128", "0=1,2,,4,5,6,7,8", "0"}) {
        SeqRowRequest r;
        EXPECT_TRUE(render::parseSeqRow(bad, r)) << bad;
    }
}

}  // namespace

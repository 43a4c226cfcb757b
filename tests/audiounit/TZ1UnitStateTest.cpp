// The unit's full state: the base entries with the tree's values, the "modMatrixDict" entries
// (the empty key's and one per row with a via source), and voice 0's pattern as a keyed archive; restoring with and without the MIDI preference
// overrides, a preset file whose pattern is a keyed archive, bad states, and restores while rendering.
#include "audiounit/TZ1Unit.h"

#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/voice/QXTessarynVoice.h"
#include "engine/voice/QXVoiceSends.h"
#include "platform/alloc/CountingAllocator.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "tests/audiounit/UnitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using unit_test::BlockHost;
using unit_test::makeUnit;
using unit_test::setParameter;

// Encodes a dictionary the way a state carries its pattern. A failed encode is recorded by EXPECT,
// which does not stop the test, so the caller still gets whatever bytes the result holds.
plat::PlistData archive(const plat::PlistDictionary& root) {
    plat::PlistWriteResult written = plat::KeyedArchive::encode(plat::PlistValue(root));
    EXPECT_TRUE(written) << written.errorMessage();
    return written.bytes;
}

// Builds one step record by hand: gate in byte 0, note in bytes 4 to 7, row in bytes 24 to 27, the
// rest zero, integers in the machine's own byte order. `size` lets a test make records of the
// wrong length; it must be at least 8, because the note is copied without a check.
plat::PlistData stepBlock(std::uint8_t gate, std::int32_t note, std::int32_t row, std::size_t size = 28) {
    plat::PlistData block(size, 0);
    block[0] = gate;
    std::memcpy(block.data() + 4, &note, 4);
    // A 27-byte record has no room for the row field, and copying four bytes to offset 24 would
    // write past its end.
    if (size >= 28) std::memcpy(block.data() + 24, &row, 4);
    return block;
}

// What a pattern holds that a state carries.
struct PatternView {
    // The row fields that the archive stores beside the steps, held by value so that a view taken
    // before a restore keeps the old numbers.
    struct Row {
        std::int32_t activeStep, numSteps, clockDivider, firstStep, lastStep;
        std::vector<std::array<std::int32_t, 3>> steps;  // gate, note, row of all 8 records
        // Compares member by member, so one EXPECT_EQ on two views covers the counts, the
        // positions and each step.
        bool operator==(const Row&) const = default;
    };
    std::int32_t activeStep = 0, numRows = 0;
    std::vector<Row> rows;
    bool operator==(const PatternView&) const = default;
};

// Copies the live pattern into a comparable snapshot. It reads 2 rows of 8 steps whatever numRows
// and numSteps say, so a test can also see what a restore did to steps beyond the stored count.
PatternView view(const sequencerState& s) {
    PatternView v;
    v.activeStep = s.activeStep;
    v.numRows = s.numRows;
    for (int r = 0; r < 2; ++r) {
        const sequencerRow& row = s.rows[r];
        PatternView::Row out{row.activeStep, row.numSteps, row.clockDivider, row.firstStep, row.lastStep, {}};
        for (int j = 0; j < 8; ++j) out.steps.push_back({row.steps[j].gate, row.steps[j].note, row.steps[j].row});
        v.rows.push_back(out);
    }
    return v;
}

// Gives each test a fresh unit and a record of the diagnostic texts. The unit is a member, so it
// is built before SetUp installs the sink. Tests that need a second unit make one themselves; the
// helpers here work on `unit`.
class TZ1UnitStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures the fixture, so it must be gone before the fixture is destroyed;
        // TearDown sees to that.
        plat::Diagnostics::setSink([this](const std::string& text) { messages.push_back(text); });
    }
    void TearDown() override {
        // Draining comes first: pending texts still reach `messages` while it exists. Only then is
        // the sink, which points into this object, replaced by an empty one.
        plat::Diagnostics::drain();
        plat::Diagnostics::setSink({});
    }

    // Counts the texts that begin with `prefix`. `messages` is not cleared between calls, so the
    // count is the total since SetUp; a test that expects 1, then 2, then 4 is following that
    // running total.
    int messagesStartingWith(const std::string& prefix) {
        // Without the drain, a text still waiting for delivery would be missed and a test
        // expecting 0 could pass wrongly.
        plat::Diagnostics::drain();
        int n = 0;
        // rfind with position 0 can match at the very start and nowhere else, so this is a
        // starts-with test; the bool adds 0 or 1.
        for (const std::string& m : messages) n += m.rfind(prefix, 0) == 0;
        return n;
    }

    // Reaches a voice as its concrete type to look at engine values behind the parameter tree. The
    // cast and the index are unchecked: the instrument must hold QXTessarynVoice objects and more
    // than `index` of them.
    QXTessarynVoice& voice(int index) {
        return *static_cast<QXTessarynVoice*>(unit->instrument()->voices[static_cast<std::size_t>(index)].get());
    }
    // The matrix row in the last used slot, which is where the entry under the empty key lands on
    // restore. It needs numRows of at least 1 and a row in that slot. The result is a reference to
    // the live row, so a test can hold it across a restore and read the new values.
    QXDSPModMatrix::modMatrixRow& lastRow() {
        QXDSPModMatrix& m = *unit->getModMatrix();
        return *(*m.getMatrixCore())[m.numRows - 1];
    }
    // Unpacks the pattern archive of a state. Missing data or a failed decode is recorded as a
    // test failure and yields an empty dictionary, so the caller's lookups that follow still have
    // something to work on.
    plat::PlistDictionary decodedPattern(const plat::PlistDictionary& state) {
        const auto data = state.get("sequencerState").asData();
        EXPECT_TRUE(data.has_value());
        if (!data) return {};
        const plat::PlistReadResult read = plat::KeyedArchive::decode(*data);
        EXPECT_TRUE(read) << read.errorMessage();
        const plat::PlistDictionary* root = read.value.asDictionary();
        return root ? *root : plat::PlistDictionary();
    }
    // A pattern unlike a fresh voice's, so a restore that leaves it is told from one that resets it.
    void editPattern() {
        // The arguments are gate, note, step, row. Row 0 gets gates 0, 1, 0, 1 and so on with
        // notes 10 to 17; row 1 gets gate 1 throughout with notes -5 to -12. A fresh pattern has
        // gate 1 in row 0 and gate 0 in row 1, so both rows differ from it.
        for (int j = 0; j < 8; ++j) {
            unit->setSequencerGate(j % 2, 10 + j, j, 0);
            unit->setSequencerGate(1, -5 - j, j, 1);
        }
        // These fields are written straight into the pattern, past the hand-over used while
        // rendering, so call this helper while the unit has no render resources.
        sequencerState& s = *unit->getSequencerState();
        // Not 0, so that a restore, which starts the pattern's own step over, can be told from one
        // that did nothing.
        s.activeStep = 4;
        s.rows[0].activeStep = 3;
        s.rows[1].firstStep = 2;
        // With 6 steps in row 1, a state saved from here carries six step records for that row
        // instead of eight.
        s.rows[1].numSteps = 6;
        s.rows[0].clockDivider = 5;
    }

    // Declared ahead of the unit, and so set up before the unit is built and torn down after it is
    // destroyed. Keep this order.
    unit_test::UnitEnvironment env;
    std::vector<std::string> messages;
    // Shared ownership lets a test swap in a unit of a derived class; `voice` and `lastRow` then
    // follow the new one.
    std::shared_ptr<TZ1Unit> unit = makeUnit();
};

// Pins down the layout of a fresh unit's state, entry by entry, so that a change to what is stored
// shows up here even if save and restore still agree with each other.
TEST_F(TZ1UnitStateTest, StateHoldsBaseEntriesOneMatrixEntryAndThePatternArchive) {
    const plat::PlistDictionary state = unit->fullState();
    for (const char* key : {"type", "subtype", "manufacturer", "version", "name", "data"})
        EXPECT_TRUE(state.contains(key)) << key;
    EXPECT_FALSE(state.contains("midiOutEnabled")) << "no entry per parameter identifier";

    const plat::PlistDictionary* matrix = state.get("modMatrixDict").asDictionary();
    ASSERT_NE(matrix, nullptr);
    // A fresh unit has no via source or amount in its rows, so they add no entries of their own
    // and the one under the empty key stands alone.
    ASSERT_EQ(matrix->size(), 1u) << "every row carries the empty identifier";
    const plat::PlistDictionary* entry = matrix->get("").asDictionary();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->get("modSourceIndex").asInteger(), 0);
    EXPECT_EQ(entry->get("modAmount").asReal(), 0.0);
    ASSERT_NE(lastRow().depth, nullptr);
    // The depth is a float and the entry a double. Widening a float is exact, so the two can be
    // compared without a tolerance.
    EXPECT_EQ(entry->get("value").asReal(), static_cast<double>(lastRow().depth->value.load()));

    const plat::PlistDictionary pattern = decodedPattern(state);
    EXPECT_EQ(pattern.get("numRows").asInteger(), 2);
    EXPECT_EQ(pattern.get("activeStep").asInteger(), 0);
    // Rows are numbered from 0, so with numRows at 2 the last key is "row_1".
    EXPECT_FALSE(pattern.contains("row_2"));
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const plat::PlistValue& row = pattern.get("row_" + std::to_string(r));
        EXPECT_EQ(row.get("rowIndex").asInteger(), r);
        EXPECT_EQ(row.get("activeStep").asInteger(), 0);
        EXPECT_EQ(row.get("numSteps").asInteger(), 8);
        EXPECT_EQ(row.get("firstStep").asInteger(), 0);
        EXPECT_EQ(row.get("lastStep").asInteger(), 7);
        // The divider's value is left open here; the check is that an integer is stored at all.
        EXPECT_TRUE(row.get("clockDivider").asInteger().has_value());
        const plat::PlistArray* steps = row.get("steps").asArray();
        ASSERT_NE(steps, nullptr);
        ASSERT_EQ(steps->size(), 8u);
        for (const plat::PlistValue& step : *steps) {
            const auto bytes = step.asData();
            ASSERT_TRUE(bytes.has_value());
            ASSERT_EQ(bytes->size(), 28u);
            EXPECT_EQ((*bytes)[0], r == 0 ? 1 : 0) << "fresh gates: row 0 plays, row 1 is silent";
            // Starts at -1, which is no valid row, so a copy that brought nothing over could not
            // pass for row 0.
            std::int32_t rowField = -1;
            std::memcpy(&rowField, bytes->data() + 24, 4);
            EXPECT_EQ(rowField, r);
        }
    }
}

// The round trip within one unit: set everything to unusual values, save, disturb everything,
// restore and compare. The disturbing step matters, because without it a restore that did nothing
// would pass.
TEST_F(TZ1UnitStateTest, SaveAndRestoreBringsBackEveryParameterThePatternAndTheMatrixEntry) {
    // The override is on from construction and would take MIDI mode and channel from the
    // preferences instead of from the saved state.
    unit->setOverridesMIDISettingParametersWithPrefs(false);
    const auto& parameters = unit->parameterTree()->allParameters();
    // A setting unlike the defaults: every parameter a little way into its range.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        plat::Parameter* p = parameters[i];
        const float span = p->maxValue() - p->minValue();
        // A parameter with value strings gets its first or second choice. The others get a tenth
        // of the range chosen by index: i = 3 gives 21 % 10 = 1, so minimum plus 0.1 of the span.
        // The largest fraction is 0.9, so none of these sits at its maximum.
        p->setValue(p->hasValueStrings() ? p->minValue() + static_cast<float>(i % 2)
                                         : p->minValue() + span * static_cast<float>((i * 7) % 10) / 10.0f);
    }
    editPattern();
    QXDSPModMatrix::modMatrixRow& row = lastRow();
    row.modSourceIndex = 17;
    row.modAmount = 0.75f;
    std::vector<float> values;
    // Read back from the tree instead of being computed again, so the later comparison is against
    // what the unit really held when it was saved.
    for (const plat::Parameter* p : parameters) values.push_back(p->value());
    const PatternView pattern = view(*unit->getSequencerState());

    const plat::PlistDictionary saved = unit->fullState();
    // Numeric parameters go to their maximum, which the setting above never reached, so each one
    // with a range has to be moved back by the restore.
    for (std::size_t i = 0; i < parameters.size(); ++i)
        parameters[i]->setValue(parameters[i]->hasValueStrings() ? parameters[i]->minValue() : parameters[i]->maxValue());
    // Row 1 holds 6 steps now, and only those are stored.
    for (int j = 0; j < 6; ++j) unit->setSequencerGate(0, 99, j, 1);
    // A count below the stored 8, which the restore has to raise again.
    unit->getSequencerState()->rows[0].numSteps = 2;
    row.modSourceIndex = 3;
    row.modAmount = -1.0f;

    EXPECT_TRUE(unit->setFullState(saved).ok());
    for (std::size_t i = 0; i < parameters.size(); ++i)
        EXPECT_EQ(parameters[i]->value(), values[i]) << parameters[i]->identifier();
    // Row 0 keeps its own activeStep of 3; the pattern-wide one is what starts over. Steps 6 and 7
    // of row 1 are not in the state, but nobody changed them either, so the comparison over eight
    // steps still holds.
    PatternView expected = pattern;
    expected.activeStep = 0;  // the pattern's own active step starts over
    EXPECT_EQ(view(*unit->getSequencerState()), expected);
    EXPECT_EQ(row.modSourceIndex.load(), 17);
    EXPECT_EQ(row.modAmount.load(), 0.75f);
    EXPECT_EQ(messagesStartingWith("expection"), 0);
    EXPECT_TRUE(unit->parameterGroups()[0]->hasImplementorValueProvider()) << "providers are back";
    // Voice 1's pattern is not part of the state.
    EXPECT_EQ(voice(1).sequencer->state->rows[1].steps[0].gate, 0);
}

// A state saved by one unit restores into other units of the same process: voice parameters,
// grid depths and the instrument-wide parameters alike (those are numbered after the voices).
TEST_F(TZ1UnitStateTest, StateSavedFromOneUnitRestoresEveryParameterIntoSecondAndThirdUnits) {
    // Turned off on the saving unit as well as on the receiving ones below, so that no MIDI value
    // in the comparison comes from the preferences.
    unit->setOverridesMIDISettingParametersWithPrefs(false);
    const auto& parameters = unit->parameterTree()->allParameters();
    // Keyed by address because that is how a state names a parameter. The test holds only if
    // separate units in one process give the same parameter the same address.
    std::map<plat::ParameterAddress, float> values;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        plat::Parameter* p = parameters[i];
        // The fractions run from 1/11 to 10/11, so no numeric parameter with a range sits at
        // either end, where clamping could make a wrong value look right. For i = 4 it is 12 % 10
        // + 1 = 3, or 3/11 of the span.
        const float span = p->maxValue() - p->minValue();
        p->setValue(p->hasValueStrings() ? p->minValue() + static_cast<float>((i + 1) % 2)
                                         : p->minValue() + span * static_cast<float>((i * 3) % 10 + 1) / 11.0f);
        values[p->address()] = p->value();
    }
    const plat::PlistDictionary saved = unit->fullState();

    // Two further units, because a numbering that drifted with each new unit might still look
    // right for one of them.
    for (int n = 2; n <= 3; ++n) {
        SCOPED_TRACE(n);
        std::shared_ptr<TZ1Unit> other = makeUnit();
        other->setOverridesMIDISettingParametersWithPrefs(false);
        ASSERT_TRUE(other->setFullState(saved).ok());
        const auto& restored = other->parameterTree()->allParameters();
        ASSERT_EQ(restored.size(), parameters.size());
        for (const plat::Parameter* p : restored) {
            // Checked before the lookup, since operator[] on a map would insert a 0 for an unknown
            // address and hide the mismatch.
            ASSERT_TRUE(values.count(p->address())) << p->identifier();
            EXPECT_EQ(p->value(), values[p->address()]) << p->identifier();
        }
        // the values reached the engine: a voice parameter, a grid depth in both voices, an instrument-wide one
        QXDSPInstrument& instrument = *other->instrument();
        auto& v0 = *static_cast<QXTessarynVoice*>(instrument.voices[0].get());
        auto& v1 = *static_cast<QXTessarynVoice*>(instrument.voices[1].get());
        const QXDSPParameter* depth = v0.parameterForIdentifier("15 > 126");
        ASSERT_NE(depth, nullptr);
        EXPECT_EQ(depth->value.load(), values[static_cast<plat::ParameterAddress>(depth->address)]);
        // The second voice is asked with the first voice's address: one address has to reach the
        // same depth in both voices.
        EXPECT_EQ(v1.parameterForAddress(depth->address)->value.load(), depth->value.load());
        EXPECT_EQ(v1.osc1Tune.value.load(), values[static_cast<plat::ParameterAddress>(v0.osc1Tune.address)]);
        EXPECT_EQ(instrument.volume.value.load(), values[static_cast<plat::ParameterAddress>(instrument.volume.address)]);
        // Had the saved value been the default, the line above would pass even if the state never
        // reached the instrument.
        EXPECT_NE(instrument.volume.value.load(), 0.75f) << "not the default";
        EXPECT_EQ(instrument.panSpread.value.load(),
                  values[static_cast<plat::ParameterAddress>(instrument.panSpread.address)]);
    }
    EXPECT_EQ(messagesStartingWith("Error: no parameter"), 0);
}

// Shows which source wins for the two MIDI settings. The tree is saved with mode 0 and channel 9
// while the preferences say true and 4, so each result points to exactly one of the two sources.
TEST_F(TZ1UnitStateTest, RestoreWithOverridesTakesMidiModeAndChannelFromTheStandardDefaults) {
    plat::Parameter* mode = unit->parameterTree()->parameterForKeyPath("tessaryn.midiMode");
    plat::Parameter* channel = unit->parameterTree()->parameterForKeyPath("tessaryn.midiChannel");
    ASSERT_NE(mode, nullptr);
    ASSERT_NE(channel, nullptr);
    mode->setValue(0.0f);
    channel->setValue(9.0f);
    const plat::PlistDictionary saved = unit->fullState();
    plat::UserDefaults& prefs = plat::UserDefaults::standard();
    prefs.setBool("midiMode", true);
    prefs.setInteger("midiChannel", 4);

    ASSERT_TRUE(unit->overridesMIDISettingParametersWithPrefs()) << "on from construction";
    unit->setFullState(saved);
    EXPECT_EQ(mode->value(), 1.0f);
    EXPECT_EQ(channel->value(), 4.0f);
    // The override has to reach the engine's own parameter and not stop at the tree.
    EXPECT_EQ(unit->instrument()->midiChannel.value.load(), 4.0f);

    // With the key removed, the result must be -1, neither the 4 of the previous restore nor the 9
    // in the state.
    prefs.removeObject("midiChannel");
    unit->setFullState(saved);
    EXPECT_EQ(channel->value(), -1.0f) << "no channel preference: every channel";

    // The same saved state now gives 0 and 9, so saving stored the tree's values and the override
    // acts on restore.
    unit->setOverridesMIDISettingParametersWithPrefs(false);
    unit->setFullState(saved);
    EXPECT_EQ(mode->value(), 0.0f);
    EXPECT_EQ(channel->value(), 9.0f);
}

// Every row's via source and amount go with the state, under its depth parameter's identifier
// beside the one entry under the empty key; a restore sets every row the state does not name
// back to none, and a state holding the empty key's entry alone loads that entry as before.
TEST_F(TZ1UnitStateTest, EveryRowsViaSourceIsKeptAndARestoreClearsTheRowsItDoesNotName) {
    QXDSPModMatrix& matrix = *unit->getModMatrix();
    // Returns a reference to the row in a slot, so assignments through it change the live matrix.
    // The row pointer is not checked here.
    const auto row = [&matrix](int slot) -> QXDSPModMatrix::modMatrixRow& { return *(*matrix.getMatrixCore())[slot]; };
    ASSERT_NE(row(0).depth, nullptr);
    ASSERT_NE(row(7).depth, nullptr);
    // Taken before any row is changed; it serves further down as the body of a state whose matrix
    // dictionary holds one entry.
    const plat::PlistDictionary plain = unit->fullState();
    row(0).modSourceIndex = kModSourcePitchWheel;
    row(0).modAmount = 0.55f;
    // An amount with no via source. The row still has to get an entry, or the amount would be lost
    // on reload.
    row(7).modAmount = -0.25f;
    const plat::PlistDictionary state = unit->fullState();
    const plat::PlistDictionary* entries = state.get("modMatrixDict").asDictionary();
    ASSERT_NE(entries, nullptr);
    // Three entries: the empty key, row 0 and row 7.
    EXPECT_EQ(entries->size(), 3u);
    EXPECT_TRUE(entries->contains(""));
    const plat::PlistValue& first = entries->get(row(0).depth->identifier);
    EXPECT_EQ(first.get("modSourceIndex").asInteger(), kModSourcePitchWheel);
    EXPECT_FLOAT_EQ(static_cast<float>(first.get("modAmount").asReal().value_or(0)), 0.55f);
    EXPECT_FLOAT_EQ(static_cast<float>(entries->get(row(7).depth->identifier).get("modAmount").asReal().value_or(0)), -0.25f);

    // Another unit (a restart) takes them; one with a via source elsewhere loses it.
    auto other = makeUnit();
    QXDSPModMatrix& otherMatrix = *other->getModMatrix();
    const auto otherRow = [&otherMatrix](int slot) -> QXDSPModMatrix::modMatrixRow& {
        return *(*otherMatrix.getMatrixCore())[slot];
    };
    // A routing that the state says nothing about. It must be gone after the restore, or routings
    // of the previous sound would leak into the next one.
    otherRow(3).modSourceIndex = kModSourceModWheel;
    otherRow(3).modAmount = 1.0f;
    ASSERT_TRUE(other->setFullState(state).ok());
    EXPECT_EQ(otherRow(0).modSourceIndex.load(), kModSourcePitchWheel);
    // Exact equality works here: the float was widened to a double for storage and narrowed back,
    // which returns the same float.
    EXPECT_EQ(otherRow(0).modAmount.load(), 0.55f);
    EXPECT_EQ(otherRow(7).modAmount.load(), -0.25f);
    EXPECT_EQ(otherRow(3).modSourceIndex.load(), 0);
    EXPECT_EQ(otherRow(3).modAmount.load(), 0.0f);

    // A state stored before (the empty key's entry alone, as the factory presets hold): its entry
    // goes to the last row as it did, every other row has none.
    plat::PlistDictionary old = plain;
    old.set("modMatrixDict", plat::PlistDictionary{{"", plat::PlistDictionary{{"modSourceIndex", 6}, {"modAmount", 0.5}, {"value", 0.0}}}});
    ASSERT_TRUE(other->setFullState(old).ok());
    const int last = otherMatrix.numRows - 1;
    EXPECT_EQ(otherRow(last).modSourceIndex.load(), 6);
    EXPECT_EQ(otherRow(last).modAmount.load(), 0.5f);
    // This includes rows 0 and 7, which the restore just before had filled, so clearing also
    // applies to values that came from a state.
    for (int slot = 0; slot < last; ++slot) {
        EXPECT_EQ(otherRow(slot).modSourceIndex.load(), 0) << slot;
        EXPECT_EQ(otherRow(slot).modAmount.load(), 0.0f) << slot;
    }
}

// Covers entries with odd or absent fields. The states here hold nothing but the part under test,
// and the matrix entries are applied all the same.
TEST_F(TZ1UnitStateTest, MatrixEntryFieldsAreReadAsNumbersWithMissingOnesAtZero) {
    QXDSPModMatrix::modMatrixRow& row = lastRow();
    row.modSourceIndex = 9;
    row.modAmount = 0.5f;
    plat::PlistDictionary entries{{"", plat::PlistDictionary{{"modSourceIndex", 2.7}}}};
    unit->setFullState(plat::PlistDictionary{{"modMatrixDict", entries}});
    EXPECT_EQ(row.modSourceIndex.load(), 2) << "truncated";
    EXPECT_EQ(row.modAmount.load(), 0.0f) << "missing reads 0";

    // No "modMatrixDict": the rows keep what they hold.
    row.modAmount = 0.25f;
    // A state without the dictionary differs from one whose dictionary leaves out a row: the first
    // changes no row, the second clears the row it leaves out.
    unit->setFullState(plat::PlistDictionary{});
    EXPECT_EQ(row.modAmount.load(), 0.25f);
}

// Separates two outcomes. A row that no entry names is cleared to 0, while a row named by an
// unusable entry keeps its values. An unusable field rejects its whole entry: with source 4 and an
// infinite amount, the source stays at 11 too.
TEST_F(TZ1UnitStateTest, MatrixEntriesNamingNoRowOrHoldingBadNumbersAreSkipped) {
    QXDSPModMatrix::modMatrixRow& row = lastRow();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A key naming no row applies nothing: the row it does not name goes back to no via source.
    row.modSourceIndex = 11;
    row.modAmount = 0.125f;
    unit->setFullState(plat::PlistDictionary{
        {"modMatrixDict", plat::PlistDictionary{{"osc1 > nothing", plat::PlistDictionary{{"modSourceIndex", 5}}}}}});
    EXPECT_EQ(row.modSourceIndex.load(), 0);
    EXPECT_EQ(row.modAmount.load(), 0.0f);

    // An entry that names the row but cannot apply leaves it as it was.
    const struct {
        const char* name;
        plat::PlistDictionary entries;
        // Whether the entry should take effect. The list brackets the upper limit, with 474
        // accepted and 475 refused. The value 1e300 is finite as a double but fits neither an int
        // nor a float, so it has to be caught before it is converted.
        bool applied;
    } cases[] = {
        {"source index 475", {{"", plat::PlistDictionary{{"modSourceIndex", 475}, {"modAmount", 0.5}}}}, false},
        {"source index -1", {{"", plat::PlistDictionary{{"modSourceIndex", -1}, {"modAmount", 0.5}}}}, false},
        {"source index NaN", {{"", plat::PlistDictionary{{"modSourceIndex", nan}, {"modAmount", 0.5}}}}, false},
        {"source index 1e300", {{"", plat::PlistDictionary{{"modSourceIndex", 1e300}}}}, false},
        {"amount infinite", {{"", plat::PlistDictionary{{"modSourceIndex", 4}, {"modAmount", inf}}}}, false},
        {"amount past a float", {{"", plat::PlistDictionary{{"modSourceIndex", 4}, {"modAmount", 1e300}}}}, false},
        {"value NaN", {{"", plat::PlistDictionary{{"modSourceIndex", 4}, {"value", nan}}}}, false},
        {"an entry that is no dictionary", {{"", plat::PlistValue(3)}}, false},
        {"source index 474", {{"", plat::PlistDictionary{{"modSourceIndex", 474}, {"modAmount", 0.5}}}}, true},
        {"unknown key beside a good one",
         {{"nothing", plat::PlistDictionary{{"modSourceIndex", 1}}},
          {"", plat::PlistDictionary{{"modSourceIndex", 474}, {"modAmount", 0.5}}}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, so that an earlier case that was applied cannot supply the
        // values a later one is checked against.
        row.modSourceIndex = 11;
        row.modAmount = 0.125f;
        unit->setFullState(plat::PlistDictionary{{"modMatrixDict", c.entries}});
        EXPECT_EQ(row.modSourceIndex.load(), c.applied ? 474 : 11);
        EXPECT_EQ(row.modAmount.load(), c.applied ? 0.5f : 0.125f);
    }
}

// One state with a foreign manufacturer code is restored twice, with the Catalyst flag on and then
// off. It is accepted in the first case and refused in the second, so the flag alone makes the
// difference.
TEST_F(TZ1UnitStateTest, OnTheDesktopBuildTheBaseRestoreSeesTheProductsManufacturer) {
    plat::PlistDictionary state = unit->fullState();
    state.set("manufacturer", plat::fourCharCode("Othr"));
    // A copy to compare against: the manufacturer has to be replaced in a private copy of the
    // state, not in the caller's dictionary.
    const plat::PlistDictionary given = state;

    plat::ProcessInfo::setMacCatalystApp(true);
    EXPECT_TRUE(unit->setFullState(state).ok());
    EXPECT_EQ(state, given) << "the caller's dictionary is not changed";
    EXPECT_EQ(messagesStartingWith("expection"), 0);

    plat::ProcessInfo::setMacCatalystApp(false);
    EXPECT_FALSE(unit->setFullState(state).ok());
    EXPECT_EQ(messagesStartingWith("expection: "), 1);
}

// A refused base restore must not hold back the other parts. The foreign manufacturer code
// triggers the refusal; the matrix entry and the pattern in the same state are still applied, and
// a reload follows on the main queue.
TEST_F(TZ1UnitStateTest, FailedBaseRestoreStillRestoresMatrixAndPatternAndReloadsOnceASecondLater) {
    plat::ProcessInfo::setMacCatalystApp(false);
    plat::PlistDictionary state = unit->fullState();
    state.set("manufacturer", plat::fourCharCode("Othr"));
    state.set("modMatrixDict", plat::PlistDictionary{{"", plat::PlistDictionary{{"modSourceIndex", 6}}}});
    // Edited after the state was taken, so the stored pattern is the fresh one, and gate 0 in row
    // 1 later proves it was loaded over the edit's gate 1.
    editPattern();

    int notified = 0;
    const plat::ParameterObserverToken token =
        unit->parameterTree()->addParameterObserver([&notified](plat::ParameterAddress, plat::ParameterValue) { ++notified; });
    unit->setFullState(state);
    EXPECT_EQ(messagesStartingWith("expection: "), 1);
    EXPECT_EQ(lastRow().modSourceIndex.load(), 6);
    EXPECT_EQ(unit->getSequencerState()->rows[1].steps[0].gate, 0) << "the stored pattern is back";
    EXPECT_GT(notified, 0) << "every parameter is pushed through the tree";

    plat::MainQueue& main = plat::MainQueue::main();
    notified = 0;
    // The queue's clock is moved by hand. A reload due after one second must be absent at 0.9 s
    // and present at 1.1 s.
    main.advanceBy(0.9);
    EXPECT_EQ(notified, 0);
    main.advanceBy(0.2);
    EXPECT_GT(notified, 0) << "the reload ran";
    notified = 0;
    main.advanceBy(5.0);
    EXPECT_EQ(notified, 0) << "once";
    // The count runs from SetUp, so a total that is still 1 means the reload itself was not
    // refused.
    EXPECT_EQ(messagesStartingWith("expection: "), 1) << "the unit's own state restores";
}

// A host loading refused states one after another gets one reload, a second after the last.
TEST_F(TZ1UnitStateTest, RefusedRestoresInARowReloadOnceASecondAfterTheLast) {
    // Refusals fall at 0, 0.6 and 1.2 s. The clock then stands at 1.8 s, and the reload is due at
    // 2.2 s: nothing at 2.1 s, one at 2.3 s. If every refusal kept its own timer, reloads would
    // already show at 1.0 and 1.6 s.
    plat::ProcessInfo::setMacCatalystApp(false);
    plat::PlistDictionary state = unit->fullState();
    state.set("manufacturer", plat::fourCharCode("Othr"));
    int notified = 0;
    const plat::ParameterObserverToken token =
        unit->parameterTree()->addParameterObserver([&notified](plat::ParameterAddress, plat::ParameterValue) { ++notified; });
    plat::MainQueue& main = plat::MainQueue::main();
    int reloads = 0;
    // Moves the clock and counts the step as one reload if any parameter notification arrived.
    // Resetting `notified` first drops the notifications sent by setFullState itself, and a reload
    // that pushes many parameters still counts once.
    const auto advance = [&](double seconds) {
        notified = 0;
        main.advanceBy(seconds);
        if (notified > 0) ++reloads;
    };
    for (int refusal = 0; refusal < 3; ++refusal) {
        EXPECT_FALSE(unit->setFullState(state).ok());
        advance(0.6);
    }
    EXPECT_EQ(reloads, 0) << "no reload while refusals keep coming";
    advance(0.3);
    EXPECT_EQ(reloads, 0);
    advance(0.2);
    EXPECT_EQ(reloads, 1) << "the reload ran";
    advance(5.0);
    EXPECT_EQ(reloads, 1) << "once";
}

// Damages one stored value in the raw parameter data and expects the loss to stay with that value:
// the restore succeeds, the other parameter changes and the pattern loads.
TEST_F(TZ1UnitStateTest, ValueThatIsNotFiniteIsSkippedAndTheRestOfTheStateApplies) {
    setParameter(*unit, "volume", 0.3f);
    setParameter(*unit, "portamentoTime", 0.2f);
    editPattern();
    plat::PlistDictionary state = unit->fullState();
    const PatternView saved = view(*unit->getSequencerState());
    const plat::Parameter* volume = unit->parameterTree()->parameterForKeyPath("tessaryn.volume");
    const plat::Parameter* glide = unit->parameterTree()->parameterForKeyPath("tessaryn.portamentoTime");
    ASSERT_TRUE(volume && glide);

    // The volume's stored value becomes NaN: records are (address, value) pairs after a 12-byte header.
    const auto bytes = state.get("data").asData();
    ASSERT_TRUE(bytes.has_value());
    plat::PlistData data(bytes->begin(), bytes->end());
    bool poisoned = false;
    // Each record is 8 bytes: four of address, then four of value. The first address is at 12 to
    // 15 and its value at 16 to 19. The condition leaves out a partial record at the end.
    for (std::size_t at = 12; at + 8 <= data.size(); at += 8) {
        // The address is stored with its most significant byte first, so it is put together by
        // shifts, which works whatever the machine's byte order.
        const std::uint32_t address = (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
                                      (std::uint32_t{data[at + 2]} << 8) | data[at + 3];
        if (address != volume->address()) continue;
        const std::uint32_t nan = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::quiet_NaN());
        // Writes the NaN in the same order: b = 0 takes the top byte with a shift of 24, b = 3 the
        // lowest with a shift of 0.
        for (int b = 0; b < 4; ++b) data[at + 4 + static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(nan >> (24 - 8 * b));
        poisoned = true;
    }
    // If the volume's address were not found, the state would be intact and the rest of the test
    // would check nothing.
    ASSERT_TRUE(poisoned);
    state.set("data", std::move(data));

    // The live values are moved away from the saved 0.3 and 0.2, so the result shows where each
    // came from: 0.2 from the state, 0.9 left from here.
    setParameter(*unit, "volume", 0.9f);
    setParameter(*unit, "portamentoTime", 0.7f);
    for (int j = 0; j < 8; ++j) unit->setSequencerGate(0, 0, j, 0);
    EXPECT_TRUE(unit->setFullState(state).ok());
    EXPECT_EQ(messagesStartingWith("expection: "), 0);
    EXPECT_GE(messagesStartingWith("[AU] full state: value for parameter " + std::to_string(volume->address())), 1);
    EXPECT_FLOAT_EQ(glide->value(), 0.2f) << "the other values are applied";
    EXPECT_FLOAT_EQ(volume->value(), 0.9f) << "the skipped one keeps its live value";
    EXPECT_TRUE(std::isfinite(volume->value()));
    PatternView expected = saved;
    expected.activeStep = 0;  // the pattern's own active step starts over
    EXPECT_EQ(view(*unit->getSequencerState()), expected) << "the pattern loads";
}

// The retry after a failed restore must not schedule another retry when it fails too, or the unit
// would reload each second for as long as it lives.
TEST_F(TZ1UnitStateTest, BaseRestoreThatKeepsFailingIsRetriedOnceNotEverySecond) {
    plat::ProcessInfo::setMacCatalystApp(false);
    // A unit whose own state the base refuses every time (its parameter data is cut short).
    struct TruncatingUnit : TZ1Unit {
        using TZ1Unit::TZ1Unit;
        // reloadParameters restores from the unit's own fullState, so cutting the data here makes
        // both the first attempt and the retry fail.
        plat::PlistDictionary fullState() override {
            plat::PlistDictionary state = TZ1Unit::fullState();
            const auto bytes = state.get("data").asData();
            plat::PlistData data = bytes ? plat::PlistData(bytes->begin(), bytes->end()) : plat::PlistData{};
            // Half the size plus one byte. With a 12-byte header and 8-byte records this ends
            // inside a record: ten records make 92 bytes, cut to 47, which leaves 35 after the
            // header.
            data.resize(data.size() / 2 + 1);
            state.set("data", std::move(data));
            return state;
        }
    };
    // Replaces the fixture's unit, which is released here; the message sink installed by SetUp
    // stays in place.
    unit = std::make_shared<TruncatingUnit>(TZ1Unit::kComponentDescription);

    unit->reloadParameters();
    EXPECT_EQ(messagesStartingWith("expection: "), 1);
    plat::MainQueue& main = plat::MainQueue::main();
    main.advanceBy(1.0);
    EXPECT_EQ(messagesStartingWith("expection: "), 2) << "retried once, 1 s later";
    main.advanceBy(10.0);
    EXPECT_EQ(messagesStartingWith("expection: "), 2) << "and not again";
    // The queue is empty, so no retry is waiting further out than the ten seconds tried above.
    EXPECT_EQ(main.pendingPerformCount(), 0u);

    // A later failed restore gets its own retry.
    unit->reloadParameters();
    main.advanceBy(1.0);
    // Two more than before: the new failure and its single retry. The limit of one retry therefore
    // applies to each failed reload and not to the unit's lifetime.
    EXPECT_EQ(messagesStartingWith("expection: "), 4);
}

// Whatever stands under "sequencerState", if it does not decode to a dictionary the pattern stays
// exactly as edited; it is neither reset nor partly written.
TEST_F(TZ1UnitStateTest, MissingOrUndecodableSequencerStateLeavesThePatternAsItIs) {
    editPattern();
    const PatternView before = view(*unit->getSequencerState());
    // Begins with the signature of a binary property list and has nothing valid behind it, so a
    // check of the first bytes alone would let it through.
    const std::uint8_t garbage[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    const struct {
        const char* name;
        plat::PlistDictionary state;
    } cases[] = {
        {"no sequencerState", {}},
        {"not data", {{"sequencerState", "row_0"}}},
        {"empty data", {{"sequencerState", plat::PlistData{}}}},
        {"not an archive", {{"sequencerState", plat::PlistValue::makeData(garbage, sizeof garbage)}}},
        {"a plain property list", {{"sequencerState", plat::PropertyList::write(plat::PlistDictionary{{"numRows", 2}}).bytes}}},
        {"an archive of an array", {{"sequencerState", plat::KeyedArchive::encode(plat::PlistArray{1, 2}).bytes}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unit->setFullState(c.state);
        EXPECT_EQ(view(*unit->getSequencerState()), before);
    }
    // An empty call (a preset without stored state) leaves it too.
    unit->setFullState(plat::PlistDictionary());
    EXPECT_EQ(view(*unit->getSequencerState()), before);
}

// Feeds a pattern larger than the live one, with damaged step records in the middle. Counts are
// limited to 2 rows and 8 steps, and a record that cannot be used costs its own step and no other.
TEST_F(TZ1UnitStateTest, CountsAndStepsBeyondTheLivePatternAreClampedOrSkipped) {
    editPattern();
    const PatternView before = view(*unit->getSequencerState());
    plat::PlistArray steps;
    // Twelve records with notes 40 to 51 for a row of eight steps. The first eight have a place;
    // reading on to the others would write past the row.
    for (int j = 0; j < 12; ++j) steps.emplace_back(stepBlock(1, 40 + j, 0));
    steps[2] = stepBlock(1, 77, 0, 27);  // short
    steps[3] = stepBlock(1, 77, 0, 29);  // long
    steps[4] = plat::PlistValue("not data");
    plat::PlistDictionary row0{{"steps", steps}, {"numSteps", 12}, {"activeStep", 9}, {"lastStep", 11}};
    plat::PlistDictionary row1{{"steps", plat::PlistArray{stepBlock(1, 50, 1)}}, {"numSteps", 5}};
    // Claims five rows, and the live pattern has two. "row_2" and "row_4" therefore have nowhere
    // to go, and "row_3" is absent.
    plat::PlistDictionary pattern{{"numRows", 5}, {"row_0", row0}, {"row_1", row1}, {"row_2", row0}, {"row_4", row0}};
    unit->setFullState(plat::PlistDictionary{{"sequencerState", archive(pattern)}});

    const sequencerState& s = *unit->getSequencerState();
    EXPECT_EQ(s.numRows, 2);
    EXPECT_EQ(s.rows[0].numSteps, 8);
    EXPECT_EQ(s.rows[0].activeStep, 9) << "step positions are kept as stored; the sequencer wraps them";
    for (int j = 0; j < 8; ++j) {
        SCOPED_TRACE(j);
        // Steps 2, 3 and 4 had the 27-byte, the 29-byte and the non-data record. They keep notes
        // 12, 13 and 14 from editPattern, while step 5 already takes 45 from its own record.
        if (j >= 2 && j <= 4) {
            EXPECT_EQ(s.rows[0].steps[j].note, before.rows[0].steps[j][1]) << "a bad block keeps the step";
        } else {
            EXPECT_EQ(s.rows[0].steps[j].note, 40 + j);
        }
    }
    EXPECT_EQ(s.rows[1].numSteps, 5);
    EXPECT_EQ(s.rows[1].steps[0].note, 50);
    // Row 1 claims five steps but brings one record, so steps 1 to 7 keep their edited notes, -6
    // to -12.
    for (int j = 1; j < 8; ++j) EXPECT_EQ(s.rows[1].steps[j].note, before.rows[1].steps[j][1]) << "fewer blocks than steps";

    // Negative counts read as none.
    unit->setFullState(plat::PlistDictionary{{"sequencerState", archive({{"numRows", -3}})}});
    // A negative count becomes 0, so loops over the rows simply do not run.
    EXPECT_EQ(unit->getSequencerState()->numRows, 0);
    unit->setFullState(plat::PlistDictionary{
        {"sequencerState", archive({{"numRows", 2}, {"row_0", plat::PlistDictionary{{"numSteps", -1}}}})}});
    EXPECT_EQ(unit->getSequencerState()->rows[0].numSteps, 0);
    EXPECT_EQ(unit->getSequencerState()->rows[1].numSteps, 0) << "a missing row dictionary sets its fields to 0";
}

// While render resources exist, a restore is handed over to the render thread instead of being
// written at once. The test looks at both sides: the state the unit reports changes immediately,
// the pattern the voice plays from changes in the next render call.
TEST_F(TZ1UnitStateTest, RestoreWhileRenderingReachesThePatternAtTheNextRenderCall) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    host.flags = 0;  // stopped: the sequencer moves nothing
    host.render(64);
    const PatternView fresh = view(*unit->getSequencerState());

    auto other = makeUnit();
    for (int j = 0; j < 8; ++j) other->setSequencerGate(1, 30 + j, j, 1);
    const plat::PlistDictionary state = other->fullState();
    // The unit that made the state is destroyed before the state is used, so the state must hold
    // its own copies of the pattern.
    other.reset();

    unit->setFullState(state);
    // The pattern that voice 0's sequencer plays from. It is read directly, since the unit's own
    // answer may already be the restored pattern while this one is unchanged.
    const sequencerState& live = *voice(0).sequencer->state;
    EXPECT_EQ(view(live), fresh) << "nothing written while the render thread may read it";
    // The first byte of step 3 in row 1 is its gate. It is 1 in the restored pattern and 0 in a
    // fresh one.
    EXPECT_EQ(decodedPattern(unit->fullState()).get("row_1").get("steps").item(3).asData()->data()[0], 1)
        << "the unit's state is the restored pattern already";

    // An edit made meanwhile survives the hand-over.
    unit->setSequencerGate(0, 66, 7, 1);
    host.render(64);
    // Step 0 shows the restored values and step 7 the later edit, so the two were merged in the
    // order in which they were made.
    EXPECT_EQ(live.rows[1].steps[0].gate, 1);
    EXPECT_EQ(live.rows[1].steps[0].note, 30);
    EXPECT_EQ(live.rows[1].steps[7].gate, 0);
    EXPECT_EQ(live.rows[1].steps[7].note, 66);

    // With the render resources gone, a restore goes in at once.
    unit->deallocateRenderResources();
    unit->setFullState(plat::PlistDictionary{{"sequencerState", archive({{"numRows", 1}})}});
    // No render call came in between, so the restore wrote this pattern directly.
    EXPECT_EQ(live.numRows, 1);
}

// A restore while rendering hands its routings, depths and pattern to the render thread without
// making it allocate: every row's via source (registered, built-in and unregistered ones), amounts
// and depths switched on and off, then back, each followed by calls of several sizes with notes.
TEST_F(TZ1UnitStateTest, RenderingAfterARestoreAllocatesNothing) {
    // Allocation happens in here and in the first render call below, before any counting starts.
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    plat::RenderEventListBuilder on, off;
    on.noteOn(0, 60, 100).noteOn(0, 67, 90);
    off.noteOff(0, 60, 0).noteOff(0, 67, 0);
    host.render(256, on.head());
    const plat::PlistDictionary fresh = unit->fullState();

    auto other = makeUnit();
    QXDSPModMatrix& m = *other->getModMatrix();
    // The clamp keeps the loop inside the slot table whatever numRows holds, and the assertion
    // after it makes sure that there is something to route.
    const int rows = std::clamp(m.numRows, 0, QXDSPModMatrix::kSlots);
    ASSERT_GT(rows, 0);
    const int vias[] = {0, 3, 11, 17, 30, 474};
    for (int slot = 0; slot < rows; ++slot) {
        // A slot may be empty, and so may a row's depth; both are skipped.
        QXDSPModMatrix::modMatrixRow* row = (*m.getMatrixCore())[slot];
        if (!row) continue;
        row->modSourceIndex = vias[slot % 6];
        // Runs 0.5, 0.4 and so on down to -0.1 as the slot goes from 0 to 6, then repeats, so
        // positive, near-zero and negative amounts all occur.
        row->modAmount = 0.5f - 0.1f * static_cast<float>(slot % 7);
        // Every third depth is 0 and the others 0.4, so moving between this state and the fresh
        // one switches routings in both directions.
        if (row->depth) *row->depth = slot % 3 == 0 ? 0.0f : 0.4f;
    }
    for (int j = 0; j < 8; ++j) other->setSequencerGate(1, 40 + j, j, 0);
    const plat::PlistDictionary routed = other->fullState();
    other.reset();

    const std::uint32_t sizes[] = {1, 16, 64, 256, 333, 7};
    // The order is routed, fresh, routed: switching on from a fresh unit, switching off, and
    // switching on again in a unit that has had these routings before.
    for (const plat::PlistDictionary* state : {&routed, &fresh, &routed}) {
        // Kept outside the counted scope: the restore may allocate on its own thread, and the
        // promise concerns the render calls.
        ASSERT_TRUE(unit->setFullState(*state).ok());
        std::uint64_t allocations = 0;
        {
            testing_alloc::AllocationScope scope;
            // 120 calls are 20 rounds of the six sizes, 677 frames a round. The notes end at call
            // 40, which has 333 frames, and start again at call 60, which has a single frame.
            for (int call = 0; call < 120; ++call)
                host.render(sizes[call % 6], call == 40 ? off.head() : call == 60 ? on.head() : nullptr);
            // Read inside the scope, and checked after it, so that nothing the test framework
            // allocates can enter the count.
            allocations = scope.count();
        }
        EXPECT_EQ(allocations, 0u);
    }
}

// Loads a preset from disk and then plays it, so the stored pattern is followed from the file to
// the notes the host receives.
TEST_F(TZ1UnitStateTest, PresetFileWithAnArchivedPatternLoadsAndItsPatternPlays) {
    const char* source = std::getenv("TESSARYN_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const plat::PlistReadResult read =
        plat::PropertyList::readFile(std::string(source) + "/tests/fixtures/audiounit/archived-pattern.aupreset");
    ASSERT_TRUE(read) << read.errorMessage();
    const plat::PlistDictionary* preset = read.value.asDictionary();
    ASSERT_NE(preset, nullptr);

    EXPECT_TRUE(unit->setFullState(*preset).ok());
    EXPECT_EQ(messagesStartingWith("expection"), 0);
    EXPECT_EQ(unit->midiOutParameter->value(), 1.0f);
    EXPECT_EQ(unit->midiOutTriggerSourceParameter->value(), 3.0f);
    EXPECT_EQ(unit->midiOutNoteSourceParameter->value(), 2.0f);
    EXPECT_EQ(lastRow().modSourceIndex.load(), 7);
    EXPECT_EQ(lastRow().modAmount.load(), 0.25f);
    const std::int32_t notes[8] = {0, 2, 4, 5, 7, 9, 11, 12};
    const sequencerState& s = *unit->getSequencerState();
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(s.rows[1].steps[j].gate, 1);
        EXPECT_EQ(s.rows[1].steps[j].note, notes[j]);
        EXPECT_EQ(s.rows[0].steps[j].gate, 0);
    }

    // Played by a host, row 2's steps clock the generator with row 2's notes.
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    unit_test::RecordingDelegate delegate;
    unit->setDelegate(&delegate);
    BlockHost host(*unit);
    host.position = 0.0;
    // 4 * 44100 / 512 is 344 in whole numbers, or 176128 frames, just under four seconds at 44.1
    // kHz.
    for (int i = 0; i < 4 * 44100 / 512; ++i) host.render(512);
    // Runs what is waiting on the main queue while the delegate is still attached. The delegate is
    // a local object, so it is detached right afterwards.
    plat::MainQueue::main().runPending();
    unit->setDelegate(nullptr);
    std::vector<int> played;
    for (const unit_test::SentMIDI& m : host.sent)
        if (m.bytes[0] == 0x90) played.push_back(m.bytes[1]);
    ASSERT_GE(played.size(), 4u);
    // The generator sends the step's note plus 36: step note 0 arrives as 36 and 12 as 48.
    // Subtracting 36 must give a note of the pattern.
    for (int note : played)
        EXPECT_NE(std::find(std::begin(notes), std::end(notes), note - 36), std::end(notes)) << note;
    // At least three different pitches, so a sequencer stuck on one step would fail even though
    // each of its notes is valid.
    EXPECT_GE(std::set<int>(played.begin(), played.end()).size(), 3u);
    EXPECT_GE(delegate.count("module 9 1"), static_cast<int>(played.size()));
}

// Uses the same three settings and the same length of rendering as the preset test, but the fresh
// pattern. The silence shows that the notes there came from the restored steps and not from the
// settings.
TEST_F(TZ1UnitStateTest, FreshPatternWithTheSameSettingsPlaysNoNotes) {
    // The contrast to the preset above: row 2 of a fresh pattern is silent.
    setParameter(*unit, "midiOutEnabled", 1.0f);
    setParameter(*unit, "midiOutTriggerSource", 3.0f);
    setParameter(*unit, "midiOutNoteSource", 2.0f);
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    host.position = 0.0;
    for (int i = 0; i < 4 * 44100 / 512; ++i) host.render(512);
    for (const unit_test::SentMIDI& m : host.sent) EXPECT_NE(m.bytes[0], 0x90);
}

// --- The render tool ------------------------------------------------------------------------

std::vector<std::uint8_t> readBytes(const std::string& path) {
    // A file that cannot be opened gives an empty vector, because the iterator over a failed
    // stream is at its end from the start.
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The samples of a 32-bit float WAV file's data chunk.
std::vector<float> wavSamples(const std::string& path) {
    // Walks the file chunk by chunk, so extra chunks ahead of the samples do no harm. Without a
    // "data" chunk the result is empty, which the size checks of the caller catch.
    const std::vector<std::uint8_t> bytes = readBytes(path);
    std::vector<float> samples;
    // Skips the 12 bytes of the RIFF header: tag, size and form type.
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            // The size in the chunk is limited to the bytes that really follow, so a file cut
            // short yields fewer samples and no read past the end.
            const std::size_t n = std::min<std::size_t>(size, bytes.size() - at - 8) / 4;
            samples.resize(n);
            std::memcpy(samples.data(), bytes.data() + at + 8, n * 4);
            break;
        }
        // Chunks start on even offsets, so an odd size has one pad byte: a 5-byte chunk moves on
        // by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return samples;
}

// Runs a command through the shell with its output thrown away and returns system()'s status, 0 on
// success. Paths are not quoted, so they must contain no spaces.
int tz1UnitStateRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Runs the built tool as separate processes. One render uses changed settings and saves them, one
// loads that file, one uses neither. The first two must match and the third must differ.
TEST_F(TZ1UnitStateTest, RenderToolPresetSavedWithSaveStateRendersTheSameAudio) {
    const std::string tool = TESSARYN_RENDER_PROGRAM;
    ASSERT_TRUE(std::filesystem::exists(tool)) << "build the tessaryn-render target first";
    const std::string dir = env.home() + "/render";
    std::filesystem::create_directories(dir);

    // Two notes, a quarter each at 120 bpm.
    const std::vector<std::uint8_t> midi = {
        'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0, 22,
        0x00, 0x90, 0x3C, 0x64, 0x83, 0x60, 0x80, 0x3C, 0x00, 0x00, 0x90, 0x43, 0x64, 0x83, 0x60, 0x80, 0x43, 0x00,
        0x00, 0xFF, 0x2F, 0x00};
    // The header gives 480 ticks to a quarter, and the delta 0x83 0x60 is 3 * 128 + 96 = 480, so
    // each note lasts 0.5 s. The temporary stream closes at the end of this statement, so the file
    // is complete before the tool opens it.
    std::ofstream(dir + "/in.mid", std::ios::binary).write(reinterpret_cast<const char*>(midi.data()), midi.size());

    const std::string common = " --tail 0.5 " + dir + "/in.mid ";
    ASSERT_EQ(tz1UnitStateRun(tool + " --param osc1Octave=3 --param osc1Brightness=0.9 --param delaySend=0.6 --save-state " + dir +
                  "/state.aupreset" + common + dir + "/original.wav"),
              0);
    ASSERT_EQ(tz1UnitStateRun(tool + " --preset " + dir + "/state.aupreset" + common + dir + "/restored.wav"), 0);
    ASSERT_EQ(tz1UnitStateRun(tool + common + dir + "/plain.wav"), 0);

    const plat::PlistReadResult saved = plat::PropertyList::readFile(dir + "/state.aupreset");
    ASSERT_TRUE(saved) << saved.errorMessage();
    EXPECT_EQ(saved.format, plat::PlistFormat::Xml);
    EXPECT_TRUE(saved.value.get("sequencerState").asData().has_value());
    EXPECT_TRUE(saved.value.get("modMatrixDict").asDictionary() != nullptr);

    const std::vector<float> original = wavSamples(dir + "/original.wav");
    const std::vector<float> restored = wavSamples(dir + "/restored.wav");
    const std::vector<float> plain = wavSamples(dir + "/plain.wav");
    // The two notes last one second and the tail adds half a second, so a full render is longer
    // than 44100 samples.
    ASSERT_GT(original.size(), 44100u);
    ASSERT_EQ(restored.size(), original.size());
    float peak = 0.0f;
    for (float x : original) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f) << "the render is not silent";
    // Sample for sample and without a tolerance: the render has to be repeatable from one process
    // to the next, and the saved file must lose no precision in any setting that is heard.
    EXPECT_EQ(restored, original);
    EXPECT_NE(plain, original) << "the saved settings are audible";

    EXPECT_NE(tz1UnitStateRun(tool + " --preset " + dir + "/missing.aupreset" + common + dir + "/x.wav"), 0);
    std::ofstream(dir + "/bad.aupreset") << "not a property list";
    EXPECT_NE(tz1UnitStateRun(tool + " --preset " + dir + "/bad.aupreset" + common + dir + "/x.wav"), 0);
    // A dictionary of something else restores nothing: refused as well.
    std::ofstream(dir + "/foreign.aupreset") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>hello</key>"
                                                "<string>world</string></dict></plist>";
    EXPECT_NE(tz1UnitStateRun(tool + " --preset " + dir + "/foreign.aupreset" + common + dir + "/x.wav"), 0);
    // The three refused runs share this output name. None of them may leave a file behind, so a
    // preset must be accepted before output is written.
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.wav"));
}

}  // namespace

// A fresh unit's echo starts at its set time, and so does the echo of a sound a full state brings
// in; only a change while the unit plays glides.
TEST_F(TZ1UnitStateTest, EchoStartsAtItsSetTimeOnAFreshUnitAndAfterAFullState) {
    // The unit is rendering throughout, so the jump after the full state at the end cannot come
    // from a fresh start of the render resources.
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    // A reference into voice 0's echo, so each read below shows the delay as the last render call
    // left it, in seconds, while the parameter is in milliseconds.
    const QXBasicDelay& echo = voice(0).sends->echo();
    unit_test::setParameter(*unit, "delayTime", 250.0f);
    host.render(64);
    // Exact after one 64-frame call: a glide from any other starting time would still be on its
    // way.
    EXPECT_EQ(echo.currentDelayLeft, 0.25f);

    unit_test::setParameter(*unit, "delayTime", 400.0f);
    host.render(64);
    EXPECT_GT(echo.currentDelayLeft, 0.25f) << "a change while playing glides";
    // The target is 0.4 s, and after 64 frames the delay has moved by less than 0.01 s.
    EXPECT_LT(echo.currentDelayLeft, 0.26f);

    auto other = makeUnit();
    unit_test::setParameter(*other, "delayTime", 600.0f);
    const plat::PlistDictionary state = other->fullState();
    other.reset();
    unit->setFullState(state);
    host.render(64);
    // The glide towards 0.4 s was still running, and the restore ends it: the delay stands exactly
    // at the new time after one call.
    EXPECT_EQ(echo.currentDelayLeft, 0.6f);
}

// The editor's bridges into voice 0: the sequencer pattern, the quantizer's user scale, the
// matrix, source and destination names, the gate and the envelope triggers.
#include "audiounit/TZ1Unit.h"

#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPMIDIQuantizer.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/OfflineHost.h"
#include "tests/audiounit/UnitTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using unit_test::makeUnit;

class TZ1UnitBridgesTest : public ::testing::Test {
protected:
    QXTessarynVoice& voice(int index) {
        return *static_cast<QXTessarynVoice*>(unit->instrument()->voices[static_cast<std::size_t>(index)].get());
    }

    unit_test::UnitEnvironment env;
    std::shared_ptr<TZ1Unit> unit = makeUnit();
};

TEST_F(TZ1UnitBridgesTest, SequencerStateIsVoiceZerosLiveRecord) {
    sequencerState* state = unit->getSequencerState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state, voice(0).sequencer->state);
    EXPECT_EQ(state, voice(0).pattern.get());
    EXPECT_NE(state, voice(1).sequencer->state);
    EXPECT_EQ(state->numRows, 2);

    // The record handed back is stored as it is, not copied.
    unit->setSequencerState(state);
    EXPECT_EQ(voice(0).sequencer->state, state);
}

TEST_F(TZ1UnitBridgesTest, SequencerGateWritesOneStepOfVoiceZero) {
    struct Case {
        int gate, note, step, row;
        std::uint8_t gateByte;
    };
    const Case cases[] = {
        {5, 12, 3, 0, 1}, {0, -1, 3, 0, 0}, {1, 7, 5, 1, 1},  // tag 13: step 13 % 8 of row 13 / 8
        {-2, 40, 7, 1, 1}, {0, 99, 0, 1, 0},
    };
    const sequencerState& voice1 = *voice(1).sequencer->state;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "gate " << c.gate << " step " << c.step << " row " << c.row);
        const sequencerRow& row = unit->getSequencerState()->rows[c.row];
        const sequencerStep before = row.steps[c.step];
        unit->setSequencerGate(c.gate, c.note, c.step, c.row);
        const sequencerStep& after = row.steps[c.step];
        EXPECT_EQ(after.gate, c.gateByte);
        EXPECT_EQ(after.note, c.note) << "the note is stored also with the gate off";
        EXPECT_EQ(after.row, before.row);
        EXPECT_EQ(std::memcmp(after.reserved, before.reserved, sizeof after.reserved), 0);
        EXPECT_EQ(row.activeStep, 0);
        EXPECT_EQ(row.numSteps, 8);
        EXPECT_EQ(voice1.rows[c.row].steps[c.step].note, 0) << "voice 1 keeps its pattern";
    }
}

TEST_F(TZ1UnitBridgesTest, SequencerGateOutsideThePatternIsIgnored) {
    std::vector<sequencerStep> before;
    const sequencerState& state = *unit->getSequencerState();
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 8; ++s) before.push_back(state.rows[r].steps[s]);
    const int outside[][2] = {{8, 0}, {-1, 0}, {0, 2}, {0, -1}, {7, 3}, {std::numeric_limits<int>::max(), 1},
                              {3, std::numeric_limits<int>::min()}};
    for (const auto& [step, row] : outside) unit->setSequencerGate(1, 77, step, row);
    std::size_t i = 0;
    for (int r = 0; r < 2; ++r)
        for (int s = 0; s < 8; ++s, ++i) {
            EXPECT_EQ(state.rows[r].steps[s].gate, before[i].gate);
            EXPECT_EQ(state.rows[r].steps[s].note, before[i].note);
        }
}

TEST_F(TZ1UnitBridgesTest, QuantizerCustomScaleReadsAndWritesKeyboardNotes) {
    EXPECT_EQ(unit->getQuantizerCustomScale(), std::vector<std::int32_t>(8, 12)) << "a fresh user scale is all 0";

    unit->setQuantizerCustomScale({12, 14, 16});
    EXPECT_EQ(unit->getQuantizerCustomScale(), (std::vector<std::int32_t>{12, 14, 16, 11, 11, 11, 11, 11}));

    unit->setQuantizerCustomScale({13, 15, 18, 20, 22, 23, 12, 17, 19, 21});
    EXPECT_EQ(unit->getQuantizerCustomScale(), (std::vector<std::int32_t>{13, 15, 18, 20, 22, 23, 12, 17}))
        << "the first eight of ten";

    unit->setQuantizerCustomScale({});
    EXPECT_EQ(unit->getQuantizerCustomScale(), std::vector<std::int32_t>(8, 11));
    unit->setQuantizerCustomScale({std::numeric_limits<std::int32_t>::min(), 19});
    EXPECT_EQ(unit->getQuantizerCustomScale()[1], 19) << "an extreme number is stored without overflow";

    const std::int32_t* voice1 = voice(1).quantizer->getUserScale();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(voice1[i], 0) << "voice 1 keeps its user scale";
}

TEST_F(TZ1UnitBridgesTest, CustomScaleQuantizesVoiceZerosNotes) {
    // C, D, E as the whole scale: a C# moves up to D, an F# to the next octave's C.
    unit->setQuantizerCustomScale({12, 14, 16});
    EXPECT_EQ(voice(0).quantizer->quantize(61), 62);
    EXPECT_EQ(voice(0).quantizer->quantize(66), 72);
    EXPECT_NE(voice(1).quantizer->quantize(66), 72);
}

TEST_F(TZ1UnitBridgesTest, MatrixIsVoiceZerosAndOneSharedRowTable) {
    QXDSPModMatrix* matrix = unit->getModMatrix();
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix, unit->instrument()->getModMatrix(0));
    EXPECT_EQ(matrix->getMatrixCore(), unit->instrument()->getModMatrix(1)->getMatrixCore());
    EXPECT_EQ(unit->getModMatrix(), matrix) << "one pointer for the unit's life";
}

TEST_F(TZ1UnitBridgesTest, SourceAndDestinationNames) {
    const std::pair<int, std::optional<std::string>> sources[] = {
        {1, "MIDI NOTE"}, {2, "MIDI Velocity"}, {3, "MIDI ModWheel"}, {8, "GATE"}, {0, std::nullopt},
        {4, std::nullopt}, {7, std::nullopt}, {9, std::nullopt}, {-1, std::nullopt}, {474, std::nullopt}};
    for (const auto& [index, name] : sources) EXPECT_EQ(unit->nameForModMatrixSource(index), name) << index;
    // The instrument answers no parameter for any address, so no destination has a name.
    for (int address : {0, 1, 55, 200, 628, -1, 100000}) EXPECT_EQ(unit->nameForModMatrixDestination(address), std::nullopt);
}

TEST_F(TZ1UnitBridgesTest, GateAndEnvelopeTriggersReachVoiceZeroOnly) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    unit_test::RecordingDelegate delegate;
    unit->setDelegate(&delegate);
    unit_test::BlockHost host(*unit);

    unit->setGate(1);
    EXPECT_EQ(voice(0).gate, 1);
    EXPECT_EQ(voice(1).gate, 0);
    unit->setGate(0);
    EXPECT_EQ(voice(0).gate, 0);

    // A trigger is carried out by the render thread: envelope 1 reports module 0, envelope 2 module 1.
    // The host stands stopped, so the sequencer adds no events; the first blocks settle the voice.
    host.flags = 0;
    for (int i = 0; i < 4; ++i) host.render(64);
    plat::MainQueue::main().runPending();
    const struct {
        int number;
        const char* report;
    } triggers[] = {{0, "module 0 1"}, {1, "module 1 1"}, {2, nullptr}, {-1, nullptr}};
    for (const auto& t : triggers) {
        SCOPED_TRACE(t.number);
        delegate.log.clear();
        unit->triggerEnvelope(t.number);
        host.render(64);
        plat::MainQueue::main().runPending();
        int envelopeReports = delegate.count("module 0 1") + delegate.count("module 1 1");
        if (t.report) {
            EXPECT_EQ(delegate.count(t.report), 1);
            EXPECT_EQ(envelopeReports, 1);
        } else {
            EXPECT_EQ(envelopeReports, 0);
        }
    }
    unit->setDelegate(nullptr);
}

// TRIG fires envelope 1 as a key does and its release ends the envelope as a key's release does,
// but a key still held (a latched key of the keyboard) keeps the envelope's gate open: two seconds
// after TRIG let go, the held note still sounds, until the key's own release. It was released, and
// the output went dark. With no key held the trigger's release still ends the sustain.
TEST_F(TZ1UnitBridgesTest, TriggerReleaseLeavesAHeldKeySounding) {
    for (const bool keyHeld : {true, false}) {
        SCOPED_TRACE(keyHeld ? "key held" : "no key");
        auto tested = makeUnit();
        plat::OfflineHost host(tested);
        ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
        const auto renderLevel = [&](double seconds) {
            double sum = 0.0;
            std::uint64_t frames = 0;
            host.renderFrames(static_cast<std::uint64_t>(seconds * 44100.0), 512,
                              [&](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
                                  for (plat::FrameCount i = 0; i < n; ++i) sum += static_cast<double>(out.samples(0)[i]) * out.samples(0)[i];
                                  frames += n;
                              });
            return 20.0 * std::log10(std::sqrt(sum / static_cast<double>(frames)) + 1e-12);
        };
        if (keyHeld) {
            // as the keyboard sends a key, which stays down while latched
            const std::uint8_t noteOn[3] = {0x91, 60, 100};
            tested->scheduleMIDIEventBlock()(plat::kEventSampleTimeImmediate, 0, 3, noteOn);
        }
        renderLevel(0.5);
        tested->triggerEnvelope(0);  // TRIG pressed
        const double pressed = renderLevel(0.2);
        tested->releaseEnvelope(0);  // and let go
        renderLevel(2.0);
        const double after = renderLevel(0.1);
        EXPECT_GT(pressed, -40.0);
        if (keyHeld) {
            EXPECT_NEAR(after, pressed, 3.0) << "the held key keeps its sustain";
            const std::uint8_t noteOff[3] = {0x81, 60, 0};
            tested->scheduleMIDIEventBlock()(plat::kEventSampleTimeImmediate, 0, 3, noteOff);
            renderLevel(2.0);
            EXPECT_LT(renderLevel(0.1), -100.0) << "the key's release ends it";
        } else {
            EXPECT_LT(after, -100.0) << "the trigger's release ends the sustain";
        }
    }
}

}  // namespace

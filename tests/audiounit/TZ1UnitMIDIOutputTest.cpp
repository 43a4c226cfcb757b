// The product unit's MIDI output generator, byte for byte: the tempo clock, the note sources,
// the control-change streams, and that no generated note is left sounding at the receiver.
#include "audiounit/TZ1Unit.h"

#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/SequencerState.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "tests/audiounit/UnitTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

using unit_test::BlockHost;
using unit_test::RecordingDelegate;
using unit_test::SentMIDI;
using unit_test::setParameter;

constexpr std::uint32_t kTZ1UnitMIDIOutputBlock = 512;

// A message the host received with the start of the render cycle that sent it.
struct Timed {
    double cycleStart;
    SentMIDI message;
};

class TZ1UnitMIDIOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        unit = unit_test::makeUnit();
        ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
        unit->setDelegate(&delegate);
        host = std::make_unique<BlockHost>(*unit);
    }
    void TearDown() override { unit->setDelegate(nullptr); }

    // Renders cycles of kBlock frames until the sample time reaches `until`; returns what was sent.
    std::vector<Timed> renderUntil(double until) {
        std::vector<Timed> out;
        while (host->sampleTime < until) {
            const double start = host->sampleTime;
            const std::size_t before = host->sent.size();
            EXPECT_EQ(host->render(kTZ1UnitMIDIOutputBlock), plat::AudioError::NoError);
            for (std::size_t i = before; i < host->sent.size(); ++i) out.push_back({start, host->sent[i]});
        }
        return out;
    }

    // Note messages only (status 0x80 or 0x90).
    static std::vector<Timed> notes(const std::vector<Timed>& all) {
        std::vector<Timed> out;
        for (const Timed& t : all)
            if ((t.message.bytes[0] & 0xE0) == 0x80) out.push_back(t);
        return out;
    }

    void enableUserNote(int customNote) {
        setParameter(*unit, "midiOutEnabled", 1);
        setParameter(*unit, "midiOutTriggerSource", TZ1Unit::TriggerBPM);
        setParameter(*unit, "midiOutNoteSource", TZ1Unit::NoteUser);
        setParameter(*unit, "midiOutCustomNote", static_cast<float>(customNote));
    }

    sequencerStep& step(int row, int index) {
        sequencerState& state = *unit->voice0()->sequencer->state;
        state.rows[row].activeStep = index;
        return state.rows[row].steps[index];
    }

    float* source(int slot) { return unit->voice0()->modMatrix->sourceBuffers[static_cast<std::size_t>(slot)]; }

    unit_test::UnitEnvironment env;
    RecordingDelegate delegate;
    std::shared_ptr<TZ1Unit> unit;
    std::unique_ptr<BlockHost> host;
};

double cycleHolding(double t) { return std::floor(t / kTZ1UnitMIDIOutputBlock) * kTZ1UnitMIDIOutputBlock; }

TEST_F(TZ1UnitMIDIOutputTest, QuarterNoteClockAtOneTwentyBeatsPerMinute) {
    enableUserNote(39);  // 21 + 39 = middle C
    setParameter(*unit, "midiOutRate", 4);  // "1/4": 8 thirty-seconds = 22050 samples
    host->position = 0.0;                   // playback from the start resets the clock here
    const std::vector<Timed> sent = notes(renderUntil(4 * 22050 - 1000));  // the fifth note not yet

    // each message in the cycle that holds its frame, stamped with that frame
    std::vector<Timed> expected;
    std::vector<plat::EventSampleTime> frames;
    for (int k = 0; k < 4; ++k) {
        const double trigger = k * 22050.0;
        expected.push_back({cycleHolding(trigger), {0, 0, 3, {0x90, 60, 127}}});
        expected.push_back({cycleHolding(trigger + 11025.0), {0, 0, 3, {0x80, 60, 0}}});
        frames.push_back(k * 22050);
        frames.push_back(k * 22050 + 11025);
    }
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].cycleStart, expected[i].cycleStart) << i;
        EXPECT_EQ(sent[i].message.bytes, expected[i].message.bytes) << i;
        EXPECT_EQ(sent[i].message.time, frames[i]) << i;
        EXPECT_EQ(sent[i].message.cable, 0);
    }
    // The editor hears of the note-ons of the clock; its note-offs are plain resets.
    plat::MainQueue::main().runPending();
    EXPECT_EQ(delegate.count("midiOut"), 4);
}

TEST_F(TZ1UnitMIDIOutputTest, OneLongCallSendsEveryClockMessageDueInItAtItsFrame) {
    enableUserNote(39);
    setParameter(*unit, "midiOutRate", 9);  // "1/32": 2756.25 samples
    host->position = 0.0;
    const std::size_t before = host->sent.size();
    ASSERT_EQ(host->render(4096), plat::AudioError::NoError);
    std::vector<std::pair<plat::EventSampleTime, int>> sent;
    for (std::size_t i = before; i < host->sent.size(); ++i)
        if ((host->sent[i].bytes[0] & 0xE0) == 0x80) sent.emplace_back(host->sent[i].time, host->sent[i].bytes[0]);
    EXPECT_EQ(sent, (std::vector<std::pair<plat::EventSampleTime, int>>{{0, 0x90}, {1379, 0x80}, {2757, 0x90}}));
}

TEST_F(TZ1UnitMIDIOutputTest, ClockKeepsTheLastGoodTempoWhenTheHostSendsNone) {
    enableUserNote(39);
    setParameter(*unit, "midiOutRate", 4);
    host->tempo = 0.0;
    host->position = 0.0;
    const std::vector<Timed> sent = notes(renderUntil(22050 + kTZ1UnitMIDIOutputBlock + 1));
    ASSERT_EQ(sent.size(), 3u);  // on, off, on: the 120 bpm period
    EXPECT_EQ(sent[2].cycleStart, cycleHolding(22050.0));
    EXPECT_EQ(sent[2].message.time, 22050);
    EXPECT_TRUE(std::isfinite(unit->nextTrigger()));
}

TEST_F(TZ1UnitMIDIOutputTest, NoteSources) {
    QXTessarynVoice& voice = *unit->voice0();
    EXPECT_EQ(unit->MIDINoteFromSource(TZ1Unit::NoteKey), 0);  // no key played yet

    step(0, 2).note = 24;
    EXPECT_EQ(unit->MIDINoteFromSource(TZ1Unit::NoteSQ1), 60);
    step(1, 5).note = 7;
    EXPECT_EQ(unit->MIDINoteFromSource(TZ1Unit::NoteSQ2), 43);
    voice.sampleAndHoldValue = 62.7f;
    EXPECT_EQ(unit->MIDINoteFromSource(TZ1Unit::NoteSampleAndHold), 62);
    setParameter(*unit, "midiOutCustomNote", 39);
    EXPECT_EQ(unit->MIDINoteFromSource(TZ1Unit::NoteUser), 60);
    voice.note = 64;
    EXPECT_EQ(unit->MIDINoteFromSource(TZ1Unit::NoteKey), 64);
    EXPECT_EQ(unit->MIDINoteFromSource(9), 0);

    step(0, 3).gate = 1;
    step(1, 4).gate = 0;
    EXPECT_EQ(unit->MIDIGateFromSource(2), 1);
    EXPECT_EQ(unit->MIDIGateFromSource(3), 0);
    // A row whose active step lies outside its steps gives no note and no gate.
    unit->voice0()->sequencer->state->rows[0].activeStep = -1;
    EXPECT_EQ(unit->MIDINoteFromSource(TZ1Unit::NoteSQ1), 0);
    EXPECT_EQ(unit->MIDIGateFromSource(2), 0);
}

TEST_F(TZ1UnitMIDIOutputTest, ClockSendsNothingForNoNoteAndACustomNoteStaysInsideMidi) {
    setParameter(*unit, "midiOutEnabled", 1);
    setParameter(*unit, "midiOutNoteSource", TZ1Unit::NoteKey);
    setParameter(*unit, "midiOutRate", 9);
    EXPECT_TRUE(notes(renderUntil(20000)).empty());
    setParameter(*unit, "midiOutNoteSource", TZ1Unit::NoteUser);
    setParameter(*unit, "midiOutCustomNote", 120);  // held to the range's top, 105: note 126
    const std::vector<Timed> sent = notes(renderUntil(40000));
    ASSERT_FALSE(sent.empty());
    for (const Timed& t : sent) EXPECT_EQ(t.message.bytes[1], 126);
}

TEST_F(TZ1UnitMIDIOutputTest, GeneratorRunsOnlyWhileMovingAloneButControlChangesAlways) {
    enableUserNote(39);
    setParameter(*unit, "midiOutRate", 9);
    setParameter(*unit, "midiOutEnv1Enabled", 1);
    const auto controlChanges = [](const std::vector<Timed>& all) {
        return std::count_if(all.begin(), all.end(), [](const Timed& t) { return t.message.bytes[0] == 0xB0; });
    };
    host->flags = plat::HostTransport::Moving | plat::HostTransport::Cycling;
    const std::vector<Timed> cycling = renderUntil(8 * kTZ1UnitMIDIOutputBlock);
    EXPECT_TRUE(notes(cycling).empty());
    EXPECT_EQ(controlChanges(cycling), 1);  // the idle envelope's 0, once: it holds after
    host->flags = plat::HostTransport::Moving;
    EXPECT_FALSE(notes(renderUntil(16 * kTZ1UnitMIDIOutputBlock)).empty());

    setParameter(*unit, "midiOutEnabled", 0);
    setParameter(*unit, "midiOutEnv1CC", 21);  // a new message: sent once
    const std::vector<Timed> off = renderUntil(24 * kTZ1UnitMIDIOutputBlock);
    EXPECT_EQ(controlChanges(off), 1);
    EXPECT_LE(notes(off).size(), 1u);  // at most the release of a note that was sounding
}

TEST_F(TZ1UnitMIDIOutputTest, ControlChangeStreamsByteForByte) {
    setParameter(*unit, "midiOutEnv1Enabled", 1);
    setParameter(*unit, "midiOutEnv1CC", 20);
    setParameter(*unit, "midiOutEnv1Amount", 50);
    setParameter(*unit, "midiOutEnv1Channel", 1);
    setParameter(*unit, "midiOutEnv2Enabled", 1);
    setParameter(*unit, "midiOutEnv2CC", 21);
    setParameter(*unit, "midiOutEnv2Amount", 100);
    setParameter(*unit, "midiOutEnv2Channel", 16);
    setParameter(*unit, "midiOutLFOEnabled", 1);
    setParameter(*unit, "midiOutLFOCC", 1);
    setParameter(*unit, "midiOutLFOAmount", 100);
    setParameter(*unit, "midiOutLFOChannel", 3);

    struct Case {
        float env1, env2, lfo;
        std::array<std::uint8_t, 3> first, second, third;
    };
    const Case cases[] = {
        {1.0f, 0.0f, -1.0f, {0xB0, 20, 63}, {0xBF, 21, 0}, {0xB2, 1, 0}},
        {0.5f, 1.0f, 0.0f, {0xB0, 20, 31}, {0xBF, 21, 127}, {0xB2, 1, 63}},
        {0.0f, 0.25f, 1.0f, {0xB0, 20, 0}, {0xBF, 21, 31}, {0xB2, 1, 127}},
    };
    for (const Case& c : cases) {
        source(TZ1Unit::kEnvelope1Slot)[0] = c.env1;
        source(TZ1Unit::kEnvelope2Slot)[0] = c.env2;
        source(TZ1Unit::kLFO1Slot)[0] = c.lfo;
        host->sent.clear();
        unit->_runMIDICCOutput();
        ASSERT_EQ(host->sent.size(), 3u);
        EXPECT_EQ(host->sent[0].bytes, c.first) << c.env1;
        EXPECT_EQ(host->sent[1].bytes, c.second) << c.env2;
        EXPECT_EQ(host->sent[2].bytes, c.third) << c.lfo;
    }
    plat::MainQueue::main().runPending();
    EXPECT_EQ(delegate.count("midiOut"), 0);
}

TEST_F(TZ1UnitMIDIOutputTest, ControlChangeValuesControllersAndChannelsAreHeldToMidiRanges) {
    setParameter(*unit, "midiOutEnv1Enabled", 1);
    setParameter(*unit, "midiOutEnv1Amount", 100);
    struct Case {
        float env, controller, channel;
        std::array<std::uint8_t, 3> bytes;
        std::size_t sent = 1;
    };
    const Case cases[] = {
        {3.0f, 200.0f, 0.0f, {0xB0, 127, 127}},
        {-2.0f, -4.0f, 17.0f, {0xBF, 0, 0}},
        // the instrument refuses a non-finite write: the last controller and channel stay, and
        // the message, the same as the last, is not sent again
        {std::nanf(""), std::nanf(""), std::nanf(""), {0xBF, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // Written to the voice directly: the tree holds hosts to the parameter's range.
        const int cc = static_cast<int>(unit->midiOutEnv1CC->address());
        const int channel = static_cast<int>(unit->midiOutEnv1Channel->address());
        unit->instrument()->setParameterValueForAddress(cc, c.controller);
        unit->instrument()->setParameterValueForAddress(channel, c.channel);
        source(TZ1Unit::kEnvelope1Slot)[0] = c.env;
        host->sent.clear();
        unit->_runMIDICCOutput();
        ASSERT_EQ(host->sent.size(), c.sent);
        if (c.sent) {
            EXPECT_EQ(host->sent[0].bytes, c.bytes) << c.env << " " << c.controller << " " << c.channel;
        }
    }
}

TEST_F(TZ1UnitMIDIOutputTest, EventNotesAndZeroFirstBytes) {
    unit->outputMIDINote(60, 1);
    unit->outputMIDINote(60, 0);
    unit->outputMIDINote(128, 1);  // outside 0-127: not sent, not reported
    const std::uint8_t zero[3] = {0, 1, 2};
    unit->outputMIDI(zero, 3);
    ASSERT_EQ(host->sent.size(), 2u);
    EXPECT_TRUE(host->sent[0].is(0x90, 60, 127));
    EXPECT_TRUE(host->sent[1].is(0x80, 60, 0));
    EXPECT_EQ(unit->lastOutputNote(), 60);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"midiOut", "midiOut"}));  // and never auDidSendMIDI
}

TEST_F(TZ1UnitMIDIOutputTest, NoGeneratedNoteIsLeftSounding) {
    setParameter(*unit, "midiOutEnabled", 1);
    setParameter(*unit, "midiOutTriggerSource", TZ1Unit::TriggerSQ1);
    setParameter(*unit, "midiOutNoteSource", TZ1Unit::NoteSQ1);
    renderUntil(kTZ1UnitMIDIOutputBlock);

    const auto releasedBy = [&](const char* what, auto&& change) {
        // Event notes may pile up: consecutive gated steps send note-ons without note-offs.
        unit->outputMIDINote(60, 1);
        unit->outputMIDINote(62, 1);
        unit->outputMIDINote(62, 0);
        unit->outputMIDINote(65, 1);
        host->sent.clear();
        change();
        std::vector<int> released;
        for (const Timed& t : notes(renderUntil(host->sampleTime + kTZ1UnitMIDIOutputBlock)))
            if (t.message.bytes[0] == 0x80) released.push_back(t.message.bytes[1]);
        EXPECT_NE(std::find(released.begin(), released.end(), 60), released.end()) << what;
        EXPECT_NE(std::find(released.begin(), released.end(), 65), released.end()) << what;
        EXPECT_EQ(std::find(released.begin(), released.end(), 62), released.end()) << what;  // already off
        host->flags = plat::HostTransport::Moving;
        setParameter(*unit, "midiOutEnabled", 1);
        renderUntil(host->sampleTime + kTZ1UnitMIDIOutputBlock);
        host->sent.clear();
    };
    releasedBy("transport stop", [&] { host->flags = 0; });
    releasedBy("generator off", [&] { setParameter(*unit, "midiOutEnabled", 0); });
    releasedBy("trigger source", [&] { setParameter(*unit, "midiOutTriggerSource", TZ1Unit::TriggerKey); });
    releasedBy("note source", [&] { setParameter(*unit, "midiOutNoteSource", TZ1Unit::NoteUser); });

    // Nothing sounding: nothing to release.
    host->flags = 0;
    EXPECT_TRUE(notes(renderUntil(host->sampleTime + 4 * kTZ1UnitMIDIOutputBlock)).empty());
}

TEST_F(TZ1UnitMIDIOutputTest, ClockNoteIsReleasedWhenTheTransportStops) {
    enableUserNote(39);
    setParameter(*unit, "midiOutRate", 0);  // "4/1": the clock's own release is 2 s away
    host->position = 0.0;
    ASSERT_EQ(notes(renderUntil(kTZ1UnitMIDIOutputBlock)).size(), 1u);
    host->flags = 0;
    const std::vector<Timed> sent = notes(renderUntil(host->sampleTime + kTZ1UnitMIDIOutputBlock));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].message.is(0x80, 60, 0));
    EXPECT_EQ(unit->lastOutputNote(), -1);
}

// Ticks no call rendered (the transport stopped, the host's time jumped, a time that was no
// number) are not sent late in a burst, and the render is cut only at the ticks that are due.
TEST_F(TZ1UnitMIDIOutputTest, ClockGoesOnOnItsGridAfterTimeNoCallRendered) {
    enableUserNote(39);
    setParameter(*unit, "midiOutRate", 9);  // "1/32": 2756.25 samples, a note-off half way
    constexpr double kPeriod = 2756.25;
    host->position = 0.0;
    renderUntil(3 * kPeriod);
    const std::uint64_t& slices = unit->instrument()->slicesRendered;

    // One 512-frame call after each interruption: at most one tick and its release, on the grid,
    // in a render of its two control periods and at most two cuts.
    const auto resumes = [&](const char* what) {
        host->sent.clear();
        const std::uint64_t before = slices;
        const double start = host->sampleTime;
        ASSERT_EQ(host->render(kTZ1UnitMIDIOutputBlock), plat::AudioError::NoError);
        EXPECT_LE(slices - before, 4u) << what;
        int noteOns = 0;
        for (const SentMIDI& m : host->sent) {
            if (m.bytes[0] != 0x90) continue;
            ++noteOns;
            EXPECT_GE(static_cast<double>(m.time), start) << what;
            const double ticks = (static_cast<double>(m.time) - 0.0) / kPeriod;
            EXPECT_NEAR(ticks, std::round(ticks), 1.0 / kPeriod) << what << ": off the grid at " << m.time;
        }
        EXPECT_LE(noteOns, 1) << what;
        // the clock goes on: ticks keep coming, one a period
        host->sent.clear();
        renderUntil(host->sampleTime + 4 * kPeriod);
        EXPECT_EQ(std::count_if(host->sent.begin(), host->sent.end(), [](const SentMIDI& m) { return m.bytes[0] == 0x90; }), 4)
            << what;
    };

    host->flags = 0;
    renderUntil(host->sampleTime + 100 * kPeriod);
    host->flags = plat::HostTransport::Moving;  // playing on, not from the start
    resumes("transport stopped");

    host->sampleTime += 200 * kPeriod + 17;  // the host's time jumped ahead
    resumes("time jumped");

    const double resume = host->sampleTime + kTZ1UnitMIDIOutputBlock;
    host->sampleTime = std::numeric_limits<double>::quiet_NaN();
    const std::uint64_t before = slices;
    ASSERT_EQ(host->render(kTZ1UnitMIDIOutputBlock), plat::AudioError::NoError);
    EXPECT_LE(slices - before, 4u) << "a time that is no number";
    host->sampleTime = resume;
    resumes("a time that was no number");
}

// A generated note message and the frame it was sent for.
struct StampedNote {
    plat::EventSampleTime time;
    std::array<std::uint8_t, 3> bytes;
    bool operator==(const StampedNote&) const = default;
};

// The generated notes of a fresh unit rendering `frames` in calls of `block` frames, with the host's
// notes (frame, note, on) each in the call that holds its frame; `setUp` sets the unit up first.
// `sound`, when given, takes the left channel.
template <typename SetUp>
std::vector<StampedNote> generatedNotes(std::uint32_t block, std::uint64_t frames,
                                        const std::vector<std::array<int, 3>>& keys, SetUp&& setUp,
                                        std::vector<float>* sound = nullptr) {
    auto unit = unit_test::makeUnit();
    EXPECT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    host.position = 0.0;
    setUp(*unit);
    std::vector<StampedNote> out;
    while (host.sampleTime < static_cast<double>(frames)) {
        const auto start = static_cast<std::int64_t>(host.sampleTime);
        plat::RenderEventListBuilder events;
        for (const auto& [frame, note, on] : keys)
            if (frame >= start && frame < start + block) {
                if (on)
                    events.noteOn(0, note, 100, frame);
                else
                    events.noteOff(0, note, 0, frame);
            }
        EXPECT_EQ(host.render(block, events.head()), plat::AudioError::NoError);
        if (sound) sound->insert(sound->end(), host.left(), host.left() + host.lastFrames);
        for (const SentMIDI& m : host.sent)
            if ((m.bytes[0] & 0xE0) == 0x80) out.push_back({m.time, m.bytes});
        host.sent.clear();
    }
    return out;
}

std::vector<plat::EventSampleTime> noteOnTimes(const std::vector<StampedNote>& notes) {
    std::vector<plat::EventSampleTime> ons;
    for (const StampedNote& n : notes)
        if (n.bytes[0] == 0x90) ons.push_back(n.time);
    return ons;
}

// The note-ons before `frames` that a fresh unit set up by `setUp` generates at each block, with the
// keys `keys` holds; `check` looks at each block's (block, note-ons, sound), and every block's
// note-ons must be the first block's.
template <typename SetUp, typename Check>
void expectNoteOnsAlikeAtEveryBlock(std::initializer_list<std::uint32_t> blocks, std::uint64_t frames,
                                    const std::vector<std::array<int, 3>>& keys, SetUp&& setUp, Check&& check) {
    std::vector<plat::EventSampleTime> reference;
    for (const std::uint32_t block : blocks) {
        SCOPED_TRACE(block);
        std::vector<float> sound;
        std::vector<plat::EventSampleTime> ons = noteOnTimes(generatedNotes(block, frames, keys, setUp, &sound));
        std::erase_if(ons, [frames](auto on) { return on >= static_cast<plat::EventSampleTime>(frames); });
        check(block, ons, sound);
        if (reference.empty()) reference = ons;
        EXPECT_EQ(ons, reference) << block;
    }
}

TEST(TZ1UnitMIDIOutputStampTest, EventNotesGoOutAtTheirEventsFramesAtAnyBlock) {
    unit_test::UnitEnvironment env;
    const auto key = [](TZ1Unit& unit) {
        setParameter(unit, "midiOutEnabled", 1);
        setParameter(unit, "midiOutTriggerSource", TZ1Unit::TriggerKey);
        setParameter(unit, "midiOutNoteSource", TZ1Unit::NoteKey);
    };
    const std::vector<std::array<int, 3>> keys{{11100, 64, 1}, {20000, 64, 0}};
    const std::vector<StampedNote> keyNotes{{11100, {0x90, 64, 127}}, {20000, {0x80, 64, 0}}};
    for (const std::uint32_t block : {1u, 64u, 256u, 4096u})
        EXPECT_EQ(generatedNotes(block, 20480, keys, key), keyNotes) << block;
}

float peakIn(const std::vector<float>& x, std::int64_t from, std::int64_t to) {
    float peak = 0.0f;
    for (std::int64_t i = std::max<std::int64_t>(from, 0); i < std::min<std::int64_t>(to, std::ssize(x)); ++i)
        peak = std::max(peak, std::fabs(x[static_cast<std::size_t>(i)]));
    return peak;
}

// Envelope 1 (a short rise and a fall of 0.05 s) sounds from each note-on on: quiet just before
// it, sounding just after. Its times glide from 0 to theirs in the first 50 ms of the unit: note-ons
// before frame 6000 are passed over. Returns the note-ons it looked at.
std::vector<plat::EventSampleTime> expectSoundStartsAtEachNoteOn(std::vector<plat::EventSampleTime> ons,
                                                                 const std::vector<float>& sound) {
    std::erase_if(ons, [&](auto on) { return on <= 6000 || on >= std::ssize(sound) - 96; });
    const float peak = peakIn(sound, 0, std::ssize(sound));
    EXPECT_GT(peak, 0.1f);
    for (const plat::EventSampleTime on : ons) {
        EXPECT_LT(peakIn(sound, on - 24, on), 0.1f * peak) << "before " << on;
        EXPECT_GT(peakIn(sound, on + 32, on + 96), 0.25f * peak) << "after " << on;
    }
    return ons;
}

void shortEnvelope1(TZ1Unit& unit) {
    setParameter(unit, "osc1EnvSustain", 0);
    setParameter(unit, "osc1EnvAttack", 0.001f);
    setParameter(unit, "osc1EnvDecay", 0.19f);  // a fall of (2.5 x 0.19)^4 = 0.05 s
}

// The voice's sequencer steps every 0.25 s at 120 beats per minute (11025 frames) to the frame:
// each step of row 1 sends a note and, through the chance module at probability 1, starts
// envelope 1, so the sound starts where the note goes out, at any block.
TEST(TZ1UnitMIDIOutputStampTest, SequencerStepsSoundAndSendEveryStepLengthAtAnyBlock) {
    unit_test::UnitEnvironment env;
    const auto sq1 = [](TZ1Unit& unit) {
        setParameter(unit, "midiOutEnabled", 1);
        setParameter(unit, "midiOutTriggerSource", TZ1Unit::TriggerSQ1);
        setParameter(unit, "midiOutNoteSource", TZ1Unit::NoteUser);
        setParameter(unit, "midiOutCustomNote", 39);
        sequencerState& state = *unit.voice0()->sequencer->state;
        for (int i = 0; i < state.rows[0].numSteps; ++i) state.rows[0].steps[i].gate = 1;
        setParameter(unit, "chanceSource", 5);  // row 1's steps
        setParameter(unit, "chanceProbability", 1);
        setParameter(unit, "osc1EnvTriggerSource", 6);  // the chance module
        shortEnvelope1(unit);
    };
    const std::vector<std::array<int, 3>> key{{0, 108, 1}};
    expectNoteOnsAlikeAtEveryBlock({64u, 1u, 256u, 4096u}, 46000, key, sq1,
                                   [](auto block, const auto& ons, const auto& sound) {
        ASSERT_GE(ons.size(), 4u) << block;
        for (std::size_t i = 1; i < ons.size(); ++i) EXPECT_EQ(ons[i] - ons[i - 1], 11025) << block << " at " << i;
        EXPECT_GE(expectSoundStartsAtEachNoteOn(ons, sound).size(), 3u) << block;
    });
}

// On a held key envelope 1 loops; each end of its cycle starts envelope 2, whose start fires the
// chance module at probability 1, whose note goes out: each note-on lands where the sound starts
// again, quiet just before, sounding just after, at any block.
TEST(TZ1UnitMIDIOutputStampTest, NotesAnEnvelopesEndFiresGoOutWhereItsSoundStartsAgainAtAnyBlock) {
    unit_test::UnitEnvironment env;
    const auto looping = [](TZ1Unit& unit) {
        setParameter(unit, "midiOutEnabled", 1);
        setParameter(unit, "midiOutTriggerSource", TZ1Unit::TriggerProb);
        setParameter(unit, "midiOutNoteSource", TZ1Unit::NoteUser);
        setParameter(unit, "midiOutCustomNote", 39);
        setParameter(unit, "osc1EnvLoop", 1);
        shortEnvelope1(unit);
        setParameter(unit, "osc2EnvTriggerSource", 1);  // envelope 1's end
        setParameter(unit, "chanceSource", 2);          // envelope 2's start
        setParameter(unit, "chanceProbability", 1);
    };
    const std::vector<std::array<int, 3>> key{{1000, 108, 1}};  // about 4.2 kHz, 10.5 frames a cycle
    // calls of 256 and 4096 render past the note-ons looked at
    expectNoteOnsAlikeAtEveryBlock({64u, 1u, 256u, 4096u}, 22050, key, looping,
                                   [](auto block, const auto& ons, const auto& sound) {
        EXPECT_GE(expectSoundStartsAtEachNoteOn(ons, sound).size(), 5u) << block;
    });
}

// LFO 1 at 10 Hz clocks the trigger divider, which fires every second cycle: its notes come every
// two cycles of 4410 frames, to the frame, at any block.
TEST(TZ1UnitMIDIOutputStampTest, NotesAnLFOsCyclesFireGoOutAtTheCyclesFramesAtAnyBlock) {
    unit_test::UnitEnvironment env;
    const auto cycling = [](TZ1Unit& unit) {
        setParameter(unit, "midiOutEnabled", 1);
        setParameter(unit, "midiOutTriggerSource", TZ1Unit::TriggerDiv);
        setParameter(unit, "midiOutNoteSource", TZ1Unit::NoteUser);
        setParameter(unit, "midiOutCustomNote", 39);
        setParameter(unit, "lfoFreq", 10);
        setParameter(unit, "triggerDivSource", 3);     // LFO 1's cycles
        setParameter(unit, "triggerDivDivisions", 0);  // every second
    };
    const std::vector<std::array<int, 3>> key{{0, 60, 1}};
    expectNoteOnsAlikeAtEveryBlock({1u, 64u, 256u, 4096u}, 45000, key, cycling,
                                   [](auto block, const auto& ons, const auto&) {
        ASSERT_GE(ons.size(), 4u) << block;
        for (std::size_t i = 1; i < ons.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(ons[i] - ons[i - 1]), 2.0 * 44100.0 / 10.0, 2.0) << block << " at " << i;
            EXPECT_EQ(ons[i] - ons[i - 1], ons[1] - ons[0]) << block << " at " << i;
        }
    });
}

// After a short key, LFO 1 at 7 Hz starts envelope 1 and clocks the trigger divider at every
// cycle, with the voices resting (their LFOs too) between the envelope's falls: the divider's
// notes go out every two cycles to the frame and the sound starts at each, at any block; the
// notes and the sound are those of voices that never rest.
TEST(TZ1UnitMIDIOutputStampTest, NotesTheCyclesOfRestingLFOsFireGoOutAtTheirFramesAtAnyBlock) {
    unit_test::UnitEnvironment env;
    bool rest = true;
    const auto cycling = [&rest](TZ1Unit& unit) {
        setParameter(unit, "midiOutEnabled", 1);
        setParameter(unit, "midiOutTriggerSource", TZ1Unit::TriggerDiv);
        setParameter(unit, "midiOutNoteSource", TZ1Unit::NoteUser);
        setParameter(unit, "midiOutCustomNote", 39);
        setParameter(unit, "lfoFreq", 7);
        setParameter(unit, "triggerDivSource", 3);     // LFO 1's cycles
        setParameter(unit, "triggerDivDivisions", 0);  // every second
        setParameter(unit, "osc1EnvTriggerSource", 4);
        shortEnvelope1(unit);
        for (auto& voice : unit.instrument()->voices)
            if (auto* v = dynamic_cast<QXTessarynVoice*>(voice.get())) v->skipSilentGeneration = rest;
    };
    const std::vector<std::array<int, 3>> key{{0, 60, 1}, {200, 60, 0}};
    expectNoteOnsAlikeAtEveryBlock({1u, 64u, 256u}, 45000, key, cycling, [](auto block, const auto& ons, const auto& sound) {
        ASSERT_GE(ons.size(), 3u) << block;
        for (std::size_t i = 1; i < ons.size(); ++i) {
            EXPECT_NEAR(static_cast<double>(ons[i] - ons[i - 1]), 2.0 * 44100.0 / 7.0, 2.0) << block << " at " << i;
        }
        EXPECT_GE(expectSoundStartsAtEachNoteOn(ons, sound).size(), 2u) << block;
    });
    std::vector<float> resting, full;
    const std::vector<StampedNote> restingNotes = generatedNotes(256, 45000, key, cycling, &resting);
    rest = false;
    const std::vector<StampedNote> fullNotes = generatedNotes(256, 45000, key, cycling, &full);
    EXPECT_EQ(restingNotes, fullNotes);
    ASSERT_EQ(resting.size(), full.size());
    EXPECT_EQ(std::memcmp(resting.data(), full.data(), resting.size() * sizeof(float)), 0);
}

TEST(TZ1UnitMIDIOutputStampTest, ControlChangeStreamsSendChangesOnAFixedGridAtAnyBlock) {
    unit_test::UnitEnvironment env;
    // Envelope 1 rises and falls on a key held 0.1 s; its stream follows at full amount.
    const auto stream = [](std::uint32_t block) {
        auto unit = unit_test::makeUnit();
        EXPECT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
        BlockHost host(*unit);
        setParameter(*unit, "midiOutEnv1Enabled", 1);
        setParameter(*unit, "midiOutEnv1Amount", 100);
        std::vector<StampedNote> out;
        while (host.sampleTime < 22050.0) {
            const auto start = static_cast<std::int64_t>(host.sampleTime);
            plat::RenderEventListBuilder events;
            if (start <= 1000 && 1000 < start + block) events.noteOn(0, 60, 127, 1000);
            if (start <= 5410 && 5410 < start + block) events.noteOff(0, 60, 0, 5410);
            EXPECT_EQ(host.render(block, events.head()), plat::AudioError::NoError);
            for (const SentMIDI& m : host.sent)
                if (m.bytes[0] == 0xB0 && m.time < 22050) out.push_back({m.time, m.bytes});
            host.sent.clear();
        }
        return out;
    };
    const std::vector<StampedNote> reference = stream(64);
    ASSERT_GT(reference.size(), 5u);
    for (std::size_t i = 0; i < reference.size(); ++i) {
        // on the last frame of a control period, one a period at most, each a new value
        EXPECT_EQ((reference[i].time + 1) % 256, 0) << i;
        if (i == 0) continue;
        EXPECT_GT(reference[i].time, reference[i - 1].time) << i;
        EXPECT_NE(reference[i].bytes, reference[i - 1].bytes) << i;
    }
    EXPECT_LT(reference.size(), 22050u / 256u);  // not one a period: the envelope holds at times
    for (const std::uint32_t block : {1u, 256u, 4096u}) {
        const std::vector<StampedNote> got = stream(block);
        EXPECT_EQ(got.size(), reference.size()) << block;
        for (std::size_t i = 0; i < std::min(got.size(), reference.size()); ++i)
            EXPECT_EQ(got[i], reference[i]) << block << " at " << i << ": " << got[i].time << " value "
                                            << int(got[i].bytes[2]) << ", at block 64 " << reference[i].time
                                            << " value " << int(reference[i].bytes[2]);
    }
}

// --- On the grid, at any rate and block ------------------------------------------------------

// What a fresh unit set up by `setUp` sends through the offline host at `rate`, in calls of `block`
// frames, over `seconds`, with the host's MIDI `keys` (second, bytes) scheduled.
std::vector<StampedNote> sentOffline(double rate, std::uint32_t block, double seconds,
                                     const std::function<void(TZ1Unit&)>& setUp,
                                     const std::vector<std::pair<double, std::array<std::uint8_t, 3>>>& keys = {}) {
    auto unit = unit_test::makeUnit();
    setUp(*unit);
    plat::OfflineHost::Config config;
    config.sampleRate = rate;
    config.maximumFrames = block;
    config.midiOutputCapacity = 65536;
    plat::OfflineHost host(unit, config);
    EXPECT_EQ(host.prepare(), plat::AudioError::NoError);
    for (const auto& [at, bytes] : keys)
        host.scheduleMIDI(static_cast<plat::EventSampleTime>(std::llround(at * rate)), {bytes[0], bytes[1], bytes[2]});
    EXPECT_EQ(host.renderFrames(static_cast<std::uint64_t>(seconds * rate), block), plat::AudioError::NoError);
    std::vector<StampedNote> out;
    for (const plat::OfflineHost::MIDIOutput& m : host.midiOutput()) out.push_back({m.sampleTime, m.bytes});
    return out;
}

std::vector<StampedNote> noteOns(const std::vector<StampedNote>& all) {
    std::vector<StampedNote> out;
    for (const StampedNote& n : all)
        if (n.bytes[0] == 0x90) out.push_back(n);
    return out;
}

constexpr double kGridRates[] = {44100.0, 48000.0, 96000.0, 22050.0};
constexpr std::uint32_t kGridBlocks[] = {13u, 256u, 4096u};

// The voice's sequencer steps (each row 1 step sends a note) land where the tempo clock at the
// same length ("1/8": 0.25 s at 120 beats per minute) sends its notes, from the first frame played
// on, in Poly and in Unison, at every rate and block.
TEST(TZ1UnitMIDIOutputGridTest, SequencerStepsLandOnTheTempoClocksGrid) {
    unit_test::UnitEnvironment env;
    for (const double rate : kGridRates)
        for (const float mode : {0.0f, 1.0f}) {
            const auto generator = [mode](int trigger) {
                return [mode, trigger](TZ1Unit& unit) {
                    setParameter(unit, "voiceMode", mode);
                    setParameter(unit, "midiOutEnabled", 1);
                    setParameter(unit, "midiOutTriggerSource", static_cast<float>(trigger));
                    setParameter(unit, "midiOutNoteSource", TZ1Unit::NoteUser);
                    setParameter(unit, "midiOutCustomNote", 39);
                    setParameter(unit, "midiOutRate", 6);  // "1/8", the sequencer's clock rate
                    sequencerState& state = *unit.voice0()->sequencer->state;
                    for (int i = 0; i < state.rows[0].numSteps; ++i) state.rows[0].steps[i].gate = 1;
                };
            };
            const std::vector<StampedNote> clock = noteOns(sentOffline(rate, 256, 1.1, generator(TZ1Unit::TriggerBPM)));
            ASSERT_GE(clock.size(), 5u);
            EXPECT_EQ(clock[0].time, 0);
            EXPECT_EQ(clock[4].time, static_cast<plat::EventSampleTime>(rate));  // one second in
            for (const std::uint32_t block : kGridBlocks) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, voice mode " << mode << ", block " << block);
                const std::vector<StampedNote> steps =
                    noteOns(sentOffline(rate, block, 1.1, generator(TZ1Unit::TriggerSQ1)));
                ASSERT_EQ(steps.size(), clock.size());
                for (std::size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i].time, clock[i].time) << i;
            }
        }
}

// The tempo clock plays the key held at its tick's frame: key 60 from 1.02 s to 1.3 s, 64 from
// 1.52 s, a quarter-note clock: nothing at 1.0 s, 60 at 1.5 s, 64 at 2.0 s, at every rate and block.
TEST(TZ1UnitMIDIOutputGridTest, TempoClockPlaysTheKeyHeldAtItsTick) {
    unit_test::UnitEnvironment env;
    const auto keyClock = [](TZ1Unit& unit) {
        setParameter(unit, "midiOutEnabled", 1);
        setParameter(unit, "midiOutTriggerSource", TZ1Unit::TriggerBPM);
        setParameter(unit, "midiOutNoteSource", TZ1Unit::NoteKey);
        setParameter(unit, "midiOutRate", 4);  // "1/4"
    };
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (const std::uint32_t block : {13u, 256u, 1024u, 4096u}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block);
            const std::vector<StampedNote> ons =
                noteOns(sentOffline(rate, block, 2.1, keyClock, {{1.02, {0x90, 60, 100}}, {1.3, {0x80, 60, 0}}, {1.52, {0x90, 64, 100}}}));
            const auto at = [rate](double second) { return static_cast<plat::EventSampleTime>(second * rate); };
            EXPECT_EQ(ons, (std::vector<StampedNote>{{at(1.5), {0x90, 60, 127}}, {at(2.0), {0x90, 64, 127}}}));
        }
}

// The control-change streams send at a fixed rate in time: LFO 1 at full amount, its value moving
// all the time, sends some 172 messages a second, each on its stream period's last frame, alike at
// every rate and block.
TEST(TZ1UnitMIDIOutputGridTest, ControlChangeStreamsSendAtTheSameRateInTimeAtEveryRate) {
    unit_test::UnitEnvironment env;
    const auto lfoStream = [](TZ1Unit& unit) {
        setParameter(unit, "midiOutLFOEnabled", 1);
        setParameter(unit, "midiOutLFOAmount", 100);
        setParameter(unit, "lfoFreq", 2);
    };
    for (const double rate : kGridRates) {
        const double period = 256.0 * rate / 44100.0;
        std::vector<StampedNote> reference;
        for (const std::uint32_t block : kGridBlocks) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, block " << block);
            const std::vector<StampedNote> sent = sentOffline(rate, block, 1.0, lfoStream);
            EXPECT_GT(sent.size(), 140u);
            EXPECT_LT(sent.size(), 173u);
            for (const StampedNote& m : sent) {
                EXPECT_EQ(m.bytes[0], 0xB0);
                // the last frame of a stream period: ceil((k + 1) x period) - 1
                const double k = std::round((static_cast<double>(m.time) + 1.0) / period) - 1.0;
                EXPECT_EQ(m.time, static_cast<plat::EventSampleTime>(std::ceil((k + 1.0) * period) - 1.0)) << m.time;
            }
            if (reference.empty()) reference = sent;
            EXPECT_EQ(sent, reference);
        }
    }
}

}  // namespace

// Voice 0's module events on their way to the editor and out as generated notes, and incoming
// MIDI on its way to the MIDI delegate and the CC mapper.
#include "audiounit/TZ1Unit.h"

#include "audiounit/QXMidiMapper.h"

#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "tests/audiounit/UnitTestSupport.h"
#include "tests/support/SignalAnalysis.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using unit_test::BlockHost;
using unit_test::makeUnit;
using unit_test::RecordingDelegate;
using unit_test::SentMIDI;
using unit_test::setParameter;

class TZ1UnitEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        unit = makeUnit();
        unit->setDelegate(&delegate);
        host = std::make_unique<BlockHost>(*unit);
    }
    void TearDown() override {
        unit->setDelegate(nullptr);
        unit->setMidiDelegate(nullptr);
    }

    void generator(int trigger, int noteSource, float customNote = 39.0f) {
        setParameter(*unit, "midiOutEnabled", 1.0f);
        setParameter(*unit, "midiOutTriggerSource", static_cast<float>(trigger));
        setParameter(*unit, "midiOutNoteSource", static_cast<float>(noteSource));
        setParameter(*unit, "midiOutCustomNote", customNote);
    }

    std::vector<std::string> sentText() const {
        std::vector<std::string> text;
        for (const SentMIDI& m : host->sent) {
            char line[16];
            std::snprintf(line, sizeof line, "%02x %02x %02x", m.bytes[0], m.bytes[1], m.bytes[2]);
            text.emplace_back(line);
        }
        return text;
    }

    unit_test::UnitEnvironment env;
    RecordingDelegate delegate;
    std::shared_ptr<TZ1Unit> unit;
    std::unique_ptr<BlockHost> host;
};

TEST_F(TZ1UnitEventsTest, EveryModuleEventReachesTheDelegateOnTheMainQueueAndNoMIDIWhileOutputIsOff) {
    for (int module = 0; module <= 11; ++module) EXPECT_EQ(moduleChangedCallback(module, module % 2, unit.get()), 0);
    EXPECT_TRUE(delegate.log.empty()) << "delivered before the main queue ran";
    plat::MainQueue::main().runPending();
    ASSERT_EQ(delegate.log.size(), 12u);
    for (int module = 0; module <= 11; ++module)
        EXPECT_EQ(delegate.log[static_cast<std::size_t>(module)],
                  "module " + std::to_string(module) + " " + std::to_string(module % 2));
    EXPECT_TRUE(host->sent.empty());
    EXPECT_EQ(moduleChangedCallback(4, 1, nullptr), 0) << "no unit: nothing happens";
}

TEST_F(TZ1UnitEventsTest, MatchingEventsSendNotesOnChannelOneFromTheNoteSource) {
    struct Case {
        const char* name;
        int trigger;
        int noteSource;
        std::vector<std::pair<int, int>> events;  // (module, state)
        std::vector<std::string> sent;
    };
    const std::vector<Case> cases = {
        {"KEY, USER 39: gate on and off", TZ1Unit::TriggerKey, TZ1Unit::NoteUser, {{4, 1}, {4, 0}},
         {"90 3c 7f", "80 3c 00"}},
        {"DIV: fired is a note-on, counted a note-off", TZ1Unit::TriggerDiv, TZ1Unit::NoteUser, {{5, 1}, {5, 0}},
         {"90 3c 7f", "80 3c 00"}},
        {"PROB: passed and failed", TZ1Unit::TriggerProb, TZ1Unit::NoteUser, {{6, 1}, {6, 0}},
         {"90 3c 7f", "80 3c 00"}},
        {"KEY ignores other modules", TZ1Unit::TriggerKey, TZ1Unit::NoteUser, {{5, 1}, {6, 1}, {8, 1}, {0, 1}}, {}},
        {"BPM is clocked by the tempo, not by events", TZ1Unit::TriggerBPM, TZ1Unit::NoteUser, {{4, 1}, {8, 1}}, {}},
        {"a note source that gives 0 sends nothing", TZ1Unit::TriggerKey, TZ1Unit::NoteKey, {{4, 1}, {4, 0}}, {}},
        {"SQ1: gated steps of row 0 send note-ons, each ending the one before", TZ1Unit::TriggerSQ1,
         TZ1Unit::NoteUser, {{8, 1}, {8, 1}, {9, 1}}, {"90 3c 7f", "80 3c 00", "90 3c 7f"}},
        {"SQ2: row 1 of a fresh pattern is silent: its step ends the note SQ1 left sounding", TZ1Unit::TriggerSQ2,
         TZ1Unit::NoteUser, {{9, 1}, {8, 1}}, {"80 3c 00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host->sent.clear();
        delegate.log.clear();
        generator(c.trigger, c.noteSource);
        for (const auto& [module, state] : c.events) moduleChangedCallback(module, state, unit.get());
        EXPECT_EQ(sentText(), c.sent);
        for (const SentMIDI& m : host->sent) EXPECT_EQ(m.cable, 0);
        plat::MainQueue::main().runPending();
        EXPECT_EQ(delegate.count("midiOut"), static_cast<int>(c.sent.size()));
        EXPECT_EQ(static_cast<int>(delegate.log.size()), static_cast<int>(c.events.size() + c.sent.size()));
    }
}

// A sequencer row sends no note-offs of its own: each step ends the note the one before left
// sounding, whatever note it holds now; a gated step then sends its own note.
TEST_F(TZ1UnitEventsTest, SequencerTriggersEndTheNoteBeforeAndReadTheActiveStep) {
    generator(TZ1Unit::TriggerSQ1, TZ1Unit::NoteSQ1);
    unit->setSequencerGate(1, 24, 0, 0);
    moduleChangedCallback(QXVoiceModuleSequencerRow1, 1, unit.get());
    moduleChangedCallback(QXVoiceModuleSequencerRow1, 1, unit.get());
    unit->setSequencerGate(0, -1, 0, 0);
    moduleChangedCallback(QXVoiceModuleSequencerRow1, 1, unit.get());
    EXPECT_EQ(sentText(), (std::vector<std::string>{"90 3c 7f", "80 3c 00", "90 3c 7f", "80 3c 00"}));

    // a key's note played again while it sounds is ended first
    host->sent.clear();
    generator(TZ1Unit::TriggerKey, TZ1Unit::NoteUser);
    moduleChangedCallback(QXVoiceModuleGate, 1, unit.get());
    moduleChangedCallback(QXVoiceModuleGate, 1, unit.get());
    EXPECT_EQ(sentText(), (std::vector<std::string>{"90 3c 7f", "80 3c 00", "90 3c 7f"}));
}

TEST_F(TZ1UnitEventsTest, KeysPlayedThroughTheHostClockGeneratedNotesFromTheRenderThread) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    generator(TZ1Unit::TriggerKey, TZ1Unit::NoteKey);
    plat::RenderEventListBuilder on;
    on.midi({0x90, 64, 100});
    ASSERT_EQ(host->render(256, on.head()), plat::AudioError::NoError);
    plat::RenderEventListBuilder off;
    off.midi({0x80, 64, 0});
    ASSERT_EQ(host->render(256, off.head()), plat::AudioError::NoError);
    EXPECT_EQ(sentText(), (std::vector<std::string>{"90 40 7f", "80 40 00"}));
    plat::MainQueue::main().runPending();
    EXPECT_EQ(delegate.count("module 4 1"), 1);
    // In unison mode a note-on first gates the voice off: that event found no key yet (note 0).
    EXPECT_EQ(delegate.count("module 4 0"), 2);
    EXPECT_EQ(delegate.count("midiOut"), 2);
}

// Keys played one after another, the generator on the key's gate: each key sends its note-on and
// its note-off and nothing more; a gate the voice closes before it opens for the next key ends no
// note at the receiver (the note before is off already). In Poly and in Unison.
TEST_F(TZ1UnitEventsTest, KeyTriggerSendsNoteOffsOnlyForNotesThatAreOn) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    for (const float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        host->sent.clear();
        setParameter(*unit, "voiceMode", mode);
        generator(TZ1Unit::TriggerKey, TZ1Unit::NoteKey);
        for (const std::uint8_t key : {60, 62, 64}) {
            plat::RenderEventListBuilder on;
            on.midi({0x90, key, 100});
            ASSERT_EQ(host->render(256, on.head()), plat::AudioError::NoError);
            plat::RenderEventListBuilder off;
            off.midi({0x80, key, 0});
            ASSERT_EQ(host->render(256, off.head()), plat::AudioError::NoError);
        }
        EXPECT_EQ(sentText(), (std::vector<std::string>{"90 3c 7f", "80 3c 00", "90 3e 7f", "80 3e 00", "90 40 7f",
                                                        "80 40 00"}));
    }
}

// Keys held together, the generator on the key's gate: when the voice's gate closes, the note its
// gate-on sent ends there, though the voice has moved to another key since (a legato change in
// Unison, the default). Nothing is left for the transport stop to end. In Poly and in Unison.
TEST_F(TZ1UnitEventsTest, KeyTriggerEndsTheGatesNoteWhenTheGateCloses) {
    struct Case {
        const char* name;
        float voiceMode, legato;
        std::vector<std::uint8_t> offOrder;
    };
    const Case cases[] = {
        {"unison legato, released in press order", 1, 1, {60, 62, 64}},
        {"unison legato, released in reverse", 1, 1, {64, 62, 60}},
        {"unison retriggered", 1, 0, {60, 62, 64}},
        {"poly", 0, 0, {60, 62, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.reset();
        unit->setDelegate(nullptr);
        unit = makeUnit();
        unit->setDelegate(&delegate);
        host = std::make_unique<BlockHost>(*unit);
        ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
        setParameter(*unit, "voiceMode", c.voiceMode);
        setParameter(*unit, "legato", c.legato);
        generator(TZ1Unit::TriggerKey, TZ1Unit::NoteKey);
        for (const std::uint8_t key : {60, 62, 64}) {
            plat::RenderEventListBuilder on;
            on.midi({0x90, key, 100});
            ASSERT_EQ(host->render(256, on.head()), plat::AudioError::NoError);
        }
        for (const std::uint8_t key : c.offOrder) {
            plat::RenderEventListBuilder off;
            off.midi({0x80, key, 0});
            ASSERT_EQ(host->render(256, off.head()), plat::AudioError::NoError);
        }
        ASSERT_EQ(host->render(256), plat::AudioError::NoError);
        // every note-on has its note-off, and nothing is sounding at the receiver
        std::vector<int> sounding(128, 0);
        for (const SentMIDI& m : host->sent) {
            if (m.bytes[0] == 0x90) ++sounding[m.bytes[1]];
            if (m.bytes[0] == 0x80) --sounding[m.bytes[1]];
        }
        EXPECT_FALSE(host->sent.empty());
        for (int note = 0; note < 128; ++note) EXPECT_EQ(sounding[static_cast<std::size_t>(note)], 0) << note;
    }
}

TEST_F(TZ1UnitEventsTest, ReportingEventsAndGeneratingNotesAllocatesNothingOnTheRenderThread) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    generator(TZ1Unit::TriggerKey, TZ1Unit::NoteUser);
    plat::RenderEventListBuilder on;
    on.midi({0x90, 60, 100});
    plat::RenderEventListBuilder off;
    off.midi({0x80, 60, 0});
    host->render(256, on.head());
    host->render(256, off.head());
    host->sent.clear();
    testing_alloc::AllocationScope scope;
    for (int i = 0; i < 8; ++i) {
        host->render(256, on.head());
        host->render(256, off.head());
    }
    EXPECT_EQ(scope.count(), 0u);
    // Each key sends its note-on and its note-off; the gate-off event each note-on opens with finds
    // the note off already and sends nothing.
    EXPECT_EQ(host->sent.size(), 16u);
}

// --- MIDI input -------------------------------------------------------------------------------

class RecordingMidiDelegate : public TessarynAUDelegate {
public:
    explicit RecordingMidiDelegate(TZ1Unit& unit) : unit_(unit) { received.reserve(64); }
    void audDidReceiveMIDI(plat::EventSampleTime time, std::uint8_t cable, int length,
                           const std::uint8_t* bytes) override {
        SentMIDI m;
        m.time = time;
        m.cable = cable;
        m.length = length;
        for (int i = 0; i < 3 && i < length; ++i) m.bytes[static_cast<std::size_t>(i)] = bytes[i];
        received.push_back(m);
        gateWhenReceived.push_back(unit_.voice0()->gate);
    }
    std::vector<SentMIDI> received;
    std::vector<int> gateWhenReceived;

private:
    TZ1Unit& unit_;
};

TEST_F(TZ1UnitEventsTest, MidiDelegateSeesEveryMessageOnCableZeroBeforeTheKernelActsOnIt) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    RecordingMidiDelegate midi(*unit);
    unit->setMidiDelegate(&midi);
    plat::RenderEventListBuilder events;
    events.midi({0x90, 60, 100}, 0, 3).midi({0xB2, 1, 64}, 10, 1).midi({0xE0, 0, 64}, 20, 7);
    ASSERT_EQ(host->render(256, events.head()), plat::AudioError::NoError);
    ASSERT_EQ(midi.received.size(), 3u);
    EXPECT_TRUE(midi.received[0].is(0x90, 60, 100));
    EXPECT_TRUE(midi.received[1].is(0xB2, 1, 64));
    EXPECT_TRUE(midi.received[2].is(0xE0, 0, 64));
    for (const SentMIDI& m : midi.received) EXPECT_EQ(m.cable, 0) << "whatever cable the host used";
    EXPECT_EQ(midi.received[1].time, 10);
    EXPECT_EQ(midi.gateWhenReceived[0], 0) << "the note-on had not gated the voice yet";
    EXPECT_EQ(unit->voice0()->gate, 1);
}

TEST_F(TZ1UnitEventsTest, MidiBlockIsMadeOnceAndOutlivesItsUnitHarmlessly) {
    const plat::MIDIOutputEventBlock* first = &unit->midiBlock();
    EXPECT_EQ(first, &unit->midiBlock());
    RecordingMidiDelegate midi(*unit);
    unit->setMidiDelegate(&midi);
    plat::MIDIOutputEventBlock copy = unit->midiBlock();
    const std::uint8_t noteOn[3] = {0x91, 62, 90};
    EXPECT_EQ(copy(5, 2, 3, noteOn), plat::AudioError::NoError);
    ASSERT_EQ(midi.received.size(), 1u);
    EXPECT_EQ(midi.received[0].cable, 2) << "called directly, the block passes the cable on";

    unit->setMidiDelegate(nullptr);
    EXPECT_EQ(copy(5, 0, 3, noteOn), plat::AudioError::NoError) << "without a MIDI delegate nothing is sent";
    unit->setDelegate(nullptr);
    host.reset();
    unit.reset();
    EXPECT_EQ(copy(5, 0, 3, noteOn), plat::AudioError::NoError) << "the unit is gone: nothing is sent";
    EXPECT_EQ(midi.received.size(), 1u);
    unit = makeUnit();
    host = std::make_unique<BlockHost>(*unit);
}

TEST_F(TZ1UnitEventsTest, MappedControlChangesFromTheHostSetTheirParameterAndTheTreeOnTheMainQueue) {
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    ASSERT_EQ(unit->midiMapper(), &mapper);
    ASSERT_EQ(mapper.parameterTree(), unit->parameterTree()) << "the unit hands its tree over when it builds it";
    plat::Parameter* volume = unit->parameterTree()->parameterForKeyPath("tessaryn.volume");
    ASSERT_NE(volume, nullptr);
    mapper.setMapping(7, volume->address());
    const float before = volume->value();

    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    plat::RenderEventListBuilder events;
    events.midi({0xB3, 7, 0}, 0).midi({0xB3, 7, 127}, 10).midi({0xB3, 0x87, 0}, 20);
    {
        testing_alloc::AllocationScope scope;
        ASSERT_EQ(host->render(256, events.head()), plat::AudioError::NoError);
        EXPECT_EQ(scope.count(), 0u) << "the render thread sets the kernel and queues the control change";
    }
    EXPECT_NE(before, volume->maxValue());
    EXPECT_EQ(volume->value(), volume->maxValue()) << "the kernel took the value on its frame";
    plat::MainQueue::main().runPending();
    EXPECT_EQ(volume->value(), volume->maxValue()) << "in order; a controller byte above 0x7F is no message";

    mapper.setMapping(7, QXMidiMapper::kNoParameter);
}

// A mapped controller moves its parameter's sound on its own frame inside a long call, as notes
// and the built-in controllers do, and still reaches the tree (and its observers) on the main queue.
// The wheel too: mapped, it moves the parameter at its frame rather than only the voices' wheel.
TEST_F(TZ1UnitEventsTest, AMappedControllerTakesEffectOnItsFrame) {
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    for (const std::uint8_t controller : {21, 1}) {
        auto u = makeUnit();
        BlockHost h(*u);
        plat::Parameter* octave = u->parameterTree()->parameterForKeyPath("tessaryn.osc1Octave");
        ASSERT_NE(octave, nullptr);
        mapper.setMapping(controller, octave->address());
        int observed = 0;
        const plat::ParameterObserverToken token =
            u->parameterTree()->addParameterObserver([&](plat::ParameterAddress a, plat::ParameterValue) {
                observed += a == octave->address();
            });

        ASSERT_EQ(u->allocateRenderResources(), plat::AudioError::NoError);
        plat::RenderEventListBuilder events;
        events.midi({0x90, 57, 100}, 0).midi({0xB0, controller, 127}, 2048);
        ASSERT_EQ(h.render(4096, events.head()), plat::AudioError::NoError);
        const std::vector<float> out(h.left(), h.left() + 4096);
        const auto frequency = [&](int from, int to) {
            return testing_signal::zeroCrossingFrequency(std::vector<float>(out.begin() + from, out.begin() + to),
                                                         44100.0);
        };
        EXPECT_GT(frequency(2300, 4096) / frequency(600, 2040), 1.9) << "the octave moved at frame 2048, CC " << +controller;

        plat::MainQueue::main().runPending();
        EXPECT_EQ(octave->value(), octave->maxValue());
        EXPECT_GE(observed, 1);
        mapper.setMapping(controller, QXMidiMapper::kNoParameter);
    }
}

// A stream of expression inside the host's calls (the wheel as CC 1 and 11, channel and poly
// pressure, the bend, the slide) sounds bit for bit as calls cut at every message (each message then
// at its call's first frame), in calls of 4096 frames and, for two of the cases, of 1, 13 and 256
// frames too: with no routing switched on, and with routings into what the voice reads frame by
// frame (pitch, brightness, wave, octave, pan, level), once a control period (the plate's decay, the
// echo's time, an envelope's rise, an LFO's rate) or not at all (the filter); sends up, so that
// the echo and the plate hear it. And the stream cuts no slice: the instrument renders as many as
// for the notes alone.
TEST_F(TZ1UnitEventsTest, ExpressionStreamsSoundAsCallsCutAtEveryMessageWithoutCuttingTheRender) {
    struct Case {
        std::vector<const char*> routings;  // depth parameters' names, switched on at half depth
        bool everyBlock;                    // also in calls of 1, 13 and 256 frames
    };
    const Case cases[] = {
        {{}, true},
        {{"WHEEL > Filter", "PRESS > Brightness 1", "LFO 1 > Filter"}, true},
        {{"WHEEL > OSC Wave 1", "SLIDE > OSC Octave 1", "PRESS > Pan 1", "WHEEL > Level 2"}, false},
        {{"PRESS > Reverb Decay", "WHEEL > Delay Time", "SLIDE > Delay Send"}, false},
        {{"PRESS > Rise 1", "WHEEL > LFO 1 Frequency", "SLIDE > Fall 2", "LFO 1 > Reverb Send"}, false},
    };
    constexpr int kFrames = 4096;
    struct Message {
        int frame;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Message> notes{{0, {0x90, 57, 100}}, {0, {0x90, 64, 90}}, {37 + 46 * 60, {0x80, 57, 0}}};
    std::vector<Message> messages = notes;
    for (int k = 0; 37 + 46 * k < kFrames; ++k) {
        const auto value = static_cast<std::uint8_t>((k * 9) % 128);
        const std::vector<std::uint8_t> stream[] = {{0xB0, 1, value},       {0xD0, value},
                                                    {0xE0, value, value},   {0xB0, 74, value},
                                                    {0xB0, 11, value},      {0xA0, 64, value}};
        messages.push_back({37 + 46 * k, stream[k % 6]});
    }
    std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) { return a.frame < b.frame; });
    // calls of `block` frames, or (block 0) calls from one message's frame to the next; `slices`
    // takes the slices the instrument rendered
    const auto render = [&](const Case& c, const std::vector<Message>& list, std::uint32_t block,
                            std::uint64_t* slices = nullptr) {
        auto u = unit_test::makeUnit();
        setParameter(*u, "delaySend", 40.0f);
        setParameter(*u, "reverbSend", 40.0f);
        for (const char* name : c.routings) {
            plat::Parameter* depth = nullptr;
            for (plat::Parameter* p : u->parameterTree()->allParameters())
                if (p->displayName() == name) depth = p;
            EXPECT_NE(depth, nullptr) << name;
            if (depth) depth->setValue(0.5f);
        }
        EXPECT_EQ(u->allocateRenderResources(), plat::AudioError::NoError);
        BlockHost h(*u);
        const std::uint64_t before = u->instrument()->slicesRendered;
        std::vector<float> out(2 * kFrames);  // left, then right
        std::size_t next = 0;
        for (int at = 0; at < kFrames;) {
            int end = block ? at + static_cast<int>(block) : kFrames;
            if (!block)
                for (std::size_t m = next; m < list.size(); ++m)
                    if (list[m].frame > at) {
                        end = list[m].frame;
                        break;
                    }
            end = std::min(end, kFrames);
            plat::RenderEventListBuilder events;
            for (; next < list.size() && list[next].frame < end; ++next) events.midi(list[next].bytes, list[next].frame);
            EXPECT_EQ(h.render(static_cast<std::uint32_t>(end - at), events.head()), plat::AudioError::NoError);
            std::copy(h.left(), h.left() + (end - at), out.begin() + at);
            std::copy(h.right(), h.right() + (end - at), out.begin() + kFrames + at);
            at = end;
        }
        if (slices) *slices = u->instrument()->slicesRendered - before;
        return out;
    };
    for (const Case& c : cases) {
        const std::string what = c.routings.empty() ? std::string("no routing") : c.routings.front();
        SCOPED_TRACE(what);
        std::uint64_t slices = 0, notesAlone = 0;
        const std::vector<float> cut = render(c, messages, 0);
        const std::vector<float> whole = render(c, messages, kFrames, &slices);
        EXPECT_GT(testing_signal::rms(whole), 0.01);
        EXPECT_TRUE(whole == cut) << "calls of " << kFrames;
        render(c, notes, kFrames, &notesAlone);
        EXPECT_EQ(slices, notesAlone);
        if (c.everyBlock) {
            for (const std::uint32_t block : {1u, 13u, 256u})
                EXPECT_TRUE(render(c, messages, block) == cut) << "calls of " << block;
        }
    }
}

// A note flood among messages that change nothing (note-offs and note-ons of velocity 0 for notes
// nothing holds, with the pedal up and down, poly pressure for them, controllers no voice reads, the
// slide and the pedal as they are) sounds as the flood without them, bit for bit, in poly and in
// unison, whether the host renders in calls of 1, 64 or 256 frames.
TEST_F(TZ1UnitEventsTest, MessagesThatChangeNothingLeaveAFloodAsItSounds) {
    constexpr int kFrames = 3000;
    struct Message {
        int frame;
        std::vector<std::uint8_t> bytes;
        bool changesNothing;
    };
    std::vector<Message> messages;
    const auto real = [&messages](int frame, std::vector<std::uint8_t> bytes) {
        messages.push_back({frame, std::move(bytes), false});
    };
    real(0, {0x90, 57, 100});
    real(0, {0x90, 64, 90});
    real(700, {0x90, 67, 80});
    real(1100, {0x80, 64, 0});
    real(1500, {0xB0, 64, 127});  // the pedal holds 57 past its note-off
    real(1700, {0x80, 57, 0});
    real(2300, {0xB0, 64, 0});
    real(2500, {0x90, 60, 110});
    for (int k = 0; 11 + 13 * k < kFrames; ++k) {
        const auto note = static_cast<std::uint8_t>(20 + k % 30);  // notes no key plays
        const bool pedal = 11 + 13 * k >= 1500 && 11 + 13 * k < 2300;
        const std::vector<std::uint8_t> flood[] = {
            {0x80, note, 64}, {0x90, note, 0}, {0xA0, note, 70}, {0xB0, 20, static_cast<std::uint8_t>(k % 128)},
            {0xB0, 74, 0}, {0xB0, 64, static_cast<std::uint8_t>(pedal ? 127 : 0)}, {0x81, note, 0}};
        messages.push_back({11 + 13 * k, flood[k % 7], true});
    }
    std::stable_sort(messages.begin(), messages.end(), [](const Message& a, const Message& b) { return a.frame < b.frame; });

    const auto render = [&](float voiceMode, std::uint32_t block, bool withFlood) {
        auto u = unit_test::makeUnit();
        setParameter(*u, "voiceMode", voiceMode);
        setParameter(*u, "delaySend", 40.0f);
        setParameter(*u, "reverbSend", 40.0f);
        EXPECT_EQ(u->allocateRenderResources(), plat::AudioError::NoError);
        BlockHost h(*u);
        std::vector<float> out(2 * kFrames);  // left, then right
        std::size_t next = 0;
        for (int at = 0; at < kFrames;) {
            const int end = std::min(at + static_cast<int>(block), kFrames);
            plat::RenderEventListBuilder events;
            for (; next < messages.size() && messages[next].frame < end; ++next)
                if (withFlood || !messages[next].changesNothing) events.midi(messages[next].bytes, messages[next].frame);
            EXPECT_EQ(h.render(static_cast<std::uint32_t>(end - at), events.head()), plat::AudioError::NoError);
            std::copy(h.left(), h.left() + (end - at), out.begin() + at);
            std::copy(h.right(), h.right() + (end - at), out.begin() + kFrames + at);
            at = end;
        }
        return out;
    };
    for (const float voiceMode : {0.0f, 1.0f}) {
        const std::vector<float> plain = render(voiceMode, 1, false);
        EXPECT_GT(testing_signal::rms(plain), 0.01);
        for (const std::uint32_t block : {1u, 64u, 256u}) {
            if (block > 1) {
                EXPECT_TRUE(render(voiceMode, block, false) == plain) << "voice mode " << voiceMode << ", block " << block;
            }
            EXPECT_TRUE(render(voiceMode, block, true) == plain) << "voice mode " << voiceMode << ", block " << block << ", flood";
        }
    }
}

}  // namespace

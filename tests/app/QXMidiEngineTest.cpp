/*
 * Runs the MIDI engine over an in-memory MIDI layer and checks both ends of it. Bytes injected at
 * a source pass through the engine's parser and channel filter to a recording delegate, while sent
 * messages are read back from the layer. Connections and channels are stored in the user defaults
 * under a temporary home, so an engine made later in the same test finds what the earlier one
 * stored. Hot-plug reports, the delayed load and timed note-offs wait on the main queue with its
 * virtual clock, so a test must run or advance that queue before it looks.
 */
#include "app/QXMidiEngine.h"

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using plat::InMemoryMIDIBackend;
using plat::MIDIEndpoint;
using Bytes = std::vector<std::uint8_t>;

// One message as the delegate receives it, with the channel split from the status. The memberwise
// equality lets a whole list of messages be compared at once.
struct MidiEngineTestMessage {
    std::int32_t status, data1, data2, channel;
    bool operator==(const MidiEngineTestMessage&) const = default;
};

// Records the messages in order and counts the hot-plug callbacks, so tests can check both what
// arrived and how often.
class MidiEngineTestDelegate : public QXMidiEngineDelegate {
public:
    std::vector<MidiEngineTestMessage> messages;
    int sourcesChanged = 0;
    int sourceDisconnected = 0;
    int destinationDisconnected = 0;
    void midiModuleDidReceiveStatus(std::int32_t s, std::int32_t d1, std::int32_t d2, std::int32_t c) override {
        messages.push_back({s, d1, d2, c});
    }
    void midiModuleSourcesChanged(const std::vector<MIDIEndpoint>&) override { ++sourcesChanged; }
    void midiModuleSourceDisconnected() override { ++sourceDisconnected; }
    void midiModuleDestinationDisconnected() override { ++destinationDisconnected; }
};

class QXMidiEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        makeEngine();
    }
    // Also used in the middle of a test to imitate a restart. The old engine is destroyed before
    // the new one starts, and backend then points to the new layer, so endpoints from the old
    // layer must not be used afterwards. The delegate is set after construction and hears nothing
    // of what the constructor itself does.
    void makeEngine() {
        engine.reset();
        auto made = std::make_unique<InMemoryMIDIBackend>();
        backend = made.get();
        engine = std::make_unique<QXMidiEngine>(std::move(made));
        engine->setDelegate(&delegate);
    }
    // Gives an empty dictionary when nothing has been stored, so that callers can look up keys
    // directly.
    plat::PlistDictionary inSettings() const {
        return plat::UserDefaults::standard().dictionaryForKey(QXMidiEngine::kMidiInSettingsKey).value_or(plat::PlistDictionary{});
    }

    // The home comes first so that it outlasts the engine that stores settings in it; the delegate
    // also precedes the engine, which keeps a pointer to it.
    foundation_test::TemporaryHome home;
    MidiEngineTestDelegate delegate;
    InMemoryMIDIBackend* backend = nullptr;
    std::unique_ptr<QXMidiEngine> engine;
};

TEST(QXMidiEnginePlain, NextMIDIEventStepsByMessageAndNeverPassesTheEnd) {
    struct Case {
        Bytes bytes;
        std::ptrdiff_t next;
    };
    // The expected step follows from the status byte: three bytes for notes, pitch bend and song
    // position, two for program change, channel pressure, time code and song select, one for
    // real-time messages. The pitch bend case ends exactly at the end of its buffer, so its step
    // of 3 must still be allowed.
    const Case cases[] = {
        {{0x90, 60, 100, 0x80}, 3}, {{0xE0, 0, 64}, 3},  {{0xF2, 1, 2, 0xF8}, 3},
        {{0xC0, 5, 0x90}, 2},       {{0xD3, 9}, 2},      {{0xF1, 0x10, 0xF8}, 2}, {{0xF3, 4}, 2},
        {{0xF8, 0xF8}, 1},          {{0xFF}, 1},         {{0xF4}, 1},
        {{0xF0, 0x43, 0x10, 0xF7}, 3},  // system-exclusive data is skipped to its 0xF7
        {{0x3C, 0x40, 0x50, 0x90}, 3},  // a data byte skips to the next status byte
        {{0x90, 60}, 2},                // truncated: the end, not beyond
        {{0xF0, 1, 2}, 3},
    };
    for (const Case& c : cases) {
        const auto* p = c.bytes.data();
        EXPECT_EQ(NextMIDIEvent(p, p + c.bytes.size()) - p, c.next) << std::hex << int(c.bytes[0]);
    }
    const std::uint8_t one = 0x90;
    // For an empty range the result is the end itself, although a status byte lies at that
    // address.
    EXPECT_EQ(NextMIDIEvent(&one, &one), &one);
    // Here one tick of absolute time equals one nanosecond, so both conversions must leave the
    // number unchanged.
    EXPECT_EQ(nanos_to_abs(1'500'000), 1'500'000u);
    EXPECT_EQ(convertTimeInNanoseconds(nanos_to_abs(123'456'789)), 123'456'789u);
}

TEST_F(QXMidiEngineFixture, ChannelFilterPassesOnlyTheSourcesChannel) {
    const auto keys = backend->plugSource("Keys");
    engine->connectMidiSource(keys);
    struct Case {
        std::int32_t filter;
        Bytes bytes;
        bool passes;
    };
    // The filter compares the low four bits of the status, also for system messages. With filter
    // 3, 0xF8 is stopped because its low bits are 8, while 0xF3 passes because its low bits are 3.
    // A filter of -1 lets both channel and system messages through.
    const Case cases[] = {
        {3, {0x93, 60, 100}, true}, {3, {0x94, 60, 100}, false}, {3, {0xF8}, false}, {3, {0xF3, 2}, true},
        {-1, {0x94, 60, 100}, true}, {-1, {0xF8}, true},
    };
    for (const Case& c : cases) {
        engine->setChannelForSource(c.filter, keys);
        // Cleared for each case so that the count covers one injection.
        delegate.messages.clear();
        backend->injectBytes(keys, c.bytes);
        EXPECT_EQ(delegate.messages.size(), c.passes ? 1u : 0u) << std::hex << int(c.bytes[0]) << " filter " << c.filter;
    }
    EXPECT_EQ(engine->channelForSource(keys), -1);
    // A source with no stored settings reads as -1, which means no filtering.
    EXPECT_EQ(engine->channelForSource(MIDIEndpoint{999, "Unknown", {}}), -1);
    // The last case left the filter at -1 and the source is still connected, so only the input
    // switch can stop this note.
    engine->setInputEnabled(false);
    delegate.messages.clear();
    backend->injectBytes(keys, Bytes{0x90, 60, 100});
    EXPECT_TRUE(delegate.messages.empty());
}

TEST_F(QXMidiEngineFixture, ParsesPacketsWithSysexAndUnexpandedRunningStatus) {
    const auto keys = backend->plugSource("Keys");
    engine->connectMidiSource(keys);
    plat::MIDIPacketList list;
    const Bytes sysex{0xF0, 0x43, 0x10, 0xF7};
    // The first byte is data, yet it is split like a status: 0x3C gives status 0x30 and channel
    // 0x0C, with the next two bytes as its data. The parser then skips ahead to the next status
    // byte, so 0x3E is dropped and 0x92 starts the next message. The final 0xC1 has no data left
    // and is reported with zeros.
    const Bytes running{0x3C, 0x40, 0x50, 0x3E, 0x92, 60, 100, 0xC1};  // last message cut short
    list.add(0, sysex);
    list.add(0, running);
    backend->inject(keys, list);
    // System messages keep their full status byte and report channel 0, so 0xF7 does not turn into
    // channel 7. The bytes between 0xF0 and 0xF7 are not reported.
    const std::vector<MidiEngineTestMessage> expected{
        {0xF0, 0, 0, 0},     {0xF7, 0, 0, 0},
        {0x30, 0x40, 0x50, 0x0C},  // the data byte taken as the status
        {0x90, 60, 100, 2},  {0xC0, 0, 0, 1},
    };
    EXPECT_EQ(delegate.messages, expected);
}

TEST_F(QXMidiEngineFixture, ConnectionsAreStoredAndAConnectedSourceIsNotConnectedTwice) {
    const auto keys = backend->plugSource("Keys");
    engine->connectMidiSource(keys);
    engine->connectMidiSource(keys);
    const auto count = std::count(engine->connectedMidiSources().begin(), engine->connectedMidiSources().end(), keys);
    EXPECT_EQ(count, 1);
    // The list could be right while the layer had two receivers, and then each note would arrive
    // twice; this rules that out.
    EXPECT_EQ(backend->receiverCount(keys), 1u);
    EXPECT_EQ(inSettings().get("Keys").get("enabled").asBool(), true);
    EXPECT_EQ(plat::UserDefaults::standard().stringForKey(QXMidiEngine::kLastMidiInDeviceKey), "Keys");
    engine->disconnectMidiSource(keys);
    // Disconnecting keeps the device's entry and turns it off, so its other settings can stay with
    // it.
    EXPECT_EQ(inSettings().get("Keys").get("enabled").asBool(), false);
    EXPECT_EQ(backend->receiverCount(keys), 0u);

    const auto a = backend->plugDestination("Synth A");
    const auto b = backend->plugDestination("Synth B");
    engine->connectMidiDestination(a);
    engine->connectMidiDestination(b);
    // Unlike sources, destinations do not add up: connecting B takes the place of A.
    ASSERT_EQ(engine->connectedMidiDestinations().size(), 1u);
    EXPECT_EQ(engine->connectedMidiDestinations().back(), b);
    engine->disconnectMidiDestination(b);
    EXPECT_TRUE(engine->connectedMidiDestinations().empty());
    // The name of the last output survives the disconnect; only its enabled entry changes.
    EXPECT_EQ(plat::UserDefaults::standard().stringForKey(QXMidiEngine::kLastMidiOutDeviceKey), "Synth B");
    const auto out = plat::UserDefaults::standard().dictionaryForKey(QXMidiEngine::kMidiOutSettingsKey);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->get("Synth B").get("enabled").asBool(), false);
}

// Several processes changing their sources' and destinations' settings at once keep every entry.
TEST_F(QXMidiEngineFixture, SettingsChangedFromSeveralProcessesAtOnceAreAllKept) {
    constexpr int kProcesses = 4;
    constexpr int kChanges = 10;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // Each child gets its own copy of the engine but shares the stored settings. All the
        // entries sit in one dictionary under one key, so an unguarded read, change and write in
        // one process would wipe out entries from another.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit so that it neither returns to the test runner nor runs
        // the fixture's destructors.
        if (pid == 0) {
            for (int i = 0; i < kChanges; ++i) {
                // Process and step are both part of the name, so no two changes concern the same
                // entry and a missing one can only be a lost write.
                const std::string name = "Port " + std::to_string(p) + "_" + std::to_string(i);
                engine->setChannelForSource(i, backend->plugSource(name));
                engine->disconnectMidiDestination(backend->plugDestination(name));
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        // The parent reads the settings only after every child has ended, and a child that crashed
        // also fails the test.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const plat::PlistDictionary in = inSettings();
    const plat::PlistDictionary out =
        plat::UserDefaults::standard().dictionaryForKey(QXMidiEngine::kMidiOutSettingsKey).value_or(plat::PlistDictionary{});
    int kept = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kChanges; ++i) {
            const std::string name = "Port " + std::to_string(p) + "_" + std::to_string(i);
            kept += in.get(name).get("channel").asInteger() == i ? 1 : 0;
            kept += out.get(name).get("enabled").asBool() == false ? 1 : 0;
        }
    // Each name counts once for its channel and once for its disabled output: 2 x 4 x 10 = 80.
    EXPECT_EQ(kept, 2 * kProcesses * kChanges);
}

TEST_F(QXMidiEngineFixture, StartResetsTheInPortAndLoadsStoredDevicesASecondLater) {
    const auto in = engine->getVirtualInPort();
    EXPECT_EQ(in.name, "Tessaryn");
    EXPECT_EQ(inSettings().get("Tessaryn").get("channel").asInteger(), -1);
    EXPECT_EQ(inSettings().get("Tessaryn").get("enabled").asBool(), true);
    EXPECT_TRUE(backend->virtualEndpointsEnabled());
    EXPECT_TRUE(backend->networkSessionEnabled());
    EXPECT_EQ(backend->receiverCount(in), 1u);

    auto settings = inSettings();
    // Stores a device as if an earlier run had connected it, for the engine made below to find.
    settings.set("Keys", plat::PlistDictionary{{"enabled", true}, {"channel", 2}});
    plat::UserDefaults::standard().setDictionary(QXMidiEngine::kMidiInSettingsKey, settings);
    // The stored output has the same name as the engine's own port, so matching by name alone
    // could connect the engine to itself.
    plat::UserDefaults::standard().setString(QXMidiEngine::kLastMidiOutDeviceKey, "Tessaryn");
    makeEngine();
    const auto keys = backend->plugSource("Keys");
    backend->plugDestination("Tessaryn");  // another program's port with our name
    // Runs what is already due without moving the clock, so the delayed load has not yet happened.
    plat::MainQueue::main().runPending();  // the hot-plug reports (no stored last input)
    EXPECT_EQ(engine->connectedMidiSources().size(), 1u) << "only the in port before the delayed load";
    plat::MainQueue::main().advanceBy(0.9);
    EXPECT_EQ(engine->connectedMidiSources().size(), 1u);
    // 0.9 + 0.2 = 1.1 seconds, just past the one-second delay, while the check before it stood
    // just short of it.
    plat::MainQueue::main().advanceBy(0.2);
    const auto& sources = engine->connectedMidiSources();
    EXPECT_NE(std::find(sources.begin(), sources.end(), keys), sources.end());
    // Our own virtual source carries the in port's enabled name but is never connected by it.
    EXPECT_EQ(std::find(sources.begin(), sources.end(), engine->getVirtualOutPort()), sources.end());
    ASSERT_EQ(engine->connectedMidiDestinations().size(), 1u);
    EXPECT_NE(engine->connectedMidiDestinations().back(), engine->getVirtualOutPort());
    // The engine's own virtual destination is excluded as well, which leaves the other program's
    // port as the one connected.
    EXPECT_NE(engine->connectedMidiDestinations().back().uid, InMemoryMIDIBackend::kVirtualDestinationUID);
}

TEST_F(QXMidiEngineFixture, ReconnectsByNameWhenADeviceReappears) {
    const auto first = backend->plugSource("Keys");
    plat::MainQueue::main().runPending();
    // Connecting stores the name, and that name is what lets the engine recognise the device when
    // it returns.
    engine->connectMidiSource(first);
    backend->unplugSource(first);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(delegate.sourceDisconnected, 1);
    EXPECT_EQ(std::count(engine->connectedMidiSources().begin(), engine->connectedMidiSources().end(), first), 1)
        << "a vanished source stays listed";
    // The returning device has the same name but is a different endpoint, so comparing endpoints
    // would not find it.
    const auto second = backend->plugSource("Keys");
    plat::MainQueue::main().runPending();
    const auto& sources = engine->connectedMidiSources();
    EXPECT_NE(std::find(sources.begin(), sources.end(), second), sources.end());
    EXPECT_EQ(std::find(sources.begin(), sources.end(), first), sources.end()) << "the stale entry is replaced";
    // The source was plugged, unplugged and plugged again, and the queue ran after each step, so
    // at least three reports are due.
    EXPECT_GE(delegate.sourcesChanged, 3);
    delegate.messages.clear();
    // Being listed is not enough: a note has to arrive to show that the receiver was attached to
    // the new endpoint.
    backend->injectBytes(second, Bytes{0x90, 60, 1});
    EXPECT_EQ(delegate.messages.size(), 1u);

    const auto synth = backend->plugDestination("Synth");
    plat::MainQueue::main().runPending();
    engine->connectMidiDestination(synth);
    backend->unplugDestination(synth);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(delegate.destinationDisconnected, 1);
    const auto back = backend->plugDestination("Synth");
    plat::MainQueue::main().runPending();
    ASSERT_EQ(engine->connectedMidiDestinations().size(), 1u);
    EXPECT_EQ(engine->connectedMidiDestinations().back(), back);
}

TEST_F(QXMidiEngineFixture, SendApiWritesTheMessagesAndTimesTheNoteOff) {
    const auto synth = backend->plugDestination("Synth");
    // The second argument is the note's length in seconds: the note-on goes out now, and its
    // note-off waits on the main queue.
    engine->sendNoteOnForKey(60, 0.5, 2, synth);
    engine->sendCC(7, 100, 1, synth);
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0xF7};
    engine->sendSysEx(sysex, 4, synth);
    engine->sendStartMsgToDestination(synth);
    engine->sendStopMsgToDestination(synth);
    engine->sendContinueMsgToDestination(synth);
    engine->sendNoteOffForKey(61, 3, synth);
    engine->sendCC(1, 1, 0, std::nullopt);  // no destination: nothing
    // The messages are in the order of the calls. Channels count from zero, so channel 2 gives
    // 0x92, and the note-on is sent with velocity 127.
    const std::vector<Bytes> before{{0x92, 60, 127}, {0xB1, 7, 100}, {0xF0, 0x7E, 0x7F, 0xF7}, {0xFA}, {0xFC}, {0xFB},
                                    {0x83, 61, 0}};
    EXPECT_EQ(backend->sent(synth), before);
    plat::MainQueue::main().advanceBy(0.49);
    EXPECT_EQ(backend->sent(synth).size(), before.size());
    // 0.49 + 0.02 = 0.51 seconds. The two checks place the note-off between them, around the
    // requested half second.
    plat::MainQueue::main().advanceBy(0.02);
    ASSERT_EQ(backend->sent(synth).size(), before.size() + 1);
    EXPECT_EQ(backend->sent(synth).back(), (Bytes{0x82, 60, 0}));
}

TEST_F(QXMidiEngineFixture, RenderThreadOutputReachesTheLastDestinationWithoutAllocating) {
    const std::uint8_t note[] = {0x90, 64, 90};
    EXPECT_FALSE(engine->sendToLastDestinationFromRender(note, 3)) << "no destination connected";
    const auto synth = backend->plugDestination("Synth");
    engine->connectMidiDestination(synth);
    // Four bytes are refused even with a destination connected, and so is a null pointer; the
    // caller learns of it from the return value.
    EXPECT_FALSE(engine->sendToLastDestinationFromRender(note, 4));
    EXPECT_FALSE(engine->sendToLastDestinationFromRender(nullptr, 3));
    {
        // The scope covers just the sends, because setting up the destination and reading back the
        // results may allocate. A render thread must not wait on the heap, so the count has to be
        // exactly zero.
        testing_alloc::AllocationScope scope;
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(engine->sendToLastDestinationFromRender(note, 3));
        EXPECT_EQ(scope.count(), 0u);
    }
    // The output is flushed before it is read back, so the ten messages are counted after delivery
    // and none may be missing.
    ASSERT_TRUE(engine->flushOutput());
    const auto sent = backend->sent(synth);
    ASSERT_EQ(sent.size(), 10u);
    EXPECT_EQ(sent[0], (Bytes{0x90, 64, 90}));
}

// Records the tempo, transport and program-change callbacks; the other callbacks keep the
// behaviour of the base class.
class MidiEngineClockDelegate : public QXMidiEngineDelegate {
public:
    std::vector<float> tempos;
    int starts = 0, stops = 0, programs = 0;
    void midiEngineDidUpdateTempo(QXMidiEngine&, float t) override { tempos.push_back(t); }
    void midiEngineDidReceiveStartMessage(QXMidiEngine&) override { ++starts; }
    void midiEngineDidReceiveStopMessage(QXMidiEngine&) override { ++stops; }
    void midiModuleDidReceiveProgramChange(std::int32_t) override { ++programs; }
};

TEST_F(QXMidiEngineFixture, ClockInterpreterMeasuresTempoAndGates) {
    MidiEngineClockDelegate clock;
    engine->setDelegate(&clock);
    engine->handleMIDIMessageWithStatus(0xFA, 0, 0, 0);
    EXPECT_EQ(clock.starts, 1);
    // MIDI clock sends 24 ticks per beat, so at 100 beats a minute a tick lasts 60e9 / 2400 =
    // 25,000,000 nanoseconds.
    const std::uint64_t tick = nanos_to_abs(static_cast<std::uint64_t>(60e9 / (100.0 * 24.0)));  // 100 bpm
    std::uint64_t t = 1'000'000;
    // 48 ticks make two beats, and the tempo is reported once per beat, hence two entries. The
    // time stamps are passed in directly, so the result does not depend on how fast the test runs.
    for (int i = 0; i < 48; ++i, t += tick) engine->handleMIDIMessageWithStatus(0xF8, 0, 0, t);
    ASSERT_EQ(clock.tempos.size(), 2u);
    EXPECT_FLOAT_EQ(clock.tempos.back(), 100.0f);
    EXPECT_FLOAT_EQ(engine->tempoOutput(), 100.0f);
    engine->handleMIDIMessageWithStatus(0x90, 69, 127, t);
    EXPECT_TRUE(engine->gateOut());
    // Note 69 is the A at 440 Hz, so the output is a frequency while midiOutput keeps the note
    // number.
    EXPECT_NEAR(engine->output(), 440.0f, 0.01f);
    EXPECT_EQ(engine->midiOutput(), 69);
    engine->handleMIDIMessageWithStatus(0x80, 69, 0, t);
    engine->handleMIDIMessageWithStatus(0x80, 69, 0, t);  // a stray note-off leaves the counter at 0
    EXPECT_FALSE(engine->gateOut());
    engine->handleMIDIMessageWithStatus(0x90, 69, 127, t);
    // Had the second note-off taken the counter to -1, this note-on would only bring it back to 0
    // and the gate would stay shut.
    EXPECT_TRUE(engine->gateOut());
    engine->handleMIDIMessageWithStatus(0xFC, 0, 0, t);
    EXPECT_EQ(clock.stops, 1);
    EXPECT_TRUE(engine->resetOutput());
    // The low four bits are the channel, so 0xC3 must still be recognised as a program change.
    engine->handleMIDIMessageWithStatus(0xC3, 5, 0, t);
    EXPECT_EQ(clock.programs, 1);
}

}  // namespace

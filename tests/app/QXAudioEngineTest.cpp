/*
 * Drives the audio engine through its life with a recording test unit, a hand-stepped device and a
 * virtual main-queue clock. The fixture builds an engine but leaves configuring to each test, so
 * channel counts and the unit's recording flag can be changed first. Rendering happens in
 * device->step(), tap work in drainTap(), and queued messages and meter polls only when the main
 * queue is run or advanced. Tests therefore choose the order of these steps, and the delegate's
 * log shows what the engine reported and in what order.
 */
#include "app/QXAudioEngine.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "tests/platform/audio/RecordingAudioUnit.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using plat::ComponentDescription;
using plat::fourCharCode;

const ComponentDescription kAudioEngineTestSynth{plat::ComponentType::MusicDevice, fourCharCode("tsry"),
                                                 fourCharCode("Hlvr"), 0, 0};
// The maker code differs from the synth's in its lower-case h. The start-up test relies on that:
// the engine's component list holds this entry and not the synth.
const ComponentDescription kAudioEngineTestEffect{plat::ComponentType::Effect, fourCharCode("tsfx"),
                                                  fourCharCode("hlvr"), 0, 0};
// Registered, but with a factory that returns null. This reaches the instantiation failure, which
// is a different road from a description the engine loads no unit for.
const ComponentDescription kAudioEngineTestBroken{plat::ComponentType::MusicDevice, fourCharCode("brkn"),
                                                  fourCharCode("Hlvr"), 0, 0};
// Shares type and subtype with the synth and differs only in maker. It is not registered, and the
// engine is expected to start without a unit.
const ComponentDescription kAudioEngineTestForeign{plat::ComponentType::MusicDevice, fourCharCode("tsry"),
                                                   fourCharCode("Othr"), 0, 0};

// Logs the engine's calls as short strings in arrival order, so a test can compare a whole
// sequence at once. Meters keep only the latest reading; an empty vector after a clear() means
// that none has come since.
class AudioEngineTestDelegate : public QXAudioEngineDelegate {
public:
    std::vector<std::string> events;
    std::vector<float> meters;
    std::shared_ptr<plat::AudioUnitBase> unit;
    std::vector<std::string> debug;
    std::vector<std::array<std::int32_t, 4>> midi;

    void engineConfigurationHasChanged() override { events.push_back("config"); }
    void engineDidCreateAudioUnit(const std::shared_ptr<plat::AudioUnitBase>& u) override {
        unit = u;
        events.push_back(u ? "unit" : "no unit");
    }
    void engineDidConnectNodes(QXAudioEngine&) override { events.push_back("connected"); }
    void engineDidStart(QXAudioEngine&) override { events.push_back("started"); }
    void engineDidFailToStart(QXAudioEngine&, const std::string&) override { events.push_back("failed"); }
    void engineDidUpdateMeters(QXAudioEngine&, float a, float b, float c, float d, float e, float f, float g,
                               float h) override {
        meters = {a, b, c, d, e, f, g, h};
    }
    // The tempo is cut to a whole number for the log: 250.9 is recorded as "tempo 250".
    void engineDidUpdateTempo(QXAudioEngine&, float tempo) override { events.push_back("tempo " + std::to_string(int(tempo))); }
    void engineDidReceiveMIDI(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) override {
        midi.push_back({a, b, c, d});
    }
    void engineWantsToPrintDebugMessage(const std::string& text) override { debug.push_back(text); }
    int count(const std::string& e) const { return static_cast<int>(std::count(events.begin(), events.end(), e)); }
};

class QXAudioEngineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        plat::linkUseLocalSessions(true);
        session.setDeviceFactory([this] {
            // The channel counts are read when the factory runs, so changing them has no effect on
            // a device already made. The local `made` hides the fixture's counter of the same
            // name.
            auto made = std::make_unique<plat::ManualAudioDevice>("Test Out", outputChannels, inputChannels);
            device = made.get();
            return made;
        });
        registry.registerComponent(kAudioEngineTestSynth, "Halvarn: Test Synth", 1, [this](auto& d, auto o) {
            // Counts synth instantiations only, which lets the device-loss test prove that the
            // unit was kept.
            ++made;
            auto unit = std::make_shared<audio_test::RecordingAudioUnit>(d, o);
            // Copied once, when the unit is made: a test has to set the fixture's flag before
            // configure().
            unit->recording = recording;
            return std::shared_ptr<plat::AudioUnitBase>(unit);
        });
        registry.registerUnit<audio_test::RecordingAudioUnit>(kAudioEngineTestEffect, "Halvarn: Test Effect", 1);
        registry.registerComponent(kAudioEngineTestBroken, "Halvarn: Broken", 1,
                                   [](auto&, auto) { return std::shared_ptr<plat::AudioUnitBase>(); });
        midi = std::make_unique<QXMidiEngine>(std::make_unique<plat::InMemoryMIDIBackend>());
        mapper = std::make_unique<QXMidiMapper>();
        engine = std::make_unique<QXAudioEngine>(*midi, session, registry, *mapper);
        engine->setManualTapDelivery(true);
    }
    void TearDown() override {
        engine.reset();
        plat::linkUseLocalSessions(false);
    }
    void configure(const ComponentDescription& description = kAudioEngineTestSynth) {
        engine->configureWithDelegate(&delegate, description, "key");
    }
    // Valid only after a configure() that loaded a RecordingAudioUnit. With the broken or foreign
    // description auUnit() is null and must not be dereferenced.
    audio_test::RecordingAudioUnit& unit() { return static_cast<audio_test::RecordingAudioUnit&>(*engine->auUnit()); }
    // Device buffers of 1024 frames; each makes one tap buffer.
    void tapBuffers(int count) {
        // The assertion leaves only this helper when it fails, not the calling test. The tap is
        // drained once, after the last step, so several buffers can be waiting by then.
        for (int i = 0; i < count; ++i) ASSERT_TRUE(device->step(1024));
        engine->engine()->drainTap();
    }

    foundation_test::TemporaryHome home;
    std::uint32_t outputChannels = 2;
    std::uint32_t inputChannels = 0;
    bool recording = true;
    int made = 0;
    plat::AudioSession session;
    plat::ManualAudioDevice* device = nullptr;
    plat::ComponentRegistry registry;
    std::unique_ptr<QXMidiEngine> midi;
    std::unique_ptr<QXMidiMapper> mapper;
    AudioEngineTestDelegate delegate;
    std::unique_ptr<QXAudioEngine> engine;
};

TEST_F(QXAudioEngineFixture, StartUpFollowsTheComponentType) {
    struct Case {
        const char* name;
        ComponentDescription description;
        bool unit, input;
        // The counts match a chain: mixer to output alone is 1, a unit in front makes 2, and an
        // effect with its input and input mixer makes 4.
        std::size_t connections;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"instrument", kAudioEngineTestSynth, true, false, 2, {"unit", "connected", "started"}},
        {"effect", kAudioEngineTestEffect, true, true, 4, {"unit", "connected", "started"}},
        {"foreign maker", kAudioEngineTestForeign, false, false, 1, {"no unit", "connected", "started"}},
        {"zero description", ComponentDescription{}, false, false, 1, {"no unit", "connected", "started"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The new engine is constructed before the assignment destroys the previous one, so for a
        // moment both use the same session, registry and mapper.
        engine = std::make_unique<QXAudioEngine>(*midi, session, registry, *mapper);
        engine->setManualTapDelivery(true);
        delegate.events.clear();
        // The zero case leaves the later arguments out, which also exercises their defaults.
        if (c.description == ComponentDescription{}) engine->configureWithDelegate(&delegate);
        else configure(c.description);
        EXPECT_EQ(delegate.events, c.events);
        EXPECT_EQ(engine->auUnit() != nullptr, c.unit);
        EXPECT_EQ(engine->input() != nullptr, c.input);
        EXPECT_EQ(engine->inputMixer() != nullptr, c.input);
        EXPECT_EQ(engine->engine()->connections().size(), c.connections);
        EXPECT_TRUE(engine->isRunning());
        // The tap sits on the unit's node, so without a unit there is none. The null check comes
        // first because hasTap() needs a node to look at.
        EXPECT_EQ(engine->unitNode() && engine->engine()->hasTap(*engine->unitNode()), c.unit);
        EXPECT_EQ(session.category(), c.input ? plat::AudioSession::kCategoryPlayAndRecord
                                              : plat::AudioSession::kCategoryPlayback);
        if (c.unit) {
            EXPECT_EQ(engine->auUnit()->maximumFramesToRender(), 256u);
            EXPECT_EQ(mapper->parameterTree(), engine->auUnit()->parameterTree());
            const auto toMixer = engine->engine()->inputConnection(*engine->mixer());
            ASSERT_TRUE(toMixer);
            EXPECT_EQ(toMixer->from, engine->unitNode());
        }
        EXPECT_NE(engine->linkRef(), nullptr);
        // Only the maker's lower-case code is listed: the effect's.
        ASSERT_EQ(engine->availableAudioUnitComponents().size(), 1u);
        EXPECT_EQ(engine->availableAudioUnitComponents()[0].description, kAudioEngineTestEffect);
    }
}

TEST_F(QXAudioEngineFixture, FailedInstantiationIsToldAndNothingStarts) {
    configure(kAudioEngineTestBroken);
    // Unlike the foreign maker, whose graph starts without a unit, a unit that was found but could
    // not be made ends the start: nothing is connected and the delegate hears "failed".
    EXPECT_EQ(delegate.events, (std::vector<std::string>{"no unit", "failed"}));
    EXPECT_FALSE(engine->isRunning());
    EXPECT_EQ(engine->auUnit(), nullptr);
    EXPECT_TRUE(engine->engine()->connections().empty());
}

TEST_F(QXAudioEngineFixture, ChannelMapsFollowTheActiveSlots) {
    struct Case {
        std::uint32_t channels;
        // Entry i is the device channel given to slot i, with -1 for none. The resulting map is
        // turned round: its index is the device channel and its value the slot. Slots {-1, 0} on
        // one channel put slot 1 on channel 0, so the map is {1}.
        std::array<std::int32_t, 2> slots;
        std::vector<std::int32_t> map;
    };
    const Case cases[] = {
        {2, {0, 1}, {0, 1}},   {2, {1, 0}, {1, 0}},    {2, {0, -1}, {0, -1}}, {2, {-1, -1}, {-1, -1}},
        {2, {1, 1}, {-1, 1}},  // one channel for both slots: slot 1 wins
        {1, {0, 1}, {0}},      {1, {-1, 0}, {1}},      {2, {0, 7}, {0, -1}},  // past the map: nothing written
    };
    for (const Case& c : cases) {
        outputChannels = c.channels;
        // The session is switched off before the next engine is configured, so that a device with
        // the new channel count is made rather than the old one kept.
        session.setActive(false);
        engine = std::make_unique<QXAudioEngine>(*midi, session, registry, *mapper);
        engine->setManualTapDelivery(true);
        configure();
        engine->setActiveOutputChannel(c.slots[0], 0);
        engine->setActiveOutputChannel(c.slots[1], 1);
        EXPECT_EQ(engine->output()->channelMap(), c.map) << c.channels << " channels, slots " << c.slots[0] << " "
                                                         << c.slots[1];
    }
    // An effect's input map: one device channel writes only entry 0.
    outputChannels = 1;
    inputChannels = 2;
    session.setActive(false);
    engine = std::make_unique<QXAudioEngine>(*midi, session, registry, *mapper);
    engine->setManualTapDelivery(true);
    configure(kAudioEngineTestEffect);
    // Here the direction is the reverse of the output map: entry 0 stands for the slot and holds
    // device channel 1.
    engine->setActiveInputChannel(1, 0);
    EXPECT_EQ(engine->input()->channelMap(), (std::vector<std::int32_t>{1}));
    EXPECT_EQ(engine->availableOutputChannels().size(), 1u);
    EXPECT_EQ(engine->availableInputChannels().size(), 2u);
}

TEST_F(QXAudioEngineFixture, StartingARunningGraphSendsNoSecondStart) {
    configure();
    // Both calls find the graph running, so neither may report a start, and the tap on the unit
    // has to survive them.
    engine->startEngine();
    engine->restartEngine();
    EXPECT_EQ(delegate.count("started"), 1);
    EXPECT_TRUE(engine->engine()->hasTap(*engine->unitNode()));
    engine->stopEngine();
    EXPECT_TRUE(engine->isRunning()) << "isRunning is never set back";
    engine->startEngine();
    // Since isRunning() stays true after a stop, the second "started" message is what shows that
    // the graph really was started again.
    EXPECT_EQ(delegate.count("started"), 2);
}

TEST_F(QXAudioEngineFixture, ConfigurationChangeRewiresAndALossRestartsWithOneLinkSession) {
    configure();
    auto* link = engine->linkRef();
    engine->engine()->postConfigurationChange();
    // The change is handled on the main queue, so nothing reaches the delegate until the queue is
    // run.
    plat::MainQueue::main().runPending();
    EXPECT_EQ(delegate.count("config"), 1);
    EXPECT_EQ(delegate.count("started"), 1) << "the graph kept running";

    // Kept only to compare addresses. The session may have let the old device go by then, so it
    // must not be dereferenced.
    auto* before = device;
    const auto unit = engine->auUnit();
    // Handling this failure runs the device factory again, which points `device` at the
    // replacement. The checks after runPending() therefore look at the new one.
    device->fail("back end went away");
    plat::MainQueue::main().runPending();
    // The unit plays on in the new graph: its sound is not reloaded.
    EXPECT_EQ(made, 1) << "the unit was made again";
    EXPECT_EQ(engine->auUnit(), unit);
    EXPECT_NE(device, before) << "a fresh device";
    EXPECT_TRUE(device->isRunning());
    EXPECT_EQ(engine->linkRef(), link);
    // One message for the posted change and one for the loss. Only the loss stopped the graph, so
    // only it adds a "started".
    EXPECT_EQ(delegate.count("config"), 2);
    EXPECT_EQ(delegate.count("started"), 2);

    // One set of session observers after the restart: one route change, one message.
    delegate.events.clear();
    // Delivered at once, without running the queue. Had the restart added a second set of
    // observers, the count would be 2.
    session.postRouteChange(1);
    EXPECT_EQ(delegate.count("config"), 1);
    session.postInterruption(false);
    EXPECT_TRUE(engine->engine()->isRunning());
}

TEST_F(QXAudioEngineFixture, TempoWindowAndMessageOnTheMainQueue) {
    configure();
    struct Case {
        double bpm;
        bool accepted;
    };
    // The cases sit on both sides of each limit: 20 is in and 19.99 out, 250.9 is in and 251 out.
    // NaN fails every ordered comparison, so the range test has to accept what lies inside rather
    // than reject what lies outside.
    for (const Case c : {Case{20.0, true}, Case{19.99, false}, Case{251.0, false}, Case{250.9, true},
                         Case{std::nan(""), false}}) {
        delegate.events.clear();
        // Gives each case a known starting tempo and one message. An accepted value adds a second,
        // a refused one leaves 90 in place. The message comes even if the tempo was 90 already, as
        // it is after a refused case.
        engine->setBpm(90.0);
        engine->setBpm(c.bpm);
        plat::MainQueue::main().runPending();
        EXPECT_EQ(engine->bpm(), c.accepted ? c.bpm : 90.0) << c.bpm;
        EXPECT_EQ(delegate.events.size(), c.accepted ? 2u : 1u) << c.bpm;
        if (c.accepted) {
            EXPECT_EQ(delegate.events.back(), "tempo " + std::to_string(int(c.bpm)));
        }
    }
}

TEST_F(QXAudioEngineFixture, TapCommitsTempoToLinkUnlessTheLockIsBusy) {
    recording = false;
    configure();
    plat::linkSetEnabled(engine->linkRef(), true);
    EXPECT_EQ(engine->bpm(), 120.0);
    engine->setBpm(140.0);
    // drainTap() runs on this same thread, so a tap that waited for the lock would hang here. It
    // has to try the lock and go on without the requests.
    engineDataLock();  // the main thread holds it: the tap gets no requests
    tapBuffers(1);
    // The tap publishes Link's own tempo, still 120, because the request for 140 could not be
    // collected.
    EXPECT_EQ(engine->bpm(), 120.0);
    // The request has not been copied to the tap's local data either: it stays in the shared data
    // until a later buffer gets the lock.
    EXPECT_EQ(engine->linkData().localEngineData.proposeBpm, kInvalidBeatTime);
    engineDataUnlock();
    tapBuffers(1);
    // With the lock free, the next buffer moves the request from shared to local data, commits it
    // to Link and publishes 140. Clearing the shared copy keeps it from being committed again.
    EXPECT_EQ(engine->bpm(), 140.0);
    EXPECT_EQ(engine->linkData().sharedEngineData.proposeBpm, kInvalidBeatTime) << "the request was moved";
    auto* app = plat::linkCaptureAppSessionState(engine->linkRef());
    EXPECT_EQ(plat::linkGetTempo(app), 140.0);
    // The musical-context block reads the published tempo.
    double tempo = 0.0;
    ASSERT_NE(unit().musicalContextBlock(), nullptr);
    // Passing null for a value means it is not wanted; only the tempo is filled in.
    EXPECT_TRUE((*unit().musicalContextBlock())(&tempo, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(tempo, 140.0);
}

TEST_F(QXAudioEngineFixture, TransportCountsTapBuffersWhilePlaying) {
    recording = false;
    configure();
    const auto transport = [&] {
        // Start values the engine would not report, so a block that left its outputs untouched
        // could not pass.
        plat::HostTransportFlags flags = 99;
        double position = -1.0;
        (*unit().transportStateBlock())(&flags, &position, nullptr, nullptr);
        return std::pair{flags, position};
    };
    // Buffers rendered before playback starts must not be counted: both flags and position stay 0.
    tapBuffers(2);
    EXPECT_EQ(transport(), (std::pair<plat::HostTransportFlags, double>{0, 0.0}));
    engine->startPlayback();
    tapBuffers(3);
    // The flag value 2 is the moving state. The position starts at 1 and gains 1024 for each tap
    // buffer, giving 3073 after three.
    EXPECT_EQ(transport(), (std::pair<plat::HostTransportFlags, double>{2, 1.0 + 3 * 1024}));
    engine->stopPlayback();
    // Stopping clears the position instead of holding it, so the next start counts from the
    // beginning.
    tapBuffers(1);
    EXPECT_EQ(transport(), (std::pair<plat::HostTransportFlags, double>{0, 0.0}));
}

TEST_F(QXAudioEngineFixture, DeviceMessagesReachTheUnitByteForByte) {
    configure();
    struct Case {
        std::int32_t status, d1, d2, channel;
        std::vector<std::uint8_t> bytes;  // empty: dropped
    };
    const Case cases[] = {
        {0x90, 60, 100, 2, {0x92, 60, 100}}, {0xC0, 5, 0, 0, {0xC0, 5}}, {0xD0, 70, 0, 3, {0xD3, 70}},
        {0xF8, 0, 0, 0, {0xF8}},             {0xE0, 0, 64, 15, {0xEF, 0, 64}}, {0, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        unit().calls.clear();
        delegate.midi.clear();
        engine->midiModuleDidReceiveStatus(c.status, c.d1, c.d2, c.channel);
        // The message reaches the unit as an event of a render call, so one device buffer has to
        // be rendered before looking.
        ASSERT_TRUE(device->step(256));
        std::vector<std::uint8_t> got;
        // Joins the events of all recorded calls, as one device buffer may be rendered in more
        // than one call.
        for (const auto& call : unit().calls)
            for (const auto& e : call.events) got.insert(got.end(), e.bytes.begin(), e.bytes.end());
        EXPECT_EQ(got, c.bytes) << std::hex << c.status;
        EXPECT_EQ(delegate.midi.size(), c.bytes.empty() ? 0u : 1u);
    }
    plat::MainQueue::main().runPending();
    // The debug text is sent for each message, the dropped one included, though the delegate's
    // MIDI call is not. It is queued, which is why the main queue runs first.
    ASSERT_EQ(delegate.debug.size(), std::size(cases));
    EXPECT_EQ(delegate.debug[0], "status:144 data:60 100 (ch:2)");
}

TEST_F(QXAudioEngineFixture, InterAppCallbackTakesTheControllerPathAndMasksItsInput) {
    configure();
    // The controller setting is switched on, and controller 20 is mapped to the gain, before any
    // message is sent.
    plat::UserDefaults::standard().setBool(QXAudioEngine::kMidiReceiveCCKey, true);
    mapper->setMapping(20, audio_test::RecordingAudioUnit::kGain);
    auto* gain = engine->auUnit()->parameterTree()->parameterWithAddress(audio_test::RecordingAudioUnit::kGain);
    ASSERT_NE(gain, nullptr);
    // Starting from 0 proves that the 1.0 read below came from the controller: 127 is the top of
    // its range and gives the full value.
    gain->setValue(0.0f);
    MIDIEventProcCallBack(engine.get(), 0xB0, 20, 127, 0);
    EXPECT_FLOAT_EQ(gain->value(), 1.0f) << "mapped through the mapper";
    // Controller 0 is the bank select. It only stores the bank, which the program change after it
    // puts into its log line.
    MIDIEventProcCallBack(engine.get(), 0xB0, 0, 9, 0);
    EXPECT_EQ(engine->midiProgramBank(), 9);
    // Takes away earlier lines, so the search below sees only what the program change wrote.
    foundation_test::takeDiagnostics();
    MIDIEventProcCallBack(engine.get(), 0xC0, 12, 0, 0);
    bool logged = false;
    for (const auto& line : foundation_test::takeDiagnostics())
        logged = logged || line == "[MIDI] received program change: 12 (bank:9) \n";
    EXPECT_TRUE(logged);

    unit().calls.clear();
    // 0xB1: the status road; out-of-range values are masked to a byte and 7-bit data.
    MIDIEventProcCallBack(engine.get(), 0x1B1, 0x87, 0xFF, 0);
    // A null engine has to be ignored; the byte comparison below would show this note if it got
    // through.
    MIDIEventProcCallBack(nullptr, 0x90, 1, 1, 0);
    ASSERT_TRUE(device->step(256));
    std::vector<std::uint8_t> got;
    for (const auto& call : unit().calls)
        for (const auto& e : call.events) got.insert(got.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(got, (std::vector<std::uint8_t>{0xB1, 0x07, 0x7F}));
    ASSERT_GE(delegate.midi.size(), 3u);
    // On the controller path the delegate gets the controller number and value first, without a
    // status byte.
    EXPECT_EQ(delegate.midi[0], (std::array<std::int32_t, 4>{20, 127, 0, 0}));
}

TEST_F(QXAudioEngineFixture, MetersTickOnTheDisplayLinkWithSilentInputs) {
    recording = false;
    configure();
    // Renders 25600 frames, so the mixer's meters have time to settle before they are read.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(device->step(256));
    // The extra microsecond keeps rounding from leaving the clock just short of the second display
    // frame.
    plat::MainQueue::main().advanceBy(2.0 / plat::MainQueue::kDefaultDisplayRefreshRate + 1e-6);
    ASSERT_EQ(delegate.meters.size(), 8u);
    // The test unit fills its output with 0.25, which is about -12.04 dB.
    const float level = 20.0f * std::log10(0.25f);
    EXPECT_EQ(delegate.meters[0], plat::AudioMixerNode::kMeterFloorDb);
    EXPECT_EQ(delegate.meters[1], plat::AudioMixerNode::kMeterFloorDb);
    EXPECT_NEAR(delegate.meters[2], level, 1.0);
    EXPECT_NEAR(delegate.meters[3], level, 1.0);
    EXPECT_NEAR(delegate.meters[6], level, 0.01);
    engine->setMuteOutput(true);
    EXPECT_EQ(engine->outputVolume(), 0.0f);
    EXPECT_FALSE(engine->muteOutput());
}

TEST_F(QXAudioEngineFixture, MeterLinkStopsAtTheFloorAndSoundStartsItAgain) {
    recording = false;
    configure();
    unit().fill = 0.0f;
    auto& queue = plat::MainQueue::main();
    // The time between two meter readings in seconds: the display link fires at the refresh rate,
    // and only one in kMeterFrameInterval frames is read.
    const double poll = QXAudioEngine::kMeterFrameInterval / plat::MainQueue::kDefaultDisplayRefreshRate;
    const float floor = plat::AudioMixerNode::kMeterFloorDb;
    // The first reading comes one poll after the start; the link stops at the settling one.
    for (int i = 0; i < QXAudioEngine::kMeterSettleFrames; ++i) {
        EXPECT_TRUE(engine->metersRefreshing()) << "poll " << i;
        tapBuffers(1);
        queue.advanceBy(poll + 1e-6);
    }
    ASSERT_EQ(delegate.meters.size(), 8u);
    EXPECT_EQ(delegate.meters[2], floor);
    EXPECT_EQ(delegate.meters[6], floor);
    EXPECT_FALSE(engine->metersRefreshing());

    // Silence keeps it stopped; the first sounding tap buffer starts it.
    delegate.meters.clear();
    tapBuffers(2);
    queue.advanceBy(1.0);
    EXPECT_TRUE(delegate.meters.empty());
    unit().fill = 0.25f;
    // The restart depends on the drained tap, not on the clock: the tap notices the sound, and the
    // reading follows one poll later.
    tapBuffers(1);
    queue.advanceBy(poll + 1e-6);
    EXPECT_TRUE(engine->metersRefreshing());
    ASSERT_EQ(delegate.meters.size(), 8u);
    EXPECT_NEAR(delegate.meters[6], 20.0f * std::log10(0.25f), 0.01);
}

TEST_F(QXAudioEngineFixture, MeterLinkRunsOnWithInputMeters) {
    recording = false;
    configure(kAudioEngineTestEffect);
    unit().fill = 0.0f;
    // Four times the settling time with a silent unit. An effect also has live input meters, so a
    // silent output is no reason to stop the link.
    for (int i = 0; i < 4 * QXAudioEngine::kMeterSettleFrames; ++i) {
        tapBuffers(1);
        plat::MainQueue::main().advanceBy(QXAudioEngine::kMeterFrameInterval / plat::MainQueue::kDefaultDisplayRefreshRate);
    }
    EXPECT_TRUE(engine->metersRefreshing());
}

TEST_F(QXAudioEngineFixture, UnitMidiLeavesThroughTheConnectedDestination) {
    // The fixture keeps no pointer to the MIDI layer; the cast holds because SetUp() gave the
    // engine this very type.
    auto* backend = static_cast<plat::InMemoryMIDIBackend*>(&midi->midi());
    configure();
    const auto synth = backend->plugDestination("Synth");
    // The unit sends this note on each render while the list is filled. The first step comes
    // before the connection and the second after it, so exactly one note in the result shows that
    // the earlier one was not kept for later delivery.
    unit().midiToSend = {{0x90, 64, 100}};
    ASSERT_TRUE(device->step(256));
    midi->connectMidiDestination(synth);
    ASSERT_TRUE(device->step(256));
    unit().midiToSend.clear();
    ASSERT_TRUE(midi->flushOutput());
    EXPECT_EQ(backend->sent(synth), (std::vector<std::vector<std::uint8_t>>{{0x90, 64, 100}}));
}

TEST(QXAudioEnginePlain, ClickRendererPlacesAccentedBeats) {
    constexpr double rate = 44100.0;
    // Filled with 1.0, so a sample the renderer failed to overwrite would break the 0.5 limit
    // checked at the end.
    std::vector<float> buffer(100000, 1.0f);
    renderClickIntoBuffer(static_cast<std::uint32_t>(buffer.size()), buffer.data(), rate, 120.0f);
    EXPECT_FLOAT_EQ(buffer[0], 0.5f);
    struct Case {
        std::size_t start;
        double frequency;
    };
    // At 120 beats a minute a beat lasts 22050 frames, so five beats start inside the 100000
    // frames. The first and the fifth are accented with the higher pitch, which makes a bar of
    // four.
    for (const Case c : {Case{0, 1760.0}, Case{22050, 1046.5}, Case{44100, 1046.5}, Case{66150, 1046.5},
                         Case{88200, 1760.0}}) {
        EXPECT_FLOAT_EQ(buffer[c.start], 0.5f) << c.start;
        // For later clicks the index is start - 1, the last silent sample before the beat. The
        // first click has none before it, so sample 4410, 100 ms in, is looked at instead.
        EXPECT_EQ(buffer[c.start - (c.start ? 1 : 0) + (c.start ? 0 : 4410)], 0.0f) << "silence after 100 ms";
        // Pitch by zero crossings over the first 50 ms of the click.
        int crossings = 0;
        for (std::size_t i = c.start + 1; i < c.start + 2205; ++i)
            crossings += (buffer[i - 1] < 0.0f) != (buffer[i] < 0.0f);
        // Two crossings make one period: 1760 Hz gives 176 crossings in 50 ms. One crossing more
        // or less shifts the result by 10 Hz, so the tolerance allows for two.
        EXPECT_NEAR(crossings / 2.0 / 0.05, c.frequency, 25.0) << c.start;
        EXPECT_EQ(buffer[c.start + 4410], 0.0f);
    }
    for (float s : buffer) ASSERT_LE(std::fabs(s), 0.5f);
}

}  // namespace

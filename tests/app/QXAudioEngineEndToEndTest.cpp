// The product unit hosted by the audio engine on the manual device, MIDI through the in-memory
// MIDI layer: what a player hears and what leaves for other programs.
#include "app/QXAudioEngine.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Keeps the unit the engine hands over, so the tests can reach its parameter tree and transport
// block without asking the engine for it.
class EndToEndTestDelegate : public QXAudioEngineDelegate {
public:
    std::shared_ptr<plat::AudioUnitBase> unit;
    void engineDidCreateAudioUnit(const std::shared_ptr<plat::AudioUnitBase>& u) override { unit = u; }
};

// Wires the real engine to a hand-stepped device and an in-memory MIDI layer. Nothing sounds until
// a test calls play(), which steps the device and drains the tap on the test's own thread.
class QXAudioEngineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        plat::linkUseLocalSessions(true);
        // The session owns the device; the fixture keeps only a raw pointer, overwritten whenever
        // the factory runs. The factory has to be in place before the engine is configured,
        // because configuring starts the audio.
        session.setDeviceFactory([this] {
            auto made = std::make_unique<plat::ManualAudioDevice>("Test Out", 2);
            device = made.get();
            return made;
        });
        registry.registerUnit<TZ1Unit>(TZ1Unit::kComponentDescription, TZ1Unit::kComponentName, 1);
        auto layer = std::make_unique<plat::InMemoryMIDIBackend>();
        // The raw pointer has to be taken before the move: afterwards the MIDI engine owns the
        // layer and `layer` is null.
        backend = layer.get();
        midi = std::make_unique<QXMidiEngine>(std::move(layer));
        mapper = std::make_unique<QXMidiMapper>();
        engine = std::make_unique<QXAudioEngine>(*midi, session, registry, *mapper);
        engine->setManualTapDelivery(true);
        engine->configureWithDelegate(&delegate, TZ1Unit::kComponentDescription, "key");
        ASSERT_NE(delegate.unit, nullptr);
        ASSERT_TRUE(engine->isRunning());
    }
    void TearDown() override {
        // The engine goes first, while Link still uses local sessions.
        engine.reset();
        plat::linkUseLocalSessions(false);
    }
    // Device buffers of 256 frames for `seconds`, left channel kept.
    std::vector<float> play(double seconds) {
        std::vector<float> left;
        // The count is cut to whole buffers: 0.1 s is 4410 frames, 17.2 buffers, so 17 are played,
        // 4352 frames in all.
        const int buffers = static_cast<int>(seconds * 44100.0 / 256.0);
        for (int i = 0; i < buffers; ++i) {
            EXPECT_TRUE(device->step(256));
            left.insert(left.end(), device->output(0).begin(), device->output(0).begin() + 256);
            // With manual delivery, finished tap buffers wait for this call. Without it the
            // transport position would not move.
            engine->engine()->drainTap();
        }
        return left;
    }
    void setParameter(const std::string& identifier, float value) {
        // An identifier missing from the tree is skipped without a failure, so a mistyped name
        // shows up only in a test's later expectations.
        if (auto* p = delegate.unit->parameterTree()->parameterForKeyPath("tessaryn." + identifier)) p->setValue(value);
    }

    foundation_test::TemporaryHome home;
    plat::AudioSession session;
    plat::ManualAudioDevice* device = nullptr;
    plat::ComponentRegistry registry;
    plat::InMemoryMIDIBackend* backend = nullptr;
    std::unique_ptr<QXMidiEngine> midi;
    std::unique_ptr<QXMidiMapper> mapper;
    EndToEndTestDelegate delegate;
    // Declared last and so destroyed first: it is built from references to the MIDI engine,
    // session, registry and mapper above.
    std::unique_ptr<QXAudioEngine> engine;
};

TEST_F(QXAudioEngineEndToEnd, NoteIntoTheInPortSoundsAtItsPitch) {
    const std::vector<float> before = play(0.1);
    EXPECT_TRUE(testing_signal::allZero(before));
    const std::uint8_t on[] = {0x90, 57, 100};  // A3, 220 Hz
    backend->injectBytes(midi->getVirtualInPort(), on);
    const std::vector<float> held = play(0.6);
    ASSERT_TRUE(testing_signal::allFinite(held));
    // Drops the first 8820 samples, 0.2 s, so that the attack affects neither the level nor the
    // pitch.
    const std::vector<float> steady(held.begin() + 8820, held.end());
    EXPECT_GT(testing_signal::rms(steady), 0.01);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(steady, 44100.0), 220.0, 1.5);
}

TEST_F(QXAudioEngineEndToEnd, TransportStartReachesTheUnit) {
    plat::HostTransportFlags flags = 0;
    double position = 0.0;
    const auto* transport = delegate.unit->transportStateBlock();
    ASSERT_NE(transport, nullptr);
    engine->startPlayback();
    // 17 device buffers give 4352 frames, which fill four tap buffers and leave 256 frames over.
    // The position starts at 1 when playback starts, hence 1 + 4096 = 4097.
    play(0.1);  // four tap buffers of 1024 frames
    (*transport)(&flags, &position, nullptr, nullptr);
    EXPECT_EQ(flags, plat::HostTransport::Moving);
    EXPECT_EQ(position, 1.0 + 4 * 1024);
}

TEST_F(QXAudioEngineEndToEnd, GeneratedMidiLeavesThroughTheConnectedDestination) {
    const auto synth = backend->plugDestination("Synth");
    midi->connectMidiDestination(synth);
    setParameter("midiOutEnabled", 1.0f);
    setParameter("midiOutTriggerSource", static_cast<float>(TZ1Unit::TriggerKey));
    setParameter("midiOutNoteSource", static_cast<float>(TZ1Unit::NoteUser));
    setParameter("midiOutCustomNote", 39.0f);
    // Renders eight buffers with the new settings before the key arrives.
    play(0.05);
    // The key played is 64, while the expected note is 60, so a unit that merely passed its input
    // through would fail.
    const std::uint8_t on[] = {0x90, 64, 100};
    backend->injectBytes(midi->getVirtualInPort(), on);
    play(0.1);
    ASSERT_TRUE(midi->flushOutput());
    const auto sent = backend->sent(synth);
    const std::vector<std::uint8_t> noteOn{0x90, 0x3C, 0x7F};  // the user note 39 + 21 at full velocity
    // Searches rather than compares the whole list, since other messages, such as a note-off, may
    // be sent too.
    EXPECT_NE(std::find(sent.begin(), sent.end(), noteOn), sent.end());
}

}  // namespace

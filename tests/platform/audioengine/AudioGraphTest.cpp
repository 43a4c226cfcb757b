/*
 * Runs the audio graph without sound hardware and checks what comes out at the device. The session
 * gets its device from a factory; each step() on that device asks the graph for a number of
 * frames, which it cuts into slices and pulls through the unit, the main mixer and the output
 * node. The unit's constant level makes the result easy to predict. Meters and taps are read along
 * the way. Most tests set the pace by stepping, while the last lets the null device run on real
 * time.
 */
#include "platform/audioengine/AudioGraph.h"

#include "platform/audioengine/ManualAudioDevice.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/platform/audio/RecordingAudioUnit.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

using plat::AudioGraph;
using plat::ManualAudioDevice;

// A session on a manual device and a graph: unit → main mixer → output.
class AudioGraphFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        session = std::make_unique<plat::AudioSession>();
        // The factory reads outputChannels and failStart when it is called, so a test can still
        // change them after SetUp as long as no device has been made yet.
        session->setDeviceFactory([this] {
            auto made = std::make_unique<ManualAudioDevice>("Test Device", outputChannels);
            made->setFailStart(failStart);
            // Ownership goes to the session with the return. This pointer is for stepping and is
            // replaced whenever a new device is made, so a copy of the old one must not be
            // dereferenced afterwards.
            device = made.get();
            return made;
        });
        graph = std::make_unique<AudioGraph>(*session);
        // Tap blocks then wait for drainTap() and arrive on the test's own thread.
        graph->setManualTapDelivery(true);
        unit = std::make_shared<audio_test::RecordingAudioUnit>();
        // Small enough that ordinary device buffers have to be cut up.
        unit->setMaximumFramesToRender(256);
        node = std::make_shared<plat::AudioUnitNode>(unit);
        graph->attach(node);
    }
    void wire() {
        graph->connect(*node, graph->mainMixerNode(), 0, 0, std::nullopt);
        graph->connect(graph->mainMixerNode(), graph->outputNode(), 0, 0, std::nullopt);
    }

    foundation_test::TemporaryHome home;
    std::uint32_t outputChannels = 2;
    bool failStart = false;
    // Declared before graph so that it is destroyed after it, since the graph is built on a
    // reference to this session.
    std::unique_ptr<plat::AudioSession> session;
    ManualAudioDevice* device = nullptr;
    std::unique_ptr<AudioGraph> graph;
    std::shared_ptr<audio_test::RecordingAudioUnit> unit;
    std::shared_ptr<plat::AudioUnitNode> node;
};

TEST_F(AudioGraphFixture, SlicesDeviceBuffersIntoCallsWithinTheUnitsMaximum) {
    wire();
    ASSERT_TRUE(graph->start());
    EXPECT_EQ(graph->sliceFrames(), 256u);
    ASSERT_TRUE(device->step(1000));
    ASSERT_EQ(unit->calls.size(), 4u);
    // 1000 frames are three full slices of 256 and a rest of 232. The sample times run on without
    // a gap: 0, 256, 512, 768.
    const plat::FrameCount expected[] = {256, 256, 256, 232};
    double time = 0.0;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(unit->calls[i].frames, expected[i]);
        EXPECT_EQ(unit->calls[i].sampleTime, time);
        time += expected[i];
    }
    // The first and last frame of the buffer show that the slices were laid end to end up to frame
    // 999.
    for (std::uint32_t c = 0; c < 2; ++c) {
        EXPECT_FLOAT_EQ(device->output(c)[0], 0.25f);
        EXPECT_FLOAT_EQ(device->output(c)[999], 0.25f);
    }
}

TEST_F(AudioGraphFixture, OutputChannelMapRoutesBusChannelsToDeviceChannels) {
    outputChannels = 4;
    wire();
    ASSERT_TRUE(graph->start());
    unit->recording = false;
    // Entry d of a map names the bus channel that device channel d plays, and -1 means silence. So
    // {-1, -1, 0, 1} moves the stereo pair to device channels 2 and 3.
    struct Case {
        std::vector<std::int32_t> map;
        std::vector<float> expected;  // per device channel
    };
    const Case cases[] = {
        {{}, {0.25f, 0.25f, 0.0f, 0.0f}},          // no map: bus channel c to device channel c
        {{-1, -1, 0, 1}, {0.0f, 0.0f, 0.25f, 0.25f}},
        {{-1, -1, -1, -1}, {0.0f, 0.0f, 0.0f, 0.0f}},
        {{1}, {0.25f, 0.0f, 0.0f, 0.0f}},          // entries past the map play nothing
    };
    for (const Case& c : cases) {
        graph->outputNode().setChannelMap(c.map);
        ASSERT_TRUE(device->step(64));
        for (std::uint32_t k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(device->output(k)[10], c.expected[k]) << "channel " << k;
    }
    // One entry more than allowed is refused through the return value.
    const std::vector<std::int32_t> tooLong(plat::AudioIONode::kMaxMapEntries + 1, 0);
    EXPECT_FALSE(graph->outputNode().setChannelMap(tooLong));
}

TEST_F(AudioGraphFixture, MixerMetersLevelAndPeakInDecibels) {
    wire();
    ASSERT_TRUE(graph->start());
    unit->recording = false;
    auto& mixer = graph->mainMixerNode();
    ASSERT_TRUE(device->step(256));
    EXPECT_EQ(mixer.averagePowerDb(0), plat::AudioMixerNode::kMeterFloorDb) << "metering is off by default";

    mixer.setMeteringEnabled(true);
    // 200 steps of 256 frames at 44100 Hz last 1.16 s, nearly four times the 300 ms time constant,
    // so what remains to settle is less than the 0.1 dB allowed.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(device->step(256));  // about 1.2 s: the average settles
    const float level = 20.0f * std::log10(0.25f);                  // -12.04 dB
    EXPECT_NEAR(mixer.averagePowerDb(0), level, 0.1);
    EXPECT_NEAR(mixer.averagePowerDb(1), level, 0.1);
    EXPECT_NEAR(mixer.peakHoldDb(0), level, 0.01);

    mixer.setOutputVolume(0.0f);
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(device->step(256));
    // 1.16 s of silence through a 300 ms average: about 17 dB down
    EXPECT_NEAR(mixer.averagePowerDb(0), level - 10.0f * std::log10(std::exp(1.0f)) * (200 * 256 / 44100.0f / 0.3f), 0.5);
    EXPECT_LT(mixer.peakHoldDb(0), level - 15.0f) << "the peak falls about 20 dB a second";
    EXPECT_FLOAT_EQ(device->output(0)[0], 0.0f);
}

// Blocks of any length, shorter or longer than the meter's vector lanes, count every sample once.
TEST_F(AudioGraphFixture, MetersCountEverySampleOfAnyBlockSize) {
    wire();
    ASSERT_TRUE(graph->start());
    unit->recording = false;
    auto& mixer = graph->mainMixerNode();
    mixer.setMeteringEnabled(true);
    struct Case {
        std::uint32_t frames;
        float fill;  // rising, so each block's level is the new peak
    };
    double meanSquare = 0.0;
    for (const Case c : {Case{5, 0.1f}, Case{8, 0.2f}, Case{13, 0.3f}, Case{256, 0.4f}, Case{1, 0.5f}, Case{100, 0.6f}}) {
        unit->fill = c.fill;
        ASSERT_TRUE(device->step(c.frames));
        // The same average worked out by hand: each block pulls the mean square towards its own by
        // a share that depends on its length. The first 5 frames at 0.1 give a share of 0.000378
        // and about -54.2 dB. Leaving one of those five samples out of the sum would already shift
        // the result by nearly 1 dB, far beyond the tolerance.
        const double a = 1.0 - std::exp(-static_cast<double>(c.frames) / (0.3 * 44100.0));
        meanSquare += a * (static_cast<double>(c.fill) * c.fill - meanSquare);
        EXPECT_NEAR(mixer.averagePowerDb(0), 10.0 * std::log10(meanSquare), 0.001) << c.frames << " frames";
        EXPECT_NEAR(mixer.peakHoldDb(1), 20.0 * std::log10(c.fill), 0.001) << c.frames << " frames";
    }
}

TEST_F(AudioGraphFixture, TapGathersBlocksOfItsSizeWithTimes) {
    wire();
    std::vector<plat::AudioTapBuffer> seen;
    std::vector<float> firstSamples;
    // The sample is copied inside the callback, so the later check doesn't depend on how long the
    // buffer's channel pointers stay valid.
    graph->installTap(*node, 0, 1024, [&](const plat::AudioTapBuffer& b) {
        seen.push_back(b);
        firstSamples.push_back(b.channels[1][0]);
    });
    ASSERT_TRUE(graph->start());
    unit->recording = false;
    // 13 * 256 = 3328 = 3 * 1024 + 256, so the last 256 frames stay behind in an unfinished block.
    for (int i = 0; i < 13; ++i) ASSERT_TRUE(device->step(256));  // 3328 frames: three whole blocks
    EXPECT_EQ(graph->drainTap(), 3u);
    ASSERT_EQ(seen.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].frames, 1024u);
        EXPECT_EQ(seen[i].sampleTime, 1024.0 * i);
        EXPECT_FLOAT_EQ(firstSamples[i], 0.25f);
    }
    EXPECT_GT(seen[1].hostTime, seen[0].hostTime);
    // 1024 frames last about 23.2 ms; host times are in nanoseconds, and the tolerance is 10
    // microseconds.
    EXPECT_NEAR(static_cast<double>(seen[1].hostTime - seen[0].hostTime), 1024 / 44100.0 * 1e9, 1e4);

    graph->removeTap(*node, 0);
    // 2048 more frames would fill two blocks if the tap were still gathering.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(device->step(256));
    EXPECT_EQ(graph->drainTap(), 0u);
    EXPECT_FALSE(graph->hasTap(*node));
}

// The tap thread sleeps while no tap gathers and wakes once for a block handed over.
TEST_F(AudioGraphFixture, TapThreadWakesOnlyForBlocks) {
    wire();
    // This test needs the real thread, which the fixture turned off in favour of drainTap().
    graph->setManualTapDelivery(false);
    std::atomic<int> blocks{0};
    ASSERT_TRUE(graph->start());
    unit->recording = false;
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(device->step(256));
    EXPECT_EQ(graph->tapThreadWakes(), 0u);
    graph->installTap(*node, 0, 1024, [&](const plat::AudioTapBuffer&) { ++blocks; });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(device->step(256));
    EXPECT_EQ(graph->tapThreadWakes(), 0u) << "three quarters of a block: nothing to hand over";
    ASSERT_TRUE(device->step(256));
    // Delivery happens on another thread, so the test polls for it, with a limit that keeps a lost
    // wake from hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (blocks.load() < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(blocks.load(), 1);
    EXPECT_EQ(graph->tapThreadWakes(), 1u);
    graph->stop();
}

TEST_F(AudioGraphFixture, DeviceCallbackAllocatesNothingWithTapAndMeters) {
    wire();
    graph->mainMixerNode().setMeteringEnabled(true);
    graph->installTap(*node, 0, 1024, [](const plat::AudioTapBuffer&) {});
    ASSERT_TRUE(graph->start());
    unit->recording = false;
    ASSERT_TRUE(device->step(512));  // first call settles lazy state
    testing_alloc::AllocationScope scope;
    // Alternates between 64 and 1000 frames, so that calls shorter than a slice, calls cut into
    // several slices and finished tap blocks all fall within the counted stretch.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(device->step(i % 2 ? 1000 : 64));
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(AudioGraphFixture, ReportsAFailedStartAndAStoppedDeviceAsALoss) {
    failStart = true;
    wire();
    std::string error;
    EXPECT_FALSE(graph->start(&error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(graph->isRunning());

    failStart = false;
    // The device got its failStart when it was made, so clearing the flag doesn't change that one.
    // The session is deactivated to let the next start begin anew.
    session->setActive(false);
    ASSERT_TRUE(graph->start());
    int lost = 0;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(plat::AudioSession::kMediaServicesWereLostNotification), session.get(),
        [&](const plat::Notification&) { ++lost; });
    // The failure itself is only queued: lost stays at 0 until the test runs the main queue by
    // hand.
    device->fail("cable pulled");
    EXPECT_EQ(lost, 0) << "the loss arrives on the main queue";
    plat::MainQueue::main().runPending();
    EXPECT_EQ(lost, 1);
    // Activating again opens a fresh device.
    ManualAudioDevice* before = device;
    session->setActive(true);
    EXPECT_NE(device, before);
}

TEST(AudioSessionNullDevice, FallsBackToTheNullDeviceWhichKeepsTime) {
    foundation_test::TemporaryHome home;
    // Empties what earlier tests left behind, so that the line found below must come from this
    // session.
    foundation_test::takeDiagnostics();
    plat::AudioSession session;
    session.setDeviceFactory([] {
        auto d = std::make_unique<ManualAudioDevice>();
        d->setFailOpen(true);
        return d;
    });
    // Activation succeeds even though the factory's device refuses to open, because the session
    // puts the null device in its place.
    ASSERT_TRUE(session.setActive(true));
    EXPECT_TRUE(session.usesNullDevice());
    bool said = false;
    for (const auto& line : foundation_test::takeDiagnostics())
        said = said || line.find("null device") != std::string::npos;
    EXPECT_TRUE(said);

    AudioGraph graph(session);
    auto unit = std::make_shared<audio_test::RecordingAudioUnit>();
    unit->recording = false;
    auto node = std::make_shared<plat::AudioUnitNode>(unit);
    graph.attach(node);
    graph.connect(*node, graph.mainMixerNode(), 0, 0, std::nullopt);
    graph.connect(graph.mainMixerNode(), graph.outputNode(), 0, 0, std::nullopt);
    std::atomic<int> blocks{0};
    graph.installTap(*node, 0, 256, [&](const plat::AudioTapBuffer&) { ++blocks; });
    ASSERT_TRUE(graph.start());
    // Nothing steps the device here. Three blocks of 256 frames take about 17 ms at 44100 Hz, so
    // the 3 s limit matters only when the clock or the tap thread stands still.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (blocks.load() < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    graph.stop();
    EXPECT_GE(blocks.load(), 3) << "the null device's own clock drives the graph and the tap thread";
}

}  // namespace

/*
 * Checks how plat::NullAudioDevice groups buffers into wakes and what it hands its render
 * callback. One test only opens devices and reads buffersPerWake. The other starts a device, lets
 * the callback record frame counts and host times, then stops it and examines the record on the
 * test thread.
 */
#include "platform/audioengine/NullAudioDevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(NullAudioDeviceTest, WakesForWholeBuffersAboutEveryWakeInterval) {
    struct Case {
        double rate;
        std::uint32_t frames;
        // The whole part of rate / 15 / frames, but at least 1: 48000 / 15 / 96 = 33.3 gives 33,
        // and 8000 / 15 / 800 = 0.67 still gives 1.
        std::uint32_t buffers;
    };
    // An LED frame (1/15 s) holds eleven 256-frame buffers at 44.1 kHz; a longer buffer goes alone.
    for (const Case c : {Case{44100.0, 256, 11}, Case{48000.0, 96, 33}, Case{44100.0, 4096, 1}, Case{8000.0, 160, 3},
                         Case{8000.0, 800, 1}}) {
        plat::NullAudioDevice device;
        ASSERT_TRUE(device.open({c.rate, c.frames, 2, 0}));
        EXPECT_EQ(device.buffersPerWake(), c.buffers) << c.rate << " Hz, " << c.frames << " frames";
    }
}

TEST(NullAudioDeviceTest, RendersFullBuffersStampedOneBufferApart) {
    plat::NullAudioDevice device;
    ASSERT_TRUE(device.open({44100.0, 256, 2, 2}));
    // Two input channels were asked for in open, yet the device reports none.
    EXPECT_EQ(device.config().inputChannels, 0u);

    constexpr std::size_t kCalls = 22;  // two wakes
    std::vector<std::uint64_t> hostTimes(kCalls);
    std::vector<std::uint32_t> frameCounts(kCalls);
    std::atomic<std::size_t> calls{0};
    ASSERT_TRUE(device.start([&](float* const* out, std::uint32_t channels, const float* const*, std::uint32_t,
                                 std::uint32_t frames, std::uint64_t hostTime) {
        ASSERT_EQ(channels, 2u);
        ASSERT_NE(out[0], nullptr);
        const std::size_t i = calls.load();
        // The device may call again before stop takes effect, so calls past the arrays' end are
        // counted but not recorded.
        if (i < kCalls) {
            hostTimes[i] = hostTime;
            frameCounts[i] = frames;
        }
        // Stored after the slots are written: once the test thread reads 22, entries 0 to 21 are
        // complete and visible to it.
        calls.store(i + 1);
    }));
    while (calls.load() < kCalls) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    device.stop();
    EXPECT_FALSE(device.isRunning());

    // 5804988.66 ns cut to 5804988. The stamps must advance by this whole number each time; a
    // rounded running sum would sometimes step by 5804989.
    const auto period = static_cast<std::uint64_t>(1e9 * 256 / 44100.0);
    for (std::size_t i = 0; i < kCalls; ++i) {
        EXPECT_EQ(frameCounts[i], 256u) << "call " << i;
        if (i > 0) {
            EXPECT_EQ(hostTimes[i] - hostTimes[i - 1], period) << "call " << i;
        }
    }
}

}  // namespace

/*
 * Checks how a two-channel audio bus lends its own sample memory to output buffer lists, which
 * calls it refuses, and when its format may change. The fixture allocates the bus first and fills
 * its memory with a marker value, so later tests can tell lent, cleared and untouched samples
 * apart. The last test works on buses of its own, because it needs them before any allocation.
 * Allocation governs both sides: preparing a list needs it, and changing the format needs it
 * undone.
 */
#include "platform/audio/AudioBus.h"
#include "platform/runtime/RenderLimits.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using plat::AudioBus;
using plat::AudioFormat;
using plat::FixedBufferList;
namespace AudioError = plat::AudioError;

namespace {

constexpr plat::FrameCount kMaxFrames = plat::kMaxRenderFrames;

class AudioBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bus.allocateRenderResources(kMaxFrames), AudioError::NoError);
        // 7.0 marks the bus's own memory: it differs from the 0.0 of cleared frames and the 1.0 of
        // the host buffer, so a later read shows who wrote the sample.
        for (unsigned c = 0; c < 2; ++c) std::fill_n(bus.pcmBuffer()->channelData(c), kMaxFrames, 7.0f);
    }

    AudioBus bus{AudioFormat(44100.0, 2), 2};
    std::vector<float> hostRight = std::vector<float>(kMaxFrames, 1.0f);
};

}  // namespace

TEST_F(AudioBusTest, LendsOwnMemoryToEmptyHostBuffersAndClearsTheFrames) {
    FixedBufferList<2> out;
    // The entry claims two channels and no bytes on purpose; the bus must rewrite it to one
    // channel and the real size.
    out[0] = {2, 0, nullptr};
    out[1] = {1, kMaxFrames * 4, hostRight.data()};

    // The scope opens after the lists and vectors exist, so the count covers the prepare call and
    // not the test's own setup.
    testing_alloc::AllocationScope scope;
    ASSERT_EQ(bus.prepareOutputBufferList(out, 256, true), AudioError::NoError);
    EXPECT_EQ(scope.count(), 0u);

    EXPECT_EQ(out.samples(0), bus.pcmBuffer()->channelData(0));
    EXPECT_EQ(out.samples(1), hostRight.data()) << "a host buffer with memory keeps it";
    for (unsigned c = 0; c < 2; ++c) {
        EXPECT_EQ(out[c].channels, 1u);
        // The size follows the call, not the capacity: 256 frames of 4-byte floats give 1024
        // bytes, even for the host buffer that came in with kMaxFrames * 4.
        EXPECT_EQ(out[c].byteSize, 256u * 4);
        EXPECT_TRUE(testing_signal::allZero(out.samples(c), 256)) << "buffer " << c;
    }
    EXPECT_EQ(out.samples(0)[256], 7.0f) << "only frameCount frames are cleared";
    EXPECT_EQ(hostRight[256], 1.0f);
}

TEST_F(AudioBusTest, WithoutZeroFillLeavesTheSamples) {
    FixedBufferList<1> out;
    // One buffer for a two-channel bus is accepted, and a call of exactly the allocated frame
    // count is still within the limit.
    ASSERT_EQ(bus.prepareOutputBufferList(out, kMaxFrames, false), AudioError::NoError);
    EXPECT_EQ(out.samples(0), bus.pcmBuffer()->channelData(0));
    EXPECT_EQ(out[0].byteSize, kMaxFrames * 4);
    EXPECT_EQ(out.samples(0)[0], 7.0f);
}

TEST_F(AudioBusTest, RefusesBadRenderCallsAndTouchesNothing) {
    std::vector<float> small(64, 1.0f);
    // Each row breaks one limit and keeps the others, so the expected status can come from that
    // check alone.
    const struct Case {
        const char* name;
        plat::FrameCount frames;
        std::uint32_t buffers;
        bool smallHostBuffer;
        plat::AudioStatus expected;
    } cases[] = {
        {"more frames than allocated", kMaxFrames + 1, 2, false, AudioError::TooManyFrames},
        {"more buffers than channels", 128, 3, false, AudioError::FormatNotSupported},
        {"host buffer smaller than the call", 128, 2, true, AudioError::InvalidArgument},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixedBufferList<3> out(c.buffers);
        out[0] = {1, 16, nullptr};
        // Room for 64 floats is 256 bytes, while 128 frames need 512, so this buffer is too small
        // for the call.
        if (c.smallHostBuffer) out[1] = {1, 64 * 4, small.data()};
        EXPECT_EQ(bus.prepareOutputBufferList(out, c.frames, true), c.expected);
        // The null pointer and the 16 bytes set above would both be replaced by a successful call;
        // finding them intact shows that the refusal came before any write.
        EXPECT_EQ(out[0].data, nullptr);
        EXPECT_EQ(out[0].byteSize, 16u);
        EXPECT_EQ(small[0], 1.0f);
        EXPECT_EQ(bus.pcmBuffer()->channelData(0)[0], 7.0f);
    }
}

TEST_F(AudioBusTest, DeallocationReleasesTheBufferAndKeepsMaximumFrames) {
    bus.deallocateRenderResources();
    EXPECT_FALSE(bus.renderResourcesAllocated());
    EXPECT_EQ(bus.pcmBuffer(), nullptr);
    EXPECT_EQ(bus.maximumFrames(), kMaxFrames);

    FixedBufferList<2> out;
    EXPECT_EQ(bus.prepareOutputBufferList(out, 16, true), AudioError::Uninitialized);
    EXPECT_EQ(out[0].data, nullptr);

    // A smaller allocation lowers the limit: 257 frames are now refused, although the first
    // allocation had room for them.
    ASSERT_EQ(bus.allocateRenderResources(256), AudioError::NoError);
    EXPECT_EQ(bus.pcmBuffer()->frameCapacity(), 256u);
    EXPECT_EQ(bus.prepareOutputBufferList(out, 257, true), AudioError::TooManyFrames);
    EXPECT_EQ(bus.prepareOutputBufferList(out, 256, true), AudioError::NoError);
}

TEST(AudioBusFormatTest, FormatChangesRespectTheChannelLimitAndAllocation) {
    EXPECT_EQ(AudioBus::create(AudioFormat(0.0, 2), 2), nullptr);

    auto input = AudioBus::create(AudioFormat(44100.0, 2), 8);
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(input->setFormat(AudioFormat(48000.0, 8)), AudioError::NoError);
    EXPECT_EQ(input->setFormat(AudioFormat(48000.0, 9)), AudioError::FormatNotSupported);
    EXPECT_EQ(input->setFormat(AudioFormat(48000.0, 0)), AudioError::FormatNotSupported);
    // A limit of 4 would fall below the 8 channels already in use, so it is refused. The format
    // check that follows also covers the two refused formats above.
    EXPECT_EQ(input->setMaximumChannelCount(4), AudioError::InvalidPropertyValue);
    EXPECT_EQ(input->format(), AudioFormat(48000.0, 8));

    AudioBus output(AudioFormat(44100.0, 2), 0);
    EXPECT_EQ(output.maximumChannelCount(), 2u) << "never below the format's channels";
    EXPECT_EQ(output.allocateRenderResources(0), AudioError::InvalidPropertyValue);
    EXPECT_FALSE(output.renderResourcesAllocated());
    ASSERT_EQ(output.allocateRenderResources(512), AudioError::NoError);
    // The buffer was made for two channels, so the format stays fixed until it is released;
    // afterwards a new allocation picks up the mono format.
    EXPECT_EQ(output.setFormat(AudioFormat(44100.0, 1)), AudioError::CannotDoInCurrentContext);
    EXPECT_EQ(output.pcmBuffer()->channelCount(), 2u);
    output.deallocateRenderResources();
    ASSERT_EQ(output.setFormat(AudioFormat(44100.0, 1)), AudioError::NoError);
    ASSERT_EQ(output.allocateRenderResources(512), AudioError::NoError);
    EXPECT_EQ(output.pcmBuffer()->channelCount(), 1u);
}

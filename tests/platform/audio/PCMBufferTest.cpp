/*
 * Checks a buffer that keeps one block of float samples per channel and describes them through two
 * buffer lists. Both lists start with the same sample pointers and follow the frame length, but
 * the mutable one can be changed without affecting the buffer's own.
 */
#include "platform/audio/PCMBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using plat::AudioFormat;
using plat::PCMBuffer;

TEST(PCMBufferTest, ChannelsAreSeparateZeroedMemoryDescribedByBothLists) {
    PCMBuffer buffer(AudioFormat(44100.0, 2), 512);
    ASSERT_EQ(buffer.channelCount(), 2u);
    EXPECT_EQ(buffer.frameCapacity(), 512u);
    EXPECT_EQ(buffer.frameLength(), 0u);

    float* left = buffer.channelData(0);
    float* right = buffer.channelData(1);
    ASSERT_NE(left, nullptr);
    ASSERT_NE(right, nullptr);
    EXPECT_EQ(buffer.channelData(2), nullptr);
    // The distance is taken without a sign because the order of the channels in memory does not
    // matter, only that 512 floats fit between their starts.
    EXPECT_GE(std::abs(right - left), 512) << "channels overlap";
    for (int i = 0; i < 512; ++i) ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;

    const plat::BufferList& own = buffer.bufferList();
    plat::BufferList& mut = buffer.mutableBufferList();
    ASSERT_EQ(own.size(), 2u);
    ASSERT_EQ(mut.size(), 2u);
    for (unsigned c = 0; c < 2; ++c) {
        EXPECT_EQ(own[c].channels, 1u);
        EXPECT_EQ(own.samples(c), buffer.channelData(c));
        EXPECT_EQ(mut.samples(c), buffer.channelData(c));
    }
    mut[0].data = nullptr;
    EXPECT_EQ(own.samples(0), left) << "the buffer's own list is not the mutable one";
}

TEST(PCMBufferTest, FrameLengthStaysWithinCapacityAndSetsByteSizes) {
    PCMBuffer buffer(AudioFormat(48000.0, 2), 256);
    EXPECT_TRUE(buffer.setFrameLength(100));
    EXPECT_EQ(buffer.frameLength(), 100u);
    // 100 frames of 4-byte floats make 400 bytes.
    EXPECT_EQ(buffer.bufferList()[1].byteSize, 400u);
    EXPECT_EQ(buffer.mutableBufferList()[1].frames(), 100u);
    EXPECT_TRUE(buffer.setFrameLength(256));
    // A length over the capacity is refused and the earlier 256 stays in force.
    EXPECT_FALSE(buffer.setFrameLength(257));
    EXPECT_EQ(buffer.frameLength(), 256u);
}

TEST(PCMBufferTest, InvalidFormatGivesNoChannels) {
    // The channel count of 2 is valid here; the NaN sample rate alone leaves the buffer without
    // channels.
    PCMBuffer buffer(AudioFormat(std::numeric_limits<double>::quiet_NaN(), 2), 64);
    EXPECT_EQ(buffer.channelCount(), 0u);
    EXPECT_EQ(buffer.bufferList().size(), 0u);
    EXPECT_EQ(buffer.channelData(0), nullptr);
}

/*
 * Checks the life of a bus: init makes it from a format and a channel limit,
 * allocateRenderResources adds the PCM buffer and its two buffer lists, and
 * deallocateRenderResources drops them again.
 */
#include "engine/core/BufferedAudioBus.h"

#include "engine/core/BufferedInputBus.h"

#include <gtest/gtest.h>

namespace {

const plat::AudioFormat kStereo(44100.0, 2);

TEST(BufferedAudioBusTest, InitMakesTheBusWithItsChannelLimit) {
    BufferedInputBus input;
    input.init(kStereo, 8);
    ASSERT_NE(input.bus, nullptr);
    EXPECT_EQ(input.bus->maximumChannelCount(), 8u);
    EXPECT_EQ(input.bus->format(), kStereo);
    EXPECT_EQ(input.pcmBuffer, nullptr);

    // A default-constructed format yields no bus, and allocation then reports an error.
    BufferedAudioBus broken;
    broken.init(plat::AudioFormat(), 2);
    EXPECT_EQ(broken.bus, nullptr);
    EXPECT_NE(broken.allocateRenderResources(512), plat::AudioError::NoError);
}

TEST(BufferedAudioBusTest, RenderResourcesComeAndGoWithThePcmBuffer) {
    BufferedAudioBus bus;
    bus.init(kStereo, 2);
    ASSERT_EQ(bus.allocateRenderResources(4096), plat::AudioError::NoError);
    EXPECT_EQ(bus.maxFrames, 4096u);
    ASSERT_NE(bus.pcmBuffer, nullptr);
    EXPECT_EQ(bus.pcmBuffer->frameCapacity(), 4096u);
    ASSERT_NE(bus.originalAudioBufferList, nullptr);
    EXPECT_EQ(bus.originalAudioBufferList->size(), 2u);
    EXPECT_EQ(bus.mutableAudioBufferList->size(), 2u);

    bus.deallocateRenderResources();
    EXPECT_EQ(bus.pcmBuffer, nullptr);
    EXPECT_EQ(bus.originalAudioBufferList, nullptr);
    EXPECT_EQ(bus.mutableAudioBufferList, nullptr);
    // The frame limit outlives the buffers, so a nonzero maxFrames does not prove that resources
    // exist; a non-null pcmBuffer does.
    EXPECT_EQ(bus.maxFrames, 4096u);
}

}  // namespace

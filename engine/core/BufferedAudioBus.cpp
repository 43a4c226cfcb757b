/*
 * Keeps raw pointers into sample memory that the bus owns. They are set only after a successful
 * allocation and cleared on release, so init comes first and users must fetch them again after
 * each allocation.
 */
#include "engine/core/BufferedAudioBus.h"

void BufferedAudioBus::init(const plat::AudioFormat& defaultFormat, plat::ChannelCount maxChannels) {
    maxFrames = 0;
    // Runs before the old bus is replaced, so no pointer outlives its buffer.
    deallocateRenderResources();
    bus = plat::AudioBus::create(defaultFormat, maxChannels);
    if (bus) bus->setMaximumChannelCount(maxChannels);
}

plat::AudioStatus BufferedAudioBus::allocateRenderResources(plat::FrameCount frames) {
    maxFrames = frames;
    if (!bus) return plat::AudioError::Uninitialized;
    const plat::AudioStatus status = bus->allocateRenderResources(frames);
    if (status != plat::AudioError::NoError) {
        // Drops pointers left from an earlier allocation; maxFrames still holds the refused size.
        deallocateRenderResources();
        return status;
    }
    pcmBuffer = bus->pcmBuffer();
    originalAudioBufferList = &pcmBuffer->bufferList();
    mutableAudioBufferList = &pcmBuffer->mutableBufferList();
    return plat::AudioError::NoError;
}

void BufferedAudioBus::deallocateRenderResources() {
    if (bus) bus->deallocateRenderResources();
    pcmBuffer = nullptr;
    originalAudioBufferList = nullptr;
    mutableAudioBufferList = nullptr;
}

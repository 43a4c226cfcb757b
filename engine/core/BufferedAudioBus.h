// One audio-unit bus with, while render resources are allocated, a PCM buffer of the bus's
// format that serves as the bus's own sample memory.
#pragma once

#include "platform/audio/AudioBus.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/PCMBuffer.h"

#include <cstdint>
#include <memory>

class BufferedAudioBus {
public:
    BufferedAudioBus() = default;
    BufferedAudioBus(const BufferedAudioBus&) = delete;
    BufferedAudioBus& operator=(const BufferedAudioBus&) = delete;

    // Makes the bus from defaultFormat (an invalid format leaves no bus) and sets its maximum
    // channel count; any earlier bus and buffer are released.
    void init(const plat::AudioFormat& defaultFormat, plat::ChannelCount maxChannels);
    // A buffer of maxFrames frames in the bus's current format; the two lists describe it.
    plat::AudioStatus allocateRenderResources(plat::FrameCount maxFrames);
    // Releases the buffer and clears both lists; maxFrames keeps its value.
    void deallocateRenderResources();

    std::unique_ptr<plat::AudioBus> bus;
    std::uint32_t maxFrames = 0;
    plat::PCMBuffer* pcmBuffer = nullptr;  // held by the bus while resources are allocated
    const plat::BufferList* originalAudioBufferList = nullptr;
    plat::BufferList* mutableAudioBufferList = nullptr;
};

/*
 * Keeps a bus's format and channel limit, and owns the PCM buffer that exists only between
 * allocating and deallocating render resources. That buffer's presence is the state the rest turns
 * on: it locks the format and lets output lists be prepared. Both prepare methods go through
 * _prepare, which validates the list before it writes to it.
 */
#include "platform/audio/AudioBus.h"

#include <cstring>

namespace plat {

AudioBus::AudioBus(const AudioFormat& format, ChannelCount maximumChannelCount)
    : format_(format),
      maximumChannelCount_(maximumChannelCount < format.channelCount() ? format.channelCount()
                                                                       : maximumChannelCount) {}

std::unique_ptr<AudioBus> AudioBus::create(const AudioFormat& format, ChannelCount maximumChannelCount) {
    if (!format.isValid()) return nullptr;
    return std::make_unique<AudioBus>(format, maximumChannelCount);
}

AudioStatus AudioBus::setFormat(const AudioFormat& format) noexcept {
    // The PCM buffer was built from format_, so the format stays fixed until that buffer is
    // released.
    if (renderResourcesAllocated()) return AudioError::CannotDoInCurrentContext;
    if (!format.isValid() || format.channelCount() > maximumChannelCount_) return AudioError::FormatNotSupported;
    format_ = format;
    return AudioError::NoError;
}

AudioStatus AudioBus::setMaximumChannelCount(ChannelCount count) noexcept {
    if (count < format_.channelCount()) return AudioError::InvalidPropertyValue;
    maximumChannelCount_ = count;
    return AudioError::NoError;
}

AudioStatus AudioBus::allocateRenderResources(FrameCount maxFrames) {
    if (!format_.isValid()) return AudioError::FormatNotSupported;
    if (maxFrames == 0 || maxFrames > kMaxFramesPerBuffer) return AudioError::InvalidPropertyValue;
    // Built before the maximum is stored: if the allocation throws, the earlier buffer and its
    // maximum still belong together.
    pcmBuffer_ = std::make_unique<PCMBuffer>(format_, maxFrames);
    maximumFrames_ = maxFrames;
    return AudioError::NoError;
}

void AudioBus::deallocateRenderResources() noexcept { pcmBuffer_.reset(); }

AudioStatus AudioBus::prepareOutputBufferList(BufferList& outputList, FrameCount frameCount, bool zeroFill) noexcept {
    return _prepare(outputList, frameCount, zeroFill, false);
}

AudioStatus AudioBus::prepareCheckedOutputBufferList(BufferList& outputList, FrameCount frameCount) noexcept {
    return _prepare(outputList, frameCount, false, true);
}

// Works in two passes, checks and then writes, so a refused list keeps its pointers and sizes. For
// 512 frames each buffer needs 512 x 4 = 2048 bytes.
AudioStatus AudioBus::_prepare(BufferList& outputList, FrameCount frameCount, bool zeroFill,
                               bool sizesChecked) noexcept {
    if (!pcmBuffer_) return AudioError::Uninitialized;
    if (frameCount > maximumFrames_) return AudioError::TooManyFrames;
    const BufferList& own = pcmBuffer_->bufferList();
    if (outputList.size() > own.size()) return AudioError::FormatNotSupported;
    const std::uint32_t byteSize = frameCount * kBytesPerSample;
    // Has to come before the loop below, which overwrites the host's byteSize. Buffers without
    // memory are skipped, as they get the bus's own, which holds maximumFrames_.
    if (!sizesChecked)
        for (const BufferList::Buffer& b : outputList)
            if (b.data != nullptr && b.byteSize < byteSize) return AudioError::InvalidArgument;

    for (std::uint32_t i = 0; i < outputList.size(); ++i) {
        BufferList::Buffer& b = outputList[i];
        b.channels = own[i].channels;
        b.byteSize = byteSize;
        // The lent pointer stays in the host's list after the call and is good only until the PCM
        // buffer is replaced or released.
        if (b.data == nullptr) b.data = own[i].data;
        if (zeroFill) std::memset(b.data, 0, byteSize);
    }
    return AudioError::NoError;
}

}  // namespace plat

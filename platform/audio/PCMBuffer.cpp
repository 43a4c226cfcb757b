/*
 * Allocates the samples of all channels as one block, channel after channel, and describes it with
 * two sets of buffer records. The members are built in dependency order: sizes, then samples, then
 * records pointing into them, then lists over the records.
 */
#include "platform/audio/PCMBuffer.h"

#include <cstddef>

namespace plat {

namespace {

std::vector<BufferList::Buffer> describe(float* samples, ChannelCount channels, FrameCount capacity) {
    std::vector<BufferList::Buffer> buffers(channels);
    // With 2 channels and a capacity of 512, channel 1 starts at sample 512. Byte sizes stay 0
    // until setFrameLength.
    for (ChannelCount c = 0; c < channels; ++c)
        buffers[c] = {1, 0, samples + static_cast<std::size_t>(c) * capacity};
    return buffers;
}

}  // namespace

PCMBuffer::PCMBuffer(const AudioFormat& format, FrameCount frameCapacity)
    : format_(format),
      channels_(format.isValid() ? format.channelCount() : 0),
      frameCapacity_(frameCapacity < kMaxFramesPerBuffer ? frameCapacity : kMaxFramesPerBuffer),
      samples_(static_cast<std::size_t>(channels_) * frameCapacity_),
      ownBuffers_(describe(samples_.data(), channels_, frameCapacity_)),
      mutableBuffers_(ownBuffers_),
      ownList_(ownBuffers_.data(), channels_, channels_),
      mutableList_(mutableBuffers_.data(), channels_, channels_) {}

bool PCMBuffer::setFrameLength(FrameCount frames) noexcept {
    if (frames > frameCapacity_) return false;
    frameLength_ = frames;
    for (ChannelCount c = 0; c < channels_; ++c) {
        ownBuffers_[c].byteSize = frames * kBytesPerSample;
        mutableBuffers_[c].byteSize = frames * kBytesPerSample;
    }
    return true;
}

// Reads the buffer's own records, so pointers rewritten in the mutable list do not affect it.
float* PCMBuffer::channelData(ChannelCount channel) noexcept {
    return channel < channels_ ? ownBuffers_[channel].samples() : nullptr;
}

const float* PCMBuffer::channelData(ChannelCount channel) const noexcept {
    return channel < channels_ ? ownBuffers_[channel].samples() : nullptr;
}

}  // namespace plat

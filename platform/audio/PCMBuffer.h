// Sample memory for one format: frameCapacity frames per channel, each channel contiguous,
// described by two buffer lists over the same memory. bufferList() is the buffer's own
// description, which nobody else changes; mutableBufferList() may be rewritten by users.
#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/BufferList.h"

#include <vector>

namespace plat {

class PCMBuffer {
public:
    // An invalid format gives a buffer with no channels; the capacity is clamped to
    // kMaxFramesPerBuffer. The memory starts zeroed.
    PCMBuffer(const AudioFormat& format, FrameCount frameCapacity);
    PCMBuffer(const PCMBuffer&) = delete;
    PCMBuffer& operator=(const PCMBuffer&) = delete;

    const AudioFormat& format() const noexcept { return format_; }
    ChannelCount channelCount() const noexcept { return channels_; }
    FrameCount frameCapacity() const noexcept { return frameCapacity_; }
    FrameCount frameLength() const noexcept { return frameLength_; }
    // Valid frames; sets both lists' byte sizes to match. Refuses (false) past the capacity.
    bool setFrameLength(FrameCount frames) noexcept;

    // Samples of one channel, or nullptr for a channel the buffer does not have.
    float* channelData(ChannelCount channel) noexcept;
    const float* channelData(ChannelCount channel) const noexcept;

    const BufferList& bufferList() const noexcept { return ownList_; }
    BufferList& mutableBufferList() noexcept { return mutableList_; }

private:
    AudioFormat format_;
    ChannelCount channels_;
    FrameCount frameCapacity_;
    FrameCount frameLength_ = 0;
    std::vector<float> samples_;
    std::vector<BufferList::Buffer> ownBuffers_;
    std::vector<BufferList::Buffer> mutableBuffers_;
    BufferList ownList_;
    BufferList mutableList_;
};

}  // namespace plat

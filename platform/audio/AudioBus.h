// One bus of an audio unit: its format, the most channels it accepts, and while render
// resources are allocated a PCM buffer of its format that serves as its own sample memory.
// An output bus lends that memory to the buffers a host leaves without memory.
#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/PCMBuffer.h"

#include <memory>

namespace plat {

class AudioBus {
public:
    // The maximum channel count is raised to the format's count when below it.
    AudioBus(const AudioFormat& format, ChannelCount maximumChannelCount);
    // nullptr for an invalid format, as a bus that cannot be made.
    static std::unique_ptr<AudioBus> create(const AudioFormat& format, ChannelCount maximumChannelCount);
    AudioBus(const AudioBus&) = delete;
    AudioBus& operator=(const AudioBus&) = delete;

    const AudioFormat& format() const noexcept { return format_; }
    // Refuses an invalid format or one with more channels than the maximum (FormatNotSupported),
    // and any change while render resources are allocated (CannotDoInCurrentContext).
    AudioStatus setFormat(const AudioFormat& format) noexcept;
    ChannelCount maximumChannelCount() const noexcept { return maximumChannelCount_; }
    // Refuses a maximum below the current format's channel count (InvalidPropertyValue).
    AudioStatus setMaximumChannelCount(ChannelCount count) noexcept;

    // Makes the bus's PCM buffer with maxFrames of capacity, replacing an earlier one.
    // Refuses 0 or more than kMaxFramesPerBuffer (InvalidPropertyValue) and an invalid format
    // (FormatNotSupported); a refusal leaves the bus as it was.
    AudioStatus allocateRenderResources(FrameCount maxFrames);
    // Releases the PCM buffer; maximumFrames() keeps its value.
    void deallocateRenderResources() noexcept;
    bool renderResourcesAllocated() const noexcept { return pcmBuffer_ != nullptr; }
    FrameCount maximumFrames() const noexcept { return maximumFrames_; }
    PCMBuffer* pcmBuffer() noexcept { return pcmBuffer_.get(); }
    const PCMBuffer* pcmBuffer() const noexcept { return pcmBuffer_.get(); }

    // Readies a host's output list for a render call of frameCount frames: buffer i takes the
    // channel count of the bus's own buffer i and a byte size of frameCount x 4; a buffer with
    // no memory is pointed at the bus's own buffer i; with zeroFill its first frameCount
    // samples are cleared. Render thread safe: no allocation, no lock.
    // The whole list is checked first and a refusal touches nothing: Uninitialized without
    // render resources, TooManyFrames past maximumFrames(), FormatNotSupported when the list
    // holds more buffers than the bus has channels, InvalidArgument when a host buffer's own
    // byte size is too small for frameCount frames.
    AudioStatus prepareOutputBufferList(BufferList& outputList, FrameCount frameCount, bool zeroFill) noexcept;
    // As prepareOutputBufferList without zeroFill, for a list whose host buffers the caller has
    // found to hold frameCount frames: their byte sizes are not looked at again.
    AudioStatus prepareCheckedOutputBufferList(BufferList& outputList, FrameCount frameCount) noexcept;

private:
    AudioStatus _prepare(BufferList& outputList, FrameCount frameCount, bool zeroFill, bool sizesChecked) noexcept;

    AudioFormat format_;
    ChannelCount maximumChannelCount_;
    FrameCount maximumFrames_ = 0;
    std::unique_ptr<PCMBuffer> pcmBuffer_;
};

}  // namespace plat

// Stream format of a bus or PCM buffer. Only one sample layout exists in this system:
// non-interleaved 32-bit float, one buffer per channel, so a format is a rate and a count.
#pragma once

#include "platform/audio/AudioTypes.h"

#include <cmath>
#include <cstdint>

namespace plat {

class AudioFormat {
public:
    // An invalid format: no rate, no channels.
    constexpr AudioFormat() noexcept = default;
    constexpr AudioFormat(double sampleRate, ChannelCount channelCount) noexcept
        : sampleRate_(sampleRate), channelCount_(channelCount) {}

    double sampleRate() const noexcept { return sampleRate_; }
    ChannelCount channelCount() const noexcept { return channelCount_; }

    static constexpr bool isInterleaved() noexcept { return false; }
    // Bytes of one frame within one buffer (a buffer holds one channel).
    static constexpr std::uint32_t bytesPerFrame() noexcept { return kBytesPerSample; }

    bool isValid() const noexcept { return std::isfinite(sampleRate_) && sampleRate_ > 0.0 && channelCount_ > 0; }

    bool operator==(const AudioFormat&) const noexcept = default;

private:
    double sampleRate_ = 0.0;
    ChannelCount channelCount_ = 0;
};

}  // namespace plat

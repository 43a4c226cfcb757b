// Scalar types shared by the render-call types: frame counts, channel counts and the
// 64-bit sample times that render events carry.
#pragma once

#include <cstdint>

namespace plat {

using FrameCount = std::uint32_t;
using ChannelCount = std::uint32_t;
using EventSampleTime = std::int64_t;

// Non-interleaved 32-bit float: every buffer holds one channel of 4-byte samples.
inline constexpr std::uint32_t kBytesPerSample = sizeof(float);
// A buffer's byte size is 32-bit, which bounds the frames one buffer can describe.
inline constexpr FrameCount kMaxFramesPerBuffer = UINT32_MAX / kBytesPerSample;

}  // namespace plat

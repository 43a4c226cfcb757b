// 32-bit status codes returned by render calls, buses and the audio-unit layer, with the
// numbers hosts expect: 0 is success, negative values are errors.
#pragma once

#include <cstdint>

namespace plat {

using AudioStatus = std::int32_t;

namespace AudioError {
inline constexpr AudioStatus NoError = 0;
inline constexpr AudioStatus InvalidArgument = -50;
inline constexpr AudioStatus InvalidProperty = -10879;
inline constexpr AudioStatus InvalidParameter = -10878;
inline constexpr AudioStatus InvalidElement = -10877;
inline constexpr AudioStatus NoConnection = -10876;
inline constexpr AudioStatus FailedInitialization = -10875;
inline constexpr AudioStatus TooManyFrames = -10874;
inline constexpr AudioStatus InvalidFile = -10871;
inline constexpr AudioStatus FormatNotSupported = -10868;
inline constexpr AudioStatus Uninitialized = -10867;
inline constexpr AudioStatus InvalidScope = -10866;
inline constexpr AudioStatus PropertyNotWritable = -10865;
inline constexpr AudioStatus CannotDoInCurrentContext = -10863;
inline constexpr AudioStatus InvalidPropertyValue = -10851;
}  // namespace AudioError

// Name of a status for log lines and test messages ("TooManyFrames"); "Unknown" otherwise.
const char* audioStatusName(AudioStatus status) noexcept;

}  // namespace plat

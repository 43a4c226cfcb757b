// Time of a render call as a host hands it over: sample position, host clock, rate scalar and
// word clock, with flags saying which of them the host filled in.
#pragma once

#include <cstdint>

namespace plat {

using TimestampFlags = std::uint32_t;

namespace TimestampFlag {
inline constexpr TimestampFlags SampleTimeValid = 1u << 0;
inline constexpr TimestampFlags HostTimeValid = 1u << 1;
inline constexpr TimestampFlags RateScalarValid = 1u << 2;
inline constexpr TimestampFlags WordClockTimeValid = 1u << 3;
inline constexpr TimestampFlags SampleHostTimeValid = SampleTimeValid | HostTimeValid;
}  // namespace TimestampFlag

struct RenderTimestamp {
    double sampleTime = 0.0;
    std::uint64_t hostTime = 0;
    double rateScalar = 1.0;  // actual over nominal sample rate
    std::uint64_t wordClockTime = 0;
    TimestampFlags flags = 0;

    static constexpr RenderTimestamp atSample(double sampleTime) noexcept {
        RenderTimestamp t;
        t.sampleTime = sampleTime;
        t.flags = TimestampFlag::SampleTimeValid;
        return t;
    }

    constexpr bool has(TimestampFlags f) const noexcept { return (flags & f) == f; }
};

}  // namespace plat

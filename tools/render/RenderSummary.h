// Level and speed of a render, gathered block by block and reported as one line: seconds
// rendered, peak and RMS over both channels in dBFS, and speed as a multiple of real time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace render {

class RenderSummary {
public:
    void add(const float* left, const float* right, std::size_t frames);

    std::uint64_t frames() const noexcept { return frames_; }
    // Largest magnitude of any sample; a NaN sample is not counted here but makes rms() NaN.
    double peak() const noexcept { return peak_; }
    double rms() const;

    // 20 log10(amplitude); -inf for silence.
    static double dbfs(double amplitude);
    // e.g. "rendered 4.000 s, peak -6.02 dBFS, RMS -9.03 dBFS, 85.3x real time"
    std::string line(double sampleRate, double elapsedSeconds) const;

private:
    std::uint64_t frames_ = 0;
    double peak_ = 0.0;
    double sumOfSquares_ = 0.0;
};

}  // namespace render

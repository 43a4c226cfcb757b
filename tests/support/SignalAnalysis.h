// Signal measurements for audio tests: pitch, level, finiteness. Measure what a listener
// would notice instead of comparing whole buffers.
#pragma once

#include <cstddef>
#include <vector>

namespace testing_signal {

// Frequency from rising zero crossings, interpolated between samples; 0 with fewer than two.
double zeroCrossingFrequency(const float* x, std::size_t n, double sampleRate);
// Frequency of the strongest DFT bin in [minHz, maxHz], refined by parabolic interpolation.
double peakFrequency(const float* x, std::size_t n, double sampleRate, double minHz = 20.0, double maxHz = 20000.0);
// Magnitude of the DFT of x (Hann window) at one frequency.
double magnitudeAt(const float* x, std::size_t n, double sampleRate, double hz);
double rms(const float* x, std::size_t n);
float peak(const float* x, std::size_t n);
bool allFinite(const float* x, std::size_t n);
bool allZero(const float* x, std::size_t n);

inline double zeroCrossingFrequency(const std::vector<float>& x, double sr) { return zeroCrossingFrequency(x.data(), x.size(), sr); }
inline double peakFrequency(const std::vector<float>& x, double sr, double lo = 20.0, double hi = 20000.0) { return peakFrequency(x.data(), x.size(), sr, lo, hi); }
inline double rms(const std::vector<float>& x) { return rms(x.data(), x.size()); }
inline float peak(const std::vector<float>& x) { return peak(x.data(), x.size()); }
inline bool allFinite(const std::vector<float>& x) { return allFinite(x.data(), x.size()); }
inline bool allZero(const std::vector<float>& x) { return allZero(x.data(), x.size()); }

}  // namespace testing_signal

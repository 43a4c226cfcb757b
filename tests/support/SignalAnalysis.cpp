/*
 * Measures pitch, level and validity of sample buffers for audio tests. Pitch comes either from
 * the spacing of zero crossings or from a search over spectrum bins. The spectral functions share
 * two steps: a Hann window is applied to a copy of the signal, then a recurrence yields the
 * magnitude at one frequency. The level and validity checks are single passes over the raw
 * samples.
 */
#include "tests/support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace testing_signal {

// Divides the whole periods between the first and last rising crossing by the time they span.
// Crossings at samples 10, 110 and 210 are two periods in 200 samples, which at 44100 Hz gives 441
// Hz.
double zeroCrossingFrequency(const float* x, std::size_t n, double sampleRate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            // Places the crossing on the straight line between the two samples: -0.25 followed by
            // 0.75 crosses a quarter of the way. The signs tested above keep the divisor below
            // zero.
            const double t = (i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    // A single crossing has last equal to first, which would divide by zero.
    if (crossings < 2) return 0.0;
    return (crossings - 1) * sampleRate / (last - first);
}

namespace {

// x under a Hann window, in double. The window of the last length asked is kept: tests measure one
// signal at many frequencies.
std::vector<double> signalAnalysisWindowed(const float* x, std::size_t n) {
    // One cache per thread, so no lock is needed.
    thread_local std::vector<double> hann;
    if (hann.size() != n) {
        hann.resize(n);
        for (std::size_t i = 0; i < n; ++i) hann[i] = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1));
    }
    std::vector<double> w(n);
    for (std::size_t i = 0; i < n; ++i) w[i] = hann[i] * x[i];
    return w;
}

// |sum w[i] e^(-j omega i)| by the Goertzel recurrence: one multiply and two adds a sample, where the
// direct sum takes a sine and a cosine (the recurrence's phase factor has magnitude 1).
double signalAnalysisGoertzel(const std::vector<double>& w, double omega) {
    const double coefficient = 2.0 * std::cos(omega);
    double s1 = 0.0, s2 = 0.0;
    for (const double v : w) {
        const double s0 = v + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(omega);
    const double im = s2 * std::sin(omega);
    return std::sqrt(re * re + im * im);
}

}  // namespace

double magnitudeAt(const float* x, std::size_t n, double sampleRate, double hz) {
    // The window halves the mean weight, so a steady sine of amplitude 1 reads about 0.5 at its
    // own frequency, not 1.
    return signalAnalysisGoertzel(signalAnalysisWindowed(x, n), 2.0 * M_PI * hz / sampleRate) * 2.0 / n;
}

double peakFrequency(const float* x, std::size_t n, double sampleRate, double minHz, double maxHz) {
    const double binHz = sampleRate / n;
    // Bin 0, the constant offset, is left out. Rounding outwards widens the range to whole bins:
    // with 10 Hz bins, 435 to 445 Hz searches bins 43 to 45.
    const std::size_t lo = static_cast<std::size_t>(std::max(1.0, std::floor(minHz / binHz)));
    const std::size_t hi = static_cast<std::size_t>(std::min(n / 2.0 - 1.0, std::ceil(maxHz / binHz)));
    const std::vector<double> windowed = signalAnalysisWindowed(x, n);
    std::size_t best = lo;
    double bestMag = -1.0;
    std::vector<double> mags(hi + 2, 0.0);
    // Goes one bin past hi, where that lies below n / 2, to give a peak at hi its right neighbour;
    // that extra bin can't win.
    for (std::size_t k = lo; k <= hi + 1 && k < n / 2; ++k) {
        mags[k] = signalAnalysisGoertzel(windowed, 2.0 * M_PI * k / n) * 2.0 / n;
        if (k <= hi && mags[k] > bestMag) {
            bestMag = mags[k];
            best = k;
        }
    }
    if (best == 0 || best + 1 >= mags.size()) return best * binHz;
    const double a = mags[best - 1], b = mags[best], c = mags[best + 1];
    const double denom = a - 2.0 * b + c;
    // Vertex of the parabola through the three magnitudes, in bins from the middle one: 0.2, 0.5,
    // 0.4 gives 0.25, so bin 44 of 10 Hz reads 442.5 Hz. Three equal values have no vertex and
    // keep the bin.
    const double offset = denom == 0.0 ? 0.0 : 0.5 * (a - c) / denom;
    return (best + offset) * binHz;
}

double rms(const float* x, std::size_t n) {
    if (n == 0) return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / n);
}

// A NaN fails the comparison and leaves p as it was; allFinite is the check that reports it.
float peak(const float* x, std::size_t n) {
    float p = 0.0f;
    for (std::size_t i = 0; i < n; ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

bool allFinite(const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

// Compares exactly: -0.0 counts as zero, the smallest residue does not. An empty buffer passes.
bool allZero(const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != 0.0f) return false;
    return true;
}

}  // namespace testing_signal

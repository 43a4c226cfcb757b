#include "tests/support/SignalAnalysis.h"

#include <algorithm>
#include <cmath>

namespace testing_signal {

double zeroCrossingFrequency(const float* x, std::size_t n, double sampleRate) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = 1; i < n; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = (i - 1) + x[i - 1] / (static_cast<double>(x[i - 1]) - x[i]);
            if (first < 0.0) first = t;
            last = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    return (crossings - 1) * sampleRate / (last - first);
}

double magnitudeAt(const float* x, std::size_t n, double sampleRate, double hz) {
    double re = 0.0, im = 0.0;
    const double w = 2.0 * M_PI * hz / sampleRate;
    for (std::size_t i = 0; i < n; ++i) {
        const double win = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1));
        re += win * x[i] * std::cos(w * i);
        im -= win * x[i] * std::sin(w * i);
    }
    return std::sqrt(re * re + im * im) * 2.0 / n;
}

double peakFrequency(const float* x, std::size_t n, double sampleRate, double minHz, double maxHz) {
    const double binHz = sampleRate / n;
    const std::size_t lo = static_cast<std::size_t>(std::max(1.0, std::floor(minHz / binHz)));
    const std::size_t hi = static_cast<std::size_t>(std::min(n / 2.0 - 1.0, std::ceil(maxHz / binHz)));
    std::size_t best = lo;
    double bestMag = -1.0;
    std::vector<double> mags(hi + 2, 0.0);
    for (std::size_t k = lo; k <= hi + 1 && k < n / 2; ++k) {
        mags[k] = magnitudeAt(x, n, sampleRate, k * binHz);
        if (k <= hi && mags[k] > bestMag) {
            bestMag = mags[k];
            best = k;
        }
    }
    if (best == 0 || best + 1 >= mags.size()) return best * binHz;
    const double a = mags[best - 1], b = mags[best], c = mags[best + 1];
    const double denom = a - 2.0 * b + c;
    const double offset = denom == 0.0 ? 0.0 : 0.5 * (a - c) / denom;
    return (best + offset) * binHz;
}

double rms(const float* x, std::size_t n) {
    if (n == 0) return 0.0;
    double s = 0.0;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / n);
}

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

bool allZero(const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (x[i] != 0.0f) return false;
    return true;
}

}  // namespace testing_signal

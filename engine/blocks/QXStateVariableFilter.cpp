#include "engine/blocks/QXStateVariableFilter.h"

#include <cmath>

namespace {

constexpr double kStateVariablePi = 3.141592653589793;
// Above a sixth of the rate the coefficient reaches 1, where the step's tuning error is large.
constexpr float kStateVariableMaxCutoffRatio = 1.0f / 6.0f;
constexpr float kDefaultCutoffHz = 220.0f;

}  // namespace

QXStateVariableFilter::QXStateVariableFilter(float sampleRate, int* addressCounter)
    : QXDSPFilter(sampleRate, addressCounter) {
    name = "StateVariableFilter";
    filterCutoff = coefficientForFrequency(kDefaultCutoffHz, sampleRate);
}

float QXStateVariableFilter::coefficientForFrequency(float hz, float sampleRate) {
    if (!(sampleRate > 0.0f)) return 0.0f;
    const float fc = std::fmin(std::fmax(hz, 0.0f), kStateVariableMaxCutoffRatio * sampleRate);  // NaN reads as 0
    return static_cast<float>(2.0 * std::sin(kStateVariablePi * static_cast<double>(fc) / static_cast<double>(sampleRate)));
}

void QXStateVariableFilter::runFilter(const float* inL, const float*, float* outL, float* outR, int frames) {
    if (!inL || !outL || !outR) return;
    const float resonance = filterResonance.value;
    const float r = resonance > 0.0f ? resonance : 0.0f;  // NaN and negative read as 0
    const double q64 = std::sqrt(std::fmax(0.0, 1.0 - 2.0 * std::atan(std::sqrt(100.0f * r)) / kStateVariablePi));
    const float q = static_cast<float>(q64);
    const float scale = std::sqrt(q);
    // The step is stable while f² + 2fq < 4 (f > 0); a coefficient outside (0, that bound) is
    // held just inside it instead of diverging.
    const float fMax = static_cast<float>(0.999 * (std::sqrt(q64 * q64 + 4.0) - q64));
    const float fIn = filterCutoff.value;
    const float f = fIn > 0.0f ? std::fmin(fIn, fMax) : 0.0f;
    for (int i = 0; i < frames; ++i) {
        low += f * band;
        high = scale * inL[i] - low - q * band;
        band += f * high;
        notch = high + low;
        outL[i] = low;
        outR[i] = low;
    }
}

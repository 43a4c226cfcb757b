#include "engine/effects/SpringFIRDesign.h"

#include <algorithm>
#include <cmath>

namespace springfir {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kCentre = fir::kLength49 / 2;
// where the kernel's stop band starts: the design's target is 0 above it
constexpr double kStopEdge = 0.15 * kKernelRate;
// trapezoid steps over the target's band; the integrand turns a few times over it at most
constexpr int kSteps = 1024;
// the hold's droop at this rate is put back up to this gain (rates far below the kernel's)
constexpr double kMaxHoldGain = 2.0;

bool designed(float rate) { return rate != kKernelRate && rate > 0.0f && std::isfinite(rate); }

// The kernel's zero-phase response at f hertz.
double kernelResponse(const float (&kernel)[fir::kLength49], double f) {
    double a = kernel[kCentre];
    for (int k = 1; k <= kCentre; ++k) a += 2.0 * kernel[kCentre + k] * std::cos(2.0 * kPi * f * k / kKernelRate);
    return a;
}

// The power gain at w radians a sample of a linearly interpolated read, over all fractions: the
// spring's echo line reads so, its delay swept by the LFO.
double interpolatedPower(double w) { return 1.0 - (1.0 - std::cos(w)) / 3.0; }

int halfSpan(double rate) {
    // the kernel's half span and one of its samples more, at the rate
    const double taps = std::ceil((kCentre + 1) * rate / kKernelRate);
    return static_cast<int>(std::clamp(taps, 1.0, static_cast<double>((kMaxLength - 1) / 2)));
}

}  // namespace

int length(float rate) { return designed(rate) ? 2 * halfSpan(rate) + 1 : fir::kLength49; }

std::vector<float> design(const float (&kernel)[fir::kLength49], float rate) {
    if (!designed(rate)) return std::vector<float>(kernel, kernel + fir::kLength49);
    const double r = rate;
    const int c = halfSpan(r);
    // The held low path droops by cos(πf / rate): at the kernel's rate more than here, and the
    // kernel was heard with that droop. The target is the kernel's response with the two droops'
    // ratio, up to the stop band or the rate's Nyquist frequency.
    const double top = std::min(kStopEdge, r / 2.0);
    std::vector<double> target(kSteps + 1);
    for (int i = 0; i <= kSteps; ++i) {
        const double f = top * i / kSteps;
        const double there = std::cos(kPi * f / kKernelRate);
        const double here = std::max(std::cos(kPi * f / r), there / kMaxHoldGain);
        const double weight = i == 0 || i == kSteps ? 0.5 : 1.0;
        const double lineThere = interpolatedPower(2.0 * kPi * f / kKernelRate);
        const double lineHere = interpolatedPower(2.0 * kPi * f / r);
        target[static_cast<std::size_t>(i)] =
            weight * kernelResponse(kernel, f) * there / here * std::sqrt(lineThere / lineHere);
    }
    // The least-squares fit over the whole band of a symmetric kernel: the target's cosine
    // coefficients, h[k] = (2 / r) ∫ target(f) cos(2πfk / r) df.
    std::vector<float> h(static_cast<std::size_t>(2 * c + 1));
    const double df = top / kSteps;
    for (int k = 0; k <= c; ++k) {
        double sum = 0.0;
        for (int i = 0; i <= kSteps; ++i)
            sum += target[static_cast<std::size_t>(i)] * std::cos(2.0 * kPi * (df * i) * k / r);
        const auto tap = static_cast<float>(2.0 / r * sum * df);
        h[static_cast<std::size_t>(c + k)] = h[static_cast<std::size_t>(c - k)] = tap;
    }
    return h;
}

}  // namespace springfir

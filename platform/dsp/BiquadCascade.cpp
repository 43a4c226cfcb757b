/*
 * Filters one channel through second-order sections in turn, each working on the whole block.
 * Coefficients are replaced all together or not at all, and process() runs on the object's own
 * state or on one the caller supplies, so one set of coefficients can serve several signals.
 */
#include "platform/dsp/BiquadCascade.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/dsp/VectorOps.h"

namespace plat {

BiquadCascade::BiquadCascade(const double* coefficients, int sections) : sections_(sections) {
    if (sections < 0 || sections > kMaxSections)
        throw std::invalid_argument("BiquadCascade: sections must be 0 to 64");
    k_.assign(static_cast<std::size_t>(sections) * kCoefficientsPerSection, 0.0);
    delay_.assign(static_cast<std::size_t>(delayLength(sections)), 0.0f);
    setCoefficients(coefficients);
}

bool BiquadCascade::setCoefficients(const double* coefficients) {
    if (!coefficients) return false;
    const int n = sections_ * kCoefficientsPerSection;
    // The whole array is checked before anything is copied, so a rejected set leaves the old
    // filter intact.
    if (!std::all_of(coefficients, coefficients + n, [](double v) { return std::isfinite(v); })) return false;
    std::copy(coefficients, coefficients + n, k_.begin());
    return true;
}

bool BiquadCascade::coefficients(int section, double* out) const {
    if (!out || section < 0 || section >= sections_) return false;
    const auto first = k_.begin() + section * kCoefficientsPerSection;
    std::copy(first, first + kCoefficientsPerSection, out);
    return true;
}

void BiquadCascade::reset() {
    std::fill(delay_.begin(), delay_.end(), 0.0f);
}

void BiquadCascade::process(const float* in, float* out, int frames) {
    process(delay_.data(), in, out, frames);
}

// Section by section over the whole block: each section's loop is a tight recurrence, and the
// block one section writes is read in place by the next.
void BiquadCascade::process(float* delay, const float* in, float* out, int frames) {
    if (!delay || !in || !out || frames <= 0) return;
    float x1 = delay[0];
    float x2 = delay[1];
    if (sections_ == 0) {
        vcopy(in, out, frames);
        // With no sections the input history is still kept; a one-frame block moves the former
        // newest sample to second place.
        delay[0] = out[frames - 1];
        delay[1] = frames > 1 ? out[frames - 2] : x1;
        return;
    }
    const float* src = in;
    for (int s = 0; s < sections_; ++s) {
        const double* k = k_.data() + s * kCoefficientsPerSection;
        const double b0 = k[0], b1 = k[1], b2 = k[2], a1 = k[3], a2 = k[4];
        // Skips the two cascade inputs: section 0 keeps its outputs at delay[2] and delay[3],
        // section 1 at delay[4] and delay[5].
        float* y = delay + 2 * s + 2;
        float y1 = y[0];
        float y2 = y[1];
        // This section's previous outputs are the next section's input history.
        const float nextX1 = y1;
        const float nextX2 = y2;
        for (int i = 0; i < frames; ++i) {
            // Read before out[i] is written, which is what lets a section work in place.
            const float x = src[i];
            const float v = static_cast<float>(b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2);
            x2 = x1;
            x1 = x;
            y2 = y1;
            y1 = v;
            out[i] = v;
        }
        // Only the first section's inputs need storing; a later section's are the outputs of the
        // one before.
        if (s == 0) {
            delay[0] = x1;
            delay[1] = x2;
        }
        y[0] = y1;
        y[1] = y2;
        x1 = nextX1;
        x2 = nextX2;
        src = out;
    }
}

}  // namespace plat

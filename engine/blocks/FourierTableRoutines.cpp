#include "engine/blocks/FourierTableRoutines.h"

#include "platform/runtime/Diagnostics.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr double kFourierTablePi = 3.141592653589793;
constexpr float kTwoPiFloat = 6.2831855f;

// One weighted partial series; `negate` selects the cosTable form (-cos partials).
template <typename Weight>
void addPartials(int harmonics, const float* amplitudes, int length, float* table, float phase, Weight weight,
                 bool negate) {
    const float phaseAngle = kTwoPiFloat * phase;
    for (int k = 1; k <= harmonics; ++k) {
        const float x = static_cast<float>(k * kFourierTablePi / harmonics);
        const float w = weight(x);
        const float a = amplitudes ? amplitudes[k - 1] : 1.0f;
        for (int i = 0; i < length; ++i) {
            const float angle = static_cast<float>(k * (2.0 * i * kFourierTablePi / length) + phaseAngle);
            const float c = static_cast<float>(std::cos(static_cast<double>(angle)));
            table[i] += w * a * (negate ? -c : c);
            if (std::isnan(table[i])) plat::diag("dm");
        }
    }
}

// Truncates toward zero and keeps the low 16 bits, as a 32-bit conversion stored into a short
// does; entries below -1 (normalisation only bounds the positive side) wrap instead of trapping.
short toInt16(float v) {
    const double t = std::trunc(static_cast<double>(v));
    const double bounded = t != t ? 0.0 : t < -2147483648.0 ? -2147483648.0 : t > 2147483647.0 ? 2147483647.0 : t;
    return static_cast<short>(static_cast<int>(bounded));
}

}  // namespace

extern "C" {

void fourierTableFloat(int harmonics, const float* amplitudes, int length, float* table, int clear, float phase) {
    if (!table || length <= 0) return;
    if (clear) {
        for (int i = 0; i < length; ++i) table[i] = 0.0f;
    }
    // Lanczos sigma; for k = harmonics it is a tiny value of either sign, which the
    // normalisation then scales up
    const auto sigma = [](float x) { return static_cast<float>(std::sin(static_cast<double>(x)) / x); };
    addPartials(harmonics, amplitudes, length, table, phase, sigma, false);
    normalise_table(table, length, 1.0f);
}

void fourierTableInt16(int harmonics, const float* amplitudes, int length, short* table, int clear, float phase) {
    if (!table || length <= 0) return;
    float* scratch = static_cast<float*>(std::calloc(static_cast<std::size_t>(length), sizeof(float)));
    if (!scratch) return;
    fourierTableFloat(harmonics, amplitudes, length, scratch, clear, phase);
    for (int i = 0; i < length; ++i) table[i] = toInt16(scratch[i] * 32767.0f);
    std::free(scratch);
}

void cosTable(int harmonics, const float* amplitudes, int length, float phase, float* table, int clear) {
    if (!table || length <= 0) return;
    if (clear) {
        for (int i = 0; i < length; ++i) table[i] = 0.0f;
    }
    const auto weight = [](float x) { return static_cast<float>(-std::cos(static_cast<double>(x)) / x); };
    addPartials(harmonics, amplitudes, length, table, phase, weight, true);
    normalise_table(table, length, 1.0f);
}

void normalise_table(float* table, int length, float /*level*/) {
    if (!table) return;
    float largest = 0.0f;
    for (int i = 0; i < length; ++i) {
        if (table[i] > largest) largest = table[i];
    }
    if (largest == 0.0f) return;
    for (int i = 0; i < length; ++i) table[i] /= largest;
}

}  // extern "C"

// Numeric helpers the engine shares: the one-pole glide coefficient, float-to-int truncations
// that never overflow, and Gaussian noise.
#pragma once

#include "platform/runtime/Random.h"

#include <climits>
#include <cmath>

namespace dspmath {

// exp(ln(residue) / samples): the per-step factor of a one-pole glide that leaves `residue` of a
// step after `samples` steps. The logarithm is taken in single precision, the rest in double.
inline float smoothingCoefficient(float residue, double samples) {
    return static_cast<float>(std::exp(static_cast<double>(std::log(residue)) / samples));
}

// Float to int toward zero: NaN reads as 0, values from 2^31 up saturate to INT_MAX and from
// -2^31 down to INT_MIN.
inline int truncSaturated(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483648.0f) return INT_MAX;
    if (x <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(x);
}

// As truncSaturated, but 2147483520, the largest float below 2^31, already reads as INT_MAX;
// the oscillators and the voice's note triggers have always saturated there.
inline int truncSaturatedEarly(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483520.0f) return INT_MAX;
    if (x <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(x);
}

// Gaussian value times scale (Box-Muller); the first uniform comes from (0, 1], so the
// logarithm stays finite.
inline float gaussian(plat::CRandom& random, float scale) {
    constexpr float kTwoPi = 6.2831855f;
    const float u1 = random.uniformOpen();
    const float u2 = random.uniform();
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(kTwoPi * u2) * scale;
}

}  // namespace dspmath

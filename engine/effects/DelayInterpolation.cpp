// Linear and first-order allpass interpolation for fractional delays.
#include "engine/effects/DelayInterpolation.h"

#include <cstdlib>

extern "C" {

// t is not clamped, so values outside 0 to 1 extrapolate; 2 and 6 at 0.25 give 3.
float interpolate_linear(float a, float b, float t) { return a + t * (b - a); }

void initAPInterpolator(APInterpolator** interpolator, int /*unused*/) {
    *interpolator = static_cast<APInterpolator*>(std::calloc(1, sizeof(APInterpolator)));
}

void freeAPInterpolator(APInterpolator* interpolator) { std::free(interpolator); }

float apInterpolate(APInterpolator* interpolator, float input, float fraction, float /*unused*/) {
    // A fraction of 0 gives 1, 0.5 gives one third and 1 gives 0.
    const float a = (1.0f - fraction) / (1.0f + fraction);
    // Needs the s of the previous call, so each signal keeps its own record and steps it once per
    // sample.
    const float s = static_cast<float>(0.95 * input - a * interpolator->state);
    interpolator->state = s;
    return a * s;
}

}  // extern "C"

// Stand-alone fractional-delay interpolators: linear between two samples, and a first-order
// allpass interpolator on a one-float heap record.
#pragma once

extern "C" {

typedef struct APInterpolator {
    float state;
} APInterpolator;

// a + t (b - a)
float interpolate_linear(float a, float b, float t);

// Allocates a zeroed interpolator and stores it in *interpolator (null when memory cannot be had);
// unused is not read.
void initAPInterpolator(APInterpolator** interpolator, int unused);
void freeAPInterpolator(APInterpolator* interpolator);
// One step with coefficient (1 - fraction) / (1 + fraction); unused is not read.
float apInterpolate(APInterpolator* interpolator, float input, float fraction, float unused);

}  // extern "C"

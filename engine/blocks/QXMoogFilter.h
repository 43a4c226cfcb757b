// Four-stage zero-delay-feedback ladder: four trapezoidal one-pole stages in series with global
// feedback, a tanh before the last stage, resonance up to self-oscillation, and output taps that
// mix the input-side signal and the four stage outputs into a 24 dB low-pass, high-pass or
// band-pass. Coefficients are recomputed every sample so cutoff and resonance modulation from
// the matrix act per sample.
#pragma once

#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPFilter.h"

#include <cstdint>

class QXMoogFilter : public QXDSPFilter {
public:
    QXMoogFilter(float sampleRate, int* addressCounter);
    // Cutoff alone, stages and constants left unprepared; kept for completeness.
    explicit QXMoogFilter(float sampleRate);
    ~QXMoogFilter() override = default;

    // Runs inL; inR is ignored; outL gets the result and outR, when given, the same.
    void runFilter(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    // Keeps the stage states.
    void reset() override {}
    // Zeroes the stage integrators (a NaN in one would stay there), keeping the coefficients.
    void clearStates();

    // g, G, k and the output weights for sample index i of the block.
    void _updateCoefficients(int i);
    // The same for a control c (0 to 1, modulation added), a resonance and a mode.
    void _updateCoefficients(float c, float res, float mode);
    // Whether the coefficients stand for c, res, mode and the rate's step sizes.
    bool _holds(float c, float res, float mode) const;

    _tpt1p stages[2][4];  // one row per channel; only the first row runs
    double g = 0.0;
    double G = 0.0;  // g / (1 + g)
    double k = 0.0;  // feedback, 4 at full resonance
    float T = 0.0f;
    float halfT = 0.0f;
    float twoOverT = 0.0f;
    float nyquist = 0.0f;
    double tangentAngle = -1.0;  // the pre-warp angle last taken and its tangent
    double tangentValue = 0.0;
    // What the coefficients were last computed from (bit patterns): unchanged, they stand
    std::uint32_t keyControl = 0, keyResonance = 0, keyMode = 0, keyHalfT = 0, keyTwoOverT = 0, keyNyquist = 0;
    bool keyValid = false;
    float A = 0.0f, B = 0.0f, C = 0.0f, D = 0.0f, E = 0.0f;  // weights of u, y1, y2, y3, y4
};

// Stereo two-integrator state-variable filter with a tanh on the band-pass integrator and a
// morphing mode: 0 low-pass, 1 high-pass, 2 band-pass, crossfading in between. Cutoff, resonance
// and mode take per-sample modulation from the matrix; the tangent is recomputed only when the
// effective cutoff or resonance changes.
#pragma once

#include "engine/core/QXDSPFilter.h"

class QXSEMFilter : public QXDSPFilter {
public:
    QXSEMFilter(float sampleRate, int* addressCounter);
    ~QXSEMFilter() override = default;

    // inR may be null (the right channel filters silence), outR may be null (not stored).
    void runFilter(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    // Clears the left channel's states only; the right channel keeps ringing.
    void reset() override;
    // Zeroes both channels' integrators (a NaN in one would stay there).
    void clearStates();

    void _updateCoefficients(int i);

    double g = 0.0;
    float cachedControl = 1.0f;    // c of the last coefficient computation
    float cachedResonance = 0.0f;  // r of the last coefficient computation
    double d = 0.0;                // 1 / (1 + 2Rg + g²)
    double gStep = 0.0;            // the g the step uses
    double R = 0.0;                // 1 / (2Q)
    double k = 0.0;                // 2R + g
    float s1L = 0.0f, s2L = 0.0f;
    float s1R = 0.0f, s2R = 0.0f;
    float T = 0.0f;
    float halfT = 0.0f;
    float nyquist = 0.0f;
    float twoOverT = 0.0f;
};

// Classic (non-zero-delay) two-integrator state-variable filter. The cutoff parameter holds the
// frequency coefficient itself (2·sin(π·fc / rate) for a cutoff fc, see coefficientForFrequency),
// the resonance maps to the damping. Outputs the low-pass on both channels.
#pragma once

#include "engine/core/QXDSPFilter.h"

class QXStateVariableFilter : public QXDSPFilter {
public:
    // Fills cutoff, mode and resonance from *addressCounter; the cutoff starts at the coefficient
    // of 220 Hz.
    QXStateVariableFilter(float sampleRate, int* addressCounter);
    ~QXStateVariableFilter() override = default;

    // inR is not read; both outputs receive the low-pass.
    void runFilter(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    // Keeps the states.
    void reset() override {}

    // The frequency coefficient of a cutoff in Hz, 2·sin(π·hz / rate), with hz held to 0 .. rate / 6.
    static float coefficientForFrequency(float hz, float sampleRate);

    float low = 0.0f;
    float high = 0.0f;
    float band = 0.0f;
    float notch = 0.0f;
};

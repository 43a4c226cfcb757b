#include "engine/blocks/TPTRoutines.h"

#include <cmath>

namespace {

constexpr double kTPTTwoPi = 6.283185307179586;

// Pre-warped integrator gain g = tan(pi * cutoff / sampleRate), with the float roundings of
// each step kept so the coefficients match to the last bit.
float prewarp(float cutoff, float sampleRate) {
    const float T = static_cast<float>(1.0 / static_cast<double>(sampleRate));
    const float wd = static_cast<float>(kTPTTwoPi * static_cast<double>(cutoff));
    const float wdT = wd * T;
    const float wa = static_cast<float>((2.0 / static_cast<double>(T)) * std::tan(static_cast<double>(wdT) / 2.0));
    const float waT = wa * T;
    return static_cast<float>(static_cast<double>(waT) / 2.0);
}

}  // namespace

extern "C" {

void initTPT(_tpt1p* f) {
    f->s1 = 0.0f;
    f->s2 = 0.0f;
    f->g = 0.0f;
    f->cutoff = 0.0f;
    f->k = 0.0f;
    f->d = 0.0f;
    setTPTCutoff(f, 10000.0f, 44100.0f);
}

void setTPTCutoff(_tpt1p* f, float cutoff, float sampleRate) {
    // the cache ignores the sample rate: a rate change goes through tptUpdateCoefficients
    if (f->cutoff == cutoff) return;
    const float g = prewarp(cutoff, sampleRate);
    f->g = static_cast<float>(static_cast<double>(g) / (1.0 + static_cast<double>(g)));
    f->cutoff = cutoff;
}

void tptUpdateCoefficients(_tpt1p* f, float sampleRate) {
    const float cutoff = f->cutoff;
    f->cutoff = 0.0f;
    setTPTCutoff(f, cutoff, sampleRate);
}

void setTPTCutoff2(_tpt1p* f, int mode, float cutoff, float Q, float sampleRate) {
    if (mode >= 0 && mode <= 2) {
        setTPTCutoff(f, cutoff, sampleRate);
        return;
    }
    const float g = prewarp(cutoff, sampleRate);
    const float R = 1.0f / (2.0f * Q);
    f->g = g;
    f->k = R + R + g;
    f->d = 1.0f / (1.0f + 2.0f * R * g + g * g);
    f->cutoff = cutoff;
}

float runTPT2(_tpt1p* f, int mode, float input, float /*sampleRate*/) {
    if (mode >= 0 && mode <= 2) return runTPTOnePole(f, mode, input);
    // The state-variable modes skip the one-pole update of s1: it would corrupt the first
    // integrator, whose coefficient slot holds the raw g here.
    const float g = f->g;
    const float hp = f->d * (input - f->k * f->s1 - f->s2);
    const float bp = g * hp + f->s1;
    f->s1 = g * hp + bp;
    const float lp = g * bp + f->s2;
    f->s2 = g * bp + lp;
    switch (mode) {
        case 3: return lp;
        case 4: return hp;
        case 5: return bp;
        case 6: return hp + lp;
        default: return 0.0f;
    }
}

float runTPT(float* state, float input, float G) {
    const float v = (input - *state) * G;
    const float lp = v + *state;
    *state = lp + v;
    return lp;
}

}  // extern "C"

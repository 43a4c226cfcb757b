// Topology-preserving (zero-delay-feedback) filter routines on a caller-owned record: a one-pole
// low/high/all-pass with trapezoidal integration and a tangent pre-warp of the cutoff, an
// optional state-variable form, and a bare one-pole step on a single state word.
#pragma once

extern "C" {

typedef struct _tpt1p {
    float s1;      // one-pole integrator state; first integrator of the state-variable modes
    float s2;      // second integrator of the state-variable modes
    float g;       // G = g / (1 + g) after setTPTCutoff; raw g after setTPTCutoff2 in modes 3 to 6
    float cutoff;  // cutoff in Hz the coefficients were last computed for
    float k;       // damping 2R + g (state-variable modes)
    float d;       // normaliser 1 / (1 + 2Rg + g^2) (state-variable modes)
} _tpt1p;

// Modes of runTPT2 / setTPTCutoff2: 0 low-pass, 1 high-pass, 2 all-pass (one-pole);
// 3 low-pass, 4 high-pass, 5 band-pass, 6 notch (state-variable).

// Clears the record and sets a 10 kHz cutoff at 44.1 kHz.
void initTPT(_tpt1p* f);
// Computes G for the cutoff; returns at once when the cutoff equals the cached one.
void setTPTCutoff(_tpt1p* f, float cutoff, float sampleRate);
// Recomputes the coefficients of the cached cutoff for a new sample rate.
void tptUpdateCoefficients(_tpt1p* f, float sampleRate);
// Modes 0 to 2: setTPTCutoff. Other modes: state-variable coefficients for cutoff and Q, uncached.
void setTPTCutoff2(_tpt1p* f, int mode, float cutoff, float Q, float sampleRate);
// One sample of the filter in the given mode; sampleRate is accepted and unused.
float runTPT2(_tpt1p* f, int mode, float input, float sampleRate);
// Bare one-pole step on the caller's state word with coefficient G; returns the low-pass.
float runTPT(float* state, float input, float G);

}  // extern "C"

// runTPT2 in modes 0 to 2, for loops that want it inlined: one-pole low-pass (0), high-pass (1)
// or all-pass (2).
inline float runTPTOnePole(_tpt1p* f, int mode, float input) {
    const float v = (input - f->s1) * f->g;
    const float lp = v + f->s1;
    f->s1 = lp + v;
    if (mode == 0) return lp;
    const float hp = input - lp;
    if (mode == 1) return hp;
    return lp - hp;
}

// Per-sample DPW oscillator on a small caller-owned record: a bipolar phase ramp is squared
// (or shaped by a polynomial) and differenced, which band-limits the discontinuities.
#pragma once

#include "platform/runtime/Random.h"

extern "C" {

// Waves of runOSC2: 0 parabolic sine, 1 pulse, 2 triangle, 3 saw, 4 Gaussian noise; others saw.
typedef struct DPWOscState {
    float phase;              // bipolar, -1 after init
    float phase2;             // second phase (sine and triangle), 0 after init
    float prevPhaseSquared;   // 0 after init
    float prevPoly;           // previous second polynomial (pulse, triangle), 0 after init
    float squareSign;         // toggled at each wrap of the second phase, 0 after init
    float heldNoise;          // Gaussian value drawn at each wrap of the phase; never read
    int wave;                 // 3 (saw) after init
    plat::CRandom random;     // per-record noise generator in place of the C library's; init leaves it alone
} DPWOscState;

void initDPWOsc(DPWOscState* state);
// One sample at a fixed 44100 Hz; advances the record.
float runOSC2(DPWOscState* state, float frequency, float pulseAmount, float pulseOffset);
// runOSC2 with frequency a + b + c, pulse amount 1 and pulse offset 1.
float runOSC(DPWOscState* state, float a, float b, float c);

}  // extern "C"

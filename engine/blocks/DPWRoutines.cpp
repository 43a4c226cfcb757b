#include "engine/blocks/DPWRoutines.h"

#include <cmath>

namespace {

constexpr float kRate = 44100.0f;
constexpr float kDPWTwoPi = 6.2831853f;

// Gaussian value scaled by 0.25; the first uniform comes from (0, 1] so the logarithm stays finite.
float gaussian(plat::CRandom& random) {
    const float u1 = random.uniformOpen();
    const float u2 = random.uniform();
    return std::sqrt(-2.0f * std::log(u1)) * std::cos(kDPWTwoPi * u2) * 0.25f;
}

// Scale of the DPW difference, 44100 / (4 f); a frequency of 0 (or one so small the scale
// overflows) gives 0, a silent wave instead of an infinite one.
float dpwScale(float frequency) {
    const float scale = kRate / (4.0f * frequency);
    return std::isfinite(scale) ? scale : 0.0f;
}

}  // namespace

extern "C" {

void initDPWOsc(DPWOscState* state) {
    state->phase = -1.0f;
    state->phase2 = 0.0f;
    state->prevPhaseSquared = 0.0f;
    state->prevPoly = 0.0f;
    state->squareSign = 0.0f;
    state->wave = 3;
}

float runOSC2(DPWOscState* state, float frequency, float pulseAmount, float pulseOffset) {
    const float scale = dpwScale(frequency);
    // kept on purpose: the phases span 2 per cycle but advance by f / 44100, so the waves sound
    // an octave below the given frequency (the triangle two octaves below)
    const float inc = frequency / kRate;
    const float p = state->phase;
    const float p2 = p * p;
    const float saw = (p2 - state->prevPhaseSquared) * scale;
    state->prevPhaseSquared = p2;

    float out;
    switch (state->wave) {
        case 0: {
            const float q = state->phase2;
            const float v = q * q - 1.0f;
            state->phase2 += inc;
            out = v * v - 0.5f;
            break;
        }
        case 1: {
            float u = p + pulseOffset;
            if (u > 1.0f) u -= 2.0f;
            const float u2 = u * u;
            const float du = u2 - state->prevPoly;
            state->prevPoly = u2;
            out = saw - pulseAmount * du * scale;
            state->phase2 += inc;
            break;
        }
        case 2: {
            const float q = state->phase2;
            const float poly = state->squareSign * (1.0f - q * q);
            out = (poly - state->prevPoly) * scale;
            state->prevPoly = poly;
            state->phase2 += inc;
            break;
        }
        case 3:
            state->phase2 += inc;
            out = saw;
            break;
        case 4:
            out = gaussian(state->random);
            state->phase2 += inc;
            break;
        default:
            out = saw;
            break;
    }

    state->phase += inc;
    if (state->phase > 1.0f) {
        state->phase -= 2.0f;
        state->heldNoise = gaussian(state->random);
    }
    if (state->phase2 > 1.0f) {
        state->phase2 -= 2.0f;
        state->squareSign = state->squareSign > 0.0f ? -1.0f : 1.0f;
    }
    return out;
}

float runOSC(DPWOscState* state, float a, float b, float c) { return runOSC2(state, a + b + c, 1.0f, 1.0f); }

}  // extern "C"

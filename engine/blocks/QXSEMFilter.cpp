/*
 * Stereo two-pole state-variable filter with a saturating band-pass stage, whose output morphs
 * from low-pass through high-pass to band-pass. Each frame first refreshes the shared coefficients
 * from cutoff, resonance and their modulation, then steps the left and right integrators and
 * blends their three responses by the mode. Only the integrator states carry audio from one frame
 * to the next.
 */
#include "engine/blocks/QXSEMFilter.h"

#include "engine/blocks/FilterModulation.h"
#include "platform/dsp/FastMath.h"

#include <cmath>

namespace {

constexpr double kSEMTwoPi = 6.283185307179586;
constexpr float kMinControl = 0.00001f;
constexpr float kMaxControl = 0.99999f;
// The control sweeps 10 Hz to 10 Hz below this half rate (44.1 kHz's) at every rate, so a cutoff
// holds its frequency; the top is held 10 Hz below the Nyquist frequency of lower rates.
constexpr float kSweepNyquist = 22050.0f;

struct SEMOut {
    float lp, bp, hp;
};

// Solves the feedback loop without a one-sample delay: d and k already contain the loop's g and
// damping. The tanh keeps bp within -1 to 1, and since bp feeds both s1 and lp, it also restrains
// resonance.
inline SEMOut step(float x, float& s1, float& s2, float g, float d, float k) {
    const float hp = d * (x - k * s1 - s2);
    const float bp = plat::tanhOne(g * hp + s1);
    const float lp = g * bp + s2;
    s1 = g * hp + bp;
    s2 = g * bp + lp;
    return {lp, bp, hp};
}

// m < 1: low-pass to high-pass; from 1: high-pass to band-pass.
inline float morph(const SEMOut& o, float m) {
    if (m < 1.0f) return o.lp * (1.0f - m) + o.hp * m;
    return o.bp * (m - 1.0f) + o.hp * (2.0f - m);
}

}  // namespace

QXSEMFilter::QXSEMFilter(float sampleRate, int* addressCounter) : QXDSPFilter(sampleRate, addressCounter) {
    name = "SEMFilter";
    T = 1.0f / sampleRate;
    halfT = T / 2.0f;
    nyquist = sampleRate / 2.0f;
    twoOverT = 2.0f / T;
}

// At 44.1 kHz, c = 0.5 gives 11025 Hz, so g = tan(pi/4) = 1; with r = 0, R = 1, d = 0.25 and k =
// 3.
void QXSEMFilter::_updateCoefficients(int i) {
    float c = filtermod::effectiveCutoff(filterCutoff.value / filterCutoff.maximum);
    float res = filterResonance.value;
    c += filtermod::destination(modMatrix, filterCutoff)[i];
    res += filtermod::destination(modMatrix, filterResonance)[i];
    if (!(c >= kMinControl)) c = kMinControl;  // NaN too
    if (c > kMaxControl) c = kMaxControl;
    const float r = res == res ? std::fmin(std::fmax(res, 0.0f), 1.0f) : 0.0f;
    // Skips the tangent and divisions while the clamped controls stand still.
    if (c == cachedControl && r == cachedResonance) return;
    cachedControl = c;
    cachedResonance = r;

    // Staying below Nyquist keeps the tangent's argument under pi/2, where it would diverge.
    const float fHz = std::fmin(c * (kSweepNyquist - 20.0f) + 10.0f, nyquist - 10.0f);
    g = static_cast<double>(twoOverT) * std::tan(kSEMTwoPi * static_cast<double>(fHz) * halfT) * halfT;
    R = 1.0 / (2.0 * (25.0 * static_cast<double>(r) + 0.5));  // Q from 0.5 to 25.5
    d = 1.0 / (g * g + 2.0 * R * g + 1.0);
    gStep = g;
    k = 2.0 * R + g;
}

void QXSEMFilter::runFilter(const float* inL, const float* inR, float* outL, float* outR, int frames) {
    if (frames < 0 || !inL || !outL) return;
    const filtermod::Input modeMod = filtermod::destination(modMatrix, filterMode);
    for (int i = 0; i < frames; ++i) {
        _updateCoefficients(i);
        const float gf = static_cast<float>(gStep);
        const float df = static_cast<float>(d);
        const float kf = static_cast<float>(k);
        float m = filterMode.value + modeMod[i];
        if (m != m) m = 0.0f;
        // Both inputs are read before either output is written, so buffers may be shared in place.
        const SEMOut left = step(inL[i], s1L, s2L, gf, df, kf);
        const SEMOut right = step(inR ? inR[i] : 0.0f, s1R, s2R, gf, df, kf);
        outL[i] = morph(left, m);
        if (outR) outR[i] = morph(right, m);
    }
}

void QXSEMFilter::reset() {
    s1L = 0.0f;
    s2L = 0.0f;
}

void QXSEMFilter::clearStates() {
    s1L = s2L = s1R = s2R = 0.0f;
}

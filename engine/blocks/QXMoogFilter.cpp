#include "engine/blocks/QXMoogFilter.h"

#include "engine/blocks/FilterModulation.h"
#include "engine/blocks/SeriesTangent.h"
#include "platform/dsp/FastMath.h"

#include <bit>
#include <cmath>

namespace {

constexpr double kMoogTwoPi = 6.283185307179586;
// Past a quarter turn the single-precision constants put the tangent on its negative branch;
// the cutoff at Nyquist then takes this (practically infinite) gain instead.
constexpr double kMaxG = 1.0e6;
// 1 + k·G⁴ stays positive for k above -1 whatever G (at most 1): a resonance modulated far
// below 0 keeps a negative feedback but never divides by zero.
constexpr double kMinK = -0.99;
constexpr float kLadderSweepHz = 22050.0f;

}  // namespace

QXMoogFilter::QXMoogFilter(float sampleRate, int* addressCounter) : QXDSPFilter(sampleRate, addressCounter) {
    name = "MoogFilter";
    for (auto& row : stages)
        for (auto& stage : row) initTPT(&stage);
    T = 1.0f / sampleRate;
    halfT = T / 2.0f;
    twoOverT = 2.0f / T;
    nyquist = sampleRate / 2.0f;
    filterCutoff = 0.5f;
    filterResonance = 0.5f;
    _updateCoefficients(0);
}

QXMoogFilter::QXMoogFilter(float sampleRate) : QXDSPFilter(sampleRate) {
    name = "MoogFilter";
    for (auto& row : stages)
        for (auto& stage : row) stage = _tpt1p{};
}

void QXMoogFilter::_updateCoefficients(int i) {
    const float nEff = filtermod::effectiveCutoff(filterCutoff.value / filterCutoff.maximum);
    float res = filterResonance.value;
    const filtermod::Input cutoffMod = filtermod::destination(modMatrix, filterCutoff);
    const filtermod::Input resonanceMod = filtermod::destination(modMatrix, filterResonance);
    const float mc = cutoffMod[i];
    res += resonanceMod[i];

    const float c = std::fmin(std::fmax(nEff + mc, 0.0f), 1.0f);  // NaN reads as 0
    const float mode = filterMode.value;
    // a held cutoff, resonance and mode (the usual sample) leave every coefficient as it is
    const std::uint32_t key[6] = {std::bit_cast<std::uint32_t>(c),      std::bit_cast<std::uint32_t>(res),
                                  std::bit_cast<std::uint32_t>(mode),   std::bit_cast<std::uint32_t>(halfT),
                                  std::bit_cast<std::uint32_t>(twoOverT), std::bit_cast<std::uint32_t>(nyquist)};
    if (keyValid && key[0] == keyControl && key[1] == keyResonance && key[2] == keyMode && key[3] == keyHalfT &&
        key[4] == keyTwoOverT && key[5] == keyNyquist)
        return;
    keyControl = key[0];
    keyResonance = key[1];
    keyMode = key[2];
    keyHalfT = key[3];
    keyTwoOverT = key[4];
    keyNyquist = key[5];
    keyValid = true;
    // the control spans 0 to 22050 Hz at every rate, held to the Nyquist frequency of lower rates
    const float fc = std::fmin(c * kLadderSweepHz, nyquist);
    // the angle moves only with a modulated cutoff: a held one keeps its tangent
    const double angle = kMoogTwoPi * static_cast<double>(fc) * halfT;
    if (angle != tangentAngle) {
        tangentAngle = angle;
        tangentValue = series::tangent(angle);
    }
    double gNew = static_cast<double>(twoOverT) * tangentValue * halfT;
    if (!(gNew >= 0.0) || gNew > kMaxG) gNew = kMaxG;
    g = gNew;
    G = g / (g + 1.0);

    const double r = res == res ? static_cast<double>(res) : 0.0;
    k = 4.0 * std::fmin(r, 1.0);
    if (k < kMinK) k = kMinK;

    if (!std::isfinite(mode)) return;  // weights kept
    switch (static_cast<long>(std::lround(2.0f * mode))) {
        case 0: A = 0.0f, B = 0.0f, C = 0.0f, D = 0.0f, E = 1.0f; break;
        case 1: A = 1.0f, B = -4.0f, C = 6.0f, D = -4.0f, E = 1.0f; break;
        case 2: A = 0.0f, B = 0.0f, C = 4.0f, D = -8.0f, E = 4.0f; break;
        default: break;  // modes outside 0 to 1 keep the weights in force
    }
}

void QXMoogFilter::runFilter(const float* inL, const float*, float* outL, float* outR, int frames) {
    if (!inL || !outL) return;
    float* s1 = &stages[0][0].s1;
    float* s2 = &stages[0][1].s1;
    float* s3 = &stages[0][2].s1;
    float* s4 = &stages[0][3].s1;
    for (int i = 0; i < frames; ++i) {
        _updateCoefficients(i);
        const float Gf = static_cast<float>(G);
        const float kf = static_cast<float>(k);
        const double onePlusG = 1.0 + static_cast<double>(static_cast<float>(g));
        const float x = inL[i];
        const float G2 = Gf * Gf;
        const float G4 = G2 * G2;
        double sigma = static_cast<double>(G2 * Gf) * *s1 / onePlusG + static_cast<double>(G2) * *s2 / onePlusG +
                       static_cast<double>(Gf) * *s3 / onePlusG + *s4 / onePlusG;
        sigma -= 0.5 * static_cast<double>(x);  // input gain rises with the resonance
        const float u = static_cast<float>((x - kf * static_cast<float>(sigma)) / (1.0 + static_cast<double>(kf * G4)));
        const float y1 = runTPT(s1, u, Gf);
        const float y2 = runTPT(s2, y1, Gf);
        const float y3 = runTPT(s3, y2, Gf);
        const float y4 = runTPT(s4, plat::tanhOne(y3), Gf);
        const float out = (A * u + B * y1 + C * y2 + D * y3 + E * y4) * outputLevel;
        outL[i] = out;
        if (outR) outR[i] = out;
    }
}

void QXMoogFilter::clearStates() {
    for (auto& row : stages)
        for (_tpt1p& stage : row) {
            stage.s1 = 0.0f;
            stage.s2 = 0.0f;
        }
}

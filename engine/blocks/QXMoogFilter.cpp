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

// The control held to 0..1, NaN and -0 as +0: what fmin(fmax(v, 0), 1) gives with the x86 library's
// max and min (the second operand on a tie), without a call per sample.
inline float heldControl(float v) {
    const float t = v > 0.0f ? v : 0.0f;
    return t < 1.0f ? t : 1.0f;
}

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
    const filtermod::Input cutoffMod = filtermod::destination(modMatrix, filterCutoff);
    const filtermod::Input resonanceMod = filtermod::destination(modMatrix, filterResonance);
    const float c = heldControl(nEff + cutoffMod[i]);
    _updateCoefficients(c, filterResonance.value + resonanceMod[i], filterMode.value);
}

bool QXMoogFilter::_holds(float c, float res, float mode) const {
    return keyValid && std::bit_cast<std::uint32_t>(c) == keyControl &&
           std::bit_cast<std::uint32_t>(res) == keyResonance && std::bit_cast<std::uint32_t>(mode) == keyMode &&
           std::bit_cast<std::uint32_t>(halfT) == keyHalfT && std::bit_cast<std::uint32_t>(twoOverT) == keyTwoOverT &&
           std::bit_cast<std::uint32_t>(nyquist) == keyNyquist;
}

void QXMoogFilter::_updateCoefficients(float c, float res, float mode) {
    // a held cutoff, resonance and mode (the usual sample) leave every coefficient as it is
    if (_holds(c, res, mode)) return;
    keyControl = std::bit_cast<std::uint32_t>(c);
    keyResonance = std::bit_cast<std::uint32_t>(res);
    keyMode = std::bit_cast<std::uint32_t>(mode);
    keyHalfT = std::bit_cast<std::uint32_t>(halfT);
    keyTwoOverT = std::bit_cast<std::uint32_t>(twoOverT);
    keyNyquist = std::bit_cast<std::uint32_t>(nyquist);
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

namespace {

// What one sample of the ladder takes from the coefficients, in the precisions it takes them.
struct LadderStep {
    float G, k;
    double overOnePlusG;  // 1 / (1 + g), g rounded to float first
    double G3, G2, G1;    // the weights of the first three states in the feedback sum
    double overDivisor;   // of the input after feedback: 1 / (1 + k G⁴)
    float A, B, C, D, E;
};

}  // namespace

void QXMoogFilter::runFilter(const float* inL, const float*, float* outL, float* outR, int frames) {
    if (!inL || !outL) return;
    // What the block holds: the parameters and the matrix's buffers. Per sample only the
    // modulation moves; the coefficients are worked out again when it moves them.
    const float nEff = filtermod::effectiveCutoff(filterCutoff.value / filterCutoff.maximum);
    const float resonance = filterResonance.value;
    const float mode = filterMode.value;
    const filtermod::Input cutoffMod = filtermod::destination(modMatrix, filterCutoff);
    const filtermod::Input resonanceMod = filtermod::destination(modMatrix, filterResonance);
    const float level = outputLevel;
    const auto step = [this] {
        LadderStep s;
        s.G = static_cast<float>(G);
        s.k = static_cast<float>(k);
        s.overOnePlusG = 1.0 / (1.0 + static_cast<double>(static_cast<float>(g)));
        const float G2 = s.G * s.G;
        const float G4 = G2 * G2;
        s.G3 = static_cast<double>(G2 * s.G);
        s.G2 = static_cast<double>(G2);
        s.G1 = static_cast<double>(s.G);
        s.overDivisor = 1.0 / (1.0 + static_cast<double>(s.k * G4));  // input gain rises with the resonance
        s.A = A, s.B = B, s.C = C, s.D = D, s.E = E;
        return s;
    };
    LadderStep w = step();
    // the states stay in registers through the block: no call in the loop but a changed coefficient's
    float s1 = stages[0][0].s1, s2 = stages[0][1].s1, s3 = stages[0][2].s1, s4 = stages[0][3].s1;
    for (int i = 0; i < frames; ++i) {
        const float c = heldControl(nEff + cutoffMod[i]);
        const float res = resonance + resonanceMod[i];
        if (!_holds(c, res, mode)) [[unlikely]] {
            _updateCoefficients(c, res, mode);
            w = step();
        }
        const float x = inL[i];
        // the states' sum divided once, by a multiplication: the divisions were the longest steps
        // from one sample's states to the next
        double sigma = (w.G3 * s1 + w.G2 * s2 + w.G1 * s3 + s4) * w.overOnePlusG;
        sigma -= 0.5 * static_cast<double>(x);
        const float u = static_cast<float>((x - w.k * static_cast<float>(sigma)) * w.overDivisor);
        // runTPT's one-pole steps
        float v = (u - s1) * w.G;
        const float y1 = v + s1;
        s1 = y1 + v;
        v = (y1 - s2) * w.G;
        const float y2 = v + s2;
        s2 = y2 + v;
        v = (y2 - s3) * w.G;
        const float y3 = v + s3;
        s3 = y3 + v;
        const float t = plat::tanhOne(y3);
        v = (t - s4) * w.G;
        const float y4 = v + s4;
        s4 = y4 + v;
        const float out = (w.A * u + w.B * y1 + w.C * y2 + w.D * y3 + w.E * y4) * level;
        outL[i] = out;
        if (outR) outR[i] = out;
    }
    stages[0][0].s1 = s1, stages[0][1].s1 = s2, stages[0][2].s1 = s3, stages[0][3].s1 = s4;
}

void QXMoogFilter::clearStates() {
    for (auto& row : stages)
        for (_tpt1p& stage : row) {
            stage.s1 = 0.0f;
            stage.s2 = 0.0f;
        }
}

#include "engine/effects/QXEcoVerb.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kHalfPi = 1.57079632679489661923f;

constexpr float kLowPassHz = 15000.0f;
constexpr float kHighPassHz = 100.0f;
constexpr float kVariableHighPassBaseHz = 1.0f;
constexpr float kVariableHighPassSpanHz = 5000.0f;
constexpr float kTankLowPassHz = 20000.0f;
// The tank's one-pole low-pass is stable only below Nyquist; at rates under 40.8 kHz its
// 20 kHz cutoff is held just below it.
constexpr float kMaxCutoffRatio = 0.49f;
constexpr int kLowPassMode = 0;

constexpr float kModDepthSamples = 50.0f;
constexpr double kTapGain = 0.6;

// Tank delays in samples at any rate.
constexpr float kA1 = 672.0f, kLA = 3453.0f, kA2 = 1800.0f, kOA = 3720.0f;
constexpr float kB1 = 908.0f, kLB = 4217.0f, kB2 = 2656.0f, kOB = 3163.0f;

// Truncation towards zero is non-zero exactly when |v| >= 1; NaN counts as on, so a NaN bypass
// writes nothing.
bool truncatesToNonZero(float v) { return !(std::fabs(v) < 1.0f); }

// NaN and infinite parameter values read as 0, so none can reach the tank or the LFO phase.
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

int lineLength(float sampleRate) {
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate) ||
        static_cast<double>(sampleRate) >= std::numeric_limits<int>::max())
        throw std::invalid_argument("QXEcoVerb: the sample rate must be finite, positive and small enough for a 1 s line");
    return static_cast<int>(sampleRate);
}

template <typename Ptr, typename Line, void (*Init)(Line**, int)>
Ptr makeLine(int length) {
    Line* raw = nullptr;
    Init(&raw, length);
    if (raw == nullptr) throw std::bad_alloc();
    return Ptr(raw);
}

// Running tap sum: each product in double, the sum rounded to float after every term.
inline float addTap(float sum, double gain, float tap) {
    return static_cast<float>(sum + gain * static_cast<double>(tap));
}

}  // namespace

QXEcoVerb::QXEcoVerb(float rate)
    : QXDSPEffect(rate),
      scratchLeft_(kMaxFrames, 0.0f),
      scratchRight_(kMaxFrames, 0.0f),
      silence_(kMaxFrames, 0.0f) {
    const int second = lineLength(rate);
    key = "ecoverb";
    name = "EcoVerb";

    inputLowPass = std::make_unique<QXBiquadFilter>(QXBiquadLowPass, kLowPassHz, 1, 2, rate);
    inputHighPass = std::make_unique<QXBiquadFilter>(QXBiquadHighPass, kHighPassHz, 1, 2, rate);
    variableHighPass = std::make_unique<QXBiquadFilter>(QXBiquadHighPass, kVariableHighPassBaseHz, 1, 2, rate);

    la = makeLine<CombPtr, UniCombLine, initUniComb>(second);
    lb = makeLine<CombPtr, UniCombLine, initUniComb>(second);
    oa = makeLine<CombPtr, UniCombLine, initUniComb>(second);
    ob = makeLine<CombPtr, UniCombLine, initUniComb>(second);
    d1 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    d2 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    d3 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    d4 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    a1 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    a2 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    b1 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    b2 = makeLine<AllpassPtr, AllpassLine, initAP>(second);

    initTPT(&lowPassA);
    initTPT(&lowPassB);
    lfoPhase = 0.0f;

    using Unit = QXDSPParameterUnit;
    initParameter("reverbBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &bypass);
    initParameter("reverbMix", "Reverb Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    initParameter("reverbSize", "Size", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.25f, &size);
    initParameter("reverbDecay", "Decay", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &decay);
    initParameter("spread", "Spread", -1, 0.0f, 1.0f, {}, Unit::Generic, 1.0f, &spread);
    initParameter("modAmount", "Mod Amount", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &modAmount);
    initParameter("modFrequency", "Mod Frequency", -1, 0.0f, 10.0f, {}, Unit::Hertz, 1.0f, &modFrequency);
    initParameter("highpass", "Highpass", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &highpass);
}

QXEcoVerb::~QXEcoVerb() = default;

float QXEcoVerb::tankGain(float decayValue) {
    // a negative or NaN decay gives gain 0 rather than a NaN square root in the tank
    const float x = std::max(0.0f, static_cast<float>(1.1 * static_cast<double>(decayValue)));
    return std::pow(x, 0.5f);
}

void QXEcoVerb::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                          float /*tempo*/) {
    if (!inLeft || !outLeft || !outRight || frames <= 0) return;
    if (truncatesToNonZero(bypass.value)) return;
    for (int start = 0; start < frames; start += kMaxFrames) {
        const int n = std::min(kMaxFrames, frames - start);
        renderSlice(inLeft + start, inRight ? inRight + start : nullptr, outLeft + start, outRight + start, n);
    }
}

void QXEcoVerb::renderSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames) {
    const float sr = sampleRate;
    const float invSr = 1.0f / sr;

    // the variable high-pass never goes below 1 Hz, whatever the sign of "highpass"
    const float fc = std::max(kVariableHighPassBaseHz,
                              kVariableHighPassBaseHz + kVariableHighPassSpanHz * finiteOrZero(highpass.value));
    variableHighPass->filterCutoff = fc;

    float* const xl = scratchLeft_.data();
    float* const xr = scratchRight_.data();
    variableHighPass->runFilter(inLeft, inRight ? inRight : silence_.data(), xl, xr, frames);
    inputHighPass->runFilter(xl, xr, xl, xr, frames);
    inputLowPass->runFilter(xl, xr, xl, xr, frames);

    const float g = tankGain(finiteOrZero(decay.value));
    const float k = 0.1f + 2.0f * finiteOrZero(size.value);
    const float amount = finiteOrZero(modAmount.normalized);
    const float offset = finiteOrZero(spread.value) * kPi;
    // the increment is folded into one turn, so the phase stays within [0, 2π) at any frequency
    float turns = finiteOrZero(modFrequency.value) / sr;
    turns -= std::floor(turns);
    const float dphi = kTwoPi * turns;
    const float lowPassHz = std::min(kTankLowPassHz, kMaxCutoffRatio * sr);
    setTPTCutoff(&lowPassA, lowPassHz, sr);
    setTPTCutoff(&lowPassB, lowPassHz, sr);
    const float m = finiteOrZero(mix.normalized) * kHalfPi;
    const float dryGain = cosf(m);
    const float wetGain = sinf(m);

    AllpassLine* const D1 = d1.get();
    AllpassLine* const D2 = d2.get();
    AllpassLine* const D3 = d3.get();
    AllpassLine* const D4 = d4.get();
    AllpassLine* const A1 = a1.get();
    AllpassLine* const A2 = a2.get();
    AllpassLine* const B1 = b1.get();
    AllpassLine* const B2 = b2.get();
    UniCombLine* const LA = la.get();
    UniCombLine* const LB = lb.get();
    UniCombLine* const OA = oa.get();
    UniCombLine* const OB = ob.get();
    float phase = lfoPhase;

    for (int i = 0; i < frames; ++i) {
        phase += dphi;
        if (phase >= kTwoPi) phase -= kTwoPi;
        const float eA = amount * sinf(phase - offset) * kModDepthSamples;
        const float eB = amount * sinf(phase + offset) * kModDepthSamples;

        float a = runAP(D1, xl[i], diffusionTimes[0], 0.4f, sr);
        a = runAP(D2, a, diffusionTimes[1], 0.4f, sr);
        a = runAP(D3, a, diffusionTimes[2], 0.6f, sr);
        a = runAP(D4, a, diffusionTimes[3], 0.6f, sr);

        float t = uniCombGetSampleWithDelay(OB, kOB);
        float u = runAP(A1, g * t + a, (kA1 + eA) * invSr, -0.5f, sr);
        // LA stores 0.95 u and returns tanh of the sample 3453 steps back
        u = runUniComb(LA, u, kLA * invSr, 0.0f, 0.0f, 1.0f, sr);
        u = runTPT2(&lowPassA, kLowPassMode, u, sr);
        u = runAP(A2, g * u, kA2 * invSr, 0.5f, sr);
        runUniComb(OA, u, kOA * invSr, 0.25f, 0.0f, 1.0f, sr);

        // the right input enters half B undiffused
        t = uniCombGetSampleWithDelay(OA, kOA);
        u = runAP(B1, g * t + xr[i], (kB1 + eB) * invSr, -0.5f, sr);
        u = runUniComb(LB, u, kLB * invSr, 0.0f, 0.0f, 1.0f, sr);
        u = runTPT2(&lowPassB, kLowPassMode, u, sr);
        u = runAP(B2, g * u, kB2 * invSr, 0.5f, sr);
        runUniComb(OB, u, kOB * invSr, 0.25f, 0.0f, 1.0f, sr);

        float wetLeft = addTap(0.0f, kTapGain, allpassGetSampleWithDelay(B1, 266.0f * k));
        wetLeft = addTap(wetLeft, kTapGain, allpassGetSampleWithDelay(B1, 2974.0f * k));
        wetLeft = addTap(wetLeft, kTapGain, allpassGetSampleWithDelay(B2, 1996.0f * k));
        wetLeft = addTap(wetLeft, -kTapGain, allpassGetSampleWithDelay(A1, 1990.0f * k));
        wetLeft = addTap(wetLeft, -kTapGain, allpassGetSampleWithDelay(A2, 1066.0f * k));

        float wetRight = addTap(0.0f, kTapGain, allpassGetSampleWithDelay(A1, 353.0f * k));
        wetRight = addTap(wetRight, kTapGain, allpassGetSampleWithDelay(A1, 3627.0f * k));
        wetRight = addTap(wetRight, kTapGain, allpassGetSampleWithDelay(A2, 2673.0f * k));
        wetRight = addTap(wetRight, -kTapGain, allpassGetSampleWithDelay(B1, 2111.0f * k));
        wetRight = addTap(wetRight, -kTapGain, allpassGetSampleWithDelay(B2, 121.0f * k));

        // the dry term is the unfiltered input
        const float dryRight = inRight ? inRight[i] : 0.0f;
        outLeft[i] = dryGain * inLeft[i] + wetGain * wetLeft;
        outRight[i] = dryGain * dryRight + wetGain * wetRight;
    }
    lfoPhase = phase;
}

void QXEcoVerb::reset() {
    resetUniComb(la.get());
    resetUniComb(lb.get());
    resetUniComb(oa.get());
    resetUniComb(ob.get());
    resetAP(a1.get());
    resetAP(a2.get());
    resetAP(b1.get());
    resetAP(b2.get());
}

#include "engine/effects/QXEcoVerb.h"

#include "engine/effects/DelayLineIndex.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/VectorOps.h"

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

// One allpass line over a block, its write slot held locally: the steps of runAP with the read
// position worked out once where the delay holds.
struct Allpass {
    Allpass(AllpassLine& line, float delaySamples, float gain)
        : record(line),
          buffer(line.buffer),
          slot(line.writeIndex),
          g(gain),
          fixed(delayline::slotRead(delayline::clampDelay(delaySamples, line.length))) {}

    float step(float x, int length) {
        return write(delayline::readSlot(buffer, length, slot, fixed), x, length);
    }
    float stepModulated(float x, float delaySamples, int length) {
        const float D = delayline::clampDelay(delaySamples, length);
        return write(delayline::readBehindSlot(buffer, length, slot, D), x, length);
    }
    float write(float d, float x, int length) {
        const float y = d - g * x;
        buffer[slot] = x + g * y;
        slot = delayline::nextSlot(slot, length);
        return y;
    }
    void commit() {
        record.writeIndex = slot;
        record.writePosition = static_cast<float>(slot);
    }

    AllpassLine& record;
    float* const buffer;
    int slot;
    const float g;
    const delayline::SlotRead fixed;  // the read of the block's delay
};

// One saturating comb line over a block, as runUniComb with blend 0, no feedback and a
// feed-forward of 1: it stores 0.95 x and gives the tanh of what it reads.
struct Comb {
    Comb(UniCombLine& line, float delaySamples)
        : record(line),
          buffer(line.buffer),
          slot(line.writeIndex),
          fixed(delayline::slotRead(delayline::clampDelay(delaySamples, line.length))) {}

    float read(int length) const { return delayline::readSlot(buffer, length, slot, fixed); }
    float saturate(float x, int length) {
        const float d = read(length);
        store(x, length);
        return plat::tanhFloat(d);
    }
    void store(float x, int length) {
        buffer[slot] = static_cast<float>(0.95 * static_cast<double>(x));
        slot = delayline::nextSlot(slot, length);
    }
    void commit() {
        record.writeIndex = slot;
        record.writePosition = static_cast<float>(slot);
    }

    UniCombLine& record;
    float* const buffer;
    int slot;
    const delayline::SlotRead fixed;  // the read of the block's delay
};

// An output tap D samples behind a line's write slot, the position formed in float as
// allpassGetSampleWithDelay forms it.
inline float tap(const float* buffer, int length, int slot, float D) {
    return delayline::readLinearBehind(buffer, length, static_cast<float>(slot), D);
}

}  // namespace

QXEcoVerb::QXEcoVerb(float rate)
    : QXDSPEffect(rate),
      scratchLeft_(kMaxFrames, 0.0f),
      scratchRight_(kMaxFrames, 0.0f),
      silence_(kMaxFrames, 0.0f),
      modLeft_(kMaxFrames, 0.0f),
      modRight_(kMaxFrames, 0.0f) {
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

    // the LFO's two readings of the block, then the tank frame by frame
    float* const eA = modLeft_.data();
    float* const eB = modRight_.data();
    float phase = lfoPhase;
    for (int i = 0; i < frames; ++i) {
        phase += dphi;
        if (phase >= kTwoPi) phase -= kTwoPi;
        eA[i] = phase - offset;
        eB[i] = phase + offset;
    }
    lfoPhase = phase;
    plat::vsin(eA, eA, frames);
    plat::vsin(eB, eB, frames);
    for (int i = 0; i < frames; ++i) {
        eA[i] = amount * eA[i] * kModDepthSamples;
        eB[i] = amount * eB[i] * kModDepthSamples;
    }

    // every line has one second of entries and steps by one slot a frame
    const int length = d1->length;
    Allpass D1(*d1, diffusionTimes[0] * sr, 0.4f), D2(*d2, diffusionTimes[1] * sr, 0.4f);
    Allpass D3(*d3, diffusionTimes[2] * sr, 0.6f), D4(*d4, diffusionTimes[3] * sr, 0.6f);
    Allpass A1(*a1, 0.0f, -0.5f), B1(*b1, 0.0f, -0.5f);  // modulated: their delay changes every frame
    Allpass A2(*a2, kA2 * invSr * sr, 0.5f), B2(*b2, kB2 * invSr * sr, 0.5f);
    Comb LA(*la, kLA * invSr * sr), LB(*lb, kLB * invSr * sr);
    Comb OA(*oa, kOA), OB(*ob, kOB);
    const float tapsLeft[5] = {266.0f * k, 2974.0f * k, 1996.0f * k, 1990.0f * k, 1066.0f * k};
    const float tapsRight[5] = {353.0f * k, 3627.0f * k, 2673.0f * k, 2111.0f * k, 121.0f * k};
    const float* const linesLeft[5] = {B1.buffer, B1.buffer, B2.buffer, A1.buffer, A2.buffer};
    const float* const linesRight[5] = {A1.buffer, A1.buffer, A2.buffer, B1.buffer, B2.buffer};
    const int* const slotsLeft[5] = {&B1.slot, &B1.slot, &B2.slot, &A1.slot, &A2.slot};
    const int* const slotsRight[5] = {&A1.slot, &A1.slot, &A2.slot, &B1.slot, &B2.slot};

    for (int i = 0; i < frames; ++i) {
        float a = D1.step(xl[i], length);
        a = D2.step(a, length);
        a = D3.step(a, length);
        a = D4.step(a, length);

        float t = OB.read(length);
        float u = A1.stepModulated(g * t + a, (kA1 + eA[i]) * invSr * sr, length);
        // LA stores 0.95 u and gives tanh of the sample 3453 steps back
        u = LA.saturate(u, length);
        u = runTPTOnePole(&lowPassA, kLowPassMode, u);
        u = A2.step(g * u, length);
        // the output lines only store: the comb step's tanh output was never used
        OA.store(u, length);

        // the right input enters half B undiffused
        t = OA.read(length);
        u = B1.stepModulated(g * t + xr[i], (kB1 + eB[i]) * invSr * sr, length);
        u = LB.saturate(u, length);
        u = runTPTOnePole(&lowPassB, kLowPassMode, u);
        u = B2.step(g * u, length);
        OB.store(u, length);

        float wetLeft = 0.0f;
        float wetRight = 0.0f;
        for (int j = 0; j < 5; ++j) {
            const double gain = j < 3 ? kTapGain : -kTapGain;
            wetLeft = addTap(wetLeft, gain, tap(linesLeft[j], length, *slotsLeft[j], tapsLeft[j]));
            wetRight = addTap(wetRight, gain, tap(linesRight[j], length, *slotsRight[j], tapsRight[j]));
        }

        // the dry term is the unfiltered input
        const float dryRight = inRight ? inRight[i] : 0.0f;
        outLeft[i] = dryGain * inLeft[i] + wetGain * wetLeft;
        outRight[i] = dryGain * dryRight + wetGain * wetRight;
    }
    for (Allpass* line : {&D1, &D2, &D3, &D4, &A1, &A2, &B1, &B2}) line->commit();
    for (Comb* line : {&LA, &LB, &OA, &OB}) line->commit();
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

// Pieces the library effects share: owning handles for the delay-line records, the guards for
// tempo, bypass and filter corners, and the one-pole glide step.
#pragma once

#include "engine/effects/AllpassLine.h"
#include "engine/effects/BBDLine.h"
#include "engine/effects/UniCombLine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace fxsupport {

struct UniCombDeleter {
    void operator()(UniCombLine* line) const { deleteUniComb(line); }
};
struct BBDDeleter {
    void operator()(BBDLine* line) const { freeBBDLine(line); }
};
struct AllpassDeleter {
    void operator()(AllpassLine* line) const { freeAP(line); }
};
using UniCombPtr = std::unique_ptr<UniCombLine, UniCombDeleter>;
using BBDPtr = std::unique_ptr<BBDLine, BBDDeleter>;
using AllpassPtr = std::unique_ptr<AllpassLine, AllpassDeleter>;

// Samples in seconds of a line at rate: truncated, at least one; a bad rate gives one sample.
inline int lineLength(double seconds, float rate) {
    const double n = seconds * static_cast<double>(rate);
    if (!(n >= 1.0)) return 1;
    return n < 2.0e9 ? static_cast<int>(n) : 2000000000;
}

// A zeroed comb of length samples in the linear (1) or saturating (0) form; throws
// std::bad_alloc when the memory cannot be had.
inline UniCombPtr makeUniComb(int length, bool linear) {
    UniCombLine* line = nullptr;
    initUniComb(&line, length);
    if (line == nullptr) throw std::bad_alloc();
    line->linear = linear ? 1 : 0;
    return UniCombPtr(line);
}

// Replaces a pair of lines by zeroed combs of length samples; both are made before either is
// replaced, so a failed allocation leaves the old pair in place.
inline void replaceUniCombs(UniCombPtr& left, UniCombPtr& right, int length, bool linear) {
    UniCombPtr newLeft = makeUniComb(length, linear);
    UniCombPtr newRight = makeUniComb(length, linear);
    left = std::move(newLeft);  // the previous lines are released here
    right = std::move(newRight);
}

inline BBDPtr makeBBD(int buckets, float seconds, float rate) {
    BBDLine* line = nullptr;
    initBBDLine(&line, buckets, seconds, rate);
    if (line == nullptr) throw std::bad_alloc();
    return BBDPtr(line);
}

inline AllpassPtr makeAllpass(int length) {
    AllpassLine* line = nullptr;
    initAP(&line, length);
    if (line == nullptr) throw std::bad_alloc();
    return AllpassPtr(line);
}

// A tempo that is not finite and positive reads as 120 beats per minute.
inline float usableTempo(float tempo) { return std::isfinite(tempo) && tempo > 0.0f ? tempo : 120.0f; }

// A bypass value truncated to an integer is non-zero exactly when |v| >= 1; NaN counts as on.
inline bool bypassOn(float v) { return !(std::fabs(v) < 1.0f); }

// Bypass that clears the effect once at the start of each bypassed stretch: true while on
// (calling reset the first time after it turned on), false and re-armed while off.
template <typename Reset>
bool holdBypass(bool on, bool& bypassed, bool& resetPending, Reset&& reset) {
    if (!on) {
        bypassed = false;
        return false;
    }
    if (!bypassed) {
        bypassed = true;
        resetPending = true;
    }
    if (resetPending) {
        reset();
        resetPending = false;
    }
    return true;
}

// NaN and infinite parameter values read as 0, so none can reach the lines or the glide state.
inline float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Longest run of frames the lines work through stage by stage.
constexpr int kRun = 256;

// Frames a line read at least D samples behind its write slot can run stage by stage: every
// entry such a run reads was written before it. At least 1 (frame by frame).
inline int runLimit(float D) {
    if (!(D >= 3.0f)) return 1;
    const float n = std::floor(D) - 1.0f;
    return n < static_cast<float>(kRun) ? static_cast<int>(n) : kRun;
}

// Filter and allpass corners are held below 0.49 of the rate, where the tangent pre-warp stays
// finite and the one-poles stable; NaN and negative corners read as 0.
constexpr float kMaxCornerRatio = 0.49f;
inline float heldCorner(float hz, float rate) {
    if (!(hz > 0.0f)) return 0.0f;
    const float top = kMaxCornerRatio * rate;
    return hz < top ? hz : top;
}

// s = c × (s − target) + target.
inline float glide(float s, float c, float target) { return c * (s - target) + target; }

// exp(ln(residue) / samples) with the logarithm in single precision.
inline float glideCoefficient(float residue, double samples) {
    return static_cast<float>(std::exp(static_cast<double>(std::log(residue)) / samples));
}

// The smoothed controls and the gliding random modulation of a chorus.
struct ChorusSmoothing {
    float coefficient = 0.0f;
    float smoothModAmount = 0.0f, smoothSpread = 0.0f, smoothMix = 0.0f;
    float noiseTargetA = 0.0f, noiseTargetB = 0.0f;
    float noiseA = 0.0f, noiseB = 0.0f;

    // A 250 ms glide at rate; spread and mix start at their targets, the rest at 0.
    void seedSmoothing(float rate, float spreadTarget, float mixTarget) {
        coefficient = glideCoefficient(0.001f, static_cast<double>(rate) * 250.0 * 0.001);
        smoothModAmount = 0.0f;
        smoothSpread = spreadTarget;
        smoothMix = mixTarget;
        noiseTargetA = noiseTargetB = noiseA = noiseB = 0.0f;
    }
    // One sample of the spread, amount and mix glides.
    void glideControls(float spreadTarget, float modTarget, float mixTarget) {
        smoothSpread = glide(smoothSpread, coefficient, spreadTarget);
        smoothModAmount = glide(smoothModAmount, coefficient, modTarget);
        smoothMix = glide(smoothMix, coefficient, mixTarget);
    }
    // One sample of the random modulation gliding towards its targets.
    void glideNoise(float noiseCoefficient) {
        noiseA = glide(noiseA, noiseCoefficient, noiseTargetA);
        noiseB = glide(noiseB, noiseCoefficient, noiseTargetB);
    }
    // The random modulation's glide at modulation rate f; rates from 10.1 Hz up would turn the
    // glide time negative: it is held to one sample.
    static float noiseGlideCoefficient(float f, float rate) {
        const double samples = std::max(1.0, (10.1 - static_cast<double>(f)) * 1000.0 * rate * 0.001 + 1.0);
        return glideCoefficient(0.001f, samples);
    }
};

// drand48's sequence ([0, 1), the 48-bit linear congruential generator from the all-zero state)
// with the step inline, for loops that draw a value per sample.
class Drand48Run {
public:
    double next() noexcept {
        x_ = (kA * x_ + kC) & kMask;
        return static_cast<double>(x_) / 281474976710656.0;
    }

private:
    static constexpr std::uint64_t kA = 0x5DEECE66DULL;
    static constexpr std::uint64_t kC = 0xBULL;
    static constexpr std::uint64_t kMask = 0xFFFFFFFFFFFFULL;
    std::uint64_t x_ = 0;
};

constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;

// Advances a phase in radians by inc and takes 2π off once it reaches 2π; true when it wrapped.
inline bool advancePhase(float& phase, float inc) {
    phase += inc;
    if (phase >= kTwoPi) {
        phase -= kTwoPi;
        // a rate of more than a cycle per sample (or NaN) must not let the phase run away
        if (!(phase < kTwoPi)) phase = std::isfinite(phase) ? std::fmod(phase, kTwoPi) : 0.0f;
        return true;
    }
    if (!(phase >= -kTwoPi)) phase = 0.0f;
    return false;
}

}  // namespace fxsupport

// Pieces the library effects share: owning handles for the delay-line records, the guards for
// tempo, bypass and filter corners, and the one-pole glide step.
#pragma once

#include "engine/effects/AllpassLine.h"
#include "engine/effects/BBDLine.h"
#include "engine/effects/UniCombLine.h"

#include <cmath>
#include <memory>
#include <new>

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

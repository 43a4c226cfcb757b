#include "engine/core/DCBlocker.h"

#include "platform/dsp/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace {

// Below this a tail with a silent input ends: -160 dB.
constexpr double kTailFloor = 1.0e-8;

// Whether two runs of frames floats share no element.
bool apart(const float* a, const float* b, int frames) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    const auto bytes = static_cast<std::uintptr_t>(frames) * sizeof(float);
    return x + bytes <= y || y + bytes <= x;
}

// Whether every sample is +0.0 to the bit (a -0.0 runs through the filter, which turns it to +0.0).
bool allPositiveZero(const float* samples, int frames) {
    std::uint32_t bits = 0;
    for (int i = 0; i < frames; ++i) {
        std::uint32_t b;
        std::memcpy(&b, samples + i, sizeof b);
        bits |= b;
    }
    return bits == 0;
}

// allPositiveZero of both channels in one pass; an idle unit asks it every call.
PLAT_WIDE_VECTOR_CLONES bool allPositiveZero(const float* left, const float* right, int frames) {
    std::uint32_t bits = 0;
    for (int i = 0; i < frames; ++i) {
        std::uint32_t l, r;
        std::memcpy(&l, left + i, sizeof l);
        std::memcpy(&r, right + i, sizeof r);
        bits |= l | r;
    }
    return bits == 0;
}

}  // namespace

void DCBlocker::setSampleRate(float sampleRate) {
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate)) return;
    pole_ = std::exp(-2.0 * std::numbers::pi * kCornerHz / static_cast<double>(sampleRate));
}

void DCBlocker::reset() {
    left_ = {};
    right_ = {};
    periodFrame_ = 0;
}

// runChannel on both channels in one loop, so that their recursions overlap. Inlined into run
// and runPeriods (defined before them, so it can be).
[[gnu::always_inline]] inline void DCBlocker::runPair(float* left, float* right, int frames, bool periodEnds) {
    const double pole = pole_;
    double xl1 = left_.input, yl1 = left_.output;
    double xr1 = right_.input, yr1 = right_.output;
    for (int i = 0; i < frames; ++i) {
        const double xl = left[i];
        const double xr = right[i];
        const double yl = xl - xl1 + pole * yl1;
        const double yr = xr - xr1 + pole * yr1;
        xl1 = xl;
        yl1 = yl;
        xr1 = xr;
        yr1 = yr;
        left[i] = static_cast<float>(yl);
        right[i] = static_cast<float>(yr);
    }
    // finite states whose tails cannot end here (no period ends, or both inputs are non-zero) are
    // kept as they are, as finish keeps them: one test for all four (a sum that overflows takes
    // finish too)
    const double all = xl1 + yl1 + xr1 + yr1;
    if (all - all == 0.0 && (!periodEnds || (xl1 != 0.0 && xr1 != 0.0))) {
        left_ = {xl1, yl1};
        right_ = {xr1, yr1};
        return;
    }
    finish(left_, xl1, yl1, periodEnds);
    finish(right_, xr1, yr1, periodEnds);
}

void DCBlocker::run(float* left, float* right, int frames) {
    if (frames <= 0) return;
    const bool rest = settled();
    // the usual call: a stereo block, apart, sounding, within the current period
    if (!rest && left && right && frames < kTailPeriod - periodFrame_ && apart(left, right, frames)) {
        periodFrame_ += frames;
        runPair(left, right, frames, false);
        return;
    }
    // Settled, a block of exact zeros comes out as it went in and leaves the state at rest (the
    // period still counts on).
    if (rest && (left && right ? allPositiveZero(left, right, frames)
                               : (!left || allPositiveZero(left, frames)) &&
                                     (!right || allPositiveZero(right, frames)))) {
        if (left) left_ = {};
        if (right && right != left) right_ = {};
        periodFrame_ = (periodFrame_ + frames) % kTailPeriod;
        return;
    }
    runPeriods(left, right, frames);
}

void DCBlocker::runPeriods(float* left, float* right, int frames) {
    const bool both = right && right != left;
    const bool pair = left && both && apart(left, right, frames);
    // A tail ends only where a period of the output's own time ends, so where it ends does not
    // depend on how the host cuts its calls.
    while (frames > 0) {
        const int run = std::min(frames, kTailPeriod - periodFrame_);
        periodFrame_ += run;
        const bool periodEnds = periodFrame_ == kTailPeriod;
        if (periodEnds) periodFrame_ = 0;
        if (pair) {
            runPair(left, right, run, periodEnds);
        } else {
            if (left) runChannel(left_, left, run, pole_, periodEnds);
            if (both) runChannel(right_, right, run, pole_, periodEnds);
        }
        if (left) left += run;
        if (both) right += run;
        frames -= run;
    }
}

void DCBlocker::runChannel(Channel& channel, float* samples, int frames, double pole, bool periodEnds) {
    double x1 = channel.input;
    double y1 = channel.output;
    for (int i = 0; i < frames; ++i) {
        const double x = samples[i];
        const double y = x - x1 + pole * y1;
        x1 = x;
        y1 = y;
        samples[i] = static_cast<float>(y);
    }
    finish(channel, x1, y1, periodEnds);
}

void DCBlocker::finish(Channel& channel, double x1, double y1, bool periodEnds) {
    // a non-finite input would stay in the state for good; a tail too small to hear ends at 0
    if (!std::isfinite(y1) || !std::isfinite(x1) || (periodEnds && x1 == 0.0 && std::fabs(y1) < kTailFloor)) y1 = 0.0;
    if (!std::isfinite(x1)) x1 = 0.0;
    channel.input = x1;
    channel.output = y1;
}

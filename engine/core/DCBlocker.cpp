#include "engine/core/DCBlocker.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Below this a tail with a silent input ends: -160 dB.
constexpr double kTailFloor = 1.0e-8;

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

void DCBlocker::run(float* left, float* right, int frames) {
    if (frames <= 0) return;
    const bool both = right && right != left;
    // A tail ends only where a period of the output's own time ends, so where it ends does not
    // depend on how the host cuts its calls.
    while (frames > 0) {
        const int run = std::min(frames, kTailPeriod - periodFrame_);
        periodFrame_ += run;
        const bool periodEnds = periodFrame_ == kTailPeriod;
        if (periodEnds) periodFrame_ = 0;
        if (left) runChannel(left_, left, run, pole_, periodEnds);
        if (both) runChannel(right_, right, run, pole_, periodEnds);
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
    // a non-finite input would stay in the state for good; a tail too small to hear ends at 0
    if (!std::isfinite(y1) || !std::isfinite(x1) || (periodEnds && x1 == 0.0 && std::fabs(y1) < kTailFloor)) y1 = 0.0;
    if (!std::isfinite(x1)) x1 = 0.0;
    channel.input = x1;
    channel.output = y1;
}

/*
 * Each channel runs through a chain of allpass stages whose last output is fed back into the next
 * frame's input. runEffect splits a block into short runs: it first moves the LFO and the depth
 * glide to the end of the run, takes the coefficients there, then filters the run's frames between
 * the old and new sets. The end set is kept as the start of the next run, also across blocks.
 * doAllpass advances the same state one frame at a time, so the two can be mixed.
 */
#include "engine/effects/QXDigiPhaser.h"

#include "platform/dsp/FastMath.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cmath>

namespace {

// A first-order saturating allpass: w = 0.95 x - a d, y = tanh(d + a w), d the previous w.
inline float digiPhaserStage(float& state, float x, float a) {
    // The old state must be read before w replaces it. The tanh shapes only the output, and the
    // state keeps the unsaturated w.
    const float d = state;
    const float w = static_cast<float>(0.95 * static_cast<double>(x) + static_cast<double>(-a * d));
    state = w;
    return plat::tanhFloat(d + a * w);
}

}  // namespace

// Starting smoothMix at the setting avoids a fade at the start. This relies on mixAmount being
// declared before smoothMix, as members are initialised in declaration order.
QXDigiPhaser::QXDigiPhaser(float rate) : QXDSPEffect(rate), smoothMix(mixAmount) {
    coefficient = fxsupport::glideCoefficient(0.001f, 250.0 * static_cast<double>(rate) * 0.001);
}

QXDigiPhaser::~QXDigiPhaser() = default;

void QXDigiPhaser::doPreFilter(float, float, float*, float*) {}

void QXDigiPhaser::doPostFilter(float, float, float*, float*) {}

// At m = 0 the corners are 250, 1250, 2250 and 3250 Hz, and the sweep shifts them all by the same
// amount. A corner at a quarter of the sample rate gives t = 1 and a = 0; lower corners make a
// negative.
void QXDigiPhaser::_stageCoefficients(float m, float* a) const {
    const float sr = sampleRate;
    for (int j = 0; j < kStages; ++j) {
        // corners held below Nyquist: the tangent stays finite and a stays inside (−1, 1)
        const float corner = fxsupport::heldCorner(breakFrequency(j, m), sr);
        const float t = std::tan(fxsupport::kPi * corner / sr);
        a[j] = (t - 1.0f) / (1.0f + t);
    }
}

// Looks one glide step ahead without storing it, so the caller must still advance the phase and
// smoothDepth itself. The sine is mapped to 0 to 1: at phase 0 a settled depth of 1 gives a sweep
// of 0.5.
float QXDigiPhaser::_nextSweep() const {
    const float s = std::sin(phase);
    return fxsupport::glide(smoothDepth, coefficient, depth) * (s + 1.0f) * 0.5f;
}

void QXDigiPhaser::doAllpass(float left, float right, float* outLeft, float* outRight) {
    float a[kStages];
    _stageCoefficients(_nextSweep(), a);
    fxsupport::advancePhase(phase, fxsupport::kTwoPi * rate / sampleRate);
    smoothDepth = fxsupport::glide(smoothDepth, coefficient, depth);
    // This frame moved the phase and the depth, so the start coefficients runEffect had kept no
    // longer fit.
    runStartValid_ = false;
    float aL = left + feedback * lastLeft;
    float aR = right + feedback * lastRight;
    for (int j = 0; j < kStages; ++j) {
        aL = digiPhaserStage(stagesLeft[j], aL, a[j]);
        aR = digiPhaserStage(stagesRight[j], aR, a[j]);
    }
    lastLeft = aL;
    lastRight = aR;
    *outLeft = aL;
    *outRight = aR;
}

void QXDigiPhaser::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                             float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    const float increment = fxsupport::kTwoPi * rate / sampleRate;
    const float fb = feedback;
    // the next frame's coefficients as the last block left them, unless the depth it glides to moved
    if (!runStartValid_ || !(runStartDepth_ == depth)) {
        _stageCoefficients(_nextSweep(), runStart_);
        runStartValid_ = true;
    }
    runStartDepth_ = depth;
    float a0[kStages];
    float step[kStages];
    for (int start = 0; start < frames;) {
        // The last run may be shorter: 40 frames split into 16, 16 and 8.
        const int n = std::min(kCoefficientRun, frames - start);
        // the LFO and the depth glide over the run, frame by frame as ever; exact coefficients at
        // both ends, a straight line between
        for (int i = 0; i < n; ++i) {
            fxsupport::advancePhase(phase, increment);
            smoothDepth = fxsupport::glide(smoothDepth, coefficient, depth);
        }
        float a1[kStages];
        // The phase and depth already stand at the end of the run, so a1 belongs to the first
        // frame after it. In a full run frame 0 uses a0 exactly and frame 15 lies 15/16 of the way
        // to a1.
        _stageCoefficients(_nextSweep(), a1);
        const float inverse = 1.0f / static_cast<float>(n);
        for (int j = 0; j < kStages; ++j) {
            a0[j] = runStart_[j];
            step[j] = (a1[j] - a0[j]) * inverse;
            runStart_[j] = a1[j];
        }

        float lastL = lastLeft;
        float lastR = lastRight;
        for (int i = 0; i < n; ++i) {
            const int k = start + i;
            // Both inputs are read before either output is written, which in-place use depends on.
            const float xL = inLeft[k];
            const float xR = inRight[k];
            float aL = xL + fb * lastL;
            float aR = xR + fb * lastR;
            const float t = static_cast<float>(i);
            for (int j = 0; j < kStages; ++j) {
                const float a = a0[j] + step[j] * t;
                aL = digiPhaserStage(stagesLeft[j], aL, a);
                aR = digiPhaserStage(stagesRight[j], aR, a);
            }
            lastL = aL;
            lastR = aR;
            if (std::isnan(aL)) plat::diagDeferred("NAN\n");
            // The mix glides on every frame, not once per run like the coefficients.
            smoothMix = fxsupport::glide(smoothMix, coefficient, mixAmount);
            const double m = smoothMix;
            const float oL = static_cast<float>((1.0 - m) * xL + m * aL);
            const float oR = static_cast<float>((1.0 - m) * xR + m * aR);
            outLeft[k] = oL;
            outRight[k] = oR;
            if (oL < -1.0f || oL > 1.0f)
                plat::diagDeferred("out of range sample: %f delay: %f\n", static_cast<double>(oL),
                                   static_cast<double>(oR));
        }
        lastLeft = lastL;
        lastRight = lastR;
        start += n;
    }
}

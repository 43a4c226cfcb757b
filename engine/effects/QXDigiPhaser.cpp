#include "engine/effects/QXDigiPhaser.h"

#include "platform/runtime/Diagnostics.h"

#include <cmath>

QXDigiPhaser::QXDigiPhaser(float rate) : QXDSPEffect(rate), smoothMix(mixAmount) {
    const int length = fxsupport::lineLength(2.0, rate);
    for (int j = 0; j < kStages; ++j) {
        stagesLeft[j] = fxsupport::makeUniComb(length, false);
        stagesRight[j] = fxsupport::makeUniComb(length, false);
    }
    coefficient = fxsupport::glideCoefficient(0.001f, 250.0 * static_cast<double>(rate) * 0.001);
}

QXDigiPhaser::~QXDigiPhaser() = default;

void QXDigiPhaser::doPreFilter(float, float, float*, float*) {}

void QXDigiPhaser::doPostFilter(float, float, float*, float*) {}

void QXDigiPhaser::doAllpass(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    float aL = left + feedback * lastLeft;
    float aR = right + feedback * lastRight;
    const float s = std::sin(phase);
    fxsupport::advancePhase(phase, fxsupport::kTwoPi * rate / sr);
    smoothDepth = fxsupport::glide(smoothDepth, coefficient, depth);
    const float m = smoothDepth * (s + 1.0f) * 0.5f;
    const float one = 1.0f / sr;
    for (int j = 0; j < kStages; ++j) {
        // corners held below Nyquist: the tangent stays finite and a stays inside (−1, 1)
        const float corner = fxsupport::heldCorner(breakFrequency(j, m), sr);
        const float t = std::tan(fxsupport::kPi * corner / sr);
        const float a = (t - 1.0f) / (1.0f + t);
        aL = runUniComb(stagesLeft[j].get(), aL, one, a, -a, 1.0f, sr);
        aR = runUniComb(stagesRight[j].get(), aR, one, a, -a, 1.0f, sr);
    }
    lastLeft = aL;
    lastRight = aR;
    *outLeft = aL;
    *outRight = aR;
}

void QXDigiPhaser::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                             float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    for (int n = 0; n < frames; ++n) {
        const float xL = inLeft[n];
        const float xR = inRight[n];
        float pL = xL;
        float pR = xR;
        doPreFilter(pL, pR, &pL, &pR);
        float yL = 0.0f;
        float yR = 0.0f;
        doAllpass(pL, pR, &yL, &yR);
        if (std::isnan(yL)) plat::diagDeferred("NAN\n");
        smoothMix = fxsupport::glide(smoothMix, coefficient, mixAmount);
        const double m = smoothMix;
        const float oL = static_cast<float>((1.0 - m) * xL + m * yL);
        const float oR = static_cast<float>((1.0 - m) * xR + m * yR);
        outLeft[n] = oL;
        outRight[n] = oR;
        if (oL < -1.0f || oL > 1.0f)
            plat::diagDeferred("out of range sample: %f delay: %f\n", static_cast<double>(oL), static_cast<double>(oR));
    }
}

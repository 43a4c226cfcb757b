#include "engine/blocks/QXADEnvelope.h"

#include "engine/blocks/EnvelopeCommon.h"
#include "engine/blocks/EnvelopeRoutines.h"
#include "engine/core/DSPMath.h"
#include "engine/core/QXDSPModMatrix.h"

#include <cmath>

namespace {

// Floors of the rise and fall times in seconds: a segment never has zero length.
constexpr double kMinRise = 0.0025;
constexpr double kMinFall = 0.0001;
// The times reach their targets to within 0.1 % in 50 ms.
constexpr float kSmoothingResidue = 0.001f;
constexpr double kSmoothingSeconds = 0.05;

}  // namespace

QXADEnvelope::QXADEnvelope(float sampleRate, int blockSize, int* addressCounter, int index)
    : QXDSPEntity(sampleRate, *addressCounter, index), blockSize(blockSize) {
    name = "ADEnvelope";
    timeSmoothing =
        dspmath::smoothingCoefficient(kSmoothingResidue, kSmoothingSeconds * static_cast<double>(sampleRate));
    using Unit = QXDSPParameterUnit;
    // Registration order fixes the address order.
    envelope::initLevelParameters(*this, addressCounter, &envVelocity, &envGate, &envMax);
    initParameter("riseTime", "Rise" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &riseTime);
    initParameter("fallTime", "Fall" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &fallTime);
}

void QXADEnvelope::setModMatrix(QXDSPModMatrix* matrix) {
    modMatrix = matrix;
    envelope::attachAsSource(*this, matrix);
}

void QXADEnvelope::runGenerator(int frames, float tempo) {
    float* const out = envelope::sourceBuffer(modMatrix, sourceIndex);
    if (out) runAndApplyEnvelope(out, frames, tempo);
}

// The matrix's modulation of a parameter for this block, or null when there is none.
const float* QXADEnvelope::modulation(const QXDSPParameter& parameter) const {
    if (!modMatrix || parameter.address < 0 || parameter.address >= QXDSPModMatrix::kSlots) return nullptr;
    return modMatrix->destinationBuffers[static_cast<std::size_t>(parameter.address)];
}

void QXADEnvelope::runAndApplyEnvelope(float* out, int frames, float tempo) {
    // a block longer than the matrix buffers is cut to their length
    if (modMatrix && frames > modMatrix->blockSize) frames = modMatrix->blockSize;
    const float* const riseMod = modulation(riseTime);
    const float* const fallMod = modulation(fallTime);
    const double riseBase = static_cast<double>(riseTime.value) + kMinRise;
    const double fallBase = static_cast<double>(fallTime.value) + kMinFall;
    const double c = timeSmoothing;
    for (int n = 0; n < frames; ++n) {
        // modulation lengthens a time by at most 2 s
        float mr = riseMod ? riseMod[n] : 0.0f;
        float mf = fallMod ? fallMod[n] : 0.0f;
        if (mr > 1.0f) mr = 1.0f;
        if (mf > 1.0f) mf = 1.0f;
        float rise = static_cast<float>(riseBase + 2.0 * static_cast<double>(mr));
        float fall = static_cast<float>(fallBase + 2.0 * static_cast<double>(mf));
        if (rise <= 0.0f) rise = static_cast<float>(kMinRise);
        if (fall <= 0.0f) fall = static_cast<float>(kMinFall);
        smoothedRise = static_cast<float>(c * (static_cast<double>(smoothedRise) - rise) + rise);
        smoothedFall = static_cast<float>(c * (static_cast<double>(smoothedFall) - fall) + fall);

        float v = sustain > 0.0f ? ads_state(amount, startLevel, smoothedRise, smoothedFall, sustain, &counter, level,
                                             &stage, loop, sync, tempo, sampleRate)
                                 : ad_state(amount, startLevel, smoothedRise, smoothedFall, &counter, level, &stage,
                                            loop, sync, tempo, sampleRate);
        // an overshoot past 1.1 snaps back to full level
        if (v > 1.1f) v = 1.0f;
        if (v < 0.0f) v = 0.0f;
        if (stage == kEnvAttack) {
            v = envelope::shaped(v, attackCurve);
        } else if (stage == kEnvDecay) {
            v = envelope::shaped(v, decayCurve);
        }
        out[n] = v;

        if (stage != lastStage) {
            if (loop && stage == kEnvAttack) {
                // a new cycle ends the previous one; kept as it is, a looping gate-on reports an end too
                gate = 0;
                startLevel = 0.0f;
                envelope::notify(completeCallback, callbackContext);
            }
            envelope::reportStage(*this);
        }
        const float unscaled = v / amount;
        // an amount of 0 (velocity 0 at full velocity depth) leaves level 0, never inf or NaN
        level = std::isfinite(unscaled) ? unscaled : 0.0f;
        lastStage = stage;
    }
}

void QXADEnvelope::setGate(int newGate, float velocity) {
    if (newGate == gate) return;
    counter = 0;
    gate = newGate;
    if (newGate != 0) {
        // a gate-on while running rises again from the present level
        startLevel = stage == kEnvIdle ? 0.0f : level;
        stage = kEnvAttack;
        const float e = envVelocity.value;
        amount = (1.0f - e) + e * velocity;
        envelope::notify(triggerCallback, callbackContext);
        return;
    }
    releaseLevel = level;
    if (stage == kEnvIdle || loop) return;
    if (sustain > 0.0f) {
        // release from the present level over the fall time
        startLevel = level;
        stage = kEnvRelease;
    } else {
        startLevel = 0.0f;
        stage = kEnvIdle;
    }
}

void QXADEnvelope::trigger() {
    if (loop && stage != kEnvIdle) return;
    gate = 1;
    counter = 0;
    stage = kEnvAttack;
    startLevel = level;
    envelope::notify(triggerCallback, callbackContext);
}

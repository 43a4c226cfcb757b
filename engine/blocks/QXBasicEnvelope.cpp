#include "engine/blocks/QXBasicEnvelope.h"

#include "engine/blocks/EnvelopeCommon.h"
#include "engine/blocks/EnvelopeRoutines.h"
#include "engine/core/QXDSPModMatrix.h"

#include <algorithm>
#include <cmath>

namespace {

// Whole samples of a time in samples, truncated; negative and NaN give 0, huge values saturate.
std::int32_t wholeSamples(double samples) {
    if (!(samples > 0.0)) return 0;
    return samples >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(samples);
}

// Seconds plus a floor that keeps a segment from having zero length, added in double.
float withOffset(float seconds, double offset) { return static_cast<float>(static_cast<double>(seconds) + offset); }

}  // namespace

QXBasicEnvelope::QXBasicEnvelope(float sampleRate, int blockSize, int* addressCounter, int index)
    : QXDSPEntity(sampleRate, *addressCounter, index), blockSize(blockSize) {
    name = "BasicEnvelope";
    envelope::initLevelParameters(*this, addressCounter, &envVelocity, &envGate, &envMax);
}

void QXBasicEnvelope::setModMatrix(QXDSPModMatrix* matrix) {
    modMatrix = matrix;
    envelope::attachAsSource(*this, matrix);
}

void QXBasicEnvelope::runGenerator(int frames, float tempo) {
    float* const out = envelope::sourceBuffer(modMatrix, sourceIndex);
    if (!out) return;
    // a block longer than the source buffer is cut to its length
    runAndApplyEnvelope(out, frames < modMatrix->blockSize ? frames : modMatrix->blockSize, tempo);
}

void QXBasicEnvelope::runAndApplyEnvelope(float* out, int frames, float tempo) {
    const float a = withOffset(attack, 0.001);
    const float d = withOffset(decay, 0.0001);
    const float r = withOffset(release, 0.0001);
    if (frames > 0 && delayCounter >= delaySamples && stage == lastStage && (stage == kEnvIdle || stage == kEnvSustain)) {
        // Idle or sustaining since the last frame, past the delay: no stage can change and no
        // callback fire before the next gate, so the block takes the level the state machine
        // gives every frame (the AD form's sustain case holds 0).
        const double held = stage == kEnvSustain && mode == 0 ? static_cast<double>(sustainLevel) : 0.0;
        float v = static_cast<float>(held * static_cast<double>(amount));
        if (mode != 0) {
            if (v < 0.0f) v = 0.0f;
            v = envelope::shaped(v, curve);
        }
        std::fill(out, out + frames, v);
        const float unscaled = v * (1.0f / amount);
        level = std::isfinite(unscaled) ? unscaled : 0.0f;
        // the sustain case restarts the counter every frame; an idle one runs on
        counter = stage == kEnvSustain ? 1 : static_cast<int>(static_cast<unsigned>(counter) + static_cast<unsigned>(frames));
        return;
    }
    for (int n = 0; n < frames; ++n) {
        if (delayCounter < delaySamples) {
            out[n] = 0.0f;
            ++delayCounter;
            continue;
        }
        float v;
        if (mode == 0) {
            v = adsr_state(amount, startLevel, a, d, sustainLevel, r, &counter, level, &stage, loop, sync, tempo,
                           sampleRate);
        } else {
            v = ad_state(amount, startLevel, a, d, &counter, level, &stage, loop, sync, tempo, sampleRate);
            if (v < 0.0f) v = 0.0f;
            v = envelope::shaped(v, curve);
        }
        out[n] = v;
        if (stage != lastStage) envelope::reportStage(*this);
        const float unscaled = v * (1.0f / amount);
        // an amount of 0 (velocity 0 at full velocity depth) leaves level 0, never inf or NaN
        level = std::isfinite(unscaled) ? unscaled : 0.0f;
        lastStage = stage;
    }
}

void QXBasicEnvelope::setGate(int newGate, float velocity) {
    if (newGate == gate) return;
    // every gate change restarts the counter and the delay, a gate-off that does not release included
    counter = 0;
    gate = newGate;
    delaySamples = wholeSamples(static_cast<double>(delay * static_cast<float>(maxDelay) * sampleRate));
    delayCounter = 0;
    if (newGate != 0) {
        // a gate-on while running resumes the attack from the present level
        startLevel = stage == kEnvIdle ? 0.0f : level;
        stage = kEnvAttack;
        sustainLevel = sustain;
        const float e = envVelocity.value;
        amount = std::pow((1.0f - e) + e * velocity, 1.5f);
        envelope::notify(triggerCallback, callbackContext);
    } else if (stage != kEnvIdle && mode == 0 && !loop) {
        sustainLevel = level;
        startLevel = 0.0f;
        stage = kEnvRelease;
    }
}

void QXBasicEnvelope::trigger() {
    counter = 0;
    stage = kEnvAttack;
    startLevel = 0.0f;
    envelope::notify(triggerCallback, callbackContext);
}

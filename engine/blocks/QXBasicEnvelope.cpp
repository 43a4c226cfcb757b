#include "engine/blocks/QXBasicEnvelope.h"

#include "engine/blocks/EnvelopeCommon.h"
#include "engine/blocks/EnvelopeRoutines.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/FastMath.h"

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

// Frames from counter c on, at most room, whose stage test float(counter) < limit holds, so that the
// stage goes on after each; the counter does not wrap within them. The test is monotone in the counter.
int framesBelow(std::int32_t c, float limit, int room) {
    if (!(static_cast<float>(c) < limit)) return 0;
    const long long cap = std::min<long long>(room, 2147483647LL - c + 1);
    long long m = std::clamp<long long>(static_cast<long long>(std::ceil(static_cast<double>(limit))) - c, 0, cap);
    while (m > 0 && !(static_cast<float>(static_cast<std::int32_t>(c + m - 1)) < limit)) --m;
    while (m < cap && static_cast<float>(static_cast<std::int32_t>(c + m)) < limit) ++m;
    return static_cast<int>(m);
}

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
    if (holdsAsBefore(frames)) return;
    float* const out = envelope::sourceBuffer(modMatrix, sourceIndex);
    if (!out) return;
    modMatrix->sourceWritten(sourceIndex);
    // a block longer than the source buffer is cut to its length
    render(out, frames < modMatrix->blockSize ? frames : modMatrix->blockSize, tempo, true);
}

void QXBasicEnvelope::runAndApplyEnvelope(float* out, int frames, float tempo) { render(out, frames, tempo, false); }

// ownSource: out is the matrix's buffer of this envelope's source, which nothing else writes but
// for clearing it whole.
void QXBasicEnvelope::render(float* out, int frames, float tempo, bool ownSource) {
    keptSource_ = false;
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
        // into its own source buffer the level goes only where the buffer does not hold it (a
        // buffer cleared since holds +0 at its first frame)
        HeldSource& h = heldSource_;
        const std::uint32_t layout = ownSource ? modMatrix->bufferLayout() : 0u;
        const float unscaled = v * (1.0f / amount);
        level = std::isfinite(unscaled) ? unscaled : 0.0f;
        if (!ownSource) {
            std::fill(out, out + frames, v);
            h.frames = 0;
        } else if (h.out == out && h.layout == layout && h.matrix == modMatrix && frames <= h.frames &&
                   plat::sameBits(h.value, v) && plat::sameBits(out[0], v)) {
            keptSource_ = true;
            h = {modMatrix, out, layout, h.frames, v, stage, mode, curve, sustainLevel, amount, level};
        } else {
            std::fill(out, out + frames, v);
            h = {modMatrix, out, layout, frames, v, stage, mode, curve, sustainLevel, amount, level};
        }
        // the sustain case restarts the counter every frame; an idle one runs on
        counter = stage == kEnvSustain ? 1 : static_cast<int>(static_cast<unsigned>(counter) + static_cast<unsigned>(frames));
        return;
    }
    heldSource_.frames = 0;
    const float a = withOffset(attack, 0.001);
    const float d = withOffset(decay, 0.0001);
    const float r = withOffset(release, 0.0001);
    for (int n = 0; n < frames; ++n) {
        if (delayCounter < delaySamples) {
            out[n] = 0.0f;
            ++delayCounter;
            continue;
        }
        if (mode == 0 && stage == lastStage) {
            // a run of frames that stay in the attack, decay or release: adsr_state's values without
            // its per-frame state machine, then its counter and level after them
            const float A = a * sampleRate;
            const float D = d * sampleRate;
            const float R = r * sampleRate;
            const int room = frames - n;
            const std::int32_t c = counter;
            const double scale = static_cast<double>(amount);
            int m = 0;
            if (stage == kEnvAttack) {
                m = framesBelow(c, A, room);
                const double rise = 1.0 - static_cast<double>(startLevel);
                for (int k = 0; k < m; ++k)
                    out[n + k] = static_cast<float>((static_cast<double>(c + k) * rise / static_cast<double>(A) +
                                                     static_cast<double>(startLevel)) * scale);
            } else if (stage == kEnvDecay) {
                m = framesBelow(c, A + D, room);
                const float slope = (sustainLevel - 1.0f) / D;
                for (int k = 0; k < m; ++k)
                    out[n + k] = static_cast<float>(
                        static_cast<double>(slope * (static_cast<float>(c + k) - A) + 1.0f) * scale);
            } else if (stage == kEnvRelease) {
                m = framesBelow(c, R, room);
                const float slope = sustainLevel / R;
                for (int k = 0; k < m; ++k)
                    out[n + k] = static_cast<float>(
                        static_cast<double>(sustainLevel - slope * static_cast<float>(c + k)) * scale);
            }
            if (m > 0) {
                counter = static_cast<std::int32_t>(static_cast<unsigned>(c) + static_cast<unsigned>(m));
                const float unscaled = out[n + m - 1] * (1.0f / amount);
                level = std::isfinite(unscaled) ? unscaled : 0.0f;
                n += m - 1;
                continue;
            }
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

// A block that would hold as the last one did, in the state it held in, its level still in the
// source buffer: only the counter moves on. Returns whether it did.
[[gnu::always_inline]] inline bool QXBasicEnvelope::holdsAsBefore(int frames) {
    const HeldSource& h = heldSource_;
    // frames 1 .. h.frames only: a held block has positive frames and a matrix
    if (static_cast<unsigned>(frames - 1) >= static_cast<unsigned>(h.frames) || h.matrix != modMatrix ||
        h.layout != modMatrix->bufferLayout())
        return false;
    // the state it held in, in one test
    const auto differs = [](float a, float b) { return plat::floatBits(a) ^ plat::floatBits(b); };
    const std::uint32_t changed = static_cast<std::uint32_t>((stage ^ h.stage) | (lastStage ^ stage) |
                                                             (mode ^ h.mode) | (curve ^ h.curve)) |
                                  differs(sustainLevel, h.sustainLevel) | differs(amount, h.amount) |
                                  differs(h.out[0], h.value);
    if (changed != 0 || delayCounter < delaySamples) return false;
    level = h.level;
    // the sustain case restarts the counter every frame; an idle one runs on
    counter = stage == kEnvSustain ? 1 : static_cast<int>(static_cast<unsigned>(counter) + static_cast<unsigned>(frames));
    keptSource_ = true;
    return true;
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

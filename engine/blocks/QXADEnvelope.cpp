#include "engine/blocks/QXADEnvelope.h"

#include "engine/blocks/EnvelopeCommon.h"
#include "engine/blocks/EnvelopeRoutines.h"
#include "engine/core/DSPMath.h"
#include "engine/core/QXDSPModMatrix.h"

#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    setSampleRate(sampleRate);
    using Unit = QXDSPParameterUnit;
    // Registration order fixes the address order.
    envelope::initLevelParameters(*this, addressCounter, &envVelocity, &envGate, &envMax);
    initParameter("riseTime", "Rise" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &riseTime);
    initParameter("fallTime", "Fall" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &fallTime);
    timeZeros_.watch({riseTime.address, fallTime.address});
}

void QXADEnvelope::setSampleRate(float rate) {
    sampleRate = rate;
    timeSmoothing = dspmath::smoothingCoefficient(kSmoothingResidue, kSmoothingSeconds * static_cast<double>(rate));
    settled_.valid = false;  // found under the old smoothing
}

void QXADEnvelope::setModMatrix(QXDSPModMatrix* matrix) {
    modMatrix = matrix;
    envelope::attachAsSource(*this, matrix);
}

void QXADEnvelope::runGenerator(int frames, float tempo) {
    if (holdsAsBefore(frames)) return;
    float* const out = envelope::sourceBuffer(modMatrix, sourceIndex);
    if (out) {
        modMatrix->sourceWritten(sourceIndex);
        render(out, frames, tempo, true);
        return;
    }
    applyPendingTriggers();
}

// Nothing to render into: the triggers waiting for this block apply now.
void QXADEnvelope::applyPendingTriggers() {
    const int count = pendingCount_;
    pendingCount_ = 0;
    for (int k = 0; k < count; ++k) trigger(pending_[static_cast<std::size_t>(k)].velocity);
}

// The matrix's modulation of a parameter for this block, or null when there is none (or it is held).
const float* QXADEnvelope::modulation(const QXDSPParameter& parameter) const {
    if (!modMatrix || timeModulationHeld || parameter.address < 0 || parameter.address >= QXDSPModMatrix::kSlots)
        return nullptr;
    return modMatrix->destinationBuffers[static_cast<std::size_t>(parameter.address)];
}

void QXADEnvelope::triggerAt(float velocity, int frame) { _place({velocity, frame, kTrigger}); }

void QXADEnvelope::setGateAt(int newGate, float velocity, int frame) { _place({velocity, frame, newGate}); }

void QXADEnvelope::_place(const PendingTrigger& change) {
    if (pendingCount_ == kMaxPendingTriggers) {
        // full: the latest change takes the last place
        pending_[kMaxPendingTriggers - 1] = change;
        return;
    }
    pending_[static_cast<std::size_t>(pendingCount_++)] = change;
}

void QXADEnvelope::runAndApplyEnvelope(float* out, int frames, float tempo) { render(out, frames, tempo, false); }

// ownSource: out is the matrix's buffer of this envelope's source, which nothing else writes but
// for clearing it whole.
void QXADEnvelope::render(float* out, int frames, float tempo, bool ownSource) {
    // a block longer than the matrix buffers is cut to their length
    if (modMatrix && frames > modMatrix->blockSize) frames = modMatrix->blockSize;
    int from = 0;
    const int count = pendingCount_;
    // idle since the last frame with no trigger to come: every frame holds 0 (0 times the amount)
    wroteOnlyZeros_ = count == 0 && stage == kEnvIdle && lastStage == kEnvIdle && !settling && std::isfinite(amount);
    pendingCount_ = 0;
    keptSource_ = false;
    // holding with the times settled and their inputs as they were: nothing but the level to write
    if (count == 0 && frames > 0 && holding() && holdSettled(out, frames, ownSource)) return;
    heldSource_.frames = 0;
    for (int k = 0; k < count; ++k) {
        const PendingTrigger& t = pending_[static_cast<std::size_t>(k)];
        const int at = std::clamp(t.frame, from, std::max(frames, from));
        runFrames(out, from, at, tempo);
        from = at;
        // the trigger's callbacks see its frame
        callbackFrame = at;
        if (t.gate == kTrigger)
            trigger(t.velocity);
        else
            setGate(t.gate, t.velocity);
    }
    runFrames(out, from, frames, tempo);
    callbackFrame = -1;
}

// Idle or sustaining since the last frame: no stage can change and no callback fire before the
// next gate.
bool QXADEnvelope::holding() const {
    return (stage == kEnvIdle || stage == kEnvSustain) && stage == lastStage && !settling;
}

// The level of a holding envelope's frames, as the state machine gives it (its sustain case holds 0
// when the sustain is not positive).
[[gnu::always_inline]] inline float QXADEnvelope::heldLevel() const {
    const double held = stage == kEnvSustain && sustain > 0.0f ? static_cast<double>(sustain) : 0.0;
    float v = static_cast<float>(held * static_cast<double>(amount));
    if (v > 1.1f) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    return v;
}

// m frames of a holding envelope, each at heldLevel; the state moves on as m frames of the
// machine would move it.
[[gnu::always_inline]] inline void QXADEnvelope::holdFrames(float* out, int m) {
    const float v = heldLevel();
    typedef float Group __attribute__((vector_size(32)));
    const Group group = Group{} + v;
    int i = 0;
    for (; i + 8 <= m; i += 8) std::memcpy(out + i, &group, sizeof group);
    for (; i < m; ++i) out[i] = v;
    holdState(v, m);
}

// The level and counter after m frames held at v.
[[gnu::always_inline]] inline void QXADEnvelope::holdState(float v, int m) {
    const float unscaled = v / amount;
    level = std::isfinite(unscaled) ? unscaled : 0.0f;
    // the sustain case restarts the counter every frame; an idle one runs on
    counter = stage == kEnvSustain ? 1 : static_cast<int>(static_cast<unsigned>(counter) + static_cast<unsigned>(m));
}

// The matrix's buffers for the rise and fall time modulation (null where none), kept while the
// matrix's buffers stay where they are.
[[gnu::always_inline]] inline void QXADEnvelope::timeModulation(const float*& rise, const float*& fall) const {
    TimeModulation& t = timeModulation_;
    if (t.matrix != modMatrix || !modMatrix || t.layout != modMatrix->bufferLayout()) {
        t = {modMatrix, modMatrix ? modMatrix->bufferLayout() : 0u, modulation(riseTime), modulation(fallTime)};
    }
    rise = t.rise;
    fall = t.fall;
}

// Whether smoothTimes would find the times of frames 0 .. frames - 1 settled as its last settled
// look did: the same parameter values, modulation holding the same value, smoothing and times.
[[gnu::always_inline]] inline bool QXADEnvelope::timesStaySettled(int frames) const {
    const SettledTimes& s = settled_;
    if (!s.valid || riseTime.value != s.riseValue || fallTime.value != s.fallValue || timeSmoothing != s.smoothing ||
        smoothedRise != s.rise || smoothedFall != s.fall)
        return false;
    const float* riseMod;
    const float* fallMod;
    timeModulation(riseMod, fallMod);
    return modulationHolds(riseMod, fallMod, frames);
}

// Whether the time modulation of frames 0 .. frames - 1 holds the values the last settled look
// found (none: the held values).
[[gnu::always_inline]] inline bool QXADEnvelope::modulationHolds(const float* riseMod, const float* fallMod,
                                                                 int frames) const {
    const SettledTimes& s = settled_;
    if ((!riseMod && s.riseModulation != riseModulation) || (!fallMod && s.fallModulation != fallModulation))
        return false;
    if (frames < 8) {
        int differs = 0;
        for (int i = 0; i < frames; ++i)
            differs |= (riseMod && riseMod[i] != s.riseModulation) | (fallMod && fallMod[i] != s.fallModulation);
        return differs == 0;
    }
    plat::LaneMask differs{};
    if (riseMod) plat::orLaneDifferences(riseMod, frames, s.riseModulation, differs);
    if (fallMod) plat::orLaneDifferences(fallMod, frames, s.fallModulation, differs);
    return plat::noLaneSet(differs);
}

// A holding envelope whose times stay settled writes its level and nothing else moves; returns
// whether it did. Into its own source buffer the level goes only where the buffer does not hold it.
PLAT_WIDE_VECTOR_CLONES bool QXADEnvelope::holdSettled(float* out, int frames, bool ownSource) {
    if (!timesStaySettled(frames)) return false;
    if (!ownSource) {
        holdFrames(out, frames);
        return true;
    }
    HeldSource& h = heldSource_;
    const float v = heldLevel();
    const std::uint32_t layout = modMatrix ? modMatrix->bufferLayout() : 0u;
    // a buffer cleared since holds +0 at its first frame
    if (h.out == out && h.layout == layout && h.matrix == modMatrix && frames <= h.frames &&
        plat::sameBits(h.value, v) && plat::sameBits(out[0], v)) {
        holdState(v, frames);
        keptSource_ = true;
    } else {
        holdFrames(out, frames);
        h.frames = frames;
    }
    const float* riseMod;
    const float* fallMod;
    timeModulation(riseMod, fallMod);
    // the times' zeros were found under the held block's matrix and layout
    if (h.matrix != modMatrix || h.layout != layout) timeZeros_.forget();
    h = {modMatrix, out,   layout, h.frames,        v,       stage,  sustain,
         amount,    level, wroteOnlyZeros_, riseMod, fallMod};
    return true;
}

// Whether the time modulation of frames 0 .. frames - 1 holds what the held block's look found; the
// caller has checked the matrix and its layout against the held block's, which the times' zeros
// were found under with the settled modulation 0 (forgotten when either changes).
[[gnu::always_inline]] inline bool QXADEnvelope::heldModulationHolds(int frames) {
    if (timeModulationHeld)
        return settled_.riseModulation == riseModulation && settled_.fallModulation == fallModulation;
    if (timeModulationByMatrixAlone && timeZeros_.knownUnderLastLayout(*modMatrix, frames))
        return true;
    return lookAtHeldModulation(frames);
}

// heldModulationHolds by a look at the buffers (built for wide vectors too); a modulation found 0
// is kept for the next blocks.
PLAT_WIDE_VECTOR_CLONES bool QXADEnvelope::lookAtHeldModulation(int frames) {
    const std::uint64_t switches = UnfedZeros::beforeLook();
    if (!modulationHolds(heldSource_.riseModulation, heldSource_.fallModulation, frames)) return false;
    if (timeModulationByMatrixAlone && settled_.riseModulation == 0.0f && settled_.fallModulation == 0.0f)
        timeZeros_.found(*modMatrix, frames, switches);
    else
        timeZeros_.forget();
    return true;
}

// A block that would hold as the last one did, in the state and with the inputs it held under,
// its level still in the source buffer: only the counter moves on. Returns whether it did.
// Inlined into runGenerator: it holds no vector loop, and a call through the clones' resolver costs
// about as much as its checks.
[[gnu::always_inline]] inline bool QXADEnvelope::holdsAsBefore(int frames) {
    const HeldSource& h = heldSource_;
    // frames 1 .. h.frames only: a held block has positive frames and a matrix
    if (pendingCount_ != 0 || static_cast<unsigned>(frames - 1) >= static_cast<unsigned>(h.frames) ||
        h.matrix != modMatrix || h.layout != modMatrix->bufferLayout())
        return false;
    // The state and the settled times' inputs in one test, the floats by their bits: a settled look
    // holds no NaN, and a zero of the other sign only looks again. The smoothed times and their
    // smoothing need no test: only smoothTimes and setSampleRate move them, and either keeps a
    // settled look with them or forgets it.
    const SettledTimes& s = settled_;
    const auto differs = [](float a, float b) { return plat::floatBits(a) ^ plat::floatBits(b); };
    const std::uint32_t changed =
        static_cast<std::uint32_t>(stage ^ h.stage) | static_cast<std::uint32_t>(lastStage ^ stage) |
        static_cast<std::uint32_t>(settling) | static_cast<std::uint32_t>(!s.valid) | differs(sustain, h.sustain) |
        differs(amount, h.amount) | differs(riseTime.value, s.riseValue) | differs(fallTime.value, s.fallValue) |
        differs(h.out[0], h.value);
    if (changed != 0 || !heldModulationHolds(frames)) return false;
    level = h.level;
    // the sustain case restarts the counter every frame; an idle one runs on
    counter = stage == kEnvSustain ? 1 : static_cast<int>(static_cast<unsigned>(counter) + static_cast<unsigned>(frames));
    wroteOnlyZeros_ = h.onlyZeros;
    keptSource_ = true;
    return true;
}

// Frames begin .. end - 1 of the block.
PLAT_WIDE_VECTOR_CLONES void QXADEnvelope::runFrames(float* out, int begin, int end, float tempo) {
    float rise[kTimeChunk], fall[kTimeChunk];
    for (int start = begin; start < end; start += kTimeChunk) {
        const int m = std::min(kTimeChunk, end - start);
        // the smoothed times of the chunk first: their recursions do not wait on the stages (a
        // chunk that holds its level reads none of them: only the smoothing moves on)
        const bool hold = holding();
        smoothTimes(start, m, hold ? nullptr : rise, hold ? nullptr : fall);
        if (hold) {
            holdFrames(out + start, m);
            continue;
        }
        const int settleLength = settleFrames();
        for (int i = 0; i < m; ++i) {
            if (stage == kEnvDecay && lastStage == kEnvDecay) {
                i += decayRun(out + start + i, rise + i, fall + i, m - i);
                if (i == m) break;
            }
            const std::int32_t before = stage;
            float v = sustain > 0.0f ? ads_state(amount, startLevel, rise[i], fall[i], sustain, &counter, level, &stage,
                                                 loop, sync, tempo, sampleRate)
                                     : ad_state(amount, startLevel, rise[i], fall[i], &counter, level, &stage, loop,
                                                sync, tempo, sampleRate);
            if (before == kEnvSustain && settling) {
                // on from the peak towards the sustain level in a straight line, not in one step
                ++settleFrame;
                settling = settleFrame < settleLength;
                const double t = static_cast<double>(settleFrame) / static_cast<double>(settleLength);
                const double from = settleFrom;
                const double to = sustain > 0.0f ? static_cast<double>(sustain) : 0.0;
                const double u = settling ? from + (to - from) * t : to;
                v = static_cast<float>(u * static_cast<double>(amount));
            }
            // an overshoot past 1.1 snaps back to full level
            if (v > 1.1f) v = 1.0f;
            if (v < 0.0f) v = 0.0f;
            if (stage == kEnvAttack) {
                v = envelope::shaped(v, attackCurve);
            } else if (stage == kEnvDecay) {
                v = envelope::shaped(v, decayCurve);
            }
            out[start + i] = v;

            if (stage != before) settling = false;
            if (stage == kEnvSustain && before != kEnvSustain) {
                // the peak just reached: the sustain level follows over the next few milliseconds
                const float unscaledPeak = v / amount;
                settleFrom = std::isfinite(unscaledPeak) ? unscaledPeak : 0.0f;
                settleFrame = 0;
                settling = true;
            }
            if (stage != lastStage) {
                callbackFrame = start + i;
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
}

// The frames of a decay, from the first of m on, that go on decaying, each the level the state
// machine gives it, without the machine and in loops the compiler vectorises; returns how many.
// The frame that ends the decay is left to the machine.
PLAT_WIDE_VECTOR_CLONES int QXADEnvelope::decayRun(float* out, const float* rise, const float* fall, int m) {
    const float sr = sampleRate;
    const float s = sustain > 0.0f ? sustain : 0.0f;  // ad_state decays to 0
    const int c = counter;
    const auto at = [c](int j) { return static_cast<int>(static_cast<unsigned>(c) + static_cast<unsigned>(j)); };
    int k = 0;
    while (k < m && !(static_cast<float>(at(k)) >= rise[k] * sr + fall[k] * sr)) ++k;
    if (k == 0) return 0;
    const double velocity = amount;
    const auto run = [&](auto shape) __attribute__((always_inline)) {
        for (int j = 0; j < k; ++j) {
            const double value = envelopeDecayLine(at(j), s, rise[j] * sr, fall[j] * sr);
            float v = static_cast<float>(value * velocity);
            v = v > 1.1f ? 1.0f : v;
            v = v < 0.0f ? 0.0f : v;
            out[j] = shape(v);
        }
    };
    switch (decayCurve) {
        case 1: run([](float v) { return v * v * v * v; }); break;
        case 2: run([](float v) { return std::sqrt(v); }); break;
        default: run([](float v) { return v; }); break;
    }
    counter = at(k);
    const float unscaled = out[k - 1] / amount;
    level = std::isfinite(unscaled) ? unscaled : 0.0f;
    return k;
}

// Rise and fall times of frames start .. start + m - 1, each smoothed towards its target (the
// time plus its modulation) in double; smoothedRise and smoothedFall end at the last frame's.
// Without rise and fall (both null) only the smoothing moves on.
PLAT_WIDE_VECTOR_CLONES void QXADEnvelope::smoothTimes(int start, int m, float* rise, float* fall) {
    const float* const riseMod = modulation(riseTime);
    const float* const fallMod = modulation(fallTime);
    const float riseValue = riseTime.value, fallValue = fallTime.value;
    const double riseBase = static_cast<double>(riseValue) + kMinRise;
    const double fallBase = static_cast<double>(fallValue) + kMinFall;
    const double c = timeSmoothing;
    // modulation lengthens a time by at most 2 s
    const auto target = [](double base, const float* mod, float held, int i, float floor) {
        float mr = mod ? mod[i] : held;
        if (mr > 1.0f) mr = 1.0f;
        const float t = static_cast<float>(base + 2.0 * static_cast<double>(mr));
        return t <= 0.0f ? floor : t;
    };
    const auto step = [c](float s, float t) {
        return static_cast<float>(c * (static_cast<double>(s) - t) + t);
    };
    float sr = smoothedRise, sf = smoothedFall;
    // Settled: targets that hold over the chunk and times the step maps to themselves stay put.
    const float riseHeld = riseModulation, fallHeld = fallModulation;
    const float r0 = target(riseBase, riseMod, riseHeld, start, static_cast<float>(kMinRise));
    const float f0 = target(fallBase, fallMod, fallHeld, start, static_cast<float>(kMinFall));
    const bool held = (!riseMod || plat::vallequal(riseMod + start, m)) && (!fallMod || plat::vallequal(fallMod + start, m));
    if (held && step(sr, r0) == sr && step(sf, f0) == sf) {
        if (rise) {
            std::fill(rise, rise + m, sr);
            std::fill(fall, fall + m, sf);
        }
        settled_ = {riseValue,  fallValue, riseMod ? riseMod[start] : riseHeld, fallMod ? fallMod[start] : fallHeld,
                    static_cast<float>(c), sr, sf, true};
        // the times' zeros are trusted only while the settled look found the modulation 0
        if (settled_.riseModulation != 0.0f || settled_.fallModulation != 0.0f) timeZeros_.forget();
        return;
    }
    settled_.valid = false;
    for (int i = 0; i < m; ++i) {
        sr = step(sr, target(riseBase, riseMod, riseHeld, start + i, static_cast<float>(kMinRise)));
        sf = step(sf, target(fallBase, fallMod, fallHeld, start + i, static_cast<float>(kMinFall)));
        if (rise) {
            rise[i] = sr;
            fall[i] = sf;
        }
    }
    smoothedRise = sr;
    smoothedFall = sf;
}

void QXADEnvelope::setGate(int newGate, float velocity) {
    if (newGate == gate) return;
    counter = 0;
    settling = false;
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

int QXADEnvelope::settleFrames() const {
    const double frames = std::round(kSettleSeconds * static_cast<double>(sampleRate));
    return frames >= 1.0 && frames < 1.0e6 ? static_cast<int>(frames) : 1;
}

void QXADEnvelope::trigger(float velocity) {
    if (loop && stage != kEnvIdle) return;
    const float e = envVelocity.value;
    const float v = std::isfinite(velocity) ? std::clamp(velocity, 0.0f, 1.0f) : 0.0f;
    amount = (1.0f - e) + e * v;
    trigger();
}

void QXADEnvelope::trigger() {
    if (loop && stage != kEnvIdle) return;
    gate = 1;
    counter = 0;
    settling = false;
    stage = kEnvAttack;
    startLevel = level;
    envelope::notify(triggerCallback, callbackContext);
}

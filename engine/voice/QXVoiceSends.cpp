#include "engine/voice/QXVoiceSends.h"

#include "platform/dsp/FastMath.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Lines of the effects: the echo's is 5 s long, the reverb's are 1 s each.
constexpr double kEchoLineSeconds = 5.0;
constexpr double kReverbLineSeconds = 1.0;
constexpr float kTailThreshold = 1e-6f;  // -120 dB
constexpr float kPlateReferenceRate = 44100.0f;  // the rate whose samples the plate's tank delays count

int sendHoldFrames(float sampleRate, double lineSeconds) {
    const double frames = std::ceil(lineSeconds * static_cast<double>(sampleRate));
    return frames > 0.0 && frames < 1e9 ? static_cast<int>(frames) : 1000000000;
}

// Whether no sample of a or b reaches the tail threshold (a NaN does).
bool belowTailThreshold(const float* a, const float* b, int n) {
    int loud = 0;
    for (int i = 0; i < n; ++i)  // both sides always evaluated: the loop stays branch-free
        loud |= static_cast<int>(!(std::fabs(a[i]) < kTailThreshold)) | static_cast<int>(!(std::fabs(b[i]) < kTailThreshold));
    return loud == 0;
}

// Whether an effect's own state still moves without input (the echo's delays gliding to their
// times): it rests only once that state holds, as its idle blocks move it only nearly as a render.
template <typename Effect>
bool gliding(const Effect& effect, float tempo) {
    if constexpr (requires { effect.gliding(tempo); })
        return effect.gliding(tempo);
    else
        return false;
}

// Whether every value is finite: times a zero input, each gives zero.
[[gnu::always_inline]] inline bool allFinite(const float* level, int n) {
    int bad = 0;
    for (int i = 0; i < n; ++i) bad |= static_cast<int>(!(std::fabs(level[i]) <= std::numeric_limits<float>::max()));
    return bad == 0;
}

// Index of the first frame where a or b is non-zero (n when none is).
int firstNonZero(const float* a, const float* b, int n) {
    if (plat::vallzero(a, n) && plat::vallzero(b, n)) return n;
    int i = 0;
    while (a[i] == 0.0f && b[i] == 0.0f) ++i;
    return i;
}

// Index of the last frame where a or b is not zero (a NaN is not), -1 when none is; while a note
// sounds, the last frame.
[[gnu::always_inline]] inline int lastNonZero(const float* a, const float* b, int n) {
    if (a[n - 1] != 0.0f || b[n - 1] != 0.0f) return n - 1;
    if (plat::vallzero(a, n) && plat::vallzero(b, n)) return -1;
    int i = n - 1;
    while (a[i] == 0.0f && b[i] == 0.0f) --i;
    return i;
}

// Index of the last frame where a or b reaches the tail threshold (a NaN does), -1 when none does.
int lastAtThreshold(const float* a, const float* b, int n) {
    const auto quiet = [a, b](int i) { return std::fabs(a[i]) < kTailThreshold && std::fabs(b[i]) < kTailThreshold; };
    if (!quiet(n - 1)) return n - 1;
    if (belowTailThreshold(a, b, n)) return -1;
    int i = n - 1;
    while (quiet(i)) --i;
    return i;
}

QXDSPParameter* effectParameter(QXDSPEntity& effect, const char* identifier, QXDSPParameter* fallback) {
    QXDSPParameter* p = effect.parameterForIdentifier(identifier);
    return p ? p : fallback;
}

// Blocks of whole groups of eight frames (every block of 16, 64 or 256) run their loops as lane
// vectors: no alias checks, no rest loop. The arithmetic per frame is the scalar loop's.
typedef float Eight __attribute__((vector_size(32)));
constexpr int kEight = 8;

[[gnu::always_inline]] inline void loadEight(const float* p, Eight& v) { std::memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline void storeEight(float* p, const Eight& v) { std::memcpy(p, &v, sizeof v); }

// A send's level per frame, send + modulation / 100 (the product rounded, then the sum); true
// when it is non-zero at any frame.
[[gnu::always_inline]] inline bool sendLevel(const float* __restrict modulation, float send, float* __restrict level,
                                             int frames) {
    if (frames % kEight == 0) {
        plat::LaneMask nonzero{};
        for (int i = 0; i < frames; i += kEight) {
            Eight m;
            loadEight(modulation + i, m);
            const Eight v = m * 0.01f + send;
            storeEight(level + i, v);
            nonzero |= v != 0.0f;
        }
        return !plat::noLaneSet(nonzero);
    }
    int nonzero = 0;
    for (int i = 0; i < frames; ++i) {
        const float v = modulation[i] * 0.01f + send;
        level[i] = v;
        nonzero |= v != 0.0f;
    }
    return nonzero != 0;
}

// Whether a send's level, formed as sendLevel forms it, is finite at every frame; not stored (a
// resting send on a silent output needs no more).
[[gnu::always_inline]] inline bool levelFinite(const float* __restrict modulation, float send, int frames) {
    if (frames % kEight == 0) {
        typedef std::int32_t EightBits __attribute__((vector_size(32)));
        constexpr std::int32_t kMagnitude = 0x7fffffff, kLargest = 0x7f7fffff;  // FLT_MAX's bits
        plat::LaneMask wild{};
        for (int i = 0; i < frames; i += kEight) {
            Eight m;
            loadEight(modulation + i, m);
            const Eight v = m * 0.01f + send;
            EightBits bits;
            std::memcpy(&bits, &v, sizeof bits);
            wild |= (bits & kMagnitude) > kLargest;
        }
        return plat::noLaneSet(wild);
    }
    int wild = 0;
    for (int i = 0; i < frames; ++i)
        wild |= !(std::fabs(modulation[i] * 0.01f + send) <= std::numeric_limits<float>::max());
    return wild == 0;
}

// levelFinite of both sends' levels in one pass, for blocks of whole groups of eight frames.
[[gnu::always_inline]] inline bool levelsFinite(const float* __restrict echoModulation, float echoSend,
                                                const float* __restrict reverbModulation, float reverbSend,
                                                int frames) {
    typedef std::int32_t EightBits __attribute__((vector_size(32)));
    constexpr std::int32_t kMagnitude = 0x7fffffff, kLargest = 0x7f7fffff;  // FLT_MAX's bits
    plat::LaneMask wild{};
    for (int i = 0; i < frames; i += kEight) {
        Eight a, b;
        loadEight(echoModulation + i, a);
        loadEight(reverbModulation + i, b);
        const Eight v = a * 0.01f + echoSend;
        const Eight w = b * 0.01f + reverbSend;
        EightBits bitsV, bitsW;
        std::memcpy(&bitsV, &v, sizeof bitsV);
        std::memcpy(&bitsW, &w, sizeof bitsW);
        wild |= ((bitsV & kMagnitude) > kLargest) | ((bitsW & kMagnitude) > kLargest);
    }
    return plat::noLaneSet(wild);
}

// Both channels of the output with the effect's added in, the effect's term first or second in
// each sum.
template <bool EffectFirst>
[[gnu::always_inline]] inline void addBack(const float* __restrict l, const float* __restrict r, float* __restrict outL,
                                           float* __restrict outR, int frames) {
    if (frames % kEight == 0) {
        for (int i = 0; i < frames; i += kEight) {
            Eight a, b, oL, oR;
            loadEight(l + i, a), loadEight(r + i, b), loadEight(outL + i, oL), loadEight(outR + i, oR);
            storeEight(outL + i, EffectFirst ? a + oL : oL + a);
            storeEight(outR + i, EffectFirst ? b + oR : oR + b);
        }
        return;
    }
    for (int i = 0; i < frames; ++i) {
        outL[i] = EffectFirst ? l[i] + outL[i] : outL[i] + l[i];
        outR[i] = EffectFirst ? r[i] + outR[i] : outR[i] + r[i];
    }
}

// The effect's input formed with the level in one pass: both channels of the output times the
// send's level per frame, formed as sendLevel forms it; true when that level is non-zero at any
// frame.
[[gnu::always_inline]] inline bool scaledSend(const float* __restrict modulation, float send,
                                              const float* __restrict inL, const float* __restrict inR,
                                              float* __restrict l, float* __restrict r, int frames) {
    if (frames % kEight == 0) {
        plat::LaneMask nonzero{};
        for (int i = 0; i < frames; i += kEight) {
            Eight m, x, y;
            loadEight(modulation + i, m), loadEight(inL + i, x), loadEight(inR + i, y);
            const Eight v = m * 0.01f + send;
            nonzero |= v != 0.0f;
            storeEight(l + i, x * v);
            storeEight(r + i, y * v);
        }
        return !plat::noLaneSet(nonzero);
    }
    int nonzero = 0;
    for (int i = 0; i < frames; ++i) {
        const float v = modulation[i] * 0.01f + send;
        nonzero |= v != 0.0f;
        l[i] = inL[i] * v;
        r[i] = inR[i] * v;
    }
    return nonzero != 0;
}

// A parameter the sends drive is written only when its value moves: while the voice's settings
// hold, neither the store nor the normalized value's division runs.
[[gnu::always_inline]] inline void drive(QXDSPParameter& parameter, float value) {
    if (!plat::sameBits(parameter.value, value)) parameter = value;
}

// The effect's input: both channels of the output times the level (built for wide vectors
// apart, as the sends' templates are not).
PLAT_WIDE_VECTOR_CLONES void scaledInput(const float* __restrict inL, const float* __restrict inR,
                 const float* __restrict level, float* __restrict l, float* __restrict r, int frames) {
    if (frames % kEight == 0) {
        for (int i = 0; i < frames; i += kEight) {
            Eight v, x, y;
            loadEight(level + i, v), loadEight(inL + i, x), loadEight(inR + i, y);
            storeEight(l + i, x * v);
            storeEight(r + i, y * v);
        }
        return;
    }
    for (int i = 0; i < frames; ++i) {
        l[i] = inL[i] * level[i];
        r[i] = inR[i] * level[i];
    }
}

}  // namespace

QXVoiceSends::QXVoiceSends(float sampleRate)
    : echoLeft_(kMaxFrames),
      echoRight_(kMaxFrames),
      reverbLeft_(kMaxFrames),
      reverbRight_(kMaxFrames),
      echoLevel_(kMaxFrames),
      reverbLevel_(kMaxFrames),
      zeros_(kMaxFrames) {
    _build(sampleRate);
}

void QXVoiceSends::prepare(float sampleRate) {
    if (sampleRate != rate_) _build(sampleRate);
}

void QXVoiceSends::_build(float sampleRate) {
    // a rate the effects refuse throws before anything is replaced
    auto echo = std::make_unique<QXBasicDelay>(sampleRate);
    auto reverb = std::make_unique<QXEcoVerb>(sampleRate);
    echo_ = std::move(echo);
    reverb_ = std::move(reverb);
    rate_ = sampleRate;
    // the plate's tank keeps its 44.1 kHz times, so its decay and density hold at every rate
    reverb_->delayScale = sampleRate / kPlateReferenceRate;
    // both effects start empty: they rest from the first control period, the echo once its delays hold
    const int echoHold = sendHoldFrames(sampleRate, kEchoLineSeconds);
    const int reverbHold = sendHoldFrames(sampleRate, kReverbLineSeconds);
    echoTail_ = Tail{echoHold, echoHold, false};
    reverbTail_ = Tail{reverbHold, reverbHold, false};
    echoMix_ = effectParameter(*echo_, "echoMix", &spare_);
    echoTime_ = effectParameter(*echo_, "echoTime", &spare_);
    echoFeedback_ = effectParameter(*echo_, "echoFeedback", &spare_);
    // only the value: the send runs the echo whatever the normalized value says
    effectParameter(*echo_, "echoBypass", &spare_)->value = 0.0f;

    reverbMix_ = effectParameter(*reverb_, "reverbMix", &spare_);
    reverbDecay_ = effectParameter(*reverb_, "reverbDecay", &spare_);
    reverbHighpass_ = effectParameter(*reverb_, "highpass", &spare_);
    effectParameter(*reverb_, "reverbBypass", &spare_)->value = 0.0f;
}

// The effect's input is the output scaled by the level. Frames are loud when the effect's input
// is non-zero or its output reaches the threshold; once none has been for its longest line,
// nothing audible remains in the effect. At the start of a control period such a send comes to
// rest: its effect is left alone, told only how far time moved, until its first frame of non-zero
// input, from which it runs again. Rest begins on the grid and ends at a frame, so the sound does
// not depend on the slices the host's blocks cut. True when the effect ran over part of the block
// (l and r then hold its output, zeros before where it resumed). An input known silent is not
// scanned; a scaled one is in l and r already. Inlined into the slice (defined before it, so it
// can be), which spares each send a call of thirteen arguments.
template <typename Effect>
[[gnu::always_inline]] inline bool QXVoiceSends::_runSend(Effect& effect, Tail& tail, const float* level, bool scaled, bool noLevel, bool inputSilent,
                            const float* inL, const float* inR, float* l, float* r, int frames, float tempo,
                            bool periodStarts) {
    // A send that is heard rests only after its effect has run a hold's length since it was built,
    // so that the glides it starts with (the plate's filter coefficients) have ended.
    if (!skipSilentSends)
        tail.resting = false;
    else if (periodStarts && tail.quietFrames >= tail.holdFrames && (noLevel || tail.ranFrames >= tail.holdFrames) &&
             (tail.resting || !gliding(effect, tempo)))
        tail.resting = true;
    if (tail.resting && (noLevel || inputSilent)) {
        tail.ran = false;
        effect.idle(frames, tempo);
        return false;
    }
    if (!scaled) scaledInput(inL, inR, level, l, r, frames);
    int start = 0;
    if (tail.resting) {
        start = firstNonZero(l, r, frames);
        if (start > 0) effect.idle(start, tempo);
        if (start == frames) {
            tail.ran = false;
            return false;
        }
        tail.resting = false;
        tail.quietFrames = 0;
    }
    tail.ran = true;
    const int n = frames - start;
    tail.ranFrames = std::min(tail.ranFrames + n, tail.holdFrames);
    // frames since the last loud one: the input is read before the effect overwrites it
    const int inputQuiet = frames - 1 - lastNonZero(l + start, r + start, n) - start;
    effect.runEffect(l + start, r + start, l + start, r + start, n, tempo);
    // the output is looked at only when the input left frames quiet at the end
    const int quiet = inputQuiet == 0 ? 0 : std::min(inputQuiet, n - 1 - lastAtThreshold(l + start, r + start, n));
    tail.quietFrames = quiet >= n ? std::min(tail.quietFrames + n, tail.holdFrames) : std::min(quiet, tail.holdFrames);
    return true;
}

// Inlined into run (defined before it, so it can be), which is built for wide vectors too.
[[gnu::always_inline]] inline void QXVoiceSends::_runSlice(float* outL, float* outR, int frames, float tempo,
                                                           const Settings& settings, int offset) {
    float* const eL = echoLeft_.data();
    float* const eR = echoRight_.data();
    float* const rL = reverbLeft_.data();
    float* const rR = reverbRight_.data();
    const float* echoMod = settings.delaySendModulation ? settings.delaySendModulation + offset : zeros_.data();
    const float* reverbMod = settings.reverbSendModulation ? settings.reverbSendModulation + offset : zeros_.data();

    // A send's level, and its input where it runs on a heard output (in one pass), as its state
    // needs them: a resting, silent or bypassed send forms the level alone first (a resting send
    // may not need its input), and a resting one on a silent output only looks at whether the
    // level is finite, forming it only where it is not (that input is not silent). heard: the
    // level is non-zero at some frame (for a send that idles, false); silent: the send's input is
    // zero at every frame. Inlined, as the scans in it, so that they are built for wide vectors
    // with the slice.
    const auto levelOf = [&](const float* modulation, const float* given, float send, const Tail& tail,
                             bool outputSilent, float* level, float* l, float* r, bool& scaled,
                             bool& silent) __attribute__((always_inline)) {
        scaled = !settings.inputSilent && !bypassed_ && !tail.resting;
        if (scaled) {
            silent = false;
            return scaledSend(modulation, send, outL, outR, l, r, frames) && !bypassed_;
        }
        if (outputSilent && skipSilentSends && !bypassed_ && tail.resting) {
            // a resting send on a silent input idles whether its level is heard or not
            silent = levelFinite(modulation, send, frames);
            return !silent && sendLevel(modulation, send, level, frames);
        }
        const bool heard = sendLevel(modulation, send, level, frames) && !bypassed_;
        // a silent output is a zero input where the level is finite: an unmodulated one is the send itself
        silent = outputSilent && (given ? allFinite(level, frames) : std::isfinite(send));
        return heard;
    };

    bool echoScaled, echoSilent;
    const bool echoHeard = levelOf(echoMod, settings.delaySendModulation, settings.delaySend, echoTail_,
                                   settings.inputSilent, echoLevel_.data(), eL, eR, echoScaled, echoSilent);
    drive(*echoMix_, 100.0f);
    drive(*echoTime_, settings.delayTime);
    drive(*echoFeedback_, settings.delayFeedback);
    // bypassed: the echo hears silence and its output is dropped
    const bool echoAdds = _runSend(*echo_, echoTail_, bypassed_ ? zeros_.data() : echoLevel_.data(), echoScaled,
                                   !echoHeard, echoSilent, outL, outR, eL, eR, frames, tempo,
                                   settings.periodStarts && offset == 0) &&
                          !bypassed_;
    // the output is the dry input until here: the echo's output comes first in each sum
    if (echoAdds) addBack<true>(eL, eR, outL, outR, frames);

    bool reverbScaled, reverbSilent;
    const bool reverbHeard =
        levelOf(reverbMod, settings.reverbSendModulation, settings.reverbSend, reverbTail_,
                settings.inputSilent && !echoAdds, reverbLevel_.data(), rL, rR, reverbScaled, reverbSilent);
    drive(*reverbMix_, 100.0f);
    drive(*reverbHighpass_, settings.reverbHighpass);
    drive(*reverbDecay_, settings.reverbDecay);
    if (_runSend(*reverb_, reverbTail_, bypassed_ ? zeros_.data() : reverbLevel_.data(), reverbScaled, !reverbHeard,
                 reverbSilent, outL, outR, rL, rR, frames, tempo, settings.periodStarts && offset == 0) &&
        !bypassed_) {
        addBack<false>(rL, rR, outL, outR, frames);
    }
}

// Both sends resting on an output known silent, neither level other than finite at any frame:
// each effect only idles, as the slice would have it, without the rest of the slice's steps.
// False, with nothing done, for any other block.
[[gnu::always_inline]] inline bool QXVoiceSends::_idleResting(int frames, float tempo, const Settings& settings) {
    if (!settings.inputSilent || !echoTail_.resting || !reverbTail_.resting || !skipSilentSends || bypassed_)
        return false;
    const auto finite = [frames](const float* modulation, float send) __attribute__((always_inline)) {
        return modulation ? levelFinite(modulation, send, frames) : std::isfinite(send);
    };
    const bool levels = settings.delaySendModulation && settings.reverbSendModulation && frames % kEight == 0
                            ? levelsFinite(settings.delaySendModulation, settings.delaySend,
                                           settings.reverbSendModulation, settings.reverbSend, frames)
                            : finite(settings.delaySendModulation, settings.delaySend) &&
                                  finite(settings.reverbSendModulation, settings.reverbSend);
    if (!levels) return false;
    drive(*echoMix_, 100.0f);
    drive(*echoTime_, settings.delayTime);
    drive(*echoFeedback_, settings.delayFeedback);
    echoTail_.ran = false;
    echo_->idle(frames, tempo);
    drive(*reverbMix_, 100.0f);
    drive(*reverbHighpass_, settings.reverbHighpass);
    drive(*reverbDecay_, settings.reverbDecay);
    reverbTail_.ran = false;
    reverb_->idle(frames, tempo);
    return true;
}

PLAT_WIDE_VECTOR_CLONES
void QXVoiceSends::run(float* outL, float* outR, int frames, float tempo, const Settings& settings) {
    // the usual call in one slice, its offset known (a 16-frame one built apart, its loops of known
    // length); an idle voice's usual call, both sends resting on a silent output, no more than
    // their idle blocks
    if (frames <= kMaxFrames) {
        if (frames <= 0 || _idleResting(frames, tempo, settings)) return;
        if (frames == 16)
            _runSlice(outL, outR, 16, tempo, settings, 0);
        else
            _runSlice(outL, outR, frames, tempo, settings, 0);
        return;
    }
    for (int start = 0; start < frames; start += kMaxFrames)
        _runSlice(outL + start, outR + start, std::min(kMaxFrames, frames - start), tempo, settings, start);
}

#include "engine/effects/QXBasicDelay.h"

#include "engine/core/DSPMath.h"
#include "engine/effects/DelayLineIndex.h"
#include "engine/effects/EffectSupport.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

using fxsupport::finiteOrZero;
using fxsupport::kRun;
using fxsupport::runLimit;

constexpr float kLineSeconds = 5.0f;
constexpr float kShortestDelay = 0.0001f;   // seconds; what a target at or below 0 becomes
constexpr float kDefaultTempo = 120.0f;
constexpr float kSixteenthOfBeat = 0.0625f;
constexpr float kSpreadMs = 10.0f;          // full spread: left 10 ms longer, right 10 ms shorter
constexpr float kMaxSyncSteps = 64.0f;      // |k| bound before the integer conversion
constexpr int kHighPassMode = 1;

int basicDelayLineLength(float sampleRate) {
    const double samples = static_cast<double>(kLineSeconds) * static_cast<double>(sampleRate);
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate) || samples >= std::numeric_limits<int>::max())
        throw std::invalid_argument("QXBasicDelay: the sample rate must be finite, positive and small enough for a 5 s line");
    return static_cast<int>(samples);
}

// Residue 0.01 after 500 ms.
float glideCoefficient(float sampleRate) {
    return dspmath::smoothingCoefficient(0.01f, static_cast<double>(sampleRate) * 500.0 * 0.001);
}

// What a run stores in the line: the high-passed input plus the feedback of what it read, the
// saturating line's at 0.95 formed in double. The stores never overlap the reads or the input.
[[gnu::always_inline]] inline void basicDelayStores(const float* __restrict h, const float* __restrict read, float fb,
                                                    bool linear, float* __restrict stored, int n) {
    if (linear) {
        for (int i = 0; i < n; ++i) stored[i] = h[i] + fb * read[i];
    } else if (n % 8 == 0) {
        // whole groups of eight without the rest loop
        for (int i = 0; i < (n & ~7); ++i)
            stored[i] = static_cast<float>(0.95 * static_cast<double>(h[i]) + static_cast<double>(fb * read[i]));
    } else {
        for (int i = 0; i < n; ++i)
            stored[i] = static_cast<float>(0.95 * static_cast<double>(h[i]) + static_cast<double>(fb * read[i]));
    }
}

// runTPTOnePole's high-pass over a run while its corner sits at 0 Hz (g = 0, the echo's default):
// each step adds a zero to a finite state that is not -0, so the state holds and each output is
// x - s. False when that does not hold for the whole run (a state of -0 or not finite, an x - s
// that is not finite); h is then left for the step-by-step loop to fill.
[[gnu::always_inline]] inline bool frozenHighPass(const _tpt1p& f, const float* __restrict x, float* __restrict h,
                                                  int n) {
    const float s = f.s1;
    if (f.g != 0.0f || !std::isfinite(s) || (s == 0.0f && std::signbit(s))) return false;
    int wild = 0;
    for (int i = 0; i < n; ++i) {
        h[i] = x[i] - s;
        wild |= !(std::fabs(h[i]) <= std::numeric_limits<float>::max());
    }
    return wild == 0;
}

// frozenHighPass over both channels in one loop; known: the states are known to hold as the
// frozen form needs (the last block took it throughout and nothing moved them since). Runs of
// whole groups of eight frames go as lane vectors, the finite check on the bits.
[[gnu::always_inline]] inline bool frozenHighPasses(const _tpt1p& fL, const _tpt1p& fR, bool known,
                                                    const float* __restrict xL, const float* __restrict xR,
                                                    float* __restrict hL, float* __restrict hR, int n) {
    const float sL = fL.s1;
    const float sR = fR.s1;
    if (!known && (fL.g != 0.0f || fR.g != 0.0f || !std::isfinite(sL) || !std::isfinite(sR) ||
                   (sL == 0.0f && std::signbit(sL)) || (sR == 0.0f && std::signbit(sR))))
        return false;
    if (n % 8 == 0) {
        typedef float Eight __attribute__((vector_size(32)));
        typedef std::int32_t EightBits __attribute__((vector_size(32)));
        constexpr std::int32_t kMagnitude = 0x7fffffff, kLargest = 0x7f7fffff;  // FLT_MAX's bits
        EightBits wild{};
        for (int i = 0; i < n; i += 8) {
            Eight a, b;
            std::memcpy(&a, xL + i, sizeof a);
            std::memcpy(&b, xR + i, sizeof b);
            a -= sL;
            b -= sR;
            std::memcpy(hL + i, &a, sizeof a);
            std::memcpy(hR + i, &b, sizeof b);
            EightBits bitsL, bitsR;
            std::memcpy(&bitsL, &a, sizeof bitsL);
            std::memcpy(&bitsR, &b, sizeof bitsR);
            wild |= ((bitsL & kMagnitude) > kLargest) | ((bitsR & kMagnitude) > kLargest);
        }
        std::int32_t any = 0;
        for (int l = 0; l < 8; ++l) any |= wild[l];
        return any == 0;
    }
    int wild = 0;
    for (int i = 0; i < n; ++i) {
        hL[i] = xL[i] - sL;
        hR[i] = xR[i] - sR;
        wild |= static_cast<int>(!(std::fabs(hL[i]) <= std::numeric_limits<float>::max())) |
                static_cast<int>(!(std::fabs(hR[i]) <= std::numeric_limits<float>::max()));
    }
    return wild == 0;
}

// The output of a run, the dry input and the wet signal mixed in double; in place (out == x) or
// apart, the wet signal never overlapping either.
[[gnu::always_inline]] inline void mixInPlace(float* __restrict out, const float* __restrict wet, double dry, double m,
                                              int n) {
    // whole groups of eight (every run of a 16-, 64- or 256-frame block) without the rest loop
    if (n % 8 == 0) {
        for (int i = 0; i < (n & ~7); ++i) out[i] = static_cast<float>(dry * out[i] + m * wet[i]);
        return;
    }
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(dry * out[i] + m * wet[i]);
}
[[gnu::always_inline]] inline void mixApart(const float* __restrict x, const float* __restrict wet, double dry,
                                            double m, float* __restrict out, int n) {
    if (n % 8 == 0) {
        for (int i = 0; i < (n & ~7); ++i) out[i] = static_cast<float>(dry * x[i] + m * wet[i]);
        return;
    }
    for (int i = 0; i < n; ++i) out[i] = static_cast<float>(dry * x[i] + m * wet[i]);
}

// The line's output (a linear line's is what it read, others' through tanh into y) mixed into
// out; a missing input is silence.
[[gnu::always_inline]] inline void mixWet(const UniCombLine& line, const float* read, const float* x, float* out,
                                          double dry, double m, float* __restrict y, int n) {
    const float* wet = read;
    if (line.linear == 0) {
        plat::vtanh(read, y, n);
        wet = y;
    }
    // the missing input outside the loop, so both loops vectorise
    if (x == out) {
        mixInPlace(out, wet, dry, m, n);
    } else if (x) {
        mixApart(x, wet, dry, m, out, n);
    } else {
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(dry * 0.0f + m * wet[i]);
    }
}

// A channel's stages after its read over a run: the stores into the line from its write slot on
// (returned: the slot after), the saturating line's output through tanh, and the mix into out; a
// missing input is silence.
[[gnu::always_inline]] inline int storeAndMix(UniCombLine& line, int slot, const float* read, const float* h,
                                              const float* x, float* out, float fb, double dry, double m,
                                              float* __restrict w, float* __restrict y, int n) {
    const int length = line.length;
    float* const stored = delayline::writeRunTarget(line.buffer, length, slot, w, n);
    basicDelayStores(h, read, fb, line.linear != 0, stored, n);
    slot = delayline::finishWriteRun(line.buffer, length, slot, stored, n);
    mixWet(line, read, x, out, dry, m, y, n);
    return slot;
}

}  // namespace

QXBasicDelay::QXBasicDelay(float rate) : QXDSPEffect(rate) {
    leftLine = makeLine(rate, false);
    rightLine = makeLine(rate, false);
    setRate(rate);
    name = "Echo";
    key = "basicdelay";
    initTPT(&leftHighpass);
    initTPT(&rightHighpass);

    using Unit = QXDSPParameterUnit;
    initParameter("echoBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 1.0f, &bypass);
    initParameter("echoMix", "Echo Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    initParameter("echoTime", "Time", -1, 0.0f, 500.0f, {}, Unit::Milliseconds, 250.0f, &time);
    initParameter("echoRelative", "Relative Time", -1, -1.0f, 1.0f, {}, Unit::Generic, 0.0f, &relativeTime);
    initParameter("echoFeedback", "Feedback", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.25f, &feedback);
    initParameter("syncTempo", "BPM Sync", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &tempoSync);
    initParameter("highpass", "Highpass", -1, 0.0f, 20000.0f, {}, Unit::Hertz, 0.0f, &highpass);
    initParameter("echoSpread", "Spread", -1, 0.0f, 100.0f, {}, Unit::Percent, 0.0f, &spread);
}

QXBasicDelay::~QXBasicDelay() = default;

void QXBasicDelay::prepare(float rate, int frames) {
    LinePtr left = makeLine(rate, true);
    LinePtr right = makeLine(rate, true);
    QXDSPEffect::prepare(rate, frames);
    leftLine = std::move(left);
    rightLine = std::move(right);
    idleFrames_ = 0;
    owedFrames_ = 0;
    setRate(rate);
}

void QXBasicDelay::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                             float tempo) {
    idleFrames_ = 0;
    if (!inLeft || !outLeft || !outRight || frames <= 0) return;

    if (fxsupport::holdBypass(fxsupport::bypassOn(bypass.value), bypassed, resetPending, [this] { reset(); })) return;
    renderBlock(inLeft, inRight, outLeft, outRight, frames, tempo);
}

[[gnu::always_inline]] inline QXBasicDelay::SetupKey QXBasicDelay::setupKey(float tempo) const noexcept {
    return {time.value,         time.normalized, spread.normalized, tempoSync.value, tempo,
            feedback.normalized, mix.normalized,  highpass.value,    sampleRate,      currentDelayLeft,
            currentDelayRight,  mixMode};
}

template <int N>
[[gnu::always_inline]] inline bool QXBasicDelay::renderKept(const float* inLeft, const float* inRight, float* outLeft,
                                                            float* outRight, int frames) {
    const int n = N > 0 ? N : frames;
    float high[2][kRun], d[kRun], w[kRun], y[kRun];
    if (!frozenHighPasses(leftHighpass, rightHighpass, true, inLeft, inRight, high[0], high[1], n)) return false;
    const float fb = heldSetup_.feedback;
    const double m = heldSetup_.mix, dry = heldSetup_.dry;
    const auto channel = [&](UniCombLine& line, const delayline::SlotRead& r, const float* h, const float* x,
                             float* out) __attribute__((always_inline)) {
        const int length = line.length;
        const int slot = line.writeIndex;
        int i = slot - r.back;
        if (i < 0) i += length;
        int next;
        // a block of known length whose reads and stores each lie in one stretch of the line, apart
        // (the run limit keeps the reads behind the stores), goes without the wrap steps; longer
        // blocks gain nothing by it
        if (N > 0 && slot + n <= length && r.back <= length - n && (r.whole ? i + n <= length : i + n <= length - 2)) {
            const float* read = line.buffer + i;
            if (!r.whole) {
                // neighbours inside the line: buffer[i + 1]
                for (int j = 0; j < n; ++j) {
                    const float c = line.buffer[i + j];
                    const float e = line.buffer[i + j + 1];
                    d[j] = static_cast<float>(c + r.fraction * (e - c));
                }
                read = d;
            }
            basicDelayStores(h, read, fb, line.linear != 0, line.buffer + slot, n);
            next = slot + n < length ? slot + n : 0;
            mixWet(line, read, x, out, dry, m, y, n);
        } else {
            const float* read = delayline::readRunInPlace(line.buffer, length, slot, r, d, n);
            next = storeAndMix(line, slot, read, h, x, out, fb, dry, m, w, y, n);
        }
        line.writeIndex = next;
        line.writePosition = static_cast<float>(next);
    };
    channel(*leftLine, heldReads_[0].read, high[0], inLeft, outLeft);
    channel(*rightLine, heldReads_[1].read, high[1], inRight, outRight);
    return true;
}

PLAT_WIDE_VECTOR_CLONES
void QXBasicDelay::renderBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                               float tempo) {
    // a block whose key is the last held block's starts with both delays held and its set-up as
    // that block's: the targets, the high-pass corners and the reads are what they were. While no
    // parameter moved since the key was read, only its other fields are compared.
    const std::uint64_t writes = QXDSPWriteCount::current();
    const SetupKey& held = heldSetup_.key;
    bool kept = heldSetup_.valid && !startPending && writes == heldSetup_.writes &&
                plat::sameBits(tempo, held.tempo) && plat::sameBits(currentDelayLeft, held.delayLeft) &&
                plat::sameBits(currentDelayRight, held.delayRight) && mixMode == held.mixMode &&
                plat::sameBits(sampleRate, held.rate);
    SetupKey fresh;
    const SetupKey* key = &held;
    if (!kept) [[unlikely]] {
        fresh = setupKey(tempo);
        key = &fresh;
        kept = heldSetup_.valid && !startPending && std::memcmp(&fresh, &held, sizeof fresh) == 0;
        heldSetup_.writes = writes;
    }
    // the usual block, kept and within one run, with both high-passes frozen throughout: the
    // stages of the runs below without their set-up
    // (a 16-frame block built apart, its loops of known length)
    if (kept && inRight && heldSetup_.frozen && frames <= heldSetup_.limit &&
        (frames == 16 ? renderKept<16>(inLeft, inRight, outLeft, outRight, frames)
                      : renderKept<0>(inLeft, inRight, outLeft, outRight, frames)))
        return;
    renderRuns(*key, kept, inLeft, inRight, outLeft, outRight, frames, tempo);
    heldSetup_.writes = writes;
}

PLAT_WIDE_VECTOR_CLONES
void QXBasicDelay::renderRuns(SetupKey key, bool kept, const float* inLeft, const float* inRight, float* outLeft,
                              float* outRight, int frames, float tempo) {
    // idle blocks that only counted their frames left the set-up unkept: they bring every block here
    if (owedFrames_ != 0) _moveOnOwedFrames();
    const float sr = sampleRate;
    float targetLeft = 0.0f;
    float targetRight = 0.0f;
    float fb;
    double m, dry;
    if (kept) {
        fb = heldSetup_.feedback;
        m = heldSetup_.mix;
        dry = heldSetup_.dry;
    } else {
        glideTargets(tempo, &targetLeft, &targetRight);
        _takePendingStart(targetLeft, targetRight);

        fb = std::min(std::max(finiteOrZero(feedback.normalized), 0.0f), 1.0f);
        m = finiteOrZero(mix.normalized);
        dry = mixMode == 0 ? 1.0 - m : 1.0;

        // 0 Hz freezes the high-pass state; the top is held below Nyquist, where the one-pole is stable
        const float fc = std::clamp(finiteOrZero(highpass.value), 0.0f, fxsupport::kMaxCornerRatio * sr);
        // setTPTCutoff keeps a corner it already has: the calls only for a new one
        if (leftHighpass.cutoff != fc) setTPTCutoff(&leftHighpass, fc, sr);
        if (rightHighpass.cutoff != fc) setTPTCutoff(&rightHighpass, fc, sr);
    }

    const float c = delaySmoothing;
    float delayLeft = currentDelayLeft;
    float delayRight = currentDelayRight;
    UniCombLine* const lines[2] = {leftLine.get(), rightLine.get()};
    const float* const inputs[2] = {inLeft, inRight};
    float* const outputs[2] = {outLeft, outRight};
    const float targets[2] = {targetLeft, targetRight};
    float* const delays[2] = {&delayLeft, &delayRight};

    float glide[2][kRun], high[2][kRun], d[kRun], w[kRun], y[kRun];
    int slots[2] = {lines[0]->writeIndex, lines[1]->writeIndex};
    bool settled[2] = {kept, kept};
    bool allFrozen = true;  // every run took both high-passes' frozen form
    for (int start = 0; start < frames;) {
        // the glide of both delays over the next run, then the run cut to what the lines allow:
        // every entry a run reads was written before it
        int n = std::min(kRun, frames - start);
        int limit = kept ? std::min(n, heldSetup_.limit) : n;
        for (int ch = 0; !kept && ch < 2; ++ch) {
            float delay = *delays[ch];
            const float target = targets[ch];
            const float longest = static_cast<float>(lines[ch]->length);
            settled[ch] = c * (delay - target) + target == delay;
            if (settled[ch]) {
                // the glide maps the delay to itself over the whole run: the delay holds, and so
                // does what its reads are worked out from
                HeldRead& held = heldReads_[ch];
                if (!(held.delay == delay && held.rate == sr && held.length == lines[ch]->length &&
                      std::signbit(held.delay) == std::signbit(delay))) {
                    const float D = delayline::clampDelay(delay * sr, lines[ch]->length);
                    held = {delay, sr, lines[ch]->length, runLimit(std::min(longest, D)), delayline::slotRead(D)};
                }
                limit = std::min(limit, held.limit);
                continue;
            }
            float shortest = longest;
            for (int i = 0; i < n; ++i) {
                delay = c * (delay - target) + target;
                glide[ch][i] = delay;
                shortest = std::min(shortest, delayline::clampDelay(delay * sr, lines[ch]->length));
            }
            limit = std::min(limit, runLimit(shortest));
        }
        n = limit;

        // the high-passed inputs of the run: at a 0 Hz corner the held states taken off, else
        // both channels' recursions side by side with their records held locally, so the states
        // stay in registers; a missing right input is silence, and its high-pass state stays
        const float* const xL = inLeft + start;
        const bool frozen = inRight ? frozenHighPasses(leftHighpass, rightHighpass, kept && heldSetup_.frozen, xL,
                                                       inRight + start, high[0], high[1], n)
                                    : frozenHighPass(leftHighpass, xL, high[0], n) && (plat::vclr(high[1], n), true);
        allFrozen = allFrozen && frozen && inRight;
        if (!frozen) {
            _tpt1p hpL = leftHighpass;
            _tpt1p hpR = rightHighpass;
            if (inRight) {
                const float* const xR = inRight + start;
                for (int i = 0; i < n; ++i) {
                    high[0][i] = runTPTOnePole(&hpL, kHighPassMode, xL[i]);
                    high[1][i] = runTPTOnePole(&hpR, kHighPassMode, xR[i]);
                }
            } else {
                for (int i = 0; i < n; ++i) high[0][i] = runTPTOnePole(&hpL, kHighPassMode, xL[i]);
                plat::vclr(high[1], n);
            }
            leftHighpass = hpL;
            rightHighpass = hpR;
        }

        // each channel's stages, written out for each so that its records stay in registers
        const auto channel = [&](int ch) __attribute__((always_inline)) {
            UniCombLine& line = *lines[ch];
            const int length = line.length;
            const float* const x = inputs[ch] ? inputs[ch] + start : nullptr;
            float* const out = outputs[ch] + start;
            float* const h = high[ch];
            const float* const g = glide[ch];
            // a held delay reads the line in place where it can, and the run's stores are formed
            // in place: the reads lie behind every slot the run writes
            const float* read = d;
            if (settled[ch]) {
                read = delayline::readRunInPlace(line.buffer, length, slots[ch], heldReads_[ch].read, d, n);
            } else if (plat::vallequal(g, n)) {
                const delayline::SlotRead r = delayline::slotRead(delayline::clampDelay(g[0] * sr, length));
                read = delayline::readRunInPlace(line.buffer, length, slots[ch], r, d, n);
            } else {
                for (int i = 0, slot = slots[ch]; i < n; ++i, slot = delayline::nextSlot(slot, length))
                    d[i] = delayline::readBehindSlot(line.buffer, length, slot, delayline::clampDelay(g[i] * sr, length));
            }
            slots[ch] = storeAndMix(line, slots[ch], read, h, x, out, fb, dry, m, w, y, n);
            if (!settled[ch]) *delays[ch] = g[n - 1];
        };
        channel(0);
        channel(1);
        start += n;
    }
    for (int ch = 0; ch < 2; ++ch) {
        lines[ch]->writeIndex = slots[ch];
        lines[ch]->writePosition = static_cast<float>(slots[ch]);
    }
    currentDelayLeft = delayLeft;
    currentDelayRight = delayRight;
    // both delays held to the block's end: the next block may start from this one's set-up
    if (!kept) {
        key.delayLeft = delayLeft;
        key.delayRight = delayRight;
        heldSetup_ = {key, fb, m, dry, std::min(heldReads_[0].limit, heldReads_[1].limit), false,
                      settled[0] && settled[1]};
    }
    heldSetup_.frozen = allFrozen;
}

[[gnu::always_inline]] inline void QXBasicDelay::glideTargets(float tempo, float* left, float* right) const {
    const float sp = finiteOrZero(spread.normalized);
    float targetLeft;
    float targetRight;
    if (tempoSync.intValue() != 0) {
        // a NaN tempo counts as 120 like one at or below 0, so the beat stays finite
        const float bpm = tempo > 0.0f ? tempo : kDefaultTempo;
        const float unit = 60.0f / bpm * kSixteenthOfBeat;
        const float k = std::trunc(std::clamp(finiteOrZero(time.normalized) * 5.0f, -kMaxSyncSteps, kMaxSyncSteps));
        const float step = std::ldexp(unit, static_cast<int>(k));
        const float offset = sp * kSpreadMs / 1000.0f;
        targetLeft = step + offset;
        targetRight = step - offset;
    } else {
        const float ms = finiteOrZero(time.value);
        targetLeft = (ms + kSpreadMs * sp) / 1000.0f;
        targetRight = (ms - kSpreadMs * sp) / 1000.0f;
    }
    // targets are held inside the line (slow tempos and long times would leave it); NaN as <= 0
    const float longest = longestDelay_;
    *left = targetLeft > 0.0f ? std::min(targetLeft, longest) : kShortestDelay;
    *right = targetRight > 0.0f ? std::min(targetRight, longest) : kShortestDelay;
}

// Whether an idle block now starts from the key of the last one that left the delays held: the
// fields compared by their bits, without a branch for each.
[[gnu::always_inline]] inline bool QXBasicDelay::restHolds(float tempo) const noexcept {
    const auto differs = [](float a, float b) __attribute__((always_inline)) {
        std::uint32_t x, y;
        std::memcpy(&x, &a, sizeof x);
        std::memcpy(&y, &b, sizeof y);
        return x ^ y;
    };
    const RestKey& k = rest_;
    return (differs(time.value, k.time) | differs(time.normalized, k.timeNormalized) |
            differs(spread.normalized, k.spread) | differs(tempoSync.value, k.sync) | differs(tempo, k.tempo) |
            differs(delaySmoothing, k.smoothing) | differs(longestDelay_, k.longest) |
            differs(currentDelayLeft, k.delayLeft) | differs(currentDelayRight, k.delayRight)) == 0;
}

void QXBasicDelay::idle(int frames, float tempo) {
    if (frames <= 0) return;
    // the delays held where these settings leave them: the block leaves them as they are
    const bool held = restHeld_ && !startPending && restHolds(tempo);
    // both lines known clear as well: the frames only counted, and the next block formed afresh
    // (it moves the slots on first)
    if (held && idleFrames_ >= std::max(leftLine->length, rightLine->length)) {
        owedFrames_ += frames;
        heldSetup_.valid = false;
        idleFrames_ = frames < std::numeric_limits<int>::max() - idleFrames_ ? idleFrames_ + frames
                                                                             : std::numeric_limits<int>::max();
        return;
    }
    if (owedFrames_ != 0) _moveOnOwedFrames();
    if (!held) {
        float targetLeft;
        float targetRight;
        glideTargets(tempo, &targetLeft, &targetRight);
        _takePendingStart(targetLeft, targetRight);
        const float c = delaySmoothing;
        float delayLeft = currentDelayLeft;
        float delayRight = currentDelayRight;
        for (int i = 0; i < frames && c * (delayLeft - targetLeft) + targetLeft != delayLeft; ++i)
            delayLeft = c * (delayLeft - targetLeft) + targetLeft;
        for (int i = 0; i < frames && c * (delayRight - targetRight) + targetRight != delayRight; ++i)
            delayRight = c * (delayRight - targetRight) + targetRight;
        currentDelayLeft = delayLeft;
        currentDelayRight = delayRight;
        restHeld_ = c * (delayLeft - targetLeft) + targetLeft == delayLeft &&
                    c * (delayRight - targetRight) + targetRight == delayRight;
        rest_ = {time.value, time.normalized, spread.normalized, tempoSync.value, tempo,
                 c,          longestDelay_,   delayLeft,         delayRight};
    }
    // where the lines sit matters: a read across their last entry interpolates with entry 0; a
    // line idled over its whole length since it last took anything else holds zeros only
    // (each line written out, so that neither goes through memory as a list)
    const auto moveOn = [this, frames](UniCombLine& line) __attribute__((always_inline)) {
        const int slot = line.writeIndex;
        if (idleFrames_ < line.length && frames < line.length - slot) {
            // the usual block: one stretch of the line cleared
            plat::vclr(line.buffer + slot, frames);
            line.writeIndex = slot + frames;
            line.writePosition = static_cast<float>(slot + frames);
        } else {
            delayline::idleLine(line, frames, idleFrames_);
        }
    };
    moveOn(*leftLine);
    moveOn(*rightLine);
    idleFrames_ = frames < std::numeric_limits<int>::max() - idleFrames_ ? idleFrames_ + frames
                                                                         : std::numeric_limits<int>::max();
}

void QXBasicDelay::_moveOnOwedFrames() noexcept {
    for (UniCombLine* line : {leftLine.get(), rightLine.get()}) {
        const int slot = static_cast<int>((line->writeIndex + owedFrames_) % line->length);
        line->writeIndex = slot;
        line->writePosition = static_cast<float>(slot);
    }
    owedFrames_ = 0;
}

// A fresh echo, or one whose owner's sound was replaced, starts at its set time: only a change
// while it plays glides.
void QXBasicDelay::_takePendingStart(float targetLeft, float targetRight) noexcept {
    if (!startPending) return;
    currentDelayLeft = targetLeft;
    currentDelayRight = targetRight;
    startPending = false;
}

bool QXBasicDelay::gliding(float tempo) const {
    float targetLeft;
    float targetRight;
    glideTargets(tempo, &targetLeft, &targetRight);
    const float c = delaySmoothing;
    return c * (currentDelayLeft - targetLeft) + targetLeft != currentDelayLeft ||
           c * (currentDelayRight - targetRight) + targetRight != currentDelayRight;
}

void QXBasicDelay::reset() {
    idleFrames_ = 0;
    owedFrames_ = 0;  // the write slots start again at 0
    resetUniComb(leftLine.get());
    resetUniComb(rightLine.get());
}

QXBasicDelay::LinePtr QXBasicDelay::makeLine(float rate, bool linear) {
    UniCombLine* raw = nullptr;
    initUniComb(&raw, basicDelayLineLength(rate));
    if (raw == nullptr) throw std::bad_alloc();
    raw->linear = linear ? 1 : 0;
    return LinePtr(raw);
}

void QXBasicDelay::setRate(float rate) {
    // the glide keeps its 500 ms at a prepared rate as well
    delaySmoothing = glideCoefficient(rate);
    heldSetup_.valid = false;
    longestDelay_ = static_cast<float>(leftLine->length) / rate;
}

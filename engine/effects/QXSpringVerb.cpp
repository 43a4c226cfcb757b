#include "engine/effects/QXSpringVerb.h"

#include "engine/effects/DelayLineIndex.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr float kSpringDelay = 5.25f;  // samples
constexpr float kSpringGain = 0.65f;
// A delay of 5.25 samples reads the entry seven behind the write slot through a first-order
// allpass interpolator at fraction 1.75.
constexpr int kTapBack = 7;
constexpr float kTapFraction = 1.75f;
constexpr float kInterpolator = (1.0f - kTapFraction) / (1.0f + kTapFraction);
static_assert(kTapBack < QXSpringVerb::kLiveEntries, "the live entries hold the tap");

constexpr float kStageSeconds = 0.05f;
constexpr float kStageBlend = 0.1f;
constexpr float kStageFeedback = 0.0f;
constexpr float kStageFeedForward = 1.0f;

// One wavefront step over the allpasses lo..hi: allpass k takes in[k], reads its tap from row
// tap, writes its line entry to row line and passes its output on in out[k].
[[gnu::always_inline]] inline void springColumns(const float* __restrict in, float* __restrict out,
                                                 const float* __restrict tap, float* __restrict line,
                                                 float* __restrict state, int lo, int hi) {
    for (int k = lo; k <= hi; ++k) {
        const float u = tap[k] + kInterpolator * state[k];
        const float v = state[k] - kInterpolator * u;
        state[k] = u;
        const float x = in[k] + kSpringGain * v;
        line[k] = x;
        out[k] = kSpringGain * x - v;
    }
}

// springColumns over W allpasses from the first of each row given: a count known to the compiler,
// so the loop runs whole vectors without a remainder.
template <int W>
[[gnu::always_inline]] inline void springBand(const float* __restrict in, float* __restrict out,
                                              const float* __restrict tap, float* __restrict line,
                                              float* __restrict state) {
    springColumns(in, out, tap, line, state, 0, W - 1);
}

// The chain of allpasses over frames samples in place, as a wavefront: at step t allpass k takes
// frame t - k, whose input allpass k - 1 gave at step t - 1. Every allpass sees its frames in
// order with the same operations as frame by frame; the steps vectorise across the allpasses.
// entries holds each allpass's live entries in rows by frame (frame j of allpass k in row
// (first + j + k) mod kLiveEntries), state the interpolator states. The allpasses of a step
// are independent of one another: a step as wide as the whole chain, or as W (the block's
// frames, when known), runs as a band of fixed width.
template <int W>
[[gnu::always_inline]] inline void springWave(float* entries, int first, float* state, float* passedEven,
                                              float* passedOdd, float* samples, int frames) {
    constexpr int n = QXSpringVerb::kAllpasses;
    constexpr int rows = QXSpringVerb::kLiveEntries;
    const int steps = frames + n - 1;
    for (int t = 0; t < steps; ++t) {
        float* const in = (t & 1) != 0 ? passedOdd : passedEven;
        float* const out = (t & 1) != 0 ? passedEven : passedOdd;
        if (t < frames) in[0] = samples[t];
        const int lo = t < frames ? 0 : t - frames + 1;
        const int hi = t < n - 1 ? t : n - 1;
        const float* const tap = entries + ((first + t - kTapBack) & (rows - 1)) * n;
        float* const line = entries + ((first + t) & (rows - 1)) * n;
        if (W > 0 && W < n && hi - lo + 1 == W)
            springBand<W>(in + lo, out + 1 + lo, tap + lo, line + lo, state + lo);
        else if (hi - lo + 1 == n)
            springBand<n>(in, out + 1, tap, line, state);
        else
            springColumns(in, out + 1, tap, line, state, lo, hi);
        if (hi == n - 1) samples[t - (n - 1)] = out[n];
    }
}

PLAT_WIDE_VECTOR_CLONES
void springWavefront(float* entries, int first, float* state, float* passedEven, float* passedOdd, float* samples,
                     int frames) {
    switch (frames) {
        case 16: springWave<16>(entries, first, state, passedEven, passedOdd, samples, frames); return;
        case 32: springWave<32>(entries, first, state, passedEven, passedOdd, samples, frames); return;
        case 64: springWave<64>(entries, first, state, passedEven, passedOdd, samples, frames); return;
        default: springWave<0>(entries, first, state, passedEven, passedOdd, samples, frames); return;
    }
}

// The stage line's steps over a span whose reads entries r .. r + m and writes entries w .. w + m - 1
// neither wrap nor meet: the samples in place become the saturation's arguments, the entries
// written go to stored.
PLAT_WIDE_VECTOR_CLONES
void stageSpan(const float* __restrict buffer, int r, double f, float* __restrict samples, float* __restrict stored,
               int m) {
    for (int j = 0; j < m; ++j) {
        const float c = buffer[r + j];
        const float n = buffer[r + j + 1];
        const float d = static_cast<float>(c + f * (n - c));
        const float w = static_cast<float>(0.95 * samples[j] + kStageFeedback * d);
        stored[j] = w;
        samples[j] = kStageFeedForward * d + kStageBlend * w;
    }
}

}  // namespace

QXSpringVerb::QXSpringVerb(float rate)
    : QXDSPEffect(rate),
      mono(kMinCapacity, 0.0f),
      stage(kRecirculationFrames, 0.0f),
      wet(kMinCapacity, 0.0f),
      stageLine(fxsupport::makeUniComb(fxsupport::lineLength(1.0, rate), false)) {
    key = "springverb";
    name = "Spring Reverb";
    using Unit = QXDSPParameterUnit;
    initParameter("springBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &springBypass);
    initParameter("springMix", "Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 30.0f, &springMix);
    initParameter("springSize", "Size", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &springSize);
    initParameter("springFeedback", "Feedback", -1, 0.0f, 100.0f, {}, Unit::Percent, 70.0f, &springFeedback);
    initParameter("springTension", "Tension", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &springTension);
    initParameter("springDamping", "Damping", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &springDamping);
    initParameter("springGain", "Stage Gain", -1, 0.0f, 100.0f, {}, Unit::Percent, 100.0f, &springGain);
    initParameter("springTone", "Tone", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &springTone);
    initParameter("springDrip", "Drip", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &springDrip);
    initParameter("springWidth", "Width", -1, 0.0f, 1.0f, {}, Unit::Generic, 1.0f, &springWidth);
    initParameter("springPreDelay", "Pre-Delay", -1, 0.0f, 100.0f, {}, Unit::Milliseconds, 0.0f, &springPreDelay);
    initParameter("springLowCut", "Low Cut", -1, 20.0f, 1000.0f, {}, Unit::Hertz, 100.0f, &springLowCut);
    initParameter("springHighCut", "High Cut", -1, 1000.0f, 20000.0f, {}, Unit::Hertz, 8000.0f, &springHighCut);
    initParameter("springModulation", "Modulation", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &springModulation);
    for (auto& line : springs) line = fxsupport::makeAllpass(kAllpassLength);
}

QXSpringVerb::~QXSpringVerb() = default;

void QXSpringVerb::prepare(float rate, int frames) {
    QXDSPEffect::prepare(rate, frames);
    const auto capacity = static_cast<std::size_t>(std::max(frames, kMinCapacity));
    if (capacity > mono.size()) {
        mono.assign(capacity, 0.0f);
        wet.assign(capacity, 0.0f);
    }
    const int length = fxsupport::lineLength(1.0, rate);
    if (stageLine->length != length) stageLine = fxsupport::makeUniComb(length, false);
    reset();
}

void QXSpringVerb::reset() {
    // cleared in place: same records, nothing allocated
    std::fill(mono.begin(), mono.end(), 0.0f);
    std::fill(stage.begin(), stage.end(), 0.0f);
    ringPosition_ = 0;
    resetUniComb(stageLine.get());
    for (auto& line : springs) resetAP(line.get());
    frontHoldsLines_ = false;
}

void QXSpringVerb::doLF(const float*, float*, int) {}

void QXSpringVerb::doHF(const float*, float*, int) {}

void QXSpringVerb::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                             float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    if (fxsupport::bypassOn(springBypass.value)) return;
    if (springMix.normalized == 0.0f) return;
    // Slices end where the recirculation ring wraps: each reads the recirculation of the frames
    // kRecirculationFrames earlier and leaves its own in their place, whatever the call's length.
    for (int start = 0; start < frames;) {
        const int n = std::min(kRecirculationFrames - ringPosition_, frames - start);
        renderSlice(inLeft + start, inRight + start, outLeft + start, outRight + start, n);
        ringPosition_ = (ringPosition_ + n) % kRecirculationFrames;
        start += n;
    }
}

void QXSpringVerb::renderSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                               int frames) {
    const float m = springMix.normalized;
    const float gain = springGain.normalized;
    const float recirculation = 0.95f * springFeedback.normalized;
    float* const x = mono.data();
    float* const s = stage.data() + ringPosition_;
    float* const w = wet.data();
    for (int i = 0; i < frames; ++i) x[i] = (inLeft[i] + inRight[i]) * 0.5f;
    plat::vsmul(inLeft, 1.0f - m, outLeft, frames);
    plat::vsmul(inRight, 1.0f - m, outRight, frames);
    plat::vclr(w, frames);
    plat::vadd(x, s, s, frames);
    for (int i = 0; i < frames; ++i) w[i] += s[i] * gain;
    // The chain reads this slice's stage and feeds the ring: every line sees the same samples in
    // the same order as frame by frame.
    runSprings(s, frames);
    runStageLine(s, frames, recirculation);
    for (int i = 0; i < frames; ++i) {
        outLeft[i] += w[i] * m;
        outRight[i] += w[i] * m;
    }
}

void QXSpringVerb::runSprings(float* samples, int frames) {
    if (frames < kWavefrontFrames) {
        if (frontHoldsLines_) giveBackLines();
        for (auto& spring : springs) runSIAPRun(spring.get(), samples, frames, kSpringDelay, kSpringGain);
        return;
    }
    if (!frontHoldsLines_) takeLines();
    Wavefront& f = front_;
    springWavefront(&f.entries[0][0], f.firstRow, f.state, f.passed[0], f.passed[1], samples, frames);
    f.firstRow = (f.firstRow + frames) & (kLiveEntries - 1);
    f.advance = (f.advance + frames) % kAllpassLength;
}

void QXSpringVerb::takeLines() {
    Wavefront& f = front_;
    for (int k = 0; k < kAllpasses; ++k) {
        const AllpassLine* line = springs[k].get();
        int slot = line->writeIndex - kTapBack;
        if (slot < 0) slot += line->length;
        for (int j = -kTapBack; j < 0; ++j) {
            f.entries[(j + k) & (kLiveEntries - 1)][k] = line->buffer[slot];
            slot = delayline::nextSlot(slot, line->length);
        }
        f.state[k] = line->interpolatorState;
    }
    f.firstRow = 0;
    f.advance = 0;
    frontHoldsLines_ = true;
}

void QXSpringVerb::giveBackLines() {
    const Wavefront& f = front_;
    for (int k = 0; k < kAllpasses; ++k) {
        AllpassLine* line = springs[k].get();
        // every line is kAllpassLength long: the write slot moved on by the frames run
        int slot = line->writeIndex + f.advance - kTapBack;
        if (slot < 0) slot += line->length;
        if (slot >= line->length) slot -= line->length;
        for (int j = -kTapBack; j < 0; ++j) {
            line->buffer[slot] = f.entries[(f.firstRow + j + k) & (kLiveEntries - 1)][k];
            slot = delayline::nextSlot(slot, line->length);
        }
        line->writeIndex = slot;
        line->interpolatorState = f.state[k];
    }
    frontHoldsLines_ = false;
}

void QXSpringVerb::runStageLine(float* samples, int frames, float recirculation) {
    UniCombLine* const line = stageLine.get();
    const int length = line->length;
    float* const buffer = line->buffer;
    float* const stored = mono.data();  // free once the input joined the stage
    // the write position counts whole samples exactly up to 2^24
    const bool spans = length <= (1 << 24) && static_cast<float>(line->writeIndex) == line->writePosition;
    const float D = delayline::clampDelay(kStageSeconds * sampleRate, length);
    int i = 0;
    while (i < frames) {
        const int w = line->writeIndex;
        // the read position and its fraction as the comb step forms them; both move on with the slot
        const double p = delayline::wrapOnce(static_cast<double>(w) - static_cast<double>(D), length);
        const int r = static_cast<int>(p);
        int m = std::min({frames - i, length - w, length - 2 - r});
        if (r < w) m = std::min(m, w - r - 1);  // no read of an entry this span writes
        if (!spans || m < 2) {
            samples[i] = recirculation * runUniComb(line, samples[i], kStageSeconds, kStageBlend, kStageFeedback,
                                                    kStageFeedForward, sampleRate);
            ++i;
            continue;
        }
        stageSpan(buffer, r, p - r, samples + i, stored, m);
        std::memcpy(buffer + w, stored, static_cast<std::size_t>(m) * sizeof(float));
        plat::vtanh(samples + i, samples + i, m);
        plat::vsmul(samples + i, recirculation, samples + i, m);
        line->writeIndex = w + m < length ? w + m : 0;
        line->writePosition = static_cast<float>(line->writeIndex);
        i += m;
    }
}

/*
 * Renders a stereo delay in three models (bucket-brigade, tape, and a comb followed by a
 * low-pass), either at the plain rate or at eight times that rate with a decimating filter behind
 * it. runEffect applies a pending rate switch, turns time, spread and tempo into two target delays
 * in seconds, and passes slices to renderSlice, which runs the model into the wet buffers and then
 * mixes or decimates. Line memory sits in one Lines set per rate: one is played while the other is
 * zeroed a portion per call. Whenever the rate or the memory changes, seed() has to follow, since
 * the write index, glides and histories belong to the old rate.
 */
#include "engine/effects/QXVADelay.h"

#include "engine/core/DSPMath.h"
#include "engine/effects/DelayLineIndex.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The unit is a fraction of a beat that runEffect multiplies by 60 / tempo: a sixteenth of a beat
// by default, 1.5 times that for division 1 and two thirds of it for division 2. At 120 beats per
// minute the default gives 0.5 s * 0.0625 = 31.25 ms.
float vaDelayUnit(int division) {
    switch (division) {
        case 1: return 0.09375f;
        case 2: return 1.0f / 24.0f;
        default: return 0.0625f;
    }
}

// The state holds two doubles per section. A missing filter or a filter without state is passed
// over, so callers need no check of their own.
void vaDelayClearIIR(IIRFilterD* f) {
    if (f != nullptr && f->state != nullptr) std::fill(f->state, f->state + 2 * f->numSections, 0.0);
}

using Lanes = float __attribute__((vector_size(32)));

// The eight-fold decimator's taps summed over the eight working-rate samples each plain-rate
// input sample is held for: with the 674-tap history ending where the block starts, tap p falls
// on held sample floor((p + 6) / 8) of the 85 before the output.
std::array<float, 85> heldInputTaps() {
    // Summed in double and narrowed once at the end, so that adding up to eight taps per entry
    // does not pile up float rounding.
    std::array<double, 85> sums{};
    // The offset of 6 comes from 85 * 8 - 674. Taps 0 and 1 therefore share the oldest held sample
    // (6 / 8 and 7 / 8 are both 0), tap 2 opens the next one (8 / 8 = 1), and tap 673 lands on 679
    // / 8 = 84, the last entry.
    for (int p = 0; p < fir::kLength8x; ++p) sums[static_cast<std::size_t>((p + 6) / 8)] += B8x[p];
    std::array<float, 85> taps{};
    for (std::size_t g = 0; g < taps.size(); ++g) taps[g] = static_cast<float>(sums[g]);
    return taps;
}
const std::array<float, 85> kHeldInputTaps = heldInputTaps();

// c[i] = sum over p < Taps of a[i * d + p] * f[p], 32 lanes at a time: the decimating FIR of
// plat::desamp with its sums in another order.
// Eight floats read in place at any float boundary.
using LanesAt = float __attribute__((vector_size(32), aligned(4), may_alias));
inline const LanesAt& vaDelayLoad(const float* at) { return *reinterpret_cast<const LanesAt*>(at); }

// Splits the taps into blocks of 32, then up to three groups of eight, then single taps. 674 taps
// make 672 in blocks and 2 singles; 85 taps make 64 in blocks, two groups of eight and 5 singles.
// Output i reads a[i * d] up to a[i * d + Taps - 1], so the caller must supply that many samples.
template <int Taps>
[[gnu::always_inline]] inline void vaDelayDecimate(const float* a, int d, const float* f, float* c, int n) {
    constexpr int kWhole = Taps - Taps % 32;
    constexpr int kEights = Taps - Taps % 8;
    for (int i = 0; i < n; ++i) {
        const float* x = a + static_cast<long>(i) * d;
        // Four separate sums keep the additions independent of one another, so they can overlap
        // instead of waiting on a single running total.
        Lanes s0{}, s1{}, s2{}, s3{};
#pragma GCC unroll 32
        for (int p = 0; p < kWhole; p += 32) {
            s0 += vaDelayLoad(x + p) * vaDelayLoad(f + p);
            s1 += vaDelayLoad(x + p + 8) * vaDelayLoad(f + p + 8);
            s2 += vaDelayLoad(x + p + 16) * vaDelayLoad(f + p + 16);
            s3 += vaDelayLoad(x + p + 24) * vaDelayLoad(f + p + 24);
        }
        if constexpr (kEights - kWhole >= 8) s0 += vaDelayLoad(x + kWhole) * vaDelayLoad(f + kWhole);
        if constexpr (kEights - kWhole >= 16) s1 += vaDelayLoad(x + kWhole + 8) * vaDelayLoad(f + kWhole + 8);
        if constexpr (kEights - kWhole >= 24) s2 += vaDelayLoad(x + kWhole + 16) * vaDelayLoad(f + kWhole + 16);
        const Lanes t = (s0 + s1) + (s2 + s3);
        float sum = ((t[0] + t[4]) + (t[1] + t[5])) + ((t[2] + t[6]) + (t[3] + t[7]));
        for (int p = kEights; p < Taps; ++p) sum += x[p] * f[p];
        c[i] = sum;
    }
}

// The eight-fold decimator over the wet history, and the summed taps over the held input.
PLAT_WIDE_VECTOR_CLONES void vaDelayDecimateWet(const float* a, float* c, int n) {
    vaDelayDecimate<fir::kLength8x>(a, 8, B8x, c, n);
}
// The step is 1 because the held dry input is stored once per plain-rate sample; the eight-fold
// repetition is already folded into the 85 taps.
PLAT_WIDE_VECTOR_CLONES void vaDelayDecimateDry(const float* a, float* c, int n) {
    vaDelayDecimate<85>(a, 1, kHeldInputTaps.data(), c, n);
}

// The tape's second stage over a chunk, the phases already turned into their sines: read
// distances in samples held to [0, length] (NaN as 0) from the smoothed delay and the wow,
// flutter and noise, and the input with hum and hiss. Returns the shortest and longest distance.
struct TapeSpan {
    float nearest, farthest;
};
PLAT_WIDE_VECTOR_CLONES TapeSpan vaTapePositions(float* __restrict delay, const float* __restrict noise,
                                                 const float* __restrict s22, const float* __restrict s6,
                                                 const float* __restrict hum, const float* __restrict hiss,
                                                 float* __restrict input, float R, float length, int m) {
    // the distances are not negative: their bits order as their values do
    std::int32_t nearest = INT32_MAX, farthest = 0;
    for (int k = 0; k < m; ++k) {
        const float e = delay[k] + 0.0001f * (noise[k] + s6[k] + 0.7f * s22[k]);
        float D = e * R;
        // The comparison is written so that NaN fails it and becomes 0. The upper bound must come
        // second, as NaN would pass through neither branch of it as a usable distance.
        D = D >= 0.0f ? D : 0.0f;
        D = D <= length ? D : length;
        // From here on the array holds distances in samples instead of seconds, so anything that
        // needs the seconds has to read them before this call.
        delay[k] = D;
        std::int32_t bits;
        std::memcpy(&bits, &D, sizeof bits);
        nearest = bits < nearest ? bits : nearest;
        farthest = bits > farthest ? bits : farthest;
        input[k] = input[k] + 0.001f * hum[k] + hiss[k];
    }
    TapeSpan span;
    std::memcpy(&span.nearest, &nearest, sizeof nearest);
    std::memcpy(&span.farthest, &farthest, sizeof farthest);
    return span;
}

// advancePhase of the three phases over m samples, each into its row of out (m apart): a plain
// add and wrap while every phase lies in [0, 2π) and every step in (0, π), where advancePhase
// comes to the same.
void vaTapePhases(float* phase, const float* inc, float* out, int m) {
    // With a phase below 2π and a step below π the sum stays below 3π, so one subtraction brings
    // it back into range. A NaN phase or step fails these comparisons and goes to the slower loop.
    bool plain = true;
    for (int j = 0; j < 3; ++j)
        plain = plain && phase[j] >= 0.0f && phase[j] < fxsupport::kTwoPi && inc[j] > 0.0f && inc[j] < fxsupport::kPi;
    if (!plain) {
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < m; ++k) {
                fxsupport::advancePhase(phase[j], inc[j]);
                out[j * m + k] = phase[j];
            }
        return;
    }
    float a = phase[0], b = phase[1], c = phase[2];
    for (int k = 0; k < m; ++k) {
        a += inc[0];
        b += inc[1];
        c += inc[2];
        a = a >= fxsupport::kTwoPi ? a - fxsupport::kTwoPi : a;
        b = b >= fxsupport::kTwoPi ? b - fxsupport::kTwoPi : b;
        c = c >= fxsupport::kTwoPi ? c - fxsupport::kTwoPi : c;
        out[k] = a;
        out[m + k] = b;
        out[2 * m + k] = c;
    }
    phase[0] = a;
    phase[1] = b;
    phase[2] = c;
}

// The three phases as vaTapePhases steps them, kept at every eighth of m samples (m a multiple
// of 8) and at the sample after the chunk, each row m / 8 + 1 long; the phases end on sample m - 1.
void vaTapePhaseGrid(float* phase, const float* inc, float* grid, int m) {
    // Row g receives the phase after the first step of its group, that is, of sample 8g. The other
    // seven steps are still added one by one, so rounding builds up just as it does in per-sample
    // stepping.
    const int groups = m / 8;
    for (int j = 0; j < 3; ++j) {
        float* const row = grid + j * (groups + 1);
        float a = phase[j];
        const float step = inc[j];
        if (a >= 0.0f && a < fxsupport::kTwoPi && step > 0.0f && step < fxsupport::kPi) {
            for (int g = 0; g < groups; ++g) {
                a += step;
                if (a >= fxsupport::kTwoPi) a -= fxsupport::kTwoPi;
                row[g] = a;
#pragma GCC unroll 8
                for (int r = 1; r < 8; ++r) {
                    a += step;
                    if (a >= fxsupport::kTwoPi) a -= fxsupport::kTwoPi;
                }
            }
        } else {
            for (int k = 0; k < m; ++k) {
                fxsupport::advancePhase(a, step);
                if (k % 8 == 0) row[k / 8] = a;
            }
        }
        // Stored before the extra step below. That step only supplies the right-hand end of the
        // last line segment; keeping it would put the next chunk one sample ahead.
        phase[j] = a;
        fxsupport::advancePhase(a, step);
        row[groups] = a;
    }
}

// Sines between the grid's, on a straight line over each eighth: at the eight-fold rate the
// flutter's sine strays from its curve by 1e-6 at most, the hum's by 1e-5.
PLAT_WIDE_VECTOR_CLONES void vaTapeSineLines(const float* grid, float* out, int groups) {
    for (int g = 0; g < groups; ++g) {
        const float a = grid[g];
        const float d = grid[g + 1] - a;
        // r runs from 0 to 7, so the segment starts on grid[g] and stops an eighth short of grid[g
        // + 1], which is the first sample of the next group. With ends 0 and 0.8 the outputs are
        // 0, 0.1, 0.2 up to 0.7.
        for (int r = 0; r < 8; ++r) out[8 * g + r] = a + d * (0.125f * static_cast<float>(r));
    }
}

PLAT_WIDE_VECTOR_CLONES void vaTapeSaturate(float* a, int m) {
    for (int k = 0; k < m; ++k) a[k] = plat::tanhFloat(a[k]);
}

}  // namespace

// Allocates the memory of the three models for one working rate r, so the eight-fold set takes
// about eight times the samples of the plain one. It is built in the constructor, in prepare() and
// on the parameter writer's thread, not while rendering.
QXVADelay::Lines::Lines(float r) : rate(r) {
    tape.assign(static_cast<std::size_t>(fxsupport::lineLength(kTapeSeconds, r)), 0.0f);
    for (int ch = 0; ch < 2; ++ch) {
        bbd[ch] = fxsupport::makeBBD(512, kBBDSeconds, r);
        comb[ch] = fxsupport::makeUniComb(fxsupport::lineLength(kTapeSeconds, r), false);
        tone[ch] = std::make_unique<QXBiquadFilter>(QXBiquadLowPass, vintageDigitalCorner(r), 1, 1, r);
    }
}

namespace {

// The delay memory of a set, region by region: the tape, the bucket-brigade lines, the combs.
float* vaDelayRegion(QXVADelay::Lines& lines, std::size_t i, std::size_t& size) {
    // Gives clear() and clearSlice() one numbering over separately owned buffers. Indices 1 and 2
    // are the two bucket-brigade channels, 3 and 4 the two combs; an index past the end yields
    // null with size 0.
    switch (i) {
        case 0: size = lines.tape.size(); return lines.tape.data();
        case 1:
        case 2: size = static_cast<std::size_t>(lines.bbd[i - 1]->length); return lines.bbd[i - 1]->buffer;
        case 3:
        case 4: size = static_cast<std::size_t>(lines.comb[i - 3]->length); return lines.comb[i - 3]->buffer;
        default: size = 0; return nullptr;
    }
}

// Must equal the number of indices vaDelayRegion answers with memory. If it were too small, a
// buffer would keep old audio after clearing; if too large, clearing would walk over empty
// regions.
constexpr std::size_t kVADelayRegions = 5;

}  // namespace

// Resets positions and filter memories but not the sample buffers, which the two clearing methods
// handle. The tape's write index is not here either: it belongs to the effect and goes back to 0
// in seed().
void QXVADelay::Lines::resetState() {
    for (int ch = 0; ch < 2; ++ch) {
        BBDLine* line = bbd[ch].get();
        line->writeIndex = 0;
        vaDelayClearIIR(line->inputFilter);
        vaDelayClearIIR(line->outputFilter);
        comb[ch]->writeIndex = 0;
        comb[ch]->writePosition = 0.0f;
        std::fill(tone[ch]->delay.begin(), tone[ch]->delay.end(), 0.0f);
    }
}

// Zeroes the whole set in one go, whatever clearSlice() had done so far, and puts the clearing
// cursor back to the start.
void QXVADelay::Lines::clear() {
    for (std::size_t i = 0; i < kVADelayRegions; ++i) {
        std::size_t size = 0;
        float* region = vaDelayRegion(*this, i, size);
        std::fill(region, region + size, 0.0f);
    }
    resetState();
    clean = true;
    clearRegion = clearOffset = 0;
}

// Spreads the zeroing over several calls by remembering the region and offset reached. With a
// budget of 100 and 30 samples left in a region, the first pass zeroes 30 and the next takes 70
// from the following region. Once the last region is done, the positions and filters are reset and
// the set is marked clean.
void QXVADelay::Lines::clearSlice() {
    std::size_t budget = kClearSlice;
    while (!clean && budget > 0) {
        std::size_t size = 0;
        float* region = vaDelayRegion(*this, clearRegion, size);
        const std::size_t n = std::min(budget, size - clearOffset);
        std::fill(region + clearOffset, region + clearOffset + n, 0.0f);
        budget -= n;
        clearOffset += n;
        if (clearOffset == size) {
            clearOffset = 0;
            if (++clearRegion == kVADelayRegions) {
                clearRegion = 0;
                resetState();
                clean = true;
            }
        }
    }
}

// The history buffers carry a full filter length in front of one slice, because the decimator
// needs the samples that came before the slice. The wet buffers hold one slice at the eight-fold
// rate, which also covers the plain rate.
QXVADelay::QXVADelay(float rate)
    : QXDSPEffect(rate),
      wetLeft_(static_cast<std::size_t>(kSlice * kFactor)),
      wetRight_(static_cast<std::size_t>(kSlice * kFactor)),
      historyLeft_(static_cast<std::size_t>(fir::kLength8x + kSlice * kFactor)),
      historyRight_(static_cast<std::size_t>(fir::kLength8x + kSlice * kFactor)),
      mixedLeft_(static_cast<std::size_t>(fir::kLength8x + kSlice * kFactor)),
      mixedRight_(static_cast<std::size_t>(fir::kLength8x + kSlice * kFactor)),
      dryLeft_(static_cast<std::size_t>(kDryTaps + kSlice)),
      dryRight_(static_cast<std::size_t>(kDryTaps + kSlice)),
      input_(static_cast<std::size_t>(kSlice)),
      chunk_(std::make_unique<TapeChunk>()) {
    key = "vadelay";
    name = "Delay";
    using Unit = QXDSPParameterUnit;
    initParameter("mix", "Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    initParameter("program", "Program", -1, 0.0f, 3.0f, {"Analog", "Tape", "VintageDigital"}, Unit::Indexed, 1.0f,
                  &program);
    initParameter("time", "Time", -1, 20.0f, 1000.0f, {}, Unit::Milliseconds, 250.0f, &time);
    initParameter("feedback", "Feedback", -1, 0.0f, 100.0f, {}, Unit::Percent, 40.0f, &feedback);
    initParameter("spread", "Spread", -1, 0.0f, 100.0f, {}, Unit::Percent, 0.0f, &spread);
    initParameter("tempoSync", "Sync", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &tempoSync);
    initParameter("oversample", "Oversample", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &oversample);
    syncDivision = 0;
    // Has to exist before reset(), which clears the set in use. The eight-fold set is left to the
    // first time oversampling is turned on, so its memory is not spent otherwise.
    single_ = std::make_unique<Lines>(rate);
    reset();
}

QXVADelay::~QXVADelay() = default;

// Stores the value through the base class first, since the code below reads the new setting back.
// Parameters other than the oversampling switch need nothing more.
void QXVADelay::setParameterValueForAddress(int address, float value) {
    QXDSPEntity::setParameterValueForAddress(address, value);
    if (address != oversample.address) return;
    if (oversample.intValue() != 0) {
        // the eight-fold memory is made here, on the writer's thread, and handed to the render
        // thread through the atomic pointer before the flag is raised
        std::lock_guard<std::mutex> lock(eightfoldMutex_);
        // The set is made once and kept when oversampling is turned off. The render thread may
        // still be playing it at that moment, and turning it on again then needs no allocation.
        if (!eightfoldOwner_) {
            eightfoldOwner_ = std::make_unique<Lines>(sampleRate * static_cast<float>(kFactor));
            eightfold_.store(eightfoldOwner_.get(), std::memory_order_release);
        }
    }
    // Raised for switching off as well as on. The release order pairs with the exchange in
    // runEffect, so a render thread that sees the flag also sees the pointer stored above.
    oversampleChanged.store(true, std::memory_order_release);
}

// Replaces the line sets for the new rate. single_ is swapped without a lock, so this must not
// overlap with runEffect. The eight-fold set is rebuilt if it was ever made or if the switch is
// on.
void QXVADelay::prepare(float rate, int frames) {
    QXDSPEffect::prepare(rate, frames);
    single_ = std::make_unique<Lines>(rate);
    {
        std::lock_guard<std::mutex> lock(eightfoldMutex_);
        if (eightfoldOwner_ || oversample.intValue() != 0) {
            // The pointer is withdrawn before the assignment below destroys the old set, so it
            // does not name freed memory in between.
            eightfold_.store(nullptr, std::memory_order_release);
            eightfoldOwner_ = std::make_unique<Lines>(rate * static_cast<float>(kFactor));
            eightfold_.store(eightfoldOwner_.get(), std::memory_order_release);
        }
    }
    // Falls back to the plain rate when there is no eight-fold set, because reset() next works on
    // whatever set factor_ selects.
    if (factor_ == kFactor && eightfold_.load(std::memory_order_acquire) == nullptr) factor_ = 1;
    reset();
}

// Clears the set in use at once, so the cost grows with the length of the lines. The resting set
// is left to its own sliced clearing.
void QXVADelay::reset() {
    active().clear();
    seed();
}

// Puts the state that depends on the working rate at its starting point. The line memory is not
// touched, so callers clear it first; otherwise the tape would start from index 0 over old audio.
void QXVADelay::seed() {
    tapeWriteIndex = 0;
    const float R = workingRate();
    // The glide length is 500 ms in samples of the working rate: 24000 at 48 kHz and 192000 at
    // eight times that. This is why a switch of factor_ needs a new coefficient.
    feedbackCoefficient = fxsupport::glideCoefficient(0.01f, static_cast<double>(R) * 500.0 * 0.001);
    // Both channels start on the plain time setting, 0.25 s for 250 ms. Spread and tempo sync are
    // not included; the glide carries the delays to those targets.
    smoothDelayLeft = smoothDelayRight = heldDelay(time.value / 1000.0f, kTapeSeconds);
    smoothFeedback = feedback.value / 100.0f;
    std::fill(historyLeft_.begin(), historyLeft_.end(), 0.0f);
    std::fill(historyRight_.begin(), historyRight_.end(), 0.0f);
    std::fill(mixedLeft_.begin(), mixedLeft_.end(), 0.0f);
    std::fill(mixedRight_.begin(), mixedRight_.end(), 0.0f);
    mixAge_ = fir::kLength8x;  // silence mixes alike at any mix
    mixNow_ = mix.normalized;
    std::fill(dryLeft_.begin(), dryLeft_.end(), 0.0f);
    std::fill(dryRight_.begin(), dryRight_.end(), 0.0f);
    for (_tpt1p* f : {&noiseLowPass, &bandHighPass, &bandLowPass, &spareHighPass, &spareLowPass}) initTPT(f);
}

// Seconds held inside a line of lineSeconds at the working rate (a sample short of its end);
// NaN as 0.
float QXVADelay::heldDelay(float seconds, float lineSeconds) const {
    // Written as a negated comparison so that NaN takes this exit along with zero and negative
    // values.
    if (!(seconds > 0.0f)) return 0.0f;
    // For a ten-second line at 48 kHz the longest delay is 10 - 2 / 48000, about 9.99996 s. At the
    // eight-fold rate the gap shrinks with the sample period.
    const float longest = lineSeconds - 2.0f / workingRate();
    return seconds < longest ? seconds : longest;
}

// Moves both delays one sample along an exponential approach, so a new setting slides in rather
// than jumps. With a time constant of 1 s, a glide from 0.25 s to 0.5 s has reached about 0.408 s
// after one second.
void QXVADelay::glideDelays(float targetLeft, float targetRight, float rate) {
    // The left channel alone decides the speed for both: 2 s when it is shortening, 1 s otherwise.
    // With spread the right channel may be moving the other way and still use the left one's
    // constant.
    const float tau = smoothDelayLeft > targetLeft ? 2.0f : 1.0f;
    const float p = std::pow(2.7182817f, -1.0f / (tau * rate));
    smoothDelayLeft = (1.0f - p) * targetLeft + p * smoothDelayLeft;
    smoothDelayRight = (1.0f - p) * targetRight + p * smoothDelayRight;
}

// Shared by the two stereo models: it advances the glides by one sample and replaces a NaN input
// by 0. The lines feed back into themselves, so a NaN let in would keep circulating.
void QXVADelay::glideLineModel(float& left, float& right, float targetLeft, float targetRight, float rate) {
    glideDelays(targetLeft, targetRight, rate);
    smoothFeedback = fxsupport::glide(smoothFeedback, feedbackCoefficient, feedback.normalized);
    if (!(left == left)) left = 0.0f;
    if (!(right == right)) right = 0.0f;
}

// The tape model for a single sample; runTapeChunk does the same work in blocks and has to follow
// the same order of steps. The tape is mono: the right input is ignored and both outputs get the
// same sample. The right target still feeds the glide of the right delay.
void QXVADelay::doTapeDelay(float left, float, float* outLeft, float* outRight, float targetLeft, float targetRight) {
    const float R = workingRate();
    const std::vector<float>& tapeLine = active().tape;
    float* const tape = const_cast<float*>(tapeLine.data());
    const int length = static_cast<int>(tapeLine.size());

    glideDelays(targetLeft, targetRight, R);

    // The first of two draws per sample, mapped to the range -1 to 1. The second one makes the
    // hiss, so adding or moving a draw changes both signals.
    const float r = static_cast<float>(2.0 * random.next() - 1.0);
    setTPTCutoff(&noiseLowPass, fxsupport::heldCorner(45.0f, R), R);
    noiseValue = runTPTOnePole(&noiseLowPass, 0, r);

    fxsupport::advancePhase(flutterPhase, fxsupport::kTwoPi * 22.0f / R);
    fxsupport::advancePhase(wowPhase, fxsupport::kTwoPi * 6.0f / R);
    const float s22 = std::sin(flutterPhase);
    const float s6 = std::sin(wowPhase);
    // The three modulators are scaled to tenths of a millisecond. The two sines together reach at
    // most 0.00017 s, which is about 8 samples at 48 kHz; the filtered noise comes on top.
    effectiveDelay = smoothDelayLeft + 0.0001f * (noiseValue + s6 + 0.7f * s22);

    smoothFeedback = fxsupport::glide(smoothFeedback, feedbackCoefficient, feedback.normalized);
    if (std::isnan(smoothDelayLeft)) plat::diagDeferred("NAN TL\n");

    fxsupport::advancePhase(humPhase, fxsupport::kTwoPi * 60.0f / R);
    const float hum = 0.001f * std::sin(humPhase);
    const float hiss = 0.000177827941f * static_cast<float>(2.0 * random.next() - 1.0);
    // Replaced before the write below, because a NaN stored on the tape would come back through
    // the feedback on later passes.
    if (std::isnan(left)) {
        plat::diagDeferred("NaN!");
        left = 0.0f;
    }
    const float tapeIn = left + hum + hiss;

    // the read stays inside the line whatever the delay; NaN reads as 0
    const float D = delayline::clampDelay(effectiveDelay * R, length);
    // The read comes before the write of this sample, so the write position still holds the oldest
    // sample of the line.
    const float d = delayline::readLinear(tape, delayline::wrapOnce(static_cast<float>(tapeWriteIndex) - D, length),
                                          length);
    setTPTCutoff(&bandHighPass, fxsupport::heldCorner(250.0f, R), R);
    setTPTCutoff(&bandLowPass, fxsupport::heldCorner(5000.0f, R), R);
    // The 250 Hz high-pass and 5 kHz low-pass sit in the feedback path alone: the first repeat
    // leaves unfiltered, and later ones lose a little more at both ends on each pass.
    const float f = runTPTOnePole(&bandLowPass, 0, runTPTOnePole(&bandHighPass, 1, d));
    // At full feedback the loop gain before the tanh is 1.5, so repeats could grow. The tanh holds
    // what is written between -1 and 1 and thereby bounds the loop.
    tape[tapeWriteIndex] = std::tanh(smoothFeedback * 1.5f * f + tapeIn);
    tapeWriteIndex = tapeWriteIndex < length - 1 ? tapeWriteIndex + 1 : 0;
    *outLeft = d;
    *outRight = d;
}

// A bare delay on the same tape and write index as the tape model, without glide, modulation or
// band filters. The delay is in seconds and the feedback is used as last smoothed; the right input
// and the last argument are ignored.
void QXVADelay::doDelay(float left, float, float* outLeft, float* outRight, float delay, float) {
    const float R = workingRate();
    std::vector<float>& tapeLine = active().tape;
    float* const tape = tapeLine.data();
    const int length = static_cast<int>(tapeLine.size());
    const float D = delayline::clampDelay(delay * R, length);
    const float d = delayline::readLinear(tape, delayline::wrapOnce(static_cast<float>(tapeWriteIndex) - D, length),
                                          length);
    if (std::isnan(left)) {
        plat::diagDeferred("NaN!");
        left = 0.0f;
    }
    tape[tapeWriteIndex] = std::tanh(left + smoothFeedback * d);
    tapeWriteIndex = tapeWriteIndex < length - 1 ? tapeWriteIndex + 1 : 0;
    *outLeft = d;
    *outRight = d;
}

void QXVADelay::doBBDDelay(float left, float right, float* outLeft, float* outRight, float targetLeft,
                           float targetRight) {
    const float R = workingRate();
    Lines& lines = active();
    glideLineModel(left, right, targetLeft, targetRight, R);
    // The targets were held to the longer tape length, so they are held again for this line. The
    // result stays in a local, leaving the glide itself free to run on toward its target.
    const float dL = heldDelay(smoothDelayLeft, kBBDSeconds);
    const float dR = heldDelay(smoothDelayRight, kBBDSeconds);
    *outLeft = runBBDLine(lines.bbd[0].get(), left, dL, 0.0f, smoothFeedback, 1.0f, R);
    *outRight = runBBDLine(lines.bbd[1].get(), right, dR, 0.0f, smoothFeedback, 1.0f, R);
}

void QXVADelay::doVintageDigitalDelay(float left, float right, float* outLeft, float* outRight, float targetLeft,
                                      float targetRight) {
    const float R = workingRate();
    Lines& lines = active();
    // The combs are as long as the tape, so the hold applied to the targets in runEffect is enough
    // here: a glide between two values in range stays in range.
    glideLineModel(left, right, targetLeft, targetRight, R);
    *outLeft = runUniComb(lines.comb[0].get(), left, smoothDelayLeft, 0.0f, smoothFeedback, 1.0f, R);
    *outRight = runUniComb(lines.comb[1].get(), right, smoothDelayRight, 0.0f, smoothFeedback, 1.0f, R);
}

void QXVADelay::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                          float bpm) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    if (oversampleChanged.exchange(false, std::memory_order_acq_rel)) {
        // the switch starts on clean memory: the set switched to was cleared while it rested (or
        // is cleared now), and the set left behind is cleared a slice per block from here on
        const bool eightfold = oversample.intValue() != 0 && eightfold_.load(std::memory_order_acquire) != nullptr;
        // Taken before factor_ changes, because afterwards active() gives the other set.
        Lines& before = active();
        factor_ = eightfold ? kFactor : 1;
        Lines& now = active();
        if (&before != &now) {
            before.clean = false;
            before.clearRegion = before.clearOffset = 0;
        }
        // A set not yet fully zeroed, after a quick switch back and forth, is finished here in one
        // go. When the switch was written without changing the rate, the set is still in use and
        // is cleared in place, so the echoes stop.
        if (&before == &now || !now.clean) now.clear();
        seed();
    }
    // One portion per call, so the number of calls needed to empty the resting set depends on its
    // length and not on the frames per call.
    if (Lines* resting = inactive(); resting != nullptr && !resting->clean) resting->clearSlice();
    // a tempo that is not finite and positive counts as 120
    tempo = fxsupport::usableTempo(bpm);
    const float T = time.value;
    const float S = spread.value;
    float targetLeft;
    float targetRight;
    if (tempoSync.intValue() != 0) {
        const float unit = 60.0f / tempo * vaDelayUnit(syncDivision);
        // The time knob covers five octaves of the unit, a factor of 1 to 32. At 120 beats per
        // minute with the default unit, a normalized time of 0.4 gives 31.25 ms * 2^2 = 125 ms.
        const float step = unit * std::exp2(time.normalized * 5.0f);
        targetLeft = step + S * 50.0f / 1000.0f;
        targetRight = step - S * 50.0f / 1000.0f;
    } else {
        // Time is in milliseconds and one unit of spread moves the channels 50 ms each way: time
        // 250 with spread 2 gives 0.35 s left and 0.15 s right. With spread 6 the right side would
        // be -0.05 s, which the hold below turns into 0.
        targetLeft = (T + 50.0f * S) / 1000.0f;
        targetRight = (T - 50.0f * S) / 1000.0f;
    }
    // held inside the ten-second lines; NaN as 0
    targetLeft = heldDelay(targetLeft, kTapeSeconds);
    targetRight = heldDelay(targetRight, kTapeSeconds);

    // Slices keep the work within the scratch buffers, which are sized for kSlice frames. The
    // targets are the same for the whole call; the glides inside the models do the smoothing.
    for (int start = 0; start < frames; start += kSlice) {
        const int n = std::min(kSlice, frames - start);
        renderSlice(inLeft + start, inRight + start, outLeft + start, outRight + start, n, targetLeft, targetRight);
    }
}

// Renders at most kSlice frames: first the model at the working rate into the wet buffers, then
// the low-pass for program 2, then the mix. At the plain rate the mix is direct; at eight times
// the rate it goes through the decimator and its histories.
void QXVADelay::renderSlice(const float* l, const float* r, float* ol, float* orr, int n, float targetLeft,
                            float targetRight) {
    const int N = n * factor_;
    // The value is truncated to 0, 1 or 2 to choose a model; any other number leaves the wet
    // signal silent while the dry part still passes.
    const int kind = dspmath::truncSaturated(program.value);
    if (kind == 1) {
        float* const x = input_.data();
        bool nan = false;
        for (int k = 0; k < n; ++k) {
            // Gathered over the slice so that the message is posted once, not once per sample.
            nan |= l[k] != l[k];
            x[k] = l[k] == l[k] ? l[k] : 0.0f;
        }
        if (nan) plat::diagDeferred("NaN!");
        // At the eight-fold rate N is a multiple of 8, and chunk starts and lengths must be too,
        // since runTapeChunk handles whole plain-rate samples there.
        for (int k = 0; k < N; k += kChunk)
            runTapeChunk(x, k, std::min(kChunk, N - k), targetLeft, targetRight, wetLeft_.data() + k);
        if (std::isnan(smoothDelayLeft)) plat::diagDeferred("NAN TL\n");
        std::memcpy(wetRight_.data(), wetLeft_.data(), sizeof(float) * static_cast<std::size_t>(N));
    } else {
        for (int k = 0; k < N; ++k) {
            // The integer division holds each input sample for factor_ working samples: at eight
            // times the rate, k = 0 to 7 read sample 0 and k = 8 reads sample 1.
            const float xL = l[k / factor_];
            const float xR = r[k / factor_];
            float wL = 0.0f;
            float wR = 0.0f;
            switch (kind) {
                case 0: doBBDDelay(xL, xR, &wL, &wR, targetLeft, targetRight); break;
                case 2: doVintageDigitalDelay(xL, xR, &wL, &wR, targetLeft, targetRight); break;
                default: break;
            }
            wetLeft_[static_cast<std::size_t>(k)] = wL;
            wetRight_[static_cast<std::size_t>(k)] = wR;
        }
    }
    if (kind == 2) {
        Lines& lines = active();
        lines.tone[0]->runFilter(wetLeft_.data(), nullptr, wetLeft_.data(), nullptr, N);
        lines.tone[1]->runFilter(wetRight_.data(), nullptr, wetRight_.data(), nullptr, N);
    }
    const double m = mix.normalized;
    if (factor_ == 1) {
        for (int k = 0; k < n; ++k) {
            // The left output is written before the right input is read, so a buffer may serve as
            // input and output of the same channel, but the left output must not be the right
            // input.
            ol[k] = static_cast<float>((1.0 - m) * l[k] + m * wetLeft_[static_cast<std::size_t>(k)]);
            orr[k] = static_cast<float>((1.0 - m) * r[k] + m * wetRight_[static_cast<std::size_t>(k)]);
        }
        return;
    }
    float* const hL = historyLeft_.data();
    float* const hR = historyRight_.data();
    float* const mL = mixedLeft_.data();
    float* const mR = mixedRight_.data();
    float* const dL = dryLeft_.data();
    float* const dR = dryRight_.data();
    std::memcpy(hL + fir::kLength8x, wetLeft_.data(), sizeof(float) * static_cast<std::size_t>(N));
    std::memcpy(hR + fir::kLength8x, wetRight_.data(), sizeof(float) * static_cast<std::size_t>(N));
    // The dry input is copied before an output is written, because the caller may pass the same
    // buffers for both.
    std::memcpy(dL + kDryTaps, l, sizeof(float) * static_cast<std::size_t>(n));
    std::memcpy(dR + kDryTaps, r, sizeof(float) * static_cast<std::size_t>(n));
    // The decimator spans 674 working-rate samples, so after a mix change its window holds samples
    // from before and after the change. Until the new mix fills the window, the mixed signal has
    // to be filtered as one.
    if (m != mixNow_) {
        // If the previous change is still inside the window, the mixed history is already being
        // kept and must stay as it is. Otherwise it was not maintained and is rebuilt here.
        if (mixAge_ >= fir::kLength8x) {
            // the window as the previous mix mixed it, from the wet and held dry histories
            const double before = mixNow_;
            for (int t = 0; t < fir::kLength8x; ++t) {
                // The shift rounds down, where a division would round toward zero. For t = 673 it
                // gives -1 >> 3 = -1, the newest old sample, while -1 / 8 = 0 would take the first
                // sample of this slice. For t = 0 it gives -674 >> 3 = -85.
                const int held = kDryTaps + ((t - fir::kLength8x) >> 3);
                mL[t] = static_cast<float>((1.0 - before) * dL[held] + before * hL[t]);
                mR[t] = static_cast<float>((1.0 - before) * dR[held] + before * hR[t]);
            }
        }
        mixNow_ = m;
        mixAge_ = 0;
    }
    // With slices of 32 frames the age runs 0, 256, 512 and then stops at 674, so three slices
    // take this path before the cheaper one returns.
    const bool mixing = mixAge_ < fir::kLength8x;
    if (mixing) {
        // a mix changed inside the window: the mixed signal itself is decimated
        for (int k = 0; k < N; ++k) {
            mL[fir::kLength8x + k] =
                static_cast<float>((1.0 - m) * l[k / kFactor] + m * wetLeft_[static_cast<std::size_t>(k)]);
            mR[fir::kLength8x + k] =
                static_cast<float>((1.0 - m) * r[k / kFactor] + m * wetRight_[static_cast<std::size_t>(k)]);
        }
        vaDelayDecimateWet(mL, ol, n);
        vaDelayDecimateWet(mR, orr, n);
        // Source and destination overlap whenever N is shorter than the history, hence memmove.
        std::memmove(mL, mL + N, sizeof(float) * fir::kLength8x);
        std::memmove(mR, mR + N, sizeof(float) * fir::kLength8x);
    } else {
        // one mix over the window: the wet and the held dry input are decimated apart, the
        // dry share on the summed taps, and a share whose weight is 0 is not run
        const float dry = static_cast<float>(1.0 - m);
        const float wet = static_cast<float>(m);
        if (wet != 0.0f) {
            vaDelayDecimateWet(hL, ol, n);
            if (kind == 1)
                std::memcpy(orr, ol, sizeof(float) * static_cast<std::size_t>(n));  // the tape is mono
            else
                vaDelayDecimateWet(hR, orr, n);
            if (wet != 1.0f) {
                plat::vsmul(ol, wet, ol, n);
                plat::vsmul(orr, wet, orr, n);
            }
        } else {
            plat::vclr(ol, n);
            plat::vclr(orr, n);
        }
        // The dry input goes through the same filter response as the wet, so the two stay aligned
        // in time. Adding the raw input instead would put it ahead of the wet signal by the
        // filter's delay.
        if (dry != 0.0f) {
            float* const dryOutL = wetLeft_.data();  // free once copied into the histories
            float* const dryOutR = wetRight_.data();
            vaDelayDecimateDry(dL, dryOutL, n);
            vaDelayDecimateDry(dR, dryOutR, n);
            for (int k = 0; k < n; ++k) {
                ol[k] += dry * dryOutL[k];
                orr[k] += dry * dryOutR[k];
            }
        }
    }
    mixAge_ = std::min(mixAge_ + N, fir::kLength8x);
    // The histories move on even when one share was not run, so that a later mix change finds the
    // true past of both signals.
    std::memmove(hL, hL + N, sizeof(float) * fir::kLength8x);
    std::memmove(hR, hR + N, sizeof(float) * fir::kLength8x);
    std::memmove(dL, dL + n, sizeof(float) * kDryTaps);
    std::memmove(dR, dR + n, sizeof(float) * kDryTaps);
}

// Renders m working-rate samples of the tape starting at working index first, reading x at the
// plain rate. The stages run one after another over the chunk: glides, noise, sines, input, read
// distances, then the tape loop. m must be at least 1, as the last sample's values are kept as
// state.
void QXVADelay::runTapeChunk(const float* x, int first, int m, float targetLeft, float targetRight, float* wet) {
    const float R = workingRate();
    std::vector<float>& tapeLine = active().tape;
    float* const tape = tapeLine.data();
    const int length = static_cast<int>(tapeLine.size());
    TapeChunk& c = *chunk_;
    const int shift = factor_ == kFactor ? 3 : 0;

    // the glide's pole for a delay that shortens (twice as slow) and one that grows
    const float pDown = std::pow(2.7182817f, -1.0f / (2.0f * R));
    const float pUp = std::pow(2.7182817f, -1.0f / (1.0f * R));
    setTPTCutoff(&noiseLowPass, fxsupport::heldCorner(45.0f, R), R);
    setTPTCutoff(&bandHighPass, fxsupport::heldCorner(250.0f, R), R);
    setTPTCutoff(&bandLowPass, fxsupport::heldCorner(5000.0f, R), R);
    const float flutterStep = fxsupport::kTwoPi * 22.0f / R;
    const float wowStep = fxsupport::kTwoPi * 6.0f / R;
    const float humStep = fxsupport::kTwoPi * 60.0f / R;
    const float feedbackTarget = feedback.normalized;
    // glides that sit on their fixed point hold over the chunk
    const float p0 = smoothDelayLeft > targetLeft ? pDown : pUp;
    // When one step leaves both delays exactly where they are, further steps with the same inputs
    // do too, so the loop can be replaced by a fill.
    if ((1.0f - p0) * targetLeft + p0 * smoothDelayLeft == smoothDelayLeft &&
        (1.0f - p0) * targetRight + p0 * smoothDelayRight == smoothDelayRight) {
        plat::vfill(smoothDelayLeft, c.delay, m);
    } else {
        for (int k = 0; k < m; ++k) {
            // The direction is tested again per sample, as in glideDelays, because the left delay
            // may reach its target within the chunk.
            const float p = smoothDelayLeft > targetLeft ? pDown : pUp;
            smoothDelayLeft = (1.0f - p) * targetLeft + p * smoothDelayLeft;
            smoothDelayRight = (1.0f - p) * targetRight + p * smoothDelayRight;
            c.delay[k] = smoothDelayLeft;
        }
    }
    if (fxsupport::glide(smoothFeedback, feedbackCoefficient, feedbackTarget) == smoothFeedback) {
        plat::vfill(smoothFeedback, c.feedback, m);
    } else {
        for (int k = 0; k < m; ++k)
            c.feedback[k] = smoothFeedback = fxsupport::glide(smoothFeedback, feedbackCoefficient, feedbackTarget);
    }
    // the noise and the hiss draw alternately from the one generator
    {
        // the states in locals: the stores to the chunk could alias the members
        fxsupport::Drand48Run draws = random;
        _tpt1p noiseFilter = noiseLowPass;
        for (int k = 0; k < m; ++k) {
            c.noise[k] = runTPTOnePole(&noiseFilter, 0, static_cast<float>(2.0 * draws.next() - 1.0));
            c.hiss[k] = 0.000177827941f * static_cast<float>(2.0 * draws.next() - 1.0);
        }
        // The generator and filter must be stored back, or the next chunk would repeat the same
        // noise.
        random = draws;
        noiseLowPass = noiseFilter;
        noiseValue = c.noise[m - 1];
    }
    float phases[3] = {flutterPhase, wowPhase, humPhase};
    const float steps[3] = {flutterStep, wowStep, humStep};
    if (shift == 0) {
        vaTapePhases(phases, steps, c.sines, m);
        plat::vsin(c.sines, c.sines, 3 * m);
    } else {
        // chunks of the eight-fold rate hold whole plain-rate samples
        const int groups = m >> shift;
        // The grid needs 3 * (m / 8 + 1) floats, 27 for a chunk of 64, and is finished with before
        // the tape loop fills this array.
        float* const grid = c.write;  // free until the writes
        vaTapePhaseGrid(phases, steps, grid, m);
        plat::vsin(grid, grid, 3 * (groups + 1));
        for (int j = 0; j < 3; ++j) vaTapeSineLines(grid + j * (groups + 1), c.sines + j * m, groups);
    }
    flutterPhase = phases[0];
    wowPhase = phases[1];
    humPhase = phases[2];
    const float* const s22 = c.sines;
    const float* const s6 = c.sines + m;
    const float* const hum = c.sines + 2 * m;
    // At the plain rate the input is copied as it is. At the eight-fold rate each sample is spread
    // over eight places, so x[first / 8] fills the first eight.
    if (shift == 0) {
        plat::vcopy(x + first, c.input, m);
    } else {
        // chunks start on a plain-rate sample
        for (int j = 0; j < m >> shift; ++j) plat::vfill(x[(first >> shift) + j], c.input + (j << shift), 1 << shift);
    }
    // Taken before the next call, which overwrites the delays in seconds with distances in
    // samples.
    effectiveDelay = c.delay[m - 1] + 0.0001f * (c.noise[m - 1] + s6[m - 1] + 0.7f * s22[m - 1]);
    const float L = static_cast<float>(length);
    const TapeSpan span = vaTapePositions(c.delay, c.noise, s22, s6, hum, c.hiss, c.input, R, L, m);

    // reads at least m + 3 samples behind the first write and as far ahead of the last see only
    // what earlier chunks wrote
    const float margin = static_cast<float>(m + 3);
    int w = tapeWriteIndex;
    _tpt1p highPass = bandHighPass, lowPass = bandLowPass;
    // With the reads clear of the chunk's own writes, the samples can be computed first, saturated
    // as a block and written together, with the same result as writing one by one.
    if (span.nearest >= margin && span.farthest <= L - margin) {
        for (int k = 0; k < m; ++k) {
            const float d = delayline::readLinear(
                tape, delayline::wrapOnce(static_cast<float>(w) - c.delay[k], length), length);
            const float f = runTPTOnePole(&lowPass, 0, runTPTOnePole(&highPass, 1, d));
            c.write[k] = c.feedback[k] * 1.5f * f + c.input[k];
            wet[k] = d;
            w = w < length - 1 ? w + 1 : 0;
        }
        vaTapeSaturate(c.write, m);
        // Writes the run from the old index, going round the end of the line where needed, and
        // returns the index after it.
        w = delayline::writeRun(tape, length, tapeWriteIndex, c.write, m);
    } else {
        // Short or nearly full-length delays may depend on samples of this same chunk, so each is
        // written before the next is read. The same tanh function is used in both branches, so
        // crossing the margin does not change the saturation.
        for (int k = 0; k < m; ++k) {
            const float d = delayline::readLinear(
                tape, delayline::wrapOnce(static_cast<float>(w) - c.delay[k], length), length);
            const float f = runTPTOnePole(&lowPass, 0, runTPTOnePole(&highPass, 1, d));
            tape[w] = plat::tanhFloat(c.feedback[k] * 1.5f * f + c.input[k]);
            wet[k] = d;
            w = w < length - 1 ? w + 1 : 0;
        }
    }
    // The filters ran on local copies in both branches; storing them and the index back lets the
    // next chunk carry on without a step in the signal.
    bandHighPass = highPass;
    bandLowPass = lowPass;
    tapeWriteIndex = w;
}

#include "engine/blocks/QXPhaseDistortionOscillator.h"

#include "engine/blocks/FourierTableRoutines.h"
#include "engine/blocks/OscillatorCommon.h"
#include "engine/core/DSPMath.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/TableGroupAvx2.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

constexpr float kOutputScale = 0.95f;
constexpr float kBrightnessFrequency = 8372.0f;  // brightness falls by 1 per 8372 Hz of pitch
constexpr float kResonanceRange = 2000.0f;       // wave 4 moves the resonance from f toward 2000 Hz
constexpr float kResonanceRangeWave3 = 6000.0f;
constexpr int kLastWave = 5;
// The noise wave's cutoff is brightness squared times a quarter of 44.1 kHz at every rate, so its
// colour holds, and at most this share of the rate, below Nyquist.
constexpr float kNoiseReferenceRate = 44100.0f;
constexpr float kNoiseCeiling = 0.45f;

// Reduces x to [0, 1) with floor, leaving values already there untouched; non-finite x reads as 0.
[[gnu::always_inline]] inline float wrapUnit(float x) {
    if (x >= 0.0f && x < 1.0f) return x;
    if (!std::isfinite(x)) return 0.0f;
    x -= std::floor(x);
    return x >= 1.0f ? 0.0f : x;  // a tiny negative x rounds up to 1
}

// A setting's whole number as QXDSPParameter::intValue rounds it: to nearest, halves away from
// zero; NaN and values below int read as the integer-indefinite value, values above saturate.
int roundedIndex(float v) {
    if (!(v == v)) return QXDSPParameter::kIndefinite;
    if (v >= 2147483647.0f) return 2147483647;
    if (v <= -2147483648.0f) return QXDSPParameter::kIndefinite;
    const int whole = static_cast<int>(v);
    const float fraction = v - static_cast<float>(whole);
    return whole + (fraction >= 0.5f ? 1 : 0) - (fraction <= -0.5f ? 1 : 0);
}

struct Transfer {
    float x1, x2, x3, y1, y2;

    // Piecewise-linear phase transfer through (x1, y1), (x2, y2), (x3, 1); breakpoints are
    // ordered, so an empty segment is never divided across.
    float operator()(float p) const {
        if (p < x1) return y1 * p / x1;
        if (p < x2) return y1 + (y2 - y1) * (p - x1) / (x2 - x1);
        if (p < x3) return y2 + (1.0f - y2) * (p - x2) / (x3 - x2);
        if (p >= x3) return 1.0f;
        return 0.0f;
    }
};

[[gnu::always_inline]] inline Transfer transferFor(int wave, float brightness) {
    const float h = brightness * 0.5f;
    switch (wave) {
        case 0: return {0.0f, 0.5f - h, 1.0f, 0.0f, 0.5f};
        case 1: return {0.5f - h, 0.5f, 1.0f - h, 0.5f, 0.5f};
        case 2: return {0.09f, 0.1f + 0.8f * brightness, 0.91f, 0.0f, 0.0f};
        default: return {0.0f, 0.5f, 1.0f, 0.0f, 0.5f};  // the identity
    }
}

// kTableLength · transfer(p) under t: every segment is formed and the one p falls in selected, the
// same values and NaN behaviour as Transfer, without branches.
[[gnu::always_inline]] inline float transferredPhase(const Transfer& t, float p) {
    const float s1 = t.y1 * p / t.x1;
    const float s2 = t.y1 + (t.y2 - t.y1) * (p - t.x1) / (t.x2 - t.x1);
    const float s3 = t.y2 + (1.0f - t.y2) * (p - t.x2) / (t.x3 - t.x2);
    const float s4 = plat::selectFloat(p >= t.x3, 1.0f, 0.0f);
    const float v = plat::selectFloat(p < t.x1, s1, plat::selectFloat(p < t.x2, s2, plat::selectFloat(p < t.x3, s3, s4)));
    return QXPhaseDistortionOscillator::kTableLength * v;
}

// The transfer of wave W over a block (W 3 stands for every wave past 2), in place on the read
// phases.
template <int W>
[[gnu::always_inline]] inline void mapTransfer(float* phase, const float* brightness, int n) {
    for (int i = 0; i < n; ++i) phase[i] = transferredPhase(transferFor(W, brightness[i]), phase[i]);
}

// mapTransfer under one brightness for the whole block: the transfer formed once, the same values.
template <int W>
[[gnu::always_inline]] inline void mapTransferHeld(float* phase, float brightness, int n) {
    const Transfer t = transferFor(W, brightness);
    for (int i = 0; i < n; ++i) phase[i] = transferredPhase(t, phase[i]);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define PD_TRANSFER_GATHER 1
#include <immintrin.h>

// A transfer's breakpoints x1, x2, x3, y1, y2, then the rises and runs of its second and third
// segments, each spread over a group of eight: what transferAndLookUp reads, kept with a steady block.
using TransferSpread = std::array<std::array<float, 8>, 9>;

// mapTransferHeld of a wave from 0 to 2 under one brightness (its transfer's values, as TransferSpread
// orders them, given by spread(k) in each group), then plat::vtabiScaled(phase, 1, 0, table,
// kTableLength, gain, gain2, out), for n >= 8 frames in one pass over groups of eight (a last part
// group ends at the last frame): the same arithmetic lane by lane, without fused multiply-add, so the
// same bits. The read phases stay as they are.
template <class Spread>
__attribute__((target("avx2"), always_inline)) inline void transferAndLookUp(const float* phase, const Spread& spread,
                                                                             const float* table, float gain,
                                                                             float gain2, float* out, int n) {
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    const __m256 length = _mm256_set1_ps(static_cast<float>(QXPhaseDistortionOscillator::kTableLength));
    const __m256 top = _mm256_set1_ps(static_cast<float>(QXPhaseDistortionOscillator::kTableLength - 1));
    const __m256 first = _mm256_set1_ps(table[0]);
    const __m256 end = _mm256_set1_ps(table[QXPhaseDistortionOscillator::kTableLength - 1]);
    const __m256 g = _mm256_set1_ps(gain), g2 = _mm256_set1_ps(gain2);
    const auto group = [&](int at) __attribute__((always_inline, target("avx2"))) {
        const __m256 p = _mm256_loadu_ps(phase + at);
        const __m256 x1 = spread(0), x2 = spread(1), x3 = spread(2), y1 = spread(3), y2 = spread(4);
        const __m256 rise2 = spread(5), run2 = spread(6), rise3 = spread(7), run3 = spread(8);
        // transferredPhase
        const __m256 s1 = _mm256_div_ps(_mm256_mul_ps(y1, p), x1);
        const __m256 s2 = _mm256_add_ps(y1, _mm256_div_ps(_mm256_mul_ps(rise2, _mm256_sub_ps(p, x1)), run2));
        const __m256 s3 = _mm256_add_ps(y2, _mm256_div_ps(_mm256_mul_ps(rise3, _mm256_sub_ps(p, x2)), run3));
        const __m256 s4 = _mm256_and_ps(_mm256_cmp_ps(p, x3, _CMP_GE_OQ), one);
        __m256 v = _mm256_blendv_ps(s4, s3, _mm256_cmp_ps(p, x3, _CMP_LT_OQ));
        v = _mm256_blendv_ps(v, s2, _mm256_cmp_ps(p, x2, _CMP_LT_OQ));
        v = _mm256_blendv_ps(v, s1, _mm256_cmp_ps(p, x1, _CMP_LT_OQ));
        // the look-up at scale 1 and offset 0
        const __m256 q = _mm256_add_ps(_mm256_mul_ps(one, _mm256_mul_ps(length, v)), zero);
        const __m256 r = plat::tableGroupAvx2(q, table, top, first, end);
        _mm256_storeu_ps(out + at, _mm256_mul_ps(_mm256_mul_ps(r, g), g2));
    };
    // the groups before the last, then the last, which ends at the last frame: no test for a part group
    const int last = n - 8;
    for (int i = 0; i < last; i += 8) group(i);
    group(last);
}

// transferAndLookUp under t as a call of its own, for the render, whose baseline clone cannot take
// it inline; t spread into spread first.
__attribute__((target("avx2"))) void transferAndLookUpApart(const float* phase, const Transfer& t,
                                                            TransferSpread& spread, const float* table, float gain,
                                                            float gain2, float* out, int n) {
    const __m256 values[] = {_mm256_set1_ps(t.x1),        _mm256_set1_ps(t.x2),        _mm256_set1_ps(t.x3),
                             _mm256_set1_ps(t.y1),        _mm256_set1_ps(t.y2),        _mm256_set1_ps(t.y2 - t.y1),
                             _mm256_set1_ps(t.x2 - t.x1), _mm256_set1_ps(1.0f - t.y2), _mm256_set1_ps(t.x3 - t.x2)};
    static_assert(std::size(values) == std::tuple_size_v<TransferSpread>);
#pragma GCC unroll 9
    for (std::size_t k = 0; k < spread.size(); ++k) _mm256_storeu_ps(spread[k].data(), values[k]);
    const auto held = [&values](int k) __attribute__((always_inline, target("avx2"))) { return values[k]; };
    transferAndLookUp(phase, held, table, gain, gain2, out, n);
}

// Whether no bit of m is set: one test.
__attribute__((target("avx2"), always_inline)) inline bool noBitSet(__m256i m) { return _mm256_testz_si256(m, m); }

// Whether every frame of the pitch, cents, brightness and wave modulation (buffers 0 to 3) holds
// the bits of lanes (each spread over a group of eight), and (widthRead) no width0 plus width
// modulation (buffer 6) is above 0; phaseZero: whether every frame of the phase modulation input
// (buffer 4) is 0, or of amount plus its modulation (buffer 5). n of at least 8.
__attribute__((target("avx2"), always_inline)) inline bool steadyLanes(
    const float* const* buffers, const std::array<std::array<std::uint32_t, 8>, 4>& lanes, float width0,
    bool widthRead, float amount, int n, bool& phaseZero) {
    typedef std::uint32_t Bits __attribute__((vector_size(32)));
    typedef float Group __attribute__((vector_size(32)));
    Bits freq, cents, bright, wave;
    std::memcpy(&freq, lanes[0].data(), sizeof freq);
    std::memcpy(&cents, lanes[1].data(), sizeof cents);
    std::memcpy(&bright, lanes[2].data(), sizeof bright);
    std::memcpy(&wave, lanes[3].data(), sizeof wave);
    const Group zero{}, width = Group{} + width0, amounts = Group{} + amount;
    // the bits that differ from the kept lanes', or-ed together
    Bits differs{};
    plat::LaneMask phaseDiffers{}, amountDiffers{}, widthAbove{};
    const auto look = [&]<bool WidthRead>(int g) __attribute__((always_inline)) {
        Bits f, c, b, w;
        Group p, a, s;
        std::memcpy(&f, buffers[0] + g, sizeof f);
        std::memcpy(&c, buffers[1] + g, sizeof c);
        std::memcpy(&b, buffers[2] + g, sizeof b);
        std::memcpy(&w, buffers[3] + g, sizeof w);
        std::memcpy(&p, buffers[4] + g, sizeof p);
        std::memcpy(&a, buffers[5] + g, sizeof a);
        differs |= (f ^ freq) | (c ^ cents) | (b ^ bright) | (w ^ wave);
        phaseDiffers |= p != zero;
        amountDiffers |= amounts + a != zero;
        if constexpr (WidthRead) {
            std::memcpy(&s, buffers[6] + g, sizeof s);
            widthAbove |= width + s > zero;
        }
    };
    // the groups of eight before the last, then the last, which ends at the last frame; a loop for
    // each width case
    const auto scan = [&]<bool WidthRead>() __attribute__((always_inline)) {
        const int last = n - 8;
        for (int i = 0; i < last; i += 8) look.template operator()<WidthRead>(i);
        look.template operator()<WidthRead>(last);
    };
    if (widthRead)
        scan.template operator()<true>();
    else
        scan.template operator()<false>();
    // a zero input, or a zero amount, offsets nothing (a non-finite product reads as 0)
    phaseZero = noBitSet(reinterpret_cast<__m256i>(phaseDiffers)) || noBitSet(reinterpret_cast<__m256i>(amountDiffers));
    return noBitSet(reinterpret_cast<__m256i>(differs) | reinterpret_cast<__m256i>(widthAbove));
}
#endif

// Which modulation buffers hold one value over a block (each frame equal to its first; a NaN
// first frame does not hold): the pitch, brightness, wave, octave and semitone buffers together, the
// phase and the width buffers each alone, and the octave and semitone buffers together.
struct BlockHolds {
    bool settings, phase, width, coarse;
};

// BlockHolds of a block of fewer than eight frames (the buffers in _modulationBuffers' order).
template <typename Buffers>
[[gnu::always_inline]] inline BlockHolds shortBlockHolds(const Buffers& buffers, bool coarseRead, int n) {
    const bool coarse = !coarseRead || oscillator::allEqualEach<2>({buffers[7], buffers[8]}, n);
    return {coarse && oscillator::allEqualEach<4>({buffers[1], buffers[0], buffers[2], buffers[3]}, n),
            oscillator::allEqual(buffers[4], n), oscillator::allEqual(buffers[6], n), coarse};
}

// BlockHolds of a block of at least eight frames in one pass over its groups of eight, every
// buffer's lanes compared in the same group (the last group ends at the last frame).
[[gnu::always_inline]] inline BlockHolds lookForHolds(const float* cents, const float* freq, const float* bright,
                                                      const float* wave, const float* phase, const float* width,
                                                      const float* octave, const float* semitones,
                                                      bool coarseRead, int n) {
    typedef float Group __attribute__((vector_size(32)));
    const auto look = [](const float* a, int i, const Group& first, plat::LaneMask& differs)
                          __attribute__((always_inline)) {
                              Group v;
                              std::memcpy(&v, a + i, sizeof v);
                              differs |= v != first;
                          };
    const Group c = Group{} + cents[0], f = Group{} + freq[0], b = Group{} + bright[0], w = Group{} + wave[0];
    const Group p = Group{} + phase[0], s = Group{} + width[0];
    const Group o = Group{} + octave[0], t = Group{} + semitones[0];
    plat::LaneMask settingsDiffer{}, phaseDiffers{}, widthDiffers{}, coarseDiffers{};
    for (int i = 0;; i += 8) {
        const int g = i + 8 <= n ? i : n - 8;
        look(cents, g, c, settingsDiffer);
        look(freq, g, f, settingsDiffer);
        look(bright, g, b, settingsDiffer);
        look(wave, g, w, settingsDiffer);
        look(phase, g, p, phaseDiffers);
        look(width, g, s, widthDiffers);
        if (coarseRead) {
            look(octave, g, o, coarseDiffers);
            look(semitones, g, t, coarseDiffers);
        }
        if (g + 8 >= n) break;
    }
    // the usual block holds everything: one reduction
    if (plat::noLaneSet(settingsDiffer | phaseDiffers | widthDiffers | coarseDiffers)) return {true, true, true, true};
    const bool coarse = plat::noLaneSet(coarseDiffers);
    return {coarse && plat::noLaneSet(settingsDiffer), plat::noLaneSet(phaseDiffers), plat::noLaneSet(widthDiffers),
            coarse};
}

// The phase offsets of a block in cycles (a non-finite one reads as 0); whether any is not 0.
[[gnu::always_inline]] inline bool phaseOffsets(float offset, const float* input, float amount,
                                                const float* amountModulation, float* pms, int n) {
    int modulated = 0;  // an int, so that the loop vectorises
    for (int i = 0; i < n; ++i) {
        const float pm = offset + input[i] * (amount + amountModulation[i]);
        pms[i] = std::fabs(pm) <= std::numeric_limits<float>::max() ? pm : 0.0f;
        modulated |= pms[i] != 0.0f;
    }
    return modulated != 0;
}

// The read phases of a block at a held pitch, offset by pms where Modulated, without resonance
// positions: the main accumulator moved on as the render's frame loop moves it, and the
// resonance's at the last main wrap (set to the wrapped phase). The frames from that wrap on
// (-1: no wrap), whose resonance adds the caller owes.
template <bool Modulated>
[[gnu::always_inline]] inline int heldReadPhases(float& phase, float& rphase, float inc, const float* pms,
                                                 float* mapped, int n) {
    int from = -1;
    for (int i = 0; i < n; ++i) {
        mapped[i] = wrapUnit(phase + (Modulated ? pms[i] : 0.0f));
        phase += inc;
        if (phase >= 1.0f || phase < 0.0f) {
            phase -= std::floor(phase);
            if (phase >= 1.0f) phase = 0.0f;
            rphase = phase;
            from = i + 1;
        }
    }
    return from;
}

// heldReadPhases for a main phase in [+0, 1) and an increment in (0, 1), unmodulated or (Modulated)
// offset by pms: the same read phases and accumulators, the adds that round alike (see
// oscillator::addUntilOneHeld, whose run steps it shares) taken a run at a time, each run's read
// phases written eight frames at a time from their bits. mapped holds at least n + 7 frames.
template <bool Modulated>
[[gnu::always_inline]] inline int risingReadPhases(float& phase, float& rphase, float inc, const float* pms,
                                                   float* mapped, int n, oscillator::HeldRunSteps& steps) {
    const std::uint32_t incBits = std::bit_cast<std::uint32_t>(inc);
    typedef std::uint32_t Bits __attribute__((vector_size(32)));
    float x = phase;
    int from = -1;
    int i = 0;
    const auto writeRun = [mapped](std::uint32_t bits, std::uint32_t step, int at, std::uint32_t k)
        __attribute__((always_inline)) {
        // the run's frames read x and the k - 1 sums after it; whole groups, the frames past the run
        // written again by what follows it
        Bits group = bits + Bits{0, 1, 2, 3, 4, 5, 6, 7} * step;
        const Bits eight = Bits{} + 8u * step;
        for (std::uint32_t j = 0; j < k; j += 8) {
            std::memcpy(mapped + at + j, &group, sizeof group);
            group += eight;
        }
    };
    const std::uint32_t start = std::bit_cast<std::uint32_t>(x);
    if (start == steps.runFrom && incBits == steps.runIncrement && steps.runLeft >= static_cast<std::uint32_t>(n)) {
        // the block lies on the run the last one ended on
        const auto k = static_cast<std::uint32_t>(n);
        writeRun(start, steps.runStep, 0, k);
        x = std::bit_cast<float>(start + k * steps.runStep);
        steps.runFrom = std::bit_cast<std::uint32_t>(x);
        steps.runLeft -= k;
        i = n;
    } else if (!steps.valid || steps.incrementBits != incBits) {
        steps.units.fill(oscillator::HeldRunSteps::kUnknown);
        steps.incrementBits = incBits;
        steps.valid = true;
    }
    while (i < n) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
        const int biased = static_cast<int>(bits >> 23);  // below 127: x < 1
        if (biased != 0) {
            const std::int32_t w = steps.at(inc, biased);
            if (w >= 0) {
                const auto left = static_cast<std::uint32_t>(n - i);
                // grid units to the last value a step clear of the binade's edge
                const std::uint32_t room = 0xffffffu - ((bits & 0x7fffffu) | 0x800000u);
                const std::uint32_t frames = w == 0 ? 0xffffffffu : room / static_cast<std::uint32_t>(w);
                const std::uint32_t k = std::min(frames, left);
                const auto step = static_cast<std::uint32_t>(w);
                writeRun(bits, step, i, k);
                x = std::bit_cast<float>(bits + k * step);
                i += static_cast<int>(k);
                if (i == n) {
                    steps.runFrom = std::bit_cast<std::uint32_t>(x);
                    steps.runIncrement = incBits;
                    steps.runStep = step;
                    steps.runLeft = frames - k;
                    break;
                }
            }
        }
        mapped[i] = x;
        x += inc;
        ++i;
        if (x >= 1.0f) {
            x -= std::floor(x);
            if (x >= 1.0f) x = 0.0f;
            rphase = x;
            from = i;
        }
    }
    phase = x;
    if constexpr (Modulated) {
        // the offsets in a pass of their own; read phases they move out of [0, 1) wrapped after it
        int outside = 0;  // an int, so that the loop vectorises
        for (int j = 0; j < n; ++j) {
            const float y = mapped[j] + pms[j];
            mapped[j] = y;
            outside |= !(y >= 0.0f && y < 1.0f);
        }
        if (outside)
            for (int j = 0; j < n; ++j) mapped[j] = wrapUnit(mapped[j]);
    }
    return from;
}

using OwedResonance = QXPhaseDistortionOscillator::OwedResonance;

// The resonance's frame adds, each wrapping by one cycle.
void addResonance(float& rphase, float increment, int frames) {
    for (int i = 0; i < frames; ++i) {
        rphase += increment;
        if (rphase >= 1.0f) rphase -= 1.0f;
    }
}

// The resonance adds of an n-frame block at increment rinc owed, its main phase last wrapped
// `from` frames in (-1: not within the block; the wrap restarted the resonance and dropped what
// was owed). Adds owed at another increment, or too many of them, are made first.
[[gnu::always_inline]] inline void oweResonance(float& rphase, OwedResonance& owed, float rinc, int n, int from) {
    // a pitch too slow to restart the resonance makes its adds a few blocks' worth at a time
    constexpr int kMostOwed = 1 << 12;
    if (from >= 0) {
        owed = {n - from, rinc};
    } else if (owed.frames > 0 &&
               (std::bit_cast<std::uint32_t>(owed.increment) != std::bit_cast<std::uint32_t>(rinc) ||
                owed.frames > kMostOwed)) {
        addResonance(rphase, owed.increment, owed.frames);
        owed = {n, rinc};
    } else {
        owed = {owed.frames + n, rinc};
    }
}

// The main and resonance accumulators over a block, as the frame loop moves them: the increments
// of each frame (Held: the first frame's, every frame). Rising: a main phase not below 0 and
// increments not negative, so the phase never falls below 0.
template <bool Held, bool Rising>
void runAccumulators(float& mainPhase, float& resonancePhase, OwedResonance& owed,
                     oscillator::HeldRunSteps& runSteps, const float* inc, const float* rinc, int n) {
    float phase = mainPhase;
    float rphase = resonancePhase;
    const float heldInc = inc[0], heldRinc = rinc[0];
    if constexpr (Held && Rising) {
        // The main phase in runs of adds that round alike. The resonance's adds are owed from
        // the last restart on, as each main cycle restarts it: a cycle that ends before they are
        // needed drops them.
        int done = 0, from = -1;
        while (done < n) {
            done += oscillator::addUntilOneHeld(phase, heldInc, n - done, runSteps);
            if (phase >= 1.0f) {
                phase -= std::floor(phase);
                if (phase >= 1.0f) phase = 0.0f;
                rphase = phase;
                from = done;
            }
        }
        constexpr int kMostOwed = 1 << 20;
        if (from >= 0) {
            owed = {n - from, heldRinc};
        } else if (owed.frames > 0 && (std::bit_cast<std::uint32_t>(owed.increment) !=
                                           std::bit_cast<std::uint32_t>(heldRinc) ||
                                       owed.frames > kMostOwed)) {
            addResonance(rphase, owed.increment, owed.frames);
            owed = {n, heldRinc};
        } else {
            owed = {owed.frames + n, heldRinc};
        }
        mainPhase = phase;
        resonancePhase = rphase;
        return;
    }
    addResonance(rphase, owed.increment, owed.frames);
    owed = {};
    for (int i = 0; i < n; ++i) {
        phase += Held ? heldInc : inc[i];
        rphase += Held ? heldRinc : rinc[i];
        if (rphase >= 1.0f) rphase -= 1.0f;
        if (phase >= 1.0f || (!Rising && phase < 0.0f)) {
            phase -= std::floor(phase);
            if (phase >= 1.0f) phase = 0.0f;
            rphase = phase;
        }
    }
    mainPhase = phase;
    resonancePhase = rphase;
}

}  // namespace

QXPhaseDistortionOscillator::QXPhaseDistortionOscillator(float sampleRate, int frames, int* addressCounter,
                                                         int index)
    : QXDSPOscillator(sampleRate, addressCounter, index) {
    maxFrames = frames;
    const int capacity = std::max(frames, kMaxBlockFrames);
    mappedPhaseBuffer.assign(static_cast<std::size_t>(capacity), 0.0f);
    resonancePhaseBuffer.assign(static_cast<std::size_t>(capacity), 0.0f);
    zeros_.assign(static_cast<std::size_t>(capacity), 0.0f);
    brightnessBuffer_.assign(static_cast<std::size_t>(capacity), 0.0f);
    waveBuffer_.assign(static_cast<std::size_t>(capacity), 0);
    for (std::vector<float>* buffer : {&frequencyBuffer_, &incrementBuffer_, &resonanceIncrementBuffer_,
                                       &phaseOffsetBuffer_, &noiseTargetBuffer_})
        buffer->assign(static_cast<std::size_t>(capacity), 0.0f);
    _init();

    using Unit = QXDSPParameterUnit;
    initParameter("oscX", "OSC X" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &oscX);
    initParameter("oscY", "OSC Y" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &oscY);
    initParameter("brightness", "Brightness" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 0.5f,
                  &brightness);
    initParameter("pmAmount", "PM Amount" + nameSuffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 1.0f,
                  &pmAmount);
    brightness.flags = kQXDSPParameterExponentialFlags;
    pmAmount.flags = kQXDSPParameterExponentialFlags;

    initTPT(&noiseFilter);
    setSampleRate(sampleRate);
}

void QXPhaseDistortionOscillator::setSampleRate(float rate) {
    sampleRate = rate;
    // falls by 60 dB in sampleRate * 500 / 256000 samples
    brightnessSmoothing = dspmath::smoothingCoefficient(0.001f, static_cast<double>(rate) * 500.0 / 256.0 * 0.001);
    // the noise's cached cutoff holds in hertz; its coefficient was for the old rate
    tptUpdateCoefficients(&noiseFilter, rate);
}

QXPhaseDistortionOscillator::QXPhaseDistortionOscillator(float sampleRate, int frames, int* addressCounter)
    : QXPhaseDistortionOscillator(sampleRate, frames, addressCounter, 0) {}

void QXPhaseDistortionOscillator::_init() {
    _generateWaveInTable(5, phaseTable.data());
    _generateWaveInTable(0, resonanceTable.data());
}

void QXPhaseDistortionOscillator::setModMatrix(QXDSPModMatrix* matrix, bool global, bool isPublic) {
    QXDSPOscillator::setModMatrix(matrix, global, isPublic);
    // the source slots move here alone: the buffers looked up again
    modulation_ = {};
    coarseZeros_.watch({oscOctave.address, oscSemitones.address});
}

void QXPhaseDistortionOscillator::runGenerator(float* out, float* /*aux*/, int frames, float /*tempo*/) {
    if (!out) return;
    // a longer block's buffers cut to 64 frames or fewer render in full, to the same bits
    if (steady_.valid && frames >= 8 && frames <= 64 && _renderSteady(out, frames)) return;
    _render(out, frames);
}

void QXPhaseDistortionOscillator::runGenerator(int frames, float tempo) {
    if (steady_.valid && frames >= 8 && frames <= 64) {
        _renderSteadyOrFull(frames, tempo);
        return;
    }
    QXDSPOscillator::runGenerator(frames, tempo);
}

void QXPhaseDistortionOscillator::advancePhases(int frames) {
    if (steadyAdvance_.valid && frames >= 8 && _advanceSteady(frames)) return;
    _render(nullptr, frames);
}

float QXPhaseDistortionOscillator::currentResonancePhase() {
    _settleResonance(resonancePhase);
    return resonancePhase;
}

void QXPhaseDistortionOscillator::_settleResonance(float& rphase) {
    addResonance(rphase, owedResonance_.increment, owedResonance_.frames);
    owedResonance_ = {};
}

// inlined into the render, whose clones it takes
[[gnu::always_inline]] inline bool QXPhaseDistortionOscillator::_shapeReadPhases(float* phases, const float* mWidth,
                                                                                 bool widthHeld, int n) {
    const float width0 = oscPulsewidth.value;
    int any = 0;  // an int, so that the check vectorises
    if (widthHeld) {
        // -0 and +0 alike give no width
        any = width0 + mWidth[0] > 0.0f;
    } else {
        for (int i = 0; i < n; ++i) any |= width0 + mWidth[i] > 0.0f;
    }
    if (!any) return false;
    for (int i = 0; i < n; ++i) {
        float s = width0 + mWidth[i];
        s = s > 0.0f ? (s < 1.0f ? s : 1.0f) : 0.0f;  // NaN reads as 0
        const float d = kHalfCycle - kShapeRange * s;
        const float p = phases[i];
        phases[i] = p < d ? kHalfCycle * p / d : kHalfCycle + kHalfCycle * (p - d) / (1.0f - d);
    }
    return true;
}

// inlined into the render, whose clones it takes
[[gnu::always_inline]] inline bool QXPhaseDistortionOscillator::heldLanes(const ModulationBuffers& buffers,
                                                                              const std::uint32_t* lanes, int n) {
    typedef std::uint32_t Bits __attribute__((vector_size(32)));
    // the kept lanes in one load, each spread over a group
    typedef std::uint32_t Four __attribute__((vector_size(16)));
    Four kept;
    std::memcpy(&kept, lanes, sizeof kept);
    const Bits freq = __builtin_shufflevector(kept, kept, 0, 0, 0, 0, 0, 0, 0, 0);
    const Bits cents = __builtin_shufflevector(kept, kept, 1, 1, 1, 1, 1, 1, 1, 1);
    const Bits bright = __builtin_shufflevector(kept, kept, 2, 2, 2, 2, 2, 2, 2, 2);
    const Bits wave = __builtin_shufflevector(kept, kept, 3, 3, 3, 3, 3, 3, 3, 3);
    // the bits that differ from the kept lanes', or-ed together
    Bits differs{};
    const auto look = [&](int g) __attribute__((always_inline)) {
        Bits f, c, b, w;
        std::memcpy(&f, buffers[0] + g, sizeof f);
        std::memcpy(&c, buffers[1] + g, sizeof c);
        std::memcpy(&b, buffers[2] + g, sizeof b);
        std::memcpy(&w, buffers[3] + g, sizeof w);
        differs |= (f ^ freq) | (c ^ cents) | (b ^ bright) | (w ^ wave);
    };
    // whole groups of eight, then one that ends at the last frame
    int i = 0;
    for (; i + 8 <= n; i += 8) look(i);
    if (i < n) look(n - 8);
    return plat::noLaneSet(reinterpret_cast<plat::LaneMask>(differs));
}

// inlined into each render routine, whose clones it takes
[[gnu::always_inline]] inline const QXPhaseDistortionOscillator::ModulationBuffers&
QXPhaseDistortionOscillator::_modulationBuffers() {
    // the buffers looked up again only when the matrix moves them
    return modulation_.of(modMatrix, [this](const QXDSPModMatrix* matrix, auto& found) {
        const QXDSPParameter* const parameters[] = {&oscFreq,  &oscCents,      &brightness,
                                                    &oscWave,  &oscPhaseModulation, &pmAmount,
                                                    &oscPulsewidth, &oscOctave, &oscSemitones};
        static_assert(std::size(parameters) == kModulationBuffers);
        for (std::size_t i = 0; i < found.size(); ++i)
            found[i] = oscillator::modulationOrZeros(matrix, *parameters[i], zeros_.data());
        const auto local = [matrix](std::int32_t index) -> float* {
            return index >= 0 && index < QXDSPModMatrix::kSlots ? matrix->sourceBuffers[static_cast<std::size_t>(index)]
                                                                : nullptr;
        };
        source_ = matrix && local(rightSourceIndex) ? local(leftSourceIndex) : nullptr;
        mostFrames_ = matrix ? std::min(static_cast<int>(mappedPhaseBuffer.size()), matrix->blockSize)
                             : static_cast<int>(mappedPhaseBuffer.size());
    });
}

// A block longer than the position buffers, or than the matrix's buffers (as the last look-up
// found them), is cut to their length.
[[gnu::always_inline]] inline int QXPhaseDistortionOscillator::_blockFrames(int frames) const {
    return std::min(frames, mostFrames_);
}

// An advance that reads as the last steady one: the accumulators alone, as the render's held way
// moves them. The scalars and the modulation's first frames in two groups of eight words,
// compared with the kept ones in two vector compares. Apart from the render, so that it pays none
// of the render's set-up.
PLAT_WIDE_VECTOR_CLONES bool QXPhaseDistortionOscillator::_advanceSteady(int frames) {
    if (tablesGenerated <= 0) return false;
    const ModulationBuffers& buffers = _modulationBuffers();
    const int n = _blockFrames(frames);
    if (n < 8) return false;
    const auto bits = plat::floatBits;
    const float* mFreq = buffers[0];
    const float f0 = oscFreq.value;
    const bool attached = modMatrix != nullptr;
    typedef std::uint32_t Words __attribute__((vector_size(32)));
    const Words low = {bits(f0),
                       bits(oscCents.value),
                       bits(brightness.value),
                       bits(oscWave.value),
                       bits(oscOctave.value),
                       bits(buffers[7][0]),
                       bits(oscSemitones.value),
                       bits(buffers[8][0])};
    const Words high = {bits(sampleRate),
                        bits(brightnessSmoothing),
                        bits(smoothedBrightness),
                        static_cast<std::uint32_t>(attached),
                        bits(mFreq[0]),
                        bits(buffers[1][0]),
                        bits(buffers[2][0]),
                        bits(buffers[3][0])};
    Words keptLow, keptHigh;
    std::memcpy(&keptLow, steadyAdvance_.scalars.data(), sizeof keptLow);
    std::memcpy(&keptHigh, steadyAdvance_.scalars.data() + 8, sizeof keptHigh);
    if (!plat::noLaneSet(reinterpret_cast<plat::LaneMask>((low ^ keptLow) | (high ^ keptHigh))) ||
        !heldLanes(buffers, steadyAdvance_.scalars.data() + 12, n) || !_coarseKnownStill(n))
        return false;
    float phase = mainPhase;
    float rphase = resonancePhase;
    const float inc[1] = {heldSetUp_.increment}, rinc[1] = {heldSetUp_.resonanceIncrement};
    if (inc[0] >= 0.0f && rinc[0] >= 0.0f && phase >= 0.0f)
        runAccumulators<true, true>(phase, rphase, owedResonance_, mainRunSteps_, inc, rinc, n);
    else
        runAccumulators<true, false>(phase, rphase, owedResonance_, mainRunSteps_, inc, rinc, n);
    mainPhase = phase;
    resonancePhase = rphase;
    if (attached) modulatedFrequency = f0 + mFreq[n - 1];
    frequency = heldSetUp_.frequency;
    steady_.valid = false;
    return true;
}

// A block whose settings, modulation and smoothed brightness are all as at the last steady block
// renders straight from the held set-up: its phase offsets, read phases, then the fused pass.
// Short blocks alone, where the set-up is a large share: a longer one whose check fails would scan
// its buffers twice. Apart from the render, so that it pays none of the render's set-up.
#ifdef PD_TRANSFER_GATHER
__attribute__((target("avx2"))) bool QXPhaseDistortionOscillator::_renderSteady(float* out, int frames) {
    return _steadyBlock(out, frames);
}

__attribute__((target("avx2"))) void QXPhaseDistortionOscillator::_renderSteadyOrFull(int frames, float tempo) {
    if (!_steadyBlock(nullptr, frames)) QXDSPOscillator::runGenerator(frames, tempo);
}

__attribute__((target("avx2"), always_inline)) inline bool QXPhaseDistortionOscillator::_steadyBlock(float* out,
                                                                                                    int frames) {
    if (tablesGenerated <= 0) return false;
    const ModulationBuffers& buffers = _modulationBuffers();
    const int n = _blockFrames(frames);
    if (!out) out = source_;
    if (n < 8 || !out) return false;
    const auto bits = plat::floatBits;
    const float f0 = oscFreq.value;
    const float phaseOffset0 = oscPhaseModulation.value;
    const float amount = pmAmount.value;
    const bool attached = modMatrix != nullptr;
    // the settings while no parameter is written, the other scalars in one vector compare
    typedef std::uint32_t Words __attribute__((vector_size(32)));
    const Words now = {bits(buffers[7][0]),       bits(buffers[8][0]),       bits(sampleRate),
                       bits(brightnessSmoothing), bits(smoothedBrightness), static_cast<std::uint32_t>(attached),
                       0u,                        0u};
    Words kept;
    std::memcpy(&kept, steady_.scalars.data(), sizeof kept);
    const std::uint64_t writes = QXDSPWriteCount::current();
    if (writes != steady_.writes) [[unlikely]] {
        // a parameter written: the settings compared with the kept ones, kept under the new count while
        // they hold
        const Steady::Settings settings = {bits(oscFreq.value),   bits(oscCents.value),  bits(brightness.value),
                                           bits(oscWave.value),   bits(oscOctave.value), bits(oscSemitones.value)};
        if (!sameWords(settings, steady_.settings)) return false;
        steady_.writes = writes;
    }
    bool phaseZero = false;
    if (!noBitSet(reinterpret_cast<__m256i>(now ^ kept)) ||
        !steadyLanes(buffers.data(), steady_.lanes, pulsewidthShapes ? oscPulsewidth.value.load() : 0.0f,
                     pulsewidthShapes, amount, n, phaseZero) ||
        !_coarseKnownStill(n))
        return false;
    // the held set-up stays as it is
    steadyAdvance_.valid = false;
    float* mapped = mappedPhaseBuffer.data();
    float* pms = phaseOffsetBuffer_.data();
    float phase = mainPhase;
    float rphase = resonancePhase;
    const float inc = heldSetUp_.increment;
    // the waves read here read no resonance: its adds are owed
    int from;
    const bool rising = inc > 0.0f && inc < 1.0f;
    if (!(phaseOffset0 == 0.0f && phaseZero) &&
        phaseOffsets(phaseOffset0, buffers[4], amount, buffers[5], pms, n)) {
        // a -0 phase reads -0 plus the offset: frame by frame
        from = rising && plat::floatBits(phase) < plat::floatBits(1.0f)
                   ? risingReadPhases<true>(phase, rphase, inc, pms, mapped, n, mainRunSteps_)
                   : heldReadPhases<true>(phase, rphase, inc, pms, mapped, n);
    } else if (rising && phase >= 0.0f && phase < 1.0f) {
        phase += 0.0f;  // a -0 reads as +0
        from = risingReadPhases<false>(phase, rphase, inc, pms, mapped, n, mainRunSteps_);
    } else {
        from = heldReadPhases<false>(phase, rphase, inc, pms, mapped, n);
    }
    oweResonance(rphase, owedResonance_, heldSetUp_.resonanceIncrement, n, from);
    mainPhase = phase;
    resonancePhase = rphase;
    if (attached) modulatedFrequency = f0 + buffers[0][n - 1];
    frequency = heldSetUp_.frequency;
    // the kept transfer read in each group, where its loads fold into the arithmetic: no set-up (the
    // stores to out might alias it, so they stay there)
    const auto spread = [this](int k) __attribute__((always_inline, target("avx2"))) {
        return _mm256_loadu_ps(steady_.transfer[static_cast<std::size_t>(k)].data());
    };
    transferAndLookUp(mapped, spread, phaseTable.data(), kOutputScale, level.value, out, n);
    if (noiseAmount > 0.0f) addNoise(out, n);
    return true;
}
#else
bool QXPhaseDistortionOscillator::_renderSteady(float*, int) { return false; }
void QXPhaseDistortionOscillator::_renderSteadyOrFull(int frames, float tempo) {
    QXDSPOscillator::runGenerator(frames, tempo);
}
#endif

// The frequencies of a block whose octave or semitone modulation moves within it, before their
// bounds: each frame's whole shifts and ratios as coarseTuning forms a block's, formed again only
// where a shift changes, and the cents ratio held (centsHeld) or formed frame by frame.
[[gnu::noinline]] void QXPhaseDistortionOscillator::_coarseFrequencies(const ModulationBuffers& buffers, bool centsHeld,
                                                                      float centsRatio, float* freq, int n) const {
    const float f0 = oscFreq.value, cents = oscCents.value, octave = oscOctave.value, semitones = oscSemitones.value;
    const float *mFreq = buffers[0], *mCents = buffers[1], *mOctave = buffers[7], *mSemitones = buffers[8];
    float octaveShift = std::trunc(mOctave[0]), semitoneShift = std::trunc(mSemitones[0]);
    float octaveRatio = pitchShift(12.0f * octave) * pitchShift(12.0f * octaveShift);
    float semitoneRatio = pitchShift(semitones) * pitchShift(semitoneShift);
    for (int i = 0; i < n; ++i) {
        const float o = std::trunc(mOctave[i]), s = std::trunc(mSemitones[i]);
        if (!plat::sameBits(o, octaveShift)) {
            octaveShift = o;
            octaveRatio = pitchShift(12.0f * octave) * pitchShift(12.0f * o);
        }
        if (!plat::sameBits(s, semitoneShift)) {
            semitoneShift = s;
            semitoneRatio = pitchShift(semitones) * pitchShift(s);
        }
        const float ratio = centsHeld ? centsRatio : pitchShift((cents + mCents[i]) / 100.0f);
        freq[i] = (f0 + mFreq[i]) * octaveRatio * semitoneRatio * ratio;
    }
}

PLAT_WIDE_VECTOR_CLONES
void QXPhaseDistortionOscillator::_render(float* out, int frames) {
    if (tablesGenerated <= 0) return;
    // before any setting is read: a write after it leaves the count past what a steady block keeps
    [[maybe_unused]] const std::uint64_t writes = QXDSPWriteCount::current();

    const bool attached = modMatrix != nullptr;
    const ModulationBuffers& buffers = _modulationBuffers();
    const int n = _blockFrames(frames);
    if (n <= 0) return;
    const float* mFreq = buffers[0];
    const float* mCents = buffers[1];
    const float* mBrightness = buffers[2];
    const float* mWave = buffers[3];
    const float* mPhase = buffers[4];
    const float* mPmAmount = buffers[5];
    const float* mWidth = buffers[6];
    const float f0 = oscFreq.value;
    const float cents = oscCents.value;
    const float b0 = brightness.value;
    const float waveValue = oscWave.value;
    const float phaseOffset0 = oscPhaseModulation.value;
    const auto bits = plat::floatBits;

    // the held set-up may change below
    steadyAdvance_.valid = false;
#ifdef PD_TRANSFER_GATHER
    steady_.valid = false;
    const float smoothedBefore = smoothedBrightness;
#endif
    const auto [octaveRatio, semitoneRatio] = oscillator::coarseTuning(*this, buffers[7], buffers[8]);
    // the wave's whole number, worked out again only when its setting changes
    if (!plat::sameBits(waveValue, waveSetting_)) {
        waveSetting_ = waveValue;
        waveIndex_ = roundedIndex(waveValue);
    }
    const int wave0 = waveIndex_;
    const float pmAmount0 = pmAmount.value;
    const float sr = sampleRate;
    const float nyquist = 0.5f * sr;
    // A block whose pitch, brightness and wave hold forms its settings for the first frame alone:
    // every frame's are the same, and the frame loops read them as constants.
    // The holds of every modulation buffer the block reads, in one look (buffers of zeros without a matrix).
    // the octave and semitone modulation looked at unless known to hold 0
    const bool coarseRead = !_coarseKnownStill(n);
    const std::uint64_t switches = UnfedZeros::beforeLook();
    const BlockHolds holds = !attached ? BlockHolds{true, true, true, true}
                             : n >= 8  ? lookForHolds(mCents, mFreq, mBrightness, mWave, mPhase, mWidth, buffers[7],
                                                      buffers[8], coarseRead, n)
                                       : shortBlockHolds(buffers, coarseRead, n);
    if (attached && coarseRead && holds.coarse && buffers[7][0] == 0.0f && buffers[8][0] == 0.0f)
        coarseZeros_.found(*modMatrix, n, switches);
    const bool held = holds.settings;
    // A held block whose settings come from the same bits as the last held block's takes that
    // block's pitch, increments, brightness target and wave as they were formed.
    const HeldSetUp::Key key = {bits(f0),           bits(mFreq[0]),        bits(cents),     bits(mCents[0]),
                                bits(octaveRatio),  bits(semitoneRatio),   bits(sr),        bits(b0),
                                bits(mBrightness[0]), static_cast<std::uint32_t>(wave0), bits(mWave[0]),
                                static_cast<std::uint32_t>(attached)};
    const bool kept = held && heldSetUp_.valid && sameWords(heldSetUp_.key, key);
    // cents modulation that holds over the block needs one power of two, not one a frame
    const bool centsHeld = attached && (held || oscillator::allEqual(mCents, n));
    const float centsRatio = kept ? 1.0f : pitchShift((centsHeld ? cents + mCents[0] : cents) / 100.0f);
    const int m = held ? 1 : n;  // frames whose settings are formed

    // Per-frame settings in passes the compiler vectorises, then the phases frame by frame with
    // their state in locals, then the phase transfer. Each value is formed as a single per-frame
    // loop would form it.
    float* mapped = mappedPhaseBuffer.data();  // the read phase until the transfer maps it
    float* resonance = resonancePhaseBuffer.data();
    float* bright = brightnessBuffer_.data();  // the brightness target, then its smoothed value
    std::int32_t* waves = waveBuffer_.data();
    float* freq = frequencyBuffer_.data();
    float* inc = incrementBuffer_.data();
    float* rinc = resonanceIncrementBuffer_.data();
    float* pms = phaseOffsetBuffer_.data();
    float fm = attached ? f0 + mFreq[n - 1] : modulatedFrequency;
    if (kept) {
        freq[0] = heldSetUp_.frequency;
        inc[0] = heldSetUp_.increment;
        bright[0] = heldSetUp_.target;
    } else if (attached) {
        if (!holds.coarse) {
            // the octave or the semitones move within the block: each frame at its own whole shift
            _coarseFrequencies(buffers, centsHeld, centsRatio, freq, n);
        } else if (centsHeld) {
            for (int i = 0; i < m; ++i) freq[i] = (f0 + mFreq[i]) * octaveRatio * semitoneRatio * centsRatio;
        } else {
            for (int i = 0; i < n; ++i)
                freq[i] = (f0 + mFreq[i]) * octaveRatio * semitoneRatio * pitchShift((cents + mCents[i]) / 100.0f);
        }
    } else {
        std::fill_n(freq, m, f0 * octaveRatio * semitoneRatio * centsRatio);
    }
    for (int i = 0; i < (kept ? 0 : m); ++i) {
        const float x = freq[i];
        // oscillator::boundedFrequency without branches
        const float held = x > nyquist ? nyquist : x;
        freq[i] = std::fabs(x) <= std::numeric_limits<float>::max() && !(x < 0.0f) ? held : 0.0f;
        inc[i] = freq[i] / sr;
        bright[i] = std::min(std::max(b0 + mBrightness[i] - freq[i] / kBrightnessFrequency, 0.0f), 1.0f);
    }

    // the wave: one over the block unless its modulation moves
    const bool waveHeld = held || oscillator::allEqual(mWave, n);
    int wMin = kLastWave, wMax = 0;
    if (kept) {
        wMin = wMax = heldSetUp_.wave;
    } else if (waveHeld) {
        wMin = wMax = std::clamp(dspmath::truncSaturatedEarly(static_cast<float>(wave0) + mWave[0]), 0, kLastWave);
    } else {
        for (int i = 0; i < n; ++i) {
            const int w = std::clamp(dspmath::truncSaturatedEarly(static_cast<float>(wave0) + mWave[i]), 0, kLastWave);
            waves[i] = w;
            wMin = std::min(wMin, w);
            wMax = std::max(wMax, w);
        }
    }
    const int w = waveHeld ? wMin : waves[n - 1];
    // Waves 0 to 2 share the look-up; 3, 4 and 5 each read the output their own way. A block whose
    // frames take more than one of these ways renders each run of frames its own way.
    const bool oneWay = wMax <= 2 || wMin == wMax;
    const auto resonanceIncrement = [sr](int wave, float f, float b) __attribute__((always_inline)) {
        const float range = wave == 3 ? kResonanceRangeWave3 : kResonanceRange - f;
        if (wave > 2) b = b * b * b;
        return (f + b * range) / sr;
    };
    if (kept) {
        rinc[0] = heldSetUp_.resonanceIncrement;
    } else if (waveHeld) {
        // the wave a constant of each loop, so every one vectorises
        if (w == 3) {
            for (int i = 0; i < m; ++i) rinc[i] = resonanceIncrement(3, freq[i], bright[i]);
        } else if (w > 2) {
            for (int i = 0; i < m; ++i) rinc[i] = resonanceIncrement(4, freq[i], bright[i]);
        } else {
            for (int i = 0; i < m; ++i) rinc[i] = resonanceIncrement(0, freq[i], bright[i]);
        }
    } else {
        for (int i = 0; i < n; ++i) rinc[i] = resonanceIncrement(waves[i], freq[i], bright[i]);
    }
    if (held && !kept) heldSetUp_ = {key, freq[0], inc[0], bright[0], rinc[0], w, true};
    // each frame's target (cubed past wave 2) drives the noise wave's filter; the resonance
    // positions, which that wave does not read, hold them
    float* noiseTargets = oneWay ? resonance : noiseTargetBuffer_.data();
    if (out && (oneWay ? w == 5 : wMax == 5)) {
        if (held)
            std::fill_n(noiseTargets, n, bright[0] * bright[0] * bright[0]);
        else
            for (int i = 0; i < n; ++i) noiseTargets[i] = bright[i] * bright[i] * bright[i];
    }
    float smoothed = smoothedBrightness;
    const float smoothing = brightnessSmoothing;
    // A smoothed value that one step leaves where it is, under a target held over the block, stays
    // there every frame: the block is that value, without the serial recursion.
    const float settled = smoothing * (smoothed - bright[0]) + bright[0];
    // with held settings and a settled brightness, every frame reads that one value
    const bool brightHeld = held && settled == smoothed;
    if (brightHeld) {
        if (out) smoothed = settled;  // as the frames' smoothing leaves it (+0 for -0)
    } else if (held && !out) {
        // nothing reads the smoothed values of the frames, only the last
        const float target = bright[0];
        for (int i = 0; i < n; ++i) smoothed = smoothing * (smoothed - target) + target;
    } else if (held) {
        const float target = bright[0];
        for (int i = 0; i < n; ++i) {
            smoothed = smoothing * (smoothed - target) + target;
            bright[i] = smoothed;
        }
    } else if (settled == smoothed && oscillator::allEqual(bright, n)) {
        std::fill_n(bright, n, settled);
        smoothed = settled;
    } else {
        for (int i = 0; i < n; ++i) {
            smoothed = smoothing * (smoothed - bright[i]) + bright[i];
            bright[i] = smoothed;
        }
    }

    // Phase modulation in cycles offsets where the waveform is read; the accumulators, and so
    // the pitch, stay as they are. A non-finite input reads as 0. Without an output only the
    // accumulators move on: nothing reads the offsets or the read positions.
    // A zero offset with a zero input is no modulation whatever the amount (a non-finite product
    // reads as 0 too): no pass over the frames.
    // (a phase buffer holding +0 or -0 holds 0: those compare equal)
    const bool unmodulated = !out || (phaseOffset0 == 0.0f && holds.phase && mPhase[0] == 0.0f);
    const bool modulated = !unmodulated && phaseOffsets(phaseOffset0, mPhase, pmAmount0, mPmAmount, pms, n);

    // The frame loop comes in variants without phase modulation and without resonance positions
    // (read by waves 3 and 4 only), which skip what they would not use.
    float phase = mainPhase;
    float rphase = resonancePhase;
    const float heldInc = inc[0], heldRinc = rinc[0];
    const auto runPhases = [&]<bool Modulated, bool Resonance, bool Held>() __attribute__((always_inline)) {
        for (int i = 0; i < n; ++i) {
            const float frameInc = Held ? heldInc : inc[i];
            const float frameRinc = Held ? heldRinc : rinc[i];
            const float pm = Modulated ? pms[i] : 0.0f;
            const float readPhase = wrapUnit(phase + pm);
            float readResonance = rphase;
            if (Modulated && pm != 0.0f) {
                // The resonance restarts with every main cycle, so it is read at the offset phase
                // too: moved by the offset at its own speed within this cycle, or restarted from the
                // read phase when the offset reaches into a neighbouring cycle.
                float ratio = frameInc > 0.0f ? frameRinc / frameInc : 0.0f;
                if (!std::isfinite(ratio)) ratio = 0.0f;
                const float shifted = phase + pm;
                const bool sameCycle = shifted >= 0.0f && shifted < 1.0f;
                readResonance = wrapUnit(sameCycle ? rphase + pm * ratio : readPhase * ratio);
            }

            mapped[i] = readPhase;
            if (Resonance) resonance[i] = kTableLength * readResonance;

            phase += frameInc;
            rphase += frameRinc;
            if (rphase >= 1.0f) rphase -= 1.0f;
            // wrapped with floor rather than by repeated subtraction: bounded time for any increment
            if (phase >= 1.0f || phase < 0.0f) {
                phase -= std::floor(phase);
                if (phase >= 1.0f) phase = 0.0f;  // a tiny negative phase rounds up to 1
                rphase = phase;                   // the resonance restarts with every main cycle
            }
        }
    };
    const bool resonanceRead = out && (oneWay ? w == 3 || w == 4 : wMin <= 4 && wMax >= 3);
    // a rendered block reads the resonance frame by frame: the adds owed to it first
    if (out && owedResonance_.frames > 0) _settleResonance(rphase);
    if (!out && held && inc[0] >= 0.0f && rinc[0] >= 0.0f && phase >= 0.0f)
        runAccumulators<true, true>(phase, rphase, owedResonance_, mainRunSteps_, inc, rinc, n);
    else if (!out && held)
        runAccumulators<true, false>(phase, rphase, owedResonance_, mainRunSteps_, inc, rinc, n);
    else if (!out)
        runAccumulators<false, false>(phase, rphase, owedResonance_, mainRunSteps_, inc, rinc, n);
    else if (held && modulated)
        resonanceRead ? runPhases.operator()<true, true, true>() : runPhases.operator()<true, false, true>();
    else if (held)
        resonanceRead ? runPhases.operator()<false, true, true>() : runPhases.operator()<false, false, true>();
    else if (modulated)
        resonanceRead ? runPhases.operator()<true, true, false>() : runPhases.operator()<true, false, false>();
    else
        resonanceRead ? runPhases.operator()<false, true, false>() : runPhases.operator()<false, false, false>();
    mainPhase = phase;
    resonancePhase = rphase;
    smoothedBrightness = smoothed;
    modulatedFrequency = fm;
    frequency = freq[m - 1];
    if (!out) {
        // the smoothed brightness left as it was: the next advance may move the accumulators alone
        if (held && brightHeld && n >= 8)
            steadyAdvance_ = {{bits(f0), bits(cents), bits(b0), bits(waveValue), bits(oscOctave.value),
                               bits(buffers[7][0]), bits(oscSemitones.value), bits(buffers[8][0]), bits(sr),
                               bits(smoothing), bits(smoothed), static_cast<std::uint32_t>(attached), key[1], key[3],
                               key[8], key[10]},
                              true};
        return;
    }
    // the phases are shaped in every build; only the gathered transfer reads the answer
    [[maybe_unused]] const bool shaped =
        pulsewidthShapes && (oneWay ? w : wMin) != kLastWave && _shapeReadPhases(mapped, mWidth, holds.width, n);

#ifdef PD_TRANSFER_GATHER
    // the usual held block: the transfer, the look-up and the output scale in one pass
    if (wMin == wMax && brightHeld && w <= 2 && n >= 8 && __builtin_cpu_supports("avx2")) {
        // the transfer spread where the steady block keeps it
        transferAndLookUpApart(mapped, transferFor(w, settled), steady_.transfer, phaseTable.data(), kOutputScale,
                               level.value, out, n);
        // the next block may take the steady path while everything this one read holds, and the
        // smoothed brightness is where its smoothing leaves it
        if (!shaped && plat::sameBits(smoothedBefore, settled)) {
            steady_.scalars = {bits(buffers[7][0]), bits(buffers[8][0]), bits(sr),
                               bits(brightnessSmoothing), bits(settled), static_cast<std::uint32_t>(attached),
                               0u, 0u};
            steady_.writes = writes;
            const auto& c = coarseTuningCache;
            steady_.settings = {bits(f0), bits(cents), bits(b0), bits(waveValue), c.key[0], c.key[2]};
            const std::uint32_t lanes[] = {key[1], key[3], key[8], key[10]};
            for (std::size_t k = 0; k < std::size(lanes); ++k) steady_.lanes[k].fill(lanes[k]);
            steady_.valid = true;
        }
        if (noiseAmount > 0.0f) addNoise(out, n);
        return;
    }
#endif
    if (wMin == wMax && brightHeld) {
        switch (wMin) {
            case 0: mapTransferHeld<0>(mapped, settled, n); break;
            case 1: mapTransferHeld<1>(mapped, settled, n); break;
            case 2: mapTransferHeld<2>(mapped, settled, n); break;
            default: mapTransferHeld<3>(mapped, settled, n); break;
        }
    } else if (wMin == wMax) {
        // one wave over the block (the usual case): a branch-free loop the compiler vectorises
        switch (wMin) {
            case 0: mapTransfer<0>(mapped, bright, n); break;
            case 1: mapTransfer<1>(mapped, bright, n); break;
            case 2: mapTransfer<2>(mapped, bright, n); break;
            default: mapTransfer<3>(mapped, bright, n); break;
        }
    } else {
        for (int i = 0; i < n; ++i) mapped[i] = kTableLength * transferFor(waves[i], bright[i])(mapped[i]);
    }

    if (oneWay) {
        _readOutput(w, mapped, resonance, noiseTargets, out, n);
    } else {
        const auto way = [waves](int i) { return waves[i] > 2 ? waves[i] : 0; };
        for (int from = 0, to = 1; from < n; from = to++) {
            while (to < n && way(to) == way(from)) ++to;
            _readOutput(way(from), mapped + from, resonance + from, noiseTargets + from, out + from, to - from);
        }
    }
    if (noiseAmount > 0.0f) addNoise(out, n);
}

// The output of n frames read the way of wave w from the read phases (mapped), the resonance phases
// (waves 3 and 4) or the noise filter's targets (wave 5), at the oscillator's level. Inlined into the
// render, whose clones it takes.
[[gnu::always_inline]] inline void QXPhaseDistortionOscillator::_readOutput(int w, const float* mapped,
                                                                          const float* resonance,
                                                                          const float* noiseTargets, float* out,
                                                                          int n) {
    const float inverseLength = 1.0f / kTableLength;
    const float levelValue = level.value;
    const float sr = sampleRate;
    switch (w) {
        case 3:
            plat::vtabi(resonance, 1.0f, 0.0f, resonanceTable.data(), kTableLength, out, n);
            for (int i = 0; i < n; ++i) {
                const float c = (out[i] + 1.0f) * 0.5f;
                out[i] = 2.0f * ((1.0f - mapped[i] * inverseLength) * c - 0.5f);
            }
            break;
        case 4:
            plat::vtabi(mapped, 1.0f, 0.0f, resonanceTable.data(), kTableLength, out, n);
            for (int i = 0; i < n; ++i) {
                const float c = (out[i] + 1.0f) * 0.5f;
                out[i] = 2.0f * ((1.0f - resonance[i] * inverseLength) * c - 0.5f);
            }
            break;
        case 5: {
            const float noiseCeiling = kNoiseCeiling * sr;
            // white noise as dense in each hertz as at 44.1 kHz: the low-passed level holds too
            const float noiseScale = 0.5f * std::sqrt(sr / kNoiseReferenceRate);
            // the coefficient is computed again only where the target moves
            for (int i = 0; i < n; ++i) {
                const float b = noiseTargets[i];
                setTPTCutoff(&noiseFilter, std::min(b * b * kNoiseReferenceRate * 0.25f, noiseCeiling), sr);
                out[i] = runTPT2(&noiseFilter, 0, dspmath::gaussian(random, noiseScale), sr);
            }
            break;
        }
        default:
            // the output scale, then the level, in the look-up's pass
            plat::vtabiScaled(mapped, 1.0f, 0.0f, phaseTable.data(), kTableLength, kOutputScale, levelValue, out, n);
            break;
    }
    if (w > 2) plat::vsmul(out, levelValue, out, n);
}

void QXPhaseDistortionOscillator::addNoise(float* out, int n) {
    const float amount = noiseAmount;
    for (int i = 0; i < n; ++i) out[i] += (random.uniform() - 0.5f) * amount;
}

void QXPhaseDistortionOscillator::resetPhase() { mainPhase = 0.0f; }

void QXPhaseDistortionOscillator::restartCycle() {
    mainPhase = 0.0f;
    resonancePhase = 0.0f;
    owedResonance_ = {};
}

int QXPhaseDistortionOscillator::partialCount(float sampleRate) {
    return dspmath::truncSaturatedEarly(10240000.0f / sampleRate);
}

void QXPhaseDistortionOscillator::_generateWaveInTable(QXOscillatorWave wave, float* table) {
    ++tablesGenerated;
    switch (wave) {
        case 0: fourierTableFloat(1, nullptr, kTableLength, table, 1, 0.0f); break;
        case 1:
        case 2:
        case 3: {
            // saw 1/k, square 1/k on odd k, triangle 1/k^2 on odd k
            const int H = std::max(partialCount(sampleRate), 0);
            std::vector<float> amplitudes(static_cast<std::size_t>(H), 0.0f);
            for (int k = 1; k <= H; ++k) {
                if (wave != 1 && k % 2 == 0) continue;
                const float kf = static_cast<float>(k);
                amplitudes[static_cast<std::size_t>(k - 1)] = wave == 3 ? 1.0f / (kf * kf) : 1.0f / kf;
            }
            fourierTableFloat(H, amplitudes.data(), kTableLength, table, 1, 0.0f);
            break;
        }
        case 4:
            for (int i = 0; i < kTableLength; ++i) table[i] = dspmath::gaussian(random, 0.25f);
            break;
        case 5: cosTable(1, nullptr, kTableLength, 0.0f, table, 1); break;
        default: break;
    }
}

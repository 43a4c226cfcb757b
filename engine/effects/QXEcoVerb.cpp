#include "engine/effects/QXEcoVerb.h"

#include "engine/effects/DelayLineIndex.h"
#include "engine/effects/EffectSupport.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/MultiBiquadCascade.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

namespace {

using fxsupport::finiteOrZero;
using fxsupport::kRun;
using fxsupport::runLimit;

constexpr float kTwoPi = 6.28318530717958647692f;
constexpr float kPi = 3.14159265358979323846f;
constexpr float kHalfPi = 1.57079632679489661923f;

constexpr float kLowPassHz = 15000.0f;
constexpr float kHighPassHz = 100.0f;
constexpr float kVariableHighPassBaseHz = 1.0f;
constexpr float kVariableHighPassSpanHz = 5000.0f;
constexpr float kTankLowPassHz = 20000.0f;

constexpr float kModDepthSamples = 50.0f;
// An LFO offset this small keeps the readings (phase ± offset) within the fast sine's range.
constexpr float kFusedOffsetLimit = 4096.0f;
// Modulated delays no shorter than this cut no run below a block (runLimit gives kRun); the
// excursion's bound is taken with a margin for the rounding of the sine and the products.
constexpr float kShortestUncut = 2.0f * fxsupport::kRun;
constexpr float kExcursionMargin = 1.01f;
constexpr double kTapGain = 0.6;
// The call sizes with a slice of their own, the frame count a constant (the hosts' short calls).
constexpr int kShortFrames = 16;
constexpr int kMediumFrames = 64;

// Tank delays in samples at any rate.
constexpr float kA1 = 672.0f, kLA = 3453.0f, kA2 = 1800.0f, kOA = 3720.0f;
constexpr float kB1 = 908.0f, kLB = 4217.0f, kB2 = 2656.0f, kOB = 3163.0f;

int ecoVerbLineLength(float sampleRate) {
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate) ||
        static_cast<double>(sampleRate) >= std::numeric_limits<int>::max())
        throw std::invalid_argument("QXEcoVerb: the sample rate must be finite, positive and small enough for a 1 s line");
    return static_cast<int>(sampleRate);
}

template <typename Ptr, typename Line, void (*Init)(Line**, int)>
Ptr makeLine(int length) {
    Line* raw = nullptr;
    Init(&raw, length);
    if (raw == nullptr) throw std::bad_alloc();
    return Ptr(raw);
}

// Running tap sum: each product in double, the sum rounded to float after every term.
inline float addTap(float sum, double gain, float tap) {
    return static_cast<float>(sum + gain * static_cast<double>(tap));
}


// The phase's n float sums phase += dphi (dphi >= 0) when, from the first on, they stay in the
// first's binade of normal floats (the sums never fall): the grid there is fixed, so every sum
// from the second on adds the same whole number of grid steps (a sum that ties rounds to an even
// significand, and from an even one every later tie rounds alike), and the k-th sum (k >= 2) is
// the second plus k - 2 such steps, exact in double.
struct SteadySums {
    float first, second;
    double from, step;  // the second and the step, in double
    float last;         // the n-th
};

// False, *sums untouched, for any other block.
[[gnu::always_inline]] inline bool steadySums(float phase, float dphi, int n, SteadySums* sums) {
    if (n < 3) return false;
    const float p1 = phase + dphi;
    const float p2 = p1 + dphi;
    const float p3 = p2 + dphi;
    if (!(p1 >= std::numeric_limits<float>::min())) return false;
    // the binade's top; end >= p3 >= top unless all of them lie below it
    const double top = std::bit_cast<float>((std::bit_cast<std::uint32_t>(p1) & 0x7F800000u) + 0x00800000u);
    const double from = p2, step = p3 - p2;
    const double end = from + static_cast<double>(n - 2) * step;
    if (!(end < top)) return false;
    *sums = {p1, p2, from, step, static_cast<float>(end)};
    return true;
}

// A line's write slot held locally over a block; commit() hands it back to the record.
template <typename Line>
struct Cursor {
    explicit Cursor(Line& line) : record(line), buffer(line.buffer), slot(line.writeIndex) {}
    void commit() {
        record.writeIndex = slot;
        record.writePosition = static_cast<float>(slot);
    }
    Line& record;
    float* const buffer;
    int slot;
};

// Cursor::commit for lines all at one slot: the slot and its position, side by side in each
// record, stored as one.
template <typename... Lines>
[[gnu::always_inline]] inline void commitTogether(int slot, Lines&... lines) {
    struct Place {
        std::int32_t index;
        float position;
    };
    static_assert(((offsetof(Lines, writePosition) == offsetof(Lines, writeIndex) + sizeof(std::int32_t)) && ...));
    const Place place{slot, static_cast<float>(slot)};
    (std::memcpy(&lines.writeIndex, &place, sizeof place), ...);
}

// An allpass step over a run, as runAP: y = d - g x, x + g y stored; y replaces x. The three
// runs never overlap (a line's reads lie behind the slots a run writes).
[[gnu::always_inline]] inline void allpassRun(float* __restrict x, const float* __restrict d, float g,
                                              float* __restrict w, int m) {
    for (int i = 0; i < m; ++i) {
        const float y = d[i] - g * x[i];
        w[i] = x[i] + g * y;
        x[i] = y;
    }
}

// The first of a fractional read's m entries (readRun's, for the slots slot, slot + 1, ...) when
// they and their neighbours lie in one stretch clear of the line's last two entries, where readRun
// takes buffer[i + 1] for every neighbour, and apart from the m slots written from slot on; null
// for any other read.
[[gnu::always_inline]] inline const float* fractionalStretch(const float* buffer, int length, int slot,
                                                              const delayline::SlotRead& r, int m) {
    if (r.whole) return nullptr;
    int i = slot - r.back;
    if (i < 0) i += length;
    if (i + m > length - 2 || !(i + m < slot || slot + m <= i)) return nullptr;
    return buffer + i;
}

// One value read from a stretch: entry c[k] and its neighbour at fraction f, as readRun forms it.
[[gnu::always_inline]] inline float stretchValue(const float* c, double f, int k) {
    return static_cast<float>(c[k] + f * (c[k + 1] - c[k]));
}

// allpassRun with its delayed values read from a stretch (fractionalStretch) as it goes.
[[gnu::always_inline]] inline void allpassStretchRun(float* __restrict x, const float* __restrict c, double f, float g,
                                                     float* __restrict w, int m) {
    for (int i = 0; i < m; ++i) {
        const float y = stretchValue(c, f, i) - g * x[i];
        w[i] = x[i] + g * y;
        x[i] = y;
    }
}

// The four diffusion allpasses over a run, one after the other frame by frame, each reading its
// stretch cj at fraction f[j] and storing at wj in its line: each stage's arithmetic is
// allpassStretchRun's, its input the stage before's output of the frame.
[[gnu::always_inline]] inline void diffusionStretchRun(float* __restrict x, const float* __restrict c0,
                                                       const float* __restrict c1, const float* __restrict c2,
                                                       const float* __restrict c3, float* __restrict w0,
                                                       float* __restrict w1, float* __restrict w2,
                                                       float* __restrict w3, const double* f, const float* g, int m) {
    const double f0 = f[0], f1 = f[1], f2 = f[2], f3 = f[3];
    const float g0 = g[0], g1 = g[1], g2 = g[2], g3 = g[3];
    for (int i = 0; i < m; ++i) {
        const float v0 = x[i];
        const float y0 = stretchValue(c0, f0, i) - g0 * v0;
        w0[i] = v0 + g0 * y0;
        const float y1 = stretchValue(c1, f1, i) - g1 * y0;
        w1[i] = y0 + g1 * y1;
        const float y2 = stretchValue(c2, f2, i) - g2 * y1;
        w2[i] = y1 + g2 * y2;
        const float y3 = stretchValue(c3, f3, i) - g3 * y2;
        w3[i] = y2 + g3 * y3;
        x[i] = y3;
    }
}

// An allpass line's run: the values read D behind the write slots (r), the allpass step over x,
// the stores; returns the slot after. A fractional read from one stretch goes in the step's loop.
[[gnu::always_inline]] inline int allpassLineRun(float* buffer, int length, int slot, const delayline::SlotRead& r,
                                                 float* x, float g, float* d, float* w, int m) {
    const float* const stretch = fractionalStretch(buffer, length, slot, r, m);
    float* const stored = delayline::writeRunTarget(buffer, length, slot, w, m);
    if (stretch) {
        allpassStretchRun(x, stretch, r.fraction, g, stored, m);
    } else {
        const float* const read = delayline::readRunInPlace(buffer, length, slot, r, d, m);
        allpassRun(x, read, g, stored, m);
    }
    return delayline::finishWriteRun(buffer, length, slot, stored, m);
}

// What a saturating comb step with no feedback stores: 0.95 x, formed in double.
[[gnu::always_inline]] inline void combStoreValues(const float* __restrict x, float* __restrict w, int m) {
    for (int i = 0; i < m; ++i) w[i] = static_cast<float>(0.95 * static_cast<double>(x[i]));
}

// The read position of an output tap D samples behind slot, formed in float as
// allpassGetSampleWithDelay forms it.
inline float tapPosition(int slot, float D, int length) {
    return delayline::wrapOnce(static_cast<float>(slot) - D, length);
}

// Sign and exponent of x: floats that share them lie on one grid of spacing ulp(x).
inline std::uint32_t ecoVerbBinade(float x) { return std::bit_cast<std::uint32_t>(x) >> 23; }

// Whether the taps D samples behind the slots slot .. slot + span - 1 (inside the line) read
// consecutive entries at one fraction: positions before and after the wrap in one binade, and
// neighbours buffer[e + 1] inside the line (no wrap quirk) up to e = length - 3. If so, *c is the
// first entry read and *f the fraction.
[[gnu::always_inline]] inline bool tapStretch(const float* buffer, int length, int slot, float D, int span,
                                              const float** c, double* f) {
    const float q0 = static_cast<float>(slot) - D;
    const float q1 = static_cast<float>(slot + span - 1) - D;
    const float p0 = delayline::wrapOnce(q0, length);
    const float p1 = delayline::wrapOnce(q1, length);
    const int first = static_cast<int>(p0);
    if (ecoVerbBinade(q0) != ecoVerbBinade(q1) || ecoVerbBinade(p0) != ecoVerbBinade(p1) ||
        p1 - p0 != static_cast<float>(span - 1) || first + span - 1 > length - 3)
        return false;
    *c = buffer + first;
    *f = static_cast<double>(p0) - first;
    return true;
}

// The lowest power of two not above x (positive and normal): the bottom of x's binade.
inline double binadeBottom(float x) { return std::bit_cast<float>(std::bit_cast<std::uint32_t>(x) & 0x7F800000u); }

// A guess at the last slot up to which the taps D samples behind the slots from, from + 1, ...
// keep their positions before and after the wrap in one binade each and their neighbours inside
// the line (tapStretch's conditions), a slot short of each bound; below from when none past it.
// tapStretch over the guessed stretch decides.
inline int tapWindowGuess(int from, float D, int length) {
    const float q0 = static_cast<float>(from) - D;
    const double q = q0;
    double room;  // slots past from
    if (q0 < 0.0f) {
        // |q| falls towards its binade's bottom and below 3, the wrapped p = q + length rises
        const float p0 = q0 + static_cast<float>(length);
        if (!(p0 > 0.0f)) return from - 1;
        room = std::min({-q - binadeBottom(-q0), 2.0 * binadeBottom(p0) - p0, -q - 3.0});
    } else {
        if (!(q0 > 0.0f)) return from - 1;  // from 0 the next position lies in another binade
        room = std::min(2.0 * binadeBottom(q0) - q, length - 3.0 - q);
    }
    const double last = std::min(from + std::floor(room) - 1.0, length - 1.0);
    return last >= from ? static_cast<int>(last) : from - 1;
}

// Output taps D samples (held to [0, length] already) behind the slots end - m + 1 .. end, one per
// frame of a run, each added to its frame's sum as addTap adds it. Over consecutive slots whose
// positions before and after the wrap stay in one binade, each position is the first plus a whole
// number (the slot is whole, the grid finer than 1), so the run reads consecutive entries at one
// fraction; other stretches read frame by frame.
// inlined into renderSlice, each build of which it takes
[[gnu::always_inline]] inline void tapRun(const float* __restrict buffer, int length, int end, float D,
                                          double gain, float* __restrict sum, int m) {
    int slot = end - (m - 1);
    if (slot < 0) slot += length;
    int i = 0;
    while (i < m) {
        int span = std::min(m - i, length - slot);
        for (; span > 4; span /= 2) {
            const float* c;
            double f;
            if (!tapStretch(buffer, length, slot, D, span, &c, &f)) continue;
            for (int k = 0; k < span; ++k)
                sum[i + k] = addTap(sum[i + k], gain, stretchValue(c, f, k));
            break;
        }
        if (span <= 4) {
            for (int k = 0; k < span; ++k)
                sum[i + k] = addTap(sum[i + k], gain, delayline::readLinear(buffer, tapPosition(slot + k, D, length), length));
        }
        i += span;
        slot += span;
        if (slot >= length) slot -= length;
    }
}

// The taps of both sides, five each (gains +, +, +, -, -), over a run whose slots stay before the
// lines' end and whose every tap reads one stretch (tapStretch over the whole run). The ten
// checks go side by side as lanes the compiler vectorises, with tapStretch's arithmetic in each;
// then each side's five taps in one pass, each frame's sum formed as tapRun forms it tap after
// tap. False, with both sums untouched, for any other run. ends and D hold kTapLanes lanes: the
// ten taps, then copies of the first, so that the checks run in whole vectors.
constexpr int kTaps = 10;  // the left side's five, then the right side's
constexpr int kTapLanes = 16;

// Each side's five taps (gains +, +, +, -, -) over m frames, tap j reading its stretch c[j] at
// fraction f[j]: each frame's sum formed as tapRun forms it tap after tap.
template <typename M>
[[gnu::always_inline]] inline void tapSides(const float* const* c, const double* f, float* __restrict left,
                                            float* __restrict right, M mTag) {
    const int m = mTag;
    const auto side = [&](const float* const* c, const double* f, float* __restrict sum) __attribute__((always_inline)) {
        const float* __restrict c0 = c[0];
        const float* __restrict c1 = c[1];
        const float* __restrict c2 = c[2];
        const float* __restrict c3 = c[3];
        const float* __restrict c4 = c[4];
        for (int k = 0; k < m; ++k) {
            float s = addTap(0.0f, kTapGain, stretchValue(c0, f[0], k));
            s = addTap(s, kTapGain, stretchValue(c1, f[1], k));
            s = addTap(s, kTapGain, stretchValue(c2, f[2], k));
            s = addTap(s, -kTapGain, stretchValue(c3, f[3], k));
            sum[k] = addTap(s, -kTapGain, stretchValue(c4, f[4], k));
        }
    };
    side(c, f, left);
    side(c + 5, f + 5, right);
}

template <typename M>
[[gnu::always_inline]] inline bool tenTapRun(const float* const* buffers, int length, const int* ends, const float* D,
                                             float* __restrict left, float* __restrict right, M mTag) {
    // for a constant count (the short calls, whose runs mostly pass the checks) the fractions go
    // with the checks as vectors
    constexpr bool fixed = !std::is_same_v<M, int>;
    const int m = mTag;
    if (m <= 4) return false;
    const float len = static_cast<float>(length);
    const float span = static_cast<float>(m - 1);
    // eight lanes a vector, each lane's arithmetic the scalar form's
    typedef float Lanes __attribute__((vector_size(32)));
    typedef std::int32_t IntLanes __attribute__((vector_size(32)));
    typedef std::uint32_t BitLanes __attribute__((vector_size(32)));
    alignas(32) int first[kTapLanes];
    alignas(32) float at[kTapLanes];
    alignas(32) double fraction[fixed ? kTapLanes : 1];
    IntLanes bad{};
    for (int g = 0; g < kTapLanes; g += 8) {
        IntLanes end, slot;
        Lanes delay;
        std::memcpy(&end, ends + g, sizeof end);
        std::memcpy(&delay, D + g, sizeof delay);
        slot = end - (m - 1);
        const Lanes q0 = __builtin_convertvector(slot, Lanes) - delay;
        const Lanes q1 = __builtin_convertvector(slot + (m - 1), Lanes) - delay;
        // delayline::wrapOnce of both
        Lanes p0 = q0 < 0.0f ? q0 + len : q0;
        p0 = p0 >= len ? p0 - len : p0;
        Lanes p1 = q1 < 0.0f ? q1 + len : q1;
        p1 = p1 >= len ? p1 - len : p1;
        const IntLanes i = __builtin_convertvector(p0, IntLanes);
        // ecoVerbBinade of each
        const BitLanes b0 = __builtin_bit_cast(BitLanes, q0) >> 23, b1 = __builtin_bit_cast(BitLanes, q1) >> 23;
        const BitLanes c0 = __builtin_bit_cast(BitLanes, p0) >> 23, c1 = __builtin_bit_cast(BitLanes, p1) >> 23;
        bad |= (slot < 0) | (b0 != b1) | (c0 != c1) | (p1 - p0 != span) | (i + (m - 1) > length - 3);
        std::memcpy(first + g, &i, sizeof i);
        if constexpr (fixed) {
            // p0 - i in double, four lanes a vector
            typedef double Quad __attribute__((vector_size(32)));
            typedef float QuadF __attribute__((vector_size(16)));
            typedef std::int32_t QuadI __attribute__((vector_size(16)));
            for (int h = 0; h < 8; h += 4) {
                const QuadF ph = {p0[h], p0[h + 1], p0[h + 2], p0[h + 3]};
                const QuadI ih = {i[h], i[h + 1], i[h + 2], i[h + 3]};
                const Quad fq = __builtin_convertvector(ph, Quad) - __builtin_convertvector(ih, Quad);
                std::memcpy(fraction + g + h, &fq, sizeof fq);
            }
        } else {
            std::memcpy(at + g, &p0, sizeof p0);
        }
    }
    typedef long long Words __attribute__((vector_size(32)));
    const Words words = __builtin_bit_cast(Words, bad);
    if ((words[0] | words[1] | words[2] | words[3]) != 0) return false;
    const float* c[kTaps];
    double f[kTaps];
    for (int j = 0; j < kTaps; ++j) {
        c[j] = buffers[j] + first[j];
        if constexpr (!fixed) f[j] = static_cast<double>(at[j]) - first[j];
    }
    tapSides(c, fixed ? fraction : f, left, right, mTag);
    return true;
}

// readBehindSlot for the slots slot, slot + 1, ... of a run, each frame at its own delay D[k]
// (held to [0, length] already). While the run's slots stay before the line's end, every position
// is one exact double wrapped at most once; when all of them lie clear of the last entries (no
// neighbour quirk), the run splits where the whole part of the position stops stepping by one a
// frame (the delays cross whole samples as they move), and each stretch reads consecutive
// entries and their neighbours, each frame at its own fraction: the same arithmetic as
// readBehindSlot in loops that vectorise. Other runs go frame by frame. M is int or, for the short
// calls' runs, a std::integral_constant.
template <typename M>
[[gnu::always_inline]] inline void ecoVerbModulatedRun(const float* __restrict buffer, int length, int slot, const float* __restrict D,
                                float* __restrict out, M mTag) {
    const int m = mTag;
    if (m <= 0) return;
    if (slot + m <= length) {
        // four frames a step as lane vectors (the same operations lane by lane), so that the
        // conversions between int, float and double stay in one loop that vectorises
        typedef double Quad __attribute__((vector_size(32)));
        typedef std::int32_t QuadI __attribute__((vector_size(16)));
        // whole part of the position less k; eight entries past the run hold a value no frame's
        // can (every frame's lies above -kRun), so the scan below stops at the run's end
        alignas(32) std::int32_t base[kRun + 8];
        alignas(32) double fraction[kRun];
        const Quad wrap = Quad{} + static_cast<double>(length);
        const QuadI last = QuadI{} + (length - 3);
        QuadI off{};
        // the slots in double and the frame numbers, counted on (both exact)
        Quad at = Quad{0.0, 1.0, 2.0, 3.0} + static_cast<double>(slot);
        QuadI frame = {0, 1, 2, 3};
        int k = 0;
        for (; k + 4 <= m; k += 4, at += 4.0, frame += 4) {
            // slot + k < length and 0 <= D <= length: one wrap of a negative position at most,
            // exact in double
            const Quad delay = {D[k], D[k + 1], D[k + 2], D[k + 3]};
            Quad p = at - delay;
            p = p < 0.0 ? p + wrap : p;
            const QuadI i = __builtin_convertvector(p, QuadI);
            off |= i > last;
            const QuadI b = i - frame;
            const Quad f = p - __builtin_convertvector(i, Quad);
            std::memcpy(base + k, &b, sizeof b);
            std::memcpy(fraction + k, &f, sizeof f);
        }
        int tail = 0;
        // frames past the last group of four (none for a constant count of whole groups)
        for (; m % 4 != 0 && k < m; ++k) {
            double p = static_cast<double>(slot + k) - static_cast<double>(D[k]);
            p = p < 0.0 ? p + static_cast<double>(length) : p;
            const int i = static_cast<int>(p);
            base[k] = i - k;
            fraction[k] = p - static_cast<double>(i);
            tail |= i > length - 3;
        }
        // neighbours buffer[i + 1] stay inside the line (no wrap quirk) up to i = length - 3
        if ((tail | off[0] | off[1] | off[2] | off[3]) == 0) {
            if constexpr (!std::is_same_v<M, int>) {
                // a short run mostly lies in one stretch (the delays move by far less than a
                // sample a frame): then one loop of the constant count
                std::uint32_t apart = 0;
                for (int k = 0; k < m; ++k) apart |= static_cast<std::uint32_t>(base[k] ^ base[0]);
                if (apart == 0) {
                    const float* const c = buffer + base[0];
                    for (int j = 0; j < m; ++j) out[j] = static_cast<float>(c[j] + fraction[j] * (c[j + 1] - c[j]));
                    return;
                }
            }
            for (int j = 0; j < 8; ++j) base[m + j] = std::numeric_limits<std::int32_t>::min();
            for (int k0 = 0; k0 < m;) {
                // the stretch over which the whole part steps by one a frame: eight entries a look,
                // the first that differs found in their mask
                const std::int32_t b = base[k0];
                int k1 = k0 + 1;
                for (;; k1 += 8) {
                    unsigned differs = 0;
                    for (int j = 0; j < 8; ++j) differs |= static_cast<unsigned>(base[k1 + j] != b) << j;
                    if (differs != 0) {
                        k1 += std::countr_zero(differs);
                        break;
                    }
                }
                const float* const c = buffer + (b + k0);
                const double* const f = fraction + k0;
                float* const y = out + k0;
                for (int j = 0; j < k1 - k0; ++j) y[j] = static_cast<float>(c[j] + f[j] * (c[j + 1] - c[j]));
                k0 = k1;
            }
            return;
        }
    }
    for (int k = 0; k < m; ++k, slot = delayline::nextSlot(slot, length))
        out[k] = delayline::readBehindSlot(buffer, length, slot, D[k]);
}

// ecoVerbModulatedRun for a count known only at run time, in a function of its own, whose loops
// then keep their values in registers whatever the routine around the call holds.
PLAT_WIDE_VECTOR_CLONES [[gnu::noinline]] void ecoVerbModulatedRunAnyCount(const float* buffer, int length, int slot,
                                                                           const float* D, float* out, int m) {
    ecoVerbModulatedRun(buffer, length, slot, D, out, m);
}

// e = clampDelay((t + amount * e * depth) * invSr * sr, length) over a block, with selects in place
// of clampDelay's branches so that the loop vectorises.
[[gnu::always_inline]] inline void heldDelays(float* __restrict e, float t, float amount, float depth, float invSr,
                                              float sr, int length, int frames) {
    const float longest = static_cast<float>(length);
    for (int i = 0; i < frames; ++i) {
        const float v = (t + amount * e[i] * depth) * invSr * sr;
        const float held = v <= longest ? v : longest;
        e[i] = v >= 0.0f ? held : 0.0f;
    }
}

// heldDelays over both halves' sines in one pass, half A's at t = tA, half B's at tB: the LFO
// phases in eA, half A reading sinFloat(phase - offset) and half B sinFloat(phase + offset), each
// reading within sinFloat's range (vsin's values).
[[gnu::always_inline]] inline void heldDelayPair(float* __restrict eA, float* __restrict eB, float offset, float tA,
                                                 float tB, float amount, float depth, float invSr, float sr,
                                                 int length, int frames) {
    const float longest = static_cast<float>(length);
    for (int i = 0; i < frames; ++i) {
        const float phase = eA[i];
        const float va = (tA + amount * plat::sinFloat(phase - offset) * depth) * invSr * sr;
        const float vb = (tB + amount * plat::sinFloat(phase + offset) * depth) * invSr * sr;
        const float heldA = va <= longest ? va : longest;
        const float heldB = vb <= longest ? vb : longest;
        eA[i] = va >= 0.0f ? heldA : 0.0f;
        eB[i] = vb >= 0.0f ? heldB : 0.0f;
    }
}

// The smallest of the block's delays (none NaN) and start, eight lanes at a time.
[[gnu::always_inline]] inline float shortestOf(const float* __restrict e, float start, int frames) {
    float lane[8];
    for (int j = 0; j < 8; ++j) lane[j] = start;
    int i = 0;
    for (; i + 8 <= frames; i += 8)
        for (int j = 0; j < 8; ++j) lane[j] = e[i + j] < lane[j] ? e[i + j] : lane[j];
    float shortest = start;
    for (int j = 0; j < 8; ++j) shortest = lane[j] < shortest ? lane[j] : shortest;
    for (; i < frames; ++i) shortest = e[i] < shortest ? e[i] : shortest;
    return shortest;
}

}  // namespace

QXEcoVerb::QXEcoVerb(float rate)
    : QXDSPEffect(rate),
      scratchLeft_(kMaxFrames, 0.0f),
      scratchRight_(kMaxFrames, 0.0f),
      silence_(kMaxFrames, 0.0f),
      modulation_(2 * kMaxFrames, 0.0f) {
    const int second = ecoVerbLineLength(rate);
    key = "ecoverb";
    name = "EcoVerb";

    inputLowPass = std::make_unique<QXBiquadFilter>(QXBiquadLowPass, kLowPassHz, 1, 2, rate);
    inputHighPass = std::make_unique<QXBiquadFilter>(QXBiquadHighPass, kHighPassHz, 1, 2, rate);
    variableHighPass = std::make_unique<QXBiquadFilter>(QXBiquadHighPass, kVariableHighPassBaseHz, 1, 2, rate);

    la = makeLine<CombPtr, UniCombLine, initUniComb>(second);
    lb = makeLine<CombPtr, UniCombLine, initUniComb>(second);
    oa = makeLine<CombPtr, UniCombLine, initUniComb>(second);
    ob = makeLine<CombPtr, UniCombLine, initUniComb>(second);
    d1 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    d2 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    d3 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    d4 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    a1 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    a2 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    b1 = makeLine<AllpassPtr, AllpassLine, initAP>(second);
    b2 = makeLine<AllpassPtr, AllpassLine, initAP>(second);

    initTPT(&lowPassA);
    initTPT(&lowPassB);
    clearTapWindows();
    lfoPhase = 0.0f;

    using Unit = QXDSPParameterUnit;
    initParameter("reverbBypass", "Bypass", -1, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f, &bypass);
    initParameter("reverbMix", "Reverb Mix", -1, 0.0f, 100.0f, {"DRY", "WET"}, Unit::Percent, 50.0f, &mix);
    initParameter("reverbSize", "Size", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.25f, &size);
    initParameter("reverbDecay", "Decay", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &decay);
    initParameter("spread", "Spread", -1, 0.0f, 1.0f, {}, Unit::Generic, 1.0f, &spread);
    initParameter("modAmount", "Mod Amount", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.5f, &modAmount);
    initParameter("modFrequency", "Mod Frequency", -1, 0.0f, 10.0f, {}, Unit::Hertz, 1.0f, &modFrequency);
    initParameter("highpass", "Highpass", -1, 0.0f, 1.0f, {}, Unit::Generic, 0.0f, &highpass);
}

QXEcoVerb::~QXEcoVerb() = default;

float QXEcoVerb::tankGain(float decayValue) {
    // a negative or NaN decay gives gain 0 rather than a NaN square root in the tank
    const float x = std::max(0.0f, static_cast<float>(1.1 * static_cast<double>(decayValue)));
    return std::pow(x, 0.5f);
}

void QXEcoVerb::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                          float /*tempo*/) {
    idleFrames_ = 0;
    if (!inLeft || !outLeft || !outRight || frames <= 0) return;
    if (fxsupport::bypassOn(bypass.value)) return;
    if (frames == kShortFrames) return renderShortSlice(inLeft, inRight, outLeft, outRight);
    if (frames == kMediumFrames) return renderMediumSlice(inLeft, inRight, outLeft, outRight);
    if (frames <= kMaxFrames) return renderSlice(inLeft, inRight, outLeft, outRight, frames);  // one slice, no loop
    renderSlices(inLeft, inRight, outLeft, outRight, frames);
}

// Apart from runEffect, whose calls then all go on as jumps, without a frame of its own.
void QXEcoVerb::renderSlices(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames) {
    for (int start = 0; start < frames; start += kMaxFrames) {
        const int n = std::min(kMaxFrames, frames - start);
        renderSlice(inLeft + start, inRight ? inRight + start : nullptr, outLeft + start, outRight + start, n);
    }
}

namespace {

// The bits in which a and b differ.
inline std::uint32_t bitsApart(float a, float b) { return plat::floatBits(a) ^ plat::floatBits(b); }

}  // namespace

// Every setting a lane of two vectors laid out as the key, compared with the kept key's in one
// test: no branch and no gathering a setting.
[[gnu::always_inline]] inline bool QXEcoVerb::setupHolds() const {
    typedef std::uint32_t Half __attribute__((vector_size(16)));
    typedef std::uint32_t KeyLanes __attribute__((vector_size(32)));
    typedef std::uint64_t Words __attribute__((vector_size(16)));
    static_assert(sizeof(SetupKey) == 2 * sizeof(KeyLanes));
    const auto bits = [](float x) __attribute__((always_inline)) { return plat::floatBits(x); };
    const auto word = [](int n) __attribute__((always_inline)) { return static_cast<std::uint32_t>(n); };
    Half diffusion;
    std::memcpy(&diffusion, diffusionTimes, sizeof diffusion);
    const Half settings = {bits(delayScale), bits(sampleRate), bits(size.value), bits(decay.value)};
    const KeyLanes first = __builtin_shufflevector(diffusion, settings, 0, 1, 2, 3, 4, 5, 6, 7);
    const KeyLanes second = {bits(spread.value), bits(modFrequency.value), bits(mix.normalized), word(a1->length),
                             word(d1->length), word(d2->length), word(d3->length), word(d4->length)};
    KeyLanes keptFirst, keptSecond;
    std::memcpy(&keptFirst, &setupKey_, sizeof keptFirst);
    std::memcpy(&keptSecond, reinterpret_cast<const char*>(&setupKey_) + sizeof keptFirst, sizeof keptSecond);
    const KeyLanes apart = (first ^ keptFirst) | (second ^ keptSecond);
    const Words folded = __builtin_bit_cast(Words, __builtin_shufflevector(apart, apart, 0, 1, 2, 3) |
                                                       __builtin_shufflevector(apart, apart, 4, 5, 6, 7));
    return setupValid_ && (folded[0] | folded[1]) == 0;
}

const QXEcoVerb::Setup& QXEcoVerb::setup() {
    if (setupHolds()) return setup_;
    const float sr = sampleRate;
    SetupKey key{};
    key.rate = sr;
    key.scale = delayScale;
    key.size = size.value;
    key.decay = decay.value;
    key.spread = spread.value;
    key.modFrequency = modFrequency.value;
    key.mix = mix.normalized;
    AllpassLine* const diffusers[4] = {d1.get(), d2.get(), d3.get(), d4.get()};
    for (int j = 0; j < 4; ++j) {
        key.diffusion[j] = diffusionTimes[j];
        key.diffusionLength[j] = diffusers[j]->length;
    }
    key.tankLength = a1->length;

    Setup& s = setup_;
    const float invSr = 1.0f / sr;
    s.gain = tankGain(finiteOrZero(decay.value));
    const float k = 0.1f + 2.0f * finiteOrZero(size.value);
    // the tank's delays and taps in samples: N at a scale of 1, N × scale otherwise
    const float scale = delayScale;
    const float tLA = kLA * scale, tLB = kLB * scale;
    const float tA2 = kA2 * scale, tB2 = kB2 * scale, tOA = kOA * scale, tOB = kOB * scale;
    const float kt = k * scale;
    s.offset = finiteOrZero(spread.value) * kPi;
    // the increment is folded into one turn, so the phase stays within [0, 2π) at any frequency
    float turns = finiteOrZero(modFrequency.value) / sr;
    turns -= std::floor(turns);
    s.dphi = kTwoPi * turns;
    const float m = finiteOrZero(mix.normalized) * kHalfPi;
    s.dryGain = cosf(m);
    s.wetGain = sinf(m);

    for (int j = 0; j < 4; ++j) {
        const float D = delayline::clampDelay(diffusionTimes[j] * sr, diffusers[j]->length);
        s.diffusionRead[j] = delayline::slotRead(D);
        s.diffusionLimit[j] = runLimit(D);
    }
    s.diffusionJointLimit = *std::min_element(s.diffusionLimit, s.diffusionLimit + 4);
    // a stretch lies clear of the run's writes when it starts more than a run back
    s.diffusionFirst = 0;
    for (int j = 0; j < 4; ++j) {
        const delayline::SlotRead& r = s.diffusionRead[j];
        if (r.whole || r.back <= s.diffusionJointLimit || diffusers[j]->length != diffusers[0]->length)
            s.diffusionFirst = std::numeric_limits<int>::max();
        else
            s.diffusionFirst = std::max(s.diffusionFirst, r.back);
    }

    const int length = a1->length;
    s.readOB = delayline::slotRead(delayline::clampDelay(tOB, length));
    s.readOA = delayline::slotRead(delayline::clampDelay(tOA, length));
    s.readLA = delayline::slotRead(delayline::clampDelay(tLA * invSr * sr, length));
    s.readLB = delayline::slotRead(delayline::clampDelay(tLB * invSr * sr, length));
    const float delayA2 = delayline::clampDelay(tA2 * invSr * sr, length);
    const float delayB2 = delayline::clampDelay(tB2 * invSr * sr, length);
    s.readA2 = delayline::slotRead(delayA2);
    s.readB2 = delayline::slotRead(delayB2);
    // OA is read after its store of the frame, one slot further on
    s.tankLimit = std::min({runLimit(delayline::clampDelay(tOB, length)),
                            runLimit(delayline::clampDelay(tOA, length) - 1.0f),
                            runLimit(delayline::clampDelay(tLA * invSr * sr, length)),
                            runLimit(delayline::clampDelay(tLB * invSr * sr, length)), runLimit(delayA2),
                            runLimit(delayB2)});
    s.tankFirst = 0;
    for (const delayline::SlotRead* r : {&s.readOB, &s.readOA, &s.readLA, &s.readLB, &s.readA2, &s.readB2})
        s.tankFirst = r->back > s.tankLimit ? std::max(s.tankFirst, r->back) : std::numeric_limits<int>::max();
    const float tapsLeft[5] = {266.0f * kt, 2974.0f * kt, 1996.0f * kt, 1990.0f * kt, 1066.0f * kt};
    const float tapsRight[5] = {353.0f * kt, 3627.0f * kt, 2673.0f * kt, 2111.0f * kt, 121.0f * kt};
    // a tap at least one sample back reads only what its frame and those before it wrote;
    // nearer taps go frame by frame, reading as each frame's writes land
    s.tapsBehind = true;
    for (int j = 0; j < 5; ++j) s.tapsBehind = s.tapsBehind && tapsLeft[j] >= 1.0f && tapsRight[j] >= 1.0f;
    // delays beyond the line, negative or NaN are held to [0, length]
    for (int j = 0; j < 5; ++j) {
        s.tapsLeft[j] = delayline::clampDelay(tapsLeft[j], length);
        s.tapsRight[j] = delayline::clampDelay(tapsRight[j], length);
    }
    clearTapWindows();
    setupKey_ = key;
    setupValid_ = true;
    return s;
}

void QXEcoVerb::clearTapWindows() {
    static_assert(kTapCount == kTaps);
    TapWindows& w = tapWindows_;
    w.jointFirst = 1;
    w.jointLast = 0;
    for (int j = 0; j < kTapCount; ++j) {
        w.first[j] = 1;
        w.last[j] = 0;
    }
}

unsigned QXEcoVerb::openTapWindows(const float* const* buffers, int length, int from, int end, const float* delays) {
    // past 2^22 entries the grid of a position nears 1 and ties could round a stretch unevenly
    if (from < 0 || length > (1 << 22)) return 0;
    TapWindows& w = tapWindows_;
    // the joint window holds only while no tap's window moves
    w.jointFirst = 1;
    w.jointLast = 0;
    int jointFirst = std::numeric_limits<int>::min(), jointLast = std::numeric_limits<int>::max();
    unsigned held = 0;
    for (int j = 0; j < kTapCount; ++j) {
        if (!(from >= w.first[j] && end <= w.last[j])) {
            // tapStretch over the guessed stretch, halved while it fails and still holds the run
            const float* c = nullptr;
            double f = 0.0;
            int last = tapWindowGuess(from, delays[j], length);
            while (last >= end && !tapStretch(buffers[j], length, from, delays[j], last - from + 1, &c, &f))
                last = from + (last - from) / 2;
            if (last < end) continue;
            w.first[j] = from;
            w.last[j] = last;
            w.offset[j] = static_cast<int>(c - buffers[j]) - from;
            w.fraction[j] = f;
        }
        held |= 1u << j;
        jointFirst = std::max(jointFirst, w.first[j]);
        jointLast = std::min(jointLast, w.last[j]);
    }
    if (held == kAllTaps) {
        w.jointFirst = jointFirst;
        w.jointLast = jointLast;
    }
    return held;
}

// The slice's body, built for any count (renderSlice) and for the short calls of one, kShortFrames
// and kMediumFrames frames as a constant (renderOneFrame, renderShortSlice, renderMediumSlice),
// whose loops then run whole vectors with no count-dependent head, tail or alias checks. All do
// the same arithmetic on the same values.
template <typename Frames>
[[gnu::always_inline]] inline void QXEcoVerb::renderFrames(const float* inLeft, const float* inRight, float* outLeft,
                                                           float* outRight, Frames framesTag) {
    constexpr bool fixed = !std::is_same_v<Frames, int>;
    const int frames = framesTag;
    const float sr = sampleRate;
    const float invSr = 1.0f / sr;
    const Setup& s = setupHolds() ? setup_ : setup();

    // the variable high-pass never goes below 1 Hz, whatever the sign of "highpass"
    const float fc = std::max(kVariableHighPassBaseHz,
                              kVariableHighPassBaseHz + kVariableHighPassSpanHz * finiteOrZero(highpass.value));
    variableHighPass->filterCutoff = fc;

    float* const xl = scratchLeft_.data();
    float* const xr = scratchRight_.data();
    QXBiquadFilter* const inputFilters[3] = {variableHighPass.get(), inputHighPass.get(), inputLowPass.get()};
    // a missing right input is silence, its dry term dryGain × 0 as well
    const float* const dryRight = inRight ? inRight : silence_.data();
    if (inputFilters[0]->path == 1 && inputFilters[1]->path == 1 && inputFilters[2]->path == 1) {
        // the filters are made two-channel: runSeries's steps for them without its checks, the
        // glide targets and then the fused series
        plat::MultiBiquadCascade* cascades[3];
        for (int j = 0; j < 3; ++j) {
            inputFilters[j]->_retargetIfChanged();
            cascades[j] = inputFilters[j]->multiSetup.get();
        }
        const float* const in[2] = {inLeft, dryRight};
        float* const out[2] = {xl, xr};
        plat::MultiBiquadCascade::processSeries(cascades, 3, in, out, frames);
    } else {
        QXBiquadFilter::runSeries(inputFilters, 3, inLeft, dryRight, xl, xr, frames);
    }

    const float g = s.gain;
    // the modulated allpasses' delays and excursions in samples: N at a scale of 1, N × scale otherwise
    const float scale = delayScale;
    const float tA1 = kA1 * scale, tB1 = kB1 * scale;
    const float depth = kModDepthSamples * scale;
    const float amount = finiteOrZero(modAmount.normalized);
    const float offset = s.offset;
    const float dphi = s.dphi;
    const float lowPassHz = std::min(kTankLowPassHz, fxsupport::kMaxCornerRatio * sr);
    // setTPTCutoff keeps a corner it already has: the calls only for a new one
    if (lowPassA.cutoff != lowPassHz) setTPTCutoff(&lowPassA, lowPassHz, sr);
    if (lowPassB.cutoff != lowPassHz) setTPTCutoff(&lowPassB, lowPassHz, sr);
    const float dryGain = s.dryGain;
    const float wetGain = s.wetGain;

    // the LFO's two readings of the block, then the tank frame by frame
    float* const eA = modulation_.data();
    float* const eB = eA + frames;
    // the phase alone in the serial loop; the halves' offsets in a loop that vectorises. The
    // steps never lower the phase (dphi >= 0), so a block whose last phase stays below 2π never
    // wrapped: plain sums first, and the wrapping loop only for a block that turned over
    const float startPhase = lfoPhase;
    float phase = startPhase;
    SteadySums sums;
    if (steadySums(startPhase, dphi, frames, &sums)) {
        // the sums in one binade: each from the second and the step, in a loop that vectorises
        const double from = sums.from, by = sums.step;
        for (int i = 0; i < frames; ++i) eA[i] = static_cast<float>(from + static_cast<double>(i - 1) * by);
        eA[0] = sums.first;
        phase = sums.last;
    } else {
        int step = 0;
        for (; step + 4 <= frames; step += 4) {  // the same adds in the same order, fewer loop steps
            eA[step] = phase += dphi;
            eA[step + 1] = phase += dphi;
            eA[step + 2] = phase += dphi;
            eA[step + 3] = phase += dphi;
        }
        for (; step < frames; ++step) eA[step] = phase += dphi;
    }
    if (!(phase < kTwoPi)) {
        phase = startPhase;
        for (int i = 0; i < frames; ++i) {
            phase += dphi;
            if (phase >= kTwoPi) phase -= kTwoPi;
            eA[i] = phase;
        }
    }
    lfoPhase = phase;
    // the modulated allpasses' delays of the block, in samples, held inside the line
    const int length = a1->length;
    // the tank's runs, no longer than its shortest read: the set-up's unmodulated reads, and the
    // modulated ones where they come nearer (never below the whole line, which bounds the former)
    int limit = s.tankLimit;
    if (startPhase >= 0.0f && startPhase < kTwoPi && std::fabs(offset) <= kFusedOffsetLimit) {
        // every reading within the fast sine's range (the phases lie in [0, 2π]), where vsin
        // takes sinFloat: the sines formed in the delays' pass
        heldDelayPair(eA, eB, offset, tA1, tB1, amount, depth, invSr, sr, length, frames);
        // the shortest delays matter only where they cut the runs below a block
        const float reach = std::fabs(amount) * depth * kExcursionMargin;
        if (!(std::min(tA1, tB1) - reach >= kShortestUncut)) {
            const float longest = static_cast<float>(length);
            limit = std::min({limit, runLimit(shortestOf(eA, longest, frames)), runLimit(shortestOf(eB, longest, frames))});
        }
    } else {
        for (int i = 0; i < frames; ++i) {
            eB[i] = eA[i] + offset;
            eA[i] = eA[i] - offset;
        }
        plat::vsin(eA, eA, frames);
        plat::vsin(eB, eB, frames);
        heldDelays(eA, tA1, amount, depth, invSr, sr, length, frames);
        heldDelays(eB, tB1, amount, depth, invSr, sr, length, frames);
        const float longest = static_cast<float>(length);
        limit = std::min({limit, runLimit(shortestOf(eA, longest, frames)), runLimit(shortestOf(eB, longest, frames))});
    }

    alignas(32) float d[kRun], w[kRun], tA[kRun], tB[kRun], uA[kRun], uB[kRun];

    // Diffusion, in runs short enough that no read sees the run's own writes: all four allpasses
    // in one pass while each reads one fractional stretch and stores in place in its line; from
    // the first run that does not, each allpass over the rest of the block. The diffused left
    // input replaces xl.
    const float diffusionGains[4] = {0.4f, 0.4f, 0.6f, 0.6f};
    const double diffusionFractions[4] = {s.diffusionRead[0].fraction, s.diffusionRead[1].fraction,
                                          s.diffusionRead[2].fraction, s.diffusionRead[3].fraction};
    // a short call's four lines at one slot, clear of their ends and of the call's writes: one
    // joint run straight on the lines (the cursors' joint run), the lines moved on together
    bool diffusedAll = false;
    if constexpr (fixed) {
        AllpassLine &D1 = *d1, &D2 = *d2, &D3 = *d3, &D4 = *d4;
        const int at = D1.writeIndex;
        const int apart = (D2.writeIndex ^ at) | (D3.writeIndex ^ at) | (D4.writeIndex ^ at);
        if (s.diffusionJointLimit >= frames && apart == 0 && at >= s.diffusionFirst && at + frames <= D1.length - 3) {
            const delayline::SlotRead* const r = s.diffusionRead;
            diffusionStretchRun(xl, D1.buffer + (at - r[0].back), D2.buffer + (at - r[1].back),
                                D3.buffer + (at - r[2].back), D4.buffer + (at - r[3].back), D1.buffer + at,
                                D2.buffer + at, D3.buffer + at, D4.buffer + at, diffusionFractions, diffusionGains,
                                frames);
            commitTogether(at + frames, D1, D2, D3, D4);
            diffusedAll = true;
        }
    }
    if (!diffusedAll) {
        Cursor<AllpassLine> diffusers[4] = {Cursor<AllpassLine>(*d1), Cursor<AllpassLine>(*d2),
                                            Cursor<AllpassLine>(*d3), Cursor<AllpassLine>(*d4)};
        int diffused = 0;
        // lines at one slot move on together: whether they are is known for the whole block
        const bool diffusersTogether = diffusers[1].slot == diffusers[0].slot &&
                                       diffusers[2].slot == diffusers[0].slot && diffusers[3].slot == diffusers[0].slot;
        // the four lines together from slot at, clear of their ends and of the run's writes: the
        // stretches and stores fractionalStretch and the checks below would find
        const auto jointRun = [&](int at, auto nTag) __attribute__((always_inline)) {
            const int n = nTag;
            const float* const b[4] = {diffusers[0].buffer, diffusers[1].buffer, diffusers[2].buffer,
                                       diffusers[3].buffer};
            diffusionStretchRun(xl + diffused, b[0] + (at - s.diffusionRead[0].back),
                                b[1] + (at - s.diffusionRead[1].back), b[2] + (at - s.diffusionRead[2].back),
                                b[3] + (at - s.diffusionRead[3].back),
                                diffusers[0].buffer + at, diffusers[1].buffer + at, diffusers[2].buffer + at,
                                diffusers[3].buffer + at, diffusionFractions, diffusionGains, n);
            for (Cursor<AllpassLine>& line : diffusers) line.slot = at + n;
            diffused += n;
        };
        while (diffused < frames) {
            const int n = std::min(s.diffusionJointLimit, frames - diffused);
            const int at = diffusers[0].slot;
            if (diffusersTogether && at >= s.diffusionFirst && at + n <= diffusers[0].record.length - 3) {
                jointRun(at, n);
                continue;
            }
            const float* stretches[4];
            float* stores[4];
            double fractions[4];
            bool joint = true;
            for (int j = 0; j < 4; ++j) {
                Cursor<AllpassLine>& line = diffusers[j];
                const int length = line.record.length;
                stretches[j] = fractionalStretch(line.buffer, length, line.slot, s.diffusionRead[j], n);
                stores[j] = line.buffer + line.slot;
                fractions[j] = s.diffusionRead[j].fraction;
                joint = joint && stretches[j] != nullptr && line.slot + n <= length;
            }
            if (!joint) break;
            diffusionStretchRun(xl + diffused, stretches[0], stretches[1], stretches[2], stretches[3], stores[0],
                                stores[1], stores[2], stores[3], fractions, diffusionGains, n);
            for (Cursor<AllpassLine>& line : diffusers) {
                line.slot += n;
                if (line.slot >= line.record.length) line.slot -= line.record.length;
            }
            diffused += n;
        }
        // each allpass over what the joint runs left
        for (int j = 0; j < 4 && diffused < frames; ++j) {
            Cursor<AllpassLine>& line = diffusers[j];
            const delayline::SlotRead& r = s.diffusionRead[j];
            const int limit = s.diffusionLimit[j];
            for (int start = diffused; start < frames;) {
                const int n = std::min(limit, frames - start);
                line.slot = allpassLineRun(line.buffer, line.record.length, line.slot, r, xl + start,
                                           diffusionGains[j], d, w, n);
                start += n;
            }
        }
        for (Cursor<AllpassLine>& line : diffusers) line.commit();
    }

    // The tank in runs no longer than its shortest read: each stage of a run reads entries
    // written before the run, so the stages go one after the other over the whole run.
    Cursor<AllpassLine> A1(*a1), A2(*a2), B1(*b1), B2(*b2);
    Cursor<UniCombLine> LA(*la), LB(*lb), OA(*oa), OB(*ob);
    const delayline::SlotRead& readOB = s.readOB;
    const delayline::SlotRead& readOA = s.readOA;
    const delayline::SlotRead& readLA = s.readLA;
    const delayline::SlotRead& readLB = s.readLB;
    const delayline::SlotRead& readA2 = s.readA2;
    const delayline::SlotRead& readB2 = s.readB2;
    const float* const tapsLeft = s.tapsLeft;
    const float* const tapsRight = s.tapsRight;
    const int runFrames = s.tapsBehind ? limit : 1;
    constexpr double tapGains[5] = {kTapGain, kTapGain, kTapGain, -kTapGain, -kTapGain};  // either side
    // the taps' lines and delays as lanes, for the runs the taps' windows do not hold (a short
    // call forms them only for such a run)
    const float* tapBuffers[kTaps];
    float tapDelays[kTapLanes];
    const auto formTapLanes = [&]() __attribute__((always_inline)) {
        const float* const buffers[kTaps] = {B1.buffer, B1.buffer, B2.buffer, A1.buffer, A2.buffer,
                                             A1.buffer, A1.buffer, A2.buffer, B1.buffer, B2.buffer};
        std::copy_n(buffers, kTaps, tapBuffers);
        std::copy_n(tapsLeft, 5, tapDelays);
        std::copy_n(tapsRight, 5, tapDelays + 5);
        std::fill(tapDelays + kTaps, tapDelays + kTapLanes, tapsLeft[0]);
    };
    if constexpr (!fixed) formTapLanes();
    alignas(32) float wetL[kRun], wetR[kRun];

    // the eight lines move on together once at one slot: whether they are is known for the block
    const int tankSlot = A1.slot;
    const bool tankTogether = ((A2.slot ^ tankSlot) | (B1.slot ^ tankSlot) | (B2.slot ^ tankSlot) |
                               (LA.slot ^ tankSlot) | (LB.slot ^ tankSlot) | (OA.slot ^ tankSlot) |
                               (OB.slot ^ tankSlot)) == 0;
    const int tankFirst = tankTogether ? s.tankFirst : std::numeric_limits<int>::max();

    // one run of the tank from frame start, its length n = nTag
    const auto tankStep = [&](const int start, auto nTag) __attribute__((always_inline)) {
        const int n = nTag;
        const float* const a = xl + start;
        const float* const right = xr + start;
        const float* const DA = eA + start;
        const float* const DB = eB + start;
        // Clear of the lines' end and with every read more than a run back, each read is the
        // entry `back` behind the run's slot and its neighbours, and each store goes in place:
        // what the checks of the routines below would find, taken without them. A short call's
        // run is clear as well where reads reach back past the lines' start (the slot below
        // back): each then reads a stretch from the end back, before the last two entries and
        // behind the run's writes.
        const int at = A1.slot;
        const auto behind = [&](int slot, const delayline::SlotRead& r) __attribute__((always_inline)) {
            const int i = slot - r.back;
            if constexpr (fixed) return i < 0 ? i + length : i;
            return i;
        };
        const auto clearBehind = [&](int slot, const delayline::SlotRead& r) __attribute__((always_inline)) {
            return slot >= r.back || (slot + n <= r.back - 2 && r.back + n <= length);
        };
        bool clearRun = at >= tankFirst && at + n <= length - 3;
        if constexpr (fixed) {
            clearRun = clearRun || (tankFirst != std::numeric_limits<int>::max() && at + n <= length - 3 &&
                                    clearBehind(at, readOB) && clearBehind(at + 1, readOA) && clearBehind(at, readLA) &&
                                    clearBehind(at, readLB) && clearBehind(at, readA2) && clearBehind(at, readB2));
        }
        const auto tankRun = [&](auto clearTag) __attribute__((always_inline)) {
            constexpr bool clear = decltype(clearTag)::value;
            // a short call's clear run has its lines all write from at (clear runs only lines at
            // one slot), the slots moved on after the run
            constexpr bool shared = clear && fixed;
            const auto slotOf = [&](const auto& line) __attribute__((always_inline)) { return shared ? at : line.slot; };
            const auto moveOn = [&](auto& line, int next) __attribute__((always_inline)) {
                if constexpr (!shared) line.slot = next;
            };
            // where a run's m values for the slots from slot on are formed, and the slot after
            const auto target = [&](float* buffer, int slot, float* scratch) __attribute__((always_inline)) {
                return clear ? buffer + slot : delayline::writeRunTarget(buffer, length, slot, scratch, n);
            };
            const auto finish = [&](float* buffer, int slot, const float* stored) __attribute__((always_inline)) {
                return clear ? slot + n : delayline::finishWriteRun(buffer, length, slot, stored, n);
            };
            // fractionalStretch and readRunInPlace for the run
            const auto stretchOf = [&](const float* buffer, int slot, const delayline::SlotRead& r)
                                       __attribute__((always_inline)) -> const float* {
                if constexpr (clear) return r.whole ? nullptr : buffer + behind(slot, r);
                return fractionalStretch(buffer, length, slot, r, n);
            };
            const auto readOf = [&](const float* buffer, int slot, const delayline::SlotRead& r, float* out)
                                    __attribute__((always_inline)) -> const float* {
                if constexpr (!clear) return delayline::readRunInPlace(buffer, length, slot, r, out, n);
                const float* const c = buffer + behind(slot, r);
                if (r.whole) return c;
                for (int i = 0; i < n; ++i) out[i] = stretchValue(c, r.fraction, i);
                return out;
            };

            // the output lines' reads lie behind every slot the run writes: read in place
            // (a fractional read from one stretch goes in the loop that takes it)
            const int slotOA = clear ? slotOf(OA) + 1 : delayline::nextSlot(OA.slot, length);
            const float* const stretchB = stretchOf(OB.buffer, slotOf(OB), readOB);
            const float* const stretchA = stretchOf(OA.buffer, slotOA, readOA);
            const float* const fromB = stretchB ? nullptr : readOf(OB.buffer, slotOf(OB), readOB, tB);
            const float* const fromA = stretchA ? nullptr : readOf(OA.buffer, slotOA, readOA, tA);

            // One half of the tank: u = g * (the other half's output) + input, then the diffusing
            // allpass, the saturating comb LA/LB (stores 0.95 u, gives tanh of the sample 3453 steps
            // back), the damping low pass, the second allpass and the output line, which only stores.
            // Within a run the halves touch separate lines and read the other half only through tA
            // and tB, so both go stage by stage side by side and their low passes share one loop.
            // inlined, so the halves build with the wider vectors of this routine's clone
            const auto front = [&](float* __restrict u, const float* __restrict other,
                                   const float* __restrict stretch, double fraction, const float* __restrict in,
                                   Cursor<AllpassLine>& X1, const float* D, Cursor<UniCombLine>& L,
                                   const delayline::SlotRead& readL) __attribute__((always_inline)) {
                if (stretch) {
                    for (int i = 0; i < n; ++i) u[i] = g * stretchValue(stretch, fraction, i) + in[i];
                } else {
                    for (int i = 0; i < n; ++i) u[i] = g * other[i] + in[i];
                }
                if constexpr (std::is_same_v<decltype(nTag), int>)
                    ecoVerbModulatedRunAnyCount(X1.buffer, length, slotOf(X1), D, d, n);
                else
                    ecoVerbModulatedRun(X1.buffer, length, slotOf(X1), D, d, nTag);
                float* stored = target(X1.buffer, slotOf(X1), w);
                allpassRun(u, d, -0.5f, stored, n);
                moveOn(X1, finish(X1.buffer, slotOf(X1), stored));
                const float* const comb = readOf(L.buffer, slotOf(L), readL, d);
                stored = target(L.buffer, slotOf(L), w);
                combStoreValues(u, stored, n);
                moveOn(L, finish(L.buffer, slotOf(L), stored));
                plat::vtanh(comb, u, n);
            };
            const auto back = [&](float* u, Cursor<AllpassLine>& X2, const delayline::SlotRead& readX2,
                                  Cursor<UniCombLine>& O) __attribute__((always_inline)) {
                if constexpr (clear) {
                    // allpassLineRun's stretch or in-place read, its store in place
                    const float* const c = X2.buffer + behind(slotOf(X2), readX2);
                    float* const stored = X2.buffer + slotOf(X2);
                    if (readX2.whole)
                        allpassRun(u, c, 0.5f, stored, n);
                    else
                        allpassStretchRun(u, c, readX2.fraction, 0.5f, stored, n);
                    moveOn(X2, slotOf(X2) + n);
                } else {
                    X2.slot = allpassLineRun(X2.buffer, length, X2.slot, readX2, u, 0.5f, d, w, n);
                }
                float* const stored = target(O.buffer, slotOf(O), w);
                combStoreValues(u, stored, n);
                moveOn(O, finish(O.buffer, slotOf(O), stored));
            };
            front(uA, fromB, stretchB, readOB.fraction, a, A1, DA, LA, readLA);
            // the right input enters undiffused
            front(uB, fromA, stretchA, readOA.fraction, right, B1, DB, LB, readLB);
            // runTPTOnePole in low-pass mode for both halves, the states held in registers
            {
                float sA = lowPassA.s1, sB = lowPassB.s1;
                const float gA = lowPassA.g, gB = lowPassB.g;
                for (int i = 0; i < n; ++i) {
                    const float vA = (uA[i] - sA) * gA;
                    const float vB = (uB[i] - sB) * gB;
                    const float lpA = vA + sA;
                    const float lpB = vB + sB;
                    sA = lpA + vA;
                    sB = lpB + vB;
                    uA[i] = lpA;
                    uB[i] = lpB;
                }
                lowPassA.s1 = sA;
                lowPassB.s1 = sB;
                // the decay gain apart from the recursion, in a loop that vectorises
                for (int i = 0; i < n; ++i) {
                    uA[i] *= g;
                    uB[i] *= g;
                }
            }
            back(uA, A2, readA2, OA);
            back(uB, B2, readB2, OB);
        };
        if (clearRun) {
            tankRun(std::true_type{});
            if constexpr (fixed) A1.slot = A2.slot = B1.slot = B2.slot = LA.slot = LB.slot = OA.slot = OB.slot = at + n;
        } else {
            tankRun(std::false_type{});
        }
        // the taps of each frame, behind the slots that followed its writes: for a short call's
        // run of lines at one slot, through the taps' windows where they hold it
        bool windowed = false, formed = !fixed;
        if constexpr (fixed) {
            const int end = A1.slot, from = end - (n - 1);
            const TapWindows& tw = tapWindows_;
            windowed = tankTogether && from >= tw.jointFirst && end <= tw.jointLast;
            unsigned held = kAllTaps;
            if (tankTogether && !windowed) {
                formTapLanes();
                formed = true;
                held = openTapWindows(tapBuffers, length, from, end, tapDelays);
                windowed = true;
            }
            const int* const o = tw.offset;
            if (held == kAllTaps) {
                if (windowed) {
                    const float* const c[kTaps] = {B1.buffer + (from + o[0]), B1.buffer + (from + o[1]),
                                                   B2.buffer + (from + o[2]), A1.buffer + (from + o[3]),
                                                   A2.buffer + (from + o[4]), A1.buffer + (from + o[5]),
                                                   A1.buffer + (from + o[6]), A2.buffer + (from + o[7]),
                                                   B1.buffer + (from + o[8]), B2.buffer + (from + o[9])};
                    tapSides(c, tw.fraction, wetL, wetR, nTag);
                }
            } else {
                // tap by tap as tapRun forms the sums, through a tap's window where it holds the run
                for (int i = 0; i < n; ++i) wetL[i] = wetR[i] = 0.0f;
                for (int j = 0; j < kTaps; ++j) {
                    float* const sum = j < 5 ? wetL : wetR;
                    const double gain = tapGains[j % 5];
                    if (held & (1u << j)) {
                        const float* const c = tapBuffers[j] + (from + o[j]);
                        const double f = tw.fraction[j];
                        for (int k = 0; k < n; ++k) sum[k] = addTap(sum[k], gain, stretchValue(c, f, k));
                    } else {
                        tapRun(tapBuffers[j], length, end, tapDelays[j], gain, sum, n);
                    }
                }
            }
        }
        // otherwise tap by tap over the run, each frame's sum still formed in the same order
        if (!windowed) {
            if (!formed) formTapLanes();
            const int tapEnds[kTapLanes] = {B1.slot, B1.slot, B2.slot, A1.slot, A2.slot, A1.slot, A1.slot, A2.slot,
                                            B1.slot, B2.slot, B1.slot, B1.slot, B1.slot, B1.slot, B1.slot, B1.slot};
            const int* const tapLeftEnd = tapEnds;
            const int* const tapRightEnd = tapEnds + 5;
            if (!tenTapRun(tapBuffers, length, tapEnds, tapDelays, wetL, wetR, nTag)) {
                for (int i = 0; i < n; ++i) wetL[i] = wetR[i] = 0.0f;
                for (int j = 0; j < 5; ++j) {
                    tapRun(tapBuffers[j], length, tapLeftEnd[j], tapsLeft[j], tapGains[j], wetL, n);
                    tapRun(tapBuffers[5 + j], length, tapRightEnd[j], tapsRight[j], tapGains[j], wetR, n);
                }
            }
        }
        // the dry term is the unfiltered input; the outputs are the inputs or lie apart from them
        // (runEffect's terms), so no frame reads what another stored
#ifndef __clang__
#pragma GCC ivdep
#endif
        for (int i = 0; i < n; ++i) {
            const int f = start + i;
            outLeft[f] = dryGain * inLeft[f] + wetGain * wetL[i];
            outRight[f] = dryGain * dryRight[f] + wetGain * wetR[i];
        }
    };
    const auto tankRuns = [&]() __attribute__((always_inline)) {
        for (int start = 0; start < frames;) {
            const int n = std::min(runFrames, frames - start);
            tankStep(start, n);
            start += n;
        }
    };
    if constexpr (fixed) {
        if (runFrames >= frames)
            tankStep(0, framesTag);
        else
            tankRuns();
    } else {
        tankRuns();
    }
    if (tankTogether) {
        // every run moved the eight lines on alike: one slot for all
        commitTogether(A1.slot, A1.record, A2.record, B1.record, B2.record, LA.record, LB.record, OA.record,
                       OB.record);
    } else {
        A1.commit();
        A2.commit();
        B1.commit();
        B2.commit();
        LA.commit();
        LB.commit();
        OA.commit();
        OB.commit();
    }
}

PLAT_WIDE_VECTOR_CLONES
void QXEcoVerb::renderSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames) {
    if (frames == 1) return renderOneFrame(inLeft, inRight, outLeft, outRight);
    renderFrames(inLeft, inRight, outLeft, outRight, frames);
}

PLAT_WIDE_VECTOR_CLONES
void QXEcoVerb::renderShortSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight) {
    renderFrames(inLeft, inRight, outLeft, outRight, std::integral_constant<int, kShortFrames>{});
}

PLAT_WIDE_VECTOR_CLONES
void QXEcoVerb::renderOneFrame(const float* inLeft, const float* inRight, float* outLeft, float* outRight) {
    renderFrames(inLeft, inRight, outLeft, outRight, std::integral_constant<int, 1>{});
}

PLAT_WIDE_VECTOR_CLONES
void QXEcoVerb::renderMediumSlice(const float* inLeft, const float* inRight, float* outLeft, float* outRight) {
    renderFrames(inLeft, inRight, outLeft, outRight, std::integral_constant<int, kMediumFrames>{});
}

void QXEcoVerb::reset() {
    idleFrames_ = 0;
    resetUniComb(la.get());
    resetUniComb(lb.get());
    resetUniComb(oa.get());
    resetUniComb(ob.get());
    resetAP(a1.get());
    resetAP(a2.get());
    resetAP(b1.get());
    resetAP(b2.get());
}

namespace {

// A line's length and write slot in one word.
template <typename Line>
[[gnu::always_inline]] inline std::uint64_t lengthAndSlot(const Line& line) {
    static_assert(offsetof(Line, writeIndex) == offsetof(Line, length) + sizeof(line.length));
    std::uint64_t word;
    std::memcpy(&word, &line.length, sizeof word);
    return word;
}

// idleLine for lines known clear, all of the first's length and at its slot, and frames no more
// than that length.
template <typename First, typename... Rest>
[[gnu::always_inline]] inline void moveClearLines(int frames, First& first, Rest&... rest) {
    const long long moved = static_cast<long long>(first.writeIndex) + frames;
    const int slot = static_cast<int>(moved < first.length ? moved : moved - first.length);
    const float position = static_cast<float>(slot);
    first.writeIndex = slot;
    first.writePosition = position;
    ((rest.writeIndex = slot, rest.writePosition = position), ...);
}

}  // namespace

void QXEcoVerb::idle(int frames, float /*tempo*/) {
    if (frames <= 0 || fxsupport::bypassOn(bypass.value)) return;
    // the LFO's step: the set-up's where it was made for the present frequency and rate, else
    // formed as the set-up forms it
    const float frequency = modFrequency.value, rate = sampleRate;
    float dphi = setup_.dphi;
    if (!setupValid_ || (bitsApart(setupKey_.modFrequency, frequency) | bitsApart(setupKey_.rate, rate)) != 0) {
        float turns = finiteOrZero(frequency) / rate;
        turns -= std::floor(turns);
        dphi = kTwoPi * turns;
    }
    // the LFO steps as renderSlice steps it, slice by slice: plain sums, and the wrapping loop
    // only for a slice that turned over (the steps never lower the phase)
    for (int start = 0; start < frames; start += kMaxFrames) {
        const int n = std::min(kMaxFrames, frames - start);
        float phase = lfoPhase;
        SteadySums sums;
        if (steadySums(phase, dphi, n, &sums)) {
            phase = sums.last;
        } else {
            for (int i = 0; i < n; ++i) phase += dphi;
        }
        if (!(phase < kTwoPi)) {
            phase = lfoPhase;
            for (int i = 0; i < n; ++i) {
                phase += dphi;
                if (phase >= kTwoPi) phase -= kTwoPi;
            }
        }
        lfoPhase = phase;
    }
    AllpassLine &D1 = *d1, &D2 = *d2, &D3 = *d3, &D4 = *d4, &A1 = *a1, &A2 = *a2, &B1 = *b1, &B2 = *b2;
    UniCombLine &LA = *la, &LB = *lb, &OA = *oa, &OB = *ob;
    // The diffusers and the tank each keep their lines at one slot (a reset moves the tank's
    // alone): lines known clear then move on as a group, one slot worked out for all.
    const std::uint64_t diffusion = lengthAndSlot(D1), tank = lengthAndSlot(A1);
    const std::uint64_t apart = (lengthAndSlot(D2) ^ diffusion) | (lengthAndSlot(D3) ^ diffusion) |
                                (lengthAndSlot(D4) ^ diffusion) | (lengthAndSlot(A2) ^ tank) |
                                (lengthAndSlot(B1) ^ tank) | (lengthAndSlot(B2) ^ tank) | (lengthAndSlot(LA) ^ tank) |
                                (lengthAndSlot(LB) ^ tank) | (lengthAndSlot(OA) ^ tank) | (lengthAndSlot(OB) ^ tank);
    const int longest = std::max(D1.length, A1.length), shortest = std::min(D1.length, A1.length);
    if (apart == 0 && idleFrames_ >= longest && frames <= shortest) {
        moveClearLines(frames, D1, D2, D3, D4);
        moveClearLines(frames, A1, A2, B1, B2, LA, LB, OA, OB);
    } else {
        for (AllpassLine* line : {&D1, &D2, &D3, &D4, &A1, &A2, &B1, &B2}) delayline::idleLine(*line, frames, idleFrames_);
        for (UniCombLine* line : {&LA, &LB, &OA, &OB}) delayline::idleLine(*line, frames, idleFrames_);
    }
    idleFrames_ = frames < std::numeric_limits<int>::max() - idleFrames_ ? idleFrames_ + frames
                                                                         : std::numeric_limits<int>::max();
}

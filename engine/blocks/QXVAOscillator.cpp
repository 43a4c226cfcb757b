#include "engine/blocks/QXVAOscillator.h"

#include "engine/blocks/OscillatorCommon.h"
#include "engine/core/DSPMath.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/TargetClones.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define VA_STEADY_PAIR 1
#include <immintrin.h>
#endif

namespace {

constexpr float kVAOscillatorPi = 3.14159265f;
constexpr float kLfoMinimumFrequency = 0.01f;
constexpr float kLfoMaximumFrequency = 10.0f;
constexpr float kLfoDefaultFrequency = 0.1f;
constexpr float kInitialPrimarySquare = 10.0f;  // the first block's first saw sample differences against it
// 1/2^30 of a whole note is past Nyquist at any usable tempo; a larger shift would overflow
constexpr int kMaxDivisionShift = 30;
// Below a microhertz (0 included) the DPW scale is 0: silent differences, never infinite ones.
constexpr float kMinimumScaledFrequency = 1e-6f;

// Wraps with floor into [-1, 1): bounded time whatever the overshoot pulse-width modulation adds.
float wrapBipolar(float p) {
    const float wrapped = p - 2.0f * std::floor((p + 1.0f) * 0.5f);
    return wrapped >= 1.0f ? -1.0f : wrapped;
}

// c = sin(pi a), the bits of plat::vsmul then plat::vsin, inlined into the caller with the
// product formed in each pass: a short block pays no call and no pass of its own for the product.
[[gnu::always_inline]] inline void sineOfPhases(const float* a, float* c, int n) {
    int outside = 0;
    for (int i = 0; i < n; ++i) outside |= !(std::fabs(a[i] * kVAOscillatorPi) <= plat::kSinCosFastLimit);
    if (outside) {
        plat::vsmul(a, kVAOscillatorPi, c, n);
        plat::vsin(c, c, n);
        return;
    }
    for (int i = 0; i < n; ++i) c[i] = plat::sinCosFloat(a[i] * kVAOscillatorPi, false);  // sinFloat, inlined
}

// c = sin(pi a) for an a within [-1, 1], in whole groups of eight: no scan of the range, no
// check that c overlaps a, and a scalar tail only past the last whole group.
[[gnu::always_inline]] inline void sineOfBoundedPhases(const float* __restrict a, float* __restrict c, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) c[i + j] = plat::sinCosFloat(a[i + j] * kVAOscillatorPi, false);
    }
    for (; i < n; ++i) c[i] = plat::sinCosFloat(a[i] * kVAOscillatorPi, false);
}

// out *= g + m in whole groups of eight (m, the level's modulation, never overlaps out): a
// short block pays no overlap check, and a scalar tail only past the last whole group.
[[gnu::always_inline]] inline void scaleByLevel(float* __restrict out, const float* __restrict m, float g, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) out[i + j] *= g + m[i + j];
    }
    for (; i < n; ++i) out[i] *= g + m[i];
}

// sineOfBoundedPhases of two blocks (four buffers apart) in one pass.
[[gnu::always_inline]] inline void sinesOfBoundedPhases(const float* __restrict a, const float* __restrict b,
                                                        float* __restrict c, float* __restrict d, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) c[i + j] = plat::sinCosFloat(a[i + j] * kVAOscillatorPi, false);
        for (int j = 0; j < 8; ++j) d[i + j] = plat::sinCosFloat(b[i + j] * kVAOscillatorPi, false);
    }
    for (; i < n; ++i) {
        c[i] = plat::sinCosFloat(a[i] * kVAOscillatorPi, false);
        d[i] = plat::sinCosFloat(b[i] * kVAOscillatorPi, false);
    }
}

// scaleByLevel of two blocks (four buffers apart) in one pass.
[[gnu::always_inline]] inline void scaleByLevels(float* __restrict out, float* __restrict out2,
                                                 const float* __restrict m, const float* __restrict m2, float g,
                                                 float g2, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int j = 0; j < 8; ++j) out[i + j] *= g + m[i + j];
        for (int j = 0; j < 8; ++j) out2[i + j] *= g2 + m2[i + j];
    }
    for (; i < n; ++i) {
        out[i] *= g + m[i];
        out2[i] *= g2 + m2[i];
    }
}

}  // namespace

// The matrix's accumulated modulation of a parameter, or zeros without a matrix (or for an
// address that has no destination buffer). Inlined: a block reads up to seven.
[[gnu::always_inline]] inline const float* QXVAOscillator::modulation(const QXDSPParameter& parameter) const {
    return oscillator::modulationOrZeros(modMatrix, parameter, zeros_.data());
}

[[gnu::always_inline]] inline const float* QXVAOscillator::frequencyModulation() const {
    return modulationHeld_ ? heldFrequency_.data() : modulation(oscFreq);
}

[[gnu::always_inline]] inline const float* QXVAOscillator::waveModulation() const {
    return modulationHeld_ ? &heldWave_ : modulation(oscWave);
}

QXVAOscillator::QXVAOscillator(float sampleRate, int frames, int* addressCounter, bool lfoMode)
    : QXDSPOscillator(sampleRate, addressCounter), lfoMode(lfoMode) {
    maxFrames = frames;
    initDPWOsc(&dpwState);
    oscWave = 0.0f;
    if (lfoMode) {
        // the normalized value is left as the audio range made it
        oscFreq.minimum = kLfoMinimumFrequency;
        oscFreq.maximum = kLfoMaximumFrequency;
        oscFreq.value = kLfoDefaultFrequency;
    }

    const auto capacity = static_cast<std::size_t>(std::max(frames, kMaxBlockFrames));
    primaryPhaseBuffer.assign(capacity, 0.0f);
    secondaryPhaseBuffer.assign(capacity, 0.0f);
    signBuffer.assign(capacity, -1.0f);
    scratchBuffer.assign(capacity, 0.0f);
    noiseTable.assign(capacity, 0.0f);
    wrapFrames_.assign(capacity, 0);
    wrapNoise_.assign(capacity, 0.0f);
    zeros_.assign(capacity, 0.0f);
    primarySquares.assign(capacity + 1, kInitialPrimarySquare);
    // entry 0 of the other two starts from the initial second phase (0) and sign (-1), so their
    // first differences are clean
    secondarySquares.assign(capacity + 1, 0.0f);
    trianglePolynomial.assign(capacity + 1, 0.0f);
    trianglePolynomial[0] = (1.0f - secondaryPhase * secondaryPhase) * squareSign;
    _initNoise(static_cast<int>(capacity));
#ifdef VA_STEADY_PAIR
    wideSteadyPair = __builtin_cpu_supports("avx2");
#endif

    setSampleRate(sampleRate);
}

void QXVAOscillator::setSampleRate(float rate) {
    sampleRate = rate;
    // falls by 60 dB in 1 ms
    lfoSmoothing = dspmath::smoothingCoefficient(0.001f, static_cast<double>(rate) * 0.001);
}

void QXVAOscillator::runGenerator(float* out, float* aux, int frames, float tempo) {
    steady_.valid = false;
    if (squaresOwed_) _settleSquares();
    if (restOwed_) _settleRest();
    if (lfoMode && !resting_ && (!aux || !auxOutput) && _heldSineLfo(out, frames, tempo)) return;
    _generate(out, aux, frames, tempo);
}

// Not the virtual itself: clones of a virtual member do not link with link-time optimisation.
PLAT_WIDE_VECTOR_CLONES void QXVAOscillator::_generate(float* out, float* aux, int frames, float tempo) {
    const int n = blockFrames(frames);
    if (n <= 0 || !out) return;
    if (!auxOutput) aux = nullptr;
    // wave modulation is read at frame 0 only
    const std::int64_t wave =
        static_cast<std::int64_t>(oscWave.intValue()) + dspmath::truncSaturatedEarly(waveModulation()[0]);
    if (resting_ && _rest(out, n, tempo, wave)) return;
    const float noiseBefore = heldNoiseValue;
    notingWraps_ = lfoMode && wave == 4;
    wraps_ = 0;
    _runPhases(n, tempo, false);

    const float sr = sampleRate;
    const float f = currentFrequency;
    const bool scaled = f > kMinimumScaledFrequency;
    const float c = scaled ? sr / (4.0f * f) : 0.0f;
    const float triangleScale = scaled ? sr / f * 0.25f : 0.0f;
    const float* p1 = primaryPhaseBuffer.data();
    const float* p2 = secondaryPhaseBuffer.data();
    const float* s = signBuffer.data();
    float* q1 = primarySquares.data();
    float* q2 = secondarySquares.data();
    float* q3 = trianglePolynomial.data();
    float* saw2 = scratchBuffer.data();

    // Only the differences the selected wave reads are formed; the others keep just the last
    // square of the block, which the next block differences against.
    const bool primarySaw = wave == 1 || wave == 2 || wave < 0 || wave > 5;  // the others overwrite out
    const bool secondarySaw = wave == 2 || wave == 3 || (wave == 1 && aux);
    if (primarySaw) {
        plat::vsq(p1, q1 + 1, n);
        plat::vsub(q1 + 1, q1, out, n);
        plat::vsmul(out, c, out, n);
    } else {
        q1[n] = p1[n - 1] * p1[n - 1];
    }
    if (secondarySaw) {
        plat::vsq(p2, q2 + 1, n);
        plat::vsub(q2 + 1, q2, saw2, n);
        plat::vsmul(saw2, c, saw2, n);
    } else {
        q2[n] = p2[n - 1] * p2[n - 1];
    }
    if (wave == 3) {
        for (int i = 0; i < n; ++i) q3[i + 1] = (1.0f - q2[i + 1]) * s[i];
    } else {
        q3[n] = (1.0f - q2[n]) * s[n - 1];
    }

    switch (wave) {
        case 0:
            sineOfPhases(p1, out, n);
            if (aux) {
                sineOfPhases(p2, aux, n);
            }
            break;
        case 1:
            if (aux) plat::vcopy(saw2, aux, n);
            break;
        case 2:
            // two saws half a cycle apart make a square; the offset between the phases sets the width
            plat::vsub(out, saw2, out, n);
            if (aux) plat::vcopy(saw2, aux, n);
            break;
        case 3:
            // the sign flips once per cycle of the second phase: a triangle at half the frequency
            for (int i = 0; i < n; ++i) out[i] = (q3[i + 1] - q3[i]) * triangleScale;
            if (aux) plat::vcopy(saw2, aux, n);
            break;
        case 4:
            if (lfoMode) {
                notingWraps_ = false;
                _heldNoise(out, aux, noiseBefore, n);
            } else {
                plat::vmul(s, noiseTable.data(), out, n);
            }
            break;
        case 5:
            if (lfoMode) {
                for (int i = 0; i < n; ++i) out[i] = static_cast<float>(2.0 * whiteNoise.next() - 1.0);
            } else {
                plat::vmul(s, noiseTable.data(), out, n);
            }
            break;
        default:
            break;  // the primary saw
    }

    q1[0] = q1[n];
    q2[0] = q2[n];
    q3[0] = q3[n];

    if (lfoMode) _smooth(out, n);
}

// The noise LFO's block: each frame the sign times the value held at it, taken at the last wrap
// up to it (before the block's first wrap, before: the one held when the block began); aux the
// sign times its complement.
void QXVAOscillator::_heldNoise(float* out, float* aux, float before, int n) {
    const float* s = signBuffer.data();
    float v = before;
    int from = 0;
    for (int w = 0; w <= wraps_; ++w) {
        const int to = w < wraps_ ? wrapFrames_[static_cast<std::size_t>(w)] : n;
        plat::vsmul(s + from, v, out + from, to - from);
        if (aux) plat::vsmul(s + from, 1.0f - v, aux + from, to - from);
        if (w < wraps_) v = wrapNoise_[static_cast<std::size_t>(w)];
        from = to;
    }
}

// An LFO's wave into its output, now or, deferred, by smoothPair.
inline void QXVAOscillator::_smooth(float* out, int n) {
    if (deferSmoothing_) {
        pendingOut_ = out;
        pendingFrames_ = n;
        return;
    }
    float* const outs[1] = {out};
    QXVAOscillator* const lfos[1] = {this};
    smoothLFOs<1>(lfos, outs, n);
}

// The frames from x on that each add the same step of x's grid (oscillator::framesOnGrid) for
// the increment inc, kept for the last x and inc asked: a run's next call asks from where the run
// left the phase. 0 for an increment outside (0, 1). Along a run each step moves the float's bits
// by one amount (the bits of a binade's floats are evenly spaced; a step down from a negative
// power of two lies in the binade below, whose spacing the run takes).
[[gnu::always_inline]] inline int QXVAOscillator::PhaseRun::frames(float x, float inc) {
    const std::uint32_t xBits = plat::floatBits(x);
    const std::uint32_t incBits = plat::floatBits(inc);
    if (xBits != from || incBits != increment || !valid) {
        from = xBits;
        increment = incBits;
        valid = true;
        double step = 0.0;
        left = inc > 0.0f && inc < 1.0f ? oscillator::framesOnGrid(x, inc, kLongRun, step) : 0;
        delta = plat::floatBits(static_cast<float>(static_cast<double>(x) + step)) - xBits;
    }
    return left;
}

// The phase k frames along its run from x: the sum the frame-by-frame adds give.
[[gnu::always_inline]] inline float QXVAOscillator::PhaseRun::at(std::uint32_t xBits, int k) const {
    return std::bit_cast<float>(xBits + static_cast<std::uint32_t>(k) * delta);
}

// x moved n frames along its run (n at most the run's frames).
[[gnu::always_inline]] inline float QXVAOscillator::PhaseRun::advance(float x, int n) {
    const float y = at(plat::floatBits(x), n);
    from = plat::floatBits(y);
    left -= n;
    return y;
}

[[gnu::always_inline]] inline int QXVAOscillator::PhaseRun::addUntilOne(float& x, float inc, int n) {
    int done = 0;
    while (done < n) {
        const int k = std::min(frames(x, inc), n - done);
        if (k > 0) {
            x = advance(x, k);
            done += k;
            if (done == n) break;
        }
        x += inc;
        ++done;
        if (x >= 1.0f) break;
    }
    return done;
}

// A held sine's block of phases: they move frame by frame as _runPhases moves them and the main
// one is kept, whose sine is the wave; the squares the other waves difference against are the
// caller's to form from the last phases. A main phase whose block lies on one run of its grid (no wrap, no callback) is
// formed in one vector pass from the run's step, and so is the second phase's end. Whether the
// main phases stayed within [-1, 1], where the fast sine serves them.
[[gnu::always_inline]] inline bool QXVAOscillator::_heldSinePhases(int n, float frequency, float inc) {
    float primary = primaryPhase;
    float secondary = secondaryPhase;
    float sign = squareSign;
    float* const p1 = primaryPhaseBuffer.data();
    bool bounded = true;
    if (primary < 1.0f && primaryRun_.frames(primary, inc) >= n) {
        primary = _primaryOnRun(n);
        if (secondary < 1.0f && secondaryRun_.frames(secondary, inc) >= n) {
            secondary = secondaryRun_.advance(secondary, n);
        } else {
            for (int i = 0; i < n; ++i) {
                secondary += inc;
                if (secondary >= 1.0f) {
                    secondary = -1.0f;
                    sign = sign > 0.0f ? -1.0f : 1.0f;
                }
            }
        }
        bounded = std::fabs(primaryPhase) <= 1.0f;
    } else {
        // phases that start within [-1, 1] and move by steps of at most 1 stay there: the fast
        // sine serves them unless a cycle callback moves them out
        bounded = std::fabs(primary) <= 1.0f && inc >= 0.0f && inc <= 1.0f;
        for (int i = 0; i < n; ++i) {
            primary += inc;
            if (primary >= 1.0f) {
                primary = -1.0f;
                _wrapped(i, primary, secondary, sign, frequency);
                bounded = bounded && std::fabs(primary) <= 1.0f;
            }
            secondary += inc;
            if (secondary >= 1.0f) {
                secondary = -1.0f;
                sign = sign > 0.0f ? -1.0f : 1.0f;
            }
            p1[i] = primary;
        }
    }
    primaryPhase = primary;
    secondaryPhase = secondary;
    squareSign = sign;
    currentFrequency = frequency;
    return bounded;
}

// The n frames of a main phase on its run (below 1 all the way: the run keeps a step of the grid
// clear of its binade's edge) into the phase buffer, formed in one vector pass from the run's step;
// the phase they end at.
[[gnu::always_inline]] inline float QXVAOscillator::_primaryOnRun(int n) {
    float* const p1 = primaryPhaseBuffer.data();
    const std::uint32_t x = plat::floatBits(primaryPhase);
    if (n >= 8) {
        // eight frames' bits at a time, each group one step of eight on from the last; the last
        // group ends at the last frame
        typedef std::uint32_t Bits __attribute__((vector_size(32)));
        const std::uint32_t delta = primaryRun_.delta;
        const Bits steps = Bits{1, 2, 3, 4, 5, 6, 7, 8} * delta;
        Bits group = x + steps;
        const Bits eight = Bits{} + 8u * delta;
        const int last = n - 8;
        for (int i = 0; i < last; i += 8) {
            std::memcpy(p1 + i, &group, sizeof group);
            group += eight;
        }
        group = x + static_cast<std::uint32_t>(last) * delta + steps;
        std::memcpy(p1 + last, &group, sizeof group);
    } else {
        for (int i = 0; i < n; ++i) p1[i] = primaryRun_.at(x, i + 1);
    }
    return primaryRun_.advance(primaryPhase, n);
}

// The sine of the phases _heldSinePhases left.
[[gnu::always_inline]] inline void QXVAOscillator::_heldSine(float* out, int n, bool bounded) {
    if (bounded) {
        sineOfBoundedPhases(primaryPhaseBuffer.data(), out, n);
    } else {
        sineOfPhases(primaryPhaseBuffer.data(), out, n);
    }
}

// The sine of an LFO whose pitch holds over the block, with no second output: the bits of
// _generate's sine, by a shorter way. False, nothing moved, for another wave or a pitch that
// moves within the block.
PLAT_WIDE_VECTOR_CLONES bool QXVAOscillator::_heldSineLfo(float* out, int frames, float tempo) {
    const int n = blockFrames(frames);
    if (n <= 0 || !out) return false;
    // the wave (its modulation read at frame 0 only) and the base frequency, kept while their
    // settings hold
    const auto bits = plat::floatBits;
    const float* mWave = waveModulation();
    const std::array<std::uint32_t, 5> key = {bits(oscWave.value), bits(mWave[0]), tempoSync ? 1u : 0u,
                                              bits(oscFreq.value), tempoSync ? bits(tempo) : 0u};
    if (!heldLfo_.valid || key != heldLfo_.key) {
        const std::int64_t wave =
            static_cast<std::int64_t>(oscWave.intValue()) + dspmath::truncSaturatedEarly(mWave[0]);
        heldLfo_ = {key, baseFrequency(tempo), wave == 0, true};
    }
    if (!heldLfo_.sine) return false;
    const float F = heldLfo_.base;
    const float* mFreq = frequencyModulation();
    const float* mCents = modulation(oscCents);
    if (modMatrix && !oscillator::allEqualEach<2>({mCents, mFreq}, n)) return false;
    _heldPitch(F, mFreq[0], mCents[0]);
    _heldSine(out, n, _heldSinePhases(n, heldPitch_.frequency, heldPitch_.increment));
    _settleSquares();
    _smooth(out, n);
    return true;
}

void QXVAOscillator::runGeneratorUnsmoothed(int frames, float tempo) {
    pendingFrames_ = 0;
    deferSmoothing_ = true;
    QXDSPOscillator::runGenerator(frames, tempo);
    deferSmoothing_ = false;
}

void QXVAOscillator::smoothPair(QXVAOscillator& a, QXVAOscillator& b) {
    const int na = a.pendingFrames_;
    const int nb = b.pendingFrames_;
    a.pendingFrames_ = 0;
    b.pendingFrames_ = 0;
    if (na > 0 && na == nb && a.pendingOut_ != b.pendingOut_) {
        float* const outs[2] = {a.pendingOut_, b.pendingOut_};
        QXVAOscillator* const lfos[2] = {&a, &b};
        smoothLFOs<2>(lfos, outs, na);
        return;
    }
    for (QXVAOscillator* lfo : {&a, &b}) {
        const int n = lfo == &a ? na : nb;
        if (n <= 0) continue;
        float* const outs[1] = {lfo->pendingOut_};
        QXVAOscillator* const lfos[1] = {lfo};
        smoothLFOs<1>(lfos, outs, n);
    }
}

void QXVAOscillator::setModMatrix(QXDSPModMatrix* matrix, bool global, bool isPublic) {
    QXDSPOscillator::setModMatrix(matrix, global, isPublic);
    bound_ = {};
    steady_.valid = false;
}

void QXVAOscillator::runPair(QXVAOscillator& a, QXVAOscillator& b, int frames, float tempo) {
    if (a.steady_.valid && b.steady_.valid && _runPairSteady(a, b, frames, tempo)) return;
    _runPair(a, b, frames, tempo);
}

// Not the public member itself: a static member's clones keep the entry a plain call.
PLAT_WIDE_VECTOR_CLONES void QXVAOscillator::_runPair(QXVAOscillator& a, QXVAOscillator& b, int frames,
                                                      float tempo) {
    int na = 0;
    int nb = 0;
    bool boundedA = false;
    bool boundedB = false;
    // before any setting is read: a write after it leaves the count past what is kept
    const std::uint64_t writes = QXDSPWriteCount::current();
    a.steady_.valid = false;
    b.steady_.valid = false;
    // what a rest before owes, from the phases it left, before either LFO moves
    if (a.restOwed_) a._settleRest();
    if (b.restOwed_) b._settleRest();
    // each in turn, as the plain calls run them: a's cycle callbacks come before b reads anything
    const bool heldA = a._pairBound(frames, na) && a._pairSine(na, tempo, boundedA);
    if (!heldA) a.runGeneratorUnsmoothed(frames, tempo);
    const bool heldB = b._pairBound(frames, nb) && b._pairSine(nb, tempo, boundedB);
    if (!heldB) b.runGeneratorUnsmoothed(frames, tempo);
    float* const outA = a.bound_.out;
    float* const outB = b.bound_.out;
    const bool pair = heldA && heldB && na == nb && outA != outB;
    const int n = na;
    if (pair && boundedA && boundedB) {
        // both sines in one pass
        sinesOfBoundedPhases(a.primaryPhaseBuffer.data(), b.primaryPhaseBuffer.data(), outA, outB, n);
    } else {
        if (heldA) a._heldSine(outA, na, boundedA);
        if (heldB) b._heldSine(outB, nb, boundedB);
    }
    if (pair) {
        _smoothedPair(a, b, n);
        if (boundedA && boundedB) {
            a._keepSteady(writes);
            b._keepSteady(writes);
        }
        return;
    }
    if (heldA) {
        a.pendingOut_ = outA;
        a.pendingFrames_ = na;
    }
    if (heldB) {
        b.pendingOut_ = outB;
        b.pendingFrames_ = nb;
    }
    smoothPair(a, b);
}

// smoothLFOs<2> of a bound pair's sines, with the buffers already looked up, its level in one pass for both.
[[gnu::always_inline]] inline void QXVAOscillator::_smoothedPair(QXVAOscillator& a, QXVAOscillator& b, int n) {
    float* const outA = a.bound_.out;
    float* const outB = b.bound_.out;
    const float kA = a.lfoSmoothing, kB = b.lfoSmoothing;
    float sA = a.lfoSmoothed, sB = b.lfoSmoothed;
    for (int i = 0; i < n; ++i) {
        const float xA = outA[i];
        const float xB = outB[i];
        sA = std::min(std::max(kA * (sA - xA) + xA, -1.0f), 1.0f);
        sB = std::min(std::max(kB * (sB - xB) + xB, -1.0f), 1.0f);
        outA[i] = sA;
        outB[i] = sB;
    }
    a.lfoSmoothed = sA;
    b.lfoSmoothed = sB;
    scaleByLevels(outA, outB, a.bound_.level, b.bound_.level, a.level.normalized, b.level.normalized, n);
}

// What the next steady block checks, after a pair block whose phases may have ended on their runs
// (see SteadyPair); writes: the parameter writes counted before the block read any setting.
void QXVAOscillator::_keepSteady(std::uint64_t writes) {
    const auto bits = plat::floatBits;
    const float p = primaryPhase;
    const float s = secondaryPhase;
    const std::uint32_t inc = bits(heldSine_.increment);
    const bool onRuns = primaryRun_.valid && secondaryRun_.valid && primaryRun_.from == bits(p) &&
                        secondaryRun_.from == bits(s) && primaryRun_.increment == inc && secondaryRun_.increment == inc;
    if (!wideSteadyPair || !onRuns || !(p < 1.0f) || !(s < 1.0f) || !(std::fabs(p) <= 1.0f)) return;
    // the key the block's settings and frame-0 modulation matched
    const auto& k = heldSine_.key;
    steady_ = {{k[1], k[9], k[11], k[12], k[4], bits(p), bits(s), k[2]}, k[5], k[7], writes, true};
}

#ifdef VA_STEADY_PAIR
__attribute__((target("avx2"))) bool QXVAOscillator::_runPairSteady(QXVAOscillator& a, QXVAOscillator& b, int frames,
                                                                    float tempo) {
    const QXDSPModMatrix* ma = a.modMatrix;
    const QXDSPModMatrix* mb = b.modMatrix;
    // the bound buffers hold while the matrix and where its buffers lie do (a kept block was bound)
    if (ma != a.bound_.matrix || mb != b.bound_.matrix || a.bound_.layout != ma->bufferLayout() ||
        b.bound_.layout != mb->bufferLayout() || !a.lfoMode || a.auxOutput || !b.lfoMode || b.auxOutput)
        return false;
    // the pair's bound lengths are alike
    const int n = frames < a.bound_.frames ? frames : a.bound_.frames;
    if (n < 8 || a.primaryRun_.left < n || a.secondaryRun_.left < n || b.primaryRun_.left < n ||
        b.secondaryRun_.left < n)
        return false;
    const auto bits = plat::floatBits;
    const std::uint64_t writes = QXDSPWriteCount::current();
    if (writes != a.steady_.writes || writes != b.steady_.writes) [[unlikely]] {
        // a parameter written: the settings the held sines came from, kept under the new count while they hold
        const auto hold = [bits](const QXVAOscillator& o) __attribute__((always_inline, target("avx2"))) {
            const auto& k = o.heldSine_.key;
            return bits(o.oscWave.value) == k[0] && bits(o.oscFreq.value) == k[3] && bits(o.oscCents.value) == k[6] &&
                   bits(o.oscOctave.value) == k[8] && bits(o.oscSemitones.value) == k[10];
        };
        if (!hold(a) || !hold(b)) return false;
        a.steady_.writes = writes;
        b.steady_.writes = writes;
    }
    const auto changes = [tempo, bits](const QXVAOscillator& o) __attribute__((always_inline, target("avx2"))) {
        const Bound& d = o.bound_;
        const bool sync = o.tempoSync;
        const KeyWords now = {bits(d.wave[0]),        bits(d.octave[0]),      bits(d.semitones[0]),
                              bits(o.sampleRate),     sync ? bits(tempo) : 0u, bits(o.primaryPhase),
                              bits(o.secondaryPhase), sync ? 1u : 0u};
        KeyWords kept;
        std::memcpy(&kept, o.steady_.words.data(), sizeof kept);
        return now ^ kept;
    };
    KeyWords differs = changes(a) | changes(b);
    // every frame of both pitch modulations against the kept bits: the groups before the last,
    // then one that ends at the last frame
    const KeyWords freqA = KeyWords{} + a.steady_.freq, centsA = KeyWords{} + a.steady_.cents;
    const KeyWords freqB = KeyWords{} + b.steady_.freq, centsB = KeyWords{} + b.steady_.cents;
    const auto look = [&](int i) __attribute__((always_inline, target("avx2"))) {
        KeyWords fa, ca, fb, cb;
        std::memcpy(&fa, a.bound_.freq + i, sizeof fa);
        std::memcpy(&ca, a.bound_.cents + i, sizeof ca);
        std::memcpy(&fb, b.bound_.freq + i, sizeof fb);
        std::memcpy(&cb, b.bound_.cents + i, sizeof cb);
        differs |= ((fa ^ freqA) | (ca ^ centsA)) | ((fb ^ freqB) | (cb ^ centsB));
    };
    const int last = n - 8;
    for (int i = 0; i < last; i += 8) look(i);
    look(last);
    const __m256i d = reinterpret_cast<__m256i>(differs);
    if (!_mm256_testz_si256(d, d)) return false;
    const auto move = [n, bits](QXVAOscillator& o) __attribute__((always_inline, target("avx2"))) {
        o.primaryPhase = o._primaryOnRun(n);
        o.secondaryPhase = o.secondaryRun_.advance(o.secondaryPhase, n);
        o.currentFrequency = o.heldSine_.frequency;
        o.squaresOwed_ = true;
        o.steady_.words[5] = bits(o.primaryPhase);
        o.steady_.words[6] = bits(o.secondaryPhase);
    };
    move(a);
    move(b);
    sinesOfBoundedPhases(a.primaryPhaseBuffer.data(), b.primaryPhaseBuffer.data(), a.bound_.out, b.bound_.out, n);
    _smoothedPair(a, b, n);
    return true;
}
#else
bool QXVAOscillator::_runPairSteady(QXVAOscillator&, QXVAOscillator&, int, float) { return false; }
#endif

// The block length runGenerator(frames, tempo) renders, and whether a runPair block may take the
// held sine's way: an LFO with no second output writing into its matrix's source buffers.
[[gnu::always_inline]] inline bool QXVAOscillator::_pairBound(int frames, int& n) {
    const QXDSPModMatrix* m = modMatrix;
    if (!m || !lfoMode || auxOutput) return false;
    // the source slots move only with setModMatrix, which forgets the buffers
    if (bound_.matrix != m || bound_.layout != m->bufferLayout()) [[unlikely]] _bind();
    if (!bound_.out) return false;
    n = frames < bound_.frames ? frames : bound_.frames;
    return n > 0;
}

void QXVAOscillator::_bind() {
    const QXDSPModMatrix* m = modMatrix;
    const auto local = [m](std::int32_t index) -> float* {
        return index >= 0 && index < QXDSPModMatrix::kSlots ? m->sourceBuffers[static_cast<std::size_t>(index)]
                                                            : nullptr;
    };
    float* const left = local(leftSourceIndex);
    bound_ = {m,
              m->bufferLayout(),
              blockFrames(m->blockSize),
              left && local(rightSourceIndex) ? left : nullptr,
              waveModulation(),
              frequencyModulation(),
              modulation(oscCents),
              modulation(oscOctave),
              modulation(oscSemitones),
              modulation(level)};
}

[[gnu::always_inline]] inline void QXVAOscillator::_boundKey(float tempo, KeyWords& low, KeyWords& high,
                                                             KeyWords& changes) const {
    const Bound& b = bound_;
    const auto bits = plat::floatBits;
    const bool sync = tempoSync;
    low = KeyWords{bits(oscWave.value),     bits(b.wave[0]), sync ? 1u : 0u,      bits(oscFreq.value),
                   sync ? bits(tempo) : 0u, bits(b.freq[0]), bits(oscCents.value), bits(b.cents[0])};
    high = KeyWords{bits(oscOctave.value), bits(b.octave[0]), bits(oscSemitones.value), bits(b.semitones[0]),
                    bits(sampleRate),      0u,                0u,                      0u};
    KeyWords keptLow, keptHigh;
    std::memcpy(&keptLow, heldSine_.key.data(), sizeof keptLow);
    std::memcpy(&keptHigh, heldSine_.key.data() + 8, sizeof keptHigh);
    changes = (low ^ keptLow) | (high ^ keptHigh);
}

// A bound LFO's wave and held pitch, kept while one compare of everything they come from finds it
// unchanged.
[[gnu::always_inline]] inline bool QXVAOscillator::_heldBoundSteady(float tempo, int n) {
    const std::array<const float*, 2> pitch = {bound_.cents, bound_.freq};
    KeyWords low, high, changes;
    _boundKey(tempo, low, high, changes);
    // eight frames or more: the key's changes and the modulation's moves over the block in one test
    plat::LaneMask moved = reinterpret_cast<plat::LaneMask>(changes);
    if (n >= 8) oscillator::orLaneDifferencesEach(pitch, n, moved);
    if (n >= 8 && plat::noLaneSet(moved)) [[likely]] return true;
    if (!plat::noLaneSet(reinterpret_cast<plat::LaneMask>(changes))) _holdBound(tempo);
    return oscillator::allEqualEach(pitch, n);
}

// out of line: the render's usual block finds the kept one
[[gnu::noinline]] void QXVAOscillator::_holdBound(float tempo) {
    const Bound& b = bound_;
    KeyWords low, high, changes;
    _boundKey(tempo, low, high, changes);
    const std::int64_t wave = static_cast<std::int64_t>(oscWave.intValue()) + dspmath::truncSaturatedEarly(b.wave[0]);
    _heldPitch(baseFrequency(tempo), b.freq[0], b.cents[0]);
    std::array<std::uint32_t, 16> key;
    std::memcpy(key.data(), &low, sizeof low);
    std::memcpy(key.data() + 8, &high, sizeof high);
    heldSine_ = {key, heldPitch_.frequency, heldPitch_.increment, wave, wave == 0};
}

// _heldSineLfo's phases for a bound LFO (bounded: whether the fast sine serves them). False,
// nothing moved, for another wave or a moving pitch.
[[gnu::always_inline]] inline bool QXVAOscillator::_pairSine(int n, float tempo, bool& bounded) {
    if (!_heldBoundSteady(tempo, n) || !heldSine_.sine) return false;
    bounded = _heldSinePhases(n, heldSine_.frequency, heldSine_.increment);
    squaresOwed_ = true;
    return true;
}

// The LFO output: smoothed towards the wave, clamped to [-1, 1] and scaled by the level and its
// modulation; N independent recursions in one loop, each state held in a register.
template <int N>
void QXVAOscillator::smoothLFOs(QXVAOscillator* const* lfos, float* const* outs, int n) {
    const float* mLevel[N];
    float gain[N], k[N], smoothed[N];
    for (int j = 0; j < N; ++j) {
        mLevel[j] = lfos[j]->modulation(lfos[j]->level);
        gain[j] = lfos[j]->level.normalized;
        k[j] = lfos[j]->lfoSmoothing;
        smoothed[j] = lfos[j]->lfoSmoothed;
    }
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < N; ++j) {
            const float x = outs[j][i];
            smoothed[j] = std::min(std::max(k[j] * (smoothed[j] - x) + x, -1.0f), 1.0f);
            outs[j][i] = smoothed[j];
        }
    }
    for (int j = 0; j < N; ++j) lfos[j]->lfoSmoothed = smoothed[j];
    // the level apart from the recursion, in a loop that vectorises
    for (int j = 0; j < N; ++j) scaleByLevel(outs[j], mLevel[j], gain[j], n);
}

// A wrap of the main phase on frame i: the table's next noise is held, and the cycle callback sees
// the members current and may move the phases, which the caller's locals take back.
inline __attribute__((always_inline)) void QXVAOscillator::_wrapped(int i, float& primary, float& secondary,
                                                                     float& sign, float frequency) {
    heldNoiseValue = noiseTable[noiseIndex];
    noiseIndex = noiseIndex + 1 < noiseTable.size() ? noiseIndex + 1 : 0;
    if (notingWraps_) [[unlikely]] {
        wrapFrames_[static_cast<std::size_t>(wraps_)] = i;
        wrapNoise_[static_cast<std::size_t>(wraps_)] = heldNoiseValue;
        ++wraps_;
    }
    if (!cycleCallback) return;
    primaryPhase = primary;
    secondaryPhase = secondary;
    squareSign = sign;
    currentFrequency = frequency;
    callbackFrame = i;
    cycleCallback(callbackContext);
    callbackFrame = -1;
    primary = primaryPhase;
    secondary = secondaryPhase;
    sign = squareSign;
}

void QXVAOscillator::runPhaseIncrement(int frames, float tempo) {
    steady_.valid = false;
    if (squaresOwed_) _settleSquares();
    if (restOwed_) _settleRest();
    _runPhases(frames, tempo, false);
}

// The frequency and phase step of a pitch that holds over the block, kept while what they come
// from holds: the base, the frame-0 modulation, the tuning and the rate, compared bit for bit.
[[gnu::always_inline]] inline void QXVAOscillator::_heldPitch(float base, float freqModulation,
                                                               float centsModulation) {
    const bool attached = modMatrix != nullptr;
    const float* mOctave = modulation(oscOctave);
    const float* mSemitones = modulation(oscSemitones);
    const float cents = oscCents.value;
    const float sr = sampleRate;
    const auto bits = plat::floatBits;
    const std::array<std::uint32_t, 10> key = {attached ? 1u : 0u,       bits(base),
                                               bits(freqModulation),     bits(cents),
                                               bits(centsModulation),    bits(oscOctave.value),
                                               bits(mOctave[0]),         bits(oscSemitones.value),
                                               bits(mSemitones[0]),      bits(sr)};
    if (heldPitch_.valid && key == heldPitch_.key) return;
    float x = base;
    if (attached) {
        const auto [octaveRatio, semitoneRatio] = oscillator::coarseTuning(*this, mOctave, mSemitones);
        x = (base + freqModulation) * octaveRatio * semitoneRatio * pitchShift((cents + centsModulation) / 100.0f);
    }
    const float nyquist = 0.5f * sr;
    const float bounded = x > nyquist ? nyquist : x;
    const float f = std::fabs(x) <= std::numeric_limits<float>::max() && !(x < 0.0f) ? bounded : 0.0f;
    heldPitch_ = {key, f, 2.0f * f / sr, true};
}

PLAT_WIDE_VECTOR_CLONES
bool QXVAOscillator::_runPhases(int frames, float tempo, bool resting) {
    const int n = blockFrames(frames);
    if (n <= 0) return false;
    const bool attached = modMatrix != nullptr;
    const float F = baseFrequency(tempo);
    const float* mFreq = frequencyModulation();
    const float* mCents = modulation(oscCents);
    const float sr = sampleRate;
    const bool shiftSecondary = attached && !lfoMode;
    const float* mPw = shiftSecondary ? modulation(oscPulsewidth) : nullptr;

    // a pitch that holds over the block: one frequency and increment serve every frame
    const bool held = !attached || oscillator::allEqualEach<2>({mCents, mFreq}, n);
    if (resting && (!held || shiftSecondary)) return false;

    float* p1 = primaryPhaseBuffer.data();
    float* const freq = scratchBuffer.data();
    if (held) {
        _heldPitch(F, mFreq[0], mCents[0]);
    } else {
        // the frame frequencies first, in a loop the compiler vectorises (scratch until
        // runGenerator's waves need it), then the phases frame by frame
        const auto [octaveRatio, semitoneRatio] =
            oscillator::coarseTuning(*this, modulation(oscOctave), modulation(oscSemitones));
        const float cents = oscCents.value;
        const float nyquist = 0.5f * sr;
        // cents modulation that holds over the block needs one power of two, not one a frame
        if (oscillator::allEqual(mCents, n)) {
            const float ratio = pitchShift((cents + mCents[0]) / 100.0f);
            for (int i = 0; i < n; ++i) freq[i] = (F + mFreq[i]) * octaveRatio * semitoneRatio * ratio;
        } else {
            for (int i = 0; i < n; ++i)
                freq[i] = (F + mFreq[i]) * octaveRatio * semitoneRatio * pitchShift((cents + mCents[i]) / 100.0f);
        }
        for (int i = 0; i < n; ++i) {
            const float x = freq[i];
            // oscillator::boundedFrequency without branches
            const float bounded = x > nyquist ? nyquist : x;
            freq[i] = std::fabs(x) <= std::numeric_limits<float>::max() && !(x < 0.0f) ? bounded : 0.0f;
        }
        // the increments in a pass the compiler vectorises, held in the primary phases until the
        // frame loop overwrites each with its phase
        for (int i = 0; i < n; ++i) p1[i] = 2.0f * freq[i] / sr;
    }
    const float heldFrequency = heldPitch_.frequency, heldIncrement = heldPitch_.increment;
    float* p2 = secondaryPhaseBuffer.data();
    float* s = signBuffer.data();
    if (resting) {
        _restPhases(n, heldFrequency, heldIncrement);
        return true;
    }
    // the phase state in locals, so the buffers' stores do not force it through memory; the
    // members are current whenever the cycle callback runs, which may reset the phases
    float primary = primaryPhase;
    float secondary = secondaryPhase;
    float sign = squareSign;
    float f = currentFrequency;
    // loops with and without pulse-width modulation, each with a held pitch or one a frame
    const auto run = [&]<bool Shift, bool Held>() __attribute__((always_inline)) {
        for (int i = 0; i < n; ++i) {
            f = Held ? heldFrequency : freq[i];
            const float inc = Held ? heldIncrement : p1[i];

            primary += inc;
            if (primary >= 1.0f) {
                // the LFO drops the overshoot and restarts exactly at -1
                primary = lfoMode ? -1.0f : wrapBipolar(primary);
                _wrapped(i, primary, secondary, sign, f);
            }
            // pulse-width modulation shifts the second phase cumulatively
            secondary += inc;
            if (Shift) secondary += mPw[i];
            if (secondary >= 1.0f) {
                secondary = lfoMode ? -1.0f : wrapBipolar(secondary);
                sign = sign > 0.0f ? -1.0f : 1.0f;
            }
            p1[i] = primary;
            p2[i] = secondary;
            s[i] = sign;
        }
    };
    if (shiftSecondary)
        held ? run.operator()<true, true>() : run.operator()<true, false>();
    else
        held ? run.operator()<false, true>() : run.operator()<false, false>();
    primaryPhase = primary;
    secondaryPhase = secondary;
    squareSign = sign;
    currentFrequency = f;
    return true;
}

void QXVAOscillator::runResting(int frames, float tempo, bool takeValue) {
    steady_.valid = false;
    pendingFrames_ = 0;
    int n = 0;
    if (lfoMode && _pairBound(frames, n) && _restBound(n, tempo, takeValue)) return;
    resting_ = lfoMode;
    takeRestingValue_ = takeValue;
    QXDSPOscillator::runGenerator(frames, tempo);
    resting_ = false;
}

// A resting block's output, the held value at the level and its modulation; a full block after it
// smooths from the wave of its last frame and differences its waves against its last squares,
// which are owed until a call reads them (another resting block owes its own instead).
[[gnu::always_inline]] inline void QXVAOscillator::_endRest(float* out, const float* levelModulation, int n,
                                                          std::int64_t wave) {
    const float v = restingValue_;
    const float g = level.normalized;
    for (int i = 0; i < n; ++i) out[i] = v * (g + levelModulation[i]);
    restOwed_ = true;
    owedWave_ = wave;
}

// What the last resting block owes, from the phases it left: the smoothing's start and the squares.
void QXVAOscillator::_settleRest() {
    restOwed_ = false;
    lfoSmoothed = std::min(std::max(_waveAtPhase(owedWave_), -1.0f), 1.0f);
    _settleSquares();
}

// The squares' entry 0 from the present phases: what the waves that difference them start from.
void QXVAOscillator::_settleSquares() {
    squaresOwed_ = false;
    primarySquares[0] = primaryPhase * primaryPhase;
    secondarySquares[0] = secondaryPhase * secondaryPhase;
    trianglePolynomial[0] = (1.0f - secondarySquares[0]) * squareSign;
}

bool QXVAOscillator::_rest(float* out, int n, float tempo, std::int64_t wave) {
    // the white-noise wave draws every frame and the others are not formed
    if (wave < 0 || wave > 4) return false;
    // taken at a period's first block even when that block renders in full
    if (takeRestingValue_) restingValue_ = std::min(std::max(_waveAtPhase(wave), -1.0f), 1.0f);
    if (!_runPhases(n, tempo, true)) return false;
    _endRest(out, modulation(level), n, wave);
    return true;
}

PLAT_WIDE_VECTOR_CLONES
bool QXVAOscillator::_restBound(int n, float tempo, bool takeValue) {
    if (!_heldBoundSteady(tempo, n)) return false;
    const HeldSine& held = heldSine_;
    const std::int64_t wave = held.wave;
    if (wave < 0 || wave > 4) return false;
    if (takeValue) restingValue_ = std::min(std::max(_waveAtPhase(wave), -1.0f), 1.0f);
    if (!_restPhasesOnRuns(n, held.frequency, held.increment)) _restPhases(n, held.frequency, held.increment);
    _endRest(bound_.out, bound_.level, n, wave);
    return true;
}

// The differentiated waves of _generate come to these, less a fraction of a frame's step.
float QXVAOscillator::_waveAtPhase(std::int64_t wave) const {
    switch (wave) {
        case 0: return std::sin(kVAOscillatorPi * primaryPhase);
        case 1: return primaryPhase;
        case 2: return primaryPhase - secondaryPhase;
        case 3: return -secondaryPhase * squareSign;
        case 4: return squareSign * heldNoiseValue;
        default: return 0.0f;
    }
}

// The usual resting block: both phases on runs that last it, below 1 all the way, each moved in one
// step (false, nothing moved, otherwise). Inlined, so that a bound rest pays no call for it.
[[gnu::always_inline]] inline bool QXVAOscillator::_restPhasesOnRuns(int n, float frequency, float increment) {
    const float primary = primaryPhase;
    const float secondary = secondaryPhase;
    if (!(primary < 1.0f && secondary < 1.0f && primaryRun_.frames(primary, increment) >= n &&
          secondaryRun_.frames(secondary, increment) >= n))
        return false;
    primaryPhase = primaryRun_.advance(primary, n);
    secondaryPhase = secondaryRun_.advance(secondary, n);
    currentFrequency = frequency;
    return true;
}

// The phases of a held increment moved over n frames as the frame loop of _runPhases moves them,
// add for add, without a store a frame: runs of frames whose sums round alike are taken at once,
// the runs kept across calls.
void QXVAOscillator::_restPhases(int n, float frequency, float increment) {
    if (_restPhasesOnRuns(n, frequency, increment)) return;
    float primary = primaryPhase;
    float secondary = secondaryPhase;
    float sign = squareSign;
    const auto moveSecondary = [&](int frames) {
        while (frames > 0) {
            frames -= secondaryRun_.addUntilOne(secondary, increment, frames);
            if (secondary >= 1.0f) {
                secondary = -1.0f;
                sign = sign > 0.0f ? -1.0f : 1.0f;
            }
        }
    };
    int done = 0;
    while (done < n) {
        float p = primary;
        const int t = primaryRun_.addUntilOne(p, increment, n - done);
        if (p < 1.0f) {
            primary = p;
            moveSecondary(t);
            break;
        }
        // the wrap on the run's last frame comes before that frame's step of the second phase
        moveSecondary(t - 1);
        primary = -1.0f;
        const int i = done + t - 1;
        _wrapped(i, primary, secondary, sign, frequency);
        moveSecondary(1);
        done += t;
    }
    primaryPhase = primary;
    secondaryPhase = secondary;
    squareSign = sign;
    currentFrequency = frequency;
}

void QXVAOscillator::resetPhase() {
    steady_.valid = false;
    if (squaresOwed_) _settleSquares();
    if (restOwed_) _settleRest();
    primaryPhase = -1.0f;
    secondaryPhase = 0.0f;
    squareSign = -1.0f;
    noiseIndex = 0;
    if (cycleCallback) cycleCallback(callbackContext);
}

void QXVAOscillator::holdModulation() {
    modulationHeld_ = true;
    heldFrequency_.assign(zeros_.size(), 0.0f);
    heldFrequencyFrames_ = static_cast<int>(heldFrequency_.size());
    heldWave_ = 0.0f;
    // the bound buffers become the held ones
    bound_ = {};
    steady_.valid = false;
}

void QXVAOscillator::setHeldModulation(float frequency, float wave) {
    heldWave_ = wave;
    // as far as a block reads
    const int n = blockFrames(static_cast<int>(heldFrequency_.size()));
    if (plat::sameBits(frequency, heldFrequency_[0]) && n <= heldFrequencyFrames_) return;
    std::fill_n(heldFrequency_.begin(), n, frequency);
    heldFrequencyFrames_ = n;
}

// Gaussian white noise through the economy pink filter.
void QXVAOscillator::_initNoise(int frames) {
    const int n = std::min(frames, static_cast<int>(noiseTable.size()));
    for (int i = 0; i < n; ++i) {
        const float w = dspmath::gaussian(random, 0.25f);
        b0 = 0.99765f * b0 + 0.099046f * w;
        b1 = 0.963f * b1 + 0.2965164f * w;
        b2 = 0.57f * b2 + 1.0526913f * w;
        noiseTable[static_cast<std::size_t>(i)] = b0 + b1 + b2 + 0.1848f * w;
    }
}

int QXVAOscillator::blockFrames(int frames) const {
    int n = std::min(frames, static_cast<int>(primaryPhaseBuffer.size()));
    if (modMatrix) n = std::min(n, modMatrix->blockSize);
    return n;
}

// Without tempo sync "oscFreq" in Hz; with it, trunc(8 x) picks the note length 4/1, 2/1, 1/1,
// 1/2, ... 1/64, ... (below 0: 1/1) at the block's tempo.
float QXVAOscillator::baseFrequency(float tempo) const {
    if (!tempoSync) return oscFreq.value;
    const int i = dspmath::truncSaturatedEarly(8.0f * oscFreq.value);
    int numerator = 1;
    int denominator = 1;
    if (i == 0) {
        numerator = 4;
    } else if (i == 1) {
        numerator = 2;
    } else if (i > 2) {
        denominator = 1 << std::min(i - 2, kMaxDivisionShift);
    }
    return timeDivisionToFrequency(numerator, denominator, tempo);
}


#include "engine/effects/QXDigiVerb.h"

#include "engine/effects/DelayLineIndex.h"
#include "engine/effects/QXVAChorus.h"
#include "engine/effects/SpringFIRDesign.h"
#include "engine/effects/SpringLineRuns.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <numbers>

namespace {

constexpr std::int32_t kDigiVerbEarlyIncrements[QXDigiVerb::kEarlyTaps] = {190, 759, 44,  190, 9,  123, 706, 119, 384,
                                                                           66,  35,  75,  419, 4,  79,  66,  53,  194};
constexpr float kDigiVerbEarlyGains[QXDigiVerb::kEarlyTaps] = {0.841f, 0.504f, 0.49f,  0.379f, 0.38f,  0.346f,
                                                               0.289f, 0.272f, 0.192f, 0.193f, 0.217f, 0.181f,
                                                               0.18f,  0.181f, 0.176f, 0.142f, 0.167f, 0.134f};
constexpr float kDigiVerbCombDelays[10] = {0.08f,  0.05f,  0.056f, 0.061f, 0.068f,
                                           0.072f, 0.078f, 0.087f, 0.091f, 0.007f};
constexpr float kDigiVerbAllpassDelays[10] = {0.0025f, 0.0076f, 0.0087f, 0.0103f, 0.0211f,
                                              0.0377f, 0.0032f, 0.0024f, 0.0085f, 0.0062f};

// Settings as constructed: what a non-finite value falls back to.
constexpr float kDigiVerbDefaultSize = 0.25f, kDigiVerbDefaultDecay = 0.5f, kDigiVerbDefaultDiffusion = 0.5f;
constexpr float kDigiVerbDefaultPreDelay = 80.0f, kDigiVerbDefaultMix = 0.5f, kDigiVerbDefaultModRate = 0.2f;
constexpr float kDigiVerbDefaultHighShelf = 500.0f;
// The pre-delay lines hold two seconds.
constexpr float kDigiVerbMaxPreDelayMs = 1999.9f;
// 10^(±120/20) stays a finite float with room to spare.
constexpr float kDigiVerbMaxShelfDb = 120.0f;
// The high shelf pre-warps at half its frequency: below 0.98 of the rate its tangent stays finite.
constexpr float kDigiVerbMaxHighShelfRatio = 2.0f * fxsupport::kMaxCornerRatio;
// Pre-delays of 0.1 ms and less pass the signal straight through (compared in milliseconds: 0.1 ms
// divided into seconds rounds above 0.0001 in single precision).
constexpr float kDigiVerbPreDelayBypassMs = 0.1f;
// 12-bit reduction of the half-rate room: 2^12 − 1 levels.
constexpr float kDigiVerbHalfRateLevels = 4095.0f;
// Noise added before the half-rate room: 10^(−85/20).
const float kDigiVerbNoiseLevel = static_cast<float>(std::pow(10.0, -85.0 / 20.0));

// Comb constants of algorithms 0 to 7 (size scale, size offset, decay offset, decay scale), written
// at the start of each block; algorithm 8 keeps those of the last algorithm that ran.
struct DigiVerbCombConstants {
    float sizeScale, sizeOffset, decayOffset, decayScale;
};
constexpr DigiVerbCombConstants kDigiVerbCombConstants[] = {
    {3.0f, 0.3f, 0.3f, 10.0f},   // plate
    {3.0f, 0.3f, 0.3f, 5.0f},    // room
    {5.0f, 0.5f, 0.3f, 20.0f},   // chorus room
    {5.0f, 0.5f, 0.3f, 20.0f},   // tremolo room
    {3.0f, 0.3f, 0.3f, 10.0f},   // half-rate room
    {5.0f, 0.5f, 0.3f, 20.0f},   // spring
    {10.0f, 0.5f, 0.3f, 20.0f},  // echo room
    {10.0f, 0.5f, 0.3f, 15.0f},  // resonator
};
constexpr int kDigiVerbCombConstantSets = static_cast<int>(std::size(kDigiVerbCombConstants));

float digiVerbHeld(float v, float lo, float hi, float fallback) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

float digiVerbFinite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

void digiVerbClearComb(CombLine* line) {
    std::fill(line->buffer, line->buffer + line->length, 0.0f);
    line->writeIndex = 0;
    line->lastTap = 0.0f;
    line->lowpassState = 0.0f;
}

// The algorithms that run stage by stage over sub-blocks.
bool digiVerbStageWise(int algorithm) { return algorithm >= 0 && algorithm < QXDigiVerb::kAlgorithms; }

// The algorithms whose comb stage runs (and glides the mod depth once more) every frame.
bool digiVerbCombsEveryFrame(int algorithm) {
    return algorithm == 1 || algorithm == 2 || algorithm == 3 || algorithm == 6 || algorithm == 8;
}

// runAP with a one-sample delay over m frames of both channels: the allpass outputs of inL and
// inR into outL and outR; storeL and storeR take the values stored. Exact takes runAP's steps;
// otherwise a one-sample delay folds the stored value into one multiply-add, which rounds
// differently.
PLAT_WIDE_VECTOR_CLONES
void digiVerbShelfAllpass(AllpassLine* left, AllpassLine* right, const float* inL, const float* inR, float* outL,
                          float* outR, float* storeL, float* storeR, int m, float g, float sr, bool exact) {
    const float one = 1.0f / sr;
    const int length = left->length;
    const delayline::SlotRead read = delayline::slotRead(delayline::clampDelay(one * sr, length));
    float* const bufL = left->buffer;
    float* const bufR = right->buffer;
    int w = left->writeIndex;
    int v = right->writeIndex;
    if (!exact && read.whole && read.back == 1 && length == right->length && w == v) {
        // a whole sample back: the entry stored the frame before, carried in a register
        const int last = w > 0 ? w - 1 : length - 1;
        float sL = bufL[last], sR = bufR[last];
        const float h = 1.0f - g * g;
        for (int n = 0; n < m; ++n) {
            outL[n] = sL - g * inL[n];
            outR[n] = sR - g * inR[n];
            sL = h * inL[n] + g * sL;
            sR = h * inR[n] + g * sR;
            storeL[n] = sL;
            storeR[n] = sR;
        }
        w = delayline::writeRun(bufL, length, w, storeL, m);
        v = delayline::writeRun(bufR, length, v, storeR, m);
    } else {
        for (int n = 0; n < m; ++n) {
            const float yL = delayline::readSlot(bufL, length, w, read) - g * inL[n];
            const float yR = delayline::readSlot(bufR, length, v, read) - g * inR[n];
            bufL[w] = inL[n] + g * yL;
            bufR[v] = inR[n] + g * yR;
            w = delayline::nextSlot(w, length);
            v = delayline::nextSlot(v, length);
            outL[n] = yL;
            outR[n] = yR;
        }
    }
    left->writeIndex = w, left->writePosition = static_cast<float>(w);
    right->writeIndex = v, right->writePosition = static_cast<float>(v);
}

// ln 0.001: a comb's feedback 0.001^x is e^(x ln 0.001).
constexpr float kDigiVerbLnMilli = -6.90775527898f;

// 0.5 (1 − cos πf) for f in [0, 1], the comb's cosine tap weight: 0.5 + 0.5 sin(π (f − 0.5)) by
// its Taylor series to the 11th power, within 6e-8 on the whole range.
inline float digiVerbCosineBlend(float f) {
    const float x = std::numbers::pi_v<float> * (f - 0.5f);
    const float z = x * x;
    const float s =
        ((((-2.5052108e-8f * z + 2.7557319e-6f) * z - 1.9841270e-4f) * z + 8.3333333e-3f) * z - 1.6666667e-1f) * z * x +
        x;
    return 0.5f + 0.5f * s;
}

// e^x for x in [−80, 0]: plat::expReduced's reduction and polynomial, rounded to the nearest
// multiple of ln 2 by the 1.5 × 2^23 shift, so that loops of it vectorise.
inline float digiVerbExp(float x) {
    constexpr float kLog2e = 1.44269504088896341f;
    constexpr float kLn2Hi = 0.693359375f;
    constexpr float kLn2Lo = -2.12194440e-4f;
    constexpr float kShift = 12582912.0f;
    const float kf = (x * kLog2e + kShift) - kShift;
    const float r = (x - kf * kLn2Hi) - kf * kLn2Lo;
    const float z = r * r;
    const float y =
        (((((1.9875691500e-4f * r + 1.3981999507e-3f) * r + 8.3334519073e-3f) * r + 4.1665795894e-2f) * r +
          1.6666665459e-1f) * r + 5.0000001201e-1f) * z + r + 1.0f;
    const std::int32_t bits = (static_cast<std::int32_t>(kf) + 127) * (1 << 23);
    float scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return y * scale;
}

// Asks for the slots the next sub-block writes from slot on: the write position sweeps the
// whole line, so they were last touched a line's length ago and are long out of the cache.
inline void digiVerbPrefetchRun(float* buffer, int length, int slot) {
    constexpr int kFloatsPerCacheLine = 16;
    for (int k = 0; k < QXDigiVerb::kSubBlock; k += kFloatsPerCacheLine)
        if (slot + k < length) __builtin_prefetch(buffer + slot + k, 1);
}

// tanh by its continued fraction cut at x⁹ / x⁸ on |x| held to 6.5, the result held to 1 and
// given the sign of x: within 7e-6 of tanh everywhere and 3e-12 relative below |x| = 2; NaN stays
// NaN. One division against plat::tanhFloat's exponential, polynomial and division, for the
// rooms' saturating lines.
inline float digiVerbTanh(float x) {
    // held by their bits, which order as the values do for non-negative floats: integer minima
    // keep the loop free of branches
    const auto heldBits = [](float v, std::int32_t limit) {
        std::int32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        bits = bits < limit ? bits : limit;
        float held;
        std::memcpy(&held, &bits, sizeof held);
        return held;
    };
    constexpr std::int32_t kSixAndAHalfBits = 0x40d00000, kOneBits = 0x3f800000;
    const float h = heldBits(std::fabs(x), kSixAndAHalfBits);
    const float z = h * h;
    const float p = (((z + 990.0f) * z + 135135.0f) * z + 4729725.0f) * z + 34459425.0f;
    const float q = (((45.0f * z + 13860.0f) * z + 945945.0f) * z + 16216200.0f) * z + 34459425.0f;
    const float t = std::copysign(heldBits(h * p / q, kOneBits), x);
    return plat::selectFloat(x == x, t, x);
}

// Linear reads of frames 0 to m − 1 at entries index[n] and index[n] + 1 with partner weights
// weight[n] into tap (which may be weight), when the entries lie in a window that advances one
// entry a frame give or take one and reaches neither end of the line: contiguous loads and
// selects instead of one load per entry. False (nothing written) otherwise.
PLAT_WIDE_VECTOR_CLONES
bool digiVerbReadWindow(const float* buffer, int length, const int* index, const float* weight, float* tap, int m) {
    int lo = index[0], hi = index[0];
    for (int n = 0; n < m; ++n) {
        const int d = index[n] - n;
        lo = d < lo ? d : lo;
        hi = d > hi ? d : hi;
    }
    // the window's last read is entry lo + m + 1; the short neighbour wraps at length − 1
    if (lo < 0 || hi - lo > 1 || lo + m + 2 >= length) return false;
    const float* const q = buffer + lo;
    for (int n = 0; n < m; ++n) {
        const bool on = index[n] - n != lo;
        const float a = q[n], b = q[n + 1], z = q[n + 2];
        const float c = on ? b : a;
        const float after = on ? z : b;
        tap[n] = c + weight[n] * (after - c);
    }
    return true;
}

typedef float DigiVerbOctet __attribute__((vector_size(32)));

// Two octets' lanes picked by index (0-7 from a, 8-15 from b) into one: a pure move of lanes, the
// same on every compiler.
#if defined(__clang__)
#define QX_DIGIVERB_PICK(a, b, i0, i1, i2, i3, i4, i5, i6, i7) __builtin_shufflevector(a, b, i0, i1, i2, i3, i4, i5, i6, i7)
#else
#define QX_DIGIVERB_PICK(a, b, i0, i1, i2, i3, i4, i5, i6, i7) \
    __builtin_shuffle(a, b, (std::int32_t __attribute__((vector_size(32)))){i0, i1, i2, i3, i4, i5, i6, i7})
#endif

// Eight rows of eight swapped for eight columns: r[i][j] becomes r[j][i].
inline void digiVerbTranspose(DigiVerbOctet (&r)[8]) {
    DigiVerbOctet t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = QX_DIGIVERB_PICK(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = QX_DIGIVERB_PICK(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4)
        for (int k = 0; k < 2; ++k) {
            u[i + 2 * k] = QX_DIGIVERB_PICK(t[i + k], t[i + k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
            u[i + 2 * k + 1] = QX_DIGIVERB_PICK(t[i + k], t[i + k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        }
    for (int k = 0; k < 4; ++k) {
        r[k] = QX_DIGIVERB_PICK(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = QX_DIGIVERB_PICK(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}
#undef QX_DIGIVERB_PICK

// The combs' damping low-passes over m frames of G groups of eight lanes, each lane's taps a row
// of kRow in tapped: each lane's low-passed taps into the same place in lowpassed; state holds
// each lane's low-pass, carried on. Eight frames of a group at a time are turned so that each
// frame is one vector step for its eight lanes; the groups' steps interleave.
template <int G, int kRow>
PLAT_WIDE_VECTOR_CLONES void digiVerbCombLowpass(const float* __restrict tapped, float* __restrict lowpassed,
                                                 float* __restrict state, float damp, int m) {
    const float keep = 1.0f - damp;
    DigiVerbOctet y[G];
    for (int g = 0; g < G; ++g) std::memcpy(&y[g], state + g * 8, sizeof y[g]);
    int n = 0;
    for (; n + 8 <= m; n += 8) {
        DigiVerbOctet r[G][8];
        for (int g = 0; g < G; ++g) {
            for (int lane = 0; lane < 8; ++lane)
                std::memcpy(&r[g][lane], tapped + (g * 8 + lane) * kRow + n, sizeof r[g][lane]);
            digiVerbTranspose(r[g]);
        }
        for (int k = 0; k < 8; ++k)
            for (int g = 0; g < G; ++g) {
                y[g] = damp * r[g][k] + keep * y[g];
                r[g][k] = y[g];
            }
        for (int g = 0; g < G; ++g) {
            digiVerbTranspose(r[g]);
            for (int lane = 0; lane < 8; ++lane)
                std::memcpy(lowpassed + (g * 8 + lane) * kRow + n, &r[g][lane], sizeof r[g][lane]);
        }
    }
    float last[G * 8];
    std::memcpy(last, y, sizeof last);
    for (; n < m; ++n)
        for (int lane = 0; lane < G * 8; ++lane) {
            last[lane] = damp * tapped[lane * kRow + n] + keep * last[lane];
            lowpassed[lane * kRow + n] = last[lane];
        }
    std::memcpy(state, last, sizeof last);
}

}  // namespace

QXDigiVerb::QXDigiVerb(float rate)
    : QXDSPEffect(rate),
      smoothedSize(size),
      smoothedDecay(decay),
      smoothedWidth(width),
      smoothedPreDelay(preDelay),
      smoothedMix(mixAmount),
      halfSampleRate(rate / 2.0f),
      samplePeriod(1.0f / rate) {
    std::copy(std::begin(kDigiVerbEarlyIncrements), std::end(kDigiVerbEarlyIncrements), earlyTapIncrements);
    std::copy(std::begin(kDigiVerbEarlyGains), std::end(kDigiVerbEarlyGains), earlyGains);
    std::copy(std::begin(kDigiVerbCombDelays), std::end(kDigiVerbCombDelays), combDelays);
    std::copy(std::begin(kDigiVerbAllpassDelays), std::end(kDigiVerbAllpassDelays), allpassDelays);
    std::copy(B49, B49 + fir::kLength49, springFIRCoefficients);
    std::copy(B113, B113 + fir::kLength113, firCoefficients);
    const float* const h = firCoefficients;
    halfRateFirst[0] = h[0];
    for (int k = 1; k < kHalfRateTaps; ++k) halfRateFirst[k] = h[2 * k - 1] + h[2 * k];
    for (int k = 0; k + 1 < kHalfRateTaps; ++k) halfRateSecond[k] = h[2 * k] + h[2 * k + 1];
    halfRateSecond[kHalfRateTaps - 1] = h[fir::kLength113 - 1];
    key = "digiverb";
    name = "Reverb";
    inputGain = 1.0f;
    outputGain = 1.0f;
    k250 = fxsupport::glideCoefficient(0.001f, static_cast<double>(rate) * 250.0 * 0.001);
    k10 = fxsupport::glideCoefficient(0.001f, static_cast<double>(rate) * 10.0 * 0.001);
    initBuffers();
}

QXDigiVerb::~QXDigiVerb() = default;

QXDigiVerb::Records QXDigiVerb::makeRecords(float rate) const {
    // n = trunc(2 × rate); the tank records a tenth of it, but never shorter than their delays
    const int n = fxsupport::lineLength(2.0, rate);
    const int tenth = std::max(1, n / 10);
    const int tankLine = std::max(tenth, kTankLineMinLength);
    const int tankAllpass = std::max(tenth, kTankAllpassMinLength);
    Records r;
    // value-initialised, so every page is touched here and not on the render thread
    r.early.assign(static_cast<std::size_t>(n), 0.0f);
    for (int ch = 0; ch < 2; ++ch) {
        r.preDelay[ch] = fxsupport::makeUniComb(n, false);
        for (int i = 0; i < kRoomAllpasses; ++i) {
            r.diffusion[ch][i] = fxsupport::makeUniComb(n, false);
            r.parallel[ch][i] = fxsupport::makeUniComb(n, false);
        }
        for (int i = 0; i < kCombs; ++i) {
            CombLine* line = nullptr;
            initComb(&line, n);
            if (line == nullptr) throw std::bad_alloc();
            r.comb[ch][i] = CombPtr(line);
        }
        r.echo[ch] = fxsupport::makeUniComb(n, false);
        r.chorus[ch] = fxsupport::makeUniComb(n, false);
        r.lowShelf[ch] = fxsupport::makeAllpass(tenth);
        r.highShelf[ch] = fxsupport::makeAllpass(tenth);
    }
    for (int i = 0; i < 4; ++i) {
        r.tankLine[i] = fxsupport::makeUniComb(tankLine, false);
        r.tankAllpass[i] = fxsupport::makeAllpass(tankAllpass);
        r.diffuser[i] = fxsupport::makeAllpass(tenth);
    }
    for (auto& line : r.springLow) line = fxsupport::makeAllpass(tenth);
    for (auto& line : r.springHigh) line = fxsupport::makeAllpass(tenth);
    r.springTaps = springfir::design(springFIRCoefficients, rate);
    const int taps = static_cast<int>(r.springTaps.size());
    if (initFIR(&r.springFIR.state, taps, r.springTaps.data()) == 0) throw std::bad_alloc();
    r.springPairsOnFirst.assign(2 * static_cast<std::size_t>(springrun::pairTaps(taps)), 0.0f);
    r.springPairsOnSecond.assign(r.springPairsOnFirst.size(), 0.0f);
    springrun::foldPairs(r.springTaps.data(), taps, r.springPairsOnFirst.data(), r.springPairsOnSecond.data());
    return r;
}

static_assert(springfir::kMaxLength <= springrun::kMaxFIRLength, "the spring's paired FIR runs take every design");

void QXDigiVerb::initBuffers() {
    records = makeRecords(sampleRate);  // the previous records are released here
    restart();
}

void QXDigiVerb::freeBuffers() { records = Records{}; }

void QXDigiVerb::prepare(float rate, int frames) {
    if (!(std::isfinite(rate) && rate > 0.0f)) rate = sampleRate;
    const bool sameLengths = fxsupport::lineLength(2.0, rate) == fxsupport::lineLength(2.0, sampleRate) &&
                             records.preDelay[0] != nullptr;
    QXDSPEffect::prepare(rate, frames);
    if (!sameLengths) initBuffers();
    reset();
}

void QXDigiVerb::reset() {
    Records& r = records;
    if (r.preDelay[0] == nullptr) return;  // released by freeBuffers
    std::fill(r.early.begin(), r.early.end(), 0.0f);
    for (int ch = 0; ch < 2; ++ch) {
        resetUniComb(r.preDelay[ch].get());
        for (int i = 0; i < kRoomAllpasses; ++i) {
            resetUniComb(r.diffusion[ch][i].get());
            resetUniComb(r.parallel[ch][i].get());
        }
        for (auto& line : r.comb[ch]) digiVerbClearComb(line.get());
        resetUniComb(r.echo[ch].get());
        resetUniComb(r.chorus[ch].get());
        resetAP(r.lowShelf[ch].get());
        resetAP(r.highShelf[ch].get());
        std::fill(std::begin(r.halfRatePairs[ch]), std::end(r.halfRatePairs[ch]), 0.0f);
    }
    for (int i = 0; i < 4; ++i) {
        resetUniComb(r.tankLine[i].get());
        resetAP(r.tankAllpass[i].get());
        resetAP(r.diffuser[i].get());
    }
    for (auto& line : r.springLow) resetAP(line.get());
    for (auto& line : r.springHigh) resetAP(line.get());
    resetHalfbandFIR(&r.springFIR.state);
    restart();
}

void QXDigiVerb::restart() {
    const float sr = sampleRate;
    for (_tpt1p* f : {&postFilter[0], &postFilter[1], &inputLowpass[0], &inputLowpass[1], &dampingFilter[0],
                      &dampingFilter[1]}) {
        initTPT(f);
        tptUpdateCoefficients(f, sr);  // the cached corner is for 44.1 kHz otherwise
    }
    earlyWriteIndex = 0;
    halfRateParity = 0;
    algorithm = 0;
}

void QXDigiVerb::holdSettings() {
    // outside these ranges delays would leave their lines and a decay time could reach 0
    size = digiVerbHeld(size, 0.0f, 1.0f, kDigiVerbDefaultSize);
    decay = digiVerbHeld(decay, 0.0f, 1.0f, kDigiVerbDefaultDecay);
    damping = digiVerbHeld(damping, 0.0f, 1.0f, 0.0f);
    mixAmount = digiVerbHeld(mixAmount, 0.0f, 1.0f, kDigiVerbDefaultMix);
    width = digiVerbHeld(width, 0.0f, 1.0f, 0.0f);
    modDepth = digiVerbHeld(modDepth, 0.0f, 1.0f, 0.0f);
    preDelay = digiVerbHeld(preDelay, 0.0f, kDigiVerbMaxPreDelayMs, kDigiVerbDefaultPreDelay);
    // above 1 the allpass gains pass 1 and the diffusers ring up without bound
    diffusion = digiVerbHeld(diffusion, 0.0f, 1.0f, kDigiVerbDefaultDiffusion);
    highShelfFrequency = digiVerbHeld(highShelfFrequency, 0.0f, kDigiVerbMaxHighShelfRatio * sampleRate,
                                      kDigiVerbDefaultHighShelf);
    lowShelfGain = digiVerbHeld(lowShelfGain, -kDigiVerbMaxShelfDb, kDigiVerbMaxShelfDb, 0.0f);
    highShelfGain = digiVerbHeld(highShelfGain, -kDigiVerbMaxShelfDb, kDigiVerbMaxShelfDb, 0.0f);
    modRate = digiVerbFinite(modRate, kDigiVerbDefaultModRate);
    earlyLevel = digiVerbFinite(earlyLevel, 1.0f);
    reverbLevel = digiVerbFinite(reverbLevel, 1.0f);
    dryLevel = digiVerbFinite(dryLevel, 1.0f);
    inputGain = digiVerbFinite(inputGain, 1.0f);
    outputGain = digiVerbFinite(outputGain, 1.0f);
}

void QXDigiVerb::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                           float) {
    if (!inLeft || !inRight || !outLeft || !outRight || frames <= 0) return;
    if (records.preDelay[0] == nullptr) return;  // released by freeBuffers
    holdSettings();
    if (algorithm >= 0 && algorithm < kDigiVerbCombConstantSets) {
        const DigiVerbCombConstants& k = kDigiVerbCombConstants[algorithm];
        combSizeScale = k.sizeScale, combSizeOffset = k.sizeOffset;
        combDecayOffset = k.decayOffset, combDecayScale = k.decayScale;
    }
    if (!digiVerbStageWise(algorithm)) {
        runFrames(inLeft, inRight, outLeft, outRight, frames);
    } else {
        for (int start = 0; start < frames; start += kSubBlock) {
            const int m = std::min(kSubBlock, frames - start);
            runSubBlock(inLeft + start, inRight + start, outLeft + start, outRight + start, m, start);
        }
    }
    halfRateParity = (halfRateParity + frames) & 1;
}

void QXDigiVerb::runSubBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int m,
                             int firstFrame) {
    Scratch& s = scratch;
    std::copy(inLeft, inLeft + m, s.dryL);  // in place is allowed: the outputs may be the inputs
    std::copy(inRight, inRight + m, s.dryR);
    glideSubBlock(m, firstFrame);
    // the rooms and the spring keep the folded shelf step they were made with
    shelveSubBlock(m, algorithm == 0 || algorithm == 4 || algorithm == 6 || algorithm == 7);
    float* const wL = s.wL;
    float* const wR = s.wR;
    switch (algorithm) {
        case 1:  // room
            for (int n = 0; n < m; ++n) wL[n] = 0.25f * s.xL[n], wR[n] = 0.25f * s.xR[n];
            preDelaySubBlock(wL, wR, m);
            allpassSubBlock(wL, wR, m, 6);
            combSubBlock(frameValues, wL, wR, m, 4, true, sampleRate, kCombInterpolationCosine);
            parallelAllpassSubBlock(wL, wR, m);
            break;
        case 2:  // chorus room
            for (int n = 0; n < m; ++n) wL[n] = 0.15f * s.xL[n], wR[n] = 0.15f * s.xR[n];
            preDelaySubBlock(wL, wR, m);
            allpassSubBlock(wL, wR, m, 3);
            combSubBlock(frameValues, wL, wR, m, 8, true, sampleRate, kCombInterpolationCosine);
            parallelAllpassSubBlock(wL, wR, m);
            chorusSubBlock(wL, wR, m);
            break;
        case 3:  // tremolo room
            for (int n = 0; n < m; ++n) wL[n] = 0.25f * s.xL[n], wR[n] = 0.25f * s.xR[n];
            preDelaySubBlock(wL, wR, m);
            allpassSubBlock(wL, wR, m, 3);
            combSubBlock(frameValues, wL, wR, m, 6, false, sampleRate, kCombInterpolationCosine);
            parallelAllpassSubBlock(wL, wR, m);
            tremoloSubBlock(wL, wR, m);
            break;
        case 5:  // spring
            doSpringBlock(s.xL, s.xR, wL, wR, m, firstFrame);
            tremoloSubBlock(wL, wR, m);
            break;
        case 0:  // plate
            std::copy(s.xL, s.xL + m, wL);
            std::copy(s.xR, s.xR + m, wR);
            preDelayFramesSubBlock(frameValues, wL, wR, m);
            plateSubBlock(wL, wR, m);
            break;
        case 4: {  // half-rate room: the chain runs on a pair's first frame, the second holds its output
            const int second = (firstFrame + halfRateParity) & 1;
            FrameValues& e = evenValues;
            float hL[kSubBlock], hR[kSubBlock];
            int K = 0;
            for (int n = second; n < m; n += 2, ++K) {
                e.preDelay[K] = frameValues.preDelay[n], e.size[K] = frameValues.size[n];
                e.width[K] = frameValues.width[n], e.decay[K] = frameValues.decay[n];
                e.modDepth[K] = frameValues.modDepth[n];
                e.lfo1SinA[K] = frameValues.lfo1SinA[n], e.lfo1SinB[K] = frameValues.lfo1SinB[n];
                e.lfo2SinA[K] = frameValues.lfo2SinA[n], e.lfo2SinB[K] = frameValues.lfo2SinB[n];
                hL[K] = QXVAChorus::reduceBits(0.15f * s.xL[n], kDigiVerbHalfRateLevels);
                hR[K] = QXVAChorus::reduceBits(0.15f * s.xR[n], kDigiVerbHalfRateLevels);
            }
            for (int k = 0; k < K; ++k) {
                const float noise = kDigiVerbNoiseLevel * static_cast<float>(2.0 * random.next() - 1.0);
                hL[k] = hL[k] + noise, hR[k] = hR[k] + noise;
            }
            roomFramesSubBlock(e, hL, hR, K, 2, 6);
            if (K > 0) holdLeft = hL[K - 1], holdRight = hR[K - 1];
            halfRateSubBlock(hL, hR, K, m, second, wL, wR);
            break;
        }
        case 6: {  // echo room
            for (int n = 0; n < m; ++n) wL[n] = 0.25f * s.xL[n], wR[n] = 0.25f * s.xR[n];
            roomFramesSubBlock(frameValues, wL, wR, m, 2, 4);
            echoChorusSubBlock(wL, wR, m);
            break;
        }
        case 7:  // resonator
            for (int n = 0; n < m; ++n) wL[n] = 0.5f * s.xL[n], wR[n] = 0.5f * s.xR[n];
            resonatorSubBlock(wL, wR, m);
            break;
        default:  // 8: mono room on the comb constants of the last algorithm that ran
            for (int n = 0; n < m; ++n) wL[n] = wR[n] = 0.1f * s.xL[n];
            allpassSubBlock(wL, wR, m, 6);
            preDelaySubBlock(wL, wR, m);
            combSubBlock(frameValues, wL, wR, m, 8, false, sampleRate, kCombInterpolationCosine);
            break;
    }
    // the spring may leave the members anywhere: the last frame's values
    const int last = m - 1;
    smoothedPreDelay = frameValues.preDelay[last], smoothedDecay = frameValues.decay[last];
    smoothedWidth = frameValues.width[last];
    lfo2SinA = frameValues.lfo2SinA[last], lfo2SinB = frameValues.lfo2SinB[last];
    lfo2Spring = frameValues.lfo2Spring[last];

    if (algorithm != 7) postFilterSubBlock(wL, wR, m);
    const float gOut = outputGain;
    const double dry = dryLevel, wet = reverbLevel;
    if (algorithm == 0) {
        // the plate adds half the shelved input as its early sound
        const double early = earlyLevel;
        for (int n = 0; n < m; ++n) {
            const double mix = frameValues.mix[n];
            const float eL = 0.5f * s.xL[n], eR = 0.5f * s.xR[n];
            const float oL = static_cast<float>((1.0 - mix) * dry * s.dryL[n] + mix * early * eL + mix * wet * wL[n]);
            const float oR = static_cast<float>((1.0 - mix) * dry * s.dryR[n] + mix * early * eR + mix * wet * wR[n]);
            outLeft[n] = std::clamp(oL, -1.0f, 1.0f) * gOut;
            outRight[n] = std::clamp(oR, -1.0f, 1.0f) * gOut;
        }
        return;
    }
    for (int n = 0; n < m; ++n) {
        const double mix = frameValues.mix[n];
        const float oL = static_cast<float>((1.0 - mix) * dry * s.dryL[n] + mix * wet * wL[n]);
        const float oR = static_cast<float>((1.0 - mix) * dry * s.dryR[n] + mix * wet * wR[n]);
        outLeft[n] = std::clamp(oL, -1.0f, 1.0f) * gOut;
        outRight[n] = std::clamp(oR, -1.0f, 1.0f) * gOut;
    }
}

void QXDigiVerb::postFilterSubBlock(float* wL, float* wR, int m) {
    const float sr = sampleRate;
    const float fc = (1.0f - damping) * 0.34f * sr;
    setTPTCutoff(&postFilter[0], fc, sr);
    setTPTCutoff(&postFilter[1], fc, sr);
    // runTPTOnePole's low-pass on states held in registers
    float sL = postFilter[0].s1, sR = postFilter[1].s1;
    const float gL = postFilter[0].g, gR = postFilter[1].g;
    for (int n = 0; n < m; ++n) {
        const float vL = (wL[n] - sL) * gL, vR = (wR[n] - sR) * gR;
        const float lpL = vL + sL, lpR = vR + sR;
        sL = lpL + vL, sR = lpR + vR;
        wL[n] = lpL, wR[n] = lpR;
    }
    postFilter[0].s1 = sL, postFilter[1].s1 = sR;
}

namespace {

// y[i] = sum over k of f[k] * x[i + kHalfRateTaps - 1 - k] for i < n, from the oldest input to the
// newest: x holds n + kHalfRateTaps - 1 values, oldest first. Thirty-two or eight outputs at a
// time, each lane summing in the same order as the single outputs after them.
PLAT_WIDE_VECTOR_CLONES
void digiVerbPairFIR(const float* f, const float* x, float* y, int n) {
    typedef float Lanes __attribute__((vector_size(32)));
    constexpr int taps = QXDigiVerb::kHalfRateTaps;
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        Lanes acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {};
        for (int k = taps - 1; k >= 0; --k) {
            const float* const in = x + i + taps - 1 - k;
            Lanes v0, v1, v2, v3;
            std::memcpy(&v0, in, sizeof v0);
            std::memcpy(&v1, in + 8, sizeof v1);
            std::memcpy(&v2, in + 16, sizeof v2);
            std::memcpy(&v3, in + 24, sizeof v3);
            acc0 += f[k] * v0;
            acc1 += f[k] * v1;
            acc2 += f[k] * v2;
            acc3 += f[k] * v3;
        }
        std::memcpy(y + i, &acc0, sizeof acc0);
        std::memcpy(y + i + 8, &acc1, sizeof acc1);
        std::memcpy(y + i + 16, &acc2, sizeof acc2);
        std::memcpy(y + i + 24, &acc3, sizeof acc3);
    }
    for (; i + 8 <= n; i += 8) {
        Lanes acc = {};
        for (int k = taps - 1; k >= 0; --k) {
            Lanes v;
            std::memcpy(&v, x + i + taps - 1 - k, sizeof v);
            acc += f[k] * v;
        }
        std::memcpy(y + i, &acc, sizeof acc);
    }
    for (; i < n; ++i) {
        float acc = 0.0f;
        for (int k = taps - 1; k >= 0; --k) acc += f[k] * x[i + taps - 1 - k];
        y[i] = acc;
    }
}

}  // namespace

void QXDigiVerb::halfRateSubBlock(const float* pairsLeft, const float* pairsRight, int count, int m, int second,
                                  float* left, float* right) {
    constexpr int taps = kHalfRateTaps;
    const int seconds = m - count;
    for (int ch = 0; ch < 2; ++ch) {
        float* const history = records.halfRatePairs[ch];
        // the pairs before the sub-block, oldest first, then its new ones
        float x[taps + kSubBlock / 2];
        std::copy(history, history + taps, x);
        std::copy_n(ch == 0 ? pairsLeft : pairsRight, count, x + taps);
        // a first frame meets its own new pair; a second frame the newest pair before it, which is the
        // last of the history when the sub-block starts on a second frame
        float onFirst[kSubBlock / 2 + 1], onSecond[kSubBlock / 2 + 1];
        digiVerbPairFIR(halfRateFirst, x + 1, onFirst, count);
        digiVerbPairFIR(halfRateSecond, x + 1 - second, onSecond, seconds);
        float* const out = ch == 0 ? left : right;
        for (int n = 0, a = 0, b = 0; n < m; ++n) out[n] = ((second + n) & 1) == 0 ? onFirst[a++] : onSecond[b++];
        std::copy(x + count, x + count + taps, history);
    }
}

PLAT_WIDE_VECTOR_CLONES
void QXDigiVerb::glideSubBlock(int m, int firstFrame) {
    FrameValues& v = frameValues;
    // the comb stage glides the mod depth a second time each frame it runs
    const bool twice = digiVerbCombsEveryFrame(algorithm);
    // the half-rate room's combs run (and glide it again) on the first frame of each pair
    const int evenTwice = algorithm == 4 ? (((firstFrame + halfRateParity) & 1) == 0 ? 1 : 2) : 0;
    const float sr = sampleRate;
    const float inc1 = fxsupport::kTwoPi * modRate / sr;
    const float inc2 = fxsupport::kTwoPi * 2.5f / sr;
    // a value the glide leaves where it is (its target, or a step that rounds back to it) stays
    // put for the whole sub-block: filled without the chain of glides
    const auto glideRun = [m](float& smoothed, float c, float target, float* out, bool again, int alternate = 0) {
        if (fxsupport::glide(smoothed, c, target) == smoothed) {
            std::fill(out, out + m, smoothed);
            return;
        }
        float x = smoothed;
        for (int n = 0; n < m; ++n) {
            x = fxsupport::glide(x, c, target);
            if (again || (alternate != 0 && ((n + alternate - 1) & 1) == 0)) x = fxsupport::glide(x, c, target);
            out[n] = x;
        }
        smoothed = x;
    };
    glideRun(smoothedSize, k10, size, v.size, false);
    glideRun(smoothedModDepth, k250, modDepth, v.modDepth, twice, evenTwice);
    glideRun(smoothedPreDelay, k250, preDelay, v.preDelay, false);
    glideRun(smoothedDecay, k250, decay, v.decay, false);
    glideRun(smoothedWidth, k250, width, v.width, false);
    glideRun(smoothedMix, k250, mixAmount, v.mix, false);
    float phase1[kSubBlock], phase2[kSubBlock];
    for (int n = 0; n < m; ++n) {
        fxsupport::advancePhase(lfo1Phase, inc1);
        fxsupport::advancePhase(lfo2Phase, inc2);
        phase1[n] = lfo1Phase, phase2[n] = lfo2Phase;
    }
    for (int n = 0; n < m; ++n) {
        const float spread = v.width[n] * fxsupport::kPi;
        v.lfo1SinA[n] = plat::sinFloat(phase1[n] - spread);
        v.lfo1SinB[n] = plat::sinFloat(phase1[n] + spread);
        v.lfo2SinA[n] = plat::sinFloat(phase2[n] - spread);
        v.lfo2SinB[n] = plat::sinFloat(phase2[n] + spread);
        v.lfo2Spring[n] = plat::sinFloat(fxsupport::kPi * phase2[n]);
    }
    const int last = m - 1;
    lfo1SinA = v.lfo1SinA[last], lfo1SinB = v.lfo1SinB[last];
    lfo2SinA = v.lfo2SinA[last], lfo2SinB = v.lfo2SinB[last], lfo2Spring = v.lfo2Spring[last];
}

PLAT_WIDE_VECTOR_CLONES
void QXDigiVerb::shelveSubBlock(int m, bool exact) {
    Scratch& s = scratch;
    const float gIn = inputGain;
    // the settings hold over the block
    const ShelfCoefficients low = updateLowShelf();
    const ShelfCoefficients high = updateHighShelf();
    for (int n = 0; n < m; ++n) s.xL[n] = s.dryL[n] * gIn, s.xR[n] = s.dryR[n] * gIn;
    digiVerbShelfAllpass(records.lowShelf[0].get(), records.lowShelf[1].get(), s.xL, s.xR, s.wL, s.wR, s.seconds,
                         s.delay, m, low.a, sampleRate, exact);
    for (int n = 0; n < m; ++n) {
        s.xL[n] = plat::tanhFloat(s.xL[n] + low.h * (s.xL[n] + s.wL[n]));
        s.xR[n] = plat::tanhFloat(s.xR[n] + low.h * (s.xR[n] + s.wR[n]));
    }
    digiVerbShelfAllpass(records.highShelf[0].get(), records.highShelf[1].get(), s.xL, s.xR, s.wL, s.wR,
                         s.seconds, s.delay, m, high.a, sampleRate, exact);
    for (int n = 0; n < m; ++n) {
        s.xL[n] = s.xL[n] + high.h * (s.xL[n] + s.wL[n]);
        s.xR[n] = s.xR[n] + high.h * (s.xR[n] + s.wR[n]);
    }
}

void QXDigiVerb::runFrames(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames) {
    const float mixTarget = mixAmount;
    const float gIn = inputGain;
    const float gOut = outputGain;
    const double dry = dryLevel, early = earlyLevel, wet = reverbLevel;
    for (int n = 0; n < frames; ++n) {
        smoothedSize = fxsupport::glide(smoothedSize, k10, size);
        smoothedModDepth = fxsupport::glide(smoothedModDepth, k250, modDepth);
        smoothedPreDelay = fxsupport::glide(smoothedPreDelay, k250, preDelay);
        smoothedDecay = fxsupport::glide(smoothedDecay, k250, decay);
        smoothedWidth = fxsupport::glide(smoothedWidth, k250, width);
        const float dL = inLeft[n];
        const float dR = inRight[n];
        float xL = dL * gIn;
        float xR = dR * gIn;
        runLFO();
        doLowShelf(xL, xR, &xL, &xR);
        doHighShelf(xL, xR, &xL, &xR);
        const float eL = 0.0f, eR = 0.0f;
        float wL = 0.1f * xL, wR = 0.1f * xR;
        doPostFilter(wL, wR, &wL, &wR);

        smoothedMix = fxsupport::glide(smoothedMix, k250, mixTarget);
        const double m = smoothedMix;
        const float oL = static_cast<float>((1.0 - m) * dry * dL + m * early * eL + m * wet * wL);
        const float oR = static_cast<float>((1.0 - m) * dry * dR + m * early * eR + m * wet * wR);
        outLeft[n] = std::clamp(oL, -1.0f, 1.0f) * gOut;
        outRight[n] = std::clamp(oR, -1.0f, 1.0f) * gOut;
    }
}

void QXDigiVerb::runLFO() {
    const float sr = sampleRate;
    fxsupport::advancePhase(lfo1Phase, fxsupport::kTwoPi * modRate / sr);
    fxsupport::advancePhase(lfo2Phase, fxsupport::kTwoPi * 2.5f / sr);
    const float spread = smoothedWidth * fxsupport::kPi;
    lfo1SinA = plat::sinFloat(lfo1Phase - spread);
    lfo1SinB = plat::sinFloat(lfo1Phase + spread);
    lfo2SinA = plat::sinFloat(lfo2Phase - spread);
    lfo2SinB = plat::sinFloat(lfo2Phase + spread);
    // the phase in radians times π, as the spring reads it
    lfo2Spring = plat::sinFloat(fxsupport::kPi * lfo2Phase);
}

const QXDigiVerb::ShelfCoefficients& QXDigiVerb::updateLowShelf() {
    const float sr = sampleRate;
    ShelfCoefficients& c = lowShelfCoefficients;
    if (!(c.gain == lowShelfGain && c.rate == sr)) {
        const float gain = lowShelfGain;
        const float g = std::pow(10.0f, gain / 20.0f);
        const float t = std::tan(fxsupport::kPi * fxsupport::heldCorner(250.0f, sr) / sr);
        c = {gain, 0.0f, sr, (g - 1.0f) / 2.0f, gain > 0.0f ? (t - 1.0f) / (t + 1.0f) : (t - g) / (t + g)};
    }
    return c;
}

const QXDigiVerb::ShelfCoefficients& QXDigiVerb::updateHighShelf() {
    const float sr = sampleRate;
    ShelfCoefficients& c = highShelfCoefficients;
    if (!(c.gain == highShelfGain && c.frequency == highShelfFrequency && c.rate == sr)) {
        const float g = std::pow(10.0f, highShelfGain / 20.0f);
        const float t = std::tan(fxsupport::kPi * (highShelfFrequency / sr) / 2.0f);
        c = {highShelfGain, highShelfFrequency, sr, (g - 1.0f) / 2.0f, (t - 1.0f) / (t + 1.0f)};
    }
    return c;
}

void QXDigiVerb::doLowShelf(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const ShelfCoefficients& c = updateLowShelf();
    const float one = 1.0f / sr;
    // tanh even at 0 dB: the shelf saturates whatever its gain
    *outLeft = plat::tanhFloat(left + c.h * (left + runAP(records.lowShelf[0].get(), left, one, c.a, sr)));
    *outRight = plat::tanhFloat(right + c.h * (right + runAP(records.lowShelf[1].get(), right, one, c.a, sr)));
}

void QXDigiVerb::doHighShelf(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const ShelfCoefficients& c = updateHighShelf();
    const float one = 1.0f / sr;
    // x plus the allpass shelves below the corner, as the VA chorus's high shelf does: kept
    *outLeft = left + c.h * (left + runAP(records.highShelf[0].get(), left, one, c.a, sr));
    *outRight = right + c.h * (right + runAP(records.highShelf[1].get(), right, one, c.a, sr));
}

void QXDigiVerb::doPreDelay(float left, float right, float* outLeft, float* outRight) {
    if (!(smoothedPreDelay > kDigiVerbPreDelayBypassMs)) {
        *outLeft = left;
        *outRight = right;
        return;
    }
    const float sr = sampleRate;
    const float t = smoothedPreDelay / 1000.0f;
    *outLeft = runUniComb(records.preDelay[0].get(), left, t, 0.0f, 0.0f, 1.0f, sr);
    *outRight = runUniComb(records.preDelay[1].get(), right, t, 0.0f, 0.0f, 1.0f, sr);
}

void QXDigiVerb::doAllpass(float left, float right, float* outLeft, float* outRight, int count) {
    const float g = 0.8f * diffusion + 0.1f;
    const float r = algorithm == 4 ? sampleRate / 2.0f : sampleRate;
    const float mA = 0.0001f * lfo2SinA, mB = 0.0001f * lfo2SinB;
    const int S = std::clamp(count, 0, kRoomAllpasses);
    float L = left, R = right;
    for (int i = 0; i < S; ++i) {
        L = runUniComb(records.diffusion[0][i].get(), L, allpassDelays[i] + mA, g, -g, 1.0f, r);
        R = runUniComb(records.diffusion[1][i].get(), R, allpassDelays[i] + mB, g, -g, 1.0f, r);
    }
    *outLeft = L;
    *outRight = R;
}

void QXDigiVerb::doPostFilter(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const float fc = (1.0f - damping) * 0.34f * sr;
    setTPTCutoff(&postFilter[0], fc, sr);
    setTPTCutoff(&postFilter[1], fc, sr);
    *outLeft = runTPTOnePole(&postFilter[0], 0, left);
    *outRight = runTPTOnePole(&postFilter[1], 0, right);
}

void QXDigiVerb::doPreFilter(float, float, float*, float*) {}

PLAT_WIDE_VECTOR_CLONES
void QXDigiVerb::uniCombSubBlock(UniCombLine* line, float* x, int m, const float* seconds, float blend,
                                 float feedback, float feedForward, float rate) {
    Scratch& s = scratch;
    const int length = line->length;
    float* const buffer = line->buffer;
    const float top = static_cast<float>(length);
    const float span = static_cast<float>(m + 2), far = top - span;
    // frame n writes slot w0 + n and reads D behind it: whole entries back, one more and the
    // partner's weight 1 − rest when D has a fraction; the partner wraps at length − 1 (slots in
    // single precision: whole numbers below 2^24, exact; selects of worked-out arms, so that the
    // loop vectorises)
    const int w0 = line->writeIndex;
    const float start = static_cast<float>(w0);
    int outside = line->linear != 0 ? 1 : 0;
    for (int n = 0; n < m; ++n) {
        const float d = seconds[n] * rate;
        const float D = plat::selectFloat(d >= 0.0f, plat::selectFloat(d <= top, d, top), 0.0f);  // clampDelay
        outside |= (D < span) | (D > far);
        const float whole = static_cast<float>(static_cast<int>(D));
        const float rest = D - whole;
        const float between = rest > 0.0f ? 1.0f : 0.0f;
        const float i0 = start + static_cast<float>(n) - whole - between;
        const float i = i0 + (i0 < 0.0f ? top : 0.0f);
        const float after = i + 1.0f;
        s.index[n] = static_cast<int>(i);
        s.next[n] = static_cast<int>(plat::selectFloat(after < top - 1.0f, after, 0.0f));
        s.tap[n] = between * (1.0f - rest);
    }
    // reads that reach what this run writes, or lines in the linear form, go frame by frame
    if (outside != 0) {
        for (int n = 0; n < m; ++n) x[n] = runUniComb(line, x[n], seconds[n], blend, feedback, feedForward, rate);
        return;
    }
    if (!digiVerbReadWindow(buffer, length, s.index, s.tap, s.tap, m))
        for (int n = 0; n < m; ++n) {
            const float c = buffer[s.index[n]];
            s.tap[n] = c + s.tap[n] * (buffer[s.next[n]] - c);
        }
    for (int n = 0; n < m; ++n) {
        const float d = s.tap[n];
        const float stored = 0.95f * x[n] + feedback * d;
        s.write[n] = stored;
        x[n] = digiVerbTanh(feedForward * d + blend * stored);
    }
    const int next = delayline::writeRun(buffer, length, w0, s.write, m);
    digiVerbPrefetchRun(buffer, length, next);
    line->writeIndex = next;
    line->writePosition = static_cast<float>(next);
}

void QXDigiVerb::preDelaySubBlock(float* left, float* right, int m) {
    const FrameValues& v = frameValues;
    bool through = false;
    for (int n = 0; n < m; ++n) through |= !(v.preDelay[n] > kDigiVerbPreDelayBypassMs);
    if (through) {
        // a bypassed frame leaves the lines where they are; each frame at its own pre-delay (the
        // member goes back to the last frame's after the sub-block)
        for (int n = 0; n < m; ++n) {
            smoothedPreDelay = v.preDelay[n];
            doPreDelay(left[n], right[n], &left[n], &right[n]);
        }
        return;
    }
    float* const t = scratch.seconds;
    for (int n = 0; n < m; ++n) t[n] = v.preDelay[n] / 1000.0f;
    const float sr = sampleRate;
    uniCombSubBlock(records.preDelay[0].get(), left, m, t, 0.0f, 0.0f, 1.0f, sr);
    uniCombSubBlock(records.preDelay[1].get(), right, m, t, 0.0f, 0.0f, 1.0f, sr);
}

void QXDigiVerb::preDelayFramesSubBlock(const FrameValues& v, float* left, float* right, int m) {
    UniCombLine* const lines[2] = {records.preDelay[0].get(), records.preDelay[1].get()};
    const bool atIndex = springrun::positionsAtIndex(lines[0]) && springrun::positionsAtIndex(lines[1]) &&
                         lines[0]->linear == 0 && lines[1]->linear == 0;
    const float sr = sampleRate;
    float D[kSubBlock];
    int n0 = 0;
    while (n0 < m) {
        // frames at 0.1 ms or less pass straight through and leave the lines alone
        const bool through = !(v.preDelay[n0] > kDigiVerbPreDelayBypassMs);
        int n1 = n0 + 1;
        while (n1 < m && !(v.preDelay[n1] > kDigiVerbPreDelayBypassMs) == through) ++n1;
        if (!through && atIndex) {
            for (int n = n0; n < n1; ++n) D[n] = v.preDelay[n] / 1000.0f * sr;
            for (int ch = 0; ch < 2; ++ch) {
                float* const x = ch == 0 ? left : right;
                springrun::runSaturatingUniCombArguments(lines[ch], x + n0, D + n0, n1 - n0, 0.0f, 0.0f, 1.0f, x + n0);
                springrun::tanhRun(x + n0, n1 - n0);
            }
        } else if (!through) {
            for (int n = n0; n < n1; ++n) {
                smoothedPreDelay = v.preDelay[n];
                doPreDelay(left[n], right[n], &left[n], &right[n]);
            }
        }
        n0 = n1;
    }
}

void QXDigiVerb::roomFramesSubBlock(const FrameValues& v, float* left, float* right, int m, int allpasses,
                                    int combs) {
    if (m <= 0) return;
    preDelayFramesSubBlock(v, left, right, m);
    const bool halfRate = algorithm == 4;
    const float sr = sampleRate;
    // doAllpass's saturating lines
    const float g = 0.8f * diffusion + 0.1f;
    const float r = halfRate ? sr / 2.0f : sr;
    float* const D = scratch.delay;
    for (int i = 0; i < std::clamp(allpasses, 0, kRoomAllpasses); ++i)
        for (int ch = 0; ch < 2; ++ch) {
            UniCombLine* const line = records.diffusion[ch][i].get();
            float* const x = ch == 0 ? left : right;
            const float* const lfo = ch == 0 ? v.lfo2SinA : v.lfo2SinB;
            if (!springrun::positionsAtIndex(line) || line->linear != 0) {
                for (int n = 0; n < m; ++n)
                    x[n] = runUniComb(line, x[n], allpassDelays[i] + 0.0001f * lfo[n], g, -g, 1.0f, r);
                continue;
            }
            for (int n = 0; n < m; ++n) D[n] = (allpassDelays[i] + 0.0001f * lfo[n]) * r;
            springrun::runSaturatingUniCombArguments(line, x, D, m, g, -g, 1.0f, x);
            springrun::tanhRun(x, m);
        }
    // the combs in parallel; the half-rate room's move with the LFO
    combSubBlock(v, left, right, m, combs, halfRate, r, halfRate ? kCombInterpolationLinear : kCombInterpolationCosine);
}

void QXDigiVerb::echoChorusSubBlock(float* left, float* right, int m) {
    const FrameValues& v = frameValues;
    const float sr = sampleRate;
    const float fb = 0.6f * diffusion;
    float* const D = scratch.delay;
    for (int ch = 0; ch < 2; ++ch) {
        float* const x = ch == 0 ? left : right;
        const float* const lfo = ch == 0 ? v.lfo1SinA : v.lfo1SinB;
        UniCombLine* const echo = records.echo[ch].get();
        UniCombLine* const chorus = records.chorus[ch].get();
        if (!springrun::positionsAtIndex(echo) || echo->linear != 0 || !springrun::positionsAtIndex(chorus) ||
            chorus->linear != 0) {
            for (int n = 0; n < m; ++n) {
                const float depth = 0.03f * (v.modDepth[n] + 0.01f) * 0.1f;
                x[n] = runUniComb(echo, x[n], 0.25f * v.size[n], 0.0f, fb, 1.0f, sr);
                x[n] = runUniComb(chorus, x[n], 0.005f + std::fabs(depth * lfo[n]), 1.0f, 0.0f, 0.7f, sr);
            }
            continue;
        }
        for (int n = 0; n < m; ++n) D[n] = 0.25f * v.size[n] * sr;
        springrun::runSaturatingUniCombArguments(echo, x, D, m, 0.0f, fb, 1.0f, x);
        springrun::tanhRun(x, m);
        for (int n = 0; n < m; ++n) {
            const float depth = 0.03f * (v.modDepth[n] + 0.01f) * 0.1f;
            D[n] = (0.005f + std::fabs(depth * lfo[n])) * sr;
        }
        springrun::runSaturatingUniCombArguments(chorus, x, D, m, 1.0f, 0.0f, 0.7f, x);
        springrun::tanhRun(x, m);
    }
}

void QXDigiVerb::allpassSubBlock(float* left, float* right, int m, int count) {
    const FrameValues& v = frameValues;
    const float g = 0.8f * diffusion + 0.1f;
    const float r = sampleRate;
    float* const t = scratch.seconds;
    const int S = std::clamp(count, 0, kRoomAllpasses);
    for (int i = 0; i < S; ++i) {
        for (int n = 0; n < m; ++n) t[n] = allpassDelays[i] + 0.0001f * v.lfo2SinA[n];
        uniCombSubBlock(records.diffusion[0][i].get(), left, m, t, g, -g, 1.0f, r);
        for (int n = 0; n < m; ++n) t[n] = allpassDelays[i] + 0.0001f * v.lfo2SinB[n];
        uniCombSubBlock(records.diffusion[1][i].get(), right, m, t, g, -g, 1.0f, r);
    }
}

void QXDigiVerb::parallelAllpassSubBlock(float* left, float* right, int m) {
    const float g = 0.8f * diffusion + 0.1f;
    float* const t = scratch.seconds;
    std::fill(t, t + m, allpassDelays[0]);
    uniCombSubBlock(records.parallel[0][0].get(), left, m, t, g, -g, 1.0f, sampleRate);
    uniCombSubBlock(records.parallel[1][0].get(), right, m, t, g, -g, 1.0f, sampleRate);
}

void QXDigiVerb::chorusSubBlock(float* left, float* right, int m) {
    const FrameValues& v = frameValues;
    float* const t = scratch.seconds;
    for (int n = 0; n < m; ++n) {
        const float depth = 0.03f * (v.modDepth[n] + 0.01f) * 0.1f;
        t[n] = 0.005f + std::fabs(depth * v.lfo1SinA[n]);
    }
    uniCombSubBlock(records.chorus[0].get(), left, m, t, 1.0f, 0.0f, 0.7f, sampleRate);
    for (int n = 0; n < m; ++n) {
        const float depth = 0.03f * (v.modDepth[n] + 0.01f) * 0.1f;
        t[n] = 0.005f + std::fabs(depth * v.lfo1SinB[n]);
    }
    uniCombSubBlock(records.chorus[1].get(), right, m, t, 1.0f, 0.0f, 0.7f, sampleRate);
}

void QXDigiVerb::tremoloSubBlock(float* left, float* right, int m) {
    const FrameValues& v = frameValues;
    for (int n = 0; n < m; ++n) {
        const float d = v.modDepth[n];
        const float l = left[n], r = right[n];
        left[n] = (1.0f - d) * l + d * v.lfo1SinA[n] * r;
        right[n] = (1.0f - d) * r + d * v.lfo1SinB[n] * l;
    }
}

PLAT_WIDE_VECTOR_CLONES
void QXDigiVerb::combSubBlock(const FrameValues& v, float* left, float* right, int m, int count, bool modulated,
                              float r, int interpolation) {
    Scratch& s = scratch;
    const int S = std::clamp(count, 0, kCombs);
    const int K = 2 * S;  // lanes: the left combs, then the right
    if (S == 0) {
        std::fill(left, left + m, 0.0f);
        std::fill(right, right + m, 0.0f);
        return;
    }
    const bool cosine = interpolation == kCombInterpolationCosine;
    const float damp = 1.0f - damping;
    // frame n's sizes: tap[n] the left (less the spread), write[n] the right; delay[n] the decay time
    for (int n = 0; n < m; ++n) {
        const float spread = v.width[n] * 0.00049f;
        const float base = v.size[n] * combSizeScale + combSizeOffset;
        s.tap[n] = base - spread;
        s.write[n] = base + spread;
        s.delay[n] = combDecayOffset + v.decay[n] * combDecayScale;
    }
    int decayMoves = 0;
    for (int n = 0; n < m; ++n) decayMoves |= s.delay[n] != s.delay[0];
    const bool decayHolds = decayMoves == 0;
    bool framewise[kCombLanes] = {};
    float* const t = s.seconds;
    // without damping the low-pass hands each tap straight on (damp · tap + 0 · state, state
    // finite): no lane depends on its last frame within the sub-block, so each lane runs whole
    // and adds into the sums in lane order
    bool direct = damp == 1.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < S; ++i) direct = direct && std::isfinite(records.comb[ch][i]->lowpassState);
    for (int n = 0; n < m; ++n) {
        s.sumL[n] = s.sumR[n] = 0.0f;
        s.combInL[n] = 0.95f * left[n], s.combInR[n] = 0.95f * right[n];
    }
    for (int ch = 0; ch < 2; ++ch) {
        const float* z = ch == 0 ? s.tap : s.write;
        const float* lfo = ch == 0 ? v.lfo1SinA : v.lfo1SinB;
        for (int i = 0; i < S; ++i) {
            const int lane = ch * S + i;
            CombLine* line = records.comb[ch][i].get();
            const int length = line->length;
            const float top = static_cast<float>(length);
            const float seconds = combDelays[i + 1];
            if (modulated)
                for (int n = 0; n < m; ++n) t[n] = z[n] * seconds + v.modDepth[n] * lfo[n] * 0.001f;
            else
                for (int n = 0; n < m; ++n) t[n] = z[n] * seconds + 0.0f;
            const float span = static_cast<float>(m + 2), far = top - span;
            int outside = 0;
            const float start = static_cast<float>(line->writeIndex);
            float* const blend = s.blend;
            // damped lanes keep their feedback and taps in rows of their own for the low-pass pass
            float* const power = direct ? s.power : s.feedback + lane * kSubBlock;
            for (int n = 0; n < m; ++n) {
                const float d = t[n] * r;
                const float D = plat::selectFloat(d >= 0.0f, plat::selectFloat(d <= top, d, top), 0.0f);  // clampDelay
                outside |= (D < span) | (D > far);
                // runLPFBComb's single-precision read position and its partner wrapping at length
                const float w1 = start + static_cast<float>(n);
                const float w = w1 - plat::selectFloat(w1 >= top, top, 0.0f);
                const float p1 = w - D;
                const float p3 = p1 + plat::selectFloat(p1 < 0.0f, top, 0.0f);
                const float p = p3 - plat::selectFloat(p3 >= top, top, 0.0f);
                const float at = static_cast<float>(static_cast<int>(p));
                const float after = at + 1.0f;
                blend[n] = p - at;
                s.index[n] = static_cast<int>(at);
                s.next[n] = static_cast<int>(plat::selectFloat(after < top, after, 0.0f));
            }
            if (cosine)
                for (int n = 0; n < m; ++n) blend[n] = digiVerbCosineBlend(blend[n]);
            // the held settings keep x between about −12 and 0; a delay and decay that hold over
            // the sub-block give every frame the first frame's power
            const auto feedbackPower = [&](int n) {
                const float x = t[n] / s.delay[n] * kDigiVerbLnMilli;
                return digiVerbExp(plat::selectFloat(x > -80.0f, x, -80.0f));
            };
            int moves = 0;
            for (int n = 0; n < m; ++n) moves |= t[n] != t[0];
            if (moves == 0 && decayHolds)
                std::fill(power, power + m, feedbackPower(0));
            else
                for (int n = 0; n < m; ++n) power[n] = feedbackPower(n);
            float* const sum = ch == 0 ? s.sumL : s.sumR;
            if (outside != 0) {
                framewise[lane] = true;  // reads that reach what this run writes: frame by frame
                if (direct) {
                    const float* in = ch == 0 ? left : right;
                    for (int n = 0; n < m; ++n) {
                        const float mod = modulated ? v.modDepth[n] * lfo[n] * 0.001f : 0.0f;
                        const float sec = z[n] * seconds + mod;
                        sum[n] += runLPFBComb(line, in[n], sec, std::pow(0.001f, sec / s.delay[n]), damp, r,
                                              interpolation);
                    }
                }
                continue;
            }
            float* const buffer = line->buffer;
            float* const row = direct ? s.row : s.tapped + lane * kSubBlock;
            if (!digiVerbReadWindow(buffer, length, s.index, blend, row, m))
                for (int n = 0; n < m; ++n) {
                    const float c = buffer[s.index[n]];
                    row[n] = c + blend[n] * (buffer[s.next[n]] - c);
                }
            if (direct) {
                const float* const x = ch == 0 ? s.combInL : s.combInR;
                for (int n = 0; n < m; ++n) {
                    const float stored = x[n] + power[n] * row[n];
                    t[n] = stored;
                    sum[n] += 0.7f * row[n] + stored;
                }
                line->writeIndex = delayline::writeRun(buffer, length, line->writeIndex, t, m);
                digiVerbPrefetchRun(buffer, length, line->writeIndex);
                line->lowpassState = row[m - 1];
                line->lastTap = row[m - 1];
                continue;
            }
        }
    }
    if (direct) {
        std::copy(s.sumL, s.sumL + m, left);
        std::copy(s.sumR, s.sumR + m, right);
        return;
    }
    // the low-passes first, all lanes at once; then lane by lane the stored values, the writes
    // and the outputs, added in lane order
    const int groups = (K + 7) / 8;
    float state[kCombLanes] = {};
    for (int lane = 0; lane < K; ++lane) {
        state[lane] = records.comb[lane / S][lane % S]->lowpassState;
        if (framewise[lane]) std::fill(s.tapped + lane * kSubBlock, s.tapped + lane * kSubBlock + m, 0.0f);
    }
    for (int lane = K; lane < groups * 8; ++lane)
        std::fill(s.tapped + lane * kSubBlock, s.tapped + lane * kSubBlock + m, 0.0f);
    if (groups == 1)
        digiVerbCombLowpass<1, kSubBlock>(s.tapped, s.store, state, damp, m);
    else
        digiVerbCombLowpass<2, kSubBlock>(s.tapped, s.store, state, damp, m);
    for (int lane = 0; lane < K; ++lane) {
        const int ch = lane / S, i = lane % S;
        CombLine* line = records.comb[ch][i].get();
        float* const sum = ch == 0 ? s.sumL : s.sumR;
        if (framewise[lane]) {
            // frame by frame, as the per-frame stage runs it
            const float* z = ch == 0 ? s.tap : s.write;
            const float* lfo = ch == 0 ? v.lfo1SinA : v.lfo1SinB;
            const float* in = ch == 0 ? left : right;
            for (int n = 0; n < m; ++n) {
                const float mod = modulated ? v.modDepth[n] * lfo[n] * 0.001f : 0.0f;
                const float seconds = z[n] * combDelays[i + 1] + mod;
                sum[n] += runLPFBComb(line, in[n], seconds, std::pow(0.001f, seconds / s.delay[n]), damp, r,
                                      interpolation);
            }
            continue;
        }
        const float* const x = ch == 0 ? s.combInL : s.combInR;
        const float* const tap = s.tapped + lane * kSubBlock;
        const float* const fb = s.feedback + lane * kSubBlock;
        const float* const low = s.store + lane * kSubBlock;
        for (int n = 0; n < m; ++n) {
            const float stored = x[n] + fb[n] * low[n];
            t[n] = stored;
            sum[n] += 0.7f * tap[n] + stored;
        }
        line->writeIndex = delayline::writeRun(line->buffer, line->length, line->writeIndex, t, m);
        digiVerbPrefetchRun(line->buffer, line->length, line->writeIndex);
        line->lowpassState = state[lane];
        line->lastTap = tap[m - 1];
    }
    std::copy(s.sumL, s.sumL + m, left);
    std::copy(s.sumR, s.sumR + m, right);
}

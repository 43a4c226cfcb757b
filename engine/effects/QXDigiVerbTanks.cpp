// The digital reverb's recirculating networks: the plate tank, the resonator tank, the cross-fed
// plate, the spring's dispersion chains and network, and the early-reflection taps. The plate's
// and the resonator's tank delays and the spring's dispersion chains keep their times at every
// rate; the size moves only the output taps.
#include "engine/effects/QXDigiVerb.h"

#include "engine/effects/DelayLineIndex.h"
#include "engine/effects/SpringLineRuns.h"
#include "platform/dsp/TargetClones.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One half of a tank: its first allpass and line, then its second allpass and line, in samples.
// The plate and the resonator read line A2 at 3163 samples and line B2 at 3720: each at the
// other's length.
struct DigiVerbTankHalf {
    int first, second;  // record indexes
    float in1, line1, in2, line2;
    float read;
};
constexpr DigiVerbTankHalf kDigiVerbHalfA = {QXDigiVerb::kTankA1, QXDigiVerb::kTankA2, 672.0f, 4453.0f,
                                             1800.0f, 3720.0f, 3163.0f};
constexpr DigiVerbTankHalf kDigiVerbHalfB = {QXDigiVerb::kTankB1, QXDigiVerb::kTankB2, 908.0f, 4217.0f,
                                             2656.0f, 3163.0f, 3720.0f};
constexpr float kDigiVerbTankExcursion = 25.0f;  // samples at mod depth 1
// The tank delays, reads, taps and excursion count samples at this rate: at every other they keep
// their times, stretched by rate / 44100.
constexpr float kDigiVerbTankRate = 44100.0f;
constexpr float kDigiVerbTankPeriod = 1.0f / kDigiVerbTankRate;
constexpr float kDigiVerbTankOutputGain = 0.6f;

// Output taps of one side: the far half's first allpass twice and its second added, then the near
// half's first and second subtracted.
constexpr float kDigiVerbTapsLeft[5] = {266.0f, 2974.0f, 1996.0f, 1990.0f, 1066.0f};   // far B, near A
constexpr float kDigiVerbTapsRight[5] = {353.0f, 3627.0f, 2673.0f, 2111.0f, 121.0f};  // far A, near B

// The input diffusers' delays are entries 6 to 9 of the allpass table.
constexpr int kDigiVerbFirstDiffuser = 6;

// Pre-delays of 0.1 ms and less pass the signal straight through, as doPreDelay passes them.
constexpr float kSpringPreDelayBypassMs = 0.1f;

// Common quantities of the tanks for one frame.
struct DigiVerbTankFrame {
    float eA, eB;        // line excursions in samples
    float g1, g2, gd;    // diffusion gains
    float f;             // output tap scale
    float T;             // period of the tank rate: a tank's samples times it are its seconds
    float stretch;       // the current rate over the tank rate: a tank's samples at the current rate
};

DigiVerbTankFrame digiVerbTankFrame(const QXDigiVerb& v) {
    DigiVerbTankFrame c;
    c.eA = kDigiVerbTankExcursion * v.smoothedModDepth * v.lfo1SinA;
    c.eB = kDigiVerbTankExcursion * v.smoothedModDepth * v.lfo1SinB;
    c.g1 = 0.45f * v.diffusion + 0.3f;
    c.g2 = 0.3f * v.diffusion + 0.3f;
    c.gd = 0.6f * v.diffusion + 0.2f;
    c.f = 2.0f * v.smoothedSize + 0.1f;
    c.T = kDigiVerbTankPeriod;
    c.stretch = v.sampleRate / kDigiVerbTankRate;
    return c;
}

// x through the four input diffusers.
float digiVerbDiffuse(QXDigiVerb& v, const DigiVerbTankFrame& c, float x) {
    const float sr = v.sampleRate;
    const float* delays = v.allpassDelays + kDigiVerbFirstDiffuser;
    x = runAP(v.records.diffuser[0].get(), x, delays[0], c.g1, sr);
    x = runAP(v.records.diffuser[1].get(), x, delays[1], c.g1, sr);
    x = runAP(v.records.diffuser[2].get(), x, delays[2], c.g2, sr);
    return runAP(v.records.diffuser[3].get(), x, delays[3], c.g2, sr);
}

// x low-passed at 15 kHz, then diffused: the input of the resonator and echo tanks.
float digiVerbFilteredInput(QXDigiVerb& v, const DigiVerbTankFrame& c, float x) {
    const float sr = v.sampleRate;
    setTPTCutoff(&v.inputLowpass[1], fxsupport::heldCorner(15000.0f, sr), sr);
    return digiVerbDiffuse(v, c, runTPTOnePole(&v.inputLowpass[1], 0, x));
}

// A saturating pure delay.
float digiVerbLine(UniCombLine* line, float input, float seconds, float sr) {
    return runUniComb(line, input, seconds, 0.0f, 0.0f, 1.0f, sr);
}

// a through one tank half; returns what its second line puts out. The excursion moves the first
// allpass (eIn) or the first line (eLine); the decay q follows the first line, through the damping
// filter where there is one (its corner set to fc).
float digiVerbTankHalf(QXDigiVerb& v, const DigiVerbTankHalf& h, const DigiVerbTankFrame& c, float a, float eIn,
                       float eLine, float q, _tpt1p* damping, float fc) {
    const float sr = v.sampleRate;
    const float T = c.T;
    a = runAP(v.records.tankAllpass[h.first].get(), a, (h.in1 + eIn) * T, -c.gd, sr);
    a = digiVerbLine(v.records.tankLine[h.first].get(), a, (h.line1 + eLine) * T, sr);
    if (damping != nullptr) {
        setTPTCutoff(damping, fc, sr);
        a = runTPTOnePole(damping, 0, a);
    }
    a = q * a;
    a = runAP(v.records.tankAllpass[h.second].get(), a, h.in2 * T, 0.5f, sr);
    return digiVerbLine(v.records.tankLine[h.second].get(), a, h.line2 * T, sr);
}

// The five taps of one side (far half first), each read by read(allpass, tap).
template <typename Read>
void digiVerbTankTaps(const QXDigiVerb& v, const DigiVerbTankHalf& far, const DigiVerbTankHalf& near,
                      const float (&k)[5], Read read, float (&t)[5]) {
    AllpassLine* farFirst = v.records.tankAllpass[far.first].get();
    AllpassLine* nearFirst = v.records.tankAllpass[near.first].get();
    t[0] = read(farFirst, k[0]);
    t[1] = read(farFirst, k[1]);
    t[2] = read(v.records.tankAllpass[far.second].get(), k[2]);
    t[3] = read(nearFirst, k[3]);
    t[4] = read(v.records.tankAllpass[near.second].get(), k[4]);
}

// Both output sides of the plate tanks.
template <typename Read>
void digiVerbTankOutput(const QXDigiVerb& v, Read read, float* outLeft, float* outRight) {
    float l[5], r[5];
    digiVerbTankTaps(v, kDigiVerbHalfB, kDigiVerbHalfA, kDigiVerbTapsLeft, read, l);
    digiVerbTankTaps(v, kDigiVerbHalfA, kDigiVerbHalfB, kDigiVerbTapsRight, read, r);
    *outLeft = kDigiVerbTankOutputGain * (l[0] + l[1] + l[2] - l[3] - l[4]);
    *outRight = kDigiVerbTankOutputGain * (r[0] + r[1] + r[2] - r[3] - r[4]);
}

}  // namespace

void QXDigiVerb::doDatorro(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const DigiVerbTankFrame c = digiVerbTankFrame(*this);
    const float T = c.T;
    const float q = std::sqrt(smoothedDecay);
    const float fc = fxsupport::heldCorner((1.0f - damping) * 0.34f * sr, sr);
    UniCombLine* lineA2 = records.tankLine[kTankA2].get();
    UniCombLine* lineB2 = records.tankLine[kTankB2].get();

    const float x = digiVerbDiffuse(*this, c, 0.5f * left + 0.5f * right);
    float a = x + q * uniCombGetSampleWithTimeDelay(lineA2, kDigiVerbHalfA.read * T, sr);
    a = digiVerbTankHalf(*this, kDigiVerbHalfA, c, a, 0.0f, c.eA, q, &dampingFilter[0], fc);
    const float b = a + q * uniCombGetSampleWithTimeDelay(lineB2, kDigiVerbHalfB.read * T, sr);
    digiVerbTankHalf(*this, kDigiVerbHalfB, c, b, 0.0f, c.eB, q, &dampingFilter[1], fc);

    const float s = T * c.f;
    digiVerbTankOutput(
        *this, [&](AllpassLine* ap, float k) { return allpassGetSampleWithTimeDelay(ap, k * s, sr); }, outLeft,
        outRight);
}

void QXDigiVerb::doResoVerb(float left, float right, float* outLeft, float* outRight) {
    const DigiVerbTankFrame c = digiVerbTankFrame(*this);
    const float q = smoothedDecay;

    const float x = digiVerbFilteredInput(*this, c, 0.5f * left + 0.5f * right);
    const float a = x + q * uniCombGetSampleWithDelay(records.tankLine[kTankA2].get(), kDigiVerbHalfA.read * c.stretch);
    digiVerbTankHalf(*this, kDigiVerbHalfA, c, a, c.eA, 0.0f, q, nullptr, 0.0f);

    // B1 and B2 are only read here: zeros after a reset, else what the plate tank left in them
    float t[5];
    digiVerbTankTaps(
        *this, kDigiVerbHalfB, kDigiVerbHalfA, kDigiVerbTapsLeft,
        [&](AllpassLine* ap, float k) { return allpassGetSampleWithDelay(ap, k * c.stretch * c.f); }, t);
    const float y = kDigiVerbTankOutputGain * (t[0] + t[1] + t[2]) - kDigiVerbTankOutputGain * (t[3] + t[4]);
    *outLeft = y;
    *outRight = y;
}

void QXDigiVerb::doEchoVerb(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const DigiVerbTankFrame c = digiVerbTankFrame(*this);
    const float q = smoothedDecay;
    const float fc = fxsupport::heldCorner((1.0f - damping) * 20000.0f, sr);

    const float raw = 0.5f * left + 0.5f * right;
    const float x = digiVerbFilteredInput(*this, c, raw);

    // each half reads the other's second line at its full length; the second half takes the raw
    // input of this call
    UniCombLine* lineA2 = records.tankLine[kTankA2].get();
    UniCombLine* lineB2 = records.tankLine[kTankB2].get();
    const float a = x + q * uniCombGetSampleWithDelay(lineB2, kDigiVerbHalfB.line2);
    digiVerbTankHalf(*this, kDigiVerbHalfA, c, a, c.eA, 0.0f, q, &dampingFilter[0], fc);
    const float b = raw + q * uniCombGetSampleWithDelay(lineA2, kDigiVerbHalfA.line2);
    digiVerbTankHalf(*this, kDigiVerbHalfB, c, b, c.eB, 0.0f, q, &dampingFilter[1], fc);

    digiVerbTankOutput(
        *this, [&](AllpassLine* ap, float k) { return allpassGetSampleWithDelay(ap, k * c.f); }, outLeft, outRight);
}

float QXDigiVerb::springLowDelay(float rate) {
    constexpr float h = kDigiVerbTankRate / 2.0f;
    const float atTankRate = (h / 2.0f) / (0.15f * h);  // 10/3 samples
    if (rate == kDigiVerbTankRate || !(rate > 0.0f && std::isfinite(rate))) return atTankRate;
    // A runSIAP step with a delay of m + f (m whole, f its fraction) reads m + 2 steps back, m + 1
    // when f is 0, and its interpolator adds 1 / (2 - f) at low frequencies: 5.6 steps at 10/3.
    // It takes m + 2 and m + 2.5 to m + 3 steps; between those the nearer.
    constexpr double kFinest = 1.0 / 4096.0;  // the least fraction: m + 2.5 steps
    const double whole = std::floor(static_cast<double>(atTankRate));
    const double steps = (whole + 2.0 + 1.0 / (2.0 - (atTankRate - whole))) * rate / kDigiVerbTankRate;
    const double m = std::floor(steps - 2.5);
    if (m < 0.0) return steps < 2.25 ? 0.0f : static_cast<float>(kFinest);
    const double interpolator = steps - m - 2.0;  // 0.5 to 1.5
    if (interpolator < 1.0) return static_cast<float>(m + std::max(2.0 - 1.0 / interpolator, kFinest));
    return static_cast<float>(interpolator < 1.25 ? m + 1.0 : m + 1.0 + kFinest);
}

int QXDigiVerb::springHighDelay(float rate) {
    if (!(rate > 0.0f && std::isfinite(rate))) return 1;
    const double steps = std::round(static_cast<double>(rate) / kDigiVerbTankRate);
    return steps < 1.0 ? 1 : steps > 64.0 ? 64 : static_cast<int>(steps);
}

float QXDigiVerb::doSpringLF(float input) {
    const float g = 0.95f * diffusion;
    const float h = halfSampleRate;
    const float D = springLowDelay(sampleRate);
    float a = input;
    for (auto& line : records.springLow) a = runSIAP(line.get(), a, D, g, h);
    return a;
}

float QXDigiVerb::doSpringHF(float input) {
    const float g = -0.95f * diffusion;
    // whole samples, so the allpasses stay lossless: the delay given in samples, at a rate of 1
    const auto D = static_cast<float>(springHighDelay(sampleRate));
    float b = input;
    for (auto& line : records.springHigh) b = runAP(line.get(), b, D, g, 1.0f);
    return b;
}

void QXDigiVerb::doSpring(float left, float right, bool evenFrame, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    float a = 0.5f * left + 0.5f * right;
    float b = a;
    doPreDelay(a, b, &a, &b);
    doAllpass(a, b, &a, &b, 1);
    a += springFeedbackA + 0.1f * springFeedbackB;
    b -= springFeedbackB;
    // the low path runs on the first frame of each pair; the second repeats it before the FIR
    if (evenFrame) holdLeft = doSpringLF(a);
    const float lo = halfband(&records.springFIR.state, 1, holdLeft);
    const float hi = doSpringHF(b);
    const float m = 0.0001f * lfo2Spring;
    const float fb = 0.46f * smoothedDecay + 0.5f;
    // the size setting itself, not the smoothed size
    springFeedbackA = fb * digiVerbLine(records.echo[0].get(), lo, size * 0.056f + m, sr);
    springFeedbackB = fb * digiVerbLine(records.echo[1].get(), hi, size * 0.056f / 2.3f + m, sr);
    *outLeft = lo + 0.25f * smoothedWidth * hi;
    *outRight = lo - 0.25f * smoothedWidth * hi;
}

PLAT_WIDE_VECTOR_CLONES
void QXDigiVerb::doSpringBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                               int frames, int firstFrame) {
    const FrameValues& v = frameValues;
    frames = std::min(frames, kSubBlock);
    if (frames <= 0) return;
    const Records& r = records;
    for (const UniCombLine* line : {r.preDelay[0].get(), r.preDelay[1].get(), r.diffusion[0][0].get(),
                                    r.diffusion[1][0].get(), r.echo[0].get(), r.echo[1].get()}) {
        if (line == nullptr || line->linear != 0 || !springrun::positionsAtIndex(line)) {
            // lines set up otherwise than makeRecords and the steps leave them: the one-frame steps serve them
            for (int n = 0; n < frames; ++n) {
                smoothedPreDelay = v.preDelay[n], smoothedDecay = v.decay[n], smoothedWidth = v.width[n];
                lfo2SinA = v.lfo2SinA[n], lfo2SinB = v.lfo2SinB[n], lfo2Spring = v.lfo2Spring[n];
                doSpring(inLeft[n], inRight[n], ((firstFrame + n + halfRateParity) & 1) == 0, &outLeft[n],
                         &outRight[n]);
            }
            return;
        }
    }
    AllpassLine* low[kSpringLowAllpasses];
    AllpassLine* high[kSpringHighAllpasses];
    for (int i = 0; i < kSpringLowAllpasses; ++i) low[i] = r.springLow[i].get();
    for (int i = 0; i < kSpringHighAllpasses; ++i) high[i] = r.springHigh[i].get();
    const float sr = sampleRate;
    const float h = halfSampleRate;
    const float lowDelay = springLowDelay(sr);
    const float lowGain = 0.95f * diffusion;
    const float highGain = -0.95f * diffusion;
    const auto highDelay = static_cast<float>(springHighDelay(sr));
    // the high chain's delay is one sample at rates up to about 66 kHz
    const bool highUnit = highDelay == 1.0f && springrun::inLockstep(high, kSpringHighAllpasses, true);
    const bool lowTogether = springrun::inLockstep(low, kSpringLowAllpasses, false);
    const float allpassGain = 0.8f * diffusion + 0.1f;
    const float allpassRate = algorithm == 4 ? sr / 2.0f : sr;
    UniCombLine* const echoA = r.echo[0].get();
    UniCombLine* const echoB = r.echo[1].get();

    // the echo lines' delays; the size setting itself, not the smoothed size
    float delayA[kSubBlock], delayB[kSubBlock];
    float shortest = static_cast<float>(std::min(echoA->length, echoB->length));
    for (int n = 0; n < frames; ++n) {
        const float m = 0.0001f * v.lfo2Spring[n];
        delayA[n] = (size * 0.056f + m) * sr;
        delayB[n] = (size * 0.056f / 2.3f + m) * sr;
        shortest = std::min({shortest, delayline::clampDelay(delayA[n], echoA->length),
                             delayline::clampDelay(delayB[n], echoB->length)});
    }
    // a stretch whose echo reads all lie behind its own writes takes the reads first, then runs each
    // stage over the stretch, then writes
    const int stretch = std::clamp(static_cast<int>(shortest) - 2, 1, frames);

    float x[kSubBlock], zL[kSubBlock], zR[kSubBlock], dL[kSubBlock], dR[kSubBlock];
    float a[kSubBlock], b[kSubBlock], lows[kSubBlock], held[kSubBlock], lo[kSubBlock];
    float readA[kSubBlock], readB[kSubBlock], fbA[kSubBlock], fbB[kSubBlock];
    for (int start = 0; start < frames; start += stretch) {
        const int M = std::min(stretch, frames - start);
        const float* const preDelay = v.preDelay + start;
        for (int n = 0; n < M; ++n) x[n] = 0.5f * inLeft[start + n] + 0.5f * inRight[start + n];

        // pre-delay: frames at 0.1 ms or less pass straight through and leave the lines alone
        for (int n = 0; n < M; ++n) dL[n] = preDelay[n] / 1000.0f * sr;
        int n0 = 0;
        while (n0 < M) {
            const bool through = !(preDelay[n0] > kSpringPreDelayBypassMs);
            int n1 = n0 + 1;
            while (n1 < M && !(preDelay[n1] > kSpringPreDelayBypassMs) == through) ++n1;
            if (through) {
                for (int n = n0; n < n1; ++n) zL[n] = zR[n] = x[n];
            } else {
                springrun::runSaturatingUniCombArguments(r.preDelay[0].get(), x + n0, dL + n0, n1 - n0, 0.0f, 0.0f,
                                                         1.0f, zL + n0);
                springrun::runSaturatingUniCombArguments(r.preDelay[1].get(), x + n0, dL + n0, n1 - n0, 0.0f, 0.0f,
                                                         1.0f, zR + n0);
                springrun::tanhRun(zL + n0, n1 - n0);
                springrun::tanhRun(zR + n0, n1 - n0);
            }
            n0 = n1;
        }

        // the first room allpass of each side
        for (int n = 0; n < M; ++n) {
            dL[n] = (allpassDelays[0] + 0.0001f * v.lfo2SinA[start + n]) * allpassRate;
            dR[n] = (allpassDelays[0] + 0.0001f * v.lfo2SinB[start + n]) * allpassRate;
        }
        springrun::runSaturatingUniCombArguments(r.diffusion[0][0].get(), zL, dL, M, allpassGain, -allpassGain, 1.0f, a);
        springrun::runSaturatingUniCombArguments(r.diffusion[1][0].get(), zR, dR, M, allpassGain, -allpassGain, 1.0f, b);
        springrun::tanhRun(a, M);
        springrun::tanhRun(b, M);

        // the echo reads, and the feedback each frame hands the next
        springrun::readUniCombRun(echoA, delayA + start, M, readA);
        springrun::readUniCombRun(echoB, delayB + start, M, readB);
        for (int n = 0; n < M; ++n) fbA[n] = readA[n], fbB[n] = readB[n];
        springrun::tanhRun(fbA, M);
        springrun::tanhRun(fbB, M);
        float prevA = springFeedbackA, prevB = springFeedbackB;
        for (int n = 0; n < M; ++n) {
            const float fb = 0.46f * v.decay[start + n] + 0.5f;
            fbA[n] *= fb;
            fbB[n] *= fb;
            a[n] += prevA + 0.1f * prevB;
            b[n] -= prevB;
            prevA = fbA[n], prevB = fbB[n];
        }

        // the low chain runs on the first frame of each pair; the second repeats it before the FIR
        const int parity = (firstFrame + start + halfRateParity) & 1;
        int K = 0;
        for (int n = parity; n < M; n += 2) lows[K++] = a[n];
        if (lowTogether) {
            springrun::runSIAPChain(low, kSpringLowAllpasses, lows, K, lowDelay, lowGain);
        } else {
            for (int k = 0; k < K; ++k)
                for (AllpassLine* line : low) lows[k] = runSIAP(line, lows[k], lowDelay, lowGain, h);
        }
        float hold = holdLeft;
        for (int n = 0, k = 0; n < M; ++n) {
            if (((parity + n) & 1) == 0) hold = lows[k++];
            held[n] = hold;
        }
        holdLeft = hold;
        springrun::halfbandPairsRun(&records.springFIR.state, r.springPairsOnFirst.data(), r.springPairsOnSecond.data(),
                                    held, lo, M, parity);

        // the high chain on b in place
        if (highUnit) {
            springrun::runUnitAPChain(high, kSpringHighAllpasses, b, M, highGain);
        } else {
            for (int n = 0; n < M; ++n)
                for (AllpassLine* line : high) b[n] = runAP(line, b[n], highDelay, highGain, 1.0f);
        }

        springrun::writeSaturatingUniCombRun(echoA, lo, readA, M);
        springrun::writeSaturatingUniCombRun(echoB, b, readB, M);
        springFeedbackA = prevA, springFeedbackB = prevB;
        for (int n = 0; n < M; ++n) {
            const float spread = 0.25f * v.width[start + n];
            outLeft[start + n] = lo[n] + spread * b[n];
            outRight[start + n] = lo[n] - spread * b[n];
        }
    }
}

void QXDigiVerb::doEarlyReflections(float left, float, float* outLeft, float* outRight) {
    std::vector<float>& buffer = records.early;
    const int n = static_cast<int>(buffer.size());
    if (n == 0) {
        *outLeft = *outRight = 0.0f;
        return;
    }
    // sizes above 1 are served too; NaN and negative sizes read as 0
    const float s = smoothedSize > 0.0f && std::isfinite(smoothedSize) ? smoothedSize : 0.0f;
    int w = earlyWriteIndex;
    if (w < 0 || w >= n) w = 0;
    buffer[static_cast<std::size_t>(w)] = left;
    // 1 to 18 taps for sizes 0 to 1
    const float countValue = 17.0f * s + 1.0f;
    const int count = countValue < static_cast<float>(kEarlyTaps) ? static_cast<int>(countValue) : kEarlyTaps;
    float acc = 0.0f;
    int p = w;
    for (int k = 0; k < count; ++k) {
        const float back = std::trunc(static_cast<float>(p) - static_cast<float>(earlyTapIncrements[k]) * s * 5.0f);
        // wrapped modulo the buffer: a single wrap would read before it at low rates or sizes above 1
        double wrapped = std::fmod(static_cast<double>(back), static_cast<double>(n));
        if (wrapped < 0.0) wrapped += n;
        p = std::min(static_cast<int>(wrapped), n - 1);
        acc += earlyGains[k] * buffer[static_cast<std::size_t>(p)];
    }
    earlyWriteIndex = w + 1 < n ? w + 1 : 0;
    *outLeft = acc;
    *outRight = acc;
}

namespace {

template <typename Line>
bool digiVerbAtIndex(const Line* line) {
    return line != nullptr && line->writeIndex >= 0 && line->writeIndex < line->length &&
           line->writePosition == static_cast<float>(line->writeIndex);
}

// runAP over m frames of x in place on a line whose write position is its write index: frame n's
// delay in samples delay(n); after(n, slot) runs once frame n's entry is stored, with the slot the
// next frame writes.
template <typename Delay, typename After>
[[gnu::always_inline]] inline void digiVerbAllpassRun(AllpassLine* line, float* x, int m, Delay delay, float g,
                                                      After after) {
    const int length = line->length;
    float* const buffer = line->buffer;
    int w = line->writeIndex;
    for (int n = 0; n < m; ++n) {
        const float D = delayline::clampDelay(delay(n), length);
        const double p = delayline::wrapOnce(static_cast<double>(w) - static_cast<double>(D), length);
        const float d = delayline::readLinear(buffer, p, length);
        const float y = d - g * x[n];
        buffer[w] = x[n] + g * y;
        w = delayline::nextSlot(w, length);
        after(n, w);
        x[n] = y;
    }
    line->writeIndex = w;
    line->writePosition = static_cast<float>(w);
}

// runAP over m (at most kSubBlock) frames of x in place with a delay of samples that holds, on a
// line whose write position is its write index, when every read (entry and neighbour) lies
// behind the frames' writes: the reads first, then the steps, then the writes, the same
// operations as step by step. False, with nothing done, when a read reaches a write.
PLAT_WIDE_VECTOR_CLONES
bool digiVerbAllpassBlock(AllpassLine* line, float* x, int m, float samples, float g) {
    const int length = line->length;
    const delayline::SlotRead read = delayline::slotRead(delayline::clampDelay(samples, length));
    if (m > QXDigiVerb::kSubBlock || read.back < m + 1) return false;
    float* const buffer = line->buffer;
    const int w = line->writeIndex;
    int i = w - read.back;
    if (i < 0) i += length;
    // readLinear's weight: 0 for a whole delay, else 1 − its fraction
    const double f = read.fraction;
    float stored[QXDigiVerb::kSubBlock];
    if (i + m < length - 1) {
        // every neighbour inside the line
        const float* const c = buffer + i;
        for (int n = 0; n < m; ++n) {
            const float d = static_cast<float>(c[n] + f * (c[n + 1] - c[n]));
            const float y = d - g * x[n];
            stored[n] = x[n] + g * y;
            x[n] = y;
        }
    } else {
        for (int n = 0; n < m; ++n) {
            const int j = i + n < length ? i + n : i + n - length;
            const float c = buffer[j];
            const float d = static_cast<float>(c + f * (delayline::neighbourShort(buffer, j, length) - c));
            const float y = d - g * x[n];
            stored[n] = x[n] + g * y;
            x[n] = y;
        }
    }
    const int next = delayline::writeRun(buffer, length, w, stored, m);
    line->writeIndex = next;
    line->writePosition = static_cast<float>(next);
    return true;
}

// runAP with a delay of seconds over m frames of x in place.
void digiVerbFixedAllpassRun(AllpassLine* line, float* x, int m, float seconds, float g, float sr) {
    const float samples = seconds * sr;
    if (digiVerbAllpassBlock(line, x, m, samples, g)) return;
    digiVerbAllpassRun(line, x, m, [samples](int) { return samples; }, g, [](int, int) {});
}

// A saturating pure delay (digiVerbLine) over m frames of x in place, frame n delayed D[n] samples.
void digiVerbLineRun(UniCombLine* line, float* x, int m, const float* D) {
    springrun::runSaturatingUniCombArguments(line, x, D, m, 0.0f, 0.0f, 1.0f, x);
    springrun::tanhRun(x, m);
}

// The uninterpolated entry samples behind slot.
inline float digiVerbWholeAt(const float* buffer, int length, int slot, float samples) {
    return buffer[delayline::wholeIndex(slot, delayline::clampDelay(samples, length), length)];
}

}  // namespace

bool QXDigiVerb::tanksAtIndex() const {
    const Records& r = records;
    for (int i = 0; i < 4; ++i)
        if (!digiVerbAtIndex(r.tankLine[i].get()) || !digiVerbAtIndex(r.tankAllpass[i].get()) ||
            !digiVerbAtIndex(r.diffuser[i].get()))
            return false;
    return true;
}

void QXDigiVerb::diffuseSubBlock(float* x, int m, float g1, float g2) {
    const float sr = sampleRate;
    const float* delays = allpassDelays + kDigiVerbFirstDiffuser;
    digiVerbFixedAllpassRun(records.diffuser[0].get(), x, m, delays[0], g1, sr);
    digiVerbFixedAllpassRun(records.diffuser[1].get(), x, m, delays[1], g1, sr);
    digiVerbFixedAllpassRun(records.diffuser[2].get(), x, m, delays[2], g2, sr);
    digiVerbFixedAllpassRun(records.diffuser[3].get(), x, m, delays[3], g2, sr);
}

// The tank halves over a sub-block, stage by stage: the halves read each other's (and their own)
// last line thousands of samples back, behind every write of the sub-block.
void QXDigiVerb::plateSubBlock(float* left, float* right, int m) {
    const FrameValues& v = frameValues;
    const Records& r = records;
    const float sr = sampleRate;
    const float T = kDigiVerbTankPeriod;
    UniCombLine* const lineA2 = r.tankLine[kTankA2].get();
    UniCombLine* const lineB2 = r.tankLine[kTankB2].get();
    const float readA = kDigiVerbHalfA.read * T * sr, readB = kDigiVerbHalfB.read * T * sr;
    const bool behind = delayline::clampDelay(readA, lineA2->length) >= static_cast<float>(m) &&
                        delayline::clampDelay(readB, lineB2->length) >= static_cast<float>(m);
    if (!behind || !tanksAtIndex()) {
        // lines set up otherwise than the steps leave them: frame by frame
        for (int n = 0; n < m; ++n) {
            smoothedSize = v.size[n], smoothedModDepth = v.modDepth[n], smoothedDecay = v.decay[n];
            lfo1SinA = v.lfo1SinA[n], lfo1SinB = v.lfo1SinB[n];
            doDatorro(left[n], right[n], &left[n], &right[n]);
        }
        return;
    }
    const float g1 = 0.45f * diffusion + 0.3f, g2 = 0.3f * diffusion + 0.3f, gd = 0.6f * diffusion + 0.2f;
    const float fc = fxsupport::heldCorner((1.0f - damping) * 0.34f * sr, sr);
    float a[kSubBlock], b[kSubBlock], q[kSubBlock], D[kSubBlock], s[kSubBlock];
    float l[5][kSubBlock], rt[5][kSubBlock];
    for (int n = 0; n < m; ++n) {
        a[n] = 0.5f * left[n] + 0.5f * right[n];
        q[n] = std::sqrt(v.decay[n]);
        s[n] = T * (2.0f * v.size[n] + 0.1f);
    }
    diffuseSubBlock(a, m, g1, g2);
    {
        const float* const buffer = lineA2->buffer;
        const int length = lineA2->length;
        for (int n = 0, w = lineA2->writeIndex; n < m; ++n, w = delayline::nextSlot(w, length))
            a[n] = a[n] + q[n] * digiVerbWholeAt(buffer, length, w, readA);
    }
    // an allpass of a tank half over x in place, each frame's taps read after its write: after the
    // whole sub-block's writes when no tap reaches a later frame's slot (1 to length − m + 1
    // entries behind the slot after its own)
    const auto allpass = [&](AllpassLine* ap, float* x, float samples, float g, const float* k, int taps,
                             auto readTaps) {
        const int length = ap->length;
        bool behind = true;
        for (int j = 0; j < taps; ++j)
            for (int n = 0; n < m; ++n) {
                const int whole = static_cast<int>(delayline::clampDelay(k[j] * s[n] * sr, length));
                behind = behind && whole >= 1 && whole <= length - m + 1;
            }
        const int w = ap->writeIndex;
        if (behind && digiVerbAllpassBlock(ap, x, m, samples, g)) {
            for (int n = 0, slot = delayline::nextSlot(w, length); n < m; ++n, slot = delayline::nextSlot(slot, length))
                readTaps(ap, n, slot);
            return;
        }
        digiVerbAllpassRun(ap, x, m, [samples](int) { return samples; }, g,
                           [&](int n, int slot) { readTaps(ap, n, slot); });
    };
    // a tank half on x in place; the taps of its allpasses go to rows after each frame's write
    const auto half = [&](const DigiVerbTankHalf& h, const float* lfo, _tpt1p* filter, float* x, const float* k1,
                          int taps1, auto firstTaps, const float* k2, int taps2, auto secondTaps) {
        AllpassLine* const ap1 = r.tankAllpass[h.first].get();
        allpass(ap1, x, h.in1 * T * sr, -gd, k1, taps1, firstTaps);
        for (int n = 0; n < m; ++n) {
            const float e = kDigiVerbTankExcursion * v.modDepth[n] * lfo[n];
            D[n] = (h.line1 + e) * T * sr;
        }
        digiVerbLineRun(r.tankLine[h.first].get(), x, m, D);
        setTPTCutoff(filter, fc, sr);
        for (int n = 0; n < m; ++n) x[n] = q[n] * runTPTOnePole(filter, 0, x[n]);
        allpass(r.tankAllpass[h.second].get(), x, h.in2 * T * sr, 0.5f, k2, taps2, secondTaps);
        std::fill(D, D + m, h.line2 * T * sr);
        digiVerbLineRun(r.tankLine[h.second].get(), x, m, D);
    };
    const auto tap = [&](AllpassLine* ap, int slot, float k, int n) {
        return digiVerbWholeAt(ap->buffer, ap->length, slot, k * s[n] * sr);
    };
    const float* const kL = kDigiVerbTapsLeft;
    const float* const kR = kDigiVerbTapsRight;
    // each allpass's taps: A1 left 3 and right 0, 1; A2 left 4 and right 2; B1 left 0, 1 and
    // right 3; B2 left 2 and right 4
    const float kA1[3] = {kL[3], kR[0], kR[1]}, kA2[2] = {kL[4], kR[2]};
    const float kB1[3] = {kL[0], kL[1], kR[3]}, kB2[2] = {kL[2], kR[4]};
    // left: far B (0 to 2), near A (3, 4); right: far A (0 to 2), near B (3, 4)
    half(
        kDigiVerbHalfA, v.lfo1SinA, &dampingFilter[0], a, kA1, 3,
        [&](AllpassLine* ap, int n, int slot) {
            l[3][n] = tap(ap, slot, kL[3], n);
            rt[0][n] = tap(ap, slot, kR[0], n);
            rt[1][n] = tap(ap, slot, kR[1], n);
        },
        kA2, 2,
        [&](AllpassLine* ap, int n, int slot) {
            l[4][n] = tap(ap, slot, kL[4], n);
            rt[2][n] = tap(ap, slot, kR[2], n);
        });
    {
        const float* const buffer = lineB2->buffer;
        const int length = lineB2->length;
        for (int n = 0, w = lineB2->writeIndex; n < m; ++n, w = delayline::nextSlot(w, length))
            b[n] = a[n] + q[n] * digiVerbWholeAt(buffer, length, w, readB);
    }
    half(
        kDigiVerbHalfB, v.lfo1SinB, &dampingFilter[1], b, kB1, 3,
        [&](AllpassLine* ap, int n, int slot) {
            l[0][n] = tap(ap, slot, kL[0], n);
            l[1][n] = tap(ap, slot, kL[1], n);
            rt[3][n] = tap(ap, slot, kR[3], n);
        },
        kB2, 2,
        [&](AllpassLine* ap, int n, int slot) {
            l[2][n] = tap(ap, slot, kL[2], n);
            rt[4][n] = tap(ap, slot, kR[4], n);
        });
    for (int n = 0; n < m; ++n) {
        left[n] = kDigiVerbTankOutputGain * (l[0][n] + l[1][n] + l[2][n] - l[3][n] - l[4][n]);
        right[n] = kDigiVerbTankOutputGain * (rt[0][n] + rt[1][n] + rt[2][n] - rt[3][n] - rt[4][n]);
    }
}

// The resonator's one running half over a sub-block, stage by stage; its second half's allpasses
// are only read.
void QXDigiVerb::resonatorSubBlock(float* left, float* right, int m) {
    const FrameValues& v = frameValues;
    const Records& r = records;
    const float sr = sampleRate;
    const float T = kDigiVerbTankPeriod;
    const float stretch = sr / kDigiVerbTankRate;
    const float readA = kDigiVerbHalfA.read * stretch;
    UniCombLine* const lineA2 = r.tankLine[kTankA2].get();
    if (delayline::clampDelay(readA, lineA2->length) < static_cast<float>(m) || !tanksAtIndex()) {
        for (int n = 0; n < m; ++n) {
            smoothedSize = v.size[n], smoothedModDepth = v.modDepth[n], smoothedDecay = v.decay[n];
            lfo1SinA = v.lfo1SinA[n], lfo1SinB = v.lfo1SinB[n];
            doResoVerb(left[n], right[n], &left[n], &right[n]);
        }
        return;
    }
    const float g1 = 0.45f * diffusion + 0.3f, g2 = 0.3f * diffusion + 0.3f, gd = 0.6f * diffusion + 0.2f;
    float a[kSubBlock], D[kSubBlock], f[kSubBlock], t[5][kSubBlock];
    setTPTCutoff(&inputLowpass[1], fxsupport::heldCorner(15000.0f, sr), sr);
    for (int n = 0; n < m; ++n) {
        a[n] = runTPTOnePole(&inputLowpass[1], 0, 0.5f * left[n] + 0.5f * right[n]);
        f[n] = 2.0f * v.size[n] + 0.1f;
    }
    diffuseSubBlock(a, m, g1, g2);
    const float* const q = v.decay;
    for (int n = 0, w = lineA2->writeIndex; n < m; ++n, w = delayline::nextSlot(w, lineA2->length))
        a[n] = a[n] + q[n] * delayline::readLinearBehind(lineA2->buffer, lineA2->length, static_cast<float>(w),
                                                         readA);
    const auto tap = [&](const AllpassLine* ap, int slot, float k, int n) {
        return delayline::readLinearBehind(ap->buffer, ap->length, static_cast<float>(slot), k * stretch * f[n]);
    };
    const float* const k = kDigiVerbTapsLeft;
    AllpassLine* const ap1 = r.tankAllpass[kTankA1].get();
    digiVerbAllpassRun(
        ap1, a, m,
        [&](int n) {
            const float e = kDigiVerbTankExcursion * v.modDepth[n] * v.lfo1SinA[n];
            return (kDigiVerbHalfA.in1 + e) * T * sr;
        },
        -gd, [&](int n, int slot) { t[3][n] = tap(ap1, slot, k[3], n); });
    std::fill(D, D + m, kDigiVerbHalfA.line1 * T * sr);
    digiVerbLineRun(r.tankLine[kTankA1].get(), a, m, D);
    for (int n = 0; n < m; ++n) a[n] = q[n] * a[n];
    AllpassLine* const ap2 = r.tankAllpass[kTankA2].get();
    const float in2 = kDigiVerbHalfA.in2 * T * sr;
    digiVerbAllpassRun(ap2, a, m, [in2](int) { return in2; }, 0.5f,
                       [&](int n, int slot) { t[4][n] = tap(ap2, slot, k[4], n); });
    std::fill(D, D + m, kDigiVerbHalfA.line2 * T * sr);
    digiVerbLineRun(lineA2, a, m, D);
    // B1 and B2 are only read here: zeros after a reset, else what the plate tank left in them
    const AllpassLine* const b1 = r.tankAllpass[kTankB1].get();
    const AllpassLine* const b2 = r.tankAllpass[kTankB2].get();
    for (int n = 0; n < m; ++n) {
        t[0][n] = delayline::readLinearBehind(b1->buffer, b1->length, b1->writePosition, k[0] * stretch * f[n]);
        t[1][n] = delayline::readLinearBehind(b1->buffer, b1->length, b1->writePosition, k[1] * stretch * f[n]);
        t[2][n] = delayline::readLinearBehind(b2->buffer, b2->length, b2->writePosition, k[2] * stretch * f[n]);
        const float y = kDigiVerbTankOutputGain * (t[0][n] + t[1][n] + t[2][n]) -
                        kDigiVerbTankOutputGain * (t[3][n] + t[4][n]);
        left[n] = y;
        right[n] = y;
    }
}

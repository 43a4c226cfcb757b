#include "engine/effects/QXDigiVerb.h"

#include "engine/effects/QXVAChorus.h"
#include "platform/dsp/FastMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <new>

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
        if (initFIR(&r.halfRate[ch].state, firLength, firCoefficients) == 0) throw std::bad_alloc();
    }
    for (int i = 0; i < 4; ++i) {
        r.tankLine[i] = fxsupport::makeUniComb(tankLine, false);
        r.tankAllpass[i] = fxsupport::makeAllpass(tankAllpass);
        r.diffuser[i] = fxsupport::makeAllpass(tenth);
    }
    for (auto& line : r.springLow) line = fxsupport::makeAllpass(tenth);
    for (auto& line : r.springHigh) line = fxsupport::makeAllpass(tenth);
    if (initFIR(&r.springFIR.state, fir::kLength49, springFIRCoefficients) == 0) throw std::bad_alloc();
    return r;
}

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
        resetHalfbandFIR(&r.halfRate[ch].state);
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
    const float mixTarget = mixAmount;
    const float levels = kDigiVerbHalfRateLevels;
    const float gIn = inputGain;
    const float gOut = outputGain;
    const double dry = dryLevel, early = earlyLevel, wet = reverbLevel;
    if (algorithm >= 0 && algorithm < kDigiVerbCombConstantSets) {
        const DigiVerbCombConstants& k = kDigiVerbCombConstants[algorithm];
        combSizeScale = k.sizeScale, combSizeOffset = k.sizeOffset;
        combDecayOffset = k.decayOffset, combDecayScale = k.decayScale;
    }

    if (algorithm == 5) {  // spring: the network runs over sub-blocks
        FrameValues& v = frameValues;
        float xL[kSubBlock], xR[kSubBlock], wL[kSubBlock], wR[kSubBlock];
        for (int start = 0; start < frames; start += kSubBlock) {
            const int count = std::min(kSubBlock, frames - start);
            for (int k = 0; k < count; ++k) {
                smoothedSize = fxsupport::glide(smoothedSize, k10, size);
                smoothedModDepth = fxsupport::glide(smoothedModDepth, k250, modDepth);
                smoothedPreDelay = fxsupport::glide(smoothedPreDelay, k250, preDelay);
                smoothedDecay = fxsupport::glide(smoothedDecay, k250, decay);
                smoothedWidth = fxsupport::glide(smoothedWidth, k250, width);
                xL[k] = inLeft[start + k] * gIn;
                xR[k] = inRight[start + k] * gIn;
                runLFO();
                doLowShelf(xL[k], xR[k], &xL[k], &xR[k]);
                doHighShelf(xL[k], xR[k], &xL[k], &xR[k]);
                v.modDepth[k] = smoothedModDepth, v.preDelay[k] = smoothedPreDelay, v.decay[k] = smoothedDecay;
                v.width[k] = smoothedWidth, v.lfo1SinA[k] = lfo1SinA, v.lfo1SinB[k] = lfo1SinB;
                v.lfo2SinA[k] = lfo2SinA, v.lfo2SinB[k] = lfo2SinB, v.lfo2Spring[k] = lfo2Spring;
            }
            doSpringBlock(xL, xR, wL, wR, count, start);
            for (int k = 0; k < count; ++k) {
                const int n = start + k;
                smoothedModDepth = v.modDepth[k], lfo1SinA = v.lfo1SinA[k], lfo1SinB = v.lfo1SinB[k];
                doTremolo(wL[k], wR[k], &wL[k], &wR[k]);
                doPostFilter(wL[k], wR[k], &wL[k], &wR[k]);
                smoothedMix = fxsupport::glide(smoothedMix, k250, mixTarget);
                const double m = smoothedMix;
                const float oL = static_cast<float>((1.0 - m) * dry * inLeft[n] + m * early * 0.0f + m * wet * wL[k]);
                const float oR = static_cast<float>((1.0 - m) * dry * inRight[n] + m * early * 0.0f + m * wet * wR[k]);
                outLeft[n] = std::clamp(oL, -1.0f, 1.0f) * gOut;
                outRight[n] = std::clamp(oR, -1.0f, 1.0f) * gOut;
            }
        }
        smoothedModDepth = v.modDepth[(frames - 1) % kSubBlock];
        smoothedPreDelay = v.preDelay[(frames - 1) % kSubBlock], smoothedDecay = v.decay[(frames - 1) % kSubBlock];
        smoothedWidth = v.width[(frames - 1) % kSubBlock];
        return;
    }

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

        float eL = 0.0f, eR = 0.0f;
        float wL = 0.1f * xL, wR = 0.1f * xR;
        const bool even = (n & 1) == 0;
        switch (algorithm) {
            case 0:  // plate
                wL = xL, wR = xR;
                eL = 0.5f * xL, eR = 0.5f * xR;
                doPreDelay(wL, wR, &wL, &wR);
                doDatorro(wL, wR, &wL, &wR);
                break;
            case 1:  // room
                wL = 0.25f * xL, wR = 0.25f * xR;
                doRoom(wL, wR, &wL, &wR, 6, 4);
                doAllpass2(wL, wR, &wL, &wR, 1);
                break;
            case 2:  // chorus room
                wL = 0.15f * xL, wR = 0.15f * xR;
                doRoom(wL, wR, &wL, &wR, 3, 8);
                doAllpass2(wL, wR, &wL, &wR, 1);
                doChorus(wL, wR, &wL, &wR);
                break;
            case 3:  // tremolo room
                wL = 0.25f * xL, wR = 0.25f * xR;
                doRoom(wL, wR, &wL, &wR, 3, 6);
                doAllpass2(wL, wR, &wL, &wR, 1);
                doTremolo(wL, wR, &wL, &wR);
                break;
            case 4:  // half-rate room: the chain runs on even frames, odd frames hold its output
                if (even) {
                    wL = QXVAChorus::reduceBits(0.15f * xL, levels);
                    wR = QXVAChorus::reduceBits(0.15f * xR, levels);
                    doNoise(wL, wR, &wL, &wR);
                    doRoom(wL, wR, &wL, &wR, 2, 6);
                    holdLeft = wL, holdRight = wR;
                } else {
                    wL = holdLeft, wR = holdRight;
                }
                wL = halfband(&records.halfRate[0].state, 1, wL);
                wR = halfband(&records.halfRate[1].state, 1, wR);
                break;
            case 5:  // spring
                doSpring(xL, xR, even, &wL, &wR);
                doTremolo(wL, wR, &wL, &wR);
                break;
            case 6: {  // echo room
                const float sr = sampleRate;
                wL = 0.25f * xL, wR = 0.25f * xR;
                doRoom(wL, wR, &wL, &wR, 2, 4);
                const float t = 0.25f * smoothedSize, fb = 0.6f * diffusion;
                wL = runUniComb(records.echo[0].get(), wL, t, 0.0f, fb, 1.0f, sr);
                wR = runUniComb(records.echo[1].get(), wR, t, 0.0f, fb, 1.0f, sr);
                doChorus(wL, wR, &wL, &wR);
                break;
            }
            case 7:  // resonator
                wL = 0.5f * xL, wR = 0.5f * xR;
                doResoVerb(wL, wR, &wL, &wR);
                break;
            case 8:  // mono room on the comb constants of the last algorithm that ran
                wL = wR = 0.1f * xL;
                doAllpass(wL, wR, &wL, &wR, 6);
                doPreDelay(wL, wR, &wL, &wR);
                doCombStage(wL, wR, &wL, &wR, 8);
                break;
            default: break;
        }
        if (algorithm != 7) doPostFilter(wL, wR, &wL, &wR);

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

void QXDigiVerb::doLowShelf(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    ShelfCoefficients& c = lowShelfCoefficients;
    if (!(c.gain == lowShelfGain && c.rate == sr)) {
        const float gain = lowShelfGain;
        const float g = std::pow(10.0f, gain / 20.0f);
        const float t = std::tan(fxsupport::kPi * fxsupport::heldCorner(250.0f, sr) / sr);
        c = {gain, 0.0f, sr, (g - 1.0f) / 2.0f, gain > 0.0f ? (t - 1.0f) / (t + 1.0f) : (t - g) / (t + g)};
    }
    const float one = 1.0f / sr;
    // tanh even at 0 dB: the shelf saturates whatever its gain
    *outLeft = plat::tanhFloat(left + c.h * (left + runAP(records.lowShelf[0].get(), left, one, c.a, sr)));
    *outRight = plat::tanhFloat(right + c.h * (right + runAP(records.lowShelf[1].get(), right, one, c.a, sr)));
}

void QXDigiVerb::doHighShelf(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    ShelfCoefficients& c = highShelfCoefficients;
    if (!(c.gain == highShelfGain && c.frequency == highShelfFrequency && c.rate == sr)) {
        const float g = std::pow(10.0f, highShelfGain / 20.0f);
        const float t = std::tan(fxsupport::kPi * (highShelfFrequency / sr) / 2.0f);
        c = {highShelfGain, highShelfFrequency, sr, (g - 1.0f) / 2.0f, (t - 1.0f) / (t + 1.0f)};
    }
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

void QXDigiVerb::doRoom(float left, float right, float* outLeft, float* outRight, int allpasses, int combs) {
    doPreDelay(left, right, outLeft, outRight);
    doAllpass(*outLeft, *outRight, outLeft, outRight, allpasses);
    doCombStage(*outLeft, *outRight, outLeft, outRight, combs);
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

void QXDigiVerb::doAllpass2(float left, float right, float* outLeft, float* outRight, int count) {
    const float g = 0.8f * diffusion + 0.1f;
    const float sr = sampleRate;
    const int S = std::clamp(count, 0, kRoomAllpasses);
    float L = 0.0f, R = 0.0f;
    for (int i = 0; i < S; ++i) {
        L += runUniComb(records.parallel[0][i].get(), left, allpassDelays[i], g, -g, 1.0f, sr);
        R += runUniComb(records.parallel[1][i].get(), right, allpassDelays[i], g, -g, 1.0f, sr);
    }
    *outLeft = L;
    *outRight = R;
}

void QXDigiVerb::doCombStage(float left, float right, float* outLeft, float* outRight, int count) {
    const float spread = smoothedWidth * 0.00049f;
    const float base = smoothedSize * combSizeScale + combSizeOffset;
    const float zL = base - spread, zR = base + spread;
    const float T = combDecayOffset + smoothedDecay * combDecayScale;
    const bool modulated = algorithm == 0 || algorithm == 1 || algorithm == 2 || algorithm == 4;
    smoothedModDepth = fxsupport::glide(smoothedModDepth, k250, modDepth);
    const float mL = modulated ? smoothedModDepth * lfo1SinA * 0.001f : 0.0f;
    const float mR = modulated ? smoothedModDepth * lfo1SinB * 0.001f : 0.0f;
    const bool halfRate = algorithm == 4;
    const float r = halfRate ? sampleRate / 2.0f : sampleRate;
    const int interpolation = halfRate ? kCombInterpolationLinear : kCombInterpolationCosine;
    const float damp = 1.0f - damping;
    const int S = std::clamp(count, 0, kCombs);
    float L = 0.0f, R = 0.0f;
    for (int i = 0; i < S; ++i) {
        const float dL = zL * combDelays[i + 1] + mL;
        const float dR = zR * combDelays[i + 1] + mR;
        L += runLPFBComb(records.comb[0][i].get(), left, dL, combFeedback[0][i].of(dL / T, reuseCombFeedback), damp, r, interpolation);
        R += runLPFBComb(records.comb[1][i].get(), right, dR, combFeedback[1][i].of(dR / T, reuseCombFeedback), damp, r, interpolation);
    }
    *outLeft = L;
    *outRight = R;
}

void QXDigiVerb::doChorus(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const float depth = 0.03f * (smoothedModDepth + 0.01f) * 0.1f;
    const float dL = 0.005f + std::fabs(depth * lfo1SinA);
    const float dR = 0.005f + std::fabs(depth * lfo1SinB);
    *outLeft = runUniComb(records.chorus[0].get(), left, dL, 1.0f, 0.0f, 0.7f, sr);
    *outRight = runUniComb(records.chorus[1].get(), right, dR, 1.0f, 0.0f, 0.7f, sr);
}

void QXDigiVerb::doTremolo(float left, float right, float* outLeft, float* outRight) {
    const float m = smoothedModDepth;
    *outLeft = (1.0f - m) * left + m * lfo1SinA * right;
    *outRight = (1.0f - m) * right + m * lfo1SinB * left;
}

void QXDigiVerb::doNoise(float left, float right, float* outLeft, float* outRight) {
    const float v = kDigiVerbNoiseLevel * static_cast<float>(2.0 * random.next() - 1.0);
    *outLeft = left + v;
    *outRight = right + v;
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

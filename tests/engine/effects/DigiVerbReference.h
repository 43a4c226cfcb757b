// The digital reverb as it rendered before its algorithms were rebuilt stage by stage over
// sub-blocks: every stage one sample per call. Kept for the tests to hold the block-wise render
// against.
#pragma once

#include "engine/blocks/FIRRoutines.h"
#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/AllpassLine.h"
#include "engine/effects/CombLine.h"
#include "engine/effects/QXDigiVerb.h"
#include "engine/effects/EffectSupport.h"
#include "engine/effects/FIRKernel113.h"
#include "engine/effects/FIRKernel49.h"
#include "engine/effects/QXVAChorus.h"
#include "engine/effects/SpringFIRDesign.h"
#include "engine/effects/UniCombLine.h"
#include "platform/dsp/FastMath.h"
#include "platform/runtime/Random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace digiverb_reference {

class DigiVerbReference : public QXDSPEffect {
public:
    static constexpr int kAlgorithms = 9;  // 0 to 8; any other value leaves 0.1 × the shelved input
    static constexpr int kEarlyTaps = 18;
    static constexpr int kRoomAllpasses = 6;
    static constexpr int kCombs = 8;
    static constexpr int kSpringLowAllpasses = 25;
    static constexpr int kSpringHighAllpasses = 50;
    // Longest tank line delay (4453 samples and an excursion of 25) and longest tank tap
    // (3627 × 2.1 samples), each with room for the interpolation partner: the tank records hold
    // at least these at any rate.
    static constexpr int kTankLineMinLength = 4480;
    static constexpr int kTankAllpassMinLength = 7620;

    // Records for the sample rate; algorithm 0.
    explicit DigiVerbReference(float sampleRate);
    ~DigiVerbReference() override;

    // The records for the new rate (made before the old ones go), then reset. A rate that is not
    // finite and positive keeps the current one.
    void prepare(float sampleRate, int maxFrames) override;
    // Clears every line, filter and FIR history in place and sets the algorithm back to 0; the
    // settings, smoothed values, LFO phases, hold values and spring feedback stay.
    void reset() override;
    // In place allowed; the tempo is not used. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;

    // Makes every record for the current rate (all zeroed), clears the early-reflection index and
    // sets the algorithm to 0. Everything new is made first: a failed allocation keeps the old set.
    void initBuffers();
    // Releases every record.
    void freeBuffers();

    // Holds the settings to their ranges, non-finite ones to their construction values; runEffect
    // calls it at the start of each block.
    void holdSettings();

    // Advances both LFO phases and computes this frame's taps from them.
    void runLFO();

    // Stages: one stereo sample in, two out.
    void doLowShelf(float left, float right, float* outLeft, float* outRight);
    void doHighShelf(float left, float right, float* outLeft, float* outRight);
    void doPreDelay(float left, float right, float* outLeft, float* outRight);
    void doAllpass(float left, float right, float* outLeft, float* outRight, int count);
    void doAllpass2(float left, float right, float* outLeft, float* outRight, int count);
    void doCombStage(float left, float right, float* outLeft, float* outRight, int count);
    // The room chain: pre-delay, then the first allpasses serially, then the first combs in parallel.
    void doRoom(float left, float right, float* outLeft, float* outRight, int allpasses, int combs);
    void doChorus(float left, float right, float* outLeft, float* outRight);
    void doTremolo(float left, float right, float* outLeft, float* outRight);
    void doNoise(float left, float right, float* outLeft, float* outRight);
    void doPostFilter(float left, float right, float* outLeft, float* outRight);
    void doPreFilter(float left, float right, float* outLeft, float* outRight);  // does nothing

    // Tanks (DigiVerbReferenceTanks.cpp).
    void doDatorro(float left, float right, float* outLeft, float* outRight);
    void doResoVerb(float left, float right, float* outLeft, float* outRight);
    void doEchoVerb(float left, float right, float* outLeft, float* outRight);
    void doEarlyReflections(float left, float right, float* outLeft, float* outRight);
    float doSpringLF(float input);
    float doSpringHF(float input);
    // The spring network of algorithm 5 on the shelved input; evenFrame is true on the first frame
    // of a half-rate pair, counted from the reset on.
    void doSpring(float left, float right, bool evenFrame, float* outLeft, float* outRight);

    // Tables, copied from constant data at construction.
    std::int32_t earlyTapIncrements[kEarlyTaps];
    float earlyGains[kEarlyTaps];
    float combDelays[10];     // seconds; comb i takes entry i + 1
    float allpassDelays[10];  // seconds; 0 to 5 the room allpasses, 6 to 9 the tanks' input diffusers
    float springFIRCoefficients[fir::kLength49];
    int firLength = fir::kLength113;
    float firCoefficients[fir::kLength113];

    // Settings.
    std::int32_t algorithm = 0;
    float highShelfFrequency = 500.0f;  // Hz
    float diffusion = 0.5f;
    float decay = 0.5f;      // 0 to 1
    float preDelay = 80.0f;  // ms, below 2000
    float damping = 0.0f;    // 0 to 1
    float size = 0.25f;      // 0 to 1
    float mixAmount = 0.5f;  // 0 to 1
    float width = 0.0f;      // 0 to 1
    float modDepth = 0.0f;   // 0 to 1
    float modRate = 0.2f;    // Hz
    float earlyLevel = 1.0f;
    float reverbLevel = 1.0f;
    float dryLevel = 1.0f;
    float lowShelfGain = 0.0f;   // dB
    float highShelfGain = 0.0f;  // dB

    // A FIR state that owns its history.
    struct FIR {
        FIRState state{};
        FIR() = default;
        FIR(FIR&& other) noexcept : state(other.state) { other.state = FIRState{}; }
        FIR& operator=(FIR&& other) noexcept {
            if (this != &other) {
                releaseFIR(&state);
                state = other.state;
                other.state = FIRState{};
            }
            return *this;
        }
        ~FIR() { releaseFIR(&state); }
    };
    struct CombDeleter {
        void operator()(CombLine* line) const { freeComb(line); }
    };
    using CombPtr = std::unique_ptr<CombLine, CombDeleter>;

    // Every delay and FIR record, all owned; the one-pole records are plain state.
    struct Records {
        std::vector<float> early;  // early-reflection buffer: 2 × the rate
        fxsupport::UniCombPtr preDelay[2];
        fxsupport::UniCombPtr diffusion[2][kRoomAllpasses];
        fxsupport::UniCombPtr parallel[2][kRoomAllpasses];
        CombPtr comb[2][kCombs];
        fxsupport::UniCombPtr echo[2];  // the echo line of algorithm 6 and the spring's lines
        fxsupport::UniCombPtr chorus[2];
        fxsupport::UniCombPtr tankLine[4];        // A1, A2, B1, B2
        fxsupport::AllpassPtr tankAllpass[4];     // A1, A2, B1, B2
        fxsupport::AllpassPtr diffuser[4];
        fxsupport::AllpassPtr springLow[kSpringLowAllpasses];
        fxsupport::AllpassPtr springHigh[kSpringHighAllpasses];
        fxsupport::AllpassPtr lowShelf[2];
        fxsupport::AllpassPtr highShelf[2];
        std::vector<float> springTaps;  // designed for the rate
        FIR springFIR;
        FIR halfRate[2];
    };
    enum { kTankA1, kTankA2, kTankB1, kTankB2 };
    Records records;
    _tpt1p postFilter[2]{};
    _tpt1p inputLowpass[2]{};  // the tanks use the right one
    _tpt1p dampingFilter[2]{};

    // Internal state.
    std::int32_t earlyWriteIndex = 0;
    float lfo1Phase = 0.0f, lfo2Phase = 0.0f;  // radians
    // Comb constants: size scale A, size offset B, decay offset C, decay scale D; algorithm 1's
    // until another algorithm writes its own, so algorithm 8 run first has defined ones.
    float combSizeScale = 3.0f, combSizeOffset = 0.3f, combDecayOffset = 0.3f, combDecayScale = 5.0f;
    float holdLeft = 0.0f, holdRight = 0.0f;
    int halfRateParity = 0;  // 1 when the block's frame 0 is the second of a half-rate pair
    float springFeedbackA = 0.0f, springFeedbackB = 0.0f;
    float k250 = 0.0f, k10 = 0.0f;
    float smoothedSize, smoothedModDepth = 0.0f, smoothedDecay, smoothedWidth, smoothedPreDelay, smoothedMix;
    float halfSampleRate, samplePeriod;  // of the constructor's rate
    // This frame's LFO taps: sin(LFO 1 phase ∓ width · π), sin(LFO 2 phase ∓ width · π) and the
    // spring's sin(π × LFO 2 phase).
    float lfo1SinA = 0.0f, lfo1SinB = 0.0f, lfo2SinA = 0.0f, lfo2SinB = 0.0f, lfo2Spring = 0.0f;
    plat::Drand48 random;

    // A shelf's coefficients, worked out again when its gain, frequency or the rate moves.
    struct ShelfCoefficients {
        float gain, frequency, rate;  // what they were worked out for; NaN before the first
        float h;                      // (g − 1) / 2
        float a;                      // allpass coefficient
    };
    static constexpr float kUnset = std::numeric_limits<float>::quiet_NaN();
    ShelfCoefficients lowShelfCoefficients{kUnset, kUnset, kUnset, 0.0f, 0.0f};
    ShelfCoefficients highShelfCoefficients{kUnset, kUnset, kUnset, 0.0f, 0.0f};

    // Off: every comb works its feedback power out each frame, the reference the tests hold the
    // reuse of an unchanged one against.
    bool reuseCombFeedback = true;

private:
    // 0.001^x for a comb's feedback exponent x, kept with the x it was worked out for: a comb
    // whose delay holds skips the power.
    struct CombFeedback {
        float exponent = kUnset;
        float value = 0.0f;
        float of(float x, bool reuse) {
            if (x != exponent || !reuse) {
                exponent = x;
                value = std::pow(0.001f, x);
            }
            return value;
        }
    };
    CombFeedback combFeedback[2][kCombs];

    Records makeRecords(float rate) const;
    // Clears the one-pole filters for the current rate and the early-reflection index, and sets the
    // algorithm to 0.
    void restart();
};

namespace {

constexpr std::int32_t kDigiVerbEarlyIncrements[DigiVerbReference::kEarlyTaps] = {190, 759, 44,  190, 9,  123, 706, 119, 384,
                                                                           66,  35,  75,  419, 4,  79,  66,  53,  194};
constexpr float kDigiVerbEarlyGains[DigiVerbReference::kEarlyTaps] = {0.841f, 0.504f, 0.49f,  0.379f, 0.38f,  0.346f,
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

inline DigiVerbReference::DigiVerbReference(float rate)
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

inline DigiVerbReference::~DigiVerbReference() = default;

inline DigiVerbReference::Records DigiVerbReference::makeRecords(float rate) const {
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
    r.springTaps = springfir::design(springFIRCoefficients, rate);
    if (initFIR(&r.springFIR.state, static_cast<int>(r.springTaps.size()), r.springTaps.data()) == 0)
        throw std::bad_alloc();
    return r;
}

inline void DigiVerbReference::initBuffers() {
    records = makeRecords(sampleRate);  // the previous records are released here
    restart();
}

inline void DigiVerbReference::freeBuffers() { records = Records{}; }

inline void DigiVerbReference::prepare(float rate, int frames) {
    if (!(std::isfinite(rate) && rate > 0.0f)) rate = sampleRate;
    const bool sameLengths = fxsupport::lineLength(2.0, rate) == fxsupport::lineLength(2.0, sampleRate) &&
                             records.preDelay[0] != nullptr;
    QXDSPEffect::prepare(rate, frames);
    if (!sameLengths) initBuffers();
    reset();
}

inline void DigiVerbReference::reset() {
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

inline void DigiVerbReference::restart() {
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

inline void DigiVerbReference::holdSettings() {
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

inline void DigiVerbReference::runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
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
        const bool even = ((halfRateParity + n) & 1) == 0;  // a half-rate pair's first frame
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
            case 4:  // half-rate room: the chain runs on the first frame of each pair, counted across blocks
                if (((halfRateParity + n) & 1) == 0) {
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
    halfRateParity = (halfRateParity + frames) & 1;
}

inline void DigiVerbReference::runLFO() {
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

inline void DigiVerbReference::doLowShelf(float left, float right, float* outLeft, float* outRight) {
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

inline void DigiVerbReference::doHighShelf(float left, float right, float* outLeft, float* outRight) {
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

inline void DigiVerbReference::doPreDelay(float left, float right, float* outLeft, float* outRight) {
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

inline void DigiVerbReference::doRoom(float left, float right, float* outLeft, float* outRight, int allpasses, int combs) {
    doPreDelay(left, right, outLeft, outRight);
    doAllpass(*outLeft, *outRight, outLeft, outRight, allpasses);
    doCombStage(*outLeft, *outRight, outLeft, outRight, combs);
}

inline void DigiVerbReference::doAllpass(float left, float right, float* outLeft, float* outRight, int count) {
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

inline void DigiVerbReference::doAllpass2(float left, float right, float* outLeft, float* outRight, int count) {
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

inline void DigiVerbReference::doCombStage(float left, float right, float* outLeft, float* outRight, int count) {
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

inline void DigiVerbReference::doChorus(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const float depth = 0.03f * (smoothedModDepth + 0.01f) * 0.1f;
    const float dL = 0.005f + std::fabs(depth * lfo1SinA);
    const float dR = 0.005f + std::fabs(depth * lfo1SinB);
    *outLeft = runUniComb(records.chorus[0].get(), left, dL, 1.0f, 0.0f, 0.7f, sr);
    *outRight = runUniComb(records.chorus[1].get(), right, dR, 1.0f, 0.0f, 0.7f, sr);
}

inline void DigiVerbReference::doTremolo(float left, float right, float* outLeft, float* outRight) {
    const float m = smoothedModDepth;
    *outLeft = (1.0f - m) * left + m * lfo1SinA * right;
    *outRight = (1.0f - m) * right + m * lfo1SinB * left;
}

inline void DigiVerbReference::doNoise(float left, float right, float* outLeft, float* outRight) {
    const float v = kDigiVerbNoiseLevel * static_cast<float>(2.0 * random.next() - 1.0);
    *outLeft = left + v;
    *outRight = right + v;
}

inline void DigiVerbReference::doPostFilter(float left, float right, float* outLeft, float* outRight) {
    const float sr = sampleRate;
    const float fc = (1.0f - damping) * 0.34f * sr;
    setTPTCutoff(&postFilter[0], fc, sr);
    setTPTCutoff(&postFilter[1], fc, sr);
    *outLeft = runTPTOnePole(&postFilter[0], 0, left);
    *outRight = runTPTOnePole(&postFilter[1], 0, right);
}

inline void DigiVerbReference::doPreFilter(float, float, float*, float*) {}

namespace {

// One half of a tank: its first allpass and line, then its second allpass and line, in samples.
// The plate and the resonator read line A2 at 3163 samples and line B2 at 3720: each at the
// other's length.
struct DigiVerbTankHalf {
    int first, second;  // record indexes
    float in1, line1, in2, line2;
    float read;
};
constexpr DigiVerbTankHalf kDigiVerbHalfA = {DigiVerbReference::kTankA1, DigiVerbReference::kTankA2, 672.0f, 4453.0f,
                                             1800.0f, 3720.0f, 3163.0f};
constexpr DigiVerbTankHalf kDigiVerbHalfB = {DigiVerbReference::kTankB1, DigiVerbReference::kTankB2, 908.0f, 4217.0f,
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

// Common quantities of the tanks for one frame.
struct DigiVerbTankFrame {
    float eA, eB;        // line excursions in samples
    float g1, g2, gd;    // diffusion gains
    float f;             // output tap scale
    float T;             // period of the tank rate: a tank's samples times it are its seconds
    float stretch;       // the current rate over the tank rate: a tank's samples at the current rate
};

DigiVerbTankFrame digiVerbTankFrame(const DigiVerbReference& v) {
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
float digiVerbDiffuse(DigiVerbReference& v, const DigiVerbTankFrame& c, float x) {
    const float sr = v.sampleRate;
    const float* delays = v.allpassDelays + kDigiVerbFirstDiffuser;
    x = runAP(v.records.diffuser[0].get(), x, delays[0], c.g1, sr);
    x = runAP(v.records.diffuser[1].get(), x, delays[1], c.g1, sr);
    x = runAP(v.records.diffuser[2].get(), x, delays[2], c.g2, sr);
    return runAP(v.records.diffuser[3].get(), x, delays[3], c.g2, sr);
}

// x low-passed at 15 kHz, then diffused: the input of the resonator and echo tanks.
float digiVerbFilteredInput(DigiVerbReference& v, const DigiVerbTankFrame& c, float x) {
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
float digiVerbTankHalf(DigiVerbReference& v, const DigiVerbTankHalf& h, const DigiVerbTankFrame& c, float a, float eIn,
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
void digiVerbTankTaps(const DigiVerbReference& v, const DigiVerbTankHalf& far, const DigiVerbTankHalf& near,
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
void digiVerbTankOutput(const DigiVerbReference& v, Read read, float* outLeft, float* outRight) {
    float l[5], r[5];
    digiVerbTankTaps(v, kDigiVerbHalfB, kDigiVerbHalfA, kDigiVerbTapsLeft, read, l);
    digiVerbTankTaps(v, kDigiVerbHalfA, kDigiVerbHalfB, kDigiVerbTapsRight, read, r);
    *outLeft = kDigiVerbTankOutputGain * (l[0] + l[1] + l[2] - l[3] - l[4]);
    *outRight = kDigiVerbTankOutputGain * (r[0] + r[1] + r[2] - r[3] - r[4]);
}

}  // namespace

inline void DigiVerbReference::doDatorro(float left, float right, float* outLeft, float* outRight) {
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

inline void DigiVerbReference::doResoVerb(float left, float right, float* outLeft, float* outRight) {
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

inline void DigiVerbReference::doEchoVerb(float left, float right, float* outLeft, float* outRight) {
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

inline float DigiVerbReference::doSpringLF(float input) {
    const float g = 0.95f * diffusion;
    const float h = halfSampleRate;
    const float D = QXDigiVerb::springLowDelay(sampleRate);  // 10/3 samples at 44.1 kHz
    float a = input;
    for (auto& line : records.springLow) a = runSIAP(line.get(), a, D, g, h);
    return a;
}

inline float DigiVerbReference::doSpringHF(float input) {
    const float g = -0.95f * diffusion;
    const auto D = static_cast<float>(QXDigiVerb::springHighDelay(sampleRate));  // 1 at 44.1 kHz
    float b = input;
    for (auto& line : records.springHigh) b = runAP(line.get(), b, D, g, 1.0f);
    return b;
}

inline void DigiVerbReference::doSpring(float left, float right, bool evenFrame, float* outLeft, float* outRight) {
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

inline void DigiVerbReference::doEarlyReflections(float left, float, float* outLeft, float* outRight) {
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

}  // namespace digiverb_reference

using digiverb_reference::DigiVerbReference;

// Stereo chorus with four models: bucket-brigade ("Analog"), digital comb ("Digital"), a
// bit-reduced and low-passed digital model ("VintageDigital") and a second bucket-brigade model
// that only a direct write of program 3 selects. Around the model: a three-band input split with
// its own gains, up to three modulated stages in series or in parallel, a cross-feed of the
// high-passed, inverted opposite channel, two first-order shelves, an output volume and a mix.
#pragma once

#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/DelayLineIndex.h"
#include "engine/effects/EffectSupport.h"
#include "engine/effects/FIRKernel113.h"
#include "platform/runtime/Random.h"

#include <cstdint>

class QXVAChorus : public QXDSPEffect, public fxsupport::ChorusSmoothing {
public:
    static constexpr int kStages = 3;
    // Frames a call runs through each stage of the chain together.
    static constexpr int kChunk = 64;

    // Records of one second at the sample rate.
    explicit QXVAChorus(float sampleRate);
    ~QXVAChorus() override;

    // Replaces every record by one at the new rate (the previous ones released) and seeds the
    // smoothers.
    void prepare(float sampleRate, int maxFrames) override;
    // In place allowed. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    void reset() override {}

    void doBandSplit(float left, float right, float* highLeft, float* midLeft, float* lowLeft, float* highRight,
                     float* midRight, float* lowRight);
    void doAnalog(float left, float right, float* outLeft, float* outRight);
    void doAnalog2(float left, float right, float* outLeft, float* outRight);
    void doDigital(float left, float right, float* outLeft, float* outRight, float sampleRate);
    void doLowShelf(float left, float right, float* outLeft, float* outRight);
    void doHighShelf(float left, float right, float* outLeft, float* outRight);

    // Bit reduction of the "VintageDigital" model: levels = 2^bits − 1 (at least 1).
    static float reduceBits(float x, float levels);
    // The stage count "numStages" selects, held to 1 … 3.
    int stageCount() const;

    QXDSPParameter program;       // "program"
    QXDSPParameter feedback;      // not registered: 0
    QXDSPParameter spread;
    QXDSPParameter modAmount;
    QXDSPParameter modFrequency;  // Hz
    QXDSPParameter modShape;      // 0 sine, 1 noise
    QXDSPParameter modRouting;    // 0 serial, 1 parallel
    QXDSPParameter numStages;     // 0 … 2: one to three stages
    QXDSPParameter shape;
    QXDSPParameter animate;
    QXDSPParameter minDelay;      // read as value / 10000 seconds
    QXDSPParameter lowShelf;      // dB
    QXDSPParameter highShelf;     // dB
    QXDSPParameter inGainLow;
    QXDSPParameter inGainMid;
    QXDSPParameter inGainHigh;
    QXDSPParameter bitDepth;      // not registered: 12

    bool tempoSync = false;
    float firCoefficients[fir::kLength113];

    fxsupport::BBDPtr bbd[2][kStages];
    fxsupport::UniCombPtr comb[2][kStages];
    _tpt1p crossFeed[2]{};
    _tpt1p bandSplit[2][2]{};  // per channel: 5000 Hz, 1000 Hz low-pass
    fxsupport::AllpassPtr lowShelfLine[2];
    fxsupport::AllpassPtr highShelfLine[2];

    // Per channel: the low-pass's last inputs, oldest first, and room for a chunk after them.
    float lowPassHistory[2][fir::kLength113 - 1 + kChunk]{};

    float phase[2][kStages]{};  // row 0 left, row 1 right
    plat::Drand48 random;

private:
    // The two shelves' coefficients at the current settings.
    struct Shelves {
        float lowScale, lowCoefficient, highScale, highCoefficient;
        delayline::SlotRead lowRead[2], highRead[2];  // the allpasses' one-sample reads
    };
    Shelves shelves() const;
    void runLowShelf(const Shelves& s, float left, float right, float* outLeft, float* outRight);
    void runHighShelf(const Shelves& s, float left, float right, float* outLeft, float* outRight);
    // The vintage model's 113-tap low-pass over count frames of both channels, in place.
    void lowPassRun(float* left, float* right, int count);
    void build(float rate);
    // The settings the stages read, taken once a call.
    struct Stages {
        float D;             // minimum delay, seconds
        int S;               // stage count
        float routingValue;  // the routing as stored, and rounded
        int routing;
        int kind;            // modulation shape
        float digitalFeedback;
    };
    Stages stages() const;
    void runAnalog(const Stages& st, float left, float right, float* outLeft, float* outRight);
    void runDigital(const Stages& st, float left, float right, float* outLeft, float* outRight, float sampleRate);
    float stageModulation(int model, int stage, bool right, int kind) const;
};

// One effect with six modulation types chosen by a parameter: chorus (0), flanger (1), six-stage
// phaser (2), tremolo (3 and 5) and vibrato (4), on a cosine LFO with an adjustable phase offset
// between the channels. A bypassed stretch clears the lines once at its start.
#pragma once

#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/EffectSupport.h"

class QXTimeModEffects : public QXDSPEffect {
public:
    static constexpr int kPhaserStages = 6;
    // The flanger's feedback gain is held to this magnitude, so the comb stays stable.
    static constexpr float kMaxFeedback = 0.95f;

    // Linear lines of 5 s at the sample rate.
    explicit QXTimeModEffects(float sampleRate);
    ~QXTimeModEffects() override;

    // Replaces both lines by ones of 5 s at the new rate; the phaser's gains follow the rate.
    void prepare(float sampleRate, int maxFrames) override;
    // In place allowed; the tempo is not used. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    // Clears both lines.
    void reset() override;


    // Stage corner ranges (Hz) of the phaser, in chain order.
    static constexpr float kPhaserRanges[kPhaserStages][2] = {{32.0f, 1500.0f},  {68.0f, 3400.0f},
                                                              {96.0f, 4800.0f},  {212.0f, 10000.0f},
                                                              {320.0f, 16000.0f}, {630.0f, 20000.0f}};

    QXDSPParameter type;         // "timeModType": 0 chorus … 5 tremolo
    QXDSPParameter depth;        // "timeModDepth", 0 to 1
    QXDSPParameter rate;         // "timeModRate", Hz
    QXDSPParameter feedback;     // "timeModFeedback", percent (flanger and phaser)
    QXDSPParameter tempoSync;    // "timeModSync": declared, not read
    QXDSPParameter division;     // "timeModDivision": declared, not read
    QXDSPParameter stereoPhase;  // "timeModStereoPhase", 0 to 1 of π

    fxsupport::UniCombPtr leftLine, rightLine;
    _tpt1p phaserLeft[kPhaserStages]{};
    _tpt1p phaserRight[kPhaserStages]{};
    float feedbackLeft = 0.0f, feedbackRight = 0.0f;
    bool bypassed = false;
    bool resetPending = false;
    float phase = 0.0f;  // radians

private:
    void buildLines(float rate);
    // Drops the phaser stages' cached corners, so no gain of another rate is kept.
    void forgetPhaserGains();
    // The phaser over a run of frames: its LFO, the stages' corners and gains a chunk at a time,
    // then the two chains frame by frame.
    void runPhaser(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float increment, float offset, float depth);
};

// Single-stage stereo chorus: one modulated saturating comb per channel, a sine LFO whose left
// and right taps are spread apart in phase, optional slowly gliding random modulation, a fixed
// cross-feed of the high-passed, inverted opposite channel, an output volume and a mix.
#pragma once

#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/EffectSupport.h"
#include "platform/runtime/Random.h"

class QXBasicChorus : public QXDSPEffect, public fxsupport::ChorusSmoothing {
public:
    // Lines of one second at the sample rate.
    explicit QXBasicChorus(float sampleRate);
    ~QXBasicChorus() override;

    // Replaces the lines by ones of a second at the new rate and seeds phases and smoothers.
    void prepare(float sampleRate, int maxFrames) override;
    // In place allowed. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    void reset() override {}

    void doChorus(float left, float right, float* outLeft, float* outRight);

    QXDSPParameter spread;        // "chorusSpread"
    QXDSPParameter modAmount;     // "chorusModAmount"
    QXDSPParameter modFrequency;  // "chorusModFreq", Hz
    QXDSPParameter modShape;      // "chorusModShape": 0 sine, 1 noise

    bool tempoSync = false;
    bool inputHighPass = false;
    fxsupport::UniCombPtr leftComb, rightComb;
    _tpt1p inputLeft{}, inputRight{};
    _tpt1p crossLeft{}, crossRight{};
    float phaseA = 0.0f, phaseB = 0.0f;
    plat::Drand48 random;

private:
    void build(float rate);
};

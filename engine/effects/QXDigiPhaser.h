// Stereo four-stage phaser: first-order allpasses made of one-sample saturating combs, swept by
// a slow sine LFO, with feedback around the chain and a smoothed dry/wet mix. Its settings are
// plain members an owner writes between blocks.
#pragma once

#include "engine/core/QXDSPEffect.h"
#include "engine/effects/EffectSupport.h"

class QXDigiPhaser : public QXDSPEffect {
public:
    static constexpr int kStages = 4;

    explicit QXDigiPhaser(float sampleRate);
    ~QXDigiPhaser() override;

    // In place allowed; the tempo is not used. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    void reset() override {}

    // Leave their results as they are.
    void doPreFilter(float left, float right, float* outLeft, float* outRight);
    void doPostFilter(float left, float right, float* outLeft, float* outRight);
    // The stage chain with feedback.
    void doAllpass(float left, float right, float* outLeft, float* outRight);

    // Break frequency of stage j (Hz) for the sweep m (0 to depth).
    static float breakFrequency(int stage, float m) { return 5000.0f * m + 1000.0f * static_cast<float>(stage) + 250.0f; }

    // Settings.
    float mixAmount = 0.5f;  // wet share, 0 to 1
    float feedback = 0.0f;
    float depth = 0.0f;      // 0 to 1
    float rate = 0.2f;       // Hz

    fxsupport::UniCombPtr stagesLeft[kStages];
    fxsupport::UniCombPtr stagesRight[kStages];
    float phase = 0.0f;  // radians
    float coefficient = 0.0f;  // 250 ms to 0.001
    float smoothDepth = 0.0f;
    float smoothMix = 0.5f;
    float lastLeft = 0.0f, lastRight = 0.0f;
};

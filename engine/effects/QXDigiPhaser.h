// Stereo four-stage phaser: first-order saturating allpasses with one sample of state each, swept
// by a slow sine LFO, with feedback around the chain and a smoothed dry/wet mix. A block computes
// the stage coefficients every 16 frames and runs between them on a straight line (the sweep is
// far slower than that: within -80 dB of computing them every frame at a 5 Hz sweep). Its settings are plain
// members an owner writes between blocks.
#pragma once

#include "engine/core/QXDSPEffect.h"
#include "engine/effects/EffectSupport.h"

class QXDigiPhaser : public QXDSPEffect {
public:
    static constexpr int kStages = 4;
    static constexpr int kCoefficientRun = 16;  // frames between exact stage coefficients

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
    // One frame of the stage chain with feedback, its coefficients computed for that frame (the
    // reference a block's interpolated coefficients are held against).
    void doAllpass(float left, float right, float* outLeft, float* outRight);

    // Break frequency of stage j (Hz) for the sweep m (0 to depth).
    static float breakFrequency(int stage, float m) { return 5000.0f * m + 1000.0f * static_cast<float>(stage) + 250.0f; }

    // Settings.
    float mixAmount = 0.5f;  // wet share, 0 to 1
    float feedback = 0.0f;
    float depth = 0.0f;      // 0 to 1
    float rate = 0.2f;       // Hz

    float stagesLeft[kStages] = {};  // each stage's one sample of state
    float stagesRight[kStages] = {};
    float phase = 0.0f;  // radians
    float coefficient = 0.0f;  // 250 ms to 0.001
    float smoothDepth = 0.0f;
    float smoothMix = 0.5f;
    float lastLeft = 0.0f, lastRight = 0.0f;

private:
    // The sweep of the next frame from the LFO phase and the depth glide as they stand.
    float _nextSweep() const;
    void _stageCoefficients(float m, float* a) const;

    float runStart_[kStages] = {};  // coefficients of the next frame, when runStartValid_
    float runStartDepth_ = 0.0f;    // the depth they were computed for
    bool runStartValid_ = false;
};

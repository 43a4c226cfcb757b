// Saturating bit-depth and sample-rate reduction: a driven tanh, then a quantiser whose level
// count falls with the bit reduction, sampled and held at a step that grows with the rate
// reduction. The hold runs on across blocks, so the block size changes nothing.
#pragma once

#include "engine/core/QXDSPEffect.h"

class QXBitcrusher : public QXDSPEffect {
public:
    explicit QXBitcrusher(float sampleRate);
    ~QXBitcrusher() override;

    // Changes nothing.
    void prepare(float sampleRate, int maxFrames) override;
    // The next sample starts a hold.
    void reset() override { holdPosition = 0; }
    // In place allowed. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;

    // Quantiser levels 2^e − 1 with e = trunc(9 − 8b): 511 at b = 0, 1 at b = 1 (b held to 0 … 1).
    static int levelsFor(float bitReduction);
    // Hold step trunc(128r + 1): 1 at r = 0, 129 at r = 1 (r held to 0 … 1).
    static int holdFor(float rateReduction);
    // (x + 1) · L rounded half away from zero, then / L − 1.
    static float quantise(float x, int levels);

    QXDSPParameter bitReduction;   // "bitReduction", 0 to 1
    QXDSPParameter rateReduction;  // "rateReduction", 0 to 1
    QXDSPParameter drive;          // "drive", 0 to 1
    float heldLeft = 0.0f, heldRight = 0.0f;
    int holdPosition = 0;  // samples into the current hold
};

// Stereo delay with a modulation stage and a filter stage in an order chosen by a program: two
// long saturating combs with feedback, a high-pass and a low-pass per channel, and one of seven
// short-delay or amplitude modulations on a sine/cosine LFO. Its settings are plain members an
// owner writes between blocks.
#pragma once

#include "engine/blocks/TPTRoutines.h"
#include "engine/core/QXDSPEffect.h"
#include "engine/effects/EffectSupport.h"

#include <cstdint>

class QXDigiDelay : public QXDSPEffect {
public:
    // Lines of 10 s (delay) and 5 s (modulation) at the sample rate.
    explicit QXDigiDelay(float sampleRate);
    ~QXDigiDelay() override;

    // Rebuilds the lines at the new rate (all delay memory cleared).
    void prepare(float sampleRate, int maxFrames) override;
    // In place allowed. A null input or output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;
    // Clears the four lines; smoothed values, phases and filter states stay.
    void reset() override;

    void doDelay(float left, float right, float* outLeft, float* outRight);
    void doFilter(float left, float right, float* outLeft, float* outRight);
    void doMod(float left, float right, float* outLeft, float* outRight);

    // Settings.
    float time = 0.1f;        // ms without tempo sync, exponent of 2 with it
    float feedback = 0.25f;
    float mixAmount = 0.5f;   // wet share, 0 to 1
    float spread = 0.0f;      // left/right offset in units of 50 ms
    float modDepth = 0.0f;    // 0 to 1
    float modRate = 1.0f;     // Hz
    float modFeedback = 0.0f;  // types 2, 4 and 6
    std::int32_t modType = 0;  // 0 to 6
    std::int32_t program = 1;  // 0 mod → filter → delay, 1 filter → delay → mod, 2 no mod
    bool tempoSync = false;
    std::int32_t syncDivision = 0;  // 0 sixteenth, 1 dotted sixteenth, 2 sixteenth triplet
    bool delayOff = false;
    float lowPassCutoff = 20000.0f;  // Hz
    float highPassCutoff = 10.0f;    // Hz

    using Stage = void (QXDigiDelay::*)(float, float, float*, float*);
    Stage preModulation = nullptr;
    Stage delayStage = &QXDigiDelay::doDelay;
    Stage filterStage = &QXDigiDelay::doFilter;
    Stage postModulation = &QXDigiDelay::doMod;

    float currentTempo = 120.0f;
    fxsupport::UniCombPtr delayLeft, delayRight;
    fxsupport::UniCombPtr modLeft, modRight;
    _tpt1p lowPassLeft{}, lowPassRight{}, highPassLeft{}, highPassRight{};
    float phaseA = 0.0f, phaseB = 0.0f;  // radians
    float modMinimum = 0.005f;           // s
    float modRange = 0.03f;              // s
    float smoothTimeLeft = 0.1f, smoothTimeRight = 0.1f;  // s
    float smoothFeedback = 0.25f;
    float timeCoefficient = 0.0f;   // 500 ms to 1 %
    float smoothDepth = 0.0f;
    float depthCoefficient = 0.0f;  // 250 ms to 1 %
    float lastModLeft = 0.0f, lastModRight = 0.0f;

private:
    void buildLines();
};

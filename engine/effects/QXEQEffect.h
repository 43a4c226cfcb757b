// Three-band equaliser: a low shelf, a peak at 1 kHz and a high shelf, stereo biquads run in
// series on the output buffers, gains in dB.
#pragma once

#include "engine/blocks/QXBiquadFilter.h"
#include "engine/core/QXDSPEffect.h"

#include <memory>

class QXEQEffect : public QXDSPEffect {
public:
    static constexpr float kLowShelfHz = 250.0f;
    static constexpr float kMidHz = 1000.0f;
    static constexpr float kHighShelfHz = 4000.0f;

    explicit QXEQEffect(float sampleRate);
    ~QXEQEffect() override;

    // The filters take the new rate; the base keeps its own.
    void prepare(float sampleRate, int maxFrames) override;
    void reset() override {}
    // Filters the inputs into the outputs (copied over first when they differ). A null input or
    // output, or frames <= 0, does nothing.
    void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                   float tempo) override;
    using QXDSPEffect::runEffect;

    QXDSPParameter lowGain;   // "eqLowGain", dB
    QXDSPParameter midGain;   // "eqMidGain", dB
    QXDSPParameter highGain;  // "eqHighGain", dB

    std::unique_ptr<QXBiquadFilter> low, mid, high;
};

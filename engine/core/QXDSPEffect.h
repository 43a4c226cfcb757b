// Base of every stereo effect: the render interface the instrument drives and the bypass, mix
// and level parameters most effects share. Effects fill and register those they use.
#pragma once

#include "engine/core/QXDSPEntity.h"

#include <cstdint>

class QXDSPEffect : public QXDSPEntity {
public:
    explicit QXDSPEffect(float sampleRate);
    ~QXDSPEffect() override = default;

    // Effects that override it call it first.
    virtual void prepare(float sampleRate, int maxFrames);
    virtual void runEffect(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int frames,
                           float tempo) = 0;
    virtual void runEffect(const float* inLeft, const float* inRight, const float* inThird, float* outLeft,
                           float* outRight, int frames, float tempo);
    virtual void reset() = 0;
    virtual void setGateWithNote(int gate, int note, int velocity);
    virtual void runSequencer();
    virtual void resetTimeline(int sampleTime);

    QXDSPParameter bypass;
    QXDSPParameter mix;
    QXDSPParameter inputVolume;
    QXDSPParameter outputVolume;
    float inputGain = 0.0f;
    float outputGain = 0.0f;
    std::int32_t mixMode = 0;
};

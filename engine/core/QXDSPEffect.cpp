/*
 * Gives effects do-nothing defaults for the calls they may leave out; prepare just stores the
 * sample rate and longest block.
 */
#include "engine/core/QXDSPEffect.h"

QXDSPEffect::QXDSPEffect(float sampleRate) : QXDSPEntity(sampleRate) {}

void QXDSPEffect::prepare(float newSampleRate, int newMaxFrames) {
    sampleRate = newSampleRate;
    maxFrames = newMaxFrames;
}

void QXDSPEffect::runEffect(const float*, const float*, const float*, float*, float*, int, float) {}

void QXDSPEffect::setGateWithNote(int, int, int) {}

void QXDSPEffect::runSequencer() {}

void QXDSPEffect::resetTimeline(int) {}

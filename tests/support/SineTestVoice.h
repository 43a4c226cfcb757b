// Minimal voice for tests: a sine at the note source's frequency, scaled by velocity / 127 while
// the gate is on, added equally into left and right. Counts what the instrument asks of it.
#pragma once

#include "engine/core/QXDSPVoice.h"

class SineTestVoice : public QXDSPVoice {
public:
    SineTestVoice(float sampleRate, int maxFrames, int addressBase);

    void reset() override;
    void setGate(int gate) override;
    void runGenerator(float* outLeft, float* outRight, int frames, float tempo) override;

    double phase = 0.0;     // cycles, in [0, 1)
    int resetCount = 0;
    int renderCount = 0;
    int lastFrames = 0;
    float lastTempo = 0.0f;
};

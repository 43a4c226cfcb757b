// Base of the filters: the render interface voices drive and the cutoff, resonance and mode
// every filter has. The parameters are filled but never registered: the owner sets them.
#pragma once

#include "engine/core/QXDSPEntity.h"

class QXDSPModMatrix;

class QXDSPFilter : public QXDSPEntity {
public:
    // Fills only the cutoff, at address 0.
    explicit QXDSPFilter(float sampleRate);
    // Fills cutoff, mode and resonance at consecutive addresses drawn from *addressCounter.
    QXDSPFilter(float sampleRate, int* addressCounter);
    ~QXDSPFilter() override = default;

    virtual void reset() = 0;
    virtual void runFilter(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                           int frames) = 0;

    void setModMatrix(QXDSPModMatrix* matrix) { modMatrix = matrix; }

    QXDSPModMatrix* modMatrix = nullptr;
    QXDSPParameter filterCutoff;
    QXDSPParameter filterResonance;
    QXDSPParameter filterMode;
    float outputLevel = 1.0f;  // scales the output of filters that apply it (the ladder)

private:
    void fillCutoff(int address);
};

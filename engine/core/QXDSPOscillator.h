// Base of the oscillators: the parameters every oscillator has and its attachment to a voice's
// modulation matrix as two sources (left and right), into whose buffers it renders.
#pragma once

#include "engine/core/QXDSPEntity.h"

#include <cstdint>

class QXDSPModMatrix;

class QXDSPOscillator : public QXDSPEntity {
public:
    // Registers the nine oscillator parameters at consecutive addresses drawn from *addressCounter;
    // an index above 0 suffixes the display names.
    QXDSPOscillator(float sampleRate, int* addressCounter, int index);
    QXDSPOscillator(float sampleRate, int* addressCounter);
    ~QXDSPOscillator() override = default;

    virtual void setModMatrix(QXDSPModMatrix* matrix, bool global);
    virtual void setModMatrix(QXDSPModMatrix* matrix, bool global, bool isPublic);
    virtual void runGenerator(float* outLeft, float* outRight, int frames, float tempo) = 0;
    // Renders straight into this oscillator's two source buffers of its matrix.
    virtual void runGenerator(int frames, float tempo);

    QXDSPModMatrix* modMatrix = nullptr;
    QXDSPParameter level;
    QXDSPParameter oscFreq;
    QXDSPParameter oscOctave;
    QXDSPParameter oscSemitones;
    QXDSPParameter oscCents;
    QXDSPParameter oscPulsewidth;
    QXDSPParameter oscWave;
    QXDSPParameter sync;
    QXDSPParameter oscPhaseModulation;
    std::int32_t leftSourceIndex = 0;
    std::int32_t rightSourceIndex = 0;
    // The coarse tuning's ratios and the bits of the settings they were worked out from.
    struct CoarseTuningCache {
        std::uint32_t key[4] = {};
        float octaveRatio = 1.0f;
        float semitoneRatio = 1.0f;
        bool valid = false;
    };
    mutable CoarseTuningCache coarseTuningCache;

private:
    bool hasLocalBuffer(std::int32_t index) const;
};

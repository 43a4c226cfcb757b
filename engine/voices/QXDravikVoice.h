// Four-oscillator phase-distortion voice: two pairs of oscillators (each pair with its own cross
// modulation and pan) into a four-input mixer, an amplitude envelope, one envelope per pair, two
// LFOs, a vibrato LFO, an LFO depth amplifier with a fade-in, and a drive stage with a tone filter
// and sample-and-hold "Derez". Besides its fixed rows it offers a grid of depth-controlled
// routings from ten sources to 35 destinations. The matrix runs three times per block: after the
// modulators, after the oscillators and after the mixer.
//
// Arranged like the product voice: construction and parameters here, the routings, the note
// handlers and the render each in a source file of their own.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/voices/QXPhaseDistortionVoice.h"

#include <cstdint>
#include <memory>

class QXBasicEnvelope;
class QXPhaseDistortionOscillator;
class QXVAOscillator;

class QXDravikVoice : public QXPhaseDistortionVoice {
public:
    static constexpr int kParameterCount = 62;
    static constexpr int kRoutingSources = 10;
    static constexpr int kRoutingDestinations = 35;
    static constexpr int kRoutings = kRoutingSources * kRoutingDestinations;  // 350
    static constexpr int kFirstDepthOffset = 185;
    static constexpr int kFixedRows = 29;

    QXDravikVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXDravikVoice() override;

    void reset() override;
    // Every block follows the new rate; a rate or block size of 0 or not finite changes nothing.
    void prepare(float sampleRate, int maxFrames) override;

    // The 62 parameters, in address order, are those of QXPhaseDistortionVoice with these.
    QXDSPParameter oscKeySplit, osc1Shape, osc1Pan, osc2Shape, osc2Pan, osc2KeyboardEnable;
    QXDSPParameter osc3Octave, osc3Tune, osc3Level, osc3Brightness, osc3Shape;
    QXDSPParameter osc4Octave, osc4Tune, osc4Level, osc4Brightness, osc4Shape;
    QXDSPParameter crossMod2, lfo2Amount, lfo2Freq, lfo2Shape, outputDistortionDerez;

    // Never registered or written: every read sees 0.
    QXDSPParameter wheelLfoRateDepth, wheelLfoAmountDepth, lfoPitchDepth, lfoRangeSelect, lfoFadeOverride1,
        lfoFadeOverride2, toneAmount;

    std::unique_ptr<QXPhaseDistortionOscillator> osc3, osc4;
    std::unique_ptr<QXVAOscillator> lfo1, lfo2;
    std::unique_ptr<QXBasicEnvelope> gateEnvelope;

    QXDSPModMatrix::modMatrixRow* crossMod2Row = nullptr;  // null where the row table refused it

    float heldSampleL = 0.0f;
    float heldSampleR = 0.0f;

private:
    void _registerParameters(int address);
    void _buildBlocks(int* counter);
    void _attachBlocks();
    // QXDravikVoiceRoutings.cpp
    void _makeRoutings(int* counter);
    void _addFixedRows();
    // QXDravikVoiceNotes.cpp
    void _gateNote(int gate, int velocity) override;
    void _gateEnvelopes(int gate, float peak) override;
    // QXDravikVoiceRender.cpp
    void _renderBlock(float* outL, float* outR, int frames, float tempo) override;
    void _setEnvelopes();
    void _runModulators(int frames, float tempo);
    void _runOscillators(int frames, float tempo);
    void _driveAndDerez(int frames);

    std::int32_t derezPosition_ = 0;  // samples into the current "Derez" hold
};

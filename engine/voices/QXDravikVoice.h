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
#include "engine/core/QXDSPVoice.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QXBasicEnvelope;
class QXBiquadFilter;
class QXMixer;
class QXPhaseDistortionOscillator;
class QXVAAmp;
class QXVAOscillator;

class QXDravikVoice : public QXDSPVoice {
public:
    static constexpr int kParameterCount = 62;
    static constexpr int kRoutingSources = 10;
    static constexpr int kRoutingDestinations = 35;
    static constexpr int kRoutings = kRoutingSources * kRoutingDestinations;  // 350
    static constexpr int kFirstDepthOffset = 185;
    static constexpr int kFixedRows = 29;
    static constexpr float kInitialNoteFrequency = 88.0f;  // Hz

    QXDravikVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXDravikVoice() override;

    void reset() override;
    // Every block follows the new rate; a rate or block size of 0 or not finite changes nothing.
    void prepare(float sampleRate, int maxFrames) override;
    void setGateWithNoteAndPitchbend(int gate, int note, int velocity, float pitchbend) override;
    void setGateWithNote(int gate, int note, int velocity) override;
    void setGate(int gate) override;
    // Calls longer than the matrix's block render in slices of it.
    void runGenerator(float* outL, float* outR, int frames, float tempo) override;

    // The 62 parameters, in address order.
    QXDSPParameter oscKeySplit, crossModType;
    QXDSPParameter osc1Octave, osc1Tune, osc1Level, osc1Brightness, osc1Shape, osc1Pan;
    QXDSPParameter osc1EnvAttack, osc1EnvDecay, osc1EnvSustain, osc1EnvRelease, osc1EnvVelocity, osc1EnvLoop,
        osc1EnvSync;
    QXDSPParameter osc2Octave, osc2Tune, osc2Level, osc2Wave, osc2Brightness, osc2Shape, osc2Pan,
        osc2KeyboardEnable;
    QXDSPParameter osc2EnvAttack, osc2EnvDecay, osc2EnvSustain, osc2EnvRelease, osc2EnvVelocity, osc2EnvLoop,
        osc2EnvSync;
    QXDSPParameter osc3Octave, osc3Tune, osc3Level, osc3Brightness, osc3Shape;
    QXDSPParameter osc4Octave, osc4Tune, osc4Level, osc4Brightness, osc4Shape;
    QXDSPParameter crossMod, crossMod2;
    QXDSPParameter vibratoAmount, vibratoSpeed, vibratoOSC1, vibratoOSC2;
    QXDSPParameter lfoAmount, lfoFreq, lfoShape, lfoFadeIn, lfoBPMSync, lfoKeySync;
    QXDSPParameter lfo2Amount, lfo2Freq, lfo2Shape;
    QXDSPParameter env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity;
    QXDSPParameter outputDistortion, outputDistortionDerez;

    // Never registered or written: every read sees 0.
    QXDSPParameter wheelLfoRateDepth, wheelLfoAmountDepth, lfoPitchDepth, lfoRangeSelect, lfoFadeOverride1,
        lfoFadeOverride2, toneAmount;

    std::unique_ptr<QXBiquadFilter> toneFilter;
    std::unique_ptr<QXMixer> mixer;
    std::unique_ptr<QXPhaseDistortionOscillator> osc1, osc2, osc3, osc4;
    std::unique_ptr<QXVAOscillator> lfo1, lfo2;
    std::unique_ptr<QXBasicEnvelope> env1, gateEnvelope, lfoFadeEnvelope, osc1Envelope, osc2Envelope;
    std::unique_ptr<QXVAAmp> amp, lfoAmp;
    std::unique_ptr<QXVAOscillator> vibratoLFO;

    // Rows of the voice's matrix; null where the row table refused the row.
    QXDSPModMatrix::modMatrixRow* lfoFadeRow = nullptr;
    QXDSPModMatrix::modMatrixRow* lfoPitchRow = nullptr;
    QXDSPModMatrix::modMatrixRow* crossModRow = nullptr;
    QXDSPModMatrix::modMatrixRow* crossMod2Row = nullptr;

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
    void _gateNote(int gate, int velocity);
    void _gateEnvelopes(int gate, float peak);
    // QXDravikVoiceRender.cpp
    void _renderBlock(float* outL, float* outR, int frames, float tempo);
    void _setEnvelopes();
    void _runModulators(int frames, float tempo);
    void _runOscillators(int frames, float tempo);
    void _driveAndDerez(int frames);

    // The drive stage's two channels, sized for the largest block.
    std::vector<float> driveL_, driveR_;
    std::int32_t derezPosition_ = 0;  // samples into the current "Derez" hold
};

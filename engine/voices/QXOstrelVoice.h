// Two-oscillator phase-distortion voice: the two oscillators, their ring product and a one-block
// ladder-filter feedback path meet in a four-input mixer that feeds the output amplifier; five
// envelopes, a main LFO with its own depth amplifier (whose rate range can follow the second
// oscillator), a vibrato LFO and a soft-clipping drive with a tone filter complete it. The matrix
// runs once per block.
//
// Arranged like the product voice: construction and parameters here, the rows, the note handlers
// and the render each in a source file of their own.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/core/QXDSPVoice.h"

#include <memory>
#include <vector>

class QXBasicEnvelope;
class QXBiquadFilter;
class QXMixer;
class QXMoogFilter;
class QXPhaseDistortionOscillator;
class QXVAAmp;
class QXVAOscillator;

class QXOstrelVoice : public QXDSPVoice {
public:
    static constexpr int kParameterCount = 88;
    static constexpr int kRowCount = 47;
    static constexpr float kInitialNoteFrequency = 88.0f;  // Hz

    QXOstrelVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXOstrelVoice() override;

    void reset() override;
    // Every block follows the new rate; a rate or block size of 0 or not finite changes nothing.
    void prepare(float sampleRate, int maxFrames) override;
    void setGateWithNoteAndPitchbend(int gate, int note, int velocity, float pitchbend) override;
    void setGateWithNote(int gate, int note, int velocity) override;
    void setGate(int gate) override;
    // Calls longer than the matrix's block render in slices of it.
    void runGenerator(float* outL, float* outR, int frames, float tempo) override;

    // The 88 parameters, in address order.
    QXDSPParameter osc1Octave, osc1Tune, osc1Level, oscWave, osc1Brightness, oscPulseWidth, oscNoiseLevel,
        oscEnvModAmount, oscLFOModAmount, oscPulsewidthLFOModAmount, oscWaveLFOModAmount, osc1Xmod, osc1Ymod;
    QXDSPParameter osc1EnvAttack, osc1EnvDecay, osc1EnvSustain, osc1EnvRelease, osc1EnvVelocity, osc1EnvLoop,
        osc1EnvSync;
    QXDSPParameter osc2Octave, osc2Tune, osc2Level, osc2Wave, osc2Brightness, osc2PulseWidth,
        osc2PulsewidthLFOModAmount, osc2EnvModAmount;
    QXDSPParameter osc2EnvAttack, osc2EnvDecay, osc2EnvSustain, osc2EnvRelease, osc2EnvVelocity, osc2EnvLoop,
        osc2EnvSync;
    QXDSPParameter filterCutoff, filterResonance, filterOSC1EnvAmount, filterOSC2EnvAmount, filterLevel;
    QXDSPParameter crossMod, crossModEnv1Amount, crossModEnv2Amount, crossModType, ringmodLevel;
    QXDSPParameter vibratoAmount, vibratoSpeed, vibratoOSC1, vibratoOSC2;
    QXDSPParameter lfoAmount, lfoFreq, lfoShape, lfoFadeIn, lfoBPMSync, lfoKeySync, lfoRange;
    QXDSPParameter env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity;
    QXDSPParameter env2Attack, env2Decay, env2Sustain, env2Release, env2Velocity, env2Loop, env2Sync;
    QXDSPParameter outputDistortion, outputDistortionTone;
    QXDSPParameter modwheelFilterFreqAmount, modwheelFilterModeAmount, modwheelLFOAmount, modwheelLFOFreqAmount;
    QXDSPParameter oscPWPressModAmount, oscShapePressModAmount, oscNoisePressModAmount, oscPWSlideModAmount,
        oscShapeSlideModAmount, oscNoiseSlideModAmount, ampPressModAmount, ampSlideModAmount, lfoFreqPressModAmount,
        lfoFreqSlideModAmount, lfoAmountPressModAmount, lfoAmountSlideModAmount, outputDistortionPressModAmount,
        outputDistortionSlideModAmount;

    std::unique_ptr<QXBiquadFilter> toneFilter;
    std::unique_ptr<QXMixer> mixer;
    std::unique_ptr<QXPhaseDistortionOscillator> osc1, osc2;
    std::unique_ptr<QXMoogFilter> filter;
    std::unique_ptr<QXVAOscillator> lfo;
    std::unique_ptr<QXBasicEnvelope> env1, env2, lfoFadeEnvelope, osc1Envelope, osc2Envelope;
    std::unique_ptr<QXVAAmp> amp, lfoAmp;
    std::unique_ptr<QXVAOscillator> vibratoLFO;

    // Rows of the voice's matrix; null where the row table refused the row.
    QXDSPModMatrix::modMatrixRow* lfoFadeRow = nullptr;
    QXDSPModMatrix::modMatrixRow* crossModRow = nullptr;
    QXDSPModMatrix::modMatrixRow* lfoPitchRow = nullptr;

private:
    void _registerParameters(int address);
    void _buildBlocks(int* counter);
    // QXOstrelVoiceRoutings.cpp
    void _addRows();
    // QXOstrelVoiceNotes.cpp
    void _gateNote(int gate, int velocity);
    void _gateEnvelopes(int gate, float peak);
    // QXOstrelVoiceRender.cpp
    void _renderBlock(float* outL, float* outR, int frames, float tempo);
    void _setEnvelopes();
    void _runLfos(int frames, float tempo);
    void _runOscillators(int frames, float tempo);
    void _drive(int frames);

    // The drive stage's signal and the tone filter's unused right output, sized for the largest block.
    std::vector<float> driveL_, driveR_;
};

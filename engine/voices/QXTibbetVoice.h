// Saw-to-pulse voice: one band-limited wavetable oscillator morphing from saw to a pulse of
// settable width, times a squared ADSR envelope (and a mod-wheel level boost), panned into the
// output. It also owns an LFO and a state-variable filter that it sets up every block but that do
// not reach the sound. After a note has faded to exact silence the voice idles until the next.
#pragma once

#include "engine/core/QXDSPParameter.h"
#include "engine/core/QXDSPVoice.h"

#include <memory>

class QXBasicEnvelope;
class QXSEMFilter;
class QXVAAmp;
class QXVAOscillator;
class QXWavetableOscillator;

class QXTibbetVoice : public QXDSPVoice {
public:
    static constexpr int kParameterCount = 33;
    static constexpr float kInitialNoteFrequency = 88.0f;  // Hz
    static constexpr int kRowCount = 11;

    QXTibbetVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXTibbetVoice() override;

    void reset() override;
    // Reaches every block, so a new host rate keeps pitch and times right; a rate or block size
    // of 0 or not finite changes nothing.
    void prepare(float sampleRate, int maxFrames) override;
    void setGateWithNoteAndPitchbend(int gate, int note, int velocity, float bend) override;
    void setGateWithNote(int gate, int note, int velocity) override;
    void setGate(int gate) override;
    // Calls longer than the matrix's block render in slices of it.
    void runGenerator(float* left, float* right, int frames, float tempo) override;

    QXDSPParameter oscWave;
    QXDSPParameter oscPulseWidth;
    QXDSPParameter oscMainLevel;
    QXDSPParameter oscEnvModAmount;
    QXDSPParameter oscLFOModAmount;
    QXDSPParameter oscPulsewidthLFOModAmount;
    QXDSPParameter oscWaveLFOModAmount;
    QXDSPParameter lfoAmount;
    QXDSPParameter lfoFreq;
    QXDSPParameter lfoShape;
    QXDSPParameter lfoFadeIn;
    QXDSPParameter lfoBPMSync;
    QXDSPParameter lfoKeySync;
    QXDSPParameter lfoRange;
    QXDSPParameter filterCutoff;
    QXDSPParameter filterResonance;
    QXDSPParameter filterMode;
    QXDSPParameter filterEnvModAmount;
    QXDSPParameter filterLFOModAmount;
    QXDSPParameter filterModeModAmount;
    QXDSPParameter filterModeEnvModAmount;
    QXDSPParameter filterKeyTrackAmount;
    QXDSPParameter filterQLFOAmount;
    QXDSPParameter env1Attack;
    QXDSPParameter env1Decay;
    QXDSPParameter env1Sustain;
    QXDSPParameter env1Release;
    QXDSPParameter env1Velocity;
    QXDSPParameter modwheelFilterFreqAmount;
    QXDSPParameter modwheelFilterModeAmount;
    QXDSPParameter modwheelLFOAmount;
    QXDSPParameter modwheelLFOFreqAmount;
    QXDSPParameter modwheelAmpModAmount;

    std::unique_ptr<QXWavetableOscillator> oscillator;
    std::unique_ptr<QXSEMFilter> filter;
    std::unique_ptr<QXVAOscillator> lfo;
    std::unique_ptr<QXBasicEnvelope> env1;
    std::unique_ptr<QXVAAmp> amp;

private:
    void _registerParameters(int address);
    void _buildBlocks(int* counter);
    void _addRows();
    void _renderBlock(float* left, float* right, int frames, float tempo);
    void _gateNote(int gate, int velocity);
    void _setEnvelope();
};

// Saw-to-pulse voice: one band-limited wavetable oscillator morphing from saw to a pulse of
// settable width, times a squared ADSR envelope (and a mod-wheel level boost), panned into the
// output. It also owns an LFO and a state-variable filter that it sets up every block but that do
// not reach the sound. After a note has faded to exact silence the voice idles until the next.
#pragma once

#include "engine/core/QXDSPParameter.h"
#include "engine/voices/QXSiblingVoice.h"

#include <memory>

class QXBasicEnvelope;
class QXSEMFilter;
class QXVAAmp;
class QXVAOscillator;
class QXWavetableOscillator;

class QXTibbetVoice : public QXSiblingVoice {
public:
    static constexpr int kParameterCount = 33;
    static constexpr int kRowCount = 11;

    QXTibbetVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXTibbetVoice() override;

    void reset() override;
    // Reaches every block, so a new host rate keeps pitch and times right; a rate or block size
    // of 0 or not finite changes nothing.
    void prepare(float sampleRate, int maxFrames) override;
    void setGate(int gate) override;

    // The 33 parameters, in address order.
    QXDSPParameter oscWave, oscPulseWidth, oscMainLevel, oscEnvModAmount, oscLFOModAmount, oscPulsewidthLFOModAmount,
        oscWaveLFOModAmount;
    QXDSPParameter lfoAmount, lfoFreq, lfoShape, lfoFadeIn, lfoBPMSync, lfoKeySync, lfoRange;
    QXDSPParameter filterCutoff, filterResonance, filterMode, filterEnvModAmount, filterLFOModAmount,
        filterModeModAmount, filterModeEnvModAmount, filterKeyTrackAmount, filterQLFOAmount;
    QXDSPParameter env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity;
    QXDSPParameter modwheelFilterFreqAmount, modwheelFilterModeAmount, modwheelLFOAmount, modwheelLFOFreqAmount,
        modwheelAmpModAmount;

    std::unique_ptr<QXWavetableOscillator> oscillator;
    std::unique_ptr<QXSEMFilter> filter;
    std::unique_ptr<QXVAOscillator> lfo;
    std::unique_ptr<QXBasicEnvelope> env1;
    std::unique_ptr<QXVAAmp> amp;

private:
    void _registerParameters(int address);
    void _buildBlocks(int* counter);
    void _addRows();
    void _renderBlock(float* left, float* right, int frames, float tempo) override;
    void _gateNote(int gate, int velocity) override;
    void _setEnvelope();
};

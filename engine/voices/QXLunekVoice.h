// Mono subtractive voice: one saw-to-pulse wavetable oscillator with sub-oscillator and noise,
// saturated by a tanh, through a state-variable filter that morphs from lowpass through notch to
// highpass, an optional soft-clipping drive with a peaking tone filter, and an output amplifier
// on its own envelope. A second envelope moves filter and pulse width; one LFO, faded in by a
// third envelope and scaled by a depth amplifier, moves pitch, shape, pulse width and filter. The
// matrix runs once per block, before the oscillator, so the voice sounds one block late; it goes
// idle after a released note's block sums to exactly 0.
//
// Arranged like the product voice: construction and parameters here, the rows, the note handlers
// and the render each in a source file of their own.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/core/QXDSPVoice.h"
#include "engine/voices/MonoVoiceParameters.h"

#include <memory>
#include <vector>

class QXBasicEnvelope;
class QXBiquadFilter;
class QXSEMFilter;
class QXVAAmp;
class QXVAOscillator;
class QXWavetableOscillator;

class QXLunekVoice : public QXDSPVoice, public MonoVoiceParameters {
public:
    static constexpr int kParameterCount = 57;
    static constexpr int kRowCount = 36;
    static constexpr float kInitialNoteFrequency = 88.0f;  // Hz

    QXLunekVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXLunekVoice() override;

    void reset() override;
    // Every block follows the new rate; a rate or block size of 0 or not finite changes nothing.
    void prepare(float sampleRate, int maxFrames) override;
    void setGateWithNoteAndPitchbend(int gate, int note, int velocity, float pitchbend) override;
    void setGateWithNote(int gate, int note, int velocity) override;
    // Opens or closes the envelopes at peak 1; it does not start an idle voice.
    void setGate(int gate) override;
    // Calls longer than the matrix's block render in slices of it.
    void runGenerator(float* outL, float* outR, int frames, float tempo) override;

    // The 57 parameters, in address order: those of MonoVoiceParameters, then these.
    QXDSPParameter oscSubPressModAmount, oscPWSeqModAmount, oscShapeSeqModAmount, oscNoisePressModAmount,
        filterFreqSeqModAmount, filterModeSeqModAmount, ampPressModAmount, lfoFreqPressModAmount,
        lfoAmountPressModAmount, outputDistortionPressModAmount;

    std::unique_ptr<QXSEMFilter> filter;
    std::unique_ptr<QXVAOscillator> lfo;
    std::unique_ptr<QXBasicEnvelope> env1, env2, lfoFadeEnvelope;
    std::unique_ptr<QXWavetableOscillator> osc;
    std::unique_ptr<QXVAAmp> amp, lfoAmp;
    // Rows of the voice's matrix; null where the row table refused the row.
    QXDSPModMatrix::modMatrixRow* lfoFadeRow = nullptr;
    QXDSPModMatrix::modMatrixRow* lfoPitchRow = nullptr;
    std::unique_ptr<QXBiquadFilter> toneFilter;

private:
    void _registerParameters(int address);
    void _buildBlocks(int* counter);
    // QXLunekVoiceRoutings.cpp
    void _addRows();
    // QXLunekVoiceRender.cpp
    void _renderBlock(float* outL, float* outR, int frames, float tempo);

    // The drive stage's clipped signal and the tone filter's unused right output, sized for the
    // largest block.
    std::vector<float> driveL_, driveR_;
};

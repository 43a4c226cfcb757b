// Mono subtractive voice: one saw-to-pulse wavetable oscillator with sub-oscillator and noise,
// saturated by a tanh, through a state-variable filter that morphs from lowpass through notch to
// highpass, an optional soft-clipping drive with a peaking tone filter, and an output amplifier
// on its own envelope. A second envelope moves filter and pulse width; one LFO, faded in by a
// third envelope and scaled by a depth amplifier, moves pitch, shape, pulse width and filter. The
// matrix runs once per block, before the oscillator, so the voice sounds one block late; it goes
// idle after a released note's control period sums to exactly 0.
//
// Arranged like the product voice: construction and parameters here, the rows, the note handlers
// and the render each in a source file of their own.
#pragma once

#include "engine/core/QXDSPParameter.h"
#include "engine/voices/QXMonoVoice.h"

#include <vector>

class QXLunekVoice : public QXMonoVoice {
public:
    static constexpr int kParameterCount = 57;
    static constexpr int kRowCount = 36;

    QXLunekVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXLunekVoice() override;

    void reset() override;
    // Every block follows the new rate; a rate or block size of 0 or not finite changes nothing.
    void prepare(float sampleRate, int maxFrames) override;
    // Opens or closes the envelopes at peak 1; it does not start an idle voice.
    void setGate(int gate) override;

    // The 57 parameters, in address order: those of MonoVoiceParameters, then these
    // and the pressure depths of QXMonoVoice.
    QXDSPParameter oscPWSeqModAmount, oscShapeSeqModAmount, filterFreqSeqModAmount, filterModeSeqModAmount;

private:
    void _registerParameters(int address);
    // QXLunekVoiceRoutings.cpp
    void _addRows();
    // QXLunekVoiceRender.cpp
    void _renderBlock(float* outL, float* outR, int frames, float tempo) override;

    // The drive stage's clipped signal and the tone filter's unused right output, sized for the
    // largest block.
    std::vector<float> driveL_, driveR_;
};

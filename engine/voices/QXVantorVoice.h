// Expressive mono voice: one saw-to-pulse wavetable oscillator with sub-oscillator and noise,
// saturated by a tanh, through a state-variable filter that morphs from lowpass through notch to
// highpass, an optional soft-clipping drive with a peaking tone filter, and an output amplifier
// that scales the signal twice (the fourth power of its envelope). Mod wheel, pressure and slide
// each have a depth onto shape, pulse width, noise, sub level, cutoff, filter mode, level, the LFO
// and the drive. The pan follows the note's position through a 20 ms smoother, stepped once per
// block by the block's length.
// The matrix runs once per block, before the oscillator; once started the voice never idles.
//
// Arranged like the product voice: construction and parameters here, the rows, the note handlers
// and the render each in a source file of their own.
#pragma once

#include "engine/core/QXDSPParameter.h"
#include "engine/voices/QXMonoVoice.h"

#include <vector>

class QXVantorVoice : public QXMonoVoice {
public:
    static constexpr int kParameterCount = 67;
    static constexpr int kRowCount = 44;
    static constexpr double kPanSmoothingMs = 20.0;

    QXVantorVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXVantorVoice() override;

    void reset() override;
    // Every block and the pan smoother follow the new rate; a rate or block size of 0 or not
    // finite changes nothing.
    void prepare(float sampleRate, int maxFrames) override;
    // Opens or closes the envelopes at peak 1; it does not start an idle voice and keeps the bend.
    void setGate(int gate) override;

    // The 67 parameters, in address order: those of MonoVoiceParameters, then these
    // and the pressure depths of QXMonoVoice.
    QXDSPParameter oscPWPressModAmount, oscShapePressModAmount, oscPWSlideModAmount, oscShapeSlideModAmount,
        oscNoiseSlideModAmount, oscSubSlideModAmount, filterFreqPressModAmount, filterModePressModAmount,
        filterFreqSlideModAmount, filterModeSlideModAmount, ampSlideModAmount, lfoFreqSlideModAmount,
        lfoAmountSlideModAmount, outputDistortionSlideModAmount;

    float smoothingCoefficient = 0.0f;  // per sample: a 20 ms one-pole at the voice's rate, applied per block
    float smoothedValue = 0.0f;         // the smoothed pan
    QXDSPModMatrix::modMatrixRow* lfoInputRow = nullptr;  // null where the row table refused it
    // The length of the last block rendered; `maxFrames` keeps the largest block.
    int lastBlockFrames = 0;

private:
    void _registerParameters(int address);
    // QXVantorVoiceRoutings.cpp
    void _addRows();
    // QXVantorVoiceNotes.cpp
    void _setSmoothingCoefficient();
    // QXVantorVoiceRender.cpp
    void _renderBlock(float* outL, float* outR, int frames, float tempo) override;
    void _runLfo(int frames, float tempo);

    // The drive stage's clipped signal, sized for the largest block.
    std::vector<float> drive_;
};

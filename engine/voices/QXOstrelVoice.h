// Two-oscillator phase-distortion voice: the two oscillators, their ring product and a ladder-filter
// feedback path (256 frames long at 44.1 kHz, as long in time at any rate, whatever the slices) meet in a four-input mixer that feeds the
// output amplifier; five
// envelopes, a main LFO with its own depth amplifier (whose rate range can follow the second
// oscillator), a vibrato LFO and a soft-clipping drive with a tone filter complete it. The matrix
// runs once per block.
//
// Arranged like the product voice: construction and parameters here, the rows, the note handlers
// and the render each in a source file of their own.
#pragma once

#include "engine/core/QXDSPParameter.h"
#include "engine/voices/QXPhaseDistortionVoice.h"

#include <memory>
#include <vector>

class QXBasicEnvelope;
class QXMoogFilter;
class QXVAOscillator;

class QXOstrelVoice : public QXPhaseDistortionVoice {
public:
    static constexpr int kParameterCount = 88;
    static constexpr int kRowCount = 47;

    QXOstrelVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXOstrelVoice() override;

    void reset() override;
    // Every block follows the new rate; a rate or block size of 0 or not finite changes nothing.
    void prepare(float sampleRate, int maxFrames) override;

    // The 88 parameters, in address order, are those of QXPhaseDistortionVoice with these.
    QXDSPParameter oscWave, oscPulseWidth, oscNoiseLevel, oscEnvModAmount, oscLFOModAmount,
        oscPulsewidthLFOModAmount, oscWaveLFOModAmount, osc1Xmod, osc1Ymod;
    QXDSPParameter osc2PulseWidth, osc2PulsewidthLFOModAmount, osc2EnvModAmount;
    QXDSPParameter filterCutoff, filterResonance, filterOSC1EnvAmount, filterOSC2EnvAmount, filterLevel;
    QXDSPParameter crossModEnv1Amount, crossModEnv2Amount, ringmodLevel, lfoRange;
    QXDSPParameter env2Attack, env2Decay, env2Sustain, env2Release, env2Velocity, env2Loop, env2Sync;
    QXDSPParameter outputDistortionTone;
    QXDSPParameter modwheelFilterFreqAmount, modwheelFilterModeAmount, modwheelLFOAmount, modwheelLFOFreqAmount;
    QXDSPParameter oscPWPressModAmount, oscShapePressModAmount, oscNoisePressModAmount, oscPWSlideModAmount,
        oscShapeSlideModAmount, oscNoiseSlideModAmount, ampPressModAmount, ampSlideModAmount, lfoFreqPressModAmount,
        lfoFreqSlideModAmount, lfoAmountPressModAmount, lfoAmountSlideModAmount, outputDistortionPressModAmount,
        outputDistortionSlideModAmount;

    std::unique_ptr<QXMoogFilter> filter;
    std::unique_ptr<QXVAOscillator> lfo;
    std::unique_ptr<QXBasicEnvelope> env2;

    // The filter's output reaches the mixer's fourth input this many frames later at 44.1 kHz, and
    // as long in time at any other rate: the loop sounds alike in slices of any length and at any rate.
    static constexpr int kFeedbackFrames = 256;
    static constexpr float kFeedbackRate = 44100.0f;
    static constexpr int kMaxFeedbackFrames = 32 * kFeedbackFrames;  // 1.4 MHz
    // The loop's length in frames at `sampleRate`: at least one frame.
    static int feedbackFrames(float sampleRate);

private:
    int _longestSlice() const override;
    void _registerParameters(int address);
    void _buildBlocks(int* counter);
    // QXOstrelVoiceRoutings.cpp
    void _addRows();
    // QXOstrelVoiceNotes.cpp
    void _gateNote(int gate, int velocity) override;
    void _gateEnvelopes(int gate, float peak) override;
    // QXOstrelVoiceRender.cpp
    void _renderBlock(float* outL, float* outR, int frames, float tempo) override;
    void _setEnvelopes();
    void _runLfos(int frames, float tempo);
    void _runOscillators(int frames, float tempo);
    void _drive(int frames);

    // the loop's delay line, feedbackFrames(sampleRate) long
    std::vector<float> feedback_ = std::vector<float>(kFeedbackFrames, 0.0f);
    int feedbackIndex_ = 0;  // the slot the next frame reads, then writes
    // osc2's unscaled frequency at the last control period's end (Hz), which the LFO follows in
    // range 2: taken at each period's start, whatever the lengths of the calls
    float lfoFollowedFrequency_ = 0.0f;
};

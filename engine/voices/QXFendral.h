// Siren voice: one wavetable oscillator swept by two LFOs (a squared sine and a unipolar square,
// both adding hertz), a lowpass on the tone, a linear attack/release envelope and a panning
// amplifier. Base pitch and cutoff glide towards their parameters once a control period; the played
// note opens the envelope and adds its frequency only with "midiPitch" on; controllers 113 and
// 114 drive two freely chosen voice parameters (a touch pad).
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/voices/QXSiblingVoice.h"

#include <memory>

class QXBiquadFilter;
class QXVAAmp;
class QXVAEnvelope;
class QXVAOscillator;
class QXWavetableOscillator;

class QXFendral : public QXSiblingVoice {
public:
    static constexpr int kParameterCount = 15;
    static constexpr float kPitchBendRange = 5.0f;  // semitones
    static constexpr int kTouchPadX = 113;
    static constexpr int kTouchPadY = 114;

    QXFendral(float sampleRate, int maxFrames, int addressBase);
    ~QXFendral() override;

    void reset() override;
    // Keeps the previous glide coefficient when the rate or block size is 0 or not finite.
    void prepare(float sampleRate, int maxFrames) override;
    // Bends by kPitchBendRange whatever pitchBendRange the instrument wrote (here and in setPitchbend).
    void setGateWithNoteAndPitchbend(int gate, int note, int velocity, float bend) override;
    void setMIDICC(int controller, int value) override;
    bool controllerChangesNothing(int controller, int value) const override {
        return controller != kTouchPadX && controller != kTouchPadY && QXDSPVoice::controllerChangesNothing(controller, value);
    }
    void setPitchbend(float bend) override;
    void setGate(int gate) override;

    // The 15 parameters, in address order.
    QXDSPParameter oscWave, oscFreq, lfo1Amount, lfo2Amount, lfo1Freq, lfo2Freq, lowpass, tempoSync;
    QXDSPParameter xModTarget, yModTarget, attack, release, midiPitch, xModValue, yModValue;

    std::unique_ptr<QXWavetableOscillator> oscillator;
    std::unique_ptr<QXVAOscillator> lfo1, lfo2;
    std::unique_ptr<QXVAEnvelope> envelope;
    std::unique_ptr<QXVAAmp> amp;
    std::unique_ptr<QXBiquadFilter> lowpassFilter;

    float smoothingCoefficient = 0.0f;  // per control period; 0 until prepare: both glides follow at once
    float smoothedFrequency = 110.0f;   // Hz
    float smoothedCutoff = 0.0f;        // Hz
    QXDSPModMatrix::modMatrixRow* noteRow = nullptr;  // "midi_note->osc"; null if the table refused it
    float smoothedRowOffset = 0.0f;    // Hz the pitch rows added at the last frame rendered, smoothed
    bool rowSmoothingStarted = false;  // the first frame ever rendered takes the rows as they are

private:
    void _registerParameters(int address);
    void _buildBlocks(int* counter);
    void _addRows();
    void _gateNote(int gate, int velocity) override;
    void _renderBlock(float* left, float* right, int frames, float tempo) override;
    void _moveTouchPad(float target, int value);
    void _setEnvelope();
};

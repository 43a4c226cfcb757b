// What the two phase-distortion voices share: the parameters of their first oscillator pair, its
// two envelopes, cross modulation, vibrato, main LFO, amplitude envelope and drive; the blocks
// around that pair (mixer, envelopes, amplifiers, vibrato LFO, tone filter) and the rows they
// look up again. Each voice registers and builds them in its own order. A gate without a note
// opens or closes every envelope at full level and drops the base's bend offset.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/voices/QXSiblingVoice.h"

#include <memory>
#include <vector>

class QXBasicEnvelope;
class QXBiquadFilter;
class QXMixer;
class QXPhaseDistortionOscillator;
class QXVAAmp;
class QXVAOscillator;
namespace voice_support {
class ConsecutiveParameters;
}

class QXPhaseDistortionVoice : public QXSiblingVoice {
public:

    // Waits, gate closed, at the initial note.
    QXPhaseDistortionVoice(float sampleRate, int maxFrames, int addressBase);
    ~QXPhaseDistortionVoice() override;

    void setGate(int gate) override;

    QXDSPParameter osc1Octave, osc1Tune, osc1Level, osc1Brightness;
    QXDSPParameter osc1EnvAttack, osc1EnvDecay, osc1EnvSustain, osc1EnvRelease, osc1EnvVelocity, osc1EnvLoop,
        osc1EnvSync;
    QXDSPParameter osc2Octave, osc2Tune, osc2Level, osc2Wave, osc2Brightness;
    QXDSPParameter osc2EnvAttack, osc2EnvDecay, osc2EnvSustain, osc2EnvRelease, osc2EnvVelocity, osc2EnvLoop,
        osc2EnvSync;
    QXDSPParameter crossMod, crossModType;
    QXDSPParameter vibratoAmount, vibratoSpeed, vibratoOSC1, vibratoOSC2;
    QXDSPParameter lfoAmount, lfoFreq, lfoShape, lfoFadeIn, lfoBPMSync, lfoKeySync;
    QXDSPParameter env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity;
    QXDSPParameter outputDistortion;

    std::unique_ptr<QXBiquadFilter> toneFilter;
    std::unique_ptr<QXMixer> mixer;
    std::unique_ptr<QXPhaseDistortionOscillator> osc1, osc2;
    std::unique_ptr<QXBasicEnvelope> env1, lfoFadeEnvelope, osc1Envelope, osc2Envelope;
    std::unique_ptr<QXVAAmp> amp, lfoAmp;
    std::unique_ptr<QXVAOscillator> vibratoLFO;

    // Rows of the voice's matrix; null where the row table refused the row.
    QXDSPModMatrix::modMatrixRow* lfoFadeRow = nullptr;
    QXDSPModMatrix::modMatrixRow* lfoPitchRow = nullptr;
    QXDSPModMatrix::modMatrixRow* crossModRow = nullptr;

protected:
    // Registers the vibrato's four parameters and the main LFO's six through `add`.
    void _addVibratoAndLfoParameters(voice_support::ConsecutiveParameters& add);
    // Registers the envelope of oscillator 1 or 2 (`oscillator`), with its loop and sync switches.
    void _addOscillatorEnvelopeParameters(voice_support::ConsecutiveParameters& add, int oscillator);
    // Sets the voice's envelopes and opens or closes them, the fade-in envelope at 1, the others at `peak`.
    virtual void _gateEnvelopes(int gate, float peak) = 0;

    // The drive stage's two channels, sized for the largest block.
    std::vector<float> driveL_, driveR_;
};

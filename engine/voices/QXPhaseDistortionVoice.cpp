// The phase-distortion voices' shared construction, registrations and gate without a note.
#include "engine/voices/QXPhaseDistortionVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/voices/VoiceSupport.h"

// The derived voice has not been constructed yet, so every block pointer is still null and
// _gateEnvelopes is still pure virtual. Code called from here must not reach either one, which
// also rules out setGate.
QXPhaseDistortionVoice::QXPhaseDistortionVoice(float sampleRate, int maxFrames, int addressBase)
    : QXSiblingVoice(sampleRate, maxFrames, addressBase),
      driveL_(voice_support::scratchBuffer(maxFrames)),
      driveR_(voice_support::scratchBuffer(maxFrames)) {
    voice_support::startAtInitialNote(*this);
}

// Defined here because destroying the unique_ptr members needs the complete block types, which the
// header only forward-declares.
QXPhaseDistortionVoice::~QXPhaseDistortionVoice() = default;

// No addresses are passed, so a parameter's place follows from the order of the calls; keep that
// order.
void QXPhaseDistortionVoice::_addVibratoAndLfoParameters(voice_support::ConsecutiveParameters& add) {
    using U = QXDSPParameterUnit;
    add(vibratoAmount, "vibratoAmount", "Vibrato Amount", 0, 1, 0, U::Generic);
    add(vibratoSpeed, "vibratoSpeed", "Vibrato Speed", 0.1f, 10, 4.5f, U::Hertz);
    add(vibratoOSC1, "vibratoOSC1", "Vibrato OSC1", 0, 1, 0, U::Generic);
    add(vibratoOSC2, "vibratoOSC2", "Vibrato OSC2", 0, 1, 0, U::Generic);
    add(lfoAmount, "lfoAmount", "LFO Amount", 0, 1, 0, U::Generic);
    add(lfoFreq, "lfoFreq", "LFO Frequency", 0.1f, 10, 0.5f, U::Hertz);
    // Five names cover the indices 0 to 4, so a value of 3 selects TRI.
    add(lfoShape, "lfoShape", "LFO Shape", 0, 4, 0, U::Indexed, {"SIN", "SAW", "SQU", "TRI", "S/H"});
    add(lfoFadeIn, "lfoFadeIn", "LFO Fade In", 0, 1, 0, U::Generic);
    add(lfoBPMSync, "lfoBPMSync", "LFO BPM Sync", 0, 1, 0, U::Boolean);
    add(lfoKeySync, "lfoKeySync", "LFO Key Sync", 0, 1, 0, U::Boolean);
}

void QXPhaseDistortionVoice::_addOscillatorEnvelopeParameters(voice_support::ConsecutiveParameters& add,
                                                              int oscillator) {
    // Any number other than 1 selects the second oscillator's set.
    if (oscillator == 1)
        voice_support::addEnvelopeParameters(add, "osc1Env", osc1EnvAttack, osc1EnvDecay, osc1EnvSustain,
                                             osc1EnvRelease, osc1EnvVelocity, &osc1EnvLoop, &osc1EnvSync);
    else
        voice_support::addEnvelopeParameters(add, "osc2Env", osc2EnvAttack, osc2EnvDecay, osc2EnvSustain,
                                             osc2EnvRelease, osc2EnvVelocity, &osc2EnvLoop, &osc2EnvSync);
}

// Full level scale, and no LFO restart.
void QXPhaseDistortionVoice::setGate(int gate) {
    this->gate = gate;
    _gateEnvelopes(gate, 1.0f);
    // This gate carries no bend of its own, so an offset left by an earlier note is cleared on
    // opening and closing alike.
    pitchBendOffset = 0.0f;
}

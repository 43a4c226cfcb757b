#include "engine/voices/QXPhaseDistortionVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/voices/VoiceSupport.h"

QXPhaseDistortionVoice::QXPhaseDistortionVoice(float sampleRate, int maxFrames, int addressBase)
    : QXSiblingVoice(sampleRate, maxFrames, addressBase),
      driveL_(voice_support::scratchBuffer(maxFrames)),
      driveR_(voice_support::scratchBuffer(maxFrames)) {
    voice_support::startAtInitialNote(*this);
}

QXPhaseDistortionVoice::~QXPhaseDistortionVoice() = default;

// Full level scale, and no LFO restart.
void QXPhaseDistortionVoice::setGate(int gate) {
    this->gate = gate;
    _gateEnvelopes(gate, 1.0f);
    pitchBendOffset = 0.0f;
}

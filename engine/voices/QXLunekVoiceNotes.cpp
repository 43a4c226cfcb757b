// Gates and rate changes of the mono subtractive voice: its three envelopes open and close
// together, key sync restarts the LFO on note gates, and every block follows a new rate.
#include "engine/voices/QXLunekVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "engine/voices/VoiceSupport.h"

#include <cmath>
#include <initializer_list>

void QXLunekVoice::setGateWithNoteAndPitchbend(int gate, int note, int velocity, float pitchbend) {
    QXDSPVoice::setGateWithNoteAndPitchbend(gate, note, velocity, pitchbend);
    _gateEnvelopes(gate, static_cast<float>(velocity / 127.0));
    // a NaN key-sync value counts as on
    if (gate != 0 && !(lfoKeySync.value == 0.0f)) lfo->resetPhase();
}

void QXLunekVoice::setGateWithNote(int gate, int note, int velocity) {
    QXDSPVoice::setGateWithNote(gate, note, velocity);
    _gateEnvelopes(gate, static_cast<float>(velocity / 127.0));
    if (gate != 0 && !(lfoKeySync.value == 0.0f)) lfo->resetPhase();
}

void QXLunekVoice::setGate(int gate) {
    this->gate = gate;
    for (QXBasicEnvelope* e : {env1.get(), env2.get(), lfoFadeEnvelope.get()}) e->setGate(gate, 1.0f);
    pitchBendOffset = 0.0f;
}

// The fade-in envelope always peaks at 1; the other two by the velocity.
void QXLunekVoice::_gateEnvelopes(int gate, float peak) {
    env1->setGate(gate, peak);
    env2->setGate(gate, peak);
    lfoFadeEnvelope->setGate(gate, 1.0f);
}

void QXLunekVoice::prepare(float sampleRate, int maxFrames) {
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate) || maxFrames <= 0) return;
    QXDSPVoice::prepare(sampleRate, maxFrames);
    this->sampleRate = sampleRate;
    for (QXDSPEntity* block : std::initializer_list<QXDSPEntity*>{osc.get(), lfo.get(), env1.get(), env2.get(),
                                                                  lfoFadeEnvelope.get(), amp.get(), lfoAmp.get()})
        block->sampleRate = sampleRate;
    voice_support::setFilterRate(*filter, sampleRate);
    // the tone filter follows too, so its bell stays at its centre in Hz
    toneFilter->setSampleRate(sampleRate);
}

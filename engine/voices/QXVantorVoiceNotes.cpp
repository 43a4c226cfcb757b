// Gates and rate changes of the expressive mono voice: its three envelopes open and close
// together, key sync restarts the LFO on note gates, and every block and the pan smoother follow
// a new rate.
#include "engine/voices/QXVantorVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "engine/core/DSPMath.h"
#include "engine/voices/VoiceSupport.h"

#include <cmath>
#include <initializer_list>

void QXVantorVoice::setGateWithNoteAndPitchbend(int gate, int note, int velocity, float pitchbend) {
    QXDSPVoice::setGateWithNoteAndPitchbend(gate, note, velocity, pitchbend);
    _gateEnvelopes(gate, static_cast<float>(velocity / 127.0));
    // a NaN key-sync value counts as on
    if (gate != 0 && !(lfoKeySync.value == 0.0f)) lfo->resetPhase();
}

void QXVantorVoice::setGateWithNote(int gate, int note, int velocity) {
    QXDSPVoice::setGateWithNote(gate, note, velocity);
    _gateEnvelopes(gate, static_cast<float>(velocity / 127.0));
    if (gate != 0 && !(lfoKeySync.value == 0.0f)) lfo->resetPhase();
}

void QXVantorVoice::setGate(int gate) {
    this->gate = gate;
    for (QXBasicEnvelope* e : {env1.get(), env2.get(), lfoFadeEnvelope.get()}) e->setGate(gate, 1.0f);
}

// The fade-in envelope always peaks at 1; the other two by the velocity.
void QXVantorVoice::_gateEnvelopes(int gate, float peak) {
    env1->setGate(gate, peak);
    env2->setGate(gate, peak);
    lfoFadeEnvelope->setGate(gate, 1.0f);
}

void QXVantorVoice::prepare(float sampleRate, int maxFrames) {
    if (!(sampleRate > 0.0f) || !std::isfinite(sampleRate) || maxFrames <= 0) return;
    QXDSPVoice::prepare(sampleRate, maxFrames);
    this->sampleRate = sampleRate;
    for (QXDSPEntity* block : std::initializer_list<QXDSPEntity*>{osc.get(), lfo.get(), env1.get(), env2.get(),
                                                                  lfoFadeEnvelope.get(), amp.get(), lfoAmp.get()})
        block->sampleRate = sampleRate;
    voice_support::setFilterRate(*filter, sampleRate);
    // the tone filter and the pan smoother follow too, so the bell keeps its centre in Hz and the
    // pan its 20 ms
    toneFilter->setSampleRate(sampleRate);
    _setSmoothingCoefficient();
}

// The per-sample coefficient of a 20 ms one-pole at the voice's rate (it steps once per block).
void QXVantorVoice::_setSmoothingCoefficient() {
    smoothingCoefficient = dspmath::smoothingCoefficient(0.001f, kPanSmoothingMs * static_cast<double>(sampleRate) * 0.001);
}

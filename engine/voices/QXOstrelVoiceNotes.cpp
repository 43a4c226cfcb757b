// Gates and rate changes of the two-oscillator voice: the five envelopes open and close together,
// key sync restarts the main LFO on note gates, and every block follows a new rate.
#include "engine/voices/QXOstrelVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXMoogFilter.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/voices/VoiceSupport.h"

void QXOstrelVoice::_gateNote(int gate, int velocity) {
    _gateEnvelopes(gate, voice_support::velocityPeak(velocity));
    if (voice_support::keySyncRestarts(lfoKeySync, gate)) lfo->resetPhase();
}

// The voice's settings reach the envelopes before they open, so a fresh voice's first note takes
// them too. The fade-in envelope always peaks at 1; the others by the velocity.
void QXOstrelVoice::_gateEnvelopes(int gate, float peak) {
    _setEnvelopes();
    env1->setGate(gate, peak);
    env2->setGate(gate, peak);
    lfoFadeEnvelope->setGate(gate, 1.0f);
    osc1Envelope->setGate(gate, peak);
    osc2Envelope->setGate(gate, peak);
}

void QXOstrelVoice::prepare(float sampleRate, int maxFrames) {
    if (!voice_support::prepareVoice(*this, sampleRate, maxFrames,
                                     {osc1.get(), osc2.get(), lfo.get(), env1.get(), env2.get(), lfoFadeEnvelope.get(),
                                      osc1Envelope.get(), osc2Envelope.get(), amp.get(), lfoAmp.get(),
                                      vibratoLFO.get(), mixer.get()}))
        return;
    voice_support::setFilterRate(*filter, sampleRate);
    // the feedback loop keeps its time; a new length starts it empty
    if (const int frames = feedbackFrames(sampleRate); frames != static_cast<int>(feedback_.size())) {
        feedback_.assign(static_cast<std::size_t>(frames), 0.0f);
        feedbackIndex_ = 0;
    }
    // the vibrato and the tone filter follow too, so their speed and centre keep their values in Hz
    toneFilter->setSampleRate(sampleRate);
}

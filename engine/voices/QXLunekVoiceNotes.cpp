// Gates and rate changes of the mono subtractive voice: its three envelopes open and close
// together, key sync restarts the LFO on note gates, and every block follows a new rate.
#include "engine/voices/QXLunekVoice.h"

#include "engine/voices/MonoVoiceSupport.h"

void QXLunekVoice::setGateWithNoteAndPitchbend(int gate, int note, int velocity, float pitchbend) {
    QXDSPVoice::setGateWithNoteAndPitchbend(gate, note, velocity, pitchbend);
    mono_voice::gateNote(*this, gate, velocity);
}

void QXLunekVoice::setGateWithNote(int gate, int note, int velocity) {
    QXDSPVoice::setGateWithNote(gate, note, velocity);
    mono_voice::gateNote(*this, gate, velocity);
}

void QXLunekVoice::setGate(int gate) {
    mono_voice::gateEnvelopes(*this, gate);
    pitchBendOffset = 0.0f;
}

void QXLunekVoice::prepare(float sampleRate, int maxFrames) {
    mono_voice::prepareBlocks(*this, sampleRate, maxFrames);
}

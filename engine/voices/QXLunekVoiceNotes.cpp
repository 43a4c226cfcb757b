// Gates and rate changes of the mono subtractive voice: its three envelopes open and close
// together, key sync restarts the LFO on note gates, and every block follows a new rate.
#include "engine/voices/QXLunekVoice.h"

#include "engine/voices/MonoVoiceSupport.h"

void QXLunekVoice::setGate(int gate) {
    mono_voice::gateEnvelopes(*this, gate);
    pitchBendOffset = 0.0f;
}

void QXLunekVoice::prepare(float sampleRate, int maxFrames) {
    mono_voice::prepareBlocks(*this, sampleRate, maxFrames);
}

// Gates and rate changes of the expressive mono voice: its three envelopes open and close
// together, key sync restarts the LFO on note gates, and every block and the pan smoother follow
// a new rate.
#include "engine/voices/QXVantorVoice.h"

#include "engine/core/DSPMath.h"
#include "engine/voices/MonoVoiceSupport.h"

void QXVantorVoice::setGate(int gate) {
    mono_voice::gateEnvelopes(*this, gate);
}

void QXVantorVoice::prepare(float sampleRate, int maxFrames) {
    if (!mono_voice::prepareBlocks(*this, sampleRate, maxFrames)) return;
    // the pan smoother follows too, so the pan keeps its 20 ms
    _setSmoothingCoefficient();
}

// The per-sample coefficient of a 20 ms one-pole at the voice's rate (it steps once per block).
void QXVantorVoice::_setSmoothingCoefficient() {
    smoothingCoefficient = dspmath::smoothingCoefficient(0.001f, kPanSmoothingMs * static_cast<double>(sampleRate) * 0.001);
}

// One block of the mono subtractive voice: envelope settings, the LFO and envelopes, the LFO depth
// and a matrix pass on either side of it, the oscillator, tanh saturation, the filter, drive and
// tone, a pass into the output amplifier, and the return to idle after a released note's control
// period sums to exactly 0.
#include "engine/voices/QXLunekVoice.h"

#include "engine/voices/MonoVoiceSupport.h"
#include "engine/voices/VoiceSupport.h"
#include "platform/dsp/VectorOps.h"

#include <cmath>

void QXLunekVoice::_renderBlock(float* outL, float* outR, int frames, float tempo) {
    if (!mono_voice::beginBlock(*this, {&modwheelLFOAmount, &lfoAmountPressModAmount})) return;

    const float rate = mono_voice::lfoRate(*this);
    mono_voice::runLfo(*this, std::isfinite(rate) ? rate : 0.0f, frames, tempo);
    mono_voice::runModulation(*this, frames, tempo);

    mono_voice::runOscillator(*this, frames, tempo, 1);
    float* signal = modMatrix->sourceBuffers[static_cast<std::size_t>(osc->leftSourceIndex)];
    plat::vtanh(signal, signal, frames);

    mono_voice::setFilter(*this);
    // the oscillator writes no right channel: the filter's right channel filters silence
    filter->runFilter(signal, nullptr, signal, nullptr, frames);
    // the tone filter's right result is not used
    voice_support::driveStage(*modMatrix, outputDistortion, outputDistortionTone, *toneFilter, signal, driveL_.data(),
                              driveR_.data(), frames);
    // this slice's signal into the amplifier
    modMatrix->runMatrix(frames);

    amp->pan = pan;
    amp->runAmp(outL, outR, frames, tempo);

    // idle once a released note's control period sums to exactly 0; a NaN sum keeps the voice active
    if (_releasedPeriodSilent(outL, frames)) {
        filter->reset();
        env1->reset();
        newNote = false;
    }
}

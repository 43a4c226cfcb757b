// One block of the expressive mono voice: pan smoothing, envelope settings, the LFO and envelopes,
// the LFO depth and a matrix pass on either side of it, the oscillator, tanh saturation, the filter, drive and tone, and the
// output amplifier, which scales the signal twice.
#include "engine/voices/QXVantorVoice.h"

#include "engine/voices/MonoVoiceSupport.h"
#include "engine/voices/VoiceSupport.h"
#include "platform/dsp/VectorOps.h"

#include <cmath>

namespace {

constexpr float kVantorRateFloor = 0.0001f;  // Hz: the LFO never stops

}  // namespace

void QXVantorVoice::_renderBlock(float* outL, float* outR, int frames, float tempo) {
    // the base's mod-wheel fill keeps covering `maxFrames`
    lastBlockFrames = frames;
    // once per block, moved as far as `frames` per-sample steps would move it
    smoothedValue = std::pow(smoothingCoefficient, static_cast<float>(frames)) * (smoothedValue - pan) + pan;

    // a started voice renders for good
    if (!mono_voice::beginBlock(*this, {&modwheelLFOAmount, &lfoAmountPressModAmount, &lfoAmountSlideModAmount}))
        return;

    _runLfo(frames, tempo);
    mono_voice::runModulation(*this, frames, tempo);

    mono_voice::runOscillator(*this, frames, tempo, 0);
    float* L = modMatrix->sourceBuffers[static_cast<std::size_t>(osc->leftSourceIndex)];
    float* R = modMatrix->sourceBuffers[static_cast<std::size_t>(osc->rightSourceIndex)];
    plat::vtanh(L, L, frames);

    mono_voice::setFilter(*this);
    filter->runFilter(L, L, L, R, frames);
    // the tone filter's right result is not used
    voice_support::driveStage(*modMatrix, outputDistortion, outputDistortionTone, *toneFilter, L, drive_.data(), R,
                              frames);

    // L as both inputs: the amplifier scales it twice, so the level follows env1 to the fourth power
    amp->pan = smoothedValue;
    amp->runAmp(L, L, outL, outR, frames, tempo);
}

void QXVantorVoice::_runLfo(int frames, float tempo) {
    float r = mono_voice::lfoRate(*this);
    if (!voice_support::isOn(lfoBPMSync)) {
        const int range = voice_support::roundedHeld(lfoRange, -1, 3, 0);
        if (lfoInputRow && range >= 0 && range <= 2) lfoInputRow->transform = kModTransformBipolarToUnipolar;
    }
    if (!(r > 0.0f) || !std::isfinite(r)) r = kVantorRateFloor;
    mono_voice::runLfo(*this, r, frames, tempo);
}

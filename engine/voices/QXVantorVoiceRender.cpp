// One block of the expressive mono voice: pan smoothing, envelope settings, the LFO, one matrix
// pass, the LFO depth, the oscillator, tanh saturation, the filter, drive and tone, and the
// output amplifier, which scales the signal twice.
#include "engine/voices/QXVantorVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "engine/voices/VoiceSupport.h"
#include "platform/dsp/VectorOps.h"

#include <cmath>

namespace {

constexpr float kVantorRateFloor = 0.0001f;  // Hz: the LFO never stops

}  // namespace

void QXVantorVoice::runGenerator(float* outL, float* outR, int frames, float tempo) {
    voice_support::inBlocks(modMatrix->blockSize, outL, outR, frames,
                           [&](float* bl, float* br, int n) { _renderBlock(bl, br, n, tempo); });
}

void QXVantorVoice::_renderBlock(float* outL, float* outR, int frames, float tempo) {
    QXDSPVoice::runGenerator(outL, outR, frames, tempo);
    // the base's mod-wheel fill keeps covering `maxFrames`
    lastBlockFrames = frames;
    // once per block, with the per-sample coefficient
    smoothedValue = smoothingCoefficient * (smoothedValue - pan) + pan;

    // NaN counts as not 0
    const bool fadeIn = !(lfoFadeIn.value == 0.0f);
    if (lfoFadeRow)
        lfoFadeRow->active = fadeIn && modwheelLFOAmount.value == 0.0f && lfoAmountPressModAmount.value == 0.0f &&
                             lfoAmountSlideModAmount.value == 0.0f;
    // without a fade-in the LFO runs at full depth; with one its depth comes from the rows alone
    lfoAmp->volume = fadeIn ? 0.0f : lfoAmp->volume.maximum;
    _setEnvelopes();
    // a started voice renders for good
    if (!newNote) return;

    _runLfo(frames, tempo);
    modMatrix->runMatrix(frames);
    lfoFadeEnvelope->runGenerator(frames, tempo);
    lfoAmp->runAmp(frames, tempo);

    _runOscillator(frames, tempo);
    float* L = modMatrix->sourceBuffers[static_cast<std::size_t>(osc->leftSourceIndex)];
    float* R = modMatrix->sourceBuffers[static_cast<std::size_t>(osc->rightSourceIndex)];
    plat::vtanh(L, L, frames);
    env2->runGenerator(frames, tempo);

    filter->filterCutoff = filterCutoff.value.load();
    filter->filterResonance = filterResonance.value.load();
    filter->filterMode = filterMode.value.load();
    filter->runFilter(L, L, L, R, frames);
    env1->runGenerator(frames, tempo);
    _drive(L, R, frames);

    // L as both inputs: the amplifier scales it twice, so the level follows env1 to the fourth power
    amp->pan = smoothedValue;
    amp->runAmp(L, L, outL, outR, frames, tempo);
}

void QXVantorVoice::_setEnvelopes() {
    voice_support::setEnvelope(*env1, env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity,
                               voice_support::kReleaseScale);
    QXBasicEnvelope& e2 = *env2;
    e2.sync = voice_support::truncated(env2Sync.value) != 0.0f;
    e2.loop = voice_support::truncated(env2Loop.value) != 0.0f;
    voice_support::setEnvelope(e2, env2Attack, env2Decay, env2Sustain, env2Release, env2Velocity,
                               voice_support::kLongReleaseScale);
    QXBasicEnvelope& fade = *lfoFadeEnvelope;
    fade.attack = voice_support::fadeInAttack(lfoFadeIn);
    fade.sustain = 1.0f;
    fade.release = env1->release;
}

void QXVantorVoice::_runLfo(int frames, float tempo) {
    float r = 0.0f;
    if (voice_support::isOn(lfoBPMSync)) {
        r = lfoFreq.normalizedValue();
    } else {
        // range 2: the sub-oscillator's pitch, from the oscillator's last unscaled frequency
        const float semitones = 12.0f * (oscSubOctave.value - 2.0f) + oscSubDetune.value;
        const float sub = osc->modulatedFrequency * std::exp2(semitones / 12.0f);
        r = voice_support::lfoRangeRate(lfoRange, lfoFreq, lfoShape, sub, lfoPitchRow);
        const int range = voice_support::roundedHeld(lfoRange, -1, 3, 0);
        if (lfoInputRow && range >= 0 && range <= 2) lfoInputRow->transform = kModTransformBipolarToUnipolar;
    }
    if (!(r > 0.0f) || !std::isfinite(r)) r = kVantorRateFloor;
    QXVAOscillator& l = *lfo;
    l.tempoSync = voice_support::truncated(lfoBPMSync.value) != 0.0f;
    l.oscFreq = r;
    l.oscWave = voice_support::truncated(lfoShape.value);
    l.runGenerator(frames, tempo);
}

void QXVantorVoice::_runOscillator(int frames, float tempo) {
    QXWavetableOscillator& o = *osc;
    o.referenceFrequency = targetFrequency;
    // the instrument's detune arrives in cents: it tunes the oscillator, which adds no hertz of its own
    o.oscFreq = 0.0f;
    o.oscCents = detune;
    o.level = oscMainLevel.value.load();
    o.noiseAmount = voice_support::withModulation(*modMatrix, oscNoiseLevel);
    o.subLevel = voice_support::withModulation(*modMatrix, oscSubLevel);
    // "-2" divides by 2 (two octaves down), "-1" by 1, "0" plays at the oscillator's pitch
    o.subDivider = voice_support::truncatedInt(2.0f - oscSubOctave.value, 1);
    o.subSemitones = oscSubDetune.value;
    o.subSquare = voice_support::truncatedInt(oscSubWave.value, 0);
    o.oscPulsewidth = oscPulseWidth.value.load();
    o.oscWave = oscWave.value.load();
    o.runGenerator(frames, tempo);
}

void QXVantorVoice::_drive(float* left, float* right, int frames) {
    const float d = voice_support::withModulation(*modMatrix, outputDistortion);
    if (!(d > 0.0f)) return;
    float* x = drive_.data();
    voice_support::softClip(left, 1.0f + voice_support::kDriveGain * d, x, frames);
    voice_support::setDriveTone(*toneFilter, outputDistortionTone.value);
    // both channels get the clipped signal; the right result is not used
    toneFilter->runFilter(x, x, left, right, frames);
}

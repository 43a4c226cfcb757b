// One block of the two-oscillator voice: envelopes and LFOs, oscillators, ring product, mixer, the
// ladder filter back into the mixer's fourth input, drive; a matrix pass before each block that
// reads what an earlier one of the slice wrote. The passes after a slice's first trust what the
// last one found (every write into a destination but the matrix's own is reported) and compute
// again only the destinations whose rows read the sources the blocks between wrote.
#include "engine/voices/QXOstrelVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXMoogFilter.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/voices/VoiceSupport.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace {

using voice_support::isOn;
using voice_support::roundedHeld;
using voice_support::truncated;

enum OstrelCrossModType { kOstrelLIN, kOstrelEXP, kOstrelTZ };

}  // namespace

void QXOstrelVoice::_renderBlock(float* outL, float* outR, int frames, float tempo) {
    voice_support::setLfoFade(lfoFadeRow, true,
                              {&modwheelLFOAmount, &lfoAmountPressModAmount, &lfoAmountSlideModAmount});
    const int type = roundedHeld(crossModType, -1, 3, kOstrelTZ);
    if (crossModRow) {
        if (type == kOstrelLIN) crossModRow->transform = kModTransformBipolarToUnipolar;
        if (type == kOstrelEXP) crossModRow->transform = kModTransformSquare;
        if (type == kOstrelTZ) crossModRow->transform = kModTransformLinear;
    }

    _setEnvelopes();
    env2->runGenerator(frames, tempo);
    osc1Envelope->runGenerator(frames, tempo);
    osc2Envelope->runGenerator(frames, tempo);
    env1->runGenerator(frames, tempo);
    _runLfos(frames, tempo);
    _runOscillators(frames, tempo);

    const auto destination = [&](int address) {
        return modMatrix->destinationBuffers[static_cast<std::size_t>(address)];
    };
    const float* a = modMatrix->sourceBuffers[static_cast<std::size_t>(osc1->leftSourceIndex)];
    const float* b = modMatrix->sourceBuffers[static_cast<std::size_t>(osc2->leftSourceIndex)];
    plat::vmul(a, b, destination(mixer->inputs[2].address), frames);
    modMatrix->destinationWritten(mixer->inputs[2].address);

    // the mixer's fourth input, which no row clears, is the ladder's output one loop length ago
    float* const loop = destination(mixer->inputs[3].address);
    const int length = static_cast<int>(feedback_.size());
    const int n = std::min(frames, length);
    const int first = std::min(n, length - feedbackIndex_);
    std::copy_n(feedback_.data() + feedbackIndex_, first, loop);
    std::copy_n(feedback_.data(), n - first, loop + first);

    mixer->levels[0] = osc1Level.value.load();
    mixer->levels[1] = osc2Level.value.load();
    mixer->levels[2] = ringmodLevel.value.load();
    mixer->levels[3] = filterLevel.value.load();
    mixer->runMixer(frames);

    filter->filterCutoff = filterCutoff.value.load();
    filter->filterResonance = filterResonance.value.load();
    const float* mix = modMatrix->sourceBuffers[static_cast<std::size_t>(mixer->leftSourceIndex)];
    filter->runFilter(mix, nullptr, loop, nullptr, frames);
    std::copy_n(loop, first, feedback_.data() + feedbackIndex_);
    std::copy_n(loop + first, n - first, feedback_.data());
    feedbackIndex_ = (feedbackIndex_ + n) % length;
    modMatrix->destinationWritten(mixer->inputs[3].address);

    modMatrix->rerunChangedSources(frames, {mixer->leftSourceIndex, mixer->rightSourceIndex});
    _drive(frames);

    amp->pan = pan;
    amp->runAmp(outL, outR, frames, tempo);
}

void QXOstrelVoice::_setEnvelopes() {
    struct Setting {
        QXBasicEnvelope& e;
        const QXDSPParameter &attack, &decay, &sustain, &release, &velocity;
        float releaseScale;
        const QXDSPParameter *loop, *sync;
        bool truncatedSwitches;
    };
    constexpr float kShort = voice_support::kReleaseScale;
    constexpr float kLong = voice_support::kLongReleaseScale;
    const Setting settings[] = {
        {*env1, env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity, kShort, nullptr, nullptr, false},
        {*env2, env2Attack, env2Decay, env2Sustain, env2Release, env2Velocity, kLong, &env2Loop, &env2Sync, true},
        {*osc1Envelope, osc1EnvAttack, osc1EnvDecay, osc1EnvSustain, osc1EnvRelease, osc1EnvVelocity, kShort,
         &osc1EnvLoop, &osc1EnvSync, false},
        {*osc2Envelope, osc2EnvAttack, osc2EnvDecay, osc2EnvSustain, osc2EnvRelease, osc2EnvVelocity, kShort,
         &osc2EnvLoop, &osc2EnvSync, false},
    };
    for (const Setting& s : settings) {
        voice_support::setEnvelope(s.e, s.attack, s.decay, s.sustain, s.release, s.velocity, s.releaseScale);
        if (s.loop) {
            s.e.loop = s.truncatedSwitches ? truncated(s.loop->value) != 0.0f : isOn(*s.loop);
            s.e.sync = s.truncatedSwitches ? truncated(s.sync->value) != 0.0f : isOn(*s.sync);
        }
    }
    lfoFadeEnvelope->attack = voice_support::fadeInAttack(lfoFadeIn);
    lfoFadeEnvelope->release = env1->release;
}

void QXOstrelVoice::_runLfos(int frames, float tempo) {
    if (controlTick) lfoFollowedFrequency_ = osc2->modulatedFrequency;
    float f = 0.0f;
    if (isOn(lfoBPMSync)) {
        f = lfoFreq.normalizedValue();
    } else {
        // range 2: two octaves under the second oscillator at its range 0; "osc2Tune" counts as semitones here
        const float semitones = (osc2Octave.value - 2.0f) * 12.0f + osc2Tune.value;
        const float followed = lfoFollowedFrequency_ * std::exp2(semitones / 12.0f);
        f = voice_support::lfoRangeRate(lfoRange, lfoFreq, lfoShape, followed, lfoPitchRow);
    }
    lfo->tempoSync = truncated(lfoBPMSync.value) != 0.0f;
    lfo->oscFreq = std::isfinite(f) ? f : 0.0f;
    lfo->oscWave = truncated(lfoShape.value);
    lfo->runGenerator(frames, tempo);

    voice_support::runVibrato(*vibratoLFO, *modMatrix, vibratoSpeed, vibratoAmount, frames, tempo);

    lfoFadeEnvelope->runGenerator(frames, tempo);
    modMatrix->runMatrix(frames);
    lfoAmp->runAmp(frames, tempo);
    // this slice's LFO depth and envelopes onto the oscillators
    modMatrix->rerunChangedSources(frames, {lfoAmp->sourceIndex});
}

void QXOstrelVoice::_runOscillators(int frames, float tempo) {
    // the instrument's detune arrives in cents: it tunes the oscillators, which add no hertz of their own
    // the second first: it modulates the first's phase, which a pass between them gives this slice's
    QXPhaseDistortionOscillator& o2 = *osc2;
    o2.oscFreq = 0.0f;
    o2.oscOctave = static_cast<float>(roundedHeld(osc2Octave, 0, 4, 0));
    o2.oscCents = osc2Tune.value + detune;
    o2.level = 1.0f;
    o2.oscPulsewidth = osc2PulseWidth.value.load();
    o2.oscWave = osc2Wave.value.load();
    o2.brightness = osc2Brightness.value.load();
    o2.runGenerator(frames, tempo);
    modMatrix->rerunChangedSources(frames, {o2.leftSourceIndex, o2.rightSourceIndex});

    QXPhaseDistortionOscillator& o1 = *osc1;
    o1.oscFreq = 0.0f;
    o1.oscOctave = static_cast<float>(roundedHeld(osc1Octave, 0, 4, 0));
    o1.oscCents = osc1Tune.value + detune;
    o1.level = 1.0f;
    o1.noiseAmount = voice_support::withModulation(*modMatrix, oscNoiseLevel);
    o1.brightness = osc1Brightness.value.load();
    o1.oscPulsewidth = oscPulseWidth.value.load();
    o1.oscWave = oscWave.value.load();
    o1.oscX = osc1Xmod.value.load();
    o1.oscY = osc1Ymod.value.load();
    o1.runGenerator(frames, tempo);
    // both into the mixer
    modMatrix->rerunChangedSources(frames, {o1.leftSourceIndex, o1.rightSourceIndex});
}

void QXOstrelVoice::_drive(int frames) {
    float* x = modMatrix->destinationBuffers[static_cast<std::size_t>(amp->input.address)];
    // the tone filter's right result is not used
    voice_support::driveStage(*modMatrix, outputDistortion, outputDistortionTone, *toneFilter, x, driveL_.data(),
                              driveR_.data(), frames);
    modMatrix->destinationWritten(amp->input.address);
}

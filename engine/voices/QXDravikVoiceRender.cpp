// One block of the four-oscillator voice: amplitude envelope, modulators, oscillators, amplitude or
// ring modulation, mixer, drive and "Derez", output; a matrix pass before each block that reads
// what an earlier one of the slice wrote. The block's first pass looks at every row; the later ones
// run the routings it found live (a switch since makes them look again), so the code here reports
// what it writes into the matrix's destinations.
#include "engine/voices/QXDravikVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/voices/VoiceSupport.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

using voice_support::isOn;
using voice_support::roundedHeld;
using voice_support::truncated;

constexpr float kDravikOscillatorLevel = 0.75f;
constexpr float kDravikBrightnessOffset = 0.001f;
constexpr float kDravikLfoPitchCents = 100.0f;
constexpr float kDravikSampleHoldPitchCents = 5000.0f;
constexpr float kDravikDerezHoldSeconds = 128.0f / 44100.0f;  // the longest "Derez" hold past its first sample

enum DravikCrossModType { kDravikFM, kDravikFMx, kDravikPM, kDravikAM, kDravikRM };

}  // namespace

void QXDravikVoice::_renderBlock(float* outL, float* outR, int frames, float tempo) {
    voice_support::setLfoFade(lfoFadeRow, true, {&wheelLfoAmountDepth, &lfoFadeOverride1, &lfoFadeOverride2});
    const int type = roundedHeld(crossModType, -1, 5, kDravikPM);
    // "AM", "RM" and above leave the last curve in place
    int curve = -1;
    if (type == kDravikFM) curve = kModTransformBipolarToUnipolar;
    if (type == kDravikFMx) curve = kModTransformSquare;
    if (type == kDravikPM) curve = kModTransformLinear;
    if (curve >= 0) {
        if (crossModRow) crossModRow->transform = curve;
        if (crossMod2Row) crossMod2Row->transform = curve;
    }

    _setEnvelopes();
    env1->runGenerator(frames, tempo);
    _runModulators(frames, tempo);
    _runOscillators(frames, tempo);

    float* input1 = modMatrix->destinationBuffers[static_cast<std::size_t>(mixer->inputs[0].address)];
    const float* a = modMatrix->sourceBuffers[static_cast<std::size_t>(osc1->leftSourceIndex)];
    const float* c = modMatrix->sourceBuffers[static_cast<std::size_t>(osc3->leftSourceIndex)];
    if (type == kDravikAM) {
        for (int i = 0; i < frames; ++i) input1[i] = a[i] * c[i] + a[i];
        modMatrix->destinationWritten(mixer->inputs[0].address);
    } else if (type == kDravikRM) {
        plat::vmul(a, c, input1, frames);
        modMatrix->destinationWritten(mixer->inputs[0].address);
    }

    const QXDSPParameter* levels[] = {&osc1Level, &osc2Level, &osc3Level, &osc4Level};
    const QXDSPParameter* pans[] = {&osc1Pan, &osc1Pan, &osc2Pan, &osc2Pan};
    for (std::size_t k = 0; k < 4; ++k) {
        mixer->levels[k] = levels[k]->value.load();
        mixer->pans[k] = pans[k]->value.load();
    }
    mixer->runMixer(frames);
    modMatrix->rerunMatrix(frames);

    _driveAndDerez(frames);
    amp->runAmp(outL, outR, frames, tempo);
}

void QXDravikVoice::_setEnvelopes() {
    voice_support::setEnvelope(*env1, env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity,
                               voice_support::kReleaseScale);
    lfoFadeEnvelope->attack = voice_support::fadeInAttack(lfoFadeIn);
    lfoFadeEnvelope->release = env1->release;

    struct PairEnvelope {
        QXBasicEnvelope& e;
        const QXDSPParameter &attack, &decay, &sustain, &release, &velocity, &loop, &sync;
    };
    const PairEnvelope pairs[] = {
        {*osc1Envelope, osc1EnvAttack, osc1EnvDecay, osc1EnvSustain, osc1EnvRelease, osc1EnvVelocity, osc1EnvLoop,
         osc1EnvSync},
        {*osc2Envelope, osc2EnvAttack, osc2EnvDecay, osc2EnvSustain, osc2EnvRelease, osc2EnvVelocity, osc2EnvLoop,
         osc2EnvSync},
    };
    for (const PairEnvelope& p : pairs) {
        voice_support::setEnvelope(p.e, p.attack, p.decay, p.sustain, p.release, p.velocity,
                                   voice_support::kReleaseScale);
        p.e.loop = isOn(p.loop);
        p.e.sync = isOn(p.sync);
    }
}

void QXDravikVoice::_runModulators(int frames, float tempo) {
    float f = lfoFreq.value;
    if (isOn(lfoBPMSync)) {
        f = lfoFreq.normalizedValue();
    } else if (lfoPitchRow) {
        // lfoRangeSelect is always 0: the rate in Hz and the pitch range in cents
        lfoPitchRow->amount = roundedHeld(lfoShape, 0, 4, 0) == voice_support::kSampleHoldShape
                                  ? kDravikSampleHoldPitchCents
                                  : kDravikLfoPitchCents;
    }
    lfo1->tempoSync = truncated(lfoBPMSync.value) != 0.0f;
    lfo1->oscFreq = f;
    lfo1->oscWave = truncated(lfoShape.value);
    lfo1->runGenerator(frames, tempo);

    lfo2->tempoSync = false;
    lfo2->oscFreq = lfo2Freq.value.load();
    lfo2->oscWave = truncated(lfo2Shape.value);
    lfo2->runGenerator(frames, tempo);

    voice_support::runVibrato(*vibratoLFO, *modMatrix, vibratoSpeed, vibratoAmount, frames, tempo);

    osc1Envelope->runGenerator(frames, tempo);
    osc2Envelope->runGenerator(frames, tempo);
    lfoFadeEnvelope->runGenerator(frames, tempo);
    modMatrix->runMatrix(frames);
    lfoAmp->runAmp(frames, tempo);
    // this slice's LFO depth and envelopes onto the oscillators
    modMatrix->rerunMatrix(frames);
}

void QXDravikVoice::_runOscillators(int frames, float tempo) {
    struct Setting {
        QXPhaseDistortionOscillator& osc;
        const QXDSPParameter &octave, &tune, &shape, &bright;
        float wave;
    };
    // the second and fourth first: they modulate the phases of the first and third, which a pass
    // between them gives this slice's; a pass after all four takes them into the mixer
    const Setting settings[] = {
        {*osc2, osc2Octave, osc2Tune, osc2Shape, osc2Brightness, 1.0f},
        {*osc4, osc4Octave, osc4Tune, osc4Shape, osc4Brightness, 0.0f},
        {*osc1, osc1Octave, osc1Tune, osc1Shape, osc1Brightness, 0.0f},
        {*osc3, osc3Octave, osc3Tune, osc3Shape, osc3Brightness, 1.0f},
    };
    for (std::size_t k = 0; k < 4; ++k) {
        const Setting& s = settings[k];
        // the instrument's detune arrives in cents: it tunes the oscillator, which adds no hertz of its own
        s.osc.oscFreq = 0.0f;
        s.osc.oscOctave = static_cast<float>(roundedHeld(s.octave, 0, 4, 1) - 1);
        s.osc.oscCents = s.tune.value + detune;
        s.osc.level = kDravikOscillatorLevel;
        s.osc.oscPulsewidth = s.shape.value.load();
        s.osc.oscWave = s.wave;
        s.osc.brightness = s.bright.value - kDravikBrightnessOffset;
        s.osc.runGenerator(frames, tempo);
        if (k % 2 == 1) modMatrix->rerunMatrix(frames);
    }
}

void QXDravikVoice::_driveAndDerez(int frames) {
    float* L = modMatrix->destinationBuffers[static_cast<std::size_t>(amp->input.address)];
    float* R = modMatrix->destinationBuffers[static_cast<std::size_t>(amp->input2.address)];
    const float drive = voice_support::withModulation(*modMatrix, outputDistortion);
    // hold samples past the first: up to 2.9 ms (128 samples at 44.1 kHz), whatever the block size
    const float derez = outputDistortionDerez.normalizedValue() * kDravikDerezHoldSeconds * sampleRate;
    // NaN counts as not above 0
    if (!(drive > 0.0f) && !(derez > 0.0f)) return;

    float* xL = driveL_.data();
    float* xR = driveR_.data();
    const float g = 1.0f + voice_support::kDriveGain * (drive == drive ? drive : 0.0f);
    plat::vsmul(L, g, xL, frames);
    plat::vsmul(R, g, xR, frames);
    plat::vtanh(xL, xL, frames);
    plat::vtanh(xR, xR, frames);

    // the hold saturates, and NaN holds nothing; it runs on across blocks, so the block size
    // changes nothing
    const float h = derez > 0.0f ? std::min(1.0f + derez, static_cast<float>(std::numeric_limits<int>::max() / 2))
                                 : 1.0f;
    const int H = std::max(1, static_cast<int>(h));
    int position = derezPosition_ < H ? derezPosition_ : 0;
    for (int i = 0; i < frames; ++i) {
        if (position == 0) {
            heldSampleL = xL[i];
            heldSampleR = xR[i];
        } else {
            xL[i] = heldSampleL;
            xR[i] = heldSampleR;
        }
        if (++position >= H) position = 0;
    }
    derezPosition_ = position;

    voice_support::setDriveTone(*toneFilter, toneAmount.value);
    toneFilter->runFilter(xL, xR, L, R, frames);
    modMatrix->destinationWritten(amp->input.address);
    modMatrix->destinationWritten(amp->input2.address);
}

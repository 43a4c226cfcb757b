// What the two wavetable mono voices share. They name their common parameters, blocks and rows
// alike, so each piece here is a template over the voice: the 47 parameters both register first,
// the nine blocks, the rows both add first, the envelope settings, the LFO rate and run, the
// oscillator settings, the note gates and the rate change.
#pragma once

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/voices/VoiceSupport.h"

#include <cmath>
#include <initializer_list>
#include <memory>

namespace mono_voice {

// Registers the voice's MonoVoiceParameters, oscWave to modwheelAmpModAmount, from address `first`
// and sets the exponential display of the levels, resonance, filter depths and drive; returns the
// registration going on after them. Only the sub wave's default differs between the voices.
template <typename Voice>
voice_support::ConsecutiveParameters addSharedParameters(Voice& v, int first, float subWaveDefault) {
    using U = QXDSPParameterUnit;
    voice_support::ConsecutiveParameters add(v, first);
    add(v.oscWave, "oscWave", "WAVESHAPE", 0, 1, 0, U::Generic, {"SAW", "SQU"});
    add(v.oscPulseWidth, "oscPulseWidth", "Pulsewidth", 0, 1, 0.5f, U::Generic);
    add(v.oscMainLevel, "oscMainLevel", "VCO Level", 0, 1.25f, 0.5f, U::Generic);
    add(v.oscNoiseLevel, "oscNoiseLevel", "Noise Level", 0, 1, 0, U::Generic);
    add(v.oscSubLevel, "oscSubLevel", "Sub Level", 0, 1.25f, 0, U::Generic);
    add(v.oscSubWave, "oscSubWave", "Sub Wave", 0, 1, subWaveDefault, U::Indexed, {"SIN", "SQU"});
    add(v.oscSubOctave, "oscSubOctave", "Sub Octave", 0, 2, 1, U::Indexed, {"-2", "-1", "0"});
    add(v.oscSubDetune, "oscSubDetune", "Sub Detune", 0, 7, 0, U::Generic, {"0", "5th"});
    add(v.oscEnvModAmount, "oscEnvModAmount", "ENV > PW", -1, 1, 0, U::Generic);
    add(v.oscLFOModAmount, "oscLFOModAmount", "LFO > Freq", 0, 1, 0, U::Generic);
    add(v.oscPulsewidthLFOModAmount, "oscPulsewidthLFOModAmount", "LFO > PW", 0, 1, 0, U::Generic);
    add(v.oscWaveLFOModAmount, "oscWaveLFOModAmount", "LFO > Shape", 0, 1, 0, U::Generic);
    add(v.lfoAmount, "lfoAmount", "LFO Amount", 0, 1, 0, U::Generic);
    add(v.lfoFreq, "lfoFreq", "LFO Frequency", 0.1f, 10, 0.5f, U::Hertz);
    add(v.lfoShape, "lfoShape", "LFO Shape", 0, 4, 0, U::Indexed, {"SIN", "SAW", "SQU", "TRI", "S/H"});
    add(v.lfoFadeIn, "lfoFadeIn", "LFO Fade In", 0, 1, 0, U::Generic);
    add(v.lfoBPMSync, "lfoBPMSync", "LFO BPM Sync", 0, 1, 0, U::Boolean);
    add(v.lfoKeySync, "lfoKeySync", "LFO Key Sync", 0, 1, 0, U::Boolean);
    add(v.lfoRange, "lfoRange", "LFO Range", 0, 2, 0, U::Generic);
    add(v.filterCutoff, "filterCutoff", "Cutoff", 20, 20000, 1000, U::Hertz);
    add(v.filterResonance, "filterResonance", "Q", 0, 1, 0.1f, U::Generic);
    add(v.filterMode, "filterMode", "Mode", 0, 1, 0, U::Generic, {"LP", "NOTCH", "HP"});
    add(v.filterEnvModAmount, "filterEnvModAmount", "ENV > Cutoff", -1, 1, 0, U::Generic);
    add(v.filterLFOModAmount, "filterLFOModAmount", "LFO > Cutoff", 0, 1, 0, U::Generic);
    add(v.filterModeModAmount, "filterModeModAmount", "LFO > Mode", 0, 1, 0, U::Generic);
    add(v.filterModeEnvModAmount, "filterModeEnvModAmount", "ENV > Mode", -1, 1, 0, U::Generic);
    add(v.filterKeyTrackAmount, "filterKeyTrackAmount", "Keytrack", 0, 1, 0, U::Generic);
    add(v.filterQLFOAmount, "filterQLFOAmount", "LFO -> Q", 0, 1, 0, U::Generic);
    voice_support::addEnvelopeParameters(add, "env1", v.env1Attack, v.env1Decay, v.env1Sustain, v.env1Release,
                                         v.env1Velocity);
    voice_support::addEnvelopeParameters(add, "env2", v.env2Attack, v.env2Decay, v.env2Sustain, v.env2Release,
                                         v.env2Velocity, &v.env2Loop, &v.env2Sync, voice_support::kModulationEnvelope);
    add(v.outputDistortion, "outputDistortion", "Drive", 0, 1, 0, U::Generic);
    add(v.outputDistortionTone, "outputDistortionTone", "Tone", -1, 1, 0, U::Generic);
    voice_support::addWheelDepths(add, v.modwheelFilterFreqAmount, v.modwheelFilterModeAmount, v.modwheelLFOAmount,
                                  v.modwheelLFOFreqAmount);
    add(v.modwheelAmpModAmount, "modwheelAmpModAmount", "WHEEL > AMP", 0, 1, 0, U::Generic);

    for (QXDSPParameter* p : {&v.oscMainLevel, &v.oscNoiseLevel, &v.oscSubLevel, &v.filterResonance,
                              &v.filterEnvModAmount, &v.filterLFOModAmount, &v.outputDistortion})
        p->flags = kQXDSPParameterExponentialFlags;
    return add;
}

// Builds the nine blocks and registers their sources with the voice's matrix, in this order.
template <typename Voice>
void buildBlocks(Voice& v, int* counter) {
    const float sr = v.sampleRate;
    const int frames = v.maxFrames;
    v.toneFilter = std::make_unique<QXBiquadFilter>(QXBiquadPeak, voice_support::kToneStartCentre, 1, 2, sr);
    v.osc = std::make_unique<QXWavetableOscillator>(sr, frames, 1, counter);
    v.filter = std::make_unique<QXSEMFilter>(sr, counter);
    v.lfo = std::make_unique<QXVAOscillator>(sr, frames, counter, true);
    v.env1 = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    v.env2 = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    v.lfoFadeEnvelope = std::make_unique<QXBasicEnvelope>(sr, frames, counter);
    v.amp = std::make_unique<QXVAAmp>(sr, counter);
    v.lfoAmp = std::make_unique<QXVAAmp>(sr, counter);

    v.lfo->generatorMode = 0;
    v.lfo->lfoMode = true;
    v.lfo->level = 1.0f;

    QXDSPModMatrix* m = v.modMatrix;
    v.osc->setModMatrix(m, false, false);
    v.lfo->setModMatrix(m, false, false);
    v.filter->setModMatrix(m);  // registers no source
    for (QXBasicEnvelope* e : {v.env1.get(), v.env2.get(), v.lfoFadeEnvelope.get()}) e->setModMatrix(m);
    v.amp->setModMatrix(m);
    v.lfoAmp->setModMatrix(m);
    v.amp->volume = 0.0f;  // the squared amplitude envelope alone sets the gain
}

// Adds the rows both voices open with, from the oscillator into the amplifier to env1 onto the
// amplifier's volume, and returns the LFO's row into its depth amplifier.
template <typename Voice>
QXDSPModMatrix::modMatrixRow* addSharedRows(Voice& v) {
    QXDSPModMatrix& m = *v.modMatrix;
    constexpr int copy = kModTransformLinear;
    constexpr int wheel = kModTransformSignedMidiSquare;
    const int lfoOut = v.lfoAmp->sourceIndex;
    const int env2Out = v.env2->sourceIndex;
    const int pitch = v.osc->oscFreq.address;
    const int shape = v.osc->oscWave.address;
    const int width = v.osc->oscPulsewidth.address;
    const int cutoff = v.filter->filterCutoff.address;
    const int mode = v.filter->filterMode.address;

    m.addRow(v.osc->leftSourceIndex, v.amp->input.address, nullptr, 0.75f, copy);
    QXDSPModMatrix::modMatrixRow* lfoInput =
        m.addRow(v.lfo->leftSourceIndex, v.lfoAmp->input.address, nullptr, 1, kModTransformBipolarToUnipolar);
    v.lfoFadeRow = m.addRow(v.lfoFadeEnvelope->sourceIndex, v.lfoAmp->volume.address, nullptr, 1, copy);
    m.addRow(kModSourceNote, pitch, nullptr, 1, copy);
    m.addRow(kModSourcePitchWheel, pitch, nullptr, 1, copy);
    // the envelopes read their gate from the gate handlers, not from these rows: they change no sound
    for (QXBasicEnvelope* e : {v.env1.get(), v.env2.get(), v.lfoFadeEnvelope.get()})
        m.addRow(kModSourceSmoothedGate, e->envGate.address, nullptr, 1, copy);
    m.addRow(kModSourceModWheel, cutoff, &v.modwheelFilterFreqAmount, 1, wheel);
    m.addRow(kModSourceModWheel, mode, &v.modwheelFilterModeAmount, 1, wheel);
    m.addRow(kModSourceModWheel, v.lfo->oscFreq.address, &v.modwheelLFOFreqAmount, 10, wheel);
    m.addRow(kModSourceModWheel, v.lfoAmp->volume.address, &v.modwheelLFOAmount, 1, wheel);
    m.addRow(kModSourceModWheel, v.amp->max.address, &v.modwheelAmpModAmount, 1, wheel);
    v.lfoPitchRow = m.addRow(lfoOut, v.osc->oscCents.address, &v.oscLFOModAmount, 100, copy);
    m.addRow(lfoOut, shape, &v.oscWaveLFOModAmount, 1, copy);
    m.addRow(lfoOut, width, &v.oscPulsewidthLFOModAmount, 0.5f, copy);
    m.addRow(env2Out, width, &v.oscEnvModAmount, 0.5f, copy);
    m.addRow(lfoOut, cutoff, &v.filterLFOModAmount, 1, copy);
    m.addRow(lfoOut, mode, &v.filterModeModAmount, 1, copy);
    m.addRow(lfoOut, v.filter->filterResonance.address, &v.filterQLFOAmount, 1, copy);
    m.addRow(env2Out, cutoff, &v.filterEnvModAmount, 1, kModTransformFourth);
    m.addRow(env2Out, mode, &v.filterModeEnvModAmount, 1, copy);
    m.addRow(kModSourceNote, cutoff, &v.filterKeyTrackAmount, 0.0001f, copy);
    m.addRow(v.env1->sourceIndex, v.amp->volume.address, nullptr, 1, kModTransformSquare);
    return lfoInput;
}

// Sets env1, the looping and syncing env2 (long release) and the LFO fade-in envelope.
template <typename Voice>
void setEnvelopes(Voice& v) {
    voice_support::setEnvelope(*v.env1, v.env1Attack, v.env1Decay, v.env1Sustain, v.env1Release, v.env1Velocity,
                               voice_support::kReleaseScale);
    QXBasicEnvelope& e2 = *v.env2;
    e2.sync = voice_support::truncated(v.env2Sync.value) != 0.0f;
    e2.loop = voice_support::truncated(v.env2Loop.value) != 0.0f;
    voice_support::setEnvelope(e2, v.env2Attack, v.env2Decay, v.env2Sustain, v.env2Release, v.env2Velocity,
                               voice_support::kLongReleaseScale);
    QXBasicEnvelope& fade = *v.lfoFadeEnvelope;
    fade.attack = voice_support::fadeInAttack(v.lfoFadeIn);
    fade.sustain = 1.0f;
    fade.release = v.env1->release;
}

// The start of a block after the base's work: the LFO fade row runs with a fade-in and every
// depth on the LFO's amount at 0; without a fade-in the LFO runs at full depth, with one its depth
// comes from the rows alone; then the envelope settings. False while no note has started the voice.
template <typename Voice>
bool beginBlock(Voice& v, std::initializer_list<const QXDSPParameter*> lfoAmountDepths) {
    // NaN counts as not 0
    const bool fadeIn = !(v.lfoFadeIn.value == 0.0f);
    voice_support::setLfoFade(v.lfoFadeRow, fadeIn, lfoAmountDepths);
    v.lfoAmp->volume = fadeIn ? 0.0f : v.lfoAmp->volume.maximum;
    setEnvelopes(v);
    return v.newNote;
}

// The filter's cutoff, resonance and mode from their parameters.
template <typename Voice>
void setFilter(Voice& v) {
    v.filter->filterCutoff = v.filterCutoff.value.load();
    v.filter->filterResonance = v.filterResonance.value.load();
    v.filter->filterMode = v.filterMode.value.load();
}

// The LFO rate before any guard: the normalised frequency when synced to tempo, else by range,
// where range 2 follows the sub-oscillator's pitch (from the oscillator's unscaled frequency at the
// last control period's end).
template <typename Voice>
float lfoRate(Voice& v) {
    if (v.controlTick) v.lfoFollowedFrequency = v.osc->modulatedFrequency;
    if (voice_support::isOn(v.lfoBPMSync)) return v.lfoFreq.normalizedValue();
    const float semitones = 12.0f * (v.oscSubOctave.value - 2.0f) + v.oscSubDetune.value;
    const float sub = v.lfoFollowedFrequency * std::exp2(semitones / 12.0f);
    return voice_support::lfoRangeRate(v.lfoRange, v.lfoFreq, v.lfoShape, sub, v.lfoPitchRow);
}

// Runs the LFO at `rate` Hz (already guarded by the voice) with its sync and shape.
template <typename Voice>
void runLfo(Voice& v, float rate, int frames, float tempo) {
    QXVAOscillator& l = *v.lfo;
    l.tempoSync = voice_support::truncated(v.lfoBPMSync.value) != 0.0f;
    l.oscFreq = rate;
    l.oscWave = voice_support::truncated(v.lfoShape.value);
    l.runGenerator(frames, tempo);
}

// The modulation of a slice before its oscillator: the envelopes and the LFO fade-in, a matrix pass
// into the LFO's depth amplifier, the amplifier, then a pass that brings this slice's LFO depth
// and envelopes to the oscillator, the filter and the output amplifier (the LFO has run).
template <typename Voice>
void runModulation(Voice& v, int frames, float tempo) {
    v.lfoFadeEnvelope->runGenerator(frames, tempo);
    v.env1->runGenerator(frames, tempo);
    v.env2->runGenerator(frames, tempo);
    v.modMatrix->runMatrix(frames);
    v.lfoAmp->runAmp(frames, tempo);
    v.modMatrix->runMatrix(frames);
}

// Sets and runs the wavetable oscillator; a NaN sub wave reads as `subSquareFallback`.
template <typename Voice>
void runOscillator(Voice& v, int frames, float tempo, int subSquareFallback) {
    QXWavetableOscillator& o = *v.osc;
    o.referenceFrequency = v.targetFrequency;
    // the instrument's detune arrives in cents: it tunes the oscillator, which adds no hertz of its own
    o.oscFreq = 0.0f;
    o.oscCents = v.detune;
    o.level = v.oscMainLevel.value.load();
    o.noiseAmount = voice_support::withModulation(*v.modMatrix, v.oscNoiseLevel);
    o.subLevel = voice_support::withModulation(*v.modMatrix, v.oscSubLevel);
    // "-2" divides by 2 (two octaves down), "-1" by 1, "0" plays at the oscillator's pitch
    o.subDivider = voice_support::truncatedInt(2.0f - v.oscSubOctave.value, 1);
    o.subSemitones = v.oscSubDetune.value;
    o.subSquare = voice_support::truncatedInt(v.oscSubWave.value, subSquareFallback);
    o.oscPulsewidth = v.oscPulseWidth.value.load();
    o.oscWave = v.oscWave.value.load();
    o.runGenerator(frames, tempo);
}

// After the base's note gate: the voice's envelope settings first (a fresh voice's first note
// takes them too), env1 and env2 peak by the velocity, the fade-in envelope at 1, and key sync
// restarts the LFO on a gate-on (a NaN key-sync value counts as on).
template <typename Voice>
void gateNote(Voice& v, int gate, int velocity) {
    setEnvelopes(v);
    const auto peak = voice_support::velocityPeak(velocity);
    v.env1->setGate(gate, peak);
    v.env2->setGate(gate, peak);
    v.lfoFadeEnvelope->setGate(gate, 1.0f);
    if (voice_support::keySyncRestarts(v.lfoKeySync, gate)) v.lfo->resetPhase();
}

// Opens or closes the three envelopes at peak 1, with the voice's settings.
template <typename Voice>
void gateEnvelopes(Voice& v, int gate) {
    v.gate = gate;
    setEnvelopes(v);
    for (QXBasicEnvelope* e : {v.env1.get(), v.env2.get(), v.lfoFadeEnvelope.get()}) e->setGate(gate, 1.0f);
}

// Clears what can hold a NaN for good: filter states, phases and the matrix's buffers.
template <typename Voice>
void clearState(Voice& v) {
    v.filter->clearStates();
    v.toneFilter->clearStates();
    v.osc->primaryPhase = 0.0f;
    v.osc->secondaryPhase = QXWavetableOscillator::kTableLength / 2;
    v.osc->subPhase = 0.0f;
    v.lfo->resetPhase();
    voice_support::clearVoiceState(v);
}

// Takes a new rate to the voice and every block; returns false, changing nothing, for a rate or
// block size of 0 or not finite.
template <typename Voice>
bool prepareBlocks(Voice& v, float sampleRate, int maxFrames) {
    if (!voice_support::prepareVoice(v, sampleRate, maxFrames,
                                     {v.osc.get(), v.lfo.get(), v.env1.get(), v.env2.get(), v.lfoFadeEnvelope.get(),
                                      v.amp.get(), v.lfoAmp.get()}))
        return false;
    voice_support::setFilterRate(*v.filter, sampleRate);
    // the tone filter follows too, so its bell stays at its centre in Hz
    v.toneFilter->setSampleRate(sampleRate);
    return true;
}

}  // namespace mono_voice

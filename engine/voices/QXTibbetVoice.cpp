/*
 * Builds and renders a voice whose blocks are joined by the rows of one modulation matrix.
 * Construction registers the parameters, creates the blocks and then adds rows between the blocks'
 * addresses. Each slice copies parameter values into the blocks and runs the matrix twice: once to
 * deliver note, wheel and gate modulation, and once to carry the new oscillator and envelope
 * output to the amplifier. The newNote flag decides whether a slice gets past the LFO and the
 * first pass, and it is cleared here once a released note is silent.
 */
#include "engine/voices/QXTibbetVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/voices/VoiceSupport.h"

#include <algorithm>
#include <cmath>

namespace {

// Fixed gain of the oscillator's row into the amplifier: a sample of 1.0 arrives as 0.75.
constexpr float kTibbetOscillatorToAmp = 0.75f;
constexpr float kTibbetWheelToLfoRate = 10.0f;  // Hz at a full wheel and full depth
constexpr float kTibbetKeyTrack = 0.0001f;      // of the note frequency into the (unheard) cutoff
// Must stay equal to the maximum registered for lfoFreq, or the synced value no longer tops out at
// 1.
constexpr float kTibbetLfoRateMaximum = 10.0f;  // "lfoFreq" maximum: its normalized value when synced

}  // namespace

QXTibbetVoice::QXTibbetVoice(float sampleRate, int maxFrames, int addressBase)
    : QXSiblingVoice(sampleRate, maxFrames, addressBase) {
    // _addRows reads addresses and source indices out of the blocks, so _buildBlocks has to run
    // before it.
    voice_support::buildVoice(*this, &QXTibbetVoice::_registerParameters, &QXTibbetVoice::_buildBlocks,
                              &QXTibbetVoice::_addRows);
    voice_support::startAtInitialNote(*this);
}

QXTibbetVoice::~QXTibbetVoice() {
    // Default destruction would go in reverse declaration order: amp, env1, lfo, filter,
    // oscillator. These resets set a different order, with the oscillator second, and all of it
    // happens before the base is destroyed.
    amp.reset();
    oscillator.reset();
    env1.reset();
    lfo.reset();
    filter.reset();
}

// Each parameter has a fixed offset from `a`, from 0 to 32, which makes the 33 of kParameterCount.
// Inserting one in the middle moves the address of every later one.
void QXTibbetVoice::_registerParameters(int a) {
    using U = QXDSPParameterUnit;
    // Two names over a continuous range: the render passes the value on unrounded, so 0.5 lies
    // between SAW and SQU.
    initParameter("oscWave", "WAVESHAPE", a, 0, 1, {"SAW", "SQU"}, U::Generic, 0, &oscWave);
    initParameter("oscPulseWidth", "Pulsewidth", a + 1, 0, 1, {}, U::Generic, 0.5f, &oscPulseWidth);
    initParameter("oscMainLevel", "VCO Level", a + 2, 0, 1.25f, {}, U::Generic, 0.5f, &oscMainLevel);
    initParameter("oscEnvModAmount", "ENV > PW", a + 3, -1, 1, {}, U::Generic, 0, &oscEnvModAmount);
    initParameter("oscLFOModAmount", "LFO > Freq", a + 4, 0, 1, {}, U::Generic, 0, &oscLFOModAmount);
    initParameter("oscPulsewidthLFOModAmount", "LFO > PW", a + 5, 0, 1, {}, U::Generic, 0,
                  &oscPulsewidthLFOModAmount);
    initParameter("oscWaveLFOModAmount", "LFO > Shape", a + 6, 0, 1, {}, U::Generic, 0, &oscWaveLFOModAmount);
    initParameter("lfoAmount", "LFO Amount", a + 7, 0, 1, {}, U::Generic, 0, &lfoAmount);
    initParameter("lfoFreq", "LFO Frequency", a + 8, 0.1f, 10, {}, U::Hertz, 0.5f, &lfoFreq);
    initParameter("lfoShape", "LFO Shape", a + 9, 0, 4, {"SIN", "SAW", "SQU", "TRI", "S/H"}, U::Indexed, 0,
                  &lfoShape);
    initParameter("lfoFadeIn", "LFO Fade In", a + 10, 0, 1, {}, U::Generic, 0, &lfoFadeIn);
    initParameter("lfoBPMSync", "LFO BPM Sync", a + 11, 0, 1, {}, U::Boolean, 0, &lfoBPMSync);
    initParameter("lfoKeySync", "LFO Key Sync", a + 12, 0, 1, {}, U::Boolean, 0, &lfoKeySync);
    initParameter("lfoRange", "LFO Range", a + 13, 0, 2, {}, U::Generic, 0, &lfoRange);
    initParameter("filterCutoff", "Cutoff", a + 14, 20, 20000, {}, U::Hertz, 1000, &filterCutoff);
    initParameter("filterResonance", "Q", a + 15, 0, 1, {}, U::Generic, 0.1f, &filterResonance);
    initParameter("filterMode", "Mode", a + 16, 0, 1, {"LP", "NOTCH", "HP"}, U::Generic, 0, &filterMode);
    initParameter("filterEnvModAmount", "ENV > Cutoff", a + 17, -1, 1, {}, U::Generic, 0, &filterEnvModAmount);
    initParameter("filterLFOModAmount", "LFO > Cutoff", a + 18, 0, 1, {}, U::Generic, 0, &filterLFOModAmount);
    initParameter("filterModeModAmount", "LFO > Mode", a + 19, 0, 1, {}, U::Generic, 0, &filterModeModAmount);
    initParameter("filterModeEnvModAmount", "ENV > Mode", a + 20, -1, 1, {}, U::Generic, 0,
                  &filterModeEnvModAmount);
    initParameter("filterKeyTrackAmount", "Keytrack", a + 21, 0, 1, {}, U::Generic, 0, &filterKeyTrackAmount);
    initParameter("filterQLFOAmount", "LFO -> Q", a + 22, 0, 1, {}, U::Generic, 0, &filterQLFOAmount);
    // Attack alone among the envelope times has a minimum above 0.
    initParameter("env1Attack", "Attack", a + 23, 0.001f, 1, {}, U::Generic, 0.01f, &env1Attack);
    initParameter("env1Decay", "Decay", a + 24, 0, 1, {}, U::Generic, 0.7f, &env1Decay);
    initParameter("env1Sustain", "Sustain", a + 25, 0, 1, {}, U::Generic, 0.8f, &env1Sustain);
    initParameter("env1Release", "Release", a + 26, 0, 1, {}, U::Generic, 0.1f, &env1Release);
    initParameter("env1Velocity", "Velocity", a + 27, 0, 1, {}, U::Generic, 0, &env1Velocity);
    initParameter("modwheelFilterFreqAmount", "WHEEL > Freq", a + 28, 0, 1, {}, U::Generic, 0,
                  &modwheelFilterFreqAmount);
    initParameter("modwheelFilterModeAmount", "WHEEL > F.Mode", a + 29, 0, 1, {}, U::Generic, 0,
                  &modwheelFilterModeAmount);
    initParameter("modwheelLFOAmount", "WHEEL > LFO AMT", a + 30, 0, 1, {}, U::Generic, 0, &modwheelLFOAmount);
    initParameter("modwheelLFOFreqAmount", "WHEEL > LFO FREQ", a + 31, 0, 1, {}, U::Generic, 0,
                  &modwheelLFOFreqAmount);
    initParameter("modwheelAmpModAmount", "WHEEL > AMP", a + 32, 0, 1, {}, U::Generic, 0, &modwheelAmpModAmount);

    // A plain assignment, so it replaces whatever flags these four had instead of adding to them.
    for (QXDSPParameter* p : {&oscMainLevel, &filterResonance, &filterEnvModAmount, &filterLFOModAmount})
        p->flags = kQXDSPParameterExponentialFlags;
}

// All the constructors advance the same counter, so the order of creation decides the numbers each
// block draws from it.
void QXTibbetVoice::_buildBlocks(int* counter) {
    const float sr = sampleRate;
    oscillator = std::make_unique<QXWavetableOscillator>(sr, maxFrames, 1, counter);
    filter = std::make_unique<QXSEMFilter>(sr, counter);
    lfo = std::make_unique<QXVAOscillator>(sr, maxFrames, counter, true);
    env1 = std::make_unique<QXBasicEnvelope>(sr, maxFrames, counter);
    amp = std::make_unique<QXVAAmp>(sr, counter);

    lfo->generatorMode = 0;
    lfo->lfoMode = true;
    lfo->level = 1.0f;

    // Sharing the voice's one matrix is what lets a row link one block's output to another's
    // input.
    oscillator->setModMatrix(modMatrix, false, false);
    filter->setModMatrix(modMatrix);
    lfo->setModMatrix(modMatrix, false, false);
    env1->setModMatrix(modMatrix);
    amp->setModMatrix(modMatrix);
    amp->volume = 0.0f;  // the envelope row alone sets the gain
}

// A row names its source, its destination, an optional depth parameter, a fixed scale and a
// transform. Where the depth is nullptr, no parameter controls the row. Keep the number of rows in
// step with kRowCount.
void QXTibbetVoice::_addRows() {
    QXDSPModMatrix& m = *modMatrix;
    const int pitch = oscillator->oscFreq.address;
    const int cutoff = filter->filterCutoff.address;
    // The amplifier gets its audio through this row, not as a buffer argument, so the oscillator
    // must run before the matrix pass that precedes runAmp.
    m.addRow(oscillator->leftSourceIndex, amp->input.address, nullptr, kTibbetOscillatorToAmp, kModTransformLinear);
    m.addRow(kModSourceNote, pitch, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourcePitchWheel, pitch, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourceSmoothedGate, env1->envGate.address, nullptr, 1.0f, kModTransformLinear);
    m.addRow(kModSourceModWheel, cutoff, &modwheelFilterFreqAmount, 1.0f, kModTransformSignedMidiSquare);
    m.addRow(kModSourceModWheel, filter->filterMode.address, &modwheelFilterModeAmount, 1.0f,
             kModTransformSignedMidiSquare);
    m.addRow(kModSourceModWheel, lfo->oscFreq.address, &modwheelLFOFreqAmount, kTibbetWheelToLfoRate,
             kModTransformSignedMidiSquare);
    m.addRow(kModSourceModWheel, amp->max.address, &modwheelAmpModAmount, 1.0f, kModTransformSignedMidiSquare);
    m.addRow(kModSourceNote, cutoff, &filterKeyTrackAmount, kTibbetKeyTrack, kModTransformLinear);
    // Squaring turns an envelope level of 0.5 into a gain of 0.25, while 0 stays 0, which lets a
    // released note reach exact silence.
    m.addRow(env1->sourceIndex, amp->volume.address, nullptr, 1.0f, kModTransformSquare);
    m.addRow(kModSourceVelocity, env1->envMax.address, &env1Velocity, 1.0f, kModTransformMidi);
}

// Changes no state: a sounding note plays on, and _renderBlock clears the filter and envelope once
// the note is silent.
void QXTibbetVoice::reset() {}

void QXTibbetVoice::prepare(float sampleRate, int maxFrames) {
    // The filter is not in this list because it takes a rate but no block size. When the new
    // settings are refused, the early return leaves its rate alone too.
    if (!voice_support::prepareVoice(*this, sampleRate, maxFrames, {oscillator.get(), lfo.get(), env1.get(), amp.get()}))
        return;
    voice_support::setFilterRate(*filter, sampleRate);
}

// Does not set newNote, so an idle voice stays idle until a note gate arrives.
void QXTibbetVoice::setGate(int gate) {
    this->gate = gate;
    _setEnvelope();
    env1->setGate(gate, 1.0f);
    pitchBendOffset = 0.0f;
}

// The envelope takes the voice's settings before it opens, so a fresh voice's first note has them.
void QXTibbetVoice::_gateNote(int gate, int velocity) {
    _setEnvelope();
    env1->setGate(gate, voice_support::velocityPeak(velocity));
    // setGate has no such step, so a gate without a note leaves the LFO's phase running.
    if (voice_support::keySyncRestarts(lfoKeySync, gate)) lfo->resetPhase();
}

// Runs on every gate and every slice, so a changed setting reaches a held note at the next slice.
void QXTibbetVoice::_setEnvelope() {
    voice_support::setEnvelope(*env1, env1Attack, env1Decay, env1Sustain, env1Release, env1Velocity,
                               voice_support::kReleaseScale);
}

void QXTibbetVoice::_renderBlock(float* left, float* right, int frames, float tempo) {
    _setEnvelope();

    // Truncation means 0.9 still counts as off and 1 as on.
    const bool synced = std::trunc(lfoBPMSync.value.load()) != 0.0f;
    lfo->tempoSync = synced;
    // A setting of 5 becomes 0.5 when synced and stays 5 Hz otherwise.
    lfo->oscFreq = synced ? lfoFreq.value / kTibbetLfoRateMaximum : lfoFreq.value.load();
    const float shape = lfoShape.value;
    // 2.7 selects shape 2 (SQU); a NaN or infinite value falls back to 0 (SIN).
    lfo->oscWave = std::isfinite(shape) ? std::trunc(shape) : 0.0f;
    lfo->runGenerator(frames, tempo);

    // Delivers pitch, wheel and gate modulation before the oscillator and envelope run.
    modMatrix->runMatrix(frames);
    // An idle voice has kept its LFO and matrix current by now, and leaves both output channels
    // untouched.
    if (!newNote) return;

    QXWavetableOscillator& osc = *oscillator;
    osc.referenceFrequency = targetFrequency;
    // the instrument's detune arrives in cents: it tunes the oscillator, which adds no hertz of its own
    osc.oscFreq = 0.0f;
    osc.oscCents = detune;
    osc.level = oscMainLevel.value.load();
    osc.noiseAmount = 0.0f;
    osc.subLevel = 0.0f;
    osc.oscPulsewidth = oscPulseWidth.value.load();
    osc.oscWave = oscWave.value.load();
    osc.runGenerator(frames, tempo);

    filter->filterCutoff = filterCutoff.value.load();
    filter->filterResonance = filterResonance.value.load();
    filter->filterMode = filterMode.value.load();

    // Needs the gate and velocity rows from the first pass, and must finish before the second, or
    // the amplifier would work with the previous slice's level.
    env1->runGenerator(frames, tempo);
    // this slice's oscillator and envelope into the amplifier
    modMatrix->runMatrix(frames);

    amp->pan = pan;
    amp->runAmp(left, right, frames, tempo);

    // idle once a released note's control period sums to exactly 0
    if (_releasedPeriodSilent(left, frames)) {
        // The check adds up the whole control period, so it has to be called on every rendered
        // slice. With a period cut into slices of 40 and 24 frames, it can succeed only after the
        // 24. Clearing newNote makes later slices return early.
        filter->reset();
        env1->reset();
        newNote = false;
    }
}

// Construction, preparation and the block render of the product voice: parameters into block
// settings, three matrix passes between the blocks, saturation, the two sends, the sequencer.
#include "engine/voice/QXTessarynVoice.h"

#include "engine/blocks/EnvelopeRoutines.h"
#include "engine/blocks/QXADEnvelope.h"
#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPMIDIQuantizer.h"
#include "engine/voice/QXVoiceSends.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <initializer_list>

namespace {

constexpr float kInitialNoteFrequency = 88.0f;
constexpr float kOscillatorFrequencyMaximum = 100.0f;
constexpr float kOscillatorLevel = 0.95f;
constexpr float kBrightnessOffset = 0.001f;
constexpr float kDetuneCents = 25.0f;  // cents per unit of "globalDetune"
constexpr double kLevelRampSeconds = 0.35;
constexpr float kMaxSampleRate = 1536000.0f;
constexpr float kGateEnvelopeRise = 0.001f;
constexpr float kGateEnvelopeRiseRange = 5.0f;
constexpr int kTransportPlaying = 2;
constexpr int kMaxDividerExponent = 30;
// Clock dividers of the sequencer rows by "seqClockDivisionSeq1/2".
constexpr std::array<int, 7> kRowDividers = {1, 2, 3, 4, 6, 8, 16};
// Row values are step notes over an octave, so a row's modulation stays finite.
constexpr float kRowNoteScale = 12.0f;

enum AmpMode { kAmpThru, kAmpEnv1, kAmpEnv2, kAmpBoth, kAmpLeftRight, kAmpGate, kAmpModeCount };
struct AmpRowAmounts {
    float env1;
    float env2;
    float env2Right;
    float gate;
    bool leftRight;
};
constexpr std::array<AmpRowAmounts, kAmpModeCount> kVoiceAmpModes = {{
    {0.0f, 0.0f, 0.0f, 0.0f, false},  // THRU
    {1.0f, 0.0f, 0.0f, 0.0f, false},  // ENV1
    {0.0f, 1.0f, 0.0f, 0.0f, false},  // ENV2
    {0.5f, 0.5f, 0.0f, 0.0f, false},  // BOTH
    {1.0f, 0.0f, 1.0f, 0.0f, true},   // L/R
    {0.0f, 0.0f, 0.0f, 1.0f, false},  // GATE
}};

enum CrossModType { kFM, kFMx, kPM, kAM, kRM };
enum NoteSource { kNoteKey, kNoteSampleAndHold, kNoteNone };

// Integer part of x, saturated to [lo, hi]; NaN gives fallback.
int truncClamped(float x, int lo, int hi, int fallback) {
    if (!(x == x)) return fallback;
    if (x <= static_cast<float>(lo)) return lo;
    if (x >= static_cast<float>(hi)) return hi;
    return static_cast<int>(x);
}

float finiteOrZero(float x) { return std::isfinite(x) ? x : 0.0f; }

// 440 * 2^((n - 69) / 12) for a fractional note, as 220 * 2^(3/12) * 0.5^5 * 2^(n/12) in double.
float noteFrequency(float note) {
    return static_cast<float>(220.0 * std::pow(2.0, 3.0 / 12.0) * std::pow(0.5, 5.0) * std::pow(2.0, note / 12.0));
}

}  // namespace

QXTessarynVoice::QXTessarynVoice(float sampleRate, int maxFrames, int addressBase)
    : QXDSPVoice(sampleRate, maxFrames, addressBase) {
    _registerParameters();
    osc1LevelRamper.init();
    osc2LevelRamper.init();

    int counter = nextAddress;
    _createBlocks(maxFrames, &counter);
    _buildPattern();
    _configureBlocks();
    _registerSources();
    _buildRoutingGrid(&counter);
    _addFixedRows();
    _collectSilenceSets();
    nextAddress = counter;

    targetFrequency = kInitialNoteFrequency;
}

// Blocks go in reverse member order, the pattern after the sequencer that used it, the depth
// parameters of the grid with the base.
QXTessarynVoice::~QXTessarynVoice() = default;

void QXTessarynVoice::_createBlocks(int maxFrames, int* counter) {
    const float sr = sampleRate;
    mixer = std::make_unique<QXMixer>(sr, maxFrames, counter, 4);
    osc1 = std::make_unique<QXPhaseDistortionOscillator>(sr, maxFrames, counter, 1);
    osc2 = std::make_unique<QXPhaseDistortionOscillator>(sr, maxFrames, counter, 2);
    lfo1 = std::make_unique<QXVAOscillator>(sr, maxFrames, counter, true);
    lfo2 = std::make_unique<QXVAOscillator>(sr, maxFrames, counter, true);
    gateEnvelope = std::make_unique<QXBasicEnvelope>(sr, maxFrames, counter);
    envelope1 = std::make_unique<QXADEnvelope>(sr, maxFrames, counter, 1);
    envelope2 = std::make_unique<QXADEnvelope>(sr, maxFrames, counter, 2);
    amp1 = std::make_unique<QXVAAmp>(sr, counter);
    amp2 = std::make_unique<QXVAAmp>(sr, counter);

    sends = std::make_unique<QXVoiceSends>(sr);

    quantizer = std::make_unique<QXDSPMIDIQuantizer>();
    sequencer = std::make_unique<QXBasicSequencer>(sr, maxFrames, counter);
}

void QXTessarynVoice::_buildPattern() {
    sequencer->callbackContext = this;
    sequencer->stepCallback = seqDidTrigger;

    pattern.reset(initSequencerState(kSequencerRows, kSequencerSteps, 0));
    for (int r = 0; r < pattern->numRows; ++r) {
        sequencerRow& row = pattern->rows[r];
        row.firstStep = 0;
        row.lastStep = kSequencerSteps - 1;
        row.noteScale = kRowNoteScale;
        // the first row plays every step, the second none until the user gates them
        for (int s = 0; s < row.numSteps; ++s) row.steps[s].gate = r == 0 ? 1 : 0;
    }
    sequencer->state = pattern.get();
}

void QXTessarynVoice::_configureBlocks() {
    osc1->name = "OSC 1";
    osc1->oscFreq.maximum = kOscillatorFrequencyMaximum;
    osc2->name = "OSC 2";
    osc2->oscFreq.maximum = kOscillatorFrequencyMaximum;
    // SHAPE I and SHAPE II set where each wave passes half its cycle
    osc1->pulsewidthShapes = true;
    osc2->pulsewidthShapes = true;

    lfo1->name = "LFO 1";
    lfo1->level = 1.0f;
    lfo1->oscFreq.name = "LFO 1 Frequency";
    lfo1->oscWave.name = "LFO 1 SHAPE";
    lfo2->name = "LFO 2";
    lfo2->level = 1.0f;
    lfo2->oscFreq.name = "LFO 2 Frequency";
    lfo2->oscWave.name = "LFO 2 SHAPE";
    // no row, light, scope or stream reads the LFOs' second outputs (their sources are not public)
    lfo1->auxOutput = false;
    lfo2->auxOutput = false;
    // they render before their slice's matrix passes: their modulation is held on the control grid
    lfo1->holdModulation();
    lfo2->holdModulation();

    amp1->name = "AMP";
    amp1->volume = 0.0f;
    amp1->stereoThrough = true;
    amp2->volume = 100.0f;

    envelope1->triggerCallback = env1DidTrigger;
    envelope1->completeCallback = env1DidComplete;
    envelope1->riseCallback = env1DidRise;
    envelope1->callbackContext = this;
    envelope1->name = "ENV 1";
    envelope2->triggerCallback = env2DidTrigger;
    envelope2->completeCallback = env2DidComplete;
    envelope2->riseCallback = env2DidRise;
    envelope2->callbackContext = this;
    envelope2->name = "ENV 2";
    // the voice hands the envelopes their time modulation once a control period
    envelope1->timeModulationHeld = true;
    envelope2->timeModulationHeld = true;

    lfo1->cycleCallback = lfoDidComplete;
    lfo1->callbackContext = this;
}

// Sources take consecutive slots in this order, so every voice gets the same indices.
void QXTessarynVoice::_registerSources() {
    osc1->setModMatrix(modMatrix, false, false);
    osc2->setModMatrix(modMatrix, false, false);
    lfo1->setModMatrix(modMatrix, false, false);
    lfo2->setModMatrix(modMatrix, false, false);
    gateEnvelope->setModMatrix(modMatrix);
    envelope1->setModMatrix(modMatrix);
    envelope2->setModMatrix(modMatrix);
    amp1->setModMatrix(modMatrix);
    amp2->setModMatrix(modMatrix);
    mixer->setModMatrix(modMatrix);
    sequencer->setModMatrix(modMatrix, false, true);
    if (!modMatrix) return;
    // the voice's own sources and the envelopes report every write they make
    for (int source : {kModSourceNote, kModSourceVelocity, kModSourcePitchWheel, kModSourcePressure,
                       kModSourceSlide, kModSourceSmoothedGate, envelope1->sourceIndex, envelope2->sourceIndex,
                       gateEnvelope->sourceIndex})
        modMatrix->sourceReportsWrites(source);
    // The via sources by the editor's names: the gate as AMP mode names it, the sequencer's rows
    // as their routings spell them ("SEQ1 > ...").
    modMatrix->setSourceDisplayName(gateEnvelope->sourceIndex, "GATE");
    for (std::size_t k = 0; k < sequencer->sourceIndices.size(); ++k)
        modMatrix->setSourceDisplayName(sequencer->sourceIndices[k], sequencer->name + std::to_string(k + 1));
}

void QXTessarynVoice::prepare(float sampleRate, int maxFrames) {
    // every block's times follow a new rate; the sends are built again for it (this allocates:
    // hosts prepare off the render thread)
    // a rate of 0, not finite or beyond any audio rate leaves every time as it was
    const bool usable = sampleRate > 0.0f && sampleRate <= kMaxSampleRate;
    if (usable && sampleRate != osc1->sampleRate) {
        osc1->setSampleRate(sampleRate);
        osc2->setSampleRate(sampleRate);
        lfo1->setSampleRate(sampleRate);
        lfo2->setSampleRate(sampleRate);
        envelope1->setSampleRate(sampleRate);
        envelope2->setSampleRate(sampleRate);
        sequencer->setSampleRate(sampleRate);
        sends->prepare(sampleRate);
    }
    QXDSPVoice::prepare(sampleRate, maxFrames);
    // the mixer has no rate-dependent state
    QXDSPEntity* const blocks[] = {gateEnvelope.get(), amp1.get(), amp2.get(), mixer.get()};
    for (QXDSPEntity* block : blocks) block->sampleRate = sampleRate;
    osc1->maxFrames = maxFrames;
    osc2->maxFrames = maxFrames;
    sequencer->maxFrames = maxFrames;
    osc1LevelRamper.reset();
    osc2LevelRamper.reset();
    silentBefore_ = false;
    periodSilent_ = false;
    lfosResting_ = false;
    sendModulationHeld_ = false;
    blockModulationHeld_ = false;
    blockModulationKept_ = false;
    // the held modulation at 0 over every frame the new length reads
    lfo1->holdModulation();
    lfo2->holdModulation();
    heldLFOModulation_ = {};
    sequencingModulationHeld_ = false;
    deferredTriggers_ = 0;
    settingsInputsKept_ = false;
    ownStepsRun_ = false;
}

void QXTessarynVoice::reset() {
    sendModulationHeld_ = false;
    blockModulationHeld_ = false;
    blockModulationKept_ = false;
    sequencingModulationHeld_ = false;
}

void QXTessarynVoice::resetTimeline(int sampleTime) {
    sequencer->resetTimeline(sampleTime);
    ownStepsRun_ = false;
}

int QXTessarynVoice::levelRampFrames() const {
    // floor(0.35 * rate) in double: 15434 frames at 44.1 kHz, not 15435
    return static_cast<int>(std::floor(kLevelRampSeconds * static_cast<double>(currentSampleRate)));
}

void QXTessarynVoice::triggerEnvelope(int number) {
    // other threads never touch the envelopes: the render thread triggers at its next block
    if (number == 0)
        pendingCommands_.fetch_or(kPendingTriggerEnvelope1, std::memory_order_release);
    else if (number == 1)
        pendingCommands_.fetch_or(kPendingTriggerEnvelope2, std::memory_order_release);
}

void QXTessarynVoice::releaseEnvelope(int number) {
    if (number == 0)
        pendingCommands_.fetch_or(kPendingReleaseEnvelope1, std::memory_order_release);
    else if (number == 1)
        pendingCommands_.fetch_or(kPendingReleaseEnvelope2, std::memory_order_release);
}

void QXTessarynVoice::_applyPendingCommands() {
    if (pendingCommands_.load(std::memory_order_relaxed) == 0) return;
    const unsigned pending = pendingCommands_.exchange(0, std::memory_order_acquire);
    if (pending & kPendingTriggerEnvelope1) _triggerEnvelope1();
    if (pending & kPendingTriggerEnvelope2) _triggerEnvelope2();
    // A hand release waits for the envelope's rise, so a quick tap still sounds it whole; a
    // gate-off would cut an envelope without sustain short, so only a sustaining one hears it.
    // A key still held keeps the gate open: its own release ends the sustain.
    const float v = std::clamp(velocity / 127.0f, 0.0f, 1.0f);
    unsigned waiting = 0;
    const auto release = [&](QXADEnvelope& envelope, unsigned bit) {
        if ((pending & bit) == 0) return;
        if (envelope.stage == kEnvAttack) waiting |= bit;
        else if (envelope.sustain > 0.0f && gate == 0) envelope.setGate(0, v);
    };
    release(*envelope1, kPendingReleaseEnvelope1);
    release(*envelope2, kPendingReleaseEnvelope2);
    if (waiting != 0) pendingCommands_.fetch_or(waiting, std::memory_order_relaxed);
}

void QXTessarynVoice::runGenerator(float* outL, float* outR, int frames, float tempo) {
    // a call that renders nothing leaves the output as it was
    mixStaysZero = true;
    if (!outL || !outR || frames <= 0) return;
    _applyPendingCommands();
    // blocks beyond the matrix and scratch length render in slices
    const int slice = modMatrix ? std::min(kMaxFrames, modMatrix->blockSize) : kMaxFrames;
    if (slice <= 0) return;
    if (frames <= slice) {
        _renderSlice(outL, outR, frames, tempo);
        return;
    }
    _renderSlices(outL, outR, frames, slice, tempo);
}

// A block longer than a slice; out of line, so the usual call of one slice keeps to its own registers.
[[gnu::noinline]] void QXTessarynVoice::_renderSlices(float* outL, float* outR, int frames, int slice, float tempo) {
    const bool tick = controlTick, ends = controlPeriodEnds;
    for (int offset = 0; offset < frames; offset += slice) {
        const int n = std::min(slice, frames - offset);
        controlTick = tick && offset == 0;
        controlPeriodEnds = ends && offset + n == frames;
        sliceOffset_ = offset;
        reportOffset_ = offset;
        _renderSlice(outL + offset, outR + offset, n, tempo);
    }
    controlTick = tick;
    controlPeriodEnds = ends;
    sliceOffset_ = 0;
    reportOffset_ = 0;
}

int QXTessarynVoice::runOwnSteps(float tempo) {
    if (transportState != kTransportPlaying) return kNoOwnStep;
    const int frames = sequencer->framesToNextStep();
    if (frames == 0) return _runDueStep(tempo);
    ownStepsRun_ = true;
    return frames;
}

// Out of line: the usual call finds no step due.
[[gnu::noinline]] int QXTessarynVoice::_runDueStep(float tempo) {
    QXBasicSequencer& seq = *sequencer;
    _sequencerSettings(tempo);
    seq.runSequencer(0);
    const int frames = seq.framesToNextStep();
    ownStepsRun_ = true;
    // without a usable clock length (a tempo of 0 or less) no step is planned
    return frames > 0 ? frames : kNoOwnStep;
}

// inlined where called: a call of one slice pays no call of its own for it
[[gnu::always_inline]] inline void QXTessarynVoice::_renderSlice(float* outL, float* outR, int frames, float tempo) {
    if (controlTick && deferredTriggers_ != 0) _applyDeferredTriggers();
    // the instrument asks for the steps before it renders the slice; nothing moves the sequencer between
    if (!ownStepsRun_ || transportState != kTransportPlaying) runOwnSteps(tempo);
    QXDSPVoice::runGenerator(outL, outR, frames, tempo);
    frameCount = frames;
    if (_settingsInputsChanged()) {
        oscillatorsDue_ = true;
        _updateDivider();
        crossModType_ = crossModType.intValue();
        _updateRows();
        gateEnvelope->attack = kGateEnvelopeRise + kGateEnvelopeRiseRange * gateEnvRiseAmount.normalized;
        _updateEnvelopes();
        _setLFOs();
        envelope2First_ = _envelope2RendersFirst();
    } else {
        _writeFixedRows();
    }
    if (controlTick || !blockModulationHeld_) _holdBlockModulation();
    renderedBlocks_ = renderingBlock_ = kBlockLFO;
    _renderLFOs(frames, tempo);
    if (envelope2First_) {
        _renderEnvelope(*envelope2, kBlockEnvelope2, frames, tempo);
        _renderEnvelope(*envelope1, kBlockEnvelope1, frames, tempo);
    } else {
        _renderEnvelope(*envelope1, kBlockEnvelope1, frames, tempo);
        _renderEnvelope(*envelope2, kBlockEnvelope2, frames, tempo);
    }
    renderingBlock_ = 0;
    gateEnvelope->runGenerator(frames, tempo);
    // set whether or not the oscillators run, so they read as the parameters say
    // a sample & hold triggered by the envelopes or the LFOs before this moves the oscillators' notes
    if (oscillatorsDue_ ||
        !plat::sameBits(oscillatorSampleAndHold_, keptSampleAndHold_)) {
        oscillatorsDue_ = false;
        keptSampleAndHold_ = oscillatorSampleAndHold_;
        osc1NoteSource_ = osc1NoteSource.intValue();
        osc2NoteSource_ = osc2NoteSource.intValue();
        // the NOTE rows follow the sources before the matrix's first pass computes the pitches from them
        _setNoteRow(noteOsc1Row, osc1NoteSource_);
        _setNoteRow(noteOsc2Row, osc2NoteSource_);
        _setOscillator(*osc1, osc1NoteSource, osc1Octave, osc1Tune, osc1Brightness, osc1Shape, oscWave, 1.0f,
                       crossMod.value);
        _setOscillator(*osc2, osc2NoteSource, osc2Octave, osc2Tune, osc2Brightness, osc2Shape, osc2Wave, -1.0f,
                       0.0f);
    }

    // A voice whose amplifier gets no gain adds nothing: after a whole silent control period, the
    // oscillators' outputs, the mixer, the amplifiers and the matrix's last two passes rest while
    // the period stays silent; the first pass, the oscillators' phases and the mixer's level ramps
    // move on as in a full block, so a note after the rest starts where it would have. The first
    // silent period renders, so the matrix's passes leave every destination the rest of the voice
    // reads as a pass would. Decided on the control grid, the rests fall alike whatever slices
    // the host's blocks cut (the noise's draws with them).
    // A period some slice of which found sound needs no further look.
    if (controlTick) periodSilent_ = true;
    const bool silent = periodSilent_ && skipSilentGeneration && _generationSilent(frames);
    generationSkipped_ = silent && silentBefore_;
    periodSilent_ = silent;
    if (controlPeriodEnds) silentBefore_ = periodSilent_;
    if (generationSkipped_) {
        // the oscillators' modulation as a full block's first pass gives it; the mixer and the
        // amplifier rest, and the next rendered block computes their inputs and the amplifier's
        // volumes before it reads them.
        // The oscillators and the mixer leave their outputs as the last rendered block did; the
        // voice's own sources and the envelopes report what they write (told once, at registration).
        if (modMatrix) {
            for (int source : {osc1->leftSourceIndex, osc1->rightSourceIndex, osc2->leftSourceIndex,
                               osc2->rightSourceIndex, mixer->leftSourceIndex, mixer->rightSourceIndex})
                modMatrix->sourceHeld(source);
            modMatrix->rerunMatrixKeeping(frames, {mixer->inputs[0].address, mixer->inputs[1].address,
                                                   amp1->input.address, amp1->input2.address,
                                                   amp1->volume.address, amp1->volumeR.address});
        }
        osc1->advancePhases(frames);
        osc2->advancePhases(frames);
        _updateMixerLevels(frames);
    } else {
        _renderGeneration(outL, outR, frames, tempo);
    }

    // tanh keeps +0 and -0: a mix all zero after a skipped block stays as it is (a skipped block adds
    // nothing: one the instrument hands all zero is)
    const bool quiet =
        generationSkipped_ && (mixIsZero || (plat::vallzero(outL, frames) && plat::vallzero(outR, frames)));
    if (!quiet) {
        // both channels alike to the bit (the usual mono voice before the sends): one tanh serves both
        const bool alike = std::memcmp(outL, outR, static_cast<std::size_t>(frames) * sizeof(float)) == 0;
        plat::vtanh(outL, outL, frames);
        if (alike)
            plat::vcopy(outL, outR, frames);
        else
            plat::vtanh(outR, outR, frames);
    }

    _runSends(outL, outR, frames, tempo, quiet);
    if (controlPeriodEnds) {
        _keepBlockModulation(frames - 1);
        _holdSequencingModulation(frames - 1);
    }
    // sends that did not run added nothing: a quiet mix stays all zero
    if (!quiet || ((sends->echoRan() || sends->reverbRan()) &&
                   (!plat::vallzero(outL, frames) || !plat::vallzero(outR, frames)))) {
        plat::vtanh(outL, outL, frames);
        plat::vtanh(outR, outR, frames);
        mixStaysZero = false;
    }

    // The step clock counts the frames rendered while the transport plays; stopped, it restarts
    // from the top when the transport starts again. The rows' settings follow the parameters once
    // a period.
    if (transportState == kTransportPlaying) {
        sequencer->currentTime += frames;
        if (controlPeriodEnds) _sequencerSettings(tempo);
    } else if (controlPeriodEnds) {
        sequencer->resetTimeline(0);
    }
    ownStepsRun_ = false;
    renderedBlocks_ = 0;
}

// The oscillators into the mixer and the amplifier, between the matrix's three passes. The second
// amplifier (LFO 1 through the gate) does not run: no row, light, scope, stream or trigger module
// reads its output, and only it read what it wrote into its inputs. Inlined into the slice's
// render: a rendered slice pays no call of its own for it.
[[gnu::always_inline]] inline void QXTessarynVoice::_renderGeneration(float* outL, float* outR, int frames,
                                                                       float tempo) {
    // Since the matrix's last pass (the last rendered block's) only the amplifiers, which report
    // their writes, touched its buffers: this pass may trust what that one left at zero. It looks at
    // every row; the two after it run the live ones it found, as no row changes between them. The
    // mixer's and the amplifier's inputs are read only after the passes that follow the oscillators
    // and the mixer compute them again: this one leaves them.
    if (modMatrix)
        modMatrix->rerunMatrix(frames, {mixer->inputs[0].address, mixer->inputs[1].address, amp1->input.address,
                                        amp1->input2.address});

    // Oscillator 2 first: it modulates oscillator 1's phase, which then reads it frame by frame
    // (one pass more while the modulation is in play), not as the last slice left it.
    // Between these passes only the oscillators (into their sources), the mixer (into its sources)
    // and the ring/AM write, which reports itself, touch the matrix's buffers: the later passes
    // compute again only the destinations whose rows read the sources written since.
    osc2->runGenerator(frames, tempo);
    const bool crossModulation = modMatrix && _crossModulationPlays(frames);
    if (crossModulation) modMatrix->rerunChangedSources(frames, {osc2->leftSourceIndex, osc2->rightSourceIndex});
    osc1->runGenerator(frames, tempo);

    // oscillator 2's routings, once computed after it ran, still hold; without them, oscillator 1
    // has read its phase modulation already, and the next block's first pass computes it again
    if (crossModulation)
        modMatrix->rerunChangedSources(frames, {osc1->leftSourceIndex, osc1->rightSourceIndex});
    else if (modMatrix)
        modMatrix->rerunChangedSources(frames,
                                       {osc2->leftSourceIndex, osc2->rightSourceIndex, osc1->leftSourceIndex,
                                        osc1->rightSourceIndex},
                                       {osc1->oscPhaseModulation.address});

    _ringAndAmplitudeModulation(frames);
    _updateMixerLevels(frames);
    mixer->runMixer(frames);

    if (modMatrix) modMatrix->rerunChangedSources(frames, {mixer->leftSourceIndex, mixer->rightSourceIndex});

    // the voice's pan (the instrument's pan spread) balances the amplifier's stereo pair
    if (!plat::sameBits(amp1->pan.value.load(), pan)) amp1->pan = pan;
    amp1->runAmp(outL, outR, frames, tempo);
}

// The voice's addresses and sources the silence test sorts rows by.
void QXTessarynVoice::_collectSilenceSets() {
    const auto add = [this](QXDSPEntity& block) {
        for (const auto& entry : block.parameterMap)
            if (entry.first >= 0 && entry.first < QXDSPModMatrix::kSlots)
                generationDestinations_.set(static_cast<std::size_t>(entry.first));
    };
    for (QXDSPEntity* block : {static_cast<QXDSPEntity*>(osc1.get()), static_cast<QXDSPEntity*>(osc2.get()),
                               static_cast<QXDSPEntity*>(mixer.get()), static_cast<QXDSPEntity*>(amp1.get()),
                               static_cast<QXDSPEntity*>(amp2.get())})
        add(*block);
    for (const QXDSPParameter* volume : {&amp1->volume, &amp1->volumeR})
        if (volume->address >= 0 && volume->address < QXDSPModMatrix::kSlots)
            generationDestinations_.reset(static_cast<std::size_t>(volume->address));
    // written by the base voice, the LFOs and the envelopes before the silence test
    const int early[] = {kModSourceNote,      kModSourceVelocity,      kModSourcePitchWheel,
                         kModSourcePressure,  kModSourceSlide,         kModSourceSmoothedGate,
                         lfo1->leftSourceIndex, lfo1->rightSourceIndex, lfo2->leftSourceIndex,
                         lfo2->rightSourceIndex, envelope1->sourceIndex, envelope2->sourceIndex,
                         gateEnvelope->sourceIndex};
    for (int source : early)
        if (source > 0 && source < QXDSPModMatrix::kSlots) earlySources_.set(static_cast<std::size_t>(source));

    phaseModulationAmountZeros_.watch({osc1->pmAmount.address});
    // no block reads these: a routing into one of them makes its source heard nowhere
    if (modMatrix)
        for (const QXDSPParameter* p : {&outputDistortion, &outputDistortionDerez, &outputDistortionTone,
                                        &envelope1->envMax, &envelope2->envMax})
            if (p->address >= 0 && p->address < QXDSPModMatrix::kSlots)
                modMatrix->unheardDestinations.set(static_cast<std::size_t>(p->address));
}

const std::bitset<QXDSPModMatrix::kSlots>* QXTessarynVoice::heldValueDestinations() const {
    return &everyDestination();
}

// True when the amplifier adds nothing this block and the matrix feeds nothing but the
// generation: its volume is 0, every live row into its two volumes has amount 0 or reads a source
// already all zero this block through a transform that keeps 0, and every other live row feeds
// the oscillators, the mixer or the amplifiers. Any live global row counts as sound.
bool QXTessarynVoice::_generationSilent(int frames) const {
    if (!modMatrix || !modMatrix->rowTable || amp1->volume.normalized != 0.0f) return false;
    // an envelope that only held at zero this block is all zero without a look at its buffer
    const auto zeros = [this](int source) {
        return (source == envelope1->sourceIndex && envelope1->wroteOnlyZeros()) ||
               (source == envelope2->sourceIndex && envelope2->wroteOnlyZeros());
    };
    // transforms that map 0 to 0
    const auto keepsZero = [](int transform) {
        return transform == kModTransformLinear ||
               (transform >= kModTransformSquare && transform <= kModTransformSquareAlt);
    };
    // The usual answer while a note sounds, found without looking at every row: an amplitude row
    // of the amplifier mode reads an envelope or the gate that is not all zero. These rows feed
    // the volumes with no depth, so with an early source they need no second look below.
    for (const QXDSPModMatrix::modMatrixRow* row : {env1AmpRow, env2AmpRow, env2AmpRightRow, gateAmp1Row}) {
        if (!row || !row->active || row->amount == 0.0f) continue;
        const int source = row->sourceIndex;
        if (source <= 0 || source >= QXDSPModMatrix::kSlots) continue;
        const float* buffer = modMatrix->sourceBuffers[static_cast<std::size_t>(source)];
        if (buffer && !zeros(source) && !plat::vallzero(buffer, frames)) return false;
        if (!keepsZero(row->transform)) return false;
    }
    // only the rows into the amplifier's volumes can change the answer between two switches
    _liveRows();
    if (silenceLoud_) return false;
    const QXDSPModMatrix::modMatrixCore& core = *modMatrix->rowTable;
    for (int s = 0; s < silenceVolumeCount_; ++s) {
        const QXDSPModMatrix::modMatrixRow* row =
            core.slots[static_cast<std::size_t>(silenceVolumeRows_[static_cast<std::size_t>(s)])].get();
        if (!row || !row->active) continue;
        if (row->depth && !(row->depth->value.load() != 0.0f)) continue;  // switched off by its depth
        if (row->amount == 0.0f) continue;  // scaled to nothing
        const int source = row->sourceIndex;
        if (!keepsZero(row->transform)) return false;
        if (source <= 0 || source >= QXDSPModMatrix::kSlots || !earlySources_.test(static_cast<std::size_t>(source)))
            return false;
        const float* buffer = modMatrix->sourceBuffers[static_cast<std::size_t>(source)];
        if (buffer && !zeros(source) && !plat::vallzero(buffer, frames)) return false;
    }
    return true;
}

int QXTessarynVoice::_liveRows() const {
    const QXDSPModMatrix::modMatrixCore& core = *modMatrix->rowTable;
    const int filled = std::min(core.filled, QXDSPModMatrix::kSlots);
    // Most rows are switched off; those are listed once and again only after a switch (a depth
    // crossing zero or an active flag changing advances the count) or a changed table.
    const std::uint64_t switches = QXDSPSwitchCount::current();
    if (silenceRowCount_ < 0 || switches != silenceRowsSwitches_ || silenceRowsMatrix_ != modMatrix ||
        silenceRowsTable_ != &core || silenceRowsFilled_ != filled) {
        int count = 0, volumes = 0;
        bool loud = false;
        for (int s = 0; s < filled; ++s) {
            const QXDSPModMatrix::modMatrixRow* row = core.slots[static_cast<std::size_t>(s)].get();
            if (!row || !row->active) continue;
            if (row->depth && !(row->depth->value.load() != 0.0f)) continue;
            silenceRows_[static_cast<std::size_t>(count++)] = s;
            // a table's slots keep their rows, and rows their destination and global flag
            const int dest = row->destinationIndex;
            if (dest < 0 || dest >= QXDSPModMatrix::kSlots) continue;
            if (row->global) {
                loud = true;
            } else if (!generationDestinations_.test(static_cast<std::size_t>(dest))) {
                if (dest != amp1->volume.address && dest != amp1->volumeR.address)
                    loud = true;
                else if (!_amplitudeRowChecked(row))
                    silenceVolumeRows_[static_cast<std::size_t>(volumes++)] = s;
            }
        }
        silenceLoud_ = loud;
        silenceVolumeCount_ = volumes;
        lfoRowsHeard_ = -1;
        silenceRowCount_ = count;
        silenceRowsSwitches_ = switches;
        silenceRowsMatrix_ = modMatrix;
        silenceRowsTable_ = &core;
        silenceRowsFilled_ = filled;
    }
    return silenceRowCount_;
}

// Whether _generationSilent's first look covers a live row into the volumes: one of the amplifier
// mode's rows (made without a depth) reading a local source written before the test.
bool QXTessarynVoice::_amplitudeRowChecked(const QXDSPModMatrix::modMatrixRow* row) const {
    if (row != env1AmpRow && row != env2AmpRow && row != env2AmpRightRow && row != gateAmp1Row) return false;
    const int source = row->sourceIndex;
    return !row->depth && source > 0 && source < QXDSPModMatrix::kSlots &&
           earlySources_.test(static_cast<std::size_t>(source));
}

// Whether anything that can reach the sound, or the generated MIDI, reads the LFOs' values: a
// live row from either LFO into anything but the second amplifier (whose output no row reads),
// sample & hold or the note generator sampling an LFO, or the LFO control-change stream.
bool QXTessarynVoice::_lfoValuesHeard() const {
    if (!modMatrix || !modMatrix->rowTable) return true;
    // the parameters' part, looked at again only after a parameter write
    const std::uint64_t writes = QXDSPWriteCount::current();
    if (!lfoParametersKept_ || writes != lfoParametersWrites_) {
        const int sandh = sandhSampleSource.intValue();
        lfoParametersHeard_ = sandh == 3 || sandh == 4 || midiGenSource.intValue() == 5 ||
                              midiOutLFOEnabled.value.load() != 0.0f;
        lfoParametersWrites_ = writes;
        lfoParametersKept_ = true;
    }
    if (lfoParametersHeard_) return true;
    const QXDSPModMatrix::modMatrixCore& core = *modMatrix->rowTable;
    const int live = _liveRows();
    // found again whenever the live rows are
    if (lfoRowsHeard_ >= 0) return lfoRowsHeard_ != 0;
    bool heard = false;
    for (int s = 0; s < live && !heard; ++s) {
        const QXDSPModMatrix::modMatrixRow* row =
            core.slots[static_cast<std::size_t>(silenceRows_[static_cast<std::size_t>(s)])].get();
        if (!row) continue;
        const int dest = row->destinationIndex;
        const int source = row->sourceIndex;
        const bool fromLFO = source == lfo1->leftSourceIndex || source == lfo1->rightSourceIndex ||
                             source == lfo2->leftSourceIndex || source == lfo2->rightSourceIndex;
        // a modulated note source may come to the LFO
        heard = dest == midiGenSource.address || (fromLFO && dest != amp2->input.address);
    }
    lfoRowsHeard_ = heard ? 1 : 0;
    return heard;
}

[[gnu::always_inline]] inline void QXTessarynVoice::_setNoteRow(QXDSPModMatrix::modMatrixRow* row, int noteSource) {
    if (!row) return;
    const bool active = noteSource == kNoteKey;
    if (row->active == active) return;
    row->active = active;
    if (modMatrix) modMatrix->routingsChanged();
}

void QXTessarynVoice::_updateDivider() {
    const float i = static_cast<float>(triggerDivDivisions.intValue());
    const float m = triggerDivDivisions.maximum;
    // NaN or infinite modulation counts as none; the exponent stays at most 30 so the period fits an int
    const float exponent = (i + 1.0f) + (m - i) * finiteOrZero(_sequencingModulation().divisions);
    const int e = truncClamped(exponent, -1, kMaxDividerExponent, kMaxDividerExponent);
    dividerLimit = e >= 0 ? 1 << e : 0;  // 2^-1 truncates to 0: every input fires
}

void QXTessarynVoice::_updateRows() {
    switch (crossModType_) {
        case kFM: crossModTransform_ = kModTransformBipolarToUnipolar; break;
        case kFMx: crossModTransform_ = kModTransformSquare; break;
        case kPM: crossModTransform_ = kModTransformLinear; break;
        default: crossModTransform_ = -1; break;  // AM, RM and anything else keep the transform they had
    }
    const int mode = ampMode.intValue();
    // out of range: the previous block's settings stay
    if (mode >= 0 && mode < kAmpModeCount) {
        ampMode_ = mode;
        amp1->volume = mode == kAmpThru ? 100.0f : 0.0f;
        amp1->separateRightVolume = kVoiceAmpModes[static_cast<std::size_t>(mode)].leftRight;
    }
    ampRowsWhole_ = ampMode_ >= 0 && env1AmpRow && env2AmpRow && env2AmpRightRow && gateAmp1Row;
    if (ampRowsWhole_) {
        const AmpRowAmounts& a = kVoiceAmpModes[static_cast<std::size_t>(ampMode_)];
        ampRowAmounts_ = {a.env1, a.env2, a.env2Right, a.gate};
    }
    _writeFixedRows();
}

// The rows are shared by the voices: each call writes them as its voice's settings say.
[[gnu::always_inline]] inline void QXTessarynVoice::_writeFixedRows() {
    if (crossModRow && crossModTransform_ >= 0) crossModRow->transform = crossModTransform_;
    if (ampRowsWhole_) {
        env1AmpRow->amount = ampRowAmounts_[0];
        env2AmpRow->amount = ampRowAmounts_[1];
        env2AmpRightRow->amount = ampRowAmounts_[2];
        gateAmp1Row->amount = ampRowAmounts_[3];
        return;
    }
    if (ampMode_ < 0) return;
    const AmpRowAmounts& a = kVoiceAmpModes[static_cast<std::size_t>(ampMode_)];
    if (env1AmpRow) env1AmpRow->amount = a.env1;
    if (env2AmpRow) env2AmpRow->amount = a.env2;
    if (env2AmpRightRow) env2AmpRightRow->amount = a.env2Right;
    if (gateAmp1Row) gateAmp1Row->amount = a.gate;
}

void QXTessarynVoice::_updateEnvelopes() {
    const auto set = [](QXADEnvelope& env, const QXDSPParameter& attack, const QXDSPParameter& decay,
                        const QXDSPParameter& sustain, const QXDSPParameter& velocity, const QXDSPParameter& loop,
                        const QXDSPParameter& sync) {
        const float rise = 2.0f * attack.value;
        const float fall = 2.5f * decay.value;
        env.riseTime = rise * rise * rise * rise;
        env.fallTime = fall * fall * fall * fall;
        env.sustain = sustain.value;
        env.envVelocity = velocity.value;
        env.loop = loop.intValue() != 0;
        env.sync = sync.intValue() != 0;
    };
    set(*envelope1, osc1EnvAttack, osc1EnvDecay, osc1EnvSustain, osc1EnvVelocity, osc1EnvLoop, osc1EnvSync);
    set(*envelope2, osc2EnvAttack, osc2EnvDecay, osc2EnvSustain, osc2EnvVelocity, osc2EnvLoop, osc2EnvSync);
}

void QXTessarynVoice::_setLFOs() {
    const auto set = [](QXVAOscillator& lfo, const QXDSPParameter& rate, const QXDSPParameter& sync,
                        const QXDSPParameter& shape) {
        const bool synced = sync.intValue() != 0;
        // synced, the LFO reads the normalized rate as a note division
        lfo.oscFreq = synced ? rate.normalized.load() : rate.value.load();
        lfo.tempoSync = synced;
        lfo.oscWave = static_cast<float>(truncClamped(shape.value, -1000, 1000, 0));
    };
    set(*lfo1, lfoFreq, lfoBPMSync, lfoShape);
    set(*lfo2, lfo2Freq, lfo2BPMSync, lfo2Shape);
}

[[gnu::always_inline]] inline void QXTessarynVoice::_renderLFOs(int frames, float tempo) {
    // A control period that begins with the generation silent since the last one, and nothing
    // heard reading the LFOs, lets them rest until the period's silence ends; decided on the
    // control grid and at the frames that end a silence, so alike whatever the host's blocks.
    const bool traced = tracedSource >= 0 && (tracedSource == lfo1->leftSourceIndex || tracedSource == lfo1->rightSourceIndex ||
                                              tracedSource == lfo2->leftSourceIndex || tracedSource == lfo2->rightSourceIndex);
    const bool quiet = skipSilentGeneration && silentBefore_ && periodSilent_ && !traced && !_lfoValuesHeard();
    lfosResting_ = quiet && (controlTick || lfosResting_);
    if (lfosResting_) {
        lfo1->runResting(frames, tempo, controlTick);
        lfo2->runResting(frames, tempo, controlTick);
        return;
    }
    QXVAOscillator::runPair(*lfo1, *lfo2, frames, tempo);
}

// The inputs the control and oscillator settings read, in a fixed order.
[[gnu::always_inline]] inline bool QXTessarynVoice::_settingsInputsChanged() {
    const auto bits = plat::floatBits;
    // With no parameter written since the inputs were kept only the two that no parameter holds
    // may have moved: the divider's modulation (held through the control period) and the detune.
    const std::uint64_t writes = QXDSPWriteCount::current();
    const std::uint32_t divisionModulation = bits(_sequencingModulation().divisions);
    if (settingsInputsKept_ && writes == settingsWrites_ && divisionModulation == settingsInputs_[1] &&
        bits(detune) == settingsInputs_[kSettingsInputs - 1])
        return false;
    return _readSettingsInputs(writes, divisionModulation);
}

bool QXTessarynVoice::_readSettingsInputs(std::uint64_t writes, std::uint32_t divisionModulation) {
    const auto bits = plat::floatBits;
    settingsWrites_ = writes;
    const std::array<std::uint32_t, kSettingsInputs> now = {
        bits(triggerDivDivisions.value), divisionModulation, bits(crossModType.value), bits(ampMode.value),
        bits(gateEnvRiseAmount.normalized),
        bits(osc1EnvAttack.value), bits(osc1EnvDecay.value), bits(osc1EnvSustain.value),
        bits(osc1EnvVelocity.value), bits(osc1EnvLoop.value), bits(osc1EnvSync.value),
        bits(osc2EnvAttack.value), bits(osc2EnvDecay.value), bits(osc2EnvSustain.value),
        bits(osc2EnvVelocity.value), bits(osc2EnvLoop.value), bits(osc2EnvSync.value),
        bits(lfoFreq.value), bits(lfoFreq.normalized), bits(lfoBPMSync.value), bits(lfoShape.value),
        bits(lfo2Freq.value), bits(lfo2Freq.normalized), bits(lfo2BPMSync.value), bits(lfo2Shape.value),
        bits(osc1EnvTriggerSource.value), bits(osc2EnvTriggerSource.value), bits(triggerDivSource.value),
        bits(chanceSource.value), bits(midiGenTriggerSource.value),
        // the oscillators'; the instrument sets the detune before the call
        bits(osc1NoteSource.value), bits(osc1Octave.value), bits(osc1Tune.value), bits(osc1Brightness.value),
        bits(osc1Shape.value), bits(oscWave.value), bits(crossMod.value), bits(osc2NoteSource.value),
        bits(osc2Octave.value), bits(osc2Tune.value), bits(osc2Brightness.value), bits(osc2Shape.value),
        bits(osc2Wave.value), bits(globalDetune.value), bits(detune)};
    if (settingsInputsKept_ && now == settingsInputs_) return false;
    settingsInputs_ = now;
    settingsInputsKept_ = true;
    return true;
}

void QXTessarynVoice::_setOscillator(QXPhaseDistortionOscillator& osc, const QXDSPParameter& noteSource,
                                     const QXDSPParameter& octave, const QXDSPParameter& tune,
                                     const QXDSPParameter& brightness, const QXDSPParameter& shape,
                                     const QXDSPParameter& wave, float detuneSign, float phaseModulationAmount) {
    // the settings seldom change between blocks: an unchanged value is not stored again
    const auto set = [](QXDSPParameter& parameter, float v) {
        if (!plat::sameBits(parameter.value.load(), v)) parameter = v;
    };
    const int source = noteSource.intValue();
    const float tuneCents = tune.value + detuneSign * kDetuneCents * globalDetune.value;
    // the instrument's per-voice detune (slop or unison spread) arrives in cents
    if (source == kNoteKey) {
        set(osc.oscFreq, 0.0f);  // the NOTE row adds the note frequency
        set(osc.oscOctave, static_cast<float>(static_cast<std::int64_t>(octave.intValue()) - 1));
        set(osc.oscCents, tuneCents + detune);
    } else if (source == kNoteSampleAndHold) {
        set(osc.oscFreq, noteFrequency(oscillatorSampleAndHold_));
        set(osc.oscOctave, static_cast<float>(static_cast<std::int64_t>(octave.intValue()) - 1));
        set(osc.oscCents, tuneCents + detune);
    } else if (source == kNoteNone) {
        set(osc.oscFreq, tuneCents);  // read as Hz
        set(osc.oscOctave, static_cast<float>(static_cast<std::int64_t>(octave.intValue()) - 1));
        set(osc.oscCents, detune);
    }
    set(osc.level, kOscillatorLevel);
    set(osc.brightness, brightness.value - kBrightnessOffset);
    set(osc.oscPulsewidth, shape.value);
    set(osc.oscWave, wave.value);
    set(osc.pmAmount, phaseModulationAmount);
}

[[gnu::always_inline]] inline bool QXTessarynVoice::_crossModulationPlays(int frames) {
    if (osc1->pmAmount.value != 0.0f) return true;
    const float* amount = _modBuffer(osc1->pmAmount);
    // only the matrix's passes write the amount's buffer: once found 0, known 0 while no routing feeds it
    if (!amount || phaseModulationAmountZeros_.known(*modMatrix, frames)) return false;
    const std::uint64_t switches = UnfedZeros::beforeLook();
    if (!plat::vallzero(amount, frames)) return true;
    phaseModulationAmountZeros_.found(*modMatrix, frames, switches);
    return false;
}

[[gnu::always_inline]] inline void QXTessarynVoice::_ringAndAmplitudeModulation(int frames) {
    const int type = crossModType_;
    if (type != kAM && type != kRM) return;
    float* in1 = _modBuffer(mixer->inputs[0]);
    const float* o1 = _sourceBuffer(osc1->leftSourceIndex);
    const float* o2 = _sourceBuffer(osc2->leftSourceIndex);
    if (!in1 || !o1 || !o2) return;
    if (type == kAM)
        plat::vma(o1, o2, o1, in1, frames);
    else
        plat::vmul(o1, o2, in1, frames);
    modMatrix->destinationWritten(mixer->inputs[0].address);
}

[[gnu::always_inline]] inline void QXTessarynVoice::_updateMixerLevels(int frames) {
    // the ramps step once a control period, whatever slices the host's blocks cut
    if (controlTick) {
        osc1LevelRamper.setUIValue(osc1Level.value);
        osc2LevelRamper.setUIValue(osc2Level.value);
        osc1PanRamper.setUIValue(osc1Pan.value);
        osc2PanRamper.setUIValue(osc2Pan.value);
        if (!mixerLevelsTaken) [[unlikely]] {
            mixerLevelsTaken = true;
            for (ParameterRamper* r : {&osc1LevelRamper, &osc2LevelRamper, &osc1PanRamper, &osc2PanRamper}) {
                r->init();
                r->appliedChangeCount = r->changeCount.load(std::memory_order_seq_cst);
            }
        }
        const unsigned ramp = static_cast<unsigned>(levelRampFrames());
        for (ParameterRamper* r : {&osc1LevelRamper, &osc2LevelRamper, &osc1PanRamper, &osc2PanRamper})
            r->dezipperCheck(ramp);
        mixer->levels[0] = osc1LevelRamper.get();
        mixer->levels[1] = osc2LevelRamper.get();
        mixer->pans[0] = osc1PanRamper.get();
        mixer->pans[1] = osc2PanRamper.get();
    }
    // the ramps are seldom running: one test for the four
    if ((osc1LevelRamper.framesRemaining | osc2LevelRamper.framesRemaining | osc1PanRamper.framesRemaining |
         osc2PanRamper.framesRemaining) == 0)
        return;
    const unsigned n = static_cast<unsigned>(frames);
    for (ParameterRamper* r : {&osc1LevelRamper, &osc2LevelRamper, &osc1PanRamper, &osc2PanRamper})
        if (r->framesRemaining != 0) r->stepBy(n);
}

[[gnu::always_inline]] inline void QXTessarynVoice::_runSends(float* outL, float* outR, int frames, float tempo,
                                                               bool quiet) {
    const auto& [send, time, feedback, reverb, decay] =
        sendModulation_.of(modMatrix, [this](const QXDSPModMatrix*, auto& buffers) {
            buffers = {_modBuffer(delaySend), _modBuffer(delayTime), _modBuffer(delayFeedback),
                       _modBuffer(reverbSend), _modBuffer(reverbDecay)};
        });
    // the time, feedback and decay modulation as the control period's first frame has it, held
    // through the period's other slices: alike whatever slices the host's blocks cut
    if (controlTick || !sendModulationHeld_) {
        const auto first = [](const float* buffer) { return buffer ? buffer[0] : 0.0f; };
        sendModulationHeld_ = true;
        heldSendModulation_ = {first(time), first(feedback), first(decay)};
    }
    const auto& [timeModulation, feedbackModulation, decayModulation] = heldSendModulation_;
    // every field in one initializer: set one by one, each atomic read between kept the defaults' stores
    const QXVoiceSends::Settings settings{
        .delaySend = delaySend.normalized,
        .delaySendModulation = send,
        .delayTime = delayTime.value + timeModulation,
        .delayFeedback = delayFeedback.normalized + feedbackModulation,
        .reverbSend = reverbSend.normalized,
        .reverbSendModulation = reverb,
        .reverbHighpass = reverbHighpass.value,
        .reverbDecay = reverbDecay.normalized + decayModulation,
        .periodStarts = controlTick,  // a send comes to rest on the grid only
        .inputSilent = quiet,
    };
    sends->run(outL, outR, frames, tempo, settings);
}

// The envelopes and the LFOs render before the matrix's passes of their slice: on the grid they take
// the time, frequency and shape modulation the last period's last frame had, and hold it through the
// period; with none kept (after construction, a reset or prepare) they take what the matrix's buffers
// hold now.
void QXTessarynVoice::_holdBlockModulation() {
    if (!blockModulationKept_) _keepBlockModulation(0);
    blockModulationHeld_ = true;
    blockModulationKept_ = false;
    const std::array<float, 8>& m = nextBlockModulation_;
    envelope1->riseModulation = m[0];
    envelope1->fallModulation = m[1];
    envelope2->riseModulation = m[2];
    envelope2->fallModulation = m[3];
    // the usual period holds what the last one did
    if (std::memcmp(m.data() + 4, heldLFOModulation_.data(), sizeof heldLFOModulation_) == 0) return;
    std::copy_n(m.begin() + 4, heldLFOModulation_.size(), heldLFOModulation_.begin());
    lfo1->setHeldModulation(m[4], m[5]);
    lfo2->setHeldModulation(m[6], m[7]);
}

// The envelopes' and the LFOs' modulation at a frame of the matrix's buffers, for the next hold: at a
// control period's end, its last frame.
void QXTessarynVoice::_keepBlockModulation(int frame) {
    const std::array<const QXDSPParameter*, 8> destinations = {
        &envelope1->riseTime, &envelope1->fallTime, &envelope2->riseTime, &envelope2->fallTime,
        &lfo1->oscFreq,       &lfo1->oscWave,       &lfo2->oscFreq,       &lfo2->oscWave};
    for (std::size_t k = 0; k < destinations.size(); ++k) {
        const float* buffer = _modBuffer(*destinations[k]);
        nextBlockModulation_[k] = buffer ? buffer[frame] : 0.0f;
    }
    blockModulationKept_ = true;
}

// The sequencer's steps run between slices, the divider is set and the modules fire before their
// slice's matrix passes: all read the modulation a control period's last frame had, held through
// the next period (with none held yet, the buffers' first frame). So do the sampled sources for a
// trigger fired inside a block's render.
void QXTessarynVoice::_holdSequencingModulation(int frame) {
    const auto& buffers = sequencingBuffers_.of(modMatrix, [this](const QXDSPModMatrix*, auto& kept) {
        kept = {_modBuffer(midiGenRate),          _modBuffer(seqALastStep),
                _modBuffer(seqBLastStep),         _modBuffer(seqClockDivisionSeq1),
                _modBuffer(seqClockDivisionSeq2), _modBuffer(triggerDivDivisions),
                _modBuffer(chanceProbability),    _modBuffer(midiGenSource),
                _modBuffer(sequencer->seqClockDivision)};
    });
    const auto at = [&buffers, frame](std::size_t k) { return buffers[k] ? buffers[k][frame] : 0.0f; };
    sequencingModulation_ = {at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7)};
    for (int s = 0; s < kSampledSources; ++s)
        heldSources_[static_cast<std::size_t>(s)] = _sampledSourceAt(static_cast<SampledSource>(s), frame);
    sequencer->divisionModulation = at(8);
    sequencer->divisionModulationHeld = true;
    sequencingModulationHeld_ = true;
}

void QXTessarynVoice::_sequencerSettings(float tempo) {
    QXBasicSequencer& seq = *sequencer;
    const SequencingModulation& m = _sequencingModulation();
    // the rows' values hold until the next step: they fill the matrix buffers whole
    seq.maxFrames = modMatrix ? modMatrix->blockSize : kMaxFrames;
    seq.tempo = tempo;
    seq.seqGateLength = seqGateLength.value;
    seq.seqMode = 0.0f;  // forward
    seq.singleRowMode = truncClamped(seqMode.value, -1, 2, 0);
    seq.seqClockDivision = midiGenRate.value + m.clockRate;

    const auto rowSettings = [](sequencerRow& row, const QXDSPParameter& lastStep, float lastStepModulation,
                                const QXDSPParameter& division, float divisionModulation) {
        // the modulated last step stays within the row's 8 steps, NaN reads as unmodulated
        const float last = static_cast<float>(lastStep.intValue()) + finiteOrZero(lastStepModulation);
        // the state's snapshot reads the record from other threads: stores are relaxed atomics
        sequencerStore(row.lastStep, truncClamped(last, 0, kSequencerSteps - 1, 0));
        const float d = static_cast<float>(division.intValue()) + divisionModulation;
        const int index = truncClamped(d, -1, static_cast<int>(kRowDividers.size()), -1);
        sequencerStore(row.clockDivider, index >= 0 && index < static_cast<int>(kRowDividers.size())
                                             ? kRowDividers[static_cast<std::size_t>(index)]
                                             : 1);
    };
    if (seq.state && seq.state->rows && seq.state->numRows >= kSequencerRows) {
        rowSettings(seq.state->rows[0], seqALastStep, m.lastStepA, seqClockDivisionSeq1, m.dividerA);
        rowSettings(seq.state->rows[1], seqBLastStep, m.lastStepB, seqClockDivisionSeq2, m.dividerB);
    }
}

const float* QXTessarynVoice::_sourceBuffer(int index) const {
    if (!modMatrix || index < 0 || index >= QXDSPModMatrix::kSlots) return nullptr;
    return modMatrix->sourceBuffers[static_cast<std::size_t>(index)];
}

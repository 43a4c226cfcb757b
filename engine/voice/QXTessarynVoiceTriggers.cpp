// Gates and the trigger network: key gates quantize the note, open and close the envelopes and
// fire the modules whose source is the key; envelopes, LFO 1 and the sequencer fire modules from
// inside their render; modules fire each other. Every module reports itself as (code, state).
#include "engine/voice/QXTessarynVoice.h"

#include "engine/blocks/QXADEnvelope.h"
#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/core/DSPMath.h"
#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPMIDIQuantizer.h"

#include <algorithm>
#include <cstdint>

namespace {

using dspmath::truncSaturatedEarly;

constexpr int kDefaultGeneratedNote = 36;
constexpr int kSequencerNoteOffset = 36;  // sampled sequencer notes sit three octaves up
constexpr float kSampledRange = 24.0f;    // an LFO or envelope value of -1..1 samples 12 +- 24
constexpr float kSampledOffset = 12.0f;
constexpr float kEnvelopeNoteRange = 24.0f;
constexpr float kLfoNoteRange = 6.0f;
constexpr int kHighestScale = 18;
constexpr int kHighestRoot = 11;

enum TriggerSource { kSourceKey = 0 };

// The quantizer's scale for the "quantizerScale" value: the parameter's names leave out the
// quantizer's harmonic and melodic minor (8 and 9), so from "MajBlues" on the scale is two further.
int quantizerScaleOfName(int index) {
    constexpr int kFirstSkipped = QXDSPMIDIQuantizer::HarmonicMinor;
    constexpr int kSkipped = QXDSPMIDIQuantizer::MajorBlues - QXDSPMIDIQuantizer::HarmonicMinor;
    return index < kFirstSkipped ? index : index + kSkipped;
}

// Notes from a state or a parameter may be anywhere in the integer range: sums saturate.
int saturatedNote(std::int64_t sum) {
    return static_cast<int>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

}  // namespace

// Marks a module as firing for the duration of its work; a module reached again while it fires
// ignores that input, so a chain of modules that trigger each other ends instead of recursing
// without bound on the render thread.
class QXTessarynVoice::FiringGuard {
public:
    FiringGuard(QXTessarynVoice& voice, Module module) : flag_(voice.firing_[module]), entered_(!flag_) {
        if (entered_) flag_ = true;
    }
    ~FiringGuard() {
        if (entered_) flag_ = false;
    }
    FiringGuard(const FiringGuard&) = delete;
    FiringGuard& operator=(const FiringGuard&) = delete;
    explicit operator bool() const { return entered_; }

private:
    bool& flag_;
    bool entered_;
};

// What a block reports from inside its render happens at the block's frame: the slice's first
// frame plus the frame the block gives, for the callback's duration. A block reached outside its
// render (a trigger from another module) gives none and keeps its cause's frame.
class QXTessarynVoice::BlockFrame {
public:
    BlockFrame(QXTessarynVoice& voice, std::int32_t frame)
        : voice_(voice), saved_(voice.reportOffset_), savedFrame_(voice.blockFrame_) {
        if (frame >= 0) {
            voice.reportOffset_ = voice.sliceOffset_ + frame;
            voice.blockFrame_ = frame;
        }
    }
    ~BlockFrame() {
        voice_.reportOffset_ = saved_;
        voice_.blockFrame_ = savedFrame_;
    }
    BlockFrame(const BlockFrame&) = delete;
    BlockFrame& operator=(const BlockFrame&) = delete;

private:
    QXTessarynVoice& voice_;
    int saved_;
    int savedFrame_;
};

// ---- gates ----

int QXTessarynVoice::_quantized(int note) {
    // scale and root index the quantizer's tables: kept within them
    quantizer->setRootNote(std::clamp(quantizerRoot.intValue(), 0, kHighestRoot));
    quantizer->setScale(quantizerScaleOfName(std::clamp(quantizerScale.intValue(), 0, kHighestScale)));
    return quantizer->quantize(saturatedNote(static_cast<std::int64_t>(note) + keyTranspose));
}

void QXTessarynVoice::setGateWithNote(int gate, int note, int velocity) {
    keyNote = note;
    if (midiGenEnabled.intValue() != 0) {
        // the note generator plays the voice: a key only updates the key note and the base voice
        QXDSPVoice::setGateWithNote(gate, note, velocity);
        return;
    }
    if (quantizerEnabled.intValue() != 0) note = _quantized(note);
    QXDSPVoice::setGateWithNote(gate, note, velocity);
    gateEnvelope->setGate(gate, 1.0f);
    if (gate != 0) {
        periodSilent_ = false;
        _keyResponses(false);
    } else {
        _releaseEnvelopes(gate);
    }
    _report(QXVoiceModuleGate, gate);
}

void QXTessarynVoice::setGateWithNoteAndPitchbend(int gate, int note, int velocity, float bend) {
    if (quantizerEnabled.intValue() != 0) {
        triggerQuantizerShift();
        note = _quantized(note);
    }
    QXDSPVoice::setGateWithNoteAndPitchbend(gate, note, velocity, bend);
    if (gate != 0)
        _keyResponses(true);
    else
        _releaseEnvelopes(gate);
    _report(QXVoiceModuleGate, gate);
}

void QXTessarynVoice::setGate(int gate) {
    this->gate = gate;
    gateEnvelope->setGate(gate, 1.0f);
    _releaseEnvelopes(gate);
}

void QXTessarynVoice::triggerQuantizerShift() {}

void QXTessarynVoice::_keyResponses(bool withLogic) {
    if (osc1EnvTriggerSource.intValue() == kSourceKey) _triggerEnvelope1();
    if (osc2EnvTriggerSource.intValue() == kSourceKey) _triggerEnvelope2();
    // "KEY" of lfoResetSrc is 1; a note generator clocked by the LFO keeps its phase
    if (lfoResetSrc.intValue() == 1 && midiGenTriggerSource.intValue() != 3) _resetLFO();
    if (triggerDivSource.intValue() == kSourceKey) triggerTriggerDivider();
    if (chanceSource.intValue() == kSourceKey) triggerChance();
    if (withLogic && (logicSourceA.intValue() == kSourceKey || logicSourceB.intValue() == kSourceKey)) triggerLogic();
    if (sandhTriggerSource.intValue() == kSourceKey) triggerSampleAndHold();
}

// An envelope follows the gate only with a sustain that rounds to 1 (0.5 and above). Inside a
// block's render the gate reaches an envelope that renders later in the slice at the block's frame,
// as a trigger does; one that has rendered takes it at once, as before.
void QXTessarynVoice::_releaseEnvelopes(int gate) {
    const float level = std::clamp(velocity / 127.0f, 0.0f, 1.0f);
    const auto set = [this, gate, level](QXADEnvelope& envelope, TriggeredBlock block) {
        if (blockFrame_ >= 0 && renderingBlock_ != block && (renderedBlocks_ & block) == 0)
            envelope.setGateAt(gate, level, blockFrame_);
        else
            envelope.setGate(gate, level);
    };
    if (osc1EnvSustain.intValue() == 1) set(*envelope1, kBlockEnvelope1);
    if (osc2EnvSustain.intValue() == 1) set(*envelope2, kBlockEnvelope2);
}

// The key's velocity scales each envelope's peak by the envelope's "Velocity" depth.
// A trigger ends the control period's rest: an envelope's first frame is 0, so a slice that holds
// only the trigger's frame would look silent where a longer one does not.
void QXTessarynVoice::_triggerEnvelope1() {
    periodSilent_ = false;
    envelope1->envVelocity = osc1EnvVelocity.value;
    _triggerEnvelope(*envelope1, kBlockEnvelope1, &deferredVelocity1_);
}
void QXTessarynVoice::_triggerEnvelope2() {
    periodSilent_ = false;
    envelope2->envVelocity = osc2EnvVelocity.value;
    _triggerEnvelope(*envelope2, kBlockEnvelope2, &deferredVelocity2_);
}

// Outside a block's render, and from inside the envelope's own, the trigger applies at once.
void QXTessarynVoice::_triggerEnvelope(QXADEnvelope& envelope, TriggeredBlock block, float* deferredVelocity) {
    const float v = velocity / 127.0f;
    if (blockFrame_ < 0 || renderingBlock_ == block) {
        envelope.trigger(v);
    } else if ((renderedBlocks_ & block) == 0) {
        envelope.triggerAt(v, blockFrame_);
    } else {
        deferredTriggers_ |= block;
        *deferredVelocity = v;
    }
}

void QXTessarynVoice::_resetLFO() {
    if (blockFrame_ >= 0 && renderingBlock_ != kBlockLFO && (renderedBlocks_ & kBlockLFO) != 0)
        deferredTriggers_ |= kBlockLFO;
    else
        lfo1->resetPhase();
}

// Envelope 2's end or rise starting envelope 1 is heard on its frame when envelope 2 renders
// first, which it may while envelope 1 starts envelope 2 by no path: neither directly nor through
// a module its callbacks fire (divider, chance, note generator).
bool QXTessarynVoice::_envelope2RendersFirst() const {
    const int source1 = osc1EnvTriggerSource.intValue();
    const int source2 = osc2EnvTriggerSource.intValue();
    if (source1 != 2 && source1 != 3) return false;
    if (source2 == 1 || source2 == 3) return false;
    return triggerDivSource.intValue() != 1 && chanceSource.intValue() != 1 && midiGenTriggerSource.intValue() != 1;
}

void QXTessarynVoice::_renderEnvelope(QXADEnvelope& envelope, TriggeredBlock block, int frames, float tempo) {
    renderingBlock_ = block;
    renderedBlocks_ |= block;
    envelope.runGenerator(frames, tempo);
}

// Triggers raised for blocks that had rendered their slice, at the control period's first frame,
// which no slice crosses whatever the host's blocks.
void QXTessarynVoice::_applyDeferredTriggers() {
    const unsigned deferred = deferredTriggers_;
    deferredTriggers_ = 0;
    if (deferred & kBlockLFO) lfo1->resetPhase();
    if (deferred & kBlockOscillators) oscillatorSampleAndHold_ = deferredSampleAndHold_;
    if (deferred & kBlockEnvelope1) {
        periodSilent_ = false;
        envelope1->envVelocity = osc1EnvVelocity.value;
        envelope1->trigger(deferredVelocity1_);
    }
    if (deferred & kBlockEnvelope2) {
        periodSilent_ = false;
        envelope2->envVelocity = osc2EnvVelocity.value;
        envelope2->trigger(deferredVelocity2_);
    }
}
void QXTessarynVoice::_resetRow(int row) { sequencer->resetRow(row); }

void QXTessarynVoice::_report(int module, int state) {
    if (eventCallback) eventCallback(module, state, eventContext);
}

sequencerStep* QXTessarynVoice::_currentStep(int row) const {
    sequencerState* state = sequencer->state;
    if (!state || !state->rows || row < 0 || row >= state->numRows) return nullptr;
    sequencerRow& r = state->rows[row];
    if (!r.steps || r.numSteps <= 0) return nullptr;
    // a step index outside the row (-1 after a pendulum reset) wraps into it
    const int n = r.numSteps;
    const int s = ((sequencerLoad(r.activeStep) % n) + n) % n;
    return &r.steps[s];
}

// ---- callbacks of the blocks ----

int env1DidTrigger(void* context) {
    static_cast<QXTessarynVoice*>(context)->_env1DidTrigger();
    return 0;
}
int env1DidRise(void* context) {
    static_cast<QXTessarynVoice*>(context)->_env1DidRise();
    return 0;
}
int env1DidComplete(void* context) {
    static_cast<QXTessarynVoice*>(context)->_env1DidComplete();
    return 0;
}
int env2DidTrigger(void* context) {
    static_cast<QXTessarynVoice*>(context)->_env2DidTrigger();
    return 0;
}
int env2DidRise(void* context) {
    static_cast<QXTessarynVoice*>(context)->_env2DidRise();
    return 0;
}
int env2DidComplete(void* context) {
    static_cast<QXTessarynVoice*>(context)->_env2DidComplete();
    return 0;
}
int lfoDidComplete(void* context) {
    static_cast<QXTessarynVoice*>(context)->_lfoDidComplete();
    return 0;
}
int seqDidTrigger(int kind, int, void* context) {
    static_cast<QXTessarynVoice*>(context)->_seqDidTrigger(kind);
    return 0;
}

void QXTessarynVoice::_env1DidTrigger() {
    const BlockFrame at(*this, envelope1->callbackFrame);
    FiringGuard guard(*this, kModuleEnvelope1Trigger);
    if (!guard) return;
    if (chanceSource.intValue() == 1) triggerChance();
    if (triggerDivSource.intValue() == 1) triggerTriggerDivider();
    _report(QXVoiceModuleEnvelope1, 1);
}

void QXTessarynVoice::_env2DidTrigger() {
    const BlockFrame at(*this, envelope2->callbackFrame);
    FiringGuard guard(*this, kModuleEnvelope2Trigger);
    if (!guard) return;
    if (chanceSource.intValue() == 2) triggerChance();
    if (triggerDivSource.intValue() == 2) triggerTriggerDivider();
    _report(QXVoiceModuleEnvelope2, 1);
}

// Value 3 of each envelope's trigger source answers the other envelope's end of rise.
void QXTessarynVoice::_env1DidRise() {
    const BlockFrame at(*this, envelope1->callbackFrame);
    if (osc2EnvTriggerSource.intValue() == 3) _triggerEnvelope2();
    if (lfoResetSrc.intValue() == 3) _resetLFO();
}

void QXTessarynVoice::_env2DidRise() {
    const BlockFrame at(*this, envelope2->callbackFrame);
    if (osc1EnvTriggerSource.intValue() == 3) _triggerEnvelope1();
    if (lfoResetSrc.intValue() == 5) _resetLFO();
}

void QXTessarynVoice::_env1DidComplete() {
    const BlockFrame at(*this, envelope1->callbackFrame);
    if (osc1EnvTriggerSource.intValue() == 1) _triggerEnvelope1();
    if (osc2EnvTriggerSource.intValue() == 1) _triggerEnvelope2();
    if (lfoResetSrc.intValue() == 2) _resetLFO();
    if (midiGenTriggerSource.intValue() == 1) triggerNoteGenerator();
}

void QXTessarynVoice::_env2DidComplete() {
    const BlockFrame at(*this, envelope2->callbackFrame);
    if (osc1EnvTriggerSource.intValue() == 2) _triggerEnvelope1();
    if (osc2EnvTriggerSource.intValue() == 2) _triggerEnvelope2();
    if (lfoResetSrc.intValue() == 4) _resetLFO();
    if (midiGenTriggerSource.intValue() == 2) triggerNoteGenerator();
}

void QXTessarynVoice::_lfoDidComplete() {
    const BlockFrame at(*this, lfo1->callbackFrame);
    FiringGuard guard(*this, kModuleLFOCycle);
    if (!guard) return;
    if (osc1EnvTriggerSource.intValue() == 4) _triggerEnvelope1();
    if (osc2EnvTriggerSource.intValue() == 4) _triggerEnvelope2();
    _report(QXVoiceModuleLFO, 1);
    if (midiGenTriggerSource.intValue() == 3) triggerNoteGenerator();
    if (triggerDivSource.intValue() == 3) triggerTriggerDivider();
    if (chanceSource.intValue() == 3) triggerChance();
    if (seqAResetSource.intValue() == 5) _resetRow(0);
    if (seqBResetSource.intValue() == 5) _resetRow(1);
}

void QXTessarynVoice::_seqDidTrigger(int kind) {
    if (kind == 0) {
        if (midiGenEnabled.intValue() != 0 && midiGenTriggerSource.intValue() == 0) triggerNoteGenerator();
        _report(QXVoiceModuleSequencerClock, 1);
        return;
    }
    if (kind != 1 && kind != 2) return;
    // row 0 steps answer the sources 5 ("SQ1") of divider and chance and 1 of logic and sample;
    // row 1 steps the next value of each
    const int row = kind - 1;
    if (triggerDivSource.intValue() == 5 + row) triggerTriggerDivider();
    if (chanceSource.intValue() == 5 + row) triggerChance();
    if (logicSourceA.intValue() == 1 + row || logicSourceB.intValue() == 1 + row) triggerLogic();
    if (sandhTriggerSource.intValue() == 1 + row) triggerSampleAndHold();
    _report(row == 0 ? QXVoiceModuleSequencerRow1 : QXVoiceModuleSequencerRow2, 1);
}

// ---- modules ----

void QXTessarynVoice::triggerTriggerDivider() {
    FiringGuard guard(*this, kModuleDivider);
    if (!guard) return;
    ++dividerCount;
    if (dividerCount < dividerLimit) {
        _report(QXVoiceModuleTriggerDivider, 0);
        return;
    }
    dividerCount = 0;
    if (osc1EnvTriggerSource.intValue() == 5) _triggerEnvelope1();
    if (osc2EnvTriggerSource.intValue() == 5) _triggerEnvelope2();
    if (lfoResetSrc.intValue() == 6) _resetLFO();
    if (midiGenTriggerSource.intValue() == 4) triggerNoteGenerator();
    if (chanceSource.intValue() == 4) triggerChance();
    if (logicSourceA.intValue() == 3 || logicSourceB.intValue() == 3) triggerLogic();
    if (sandhTriggerSource.intValue() == 3) triggerSampleAndHold();
    if (seqAResetSource.intValue() == 2) _resetRow(0);
    if (seqBResetSource.intValue() == 2) _resetRow(1);
    _report(QXVoiceModuleTriggerDivider, 1);
}

void QXTessarynVoice::triggerChance() {
    FiringGuard guard(*this, kModuleChance);
    if (!guard) return;
    const int r = random.next() % 100;
    const float probability = chanceProbability.normalized + _sequencingModulation().probability;
    const int threshold = truncSaturatedEarly(probability * 100.0f);
    if (r < threshold) {
        chanceResult = 1;
        if (osc1EnvTriggerSource.intValue() == 6) _triggerEnvelope1();
        if (osc2EnvTriggerSource.intValue() == 6) _triggerEnvelope2();
        if (triggerDivSource.intValue() == 4) triggerTriggerDivider();
        if (midiGenTriggerSource.intValue() == 5) triggerNoteGenerator();
        if (logicSourceA.intValue() == 4 || logicSourceB.intValue() == 4) triggerLogic();
        if (sandhTriggerSource.intValue() == 4) triggerSampleAndHold();
        if (seqAResetSource.intValue() == 3) _resetRow(0);
        if (seqBResetSource.intValue() == 3) _resetRow(1);
    } else {
        chanceResult = 0;
    }
    _report(QXVoiceModuleChance, chanceResult);
}

void QXTessarynVoice::triggerLogic() {
    FiringGuard guard(*this, kModuleLogic);
    if (!guard) return;
    const auto input = [this](int source) -> bool {
        switch (source) {
            case 0: return gate != 0;
            case 1:
            case 2: {
                sequencerStep* step = _currentStep(source - 1);
                return step && (sequencerLoad(step->gate) & 1) != 0;
            }
            case 3: return dividerCount == 0;
            case 4: return chanceResult != 0;
            default: return false;
        }
    };
    const bool a = input(logicSourceA.intValue());
    const bool b = input(logicSourceB.intValue());
    bool result = false;
    switch (logicType.intValue()) {
        case 0: result = a && b; break;
        case 1: result = a || b; break;
        case 2: result = a != b; break;
        default: break;
    }
    if (!result) return;
    if (sandhTriggerSource.intValue() == 5) triggerSampleAndHold();
    if (seqAResetSource.intValue() == 4) _resetRow(0);
    if (seqBResetSource.intValue() == 4) _resetRow(1);
    _report(QXVoiceModuleLogic, 1);
}

// A trigger between slices (a step, a key) comes on the frame after the last slice's last, and
// the last slice ends there whatever the host's calls: it samples that frame. One fired inside a
// block's render, where a source may not have reached the trigger's frame, samples the value the
// last control period ended on.
float QXTessarynVoice::_sampledSource(SampledSource source) {
    if (blockFrame_ >= 0) {
        _sequencingModulation();  // with none held yet, holds them with the rest
        return heldSources_[source];
    }
    // the last slice's last frame (the first before any slice), within the buffers' length after a
    // prepare for shorter blocks
    return _sampledSourceAt(source, modMatrix ? std::max(std::min(frameCount, modMatrix->blockSize), 1) - 1 : 0);
}

float QXTessarynVoice::_sampledSourceAt(SampledSource source, int frame) const {
    const std::array<int, kSampledSources> indexes = {lfo1->leftSourceIndex, lfo2->leftSourceIndex,
                                                      envelope1->sourceIndex, envelope2->sourceIndex};
    const float* buffer = _sourceBuffer(indexes[source]);
    return buffer ? buffer[frame] : 0.0f;
}

void QXTessarynVoice::triggerSampleAndHold() {
    FiringGuard guard(*this, kModuleSampleAndHold);
    if (!guard) return;
    const auto stepNote = [this](int row) {
        sequencerStep* step = _currentStep(row);
        return step ? sequencerLoad(step->note) : 0;
    };
    float value = 0.0f;
    switch (sandhSampleSource.intValue()) {
        case 0: value = static_cast<float>(keyNote); break;
        case 1: value = static_cast<float>(stepNote(0) + kSequencerNoteOffset); break;
        case 2: value = static_cast<float>(stepNote(1) + kSequencerNoteOffset); break;
        case 3: value = kSampledRange * _sampledSource(kSampledLFO1) + kSampledOffset; break;
        case 4: value = kSampledRange * _sampledSource(kSampledLFO2) + kSampledOffset; break;
        case 5: value = kSampledRange * _sampledSource(kSampledEnvelope1) + kSampledOffset; break;
        default: break;
    }
    sampleAndHoldValue = value;
    if (blockFrame_ >= 0) {
        deferredTriggers_ |= kBlockOscillators;
        deferredSampleAndHold_ = value;
    } else {
        deferredTriggers_ &= ~kBlockOscillators;
        oscillatorSampleAndHold_ = value;
    }
    _report(QXVoiceModuleSampleAndHold, 0);
}

void QXTessarynVoice::triggerNoteGenerator() {
    FiringGuard guard(*this, kModuleNoteGenerator);
    if (!guard) return;
    const int base = midiGenKeyTranspose.intValue() != 0 ? keyNote : kDefaultGeneratedNote;
    const float i = static_cast<float>(midiGenSource.intValue());
    const int source = truncSaturatedEarly(i + (midiGenSource.maximum - i) * _sequencingModulation().noteSource);

    const auto step = [this](int row) { return _currentStep(row); };
    const auto sampledNote = [this, base](float range, SampledSource source) {
        return truncSaturatedEarly(range * _sampledSource(source) + static_cast<float>(base));
    };
    switch (midiGenTransposeSrc.intValue()) {
        case 1:
        case 2: {
            sequencerStep* s = step(midiGenTransposeSrc.intValue() - 1);
            keyTranspose = s ? sequencerLoad(s->note) : 0;
            break;
        }
        // keeps the sign: -11..11
        case 3: keyTranspose = truncSaturatedEarly(sampleAndHoldValue) % 12; break;
        default: keyTranspose = 0; break;
    }

    int note = kDefaultGeneratedNote;
    bool gateOn = true;
    const auto fromRow = [&](int row) {
        sequencerStep* s = step(row);
        if (!s) return;
        gateOn = (sequencerLoad(s->gate) & 1) != 0;
        note = saturatedNote(static_cast<std::int64_t>(base) + sequencerLoad(s->note) + seqRange.intValue());
    };
    switch (source) {
        case 0: note = keyNote; break;
        case 1: {
            // in "1x16" the row that plays is the sequencer's active row
            const int rows = sequencer->state ? std::max(sequencer->state->numRows, 1) : 1;
            fromRow(seqMode.intValue() != 0 ? ((sequencer->activeRow % rows) + rows) % rows : 0);
            break;
        }
        case 2: fromRow(1); break;
        case 3: note = sampledNote(kEnvelopeNoteRange, kSampledEnvelope1); break;
        case 4: note = sampledNote(kEnvelopeNoteRange, kSampledEnvelope2); break;
        case 5: note = sampledNote(kLfoNoteRange, kSampledLFO1); break;
        default: break;
    }
    note = saturatedNote(static_cast<std::int64_t>(note) + keyTranspose);

    const bool ends = lastGeneratedNote > 0;
    const bool starts = note >= 1 && gateOn;
    // inside the render the slice's sources are written already: the note takes them from its frame
    const bool inside = blockFrame_ >= 0 && (ends || starts);
    if (inside) rewindSources(blockFrame_);
    // one generated note at a time: the previous one ends first
    if (ends) {
        setGateWithNoteAndPitchbend(0, lastGeneratedNote, 0, 0.0f);
        lastGeneratedNote = -1;
    }
    if (starts) {
        lastGeneratedNote = note;
        setGateWithNoteAndPitchbend(1, note, 127, 0.0f);
        _report(QXVoiceModuleNoteGenerator, 1);
    }
    if (inside) rerunSources(blockFrame_);
}

// The unit's bridges into voice 0 for the editor and its panels: the step-sequencer pattern, the
// quantizer's user scale, the modulation matrix, the gate and the envelope triggers. Writes land
// in voice 0's live records (or its command flags) and take effect in the next rendered frames.
#include "audiounit/TZ1Unit.h"

#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPMIDIQuantizer.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "engine/voice/QXTessarynVoice.h"

#include <algorithm>
#include <limits>

static_assert(TZ1Unit::kPatternRows == QXTessarynVoice::kSequencerRows &&
                  TZ1Unit::kPatternSteps == QXTessarynVoice::kSequencerSteps,
              "the bridges and the full state cover voice 0's whole pattern");

sequencerState* TZ1Unit::getSequencerState() {
    _flushStagedPatternIfIdle();
    return _installedPattern();
}

void TZ1Unit::setSequencerState(sequencerState* state) {
    QXTessarynVoice* voice = voice0();
    if (!voice || !voice->sequencer) return;
    std::atomic_ref<sequencerState*>(voice->sequencer->state).store(state, std::memory_order_release);
    // the program table's patterns go to the record they were made for
    _scheduleProgramTable();
}

sequencerStep* TZ1Unit::_patternStep(std::int32_t row, std::int32_t step) {
    sequencerState* state = getSequencerState();
    if (!state || !state->rows) return nullptr;
    // A record made by the sequencer routines says what it holds; any other by its own counts.
    const sequencerCapacity capacity = sequencerStateCapacity(*state);
    const std::int32_t rows = capacity.rows > 0 ? capacity.rows : state->numRows;
    if (row < 0 || row >= rows) return nullptr;
    sequencerRow& r = state->rows[row];
    const std::int32_t steps = capacity.steps > 0 ? capacity.steps : r.numSteps;
    if (!r.steps || step < 0 || step >= steps) return nullptr;
    return &r.steps[step];
}

void TZ1Unit::setSequencerGate(std::int32_t gate, std::int32_t note, std::int32_t step, std::int32_t row) {
    const std::lock_guard lock(_stateWriterMutex);
    const std::uint8_t gateByte = gate != 0 ? 1 : 0;
    // A row or step outside the pattern's records is ignored: nothing is written outside them.
    sequencerStep* live = _patternStep(row, step);
    if (!live) return;
    // A restored pattern still waiting for the render thread takes the edit too, or it would undo it.
    const bool waiting = _reclaimStagedPattern();
    if (waiting && row < _stagedPattern->numRows && step < _stagedPattern->stepCapacity) {
        sequencerStep& staged = _stagedPattern->rows[static_cast<std::size_t>(row)].steps[static_cast<std::size_t>(step)];
        staged.gate = gateByte;
        staged.note = note;
    }
    sequencerStore(live->gate, gateByte);
    sequencerStore(live->note, note);
    if (waiting) _publishStagedPattern();
}

std::vector<std::int32_t> TZ1Unit::getQuantizerCustomScale() const {
    std::vector<std::int32_t> notes;
    const QXTessarynVoice* voice = voice0();
    if (!voice || !voice->quantizer) return notes;
    const std::int32_t* entries = voice->quantizer->getUserScale();
    notes.reserve(QXDSPMIDIQuantizer::kUserScaleSize);
    for (int i = 0; i < QXDSPMIDIQuantizer::kUserScaleSize; ++i) notes.push_back(entries[i] + kCustomScaleBase);
    return notes;
}

void TZ1Unit::setQuantizerCustomScale(const std::vector<std::int32_t>& notes) {
    QXTessarynVoice* voice = voice0();
    if (!voice || !voice->quantizer) return;
    std::int32_t entries[QXDSPMIDIQuantizer::kUserScaleSize];
    std::fill(std::begin(entries), std::end(entries), -1);
    const std::size_t count = std::min<std::size_t>(notes.size(), QXDSPMIDIQuantizer::kUserScaleSize);
    for (std::size_t i = 0; i < count; ++i) {
        // In 64 bits, so the lowest note number cannot overflow; the quantizer skips what is no pitch class.
        const std::int64_t degree = static_cast<std::int64_t>(notes[i]) - kCustomScaleBase;
        entries[i] = static_cast<std::int32_t>(std::max<std::int64_t>(degree, std::numeric_limits<std::int32_t>::min()));
    }
    voice->quantizer->setUserScale(entries);
}

QXDSPModMatrix* TZ1Unit::getModMatrix() {
    QXDSPInstrument* i = instrument();
    return i ? i->getModMatrix(0) : nullptr;
}

std::optional<std::string> TZ1Unit::nameForModMatrixSource(std::int32_t index) const {
    switch (index) {
        case 1: return "MIDI NOTE";
        case 2: return "MIDI Velocity";
        case 3: return "MIDI ModWheel";
        case 8: return "GATE";
        default: return std::nullopt;
    }
}

std::optional<std::string> TZ1Unit::nameForModMatrixDestination(std::int32_t address) const {
    QXDSPInstrument* i = instrument();
    const QXDSPParameter* parameter = i ? i->parameterForAddress(address) : nullptr;
    if (!parameter) return std::nullopt;
    return parameter->identifier;
}

void TZ1Unit::setGate(std::int32_t gate) {
    if (instrument()) _kernel.setGate(gate);
}

void TZ1Unit::triggerEnvelope(std::int32_t number) {
    if (QXTessarynVoice* voice = voice0()) voice->triggerEnvelope(number);
}

void TZ1Unit::releaseEnvelope(std::int32_t number) {
    if (QXTessarynVoice* voice = voice0()) voice->releaseEnvelope(number);
}

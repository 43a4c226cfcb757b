#include "engine/core/QXBasicSequencer.h"

#include "engine/core/DSPMath.h"
#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace {

const std::vector<std::string> kModeNames = {"FWD", "BWD", "PEND1", "PEND2", "RND", "SEQ"};
const std::vector<std::string> kSequencerDivisionNames = {"4/1", "2/1",  "1/1",  "1/2",  "1/4", "1/8H",
                                                 "1/8", "1/8T", "1/16", "1/32", "1/64"};
const std::vector<std::string> kVariationTypeNames = {"GATE", "PITCH", "DIR", "SHIFT"};

constexpr int kSequencerDefaultDivision = 4;
constexpr int kStepsWithoutState = 8;

// a in 0..n-1 for any a (n > 0)
std::int32_t wrap(std::int32_t a, int n) {
    const std::int32_t r = a % n;
    return r < 0 ? r + n : r;
}

// Steps a row plays: 0..lastStep, with lastStep clamped to 0..numSteps-1 (a stored or owner-set
// lastStep past the allocated steps would read beyond them).
int rowLength(const sequencerRow& row) { return std::clamp(row.lastStep, 0, std::max(row.numSteps - 1, 0)) + 1; }

// Clock length in samples: m thirty-second notes of (60 / tempo) / 8 seconds each.
float clockSamples(int division, float tempo, float sampleRate) {
    return static_cast<float>(QXBasicSequencer::kDivisionThirtySeconds[division]) * (60.0f / tempo) / 8.0f *
           sampleRate;
}

}  // namespace

QXBasicSequencer::QXBasicSequencer(float sampleRate, int maxFrames, int* addressCounter)
    : QXDSPEntity(sampleRate, addressCounter ? *addressCounter : 0) {
    this->maxFrames = maxFrames;
    key = "sequencer";
    name = "SEQ";
    // without a counter the parameters draw from the process-wide one
    auto next = [addressCounter] { return addressCounter ? (*addressCounter)++ : -1; };
    using Unit = QXDSPParameterUnit;
    initParameter("seqEnabled", "SEQ Enabled", next(), 0, 1, {}, Unit::Boolean, 0, &seqEnabled);
    initParameter("seqMode", "SEQ Mode", next(), 0, 4, kModeNames, Unit::Indexed, 0, &seqMode);
    initParameter("seqClockDivision", "SEQ Division", next(), 0, 9, kSequencerDivisionNames, Unit::Indexed, kSequencerDefaultDivision,
                  &seqClockDivision);
    initParameter("seqVariation", "SEQ Variation", next(), 0, 100, {}, Unit::Percent, 0, &seqVariation);
    initParameter("seqVariationType", "SEQ Variation Type", next(), 0, 3, kVariationTypeNames, Unit::Indexed, 0,
                  &seqVariationType);
    initParameter("seqGateLength", "SEQ Gate", -1, 0, 100, {}, Unit::Percent, 50, &seqGateLength);

    setSampleRate(sampleRate);
}

void QXBasicSequencer::setSampleRate(float rate) {
    sampleRate = rate;
    // residue 0.001 over 10 ms of 256-sample blocks: one clock moves a row value 98% of the way
    smoothingCoefficient = dspmath::smoothingCoefficient(0.001f, 10.0 * rate / 256.0 * 0.001);
    stepSamples = clockSamples(kSequencerDefaultDivision, tempo, rate);
}

void QXBasicSequencer::setModMatrix(QXDSPModMatrix* matrix, bool global, bool isPublic) {
    modMatrix = matrix;
    if (!matrix || !state || !state->rows) return;
    const int rows = std::max(state->numRows, 0);
    for (int i = 0; i < rows; ++i) {
        const std::int32_t index = matrix->registerSource(this, global, isPublic, "");
        sourceIndices.push_back(index);
        sourceIndex = index;
        targetValues.push_back(0.0f);
        smoothedValues.push_back(0.0f);
        clockCounters.push_back(0);
        const std::string number = std::to_string(i + 1);
        QXDSPParameter& division = rowDivisionParameters.emplace_back();
        initParameter("seqClockDivision" + number, "SEQ Division " + number, -1, 0, 9, kSequencerDivisionNames,
                      QXDSPParameterUnit::Indexed, kSequencerDefaultDivision, &division);
    }
    sourceCount = rows;
    if (rows > 0) sourceIndex = sourceIndices[sourceIndices.size() - static_cast<std::size_t>(rows)];
}

void QXBasicSequencer::runSequencer(int) {
    if (!state) return;
    const float modulation = divisionModulationHeld ? divisionModulation : _modulation(seqClockDivision);
    const int division = _modulatedIndex(seqClockDivision, modulation, kMaxDivision);
    const float samples = clockSamples(division, tempo, sampleRate);
    // A tempo of 0, below 0 or NaN gives no usable clock length: no clock happens and stepSamples
    // keeps its last valid value.
    if (!(std::isfinite(samples) && samples > 0.0f)) return;
    stepSamples = samples;

    if (nextStepTime == 0.0) nextStepTime = currentTime;
    if (currentTime < nextStepTime) return;
    nextStepTime += stepSamples;

    const int rows = _rowsInUse();
    auto clockRow = [this](int r) {
        sequencerRow& row = state->rows[r];
        advanceSequencerRow(&row);
        sequencerStep* step = _currentStep(row);
        if (!step) return;
        const std::uint8_t gate = sequencerLoad(step->gate);
        const std::int32_t note = sequencerLoad(step->note);
        if ((gate & 1) && stepCallback) stepCallback(r + 1, note, callbackContext);
        lastValue = static_cast<float>(note) / row.noteScale;
        targetValues[static_cast<std::size_t>(r)] = lastValue;
    };
    if (singleRowMode) {
        if (rows > 0) {
            // the active row wraps into the rows in use, which a replaced state may have reduced
            activeRow = wrap(activeRow, rows);
            clockRow(activeRow);
        }
    } else {
        if (rows > 0) randomStep = random.next() % rowLength(state->rows[0]);
        for (int r = 0; r < rows; ++r) clockRow(r);
    }
    if (stepCallback) stepCallback(0, 1, callbackContext);
    _publishRowValues();
}

void QXBasicSequencer::advanceSequencerRow(sequencerRow* row) {
    if (!row) return;
    const std::int32_t index = row->rowIndex;
    if (index < 0 || index >= static_cast<int>(clockCounters.size())) return;  // no counter: the row stays
    std::int32_t& counter = clockCounters[static_cast<std::size_t>(index)];
    // a divider below 1 counts as 1: the row moves on every clock
    counter = (counter + 1) % std::max(row->clockDivider, 1);
    if (counter != 0) return;

    if (rowCallback) {
        const sequencerStep* step = _currentStep(*row);
        const int stepIndex = step ? static_cast<int>(step - row->steps) : 0;
        rowCallback(index + 1, stepIndex, step ? sequencerLoad(row->steps[stepIndex].gate) : 0,
                    step ? sequencerLoad(row->steps[stepIndex].note) : 0, callbackContext);
    }

    const int mode = _modulatedIndex(seqMode, _modulation(seqMode), kMaxMode);
    const int length = rowLength(*row);
    std::int32_t step = row->activeStep;
    // a step outside the row (stored, or left behind by a shorter row) wraps into it; -1 is the
    // place resetTimeline leaves a pendulum row before step 0
    if (step < -1 || step >= length) step = wrap(step, length);
    // before any random step was drawn (single-row mode) RND plays step 0
    step = _move(mode, length, step, row->reverse, std::max(randomStep, 0));
    sequencerStore(row->activeStep, step);

    if (step == 0) {
        const int rows = _rowsInUse();
        if (rows > 0) activeRow = (wrap(activeRow, rows) + 1) % rows;
    }
}

void QXBasicSequencer::advanceAllSequencerRows() {
    const int rows = _rowsInUse();
    for (int r = 0; r < rows; ++r) advanceSequencerRow(&state->rows[r]);
}

void QXBasicSequencer::advanceSequencer() {
    const int length = _rowsInUse() > 0 ? std::max(state->rows[0].numSteps, 1) : kStepsWithoutState;
    const int mode = _modulatedIndex(seqMode, _modulation(seqMode), kMaxMode);
    std::int32_t step = sequenceStep;
    if (step < -1 || step >= length) step = wrap(step, length);
    const std::int32_t drawn = mode == RND ? random.next() % length : 0;
    sequenceStep = _move(mode, length, step, pendulumDirection, drawn);
    if (state) sequencerStore(state->activeStep, sequenceStep);
}

void QXBasicSequencer::resetRow(int rowIndex) {
    if (rowIndex < 0 || rowIndex >= _rowsInUse()) return;
    sequencerStore(state->rows[rowIndex].activeStep, 0);
}

void QXBasicSequencer::resetTimeline(int) {
    const int rows = _rowsInUse();
    const int length = rows > 0 ? std::max(state->rows[0].numSteps, 1) : kStepsWithoutState;
    sequenceStep = length - 1;
    if (state) sequencerStore(state->activeStep, sequenceStep);
    nextStepTime = 0.0;

    // Each row goes where its next clock starts it, by the unmodulated mode.
    const int mode = std::clamp(seqMode.intValue(), 0, kMaxMode);
    for (int r = 0; r < rows; ++r) {
        sequencerRow& row = state->rows[r];
        switch (mode) {
            case FWD: sequencerStore(row.activeStep, rowLength(row) - 1); break;
            case BWD: sequencerStore(row.activeStep, row.firstStep); break;
            case PEND1:
                sequencerStore(row.activeStep, -1);
                row.reverse = 0;
                pendulumDirection = 0;
                break;
            case PEND2:
                sequencerStore(row.activeStep, row.firstStep);
                row.reverse = 1;
                pendulumDirection = 1;
                break;
            default: break;
        }
    }
}

// Rows that play: those of the state that setModMatrix gave a source, counter and value.
int QXBasicSequencer::_rowsInUse() const {
    if (!state || !state->rows) return 0;
    return std::clamp(state->numRows, 0, static_cast<int>(clockCounters.size()));
}

float QXBasicSequencer::_modulation(const QXDSPParameter& parameter) const {
    if (!modMatrix || parameter.address < 0 || parameter.address >= QXDSPModMatrix::kSlots) return 0.0f;
    const float* destination = modMatrix->destinationBuffers[static_cast<std::size_t>(parameter.address)];
    return destination ? destination[0] : 0.0f;
}

// The parameter rounded, plus the modulation, truncated towards zero into 0..highest; NaN reads 0.
int QXBasicSequencer::_modulatedIndex(const QXDSPParameter& parameter, float modulation, int highest) const {
    const float x = std::round(parameter.value.load()) + modulation;
    if (!(x >= 1.0f)) return 0;
    if (x >= static_cast<float>(highest)) return highest;
    return static_cast<int>(x);
}

sequencerStep* QXBasicSequencer::_currentStep(sequencerRow& row) const {
    if (!row.steps || row.numSteps <= 0) return nullptr;
    // the step index wraps into the row before it is read: -1 after a reset, or a stored step past the end
    return &row.steps[wrap(row.activeStep, rowLength(row))];
}

std::int32_t QXBasicSequencer::_move(int mode, int length, std::int32_t step, std::int32_t& reverse,
                                     std::int32_t drawn) {
    const std::int32_t last = length - 1;
    switch (mode) {
        case FWD: reverse = 0; return wrap(step + 1, length);
        case BWD: reverse = 0; return step - 1 < 0 ? last : step - 1;
        case PEND1:
        case PEND2: {
            // a pendulum over one step stays on step 0 (its turns would land on -1 and 1)
            if (length == 1) return 0;
            if (reverse) {
                if (step - 1 >= 0) return step - 1;
                reverse = 0;
                pendulumDirection = 0;
                return mode == PEND1 ? 1 : 0;
            }
            if (step + 1 <= last) return step + 1;
            reverse = 1;
            pendulumDirection = 1;
            return mode == PEND1 ? length - 2 : last;
        }
        default: reverse = 0; return drawn;
    }
}

void QXBasicSequencer::_publishRowValues() {
    if (!modMatrix) return;
    const int rows = _rowsInUse();
    for (int r = 0; r < rows; ++r) {
        const auto i = static_cast<std::size_t>(r);
        smoothedValues[i] = smoothingCoefficient * (smoothedValues[i] - targetValues[i]) + targetValues[i];
        const std::int32_t source = sourceIndices[i];
        float* buffer = nullptr;
        // an owner's maxFrames beyond the matrix buffers is cut to their length
        int frames = std::clamp(maxFrames, 0, modMatrix->blockSize);
        float value = smoothedValues[i];
        if (source >= 0) {
            if (source < QXDSPModMatrix::kSlots) buffer = modMatrix->sourceBuffers[static_cast<std::size_t>(source)];
        } else if (-source < QXDSPModMatrix::kSlots) {
            // the global buffers of the matrix's engine context, where its global rows read them
            const QXDSPEngineContext& context = modMatrix->engineContext();
            buffer = context.globalSourceBuffer[static_cast<std::size_t>(-source)];
            frames = std::min(frames, context.globalSourceFrames());
            if (singleRowMode && r != activeRow) value = 0.0f;
        }
        if (buffer) plat::vfill(value, buffer, frames);
    }
}

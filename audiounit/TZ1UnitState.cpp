// The product unit's layer of the full state: voice 0's sequencer pattern as a keyed archive under
// "sequencerState", beside the base unit's parameters and matrix. A restored pattern is checked
// against the live records (2 rows of 8 steps), staged, and copied in by the render thread at the
// start of its next call, so a render never reads a pattern that is half rewritten.
#include "audiounit/TZ1Unit.h"

#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/voice/QXTessarynVoice.h"
#include "engine/voice/QXVoiceSends.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <thread>

namespace {

constexpr std::string_view kNumRowsKey = "numRows";
constexpr std::string_view kActiveStepKey = "activeStep";
constexpr std::string_view kStepsKey = "steps";
constexpr std::string_view kRowIndexKey = "rowIndex";
constexpr std::string_view kNumStepsKey = "numSteps";
constexpr std::string_view kClockDividerKey = "clockDivider";
constexpr std::string_view kFirstStepKey = "firstStep";
constexpr std::string_view kLastStepKey = "lastStep";
constexpr std::string_view kManufacturerKey = "manufacturer";
constexpr plat::FourCharCode kManufacturer = plat::fourCharCode("Hlvr");

std::string rowKey(int row) {
    char key[16];
    std::snprintf(key, sizeof key, "row_%i", row);
    return key;
}

// A missing entry, or one that is no number, reads as 0; a real truncates; held to 32 bits.
std::int32_t int32Or0(const plat::PlistValue& value) {
    const std::int64_t v = value.asTruncatedInteger().value_or(0);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// --- Saving -----------------------------------------------------------------------------------

plat::PlistDictionary TZ1Unit::fullState() {
    plat::PlistDictionary state = QXAudioUnit::fullState();

    StagedPattern pattern;
    bool havePattern = false;
    {
        const std::lock_guard lock(_stateWriterMutex);
        _flushStagedPatternIfIdle();
        // A restored pattern still on its way to the render thread is the unit's pattern already.
        if (_stagedPattern && _patternHandover.load(std::memory_order_acquire) != kPatternIdle) {
            pattern = *_stagedPattern;
            havePattern = true;
        } else {
            havePattern = _snapshotPattern(getSequencerState(), pattern);
        }
    }
    if (!havePattern) return state;

    plat::PlistDictionary archive;
    archive.set(kNumRowsKey, pattern.numRows);
    archive.set(kActiveStepKey, pattern.activeStep);
    for (int r = 0; r < pattern.numRows; ++r) {
        const StagedRow& row = pattern.rows[static_cast<std::size_t>(r)];
        const int steps = std::clamp(row.numSteps, 0, pattern.stepCapacity);
        plat::PlistArray blocks;
        blocks.reserve(static_cast<std::size_t>(steps));
        for (int j = 0; j < steps; ++j) {
            plat::PlistData block(kSequencerStepBytes);
            packSequencerStep(row.steps[static_cast<std::size_t>(j)], block.data());
            blocks.emplace_back(std::move(block));
        }
        plat::PlistDictionary entry;
        entry.set(kStepsKey, std::move(blocks));
        entry.set(kRowIndexKey, row.rowIndex);
        entry.set(kActiveStepKey, row.activeStep);
        entry.set(kNumStepsKey, row.numSteps);
        entry.set(kClockDividerKey, row.clockDivider);
        entry.set(kFirstStepKey, row.firstStep);
        entry.set(kLastStepKey, row.lastStep);
        archive.set(rowKey(r), std::move(entry));
    }
    plat::PlistWriteResult archived = plat::KeyedArchive::encode(plat::PlistValue(std::move(archive)));
    if (!archived) {
        plat::diag("[QXAU] sequencer state not archived: %s\n", archived.errorMessage().c_str());
        return state;
    }
    state.set(kSequencerStateKey, plat::PlistValue(std::move(archived.bytes)));
    return state;
}

bool TZ1Unit::_snapshotPattern(sequencerState* state, StagedPattern& out) {
    if (!state || !state->rows) return false;
    const sequencerCapacity capacity = sequencerStateCapacity(*state);
    // A record made by the sequencer routines says what it holds; any other by its own counts.
    const int rows = std::clamp(capacity.rows > 0 ? capacity.rows : sequencerLoad(state->numRows), 0, kPatternRows);
    int steps = kPatternSteps;
    if (capacity.steps > 0) {
        steps = std::min(capacity.steps, kPatternSteps);
    } else {
        for (int r = 0; r < rows; ++r) steps = std::min(steps, std::max(sequencerLoad(state->rows[r].numSteps), 0));
    }
    out = StagedPattern{};
    out.target = state;
    out.rowCapacity = rows;
    out.stepCapacity = steps;
    out.numRows = std::clamp(sequencerLoad(state->numRows), 0, rows);
    out.activeStep = sequencerLoad(state->activeStep);
    for (int r = 0; r < rows; ++r) {
        sequencerRow& live = state->rows[r];
        StagedRow& row = out.rows[static_cast<std::size_t>(r)];
        row.rowIndex = live.rowIndex;
        row.activeStep = sequencerLoad(live.activeStep);
        row.numSteps = sequencerLoad(live.numSteps);
        row.clockDivider = sequencerLoad(live.clockDivider);
        row.firstStep = sequencerLoad(live.firstStep);
        row.lastStep = sequencerLoad(live.lastStep);
        if (!live.steps) continue;
        for (int j = 0; j < out.stepCapacity; ++j) {
            sequencerStep& step = live.steps[j];
            sequencerStep& copy = row.steps[static_cast<std::size_t>(j)];
            copy = sequencerStep{};
            copy.gate = sequencerLoad(step.gate);
            copy.note = sequencerLoad(step.note);
            copy.row = sequencerLoad(step.row);
        }
    }
    return true;
}

// --- Restoring --------------------------------------------------------------------------------

plat::FullStateResult TZ1Unit::setFullState(const plat::PlistDictionary& state) {
    plat::PlistDictionary copy = state;
    for (plat::ParameterGroup* group : parameterGroups()) group->setImplementorValueProvider({});
    if (plat::ProcessInfo::isMacCatalystApp()) copy.set(kManufacturerKey, kManufacturer);

    const plat::FullStateResult result = QXAudioUnit::setFullState(copy);
    if (const plat::PlistValue* archived = state.find(kSequencerStateKey)) _restorePattern(*archived);
    _soundReplaced.store(true, std::memory_order_release);

    // Answers from the live instrument through the tree's own kernel, holding nothing of the unit.
    if (std::shared_ptr<TessarynDSPKernel> kernel = _treeKernel)
        for (plat::ParameterGroup* group : parameterGroups())
            group->setImplementorValueProvider(
                [kernel](const plat::Parameter& parameter) { return kernel->getParameter(parameter.address(), 0); });
    return result;
}

std::optional<plat::PlistDictionary> TZ1Unit::_patternArchive(const plat::PlistValue& archived, bool report) {
    // A "sequencerState" that is no keyed archive of a dictionary leaves the live pattern as it is.
    const auto bytes = archived.asData();
    if (!bytes) {
        if (report) plat::diag("[QXAU] sequencerState is %s, not data: pattern kept\n", archived.description().c_str());
        return std::nullopt;
    }
    plat::PlistReadResult decoded = plat::KeyedArchive::decode(*bytes);
    plat::PlistDictionary* root = decoded ? decoded.value.asDictionary() : nullptr;
    if (!root) {
        if (report)
            plat::diag("[QXAU] sequencerState not readable (%s): pattern kept\n",
                       decoded ? "no dictionary" : decoded.errorMessage().c_str());
        return std::nullopt;
    }
    return std::move(*root);
}

void TZ1Unit::_overlayPattern(const plat::PlistDictionary& root, StagedPattern& staged) {
    staged.activeStep = 0;  // the archived top-level active step is not read
    // Rows and steps beyond the live records are clamped away: nothing is written outside them.
    staged.numRows = std::clamp(int32Or0(root.get(kNumRowsKey)), 0, staged.rowCapacity);
    for (int r = 0; r < staged.numRows; ++r) {
        const plat::PlistValue& entry = root.get(rowKey(r));
        StagedRow& row = staged.rows[static_cast<std::size_t>(r)];
        row.activeStep = int32Or0(entry.get(kActiveStepKey));
        row.numSteps = std::clamp(int32Or0(entry.get(kNumStepsKey)), 0, staged.stepCapacity);
        row.clockDivider = int32Or0(entry.get(kClockDividerKey));
        row.firstStep = int32Or0(entry.get(kFirstStepKey));
        row.lastStep = int32Or0(entry.get(kLastStepKey));
        for (int j = 0; j < row.numSteps; ++j) {
            const auto block = entry.get(kStepsKey).item(static_cast<std::size_t>(j)).asData();
            // A missing step, or a block that is not exactly one 28-byte record, keeps the step as it is.
            if (!block || block->size() != kSequencerStepBytes) continue;
            const sequencerStep step = unpackSequencerStep(block->data());
            sequencerStep& target = row.steps[static_cast<std::size_t>(j)];
            target.gate = step.gate;
            target.note = step.note;
            target.row = step.row;
        }
    }
}

void TZ1Unit::_restorePattern(const plat::PlistValue& archived) {
    const std::optional<plat::PlistDictionary> root = _patternArchive(archived, true);
    if (!root) return;

    const std::lock_guard lock(_stateWriterMutex);
    const bool waiting = _reclaimStagedPattern();
    if (!_stagedPattern) _stagedPattern = std::make_unique<StagedPattern>();
    StagedPattern& staged = *_stagedPattern;
    // Start from the pattern as it will stand (a waiting restore, else the live one): what the
    // archive leaves out stays as it is.
    if (!waiting && !_snapshotPattern(getSequencerState(), staged)) return;
    _overlayPattern(*root, staged);
    _publishStagedPattern();
    _flushStagedPatternIfIdle();
}

// --- Handing the pattern to the render thread -------------------------------------------------

void TZ1Unit::_copyPattern(const StagedPattern& staged) noexcept {
    sequencerState* live = staged.target;
    if (!live || !live->rows) return;
    sequencerStore(live->activeStep, staged.activeStep);
    sequencerStore(live->numRows, staged.numRows);
    for (int r = 0; r < staged.numRows; ++r) {
        const StagedRow& row = staged.rows[static_cast<std::size_t>(r)];
        sequencerRow& w = live->rows[r];
        sequencerStore(w.activeStep, row.activeStep);
        sequencerStore(w.numSteps, row.numSteps);
        sequencerStore(w.clockDivider, row.clockDivider);
        sequencerStore(w.firstStep, row.firstStep);
        sequencerStore(w.lastStep, row.lastStep);
        if (!w.steps) continue;
        for (int j = 0; j < row.numSteps; ++j) {
            const sequencerStep& from = row.steps[static_cast<std::size_t>(j)];
            sequencerStep& to = w.steps[j];
            sequencerStore(to.gate, from.gate);
            sequencerStore(to.note, from.note);
            sequencerStore(to.row, from.row);
        }
    }
}

void TZ1Unit::_applyStagedPattern() noexcept {
    if (_patternHandover.load(std::memory_order_relaxed) != kPatternPending) return;
    int expected = kPatternPending;
    if (!_patternHandover.compare_exchange_strong(expected, kPatternApplying, std::memory_order_acquire)) return;
    // Only into the record the sequencer still uses: one installed since then is left alone.
    if (_stagedPattern->target == _installedPattern()) _copyPattern(*_stagedPattern);
    _patternHandover.store(kPatternIdle, std::memory_order_release);
}

void TZ1Unit::_startEchoesIfSoundReplaced() noexcept {
    if (!_soundReplaced.load(std::memory_order_relaxed)) return;
    if (!_soundReplaced.exchange(false, std::memory_order_acquire)) return;
    _startEchoesAtSetTimes();
}

void TZ1Unit::_startEchoesAtSetTimes() noexcept {
    QXDSPInstrument* i = instrument();
    if (!i) return;
    for (auto& v : i->voices)
        if (auto* voice = dynamic_cast<QXTessarynVoice*>(v.get()); voice && voice->sends)
            voice->sends->echo().startAtSetTime();
}

sequencerState* TZ1Unit::_installedPattern() const noexcept {
    QXTessarynVoice* voice = voice0();
    if (!voice || !voice->sequencer) return nullptr;
    return std::atomic_ref<sequencerState*>(voice->sequencer->state).load(std::memory_order_acquire);
}

void TZ1Unit::_flushStagedPatternIfIdle() {
    // Nothing renders while no render resources are allocated: the pattern may go in at once.
    if (renderResourcesAllocated()) return;
    _applyStagedPattern();
}

bool TZ1Unit::_reclaimStagedPattern() {
    for (;;) {
        int expected = kPatternPending;
        if (_patternHandover.compare_exchange_weak(expected, kPatternIdle, std::memory_order_acquire)) return true;
        if (expected == kPatternIdle) return false;
        // The render thread is copying it in: a copy of two rows of eight steps.
        std::this_thread::yield();
    }
}

void TZ1Unit::_publishStagedPattern() { _patternHandover.store(kPatternPending, std::memory_order_release); }

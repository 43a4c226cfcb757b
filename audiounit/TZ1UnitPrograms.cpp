// Program changes on their frames. The main thread keeps a table of what each MIDI program
// selects (the preset a selection by index makes current, and everything its state sets in the
// instrument), built again whenever the presets, their order or the program-change settings may
// have changed, and hands it to the render thread through a HandoffSlot. The render thread sets a
// program's sound at the message's frame, so what follows is the same at any block size; the main
// queue only follows the selection.
#include "audiounit/TZ1Unit.h"

#include "audiounit/MidiChannelSetting.h"
#include "engine/core/QXDSPInstrument.h"
#include "platform/audio/Parameter.h"
#include "platform/foundation/UserDefaults.h"

#include <algorithm>

namespace {

// Generations stay below 2^31, so a packed program change never reads as "none".
constexpr std::uint32_t kLastGeneration = 0x7FFFFFFF;

}  // namespace

// --- Render thread ----------------------------------------------------------------------------

void TZ1Unit::receiveProgramChange(std::int32_t program) noexcept {
    if (!renderResourcesAllocated()) {
        QXAudioUnit::receiveProgramChange(program);
        return;
    }
    const plat::HandoffSlot<ProgramTable>::Hold table(_programs);
    if (!table) {
        QXAudioUnit::receiveProgramChange(program);
        return;
    }
    const ProgramEntry* entry = program >= 0 && static_cast<std::size_t>(program) < table->entries.size()
                                    ? &table->entries[static_cast<std::size_t>(program)]
                                    : nullptr;
    // a state the unit refuses is selected as it always was, with its report and its mute
    if (entry && entry->refused) {
        QXAudioUnit::receiveProgramChange(program);
        return;
    }
    // a program past the list selects no preset and sets nothing
    if (entry) _applyProgramEntry(*entry);
    postProgramChange(program, table->generation);
}

void TZ1Unit::_applyProgramEntry(const ProgramEntry& entry) noexcept {
    entry.sound.applyTo(_kernel);
    // only into the record the sequencer uses: one installed since the table was built is left alone
    if (entry.hasPattern && entry.pattern.target == _installedPattern()) _copyPattern(entry.pattern);
    _startEchoesAtSetTimes();
}

// --- Main thread ------------------------------------------------------------------------------

void TZ1Unit::_followAppliedProgram(std::int32_t program, std::uint32_t generation) {
    const ProgramTable* table =
        _programs.find([generation](const ProgramTable& t) { return t.generation == generation; });
    if (!table) table = _programs.current();
    std::optional<plat::AudioUnitPreset> preset;
    if (table && program >= 0 && static_cast<std::size_t>(program) < table->entries.size())
        preset = table->entries[static_cast<std::size_t>(program)].preset;
    _followPresetSelection(preset);
    _programs.collect();
}

void TZ1Unit::_treeFollowsInstrument() {
    const std::shared_ptr<plat::ParameterTree>& tree = parameterTree();
    QXDSPInstrument* i = instrument();
    if (!tree || !i || !_programs.current()) return;
    // the values are in the instrument already: observers hear them, the kernel is not written again
    for (plat::Parameter* p : tree->allParameters())
        p->setValueFromImplementor(_kernel.getParameter(p->address(), 0));
}

void TZ1Unit::_presetLibraryDidChange() {
    _presetLibraryChanges.fetch_add(1, std::memory_order_relaxed);
    _scheduleProgramTable();
}

void TZ1Unit::setAwaitsProgramChanges(bool awaits) {
    if (_awaitsProgramChanges.exchange(awaits, std::memory_order_relaxed) == awaits) return;
    if (awaits) _scheduleProgramTable();
}

void TZ1Unit::_scheduleProgramTable() {
    if (!awaitsProgramChanges()) return;
    if (_programTableQueued.exchange(true, std::memory_order_acq_rel)) return;
    asyncOnMain([](QXAudioUnit& unit) {
        auto& self = static_cast<TZ1Unit&>(unit);
        self._programTableQueued.store(false, std::memory_order_release);
        self._buildProgramTable();
    });
}

TZ1Unit::ProgramTableInputs TZ1Unit::_programTableInputs() {
    ProgramTableInputs in;
    in.list = presetList();
    if (plat::UserDefaults* suite = defaults()) {
        in.target = suite->integerForKey(kMIDIProgramChangeTargetKey).value_or(0);
        in.favs = suite->arrayForKey(kFavsKey);
        in.suiteChanges = suite->changeCount();
    }
    in.location = presetSource();
    in.overrides = overridesMIDISettingParametersWithPrefs();
    const plat::UserDefaults& prefs = plat::UserDefaults::standard();
    in.midiMode = prefs.integerForKey(kMidiModeKey).value_or(0);
    in.midiChannel = readMidiChannelSetting(prefs).channel;
    in.standardChanges = prefs.changeCount();
    in.libraryChanges = _presetLibraryChanges.load(std::memory_order_relaxed);
    in.pattern = _installedPattern();
    return in;
}

void TZ1Unit::_buildProgramTable() {
    // nothing renders without render resources; their allocation builds it
    if (!renderResourcesAllocated() || !awaitsProgramChanges()) return;
    ProgramTableInputs inputs = _programTableInputs();
    if (_programTableInputsBuilt && *_programTableInputsBuilt == inputs) {
        _programs.collect();
        return;
    }
    auto table = std::make_unique<ProgramTable>();
    _programTableGeneration = _programTableGeneration >= kLastGeneration ? 1 : _programTableGeneration + 1;
    table->generation = _programTableGeneration;

    const std::vector<plat::AudioUnitPreset> list = _programList();
    // the suite's presets are read once for the whole table
    std::optional<plat::PlistDictionary> localPresets;
    if (presetSource() != kCloudStorage)
        if (plat::UserDefaults* suite = defaults())
            localPresets = suite->dictionaryForKey(kPresetsKey).value_or(plat::PlistDictionary());
    StagedPattern live;
    bool haveLive = false;
    {
        const std::lock_guard lock(_stateWriterMutex);
        haveLive = _snapshotPattern(getSequencerState(), live);
    }

    table->entries.resize(std::min<std::size_t>(list.size(), kPrograms));
    for (std::size_t p = 0; p < table->entries.size(); ++p) {
        ProgramEntry& entry = table->entries[p];
        entry.preset = list[p];
        std::string why;
        const std::optional<plat::PlistDictionary> state =
            _storedPresetState(list[p].name, why, localPresets ? &*localPresets : nullptr);
        if (!state || !presetSound(*state, entry.sound).ok()) {
            entry.refused = true;
            continue;
        }
        const plat::PlistValue* archived = state->find(kSequencerStateKey);
        if (!archived || !haveLive) continue;
        if (const std::optional<plat::PlistDictionary> root = _patternArchive(*archived, false)) {
            entry.pattern = live;
            _overlayPattern(*root, entry.pattern);
            entry.hasPattern = true;
        }
    }
    _programs.publish(std::move(table));
    _programTableInputsBuilt = std::move(inputs);
}

// The base unit's layer of the full state: the platform's base entries, which carry the tree's
// values, plus the modulation matrix's per-row settings under "modMatrixDict". Restoring pushes
// every tree parameter through the tree once more, so the instrument hears every value even where
// the base entries had none. Runs on the caller's thread, never on the render thread.
#include "audiounit/QXAudioUnit.h"

#include "audiounit/MidiChannelSetting.h"
#include "audiounit/PresetSound.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "platform/audio/Parameter.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kModSourceIndexKey = "modSourceIndex";
constexpr std::string_view kModAmountKey = "modAmount";
constexpr std::string_view kDepthValueKey = "value";
constexpr std::string_view kMidiModeIdentifier = "midiMode";
constexpr std::string_view kMidiChannelIdentifier = "midiChannel";
constexpr std::string_view kMidiModeDefaultsKey = "midiMode";
// Depth parameters of the routings ("source > destination") are left to the base entries.
constexpr char kRoutingMarker = '>';

plat::PlistDictionary rowEntry(const QXDSPModMatrix::modMatrixRow& row) {
    plat::PlistDictionary entry;
    entry.set(kModSourceIndexKey, row.modSourceIndex.load(std::memory_order_relaxed));
    entry.set(kModAmountKey, row.modAmount.load());
    if (row.depth) entry.set(kDepthValueKey, row.depth->value.load());
    return entry;
}

plat::PlistDictionary matrixDictionary(QXDSPModMatrix& matrix) {
    const auto core = matrix.getMatrixCore();
    if (!core) return {};
    const int count = std::clamp(matrix.numRows, 0, QXDSPModMatrix::kSlots);
    std::vector<plat::PlistEntry> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int slot = 0; slot < count; ++slot) {
        const QXDSPModMatrix::modMatrixRow* row = (*core)[slot];
        if (!row) continue;
        rows.push_back(plat::PlistEntry{plat::PlistValue(row->identifier), plat::PlistValue(rowEntry(*row))});
    }
    // The rows of the product's voice share the empty identifier, so the entries above keep one
    // row's settings: every row with a via source or amount of its own is kept under its depth
    // parameter's identifier as well. A row left out loads without via source.
    for (int slot = 0; slot < count; ++slot) {
        const QXDSPModMatrix::modMatrixRow* row = (*core)[slot];
        if (!row || !row->depth || row->depth->identifier.empty() ||
            matrix.rowsByIdentifier.contains(row->depth->identifier))
            continue;
        if (row->modSourceIndex.load(std::memory_order_relaxed) == 0 && row->modAmount.load() == 0.0f) continue;
        rows.push_back(plat::PlistEntry{plat::PlistValue(row->depth->identifier), plat::PlistValue(rowEntry(*row))});
    }
    // Rows sharing an identifier share one entry, in the first row's place, with the last row's values.
    return plat::PlistDictionary::fromEntries(std::move(rows));
}

void restoreMatrix(QXDSPModMatrix& matrix, const plat::PlistDictionary& rows) {
    applyPresetRowWrites(presetRowWrites(matrix, rows));
}

}  // namespace

plat::PlistDictionary QXAudioUnit::fullState() {
    plat::PlistDictionary state = plat::AudioUnitBase::fullState();
    if (QXDSPModMatrix* matrix = getModMatrix()) state.set(kModMatrixDictKey, matrixDictionary(*matrix));
    return state;
}

plat::FullStateResult QXAudioUnit::setFullState(const plat::PlistDictionary& state) {
    const plat::FullStateResult base = plat::AudioUnitBase::setFullState(state);
    if (!base.ok()) {
        plat::diag("expection: %s\n", base.reason.c_str());
        // The reload restores the unit's own state; when that fails too it is not retried again,
        // so a state the base keeps refusing costs one reload, not one every second.
        if (!reloadingAfterFailedRestore_.load(std::memory_order_relaxed)) {
            std::weak_ptr<plat::AudioUnitBase> owner = weak_from_this();
            const bool shared = !owner.expired();
            // The unit's destructor cancels its performs; a shared-owned unit is also held for the call.
            // Refusals in a row reload once, a second after the last: each reload restores the same state.
            plat::MainQueue::main().cancelPerforms(this, "reloadParameters");
            plat::MainQueue::main().performAfter(
                kReloadAfterFailedRestoreDelay, this, "reloadParameters", [this, owner, shared] {
                    std::shared_ptr<plat::AudioUnitBase> hold;
                    if (shared && !(hold = owner.lock())) return;
                    reloadingAfterFailedRestore_.store(true, std::memory_order_relaxed);
                    reloadParameters();
                    reloadingAfterFailedRestore_.store(false, std::memory_order_relaxed);
                });
        }
    }

    if (QXDSPModMatrix* matrix = getModMatrix())
        if (const plat::PlistValue* rows = state.find(kModMatrixDictKey))
            if (const plat::PlistDictionary* entries = rows->asDictionary()) restoreMatrix(*matrix, *entries);

    const std::shared_ptr<plat::ParameterTree>& tree = parameterTree();
    if (!tree) return base;
    const plat::UserDefaults& prefs = plat::UserDefaults::standard();
    const auto midiMode = static_cast<float>(prefs.integerForKey(kMidiModeDefaultsKey).value_or(0));
    const auto midiChannel = static_cast<float>(readMidiChannelSetting(prefs).channel);
    const bool overrides = overridesMIDISettingParametersWithPrefs();
    for (plat::Parameter* p : tree->allParameters()) {
        if (overrides) {
            const std::string& identifier = p->identifier();
            if (identifier == kMidiModeIdentifier) {
                p->setValue(midiMode);
                continue;
            }
            if (identifier == kMidiChannelIdentifier) {
                p->setValue(midiChannel);
                continue;
            }
            if (identifier.find(kRoutingMarker) != std::string::npos) continue;
        }
        p->setValue(p->value());
    }
    return base;
}

plat::FullStateResult QXAudioUnit::presetSound(const plat::PlistDictionary& state, PresetSound& sound) {
    sound = PresetSound{};
    // The same steps as setFullState, written down instead of made.
    std::vector<plat::AudioUnitBase::StoredParameterValue> values;
    const plat::FullStateResult checked = storedParameterValues(state, componentDescription(), values);
    if (!checked.ok()) return checked;
    const std::shared_ptr<plat::ParameterTree>& tree = parameterTree();
    if (!tree) return checked;
    // The tree's values after the base entries: a parameter the state lacks keeps the one it has.
    std::vector<PresetSound::Write> base;
    std::map<std::int32_t, float> stored;
    for (const plat::AudioUnitBase::StoredParameterValue& v : values)
        if (const plat::Parameter* p = tree->parameterWithAddress(v.address)) {
            const float value = p->clampToRange(v.value);
            const auto address = static_cast<std::int32_t>(p->address());
            base.push_back({address, value, false});
            stored[address] = value;
        }

    if (QXDSPModMatrix* matrix = getModMatrix())
        if (const plat::PlistValue* rows = state.find(kModMatrixDictKey))
            if (const plat::PlistDictionary* entries = rows->asDictionary()) {
                sound.rows = presetRowWrites(*matrix, *entries);
                sound.rowTable = matrix->getMatrixCore();
            }

    const plat::UserDefaults& prefs = plat::UserDefaults::standard();
    const auto midiMode = static_cast<float>(prefs.integerForKey(kMidiModeDefaultsKey).value_or(0));
    const auto midiChannel = static_cast<float>(readMidiChannelSetting(prefs).channel);
    const bool overrides = overridesMIDISettingParametersWithPrefs();
    for (const plat::Parameter* p : tree->allParameters()) {
        const auto address = static_cast<std::int32_t>(p->address());
        if (overrides) {
            const std::string& identifier = p->identifier();
            if (identifier == kMidiModeIdentifier) {
                sound.pass.push_back({address, p->clampToRange(midiMode), false});
                continue;
            }
            if (identifier == kMidiChannelIdentifier) {
                sound.pass.push_back({address, p->clampToRange(midiChannel), false});
                continue;
            }
            if (identifier.find(kRoutingMarker) != std::string::npos) continue;
        }
        const auto given = stored.find(address);
        sound.pass.push_back(given != stored.end() ? PresetSound::Write{address, given->second, false}
                                                   : PresetSound::Write{address, 0.0f, true});
    }
    // A base write the pass writes again would only be written over: the ones left are the
    // routings' depths, which the matrix entries then set.
    std::set<std::int32_t> passed;
    for (const PresetSound::Write& w : sound.pass) passed.insert(w.address);
    for (const PresetSound::Write& w : base)
        if (!passed.contains(w.address)) sound.stored.push_back(w);
    return checked;
}

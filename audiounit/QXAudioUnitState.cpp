// The base unit's layer of the full state: the platform's base entries, which carry the tree's
// values, plus the modulation matrix's per-row settings under "modMatrixDict". Restoring pushes
// every tree parameter through the tree once more, so the instrument hears every value even where
// the base entries had none. Runs on the caller's thread, never on the render thread.
#include "audiounit/QXAudioUnit.h"

#include "audiounit/MidiChannelSetting.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "platform/audio/Parameter.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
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

// A missing entry, or one that is no number, reads as 0.
double numberOr0(const plat::PlistDictionary& entry, std::string_view key) {
    const plat::PlistValue* value = entry.find(key);
    return value ? value->asNumber().value_or(0.0) : 0.0;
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
        plat::PlistDictionary entry;
        entry.set(kModSourceIndexKey, row->modSourceIndex.load(std::memory_order_relaxed));
        entry.set(kModAmountKey, row->modAmount.load());
        if (row->depth) entry.set(kDepthValueKey, row->depth->value.load());
        rows.push_back(plat::PlistEntry{plat::PlistValue(row->identifier), plat::PlistValue(std::move(entry))});
    }
    // Rows sharing an identifier share one entry, in the first row's place, with the last row's values.
    return plat::PlistDictionary::fromEntries(std::move(rows));
}

void restoreMatrix(QXDSPModMatrix& matrix, const plat::PlistDictionary& rows) {
    for (const plat::PlistEntry& item : rows) {
        const auto identifier = item.key.asString();
        const plat::PlistDictionary* entry = item.value.asDictionary();
        if (!identifier || !entry) continue;
        QXDSPModMatrix::modMatrixRow* row = nullptr;
        try {
            row = matrix.getRowWithIdentifier(std::string(*identifier));
        } catch (const std::out_of_range&) {
            // An entry naming no row of this matrix (saved with other routings) is skipped.
            continue;
        }
        if (!row) continue;
        const double amount = numberOr0(*entry, kModAmountKey);
        const double source = std::trunc(numberOr0(*entry, kModSourceIndexKey));
        const double depth = numberOr0(*entry, kDepthValueKey);
        // An entry with a source index outside 0-474 or a value that is not finite is skipped whole.
        if (!std::isfinite(amount) || !std::isfinite(depth) || !(source >= 0.0) ||
            source >= static_cast<double>(QXDSPModMatrix::kSlots) ||
            std::fabs(amount) > std::numeric_limits<float>::max() || std::fabs(depth) > std::numeric_limits<float>::max())
            continue;
        row->modAmount = static_cast<float>(amount);
        row->modSourceIndex.store(static_cast<std::int32_t>(source), std::memory_order_relaxed);
        if (row->depth) *row->depth = static_cast<float>(depth);
    }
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

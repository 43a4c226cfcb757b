/*
 * Works out which matrix rows a saved state changes, and later replays that list together with the
 * parameter writes around it. Lookups, number checks and allocation all happen in presetRowWrites,
 * so that applyTo and applyPresetRowWrites are left with plain loops over finished lists. The list
 * holds bare row pointers into the matrix's table, so whoever keeps a list must keep that table
 * too.
 */
#include "audiounit/PresetSound.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPInstrumentKernel.h"
#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kRowSourceKey = "modSourceIndex";
constexpr std::string_view kRowAmountKey = "modAmount";
constexpr std::string_view kRowDepthKey = "value";

// A missing entry, or one that is no number, reads as 0.
double numberOr0(const plat::PlistDictionary& entry, std::string_view key) {
    const plat::PlistValue* value = entry.find(key);
    return value ? value->asNumber().value_or(0.0) : 0.0;
}

void write(QXDSPInstrumentKernel& kernel, const PresetSound::Write& w) {
    const auto address = static_cast<plat::ParameterAddress>(w.address);
    // A keeping write reads the value at the moment it is applied, not when the list was built, so
    // it repeats whatever an earlier write has just set.
    kernel.setParameter(address, w.keeps ? kernel.getParameter(address, 0) : w.value, 0);
}

}  // namespace

void PresetSound::applyTo(QXDSPInstrumentKernel& kernel) const noexcept {
    for (const Write& w : stored) write(kernel, w);
    applyPresetRowWrites(rows);
    // Must follow the stored values: a keeping write placed before them would read back the old
    // sound's value.
    for (const Write& w : pass) write(kernel, w);
    if (kernel.instrument) kernel.instrument->applyPendingChanges();
}

std::vector<PresetSound::RowWrite> presetRowWrites(QXDSPModMatrix& matrix, const plat::PlistDictionary& rows) {
    const std::shared_ptr<QXDSPModMatrix::modMatrixCore> core = matrix.getMatrixCore();
    // Without a table the count is 0, so neither slot loop below touches the null core.
    const int count = core ? std::clamp(matrix.numRows, 0, QXDSPModMatrix::kSlots) : 0;
    // Several rows can share one depth parameter, hence a list per identifier. The keys only view
    // the identifiers' text and hold for this call.
    std::map<std::string_view, std::vector<QXDSPModMatrix::modMatrixRow*>> byDepth;
    for (int slot = 0; slot < count; ++slot)
        if (QXDSPModMatrix::modMatrixRow* row = (*core)[slot]; row && row->depth && !row->depth->identifier.empty())
            byDepth[row->depth->identifier].push_back(row);

    std::vector<PresetSound::RowWrite> writes;
    std::vector<PresetSound::RowWrite> depthWrites;
    std::set<const QXDSPModMatrix::modMatrixRow*> named;
    for (const plat::PlistEntry& item : rows) {
        const auto identifier = item.key.asString();
        if (!identifier) continue;
        const std::string key(*identifier);
        std::vector<QXDSPModMatrix::modMatrixRow*> targets;
        bool byRowIdentifier = false;
        if (const auto found = matrix.rowsByIdentifier.find(key); found != matrix.rowsByIdentifier.end()) {
            // A key known as a row identifier but holding no row ends up skipped; it is not tried
            // as a depth identifier.
            if (found->second) targets.push_back(found->second);
            byRowIdentifier = true;
        } else if (const auto found = byDepth.find(key); found != byDepth.end()) {
            targets = found->second;
        }
        // An entry naming no row of this matrix (saved with other routings) is skipped.
        if (targets.empty()) continue;
        // A row named by an entry that cannot apply keeps what it holds.
        named.insert(targets.begin(), targets.end());
        const plat::PlistDictionary* entry = item.value.asDictionary();
        if (!entry) continue;
        const double amount = numberOr0(*entry, kRowAmountKey);
        // A fraction is cut towards zero before the range check: 3.9 selects source 3, and -0.5
        // becomes -0, which passes as source 0, while -1 is refused.
        const double source = std::trunc(numberOr0(*entry, kRowSourceKey));
        const double depth = numberOr0(*entry, kRowDepthKey);
        // An entry with a source index outside 0-474 or a value that is not finite is skipped whole.
        if (!std::isfinite(amount) || !std::isfinite(depth) || !(source >= 0.0) ||
            source >= static_cast<double>(QXDSPModMatrix::kSlots) ||
            std::fabs(amount) > std::numeric_limits<float>::max() || std::fabs(depth) > std::numeric_limits<float>::max())
            continue;
        for (QXDSPModMatrix::modMatrixRow* row : targets)
            (byRowIdentifier ? writes : depthWrites)
                .push_back({row, static_cast<std::int32_t>(source), static_cast<float>(amount), static_cast<float>(depth)});
    }
    // Where both kinds of entry name the same row, the later write wins, so the depth identifier's
    // entry decides whatever order the dictionary had.
    writes.insert(writes.end(), depthWrites.begin(), depthWrites.end());
    for (int slot = 0; slot < count; ++slot)
        if (QXDSPModMatrix::modMatrixRow* row = (*core)[slot]; row && !named.contains(row))
            writes.push_back({row, 0, 0.0f, 0.0f, false});
    return writes;
}

void applyPresetRowWrites(std::span<const PresetSound::RowWrite> writes) noexcept {
    for (const PresetSound::RowWrite& w : writes) {
        w.row->modAmount = w.amount;
        w.row->modSourceIndex.store(w.source, std::memory_order_relaxed);
        // Rows sharing a depth parameter write to the same object, so the last of them in the list
        // sets its final value.
        if (w.setsDepth && w.row->depth) *w.row->depth = w.depth;
    }
}

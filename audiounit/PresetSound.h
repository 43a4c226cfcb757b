// What restoring a full state sets in the instrument, worked out ahead on the main thread so that
// the render thread can set all of it on one frame: the stored parameter values, the matrix rows'
// settings, then the pass over every parameter of the tree that a restore makes (a value of the
// state's, a preference's, or the value the parameter has), in that order, as the restore's tree
// writes reach the kernel.
#pragma once

#include "engine/core/QXDSPModMatrix.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

class QXDSPInstrumentKernel;
namespace plat {
class PlistDictionary;
}

struct PresetSound {
    struct Write {
        std::int32_t address = 0;
        float value = 0.0f;
        bool keeps = false;  // writes the value the parameter has: a restore writes every parameter
    };
    struct RowWrite {
        QXDSPModMatrix::modMatrixRow* row = nullptr;
        std::int32_t source = 0;
        float amount = 0.0f;
        float depth = 0.0f;
        bool setsDepth = true;  // false: the row's depth is a parameter the base entries set
    };

    std::vector<Write> stored;
    std::vector<RowWrite> rows;
    std::vector<Write> pass;
    // The row table the rows live in, kept alive with them.
    std::shared_ptr<QXDSPModMatrix::modMatrixCore> rowTable;

    // Render thread: sets it all through the kernel, then runs the side effects of the writes (a
    // voice-mode write ends every note, as a restore's does). Allocates nothing.
    void applyTo(QXDSPInstrumentKernel& kernel) const noexcept;
};

// The settings a "modMatrixDict" dictionary gives the matrix's rows: per entry that names a row,
// its via source, amount and depth value. An entry names a row by the row's identifier (every row
// of the product's voice shares the empty one, whose entry goes to the last row added under it) or
// by the identifier of the row's depth parameter; an entry by depth identifier is applied after the
// ones by row identifier. Entries naming no row, with a source index outside the matrix or with
// values that are not finite are skipped. Every row of the table no entry names gets its via
// source and amount back to none and 0 (its depth left to the base entries): a loaded state
// carries no via source of the sound before it.
std::vector<PresetSound::RowWrite> presetRowWrites(QXDSPModMatrix& matrix, const plat::PlistDictionary& rows);
void applyPresetRowWrites(std::span<const PresetSound::RowWrite> writes) noexcept;

// Destinations of a modulation matrix that a look found all 0 while no live routing fed them. A
// pass only clears a destination no live routing feeds, so for a reader of destinations that the
// matrix alone writes they stay 0 over the frames looked at, without another look, until a routing
// switches (the switch count), the row table or its fill changes or the buffers move (the layout
// count).
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"

#include <bitset>
#include <cstdint>
#include <initializer_list>

class UnfedZeros {
public:
    // The destinations watched; addresses outside the matrix's slots are left out.
    void watch(std::initializer_list<int> destinations) {
        others_.set();
        for (int d : destinations)
            if (d >= 0 && d < QXDSPModMatrix::kSlots) others_.reset(static_cast<std::size_t>(d));
        frames_ = 0;
    }

    // Whether the watched destinations are known to hold 0 over frames 0 .. frames - 1.
    [[gnu::always_inline]] bool known(const QXDSPModMatrix& matrix, int frames) const {
        const QXDSPModMatrix::modMatrixCore* const table = matrix.rowTable.get();
        // frames_ is 0 unless found with a table
        return frames <= frames_ && switches_ == QXDSPSwitchCount::current() && table_ == table &&
               matrix_ == &matrix && layout_ == matrix.bufferLayout() && filled_ == table->filled;
    }

    // known() for a reader that has checked the matrix and its layout against those of its last
    // look, and forgets when they change.
    [[gnu::always_inline]] bool knownUnderLastLayout(const QXDSPModMatrix& matrix, int frames) const {
        const QXDSPModMatrix::modMatrixCore* const table = matrix.rowTable.get();
        return frames <= frames_ && switches_ == QXDSPSwitchCount::current() && table_ == table &&
               filled_ == table->filled;
    }

    // The switch count to hand found: read before the look at the buffers, so a routing that
    // switches during the look makes the next block look again.
    static std::uint64_t beforeLook() noexcept { return QXDSPSwitchCount::current(); }

    // A look begun at switch count `switches` found the watched destinations all 0 over frames 0 ..
    // frames - 1: kept when no live routing feeds any of them.
    void found(QXDSPModMatrix& matrix, int frames, std::uint64_t switches) {
        const QXDSPModMatrix::modMatrixCore* const table = matrix.rowTable.get();
        if (!table) {
            frames_ = 0;
            return;
        }
        if (!asked_ || switches != switches_ || table != table_ || &matrix != matrix_ || table->filled != filled_) {
            unfed_ = matrix.liveRowsFeedOnly(others_);
            asked_ = true;
            matrix_ = &matrix;
            table_ = table;
            filled_ = table->filled;
            switches_ = switches;
        }
        frames_ = unfed_ ? frames : 0;
        layout_ = matrix.bufferLayout();
    }

    void forget() noexcept { frames_ = 0; }

private:
    std::bitset<QXDSPModMatrix::kSlots> others_;  // every destination but the watched ones
    // the routings the last answer was found under, and the answer
    const QXDSPModMatrix* matrix_ = nullptr;
    const QXDSPModMatrix::modMatrixCore* table_ = nullptr;
    int filled_ = -1;
    std::uint64_t switches_ = 0;
    bool asked_ = false;
    bool unfed_ = false;
    // frames known 0 (0: nothing known) under the buffer layout then
    int frames_ = 0;
    std::uint32_t layout_ = 0;
};

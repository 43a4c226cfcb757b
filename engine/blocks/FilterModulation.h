// Per-sample modulation of a filter parameter: element i of the attached matrix's destination
// buffer at the parameter's address, or 0 without a matrix, a buffer or a valid address, and
// past the matrix's block size.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"

#include <cstddef>

namespace filtermod {

struct Input {
    const float* buffer = nullptr;
    int length = 0;
    float operator[](int i) const { return i < length ? buffer[i] : 0.0f; }
};

inline Input destination(const QXDSPModMatrix* matrix, const QXDSPParameter& p) {
    if (!matrix || p.address < 0 || p.address >= QXDSPModMatrix::kSlots) return {};
    const float* buffer = matrix->destinationBuffers[static_cast<std::size_t>(p.address)];
    return buffer ? Input{buffer, matrix->blockSize} : Input{};
}

// n_eff of a normalized cutoff: 1 above 1, 0.001 at or below 0 (and NaN), else 0.95 n.
inline float effectiveCutoff(float n) {
    if (n > 1.0f) return 1.0f;
    if (!(n > 0.0f)) return 0.001f;
    return 0.95f * n;
}

}  // namespace filtermod

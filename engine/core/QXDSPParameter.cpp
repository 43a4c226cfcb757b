#include "engine/core/QXDSPParameter.h"

#include <cmath>
#include <limits>

int QXDSPParameter::intValue() const {
    const float v = value;
    // NaN reads as the integer-indefinite value (lies outside every index range, as a plain
    // conversion gives on x86); out-of-range values saturate instead of being undefined
    if (!(v == v)) return std::numeric_limits<int>::min();
    if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(std::lround(v));
}

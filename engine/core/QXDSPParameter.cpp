#include "engine/core/QXDSPParameter.h"

#include <cmath>
#include <limits>

int QXDSPParameter::intValue() const {
    const float v = value;
    // out-of-range and NaN values read as the nearest representable integer or 0
    if (!(v == v)) return 0;
    if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
    return static_cast<int>(std::lround(v));
}

#include "platform/dsp/VectorOps.h"

#include "platform/dsp/TargetClones.h"

namespace plat {

PLAT_WIDE_VECTOR_CLONES void vtanh(const float* a, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = tanhFloat(a[i]);
}

PLAT_WIDE_VECTOR_CLONES void vsin(const float* a, float* c, int n) {
    if (withinSinCosFastLimit(a, n)) {
        for (int i = 0; i < n; ++i) c[i] = sinFloat(a[i]);
    } else {
        for (int i = 0; i < n; ++i) c[i] = std::sin(a[i]);
    }
}

PLAT_WIDE_VECTOR_CLONES void vcos(const float* a, float* c, int n) {
    if (withinSinCosFastLimit(a, n)) {
        for (int i = 0; i < n; ++i) c[i] = cosFloat(a[i]);
    } else {
        for (int i = 0; i < n; ++i) c[i] = std::cos(a[i]);
    }
}

}  // namespace plat

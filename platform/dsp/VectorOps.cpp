#include "platform/dsp/VectorOps.h"

namespace plat {

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define TESSARYN_VECTOR_OPS_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TESSARYN_VECTOR_OPS_CLONES
#endif

TESSARYN_VECTOR_OPS_CLONES void vtanh(const float* a, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = tanhFloat(a[i]);
}

TESSARYN_VECTOR_OPS_CLONES void vsin(const float* a, float* c, int n) {
    if (withinSinCosFastLimit(a, n)) {
        for (int i = 0; i < n; ++i) c[i] = sinFloat(a[i]);
    } else {
        for (int i = 0; i < n; ++i) c[i] = std::sin(a[i]);
    }
}

TESSARYN_VECTOR_OPS_CLONES void vcos(const float* a, float* c, int n) {
    if (withinSinCosFastLimit(a, n)) {
        for (int i = 0; i < n; ++i) c[i] = cosFloat(a[i]);
    } else {
        for (int i = 0; i < n; ++i) c[i] = std::cos(a[i]);
    }
}

#undef TESSARYN_VECTOR_OPS_CLONES

}  // namespace plat

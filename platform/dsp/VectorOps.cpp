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

// Every frame reads its two neighbours at an index held inside the table and picks the end
// entries by selects: no branch, so the clone gathers eight frames at a time. Within the table
// the same arithmetic as the plain form.
PLAT_WIDE_VECTOR_CLONES void vtabi(const float* a, float scale, float offset, const float* table, int m, float* c,
                                   int n) {
    if (m < 1) {
        vclr(c, n);
        return;
    }
    if (m == 1) {
        vfill(table[0], c, n);
        return;
    }
    const float last = static_cast<float>(m - 1);
    const float first = table[0];
    const float end = table[m - 1];
    for (int i = 0; i < n; ++i) {
        const float q = scale * a[i] + offset;
        const bool inside = q > 0.0f && q < last;  // false for NaN
        const float held = inside ? q : 0.0f;
        const int k = static_cast<int>(held);
        const float f = held - static_cast<float>(k);
        const float v = table[k] + f * (table[k + 1] - table[k]);
        c[i] = inside ? v : (q > 0.0f ? end : first);
    }
}

}  // namespace plat

#include "platform/dsp/VectorOps.h"
#include "platform/dsp/TableGroupAvx2.h"

#include "platform/dsp/TargetClones.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace plat {

namespace {

// Eight frames of tanh: the odd polynomial alone when every input lies below its limit (NaN does
// not), else the full form, whose exponential and division those inputs would not select.
[[gnu::always_inline]] inline void tanhGroup(const float* a, float* c) {
    constexpr int kGroup = 8;
    int large = 0;
    for (int j = 0; j < kGroup; ++j) large |= !(std::fabs(a[j]) < kTanhPolynomialLimit);
    if (large) {
        for (int j = 0; j < kGroup; ++j) c[j] = tanhFloat(a[j]);
    } else {
        for (int j = 0; j < kGroup; ++j) c[j] = tanhSmallFloat(a[j]);
    }
}

// Groups of eight; the frames past the last whole group go through one more group of a padded
// copy, not through scalar steps. Processors without AVX2 take it.
void tanhGroups(const float* a, float* c, int n) {
    constexpr int kGroup = 8;
    int i = 0;
    for (; i + kGroup <= n; i += kGroup) tanhGroup(a + i, c + i);
    const int rest = n - i;
    if (rest <= 0) return;
    float in[kGroup] = {}, out[kGroup];
    std::memcpy(in, a + i, static_cast<std::size_t>(rest) * sizeof(float));
    tanhGroup(in, out);
    std::memcpy(c + i, out, static_cast<std::size_t>(rest) * sizeof(float));
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define PLAT_TANH_AVX2 1
#define PLAT_TANH_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// tanhSmallFloat of eight lanes: its operations in its order (no fused multiply-add). Below the
// limit the polynomial carries x's sign but for x = -0, where it is +0: or-ing in x's sign bit is
// the copysign.
PLAT_TANH_AVX2_INLINE __m256 tanhSmallAvx2(__m256 x) {
    const __m256 z = _mm256_mul_ps(x, x);
    __m256 p = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(-5.70498872745e-3f), z), _mm256_set1_ps(2.06390887954e-2f));
    p = _mm256_sub_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(5.37397155531e-2f));
    p = _mm256_add_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(1.33314422036e-1f));
    p = _mm256_sub_ps(_mm256_mul_ps(p, z), _mm256_set1_ps(3.33332819422e-1f));
    p = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(p, z), x), x);
    return _mm256_or_ps(p, _mm256_and_ps(x, _mm256_set1_ps(-0.0f)));
}

// Whether a lane lies at or past the polynomial's limit, or is NaN.
PLAT_TANH_AVX2_INLINE bool tanhAnyLargeAvx2(__m256 x) {
    const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), x);
    return _mm256_movemask_ps(_mm256_cmp_ps(magnitude, _mm256_set1_ps(kTanhPolynomialLimit), _CMP_LT_OQ)) != 0xFF;
}

// tanhFloat of eight lanes through its own loop, which the compiler vectorises.
PLAT_TANH_AVX2_INLINE __m256 tanhFullAvx2(__m256 x) {
    float in[8], out[8];
    _mm256_storeu_ps(in, x);
    for (int j = 0; j < 8; ++j) out[j] = tanhFloat(in[j]);
    return _mm256_loadu_ps(out);
}

// tanhGroupsAvx2's groups from group i on, the first of them past the polynomial's limit: each
// group chooses its form, and the tail goes through masked loads and stores. Out of line, so that
// a call whose groups all take the polynomial pays none of the full form's set-up.
[[gnu::noinline]] __attribute__((target("avx2"))) void tanhMixedGroupsAvx2(const float* a, float* c, int i, int n) {
    constexpr int kGroup = 8;
    for (; i + kGroup <= n; i += kGroup) {
        const __m256 x = _mm256_loadu_ps(a + i);
        _mm256_storeu_ps(c + i, tanhAnyLargeAvx2(x) ? tanhFullAvx2(x) : tanhSmallAvx2(x));
    }
    const int rest = n - i;
    if (rest <= 0) return;
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 x = _mm256_maskload_ps(a + i, mask);  // zeros past the end
    _mm256_maskstore_ps(c + i, mask, tanhAnyLargeAvx2(x) ? tanhFullAvx2(x) : tanhSmallAvx2(x));
}

// tanhGroups with a group in one register: a compare and a mask test choose the form, and the tail
// goes through masked loads and stores. Groups take the polynomial until one lies past its limit,
// which hands that group and the rest to tanhMixedGroupsAvx2.
__attribute__((target("avx2"))) void tanhGroupsAvx2(const float* a, float* c, int n) {
    constexpr int kGroup = 8;
    // the usual short block: its two groups without the loop and the tail's test
    if (n == 2 * kGroup) {
        const auto group = [a, c](int i) __attribute__((target("avx2"), always_inline)) {
            const __m256 x = _mm256_loadu_ps(a + i);
            _mm256_storeu_ps(c + i, tanhAnyLargeAvx2(x) ? tanhFullAvx2(x) : tanhSmallAvx2(x));
        };
        group(0);
        group(kGroup);
        return;
    }
    if (n <= 0) return;
    const int whole = n & ~(kGroup - 1);
    for (int i = 0; i != whole; i += kGroup) {
        const __m256 x = _mm256_loadu_ps(a + i);
        if (tanhAnyLargeAvx2(x)) return tanhMixedGroupsAvx2(a, c, i, n);
        _mm256_storeu_ps(c + i, tanhSmallAvx2(x));
    }
    const int i = whole;
    const int rest = n - i;
    if (rest <= 0) return;
    const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(rest), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256 x = _mm256_maskload_ps(a + i, mask);  // zeros past the end
    if (tanhAnyLargeAvx2(x)) return tanhMixedGroupsAvx2(a, c, i, n);
    _mm256_maskstore_ps(c + i, mask, tanhSmallAvx2(x));
}

#undef PLAT_TANH_AVX2_INLINE
#endif

}  // namespace

#ifdef PLAT_TANH_AVX2
namespace {

typedef void (*TanhForm)(const float*, float*, int);

}  // namespace

// vtanh's form, chosen once as the program loads (an indirect function): a call tests no processor
// feature. The loader runs it before the sanitizers' runtime is up, so it carries no checks.
extern "C" {
__attribute__((no_sanitize("address", "undefined"))) TanhForm platResolveVtanh() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? tanhGroupsAvx2 : tanhGroups;
}
}

void vtanh(const float* a, float* c, int n) __attribute__((ifunc("platResolveVtanh")));
#else
void vtanh(const float* a, float* c, int n) { tanhGroups(a, c, n); }
#endif

#undef PLAT_TANH_AVX2

namespace {

// The library's forms, out of line: the fast path's entry keeps no frame for their calls.
[[gnu::noinline]] void librarySin(const float* a, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = std::sin(a[i]);
}

[[gnu::noinline]] void libraryCos(const float* a, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = std::cos(a[i]);
}

}  // namespace

PLAT_WIDE_VECTOR_CLONES void vsin(const float* a, float* c, int n) {
    if (withinSinCosFastLimit(a, n)) {
        for (int i = 0; i < n; ++i) c[i] = sinFloat(a[i]);
    } else {
        librarySin(a, c, n);
    }
}

PLAT_WIDE_VECTOR_CLONES void vcos(const float* a, float* c, int n) {
    if (withinSinCosFastLimit(a, n)) {
        for (int i = 0; i < n; ++i) c[i] = cosFloat(a[i]);
    } else {
        libraryCos(a, c, n);
    }
}

// Every frame reads its two neighbours at an index held inside the table and picks the end
// entries by selects; within the table the same arithmetic as the plain form. With AVX2 eight
// frames go at once through gathers (the compiler does not emit them for the generic target).
namespace {

float tabiFrame(const float* a, float scale, float offset, const float* table, float last, float first, float end,
                int i) {
    const float q = scale * a[i] + offset;
    const bool inside = q > 0.0f && q < last;  // false for NaN
    const float held = inside ? q : 0.0f;
    const int k = static_cast<int>(held);
    const float f = held - static_cast<float>(k);
    const float v = table[k] + f * (table[k + 1] - table[k]);
    return inside ? v : (q > 0.0f ? end : first);
}

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
#define PLAT_TABI_GATHER 1
// The frames of whole groups of eight; returns how many it did. Multiply then add, as the
// plain form without fused multiply-add. Scaled: each value then times gain, and that times gain2.
template <bool Scaled>
__attribute__((target("avx2"))) int tabiGather(const float* a, float scale, float offset, const float* table,
                                                float last, float first, float end, float gain, float gain2,
                                                float* c, int n) {
    const __m256 s = _mm256_set1_ps(scale);
    const __m256 o = _mm256_set1_ps(offset);
    const __m256 top = _mm256_set1_ps(last);
    const __m256 lo = _mm256_set1_ps(first);
    const __m256 hi = _mm256_set1_ps(end);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 q = _mm256_add_ps(_mm256_mul_ps(s, _mm256_loadu_ps(a + i)), o);
        __m256 r = tableGroupAvx2(q, table, top, lo, hi);
        if constexpr (Scaled) r = _mm256_mul_ps(_mm256_mul_ps(r, _mm256_set1_ps(gain)), _mm256_set1_ps(gain2));
        _mm256_storeu_ps(c + i, r);
    }
    return i;
}
#endif

}  // namespace

namespace {

// The look-up of a table of m >= 2 entries, each result times s and then t where Scaled.
template <bool Scaled>
void tabiRun(const float* a, float scale, float offset, const float* table, int m, float s, float t, float* c, int n) {
    const float last = static_cast<float>(m - 1);
    const float first = table[0];
    const float end = table[m - 1];
    int i = 0;
#ifdef PLAT_TABI_GATHER
    if (__builtin_cpu_supports("avx2")) i = tabiGather<Scaled>(a, scale, offset, table, last, first, end, s, t, c, n);
#endif
    for (; i < n; ++i) {
        const float v = tabiFrame(a, scale, offset, table, last, first, end, i);
        c[i] = Scaled ? v * s * t : v;
    }
}

}  // namespace

void vtabi(const float* a, float scale, float offset, const float* table, int m, float* c, int n) {
    if (m < 1) {
        vclr(c, n);
        return;
    }
    if (m == 1) {
        vfill(table[0], c, n);
        return;
    }
    tabiRun<false>(a, scale, offset, table, m, 1.0f, 1.0f, c, n);
}

void vtabiScaled(const float* a, float scale, float offset, const float* table, int m, float s, float t, float* c,
                 int n) {
    if (m <= 1) {
        vtabi(a, scale, offset, table, m, c, n);
        for (int i = 0; i < n; ++i) c[i] = c[i] * s * t;
        return;
    }
    tabiRun<true>(a, scale, offset, table, m, s, t, c, n);
}

#undef PLAT_TABI_GATHER

}  // namespace plat

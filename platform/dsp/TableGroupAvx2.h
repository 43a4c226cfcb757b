// Eight look-ups of a table at once with AVX2, each as the plain per-frame form: a position inside
// (0, top) reads its two neighbours and interpolates (multiply then add, no fused multiply-add),
// one at or below 0 (or NaN) gives `first`, one at or above `top`, the last index, gives `end`.
// For code built for AVX2 (a target("avx2") function); GCC on x86-64 only.
#pragma once

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

namespace plat {

__attribute__((target("avx2"), always_inline)) inline __m256 tableGroupAvx2(__m256 q, const float* table, __m256 top,
                                                                            __m256 first, __m256 end) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 above = _mm256_cmp_ps(q, zero, _CMP_GT_OQ);
    const __m256 inside = _mm256_and_ps(above, _mm256_cmp_ps(q, top, _CMP_LT_OQ));
    const __m256 held = _mm256_and_ps(inside, q);
    const __m256i k = _mm256_cvttps_epi32(held);
    const __m256 f = _mm256_sub_ps(held, _mm256_cvtepi32_ps(k));
    const __m256 t0 = _mm256_i32gather_ps(table, k, 4);
    const __m256 t1 = _mm256_i32gather_ps(table + 1, k, 4);
    const __m256 v = _mm256_add_ps(t0, _mm256_mul_ps(f, _mm256_sub_ps(t1, t0)));
    return _mm256_blendv_ps(_mm256_blendv_ps(first, end, above), v, inside);
}

}  // namespace plat

#endif

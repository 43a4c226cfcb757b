/*
 * Blends and clears runs of 32-bit premultiplied pixels, eight at a time with AVX2. The public
 * functions ask wideLanes() and hand over to vector versions that carry their own target
 * attribute, so the instructions are confined to functions a processor without AVX2 does not
 * enter. Without those lanes clear() falls back to a plain fill, while blendOver() leaves dst as
 * it was, so a caller must check wideLanes() first and blend some other way.
 */
#include "platform/ui/graphics/PixelBlend.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PLAT_PIXELBLEND_AVX2 1
#endif

namespace plat::pixelblend {

namespace {

#ifdef PLAT_PIXELBLEND_AVX2
// Eight pixels of s over eight of d.
__attribute__((target("avx2"))) inline __m256i overEight(__m256i d, __m256i s) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i full = _mm256_set1_epi16(0xFF);
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i div = _mm256_set1_epi16(0x101);
    // Sixteen-bit channels, each pixel's alpha spread over its four channels.
    const __m256i sLo = _mm256_unpacklo_epi8(s, zero), sHi = _mm256_unpackhi_epi8(s, zero);
    // The selector 0xFF copies word 3 of each pixel, its alpha, to all four words; for values up
    // to 255 the xor with 0xFF then equals 255 - alpha.
    const __m256i keepLo = _mm256_xor_si256(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sLo, 0xFF), 0xFF), full);
    const __m256i keepHi = _mm256_xor_si256(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sHi, 0xFF), 0xFF), full);
    __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), keepLo);
    __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), keepHi);
    // Divides by 255 to nearest without a division: (x + 128) * 257 >> 16. For d = 200 and alpha
    // 128, x = 200 * 127 = 25400, and the result is 100 (25400 / 255 is 99.6). x is at most 65025,
    // so adding 128 cannot saturate.
    lo = _mm256_mulhi_epu16(_mm256_adds_epu16(lo, half), div);
    hi = _mm256_mulhi_epu16(_mm256_adds_epu16(hi, half), div);
    // Unpack and pack both work within 128-bit halves, so the pixels come back in their original
    // order.
    return _mm256_adds_epu8(_mm256_packus_epi16(lo, hi), s);
}

__attribute__((target("avx2"))) void blendAVX2(std::uint32_t* dst, const std::uint32_t* src, int n) {
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        auto* d = reinterpret_cast<__m256i*>(dst + i);
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        // Clear pixels change nothing; opaque ones replace what is there.
        if (_mm256_testz_si256(s, s)) continue;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(s, alpha), alpha)) == -1) {
            _mm256_storeu_si256(d, s);
            continue;
        }
        _mm256_storeu_si256(d, overEight(_mm256_loadu_si256(d), s));
    }
    if (i == n) return;
    // The last few in lanes of their own, the lanes past them neither read nor written.
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    auto* d = reinterpret_cast<int*>(dst + i);
    const __m256i s = _mm256_maskload_epi32(reinterpret_cast<const int*>(src + i), lanes);
    if (_mm256_testz_si256(s, s)) return;
    _mm256_maskstore_epi32(d, lanes, overEight(_mm256_maskload_epi32(d, lanes), s));
}

__attribute__((target("avx2"))) void clearAVX2(std::uint32_t* dst, std::size_t n) {
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        auto* d = reinterpret_cast<__m256i*>(dst + i);
        _mm256_storeu_si256(d, zero);
        _mm256_storeu_si256(d + 1, zero);
        _mm256_storeu_si256(d + 2, zero);
        _mm256_storeu_si256(d + 3, zero);
    }
    for (; i + 8 <= n; i += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), zero);
    if (i == n) return;
    // Fewer than eight pixels remain here, so the count fits an int whatever n was.
    const __m256i lanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(n - i)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    _mm256_maskstore_epi32(reinterpret_cast<int*>(dst + i), lanes, zero);
}
#endif

}  // namespace

bool wideLanes() {
#ifdef PLAT_PIXELBLEND_AVX2
    // The processor is asked once; later calls read the stored answer.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

void blendOver(std::uint32_t* dst, const std::uint32_t* src, int n) {
#ifdef PLAT_PIXELBLEND_AVX2
    if (wideLanes()) blendAVX2(dst, src, n);
#else
    (void)dst, (void)src, (void)n;
#endif
}

void clear(std::uint32_t* dst, std::size_t n) {
#ifdef PLAT_PIXELBLEND_AVX2
    if (wideLanes()) {
        clearAVX2(dst, n);
        return;
    }
#endif
    std::fill(dst, dst + n, 0u);
}

}  // namespace plat::pixelblend

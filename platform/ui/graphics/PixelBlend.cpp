#include "platform/ui/graphics/PixelBlend.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PLAT_PIXELBLEND_AVX2 1
#endif

namespace plat::pixelblend {

namespace {

// One channel value times a coverage, divided by 255 and rounded as Cairo does.
inline std::uint32_t scaled(std::uint32_t v, std::uint32_t coverage) {
    const std::uint32_t t = v * coverage + 0x80;
    return (t * 0x101) >> 16;
}

inline std::uint32_t overPixel(std::uint32_t d, std::uint32_t s) {
    const std::uint32_t keep = 255 - (s >> 24);
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t c = ((s >> shift) & 0xFF) + scaled((d >> shift) & 0xFF, keep);
        out |= std::min<std::uint32_t>(c, 255) << shift;
    }
    return out;
}

void blendScalar(std::uint32_t* dst, const std::uint32_t* src, int n) {
    for (int i = 0; i < n; ++i) {
        const std::uint32_t s = src[i];
        if (s == 0) continue;
        dst[i] = s >= 0xFF000000u ? s : overPixel(dst[i], s);
    }
}

#ifdef PLAT_PIXELBLEND_AVX2
__attribute__((target("avx2"))) void blendAVX2(std::uint32_t* dst, const std::uint32_t* src, int n) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i full = _mm256_set1_epi16(0xFF);
    const __m256i half = _mm256_set1_epi16(0x80);
    const __m256i div = _mm256_set1_epi16(0x101);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        if (_mm256_testz_si256(s, s)) continue;
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(s, alpha), alpha)) == -1) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), s);
            continue;
        }
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        // Sixteen-bit channels, each pixel's alpha spread over its four channels.
        const __m256i sLo = _mm256_unpacklo_epi8(s, zero), sHi = _mm256_unpackhi_epi8(s, zero);
        const __m256i keepLo = _mm256_xor_si256(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sLo, 0xFF), 0xFF), full);
        const __m256i keepHi = _mm256_xor_si256(_mm256_shufflehi_epi16(_mm256_shufflelo_epi16(sHi, 0xFF), 0xFF), full);
        __m256i lo = _mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), keepLo);
        __m256i hi = _mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), keepHi);
        lo = _mm256_mulhi_epu16(_mm256_adds_epu16(lo, half), div);
        hi = _mm256_mulhi_epu16(_mm256_adds_epu16(hi, half), div);
        const __m256i out = _mm256_adds_epu8(_mm256_packus_epi16(lo, hi), s);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
    }
    blendScalar(dst + i, src + i, n - i);
}
#endif

}  // namespace

bool wideLanes() {
#ifdef PLAT_PIXELBLEND_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

void blendOver(std::uint32_t* dst, const std::uint32_t* src, int n) {
#ifdef PLAT_PIXELBLEND_AVX2
    if (wideLanes()) return blendAVX2(dst, src, n);
#endif
    blendScalar(dst, src, n);
}

}  // namespace plat::pixelblend

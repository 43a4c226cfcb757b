// Vector arithmetic over contiguous float blocks, unit stride: the routines the engine's
// render code is written against. Plain loops the compiler vectorises; n <= 0 does nothing.
// Argument order: inputs first, then the output, then the length; outputs may alias inputs
// element for element (c == a), except in vgenp and desamp, whose outputs must not overlap
// their inputs.
#pragma once

#include "platform/dsp/FastMath.h"

#include <cmath>
#include <cstring>

namespace plat {

inline void vclr(float* c, int n) {
    if (n > 0) std::memset(c, 0, sizeof(float) * static_cast<unsigned>(n));
}
inline void vfill(float a, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a;
}
inline void vcopy(const float* a, float* c, int n) {
    if (n > 0 && a != c) std::memmove(c, a, sizeof(float) * static_cast<unsigned>(n));
}
// c = a + b
inline void vadd(const float* a, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] + b[i];
}
// c = a - b
inline void vsub(const float* a, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] - b[i];
}
// c = a * b
inline void vmul(const float* a, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] * b[i];
}
// c = a * s
inline void vsmul(const float* a, float s, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] * s;
}
// c = a + s
inline void vsadd(const float* a, float s, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] + s;
}
// c = a * s + b
inline void vsma(const float* a, float s, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] * s + b[i];
}
// d = a * b + c
inline void vma(const float* a, const float* b, const float* c, float* d, int n) {
    for (int i = 0; i < n; ++i) d[i] = a[i] * b[i] + c[i];
}
// c = a / s
inline void vsdiv(const float* a, float s, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] / s;
}
// c = a * a
inline void vsq(const float* a, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] * a[i];
}
// c = -a
inline void vneg(const float* a, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = -a[i];
}
// sum of a, accumulated in float in index order
inline float sve(const float* a, int n) {
    float s = 0.0f;
    for (int i = 0; i < n; ++i) s += a[i];
    return s;
}
// Lane masks of frames that differ from a value, scanned in groups of eight.
typedef int LaneMask __attribute__((vector_size(32)));

// Ors into `differs` the lanes of a[0, n) (n >= 8) that differ from `first`: groups of eight as
// lane vectors, the frames past the last whole group in one more group ending at the last frame
// (its earlier lanes compared twice).
[[gnu::always_inline]] inline void orLaneDifferences(const float* a, int n, float first, LaneMask& differs) {
    typedef float Group __attribute__((vector_size(32)));
    const Group f = Group{} + first;
    const auto look = [&](int i) __attribute__((always_inline)) {
        Group v;
        std::memcpy(&v, a + i, sizeof v);
        differs |= v != f;
    };
    int i = 0;
    for (; i + 8 <= n; i += 8) look(i);
    if (i < n) look(n - 8);
}

// The halves ored as one 128-bit vector first: one extract and one or in AVX2, not four word reads.
[[gnu::always_inline]] inline bool noLaneSet(const LaneMask& m) {
    typedef long long Words __attribute__((vector_size(16)));
    Words low, high;
    std::memcpy(&low, &m, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char*>(&m) + sizeof low, sizeof high);
    const Words w = low | high;
    return (w[0] | w[1]) == 0;
}

// Whether every a[i] equals a[0] (a NaN makes it false); true for n <= 1.
[[gnu::always_inline]] inline bool vallequal(const float* a, int n) {
    if (n <= 1) return true;
    // from frame 0; a[0] against itself differs only when NaN, and then so does a[1]
    const float first = a[0];
    if (n < 8) {
        int differs = 0;
        for (int i = 0; i < n; ++i) differs |= a[i] != first;
        return differs == 0;
    }
    LaneMask differs{};
    orLaneDifferences(a, n, first, differs);
    return noLaneSet(differs);
}
// Whether every a[i] is zero (either sign); true for n <= 0.
inline bool vallzero(const float* a, int n) {
    int nonzero = 0;
    for (int i = 0; i < n; ++i) nonzero |= a[i] != 0.0f;
    return nonzero == 0;
}
// c = tanh(a), as tanhFloat: the polynomial alone for groups of eight inputs below its limit.
// With AVX2 a form of its own written for that instruction set, else the plain groups: the same
// bits either way. vsin and vcos are built for the baseline and for AVX2 (see TargetClones.h).
void vtanh(const float* a, float* c, int n);
// Whether every |a[i]| is at most kSinCosFastLimit (NaN is not).
inline bool withinSinCosFastLimit(const float* a, int n) {
    int outside = 0;
    for (int i = 0; i < n; ++i) outside |= !(std::fabs(a[i]) <= kSinCosFastLimit);
    return outside == 0;
}
// c = sin(a): sinFloat while every argument is within kSinCosFastLimit, else the library's
void vsin(const float* a, float* c, int n);
// c = cos(a): cosFloat while every argument is within kSinCosFastLimit, else the library's
void vcos(const float* a, float* c, int n);
// vsin and vcos of a block of one, without the call: a single angle's sine and cosine
inline float sinOne(float x) { return std::fabs(x) <= kSinCosFastLimit ? sinFloat(x) : std::sin(x); }
inline float cosOne(float x) { return std::fabs(x) <= kSinCosFastLimit ? cosFloat(x) : std::cos(x); }
// c = e^a
inline void vexp(const float* a, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = std::exp(a[i]);
}
// c = a^b, element by element (base first, exponent second)
inline void vpow(const float* a, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = std::pow(a[i], b[i]);
}
// c = a^s, one exponent for the whole block
inline void vpows(const float* a, float s, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = std::pow(a[i], s);
}
// c = |a| carrying the sign of b
inline void vcopysign(const float* a, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = std::copysign(a[i], b[i]);
}
// c = a / b (dividend first)
inline void vdiv(const float* a, const float* b, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] / b[i];
}
// c = (a + b) * s
inline void vasm(const float* a, const float* b, float s, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = (a[i] + b[i]) * s;
}
// c = a + t * (b - a): the point t of the way from a to b
inline void vintb(const float* a, const float* b, float t, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = a[i] + t * (b[i] - a[i]);
}
// c[i] = start + i * step
inline void vramp(float start, float step, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = start + static_cast<float>(i) * step;
}
// c = n values from a to b inclusive, c[i] = a + i * (b - a) / (n - 1); n = 1 gives a.
inline void vgen(float a, float b, float* c, int n) {
    if (n <= 0) return;
    const float step = n > 1 ? (b - a) / static_cast<float>(n - 1) : 0.0f;
    for (int i = 0; i < n; ++i) c[i] = a + static_cast<float>(i) * step;
    if (n > 1) c[n - 1] = b;  // the end point exactly, whatever the rounding of the steps
}

// Table lookup with linear interpolation: q = scale * a[i] + offset indexes the table of m
// entries; q at or below 0 (and NaN) reads entry 0, q at or above m - 1 reads entry m - 1, no
// wrap. An empty table (m < 1) writes zeros.
void vtabi(const float* a, float scale, float offset, const float* table, int m, float* c, int n);
// vtabi with each value then multiplied by s and the product by t, in the same pass: the bits of
// vtabi followed by c[i] = c[i] * s * t.
void vtabiScaled(const float* a, float scale, float offset, const float* table, int m, float s, float t, float* c,
                 int n);

// Piecewise-linear resampling: the m values a[k] stand at increasing positions x[k]; c[i] is the
// line through them read at position i. Outputs at or before x[0] take a[0], outputs after
// x[m - 1] take a[m - 1]. Positions that do not increase read the later value, never divide by 0.
// No values (m < 1) writes zeros. c must not overlap a or x.
template <typename T>
inline void vgenpOf(const T* a, const T* x, int m, T* c, int n) {
    if (m < 1) {
        for (int i = 0; i < n; ++i) c[i] = T(0);
        return;
    }
    int k = 0;
    for (int i = 0; i < n; ++i) {
        const T p = static_cast<T>(i);
        if (p <= x[0]) {
            c[i] = a[0];
        } else if (p > x[m - 1]) {
            c[i] = a[m - 1];
        } else {
            while (k < m - 2 && x[k + 1] < p) ++k;
            const T span = x[k + 1] - x[k];
            c[i] = span > T(0) ? a[k] + (a[k + 1] - a[k]) * ((p - x[k]) / span) : a[k + 1];
        }
    }
}
inline void vgenp(const float* a, const float* x, int m, float* c, int n) { vgenpOf(a, x, m, c, n); }

// Decimating FIR: c[i] = sum over p < taps of a[i * d + p] * f[p], accumulated in tap order.
// a holds (n - 1) * d + taps samples and must not overlap c. No taps or d < 1 write zeros.
inline void desamp(const float* a, int d, const float* f, int taps, float* c, int n) {
    if (taps < 1 || d < 1) {
        vclr(c, n);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float* x = a + static_cast<long>(i) * d;
        float s = 0.0f;
        for (int p = 0; p < taps; ++p) s += x[p] * f[p];
        c[i] = s;
    }
}

// --- Double-precision and conversion routines (the displays' trace and loop buffers) ---------

// c = a, widened to double
inline void vspdp(const float* a, double* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = static_cast<double>(a[i]);
}

// c[i] = start + i * step
inline void vrampD(double start, double step, double* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = start + i * step;
}

// c[i * cs] = a[i * as] * s: strided scalar multiply (a stride of k reads every k-th value).
inline void vsmulD(const double* a, int as, double s, double* c, int cs, int n) {
    for (int i = 0; i < n; ++i) c[static_cast<long>(i) * cs] = a[static_cast<long>(i) * as] * s;
}

// c[i * cs] = a[i * as] + s
inline void vsaddD(const double* a, int as, double s, double* c, int cs, int n) {
    for (int i = 0; i < n; ++i) c[static_cast<long>(i) * cs] = a[static_cast<long>(i) * as] + s;
}

// Root mean square of a, accumulated in double; 0 for n <= 0.
inline float rmsqv(const float* a, int n) {
    if (n <= 0) return 0.0f;
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += static_cast<double>(a[i]) * a[i];
    return static_cast<float>(std::sqrt(sum / n));
}

// vgenp over doubles: the m values a[k] at increasing positions x[k], read at 0 .. n - 1.
inline void vgenpD(const double* a, const double* x, int m, double* c, int n) { vgenpOf(a, x, m, c, n); }

}  // namespace plat

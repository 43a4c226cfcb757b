// Vector arithmetic over contiguous float blocks, unit stride: the routines the engine's
// render code is written against. Plain loops the compiler vectorises; n <= 0 does nothing.
// Argument order: inputs first, then the output, then the length; outputs may alias inputs.
#pragma once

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
// c = tanh(a)
inline void vtanh(const float* a, float* c, int n) {
    for (int i = 0; i < n; ++i) c[i] = std::tanh(a[i]);
}

}  // namespace plat

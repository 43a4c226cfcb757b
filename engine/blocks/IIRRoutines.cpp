#include "engine/blocks/IIRRoutines.h"

#include <cstdlib>

namespace {

// Coefficient slots of one section; a0 (1) and b0 (4) are taken as 1 and never read.
enum { kGain = 0, kA1 = 2, kA2 = 3, kB1 = 5, kB2 = 6, kPerSection = 7 };

template <typename Record, typename T>
void initCascade(Record* f, int numSections, const T* coefficients) {
    f->coefficients = coefficients;
    f->numSections = 0;
    f->state = nullptr;
    // a negative count or a failed allocation leaves a pass-through cascade, never a dangling state
    if (numSections <= 0) return;
    T* state = static_cast<T*>(std::calloc(2 * static_cast<std::size_t>(numSections), sizeof(T)));
    if (state == nullptr) return;
    f->state = state;
    f->numSections = numSections;
}

template <typename Record, typename T>
T runCascade(Record* f, T x) {
    const int n = f->numSections;
    T* w1 = f->state;
    T* w2 = f->state + n;
    const T* c = f->coefficients;
    for (int s = 0; s < n; ++s, c += kPerSection) {
        x = c[kGain] * x;
        const T w = x - c[kA1] * w1[s] - c[kA2] * w2[s];
        const T y = w + c[kB1] * w1[s] + c[kB2] * w2[s];
        w2[s] = w1[s];
        w1[s] = w;
        x = y;
    }
    return x;
}

}  // namespace

extern "C" {

void initIIR(IIRFilter* f, int numSections, const float* coefficients) { initCascade(f, numSections, coefficients); }

void initIIRD(IIRFilterD* f, int numSections, const double* coefficients) { initCascade(f, numSections, coefficients); }

float runIIR(IIRFilter* f, float input) { return runCascade(f, input); }

float runIIRD(IIRFilterD* f, float input) { return static_cast<float>(runCascade(f, static_cast<double>(input))); }

}  // extern "C"

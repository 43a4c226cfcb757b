#include "engine/blocks/FIRRoutines.h"

#include "platform/dsp/TargetClones.h"

#include <cstdlib>
#include <cstring>

namespace {

// Allocates a zeroed history of factor * length floats after releasing the record's old one.
int initWithHistory(FIRState* record, int length, const float* coefficients, int factor) {
    if (!record) return 0;
    releaseFIR(record);
    if (length < 1 || !coefficients || length > (1 << 24)) return 0;
    auto* history = static_cast<float*>(std::calloc(static_cast<std::size_t>(length) * factor, sizeof(float)));
    if (!history) return 0;
    record->length = length;
    record->history = history;
    record->coefficients = coefficients;
    record->position = 0;
    return 1;
}

// A position from outside (a record written by its owner) is brought back into the buffer.
int checkedPosition(int position, int length) { return position >= 0 && position < length ? position : 0; }

typedef float Lanes __attribute__((vector_size(32)));
typedef int LaneIndex __attribute__((vector_size(32)));

// The eight lanes in reverse order, with each compiler's own shuffle (a macro: a function taking
// the vector by value would change its calling convention between the AVX2 and plain builds).
#if defined(__clang__)
#define QX_FIR_REVERSED_LANES(v) __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0)
#else
#define QX_FIR_REVERSED_LANES(v) __builtin_shuffle(v, LaneIndex{7, 6, 5, 4, 3, 2, 1, 0})
#endif

// sum c[top - i] * w[i] for i in [0, n): a straight run of the window against the coefficients read
// backwards, eight lanes at a time in two accumulators.
inline __attribute__((always_inline)) float reversedDot(const float* c, int top, const float* w, int n) {
    Lanes acc0 = {}, acc1 = {};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        Lanes c0, c1, w0, w1;
        std::memcpy(&c0, c + top - i - 7, sizeof c0);
        std::memcpy(&c1, c + top - i - 15, sizeof c1);
        std::memcpy(&w0, w + i, sizeof w0);
        std::memcpy(&w1, w + i + 8, sizeof w1);
        acc0 += QX_FIR_REVERSED_LANES(c0) * w0;
        acc1 += QX_FIR_REVERSED_LANES(c1) * w1;
    }
    for (; i + 8 <= n; i += 8) {
        Lanes c0, w0;
        std::memcpy(&c0, c + top - i - 7, sizeof c0);
        std::memcpy(&w0, w + i, sizeof w0);
        acc0 += QX_FIR_REVERSED_LANES(c0) * w0;
    }
    acc0 += acc1;
    float y = ((acc0[0] + acc0[4]) + (acc0[1] + acc0[5])) + ((acc0[2] + acc0[6]) + (acc0[3] + acc0[7]));
    for (; i < n; ++i) y += c[top - i] * w[i];
    return y;
}

}  // namespace

extern "C" {

int initFIR(FIRState* record, int length, const float* coefficients) {
    return initWithHistory(record, length, coefficients, 2);
}

int initHalfbandFIR(FIRState* record) { return initWithHistory(record, BL4x, B4x, 2); }

void resetHalfbandFIR(FIRState* record) {
    if (!record || !record->history || record->length < 1) return;
    for (int i = 0; i < 2 * record->length; ++i) record->history[i] = 0.0f;
    record->position = 0;
}

// The history starts zeroed and a history from an earlier set-up is released first: a decimator
// set up twice neither leaks nor plays stale samples.
int initVDSPDecimator(FIRState* record) { return initWithHistory(record, BL4x, B4x, 5); }

void releaseFIR(FIRState* record) {
    if (!record) return;
    std::free(record->history);
    record->history = nullptr;
    record->length = 0;
    record->coefficients = nullptr;
    record->position = 0;
}

// fir_circular's step with the window read in two straight runs, oldest first, and vectorised: the
// sums are grouped differently, a difference near the float rounding of the output.
PLAT_WIDE_VECTOR_CLONES
float halfband(FIRState* record, int compute, float input) {
    if (!record) return 0.0f;
    const int length = record->length;
    const float* const coefficients = record->coefficients;
    float* const history = record->history;
    if (length < 1 || !coefficients || !history) return 0.0f;
    int p = checkedPosition(record->position, length);
    history[p] = input;
    if (++p == length) p = 0;
    record->position = p;
    if (!compute) return 0.0f;
    // p is the oldest sample: it meets h[N - 1], the newest meets h[0]
    const int older = length - p;
    return reversedDot(coefficients, length - 1, history + p, older) + reversedDot(coefficients, p - 1, history, p);
}

float decimate(FIRState* record, float input) { return halfband(record, 0, input); }

float fir_circular(int length, const float* coefficients, float* history, int* position, int compute,
                   float input) {
    if (length < 1 || !coefficients || !history || !position) return 0.0f;
    int p = checkedPosition(*position, length);
    history[p] = input;
    if (++p == length) p = 0;
    float y = 0.0f;
    if (compute) {
        // p is the oldest sample: it meets h[N - 1], the newest meets h[0]
        for (int j = length - 1; j >= 0; --j) {
            y += coefficients[j] * history[p];
            if (++p == length) p = 0;
        }
    }
    *position = p;
    return y;
}

float fir_split(int length, const float* coefficients, float* history, int* position, float input) {
    if (length < 1 || !coefficients || !history || !position) return 0.0f;
    int p = checkedPosition(*position, length);
    history[p] = input;
    float y = 0.0f;
    const int first = length - p;
    for (int j = 0; j < first; ++j) y += coefficients[j] * history[p + j];
    for (int j = 0; j < p; ++j) y += coefficients[first + j] * history[j];
    *position = p == 0 ? length - 1 : p - 1;
    return y;
}

float fir_basic(int length, const float* coefficients, float* history, float input) {
    if (length < 1 || !coefficients || !history) return 0.0f;
    history[0] = input;
    float y = 0.0f;
    for (int j = 0; j < length; ++j) y += coefficients[j] * history[j];
    for (int j = length - 2; j >= 0; --j) history[j + 1] = history[j];
    return y;
}

}  // extern "C"

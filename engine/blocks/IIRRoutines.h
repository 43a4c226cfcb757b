// Cascades of second-order sections in direct form II, single and double precision. The
// coefficient array belongs to the caller; the record refers to it and never copies it.
#pragma once

extern "C" {

// Coefficients, 7 per section one after another: gain, a0, a1, a2, b0, b1, b2 (a0 and b0
// are taken as 1 whatever they hold). The state buffer holds w1 of every section in its
// first half and w2 in its second half.
typedef struct IIRFilter {
    int numSections;
    float* state;               // 2 * numSections floats, allocated by initIIR; the owner frees it
    const float* coefficients;  // owned by the caller
} IIRFilter;

typedef struct IIRFilterD {
    int numSections;
    double* state;               // 2 * numSections doubles, allocated by initIIRD; the owner frees it
    const double* coefficients;  // owned by the caller
} IIRFilterD;

// Stores the count and the array, allocates a zero-filled state buffer with calloc (release it
// with free). A second call allocates a new buffer and leaves the previous one to the owner.
void initIIR(IIRFilter* f, int numSections, const float* coefficients);
void initIIRD(IIRFilterD* f, int numSections, const double* coefficients);
// One sample through every section in order; zero sections return the input.
float runIIR(IIRFilter* f, float input);
// The same with double arithmetic and state; the result is narrowed to float.
float runIIRD(IIRFilterD* f, float input);

}  // extern "C"

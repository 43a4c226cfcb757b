// Finite-impulse-response filtering on caller-owned records: a circular-buffer step, the same
// filter walked in two straight runs, a shift-register step, and the half-band and decimator set-ups
// over the constant kernels of FIRKernels.h.
#pragma once

#include "engine/blocks/FIRKernels.h"

extern "C" {

// Fields in this order. The history is allocated by the init routines and released by
// releaseFIR; the coefficients are the caller's (or a constant kernel), referenced, never copied.
// A record must start zeroed ({}) before its first init: init releases the history it finds.
struct FIRState {
    int length;
    float* history;
    const float* coefficients;
    int position;
};

// Stores length and coefficients, allocates a zeroed history of 2 * length floats and sets the
// position to 0; a history from an earlier init is released first. Returns 0 and leaves the record
// empty for a length below 1, no coefficients, or a failed allocation; 1 otherwise.
int initFIR(FIRState* record, int length, const float* coefficients);
// initFIR with BL4x and B4x.
int initHalfbandFIR(FIRState* record);
// Zeroes the history (2 * length floats) and sets the position to 0.
void resetHalfbandFIR(FIRState* record);
// Length BL4x, coefficients B4x, position 0 and a zeroed history of 5 * length floats.
int initVDSPDecimator(FIRState* record);
// Frees the history and empties the record; safe on an empty record.
void releaseFIR(FIRState* record);

// One fir_circular step on the record. An empty record returns 0.
float halfband(FIRState* record, int compute, float input);
// Records the input in the circular history without computing an output; returns 0. The step a
// decimator takes on the samples whose output it drops, like halfband with compute 0.
float decimate(FIRState* record, float input);

// Writes the input at *position and advances it by one, wrapping at length; with compute non-zero
// returns sum h[j] * z[...] with the newest sample meeting h[0] and the oldest h[length - 1],
// else 0.
float fir_circular(int length, const float* coefficients, float* history, int* position, int compute,
                   float input);
// The same filter with the buffer walked in two straight runs; the position moves backwards.
float fir_split(int length, const float* coefficients, float* history, int* position, float input);
// Shift-register form: the newest sample at history[0].
float fir_basic(int length, const float* coefficients, float* history, float input);

}  // extern "C"

// Bucket-brigade delay line: an anti-aliased input with a little hiss, a fractional read, two
// soft clips around an anti-aliased output stage, and feedback from the output.
// Plain C routines on a heap record, one sample per call, with the filters' coefficient tables.
#pragma once

#include "engine/blocks/IIRRoutines.h"
#include "platform/runtime/Random.h"

#include <cstdint>

extern "C" {

// Two sections (gain, a0, a1, a2, b0, b1, b2): a third-order low-pass with a DC gain of 1.
extern const double BBD_AA_COEFF[14];
// One section of the compander filters.
extern const double BBD_COMP_COEFF[7];

typedef struct BBDLine {
    float* buffer;             // length floats, owned
    float* bucketBuffer;       // bucketCount floats, owned; no routine uses it after creation
    int32_t length;            // maxDelay * sampleRate, truncated
    int32_t bucketCount;
    float maxDelay;            // seconds
    int32_t writeIndex;
    float sampleRate;
    float feedbackTap;         // feedback * latest output-stage sample; read by no routine
    IIRFilterD* inputFilter;   // anti-alias, 2 sections of BBD_AA_COEFF
    IIRFilterD* outputFilter;  // anti-alias, 2 sections of BBD_AA_COEFF
    IIRFilterD* compressor;    // 1 section of BBD_COMP_COEFF; created, never run
    IIRFilterD* expander;      // 1 section of BBD_COMP_COEFF; created, never run
    double elapsedTime;        // seconds, advanced by 1 / sampleRate every step
    plat::Drand48 noise;       // the line's own hiss generator, from drand48's unseeded state
} BBDLine;

// Allocates the record, its line of maxDelay * sampleRate samples (at least one), its bucket
// buffer and its four filters, and stores it in *line; *line is null when memory cannot be had.
void initBBDLine(BBDLine** line, int bucketCount, float maxDelay, float sampleRate);
// Releases the filters with their states, the buffers and the record.
void freeBBDLine(BBDLine* line);

// One step: delay of delaySeconds * sampleRate samples, output wet * line + dry * input, and
// input + feedback * output written back.
float runBBDLine(BBDLine* line, float input, float delaySeconds, float dry, float feedback, float wet,
                 float sampleRate);

}  // extern "C"

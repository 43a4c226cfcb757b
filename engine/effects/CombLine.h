// Comb filter whose feedback passes through a one-pole low-pass (damping), with a choice of
// tap interpolation, plus a plain uninterpolated comb. Plain C routines on a heap record.
#pragma once

#include <cstdint>

extern "C" {

typedef struct CombLine {
    float* buffer;        // length floats, owned by the record
    int32_t length;
    int32_t writeIndex;   // next write, 0 to length - 1
    float lastTap;        // interpolated tap of the latest runLPFBComb step
    float lowpassState;   // damping low-pass in the feedback path
} CombLine;

// Tap interpolation of runLPFBComb; any other value gives a tap of 0.
enum { kCombInterpolationNone = 0, kCombInterpolationLinear = 1, kCombInterpolationCosine = 2 };

// Allocates a zeroed record and line of length samples (at least one) and stores it in *line;
// *line is null when the memory cannot be had.
void initComb(CombLine** line, int length);
// Releases the line and the record.
void freeComb(CombLine* line);

// Comb step with low-passed feedback: the stored value is 0.95 x + feedback * low-pass, the
// output 0.7 tap + stored value. damping 1 feeds the tap straight back, 0 freezes the low-pass.
float runLPFBComb(CombLine* line, float input, float delaySeconds, float feedback, float damping, float sampleRate,
                  int interpolation);
// Plain comb: returns the uninterpolated tap and stores x + feedback * tap. interpolation is not read.
float runComb(CombLine* line, float input, float delaySeconds, float feedback, int interpolation, float sampleRate);

}  // extern "C"

// Universal comb: one delay line whose step mixes feedback, feed-forward and a blend of the
// stored value, in a linear form and a saturating form (scaled input, tanh on the output).
// Plain C routines on a heap record, one sample per call.
#pragma once

#include <cstdint>

extern "C" {

typedef struct UniCombLine {
    float* buffer;          // length floats, owned by the record
    int32_t length;
    int32_t writeIndex;     // next write, 0 to length - 1
    float writePosition;    // fractional write position; equals writeIndex with increment 1
    int32_t linear;         // 1 linear step, 0 saturating step; set by the owner after init
} UniCombLine;

// Allocates a zeroed record and line of length samples (at least one) and stores it in *line;
// *line is null when the memory cannot be had.
void initUniComb(UniCombLine** line, int length);
void deleteUniComb(UniCombLine* line);
// Clears the line and the write position; the linear flag stays.
void resetUniComb(UniCombLine* line);

// One comb step; the delay is delaySeconds * sampleRate samples.
float runUniComb(UniCombLine* line, float input, float delaySeconds, float blend, float feedback,
                 float feedForward, float sampleRate);
float runUniCombWithIncrement(UniCombLine* line, float input, float delaySeconds, float blend, float feedback,
                              float feedForward, float increment, float sampleRate);

// Linearly interpolated sample delaySamples behind the write index.
float uniCombGetSampleWithDelay(UniCombLine* line, float delaySamples);
// Uninterpolated sample whole samples of time * sampleRate behind the write index.
float uniCombGetSampleWithTimeDelay(UniCombLine* line, float timeSeconds, float sampleRate);

}  // extern "C"

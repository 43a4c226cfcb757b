// Allpass delay line: Schroeder allpass steps around a fractional read, a variant whose tap goes
// through a first-order allpass interpolator, and interpolated taps for reverb outputs.
// Plain C routines on a heap record, one sample per call.
#pragma once

#include <cstdint>

extern "C" {

typedef struct AllpassLine {
    float* buffer;            // length floats, owned by the record
    int32_t length;
    int32_t writeIndex;       // next write, 0 to length - 1
    float writePosition;      // fractional write position; equals writeIndex with increment 1
    float interpolatorState;  // runSIAP and runStretchedAP only
} AllpassLine;

// Allocates a zeroed record and line of length samples (at least one) and stores it in *line;
// *line is null when the memory cannot be had.
void initAP(AllpassLine** line, int length);
// Releases the line and the record.
void freeAP(AllpassLine* line);
// Clears the line, the write position and the interpolator state.
void resetAP(AllpassLine* line);

// One allpass step with gain g; the delay is delaySeconds * sampleRate samples.
float runAP(AllpassLine* line, float input, float delaySeconds, float g, float sampleRate);
float runAPWithIncrement(AllpassLine* line, float input, float delaySeconds, float g, float increment,
                         float sampleRate);
// Allpass step whose tap passes through a first-order allpass interpolator; unused is not read.
float runSIAP(AllpassLine* line, float input, float delaySamples, float g, float unused);
// runSIAP over frames samples in place, one after the other: the same steps, bit for bit, with
// what the delay fixes worked out once when the read position's fraction is exact at every slot.
void runSIAPRun(AllpassLine* line, float* samples, int frames, float delaySamples, float g);
// Allpass step with a stretched (allpass-filtered) tap; the two last arguments are not read.
float runStretchedAP(AllpassLine* line, float input, float delaySamples, float g, float unused1, float unused2);

// Linearly interpolated sample delaySamples behind the write position.
float allpassGetSampleWithDelay(AllpassLine* line, float delaySamples);
// Uninterpolated sample whole samples of time * sampleRate behind the write index.
float allpassGetSampleWithTimeDelay(AllpassLine* line, float timeSeconds, float sampleRate);

}  // extern "C"

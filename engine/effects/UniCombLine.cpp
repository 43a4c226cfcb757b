// Universal comb step: read behind the write position, store the (scaled) input plus feedback,
// return feed-forward plus blend, optionally through tanh.
#include "engine/effects/UniCombLine.h"

#include "engine/effects/DelayLineIndex.h"
#include "platform/dsp/FastMath.h"

#include <cmath>

extern "C" {

void initUniComb(UniCombLine** line, int length) { *line = delayline::allocateLine<UniCombLine>(length); }

void deleteUniComb(UniCombLine* line) { delayline::releaseLine(line); }

void resetUniComb(UniCombLine* line) { delayline::clearLine(line); }

float runUniComb(UniCombLine* line, float input, float delaySeconds, float blend, float feedback,
                 float feedForward, float sampleRate) {
    return runUniCombWithIncrement(line, input, delaySeconds, blend, feedback, feedForward, 1.0f, sampleRate);
}

// flattened: the saturation's tanh inline, as the same operations
[[gnu::flatten]] float runUniCombWithIncrement(UniCombLine* line, float input, float delaySeconds, float blend,
                                               float feedback, float feedForward, float increment, float sampleRate) {
    const int length = line->length;
    float* const buffer = line->buffer;
    // delays beyond the line, negative or NaN are held to [0, length]: the read stays in the line
    const float D = delayline::clampDelay(delaySeconds * sampleRate, length);
    const int base = static_cast<int>(line->writePosition);

    double p = static_cast<double>(base) - static_cast<double>(D);
    if (p < 0.0) p += length;
    if (p > length) p = length - 2;
    p = delayline::wrapOnce(p, length);
    const float d = delayline::readLinear(buffer, p, length);

    float w;
    float y;
    if (line->linear != 0) {
        w = input + feedback * d;
        y = feedForward * d + blend * w;
    } else {
        w = static_cast<float>(0.95 * input + feedback * d);
        y = plat::tanhFloat(feedForward * d + blend * w);
    }
    buffer[base] = w;

    delayline::advanceWriteIndex(line);
    line->writePosition = delayline::nextWritePosition(line->writePosition, increment, length);
    return y;
}

float uniCombGetSampleWithDelay(UniCombLine* line, float delaySamples) {
    return delayline::readLinearBehind(line->buffer, line->length, static_cast<float>(line->writeIndex), delaySamples);
}

float uniCombGetSampleWithTimeDelay(UniCombLine* line, float timeSeconds, float sampleRate) {
    return delayline::readWholeBehind(line, timeSeconds * sampleRate);
}

}  // extern "C"

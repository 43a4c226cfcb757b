// Comb with low-passed feedback and the plain comb; the low-pass is a one-pole mix of tap and state.
#include "engine/effects/CombLine.h"

#include "engine/effects/DelayLineIndex.h"
#include "platform/dsp/FastMath.h"

#include <cmath>
#include <numbers>

extern "C" {

void initComb(CombLine** line, int length) { *line = delayline::allocateLine<CombLine>(length); }

void freeComb(CombLine* line) { delayline::releaseLine(line); }

float runLPFBComb(CombLine* line, float input, float delaySeconds, float feedback, float damping, float sampleRate,
                  int interpolation) {
    const int length = line->length;
    float* const buffer = line->buffer;
    // delays beyond the line, negative or NaN are held to [0, length]: the read stays in the line
    const float D = delayline::clampDelay(delaySeconds * sampleRate, length);

    const float p = delayline::wrapOnce(static_cast<float>(line->writeIndex) - D, length);
    const int i = static_cast<int>(p);
    const float f = p - static_cast<float>(i);
    // this comb's neighbour wraps at length, unlike the other lines
    const float n = i + 1 < length ? buffer[i + 1] : buffer[0];
    const float c = buffer[i];

    float t = 0.0f;
    switch (interpolation) {
        case kCombInterpolationNone: t = c; break;
        case kCombInterpolationLinear: t = c + f * (n - c); break;
        case kCombInterpolationCosine: {
            // in single precision: within 3e-7 of the double-precision curve
            const float blend = 0.5f * (1.0f - plat::cosFloat(std::numbers::pi_v<float> * f));
            t = c + blend * (n - c);
            break;
        }
        default: break;
    }

    line->lowpassState = damping * t + (1.0f - damping) * line->lowpassState;
    line->lastTap = t;
    const float w = static_cast<float>(0.95 * input + feedback * line->lowpassState);
    const float y = static_cast<float>(0.7 * t + w);

    buffer[line->writeIndex] = w;
    delayline::advanceWriteIndex(line);
    return y;
}

float runComb(CombLine* line, float input, float delaySeconds, float feedback, int /*interpolation*/,
              float sampleRate) {
    const float d = delayline::readWholeBehind(line, delaySeconds * sampleRate);
    line->buffer[line->writeIndex] = input + feedback * d;
    delayline::advanceWriteIndex(line);
    return d;
}

}  // extern "C"

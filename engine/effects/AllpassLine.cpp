// Allpass line: y = d - g x and x + g y stored, with d read behind the write position.
#include "engine/effects/AllpassLine.h"

#include "engine/effects/DelayLineIndex.h"

#include <cmath>

extern "C" {

void initAP(AllpassLine** line, int length) { *line = delayline::allocateLine<AllpassLine>(length); }

void freeAP(AllpassLine* line) { delayline::releaseLine(line); }

void resetAP(AllpassLine* line) {
    delayline::clearLine(line);
    line->interpolatorState = 0.0f;
}

float runAP(AllpassLine* line, float input, float delaySeconds, float g, float sampleRate) {
    return runAPWithIncrement(line, input, delaySeconds, g, 1.0f, sampleRate);
}

float runAPWithIncrement(AllpassLine* line, float input, float delaySeconds, float g, float increment,
                         float sampleRate) {
    const int length = line->length;
    float* const buffer = line->buffer;
    // delays beyond the line, negative or NaN are held to [0, length]: the read stays in the line
    const float D = delayline::clampDelay(delaySeconds * sampleRate, length);

    const double p = delayline::wrapOnce(static_cast<double>(line->writePosition) - static_cast<double>(D), length);
    const float d = delayline::readLinear(buffer, p, length);

    const float y = d - g * input;
    buffer[static_cast<int>(line->writePosition)] = input + g * y;

    delayline::advanceWriteIndex(line);
    line->writePosition = delayline::nextWritePosition(line->writePosition, increment, length);
    return y;
}

float runSIAP(AllpassLine* line, float input, float delaySamples, float g, float /*unused*/) {
    const int length = line->length;
    float* const buffer = line->buffer;
    // delays beyond the line, negative or NaN are held to [0, length]
    const float D = delayline::clampDelay(delaySamples, length);

    const float p = delayline::wrapOnce(static_cast<float>(line->writeIndex) - D, length);
    const int i = static_cast<int>(p);
    const int j = i - 1 < 0 ? length - 1 : i - 1;
    const float f = 1.0f + (p - static_cast<float>(i));
    const float a = (1.0f - f) / (1.0f + f);

    const float s = buffer[j];
    const float u = s + a * line->interpolatorState;
    const float v = line->interpolatorState - a * u;
    line->interpolatorState = u;

    const float w = input + g * v;
    buffer[line->writeIndex] = w;
    delayline::advanceWriteIndex(line);
    return g * w - v;
}

void runSIAPRun(AllpassLine* line, float* samples, int frames, float delaySamples, float g) {
    const int length = line->length;
    const float D = delayline::clampDelay(delaySamples, length);
    // slot - D is exact in single precision for every slot when D has at most 12 fraction bits and
    // the line at most 4096 entries: the read then sits a fixed distance behind the write, at a
    // fixed fraction
    const float whole = std::floor(D);
    const float scaled = (D - whole) * 4096.0f;
    if (frames <= 0) return;
    if (length > 4096 || scaled != std::floor(scaled) || length < 2) {
        for (int n = 0; n < frames; ++n) samples[n] = runSIAP(line, samples[n], delaySamples, g, 0.0f);
        return;
    }
    // the first step's read position gives the fraction and the distance of every step
    const float p0 = delayline::wrapOnce(static_cast<float>(line->writeIndex) - D, length);
    const int i0 = static_cast<int>(p0);
    const float f = 1.0f + (p0 - static_cast<float>(i0));
    const float a = (1.0f - f) / (1.0f + f);
    int back = line->writeIndex - i0 + 1;  // write slot minus the slot read (i - 1)
    if (back < 0) back += length;
    if (back >= length) back -= length;

    float* const buffer = line->buffer;
    float state = line->interpolatorState;
    int w = line->writeIndex;
    for (int n = 0; n < frames; ++n) {
        const int r = w - back;
        const float s = buffer[r < 0 ? r + length : r];
        const float u = s + a * state;
        const float v = state - a * u;
        state = u;
        const float x = samples[n] + g * v;
        buffer[w] = x;
        w = w < length - 1 ? w + 1 : 0;
        samples[n] = g * x - v;
    }
    line->writeIndex = w;
    line->interpolatorState = state;
}

float runStretchedAP(AllpassLine* line, float input, float delaySamples, float g, float /*unused1*/,
                     float /*unused2*/) {
    const int length = line->length;
    float* const buffer = line->buffer;
    // delays beyond the line, negative or NaN are held to [0, length]
    const float D = delayline::clampDelay(delaySamples, length);
    const float a = static_cast<float>((1.0 - D) / (1.0 + D));

    const float p = delayline::wrapOnce(static_cast<float>(line->writeIndex) - D, length);
    const int i = static_cast<int>(p);
    const float f = p - static_cast<float>(i);
    const float c = buffer[i];
    const float n = delayline::neighbourShort(buffer, i, length);
    const float d = c + f * (n - c);

    const float old = line->interpolatorState;
    line->interpolatorState = d + a * old;
    const float v = line->interpolatorState + a * old;
    const float w = input - g * v;
    buffer[line->writeIndex] = w;
    delayline::advanceWriteIndex(line);
    // not an allpass output; kept as the routine always returned it (nothing calls it)
    return w * (g + v);
}

float allpassGetSampleWithDelay(AllpassLine* line, float delaySamples) {
    return delayline::readLinearBehind(line->buffer, line->length, line->writePosition, delaySamples);
}

float allpassGetSampleWithTimeDelay(AllpassLine* line, float timeSeconds, float sampleRate) {
    return delayline::readWholeBehind(line, timeSeconds * sampleRate);
}

}  // extern "C"

// Allpass line: y = d - g x and x + g y stored, with d read behind the write position.
#include "engine/effects/AllpassLine.h"

#include "engine/effects/DelayLineIndex.h"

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

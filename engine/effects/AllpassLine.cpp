// Allpass line: y = d - g x and x + g y stored, with d read behind the write position.
#include "engine/effects/AllpassLine.h"

#include "engine/effects/DelayLineIndex.h"

#include <cstdlib>

namespace {

void advanceWriteIndex(AllpassLine* line) {
    line->writeIndex = line->writeIndex < line->length - 1 ? line->writeIndex + 1 : 0;
}

}  // namespace

extern "C" {

void initAP(AllpassLine** line, int length) {
    const int n = delayline::usableLength(length);
    auto* record = static_cast<AllpassLine*>(std::calloc(1, sizeof(AllpassLine)));
    float* buffer = static_cast<float*>(std::calloc(static_cast<size_t>(n), sizeof(float)));
    if (record == nullptr || buffer == nullptr) {
        std::free(buffer);
        std::free(record);
        *line = nullptr;
        return;
    }
    record->buffer = buffer;
    record->length = n;
    *line = record;
}

void freeAP(AllpassLine* line) {
    if (line == nullptr) return;
    std::free(line->buffer);
    std::free(line);
}

void resetAP(AllpassLine* line) {
    for (int i = 0; i < line->length; ++i) line->buffer[i] = 0.0f;
    line->writeIndex = 0;
    line->writePosition = 0.0f;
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
    const int i = static_cast<int>(p);
    const double f = p - i;
    const float c = buffer[i];
    const float n = delayline::neighbourShort(buffer, i, length);
    const float d = static_cast<float>(c + f * (n - c));

    const float y = d - g * input;
    buffer[static_cast<int>(line->writePosition)] = input + g * y;

    advanceWriteIndex(line);
    float next = line->writePosition >= static_cast<float>(length - 1) ? 0.0f : line->writePosition + increment;
    // an increment that would carry the write slot out of the line restarts it at 0
    if (!(next >= 0.0f && next < static_cast<float>(length))) next = 0.0f;
    line->writePosition = next;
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
    advanceWriteIndex(line);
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
    advanceWriteIndex(line);
    // not an allpass output; kept as the routine always returned it (nothing calls it)
    return w * (g + v);
}

float allpassGetSampleWithDelay(AllpassLine* line, float delaySamples) {
    const int length = line->length;
    const float* const buffer = line->buffer;
    // delays beyond the line, negative or NaN are held to [0, length]
    const float D = delayline::clampDelay(delaySamples, length);
    const float p = delayline::wrapOnce(line->writePosition - D, length);
    const int i = static_cast<int>(p);
    const double f = static_cast<double>(p) - i;
    const float c = buffer[i];
    const float n = delayline::neighbourShort(buffer, i, length);
    return static_cast<float>(c + f * (n - c));
}

float allpassGetSampleWithTimeDelay(AllpassLine* line, float timeSeconds, float sampleRate) {
    const int length = line->length;
    // delays beyond the line, negative or NaN are held to [0, length]
    const float D = delayline::clampDelay(timeSeconds * sampleRate, length);
    return line->buffer[delayline::wholeIndex(line->writeIndex, D, length)];
}

}  // extern "C"

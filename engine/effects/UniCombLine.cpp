// Universal comb step: read behind the write position, store the (scaled) input plus feedback,
// return feed-forward plus blend, optionally through tanh.
#include "engine/effects/UniCombLine.h"

#include "engine/effects/DelayLineIndex.h"

#include <cmath>
#include <cstdlib>

extern "C" {

void initUniComb(UniCombLine** line, int length) {
    const int n = delayline::usableLength(length);
    auto* record = static_cast<UniCombLine*>(std::calloc(1, sizeof(UniCombLine)));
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

void deleteUniComb(UniCombLine* line) {
    if (line == nullptr) return;
    std::free(line->buffer);
    std::free(line);
}

void resetUniComb(UniCombLine* line) {
    for (int i = 0; i < line->length; ++i) line->buffer[i] = 0.0f;
    line->writeIndex = 0;
    line->writePosition = 0.0f;
}

float runUniComb(UniCombLine* line, float input, float delaySeconds, float blend, float feedback,
                 float feedForward, float sampleRate) {
    return runUniCombWithIncrement(line, input, delaySeconds, blend, feedback, feedForward, 1.0f, sampleRate);
}

float runUniCombWithIncrement(UniCombLine* line, float input, float delaySeconds, float blend, float feedback,
                              float feedForward, float increment, float sampleRate) {
    const int length = line->length;
    float* const buffer = line->buffer;
    // delays beyond the line, negative or NaN are held to [0, length]: the read stays in the line
    const float D = delayline::clampDelay(delaySeconds * sampleRate, length);
    const int base = static_cast<int>(line->writePosition);

    double p = static_cast<double>(base) - static_cast<double>(D);
    if (p < 0.0) p += length;
    if (p > length) p = length - 2;
    p = delayline::wrapOnce(p, length);
    const int i = static_cast<int>(p);
    const double f = p - i;
    const float c = buffer[i];
    const float n = delayline::neighbourShort(buffer, i, length);
    const float d = static_cast<float>(c + f * (n - c));

    float w;
    float y;
    if (line->linear != 0) {
        w = input + feedback * d;
        y = feedForward * d + blend * w;
    } else {
        w = static_cast<float>(0.95 * input + feedback * d);
        y = tanhf(feedForward * d + blend * w);
    }
    buffer[base] = w;

    line->writeIndex = line->writeIndex < length - 1 ? line->writeIndex + 1 : 0;
    float next = line->writePosition >= static_cast<float>(length - 1) ? 0.0f : line->writePosition + increment;
    // an increment that would carry the write slot out of the line restarts it at 0
    if (!(next >= 0.0f && next < static_cast<float>(length))) next = 0.0f;
    line->writePosition = next;
    return y;
}

float uniCombGetSampleWithDelay(UniCombLine* line, float delaySamples) {
    const int length = line->length;
    const float* const buffer = line->buffer;
    // delays beyond the line, negative or NaN are held to [0, length]
    const float D = delayline::clampDelay(delaySamples, length);
    const float p = delayline::wrapOnce(static_cast<float>(line->writeIndex) - D, length);
    const int i = static_cast<int>(p);
    const double f = static_cast<double>(p) - i;
    const float c = buffer[i];
    const float n = delayline::neighbourShort(buffer, i, length);
    return static_cast<float>(c + f * (n - c));
}

float uniCombGetSampleWithTimeDelay(UniCombLine* line, float timeSeconds, float sampleRate) {
    const int length = line->length;
    // delays beyond the line, negative or NaN are held to [0, length]
    const float D = delayline::clampDelay(timeSeconds * sampleRate, length);
    return line->buffer[delayline::wholeIndex(line->writeIndex, D, length)];
}

}  // extern "C"

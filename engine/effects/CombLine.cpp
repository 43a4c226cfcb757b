// Comb with low-passed feedback and the plain comb; the low-pass is a one-pole mix of tap and state.
#include "engine/effects/CombLine.h"

#include "engine/effects/DelayLineIndex.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

void advanceWriteIndex(CombLine* line) {
    line->writeIndex = line->writeIndex < line->length - 1 ? line->writeIndex + 1 : 0;
}

}  // namespace

extern "C" {

void initComb(CombLine** line, int length) {
    const int n = delayline::usableLength(length);
    auto* record = static_cast<CombLine*>(std::calloc(1, sizeof(CombLine)));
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

void freeComb(CombLine* line) {
    if (line == nullptr) return;
    std::free(line->buffer);
    std::free(line);
}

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
            const float blend = static_cast<float>((1.0 - std::cos(std::numbers::pi * f)) / 2.0);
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
    advanceWriteIndex(line);
    return y;
}

float runComb(CombLine* line, float input, float delaySeconds, float feedback, int /*interpolation*/,
              float sampleRate) {
    const int length = line->length;
    // delays beyond the line, negative or NaN are held to [0, length]
    const float D = delayline::clampDelay(delaySeconds * sampleRate, length);
    const float d = line->buffer[delayline::wholeIndex(line->writeIndex, D, length)];
    line->buffer[line->writeIndex] = input + feedback * d;
    advanceWriteIndex(line);
    return d;
}

}  // extern "C"

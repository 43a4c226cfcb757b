// Bucket-brigade step: anti-alias, add -70 dB hiss, read, clip, anti-alias, clip again, feed back.
#include "engine/effects/BBDLine.h"

#include "engine/effects/DelayLineIndex.h"
#include "platform/runtime/Diagnostics.h"

#include <cstdlib>

extern "C" {

// Each section has unity gain at DC by itself: 0.1803 * (1 + 2 + 1) / (1 - 0.6694 + 0.3906) = 1
// for the first and 0.3717 * 2 / (1 - 0.2565) = 1 for the second. The zeros in the second make it
// first order.
const double BBD_AA_COEFF[14] = {
    0.1802950360421434, 1.0, -0.6693926343017952, 0.390572778470369, 1.0, 2.0, 1.0,
    0.37173571487665386, 1.0, -0.2565285702466924, 0.0, 1.0, 1.0, 0.0,
};

const double BBD_COMP_COEFF[7] = {1.0, 1.0, -0.997238488321194, 0.0, 1.0, 0.0028, 0.0};

}  // extern "C"

namespace {

// 10^(-70/20) in single precision: the hiss a bucket-brigade chip adds at its input
constexpr float kHissLevel = 0.00031622776f;

IIRFilterD* newFilter(int sections, const double* coefficients) {
    auto* filter = static_cast<IIRFilterD*>(std::calloc(1, sizeof(IIRFilterD)));
    if (filter == nullptr) return nullptr;
    initIIRD(filter, sections, coefficients);
    // A null state is the only sign that the filter could not be set up, so the record goes too
    // and the caller gets either null or a filter with its state.
    if (filter->state == nullptr) {
        std::free(filter);
        return nullptr;
    }
    return filter;
}

void freeFilter(IIRFilterD* filter) {
    if (filter == nullptr) return;
    std::free(filter->state);
    std::free(filter);
}

}  // namespace

extern "C" {

void initBBDLine(BBDLine** line, int bucketCount, float maxDelay, float sampleRate) {
    *line = nullptr;
    auto* record = static_cast<BBDLine*>(std::calloc(1, sizeof(BBDLine)));
    if (record == nullptr) return;
    // 0.5 s at 48000 gives 24000 entries. NaN fails both comparisons below, and the upper bound
    // keeps the cast within int.
    const float samples = maxDelay * sampleRate;
    // a non-positive or non-finite size still gets a one-sample line
    const int length = samples >= 1.0f && samples < 2147483520.0f ? static_cast<int>(samples) : 1;
    record->length = length;
    record->bucketCount = bucketCount;
    record->maxDelay = maxDelay;
    record->sampleRate = sampleRate;
    // calloc runs no constructor, so the generator has to be assigned.
    record->noise = plat::Drand48();
    record->buffer = static_cast<float*>(std::calloc(static_cast<size_t>(length), sizeof(float)));
    record->bucketBuffer =
        static_cast<float*>(std::calloc(static_cast<size_t>(bucketCount > 0 ? bucketCount : 1), sizeof(float)));
    record->inputFilter = newFilter(2, BBD_AA_COEFF);
    record->outputFilter = newFilter(2, BBD_AA_COEFF);
    record->compressor = newFilter(1, BBD_COMP_COEFF);
    record->expander = newFilter(1, BBD_COMP_COEFF);
    // One check after all the allocations is enough: the record began zeroed, so each pointer is
    // null or owned, and freeBBDLine accepts both.
    if (record->buffer == nullptr || record->bucketBuffer == nullptr || record->inputFilter == nullptr ||
        record->outputFilter == nullptr || record->compressor == nullptr || record->expander == nullptr) {
        freeBBDLine(record);
        return;
    }
    *line = record;
}

void freeBBDLine(BBDLine* line) {
    if (line == nullptr) return;
    freeFilter(line->inputFilter);
    freeFilter(line->outputFilter);
    freeFilter(line->compressor);
    freeFilter(line->expander);
    std::free(line->bucketBuffer);
    std::free(line->buffer);
    std::free(line);
}

float runBBDLine(BBDLine* line, float input, float delaySeconds, float dry, float feedback, float wet,
                 float sampleRate) {
    const int length = line->length;
    float* const buffer = line->buffer;

    float a = runIIRD(line->inputFilter, input);
    const float r = static_cast<float>(line->noise.next());
    // Maps r from [0, 1) to [-1, 1). The hiss joins after the input filter, so only the output
    // filter shapes it.
    a += kHissLevel * (2.0f * r - 1.0f);

    float D = delaySeconds * sampleRate;
    if (!(D >= 0.0f && D <= static_cast<float>(length))) {
        plat::diagDeferred("***** NO\n");
        // a delay outside the line (or NaN) is held to [0, length] instead of reading at entry 0
        D = delayline::clampDelay(D, length);
    }
    // The read comes before this step's write, so a delay of 0 finds the entry stored length steps
    // ago, not the current input.
    const float p = delayline::wrapOnce(static_cast<float>(line->writeIndex) - D, length);
    float d = delayline::readLinear(buffer, p, length);

    // not continuous with the clamps (0.9444 at 1, -1.1944 at -1); kept as the line always clipped
    if (d > 1.0f) {
        d = 1.0f;
    } else if (d < -1.0f) {
        d = -1.0f;
    } else {
        const double dd = d;
        // The square term makes the curve asymmetric: 0.5 becomes 0.5243 and -0.5 becomes -0.5868.
        d = static_cast<float>(1.125 * dd - 0.125 * dd * dd - dd * dd * dd / 18.0);
    }

    float e = runIIRD(line->outputFilter, d);
    if (e > 1.0f) {
        e = 2.0f / 3.0f;
    } else if (e < -1.0f) {
        e = -2.0f / 3.0f;
    } else {
        // This cubic reaches 2/3 at 1 and so meets the clamps without a jump; 0.5 becomes 0.4583.
        e = e - e * e * e / 3.0f;
    }

    line->feedbackTap = feedback * e;
    const float y = wet * e + dry * input;
    // The feedback takes the mixed output, so the dry input recirculates as well, scaled by
    // feedback * dry. The wet part of y never exceeds 2/3 of wet in size, which keeps the loop
    // from running away at high feedback.
    buffer[line->writeIndex] = a + feedback * y;
    delayline::advanceWriteIndex(line);
    line->elapsedTime += 1.0 / static_cast<double>(sampleRate);
    return y;
}

}  // extern "C"

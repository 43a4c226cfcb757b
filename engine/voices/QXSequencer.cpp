#include "engine/voices/QXSequencer.h"

#include "platform/dsp/VectorOps.h"
#include "platform/runtime/Diagnostics.h"

#include <cmath>

QXSequencer::QXSequencer(float sampleRate, int blockSize) : sampleRate(sampleRate), blockSize(blockSize) {}

void QXSequencer::tick(float* out, int frames) {
    // one whole note: 60 / tempo * 4 in double, rounded to float, then times the rate in float
    const float stepLength = static_cast<float>(60.0 / static_cast<double>(tempo) * 4.0) * sampleRate;
    const int step = currentStep >= 0 && currentStep < kSteps ? currentStep : 0;
    if (out && frames > 0) plat::vfill(stepValues[static_cast<std::size_t>(step)], out, frames);
    // a tempo of 0, below 0 or NaN gives a step that is infinite, negative or NaN: no step change
    const bool usable = std::isfinite(tempo) && tempo > 0.0f && std::isfinite(stepLength) && stepLength > 0.0f;
    if (usable && samplePosition >= stepLength) {
        samplePosition -= stepLength;
        currentStep = (step + 1) % kSteps;
        plat::diagDeferred("%i tick \n", currentStep);
    }
    samplePosition += static_cast<float>(blockSize);
}

#include "engine/blocks/QXVAEnvelope.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/FastMath.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Whole samples of a duration, truncated; negative and NaN give 0, the rest is held to limit.
std::int32_t segmentSamples(double seconds, double sampleRate, std::int32_t limit) {
    const double samples = seconds * sampleRate;
    if (!(samples > 0.0)) return 0;
    return samples >= static_cast<double>(limit) ? limit : static_cast<std::int32_t>(samples);
}

// Counters stop at INT_MAX instead of wrapping after about 13.5 hours at 44.1 kHz.
std::int32_t advanced(std::int32_t counter, int frames) {
    const long long next = static_cast<long long>(counter) + frames;
    return next > INT_MAX ? INT_MAX : static_cast<std::int32_t>(next);
}

// The log of the sustain level for the exponential decay; a sustain of 0 or less decays to
// (almost) silence instead of producing NaN.
constexpr float kMinLogSustain = 1e-6f;

}  // namespace

QXVAEnvelope::QXVAEnvelope(float sampleRate, int blockSize)
    : QXDSPEntity(sampleRate),
      blockSize(blockSize),
      tableSamples(segmentSamples(5.0, sampleRate, INT_MAX - kMaxFrames)) {
    name = "VAEnvelope";
    const auto attackLength = static_cast<std::size_t>(tableSamples) + kMaxFrames;
    attackTable = std::make_unique<float[]>(attackLength);
    releaseTable = std::make_unique<float[]>(static_cast<std::size_t>(tableSamples));
    updateEnvelope();
    position = idlePosition();
    releasePosition = idlePosition();
}

QXVAEnvelope::~QXVAEnvelope() = default;

void QXVAEnvelope::setModMatrix(QXDSPModMatrix* matrix) {
    modMatrix = matrix;
    if (matrix) matrixSourceIndex = matrix->registerSource(this, false, false, "");
}

void QXVAEnvelope::updateEnvelope() {
    const double rate = sampleRate;
    // Segments are held to the tables: attack and decay together, and the release, to 5 s.
    attackSamples = segmentSamples(static_cast<double>(attack) + 0.0025, rate, tableSamples);
    decaySamples = segmentSamples(static_cast<double>(decay), rate, tableSamples - attackSamples);
    releaseSamples = segmentSamples(static_cast<double>(release) + 0.0025, rate, tableSamples);

    const float key = static_cast<float>(attackSamples + decaySamples + releaseSamples) + sustain;
    // The first build comes at the first gate-on, when position lies past every segment.
    if (tableKey != INT32_MIN && key == static_cast<float>(tableKey)) return;
    if (attackSamples + decaySamples > position) return;  // attack or decay playing
    tableKey = std::isfinite(key) ? static_cast<std::int32_t>(std::clamp(key, -2e9f, 2e9f)) : 0;

    float* const a = attackTable.get();
    plat::vfill(sustain, a, attackSamples + decaySamples + kMaxFrames);
    plat::vgen(0.0001f, amount, a, attackSamples);
    if (curve == 1)
        for (int i = 0; i < attackSamples; ++i) a[i] = plat::expFloat(5.0f * (a[i] - 1.0f));

    float* const d = a + attackSamples;
    if (curve == 1) {
        plat::vgen(0.0f, amount, d, decaySamples);
        const float logSustain = std::log(std::max(sustain, kMinLogSustain));
        for (int i = 0; i < decaySamples; ++i) d[i] = plat::expFloat(d[i] * logSustain);
    } else {
        plat::vgen(amount, sustain, d, decaySamples);
    }
    plat::vgen(sustain, 0.0f, releaseTable.get(), releaseSamples);
}

void QXVAEnvelope::setGate(int newGate) {
    if (gate == 0 && newGate != 0) {
        updateEnvelope();
        // Still sounding: the new attack starts from the present level.
        if (static_cast<long long>(position) <= static_cast<long long>(attackSamples) + decaySamples + releaseSamples)
            plat::vgen(level, amount, attackTable.get(), attackSamples);
        position = 0;
        releasePosition = 0;
    } else if (gate != 0 && newGate == 0) {
        // The release falls from the level the envelope reached: the last entry played of the
        // attack and decay table (sustain beyond it), so closing during the attack makes no jump.
        const long long held = static_cast<long long>(attackSamples) + decaySamples + kMaxFrames;
        const float from = position <= 0 ? attackTable[0]
                           : position <= held ? attackTable[static_cast<std::size_t>(position - 1)]
                                              : sustain;
        plat::vgen(from, 0.0f, releaseTable.get(), releaseSamples);
    }
    gate = newGate;
}

void QXVAEnvelope::reset() {
    position = idlePosition();
    releasePosition = idlePosition();
    updateEnvelope();
}

void QXVAEnvelope::runGenerator(int frames, float tempo) {
    if (!modMatrix || matrixSourceIndex < 0 || matrixSourceIndex >= QXDSPModMatrix::kSlots) return;
    float* const out = modMatrix->sourceBuffers[static_cast<std::size_t>(matrixSourceIndex)];
    if (!out) return;
    const int n = std::min(frames, modMatrix->blockSize);
    plat::vfill(1.0f, out, n);
    runAndApplyEnvelope(out, n, tempo);
}

void QXVAEnvelope::runAndApplyEnvelope(float* buffer, int frames, float tempo) {
    if (frames <= 0) return;
    const int decayEnd = attackSamples + decaySamples;
    if (gate == 0) {
        if (releasePosition > releaseSamples) {
            plat::vclr(buffer, frames);
        } else {
            // Samples past the release's end are silenced (entries beyond it may hold an older, longer release).
            const int inTable = std::min(frames, releaseSamples - releasePosition);
            plat::vmul(buffer, releaseTable.get() + releasePosition, buffer, inTable);
            plat::vclr(buffer + inTable, frames - inTable);
        }
        releasePosition = advanced(releasePosition, frames);
    } else if (position < decayEnd) {
        // The table holds the sustain for kMaxFrames past the decay; longer blocks hold the sustain beyond.
        const int inTable = std::min(frames, decayEnd + kMaxFrames - position);
        plat::vmul(buffer, attackTable.get() + position, buffer, inTable);
        plat::vsmul(buffer + inTable, sustain, buffer + inTable, frames - inTable);
    } else {
        if (loop && !sync) {
            position = 0;
        } else if (loop && sync) {
            const double quarter = static_cast<double>(timeDivisionToPeriod(1, 4, tempo)) * sampleRate;
            if (quarter == quarter && static_cast<double>(position) >= std::min(quarter, 2147483647.0)) position = 0;
        }
        plat::vsmul(buffer, sustain, buffer, frames);
    }
    position = advanced(position, frames);
    level = buffer[frames - 1];
}

// What the oscillators share: their reads of the modulation matrix, the coarse tuning with its
// frame-0 modulation and the frequency guard applied before a phase step.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPOscillator.h"
#include "platform/dsp/VectorOps.h"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace oscillator {

// The matrix's accumulated modulation of a parameter, or zeros without a matrix (or for an
// address that has no destination buffer).
inline const float* modulationOrZeros(const QXDSPModMatrix* matrix, const QXDSPParameter& parameter,
                                      const float* zeros) {
    if (!matrix || parameter.address < 0 || parameter.address >= QXDSPModMatrix::kSlots) return zeros;
    const float* buffer = matrix->destinationBuffers[static_cast<std::size_t>(parameter.address)];
    return buffer ? buffer : zeros;
}

// Frequency ratios of the octave and semitone settings; their modulation is read at frame 0 and
// counts in whole octaves and semitones only.
struct CoarseTuning {
    float octaveRatio;
    float semitoneRatio;
};

// inlined, so that a wide-vector clone's caller takes the truncations in single instructions
[[gnu::always_inline]] inline CoarseTuning coarseTuning(const QXDSPOscillator& osc, const float* octaveModulation,
                                                        const float* semitoneModulation) {
    // the ratios are kept until one of the four settings they come from changes
    QXDSPOscillator::CoarseTuningCache& cache = osc.coarseTuningCache;
    const float octave = osc.oscOctave.value;
    const float octaveShift = std::trunc(octaveModulation[0]);
    const float semitones = osc.oscSemitones.value;
    const float semitoneShift = std::trunc(semitoneModulation[0]);
    const std::uint32_t key[4] = {std::bit_cast<std::uint32_t>(octave), std::bit_cast<std::uint32_t>(octaveShift),
                                  std::bit_cast<std::uint32_t>(semitones), std::bit_cast<std::uint32_t>(semitoneShift)};
    if (cache.valid && key[0] == cache.key[0] && key[1] == cache.key[1] && key[2] == cache.key[2] &&
        key[3] == cache.key[3])
        return {cache.octaveRatio, cache.semitoneRatio};
    const float octaveRatio = QXDSPEntity::pitchShift(12.0f * octave) * QXDSPEntity::pitchShift(12.0f * octaveShift);
    const float semitoneRatio = QXDSPEntity::pitchShift(semitones) * QXDSPEntity::pitchShift(semitoneShift);
    cache = {{key[0], key[1], key[2], key[3]}, octaveRatio, semitoneRatio, true};
    return {octaveRatio, semitoneRatio};
}

// plat::vallequal, inlined into the caller, so a wide-vector clone of it scans with wide vectors.
[[gnu::always_inline]] inline bool allEqual(const float* a, int n) { return plat::vallequal(a, n); }

// Non-finite frequencies become 0, the rest is held to [0, Nyquist]: at most one wrap per frame.
inline float boundedFrequency(float f, float nyquist) {
    if (!std::isfinite(f) || f < 0.0f) return 0.0f;
    return f > nyquist ? nyquist : f;
}

}  // namespace oscillator

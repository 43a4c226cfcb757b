// What the oscillators share: their reads of the modulation matrix, the coarse tuning with its
// frame-0 modulation and the frequency guard applied before a phase step.
#pragma once

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPOscillator.h"

#include <cmath>
#include <cstddef>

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

inline CoarseTuning coarseTuning(const QXDSPOscillator& osc, const float* octaveModulation,
                                 const float* semitoneModulation) {
    const float octaveRatio = QXDSPEntity::pitchShift(12.0f * osc.oscOctave.value) *
                              QXDSPEntity::pitchShift(12.0f * std::trunc(octaveModulation[0]));
    const float semitoneRatio =
        QXDSPEntity::pitchShift(osc.oscSemitones.value) * QXDSPEntity::pitchShift(std::trunc(semitoneModulation[0]));
    return {octaveRatio, semitoneRatio};
}

// Non-finite frequencies become 0, the rest is held to [0, Nyquist]: at most one wrap per frame.
inline float boundedFrequency(float f, float nyquist) {
    if (!std::isfinite(f) || f < 0.0f) return 0.0f;
    return f > nyquist ? nyquist : f;
}

}  // namespace oscillator

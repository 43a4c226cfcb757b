// What the voice's envelope classes share: the three level parameters, their attachment to a
// matrix as one local source, the segment curves and the callbacks a stage change fires.
#pragma once

#include "engine/blocks/EnvelopeRoutines.h"
#include "engine/core/QXDSPEntity.h"
#include "engine/core/QXDSPModMatrix.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace envelope {

using Callback = std::function<int(void*)>;

inline void notify(const Callback& callback, void* context) {
    if (callback) callback(context);
}

// "envVelocity", "envGate" and "envMax" at the next three addresses; registration order fixes
// the address order.
inline void initLevelParameters(QXDSPEntity& entity, int* addressCounter, QXDSPParameter* velocity,
                                QXDSPParameter* gate, QXDSPParameter* max) {
    using Unit = QXDSPParameterUnit;
    const std::string& suffix = entity.nameSuffix;
    entity.initParameter("envVelocity", "Env Velocity" + suffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic,
                         1.0f, velocity);
    entity.initParameter("envGate", "Env Gate" + suffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Boolean, 0.0f,
                         gate);
    entity.initParameter("envMax", "Env Max" + suffix, (*addressCounter)++, 0.0f, 1.0f, {}, Unit::Generic, 1.0f, max);
}

// Registers entity as a local, public source of matrix; a null matrix registers nothing.
inline void attachAsSource(QXDSPEntity& entity, QXDSPModMatrix* matrix) {
    if (!matrix) return;
    entity.sourceIndex = matrix->registerSource(&entity, false, true, "");
    entity.sourceCount = 1;
}

// The matrix's buffer of source sourceIndex; null without a matrix or for an index outside it.
inline float* sourceBuffer(QXDSPModMatrix* matrix, std::int32_t sourceIndex) {
    if (!matrix || sourceIndex < 0 || sourceIndex >= QXDSPModMatrix::kSlots) return nullptr;
    return matrix->sourceBuffers[static_cast<std::size_t>(sourceIndex)];
}

// Shapes of a segment: 1 fourth power, 2 square root, anything else linear.
inline float shaped(float v, std::int32_t curve) {
    if (curve == 1) return v * v * v * v;
    if (curve == 2) return std::sqrt(v);
    return v;
}

// Callbacks of a stage just entered: the rise ends at the decay, the envelope (and its gate)
// at idle.
template <typename Envelope>
void reportStage(Envelope& e) {
    if (e.stage == kEnvDecay) {
        notify(e.riseCallback, e.callbackContext);
    } else if (e.stage == kEnvIdle) {
        e.gate = 0;
        notify(e.completeCallback, e.callbackContext);
    }
}

}  // namespace envelope

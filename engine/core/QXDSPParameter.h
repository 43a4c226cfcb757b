// One automatable DSP parameter: identity, range, unit and the current value. The value is a
// relaxed atomic float, so any thread may write it while the render thread reads it.
#pragma once

#include "platform/audio/ParameterTypes.h"
#include "platform/runtime/AtomicFloat.h"

#include <cstdint>
#include <string>
#include <vector>

using QXDSPParameterUnit = plat::ParameterUnit;
using QXDSPParameterFlags = plat::ParameterFlags;

// Readable | writable | can ramp: what initParameter gives every parameter.
inline constexpr QXDSPParameterFlags kQXDSPParameterStandardFlags = 0xC2000000u;
// Display-exponential alone, which some constructors put in place of the standard flags.
inline constexpr QXDSPParameterFlags kQXDSPParameterExponentialFlags = 0x50000u;

struct QXDSPParameter {
    std::string identifier;
    std::string name;
    std::int32_t address = 0;
    float minimum = 0.0f;
    float maximum = 0.0f;
    std::vector<std::string> valueNames;
    QXDSPParameterUnit unit = QXDSPParameterUnit::Generic;
    QXDSPParameterFlags flags = 0;
    plat::RelaxedFloat value = 0.0f;
    plat::RelaxedFloat normalized = 0.0f;  // value / maximum, refreshed by assignment

    // value rounded to nearest, halves away from zero
    int intValue() const;
    float normalizedValue() const { return value / maximum; }

    QXDSPParameter& operator=(float v) {
        value = v;
        normalized = v / maximum;
        return *this;
    }
};

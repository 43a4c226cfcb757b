// What the sibling voices share: parameters registered at consecutive addresses, those of a
// standard envelope, a render call cut into
// slices of the matrix's block, and the small parameter readings their blocks use.
#pragma once

#include "engine/core/QXDSPEntity.h"
#include "engine/core/QXDSPParameter.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace voice_support {

// Registers parameters of `entity` at consecutive addresses from `first`, in call order.
class ConsecutiveParameters {
public:
    ConsecutiveParameters(QXDSPEntity& entity, int first) : entity_(entity), next_(first) {}

    void operator()(QXDSPParameter& p, std::string identifier, std::string name, float minimum, float maximum,
                    float defaultValue, QXDSPParameterUnit unit, std::vector<std::string> values = {}) {
        entity_.initParameter(std::move(identifier), std::move(name), next_++, minimum, maximum, std::move(values),
                              unit, defaultValue, &p);
    }

private:
    QXDSPEntity& entity_;
    int next_;
};

// Registers an envelope's parameters through `add`, identifiers `prefix` + "Attack" and so on:
// attack from 1 ms (default 0.01), decay 0.7, sustain 0.8, release 0.1, velocity 0, then the "Loop"
// and "Sync" switches where given.
inline void addEnvelopeParameters(ConsecutiveParameters& add, const std::string& prefix, QXDSPParameter& attack,
                                  QXDSPParameter& decay, QXDSPParameter& sustain, QXDSPParameter& release,
                                  QXDSPParameter& velocity, QXDSPParameter* loop = nullptr,
                                  QXDSPParameter* sync = nullptr) {
    using U = QXDSPParameterUnit;
    add(attack, prefix + "Attack", "Attack", 0.001f, 1, 0.01f, U::Generic);
    add(decay, prefix + "Decay", "Decay", 0, 1, 0.7f, U::Generic);
    add(sustain, prefix + "Sustain", "Sustain", 0, 1, 0.8f, U::Generic);
    add(release, prefix + "Release", "Release", 0, 1, 0.1f, U::Generic);
    add(velocity, prefix + "Velocity", "Velocity", 0, 1, 0, U::Generic);
    if (loop) add(*loop, prefix + "Loop", "Loop", 0, 1, 0, U::Boolean);
    if (sync) add(*sync, prefix + "Sync", "Sync", 0, 1, 0, U::Boolean);
}

// Calls renderBlock(left, right, n) for consecutive slices of at most `block` frames.
template <typename RenderBlock>
void inBlocks(int block, float* left, float* right, int frames, RenderBlock&& renderBlock) {
    for (int offset = 0; offset < frames; offset += block) {
        const int n = std::min(block, frames - offset);
        renderBlock(left + offset, right + offset, n);
    }
}

inline float squared(float x) { return x * x; }

// The parameter rounded and held to [lo, hi]; NaN reads as `fallback`.
inline int roundedHeld(const QXDSPParameter& p, int lo, int hi, int fallback) {
    const float v = p.value;
    if (!(v == v)) return fallback;
    return static_cast<int>(std::lround(std::clamp(v, static_cast<float>(lo), static_cast<float>(hi))));
}

// A switch parameter: on when it rounds to something other than 0 (NaN is off).
inline bool isOn(const QXDSPParameter& p) { return roundedHeld(p, -1, 1, 0) != 0; }

// x cut towards zero, held to the int range; NaN gives 0.
inline float truncated(float x) {
    if (!(x == x)) return 0.0f;
    return std::trunc(std::clamp(x, -2147483648.0f, 2147483520.0f));
}

}  // namespace voice_support

// Passive three-control tone stack (bass, mid, treble) with fixed component values: the analog
// network's third-order transfer function, mapped by the bilinear transform and run as one
// second-order and one first-order section on the platform's multichannel biquad, two channels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace plat {
class MultiBiquadCascade;
}

class QXToneStack {
public:
    static constexpr int kSections = 2;
    static constexpr int kChannels = 2;

    // Controls at 0.5.
    explicit QXToneStack(float sampleRate);
    ~QXToneStack();

    QXToneStack(const QXToneStack&) = delete;
    QXToneStack& operator=(const QXToneStack&) = delete;

    // Controls from 0 to 1 (values outside are held to it, NaN reads as 0.5); the response glides
    // to the new setting within about 11 ms.
    void setControls(float bass, float mid, float treble);

    // inL into outL and inR into outR; out may be in. A channel without input or output is
    // skipped (a missing input clears its output).
    void runFilter(const float* inL, const float* inR, float* outL, float* outR, int frames);
    void reset();

    void _setupBiquad();
    // Coefficients of the present controls into `coefficients`.
    void _updateCoefficients();

    // The analog network's transfer function (b1 s + b2 s² + b3 s³) / (1 + a1 s + a2 s² + a3 s³)
    // at the given controls: {b1, b2, b3, a1, a2, a3}.
    static std::array<double, 6> analogCoefficients(double bass, double mid, double treble);

    std::unique_ptr<plat::MultiBiquadCascade> setup;
    float sampleRate = 0.0f;
    std::vector<double> coefficients;  // sections × channels × 5, section-major
    std::int32_t numChannels = kChannels;
    std::int32_t numSections = kSections;
    float bass = 0.5f;
    float mid = 0.5f;
    float treble = 0.5f;
};

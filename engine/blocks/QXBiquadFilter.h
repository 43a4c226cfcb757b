// General second-order filter: a cascade of identical-type biquad sections over one or two
// channels. Low- and high-pass cascades of N sections form a Butterworth filter of order 2N.
// One channel runs a plain cascade whose coefficients are fixed at construction; two channels
// recompute when cutoff, gain, bandwidth or resonance change and glide to the new coefficients.
#pragma once

#include "engine/core/QXDSPFilter.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace plat {
class BiquadCascade;
class MultiBiquadCascade;
}  // namespace plat

enum QXBiquadType : std::int32_t {
    QXBiquadLowPass = 0,
    QXBiquadHighPass = 1,
    QXBiquadBandPass = 2,  // unit peak gain
    QXBiquadNotch = 3,
    QXBiquadAllPass = 4,
    QXBiquadLowShelf = 5,   // gain in dB, Q 1/√2
    QXBiquadHighShelf = 6,  // gain in dB, Q 1/√2
    QXBiquadPeak = 7,       // gain in dB, Q = cutoff / bandwidth
    QXBiquadResonantBandPass = 8,  // Q = the resonance value
    QXBiquadOnePoleLowPass = 9,
    QXBiquadOnePoleHighPass = 10,
    QXBiquadReserved = 11,  // all coefficients 0: silence (so is any value outside 0 to 11)
};

class QXBiquadFilter : public QXDSPFilter {
public:
    static constexpr int kMaxSections = 64;
    static constexpr int kMaxChannels = 16;

    // sections 0 .. kMaxSections, channels 1 .. kMaxChannels, else std::invalid_argument.
    // Two or more channels take the gliding path.
    QXBiquadFilter(QXBiquadType type, float cutoff, int sections, int channels, float sampleRate);
    ~QXBiquadFilter() override;

    // One channel: inL into outL, and outL copied into outR when given (inR is ignored).
    // Two channels: inL into outL and inR into outR, each with its own state; out may be in.
    void runFilter(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
    // Two-channel filters in series: inL/inR through the first into outL/outR, then each next one
    // in place, as runFilter on each in turn would, but in one pass over the frames where the
    // cascades allow it. Every filter must be on the two-channel path; none may be null.
    static void runSeries(QXBiquadFilter* const* filters, int count, const float* inL, const float* inR,
                          float* outL, float* outR, int frames);
    // Keeps the filter states.
    void reset() override {}
    // Zeroes the filter states of both paths (a NaN in one would stay there), keeping the coefficients.
    void clearStates();
    // A new rate makes the next two-channel block recompute; the one-channel path keeps its
    // coefficients whatever the rate.
    void setSampleRate(float rate);
    // Two-channel path: glides through the fast exponential (see plat::MultiBiquadCascade).
    void setFastGlide(bool fast);

    void _setupBiquad();
    void _updateCoefficients();
    // Two-channel path: new glide targets when cutoff, gain, bandwidth or resonance changed
    // (the comparison inline, as every block makes it: the four != in the lanes of one test, so a
    // NaN still differs from itself and -0 still equals +0).
    void _retargetIfChanged() {
        typedef float Four __attribute__((vector_size(16)));
        typedef std::uint64_t Words __attribute__((vector_size(16)));
        const Four now = {filterCutoff.value, gain, bandwidth, filterResonance.value};
        const Four last = {lastCutoff, lastGain, lastBandwidth, lastResonance};
        const Words apart = __builtin_bit_cast(Words, now != last);
        if ((apart[0] | apart[1]) != 0) _retarget();
    }
    void _retarget();

    const std::int32_t numSections;
    const std::int32_t numChannels;
    float gain = 0.0f;       // dB, shelves and peak
    float bandwidth = 0.0f;  // Hz, peak
    const QXBiquadType type;
    const std::int32_t path;  // 0 one channel, 1 two or more

    std::unique_ptr<plat::BiquadCascade> singleSetup;
    std::unique_ptr<plat::MultiBiquadCascade> multiSetup;

    double K = 0.0;                    // tan(π · cutoff / sampleRate) of the last computation
    double Q = 0.7071067811865475;     // Q of the last section computed
    std::vector<double> coefficients;  // b0 b1 b2 a1 a2 of (section, channel), section-major
    std::vector<float> delay;          // state of the one-channel cascade

    // Values of the last computation on the two-channel path.
    float lastCutoff = 0.0f;
    float lastGain = 0.0f;
    float lastBandwidth = 0.0f;
    float lastResonance = 0.0f;
};

/*
 * Designs second-order sections from cutoff, resonance, gain and bandwidth and has platform
 * cascades filter the audio with them. The channel count picks one of two cascades at
 * construction, and later calls branch on that choice. With one channel the design runs once, in
 * the constructor. With more, each block first compares the settings with those of the last
 * design; a difference triggers a new design, handed over as glide targets before the frames are
 * filtered.
 */
#include "engine/blocks/QXBiquadFilter.h"

#include "platform/dsp/BiquadCascade.h"
#include "platform/dsp/MultiBiquadCascade.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

constexpr double kBiquadPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.4142135623730951;  // r of the shelves: their poles have Q 1/√2
constexpr int kBiquadPerSection = 5;

// Each new target is approached by half the remaining way every 64 samples, and taken once
// within 0.5 % of it.
constexpr float kBiquadGlideRate = 0.5f;
// By these figures a coefficient going from 0 to 1 is still 0.0078 short after seven halvings and
// 0.0039 after eight, so it lands after 512 samples.
constexpr float kBiquadGlideThreshold = 0.005f;
// A cached cutoff that forces the next two-channel block to recompute; kept although a filter
// running at exactly 0.1 Hz would miss that one recompute.
constexpr float kStaleCutoff = 0.1f;

// Keeps K above 0: at K = 0 the low-pass poles would both sit at z = 1, on the unit circle.
constexpr float kMinCutoff = 0.01f;
// Stays short of one half, where the tangent in K diverges; at 0.499 K is about 318.
constexpr float kBiquadMaxCutoffRatio = 0.499f;  // of the sample rate
constexpr float kMaxResonanceQ = 1000.0f;  // far above the 0..1 resonance range
constexpr float kMinPeakQ = 0.001f;

// Unsafe design inputs are clamped to stable sections: the cutoff into (0, Nyquist) with NaN at
// the low end, the resonant Q into 0 .. 1000, the peak's Q to at least 0.001 (bandwidth 0 stays flat).
float designCutoff(float cutoff, float sampleRate) {
    // std::fmax returns the other operand when one is NaN, which is how a NaN cutoff becomes 0.01
    // Hz.
    return std::fmin(std::fmax(cutoff, kMinCutoff), kBiquadMaxCutoffRatio * sampleRate);
}
double resonanceQ(float resonance) { return std::fmin(std::fmax(resonance, 0.0f), kMaxResonanceQ); }
// Bandwidth 0 divides to infinity, so the K / Q terms vanish and numerator and denominator become
// equal. A negative or NaN bandwidth gives 0.001.
double peakQ(float cutoff, float bandwidth) { return std::fmax(cutoff / bandwidth, kMinPeakQ); }

}  // namespace

QXBiquadFilter::QXBiquadFilter(QXBiquadType type, float cutoff, int sections, int channels, float sampleRate)
    : QXDSPFilter(sampleRate),
      numSections(sections),
      numChannels(channels),
      type(type),
      path(channels >= 2 ? 1 : 0) {
    // Checked before any sizing: a negative count cast to std::size_t would ask for a huge vector.
    if (sections < 0 || sections > kMaxSections)
        throw std::invalid_argument("QXBiquadFilter: sections must be 0 to 64");
    if (channels < 1 || channels > kMaxChannels)
        throw std::invalid_argument("QXBiquadFilter: channels must be 1 to 16");
    filterCutoff = cutoff;
    // Matches the design made next, so the first two-channel block recomputes only if another
    // setting differs from its last value or the cutoff has moved.
    lastCutoff = cutoff;
    _setupBiquad();
}

// Defined here because the header only forward-declares the cascades, and std::unique_ptr needs
// the complete types to delete them.
QXBiquadFilter::~QXBiquadFilter() = default;

// The order matters: the coefficient vector is sized, then filled, and only then passed to the
// cascade's constructor.
void QXBiquadFilter::_setupBiquad() {
    coefficients.assign(static_cast<std::size_t>(numSections) * static_cast<std::size_t>(numChannels) * kBiquadPerSection,
                        0.0);
    delay.assign(static_cast<std::size_t>(2 * numSections + 2), 0.0f);
    _updateCoefficients();
    if (path == 0)
        singleSetup = std::make_unique<plat::BiquadCascade>(coefficients.data(), numSections);
    else
        multiSetup = std::make_unique<plat::MultiBiquadCascade>(coefficients.data(), numSections, numChannels);
}

void QXBiquadFilter::_updateCoefficients() {
    const float fc = designCutoff(filterCutoff.value, sampleRate);
    // Prewarped cutoff of the bilinear transform, which puts the digital cutoff exactly at fc:
    // 12000 Hz at a rate of 48000 gives tan(π/4) = 1.
    K = static_cast<double>(std::tan(static_cast<float>(fc * kBiquadPi / sampleRate)));
    if (numSections <= 0) return;

    const double K2 = K * K;
    // Angle between neighbouring pole pairs. Two sections give π/4, hence section angles π/8 and
    // 3π/8 and Q values 0.541 and 1.307; a single section gets 0.707.
    const float phi = static_cast<float>(kBiquadPi / (2.0 * numSections));
    const float g = gain;
    // Decibels to a linear factor: 6 dB gives about 2, -6 dB about 0.5.
    const double V = static_cast<double>(std::pow(10.0f, g / 20.0f));
    const double s = static_cast<double>(std::sqrt(static_cast<float>(2.0 * V)));
    const double r = kSqrt2;
    // Boost and cut have separate formulas so that a cut is the exact inverse of the boost by as
    // many dB. A gain of 0 takes the cut branch and comes out flat up to rounding.
    const bool boost = g > 0.0f;

    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    for (int i = 0; i < numSections; ++i) {
        // Pole Q of section i of a Butterworth filter of order 2 · sections.
        Q = 1.0 / (2.0 * std::cos(phi / 2.0 + static_cast<float>(i * phi)));
        // The common divisor that scales the leading feedback coefficient to 1, which is why only
        // five values are stored per section.
        double N = K2 * Q + K + Q;
        switch (type) {
            // One section at a quarter of the sample rate has K = 1 and Q = 0.707, so N = 2.414,
            // b0 = 0.293, b1 = 0.586, a1 = 0 and a2 = 0.172; the gain at 0 Hz is 1.
            case QXBiquadLowPass:
                b0 = K2 * Q / N;
                b1 = 2.0 * K2 * Q / N;
                b2 = K2 * Q / N;
                a1 = 2.0 * Q * (K2 - 1.0) / N;
                a2 = (K2 * Q - K + Q) / N;
                break;
            case QXBiquadHighPass:
                b0 = Q / N;
                b1 = -2.0 * Q / N;
                b2 = Q / N;
                a1 = 2.0 * Q * (K2 - 1.0) / N;
                a2 = (K2 * Q - K + Q) / N;
                break;
            case QXBiquadResonantBandPass:
                // Replaces the Butterworth Q, so N must be computed again before the shared
                // band-pass formulas; all sections get the same Q.
                Q = resonanceQ(filterResonance.value);
                N = K2 * Q + K + Q;
                [[fallthrough]];
            case QXBiquadBandPass:
                b0 = K / N;
                b1 = 0.0;
                b2 = -K / N;
                a1 = 2.0 * Q * (K2 - 1.0) / N;
                a2 = (K2 * Q - K + Q) / N;
                break;
            case QXBiquadNotch:
                b0 = Q * (1.0 + K2) / N;
                b1 = 2.0 * Q * (K2 - 1.0) / N;
                b2 = Q * (1.0 + K2) / N;
                a1 = 2.0 * Q * (K2 - 1.0) / N;
                a2 = (K2 * Q - K + Q) / N;
                break;
            // The numerator is the denominator in reverse order, so the magnitude stays 1 and only
            // the phase changes.
            case QXBiquadAllPass:
                b0 = (K2 * Q - K + Q) / N;
                b1 = 2.0 * Q * (K2 - 1.0) / N;
                b2 = 1.0;
                a1 = 2.0 * Q * (K2 - 1.0) / N;
                a2 = (K2 * Q - K + Q) / N;
                break;
            // Shelves ignore the Butterworth Q, so all sections are alike and their gains add up
            // in dB: two sections at 6 dB give 12 dB.
            case QXBiquadLowShelf:
                if (boost) {
                    const double D = 1.0 + r * K + K2;
                    b0 = (V * K2 + s * K + 1.0) / D;
                    b1 = 2.0 * (V * K2 - 1.0) / D;
                    b2 = (V * K2 - s * K + 1.0) / D;
                    a1 = 2.0 * (K2 - 1.0) / D;
                    a2 = (1.0 - r * K + K2) / D;
                } else {
                    const double D = V + s * K + K2;
                    b0 = V * (1.0 + r * K + K2) / D;
                    b1 = 2.0 * V * (K2 - 1.0) / D;
                    b2 = V * (1.0 - r * K + K2) / D;
                    a1 = 2.0 * (K2 - V) / D;
                    a2 = (V - s * K + K2) / D;
                }
                break;
            case QXBiquadHighShelf:
                if (boost) {
                    const double D = 1.0 + r * K + K2;
                    b0 = (V + s * K + K2) / D;
                    b1 = 2.0 * (K2 - V) / D;
                    b2 = (V - s * K + K2) / D;
                    a1 = 2.0 * (K2 - 1.0) / D;
                    a2 = (1.0 - r * K + K2) / D;
                } else {
                    const double D = V * K2 + s * K + 1.0;
                    b0 = V * (1.0 + r * K + K2) / D;
                    b1 = 2.0 * V * (K2 - 1.0) / D;
                    b2 = V * (1.0 - r * K + K2) / D;
                    a1 = 2.0 * (V * K2 - 1.0) / D;
                    a2 = (V * K2 - s * K + 1.0) / D;
                }
                break;
            case QXBiquadPeak:
                // Uses the clamped cutoff: 1000 Hz with a bandwidth of 200 Hz gives Q = 5.
                Q = peakQ(fc, bandwidth);
                if (boost) {
                    const double D = K2 + K / Q + 1.0;
                    b0 = (K2 + (V / Q) * K + 1.0) / D;
                    b1 = 2.0 * (K2 - 1.0) / D;
                    b2 = (K2 - (V / Q) * K + 1.0) / D;
                    a1 = 2.0 * (K2 - 1.0) / D;
                    a2 = (K2 - K / Q + 1.0) / D;
                } else {
                    const double D = K2 + K / (V * Q) + 1.0;
                    b0 = (K2 + K / Q + 1.0) / D;
                    b1 = 2.0 * (K2 - 1.0) / D;
                    b2 = (K2 - K / Q + 1.0) / D;
                    a1 = 2.0 * (K2 - 1.0) / D;
                    a2 = (K2 - K / (V * Q) + 1.0) / D;
                }
                break;
            case QXBiquadOnePoleLowPass:
            case QXBiquadOnePoleHighPass: {
                // First-order design straight from the angle, without K or Q. At a quarter of the
                // sample rate c = 0 and h = 0.5, so the low-pass averages two neighbouring
                // samples.
                const double w = 2.0 * kBiquadPi * fc / sampleRate;
                const double c = std::cos(w) / (1.0 + std::sin(w));
                const double h = type == QXBiquadOnePoleLowPass ? (1.0 - c) / 2.0 : (1.0 + c) / 2.0;
                b0 = h;
                b1 = type == QXBiquadOnePoleLowPass ? h : -h;
                b2 = 0.0;
                a1 = -c;
                a2 = 0.0;
                break;
            }
            default:  // QXBiquadReserved and unknown types keep all coefficients at 0
                break;
        }
        for (int ch = 0; ch < numChannels; ++ch) {
            // Each channel gets its own copy of the section. With two channels, section 1 of
            // channel 0 starts at (1 · 2 + 0) · 5 = 10.
            double* const k = coefficients.data() + (i * numChannels + ch) * kBiquadPerSection;
            k[0] = b0;
            k[1] = b1;
            k[2] = b2;
            k[3] = a1;
            k[4] = a2;
        }
    }
}

void QXBiquadFilter::runFilter(const float* inL, const float* inR, float* outL, float* outR, int frames) {
    if (frames <= 0) return;
    if (path == 0) {
        // A missing buffer leaves the outputs untouched and the state where it was.
        if (!inL || !outL) return;
        singleSetup->process(delay.data(), inL, outL, frames);
        if (outR) plat::vcopy(outL, outR, frames);
        return;
    }

    _retargetIfChanged();
    // Channels past the second have no buffers and are skipped.
    const float* in[kMaxChannels] = {inL, inR};
    float* out[kMaxChannels] = {outL, outR};
    multiSetup->process(in, out, frames);
}

void QXBiquadFilter::_retarget() {
    const float cutoff = filterCutoff.value;
    const float g = gain;
    const float bw = bandwidth;
    const float resonance = filterResonance.value;
    _updateCoefficients();
    multiSetup->setTargets(coefficients.data(), kBiquadGlideRate, kBiquadGlideThreshold, 0, 0, numSections, numChannels);
    // The raw settings are kept, not the clamped ones; otherwise a cutoff out of range would
    // differ at every block and be designed again each time.
    lastCutoff = cutoff;
    lastGain = g;
    lastBandwidth = bw;
    lastResonance = resonance;
}

void QXBiquadFilter::runSeries(QXBiquadFilter* const* filters, int count, const float* inL, const float* inR,
                               float* outL, float* outR, int frames) {
    if (frames <= 0 || count <= 0) return;
    constexpr int kMaxSeries = 8;
    plat::MultiBiquadCascade* cascades[kMaxSeries];
    // More than eight filters, a null buffer or a one-channel filter falls back to one runFilter
    // call after another.
    const bool series = count <= kMaxSeries && inL && inR && outL && outR &&
                        std::all_of(filters, filters + count, [](const QXBiquadFilter* f) { return f->path == 1; });
    if (!series) {
        for (int j = 0; j < count; ++j) {
            filters[j]->runFilter(inL, inR, outL, outR, frames);
            // From the second filter on, the input is the output just written.
            inL = outL;
            inR = outR;
        }
        return;
    }
    for (int j = 0; j < count; ++j) {
        // Bypassing runFilter also bypasses its settings check, so it is made here for each filter
        // before any frame is processed.
        filters[j]->_retargetIfChanged();
        cascades[j] = filters[j]->multiSetup.get();
    }
    // the series reads the first two channels' buffers only
    const float* in[2] = {inL, inR};
    float* out[2] = {outL, outR};
    plat::MultiBiquadCascade::processSeries(cascades, count, in, out, frames);
}

void QXBiquadFilter::clearStates() {
    std::fill(delay.begin(), delay.end(), 0.0f);
    // Only one of the two cascades exists, hence the null tests.
    if (singleSetup) singleSetup->reset();
    if (multiSetup) multiSetup->reset();
}

void QXBiquadFilter::setSampleRate(float rate) {
    if (rate == sampleRate) return;
    sampleRate = rate;
    // Nothing is designed here; the mismatch makes the next settings check do it, so the
    // two-channel path glides to the new rate's coefficients.
    lastCutoff = kStaleCutoff;
}

void QXBiquadFilter::setFastGlide(bool fast) {
    // Without effect on a one-channel filter, which has no such cascade.
    if (multiSetup) multiSetup->setFastGlide(fast);
}

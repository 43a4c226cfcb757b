// Standard section designs and a plain reference cascade for the biquad tests.
#pragma once

#include <array>
#include <cmath>
#include <vector>

namespace biquad_test {

using Section = std::array<double, 5>;  // b0 b1 b2 a1 a2

enum class Kind { LowPass, HighPass, BandPass, Peak, OnePoleLowPass };

// Butterworth cascade of order 2·sections (band-pass: unit peak gain per section); Peak is one
// peaking section of gainDb with Q 1; the one-pole low-pass ignores sections beyond the first.
inline std::vector<Section> design(Kind kind, double cutoff, int sections, double sampleRate = 44100.0,
                                   double gainDb = 0.0) {
    const double pi = 3.14159265358979323846;
    const double K = std::tan(pi * cutoff / sampleRate);
    const double K2 = K * K;
    const double phi = pi / (2.0 * sections);
    std::vector<Section> out;
    for (int i = 0; i < sections; ++i) {
        const double Q = 1.0 / (2.0 * std::cos(phi / 2.0 + i * phi));
        const double N = K2 * Q + K + Q;
        const double a1 = 2.0 * Q * (K2 - 1.0) / N;
        const double a2 = (K2 * Q - K + Q) / N;
        switch (kind) {
            case Kind::LowPass: out.push_back({K2 * Q / N, 2.0 * K2 * Q / N, K2 * Q / N, a1, a2}); break;
            case Kind::HighPass: out.push_back({Q / N, -2.0 * Q / N, Q / N, a1, a2}); break;
            case Kind::BandPass: out.push_back({K / N, 0.0, -K / N, a1, a2}); break;
            case Kind::Peak: {
                const double V = std::pow(10.0, std::fabs(gainDb) / 20.0);
                const double q = 1.0;
                const double boost = gainDb > 0 ? V : 1.0, cut = gainDb > 0 ? 1.0 : V;
                const double D = K2 + K / (cut * q) + 1.0;
                out.push_back({(K2 + boost * K / q + 1.0) / D, 2.0 * (K2 - 1.0) / D, (K2 - boost * K / q + 1.0) / D,
                               2.0 * (K2 - 1.0) / D, (K2 - K / (cut * q) + 1.0) / D});
                break;
            }
            case Kind::OnePoleLowPass: {
                const double w = 2.0 * pi * cutoff / sampleRate;
                const double c = std::cos(w) / (1.0 + std::sin(w));
                out.push_back({(1.0 - c) / 2.0, (1.0 - c) / 2.0, 0.0, -c, 0.0});
                return out;
            }
        }
    }
    return out;
}

// Sections laid out for channels: (s · channels + c) · 5; every channel gets its own design.
inline std::vector<double> interleave(const std::vector<std::vector<Section>>& perChannel) {
    const std::size_t channels = perChannel.size();
    const std::size_t sections = perChannel[0].size();
    std::vector<double> k(sections * channels * 5);
    for (std::size_t s = 0; s < sections; ++s)
        for (std::size_t c = 0; c < channels; ++c)
            for (std::size_t j = 0; j < 5; ++j) k[(s * channels + c) * 5 + j] = perChannel[c][s][j];
    return k;
}

inline std::vector<double> flat(const std::vector<Section>& sections) { return interleave({sections}); }

// The difference equation of each section, evaluated in double from the first sample on.
inline std::vector<double> referenceResponse(const std::vector<Section>& sections, const std::vector<float>& x) {
    std::vector<double> v(x.begin(), x.end());
    for (const Section& k : sections) {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& s : v) {
            const double y = k[0] * s + k[1] * x1 + k[2] * x2 - k[3] * y1 - k[4] * y2;
            x2 = x1;
            x1 = s;
            y2 = y1;
            y1 = y;
            s = y;
        }
    }
    return v;
}

inline std::vector<float> impulse(int n) {
    std::vector<float> x(static_cast<std::size_t>(n), 0.0f);
    x[0] = 1.0f;
    return x;
}

}  // namespace biquad_test

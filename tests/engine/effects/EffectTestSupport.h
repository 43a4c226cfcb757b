// Helpers the effect tests share: stereo rendering in blocks, test signals, echo finding and
// magnitude spectra. Header-only and in its own namespace, so the folder's test files (and a
// unity build of them) share one definition.
#pragma once

#include "engine/core/QXDSPEffect.h"
#include "platform/dsp/RealFFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <vector>

namespace effects_test {

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

inline std::vector<float> impulse(std::size_t length, float height = 1.0f) {
    std::vector<float> x(length, 0.0f);
    x[0] = height;
    return x;
}

inline std::vector<float> sine(std::size_t length, double hz, double rate, float amplitude = 0.5f) {
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = amplitude * static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * static_cast<double>(i) / rate));
    return x;
}

inline std::vector<float> noise(std::size_t length, unsigned seed = 1, float amplitude = 0.5f) {
    std::vector<float> x(length);
    for (auto& v : x) {
        seed = seed * 1103515245u + 12345u;
        v = amplitude * (static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f);
    }
    return x;
}

// Runs the effect in place over both channels in blocks of `block` frames.
inline Stereo render(QXDSPEffect& effect, std::vector<float> left, std::vector<float> right, int block = 256,
                     float tempo = 120.0f) {
    Stereo out{std::move(left), std::move(right)};
    for (std::size_t start = 0; start < out.left.size(); start += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), out.left.size() - start));
        effect.runEffect(out.left.data() + start, out.right.data() + start, out.left.data() + start,
                         out.right.data() + start, n, tempo);
    }
    return out;
}

// Index of the largest magnitude in [from, to).
inline std::size_t loudest(const std::vector<float>& y, std::size_t from, std::size_t to) {
    to = std::min(to, y.size());
    std::size_t best = from;
    for (std::size_t i = from; i < to; ++i)
        if (std::fabs(y[i]) > std::fabs(y[best])) best = i;
    return best;
}

// Magnitude spectrum (Hann window) of length samples from start; length a power of two.
inline std::vector<double> spectrum(const std::vector<float>& x, std::size_t start, int length) {
    plat::RealFFT fft(length);
    std::vector<float> frame(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * 3.141592653589793 * i / length);
        frame[static_cast<std::size_t>(i)] = static_cast<float>(w * x[start + static_cast<std::size_t>(i)]);
    }
    std::vector<float> re(static_cast<std::size_t>(length / 2)), im(static_cast<std::size_t>(length / 2));
    fft.pack(frame.data(), re.data(), im.data());
    fft.forward(re.data(), im.data());
    std::vector<double> mag(static_cast<std::size_t>(length / 2));
    for (int k = 1; k < length / 2; ++k)
        mag[static_cast<std::size_t>(k)] = std::hypot(static_cast<double>(re[static_cast<std::size_t>(k)]),
                                                      static_cast<double>(im[static_cast<std::size_t>(k)]));
    return mag;
}

// Mean absolute difference in dB between two spectra over bins [lo, hi): how far the shape moved.
inline double spectralDistance(const std::vector<double>& a, const std::vector<double>& b, std::size_t lo,
                               std::size_t hi) {
    double sum = 0.0;
    for (std::size_t k = lo; k < hi; ++k)
        sum += std::fabs(20.0 * std::log10((a[k] + 1e-12) / (b[k] + 1e-12)));
    return sum / static_cast<double>(hi - lo);
}

inline bool finite(const Stereo& s) {
    for (const auto* ch : {&s.left, &s.right})
        for (float v : *ch)
            if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace effects_test

namespace effects_test {

// Mean absolute dB change, over bins [lo, hi), of the transfer magnitude between the stretches
// at a and at b: how far a time-varying filter moved between them. Each transfer is the power
// ratio of output to input summed over eight half-overlapping frames of `length` samples, so the
// estimate holds still for a fixed filter.
inline double transferChange(const std::vector<float>& x, const std::vector<float>& y, std::size_t a, std::size_t b,
                             int length, std::size_t lo, std::size_t hi) {
    auto transfer = [&](std::size_t at) {
        std::vector<double> px(static_cast<std::size_t>(length / 2)), py(px.size());
        for (int f = 0; f < 8; ++f) {
            const std::size_t start = at + static_cast<std::size_t>(f * length / 2);
            const auto sx = spectrum(x, start, length), sy = spectrum(y, start, length);
            for (std::size_t k = 0; k < px.size(); ++k) {
                px[k] += sx[k] * sx[k];
                py[k] += sy[k] * sy[k];
            }
        }
        for (std::size_t k = 0; k < px.size(); ++k) py[k] = 10.0 * std::log10((py[k] + 1e-18) / (px[k] + 1e-18));
        return py;
    };
    const auto ha = transfer(a), hb = transfer(b);
    double sum = 0.0;
    for (std::size_t k = lo; k < hi; ++k) sum += std::fabs(ha[k] - hb[k]);
    return sum / static_cast<double>(hi - lo);
}

}  // namespace effects_test

namespace effects_test {

inline double rmsOf(const std::vector<float>& x, std::size_t from = 0) {
    double s = 0.0;
    for (std::size_t i = from; i < x.size(); ++i) s += static_cast<double>(x[i]) * x[i];
    return x.size() > from ? std::sqrt(s / static_cast<double>(x.size() - from)) : 0.0;
}

}  // namespace effects_test

namespace effects_test {

inline float peak(const std::vector<float>& x) {
    float p = 0.0f;
    for (float v : x) p = std::max(p, std::fabs(v));
    return p;
}

}  // namespace effects_test

namespace effects_test {

// Noise through the effect at rate, then the transfer change between the stretches centred at
// the two times (seconds): an LFO at its peak at one and its trough at the other moves a
// modulated filter's spectrum; a still filter's stays. Frames of 1024 samples.
inline double lfoSwing(QXDSPEffect& effect, float rate, double first, double second, unsigned seed = 17) {
    const int frame = 1024;
    const std::size_t span = static_cast<std::size_t>(4.5 * frame);
    const double last = std::max(first, second);
    const auto x = noise(static_cast<std::size_t>(last * rate) + span, seed, 0.3f);
    const auto y = render(effect, x, x);
    const auto at = [&](double t) { return static_cast<std::size_t>(t * rate) - span / 2; };
    // bins 3 to 400: about 50 Hz to 6 kHz at 16 kHz
    return transferChange(x, y.left, at(first), at(second), frame, 3, 400);
}

}  // namespace effects_test

namespace effects_test {

struct ParameterRow {
    const char* id;
    const char* name;
    float min, max, def;
};

// The effect's parameters are exactly rows, in order: identifier, name, range and default.
inline void expectParameters(QXDSPEffect& effect, std::initializer_list<ParameterRow> rows) {
    const auto& params = effect.parameters();
    ASSERT_EQ(params.size(), rows.size());
    std::size_t i = 0;
    for (const ParameterRow& row : rows) {
        EXPECT_EQ(params[i]->identifier, row.id);
        EXPECT_EQ(params[i]->name, row.name);
        EXPECT_FLOAT_EQ(params[i]->minimum, row.min);
        EXPECT_FLOAT_EQ(params[i]->maximum, row.max);
        EXPECT_FLOAT_EQ(params[i]->value, row.def);
        ++i;
    }
}

// Gain in dB of a FIR's taps at f cycles per sample.
inline double firGainDb(const float* taps, int length, double f) {
    double re = 0.0, im = 0.0;
    for (int k = 0; k < length; ++k) {
        re += taps[k] * std::cos(2.0 * 3.141592653589793 * f * k);
        im -= taps[k] * std::sin(2.0 * 3.141592653589793 * f * k);
    }
    return 20.0 * std::log10(std::hypot(re, im) + 1e-30);
}

}  // namespace effects_test

// The spring algorithm run stage by stage over sub-blocks against the frame-by-frame reference:
// the same input, settings moving between blocks, algorithm switches, block sizes and rates.
#include "engine/effects/QXDigiVerb.h"
#include "platform/runtime/DenormalGuard.h"
#include "tests/engine/effects/DigiVerbReference.h"
#include "tests/engine/effects/EffectTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr float kPi = 3.14159265358979f;

// An impulse, a noise burst, then a sine on each side (different pitches), from frame 0.
void springInput(int frames, float rate, std::vector<float>& left, std::vector<float>& right) {
    left.assign(static_cast<std::size_t>(frames), 0.0f);
    right.assign(static_cast<std::size_t>(frames), 0.0f);
    std::uint32_t seed = 12345u;
    for (int n = 0; n < frames; ++n) {
        float l = 0.0f, r = 0.0f;
        if (n == 0) l = r = 0.9f;
        if (n >= 100 && n < 1100) {
            seed = seed * 1664525u + 1013904223u;
            l = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            r = -0.7f * l;
        }
        if (n >= 2000) {
            l += 0.3f * std::sin(2.0f * kPi * 440.0f * static_cast<float>(n) / rate);
            r += 0.25f * std::sin(2.0f * kPi * 550.0f * static_cast<float>(n) / rate);
        }
        left[static_cast<std::size_t>(n)] = l;
        right[static_cast<std::size_t>(n)] = r;
    }
}

// Writes the same settings to either reverb: frame is where the next block starts, of frames.
using SpringSettings = std::function<void(int frame, int frames, float& size, float& decay, float& mix,
                                          float& modDepth, float& width, float& diffusion, float& preDelay,
                                          std::int32_t& algorithm)>;

template <typename Verb>
void applySettings(Verb& v, const SpringSettings& settings, int frame, int frames) {
    settings(frame, frames, v.size, v.decay, v.mixAmount, v.modDepth, v.width, v.diffusion, v.preDelay, v.algorithm);
}

struct SpringCase {
    std::string name;
    float rate;         // construction rate
    float playRate;     // prepared rate
    int seconds10;      // render length in tenths of a second
    std::vector<int> blocks;  // block sizes, taken in turn
    SpringSettings settings;
};

// Moves size, decay, mix, mod depth, width, diffusion and pre-delay (through the bypass) between
// blocks, a quarter of the render apart.
void movingSettings(int frame, int frames, float& size, float& decay, float& mix, float& modDepth, float& width,
                    float& diffusion, float& preDelay, std::int32_t& algorithm) {
    const int quarter = frames / 4;
    algorithm = 5;
    size = frame < quarter ? 0.25f : 0.6f;
    decay = frame < quarter ? 0.5f : 0.9f;
    mix = frame < 2 * quarter ? 0.5f : 0.8f;
    modDepth = frame < 2 * quarter ? 0.0f : 0.8f;
    width = frame < 2 * quarter ? 0.0f : 1.0f;
    diffusion = frame < 2 * quarter ? 0.5f : 0.9f;
    preDelay = frame < 3 * quarter ? 80.0f : (frame < 3 * quarter + quarter / 2 ? 0.05f : 30.0f);
}

std::vector<SpringCase> springCases() {
    std::vector<SpringCase> cases;
    const std::vector<int> mixed = {1, 64, 256, 1000, 7, 33, 129, 3};
    cases.push_back({"moving settings, mixed blocks", 44100.0f, 44100.0f, 4, mixed, movingSettings});
    cases.push_back({"moving settings, one frame", 48000.0f, 48000.0f, 2, {1}, movingSettings});
    cases.push_back({"moving settings, 1000 frames", 48000.0f, 48000.0f, 3, {1000}, movingSettings});
    cases.push_back({"played at another rate", 44100.0f, 48000.0f, 2, {64, 255}, movingSettings});
    cases.push_back({"low rate", 22050.0f, 22050.0f, 3, {256, 17}, movingSettings});
    // echo loops shorter than a sub-block: sizes near 0 with the delay modulation on
    cases.push_back({"short echo loops", 44100.0f, 44100.0f, 2, {64, 256, 5},
                     [](int frame, int frames, float& size, float& decay, float& mix, float& modDepth, float& width,
                        float& diffusion, float& preDelay, std::int32_t& algorithm) {
                         movingSettings(frame, frames, size, decay, mix, modDepth, width, diffusion, preDelay,
                                        algorithm);
                         size = frame < frames / 3 ? 0.0f : (frame < 2 * frames / 3 ? 0.004f : 0.02f);
                     }});
    // other algorithms between spring stretches, the half-rate room sharing the held value
    cases.push_back({"algorithm switches", 44100.0f, 44100.0f, 3, {64, 100, 256},
                     [](int frame, int frames, float& size, float& decay, float& mix, float& modDepth, float& width,
                        float& diffusion, float& preDelay, std::int32_t& algorithm) {
                         movingSettings(frame, frames, size, decay, mix, modDepth, width, diffusion, preDelay,
                                        algorithm);
                         const int fifth = frames / 5;
                         algorithm = frame < fifth ? 0 : frame < 3 * fifth ? 5 : frame < 4 * fifth ? 4 : 5;
                     }});
    return cases;
}

// Difference energy over signal energy, in dB, of the two renders (both sides).
double springDifferenceDb(const std::vector<float>& a, const std::vector<float>& b) {
    double err = 0.0, sig = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        err += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
        sig += static_cast<double>(b[i]) * b[i];
    }
    if (err == 0.0) return -400.0;
    return 10.0 * std::log10(err / sig);
}

}  // namespace

TEST(QXDigiVerbSpringTest, BlockWiseSpringMatchesTheFrameByFrameReference) {
    const plat::DenormalGuard guard;
    for (const SpringCase& c : springCases()) {
        SCOPED_TRACE(c.name);
        QXDigiVerb verb(c.rate);
        digiverb_reference::DigiVerbReference reference(c.rate);
        verb.prepare(c.playRate, 1024);
        reference.prepare(c.playRate, 1024);
        const int frames = static_cast<int>(c.playRate) * c.seconds10 / 10;
        std::vector<float> inL, inR;
        springInput(frames, c.playRate, inL, inR);
        std::vector<float> out(2 * static_cast<std::size_t>(frames)), expected(out.size());
        std::vector<float> wetOnly, wetOnlyExpected;
        int frame = 0;
        for (std::size_t k = 0; frame < frames; ++k) {
            const int n = std::min(c.blocks[k % c.blocks.size()], frames - frame);
            applySettings(verb, c.settings, frame, frames);
            applySettings(reference, c.settings, frame, frames);
            float* oL = out.data() + frame;
            float* oR = out.data() + frames + frame;
            float* eL = expected.data() + frame;
            float* eR = expected.data() + frames + frame;
            verb.runEffect(inL.data() + frame, inR.data() + frame, oL, oR, n, 120.0f);
            reference.runEffect(inL.data() + frame, inR.data() + frame, eL, eR, n, 120.0f);
            frame += n;
        }
        bool finite = true;
        for (float s : out) finite = finite && std::isfinite(s);
        EXPECT_TRUE(finite);
        const double db = springDifferenceDb(out, expected);
        EXPECT_LT(db, -80.0);
    }
}

TEST(QXDigiVerbSpringTest, InPlaceBlockWiseSpringMatchesSeparateBuffers) {
    const plat::DenormalGuard guard;
    QXDigiVerb inPlace(44100.0f), separate(44100.0f);
    for (QXDigiVerb* v : {&inPlace, &separate}) {
        v->prepare(44100.0f, 512);
        v->algorithm = 5;
        v->modDepth = 0.5f;
        v->width = 0.7f;
    }
    std::vector<float> inL, inR;
    springInput(8192, 44100.0f, inL, inR);
    std::vector<float> l(inL), r(inR), outL(inL.size()), outR(inR.size());
    for (int frame = 0; frame < 8192; frame += 512) {
        inPlace.runEffect(l.data() + frame, r.data() + frame, l.data() + frame, r.data() + frame, 512, 120.0f);
        separate.runEffect(inL.data() + frame, inR.data() + frame, outL.data() + frame, outR.data() + frame, 512,
                           120.0f);
    }
    EXPECT_EQ(l, outL);
    EXPECT_EQ(r, outR);
}

namespace {

// The spring's wet output at `rate` for `in` on both sides, the two sides summed (the high path's
// spread cancels).
std::vector<float> springRender(float rate, float decay, const std::vector<float>& in) {
    QXDigiVerb v(rate);
    v.prepare(rate, 512);
    v.algorithm = 5;
    v.mixAmount = 1.0f;
    v.decay = decay;
    v.modDepth = 0.0f;
    v.preDelay = 0.0f;
    const int frames = static_cast<int>(in.size());
    std::vector<float> outL(in.size()), outR(in.size());
    for (int frame = 0; frame < frames; frame += 512) {
        const int n = std::min(512, frames - frame);
        v.runEffect(in.data() + frame, in.data() + frame, outL.data() + frame, outR.data() + frame, n, 120.0f);
    }
    for (std::size_t i = 0; i < outL.size(); ++i) outL[i] += outR[i];
    return outL;
}

// Reverb time of the spring's impulse response at `rate` below 1 kHz: the slope of the Schroeder
// decay curve from 5 dB to 35 dB below its start, taken to 60 dB. The response is rendered for
// `seconds`, long enough for its tail to fall far below 35 dB.
double springRt60(float rate, float decay, float seconds) {
    const int frames = static_cast<int>(seconds * rate);
    std::vector<float> in(static_cast<std::size_t>(frames), 0.0f);
    in[0] = 1.0f;
    const std::vector<float> out = springRender(rate, decay, in);
    // below 1 kHz (two one-poles): the low path's band, which the chains' delays time
    const double c = std::exp(-2.0 * M_PI * 1000.0 / rate);
    double s1 = 0.0, s2 = 0.0;
    std::vector<double> low(static_cast<std::size_t>(frames));
    for (std::size_t i = 0; i < low.size(); ++i) {
        s1 = (1.0 - c) * out[i] + c * s1;
        s2 = (1.0 - c) * s1 + c * s2;
        low[i] = s2;
    }
    std::vector<double> energy(static_cast<std::size_t>(frames) + 1, 0.0);
    for (int n = frames - 1; n >= 0; --n) {
        const auto i = static_cast<std::size_t>(n);
        energy[i] = energy[i + 1] + low[i] * low[i];
    }
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (int n = 0; n < frames; n += 16) {
        const double db = 10.0 * std::log10(energy[static_cast<std::size_t>(n)] / energy[0] + 1e-30);
        if (db > -5.0) continue;
        if (db < -35.0) break;
        const double t = n / static_cast<double>(rate);
        sx += t, sy += db, sxx += t * t, sxy += t * db, ++count;
    }
    if (count < 2) return 0.0;
    return -60.0 / ((count * sxy - sx * sy) / (count * sxx - sx * sx));
}

// The same sound at any rate: 150 sines at fixed frequencies spread evenly in pitch from 100 Hz to
// 10 kHz, with fixed phases, about 0.07 RMS.
std::vector<float> toneCluster(float rate, int frames) {
    std::vector<double> sum(static_cast<std::size_t>(frames), 0.0);
    std::uint32_t seed = 77u;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(seed >> 8) / 16777216.0;
    };
    for (int k = 0; k < 150; ++k) {
        const double hz = 100.0 * std::pow(100.0, next());
        const double phase = 2.0 * M_PI * next();
        // the sine by rotation: re + i im turns by the tone's step each frame
        const double c = std::cos(2.0 * M_PI * hz / rate), s = std::sin(2.0 * M_PI * hz / rate);
        double re = std::cos(phase), im = std::sin(phase);
        for (double& x : sum) {
            x += im;
            const double turned = re * c - im * s;
            im = re * s + im * c;
            re = turned;
        }
    }
    std::vector<float> x(sum.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(0.008 * sum[i]);
    return x;
}

}  // namespace

// The spring rings as long at every rate. The dispersion chains keep their delays in time (they
// were fixed sample counts: at decay 0.5 the ring shortened from 0.35 s at 44.1 kHz to 0.30 s at
// 96 kHz), and the low path's FIR is designed for the rate (a fixed one, its cutoff and pass-band
// ripple moving with the rate, made the ring at decay 1 1.2 times as long at 96 kHz and 0.66 times
// at 192 kHz).
TEST(QXDigiVerbSpringTest, SpringDecaysAsLongAtEveryRate) {
    const plat::DenormalGuard guard;
    struct Case {
        float decay, seconds;
    };
    for (const Case c : {Case{1.0f, 2.5f}, Case{0.75f, 1.2f}, Case{0.5f, 1.2f}}) {
        const double reference = springRt60(44100.0f, c.decay, c.seconds);
        ASSERT_GT(reference, 0.1) << c.decay;
        for (const float rate : {48000.0f, 96000.0f, 192000.0f}) {
            EXPECT_NEAR(springRt60(rate, c.decay, c.seconds) / reference, 1.0, 0.05)
                << "decay " << c.decay << " at " << rate;
        }
    }
}

// The spring colours a sound alike at every rate: its gain in each octave band from 125 Hz to
// 5.5 kHz within 1 dB of its gain at 44.1 kHz, and nothing above its low path's stop band. A FIR
// fixed in samples passed up to 8.6 kHz at 96 kHz and 17 kHz at 192 kHz.
TEST(QXDigiVerbSpringTest, SpringColoursAlikeAtEveryRate) {
    const plat::DenormalGuard guard;
    constexpr double kEdges[] = {125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 5500.0, 7000.0, 10000.0};
    constexpr int kBands = 8;
    // gain in dB of each band between the edges, from the power over half-overlapping Hann
    // frames of about 40 ms after the first 0.25 s
    const auto bandGains = [&](float rate) {
        const int frames = static_cast<int>(0.7f * rate);
        const std::vector<float> in = toneCluster(rate, frames);
        const std::vector<float> out = springRender(rate, 0.5f, in);
        int length = 1;
        while (length < static_cast<int>(0.04f * rate)) length *= 2;
        std::vector<double> pin(static_cast<std::size_t>(length / 2)), pout(pin.size());
        for (int at = static_cast<int>(0.25f * rate); at + length <= frames; at += length / 2) {
            const auto x = effects_test::spectrum(in, static_cast<std::size_t>(at), length);
            const auto y = effects_test::spectrum(out, static_cast<std::size_t>(at), length);
            for (std::size_t k = 0; k < pin.size(); ++k) pin[k] += x[k] * x[k], pout[k] += y[k] * y[k];
        }
        std::vector<double> gains;
        for (int b = 0; b < kBands; ++b) {
            double sumIn = 0.0, sumOut = 0.0;
            for (auto k = static_cast<std::size_t>(kEdges[b] * length / rate); k < kEdges[b + 1] * length / rate; ++k)
                sumIn += pin[k], sumOut += pout[k];
            gains.push_back(10.0 * std::log10(sumOut / sumIn));
        }
        return gains;
    };
    const std::vector<double> reference = bandGains(44100.0f);
    for (const float rate : {48000.0f, 96000.0f, 192000.0f}) {
        const std::vector<double> gains = bandGains(rate);
        for (int b = 0; b + 2 < kBands; ++b)
            EXPECT_NEAR(gains[static_cast<std::size_t>(b)], reference[static_cast<std::size_t>(b)], 1.0)
                << kEdges[b] << " Hz band at " << rate;
        // above the stop band: 74 dB under the pass band at 44.1 kHz
        EXPECT_LT(gains[kBands - 1], reference[3] - 60.0) << rate;
    }
}

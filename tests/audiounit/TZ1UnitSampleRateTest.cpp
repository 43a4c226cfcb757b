// The product unit at the rate its host gives: every time and frequency a listener hears (echo
// time, plate decay, glide, LFO rate, envelope times, pitch) measured on renders at 44.1, 48 and
// 96 kHz holds its 44.1 kHz figure, and a host that changes the rate gets the new one at once.
#include "audiounit/TZ1Unit.h"

#include "platform/audio/AudioFormat.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "tests/audiounit/UnitTestSupport.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace sig = testing_signal;

constexpr double kRates[] = {44100.0, 48000.0, 96000.0};
constexpr double kEnvelopeWindow = 0.005;  // seconds per level reading

struct RateNote {
    double on, off;
    int note;
};

using Parameters = std::vector<std::pair<std::string, float>>;

// Left channel of a fresh unit rendered at `rate` through the offline host in 256-frame calls.
std::vector<float> renderAt(double rate, const Parameters& parameters, const std::vector<RateNote>& notes,
                            double seconds) {
    auto unit = unit_test::makeUnit();
    for (const auto& [identifier, value] : parameters) unit_test::setParameter(*unit, identifier, value);
    plat::OfflineHost::Config config;
    config.sampleRate = rate;
    config.maximumFrames = 256;
    plat::OfflineHost host(unit, config);
    EXPECT_EQ(host.prepare(), plat::AudioError::NoError);
    for (const RateNote& n : notes) {
        const auto key = static_cast<std::uint8_t>(n.note);
        host.scheduleMIDI(static_cast<plat::EventSampleTime>(std::lround(n.on * rate)), {0x90, key, 100});
        host.scheduleMIDI(static_cast<plat::EventSampleTime>(std::lround(n.off * rate)), {0x80, key, 0});
    }
    std::vector<float> left;
    EXPECT_EQ(host.renderFrames(static_cast<std::uint64_t>(seconds * rate), 256,
                                [&](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
                                    left.insert(left.end(), out[0].samples(), out[0].samples() + n);
                                }),
              plat::AudioError::NoError);
    EXPECT_TRUE(sig::allFinite(left));
    return left;
}

std::vector<float> difference(const std::vector<float>& a, const std::vector<float>& b) {
    std::vector<float> d(std::min(a.size(), b.size()));
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = a[i] - b[i];
    return d;
}

// Seconds to the first sample whose magnitude reaches `fraction` of the signal's peak.
double onsetSeconds(const std::vector<float>& x, double rate, float fraction) {
    const float threshold = fraction * sig::peak(x);
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) >= threshold) return static_cast<double>(i) / rate;
    return -1.0;
}

// RMS of consecutive windows of kEnvelopeWindow seconds.
std::vector<double> levels(const std::vector<float>& x, double rate) {
    const auto w = static_cast<std::size_t>(kEnvelopeWindow * rate);
    std::vector<double> out;
    for (std::size_t i = 0; i + w <= x.size(); i += w) out.push_back(sig::rms(x.data() + i, w));
    return out;
}

// Seconds from the level's first passage through `from` of its peak to its first later passage
// through `to`, each placed between two readings by linear interpolation.
double levelCrossing(const std::vector<double>& level, double from, double to, std::size_t start = 0) {
    const double top = *std::max_element(level.begin() + static_cast<long>(start), level.end());
    const bool rising = to > from;
    const auto passage = [&](double fraction, std::size_t i) {
        const double goal = fraction * top;
        while (i < level.size() && (rising ? level[i] < goal : level[i] > goal)) ++i;
        if (i == 0 || i >= level.size()) return static_cast<double>(i);
        return static_cast<double>(i - 1) + (goal - level[i - 1]) / (level[i] - level[i - 1]);
    };
    const double a = passage(from, start);
    const double b = passage(to, static_cast<std::size_t>(a));
    return (b - a) * kEnvelopeWindow;
}

// Reverb time: the decay slope of the level from 10 dB to 40 dB below its peak, taken to 60 dB.
double rt60(const std::vector<float>& tail, double rate) {
    const std::vector<double> level = levels(tail, rate);
    const std::size_t top = static_cast<std::size_t>(std::max_element(level.begin(), level.end()) - level.begin());
    const double peakDb = 20.0 * std::log10(level[top]);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    bool started = false;
    for (std::size_t i = top; i < level.size(); ++i) {
        const double db = 20.0 * std::log10(std::max(level[i], 1e-12)) - peakDb;
        if (db <= -10.0) started = true;
        if (db <= -40.0) break;
        if (!started) continue;
        const double t = static_cast<double>(i) * kEnvelopeWindow;
        sx += t, sy += db, sxx += t * t, sxy += t * db, ++n;
    }
    if (n < 2) return 0.0;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return -60.0 / slope;
}

// Seconds from the second note's onset until the pitch has covered 90 % of the way in semitones.
double glideSeconds(const std::vector<float>& x, double rate, double start, double fromHz, double toHz) {
    const auto w = static_cast<std::size_t>(0.02 * rate);
    const auto hop = static_cast<std::size_t>(0.002 * rate);
    const double goal = std::log2(fromHz) + 0.9 * (std::log2(toHz) - std::log2(fromHz));
    for (auto i = static_cast<std::size_t>(start * rate); i + w <= x.size(); i += hop) {
        const double hz = sig::zeroCrossingFrequency(x.data() + i, w, rate);
        const bool reached = toHz > fromHz ? std::log2(hz) >= goal : std::log2(hz) <= goal;
        if (hz > 0.0 && reached) return (static_cast<double>(i + w / 2) / rate) - start;
    }
    return -1.0;
}

// A quiet percussive osc 1 alone, close to a sine, its envelope the level: what the sends take.
const Parameters kPluck = {{"osc1EnvAttack", 0.001f}, {"osc1EnvDecay", 0.05f}, {"osc1EnvSustain", 0.0f},
                           {"osc1EnvRelease", 0.0f},  {"osc1Brightness", 0.0f}};

Parameters with(Parameters base, const Parameters& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

struct RateCase {
    const char* figure;
    double tolerance;  // absolute, in the figure's unit
    std::function<double(double rate)> measure;
};

const RateCase kRateCases[] = {
    {"echo ms", 1.0,
     [](double rate) {
         // the echo's delay glides from its starting time for a while: the note comes later
         const std::vector<RateNote> notes = {{1.5, 1.55, 57}};
         const auto dry = renderAt(rate, kPluck, notes, 2.2);
         const auto wet = renderAt(rate, with(kPluck, {{"delaySend", 50}, {"delayFeedback", 0}}), notes, 2.2);
         return 1000.0 * (onsetSeconds(difference(wet, dry), rate, 0.1f) - onsetSeconds(dry, rate, 0.1f));
     }},
    {"plate RT60 s", 0.12,
     [](double rate) {
         const std::vector<RateNote> notes = {{0.1, 0.15, 45}};
         const auto dry = renderAt(rate, kPluck, notes, 4.0);
         const auto wet = renderAt(rate, with(kPluck, {{"reverbSend", 50}}), notes, 4.0);
         return rt60(difference(wet, dry), rate);
     }},
    {"glide 90 % s", 0.01,
     [](double rate) {
         const Parameters glide = {{"portamentoTime", 0.5f}, {"osc1Brightness", 0.0f}};
         // the lower note takes over the held one and glides down to it
         const auto x = renderAt(rate, glide, {{0.1, 2.0, 69}, {1.0, 2.0, 57}}, 2.0);
         return glideSeconds(x, rate, 1.0, 440.0, 220.0);
     }},
    {"LFO Hz", 0.05,
     [](double rate) {
         const auto x = renderAt(rate, {{"lfoFreq", 5.0f}, {"15 > 100", 0.5f}}, {{0.1, 2.2, 57}}, 2.2);
         std::vector<float> level;
         const auto from = static_cast<std::size_t>(0.2 * rate);
         for (double v : levels(std::vector<float>(x.begin() + static_cast<long>(from), x.end()), rate))
             level.push_back(static_cast<float>(v));
         float mean = 0.0f;
         for (float v : level) mean += v / static_cast<float>(level.size());
         for (float& v : level) v -= mean;
         return sig::peakFrequency(level, 1.0 / kEnvelopeWindow, 1.0, 20.0);
     }},
    {"rise 10-90 % s", 0.003,
     [](double rate) {
         const auto x = renderAt(rate, {{"osc1EnvAttack", 0.3f}, {"osc1EnvSustain", 1.0f}}, {{0.5, 1.9, 81}}, 1.9);
         return levelCrossing(levels(x, rate), 0.1, 0.9);
     }},
    {"release 90-10 % s", 0.01,
     [](double rate) {
         const auto x = renderAt(rate, {{"osc1EnvSustain", 1.0f}, {"osc1EnvRelease", 0.3f}}, {{0.5, 1.2, 81}}, 2.4);
         const std::vector<double> level = levels(x, rate);
         return levelCrossing(level, 0.9, 0.1, static_cast<std::size_t>(1.15 / kEnvelopeWindow));
     }},
    {"pitch Hz", 0.5,
     [](double rate) {
         const auto x = renderAt(rate, {{"osc1Brightness", 0.0f}}, {{0.1, 1.0, 69}}, 1.0);
         return sig::zeroCrossingFrequency(x.data() + static_cast<long>(0.5 * rate), static_cast<std::size_t>(0.4 * rate),
                                           rate);
     }},
};

class TZ1UnitSampleRateTest : public ::testing::Test {
protected:
    unit_test::UnitEnvironment env;
};

TEST_F(TZ1UnitSampleRateTest, EveryFigureHoldsItsValueAtEveryRate) {
    for (const RateCase& c : kRateCases) {
        SCOPED_TRACE(c.figure);
        const double reference = c.measure(kRates[0]);
        EXPECT_GT(reference, 0.0);
        for (double rate : kRates) {
            const double figure = rate == kRates[0] ? reference : c.measure(rate);
            RecordProperty(std::string(c.figure) + " at " + std::to_string(static_cast<int>(rate)), std::to_string(figure));
            EXPECT_NEAR(figure, reference, c.tolerance) << rate << " Hz";
        }
    }
}

// The figures the sounds are made with, at the reference rate.
TEST_F(TZ1UnitSampleRateTest, ReferenceFiguresAreTheParameters) {
    EXPECT_NEAR(kRateCases[0].measure(44100.0), 250.0, 1.0);  // "delayTime" 250 ms
    EXPECT_NEAR(kRateCases[6].measure(44100.0), 440.0, 0.5);
}

// A host that stops, sets another rate on the bus and allocates again gets it at once; the render
// calls that follow allocate nothing.
TEST_F(TZ1UnitSampleRateTest, ARateChangeTakesEffectWithoutAllocatingInRenderCalls) {
    auto unit = unit_test::makeUnit();
    unit_test::setParameter(*unit, "osc1Brightness", 0.0f);
    unit_test::setParameter(*unit, "delaySend", 30.0f);
    unit_test::setParameter(*unit, "reverbSend", 30.0f);
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    for (double rate : {96000.0, 48000.0}) {
        SCOPED_TRACE(rate);
        unit->deallocateRenderResources();
        ASSERT_EQ(unit->setOutputBusFormat(0, plat::AudioFormat(rate, 2)), plat::AudioError::NoError);
        ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
        unit_test::BlockHost host(*unit);
        plat::RenderEventListBuilder on;
        on.noteOn(0, 69, 100);
        plat::RenderEventListBuilder off;
        off.noteOff(0, 69);
        host.render(256);
        std::vector<float> left;
        left.reserve(static_cast<std::size_t>(rate));
        std::uint64_t allocations = 0;
        {
            testing_alloc::AllocationScope scope;
            const int calls = static_cast<int>(0.6 * rate) / 256;
            for (int i = 0; i < calls; ++i) {
                host.render(256, i == 1 ? on.head() : i == calls - 1 ? off.head() : nullptr);
                left.insert(left.end(), host.left(), host.left() + 256);
            }
            allocations = scope.count();
        }
        EXPECT_EQ(allocations, 0u);
        ASSERT_TRUE(sig::allFinite(left));
        const auto from = static_cast<std::size_t>(0.3 * rate);
        EXPECT_NEAR(sig::zeroCrossingFrequency(left.data() + from, left.size() - from, rate), 440.0, 1.0);
    }
}

}  // namespace

// A fresh unit's output rises with the 200 ms volume smoothing alone (1 % of the step left after
// 200 ms), at every rate: a note from frame 0 stands against the same note played once the unit
// has settled by the smoother's mean gain over each 10 ms reading. The oscillators' level ramps
// started from their initial values as well, so the start rose to 0.52 / 0.86 / 0.96 by 50 / 200
// / 300 ms where the smoothing gives 0.70 / 0.99 / 1.00.
TEST_F(TZ1UnitSampleRateTest, AFreshUnitRisesWithTheVolumeSmoothingAlone) {
    constexpr double kReading = 0.01;
    constexpr double kSettle = 1.0;
    for (double rate : kRates) {
        SCOPED_TRACE(rate);
        const std::vector<float> fresh = renderAt(rate, {}, {{0.0, 0.4, 60}}, 0.4);
        const std::vector<float> settled = renderAt(rate, {}, {{kSettle, kSettle + 0.4, 60}}, kSettle + 0.4);
        const auto settle = static_cast<std::size_t>(kSettle * rate);
        const auto w = static_cast<std::size_t>(kReading * rate);
        for (double t : {0.0, 0.05, 0.1, 0.2, 0.3}) {
            const auto at = static_cast<std::size_t>(t * rate);
            const double ratio = sig::rms(fresh.data() + at, w) / sig::rms(settled.data() + settle + at, w);
            // the smoother's gain 1 - 0.01^(s / 0.2 s), its mean square over the reading
            double power = 0.0;
            for (std::size_t i = 0; i < w; ++i) {
                const double g = 1.0 - std::pow(0.01, (static_cast<double>(at + i) / rate) / 0.2);
                power += g * g;
            }
            EXPECT_NEAR(ratio, std::sqrt(power / static_cast<double>(w)), 0.03) << t << " s";
        }
    }
}

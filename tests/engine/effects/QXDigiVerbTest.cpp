#include "engine/effects/QXDigiVerb.h"

#include "tests/engine/effects/DigiVerbReference.h"
#include "tests/engine/effects/EffectTestSupport.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr float kDigiVerbTestRate = 48000.0f;

// Wet only, every glide settled at its target, no pre-delay.
void digiVerbWetOnly(QXDigiVerb& v, int algorithm) {
    v.algorithm = algorithm;
    v.mixAmount = v.smoothedMix = 1.0f;
    v.dryLevel = 0.0f;
    v.preDelay = v.smoothedPreDelay = 0.0f;
}

void digiVerbSettle(QXDigiVerb& v) {
    v.smoothedSize = v.size;
    v.smoothedDecay = v.decay;
    v.smoothedWidth = v.width;
    v.smoothedModDepth = v.modDepth;
    v.smoothedPreDelay = v.preDelay;
    v.smoothedMix = v.mixAmount;
}

// Seconds until the 20 ms RMS envelope of x falls for good below its peak by drop dB.
double digiVerbDecayTime(const std::vector<float>& x, float rate, double drop) {
    const std::size_t window = static_cast<std::size_t>(0.02 * rate);
    std::vector<double> env;
    for (std::size_t at = 0; at + window <= x.size(); at += window) {
        double s = 0.0;
        for (std::size_t i = at; i < at + window; ++i) s += static_cast<double>(x[i]) * x[i];
        env.push_back(std::sqrt(s / static_cast<double>(window)));
    }
    double top = 0.0;
    for (double e : env) top = std::max(top, e);
    const double floor = top * std::pow(10.0, -drop / 20.0);
    std::size_t last = 0;
    for (std::size_t i = 0; i < env.size(); ++i)
        if (env[i] > floor) last = i;
    return static_cast<double>((last + 1) * window) / rate;
}

// The first call whose write exceeds threshold.
int digiVerbFirstWrite(const std::vector<float>& writes, float threshold) {
    for (std::size_t i = 0; i < writes.size(); ++i)
        if (std::fabs(writes[i]) > threshold) return static_cast<int>(i);
    return -1;
}

template <typename Line>
float digiVerbLastWrite(const Line* line) {
    const int slot = line->writeIndex > 0 ? line->writeIndex - 1 : line->length - 1;
    return line->buffer[slot];
}

template <typename Line>
bool digiVerbSilent(const Line* line) {
    for (int i = 0; i < line->length; ++i)
        if (line->buffer[i] != 0.0f) return false;
    return true;
}

}  // namespace

TEST(QXDigiVerbTest, ConstructionPrepareAndResetSetTheAlgorithmBackAndKeepTheSettings) {
    QXDigiVerb v(kDigiVerbTestRate);
    EXPECT_EQ(v.key, "digiverb");
    EXPECT_EQ(v.name, "Reverb");
    EXPECT_EQ(v.numberOfParameters(), 0);
    EXPECT_EQ(v.inputGain, 1.0f);
    EXPECT_EQ(v.outputGain, 1.0f);
    EXPECT_EQ(v.records.preDelay[0]->length, 96000);
    EXPECT_EQ(v.records.preDelay[0]->linear, 0);
    EXPECT_EQ(v.records.diffuser[0]->length, 9600);
    EXPECT_FLOAT_EQ(v.firCoefficients[56], 0.469559222f);
    EXPECT_FLOAT_EQ(v.springFIRCoefficients[24], 0.221096903f);

    const auto x = effects_test::noise(4096, 3, 0.4f);
    for (int step = 0; step < 3; ++step) {
        v.algorithm = 5;
        v.decay = 0.8f;
        effects_test::render(v, x, x);
        if (step == 0) v.reset();
        if (step == 1) v.prepare(44100.0f, 512);
        if (step == 2) v.prepare(96000.0f, 4096);
        EXPECT_EQ(v.algorithm, 0) << step;
        EXPECT_EQ(v.decay, 0.8f) << step;
        EXPECT_EQ(v.earlyWriteIndex, 0) << step;
        EXPECT_TRUE(digiVerbSilent(v.records.comb[0][0].get())) << step;
        EXPECT_TRUE(digiVerbSilent(v.records.springLow[0].get())) << step;
    }
    EXPECT_EQ(v.records.preDelay[1]->length, 192000);
    EXPECT_EQ(v.records.tankAllpass[0]->length, 19200);
    // the half rate and sample period keep the constructor's rate
    EXPECT_EQ(v.halfSampleRate, 24000.0f);
    v.prepare(std::numeric_limits<float>::quiet_NaN(), 256);
    EXPECT_EQ(v.sampleRate, 96000.0f);
}

TEST(QXDigiVerbTest, MixZeroGivesTheDryTermClippedAndScaled) {
    struct Case {
        float dryLevel, outputGain, amplitude;
    } cases[] = {{1.0f, 1.0f, 0.5f}, {0.5f, 2.0f, 0.9f}, {1.0f, 0.5f, 1.8f}, {2.0f, 1.0f, 0.7f}};
    QXDigiVerb v(kDigiVerbTestRate);
    for (const Case& c : cases) {
        for (int algorithm : {0, 4, 7}) {
            v.reset();
            v.mixAmount = v.smoothedMix = 0.0f;
            v.algorithm = algorithm;
            v.dryLevel = c.dryLevel;
            v.outputGain = c.outputGain;
            const auto x = effects_test::sine(4800, 330.0, kDigiVerbTestRate, c.amplitude);
            const auto out = effects_test::render(v, x, x, 100);
            for (std::size_t i = 0; i < x.size(); ++i) {
                const float want = std::clamp(c.dryLevel * x[i], -1.0f, 1.0f) * c.outputGain;
                ASSERT_NEAR(out.left[i], want, 1e-6f) << c.dryLevel << " " << algorithm << " " << i;
                ASSERT_NEAR(out.right[i], want, 1e-6f) << i;
            }
        }
    }
}

TEST(QXDigiVerbTest, PreDelayOfATenthOfAMillisecondOrLessPassesStraightThrough) {
    struct Case {
        float ms;
        bool delayed;
    } cases[] = {{0.0f, false}, {0.1f, false}, {0.11f, true}, {80.0f, true}};
    QXDigiVerb v(kDigiVerbTestRate);
    for (const Case& c : cases) {
        v.reset();
        v.smoothedPreDelay = c.ms;
        float l = 0.0f, r = 0.0f;
        v.doPreDelay(0.5f, -0.25f, &l, &r);
        EXPECT_EQ(v.records.preDelay[0]->writeIndex, c.delayed ? 1 : 0) << c.ms;
        EXPECT_EQ(l, c.delayed ? 0.0f : 0.5f) << c.ms;
        EXPECT_EQ(r, c.delayed ? 0.0f : -0.25f) << c.ms;
    }
}

// Outside 0 to 8 the reverb term is a tenth of the shelved input, low-passed by the post filter;
// the low shelf saturates through tanh even at 0 dB.
TEST(QXDigiVerbTest, UnknownAlgorithmsPassATenthOfTheShelvedInput) {
    QXDigiVerb v(kDigiVerbTestRate);
    for (int algorithm : {9, 12, -1}) {
        v.reset();
        digiVerbWetOnly(v, algorithm);
        const auto x = effects_test::sine(9600, 50.0, kDigiVerbTestRate, 3.0f);
        const auto out = effects_test::render(v, x, x);
        EXPECT_EQ(v.algorithm, algorithm);
        for (std::size_t i = 100; i < x.size(); ++i)
            ASSERT_NEAR(out.left[i], 0.1f * std::tanh(x[i]), 3e-3f) << algorithm << " " << i;
        EXPECT_NEAR(effects_test::peak(out.left), 0.1f * std::tanh(3.0f), 1e-3f);
    }
}

// Boost and cut by signal, and a gain written between blocks takes effect on the next sample.
// The shelves' allpasses turn near the top of the band, so low tones take about the full gain.
TEST(QXDigiVerbTest, ShelvesBoostAndCutByTheirGainsAndFollowThem) {
    struct Case {
        bool low;
        float gainDb;
    } cases[] = {{true, 12.0f}, {true, -12.0f}, {false, 12.0f}, {false, -12.0f}};
    QXDigiVerb v(kDigiVerbTestRate);
    for (const Case& c : cases) {
        v.reset();
        const auto x = effects_test::sine(4800, 60.0, kDigiVerbTestRate, 0.02f);
        const auto levelDb = [&](float gain) {
            (c.low ? v.lowShelfGain : v.highShelfGain) = gain;
            std::vector<float> y(x.size());
            for (std::size_t i = 0; i < x.size(); ++i) {
                float l = 0.0f, r = 0.0f;
                if (c.low) v.doLowShelf(x[i], x[i], &l, &r);
                else v.doHighShelf(x[i], x[i], &l, &r);
                y[i] = l;
            }
            return 20.0 * std::log10(effects_test::rmsOf(y, 2400) / effects_test::rmsOf(x, 2400));
        };
        EXPECT_NEAR(levelDb(c.gainDb), c.gainDb, 1.0) << c.low << " " << c.gainDb;
        EXPECT_NEAR(levelDb(0.0f), 0.0, 0.05) << c.low;
    }
}

TEST(QXDigiVerbTest, InputBeyondFullScaleIsClippedAtTheOutput) {
    QXDigiVerb v(kDigiVerbTestRate);
    for (int algorithm = 0; algorithm < QXDigiVerb::kAlgorithms; ++algorithm) {
        v.reset();
        v.algorithm = algorithm;
        v.mixAmount = v.smoothedMix = 0.3f;
        v.reverbLevel = 40.0f;
        const auto x = effects_test::noise(9600, 8, 4.0f);
        const auto out = effects_test::render(v, x, x);
        EXPECT_TRUE(effects_test::finite(out)) << algorithm;
        EXPECT_LE(effects_test::peak(out.left), 1.0f) << algorithm;
        EXPECT_EQ(effects_test::peak(out.right), 1.0f) << algorithm;
    }
}

// The spring's low path runs on the first frame of each pair and holds on the second: the FIR
// after it sees pairs, counted from the reset on across blocks of any size.
TEST(QXDigiVerbTest, SpringLowPathChangesOnlyOnTheFirstFrameOfEachPair) {
    QXDigiVerb v(kDigiVerbTestRate);
    digiVerbWetOnly(v, 5);
    const FIRState& fir = v.records.springFIR.state;
    const auto x = effects_test::noise(4800, 9, 0.5f);
    effects_test::render(v, x, x);  // fills the lines with sound
    v.reset();
    v.algorithm = 5;
    std::vector<int> blocks = {5, 8, 3, 1, 7, 6};
    std::vector<float> l(30), r(30);
    const auto y = effects_test::noise(30, 10, 0.5f);
    int at = 0;
    for (int n : blocks) {
        v.runEffect(y.data() + at, y.data() + at, l.data() + at, r.data() + at, n, 120.0f);
        at += n;
    }
    // the FIR's history holds its inputs in order from slot 0
    const float* w = fir.history;
    int changes = 0;
    for (int k = 1; k < at; ++k) {
        if (k % 2 == 1) {
            ASSERT_EQ(w[k], w[k - 1]) << "frame " << k;
        } else if (w[k] != w[k - 1]) {
            ++changes;
        }
    }
    EXPECT_GT(changes, 10);
}

// Each algorithm's impulse response dies away, later with a larger decay, and stays finite.
TEST(QXDigiVerbTest, EveryAlgorithmDecaysLongerWithALargerDecay) {
    const float rate = 44100.0f;
    const std::size_t length = static_cast<std::size_t>(4.0 * rate);
    for (int algorithm = 0; algorithm < QXDigiVerb::kAlgorithms; ++algorithm) {
        double times[2] = {};
        // the spring's feedback moves least with the decay (0.5 to 0.96)
        const float decays[2] = {0.05f, algorithm == 5 ? 0.9f : 0.2f};
        for (int d = 0; d < 2; ++d) {
            QXDigiVerb v(rate);
            digiVerbWetOnly(v, algorithm);
            v.decay = decays[d];
            v.modDepth = 0.3f;
            v.width = 0.5f;
            digiVerbSettle(v);
            const auto x = effects_test::impulse(length, 0.9f);
            const auto out = effects_test::render(v, x, x);
            ASSERT_TRUE(effects_test::finite(out)) << algorithm;
            ASSERT_GT(effects_test::peak(out.left), 1e-3f) << algorithm;
            times[d] = digiVerbDecayTime(out.left, rate, 40.0);
        }
        EXPECT_LT(times[1], 3.5) << algorithm << ": still sounding at the end";
        EXPECT_GT(times[1], 1.3 * times[0]) << algorithm;
    }
}

TEST(QXDigiVerbTest, SettingsOutsideTheirRangesAreHeldAndTheOutputStaysFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int algorithm = 0; algorithm < QXDigiVerb::kAlgorithms; ++algorithm) {
        QXDigiVerb v(kDigiVerbTestRate);
        v.algorithm = algorithm;
        v.size = 7.0f;
        v.decay = -0.06f;  // with a decay scale of 5 a decay time of 0
        v.damping = nan;
        v.mixAmount = 3.0f;
        v.width = -2.0f;
        v.modDepth = 40.0f;
        v.preDelay = 5000.0f;
        v.diffusion = 3.0f;
        v.highShelfFrequency = 1e6f;
        v.lowShelfGain = inf;
        v.highShelfGain = 2000.0f;
        v.modRate = nan;
        v.outputGain = nan;
        const auto x = effects_test::noise(24000, 11, 0.5f);
        const auto out = effects_test::render(v, x, x);
        EXPECT_TRUE(effects_test::finite(out)) << algorithm;
        EXPECT_EQ(v.size, 1.0f);
        EXPECT_EQ(v.decay, 0.0f);
        EXPECT_EQ(v.damping, 0.0f);
        EXPECT_EQ(v.mixAmount, 1.0f);
        EXPECT_EQ(v.width, 0.0f);
        EXPECT_EQ(v.modDepth, 1.0f);
        EXPECT_LT(v.preDelay, 2000.0f);
        EXPECT_EQ(v.diffusion, 1.0f);
        EXPECT_EQ(v.lowShelfGain, 0.0f);
        EXPECT_EQ(v.modRate, 0.2f);
        EXPECT_EQ(v.outputGain, 1.0f);
    }
}

TEST(QXDigiVerbTest, AlgorithmEightRunFirstUsesTheRoomsCombConstants) {
    // both run two silent frames (algorithm 9 writes no constants), so their LFOs stay in step
    QXDigiVerb fresh(kDigiVerbTestRate), afterRoom(kDigiVerbTestRate);
    const auto x = effects_test::impulse(2, 0.0f);
    fresh.algorithm = 9;
    afterRoom.algorithm = 1;
    for (QXDigiVerb* v : {&fresh, &afterRoom}) {
        effects_test::render(*v, x, x);
        v->reset();
        digiVerbWetOnly(*v, 8);
        digiVerbSettle(*v);
    }
    const auto in = effects_test::impulse(24000, 0.8f);
    const auto a = effects_test::render(fresh, in, in);
    const auto b = effects_test::render(afterRoom, in, in);
    EXPECT_GT(effects_test::rmsOf(a.left), 1e-4);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(a.left[i], b.left[i], 1e-5f) << i;
}

TEST(QXDigiVerbTest, RenderingAllocatesNothing) {
    QXDigiVerb v(kDigiVerbTestRate);
    v.prepare(kDigiVerbTestRate, 512);
    const auto x = effects_test::noise(512, 12, 0.5f);
    std::vector<float> l(512), r(512);
    const testing_alloc::AllocationScope allocations;
    for (int algorithm = 0; algorithm < QXDigiVerb::kAlgorithms; ++algorithm) {
        v.algorithm = algorithm;
        v.runEffect(x.data(), x.data(), l.data(), r.data(), 512, 120.0f);
    }
    v.reset();
    EXPECT_EQ(allocations.count(), 0u);
}

// --- Tanks ----------------------------------------------------------------------------------

// With no modulation the tank lines keep their times at every rate: the impulse reaches the second
// allpass of each half after 4453 and 4453 + 3720 + 4217 samples at 44.1 kHz, stretched with the
// rate, and the tank records hold the longest tap even below 38 kHz.
TEST(QXDigiVerbTest, PlateTankLinesKeepTheirTimesAtEveryRate) {
    for (float rate : {22050.0f, 32000.0f, 44100.0f, 48000.0f, 96000.0f}) {
        QXDigiVerb v(rate);
        v.smoothedDecay = 0.5f;
        v.smoothedModDepth = 0.0f;
        v.smoothedSize = 1.0f;
        EXPECT_GE(v.records.tankAllpass[0]->length, 7618) << rate;
        EXPECT_GE(v.records.tankLine[0]->length, 4479) << rate;
        const double stretch = rate / 44100.0;
        std::vector<float> intoA2, intoB2;
        for (int n = 0; n < static_cast<int>(12500 * stretch); ++n) {
            float l = 0.0f, r = 0.0f;
            v.doDatorro(n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f, &l, &r);
            ASSERT_TRUE(std::isfinite(l) && std::isfinite(r));
            intoA2.push_back(digiVerbLastWrite(v.records.tankAllpass[QXDigiVerb::kTankA2].get()));
            intoB2.push_back(digiVerbLastWrite(v.records.tankAllpass[QXDigiVerb::kTankB2].get()));
        }
        const float peakA2 = effects_test::peak(intoA2), peakB2 = effects_test::peak(intoB2);
        ASSERT_GT(peakB2, 0.0f) << rate;
        EXPECT_NEAR(digiVerbFirstWrite(intoA2, 0.01f * peakA2), 4453 * stretch, 3.0) << rate;
        EXPECT_NEAR(digiVerbFirstWrite(intoB2, 0.01f * peakB2), (4453 + 3720 + 4217) * stretch, 3.0) << rate;
    }
}

// The plate and the resonator ring as long at 48 and 96 kHz as at 44.1 kHz: their tails fall as
// many decibels from 0.25 s to 1.25 s (within 10 %; a tank of fixed sample counts falls twice as
// far at 96 kHz).
TEST(QXDigiVerbTest, PlateAndResonatorDecayAsLongAtEveryRate) {
    for (const int algorithm : {0, 7}) {
        double reference = 0.0;
        for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
            QXDigiVerb v(rate);
            v.prepare(rate, 4096);
            digiVerbWetOnly(v, algorithm);
            digiVerbSettle(v);
            const auto x = effects_test::impulse(static_cast<std::size_t>(1.5 * rate), 0.9f);
            const auto out = effects_test::render(v, x, x);
            const auto levelDb = [&](double at) {
                const auto from = out.left.begin() + static_cast<long>(at * rate);
                const std::vector<float> window(from, from + static_cast<long>(0.05 * rate));
                return 20.0 * std::log10(effects_test::rmsOf(window));
            };
            const double fall = levelDb(0.25) - levelDb(1.25);
            if (rate == 44100.0f) reference = fall;
            EXPECT_NEAR(fall, reference, 0.1 * reference) << "algorithm " << algorithm << " at " << rate;
        }
        EXPECT_GT(reference, 10.0) << algorithm;
    }
}

// At decay 0 the tank passes the input once: nothing reaches the lines after the first.
TEST(QXDigiVerbTest, PlateTankAtDecayZeroMakesASinglePass) {
    for (float decayValue : {0.0f, 0.5f}) {
        QXDigiVerb v(kDigiVerbTestRate);
        v.smoothedDecay = decayValue;
        float l = 0.0f, r = 0.0f, energy = 0.0f;
        for (int n = 0; n < 20000; ++n) {
            v.doDatorro(n == 0 ? 1.0f : 0.0f, n == 0 ? 1.0f : 0.0f, &l, &r);
            energy += l * l + r * r;
        }
        EXPECT_GT(energy, 0.0f);
        EXPECT_FALSE(digiVerbSilent(v.records.tankLine[QXDigiVerb::kTankA1].get()));
        for (int half : {QXDigiVerb::kTankA2, QXDigiVerb::kTankB1, QXDigiVerb::kTankB2}) {
            EXPECT_EQ(digiVerbSilent(v.records.tankAllpass[half].get()), decayValue == 0.0f) << half;
            EXPECT_EQ(digiVerbSilent(v.records.tankLine[half].get()), decayValue == 0.0f) << half;
        }
    }
}

// The resonator reads the second-half allpasses without writing them: silent after a reset,
// what the plate left otherwise.
TEST(QXDigiVerbTest, ResonatorSecondHalfTapsAreSilentAfterAReset) {
    const auto in = effects_test::noise(24000, 13, 0.4f);
    std::vector<float> outs[2];
    for (int clear = 0; clear < 2; ++clear) {
        QXDigiVerb v(kDigiVerbTestRate);
        v.smoothedDecay = 0.7f;
        float l = 0.0f, r = 0.0f;
        for (float x : in) v.doDatorro(x, x, &l, &r);
        if (clear) v.reset();
        v.smoothedSize = 0.5f;
        for (float x : in) {
            v.doResoVerb(x, 0.5f * x, &l, &r);
            ASSERT_EQ(l, r);
            outs[clear].push_back(l);
        }
        EXPECT_EQ(digiVerbSilent(v.records.tankAllpass[QXDigiVerb::kTankB1].get()), clear == 1);
        EXPECT_EQ(digiVerbSilent(v.records.tankAllpass[QXDigiVerb::kTankB2].get()), clear == 1);
        EXPECT_TRUE(effects_test::finite({outs[clear], outs[clear]}));
    }
    EXPECT_GT(effects_test::rmsOf(outs[1]), 1e-3);
    EXPECT_NE(outs[0], outs[1]);
}

TEST(QXDigiVerbTest, CrossFedPlateRingsAndDiesAway) {
    QXDigiVerb v(kDigiVerbTestRate);
    v.smoothedDecay = 0.6f;
    v.smoothedSize = 0.5f;
    std::vector<float> left, right;
    for (int n = 0; n < 4 * 48000; ++n) {
        float l = 0.0f, r = 0.0f;
        v.doEchoVerb(n == 0 ? 1.0f : 0.0f, n == 0 ? 0.5f : 0.0f, &l, &r);
        left.push_back(l);
        right.push_back(r);
    }
    ASSERT_TRUE(effects_test::finite({left, right}));
    const double early = effects_test::rmsOf(std::vector<float>(left.begin(), left.begin() + 24000));
    const double late = effects_test::rmsOf(std::vector<float>(left.end() - 24000, left.end()));
    EXPECT_GT(early, 1e-3);
    EXPECT_LT(late, early * 1e-3);
    EXPECT_NE(left, right);
}

// Size 0 taps the write slot itself; larger sizes tap back along the buffer, wrapped modulo its
// length whatever the rate and size.
TEST(QXDigiVerbTest, EarlyReflectionsTapTheBufferModuloItsLength) {
    {
        QXDigiVerb v(kDigiVerbTestRate);
        v.smoothedSize = 0.0f;
        for (float x : {0.5f, -0.3f, 1.0f}) {
            float l = 0.0f, r = 0.0f;
            v.doEarlyReflections(x, 0.9f, &l, &r);
            EXPECT_FLOAT_EQ(l, 0.841f * x);
            EXPECT_EQ(l, r);
        }
    }
    // at 8 kHz (16000 slots) and size 1, the taps 16010, 16340, 16605 and 17575 samples back
    // wrap to 10, 340, 605 and 1575
    struct Tap {
        int at;
        float gain;
    } taps[] = {{10, 0.176f}, {340, 0.142f}, {605, 0.167f}, {950, 0.841f}, {1575, 0.134f}, {4745, 0.504f}};
    QXDigiVerb v(8000.0f);
    v.smoothedSize = 1.0f;
    std::vector<float> out;
    for (int n = 0; n < 6000; ++n) {
        float l = 0.0f, r = 0.0f;
        v.doEarlyReflections(n == 0 ? 1.0f : 0.0f, 0.0f, &l, &r);
        out.push_back(l);
    }
    for (const Tap& t : taps) EXPECT_FLOAT_EQ(out[static_cast<std::size_t>(t.at)], t.gain) << t.at;
    for (float s : {3.0f, 10.0f, 1e9f}) {
        v.smoothedSize = s;
        for (int n = 0; n < 20000; ++n) {
            float l = 0.0f, r = 0.0f;
            v.doEarlyReflections(0.5f, 0.0f, &l, &r);
            ASSERT_TRUE(std::isfinite(l)) << s;
        }
    }
}

namespace {

// Settings of the stage-wise comparison at a frame of its render: steps at fixed frames.
template <typename Verb>
void digiVerbScheduledSettings(Verb& v, std::size_t at, std::size_t length, const std::vector<int>& algorithms) {
    const double f = static_cast<double>(at) / static_cast<double>(length);
    v.algorithm = algorithms[std::min(algorithms.size() - 1, static_cast<std::size_t>(f * algorithms.size()))];
    v.size = f < 0.25 ? 0.25f : 0.7f;
    v.decay = f < 0.5 ? 0.7f : 0.4f;
    v.mixAmount = f < 0.33 ? 0.5f : 0.8f;
    v.modDepth = f < 0.6 ? 0.5f : 0.1f;
    v.width = f < 0.7 ? 0.5f : 0.9f;
    v.damping = f < 0.45 ? 0.0f : 0.3f;
    v.diffusion = f < 0.55 ? 0.5f : 0.7f;
    // through the bypass, a pre-delay shorter than a sub-block and back
    v.preDelay = f < 0.8 ? 40.0f : (f < 0.85 ? 0.05f : (f < 0.92 ? 1.0f : 5.0f));
    v.lowShelfGain = f < 0.4 ? 0.0f : 6.0f;
    v.highShelfGain = f < 0.65 ? 0.0f : -4.0f;
}

// A case of the stage-wise comparison: the algorithms stepped through, the block sizes in turn,
// the rate, and the size held throughout when not negative.
struct StageCase {
    std::vector<int> algorithms;
    std::vector<int> blocks;
    float rate;
    float size = -1.0f;  // the scheduled sizes when negative
};

// An impulse with a noise burst on the left, a sine with one on the right from `burstRightAt`.
std::array<std::vector<float>, 2> stageInput(std::size_t length, std::size_t burstRightAt) {
    std::array<std::vector<float>, 2> in = {effects_test::impulse(length, 0.8f),
                                           effects_test::sine(length, 220.0, kDigiVerbTestRate, 0.3f)};
    const auto burstL = effects_test::noise(2400, 9, 0.4f);
    const auto burstR = effects_test::noise(1200, 10, 0.5f);
    for (std::size_t i = 0; i < burstL.size(); ++i) in[0][1000 + i] += burstL[i];
    for (std::size_t i = 0; i < burstR.size(); ++i) in[1][burstRightAt + i] += burstR[i];
    return in;
}

// Renders `in` through the effect (into `out`) and the per-frame reference (into `expected`)
// with the case's blocks and scheduled settings.
void renderStageCase(const StageCase& c, const std::array<std::vector<float>, 2>& in,
                     std::array<std::vector<float>, 2>& out, std::array<std::vector<float>, 2>& expected) {
    const std::size_t length = in[0].size();
    QXDigiVerb v(c.rate);
    DigiVerbReference reference(c.rate);
    v.prepare(c.rate, 1000);
    reference.prepare(c.rate, 1000);
    out = in;
    expected = in;
    std::size_t at = 0;
    for (std::size_t b = 0; at < length; ++b) {
        const int n = static_cast<int>(std::min<std::size_t>(c.blocks[b % c.blocks.size()], length - at));
        digiVerbScheduledSettings(v, at, length, c.algorithms);
        digiVerbScheduledSettings(reference, at, length, c.algorithms);
        if (c.size >= 0.0f) v.size = reference.size = c.size;
        v.runEffect(out[0].data() + at, out[1].data() + at, out[0].data() + at, out[1].data() + at, n, 120.0f);
        reference.runEffect(expected[0].data() + at, expected[1].data() + at, expected[0].data() + at,
                            expected[1].data() + at, n, 120.0f);
        at += static_cast<std::size_t>(n);
    }
}

std::string stageCaseLabel(const StageCase& c) {
    return "algorithms from " + std::to_string(c.algorithms[0]) + " (" + std::to_string(c.algorithms.size()) +
           "), blocks of " + std::to_string(c.blocks[0]) + " at " + std::to_string(c.rate) + " size " +
           std::to_string(c.size);
}

}  // namespace

// The rooms and the spring run stage by stage over sub-blocks; the per-frame reference renders
// the same input (an impulse, noise bursts and a sine) with the settings and the algorithm
// stepped mid-render, in blocks of 1, 64, 256, 1000 and odd sizes, and at a rate low enough for
// the shortest allpasses and the chorus to read inside a sub-block, and lower still with the
// rooms at their smallest, where the shortest combs read inside a sub-block beside longer ones:
// the difference stays 80 dB below the signal on both channels.
TEST(QXDigiVerbTest, StageWiseRenderFollowsTheFrameByFrameReference) {
    const auto in = stageInput(24000, 9000);
    const std::vector<std::vector<int>> sequences = {{1}, {2}, {3}, {5}, {8}, {1, 2, 3, 8, 4, 5, 0, 1, 6, 3, 7, 2, 8, 5}};
    const std::vector<std::vector<int>> blockings = {{1}, {64}, {256}, {1000}, {37, 129, 3, 500, 65}};
    std::vector<StageCase> cases;
    for (const auto& algorithms : sequences)
        for (const auto& blocks : blockings) cases.push_back({algorithms, blocks, kDigiVerbTestRate});
    cases.push_back({sequences.back(), {64, 200}, 8000.0f});
    cases.push_back({{1, 8, 3, 2}, {64, 200}, 4000.0f, 0.0f});
    for (const StageCase& c : cases) {
        std::array<std::vector<float>, 2> out, expected;
        renderStageCase(c, in, out, expected);
        const std::string label = stageCaseLabel(c);
        for (int ch = 0; ch < 2; ++ch) {
            double signal = 0.0, error = 0.0;
            for (std::size_t i = 0; i < out[ch].size(); ++i) {
                ASSERT_TRUE(std::isfinite(out[ch][i])) << label << " at " << i;
                const double e = static_cast<double>(out[ch][i]) - expected[ch][i];
                signal += static_cast<double>(expected[ch][i]) * expected[ch][i];
                error += e * e;
            }
            ASSERT_GT(signal, 1.0) << label;
            const double db = 10.0 * std::log10(std::max(error, 1e-30) / signal);
            EXPECT_LT(db, -80.0) << label << " channel " << ch;
        }
    }
}

// The plate, the resonator, the half-rate room and the echo room run stage by stage too. The plate
// and the resonator take the same operations in the same order frame for frame: their render
// equals the per-frame reference sample for sample. The rooms' combs run vectorised with their
// feedback power and cosine weight from series: their difference stays 100 dB below the signal.
// The settings step mid-render, blocks come in every size, the rates reach down to where the
// rooms' short lines read inside a sub-block, and the algorithms switch between blocks.
TEST(QXDigiVerbTest, TanksAndHeldRoomsFollowTheFrameByFrameReference) {
    const auto in = stageInput(12000, 5000);
    const std::vector<StageCase> cases = {
        {{0}, {256}, 48000.0f},  {{0}, {1}, 48000.0f},    {{0}, {37, 129, 3, 500, 65}, 44100.0f},
        {{7}, {256}, 48000.0f},  {{7}, {1000}, 48000.0f}, {{7}, {37, 129, 3, 500, 65}, 22050.0f},
        {{0, 7, 0, 7}, {64, 200}, 48000.0f},              {{0, 7}, {65, 200, 7}, 4000.0f},
        // the plate's farthest taps within a sub-block of the allpass lines' ends
        {{0, 7}, {64, 200}, 4000.0f, 1.0f},
        {{4}, {256}, 48000.0f},  {{4}, {1}, 48000.0f},    {{4}, {37, 129, 3, 500, 65}, 44100.0f},
        {{6}, {256}, 48000.0f},  {{6}, {1000}, 48000.0f}, {{6}, {37, 129, 3, 500, 65}, 22050.0f},
        {{0, 4, 7, 6, 4, 0, 6, 7}, {64, 200}, 48000.0f},  {{6, 4, 0, 7}, {65, 200, 7}, 4000.0f},
    };
    for (const StageCase& c : cases) {
        const bool exact = std::all_of(c.algorithms.begin(), c.algorithms.end(), [](int a) { return a == 0 || a == 7; });
        std::array<std::vector<float>, 2> out, expected;
        renderStageCase(c, in, out, expected);
        const std::string label = stageCaseLabel(c);
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_GT(effects_test::rmsOf(expected[ch]), 1e-3) << label;
            double signal = 0.0, error = 0.0;
            for (std::size_t i = 0; i < out[ch].size(); ++i) {
                if (exact) {
                    ASSERT_EQ(out[ch][i], expected[ch][i]) << label << " channel " << ch << " at " << i;
                }
                ASSERT_TRUE(std::isfinite(out[ch][i])) << label << " at " << i;
                const double e = static_cast<double>(out[ch][i]) - expected[ch][i];
                signal += static_cast<double>(expected[ch][i]) * expected[ch][i];
                error += e * e;
            }
            EXPECT_LT(10.0 * std::log10(std::max(error, 1e-30) / signal), -100.0) << label << " channel " << ch;
        }
    }
}

// The half-rate room and the spring count their pairs from the reset on, across blocks: blocks of
// odd and changing sizes, and single frames, render what blocks of 256 render, to the bit, with
// the mod depth and the pre-delay gliding.
TEST(QXDigiVerbTest, HalfRateAlgorithmsRenderAlikeAtAnyBlockSize) {
    const auto in = stageInput(9000, 3000);
    for (const int algorithm : {4, 5}) {
        const auto renderInBlocks = [&](const std::vector<int>& blocks) {
            QXDigiVerb v(kDigiVerbTestRate);
            digiVerbWetOnly(v, algorithm);
            v.modDepth = 0.5f;
            v.preDelay = 20.0f;
            std::array<std::vector<float>, 2> out = in;
            for (std::size_t at = 0, b = 0; at < in[0].size(); ++b) {
                const int n = static_cast<int>(std::min<std::size_t>(blocks[b % blocks.size()], in[0].size() - at));
                v.runEffect(out[0].data() + at, out[1].data() + at, out[0].data() + at, out[1].data() + at, n,
                            120.0f);
                at += static_cast<std::size_t>(n);
            }
            return out;
        };
        const auto expected = renderInBlocks({256});
        ASSERT_GT(effects_test::rmsOf(expected[0]), 1e-3) << "algorithm " << algorithm;
        for (const std::vector<int>& blocks : std::vector<std::vector<int>>{{1}, {61}, {5, 8, 3, 1, 7, 6, 129, 64}}) {
            const auto out = renderInBlocks(blocks);
            for (int ch = 0; ch < 2; ++ch)
                for (std::size_t i = 0; i < out[ch].size(); ++i)
                    ASSERT_EQ(out[ch][i], expected[ch][i]) << "algorithm " << algorithm << ", blocks of " << blocks[0]
                                                           << ", channel " << ch << " at " << i;
        }
    }
}

#include "engine/effects/QXEcoVerb.h"

#include "engine/core/QXDSPEngineContext.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kEcoVerbRate = 48000.0f;
constexpr float kEcoVerbNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kEcoVerbInf = std::numeric_limits<float>::infinity();

struct EcoVerbStereo {
    std::vector<float> left;
    std::vector<float> right;
};

// A reverb that outputs its wet signal alone.
std::unique_ptr<QXEcoVerb> makeVerb(float rate = kEcoVerbRate) {
    auto verb = std::make_unique<QXEcoVerb>(rate);
    verb->mix = 100.0f;
    return verb;
}

// Runs both channels through the reverb in place, block by block.
EcoVerbStereo ecoVerbRender(QXEcoVerb& verb, const std::vector<float>& left, const std::vector<float>& right, int block = 512) {
    EcoVerbStereo out{left, right};
    for (std::size_t start = 0; start < out.left.size(); start += static_cast<std::size_t>(block)) {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), out.left.size() - start));
        verb.runEffect(out.left.data() + start, out.right.data() + start, out.left.data() + start,
                       out.right.data() + start, n, 120.0f);
    }
    return out;
}

std::size_t seconds(double s, float rate = kEcoVerbRate) { return static_cast<std::size_t>(s * rate); }

std::vector<float> ecoVerbImpulse(std::size_t length) {
    std::vector<float> x(length, 0.0f);
    x[0] = 1.0f;
    return x;
}

std::vector<float> ecoVerbSilence(std::size_t length) { return std::vector<float>(length, 0.0f); }

std::vector<float> ecoVerbNoise(std::size_t length, unsigned seed = 1) {
    std::vector<float> x(length);
    for (auto& v : x) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return x;
}

// Energy of both channels in consecutive windows.
std::vector<double> windowEnergy(const EcoVerbStereo& y, std::size_t window) {
    std::vector<double> e;
    for (std::size_t start = 0; start + window <= y.left.size(); start += window) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + window; ++i)
            sum += static_cast<double>(y.left[i]) * y.left[i] + static_cast<double>(y.right[i]) * y.right[i];
        e.push_back(sum);
    }
    return e;
}

// Time in seconds from the loudest window until the window energy stays 40 dB below it.
double decayTime(const EcoVerbStereo& y, float rate = kEcoVerbRate) {
    const std::size_t window = seconds(0.05, rate);
    const auto e = windowEnergy(y, window);
    const auto loudest = std::max_element(e.begin(), e.end());
    std::size_t last = static_cast<std::size_t>(loudest - e.begin());
    for (std::size_t i = last; i < e.size(); ++i)
        if (e[i] > *loudest * 1e-4) last = i;
    return static_cast<double>(last - static_cast<std::size_t>(loudest - e.begin()) + 1) * 0.05;
}

std::size_t firstAbove(const std::vector<float>& y, float floor) {
    for (std::size_t i = 0; i < y.size(); ++i)
        if (std::fabs(y[i]) > floor) return i;
    return y.size();
}

}  // namespace

TEST(QXEcoVerbTest, RegistersEightParametersFromTheProcessCounterInTableOrder) {
    struct Row {
        const char* identifier;
        const char* name;
        float minimum, maximum, value;
        QXDSPParameterUnit unit;
        std::vector<std::string> valueNames;
    };
    using U = QXDSPParameterUnit;
    const Row table[] = {{"reverbBypass", "Bypass", 0, 1, 0, U::Boolean, {}},
                         {"reverbMix", "Reverb Mix", 0, 100, 50, U::Percent, {"DRY", "WET"}},
                         {"reverbSize", "Size", 0, 1, 0.25f, U::Generic, {}},
                         {"reverbDecay", "Decay", 0, 1, 0.5f, U::Generic, {}},
                         {"spread", "Spread", 0, 1, 1, U::Generic, {}},
                         {"modAmount", "Mod Amount", 0, 1, 0.5f, U::Generic, {}},
                         {"modFrequency", "Mod Frequency", 0, 10, 1, U::Hertz, {}},
                         {"highpass", "Highpass", 0, 1, 0, U::Generic, {}}};

    const int first = QXDSPEngineContext::current()->addressCounter();
    QXEcoVerb verb(44100.0f);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), first + 8);
    EXPECT_EQ(verb.key, "ecoverb");
    EXPECT_EQ(verb.name, "EcoVerb");

    const auto& list = verb.parameters();
    ASSERT_EQ(list.size(), std::size(table));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const QXDSPParameter& p = *list[i];
        const Row& row = table[i];
        SCOPED_TRACE(row.identifier);
        EXPECT_EQ(p.identifier, row.identifier);
        EXPECT_EQ(p.name, row.name);
        EXPECT_EQ(p.address, first + static_cast<int>(i));
        EXPECT_EQ(p.minimum, row.minimum);
        EXPECT_EQ(p.maximum, row.maximum);
        EXPECT_EQ(p.value, row.value);
        EXPECT_EQ(p.normalized, row.value / row.maximum);
        EXPECT_EQ(p.unit, row.unit);
        EXPECT_EQ(p.valueNames, row.valueNames);
    }
    EXPECT_EQ(&verb.bypass, list[0]);
    EXPECT_EQ(&verb.mix, list[1]);
    EXPECT_EQ(&verb.highpass, list[7]);
}

TEST(QXEcoVerbTest, BuildsOneSecondLinesSaturatingCombsAndThreeInputFilters) {
    QXEcoVerb verb(44100.0f);
    for (const AllpassLine* line : {verb.d1.get(), verb.d2.get(), verb.d3.get(), verb.d4.get(), verb.a1.get(),
                                    verb.a2.get(), verb.b1.get(), verb.b2.get()})
        EXPECT_EQ(line->length, 44100);
    for (const UniCombLine* line : {verb.la.get(), verb.lb.get(), verb.oa.get(), verb.ob.get()}) {
        EXPECT_EQ(line->length, 44100);
        EXPECT_EQ(line->linear, 0);
    }
    EXPECT_EQ(verb.inputLowPass->type, QXBiquadLowPass);
    EXPECT_EQ(verb.inputLowPass->filterCutoff.value, 15000.0f);
    EXPECT_EQ(verb.inputHighPass->type, QXBiquadHighPass);
    EXPECT_EQ(verb.inputHighPass->filterCutoff.value, 100.0f);
    EXPECT_EQ(verb.variableHighPass->filterCutoff.value, 1.0f);
    EXPECT_EQ(verb.variableHighPass->numChannels, 2);
    EXPECT_EQ(verb.lfoPhase, 0.0f);
}

TEST(QXEcoVerbTest, SampleRatesThatCannotSizeALineAreRejected) {
    for (float rate : {0.0f, -48000.0f, kEcoVerbNaN, kEcoVerbInf, 1e12f}) {
        SCOPED_TRACE(rate);
        EXPECT_THROW(QXEcoVerb{rate}, std::invalid_argument);
    }
}

TEST(QXEcoVerbTest, TankGainIsTheRootOfElevenTenthsOfTheDecay) {
    struct Case {
        float decay;
        float gain;
    };
    // negative and NaN decays give 0 instead of a NaN root
    for (const Case c : {Case{0.5f, 0.7416198f}, Case{1.0f, 1.0488088f}, Case{0.0f, 0.0f}, Case{2.0f, 1.4832397f},
                         Case{-0.5f, 0.0f}, Case{-1e9f, 0.0f}, Case{kEcoVerbNaN, 0.0f}}) {
        SCOPED_TRACE(c.decay);
        EXPECT_NEAR(QXEcoVerb::tankGain(c.decay), c.gain, 1e-6f);
    }
}

TEST(QXEcoVerbTest, MixZeroPassesTheInputUnchanged) {
    auto verb = makeVerb();
    verb->mix = 0.0f;
    const auto l = ecoVerbNoise(seconds(0.5), 1);
    const auto r = ecoVerbNoise(seconds(0.5), 2);
    const EcoVerbStereo out = ecoVerbRender(*verb, l, r);
    EXPECT_EQ(out.left, l);
    EXPECT_EQ(out.right, r);
}

TEST(QXEcoVerbTest, MixFollowsTheEqualPowerLawOverTheUnfilteredInput) {
    const auto l = ecoVerbNoise(seconds(0.5), 3);
    const auto r = ecoVerbNoise(seconds(0.5), 4);
    auto wet = makeVerb();
    auto half = makeVerb();
    half->mix = 50.0f;
    const EcoVerbStereo w = ecoVerbRender(*wet, l, r);
    const EcoVerbStereo h = ecoVerbRender(*half, l, r);
    const float c = std::cos(0.25f * 3.14159265f);
    for (std::size_t i = 0; i < l.size(); ++i) {
        // at mix 100 the dry weight is cos(π/2) in single precision, about -4.4e-8
        ASSERT_NEAR(h.left[i], c * l[i] + c * w.left[i], 1e-5f) << i;
        ASSERT_NEAR(h.right[i], c * r[i] + c * w.right[i], 1e-5f) << i;
    }
}

TEST(QXEcoVerbTest, BypassLeavesTheOutputsAloneAndFreezesTheTank) {
    auto verb = makeVerb();
    auto reference = makeVerb();
    const auto hit = ecoVerbImpulse(seconds(0.2));
    ecoVerbRender(*verb, hit, hit);
    ecoVerbRender(*reference, hit, hit);

    verb->bypass = 1.0f;
    std::vector<float> outL(512, 7.0f), outR(512, 7.0f);
    const auto in = ecoVerbNoise(512);
    verb->runEffect(in.data(), in.data(), outL.data(), outR.data(), 512, 120.0f);
    EXPECT_EQ(outL, std::vector<float>(512, 7.0f));
    EXPECT_EQ(outR, std::vector<float>(512, 7.0f));

    verb->bypass = 0.0f;
    const EcoVerbStereo after = ecoVerbRender(*verb, ecoVerbSilence(seconds(0.3)), ecoVerbSilence(seconds(0.3)));
    const EcoVerbStereo expected = ecoVerbRender(*reference, ecoVerbSilence(seconds(0.3)), ecoVerbSilence(seconds(0.3)));
    EXPECT_GT(testing_signal::rms(after.left), 1e-4);
    EXPECT_EQ(after.left, expected.left);
    EXPECT_EQ(after.right, expected.right);
}

TEST(QXEcoVerbTest, FirstArrivalsSitAtTheTapPositionsScaledBySize) {
    struct Case {
        float size;
        bool rightInput;
        float left;   // tap position in samples before scaling
        float right;
    };
    // The left input reaches A1 at once (its taps: -A1(1990) left, A1(353) right); the right input
    // enters B1 undiffused (B1(266) left, -B1(2111) right).
    const Case cases[] = {{0.0f, false, 1990, 353}, {0.25f, false, 1990, 353}, {1.0f, false, 1990, 353},
                          {0.0f, true, 266, 2111},  {0.25f, true, 266, 2111},  {1.0f, true, 266, 2111}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "size " << c.size << (c.rightInput ? " right" : " left"));
        auto verb = makeVerb();
        verb->size = c.size;
        verb->modAmount = 0.0f;
        const std::size_t n = seconds(0.2);
        const EcoVerbStereo out = c.rightInput ? ecoVerbRender(*verb, ecoVerbSilence(n), ecoVerbImpulse(n)) : ecoVerbRender(*verb, ecoVerbImpulse(n), ecoVerbSilence(n));
        const float k = 0.1f + 2.0f * c.size;
        // a tap reads behind the next write, and its neighbour wraps at length - 1: a tap of D
        // samples shows its first trace about two samples before D
        EXPECT_NEAR(static_cast<double>(firstAbove(out.left, 1e-5f)), c.left * k - 2.0f, 1.5);
        EXPECT_NEAR(static_cast<double>(firstAbove(out.right, 1e-5f)), c.right * k - 2.0f, 1.5);
    }
}

TEST(QXEcoVerbTest, DecayZeroStopsRecirculationAndNegativeDecaysActAsZero) {
    const std::size_t n = seconds(2.0);
    EcoVerbStereo zero;
    for (float decay : {0.0f, -0.4f, -1e9f, kEcoVerbNaN}) {
        SCOPED_TRACE(decay);
        auto verb = makeVerb();
        verb->decay = decay;
        const EcoVerbStereo out = ecoVerbRender(*verb, ecoVerbImpulse(n), ecoVerbSilence(n));
        ASSERT_TRUE(testing_signal::allFinite(out.left));
        ASSERT_TRUE(testing_signal::allFinite(out.right));
        const auto e = windowEnergy(out, seconds(0.25));
        EXPECT_LT(e[4], 1e-10 * e[0]);  // past 1 s nothing is left
        if (decay == 0.0f) {
            zero = out;
        } else {
            EXPECT_EQ(out.left, zero.left);
        }
    }
}

TEST(QXEcoVerbTest, TailDecaysAndLastsLongerWithALargerDecay) {
    const std::size_t n = seconds(8.0);
    double previous = 0.0;
    for (float decay : {0.2f, 0.5f, 0.8f}) {
        SCOPED_TRACE(decay);
        auto verb = makeVerb();
        verb->decay = decay;
        const EcoVerbStereo out = ecoVerbRender(*verb, ecoVerbImpulse(n), ecoVerbImpulse(n));
        ASSERT_TRUE(testing_signal::allFinite(out.left));
        const double t = decayTime(out);
        EXPECT_GT(t, previous * 1.3);
        previous = t;
        const auto e = windowEnergy(out, seconds(0.5));
        EXPECT_LT(e.back(), 1e-6 * *std::max_element(e.begin(), e.end()));  // silent at the end
    }
}

TEST(QXEcoVerbTest, GainAboveOneIsHeldByTheSaturatingDelays) {
    for (float decay : {1.0f, 3.0f, 50.0f}) {
        SCOPED_TRACE(decay);
        auto verb = makeVerb();
        verb->decay = decay;
        const auto in = ecoVerbNoise(seconds(5.0), 11);
        const EcoVerbStereo out = ecoVerbRender(*verb, in, in, 4096);
        ASSERT_TRUE(testing_signal::allFinite(out.left));
        ASSERT_TRUE(testing_signal::allFinite(out.right));
        EXPECT_LT(testing_signal::peak(out.left), 50.0f * std::max(1.0f, decay));
    }
}

TEST(QXEcoVerbTest, ModAmountZeroFixesTheModulatedAllpasses) {
    const auto l = ecoVerbNoise(seconds(1.0), 5);
    const auto r = ecoVerbNoise(seconds(1.0), 6);
    auto renderAt = [&](float amount, float hz) {
        auto verb = makeVerb();
        verb->modAmount = amount;
        verb->modFrequency = hz;
        return ecoVerbRender(*verb, l, r);
    };
    EXPECT_EQ(renderAt(0.0f, 1.0f).left, renderAt(0.0f, 7.0f).left);
    EXPECT_NE(renderAt(0.5f, 1.0f).left, renderAt(0.5f, 7.0f).left);
}

TEST(QXEcoVerbTest, ResetSilencesTheTailOnceTheDiffusionHasDiedDown) {
    auto verb = makeVerb();
    auto reference = makeVerb();
    // 0.3 s after the impulse the diffusion lines, which reset leaves alone, are silent
    const auto hit = ecoVerbImpulse(seconds(0.3));
    ecoVerbRender(*verb, hit, hit);
    ecoVerbRender(*reference, hit, hit);
    verb->reset();
    const EcoVerbStereo cleared = ecoVerbRender(*verb, ecoVerbSilence(seconds(1.0)), ecoVerbSilence(seconds(1.0)));
    const EcoVerbStereo ringing = ecoVerbRender(*reference, ecoVerbSilence(seconds(1.0)), ecoVerbSilence(seconds(1.0)));
    const double before = windowEnergy(ringing, seconds(0.5))[0];
    const double after = windowEnergy(cleared, seconds(0.5))[0];
    EXPECT_GT(before, 1e-3);
    // what the kept tank low-pass states seed is more than 40 dB down
    EXPECT_LT(after, 1e-4 * before);
}

TEST(QXEcoVerbTest, VariableHighPassFollowsTheParameterAndNeverGoesBelowOneHertz) {
    struct Case {
        float value;
        float cutoff;
    };
    for (const Case c : {Case{0.0f, 1.0f}, Case{0.5f, 2501.0f}, Case{1.0f, 5001.0f}, Case{-0.3f, 1.0f},
                         Case{-1e9f, 1.0f}, Case{kEcoVerbNaN, 1.0f}, Case{-kEcoVerbInf, 1.0f}}) {
        SCOPED_TRACE(c.value);
        auto verb = makeVerb();
        verb->highpass = c.value;
        const EcoVerbStereo out = ecoVerbRender(*verb, ecoVerbNoise(2048), ecoVerbNoise(2048));
        EXPECT_EQ(verb->variableHighPass->filterCutoff.value, c.cutoff);
        EXPECT_TRUE(testing_signal::allFinite(out.left));
    }
}

TEST(QXEcoVerbTest, LowSampleRatesStayStable) {
    // the tank's 20 kHz low-pass would sit above Nyquist here
    for (float rate : {22050.0f, 32000.0f, 8000.0f}) {
        SCOPED_TRACE(rate);
        auto verb = makeVerb(rate);
        const auto in = ecoVerbNoise(seconds(2.0, rate), 12);
        const EcoVerbStereo out = ecoVerbRender(*verb, in, in);
        ASSERT_TRUE(testing_signal::allFinite(out.left));
        ASSERT_TRUE(testing_signal::allFinite(out.right));
        EXPECT_LT(testing_signal::peak(out.left), 50.0f);
    }
}

TEST(QXEcoVerbTest, HostileParameterValuesKeepTheOutputFinite) {
    const char* identifiers[] = {"reverbMix", "reverbSize", "reverbDecay", "spread",
                                 "modAmount", "modFrequency", "highpass"};
    const float values[] = {kEcoVerbNaN, kEcoVerbInf, -kEcoVerbInf, -1e9f, 1e9f};
    for (const char* id : identifiers) {
        for (float v : values) {
            SCOPED_TRACE(testing::Message() << id << " = " << v);
            auto verb = makeVerb();
            *verb->parameterForIdentifier(id) = v;
            const auto in = ecoVerbNoise(seconds(0.5), 13);
            const EcoVerbStereo out = ecoVerbRender(*verb, in, in);
            ASSERT_TRUE(testing_signal::allFinite(out.left));
            ASSERT_TRUE(testing_signal::allFinite(out.right));
            EXPECT_GE(verb->lfoPhase, 0.0f);
            EXPECT_LE(verb->lfoPhase, 6.2832f);

            // back to the defaults, the tail of fresh input is finite and dies away
            *verb->parameterForIdentifier(id) = verb->parameterForIdentifier(id) == &verb->mix ? 100.0f : 0.5f;
            verb->modFrequency = 1.0f;
            const EcoVerbStereo later = ecoVerbRender(*verb, in, in);
            ASSERT_TRUE(testing_signal::allFinite(later.left));
        }
    }
}

TEST(QXEcoVerbTest, LongBlocksRunInSlicesWithTheSameResult) {
    const auto l = ecoVerbNoise(10000, 14);
    const auto r = ecoVerbNoise(10000, 15);
    auto whole = makeVerb();
    auto pieces = makeVerb();
    const EcoVerbStereo a = ecoVerbRender(*whole, l, r, 10000);
    const EcoVerbStereo b = ecoVerbRender(*pieces, l, r, 256);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// The modulated allpasses read a run at once while their positions step through consecutive
// entries, else frame by frame: one-frame calls, odd calls and long calls split the runs (and
// meet the line's wrap) at different frames and must give the same samples. Also with a tank
// short enough that the modulated delays cut the runs below a block (and below a 16-frame call),
// and with halves so far apart that the LFO's readings leave the fast sine's range.
TEST(QXEcoVerbTest, FullyModulatedAllpassesReadAlikeWhateverTheCallSize) {
    const struct {
        const char* name;
        float delayScale, spread;
        double seconds;
    } cases[] = {
        {"plain", 1.0f, 1.0f, 2.2},  // past two turns of the one-second lines
        {"short tank", 0.3f, 1.0f, 0.5},
        {"tank runs shorter than a short call", 0.02f, 1.0f, 0.5},
        {"halves far apart", 1.0f, 2000.0f, 0.5},
    };
    for (const auto& c : cases) {
        const std::size_t length = seconds(c.seconds);
        const auto l = ecoVerbNoise(length, 17);
        const auto r = ecoVerbNoise(length, 18);
        auto renderIn = [&](int block) {
            auto verb = makeVerb();
            verb->modAmount = 1.0f;
            verb->modFrequency = 10.0f;
            verb->delayScale = c.delayScale;
            verb->spread.value = c.spread;
            return ecoVerbRender(*verb, l, r, block);
        };
        const EcoVerbStereo reference = renderIn(1);
        for (int block : {7, 16, 64, 256, 4096}) {
            const EcoVerbStereo y = renderIn(block);
            EXPECT_EQ(y.left, reference.left) << c.name << ", block " << block;
            EXPECT_EQ(y.right, reference.right) << c.name << ", block " << block;
        }
    }
}

// What a block derives from the settings is kept between calls: a setting changed between two
// calls must reach the next one, which then differs from a plate left alone.
TEST(QXEcoVerbTest, ASettingChangedBetweenCallsReachesTheNextCall) {
    const struct {
        const char* setting;
        void (*change)(QXEcoVerb&);
    } cases[] = {
        {"size", [](QXEcoVerb& v) { v.size = 0.9f; }},
        {"decay", [](QXEcoVerb& v) { v.decay = 0.9f; }},
        {"spread", [](QXEcoVerb& v) { v.spread = 0.2f; }},
        {"modFrequency", [](QXEcoVerb& v) { v.modFrequency = 7.0f; }},
        {"mix", [](QXEcoVerb& v) { v.mix = 40.0f; }},
        {"diffusion time", [](QXEcoVerb& v) { v.diffusionTimes[2] = 0.004f; }},
        {"delay scale", [](QXEcoVerb& v) { v.delayScale = 0.5f; }},
    };
    const std::size_t half = 4096;
    const auto l = ecoVerbNoise(2 * half, 19);
    const auto r = ecoVerbNoise(2 * half, 20);
    const std::vector<float> firstL(l.begin(), l.begin() + half), firstR(r.begin(), r.begin() + half);
    const std::vector<float> secondL(l.begin() + half, l.end()), secondR(r.begin() + half, r.end());
    auto kept = makeVerb();
    ecoVerbRender(*kept, firstL, firstR, 256);
    const EcoVerbStereo unchanged = ecoVerbRender(*kept, secondL, secondR, 256);
    for (const auto& c : cases) {
        auto verb = makeVerb();
        ecoVerbRender(*verb, firstL, firstR, 256);
        c.change(*verb);
        const EcoVerbStereo after = ecoVerbRender(*verb, secondL, secondR, 256);
        EXPECT_TRUE(testing_signal::allFinite(after.left) && testing_signal::allFinite(after.right)) << c.setting;
        EXPECT_NE(after.left, unchanged.left) << c.setting;
        EXPECT_NE(after.right, unchanged.right) << c.setting;
    }
}

// How far back the lines read decides where a run may skip the checks at the lines' ends: a
// setting that moves the reads further back between short calls must move that too. Short and
// long calls match across the change and past the lines' next turn, where the reads pass the start.
TEST(QXEcoVerbTest, ShortCallsRenderAsLongOnesAfterTheReadsMoveFurtherBack) {
    const struct {
        const char* name;
        void (*before)(QXEcoVerb&);
        void (*after)(QXEcoVerb&);
    } cases[] = {
        {"tank delays", [](QXEcoVerb& v) { v.delayScale = 0.3f; }, [](QXEcoVerb& v) { v.delayScale = 1.0f; }},
        {"diffusion times", [](QXEcoVerb&) {}, [](QXEcoVerb& v) { v.diffusionTimes[1] = 0.02f; }},
    };
    const std::size_t change = 4096;
    const std::size_t length = seconds(1.15);
    const auto l = ecoVerbNoise(length, 23);
    const auto r = ecoVerbNoise(length, 24);
    const std::vector<float> firstL(l.begin(), l.begin() + change), firstR(r.begin(), r.begin() + change);
    const std::vector<float> secondL(l.begin() + change, l.end()), secondR(r.begin() + change, r.end());
    for (const auto& c : cases) {
        auto renderIn = [&](int block) {
            auto verb = makeVerb();
            c.before(*verb);
            ecoVerbRender(*verb, firstL, firstR, block);
            c.after(*verb);
            return ecoVerbRender(*verb, secondL, secondR, block);
        };
        const EcoVerbStereo longCalls = renderIn(256);
        const EcoVerbStereo shortCalls = renderIn(16);
        EXPECT_TRUE(testing_signal::allFinite(shortCalls.left) && testing_signal::allFinite(shortCalls.right))
            << c.name;
        EXPECT_EQ(shortCalls.left, longCalls.left) << c.name;
        EXPECT_EQ(shortCalls.right, longCalls.right) << c.name;
    }
}

// Short calls keep where each output tap reads, which holds for the taps' delays and the lines'
// length alone: size and delay scale changed between short calls, and a reset that moves the tank
// back to its first slot, must reach the taps of the next call. Short calls match long ones given
// the same changes at the same frames, past two turns of the lines.
TEST(QXEcoVerbTest, ShortCallsTapAsLongOnesWhenSizeScaleOrSlotsChange) {
    const struct {
        const char* name;
        void (*change)(QXEcoVerb&, int step);
    } cases[] = {
        {"size", [](QXEcoVerb& v, int step) { v.size = 0.05f + 0.13f * static_cast<float>(step % 7); }},
        {"delay scale", [](QXEcoVerb& v, int step) { v.delayScale = step % 2 ? 0.7f : 1.0f; }},
        {"reset", [](QXEcoVerb& v, int step) {
             if (step % 3 == 2) v.reset();
         }},
    };
    const std::size_t length = seconds(2.2);
    const std::size_t every = 3072;  // frames between changes: whole calls of every size below
    const auto l = ecoVerbNoise(length, 29);
    const auto r = ecoVerbNoise(length, 30);
    for (const auto& c : cases) {
        auto renderIn = [&](int block) {
            auto verb = makeVerb();
            EcoVerbStereo out{l, r};
            for (std::size_t start = 0; start < length; start += static_cast<std::size_t>(block)) {
                if (start > 0 && start % every == 0) c.change(*verb, static_cast<int>(start / every));
                const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), length - start));
                verb->runEffect(out.left.data() + start, out.right.data() + start, out.left.data() + start,
                                out.right.data() + start, n, 120.0f);
            }
            return out;
        };
        const EcoVerbStereo longCalls = renderIn(256);
        for (int block : {1, 16, 64}) {
            const EcoVerbStereo shortCalls = renderIn(block);
            EXPECT_EQ(shortCalls.left, longCalls.left) << c.name << ", block " << block;
            EXPECT_EQ(shortCalls.right, longCalls.right) << c.name << ", block " << block;
        }
    }
}

// Short calls move the tank's lines on as one slot while they are at one: every line's slot and
// position after short calls are those after long calls (each position its slot), for lines
// together, a tank line or a diffuser apart, runs of a call passing the lines' end and reads
// reaching back past the lines' start, and the outputs match.
TEST(QXEcoVerbTest, ShortCallsMoveEveryLineAsLongOnes) {
    const struct {
        const char* name;
        void (*prepare)(QXEcoVerb&);
    } cases[] = {
        {"lines together", [](QXEcoVerb&) {}},
        {"tank line apart",
         [](QXEcoVerb& v) {
             v.la->writeIndex = (v.la->writeIndex + 7) % v.la->length;
             v.la->writePosition = static_cast<float>(v.la->writeIndex);
         }},
        {"diffuser apart",
         [](QXEcoVerb& v) {
             v.d3->writeIndex = (v.d3->writeIndex + 1000) % v.d3->length;
             v.d3->writePosition = static_cast<float>(v.d3->writeIndex);
         }},
        // reads a few slots back: a call runs the tank in pieces, clear ones and then, at the
        // lines' end, checked ones
        {"short tank runs", [](QXEcoVerb& v) { v.delayScale = 0.01f; }},
        // reads most of a line back, one of them the whole line: runs below the reads' reach read
        // from the lines' end back, clear of the run's writes or not
        {"long tank reads", [](QXEcoVerb& v) { v.delayScale = 11.0f; }},
    };
    const auto lines = [](const QXEcoVerb& v) {
        std::vector<std::pair<int, float>> slots;
        for (const AllpassLine* l : {v.d1.get(), v.d2.get(), v.d3.get(), v.d4.get(), v.a1.get(), v.a2.get(),
                                     v.b1.get(), v.b2.get()})
            slots.emplace_back(l->writeIndex, l->writePosition);
        for (const UniCombLine* l : {v.la.get(), v.lb.get(), v.oa.get(), v.ob.get()})
            slots.emplace_back(l->writeIndex, l->writePosition);
        return slots;
    };
    const auto warm = ecoVerbNoise(seconds(0.1), 41);
    // past the lines' end: a turn and more of calls of every size
    const auto l = ecoVerbNoise(seconds(1.1), 42);
    const auto r = ecoVerbNoise(seconds(1.1), 43);
    for (const auto& c : cases) {
        auto renderIn = [&](int block, std::vector<std::pair<int, float>>* slots) {
            auto verb = makeVerb();
            ecoVerbRender(*verb, warm, warm, 100);
            c.prepare(*verb);
            const EcoVerbStereo out = ecoVerbRender(*verb, l, r, block);
            *slots = lines(*verb);
            return out;
        };
        std::vector<std::pair<int, float>> longSlots, shortSlots;
        const EcoVerbStereo longCalls = renderIn(256, &longSlots);
        for (const auto& [index, position] : longSlots) EXPECT_EQ(position, static_cast<float>(index)) << c.name;
        for (int block : {1, 16, 64}) {
            const EcoVerbStereo shortCalls = renderIn(block, &shortSlots);
            EXPECT_EQ(shortSlots, longSlots) << c.name << ", block " << block;
            EXPECT_EQ(shortCalls.left, longCalls.left) << c.name << ", block " << block;
            EXPECT_EQ(shortCalls.right, longCalls.right) << c.name << ", block " << block;
        }
    }
}

TEST(QXEcoVerbTest, AMissingRightInputIsSilenceAndMissingBuffersDoNothing) {
    const auto l = ecoVerbNoise(4096, 16);
    const std::vector<float> zeros(4096, 0.0f);
    auto a = makeVerb();
    auto b = makeVerb();
    std::vector<float> aL(4096), aR(4096), bL(4096), bR(4096);
    a->runEffect(l.data(), nullptr, aL.data(), aR.data(), 4096, 120.0f);
    b->runEffect(l.data(), zeros.data(), bL.data(), bR.data(), 4096, 120.0f);
    EXPECT_EQ(aL, bL);
    EXPECT_EQ(aR, bR);

    std::vector<float> out(16, 7.0f);
    a->runEffect(nullptr, l.data(), out.data(), out.data(), 16, 120.0f);
    a->runEffect(l.data(), l.data(), out.data(), nullptr, 16, 120.0f);
    a->runEffect(l.data(), l.data(), out.data(), out.data(), 0, 120.0f);
    a->runEffect(l.data(), l.data(), out.data(), out.data(), -1, 120.0f);
    EXPECT_EQ(out, std::vector<float>(16, 7.0f));
}

// The outputs may be the inputs or lie apart from them: both give the same samples, whatever the
// call size (the dry and wet terms are formed over whole runs).
TEST(QXEcoVerbTest, InPlaceAndSeparateOutputsMatchAtEveryCallSize) {
    const auto l = ecoVerbNoise(4096, 27);
    const auto r = ecoVerbNoise(4096, 28);
    for (int block : {1, 7, 16, 64, 256}) {
        auto inPlace = makeVerb();
        auto apart = makeVerb();
        for (QXEcoVerb* verb : {inPlace.get(), apart.get()}) verb->mix = 50.0f;
        const EcoVerbStereo expected = ecoVerbRender(*inPlace, l, r, block);
        std::vector<float> outL(l.size(), 0.0f), outR(r.size(), 0.0f);
        for (std::size_t start = 0; start < l.size(); start += static_cast<std::size_t>(block)) {
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), l.size() - start));
            apart->runEffect(l.data() + start, r.data() + start, outL.data() + start, outR.data() + start, n, 120.0f);
        }
        EXPECT_EQ(outL, expected.left) << "block " << block;
        EXPECT_EQ(outR, expected.right) << "block " << block;
    }
}

TEST(QXEcoVerbTest, RenderingAllocatesNothing) {
    auto verb = makeVerb();
    const auto in = ecoVerbNoise(6000);
    std::vector<float> outL(6000), outR(6000);
    testing_alloc::AllocationScope scope;
    for (int block = 0; block < 20; ++block) {
        verb->highpass = 0.05f * static_cast<float>(block);
        verb->decay = block % 3 == 0 ? -0.2f : 0.7f;
        verb->bypass = block % 7 == 6 ? 1.0f : 0.0f;
        verb->runEffect(in.data(), block % 2 ? nullptr : in.data(), outL.data(), outR.data(), 6000, 120.0f);
    }
    verb->reset();
    EXPECT_EQ(scope.count(), 0u);
}

// Idle blocks stand in for silence: the LFO moves as a render of the same blocks moves it
// (turning over at 10 Hz), and a plate idled over a line's length after a render holds only zeros,
// however its idle blocks were cut and however long it idled before that render.
TEST(QXEcoVerbTest, IdleBlocksMoveTheLFOAsRendersAndLeaveTheLinesClear) {
    auto rendered = makeVerb();
    auto idled = makeVerb();
    for (QXEcoVerb* verb : {rendered.get(), idled.get()}) verb->modFrequency = 10.0f;
    const auto silence = ecoVerbSilence(seconds(0.5));
    ecoVerbRender(*rendered, silence, silence, 100);
    for (std::size_t start = 0; start < silence.size(); start += 100)
        idled->idle(static_cast<int>(std::min<std::size_t>(100, silence.size() - start)), 120.0f);
    EXPECT_EQ(idled->lfoPhase, rendered->lfoPhase);

    const auto clear = [](const QXEcoVerb& verb) {
        bool zeros = true;
        const auto check = [&zeros](const float* buffer, int length) {
            zeros = zeros && std::all_of(buffer, buffer + length, [](float v) { return v == 0.0f; });
        };
        for (const auto* line : {verb.d1.get(), verb.d2.get(), verb.d3.get(), verb.d4.get(), verb.a1.get(),
                                 verb.a2.get(), verb.b1.get(), verb.b2.get()})
            check(line->buffer, line->length);
        for (const auto* line : {verb.la.get(), verb.lb.get(), verb.oa.get(), verb.ob.get()})
            check(line->buffer, line->length);
        return zeros;
    };
    const int line = idled->a1->length;
    for (const int piece : {256, 100, 4096}) {
        SCOPED_TRACE(piece);
        auto verb = makeVerb();
        for (int burst = 0; burst < 2; ++burst) {
            ecoVerbRender(*verb, ecoVerbNoise(seconds(0.3), 20), ecoVerbNoise(seconds(0.3), 21));
            EXPECT_FALSE(clear(*verb));
            for (int frames = 0; frames <= line; frames += piece) verb->idle(piece, 120.0f);
            EXPECT_TRUE(clear(*verb));
        }
    }
}

// An idle block takes the LFO's step from what the last render derived while the frequency and
// rate it was derived for hold: a frequency changed between idle blocks, with no render since,
// must move the phase as a render of those blocks moves it (a non-finite one as 0 Hz).
TEST(QXEcoVerbTest, IdleBlocksFollowAFrequencyChangedSinceTheLastRender) {
    auto rendered = makeVerb();
    auto idled = makeVerb();
    const auto warm = ecoVerbNoise(512, 37);
    for (QXEcoVerb* verb : {rendered.get(), idled.get()}) {
        verb->modFrequency = 10.0f;
        ecoVerbRender(*verb, warm, warm, 256);
    }
    const auto silence = ecoVerbSilence(64);
    for (const float hz : {3.3f, 0.0f, kEcoVerbNaN, 10.0f, 7.77f, kEcoVerbInf}) {
        for (QXEcoVerb* verb : {rendered.get(), idled.get()}) verb->modFrequency.value = hz;
        ecoVerbRender(*rendered, silence, silence, 64);
        idled->idle(64, 120.0f);
        EXPECT_EQ(idled->lfoPhase, rendered->lfoPhase) << "hz " << hz;
    }
}

// Once its lines are clear, an idled plate moves its write slots on by the frames idled, in groups
// where the lines sit together: cut into short idle blocks, it must end where one idle block of
// the same frames leaves it (slots, positions, LFO) and sound alike when it resumes. Also with the
// tank at another slot than the diffusers (after a reset) and with one line moved apart by hand.
TEST(QXEcoVerbTest, ShortIdleBlocksOfAClearPlateMoveEveryLineAsOneLongBlock) {
    const struct {
        const char* name;
        void (*prepare)(QXEcoVerb&);
    } cases[] = {
        {"lines together", [](QXEcoVerb&) {}},
        {"tank reset", [](QXEcoVerb& v) { v.reset(); }},
        {"one line apart",
         [](QXEcoVerb& v) {
             v.ob->writeIndex = (v.ob->writeIndex + 1000) % v.ob->length;
             v.ob->writePosition = static_cast<float>(v.ob->writeIndex);
         }},
    };
    const auto burst = ecoVerbNoise(seconds(0.2), 31);
    const auto resumed = ecoVerbNoise(seconds(0.2), 32);
    const int pieces[] = {64, 1, 100, 16, 4096, 7};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shortBlocks = makeVerb();
        auto oneBlock = makeVerb();
        for (QXEcoVerb* verb : {shortBlocks.get(), oneBlock.get()}) {
            verb->modFrequency = 10.0f;
            ecoVerbRender(*verb, burst, burst);
            c.prepare(*verb);
        }
        // a first block past a line's length clears the lines; then a turn and more of short ones
        const int line = shortBlocks->a1->length;
        shortBlocks->idle(line + 5, 120.0f);
        int idled = line + 5;
        // blocks that end on the tank's last slot, then on the diffusers', then a whole turn
        for (const AllpassLine* ending : {shortBlocks->a1.get(), shortBlocks->d1.get()}) {
            const int toEnd = line - ending->writeIndex;
            shortBlocks->idle(toEnd, 120.0f);
            idled += toEnd;
            EXPECT_EQ(ending->writeIndex, 0);
        }
        shortBlocks->idle(line, 120.0f);
        idled += line;
        for (int turn = 0; turn < 2 * line;) {
            for (const int piece : pieces) {
                shortBlocks->idle(piece, 120.0f);
                turn += piece;
                idled += piece;
            }
        }
        oneBlock->idle(idled, 120.0f);

        const auto lines = [](QXEcoVerb& v) {
            std::vector<std::pair<int, float>> slots;
            for (const AllpassLine* l : {v.d1.get(), v.d2.get(), v.d3.get(), v.d4.get(), v.a1.get(), v.a2.get(),
                                         v.b1.get(), v.b2.get()})
                slots.emplace_back(l->writeIndex, l->writePosition);
            for (const UniCombLine* l : {v.la.get(), v.lb.get(), v.oa.get(), v.ob.get()})
                slots.emplace_back(l->writeIndex, l->writePosition);
            return slots;
        };
        EXPECT_EQ(lines(*shortBlocks), lines(*oneBlock));
        EXPECT_EQ(shortBlocks->lfoPhase, oneBlock->lfoPhase);
        const EcoVerbStereo a = ecoVerbRender(*shortBlocks, resumed, resumed, 64);
        const EcoVerbStereo b = ecoVerbRender(*oneBlock, resumed, resumed, 64);
        EXPECT_EQ(a.left, b.left);
        EXPECT_EQ(a.right, b.right);
    }
}

namespace {

// The LFO step of a plate at kEcoVerbRate, as the plate forms it from the frequency.
float ecoVerbLFOStep(float hz) {
    float turns = hz / kEcoVerbRate;
    turns -= std::floor(turns);
    return 6.28318530717958647692f * turns;
}

}  // namespace

// Renders and idle blocks move the LFO as a render frame by frame does, bit for bit, whatever the
// block: across the phase's binades, at a step too small to move a large phase, at a step whose
// sums tie between two floats in [4, 8) (the first sum there landing on an odd significand or an
// even one), and over the turn at 2π. The fully modulated plate's output follows every phase.
TEST(QXEcoVerbTest, RendersAndIdleBlocksStepTheLFOAsFrameByFrame) {
    // a frequency whose step is 2j + 1 halves of the float spacing in [4, 8), 2^-22, with j odd:
    // from just below 4 the first sum lands exactly on an odd significand, and the sums after it
    // step by j and j + 1 spacings in turn until they reach an even one
    float tieHz = 10.0f;
    for (;; tieHz = std::nextafter(tieHz, 0.0f)) {
        const double halves = std::ldexp(static_cast<double>(ecoVerbLFOStep(tieHz)), 22);
        if (halves == std::floor(halves) && std::fmod(halves, 4.0) == 3.0) break;
    }
    ASSERT_GT(tieHz, 5.0f);
    const float four = 4.0f;
    const float startPhases[] = {0.0f, 0.999f, std::nextafter(four, 0.0f), four, std::nextafter(four, 8.0f), 6.28f};
    const int blocks[] = {5, 1, 2, 3, 64, 700, 4096, 3, 256};
    const std::size_t total = 5130;
    const auto l = ecoVerbNoise(total, 33);
    const auto r = ecoVerbNoise(total, 34);
    // the lines filled first, so that the modulated reads of the first frames meet a signal
    const auto warmL = ecoVerbNoise(2000, 35);
    const auto warmR = ecoVerbNoise(2000, 36);
    for (const float hz : {0.0f, 1e-5f, 0.37f, 1.0f, 10.0f, tieHz}) {
        for (const float start : startPhases) {
            SCOPED_TRACE(testing::Message() << "hz " << hz << ", start " << start);
            auto rendered = makeVerb();
            auto stepped = makeVerb();
            auto idled = makeVerb();
            for (QXEcoVerb* verb : {rendered.get(), stepped.get(), idled.get()}) {
                verb->modFrequency = hz;
                verb->modAmount = 1.0f;
                ecoVerbRender(*verb, warmL, warmR, 500);
                verb->lfoPhase = start;
            }
            EcoVerbStereo byBlocks{l, r}, byFrames{l, r};
            std::size_t at = 0;
            for (const int block : blocks) {
                rendered->runEffect(byBlocks.left.data() + at, byBlocks.right.data() + at, byBlocks.left.data() + at,
                                    byBlocks.right.data() + at, block, 120.0f);
                for (int i = 0; i < block; ++i, ++at)
                    stepped->runEffect(byFrames.left.data() + at, byFrames.right.data() + at,
                                       byFrames.left.data() + at, byFrames.right.data() + at, 1, 120.0f);
                idled->idle(block, 120.0f);
                ASSERT_EQ(rendered->lfoPhase, stepped->lfoPhase) << "block " << block;
                ASSERT_EQ(idled->lfoPhase, stepped->lfoPhase) << "block " << block;
            }
            ASSERT_EQ(at, total);
            EXPECT_EQ(byBlocks.left, byFrames.left);
            EXPECT_EQ(byBlocks.right, byFrames.right);
        }
    }
}

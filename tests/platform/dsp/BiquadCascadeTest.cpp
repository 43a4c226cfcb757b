/*
 * Checks the single-channel plat::BiquadCascade against a plain double-precision difference
 * equation and against itself. Coefficients come from design, are laid out by flat and go to the
 * constructor; process then runs impulses or seeded noise through them. Filter state lives either
 * in the cascade or in a delay buffer the caller passes, and both routes must give the same bits
 * however the input is cut into blocks. The remaining tests cover reset, decay, refused arguments
 * and heap use.
 */
#include "platform/dsp/BiquadCascade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "tests/platform/dsp/BiquadDesigns.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

using namespace biquad_test;

namespace {

// The generator is seeded on each call, so the same n and seed give the same samples again.
std::vector<float> noise(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(static_cast<std::size_t>(n));
    for (float& x : v) x = d(gen);
    return v;
}

struct Design {
    const char* name;
    Kind kind;
    double cutoff;
    int sections;
    double tolerance;  // of the impulse response against the double reference, relative to its peak
};

// The designs the engine builds on one channel, and steeper ones. The float signal between
// sections costs the 60th-order high-pass its fourth digit. (Poles below a few hertz belong on
// the double-state multi-channel cascade: a float state holds a small constant there.)
const Design kDesigns[] = {
    {"low-pass 1000 Hz", Kind::LowPass, 1000, 1, 1e-5},
    {"low-pass 15000 Hz", Kind::LowPass, 15000, 1, 1e-5},
    {"high-pass 100 Hz", Kind::HighPass, 100, 1, 1e-5},
    {"high-pass 20 Hz", Kind::HighPass, 20, 1, 1e-5},
    {"band-pass x10 1000 Hz", Kind::BandPass, 1000, 10, 1e-5},
    {"low-pass x8 50 Hz", Kind::LowPass, 50, 8, 2e-4},
    {"high-pass x30 200 Hz", Kind::HighPass, 200, 30, 2e-3},
    {"one-pole low-pass 500 Hz", Kind::OnePoleLowPass, 500, 1, 1e-5},
    {"peak +12 dB 2000 Hz", Kind::Peak, 2000, 1, 1e-5},
};

// Peak needs a call of its own because design's gain defaults to 0 dB, which would make the
// section flat; the 12 dB matches the table's name for it.
std::vector<Section> sectionsOf(const Design& d) {
    return d.kind == Kind::Peak ? design(Kind::Peak, d.cutoff, 1, 44100.0, 12.0) : design(d.kind, d.cutoff, d.sections);
}

TEST(BiquadCascadeTest, ImpulseResponseFollowsTheDifferenceEquation) {
    for (const Design& d : kDesigns) {
        const std::vector<Section> s = sectionsOf(d);
        // The array from flat lives only until the end of this statement, while the cascade is
        // used after it, so this relies on the constructor keeping no pointer into it.
        plat::BiquadCascade bq(flat(s).data(), static_cast<int>(s.size()));
        const std::vector<float> x = impulse(3000);
        std::vector<float> y(x.size());
        bq.process(x.data(), y.data(), static_cast<int>(x.size()));
        const std::vector<double> ref = referenceResponse(s, x);
        // Scaling the tolerance by the reference's own peak keeps the check strict for filters
        // with a small impulse response, such as the 50 Hz low-pass, where a fixed bound would
        // pass almost anything.
        double peakRef = 0;
        for (double v : ref) peakRef = std::max(peakRef, std::fabs(v));
        for (std::size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(y[i], ref[i], d.tolerance * peakRef) << d.name << " sample " << i;
    }
}

// Three routes over the same noise must agree bit for bit: one whole block, uneven blocks in
// place, and a caller-held state. Exact equality is asked for, since cutting the input must not
// change the arithmetic.
TEST(BiquadCascadeTest, StateCarriesAcrossBlocksAndIntoACallerBuffer) {
    const std::vector<Section> s = design(Kind::BandPass, 700, 4);
    const std::vector<double> k = flat(s);
    const std::vector<float> x = noise(4097, 3);
    const int n = static_cast<int>(x.size());

    plat::BiquadCascade whole(k.data(), 4);
    std::vector<float> expected(x.size());
    whole.process(x.data(), expected.data(), n);

    plat::BiquadCascade split(k.data(), 4);
    std::vector<float> blocks = x;  // in place
    // The first five blocks cover 44 samples; the sixth is cut from 4097 to the 4053 that are
    // left.
    const int sizes[] = {1, 7, 33, 2, 1, 4097};
    for (int at = 0, b = 0; at < n; ++b) {
        const int len = std::min(sizes[b % 6], n - at);
        split.process(blocks.data() + at, blocks.data() + at, len);
        at += len;
    }

    plat::BiquadCascade coefficientsOnly(k.data(), 4);
    // Zeros stand for silence, the state a new cascade starts from, so the outputs can be compared
    // with those of whole.
    std::vector<float> delay(static_cast<std::size_t>(plat::BiquadCascade::delayLength(4)), 0.0f);
    std::vector<float> external(x.size());
    // The same delay buffer goes into both calls; it alone carries the state from sample 99 to
    // sample 100.
    coefficientsOnly.process(delay.data(), x.data(), external.data(), 100);
    coefficientsOnly.process(delay.data(), x.data() + 100, external.data() + 100, n - 100);

    for (int i = 0; i < n; ++i) {
        ASSERT_EQ(blocks[i], expected[i]) << "split at sample " << i;
        ASSERT_EQ(external[i], expected[i]) << "caller state at sample " << i;
    }
    // The caller's buffer holds the last two inputs, then each section's last two outputs.
    EXPECT_EQ(delay[0], x[n - 1]);
    // Newest value first, two per signal: the input pair sits at 0 and 1, and section s has its
    // outputs at 2 + 2s. For the last of four sections, s = 3, that is 8 and 9.
    EXPECT_EQ(delay[1], x[n - 2]);
    EXPECT_EQ(delay[8], expected[n - 1]);
    EXPECT_EQ(delay[9], expected[n - 2]);
    // The cascade's own state was not touched by the caller-state calls.
    const std::vector<float> imp = impulse(64);
    // If the caller-state calls had leaked into the cascade's own state, the tail of the noise
    // would show up in own and not in fresh.
    std::vector<float> own(64), fresh(64);
    coefficientsOnly.process(imp.data(), own.data(), 64);
    plat::BiquadCascade(k.data(), 4).process(imp.data(), fresh.data(), 64);
    EXPECT_EQ(own, fresh);
}

TEST(BiquadCascadeTest, ResetStartsAgainFromSilence) {
    const std::vector<Section> s = design(Kind::LowPass, 2000, 3);
    plat::BiquadCascade bq(flat(s).data(), 3);
    const std::vector<float> x = impulse(512);
    std::vector<float> first(512), again(512), junk(512);
    bq.process(x.data(), first.data(), 512);
    const std::vector<float> n = noise(512, 9);
    // Noise leaves the state nonzero; without the reset its tail would add to the second impulse
    // response.
    bq.process(n.data(), junk.data(), 512);
    bq.reset();
    bq.process(x.data(), again.data(), 512);
    EXPECT_EQ(first, again);
}

TEST(BiquadCascadeTest, StandardDesignsStayBoundedAndDecay) {
    for (const Design& d : kDesigns) {
        const std::vector<Section> s = sectionsOf(d);
        plat::BiquadCascade bq(flat(s).data(), static_cast<int>(s.size()));
        std::vector<float> y = noise(44100, 5);
        // Runs in place, and the state it leaves is what has to die away in the tail below.
        bq.process(y.data(), y.data(), static_cast<int>(y.size()));
        EXPECT_TRUE(testing_signal::allFinite(y)) << d.name;
        EXPECT_LT(testing_signal::peak(y), 8.0f) << d.name;

        // After the input stops, three seconds of silence bring the output down to nothing.
        std::vector<float> tail(3 * 44100, 0.0f);
        bq.process(tail.data(), tail.data(), static_cast<int>(tail.size()));
        // Only the last 4410 samples, a tenth of a second, are measured, so the ringing before
        // them does not count.
        EXPECT_LT(testing_signal::peak(tail.data() + tail.size() - 4410, 4410), 1e-4f) << d.name;
    }
}

TEST(BiquadCascadeTest, ZeroSectionsPassTheInputThrough) {
    // With no sections there are no coefficients to read, so a null pointer is accepted here.
    plat::BiquadCascade bq(nullptr, 0);
    const std::vector<float> x = noise(33, 1);
    std::vector<float> y(33);
    bq.process(x.data(), y.data(), 33);
    EXPECT_EQ(x, y);
}

TEST(BiquadCascadeTest, BadArgumentsAreRefusedOrIgnored) {
    // A section count out of range throws, whereas bad coefficient values do not: they give a
    // silent cascade, as checked further down.
    EXPECT_THROW(plat::BiquadCascade(nullptr, -1), std::invalid_argument);
    EXPECT_THROW(plat::BiquadCascade(nullptr, plat::BiquadCascade::kMaxSections + 1), std::invalid_argument);

    const std::vector<double> k = flat(design(Kind::LowPass, 1000, 2));
    plat::BiquadCascade bq(k.data(), 2);
    std::vector<double> bad = k;
    // Index 7 is 1 · 5 + 2, the b2 of the second section. One bad value must refuse the whole set.
    bad[7] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(bq.setCoefficients(bad.data()));
    EXPECT_FALSE(bq.setCoefficients(nullptr));
    double now[5];
    ASSERT_TRUE(bq.coefficients(1, now));
    // The refused calls left the earlier coefficients in force, so b2 of section 1 still reads
    // k[7].
    EXPECT_EQ(now[2], k[7]);
    EXPECT_FALSE(bq.coefficients(2, now));
    EXPECT_FALSE(bq.coefficients(-1, now));

    // A null or non-finite start is silence, not NaN.
    plat::BiquadCascade silent(bad.data(), 2);
    const std::vector<float> x = noise(64, 2);
    // Prefilled with ones, so zeros afterwards prove that the silent cascade writes its output and
    // does not merely skip it.
    std::vector<float> y(64, 1.0f);
    silent.process(x.data(), y.data(), 64);
    EXPECT_TRUE(testing_signal::allZero(y));

    // Nothing to do: outputs untouched.
    std::vector<float> untouched(4, 7.0f);
    bq.process(x.data(), untouched.data(), 0);
    bq.process(x.data(), untouched.data(), -5);
    bq.process(nullptr, untouched.data(), 4);
    // The form with a caller-held state, given a null state.
    bq.process(static_cast<float*>(nullptr), x.data(), untouched.data(), 4);
    for (float v : untouched) EXPECT_EQ(v, 7.0f);
}

TEST(BiquadCascadeTest, ProcessingAllocatesNothing) {
    const std::vector<double> k = flat(design(Kind::HighPass, 300, 8));
    plat::BiquadCascade bq(k.data(), 8);
    std::vector<float> x = noise(4096, 4);
    // Buffers and coefficients are made before the scope opens, so that only what the cascade
    // itself allocates is counted.
    std::vector<float> delay(static_cast<std::size_t>(plat::BiquadCascade::delayLength(8)), 0.0f);
    testing_alloc::AllocationScope scope;
    bq.process(x.data(), x.data(), 4096);
    bq.process(delay.data(), x.data(), x.data(), 4096);
    bq.setCoefficients(k.data());
    bq.reset();
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

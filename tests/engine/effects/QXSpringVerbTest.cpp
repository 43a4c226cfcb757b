/*
 * Checks a spring reverb in two ways: short tests pin its parameters, bypass, wet level, decay and
 * long blocks, and two comparison tests run it beside a reference on the same programme. Both
 * effects carry state from block to block, so in the comparisons they must receive the same
 * sequence of prepare, parameter, reset and block calls. Their outputs are collected in place over
 * the whole render and only then compared by peak difference.
 */
#include "engine/effects/QXSpringVerb.h"

#include "tests/engine/effects/EffectTestSupport.h"
#include "tests/engine/effects/SpringVerbReference.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr float kSpringRate = 48000.0f;

}  // namespace

TEST(QXSpringVerbTest, ParametersAndRecordsFromConstruction) {
    QXSpringVerb s(kSpringRate);
    EXPECT_EQ(s.numberOfParameters(), 14);
    // The positions are pinned as well as the names, so inserting a parameter ahead of one of
    // these fails the test.
    const auto& params = s.parameters();
    EXPECT_EQ(params[0]->identifier, "springBypass");
    EXPECT_EQ(params[1]->identifier, "springMix");
    EXPECT_EQ(params[3]->identifier, "springFeedback");
    EXPECT_EQ(params[6]->identifier, "springGain");
    EXPECT_EQ(s.stageLine->length, 48000);
    EXPECT_EQ(s.stageLine->linear, 0);
    for (const auto& line : s.springs) ASSERT_EQ(line->length, QXSpringVerb::kAllpassLength);
    // The mono buffer follows the block size given to prepare, here 8192 frames.
    s.prepare(kSpringRate, 8192);
    EXPECT_EQ(s.mono.size(), 8192u);
}

TEST(QXSpringVerbTest, BypassTruncatedAndMixZeroLeaveTheOutputs) {
    // The bypass value counts as an integer: 0.9 truncates to 0 and the effect runs, while 1 and
    // -1 both bypass it. A mix of 0 also skips the writing.
    struct Case {
        float bypass, mix;
        bool writes;
    } cases[] = {{1.0f, 50.0f, false}, {0.9f, 50.0f, true}, {0.0f, 0.0f, false}, {-1.0f, 50.0f, false}};
    for (const Case& c : cases) {
        QXSpringVerb s(kSpringRate);
        s.springBypass = c.bypass;
        s.springMix = c.mix;
        // The outputs start at 7, a value the effect would not produce from this input, so an
        // untouched buffer can be told from a written one.
        std::vector<float> in(64, 0.3f), left(64, 7.0f), right(64, 7.0f);
        s.runEffect(in.data(), in.data(), left.data(), right.data(), 64, 120.0f);
        EXPECT_EQ(left[10] != 7.0f, c.writes) << c.bypass << " " << c.mix;
    }
}

TEST(QXSpringVerbTest, FeedbackZeroGivesTheStageGainTimesTheMonoInput) {
    QXSpringVerb s(kSpringRate);
    s.springFeedback = 0.0f;
    s.springMix = 50.0f;
    s.springGain = 60.0f;
    const auto l = effects_test::noise(2048, 1, 0.4f);
    const auto r = effects_test::noise(2048, 2, 0.4f);
    const auto out = effects_test::render(s, l, r, 512);
    for (std::size_t i = 0; i < l.size(); ++i) {
        // With l = 0.4 and r = 0.2 the mono input is 0.3 and the wet share 0.5 * 0.6 * 0.3 = 0.09,
        // so left is 0.2 + 0.09 = 0.29 and right 0.1 + 0.09 = 0.19.
        const float monoIn = (l[i] + r[i]) * 0.5f;
        ASSERT_NEAR(out.left[i], 0.5f * l[i] + 0.5f * 0.6f * monoIn, 1e-6f) << i;
        // the wet share is the same on both channels
        ASSERT_NEAR(out.left[i] - 0.5f * l[i], out.right[i] - 0.5f * r[i], 1e-6f) << i;
    }
}

TEST(QXSpringVerbTest, RecirculationDiesAwayBelowFullFeedbackWithoutAllocating) {
    QXSpringVerb s(kSpringRate);
    // Preparing comes before the allocation scope opens, so any buffers it sizes are not counted
    // against the render.
    s.prepare(kSpringRate, 256);
    s.springFeedback = 90.0f;
    s.springMix = 100.0f;
    // Four seconds make 192000 frames, exactly 750 blocks of 256, so the fixed block length below
    // never runs past the end.
    std::vector<float> x(48000 * 4, 0.0f);
    x[0] = 0.8f;
    effects_test::Stereo out{x, x};
    {
        const testing_alloc::AllocationScope allocations;
        for (std::size_t at = 0; at < x.size(); at += 256)
            s.runEffect(out.left.data() + at, out.right.data() + at, out.left.data() + at, out.right.data() + at, 256,
                        120.0f);
        EXPECT_EQ(allocations.count(), 0u);
    }
    EXPECT_TRUE(effects_test::finite(out));
    const auto energy = [&](std::size_t from, std::size_t to) {
        double e = 0.0;
        for (std::size_t i = from; i < to; ++i) e += static_cast<double>(out.left[i]) * out.left[i];
        return e;
    };
    // The first 256 frames are left out because they hold the block with the impulse itself;
    // energy after them can only come from state kept between blocks.
    const double early = energy(256, 48000);
    // The last second must hold under a thousandth of the early energy, a drop of more than 30 dB.
    const double late = energy(3 * 48000, 4 * 48000);
    EXPECT_GT(early, 1e-4);           // the tail is heard, through the following blocks
    EXPECT_LT(late, early * 1e-3);    // and dies away
}

TEST(QXSpringVerbTest, LongBlocksRunInSlices) {
    QXSpringVerb s(kSpringRate);
    const auto x = effects_test::noise(10000, 4, 0.3f);
    std::vector<float> left(x.size()), right(x.size());
    s.runEffect(x.data(), x.data(), left.data(), right.data(), static_cast<int>(x.size()), 120.0f);
    EXPECT_TRUE(effects_test::finite({left, right}));
    // The buffers start at zero, so a nonzero last frame shows that the slices reached the end of
    // the block.
    EXPECT_NE(left[9999], 0.0f);
}

namespace {

// Impulse, then a noise burst, then a sine, over frames samples; the right channel a little different.
effects_test::Stereo springProgramme(std::size_t frames) {
    effects_test::Stereo in{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    in.left[3] = 0.9f;
    in.right[3] = 0.7f;
    // The burst covers a third of the frames from one sixth on, so it ends by the halfway point
    // where the sine begins: with 48000 frames it fills 8000 to 23999. The two seeds make the
    // channels differ.
    const auto burstL = effects_test::noise(frames / 3, 11, 0.5f);
    const auto burstR = effects_test::noise(frames / 3, 12, 0.5f);
    const auto tone = effects_test::sine(frames, 330.0, kSpringRate, 0.4f);
    for (std::size_t i = frames / 6; i < frames / 6 + burstL.size(); ++i) {
        in.left[i] += burstL[i - frames / 6];
        in.right[i] += burstR[i - frames / 6];
    }
    for (std::size_t i = frames / 2; i < frames; ++i) {
        in.left[i] += tone[i];
        in.right[i] += 0.8f * tone[i];
    }
    return in;
}

// The largest difference between a and b in dB against the largest magnitude of b; -inf when
// they are the same.
double differenceDb(const std::vector<float>& a, const std::vector<float>& b) {
    double diff = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // std::max keeps the old value when the new one is NaN, so a NaN sample would go unnoticed
        // here; callers check that the output is finite first.
        diff = std::max(diff, std::fabs(static_cast<double>(a[i]) - b[i]));
        peak = std::max(peak, std::fabs(static_cast<double>(b[i])));
    }
    // A largest difference of 0.00005 against a peak of 0.5 is a ratio of 0.0001, or -80 dB. The
    // second signal needs a nonzero sample, or the division has no meaningful result.
    return 20.0 * std::log10(diff / peak);
}

}  // namespace

// The chain runs as a wavefront over longer blocks and line by line over short ones; both give the
// sound of the frame-by-frame chain, through blocks of every size and parameter changes between them.
TEST(QXSpringVerbTest, MatchesTheFrameByFrameChainThroughBlockSizesAndParameterChanges) {
    struct Case {
        const char* name;
        std::vector<int> blocks;  // cycled through
        bool resetHalfway;
    } cases[] = {
        {"1", {1}, false},
        {"16", {16}, false},
        {"64", {64}, true},
        {"256", {256}, false},
        {"1000", {1000}, false},
        {"odd", {17, 3, 129, 15, 16, 255, 1, 99, 100, 101, 7, 8, 9, 32, 64, 64}, false},
        {"odd with a reset", {8, 7, 300, 2}, true},
        {"long", {5000, 4096, 333}, false},
    };
    constexpr std::size_t kFrames = 48000;
    const auto in = springProgramme(kFrames);
    for (const Case& c : cases) {
        QXSpringVerb spring(kSpringRate);
        SpringVerbReference reference(kSpringRate);
        // Some cases use blocks far longer than the 512 frames prepared here, so they also cover
        // blocks that exceed the prepared size.
        spring.prepare(kSpringRate, 512);
        reference.prepare(kSpringRate, 512);
        // Both buffers start as copies of the input, and each block is overwritten by its own
        // output.
        effects_test::Stereo out{in.left, in.right};
        effects_test::Stereo expected{in.left, in.right};
        std::size_t at = 0;
        for (std::size_t b = 0; at < kFrames; ++b) {
            // The last block is cut to what remains: five rounds of 5000, 4096 and 333 reach frame
            // 47145, so the next 5000 becomes 855.
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(c.blocks[b % c.blocks.size()]),
                                                                 kFrames - at));
            // mix, feedback and stage gain move through the render
            const float phase = static_cast<float>(at) / kFrames;
            // The three parameters switch at different points of the render, so most changes
            // arrive alone. Phase is taken at the block start, which keeps the values constant
            // within a block.
            const float mix = phase < 0.3f ? 40.0f : (phase < 0.7f ? 100.0f : 65.0f);
            const float feedback = phase < 0.5f ? 70.0f : 95.0f;
            const float gain = phase < 0.6f ? 100.0f : 35.0f;
            // The two effects are separate types that share these field names, hence the generic
            // parameter.
            const auto set = [&](auto& e) {
                e.springMix = mix;
                e.springFeedback = feedback;
                e.springGain = gain;
            };
            set(spring);
            set(reference);
            // Only one block starts before the midpoint and reaches it, so the reset happens once.
            // With blocks of 64 that is the block from 23936 to 24000, and both effects are
            // cleared before it runs.
            if (c.resetHalfway && at < kFrames / 2 && at + static_cast<std::size_t>(n) >= kFrames / 2) {
                spring.reset();
                reference.reset();
            }
            spring.runEffect(out.left.data() + at, out.right.data() + at, out.left.data() + at, out.right.data() + at,
                             n, 120.0f);
            reference.runEffect(expected.left.data() + at, expected.right.data() + at, expected.left.data() + at,
                                expected.right.data() + at, n, 120.0f);
            at += static_cast<std::size_t>(n);
        }
        ASSERT_TRUE(effects_test::finite(out)) << c.name;
        // a loud render to the end, so that -80 dB is far below it
        ASSERT_GT(*std::max_element(expected.left.end() - 1000, expected.left.end()), 0.1f) << c.name;
        EXPECT_LT(differenceDb(out.left, expected.left), -80.0) << c.name;
        EXPECT_LT(differenceDb(out.right, expected.right), -80.0) << c.name;
    }
}

// At other rates the stage line's delay is another length, and a fractional one between two
// entries: its spans read as its frame-by-frame steps do.
TEST(QXSpringVerbTest, MatchesTheFrameByFrameChainAtOtherRates) {
    constexpr std::size_t kFrames = 40000;
    const auto in = springProgramme(kFrames);
    const int blocks[] = {256, 5, 77, 1024, 8};
    for (const float rate : {44100.0f, 30001.0f, 96000.0f}) {
        QXSpringVerb spring(kSpringRate);
        SpringVerbReference reference(kSpringRate);
        // Both effects are built at 48000 and prepared at another rate, so prepare has to rebuild
        // whatever depends on the rate.
        spring.prepare(rate, 1024);
        reference.prepare(rate, 1024);
        effects_test::Stereo out{in.left, in.right};
        effects_test::Stereo expected{in.left, in.right};
        for (std::size_t at = 0, b = 0; at < kFrames; ++b) {
            // The 5 must match the number of entries in blocks.
            const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blocks[b % 5]), kFrames - at));
            spring.runEffect(out.left.data() + at, out.right.data() + at, out.left.data() + at, out.right.data() + at,
                             n, 120.0f);
            reference.runEffect(expected.left.data() + at, expected.right.data() + at, expected.left.data() + at,
                                expected.right.data() + at, n, 120.0f);
            at += static_cast<std::size_t>(n);
        }
        ASSERT_TRUE(effects_test::finite(out)) << rate;
        EXPECT_LT(differenceDb(out.left, expected.left), -80.0) << rate;
        EXPECT_LT(differenceDb(out.right, expected.right), -80.0) << rate;
    }
}

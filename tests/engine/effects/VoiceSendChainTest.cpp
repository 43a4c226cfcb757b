// The echo and the plate reverb driven as the product voice drives its sends: never prepared,
// bypass value stored directly, mix 100, in place on work blocks of 256 frames.
#include "tests/engine/effects/VoiceSendHarness.h"

#include "tests/support/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

// Feeds impulses and noise through a VoiceSendHarness and checks the echo and reverb sends for
// exact pass-through, echo timing and level, reverb decay, finite output under extreme settings,
// and freedom from allocation. Most tests set the harness's settings, then call run, which cuts
// the signal into blocks and returns the processed buffers. Each test builds its own harness, so
// no delay or reverb memory passes from one to the next.
constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// The voice's output for n frames (an impulse or given audio), then both sends over it block
// by block.
Stereo run(testing_fx::VoiceSendHarness& sends, std::vector<float> left, std::vector<float> right,
           float tempo = 120.0f) {
    // The buffers are the function's own copies, overwritten in place. The last block may be
    // short: 20000 samples make 78 full blocks and one of 32. The right buffer must be at least as
    // long as the left.
    for (std::size_t start = 0; start < left.size(); start += kBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, left.size() - start));
        sends.run(left.data() + start, right.data() + start, n, tempo);
    }
    return {std::move(left), std::move(right)};
}

std::vector<float> impulse(std::size_t n) {
    std::vector<float> x(n, 0.0f);
    x[0] = 1.0f;
    return x;
}

std::vector<float> noise(std::size_t length, unsigned seed = 1) {
    std::vector<float> x(length);
    for (auto& v : x) {
        seed = seed * 1103515245u + 12345u;
        // Bits 8 to 23 of the state map to -1 up to just under 1; seed 1 gives about 0.5507 first.
        // Unsigned wrap-around keeps the sequence repeatable.
        v = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return x;
}

}  // namespace

TEST(VoiceSendChainTest, TheVoiceLeavesBothEffectsUnpreparedWithBypassStoredAsZero) {
    testing_fx::VoiceSendHarness sends(kRate);
    EXPECT_EQ(sends.echo.bypass.value, 0.0f);
    EXPECT_EQ(sends.echo.bypass.normalized, 1.0f);  // untouched by the direct store
    EXPECT_EQ(sends.echo.leftLine->linear, 0);
    EXPECT_EQ(sends.reverb.bypass.value, 0.0f);
}

TEST(VoiceSendChainTest, SendsAtZeroLeaveTheVoiceSignalAlone) {
    testing_fx::VoiceSendHarness sends(kRate);
    const auto l = noise(48000, 1);
    const auto r = noise(48000, 2);
    const Stereo out = run(sends, l, r);
    EXPECT_EQ(out.left, l);
    EXPECT_EQ(out.right, r);
}

TEST(VoiceSendChainTest, EchoSendRepeatsThroughTheSaturatingLines) {
    testing_fx::VoiceSendHarness sends(kRate);
    sends.settings.delaySend = 1.0f;
    sends.settings.delayTime = 125.0f;  // 6000 samples, where the glide starts
    sends.settings.delayFeedback = 0.5f;
    const Stereo out = run(sends, impulse(20000), impulse(20000));

    EXPECT_EQ(out.left[0], 1.0f);  // the dry voice; the wet echo is still silent
    EXPECT_NEAR(out.left[6000], std::tanh(0.95f), 1e-6f);
    // Half of 0.95, not half of tanh(0.95): the expected level halves on each pass before tanh is
    // applied, giving about 0.442 here.
    EXPECT_NEAR(out.left[12000], std::tanh(0.475f), 1e-6f);
    EXPECT_NEAR(out.left[18000], std::tanh(0.2375f), 1e-6f);
    double elsewhere = 0.0;
    // Sample 0 is the dry impulse and multiples of 6000 are the echoes; absolute values keep
    // errors of opposite sign from cancelling.
    for (std::size_t i = 1; i < out.left.size(); ++i)
        if (i % 6000 != 0) elsewhere += std::fabs(out.left[i]);
    EXPECT_EQ(elsewhere, 0.0);
    EXPECT_EQ(out.left, out.right);
}

TEST(VoiceSendChainTest, ReverbSendAddsATailThatDiesAway) {
    testing_fx::VoiceSendHarness sends(kRate);
    sends.settings.reverbSend = 0.5f;
    sends.settings.reverbDecay = 0.7f;
    const Stereo out = run(sends, impulse(8 * 48000), impulse(8 * 48000));
    ASSERT_TRUE(testing_signal::allFinite(out.left));
    // Starts at sample 1 because the dry impulse alone would give an RMS of about 0.0046 over this
    // window and pass the 1e-3 check without any reverb.
    const double early = testing_signal::rms(out.left.data() + 1, 48000);
    const double late = testing_signal::rms(out.left.data() + 7 * 48000, 48000);
    EXPECT_GT(early, 1e-3);
    // The last of the eight seconds must lie more than 60 dB below the first.
    EXPECT_LT(late, 1e-3 * early);
}

TEST(VoiceSendChainTest, ModulationPastTheRangesKeepsBothSendsFinite) {
    struct Case {
        float delayTime, delayFeedback, reverbDecay, reverbHighpass;
    };
    // "delayTime" plus modulation past the 5 s line, feedback above 1, decay pulled below 0
    const Case cases[] = {{1800, 1.3f, -0.4f, 1.0f}, {6000, 2.0f, 1.9f, 0.0f}, {-200, -1.0f, -2.0f, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayTime);
        testing_fx::VoiceSendHarness sends(kRate);
        // The settings take the high-pass before the decay, the reverse of their order in Case.
        sends.settings = {1.0f, c.delayTime, c.delayFeedback, 1.0f, c.reverbHighpass, c.reverbDecay};
        const Stereo out = run(sends, noise(6 * 48000, 3), noise(6 * 48000, 4));
        ASSERT_TRUE(testing_signal::allFinite(out.left));
        ASSERT_TRUE(testing_signal::allFinite(out.right));
    }
}

TEST(VoiceSendChainTest, RunningBothSendsAllocatesNothing) {
    testing_fx::VoiceSendHarness sends(kRate);
    sends.settings = {0.4f, 300.0f, 0.6f, 0.3f, 0.2f, -0.1f};
    auto l = noise(kBlock);
    auto r = noise(kBlock, 5);
    // Opened after the harness and buffers exist, so their own allocations are not counted.
    testing_alloc::AllocationScope scope;
    for (int block = 0; block < 400; ++block) {
        // Moves the time by 1 ms per block, from 300 to 699, so changing delays are covered too.
        sends.settings.delayTime = 300.0f + static_cast<float>(block);
        sends.run(l.data(), r.data(), kBlock, 120.0f);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// The voice's sends: the echo and the plate reverb never prepared, bypass value stored directly,
// mix 100, in place on work blocks of 256 frames, with the send level modulated per frame.
#include "engine/voice/QXVoiceSends.h"

#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

constexpr float kRate = 48000.0f;
constexpr int kBlock = 256;

struct Stereo {
    std::vector<float> left;
    std::vector<float> right;
};

// The voice's output for n frames (an impulse or given audio), then both sends over it block
// by block; modulation buffers, when given, run over the whole signal.
Stereo run(QXVoiceSends& sends, const QXVoiceSends::Settings& settings, std::vector<float> left,
           std::vector<float> right, float tempo = 120.0f) {
    for (std::size_t start = 0; start < left.size(); start += kBlock) {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, left.size() - start));
        QXVoiceSends::Settings block = settings;
        if (block.delaySendModulation) block.delaySendModulation += start;
        if (block.reverbSendModulation) block.reverbSendModulation += start;
        sends.run(left.data() + start, right.data() + start, n, tempo, block);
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
        v = static_cast<float>((seed >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return x;
}

}  // namespace

TEST(QXVoiceSendsTest, BothEffectsStayUnpreparedWithBypassStoredAsZero) {
    QXVoiceSends sends(kRate);
    EXPECT_EQ(sends.echo().bypass.value, 0.0f);
    EXPECT_EQ(sends.echo().bypass.normalized, 1.0f);  // untouched by the direct store
    EXPECT_EQ(sends.echo().leftLine->linear, 0);
    EXPECT_EQ(sends.reverb().bypass.value, 0.0f);
}

TEST(QXVoiceSendsTest, SendsAtZeroLeaveTheVoiceSignalAlone) {
    QXVoiceSends sends(kRate);
    const auto l = noise(48000, 1);
    const auto r = noise(48000, 2);
    const Stereo out = run(sends, {}, l, r);
    EXPECT_EQ(out.left, l);
    EXPECT_EQ(out.right, r);
}

TEST(QXVoiceSendsTest, EchoSendRepeatsThroughTheSaturatingLines) {
    QXVoiceSends sends(kRate);
    QXVoiceSends::Settings settings;
    settings.delaySend = 1.0f;
    settings.delayTime = 125.0f;  // 6000 samples, where the glide starts
    settings.delayFeedback = 0.5f;
    const Stereo out = run(sends, settings, impulse(20000), impulse(20000));

    EXPECT_EQ(out.left[0], 1.0f);  // the dry voice; the wet echo is still silent
    EXPECT_NEAR(out.left[6000], std::tanh(0.95f), 1e-6f);
    EXPECT_NEAR(out.left[12000], std::tanh(0.475f), 1e-6f);
    EXPECT_NEAR(out.left[18000], std::tanh(0.2375f), 1e-6f);
    double elsewhere = 0.0;
    for (std::size_t i = 1; i < out.left.size(); ++i)
        if (i % 6000 != 0) elsewhere += std::fabs(out.left[i]);
    EXPECT_EQ(elsewhere, 0.0);
    EXPECT_EQ(out.left, out.right);
}

TEST(QXVoiceSendsTest, SendLevelFollowsItsModulationFrameByFrame) {
    // Send 0 plus +100 % of modulation on one frame only: just that frame reaches the echo.
    const struct {
        const char* name;
        std::size_t modulatedFrame;
        float echoAt6000;
    } cases[] = {{"the impulse's frame", 0, std::tanh(0.95f)}, {"the frame after it", 1, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QXVoiceSends sends(kRate);
        std::vector<float> modulation(20000, 0.0f);
        modulation[c.modulatedFrame] = 100.0f;
        QXVoiceSends::Settings settings;
        settings.delaySendModulation = modulation.data();
        settings.delayTime = 125.0f;
        settings.delayFeedback = 0.0f;
        const Stereo out = run(sends, settings, impulse(20000), impulse(20000));
        EXPECT_NEAR(out.left[6000], c.echoAt6000, 1e-6f);
        EXPECT_NEAR(out.right[6000], c.echoAt6000, 1e-6f);
    }
    // The reverb's send too: a negative modulation cancels the send.
    QXVoiceSends sends(kRate);
    const std::vector<float> cancel(48000, -50.0f);
    QXVoiceSends::Settings settings;
    settings.reverbSend = 0.5f;
    settings.reverbSendModulation = cancel.data();
    const Stereo out = run(sends, settings, impulse(48000), impulse(48000));
    EXPECT_EQ(testing_signal::rms(out.left.data() + 1, 47999), 0.0);
}

TEST(QXVoiceSendsTest, ReverbSendAddsATailThatDiesAway) {
    QXVoiceSends sends(kRate);
    QXVoiceSends::Settings settings;
    settings.reverbSend = 0.5f;
    settings.reverbDecay = 0.7f;
    const Stereo out = run(sends, settings, impulse(8 * 48000), impulse(8 * 48000));
    ASSERT_TRUE(testing_signal::allFinite(out.left));
    const double early = testing_signal::rms(out.left.data() + 1, 48000);
    const double late = testing_signal::rms(out.left.data() + 7 * 48000, 48000);
    EXPECT_GT(early, 1e-3);
    EXPECT_LT(late, 1e-3 * early);
}

TEST(QXVoiceSendsTest, ModulationPastTheRangesKeepsBothSendsFinite) {
    struct Case {
        float delayTime, delayFeedback, reverbDecay, reverbHighpass;
    };
    // "delayTime" plus modulation past the 5 s line, feedback above 1, decay pulled below 0
    const Case cases[] = {{1800, 1.3f, -0.4f, 1.0f}, {6000, 2.0f, 1.9f, 0.0f}, {-200, -1.0f, -2.0f, -1.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.delayTime);
        QXVoiceSends sends(kRate);
        const QXVoiceSends::Settings settings{1.0f, nullptr, c.delayTime, c.delayFeedback, 1.0f, nullptr,
                                              c.reverbHighpass, c.reverbDecay};
        const Stereo out = run(sends, settings, noise(6 * 48000, 3), noise(6 * 48000, 4));
        ASSERT_TRUE(testing_signal::allFinite(out.left));
        ASSERT_TRUE(testing_signal::allFinite(out.right));
    }
}

TEST(QXVoiceSendsTest, RunningBothSendsAllocatesNothingEvenBeyondTheLargestCall) {
    constexpr int kLong = QXVoiceSends::kMaxFrames + 100;  // runs in two slices
    QXVoiceSends sends(kRate);
    const std::vector<float> modulation(kLong, 10.0f);
    QXVoiceSends::Settings settings{0.4f, modulation.data(), 300.0f, 0.6f, 0.3f, modulation.data(), 0.2f, -0.1f};
    auto l = noise(kLong);
    auto r = noise(kLong, 5);
    testing_alloc::AllocationScope scope;
    for (int block = 0; block < 400; ++block) {
        settings.delayTime = 300.0f + static_cast<float>(block);
        sends.run(l.data(), r.data(), block % 50 == 0 ? kLong : kBlock, 120.0f, settings);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// A send at 0 skips its effect; the output stays what running every effect every block gives,
// bit for bit where a send is on. Cases: both sends at 0, both on, one of each, a send at 0
// lifted by its modulation, a send cancelled by its modulation.
TEST(QXVoiceSendsTest, SilentSendsSkipTheirEffectsAndChangeNothing) {
    const std::vector<float> lift(2 * 48000, 20.0f);
    const std::vector<float> cancel(2 * 48000, -50.0f);
    const struct {
        const char* name;
        float delaySend;
        const float* delayModulation;
        float reverbSend;
        const float* reverbModulation;
        bool echoRuns;
        bool reverbRuns;
    } cases[] = {
        {"both at 0", 0.0f, nullptr, 0.0f, nullptr, false, false},
        {"both at 40", 0.4f, nullptr, 0.4f, nullptr, true, true},
        {"echo alone", 0.4f, nullptr, 0.0f, nullptr, true, false},
        {"reverb alone", 0.0f, nullptr, 0.4f, nullptr, false, true},
        {"echo lifted by modulation", 0.0f, lift.data(), 0.0f, nullptr, true, false},
        {"reverb cancelled by modulation", 0.4f, nullptr, 0.5f, cancel.data(), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QXVoiceSends skipping(kRate);
        QXVoiceSends reference(kRate);
        reference.skipSilentSends = false;
        QXVoiceSends::Settings settings;
        settings.delaySend = c.delaySend;
        settings.delaySendModulation = c.delayModulation;
        settings.reverbSend = c.reverbSend;
        settings.reverbSendModulation = c.reverbModulation;
        const auto l = noise(2 * 48000, 7);
        const auto r = noise(2 * 48000, 8);
        const Stereo out = run(skipping, settings, l, r);
        const Stereo expected = run(reference, settings, l, r);
        EXPECT_EQ(skipping.echoRan(), c.echoRuns);
        EXPECT_EQ(skipping.reverbRan(), c.reverbRuns);
        EXPECT_EQ(out.left, expected.left);  // equal values: a skipped effect may leave -0 where adding gave +0
        EXPECT_EQ(out.right, expected.right);
        if (c.echoRuns && c.reverbRuns) {
            EXPECT_EQ(std::memcmp(out.left.data(), expected.left.data(), l.size() * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(out.right.data(), expected.right.data(), r.size() * sizeof(float)), 0);
        }
    }
}

// Turned back to 0, a send's effect runs on until its tail has died away, then stops; what it
// leaves out lies below -100 dB.
TEST(QXVoiceSendsTest, ASendTurnedToZeroLetsItsTailFinish) {
    QXVoiceSends skipping(kRate);
    QXVoiceSends reference(kRate);
    reference.skipSilentSends = false;
    QXVoiceSends::Settings on;
    on.delaySend = 0.5f;
    on.reverbSend = 0.5f;
    on.reverbDecay = 0.7f;
    const auto l = noise(48000, 3);
    const auto r = noise(48000, 4);
    run(skipping, on, l, r);
    run(reference, on, l, r);

    const QXVoiceSends::Settings off;
    const std::vector<float> silence(kBlock, 0.0f);
    bool echoStopped = false, reverbStopped = false;
    bool echoRanAfterTurn = false, reverbRanAfterTurn = false;
    double worst = 0.0;
    for (int block = 0; block < 15 * 48000 / kBlock; ++block) {
        const Stereo a = run(skipping, off, silence, silence);
        const Stereo b = run(reference, off, silence, silence);
        if (block == 0) {
            echoRanAfterTurn = skipping.echoRan();
            reverbRanAfterTurn = skipping.reverbRan();
            EXPECT_GT(testing_signal::peak(b.left), 1e-3f);  // a tail to finish
        }
        for (int i = 0; i < kBlock; ++i) {
            worst = std::max(worst, static_cast<double>(std::fabs(a.left[i] - b.left[i])));
            worst = std::max(worst, static_cast<double>(std::fabs(a.right[i] - b.right[i])));
        }
        echoStopped = !skipping.echoRan();
        reverbStopped = !skipping.reverbRan();
    }
    EXPECT_TRUE(echoRanAfterTurn);
    EXPECT_TRUE(reverbRanAfterTurn);
    EXPECT_TRUE(echoStopped);
    EXPECT_TRUE(reverbStopped);
    EXPECT_LT(worst, 1e-5);
}

// The echo's delay glides towards "delayTime" while its send is at 0 and the echo is skipped:
// a send turned up later repeats at the time it shows, as an echo run all along would, from
// the same place in its lines.
TEST(QXVoiceSendsTest, AnIdleEchoKeepsGlidingToItsTime) {
    QXVoiceSends skipping(kRate);
    QXVoiceSends reference(kRate);
    reference.skipSilentSends = false;
    QXVoiceSends::Settings settings;
    settings.delayTime = 400.0f;
    const auto l = noise(2 * 48000, 5);
    run(skipping, settings, l, l);
    run(reference, settings, l, l);
    ASSERT_FALSE(skipping.echoRan());
    settings.delaySend = 1.0f;
    const Stereo a = run(skipping, settings, impulse(48000), impulse(48000));
    const Stereo b = run(reference, settings, impulse(48000), impulse(48000));
    EXPECT_GT(testing_signal::peak(a.left.data() + 19000, 400), 0.5f);  // 400 ms at 48 kHz
    for (std::size_t i = 0; i < a.left.size(); ++i) ASSERT_NEAR(a.left[i], b.left[i], 1e-6f) << i;
}

// Bypassed, both sends leave the voice dry (no echo, no tail, no doubled dry copy) while what the
// effects held dies away unheard; the bypass ended, they sound again on what is played from then on.
TEST(QXVoiceSendsTest, BypassLeavesTheVoiceDryAndTheEffectsComeBackOnNewInput) {
    QXVoiceSends sends(kRate);
    QXVoiceSends::Settings settings;
    settings.delaySend = 0.8f;
    settings.delayTime = 100.0f;
    settings.reverbSend = 0.8f;
    const std::size_t second = static_cast<std::size_t>(kRate);
    // Fill both effects, then bypass: the signal passes unchanged, an impulse leaves nothing.
    run(sends, settings, noise(second / 4), noise(second / 4, 2));
    sends.setBypassed(true);
    EXPECT_TRUE(sends.bypassed());
    const std::vector<float> dryL = noise(second / 2, 3), dryR = noise(second / 2, 4);
    const Stereo bypassed = run(sends, settings, dryL, dryR);
    EXPECT_EQ(bypassed.left, dryL);
    EXPECT_EQ(bypassed.right, dryR);
    const Stereo quiet = run(sends, settings, impulse(8 * second), std::vector<float>(8 * second, 0.0f));
    EXPECT_TRUE(testing_signal::allZero(std::vector<float>(quiet.left.begin() + 1, quiet.left.end())));
    EXPECT_TRUE(testing_signal::allZero(quiet.right));
    // Eight seconds on, the held tails are gone and both effects have stopped running.
    EXPECT_FALSE(sends.echoRan());
    EXPECT_FALSE(sends.reverbRan());

    // Restored: silence stays silent (nothing held comes back), an impulse echoes again.
    sends.setBypassed(false);
    const Stereo empty = run(sends, settings, std::vector<float>(second / 4, 0.0f), std::vector<float>(second / 4, 0.0f));
    EXPECT_LT(testing_signal::peak(empty.left), 1e-5f);
    const Stereo wet = run(sends, settings, impulse(second), std::vector<float>(second, 0.0f));
    const std::size_t echoAt = static_cast<std::size_t>(0.1f * kRate);
    EXPECT_GT(testing_signal::rms(std::vector<float>(wet.left.begin() + echoAt - 50, wet.left.end())), 1e-4);
    EXPECT_TRUE(testing_signal::allFinite(wet.left));
}

// Sends on and the voice fallen silent: each effect runs until its tail has died away below
// -120 dB, then rests; every tail sample at or above -120 dB is the one running every block gives,
// and nothing differs by that much. New input brings each back in its first block, sounding as
// the effect run all along does.
TEST(QXVoiceSendsTest, SendsWithSilentInputRestAfterTheirTailsAndResumeAtOnce) {
    const struct {
        const char* name;
        float delaySend;
        float reverbSend;
    } cases[] = {{"echo", 0.4f, 0.0f}, {"plate", 0.0f, 0.4f}, {"both", 0.4f, 0.4f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QXVoiceSends skipping(kRate);
        QXVoiceSends reference(kRate);
        reference.skipSilentSends = false;
        QXVoiceSends::Settings settings;
        settings.delaySend = c.delaySend;
        settings.reverbSend = c.reverbSend;
        run(skipping, settings, noise(24000, 5), noise(24000, 6));
        run(reference, settings, noise(24000, 5), noise(24000, 6));

        const std::vector<float> silence(kBlock, 0.0f);
        int echoRested = 0, reverbRested = 0;
        double worst = 0.0;
        bool loudTailEqual = true;
        for (int block = 0; block < 15 * 48000 / kBlock; ++block) {
            const Stereo a = run(skipping, settings, silence, silence);
            const Stereo b = run(reference, settings, silence, silence);
            if (block == 0) {
                EXPECT_GT(testing_signal::peak(b.left), 1e-2f);  // a tail to finish
            }
            echoRested += skipping.echoRan() ? 0 : 1;
            reverbRested += skipping.reverbRan() ? 0 : 1;
            for (int i = 0; i < kBlock; ++i) {
                for (const auto& [x, y] : {std::pair{a.left[i], b.left[i]}, std::pair{a.right[i], b.right[i]}}) {
                    worst = std::max(worst, static_cast<double>(std::fabs(x - y)));
                    if (std::fabs(y) >= 1e-6f) loudTailEqual = loudTailEqual && std::memcmp(&x, &y, sizeof x) == 0;
                }
            }
        }
        EXPECT_GT(echoRested, 48000 / kBlock);  // both rested for seconds, and still do
        EXPECT_GT(reverbRested, 48000 / kBlock);
        EXPECT_FALSE(skipping.echoRan());
        EXPECT_FALSE(skipping.reverbRan());
        EXPECT_TRUE(loudTailEqual);
        EXPECT_LT(worst, 1e-6);

        const auto l = noise(kBlock, 9), r = noise(kBlock, 10);
        Stereo a = run(skipping, settings, l, r);
        EXPECT_EQ(skipping.echoRan(), c.delaySend > 0.0f);
        EXPECT_EQ(skipping.reverbRan(), c.reverbSend > 0.0f);
        Stereo b = run(reference, settings, l, r);
        double resumed = 0.0;
        float loudest = 0.0f;
        for (int block = 0; block < 48000 / kBlock; ++block) {
            if (block > 0) {
                a = run(skipping, settings, silence, silence);
                b = run(reference, settings, silence, silence);
            }
            for (int i = 0; i < kBlock; ++i) {
                resumed = std::max(resumed, static_cast<double>(std::fabs(a.left[i] - b.left[i])));
                resumed = std::max(resumed, static_cast<double>(std::fabs(a.right[i] - b.right[i])));
            }
            if (block > 0) loudest = std::max(loudest, testing_signal::peak(b.left));
        }
        EXPECT_GT(loudest, 1e-2f);  // the effect sounds after the burst
        EXPECT_LT(resumed, 1e-6);
    }
}

// A send comes to rest only where a control period starts and resumes at the frame its input
// returns, so the output is the same to the bit whatever slices of the period the blocks cut.
TEST(QXVoiceSendsTest, RestAndResumeDoNotDependOnTheBlocks) {
    constexpr int kPeriod = 256;
    const std::size_t burst = 12000, gap = 12 * 48000, late = 1000;
    std::vector<float> left(burst + gap + 2 * 48000, 0.0f), right(left.size(), 0.0f);
    const auto first = noise(burst, 11), second = noise(late, 12);
    std::copy(first.begin(), first.end(), left.begin());
    std::copy(second.begin(), second.end(), left.begin() + burst + gap + 77);  // off the grid
    std::copy(second.begin(), second.end(), right.begin() + burst + gap + 77);
    QXVoiceSends::Settings settings;
    settings.delaySend = 0.4f;
    settings.reverbSend = 0.4f;

    const auto render = [&](const std::vector<int>& cuts, int* restedBlocks) {
        QXVoiceSends sends(kRate);
        Stereo out{left, right};
        std::size_t at = 0;
        for (std::size_t k = 0; at < out.left.size(); ++k) {
            const int n = std::min<int>(cuts[k % cuts.size()], static_cast<int>(out.left.size() - at));
            QXVoiceSends::Settings block = settings;
            block.periodStarts = at % kPeriod == 0;
            sends.run(out.left.data() + at, out.right.data() + at, n, 120.0f, block);
            if (!sends.echoRan() && !sends.reverbRan()) ++*restedBlocks;
            at += static_cast<std::size_t>(n);
        }
        return out;
    };
    int rested = 0;
    const Stereo whole = render({kPeriod}, &rested);
    EXPECT_GT(rested, 48000 / kPeriod);  // both sends rested for over a second before the late burst
    EXPECT_GT(testing_signal::peak(whole.left.data() + burst + gap + 77 + 12000, 2000), 1e-2f);  // its echo
    for (const std::vector<int>& cuts : {std::vector<int>{64}, std::vector<int>{16}, std::vector<int>{100, 100, 56}}) {
        SCOPED_TRACE(cuts.size() == 1 ? cuts[0] : 100);
        int unused = 0;
        const Stereo sliced = render(cuts, &unused);
        EXPECT_EQ(std::memcmp(sliced.left.data(), whole.left.data(), left.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(sliced.right.data(), whole.right.data(), right.size() * sizeof(float)), 0);
    }
}

// Both sends with their levels modulated frame by frame, and an output that changes every frame,
// sound the same bit for bit whatever the blocks: whole groups of eight frames or not.
TEST(QXVoiceSendsTest, ModulatedSendsSoundTheSameAtEveryBlockSize) {
    const std::size_t length = 12000;
    const std::vector<float> left = noise(length, 21), right = noise(length, 22);
    std::vector<float> echoModulation = noise(length, 23), reverbModulation = noise(length, 24);
    for (float& m : echoModulation) m *= 60.0f;
    for (float& m : reverbModulation) m *= 40.0f;
    QXVoiceSends::Settings settings;
    settings.delaySend = 0.3f;
    settings.delayTime = 30.0f;
    settings.reverbSend = 0.2f;
    const auto render = [&](const std::vector<int>& cuts) {
        QXVoiceSends sends(kRate);
        Stereo out{left, right};
        std::size_t at = 0;
        for (std::size_t k = 0; at < length; ++k) {
            const int n = std::min<int>(cuts[k % cuts.size()], static_cast<int>(length - at));
            QXVoiceSends::Settings block = settings;
            block.delaySendModulation = echoModulation.data() + at;
            block.reverbSendModulation = reverbModulation.data() + at;
            sends.run(out.left.data() + at, out.right.data() + at, n, 120.0f, block);
            at += static_cast<std::size_t>(n);
        }
        return out;
    };
    const Stereo whole = render({256});
    EXPECT_GT(testing_signal::rms(whole.left.data() + 2000, 10000), 0.1);
    // calls of no frames between others change nothing; one beyond the largest call runs in slices
    for (const std::vector<int>& cuts : {std::vector<int>{16}, std::vector<int>{100, 100, 56}, std::vector<int>{7},
                                         std::vector<int>{0, 16}, std::vector<int>{QXVoiceSends::kMaxFrames + 904}}) {
        SCOPED_TRACE(cuts[0]);
        const Stereo sliced = render(cuts);
        EXPECT_EQ(std::memcmp(sliced.left.data(), whole.left.data(), length * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(sliced.right.data(), whole.right.data(), length * sizeof(float)), 0);
    }
}

// Sends that are heard do not rest before their effects have run a while: a phrase that starts
// after a few silent frames, with the plate's high-pass and the echo's time away from where they
// start (both glide there first), sounds as effects run every block do, bit for bit.
TEST(QXVoiceSendsTest, AHeardSendRunsItsFirstGlidesAsAnEffectRunEveryBlock) {
    QXVoiceSends skipping(kRate);
    QXVoiceSends reference(kRate);
    reference.skipSilentSends = false;
    QXVoiceSends::Settings settings;
    settings.delaySend = 0.4f;
    settings.delayTime = 400.0f;
    settings.reverbSend = 0.4f;
    settings.reverbHighpass = 0.6f;
    std::vector<float> l(48000, 0.0f), r(48000, 0.0f);
    const auto n = noise(24000, 13);
    std::copy(n.begin(), n.end(), l.begin() + 300);
    std::copy(n.begin(), n.end(), r.begin() + 300);
    const Stereo a = run(skipping, settings, l, r);
    const Stereo b = run(reference, settings, l, r);
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), l.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), r.size() * sizeof(float)), 0);
}

// Blocks whose output is known silent skip the scans of the effects' input and sound as scanned
// ones, to the bit: the plate resting alone (its level modulated or not), the echo's repeats
// reaching a resting plate, and a level that is not finite making the silence into an input (both
// sends', or one send's while the other rests on a finite one); in short calls and calls of no
// whole groups of eight too, with the rests on the same grid.
TEST(QXVoiceSendsTest, AnOutputKnownSilentSoundsAsOneScanned) {
    const std::size_t length = 10 * 48000;
    const std::vector<float> lifted(length, 10.0f);
    std::vector<float> infinite(length, 0.0f);
    infinite[6 * 48000 + 5] = std::numeric_limits<float>::infinity();  // both sends rest there
    const struct {
        const char* name;
        float delaySend, delayTime, delayFeedback;
        const std::vector<float>* modulation;
        const std::vector<float>* reverbModulation;
    } cases[] = {
        {"plate alone", 0.0f, 250.0f, 0.0f, nullptr, nullptr},
        {"plate alone, modulated", 0.0f, 250.0f, 0.0f, &lifted, &lifted},
        {"echo repeats into a resting plate", 0.4f, 3000.0f, 0.3f, nullptr, nullptr},
        {"an infinite level", 0.4f, 250.0f, 0.0f, &infinite, &infinite},
        {"an infinite echo level", 0.4f, 250.0f, 0.0f, &infinite, nullptr},
        {"an infinite echo level, the plate's modulated", 0.4f, 250.0f, 0.0f, &infinite, &lifted},
        {"an infinite plate level", 0.4f, 250.0f, 0.0f, &lifted, &infinite},
    };
    std::vector<float> left(length, 0.0f), right(length, 0.0f);
    const auto burst = noise(4800, 14);
    for (const std::size_t at : {std::size_t{0}, std::size_t{8 * 48000 + 77}}) {
        std::copy(burst.begin(), burst.end(), left.begin() + static_cast<std::ptrdiff_t>(at));
        std::copy(burst.begin(), burst.end(), right.begin() + static_cast<std::ptrdiff_t>(at + 100));
    }
    const auto silent = [](const std::vector<float>& x, std::size_t start, int n) {
        return std::all_of(x.begin() + static_cast<std::ptrdiff_t>(start),
                           x.begin() + static_cast<std::ptrdiff_t>(start + static_cast<std::size_t>(n)),
                           [](float v) { return v == 0.0f; });
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QXVoiceSends::Settings settings;
        settings.delaySend = c.delaySend;
        settings.delayTime = c.delayTime;
        settings.delayFeedback = c.delayFeedback;
        settings.reverbSend = 0.4f;
        settings.reverbDecay = 0.0f;
        settings.delaySendModulation = c.modulation ? c.modulation->data() : nullptr;
        settings.reverbSendModulation = c.reverbModulation ? c.reverbModulation->data() : nullptr;
        const auto render = [&](bool told, const std::vector<int>& cuts, bool* plateResumed) {
            QXVoiceSends sends(kRate);
            Stereo out{left, right};
            bool rested = false;
            *plateResumed = false;
            std::size_t start = 0;
            for (std::size_t k = 0; start < length; ++k) {
                const int n = cuts[k % cuts.size()];
                QXVoiceSends::Settings block = settings;
                if (block.delaySendModulation) block.delaySendModulation += start;
                if (block.reverbSendModulation) block.reverbSendModulation += start;
                block.inputSilent = told && silent(left, start, n) && silent(right, start, n);
                block.periodStarts = start % kBlock == 0;
                sends.run(out.left.data() + start, out.right.data() + start, n, 120.0f, block);
                rested = rested || !sends.reverbRan();
                *plateResumed = *plateResumed || (rested && sends.reverbRan());
                start += static_cast<std::size_t>(n);
            }
            return out;
        };
        bool unused = false;
        const Stereo scanned = render(false, {kBlock}, &unused);
        for (const std::vector<int>& cuts : {std::vector<int>{kBlock}, std::vector<int>{16}, std::vector<int>{100, 100, 56}}) {
            SCOPED_TRACE(cuts[0]);
            bool resumed = false;
            const Stereo told = render(true, cuts, &resumed);
            EXPECT_TRUE(resumed);  // the plate rested, then ran again
            EXPECT_EQ(std::memcmp(told.left.data(), scanned.left.data(), length * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(told.right.data(), scanned.right.data(), length * sizeof(float)), 0);
        }
    }
}

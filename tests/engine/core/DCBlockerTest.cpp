#include "engine/core/DCBlocker.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

namespace {

namespace sig = testing_signal;

std::vector<float> sine(double hz, double rate, double seconds, double amplitude, double offset = 0.0) {
    std::vector<float> x(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float>(offset + amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    return x;
}

// Runs x through a blocker at rate in calls of `block` frames, left only.
std::vector<float> blocked(std::vector<float> x, float rate, std::size_t block = 256) {
    DCBlocker blocker;
    blocker.setSampleRate(rate);
    for (std::size_t i = 0; i < x.size(); i += block)
        blocker.run(x.data() + i, nullptr, static_cast<int>(std::min<std::size_t>(block, x.size() - i)));
    return x;
}

double mean(const float* x, std::size_t n) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += x[i];
    return sum / static_cast<double>(n);
}

}  // namespace

TEST(DCBlockerTest, TakesTheOffsetOutAndKeepsWhatIsHeardAtEveryRate) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        const std::size_t second = static_cast<std::size_t>(rate);
        // a 440 Hz tone riding on an offset of -0.18: after a quarter second the offset is gone
        const std::vector<float> tone = blocked(sine(440.0, rate, 2.0, 0.3, -0.18), rate);
        EXPECT_LT(std::fabs(mean(tone.data() + second / 4, second)), 1e-4);
        EXPECT_NEAR(sig::rms(tone.data() + second, second), 0.3 / std::sqrt(2.0), 1e-4);
        // 20 Hz, the lowest a listener hears, loses a third of a decibel at most; 5 Hz half its power
        const struct {
            double hz, db;
        } bands[] = {{20.0, -0.26}, {5.0, -3.0}, {1000.0, 0.0}};
        for (const auto& band : bands) {
            const std::vector<float> out = blocked(sine(band.hz, rate, 4.0, 0.5), rate);
            const double db = 20.0 * std::log10(sig::rms(out.data() + 2 * second, 2 * second) / (0.5 / std::sqrt(2.0)));
            EXPECT_NEAR(db, band.db, 0.1) << band.hz << " Hz";
        }
    }
}

TEST(DCBlockerTest, SilenceAfterSoundEndsInExactZerosAndSilenceStaysSilent) {
    std::vector<float> x = sine(110.0, 44100.0, 1.0, 0.5, 0.2);
    x.resize(x.size() + 44100, 0.0f);
    const std::vector<float> out = blocked(x, 44100.0f);
    EXPECT_FALSE(sig::allZero(out.data() + 44100, 1000));  // the offset's step decays first
    EXPECT_TRUE(sig::allZero(out.data() + 44100 + 33075, 11025));
    EXPECT_TRUE(sig::allZero(blocked(std::vector<float>(4096, 0.0f), 44100.0f)));
}

// Where a tail ends depends on the frames alone, not on how a host cuts them into calls.
TEST(DCBlockerTest, ATailEndsOnTheSameFrameInCallsOfAnyLength) {
    std::vector<float> x = sine(110.0, 44100.0, 0.5, 0.5, 0.2);
    x.resize(x.size() + 44100, 0.0f);
    const std::vector<float> reference = blocked(x, 44100.0f);
    ASSERT_TRUE(sig::allZero(reference.data() + reference.size() - 1000, 1000));
    for (const std::size_t block : {1u, 16u, 37u, 64u, 300u, 4096u}) {
        const std::vector<float> out = blocked(x, 44100.0f, block);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < out.size(); ++i) differing += out[i] != reference[i];
        EXPECT_EQ(differing, 0u) << "calls of " << block;
    }
}

TEST(DCBlockerTest, OneBufferForBothChannelsRunsOnceAndANaNDoesNotStay) {
    DCBlocker stereo, mono;
    std::vector<float> left(512, 0.5f), right(512, 0.5f), both(512, 0.5f);
    stereo.run(left.data(), right.data(), 512);
    mono.run(both.data(), both.data(), 512);
    EXPECT_EQ(both, left);
    EXPECT_EQ(left, right);

    std::vector<float> bad(256, 0.1f);
    bad[10] = std::numeric_limits<float>::quiet_NaN();
    stereo.run(bad.data(), nullptr, 256);
    std::vector<float> after(256, 0.0f);
    stereo.run(after.data(), nullptr, 256);
    stereo.run(after.data(), nullptr, 256);
    EXPECT_TRUE(sig::allFinite(after));
}

// Both channels run in one loop; each must come out as it would alone, its end state included
// (a tail that ends at exact zeros, a NaN that does not stay), call after call, in calls that end
// on a period and in shorter ones.
TEST(DCBlockerTest, BothChannelsTogetherGiveWhatEachGivesAlone) {
    std::vector<float> left(30000), right(30000);
    unsigned seed = 5;
    for (std::size_t i = 0; i < left.size(); ++i) {
        seed = seed * 1103515245u + 12345u;
        left[i] = i < 700 ? 0.3f + static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f : 0.0f;
        right[i] = i < 300 ? -0.2f + 0.5f * std::sin(0.01f * static_cast<float>(i)) : 0.0f;
    }
    right[120] = std::numeric_limits<float>::quiet_NaN();
    for (const std::size_t call : {256, 16, 13}) {
        SCOPED_TRACE(call);
        DCBlocker pair, aloneLeft, aloneRight;
        for (DCBlocker* b : {&pair, &aloneLeft, &aloneRight}) b->setSampleRate(48000.0f);
        std::vector<float> l1 = left, r1 = right, l2 = left, r2 = right;
        for (std::size_t start = 0; start < left.size(); start += call) {
            const int n = static_cast<int>(std::min(call, left.size() - start));
            pair.run(l1.data() + start, r1.data() + start, n);
            aloneLeft.run(l2.data() + start, nullptr, n);
            aloneRight.run(r2.data() + start, nullptr, n);
        }
        for (std::size_t i = 0; i < left.size(); ++i) {
            EXPECT_EQ(std::memcmp(&l1[i], &l2[i], sizeof(float)), 0) << "left " << i;
            EXPECT_EQ(std::memcmp(&r1[i], &r2[i], sizeof(float)), 0) << "right " << i;
        }
        EXPECT_EQ(l1.back(), 0.0f);
        EXPECT_EQ(r1.back(), 0.0f);
    }
}

// A settled blocker passes a block of exact zeros without running the filter: whatever follows
// (more zeros, zeros of the other sign, sound on one channel) comes out bit for bit as the plain
// recursion gives it, in stereo (the sound on either side), for one channel and for one buffer
// serving both.
TEST(DCBlockerTest, SettledSilenceSkippedComesOutAsTheRecursionGivesIt) {
    const double pole = std::exp(-2.0 * std::numbers::pi * DCBlocker::kCornerHz / 44100.0);
    std::vector<float> signal(64 * 7, 0.0f);
    for (std::size_t i = 64; i < 128; ++i) signal[i] = -0.0f;
    for (std::size_t i = 192; i < 256; ++i) signal[i] = 0.25f * std::sin(0.1f * static_cast<float>(i));
    // the plain recursion in double, as the filter keeps its state
    std::vector<float> expected(signal.size());
    double x1 = 0.0, y1 = 0.0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
        const double y = signal[i] - x1 + pole * y1;
        x1 = signal[i];
        y1 = y;
        expected[i] = static_cast<float>(y);
    }
    const auto bits = [](const std::vector<float>& v) {
        std::vector<std::uint32_t> b(v.size());
        std::memcpy(b.data(), v.data(), v.size() * sizeof(float));
        return b;
    };
    for (const int layout : {0, 1, 2, 3}) {  // stereo, left only, one buffer for both, stereo sounding right
        SCOPED_TRACE(layout);
        DCBlocker blocker;
        blocker.setSampleRate(44100.0f);
        std::vector<float> left = signal, right(signal.size(), 0.0f);
        if (layout == 3) std::swap(left, right);
        for (std::size_t i = 0; i < signal.size(); i += 64) {
            float* r = layout == 0 || layout == 3 ? right.data() + i : layout == 1 ? nullptr : left.data() + i;
            blocker.run(left.data() + i, r, 64);
        }
        EXPECT_EQ(bits(layout == 3 ? right : left), bits(expected));
        if (layout == 0 || layout == 3) {
            EXPECT_TRUE(sig::allZero(layout == 3 ? left : right));
        }
    }
}

// A settled blocker passes a block through untouched only when both channels are +0.0 at every
// frame: one sample that is not, in either channel, at any frame of a block of whole groups of
// eight or not (a -0.0 among them, which the recursion turns into +0.0), is filtered as the
// recursion filters it, and so are the blocks after it.
TEST(DCBlockerTest, ASettledBlockerFiltersABlockWithOneSampleOtherThanPlusZero) {
    const double pole = std::exp(-2.0 * std::numbers::pi * DCBlocker::kCornerHz / 44100.0);
    const auto recursion = [pole](const std::vector<float>& x) {
        std::vector<float> y(x.size());
        double x1 = 0.0, y1 = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double v = x[i] - x1 + pole * y1;
            x1 = x[i];
            y1 = v;
            y[i] = static_cast<float>(v);
        }
        return y;
    };
    for (const int frames : {64, 16, 13}) {
        for (const int at : {0, 5, 8, 12, frames - 1}) {
            for (const float value : {0.5f, -0.0f, 1e-30f}) {
                for (const bool inRight : {false, true}) {
                    SCOPED_TRACE(testing::Message() << frames << " " << at << " " << value << " " << inRight);
                    std::vector<float> sounding(static_cast<std::size_t>(3 * frames), 0.0f), quiet = sounding;
                    sounding[static_cast<std::size_t>(frames + at)] = value;
                    std::vector<float> left = inRight ? quiet : sounding, right = inRight ? sounding : quiet;
                    DCBlocker blocker;
                    blocker.setSampleRate(44100.0f);
                    for (int i = 0; i < 3 * frames; i += frames) blocker.run(left.data() + i, right.data() + i, frames);
                    const std::vector<float> expected = recursion(sounding);
                    const std::vector<float>& got = inRight ? right : left;
                    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
                    EXPECT_TRUE(sig::allZero(inRight ? left : right));
                }
            }
        }
    }
}

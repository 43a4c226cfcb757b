// The spring network's block runs against the one-sample line steps they stand for: chains of
// every length a band of lanes can hold and past it, stretches from one sample up, lines that wrap.
#include "engine/effects/SpringLineRuns.h"
#include "platform/dsp/FastMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using SpringRunsLine = std::unique_ptr<AllpassLine, decltype(&freeAP)>;

std::vector<SpringRunsLine> springRunsChain(int count, int length) {
    std::vector<SpringRunsLine> lines;
    for (int k = 0; k < count; ++k) {
        AllpassLine* raw = nullptr;
        initAP(&raw, length);
        lines.emplace_back(raw, &freeAP);
    }
    return lines;
}

using SpringRunsComb = std::unique_ptr<UniCombLine, decltype(&deleteUniComb)>;

SpringRunsComb springRunsComb(int length) {
    UniCombLine* raw = nullptr;
    initUniComb(&raw, length);
    return SpringRunsComb(raw, &deleteUniComb);
}

float springRunsSignal(int n) { return 0.6f * std::sin(0.23f * static_cast<float>(n)) + ((n * 7919) % 13 == 0 ? 0.3f : 0.0f); }

}  // namespace

// With rate 1 a delay of 1 s is one sample: runAP's one-sample step, stage after stage.
TEST(SpringLineRunsTest, UnitChainFollowsOneSampleSteps) {
    constexpr float kGain = -0.57f;
    for (int count : {1, 3, 8, 9, 16, 49, 50, 56, 57, 120}) {
        for (int frames : {1, 5, 48, 64}) {
            SCOPED_TRACE("count " + std::to_string(count) + ", frames " + std::to_string(frames));
            auto block = springRunsChain(count, 7);
            auto steps = springRunsChain(count, 7);
            std::vector<AllpassLine*> chain;
            for (auto& line : block) chain.push_back(line.get());
            int n = 0;
            // blocks and single steps in turn, so that each starts from what the other left
            for (int round = 0; round < 4; ++round) {
                std::vector<float> x(static_cast<std::size_t>(frames)), expected(x.size());
                for (int k = 0; k < frames; ++k) {
                    float a = x[static_cast<std::size_t>(k)] = springRunsSignal(n + k);
                    for (auto& line : steps) a = runAP(line.get(), a, 1.0f, kGain, 1.0f);
                    expected[static_cast<std::size_t>(k)] = a;
                }
                ASSERT_TRUE(springrun::inLockstep(chain.data(), count, true));
                springrun::runUnitAPChain(chain.data(), count, x.data(), frames, kGain);
                EXPECT_EQ(x, expected);
                n += frames;
                for (int k = 0; k < 3; ++k, ++n) {
                    float a = springRunsSignal(n), b = a;
                    for (auto& line : block) a = runAP(line.get(), a, 1.0f, kGain, 1.0f);
                    for (auto& line : steps) b = runAP(line.get(), b, 1.0f, kGain, 1.0f);
                    EXPECT_EQ(a, b);
                }
            }
        }
    }
}

// Delays of the uni-comb runs: frame n of the whole render, frames per run.
struct SpringRunsCombCase {
    std::string name;
    int length;
    int frames;
    std::function<float(int)> delay;  // samples
};

std::vector<SpringRunsCombCase> springRunsCombCases() {
    return {
        {"gliding delay, reads behind the run", 300, 64, [](int n) { return 150.0f + 0.013f * n; }},
        {"modulated delay", 300, 48, [](int n) { return 120.0f + 4.8f * std::sin(0.01f * n); }},
        {"whole delay", 300, 64, [](int) { return 100.0f; }},
        {"reads of the run's own writes", 300, 64, [](int n) { return 6.5f + 0.001f * n; }},
        {"delay jumping each frame", 300, 64, [](int n) { return n % 2 == 0 ? 80.25f : 140.5f; }},
        {"line shorter than a run", 40, 64, [](int) { return 35.5f; }},
        {"delays outside the line", 200, 32,
         [](int n) {
             const float odd[] = {-3.0f, 1e9f, std::numeric_limits<float>::quiet_NaN(), 0.0f, 200.0f};
             return n % 7 == 0 ? odd[(n / 7) % 5] : 90.0f;
         }},
    };
}

// runSaturatingUniCombArguments with tanh over the run, and the echo's read run followed by its
// write run, give what runUniComb gives step by step (rate 1: the delay in seconds is in samples),
// and leave the line as the steps leave it.
TEST(SpringLineRunsTest, UniCombRunsFollowOneSampleSteps) {
    constexpr float kBlend = 0.5f, kFeedback = -0.5f;
    for (const SpringRunsCombCase& c : springRunsCombCases()) {
        SCOPED_TRACE(c.name);
        auto comb = springRunsComb(c.length), combSteps = springRunsComb(c.length);
        auto echo = springRunsComb(c.length), echoSteps = springRunsComb(c.length);
        int n = 0;
        for (int round = 0; round < 12; ++round, n += c.frames) {
            std::vector<float> x(static_cast<std::size_t>(c.frames)), D(x.size()), out(x.size()), read(x.size());
            std::vector<float> expected(x.size()), expectedRead(x.size());
            for (std::size_t k = 0; k < x.size(); ++k) {
                const int frame = n + static_cast<int>(k);
                x[k] = springRunsSignal(frame);
                D[k] = c.delay(frame);
                expected[k] = runUniComb(combSteps.get(), x[k], D[k], kBlend, kFeedback, 1.0f, 1.0f);
                expectedRead[k] = runUniComb(echoSteps.get(), x[k], D[k], 0.0f, 0.0f, 1.0f, 1.0f);
            }
            springrun::runSaturatingUniCombArguments(comb.get(), x.data(), D.data(), c.frames, kBlend, kFeedback,
                                                     1.0f, out.data());
            springrun::tanhRun(out.data(), c.frames);
            EXPECT_EQ(out, expected);
            // the echo's reads must lie behind its writes: the block splits stretches so
            bool behind = true;
            for (float d : D) behind = behind && d >= static_cast<float>(c.frames) + 1.0f && d < c.length;
            if (!behind) {
                for (std::size_t k = 0; k < x.size(); ++k)
                    runUniComb(echo.get(), x[k], D[k], 0.0f, 0.0f, 1.0f, 1.0f);
                continue;
            }
            springrun::readUniCombRun(echo.get(), D.data(), c.frames, read.data());
            springrun::writeSaturatingUniCombRun(echo.get(), x.data(), read.data(), c.frames);
            springrun::tanhRun(read.data(), c.frames);
            EXPECT_EQ(read, expectedRead);
        }
        for (int k = 0; k < c.length; ++k) {
            ASSERT_EQ(comb->buffer[k], combSteps->buffer[k]) << k;
            ASSERT_EQ(echo->buffer[k], echoSteps->buffer[k]) << k;
        }
        EXPECT_EQ(comb->writeIndex, combSteps->writeIndex);
        EXPECT_EQ(echo->writeIndex, echoSteps->writeIndex);
    }
}

// The FIR over an input held in pairs, one product per pair, against the full filter step by step:
// calls of odd and even lengths (past a run of 64), starting on either frame of a pair, kernels of odd
// and even lengths up to the longest the runs take, stay 120 dB below the signal. A history fed other
// than in those pairs (an alignment that moved, an unpaired value) takes the full filter: the same
// outputs to the bit.
TEST(SpringLineRunsTest, PairedFIRFollowsTheFullFilter) {
    for (int length : {1, 2, 9, 48, 49, 64, 219, springrun::kMaxFIRLength}) {
        std::vector<float> c(static_cast<std::size_t>(length));
        for (int j = 0; j < length; ++j) c[static_cast<std::size_t>(j)] = springRunsSignal(3 * j + 1) / length;
        std::vector<float> onFirst(2 * static_cast<std::size_t>(springrun::pairTaps(length)));
        std::vector<float> onSecond(onFirst.size());
        springrun::foldPairs(c.data(), length, onFirst.data(), onSecond.data());
        for (int parity : {0, 1}) {
            SCOPED_TRACE("length " + std::to_string(length) + ", parity " + std::to_string(parity));
            FIRState paired{}, full{};
            ASSERT_EQ(initFIR(&paired, length, c.data()), 1);
            ASSERT_EQ(initFIR(&full, length, c.data()), 1);
            double signal = 0.0, error = 0.0;
            int n = 0;
            for (int frames : {1, 2, 7, 64, 3, 8, 130, 5, 16, 1, 1, 33}) {
                std::vector<float> x(static_cast<std::size_t>(frames)), y(x.size());
                // frame n is the first of its pair when parity + n is even
                for (int k = 0; k < frames; ++k, ++n) {
                    const int first = ((parity + n) & 1) == 0 ? n : n - 1;
                    x[static_cast<std::size_t>(k)] = springRunsSignal(first);
                }
                springrun::halfbandPairsRun(&paired, onFirst.data(), onSecond.data(), x.data(), y.data(), frames,
                                            (parity + n - frames) & 1);
                for (int k = 0; k < frames; ++k) {
                    const double expected = halfband(&full, 1, x[static_cast<std::size_t>(k)]);
                    const double e = y[static_cast<std::size_t>(k)] - expected;
                    signal += expected * expected;
                    error += e * e;
                }
                ASSERT_EQ(paired.position, full.position);
                for (int i = 0; i < length; ++i) ASSERT_EQ(paired.history[i], full.history[i]) << i;
            }
            EXPECT_LT(10.0 * std::log10(std::max(error, 1e-300) / signal), -120.0);

            // the alignment flips: windows that meet the old pairs take the full filter
            const std::vector<float> x = {0.5f, 0.5f, -0.25f, -0.25f, 0.125f, 0.125f, 0.75f};
            std::vector<float> y(x.size()), expected(x.size());
            springrun::halfbandPairsRun(&paired, onFirst.data(), onSecond.data(), x.data(), y.data(), 7,
                                        (parity + n + 1) & 1);
            springrun::halfbandRun(&full, x.data(), expected.data(), 7);
            if (length > 2) {
                EXPECT_EQ(y, expected);
            }
            releaseFIR(&paired);
            releaseFIR(&full);
        }
    }
}

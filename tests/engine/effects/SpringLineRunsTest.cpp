// The spring network's block runs against the one-sample line steps they stand for: chains of
// every length a band of lanes can hold and past it, stretches from one sample up, lines that wrap.
#include "engine/effects/SpringLineRuns.h"

#include <gtest/gtest.h>

#include <cmath>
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

/*
 * Runs an analyzer as a pass-through effect and checks both the audio and what it reports. The
 * tests register a callback with a counter struct as its context, feed blocks to the effect, then
 * read the number of calls and the last magnitude count from that struct. Each analyzer gets a
 * fresh struct, so counts never mix between cases.
 */
#include "engine/effects/QXSpectrumAnalyzer.h"

#include "tests/engine/effects/EffectTestSupport.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

namespace {

struct AnalyzerTestCalls {
    int calls = 0;
    int count = 0;
};

void analyzerTestCallback(const float*, int count, void* context) {
    auto* calls = static_cast<AnalyzerTestCalls*>(context);
    ++calls->calls;
    calls->count = count;
}

}  // namespace

TEST(QXSpectrumAnalyzerTest, PeakOfASineAndTheMagnitudeCount) {
    QXSpectrumAnalyzer analyzer(44100.0f, 1024, 4);
    ASSERT_TRUE(analyzer.valid());
    AnalyzerTestCalls calls;
    analyzer.setDataCallback(&analyzerTestCallback, &calls);
    const auto x = effects_test::sine(1024, 1000.0, 44100.0, 1.0f);
    const auto out = effects_test::render(analyzer, x, x, 1024);
    EXPECT_EQ(out.left, x);  // the audio passes
    // Bins lie 44100 / 1024 = 43.066 Hz apart, so 1000 Hz falls at 23.2; the nearest bin, 23,
    // reports 23 * 43.066 = 990.5 Hz.
    EXPECT_EQ(analyzer.peakBin, 23);
    EXPECT_NEAR(analyzer.peakFrequency, 990.5f, 0.05f);
    EXPECT_GT(analyzer.binCount, 0);
    EXPECT_EQ(calls.calls, 1);
    EXPECT_EQ(calls.count, 512);
}

TEST(QXSpectrumAnalyzerTest, AnalysisCadenceByBlockSize) {
    // Eight blocks of 1000 give four analyses, not the seven that 8000 / 1024 would allow: every
    // second block completes a window and its surplus is not carried over. A block of 4096 still
    // gives one.
    struct Case {
        int block;
        int blocks;
        int analyses;
    } cases[] = {{256, 16, 4}, {1000, 8, 4}, {1024, 4, 4}, {4096, 3, 3}, {100, 22, 2}};
    for (const Case& c : cases) {
        QXSpectrumAnalyzer analyzer(44100.0f, 1024, 4);
        AnalyzerTestCalls calls;
        analyzer.setDataCallback(&analyzerTestCallback, &calls);
        const auto x = effects_test::noise(static_cast<std::size_t>(c.block * c.blocks), 3);
        std::vector<float> l(x), r(x);
        for (int b = 0; b < c.blocks; ++b) {
            const testing_alloc::AllocationScope allocations;
            analyzer.runEffect(l.data() + b * c.block, r.data() + b * c.block, l.data() + b * c.block,
                               r.data() + b * c.block, c.block, 120.0f);
            ASSERT_EQ(allocations.count(), 0u);
        }
        EXPECT_EQ(calls.calls, c.analyses) << c.block;
    }
}

TEST(QXSpectrumAnalyzerTest, RefusedSizesPassTheAudioAndAnalyseNothing) {
    struct Case {
        int size;
        int bytes;
    } cases[] = {{1000, 4}, {65536, 4}, {0, 4}, {-8, 4}, {1024, 2}, {1024, 8}};
    for (const Case& c : cases) {
        QXSpectrumAnalyzer analyzer(44100.0f, c.size, c.bytes);
        EXPECT_FALSE(analyzer.valid()) << c.size << " " << c.bytes;
        AnalyzerTestCalls calls;
        analyzer.setDataCallback(&analyzerTestCallback, &calls);
        // 70000 frames exceed even the refused size of 65536, so no case passes merely because too
        // little audio arrived.
        const auto x = effects_test::sine(70000, 1000.0, 44100.0);
        std::vector<float> left(x.size()), right(x.size());
        analyzer.runEffect(x.data(), x.data(), left.data(), right.data(), static_cast<int>(x.size()), 120.0f);
        EXPECT_EQ(left, x);
        EXPECT_EQ(calls.calls, 0);
    }
}

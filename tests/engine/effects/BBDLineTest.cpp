/*
 * Checks a bucket-brigade delay line: how its record is built, its filter tables, its delay, hiss
 * and clipping, and its handling of unusable delays and sizes. Most tests make a line at 48 kHz
 * and call runBBDLine once per sample, sometimes after writing the delay buffer or the output
 * filter directly, so that one stage can be seen alone. Out-of-range delays are also reported
 * through the diagnostics queue, which all tests share. Those that cause or count reports
 * therefore drain it.
 */
#include "engine/effects/BBDLine.h"

#include "platform/runtime/Diagnostics.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using BBDLineLinePtr = std::unique_ptr<BBDLine, decltype(&freeBBDLine)>;

constexpr float kBBDLineRate = 48000.0f;

BBDLineLinePtr bbdLineMakeLine(float maxDelay = 0.1f, int buckets = 1024) {
    BBDLine* raw = nullptr;
    initBBDLine(&raw, buckets, maxDelay, kBBDLineRate);
    return BBDLineLinePtr(raw, &freeBBDLine);
}

// Sends the queued messages to a local list. The earlier sink has to be put back before returning,
// because the temporary one refers to that list, which is gone from here once the function ends.
std::vector<std::string> drainDiagnostics() {
    std::vector<std::string> lines;
    auto previous = plat::Diagnostics::setSink([&](const std::string& s) { lines.push_back(s); });
    plat::Diagnostics::drain();
    plat::Diagnostics::setSink(previous);
    return lines;
}

// DC gain of one section: gain * (1 + b1 + b2) / (1 + a1 + a2).
double sectionDcGain(const double* c) { return c[0] * (1.0 + c[5] + c[6]) / (1.0 + c[2] + c[3]); }

// Gain-only section: the output stage then sees the first clip's value times the gain.
const double kGain1[7] = {1.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
// Only the leading gain differs from kGain1. With the four feedback and feedforward terms at 0 the
// section has no memory, so its effect is complete within one sample.
const double kGain3[7] = {3.0, 1.0, 0.0, 0.0, 1.0, 0.0, 0.0};

}  // namespace

TEST(BBDLineTest, InitBuildsTheRecordAsAsked) {
    auto line = bbdLineMakeLine(0.1f, 512);
    ASSERT_NE(line, nullptr);
    // 0.1 s at 48000 samples per second is 4800 entries.
    EXPECT_EQ(line->length, 4800);
    EXPECT_EQ(line->bucketCount, 512);
    EXPECT_EQ(line->maxDelay, 0.1f);
    EXPECT_EQ(line->sampleRate, kBBDLineRate);
    EXPECT_EQ(line->writeIndex, 0);
    EXPECT_EQ(line->elapsedTime, 0.0);
    EXPECT_TRUE(testing_signal::allZero(line->buffer, 4800));
    EXPECT_TRUE(testing_signal::allZero(line->bucketBuffer, 512));
    EXPECT_EQ(line->inputFilter->numSections, 2);
    // These compare addresses and not values: the filters point at the shared tables, so a change
    // to a table reaches every line using it.
    EXPECT_EQ(line->inputFilter->coefficients, BBD_AA_COEFF);
    EXPECT_EQ(line->outputFilter->numSections, 2);
    EXPECT_EQ(line->outputFilter->coefficients, BBD_AA_COEFF);
    EXPECT_EQ(line->compressor->numSections, 1);
    EXPECT_EQ(line->compressor->coefficients, BBD_COMP_COEFF);
    EXPECT_EQ(line->expander->coefficients, BBD_COMP_COEFF);
}

TEST(BBDLineTest, AntiAliasTableIsALowpassOfUnitDcGain) {
    // Each section takes seven values, so the second starts at offset 7. Sections in series
    // multiply their gains, and only the product has to be 1.
    EXPECT_NEAR(sectionDcGain(BBD_AA_COEFF) * sectionDcGain(BBD_AA_COEFF + 7), 1.0, 1e-6);
    // Exact comparison catches even a last-digit edit in the tables. Entry 9 is offset 2 of the
    // second section.
    EXPECT_EQ(BBD_AA_COEFF[0], 0.1802950360421434);
    EXPECT_EQ(BBD_AA_COEFF[9], -0.2565285702466924);
    EXPECT_EQ(BBD_COMP_COEFF[2], -0.997238488321194);
    EXPECT_EQ(BBD_COMP_COEFF[5], 0.0028);
}

TEST(BBDLineTest, ImpulseComesOutAfterTheDelay) {
    auto line = bbdLineMakeLine();
    const int k = 1000;
    std::vector<float> out(k + 200);
    for (std::size_t n = 0; n < out.size(); ++n)
        out[n] = runBBDLine(line.get(), n == 0 ? 1.0f : 0.0f, k / kBBDLineRate, 0.0f, 0.0f, 1.0f, kBBDLineRate);
    EXPECT_LT(testing_signal::peak(out.data(), k - 1), 1e-3f);  // hiss only before the delay
    // The filters spread the impulse over several samples, so the peak is looked for in a window
    // of 20 and not at sample 1000 alone.
    EXPECT_GT(testing_signal::peak(out.data() + k, 20), 0.05f);
    // Every call adds one sample period, so 1200 calls make 0.025 s.
    EXPECT_NEAR(line->elapsedTime, out.size() / 48000.0, 1e-9);
}

TEST(BBDLineTest, SilentInputStillHisses) {
    auto line = bbdLineMakeLine();
    const int k = 480;
    std::vector<float> out(20000);
    for (auto& y : out) y = runBBDLine(line.get(), 0.0f, k / kBBDLineRate, 0.0f, 0.0f, 1.0f, kBBDLineRate);
    // The first 960 samples, twice the delay, are left out so that the level is taken after the
    // line has filled. The bounds below stand for -120 and -60 dB.
    const double level = testing_signal::rms(out.data() + 2 * k, out.size() - 2 * k);
    EXPECT_GT(level, 1e-6);
    EXPECT_LT(level, 1e-3);
    EXPECT_TRUE(testing_signal::allFinite(out));
}

TEST(BBDLineTest, ClipsBeforeAndAfterTheOutputStage) {
    struct Case {
        float delayed;
        const double* outputStage;
        float expected;
    };
    // The first clip's curve. It is not symmetric: 1 gives 0.9444 and -1 gives -1.1944. Values
    // beyond 1 in either direction skip it and become exactly 1 or -1.
    auto soft = [](double d) { return static_cast<float>(1.125 * d - 0.125 * d * d - d * d * d / 18.0); };
    // The second clip's curve reaches 2/3 at 1 and is level there. Inputs beyond 1 or -1 are held
    // at 2/3 or -2/3, which is why the case of -1.1944 expects -2/3.
    auto second = [](float e) { return e - e * e * e / 3.0f; };
    const Case cases[] = {
        {2.0f, kGain3, 2.0f / 3.0f},               // clamped to 1.0, then 3.0 leaves the second clip as 2/3
        {2.0f, kGain1, second(1.0f)},              // clamped to exactly 1.0
        {-2.0f, kGain1, second(-1.0f)},            // clamped to exactly -1.0
        {1.0f, kGain1, second(soft(1.0))},         // 1.0 is not above 1: the polynomial gives 0.9444
        {-1.0f, kGain1, -2.0f / 3.0f},             // the polynomial gives -1.1944, below -1
        {0.5f, kGain1, second(soft(0.5))},
        {0.2f, kGain3, second(3.0f * soft(0.2))},
    };
    for (const Case& c : cases) {
        auto line = bbdLineMakeLine();
        line->outputFilter->coefficients = c.outputStage;
        // The replacement table holds seven values, enough for one section only. With the usual
        // count of two, the filter would read past its end.
        line->outputFilter->numSections = 1;
        // The same value in every entry makes the tap independent of the read position and of
        // interpolation.
        for (int i = 0; i < line->length; ++i) line->buffer[i] = c.delayed;
        const float y = runBBDLine(line.get(), 0.0f, 100.0f / kBBDLineRate, 0.0f, 0.5f, 1.0f, kBBDLineRate);
        EXPECT_FLOAT_EQ(y, c.expected) << "delayed " << c.delayed;
        // The feedback setting of 0.5 is applied to the output after both clips, so what returns
        // to the line is limited as well.
        EXPECT_FLOAT_EQ(line->feedbackTap, 0.5f * c.expected);
    }
}

TEST(BBDLineTest, SustainedOverdriveSettlesAtTheClippedLevel) {
    auto line = bbdLineMakeLine();
    for (int i = 0; i < line->length; ++i) line->buffer[i] = 2.0f;
    float y = 0.0f;
    // The delay of 3840 samples is longer than the 2000 steps, so the tap sees just the prefilled
    // 2.0 and nothing written during the run. The steps give the output filter time to settle.
    for (int n = 0; n < 2000; ++n) y = runBBDLine(line.get(), 0.0f, 0.08f, 0.0f, 0.0f, 1.0f, kBBDLineRate);
    EXPECT_NEAR(y, 2.0f / 3.0f, 1e-3);
}

TEST(BBDLineTest, OutputIsDryPlusWetAndFeedbackStaysBounded) {
    auto line = bbdLineMakeLine();
    std::vector<float> out(48000);
    for (std::size_t n = 0; n < out.size(); ++n) {
        const float x = 0.9f * std::sin(0.05f * static_cast<float>(n));
        // With feedback at 1.0 the setting itself takes nothing away on each pass, so the limit on
        // the output has to come from the clips.
        out[n] = runBBDLine(line.get(), x, 0.02f, 0.5f, 1.0f, 0.5f, kBBDLineRate);
    }
    EXPECT_TRUE(testing_signal::allFinite(out));
    // |wet| <= 2/3 after the second clip, |dry| <= 0.45
    EXPECT_LE(testing_signal::peak(out), 0.5f * 2.0f / 3.0f + 0.45f + 1e-6f);
}

TEST(BBDLineTest, DelaysOutsideTheLineReportAndStayInBounds) {
    // Messages left by earlier tests would otherwise be counted as reports from the first delay.
    drainDiagnostics();
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float delay : {0.2f, 10.0f, inf, -0.01f, -inf, nan}) {
        auto line = bbdLineMakeLine(0.1f);
        // Three times the length makes the write index go round repeatedly, so limited reads are
        // tried at every position.
        std::vector<float> out(3 * line->length);
        for (std::size_t n = 0; n < out.size(); ++n)
            out[n] = runBBDLine(line.get(), std::sin(0.01f * static_cast<float>(n)), delay, 0.5f, 0.9f, 0.5f, kBBDLineRate);
        EXPECT_TRUE(testing_signal::allFinite(out)) << delay;
        const auto lines = drainDiagnostics();
        ASSERT_FALSE(lines.empty()) << delay;
        EXPECT_EQ(lines.front(), "***** NO\n");
    }
    // in range, nothing is reported
    auto line = bbdLineMakeLine(0.1f);
    // A delay equal to the maximum is still in range and must not be reported.
    for (int n = 0; n < 1000; ++n) runBBDLine(line.get(), 0.1f, 0.1f, 0.5f, 0.5f, 0.5f, kBBDLineRate);
    EXPECT_TRUE(drainDiagnostics().empty());
}

TEST(BBDLineTest, DelayBeyondTheLineReadsLikeTheFullLine) {
    auto over = bbdLineMakeLine(0.01f);
    auto full = bbdLineMakeLine(0.01f);
    for (int n = 0; n < 2000; ++n) {
        const float x = std::sin(0.01f * static_cast<float>(n));
        // Equality is exact, so the hiss of two new lines has to run alike too. The line is 480
        // entries long and the 2000 steps wrap it four times.
        ASSERT_EQ(runBBDLine(over.get(), x, 5.0f, 0.0f, 0.5f, 1.0f, kBBDLineRate),
                  runBBDLine(full.get(), x, 0.01f, 0.0f, 0.5f, 1.0f, kBBDLineRate));
    }
    // The 5 s delay has queued reports, which are removed here so that they do not reach a later
    // test.
    drainDiagnostics();
}

TEST(BBDLineTest, DegenerateSizesStillGiveAUsableLine) {
    for (const float maxDelay : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        BBDLine* raw = nullptr;
        initBBDLine(&raw, 0, maxDelay, kBBDLineRate);
        BBDLineLinePtr line(raw, &freeBBDLine);
        ASSERT_NE(line, nullptr);
        // Zero, negative and NaN lengths all become one entry, which keeps the write index and a
        // delay of 0 valid.
        EXPECT_EQ(line->length, 1);
        EXPECT_TRUE(std::isfinite(runBBDLine(line.get(), 1.0f, 0.0f, 0.5f, 0.5f, 0.5f, kBBDLineRate)));
    }
}

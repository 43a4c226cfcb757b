#include "engine/blocks/FourierTableRoutines.h"

#include "platform/runtime/Diagnostics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kLength = 1024;

// Magnitude of DFT bin k of a whole table (one cycle per table, so partial k sits in bin k).
double bin(const std::vector<float>& table, int k) {
    double re = 0.0, im = 0.0;
    const double n = static_cast<double>(table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        re += table[i] * std::cos(2.0 * M_PI * k * i / n);
        im -= table[i] * std::sin(2.0 * M_PI * k * i / n);
    }
    return std::sqrt(re * re + im * im) * 2.0 / n;
}

std::vector<std::string> drainDiagnostics() {
    std::vector<std::string> lines;
    auto previous = plat::Diagnostics::setSink([&lines](const std::string& text) { lines.push_back(text); });
    plat::Diagnostics::drain();
    plat::Diagnostics::setSink(previous);
    return lines;
}

}  // namespace

// With a single partial the Lanczos sigma (and the second weighting) of k = harmonics is a tiny
// value whose sign the normalisation turns round: both give -cos.
TEST(FourierTableRoutinesTest, SinglePartialIsNegativeCosine) {
    std::vector<float> fourier(kLength, 7.0f), cosine(kLength, 7.0f);
    fourierTableFloat(1, nullptr, kLength, fourier.data(), 1, 0.0f);
    cosTable(1, nullptr, kLength, 0.0f, cosine.data(), 1);
    for (int i = 0; i < kLength; ++i) {
        const float expected = -static_cast<float>(std::cos(2.0 * M_PI * i / kLength));
        ASSERT_NEAR(fourier[i], expected, 1e-5f) << i;
        ASSERT_NEAR(cosine[i], expected, 1e-5f) << i;
    }
    EXPECT_FLOAT_EQ(fourier[0], -1.0f);
    EXPECT_FLOAT_EQ(fourier[kLength / 2], 1.0f);
}

TEST(FourierTableRoutinesTest, PartialsFollowAmplitudesUpToTheCount) {
    const int harmonics = 40;
    std::vector<float> amplitudes(harmonics);
    for (int k = 1; k <= harmonics; ++k) amplitudes[k - 1] = k % 2 == 1 ? 1.0f / k : 0.0f;
    std::vector<float> table(kLength);
    fourierTableFloat(harmonics, amplitudes.data(), kLength, table.data(), 1, 0.0f);

    const double fundamental = bin(table, 1);
    ASSERT_GT(fundamental, 0.1);
    // Lanczos sigma of partial k: sin(x)/x with x = k pi / harmonics
    for (int k : {3, 5, 21, 39}) {
        const double x = k * M_PI / harmonics, x1 = M_PI / harmonics;
        const double expected = (std::sin(x) / x) / k / (std::sin(x1) / x1);
        EXPECT_NEAR(bin(table, k) / fundamental, expected, 1e-4) << k;
    }
    for (int k : {2, 4, 38, 41, 60, 200}) EXPECT_LT(bin(table, k) / fundamental, 1e-5) << k;
}

TEST(FourierTableRoutinesTest, ClearFlagAndPhase) {
    std::vector<float> table(kLength, 0.0f);
    fourierTableFloat(1, nullptr, kLength, table.data(), 1, 0.25f);  // a quarter cycle on: -cos turns into sin
    for (int i = 0; i < kLength; i += 64) {
        ASSERT_NEAR(table[i], static_cast<float>(std::sin(2.0 * M_PI * i / kLength)), 1e-4f) << i;
    }

    // without clearing, the new series adds to what the table held before normalising
    std::vector<float> added(kLength, 0.0f);
    added[0] = 1e-6f;  // far above the tiny single-partial sigma, so it dominates before normalisation
    fourierTableFloat(1, nullptr, kLength, added.data(), 0, 0.0f);
    EXPECT_FLOAT_EQ(added[0], 1.0f);
}

TEST(FourierTableRoutinesTest, NormaliseDividesByLargestPositiveEntry) {
    std::vector<float> table = {-3.0f, 0.5f, 2.0f, -1.0f};
    normalise_table(table.data(), 4, 0.25f);  // the level is not applied
    EXPECT_EQ(table, (std::vector<float>{-1.5f, 0.25f, 1.0f, -0.5f}));

    std::vector<float> negative = {-3.0f, -0.5f, 0.0f};
    normalise_table(negative.data(), 3, 1.0f);
    EXPECT_EQ(negative, (std::vector<float>{-3.0f, -0.5f, 0.0f}));
}

TEST(FourierTableRoutinesTest, Int16TableTruncatesScaledEntries) {
    std::vector<short> table(kLength, 123);
    fourierTableInt16(1, nullptr, kLength, table.data(), 1, 0.0f);
    std::vector<float> reference(kLength);
    fourierTableFloat(1, nullptr, kLength, reference.data(), 1, 0.0f);
    for (int i = 0; i < kLength; ++i) {
        ASSERT_EQ(table[i], static_cast<short>(static_cast<int>(reference[i] * 32767.0f))) << i;
    }
    EXPECT_EQ(table[0], -32767);
    EXPECT_EQ(table[kLength / 2], 32767);
}

TEST(FourierTableRoutinesTest, NaNEntryIsReportedAndTheTableFinishes) {
    drainDiagnostics();
    const float amplitudes[2] = {1.0f, std::numeric_limits<float>::quiet_NaN()};
    std::vector<float> table(16, 0.0f);
    fourierTableFloat(2, amplitudes, 16, table.data(), 1, 0.0f);
    const std::vector<std::string> lines = drainDiagnostics();
    ASSERT_EQ(lines.size(), 16u);  // one report per entry that became NaN
    EXPECT_EQ(lines.front(), "dm");
}

TEST(FourierTableRoutinesTest, EmptyOrMissingTablesAreIgnored) {
    fourierTableFloat(4, nullptr, 0, nullptr, 1, 0.0f);
    cosTable(4, nullptr, -1, 0.0f, nullptr, 1);
    fourierTableInt16(4, nullptr, 0, nullptr, 1, 0.0f);
    normalise_table(nullptr, 8, 1.0f);
    std::vector<float> table(8, 2.0f);
    fourierTableFloat(0, nullptr, 8, table.data(), 0, 0.0f);  // no partials: only the normalisation
    EXPECT_EQ(table, std::vector<float>(8, 1.0f));
}

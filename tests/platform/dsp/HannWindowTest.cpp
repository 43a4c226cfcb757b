#include "platform/dsp/HannWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(HannWindowTest, PeriodicFormsAndTheirScale) {
    const int n = 1024;
    std::vector<float> d(n), w(n);
    plat::hannWindow(d.data(), n, plat::HannForm::Denormalized);
    plat::hannWindow(w.data(), n, plat::HannForm::Normalized);
    EXPECT_EQ(d[0], 0.0f);
    EXPECT_FLOAT_EQ(d[n / 2], 1.0f);             // periodic: the peak at N/2
    EXPECT_FLOAT_EQ(d[1], d[n - 1]);              // symmetric about N/2
    double meanSquare = 0.0;
    for (float v : w) meanSquare += static_cast<double>(v) * v;
    EXPECT_NEAR(meanSquare / n, 1.0, 1e-4);       // the normalized form keeps the power
    for (int i = 0; i < n; ++i) ASSERT_NEAR(w[i], d[i] * 2.0 * std::sqrt(2.0 / 3.0), 1e-6);
    plat::hannWindow(nullptr, n, plat::HannForm::Normalized);  // nothing to write: no crash
    plat::hannWindow(w.data(), 0, plat::HannForm::Normalized);
}

#include "engine/blocks/SeriesTangent.h"

#include <gtest/gtest.h>

#include <cmath>

// Across the pre-warp's angles, from 0 to a quarter turn and a little past it, the series tangent
// keeps to the library's within 1e-11 of the value (the double rounding of the quarter turn),
// its sign past the turn included; the turn itself, where both are meaningless, is left out.
TEST(SeriesTangentTest, MatchesTheLibraryTangentAcrossThePrewarpRange) {
    EXPECT_EQ(series::tangent(0.0), 0.0);
    const double quarter = 1.57079632679489661923;
    for (int i = 1; i < 200000; ++i) {
        if (i == 199990) continue;
        const double x = quarter * i / 199990.0;  // the last steps pass the quarter turn
        const double reference = std::tan(x);
        const double t = series::tangent(x);
        ASSERT_EQ(std::signbit(t), std::signbit(reference)) << x;
        ASSERT_LE(std::fabs(t - reference), 1e-11 * std::fabs(reference)) << x;
    }
}

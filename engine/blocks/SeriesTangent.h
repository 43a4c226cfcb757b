// The tangent of a filter's pre-warp from sine and cosine series, for corners that move every
// sample: within 1e-11 of the library's tangent (far below a float's step) and far cheaper.
#pragma once

namespace series {

// tan x for x in [0, pi/2] and a little past it (the far side comes out negative, as the library's
// does): the series on [0, pi/4], their quotient turned over above. Real is double or a vector of
// doubles (GCC's vector extension), which takes each lane as the double form would.
// takeTangent replaces x by its tangent: by reference, so that a vector wider than the target's
// registers never passes by value (GCC warns that such a call changes the ABI).
template <typename Real>
__attribute__((always_inline)) inline void takeTangent(Real& x) {
    constexpr double kQuarterPi = 0.78539816339744830962;
    constexpr double kHalfPi = 1.57079632679489661923;
    // no branch: a loop over corners vectorises
    const auto above = x > kQuarterPi;
    x = above ? kHalfPi - x : x;
    const Real x2 = x * x;
    const Real s =
        x * (1.0 + x2 * (-1.0 / 6.0 +
                         x2 * (1.0 / 120.0 +
                               x2 * (-1.0 / 5040.0 +
                                     x2 * (1.0 / 362880.0 +
                                           x2 * (-1.0 / 39916800.0 +
                                                 x2 * (1.0 / 6227020800.0 + x2 * (-1.0 / 1307674368000.0))))))));
    const Real c =
        1.0 + x2 * (-0.5 +
                    x2 * (1.0 / 24.0 +
                          x2 * (-1.0 / 720.0 +
                                x2 * (1.0 / 40320.0 +
                                      x2 * (-1.0 / 3628800.0 +
                                            x2 * (1.0 / 479001600.0 +
                                                  x2 * (-1.0 / 87178291200.0 + x2 * (1.0 / 20922789888000.0))))))));
    x = (above ? c : s) / (above ? s : c);
}

template <typename Real>
__attribute__((always_inline)) inline Real tangent(Real x) {
    takeTangent(x);
    return x;
}

}  // namespace series

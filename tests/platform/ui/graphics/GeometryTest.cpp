/*
 * Checks rectangle arithmetic, affine transforms and paths in a coordinate system whose y axis
 * points down. The path tests rest on the same conventions as the transform tests: angles grow
 * clockwise on screen, and an arc is read back through its curve elements.
 */
#include "platform/ui/graphics/Geometry.h"
#include "platform/ui/graphics/Path.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using namespace plat;

void expectPoint(Point actual, Point expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9);
    EXPECT_NEAR(actual.y, expected.y, 1e-9);
}

TEST(GeometryTest, RectsIntersectUniteAndContainHalfOpen) {
    const Rect a{0, 0, 10, 10}, b{5, 5, 10, 10}, far{20, 20, 1, 1};
    EXPECT_EQ(a.intersection(b), (Rect{5, 5, 5, 5}));
    EXPECT_TRUE(a.intersection(far).isEmpty());
    EXPECT_EQ(a.unionWith(b), (Rect{0, 0, 15, 15}));
    // An empty rectangle adds nothing to a union, so the result is b itself and is not stretched
    // to the origin.
    EXPECT_EQ(Rect{}.unionWith(b), b);
    EXPECT_TRUE(a.contains(Point{0, 0}));
    // The right edge x = 10 belongs to the next rectangle, while the origin corner is inside.
    EXPECT_FALSE(a.contains(Point{10, 5}));
    // Negative sizes extend back from the origin: 10 - 4 = 6 and 10 - 6 = 4.
    EXPECT_EQ((Rect{10, 10, -4, -6}).standardized(), (Rect{6, 4, 4, 6}));
    EXPECT_EQ((Rect{0.5, 0.25, 2, 2}).integral(), (Rect{0, 0, 3, 3}));
}

TEST(GeometryTest, TransformsComposeInvertAndRotateClockwise) {
    const auto r = AffineTransform::rotation(std::numbers::pi / 2);
    // y-down: a quarter turn takes the x axis onto the y axis, clockwise on screen.
    expectPoint(r.apply(Point{1, 0}), {0, 1});
    // The left-hand transform applies first: (1 + 10) * 2 = 22 and 1 * 3 = 3.
    const auto t = AffineTransform::translation(10, 0).concat(AffineTransform::scaling(2, 3));
    expectPoint(t.apply(Point{1, 1}), {22, 3});
    expectPoint(t.inverted().apply(Point{22, 3}), {1, 1});
    // Here the last call applies first, as in a drawing context: 1 * 2 + 5 = 7.
    const auto ctx = AffineTransform::identity().translated(5, 5).scaled(2, 2);
    expectPoint(ctx.apply(Point{1, 1}), {7, 7});
    EXPECT_EQ(r.apply(Rect{0, 0, 10, 20}).size.width, 20.0);
}

TEST(GeometryTest, ArcsRunClockwiseThroughIncreasingAngles) {
    struct Case {
        bool clockwise;
        Point midpoint;
    };
    // A half turn from the right-hand point: clockwise passes below the centre, the other way above.
    for (const Case& c : {Case{true, {0, 10}}, Case{false, {0, -10}}}) {
        const Path p = Path::arc({0, 0}, 10, 0, std::numbers::pi, c.clockwise);
        ASSERT_GE(p.elements().size(), 3u);
        // Element 0 starts the path; points[2] of the first curve is its end point, a quarter turn
        // along.
        expectPoint(p.elements()[1].points[2], c.midpoint);
        expectPoint(p.currentPoint(), {-10, 0});
    }
}

TEST(GeometryTest, PathsContainPointsByTheirFillRule) {
    Path ring;
    ring.addEllipse({0, 0, 100, 100});
    ring.addEllipse({25, 25, 50, 50});
    EXPECT_TRUE(ring.contains({50, 50}, FillRule::winding));
    // The centre lies inside both ellipses, and two is even, so this rule leaves a hole.
    EXPECT_FALSE(ring.contains({50, 50}, FillRule::evenOdd));
    EXPECT_TRUE(ring.contains({10, 50}, FillRule::evenOdd));
    EXPECT_FALSE(ring.contains({2, 2}));
    const Path rounded = Path::roundedRect({0, 0, 40, 20}, 10);
    EXPECT_FALSE(rounded.contains({1, 1}));
    EXPECT_TRUE(rounded.contains({20, 10}));
    EXPECT_EQ(rounded.bounds(), (Rect{0, 0, 40, 20}));
}

}  // namespace

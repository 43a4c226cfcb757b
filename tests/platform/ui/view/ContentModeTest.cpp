/*
 * Checks where contentRect places content of a given size inside bounds for each mode. The aspect
 * modes scale by one factor for both axes, the placing modes keep the content's size, and a
 * content size that is not positive falls back to the bounds.
 */
#include "platform/ui/view/ContentMode.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

TEST(ContentModeTest, PlacesContentInBoundsByMode) {
    struct Case {
        ContentMode mode;
        Size content;
        Rect expected;
    };
    // An origin away from zero and unequal sides expose a forgotten offset or swapped axes.
    const Rect bounds{10, 20, 100, 50};
    // Fit takes the smaller ratio: min(100 / 20, 50 / 20) = 2.5 gives 50 by 50 at x = 10 + (100 -
    // 50) / 2 = 35. Fill takes the larger: for 10 by 40 that is 10, giving 100 by 400 at y = 20 +
    // (50 - 400) / 2 = -155.
    const Case cases[] = {
        {ContentMode::scaleToFill, {20, 20}, bounds},
        {ContentMode::redraw, {20, 20}, bounds},
        {ContentMode::scaleAspectFit, {20, 20}, {35, 20, 50, 50}},     // height limits
        {ContentMode::scaleAspectFit, {200, 20}, {10, 40, 100, 10}},   // width limits
        {ContentMode::scaleAspectFill, {20, 20}, {10, -5, 100, 100}},  // overflows top and bottom
        {ContentMode::scaleAspectFill, {10, 40}, {10, -155, 100, 400}},
        {ContentMode::center, {20, 10}, {50, 40, 20, 10}},
        {ContentMode::center, {200, 100}, {-40, -5, 200, 100}},  // larger than the bounds: not scaled
        {ContentMode::top, {20, 10}, {50, 20, 20, 10}},
        {ContentMode::bottom, {20, 10}, {50, 60, 20, 10}},
        {ContentMode::left, {20, 10}, {10, 40, 20, 10}},
        {ContentMode::right, {20, 10}, {90, 40, 20, 10}},
        {ContentMode::topLeft, {20, 10}, {10, 20, 20, 10}},
        {ContentMode::topRight, {20, 10}, {90, 20, 20, 10}},
        {ContentMode::bottomLeft, {20, 10}, {10, 60, 20, 10}},
        {ContentMode::bottomRight, {20, 10}, {90, 60, 20, 10}},
        // No usable content size: the bounds.
        {ContentMode::scaleAspectFit, {0, 10}, bounds},
        {ContentMode::center, {-5, 10}, bounds},
    };
    for (const Case& c : cases) {
        const Rect r = contentRect(c.mode, c.content, bounds);
        // Prints the mode's number with a failure, since the loop gives all rows the same source
        // line.
        SCOPED_TRACE(static_cast<int>(c.mode));
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-9);
    }
}

}  // namespace

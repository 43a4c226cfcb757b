/*
 * Checks a context that keeps a list of drawing operations to be inspected afterwards. Each
 * painting call adds an entry with its bounds in device pixels and a copy of the graphics state,
 * so later state changes do not alter it. Tests draw first, then pick entries out by kind.
 */
#include "platform/ui/graphics/RecordingContext.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using namespace plat;

TEST(RecordingContextTest, RecordsOperationsWithTheirStateAndDeviceBounds) {
    RecordingContext ctx({100, 100}, 2.0);
    ctx.saveGState();
    ctx.translate(10, 20);
    ctx.setFillColor(Color::rgb(1, 0, 0));
    ctx.fillRect({0, 0, 5, 5});
    ctx.setStrokeColor(Color::rgb(0, 0, 1));
    ctx.setLineWidth(3);
    ctx.addArc({0, 0}, 10, 0, std::numbers::pi, true);
    ctx.strokePath();
    ctx.restoreGState();
    ctx.drawRadialGradient(Gradient::evenly({Color::black(), Color::clear()}), {5, 5}, 1, {5, 5}, 4,
                           {true, false});
    ctx.drawText(AttributedString("42 Hz"), {0, 0, 50, 10});

    // Only the fill, stroke, gradient and text count; state changes are not operations.
    ASSERT_EQ(ctx.operations().size(), 4u);
    const auto fill = ctx.all("fill").at(0);
    // Translation comes before the device scale: (0 + 10) * 2 = 20, (0 + 20) * 2 = 40, and 5 * 2 =
    // 10.
    EXPECT_EQ(fill.bounds, (Rect{20, 40, 10, 10}));
    EXPECT_EQ(fill.color, Color::rgb(1, 0, 0));
    const auto stroke = ctx.all("stroke").at(0);
    EXPECT_EQ(stroke.state.lineWidth, 3.0);
    // (20 + 10) * 2 = 60, so the bounds are those of the path, without the line width.
    EXPECT_NEAR(stroke.bounds.maxY(), 60.0, 1e-9);  // the arc's lowest point, 10 points below its centre
    const auto gradient = ctx.all("radialGradient").at(0);
    EXPECT_TRUE(gradient.extension.beforeStart);
    EXPECT_FALSE(gradient.extension.afterEnd);
    EXPECT_EQ(gradient.state.ctm, AffineTransform::scaling(2, 2));  // restored
    EXPECT_EQ(ctx.texts(), std::vector<std::string>{"42 Hz"});
}

TEST(RecordingContextTest, PathsAreFixedWhenAddedAndConsumedByPainting) {
    RecordingContext ctx;
    ctx.addRect({0, 0, 10, 10});
    ctx.translate(100, 0);  // does not move the path already built
    ctx.fillPath();
    ctx.fillPath();  // nothing left to fill
    ASSERT_EQ(ctx.count("fill"), 1u);
    EXPECT_EQ(ctx.all("fill")[0].bounds, (Rect{0, 0, 10, 10}));
    ctx.restoreGState();  // unbalanced: ignored
    EXPECT_EQ(ctx.stateDepth(), 0);
    // A pattern of zeros alone would never advance along the line, so it counts as no dash.
    ctx.setLineDash(0, {0, 0});
    EXPECT_TRUE(ctx.state().dashLengths.empty());
}

}  // namespace

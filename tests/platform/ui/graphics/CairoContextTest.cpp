/*
 * Draws into small bitmaps and checks the pixels that come out, either against colours worked out
 * by hand or against a second rendering of the same scene. Sizes and coordinates are given in
 * points and the context's scale turns them into device pixels, so `pixel` takes device positions
 * and `pixelAtPoint` takes points. The comparison tests render one scene by two routes, such as
 * cached and uncached or straight and through a transparency layer, and allow little or no
 * difference. The shape and picture caches are reached through static calls and outlive a context,
 * so the tests that count their entries clear them before starting and again when done.
 */
#include "platform/ui/graphics/BitmapContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace plat;

// Channels are compared one by one and colour is not multiplied by alpha, so half-clear red is
// expected as red 1, alpha 0.5. The default tolerance lets an 8-bit channel be two steps off (2 /
// 255) but not three.
void expectColor(const Color& actual, const Color& expected, double tolerance = 2.5 / 255.0) {
    EXPECT_NEAR(actual.red, expected.red, tolerance);
    EXPECT_NEAR(actual.green, expected.green, tolerance);
    EXPECT_NEAR(actual.blue, expected.blue, tolerance);
    EXPECT_NEAR(actual.alpha, expected.alpha, tolerance);
}

const Color kRed = Color::rgb(1, 0, 0), kBlue = Color::rgb(0, 0, 1);

// The axis runs from x = 25 to x = 75, so pixel 10 lies before the start, pixel 90 after the end,
// and pixel 50 about halfway. Its centre, 50.5, gives (50.5 - 25) / 50 = 0.51, hence the wider
// 0.03 tolerance around an even mix. The midpoint is checked in each case to show that the
// extension flags leave the gradient itself alone.
TEST(CairoContextTest, LinearGradientExtendsOnEachSideOnItsOwn) {
    struct Case {
        GradientExtension extension;
        Color before, after;
    };
    const Case cases[] = {
        {{false, false}, Color::clear(), Color::clear()},
        {{true, false}, kRed, Color::clear()},
        {{false, true}, Color::clear(), kBlue},
        {{true, true}, kRed, kBlue},
    };
    for (const Case& c : cases) {
        BitmapContext ctx({100, 10}, 1.0);
        ctx.drawLinearGradient(Gradient::evenly({kRed, kBlue}), {25, 0}, {75, 0}, c.extension);
        const Image image = ctx.makeImage();
        // `std::to_string` turns each flag into 0 or 1, so a failure marked "10" belongs to the
        // case that extends before the start only.
        SCOPED_TRACE(std::to_string(c.extension.beforeStart) + std::to_string(c.extension.afterEnd));
        expectColor(image.pixel(10, 5), c.before);
        expectColor(image.pixel(90, 5), c.after);
        expectColor(image.pixel(50, 5), Color::rgb(0.5, 0, 0.5), 0.03);
    }
}

// Both circles share the centre (50, 50), with radii 10 and 30. The centre itself lies inside the
// start circle, (50, 95) is 45 away and so beyond the end circle, and (70, 50) is 20 away, which
// is (20 - 10) / (30 - 10) = 0.5 along the gradient.
TEST(CairoContextTest, RadialGradientExtendsOnEachSideOnItsOwn) {
    struct Case {
        GradientExtension extension;
        Color inside, outside;
    };
    const Case cases[] = {
        {{false, false}, Color::clear(), Color::clear()},
        {{true, false}, kRed, Color::clear()},
        {{false, true}, Color::clear(), kBlue},
        {{true, true}, kRed, kBlue},
    };
    for (const Case& c : cases) {
        BitmapContext ctx({100, 100}, 2.0);
        ctx.drawRadialGradient(Gradient::evenly({kRed, kBlue}), {50, 50}, 10, {50, 50}, 30, c.extension);
        const Image image = ctx.makeImage();
        SCOPED_TRACE(std::to_string(c.extension.beforeStart) + std::to_string(c.extension.afterEnd));
        expectColor(image.pixelAtPoint({50, 50}), c.inside);
        expectColor(image.pixelAtPoint({50, 95}), c.outside);
        expectColor(image.pixelAtPoint({70, 50}), Color::rgb(0.5, 0, 0.5), 0.03);
    }
}

// Expected soft light for one channel, with `b` the backdrop and `s` the source, both 0 to 1. A
// source up to 0.5 darkens and a higher one lightens towards `d`, which is a polynomial for dark
// backdrops and a square root for the rest. For b = 0.2 and s = 0.6, d = ((3.2 - 12) * 0.2 + 4) *
// 0.2 = 0.448, and the result is 0.2 + 0.2 * 0.248 = 0.2496.
double softLight(double b, double s) {
    if (s <= 0.5) return b - (1 - 2 * s) * b * (1 - b);
    const double d = b <= 0.25 ? ((16 * b - 12) * b + 4) * b : std::sqrt(b);
    return b + (2 * s - 1) * (d - b);
}
// Multiplies for a source up to 0.5 and screens above it; the two halves meet at s = 0.5, where
// both give `b`. For b = 0.2 and s = 0.6 the result is 1 - 2 * 0.8 * 0.4 = 0.36.
double hardLight(double b, double s) { return s <= 0.5 ? 2 * b * s : 1 - 2 * (1 - b) * (1 - s); }

// Both colours are opaque, so the expected pixel is the mix formula alone, with no alpha weighting
// to add. The source's 0.6, 0.3 and 0.5 fall above, below and on the threshold of the soft and
// hard light formulas, so one fill exercises both branches.
TEST(CairoContextTest, BlendModesMixKnownPixels) {
    const Color base = Color::rgb(0.2, 0.6, 0.8), source = Color::rgb(0.6, 0.3, 0.5);
    struct Case {
        BlendMode mode;
        std::function<double(double, double)> mix;
        const char* name;
    };
    // Overlay is hard light with the arguments swapped, so the backdrop picks the branch. For a
    // backdrop of 0.2 and a source of 0.6 it gives 2 * 0.6 * 0.2 = 0.24, where hard light gives
    // 0.36.
    const Case cases[] = {
        {BlendMode::normal, [](double, double s) { return s; }, "normal"},
        {BlendMode::softLight, softLight, "soft light"},
        {BlendMode::hardLight, hardLight, "hard light"},
        {BlendMode::overlay, [](double b, double s) { return hardLight(s, b); }, "overlay"},
        {BlendMode::lighten, [](double b, double s) { return std::max(b, s); }, "lighten"},
    };
    for (const Case& c : cases) {
        BitmapContext ctx({8, 8}, 1.0);
        ctx.setFillColor(base);
        ctx.fillRect({0, 0, 8, 8});
        // The mode is set only after the base is down, so the base is painted plainly. The second
        // fill covers the left half alone: pixel 1 shows the mix and pixel 6 must still hold the
        // base.
        ctx.setBlendMode(c.mode);
        ctx.setFillColor(source);
        ctx.fillRect({0, 0, 4, 8});
        const Image image = ctx.makeImage();
        SCOPED_TRACE(c.name);
        expectColor(image.pixel(1, 4), Color::rgb(c.mix(base.red, source.red), c.mix(base.green, source.green),
                                                  c.mix(base.blue, source.blue)));
        expectColor(image.pixel(6, 4), base);
    }
}

// Three clips sit side by side in one target, each within its own save and restore, so a clip that
// outlived its restore would cut the shapes drawn after it.
TEST(CairoContextTest, ClipsToAPathAStrokedBandAndAnImageMask) {
    BitmapContext ctx({120, 40}, 2.0);
    ctx.setFillColor(kRed);

    ctx.saveGState();
    ctx.addEllipse({0, 0, 40, 40});
    ctx.clip();
    ctx.fillRect({0, 0, 40, 40});
    ctx.restoreGState();

    ctx.saveGState();
    // The line width has to be set before the clip is taken, since it fixes how wide the band is.
    // Width 4 on radius 15 leaves a ring from 13 to 17 around (60, 20): (75, 20) is on it, and the
    // centre stays clear.
    ctx.setLineWidth(4);
    ctx.addArc({60, 20}, 15, 0, 2 * std::numbers::pi, true);
    ctx.clipToStrokedPath();
    ctx.fillRect({40, 0, 40, 40});
    ctx.restoreGState();

    // The mask is opaque in its left half only. Laid over x = 80 to 120 it lets paint through from
    // 80 to 100, so the sample at x = 90 is red and the one at x = 110 is clear.
    BitmapContext maskContext({40, 40}, 1.0);
    maskContext.setFillColor(Color::black());
    maskContext.fillRect({0, 0, 20, 40});
    ctx.saveGState();
    ctx.clipToMask({80, 0, 40, 40}, maskContext.makeImage());
    ctx.fillRect({80, 0, 40, 40});
    ctx.restoreGState();

    // Outside every clip once restored.
    ctx.setFillColor(kBlue);
    // The point (1, 1) is outside the first ellipse, the ring and the mask, so blue can appear
    // there only if none of those clips is still in force.
    ctx.fillRect({0, 0, 4, 4});

    const Image image = ctx.makeImage();
    struct Sample {
        Point at;
        Color expected;
    };
    const Sample samples[] = {
        {{20, 20}, kRed},           {{3, 37}, Color::clear()},   // path: inside, corner outside
        {{75, 20}, kRed},           {{60, 20}, Color::clear()},  // band: on the ring, at its centre
        {{41, 2}, Color::clear()},  {{90, 20}, kRed},            // mask: opaque half
        {{110, 20}, Color::clear()}, {{1, 1}, kBlue},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(std::to_string(s.at.x) + "," + std::to_string(s.at.y));
        expectColor(image.pixelAtPoint(s.at), s.expected);
    }
}

// A band or mask clip set inside a narrow clip of a large target masks only within that clip,
// and drawing after it is restored is clipped as before.
TEST(CairoContextTest, BandAndMaskClipsInsideANarrowClipOfALargeTarget) {
    BitmapContext ctx({400, 200}, 2.0);
    ctx.setFillColor(kRed);
    ctx.saveGState();
    // The narrow clip spans 60 to 140 on both axes and stays in force for the two inner clips. The
    // fills below cover the whole target on purpose, so that whatever limits them must come from
    // the clips.
    ctx.clipToRect({60, 60, 80, 80});
    ctx.saveGState();
    ctx.setLineWidth(6);
    // The band covers distances 42 to 48 from (100, 100). The sample (131.8, 131.8) is about 45
    // away and inside the narrow clip, while (100, 55) and (145, 100) are on the band too but
    // outside that clip, so they must stay clear.
    ctx.addArc({100, 100}, 45, 0, 2 * std::numbers::pi, true);
    ctx.clipToStrokedPath();
    ctx.fillRect({0, 0, 400, 200});
    ctx.restoreGState();
    BitmapContext maskContext({40, 40}, 1.0);
    maskContext.setFillColor(Color::black());
    maskContext.fillRect({0, 0, 20, 40});
    ctx.saveGState();
    // The mask's opaque half lands on x = 120 to 140, which is just where the narrow clip ends.
    // Its clear half lies wholly beyond the clip.
    ctx.clipToMask({120, 60, 40, 40}, maskContext.makeImage());
    ctx.setFillColor(kBlue);
    ctx.fillRect({0, 0, 400, 200});
    ctx.restoreGState();
    // This second restore ends the narrow clip itself. The blue square at (300, 150) lies far
    // outside it and would not show otherwise.
    ctx.restoreGState();
    ctx.setFillColor(kBlue);
    ctx.fillRect({300, 150, 10, 10});

    const Image image = ctx.makeImage();
    struct Sample {
        Point at;
        Color expected;
    };
    const Sample samples[] = {
        {{131.8, 131.8}, kRed},        {{100, 100}, Color::clear()},  // band within the clip, its centre
        {{100, 55}, Color::clear()},   {{145, 100}, Color::clear()},  // band outside the clip
        {{125, 70}, kBlue},            {{145, 70}, Color::clear()},   // mask: opaque half, half outside the clip
        {{150, 70}, Color::clear()},   {{305, 155}, kBlue},           // mask beyond the clip, after restore
        {{10, 10}, Color::clear()},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(std::to_string(s.at.x) + "," + std::to_string(s.at.y));
        expectColor(image.pixelAtPoint(s.at), s.expected);
    }
}

// The translation moves the red square to x = 10 to 20, so (15, 5) is painted and (5, 5) is not.
// The blue one starts at -10 and so lands on x = 0 to 5.3, showing that the translation still
// holds after the other settings change.
TEST(CairoContextTest, AlphaTransformsAndAntialiasApply) {
    BitmapContext ctx({20, 20}, 2.0);
    ctx.setAlpha(0.5);
    ctx.setFillColor(kRed);
    ctx.translate(10, 0);
    ctx.fillRect({0, 0, 10, 10});
    // Alpha goes back to 1 before the edge test, because at 0.5 a fully covered pixel would read
    // 0.5 and fail the check for 0 or 1. With antialiasing on, the edge pixel would be about 0.6
    // covered.
    ctx.setAlpha(1.0);
    ctx.setShouldAntialias(false);
    ctx.setFillColor(kBlue);
    ctx.fillRect({-10, 10, 5.3, 5.3});
    const Image image = ctx.makeImage();
    expectColor(image.pixelAtPoint({15, 5}), kRed.withAlpha(0.5));
    expectColor(image.pixelAtPoint({5, 5}), Color::clear());
    // No antialiasing: the edge pixel at 5.3 points (10.6 pixels) is wholly in or out.
    const double edgeAlpha = image.pixel(10, 25).alpha;
    EXPECT_TRUE(edgeAlpha == 0.0 || edgeAlpha == 1.0) << edgeAlpha;
}

TEST(CairoContextTest, TransparencyLayerCompositesOnceWithItsAlpha) {
    BitmapContext ctx({10, 10}, 1.0);
    ctx.setAlpha(0.5);
    ctx.beginTransparencyLayer();
    ctx.setFillColor(kRed);
    ctx.fillRect({0, 0, 10, 10});
    ctx.fillRect({0, 0, 10, 10});  // overlapping fills inside the layer do not add up
    ctx.endTransparencyLayer();
    expectColor(ctx.makeImage().pixel(5, 5), kRed.withAlpha(0.5));
    // Begin and end must leave the saved-state depth where it started, so a layer cannot leave a
    // state behind.
    EXPECT_EQ(ctx.stateDepth(), 0);
}

// The square spans y = 10 to 40 and its shadow, moved down by 10, about y = 20 to 50. Row 45 is
// below the square yet well inside the shadow, and row 2 is too far above for the blur to reach.
// The bounds are loose because the exact falloff is not under test.
TEST(CairoContextTest, ShadowFallsBelowTheShape) {
    BitmapContext ctx({60, 60}, 1.0);
    ctx.setShadow({0, 10}, 4, Color::black().withAlpha(0.8));
    ctx.setFillColor(Color::whiteColor());
    ctx.fillRect({10, 10, 30, 30});
    const Image image = ctx.makeImage();
    expectColor(image.pixel(25, 25), Color::whiteColor());
    EXPECT_GT(image.pixel(25, 45).alpha, 0.4);
    EXPECT_EQ(image.pixel(25, 2).alpha, 0.0);
}

// For each shape the uncached rendering is the reference, and three cached ones follow it: the
// first only notes the shape, the second builds the mask and the third reuses it. The cases vary
// what a mask has to carry or leave to painting: caps, dashes, fill rule, alpha, blend mode and
// fractional edges.
TEST(CairoContextTest, CachedShapesPaintWhatDirectDrawingPaints) {
    struct Case {
        const char* name;
        std::function<void(DrawingContext&)> draw;
    };
    const Case cases[] = {
        {"arc with round caps",
         [](DrawingContext& ctx) {
             ctx.setLineWidth(9);
             ctx.setLineCap(LineCap::round);
             ctx.setStrokeColor(Color::rgb(0.9, 0.6, 0.2));
             ctx.addArc({50, 50}, 35, 0.75 * std::numbers::pi, 2.25 * std::numbers::pi, true);
             ctx.strokePath();
         }},
        {"dashed arc at half alpha",
         [](DrawingContext& ctx) {
             ctx.setAlpha(0.5);
             ctx.setLineWidth(6);
             ctx.setLineDash(2, {8, 5});
             ctx.setStrokeColor(Color::rgb(0.2, 0.4, 1.0));
             ctx.addArc({50, 50}, 30, 0, 1.5 * std::numbers::pi, true);
             ctx.strokePath();
         }},
        {"ring filled even-odd",
         [](DrawingContext& ctx) {
             ctx.setFillColor(Color::rgb(0.1, 0.8, 0.3));
             ctx.addEllipse({10, 10, 80, 80});
             ctx.addEllipse({30, 30, 40, 40});
             // The inner ellipse lies within the outer one, so the area inside both is crossed
             // twice and even-odd leaves it empty.
             ctx.fillPath(FillRule::evenOdd);
         }},
        {"soft-light stroke",
         [](DrawingContext& ctx) {
             ctx.setBlendMode(BlendMode::softLight);
             ctx.setLineWidth(12);
             ctx.setStrokeColor(Color::white(1, 0.8));
             ctx.strokeEllipse({15, 20, 70, 60});
         }},
        {"thin outline of a large rounded box, empty inside",
         [](DrawingContext& ctx) {
             ctx.setLineWidth(1.5);
             ctx.setStrokeColor(Color::rgb(0.95, 0.7, 0.3));
             ctx.addRoundedRect({3.3, 4.1, 93, 90}, 6);
             ctx.strokePath();
         }},
    };
    // Both routes differ in the cache switch alone. The opaque background gives the soft-light
    // case something to blend with, and as a plain rectangle it takes no cache entry: the size
    // expected below is 1 although it too is drawn every time.
    auto render = [](const Case& c, bool cached) {
        BitmapContext ctx({100, 100}, 2.0);
        ctx.setShapeCacheEnabled(cached);
        ctx.setFillColor(Color::rgb(0.4, 0.4, 0.45));
        ctx.fillRect({0, 0, 100, 100});
        c.draw(ctx);
        return ctx.makeImage();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries from the previous case have to go first, or the exact sizes 0 and 1 expected
        // below would not hold.
        CairoContext::clearShapeCache();
        const Image direct = render(c, false);
        Image first, second, third;
        first = render(c, true);  // seen once: drawn directly
        EXPECT_EQ(CairoContext::shapeCacheSize(), 0u);
        second = render(c, true);  // seen again: rasterised into a mask
        EXPECT_EQ(CairoContext::shapeCacheSize(), 1u);
        third = render(c, true);  // painted through the kept mask
        // Rows and columns through the shape, edges included, match the direct drawing.
        double worst = 0.0;
        // The target is 200 by 200 device pixels. Index `i` runs along four rows and, with the
        // pair swapped, along the same four columns, which crosses the shapes without comparing
        // the whole image.
        for (int i = 0; i < 200; ++i) {
            for (int line : {60, 100, 130, 170}) {
                for (const Image* image : {&second, &third}) {
                    for (auto [x, y] : {std::pair{i, line}, std::pair{line, i}}) {
                        const Color a = direct.pixel(x, y), b = image->pixel(x, y);
                        worst = std::max({worst, std::fabs(a.red * a.alpha - b.red * b.alpha),
                                          std::fabs(a.green * a.alpha - b.green * b.alpha),
                                          std::fabs(a.blue * a.alpha - b.blue * b.alpha), std::fabs(a.alpha - b.alpha)});
                    }
                }
            }
        }
        // One 8-bit step of rounding passes (1 / 255) and two do not.
        EXPECT_LE(worst, 1.5 / 255.0);
    }
    CairoContext::clearShapeCache();
}

// An image whose drawn size is within a pixel of its own is moved to whole device pixels and
// copied sharp; one that is really scaled is resampled. The blue first column shows the
// difference, since any shift by part of a pixel would mix it with its neighbours.
TEST(CairoContextTest, ImagesDrawnAtTheirOwnDensityLandOnWholePixels) {
    // A 20 x 20-pixel picture: blue left column, red elsewhere.
    BitmapContext picture({20, 20}, 1.0);
    picture.setFillColor(kRed);
    picture.fillRect({0, 0, 20, 20});
    picture.setFillColor(kBlue);
    picture.fillRect({0, 0, 1, 20});
    const Image image = picture.makeImage();
    struct Case {
        Rect rect;
        int blueColumn;     // device column that is pure blue (-1: none, resampled)
        int lastRedColumn;  // last device column that is pure red
    };
    // A start of 10.4 snaps to 10, so the 20 columns fill 10 to 29, and 10.6 snaps to 11, filling
    // 11 to 30. The last rectangle is 30 wide, one and a half times the image, and ends at 40.5:
    // column 39 is full red and column 40 half covered.
    const Case cases[] = {
        {{10, 10, 20, 20}, 10, 29},            // exact
        {{10.4, 10.4, 19.8, 19.8}, 10, 29},    // within a pixel of its size: snapped, not blurred
        {{10.6, 10.6, 20, 20}, 11, 30},        // rounds to the nearest pixel
        {{10.5, 10, 30, 20}, -1, 39},          // scaled by half again: resampled, edge pixel half covered
    };
    for (const Case& c : cases) {
        BitmapContext ctx({50, 40}, 2.0);
        // The context's scale of 2 times 0.5 makes one unit one device pixel, so the rectangles
        // and the expected columns can be read in the same numbers.
        ctx.scaleBy(0.5, 0.5);  // draw in device pixels
        ctx.drawImage(image, c.rect);
        const Image out = ctx.makeImage();
        SCOPED_TRACE(std::to_string(c.rect.x()) + " " + std::to_string(c.rect.width()));
        if (c.blueColumn >= 0) {
            // Half an 8-bit step of tolerance means the stored value must be exact, which a
            // blurred column would not be.
            expectColor(out.pixel(c.blueColumn, 20), kBlue, 0.5 / 255.0);
            expectColor(out.pixel(c.blueColumn - 1, 20), Color::clear(), 0.5 / 255.0);
        } else {
            // The centre of column 11 maps back to (11.5 - 10.5) / 1.5 = 0.67 in the image. That
            // is past the middle of the blue column at 0.5, so interpolation mixes in some red.
            EXPECT_LT(out.pixel(11, 20).blue, 0.99);
        }
        expectColor(out.pixel(c.lastRedColumn, 20), kRed, 0.5 / 255.0);
        EXPECT_LT(out.pixel(c.lastRedColumn + 1, 20).alpha, 0.99);
    }
}

// Largest difference of premultiplied channels over every pixel of two images of one size.
double worstDifference(const Image& a, const Image& b) {
    // Images of unequal size start at 1.0, as large as a channel difference can be, and taking the
    // maximum never lowers it. Colours are multiplied by alpha first because the colour of a
    // nearly clear pixel is rough and that of a clear one means nothing.
    double worst = a.pixelWidth() == b.pixelWidth() && a.pixelHeight() == b.pixelHeight() ? 0.0 : 1.0;
    for (int y = 0; y < a.pixelHeight(); ++y) {
        for (int x = 0; x < a.pixelWidth(); ++x) {
            const Color p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::fabs(p.red * p.alpha - q.red * q.alpha), std::fabs(p.green * p.alpha - q.green * q.alpha),
                              std::fabs(p.blue * p.alpha - q.blue * q.alpha), std::fabs(p.alpha - q.alpha)});
        }
    }
    return worst;
}

// A cached mask is good only for the transform it was made under, or one that places it on the
// same pixels. Reusing the first mask here would put the arc in the wrong place or at the wrong
// size.
TEST(CairoContextTest, CachedShapeFollowsItsTransform) {
    // The same arc drawn where it was cached and then moved by a translation and a scale.
    auto render = [](const AffineTransform& t, bool cached) {
        BitmapContext ctx({100, 100}, 2.0);
        ctx.setShapeCacheEnabled(cached);
        ctx.concat(t);
        ctx.setLineWidth(7);
        ctx.setStrokeColor(kRed);
        ctx.addArc({40, 40}, 25, 0, 1.5 * std::numbers::pi, true);
        ctx.strokePath();
        return ctx.makeImage();
    };
    CairoContext::clearShapeCache();
    // At scale 2 the move of 13.25 points is 26.5 device pixels, half a pixel off the grid, so the
    // first mask cannot simply be shifted. The scale takes the radius from 25 to 32.5.
    const AffineTransform origin, moved = AffineTransform::translation(13.25, 7.5), grown = AffineTransform::scaling(1.3, 1.3);
    for (int i = 0; i < 3; ++i) render(origin, true);
    ASSERT_GE(CairoContext::shapeCacheSize(), 1u);
    // Each transform is drawn once before the compared drawing, so the cache has already met it by
    // then. The original comes last to show that its shape is still right after the other two went
    // through the cache.
    for (const AffineTransform& t : {moved, grown, origin}) {
        render(t, true);
        EXPECT_LE(worstDifference(render(t, true), render(t, false)), 1.5 / 255.0);
    }
    CairoContext::clearShapeCache();
}

// The same idea as for shapes, for images, gradients and text: each case is drawn uncached once
// and then three times with the cache on, so the comparison covers the drawings before, at and
// after the point where a picture is kept.
TEST(CairoContextTest, CachedPicturesPaintWhatDirectDrawingPaints) {
    BitmapContext picture({16, 12}, 1.0);
    picture.drawLinearGradient(Gradient::evenly({kRed, Color::rgb(0, 1, 0), kBlue}), {0, 0}, {16, 12}, GradientExtension::both());
    const Image image = picture.makeImage();
    struct Case {
        const char* name;
        std::function<void(DrawingContext&)> draw;
    };
    const Case cases[] = {
        {"image enlarged at a sub-pixel position",
         [&](DrawingContext& ctx) { ctx.drawImage(image, {10.3, 7.7, 61.4, 43.2}); }},
        {"image shrunk at half alpha",
         [&](DrawingContext& ctx) {
             ctx.setAlpha(0.5);
             ctx.drawImage(image, {20, 20, 11, 9});
         }},
        {"image in soft light",
         [&](DrawingContext& ctx) {
             ctx.setBlendMode(BlendMode::softLight);
             ctx.drawImage(image, {5, 5, 80, 60});
         }},
        {"radial gradient inside its end circle, in a rounded clip",
         [](DrawingContext& ctx) {
             ctx.addRoundedRect({10, 10, 70, 70}, 12);
             ctx.clip();
             // The end circle reaches from 12 to 78 on both axes and the clip from 10 to 80, so
             // the clip does not cut the circle. Nothing is painted past the circle because only
             // the start side is extended.
             ctx.drawRadialGradient(Gradient::evenly({Color::white(1, 0.9), Color::white(0, 0.2)}), {45, 45}, 5, {45, 45}, 33,
                                    {true, false});
         }},
        {"radial gradient in soft light",
         [](DrawingContext& ctx) {
             ctx.setBlendMode(BlendMode::softLight);
             ctx.drawRadialGradient(Gradient::evenly({kRed, kBlue}), {50, 50}, 0, {50, 50}, 40, GradientExtension::both());
         }},
        {"linear gradient after its end only, at alpha",
         [](DrawingContext& ctx) {
             ctx.setAlpha(0.7);
             ctx.drawLinearGradient(Gradient::evenly({kRed, kBlue}), {20, 10}, {70, 60}, {false, true});
         }},
        {"text at a sub-pixel position over the edge of a fill",
         [](DrawingContext& ctx) {
             TextAttributes a;
             a.font = Font::systemFont(13, FontWeight::semibold);
             a.color = Color::rgb(0.95, 0.7, 0.2);
             AttributedString("Cutoff 42 %", a).drawInRect(ctx, {20.3, 30.6, 70, 20});
         }},
        {"two runs of text, centred and wrapped, at alpha, with a background",
         [](DrawingContext& ctx) {
             ctx.setAlpha(0.6);
             TextAttributes a;
             a.color = Color::white(0.9);
             a.paragraph = ParagraphStyle{TextAlignment::center, LineBreakMode::wordWrap, 0.0};
             // The string is built in two runs, the second with its own colour and a background.
             // The case still expects a single cache entry, so the whole text counts as one
             // picture.
             AttributedString text("Filter envelope ", a);
             a.color = kRed;
             a.backgroundColor = Color::rgb(0, 0.3, 0);
             text.append("amount", a);
             text.drawInRect(ctx, {10, 10, 60, 60});
         }},
        {"text turned and clipped to its rectangle",
         [](DrawingContext& ctx) {
             // The rotation keeps the text off the pixel grid, and a rectangle 12 high under a
             // 16-point font makes the clip cut the glyphs.
             ctx.translate(50, 40);
             ctx.rotate(0.4);
             TextAttributes a;
             a.font = Font::systemFont(16);
             a.color = kBlue;
             a.paragraph = ParagraphStyle{TextAlignment::left, LineBreakMode::clip, 0.0};
             AttributedString("Resonance", a).drawInRect(ctx, {-30, -8, 45, 12});
         }},
    };
    auto render = [](const Case& c, bool cached) {
        BitmapContext ctx({100, 80}, 2.0);
        ctx.setPictureCacheEnabled(cached);
        // The background covers only the left half of the target, so pictures reaching past x = 50
        // are laid over both opaque and clear pixels. A picture whose alpha was kept wrongly could
        // look right over one and not the other.
        ctx.setFillColor(Color::rgb(0.3, 0.5, 0.4));
        ctx.fillRect({0, 0, 50, 80});
        c.draw(ctx);
        return ctx.makeImage();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CairoContext::clearPictureCache();
        const Image direct = render(c, false);
        for (int i = 0; i < 3; ++i) EXPECT_LE(worstDifference(render(c, true), direct), 1.5 / 255.0) << "drawing " << i;
        // Exactly one entry shows that the picture was kept and that repeated drawings share it
        // instead of adding their own.
        EXPECT_EQ(CairoContext::pictureCacheSize(), 1u);
    }
    CairoContext::clearPictureCache();
}

// Text as labels draw it (clipped to a line box at a fractional place), in the faces the screens
// use, at both scales: copied from its picture it paints what drawing it directly paints. The LCD
// faces reach the top of their line box, where the clip cuts them: those draw directly.
TEST(CairoContextTest, CachedTextPaintsWhatDirectDrawingPaints) {
    // The flag `cached` is the outcome expected for the face, not a setting: it decides whether
    // the cache should hold one picture or none at the end. The pixels must match in both cases.
    struct Case {
        Font font;
        double y;
        bool cached;
    };
    const Case cases[] = {{Font::named("DB LCD Temp", 11), 20.3, false},
                          {Font::named("Dot Matrix", 9), 21.55, false},
                          {Font::systemFont(11), 19.8, true},
                          {Font::systemFont(9, FontWeight::semibold), 20.05, true}};
    for (double scale : {1.0, 2.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.font.family() << " at " << c.y << " scale " << scale);
            auto render = [&](bool cached) {
                BitmapContext ctx({80, 50}, scale);
                ctx.setPictureCacheEnabled(cached);
                ctx.setFillColor(Color::rgb(0.1, 0.1, 0.12));
                ctx.fillRect({0, 0, 80, 50});
                TextAttributes a;
                a.font = c.font;
                a.color = Color::rgb(0.9, 0.6, 0.2);
                a.paragraph = ParagraphStyle{TextAlignment::right, LineBreakMode::truncateTail, 0.0};
                const AttributedString text("-33%", a);
                const Rect line{10.25, c.y, 50, c.font.lineHeight()};
                ctx.saveGState();
                // The inset of -2 widens the clip by 2 points on each side, from 8.25 to 62.25,
                // and leaves its top and bottom at the line box. The text rectangle is 30 high, so
                // the clip, not that rectangle, cuts what passes the line box.
                ctx.clipToRect(line.insetBy(-2, 0));
                text.drawInRect(ctx, {line.x(), line.y(), line.width(), 30});
                ctx.restoreGState();
                return ctx.makeImage();
            };
            CairoContext::clearPictureCache();
            const Image direct = render(false);
            for (int i = 0; i < 3; ++i) EXPECT_LE(worstDifference(render(true), direct), 1.5 / 255.0) << "drawing " << i;
            EXPECT_EQ(CairoContext::pictureCacheSize(), c.cached ? 1u : 0u);
        }
    }
    CairoContext::clearPictureCache();
}

// Checks that a kept picture is not used once anything it was made from has changed: size, image
// pixels, gradient colour or radius, string or text colour. Most steps first draw one version
// three times so that it is kept, and then ask for another.
TEST(CairoContextTest, CachedPicturesFollowTheirContent) {
    CairoContext::clearPictureCache();
    BitmapContext picture({10, 10}, 1.0);
    picture.setFillColor(kRed);
    picture.fillRect({0, 0, 10, 10});
    const Image image = picture.makeImage();
    auto drawn = [](const std::function<void(DrawingContext&)>& draw) {
        BitmapContext ctx({60, 60}, 2.0);
        draw(ctx);
        return ctx.makeImage();
    };
    auto scaled = [&](const Rect& r) { return drawn([&](DrawingContext& ctx) { ctx.drawImage(image, r); }); };
    // Two sizes of one image, each drawn often enough to be kept, both right.
    for (int i = 0; i < 3; ++i) {
        // The small square ends at 20 and the large one at 55. The point (25, 25) would be red if
        // the large picture stood in for the small one, and (50, 50) would be clear the other way
        // round.
        const Image small = scaled({5, 5, 15, 15}), large = scaled({5, 5, 50, 50});
        expectColor(small.pixelAtPoint({12, 12}), kRed);
        expectColor(small.pixelAtPoint({25, 25}), Color::clear());
        expectColor(large.pixelAtPoint({50, 50}), kRed);
        expectColor(large.pixelAtPoint({57, 57}), Color::clear());
    }
    // Drawn into, the image shows its new pixels at either size.
    {
        // Drawing goes straight into the pixels of the image that both kept sizes came from, so
        // both pictures are out of date. The context is gone before the image is drawn again.
        CairoContext into(image);
        into.setFillColor(kBlue);
        into.fillRect({0, 0, 10, 10});
    }
    expectColor(scaled({5, 5, 15, 15}).pixelAtPoint({12, 12}), kBlue);
    expectColor(scaled({5, 5, 50, 50}).pixelAtPoint({30, 30}), kBlue);

    // A gradient whose colours or geometry change shows the change.
    auto radial = [&](const Color& inner, double radius) {
        return drawn([&](DrawingContext& ctx) {
            ctx.drawRadialGradient(Gradient::evenly({inner, inner}), {30, 30}, 0, {30, 30}, radius, GradientExtension::none());
        });
    };
    for (int i = 0; i < 3; ++i) expectColor(radial(kRed, 20).pixelAtPoint({30, 30}), kRed);
    expectColor(radial(kBlue, 20).pixelAtPoint({30, 30}), kBlue);
    // The point (30, 45) is 15 from the centre: inside a disc of radius 20, outside one of 10.
    // Colour is changed first and radius second, so each is tested apart from the other.
    expectColor(radial(kRed, 20).pixelAtPoint({30, 45}), kRed);
    expectColor(radial(kRed, 10).pixelAtPoint({30, 45}), Color::clear());

    // A text whose string or colour changes shows the change: a wide glyph against a narrow one,
    // and the ink of a bar in each colour.
    auto text = [&](const std::string& string, const Color& color) {
        return drawn([&](DrawingContext& ctx) {
            TextAttributes a;
            a.font = Font::systemFont(40, FontWeight::black);
            a.color = color;
            AttributedString(string, a).drawInRect(ctx, {5, 5, 50, 50});
        });
    };
    // Adds up alpha over the whole image, which measures how much was painted whatever the colour.
    auto inked = [](const Image& image) {
        double ink = 0.0;
        for (int y = 0; y < image.pixelHeight(); ++y) {
            for (int x = 0; x < image.pixelWidth(); ++x) ink += image.pixel(x, y).alpha;
        }
        return ink;
    };
    for (int i = 0; i < 3; ++i) text("W", kRed);
    // If the kept picture of the wide glyph were used for the narrow one, both sums would be equal
    // and the factor of 1.5 could not be reached.
    EXPECT_GT(inked(text("W", kRed)), 1.5 * inked(text("i", kRed)));
    // Finds the most opaque pixel, taking the first on a tie. Antialiased edges are thus passed
    // over for a pixel well inside the glyph, where the text colour can be read; an image with no
    // ink gives clear.
    auto brightest = [](const Image& image) {
        Color best = Color::clear();
        for (int y = 0; y < image.pixelHeight(); ++y) {
            for (int x = 0; x < image.pixelWidth(); ++x) {
                if (image.pixel(x, y).alpha > best.alpha) best = image.pixel(x, y);
            }
        }
        return best;
    };
    expectColor(brightest(text("W", kRed)), kRed);
    expectColor(brightest(text("W", kBlue)), kBlue);

    // One picture drawn at several places lands at each of them.
    for (int i = 0; i < 3; ++i) {
        // The bars and letters have the same content at three places, so a picture kept from one
        // place must be moved for the others. The gradient extends both ways and would flood the
        // target; the clip alone holds it to a bar 6 points wide.
        const Image bars = drawn([&](DrawingContext& ctx) {
            for (double x : {5.0, 25.0, 45.0}) {
                ctx.saveGState();
                ctx.clipToRect({x, 10, 6, 40});
                ctx.drawLinearGradient(Gradient::evenly({kRed, kRed}), {x, 10}, {x, 50}, GradientExtension::both());
                ctx.restoreGState();
                TextAttributes a;
                a.font = Font::systemFont(8, FontWeight::black);
                a.color = kBlue;
                AttributedString("I", a).drawInRect(ctx, {x, 52, 6, 8});
            }
        });
        // Sums alpha over device rows 104 to 119, which are the 8 points below y = 52 where the
        // letters stand. The x limits come in points and are doubled for the scale of 2.
        auto inkIn = [&](double x0, double x1) {
            double ink = 0.0;
            for (int y = 104; y < 120; ++y) {
                for (int x = static_cast<int>(x0 * 2); x < static_cast<int>(x1 * 2); ++x) ink += bars.pixel(x, y).alpha;
            }
            return ink;
        };
        for (double x : {5.0, 25.0, 45.0}) {
            expectColor(bars.pixelAtPoint({x + 3, 30}), kRed);
            // Bars start 20 points apart and are 6 wide, so x + 13 falls in the middle of the gap
            // after a bar.
            expectColor(bars.pixelAtPoint({x + 13, 30}), Color::clear());
            EXPECT_GT(inkIn(x, x + 6), 3.0) << x;
            EXPECT_EQ(inkIn(x + 8, x + 18), 0.0) << x;
        }
    }
    CairoContext::clearPictureCache();
}

// An opaque green band from the left edge to `greenEnd`, then a half-clear blue one from `blueStart`
// to the right edge over it: a backdrop whose every pixel an image drawn over it blends with.
void paintTwoBands(DrawingContext& ctx, Size size, double greenEnd, double blueStart) {
    // The two bands must overlap, with `greenEnd` not less than `blueStart`, or a strip between
    // them would stay clear. For 30 and 20 on a width of 60 the backdrop is green up to 20, blue
    // over green up to 30, and half-clear blue from there on.
    ctx.setFillColor(Color::rgb(0.2, 0.6, 0.3));
    ctx.fillRect({0, 0, greenEnd, size.height});
    ctx.setFillColor(Color::rgb(0.1, 0.1, 0.5, 0.5));
    ctx.fillRect({blueStart, 0, size.width - blueStart, size.height});
}

// An image drawn again with the same content paints only the tiles that hold ink: over any
// background and under clips on whole pixels or inside pixels, every drawing gives the pixels
// of the first, which paints the whole image; drawn into, the image shows its new ink.
TEST(CairoContextTest, ImagesDrawnAgainPaintOnlyTheirInkAlike) {
    // The ink is kept to two small marks, an ellipse near the top left and a stroke at the lower
    // right, with a wide empty area between. That gives tiles that can be skipped.
    BitmapContext picture({100, 80}, 1.0);
    picture.setFillColor(Color::rgb(0.9, 0.4, 0.1, 0.8));
    picture.fillEllipse({3.5, 4.5, 9, 7});
    picture.setStrokeColor(kBlue);
    picture.setLineWidth(1.5);
    picture.beginPath();
    picture.moveTo({60.2, 70.4});
    picture.addLineTo({97.3, 51.1});
    picture.strokePath();
    const Image image = picture.makeImage();
    struct Case {
        const char* name;
        std::function<void(DrawingContext&)> clip;
    };
    const Case cases[] = {
        {"no clip", [](DrawingContext&) {}},
        {"clip on whole pixels", [](DrawingContext& ctx) { ctx.clipToRect({4, 3, 45, 36}); }},
        {"clip inside pixels", [](DrawingContext& ctx) { ctx.clipToRect({3.3, 2.7, 45.15, 34.6}); }},
        {"rounded clip", [](DrawingContext& ctx) {
             ctx.addRoundedRect({2.2, 3.1, 50.5, 38.3}, 9.5);
             ctx.clip();
         }},
        {"small clip across the stroke", [](DrawingContext& ctx) { ctx.clipToRect({38.3, 30.2, 6.1, 5.3}); }},
        {"small clip away from the ink", [](DrawingContext& ctx) { ctx.clipToRect({25, 5, 4, 4}); }},
    };
    auto render = [&](const Case& c) {
        BitmapContext ctx({60, 50}, 2.0);
        paintTwoBands(ctx, {60, 50}, 30, 20);
        c.clip(ctx);
        // The 100 by 80 pixel image fills 50 by 40 points at scale 2, and the offset (2, 1.5) is
        // (4, 3) device pixels. It is therefore laid pixel for pixel, with no resampling to blur
        // the comparison.
        ctx.drawImage(image, {2, 1.5, 50, 40});
        return ctx.makeImage();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image whole = render(c);
        // The tolerance is zero: leaving out empty tiles must not change even a rounding step.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(worstDifference(render(c), whole), 0.0) << "drawing " << i;
    }
    ASSERT_NE(image.inkedParts(), nullptr);
    // The two marks' tiles: a corner and part of the bottom right.
    double inkedArea = 0.0;
    for (const Rect& r : *image.inkedParts()) inkedArea += r.width() * r.height();
    // The tiles are measured in image pixels, so the limit is 4000 of 8000. It is far above what
    // two small marks need, yet fails if the tiles amount to the whole image.
    EXPECT_LT(inkedArea, 0.5 * 100 * 80);

    // Ink added where the tiles were empty shows from the next drawing on.
    {
        CairoContext into(image);
        into.setFillColor(kRed);
        into.fillRect({40, 30, 10, 10});
    }
    // The new square covers image pixels 40 to 50 by 30 to 40, centred on (45, 35). Halved for the
    // scale that is (22.5, 17.5), and the image's offset is added to find it in the target. Tiles
    // remembered from before the change would leave this spot out.
    for (int i = 0; i < 3; ++i) expectColor(render(cases[0]).pixelAtPoint({2 + 22.5, 1.5 + 17.5}), kRed);
}

// The pixels wholly inside the clip follow upright rectangles on or inside pixels; any other
// shape leaves them unknown, and a restore brings back the ones before.
// Whatever the clip and the transform, and to the last pixel of widths that fill no whole lane.
TEST(CairoContextTest, ClearTargetLeavesEveryPixelTransparent) {
    // At scale 2 these give widths of 2, 14, 26, 80 and 67 pixels, so the ends of rows fall at
    // many different places.
    for (const Size size : {Size{1, 1}, Size{7, 3}, Size{13, 5}, Size{40, 9}, Size{33.5, 2.25}}) {
        BitmapContext ctx(size, 2.0);
        ctx.setFillColor(kRed);
        ctx.fillRect({0, 0, size.width, size.height});
        ctx.saveGState();
        // A clip of one point and a translation are in force during the clearing, and both must be
        // ignored. If either counted, red would remain outside the clipped corner.
        ctx.clipToRect({0, 0, 1, 1});
        ctx.translate(3, 1);
        ctx.clearTarget();
        ctx.restoreGState();
        const Image image = ctx.makeImage();
        for (int y = 0; y < image.pixelHeight(); ++y) {
            for (int x = 0; x < image.pixelWidth(); ++x) {
                ASSERT_EQ(image.pixel(x, y).alpha, 0.0) << size.width << "x" << size.height << " at " << x << "," << y;
            }
        }
        // It draws on as before.
        ctx.fillRect({0, 0, 0.5, 0.5});
        expectColor(ctx.makeImage().pixel(0, 0), kRed);
    }
}

TEST(CairoContextTest, ClipInteriorFollowsUprightRectangles) {
    BitmapContext ctx({50, 40}, 2.0);
    // The interior is given in device pixels, so a fresh context of 50 by 40 points reports 100 by
    // 80.
    EXPECT_EQ(ctx.clipInterior(), (Rect{0, 0, 100, 80}));
    ctx.saveGState();
    ctx.clipToRect({3.3, 2.7, 20.15, 10.1});  // device 6.6 .. 46.9, 5.4 .. 25.6
    // Edges are rounded inwards, because a partly covered pixel is not wholly inside: 6.6 becomes
    // 7 and 46.9 becomes 46, giving a width of 39, while 5.4 and 25.6 become 6 and 25, giving a
    // height of 19.
    EXPECT_EQ(ctx.clipInterior(), (Rect{7, 6, 39, 19}));
    ctx.clipToRect({10, 0, 40, 40});
    // A further rectangle can only narrow the interior. Device x = 20 to 100 meets 7 to 46 in 20
    // to 46, which is 26 wide, and the rows stay as they were.
    EXPECT_EQ(ctx.clipInterior(), (Rect{20, 6, 26, 19}));
    ctx.saveGState();
    ctx.addRoundedRect({0, 0, 40, 30}, 5);
    ctx.clip();
    // Empty here means that no pixel is known to be wholly inside, not that the clip lets nothing
    // through.
    EXPECT_TRUE(ctx.clipInterior().isEmpty());
    ctx.restoreGState();
    EXPECT_EQ(ctx.clipInterior(), (Rect{20, 6, 26, 19}));
    ctx.beginPath();
    ctx.addRect({0, 0, 5, 5});
    ctx.addRect({20, 20, 5, 5});
    ctx.clip();
    // Two separate rectangles cannot be described by one, so the interior is given up although
    // both are upright.
    EXPECT_TRUE(ctx.clipInterior().isEmpty());
    ctx.restoreGState();
    // The restore just before has lifted the earlier clips, so the empty result below comes from
    // the rotation alone: the rectangle is no longer upright on the device grid.
    ctx.rotate(0.3);
    ctx.clipToRect({5, 5, 20, 20});
    EXPECT_TRUE(ctx.clipInterior().isEmpty());
}

// An image drawn pixel for pixel under a clip whose edges lie inside pixels: wholly inside the
// clip it paints as with no clip at all; across its edge it is cut as the clip has it.
TEST(CairoContextTest, ImagesUnderAClipInsidePixelsStayInsideIt) {
    BitmapContext picture({10, 10}, 2.0);
    picture.setFillColor(kRed);
    picture.fillRect({0, 0, 10, 10});
    const Image image = picture.makeImage();
    auto render = [&](const Rect& at, bool clipped) {
        BitmapContext ctx({50, 40}, 2.0);
        ctx.setFillColor(kBlue);
        ctx.fillRect({0, 0, 50, 40});
        // The clip spans x = 3.3 to 33.45 and y = 2.7 to 22.8 points. The image at (10, 8) lies
        // wholly inside it, and the one at (28, 16) crosses both its right and its bottom edge.
        if (clipped) ctx.clipToRect({3.3, 2.7, 30.15, 20.1});
        ctx.drawImage(image, at);
        return ctx.makeImage();
    };
    EXPECT_EQ(worstDifference(render({10, 8, 10, 10}, true), render({10, 8, 10, 10}, false)), 0.0);
    const Image cut = render({28, 16, 10, 10}, true);
    expectColor(cut.pixelAtPoint({30, 18}), kRed);
    expectColor(cut.pixelAtPoint({34, 18}), kBlue);  // right of the clip
    expectColor(cut.pixelAtPoint({30, 24}), kBlue);  // below it
    // The edge pixel at x = 33.45 points (66.9 device) is partly covered.
    const Color edge = cut.pixel(66, 36);
    EXPECT_GT(edge.red, 0.5);
    EXPECT_LT(edge.red, 0.99);
}

// An image of w by h pixels holding the given premultiplied pixels, row by row.
Image imageOfPixels(int w, int h, const std::vector<std::uint32_t>& pixels) {
    // Painted first, so that Cairo does not take it for the clear bitmap it was made as.
    BitmapContext painted({static_cast<double>(w), static_cast<double>(h)}, 1.0);
    painted.setFillColor(kRed);
    painted.fillRect({0, 0, static_cast<double>(w), static_cast<double>(h)});
    Image image = painted.makeImage();
    auto* data = const_cast<unsigned char*>(image.rawData());
    // Rows are copied one at a time because the image's stride may be longer than 4 * w bytes. The
    // vector must hold at least w * h pixels.
    for (int y = 0; y < h; ++y) std::memcpy(data + y * image.rawStride(), &pixels[static_cast<std::size_t>(y * w)], 4 * static_cast<std::size_t>(w));
    // The pixels were written straight into memory, without any drawing call, so the image has to
    // be told that its content changed before it is used.
    image.markChanged();
    return image;
}

// The first pixel two renders differ in, or none.
std::string firstDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
    // Sizes are compared first, so the loop can index both vectors by the length of one. Returning
    // text instead of a flag lets a failed comparison print where the renders part; the index
    // counts row by row, so 40 in an image 31 wide is row 1, column 9.
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return "pixel " + std::to_string(i) + ": " + std::to_string(a[i]) + " and " + std::to_string(b[i]);
    }
    return "none";
}

// Packs the rows without the padding a stride may add, so that only real pixels are compared. They
// stay premultiplied as stored, which avoids the rounding of converting them to colours.
std::vector<std::uint32_t> pixelsOf(const Image& image) {
    std::vector<std::uint32_t> out(static_cast<std::size_t>(image.pixelWidth() * image.pixelHeight()));
    for (int y = 0; y < image.pixelHeight(); ++y) {
        std::memcpy(&out[static_cast<std::size_t>(y * image.pixelWidth())], image.rawData() + y * image.rawStride(),
                    4 * static_cast<std::size_t>(image.pixelWidth()));
    }
    return out;
}

// Every source alpha with channels at and below it (and some above: pixels left by additive
// drawing), over backgrounds from clear to opaque, in rows of many lengths.
TEST(CairoContextTest, ImagesLaidPixelForPixelGiveCairosOwnBlend) {
    std::vector<std::uint32_t> src, dst;
    std::uint32_t seed = 12345;
    // A simple generator with a fixed seed gives the same pixels on each run, so a failure can be
    // repeated. The product is meant to wrap, which is well defined for unsigned numbers.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const std::uint32_t backgrounds[] = {0x00000000u, 0xFF000000u, 0xFFFFFFFFu, 0x80402010u, 0x01010101u, 0xFF7F3A09u};
    for (std::uint32_t a = 0; a < 256; ++a) {
        for (std::uint32_t k = 0; k < 6; ++k) {
            const std::uint32_t r = next();
            std::uint32_t c[3];
            // Taking the byte modulo a + 1 keeps a channel between 0 and its alpha, as
            // premultiplied colour requires: for alpha 128 a byte of 200 becomes 200 % 129 = 71.
            for (int i = 0; i < 3; ++i) c[i] = a == 0 ? 0 : ((r >> (8 * i)) & 0xFF) % (a + 1);
            if (k == 5) c[0] = (r >> 24) & 0xFF;  // more than its alpha
            src.push_back(a << 24 | c[0] << 16 | c[1] << 8 | c[2]);
            // The first four pixels of each alpha meet fixed backgrounds, starting one further
            // along for each next alpha so that the pairs vary. The last two meet random opaque
            // ones.
            dst.push_back(k < 4 ? backgrounds[(a + k) % 6] : next() | 0xFF000000u);
        }
    }
    // Runs of clear and opaque pixels, as images mostly hold.
    for (int i = 0; i < 40; ++i) {
        src.push_back(i < 20 ? 0u : 0xFF102030u);
        dst.push_back(next());
    }
    const int total = static_cast<int>(src.size());
    // The 1576 pixels are laid out in rows of several lengths, so that the same pairs fall at
    // different places within a row. Those that do not fill a last row are left out: a width of 31
    // gives 50 rows and uses 1550.
    for (int width : {1, 3, 7, 8, 9, 16, 31, total}) {
        SCOPED_TRACE(width);
        const int height = total / width;
        const std::size_t n = static_cast<std::size_t>(width * height);
        const Image image = imageOfPixels(width, height, {src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n)});
        auto render = [&](bool layer) {
            // Each render gets a fresh target, since drawing changes it and the second render
            // would otherwise start from the result of the first.
            const Image target = imageOfPixels(width, height, {dst.begin(), dst.begin() + static_cast<std::ptrdiff_t>(n)});
            CairoContext ctx(target);
            // Inside a layer the image is laid by Cairo alone, and the layer over the target likewise.
            if (layer) ctx.beginTransparencyLayer();
            ctx.drawImage(image, {0, 0, static_cast<double>(width), static_cast<double>(height)});
            if (layer) ctx.endTransparencyLayer();
            // Cairo may hold drawing back, so it is flushed before the target's memory is read
            // directly.
            ctx.flush();
            return pixelsOf(target);
        };
        EXPECT_EQ(firstDifference(render(false), render(true)), "none");
    }
}

// Clips of whole pixels in one box or several, images reaching past the target's edges, part
// alpha: each as Cairo lays it.
TEST(CairoContextTest, ImagesLaidPixelForPixelKeepToTheClipAndTarget) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 44; ++x) {
            const std::uint32_t a = static_cast<std::uint32_t>((x * 7 + y * 13) % 256);
            // Pixels on every fifth diagonal are clear. The others keep their channels at or below
            // alpha: at x = 3, y = 1 alpha is 21 + 13 = 34, with red 17, green 11 and blue 34.
            pixels.push_back((x + y) % 5 == 0 ? 0u : a << 24 | (a / 2) << 16 | (a / 3) << 8 | a);
        }
    }
    const Image image = imageOfPixels(44, 30, pixels);
    struct Case {
        const char* name;
        Point at;
        std::function<void(DrawingContext&)> clip;
        double alpha = 1.0;
    };
    // Positions in half points are whole device pixels at scale 2, so the image stays pixel for
    // pixel even where it passes the edge: -9.5 is 19 pixels to the left of the target. The two
    // boxes do not touch, so that clip cannot be reduced to one rectangle.
    const Case cases[] = {
        {"no clip", {3, 2}, [](DrawingContext&) {}},
        {"past the top left", {-9.5, -4}, [](DrawingContext&) {}},
        {"past the bottom right", {20, 25.5}, [](DrawingContext&) {}},
        {"clip on whole pixels", {3, 2}, [](DrawingContext& ctx) { ctx.clipToRect({5, 4, 17.5, 9}); }},
        {"two boxes", {3, 2}, [](DrawingContext& ctx) {
             ctx.addRect({4, 3, 6, 20});
             ctx.addRect({15, 10, 10, 4.5});
             ctx.clip();
         }},
        {"part alpha", {3, 2}, [](DrawingContext&) {}, 0.6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto render = [&](bool layer) {
            BitmapContext ctx({40, 30}, 2.0);
            paintTwoBands(ctx, {40, 30}, 20, 12);
            c.clip(ctx);
            // The alpha is set after the backdrop is painted, so it affects the image only. With a
            // layer it fades the layer instead of the image inside it, and for a single image the
            // two must come to the same pixels.
            ctx.setAlpha(c.alpha);
            if (layer) ctx.beginTransparencyLayer();
            ctx.drawImage(image, {c.at, {22, 15}});
            if (layer) ctx.endTransparencyLayer();
            return pixelsOf(ctx.makeImage());
        };
        EXPECT_EQ(firstDifference(render(false), render(true)), "none");
    }
}

}  // namespace

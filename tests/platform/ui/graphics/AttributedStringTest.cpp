/*
 * Measures, wraps and paints attributed strings and checks the resulting sizes and pixels. text()
 * builds a black string with a single run for most tests; the drawing tests paint into a
 * BitmapContext at scale 1, where a pixel is a point, and find the ink by its alpha. Several
 * limits depend on the metrics of the installed fonts, so changing a font can move them.
 */
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/TextLayout.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace plat;

AttributedString text(const std::string& s, const Font& font, ParagraphStyle paragraph = {}) {
    TextAttributes a;
    a.font = font;
    a.color = Color::black();
    a.paragraph = paragraph;
    return AttributedString(s, a);
}

TEST(AttributedStringTest, EveryFaceResolvesToItsInstalledFamily) {
    struct Case {
        Font font;
        const char* family;
    };
    // Requested names need not be family names: two spellings of the dot matrix face reach the
    // same family, and Avenir Next ends up as Inter.
    const Case cases[] = {
        {Font::systemFont(11), "Inter"},
        {Font::systemFont(13, FontWeight::semibold), "Inter"},
        {Font::named("DB LCD Temp", 20), "DSEG7 Classic"},
        {Font::named("Dot Matrix", 20), "DSEG14 Classic"},
        {Font::named("dotmatrix", 20), "DSEG14 Classic"},
        {Font::named("Avenir Next", 20), "Inter"},
    };
    for (const Case& c : cases) EXPECT_EQ(TextLayout::resolvedFamily(c.font), c.family) << c.font.name();
}

TEST(AttributedStringTest, MeasuresEachFaceAndWeight) {
    const std::string sample = "Cutoff 440";
    // Starting at 0 only asks the first weight for some width. Each later one must be wider than
    // the one before, so the weights have to stay in ascending order.
    double lastWidth = 0.0;
    for (FontWeight w : {FontWeight::ultraLight, FontWeight::regular, FontWeight::bold, FontWeight::black}) {
        const Size s = text(sample, Font::systemFont(20, w)).size();
        EXPECT_GT(s.width, lastWidth) << "heavier weights are wider";
        EXPECT_NEAR(s.height, Font::systemFont(20, w).lineHeight(), 1.0);
        lastWidth = s.width;
    }
    const Size at10 = text(sample, Font::systemFont(10)).size(), at20 = text(sample, Font::systemFont(20)).size();
    EXPECT_NEAR(at20.width, 2 * at10.width, 0.5);
    // The seven-segment face sets every digit in one width.
    EXPECT_NEAR(text("188", Font::named("DB LCD Temp", 20)).size().width,
                text("111", Font::named("DB LCD Temp", 20)).size().width, 0.01);
    EXPECT_GT(text("HELLO", Font::named("Dot Matrix", 20)).size().width, 40.0);
    EXPECT_EQ(AttributedString().size(), (Size{0, 0}));
}

TEST(AttributedStringTest, WrapsToAWidthAndKeepsExplicitLines) {
    const Font font = Font::systemFont(12);
    const auto longText = text("one two three four five six seven eight nine ten", font);
    // A zero size means no limit, which gives the height of a single line to compare with.
    const Rect unbounded = longText.boundingRect({0, 0});
    const Rect wrapped = longText.boundingRect({60, 1000});
    EXPECT_LE(wrapped.width(), 60.0);
    EXPECT_GT(wrapped.height(), 3 * unbounded.height());
    EXPECT_NEAR(text("a\nb", font).size().height, 2 * text("a", font).size().height, 1.0);
}

// Column range of dark pixels in a rendered image.
std::pair<int, int> inkColumns(const Image& image) {
    // Both stay -1 when the image has no ink.
    int first = -1, last = -1;
    for (int x = 0; x < image.pixelWidth(); ++x) {
        for (int y = 0; y < image.pixelHeight(); ++y) {
            if (image.pixel(x, y).alpha > 0.5) {
                if (first < 0) first = x;
                last = x;
                // One dark pixel settles the column. The outer loop goes on, so last ends at the
                // rightmost column with ink.
                break;
            }
        }
    }
    return {first, last};
}

TEST(AttributedStringTest, AlignsWithinTheRect) {
    struct Case {
        TextAlignment alignment;
        int minFirst, maxFirst;
    };
    // The ranges bound the first inked column. Text 40 wide, for example, would start at about 0,
    // (200 - 40) / 2 = 80 and 200 - 40 = 160.
    const Case cases[] = {{TextAlignment::left, 0, 4}, {TextAlignment::center, 70, 95}, {TextAlignment::right, 150, 190}};
    for (const Case& c : cases) {
        BitmapContext ctx({200, 20}, 1.0);
        text("WWW", Font::systemFont(14), {c.alignment}).drawInRect(ctx, {0, 0, 200, 20});
        const auto [first, last] = inkColumns(ctx.makeImage());
        EXPECT_GE(first, c.minFirst);
        EXPECT_LE(first, c.maxFirst);
        EXPECT_GT(last, first);
    }
}

TEST(AttributedStringTest, SuperscriptOffsetRaisesItsRunAndColoursApplyPerRun) {
    // Returns the topmost row with a nearly opaque pixel in columns x0 to x1 - 1, or -1. The high
    // threshold passes over soft glyph edges, so the reported colour is close to the run's own.
    auto inkTop = [](const Image& image, int x0, int x1, Color* colour) {
        for (int y = 0; y < image.pixelHeight(); ++y) {
            for (int x = x0; x < x1; ++x) {
                if (image.pixel(x, y).alpha > 0.9) {
                    if (colour) *colour = image.pixel(x, y);
                    return y;
                }
            }
        }
        return -1;
    };
    TextAttributes base;
    base.font = Font::systemFont(20);
    base.color = Color::rgb(1, 0, 0);
    AttributedString s("x", base);
    TextAttributes raised = base;
    raised.baselineOffset = 8;
    raised.color = Color::rgb(0, 0, 1);
    s.append("x", raised);
    BitmapContext ctx({60, 50}, 1.0);
    s.drawInRect(ctx, {0, 10, 60, 40});
    const Image image = ctx.makeImage();
    const double half = text("x", Font::systemFont(20)).size().width;
    Color first, second;
    // Both glyphs are equally wide, so half is the border between them. Leaving out a column or so
    // on each side keeps one glyph's edge out of the other's scan.
    const int baseTop = inkTop(image, 0, static_cast<int>(half) - 1, &first);
    const int raisedTop = inkTop(image, static_cast<int>(half) + 1, 60, &second);
    // Rows count downwards, so the raised run has the smaller top and the difference is its offset
    // of 8.
    EXPECT_NEAR(baseTop - raisedTop, 8, 1);
    EXPECT_GT(first.red, 0.9);
    EXPECT_GT(second.blue, 0.9);
}

}  // namespace

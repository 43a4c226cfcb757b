/*
 * Checks named image lookup, tinting, PNG files and drawing at a context's scale. Sizes and
 * pixelAtPoint work in points, while pixelWidth and pixel work in pixels, so the expected figures
 * depend on each image's scale. Named images go through a cache shared by the whole process, which
 * the fixture empties around each test.
 */
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/graphics/Image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace plat;

// Without the clearing, images loaded by an earlier test would add to the cacheSize count.
class ImageTest : public ::testing::Test {
protected:
    void SetUp() override { Image::clearCache(); }
    void TearDown() override { Image::clearCache(); }
};

TEST_F(ImageTest, LooksUpNamedImagesAtTheScaleAskedAndCachesThem) {
    struct Case {
        double scale;
        int pixels;
    };
    for (const Case& c : {Case{1, 16}, Case{2, 32}, Case{3, 48}}) {
        const Image led = Image::named("led_orange", c.scale);
        ASSERT_TRUE(led);
        // The image is 16 points wide at each scale, so only the pixel count grows: 16 * 3 = 48.
        EXPECT_EQ(led.pixelWidth(), c.pixels);
        EXPECT_EQ(led.size(), (Size{16, 16}));
        EXPECT_EQ(led.name(), "led_orange");
        EXPECT_FALSE(led.isTemplate());
        // The centre dot is the accent colour.
        const Color centre = led.pixelAtPoint({9, 9});
        EXPECT_NEAR(centre.red, 0xE8 / 255.0, 0.02);
        EXPECT_NEAR(centre.green, 0xA3 / 255.0, 0.02);
    }
    EXPECT_EQ(Image::named("led_orange", 2), Image::named("led_orange", 2));
    // One entry for each of the three scales; the repeated lookups at scale 2 add none.
    EXPECT_EQ(Image::cacheSize(), 3u);
}

TEST_F(ImageTest, UnknownOrUnsafeNamesGiveTheNullImage) {
    // Names holding a path are refused even where they would lead to an image that exists, so
    // lookup cannot leave its folder.
    for (const char* name : {"no_such_image", "", "..", "../Images/led_orange", "Images/led_orange"}) {
        EXPECT_FALSE(Image::named(name)) << name;
    }
}

TEST_F(ImageTest, TemplateImagesRetintThroughTheirAlpha) {
    const Image star = Image::named("icon_star", 2);
    ASSERT_TRUE(star);
    EXPECT_TRUE(star.isTemplate());
    const Image tinted = star.tinted(Color::hex(0xE0483E));
    const Color centre = tinted.pixelAtPoint({12, 12});
    EXPECT_NEAR(centre.red, 0xE0 / 255.0, 0.02);
    EXPECT_NEAR(centre.green, 0x48 / 255.0, 0.02);
    EXPECT_NEAR(centre.alpha, 1.0, 0.01);
    EXPECT_EQ(tinted.pixelAtPoint({1, 1}).alpha, 0.0);
    // The star is 24 points wide, so going from scale 2 to 1 halves 48 pixels to 24 and the tint
    // has to survive it.
    EXPECT_EQ(tinted.atScale(1).pixelWidth(), 24);
    EXPECT_NEAR(tinted.atScale(1).pixelAtPoint({12, 12}).red, 0xE0 / 255.0, 0.02);
}

TEST_F(ImageTest, TintsFollowTheColourAndTheSourcePixels) {
    BitmapContext source({10, 10}, 1.0);
    source.setFillColor(Color::white(1, 1));
    // Only the left half is painted: pixel 2 is opaque and pixel 7 is clear. At scale 1.0, points
    // and pixels coincide.
    source.fillRect({0, 0, 5, 10});
    const Image shape = source.makeImage();
    const Color red = Color::rgb(1, 0, 0), blue = Color::rgb(0, 0, 1);
    // A tint asked again is the same pixels; another colour is another tint.
    EXPECT_EQ(shape.tinted(red), shape.tinted(red));
    EXPECT_NEAR(shape.tinted(red).pixel(2, 5).red, 1.0, 0.01);
    EXPECT_NEAR(shape.tinted(blue).pixel(2, 5).blue, 1.0, 0.01);
    EXPECT_EQ(shape.tinted(red).pixel(7, 5).alpha, 0.0);
    // Drawn into, the source tints with its new pixels.
    {
        // This context draws into the pixels of shape itself. The inner block ends its life before
        // they are read again, and the red tint made earlier must not be handed back afterwards.
        CairoContext into(shape);
        into.setFillColor(Color::white(1, 1));
        into.fillRect({0, 0, 10, 10});
    }
    EXPECT_NEAR(shape.tinted(red).pixel(7, 5).alpha, 1.0, 0.01);
    EXPECT_NEAR(shape.tinted(red).pixel(7, 5).red, 1.0, 0.01);
}

TEST_F(ImageTest, WritesAndReadsPNG) {
    // 4 by 2 points at scale 2 gives 8 by 4 pixels, and the fill below covers pixel columns 0 to
    // 3.
    BitmapContext ctx({4, 2}, 2.0);
    ctx.setFillColor(Color::rgb(0, 1, 0));
    ctx.fillRect({0, 0, 2, 2});
    // The process id keeps test runs going on at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("ui-image-" + std::to_string(::getpid()) + ".png");
    ASSERT_TRUE(ctx.makeImage().writePNG(path.string()));
    const Image back = Image::fromPNG(path.string(), 2.0);
    // Removed before the assertion, so a failed read does not leave the file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back.pixelWidth(), 8);
    EXPECT_EQ(back.pixel(1, 1), Color::rgb(0, 1, 0));
    EXPECT_EQ(back.pixel(7, 1).alpha, 0.0);
    EXPECT_FALSE(Image().writePNG(path.string()));
    EXPECT_FALSE(ctx.makeImage().writePNG("/nonexistent-dir/x.png"));
}

TEST_F(ImageTest, DrawsNamedImagesSharpAtTheContextScale) {
    BitmapContext ctx({16, 16}, 4.0);
    // The image is asked for at scale 1 but drawn at 4. Merely enlarging its 16 pixels would smear
    // the dot's edge, which lies at y = 8 - 4 = 4, over several device rows.
    ctx.drawImage(Image::named("led2_off", 1), {0, 0, 16, 16});
    const Image image = ctx.makeImage();
    // At 4x the dot's edge (radius 4 around 8,8) is crisp: fully in half a point inside it.
    EXPECT_NEAR(image.pixelAtPoint({8, 4.6}).alpha, 1.0, 0.01);
    EXPECT_EQ(image.pixelAtPoint({8, 3.3}).alpha, 0.0);
}

}  // namespace

/*
 * Checks where an ImageView places its image and that the pixels it puts in a window do not depend
 * on how it is drawn. Placement is compared with rectangles worked out by hand. Drawing is
 * compared by rendering the same image twice, each time in a new window of equal size, scale and
 * background, and counting the pixels that differ. The count must be zero, so even a rounding
 * difference between the two ways fails.
 */
#include "platform/foundation/MainQueue.h"
#include "platform/ui/graphics/BitmapContext.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/ImageView.h"
#include "tests/platform/ui/widgets/WidgetTestWindow.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

TEST(ImageViewTest, PlacesTheShownImageByContentMode) {
    const Image image = Image::blank({20, 10}, 1.0);
    const Image other = Image::blank({10, 10}, 1.0);
    // Built from an image alone, the view takes the image's size in points at the origin. The
    // larger frame set below makes the content modes differ.
    ImageView view(image);
    EXPECT_EQ(view.frame(), (Rect{0, 0, 20, 10}));
    EXPECT_EQ(view.sizeThatFits({}), (Size{20, 10}));
    view.setFrame({0, 0, 100, 100});
    struct Case {
        ContentMode mode;
        Rect rect;
    };
    // The 20 by 10 image goes into 100 by 100. Fit scales by 5, the smaller ratio, giving 100 by
    // 50 with 25 left above and below. Fill scales by 10, giving 200 by 100 with 50 cut off at
    // each side. The positional modes keep the size: centre starts at (100 - 20) / 2 = 40 and (100
    // - 10) / 2 = 45.
    for (const Case& c : {Case{ContentMode::scaleToFill, {0, 0, 100, 100}}, Case{ContentMode::scaleAspectFit, {0, 25, 100, 50}},
                          Case{ContentMode::scaleAspectFill, {-50, 0, 200, 100}}, Case{ContentMode::center, {40, 45, 20, 10}},
                          Case{ContentMode::bottomRight, {80, 90, 20, 10}}}) {
        view.setContentMode(c.mode);
        EXPECT_EQ(view.imageRect(), c.rect) << static_cast<int>(c.mode);
    }
    // The highlighted image replaces the image while highlighted, when there is one.
    view.setHighlighted(true);
    EXPECT_EQ(view.displayedImage(), image);
    view.setHighlightedImage(other);
    EXPECT_EQ(view.displayedImage(), other);
    view.setHighlighted(false);
    EXPECT_EQ(view.displayedImage(), image);
}

// The same image through a view of its own that always keeps a bitmap.
class BitmapImage : public View {
public:
    // The position is in the view's own coordinates, as imageRect gives it. The view is not opaque
    // because the image has clear corners and translucent paint, through which the window's
    // background must show.
    BitmapImage(Rect frame, Image image, Rect at) : View(frame), image_(std::move(image)), at_(at) { setOpaque(false); }
    void draw(DrawingContext& ctx, const Rect&) override { ctx.drawImage(image_, at_); }

private:
    Image image_;
    Rect at_;
};

// Whether an image view draws straight into the window or through its own bitmap, the window
// shows the same pixels: at whole and fractional places, scales 1 and 2, images copied pixel for
// pixel, resampled, or placed inside larger bounds.
TEST(ImageViewTest, ShowsInTheWindowWhatItsBitmapWouldShow) {
    MainQueue::main().useVirtualClock();
    struct Case {
        double scale;
        double imageScale;
        Point origin;
        Size imageSize;  // points
        Size bounds;
        ContentMode mode;
    };
    // Whether an origin is fractional depends on the window scale: 10.5 is pixel 21 at scale 2 but
    // half a pixel off at scale 1, and 10.25 at scale 2 is 20.5. The 48 by 32 bounds at y 11 reach
    // 43, past the window's height of 40, so that case also covers clipping. In the last case fill
    // scales by 0.875 to 21 by 14, overhanging the 20 point width by half a point on each side.
    const Case cases[] = {
        {2.0, 2.0, {10, 10}, {24, 16}, {24, 16}, ContentMode::scaleToFill},
        {2.0, 2.0, {10.25, 10.75}, {24, 16}, {24, 16}, ContentMode::scaleToFill},
        {1.0, 1.0, {10.5, 10.5}, {24, 16}, {24, 16}, ContentMode::scaleToFill},
        {2.0, 1.0, {10.5, 11}, {24, 16}, {24, 16}, ContentMode::scaleToFill},
        {2.0, 1.0, {10.25, 11}, {24, 16}, {24, 16}, ContentMode::scaleToFill},
        {2.0, 1.0, {10.5, 11}, {24, 16}, {48, 32}, ContentMode::scaleToFill},
        {2.0, 2.0, {10.5, 11}, {24, 16}, {30, 20}, ContentMode::scaleToFill},
        {2.0, 2.0, {10.25, 11}, {24, 16}, {30, 20}, ContentMode::scaleToFill},
        {2.0, 2.0, {10.25, 11}, {24, 16}, {30, 20}, ContentMode::center},
        {1.0, 1.0, {10.25, 11}, {24, 16}, {31, 21}, ContentMode::topLeft},
        {1.0, 1.0, {10, 11}, {24, 16}, {31, 21}, ContentMode::scaleAspectFit},
        {1.0, 1.0, {10, 11}, {24, 16}, {20, 14}, ContentMode::scaleAspectFill},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " at " << c.origin.x << "," << c.origin.y << " in "
                                        << c.bounds.width << " mode " << static_cast<int>(c.mode));
        BitmapContext bitmap(c.imageSize, c.imageScale);
        // Translucent paint makes the result depend on blending with the background, and the one
        // point margin around the ellipse leaves clear edges.
        bitmap.setFillColor(Color::rgb(0.9, 0.4, 0.1, 0.7));
        bitmap.fillEllipse({1, 1, c.imageSize.width - 2, c.imageSize.height - 2});
        const Image image = bitmap.makeImage();
        const Rect frame{c.origin, c.bounds};
        // The result is returned by value, since the window is destroyed when the lambda ends.
        auto framebuffer = [&](std::shared_ptr<View> view) {
            auto window = std::make_shared<Window>(Rect{0, 0, 60, 40}, c.scale);
            window->setBackgroundColor(Color::rgb(0.1, 0.2, 0.3));
            window->addSubview(view);
            window->render();
            return window->framebuffer();
        };
        auto imageView = std::make_shared<ImageView>(image);
        imageView->setFrame(frame);
        imageView->setContentMode(c.mode);
        const Image shown = framebuffer(imageView);
        // The reference uses the view's own imageRect, so only the drawing is compared here. The
        // rectangles themselves are checked in the placement test.
        const Image expected = framebuffer(std::make_shared<BitmapImage>(frame, image, imageView->imageRect()));
        // Pixels can be matched one to one only if the sizes agree. A failed ASSERT ends the whole
        // test, including the remaining cases.
        ASSERT_EQ(shown.pixelWidth(), expected.pixelWidth());
        ASSERT_EQ(shown.pixelHeight(), expected.pixelHeight());
        EXPECT_EQ(widgettest::differingPixels(shown, expected), 0);
    }
}

// A faded image view paints its image once with the alpha, without a layer of its own: the
// window shows the pixels the layer would (the same view with a subview takes the layer).
TEST(ImageViewTest, AFadedImageShowsWhatALayerOfItsOwnWould) {
    MainQueue::main().useVirtualClock();
    struct Case {
        double scale;
        double imageScale;
        Point origin;
        Size bounds;
    };
    const Case cases[] = {{2.0, 2.0, {10, 10}, {24, 16}}, {1.0, 1.0, {10.5, 10.5}, {24, 16}},
                          {2.0, 1.0, {10.25, 11}, {24, 16}}, {2.0, 2.0, {10.5, 11}, {30, 20}}};
    for (const Case& c : cases) {
        // An alpha of 0.004 is about 1 on a scale of 0 to 255, and less once multiplied by the
        // paint's 0.7, so a different order of rounding would show up there first.
        for (const double alpha : {0.37, 0.004, 0.9}) {
            SCOPED_TRACE(testing::Message() << "scale " << c.scale << " at " << c.origin.x << "," << c.origin.y << " alpha " << alpha);
            BitmapContext bitmap({24, 16}, c.imageScale);
            bitmap.setFillColor(Color::rgb(0.9, 0.4, 0.1, 0.7));
            bitmap.fillEllipse({1, 1, 22, 14});
            const Image image = bitmap.makeImage();
            auto framebuffer = [&](bool layered) {
                auto view = std::make_shared<ImageView>(image);
                view->setFrame({c.origin, c.bounds});
                view->setAlpha(alpha);
                // The subview is there only to force the layer. The comparison relies on it adding
                // no colour of its own.
                if (layered) view->addSubview(std::make_shared<View>(Rect{0, 0, 1, 1}));
                auto window = std::make_shared<Window>(Rect{0, 0, 60, 40}, c.scale);
                window->setBackgroundColor(Color::rgb(0.1, 0.2, 0.3));
                window->addSubview(view);
                window->render();
                return window->framebuffer();
            };
            EXPECT_EQ(widgettest::differingPixels(framebuffer(false), framebuffer(true)), 0);
        }
    }
}

}  // namespace

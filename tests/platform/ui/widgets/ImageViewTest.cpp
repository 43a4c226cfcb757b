#include "platform/ui/widgets/ImageView.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;

TEST(ImageViewTest, PlacesTheShownImageByContentMode) {
    const Image image = Image::blank({20, 10}, 1.0);
    const Image other = Image::blank({10, 10}, 1.0);
    ImageView view(image);
    EXPECT_EQ(view.frame(), (Rect{0, 0, 20, 10}));
    EXPECT_EQ(view.sizeThatFits({}), (Size{20, 10}));
    view.setFrame({0, 0, 100, 100});
    struct Case {
        ContentMode mode;
        Rect rect;
    };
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

}  // namespace

// Pictures of static control artwork: what the controls show through them follows every change
// of look, size and value, identical controls share one picture, and recording contexts still
// see the drawing itself.
#include "ui/controls/QXPictureCache.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXKnobHighlightView.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXModernKnob.h"

#include <gtest/gtest.h>

namespace {

// Compares red, green and blue one by one and leaves alpha out. The default tolerance of 0.04 is
// about 10 steps of 255, which allows for blending and rounding in the drawn pixel.
bool pictureTestNear(const plat::Color& a, const plat::Color& b, double tolerance = 0.04) {
    return std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
           std::abs(a.blue - b.blue) <= tolerance;
}

class QXPictureCacheTest : public ::testing::Test {
protected:
    // The window's pixel under a point, at scale 2 where pictures must land pixel for pixel.
    plat::Color at(plat::Point p) { return window.snapshot().pixelAtPoint(p); }

    controls_test::ControlsEnvironment env;
    // At scale 2 a point covers two pixels each way, so whole and half points both fall on pixel
    // edges.
    plat::OffscreenWindow window{{300, 300}, 2.0};
};

TEST_F(QXPictureCacheTest, KnobCapShowsItsTurnAndTintAndKnobsAlikeShareThePictures) {
    const plat::Color red = plat::Color::rgb(1, 0, 0), blue = plat::Color::rgb(0, 0, 1);
    // Adds a red knob at its middle value. The layout pass comes last because the caller reads the
    // highlight view's frame straight afterwards.
    auto addKnob = [&](plat::Rect frame) {
        auto knob = std::make_shared<QXModernKnob>(frame);
        knob->setCapMask(plat::Image::named("knob_top2"), QXKnobHighlightView::kAllKnobTypes);
        knob->setTintColor(red);
        knob->setValue(knob->minValue() + (knob->maxValue() - knob->minValue()) / 2);
        window.window().addSubview(knob);
        window.window().layoutIfNeeded();
        return knob;
    };
    auto knob = addKnob({20, 20, 60, 80});
    // The highlight view's frame is relative to the knob, so the knob's origin is added to get
    // window coordinates for the pixel checks.
    const plat::Rect cap = knob->knobHighlightView()->frame().offsetBy(20, 20);
    const plat::Point centre{cap.midX(), cap.midY()};
    // The pointer stands up from the cap's disc over the turned grip at the middle value.
    const plat::Point pointer{centre.x, centre.y - 14};
    EXPECT_TRUE(pictureTestNear(at(centre), red));
    EXPECT_TRUE(pictureTestNear(at(pointer), red));

    knob->setValue(knob->minValue());
    window.window().render();
    EXPECT_TRUE(pictureTestNear(at(centre), red));
    // Under EXPECT_FALSE a wider tolerance asks for more: some channel must differ from red by
    // over 0.3, so a slightly blended pixel would not pass as a pointer that has moved.
    EXPECT_FALSE(pictureTestNear(at(pointer), red, 0.3)) << "the pointer turned away";

    knob->setTintColor(blue);
    window.window().render();
    EXPECT_TRUE(pictureTestNear(at(centre), blue));

    // A second knob like the first draws from the same pictures.
    const unsigned builds = QXPictureCache::buildCount();
    // The twin differs from the first knob in position alone once its tint and value are set. The
    // count was taken before it was made, so a picture built for it at any step would show,
    // including one keyed by where the knob stands.
    auto twin = addKnob({150, 20, 60, 80});
    twin->setTintColor(blue);
    twin->setValue(twin->minValue());
    window.window().render();
    EXPECT_EQ(QXPictureCache::buildCount(), builds);
    // The twin stands 150 - 20 = 130 to the right of the first knob, so the same spot on its cap
    // is 130 further on.
    EXPECT_TRUE(pictureTestNear(at({centre.x + 130, centre.y}), blue));
}

TEST_F(QXPictureCacheTest, PlatesAndBoxesShowEveryChangeOfSizeAndLook) {
    const plat::Color plate = plat::Color::named("lcdBackground").value_or(plat::Color::black());
    // White keeps the bare window apart from the plate's colour, which the check beside the plate
    // relies on.
    window.window().setBackgroundColor(plat::Color::whiteColor());
    auto lcd = std::make_shared<QXLCDView>(plat::Rect{10, 10, 60, 30});
    window.window().addSubview(lcd);
    auto box = std::make_shared<QXBoxView>(plat::Rect{10, 100, 120, 80});
    box->setFillColor(plat::Color::rgb(1, 0, 0));
    window.window().addSubview(box);
    window.window().layoutIfNeeded();
    EXPECT_TRUE(pictureTestNear(at({40, 25}), plate, 0.08));
    // The plate ends at x = 10 + 60 = 70, so x = 100 is bare window for now. After the widening to
    // 120 it ends at 130 and covers this same point.
    EXPECT_FALSE(pictureTestNear(at({100, 25}), plate, 0.08));
    EXPECT_TRUE(pictureTestNear(at({70, 140}), plat::Color::rgb(1, 0, 0), 0.1));

    // The plate gets nothing but its new frame, so the resize alone must bring the wider drawing,
    // while the box's new colour is followed by a request to redraw.
    lcd->setFrame({10, 10, 120, 30});
    box->setFillColor(plat::Color::rgb(0, 1, 0));
    box->setNeedsDisplay();
    window.window().render();
    EXPECT_TRUE(pictureTestNear(at({100, 25}), plate, 0.08)) << "the wider plate reaches further";
    EXPECT_TRUE(pictureTestNear(at({70, 140}), plat::Color::rgb(0, 1, 0), 0.1));
}

TEST_F(QXPictureCacheTest, RecordingContextsAndTurnedTargetsGetTheDrawingItself) {
    auto lcd = std::make_shared<QXLCDView>(plat::Rect{0, 0, 40, 20});
    plat::RecordingContext recorded({40, 20});
    lcd->draw(recorded, lcd->bounds());
    // A stored picture would be recorded as one image and hide the fills, which tests that inspect
    // the drawing depend on.
    EXPECT_EQ(recorded.count("image"), 0u);
    EXPECT_GE(recorded.count("fill"), 1u);

    plat::BitmapContext upright({40, 20}, 2.0), turned({40, 20}, 2.0), shifted({40, 20}, 2.0);
    turned.rotate(0.5);
    // A shift of 0.25 points at scale 2 is half a pixel, so a stored picture would fall between
    // pixels and blur. The rotated context is refused as well, since a picture made upright would
    // have to be resampled.
    shifted.translate(0.25, 0);
    EXPECT_TRUE(QXPictureCache::fits(upright, lcd->bounds()));
    EXPECT_FALSE(QXPictureCache::fits(turned, lcd->bounds()));
    EXPECT_FALSE(QXPictureCache::fits(shifted, lcd->bounds()));
    EXPECT_FALSE(QXPictureCache::fits(recorded, lcd->bounds()));
}

TEST(QXPictureKeyTest, EveryIngredientChangesTheKey) {
    // Returns a fresh key on each call, because add changes the key it is called on and the
    // comparisons must not build on one another.
    const auto base = [] {
        QXPictureKey k("kind");
        k.add(1.0).add(std::int64_t{2}).add(plat::Color::rgb(0.1, 0.2, 0.3)).add(std::string_view("title"));
        return k;
    };
    // Equal ingredients must give equal hashes, or a control would never find the picture that
    // another one like it had stored.
    EXPECT_EQ(base().hash(), base().hash());
    EXPECT_NE(QXPictureKey("other").add(1.0).hash(), QXPictureKey("kind").add(1.0).hash());
    EXPECT_NE(base().add(0.5).hash(), base().hash());
    EXPECT_NE(QXPictureKey("k").add(plat::Color::rgb(0.1, 0.2, 0.3)).hash(),
              QXPictureKey("k").add(plat::Color::rgb(0.1, 0.2, 0.31)).hash());
    // Text carries its length: "ab"+"c" is not "a"+"bc".
    EXPECT_NE(QXPictureKey("k").add(std::string_view("ab")).add(std::string_view("c")).hash(),
              QXPictureKey("k").add(std::string_view("a")).add(std::string_view("bc")).hash());
    // Images count by identity.
    const plat::Image a = plat::Image::blank({4, 4}, 1.0), b = plat::Image::blank({4, 4}, 1.0);
    // The two images agree in size, scale and content and still give different keys, so controls
    // share a picture only when they hold the same image.
    EXPECT_NE(QXPictureKey("k").add(a).hash(), QXPictureKey("k").add(b).hash());
    EXPECT_EQ(QXPictureKey("k").add(a).hash(), QXPictureKey("k").add(a).hash());
}

}  // namespace

// Large pictures come and go as windows resize: the table holds no more than its byte budget.
TEST_F(QXPictureCacheTest, LargePicturesStayWithinTheBudget) {
    const plat::Rect rect{0, 0, 2048, 1024};  // 8 MB each
    for (int i = 0; i < 20; ++i) {
        QXPictureKey key("budget");
        // The index makes the keys differ, so the loop offers 20 separate pictures, about 160 MB
        // in all, instead of replacing one.
        key.add(i);
        QXPictureCache::store(key, rect, 1.0, plat::Image::blank(rect.size, 1.0));
        // Making room may drop older pictures but not the one just stored, which the caller is
        // about to draw.
        EXPECT_TRUE(QXPictureCache::find(key, rect, 1.0)) << i;
    }
    // Eight pictures of 2048 x 1024 pixels at 4 bytes each come to 64 MB, the most that may remain
    // of what was stored.
    EXPECT_LE(QXPictureCache::size(), 8u);
    EXPECT_GE(QXPictureCache::size(), 1u);
}

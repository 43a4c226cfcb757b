// The LCD plates: the pixel grid by size, the dark face, the background mode, the overlay
// view of a scene-made plate, and the badge clip.
#include "ui/controls/QXLCDView.h"

#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"

#include <gtest/gtest.h>

namespace {

struct LCDViewTestGrid {
    int columns = 0, rows = 0;
    std::vector<double> columnXs;
};

// Grid lines are the single strokes of zero width or height; the rim is the one other stroke.
LCDViewTestGrid lcdViewTestGrid(const plat::RecordingContext& ctx) {
    LCDViewTestGrid grid;
    for (const auto& op : ctx.all("stroke")) {
        const plat::Rect b = op.path.bounds();
        if (b.width() == 0) {
            ++grid.columns;
            grid.columnXs.push_back(b.x());
        } else if (b.height() == 0) {
            ++grid.rows;
        }
    }
    return grid;
}

TEST(QXLCDViewTest, DrawsAGridLineEveryFourPointsUpToTheSize) {
    struct Case {
        double w, h;
        int columns, rows;
    };
    for (const Case& c : {Case{100, 40, 25, 10}, Case{3, 40, 0, 10}, Case{100, 3, 25, 0}, Case{7.9, 8, 1, 2}}) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        QXLCDView view({0, 0, c.w, c.h});
        plat::RecordingContext ctx({120, 60});
        view.draw(ctx, view.bounds());
        const LCDViewTestGrid grid = lcdViewTestGrid(ctx);
        EXPECT_EQ(grid.columns, c.columns);
        EXPECT_EQ(grid.rows, c.rows);
        if (c.columns == 25) {
            EXPECT_EQ(grid.columnXs.front(), 4.0);
            EXPECT_EQ(grid.columnXs.back(), 100.0);
        }
        EXPECT_EQ(ctx.all("stroke").back().state.lineWidth, 3.0);  // the rim comes last
    }
}

// The face is the look's dark LCD whatever the tint: orange segments never sit on orange.
TEST(QXLCDViewTest, PlateIsTheDarkLCDFaceAndBackgroundModeOneDrawsNothing) {
    QXLCDView view({0, 0, 100, 40});
    view.setTintColor(plat::Color::rgb(0, 1, 0));
    plat::RecordingContext ctx({100, 40});
    view.draw(ctx, view.bounds());
    ASSERT_EQ(ctx.count("fill"), 1u);
    EXPECT_EQ(ctx.all("fill").front().color, plat::Color::hex(0x0E1012));
    EXPECT_EQ(ctx.all("fill").front().bounds, (plat::Rect{2, 2, 96, 36}));
    // A redraw of a part draws the same plate: the part only limits what is touched.
    plat::RecordingContext part({100, 40});
    view.draw(part, {50, 10, 20, 10});
    ASSERT_EQ(part.count("fill"), 1u);
    EXPECT_EQ(part.all("fill").front().bounds, (plat::Rect{2, 2, 96, 36}));
    const auto vignette = ctx.all("radialGradient");
    ASSERT_EQ(vignette.size(), 1u);
    EXPECT_EQ(vignette.front().radii, (std::vector<double>{0, 100}));
    EXPECT_TRUE(vignette.front().extension.beforeStart);
    view.layoutIfNeeded();
    plat::RecordingContext drawn({100, 40});
    view.draw(drawn, view.bounds());
    view.setTintColor(plat::Color::rgb(1, 0, 0));
    EXPECT_TRUE(view.needsDisplay());
    view.setBackgroundMode(1);
    plat::RecordingContext none({100, 40});
    view.draw(none, view.bounds());
    EXPECT_TRUE(none.operations().empty());
}

TEST(QXLCDViewTest, OnlyASceneMadePlateHasAnOverlayViewAndTheTitleReachesItsLabel) {
    QXLCDView code({0, 0, 100, 40});
    code.setOverlayImage(plat::Image::named("led_orange"));
    EXPECT_EQ(code.overlayView(), nullptr);
    EXPECT_TRUE(code.subviews().empty());
    auto scene = QXLCDView::fromInterface({0, 0, 100, 40});
    ASSERT_NE(scene->overlayView(), nullptr);
    EXPECT_EQ(scene->backgroundColor(), plat::Color::clear());
    scene->setOverlayImage(plat::Image::named("led_orange"));
    EXPECT_EQ(scene->overlayView()->image().name(), "led_orange");
    scene->setFrame({0, 0, 160, 50});
    scene->layoutIfNeeded();
    EXPECT_EQ(scene->overlayView()->frame(), (plat::Rect{0, 0, 160, 50}));
    auto label = std::make_shared<plat::Label>();
    scene->setTitleLabel(label);
    scene->setTitle("Scope");
    EXPECT_EQ(label->text(), "Scope");
}

TEST(QXLCDViewTest, BadgeFillsAHexagonAndClipsTheLookToItWhateverTheBackgroundMode) {
    TessarynLCDView badge({0, 0, 40, 80});
    badge.setBackgroundMode(1);
    badge.setTintColor(plat::Color::rgb(0, 0, 1));
    plat::RecordingContext ctx({40, 80});
    badge.draw(ctx, badge.bounds());
    const auto& ops = ctx.operations();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ(ops[0].kind, "fill");
    EXPECT_EQ(ops[0].color, plat::Color::hex(0x0E1012));
    EXPECT_EQ(ops[0].path.bounds(), (plat::Rect{0, 0, 40, 80}));
    EXPECT_TRUE(ops[0].path.contains({20, 2}));
    EXPECT_FALSE(ops[0].path.contains({2, 2}));  // a corner lies outside the badge
    EXPECT_EQ(ops[1].kind, "clip");
    EXPECT_EQ(ctx.count("radialGradient"), 1u);
    EXPECT_EQ(lcdViewTestGrid(ctx).columns, 10);
}

}  // namespace

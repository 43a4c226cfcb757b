// The gloss over the image knob: the wedge, the turned mask, the two gradients, the foreground.
#include "ui/controls/QXHighlightView.h"

#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/controls/ControlsTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(QXHighlightViewTest, DrawsTheSamePictureUntilTheRotationChanges) {
    controls_test::ControlsEnvironment env;
    QXHighlightView gloss({0, 0, 100, 100});
    gloss.setMaskImage(plat::Image::named("knob_top"));
    gloss.setRotation(1.0);
    // Draws into a fresh context and returns two views of the run: text lines rounded to a
    // thousandth, which let a whole picture be compared at once, and the raw operations, which
    // still hold the stops and extension flags that the lines leave out.
    auto record = [&] {
        plat::RecordingContext ctx({100, 100});
        gloss.draw(ctx, gloss.bounds());
        std::vector<std::string> ops;
        for (const auto& op : ctx.operations()) {
            char line[160];
            std::snprintf(line, sizeof line, "%s %.3f %.3f %.3f %.3f %s", op.kind.c_str(), op.bounds.x(), op.bounds.y(),
                          op.bounds.width(), op.bounds.height(), op.text.c_str());
            ops.emplace_back(line);
        }
        return std::make_pair(ops, ctx.operations());
    };
    const auto first = record();
    // The second recording follows the first with nothing changed between them, so a draw that
    // altered the view's own state would show here.
    EXPECT_EQ(record().first, first.first);
    const auto& ops = first.second;
    std::vector<std::string> kinds;
    for (const auto& op : ops) kinds.push_back(op.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"clip", "clipToMask", "linearGradient", "linearGradient", "image"}));
    EXPECT_EQ(ops[2].stops, QXHighlightView::mainGradient().stops());
    EXPECT_EQ(ops[3].stops, QXHighlightView::detailGradient().stops());
    EXPECT_TRUE(ops[2].extension.beforeStart);
    EXPECT_EQ(ops[4].text, "knob_foreground");
    // 14 points stay free on each side of the 72, since 14 + 72 + 14 = 100, so the foreground sits
    // centred across the view.
    EXPECT_NEAR(ops[4].bounds.x(), 14, 1e-9);
    EXPECT_NEAR(ops[4].bounds.width(), 72, 1e-9);
    // The wedge reaches from beyond the top corners to the centre.
    EXPECT_NEAR(ops[0].bounds.minX(), -20, 1e-9);
    EXPECT_NEAR(ops[0].bounds.maxY(), 50, 1e-9);
    gloss.setRotation(2.0);
    // The lines hold kind, bounds and text, so the turn has to show in one of these.
    EXPECT_NE(record().first, first.first);
}

TEST(QXHighlightViewTest, SharedGradientsAreBuiltOnceAndTheHighlightTakesTheClassTint) {
    // Addresses are compared, because two equal copies would not prove that the gradient is
    // shared.
    EXPECT_EQ(&QXHighlightView::mainGradient(), &QXHighlightView::mainGradient());
    EXPECT_EQ(QXHighlightView::mainGradient().stops().size(), 4u);
    EXPECT_DOUBLE_EQ(QXHighlightView::detailGradient().stops()[1].location, 0.1);
    QXHighlightView::setClassTintColor(plat::Color::rgb(0, 0, 1));
    EXPECT_EQ(QXHighlightView::highLightGradient().stops()[0].color, plat::Color::rgb(0, 0, 1));
    EXPECT_EQ(QXHighlightView::radialGradient().stops().size(), 4u);
    // The tint belongs to the class, so it is taken back here for tests that run later in the
    // process.
    QXHighlightView::setClassTintColor(std::nullopt);
}

}  // namespace

/*
 * Checks where a stack view puts its arranged views along and across its axis, and which views
 * take part at all. One helper builds a stack of three views with known sizes and lays it out,
 * another compares the resulting frames with expected ones. The expected numbers follow from
 * lengths of 50, 70 and 30, 150 in all, and two gaps of 10. The last test changes a stack after
 * that first layout, so it has to lay out again before it reads frames.
 */
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/StackView.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace plat;

// Three plain views 50x20, 70x30 and 30x10 in a stack of the given size, spacing 10.
std::shared_ptr<StackView> stackViewTestStack(Size size, StackDistribution distribution, StackAlignment alignment,
                                              LayoutAxis axis = LayoutAxis::horizontal) {
    auto stack = std::make_shared<StackView>(Rect{{0, 0}, size});
    stack->setAxis(axis);
    stack->setDistribution(distribution);
    stack->setAlignment(alignment);
    stack->setSpacing(10);
    const bool h = axis == LayoutAxis::horizontal;
    for (Size s : {Size{50, 20}, Size{70, 30}, Size{30, 10}}) {
        // For a vertical stack width and height change places, so the lengths along the axis are
        // 50, 70 and 30 either way.
        stack->addArrangedSubview(std::make_shared<View>(Rect{{0, 0}, h ? s : Size{s.height, s.width}}));
    }
    stack->layoutIfNeeded();
    return stack;
}

void expectStackViewTestFrames(const StackView& stack, const std::vector<Rect>& expected, const char* what) {
    const auto views = stack.arrangedSubviews();
    // Guards the indexing below. A failed ASSERT leaves only this helper, and the calling test
    // goes on with its next case.
    ASSERT_EQ(views.size(), expected.size()) << what;
    for (std::size_t i = 0; i < views.size(); ++i) {
        const Rect f = views[i]->frame();
        EXPECT_NEAR(f.x(), expected[i].x(), 1e-6) << what << " view " << i;
        EXPECT_NEAR(f.y(), expected[i].y(), 1e-6) << what << " view " << i;
        EXPECT_NEAR(f.width(), expected[i].width(), 1e-6) << what << " view " << i;
        EXPECT_NEAR(f.height(), expected[i].height(), 1e-6) << what << " view " << i;
    }
}

TEST(StackViewTest, PlacesViewsAlongTheAxisForEachDistribution) {
    struct Case {
        const char* what;
        double width;
        StackDistribution distribution;
        std::vector<Rect> frames;
    };
    // Two gaps of 10 leave 280 of the 300 for the views.
    const double third = 280.0 / 3.0;
    // Fill keeps 50 and 70 and gives the last view the rest: 300 - 140 = 160, or 10 at a width of
    // 150. Proportional gives the last 280 * 30 / 150 = 56. Equal spacing shares 150 between two
    // gaps of 75; at a width of 150 nothing is left to share, so the gaps stay at 10 and the last
    // view shrinks. Equal centering puts the centres at 25, 155 and 285, each 130 apart.
    const std::vector<Case> cases{
        {"fill grows the last", 300, StackDistribution::fill, {{0, 0, 50, 40}, {60, 0, 70, 40}, {140, 0, 160, 40}}},
        {"fill shrinks from the last", 150, StackDistribution::fill, {{0, 0, 50, 40}, {60, 0, 70, 40}, {140, 0, 10, 40}}},
        {"fill equally", 300, StackDistribution::fillEqually,
         {{0, 0, third, 40}, {third + 10, 0, third, 40}, {2 * third + 20, 0, third, 40}}},
        {"fill proportionally", 300, StackDistribution::fillProportionally,
         {{0, 0, 280 * 50 / 150.0, 40}, {280 * 50 / 150.0 + 10, 0, 280 * 70 / 150.0, 40}, {244, 0, 56, 40}}},
        {"equal spacing", 300, StackDistribution::equalSpacing, {{0, 0, 50, 40}, {125, 0, 70, 40}, {270, 0, 30, 40}}},
        {"equal spacing never below the spacing", 150, StackDistribution::equalSpacing,
         {{0, 0, 50, 40}, {60, 0, 70, 40}, {140, 0, 10, 40}}},
        {"equal centering", 300, StackDistribution::equalCentering, {{0, 0, 50, 40}, {120, 0, 70, 40}, {270, 0, 30, 40}}},
    };
    for (const Case& c : cases) {
        expectStackViewTestFrames(*stackViewTestStack({c.width, 40}, c.distribution, StackAlignment::fill), c.frames, c.what);
    }
    // The vertical axis is the same layout turned.
    expectStackViewTestFrames(
        *stackViewTestStack({40, 300}, StackDistribution::equalSpacing, StackAlignment::fill, LayoutAxis::vertical),
        {{0, 0, 40, 50}, {0, 125, 40, 70}, {0, 270, 40, 30}}, "vertical");
}

TEST(StackViewTest, AlignsViewsAcrossTheAxis) {
    struct Case {
        StackAlignment alignment;
        std::vector<double> y;
        std::vector<double> h;
    };
    // Heights of 20, 30 and 10 leave 20, 10 and 30 of the 40 free. Center puts half of that above
    // the view and trailing all of it. Only fill changes the heights.
    for (const Case& c : {Case{StackAlignment::fill, {0, 0, 0}, {40, 40, 40}},
                          Case{StackAlignment::leading, {0, 0, 0}, {20, 30, 10}},
                          Case{StackAlignment::center, {10, 5, 15}, {20, 30, 10}},
                          Case{StackAlignment::trailing, {20, 10, 30}, {20, 30, 10}}}) {
        auto stack = stackViewTestStack({300, 40}, StackDistribution::fillEqually, c.alignment);
        const auto views = stack->arrangedSubviews();
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_DOUBLE_EQ(views[i]->frame().y(), c.y[i]) << static_cast<int>(c.alignment) << " " << i;
            EXPECT_DOUBLE_EQ(views[i]->frame().height(), c.h[i]) << static_cast<int>(c.alignment) << " " << i;
        }
    }
}

TEST(StackViewTest, HiddenAndRemovedViewsTakeNoRoom) {
    auto stack = stackViewTestStack({300, 40}, StackDistribution::fillEqually, StackAlignment::fill);
    // This copy of the list keeps the views alive and their indexes fixed while the stack's own
    // list shrinks.
    auto views = stack->arrangedSubviews();
    views[1]->setHidden(true);
    stack->layoutIfNeeded();
    // Two views and one gap are left: (300 - 10) / 2 = 145, and the last view starts at 145 + 10.
    EXPECT_DOUBLE_EQ(views[0]->frame().width(), 145);
    EXPECT_DOUBLE_EQ(views[2]->frame().x(), 155);
    // Out of the arrangement but still a subview; out of the stack altogether.
    stack->removeArrangedSubview(views[0].get());
    EXPECT_EQ(views[0]->superview(), stack.get());
    views[2]->removeFromSuperview();
    // The one left is views[1]. Being hidden costs it its room but not its place in the
    // arrangement.
    EXPECT_EQ(stack->arrangedSubviews().size(), 1u);
    // A label's natural size is its text's.
    auto label = std::make_shared<Label>();
    label->setText("Cutoff");
    stack->addArrangedSubview(label);
    stack->setDistribution(StackDistribution::equalSpacing);
    views[1]->setHidden(false);
    stack->layoutIfNeeded();
    // The first layout had made this view 280 / 3 wide. Getting 70 back shows that the stack works
    // from the size the view came with, not from its current frame.
    EXPECT_DOUBLE_EQ(views[1]->frame().width(), 70);
    EXPECT_DOUBLE_EQ(label->frame().width(), label->sizeThatFits({}).width);
    EXPECT_DOUBLE_EQ(label->frame().maxX(), 300);
}

}  // namespace

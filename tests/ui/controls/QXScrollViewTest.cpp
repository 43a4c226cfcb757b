// The panel scroll view's touch rules and pages, the opaque stack view and the legend's lines.
#include "ui/controls/QXScrollView.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/view/PinchGestureRecognizer.h"
#include "platform/ui/widgets/Label.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLegendView.h"
#include "ui/controls/QXScopeView.h"
#include "ui/controls/QXStackView.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test gets a fresh window with a three-page scroll view at its origin, holding a knob,
// scope, label and button in frames that do not overlap. While the content offset is 0, a window
// point is also a content point, so (140, 60) is in the knob, whose frame runs from x 100 to 180
// and y 20 to 100.
class QXScrollViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        scroll = std::make_shared<QXScrollView>(plat::Rect{0, 0, 300, 300});
        scroll->setNumberOfPages(3);
        window.window().addSubview(scroll);
        knob = std::make_shared<QXKnob>(plat::Rect{100, 20, 80, 80}, 1);
        scroll->addSubview(knob);
        scope = std::make_shared<QXScopeView>(plat::Rect{100, 120, 150, 60});
        scroll->addSubview(scope);
        label = std::make_shared<plat::Label>(plat::Rect{100, 200, 100, 30});
        label->setText("Cutoff");
        // Interaction is switched on so the label itself can take the touch; its case then covers
        // a plain view under the finger, not empty content.
        label->setUserInteractionEnabled(true);
        scroll->addSubview(label);
        button = std::make_shared<QXButton>(plat::Rect{10, 20, 60, 30});
        scroll->addSubview(button);
        window.snapshot();
    }
    // A one- or two-finger drag from p straight down; the content offset it leaves.
    double dragDown(plat::Point p, int fingers) {
        // The offset goes back to 0 before each drag, so the result belongs to this drag alone and
        // the controls lie under their window points again.
        scroll->setContentOffset({0, 0});
        for (int f = 0; f < fingers; ++f) window.touchDown(f + 1, {p.x + 10 * f, p.y});
        // Six moves take 8 points each off y, 48 in all, so a drag that scrolls leaves a positive
        // offset. Time advances between moves, so they do not all fall on one instant.
        for (int step = 1; step <= 6; ++step) {
            window.advance(1.0 / 60);
            for (int f = 0; f < fingers; ++f) window.touchMove(f + 1, {p.x + 10 * f, p.y - 8 * step});
        }
        for (int f = 0; f < fingers; ++f) window.touchUp(f + 1, {p.x + 10 * f, p.y - 48});
        // A second passes before the offset is read, so any motion that goes on after the fingers
        // lift has time to end.
        window.advance(1.0);
        return scroll->contentOffset().y;
    }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{300, 300}};
    std::shared_ptr<QXScrollView> scroll;
    std::shared_ptr<QXKnob> knob;
    std::shared_ptr<QXScopeView> scope;
    std::shared_ptr<plat::Label> label;
    std::shared_ptr<QXButton> button;
};

TEST_F(QXScrollViewTest, OneFingerOnAControlStaysWithItOtherDragsScroll) {
    struct Case {
        const char* where;
        plat::Point p;
        int fingers;
        bool scrolls;
    };
    // The second finger lands 10 points to the right, so both fingers of the two-finger case, at x
    // 140 and 150, start inside the knob.
    const Case cases[] = {
        {"knob", {140, 60}, 1, false}, {"knob", {140, 60}, 2, true},   {"scope", {170, 150}, 1, false},
        {"button", {40, 35}, 1, false},
        {"label", {140, 215}, 1, true}, {"empty", {30, 250}, 1, true},
    };
    for (const Case& c : cases) {
        const double offset = dragDown(c.p, c.fingers);
        EXPECT_EQ(offset > 0, c.scrolls) << c.where << " with " << c.fingers;
        // The flag goes by what lies under the touch, not by whether the content moved: the
        // two-finger drag on the knob scrolls although shouldScroll() is false.
        EXPECT_EQ(scroll->shouldScroll(), std::string(c.where) == "label" || std::string(c.where) == "empty") << c.where;
    }
    EXPECT_TRUE(scroll->touchesShouldCancelInContentView(knob.get()));
    EXPECT_FALSE(scroll->pinchGestureRecognizer().isEnabled());
}

TEST_F(QXScrollViewTest, TrackingWidthRefusesGesturesFromItOnward) {
    // The limit is exclusive: a drag from x 39 scrolls and one from x 40 does not, though both
    // begin on empty content.
    scroll->setTrackingWidth(40);
    EXPECT_GT(dragDown({39, 250}, 1), 0);
    EXPECT_EQ(dragDown({45, 250}, 1), 0);
    EXPECT_EQ(dragDown({40, 250}, 2), 0);  // not even with two fingers
}

TEST_F(QXScrollViewTest, PagesSetTheContentHeight) {
    EXPECT_EQ(scroll->contentSize(), (plat::Size{300, 900}));
    scroll->setFrame({0, 0, 200, 250});
    scroll->layoutIfNeeded();
    // Three pages of the new height give 3 * 250 = 750, and the width follows the frame.
    EXPECT_EQ(scroll->contentSize(), (plat::Size{200, 750}));
    scroll->setNumberOfPages(0);  // leaves the content as it is
    scroll->setContentSize({200, 400});
    // With zero pages the layout pass must leave the height of 400 alone; multiplying pages by
    // height here would give 0.
    scroll->layoutIfNeeded();
    EXPECT_EQ(scroll->contentSize(), (plat::Size{200, 400}));
}

TEST_F(QXScrollViewTest, StackIsOpaqueAndLegendConnectsEachKnobToItsFollower) {
    EXPECT_TRUE(QXStackView().isOpaque());
    QXLegendView legend({0, 0, 400, 100});
    legend.setTintColor(plat::Color::rgb(1, 0, 0));
    // A line joins the origin of a knob to the origin of the next subview, of whatever kind. The
    // first knob leads to the label and the third subview to the fourth; the label starts no line
    // and the last knob has no follower, so four subviews give two strokes.
    const plat::Rect frames[] = {{10, 10, 40, 40}, {60, 20, 40, 20}, {110, 10, 40, 40}, {160, 30, 40, 40}};
    legend.addSubview(std::make_shared<QXKnob>(frames[0], 1));
    legend.addSubview(std::make_shared<plat::Label>(frames[1]));
    legend.addSubview(std::make_shared<QXKnob>(frames[2], 1));
    legend.addSubview(std::make_shared<QXKnob>(frames[3], 1));
    plat::RecordingContext rec;
    legend.draw(rec, legend.bounds());
    const auto lines = rec.all("stroke");
    ASSERT_EQ(lines.size(), 2u);
    // Takes the first point of the first and of the last path element, which are the two ends of a
    // straight line.
    const auto ends = [](const plat::RecordingContext::Operation& op) {
        return std::vector<plat::Point>{op.path.elements().front().points[0], op.path.elements().back().points[0]};
    };
    EXPECT_EQ(ends(lines[0]), (std::vector<plat::Point>{{10, 10}, {60, 20}}));
    EXPECT_EQ(ends(lines[1]), (std::vector<plat::Point>{{110, 10}, {160, 30}}));
    EXPECT_EQ(lines[0].color, plat::Color::rgb(1, 0, 0));
    QXLegendView lonely({0, 0, 100, 100});
    lonely.addSubview(std::make_shared<QXKnob>(frames[0], 1));
    plat::RecordingContext none;
    lonely.draw(none, lonely.bounds());
    EXPECT_EQ(none.count("stroke"), 0u);
}

}  // namespace

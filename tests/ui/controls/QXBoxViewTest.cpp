// The box view: the outline cache, title rules, connection segments, the routing wash and touch
// report, trait halving and the bevel highlight.
#include "ui/controls/QXBoxView.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"

#include <gtest/gtest.h>

namespace {

// Checks the box view mostly by what it draws: a helper draws the box into a recording context,
// and the tests read back the fills, strokes, texts and gradients in the order they were made.
// Drawing also changes the box, since it builds the cached outline and settles the title colour,
// so the number and order of drawings within a test matter. The routing and tint tests put the box
// in an offscreen window instead, because they depend on touch delivery and on the redraw flag.
class BoxTestRoutingDelegate : public QXBoxViewRoutingDelegate {
public:
    void boxViewDidSelectModSource(QXBoxView&) override { ++count; }
    int count = 0;
};

class BoxTestKnobDelegate : public QXKnobDelegate {
public:
    void knobDidBeginTracking(QXKnob&) override { ++began; }
    int began = 0;
};

// The context is larger than the boxes drawn here, and the box is asked to draw its whole bounds.
// Each call starts a new recording but keeps whatever state the box stored in earlier drawings.
std::unique_ptr<plat::RecordingContext> boxTestDraw(QXBoxView& box) {
    auto ctx = std::make_unique<plat::RecordingContext>(plat::Size{400, 400});
    box.draw(*ctx, box.bounds());
    return ctx;
}

TEST(QXBoxViewTest, OutlineIsCachedUntilTheSizeChanges) {
    QXBoxView box({0, 0, 100, 60});
    box.setLineWidth(2);
    // The outline is built by drawing, so a new box has none.
    EXPECT_FALSE(box.boxPath());
    boxTestDraw(box);
    ASSERT_TRUE(box.boxPath());
    // The path is inset by half the line width: 2 / 2 = 1 on each side leaves 98 x 58 of 100 x 60.
    EXPECT_EQ(box.boxPath()->bounds(), (plat::Rect{1, 1, 98, 58}));
    box.setLineWidth(6);
    box.setCornersRounded(QXRectCorner::allCorners);
    boxTestDraw(box);
    EXPECT_EQ(box.boxPath()->bounds(), (plat::Rect{1, 1, 98, 58}));  // not rebuilt
    // The new size drops the outline, and the next drawing picks up the line width and corners set
    // earlier: 6 / 2 = 3 on each side leaves 74 x 54.
    box.setFrame({0, 0, 80, 60});
    EXPECT_FALSE(box.boxPath());
    boxTestDraw(box);
    EXPECT_EQ(box.boxPath()->bounds(), (plat::Rect{3, 3, 74, 54}));
    // The point is just 0.2 inside the outline's bounds at the corner, so a square corner would
    // contain it.
    EXPECT_FALSE(box.boxPath()->contains({3.2, 3.2}));  // rounded corner
    // The insets add to the half line width: 10 + 3 = 13 across and 5 + 3 = 8 down, leaving 80 -
    // 26 = 54 by 60 - 16 = 44. The size stays 80 x 60, yet after these two calls the next drawing
    // builds a new outline.
    box.setInsets({10, 5});
    box.setBounds({0, 0, 80, 60});
    boxTestDraw(box);
    EXPECT_EQ(box.boxPath()->bounds(), (plat::Rect{13, 8, 54, 44}));
}

TEST(QXBoxViewTest, TitleNeedsRoomIsUpperCasedAndTakesTheTintOnlyTheFirstTime) {
    struct Case {
        double height;
        float fontSize;
        bool hidden;
        bool drawn;
    };
    // The height a title needs depends on its font size. At size 12 it is left out at height 39
    // and drawn at 40, while at size 2 it still fits at 30.
    for (const Case& c : {Case{100, 12, false, true}, Case{39, 12, false, false}, Case{40, 12, false, true},
                          Case{100, 12, true, false}, Case{30, 2, false, true}}) {
        SCOPED_TRACE(testing::Message() << c.height << " font " << c.fontSize << " hidden " << c.hidden);
        QXBoxView box({0, 0, 100, c.height});
        box.setTitle("Osc");
        box.setTitleFontSize(c.fontSize);
        box.setTitleHidden(c.hidden);
        EXPECT_EQ(boxTestDraw(box)->texts(), c.drawn ? std::vector<std::string>{"OSC"} : std::vector<std::string>{});
    }
    QXBoxView box({0, 0, 100, 100});
    box.setTitle("Osc");
    box.setTintColor(plat::Color::rgb(0, 1, 0));
    // No title colour was set, so the first drawing uses the tint. The second uses the stored
    // default, white 0.75. An extra drawing before this line would make the first check fail.
    const auto first = boxTestDraw(box)->all("text");
    const auto second = boxTestDraw(box)->all("text");
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(box.titleColor(), plat::Color::white(0.75, 1.0));
    EXPECT_EQ(first.front().color, plat::Color::rgb(0, 1, 0));
    EXPECT_EQ(second.front().color, plat::Color::white(0.75, 1.0));
}

TEST(QXBoxViewTest, TitleBarHeightFollowsOrientationAndTheTabDrawsAStripFirst) {
    struct Case {
        double w, h;
        bool orientation;
        double bar;
    };
    // Only a box that supports orientation and is wider than high gets the lower bar of 16; the
    // other two keep 22.
    for (const Case& c : {Case{300, 200, true, 16}, Case{200, 300, true, 22}, Case{300, 200, false, 22}}) {
        QXBoxView box({0, 0, c.w, c.h});
        box.setTitle("Env");
        box.setTitleStyle(2);
        // Without a frame the title bar is the single fill recorded, so its bounds can be read
        // directly. It starts 1 in from each side, hence the width less 2.
        box.setStyle(9);  // no frame
        box.setSupportsOrientation(c.orientation);
        const auto fills = boxTestDraw(box)->all("fill");
        ASSERT_EQ(fills.size(), 1u);
        EXPECT_EQ(fills.front().bounds, (plat::Rect{1, 0, c.w - 2, c.bar}));
    }
    QXBoxView tab({0, 0, 200, 100});
    tab.setTitle("Env");
    tab.setTitleStyle(4);
    tab.setTitleBoxWidth(80);
    tab.setFillColor(plat::Color::rgb(0, 0, 1));
    tab.setTintColor(plat::Color::rgb(0, 1, 0));
    const auto fills = boxTestDraw(tab)->all("fill");
    ASSERT_EQ(fills.size(), 3u);  // the box, the strip in the fill colour, the tab in the tint
    // The strip lies directly under the 22 high tab and spans the full 200, while the tab takes
    // just the title box width of 80.
    EXPECT_EQ(fills[1].bounds, (plat::Rect{0, 22, 200, 2}));
    EXPECT_EQ(fills[1].color, plat::Color::rgb(0, 0, 1));
    EXPECT_EQ(fills[2].path.bounds(), (plat::Rect{0, 0, 80, 22}));
    EXPECT_EQ(fills[2].color, plat::Color::rgb(0, 1, 0));
}

// Segments are in the box's own coordinates: the box sits at (10, 10), and the expected points
// carry no offset.
TEST(QXBoxViewTest, ConnectionSegmentsRunBetweenFacingEdgesOfAlignedControlsOnly) {
    controls_test::ControlsEnvironment env;
    auto box = std::make_shared<QXBoxView>(plat::Rect{10, 10, 300, 300});
    auto knob = std::make_shared<QXKnob>(plat::Rect{100, 100, 40, 40}, 1);
    auto below = std::make_shared<QXButton>(plat::Rect{90, 200, 60, 20});
    auto left = std::make_shared<QXKnob>(plat::Rect{20, 110, 20, 20}, 1);
    auto diagonal = std::make_shared<QXKnob>(plat::Rect{200, 200, 40, 40}, 1);
    // A plain view among the connected controls must add no segment.
    auto plain = std::make_shared<plat::View>(plat::Rect{0, 0, 10, 10});
    for (const auto& v : std::vector<std::shared_ptr<plat::View>>{knob, below, left, diagonal, plain}) box->addSubview(v);
    struct Case {
        std::shared_ptr<plat::View> target;
        std::vector<std::pair<plat::Point, plat::Point>> segments;
    };
    // The knob's centre is (120, 120). The button below shares x 120, so the line runs from the
    // knob's bottom edge at 140 to the button's top at 200. The left knob shares y 120, giving 100
    // to 40. The diagonal one is centred at (220, 220), shares neither, and gets no line.
    const Case cases[] = {
        {below, {{{120, 140}, {120, 200}}}},
        {left, {{{100, 120}, {40, 120}}}},
        {diagonal, {}},
    };
    for (const Case& c : cases) {
        knob->setConnectionTarget(c.target);
        box->setConnectedControls({knob, plain});
        EXPECT_EQ(box->connectionSegments(), c.segments);
    }
    // The button points back up: from its top edge to the knob's bottom edge.
    below->setConnectionTarget(knob);
    box->setConnectedControls({below});
    EXPECT_EQ(box->connectionSegments(), (std::vector<std::pair<plat::Point, plat::Point>>{{{120, 200}, {120, 140}}}));
    box->setConnectionLineWidth(2);
    box->setConnectionColor(plat::Color::rgb(1, 0, 1));
    // The connection line is the first stroke recorded, ahead of the other strokes the box makes.
    const auto strokes = boxTestDraw(*box)->all("stroke");
    ASSERT_FALSE(strokes.empty());
    EXPECT_EQ(strokes.front().color, plat::Color::rgb(1, 0, 1));
    EXPECT_EQ(strokes.front().state.lineWidth, 2.0);
}

TEST(QXBoxViewTest, RoutingModeWashesTheBoxAndTakesTouchesFromItsControls) {
    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window({400, 400});
    auto box = std::make_shared<QXBoxView>(plat::Rect{0, 0, 200, 200});
    auto knob = std::make_shared<QXKnob>(plat::Rect{50, 50, 60, 60}, 1);
    box->addSubview(knob);
    window.window().addSubview(box);
    BoxTestRoutingDelegate routing;
    BoxTestKnobDelegate knobs;
    box->setRoutingDelegate(&routing);
    knob->setDelegate(&knobs);
    // Turning the mode on switches off interaction for the knob already inside the box, so a tap
    // on the knob's area falls through to the box and is reported to the routing delegate.
    box->setRoutingModeEnabled(true);
    EXPECT_FALSE(knob->isUserInteractionEnabled());
    window.tap({80, 80});
    EXPECT_EQ(routing.count, 1);
    EXPECT_EQ(knobs.began, 0);
    const auto fills = boxTestDraw(*box)->all("fill");
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills.front().color, plat::Color::rgb(1, 0, 0).withAlpha(0.5));
    // An opaque colour is passed, and the wash still comes out at half alpha.
    box->setRoutingModeColor(plat::Color::rgb(0, 0, 1));
    EXPECT_EQ(boxTestDraw(*box)->all("fill").front().color, plat::Color::rgb(0, 0, 1, 0.5));
    box->setRoutingModeEnabled(false);
    EXPECT_TRUE(knob->isUserInteractionEnabled());
    window.tap({80, 80});
    EXPECT_EQ(routing.count, 1);
    EXPECT_EQ(knobs.began, 1);
}

TEST(QXBoxViewTest, ItsOwnTintRedrawsTheBoxAnInheritedOneDoesNot) {
    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window({400, 400});
    auto parent = std::make_shared<plat::View>(plat::Rect{0, 0, 300, 300});
    auto box = std::make_shared<QXBoxView>(plat::Rect{0, 0, 200, 200});
    parent->addSubview(box);
    window.window().addSubview(parent);
    // The snapshot draws everything and so clears the redraw flag, without which the checks below
    // would say nothing about the tint.
    window.snapshot();
    EXPECT_FALSE(box->needsDisplay());
    parent->setTintColor(plat::Color::rgb(0, 1, 0));
    EXPECT_FALSE(box->needsDisplay());
    box->setTintColor(plat::Color::rgb(0, 0, 1));
    EXPECT_TRUE(box->needsDisplay());
}

TEST(QXBoxViewTest, EveryChangeIntoCompactHeightHalvesTheTitleMetricsAgain) {
    using plat::SizeClass;
    auto traits = [](SizeClass h, SizeClass v) {
        plat::TraitCollection t;
        t.horizontalSizeClass = h;
        t.verticalSizeClass = v;
        return t;
    };
    // The two collections differ in the vertical class alone. The calls below pass the earlier
    // traits first and the new ones second.
    const auto regular = traits(SizeClass::regular, SizeClass::regular);
    const auto compact = traits(SizeClass::regular, SizeClass::compact);
    QXBoxView box({0, 0, 100, 100});
    box.setAdjustsTraitsOnOrientation(true);
    box.traitCollectionDidChange(regular, compact);
    EXPECT_EQ(box.titleFontSize(), 6.0f);
    EXPECT_EQ(box.titleBoxHeight(), 11.0f);
    EXPECT_EQ(box.cornerRadius(), 1.5f);
    // Going back to regular height restores nothing, so the next change to compact halves what is
    // left: 12, then 6, then 3.
    box.traitCollectionDidChange(compact, regular);
    EXPECT_EQ(box.titleFontSize(), 6.0f);
    box.traitCollectionDidChange(regular, compact);
    EXPECT_EQ(box.titleFontSize(), 3.0f);
    box.traitCollectionDidChange(compact, compact);  // no change: nothing
    EXPECT_EQ(box.titleFontSize(), 3.0f);
    // Without the adjusting flag the same change leaves the font size at 12.
    QXBoxView fixed({0, 0, 100, 100});
    fixed.traitCollectionDidChange(regular, compact);
    EXPECT_EQ(fixed.titleFontSize(), 12.0f);
}

TEST(QXBoxViewTest, BevelHighlightShowsAtItsAlphaAndFramesByStyle) {
    for (float alpha : {0.0f, 0.5f}) {
        QXBoxView box({0, 0, 100, 60});
        box.setStyle(2);
        box.setHighlightAlpha(alpha);
        // The gradient is drawn even at alpha 0, so the count is 1 for both values and the alpha
        // alone tells them apart.
        const auto g = boxTestDraw(box)->all("linearGradient");
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(g.front().state.alpha, alpha);
        EXPECT_EQ(g.front().state.blendMode, plat::BlendMode::softLight);
        EXPECT_TRUE(g.front().extension.afterEnd);
    }
    struct Case {
        std::int64_t style;
        std::size_t strokes;
    };
    // Styles 0 and 1 frame the box with one stroke, style 3 uses four, and style 7 draws no frame.
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{3, 4}, Case{7, 0}}) {
        QXBoxView box({0, 0, 100, 60});
        box.setStyle(c.style);
        EXPECT_EQ(boxTestDraw(box)->count("stroke"), c.strokes) << "style " << c.style;
    }
}

}  // namespace

// The LED button: the LED's place by orientation and offset, the LED following selection and the
// touch highlight, tint and highlight colours, the drawn body and the button behaviour it keeps.
#include "ui/controls/QXLEDButton.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXLevelIndicatorView.h"

#include <gtest/gtest.h>

namespace {

using controls_test::makeParameter;
using plat::ParameterUnit;

// Checks the LED button through the state of its LED, through recorded drawing operations and
// through rendered pixels. Placement, colour and drawing tests work mainly on buttons held
// directly by the test, while the touch test adds one to the fixture's window so that touches
// travel through it. Timed behaviour is stepped by advancing the main queue by hand. The
// environment is declared before the window, so it is built first and destroyed last.
class QXLEDButtonTest : public ::testing::Test {
protected:
    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{400, 400}};
};

TEST_F(QXLEDButtonTest, LEDSitsAtTheSideOrOnTopByOrientationAndMovesOnlyWithFrameOrOffset) {
    struct Case {
        double w, h;
        std::int32_t orientation;
        plat::Point origin;
    };
    // With a 12-point LED and an offset of 4, the LED is centred on one axis and inset on the
    // other. Automatic puts it on top of the tall 30 x 60 button, at x = (30 - 12) / 2 = 9, and at
    // the side of the wide 120 x 40 one, at y = (40 - 12) / 2 = 14.
    const Case cases[] = {
        {30, 60, QXLEDButton::kAutomatic, {9, 4}},
        {120, 40, QXLEDButton::kAutomatic, {4, 14}},
        {60, 60, QXLEDButton::kTop, {24, 4}},
        {30, 60, QXLEDButton::kSide, {4, 24}},
        {30, 60, 7, {4, 24}},  // any other value: at the side
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " orientation " << c.orientation);
        QXLEDButton b({0, 0, c.w, c.h});
        b.setLedOrientation(c.orientation);
        // The offset is set last because setting it places the LED; an orientation set afterwards
        // would not show yet.
        b.setLedOffset(4);
        EXPECT_EQ(b.led()->frame(), (plat::Rect{c.origin.x, c.origin.y, 12, 12}));
    }
    QXLEDButton b({0, 0, 120, 40});
    b.setLedOffset(4);
    b.setLedOrientation(QXLEDButton::kTop);
    b.setTitle(std::string("LFO"));
    b.layoutIfNeeded();
    EXPECT_EQ(b.led()->frame(), (plat::Rect{4, 14, 12, 12}));  // nothing moves yet
    // The frame change applies the waiting top orientation: x = (120 - 12) / 2 = 54.
    b.setFrame({10, 10, 120, 40});
    EXPECT_EQ(b.led()->frame(), (plat::Rect{54, 4, 12, 12}));
    // The qualified call bypasses any override in the button, as a resize made through the base
    // class would. After layout the LED must still be centred for the new width: (80 - 12) / 2 =
    // 34.
    b.View::setFrame({10, 10, 80, 40});
    b.layoutIfNeeded();
    EXPECT_EQ(b.led()->frame(), (plat::Rect{34, 4, 12, 12}));
}

TEST_F(QXLEDButtonTest, LEDLightsWithTheSelectionOrHighlightsWhenItFollowsAParameterOfItsOwn) {
    auto p = makeParameter(0, 1, ParameterUnit::Boolean, 0);
    auto b = std::make_shared<QXLEDButton>(plat::Rect{100, 100, 80, 30});
    b->setType(QXButton::kToggle);
    b->setTitle(std::string("ON"));
    b->setAuParameter(p.get(), true);
    window.window().addSubview(b);
    EXPECT_EQ(b->led()->maxValue(), 1.0f);
    EXPECT_EQ(b->led()->shadowType(), 1);
    EXPECT_EQ(b->led()->shadowOpacity(), 0.0f);
    // The button covers x 100 to 180 and y 100 to 130 in the window, so this point is its centre.
    window.touchDown(1, {140, 115});
    EXPECT_TRUE(b->led()->isHighlighted());  // follows the touch highlight
    // Lifting inside the toggle selects it, which sets both the LED and the bound parameter to 1.
    window.touchUp(1, {140, 115});
    EXPECT_FALSE(b->led()->isHighlighted());
    EXPECT_EQ(b->led()->value(), 1.0f);
    EXPECT_EQ(p->value(), 1.0f);  // the button's write still happens
    b->setSelected(false);
    EXPECT_EQ(b->led()->value(), 0.0f);
    // Once the LED has its own parameter, its value belongs to that parameter and stays at 2, so
    // the selection shows as a highlight instead.
    auto ledParameter = makeParameter(0, 10, ParameterUnit::Hertz, 2, "Hz", 0, {}, 8);
    b->led()->setAuParameter(ledParameter.get());
    b->setSelected(true);
    EXPECT_TRUE(b->led()->isHighlighted());
    EXPECT_EQ(b->led()->value(), 2.0f);
    b->setSelected(false);
    EXPECT_FALSE(b->led()->isHighlighted());
    b->triggerMomentaryIndicator();
    EXPECT_TRUE(b->led()->isHighlighted());
    // The highlight lasts 0.5 s, so it must still show at 0.49 s. The second step brings the total
    // to 0.5 + 1/15 s, the latest moment it may end.
    plat::MainQueue::main().advanceBy(0.49);
    EXPECT_TRUE(b->led()->isHighlighted());
    plat::MainQueue::main().advanceBy(0.5 + 1.0 / 15.0 - 0.49);  // ends by the next LED frame
    EXPECT_FALSE(b->led()->isHighlighted());
}

TEST_F(QXLEDButtonTest, ColoursGoToTheLEDAndTheTintNeverReachesTheSelectedTitle) {
    QXLEDButton b({0, 0, 80, 30});
    b.setTitleColor(plat::Color::rgb(0, 0, 1), plat::ControlState::selected);
    b.setHighlightColor(plat::Color::rgb(1, 0, 0));
    EXPECT_EQ(b.led()->highlightColor(), plat::Color::rgb(1, 0, 0));
    // The button passes the highlight colour on and keeps none itself.
    EXPECT_FALSE(b.highlightColor());
    b.setTintColor(plat::Color::rgb(0, 1, 0));
    EXPECT_EQ(b.led()->tintColor(), plat::Color::rgb(0, 1, 0));
    EXPECT_EQ(b.titleColorForState(plat::ControlState::selected), plat::Color::rgb(0, 0, 1));
    auto parent = std::make_shared<plat::View>();
    auto child = std::make_shared<QXLEDButton>(plat::Rect{0, 0, 80, 30});
    parent->addSubview(child);
    child->setTitleColor(plat::Color::rgb(0, 0, 1), plat::ControlState::selected);
    // An inherited tint arrives by another route than a direct set, and it too must leave the
    // selected title's colour alone.
    parent->setTintColor(plat::Color::rgb(1, 1, 0));  // inherited
    EXPECT_EQ(child->titleColorForState(plat::ControlState::selected), plat::Color::rgb(0, 0, 1));
    b.setLedColor(plat::Color::rgb(1, 0, 1));
    EXPECT_EQ(b.led()->tintColor(), plat::Color::rgb(1, 0, 1));
}

// At scale 2 the body comes from a shared picture: it shows every change of colour and state.
TEST_F(QXLEDButtonTest, BodyPictureFollowsColourAndPress) {
    plat::OffscreenWindow sharp({200, 100}, 2.0);
    auto b = std::make_shared<QXLEDButton>(plat::Rect{20, 20, 120, 40}, QXButton::Decoded{1, std::nullopt});
    sharp.window().addSubview(b);
    const plat::Point inside{100, 45};
    struct Case {
        plat::Color color;
        bool pressed;
        double alpha;  // of the body over the dark base
    };
    // One button runs through all the cases in order, and red returns at the end, so a picture
    // left over from an earlier colour or press would fail. Pressed blue should read about 0.75,
    // the body's alpha over a dark base.
    for (const Case& c : {Case{plat::Color::rgb(1, 0, 0), false, 1.0}, Case{plat::Color::rgb(0, 0, 1), false, 1.0},
                          Case{plat::Color::rgb(0, 0, 1), true, 0.75}, Case{plat::Color::rgb(1, 0, 0), false, 1.0}}) {
        b->setColor(c.color);
        b->setHighlighted(c.pressed);
        sharp.window().render();
        const plat::Color shown = sharp.snapshot().pixelAtPoint(inside);
        SCOPED_TRACE(testing::Message() << shown.red << " " << shown.blue);
        EXPECT_NEAR(shown.red, c.color.red * c.alpha, 0.06);
        EXPECT_NEAR(shown.blue, c.color.blue * c.alpha, 0.06);
    }
}

TEST_F(QXLEDButtonTest, BodyIsDrawnOverABackgroundImageAndOutlinedOnlyWhenSelectedAndEnabled) {
    struct Case {
        bool selected, enabled, pressed;
        std::size_t strokes;
        double fillAlpha;
    };
    // Disabling lowers the body's alpha to 0.6 and also removes the outline of a selected button;
    // pressing lowers it to 0.75.
    for (const Case& c : {Case{false, true, false, 0, 1.0}, Case{true, true, false, 1, 1.0}, Case{true, false, false, 0, 0.6},
                          Case{false, true, true, 0, 0.75}}) {
        SCOPED_TRACE(testing::Message() << c.selected << c.enabled << c.pressed);
        QXLEDButton b({0, 0, 80, 30}, QXButton::Decoded{2, std::nullopt});
        b.setBackgroundImage(plat::Image::named("led2_off"));
        b.setSelected(c.selected);
        b.setEnabled(c.enabled);
        b.setHighlighted(c.pressed);
        b.setHighlightColor(plat::Color::rgb(1, 0, 0));  // not used by the body
        plat::RecordingContext ctx({80, 30});
        b.draw(ctx, b.bounds());
        const auto fills = ctx.all("fill");
        // The first fill is the dark base and the second the body, so the count must hold before
        // either is indexed.
        ASSERT_EQ(fills.size(), 2u);
        EXPECT_EQ(fills[0].color, plat::Color::white(0.0, 0.8));
        EXPECT_EQ(fills[1].color, plat::Color::white(0.1, c.fillAlpha));
        EXPECT_EQ(ctx.count("stroke"), c.strokes);
        EXPECT_EQ(ctx.count("linearGradient"), 1u);
        EXPECT_EQ(ctx.operations().back().kind, "image");  // the image lies over the body
    }
}

}  // namespace

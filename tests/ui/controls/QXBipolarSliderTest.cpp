// The bipolar slider: the position law per curve on both halves, its inverse, events and
// writes, binding, info mode, scrolling and the drawn track.
#include "ui/controls/QXBipolarSlider.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "tests/ui/controls/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using controls_test::makeParameter;

// Drives the bipolar slider through real window touches and wheel events, and checks the slider,
// its bound parameter and the drawn pixels against each other. The fixture places a 200 x 20
// slider at a fixed origin, so local track positions turn into window points by one offset. Tests
// that loop over cases remove their slider at the end of each pass, because the next one takes the
// same place in the same window. Changes made to the parameter directly reach the slider through
// the main queue, so those tests advance the virtual clock before they look.
class BipolarTestInfoDelegate : public QXKnobInfoDelegate {
public:
    void knobDidReceiveTouch(plat::Control&) override { ++touches; }
    int touches = 0;
};

class QXBipolarSliderTest : public ::testing::Test {
protected:
    static constexpr double kX = 50, kY = 50;  // the slider's origin in the window
    // The pure green tint matters to the pixel test, which tells the tint from the white of info
    // mode by the red channel.
    std::shared_ptr<QXBipolarSlider> addSlider(float min, float max, int type) {
        auto slider = std::make_shared<QXBipolarSlider>(plat::Rect{kX, kY, 200, 20});
        slider->setMinimumValue(min);
        slider->setMaximumValue(max);
        slider->setType(type);
        slider->setTintColor(plat::Color::rgb(0, 1, 0));
        window.window().addSubview(slider);
        return slider;
    }
    // Takes a position along the track and uses the slider's vertical middle: at(100) is the
    // window point (150, 60), the centre of the track.
    plat::Point at(double x) const { return {kX + x, kY + 10}; }

    // Declared before the window, so the virtual clock is in place when the window is built and
    // the environment is destroyed after it.
    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{320, 120}};
};

TEST_F(QXBipolarSliderTest, PositionLawPerCurveOnBothHalves) {
    struct Case {
        float min, max;
        int type;
        double x;
        float value;
    };
    // Type 0 is linear, type 1 squares the position and type 2 takes its root, with the sign kept
    // apart. With a range of -1 to 1, x 150 is (150 - 100) / 100 = 0.5, giving 0.5, 0.25 and
    // 0.7071. With a range of 0 to 1 the position is x / 200, so x 50 under type 2 is the root of
    // 0.25, or 0.5. Points beyond the track are held at its ends.
    const Case cases[] = {
        {-1, 1, 0, 50, -0.5f},   {-1, 1, 0, 150, 0.5f},    {-1, 1, 0, 230, 1.0f},  {-1, 1, 0, -30, -1.0f},
        {-1, 1, 1, 150, 0.25f},  {-1, 1, 1, 50, -0.25f},   {-1, 1, 2, 150, 0.70710678f},
        {-1, 1, 2, 50, -0.70710678f},
        {0, 1, 0, 50, 0.25f},    {0, 1, 1, 100, 0.25f},    {0, 1, 2, 50, 0.5f},
        // A drag left of a plain slider stays at 0: no NaN, no square turned positive.
        {0, 1, 2, -40, 0.0f},    {0, 1, 1, -40, 0.0f},     {0, 1, 0, 300, 1.0f},
    };
    for (const Case& c : cases) {
        auto slider = addSlider(c.min, c.max, c.type);
        auto p = makeParameter(c.min, c.max, plat::ParameterUnit::Generic, 0.3f);
        slider->setAuParameter(p.get(), true);
        // Several target points lie outside the slider, where a touch would not start on it. The
        // touch therefore begins just inside one end and is dragged to the point.
        window.touchDown(1, at(c.x < 0 ? 1 : 199));
        window.touchMove(1, at(c.x));
        window.touchUp(1, at(c.x));
        EXPECT_NEAR(slider->value(), c.value, 1e-6) << c.min << " type " << c.type << " x " << c.x;
        EXPECT_NEAR(p->value(), c.value, 1e-6);
        slider->removeFromSuperview();
    }
}

TEST_F(QXBipolarSliderTest, SetValueAppliesTheInverseCurve) {
    struct Case {
        int type;
        float set;
        double touchX;  // where a touch gives the same bar
        plat::Rect bar;
    };
    // Setting a value has to undo the curve to find the bar's end. Type 1 with 0.25 gives the
    // root, 0.5, so the bar runs 50 points right of the centre. Type 2 with -0.5 gives -0.25, so
    // it runs from 75 to 100. The bar is 4 high in a 20 high view, hence y 8.
    const Case cases[] = {
        {0, -0.5f, 50, {50, 8, 50, 4}},
        {1, 0.25f, 150, {100, 8, 50, 4}},
        {2, -0.5f, 75, {75, 8, 25, 4}},  // a quarter of the half-width left of the centre
    };
    for (const Case& c : cases) {
        auto slider = addSlider(-1, 1, c.type);
        slider->setValue(c.set);
        EXPECT_EQ(slider->barRect({200, 20}), c.bar) << "type " << c.type;
        const float position = slider->position();
        // The round trip: a touch at the bar's end must give back the position and value that
        // setValue produced.
        slider->updateValueForPoint({c.touchX, 10});
        EXPECT_NEAR(slider->position(), position, 1e-6);
        EXPECT_NEAR(slider->value(), c.set, 1e-6);
        slider->removeFromSuperview();
    }
    auto plain = addSlider(0, 1, 0);
    // With a minimum of 0 the bar grows from the left edge instead of the centre: 0.25 of 200 is
    // 50.
    plain->setValue(0.25f);
    EXPECT_EQ(plain->barRect({200, 20}), (plat::Rect{0, 8, 50, 4}));
    plain->setMaximumValue(0);  // no bar for a zero maximum
    EXPECT_TRUE(plain->barRect({200, 20}).isEmpty());
}

TEST_F(QXBipolarSliderTest, TouchDownWritesAtOnceAndSendsTouchDownThenValueChanged) {
    auto slider = addSlider(-1, 1, 0);
    auto p = makeParameter(-1, 1, plat::ParameterUnit::Generic, 0.0f);
    slider->setAuParameter(p.get(), true);
    controls_test::AutomationLog log(*p);
    std::vector<std::string> events;
    // Each event notes the tracking state and the parameter's value at that moment, which is how
    // the test sees whether the write came before or after it.
    auto token = slider->addTarget(plat::ControlEvent::touchDown | plat::ControlEvent::valueChanged,
                                   [&](plat::Control&, const plat::Event*) {
                                       events.push_back(slider->isTracking() ? "tracking" : "idle");
                                       events.back() += " " + std::to_string(p->value());
                                   });
    window.touchDown(1, at(150));
    // Tracking has already begun when touchDown is sent, but the parameter still holds 0. The
    // write of 0.5 falls between the two events, so a valueChanged listener can read the new value
    // from the parameter.
    EXPECT_EQ(events, (std::vector<std::string>{"tracking 0.000000", "tracking 0.500000"}));
    // The log holds a plain value event, with no "touch" entry around the write.
    EXPECT_EQ(log.events, std::vector<std::string>{"value 0.5"});
    window.touchMove(1, at(150));  // same value: no write, still an event
    EXPECT_EQ(log.events.size(), 1u);
    EXPECT_EQ(events.size(), 3u);

    // Changes from elsewhere wait while the slider tracks; after the touch they move it.
    p->setValue(-1.0f);
    // Advancing by zero lets work that is already due on the queue run, so the unchanged 0.5 shows
    // that the slider held the change back, not that it was never delivered.
    plat::MainQueue::main().advanceBy(0);
    EXPECT_FLOAT_EQ(slider->value(), 0.5f);
    window.touchUp(1, at(150));
    EXPECT_FALSE(slider->isTracking());
    p->setValue(-0.75f);
    plat::MainQueue::main().advanceBy(0);
    EXPECT_FLOAT_EQ(slider->value(), -0.75f);
}

TEST_F(QXBipolarSliderTest, BindingShowsAtMostTheMaximumAndTakesTheName) {
    auto slider = addSlider(-1, 1, 0);
    // The parameter reaches 4 while the slider ends at 1, so the bound value of 3 is shown as 1.
    auto p = makeParameter(-1, 4, plat::ParameterUnit::Generic, 3.0f);
    slider->setAuParameter(p.get());
    EXPECT_EQ(slider->value(), 1.0f);
    EXPECT_EQ(slider->label(), "Cutoff");
    p->setValue(0.5f);  // not observed without the flag
    plat::MainQueue::main().advanceBy(0);
    EXPECT_EQ(slider->value(), 1.0f);
}

TEST_F(QXBipolarSliderTest, InfoModeTouchOnlyReportsAndNeitherADragNorTheWheelMoves) {
    auto slider = addSlider(-1, 1, 0);
    auto p = makeParameter(-1, 1, plat::ParameterUnit::Generic, 0.0f);
    slider->setAuParameter(p.get(), true);
    BipolarTestInfoDelegate info;
    slider->setInfoDelegate(&info);
    slider->setInfoModeEnabled(true);
    int touchDowns = 0;
    auto token = slider->addTarget(plat::ControlEvent::touchDown, [&](plat::Control&, const plat::Event*) { ++touchDowns; });
    // Outside info mode this touch would write -0.5, and the drag to 150 below would write 0.5.
    // The parameter staying at 0 therefore covers both steps.
    window.touchDown(1, at(50));
    EXPECT_EQ(info.touches, 1);
    EXPECT_EQ(touchDowns, 0);
    EXPECT_EQ(p->value(), 0.0f);
    EXPECT_FALSE(slider->isTracking());
    window.touchMove(1, at(150));
    window.touchUp(1, at(150));
    EXPECT_FLOAT_EQ(p->value(), 0.0f);
    window.scroll(at(150), 0, 3);
    EXPECT_FLOAT_EQ(p->value(), 0.0f);
    EXPECT_FLOAT_EQ(slider->value(), 0.0f);
}

// A notch steps the bar from where it is, wherever the pointer stands on the track: 2 % of the
// track (a tenth of that with a modifier), across the centre, stopping at the ends.
TEST_F(QXBipolarSliderTest, AWheelNotchStepsTheBarFromWhereItIsNotToThePointer) {
    constexpr double kNotch = plat::Window::kWheelNotch;
    struct Case {
        float min, start;
        double notches;
        bool fine;
        float position;  // the bar's end after the notches
    };
    // Negative notches move the bar up. A track from -1 to 1 is 2 long, so one notch is 0.04 and a
    // fine one 0.004: 0.5 becomes 0.54 or 0.504. A track from 0 to 1 gives 0.02. Three notches
    // from 0.98 would reach 1.10 and stop at 1.
    const Case cases[] = {
        {-1, 0.5f, -1, false, 0.54f},  {-1, 0.5f, 1, false, 0.46f},    {-1, 0.0f, 1, false, -0.04f},
        {-1, -0.5f, -2, false, -0.42f}, {-1, 0.5f, -1, true, 0.504f},   {-1, 0.98f, -3, false, 1.0f},
        {-1, -0.98f, 3, false, -1.0f},  {0, 0.5f, -1, false, 0.52f},    {0, 0.01f, 2, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "min " << c.min << " from " << c.start << ", " << c.notches << " notches"
                                        << (c.fine ? ", fine" : ""));
        // Type 0 makes position and value equal, so one expected number serves for both checks
        // below.
        auto slider = addSlider(c.min, 1, 0);
        auto p = makeParameter(c.min, 1, plat::ParameterUnit::Generic, c.start);
        slider->setAuParameter(p.get(), true);
        // The pointer far from the bar's end, on the other half.
        EXPECT_TRUE(window.scroll(at(c.start > 0 ? 10 : 190), 0, c.notches * kNotch, c.fine));
        EXPECT_NEAR(slider->position(), c.position, 1e-4);
        EXPECT_NEAR(p->value(), c.position, 1e-4);
        slider->removeFromSuperview();
    }
}

TEST_F(QXBipolarSliderTest, TrackHasACentreMarkOnlyWhenCentreZeroAndTheBarInTheMode) {
    struct Case {
        float min;
        bool info;
    };
    for (const Case c : {Case{-1, false}, Case{0, false}, Case{-1, true}}) {
        auto slider = addSlider(c.min, 1, 0);
        // The bar covers 50 to 100 when the centre is zero and 0 to 100 otherwise. The bar samples
        // at 75 and 50 fall in the middle of each.
        slider->setValue(c.min < 0 ? -0.5f : 0.5f);
        slider->setInfoModeEnabled(c.info);
        const plat::Image& img = window.snapshot();
        // The bar occupies y 8 to 12, so a sample at y 6 lies above it and can turn green through
        // the centre mark alone.
        const plat::Color mark = img.pixelAtPoint({kX + 100.5, kY + 6});
        EXPECT_EQ(mark.green > 0.9, c.min < 0) << c.min;
        const plat::Color bar = img.pixelAtPoint(c.min < 0 ? plat::Point{kX + 75, kY + 10} : plat::Point{kX + 50, kY + 10});
        EXPECT_GT(bar.green, 0.9);
        EXPECT_EQ(bar.red > 0.9, c.info);  // white in info mode
        // The track's end is marked in all three cases, with or without a centre mark.
        const plat::Color end = img.pixelAtPoint({kX + 199, kY + 6});
        EXPECT_GT(end.green, 0.9);
        slider->removeFromSuperview();
    }
}

}  // namespace

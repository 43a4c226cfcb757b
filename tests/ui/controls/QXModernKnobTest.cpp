// The modern knob: set-up, forwarding to its cap layer, the pointer angle per law, the LED, the
// value flash, cap masks, pan refusal, the cached picture, the activity ring and the scales.
#include "ui/controls/QXModernKnob.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/ScrollView.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXKnobHighlightView.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXLevelIndicatorView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

using plat::ParameterUnit;

// Half the pointer's travel in radians, about 148.5 degrees to each side of straight up, so the
// whole sweep is 5.183628. Rotation 0 points straight up, minus this value is the minimum and plus
// this value the maximum.
constexpr double kModernTestHalfSweep = 2.591814;

// Each test gets a fresh window and main queue environment. Members are built in the order they
// are declared and destroyed in reverse, so env exists before the window is made and is still
// there while the window is torn down.
class QXModernKnobTest : public ::testing::Test {
protected:
    // Lays the window out before returning, so a test can read the frames of the knob's subviews
    // straight away. With the default frame the middle of the cap lies at (130, 140) in the
    // window, which is why the gesture tests touch the points around it. Repeated calls stack
    // knobs in the same place, so a test that taps or drags adds just one.
    std::shared_ptr<QXModernKnob> addKnob(plat::Rect frame = {100, 100, 60, 80}) {
        auto knob = std::make_shared<QXModernKnob>(frame);
        window.window().addSubview(knob);
        window.window().layoutIfNeeded();
        return knob;
    }
    // Moves the main queue's time forward instead of sleeping, so timed work such as the end of
    // the value flash runs inside the test.
    void advance(double seconds) { plat::MainQueue::main().advanceBy(seconds); }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{400, 400}};
};

// --- Set-up and forwarding ------------------------------------------------------------------

TEST_F(QXModernKnobTest, CodeMadeAndInterfaceFileKnobsSetUpTheirLayers) {
    auto knob = addKnob();
    EXPECT_EQ(knob->bgView(), nullptr);
    EXPECT_EQ(knob->titleLabel(), nullptr);
    // Three views and no more: a knob has no LED view until setHasLED(true). The order matters
    // too, since later subviews are drawn over earlier ones, which puts the cap above the picture.
    ASSERT_EQ(knob->subviews().size(), 3u);
    EXPECT_EQ(knob->subviews()[0].get(), knob->textLabel());
    EXPECT_EQ(knob->subviews()[1].get(), knob->knobBackgroundView());
    EXPECT_EQ(knob->subviews()[2].get(), knob->knobHighlightView());
    EXPECT_TRUE(knob->labelShowsValue());
    EXPECT_FALSE(knob->clipsToBounds());
    EXPECT_EQ(knob->textLabel()->frame(), (plat::Rect{0, 2, 60, 12}));
    // The picture lies one to one around the bounds; the cap layer is a square on the body.
    EXPECT_EQ(knob->knobBackgroundView()->frame(), (plat::Rect{-5, -5, 70, 90}));
    // The square takes the full width of 60 and is centred in the height of 80, so it starts at
    // (80 - 60) / 2 = 10.
    EXPECT_EQ(knob->knobHighlightView()->frame(), (plat::Rect{0, 10, 60, 60}));
    // Code-made knobs start without shadows or lines; interface files give both, keeping set values.
    EXPECT_EQ(knob->shadowOpacity(), 0.0f);
    EXPECT_EQ(knob->tickMarkLineWidth(), 0.0);
    // Called by hand here, as no interface file is loaded. It fills in 0.5 and 1 where the knob
    // still has its starting zeros.
    knob->awakeFromNib();
    EXPECT_EQ(knob->shadowOpacity(), 0.5f);
    EXPECT_EQ(knob->tickMarkLineWidth(), 1.0);
    // A second knob whose values are set before awakeFromNib, which must then leave 0.8 and 2
    // alone.
    auto themed = addKnob();
    themed->setShadowOpacity(0.8f);
    themed->setTickMarkLineWidth(2.0);
    themed->awakeFromNib();
    EXPECT_EQ(themed->shadowOpacity(), 0.8f);
    EXPECT_EQ(themed->tickMarkLineWidth(), 2.0);
}

// Sets each property on the knob and reads it back from the cap layer, which draws from its own
// copies. A setter that stopped passing its value on would leave the cap showing an old look while
// the knob itself reported the new one.
TEST_F(QXModernKnobTest, SettingsReachTheCapLayer) {
    auto knob = addKnob();
    QXKnobHighlightView& cap = *knob->knobHighlightView();
    const plat::Color red = plat::Color::rgb(1, 0, 0), blue = plat::Color::rgb(0, 0, 1);
    knob->setTintColor(red);
    EXPECT_EQ(cap.tintColor(), red);
    knob->setBaseColor(blue);
    EXPECT_EQ(cap.baseColor(), blue);
    knob->setHighlightAlpha(0.3);
    EXPECT_EQ(cap.highlightAlpha(), 0.3);
    knob->setTopStyle(5);
    EXPECT_EQ(cap.topStyle(), 5);
    knob->setTopCapRadius(0.9f);
    EXPECT_EQ(cap.topCapRadius(), 0.9f);
    knob->setType(QXKnob::kBipolar);
    EXPECT_EQ(cap.type(), QXKnob::kBipolar);
    knob->setMappingAddress(33);
    EXPECT_EQ(cap.mappingAddress(), 33);
    knob->setInfoModeEnabled(true);
    EXPECT_TRUE(cap.infoModeEnabled());
    knob->setRoutingModeColor(red);
    knob->setRoutingModeEnabled(true);
    EXPECT_TRUE(cap.routingModeEnabled());
    EXPECT_EQ(cap.routingModeColor(), red);
    knob->setMappingModeTintColor(blue);
    knob->setMappingModeEnabled(true);
    EXPECT_TRUE(cap.mappingModeEnabled());
    EXPECT_EQ(cap.mappingModeColor(), blue);
    // Binding hands over the law the binding chose and the parameter's address.
    auto p = controls_test::makeParameter(0, 3, ParameterUnit::Indexed, 1, {}, 0, {}, 42);
    // The cap holds kBipolar and address 33 from the lines above, so both checks below see a real
    // change. An Indexed parameter makes the binding choose the stepped law.
    knob->setAuParameter(p.get(), true);
    EXPECT_EQ(cap.type(), QXKnob::kStepped);
    EXPECT_EQ(cap.mappingAddress(), 42);
    // The setters above may have left the cap waiting to be drawn. Drawing the window clears that
    // mark first; otherwise the last check would pass without the knob passing setNeedsDisplay on.
    window.snapshot();
    EXPECT_FALSE(cap.needsDisplay());
    knob->setNeedsDisplay();
    EXPECT_TRUE(cap.needsDisplay());
}

// Type 8 stores one mask for the knob types together, as the reads of types 5 and 0 show, and a
// later call for a single type replaces just that entry. The order of the two calls matters: a
// mask for type 8 set last would be expected to cover the one for type 2.
TEST_F(QXModernKnobTest, CapMasksAreStoredPerTypeAndPassedOn) {
    auto knob = addKnob();
    const plat::Image all = plat::Image::named("knob_top2"), stepped = plat::Image::named("knob_top3");
    knob->setCapMask(all, 8);
    knob->setCapMask(stepped, 2);
    EXPECT_EQ(knob->capMaskForType(5), all);
    EXPECT_EQ(knob->capMaskForType(2), stepped);
    // A type outside the stored range gives an empty image rather than another type's mask.
    EXPECT_FALSE(knob->capMaskForType(9));
    EXPECT_EQ(knob->knobHighlightView()->capMask(2), stepped);
    EXPECT_EQ(knob->knobHighlightView()->capMask(0), all);
    // The plain mask property also takes over the entry of type 0, which held the common mask
    // until now.
    knob->setMaskImage(stepped);
    EXPECT_EQ(knob->maskImage(), stepped);
    EXPECT_EQ(knob->capMaskForType(0), stepped);
}

TEST_F(QXModernKnobTest, PointerAngleFollowsTheLawFromTheMinimum) {
    struct Case {
        const char* name;
        int type;
        double min, max, skew, value;
        double rotation;
    };
    // The expected rotation is the position on the range, from 0 to 1, times 5.183628, less the
    // half sweep. For the range 10 to 20 the value 10 is position 0, so the minimum counts and not
    // just value / maximum. For the skewed row 0.25 with a factor of 2 gives 0.25^(1/2) = 0.5,
    // which is straight up. The last two rows would divide by zero if the law did not treat an
    // empty range and a zero maximum as cases of their own.
    const Case cases[] = {
        {"linear middle", QXKnob::kLinear, 0, 1, 1, 0.5, 0.0},
        {"linear minimum", QXKnob::kLinear, 0, 1, 1, 0, -kModernTestHalfSweep},
        {"linear maximum", QXKnob::kLinear, 0, 1, 1, 1, kModernTestHalfSweep},
        {"linear from a minimum above 0", QXKnob::kLinear, 10, 20, 1, 10, -kModernTestHalfSweep},
        {"stepped middle", QXKnob::kStepped, 1, 5, 1, 3, 0.0},
        {"skewed", QXKnob::kSkewed, 0, 1, 2, 0.25, 0.0},
        {"bipolar", QXKnob::kBipolar, -1, 1, 1, 0, 0.0},
        {"bipolar skewed at -1", QXKnob::kBipolarSkewed, -1, 1, 1, -1, -kModernTestHalfSweep},
        {"bipolar skewed at 0", QXKnob::kBipolarSkewed, -1, 1, 1, 0, 0.0},
        {"empty range", QXKnob::kLinear, 5, 5, 1, 5, -kModernTestHalfSweep},
        {"zero maximum, bipolar skewed", QXKnob::kBipolarSkewed, 0, 0, 1, 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto knob = addKnob();
        knob->setType(c.type);
        knob->setMinValue(c.min);
        knob->setMaxValue(c.max);
        knob->setSkewFactor(c.skew);
        // A nearby value goes in first so that the next call is not merely a repeat of what the
        // knob already holds, for example 0 on a new knob.
        knob->setValue(c.value + 0.125);
        knob->setValue(c.value);
        EXPECT_NEAR(knob->knobHighlightView()->rotation(), c.rotation, 1e-5);
    }
}

// Setting the value the knob already has must not send an event or touch the LED, yet must still
// turn the pointer, because the range around the value may have changed in the meantime.
TEST_F(QXModernKnobTest, SameValueOnlyTurnsThePointer) {
    auto knob = addKnob();
    knob->setHasLED(true);
    knob->setLedTracksValue(true);
    knob->setValue(0.5);
    EXPECT_NEAR(knob->led()->value(), 0.5f, 1e-6);
    int events = 0;
    auto token = knob->addTarget(plat::ControlEvent::valueChanged, [&](plat::Control&, const plat::Event*) { ++events; });
    // A marker value: had the repeated setValue reached the LED, 0.1 would have been overwritten.
    knob->led()->setValue(0.1f);
    knob->setMaxValue(2);  // the same value now sits elsewhere on the range
    knob->setValue(0.5, true, false, false);
    EXPECT_EQ(events, 0);
    EXPECT_NEAR(knob->led()->value(), 0.1f, 1e-6);
    // On the range 0 to 2 the value 0.5 is a quarter of the way, so the pointer stands at 1.295907
    // - 2.591814 = -1.295907.
    EXPECT_NEAR(knob->knobHighlightView()->rotation(), 5.183628 * 0.25 - kModernTestHalfSweep, 1e-5);
}

// A default at the maximum makes a double tap centre: the cap's pointer shows it at once.
TEST_F(QXModernKnobTest, DoubleTapCentringTurnsThePointerAtOnce) {
    // The last argument puts the parameter at 10, the top of its range. The double tap then goes
    // to the middle, (0 + 10) / 2 = 5, in the knob and in the parameter alike.
    auto p = controls_test::makeParameter(0, 10, ParameterUnit::Generic, 10);
    auto knob = addKnob();
    knob->setAuParameter(p.get(), true);
    // Two taps 0.1 seconds apart on the same spot of the cap count as one double tap.
    window.tap({130, 150});
    advance(0.1);
    window.tap({130, 150});
    advance(0.1);
    EXPECT_FLOAT_EQ(knob->value(), 5.0f);
    EXPECT_FLOAT_EQ(p->value(), 5.0f);
    EXPECT_NEAR(knob->knobHighlightView()->rotation(), 0.0, 1e-5);  // straight up
}

// Address 0 means no parameter, so the cap stays blank. An address that is set but has no
// controller assigned shows two dashes, and going back to 0 blanks the cap again.
TEST_F(QXModernKnobTest, CapInMappingModeShowsNothingForAnUnboundKnob) {
    auto knob = addKnob();
    knob->setMappingModeEnabled(true);
    EXPECT_EQ(knob->knobHighlightView()->mappingText(), "");
    knob->setMappingAddress(987654);
    EXPECT_EQ(knob->knobHighlightView()->mappingText(), "--");
    knob->setMappingAddress(0);
    EXPECT_EQ(knob->knobHighlightView()->mappingText(), "");
}

// --- LED ------------------------------------------------------------------------------------

TEST_F(QXModernKnobTest, LedLivesWhileHasLedAndHidesInMappingMode) {
    auto knob = addKnob();
    knob->setLedColor(plat::Color::rgb(0, 0, 1));
    knob->setLedIsPulsing(true);
    EXPECT_EQ(knob->led(), nullptr);  // a knob without LED ignores LED settings
    knob->setHasLED(true);
    QXLevelIndicatorView* led = knob->led();
    ASSERT_NE(led, nullptr);
    // The LED is 13 points wide and sits in the middle of the cap square: 30 - 6.5 = 23.5 across
    // and 40 - 6.5 = 33.5 down.
    EXPECT_EQ(led->frame(), (plat::Rect{23.5, 33.5, 13, 13}));
    EXPECT_EQ(led->maxValue(), 1.0f);
    EXPECT_EQ(led->shadowType(), 1);
    // Pulsing and colour were set before the LED existed. The knob keeps such settings and hands
    // them over when it makes the view.
    EXPECT_TRUE(led->isPulsing());
    EXPECT_EQ(led->tintColor(), plat::Color::rgb(0, 0, 1));
    // Switching on an LED that is already there must keep the same view, or its state and the
    // pointers to it would be lost.
    knob->setHasLED(true);
    EXPECT_EQ(knob->led(), led);
    // Binding gives a pulsing LED the knob's parameter.
    auto p = controls_test::makeParameter(0, 20, ParameterUnit::Hertz, 4);
    knob->setAuParameter(p.get(), true);
    EXPECT_EQ(led->auParameter(), p.get());
    // The parameter's value of 4 Hz gives a period of 1 / 4 = 0.25 seconds.
    EXPECT_NEAR(led->pulsePeriod(), 0.25, 1e-6);
    knob->setMappingModeEnabled(true);
    EXPECT_TRUE(led->isHidden());
    knob->setMappingModeEnabled(false);
    EXPECT_FALSE(led->isHidden());
    knob->setHighlighted(true);
    EXPECT_TRUE(led->isHighlighted());
    // The LED view may be destroyed here, so the led pointer is not used after this line.
    knob->setHasLED(false);
    EXPECT_EQ(knob->led(), nullptr);
    EXPECT_EQ(knob->subviews().size(), 3u);
}

// The LED follows the knob's tint only until it gets a colour of its own; later changes of the
// tint then pass it by.
TEST_F(QXModernKnobTest, LedWithoutItsOwnColourTakesTheKnobsTint) {
    auto knob = addKnob();
    knob->setHasLED(true);
    knob->setTintColor(plat::Color::rgb(1, 0, 0));
    EXPECT_EQ(knob->led()->tintColor(), plat::Color::rgb(1, 0, 0));
    knob->setLedColor(plat::Color::rgb(0, 1, 0));
    knob->setTintColor(plat::Color::rgb(0, 0, 1));
    EXPECT_EQ(knob->led()->tintColor(), plat::Color::rgb(0, 1, 0));
}

// --- Title ----------------------------------------------------------------------------------

TEST_F(QXModernKnobTest, TitleShowsTheLabelAndFlashesTheValueWhileDragged) {
    auto p = controls_test::makeParameter(0, 100, ParameterUnit::Generic, 50, "ms");
    auto knob = addKnob();
    knob->setAuParameter(p.get(), true);
    EXPECT_EQ(knob->textLabel()->text(), "Cutoff");  // binding names the knob after its parameter
    knob->setLabel("Decay Time");
    EXPECT_EQ(knob->textLabel()->text(), "Decay Time");
    knob->setTitleIsAllCaps(true);
    EXPECT_EQ(knob->textLabel()->text(), "DECAY TIME");
    knob->setTitleIsAllCaps(false);
    EXPECT_EQ(knob->textLabel()->text(), "Decay Time");
    // An upward drag that starts on the cap. While it lasts, and for a short time after, the title
    // shows the value with the parameter's unit in place of the label.
    window.drag({130, 150}, {130, 130}, 4);
    EXPECT_EQ(knob->textLabel()->text(), knob->stringValue() + "ms");
    knob->setLabel("Release");  // set during the flash: this is the title that returns
    // Long enough for the flash to end. The knob has to look up its label at that moment: a title
    // saved when the drag began would bring back \"Decay Time\".
    advance(0.6);
    EXPECT_EQ(knob->textLabel()->text(), "Release");
}

// --- Gestures -------------------------------------------------------------------------------

TEST_F(QXModernKnobTest, DragOnTheKnobInAScrollViewMovesTheKnobNotTheScrollView) {
    auto scroll = std::make_shared<plat::ScrollView>(plat::Rect{0, 0, 400, 400});
    scroll->setContentSize({400, 2000});
    window.window().addSubview(scroll);
    auto knob = std::make_shared<QXModernKnob>(plat::Rect{100, 100, 60, 80});
    scroll->addSubview(knob);
    knob->setValue(0.5);
    // The drag starts on the cap and runs upward, a movement that both the knob and the scroll
    // view could take. The one second after it lets any scrolling that had begun show up in the
    // offset.
    window.drag({130, 150}, {130, 60}, 8);
    advance(1);
    EXPECT_EQ(scroll->contentOffset().y, 0.0);
    EXPECT_GT(knob->value(), 0.5);
    // Away from the knob the scroll view scrolls.
    window.drag({300, 300}, {300, 150}, 8);
    advance(1);
    EXPECT_GT(scroll->contentOffset().y, 0.0);
}

// --- Picture --------------------------------------------------------------------------------

TEST_F(QXModernKnobTest, PictureIsBuiltAtScreenScaleAndOnlyOnItsTriggers) {
    auto knob = addKnob();
    // A fixed scale makes the pixel sizes below independent of the screen: (60 + 2 * 5) * 2 = 140
    // wide and (80 + 2 * 5) * 2 = 180 high, with the margin of 5 on each side.
    knob->setContentScaleFactor(2.0);
    plat::RecordingContext ctx({60, 80});
    knob->draw(ctx, knob->bounds());
    EXPECT_EQ(knob->textureBuildCount(), 1u);
    EXPECT_EQ(knob->baseTexture().pixelWidth(), 140);
    EXPECT_EQ(knob->baseTexture().pixelHeight(), 180);
    EXPECT_EQ(knob->tickmarksTexture().pixelWidth(), 140);
    EXPECT_EQ(knob->knobBackgroundView()->image(), knob->baseTexture());
    EXPECT_FALSE(knob->texturesNeedUpdate());
    // The first draw stores the default scale colour on the knob.
    EXPECT_EQ(knob->tickMarksColor(), plat::Color::white(1, 0.475));

    // Values, the activity ring and look settings that wait for the next rebuild do not rebuild.
    knob->setValue(0.7);
    knob->setActivityValue(0.3);
    knob->setTickMarksStyle(3);
    knob->setBaseColor(plat::Color::rgb(1, 0, 0));
    knob->draw(ctx, knob->bounds());
    EXPECT_EQ(knob->textureBuildCount(), 1u);

    struct Trigger {
        const char* name;
        std::function<void(QXModernKnob&)> action;
    };
    auto p = controls_test::makeParameter(0, 1, ParameterUnit::Generic, 0.2f);
    // The triggers run one after another on the same knob, so each one starts from the state the
    // last one left. Every one must cause exactly one rebuild: none would leave an outdated
    // picture, and two would be wasted work.
    const Trigger triggers[] = {
        {"frame", [](QXModernKnob& k) { k.setFrame({100, 100, 80, 100}); }},
        {"type", [](QXModernKnob& k) { k.setType(QXKnob::kBipolar); }},
        {"top style", [](QXModernKnob& k) { k.setTopStyle(2); }},
        {"insets", [](QXModernKnob& k) { k.setInsets({4, 4}); }},
        {"redraw", [](QXModernKnob& k) { k.redraw(); }},
        {"binding", [&](QXModernKnob& k) { k.setAuParameter(p.get(), true); }},
        {"scale", [](QXModernKnob& k) { k.setContentScaleFactor(3.0); }},
    };
    unsigned builds = knob->textureBuildCount();
    for (const Trigger& t : triggers) {
        SCOPED_TRACE(t.name);
        t.action(*knob);
        // Layout runs before the draw, as it would on screen, so that a new frame or inset has
        // reached the subviews by then.
        knob->layoutIfNeeded();
        knob->draw(ctx, knob->bounds());
        EXPECT_EQ(knob->textureBuildCount(), ++builds);
    }
    // Two triggers are still in force: the frame is 80 wide and the scale is 3, so (80 + 2 * 5) *
    // 3 = 270.
    EXPECT_EQ(knob->baseTexture().pixelWidth(), 270);
}

TEST_F(QXModernKnobTest, CapShadowMovesDownByItsOffsetInPixels) {
    auto knob = addKnob();
    knob->setShadowOpacity(0.5f);
    struct Case {
        float offset;
        double expectedShift;
    };
    const double r = 40;
    // An offset other than 0 is used as it is, in pixels. An offset of 0 does not mean no shift:
    // it gives 4 * 0.75 * r, which is 120 for a radius of 40.
    const Case cases[] = {{25, 25}, {0, 4 * 0.75 * r}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        knob->setShadowOffset(c.offset);
        plat::RecordingContext ctx({200, 200});
        knob->drawKnobHandle(ctx, {100, 100}, r);
        const auto gradients = ctx.all("radialGradient");
        ASSERT_EQ(gradients.size(), 1u);
        // The shift is made by moving the context before the gradient is drawn, so it is read from
        // the recorded transform and not from the gradient's centre.
        EXPECT_NEAR(gradients[0].state.ctm.ty, c.expectedShift, 1e-9);
        EXPECT_NEAR(gradients[0].state.alpha, 0.5, 1e-9);
        EXPECT_EQ(gradients[0].stops, QXModernKnob::shadowGradient().stops());
    }
    // An offset of 0 leaves the shadow outside a picture about as tall as the knob.
    knob->setShadowOffset(0);
    knob->setContentScaleFactor(1.0);
    plat::RecordingContext ctx({60, 80});
    knob->draw(ctx, knob->bounds());
    const plat::Image withBody = knob->baseTexture();
    // At scale 1 the picture is 70 by 90, so this pixel is in the middle column near the lower
    // edge, below the cap square, which ends at row 5 + 70 = 75. A shadow that still fell inside
    // the picture would colour it.
    EXPECT_EQ(withBody.pixel(35, 88).alpha, 0.0);
}

TEST_F(QXModernKnobTest, ActivityRingRunsFromTheValueByTypeAndSign) {
    struct Case {
        const char* name;
        int type;
        double min, max, value, amount;
        double startDegrees, endDegrees;
        bool clockwise;
    };
    // Angles run clockwise from the right, so 270 is the top. A bipolar ring has 144 degrees to
    // each side, so 0.5 ends at 270 + 72 = 342. A unipolar ring has 135: 25 of 100 ends at 270 +
    // 33.75, while 150 of 100 is held at the full amount and ends at 405. A negative amount runs
    // the other way. A maximum of 0 gives an arc of no length at the start of the scale.
    const Case cases[] = {
        {"bipolar +", QXKnob::kBipolar, -1, 1, 0, 0.5, 270, 342, true},
        {"bipolar -", QXKnob::kBipolar, -1, 1, 0, -0.5, 270, 198, false},
        {"unipolar +1", QXKnob::kLinear, 0, 1, 0.5, 1, 270, 405, true},
        {"unipolar -1", QXKnob::kLinear, 0, 1, 0.5, -1, 270, 135, false},
        {"unipolar, amount over the maximum", QXKnob::kLinear, 0, 100, 50, 150, 270, 405, true},
        {"unipolar, amount a quarter", QXKnob::kLinear, 0, 100, 50, 25, 270, 270 + 135 * 0.25, true},
        {"zero maximum shows none", QXKnob::kLinear, 0, 0, 0, 0.5, 135, 135, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto knob = addKnob();
        knob->setType(c.type);
        knob->setMinValue(c.min);
        knob->setMaxValue(c.max);
        knob->setValue(c.value);
        knob->setActivityValue(c.amount);
        const auto arc = knob->activityArc();
        EXPECT_NEAR(arc.start * 180 / std::numbers::pi, c.startDegrees, 1e-6);
        EXPECT_NEAR(arc.end * 180 / std::numbers::pi, c.endDegrees, 1e-6);
        // An arc without length looks the same in both directions, so its direction is not
        // checked.
        if (c.startDegrees != c.endDegrees) {
            EXPECT_EQ(arc.clockwise, c.clockwise);
        }
    }
    auto knob = addKnob();
    // NaN is stored as 0, so it cannot reach the arc's angles. Amounts too far below zero are held
    // at -1.
    knob->setActivityValue(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(knob->activityValue(), 0.0);
    knob->setActivityValue(-250);
    EXPECT_EQ(knob->activityValue(), -1.0);
    // The ring is stroked in the system cyan unless coloured.
    plat::RecordingContext ctx({60, 80});
    knob->draw(ctx, knob->bounds());
    const auto strokes = ctx.all("stroke");
    // Just the ring is stroked into this context; the tick marks come with the cached picture. The
    // amount of -1 set above makes sure there is a ring to draw.
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0].color, plat::Color::systemCyan());
    EXPECT_EQ(strokes[0].state.lineWidth, 2.0);
    ASSERT_TRUE(knob->font());
    EXPECT_EQ(knob->font()->size(), 18);
}

// --- Scales ---------------------------------------------------------------------------------

struct ModernScaleDrawing {
    // One entry per text in drawing order; textBoxes has the matching box at the same index.
    std::vector<std::string> texts;
    std::vector<plat::Rect> textBoxes;
    std::size_t strokes = 0;
    // Counted within strokes as well, so a dashed line raises both numbers.
    std::size_t dashedStrokes = 0;
};

// Draws only the scale, past the picture cache, and sorts the recorded operations into texts and
// strokes. The centre (200, 200) and radius 100 are fixed here because modernScaleTip works out
// its expected points from them.
ModernScaleDrawing modernScaleDraw(QXModernKnob& knob) {
    plat::RecordingContext ctx({400, 400});
    knob.drawTickMarksTexture(ctx, {200, 200}, 100);
    ModernScaleDrawing d;
    for (const auto& op : ctx.operations()) {
        if (op.kind == "text") {
            d.texts.push_back(op.text);
            d.textBoxes.push_back(op.bounds);
        } else if (op.kind == "stroke") {
            ++d.strokes;
            if (!op.state.dashLengths.empty()) ++d.dashedStrokes;
        }
    }
    return d;
}

// The point where a tick at this angle ends: 90 from the centre for the radius of 100. With y
// pointing down, 135 is lower left, 270 is the top at (200, 110), and 405 is lower right.
plat::Point modernScaleTip(double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return {200 + 90 * std::cos(a), 200 + 90 * std::sin(a)};
}

TEST_F(QXModernKnobTest, DefaultScalesLabelTheRangeOrTheValueStrings) {
    struct Case {
        const char* name;
        int style;
        float min, max;
        std::vector<std::string> strings;
        std::vector<std::string> texts;
        std::size_t strokes;
    };
    // The upper end is shortened for large numbers, as in 20k, and a range around 0 gets a third
    // label in the middle and a plus sign. Three value strings are spread over both ends and the
    // middle. Style 7 counts from 0 to 10 although the range goes to 100. A style number that is
    // not known falls back to style 0, with the same 33 strokes.
    const Case cases[] = {
        {"style 0, 0 to 100", 0, 0, 100, {}, {"0", "100"}, 33},
        {"style 0 to 20000", 0, 0, 20000, {}, {"0", "20k"}, 33},
        {"bipolar", 0, -24, 24, {}, {"-24", "0", "+24"}, 32},
        {"three value strings", 0, 0, 2, {"Lo", "Mid", "Hi"}, {"Lo", "Mid", "Hi"}, 33},
        {"style 1: 50 positions", 1, 0, 100, {}, {"0", "100"}, 41},
        {"style 5: dotted arc, no ticks", 5, 0, 100, {}, {"0", "100"}, 1},
        {"style 6: solid arc", 6, 0, 100, {}, {"0", "100"}, 18},
        {"style 7: numbers only", 7, 0, 100, {}, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}, 0},
        {"unknown style draws style 0", 12, 0, 100, {}, {"0", "100"}, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = controls_test::makeParameter(c.min, c.max, ParameterUnit::Generic, c.min, {}, 0, c.strings);
        auto knob = addKnob();
        knob->setAuParameter(p.get(), true);
        knob->setTickMarksStyle(c.style);
        // A knob made in code starts with a line width of 0, so the width is set before strokes
        // are counted.
        knob->setTickMarkLineWidth(1);
        const ModernScaleDrawing d = modernScaleDraw(*knob);
        EXPECT_EQ(d.texts, c.texts);
        EXPECT_EQ(d.strokes, c.strokes);
    }
}

TEST_F(QXModernKnobTest, DefaultScaleTextsStandBesideTheEndsAndAtTheTop) {
    auto p = controls_test::makeParameter(-24, 24, ParameterUnit::Generic, 0);
    auto knob = addKnob();
    knob->setAuParameter(p.get(), true);
    const ModernScaleDrawing d = modernScaleDraw(*knob);
    ASSERT_EQ(d.texts.size(), 3u);
    // A bipolar scale runs 144 degrees to each side of the top: 270 - 144 = 126 and 270 + 144 =
    // 414. The end labels stand 5 outside these tips and are centred on their height.
    const plat::Point left = modernScaleTip(126), right = modernScaleTip(414);
    EXPECT_NEAR(d.textBoxes[0].maxX(), left.x - 5, 1e-6);
    EXPECT_NEAR(d.textBoxes[0].center().y, left.y, 1e-6);
    // The middle label stands on the top of the ring when the title is far above it.
    EXPECT_NEAR(d.textBoxes[1].center().x, 200, 1e-6);
    EXPECT_NEAR(d.textBoxes[1].maxY(), modernScaleTip(270).y, 1e-6);
    EXPECT_NEAR(d.textBoxes[2].minX(), right.x + 5, 1e-6);
    EXPECT_NEAR(d.textBoxes[2].center().y, right.y, 1e-6);
}

// A ring that reaches up to the title puts its middle label just under the title, never on it.
TEST_F(QXModernKnobTest, DefaultScaleMiddleLabelStaysOffTheTitle) {
    struct Case {
        const char* name;
        float min, max;
        std::vector<std::string> strings;
        const char* middle;
    };
    const Case cases[] = {
        {"bipolar zero", -24, 24, {}, "0"},
        {"second of three value strings", 0, 2, {"Lo", "Mid", "Hi"}, "Mid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = controls_test::makeParameter(c.min, c.max, ParameterUnit::Generic, c.min, {}, 0, c.strings);
        auto knob = addKnob();
        knob->setAuParameter(p.get(), true);
        knob->setLabel("Tune");
        const double scale = knob->contentScaleFactor(), margin = QXModernKnob::kTextureMargin;
        const plat::Rect f = knob->textLabel()->frame();
        // The title's frame is in the knob's points, but the scale is drawn in the picture's
        // pixels. Adding the margin first and then scaling turns one into the other: with a margin
        // of 5 and a scale of 2, a y of 2 becomes (2 + 5) * 2 = 14.
        const plat::Rect title{(f.x() + margin) * scale, (f.y() + margin) * scale, f.width() * scale, f.height() * scale};
        // The top of this ring lies inside the title's band.
        const plat::Point centre{title.center().x, title.maxY() + 26};
        plat::RecordingContext ctx({200, 200});
        knob->drawTickMarksTexture(ctx, centre, 30);
        // Guards the loop below, which would pass without a single check if the middle label were
        // not drawn at all.
        bool found = false;
        for (const auto& op : ctx.operations()) {
            if (op.kind != "text" || op.text != c.middle) continue;
            found = true;
            EXPECT_NEAR(op.bounds.center().x, centre.x, 1e-6);
            EXPECT_NEAR(op.bounds.minY(), title.maxY(), 1e-6);
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(QXModernKnobTest, SteppedScaleLabelsEveryStep) {
    struct Case {
        const char* name;
        float min, max;
        std::vector<std::string> strings;
        std::vector<std::string> displayValues;
        std::vector<std::string> texts;
        bool dashed;
    };
    // Display values count only when there is one for every step: two for three steps are dropped
    // as a whole. Value strings are used as far as they go, and the steps after them show their
    // numbers. A range with a single step has no arc to draw, so it has no dashed stroke.
    const Case cases[] = {
        {"value strings", 0, 4, {"A", "B", "C", "D", "E"}, {}, {"A", "B", "C", "D", "E"}, true},
        {"numbers", 0, 4, {}, {}, {"0", "1", "2", "3", "4"}, true},
        {"numbers from the minimum", 2, 4, {}, {}, {"2", "3", "4"}, true},
        {"display values", 0, 2, {}, {"x", "y", "z"}, {"x", "y", "z"}, true},
        {"too few display values: numbers", 0, 2, {}, {"x", "y"}, {"0", "1", "2"}, true},
        {"too few value strings: numbers beyond", 0, 3, {"A", "B"}, {}, {"A", "B", "2", "3"}, true},
        {"one step", 0, 0, {}, {}, {"0"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = controls_test::makeParameter(c.min, c.max, ParameterUnit::Indexed, c.min, {}, 0, c.strings);
        auto knob = addKnob();
        knob->setAuParameter(p.get(), true);
        if (!c.displayValues.empty()) knob->setDisplayValues(c.displayValues);
        knob->setTickMarkLineWidth(1);
        const ModernScaleDrawing d = modernScaleDraw(*knob);
        EXPECT_EQ(d.texts, c.texts);
        EXPECT_EQ(d.dashedStrokes, c.dashed ? 1u : 0u);
    }
    // Five steps stand 67.5 degrees apart from down-left to down-right.
    auto p = controls_test::makeParameter(0, 4, ParameterUnit::Indexed, 0);
    auto knob = addKnob();
    knob->setAuParameter(p.get(), true);
    const ModernScaleDrawing d = modernScaleDraw(*knob);
    ASSERT_EQ(d.textBoxes.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        // Four gaps share the 270 degrees from 135 to 405, which gives 67.5 each. Unlike the end
        // labels of the default scales, these names are centred on the tips.
        const plat::Point tip = modernScaleTip(135 + 67.5 * i);
        EXPECT_NEAR(d.textBoxes[i].center().x, tip.x, 1e-6) << i;
        EXPECT_NEAR(d.textBoxes[i].center().y, tip.y, 1e-6) << i;
    }
}

// Nineteen names 15 degrees apart: the close ones at the top move outward until each stands
// clear of the others and of the step ticks; a name with room keeps its place on the ring.
// A small dial with fourteen names (a sequencer step) cannot show them all readably: its picture
// draws none, and the cap names the value at a glance, following every change.
TEST_F(QXModernKnobTest, CrowdedStepNamesGiveWayToTheValueNameInTheCap) {
    auto knob = addKnob({100, 100, 56, 72});
    knob->setDisplayValues({"OFF", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B", "C"});
    knob->setType(QXKnob::kStepped);
    knob->setMinValue(0);
    knob->setMaxValue(13);
    knob->setValue(3);
    // Drawing the window builds the picture first, so the crowding check below reads the result
    // for the names set above.
    window.snapshot();
    EXPECT_TRUE(knob->stepNamesCrowded());
    // The value is the index into the names: 0 is OFF, 1 is C, 2 is Db and 3 is D.
    EXPECT_EQ(knob->knobHighlightView()->capText(), "D");
    plat::RecordingContext cap({56, 56});
    knob->knobHighlightView()->draw(cap, knob->knobHighlightView()->bounds());
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"D"}));
    // No snapshot in between: the cap's text must change with the value itself, not at the next
    // drawing.
    knob->setValue(0);
    EXPECT_EQ(knob->knobHighlightView()->capText(), "OFF");
    // Mapping mode shows the controller in the cap instead.
    knob->setMappingAddress(987654);
    knob->setMappingModeEnabled(true);
    plat::RecordingContext mapped({56, 56});
    knob->knobHighlightView()->draw(mapped, knob->knobHighlightView()->bounds());
    EXPECT_EQ(mapped.texts(), (std::vector<std::string>{"--"}));
    // A large dial keeps its names on the scale and an empty cap.
    auto large = addKnob({0, 0, 200, 220});
    large->setDisplayValues({"A", "B", "C", "D"});
    large->setType(QXKnob::kStepped);
    large->setMaxValue(3);
    large->setValue(2);
    window.snapshot();
    EXPECT_FALSE(large->stepNamesCrowded());
    EXPECT_EQ(large->knobHighlightView()->capText(), "");
}

TEST_F(QXModernKnobTest, SteppedScaleNamesThatWouldTouchMoveOutward) {
    // Nineteen names leave 18 gaps in 270 degrees, 15 degrees each, so name 9 stands at 135 + 9 *
    // 15 = 270, the very top.
    std::vector<std::string> names;
    for (int i = 0; i < 19; ++i) names.push_back("Name " + std::to_string(i));
    auto p = controls_test::makeParameter(0, 18, ParameterUnit::Indexed, 0, {}, 0, names);
    auto knob = addKnob({0, 0, 400, 400});
    knob->setAuParameter(p.get(), true);
    knob->setTickMarksFontSize(10);
    const ModernScaleDrawing d = modernScaleDraw(*knob);
    ASSERT_EQ(d.textBoxes.size(), 19u);
    for (std::size_t i = 0; i < d.textBoxes.size(); ++i) {
        const plat::Rect& a = d.textBoxes[i];
        // The distance from the centre to the nearest point of the box, which is 0 along an axis
        // where the box spans the centre. A box from 150 to 190 across and 100 to 112 down gives
        // dx = 10 and dy = 88, so it is about 88.6 away and clear of the ticks.
        const double dx = std::max({a.minX() - 200, 0.0, 200 - a.maxX()});
        const double dy = std::max({a.minY() - 200, 0.0, 200 - a.maxY()});
        EXPECT_GE(std::hypot(dx, dy), 79 - 1) << names[i];  // outside the ticks, to the pixel
        // Each pair is compared once. Shrinking both boxes by 1 lets names touch or overlap by a
        // pixel or two through rounding without failing the test.
        for (std::size_t k = i + 1; k < d.textBoxes.size(); ++k)
            EXPECT_FALSE(a.insetBy(1, 1).intersects(d.textBoxes[k].insetBy(1, 1))) << names[i] << " / " << names[k];
    }
    const plat::Point top = modernScaleTip(270);
    EXPECT_LT(d.textBoxes[9].center().y, top.y - 1);  // the top name moved up
    EXPECT_NEAR(d.textBoxes[9].center().x, top.x, 1);
}

}  // namespace

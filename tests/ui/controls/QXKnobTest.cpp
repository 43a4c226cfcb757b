// The knob: binding rules, value laws, the drag law, the core setter, touches and automation
// events, observed values, modes and delegates, texts, pulse, and the drawn and image looks.
#include "ui/controls/QXKnob.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/graphics/AttributedString.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/view/TapGestureRecognizer.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "tests/audiounit/UnitTestSupport.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXHighlightView.h"
#include "ui/controls/QXKnobBackgroundView.h"
#include "ui/controls/QXKnobOverlayView.h"
#include "platform/ui/widgets/Label.h"
#include "ui/controls/QXLabel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

namespace {

using controls_test::AutomationLog;
using controls_test::makeParameter;
using plat::ParameterUnit;
constexpr double kKnobTestPi = std::numbers::pi;

// Logs each callback as one word, so a test can compare the order of a gesture in a single line.
// The two questions about pulse and shadow are answered from fields that stay empty until a test
// sets them.
class KnobTestDelegate : public QXKnobDelegate {
public:
    void knobDidBeginTracking(QXKnob&) override { log.push_back("begin"); }
    void knobdidUpdateTracking(QXKnob&) override { log.push_back("update"); }
    void knobDidEndTracking(QXKnob&) override { log.push_back("end"); }
    void knobWasLongPressed(QXKnob&) override { log.push_back("long"); }
    std::optional<float> pulseTimeInSecondsForKnob(QXKnob&) override { return pulse; }
    std::optional<int> shadowTypeForKnob(QXKnob&) override { return shadow; }
    std::vector<std::string> log;
    std::optional<float> pulse;
    std::optional<int> shadow;
};

// A knob bound to a parameter with a tracking delegate, the parameter's automation events and a
// count of one kind of control event.
struct KnobTestRig {
    // The order counts: the log is made after the binding, so nothing the binding itself does to
    // the parameter appears in it. The counter is registered last, for the one kind of control
    // event, or mask of kinds, that the test passes in.
    KnobTestRig(QXKnob& knob, plat::Parameter& p, bool update, std::uint32_t counted) {
        knob.setDelegate(&delegate);
        knob.setAuParameter(&p, update);
        log.emplace(p);
        token = knob.addTarget(counted, [this](plat::Control&, const plat::Event*) { ++count; });
    }
    // The knob holds the address of the delegate and the handler holds this, so a copy would leave
    // both pointing at the old object.
    KnobTestRig(const KnobTestRig&) = delete;
    KnobTestRig& operator=(const KnobTestRig&) = delete;

    KnobTestDelegate delegate;
    // Optional because the log needs its parameter and must start only after the binding, in the
    // constructor's body.
    std::optional<AutomationLog> log;
    int count = 0;
    plat::RegistrationToken token;
};

// One object takes the three mode roles and writes to one log, so a touch that reached two modes
// would show as two words.
class KnobTestModeDelegate : public QXKnobInfoDelegate, public QXKnobRoutingDelegate, public QXKnobMappingDelegate {
public:
    void knobDidReceiveTouch(plat::Control&) override { log.push_back("info"); }
    void knobDidSelectModDestination(QXKnob&) override { log.push_back("routing"); }
    void knobWantsRoutingMenu(QXKnob&) override { log.push_back("menu"); }
    bool knobHasRoutingMenu(QXKnob&) override { return hasMenu; }
    void knobDidSelectForMapping(QXKnob&) override { log.push_back("mapping"); }
    std::vector<std::string> log;
    // The answer to whether a menu would open; a test sets it to false for a destination without
    // sources.
    bool hasMenu = true;
};

class QXKnobTest : public ::testing::Test {
protected:
    // A drawn knob of 100 points at (100, 100) in a window.
    std::shared_ptr<QXKnob> addKnob(int style = 1, plat::Rect frame = {100, 100, 100, 100}, bool overlay = false) {
        auto knob = std::make_shared<QXKnob>(frame, style, overlay);
        // The window keeps the knob alive as well. Loops that add a knob at the same place take it
        // out at the end of a round, so the next touch reaches the new one.
        window.window().addSubview(knob);
        return knob;
    }
    // Moves the main queue's clock by hand, so delays of half a second or two cost no waiting.
    // advance(0) runs what is already due.
    void advance(double seconds) { plat::MainQueue::main().advanceBy(seconds); }

    // Declared before the window, so it is set up first and torn down after the window and its
    // views.
    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{400, 400}};
};

// --- Binding ------------------------------------------------------------------------------

TEST_F(QXKnobTest, BindingDerivesLawSkewAndIncrementFromUnitFlagsAndRange) {
    struct Case {
        ParameterUnit unit;
        float min, max;
        plat::ParameterFlags flags;
        int type;
        double skew;
        float increment;
    };
    // The hertz rows show skew and increment following the maximum: 20000 gives 4 and 1000, 5000
    // gives 4 and 100, 500 gives 3 and 10, 25 gives 2.5 and 1. The generic rows step by 10 on a
    // range of 200, by 1 on 50 and by 0.1 on 1 or 2. A minimum below zero with a maximum above it
    // makes the law bipolar, and a display flag can add a skew to either form; DisplaySquared
    // leaves the law linear.
    const Case cases[] = {
        {ParameterUnit::Hertz, 20, 20000, 0, QXKnob::kSkewed, 4.0, 1000},
        {ParameterUnit::Hertz, 20, 5000, 0, QXKnob::kSkewed, 4.0, 100},
        {ParameterUnit::Hertz, 20, 500, 0, QXKnob::kSkewed, 3.0, 10},
        {ParameterUnit::Hertz, 0.01f, 25, 0, QXKnob::kSkewed, 2.5, 1},
        {ParameterUnit::Hertz, 0, 1, 0, QXKnob::kSkewed, 2.5, 0.05f},
        {ParameterUnit::Indexed, 0, 3, 0, QXKnob::kStepped, 1.0, 0.1f},
        {ParameterUnit::Percent, 0, 100, 0, QXKnob::kLinear, 1.0, 10},
        {ParameterUnit::MixerFaderCurve1, 0, 1, 0, QXKnob::kSkewed, 3.0, 0.01f},
        {ParameterUnit::Generic, -1, 1, 0, QXKnob::kBipolar, 1.0, 0.1f},
        {ParameterUnit::Generic, 0, 200, 0, QXKnob::kLinear, 1.0, 10},
        {ParameterUnit::Generic, 0, 50, 0, QXKnob::kLinear, 1.0, 1},
        {ParameterUnit::Generic, 0, 1, plat::ParameterFlag::IsReadable, QXKnob::kLinear, 1.0, 0.1f},
        {ParameterUnit::Generic, 0, 1, plat::ParameterFlag::DisplayExponential, QXKnob::kSkewed, 2.0, 0.1f},
        {ParameterUnit::Generic, -1, 1, plat::ParameterFlag::DisplayCubeRoot, QXKnob::kBipolarSkewed, 2.0, 0.1f},
        {ParameterUnit::Generic, 0, 1, plat::ParameterFlag::DisplaySquared, QXKnob::kLinear, 1.0, 0.1f},
        {ParameterUnit::Percent, 0, 10, plat::ParameterFlag::DisplayLogarithmic, QXKnob::kSkewed, 0.5, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(c.unit) << " " << c.min << ".." << c.max
                                        << " flags " << c.flags);
        // The suffix is Hz in each row whatever the unit, since the knob is expected to take it
        // from the parameter and not from the unit.
        auto p = makeParameter(c.min, c.max, c.unit, c.min, "Hz", c.flags);
        QXKnob knob({0, 0, 60, 60}, 1);
        knob.setAuParameter(p.get(), true);
        EXPECT_EQ(knob.type(), c.type);
        EXPECT_DOUBLE_EQ(knob.skewFactor(), c.skew);
        EXPECT_FLOAT_EQ(knob.increment(), c.increment);
        EXPECT_EQ(knob.label(), "Cutoff");
        EXPECT_EQ(knob.valueSuffix(), "Hz");
        EXPECT_FLOAT_EQ(knob.minValue(), c.min);
        EXPECT_FLOAT_EQ(knob.maxValue(), c.max);
    }
}

TEST_F(QXKnobTest, BindingKeepsValueStringsOrEarlierDisplayValuesAndShowsTheParameterValue) {
    // The parameter starts at its maximum, 3, the last of the four names, where a mistake in the
    // clamping or in the index would show.
    auto named = makeParameter(0, 3, ParameterUnit::Indexed, 3, {}, 0, {"A", "B", "C", "D"});
    auto plain = makeParameter(0, 10, ParameterUnit::Generic, 4);
    QXKnob knob({0, 0, 60, 60}, 1);
    knob.setAuParameter(named.get(), true);
    EXPECT_EQ(knob.displayValues(), (std::vector<std::string>{"A", "B", "C", "D"}));
    // A parameter at its maximum stays there and the knob shows it.
    EXPECT_FLOAT_EQ(knob.value(), 3.0f);
    EXPECT_FLOAT_EQ(named->value(), 3.0f);
    EXPECT_FLOAT_EQ(knob.defaultValue(), 3.0f);
    knob.setAuParameter(plain.get(), true);
    // The second parameter brings no strings, so the four from the first binding remain while the
    // value follows the new parameter.
    EXPECT_EQ(knob.displayValues().size(), 4u);
    EXPECT_FLOAT_EQ(knob.value(), 4.0f);
}

TEST_F(QXKnobTest, BindingNilGivesAnEmptyRangeWithoutDivisionsByZero) {
    auto knob = addKnob();
    // The null binding leaves the range 0 to 0, where a share of the range would be 0 / 0. The
    // checks below expect plain zeros, and a rotation of 0.5, which is the start of the sweep.
    knob->setAuParameter(nullptr, true);
    EXPECT_EQ(knob->auParameter(), nullptr);
    EXPECT_FALSE(knob->isObservingParameter());
    EXPECT_EQ(knob->label(), "");
    EXPECT_EQ(knob->minValue(), 0.0);
    EXPECT_EQ(knob->maxValue(), 0.0);
    EXPECT_EQ(knob->normalizedValue(), 0.0);
    EXPECT_DOUBLE_EQ(knob->rotation(), 0.5);
    // The skewed law raises a share of the range to a power, so it meets the empty range by
    // another path than the linear one.
    knob->setType(QXKnob::kSkewed);
    EXPECT_EQ(knob->valueForPosition(0.0), 0.0);
    // A drag and a draw follow, because both reckon with the range and a single NaN would spread
    // into the value or the geometry.
    window.drag({150, 150}, {150, 100}, 4);
    EXPECT_TRUE(std::isfinite(knob->value()));
    plat::RecordingContext ctx({100, 100});
    knob->draw(ctx, knob->bounds());
    for (const auto& op : ctx.operations()) EXPECT_TRUE(std::isfinite(op.bounds.width())) << op.kind;
}

// --- Value laws ---------------------------------------------------------------------------

TEST_F(QXKnobTest, ValueLawsMapPositionToValueAndBack) {
    struct Case {
        int type;
        float min, max;
        double skew;
        double position, value;       // drag: value from position
        double setValue, previous, expectedPosition;  // set: position from value
    };
    // The skewed law raises the share of the range to the skew: half way with skew 4 is 0.5^4 =
    // 0.0625, so the value is 20 + 19980 * 0.0625 = 1268.75. The bipolar form keeps the sign: -0.5
    // with skew 2 gives -0.25. A stepped value drops the fraction, 2.7 to 2, but setting one keeps
    // the fraction of the earlier position: 1 set over 2.7 gives 1.7, so a drag goes on from where
    // it was within the step. Type 9 rounds down, -1.5 to -2.
    const Case cases[] = {
        {QXKnob::kLinear, 0, 1, 1, 0.3, 0.3, 0.4, 0.9, 0.4},
        {QXKnob::kSkewed, 20, 20000, 4, 20 + 19980 * 0.5, 20 + 19980 * 0.0625, 20 + 19980 * 0.0625, 0, 20 + 19980 * 0.5},
        {QXKnob::kSkewed, 0, 1, 2, 0.5, 0.25, 0.25, 0, 0.5},
        {QXKnob::kStepped, 0, 3, 1, 2.7, 2, 1, 2.7, 1.7},
        {QXKnob::kFrozen, 0, 3, 1, 2.7, 0, 1, 0.5, 1.5},
        {QXKnob::kBipolar, -1, 1, 1, -0.4, -0.4, 0.2, 0, 0.2},
        {QXKnob::kNoteNames, 0, 127, 1, 60.9, 60, 61, 60.25, 61.25},
        {QXKnob::kPowersOfTwo, 0, 10, 1, 3.5, 8, 2, 3.5, 2.5},
        {QXKnob::kBipolarSkewed, -1, 1, 2, -0.5, -0.25, -0.25, 0.9, -0.5},
        {QXKnob::kBipolarSkewed, -1, 1, 2, 0.5, 0.25, 0.25, 0, 0.5},
        {9, -3, 3, 1, -1.5, -2, 2, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " position " << c.position);
        QXKnob knob({0, 0, 60, 60}, 1);
        knob.setMinValue(c.min);
        knob.setMaxValue(c.max);
        knob.setSkewFactor(c.skew);
        knob.setType(c.type);
        EXPECT_NEAR(knob.valueForPosition(c.position), c.value, 1e-3);
        EXPECT_NEAR(knob.positionForValue(c.setValue, c.previous), c.expectedPosition, 1e-3);
    }
}

TEST_F(QXKnobTest, SettingABipolarSkewedValueMovesPointerAndDragOrigin) {
    // The exponential flag on a range around zero gives the bipolar skewed law with skew 2, as the
    // binding table shows.
    auto p = makeParameter(-1, 1, ParameterUnit::Generic, 0, {}, plat::ParameterFlag::DisplayExponential);
    auto knob = addKnob(0);
    knob->setAuParameter(p.get(), true);
    ASSERT_EQ(knob->type(), QXKnob::kBipolarSkewed);
    knob->setValue(0.25, false, false, false);
    // The position is the inverse of the law: the square root of 0.25 is 0.5.
    EXPECT_NEAR(knob->internalValue(), 0.5, 1e-6);
    // The pointer follows the position and not the value: 0.5 on -1 to 1 lies (0.5 + 1) / 2 = 0.75
    // of the way along the sweep.
    EXPECT_NEAR(knob->rotation(), 0.5 + QXKnob::kRotationRange * 0.75, 1e-6);
    // The gloss keeps a rotation of its own, which has to be moved together with the knob's.
    EXPECT_NEAR(knob->highlightView()->rotation(), knob->rotation(), 1e-12);
}

TEST_F(QXKnobTest, NormalizedValueByRange) {
    struct Case {
        float min, max, value;
        double normalized;
    };
    // A range across zero measures the distance from zero over the whole range, so -1 and 1 both
    // give 1 / 2 and 0 gives 0. A range on one side of zero measures from its minimum: (-15 + 20)
    // / 10 = 0.5. The last row has no width and must give 0 and not a division by zero.
    const Case cases[] = {
        {-1, 1, -1, 0.5}, {-1, 1, 1, 0.5}, {-1, 1, 0, 0.0}, {10, 20, 15, 0.5}, {0, 4, 1, 0.25},
        {-20, -10, -15, 0.5}, {-20, -10, -20, 0.0}, {-20, -10, -10, 1.0}, {5, 5, 5, 0.0},
    };
    for (const Case& c : cases) {
        QXKnob knob({0, 0, 60, 60}, 1);
        knob.setMaxValue(c.max);
        knob.setMinValue(c.min);
        knob.setValue(c.value, false, false, false);
        EXPECT_NEAR(knob.normalizedValue(), c.normalized, 1e-6) << c.min << ".." << c.max << " at " << c.value;
    }
}

// --- Drag law -----------------------------------------------------------------------------

TEST_F(QXKnobTest, DragMovesOneIncrementPerTenPointsSlowedBySidewaysDistance) {
    struct Case {
        double moveX;  // window x of the move; the knob spans 100..200
        double dy;
        float expected;
    };
    // The percent range 0 to 100 has an increment of 10. Ten points up from 50 gives 60; with the
    // finger two widths aside the step is halved, giving 55. A hundred points would add 100, and
    // the range stops it at 100.
    const Case cases[] = {
        {150, -10, 60},   // one increment up
        {150, 10, 40},    // down
        {300, -10, 55},   // finger two knob widths from the knob's left edge: half
        {150, -100, 100}, // clamped at the top
        {150, 100, 0},    // clamped at the bottom
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.moveX << " " << c.dy);
        auto p = makeParameter(0, 100, ParameterUnit::Percent, 50);
        auto knob = addKnob();
        knob->setAuParameter(p.get(), true);
        window.touchDown(1, {150, 150});
        window.touchMove(1, {c.moveX, 150 + c.dy});
        window.touchUp(1, {c.moveX, 150 + c.dy});
        EXPECT_NEAR(knob->value(), c.expected, 1e-4);
        EXPECT_NEAR(p->value(), c.expected, 1e-4);
        // Taken out so that the next round's touch at the same point reaches the next knob.
        knob->removeFromSuperview();
    }
}

TEST_F(QXKnobTest, DragDoesNothingWhileThePositionLiesOutsideTheRange) {
    auto knob = addKnob();
    knob->setMaxValue(10);
    knob->setValue(8, false, false, false);
    // Lowering the maximum does not pull the position back in, and the drag below starts from this
    // state.
    knob->setMaxValue(5);  // the position stays at 8, above the new range
    int changes = 0;
    auto token = knob->addTarget(plat::ControlEvent::valueChanged, [&](plat::Control&, const plat::Event*) { ++changes; });
    window.drag({150, 150}, {150, 50}, 5);
    EXPECT_FLOAT_EQ(knob->internalValue(), 8);
    EXPECT_EQ(changes, 0);
    // Setting a value inside the range brings the position back into it, and the same kind of drag
    // works again.
    knob->setValue(2, false, false, false);
    window.drag({150, 150}, {150, 140}, 1);
    EXPECT_GT(changes, 0);
}

TEST_F(QXKnobTest, ScrollInputRunsTheDragLawOnlyWhenEnabled) {
    // Off by default on the tablet, where there is no wheel.
    plat::ProcessInfo::setMacCatalystApp(false);
    auto knob = addKnob();
    // The switch is turned on after the knob was made, so the check below shows that the knob took
    // its default while it was being built.
    plat::ProcessInfo::setMacCatalystApp(true);
    knob->setMaxValue(100);
    knob->setIncrement(10);
    knob->setValue(50, false, false, false);
    window.scroll({150, 150}, 0, -plat::Window::kWheelNotch);
    EXPECT_FLOAT_EQ(knob->value(), 50);
    knob->setSupportsMouseScroll(true);
    window.scroll({150, 150}, 0, -plat::Window::kWheelNotch);
    // 100 / 50 = 2 is added to 50. The drag increment of 10 would have given 60.
    EXPECT_FLOAT_EQ(knob->value(), 52) << "a notch is a fiftieth of the range, whatever the drag increment";
}

// On the desktop the wheel turns the knob under the pointer at once: a notch is a small share of a
// continuous range and one step of a stepped one, a tenth of that with a modifier, nothing in a
// mode; elsewhere it still scrolls what holds the knob.
TEST_F(QXKnobTest, WheelOnTheDesktopTurnsTheKnobUnderThePointerFinerWithAModifier) {
    auto p = makeParameter(0, 100, ParameterUnit::Generic, 50);
    auto knob = addKnob();
    EXPECT_TRUE(knob->supportsMouseScroll());
    knob->setAuParameter(p.get(), true);
    // Set to a value that would be noticed if the wheel used it: the notch must add 2 and not 10.
    knob->setIncrement(10);
    EXPECT_TRUE(window.scroll({150, 150}, 0, -plat::Window::kWheelNotch));  // one notch up
    EXPECT_FLOAT_EQ(knob->value(), 52);
    EXPECT_FLOAT_EQ(p->value(), 52);
    // The last argument stands for the modifier. The notch is then a tenth of 2, downwards: 52 -
    // 0.2 = 51.8.
    EXPECT_TRUE(window.scroll({150, 150}, 0, plat::Window::kWheelNotch, true));
    EXPECT_NEAR(knob->value(), 51.8, 1e-4);
    knob->setMappingModeEnabled(true);
    // In a mode the knob leaves its value alone, so the wheel cannot change a sound while the user
    // is mapping.
    window.scroll({150, 150}, 0, -plat::Window::kWheelNotch);
    EXPECT_NEAR(knob->value(), 51.8, 1e-4);
    EXPECT_FALSE(window.scroll({20, 20}, 0, -plat::Window::kWheelNotch));  // no knob under the pointer

    // An indexed parameter: one step a notch, up and down.
    auto steps = makeParameter(0, 7, ParameterUnit::Indexed, 3);
    // This knob lies on top of the first one at the same place, so the wheel now reaches it and
    // not the one in mapping mode.
    auto stepped = addKnob();
    stepped->setAuParameter(steps.get(), true);
    // The rounds build on each other: 3 + 1 = 4, then 4 + 2 = 6, then 6 - 3 = 3.
    for (const auto& [notches, expected] : {std::pair{-1.0, 4.0f}, std::pair{-2.0, 6.0f}, std::pair{3.0, 3.0f}}) {
        EXPECT_TRUE(window.scroll({150, 150}, 0, notches * plat::Window::kWheelNotch));
        EXPECT_FLOAT_EQ(steps->value(), expected);
    }
}

// --- Core setter --------------------------------------------------------------------------

TEST_F(QXKnobTest, CoreSetterIgnoresEqualValuesClampsSendsAndWritesOnlyDifferences) {
    auto p = makeParameter(0, 10, ParameterUnit::Generic, 5);
    auto knob = addKnob();
    KnobTestRig rig(*knob, *p, true, plat::ControlEvent::valueChanged);

    // The first flag after the value sends events to targets and delegate, the second writes the
    // parameter. Both are on here, so silence can only come from the equal value.
    knob->setValue(5, true, true, false);  // equal: nothing
    EXPECT_EQ(rig.count, 0);
    EXPECT_TRUE(rig.log->events.empty());

    knob->setValue(20, true, true, false);  // clamped to the maximum and written
    EXPECT_FLOAT_EQ(knob->value(), 10);
    EXPECT_FLOAT_EQ(knob->internalValue(), 10);
    EXPECT_EQ(rig.count, 1);
    EXPECT_EQ(rig.delegate.log, (std::vector<std::string>{"update"}));
    // The parameter gets the clamped 10 and never sees the 20.
    EXPECT_EQ(rig.log->events, (std::vector<std::string>{"value 10"}));

    knob->setValue(-3, false, false, false);  // clamped to the minimum, not written, no events
    EXPECT_FLOAT_EQ(knob->value(), 0);
    EXPECT_EQ(rig.count, 1);
    EXPECT_EQ(rig.log->events.size(), 1u);

    // Written straight to the parameter, which logs an event of its own; the log is therefore
    // cleared before the knob is set to the same 4.
    p->setValue(4);  // the parameter already holds what the knob sets: no write
    rig.log->events.clear();
    knob->setValue(4, false, true, false);
    EXPECT_TRUE(rig.log->events.empty());

    // NaN compares unequal to everything, so a test for equal values does not stop it. The knob
    // has to refuse it and keep its 4.
    knob->setValue(std::numeric_limits<double>::quiet_NaN(), true, true, false);
    EXPECT_FLOAT_EQ(knob->value(), 4);
}

TEST_F(QXKnobTest, ConvenienceSettersAlwaysAnimateAndWriteByTheUpdateFlag) {
    auto p = makeParameter(0, 1, ParameterUnit::Generic, 0);
    // Style 0 is the image look, whose second subview is the top image that turns.
    auto knob = addKnob(0);
    knob->setAuParameter(p.get(), true);
    knob->setValue(0.5, false, false);
    EXPECT_FLOAT_EQ(p->value(), 0.5f);
    EXPECT_TRUE(knob->subviews()[1]->hasAnimations());  // the top image turns over 0.15 s
    // 0.2 seconds is past the 0.15 the turn takes, so the animation must be over.
    advance(0.2);
    EXPECT_FALSE(knob->subviews()[1]->hasAnimations());
    // Bound again without updates, the same setter moves the knob and leaves the parameter at 0.5.
    knob->setAuParameter(p.get(), false);
    knob->setValue(0.7);
    EXPECT_FLOAT_EQ(p->value(), 0.5f);
}

// --- Touches and automation ---------------------------------------------------------------

TEST_F(QXKnobTest, GestureSendsTouchValueAndReleaseEventsAndEndsWithTouchUpOutside) {
    for (bool update : {true, false}) {
        SCOPED_TRACE(update);
        // Made before the knob, so the parameter is destroyed after the knob's local pointer and
        // the rig.
        auto p = makeParameter(0, 100, ParameterUnit::Percent, 50);
        auto knob = addKnob();
        KnobTestRig rig(*knob, *p, update, plat::ControlEvent::touchUpOutside);
        window.touchDown(1, {150, 150});
        EXPECT_TRUE(knob->isTracking());
        window.touchMove(1, {150, 140});
        window.touchUp(1, {150, 140});
        // Without updates only the value event is missing. Touch and release still reach the host,
        // and the release carries the knob's 60, the result of ten points at an increment of 10.
        const std::vector<std::string> expected =
            update ? std::vector<std::string>{"touch 50", "value 60", "release 60"}
                   : std::vector<std::string>{"touch 50", "release 60"};
        EXPECT_EQ(rig.log->events, expected);
        // The finger lifts inside the knob, at (150, 140), and the event is still touchUpOutside,
        // exactly once.
        EXPECT_EQ(rig.count, 1);
        EXPECT_EQ(rig.delegate.log, (std::vector<std::string>{"begin", "update", "end"}));
        // The knob counts as tracking for half a second after the lift. During this grace time it
        // does not take values from its observer.
        EXPECT_TRUE(knob->isTracking());
        advance(0.51);
        EXPECT_FALSE(knob->isTracking());
        knob->removeFromSuperview();
    }
}

TEST_F(QXKnobTest, CancelSendsReleaseAndEndWithoutControlEvents) {
    auto p = makeParameter(0, 100, ParameterUnit::Percent, 50);
    auto knob = addKnob();
    // Counting all control events lets the zero below stand for every kind at once.
    KnobTestRig rig(*knob, *p, true, plat::ControlEvent::allEvents);
    window.touchDown(1, {150, 150});
    window.touchCancel(1, {150, 150});
    // The release is sent although the gesture was cancelled, so each touch event the host saw has
    // its end.
    EXPECT_EQ(rig.log->events, (std::vector<std::string>{"touch 50", "release 50"}));
    EXPECT_EQ(rig.count, 0);
    EXPECT_EQ(rig.delegate.log, (std::vector<std::string>{"begin", "end"}));
}

TEST_F(QXKnobTest, ObservedValuesAreDroppedWhileTrackingAndInTheGraceTime) {
    auto p = makeParameter(0, 1, ParameterUnit::Generic, 0.5f);
    auto knob = addKnob();
    knob->setAuParameter(p.get(), true);
    p->setValue(0.2f);
    EXPECT_FLOAT_EQ(knob->value(), 0.5f);  // applied on the main queue, not in the setter
    // Runs the main queue without moving the clock, which is when the observed value is applied.
    advance(0);
    EXPECT_FLOAT_EQ(knob->value(), 0.2f);

    window.touchDown(1, {150, 150});
    // The knob is being tracked now, so this value must not move the pointer under the finger.
    p->setValue(0.9f);
    advance(0.1);
    EXPECT_FLOAT_EQ(knob->value(), 0.2f);
    // Dropped by the observer, the host's value still shows when the finger lifts.
    window.touchUp(1, {150, 150});
    EXPECT_FLOAT_EQ(knob->value(), 0.9f);
    // 0.3 + 0.1 seconds lies within the half second of grace, so 0.8 is held back. Another 0.2
    // seconds passes its end and the value appears.
    advance(0.3);
    p->setValue(0.8f);
    advance(0.1);
    EXPECT_FLOAT_EQ(knob->value(), 0.9f);
    advance(0.2);
    EXPECT_FLOAT_EQ(knob->value(), 0.8f);
    // With the grace time over, the observer works as before and needs no more than one run of the
    // queue.
    p->setValue(0.7f);
    advance(0);
    EXPECT_FLOAT_EQ(knob->value(), 0.7f);
}

// The host's value wins over the knob's when it came last: shown as the finger lifts, and once
// more when the grace time ends, though the observer dropped both.
TEST_F(QXKnobTest, HostValueWrittenDuringADragOrItsGraceTimeShowsWhenTheyEnd) {
    auto p = makeParameter(0, 1, ParameterUnit::Generic, 0.5f);
    auto knob = addKnob();
    knob->setAuParameter(p.get(), true);
    window.touchDown(1, {150, 150});
    window.touchMove(1, {150, 140});
    // Ten points up are one increment of 0.1, so the knob wrote 0.6 itself before the host's 0.9
    // arrives.
    EXPECT_FLOAT_EQ(p->value(), 0.6f);
    p->setValue(0.9f);  // the host's automation, later than the knob's write
    advance(0.1);
    EXPECT_FLOAT_EQ(knob->value(), 0.6f);
    window.touchUp(1, {150, 140});
    EXPECT_FLOAT_EQ(knob->value(), 0.9f);
    // The second host value comes 0.2 seconds after the lift, inside the grace time. 0.3 seconds
    // after the lift it is still hidden; 0.6 seconds after, it shows.
    advance(0.2);
    p->setValue(0.3f);
    advance(0.1);
    EXPECT_FLOAT_EQ(knob->value(), 0.9f);
    advance(0.3);
    EXPECT_FLOAT_EQ(knob->value(), 0.3f);
    // The knob takes the host's value and must not write its own 0.9 back over it.
    EXPECT_FLOAT_EQ(p->value(), 0.3f);
}

TEST_F(QXKnobTest, BindingWithoutUpdatesRegistersNoObserver) {
    auto p = makeParameter(0, 1, ParameterUnit::Generic, 0.5f);
    auto knob = addKnob();
    // The update flag is left out and is off by default, so the knob reads the value once and then
    // hears nothing more.
    knob->setAuParameter(p.get());
    EXPECT_FALSE(knob->isObservingParameter());
    p->setValue(0.1f);
    advance(0);
    EXPECT_FLOAT_EQ(knob->value(), 0.5f);
}

TEST_F(QXKnobTest, RebindingDetachesTheOldParameterAndDropsItsValuesInFlight) {
    // The two parameters differ in address as well as in value, which lets each expected number
    // name its source.
    auto first = makeParameter(0, 1, ParameterUnit::Generic, 0.1f, {}, 0, {}, 1);
    auto second = makeParameter(0, 1, ParameterUnit::Generic, 0.2f, {}, 0, {}, 2);
    auto knob = addKnob();
    knob->setAuParameter(first.get(), true);
    knob->setAuParameter(first.get(), true);  // binding twice keeps one registration
    // The value is queued but not yet applied, since the main queue has not run. The rebinding
    // must make it void: the knob shows 0.2 and not 0.6.
    first->setValue(0.6f);  // on its way when the knob is rebound
    knob->setAuParameter(second.get(), true);
    advance(0);
    EXPECT_FLOAT_EQ(knob->value(), 0.2f);
    // The queue is empty now, so this write tests the detached observer itself and not a value
    // left over.
    first->setValue(0.9f);
    advance(0);
    EXPECT_FLOAT_EQ(knob->value(), 0.2f);
    second->setValue(0.3f);
    advance(0);
    EXPECT_FLOAT_EQ(knob->value(), 0.3f);
    // A knob that goes away with a value in flight is not called back.
    second->setValue(0.4f);
    knob->removeFromSuperview();
    // Together with the removal from the window this drops the last reference. advance(1) then
    // runs whatever was still queued for the knob.
    knob.reset();
    advance(1);
}

TEST_F(QXKnobTest, ValuesFromOtherThreadsHopToTheMainQueueWithoutAllocating) {
    auto p = makeParameter(0, 1, ParameterUnit::Generic, 0.5f);
    auto knob = addKnob();
    knob->setAuParameter(p.get(), true);
    // Starts at 1, so the zero expected below can only have been written by the thread.
    std::uint64_t allocations = 1;
    std::thread automation([&] {
        testing_alloc::AllocationScope scope;
        // A hundred writes, ending at 100 / 200 = 0.5, from a thread that stands for the render
        // side and so may not allocate.
        for (int i = 1; i <= 100; ++i) p->setValue(static_cast<float>(i) / 200.0f);
        allocations = scope.count();
    });
    automation.join();
    EXPECT_EQ(allocations, 0u);
    EXPECT_FLOAT_EQ(knob->value(), 0.5f);
    // runPending returns the number of tasks it ran. One for a hundred writes means that a write
    // does not queue a task of its own.
    EXPECT_EQ(plat::MainQueue::main().runPending(), 1u);  // coalesced into one wake
    EXPECT_FLOAT_EQ(knob->value(), 0.5f);                 // the latest value
    // A further write after the wake has run shows that the wake can be raised again.
    p->setValue(0.25f);
    advance(0);
    EXPECT_FLOAT_EQ(knob->value(), 0.25f);
}

TEST_F(QXKnobTest, ProductUnitParameterSetOnTheRenderSideReachesTheKnob) {
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    // Holds the lfoFreq parameter, found by its identifier so that the test does not depend on the
    // order of the tree.
    plat::Parameter* cutoff = nullptr;
    for (plat::Parameter* p : unit->parameterTree()->allParameters())
        if (p->identifier() == "lfoFreq") cutoff = p;
    ASSERT_NE(cutoff, nullptr);
    auto knob = addKnob();
    knob->setAuParameter(cutoff, true);
    EXPECT_EQ(knob->type(), QXKnob::kSkewed);
    std::uint64_t allocations = 1;
    std::thread render([&] {
        cutoff->setValue(3.0f);  // the first write may fault in the unit's lazily made state
        testing_alloc::AllocationScope scope;
        // The counted write comes second, after the scope has opened, so it measures the steady
        // state and not the setup.
        cutoff->setValue(7.5f);
        allocations = scope.count();
    });
    render.join();
    EXPECT_EQ(allocations, 0u);
    advance(0);
    EXPECT_FLOAT_EQ(knob->value(), 7.5f);
    knob.reset();
}

TEST_F(QXKnobTest, MappedControlChangeRenderedByTheUnitReachesTheKnobThroughTheMainQueue) {
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    // Rendering needs the unit's resources, so they are allocated before any block is rendered.
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    unit_test::BlockHost host(*unit);
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    // The unit's own tree goes to the shared mapper, which is how a controller number can lead to
    // one of its parameters.
    mapper.setParameterTree(unit->parameterTree());
    plat::Parameter* rate = nullptr;
    for (plat::Parameter* p : unit->parameterTree()->allParameters())
        if (p->identifier() == "lfoFreq") rate = p;
    ASSERT_NE(rate, nullptr);
    mapper.setMapping(74, rate->address());
    auto knob = addKnob();
    knob->setAuParameter(rate, true);
    plat::RenderEventListBuilder events;
    // A control change on the first channel: controller 74 with the highest value, 127. It matches
    // the mapping made above.
    events.midi({0xB0, 74, 127});
    host.render(256);  // the first call sets up what later calls reuse
    std::uint64_t allocations = 1;
    std::thread render([&] {
        testing_alloc::AllocationScope scope;
        // The event travels with the rendered block: the unit reads it, the mapping leads to the
        // parameter, and the knob hears of the change on the main queue.
        host.render(256, events.head());
        allocations = scope.count();
    });
    render.join();
    EXPECT_EQ(allocations, 0u);
    advance(0);
    // Checked before the knob, so a failure tells whether the mapping or the way to the knob
    // broke.
    EXPECT_FLOAT_EQ(rate->value(), 25.0f);
    EXPECT_FLOAT_EQ(knob->value(), 25.0f);
    // The shared mapper must not keep the tree of a unit that ends with this test.
    mapper.releaseParameterTree(unit->parameterTree().get());
    knob.reset();
}

// --- Modes --------------------------------------------------------------------------------

TEST_F(QXKnobTest, TouchDownGoesToTheFirstModeOnInOrderInfoRoutingMapping) {
    struct Case {
        bool info, routing, mapping;
        const char* expected;
    };
    // The first three rows switch the modes off one by one from the top, which gives the order of
    // precedence. The next two test a mode alone, and the last shows that a touch without a mode
    // starts a drag.
    const Case cases[] = {
        {true, true, true, "info"},     {false, true, true, "routing"}, {false, false, true, "mapping"},
        {true, false, false, "info"},   {false, true, false, "routing"}, {false, false, false, "begin"},
    };
    for (const Case& c : cases) {
        auto knob = addKnob();
        KnobTestModeDelegate modes;
        KnobTestDelegate delegate;
        knob->setDelegate(&delegate);
        knob->setInfoDelegate(&modes);
        knob->setRoutingDelegate(&modes);
        knob->setMappingDelegate(&modes);
        knob->setInfoModeEnabled(c.info);
        knob->setRoutingModeEnabled(c.routing);
        knob->setMappingModeEnabled(c.mapping);
        window.touchDown(1, {150, 150});
        window.touchUp(1, {150, 150});
        // Joins what the modes heard with the first word of the tracking delegate, so the front is
        // whatever the touch reached, and an ordinary drag shows as begin.
        std::vector<std::string> heard = modes.log;
        if (!delegate.log.empty()) heard.push_back(delegate.log.front());
        EXPECT_EQ(heard.front(), c.expected) << c.info << c.routing << c.mapping;
        // Read after the lift, when a real drag is still in its grace time. A touch that went to a
        // mode never began tracking.
        EXPECT_EQ(knob->isTracking(), std::string(c.expected) == "begin");
        knob->removeFromSuperview();
        // Lets the grace time run out before the next round.
        advance(1);
    }
    // A nil delegate in a mode hears nothing and nothing fails.
    auto knob = addKnob();
    knob->setInfoModeEnabled(true);
    window.touchDown(1, {150, 150});
    window.touchUp(1, {150, 150});
}

// A drag leaves its tracking point behind; a touch in a mode later must not drag from it.
TEST_F(QXKnobTest, TouchInAModeNeverChangesTheValue) {
    for (int mode = 0; mode < 3; ++mode) {
        auto p = makeParameter(0, 1, ParameterUnit::Generic, 0.5f);
        auto knob = addKnob();
        KnobTestModeDelegate modes;
        knob->setInfoDelegate(&modes);
        knob->setRoutingDelegate(&modes);
        knob->setMappingDelegate(&modes);
        knob->setAuParameter(p.get(), true);
        // An ordinary drag first, so the knob has a last touch point to remember. The second that
        // follows ends its grace time.
        window.drag({150, 190}, {150, 110}, 4);
        advance(1);
        // Knob and parameter are brought to the same 0.95, away from both ends, so a stray drag
        // could move the value up or down. The log is made afterwards and starts empty.
        knob->setValue(0.95, false, false, false);
        p->setValue(0.95f);
        AutomationLog log(*p);
        if (mode == 0) knob->setInfoModeEnabled(true);
        if (mode == 1) knob->setRoutingModeEnabled(true);
        if (mode == 2) knob->setMappingModeEnabled(true);
        window.touchDown(1, {150, 150});
        // A small move and then a large one, so that neither a threshold nor a first step that is
        // skipped could hide a change.
        window.touchMove(1, {150, 149});
        window.touchMove(1, {150, 120});
        window.touchUp(1, {150, 120});
        advance(1);
        EXPECT_FLOAT_EQ(knob->value(), 0.95f) << "mode " << mode;
        EXPECT_FLOAT_EQ(p->value(), 0.95f) << "mode " << mode;
        EXPECT_TRUE(log.events.empty()) << "mode " << mode;
        // The mode hears of the touch once, when the finger lands; the moves and the lift add
        // nothing.
        EXPECT_EQ(modes.log.size(), 1u);
        knob->removeFromSuperview();
    }
}

TEST_F(QXKnobTest, UnboundKnobInMappingModeShowsNothingAndAPseudoAddressItsMapping) {
    auto knob = addKnob();
    knob->setMappingModeEnabled(true);
    // With neither a parameter nor an address there is nothing to look up, so the line is empty
    // and does not show the dashes of an unmapped control.
    EXPECT_EQ(knob->valueLineText(), "");
    plat::RecordingContext ctx({100, 100});
    knob->draw(ctx, knob->bounds());
    for (const std::string& text : ctx.texts()) EXPECT_TRUE(text == "CC" || text.empty()) << text;
    // An address alone is enough for the lookup, so a control without a parameter can be mapped as
    // well.
    knob->setMappingAddress(987654);  // a pseudo address nothing maps
    EXPECT_EQ(knob->valueLineText(), "--");
}

TEST_F(QXKnobTest, EachModeSetterSwitchesTheDoubleTapByItsOwnFlag) {
    auto knob = addKnob();
    knob->setInfoModeEnabled(true);
    EXPECT_FALSE(knob->doubleTapGesture()->isEnabled());
    // Info mode is still on at this point, and yet the double tap comes back: the setter called
    // last decides.
    knob->setRoutingModeEnabled(false);  // looks at its own flag only
    EXPECT_TRUE(knob->doubleTapGesture()->isEnabled());
    knob->setMappingModeEnabled(true);
    EXPECT_FALSE(knob->doubleTapGesture()->isEnabled());
}

TEST_F(QXKnobTest, MappingModeShowsTheMappedControlChangeOrDashes) {
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    // Set before the knobs are made, because they find their controller numbers through the shared
    // mapper.
    mapper.setParameterTree(unit->parameterTree());
    plat::Parameter* mapped = nullptr;
    plat::Parameter* unmapped = nullptr;
    for (plat::Parameter* p : unit->parameterTree()->allParameters()) {
        if (p->identifier() == "lfoFreq") mapped = p;
        if (p->identifier() == "osc1Pan") unmapped = p;
    }
    ASSERT_NE(mapped, nullptr);
    ASSERT_NE(unmapped, nullptr);
    // Moving the unmapped parameter's CCs to the mapped one, then 74 to it, leaves only 74.
    for (std::int32_t cc = mapper.controlForMapping(unmapped->address()); cc >= 0;
         cc = mapper.controlForMapping(unmapped->address()))
        mapper.setMapping(cc, mapped->address());
    mapper.setMapping(74, mapped->address());
    // The rest of the test relies on this mapping, so it stops here if the mapper settled on
    // another controller.
    ASSERT_EQ(mapper.controlForMapping(mapped->address()), 74);
    for (int uiSize : {0, 1}) {
        QXKnob knob({0, 0, 100, 100}, 1);
        knob.setUiSize(uiSize);
        knob.setAuParameter(mapped, true);
        knob.setMappingModeEnabled(true);
        plat::RecordingContext ctx({100, 100});
        knob.draw(ctx, knob.bounds());
        // The whole list is compared, so a unit or a parameter name drawn next to the number would
        // fail.
        EXPECT_EQ(ctx.texts(), (std::vector<std::string>{"74", "CC"}));  // no unit line
        // Bound to another parameter while the mode is on, the knob must look up the new address
        // and not keep the 74.
        knob.setAuParameter(unmapped, true);
        EXPECT_EQ(knob.valueLineText(), "--");
        knob.setMappingModeEnabled(false);
        // With the mode off the same line goes back to the parameter's value.
        EXPECT_NE(knob.valueLineText(), "--");
    }
    mapper.releaseParameterTree(unit->parameterTree().get());
}

TEST_F(QXKnobTest, SecondaryClickAsksTheRoutingDelegateForItsMenuAndShowsNone) {
    auto knob = addKnob();
    // The click counts as handled even though nobody answers it.
    EXPECT_TRUE(window.secondaryClick({150, 150}));  // no delegate: nothing, and no system menu
    KnobTestModeDelegate modes;
    knob->setRoutingDelegate(&modes);
    EXPECT_TRUE(window.secondaryClick({150, 150}));
    EXPECT_EQ(modes.log, (std::vector<std::string>{"menu"}));
    // Called directly, the long press asks for the same menu, which makes the second entry.
    knob->longPress();
    EXPECT_EQ(modes.log.size(), 2u);
}

// A touch held still past the long-press time tells the knob's delegate, asks for the menu and
// leaves the value where it was; where no menu opens the held touch stays a drag.
TEST_F(QXKnobTest, LongPressOpensTheRoutingMenuOnlyWhereOneOpensAndNeverMovesTheValue) {
    struct Case {
        const char* name;
        bool supported, delegate, hasMenu, routingMode;
        double nudge;  // points moved up before the hold
        bool menu;
    };
    // The first two rows open the menu, the second after a move of 4 points. A move of 20 points
    // makes the touch a drag, and the other rows each take away one condition: support, delegate,
    // a menu to show, or being outside routing mode.
    const Case cases[] = {
        {"held still", true, true, true, false, 0, true},
        {"nudged within the allowed movement", true, true, true, false, 4, true},
        {"dragged first", true, true, true, false, 20, false},
        {"not supported", false, true, true, false, 0, false},
        {"no routing delegate", true, false, true, false, 0, false},
        {"destination without sources", true, true, false, false, 0, false},
        {"routing mode", true, true, true, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = makeParameter(0, 10, ParameterUnit::Generic, 5);  // one per ten points
        auto knob = addKnob();
        KnobTestModeDelegate modes;
        KnobTestDelegate tracking;
        modes.hasMenu = c.hasMenu;
        knob->setDelegate(&tracking);
        knob->setAuParameter(p.get(), true);
        // Switched on first and then to the row's value, so the unsupported row tests that the
        // press can be taken away again.
        knob->setSupportsLongPress(true);
        knob->setSupportsLongPress(c.supported);
        EXPECT_EQ(knob->supportsLongPress(), c.supported);
        if (c.delegate) knob->setRoutingDelegate(&modes);
        knob->setRoutingModeEnabled(c.routingMode);
        window.touchDown(1, {150, 150});
        if (c.nudge > 0) window.touchMove(1, {150, 150 - c.nudge});
        // Read after the nudge and before the hold. For the row dragged first it is 5 + 20 / 10 =
        // 7.
        const float held = p->value();
        // Longer than the press needs, with the finger still down.
        advance(0.6);
        const long menus = std::count(modes.log.begin(), modes.log.end(), std::string("menu"));
        EXPECT_EQ(menus, c.menu ? 1 : 0);
        // The knob's delegate hears of every recognised press, before the menu opens.
        EXPECT_EQ(std::count(tracking.log.begin(), tracking.log.end(), std::string("long")), menus);
        // Then the finger moves 20 points up: only a touch the menu did not take turns the knob.
        window.touchMove(1, {150, 130 - c.nudge});
        window.touchUp(1, {150, 130 - c.nudge});
        advance(1);
        // Where the menu opened the value is back at 5, also in the row where the nudge of 4
        // points could have moved it. In routing mode the touch never became a drag.
        if (c.menu || c.routingMode) {
            EXPECT_FLOAT_EQ(knob->value(), 5);
            EXPECT_FLOAT_EQ(p->value(), 5);
        } else {
            // The 20 points up add two increments of 1 to what was held, so the row dragged first
            // ends at 7 + 2 = 9.
            EXPECT_NEAR(p->value(), held + 2, 1e-4);
        }
        knob->removeFromSuperview();
    }
}

// --- Double tap ---------------------------------------------------------------------------

TEST_F(QXKnobTest, DoubleTapRestoresTheDefaultOrCentres) {
    struct Case {
        float min, max, defaultValue;
        bool bound;
        float expected;
    };
    const Case cases[] = {
        {0, 100, 30, true, 30},   // restored
        {0, 100, 100, true, 50},  // default at the maximum: centred
        {-1, 1, 1, true, 0},      // bipolar centre
        {0, 100, 30, false, 50},  // unbound: the parameter's ends read 0, so it centres
    };
    for (const Case& c : cases) {
        auto p = makeParameter(c.min, c.max, ParameterUnit::Generic, c.defaultValue);
        auto knob = addKnob();
        if (c.bound) knob->setAuParameter(p.get(), true);
        if (!c.bound) {
            // Without a parameter the range has to be set by hand, so the knob has a middle to go
            // to.
            knob->setMaxValue(c.max);
            knob->setMinValue(c.min);
        }
        // Starts at nine tenths of the range, 90 on 0 to 100 and 0.8 on -1 to 1, which is none of
        // the expected results.
        knob->setValue(c.min + (c.max - c.min) * 0.9, false, false, false);
        window.tap({150, 150});
        // The pause of 0.1 seconds keeps the two taps close enough to count as one double tap.
        advance(0.1);
        window.tap({150, 150});
        advance(0.1);
        const float expected = c.expected;
        EXPECT_FLOAT_EQ(knob->value(), expected) << c.min << ".." << c.max << " default " << c.defaultValue;
        // The pointer follows at once, centred or restored.
        EXPECT_NEAR(knob->rotation(), 0.5 + QXKnob::kRotationRange * (expected - c.min) / (c.max - c.min), 1e-5);
        if (c.bound) {
            EXPECT_FLOAT_EQ(p->value(), expected);
        }
        knob->removeFromSuperview();
    }
}

// --- Texts --------------------------------------------------------------------------------

TEST_F(QXKnobTest, ValueTextsByUnitTypeAndFormat) {
    struct Case {
        ParameterUnit unit;
        float min, max;
        const char* suffix;
        std::vector<std::string> strings;
        int type;  // -1: as bound
        const char* format;
        double value;
        const char* text;
    };
    const std::vector<std::string> notes{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // A large value is shortened with k when the suffix is empty, 5000 to 5.0k, and written out
    // when the suffix is Hz. Small values keep more decimals: 0.05, 4.4, 12. Names count from the
    // minimum, so 2 on a range from 1 is the second name, B. Note 25 is 2 * 12 + 1: index 1 is C#
    // and the octave shown is 2 + 1 = 3.
    const Case cases[] = {
        {ParameterUnit::Hertz, 20, 20000, "", {}, -1, nullptr, 5000, "5.0k"},
        {ParameterUnit::Hertz, 20, 20000, "Hz", {}, -1, nullptr, 5000, "5000"},
        {ParameterUnit::Hertz, 20, 20000, "", {}, -1, nullptr, 800, "800"},
        {ParameterUnit::Hertz, 0.01f, 25, "", {}, -1, nullptr, 0.05, "0.05"},
        {ParameterUnit::Hertz, 0.01f, 25, "", {}, -1, nullptr, 4.4, "4.4"},
        {ParameterUnit::Hertz, 0.01f, 25, "hz", {}, -1, nullptr, 12, "12"},
        {ParameterUnit::Percent, 0, 100, "%", {}, -1, nullptr, 50, "50"},
        {ParameterUnit::Milliseconds, 0, 500, "ms", {}, -1, nullptr, 250, "250"},
        {ParameterUnit::Decibels, -60, 6, "dB", {}, -1, nullptr, -3.26, "-3.3"},
        {ParameterUnit::Generic, 0, 5000, "", {}, -1, nullptr, 2500, "2.5k"},
        {ParameterUnit::Generic, 0, 5000, "", {}, -1, nullptr, 0.5, "0.5"},
        {ParameterUnit::Generic, 0, 5000, "", {}, -1, nullptr, 12, "12"},
        {ParameterUnit::Indexed, 0, 3, "", {"A", "B", "C", "D"}, -1, nullptr, 2, "C"},
        {ParameterUnit::Indexed, 1, 3, "", {"A", "B", "C"}, -1, nullptr, 2, "B"},
        {ParameterUnit::Indexed, 0, 5, "", {"A", "B", "C"}, -1, nullptr, 4, "4"},  // beyond the names
        {ParameterUnit::Indexed, 0, 5, "", {}, -1, nullptr, 3, "3"},
        {ParameterUnit::Generic, 0, 127, "", notes, QXKnob::kNoteNames, nullptr, 25, "C#3"},
        {ParameterUnit::Generic, 0, 127, "", {}, QXKnob::kNoteNames, nullptr, 25, "25"},  // no names: the number
        {ParameterUnit::Generic, 0, 1, "", {}, -1, "%.3f", 0.5, "0.500"},
        {ParameterUnit::Generic, 0, 1, "", {}, -1, "%s%n%d", 0.5, "0.5"},  // unsafe format: refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text);
        auto p = makeParameter(c.min, c.max, c.unit, c.min, c.suffix, 0, c.strings);
        QXKnob knob({0, 0, 60, 60}, 1);
        knob.setAuParameter(p.get(), true);
        // Comes after the binding, which derives a type of its own and would overwrite this one.
        if (c.type >= 0) knob.setType(c.type);
        // The names are set directly as well, so the rows with a forced type have them whatever
        // the binding took over.
        if (!c.strings.empty()) knob.setDisplayValues(c.strings);
        if (c.format) knob.setLabelFormat(std::string(c.format));
        EXPECT_EQ(knob.valueText(c.value), c.text);
    }
}

TEST_F(QXKnobTest, StatusLabelShowsNameAndValueForTwoSecondsThenRestores) {
    struct Case {
        bool showsName, lineBreak;
        const char* text;
    };
    // The percent sign follows the number when the value stands alone or on the name's line, and
    // is left out when the name has a line to itself. The name is shown in capitals.
    const Case cases[] = {{false, false, "60%"}, {true, true, "CUTOFF:\n60"}, {true, false, "CUTOFF: 60%"}};
    for (const Case& c : cases) {
        auto p = makeParameter(0, 100, ParameterUnit::Percent, 50, "%");
        auto status = std::make_shared<QXLabel>();
        // The text that was there before is what the label has to show again at the end.
        status->setText(std::string("Preset 1"));
        auto knob = addKnob();
        knob->setAuParameter(p.get(), true);
        knob->setDisplayLabel(status);
        knob->setDisplayLabelShowsName(c.showsName);
        knob->setDisplayLabelLineBreakAfterName(c.lineBreak);
        window.touchDown(1, {150, 150});
        window.touchMove(1, {150, 140});
        window.touchUp(1, {150, 140});
        EXPECT_EQ(status->text(), std::string(c.text));
        // stringValue gives the bare number, whatever the label adds to it.
        EXPECT_EQ(knob->stringValue(), "60");
        // Just past the two seconds for which the value may stay.
        advance(2.01);
        EXPECT_EQ(status->text(), std::string("Preset 1"));
        knob->removeFromSuperview();
    }
}

TEST_F(QXKnobTest, APlainStatusLabelGetsTheTextWithoutATimeLimit) {
    auto p = makeParameter(0, 100, ParameterUnit::Percent, 50, "%");
    // A plain label in place of the QXLabel of the test above. It keeps the value until the knob
    // is told to put the old text back.
    auto status = std::make_shared<plat::Label>();
    status->setText("Preset 1");
    auto knob = addKnob();
    knob->setAuParameter(p.get(), true);
    knob->setDisplayLabel(status);
    window.drag({150, 150}, {150, 140}, 1);
    EXPECT_EQ(status->text(), "60%");
    // Longer than the two seconds of the timed label, so a time limit would show here.
    advance(3);
    EXPECT_EQ(status->text(), "60%");
    knob->resetDisplayLabel();
    EXPECT_EQ(status->text(), "Preset 1");
}

TEST_F(QXKnobTest, ImageLookLabelsFollowTheNameAndValue) {
    auto p = makeParameter(0, 100, ParameterUnit::Percent, 50);
    auto knob = addKnob(0);
    knob->setAuParameter(p.get(), true);
    // The binding writes the parameter's name in capitals, while a name set by hand below stays as
    // given.
    EXPECT_EQ(knob->titleLabel()->text(), std::string("CUTOFF"));
    knob->setLabel("Drive");  // no status label: the name as given
    EXPECT_EQ(knob->titleLabel()->text(), std::string("Drive"));
    knob->setLabelShowsValue(true);
    KnobTestDelegate delegate;
    // Set before the delegate is handed over, so the knob finds the answer whenever it asks.
    delegate.shadow = 3;
    knob->setDelegate(&delegate);
    window.drag({150, 150}, {150, 140}, 1);
    // With labelShowsValue on, the title gives up the name and shows the value after the drag.
    EXPECT_EQ(knob->titleLabel()->text(), std::string("60"));
    // 60 % of 127 is 76.2, shown as 76.
    EXPECT_EQ(knob->valueLabel()->text(), std::string("76"));  // 0..127 of 60 %
    EXPECT_EQ(knob->shadowType(), 3);
    knob->setLabelHidden(true);
    EXPECT_TRUE(knob->titleLabel()->isHidden());
}

// --- Pulse --------------------------------------------------------------------------------

TEST_F(QXKnobTest, PulsePeriodByUnitAndNoPulseForZeroOrNonFinitePeriods) {
    struct Case {
        bool bound;
        ParameterUnit unit;
        float value;
        std::optional<float> answer;
        double period;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Hertz gives one over the value, 1 / 2 = 0.5 seconds; milliseconds are divided by 1000, 250
    // to 0.25; seconds are taken as they are. Other units and unbound knobs ask the delegate, and
    // no answer means 0. Zero hertz would give an endless period and a NaN answer no usable one,
    // so both count as 0.
    const Case cases[] = {
        {true, ParameterUnit::Hertz, 2, std::nullopt, 0.5},       {true, ParameterUnit::Milliseconds, 250, std::nullopt, 0.25},
        {true, ParameterUnit::Seconds, 3, std::nullopt, 3},       {true, ParameterUnit::Indexed, 2, 1.5f, 1.5},
        {true, ParameterUnit::Indexed, 2, std::nullopt, 0},       {true, ParameterUnit::Hertz, 0, std::nullopt, 0},
        {true, ParameterUnit::Milliseconds, 0, std::nullopt, 0}, {false, ParameterUnit::Generic, 0, nan, 0},
        {false, ParameterUnit::Generic, 0, 0.8f, 0.8},
    };
    for (const Case& c : cases) {
        // The range reaches 1000 so that the 250 milliseconds fit into it without being clamped.
        auto p = makeParameter(0, 1000, c.unit, c.value);
        auto knob = addKnob();
        KnobTestDelegate delegate;
        delegate.pulse = c.answer;
        knob->setDelegate(&delegate);
        if (c.bound) knob->setAuParameter(p.get(), true);
        EXPECT_NEAR(knob->pulsePeriod(), c.period, 1e-6);
        knob->startPulsing();
        // Starting with a period of 0 must not animate at all, as a cycle without length would
        // restart at once.
        EXPECT_EQ(knob->bgView()->hasAnimations(), c.period > 0);
        knob->stopPulsing();
        // The delegate ends with this round, so the knob lets go of it first.
        knob->setDelegate(nullptr);
        knob->removeFromSuperview();
        advance(2);
    }
}

TEST_F(QXKnobTest, PulseBreathesTheDiscUntilStoppedAndARestartRunsOneChain) {
    auto p = makeParameter(0, 10, ParameterUnit::Seconds, 1);
    auto knob = addKnob();
    knob->setAuParameter(p.get(), true);
    // Started once and restarted twice. If each call left its own chain running, stopping would
    // have to end three.
    knob->startPulsing();
    knob->updatePulsingRate();
    knob->updatePulsingRate();
    advance(0.5);
    // alpha already holds the value the animation is heading for, while presentationAlpha below is
    // what is on screen on the way there.
    EXPECT_NEAR(knob->bgView()->alpha(), 0.05, 1e-9);  // on its way back down
    advance(0.25);
    EXPECT_GT(knob->bgView()->presentationAlpha(), 0.05);
    // 1.05 seconds have passed in all, just beyond the period of 1, so an animation now belongs to
    // the second cycle.
    advance(0.3);
    EXPECT_TRUE(knob->bgView()->hasAnimations());  // the next cycle
    knob->stopPulsing();
    // Longer than a whole period, so a chain that had survived the stop would have started again
    // by now.
    advance(1.1);
    EXPECT_FALSE(knob->bgView()->hasAnimations());
    EXPECT_NEAR(knob->bgView()->alpha(), 0.05, 1e-9);
}

// --- Drawing ------------------------------------------------------------------------------

struct KnobTestTick {
    double inner, outer;  // distances from the centre
};

// Each tick is two path elements, the start and the end of a line, so the loop takes them in pairs
// and turns both points into distances from the centre. The condition needs a full pair and ends
// cleanly on an empty path.
std::vector<KnobTestTick> knobTestTicks(const plat::RecordingContext::Operation& stroke, plat::Point c) {
    std::vector<KnobTestTick> ticks;
    const auto& e = stroke.path.elements();
    for (std::size_t i = 0; i + 1 < e.size(); i += 2) {
        const plat::Point a = e[i].points[0], b = e[i + 1].points[0];
        ticks.push_back({std::hypot(a.x - c.x, a.y - c.y), std::hypot(b.x - c.x, b.y - c.y)});
    }
    return ticks;
}

TEST_F(QXKnobTest, TickMarksPutMajorTicksByUnit) {
    struct Case {
        ParameterUnit unit;
        float max;
        int majors;
    };
    const Case cases[] = {
        {ParameterUnit::Percent, 100, 8},   // k = 16, 24, ... 72
        {ParameterUnit::Generic, 1, 13},    // k = 15, 20, ... 75
        {ParameterUnit::Indexed, 3, 4},     // 90 / 5 = 18: k = 18, 36, 54, 72
        {ParameterUnit::Indexed, 100, 0},   // more than 89 steps: no major interval
    };
    for (const Case& c : cases) {
        auto p = makeParameter(0, c.max, c.unit, 0);
        QXKnob knob({0, 0, 100, 100}, 1);
        knob.setAuParameter(p.get(), true);
        plat::RecordingContext ctx({100, 100});
        knob.draw(ctx, knob.bounds());
        const auto strokes = ctx.all("stroke");
        ASSERT_FALSE(strokes.empty());
        // The ticks are the first stroke drawn; the track and the value arc come after them.
        const auto ticks = knobTestTicks(strokes.front(), {50, 50});
        // The number of ticks is the same for each unit; what changes is how many of them are
        // long.
        EXPECT_EQ(ticks.size(), 69u);
        int majors = 0;
        for (const auto& t : ticks) {
            EXPECT_NEAR(t.outer, 50, 1e-6);
            // A major tick starts at 42.5 and ends at the rim, 50, so it is 7.5 long. The others
            // start elsewhere and are not counted.
            if (std::abs(t.inner - 42.5) < 1e-6) ++majors;
        }
        EXPECT_EQ(majors, c.majors) << static_cast<int>(c.unit) << " " << c.max;
        EXPECT_EQ(strokes.front().state.lineWidth, 1.0);
    }
}

// atan2 gives -180 to 180 degrees, and the negative half is lifted by a full turn. As y grows
// downwards on screen, the angles run clockwise: a point straight above the centre gives -90 and
// so 270.
double knobTestAngle(plat::Point p, plat::Point c) {
    double a = std::atan2(p.y - c.y, p.x - c.x);
    return a < 0 ? a + 2 * kKnobTestPi : a;
}

TEST_F(QXKnobTest, ValueArcRunsFromTheStartOrFromTheTopForBipolarKnobs) {
    struct Case {
        float min, max, value;
        bool arc;
        double startDegrees, endDegrees;  // screen angles, 0 right, clockwise
    };
    // The sweep runs 270 degrees clockwise from 135, at the lower left, to 45, at the lower right,
    // with the top at 270. Half of a 0 to 1 range ends at 135 + 0.5 * 270 = 405 - 135 = 270. A
    // bipolar knob starts from the top in either direction, and at 0 there is nothing to draw.
    const Case cases[] = {
        {-1, 1, 0, false, 0, 0},
        {-1, 1, -1, true, 135, 270},
        {-1, 1, 1, true, 270, 45},
        {0, 1, 0.5, true, 135, 270},
        {0, 1, 1, true, 135, 45},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " at " << c.value);
        auto p = makeParameter(c.min, c.max, ParameterUnit::Generic, c.value);
        QXKnob knob({0, 0, 120, 120}, 1);
        knob.setAuParameter(p.get(), true);
        plat::RecordingContext ctx({120, 120});
        knob.draw(ctx, knob.bounds());
        const auto strokes = ctx.all("stroke");
        // The arc is left out altogether when it has no length, so the number of strokes shows
        // whether one was drawn.
        ASSERT_EQ(strokes.size(), c.arc ? 3u : 2u);  // ticks, track, value arc
        EXPECT_NEAR(strokes[1].state.lineWidth, 10.0, 1e-9);
        if (!c.arc) continue;
        const auto& e = strokes[2].path.elements();
        const plat::Point first = e.front().points[0];
        // A curve stores two control points before its end point, so its end is points[2]; other
        // elements have theirs in points[0].
        const plat::Point last = e.back().kind == plat::Path::Kind::curve ? e.back().points[2] : e.back().points[0];
        EXPECT_NEAR(knobTestAngle(first, {60, 60}) * 180 / kKnobTestPi, c.startDegrees, 0.5);
        EXPECT_NEAR(knobTestAngle(last, {60, 60}) * 180 / kKnobTestPi, c.endDegrees, 0.5);
        // Half the width less the line width: 60 - 10 = 50.
        EXPECT_NEAR(std::hypot(first.x - 60, first.y - 60), 50, 1e-6);  // at radius - line width
    }
}

// A long name stays on one line above the value, in a smaller font, for both sizes.
TEST_F(QXKnobTest, LongNamesShrinkToOneLineClearOfTheValue) {
    auto p = makeParameter(0, 1, ParameterUnit::Generic, 0.8f);
    for (int uiSize : {0, 1}) {
        SCOPED_TRACE(uiSize);
        QXKnob knob({0, 0, 70, 70}, 1);
        knob.setUiSize(uiSize);
        knob.setAuParameter(p.get(), true);
        knob.setLabel("OSC1 Level");
        plat::RecordingContext ctx({70, 70});
        knob.draw(ctx, knob.bounds());
        const auto texts = ctx.all("text");
        ASSERT_EQ(texts.size(), 2u);  // the value, then the name (no unit)
        const auto& value = texts.front();
        const auto& title = texts.back();
        EXPECT_EQ(title.text, "OSC1 Level");
        // Measures one line in the font the name would have had, 70 / 10 = 7 points for size 0 and
        // 70 / 7 = 10 for size 1. The sample has a capital and a descender, so its height is that
        // of a full line.
        plat::TextAttributes unshrunk;
        unshrunk.font = plat::Font::systemFont(uiSize == 0 ? 70.0 / 10 : 70.0 / 7, plat::FontWeight::light);
        const double line = plat::AttributedString("Xg", unshrunk).size().height;
        EXPECT_LE(title.bounds.height(), line + 0.5);  // one line, at most the unshrunk height
        if (uiSize == 0) {
            EXPECT_LT(title.bounds.height(), line - 0.5);  // 30 points of box: the font shrank
            EXPECT_LE(title.bounds.maxY(), value.bounds.minY() + 0.5);
            // The name may use 70 - 40 = 30 points here, too narrow for it at 7 points, so it has
            // to shrink rather than wrap.
            EXPECT_LE(title.bounds.width(), 70 - 40 + 0.5);
        }
    }
}

TEST_F(QXKnobTest, CompactKnobsDrawAFullDiscAndTheNameAtTheBottom) {
    auto p = makeParameter(0, 100, ParameterUnit::Percent, 40, "%");
    for (int uiSize : {0, 1}) {
        QXKnob knob({0, 0, 100, 100}, 1);
        knob.setUiSize(uiSize);
        knob.setAuParameter(p.get(), true);
        plat::RecordingContext ctx({100, 100});
        knob.draw(ctx, knob.bounds());
        // The order of the texts is fixed as value, unit, name, and the checks below take the last
        // one to be the name.
        EXPECT_EQ(ctx.texts(), (std::vector<std::string>{"40", "%", "Cutoff"}));
        const auto fills = ctx.all("fill");
        ASSERT_EQ(fills.size(), 1u);
        const plat::Rect disc = fills.front().bounds;
        const auto texts = ctx.all("text");
        if (uiSize == 0) {
            // A whole disc would be as high as it is wide, so a smaller height shows the cut.
            EXPECT_LT(disc.height(), disc.width() - 1);  // the bottom quarter cut by a chord
            EXPECT_LT(texts.back().bounds.maxY(), 50);
        } else {
            // Every point on the outline lies on the full circle of radius - W / 8.
            for (const auto& e : fills.front().path.elements()) {
                // A closing element carries no point of its own to measure.
                if (e.kind == plat::Path::Kind::close) continue;
                const plat::Point q = e.kind == plat::Path::Kind::curve ? e.points[2] : e.points[0];
                // 45 - 100 / 8 = 32.5 points from the centre. Measuring the outline point by point
                // would catch a chord that the bounds alone might hide.
                EXPECT_NEAR(std::hypot(q.x - 50, q.y - 50), 45 - 100.0 / 8, 1e-6);
            }
            EXPECT_NEAR(disc.height(), disc.width(), 0.5);
            EXPECT_NEAR(texts.back().bounds.maxY(), 100, 1.0);
            // Size 1 draws its first stroke at half the width that the tick test finds for the
            // default size.
            EXPECT_EQ(ctx.all("stroke").front().state.lineWidth, 0.5);
        }
    }
}

TEST_F(QXKnobTest, ImageLookDrawsBackgroundAndTurningShadowUnderItsTopImageAndGloss) {
    struct Case {
        ParameterUnit unit;
        float min;
        int shadowType;
        const char* background;
        double shift, r0, r1;
    };
    // The radii are fractions of the width of 80: 20 and 32 for shadow type 0, 13.33 and 36.36 for
    // type 1. The minimum of -1 in the second row makes the knob bipolar, which selects the other
    // background.
    const Case cases[] = {
        {ParameterUnit::Generic, 0, 0, "knob_background", 7, 80 / 4.0, 80 / 2.5},
        {ParameterUnit::Generic, -1, 1, "knob_background_bipolar", 20, 80 / 6.0, 80 / 2.2},
    };
    for (const Case& c : cases) {
        auto p = makeParameter(c.min, 1, c.unit, 0.5f);
        QXKnob knob({0, 0, 80, 80}, 0);
        knob.setAuParameter(p.get(), true);
        knob.setShadowType(c.shadowType);
        EXPECT_EQ(knob.backgroundImageName(), c.background);
        plat::RecordingContext ctx({80, 80});
        knob.draw(ctx, knob.bounds());
        const auto images = ctx.all("image");
        // Only the knob's own drawing is recorded here. Its top image is a subview, so the one
        // image found is the background.
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(ctx.count("clipToMask"), 1u);
        const auto gradients = ctx.all("radialGradient");
        ASSERT_EQ(gradients.size(), 1u);
        // The shift is read from the transform's vertical part, since the gradient is moved down
        // by it and not drawn at another centre.
        EXPECT_NEAR(gradients[0].state.ctm.ty, c.shift, 1e-9);
        EXPECT_NEAR(gradients[0].radii[0], c.r0, 1e-9);
        EXPECT_NEAR(gradients[0].radii[1], c.r1, 1e-9);
        EXPECT_TRUE(gradients[0].extension.beforeStart);
        EXPECT_FALSE(gradients[0].extension.afterEnd);
        // Subviews: title, top image, gloss, value label.
        ASSERT_EQ(knob.subviews().size(), 4u);
        EXPECT_EQ(knob.subviews()[2].get(), knob.highlightView());
        // The top image takes 56 of 80 points, seven tenths of the width, and sits in the middle
        // of the knob.
        EXPECT_EQ(knob.subviews()[1]->bounds().size, (plat::Size{56, 56}));
        EXPECT_EQ(knob.subviews()[1]->center(), (plat::Point{40, 40}));
    }
}

TEST_F(QXKnobTest, OverlayFollowsTheFingerInTheTopmostViewWhileDragging) {
    // The knob is nested, at 50 within a container at 50, so it starts at 100 in the window. An
    // overlay placed in the wrong view or in the wrong coordinates would be off by that much.
    auto container = std::make_shared<plat::View>(plat::Rect{50, 50, 300, 300});
    window.window().addSubview(container);
    auto knob = std::make_shared<QXKnob>(plat::Rect{50, 50, 100, 100}, 1, true);
    container->addSubview(knob);
    knob->setMaxValue(100);
    knob->setIncrement(10);
    window.touchDown(1, {160, 160});
    QXKnobOverlayView* overlay = knob->touchOverlay();
    ASSERT_NE(overlay->superview(), nullptr);
    EXPECT_EQ(overlay->superview(), &window.window());
    // The frame is reckoned from the touch in window coordinates, 75 to the left and 50 up, so the
    // finger does not cover it.
    EXPECT_EQ(overlay->frame(), (plat::Rect{160 - 75, 160 - 50, 25, 150}));
    window.touchMove(1, {165, 140});
    EXPECT_EQ(overlay->frame(), (plat::Rect{165 - 75, 140 - 50, 25, 150}));
    // 20 points up are two increments of 10, and 20 of 100 is 0.2. The 5 points sideways stay
    // within the knob and do not slow the drag.
    EXPECT_FLOAT_EQ(overlay->value(), 0.2f);
    window.touchUp(1, {165, 140});
    // Gone as soon as the finger lifts, without waiting for the grace time.
    EXPECT_EQ(overlay->superview(), nullptr);
}

TEST_F(QXKnobTest, CapabilitiesAnswerWhatTheEditorAsks) {
    auto knob = addKnob();
    // The casts start from the plain view type, because code that walks a view tree has nothing
    // more specific to ask.
    plat::View* view = knob.get();
    EXPECT_NE(dynamic_cast<QXParameterControl*>(view), nullptr);
    EXPECT_NE(dynamic_cast<QXInfoModeControl*>(view), nullptr);
    EXPECT_NE(dynamic_cast<QXRoutingModeControl*>(view), nullptr);
    EXPECT_NE(dynamic_cast<QXMappingModeControl*>(view), nullptr);
    EXPECT_NE(dynamic_cast<QXKnobDelegateTaker*>(view), nullptr);
    plat::View* plain = &window.window();
    // A view without the capability answers null, so a caller can tell the two apart by the cast
    // alone.
    EXPECT_EQ(dynamic_cast<QXParameterControl*>(plain), nullptr);
}

}  // namespace

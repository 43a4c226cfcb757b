// The LCD control: set-up in code and from a scene, value texts, binding by unit, steps with
// excludes and wrapping, drag, scroll, taps against drags, the enabled gate, the mapping display
// and the flicker with a seeded generator.
#include "ui/controls/QXLCDControl.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/widgets/ImageView.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLabel.h"

#include <gtest/gtest.h>

namespace {

using controls_test::makeParameter;
using plat::ParameterUnit;

// Both protocols write to one log, so a test can check the kind, the number and the order of calls
// together, and a call to the wrong delegate shows up as a wrong word.
class LCDTestDelegate : public QXLCDValueSelectDelegate, public QXLCDMappingDelegate {
public:
    void lcdControlDidReceiveTouch(QXLCDControl&) override { log.push_back("select"); }
    void lcdDidSelectForMapping(QXLCDControl&) override { log.push_back("mapping"); }
    std::vector<std::string> log;
};

// Starts at C because the tests take the name from the note modulo 12 and the octave from the note
// divided by 12, less one: 60 is index 0 and 5 - 1 = 4, so "C4".
const std::vector<std::string> kLCDTestNotes{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// Touches go through the offscreen window instead of straight to the control, so hit testing and
// touch delivery are part of what the drag and tap tests cover.
class QXLCDControlTest : public ::testing::Test {
protected:
    // A 100 x 60 control at (100, 100) in the window.
    std::shared_ptr<QXLCDControl> addLCD() {
        // In window coordinates the control covers x 100 to 200 and y 100 to 160. The touch point
        // (150, 130) used below is its centre, and a smaller y is a drag upwards.
        auto lcd = std::make_shared<QXLCDControl>(plat::Rect{100, 100, 100, 60});
        window.window().addSubview(lcd);
        return lcd;
    }
    // Time on the main queue moves by the given seconds. advance(0) moves no time but still lets
    // work that is already due run, which the observed parameter values need.
    void advance(double s) { plat::MainQueue::main().advanceBy(s); }

    // Declared before the window, so it is built first and destroyed last, and the window lives
    // wholly inside the environment.
    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{400, 400}};
};

// --- Set-up -------------------------------------------------------------------------------

TEST_F(QXLCDControlTest, MadeInCodeShowsPlaceholdersOnItsDefaultRangeAndPartsInOrder) {
    QXLCDControl lcd({0, 0, 100, 60});
    EXPECT_EQ(lcd.titleLabel()->text(), "N/A");
    EXPECT_EQ(lcd.displayLabel()->text(), "00");
    EXPECT_EQ(lcd.value(), 1.0);
    EXPECT_EQ(lcd.minValue(), 1.0);
    EXPECT_EQ(lcd.maxValue(), 127.0);
    EXPECT_EQ(lcd.increment(), 1.0f);
    EXPECT_TRUE(lcd.lcdEnabled());
    ASSERT_NE(lcd.bgView(), nullptr);
    EXPECT_EQ(lcd.displayLabel()->font().family(), "DSEG14 Classic");
    EXPECT_EQ(lcd.displayLabel()->font().size(), 14.0);
    // 0.7 of the display's 14 points. The product is not exact in binary, hence the tolerance,
    // while the 14 above is compared exactly.
    EXPECT_NEAR(lcd.titleLabel()->font().size(), 9.8, 1e-9);
    EXPECT_FALSE(lcd.hasDisplayLink());
    // The overlay stays in front of views added later; no part takes a touch.
    auto extra = std::make_shared<plat::View>(plat::Rect{0, 0, 10, 10});
    lcd.addSubview(extra);
    EXPECT_EQ(lcd.subviews().back().get(), lcd.overlayView());
    // The point lies under both the added view and the overlay, yet the control itself must be the
    // hit. At x = 150 the point is outside the width of 100 and nothing is hit.
    EXPECT_EQ(lcd.hitTest({5, 5}, nullptr), &lcd);
    EXPECT_EQ(lcd.hitTest({150, 5}, nullptr), nullptr);
}

TEST_F(QXLCDControlTest, ASceneSetsWhatTheSetUpReadsBeforeAwakeFromNib) {
    auto lcd = QXLCDControl::fromInterface({0, 0, 100, 60});
    // A control from a scene starts with a zero range and no labels. The properties set below are
    // only stored, and awakeFromNib builds the parts from them.
    EXPECT_EQ(lcd->value(), 0.0);
    EXPECT_EQ(lcd->maxValue(), 0.0);
    EXPECT_EQ(lcd->displayLabel(), nullptr);
    lcd->setBackgroundMode(1);
    lcd->setIsTitleHidden(true);
    lcd->setIsNumericReadout(true);
    lcd->setFontSize(20);
    lcd->setStringValue(std::string("120"));
    lcd->awakeFromNib();
    lcd->awakeFromNib();  // once only
    EXPECT_EQ(lcd->bgView(), nullptr);
    EXPECT_EQ(lcd->titleLabel(), nullptr);
    // Background mode 1 leaves out the plate and the hidden title leaves out its label, so two
    // parts remain. A second awakeFromNib that built the parts again would raise this count.
    EXPECT_EQ(lcd->subviews().size(), 2u);
    EXPECT_EQ(lcd->displayLabel()->font().family(), "DSEG7 Classic");
    EXPECT_EQ(lcd->displayLabel()->font().size(), 20.0);
    EXPECT_EQ(lcd->displayLabel()->text(), "120");
    lcd->setIsNumericReadout(false);  // read once, at set-up
    EXPECT_EQ(lcd->displayLabel()->font().family(), "DSEG7 Classic");
}

// A column's narrow display keeps its whole title, smaller, instead of cutting its end.
TEST_F(QXLCDControlTest, LongTitleShrinksToFitTheFace) {
    for (const char* title : {"REPEATS", "VARIATION"}) {
        SCOPED_TRACE(title);
        auto lcd = QXLCDControl::fromInterface({100, 100, 58, 54});
        // Set before awakeFromNib, when there is no title label yet, so the title also has to
        // survive until the set-up makes one.
        lcd->setTitle(std::string(title));
        lcd->awakeFromNib();
        window.window().addSubview(lcd);
        // Renders the window first, so that the displayed text and size read below belong to a
        // title that has been laid out in its real width.
        window.snapshot();
        // The displayed string must equal the full title: a shortened one would also pass the
        // width check below. The smaller displayed size then shows that shrinking made it fit.
        EXPECT_EQ(lcd->titleLabel()->displayedText().string(), title);
        EXPECT_LT(lcd->titleLabel()->displayedFontSize(), lcd->titleLabel()->font().size());
        EXPECT_LE(lcd->titleLabel()->displayedText().size().width, 58.0);
        // Takes the control out again so that the next title is not rendered in a window that
        // still holds this one.
        lcd->removeFromSuperview();
    }
}

// --- Value texts --------------------------------------------------------------------------

TEST_F(QXLCDControlTest, ValueTextsByRangeAndNamesWithNumbersForIndexesOutsideTheList) {
    struct Case {
        double min, max;
        std::vector<std::string> names;
        double value;
        std::string text;
    };
    const std::vector<std::string> abc{"A", "B", "C"};
    // Without names, 0..127 rounds to a whole number and 0..1 shows one decimal. With names, the
    // index counts from the minimum, so 1 in 1..3 is "A". Notes use the whole part: 23.9 is 23,
    // index 11 in octave 0, "B0". The 0..2 list rounds, so 1.6 gives "C", while in 0..1 a value of
    // 0.7 is still "Off". An index outside the list falls back to the number.
    const Case cases[] = {
        {0, 127, {}, 63.5, "64"},
        {0, 127, {}, -2.5, "-3"},  // halves away from zero
        {0, 127, kLCDTestNotes, 60, "C4"},
        {0, 127, kLCDTestNotes, 0, "C-1"},
        {0, 127, kLCDTestNotes, 13, "C#0"},
        {0, 127, kLCDTestNotes, 1, "C#-1"},  // octaves floored: notes 1 to 11 lie in octave -1
        {0, 127, kLCDTestNotes, 11, "B-1"},
        {0, 127, kLCDTestNotes, 23.9, "B0"},
        {0, 127, kLCDTestNotes, 24, "C1"},
        {0, 127, kLCDTestNotes, -3, "-3"},
        {0, 2, abc, 1.6, "C"},
        {1, 3, abc, 1, "A"},
        {0, 2, abc, 5, "5"},
        {1, 3, abc, 0, "0"},
        {0, 1, {}, 0.26, "0.3"},
        {0, 1, {"Off", "On"}, 1, "On"},
        {0, 1, {"Off", "On"}, 0.7, "Off"},
        {0, 1, {"Off", "On"}, -1, "-1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " names " << c.names.size() << " value " << c.value);
        QXLCDControl lcd({0, 0, 100, 60});
        lcd.setMinValue(c.min);
        lcd.setMaxValue(c.max);
        lcd.setDisplayValues(c.names);
        // Set last, when the range and the names that decide the text are in place. setValue does
        // not clamp, which is why rows with values such as -3 or 5 can expect a text for a value
        // outside the range.
        lcd.setValue(c.value);
        EXPECT_EQ(lcd.displayLabel()->text(), c.text);
    }
}

// --- Binding ------------------------------------------------------------------------------

TEST_F(QXLCDControlTest, BindingTakesRangeNamesTitleAndAnIncrementByUnit) {
    // The steps are chained: afterDown is the value after one step up and then one down, not after
    // a step down from the start.
    struct Case {
        ParameterUnit unit;
        float min, max, value;
        std::vector<std::string> names;
        float increment;
        std::string text;
        double afterUp, afterDown;
    };
    // The increment is not always the size of a step. The first row has an increment of 0.5, yet
    // up() goes a whole index from 1 to 2. In the generic 0..1 row the step is the increment
    // itself, 0.5 to 0.6.
    const Case cases[] = {
        {ParameterUnit::Indexed, 0, 2, 1, {"Saw", "Square", "Sine"}, 0.5f, "SQUARE", 2, 1},
        {ParameterUnit::Generic, 0, 1, 0.5f, {}, 0.1f, "0.5", 0.6, 0.5},
        {ParameterUnit::Boolean, 0, 1, 0, {}, 1.0f, "0.0", 1, 0},
        // An indexed parameter whose maximum is 1 steps down by the whole step it steps up by.
        {ParameterUnit::Indexed, 0, 1, 0, {"Off", "On"}, 0.5f, "OFF", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << static_cast<int>(c.unit));
        auto p = makeParameter(c.min, c.max, c.unit, c.value, {}, 0, c.names);
        QXLCDControl lcd({0, 0, 100, 60});
        // The second argument lets the control write to the parameter, so p must follow both steps
        // below.
        lcd.setAuParameter(p.get(), true);
        EXPECT_EQ(lcd.increment(), c.increment);
        EXPECT_EQ(lcd.titleLabel()->text(), "CUTOFF");
        std::string text = lcd.displayLabel()->text();
        // Makes the comparison blind to case. The cast to unsigned char is needed because toupper
        // is undefined for negative char values.
        for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_EQ(text, c.text);
        lcd.up();
        EXPECT_NEAR(lcd.value(), c.afterUp, 1e-6);
        EXPECT_NEAR(p->value(), c.afterUp, 1e-6);
        lcd.down();
        EXPECT_NEAR(lcd.value(), c.afterDown, 1e-6);
        EXPECT_NEAR(p->value(), c.afterDown, 1e-6);
    }
    // Names stay from an earlier binding when the new parameter has none.
    auto named = makeParameter(0, 2, ParameterUnit::Indexed, 0, {}, 0, {"A", "B", "C"});
    // Starts at 2 and brings no names, so the "C" expected below can only be index 2 of the list
    // that the first binding left behind.
    auto plain = makeParameter(0, 2, ParameterUnit::Indexed, 2);
    QXLCDControl lcd({0, 0, 100, 60});
    lcd.setAuParameter(named.get(), true);
    lcd.setAuParameter(plain.get(), true);
    EXPECT_EQ(lcd.displayLabel()->text(), "C");
}

// The flags after the parameter are write, then observe. The first half binds with observing only
// and the second half with writing only, so a mix-up of the two fails in both halves.
TEST_F(QXLCDControlTest, WriteAndObserveFlagsAreSeparateAndObservedValuesApplyDuringADrag) {
    auto p = makeParameter(0, 100, ParameterUnit::Generic, 50);
    auto lcd = addLCD();
    lcd->setAuParameter(p.get(), false, true);
    window.touchDown(1, {150, 130});
    window.touchMove(1, {150, 120});
    EXPECT_NEAR(lcd->value(), 51.0, 1e-6);  // 10 points up at 0.1 per point
    EXPECT_EQ(p->value(), 50.0f);           // not written
    p->setValue(20.0f);
    // The new parameter value reaches the control through the main queue, so without this call the
    // control would still hold 51.
    advance(0);
    EXPECT_EQ(lcd->value(), 20.0);  // replaces the value under the finger
    window.touchMove(1, {150, 110});
    // The next 10 points add 1 to the observed 20. A drag that counted from the value at touch
    // down would give 52 instead.
    EXPECT_NEAR(lcd->value(), 21.0, 1e-5);
    window.touchUp(1, {150, 110});

    auto q = makeParameter(0, 100, ParameterUnit::Generic, 50);
    lcd->setAuParameter(q.get(), true, false);
    EXPECT_FALSE(lcd->isObservingParameter());
    lcd->up();
    EXPECT_EQ(q->value(), 51.0f);
    p->setValue(70.0f);  // the first parameter no longer reaches the control
    q->setValue(10.0f);
    // Gives both writes above their chance to arrive. The 51 that remains shows that the old
    // binding is gone and that the new one does not observe.
    advance(0);
    EXPECT_EQ(lcd->value(), 51.0);
}

// --- Steps --------------------------------------------------------------------------------

TEST_F(QXLCDControlTest, StepsSkipOneExcludedValueAndWrapOrStopAtTheEnds) {
    struct Case {
        double min, max, value;
        bool wraps;
        std::vector<double> excludes;
        bool up;
        double expected;
    };
    // On ranges with a maximum above 1 a step is 1 despite the increment of 0.1, which counts only
    // in the 0..1 rows. From 4 with 5 excluded a step goes on to 6. In 0..6 that 6 is the maximum,
    // so the value stays at 4, and in 4..10 a step down from 6 likewise stays, since the skip
    // would land on the minimum.
    const Case cases[] = {
        {1, 10, 10, true, {}, true, 0.0},  // wraps to 0, not to the minimum
        {1, 10, 1, true, {}, false, 10},
        {1, 10, 10, false, {}, true, 10},
        {1, 10, 1, false, {}, false, 1},
        {0, 10, 4, false, {5}, true, 6},
        {0, 6, 4, false, {5}, true, 4},
        {0, 10, 6, false, {5}, false, 4},
        {4, 10, 6, false, {5}, false, 6},
        {0, 10, 4, false, {5, 6}, true, 6},  // one skip only
        {0, 1, 0.5, false, {}, true, 0.6},
        {0, 1, 1, false, {}, true, 1},
        {0, 1, 0, false, {}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " from " << c.value << (c.up ? " up" : " down"));
        QXLCDControl lcd({0, 0, 100, 60});
        lcd.setMinValue(c.min);
        lcd.setMaxValue(c.max);
        lcd.setIncrement(0.1f);
        lcd.setWrapsAround(c.wraps);
        lcd.setParameterValueExcludes(c.excludes);
        lcd.setValue(c.value);
        int events = 0;
        auto token = lcd.addTarget(plat::ControlEvent::valueChanged, [&](plat::Control&, const plat::Event*) { ++events; });
        c.up ? lcd.up() : lcd.down();
        EXPECT_NEAR(lcd.value(), c.expected, 1e-6);
        // The internal value has to move together with the shown one, also when wrapping or
        // stopping at an end.
        EXPECT_NEAR(lcd.internalValue(), c.expected, 1e-6);
        // One event for each step, even in the rows where the value stays the same, such as 10 at
        // the top of 1..10 without wrapping.
        EXPECT_EQ(events, 1);
    }
}

TEST_F(QXLCDControlTest, ADragContinuesFromAStepAndAValueOutsideTheRangeBlocksIt) {
    auto lcd = addLCD();
    lcd->setValue(10);
    lcd->up();
    // The step made 11 of 10 and the drag adds 3 at one unit per point. A drag that still counted
    // from the value set before the step would end at 13.
    window.drag({150, 130}, {150, 127}, 3);  // three points up: +3
    EXPECT_NEAR(lcd->value(), 14.0, 1e-6);
    window.drag({150, 130}, {150, 330}, 8);
    EXPECT_EQ(lcd->value(), 1.0);  // stops at the minimum
    // Above the default maximum of 127, and setValue keeps it. The upward drag that follows must
    // leave both the value and its text alone, neither moving nor clamping them.
    lcd->setValue(200);
    window.drag({150, 130}, {150, 100}, 3);
    EXPECT_EQ(lcd->value(), 200.0);
    EXPECT_EQ(lcd->displayLabel()->text(), "200");
    lcd->up();  // a step up clamps it back to the maximum
    EXPECT_EQ(lcd->value(), 127.0);
}

// --- Touches ------------------------------------------------------------------------------

TEST_F(QXLCDControlTest, TapsAskForTheValueListDragsDoNotAndEveryTouchEndEndsTheEdit) {
    auto lcd = addLCD();
    LCDTestDelegate delegate;
    lcd->setValueSelectDelegate(&delegate);
    int ends = 0;
    // touchUpOutside marks the end of an edit here, even though the taps are released inside the
    // control.
    auto token = lcd->addTarget(plat::ControlEvent::touchUpOutside, [&](plat::Control&, const plat::Event*) { ++ends; });
    window.tap({150, 130});
    EXPECT_TRUE(delegate.log.empty());  // no popover support
    lcd->setSupportsPopover(true);
    window.tap({150, 130});
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"select"}));
    window.drag({150, 130}, {150, 120}, 2);
    EXPECT_EQ(delegate.log.size(), 1u);
    lcd->setMode(1);  // touches never edit: every touch is a tap
    const double before = lcd->value();
    window.drag({150, 130}, {150, 100}, 3);
    EXPECT_EQ(lcd->value(), before);
    EXPECT_EQ(delegate.log.size(), 2u);
    // Two taps and two drags so far, one end for each, whether or not the delegate was asked. The
    // cancelled touch below adds none.
    EXPECT_EQ(ends, 4);
    window.touchDown(1, {150, 130});
    window.touchCancel(1, {150, 130});
    EXPECT_EQ(ends, 4);
    // browse() asks the delegate directly, without a touch. The third entry also shows that the
    // cancelled touch was not taken for a tap.
    lcd->browse();
    EXPECT_EQ(delegate.log.size(), 3u);
}

TEST_F(QXLCDControlTest, DisabledTouchesWheelAndStepsChangeNothing) {
    auto lcd = addLCD();
    lcd->setValue(50);
    lcd->setEnabled(false);
    // Disabling dims the plate and the digits separately, so both colours are checked.
    EXPECT_EQ(lcd->bgView()->tintColor(), plat::Color::white(0.2));
    EXPECT_EQ(lcd->displayLabel()->textColor(), plat::Color::white(1.0 / 3.0));
    window.drag({150, 130}, {150, 110}, 4);
    lcd->up();
    lcd->down();
    EXPECT_EQ(lcd->value(), 50.0);
    // One notch with a negative delta is a step up once the control is enabled, so a gate that let
    // it through would show 51 here. The event still counts as handled while the control is
    // disabled.
    EXPECT_TRUE(window.scroll({150, 130}, 0, -plat::Window::kWheelNotch)) << "the notch is taken";
    EXPECT_EQ(lcd->value(), 50.0) << "and changes nothing";
    // Set while the control is disabled, to check that the new tint is kept and reaches the plate
    // when the control is enabled again.
    lcd->setTintColor(plat::Color::rgb(0, 0, 1));
    lcd->setEnabled(true);
    EXPECT_TRUE(window.scroll({150, 130}, 0, -plat::Window::kWheelNotch));
    EXPECT_EQ(lcd->value(), 51.0) << "enabled, a notch is a step";
    EXPECT_EQ(lcd->bgView()->tintColor(), plat::Color::rgb(0, 0, 1));  // the plate follows the tint again
}

TEST_F(QXLCDControlTest, MappingModeCallsItsDelegateNeverDragsAndShowsTheControlChange) {
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    // The mapper is shared by the whole process, so the tree given to it here has to be released
    // at the end of the test.
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    mapper.setParameterTree(unit->parameterTree());
    plat::Parameter* mapped = nullptr;
    for (plat::Parameter* p : unit->parameterTree()->allParameters())
        if (p->identifier() == "quantizerScale") mapped = p;
    // An assertion that ends the test, because the address is read through this pointer on the
    // next line.
    ASSERT_NE(mapped, nullptr);
    // Ties controller 21 to the parameter's address. The display later finds the 21 by looking
    // that address up the other way.
    mapper.setMapping(21, mapped->address());

    auto lcd = QXLCDControl::fromInterface({100, 100, 100, 60});
    lcd->setIsValueHidden(true);
    lcd->setMappingModeTintColor(plat::Color::systemCyan());
    lcd->awakeFromNib();
    window.window().addSubview(lcd);
    LCDTestDelegate delegate;
    lcd->setMappingDelegate(&delegate);
    lcd->setMinValue(0);
    lcd->setMaxValue(100);
    lcd->setIncrement(1);
    lcd->setMappingAddress(static_cast<std::int32_t>(mapped->address()));
    EXPECT_TRUE(lcd->displayLabel()->isHidden());
    // Mapping mode shows the display even though the value is set to be hidden, since the
    // controller number needs a place to appear.
    lcd->setMappingModeEnabled(true);
    EXPECT_FALSE(lcd->displayLabel()->isHidden());
    EXPECT_EQ(lcd->displayLabel()->text(), "21");  // unbound: the mapping of mappingAddress
    EXPECT_EQ(lcd->displayLabel()->textColor(), plat::Color::systemCyan());
    lcd->setMappingAddress(99999);
    // The mode is switched on again after each change of address, so the text checked next comes
    // from a fresh look-up.
    lcd->setMappingModeEnabled(true);
    EXPECT_EQ(lcd->displayLabel()->text(), "--");
    window.drag({150, 130}, {150, 125}, 5);
    // A single entry although the finger moved in five steps: the touch reports once and does not
    // turn into a drag.
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"mapping"}));
    EXPECT_EQ(lcd->value(), 0.0);  // a touch in mapping mode changes no value
    lcd->setMappingAddress(0);     // nothing to map: nothing shown
    lcd->setMappingModeEnabled(true);
    EXPECT_EQ(lcd->displayLabel()->text(), "");
    lcd->setMappingModeEnabled(false);
    // Leaving the mode brings back both things it had replaced: the hidden state and the text of
    // the value.
    EXPECT_TRUE(lcd->displayLabel()->isHidden());
    EXPECT_EQ(lcd->displayLabel()->text(), "0");
    mapper.releaseParameterTree(unit->parameterTree().get());
}

// --- Flicker ------------------------------------------------------------------------------

TEST_F(QXLCDControlTest, FlickerDrawsItsPeriodsFromTheSeededGeneratorAndStopsWithTheControl) {
    QXLCDControl::seedRandom(7);
    // A twin of the control's generator with the same seed. It matches only if the control draws
    // its numbers in the same order, so an extra draw in the control's set-up would break the
    // comparisons below.
    plat::CRandom expected(7);
    auto lcd = QXLCDControl::fromInterface({100, 100, 100, 60});
    lcd->setFlickerEnabled(true);  // before set-up: the set-up starts the link
    EXPECT_FALSE(lcd->hasDisplayLink());
    lcd->awakeFromNib();
    EXPECT_TRUE(lcd->hasDisplayLink());
    // The remainder can be 0, and max makes that a period of one frame. A control from a scene
    // draws within 512, the one made in code further down within 128.
    EXPECT_EQ(lcd->flickerPeriod(), std::max(1, expected.next() % 512));
    // One period of frames later a flicker runs and a new period of 1 to 5000 frames starts.
    const int period = lcd->flickerPeriod();
    for (int i = 0; i < period; ++i) lcd->update();
    EXPECT_EQ(lcd->flickerCount(), 0);
    // This is the generator's second number, so nothing else may be drawn between the first period
    // and the new one.
    EXPECT_EQ(lcd->flickerPeriod(), 1 + expected.next() % 5000);
    // The flicker turns the background black, which shows that it really ran on the last update.
    EXPECT_EQ(lcd->backgroundColor(), plat::Color::black());
    // The display link runs at 15 frames per second on the main queue.
    QXLCDControl::seedRandom(3);
    auto code = std::make_shared<QXLCDControl>(plat::Rect{0, 0, 100, 60});
    code->setFlickerEnabled(true);
    EXPECT_EQ(code->flickerPeriod(), std::max(1, plat::CRandom(3).next() % 128));
    // Read before time moves, so the check measures only the frames of the following second: from
    // a count of 0 with a period of 100 it would be 15.
    const int before = code->flickerCount();
    advance(1.0);
    EXPECT_EQ(code->flickerCount(), (before + 15) % code->flickerPeriod());
    // The link and every delayed flicker go with the control.
    lcd.reset();
    code.reset();
    EXPECT_EQ(plat::MainQueue::main().pendingPerformCount(), 0u);
}

TEST_F(QXLCDControlTest, AFlickerLeavesTheOverlayAloneAndResetsEverythingElse) {
    auto lcd = QXLCDControl::fromInterface({100, 100, 100, 60});
    lcd->setOverlayImage(plat::Image::named("led_orange"));
    lcd->setFlickerEnabled(true);
    lcd->awakeFromNib();
    window.window().addSubview(lcd);
    EXPECT_EQ(lcd->overlayView()->image().name(), "led_orange");
    bool changed = false;
    // What a flicker changes depends on the random numbers, and a single one may change nothing
    // visible. Seeds 1 to 39 are tried until a part other than the overlay has changed its alpha
    // or transform.
    for (unsigned seed = 1; seed < 40 && !changed; ++seed) {
        QXLCDControl::seedRandom(seed);
        lcd->flicker();
        for (const auto& v : lcd->subviews())
            if (v.get() != lcd->overlayView() && (v->alpha() != 1.0 || !(v->transform() == plat::AffineTransform::identity())))
                changed = true;
        // Checked right after the flicker for each seed tried, before time moves, so a change to
        // the overlay cannot be hidden by the later reset.
        EXPECT_EQ(lcd->overlayView()->alpha(), 1.0);
        EXPECT_EQ(lcd->overlayView()->transform(), plat::AffineTransform::identity());
        // After 0.08 seconds the delayed resets must have run, and all subviews are back at full
        // alpha without a transform.
        advance(0.05 + 0.03);
        for (const auto& v : lcd->subviews()) {
            EXPECT_EQ(v->alpha(), 1.0);
            EXPECT_EQ(v->transform(), plat::AffineTransform::identity());
        }
    }
    // Without this the test would also pass if no seed had moved a part, and the reset checks
    // would prove nothing.
    EXPECT_TRUE(changed);
    EXPECT_EQ(lcd->backgroundColor(), plat::Color::black());  // never set back
    // Off, a flicker (also one already scheduled) does nothing.
    lcd->setFlickerEnabled(false);
    // Cleared first because an earlier flicker left it black. Only then would a flicker that still
    // ran be visible as a change back to black.
    lcd->setBackgroundColor(plat::Color::clear());
    lcd->flicker();
    EXPECT_EQ(lcd->backgroundColor(), plat::Color::clear());
    // Switching the flicker off stops its effect but keeps the display link, so the link's
    // presence does not tell whether flickering is on.
    EXPECT_TRUE(lcd->hasDisplayLink());
}

}  // namespace

// The text fader: text, drag law with limits, integer accumulation, taps against drags.
#include "ui/controls/QXTextFader.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/widgets/ImageView.h"
#include "platform/ui/widgets/Label.h"
#include "tests/ui/controls/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The fader's middle lies at (80, 40) in the window. Both handlers write to one list, so a test
// can check the order of value changes and taps as well as their number.
class QXTextFaderTest : public ::testing::Test {
protected:
    std::shared_ptr<QXTextFader> addFader() {
        auto fader = std::make_shared<QXTextFader>(plat::Rect{20, 20, 120, 40});
        window.window().addSubview(fader);
        valueToken_ = fader->addTarget(plat::ControlEvent::valueChanged,
                                       [this](plat::Control&, const plat::Event*) { events.push_back("value"); });
        // A tap is reported as touchUpOutside, which is why the tests listen for that event
        // although the finger lifts inside the fader.
        tapToken_ = fader->addTarget(plat::ControlEvent::touchUpOutside,
                                     [this](plat::Control&, const plat::Event*) { events.push_back("tap"); });
        return fader;
    }
    // A horizontal drag of steps moves of dx points each, from the fader's middle.
    void drag(int steps, double dx, double dy = 0) {
        plat::Point p{80, 40};
        window.touchDown(1, p);
        for (int i = 0; i < steps; ++i) {
            // Each move starts from the previous point, so the finger travels steps * dx in all:
            // 40 moves of -10 make 400 points to the left.
            p = {p.x + dx, p.y + dy};
            window.touchMove(1, p);
        }
        window.touchUp(1, p);
    }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{300, 100}};
    std::vector<std::string> events;
    plat::RegistrationToken valueToken_, tapToken_;
};

TEST_F(QXTextFaderTest, MadeInCodeShowsZeroZeroOverTheDisplayUntilAValueComes) {
    auto fader = addFader();
    EXPECT_EQ(fader->value(), 1.0);
    EXPECT_EQ(fader->minValue(), 1.0);
    EXPECT_EQ(fader->maxValue(), 127.0);
    // The text does not come from the value yet: it reads "00" while the value is already 1.0.
    // Setting a string or a value switches it to the formatted number.
    EXPECT_EQ(fader->text(), "00");
    EXPECT_TRUE(static_cast<bool>(fader->bgView()->image()));
    // No font size yet: the label keeps its default size.
    EXPECT_GT(fader->displayLabel()->font().size(), 0);
    fader->setStringValue("tempo");  // replaced by the value text at once
    EXPECT_EQ(fader->text(), "1.0");
    fader->setValueSuffix(" bpm");
    fader->setValue(120);
    EXPECT_EQ(fader->text(), "120.0 bpm");
    fader->setTitle("Tempo");
    EXPECT_EQ(fader->text(), "Tempo: 120.0 bpm");
}

TEST_F(QXTextFaderTest, DragLawStopsAtTheLimitsAndAccumulatesIntegerSteps) {
    struct Case {
        int valueType;
        float increment;
        int steps;
        double dx;
        std::string text;
    };
    // The change is points * increment. Ten points give 120 + 10 * 0.5 = 125; 400 to the left
    // would give -80 and stop at 20; 600 to the right would give 420 and stop at 300. With integer
    // values the fractions add up across moves: 3 * 0.25 changes nothing, 4 * 0.25 makes one whole
    // step.
    const Case cases[] = {
        {0, 0.5f, 10, 1, "125.0"},    // ten points right
        {0, 0.5f, 40, -10, "20.0"},   // four hundred points left stops at the minimum
        {0, 0.5f, 10, 60, "300.0"},  // and at the maximum
        {1, 0.25f, 3, 1, "120.0"},    // three quarter steps: still 120
        {1, 0.25f, 4, 1, "121.0"},    // the fourth reaches 121
        {0, 0.5f, 5, 0, "120.0"},     // vertical only
    };
    for (const Case& c : cases) {
        auto fader = addFader();
        fader->setMinValue(20);
        fader->setMaxValue(300);
        fader->setIncrement(c.increment);
        fader->setValueType(c.valueType);
        fader->setValue(120);
        // The case without horizontal travel moves 5 points down per step, so the touch does move
        // but the value must not.
        drag(c.steps, c.dx, c.dx == 0 ? 5 : 0);
        EXPECT_EQ(fader->text(), c.text) << c.valueType << " " << c.steps << " x " << c.dx;
        fader->removeFromSuperview();
    }
}

TEST_F(QXTextFaderTest, FewerThanTenStepsAreATapAfterTheirValueEvents) {
    struct Case {
        std::int64_t mode;
        int steps;
        std::vector<std::string> events;
    };
    // Three moves change the value three times and still end as a tap; twelve are past the limit
    // of ten and end without one. In mode 1 moves change nothing, so even twelve leave a tap.
    const Case cases[] = {
        {0, 3, {"value", "value", "value", "tap"}},
        {0, 12, std::vector<std::string>(12, "value")},
        {1, 12, {"tap"}},  // other modes only report taps
    };
    for (const Case& c : cases) {
        auto fader = addFader();
        fader->setMode(c.mode);
        // Clearing here keeps events from the set-up calls out of the comparison.
        events.clear();
        drag(c.steps, 1);
        EXPECT_EQ(events, c.events) << c.mode << " " << c.steps;
        EXPECT_FALSE(fader->isDragging());
        fader->removeFromSuperview();
    }
    // A cancelled touch sends nothing.
    auto fader = addFader();
    events.clear();
    window.touchDown(1, {80, 40});
    window.touchCancel(1, {80, 40});
    EXPECT_TRUE(events.empty());
}

TEST_F(QXTextFaderTest, AValueOutsideTheRangeFreezesDragging) {
    auto fader = addFader();
    // setValue keeps a number above the default maximum of 127 as it is. Dragging then neither
    // changes nor clamps it, and the twelve moves do not count as steps, so the touch still ends
    // as a tap.
    fader->setValue(500);
    events.clear();
    drag(12, 1);
    EXPECT_EQ(fader->value(), 500);
    EXPECT_EQ(events, std::vector<std::string>{"tap"});
}

}  // namespace

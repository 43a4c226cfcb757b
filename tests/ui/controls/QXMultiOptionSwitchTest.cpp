// The multi-option switch: the build from a parameter or a data source, rebuilds, row and cycle
// taps and their writes, observed values, out-of-range options, the status label and the
// delegate's images.
#include "ui/controls/QXMultiOptionSwitch.h"

#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/Label.h"
#include "tests/ui/controls/ControlsTestSupport.h"
#include "ui/controls/QXButton.h"

#include <gtest/gtest.h>

namespace {

using controls_test::AutomationLog;
using controls_test::makeParameter;
using plat::ParameterUnit;

// A source with a fixed number of options, where 0 stands for a switch with nothing to choose.
// Each title carries its index, so a row's text shows which option it was built for.
class SwitchTestSource : public QXMultiOtionSwitchDataSource {
public:
    explicit SwitchTestSource(std::int32_t count) : count_(count) {}
    std::int32_t numberOfOptionsForSwitch(QXMultiOptionSwitch&) override { return count_; }
    std::string titleForSwitch(QXMultiOptionSwitch&) override { return "Wave"; }
    std::string titleOfOption(std::int32_t option, QXMultiOptionSwitch&) override { return "W" + std::to_string(option); }

private:
    std::int32_t count_;
};

// Supplies just the on image and counts the change calls, so a test can tell a change the delegate
// hears of from one it doesn't.
class SwitchTestDelegate : public QXMultiOptionSwitchDelegate {
public:
    std::optional<plat::Image> imageForOnLedOfSwitch(QXMultiOptionSwitch&) override { return plat::Image::named("icon_star"); }
    void optionChangedForSwitch(QXMultiOptionSwitch&) override { ++changes; }
    int changes = 0;
};

std::vector<std::string> switchTestTitles(const QXMultiOptionSwitch& s) {
    std::vector<std::string> titles;
    for (const auto& row : s.rows()) titles.push_back(row->currentTitle());
    return titles;
}

// Returns the tag of the one selected row, -1 when no row is selected and -2 when several are. A
// selection that left the old row lit therefore fails instead of passing as its last row.
int switchTestSelectedRow(const QXMultiOptionSwitch& s) {
    int selected = -1, count = 0;
    for (const auto& row : s.rows())
        if (row->isSelected()) {
            selected = row->tag();
            ++count;
        }
    return count > 1 ? -2 : selected;
}

// The environment is declared before the window, so it is built first and destroyed last, and the
// window lives wholly inside it.
class QXMultiOptionSwitchTest : public ::testing::Test {
protected:
    // A switch 120 wide at (100, 50): rows 16 high from its top, the cycle button at its bottom.
    std::shared_ptr<QXMultiOptionSwitch> addSwitch(double height = 120) {
        auto s = QXMultiOptionSwitch::fromInterface({100, 50, 120, height});
        window.window().addSubview(s);
        return s;
    }
    // Window coordinates of a row's middle: x is 100 + 120 / 2, and row 1 gives 50 + 16 + 8 = 74,
    // inside its span of 66 to 82.
    plat::Point rowPoint(int row) const { return {160, 50 + 16.0 * row + 8}; }
    // The button is 32 high, so its middle lies 16 above the switch's bottom: 154 for a height of
    // 120, 114 for 80. A switch added with another height must pass that height here too.
    plat::Point cyclePoint(double height = 120) const { return {160, 50 + height - 16}; }

    controls_test::ControlsEnvironment env;
    plat::OffscreenWindow window{{400, 400}};
};

TEST_F(QXMultiOptionSwitchTest, BindingBuildsOneTitledRowPerIndexAndRebuildsReplaceTheOldOnes) {
    auto p = makeParameter(0, 3, ParameterUnit::Indexed, 2, {}, 0, {"Saw", "Square", "Sine", "Noise"});
    auto s = addSwitch();
    EXPECT_TRUE(s->rows().empty());
    EXPECT_EQ(s->setCurrentOption(9), 0);  // nothing built: only stored
    s->setParameterIdentifier("param7");
    s->awakeFromNib();  // an identifier waits for its binding
    EXPECT_TRUE(s->rows().empty());
    // Binding the same parameter twice must leave the same result as binding it once. The
    // parameter's value 2 also replaces the 9 stored before there were rows.
    for (int binding = 0; binding < 2; ++binding) {
        s->setAuParameter(p.get(), true);
        EXPECT_EQ(switchTestTitles(*s), (std::vector<std::string>{"Saw", "Square", "Sine", "Noise"}));
        EXPECT_EQ(switchTestSelectedRow(*s), 2);
        EXPECT_EQ(s->controlName(), "CUTOFF");
        // Rows left over from the first binding would raise this count in the second pass, even
        // where the row list itself looks right.
        EXPECT_EQ(s->subviews().size(), 5u);  // four rows and one cycle button
    }
    EXPECT_EQ(s->rows()[1]->frame(), (plat::Rect{0, 16, 120, 16}));
    // The button keeps to the bottom edge: 120 - 32 = 88, which leaves a gap under the four rows,
    // as they end at 64.
    EXPECT_EQ(s->cycleButton()->frame(), (plat::Rect{0, 88, 120, 32}));
    EXPECT_EQ(s->cycleButton()->style(), 1);
    EXPECT_EQ(s->rows()[0]->imageForState(plat::ControlState::normal).name(), "led2_off");
    EXPECT_EQ(s->rows()[0]->imageForState(plat::ControlState::selected).name(), "led_orange");
}

TEST_F(QXMultiOptionSwitchTest, RowAndCycleTapsWriteTheOptionAndObservedValuesSelectWithoutWriting) {
    // Starts on the last option, 3, so that the first cycle tap has to wrap.
    auto p = makeParameter(0, 3, ParameterUnit::Indexed, 3, {}, 0, {"A", "B", "C", "D"});
    auto s = addSwitch();
    SwitchTestDelegate delegate;
    s->setDelegate(&delegate);
    s->setAuParameter(p.get(), true);
    // Attached after the binding, so the log compared below holds the writes of the two taps, one
    // for each and in tap order.
    AutomationLog log(*p);
    int valueEvents = 0;
    auto token = s->addTarget(plat::ControlEvent::valueChanged, [&](plat::Control&, const plat::Event*) { ++valueEvents; });
    window.tap(cyclePoint());  // from the last option back to 0
    EXPECT_EQ(s->currentOption(), 0);
    EXPECT_EQ(switchTestSelectedRow(*s), 0);
    window.tap(rowPoint(1));
    EXPECT_EQ(switchTestSelectedRow(*s), 1);
    EXPECT_EQ(log.events, (std::vector<std::string>{"value 0", "value 1"}));
    EXPECT_EQ(delegate.changes, 2);
    EXPECT_EQ(valueEvents, 0);  // taps send no control event
    // 2.9 must select row 2: the fraction is cut off, not rounded up to 3. The log is emptied
    // before the queue runs, so an entry found afterwards would be the switch writing the observed
    // value back.
    p->setValue(2.9f);
    log.events.clear();
    // The observed value reaches the switch through the main queue, so the checks below need this
    // turn of it.
    plat::MainQueue::main().advanceBy(0);
    EXPECT_EQ(s->currentOption(), 2);
    EXPECT_EQ(switchTestSelectedRow(*s), 2);
    EXPECT_TRUE(log.events.empty());
    // With true as its second argument the call sends the control event that taps leave out. The
    // delegate's count goes from 2 to 3, which also shows that the observed change to 2 did not
    // reach it.
    EXPECT_EQ(s->setCurrentOption(3, true), 0);
    EXPECT_EQ(valueEvents, 1);
    EXPECT_EQ(delegate.changes, 3);
}

TEST_F(QXMultiOptionSwitchTest, OutOfRangeOptionsSelectNoRowAndTheCycleContinuesFromThem) {
    auto p = makeParameter(0, 3, ParameterUnit::Indexed, 0, {}, 0, {"A", "B"});  // fewer names than options
    auto s = addSwitch();
    auto status = std::make_shared<plat::Label>();
    s->setDisplayLabel(status);
    s->setAuParameter(p.get(), true);
    // Options beyond the given names take their number as title.
    EXPECT_EQ(switchTestTitles(*s), (std::vector<std::string>{"A", "B", "2", "3"}));
    // The result 1 reports that no row matches, yet the option is stored all the same, as the two
    // checks below show.
    EXPECT_EQ(s->setCurrentOption(7), 1);
    EXPECT_EQ(switchTestSelectedRow(*s), -1);
    EXPECT_EQ(s->currentOption(), 7);
    window.tap(rowPoint(3));  // a row tap with the option out of range
    EXPECT_EQ(switchTestSelectedRow(*s), 3);
    EXPECT_EQ(status->text(), "CUTOFF: 3");
    s->setCurrentOption(-6);
    window.tap(cyclePoint());
    // In C++ -5 % 4 is -1, which is no row, so a plain remainder is not enough: the result has to
    // be brought into 0 to 3, here -5 + 8 = 3.
    EXPECT_EQ(s->currentOption(), 3);  // (-6 + 1) modulo 4
    EXPECT_EQ(switchTestSelectedRow(*s), 3);
}

TEST_F(QXMultiOptionSwitchTest, ADataSourceFeedsAnUnboundSwitchAndNoOptionsMeansNoCycle) {
    SwitchTestSource three(3);
    // A height of 80 fits exactly: three rows of 16 make 48, and the cycle button takes the other
    // 32.
    auto s = addSwitch(80);
    s->setDataSource(&three);
    // No parameter identifier is set here, so the rows are built at once from the source instead
    // of waiting for a binding.
    s->awakeFromNib();
    EXPECT_EQ(switchTestTitles(*s), (std::vector<std::string>{"W0", "W1", "W2"}));
    EXPECT_EQ(s->controlName(), "WAVE");
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        window.tap(cyclePoint(80));
        seen.push_back(s->currentOption());
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
    SwitchTestSource none(0);
    QXMultiOptionSwitch empty({0, 0, 100, 40});
    empty.setDataSource(&none);
    empty.awakeFromNib();
    EXPECT_TRUE(empty.rows().empty());
    // Called directly because this switch is in no window to be tapped. With no options the cycle
    // step would take a remainder by 0, so the option must stay as it is.
    empty.buttonTapped();
    EXPECT_EQ(empty.currentOption(), 0);
}

TEST_F(QXMultiOptionSwitchTest, StatusLabelShowsTitlesInCapitalsInTheDotMatrixFaceUnlessAlreadySet) {
    auto p = makeParameter(0, 1, ParameterUnit::Indexed, 0, {}, 0, {"Mono", "Poly"});
    struct Case {
        plat::Font font;
        double size;
    };
    // The size tells the two cases apart: a label in another font is given the face at 13, while
    // one that already has it keeps its own 20.
    for (const Case& c : {Case{plat::Font::systemFont(11), 13}, Case{plat::Font::named("Dot Matrix", 20), 20}}) {
        // The tap at the end of the first pass leaves the parameter at 1, and the second pass
        // expects to start from "Mono" again.
        p->setValue(0.0f);
        auto status = std::make_shared<plat::Label>();
        status->setFont(c.font);
        auto s = addSwitch();
        s->setDisplayLabel(status);
        s->setAuParameter(p.get(), true);
        EXPECT_EQ(status->font().family(), "DSEG14 Classic");
        EXPECT_EQ(status->font().size(), c.size);
        EXPECT_EQ(status->text(), "CUTOFF: MONO");
        window.tap(rowPoint(1));
        EXPECT_EQ(status->text(), "CUTOFF: POLY");
        // Both passes use the same frame, so the old switch has to leave the window before the
        // next one is added.
        s->removeFromSuperview();
    }
}

TEST_F(QXMultiOptionSwitchTest, LookSettersReachTheRowsAndADisabledSwitchIgnoresRowTaps) {
    auto p = makeParameter(0, 2, ParameterUnit::Indexed, 0, {}, 0, {"A", "B", "C"});
    auto s = addSwitch();
    SwitchTestDelegate delegate;  // only the on image: the defaults stay
    s->setDelegate(&delegate);
    // Set before there are rows, so the colour has to be kept and applied when the binding builds
    // them. The two setters further down come after the build and must reach the existing rows.
    s->setTextColor(plat::Color::rgb(1, 0, 0));
    s->setAuParameter(p.get(), true);
    EXPECT_EQ(s->rows()[0]->imageForState(plat::ControlState::selected).name(), "led_orange");
    EXPECT_EQ(s->rows()[0]->titleColorForState(plat::ControlState::normal), plat::Color::rgb(1, 0, 0));
    s->setTitleColor(plat::Color::rgb(0, 1, 0));
    s->setTitleFont(plat::Font::systemFont(11, plat::FontWeight::medium));
    EXPECT_EQ(s->rows()[2]->titleColorForState(plat::ControlState::normal), plat::Color::rgb(0, 1, 0));
    EXPECT_EQ(s->rows()[2]->titleLabel()->font(), plat::Font::systemFont(11, plat::FontWeight::medium));
    // Disabling reaches the rows but not the cycle button, which stays enabled. The option starts
    // at 0, so a tap on row 1 that got through would show.
    s->setEnabled(false);
    EXPECT_FALSE(s->rows()[1]->isEnabled());
    EXPECT_TRUE(s->cycleButton()->isEnabled());
    window.tap(rowPoint(1));
    EXPECT_EQ(s->currentOption(), 0);
}

}  // namespace

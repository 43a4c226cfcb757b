/*
 * Checks the panel that shows one modulation source as a column of routing buttons with a single
 * amount knob. loadUIForModSource picks the unit's parameters whose names contain the source,
 * builds a button for each and binds the knob to the selected routing; a tap on another button
 * moves both the selection and the knob. The fixture gives the panel its unit and a bare view
 * first, because each test starts with that load call.
 */
#include "ui/panels/QXModControlViewController.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/StackView.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/panels/PanelsTestSupport.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"

#include <gtest/gtest.h>

namespace {

using panelstest::PanelsTestUnit;

class QXModControlPanelTest : public ::testing::Test {
protected:
    // The unit and the shared mapper it loads keep their files here, never in the real home.
    foundation_test::TemporaryHome home;

    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        // Three of the four names contain "LFO >", and the one for ENV 1 sits between them, so a
        // filter that merely took the first entries would fail.
        unit = std::make_shared<PanelsTestUnit>(std::vector<panelstest::ParameterSpec>{
            {"lfoCutoff", "LFO > CUTOFF", -1, 1, 0.5f},
            {"env1Pw", "ENV 1 > PW", -1, 1, 0},
            {"lfoPitch", "LFO > PITCH", -1, 1, 0},
            {"subLfo", "SUBLFO > DRIVE", -1, 1, 0},
        });
        panel = std::make_shared<QXModControlViewController>();
        panel->audioUnit = unit;
        panel->setView(std::make_shared<plat::View>(plat::Rect{0, 0, 120, 400}));
    }
    // Buttons come back in the order of the parameters: 0 is CUTOFF, 1 is PITCH, 2 is DRIVE. An
    // arranged view of another type would appear as a null pointer.
    std::vector<QXLEDButton*> buttons() const {
        std::vector<QXLEDButton*> list;
        for (const auto& v : panel->modStack()->arrangedSubviews()) list.push_back(dynamic_cast<QXLEDButton*>(v.get()));
        return list;
    }

    // Members are destroyed in reverse order, so the panel and the unit are gone before the
    // temporary home is.
    std::shared_ptr<PanelsTestUnit> unit;
    std::shared_ptr<QXModControlViewController> panel;
};

TEST_F(QXModControlPanelTest, OneButtonPerRoutingOfTheSourceAndTheKnobFollowsTheChoice) {
    panel->loadUIForModSource("LFO");
    // A containment test: "SUBLFO >" holds "LFO >" too.
    ASSERT_EQ(panel->parameters().size(), 3u);
    ASSERT_EQ(buttons().size(), 3u);
    // The title is the text after the ">" and keeps its leading space.
    EXPECT_EQ(buttons()[0]->titleForState(plat::ControlState::normal), " CUTOFF");
    EXPECT_EQ(buttons()[2]->titleForState(plat::ControlState::normal), " DRIVE");
    EXPECT_EQ(panel->box()->frame().size.height, 400);
    // Building selects each in turn: the last stays selected with the knob on its routing.
    EXPECT_TRUE(buttons()[2]->isSelected());
    EXPECT_FALSE(buttons()[0]->isSelected());
    EXPECT_EQ(panel->amountKnob()->auParameter(), unit->parameter("subLfo"));

    // The tap goes through the button's registered action, so the wiring is tested along with the
    // handler.
    buttons()[0]->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    EXPECT_EQ(panel->amountKnob()->auParameter(), unit->parameter("lfoCutoff"));
    EXPECT_EQ(panel->amountKnob()->label(), "Amount") << "the knob keeps its role's name, not the routing's";
    EXPECT_TRUE(buttons()[0]->isSelected());
    EXPECT_FALSE(buttons()[2]->isSelected());
    // Each LED follows its routing.
    EXPECT_EQ(buttons()[1]->led()->auParameter(), unit->parameter("lfoPitch"));
}

TEST_F(QXModControlPanelTest, SourceWithoutRoutingsGivesAnEmptyColumnAndAnUnboundKnob) {
    panel->loadUIForModSource("WHEEL");
    ASSERT_NE(panel->box(), nullptr);
    EXPECT_TRUE(panel->modStack()->arrangedSubviews().empty());
    EXPECT_EQ(panel->amountKnob()->auParameter(), nullptr);
}

TEST_F(QXModControlPanelTest, SecondLoadReplacesTheBox) {
    panel->loadUIForModSource("LFO");
    // The second source has one routing, so leftovers of the first load would show in the
    // parameter count as well as in the number of boxes.
    panel->loadUIForModSource("ENV 1");
    int boxes = 0;
    // The comparison adds 1 for a box and 0 for any other subview.
    for (const auto& v : panel->view().subviews()) boxes += dynamic_cast<QXBoxView*>(v.get()) != nullptr;
    EXPECT_EQ(boxes, 1);
    ASSERT_EQ(panel->parameters().size(), 1u);
    EXPECT_EQ(panel->amountKnob()->auParameter(), unit->parameter("env1Pw"));
}

TEST_F(QXModControlPanelTest, CompactHeightMovesKnobAndColumnUp) {
    panel->loadUIForModSource("LFO");
    // Outside a regular vertical size class: the small knob and the column from y 80.
    EXPECT_EQ(panel->amountKnob()->frame(), (plat::Rect{32.5, 16, 65, 65}));
    // The column keeps 5 points on either side of the 120-point view and ends at its bottom edge:
    // 80 + 320 = 400.
    EXPECT_EQ(panel->modStack()->frame(), (plat::Rect{5, 80, 110, 320}));
}

}  // namespace

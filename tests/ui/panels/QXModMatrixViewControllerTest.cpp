/*
 * Checks the modulation list in its two modes. With only an audio unit, the rows come from the
 * unit's routing parameters and edits are written through the parameter tree; once a matrix is
 * set, the rows come from its active rows and edits go straight to their depth, via source and via
 * amount. In both modes a routing with depth 0 is left out, and a change made elsewhere shows only
 * after a rebuild. The matrix fixture extends the plain one, so both modes run on the same panel,
 * unit and window.
 */
#include "ui/panels/QXModMatrixViewController.h"

#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/QXDSPParameter.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/panels/PanelsTestSupport.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/controls/QXButton.h"

#include <gtest/gtest.h>

namespace {

using panelstest::PanelsTestUnit;
using panelstest::PanelsTestWindow;

class QXModMatrixPanelTest : public ::testing::Test {
protected:
    // The unit and the shared mapper it loads keep their files here, never in the real home.
    foundation_test::TemporaryHome home;

    // The unit is created but not handed over here, so that a test can first set values or options
    // that the first build of the list has to see.
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        panel = std::make_shared<QXModMatrixViewController>();
        unit = std::make_shared<PanelsTestUnit>(std::vector<panelstest::ParameterSpec>{
            {"cutoff", "Cutoff", 0, 1, 0.3f},
            {"env1CutoffModAmount", "ENV 1 > CUTOFF", -1, 1, 0},
            {"wheelPitchModAmount", "WHEEL > PITCH", -1, 1, 0},
            {"lfoPwModAmount", "LFO > PW", -1, 1, 0},
        });
        window = std::make_unique<PanelsTestWindow>(panel);
    }

    // Lays out the panel and then the table before asking for the cell, since the rows may have
    // just changed. The result is null when there is no such row or the cell has another type, so
    // tests that are unsure of the row check it first.
    QXModMatrixCell* cell(int row) {
        panel->view().layoutIfNeeded();
        panel->tableView()->layoutIfNeeded();
        return dynamic_cast<QXModMatrixCell*>(panel->tableView()->cellForRowAtIndexPath({0, row}).get());
    }
    int rows() { return panel->tableView()->numberOfRowsInSection(0); }

    std::shared_ptr<QXModMatrixViewController> panel;
    std::shared_ptr<PanelsTestUnit> unit;
    std::unique_ptr<PanelsTestWindow> window;
};

TEST_F(QXModMatrixPanelTest, ParameterModeListsNonZeroRoutingsAndShowsTheMessageWhenNone) {
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(panel->messageView()->isHidden());
    EXPECT_EQ(panel->messageView()->text(), QXModMatrixViewController::kMessage);
    // The table fills the panel and the message keeps 100-point margins as it resizes.
    panel->view().setFrame({0, 0, 600, 400});
    panel->view().layoutIfNeeded();
    EXPECT_EQ(panel->tableView()->frame(), (plat::Rect{0, 0, 600, 400}));
    EXPECT_EQ(panel->messageView()->frame(), (plat::Rect{100, 100, 400, 200}));

    panel->setAudioUnit(unit);
    // The plain cutoff parameter is left out even though its value is not 0.
    EXPECT_EQ(panel->modAmountParameters().size(), 3u);
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(panel->messageView()->isHidden());

    unit->parameter("wheelPitchModAmount")->setValue(0.25f);
    EXPECT_EQ(rows(), 0);  // nothing until a rebuild
    panel->reload();
    ASSERT_EQ(rows(), 1);
    EXPECT_TRUE(panel->messageView()->isHidden());
    ASSERT_NE(cell(0), nullptr);
    EXPECT_EQ(cell(0)->titleLabel->text(), "WHEEL");
    EXPECT_EQ(cell(0)->destinationLabel->text(), "PITCH");
    // The slider takes its range from the parameter, which runs from -1 to 1.
    EXPECT_EQ(cell(0)->slider->minimumValue(), -1.0f);
    EXPECT_EQ(cell(0)->slider->maximumValue(), 1.0f);
    EXPECT_FLOAT_EQ(cell(0)->slider->value(), 0.25f);

    // Appearing rebuilds too.
    unit->parameter("lfoPwModAmount")->setValue(-0.1f);
    panel->viewWillAppear(false);
    EXPECT_EQ(rows(), 2);
}

TEST_F(QXModMatrixPanelTest, AmountLabelRoundsThePercentAsFormatted) {
    panel->setAudioUnit(unit);
    // 0.555 is 55.5 percent and rounds to 56. 0.004 rounds to 0 percent, yet its row is still
    // listed because the test for an active routing uses the value itself, not the rounded text.
    const std::vector<std::pair<float, std::string>> cases{{-0.5f, "-50%"}, {0.004f, "0%"}, {1.0f, "100%"}, {0.555f, "56%"}};
    for (const auto& [value, text] : cases) {
        // This is the only routing that is not 0, so it is row 0 in each case.
        unit->parameter("env1CutoffModAmount")->setValue(value);
        panel->reload();
        ASSERT_NE(cell(0), nullptr);
        EXPECT_EQ(cell(0)->amountLabel->text(), text) << value;
    }
}

TEST_F(QXModMatrixPanelTest, ShowsAllParametersInDescendingNameOrder) {
    // Set before the unit, because setAudioUnit builds the list and the test asks for no further
    // reload.
    panel->showsAllParamters = true;
    panel->setAudioUnit(unit);
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(cell(0)->titleLabel->text(), "WHEEL");
    EXPECT_EQ(cell(1)->titleLabel->text(), "LFO");
    EXPECT_EQ(cell(2)->titleLabel->text(), "ENV 1");
    // The message follows the active list, not the one shown.
    EXPECT_FALSE(panel->messageView()->isHidden());
}

TEST_F(QXModMatrixPanelTest, ParameterModeDepthClearAndViaControls) {
    unit->parameter("env1CutoffModAmount")->setValue(0.5f);
    panel->setAudioUnit(unit);
    ASSERT_EQ(rows(), 1);

    // Dragged to 0 the row stays until the next rebuild; the write goes through the parameter.
    cell(0)->slider->setValue(0.0f);
    // The handler gets only the slider, so the panel has to work out the routing from the control
    // that was moved.
    panel->sliderValueChanged(*cell(0)->slider);
    EXPECT_EQ(unit->parameter("env1CutoffModAmount")->value(), 0.0f);
    EXPECT_EQ(rows(), 1);
    EXPECT_EQ(cell(0)->amountLabel->text(), "0%");
    panel->reload();
    EXPECT_EQ(rows(), 0);

    unit->parameter("env1CutoffModAmount")->setValue(0.7f);
    panel->reload();
    // No matrix: the via amount shows 0 and does nothing, the selector is disabled and opens nothing.
    EXPECT_EQ(cell(0)->modAmountSlider->value(), 0.0f);
    cell(0)->modAmountSlider->setValue(0.8f);
    panel->modAmountSliderValueChanged(*cell(0)->modAmountSlider);
    EXPECT_FALSE(cell(0)->modAmountSelector->isEnabled());
    panel->modSelectTapped(*cell(0)->modAmountSelector);
    EXPECT_EQ(panel->presentedViewController(), nullptr);
    // Neither the via slider nor the selector may reach the routing's own amount when there is no
    // matrix to hold a via.
    EXPECT_FLOAT_EQ(unit->parameter("env1CutoffModAmount")->value(), 0.7f);

    // Clear drops the row at once.
    panel->clearButtonTapped(*cell(0)->clearButton);
    EXPECT_EQ(unit->parameter("env1CutoffModAmount")->value(), 0.0f);
    EXPECT_EQ(rows(), 0);
    EXPECT_FALSE(panel->messageView()->isHidden());
}

TEST_F(QXModMatrixPanelTest, ActionsReinstallExactlyOnceOnReusedCells) {
    unit->parameter("env1CutoffModAmount")->setValue(0.5f);
    panel->setAudioUnit(unit);
    // Counts writes heard on the parameter tree. A reload that added the action again to a reused
    // cell, without removing the earlier one, would make the single event below write several
    // times.
    int writes = 0;
    auto token = unit->parameterTree()->addParameterObserver([&writes](plat::ParameterAddress, plat::ParameterValue) { ++writes; });
    for (int i = 0; i < 3; ++i) panel->reload();
    cell(0)->slider->setValue(0.4f);
    cell(0)->slider->sendActionsForControlEvents(plat::ControlEvent::valueChanged);
    EXPECT_EQ(writes, 1);
}

TEST_F(QXModMatrixPanelTest, NameForParameterIDFindsTheIdentifierByAddress) {
    panel->setAudioUnit(unit);
    // The lookup takes a 32-bit identifier, hence the narrowing of the address.
    EXPECT_EQ(panel->nameForParameterID(static_cast<std::int32_t>(unit->parameter("lfoPwModAmount")->address())), "lfoPwModAmount");
    // No parameter of the unit has this address, and the answer is an empty optional rather than
    // an empty name.
    EXPECT_EQ(panel->nameForParameterID(999), std::nullopt);
}

// Matrix mode over a hand-made matrix: three routings, two public via sources.
class QXModMatrixPanelMatrixTest : public QXModMatrixPanelTest {
protected:
    void SetUp() override {
        QXModMatrixPanelTest::SetUp();
        // A fresh shared matrix comes first, because the test's own matrix takes its core from it
        // in the lines below.
        QXDSPModMatrix::initSingleton();
        matrix = std::make_unique<QXDSPModMatrix>(64);
        matrix->setMatrixCore(QXDSPModMatrix::sharedMatrix()->getMatrixCore());
        const int lfo = matrix->registerSource(nullptr, false, true, "LFO");
        // The third argument decides whether the source is offered to the user. A hidden source
        // between the two public ones lets a position in the public list differ from a source
        // index, so mixing them up can be noticed.
        matrix->registerSource(nullptr, false, false, "HIDDEN");
        viaIndex = matrix->registerSource(nullptr, false, true, "WHEEL");
        const char* names[] = {"LFO > CUTOFF", "LFO > PITCH", "LFO > PW"};
        // The middle routing starts at depth 0 and is therefore inactive. The panel shows two
        // rows: row 0 is rowsMade[0] and row 1 is rowsMade[2], which is why the tests below pair
        // panel row 1 with index 2.
        for (int i = 0; i < 3; ++i) {
            depths[i].name = names[i];
            depths[i].minimum = -1.0f;
            depths[i].maximum = 1.0f;
            depths[i] = i == 1 ? 0.0f : 0.5f;
            rowsMade[i] = matrix->addRow(lfo, 30 + i, &depths[i], 1.0f, 0);
        }
        panel->setAudioUnit(unit);
        panel->setModMatrix(matrix.get());
    }
    void TearDown() override {
        // Animated presentations finish here, so none keeps the panel alive past the test.
        plat::MainQueue::main().advanceBy(1.0);
        // Leaves a new shared matrix for the next test, since this one worked on the core of the
        // old.
        QXDSPModMatrix::initSingleton();
    }

    // Declared before the matrix, so the depths outlive the rows that hold pointers to them.
    QXDSPParameter depths[3];
    QXDSPModMatrix::modMatrixRow* rowsMade[3] = {};
    std::unique_ptr<QXDSPModMatrix> matrix;
    int viaIndex = 0;
};

TEST_F(QXModMatrixPanelMatrixTest, RowsComeFromTheActiveRowsAndDepthWritesKeepThemActive) {
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0)->titleLabel->text(), "LFO");
    EXPECT_EQ(cell(0)->destinationLabel->text(), "CUTOFF");
    EXPECT_EQ(cell(1)->destinationLabel->text(), "PW");
    EXPECT_EQ(cell(0)->modAmountSelector->titleForState(plat::ControlState::normal), "VIA");
    EXPECT_TRUE(cell(0)->modAmountSelector->isEnabled());

    int writes = 0;
    auto token = unit->parameterTree()->addParameterObserver([&writes](plat::ParameterAddress, plat::ParameterValue) { ++writes; });
    cell(1)->slider->setValue(0.0f);
    panel->sliderValueChanged(*cell(1)->slider);
    // The slider value is written with a small offset added, so a slider at 0 leaves a depth that
    // is not 0. The routing stays active and its row does not vanish under the user's finger. Both
    // value and normalized are set, which makes the change take effect at once.
    EXPECT_FLOAT_EQ(static_cast<float>(depths[2].value), QXModMatrixViewController::kDepthOffset);
    EXPECT_FLOAT_EQ(static_cast<float>(depths[2].normalized), QXModMatrixViewController::kDepthOffset);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(writes, 0);  // matrix writes bypass the tree

    panel->clearButtonTapped(*cell(1)->clearButton);
    // Clearing writes an exact 0 without the offset, so the routing becomes inactive and its row
    // goes.
    EXPECT_EQ(static_cast<float>(depths[2].value), 0.0f);
    EXPECT_EQ(static_cast<float>(depths[2].normalized), 0.0f);
    EXPECT_EQ(rows(), 1);
}

TEST_F(QXModMatrixPanelMatrixTest, ViaSourceAndAmountGoToTheConfiguredRow) {
    ASSERT_EQ(rows(), 2);
    panel->modSelectTapped(*cell(1)->modAmountSelector);
    ASSERT_NE(panel->sourceList(), nullptr);
    // The list carries the panel row it was opened for, which tells the panel later where the
    // chosen source belongs.
    EXPECT_EQ(panel->sourceList()->rowIndex, 1);
    // Nothing has drawn the list yet, so its view is loaded by hand before the table is read.
    panel->sourceList()->loadViewIfNeeded();
    const auto sources = matrix->getPublicSources();
    EXPECT_EQ(panel->sourceList()->tableView()->numberOfRowsInSection(0), static_cast<int>(sources.size()));
    // The position is looked up by name, so the test does not depend on the order of the public
    // sources.
    int wheel = -1;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        EXPECT_NE(sources[i]->name, "HIDDEN");  // public sources only
        if (sources[i]->name == "WHEEL") wheel = static_cast<int>(i);
    }
    ASSERT_GE(wheel, 0);
    panel->sourceList()->selectRow(wheel);
    // The row stores the index given at registration, not the position in the list. Choosing a
    // source also closes the list, as the last check of this step shows.
    EXPECT_EQ(rowsMade[2]->modSourceIndex.load(), viaIndex);
    EXPECT_EQ(cell(1)->modAmountSelector->titleForState(plat::ControlState::normal), "WHEEL");
    EXPECT_EQ(panel->sourceList(), nullptr);

    cell(1)->modAmountSlider->setValue(-0.25f);
    panel->modAmountSliderValueChanged(*cell(1)->modAmountSlider);
    EXPECT_FLOAT_EQ(static_cast<float>(rowsMade[2]->modAmount), -0.25f);
    // The other visible routing must keep its via amount.
    EXPECT_EQ(static_cast<float>(rowsMade[0]->modAmount), 0.0f);

    // A reload names the chosen source from the row itself.
    panel->reload();
    EXPECT_EQ(cell(1)->modAmountSelector->titleForState(plat::ControlState::normal), "WHEEL");
    EXPECT_FLOAT_EQ(cell(1)->modAmountSlider->value(), -0.25f);
}

TEST_F(QXModMatrixPanelMatrixTest, StaleRowsAreNeverWrittenThroughAnotherRow) {
    ASSERT_EQ(rows(), 2);
    // The cell is kept across the changes below on purpose: it still shows the third routing while
    // the set of active rows shifts beneath it.
    QXModMatrixCell* second = cell(1);
    // Elsewhere: the first routing switches off, the middle one on. Panel row 1 now names another row.
    depths[0] = 0.0f;
    depths[1] = 0.6f;
    second->slider->setValue(0.9f);
    panel->sliderValueChanged(*second->slider);
    // The middle routing keeps the value set here, so the write reached the third one alone.
    EXPECT_FLOAT_EQ(static_cast<float>(depths[1].value), 0.6f);
    EXPECT_FLOAT_EQ(static_cast<float>(depths[2].value), 0.9f + QXModMatrixViewController::kDepthOffset);  // the row it showed
    second = cell(1);

    depths[2] = 0.0f;  // and now the row it showed is off: nothing happens
    // Via amount, source choice and clear are tried in turn. The middle routing is now the only
    // active one, and none of the three may fall through to it.
    second->modAmountSlider->setValue(0.5f);
    panel->modAmountSliderValueChanged(*second->modAmountSlider);
    panel->sourceTableViewDidSelect(0, 1);
    panel->clearButtonTapped(*second->clearButton);
    // Covers the inactive rows too, so a write to any wrong row is noticed.
    for (auto* row : rowsMade) {
        EXPECT_EQ(static_cast<float>(row->modAmount), 0.0f);
        EXPECT_EQ(row->modSourceIndex.load(), 0);
    }
    EXPECT_FLOAT_EQ(static_cast<float>(depths[1].value), 0.6f);
}

}  // namespace

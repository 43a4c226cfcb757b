/*
 * Checks the popover that ties a MIDI control number to a parameter address. LEARN arms the shared
 * mapper for the popover's address, and the next control change stores the mapping there at once.
 * The popover hears of it through the main queue, so its knob and button change only when the
 * queue is run. The tests use that gap to look at the state before and after, and to drop the
 * popover in between. Since the mapper outlives each test, the fixture sets it up and clears it
 * again.
 */
#include "ui/panels/QXMappingPopoverViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/support/SharedMidiMapperReset.h"
#include "tests/ui/panels/PanelsTestSupport.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"

#include <gtest/gtest.h>

namespace {

class QXMappingPopoverTest : public ::testing::Test {
protected:
    // Puts two parameters, at addresses 11 and 12, into the shared mapper and ends any learn still
    // waiting. The knob's maximum is raised to 127 so that it can show the whole range of control
    // numbers.
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        std::vector<std::unique_ptr<plat::ParameterNode>> nodes;
        for (auto [id, address] : {std::pair{"cutoff", 11}, std::pair{"level", 12}})
            nodes.push_back(plat::ParameterTree::createParameter(id, id, static_cast<plat::ParameterAddress>(address), 0, 1,
                                                                 plat::ParameterUnit::Generic, {}, 0, {}));
        tree = plat::ParameterTree::createTree(std::move(nodes));
        mapper().setParameterTree(tree);
        mapper().setIsWaitingForMapping(false);
        popover = std::make_shared<QXMappingPopoverViewController>();
        popover->view().setFrame({0, 0, QXMappingPopoverViewController::kPreferredWidth,
                                  QXMappingPopoverViewController::kPreferredHeight});
        popover->view().layoutIfNeeded();
        popover->addressToMap = 11;
        popover->amountKnob()->setMaxValue(127);  // as the presenter sets it up
    }
    // Runs before the members are destroyed, so the tree is still alive when the mapper releases
    // it and the temporary home is still in place when the stored channel is removed.
    void TearDown() override {
        mapper().setIsWaitingForMapping(false);
        mapper().releaseParameterTree(tree.get());
        plat::UserDefaults::standard().removeObject("midiChannel");
    }
    static QXMidiMapper& mapper() { return QXMidiMapper::sharedObject(); }

    // Declared first and so destroyed last, after the popover and the tree.
    test_support::SharedMidiMapperReset mapperReset;
    foundation_test::TemporaryHome home;
    std::shared_ptr<plat::ParameterTree> tree;
    std::shared_ptr<QXMappingPopoverViewController> popover;
};

}  // namespace

TEST_F(QXMappingPopoverTest, BuildsTitleKnobAndButtonsInOrderAndLaysThemOut) {
    auto& subviews = popover->view().subviews();
    ASSERT_EQ(subviews.size(), 4u);
    EXPECT_EQ(subviews[0].get(), popover->titleLabel());
    EXPECT_EQ(subviews[1].get(), popover->amountKnob());
    EXPECT_EQ(subviews[2].get(), popover->doneButton());
    EXPECT_EQ(subviews[3].get(), popover->learnButton());
    EXPECT_EQ(popover->learnButton()->titleForState(plat::ControlState::normal), std::optional<std::string>("LEARN"));
    EXPECT_EQ(popover->doneButton()->titleForState(plat::ControlState::normal), std::optional<std::string>("SAVE"));
    EXPECT_EQ(popover->learnButton()->type(), QXButton::kToggle);
    EXPECT_EQ(popover->doneButton()->type(), QXButton::kMomentary);
    EXPECT_EQ(popover->amountKnob()->style(), 1);

    EXPECT_EQ(popover->titleLabel()->frame(), (plat::Rect{10, 10, 205, 20}));
    // Centred over the button row: 37.5 + 75 = 112.5, halfway between 10 and 215.
    EXPECT_EQ(popover->amountKnob()->frame(), (plat::Rect{37.5, 40, 150, 150}));
    // Side by side below the dial, inside the popover.
    EXPECT_EQ(popover->learnButton()->frame(), (plat::Rect{10, 196, 100, 32}));
    // LEARN ends at 110 and a gap of 5 gives 115, although SAVE comes before LEARN in the
    // subviews. The row ends at 196 + 32 = 228, and a margin of 10 below it gives the height of
    // 238.
    EXPECT_EQ(popover->doneButton()->frame(), (plat::Rect{115, 196, 100, 32}));
    EXPECT_EQ(QXMappingPopoverViewController::kPreferredHeight, 238);

    const plat::Color tint = plat::Color::hex(0x33CC99);
    popover->setTintColor(tint);
    EXPECT_EQ(popover->titleLabel()->textColor(), tint);
    EXPECT_EQ(popover->learnButton()->titleColorForState(plat::ControlState::normal), std::optional<plat::Color>(tint));
    EXPECT_EQ(popover->doneButton()->titleColorForState(plat::ControlState::normal), std::optional<plat::Color>(tint));
}

TEST_F(QXMappingPopoverTest, LearnArmsTheMapperAndALearnedControlShowsOnTheKnob) {
    // An address without a CC: a learn for another control changes nothing here.
    popover->addressToMap = 500;
    // -1 means no control is mapped. The address is not in the tree either, and the mapper still
    // learns it below.
    ASSERT_EQ(mapper().controlForMapping(500), -1);
    popover->learnButton()->setSelected(true);
    EXPECT_EQ(popover->learnButton()->bodyFillColor(), plat::Color::hex(0xE0483E));  // armed: superRed
    // Address 12 learns control 20 while the popover stands for 500. Running the queue delivers
    // that news, and the popover must leave its knob at 0 and its button armed.
    mapper().initiateMappingForParameter(12);
    mapper().handleMidiCC(20, 10, 0);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(popover->amountKnob()->value(), 0.0);
    EXPECT_TRUE(popover->learnButton()->isSelected());

    popover->learn(popover->learnButton());
    EXPECT_TRUE(mapper().isWaitingForMapping());
    EXPECT_EQ(mapper().currentMappingParameter(), 500u);
    // The mapping is stored by the mapper before SAVE; the knob follows on the main queue.
    EXPECT_TRUE(mapper().handleMidiCC(74, 10, 0));
    EXPECT_EQ(mapper().controlForMapping(500), 74);
    EXPECT_EQ(popover->amountKnob()->value(), 0.0);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(popover->amountKnob()->value(), 74.0);
    EXPECT_FALSE(popover->learnButton()->isSelected());

    // CC 0 is a number like any other.
    popover->learnButton()->setSelected(true);
    // Armed at the mapper without going through learn(): the popover follows because the address
    // is its own. The knob must go from 74 down to 0, which shows that 0 is not mistaken for "no
    // control".
    mapper().initiateMappingForParameter(500);
    mapper().handleMidiCC(0, 10, 0);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(popover->amountKnob()->value(), 0.0);
    EXPECT_FALSE(popover->learnButton()->isSelected());
}

TEST_F(QXMappingPopoverTest, ANotificationAfterThePopoverWentIsHarmlessAndSaveCloses) {
    auto root = std::make_shared<plat::ViewController>();
    panelstest::PanelsTestWindow shown(root, {600, 400});
    popover->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    popover->popoverPresentationController()->setSourceView(&root->view());
    root->present(popover, false);
    ASSERT_EQ(root->presentedViewController(), popover.get());
    popover->doneButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    EXPECT_EQ(root->presentedViewController(), nullptr);

    mapper().initiateMappingForParameter(11);
    mapper().handleMidiCC(5, 1, 0);
    // The order matters: the control change has queued its news, and the fixture gives up the
    // popover before the queue runs. The mapping is still there afterwards because the mapper
    // holds it, not the popover.
    popover.reset();
    plat::MainQueue::main().runPending();
    EXPECT_EQ(mapper().controlForMapping(11), 5);
}

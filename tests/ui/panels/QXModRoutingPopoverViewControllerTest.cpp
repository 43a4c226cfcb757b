/*
 * Checks the small popover that holds a title, an amount knob and a DONE button. Setting the tint
 * loads the view, so a presenter can fill the labels before showing it; the test then fixes the
 * layout at 225 by 225, presents the popover and closes it through the button.
 */
#include "ui/panels/QXModRoutingPopoverViewController.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/panels/PanelsTestSupport.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"

#include <gtest/gtest.h>

TEST(QXModRoutingPopoverViewController, BuildsTitleKnobAndDoneThatClosesWithoutAnimation) {
    foundation_test::TemporaryHome home;
    plat::MainQueue::main().useVirtualClock();
    auto root = std::make_shared<plat::ViewController>();
    panelstest::PanelsTestWindow shown(root, {600, 400});

    auto popover = std::make_shared<QXModRoutingPopoverViewController>();
    const plat::Color tint = plat::Color::hex(0xE8A33D);
    popover->setTintColor(tint);  // loads the view: the labels exist for the presenter to fill
    ASSERT_NE(popover->titleLabel(), nullptr);
    ASSERT_NE(popover->amountKnob(), nullptr);
    EXPECT_EQ(popover->titleLabel()->textColor(), tint);
    EXPECT_EQ(popover->doneButton()->titleColorForState(plat::ControlState::normal), std::optional<plat::Color>(tint));
    EXPECT_EQ(popover->doneButton()->titleForState(plat::ControlState::normal), std::optional<std::string>("DONE"));
    EXPECT_EQ(popover->amountKnob()->style(), 1);

    popover->view().setFrame({0, 0, 225, 225});
    popover->view().layoutIfNeeded();
    EXPECT_EQ(popover->titleLabel()->frame(), (plat::Rect{10, 10, 205, 20}));
    // Centred at the bottom with a 10-point margin: (225 - 100) / 2 = 62.5 and 225 - 32 - 10 =
    // 183.
    EXPECT_EQ(popover->doneButton()->frame(), (plat::Rect{62.5, 183, 100, 32}));
    const plat::Rect knob = popover->amountKnob()->frame();
    // The width comes to 158.5, and the centre sits 5 points above the middle of the view.
    EXPECT_DOUBLE_EQ(knob.width(), 0.7 * 225 + 1);
    EXPECT_DOUBLE_EQ(knob.midX(), 112.5);
    EXPECT_DOUBLE_EQ(knob.midY(), 107.5);

    // The style and the source view are set before presenting, so the popover has its anchor when
    // it appears.
    popover->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    popover->popoverPresentationController()->setSourceView(&root->view());
    root->present(popover, false);
    popover->doneButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    // Checked without advancing the virtual clock, so an animated close would still be pending
    // here.
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

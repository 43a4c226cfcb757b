/*
 * Checks an info popover from layout to closing, with one controller carried through the whole
 * test. It is first sized and laid out by hand, before it is presented, so its frames can be
 * compared exactly. Then a tint is set and read back, and last a root controller presents the
 * popover and its own button closes it.
 */
#include "ui/panels/QXInfoPopoverViewController.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/panels/PanelsTestSupport.h"
#include "ui/controls/QXButton.h"

#include <gtest/gtest.h>

TEST(QXInfoPopoverViewController, LaysOutTitleAndTextTintsAndClosesFromItsButton) {
    foundation_test::TemporaryHome home;
    plat::MainQueue::main().useVirtualClock();
    auto root = std::make_shared<plat::ViewController>();
    panelstest::PanelsTestWindow shown(root, {600, 400});

    auto info = std::make_shared<QXInfoPopoverViewController>();
    info->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    info->setPreferredContentSize({280, 220});
    info->popoverPresentationController()->setSourceView(&root->view());
    info->view().setFrame({0, 0, 280, 220});
    info->view().layoutIfNeeded();

    EXPECT_EQ(info->titleLabel()->frame(), (plat::Rect{10, 10, 260, 20}));
    // The text sits on its panel (10, 35, 260 x 175) with an 8-point margin at the sides.
    const plat::Rect text = info->contentLabel()->convertRect(info->contentLabel()->bounds(), &info->view());
    // Sides: 10 + 8 = 18 and 260 - 16 = 244. Above and below the margin is 4: 35 + 4 = 39 and 175
    // - 8 = 167.
    EXPECT_EQ(text, (plat::Rect{18, 39, 244, 167}));
    EXPECT_EQ(info->contentLabel()->numberOfLines(), 10);
    EXPECT_TRUE(info->contentLabel()->adjustsFontSizeToFitWidth());
    EXPECT_EQ(info->doneButton()->titleForState(plat::ControlState::normal), std::optional<std::string>("X"));
    EXPECT_TRUE(info->titleLabel()->frame().contains(info->doneButton()->center())) << "in the title bar";
    EXPECT_EQ(info->doneButton()->superview(), &info->view());

    const plat::Color tint = plat::Color::hex(0x3399FF);
    info->setTintColor(tint);
    EXPECT_EQ(info->view().tintColor(), tint);
    EXPECT_EQ(info->titleLabel()->textColor(), tint);
    EXPECT_EQ(info->doneButton()->titleColorForState(plat::ControlState::normal), std::optional<plat::Color>(tint));

    info->contentLabel()->setText("First line.\nSecond line.");
    root->present(info, false);
    // Stops here if nothing was presented; otherwise the closing check below would pass without
    // any popover having been shown.
    ASSERT_EQ(root->presentedViewController(), info.get());
    info->doneButton()->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    EXPECT_EQ(root->presentedViewController(), nullptr) << "closed without animation";
}

/*
 * Presents alerts and action sheets in a scene on the virtual clock, taps their buttons and checks
 * layout, closing and the moment the handlers run. A tap only starts the closing transition; the
 * action's handler runs when that has ended, so the tests advance past the transition before they
 * look at the outcome. Button positions are read from the laid-out views, which means the alert
 * has to be presented first.
 */
#include "platform/ui/controller/AlertController.h"

#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TextField.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

using namespace plat;
using controller_test::LoggingController;
using controller_test::SceneFixture;

namespace {

// Gives the centre in window coordinates, because the fixture sends its touches to the window and
// not to the view.
Point alertTestCentre(View* v) {
    const Rect r = v->convertRect(v->bounds(), nullptr);
    return {r.midX(), r.midY()};
}

}  // namespace

TEST(AlertControllerTest, ActionsCloseTheAlertThenRunTheirHandler) {
    SceneFixture f;
    auto root = std::make_shared<LoggingController>("root", f.log);
    f.scene->setRootViewController(root);
    // The alert comes from a presented browser; its Cancel closes the browser as well.
    auto browser = std::make_shared<LoggingController>("browser", f.log);
    browser->setModalPresentationStyle(ModalPresentationStyle::formSheet);
    root->present(browser, false);

    std::vector<std::string> ran;
    auto alert = AlertController::make("Store Preset", "Name your Preset", AlertControllerStyle::alert);
    // The handler runs after the alert has closed, yet can still read the typed text, as the
    // test's own pointer keeps the alert alive. It then dismisses the browser, which starts a
    // second animated transition.
    auto cancel = AlertAction::make("Cancel", AlertActionStyle::cancel, [&](AlertAction& a) {
        ran.push_back(a.title());
        EXPECT_EQ(alert->textFields()[0]->text(), "Deep Bass");
        EXPECT_EQ(browser->presentedViewController(), nullptr);  // the alert is gone already
        browser->dismiss(true);
    });
    auto ok = AlertAction::make("OK", AlertActionStyle::defaultStyle, [&](AlertAction& a) { ran.push_back(a.title()); });
    alert->addTextField([](TextField& field) { field.setPlaceholder("Name"); });
    alert->addAction(ok);
    alert->addAction(cancel);
    alert->addAction(AlertAction::make("Second cancel", AlertActionStyle::cancel));  // refused
    EXPECT_EQ(alert->actions().size(), 2u);
    browser->present(alert, true);
    // The extra 0.05 s carries the clock safely beyond the end of the transition.
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_EQ(alert->view().bounds().width(), AlertController::kWidth);
    // The text field lies between the message and the buttons and keeps what is typed.
    ASSERT_EQ(alert->textFields().size(), 1u);
    TextField& field = *alert->textFields()[0];
    EXPECT_EQ(field.placeholder(), "Name");
    EXPECT_EQ(field.superview(), &alert->view());
    field.setText("Deep Bass");

    // Two actions share a row, cancel on the left.
    Button* cancelButton = alert->buttonForAction(*cancel);
    Button* okButton = alert->buttonForAction(*ok);
    ASSERT_TRUE(cancelButton && okButton);
    // OK was added first, so the place on the left comes from the cancel style and not from the
    // order of adding.
    EXPECT_LT(cancelButton->frame().minX(), okButton->frame().minX());
    EXPECT_EQ(cancelButton->frame().minY(), okButton->frame().minY());
    EXPECT_EQ(cancelButton->currentTitle(), "Cancel");

    // A disabled action does nothing.
    ok->setEnabled(false);
    f.tap(alertTestCentre(okButton));
    // A whole transition passes before the check, so a closing started by mistake would have shown
    // by now.
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(browser->presentedViewController(), alert.get());

    EXPECT_LT(field.frame().maxY(), cancelButton->frame().minY());
    f.tap(alertTestCentre(cancelButton));
    EXPECT_TRUE(ran.empty());  // not before the alert has closed
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_EQ(ran, (std::vector<std::string>{"Cancel"}));
    // The first advance closed the alert and ran the handler; this one lets the browser's own
    // dismissal finish, and only then is the root free.
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST(AlertControllerTest, ActionSheetStacksItsActionsWithCancelLast) {
    SceneFixture f;
    auto root = std::make_shared<LoggingController>("root", f.log);
    f.scene->setRootViewController(root);
    // The anchor ends at y 70, near the top of a 768 high window, so the sheet opens below it and
    // its arrow points up.
    auto anchor = std::make_shared<View>(Rect{40, 40, 80, 30});
    root->view().addSubview(anchor);
    auto sheet = AlertController::make("", "Choose", AlertControllerStyle::actionSheet);
    std::string chosen;
    sheet->addTextField();  // an action sheet takes none
    EXPECT_TRUE(sheet->textFields().empty());
    // Cancel is added first on purpose: it must still be shown at the bottom, while the other two
    // keep the order in which they were added.
    for (auto [title, style] : {std::pair{"Cancel", AlertActionStyle::cancel}, std::pair{"Delete", AlertActionStyle::destructive},
                                std::pair{"Rename", AlertActionStyle::defaultStyle}})
        sheet->addAction(AlertAction::make(title, style, [&](AlertAction& a) { chosen = a.title(); }));
    sheet->popoverPresentationController()->setSourceView(anchor.get());
    root->present(sheet, false);
    std::vector<double> ys;
    // The positions are gathered in the expected order from top to bottom, so rising values prove
    // the stacking.
    for (const char* title : {"Delete", "Rename", "Cancel"})
        for (auto& a : sheet->actions())
            if (a->title() == title) ys.push_back(sheet->buttonForAction(*a)->frame().minY());
    // Three positions mean that each title was found once; a missing or doubled action would stop
    // the test here.
    ASSERT_EQ(ys.size(), 3u);
    EXPECT_LT(ys[0], ys[1]);
    EXPECT_LT(ys[1], ys[2]);
    EXPECT_EQ(sheet->popoverPresentationController()->arrowDirection(), PopoverArrowDirection::up);
    // The list of actions keeps the order of adding, unlike the buttons on screen: index 0 is
    // Cancel and index 1 is Delete.
    f.tap(alertTestCentre(sheet->buttonForAction(*sheet->actions()[1])));
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_EQ(chosen, "Delete");
}

// Presentations and the keyboard: Escape closes what is on top, so no presentation leaves the
// window without a way out, and a field inside a presentation keeps the keys it has.
#include "platform/ui/controller/WindowScene.h"

#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TextField.h"
#include "platform/ui/widgets/TextInput.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using controller_test::SceneFixture;
using plat::ModalPresentationStyle;

// One kind of presentation and what Escape does to it. make receives the string that alert actions
// write to, so that string must live as long as an action can still run; closes tells whether the
// root ends up on top.
struct WindowSceneEscapeCase {
    const char* name;
    std::function<std::shared_ptr<plat::ViewController>(std::string& chosen)> make;
    bool closes;
    const char* chosen;  // the alert action that ran
};

TEST(WindowSceneTest, EscapeClosesTheTopPresentationTheWayItsKindAllows) {
    // Sheets, full screen controllers and popovers simply close. An alert closes by running its
    // cancel action; with other actions but no cancel it stays, since Escape may not choose for
    // the user; with no actions at all it closes, as no button could end it.
    const WindowSceneEscapeCase cases[] = {
        {"form sheet", [](std::string&) {
             auto c = std::make_shared<plat::ViewController>();
             c->setModalPresentationStyle(ModalPresentationStyle::formSheet);
             return c;
         }, true, ""},
        {"full screen", [](std::string&) {
             auto c = std::make_shared<plat::ViewController>();
             c->setModalPresentationStyle(ModalPresentationStyle::fullScreen);
             return c;
         }, true, ""},
        {"popover", [](std::string&) {
             auto c = std::make_shared<plat::ViewController>();
             c->setModalPresentationStyle(ModalPresentationStyle::popover);
             return c;
         }, true, ""},
        {"alert with a cancel action", [](std::string& chosen) {
             auto a = plat::AlertController::make("Sure?", "", plat::AlertControllerStyle::alert);
             // Each handler records its own title, so a string that is still empty at the end
             // means that no action ran.
             a->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::defaultStyle, [&chosen](plat::AlertAction&) { chosen = "OK"; }));
             a->addAction(plat::AlertAction::make("Cancel", plat::AlertActionStyle::cancel, [&chosen](plat::AlertAction&) { chosen = "Cancel"; }));
             return std::static_pointer_cast<plat::ViewController>(a);
         }, true, "Cancel"},
        {"alert without a cancel action", [](std::string& chosen) {
             auto a = plat::AlertController::make("Note", "", plat::AlertControllerStyle::alert);
             a->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::defaultStyle, [&chosen](plat::AlertAction&) { chosen = "OK"; }));
             return std::static_pointer_cast<plat::ViewController>(a);
         }, false, ""},
        {"alert without actions", [](std::string&) {
             return std::static_pointer_cast<plat::ViewController>(
                 plat::AlertController::make("Stuck", "", plat::AlertControllerStyle::alert));
         }, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture f;
        auto root = std::make_shared<plat::ViewController>();
        f.scene->setRootViewController(root);
        std::string chosen;
        auto presented = c.make(chosen);
        // The anchor has to be set before present. Kinds that have no popover controller skip
        // this.
        if (auto* pop = presented->popoverPresentationController()) pop->setSourceView(&root->view());
        root->present(presented, false, {});
        f.advance(0.1);
        // Stops the case here if something else is on top, because the Escape checks would then
        // say nothing about this kind.
        ASSERT_EQ(f.scene->topViewController(), presented.get());
        // The key counts as handled in every row, even for the alert that stays open: taking the
        // key and closing are separate results.
        EXPECT_TRUE(plat::TextInput::deliverKey(*f.window, plat::EditingKey::escape));
        // The presentation was not animated, but closing may be, so a whole transition and a
        // margin go by before the result is read.
        f.advance(plat::WindowScene::kTransitionDuration + 0.1);
        // Comparing two booleans also checks the row that must stay open.
        EXPECT_EQ(f.scene->topViewController() == root.get(), c.closes);
        EXPECT_EQ(chosen, c.chosen);
    }
}

// Escape works down a stack of three: popover, sheet, root. The first press closes the popover,
// the second the sheet, and the third finds only the root and returns false, so the key is left
// for others.
TEST(WindowSceneTest, FieldInsideKeepsItsKeysAndThePresentationBelowTakesThemBack) {
    SceneFixture f;
    auto root = std::make_shared<plat::ViewController>();
    f.scene->setRootViewController(root);
    auto sheet = std::make_shared<plat::ViewController>();
    sheet->setModalPresentationStyle(ModalPresentationStyle::formSheet);
    root->present(sheet, false, {});
    auto field = std::make_shared<plat::TextField>(plat::Rect{10, 10, 200, 30});
    sheet->view().addSubview(field);
    // This focus does not survive the popover. The second Escape below closes the sheet, whereas
    // the focused field at the end of the test keeps the key for itself.
    ASSERT_TRUE(field->becomeFirstResponder());

    // A popover over the sheet takes the keys; once it closes the sheet has them again.
    auto pop = std::make_shared<plat::ViewController>();
    pop->setModalPresentationStyle(ModalPresentationStyle::popover);
    pop->popoverPresentationController()->setSourceView(&sheet->view());
    sheet->present(pop, false, {});
    EXPECT_EQ(f.scene->topViewController(), pop.get());
    plat::TextInput::deliverKey(*f.window, plat::EditingKey::escape);
    // Each closing gets time to finish before the next press, so that one Escape is matched with
    // one presentation.
    f.advance(plat::WindowScene::kTransitionDuration + 0.1);
    EXPECT_EQ(f.scene->topViewController(), sheet.get());
    plat::TextInput::deliverKey(*f.window, plat::EditingKey::escape);
    f.advance(plat::WindowScene::kTransitionDuration + 0.1);
    EXPECT_EQ(f.scene->topViewController(), root.get());
    EXPECT_FALSE(plat::TextInput::deliverKey(*f.window, plat::EditingKey::escape));

    // A field focused inside a sheet keeps Escape to itself.
    auto again = std::make_shared<plat::ViewController>();
    again->setModalPresentationStyle(ModalPresentationStyle::formSheet);
    root->present(again, false, {});
    auto inside = std::make_shared<plat::TextField>(plat::Rect{10, 10, 200, 30});
    again->view().addSubview(inside);
    // The same arrangement as the first sheet, but with nothing presented over it after the field
    // takes focus. The field therefore receives Escape and the sheet is still on top afterwards.
    ASSERT_TRUE(inside->becomeFirstResponder());
    plat::TextInput::deliverKey(*f.window, plat::EditingKey::escape);
    f.advance(plat::WindowScene::kTransitionDuration + 0.1);
    EXPECT_EQ(f.scene->topViewController(), again.get());
}

struct WindowSceneSecondPopoverCase {
    const char* name;
    bool sameController;  // the control moves the one popover to itself, or presents its own
};

// Counts finished dismissals. One instance serves both controls of a case, so a count of 1 covers
// the first popover going and no other.
class WindowSceneCountingDelegate : public plat::PopoverPresentationControllerDelegate {
public:
    void popoverDidDismiss(plat::PopoverPresentationController&) override { ++dismissed; }
    int dismissed = 0;
};

// A click on a second control while a popover is up closes that popover (its fade runs) and
// opens the control's own at once, whether the control presents a new controller or the one
// that is closing.
TEST(WindowSceneTest, AClickOnASecondControlClosesThePopoverAndOpensItsOwn) {
    const WindowSceneSecondPopoverCase cases[] = {{"a new popover", false}, {"the same popover", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SceneFixture f({1000, 700});
        auto root = std::make_shared<plat::ViewController>();
        f.scene->setRootViewController(root);
        WindowSceneCountingDelegate delegate;
        std::vector<std::shared_ptr<plat::Button>> controls;
        std::vector<std::shared_ptr<plat::ViewController>> popovers;
        std::vector<plat::RegistrationToken> actions;
        // The controls span x 100 to 180 and 600 to 680, and y 500 to 530, so the taps at (140,
        // 515) and (640, 515) land in their centres.
        for (double x : {100.0, 600.0}) {
            auto control = std::make_shared<plat::Button>(plat::Rect{x, 500, 80, 30});
            root->view().addSubview(control);
            controls.push_back(control);
            // The first pass builds a controller in either case, as the list is still empty. With
            // sameController the second pass reuses it, and popovers[0] and popovers[1] are then
            // one object.
            auto popover = c.sameController && !popovers.empty() ? popovers.front() : std::make_shared<plat::ViewController>();
            popover->setModalPresentationStyle(ModalPresentationStyle::popover);
            popover->setPreferredContentSize({200, 120});
            popovers.push_back(popover);
            // popover is captured by value because it is local to the loop body; root and delegate
            // outlive the loop and are taken by reference. Every click points the popover at its
            // sender before presenting, which is what lets one controller serve both controls.
            actions.push_back(control->addTarget(plat::ControlEvent::touchUpInside, [&root, &delegate, popover](plat::Control& sender, const plat::Event*) {
                auto* pop = popover->popoverPresentationController();
                pop->setSourceView(&sender);
                pop->setSourceRect(sender.bounds());
                pop->setDelegate(&delegate);
                root->present(popover, false, {});
            }));
        }
        f.render();
        f.tap({140, 515});
        ASSERT_EQ(root->presentedViewController(), popovers[0].get());

        f.tap({640, 515});
        EXPECT_EQ(root->presentedViewController(), popovers[1].get()) << "one click: the first goes, the second opens";
        // The dismissal is reported with the click itself, before any time for the fade has
        // passed.
        EXPECT_EQ(delegate.dismissed, 1);
        // Now the first fade runs out. Its end must not take down the popover opened meanwhile,
        // which matters most when both presentations belong to the same controller.
        f.advance(plat::WindowScene::kTransitionDuration + 0.1);
        EXPECT_EQ(root->presentedViewController(), popovers[1].get()) << "the first popover's fade ends nothing more";
        EXPECT_FALSE(popovers[1]->isBeingDismissed());
        const plat::View* chrome = f.scene->presentationView(*popovers[1]);
        ASSERT_NE(chrome, nullptr);
        // Converting to nullptr gives window coordinates. The window is 1000 wide, so 500
        // separates a popover at the control around x 640 from one left at the control around x
        // 140.
        const plat::Rect shown = chrome->convertRect(chrome->bounds(), nullptr);
        EXPECT_GT(shown.midX(), 500.0) << "it points at the second control";
        // One presentation layer above the root's view: the first popover's has gone.
        EXPECT_EQ(f.window->subviews().size(), 2u);
    }
}

}  // namespace

/*
 * Checks that a segue opens the scope source list in a popover and that a choice travels back to
 * the controller that opened it. The host hands its probe to the list while the segue is prepared;
 * choosing a row then records the row number in the probe and closes the popover. The real scene
 * is registered between two attempts to put a plain controller under the same id, so the flow also
 * proves which one wins.
 */
#include "ui/interface/QXScopeSourceSelectScene.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/Label.h"
#include "ui/panels/ScopeSourceSelectTableViewController.h"

#include <gtest/gtest.h>

namespace {

// Records the rows in the order reported, so a repeated or missing callback shows up as well as a
// wrong number.
class ScopeSourceSceneProbe : public ScopeSourceSelectTableViewControllerDelegate {
public:
    void scopeSourceTableViewDidSelectSource(int row) override { rows.push_back(row); }
    std::vector<int> rows;
};

// An editor-like source whose scene lists the segue and hands itself to the list.
class ScopeSourceSceneSource : public plat::ViewController {
public:
    void prepareForSegue(plat::StoryboardSegue& segue, plat::Sender) override {
        // The destination is the navigation controller, and the list sits on top of it. If either
        // cast fails the delegate stays unset, and the probe's rows remain empty.
        auto* nav = dynamic_cast<plat::NavigationController*>(&segue.destination());
        if (auto* list = nav ? dynamic_cast<ScopeSourceSelectTableViewController*>(nav->topViewController()) : nullptr)
            list->delegate = &probe;
    }
    // Held by value in the source, whose lifetime it shares, because the list is given its plain
    // address.
    ScopeSourceSceneProbe probe;
};

}  // namespace

TEST(QXScopeSourceSelectScene, SeguePresentsTheListInANavigationPopoverWithItsCells) {
    plat::MainQueue::main().useVirtualClock();
    // A stand-in registered first or last loses to the real scene.
    plat::Storyboard::registerSceneIfAbsent("ScopeSourceHost", {QXScopeSourceSelectScene::kScene, [](const plat::Storyboard&) {
                                                                    return std::make_shared<plat::ViewController>();
                                                                }, {}});
    // Replaces the plain controller above; the attempt below then finds the id taken and changes
    // nothing.
    QXScopeSourceSelectScene::registerScene("ScopeSourceHost");
    plat::Storyboard::registerSceneIfAbsent("ScopeSourceHost", {QXScopeSourceSelectScene::kScene, [](const plat::Storyboard&) {
                                                                    return std::make_shared<plat::ViewController>();
                                                                }, {}});
    // The segue is listed with the host scene, which is how performSegue can find it by its
    // identifier.
    plat::Storyboard::registerScene("ScopeSourceHost", {"Host", [](const plat::Storyboard&) {
                                                             return std::make_shared<ScopeSourceSceneSource>();
                                                         },
                                                         {QXScopeSourceSelectScene::segue()}});
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 800, 600});
    plat::WindowScene scene(window);
    auto source = std::static_pointer_cast<ScopeSourceSceneSource>(plat::Storyboard::named("ScopeSourceHost")->instantiateViewController("Host"));
    scene.setRootViewController(source);
    source->performSegue(QXScopeSourceSelectScene::kSegue, &source->view());

    auto* nav = dynamic_cast<plat::NavigationController*>(source->presentedViewController());
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(nav->modalPresentationStyle(), plat::ModalPresentationStyle::popover);
    auto* list = dynamic_cast<ScopeSourceSelectTableViewController*>(nav->topViewController());
    ASSERT_NE(list, nullptr);
    // Laid out first so that the table has a cell to return for section 0, row 2.
    list->view().layoutIfNeeded();
    auto cell = list->tableView()->cellForRowAtIndexPath({0, 2});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->textLabel()->text(), "ENVELOPE II");
    list->didSelectRowAtIndexPath(*list->tableView(), {0, 3});
    // Gives the dismissal time to finish; the row must have been reported exactly once and the
    // popover must be gone.
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_EQ(source->probe.rows, std::vector<int>{3});
    EXPECT_EQ(source->presentedViewController(), nullptr);
    // There is no fixture here to clean up, so the test empties the shared registry itself.
    plat::Storyboard::removeAll();
}

#include "ui/panels/ScopeSourceSelectTableViewController.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/Label.h"

#include <gtest/gtest.h>

namespace {

class ScopeSourceDelegateProbe : public ScopeSourceSelectTableViewControllerDelegate {
public:
    void scopeSourceTableViewDidSelectSource(int row) override { rows.push_back(row); }
    std::vector<int> rows;
};

}  // namespace

TEST(ScopeSourceSelectTableViewController, ListsFiveSourcesReportsTheRowAndCloses) {
    plat::MainQueue::main().useVirtualClock();
    auto window = std::make_shared<plat::Window>(plat::Rect{0, 0, 600, 400});
    plat::WindowScene scene(window);
    auto root = std::make_shared<plat::ViewController>();
    scene.setRootViewController(root);
    ScopeSourceDelegateProbe probe;

    for (bool withDelegate : {true, false}) {
        SCOPED_TRACE(withDelegate);
        auto list = std::make_shared<ScopeSourceSelectTableViewController>();
        list->delegate = withDelegate ? &probe : nullptr;
        list->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
        list->popoverPresentationController()->setSourceView(&root->view());
        list->popoverPresentationController()->setSourceRect(plat::Rect{10, 10, 20, 20});
        list->setPreferredContentSize({200, 240});
        root->present(list, false);
        list->view().layoutIfNeeded();
        plat::TableView& table = *list->tableView();
        ASSERT_EQ(table.numberOfRowsInSection(0), 5);
        const char* texts[] = {"AUDIO OUT", "ENVELOPE I", "ENVELOPE II", "LFO 1", "LFO 2"};
        for (int r = 0; r < 5; ++r) {
            auto cell = table.cellForRowAtIndexPath({0, r});
            ASSERT_TRUE(cell);
            EXPECT_EQ(cell->textLabel()->text(), texts[r]);
        }
        list->didSelectRowAtIndexPath(table, {0, 4});
        plat::MainQueue::main().advanceBy(1.0);
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
    EXPECT_EQ(probe.rows, std::vector<int>{4});
}

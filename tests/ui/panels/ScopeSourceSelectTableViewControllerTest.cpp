/*
 * Presents the scope source list as a popover, checks the titles of its five rows and selects the
 * last one. The selection must reach the delegate as a row number and close the list, and it must
 * close just the same when there is no delegate. Closing is checked after the virtual clock has
 * moved on.
 */
#include "ui/panels/ScopeSourceSelectTableViewController.h"

#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/Label.h"
#include "tests/ui/panels/PanelsTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Records each reported row, so a missing report and a doubled one both show up in the final
// comparison.
class ScopeSourceDelegateProbe : public ScopeSourceSelectTableViewControllerDelegate {
public:
    void scopeSourceTableViewDidSelectSource(int row) override { rows.push_back(row); }
    std::vector<int> rows;
};

}  // namespace

TEST(ScopeSourceSelectTableViewController, ListsFiveSourcesReportsTheRowAndCloses) {
    plat::MainQueue::main().useVirtualClock();
    auto root = std::make_shared<plat::ViewController>();
    panelstest::PanelsTestWindow shown(root, {600, 400});
    // Lives outside the loop because the lists hold a plain pointer to it, and so that it gathers
    // the reports of both passes.
    ScopeSourceDelegateProbe probe;

    for (bool withDelegate : {true, false}) {
        SCOPED_TRACE(withDelegate);
        auto list = std::make_shared<ScopeSourceSelectTableViewController>();
        list->delegate = withDelegate ? &probe : nullptr;
        panelstest::presentPopover(*root, list, {200, 240});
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
    // Two selections but one report: the pass without a delegate adds nothing.
    EXPECT_EQ(probe.rows, std::vector<int>{4});
}

/*
 * Checks a pop-up list of a parameter's values, first as bare data and then on screen. The first
 * test reads entries() from lists with no window; the others present the list as a popover from a
 * root controller, inspect the cells and call the selection handler directly. The parameter is the
 * shared state: its value decides which row is highlighted, and a tap writes back to it. Closing
 * takes time, so the tests advance the virtual clock before looking at what is still presented.
 */
#include "ui/panels/QXParameterValueTableViewController.h"

#include "platform/audio/Parameter.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/Label.h"
#include "tests/ui/panels/PanelsTestSupport.h"

#include <gtest/gtest.h>

namespace {

std::vector<std::string> valueListTexts(const QXParameterValueTableViewController& list) {
    std::vector<std::string> texts;
    for (const auto& e : list.entries()) texts.push_back(e.text);
    return texts;
}

// A list presented from a root controller in an offscreen window.
class QXParameterValueTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        scene.setRootViewController(root);
    }
    void present(plat::Parameter& p, bool inverted) {
        // A fresh list for each presentation, with its parameter and order set before it is shown,
        // so its first rows are already built from them.
        list = std::make_shared<QXParameterValueTableViewController>();
        list->auParameter = &p;
        list->invertSorting = inverted;
        panelstest::presentPopover(*root, list, {250, 500});
    }
    // The handle returned by the table ends with this call, so the pointer holds only while the
    // table keeps the cell. Look the row up again after a reload.
    plat::TableViewCell* row(int r) { return list->tableView()->cellForRowAtIndexPath({0, r}).get(); }

    std::shared_ptr<plat::Window> window = std::make_shared<plat::Window>(plat::Rect{0, 0, 800, 700});
    // Members are initialised in declaration order, so the window has to stay above the scene that
    // takes it.
    plat::WindowScene scene{window};
    std::shared_ptr<plat::ViewController> root = std::make_shared<plat::ViewController>();
    std::shared_ptr<QXParameterValueTableViewController> list;
};

}  // namespace

TEST_F(QXParameterValueTableTest, EntriesComeFromValueStringsOrTheWholeRangeInEitherOrder) {
    plat::Parameter named("mode", "Mode", 1, 0, 2, plat::ParameterUnit::Indexed, "", 0, {"a", "b", "c"}, {});
    plat::Parameter counted("steps", "Steps", 2, 1, 4, plat::ParameterUnit::Generic, "", 0, {}, {});
    // The fractional minimum is cut towards zero: -2.5 starts the list at -2, giving four rows up
    // to 1.
    plat::Parameter negative("oct", "Octave", 3, -2.5f, 1, plat::ParameterUnit::Generic, "", 0, {}, {});
    const struct {
        plat::Parameter* p;
        bool inverted;
        std::vector<std::string> texts;
    } cases[] = {
        {&named, false, {"a", "b", "c"}},    {&named, true, {"c", "b", "a"}},
        {&counted, false, {"1", "2", "3", "4"}}, {&counted, true, {"4", "3", "2", "1"}},
        {&negative, false, {"-2", "-1", "0", "1"}},
    };
    for (const auto& c : cases) {
        QXParameterValueTableViewController l;
        l.auParameter = c.p;
        l.invertSorting = c.inverted;
        EXPECT_EQ(valueListTexts(l), c.texts) << c.p->identifier() << " inverted " << c.inverted;
    }
    QXParameterValueTableViewController none;
    EXPECT_TRUE(none.entries().empty());
}

TEST_F(QXParameterValueTableTest, CurrentRowIsHighlightedAndATapWritesItsValueAndCloses) {
    plat::Parameter named("mode", "Mode", 1, 0, 2, plat::ParameterUnit::Indexed, "", 0, {"a", "b", "c"}, {});
    // The first pass leaves the parameter at 2, so each pass sets it back to 1 before presenting.
    for (bool inverted : {false, true}) {
        SCOPED_TRACE(inverted);
        named.setValue(1);
        present(named, inverted);
        ASSERT_EQ(list->tableView()->numberOfRowsInSection(0), 3);
        EXPECT_EQ(list->tableView()->rectForRowAtIndexPath({0, 0}).height(), 32.0);
        // With three rows "b" is in the middle in either order, while "c" moves from row 2 to row
        // 0 when inverted.
        const int bRow = 1, cRow = inverted ? 0 : 2;
        EXPECT_TRUE(row(bRow)->isSelected());
        EXPECT_EQ(row(bRow)->textLabel()->textColor(), plat::Color::white(1.0, 1.0));
        EXPECT_FALSE(row(cRow)->isSelected());
        EXPECT_EQ(row(cRow)->textLabel()->textColor(), list->tableView()->tintColor().withAlpha(0.75));
        list->didSelectRowAtIndexPath(*list->tableView(), {0, cRow});
        // "c" stands for 2 in both orders, so the value follows the entry tapped and not its row
        // number.
        EXPECT_EQ(named.value(), 2.0f);
        plat::MainQueue::main().advanceBy(1.0);
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
}

TEST_F(QXParameterValueTableTest, TruncatedValueHighlightsAndExcludedRowsStayDimAndOpen) {
    plat::Parameter counted("steps", "Steps", 2, 1, 4, plat::ParameterUnit::Generic, "", 0, {}, {});
    // 2.7 is cut to 2, and with a minimum of 1 the entry "2" is at row 1.
    counted.setValue(2.7f);
    present(counted, false);
    EXPECT_TRUE(row(1)->isSelected());  // "2"
    // Exclusion goes by the entry's text. The list is already on screen, so the rows are reloaded
    // and laid out before their colours are read.
    list->excludedParamters = {"4"};
    list->tableView()->reloadData();
    list->view().layoutIfNeeded();
    EXPECT_EQ(row(3)->textLabel()->textColor(), plat::Color::white(1.0 / 3.0, 1.0));
    list->didSelectRowAtIndexPath(*list->tableView(), {0, 3});
    // The same wait that lets an accepted tap close the list, so finding it still presented shows
    // that the tap was ignored.
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_FLOAT_EQ(counted.value(), 2.7f);
    EXPECT_EQ(root->presentedViewController(), list.get());
    // Row 2 holds "3", counted from the minimum of 1. The list still accepts other rows after a
    // refused tap.
    list->didSelectRowAtIndexPath(*list->tableView(), {0, 2});
    EXPECT_EQ(counted.value(), 3.0f);
}

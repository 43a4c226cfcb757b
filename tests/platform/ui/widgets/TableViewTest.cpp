/*
 * Checks a table view's layout, cell reuse, selection, row updates and swipe actions against a
 * small model in memory that is both its data source and its delegate. The table asks the model
 * for counts, titles and cells, and the model writes down the selection and commit calls it gets.
 * A test that changes the rows therefore changes the model first and then tells the table, by a
 * reload or by naming the rows that came or went. Clicks and drags go through the test window, at
 * points worked out from the table's own row rectangles.
 */
#include "platform/ui/widgets/TableView.h"
#include "tests/platform/ui/widgets/WidgetTestWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace plat;

// Sections of row titles; records the delegate's calls.
class TableViewTestModel : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::vector<std::string>> sections{{"a0", "a1", "a2"}, {"b0", "b1"}};
    std::vector<std::string> calls;
    int cellsMade = 0;
    // The row to select in place of the clicked one; empty lets the click stand.
    std::optional<IndexPath> redirect;
    bool refuse = false;
    // With this on and no actions of the model's own, the table offers a "Delete" that ends in
    // commitEditingStyle().
    bool commits = false;
    bool namesItems = false;  // rows name their items by their texts
    std::vector<TableViewRowAction> actions;

    int numberOfSectionsInTableView(TableView&) override { return static_cast<int>(sections.size()); }
    int numberOfRowsInSection(TableView&, int s) override { return static_cast<int>(sections[static_cast<std::size_t>(s)].size()); }
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView& t, IndexPath ip) override {
        // A reused cell still holds the texts of its last row, so both labels are set below
        // whether the cell is new or not. Only new ones are counted, which is how the tests see
        // reuse.
        auto cell = t.dequeueReusableCell("row");
        if (!cell) {
            cell = std::make_shared<TableViewCell>(TableViewCellStyle::value1, "row");
            ++cellsMade;
        }
        cell->textLabel()->setText(sections[static_cast<std::size_t>(ip.section)][static_cast<std::size_t>(ip.row)]);
        cell->detailTextLabel()->setText("detail");
        return cell;
    }
    // Only the first section has a header and only the second a footer. A section without a title
    // gives that strip no height, which the layout test checks.
    std::optional<std::string> titleForHeaderInSection(TableView&, int s) override {
        return s == 0 ? std::optional<std::string>("First") : std::nullopt;
    }
    std::optional<std::string> titleForFooterInSection(TableView&, int s) override {
        return s == 1 ? std::optional<std::string>("The end") : std::nullopt;
    }
    // Without a name the table cannot tell which item a row shows, so a reload drops its
    // selection.
    std::optional<std::string> identifierForRowAtIndexPath(TableView&, IndexPath ip) override {
        if (!namesItems) return std::nullopt;
        return sections[static_cast<std::size_t>(ip.section)][static_cast<std::size_t>(ip.row)];
    }
    bool respondsToCommitEditingStyle() const override { return commits; }
    void commitEditingStyle(TableView&, TableViewCellEditingStyle, IndexPath ip) override { add("commit", ip); }
    // Notes the clicked row before deciding, so a refused or redirected click is recorded too. A
    // refusal is looked at first and wins over a redirect.
    std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, IndexPath ip) override {
        add("willSelect", ip);
        if (refuse) return std::nullopt;
        return redirect.value_or(ip);
    }
    void didSelectRowAtIndexPath(TableView&, IndexPath ip) override { add("didSelect", ip); }
    void didDeselectRowAtIndexPath(TableView&, IndexPath ip) override { add("didDeselect", ip); }
    std::vector<TableViewRowAction> editActionsForRowAtIndexPath(TableView&, IndexPath) override { return actions; }

    // Writes section and row with a dot between them, as in "willSelect 0.2".
    void add(const std::string& what, IndexPath ip) {
        calls.push_back(what + " " + std::to_string(ip.section) + "." + std::to_string(ip.row));
    }
};

class TableViewTest : public ::testing::Test {
protected:
    // Case loops call this again in the middle of a test. They assign a new model into the same
    // member, so the address handed to the table here stays valid.
    void SetUp() override {
        MainQueue::main().useVirtualClock();
        table = std::make_shared<TableView>(Rect{0, 0, 300, 200});
        table->setDataSource(&model);
        table->setTableDelegate(&model);
        window.window().addSubview(table);
        // Lays out at once, so that row rectangles and visible cells can be read straight away.
        table->layoutIfNeeded();
    }
    // The centre of a row in window coordinates.
    Point rowPoint(IndexPath ip) const {
        return table->convertPoint(table->rectForRowAtIndexPath(ip).center(), nullptr);
    }
    // Gives titles rather than index paths, so a check follows an item when its row number
    // changes. The paths are looked up in the model as it is now, without a range check, so the
    // table must have been told of any change first.
    std::vector<std::string> selectedTexts() {
        std::vector<std::string> out;
        for (const IndexPath& ip : table->indexPathsForSelectedRows()) {
            out.push_back(model.sections[static_cast<std::size_t>(ip.section)][static_cast<std::size_t>(ip.row)]);
        }
        return out;
    }
    TableViewTestModel model;  // outlives the table that points at it
    widgettest::WidgetTestWindow window{{300, 200}};
    std::shared_ptr<TableView> table;
};

using TableViewTestStrings = std::vector<std::string>;

TEST_F(TableViewTest, LaysOutSectionsAndMakesCellsOnlyForRowsOnScreen) {
    // Header 28, rows 44 each, footer 28 only in section 1.
    EXPECT_EQ(table->rectForHeaderInSection(0), (Rect{0, 0, 300, 28}));
    // The rows of section 0 start at 28, 72 and 116 and end at 160. Section 1 has no header, so
    // its first row starts right there. Its two rows end at 248, and the footer brings the total
    // to 276.
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 2}), (Rect{0, 116, 300, 44}));
    EXPECT_EQ(table->rectForHeaderInSection(1).height(), 0);
    EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}).y(), 160);
    EXPECT_EQ(table->rectForFooterInSection(1), (Rect{0, 248, 300, 28}));
    EXPECT_EQ(table->contentSize().height, 276);
    // Row 1.0 covers 160 to 204 and counts as visible although the table ends at 200. Row 1.1
    // starts at 204 and does not.
    EXPECT_EQ(table->indexPathsForVisibleRows(), (std::vector<IndexPath>{{0, 0}, {0, 1}, {0, 2}, {1, 0}}));
    EXPECT_EQ(table->cellForRowAtIndexPath({1, 1}), nullptr);    // off screen
    EXPECT_EQ(table->cellForRowAtIndexPath({5, 0}), nullptr);    // no such row
    ASSERT_TRUE(table->headerViewForSection(0));
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->textLabel()->text(), "a1");
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->frame(), table->rectForRowAtIndexPath({0, 1}));
    // Scrolling to the end reuses the cells that left.
    model.sections[1].resize(40, "more");
    table->reloadData();
    const int made = model.cellsMade;
    // Each step of 40 is less than a row of 44, so rows leave and arrive about one at a time.
    // Cells that left can serve the rows that arrive, and two spare ones have to be enough for the
    // whole way.
    for (int step = 0; step < 40; ++step) table->setContentOffset({0, step * 40.0});
    EXPECT_LE(model.cellsMade, made + 2);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
    EXPECT_EQ(table->visibleCells().size(), table->indexPathsForVisibleRows().size());
    // 200 points can touch at most six rows of 44: four whole ones take 176, and the remaining 24
    // are split between the two at the ends.
    EXPECT_LE(table->visibleCells().size(), 6u);
}

TEST_F(TableViewTest, ClicksSelectThroughTheDelegateByMode) {
    struct Case {
        const char* what;
        bool multiple, editing, multipleWhileEditing;
        std::vector<IndexPath> clicks;
        TableViewTestStrings selected;
        TableViewTestStrings calls;
    };
    // In single mode the old row is dropped only once willSelect has agreed, so didDeselect comes
    // between willSelect and didSelect. A click on the selected row asks and reports again, with
    // no deselect between. In multiple mode a second click takes the row off with didDeselect
    // alone. While editing, clicks select nothing unless selection during editing is allowed.
    const std::vector<Case> cases{
        {"single", false, false, false, {{0, 0}, {0, 2}}, {"a2"},
         {"willSelect 0.0", "didSelect 0.0", "willSelect 0.2", "didDeselect 0.0", "didSelect 0.2"}},
        {"single, the same row again", false, false, false, {{0, 1}, {0, 1}}, {"a1"},
         {"willSelect 0.1", "didSelect 0.1", "willSelect 0.1", "didSelect 0.1"}},
        {"multiple toggles", true, false, false, {{0, 0}, {1, 0}, {0, 0}}, {"b0"},
         {"willSelect 0.0", "didSelect 0.0", "willSelect 1.0", "didSelect 1.0", "didDeselect 0.0"}},
        {"editing without selection", false, true, false, {{0, 0}}, {}, {}},
        {"several while editing", false, true, true, {{0, 0}, {0, 1}}, {"a0", "a1"},
         {"willSelect 0.0", "didSelect 0.0", "willSelect 0.1", "didSelect 0.1"}},
    };
    for (const Case& c : cases) {
        // The model comes first, because SetUp() lays the new table out and so already asks it for
        // rows.
        model = TableViewTestModel{};
        SetUp();
        table->setAllowsMultipleSelection(c.multiple);
        table->setAllowsMultipleSelectionDuringEditing(c.multipleWhileEditing);
        table->setEditing(c.editing);
        for (IndexPath ip : c.clicks) window.tap(rowPoint(ip));
        EXPECT_EQ(selectedTexts(), c.selected) << c.what;
        EXPECT_EQ(model.calls, c.calls) << c.what;
        // The cells on screen have to agree with the table's list of selected rows, and no
        // highlight from the press may stay. Titles do not repeat in this model, so counting one
        // is enough to identify its row.
        for (IndexPath ip : table->indexPathsForVisibleRows()) {
            const bool selected = table->cellForRowAtIndexPath(ip)->isSelected();
            EXPECT_EQ(selected, std::count(c.selected.begin(), c.selected.end(),
                                           model.sections[static_cast<std::size_t>(ip.section)][static_cast<std::size_t>(ip.row)]) > 0)
                << c.what;
            EXPECT_FALSE(table->cellForRowAtIndexPath(ip)->isHighlighted());
        }
    }
}

TEST_F(TableViewTest, DelegateRedirectsOrRefusesAndCodeSelectsSilently) {
    model.redirect = IndexPath{1, 1};
    // Row 1.1 starts at 204, below the visible part, so the redirect works for a row that has no
    // cell yet.
    window.tap(rowPoint({0, 0}));
    EXPECT_EQ(selectedTexts(), (TableViewTestStrings{"b1"}));
    model.redirect.reset();
    model.refuse = true;
    // A refusal leaves the earlier selection alone instead of clearing it.
    window.tap(rowPoint({0, 1}));
    EXPECT_EQ(selectedTexts(), (TableViewTestStrings{"b1"}));
    model.calls.clear();
    // The model still refuses, yet the row is selected: selection by code does not ask willSelect,
    // as the empty list of calls below confirms.
    table->selectRowAtIndexPath(IndexPath{0, 2}, false, TableViewScrollPosition::none);
    EXPECT_EQ(selectedTexts(), (TableViewTestStrings{"a2"}));
    // There is no row 9.9, and asking for it must not select anything. After a2 is deselected the
    // selection is empty.
    table->selectRowAtIndexPath(IndexPath{9, 9}, false, TableViewScrollPosition::none);
    table->deselectRowAtIndexPath({0, 2}, false);
    EXPECT_TRUE(selectedTexts().empty());
    EXPECT_TRUE(model.calls.empty());
    // A drag is not a click.
    model.refuse = false;
    // Refusing is off again, so the movement alone has to keep this press from selecting.
    window.drag(rowPoint({0, 1}), rowPoint({0, 1}) + Point{0, 30}, 4);
    EXPECT_TRUE(selectedTexts().empty());
}

// A reload keeps the selection on the same items (where the rows name them), never on the same
// row numbers: the row that moves up into a deleted row's place is not ticked.
TEST_F(TableViewTest, ReloadKeepsTheSelectionOnItsItemsNeverOnRowNumbers) {
    table->setAllowsMultipleSelection(true);
    // These rows name nothing, so after the reload the table has no way to match them. Even b1,
    // which did not move, loses its selection.
    table->selectRowAtIndexPath(IndexPath{0, 1}, false, TableViewScrollPosition::none);
    table->selectRowAtIndexPath(IndexPath{1, 1}, false, TableViewScrollPosition::none);
    model.sections[0].erase(model.sections[0].begin() + 1);  // a1 goes, a2 moves up
    table->reloadData();
    EXPECT_TRUE(table->indexPathsForSelectedRows().empty()) << "rows that name nothing lose their selection";

    model = TableViewTestModel{};
    // Switched on before the reload and the selection, so the rows have names both before and
    // after the deletion.
    model.namesItems = true;
    table->reloadData();
    table->selectRowAtIndexPath(IndexPath{0, 1}, false, TableViewScrollPosition::none);
    table->selectRowAtIndexPath(IndexPath{1, 1}, false, TableViewScrollPosition::none);
    // a0 deleted: a1 moves up to row 0; b1 stays; a2 in row 1 is not ticked.
    model.sections[0].erase(model.sections[0].begin());
    table->reloadData();
    EXPECT_EQ(selectedTexts(), (TableViewTestStrings{"a1", "b1"}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isSelected());
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isSelected());
    // The selected item itself deleted: nothing takes its tick.
    model.sections[0].erase(model.sections[0].begin());
    table->reloadData();
    EXPECT_EQ(selectedTexts(), (TableViewTestStrings{"b1"}));
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0})->isSelected());
    // Reloading one row keeps its selection and shows its new content.
    model.sections[1][1] = "again";
    table->reloadRowsAtIndexPaths({{1, 1}}, TableViewRowAnimation::none);
    EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{1, 1}}));
    // A row inserted above a selected one moves the selection with its item.
    model.sections[1].insert(model.sections[1].begin(), "new");
    table->insertRowsAtIndexPaths({{1, 0}}, TableViewRowAnimation::none);
    EXPECT_EQ(selectedTexts(), (TableViewTestStrings{"again"}));
    // A full reload matches by name again. The selection survives only if the table has taken up
    // "again" in place of "b1".
    table->reloadData();
    EXPECT_EQ(selectedTexts(), (TableViewTestStrings{"again"}));
}

TEST_F(TableViewTest, RowUpdatesEndInTheSameStateWithOrWithoutAnimation) {
    // The end state as a user sees it, plus the number of subviews, which gives away views an
    // animation left behind. The alphas show a fade that did not finish.
    struct Snapshot {
        std::vector<std::string> texts;
        std::vector<Rect> frames;
        std::vector<double> alphas;
        std::vector<IndexPath> selected;
        std::size_t subviews;
        // The defaulted comparison covers each member, so a field added later is compared too.
        bool operator==(const Snapshot&) const = default;
    };
    auto snapshot = [&] {
        Snapshot s;
        for (const IndexPath& ip : table->indexPathsForVisibleRows()) {
            auto cell = table->cellForRowAtIndexPath(ip);
            s.texts.push_back(cell->textLabel()->text());
            s.frames.push_back(cell->frame());
            s.alphas.push_back(cell->alpha());
        }
        s.selected = table->indexPathsForSelectedRows();
        s.subviews = table->subviews().size();
        return s;
    };
    struct Case {
        const char* what;
        std::function<void(TableViewTestModel&, TableView&, TableViewRowAnimation)> update;
        TableViewTestStrings selectedAfter;
        TableViewTestStrings firstRowsAfter;
    };
    // Each update changes the model and then tells the table. Row 0.2, "a2", is selected
    // beforehand and has to stay selected wherever it moves, or go if it is deleted. In the batch,
    // deleting old row 0 leaves a1 and a2, and inserting at new row 2 puts x behind them, which
    // matches the model's new list.
    const std::vector<Case> cases{
        {"delete above the selection",
         [](TableViewTestModel& m, TableView& t, TableViewRowAnimation a) {
             m.sections[0].erase(m.sections[0].begin());
             t.deleteRowsAtIndexPaths({{0, 0}}, a);
         },
         {"a2"}, {"a1", "a2", "b0", "b1"}},
        {"insert above the selection",
         [](TableViewTestModel& m, TableView& t, TableViewRowAnimation a) {
             m.sections[0].insert(m.sections[0].begin() + 1, "new");
             t.insertRowsAtIndexPaths({{0, 1}}, a);
         },
         {"a2"}, {"a0", "new", "a1"}},
        {"delete the selected row",
         [](TableViewTestModel& m, TableView& t, TableViewRowAnimation a) {
             m.sections[0].erase(m.sections[0].begin() + 2);
             t.deleteRowsAtIndexPaths({{0, 2}}, a);
         },
         {}, {"a0", "a1", "b0", "b1"}},
        {"batch: delete by old, insert by new indexes",
         [](TableViewTestModel& m, TableView& t, TableViewRowAnimation a) {
             m.sections[0] = {"a1", "a2", "x"};
             t.performBatchUpdates([&] {
                 t.deleteRowsAtIndexPaths({{0, 0}}, a);
                 t.insertRowsAtIndexPaths({{0, 2}}, a);
             });
         },
         {"a2"}, {"a1", "a2", "x"}},
        {"delete a section",
         [](TableViewTestModel& m, TableView& t, TableViewRowAnimation a) {
             m.sections.erase(m.sections.begin() + 1);
             t.deleteSections({1}, a);
         },
         {"a2"}, {"a0", "a1", "a2"}},
    };
    for (const Case& c : cases) {
        // Slot 0 holds the end without animation and slot 1 the end with it.
        Snapshot ends[2];
        for (int animated = 0; animated < 2; ++animated) {
            model = TableViewTestModel{};
            SetUp();
            table->selectRowAtIndexPath(IndexPath{0, 2}, false, TableViewScrollPosition::none);
            c.update(model, *table, animated ? TableViewRowAnimation::fade : TableViewRowAnimation::none);
            if (animated) {
                window.advance(TableView::kRowAnimationDuration / 2);
                EXPECT_TRUE(table->subviews().size() > 0);
            }
            // Longer than the row animation, so the snapshot catches the settled state. The round
            // without animation waits as long, to keep the two alike.
            window.advance(1.0);
            ends[animated] = snapshot();
            EXPECT_EQ(selectedTexts(), c.selectedAfter) << c.what;
            const auto& texts = ends[animated].texts;
            // The expected titles are the first rows on screen, with more allowed after them. The
            // size check in the second half must come before its std::equal, which is given no end
            // for texts and would read past it.
            EXPECT_TRUE(std::equal(c.firstRowsAfter.begin(), c.firstRowsAfter.end(), texts.begin(), texts.end()) ||
                        (texts.size() > c.firstRowsAfter.size() &&
                         std::equal(c.firstRowsAfter.begin(), c.firstRowsAfter.end(), texts.begin())))
                << c.what;
        }
        EXPECT_TRUE(ends[0] == ends[1]) << c.what;
    }
    // Counts that do not match the update show the data as it is, without a crash.
    model = TableViewTestModel{};
    SetUp();
    // The table is told that one row came while the model lost all three. 3 + 1 does not match 0,
    // and the model's count has to win.
    model.sections[0].clear();
    table->insertRowsAtIndexPaths({{0, 0}}, TableViewRowAnimation::fade);
    EXPECT_EQ(table->numberOfRowsInSection(0), 0);
}

TEST_F(TableViewTest, SwipeOrSecondaryClickRevealsRowActions) {
    std::vector<std::string> ran;
    model.actions = {{TableViewRowAction::Style::normal, "Rename",
                      [&](const TableViewRowAction& a, IndexPath ip) { ran.push_back(a.title + " " + std::to_string(ip.row)); },
                      std::nullopt},
                     {TableViewRowAction::Style::destructive, "Delete",
                      [&](const TableViewRowAction& a, IndexPath ip) { ran.push_back(a.title + " " + std::to_string(ip.row)); },
                      std::nullopt}};
    const Point row = rowPoint({0, 1});
    // Starts 100 right of the row's centre and ends 120 left of it at the same height, a plain
    // swipe to the left.
    window.drag(row + Point{100, 0}, row - Point{120, 0}, 6);
    ASSERT_EQ(table->swipedRow(), (IndexPath{0, 1}));
    // The row stays where it is (its name in view); the actions cover its right part.
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->frame().x(), 0);
    EXPECT_EQ(table->contentOffset().y, 0);  // the swipe did not scroll
    // The rightmost action sits at the row's right end.
    window.tap({300 - TableView::kActionWidth / 2, row.y});
    window.advance(0.0);
    EXPECT_EQ(ran, (TableViewTestStrings{"Delete 1"}));
    // Running an action also closes the swipe.
    EXPECT_FALSE(table->swipedRow());
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->frame().x(), 0);
    // A secondary click shows them too; a click elsewhere hides them and selects nothing.
    EXPECT_TRUE(window.window().sendSecondaryClick(rowPoint({0, 0})));
    EXPECT_EQ(table->swipedRow(), (IndexPath{0, 0}));
    window.tap(rowPoint({1, 0}));
    EXPECT_FALSE(table->swipedRow());
    EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
    // No actions of the delegate: "Delete" commits when the data source commits.
    model.actions.clear();
    // With no actions and no commit from the data source there is nothing to show, so the call
    // returns false.
    EXPECT_FALSE(table->showSwipeActions({0, 0}));
    model.commits = true;
    ASSERT_TRUE(table->showSwipeActions({0, 0}));
    model.calls.clear();
    // Index 0 is the table's own "Delete", the first action on offer here. It reaches the model as
    // a commit for the swiped row.
    table->triggerSwipeAction(0);
    EXPECT_EQ(model.calls, (TableViewTestStrings{"commit 0.0"}));
}

}  // namespace

// A scrolling list of rows in sections, with section headers and footers (titles or views of
// one's own) and a header and footer view for the whole table. Cells come from the data source
// only for rows on screen and go back to a reuse pool by identifier as they scroll off;
// cellForRowAtIndexPath() is null for a row off screen. Selection: one row, or several (also
// while editing); a click selects through the delegate (which may redirect or refuse), code
// selects without telling it; a reload keeps the selection on the same items where the data
// source names its rows' items, and clears it where it does not (never on row numbers). Row and
// section inserts, deletes and reloads shift the selection and the visible cells and, when
// animated, fade and slide the rows to the same end state as without animation. Rows with swipe
// actions (the delegate's, or "Delete" when the data source commits deletions) reveal them with a
// leftward swipe or a secondary click: they slide in over the row's right part, its name stays.
#pragma once

#include "platform/ui/widgets/IndexPath.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/TableViewCell.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace plat {

class TableView;
class Button;

enum class TableViewStyle { plain, grouped, insetGrouped };
enum class TableViewRowAnimation { none, fade, right, left, top, bottom, middle, automatic };
enum class TableViewScrollPosition { none, top, middle, bottom };
enum class TableViewCellEditingStyle { none, remove, insert };

// A swipe action of a row.
struct TableViewRowAction {
    enum class Style { normal, destructive };
    Style style = Style::destructive;
    std::string title;
    std::function<void(const TableViewRowAction&, IndexPath)> handler;
    std::optional<Color> backgroundColor;
};

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView&) { return 1; }
    virtual int numberOfRowsInSection(TableView&, int section) = 0;
    virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView&, IndexPath indexPath) = 0;
    virtual std::optional<std::string> titleForHeaderInSection(TableView&, int) { return std::nullopt; }
    virtual std::optional<std::string> titleForFooterInSection(TableView&, int) { return std::nullopt; }
    // The item a row shows (a name, a path), asked when the row is selected and after a reload:
    // the selection then stays with its items, wherever they are listed. None: a reload clears
    // the row's selection.
    virtual std::optional<std::string> identifierForRowAtIndexPath(TableView&, IndexPath) { return std::nullopt; }
    virtual bool canEditRowAtIndexPath(TableView&, IndexPath) { return true; }
    // A data source that commits edits says so here; only then is "Delete" offered by default.
    virtual bool respondsToCommitEditingStyle() const { return false; }
    virtual void commitEditingStyle(TableView&, TableViewCellEditingStyle, IndexPath) {}
};

// Optional delegate: every method gives the answer of a delegate that does not implement it.
class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual std::optional<double> heightForRowAtIndexPath(TableView&, IndexPath) { return std::nullopt; }
    virtual std::optional<double> heightForHeaderInSection(TableView&, int) { return std::nullopt; }
    virtual std::optional<double> heightForFooterInSection(TableView&, int) { return std::nullopt; }
    virtual std::shared_ptr<View> viewForHeaderInSection(TableView&, int) { return nullptr; }
    virtual std::shared_ptr<View> viewForFooterInSection(TableView&, int) { return nullptr; }
    virtual void willDisplayCell(TableView&, TableViewCell&, IndexPath) {}
    // The row to select in place of indexPath; nothing refuses the selection.
    virtual std::optional<IndexPath> willSelectRowAtIndexPath(TableView&, IndexPath indexPath) { return indexPath; }
    virtual void didSelectRowAtIndexPath(TableView&, IndexPath) {}
    virtual std::optional<IndexPath> willDeselectRowAtIndexPath(TableView&, IndexPath indexPath) { return indexPath; }
    virtual void didDeselectRowAtIndexPath(TableView&, IndexPath) {}
    virtual void accessoryButtonTappedForRowWithIndexPath(TableView&, IndexPath) {}
    virtual TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView&, IndexPath) {
        return TableViewCellEditingStyle::remove;
    }
    // Swipe actions; none (the default) falls back to "Delete" when the data source commits.
    virtual std::vector<TableViewRowAction> editActionsForRowAtIndexPath(TableView&, IndexPath) { return {}; }
};

class TableView : public ScrollView {
public:
    static constexpr double kDefaultRowHeight = 44.0;
    static constexpr double kDefaultHeaderHeight = 28.0;
    static constexpr double kGroupedSectionGap = 18.0;
    static constexpr double kRowAnimationDuration = 0.3;
    static constexpr double kActionWidth = 80.0;
    // The row actions cover at most this share of the row, from its right end.
    static constexpr double kSwipeShare = 0.6;
    // A touch that moves farther than this is a drag, not a click on a row.
    static constexpr double kClickSlop = 8.0;

    explicit TableView(Rect frame = {}, TableViewStyle style = TableViewStyle::plain);
    ~TableView() override;

    TableViewStyle style() const { return style_; }
    TableViewDataSource* dataSource() const { return dataSource_; }
    // Non-owning and nullable, as is the delegate.
    void setDataSource(TableViewDataSource* dataSource);
    TableViewDelegate* tableDelegate() const { return tableDelegate_; }
    void setTableDelegate(TableViewDelegate* delegate);

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double height);
    double sectionHeaderHeight() const { return headerHeight_; }
    void setSectionHeaderHeight(double height);
    double sectionFooterHeight() const { return footerHeight_; }
    void setSectionFooterHeight(double height);
    View* tableHeaderView() const { return tableHeader_.get(); }
    void setTableHeaderView(std::shared_ptr<View> view);
    View* tableFooterView() const { return tableFooter_.get(); }
    void setTableFooterView(std::shared_ptr<View> view);

    // --- Cells -------------------------------------------------------------------------------
    using CellFactory = std::function<std::shared_ptr<TableViewCell>(const std::string& identifier)>;
    void registerCell(const std::string& identifier, CellFactory factory);
    // A cell from the pool, else a new one from the registered factory, else null.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
    // Never null: unregistered identifiers make a default-style cell.
    std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier, IndexPath indexPath);
    // The cell on screen for the row; null when the row is off screen or does not exist.
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath indexPath) const;
    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
    std::optional<IndexPath> indexPathForRowAtPoint(Point point) const;
    View* headerViewForSection(int section) const;
    View* footerViewForSection(int section) const;

    // --- Geometry ------------------------------------------------------------------------------
    int numberOfSections() const { return static_cast<int>(sections_.size()); }
    int numberOfRowsInSection(int section) const;
    Rect rectForRowAtIndexPath(IndexPath indexPath) const;
    Rect rectForHeaderInSection(int section) const;
    Rect rectForFooterInSection(int section) const;
    Rect rectForSection(int section) const;
    void scrollToRowAtIndexPath(IndexPath indexPath, TableViewScrollPosition position, bool animated);

    // --- Data ----------------------------------------------------------------------------------
    void reloadData();
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation animation);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation animation);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation animation);
    void insertSections(const std::vector<int>& sections, TableViewRowAnimation animation);
    void deleteSections(const std::vector<int>& sections, TableViewRowAnimation animation);
    void reloadSections(const std::vector<int>& sections, TableViewRowAnimation animation);
    // Updates between these two apply together: deletes and reloads by the old indexes, inserts
    // by the new ones.
    void beginUpdates();
    void endUpdates();
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = {});

    // --- Selection -----------------------------------------------------------------------------
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    bool allowsMultipleSelection() const { return allowsMultiple_; }
    void setAllowsMultipleSelection(bool on);
    bool allowsSelectionDuringEditing() const { return allowsSelectionEditing_; }
    void setAllowsSelectionDuringEditing(bool on) { allowsSelectionEditing_ = on; }
    bool allowsMultipleSelectionDuringEditing() const { return allowsMultipleEditing_; }
    void setAllowsMultipleSelectionDuringEditing(bool on);
    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated = false);
    std::optional<IndexPath> indexPathForSelectedRow() const;
    std::vector<IndexPath> indexPathsForSelectedRows() const;
    // Without telling the delegate; a single-selection table drops its other selected row.
    void selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool animated, TableViewScrollPosition position);
    void deselectRowAtIndexPath(IndexPath indexPath, bool animated);

    // --- Swipe actions ---------------------------------------------------------------------------
    // The row whose actions show, if any.
    std::optional<IndexPath> swipedRow() const { return swiped_; }
    // Shows the row's actions (what a leftward swipe or a secondary click does); false when it has none.
    bool showSwipeActions(IndexPath indexPath);
    void hideSwipeActions(bool animated = true);
    // Runs action i of the shown row as a click on it does.
    void triggerSwipeAction(std::size_t index);

    void layoutSubviews() override;
    void touchesBegan(const TouchSet& touches, const Event* event) override;
    void touchesMoved(const TouchSet& touches, const Event* event) override;
    void touchesEnded(const TouchSet& touches, const Event* event) override;
    void touchesCancelled(const TouchSet& touches, const Event* event) override;
    bool secondaryClick(Point point) override;
    bool gestureRecognizerShouldBegin(GestureRecognizer& recognizer) override;

protected:
    void didScroll() override;

private:
    struct Section {
        double header = 0.0, footer = 0.0;
        std::vector<double> rows;
        double top = 0.0;  // y of the section's header
        std::optional<std::string> headerTitle, footerTitle;
    };
    // One update of a batch.
    struct Update {
        enum class Kind { insertRows, deleteRows, reloadRows, insertSections, deleteSections, reloadSections };
        Kind kind;
        std::vector<IndexPath> rows;
        std::vector<int> sections;
        TableViewRowAnimation animation;
    };

    void rebuildGeometry();
    double contentTop() const;
    void layoutVisible(bool animateMoves);
    std::shared_ptr<TableViewCell> makeCell(IndexPath indexPath);
    void recycle(const std::shared_ptr<TableViewCell>& cell);
    void configureCell(TableViewCell& cell, IndexPath indexPath);
    std::shared_ptr<View> makeSupplementary(int section, bool header);
    void queueUpdate(Update update);
    void applyUpdates(std::vector<Update> updates);
    bool selectionAllowed() const;
    bool multipleAllowed() const;
    void userSelect(IndexPath indexPath);
    void setCellSelected(IndexPath indexPath, bool selected, bool animated);
    // Selects again the rows that list the given items (one row each; one row in all without
    // multiple selection).
    void reselectItems(const std::map<IndexPath, std::string>& items);
    std::vector<TableViewRowAction> actionsFor(IndexPath indexPath);
    void handleSwipe();
    void placeSwipe(double offset);
    bool validRow(IndexPath indexPath) const;

    TableViewStyle style_;
    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* tableDelegate_ = nullptr;
    double rowHeight_ = kDefaultRowHeight;
    double headerHeight_ = -1.0;  // < 0: the style's default
    double footerHeight_ = -1.0;
    std::shared_ptr<View> tableHeader_;
    std::shared_ptr<View> tableFooter_;
    std::vector<Section> sections_;
    bool loaded_ = false;

    std::map<std::string, CellFactory> factories_;
    std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
    std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
    std::map<int, std::shared_ptr<View>> headers_;
    std::map<int, std::shared_ptr<View>> footers_;

    std::set<IndexPath> selected_;
    // The items of the selected rows that name theirs, as named when they were selected.
    std::map<IndexPath, std::string> selectedItems_;
    bool allowsSelection_ = true;
    bool allowsMultiple_ = false;
    bool allowsSelectionEditing_ = false;
    bool allowsMultipleEditing_ = false;
    bool editing_ = false;

    int updateDepth_ = 0;
    std::vector<Update> pendingUpdates_;
    bool animateNextLayout_ = false;
    std::set<IndexPath> fadeIn_;

    // The touch that may become a click on a row.
    std::optional<IndexPath> pressed_;
    Point pressPoint_;
    bool pressMoved_ = false;

    std::optional<IndexPath> swiped_;
    std::vector<TableViewRowAction> swipeActions_;
    std::vector<std::shared_ptr<Button>> swipeButtons_;
    std::vector<RegistrationToken> swipeTargets_;
    double swipeOffset_ = 0.0;
    double swipeWidth() const;
    double swipeStart_ = 0.0;
    std::shared_ptr<PanGestureRecognizer> swipePan_;
    RegistrationToken swipePanTarget_;
};

}  // namespace plat

/*
 * Shows sections of rows while keeping cells only for the part in view. rebuildGeometry asks the
 * data source and delegate for counts, titles and heights and stores them in sections_;
 * layoutVisible walks that store to place, create or recycle cells. Setters that affect the store
 * clear loaded_, and the next layout reloads. Row and section updates map old places to new ones
 * in applyUpdates, so that cells and selection move with their rows. A click ends in userSelect,
 * which consults the delegate, and a separate sideways pan opens the action buttons of one row at
 * a time.
 */
#include "platform/ui/widgets/TableView.h"

#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/view/PanGestureRecognizer.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/WidgetLook.h"

#include <algorithm>
#include <cmath>

namespace plat {

namespace {

// Zero passes as a real height; a negative, infinite or NaN value gives the fallback.
double tableFinite(double v, double fallback) { return std::isfinite(v) && v >= 0.0 ? v : fallback; }

}  // namespace

TableView::TableView(Rect frame, TableViewStyle style) : ScrollView(frame), style_(style) {
    setBackgroundColor(widgetColor(style == TableViewStyle::plain ? "panel" : "background"));
    setAlwaysBounceVertical(true);
    // A second pan beside the scrolling one. With the table as its delegate,
    // gestureRecognizerShouldBegin decides which drags it gets, and handleSwipe follows them.
    swipePan_ = std::make_shared<PanGestureRecognizer>();
    swipePan_->setDelegate(this);
    swipePanTarget_ = swipePan_->addTarget([this](GestureRecognizer&) { handleSwipe(); });
    addGestureRecognizer(swipePan_);
}

// The recognizer is shared and can outlive the table, so its plain pointer back to the table must
// be cleared.
TableView::~TableView() { swipePan_->setDelegate(nullptr); }

// Nothing is asked of the new data source here. Clearing loaded_ leaves the reload to the next
// layout, so several setters called in a row cost one reload.
void TableView::setDataSource(TableViewDataSource* dataSource) {
    dataSource_ = dataSource;
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setTableDelegate(TableViewDelegate* delegate) {
    tableDelegate_ = delegate;
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setRowHeight(double height) {
    rowHeight_ = tableFinite(height, kDefaultRowHeight);
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setSectionHeaderHeight(double height) {
    // A negative height means that none is set; rebuildGeometry then uses the default height for
    // titled sections.
    headerHeight_ = std::isfinite(height) ? height : -1.0;
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setSectionFooterHeight(double height) {
    footerHeight_ = std::isfinite(height) ? height : -1.0;
    loaded_ = false;
    setNeedsLayout();
}

// The header's height is where the first section starts, so changing the header moves every row
// and the geometry has to be built again.
void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    if (tableHeader_) tableHeader_->removeFromSuperview();
    tableHeader_ = std::move(view);
    if (tableHeader_) addSubview(tableHeader_);
    loaded_ = false;
    setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    if (tableFooter_) tableFooter_->removeFromSuperview();
    tableFooter_ = std::move(view);
    if (tableFooter_) addSubview(tableFooter_);
    loaded_ = false;
    setNeedsLayout();
}

// --- Geometry ----------------------------------------------------------------------------------

double TableView::contentTop() const { return tableHeader_ ? tableHeader_->bounds().height() : 0.0; }

// Stacks header, rows and footer of each section from the top down and ends by setting the content
// size. Both callers empty headers_ and footers_ first, which the header step below relies on. The
// cost grows with the number of all rows, not just the visible ones.
void TableView::rebuildGeometry() {
    // Set before the data source is asked, so that a layout set off during these calls takes the
    // layoutVisible path instead of starting another reload.
    loaded_ = true;
    sections_.clear();
    // Without a data source, or with a negative count, the table has no sections.
    const int count = dataSource_ ? std::max(0, dataSource_->numberOfSectionsInTableView(*this)) : 0;
    double y = contentTop();
    for (int s = 0; s < count; ++s) {
        Section sec;
        sec.headerTitle = dataSource_->titleForHeaderInSection(*this, s);
        sec.footerTitle = dataSource_->titleForFooterInSection(*this, s);
        // Picks a height in order of rank: the delegate's own, where an unusable number counts as
        // 0; then, for a titled section, the height set on the table or the default; otherwise
        // nothing in a plain table and a gap in a grouped one.
        auto given = [&](std::optional<double> delegated, bool titled, double set, double grouped) {
            if (delegated) return tableFinite(*delegated, 0.0);
            if (titled) return set >= 0.0 ? set : kDefaultHeaderHeight;
            return style_ == TableViewStyle::plain ? 0.0 : grouped;
        };
        // The delegate is asked for a view only when the section has no title. The view has to be
        // fetched now, not when it scrolls in, because having one decides the header's height.
        const bool headerView = tableDelegate_ && headers_.count(s) == 0 && !sec.headerTitle &&
                                (headers_[s] = tableDelegate_->viewForHeaderInSection(*this, s)) != nullptr;
        // The assignment in the condition above stores an entry even for a null view; this takes
        // it out again.
        if (!headerView) headers_.erase(s);
        sec.header = given(tableDelegate_ ? tableDelegate_->heightForHeaderInSection(*this, s) : std::nullopt,
                           sec.headerTitle.has_value() || headerView, headerHeight_, kGroupedSectionGap);
        sec.footer = given(tableDelegate_ ? tableDelegate_->heightForFooterInSection(*this, s) : std::nullopt,
                           sec.footerTitle.has_value(), footerHeight_, kGroupedSectionGap / 2.0);
        const int rows = std::max(0, dataSource_->numberOfRowsInSection(*this, s));
        sec.rows.resize(static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r) {
            const auto h = tableDelegate_ ? tableDelegate_->heightForRowAtIndexPath(*this, {s, r}) : std::nullopt;
            // An unusable height from the delegate falls back to the table's row height, not to
            // zero.
            sec.rows[static_cast<std::size_t>(r)] = h ? tableFinite(*h, rowHeight_) : rowHeight_;
        }
        // A section starting at 0 with a header of 20, two rows of 40 and a footer of 10 puts the
        // next one at 110.
        sec.top = y;
        y += sec.header + sec.footer;
        for (double h : sec.rows) y += h;
        sections_.push_back(std::move(sec));
    }
    if (tableFooter_) {
        Rect f = tableFooter_->frame();
        // The table footer follows the last section, keeps its own height and takes the table's
        // width.
        tableFooter_->setFrame({0.0, y, bounds().width(), f.height()});
        y += f.height();
    }
    if (tableHeader_) tableHeader_->setFrame({0.0, 0.0, bounds().width(), tableHeader_->bounds().height()});
    setContentSize({bounds().width(), y});
}

int TableView::numberOfRowsInSection(int section) const {
    // An unknown section counts as having no rows, which lets validRow take any index path.
    if (section < 0 || section >= numberOfSections()) return 0;
    return static_cast<int>(sections_[static_cast<std::size_t>(section)].rows.size());
}

bool TableView::validRow(IndexPath ip) const { return ip.row >= 0 && ip.row < numberOfRowsInSection(ip.section); }

Rect TableView::rectForHeaderInSection(int section) const {
    if (section < 0 || section >= numberOfSections()) return {};
    const Section& s = sections_[static_cast<std::size_t>(section)];
    return {0.0, s.top, bounds().width(), s.header};
}

// Adds up the heights of the rows before this one in its section, so the cost grows with the row
// number. An invalid path gives an empty rect, which scrollToRowAtIndexPath tests for.
Rect TableView::rectForRowAtIndexPath(IndexPath ip) const {
    if (!validRow(ip)) return {};
    const Section& s = sections_[static_cast<std::size_t>(ip.section)];
    double y = s.top + s.header;
    for (int r = 0; r < ip.row; ++r) y += s.rows[static_cast<std::size_t>(r)];
    return {0.0, y, bounds().width(), s.rows[static_cast<std::size_t>(ip.row)]};
}

Rect TableView::rectForFooterInSection(int section) const {
    if (section < 0 || section >= numberOfSections()) return {};
    const Section& s = sections_[static_cast<std::size_t>(section)];
    double y = s.top + s.header;
    for (double h : s.rows) y += h;
    return {0.0, y, bounds().width(), s.footer};
}

Rect TableView::rectForSection(int section) const {
    const Rect h = rectForHeaderInSection(section), f = rectForFooterInSection(section);
    return {0.0, h.y(), bounds().width(), f.maxY() - h.y()};
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
    for (int s = 0; s < numberOfSections(); ++s) {
        const Section& sec = sections_[static_cast<std::size_t>(s)];
        double y = sec.top + sec.header;
        for (std::size_t r = 0; r < sec.rows.size(); ++r) {
            // The lower edge is excluded, so a point on the line between two rows belongs to the
            // lower one: with rows of 44 starting at 0, y = 44 is row 1. Points on headers,
            // footers or beyond the width find no row.
            if (p.y >= y && p.y < y + sec.rows[r] && p.x >= 0.0 && p.x < bounds().width()) {
                return IndexPath{s, static_cast<int>(r)};
            }
            y += sec.rows[r];
        }
    }
    return std::nullopt;
}

void TableView::scrollToRowAtIndexPath(IndexPath ip, TableViewScrollPosition position, bool animated) {
    const Rect r = rectForRowAtIndexPath(ip);
    // An invalid path and a row of no height both end here.
    if (r.isEmpty()) return;
    if (position == TableViewScrollPosition::none) {
        scrollRectToVisible(r, animated);
        return;
    }
    const double h = bounds().height();
    // For a row from 400 to 440 in a view 200 high, top gives 400, middle 320 and bottom 240. The
    // clamp below keeps rows near either end of the content from pulling the table past its range.
    const double y = position == TableViewScrollPosition::top      ? r.y()
                     : position == TableViewScrollPosition::middle ? r.midY() - h / 2.0
                                                                   : r.maxY() - h;
    const double lo = minimumContentOffset().y, hi = maximumContentOffset().y;
    setContentOffset({contentOffset().x, std::clamp(y, lo, hi)}, animated);
}

// --- Cells ---------------------------------------------------------------------------------------

void TableView::registerCell(const std::string& identifier, CellFactory factory) { factories_[identifier] = std::move(factory); }

// Takes the cell most recently put in the pool, and only such a cell gets prepareForReuse; a cell
// from the factory is new. Returns null when the pool is empty and no factory is registered, so
// the caller has to make one.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
    auto& pool = pool_[identifier];
    if (!pool.empty()) {
        auto cell = pool.back();
        pool.pop_back();
        cell->prepareForReuse();
        return cell;
    }
    auto f = factories_.find(identifier);
    return f != factories_.end() && f->second ? f->second(identifier) : nullptr;
}

// Unlike the form without an index path, this one falls back to a plain cell when there is no
// pooled cell and the factory is missing or gives null. The index path itself is not used.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier, IndexPath) {
    auto cell = dequeueReusableCell(identifier);
    return cell ? cell : std::make_shared<TableViewCell>(TableViewCellStyle::defaultStyle, identifier);
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath ip) const {
    // Runs a pending layout first, despite the const, so that the answer fits the current data and
    // offset. A row out of view gives null.
    const_cast<TableView*>(this)->layoutIfNeeded();
    auto it = visible_.find(ip);
    return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    const_cast<TableView*>(this)->layoutIfNeeded();
    std::vector<std::shared_ptr<TableViewCell>> out;
    for (const auto& [ip, cell] : visible_) out.push_back(cell);
    return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
    const_cast<TableView*>(this)->layoutIfNeeded();
    std::vector<IndexPath> out;
    for (const auto& [ip, cell] : visible_) out.push_back(ip);
    return out;
}

// Compares addresses among the cells of the last layout and, unlike the lookups above, does not
// run a pending one.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
    for (const auto& [ip, c] : visible_) {
        if (c.get() == &cell) return ip;
    }
    return std::nullopt;
}

// A titled header exists only once it has been in view, while one from the delegate is there as
// soon as the geometry is built.
View* TableView::headerViewForSection(int section) const {
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second.get();
}

View* TableView::footerViewForSection(int section) const {
    auto it = footers_.find(section);
    return it == footers_.end() ? nullptr : it->second.get();
}

std::shared_ptr<TableViewCell> TableView::makeCell(IndexPath ip) {
    std::shared_ptr<TableViewCell> cell = dataSource_ ? dataSource_->cellForRowAtIndexPath(*this, ip) : nullptr;
    // A data source that gives no cell gets an empty row rather than a crash.
    if (!cell) {
        diag("TableView: the data source gave no cell for a row\n");
        cell = std::make_shared<TableViewCell>();
    }
    return cell;
}

// Writes the table's state onto the cell at every layout, because a pooled cell may still carry
// the state of another row. A selection set directly on a cell, without the table, is therefore
// overwritten.
void TableView::configureCell(TableViewCell& cell, IndexPath ip) {
    cell.setEditing(editing_);
    cell.setShowsSelectionControl(editing_ && allowsMultipleEditing_);
    cell.setSelected(selected_.count(ip) > 0);
}

void TableView::recycle(const std::shared_ptr<TableViewCell>& cell) {
    cell->removeFromSuperview();
    // A cell without a reuse identifier is not kept, since no later dequeue could name it.
    if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

// Builds a box with a label for a titled header or footer. Without a title only the footer asks
// the delegate, because rebuildGeometry has already fetched the delegate's header views.
std::shared_ptr<View> TableView::makeSupplementary(int section, bool header) {
    const Section& s = sections_[static_cast<std::size_t>(section)];
    const std::optional<std::string>& title = header ? s.headerTitle : s.footerTitle;
    if (!title) return tableDelegate_ && !header ? tableDelegate_->viewForFooterInSection(*this, section) : nullptr;
    auto box = std::make_shared<View>();
    box->setBackgroundColor(widgetColor(header ? "background" : (style_ == TableViewStyle::plain ? "panel" : "background")));
    auto label = std::make_shared<Label>();
    label->setText(*title);
    label->setTextColor(widgetColor("dimLegend"));
    label->setFont(header ? Font::systemFont(11.0, FontWeight::semibold) : Font::systemFont(9.0));
    label->setNumberOfLines(header ? 1 : 0);
    box->addSubview(label);
    // layoutVisible finds the label by this tag to give it its margins.
    label->setTag(1);
    return box;
}

// --- Layout --------------------------------------------------------------------------------------

void TableView::layoutSubviews() {
    // The reload path ends in layoutVisible itself, so one pass is enough in either case.
    if (!loaded_) reloadData();
    else layoutVisible(animateNextLayout_);
    animateNextLayout_ = false;
}

void TableView::didScroll() {
    // Any movement of the content closes open swipe actions.
    if (swiped_) hideSwipeActions(false);
    // While loaded_ is off, sections_ may still describe old data; the pending layout will rebuild
    // it.
    if (loaded_) layoutVisible(false);
}

// Brings the subviews in line with the bounds in three steps: it recycles cells out of view, walks
// the sections to reuse or create what is in view, and replaces visible_ with the map it gathered.
// It runs on every scroll movement, so it reads the stored heights and asks the data source only
// for cells that are missing.
void TableView::layoutVisible(bool animateMoves) {
    const Rect visible = bounds();
    const double width = visible.width();
    // A change of width needs no new row heights, so only the width of the content is corrected.
    if (contentSize().width != width) setContentSize({width, contentSize().height});
    if (tableHeader_) tableHeader_->setFrame({0.0, 0.0, width, tableHeader_->bounds().height()});
    // Cells that left the screen go back to the pool first, so the rows that came in reuse them.
    for (auto it = visible_.begin(); it != visible_.end();) {
        // validRow is checked too, because a row in visible_ may no longer exist.
        if (validRow(it->first) && rectForRowAtIndexPath(it->first).intersects(visible)) {
            ++it;
            continue;
        }
        recycle(it->second);
        it = visible_.erase(it);
    }
    std::map<IndexPath, std::shared_ptr<TableViewCell>> keep;
    for (int s = 0; s < numberOfSections(); ++s) {
        const Section& sec = sections_[static_cast<std::size_t>(s)];
        // Section header and footer.
        for (bool header : {true, false}) {
            auto& map = header ? headers_ : footers_;
            const Rect r = header ? rectForHeaderInSection(s) : rectForFooterInSection(s);
            if (r.height() <= 0.0 || !r.intersects(visible)) {
                // The view leaves the screen but stays in the map, so it comes back without being
                // made again.
                if (auto it = map.find(s); it != map.end() && it->second->superview() == this) it->second->removeFromSuperview();
                continue;
            }
            auto it = map.find(s);
            if (it == map.end() || !it->second) {
                auto v = makeSupplementary(s, header);
                // Nothing is stored for a section without a view, so the delegate is asked again
                // at the next layout.
                if (!v) continue;
                it = map.insert_or_assign(s, v).first;
            }
            View& v = *it->second;
            if (v.superview() != this) addSubview(it->second);
            v.setFrame(r);
            // The label test leaves out the header view itself, in case it is the one that carries
            // the tag.
            if (View* label = v.viewWithTag(1); label && label != &v) label->setFrame(Rect{0, 0, width, r.height()}.insetBy({0, TableViewCell::kMargin, 0, TableViewCell::kMargin}));
        }
        double y = sec.top + sec.header;
        for (std::size_t r = 0; r < sec.rows.size(); ++r) {
            const IndexPath ip{s, static_cast<int>(r)};
            const Rect frame{0.0, y, width, sec.rows[r]};
            // Advanced before the visibility test, so that skipped rows still push the later ones
            // down.
            y += sec.rows[r];
            if (!frame.intersects(visible)) continue;
            auto it = visible_.find(ip);
            std::shared_ptr<TableViewCell> cell;
            bool fresh = false;
            if (it != visible_.end()) {
                cell = it->second;
                // Taken out of visible_ so that whatever remains there after the walk is known to
                // have no place.
                visible_.erase(it);
            } else {
                cell = makeCell(ip);
                fresh = true;
            }
            configureCell(*cell, ip);
            const Rect target = frame;
            if (fresh) {
                cell->setFrame(target);
                // Index 0 puts new cells behind the other subviews, so headers and swipe buttons
                // stay in front of the rows.
                insertSubview(cell, 0);
                // Called once the cell is configured, framed and in the table, so the delegate can
                // have the last word on its look.
                if (tableDelegate_) tableDelegate_->willDisplayCell(*this, *cell, ip);
                // applyUpdates lists the rows that have no old place here; they start transparent
                // and fade in.
                if (fadeIn_.count(ip)) {
                    cell->setAlpha(0.0);
                    View::animate(kRowAnimationDuration, [cell] { cell->setAlpha(1.0); });
                }
            } else if (animateMoves && cell->frame() != target) {
                // The cell still has the frame of its old place, so animating to the target makes
                // the row slide there.
                View::animate(kRowAnimationDuration, [cell, target] { cell->setFrame(target); });
            } else {
                cell->setFrame(target);
            }
            keep[ip] = cell;
        }
    }
    for (auto& [ip, cell] : visible_) recycle(cell);
    visible_ = std::move(keep);
    // Cleared even for rows that were out of view, so that an inserted row does not fade in when
    // it is scrolled to later.
    fadeIn_.clear();
}

// --- Data ----------------------------------------------------------------------------------------

void TableView::reloadData() {
    // Must come before the cells are recycled: it resets the swiped cell's offset through
    // visible_, and the pool would otherwise hold a shifted cell.
    hideSwipeActions(false);
    // The old cells go to the pool first, so the layout at the end can draw on them for the new
    // rows.
    for (auto& [ip, cell] : visible_) recycle(cell);
    visible_.clear();
    for (auto* map : {&headers_, &footers_}) {
        for (auto& [s, v] : *map) {
            if (v && v->superview() == this) v->removeFromSuperview();
        }
        map->clear();
    }
    // The selection follows its items, never the row numbers: a row whose item was deleted
    // must not pass its tick to the row that moves up into its place.
    const std::map<IndexPath, std::string> items = std::exchange(selectedItems_, {});
    selected_.clear();
    // The new counts have to be known before items are looked up, and the selection has to be
    // restored before layoutVisible configures the cells.
    rebuildGeometry();
    reselectItems(items);
    layoutVisible(false);
}

// Walks all rows in order and selects those whose identifier was selected before, wherever they
// are now: with b selected in [a, b], a reload to [b, c] selects row 0. A row without an
// identifier is passed over, so its selection does not survive a reload.
void TableView::reselectItems(const std::map<IndexPath, std::string>& items) {
    if (items.empty() || !dataSource_) return;
    // A multiset, so that two selected rows with the same identifier can select two rows again.
    // Each match uses up one entry, and the walk stops when none are left.
    std::multiset<std::string> wanted;
    for (const auto& [ip, item] : items) wanted.insert(item);
    for (int s = 0; s < numberOfSections() && !wanted.empty(); ++s)
        for (int r = 0; r < numberOfRowsInSection(s) && !wanted.empty(); ++r) {
            const IndexPath ip{s, r};
            const std::optional<std::string> item = dataSource_->identifierForRowAtIndexPath(*this, ip);
            if (!item) continue;
            const auto it = wanted.find(*item);
            if (it == wanted.end()) continue;
            wanted.erase(it);
            selected_.insert(ip);
            selectedItems_[ip] = *item;
            // When only one row may be selected, the first match settles it.
            if (!multipleAllowed()) return;
        }
}

// This and the five calls below only describe a change; queueUpdate decides whether it is applied
// now or waits for the end of a batch.
void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation animation) {
    queueUpdate({Update::Kind::reloadRows, rows, {}, animation});
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation animation) {
    queueUpdate({Update::Kind::insertRows, rows, {}, animation});
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& rows, TableViewRowAnimation animation) {
    queueUpdate({Update::Kind::deleteRows, rows, {}, animation});
}

void TableView::insertSections(const std::vector<int>& sections, TableViewRowAnimation animation) {
    queueUpdate({Update::Kind::insertSections, {}, sections, animation});
}

void TableView::deleteSections(const std::vector<int>& sections, TableViewRowAnimation animation) {
    queueUpdate({Update::Kind::deleteSections, {}, sections, animation});
}

void TableView::reloadSections(const std::vector<int>& sections, TableViewRowAnimation animation) {
    queueUpdate({Update::Kind::reloadSections, {}, sections, animation});
}

void TableView::beginUpdates() { ++updateDepth_; }

// Batches nest, and only the outermost end applies the changes, all together. An end without a
// begin is ignored. The queue is emptied before it is applied, so these changes cannot be applied
// twice.
void TableView::endUpdates() {
    if (updateDepth_ == 0) return;
    if (--updateDepth_ > 0) return;
    applyUpdates(std::exchange(pendingUpdates_, {}));
}

// The updates run at once, within the batch, so the data source must hold the new data by the time
// they return. The completion gets true and waits the length of a row animation even when nothing
// was animated.
void TableView::performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion) {
    beginUpdates();
    if (updates) updates();
    endUpdates();
    // Told once the rows' animations have run.
    if (completion) MainQueue::main().performAfter(kRowAnimationDuration, nullptr, {}, [completion] { completion(true); });
}

// Outside a batch the change is applied at once, so the data source has to be up to date before
// the call.
void TableView::queueUpdate(Update update) {
    if (updateDepth_ > 0) {
        pendingUpdates_.push_back(std::move(update));
        return;
    }
    applyUpdates({std::move(update)});
}

// Works out for each new row which old row it was, checks the result against the data source's new
// counts, then moves cells and selection to their new places and lets layoutVisible animate the
// difference. The data source must already hold the new data, while sections_ still holds the old
// counts until rebuildGeometry runs.
void TableView::applyUpdates(std::vector<Update> updates) {
    if (!loaded_) {
        // With nothing loaded there is no old state to move from, and a reload shows the changes
        // anyway.
        reloadData();
        return;
    }
    // Has to happen while the swiped row's old index path is still right.
    hideSwipeActions(false);
    bool animated = false;
    // Old rows: gone (deleted or reloaded) or kept. Deletes and reloads name old places.
    const int oldSections = numberOfSections();
    // Inserts name places in the new arrangement. The sets drop duplicates and sort, so the order
    // in which a batch lists its changes does not matter.
    std::set<int> deletedSections, reloadedSections, insertedSections;
    std::set<IndexPath> deletedRows, reloadedRows, insertedRows;
    for (const Update& u : updates) {
        // One change that asks for animation animates the whole batch.
        animated = animated || u.animation != TableViewRowAnimation::none;
        switch (u.kind) {
            case Update::Kind::deleteSections: deletedSections.insert(u.sections.begin(), u.sections.end()); break;
            case Update::Kind::reloadSections: reloadedSections.insert(u.sections.begin(), u.sections.end()); break;
            case Update::Kind::insertSections: insertedSections.insert(u.sections.begin(), u.sections.end()); break;
            case Update::Kind::deleteRows: deletedRows.insert(u.rows.begin(), u.rows.end()); break;
            case Update::Kind::reloadRows: reloadedRows.insert(u.rows.begin(), u.rows.end()); break;
            case Update::Kind::insertRows: insertedRows.insert(u.rows.begin(), u.rows.end()); break;
        }
    }
    // The old place of every new row (none for inserted and reloaded rows).
    std::vector<std::vector<std::optional<IndexPath>>> origin;
    std::vector<std::optional<int>> survivors;  // new section -> old section
    for (int s = 0; s < oldSections; ++s) {
        if (!deletedSections.count(s)) survivors.push_back(s);
    }
    for (int s : insertedSections) {
        if (s < 0) continue;
        // Inserted in ascending order, so each index is already final when its turn comes; one
        // past the end is appended.
        survivors.insert(survivors.begin() + std::min<std::ptrdiff_t>(s, static_cast<std::ptrdiff_t>(survivors.size())), std::nullopt);
    }
    for (std::size_t ns = 0; ns < survivors.size(); ++ns) {
        std::vector<std::optional<IndexPath>> rows;
        if (const auto os = survivors[ns]; os && !reloadedSections.count(*os)) {
            for (int r = 0; r < numberOfRowsInSection(*os); ++r) {
                const IndexPath old{*os, r};
                // For rows a, b, c with row 0 deleted and a row inserted at 2, this loop leaves
                // old rows 1 and 2, and the insert adds an empty entry after them: new row 0 was
                // 1, new row 1 was 2, and new row 2 has no old place.
                if (deletedRows.count(old)) continue;
                rows.push_back(reloadedRows.count(old) ? std::nullopt : std::optional<IndexPath>(old));
            }
            for (const IndexPath& ip : insertedRows) {
                // Inserted rows are matched by the new section number, while deletes and reloads
                // above go by the old one.
                if (ip.section != static_cast<int>(ns) || ip.row < 0) continue;
                rows.insert(rows.begin() + std::min<std::ptrdiff_t>(ip.row, static_cast<std::ptrdiff_t>(rows.size())), std::nullopt);
            }
        } else if (os) {
            // A reloaded section drops its row history: it takes the current count, asked under
            // its new number, and treats each row as having no old place.
            rows.assign(static_cast<std::size_t>(dataSource_ ? std::max(0, dataSource_->numberOfRowsInSection(*this, static_cast<int>(ns))) : 0),
                        std::nullopt);
        }
        origin.push_back(std::move(rows));
    }
    // Cells and selection are set aside under their old index paths, because the same paths may
    // mean other rows once the geometry is rebuilt.
    std::map<IndexPath, std::shared_ptr<TableViewCell>> oldVisible = std::move(visible_);
    visible_.clear();
    const std::set<IndexPath> oldSelected = std::move(selected_);
    selected_.clear();
    const std::map<IndexPath, std::string> oldItems = std::exchange(selectedItems_, {});
    for (auto* map : {&headers_, &footers_}) {
        for (auto& [s, v] : *map) {
            if (v && v->superview() == this) v->removeFromSuperview();
        }
        map->clear();
    }
    // From here on numberOfRowsInSection gives the new counts, so the old places had to be
    // collected before this call.
    rebuildGeometry();
    bool consistent = static_cast<int>(origin.size()) == numberOfSections();
    for (int s = 0; consistent && s < numberOfSections(); ++s) {
        // A section of 5 rows with one deleted must now report 4; any other count means the map of
        // old places cannot be relied on.
        consistent = static_cast<int>(origin[static_cast<std::size_t>(s)].size()) == numberOfRowsInSection(s);
    }
    if (!consistent) {
        // The counts after the update do not match the changes: show the data as it is now.
        diag("TableView: row counts after an update do not match the inserts and deletes; reloading\n");
        for (auto& [ip, cell] : oldVisible) recycle(cell);
        // Old index paths mean nothing here, so the selection is found again by item identifier.
        reselectItems(oldItems);
        layoutVisible(false);
        return;
    }
    for (int s = 0; s < numberOfSections(); ++s) {
        const auto& rows = origin[static_cast<std::size_t>(s)];
        for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
            const IndexPath now{s, r};
            const auto& was = rows[static_cast<std::size_t>(r)];
            if (!was) {
                if (animated) fadeIn_.insert(now);
                continue;
            }
            if (oldSelected.count(*was)) {
                selected_.insert(now);
                // The identifier moves along with the row, so the data source need not be asked
                // for it again.
                if (const auto item = oldItems.find(*was); item != oldItems.end()) selectedItems_[now] = item->second;
            }
            if (auto it = oldVisible.find(*was); it != oldVisible.end()) {
                visible_[now] = it->second;
                // What is left in oldVisible after this loop are the cells of rows that were
                // deleted, reloaded or otherwise lost their place.
                oldVisible.erase(it);
            }
        }
    }
    // Reloaded rows keep their selection.
    for (const IndexPath& ip : reloadedRows) {
        if (oldSelected.count(ip) && validRow(ip)) setCellSelected(ip, true, false);
    }
    for (auto& [ip, cell] : oldVisible) {
        if (!animated) {
            recycle(cell);
            continue;
        }
        std::shared_ptr<TableViewCell> leaving = cell;
        // The fade can outlast the table, so its end holds the table weakly but the cell strongly.
        std::weak_ptr<View> weak = weak_from_this();
        View::animate(kRowAnimationDuration, [leaving] { leaving->setAlpha(0.0); },
                      [weak, leaving](bool) {
                          // Restored before the cell goes to the pool, or the next row to reuse it
                          // would be invisible.
                          leaving->setAlpha(1.0);
                          if (auto self = weak.lock()) static_cast<TableView&>(*self).recycle(leaving);
                          else leaving->removeFromSuperview();
                      });
    }
    layoutVisible(animated);
}

// --- Selection -----------------------------------------------------------------------------------

void TableView::setAllowsMultipleSelection(bool on) {
    allowsMultiple_ = on;
    if (!on && !editing_ && selected_.size() > 1) {
        // The row kept is the first in table order, not the one selected last.
        const IndexPath first = *selected_.begin();
        // Loops over a copy, because setCellSelected erases from selected_ while the loop runs;
        // the other loops that deselect do the same.
        for (const IndexPath& ip : std::set<IndexPath>(selected_)) {
            if (ip != first) setCellSelected(ip, false, false);
        }
    }
}

void TableView::setAllowsMultipleSelectionDuringEditing(bool on) {
    allowsMultipleEditing_ = on;
    // Cells in view are updated directly, since the selection control depends on this setting;
    // others get it from configureCell when they come in.
    for (auto& [ip, cell] : visible_) configureCell(*cell, ip);
}

// Setting the current value again returns early and so leaves the selection alone. The delegate is
// not told of the rows deselected here.
void TableView::setEditing(bool editing, bool animated) {
    if (editing == editing_) return;
    hideSwipeActions(false);
    editing_ = editing;
    // Entering or leaving editing clears the selection, as the platform does.
    for (const IndexPath& ip : std::set<IndexPath>(selected_)) setCellSelected(ip, false, animated);
    for (auto& [ip, cell] : visible_) configureCell(*cell, ip);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
    // With several rows selected this is the first in table order.
    return selected_.empty() ? std::nullopt : std::optional<IndexPath>(*selected_.begin());
}

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const { return {selected_.begin(), selected_.end()}; }

// Keeps the selected set, the item identifiers and the visible cell in step, and tells the
// delegate nothing. A row out of view gets its look from configureCell when it is laid out.
void TableView::setCellSelected(IndexPath ip, bool selected, bool animated) {
    // Erased first in either case, so a row for which the data source gives no identifier does not
    // keep an old one.
    selectedItems_.erase(ip);
    if (selected) {
        selected_.insert(ip);
        if (dataSource_)
            if (auto item = dataSource_->identifierForRowAtIndexPath(*this, ip)) selectedItems_[ip] = std::move(*item);
    } else {
        selected_.erase(ip);
    }
    if (auto it = visible_.find(ip); it != visible_.end()) it->second->setSelected(selected, animated);
}

// Selection from code: it works even when user selection is off and skips the delegate calls that
// userSelect makes. No index path clears the selection.
void TableView::selectRowAtIndexPath(std::optional<IndexPath> ip, bool animated, TableViewScrollPosition position) {
    // A pending reload has to run first, or the row would be checked against old counts and the
    // selection then rebuilt.
    layoutIfNeeded();
    if (!ip) {
        for (const IndexPath& s : std::set<IndexPath>(selected_)) setCellSelected(s, false, animated);
        return;
    }
    if (!validRow(*ip)) return;
    if (!multipleAllowed()) {
        for (const IndexPath& s : std::set<IndexPath>(selected_)) {
            if (s != *ip) setCellSelected(s, false, animated);
        }
    }
    setCellSelected(*ip, true, animated);
    if (position != TableViewScrollPosition::none) scrollToRowAtIndexPath(*ip, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool animated) { setCellSelected(ip, false, animated); }

bool TableView::selectionAllowed() const {
    // Allowing multiple selection in editing is enough to make rows selectable there.
    return editing_ ? (allowsSelectionEditing_ || allowsMultipleEditing_) : allowsSelection_;
}

bool TableView::multipleAllowed() const { return editing_ ? allowsMultipleEditing_ : allowsMultiple_; }

// Selection by a click. With multiple selection a click on a selected row deselects it; otherwise
// the other rows are deselected first and the new one follows. The delegate is asked before each
// change and told after it.
void TableView::userSelect(IndexPath ip) {
    if (!selectionAllowed() || !validRow(ip)) return;
    TableViewDelegate* d = tableDelegate_;
    if (multipleAllowed() && selected_.count(ip)) {
        const auto target = d ? d->willDeselectRowAtIndexPath(*this, ip) : std::optional<IndexPath>(ip);
        // The delegate may refuse by returning nothing or name another row, which is why its
        // answer is checked again.
        if (!target || !validRow(*target)) return;
        setCellSelected(*target, false, false);
        // Read from the member again rather than from d, because the delegate may have been
        // replaced during the call before.
        if (tableDelegate_) tableDelegate_->didDeselectRowAtIndexPath(*this, *target);
        return;
    }
    const auto target = d ? d->willSelectRowAtIndexPath(*this, ip) : std::optional<IndexPath>(ip);
    if (!target || !validRow(*target)) return;
    if (!multipleAllowed()) {
        for (const IndexPath& s : std::set<IndexPath>(selected_)) {
            if (s == *target) continue;
            const auto other = tableDelegate_ ? tableDelegate_->willDeselectRowAtIndexPath(*this, s) : std::optional<IndexPath>(s);
            if (!other) continue;
            setCellSelected(*other, false, false);
            if (tableDelegate_) tableDelegate_->didDeselectRowAtIndexPath(*this, *other);
        }
    }
    setCellSelected(*target, true, false);
    // In single selection, a click on the row already selected comes here too, so the delegate
    // hears of it again.
    if (tableDelegate_) tableDelegate_->didSelectRowAtIndexPath(*this, *target);
}

// --- Touches -------------------------------------------------------------------------------------

void TableView::touchesBegan(const TouchSet& touches, const Event*) {
    if (touches.empty()) return;
    // With actions open, a touch that starts on the table only closes them and selects nothing.
    if (swiped_) {
        hideSwipeActions();
        pressed_.reset();
        return;
    }
    pressPoint_ = touches.front()->locationIn(this);
    pressed_ = indexPathForRowAtPoint(pressPoint_);
    pressMoved_ = false;
    // The press is remembered even when selection is off, so that an accessory button can still be
    // clicked; only the highlight depends on it.
    if (pressed_ && selectionAllowed()) {
        if (auto cell = cellForRowAtIndexPath(*pressed_)) cell->setHighlighted(true);
    }
}

void TableView::touchesMoved(const TouchSet& touches, const Event*) {
    if (!pressed_ || touches.empty()) return;
    const Point p = touches.front()->locationIn(this);
    // Measured from the point where the press began. Once past the limit the press is dropped for
    // good, and moving back does not revive it.
    if (std::hypot(p.x - pressPoint_.x, p.y - pressPoint_.y) <= kClickSlop) return;
    if (auto cell = cellForRowAtIndexPath(*pressed_)) cell->setHighlighted(false);
    pressed_.reset();
}

void TableView::touchesEnded(const TouchSet& touches, const Event*) {
    if (!pressed_ || touches.empty()) return;
    const IndexPath ip = *pressed_;
    // Cleared before the delegate is called, so the press is already over if the delegate changes
    // the table.
    pressed_.reset();
    auto cell = cellForRowAtIndexPath(ip);
    if (cell) cell->setHighlighted(false);
    const TableViewCellAccessory a = cell ? cell->accessoryType() : TableViewCellAccessory::none;
    // A custom accessory view turns this check off, and the click then counts as one on the row.
    if (cell && !cell->accessoryView() &&
        (a == TableViewCellAccessory::detailButton || a == TableViewCellAccessory::detailDisclosureButton)) {
        Rect button = cell->accessoryRect();
        button.size.width = TableViewCell::kAccessoryWidth;
        // The touch is converted into the cell's own coordinates, since accessoryRect is given in
        // them.
        if (button.contains(cell->convertPointFrom(touches.front()->locationIn(this), this))) {
            if (tableDelegate_) tableDelegate_->accessoryButtonTappedForRowWithIndexPath(*this, ip);
            return;
        }
    }
    userSelect(ip);
}

// Ends the press without selecting, as when a pan takes the touch over.
void TableView::touchesCancelled(const TouchSet&, const Event*) {
    if (!pressed_) return;
    if (auto cell = cellForRowAtIndexPath(*pressed_)) cell->setHighlighted(false);
    pressed_.reset();
}

// --- Swipe actions -------------------------------------------------------------------------------

std::vector<TableViewRowAction> TableView::actionsFor(IndexPath ip) {
    // While the table is being edited, rows offer no swipe actions.
    if (!validRow(ip) || editing_) return {};
    if (dataSource_ && !dataSource_->canEditRowAtIndexPath(*this, ip)) return {};
    std::vector<TableViewRowAction> actions;
    if (tableDelegate_) actions = tableDelegate_->editActionsForRowAtIndexPath(*this, ip);
    const TableViewCellEditingStyle style =
        tableDelegate_ ? tableDelegate_->editingStyleForRowAtIndexPath(*this, ip) : TableViewCellEditingStyle::remove;
    // The delegate's own actions come first. The standard Delete appears only when there are none,
    // the data source can carry it out and the editing style is remove, which is also the style
    // assumed without a delegate.
    if (actions.empty() && dataSource_ && dataSource_->respondsToCommitEditingStyle() &&
        style == TableViewCellEditingStyle::remove) {
        actions.push_back({TableViewRowAction::Style::destructive, "Delete",
                           [this](const TableViewRowAction&, IndexPath at) {
                               if (dataSource_) dataSource_->commitEditingStyle(*this, TableViewCellEditingStyle::remove, at);
                           },
                           std::nullopt});
    }
    return actions;
}

// Opens the actions of a row fully and returns false when it has none or is out of view. The
// actions are asked for before the old ones are closed, so a row without any leaves another row's
// actions open.
bool TableView::showSwipeActions(IndexPath ip) {
    layoutIfNeeded();
    auto actions = actionsFor(ip);
    if (actions.empty()) return false;
    hideSwipeActions(false);
    auto cell = cellForRowAtIndexPath(ip);
    if (!cell) return false;
    swiped_ = ip;
    swipeActions_ = std::move(actions);
    for (std::size_t i = 0; i < swipeActions_.size(); ++i) {
        const TableViewRowAction& a = swipeActions_[i];
        auto b = Button::make(ButtonType::custom);
        b->setTitle(a.title);
        b->setTitleColor(Color::whiteColor());
        b->setBackgroundColor(a.backgroundColor.value_or(
            a.style == TableViewRowAction::Style::destructive ? widgetColor("superRed") : widgetColor("dimLegend")));
        insertSubviewAbove(b, cell.get());
        // The button remembers only its index; triggerSwipeAction looks the action up later and
        // checks that it is still there.
        swipeTargets_.push_back(b->addTarget(ControlEvent::touchUpInside, [this, i](Control&, const Event*) {
            // After the button's own touch handling, which the action may remove it from.
            std::weak_ptr<View> weak = weak_from_this();
            // The weak reference lets the table go away before the queued call runs.
            MainQueue::main().async([weak, i] {
                if (auto self = weak.lock()) static_cast<TableView&>(*self).triggerSwipeAction(i);
            });
        }));
        swipeButtons_.push_back(std::move(b));
    }
    placeSwipe(swipeWidth());
    return true;
}

// The actions slide in over the row's right part and leave its left part, where the row's name
// is, in view.
double TableView::swipeWidth() const {
    // When many actions reach the cap, placeSwipe divides the capped width evenly among them.
    return std::min(kActionWidth * static_cast<double>(swipeActions_.size()), bounds().width() * kSwipeShare);
}

// Uncovers offset points at the right of the row and shares them among the buttons: a row ending
// at 300 with an offset of 120 and two buttons gives each 60, at 180 and 240. An offset of 0
// leaves the buttons without width.
void TableView::placeSwipe(double offset) {
    if (!swiped_) return;
    swipeOffset_ = offset;
    const Rect row = rectForRowAtIndexPath(*swiped_);
    // The swiped row may have no cell at the moment, in which case only the buttons are placed.
    if (auto it = visible_.find(*swiped_); it != visible_.end()) {
        it->second->setSwipeOffset(offset);
        it->second->setFrame(row);
    }
    const double each = swipeButtons_.empty() ? 0.0 : offset / static_cast<double>(swipeButtons_.size());
    for (std::size_t i = 0; i < swipeButtons_.size(); ++i) {
        swipeButtons_[i]->setFrame({row.maxX() - offset + each * static_cast<double>(i), row.y(), each, row.height()});
    }
}

// Closes at once, whatever the argument. Without an open row it does nothing, so callers need not
// check first.
void TableView::hideSwipeActions(bool) {
    if (!swiped_) return;
    // Must run while swiped_ is set, since placeSwipe uses it to find the cell whose offset goes
    // back to zero.
    placeSwipe(0.0);
    swipeTargets_.clear();
    for (auto& b : swipeButtons_) b->removeFromSuperview();
    swipeButtons_.clear();
    swipeActions_.clear();
    swiped_.reset();
    swipeOffset_ = 0.0;
}

void TableView::triggerSwipeAction(std::size_t index) {
    if (!swiped_ || index >= swipeActions_.size()) return;
    // The action and the row are copied because hideSwipeActions clears both. The handler runs
    // last, on a closed row, so it may delete that row or reload the table.
    const TableViewRowAction action = swipeActions_[index];
    const IndexPath ip = *swiped_;
    hideSwipeActions(false);
    if (action.handler) action.handler(action, ip);
}

bool TableView::secondaryClick(Point point) {
    // A secondary click opens the same actions as a swipe; on a row without any, or outside the
    // rows, the view's normal handling applies.
    if (const auto ip = indexPathForRowAtPoint(point); ip && showSwipeActions(*ip)) return true;
    return View::secondaryClick(point);
}

bool TableView::gestureRecognizerShouldBegin(GestureRecognizer& recognizer) {
    if (&recognizer != swipePan_.get()) return ScrollView::gestureRecognizerShouldBegin(recognizer);
    const Point t = swipePan_->translationIn(this);
    // A drag at least as steep as it is wide is left to the scrolling pan.
    if (editing_ || std::fabs(t.x) <= std::fabs(t.y)) return false;
    // Location minus translation is where the drag began: at (200, 53) after moving by (-12, 3),
    // that is (212, 50). The row is chosen there and not where the pointer has got to.
    const auto ip = indexPathForRowAtPoint(swipePan_->locationIn(this) - t);
    if (!ip) return false;
    // On the open row a drag may go either way, so that it can also close it; on another row only
    // a drag to the left that has actions to show begins.
    if (swiped_ == ip) return true;
    return t.x < 0.0 && !actionsFor(*ip).empty();
}

void TableView::handleSwipe() {
    const Point t = swipePan_->translationIn(this);
    switch (swipePan_->state()) {
        case GestureState::began: {
            const auto ip = indexPathForRowAtPoint(swipePan_->locationIn(this) - t);
            if (!ip) return;
            if (swiped_ != ip) {
                if (!showSwipeActions(*ip)) return;
                // showSwipeActions opens the row fully, so it is set back to closed for the
                // buttons to follow the drag.
                placeSwipe(0.0);
            }
            swipeStart_ = swipeOffset_;
            // Going on into the changed case applies the distance already covered when the pan
            // began.
            [[fallthrough]];
        }
        case GestureState::changed: {
            // Moving left makes x negative and the offset larger: from 0, a move of -50 gives 50;
            // from 120, a move of 30 gives 90.
            placeSwipe(std::clamp(swipeStart_ - t.x, 0.0, swipeWidth()));
            break;
        }
        case GestureState::ended:
        case GestureState::cancelled: {
            const double full = swipeWidth();
            // Past half the width the actions stay open: of 160, an offset of 81 opens fully and
            // 80 closes.
            if (swiped_ && swipeOffset_ > full / 2.0) placeSwipe(full);
            else hideSwipeActions();
            break;
        }
        default: break;
    }
}

}  // namespace plat

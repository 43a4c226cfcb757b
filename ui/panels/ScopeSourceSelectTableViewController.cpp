/*
 * Shows a fixed list of names in a table and passes the chosen row to a delegate. The controller
 * is both data source and delegate of the table, which is its own view, so loading must settle
 * that view before connecting the two roles.
 */
#include "ui/panels/ScopeSourceSelectTableViewController.h"

#include "platform/ui/widgets/Label.h"

ScopeSourceSelectTableViewController::ScopeSourceSelectTableViewController() = default;

// The table is this controller's own view, which goes with it.
ScopeSourceSelectTableViewController::~ScopeSourceSelectTableViewController() = default;

void ScopeSourceSelectTableViewController::loadView() {
    plat::ViewController::loadView();
    auto* table = dynamic_cast<plat::TableView*>(viewIfLoaded());
    // A scene view that is not a table is replaced as well as a missing one.
    if (!table) {
        setView(std::make_shared<plat::TableView>(plat::Rect{0, 0, 200, 220}));
        table = tableView();
    }
    table->setDataSource(this);
    table->setTableDelegate(this);
}

plat::TableView* ScopeSourceSelectTableViewController::tableView() const { return dynamic_cast<plat::TableView*>(viewIfLoaded()); }

std::shared_ptr<plat::TableViewCell> ScopeSourceSelectTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                                 plat::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell(kCellIdentifier, indexPath);
    const auto r = static_cast<std::size_t>(indexPath.row);
    // A negative row turns into a huge unsigned number and fails the same bound check.
    if (cell->textLabel() && r < kSourceNames.size()) cell->textLabel()->setText(kSourceNames[r]);
    return cell;
}

void ScopeSourceSelectTableViewController::didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) {
    // The index follows the order of kSourceNames: row 3 reports "LFO 1".
    if (delegate) delegate->scopeSourceTableViewDidSelectSource(indexPath.row);
    dismiss(true);
}

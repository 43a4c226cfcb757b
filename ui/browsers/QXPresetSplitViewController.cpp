/*
 * Couples a category table and a preset table and keeps the second in step with the first.
 * setAudioUnit needs the columns in place, since it looks for the tables inside them and makes
 * itself the category table's delegate. A category choice then arrives at
 * presetTableViewControllerDidSelectCategorie, which points the detail table at the category,
 * reloads it and highlights the loaded preset. showCurrentPreset and step go through the same
 * method from code. Either table may be null when its column holds no preset table, so the methods
 * test for that.
 */
#include "ui/browsers/QXPresetSplitViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <algorithm>

namespace {

// Tells the two layouts apart: where it is true both columns are taken to be visible, and
// elsewhere the presets may have to be brought in over the categories.
bool presetSplitIsPadOrDesktop() {
    return plat::TraitCollection::deviceIdiom() == plat::InterfaceIdiom::pad || plat::ProcessInfo::isMacCatalystApp();
}

// Finds the table a column shows: the top of the stack for a navigation controller, otherwise the
// column itself. The result is null for an empty stack, where back() would be undefined, and for a
// controller of another kind.
std::shared_ptr<QXPresetTableViewController> presetSplitTopTable(const std::shared_ptr<plat::ViewController>& column) {
    if (auto* nav = dynamic_cast<plat::NavigationController*>(column.get())) {
        if (nav->viewControllers().empty()) return nullptr;
        return std::dynamic_pointer_cast<QXPresetTableViewController>(nav->viewControllers().back());
    }
    return std::dynamic_pointer_cast<QXPresetTableViewController>(column);
}

}  // namespace

void QXPresetSplitViewController::viewDidLoad() {
    plat::SplitViewController::viewDidLoad();
    view().setBackgroundColor(plat::Color::clear());
    setPreferredDisplayMode(plat::SplitDisplayMode::oneBesideSecondary);
    if (detailTable_) detailTable_->tableView()->reloadData();
}

void QXPresetSplitViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    const auto controllers = viewControllers();
    if (controllers.size() == 1) {
        masterNavVC_ = controllers[0];
        // A single column has no detail side. detailTable_ keeps the table an earlier two-column
        // call found, so a category choice can still slide it in.
        detailNavVC_.reset();
        masterTable_ = presetSplitTopTable(masterNavVC_);
        if (masterTable_) {
            masterTable_->setAudioUnit(audioUnit_);
            masterTable_->setDelegate(this);
        }
    } else if (controllers.size() >= 2) {
        masterNavVC_ = controllers[0];
        masterTable_ = presetSplitTopTable(masterNavVC_);
        detailNavVC_ = controllers[1];
        detailTable_ = presetSplitTopTable(detailNavVC_);
        if (detailTable_) {
            // The source is set before the unit because setAudioUnit reloads the table, and the
            // rows depend on tableViewSource.
            detailTable_->tableViewSource = QXPresetTableViewController::kCategoryPresets;
            detailTable_->setAudioUnit(audioUnit_);
        }
        if (masterTable_) {
            masterTable_->setAudioUnit(audioUnit_);
            masterTable_->setDelegate(this);
        }
        if (presetSplitIsPadOrDesktop() && masterTable_) {
            masterTable_->tableView()->selectRowAtIndexPath(plat::IndexPath{0, 0}, true, plat::TableViewScrollPosition::top);
            // The row above is only marked; this call passes the choice on so that the detail
            // table lists category 0 as well.
            presetTableViewControllerDidSelectCategorie(0);
        }
    }
}

void QXPresetSplitViewController::presetTableViewControllerDidSelectCategorie(int category) {
    plat::diagDebug("category: %i\n", category);
    if (!detailTable_) return;
    // Set before the reload below, as the detail table builds its rows from currentCategory.
    detailTable_->currentCategory = category;
    // The category table names the category when there is one, since the number is a row of that
    // table.
    const std::string title = masterTable_ ? masterTable_->_titleForCategory(category).value_or("")
                                           : detailTable_->_titleForCategory(category).value_or("");
    detailTable_->setTitle(title);
    if (plat::NavigationController* nav = detailTable_->navigationController()) nav->updateBars();
    detailTable_->tableView()->reloadData();
    // The highlighted row is the loaded preset's, or none when this category does not hold it.
    detailTable_->highlightCurrentPreset();
    // A pad or desktop is done here. The rest deals with a detail column that may not be on
    // screen.
    if (presetSplitIsPadOrDesktop()) return;
    const auto& shown = viewControllers();
    const bool secondaryShown = detailNavVC_ && std::find(shown.begin(), shown.end(), detailNavVC_) != shown.end();
    if (!secondaryShown) {
        // Collapsed: the presets slide in over the categories when the category list is alone.
        detailTable_->setAudioUnit(audioUnit_);
        detailTable_->tableView()->reloadData();
        // More than one child means something already lies over the category list, so the presets
        // are not shown a second time.
        if (!shown.empty() && shown.front()->children().size() == 1) showDetailViewController(detailTable_, this);
    } else if (shown.size() > 1) {
        setViewControllers({shown.front()});
    }
}

void QXPresetSplitViewController::showCurrentPreset() {
    if (!detailTable_ || !masterTable_ || !audioUnit_ || !audioUnit_->currentPreset()) return;
    const std::string name = audioUnit_->currentPreset()->name;
    // Presets are matched by name within the lists the detail table itself would show.
    const auto holds = [&](int category) {
        const auto items = detailTable_->_itemsForCategory(category);
        return std::any_of(items.begin(), items.end(), [&](const plat::AudioUnitPreset& p) { return p.name == name; });
    };
    // The category on show is tried first, so a preset listed in several categories does not make
    // the browser jump.
    int category = static_cast<int>(detailTable_->currentCategory);
    if (!holds(category)) {
        // The first category that holds it; category 0 last, as it may be "All".
        const int count = masterTable_->numberOfCategories();
        // With 9 categories c % count runs 1, 2 and so on to 8, then 0. Testing count > 0 first
        // also keeps the modulo from dividing by zero.
        for (int c = 1; count > 0 && c <= count; ++c)
            if (holds(c % count)) {
                category = c % count;
                break;
            }
    }
    // The search may have ended without a match; both tables are then left as they are.
    if (!holds(category)) return;
    // This selection is also where step goes on from: a table listing categories has no row for
    // the current preset, so its next and previous start at the selected row.
    masterTable_->tableView()->selectRowAtIndexPath(plat::IndexPath{0, category}, false, plat::TableViewScrollPosition::middle);
    masterTable_->currentCategory = category;
    presetTableViewControllerDidSelectCategorie(category);
}

// Up means the next row, a higher index, and not a move up the screen.
void QXPresetSplitViewController::presetUp(plat::Sender sender) { step(sender, true); }

void QXPresetSplitViewController::presetDown(plat::Sender sender) { step(sender, false); }

void QXPresetSplitViewController::step(plat::Sender sender, bool up) {
    if (!detailTable_) return;
    // Steps go from the loaded preset, wherever it was loaded from.
    if (!detailTable_->indexPathOfCurrentPreset()) showCurrentPreset();
    // True means the step stayed inside the category and the neighbouring row has been chosen.
    if (up ? detailTable_->selectNextPreset(sender) : detailTable_->selectPreviousPreset(sender)) return;
    // On to the neighbouring category that lists presets: a step always loads one where there is
    // one. At an end of the list the category stays and its other end is chosen.
    const int categories = masterTable_ ? std::max(1, masterTable_->numberOfCategories()) : 1;
    for (int tried = 0; tried < categories; ++tried) {
        // The category table runs its own row choice, which calls back into
        // presetTableViewControllerDidSelectCategorie. The detail table is therefore on the new
        // category before its first or last row is picked.
        if (masterTable_) up ? masterTable_->selectNextPreset(sender) : masterTable_->selectPreviousPreset(sender);
        up ? detailTable_->selectFirst() : detailTable_->selectLast();
        // An empty category offers nothing to choose, so the walk goes on. The count of categories
        // bounds it when all are empty.
        if (detailTable_->tableView()->numberOfRowsInSection(0) > 0) return;
    }
}

void QXPresetSplitViewController::traitCollectionDidChange(const plat::TraitCollection& previous) {
    plat::diag("sdgsd\n");
    plat::SplitViewController::traitCollectionDidChange(previous);
}

void QXPresetSplitViewController::willTransitionToTraitCollection(const plat::TraitCollection& traits) {
    // On a phone each column is held at compact width and height whatever the new traits say, and
    // this is in place before the base class handles the transition.
    if (!presetSplitIsPadOrDesktop()) {
        const auto compact = plat::TraitCollection::combining(
            {plat::TraitCollection::withVerticalSizeClass(plat::SizeClass::compact),
             plat::TraitCollection::withHorizontalSizeClass(plat::SizeClass::compact)});
        // The override goes to the columns, the children this controller can speak for.
        for (const auto& child : viewControllers()) setOverrideTraitCollection(compact, child.get());
    }
    plat::SplitViewController::willTransitionToTraitCollection(traits);
}

/*
 * Lists the presets or categories of an audio unit and loads the preset that is chosen.
 * tableViewSource, simpleMode, currentCategory and opensCategory_ together decide what a row is:
 * listsCategories tells category rows from preset rows, and rowsForSection picks the presets.
 * Counting rows stores them in shownRows_, which cells, taps and favourites read, so a row number
 * keeps its meaning until the next reload. The stepping methods select a row and then call
 * didSelectRowAtIndexPath, the same path a tap takes. Observers hop to the main queue and check
 * alive_ before touching the object.
 */
#include "ui/browsers/QXPresetTableViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "ui/browsers/QXPresetTableViewCategoryCell.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace {

// One entry of the table used while no category dictionary is set. The prefix is looked for
// between underscores, so BS finds names containing _BS_.
struct PresetTableBuiltInCategory {
    const char* prefix;  // null: none
    const char* title;
};

// The position is the category number: titles and prefixes are read by index, and
// kPresetTableUserCategory counts on User standing at 8. Reordering the entries changes what a
// stored currentCategory means.
constexpr PresetTableBuiltInCategory kPresetTableBuiltInCategories[QXPresetTableViewController::kBuiltInCategoryCount] = {
    {nullptr, "All"},    {"PL", "Poly"},        {"LD", "Lead"},      {"BS", "Bass"}, {"PD", "Pad"},
    {"RT", "Rhythmic"}, {"AT", "Atmospheric"}, {"INIT", "Templates"}, {"USER", "User"},
};

// The category whose presets a user-only filter lists in the built-in table.
constexpr std::int64_t kPresetTableUserCategory = 8;

bool presetTableContains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

void presetTableEraseAll(std::string& text, std::string_view part) {
    // An empty part would be found at every position and erased with length zero, so the loop
    // would never end.
    if (part.empty()) return;
    // The search goes on from the cut itself, because the text behind it has moved up: erasing AB_
    // from AB_AB_x leaves x.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) text.erase(at, part.size());
}

// The category prefixes a stored name can carry: the bundle's table's (read again only when
// the bundle's file changes; main thread) and the built-in table's.
bool presetTableIsCategoryPrefix(std::string_view part) {
    static std::string readFrom;
    static std::vector<std::string> bundled;
    // The path is looked up on each call; what the two statics save is reading and parsing the
    // file.
    const std::string path =
        plat::Bundle::main().pathForResource(QXPresetTableViewController::kCategoriesResource, "plist").value_or("");
    if (path != readFrom) {
        // Noted before the read, so a file that cannot be parsed leaves an empty list and is not
        // tried again until the path changes.
        readFrom = path;
        bundled.clear();
        if (!path.empty()) {
            const auto read = plat::PropertyList::readFile(path);
            if (const plat::PlistDictionary* table = read.ok() ? read.value.asDictionary() : nullptr)
                for (const auto& [key, value] : *table)
                    if (const auto prefix = key.asString()) bundled.emplace_back(*prefix);
        }
    }
    if (std::find(bundled.begin(), bundled.end(), part) != bundled.end()) return true;
    // The null prefix of All is tested first, as comparing a string view with a null pointer is
    // undefined.
    return std::any_of(std::begin(kPresetTableBuiltInCategories), std::end(kPresetTableBuiltInCategories),
                       [part](const PresetTableBuiltInCategory& c) { return c.prefix && part == c.prefix; });
}

// The double-tap record of every preset table: time of the last choice and its row.
struct PresetTableDoubleTapRecord {
    double lastClick = 0.0;
    std::optional<plat::IndexPath> lastIndexPath;
};

// Created on first use and shared by all instances; resetDoubleTapRecord puts it back to its empty
// state.
PresetTableDoubleTapRecord& presetTableDoubleTap() {
    static PresetTableDoubleTapRecord record;
    return record;
}

}  // namespace

// The table exists from construction on, before the view loads, so setAudioUnit and setCategories
// can reload it at any time.
QXPresetTableViewController::QXPresetTableViewController() : tableView_(std::make_shared<plat::TableView>()) {
    tableView_->setDataSource(this);
    tableView_->setTableDelegate(this);
    // cellForRowAtIndexPath casts what it dequeues under this identifier to the preset cell and
    // uses it without a test, so the identifier must stay tied to that class.
    tableView_->registerCell(QXPresetTableViewPresetCell::kReuseIdentifier,
                             [](const std::string& id) { return std::make_shared<QXPresetTableViewPresetCell>(id); });
    tableView_->registerCell(QXPresetTableViewCategoryCell::kReuseIdentifier,
                             [](const std::string& id) { return std::make_shared<QXPresetTableViewCategoryCell>(id); });
    // Presets imported from outside (the command line, a drop) are listed at once: after the
    // unit has read its list again on the same notice.
    importObserver_ = plat::NotificationCenter::defaultCenter().addObserver(
        std::string(kPresetImportNotification), nullptr, [weak = std::weak_ptr<bool>(alive_), this](const plat::Notification&) {
            // The controller may be destroyed between the notice and the queued block. The weak
            // pointer is therefore checked inside the block, not when the notice arrives.
            plat::MainQueue::main().async([weak, this] {
                if (weak.lock() && *weak.lock()) tableView_->reloadData();
            });
        });
}

// alive_ turns false first, so a block that still gets hold of the flag sees that the controller
// is going away.
QXPresetTableViewController::~QXPresetTableViewController() {
    *alive_ = false;
    // The table is also handed out as the view in loadView and may outlive this object, so its raw
    // back pointers are cleared.
    tableView_->setDataSource(nullptr);
    tableView_->setTableDelegate(nullptr);
    plat::MainQueue::main().cancelPerforms(this);
}

void QXPresetTableViewController::resetDoubleTapRecord() { presetTableDoubleTap() = {}; }

void QXPresetTableViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    tableView_->reloadData();
}

// --- Loading ----------------------------------------------------------------------------------

void QXPresetTableViewController::loadView() { setView(tableView_); }

void QXPresetTableViewController::viewDidLoad() {
    // An identifier set by the owner is kept; a table pushed for one category gets its parent's
    // this way.
    if (groupIdentifier.empty()) {
        const std::string bundleIdentifier = plat::Bundle::main().bundleIdentifier().value_or("");
        if (plat::ProcessInfo::isMacCatalystApp()) {
            const plat::PlistValue team = plat::Bundle::main().infoValue("TeamIdentifier");
            const std::string teamText(team.asString().value_or(""));
            groupIdentifier = QXAudioUnit::appGroupIdentifierFor(bundleIdentifier, &teamText);
        } else {
            groupIdentifier = QXAudioUnit::appGroupIdentifierFor(bundleIdentifier);
        }
    }
    // Favourites are stored in this suite and the observer below listens to it, so groupIdentifier
    // must be settled by now.
    defaults_ = plat::UserDefaults::suite(groupIdentifier);
    // Called for its side effect: it fills userPresetFiles_.
    _userPresetsDirectory();
    // The library follows its store: a change of storage location, or presets saved, imported or
    // deleted elsewhere, are listed at once.
    if (defaults_)
        suiteObserver_ = plat::NotificationCenter::defaultCenter().addObserver(
            std::string(plat::UserDefaults::kDidChangeNotification), defaults_,
            [weak = std::weak_ptr<bool>(alive_), this](const plat::Notification&) {
                plat::MainQueue::main().async([weak, this] {
                    if (auto alive = weak.lock(); alive && *alive) reloadIfLibraryChanged();
                });
            });

    if (plat::TraitCollection::deviceIdiom() != plat::InterfaceIdiom::pad && !plat::ProcessInfo::isMacCatalystApp())
        tableView_->setBackgroundColor(plat::Color::white(0.1, 1.0));
    tableView_->setAllowsSelection(true);
    tableView_->setAllowsMultipleSelection(false);
    tableView_->setAllowsSelectionDuringEditing(true);
    tableView_->setAllowsMultipleSelectionDuringEditing(true);

    auto weak = std::weak_ptr<bool>(alive_);
    // Builds a button whose handler calls the given member function. A button can outlive the
    // controller, so the handler does nothing once alive_ is gone.
    auto item = [this, weak](const char* title, void (QXPresetTableViewController::*action)(plat::Sender)) {
        return std::make_shared<plat::BarButtonItem>(title, plat::BarButtonItemStyle::plain,
                                                     [this, weak, action](plat::BarButtonItem&) {
                                                         if (weak.lock()) (this->*action)(this);
                                                     });
    };
    if (tableViewSource == kUserList) {
        // For the user list this is the exact opposite of listsCategories: rows of presets get the
        // plus button, rows of categories get Export.
        if (simpleMode || currentCategory > 0 || opensCategory_)
            navItem = item("+", &QXPresetTableViewController::newPreset);
        else
            navItem = item("Export", &QXPresetTableViewController::exportSelection);
        navigationItem().setRightBarButtonItems({navItem});
    }
    if (tableViewSource == kCategoryPresets) {
        barButtonDelete = item("Delete", &QXPresetTableViewController::deleteSelection);
        barButtonExport = item("Export", &QXPresetTableViewController::exportSelection);
        barButtonSelectAll = item("Select All", &QXPresetTableViewController::selectAll);
        barButtonDeselectAll = item("Deselect All", &QXPresetTableViewController::deselectAll);
        barButtonImport = item("Import", &QXPresetTableViewController::import);
        // "Edit" becomes "Done" while the table edits.
        auto edit = std::make_shared<plat::BarButtonItem>(plat::BarButtonSystemItem::edit, [this, weak](plat::BarButtonItem& b) {
            if (!weak.lock()) return;
            // Toggled first, so the label and style set below describe the new state.
            toggleEditMode(this);
            b.setTitle(tableView_->isEditing() ? "Done" : "");
            b.setStyle(tableView_->isEditing() ? plat::BarButtonItemStyle::done : plat::BarButtonItemStyle::plain);
        });
        navigationItem().setRightBarButtonItems({barButtonImport, edit});
        std::vector<std::shared_ptr<plat::BarButtonItem>> left;
        // Inside a container it is the container that is presented, so its style decides whether a
        // Done button is needed to close the popover.
        const plat::ViewController* shown = parent() ? parent() : this;
        if (shown->modalPresentationStyle() == plat::ModalPresentationStyle::popover && shown->presentingViewController()) {
            left.push_back(std::make_shared<plat::BarButtonItem>(plat::BarButtonSystemItem::done, [this, weak](plat::BarButtonItem& b) {
                if (weak.lock()) done(b.title());
            }));
        }
        if (canShowExport()) {
            barButtonMail = item("Mail", &QXPresetTableViewController::showExport);
            left.push_back(barButtonMail);
        }
        // With nothing to add, the left side of the bar is not touched.
        if (!left.empty()) navigationItem().setLeftBarButtonItems(std::move(left));
        setToolbarItems({barButtonSelectAll, barButtonDeselectAll, plat::BarButtonItem::flexibleSpace(), barButtonExport,
                         barButtonDelete});
    }

    // The bundle's table replaces one set before loading; one set later stays.
    std::optional<plat::PlistDictionary> bundled;
    if (const auto path = plat::Bundle::main().pathForResource(kCategoriesResource, "plist")) {
        const auto read = plat::PropertyList::readFile(*path);
        // A file that fails to read or is no dictionary leaves bundled empty, and setCategories
        // then falls back to the built-in table.
        if (read.ok() && read.value.asDictionary()) bundled = *read.value.asDictionary();
    }
    setCategories(bundled);
}

void QXPresetTableViewController::viewWillAppear(bool) {
    // Reloading keeps the selection on its presets.
    tableView_->reloadData();
}

// --- Categories -------------------------------------------------------------------------------

void QXPresetTableViewController::setCategories(const std::optional<plat::PlistDictionary>& categories) {
    categoryDict_ = categories;
    // The two lists run in parallel: index i in both is category i. The numbers follow the sort
    // below, so they can shift when the dictionary changes.
    categoriePrefixes_.clear();
    categorieNames_.clear();
    if (categories) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& [key, value] : *categories) {
            const auto k = key.asString();
            const auto v = value.asString();
            // Entries that are not text to text name no category.
            if (k && v) entries.emplace_back(std::string(*k), std::string(*v));
        }
        // Titles sort in natural order. Two prefixes may carry the same title, and the prefix then
        // settles the order so that numbering does not depend on the dictionary's own.
        std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            const int byTitle = plat::naturalCompare(a.second, b.second);
            return byTitle != 0 ? byTitle < 0 : a.first < b.first;
        });
        for (auto& [prefix, title] : entries) {
            categoriePrefixes_.push_back(prefix);
            categorieNames_.push_back(title);
        }
    }
    tableView_->reloadData();
}

bool QXPresetTableViewController::hasKnownCategory(const std::string& presetName) const {
    // The underscores on both sides keep a prefix from matching part of a longer word: PD is found
    // in [USER]_PD_Warm but not in [USER]_PDX_Warm.
    return std::any_of(categoriePrefixes_.begin(), categoriePrefixes_.end(), [&presetName](const std::string& prefix) {
        return presetTableContains(presetName, "_" + prefix + "_");
    });
}

bool QXPresetTableViewController::hasOtherPresetsRow() const {
    // Only a set dictionary can leave presets over. The list is scanned on each call, so the extra
    // row comes and goes with the presets that need it.
    if (!categoryDict_) return false;
    const auto all = presetList();
    return std::any_of(all->begin(), all->end(), [this](const auto& p) { return !hasKnownCategory(p.name); });
}

int QXPresetTableViewController::numberOfCategories() const {
    // With 5 named categories and one preset outside them this returns 6, and the extra row has
    // index 5, one past the named ones.
    return categoryDict_ ? static_cast<int>(categorieNames_.size()) + (hasOtherPresetsRow() ? 1 : 0) : kBuiltInCategoryCount;
}

std::optional<std::string> QXPresetTableViewController::_prefixForCategory(std::int64_t category) const {
    if (categoryDict_ && category >= 0 && category < static_cast<std::int64_t>(categorieNames_.size()))
        return categoriePrefixes_[static_cast<std::size_t>(category)];
    if (hasOtherPresetsRow() && category == static_cast<std::int64_t>(categorieNames_.size())) return std::string(kOtherPresetsPrefix);
    // Starting at 1 leaves out All, whose null prefix cannot become a string. Category 0 of the
    // built-in table thus has no prefix, which _itemsForCategory reads as no filter.
    if (category >= 1 && category < kBuiltInCategoryCount) return std::string(kPresetTableBuiltInCategories[category].prefix);
    return std::nullopt;
}

std::optional<std::string> QXPresetTableViewController::_titleForCategory(std::int64_t category) const {
    if (categoryDict_) {
        if (category >= 0 && category < static_cast<std::int64_t>(categorieNames_.size()))
            return categorieNames_[static_cast<std::size_t>(category)];
        if (hasOtherPresetsRow() && category == static_cast<std::int64_t>(categorieNames_.size()))
            return std::string(kOtherPresetsTitle);
        // A set dictionary answers alone: a number outside it has no title, instead of one
        // borrowed from the built-in table.
        return std::nullopt;
    }
    if (category >= 0 && category < kBuiltInCategoryCount) return std::string(kPresetTableBuiltInCategories[category].title);
    return std::nullopt;
}

// --- Lists ------------------------------------------------------------------------------------

std::shared_ptr<const std::vector<plat::AudioUnitPreset>> QXPresetTableViewController::presetList() const {
    // One empty list serves every call made without a unit, so callers can read the result and
    // compare pointers as usual.
    static const auto none = std::make_shared<const std::vector<plat::AudioUnitPreset>>();
    return audioUnit_ ? audioUnit_->presetList() : none;
}

std::vector<plat::AudioUnitPreset> QXPresetTableViewController::presetsWhere(
    const std::function<bool(const std::string& name)>& wanted) const {
    // Holding the shared pointer keeps the list alive while it is filtered, even if the unit moves
    // on to a new one. The result is a copy the caller owns.
    const auto all = presetList();
    std::vector<plat::AudioUnitPreset> kept;
    std::copy_if(all->begin(), all->end(), std::back_inserter(kept), [&wanted](const auto& p) { return wanted(p.name); });
    return kept;
}

std::vector<plat::AudioUnitPreset> QXPresetTableViewController::_allPresets() const { return *presetList(); }

std::vector<plat::AudioUnitPreset> QXPresetTableViewController::_factoryPresets() const {
    // Goes by the absence of the user marker, whereas _userPresets asks isFactoryPresetName. The
    // same pair of tests stands in _itemsForCategory and has to change along with these.
    return presetsWhere([](const std::string& name) { return !presetTableContains(name, QXAudioUnit::kUserPresetMarker); });
}

std::vector<plat::AudioUnitPreset> QXPresetTableViewController::_userPresets() const {
    return presetsWhere([](const std::string& name) { return !QXAudioUnit::isFactoryPresetName(name); });
}

std::vector<plat::AudioUnitPreset> QXPresetTableViewController::_favPresets() const {
    return presetsWhere([this](const std::string& name) { return isFavourite(name); });
}

std::vector<plat::AudioUnitPreset> QXPresetTableViewController::_itemsForCategory(std::int64_t category) const {
    const auto prefix = _prefixForCategory(category);
    // inList says what the source allows at all, and the category narrows that further. Sources
    // without presets return from the switch, so the pointer is set whenever keep uses it.
    bool (*inList)(const std::string& name) = nullptr;
    switch (tableViewSource) {
        case kFactoryList:
            inList = [](const std::string& name) { return !presetTableContains(name, QXAudioUnit::kUserPresetMarker); };
            break;
        case kUserList: inList = [](const std::string& name) { return !QXAudioUnit::isFactoryPresetName(name); }; break;
        case kSectionedList:
        case kCategoryPresets: inList = [](const std::string&) { return true; }; break;
        default: return {};
    }
    auto keep = [&](auto predicate) {
        return presetsWhere([&](const std::string& name) { return inList(name) && predicate(name); });
    };
    auto all = [&] { return keep([](const std::string&) { return true; }); };
    auto withPrefix = [&](const std::string& p) {
        const std::string part = "_" + p + "_";
        return keep([&](const std::string& name) { return presetTableContains(name, part); });
    };
    auto userOnly = [&] { return keep([](const std::string& name) { return presetTableContains(name, QXAudioUnit::kUserPresetMarker); }); };
    // ALL, USER and the prefix of the extra row stand for filters, not for text to find in a name,
    // so they are handled before the plain prefix match.
    if (prefix && *prefix == "ALL") return all();
    if (prefix && *prefix == kOtherPresetsPrefix)
        return keep([this](const std::string& name) { return !hasKnownCategory(name); });
    if (prefix && *prefix == "USER") return userOnly();
    if (prefix && categoryDict_ && categoryDict_->contains(*prefix)) return withPrefix(*prefix);
    if (currentCategory == kPresetTableUserCategory) return userOnly();
    // In the built-in table, category 3 as the current one has the prefix BS and lists names
    // containing _BS_. Category 0 has no prefix and lists everything the source allows.
    if (currentCategory < numberOfCategories()) return prefix ? withPrefix(*prefix) : all();
    return {};
}

std::string QXPresetTableViewController::applicationDocumentsDirectory() { return QXAudioUnit::applicationDocumentsDirectory(); }

std::string QXPresetTableViewController::documentsFolder() const {
    return documentsDirectory.empty() ? applicationDocumentsDirectory() : documentsDirectory;
}

std::vector<std::string> QXPresetTableViewController::_userPresetsDirectory() {
    std::vector<std::string> names;
    std::error_code ec;
    // Opening and stepping both report through ec instead of throwing, so a missing or unreadable
    // folder just ends the loop with the names found so far.
    for (std::filesystem::directory_iterator it(documentsFolder(), ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (presetTableContains(name, QXAudioUnit::kPresetFileExtension)) names.push_back(std::move(name));
    }
    // A directory is read in no particular order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    userPresetFiles_ = names;
    return names;
}

bool QXPresetTableViewController::_presetAtIndexPathIsFactoryPreset(plat::IndexPath indexPath) const {
    const auto items = _itemsForCategory(currentCategory);
    // A row that does not exist also answers false, so false alone does not prove a user preset.
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(items.size())) return false;
    return !presetTableContains(items[static_cast<std::size_t>(indexPath.row)].name, QXAudioUnit::kUserPresetMarker);
}

bool QXPresetTableViewController::listsCategories() const {
    if (tableViewSource == kCategoryList) return true;
    if (tableViewSource != kFactoryList && tableViewSource != kUserList) return false;
    // Factory and user lists start with categories and show presets once one is chosen.
    // opensCategory_ is needed for category 0, which currentCategory < 1 alone could not tell from
    // the starting list.
    return !simpleMode && !opensCategory_ && currentCategory < 1;
}

std::vector<plat::AudioUnitPreset> QXPresetTableViewController::rowsForSection(int section) const {
    // Simple mode skips the category level: factory and user lists show all their presets at once.
    if (simpleMode) {
        if (tableViewSource == kFactoryList) return _factoryPresets();
        if (tableViewSource == kUserList) return _userPresets();
        // Rows show the list they count.
        if (tableViewSource == kCategoryPresets) return _itemsForCategory(currentCategory);
        return {};
    }
    switch (tableViewSource) {
        // Only the sectioned list depends on the section; the other sources have a single one.
        case kSectionedList: return _itemsForCategory(categoryForSection(section));
        case kFavourites: return _favPresets();
        case kCategoryList: return {};
        case kCategoryPresets: return _itemsForCategory(currentCategory);
        default: return listsCategories() ? std::vector<plat::AudioUnitPreset>{} : _itemsForCategory(currentCategory);
    }
}

std::string QXPresetTableViewController::shownPresetName(const std::string& name) {
    // [USER]_BS_My_Bass loses its marker, then BS_ because BS is a category prefix, and becomes
    // My_Bass. A name without a marker comes back unchanged, even if it starts with a prefix.
    std::string_view rest = name;
    bool marked = false;
    for (std::string_view marker : {std::string_view("[USER]_"), std::string_view("[FACTORY]_")})
        if (!marked && rest.starts_with(marker)) {
            rest.remove_prefix(marker.size());
            marked = true;
        }
    // The typed name follows the marker and the category: its own "_" stay.
    if (marked)
        if (const auto cut = rest.find('_'); cut != std::string_view::npos && presetTableIsCategoryPrefix(rest.substr(0, cut)))
            rest.remove_prefix(cut + 1);
    return std::string(rest);
}

std::string QXPresetTableViewController::displayTextForPreset(const std::string& name, int row, int section) const {
    (void)section;
    std::string shortName;
    if (simpleMode) {
        shortName = name;
    } else if (tableViewSource == kSectionedList || tableViewSource == kFavourites) {
        shortName = shownPresetName(name);
    } else if (const auto prefix = _prefixForCategory(currentCategory)) {
        shortName = name;
        // The category is already known from the list, so its prefix is dropped: in category BS,
        // [FACTORY]_BS_Deep becomes [FACTORY]_Deep here and Deep once the markers go below.
        presetTableEraseAll(shortName, *prefix + "_");
    } else {
        shortName = shownPresetName(name);
    }
    if (simpleMode || (tableViewSource != kSectionedList && tableViewSource != kFavourites)) {
        presetTableEraseAll(shortName, "[USER]_");
        presetTableEraseAll(shortName, "[FACTORY]_");
    }
    // The row number is used as it is, so the first row reads 0.
    return std::to_string(row) + ". " + shortName;
}

// --- Table data source ----------------------------------------------------------------------

int QXPresetTableViewController::sectionCount() const {
    if (simpleMode || tableViewSource != kSectionedList) return 1;
    // A set table lists every one of its categories ("Other" included), each once; the built-in
    // one its categories after "All".
    return categoryDict_ ? numberOfCategories() : kSectionedListSections;
}

std::int64_t QXPresetTableViewController::categoryForSection(int section) const {
    // Section 0 shows category 1 of the built-in table, as All has no section of its own. A set
    // dictionary has no such entry and starts at 0.
    return categoryDict_ ? section : section + 1;
}

int QXPresetTableViewController::numberOfSectionsInTableView(plat::TableView&) { return sectionCount(); }

int QXPresetTableViewController::numberOfRowsInSection(plat::TableView&, int section) {
    // Remembers which list this count was made from; reloadIfLibraryChanged compares against it.
    shownList_ = presetList();
    if (listsCategories()) return numberOfCategories();
    // The table asks when it reloads: the rows it then shows are kept.
    std::vector<plat::AudioUnitPreset>& rows = shownRows_[section];
    rows = rowsForSection(section);
    return static_cast<int>(rows.size());
}

std::optional<std::string> QXPresetTableViewController::identifierForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) {
    // Rows are identified by what they show and not by their number, so a row keeps its identity
    // when a reload moves it. An untitled category falls back to its number.
    if (listsCategories()) return "category:" + _titleForCategory(indexPath.row).value_or(std::to_string(indexPath.row));
    const auto it = shownRows_.find(indexPath.section);
    if (it == shownRows_.end() || indexPath.row < 0 || indexPath.row >= static_cast<int>(it->second.size())) return std::nullopt;
    return it->second[static_cast<std::size_t>(indexPath.row)].name;
}

void QXPresetTableViewController::reloadIfLibraryChanged() {
    if (!audioUnit_) return;
    const auto now = audioUnit_->presetList();
    // Equal pointers settle it cheaply; the contents are compared only when they differ. The suite
    // also changes for other reasons, such as a toggled favourite, and those need no reload.
    if (now == shownList_ || (now && shownList_ && *now == *shownList_)) return;
    tableView_->reloadData();
}

std::vector<plat::AudioUnitPreset> QXPresetTableViewController::shownRows(int section) const {
    const auto it = shownRows_.find(section);
    // Until the table has asked for a section's count nothing is stored for it, and the rows are
    // then worked out afresh.
    return it != shownRows_.end() ? it->second : rowsForSection(section);
}

std::optional<std::string> QXPresetTableViewController::titleForHeaderInSection(plat::TableView&, int section) {
    if (!simpleMode && tableViewSource == kSectionedList) return _titleForCategory(categoryForSection(section));
    return std::nullopt;
}

std::optional<double> QXPresetTableViewController::heightForHeaderInSection(plat::TableView&, int) {
    return !simpleMode && tableViewSource == kSectionedList ? 32.0 : 0.0;
}

std::shared_ptr<plat::View> QXPresetTableViewController::viewForHeaderInSection(plat::TableView& table, int section) {
    if (simpleMode || tableViewSource != kSectionedList) return nullptr;
    // The height of 32 matches heightForHeaderInSection, so the two have to change together.
    auto label = std::make_shared<plat::Label>(plat::Rect{0, 0, table.bounds().size.width, 32});
    label->setText(_titleForCategory(categoryForSection(section)).value_or(""));
    label->setTextAlignment(plat::TextAlignment::center);
    label->setBackgroundColor(plat::Color::white(0.25, 1.0));
    label->setFont(plat::Font::systemFont(12, plat::FontWeight::bold));
    label->setTextColor(table.tintColor());
    return label;
}

std::optional<double> QXPresetTableViewController::heightForRowAtIndexPath(plat::TableView&, plat::IndexPath) {
    // A height set by the owner overrides the rest; zero or less counts as not set.
    if (cellHeight > 0.0f) return cellHeight;
    if (simpleMode) return 32.0;
    if (plat::TraitCollection::deviceIdiom() != plat::InterfaceIdiom::pad) return 32.0;
    if (tableViewSource == kSectionedList || tableViewSource == kFavourites) return 32.0;
    return 44.0;
}

std::shared_ptr<plat::TableViewCell> QXPresetTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                        plat::IndexPath indexPath) {
    std::shared_ptr<plat::TableViewCell> cell;
    // Labels a preset by origin, going by the user marker in its stored name. The white argument
    // is the grey level of the text, 0 for black and 1 for white.
    auto originDetail = [](QXPresetTableViewPresetCell& c, const std::string& name, double white) {
        if (plat::Label* detail = c.detailTextLabel()) {
            detail->setText(presetTableContains(name, QXAudioUnit::kUserPresetMarker) ? "USER" : "FACTORY");
            // Regular weight: hairline strokes vanish on the highlighted row.
            detail->setFont(plat::Font::systemFont(10, plat::FontWeight::regular));
            detail->setTextAlignment(plat::TextAlignment::right);
        }
        c.setDetailTextColor(plat::Color::white(white, 1.0));
    };
    auto categoryCell = [&](std::int64_t category) {
        auto c = table.dequeueReusableCell(QXPresetTableViewCategoryCell::kReuseIdentifier, indexPath);
        c->setAccessoryType(plat::TableViewCellAccessory::disclosureIndicator);
        // Cells are reused, so an accessory view and a detail text left from earlier use are
        // cleared.
        c->setAccessoryView(nullptr);
        c->textLabel()->setText(_titleForCategory(category).value_or(""));
        if (c->detailTextLabel()) c->detailTextLabel()->setText("");
        return c;
    };
    if (listsCategories()) {
        // A category row shows the category it opens.
        cell = categoryCell(indexPath.row);
    } else {
        // Taken from the rows stored at the last count, so the cell agrees with the number of rows
        // the table was told.
        const auto rows = shownRows(indexPath.section);
        if (indexPath.row < 0 || indexPath.row >= static_cast<int>(rows.size()))
            return table.dequeueReusableCell(QXPresetTableViewPresetCell::kReuseIdentifier, indexPath);
        const std::string& name = rows[static_cast<std::size_t>(indexPath.row)].name;
        auto presetCell = std::dynamic_pointer_cast<QXPresetTableViewPresetCell>(
            table.dequeueReusableCell(QXPresetTableViewPresetCell::kReuseIdentifier, indexPath));
        presetCell->textLabel()->setText(displayTextForPreset(name, indexPath.row, indexPath.section));
        if (presetCell->detailTextLabel()) presetCell->detailTextLabel()->setText("");
        // The favourite button appears in the factory, user and category lists. Simple and
        // sectioned lists go without it, and the favourites list hides it further down.
        const bool starred = !simpleMode && tableViewSource != kSectionedList;
        if (simpleMode) {
            originDetail(*presetCell, name, 0.4);
        } else if (tableViewSource == kCategoryPresets) {
            originDetail(*presetCell, name, 0.5);
        } else if (tableViewSource == kFactoryList || tableViewSource == kUserList) {
            if (plat::Label* detail = presetCell->detailTextLabel()) {
                // In a table opened from a category row this is the category's title, which
                // didSelectRowAtIndexPath set.
                detail->setText(title());
                // Regular weight in a light grey: a hairline face in dark grey could not be read.
                detail->setFont(plat::Font::systemFont(12, plat::FontWeight::regular));
            }
            presetCell->setDetailTextColor(plat::Color::white(0.6, 1.0));
        }
        if (tableViewSource == kFavourites) presetCell->favButton()->setHidden(true);
        if (starred && tableViewSource != kFavourites) {
            presetCell->setDelegate(this);
            presetCell->favButton()->setSelected(isFavourite(name));
            presetCell->favButton()->setTintColor(isFavourite(name) ? table.tintColor() : plat::Color::white(0.4, 1.0));
        } else {
            // A reused cell may still point to a delegate from a row that had the button, so it is
            // cleared explicitly.
            presetCell->setDelegate(nullptr);
        }
        presetCell->favButton()->setHidden(!starred || tableViewSource == kFavourites);
        cell = presetCell;
    }
    cell->textLabel()->setFont(plat::Font::systemFont(12, plat::FontWeight::medium));
    // cellBackgroundColor stays unseen: every row is clear, as the browser has always looked.
    cell->setBackgroundColor(plat::Color::clear());
    cell->textLabel()->setTextColor(plat::Color::lightGray());
    return cell;
}

// --- Row choice --------------------------------------------------------------------------------

void QXPresetTableViewController::didSelectRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) {
    // While the table edits, a tap only marks rows: nothing is loaded and no double tap is
    // recorded.
    if (table.isEditing()) return;
    if (tableViewSource == kCategoryList) {
        // Stored before the delegate call and newPreset, so both find the chosen category in
        // place.
        currentCategory = indexPath.row;
        if (delegate_) delegate_->presetTableViewControllerDidSelectCategorie(indexPath.row);
        if (isMenu) newPreset(this);
    } else if (listsCategories()) {
        auto opened = std::make_shared<QXPresetTableViewController>();
        // Everything is set before the push, because viewDidLoad reads the source, the group
        // identifier and opensCategory_ to choose the suite and the buttons.
        opened->simpleMode = false;
        opened->tableViewSource = tableViewSource;
        opened->groupIdentifier = groupIdentifier;
        opened->documentsDirectory = documentsDirectory;
        opened->currentCategory = indexPath.row;
        // Without this a tap on category 0 would open yet another list of categories.
        opened->opensCategory_ = true;
        if (categoryDict_) opened->setCategories(categoryDict_);
        opened->setAudioUnit(audioUnit_);
        opened->setDelegate(delegate_);
        opened->setTitle(_titleForCategory(indexPath.row).value_or(""));
        if (plat::NavigationController* nav = navigationController()) nav->pushViewController(opened, true);
    } else {
        // The stored rows are what the user sees, so a library change between drawing and tapping
        // cannot load a neighbour instead.
        const auto rows = shownRows(indexPath.section);
        if (indexPath.row >= 0 && indexPath.row < static_cast<int>(rows.size())) {
            const plat::AudioUnitPreset preset = rows[static_cast<std::size_t>(indexPath.row)];
            // A stored state that cannot apply is said on screen, not shown as loaded: the list
            // keeps marking the preset that plays.
            const plat::FullStateResult applied =
                audioUnit_ ? audioUnit_->selectPresetWithName(preset.name) : plat::FullStateResult{};
            if (!applied.ok()) {
                refuse("Preset not loaded", applied.reason);
                // The tap has already moved the selection. This puts it back on the loaded preset,
                // or clears it when the table does not list that preset.
                highlightCurrentPreset();
            } else {
                // The delegate gets the stored name and the text on screen, such as 3. Deep. The
                // text stays empty when the table has no cell for the row.
                std::string shown;
                if (simpleMode) {
                    shown = preset.name;
                } else if (auto cell = table.cellForRowAtIndexPath(indexPath)) {
                    shown = cell->textLabel()->text();
                }
                if (delegate_) delegate_->presetTableViewControllerDidLoadPreset(preset.name, shown, *this);
            }
        }
    }
    auto& record = presetTableDoubleTap();
    const double now = plat::MainQueue::main().now();
    // Two quick taps on different rows are two choices, so the index path must match as well.
    // Testing now >= lastClick first rules out a clock that stands before the recorded time.
    if (now >= record.lastClick && now - record.lastClick < kDoubleTapInterval && record.lastIndexPath == indexPath) {
        if (delegate_) delegate_->presetTableViewControllerShouldClose();
        plat::NotificationCenter::defaultCenter().post(kDidDoubleTapNotification);
    }
    record.lastClick = now;
    record.lastIndexPath = indexPath;
}

// --- Stepping --------------------------------------------------------------------------------

std::optional<plat::IndexPath> QXPresetTableViewController::indexPathOfCurrentPreset() const {
    // Category rows hold no presets, so a category table has no answer here and callers fall back
    // to the selected row.
    if (!audioUnit_ || listsCategories()) return std::nullopt;
    const auto current = audioUnit_->currentPreset();
    if (!current) return std::nullopt;
    // Sections are searched in order and the first match wins. The rows are worked out afresh, so
    // this also works before the table has loaded.
    for (int section = 0; section < sectionCount(); ++section) {
        const auto rows = rowsForSection(section);
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (rows[row].name == current->name) return plat::IndexPath{section, static_cast<int>(row)};
    }
    return std::nullopt;
}

void QXPresetTableViewController::highlightCurrentPreset() {
    const auto at = indexPathOfCurrentPreset();
    // A tap or an earlier preset may have left other rows selected; the row that is already right
    // is passed over.
    for (const plat::IndexPath& p : tableView_->indexPathsForSelectedRows())
        if (!at || p != *at) tableView_->deselectRowAtIndexPath(p, false);
    if (at) tableView_->selectRowAtIndexPath(*at, false, plat::TableViewScrollPosition::middle);
}

bool QXPresetTableViewController::selectNextPreset(plat::Sender) {
    // A step starts from the loaded preset, else from the selected row, else from row 0. A
    // category table takes the second, as it has no row for a preset.
    const plat::IndexPath at =
        indexPathOfCurrentPreset().value_or(tableView_->indexPathForSelectedRow().value_or(plat::IndexPath{0, 0}));
    const plat::IndexPath target{at.section, at.row + 1};
    // With 6 rows a step from row 4 goes to 5, while one from row 5 asks for 6 and returns false.
    // The split view takes false as the cue to change category.
    if (target.row >= tableView_->numberOfRowsInSection(target.section)) return false;
    tableView_->selectRowAtIndexPath(target, false, plat::TableViewScrollPosition::middle);
    // The call above only marks the row. The handler is run by hand so that the preset loads and
    // the delegate hears of it.
    didSelectRowAtIndexPath(*tableView_, target);
    return true;
}

bool QXPresetTableViewController::selectPreviousPreset(plat::Sender) {
    const plat::IndexPath at =
        indexPathOfCurrentPreset().value_or(tableView_->indexPathForSelectedRow().value_or(plat::IndexPath{0, 0}));
    // Steps stay within the section, so row 0 has no previous row even when an earlier section
    // exists.
    const plat::IndexPath target{at.section, at.row - 1};
    if (target.row < 0) return false;
    tableView_->selectRowAtIndexPath(target, false, plat::TableViewScrollPosition::middle);
    didSelectRowAtIndexPath(*tableView_, target);
    return true;
}

void QXPresetTableViewController::selectFirst() {
    // An empty list changes nothing, which lets the split view's walk go on to the next category.
    if (tableView_->numberOfRowsInSection(0) <= 0) return;
    const plat::IndexPath first{0, 0};
    tableView_->selectRowAtIndexPath(first, false, plat::TableViewScrollPosition::middle);
    didSelectRowAtIndexPath(*tableView_, first);
}

void QXPresetTableViewController::selectLast() {
    // Counting through the data source method also stores the rows again, so the last index fits
    // the rows that didSelectRowAtIndexPath then reads.
    const int rows = numberOfRowsInSection(*tableView_, 0);
    if (rows <= 0) return;
    const plat::IndexPath last{0, rows - 1};
    tableView_->selectRowAtIndexPath(last, false, plat::TableViewScrollPosition::middle);
    didSelectRowAtIndexPath(*tableView_, last);
}

// --- Favourites --------------------------------------------------------------------------------

bool QXPresetTableViewController::isFavourite(const std::string& name) const {
    // The suite is opened in viewDidLoad; before that, no name counts as a favourite.
    if (!defaults_) return false;
    const auto favs = defaults_->arrayForKey(kFavsKey);
    if (!favs) return false;
    // An entry that is not text gives an empty optional, which equals no name, so stray values are
    // passed over.
    return std::any_of(favs->begin(), favs->end(), [&](const plat::PlistValue& v) { return v.asString() == std::optional<std::string_view>(name); });
}

void QXPresetTableViewController::favPreset(const plat::AudioUnitPreset& preset) {
    if (!defaults_) return;
    // Toggled against the list as stored now, so another process's favourites are kept.
    defaults_->updateObject(kFavsKey, [&](plat::PlistValue& stored) {
        plat::PlistArray favs;
        // A missing entry, or one that is no array, leaves favs empty, so the first favourite
        // starts a new list.
        if (const plat::PlistArray* a = stored.asArray()) favs = *a;
        const auto at = std::find_if(favs.begin(), favs.end(), [&](const plat::PlistValue& v) {
            return v.asString() == std::optional<std::string_view>(preset.name);
        });
        if (at != favs.end())
            favs.erase(at);
        else
            favs.emplace_back(preset.name);
        stored = plat::PlistValue(std::move(favs));
        return true;
    });
}

void QXPresetTableViewController::tableViewCelldidTapFavButton(QXPresetTableViewPresetCell& cell) {
    // Asked at the moment of the tap, since a reused cell may stand for a different row than when
    // it was made.
    const auto indexPath = tableView_->indexPathForCell(cell);
    if (!indexPath) return;
    const auto items = shownRows(indexPath->section);
    if (indexPath->row < 0 || indexPath->row >= static_cast<int>(items.size())) return;
    favPreset(items[static_cast<std::size_t>(indexPath->row)]);
    // Redrawing the row sets the button from the stored favourites, so it shows what was saved and
    // not merely that it was tapped.
    tableView_->reloadRowsAtIndexPaths({*indexPath}, plat::TableViewRowAnimation::fade);
}

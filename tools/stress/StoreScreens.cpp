#include "tools/stress/StoreScreens.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/BarItem.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/TableView.h"
#include "platform/ui/widgets/TableViewCell.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TextField.h"
#include "ui/browsers/QXPresetMenuTableViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/interface/QXPresetBrowserScenes.h"

#include <optional>

namespace stress {

namespace {

constexpr const char* kStoreScreensBoard = "StoreCheck";

// Whether the row's text is `text` (a list may number its rows: "3. text").
bool storeScreensRowShows(plat::TableViewDataSource& source, plat::TableView& table, plat::IndexPath row,
                          const std::string& text) {
    const std::string shown = source.cellForRowAtIndexPath(table, row)->textLabel()->text();
    const std::size_t dot = shown.find(". ");
    return shown == text || (dot != std::string::npos && shown.substr(dot + 2) == text);
}

// The row whose text is `text` among the rows the data source lists now, if shown.
std::optional<plat::IndexPath> storeScreensRow(plat::TableView& table, const std::string& text) {
    plat::TableViewDataSource* source = table.dataSource();
    if (!source) return std::nullopt;
    for (int s = 0; s < source->numberOfSectionsInTableView(table); ++s)
        for (int r = 0; r < source->numberOfRowsInSection(table, s); ++r)
            if (storeScreensRowShows(*source, table, {s, r}, text)) return plat::IndexPath{s, r};
    return std::nullopt;
}

// The row showing `text` among the rows the table took at its last reload, as a user sees them.
// Rows asked of the data source again would list another process's presets stored since, at row
// numbers the table does not have, so its swipe would find no row.
std::optional<plat::IndexPath> storeScreensShownRow(plat::TableView& table, const std::string& text) {
    plat::TableViewDataSource* source = table.dataSource();
    if (!source) return std::nullopt;
    for (int s = 0; s < table.numberOfSections(); ++s)
        for (int r = 0; r < table.numberOfRowsInSection(s); ++r)
            if (storeScreensRowShows(*source, table, {s, r}, text)) return plat::IndexPath{s, r};
    return std::nullopt;
}

// A tap on the row: selected, and the delegate told, as the table does for a tap.
bool storeScreensTapRow(plat::TableView& table, const std::string& text) {
    const auto row = storeScreensRow(table, text);
    if (!row || !table.tableDelegate()) return false;
    table.selectRowAtIndexPath(*row, false, plat::TableViewScrollPosition::none);
    table.tableDelegate()->didSelectRowAtIndexPath(table, *row);
    return true;
}

// Types the name into the prompt's field and chooses the action titled `title`.
bool storeScreensAnswer(plat::ViewController* shown, const std::string& typed, const std::string& title) {
    auto* alert = dynamic_cast<plat::AlertController*>(shown);
    if (!alert) return false;
    if (!alert->textFields().empty()) alert->textFields().front()->setText(typed);
    for (const auto& action : alert->actions())
        if (action->title() == title) {
            alert->choose(action);
            return true;
        }
    return false;
}

// After a name prompt's OK: a name already stored is asked about first, and replaced, as a user
// storing a preset again under its name answers.
void storeScreensConfirmReplace(plat::ViewController* shown) {
    auto* alert = dynamic_cast<plat::AlertController*>(shown);
    if (alert && alert->title() == "Replace Preset") storeScreensAnswer(alert, "", "Replace");
}

// The alert on top, said as "title: message", for the writer's failure line.
std::string storeScreensAlertText(plat::ViewController* shown) {
    if (auto* alert = dynamic_cast<plat::AlertController*>(shown)) return alert->title() + ": " + alert->message();
    return shown ? "a screen stayed open" : "";
}

}  // namespace

StoreScreens::StoreScreens(std::shared_ptr<QXAudioUnit> unit) : unit_(std::move(unit)) {
    plat::MainQueue::main().useVirtualClock();
    QXPresetBrowserScenes::registerScenes(kStoreScreensBoard);
    window_ = std::make_shared<plat::Window>(plat::Rect{0, 0, 1100, 900});
    scene_ = std::make_unique<plat::WindowScene>(window_);
    root_ = std::make_shared<plat::ViewController>();
    scene_->setRootViewController(root_);
    // The library's tabs embedded in the root, every table handed the unit, as the application does.
    tabs_ = std::dynamic_pointer_cast<plat::TabBarController>(
        plat::Storyboard::named(kStoreScreensBoard)->instantiateViewController(QXPresetBrowserScenes::kTabBarScene));
    if (tabs_) {
        root_->addChild(tabs_);
        root_->view().addSubview(tabs_->sharedView());
        tabs_->view().setFrame({0, 0, 700, 900});
        for (const auto& tab : tabs_->viewControllers()) {
            auto* nav = dynamic_cast<plat::NavigationController*>(tab.get());
            if (auto* table = nav ? dynamic_cast<QXPresetTableViewController*>(nav->topViewController()) : nullptr)
                table->setAudioUnit(unit_);
        }
    }
    window_->layoutIfNeeded();
    settle();
}

StoreScreens::~StoreScreens() {
    root_->dismiss(false);
    settle();
}

void StoreScreens::settle() { plat::MainQueue::main().advanceBy(1.0); }

plat::ViewController* StoreScreens::shownOnTop() const {
    plat::ViewController* top = root_->presentedViewController();
    while (top && top->presentedViewController()) top = top->presentedViewController();
    return top;
}

plat::NavigationController* StoreScreens::openMenu() {
    auto nav = std::dynamic_pointer_cast<plat::NavigationController>(
        plat::Storyboard::named(kStoreScreensBoard)->instantiateViewController(QXPresetBrowserScenes::kMenuScene));
    auto* menu = nav ? dynamic_cast<QXPresetMenuTableViewController*>(nav->topViewController()) : nullptr;
    if (!menu) return nullptr;
    root_->present(nav, false);
    menu->setAudioUnit(unit_);
    settle();
    return nav.get();
}

bool StoreScreens::saveInCategory(const std::string& category, const std::string& typed, std::string* failure) {
    plat::NavigationController* nav = openMenu();
    if (!nav) {
        *failure = "no save menu";
        return false;
    }
    auto* menu = static_cast<QXPresetMenuTableViewController*>(nav->topViewController());
    storeScreensTapRow(*menu->tableView(), "Save as...");
    settle();
    auto* categories = dynamic_cast<QXPresetTableViewController*>(nav->topViewController());
    if (!categories || !storeScreensTapRow(*categories->tableView(), category)) {
        *failure = "no category \"" + category + "\" in Save in Category";
        root_->dismiss(false);
        settle();
        return false;
    }
    settle();
    const bool answered = storeScreensAnswer(shownOnTop(), typed, "OK");
    settle();
    storeScreensConfirmReplace(shownOnTop());
    settle();
    // Stored: the prompt and the menu closed; a refusal stays on screen.
    const bool closed = answered && !root_->presentedViewController();
    if (!closed) *failure = answered ? "Save in Category: " + storeScreensAlertText(shownOnTop()) : "no name prompt";
    root_->dismiss(false);
    settle();
    return closed;
}

bool StoreScreens::saveFromMenu(std::string* failure) {
    plat::NavigationController* nav = openMenu();
    if (!nav) {
        *failure = "no save menu";
        return false;
    }
    auto* menu = static_cast<QXPresetMenuTableViewController*>(nav->topViewController());
    storeScreensTapRow(*menu->tableView(), "Save");
    settle();
    // Saved: the menu closed by itself; a refusal shows an alert over it.
    const bool closed = !root_->presentedViewController();
    if (!closed) *failure = "Save: " + storeScreensAlertText(shownOnTop());
    root_->dismiss(false);
    settle();
    return closed;
}

QXPresetTableViewController* StoreScreens::openCategory(const std::string& category) {
    if (!tabs_ || tabs_->viewControllers().size() < 2) return nullptr;
    // The User tab, back at its category list.
    tabs_->setSelectedIndex(1);
    auto* nav = dynamic_cast<plat::NavigationController*>(tabs_->viewControllers()[1].get());
    if (!nav) return nullptr;
    nav->popToRootViewController(false);
    window_->layoutIfNeeded();
    auto* list = dynamic_cast<QXPresetTableViewController*>(nav->topViewController());
    if (!list || !storeScreensTapRow(*list->tableView(), category)) return nullptr;
    settle();
    auto* opened = dynamic_cast<QXPresetTableViewController*>(nav->topViewController());
    if (opened == list) return nullptr;
    window_->layoutIfNeeded();
    return opened;
}

bool StoreScreens::newInBrowser(const std::string& category, const std::string& typed, std::string* failure) {
    QXPresetTableViewController* opened = openCategory(category);
    if (!opened || !opened->navItem) {
        *failure = "no \"+\" in the User tab's \"" + category + "\"";
        return false;
    }
    opened->navItem->trigger();
    settle();
    const bool answered = storeScreensAnswer(shownOnTop(), typed, "OK");
    settle();
    storeScreensConfirmReplace(shownOnTop());
    settle();
    const bool stored = answered && !shownOnTop();
    if (!stored) *failure = answered ? "New: " + storeScreensAlertText(shownOnTop()) : "no name prompt";
    root_->dismiss(false);
    settle();
    return stored;
}

bool StoreScreens::swipeInBrowser(const std::string& category, const std::string& typed, const std::string& action,
                                  std::string* failure) {
    QXPresetTableViewController* opened = openCategory(category);
    plat::TableView* table = opened ? opened->tableView() : nullptr;
    const auto row = table ? storeScreensShownRow(*table, typed) : std::nullopt;
    // The list scrolled until the row shows, then swiped.
    if (row) {
        table->scrollToRowAtIndexPath(*row, plat::TableViewScrollPosition::middle, false);
        window_->layoutIfNeeded();
    }
    if (!row || !table->showSwipeActions(*row)) {
        *failure = "no row \"" + typed + "\" to swipe in \"" + category + "\"";
        return false;
    }
    const auto actions = opened->editActionsForRowAtIndexPath(*table, *row);
    std::optional<std::size_t> index;
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (actions[i].title == action) index = i;
    if (!index) {
        *failure = "no swipe action \"" + action + "\" on \"" + typed + "\"";
        table->hideSwipeActions(false);
        return false;
    }
    table->triggerSwipeAction(*index);
    settle();
    const bool done = !shownOnTop();
    if (!done) *failure = action + ": " + storeScreensAlertText(shownOnTop());
    root_->dismiss(false);
    settle();
    return done;
}

}  // namespace stress

/*
 * Puts together the preset browser in its several forms (tabs, split view, popover, save menu)
 * from one kind of table, and registers each form as a storyboard scene. The table's source value
 * decides which list it shows, and every preset table made here takes the same scene identity, so
 * they share that scene's segues. Factories receive the storyboard when a scene is made and look
 * up other scenes in it at that moment. For this reason the order in which scenes are registered
 * matters little, but they must be present before a browser is opened.
 */
#include "ui/interface/QXPresetBrowserScenes.h"

#include "platform/ui/controller/BarItem.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/graphics/Color.h"
#include "ui/browsers/QXPresetMenuTableViewController.h"
#include "ui/browsers/QXPresetSplitViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/interface/QXBrowserToolScenes.h"
#include "ui/interface/QXSceneColors.h"
#include "ui/interface/TZ1EditorScene.h"

#include <functional>
#include <memory>

namespace QXPresetBrowserScenes {
namespace {

constexpr double kPresetSceneCategoryColumn = 220.0;
// Shared by all storyboards and read when a tab bar scene is made. A change shows in the next one
// created; an existing one keeps its buttons.
bool gDeveloperTools = false;

// A bar item that sends the table an action while the table lives.
std::shared_ptr<plat::BarButtonItem> presetSceneItem(const std::shared_ptr<QXPresetTableViewController>& table, const char* title,
                                                     std::function<void(QXPresetTableViewController&)> action) {
    // The table owns its navigation item, which holds this button; a strong pointer in the handler
    // would close a cycle and keep the table alive.
    std::weak_ptr<QXPresetTableViewController> weak = table;
    return std::make_shared<plat::BarButtonItem>(title, plat::BarButtonItemStyle::plain, [weak, action](plat::BarButtonItem&) {
        if (auto t = weak.lock()) action(*t);
    });
}

// The common maker of every preset table here. The storyboard must be owned by a shared_ptr, as
// shared_from_this requires, and the identity given is kTableScene whatever the kind, so the
// export segue registered there serves each list.
std::shared_ptr<QXPresetTableViewController> presetSceneTable(const plat::Storyboard& board, std::int64_t kind,
                                                              const std::string& title) {
    auto table = std::make_shared<QXPresetTableViewController>();
    // The table finds the randomizer in its storyboard.
    table->setStoryboard(board.shared_from_this(), kTableScene);
    table->tableViewSource = kind;
    table->setTitle(title);
    table->tableView()->setBackgroundColor(QXSceneColors::kPanel);
    table->tableView()->setTintColor(QXSceneColors::kMain);
    return table;
}

std::shared_ptr<plat::NavigationController> presetSceneNavigation(std::shared_ptr<plat::ViewController> root, const std::string& tab) {
    auto nav = std::make_shared<plat::NavigationController>(std::move(root));
    // The tab title goes on the navigation controller, because that is the tab bar's direct child;
    // the table's own title is set apart from it.
    nav->tabBarItem().setTitle(tab);
    return nav;
}

std::shared_ptr<QXPresetSplitViewController> presetSceneSplit(const plat::Storyboard& board) {
    auto split = std::make_shared<QXPresetSplitViewController>();
    auto categories = presetSceneTable(board, QXPresetTableViewController::kCategoryList, "Categories");
    auto presets = presetSceneTable(board, QXPresetTableViewController::kCategoryPresets, "Presets");
    // The order sets the columns: categories are the primary one, presets the second. Each has its
    // own navigation controller, so moving deeper in one leaves the other where it is.
    split->setViewControllers({std::make_shared<plat::NavigationController>(categories), std::make_shared<plat::NavigationController>(presets)});
    split->setPreferredPrimaryColumnWidth(kPresetSceneCategoryColumn);
    split->tabBarItem().setTitle("Presets");
    return split;
}

// A scene of another browser when this storyboard has it, wrapped for a tab.
std::shared_ptr<plat::ViewController> presetSceneOptionalTab(const plat::Storyboard& board, const char* scene, const std::string& tab) {
    // Returns null when the scene is not registered, and the caller then leaves the tab out.
    if (!board.containsScene(scene)) return nullptr;
    auto controller = board.instantiateViewController(scene);
    // A navigation controller cannot be pushed into another one, so a scene that already is one
    // only gets its tab title. Anything else is wrapped first.
    if (dynamic_cast<plat::NavigationController*>(controller.get())) {
        controller->tabBarItem().setTitle(tab);
        return controller;
    }
    return presetSceneNavigation(std::move(controller), tab);
}

// Presets and Favourites are fixed; Samples and Randomizer follow when found. They are looked up
// now, not at registration, so the generic editor can register the browser tools after these
// scenes.
std::shared_ptr<plat::ViewController> presetSceneBrowser(const plat::Storyboard& board) {
    auto tabs = std::make_shared<plat::TabBarController>();
    std::vector<std::shared_ptr<plat::ViewController>> controllers{
        presetSceneSplit(board), presetSceneNavigation(presetSceneTable(board, QXPresetTableViewController::kFavourites, "Favourites"), "Favourites")};
    // The browser tools' scenes, when this storyboard has them.
    if (auto samples = presetSceneOptionalTab(board, QXBrowserToolScenes::kSampleBrowserScene, "Samples")) controllers.push_back(samples);
    if (auto randomizer = presetSceneOptionalTab(board, QXBrowserToolScenes::kRandomizerScene, "Randomizer"))
        controllers.push_back(randomizer);
    tabs->setViewControllers(std::move(controllers));
    tabs->tabBar().setTintColor(QXSceneColors::kMain);
    return tabs;
}

// Shows the lists side by side as tabs: Factory, User, All and Favourites. Unlike
// presetSceneBrowser it has no split view and no optional tabs.
std::shared_ptr<plat::ViewController> presetSceneTabBar(const plat::Storyboard& board) {
    auto tabs = std::make_shared<plat::TabBarController>();
    auto factory = presetSceneTable(board, QXPresetTableViewController::kFactoryList, "Factory");
    // Must come before the tabs are handed over only for clarity of reading; the items belong to
    // the factory table, so the other three tabs look the same whether the flag is on or off.
    if (gDeveloperTools) {
        factory->navigationItem().setLeftBarButtonItems(
            {presetSceneItem(factory, "Dump Parameters", [](QXPresetTableViewController& t) { t._exportJUCEFormat(); })});
        factory->navigationItem().setRightBarButtonItems(
            {presetSceneItem(factory, "New Factory", [](QXPresetTableViewController& t) { t.newFactoryPreset(&t); })});
    }
    auto all = presetSceneTable(board, QXPresetTableViewController::kSectionedList, "All");
    // Kept in a variable because the same item is needed twice, in the bar and as barButtonExport
    // on the table.
    auto exportAll = presetSceneItem(all, "Export All", [](QXPresetTableViewController& t) { t.exportAllPresets(); });
    // The share sheet points at the item that opened it.
    all->barButtonExport = exportAll;
    all->navigationItem().setRightBarButtonItems({exportAll});
    tabs->setViewControllers({
        presetSceneNavigation(factory, "Factory"),
        presetSceneNavigation(presetSceneTable(board, QXPresetTableViewController::kUserList, "User"), "User"),
        presetSceneNavigation(all, "All"),
        presetSceneNavigation(presetSceneTable(board, QXPresetTableViewController::kFavourites, "Favourites"), "Favourites"),
    });
    tabs->tabBar().setTintColor(QXSceneColors::kMain);
    return tabs;
}

}  // namespace

// Call this before a tab bar scene is made, as the flag is not watched afterwards.
void setDeveloperTools(bool on) { gDeveloperTools = on; }
bool developerTools() { return gDeveloperTools; }

void registerScenesInEditorStoryboards() {
    // Calls the overload that takes a storyboard name, once for each of the product editor's
    // storyboards.
    for (const char* board : TZ1EditorScene::kStoryboards) registerScenes(board);
}

// Registers the whole set under one storyboard name. The scenes refer to each other by identifier,
// so they belong together: the save menu, for example, needs both its table and its categories
// scene.
void registerScenes(const std::string& storyboard) {
    auto scene = [&](const char* id, std::function<std::shared_ptr<plat::ViewController>(const plat::Storyboard&)> make,
                     std::vector<plat::SegueDefinition> segues = {}) {
        plat::Storyboard::registerScene(storyboard, {id, std::move(make), std::move(segues)});
    };
    // This and the next line give one factory two identifiers, so a segue may use either name.
    // Each request still makes a new browser.
    scene(kBrowserScene, presetSceneBrowser);
    scene(kEmbedPresetsScene, presetSceneBrowser);
    scene(kSplitScene, [](const plat::Storyboard& board) { return presetSceneSplit(board); });
    scene(kTabBarScene, presetSceneTabBar);
    // Every preset table of these scenes is this scene: its category presets list opens the export panel.
    scene(kTableScene, [](const plat::Storyboard& board) { return presetSceneTable(board, QXPresetTableViewController::kFavourites, "Favourites"); },
          {QXBrowserToolScenes::exportSegue()});
    scene(kPopoverScene, [](const plat::Storyboard& board) {
        auto nav = std::make_shared<plat::NavigationController>(presetSceneTable(board, QXPresetTableViewController::kSectionedList, "Presets"));
        // The size is set on the navigation controller, since that is what gets presented, not the
        // table inside it.
        nav->setPreferredContentSize({320, 480});
        return nav;
    });
    scene(kMenuTableScene, [](const plat::Storyboard&) {
        auto menu = std::make_shared<QXPresetMenuTableViewController>();
        // The section header names the menu "Preset"; its title is the loaded preset's name.
        menu->navigationItem().setBackButtonTitle("Preset");
        // "Save as..." names the preset in a category.
        menu->suportsCategories = true;
        menu->tableView()->setBackgroundColor(QXSceneColors::kPanel);
        return menu;
    }, {{QXPresetMenuTableViewController::kCategoriesSegue, plat::SegueKind::show, kCategoriesScene, "", ""}});
    // Wraps the menu table, which is made through the storyboard instead of directly: that gives
    // it its scene identity and with it the segue to the categories.
    scene(kMenuScene, [](const plat::Storyboard& board) {
        // The menu is its own scene, so its segue is found under its identifier.
        auto nav = std::make_shared<plat::NavigationController>(board.instantiateViewController(kMenuTableScene));
        // Wide enough for "Save in Category" between the back button and the bar's edge.
        nav->setPreferredContentSize({320, 220});
        return nav;
    });
    scene(kCategoriesScene, [](const plat::Storyboard& board) {
        auto categories = presetSceneTable(board, QXPresetTableViewController::kCategoryList, "Save in Category");
        // Marks this category list as part of the save menu, the one difference in setup from the
        // list in the split view apart from its title.
        categories->isMenu = true;
        return categories;
    });
}

}  // namespace QXPresetBrowserScenes

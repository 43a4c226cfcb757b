#include "tools/snapshot/PresetBrowserScreen.h"

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "tools/snapshot/AppScreen.h"
#include "tools/snapshot/GalleryHelpers.h"
#include "ui/browsers/QXPresetMenuTableViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/interface/QXBrowserToolScenes.h"
#include "ui/interface/QXPresetBrowserScenes.h"

#include <string>
#include <vector>

namespace snapshot {
namespace {

constexpr const char* kPresetScreenBoard = "PresetBrowserSnapshot";

// The screen owns its controllers and the unit; the controllers go first, leaving the unit.
class PresetScreenRoot : public plat::View {
public:
    PresetScreenRoot(plat::Rect frame, std::shared_ptr<TZ1Unit> unit) : View(frame), unit_(std::move(unit)) {}
    ~PresetScreenRoot() override {
        while (!subviews().empty()) subviews().back()->removeFromSuperview();
        controllers.clear();
    }
    std::vector<std::shared_ptr<plat::ViewController>> controllers;

private:
    std::shared_ptr<TZ1Unit> unit_;
};

// The product unit with a few user presets and two favourites, its sound on a factory preset.
std::shared_ptr<TZ1Unit> presetScreenUnit() {
    galleryUseScratchHome();
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    for (const char* name : {"[USER]_BS_Rubber Band", "[USER]_LD_Glass Whistle", "[USER]_AT_Slow Morning", "[USER]_LD_Bright Saw"})
        unit->writePresetWithName(name, -1);
    if (plat::UserDefaults* suite = unit->defaults()) {
        suite->setArray(QXPresetTableViewController::kFavsKey,
                        plat::PlistArray{plat::PlistValue("[FACTORY]_BS_Sub"), plat::PlistValue("[USER]_LD_Glass Whistle"),
                                         plat::PlistValue("[FACTORY]_AT_Night Drift")});
        suite->synchronize();
    }
    unit->setCurrentPresetWithName("[FACTORY]_BS_FM Bass");
    plat::MainQueue::main().runPending();
    return unit;
}

std::shared_ptr<const plat::Storyboard> presetScreenBoard() {
    QXPresetBrowserScenes::registerScenes(kPresetScreenBoard);
    // As in the editor's storyboards: the tools' tabs, and the export panel behind "Mail".
    QXBrowserToolScenes::registerScenes(kPresetScreenBoard);
    return plat::Storyboard::named(kPresetScreenBoard);
}

// Places a controller's view in the root at the frame and keeps the controller.
void presetScreenPlace(PresetScreenRoot& root, const std::shared_ptr<plat::ViewController>& controller, plat::Rect frame) {
    controller->view().setFrame(frame);
    root.addSubview(controller->sharedView());
    root.controllers.push_back(controller);
    controller->view().layoutIfNeeded();
}

std::shared_ptr<QXPresetTableViewController> presetScreenTable(PresetScreenRoot& root, const std::shared_ptr<TZ1Unit>& unit,
                                                               std::int64_t kind, std::int64_t category, const std::string& title,
                                                               plat::Rect frame) {
    auto table = std::make_shared<QXPresetTableViewController>();
    table->tableViewSource = kind;
    table->currentCategory = category;
    table->setTitle(title);
    table->tableView()->setBackgroundColor(kGalleryPanel);
    table->tableView()->setTintColor(galleryMainColor());
    auto nav = std::make_shared<plat::NavigationController>(table);
    nav->view().setTintColor(galleryMainColor());
    table->loadViewIfNeeded();
    table->setAudioUnit(unit);
    presetScreenPlace(root, nav, frame);
    return table;
}

}  // namespace

// The browser as the application shows it: PRESETS, a category, a preset, all tapped.
std::shared_ptr<plat::View> PresetBrowserScreen::buildBrowser(plat::Size size) { return AppScreen::buildPresets(size); }

std::shared_ptr<plat::View> PresetBrowserScreen::buildLists(plat::Size size) {
    auto unit = presetScreenUnit();
    auto root = std::make_shared<PresetScreenRoot>(plat::Rect{0, 0, size.width, size.height}, unit);
    root->setBackgroundColor(plat::Color::hex(0x16181C));
    const double gap = 12, width = (size.width - gap * 5) / 4, height = size.height - gap * 2;
    auto frame = [&](int i) { return plat::Rect{gap + i * (width + gap), gap, width, height}; };
    // Factory presets by category: the category list, then a category opened from it.
    auto factory = presetScreenTable(*root, unit, QXPresetTableViewController::kFactoryList, 0, "Factory", frame(0));
    factory->didSelectRowAtIndexPath(*factory->tableView(), {0, 4});
    root->subviews()[0]->layoutIfNeeded();
    presetScreenTable(*root, unit, QXPresetTableViewController::kUserList, 0, "User", frame(1));
    presetScreenTable(*root, unit, QXPresetTableViewController::kSectionedList, 0, "All Presets", frame(2));
    presetScreenTable(*root, unit, QXPresetTableViewController::kFavourites, 0, "Favourites", frame(3));
    plat::MainQueue::main().advanceBy(1.0);
    for (const auto& v : root->subviews()) v->layoutIfNeeded();
    return root;
}

std::shared_ptr<plat::View> PresetBrowserScreen::buildMenu(plat::Size size) {
    auto unit = presetScreenUnit();
    auto root = std::make_shared<PresetScreenRoot>(plat::Rect{0, 0, size.width, size.height}, unit);
    root->setBackgroundColor(plat::Color::hex(0x16181C));
    auto board = presetScreenBoard();
    auto menuNav = board->instantiateViewController(QXPresetBrowserScenes::kMenuScene);
    if (auto* nav = dynamic_cast<plat::NavigationController*>(menuNav.get()))
        if (auto* menu = dynamic_cast<QXPresetMenuTableViewController*>(nav->topViewController())) {
            menu->suportsSamples = true;
            menu->setAudioUnit(unit);
            menu->tableView()->setTintColor(galleryMainColor());
        }
    presetScreenPlace(*root, menuNav, {16, 16, 280, 228});
    auto categories = board->instantiateViewController(QXPresetBrowserScenes::kCategoriesScene);
    auto nav = std::make_shared<plat::NavigationController>(categories);
    if (auto* table = dynamic_cast<QXPresetTableViewController*>(categories.get())) {
        table->loadViewIfNeeded();
        table->setAudioUnit(unit);
    }
    presetScreenPlace(*root, nav, {size.width - 16 - 300, 16, 300, size.height - 32});
    return root;
}

}  // namespace snapshot

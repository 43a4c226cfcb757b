/*
 * Drives the preset browser scenes as a user would: saving from the menu, importing through the
 * picker, choosing rows and opening the export panel. The fixture registers the scenes, creates a
 * unit and puts a root controller in a window, since the flows present controllers and lay out
 * real tables. A typical test sets a parameter, stores the sound, moves the parameter away and
 * then loads the preset through the browser to see the value return. Between steps it advances the
 * virtual main queue and lays out the table it is about to read. Other tests check which
 * controllers the scenes build and how registration order affects them.
 */
#include "ui/interface/QXPresetBrowserScenes.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/DocumentPickerViewController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/TextField.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/browsers/PresentedController.h"
#include "ui/browsers/QXPresetExportViewController.h"
#include "ui/browsers/QXPresetMenuTableViewController.h"
#include "ui/browsers/QXPresetSplitViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/interface/QXBrowserToolScenes.h"
#include "ui/interface/TZ1EditorScene.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

constexpr const char* kPresetScenesTestBoard = "PresetScenesTest";

class PresetScenesTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Presentations and list updates finish when the queue is pumped, so the tests step the
        // clock themselves instead of waiting in real time.
        plat::MainQueue::main().useVirtualClock();
        // The idiom is static state, so it is set for each test and not left to whatever ran
        // before.
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        // The record is static too; without the reset, a row chosen in one test could count as the
        // first tap of a double tap in the next.
        QXPresetTableViewController::resetDoubleTapRecord();
        QXPresetBrowserScenes::registerScenes(kPresetScenesTestBoard);
        // Scenes registered later under the same name are reached through this pointer as well;
        // the Mail test depends on that.
        board = plat::Storyboard::named(kPresetScenesTestBoard);
        unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
        root = std::make_shared<plat::ViewController>();
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 1000, 1400});
        scene = std::make_unique<plat::WindowScene>(window);
        // The root has to be in a window scene before tests present the menu from it or add the
        // browser's view to it.
        scene->setRootViewController(root);
        plat::MainQueue::main().runPending();
    }
    void TearDown() override {
        // Anything still presented is dismissed while the window scene exists. The scene goes
        // next, then the registry is emptied, and the final two seconds let delayed work run out
        // here and not in the next test.
        root->dismiss(false);
        scene.reset();
        plat::Storyboard::removeAll();
        plat::MainQueue::main().advanceBy(2.0);
    }
    // Returns null for an unknown identifier, so callers assert on the result before using it.
    plat::Parameter* parameter(const std::string& id) {
        for (plat::Parameter* p : unit->parameterTree()->allParameters())
            if (p->identifier() == id) return p;
        return nullptr;
    }
    // The split view of the browser tabs, wired to the unit.
    std::shared_ptr<QXPresetSplitViewController> browserSplit() {
        // Kept in a member because the tab controller is used below through a raw pointer, and the
        // browser must stay alive after this function returns. A second call replaces it.
        browser = board->instantiateViewController(QXPresetBrowserScenes::kBrowserScene);
        auto* tabs = dynamic_cast<plat::TabBarController*>(browser.get());
        if (!tabs) return nullptr;
        root->view().addSubview(browser->sharedView());
        // Fills the window, which is also 1000 by 1400, so the tables get real bounds to lay out
        // rows in.
        browser->view().setFrame({0, 0, 1000, 1400});
        for (const auto& tab : tabs->viewControllers())
            if (auto split = std::dynamic_pointer_cast<QXPresetSplitViewController>(tab)) {
                // The unit is handed over before layout, so the tables can be filled when the
                // caller gets the split view. The first split view among the tabs is the one
                // returned.
                split->setAudioUnit(unit);
                browser->view().layoutIfNeeded();
                return split;
            }
        return nullptr;
    }
    // Chooses the row showing the text in the table; false when no row shows it.
    static bool chooseRow(QXPresetTableViewController& table, const std::string& suffix) {
        // The text need only end the row's title, so anything shown before "Lead" does not matter.
        // The first match in section 0 wins.
        plat::TableView& view = *table.tableView();
        for (int r = 0; r < view.numberOfRowsInSection(0); ++r) {
            const std::string text = table.cellForRowAtIndexPath(view, {0, r})->textLabel()->text();
            // The length is checked first because both sizes are unsigned: a 4-character title
            // against an 11-character suffix would wrap round to a huge start position, and
            // compare would throw.
            if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
                view.selectRowAtIndexPath(plat::IndexPath{0, r}, false, plat::TableViewScrollPosition::none);
                // The handler is called directly after the selection is set, since opening a list
                // or loading a preset is its work and the selection call is made just to mark the
                // row.
                table.didSelectRowAtIndexPath(view, {0, r});
                return true;
            }
        }
        return false;
    }

    foundation_test::TemporaryHome home;
    std::shared_ptr<const plat::Storyboard> board;
    std::shared_ptr<TZ1Unit> unit;
    std::shared_ptr<plat::ViewController> root, browser;
    std::shared_ptr<plat::Window> window;
    std::unique_ptr<plat::WindowScene> scene;
};

}  // namespace

TEST_F(PresetScenesTestFixture, ScenesReplaceStandInsWhateverTheOrder) {
    // A stand-in registered after the real scene does not replace it; registering again does.
    EXPECT_FALSE(plat::Storyboard::registerSceneIfAbsent(
        kPresetScenesTestBoard, {QXPresetBrowserScenes::kMenuScene, [](const plat::Storyboard&) { return std::make_shared<plat::ViewController>(); }, {}}));
    // The menu was registered in SetUp, so the refused registration above must have left the
    // navigation controller with the real menu on top.
    auto menuNav = std::dynamic_pointer_cast<plat::NavigationController>(board->instantiateViewController(QXPresetBrowserScenes::kMenuScene));
    ASSERT_TRUE(menuNav);
    EXPECT_NE(dynamic_cast<QXPresetMenuTableViewController*>(menuNav->topViewController()), nullptr);
    // A stand-in registered first is replaced.
    EXPECT_TRUE(plat::Storyboard::registerSceneIfAbsent(
        "PresetScenesOrder", {QXPresetBrowserScenes::kBrowserScene, [](const plat::Storyboard&) { return std::make_shared<plat::ViewController>(); }, {}}));
    // Plain registration overwrites, unlike registerSceneIfAbsent; that difference is what makes
    // the real scene win from either side.
    QXPresetBrowserScenes::registerScenes("PresetScenesOrder");
    EXPECT_NE(std::dynamic_pointer_cast<plat::TabBarController>(
                  plat::Storyboard::named("PresetScenesOrder")->instantiateViewController(QXPresetBrowserScenes::kBrowserScene)),
              nullptr);
    for (const char* id : {QXPresetBrowserScenes::kBrowserScene, QXPresetBrowserScenes::kEmbedPresetsScene}) {
        auto tabs = std::dynamic_pointer_cast<plat::TabBarController>(board->instantiateViewController(id));
        ASSERT_TRUE(tabs) << id;
        EXPECT_EQ(tabs->viewControllers().size(), 2u);  // no sample browser or randomizer in this storyboard
        EXPECT_NE(std::dynamic_pointer_cast<QXPresetSplitViewController>(tabs->viewControllers()[0]), nullptr);
    }
    // The main screen's tabs are navigation controllers over preset tables, one list kind each.
    auto tabBar = std::dynamic_pointer_cast<plat::TabBarController>(board->instantiateViewController(QXPresetBrowserScenes::kTabBarScene));
    ASSERT_TRUE(tabBar);
    std::vector<std::int64_t> kinds;
    for (const auto& tab : tabBar->viewControllers()) {
        auto* nav = dynamic_cast<plat::NavigationController*>(tab.get());
        // Asserted and not merely expected, because the next line dereferences the pointer; the
        // same goes for the table below.
        ASSERT_NE(nav, nullptr);
        auto* table = dynamic_cast<QXPresetTableViewController*>(nav->topViewController());
        ASSERT_NE(table, nullptr);
        kinds.push_back(table->tableViewSource);
    }
    // Compares order as well as content, so swapping two tabs fails even when the four kinds are
    // present.
    EXPECT_EQ(kinds, (std::vector<std::int64_t>{0, 1, 2, 3}));
    auto popover = std::dynamic_pointer_cast<plat::NavigationController>(board->instantiateViewController(QXPresetBrowserScenes::kPopoverScene));
    ASSERT_TRUE(popover);
    auto* sectioned = dynamic_cast<QXPresetTableViewController*>(popover->topViewController());
    ASSERT_NE(sectioned, nullptr);
    EXPECT_EQ(sectioned->tableViewSource, QXPresetTableViewController::kSectionedList);
}

TEST_F(PresetScenesTestFixture, ProductEditorEmbedsTheBrowserOverItsStandIn) {
    TZ1EditorScene::registerScenes();
    // Runs after the editor's own registration, so it has to replace the scene the editor put
    // there for its embed segue.
    QXPresetBrowserScenes::registerScenesInEditorStoryboards();
    for (const char* name : TZ1EditorScene::kStoryboards) {
        auto editorBoard = plat::Storyboard::named(name);
        const plat::SegueDefinition* segue = editorBoard->segue(TZ1EditorScene::kEditorScene, "embedPresets");
        ASSERT_NE(segue, nullptr) << name;
        // Follows the segue's own destination instead of naming a scene, so it tests what the
        // editor would really open.
        EXPECT_NE(std::dynamic_pointer_cast<plat::TabBarController>(editorBoard->instantiateViewController(segue->destination)), nullptr)
            << name;
    }
}

TEST_F(PresetScenesTestFixture, PresetSavedFromTheMenuAppearsUnderItsCategoryAndReloadsItsValues) {
    plat::Parameter* cutoff = parameter("osc1Level");
    ASSERT_NE(cutoff, nullptr);
    // 30 % of the way up the range; for a range of 0 to 1 that is 0.3. It is clear of the minimum,
    // which the test sets later, so a preset that failed to load cannot pass by chance.
    const float saved = cutoff->minValue() + 0.3f * (cutoff->maxValue() - cutoff->minValue());
    cutoff->setValue(saved);

    // The menu, as the editor presents it, with the unit.
    auto menuNav = std::dynamic_pointer_cast<plat::NavigationController>(board->instantiateViewController(QXPresetBrowserScenes::kMenuScene));
    ASSERT_TRUE(menuNav);
    auto* menu = dynamic_cast<QXPresetMenuTableViewController*>(menuNav->topViewController());
    ASSERT_NE(menu, nullptr);
    root->present(menuNav, false);
    menu->setAudioUnit(unit);
    // "Save as..." opens the category screen; "Lead" opens the name prompt.
    menu->didSelectRowAtIndexPath(*menu->tableView(), {0, 1});
    // Lets the push finish, so that the top controller is the category screen and no longer the
    // menu.
    plat::MainQueue::main().advanceBy(1.0);
    auto* categories = dynamic_cast<QXPresetTableViewController*>(menuNav->topViewController());
    ASSERT_NE(categories, nullptr);
    // The unit was given to the menu alone, so this shows that the menu passes it on to the screen
    // it opens.
    ASSERT_EQ(categories->audioUnit(), unit);
    // The rows are read straight after this, so the table has to be laid out first.
    categories->view().layoutIfNeeded();
    ASSERT_TRUE(chooseRow(*categories, "Lead"));
    auto* prompt = dynamic_cast<plat::AlertController*>(browsers_test::presentedByContainer(*categories));
    ASSERT_NE(prompt, nullptr);
    prompt->textFields()[0]->setText("Night Glide");
    // Looks the button up by title, so its position among the actions is free to change. If no
    // action were called OK, nothing would be saved and the checks below would fail.
    for (const auto& action : prompt->actions())
        if (action->title() == "OK") prompt->choose(action);
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_EQ(menuNav->presentingViewController(), nullptr) << "the menu closes";

    // Elsewhere the sound changes; the browser lists the preset under Lead and loads it back.
    cutoff->setValue(cutoff->minValue());
    auto split = browserSplit();
    ASSERT_TRUE(split);
    ASSERT_TRUE(chooseRow(*split->masterTable(), "Lead"));
    // The category choice reaches the detail table by way of the queue, so run it and then lay the
    // table out before searching for the preset.
    plat::MainQueue::main().runPending();
    split->detailTable()->view().layoutIfNeeded();
    ASSERT_TRUE(chooseRow(*split->detailTable(), "Night Glide"));
    // The stored name is built from parts: the user marker, LD for the chosen Lead category and
    // the name typed at the prompt.
    EXPECT_EQ(unit->currentPreset()->name, "[USER]_LD_Night Glide");
    // A small tolerance, since the value has been through a saved state and back.
    EXPECT_NEAR(cutoff->value(), saved, 1e-4);
}

TEST_F(PresetScenesTestFixture, PresetFileImportedThroughThePickerLoads) {
    plat::Parameter* p = parameter("osc1Level");
    ASSERT_NE(p, nullptr);
    const float wanted = p->minValue() + 0.7f * (p->maxValue() - p->minValue());
    p->setValue(wanted);
    const std::string folder = home.path() + "/Downloads";
    std::filesystem::create_directories(folder);
    // Written outside the documents directory, as a file from elsewhere would be. BS in the file
    // name is what should place it under Bass, where the test looks for it.
    ASSERT_TRUE(plat::PropertyList::writeFile(folder + "/[USER]_BS_Shared Bass.aupreset", plat::PlistValue(unit->fullState())));
    // Moved off the saved 70 % so that the final comparison can succeed only if the import and
    // load bring the value back.
    p->setValue(p->minValue());

    auto split = browserSplit();
    ASSERT_TRUE(split);
    ASSERT_TRUE(chooseRow(*split->masterTable(), "Bass"));
    QXPresetTableViewController& presets = *split->detailTable();
    presets.import(nullptr);
    auto* picker = dynamic_cast<plat::DocumentPickerViewController*>(browsers_test::presentedByContainer(presets));
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->allowsMultipleSelection());
    ASSERT_TRUE(picker->setDirectory(folder));
    picker->loadViewIfNeeded();
    // The test wrote a single file into this folder, so row 0 is that preset.
    picker->clickRow(0);
    picker->confirm();
    plat::MainQueue::main().advanceBy(1.0);
    presets.view().layoutIfNeeded();
    ASSERT_TRUE(chooseRow(presets, "Shared Bass"));
    EXPECT_EQ(unit->currentPreset()->name, "[USER]_BS_Shared Bass");
    EXPECT_NEAR(p->value(), wanted, 1e-4);
    // The file must now be in the documents directory under its own name, so the preset does not
    // depend on the folder it was picked from.
    EXPECT_TRUE(std::filesystem::exists(QXAudioUnit::applicationDocumentsDirectory() + "/[USER]_BS_Shared Bass.aupreset"));
}

TEST_F(PresetScenesTestFixture, CategoryPresetsMailItemPresentsTheExportPanelOnlyWhereTheBoardHasIt) {
    // Without the export panel in the storyboard the list offers no Mail item, and the action does nothing.
    auto split = browserSplit();
    ASSERT_TRUE(split);
    QXPresetTableViewController& bare = *split->detailTable();
    bare.loadViewIfNeeded();
    EXPECT_EQ(bare.barButtonMail, nullptr);
    EXPECT_TRUE(bare.navigationItem().leftBarButtonItems().empty());
    bare.showExport(nullptr);
    EXPECT_EQ(browsers_test::presentedByContainer(bare), nullptr);

    // Adds the export panel to the same storyboard. A new browser is then built, because the
    // checks above concern the one made without it.
    QXBrowserToolScenes::registerScenes(kPresetScenesTestBoard);
    split = browserSplit();
    ASSERT_TRUE(split);
    QXPresetTableViewController& presets = *split->detailTable();
    presets.loadViewIfNeeded();
    ASSERT_NE(presets.barButtonMail, nullptr);
    EXPECT_EQ(presets.barButtonMail->title(), "Mail");
    ASSERT_EQ(presets.navigationItem().leftBarButtonItems().size(), 1u);
    EXPECT_EQ(presets.navigationItem().leftBarButtonItems()[0], presets.barButtonMail);
    EXPECT_EQ(split->masterTable()->barButtonMail, nullptr);  // the category list has no editing bar
    // Goes through the bar item and not showExport, so the item's target and action are covered
    // too.
    presets.barButtonMail->trigger();
    auto* panel = dynamic_cast<QXPresetExportViewController*>(browsers_test::presentedByContainer(presets));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->modalPresentationStyle(), plat::ModalPresentationStyle::formSheet);
}

// The browser tool scenes: the randomizer's outlets, tags and actions, the export panel's
// buttons, and the generic editor's tab bar and sample scene taking the real browsers over
// the stand-ins whichever registers first.
#include "ui/interface/QXBrowserToolScenes.h"

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "ui/browsers/QXPresetExportViewController.h"
#include "ui/browsers/QXSampleTableViewController.h"
#include "ui/browsers/TSRandomizerViewController.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/interface/QXGenericEditorScene.h"
#include "ui/interface/TZ1EditorScene.h"

#include <gtest/gtest.h>

namespace {

// The fixture's scenes go under a board name of their own, so the tests that use this board see
// just the tool scenes, with no editor scenes beside them.
constexpr const char* kToolScenesTestBoard = "BrowserToolScenesTest";

// Each test starts with the tool scenes registered under one board and ends with the process-wide
// storyboard table emptied. The last two tests ignore that board and register the editors'
// storyboards themselves.
class BrowserToolScenesTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        QXBrowserToolScenes::registerScenes(kToolScenesTestBoard);
        // The lookup has to follow the registration. Holding the board by shared_ptr keeps it
        // valid even in the test that calls removeAll halfway through.
        board = plat::Storyboard::named(kToolScenesTestBoard);
    }
    void TearDown() override {
        // Storyboards are kept statically, so scenes left here would still be found by the next
        // test in the same process.
        plat::Storyboard::removeAll();
        plat::MainQueue::main().useVirtualClock();
    }
    foundation_test::TemporaryHome home;
    std::shared_ptr<const plat::Storyboard> board;
};

}  // namespace

// The panel is taken through the order an editor uses: instantiate, load the view, then bind the
// unit. Its buttons are then fired by control event rather than by touch, so no window is needed.
TEST_F(BrowserToolScenesTestFixture, RandomizerSceneCarriesItsTagsAndActions) {
    auto panel = std::dynamic_pointer_cast<TSRandomizerViewController>(
        board->instantiateViewController(QXBrowserToolScenes::kRandomizerScene));
    ASSERT_TRUE(panel);
    panel->loadViewIfNeeded();
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    panel->setAudioUnit(unit);
    ASSERT_TRUE(panel->parameterTableView);
    ASSERT_TRUE(panel->amountKnob);
    EXPECT_EQ(panel->amountKnob->value(), 50);
    // The size must be asserted before the indexing below, because operator[] on a missing button
    // would be undefined behaviour.
    ASSERT_EQ(panel->baseButtons.size(), 2u);
    EXPECT_EQ(panel->baseButtons[0]->tag(), 0);
    EXPECT_EQ(panel->baseButtons[1]->tag(), 1);
    // This collection is fetched by its outlet name. The loop requires each tag to equal its
    // index, which is why groups[5] below is the button with tag 5.
    const auto& groups = panel->outletCollection("groupButtons");
    ASSERT_EQ(groups.size(), 6u);
    for (int tag = 0; tag < 6; ++tag) EXPECT_EQ(groups[static_cast<std::size_t>(tag)]->tag(), tag);

    // The last group button ticks every row; the relative base button sets mode 1.
    static_cast<QXButton&>(*groups[5]).sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    // The two counts are compared with each other, not with a fixed number, so the check survives
    // parameters being added to the unit.
    EXPECT_EQ(panel->enabledParameters.size(), panel->parameters.size());
    panel->baseButtons[1]->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    EXPECT_EQ(panel->mode, 1);
    // The table is laid out before it is asked for rows. Section 0 must hold one row for every
    // entry in the panel's list.
    panel->parameterTableView->layoutIfNeeded();
    EXPECT_EQ(panel->parameterTableView->numberOfRowsInSection(0), static_cast<int>(panel->parameters.size()));

    // The same panel must also be reachable as the top controller of a navigation scene. That
    // instance is separate from the panel above and is neither loaded nor bound.
    auto nav = std::dynamic_pointer_cast<plat::NavigationController>(
        board->instantiateViewController(QXBrowserToolScenes::kRandomizerNavigationScene));
    ASSERT_TRUE(nav);
    EXPECT_TRUE(dynamic_cast<TSRandomizerViewController*>(nav->topViewController()));
}

TEST_F(BrowserToolScenesTestFixture, ExportPanelAndSampleBrowserScenes) {
    auto panel = std::dynamic_pointer_cast<QXPresetExportViewController>(
        board->instantiateViewController(QXBrowserToolScenes::kExportScene));
    ASSERT_TRUE(panel);
    panel->loadViewIfNeeded();
    EXPECT_TRUE(panel->statusLabel);
    // Actions are looked up by name with the trailing colon as part of it. Only their presence is
    // checked here, and neither is sent.
    EXPECT_TRUE(panel->respondsToAction("export:"));
    EXPECT_TRUE(panel->respondsToAction("done:"));
    // The segue's destination must be the same scene identifier the panel above was instantiated
    // from, otherwise following it would open something else.
    const plat::SegueDefinition segue = QXBrowserToolScenes::exportSegue();
    EXPECT_EQ(segue.identifier, "showExport");
    EXPECT_EQ(segue.destination, QXBrowserToolScenes::kExportScene);

    auto browser = std::dynamic_pointer_cast<QXSampleTableViewController>(
        board->instantiateViewController(QXBrowserToolScenes::kSampleBrowserScene));
    ASSERT_TRUE(browser);
    // The browser has no loaded view and no unit at this point, so its group identifier has to be
    // available from instantiation alone.
    EXPECT_FALSE(browser->groupIdentifier().empty());
}

TEST_F(BrowserToolScenesTestFixture, RealScenesReplaceTheEditorsStandInsInEitherOrder) {
    for (const bool toolsFirst : {false, true}) {
        SCOPED_TRACE(toolsFirst);
        // This drops what SetUp or the previous pass registered, so the second order is not helped
        // by scenes left from the first.
        plat::Storyboard::removeAll();
        if (toolsFirst) QXBrowserToolScenes::registerScenes(QXGenericEditorScene::kStoryboard);
        QXGenericEditorScene::registerScenes();
        auto editorBoard = plat::Storyboard::named(QXGenericEditorScene::kStoryboard);
        EXPECT_TRUE(std::dynamic_pointer_cast<QXSampleTableViewController>(editorBoard->instantiateViewController("SampleBrowser")));
        auto tabs = std::dynamic_pointer_cast<plat::TabBarController>(editorBoard->instantiateViewController("PresetBrowser"));
        ASSERT_TRUE(tabs);
        // The browser's tabs end with the sample browser and the randomizer, each in its navigation controller.
        int samples = 0, randomizers = 0;
        for (const auto& tab : tabs->viewControllers()) {
            // A tab that is no navigation controller yields a null top, and dynamic_cast of a null
            // pointer is null, so such a tab adds 0 to both counters.
            auto* nav = dynamic_cast<plat::NavigationController*>(tab.get());
            plat::ViewController* top = nav ? nav->topViewController() : nullptr;
            samples += dynamic_cast<QXSampleTableViewController*>(top) != nullptr;
            randomizers += dynamic_cast<TSRandomizerViewController*>(top) != nullptr;
        }
        // Exactly one of each is required, so a browser appended twice fails just as a missing one
        // does.
        EXPECT_EQ(samples, 1);
        EXPECT_EQ(randomizers, 1);
    }
}

// Here the order is fixed: the editor scenes register first and the tool scenes then replace
// entries under the same identifiers. Every name in kStoryboards is checked, and SCOPED_TRACE
// tells which board a failure belongs to.
TEST_F(BrowserToolScenesTestFixture, EditorStoryboardsGetTheToolScenesOverTheirStandIns) {
    TZ1EditorScene::registerScenes();
    QXBrowserToolScenes::registerScenesInEditorStoryboards();
    for (const char* name : TZ1EditorScene::kStoryboards) {
        SCOPED_TRACE(name);
        auto editorBoard = plat::Storyboard::named(name);
        EXPECT_TRUE(std::dynamic_pointer_cast<TSRandomizerViewController>(
            editorBoard->instantiateViewController(QXBrowserToolScenes::kRandomizerScene)));
        EXPECT_TRUE(std::dynamic_pointer_cast<QXSampleTableViewController>(
            editorBoard->instantiateViewController(QXBrowserToolScenes::kSampleBrowserScene)));
        EXPECT_TRUE(std::dynamic_pointer_cast<QXPresetExportViewController>(
            editorBoard->instantiateViewController(QXBrowserToolScenes::kExportScene)));
    }
}

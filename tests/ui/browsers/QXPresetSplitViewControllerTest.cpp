/*
 * Checks how the split view joins a category list and a preset list: which column gets the unit,
 * what the pad shows first, how preset steps move through the categories, and how a phone brings
 * the presets up. makeSplit() builds both tables, hands over as many columns as asked, puts the
 * split view in a window, loads the tables and sets the unit last. Steps load presets into the
 * shared unit, so current() shows where a step landed.
 */
#include "ui/browsers/QXPresetSplitViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

namespace {

// Takes the collapse over, as the editor does.
class PresetSplitTestCollapser : public plat::SplitViewControllerDelegate {
public:
    // True says the collapse has been dealt with, so the split view does not merge the preset
    // column into the category column itself.
    bool collapseSecondaryViewController(plat::SplitViewController&, plat::ViewController&, plat::ViewController&) override { return true; }
};

// The bundle's factory presets in the bundle's seven categories: Athmo (3), Bass (4), Drum (4),
// Effects (3), Lead (3), Sequenced (3), Templates (4).
class PresetSplitTestFixture : public ::testing::Test {
protected:
    // The idiom, the Catalyst flag and the double-tap record are process-wide, so they are set
    // here and not taken over from an earlier test.
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        plat::ProcessInfo::setMacCatalystApp(false);
        QXPresetTableViewController::resetDoubleTapRecord();
        unit = std::make_shared<QXAudioUnit>(TZ1Unit::kComponentDescription);
    }
    // The window goes before the globals change back, so no live view sees the switch. Two virtual
    // seconds then drain what is still queued.
    void TearDown() override {
        scene.reset();
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        plat::ProcessInfo::setMacCatalystApp(true);
        plat::MainQueue::main().advanceBy(2.0);
    }

    // Both tables are built even for one column, so a test can check that the one left out stays
    // without a unit. A narrow width together with a delegate gives the collapsed layout. Each
    // call replaces the former split view; the unit and its current preset stay.
    std::shared_ptr<QXPresetSplitViewController> makeSplit(int columns, double width = 1000,
                                                           plat::SplitViewControllerDelegate* splitDelegate = nullptr) {
        split = std::make_shared<QXPresetSplitViewController>();
        categories = std::make_shared<QXPresetTableViewController>();
        categories->tableViewSource = QXPresetTableViewController::kCategoryList;
        // Gets no source here: the wiring test expects the split view to set it.
        presets = std::make_shared<QXPresetTableViewController>();
        masterNav = std::make_shared<plat::NavigationController>(categories);
        detailNav = std::make_shared<plat::NavigationController>(presets);
        std::vector<std::shared_ptr<plat::ViewController>> controllers;
        if (columns >= 1) controllers.push_back(masterNav);
        if (columns >= 2) controllers.push_back(detailNav);
        split->setViewControllers(controllers);
        split->setDelegate(splitDelegate);
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, width, 1200});
        scene = std::make_unique<plat::WindowScene>(window);
        scene->setRootViewController(split);
        categories->loadViewIfNeeded();
        presets->loadViewIfNeeded();
        // Comes after both views have loaded, because the wiring and the pad's first selection are
        // expected to follow from it.
        split->setAudioUnit(unit);
        window->layoutIfNeeded();
        return split;
    }
    // An empty string stands for "no current preset", which keeps the comparisons short.
    std::string current() const { return unit->currentPreset() ? unit->currentPreset()->name : std::string(); }

    foundation_test::TemporaryHome home;
    std::shared_ptr<QXAudioUnit> unit;
    std::shared_ptr<QXPresetSplitViewController> split;
    std::shared_ptr<QXPresetTableViewController> categories, presets;
    std::shared_ptr<plat::NavigationController> masterNav, detailNav;
    std::shared_ptr<plat::Window> window;
    std::unique_ptr<plat::WindowScene> scene;
};

}  // namespace

TEST_F(PresetSplitTestFixture, WiringForOneAndTwoColumns) {
    makeSplit(2);
    EXPECT_EQ(split->masterTable(), categories);
    EXPECT_EQ(split->detailTable(), presets);
    EXPECT_EQ(presets->tableViewSource, QXPresetTableViewController::kCategoryPresets);
    EXPECT_EQ(categories->audioUnit(), unit);
    EXPECT_EQ(presets->audioUnit(), unit);
    EXPECT_EQ(categories->delegate(), split.get());
    // On pad the first category shows at once.
    EXPECT_EQ(categories->tableView()->indexPathForSelectedRow(), (std::optional<plat::IndexPath>{{0, 0}}));
    // Index 0 is "Athmo", whose three presets fill the detail list.
    EXPECT_EQ(presets->currentCategory, 0);
    EXPECT_EQ(presets->title(), "Athmo");
    EXPECT_EQ(presets->tableView()->numberOfRowsInSection(0), 3);
    split->loadViewIfNeeded();
    EXPECT_EQ(split->preferredDisplayMode(), plat::SplitDisplayMode::oneBesideSecondary);

    // A phone preselects nothing.
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::phone);
    makeSplit(2);
    EXPECT_FALSE(categories->tableView()->indexPathForSelectedRow());

    // One column wires the categories only; steps act on nothing.
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
    makeSplit(1);
    EXPECT_EQ(categories->audioUnit(), unit);
    EXPECT_EQ(split->detailTable(), nullptr);
    // The second table exists but was not among the columns, so it must stay unwired.
    EXPECT_EQ(presets->audioUnit(), nullptr);
    split->presetUp(nullptr);
    // With no preset list to step in, the unit keeps having no current preset.
    EXPECT_EQ(current(), "");

    // None: nothing wired, nothing thrown.
    auto bare = std::make_shared<QXPresetSplitViewController>();
    bare->setAudioUnit(unit);
    bare->presetDown(nullptr);
    EXPECT_EQ(bare->masterTable(), nullptr);
}

TEST_F(PresetSplitTestFixture, StepsCrossCategoryBoundariesAndStopAtTheOuterEnds) {
    makeSplit(2);
    // One walk, not separate cases: each step starts from the preset the step before it loaded, so
    // the order of the rows matters.
    const struct {
        bool up;
        const char* expected;
    } walk[] = {
        {true, "[FACTORY]_AT_Night Drift"},     // nothing selected: row 1
        {true, "[FACTORY]_AT_Slow Tide"},
        {true, "[FACTORY]_BS_Drive Bass"},      // next category, first preset
        {false, "[FACTORY]_AT_Slow Tide"},      // previous category, last preset
        {false, "[FACTORY]_AT_Night Drift"},
        {false, "[FACTORY]_AT_Glass Cathedral"},
        {false, "[FACTORY]_AT_Slow Tide"},      // first category: its own last preset
    };
    for (const auto& step : walk) {
        // Up moves forward through the list and down moves back.
        step.up ? split->presetUp(nullptr) : split->presetDown(nullptr);
        EXPECT_EQ(current(), step.expected);
    }
    // The last category's last preset steps to its own first.
    categories->tableView()->selectRowAtIndexPath(plat::IndexPath{0, 6}, false, plat::TableViewScrollPosition::none);
    // The category row is selected and the choice reported by hand, so both lists agree on
    // category 6, the last of seven.
    split->presetTableViewControllerDidSelectCategorie(6);
    presets->selectLast();
    EXPECT_EQ(current(), "[FACTORY]_TL_Init Two Oscillators");
    split->presetUp(nullptr);
    EXPECT_EQ(current(), "[FACTORY]_TL_Init");
    // There is no category after the last, and the step does not go round to category 0.
    EXPECT_EQ(presets->currentCategory, 6);
}

// A step always loads a preset: an empty category on the way is passed over, both ways.
TEST_F(PresetSplitTestFixture, StepsPassOverAnEmptyCategory) {
    makeSplit(2);
    // No preset carries the code "ZZ". The lists show Athmo, Bass, Empty and then Other, at
    // indexes 0 to 3, whatever the order written here.
    const plat::PlistDictionary table{{"AT", "Athmo"}, {"ZZ", "Empty"}, {"BS", "Bass"}};
    categories->setCategories(table);
    // Both lists need the same table, since they pass a category between them by its index.
    presets->setCategories(table);
    split->presetTableViewControllerDidSelectCategorie(1);  // Bass
    categories->tableView()->selectRowAtIndexPath(plat::IndexPath{0, 1}, false, plat::TableViewScrollPosition::none);
    presets->selectLast();
    EXPECT_EQ(current(), "[FACTORY]_BS_Sub");
    // "Other" (the presets of neither category) follows the empty one and ends the table.
    const auto other = presets->_itemsForCategory(3);
    // Fatal when empty: the front() calls further down need an element.
    ASSERT_FALSE(other.empty());
    split->presetUp(nullptr);
    // From 1 straight to 3; index 2 is the empty category.
    EXPECT_EQ(presets->currentCategory, 3);
    EXPECT_EQ(presets->title(), "Other");
    EXPECT_EQ(current(), other.front().name);
    // Going back passes over index 2 as well and ends on the last bass preset.
    split->presetDown(nullptr);
    EXPECT_EQ(presets->currentCategory, 1);
    EXPECT_EQ(current(), "[FACTORY]_BS_Sub");
    split->presetUp(nullptr);
    presets->selectLast();
    split->presetUp(nullptr);
    EXPECT_EQ(presets->currentCategory, 3);
    EXPECT_EQ(current(), other.front().name) << "the last category's end steps to its own first";
}

TEST_F(PresetSplitTestFixture, PhoneShowsPresetsOverTheCategoriesWhenCollapsed) {
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::phone);
    makeSplit(2);
    // Both columns present: the split view drops to the categories alone.
    split->presetTableViewControllerDidSelectCategorie(1);
    // Only the column count is checked here, since this split view has the full width.
    ASSERT_EQ(split->viewControllers().size(), 1u);
    // Collapsed (a narrow phone) with the category list alone: the presets slide in.
    PresetSplitTestCollapser collapser;
    // 390 is narrow enough to collapse. The collapser leaves the columns alone, so the category
    // navigation starts with just its list.
    makeSplit(2, 390, &collapser);
    ASSERT_TRUE(split->isCollapsed());
    ASSERT_EQ(split->viewControllers().size(), 1u);
    split->presetTableViewControllerDidSelectCategorie(3);
    // The second entry is the preset list, pushed on top of the categories.
    ASSERT_EQ(masterNav->viewControllers().size(), 2u);
    EXPECT_EQ(masterNav->viewControllers().back(), presets);
    EXPECT_EQ(presets->title(), "Effects");
    // Already showing presets: nothing more is pushed.
    split->presetTableViewControllerDidSelectCategorie(4);
    // Still two: the list on top changes its category instead of being pushed again.
    EXPECT_EQ(masterNav->viewControllers().size(), 2u);
    EXPECT_EQ(presets->currentCategory, 4);

    // A trait change on a phone makes the columns compact both ways.
    split->willTransitionToTraitCollection(plat::TraitCollection{});
    // Asked for the category column's navigation; a missing override would mean that the child
    // keeps the traits it inherits.
    const auto traits = split->overrideTraitCollectionForChild(masterNav.get());
    ASSERT_TRUE(traits);
    EXPECT_EQ(traits->horizontalSizeClass, plat::SizeClass::compact);
}

/*
 * Exercises what the preset list can do to the library: new, update, delete, favourite, share,
 * import and parameter dump, both when the store works and when it refuses. The fixture gives a
 * two-parameter unit four user presets under a temporary home. makeTable() presents a fresh list
 * over a root, and answer() replies to the alert it shows. The unit and the delegate outlive the
 * tables, so a change made through one list is seen by the next. Delayed work runs only when a
 * test advances the virtual clock.
 */
#include "ui/browsers/QXPresetTableViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/ActivityViewController.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/TextField.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/browsers/PresentedController.h"
#include "ui/browsers/QXPresetRandomizerViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// A unit with a two-parameter tree, so dumps and states carry values; of the product's component,
// so the bundle's factory presets load into it.
class PresetActionsTestUnit : public QXAudioUnit {
public:
    // Both parameters run from 0 to 1 and sit in one group, so a dump shows the group as a prefix,
    // as in "tessaryn.cutoff".
    PresetActionsTestUnit() : QXAudioUnit(TZ1Unit::kComponentDescription) {
        std::vector<std::unique_ptr<plat::ParameterNode>> params;
        params.push_back(plat::ParameterTree::createParameter("cutoff", "Cutoff", 1, 0, 1, plat::ParameterUnit::Generic, {}, 0, {}));
        params.push_back(plat::ParameterTree::createParameter("level", "Level", 2, 0, 1, plat::ParameterUnit::Generic, {}, 0, {}));
        std::vector<std::unique_ptr<plat::ParameterNode>> groups;
        groups.push_back(plat::ParameterTree::createGroup("tessaryn", "Tessaryn", std::move(params)));
        setParameterTree(plat::ParameterTree::createTree(std::move(groups)));
    }
    // Null for an unknown identifier; the tests use only the two created above.
    plat::Parameter* parameter(const std::string& id) {
        for (plat::Parameter* p : parameterTree()->allParameters())
            if (p->identifier() == id) return p;
        return nullptr;
    }
};

class PresetActionsTestDelegate : public QXPresetTableViewControllerDelegate {
public:
    void presetTableViewControllerDidLoadPreset(const std::string& name, const std::string& shortName,
                                                QXPresetTableViewController&) override {
        // The first string is the full stored name, the second the short one the editor shows, for
        // example "[USER]_LD_Cold Lead" and "Cold Lead".
        loaded.emplace_back(name, shortName);
    }
    std::vector<std::pair<std::string, std::string>> loaded;
};

std::vector<std::string> presetActionsTestNames(const std::vector<plat::AudioUnitPreset>& presets) {
    std::vector<std::string> names;
    for (const auto& p : presets) names.push_back(p.name);
    return names;
}

std::vector<std::string> presetActionsTestTitles(const std::vector<plat::TableViewRowAction>& actions) {
    std::vector<std::string> titles;
    for (const auto& a : actions) titles.push_back(a.title);
    return titles;
}

// Looks in the list the unit holds in memory. Whether the settings file agrees has to be checked
// separately.
bool presetActionsTestHas(QXAudioUnit& unit, const std::string& name) {
    const auto names = presetActionsTestNames(unit.factoryPresets());
    return std::find(names.begin(), names.end(), name) != names.end();
}

class PresetActionsTestFixture : public ::testing::Test {
protected:
    // The unit is made once the clock is virtual. "[USER]_BS_Low" is written last and so becomes
    // the current preset, which several tests build on.
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        QXPresetTableViewController::resetDoubleTapRecord();
        unit = std::make_shared<PresetActionsTestUnit>();
        // Written in name order: the unit appends new presets to its list.
        for (const char* name : {"[USER]_LD_Cold Lead", "[USER]_LD_Warm Pad", "[USER]_LD_Wide Lead", "[USER]_BS_Low"})
            ASSERT_TRUE(unit->writePresetWithName(name, -1)) << name;
        plat::MainQueue::main().runPending();
    }
    // presenter is null when no table was made. Dismissing comes before the window goes, and the
    // clock then runs out what both left queued.
    void TearDown() override {
        if (presenter) presenter->dismiss(false);
        scene.reset();
        plat::MainQueue::main().advanceBy(2.0);
        plat::MainQueue::main().useVirtualClock();
    }

    // The table sits in a navigation controller presented over a root, as the browser popover is.
    std::shared_ptr<QXPresetTableViewController> makeTable(std::int64_t kind, std::int64_t category, bool simple = false) {
        // Kind, category and mode are set before the view loads, and the unit and the delegate
        // after it. A second call replaces the navigation controller, presenter and window, so
        // each case starts with no alert up, while the presets in the unit stay.
        auto table = std::make_shared<QXPresetTableViewController>();
        table->tableViewSource = kind;
        table->currentCategory = category;
        table->simpleMode = simple;
        table->documentsDirectory = documents();
        nav = std::make_shared<plat::NavigationController>(table);
        presenter = std::make_shared<plat::ViewController>();
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 500, 1600});
        scene = std::make_unique<plat::WindowScene>(window);
        scene->setRootViewController(presenter);
        presenter->present(nav, false);
        table->loadViewIfNeeded();
        table->setAudioUnit(unit);
        table->setDelegate(&delegate);
        window->layoutIfNeeded();
        return table;
    }
    std::string documents() const { return QXAudioUnit::applicationDocumentsDirectory(); }
    // The alert the table shows, if any.
    plat::AlertController* alertOf(QXPresetTableViewController& table) {
        // Null both when nothing is presented and when the presented controller is of another
        // kind, such as a share sheet.
        return dynamic_cast<plat::AlertController*>(browsers_test::presentedByContainer(table));
    }
    void answer(QXPresetTableViewController& table, const std::string& text, const std::string& action) {
        plat::AlertController* alert = alertOf(table);
        ASSERT_NE(alert, nullptr);
        // Alerts that only ask for confirmation have no field; the text is then ignored.
        if (!alert->textFields().empty()) alert->textFields()[0]->setText(text);
        for (const auto& a : alert->actions())
            if (a->title() == action) {
                // Stops at the first match, since choosing may close the alert whose actions are
                // being walked.
                alert->choose(a);
                break;
            }
        // Lets the alert close and whatever the choice queued finish, including a second alert.
        plat::MainQueue::main().advanceBy(1.0);
    }

    foundation_test::TemporaryHome home;
    std::shared_ptr<PresetActionsTestUnit> unit;
    std::shared_ptr<plat::ViewController> presenter;
    std::shared_ptr<plat::NavigationController> nav;
    std::shared_ptr<plat::Window> window;
    std::unique_ptr<plat::WindowScene> scene;
    PresetActionsTestDelegate delegate;
};

}  // namespace

// The list kind decides between [USER] and [FACTORY], and the category adds its code: 4 gives LD,
// 1 gives BS and 0 gives AT. Simple mode leaves the stored name as it is.
TEST_F(PresetActionsTestFixture, NewPresetNamesFollowKindCategoryAndSimpleMode) {
    const struct {
        std::int64_t kind, category;
        bool simple;
        const char* typed;
        const char* stored;
    } cases[] = {
        {QXPresetTableViewController::kUserList, 4, false, "Warm", "[USER]_LD_Warm"},
        {QXPresetTableViewController::kUserList, 4, true, "Warm2", "[USER]_LD_Warm2"},
        {QXPresetTableViewController::kCategoryPresets, 1, false, "Deep", "[USER]_BS_Deep"},
        {QXPresetTableViewController::kFactoryList, 0, false, "Shipped", "[FACTORY]_AT_Shipped"},
    };
    for (const auto& c : cases) {
        auto table = makeTable(c.kind, c.category, c.simple);
        table->newPreset(nullptr);
        answer(*table, c.typed, "OK");
        EXPECT_TRUE(presetActionsTestHas(*unit, c.stored)) << c.stored;
        // -1 is the number of a preset stored by name only; the numbered kind is tested
        // separately.
        EXPECT_EQ(unit->currentPreset(), (std::optional<plat::AudioUnitPreset>{{c.stored, -1}}));
        EXPECT_EQ(nav->presentingViewController(), nullptr) << "the browser closes";
    }
}

TEST_F(PresetActionsTestFixture, EmptyAndUnsafeNamesStoreNothing) {
    // Compared after each name, so a single stored one is enough to fail.
    const auto before = unit->factoryPresets().size();
    // One name each for nothing typed, a path separator, a control character and the delete
    // character, which lies above the printable ASCII range.
    for (const char* typed : {"", "a/b", "tab\there", "del\x7f"}) {
        auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
        table->newPreset(nullptr);
        answer(*table, typed, "OK");
        EXPECT_EQ(unit->factoryPresets().size(), before) << typed;
    }
    // A typed ".." with a prefix is a plain name; alone, in a simple list without category, it is refused.
    auto table = makeTable(QXPresetTableViewController::kUserList, 0, true);
    EXPECT_FALSE(table->_writePresetWithName("../escape", 3));
    // The parent of Documents is where "../escape" would have ended up.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(documents()).parent_path() / "escape.aupreset"));
    auto plain = makeTable(QXPresetTableViewController::kCategoryPresets, 0);
    EXPECT_FALSE(plain->_writePresetWithName("..", 3));
    // The refusal is shown in the list, not just returned to the caller.
    EXPECT_NE(alertOf(*plain), nullptr);
    EXPECT_EQ(alertOf(*plain)->title(), "Error");
}

TEST_F(PresetActionsTestFixture, NumberedPresetWritesFileAndDictionaryWithTheListCount) {
    auto table = makeTable(QXPresetTableViewController::kFactoryList, 4);
    // Taken before the store: the new preset's number is the old length of the list, which is also
    // the index it gets when appended.
    const auto count = static_cast<std::int64_t>(unit->factoryPresets().size());
    table->newFactoryPreset(nullptr);
    answer(*table, "Bright", "OK");
    EXPECT_EQ(unit->currentPreset(), (std::optional<plat::AudioUnitPreset>{{"[FACTORY]_LD_Bright", count}}));
    EXPECT_TRUE(std::filesystem::exists(documents() + "/[FACTORY]_LD_Bright.aupreset"));
    // A numbered preset is kept twice, as a file in Documents and as an entry in the settings, so
    // both are checked.
    const auto presets = table->defaults()->dictionaryForKey(QXPresetTableViewController::kPresetsKey);
    ASSERT_TRUE(presets);
    EXPECT_TRUE(presets->contains("[FACTORY]_LD_Bright"));
    EXPECT_NE(nav->presentingViewController(), nullptr) << "a numbered preset leaves the browser open";
}

TEST_F(PresetActionsTestFixture, UpdateOverwritesOnlyACurrentUserPreset) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    // No current preset, then a factory one: refused with the menu's texts, nothing written.
    unit->setCurrentPreset(std::nullopt);
    table->updatePreset(nullptr);
    ASSERT_NE(alertOf(*table), nullptr);
    EXPECT_EQ(alertOf(*table)->message(), "No active patch to update.");
    // The alert has to go before the next attempt, or alertOf() would find the old one and prove
    // nothing.
    table->dismiss(false);
    unit->setCurrentPresetWithName("[FACTORY]_LD_Saw Lead");
    table->updatePreset(nullptr);
    ASSERT_NE(alertOf(*table), nullptr);
    EXPECT_EQ(alertOf(*table)->message(), "Cannot overwrite factory patches. Choose Save as... to save a new patch.");
    table->dismiss(false);
    // A refused update must not leave a file behind under the factory name either.
    EXPECT_FALSE(std::filesystem::exists(documents() + "/[FACTORY]_LD_Saw Lead.aupreset"));

    // Update writes the current preset: only its own row offers it. Rows 3-5: Cold Lead, Warm
    // Pad, Wide Lead.
    unit->setCurrentPresetWithName("[USER]_LD_Cold Lead");
    // Changed after loading, so the update has something new to store.
    unit->parameter("cutoff")->setValue(0.75f);
    for (int row : {4, 5})
        EXPECT_EQ(presetActionsTestTitles(table->editActionsForRowAtIndexPath(*table->tableView(), {0, row})),
                  (std::vector<std::string>{"Favourite", "Delete"}))
            << row;
    const auto actions = table->editActionsForRowAtIndexPath(*table->tableView(), {0, 3});
    // Update sits between the other two, so its handler is at index 1.
    ASSERT_EQ(presetActionsTestTitles(actions), (std::vector<std::string>{"Favourite", "Update", "Delete"}));
    actions[1].handler(actions[1], {0, 3});
    ASSERT_FALSE(delegate.loaded.empty());
    EXPECT_EQ(delegate.loaded.back(), (std::pair<std::string, std::string>{"[USER]_LD_Cold Lead", "Cold Lead"}));
    // Moved away before reloading: 0.75 can then come back only from the stored preset.
    unit->parameter("cutoff")->setValue(0.0f);
    unit->setCurrentPresetWithName("[USER]_LD_Cold Lead");
    EXPECT_FLOAT_EQ(unit->parameter("cutoff")->value(), 0.75f);
    unit->setCurrentPresetWithName("[USER]_LD_Wide Lead");
    EXPECT_FLOAT_EQ(unit->parameter("cutoff")->value(), 0.0f) << "the other rows' presets keep their sound";

    // Another preset loaded after the swipe (a program change): that row's Update writes nothing.
    const auto swiped = table->editActionsForRowAtIndexPath(*table->tableView(), {0, 5});
    // Wide Lead is the current preset at this moment, which is why its row offers Update.
    ASSERT_EQ(presetActionsTestTitles(swiped), (std::vector<std::string>{"Favourite", "Update", "Delete"}));
    unit->setCurrentPresetWithName("[USER]_LD_Cold Lead");
    // An edit to Cold Lead that is not stored. If the old Update wrote anyway, 0.5 would turn up
    // in one of the two presets.
    unit->parameter("cutoff")->setValue(0.5f);
    swiped[1].handler(swiped[1], {0, 5});
    ASSERT_NE(alertOf(*table), nullptr);
    EXPECT_NE(alertOf(*table)->message().find("no longer the loaded preset"), std::string::npos) << alertOf(*table)->message();
    table->dismiss(false);
    unit->setCurrentPresetWithName("[USER]_LD_Wide Lead");
    // Wide Lead still has the 0 it was first stored with.
    EXPECT_FLOAT_EQ(unit->parameter("cutoff")->value(), 0.0f);
    unit->setCurrentPresetWithName("[USER]_LD_Cold Lead");
    // Back to 0.75 from the earlier update, so the 0.5 was not written here either.
    EXPECT_FLOAT_EQ(unit->parameter("cutoff")->value(), 0.75f);
}

TEST_F(PresetActionsTestFixture, SwipeRulesAndActions) {
    // Category 4 (LD) of the bundle's table: three factory presets, then three user presets.
    const struct {
        std::int64_t kind, category;
        int row;
        bool editable;
    } cases[] = {
        {QXPresetTableViewController::kCategoryPresets, 4, 0, false}, {QXPresetTableViewController::kCategoryPresets, 4, 3, true},
        {QXPresetTableViewController::kCategoryPresets, 2, 0, false}, {QXPresetTableViewController::kFactoryList, 4, 0, false},
        {QXPresetTableViewController::kUserList, 4, 0, true},         {QXPresetTableViewController::kUserList, 0, 0, false},
        {QXPresetTableViewController::kFavourites, 0, 0, false},      {QXPresetTableViewController::kSectionedList, 0, 0, false},
    };
    // Only rows showing a user preset can be edited. Row 0 of the category list is a factory
    // preset and row 3 a user one. The user list of category 0 has no row at all, and favourites
    // and the sectioned list allow no editing.
    for (const auto& c : cases) {
        auto table = makeTable(c.kind, c.category);
        EXPECT_EQ(table->canEditRowAtIndexPath(*table->tableView(), {0, c.row}), c.editable) << c.kind << "/" << c.category;
        // Both callbacks have to agree: a row that cannot be edited offers no actions.
        EXPECT_EQ(table->editActionsForRowAtIndexPath(*table->tableView(), {0, c.row}).empty(), !c.editable);
    }
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    auto actions = table->editActionsForRowAtIndexPath(*table->tableView(), {0, 3});
    // Not the current preset ([USER]_BS_Low, stored last): no Update.
    ASSERT_EQ(presetActionsTestTitles(actions), (std::vector<std::string>{"Favourite", "Delete"}));
    // The colour marks a favourite, so it is missing until the first action has run.
    EXPECT_FALSE(actions[0].backgroundColor);
    EXPECT_EQ(actions[1].style, plat::TableViewRowAction::Style::destructive);
    actions[0].handler(actions[0], {0, 3});
    EXPECT_TRUE(table->isFavourite("[USER]_LD_Cold Lead"));
    // The actions are asked for again, because those already handed out keep their old look.
    EXPECT_TRUE(table->editActionsForRowAtIndexPath(*table->tableView(), {0, 3})[0].backgroundColor);
    actions[1].handler(actions[1], {0, 3});
    EXPECT_FALSE(presetActionsTestHas(*unit, "[USER]_LD_Cold Lead"));
    // One of six rows is gone, and the table shows it without being reloaded by the test.
    EXPECT_EQ(table->tableView()->numberOfRowsInSection(0), 5);
}

TEST_F(PresetActionsTestFixture, DeletesGoThroughTheUnitAndKeepRowsTheDataKeeps) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    // Rows 3-5 are the user presets; a factory row in the selection is refused by the unit.
    for (int r : {0, 3, 4, 5}) table->tableView()->selectRowAtIndexPath(plat::IndexPath{0, r}, false, plat::TableViewScrollPosition::none);
    table->toggleEditMode(nullptr);
    // Selected again after the switch, so the test does not depend on edit mode keeping an earlier
    // selection.
    for (int r : {0, 3, 4, 5}) table->tableView()->selectRowAtIndexPath(plat::IndexPath{0, r}, false, plat::TableViewScrollPosition::none);
    EXPECT_FALSE(nav->isToolbarHidden());
    table->deleteSelection(nullptr);
    // The deletion waits for this confirmation.
    answer(*table, "", "Delete");
    for (const char* name : {"[USER]_LD_Cold Lead", "[USER]_LD_Warm Pad", "[USER]_LD_Wide Lead"})
        EXPECT_FALSE(presetActionsTestHas(*unit, name)) << name;
    // Row 0 was selected too, but the unit does not delete factory presets.
    EXPECT_TRUE(presetActionsTestHas(*unit, "[FACTORY]_LD_FM Whistle"));
    // The three factory rows are left of six.
    EXPECT_EQ(table->tableView()->numberOfRowsInSection(0), 3);

    // The platform's delete commit: the shown preset goes through the unit; a factory row stays.
    auto bass = makeTable(QXPresetTableViewController::kCategoryPresets, 1, true);
    // User presets come after the factory ones, so the last row is "[USER]_BS_Low".
    const int rows = bass->tableView()->numberOfRowsInSection(0);
    bass->commitEditingStyle(*bass->tableView(), plat::TableViewCellEditingStyle::remove, {0, 0});
    // The row stays because the preset stays. Removing it anyway would make the table and its data
    // disagree.
    EXPECT_EQ(bass->tableView()->numberOfRowsInSection(0), rows);
    bass->commitEditingStyle(*bass->tableView(), plat::TableViewCellEditingStyle::remove, {0, rows - 1});
    EXPECT_FALSE(presetActionsTestHas(*unit, "[USER]_BS_Low"));
    EXPECT_EQ(bass->tableView()->numberOfRowsInSection(0), rows - 1);
}

TEST_F(PresetActionsTestFixture, ShareItemsOfferFilesThatExist) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    // Edit mode is switched on directly here, without the toolbar that toggleEditMode() brings.
    table->tableView()->setEditing(true);
    // A user preset with its Documents file and one whose file is gone (written to the temporary folder).
    std::filesystem::remove(documents() + "/[USER]_LD_Wide Lead.aupreset");
    for (int r : {3, 5}) table->tableView()->selectRowAtIndexPath(plat::IndexPath{0, r}, false, plat::TableViewScrollPosition::none);
    table->exportSelection(nullptr);
    auto* sheet = dynamic_cast<plat::ActivityViewController*>(browsers_test::presentedByContainer(*table));
    ASSERT_NE(sheet, nullptr);
    // One text and two files. The second file had to be written anew, so it lies in the temporary
    // folder and not in Documents.
    ASSERT_EQ(sheet->items().size(), 3u);
    EXPECT_EQ(sheet->items()[0].text, "[USER]_LD_Cold Lead");
    EXPECT_EQ(sheet->items()[1].filePath, documents() + "/[USER]_LD_Cold Lead.aupreset");
    EXPECT_EQ(sheet->items()[2].filePath, plat::Paths::temporaryDirectory() + "/[USER]_LD_Wide Lead.aupreset");
    EXPECT_TRUE(std::filesystem::exists(sheet->items()[2].filePath));
    table->dismiss(false);

    // Sharing everything offers only the files it could write: a stored name with "/" and a state
    // that would not load are left out, and named before the sheet shows the rest.
    auto stored = table->defaults()->dictionaryForKey(QXPresetTableViewController::kPresetsKey).value_or(plat::PlistDictionary{});
    // The entry is put into the settings directly, since the name check of the list would refuse
    // it.
    stored.set("[USER]_../../evil", plat::PlistValue(plat::PlistDictionary{}));
    stored.set("[USER]_LD_Lost", plat::PlistValue(plat::PlistDictionary{{"garbage", 1}}));
    table->defaults()->setDictionary(QXPresetTableViewController::kPresetsKey, stored);
    table->exportAllPresets();
    // The names left out come first; the share sheet waits until this alert is answered.
    ASSERT_NE(alertOf(*table), nullptr);
    EXPECT_EQ(alertOf(*table)->title(), "Export All");
    for (const char* named : {"\"[USER]_../../evil\": no preset file can have this name", "\"[USER]_LD_Lost\": full state has no type"})
        EXPECT_NE(alertOf(*table)->message().find(named), std::string::npos) << alertOf(*table)->message();
    // Presets that could be written must not be named among the failures.
    EXPECT_EQ(alertOf(*table)->message().find("Cold Lead"), std::string::npos) << alertOf(*table)->message();
    answer(*table, "", "OK");
    sheet = dynamic_cast<plat::ActivityViewController*>(browsers_test::presentedByContainer(*table));
    ASSERT_NE(sheet, nullptr);
    // The bad two are subtracted first: with the four presets of SetUp plus these two, 2 × (6 - 2)
    // = 8 items.
    EXPECT_EQ(sheet->items().size(), 2 * (stored.size() - 2));  // a name and a file for each but the bad two
    for (const auto& item : sheet->items()) EXPECT_EQ(item.text.find("Lost"), std::string::npos) << item.text;
    // A state that does not load must not leave a half-made file either.
    EXPECT_FALSE(std::filesystem::exists(plat::Paths::temporaryDirectory() + "/[USER]_LD_Lost.aupreset"));
    // Text items have an empty path, so only the file items are looked up.
    for (const auto& item : sheet->items())
        if (!item.filePath.empty()) {
            EXPECT_TRUE(std::filesystem::exists(item.filePath)) << item.filePath;
        }
    // Where "../../" in the stored name would lead from the temporary folder.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(plat::Paths::temporaryDirectory()).parent_path() / "evil.aupreset"));
    // Nor is a folder made for it on the way.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(plat::Paths::temporaryDirectory()) / "[USER]_.."));
}

TEST_F(PresetActionsTestFixture, ImportStoresPresetFilesAndShowsWhyTheRestWereRefused) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 1);
    const std::string picked = home.path() + "/picked";
    std::filesystem::create_directories(picked);
    // The state is captured at 0.25 and the parameter then set back to 0, so a 0.25 found after
    // the import must come from the file.
    unit->parameter("cutoff")->setValue(0.25f);
    const plat::PlistDictionary state = unit->fullState();
    unit->parameter("cutoff")->setValue(0.0f);
    // Has the name of a preset that exists, so this import is an overwrite.
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/[USER]_BS_Low.aupreset", plat::PlistValue(state)));
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/Fresh.aupreset", plat::PlistValue(state)));
    // A valid property list whose top level is an array, unlike the next file, which does not
    // parse at all.
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/List.aupreset", plat::PlistValue(plat::PlistArray{plat::PlistValue(1)})));
    foundation_test::writeFile(picked + "/Broken.aupreset", "not a property list");
    const std::string existing = documents() + "/[USER]_BS_Low.aupreset";
    // The overwrite is only tested if there is something to overwrite.
    ASSERT_TRUE(std::filesystem::exists(existing));

    // The two bad files stand between the good ones: a refusal must not stop the files after it.
    table->importFiles({picked + "/[USER]_BS_Low.aupreset", picked + "/List.aupreset", picked + "/Broken.aupreset",
                        picked + "/Fresh.aupreset"});
    plat::MainQueue::main().runPending();
    // Equal byte for byte: the old content was replaced, not merged.
    EXPECT_EQ(foundation_test::readFile(existing), foundation_test::readFile(picked + "/[USER]_BS_Low.aupreset"));
    // The picked file had no prefix, so it is stored as a user preset without a category code.
    EXPECT_TRUE(std::filesystem::exists(documents() + "/[USER]_Fresh.aupreset"));
    EXPECT_FALSE(std::filesystem::exists(documents() + "/List.aupreset"));
    EXPECT_FALSE(std::filesystem::exists(documents() + "/Broken.aupreset"));
    EXPECT_TRUE(presetActionsTestHas(*unit, "[USER]_Fresh"));
    EXPECT_FALSE(presetActionsTestHas(*unit, "List"));
    EXPECT_FALSE(presetActionsTestHas(*unit, "Broken"));
    // the imported and the refused files are named on screen, the refused with the reason, and
    // stay where they were
    plat::AlertController* alert = alertOf(*table);
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Import");
    // The message uses short names, so "[USER]_BS_Low" appears as "Low".
    EXPECT_NE(alert->message().find("Imported: Low, Fresh"), std::string::npos) << alert->message();
    EXPECT_NE(alert->message().find("\"List.aupreset\" is not a preset file"), std::string::npos) << alert->message();
    EXPECT_NE(alert->message().find("\"Broken.aupreset\" is not a preset file"), std::string::npos) << alert->message();
    EXPECT_TRUE(std::filesystem::exists(picked + "/List.aupreset"));
    EXPECT_TRUE(std::filesystem::exists(picked + "/Fresh.aupreset"));
    table->dismiss(false);
    unit->setCurrentPresetWithName("[USER]_BS_Low");
    // Loading the preset shows that the library took the new state and not just the file.
    EXPECT_FLOAT_EQ(unit->parameter("cutoff")->value(), 0.25f);
}

TEST_F(PresetActionsTestFixture, ParameterDumpWritesOneFileEveryHalfSecond) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    auto& clock = plat::MainQueue::main();
    // A copy taken up front, because the dump changes the current preset as it goes.
    const auto presets = unit->factoryPresets();
    ASSERT_GE(presets.size(), 3u);
    table->_exportJUCEFormat();
    // 0.4 is short of the first half second; the next 0.1 reaches it and writes exactly one file.
    clock.advanceBy(0.4);
    EXPECT_FALSE(std::filesystem::exists(table->dumpPathForPreset(presets[0].name)));
    clock.advanceBy(0.1);
    EXPECT_TRUE(std::filesystem::exists(table->dumpPathForPreset(presets[0].name)));
    EXPECT_FALSE(std::filesystem::exists(table->dumpPathForPreset(presets[1].name)));
    // More than enough for the remaining presets, at one per half second.
    clock.advanceBy(0.5 * static_cast<double>(presets.size()));
    for (const auto& p : presets) EXPECT_TRUE(std::filesystem::exists(table->dumpPathForPreset(p.name))) << p.name;
    // The dump loads each preset to read its values, so the last one stays loaded.
    EXPECT_EQ(unit->currentPreset()->name, presets.back().name);
    // The counter holds the index last dumped, not the number of files.
    EXPECT_EQ(table->exportCounter(), static_cast<std::int32_t>(presets.size()) - 1);

    unit->setCurrentPresetWithName("[USER]_LD_Warm Pad");
    // Not stored, yet the file below has 0.500000: this call writes the unit's present values and
    // does not load the named preset first.
    unit->parameter("cutoff")->setValue(0.5f);
    ASSERT_TRUE(table->_exportPresetWithName("[USER]_LD_Warm Pad", QXPresetTableViewController::kDumpRootName));
    EXPECT_EQ(foundation_test::readFile(table->dumpPathForPreset("[USER]_LD_Warm Pad")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fennick>\n"
              "<PARAM id=\"tessaryn.cutoff\" value=\"0.500000\"/>\n<PARAM id=\"tessaryn.level\" value=\"0.000000\"/>\n</fennick>\n");
    // A group named like the root gives the bare identifiers.
    ASSERT_TRUE(table->_exportPresetWithName("[USER]_LD_Warm Pad", "tessaryn"));
    // The second argument names the root element, and a group of the same name is left out of the
    // identifiers.
    EXPECT_NE(foundation_test::readFile(table->dumpPathForPreset("[USER]_LD_Warm Pad")).find("<PARAM id=\"cutoff\""), std::string::npos);
}

TEST_F(PresetActionsTestFixture, ParameterDumpOfAnEmptyListWritesNothing) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    // Taking the unit away empties the list, so there is nothing to step through.
    table->setAudioUnit(nullptr);
    table->_exportJUCEFormat();
    plat::MainQueue::main().advanceBy(3.0);
    std::error_code ec;
    // With an error code, is_empty gives false for a path that does not exist, so the folder
    // itself must be there.
    EXPECT_TRUE(std::filesystem::is_empty(documents() + "/export", ec));
}

TEST_F(PresetActionsTestFixture, EditingBarSelectsAllAndOpensTheRandomizerWithTheUnit) {
    plat::Storyboard::registerScene("PresetActionsTestBoard", {"randomizerVC",
                                                               [](const plat::Storyboard&) {
                                                                   return std::make_shared<QXPresetRandomizerViewController>();
                                                               },
                                                               {}});
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    ASSERT_TRUE(table->barButtonDelete && table->barButtonExport && table->barButtonSelectAll && table->barButtonDeselectAll &&
                table->barButtonImport);
    EXPECT_EQ(table->navigationItem().rightBarButtonItems().size(), 2u);
    EXPECT_EQ(table->toolbarItems().size(), 5u);
    table->toggleEditMode(nullptr);
    // Six rows in category 4: three factory and three user presets.
    table->selectAll(nullptr);
    EXPECT_EQ(table->tableView()->indexPathsForSelectedRows().size(), 6u);
    table->deselectAll(nullptr);
    EXPECT_TRUE(table->tableView()->indexPathsForSelectedRows().empty());
    table->toggleEditMode(nullptr);
    // The second toggle leaves edit mode and takes the toolbar with it.
    EXPECT_TRUE(nav->isToolbarHidden());

    // Any title but the closing one leaves the browser open; "Done" further down closes it.
    table->done("Save");
    EXPECT_NE(nav->presentingViewController(), nullptr);
    // The scene is looked up in the storyboard the list belongs to, so this must come before
    // showRandomizer().
    table->setStoryboard(plat::Storyboard::named("PresetActionsTestBoard"), "table");
    table->showRandomizer(nullptr);
    auto* randomizer = dynamic_cast<QXPresetRandomizerViewController*>(nav->topViewController());
    ASSERT_NE(randomizer, nullptr);
    // The randomizer must work on the same unit as the list, or its changes would not be heard.
    EXPECT_EQ(randomizer->audioUnit(), unit);
    table->done("Done");
    EXPECT_EQ(nav->presentingViewController(), nullptr);
    // Registered scenes are process-wide and TearDown does not clear them here.
    plat::Storyboard::removeAll();
}

// Several processes storing presets through the browser at once keep every one of them.
TEST_F(PresetActionsTestFixture, PresetsStoredFromSeveralProcessesAtOnceAreAllKept) {
    // Four writers with six presets each give 24 distinct names, from P0_0 to P3_5, so no entry
    // can hide the loss of another.
    constexpr int kProcesses = 4;
    constexpr int kPresets = 6;
    // Each writer forks before any table lays out text and makes its own: the text engine starts
    // worker threads, and a fork while one of them holds the allocator's lock leaves the child
    // waiting on that lock for ever.
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Made in the child after the fork. It shares only the files of the temporary home
            // with the other writers, not their memory.
            auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
            // The child ends with _exit, so the fixture's teardown and gtest's own reporting stay
            // with the parent. Its exit code tells whether each store was reported as done.
            int stored = 0;
            for (int i = 0; i < kPresets; ++i)
                stored += table->_writePresetWithName("P" + std::to_string(p) + "_" + std::to_string(i), -1) ? 1 : 0;
            ::_exit(stored == kPresets ? 0 : 1);
        }
        // Only the parent gets here.
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        // The writers may end in any order; waiting for them one by one still collects them all.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "every child was told its presets were stored";
    }
    // Made after the children have ended, so the settings it reads are final.
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    // read from the file as another process finds it
    const auto presets = table->defaults()->dictionaryForKey(QXPresetTableViewController::kPresetsKey);
    ASSERT_TRUE(presets);
    int kept = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kPresets; ++i)
            kept += presets->contains("[USER]_LD_P" + std::to_string(p) + "_" + std::to_string(i)) ? 1 : 0;
    // A writer that read the dictionary, added its preset and wrote it back without holding the
    // others off would drop entries written in between, and the count would fall below 24.
    EXPECT_EQ(kept, kProcesses * kPresets);
}

// A preset the library cannot store is refused on screen, by every save path; the sound and the
// current preset stay as they were.
TEST_F(PresetActionsTestFixture, StoreFailuresAreShownAndLeaveTheSoundAsItWas) {
    unit->setCurrentPresetWithName("[USER]_LD_Cold Lead");
    plat::MainQueue::main().runPending();
    // An edit that is not stored: if a failed save reloaded or reset the sound, the 0.6 would be
    // lost.
    unit->parameter("cutoff")->setValue(0.6f);
    // The settings cannot be written (as on a full disk).
    const std::string folder = home.path() + "/Preferences";
    // A plain file in the folder's place makes writes below it fail for any user, which changed
    // permissions would not do for root.
    std::filesystem::rename(folder, folder + ".away");
    { std::ofstream(folder) << "a file where the folder should be"; }

    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    table->newPreset(nullptr);
    answer(*table, "Lost", "OK");
    ASSERT_NE(alertOf(*table), nullptr) << "New";
    // The text must start with this phrase; the reason behind it depends on the system.
    EXPECT_EQ(alertOf(*table)->message().rfind("The preset was not stored: ", 0), 0u) << alertOf(*table)->message();
    table->dismiss(false);
    // Cold Lead is a user preset and is current, so the update passes its own checks and fails
    // only at the write.
    table->updatePreset(nullptr);
    ASSERT_NE(alertOf(*table), nullptr) << "Update";
    EXPECT_EQ(alertOf(*table)->message().rfind("The preset was not stored: ", 0), 0u) << alertOf(*table)->message();
    table->dismiss(false);

    EXPECT_FLOAT_EQ(unit->parameter("cutoff")->value(), 0.6f);
    EXPECT_EQ(unit->currentPreset()->name, "[USER]_LD_Cold Lead");
    // The plain file has to be removed first, because a directory cannot be renamed onto it.
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);
    // Neither the list nor the lookup by name may know the preset that failed.
    EXPECT_FALSE(presetActionsTestHas(*unit, "[USER]_LD_Lost"));
    EXPECT_FALSE(unit->hasPresetWithName("[USER]_LD_Lost"));
}

// A deletion the library cannot write keeps the row and says so, by swipe and by selection.
TEST_F(PresetActionsTestFixture, RefusedDeletesKeepTheirRowsAndAreShown) {
    const std::string folder = home.path() + "/Preferences";
    // As in the test for failed stores, a plain file takes the folder's place so that the settings
    // cannot be written.
    std::filesystem::rename(folder, folder + ".away");
    { std::ofstream(folder) << "a file where the folder should be"; }
    // Checks the refusal and clears it, so the next way of deleting has to raise an alert of its
    // own. A fatal failure leaves only the lambda, not the test.
    const auto notDeleted = [this](QXPresetTableViewController& table, const char* how) {
        ASSERT_NE(alertOf(table), nullptr) << how;
        EXPECT_EQ(alertOf(table)->message().rfind("The preset was not deleted: ", 0), 0u) << alertOf(table)->message();
        table.dismiss(false);
    };

    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    const int rows = table->tableView()->numberOfRowsInSection(0);
    // Row 3 is the first user preset. Rows 3 and 4 are used for the two single deletes, then 3 and
    // 5 for the selection.
    auto actions = table->editActionsForRowAtIndexPath(*table->tableView(), {0, 3});
    ASSERT_EQ(presetActionsTestTitles(actions).back(), "Delete");
    actions.back().handler(actions.back(), {0, 3});
    notDeleted(*table, "swipe");
    table->commitEditingStyle(*table->tableView(), plat::TableViewCellEditingStyle::remove, {0, 4});
    notDeleted(*table, "commit");

    table->toggleEditMode(nullptr);
    for (int r : {3, 5}) table->tableView()->selectRowAtIndexPath(plat::IndexPath{0, r}, false, plat::TableViewScrollPosition::none);
    table->deleteSelection(nullptr);
    answer(*table, "", "Delete");
    ASSERT_NE(alertOf(*table), nullptr) << "selection";
    // With several presets in one deletion the alert has to name each that stayed.
    for (const char* name : {"[USER]_LD_Cold Lead", "[USER]_LD_Wide Lead"})
        EXPECT_NE(alertOf(*table)->message().find(name), std::string::npos) << alertOf(*table)->message();
    notDeleted(*table, "selection");

    // No row may be taken out of the table for a preset that is still in the library.
    EXPECT_EQ(table->tableView()->numberOfRowsInSection(0), rows);
    for (const char* name : {"[USER]_LD_Cold Lead", "[USER]_LD_Warm Pad", "[USER]_LD_Wide Lead"})
        EXPECT_TRUE(presetActionsTestHas(*unit, name)) << name;
    // The folder is put back before the last check, which makes a new unit that reads the
    // settings.
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);
    // What the list shows is what the next process finds.
    PresetActionsTestUnit next;
    // The new unit has no memory of the first, so it knows the preset only from what is stored.
    EXPECT_TRUE(presetActionsTestHas(next, "[USER]_LD_Cold Lead"));
}

// A row's swipe actions act on the preset the row shows, though the library changed since the list
// was shown (a preset listed before it was deleted elsewhere).
TEST_F(PresetActionsTestFixture, SwipeActionsActOnThePresetTheRowShowsAfterTheLibraryChanged) {
    auto table = makeTable(QXPresetTableViewController::kUserList, 4);
    plat::TableView& view = *table->tableView();
    // The numbers in the row titles start at 0, so row 1 reads "1.".
    ASSERT_EQ(table->cellForRowAtIndexPath(view, {0, 1})->textLabel()->text(), "1. Warm Pad");
    // Deleted elsewhere (another screen, another process): the list is not shown again yet.
    unit->deletePresetWithName("[USER]_LD_Cold Lead");
    ASSERT_FALSE(presetActionsTestHas(*unit, "[USER]_LD_Cold Lead"));
    // The list still shows Cold, Warm and Wide, while the library now has only Warm and Wide.
    // Looking row 1 up in the new library would give Wide Lead, and the wrong preset would go.
    auto actions = table->editActionsForRowAtIndexPath(view, {0, 1});
    ASSERT_EQ(presetActionsTestTitles(actions).back(), "Delete");
    actions.back().handler(actions.back(), {0, 1});
    EXPECT_FALSE(presetActionsTestHas(*unit, "[USER]_LD_Warm Pad"));
    // This is the preset a lookup by position would have deleted.
    EXPECT_TRUE(presetActionsTestHas(*unit, "[USER]_LD_Wide Lead"));
}

// A stored preset that holds no state of the unit is not loaded when chosen: the reason shows,
// and the sound, the current preset, the preset the editor names, the row marked and the last
// preset stay as they were.
TEST_F(PresetActionsTestFixture, ChoosingAPresetThatCannotApplyShowsWhy) {
    // Stored properly first, so that the unit lists it; the next step swaps its state behind the
    // unit's back.
    ASSERT_TRUE(unit->writePresetWithName("[USER]_LD_Lost", -1));
    // Its state then replaced by another program with one that is no state of the unit.
    ASSERT_TRUE(plat::UserDefaults::openSuite("group.halvarn.tessaryn")->updateObject(QXAudioUnit::kPresetsKey, [](plat::PlistValue& presets) {
        presets.asDictionary()->set("[USER]_LD_Lost", plat::PlistValue(plat::PlistDictionary{{"garbage", 1}}));
        return true;
    }));
    unit->setCurrentPresetWithName("[USER]_LD_Cold Lead");
    plat::MainQueue::main().runPending();
    // Differs from the stored value, so a reload of the current preset would show up as well as a
    // load of the bad one.
    unit->parameter("cutoff")->setValue(0.6f);
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    table->highlightCurrentPreset();
    // Emptied so that a report after this point can only come from the choice under test.
    delegate.loaded.clear();
    // The row is searched for by its title, so the test does not depend on where the list puts the
    // new preset.
    int row = -1;
    for (int r = 0; r < table->tableView()->numberOfRowsInSection(0); ++r)
        if (table->cellForRowAtIndexPath(*table->tableView(), {0, r})->textLabel()->text().find("Lost") !=
            std::string::npos)
            row = r;
    ASSERT_GE(row, 0) << table->tableView()->numberOfRowsInSection(0);
    table->didSelectRowAtIndexPath(*table->tableView(), {0, row});
    ASSERT_NE(alertOf(*table), nullptr);
    EXPECT_NE(alertOf(*table)->message().find("full state has no type"), std::string::npos) << alertOf(*table)->message();
    // Gives delayed work time to run, so a load that came late would be caught too.
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_FLOAT_EQ(unit->parameter("cutoff")->value(), 0.6f);
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "[USER]_LD_Cold Lead");
    EXPECT_TRUE(delegate.loaded.empty()) << delegate.loaded.back().first;
    // The stored name of the last preset would be used on the next start, so it must not point to
    // one that failed to load.
    EXPECT_EQ(table->defaults()->stringForKey(QXAudioUnit::kLastPresetKey), "[USER]_LD_Cold Lead");
    const auto marked = table->tableView()->indexPathsForSelectedRows();
    // Exactly one mark: the tapped row must not stay selected next to the old one.
    ASSERT_EQ(marked.size(), 1u);
    // Three factory presets take the numbers 0 to 2, so the first user preset is number 3.
    EXPECT_EQ(table->cellForRowAtIndexPath(*table->tableView(), marked.front())->textLabel()->text(), "3. Cold Lead");
}

// The dump leaves out a preset whose state does not load (it would write the values of the sound
// before it) and names it when it ends.
TEST_F(PresetActionsTestFixture, ParameterDumpSkipsAPresetThatCannotApplyAndNamesIt) {
    // Written last, so every good preset comes before it in the dump.
    ASSERT_TRUE(unit->writePresetWithName("[USER]_LD_Lost", -1));
    ASSERT_TRUE(plat::UserDefaults::openSuite("group.halvarn.tessaryn")->updateObject(QXAudioUnit::kPresetsKey, [](plat::PlistValue& presets) {
        presets.asDictionary()->set("[USER]_LD_Lost", plat::PlistValue(plat::PlistDictionary{{"garbage", 1}}));
        return true;
    }));
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    // The unit still lists the damaged preset: its name is fine, only its state is not.
    const auto presets = unit->factoryPresets();
    table->_exportJUCEFormat();
    // One half second more than there are presets, so the dump can also end and show its alert.
    plat::MainQueue::main().advanceBy(0.5 * static_cast<double>(presets.size() + 1));
    for (const auto& p : presets)
        EXPECT_EQ(std::filesystem::exists(table->dumpPathForPreset(p.name)), p.name != "[USER]_LD_Lost") << p.name;
    ASSERT_NE(alertOf(*table), nullptr);
    EXPECT_EQ(alertOf(*table)->title(), "Dump Parameters");
    const std::string said = alertOf(*table)->message();
    // The heading is followed by one line for each preset left out.
    EXPECT_EQ(said.rfind("Not dumped:\n", 0), 0u) << said;
    EXPECT_NE(said.find("\"[USER]_LD_Lost\""), std::string::npos) << said;
    EXPECT_NE(said.find("full state has no type"), std::string::npos) << said;
    // One line break in the whole text: the heading's own, then a single entry with none after it.
    // A second skipped preset would add another.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

/*
 * Drives the preset menu through its table callbacks on a virtual clock, and checks what gets
 * stored, which alerts come up and whether the menu is still presented when its delegate hears
 * from it. The fixture's unit starts with one user preset. show() presents a menu over a root,
 * tapRow() picks a row and lets a second of queued work run, and choose() answers the alert.
 * show() has to come before the other two, because they dereference the menu it sets.
 */
#include "ui/browsers/QXPresetMenuTableViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/TextField.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/browsers/PresentedController.h"
#include "ui/browsers/QXPresetTableViewController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

class PresetMenuTestDelegate : public QXPresetMenuDelegate {
public:
    explicit PresetMenuTestDelegate(std::function<bool()> menuShown) : menuShown_(std::move(menuShown)) {}
    // Notes the option together with whether the menu was presented at that moment. The two
    // vectors share an index, so a test can tell a report sent before closing from one sent after.
    void presetMenuDidFinishWithOption(int option) override {
        options.push_back(option);
        shownAtReport.push_back(menuShown_());
    }
    std::vector<int> options;
    std::vector<bool> shownAtReport;

private:
    std::function<bool()> menuShown_;
};

class PresetMenuTestFixture : public ::testing::Test {
protected:
    // The clock is made virtual before the unit exists, so work queued by the first preset write
    // runs only when the test says so. A fatal failure here makes gtest skip the test body.
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        unit = std::make_shared<QXAudioUnit>(TZ1Unit::kComponentDescription);
        ASSERT_TRUE(unit->writePresetWithName("[USER]_Mine", -1));
        plat::MainQueue::main().runPending();
    }
    // The window goes first, then two virtual seconds drain what is still queued, so a late
    // callback does not run inside the next test.
    void TearDown() override {
        scene.reset();
        plat::Storyboard::removeAll();
        plat::MainQueue::main().advanceBy(2.0);
    }

    // The menu in a navigation controller presented over a root, as the editor's popover shows it.
    void show(std::shared_ptr<QXPresetMenuTableViewController> m = nullptr) {
        // A test passes its own menu when a flag must be set before the view loads. Calling show()
        // again replaces the whole hierarchy but keeps the unit and the delegate, whose records
        // therefore carry over between cases.
        menu = m ? m : std::make_shared<QXPresetMenuTableViewController>();
        nav = std::make_shared<plat::NavigationController>(menu);
        root = std::make_shared<plat::ViewController>();
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 600, 600});
        scene = std::make_unique<plat::WindowScene>(window);
        scene->setRootViewController(root);
        root->present(nav, false);
        menu->loadViewIfNeeded();
        menu->setAudioUnit(unit);
        menu->setDelegate(&delegate);
    }
    // Also false before the first show(), when there is no navigation controller yet.
    bool menuShown() const { return nav && nav->presentingViewController() != nullptr; }
    // Null when nothing is presented and also when the presented controller is not an alert.
    plat::AlertController* alert() const { return dynamic_cast<plat::AlertController*>(browsers_test::presentedByContainer(*menu)); }
    void choose(const std::string& title, const std::string& text = {}) {
        plat::AlertController* a = alert();
        ASSERT_NE(a, nullptr);
        // Error alerts have no field and the name prompt has one, so one helper answers both. An
        // empty text replaces whatever the field held.
        if (!a->textFields().empty()) a->textFields()[0]->setText(text);
        for (const auto& action : a->actions())
            if (action->title() == title) a->choose(action);
        plat::MainQueue::main().advanceBy(1.0);
    }
    // Calls the selection callback directly; the second of virtual time lets the closing and the
    // report finish.
    void tapRow(int section, int row) {
        menu->didSelectRowAtIndexPath(*menu->tableView(), {section, row});
        plat::MainQueue::main().advanceBy(1.0);
    }

    foundation_test::TemporaryHome home;
    std::shared_ptr<QXAudioUnit> unit;
    std::shared_ptr<QXPresetMenuTableViewController> menu;
    std::shared_ptr<plat::NavigationController> nav;
    std::shared_ptr<plat::ViewController> root;
    std::shared_ptr<plat::Window> window;
    std::unique_ptr<plat::WindowScene> scene;
    // The lambda reads the navigation controller only when a report arrives, so it may be set up
    // before show() has made one.
    PresetMenuTestDelegate delegate{[this] { return menuShown(); }};
};

}  // namespace

TEST_F(PresetMenuTestFixture, SectionsRowsAndTitlesFollowTheSampleFlag) {
    const struct {
        bool samples;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {false, {{"Save", "Save as..."}}},
        {true, {{"Save", "Save as..."}, {"Make Sample from Tapeloop"}}},
    };
    // These menus are never presented and have no unit: the sections depend on the flag alone.
    for (const auto& c : cases) {
        auto m = std::make_shared<QXPresetMenuTableViewController>();
        m->suportsSamples = c.samples;
        plat::TableView& table = *m->tableView();
        ASSERT_EQ(m->numberOfSectionsInTableView(table), static_cast<int>(c.rows.size()));
        for (std::size_t s = 0; s < c.rows.size(); ++s) {
            const int section = static_cast<int>(s);
            EXPECT_EQ(m->titleForHeaderInSection(table, section), std::optional<std::string>(s == 0 ? "Preset" : "Sample"));
            ASSERT_EQ(m->numberOfRowsInSection(table, section), static_cast<int>(c.rows[s].size()));
            for (std::size_t r = 0; r < c.rows[s].size(); ++r)
                EXPECT_EQ(m->cellForRowAtIndexPath(table, {section, static_cast<int>(r)})->textLabel()->text(), c.rows[s][r]);
        }
    }
}

TEST_F(PresetMenuTestFixture, SaveOverwritesAUserPresetAndReportsAfterClosing) {
    show();
    unit->setCurrentPresetWithName("[USER]_Mine");
    tapRow(0, 0);
    EXPECT_FALSE(menuShown());
    EXPECT_EQ(delegate.options, (std::vector<int>{0}));
    // False at the first report means the menu was already gone when the delegate was told.
    EXPECT_EQ(delegate.shownAtReport, (std::vector<bool>{false}));
}

TEST_F(PresetMenuTestFixture, RefusedSaveShowsTheErrorAndClosesBoth) {
    const struct {
        std::optional<std::string> current;
        const char* message;
    } cases[] = {
        {std::nullopt, "No active patch to update."},
        {"[FACTORY]_BS_Sub", "Cannot overwrite factory patches. Choose Save as... to save a new patch."},
    };
    for (const auto& c : cases) {
        // The delegate outlives each case; without the clear the second case would see {0, 0}.
        delegate.options.clear();
        show();
        if (c.current)
            unit->setCurrentPresetWithName(*c.current);
        else
            unit->setCurrentPreset(std::nullopt);
        tapRow(0, 0);
        ASSERT_NE(alert(), nullptr);
        EXPECT_EQ(alert()->title(), "Error");
        EXPECT_EQ(alert()->message(), c.message);
        EXPECT_EQ(delegate.options, (std::vector<int>{0}));  // sent once the alert has appeared
        EXPECT_TRUE(menuShown());
        // One answer closes the alert and the menu under it.
        choose("OK");
        EXPECT_FALSE(menuShown());
    }
}

TEST_F(PresetMenuTestFixture, SaveAsStoresTypedUserPresetsAndRefusesOthers) {
    const struct {
        const char* typed;
        bool stored;
        bool closes;
    } cases[] = {
        {"Warm Pad", true, true},
        {"", false, false},
        {"../../escape", false, false},
        {"line\nbreak", false, false},
    };
    for (const auto& c : cases) {
        delegate.options.clear();
        show();
        // Counted per case, since the first case leaves one more preset behind for the later ones.
        const auto before = unit->factoryPresets().size();
        tapRow(0, 1);
        EXPECT_EQ(delegate.options, (std::vector<int>{0})) << "sent when the prompt appears";
        ASSERT_NE(alert(), nullptr);
        EXPECT_EQ(alert()->title(), "Store Preset");
        choose("OK", c.typed);
        EXPECT_EQ(unit->factoryPresets().size(), before + (c.stored ? 1 : 0)) << c.typed;
        // Only a stored name closes the menu; a refused one leaves it up for another try.
        EXPECT_EQ(menuShown(), !c.closes) << c.typed;
        if (c.stored) {
            EXPECT_EQ(unit->currentPreset(), (std::optional<plat::AudioUnitPreset>{{std::string("[USER]_") + c.typed, -1}}));
        }
    }
    // Looks at the top of the home, where the typed "../../" could have climbed to.
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/escape.aupreset"));
}

TEST_F(PresetMenuTestFixture, MakeSampleClosesThenSendsTwo) {
    auto m = std::make_shared<QXPresetMenuTableViewController>();
    // Set before show(), which loads the view; without it there is no section 1 to tap.
    m->suportsSamples = true;
    show(m);
    tapRow(1, 0);
    EXPECT_EQ(delegate.options, (std::vector<int>{2}));
    EXPECT_EQ(delegate.shownAtReport, (std::vector<bool>{false}));
}

// Save and Save as... that the library cannot store show why and leave the menu where the
// user can try again; nothing is listed.
TEST_F(PresetMenuTestFixture, SavesTheLibraryCannotStoreAreShownNotTakenAsSaved) {
    unit->setCurrentPresetWithName("[USER]_Mine");
    const auto before = unit->factoryPresets().size();
    const std::string folder = home.path() + "/Preferences";
    std::filesystem::rename(folder, folder + ".away");
    { std::ofstream(folder) << "a file where the folder should be"; }

    show();
    tapRow(0, 0);  // Save
    ASSERT_NE(alert(), nullptr);
    // rfind with position 0 yields 0 only for a message that starts with this text; the reason
    // after it is left open.
    EXPECT_EQ(alert()->message().rfind("The preset was not stored: ", 0), 0u) << alert()->message();
    choose("OK");

    show();
    tapRow(0, 1);  // Save as...
    choose("OK", "Full");
    // The name prompt has been answered by now, so this alert is a second one.
    ASSERT_NE(alert(), nullptr) << "the refusal shows";
    EXPECT_EQ(alert()->message().rfind("The preset was not stored: ", 0), 0u) << alert()->message();
    EXPECT_TRUE(menuShown());
    // The plain file must go first: a directory cannot be renamed onto a file.
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);
    EXPECT_EQ(unit->factoryPresets().size(), before);
    EXPECT_EQ(unit->currentPreset()->name, "[USER]_Mine");
}

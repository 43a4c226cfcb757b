/*
 * Runs the preset table against a real audio unit, in a navigation controller inside a window, and
 * checks lists, row texts, selection, stepping and favourites. Each test gets its tables from
 * makeTable, drives them through their data source and selection methods, and reads the outcome
 * from the unit's current preset, the recording delegate, the navigation stack or the stored
 * defaults. Tables made in one test share the unit, the delegate and the temporary home, while
 * nav, window and scene belong to the table made last. The double-tap record and the main queue's
 * clock outlive a single table, so SetUp puts both in a known state before anything else happens.
 */
#include "ui/browsers/QXPresetTableViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <set>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// Records what a table reports, in call order, so that a test can check both the content and the
// number of the calls. The table gets a plain pointer to it, so the object has to live as long as
// events can still arrive.
class PresetTableTestDelegate : public QXPresetTableViewControllerDelegate {
public:
    void presetTableViewControllerDidLoadPreset(const std::string& name, const std::string& shortName,
                                                QXPresetTableViewController&) override {
        // The second string depends on the mode: a normal table passes the row text, such as "0.
        // Drive Bass", and a simple one passes the full preset name.
        loaded.emplace_back(name, shortName);
    }
    void presetTableViewControllerShouldClose() override { ++closes; }
    void presetTableViewControllerDidSelectCategorie(int category) override { categories.push_back(category); }
    std::vector<std::pair<std::string, std::string>> loaded;
    std::vector<int> categories;
    int closes = 0;
};

// Keeps the order of the presets, so that comparing the result with an expected vector checks
// sorting as well as membership.
std::vector<std::string> presetTableTestNames(const std::vector<plat::AudioUnitPreset>& presets) {
    std::vector<std::string> names;
    for (const auto& p : presets) names.push_back(p.name);
    return names;
}

// A real unit of the product's component over a temporary home: the bundle's factory presets,
// which load into it, plus the user presets made here.
class PresetTableTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Time on the main queue moves only as the tests advance it, which lets them place two
        // taps exactly 0.2 or 0.3 seconds apart.
        plat::MainQueue::main().useVirtualClock();
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        // The record belongs to the class and not to a table, so without this a tap from an
        // earlier test could count as the first half of a double tap here.
        QXPresetTableViewController::resetDoubleTapRecord();
        unit = std::make_shared<QXAudioUnit>(TZ1Unit::kComponentDescription);
        // The four names cover the cases the lists tell apart: a category of the bundle's table
        // (LD), one found only in the built-in table (PD), a user marker without a category, and a
        // name with no marker at all. A failed write ends SetUp, and the test body is then not
        // run.
        for (const char* name : {"[USER]_LD_Warm Pad", "[USER]_PD_Soft Pad", "[USER]_Plain", "Loose"})
            ASSERT_TRUE(unit->writePresetWithName(name, -1)) << name;
        // Runs what making the unit and writing the presets may have queued, so that it does not
        // land in the middle of a test.
        plat::MainQueue::main().runPending();
    }
    void TearDown() override {
        // The scene goes first. Advancing the clock then runs work due within two seconds while
        // the unit, the window and the delegate still exist, since the fixture's members are
        // destroyed only after TearDown.
        scene.reset();
        plat::MainQueue::main().advanceBy(2.0);
        plat::MainQueue::main().useVirtualClock();
    }

    // A table of the kind in a navigation controller in a window, loaded, with the unit.
    std::shared_ptr<QXPresetTableViewController> makeTable(std::int64_t kind, std::int64_t category = 0, bool simple = false,
                                                           bool builtIn = false) {
        // The kind, category and mode are set before the view loads, so the table loads with its
        // final settings. Changing them after loadViewIfNeeded would test a different path.
        auto table = std::make_shared<QXPresetTableViewController>();
        table->tableViewSource = kind;
        table->currentCategory = category;
        table->simpleMode = simple;
        // Keeps the table's documents inside the temporary home, away from those of the person
        // running the tests.
        table->documentsDirectory = home.path() + "/Documents";
        // Replaces the controller, window and scene of an earlier makeTable call. The earlier
        // table itself lives on as long as the test holds its pointer.
        nav = std::make_shared<plat::NavigationController>(table);
        window = std::make_shared<plat::Window>(plat::Rect{0, 0, 500, 2400});
        scene = std::make_unique<plat::WindowScene>(window);
        scene->setRootViewController(nav);
        table->loadViewIfNeeded();
        // Passing no dictionary swaps the bundle's categories for the built-in ones. This comes
        // before the unit is set, so the presets are sorted into the right categories from the
        // start.
        if (builtIn) table->setCategories(std::nullopt);
        table->setAudioUnit(unit);
        table->setDelegate(&delegate);
        // Lays the table out now, before a test asks the table view for its rows and cells.
        window->layoutIfNeeded();
        return table;
    }

    // Asks the controller itself for a cell per row instead of reading the cells on screen, so
    // rows outside the visible area are covered too.
    std::vector<std::string> shownTexts(QXPresetTableViewController& table, int section = 0) {
        std::vector<std::string> texts;
        for (int r = 0; r < table.tableView()->numberOfRowsInSection(section); ++r) {
            auto cell = table.cellForRowAtIndexPath(*table.tableView(), {section, r});
            texts.push_back(cell->textLabel()->text());
        }
        return texts;
    }

    // Declared first, so that it is built before the members that depend on its directory and
    // destroyed after them.
    foundation_test::TemporaryHome home;
    std::shared_ptr<QXAudioUnit> unit;
    std::shared_ptr<plat::NavigationController> nav;
    std::shared_ptr<plat::Window> window;
    std::unique_ptr<plat::WindowScene> scene;
    PresetTableTestDelegate delegate;
};

}  // namespace

TEST_F(PresetTableTestFixture, CategoryTablesOrderTitlesNumbersByValueAndFallBack) {
    auto table = makeTable(QXPresetTableViewController::kCategoryList);
    // The bundle's table: ordered by title, then "Other" for the presets that carry no category
    // of it ("[USER]_Plain", "[USER]_PD_Soft Pad", ...), so every preset is reached.
    EXPECT_EQ(shownTexts(*table),
              (std::vector<std::string>{"Athmo", "Bass", "Drum", "Effects", "Lead", "Sequenced", "Templates", "Other"}));
    // A category number is an index into the sorted titles, so 0 is Athmo with its prefix AT. The
    // seven categories take 0 to 6 and "Other" takes 7, which leaves 8 without a title.
    EXPECT_EQ(table->_prefixForCategory(0), std::optional<std::string>("AT"));
    EXPECT_EQ(table->_titleForCategory(7), std::optional<std::string>("Other"));
    EXPECT_EQ(table->_titleForCategory(8), std::nullopt);
    EXPECT_EQ(table->_prefixForCategory(8), std::optional<std::string>("USER"));  // built-in column beyond the table
    auto other = makeTable(QXPresetTableViewController::kCategoryPresets, 7);
    for (const auto& p : other->_itemsForCategory(7)) {
        SCOPED_TRACE(p.name);
        // The prefix is searched for between underscores, as in "_LD_". "[USER]_PD_Soft Pad"
        // passes because PD is not a prefix of the bundle's table.
        for (const std::string& prefix : table->categoryPrefixes())
            EXPECT_EQ(p.name.find("_" + prefix + "_"), std::string::npos);
    }
    const auto otherNames = other->_itemsForCategory(7);
    // The loop above would also pass on an empty list, so this makes sure that the category really
    // holds a preset.
    EXPECT_TRUE(std::any_of(otherNames.begin(), otherNames.end(), [](const auto& p) { return p.name == "[USER]_Plain"; }));

    // Numbers inside titles compare by value.
    table->setCategories(plat::PlistDictionary{{"B10", "Bank 10"}, {"B2", "Bank 2"}, {"B1", "Bank 1"}});
    // Compared as plain text, "Bank 10" would come before "Bank 2". The prefixes follow the order
    // of their titles, whatever order the dictionary has.
    EXPECT_EQ(table->categoryPrefixes(), (std::vector<std::string>{"B1", "B2", "B10"}));
    // Three given categories plus the added "Other" make four.
    EXPECT_EQ(table->numberOfCategories(), 4);

    table->setCategories(std::nullopt);
    EXPECT_EQ(shownTexts(*table),
              (std::vector<std::string>{"All", "Poly", "Lead", "Bass", "Pad", "Rhythmic", "Atmospheric", "Templates", "User"}));
    const struct {
        std::int64_t category;
        // "All" has a title but no prefix, because it does not filter by name. With the built-in
        // table in use, numbers outside 0 to 8, such as 9 and -1, give neither.
        std::optional<std::string> prefix, title;
    } builtIn[] = {{0, std::nullopt, "All"}, {2, "LD", "Lead"}, {8, "USER", "User"}, {9, std::nullopt, std::nullopt}, {-1, std::nullopt, std::nullopt}};
    for (const auto& c : builtIn) {
        EXPECT_EQ(table->_prefixForCategory(c.category), c.prefix) << c.category;
        EXPECT_EQ(table->_titleForCategory(c.category), c.title) << c.category;
    }
}

TEST_F(PresetTableTestFixture, ListsPerKindCategoryAndTable) {
    // The user preset sorts after the factory ones because the full names are compared, markers
    // included.
    const std::vector<std::string> lead{"[FACTORY]_LD_FM Whistle", "[FACTORY]_LD_Saw Lead", "[FACTORY]_LD_Square Lead",
                                        "[USER]_LD_Warm Pad"};
    const struct {
        // The number means something different in each table: 4 is Lead in the bundle's table and
        // Pad in the built-in one, where Lead is 2. That is why the first two cases expect the
        // same list.
        std::int64_t kind, category;
        bool builtIn;
        std::vector<std::string> expected;  // empty: checked by size below
        std::size_t size;
    } cases[] = {
        {QXPresetTableViewController::kCategoryPresets, 4, false, lead, 4},
        {QXPresetTableViewController::kCategoryPresets, 2, true, lead, 4},
        {QXPresetTableViewController::kCategoryPresets, 4, true, {"[USER]_PD_Soft Pad"}, 1},
        {QXPresetTableViewController::kCategoryPresets, 8, true, {"[USER]_LD_Warm Pad", "[USER]_PD_Soft Pad", "[USER]_Plain"}, 3},
        {QXPresetTableViewController::kCategoryPresets, 0, true, {}, 28},  // category 0 lists everything
        {QXPresetTableViewController::kCategoryPresets, 9, true, {}, 0},
        {QXPresetTableViewController::kFactoryList, 4, false, {"[FACTORY]_LD_FM Whistle", "[FACTORY]_LD_Saw Lead", "[FACTORY]_LD_Square Lead"}, 3},
        {QXPresetTableViewController::kUserList, 4, false, {"[USER]_LD_Warm Pad"}, 1},
        {QXPresetTableViewController::kFavourites, 4, false, {}, 0},
    };
    for (const auto& c : cases) {
        auto table = makeTable(c.kind, c.category, false, c.builtIn);
        const auto items = presetTableTestNames(table->_itemsForCategory(c.category));
        // The size is checked in every case, since an empty expected list stands for both 28
        // presets and none. The 28 are 24 factory presets and the four written in SetUp. The
        // built-in User category has only three, because "Loose" lacks the "[USER]" marker.
        EXPECT_EQ(items.size(), c.size) << c.kind << "/" << c.category;
        if (!c.expected.empty()) {
            EXPECT_EQ(items, c.expected) << c.kind << "/" << c.category;
        }
    }
    // A name with neither marker is in both the factory and the user list.
    auto table = makeTable(QXPresetTableViewController::kFactoryList);
    const auto factory = presetTableTestNames(table->_factoryPresets());
    const auto user = presetTableTestNames(table->_userPresets());
    EXPECT_NE(std::find(factory.begin(), factory.end(), "Loose"), factory.end());
    EXPECT_NE(std::find(user.begin(), user.end(), "Loose"), user.end());
    // The 24 presets marked as factory plus "Loose" make 25, and the three marked as user plus
    // "Loose" make 4. The two lists add up to 29, one more than the 28 presets, because "Loose" is
    // in both.
    EXPECT_EQ(factory.size(), 25u);
    EXPECT_EQ(user.size(), 4u);
}

TEST_F(PresetTableTestFixture, RowTextsAndDetailsPerKind) {
    auto bass = makeTable(QXPresetTableViewController::kCategoryPresets, 1);
    // The marker and the category prefix are dropped and the row number, counted from 0, is put in
    // front: "[FACTORY]_BS_Drive Bass" becomes "0. Drive Bass". The marker reappears without its
    // brackets as the detail text.
    EXPECT_EQ(shownTexts(*bass), (std::vector<std::string>{"0. Drive Bass", "1. FM Bass", "2. Pluck Bass", "3. Sub"}));
    EXPECT_EQ(bass->cellForRowAtIndexPath(*bass->tableView(), {0, 3})->detailTextLabel()->text(), "FACTORY");
    auto lead = makeTable(QXPresetTableViewController::kCategoryPresets, 4);
    EXPECT_EQ(lead->cellForRowAtIndexPath(*lead->tableView(), {0, 3})->textLabel()->text(), "3. Warm Pad");
    EXPECT_EQ(lead->cellForRowAtIndexPath(*lead->tableView(), {0, 3})->detailTextLabel()->text(), "USER");

    auto simple = makeTable(QXPresetTableViewController::kUserList, 0, true);
    // Simple mode strips the marker but keeps the category, so "[USER]_LD_Warm Pad" reads "LD_Warm
    // Pad". A name without a marker is shown whole.
    EXPECT_EQ(shownTexts(*simple), (std::vector<std::string>{"0. LD_Warm Pad", "1. PD_Soft Pad", "2. Plain", "3. Loose"}));

    // Every category of the bundle's table in a section of its own, under its title, each preset
    // once: the seven categories, then "Other" for the presets of none of them.
    auto sectioned = makeTable(QXPresetTableViewController::kSectionedList);
    const int sections = sectioned->tableView()->numberOfSections();
    ASSERT_EQ(sections, sectioned->numberOfCategories());
    EXPECT_EQ(sectioned->titleForHeaderInSection(*sectioned->tableView(), 0), std::optional<std::string>("Athmo"));
    EXPECT_EQ(shownTexts(*sectioned, 0).front(), "0. Glass Cathedral");
    EXPECT_EQ(sectioned->titleForHeaderInSection(*sectioned->tableView(), sections - 1), std::optional<std::string>("Other"));
    // A multiset keeps duplicates, so a preset listed in two sections makes the comparison below
    // fail. A plain set would hide it.
    std::multiset<std::string> listed;
    for (int section = 0; section < sections; ++section) {
        // A missing title is turned into an empty one, so both fail the same check.
        EXPECT_FALSE(sectioned->titleForHeaderInSection(*sectioned->tableView(), section).value_or("").empty()) << section;
        for (int row = 0; row < sectioned->tableView()->numberOfRowsInSection(section); ++row)
            listed.insert(sectioned->identifierForRowAtIndexPath(*sectioned->tableView(), {section, row}).value_or(""));
    }
    std::multiset<std::string> all;
    for (const auto& p : unit->factoryPresets()) all.insert(p.name);
    EXPECT_EQ(listed, all);
}

TEST_F(PresetTableTestFixture, CategoryRowOfUserListOpensTheCategoryItShows) {
    auto table = makeTable(QXPresetTableViewController::kUserList);
    // Row 4 must read "Lead" before it is chosen, as the point is that the opened table matches
    // the row that was shown.
    EXPECT_EQ(shownTexts(*table)[4], "Lead");
    table->didSelectRowAtIndexPath(*table->tableView(), {0, 4});
    // The stack holds the first table and the one just opened. The opened table takes over the
    // unit and the delegate, so presets chosen there load and report as before.
    ASSERT_EQ(nav->viewControllers().size(), 2u);
    auto opened = std::dynamic_pointer_cast<QXPresetTableViewController>(nav->viewControllers().back());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->title(), "Lead");
    EXPECT_EQ(opened->audioUnit(), unit);
    EXPECT_EQ(opened->delegate(), &delegate);
    // Row 0 opens category 0, which lists presets rather than the categories again.
    opened->loadViewIfNeeded();
    // Lead holds four presets, but three are factory ones. The opened table keeps to user presets
    // because it was opened from the user list.
    EXPECT_EQ(presetTableTestNames(opened->_itemsForCategory(opened->currentCategory)), (std::vector<std::string>{"[USER]_LD_Warm Pad"}));
    // Chosen on the first table again, although another is already on top. The newest controller
    // is therefore taken from the end of the stack, whatever its depth.
    table->didSelectRowAtIndexPath(*table->tableView(), {0, 0});
    auto athmo = std::dynamic_pointer_cast<QXPresetTableViewController>(nav->viewControllers().back());
    ASSERT_TRUE(athmo);
    EXPECT_EQ(athmo->title(), "Athmo");
    // Zero rows also shows that the categories are not listed a second time, as that would give
    // eight.
    EXPECT_EQ(athmo->tableView()->numberOfRowsInSection(0), 0);  // no user preset in AT
}

TEST_F(PresetTableTestFixture, SimpleModeCategoryPresetsShowAndLoadTheListTheyCount) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 4, true);
    // Simple mode still counts factory and user presets together, so row 3 exists and is the user
    // preset after the three factory ones.
    ASSERT_EQ(table->tableView()->numberOfRowsInSection(0), 4);
    EXPECT_EQ(shownTexts(*table)[3], "3. LD_Warm Pad");
    table->didSelectRowAtIndexPath(*table->tableView(), {0, 3});
    // The row has to load the preset whose text it shows. If the texts and the selection used
    // different lists, row 3 would load something else.
    EXPECT_EQ(unit->currentPreset()->name, "[USER]_LD_Warm Pad");
    ASSERT_EQ(delegate.loaded.size(), 1u);
    EXPECT_EQ(delegate.loaded[0].second, "[USER]_LD_Warm Pad");  // simple mode reports the full name
}

TEST_F(PresetTableTestFixture, DoubleTapIsSharedAcrossTablesAndTimedOnTheVirtualClock) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 1);
    int posted = 0;
    // Counts the notification from whichever table posts it, which is needed further down for a
    // table that has no delegate.
    auto observer = plat::NotificationCenter::defaultCenter().addObserver(QXPresetTableViewController::kDidDoubleTapNotification, nullptr,
                                                                          [&](const plat::Notification&) { ++posted; });
    auto& clock = plat::MainQueue::main();
    auto choose = [&](QXPresetTableViewController& t, int row) { t.didSelectRowAtIndexPath(*t.tableView(), {0, row}); };
    clock.advanceBy(1.0);
    // The first choice loads the preset and reports it, but closes nothing.
    choose(*table, 0);
    EXPECT_EQ(delegate.loaded.back(), (std::pair<std::string, std::string>{"[FACTORY]_BS_Drive Bass", "0. Drive Bass"}));
    clock.advanceBy(0.2);
    // The same row again after 0.2 seconds makes a double tap, and the delegate is asked to close.
    choose(*table, 0);
    EXPECT_EQ(delegate.closes, 1);
    clock.advanceBy(0.2);
    choose(*table, 0);  // third tap 0.2 s after the second: again
    EXPECT_EQ(delegate.closes, 2);
    clock.advanceBy(0.1);
    // Soon enough after the last tap, but on a different row, so it only starts a new record.
    choose(*table, 1);  // another row
    EXPECT_EQ(delegate.closes, 2);
    clock.advanceBy(0.3);
    // The interval has to be shorter than 0.3 seconds. A tap that comes too late still becomes the
    // new record, which is what lets the tap in the other table below complete a double tap.
    choose(*table, 1);  // 0.3 s is too late
    EXPECT_EQ(delegate.closes, 2);

    // The record is shared: the same row in another table counts.
    auto other = std::make_shared<QXPresetTableViewController>();
    other->tableViewSource = QXPresetTableViewController::kCategoryPresets;
    other->currentCategory = 1;
    // This table has no delegate and no window, so its double tap shows in the notification count
    // and not in closes. The two earlier double taps and this one make three.
    other->setAudioUnit(unit);
    clock.advanceBy(0.1);
    choose(*other, 1);
    EXPECT_EQ(posted, 3);

    // While editing, a choice neither loads nor counts.
    const auto loads = delegate.loaded.size();
    table->tableView()->setEditing(true);
    // Only 0.1 seconds after a tap on the same row, so this would be a double tap if the table
    // were not being edited.
    clock.advanceBy(0.1);
    choose(*table, 1);
    EXPECT_EQ(delegate.loaded.size(), loads);
    EXPECT_EQ(posted, 3);
}

TEST_F(PresetTableTestFixture, SteppingStopsAtTheEnds) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 1);
    EXPECT_FALSE(table->selectPreviousPreset(nullptr));  // nothing selected: row 0, nothing above
    EXPECT_TRUE(table->selectNextPreset(nullptr));       // nothing selected: row 1
    // Stepping moves the visible selection and loads the preset, and both have to agree.
    EXPECT_EQ(table->tableView()->indexPathForSelectedRow(), (std::optional<plat::IndexPath>{{0, 1}}));
    EXPECT_EQ(unit->currentPreset()->name, "[FACTORY]_BS_FM Bass");
    table->selectLast();
    EXPECT_EQ(unit->currentPreset()->name, "[FACTORY]_BS_Sub");
    // At the last row stepping returns false and leaves the selection on row 3. It does not wrap
    // around to row 0.
    EXPECT_FALSE(table->selectNextPreset(nullptr));
    EXPECT_EQ(table->tableView()->indexPathForSelectedRow(), (std::optional<plat::IndexPath>{{0, 3}}));
    EXPECT_TRUE(table->selectPreviousPreset(nullptr));
    EXPECT_EQ(unit->currentPreset()->name, "[FACTORY]_BS_Pluck Bass");
    table->selectFirst();
    EXPECT_EQ(unit->currentPreset()->name, "[FACTORY]_BS_Drive Bass");

    // An empty list: nothing to select.
    auto favourites = makeTable(QXPresetTableViewController::kFavourites);
    favourites->selectFirst();
    favourites->selectLast();
    EXPECT_FALSE(favourites->selectNextPreset(nullptr));
    // The empty table uses the same unit, so the unchanged preset proves that none of the calls
    // above loaded anything.
    EXPECT_EQ(unit->currentPreset()->name, "[FACTORY]_BS_Drive Bass");
}

TEST_F(PresetTableTestFixture, FavouritesKeepOrderAndStarsToggleTheRowsPreset) {
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 1);
    // Reads the stored array itself and not a table's view of it, so the order checked is the one
    // that is saved. A missing key counts as an empty list.
    auto favs = [&] {
        std::vector<std::string> names;
        for (const auto& v : table->defaults()->arrayForKey(QXPresetTableViewController::kFavsKey).value_or(plat::PlistArray{}))
            names.emplace_back(*v.asString());
        return names;
    };
    table->favPreset({"A", 0});
    table->favPreset({"B", 0});
    table->favPreset({"C", 0});
    // Marking a name a second time removes it. Marking it once more appends it at the end and does
    // not restore its old place: A, B, C becomes A, C and then A, C, B.
    table->favPreset({"B", 0});
    EXPECT_EQ(favs(), (std::vector<std::string>{"A", "C"}));
    table->favPreset({"B", 0});
    EXPECT_EQ(favs(), (std::vector<std::string>{"A", "C", "B"}));

    // A star tap marks the row's preset; the favourites list then shows it, in list order, without a star.
    auto cell = std::dynamic_pointer_cast<QXPresetTableViewPresetCell>(table->tableView()->cellForRowAtIndexPath({0, 3}));
    ASSERT_TRUE(cell);
    // The table listens to its own cells, so the star tap below ends up in favPreset for the
    // preset of that row.
    ASSERT_EQ(cell->delegate(), table.get());
    cell->didTapFavButton();
    EXPECT_EQ(favs().back(), "[FACTORY]_BS_Sub");
    auto favourites = makeTable(QXPresetTableViewController::kFavourites);
    // The stored list also holds A, C and B, but the unit has no presets of those names, so only
    // "Sub" gets a row, numbered 0.
    EXPECT_EQ(shownTexts(*favourites), (std::vector<std::string>{"0. Sub"}));
    EXPECT_TRUE(std::dynamic_pointer_cast<QXPresetTableViewPresetCell>(favourites->tableView()->cellForRowAtIndexPath({0, 0}))
                    ->favButton()
                    ->isHidden());

    // No star in the sectioned list and in simple mode.
    for (auto [kind, simple] : {std::pair{QXPresetTableViewController::kSectionedList, false}, std::pair{QXPresetTableViewController::kUserList, true}}) {
        auto t = makeTable(kind, 0, simple);
        auto c = std::dynamic_pointer_cast<QXPresetTableViewPresetCell>(t->tableView()->cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(c) << kind;
        // Without a delegate a tap on the star has no one to reach, so a row of these tables
        // cannot change the favourites.
        EXPECT_EQ(c->delegate(), nullptr) << kind;
    }
}

// Several processes marking favourites at once keep every one of them.
TEST_F(PresetTableTestFixture, FavouritesMarkedFromSeveralProcessesAtOnceAreAllKept) {
    constexpr int kProcesses = 4;
    constexpr int kMarks = 12;
    // Each marker forks before any table lays out text and makes its own: the text engine starts
    // worker threads, and a fork while one of them holds the allocator's lock leaves the child
    // waiting on that lock for ever.
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The temporary home was made before the fork, so the children and the parent all work on
        // the same stored favourites.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child marks its favourites and leaves with _exit, so it runs neither the fixture's
        // teardown nor the rest of the tests, which belong to the parent.
        if (pid == 0) {
            auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 1);
            // Every name is different, from F0_0 to F3_11, because favPreset toggles: a name used
            // twice would be removed again and spoil the count.
            for (int i = 0; i < kMarks; ++i) table->favPreset({"F" + std::to_string(p) + "_" + std::to_string(i), 0});
            ::_exit(0);
        }
        children.push_back(pid);
    }
    // All children have to finish before the parent counts, or marks still being written would
    // look lost. A child that crashed or was killed is caught by its exit status.
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto table = makeTable(QXPresetTableViewController::kCategoryPresets, 1);
    int kept = 0;
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kMarks; ++i) kept += table->isFavourite("F" + std::to_string(p) + "_" + std::to_string(i)) ? 1 : 0;
    // Four processes with twelve marks each make 48. If one process wrote back a list it had read
    // before another's change, the count would be lower.
    EXPECT_EQ(kept, kProcesses * kMarks);
}

// The sample browser over the shared sample library: the container scan, cell texts, drag
// items, swipe rules, imports and their notifications, deletes through the library (never of
// bundle samples), the delegate outside edit mode, and the share sheet of a selection.
#include "ui/browsers/QXSampleTableViewController.h"

#include "engine/blocks/QXSampleLibrary.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/controller/ActivityViewController.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/NavigationController.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"
#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Keeps the reported names in order, so a test can tell that a selection was reported once, or
// that a later one was not reported at all.
class SampleBrowserTestDelegate : public QXSampleTableViewControllerDelegate {
public:
    std::vector<std::string> names;
    void sampleTableViewControllerDidSelectSampleWithName(QXSampleTableViewController&, const std::string& name) override {
        names.push_back(name);
    }
};

class SampleBrowserTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Resolved here, after the temporary home is in place, because the home is a member and
        // exists before SetUp runs. The result is dereferenced directly, so the bundle must name a
        // group that has a container.
        container = *plat::Paths::appGroupContainer(plat::Bundle::main().platformAppGroupIdentifier());
        browser = std::make_shared<QXSampleTableViewController>();
        browser->setDelegate(&delegate);
        nav = std::make_shared<plat::NavigationController>(browser);
    }
    // Kept apart from SetUp so that a test can put files into the container first and have them
    // listed when the browser appears.
    void show() {
        scene.scene->setRootViewController(nav);
        scene.render();
    }
    // Writes mono, 44100 Hz, 16 bit unless told otherwise. Only the test that reads the format
    // from a cell passes other values.
    void wav(const std::string& path, int channels = 1, std::uint32_t rate = 44100, int bits = 16) {
        testing_wav::writeWav(path, testing_wav::spec([&](testing_wav::WavSpec& s) {
                                  s.channels = channels;
                                  s.sampleRate = rate;
                                  s.bits = bits;
                              }));
    }
    // The order is that of the library's list, which is also the order of the rows, so an index
    // into this result can be used as a row number.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const QXSample* s : browser->library()->sampleList()) out.push_back(s->name);
        return out;
    }
    // Leaves out the samples that come with the bundle, so the expected lists hold just the files
    // a test has added.
    std::vector<std::string> importedNames() const {
        std::vector<std::string> out;
        for (const QXSample* s : browser->library()->sampleList())
            if (!s->factory) out.push_back(s->name);
        return out;
    }
    // Rows shift whenever a sample is added or deleted, so look a row up right before using it.
    // Gives -1 for a name that is not listed. The names are kept in a local copy because both
    // iterators must point into the same vector.
    int rowOf(const std::string& name) const {
        const auto n = names();
        const auto it = std::find(n.begin(), n.end(), name);
        return it == n.end() ? -1 : static_cast<int>(it - n.begin());
    }
    // Gives -1 when the library has no bundle samples, so callers have to check the result or rely
    // on there being one.
    int firstFactoryRow() const {
        const auto& list = browser->library()->sampleList();
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i]->factory) return static_cast<int>(i);
        return -1;
    }

    // Comes first so that the directories exist before the browser is made and are still there
    // while it is destroyed.
    foundation_test::TemporaryHome home;
    controller_test::SceneFixture scene;
    std::string container;
    SampleBrowserTestDelegate delegate;
    std::shared_ptr<QXSampleTableViewController> browser;
    std::shared_ptr<plat::NavigationController> nav;
};

}  // namespace

TEST_F(SampleBrowserTestFixture, ScanCellsDragAndSwipeRules) {
    wav(container + "/kick.wav", 2, 48000, 24);
    wav(container + "/loop.wav.bak");  // ".wav" inside the name counts
    wav(container + "/SNARE.WAV");     // the scan is case-sensitive
    wav(container + "/.hidden.wav");
    foundation_test::writeFile(container + "/notes.txt", "text");
    show();
    EXPECT_EQ(browser->groupIdentifier(), plat::Bundle::main().platformAppGroupIdentifier());
    // Of the five files, two are listed. "SNARE.WAV" fails on its upper-case ending, ".hidden.wav"
    // on its leading dot although it contains ".wav", and "notes.txt" on its name.
    EXPECT_EQ(importedNames(), (std::vector<std::string>{"kick.wav", "loop.wav.bak"}));
    const auto all = names();
    // Bundle samples and imported ones are sorted together as one list, not in two groups.
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    plat::TableView& table = *browser->tableView();
    ASSERT_EQ(table.numberOfRowsInSection(0), static_cast<int>(all.size()));

    const int kick = rowOf("kick.wav");
    // The pointer belongs to the library and is used only until the sample is deleted below.
    const QXSample* sample = browser->sampleAtRow(kick);
    auto cell = browser->cellForRowAtIndexPath(table, {0, kick});
    EXPECT_EQ(cell->textLabel()->text(), "kick.wav (ID:" + std::to_string(sample->id) + ")");
    ASSERT_NE(cell->detailTextLabel(), nullptr);
    // These are the values kick.wav was written with, so the text comes from the file itself and
    // not from defaults.
    EXPECT_EQ(cell->detailTextLabel()->text(), "2ch @ 48000Hz 24bit");

    const auto drag = browser->itemsForBeginningDragSession({0, kick});
    ASSERT_EQ(drag.size(), 1u);
    EXPECT_EQ(drag[0].filePath, container + "/kick.wav");
    EXPECT_EQ(drag[0].suggestedName, "kick.wav");
    // A row past the end of the list gives no drag items instead of failing.
    EXPECT_TRUE(browser->itemsForBeginningDragSession({0, 9999}).empty());

    const int factory = firstFactoryRow();
    ASSERT_GE(factory, 0) << "the bundle has samples";
    // A bundle sample cannot be edited, so it is never offered the delete action that the imported
    // one gets.
    EXPECT_FALSE(browser->canEditRowAtIndexPath(table, {0, factory}));
    EXPECT_TRUE(browser->canEditRowAtIndexPath(table, {0, kick}));
    const auto actions = browser->editActionsForRowAtIndexPath(table, {0, kick});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].title, "Delete");
    EXPECT_EQ(actions[0].style, plat::TableViewRowAction::Style::destructive);

    // The swipe deletes at once, through the library: file and row go together.
    actions[0].handler(actions[0], {0, kick});
    EXPECT_FALSE(fs::exists(container + "/kick.wav"));
    EXPECT_EQ(importedNames(), std::vector<std::string>{"loop.wav.bak"});
    // Compared with the count taken before the delete, so exactly one row has gone and the bundle
    // samples are all still there.
    EXPECT_EQ(table.numberOfRowsInSection(0), static_cast<int>(all.size()) - 1);
    // The table's own delete commit goes through the library too.
    browser->commitEditingStyle(table, plat::TableViewCellEditingStyle::remove, {0, rowOf("loop.wav.bak")});
    EXPECT_FALSE(fs::exists(container + "/loop.wav.bak"));
    EXPECT_TRUE(importedNames().empty());
    EXPECT_EQ(table.numberOfRowsInSection(0), static_cast<int>(names().size()));
}

TEST_F(SampleBrowserTestFixture, ImportCopiesEachFileAndAnnouncesIt) {
    show();
    int succeeded = 0, failed = 0;
    auto ok = plat::NotificationCenter::defaultCenter().addObserver(
        QXSampleTableViewController::kImportSucceededNotification, nullptr, [&](const plat::Notification&) { ++succeeded; });
    auto bad = plat::NotificationCenter::defaultCenter().addObserver(
        QXSampleTableViewController::kImportFailedNotification, nullptr, [&](const plat::Notification&) { ++failed; });
    const std::string source = home.path() + "/picked";
    fs::create_directories(source);
    // Picked out of alphabetical order, so the sorted result at the end cannot simply be the order
    // of the import.
    for (const char* n : {"c.wav", "a.wav", "b.wav"}) wav(source + "/" + n);
    // Written after the browser has appeared, and not readable as a sample, so the library does
    // not list it. The import of a.wav must fail on the file in the container, not on a listed
    // name.
    foundation_test::writeFile(container + "/a.wav", "old bytes");  // a name already there

    // The picker: WAV only, several files at once.
    browser->importSamples(nullptr);
    auto* picker = dynamic_cast<plat::DocumentPickerViewController*>(nav->presentedViewController());
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->mode(), plat::DocumentPickerMode::import);
    EXPECT_TRUE(picker->allowsMultipleSelection());
    // Hands over the paths as the picker would after the user's choice. The picker is then
    // dismissed before the queued work runs.
    browser->documentPickerDidPickDocuments(*picker, {source + "/c.wav", source + "/a.wav", source + "/b.wav"});
    nav->dismiss(false);
    // Drops what was logged so far, so that the search below sees only lines written while the
    // main queue runs.
    foundation_test::takeDiagnostics();
    plat::MainQueue::main().runPending();
    // One notification is sent per file and not per pick: c.wav and b.wav succeed, a.wav fails,
    // and the failure does not stop b.wav, which comes after it.
    EXPECT_EQ(succeeded, 2);
    EXPECT_EQ(failed, 1);
    bool loggedError = false;
    // A search from position 0 that has to match at 0 tests whether the line starts with the text.
    // One such line is enough.
    for (const auto& line : foundation_test::takeDiagnostics()) loggedError |= line.rfind("[IMPORT] Error: ", 0) == 0;
    EXPECT_TRUE(loggedError);
    EXPECT_EQ(foundation_test::readFile(container + "/a.wav"), "old bytes");  // the old file stays
    EXPECT_EQ(foundation_test::readFile(container + "/b.wav"), foundation_test::readFile(source + "/b.wav"));
    // Each success rescanned the container; "a.wav" stands as the old, unreadable file did: not listed.
    EXPECT_EQ(importedNames(), (std::vector<std::string>{"b.wav", "c.wav"}));
    for (const auto& e : fs::directory_iterator(container))
        EXPECT_NE(e.path().filename().string()[0], '.') << "no staging file left";
}

// Files the library would not list are refused before anything reaches the container: one it
// cannot read, one named as a listed sample, one with no ".wav" in its name. The reasons show
// together, on the browser; a good file picked with them is listed.
TEST_F(SampleBrowserTestFixture, RefusedImportsLeaveNoFileBehindAndShowTheirReasonsTogether) {
    show();
    // A file under this name will collide with a bundle sample that is already listed. Were there
    // none, the row of -1 would turn into a huge index and at() would throw.
    const std::string factory = browser->library()->sampleList().at(static_cast<std::size_t>(firstFactoryRow()))->name;
    const std::string source = home.path() + "/picked";
    fs::create_directories(source);
    // The name would be accepted, so only the content can be the reason for refusing this one.
    foundation_test::writeFile(source + "/noise.wav", "not a wave file at all");
    wav(source + "/" + factory);
    // The content is a valid sample, so only the upper-case ending can be the reason. The good
    // file is picked last to show that earlier refusals do not end the import.
    wav(source + "/beat.WAV");
    wav(source + "/good.wav");
    browser->importSamples(nullptr);
    auto* picker = dynamic_cast<plat::DocumentPickerViewController*>(nav->presentedViewController());
    ASSERT_NE(picker, nullptr);
    browser->documentPickerDidPickDocuments(
        *picker, {source + "/noise.wav", source + "/" + factory, source + "/beat.WAV", source + "/good.wav"});
    nav->dismiss(false);
    plat::MainQueue::main().runPending();
    // Gives the scene a second to finish the picker's dismissal and to bring up the alert before
    // it is looked for.
    scene.advance(1.0);

    // The bundle's own sample of that name does not matter here, since only the container is
    // checked.
    for (const std::string& name : std::vector<std::string>{"noise.wav", factory, "beat.WAV"})
        EXPECT_FALSE(fs::exists(container + "/" + name)) << name << " left in the container";
    EXPECT_EQ(importedNames(), std::vector<std::string>{"good.wav"});
    auto* alert = dynamic_cast<plat::AlertController*>(nav->presentedViewController());
    ASSERT_NE(alert, nullptr) << "the refusals are not shown";
    // Looks for each reason within the one message, so their order and the text around them are
    // left open.
    for (const std::string& part : std::vector<std::string>{"cannot read \"noise.wav\"", "\"" + factory + "\" is in the library already",
                                                          "\"beat.WAV\" is not a WAV file"})
        EXPECT_NE(alert->message().find(part), std::string::npos) << alert->message();
}

TEST_F(SampleBrowserTestFixture, SelectionDeletesOnlyImportedSamplesAndTellsTheDelegateOutsideEditMode) {
    for (const char* n : {"x.wav", "m.wav", "b.wav"}) wav(container + "/" + n);
    show();
    plat::TableView& table = *browser->tableView();

    // Outside edit mode a selection reports the name; in edit mode it does not.
    browser->selectRowForSample(browser->sampleAtRow(rowOf("m.wav")));
    EXPECT_EQ(delegate.names, std::vector<std::string>{"m.wav"});
    ASSERT_TRUE(table.indexPathForSelectedRow());
    EXPECT_EQ(table.indexPathForSelectedRow()->row, rowOf("m.wav"));
    // A sample the library does not know has no row. Asking for it clears the selection that m.wav
    // had, and does not keep it.
    QXSample stranger(10, 1, false);
    browser->selectRowForSample(&stranger);
    EXPECT_TRUE(table.indexPathsForSelectedRows().empty());

    browser->toggleEditMode(nullptr);
    EXPECT_TRUE(table.isEditing());
    // The toolbar comes and goes with edit mode, and the last lines of the test check that it is
    // hidden again.
    EXPECT_FALSE(nav->isToolbarHidden());
    browser->didSelectRowAtIndexPath(table, {0, rowOf("x.wav")});
    // Still only m.wav from before: in edit mode, choosing a row just builds up a selection.
    EXPECT_EQ(delegate.names.size(), 1u);

    // Sharing the selection: the selected rows' files.
    browser->deselectAll(nullptr);
    // Selected on the table view directly, so two rows are chosen at once without going through
    // the browser's own selection handling.
    table.selectRowAtIndexPath(plat::IndexPath{0, rowOf("x.wav")}, false, plat::TableViewScrollPosition::none);
    table.selectRowAtIndexPath(plat::IndexPath{0, rowOf("b.wav")}, false, plat::TableViewScrollPosition::none);
    browser->exportSelection(nullptr);
    auto* sheet = dynamic_cast<plat::ActivityViewController*>(nav->presentedViewController());
    ASSERT_NE(sheet, nullptr);
    std::vector<std::string> shared;
    for (const auto& item : sheet->items()) shared.push_back(item.filePath);
    // Sorted because the test is about which files are shared, not about the order in which they
    // were selected.
    std::sort(shared.begin(), shared.end());
    EXPECT_EQ(shared, (std::vector<std::string>{container + "/b.wav", container + "/x.wav"}));
    const auto offered = sheet->availableActivities();
    EXPECT_EQ(std::count(offered.begin(), offered.end(), plat::ActivityType::postToVimeo), 0);
    // The sheet has to be gone before the next step, which expects the alert to be what the
    // navigation controller presents.
    nav->dismiss(false);
    plat::MainQueue::main().runPending();

    // Select all takes bundle samples too; the confirmed delete leaves them alone.
    browser->selectAll(nullptr);
    EXPECT_EQ(table.indexPathsForSelectedRows().size(), names().size());
    browser->deleteSelection(nullptr);
    auto* alert = dynamic_cast<plat::AlertController*>(nav->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Delete Selection");
    // Two actions, with the destructive one second. Nothing is deleted until it is chosen, which
    // the next step does as a tap would.
    ASSERT_EQ(alert->actions().size(), 2u);
    EXPECT_EQ(alert->actions()[1]->title(), "Delete");
    alert->choose(alert->actions()[1]);
    // Lets the alert close and the delete it triggers run to the end before the results are read.
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_TRUE(importedNames().empty());
    for (const char* n : {"x.wav", "m.wav", "b.wav"}) EXPECT_FALSE(fs::exists(container + "/" + n)) << n;
    // Bundle samples were part of the selection, so one still being listed shows that the delete
    // passed them over.
    EXPECT_GE(firstFactoryRow(), 0);
    EXPECT_EQ(table.numberOfRowsInSection(0), static_cast<int>(names().size()));

    browser->toggleEditMode(nullptr);
    EXPECT_TRUE(nav->isToolbarHidden());
}

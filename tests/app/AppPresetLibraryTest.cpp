// The preset library as a musician works it in the application: ticking and deleting in edit
// mode, LIBRARY's All, stepping with < and >, importing and exporting files, and the storage
// location switched while a list is open. Every step is a touch, a click or a file.
#include "tests/app/AppTestSupport.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/ActivityViewController.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/BarItemView.h"
#include "platform/ui/controller/DocumentPickerViewController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/view/DropInteraction.h"
#include "ui/browsers/QXPresetExportViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/browsers/QXPresetTableViewPresetCell.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/interface/QXPresetBrowserScenes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using app_test::walkScene;
namespace fs = std::filesystem;

class AppPresetLibrary : public app_test::AppFixture {
protected:
    void TearDown() override {
        QXPresetBrowserScenes::setDeveloperTools(false);
        AppFixture::TearDown();
    }
    std::shared_ptr<QXAudioUnit> unit() const { return std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit()); }
    std::string current() const {
        const auto u = unit();
        return u && u->currentPreset() ? u->currentPreset()->name : std::string();
    }
    plat::AlertController* topAlert() { return dynamic_cast<plat::AlertController*>(walkScene(app)->topViewController()); }
    plat::BarItemView* barItem(const std::string& title) const {
        const auto found = onScreen<plat::BarItemView>([&](plat::BarItemView& v) { return v.item().displayTitle() == title; });
        return found.empty() ? nullptr : found.back();
    }
    void tapBarItem(const std::string& title) {
        SCOPED_TRACE("bar item " + title);
        tap(barItem(title));
    }
    void tapTab(const std::string& title) {
        SCOPED_TRACE("tab " + title);
        ASSERT_TRUE(finger().tapTab(title));
    }
    // A preset file of the unit's present sound, in Downloads.
    std::string writePreset(const std::string& fileName) {
        const std::string folder = app.home.path() + "/Downloads";
        fs::create_directories(folder);
        const std::string path = folder + "/" + fileName;
        EXPECT_TRUE(plat::PropertyList::writeFile(path, plat::PlistValue(unit()->fullState())).ok());
        return path;
    }
    void drop(TZ1AppViewController& screen, const std::vector<std::string>& paths) {
        plat::DropInteraction::deliverFileDrop(app.window->window(), centre(*screen.keyboardView()), paths);
        wait(0.5);
    }
    // The preset rows of the browser that show ticked (selected), by their names as shown.
    std::vector<std::string> ticked() const {
        std::vector<std::string> shown;
        for (QXPresetTableViewPresetCell* c : onScreen<QXPresetTableViewPresetCell>())
            if (c->isSelected() && c->textLabel()) shown.push_back(c->textLabel()->text());
        return shown;
    }
    // The LIBRARY table of a tab.
    QXPresetTableViewController* libraryTable(TZ1AppViewController& screen, const std::string& tab) const {
        if (!screen.presetTabbarController) return nullptr;
        for (const auto& c : screen.presetTabbarController->viewControllers()) {
            auto* nav = dynamic_cast<plat::NavigationController*>(c.get());
            if (nav && nav->tabBarItem().title() == tab) return dynamic_cast<QXPresetTableViewController*>(nav->topViewController());
        }
        return nullptr;
    }
};

// Edit, tick A One, Delete, confirm: only A One goes. B Two, which moves up into its row, is
// not ticked, and a second Delete takes nothing.
TEST_F(AppPresetLibrary, DeletingTheTickedPresetLeavesItsNeighbourUnticked) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    drop(screen, {writePreset("[USER]_LD_A One.aupreset"), writePreset("[USER]_LD_B Two.aupreset")});
    tapButton("OK");
    ASSERT_TRUE(unit()->hasPresetWithName("[USER]_LD_A One"));
    ASSERT_TRUE(unit()->hasPresetWithName("[USER]_LD_B Two"));

    tapButton("PRESETS");
    tapCell("Lead");
    tapBarItem("Edit");
    tapCell("A One");
    shot("library_delete_ticked");
    ASSERT_EQ(ticked().size(), 1u);
    EXPECT_TRUE(ticked().front().ends_with("A One"));
    tapBarItem("Delete");
    ASSERT_NE(topAlert(), nullptr);
    tapButton("Delete");
    shot("library_delete_done");
    EXPECT_FALSE(unit()->hasPresetWithName("[USER]_LD_A One"));
    EXPECT_TRUE(unit()->hasPresetWithName("[USER]_LD_B Two"));
    EXPECT_EQ(cell("A One"), nullptr);
    ASSERT_NE(cell("B Two"), nullptr);
    EXPECT_TRUE(ticked().empty()) << ticked().front();

    // A second Delete, confirmed, has nothing to take.
    tapBarItem("Delete");
    ASSERT_NE(topAlert(), nullptr);
    tapButton("Delete");
    EXPECT_TRUE(unit()->hasPresetWithName("[USER]_LD_B Two"));
    EXPECT_NE(cell("B Two"), nullptr);
}

// LIBRARY > All: every category of the library in a section under its title, Athmo included,
// and every preset once (the user's too).
TEST_F(AppPresetLibrary, LibraryAllListsEveryPresetOnceUnderItsCategory) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    drop(screen, {writePreset("[USER]_LD_Mine.aupreset")});
    tapButton("OK");
    tapButton("LIBRARY");
    tapTab("All");
    shot("library_all");
    QXPresetTableViewController* all = libraryTable(screen, "All");
    ASSERT_NE(all, nullptr);
    plat::TableView& table = *all->tableView();
    std::vector<std::string> titles;
    std::multiset<std::string> listed;
    for (int s = 0; s < table.numberOfSections(); ++s) {
        titles.push_back(all->titleForHeaderInSection(table, s).value_or(""));
        for (int r = 0; r < table.numberOfRowsInSection(s); ++r)
            if (auto shown = all->identifierForRowAtIndexPath(table, {s, r})) listed.insert(*shown);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Athmo", "Bass", "Drum", "Effects", "Lead", "Sequenced", "Templates"}));
    std::multiset<std::string> library;
    for (const auto& p : unit()->factoryPresets()) library.insert(p.name);
    EXPECT_EQ(listed, library);
    EXPECT_EQ(listed.count("[USER]_LD_Mine"), 1u);
    // Athmo's presets are there to be found and loaded.
    plat::TableViewCell* glass = AppDriver::revealCell(app.window->window(), "Glass Cathedral");
    ASSERT_NE(glass, nullptr);
    tap(glass);
    EXPECT_EQ(current(), "[FACTORY]_AT_Glass Cathedral");
}

// > and < step from the loaded preset, wherever it was loaded from: after a restart, after
// LIBRARY, after an import.
TEST_F(AppPresetLibrary, StepsGoFromTheLoadedPreset) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("PRESETS");
    tapCell("Lead");
    tapCell("Saw Lead");
    tapButton("PRESETS");
    ASSERT_EQ(current(), "[FACTORY]_LD_Saw Lead");

    TZ1AppViewController& again = launch();
    ASSERT_EQ(current(), "[FACTORY]_LD_Saw Lead");
    tapButton(">");
    EXPECT_EQ(current(), "[FACTORY]_LD_Square Lead");
    tapButton("<");
    EXPECT_EQ(current(), "[FACTORY]_LD_Saw Lead");

    tapButton("LIBRARY");
    tapCell("Effects");
    tapCell("Echo Chamber");
    tapButton("LIBRARY");
    ASSERT_EQ(current(), "[FACTORY]_FX_Echo Chamber");
    tapButton(">");
    EXPECT_EQ(current(), "[FACTORY]_FX_Ring Siren");

    drop(again, {writePreset("[USER]_BS_Stepped.aupreset")});
    tapButton("OK");
    (void)screen;
    tapButton("PRESETS");  // the dropped preset loads from the browser's list
    tapCell("Bass");
    tapCell("Stepped");
    tapButton("PRESETS");
    ASSERT_EQ(current(), "[USER]_BS_Stepped");
    tapButton("<");
    EXPECT_EQ(current(), "[FACTORY]_BS_Sub");
}

// A dictionary that is no state of the instrument is refused with the reason, from the browser's
// Import and from a drop; nothing is listed.
TEST_F(AppPresetLibrary, ImportRefusesAFileThatIsNoPresetOfTheInstrument) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    const std::string documents = QXAudioUnit::applicationDocumentsDirectory();
    fs::create_directories(documents);
    const std::string foreign = documents + "/Foreign.aupreset";
    ASSERT_TRUE(plat::PropertyList::writeFile(foreign, plat::PlistValue(plat::PlistDictionary{{"hello", "world"}})).ok());
    const std::string before = current();

    tapButton("PRESETS");
    tapCell("Bass");
    tapBarItem("Import");
    auto* picker = dynamic_cast<plat::DocumentPickerViewController*>(walkScene(app)->topViewController());
    ASSERT_NE(picker, nullptr);
    const auto& entries = picker->browser().entries();
    std::size_t row = entries.size();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].name == "Foreign.aupreset") row = i;
    ASSERT_LT(row, entries.size());
    tap(picker->rowView(row));
    tapButton("Open");
    wait(0.5);
    shot("library_import_foreign");
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_TRUE(showsText("\"Foreign.aupreset\" is no preset of this instrument")) << topAlert()->message();
    tapButton("OK");
    EXPECT_FALSE(unit()->hasPresetWithName("[USER]_Foreign"));
    EXPECT_EQ(current(), before);
    tapButton("PRESETS");

    drop(screen, {foreign});
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_TRUE(showsText("is no preset of this instrument")) << topAlert()->message();
    tapButton("OK");
    EXPECT_FALSE(unit()->hasPresetWithName("[USER]_Foreign"));
}

// Export All saved into Documents writes the presets and nothing else: no text files, no second
// copy of a preset already there; its sheet points at its button. The mail export then sends the
// library as it is: a deleted preset stays out.
TEST_F(AppPresetLibrary, ExportWritesPresetsOnlyAndTheMailSendsTheLibraryAsItIs) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    drop(screen, {writePreset("[USER]_LD_Warm Pad.aupreset"), writePreset("[USER]_LD_Gone Pad.aupreset")});
    tapButton("OK");
    const fs::path documents = QXAudioUnit::applicationDocumentsDirectory();
    ASSERT_TRUE(fs::exists(documents / "[USER]_LD_Warm Pad.aupreset"));
    const auto listing = [&] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(documents)) names.insert(e.path().filename().string());
        return names;
    };

    tapButton("LIBRARY");
    tapTab("All");
    plat::BarItemView* exportAll = barItem("Export All");
    ASSERT_NE(exportAll, nullptr);
    tap(exportAll);
    shot("library_export_all");
    auto* sheet = dynamic_cast<plat::ActivityViewController*>(walkScene(app)->topViewController());
    ASSERT_NE(sheet, nullptr);
    // The popover hangs from its button: its edge lies within a few points of it.
    const plat::Rect item = exportAll->convertRect(exportAll->bounds(), nullptr);
    const plat::Rect popover = sheet->view().convertRect(sheet->view().bounds(), nullptr);
    EXPECT_LT(std::fabs(popover.minY() - item.maxY()), 24.0) << "popover at y " << popover.minY() << ", button ends at " << item.maxY();
    EXPECT_TRUE(popover.minX() <= item.maxX() && item.minX() <= popover.maxX()) << "popover x " << popover.minX();

    const std::set<std::string> before = listing();
    tapButton("Save to Folder\u2026");
    auto* picker = dynamic_cast<plat::DocumentPickerViewController*>(walkScene(app)->topViewController());
    ASSERT_NE(picker, nullptr);
    ASSERT_EQ(fs::path(picker->directory()), documents) << "the picker opens on Documents";
    tapButton("Save Here");
    wait(0.5);
    shot("library_export_saved");
    for (const std::string& name : listing()) {
        if (before.count(name)) continue;
        EXPECT_TRUE(name.ends_with(".aupreset")) << name;
        EXPECT_EQ(name.find(" 2.aupreset"), std::string::npos) << name;
    }
    EXPECT_FALSE(fs::exists(documents / "[USER]_LD_Warm Pad 2.aupreset"));
    tapButton("LIBRARY");

    // Gone Pad deleted by a swipe: the mail's archive leaves it out.
    tapButton("PRESETS");
    tapCell("Lead");
    ASSERT_NE(swipeRow("Gone Pad"), nullptr);
    tapButton("Delete");
    ASSERT_FALSE(unit()->hasPresetWithName("[USER]_LD_Gone Pad"));
    const auto packed = QXPresetExportViewController::userPresetPaths();
    std::set<std::string> names;
    for (const std::string& p : packed) names.insert(fs::path(p).filename().string());
    EXPECT_EQ(names.count("[USER]_LD_Gone Pad.aupreset"), 0u);
    EXPECT_EQ(names.count("[USER]_LD_Warm Pad.aupreset"), 1u);
    for (const std::string& name : names) EXPECT_EQ(name.find(" 2.aupreset"), std::string::npos) << name;
}

// Import of three files, one good: the notice names what came in and what did not, and the list
// marks the imported preset, which the preset bar names.
TEST_F(AppPresetLibrary, APartlyRefusedImportSaysWhatCameInAndMarksIt) {
    launchAndCloseWhatsNew();
    const fs::path folder = fs::path(QXAudioUnit::applicationDocumentsDirectory()) / "Incoming";
    fs::create_directories(folder);
    fs::rename(writePreset("[USER]_BS_Good Low.aupreset"), folder / "[USER]_BS_Good Low.aupreset");
    for (const char* bad : {"Broken One.aupreset", "Broken Two.aupreset"}) std::ofstream(folder / bad) << "not a property list";
    tapButton("PRESETS");
    tapCell("Bass");
    tapBarItem("Import");
    auto* picker = dynamic_cast<plat::DocumentPickerViewController*>(walkScene(app)->topViewController());
    ASSERT_NE(picker, nullptr);
    const auto rowNamed = [picker](const std::string& name) -> plat::View* {
        const auto& entries = picker->browser().entries();
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name) return picker->rowView(i);
        return nullptr;
    };
    tap(rowNamed("Incoming"));
    for (const char* name : {"[USER]_BS_Good Low.aupreset", "Broken One.aupreset", "Broken Two.aupreset"}) tap(rowNamed(name));
    tapButton("Open");
    wait(0.5);
    shot("library_import_partly");
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_EQ(topAlert()->title(), "Import");
    EXPECT_NE(topAlert()->message().find("Imported: Good Low"), std::string::npos) << topAlert()->message();
    EXPECT_NE(topAlert()->message().find("Broken One.aupreset"), std::string::npos) << topAlert()->message();
    EXPECT_NE(topAlert()->message().find("Broken Two.aupreset"), std::string::npos) << topAlert()->message();
    tapButton("OK");
    EXPECT_EQ(current(), "[USER]_BS_Good Low");
    const auto marked = onScreen<QXPresetTableViewPresetCell>([](QXPresetTableViewPresetCell& c) { return c.isSelected(); });
    ASSERT_EQ(marked.size(), 1u);
    EXPECT_TRUE(marked.front()->textLabel()->text().ends_with("Good Low")) << marked.front()->textLabel()->text();
}

// PRESETS > Samples, Edit, Select All, Delete: the instrument's own samples stay, the notice
// says so, and nothing is left ticked.
TEST_F(AppPresetLibrary, DeletingEverySampleKeepsTheBundledOnesAndSaysSo) {
    launchAndCloseWhatsNew();
    tapButton("PRESETS");
    tapTab("Samples");
    const auto tickedRows = [&] {
        return onScreen<plat::TableViewCell>([](plat::TableViewCell& c) { return c.isSelected(); }).size();
    };
    ASSERT_FALSE(onScreen<plat::TableViewCell>().empty());
    tapBarItem("Edit");
    tapBarItem("Select All");
    ASSERT_GT(tickedRows(), 0u);
    tapBarItem("Delete");
    ASSERT_NE(topAlert(), nullptr);
    tapButton("Delete");
    shot("library_samples_kept");
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_TRUE(showsText("come with the instrument and were kept")) << topAlert()->message();
    tapButton("OK");
    EXPECT_EQ(tickedRows(), 0u);
}

// LIBRARY > User > Export takes the list shown: with no user preset it says so; with some, its
// sheet hangs from the button and offers every user preset.
TEST_F(AppPresetLibrary, UserExportTakesTheListShownOrSaysWhyNot) {
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    tapButton("LIBRARY");
    tapTab("User");
    tap(barItem("Export"));
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_TRUE(showsText("no presets to export")) << topAlert()->message();
    tapButton("OK");
    tapButton("LIBRARY");

    drop(screen, {writePreset("[USER]_LD_Warm Pad.aupreset"), writePreset("[USER]_BS_Deep.aupreset")});
    tapButton("OK");
    tapButton("LIBRARY");
    tapTab("User");
    plat::BarItemView* exportButton = barItem("Export");
    ASSERT_NE(exportButton, nullptr);
    tap(exportButton);
    shot("library_user_export");
    auto* sheet = dynamic_cast<plat::ActivityViewController*>(walkScene(app)->topViewController());
    ASSERT_NE(sheet, nullptr);
    const plat::Rect item = exportButton->convertRect(exportButton->bounds(), nullptr);
    const plat::Rect popover = sheet->view().convertRect(sheet->view().bounds(), nullptr);
    EXPECT_LT(std::fabs(popover.minY() - item.maxY()), 24.0) << "popover at y " << popover.minY() << ", button ends at " << item.maxY();
    std::set<std::string> files;
    for (const plat::ActivityItem& i : sheet->items())
        if (!i.filePath.empty()) files.insert(fs::path(i.filePath).filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"[USER]_LD_Warm Pad.aupreset", "[USER]_BS_Deep.aupreset"}));

}

// SETTINGS, CLOUD: the open lists show the cloud's presets at once; LOCAL brings this computer's
// back, with no other category chosen in between.
TEST_F(AppPresetLibrary, OpenListsFollowTheStorageLocation) {
    const fs::path cloud = fs::path(app.home.path()) / "Ubiquity" / "Documents" / "Presets";
    fs::create_directories(cloud);
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    ASSERT_EQ(unit()->presetSource(), QXAudioUnit::kLocalStorage);
    ASSERT_TRUE(plat::PropertyList::writeFile(cloud / "[USER]_LD_Cloud Only.aupreset", plat::PlistValue(unit()->fullState())).ok());

    tapButton("LIBRARY");
    tapTab("User");
    tapCell("Lead");
    QXPresetTableViewController* userLead = nullptr;
    for (const auto& c : screen.presetTabbarController->viewControllers())
        if (auto* nav = dynamic_cast<plat::NavigationController*>(c.get()); nav && nav->tabBarItem().title() == "User")
            userLead = dynamic_cast<QXPresetTableViewController*>(nav->topViewController());
    ASSERT_NE(userLead, nullptr);
    const auto lists = [&](const std::string& name) {
        plat::TableView& t = *userLead->tableView();
        for (int r = 0; r < t.numberOfRowsInSection(0); ++r)
            if (userLead->identifierForRowAtIndexPath(t, {0, r}) == name) return true;
        return false;
    };
    EXPECT_FALSE(lists("[USER]_LD_Cloud Only"));

    for (const auto& [location, title, listed] :
         {std::tuple{QXAudioUnit::kCloudStorage, "CLOUD", true}, std::tuple{QXAudioUnit::kLocalStorage, "LOCAL", false}}) {
        SCOPED_TRACE(title);
        tapButton("LIBRARY");  // out of the way of the editor's SETTINGS, its list kept
        tapButton("SETTINGS");
        tapButton(title);
        tapButton("SETTINGS");
        ASSERT_EQ(unit()->presetSource(), location);
        tapButton("LIBRARY");
        shot(std::string("library_storage_") + title);
        EXPECT_EQ(lists("[USER]_LD_Cloud Only"), listed);
        EXPECT_EQ(cell("Cloud Only") != nullptr, listed);
    }
}

// A stored preset whose state cannot load (another program wrote {garbage = 1} over it): chosen in
// the browser it says why, the preset bar keeps the loaded preset's name, and the next start loads
// the preset before it. Dump Parameters and Export All leave it out and name it.
TEST_F(AppPresetLibrary, APresetThatCannotLoadNeverBecomesCurrentAndIsLeftOutOfDumpAndExport) {
    QXPresetBrowserScenes::setDeveloperTools(true);
    TZ1AppViewController& screen = launchAndCloseWhatsNew();
    drop(screen, {writePreset("[USER]_BS_No Data.aupreset")});
    tapButton("OK");
    ASSERT_TRUE(plat::UserDefaults::openSuite("group.halvarn.tessaryn")->updateObject(QXAudioUnit::kPresetsKey, [](plat::PlistValue& presets) {
        presets.asDictionary()->set("[USER]_BS_No Data", plat::PlistValue(plat::PlistDictionary{{"garbage", 1}}));
        return true;
    }));
    tapButton("PRESETS");
    tapCell("Bass");
    tapCell("Drive Bass");
    ASSERT_EQ(current(), "[FACTORY]_BS_Drive Bass");
    QXAUViewController* editor = screen.embeddedEditor();
    ASSERT_NE(editor, nullptr);
    const auto label = [&] { return editor->presetLabel ? editor->presetLabel->text() : std::string(); };
    EXPECT_EQ(label(), "Drive Bass");

    tapCell("No Data");
    shot("library_refused_preset");
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_TRUE(showsText("full state has no type")) << topAlert()->message();
    tapButton("OK");
    wait(1.0);
    EXPECT_EQ(current(), "[FACTORY]_BS_Drive Bass");
    EXPECT_EQ(label(), "Drive Bass");
    ASSERT_EQ(ticked().size(), 1u) << "the list marks the preset that plays";
    EXPECT_TRUE(ticked().front().ends_with("Drive Bass")) << ticked().front();
    tapButton("PRESETS");

    delegate->applicationWillTerminate();
    TZ1AppViewController& again = launch();
    editor = again.embeddedEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(current(), "[FACTORY]_BS_Drive Bass");
    EXPECT_EQ(label(), "Drive Bass");

    // Dump Parameters: every preset but the one that cannot load, which is named.
    tapButton("LIBRARY");
    tapBarItem("Dump Parameters");
    wait(0.5 * static_cast<double>(unit()->factoryPresets().size()) + 1.0);
    shot("library_dump_skipped");
    const fs::path dumps = fs::path(QXAudioUnit::applicationDocumentsDirectory()) / "export";
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dumps)) files += entry.path().extension() == ".preset";
    EXPECT_EQ(files, unit()->factoryPresets().size() - 1);
    EXPECT_FALSE(fs::exists(dumps / "[USER]_BS_No Data.preset"));
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_EQ(topAlert()->title(), "Dump Parameters");
    EXPECT_TRUE(showsText("[USER]_BS_No Data")) << topAlert()->message();
    tapButton("OK");

    // Export All: named first, then the sheet without it.
    tapTab("All");
    tapBarItem("Export All");
    ASSERT_NE(topAlert(), nullptr);
    EXPECT_EQ(topAlert()->title(), "Export All");
    EXPECT_TRUE(showsText("[USER]_BS_No Data")) << topAlert()->message();
    tapButton("OK");
    auto* sheet = dynamic_cast<plat::ActivityViewController*>(walkScene(app)->topViewController());
    ASSERT_NE(sheet, nullptr);
    for (const auto& item : sheet->items()) {
        EXPECT_EQ(item.text.find("No Data"), std::string::npos) << item.text;
        EXPECT_EQ(item.filePath.find("No Data"), std::string::npos) << item.filePath;
    }
}

}  // namespace

/*
 * Checks file picking at two levels: the browser that lists, filters and selects the entries of
 * one folder, and the picker that shows it and reports to a delegate or a completion. Every test
 * builds its own folder tree in a temporary home before it opens a browser or picker there. Picks,
 * cancels and exported copies are then compared with the names on disk. Row numbers in the tests
 * follow from the sorted listing with folders first, so a change to the sample files shifts them.
 */
#include "platform/ui/controller/DocumentPickerViewController.h"

#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/widgets/Button.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace plat;
using controller_test::LoggingController;
using controller_test::SceneFixture;
using controller_test::TempHome;

namespace {

// The stream does not create folders, so the parents are made first. An existing file is emptied
// and rewritten, which the export test uses to change its source; binary mode keeps the bytes
// exactly as given.
void pickerTestWrite(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Keeps the browser's order, so one comparison checks both the filter and the sorting.
std::vector<std::string> pickerTestNames(const FileBrowser& b) {
    std::vector<std::string> names;
    for (const auto& e : b.entries()) names.push_back(e.name);
    return names;
}

// Counts the calls besides keeping the last paths, so a report that comes twice or should not come
// at all is noticed. The picker is given a plain address, so this object has to live as long as
// the picker may call it.
class PickerTestDelegate : public DocumentPickerDelegate {
public:
    std::vector<std::string> picked;
    int cancels = 0, picks = 0;
    void documentPickerDidPickDocuments(DocumentPickerViewController&, const std::vector<std::string>& p) override {
        picked = p;
        ++picks;
    }
    void documentPickerWasCancelled(DocumentPickerViewController&) override { ++cancels; }
};

}  // namespace

TEST(DocumentPickerViewControllerTest, BrowserListsFoldersThenFilesOfTheTypesAndSelects) {
    TempHome home;
    const std::string docs = home.root + "/Documents";
    // The names cover the awkward cases: numbers of different length, an upper-case extension, a
    // hidden file, other types and a file inside a subfolder, whose writing also creates that
    // folder.
    for (const char* name : {"b.xml", "A.XML", "10.xml", "2.xml", "c.wav", ".hidden.xml", "notes.txt", "Sub/inner.xml"})
        pickerTestWrite(docs + "/" + name, name);
    std::filesystem::create_directories(docs + "/.git");

    FileBrowser xml({"public.xml"}, false);
    ASSERT_TRUE(xml.setDirectory(docs));
    // Numbers sort by value, so 2 comes before 10, where a comparison by characters would put 10
    // first. The extension matches in either case, and the hidden file and folder are left out.
    EXPECT_EQ(pickerTestNames(xml), (std::vector<std::string>{"Sub", "2.xml", "10.xml", "A.XML", "b.xml"}));
    FileBrowser wav({"com.microsoft.waveform-audio"}, false);
    wav.setDirectory(docs);
    // Folders are listed whatever the type filter, so that the user can still walk into them.
    EXPECT_EQ(pickerTestNames(wav), (std::vector<std::string>{"Sub", "c.wav"}));
    FileBrowser all({"public.data"}, false);
    all.setDirectory(docs);
    // Six visible files and the folder Sub make seven.
    EXPECT_EQ(all.entries().size(), 7u);  // every visible entry
    FileBrowser folders({"public.folder"}, false);
    folders.setDirectory(docs);
    EXPECT_EQ(pickerTestNames(folders), (std::vector<std::string>{"Sub"}));
    // A file or a missing path is refused, and the browser stays in the folder it had, as the
    // directory check below shows.
    EXPECT_FALSE(xml.setDirectory(docs + "/b.xml"));
    EXPECT_FALSE(xml.setDirectory(docs + "/missing"));
    // The temporary path may run through symbolic links, so the expected path is resolved before
    // it is compared.
    EXPECT_EQ(xml.directory(), std::filesystem::weakly_canonical(docs).string());

    // Single selection replaces; folders are not selected.
    EXPECT_FALSE(xml.click(0));
    // Row 0 is the folder Sub, row 1 is 2.xml and row 3 is A.XML; the second click takes the
    // selection over from the first.
    xml.click(1);
    xml.click(3);
    EXPECT_EQ(xml.selectedPaths().size(), 1u);
    EXPECT_TRUE(xml.isSelected(3));
    // Multiple selection toggles, in list order.
    xml.setAllowsMultipleSelection(true);
    // Row 3 is still selected from before. Clicks on 4 and 1 add those rows and the click on 3
    // removes it, which leaves rows 1 and 4. The paths come in the order of the list, 2.xml before
    // b.xml, although b.xml was clicked first.
    xml.click(4);
    xml.click(1);
    xml.click(3);
    ASSERT_EQ(xml.selectedPaths().size(), 2u);
    EXPECT_EQ(std::filesystem::path(xml.selectedPaths()[0]).filename(), "2.xml");
    EXPECT_EQ(std::filesystem::path(xml.selectedPaths()[1]).filename(), "b.xml");
    // Into a folder and back up; the selection belongs to its folder.
    ASSERT_TRUE(xml.enter(0));
    EXPECT_EQ(pickerTestNames(xml), (std::vector<std::string>{"inner.xml"}));
    EXPECT_TRUE(xml.selectedPaths().empty());
    // Row 0 is now inner.xml, a file, and a file cannot be entered.
    EXPECT_FALSE(xml.enter(0));
    ASSERT_TRUE(xml.goUp());
    EXPECT_EQ(xml.entries().size(), 5u);
}

TEST(DocumentPickerViewControllerTest, PickerReportsPicksAndCancelsAndCloses) {
    TempHome home;
    const std::string docs = home.root + "/Documents";
    for (const char* name : {"one.xml", "two.xml", "Folder/three.xml"}) pickerTestWrite(docs + "/" + name, name);
    SceneFixture f;
    auto root = std::make_shared<LoggingController>("root", f.log);
    f.scene->setRootViewController(root);
    PickerTestDelegate delegate;

    auto picker = std::make_shared<DocumentPickerViewController>(std::vector<std::string>{"public.xml"},
                                                                 DocumentPickerMode::import);
    picker->setAllowsMultipleSelection(true);
    picker->setDelegate(&delegate);
    root->present(picker, false);
    f.render();
    // No directory was set, so this is the picker's own starting place: Documents below the home
    // root.
    EXPECT_EQ(picker->directory(), std::filesystem::weakly_canonical(docs).string());
    EXPECT_FALSE(picker->confirmButton()->isEnabled());
    picker->confirm();  // nothing selected: nothing happens
    EXPECT_EQ(delegate.picks, 0);
    // Rows take clicks: the two files, then into the folder and its file.
    for (std::size_t row : {1u, 2u}) {
        // Row 0 is the folder, so rows 1 and 2 are one.xml and two.xml.
        View* v = picker->rowView(row);
        ASSERT_NE(v, nullptr);
        const Rect r = v->convertRect(v->bounds(), nullptr);
        f.tap({r.midX(), r.midY()});
        f.advance(0.3);
    }
    EXPECT_EQ(picker->browser().selectedPaths().size(), 2u);
    EXPECT_TRUE(picker->confirmButton()->isEnabled());
    const Rect ok = picker->confirmButton()->convertRect(picker->confirmButton()->bounds(), nullptr);
    f.tap({ok.midX(), ok.midY()});
    f.advance(WindowScene::kTransitionDuration + 0.05);
    // Both files arrive in a single call, not in one call for each.
    EXPECT_EQ(delegate.picks, 1);
    ASSERT_EQ(delegate.picked.size(), 2u);
    EXPECT_EQ(std::filesystem::path(delegate.picked[0]).filename(), "one.xml");
    EXPECT_EQ(root->presentedViewController(), nullptr);

    // The second picker reports to the same delegate, so the counts carry on: cancelling adds one
    // cancel and leaves the picks at one.
    auto again = std::make_shared<DocumentPickerViewController>(std::vector<std::string>{"public.xml"},
                                                                DocumentPickerMode::import);
    again->setDelegate(&delegate);
    root->present(again, false);
    again->cancel();
    f.advance(WindowScene::kTransitionDuration + 0.05);
    EXPECT_EQ(delegate.cancels, 1);
    EXPECT_EQ(delegate.picks, 1);
}

// A copy never replaces a file of its name: it takes "name 2"; where the very same bytes are
// there already, that file is the copy and no second one is made.
TEST(DocumentPickerViewControllerTest, ExportSavesCopiesIntoTheChosenFolderWithoutReplacing) {
    TempHome home;
    const std::string source = home.root + "/src/Bass One.tzpreset";
    pickerTestWrite(source, "preset data");
    const std::string dest = home.root + "/Documents/Exports";
    std::filesystem::create_directories(dest);
    std::vector<std::string> copies;
    // Each call exports through a new picker that is never presented; choosing a folder and
    // confirming is enough. A failed ASSERT in here leaves only the lambda, and the size checks
    // after the calls notice the absent copy.
    const auto save = [&] {
        auto picker = DocumentPickerViewController::forExporting({source});
        picker->setCompletion([&](const std::vector<std::string>& p, bool cancelled) {
            EXPECT_FALSE(cancelled);
            copies.insert(copies.end(), p.begin(), p.end());
        });
        ASSERT_TRUE(picker->setDirectory(dest));
        picker->confirm();
    };
    save();
    save();
    // The second save adds a path to the list although it writes no new file.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(std::filesystem::path(copies[0]).filename(), "Bass One.tzpreset");
    EXPECT_EQ(copies[1], copies[0]) << "the same bytes are there already";
    // The source keeps its name but no longer matches the file already exported, so the next copy
    // needs a name of its own. The number goes before the extension.
    pickerTestWrite(source, "changed preset data");
    save();
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_EQ(std::filesystem::path(copies[2]).filename(), "Bass One 2.tzpreset");
    std::ifstream in(copies[2]);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "changed preset data");
    std::ifstream first(copies[0]);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(first)), std::istreambuf_iterator<char>()), "preset data");
    // Three saves leave two files, since the repeated one was not written again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dest), std::filesystem::directory_iterator()), 2);

    std::string error;
    // A source that does not exist gives an empty list of copies and a message in error, so a
    // caller can tell the failure from both.
    EXPECT_TRUE(DocumentPickerViewController::copyInto({home.root + "/missing"}, dest, error).empty());
    EXPECT_FALSE(error.empty());
}

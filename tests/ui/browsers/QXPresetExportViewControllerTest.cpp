// The export panel: the archive holds exactly the regular files of Documents named with the
// user marker; the composer gets the support address, subject, body and the archive under its
// attachment name; each composer result logs and closes as it should, a hand-over to the mail
// program never counting as sent; without a mail program the archive's path is shown.
#include "ui/browsers/QXPresetExportViewController.h"

#include "audiounit/TZ1Unit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/platform/ui/controller/ControllerTestSupport.h"
#include "tests/ui/browsers/PresetArchiveReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using plat::MailComposeResult;

// Presents the export panel from a root controller, with a recording transport in place of the
// real mail program. The home is the first member, so it is built before SetUp asks for the
// documents folder and destroyed after the panel and the root.
class PresetExportTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The transport is shared by the whole process, so the one in place is remembered and
        // TearDown puts it back. Without that, later tests would send through this fixture's
        // recorder.
        savedTransport = plat::MailComposeViewController::transport();
        transport = std::make_shared<plat::RecordingMailTransport>();
        plat::MailComposeViewController::setTransport(transport);
        documents = plat::Paths::documentsDirectory();
        root = std::make_shared<plat::ViewController>();
        scene.scene->setRootViewController(root);
        panel = std::make_shared<QXPresetExportViewController>();
        // The tests supply the label themselves so that they can read the status the panel writes.
        panel->statusLabel = std::make_shared<plat::Label>();
        root->present(panel, false);
        // Throws away what was logged during the setup, so that the first export returns its own
        // lines.
        foundation_test::takeDiagnostics();
    }
    void TearDown() override {
        plat::MailComposeViewController::setTransport(savedTransport);
        plat::MainQueue::main().useVirtualClock();
    }

    void write(const std::string& name, const std::string& bytes) { foundation_test::writeFile(documents + "/" + name, bytes); }

    // Runs export: and waits for the composer's result; the diagnostics lines it logged.
    std::vector<std::string> exportAndFinish() {
        panel->exportPresets(nullptr);
        // Null when the export stopped before showing a composer. The wait is then skipped, which
        // lets the failure tests use this helper too.
        auto* composer = dynamic_cast<plat::MailComposeViewController*>(panel->presentedViewController());
        if (composer) controller_test::runMainQueueUntil([&] { return composer->hasFinished(); });
        // Gives the closing of the composer time to finish. The composer pointer must not be used
        // from here on.
        plat::MainQueue::main().advanceBy(1.0);
        std::vector<std::string> lines;
        // Taking the lines also empties the log, so repeated exports in one test do not see each
        // other's lines. Trailing newlines are cut because the lines are compared whole.
        for (std::string line : foundation_test::takeDiagnostics()) {
            while (!line.empty() && line.back() == '\n') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }

    std::vector<browsers_test::ArchiveEntry> archive() {
        bool ok = false;
        auto entries = browsers_test::readArchive(QXPresetExportViewController::archivePath(), ok);
        // An unreadable archive also gives an empty list, so without this check it would pass for
        // an archive without entries.
        EXPECT_TRUE(ok);
        return entries;
    }

    foundation_test::TemporaryHome home;
    controller_test::SceneFixture scene;
    std::shared_ptr<plat::MailTransport> savedTransport;
    std::shared_ptr<plat::RecordingMailTransport> transport;
    std::string documents;
    std::shared_ptr<plat::ViewController> root;
    std::shared_ptr<QXPresetExportViewController> panel;
};

// Matches a whole line, not a part of one.
bool presetExportLogged(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST_F(PresetExportTestFixture, PacksExactlyTheUserFilesAndHandsTheMailOver) {
    write("[USER]_LD_Lead.aupreset", "lead");
    write("[USER]_Plain.aupreset", "plain");
    // The marker counts anywhere in the name and the extension does not matter, so this file is
    // packed. The lower-case marker below does not count, and the folder and the link carry the
    // marker but are not regular files.
    write("notes [USER].txt", "not a preset, but marked");
    write("[FACTORY]_BS_Sub.aupreset", "factory");
    write("[user]_lower.aupreset", "other case");
    fs::create_directories(documents + "/[USER] folder");
    fs::create_symlink(documents + "/[USER]_Plain.aupreset", documents + "/[USER]_link.aupreset");
    transport->result = MailComposeResult::saved;  // what the desktop hand-over reports

    const auto lines = exportAndFinish();
    const std::vector<std::string> packed{"[USER]_LD_Lead.aupreset", "[USER]_Plain.aupreset", "notes [USER].txt"};
    const auto entries = archive();
    ASSERT_EQ(browsers_test::archiveNames(entries), packed);  // not the archive itself, not the link or folder
    EXPECT_EQ(entries[0].bytes, "lead");

    const auto messages = transport->messages();
    // Has to hold before the first message is read below.
    ASSERT_EQ(messages.size(), 1u);
    const plat::MailMessage& m = messages[0];
    const std::string support = QXPresetExportViewController::supportAddress();
    // The address is not spelled out here: it only has to look like one and match the recipient of
    // the mail.
    EXPECT_NE(support.find('@'), std::string::npos);
    EXPECT_EQ(m.toRecipients, std::vector<std::string>{support});
    EXPECT_EQ(m.subject, "Fennick Presets");
    EXPECT_EQ(m.body, "User Preset Library");
    EXPECT_FALSE(m.bodyIsHTML);
    ASSERT_EQ(m.attachments.size(), 1u);
    EXPECT_EQ(m.attachments[0].fileName, "export.zip.fennick");
    EXPECT_EQ(m.attachments[0].mimeType, "application/zip");
    // The attachment must equal the archive on disk byte for byte, although it travels under
    // another file name.
    const std::string bytes = foundation_test::readFile(QXPresetExportViewController::archivePath());
    EXPECT_EQ(std::string(m.attachments[0].data.begin(), m.attachments[0].data.end()), bytes);

    // Log lines are compared letter by letter, so their spelling here has to change together with
    // the controller's.
    EXPECT_TRUE(presetExportLogged(lines, "[EXPORT] archive sucesfully created. Presenting MailUI..."));
    EXPECT_TRUE(presetExportLogged(lines, "[EXPORT] mail composer finished"));
    EXPECT_FALSE(presetExportLogged(lines, "[EXPORT] mail sent. Export sucesfull."));
    EXPECT_NE(panel->statusLabel->text().find(QXPresetExportViewController::archivePath()), std::string::npos);
    EXPECT_EQ(panel->presentedViewController(), nullptr);  // the composer closed
    EXPECT_EQ(root->presentedViewController(), panel.get());  // the panel stays until done:

    // A second export replaces the archive: only what is there now.
    fs::remove(documents + "/[USER]_LD_Lead.aupreset");
    // Written last but expected first, which shows that the entries are sorted by name and do not
    // follow the order of creation.
    write("[USER]_FX_New.aupreset", "new");
    exportAndFinish();
    EXPECT_EQ(browsers_test::archiveNames(archive()),
              (std::vector<std::string>{"[USER]_FX_New.aupreset", "[USER]_Plain.aupreset", "notes [USER].txt"}));
    // The recorder keeps the earlier message, so the count grows with each export.
    ASSERT_EQ(transport->messages().size(), 2u);

    panel->done(nullptr);
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_EQ(root->presentedViewController(), nullptr);
}

TEST_F(PresetExportTestFixture, EachComposerResultLogsAndClosesTheComposer) {
    struct Case {
        MailComposeResult result;
        const char* line;  // logged after "mail composer finished", or null
        bool showsPath;
    };
    const Case cases[] = {
        {MailComposeResult::cancelled, nullptr, false},
        {MailComposeResult::saved, nullptr, true},
        {MailComposeResult::sent, "[EXPORT] mail sent. Export sucesfull.", false},
        {MailComposeResult::failed, "[EXPORT] mail failed. Export failed.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.result));
        // The same panel serves all the cases. Clearing the label keeps the path shown for "saved"
        // from being mistaken for output of the "sent" case that follows it.
        panel->statusLabel->setText("");
        transport->result = c.result;
        const auto lines = exportAndFinish();
        EXPECT_TRUE(presetExportLogged(lines, "[EXPORT] mail composer finished"));
        // Both lines are checked for each result: the expected one must be there and the other
        // must not. With a null line, as for "cancelled", neither may appear.
        for (const char* other : {"[EXPORT] mail sent. Export sucesfull.", "[EXPORT] mail failed. Export failed."})
            EXPECT_EQ(presetExportLogged(lines, other), c.line && std::string(c.line) == other) << other;
        EXPECT_EQ(panel->statusLabel->text().find(QXPresetExportViewController::archivePath()) != std::string::npos,
                  c.showsPath);
        // The composer must be gone before the next round, which presents a new one from the same
        // panel.
        EXPECT_EQ(panel->presentedViewController(), nullptr);
    }
}

TEST_F(PresetExportTestFixture, FailuresAreLoggedAndShowNoComposer) {
    // No mail program: the archive (with no entries) is written and its path shown.
    transport->available = false;
    auto lines = exportAndFinish();
    EXPECT_TRUE(presetExportLogged(lines, "[EXPORT] Error: MailUI cannot send. Export failed."));
    EXPECT_EQ(panel->presentedViewController(), nullptr);
    // Nothing was written to the documents folder, yet a readable archive must exist: having no
    // files to pack is not an error.
    EXPECT_TRUE(archive().empty());
    EXPECT_NE(panel->statusLabel->text().find(QXPresetExportViewController::archivePath()), std::string::npos);
    EXPECT_TRUE(transport->messages().empty());

    // The archive cannot take its place (a folder holds the name): nothing is mailed.
    transport->available = true;
    // The first half left an archive file under this name, and it has to go before a folder can be
    // created there.
    fs::remove(QXPresetExportViewController::archivePath());
    fs::create_directories(QXPresetExportViewController::archivePath());
    write("[USER]_A.aupreset", "a");
    lines = exportAndFinish();
    EXPECT_TRUE(presetExportLogged(lines, "[EXPORT] Error: unable to create archive. Export failed."));
    EXPECT_FALSE(presetExportLogged(lines, "[EXPORT] archive sucesfully created. Presenting MailUI..."));
    // The failed export must leave the folder that blocks it in place.
    EXPECT_TRUE(fs::is_directory(QXPresetExportViewController::archivePath()));
    EXPECT_TRUE(transport->messages().empty());
    EXPECT_EQ(panel->presentedViewController(), nullptr);
}

TEST_F(PresetExportTestFixture, ExportByMailHoldsExactlyTheUnitsUserPresets) {
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    ASSERT_TRUE(unit->writePresetWithName("[USER]_LD_Mine", -1));
    ASSERT_TRUE(unit->writePresetWithName("[USER]_Other", -1));
    // Lets work queued on the main queue run before the export reads the folder.
    plat::MainQueue::main().advanceBy(1.0);
    // The unit must have factory presets, or their absence from the archive would prove nothing.
    ASSERT_FALSE(unit->factoryPresets().empty());
    const auto lines = exportAndFinish();
    const auto entries = archive();
    EXPECT_EQ(browsers_test::archiveNames(entries),
              (std::vector<std::string>{"[USER]_LD_Mine.aupreset", "[USER]_Other.aupreset"}));
    // The packed bytes are compared with the files the unit wrote, so the export must not alter a
    // preset.
    for (const auto& e : entries) EXPECT_EQ(e.bytes, foundation_test::readFile(documents + "/" + e.name)) << e.name;
    ASSERT_EQ(transport->messages().size(), 1u);
}

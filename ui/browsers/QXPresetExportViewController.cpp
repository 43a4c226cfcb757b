/*
 * Collects the user's preset files into one archive and offers it as a mail attachment.
 * exportPresets drives this: it lists the files, packs them, reads the archive back and presents a
 * composer with the panel as its delegate; the outcome comes back later through
 * mailComposeDidFinish. The archive is written anew at each export and is not removed after the
 * mail, so the status texts can point to it.
 */
#include "ui/browsers/QXPresetExportViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/widgets/Label.h"
#include "ui/browsers/QXPresetArchive.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

QXPresetExportViewController::QXPresetExportViewController() {
    registerActionTable(this, {
        {"export:", &QXPresetExportViewController::exportPresets},
        {"done:", &QXPresetExportViewController::done},
    });
}

// The name lacks kUserMarker, so userPresetPaths does not pick up an archive left by an earlier
// export.
std::string QXPresetExportViewController::archivePath() {
    return QXAudioUnit::applicationDocumentsDirectory() + "/" + kArchiveName;
}

std::vector<std::string> QXPresetExportViewController::userPresetPaths() {
    const std::string folder = QXAudioUnit::applicationDocumentsDirectory();
    // Documents keeps the files of deleted presets and copies saved there by an export: only the
    // files of presets the library holds go out.
    plat::Bundle& bundle = plat::Bundle::main();
    // Names the suite that holds the library: on Catalyst the bundle supplies the group, elsewhere
    // it is derived from the bundle identifier.
    const std::string group = plat::ProcessInfo::isMacCatalystApp()
                                  ? bundle.platformAppGroupIdentifier()
                                  : QXAudioUnit::appGroupIdentifierFor(bundle.bundleIdentifier().value_or(std::string()));
    plat::UserDefaults* suite = plat::UserDefaults::suite(group);
    const std::optional<plat::PlistDictionary> library =
        suite ? suite->dictionaryForKey(QXAudioUnit::kPresetsKey) : std::optional<plat::PlistDictionary>();
    const auto inLibrary = [&library](const std::string& fileName) {
        // With no library to ask, every marked name passes, so a missing suite or key does not
        // empty the export.
        if (!library) return true;
        if (!fileName.ends_with(QXAudioUnit::kPresetFileExtension)) return false;
        // The library is keyed by file name without extension: the file of "[USER]_Pad" is looked
        // up as "[USER]_Pad".
        return library->find(fileName.substr(0, fileName.size() - QXAudioUnit::kPresetFileExtension.size())) != nullptr;
    };
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms report instead of throwing: a folder that cannot be opened gives an
    // empty list, and an error midway ends the loop with the names found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.find(kUserMarker) == std::string::npos || !inLibrary(name)) continue;
        // Only regular files are packed: a link or folder named like a preset is left out.
        struct stat st {};
        const std::string path = folder + "/" + name;
        // lstat looks at a link itself. A link let through here would be refused by
        // createZipFileAtPath and fail the whole export.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
    }
    // Directory order is unspecified; sorting gives the archive a repeatable entry order.
    std::sort(names.begin(), names.end());
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(folder + "/" + name);
    return paths;
}

std::string QXPresetExportViewController::supportAddress() {
    const plat::PlistValue value = plat::Bundle::main().infoValue(kSupportAddressKey);
    const auto address = value.asString();
    return address ? std::string(*address) : std::string();
}

void QXPresetExportViewController::exportPresets(plat::Sender) {
    const std::string archive = archivePath();
    std::string error;
    if (!QXPresetArchive::createZipFileAtPath(archive, userPresetPaths(), error)) {
        plat::diag("[EXPORT] Error: unable to create archive. Export failed.\n");
        showStatus("The archive could not be written: " + error);
        return;
    }
    plat::diag("[EXPORT] archive sucesfully created. Presenting MailUI...\n");
    std::ifstream in(archive, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!plat::MailComposeViewController::canSendMail()) {
        plat::diag("[EXPORT] Error: MailUI cannot send. Export failed.\n");
        // The archive is already in place here, so the user can still send it by hand.
        showStatus("No mail program found. The presets are in " + archive);
        return;
    }
    auto composer = std::make_shared<plat::MailComposeViewController>();
    composer->setMailComposeDelegate(this);
    const std::string address = supportAddress();
    // Without a configured address the composer gets an empty recipient list.
    composer->setToRecipients(address.empty() ? std::vector<std::string>{} : std::vector<std::string>{address});
    composer->setSubject(kSubject);
    composer->setMessageBody(kBody, false);
    // The attachment carries kAttachmentName, not the name the archive has on disk.
    composer->addAttachmentData(std::move(bytes), kAttachmentMimeType, kAttachmentName);
    present(composer, true);
}

void QXPresetExportViewController::done(plat::Sender) { dismiss(true); }

void QXPresetExportViewController::mailComposeDidFinish(plat::MailComposeViewController& controller,
                                                        plat::MailComposeResult result, const std::string&) {
    plat::diag("[EXPORT] mail composer finished\n");
    switch (result) {
        case plat::MailComposeResult::cancelled:
            // A cancelled mail sets no status; the label keeps its previous text.
            break;
        case plat::MailComposeResult::saved:
            // Handed over, not sent: the mail waits in the mail program. The composer has
            // nothing left to show, so it closes too.
            showStatus("The mail waits in your mail program. The presets are in " + archivePath());
            break;
        case plat::MailComposeResult::sent:
            plat::diag("[EXPORT] mail sent. Export sucesfull.\n");
            showStatus("The presets were sent.");
            break;
        case plat::MailComposeResult::failed:
            plat::diag("[EXPORT] mail failed. Export failed.\n");
            showStatus("The mail could not be handed on. The presets are in " + archivePath());
            break;
    }
    // Whatever the outcome, the composer is closed here and the panel stays, so its status can be
    // read.
    controller.dismiss(true);
}

void QXPresetExportViewController::showStatus(const std::string& text) {
    if (statusLabel) statusLabel->setText(text);
}

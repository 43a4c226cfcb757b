// The export panel: packs the user presets of Documents (every preset file whose name carries
// "[USER]" and whose preset the library holds) into one zip archive there and opens a mail composer addressed to the support
// address with the archive attached. On this system the composer hands the message to the
// desktop's mail program, which reports it as saved (it waits there to be sent); the panel
// then, as whenever no mail goes out, shows where the archive lies.
#pragma once

#include "platform/ui/controller/MailComposeViewController.h"
#include "platform/ui/controller/ViewController.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {
class Label;
}

class QXPresetExportViewController : public plat::ViewController, public plat::MailComposeViewControllerDelegate {
public:
    static constexpr const char* kArchiveName = "fennick_user_export.zip";
    static constexpr const char* kAttachmentName = "export.zip.fennick";
    static constexpr const char* kAttachmentMimeType = "application/zip";
    static constexpr const char* kSubject = "Fennick Presets";
    static constexpr const char* kBody = "User Preset Library";
    static constexpr const char* kUserMarker = "[USER]";
    // Info value naming the address the presets are mailed to.
    static constexpr const char* kSupportAddressKey = "SupportEmailAddress";

    QXPresetExportViewController();

    // Builds the archive and presents the composer ("export:").
    void exportPresets(plat::Sender sender);
    // Dismisses the panel ("done:").
    void done(plat::Sender sender);

    // Documents/fennick_user_export.zip.
    static std::string archivePath();
    // Full paths of the regular files of Documents whose names carry the user marker and name a
    // preset of the library (the app-group suite's presets), by name.
    static std::vector<std::string> userPresetPaths();
    static std::string supportAddress();

    // Shows what became of the last export (the archive's path when no mail went out); may be null.
    std::shared_ptr<plat::Label> statusLabel;

    void mailComposeDidFinish(plat::MailComposeViewController& controller, plat::MailComposeResult result,
                              const std::string& error) override;

private:
    void showStatus(const std::string& text);
};

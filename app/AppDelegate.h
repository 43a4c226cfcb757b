// The application delegate: keeps the window and imports the preset files other programs (the
// command line, a drop on the window) hand to the application, into the app-group suite's
// "presets" or the cloud preset folder, telling the main screen and the unit by notification.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/view/DropInteraction.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class Window;
}

class AppDelegate : public plat::DropInteractionDelegate {
public:
    static constexpr const char* kImportSucceededNotification = "presetImportSucesfull";
    static constexpr const char* kImportFailedNotification = "presetImportFailed";
    // The failed import's reason (a std::string) in the notification's user info.
    static constexpr const char* kImportFailureReasonKey = "reason";

    bool applicationDidFinishLaunching() { return true; }
    void applicationWillResignActive() {}
    void applicationDidEnterBackground() {}
    void applicationWillEnterForeground() {}
    void applicationDidBecomeActive() {}
    // Tells whoever keeps work across launches (the main screen) to keep it now.
    void applicationWillTerminate();
    static constexpr const char* kWillTerminateNotification = "applicationWillTerminate";

    // The names stored by an import (a std::vector<std::string>) in the success notice's user
    // info; the reasons of the files refused with them go under kImportFailureReasonKey.
    static constexpr const char* kImportedNamesKey = "imported";

    // url: a file URL ("file:///..."). True when the preset was stored.
    bool applicationOpenURL(const std::string& url);
    // Imports the files together (the command line, one drop) and posts one notice for them all:
    // the success notice when any was stored, with the reasons of those refused, else the
    // failure notice with every reason (one line each). Answers how many were stored.
    int applicationOpenURLs(const std::vector<std::string>& urls);

    // The app-group identifier of a bundle identifier: "com." becomes "group."; with more than
    // two components "group.<1>.<2>", otherwise the replaced identifier itself.
    static std::string groupIdentifierForBundleIdentifier(const std::string& bundleIdentifier);
    // The app-group identifier of the main bundle.
    static std::string groupIdentifier();

    // Files dropped on the view (the window's root) where nothing nearer takes them are opened
    // as openURL does with their file URLs.
    void acceptFileDrops(plat::View& view);
    plat::DropOperation dropInteractionSessionDidUpdate(plat::DropInteraction&, const plat::DropSession&) override {
        return plat::DropOperation::copy;
    }
    void dropInteractionPerformDrop(plat::DropInteraction&, const plat::DropSession& session) override;

    std::shared_ptr<plat::Window> window;

private:
    plat::RegistrationToken dropRegistration_;
    // Copies the file at the URL into the location as the store imports it: empty when stored,
    // else why not.
    static std::string importFile(const std::string& url, std::int32_t location, std::string& name);
};

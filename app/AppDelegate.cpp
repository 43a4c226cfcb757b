#include "app/AppDelegate.h"

#include "audiounit/QXAudioUnit.h"
#include "audiounit/TZ1Unit.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

namespace {

constexpr std::string_view kAppDelegateRoutingServiceMarker = "audiobus";
constexpr std::string_view kAppDelegateStorageKey = "presetStorageLocation";

}  // namespace

std::string AppDelegate::groupIdentifierForBundleIdentifier(const std::string& bundleIdentifier) {
    return plat::appGroupIdentifier(bundleIdentifier);
}

std::string AppDelegate::groupIdentifier() {
    return groupIdentifierForBundleIdentifier(plat::Bundle::main().bundleIdentifier().value_or(std::string()));
}

void AppDelegate::applicationWillTerminate() {
    plat::NotificationCenter::defaultCenter().post(kWillTerminateNotification);
}

bool AppDelegate::applicationOpenURL(const std::string& url) { return applicationOpenURLs({url}) > 0; }

int AppDelegate::applicationOpenURLs(const std::vector<std::string>& urls) {
    plat::UserDefaults* suite = plat::UserDefaults::suite(groupIdentifier());
    const std::int64_t location = suite ? suite->integerForKey(kAppDelegateStorageKey).value_or(0) : 0;
    std::vector<std::string> stored;
    std::string refused;
    for (const std::string& url : urls) {
        plat::diag("[APPDELEGATE] called openURL: %s", url.c_str());
        // Kept: links of the routing service are not preset files; nothing is imported or posted.
        if (url.find(kAppDelegateRoutingServiceMarker) != std::string::npos) continue;
        // Any location but the local one is the cloud.
        std::string name;
        const std::string error =
            importFile(url, location != 0 ? QXAudioUnit::kCloudStorage : QXAudioUnit::kLocalStorage, name);
        if (error.empty()) {
            stored.push_back(name);
        } else {
            plat::diag("[IMPORT] Error: %s", error.c_str());
            refused += (refused.empty() ? "" : "\n") + error;
        }
    }
    // One notice for the whole import: the main screen shows every result together.
    if (!stored.empty()) {
        plat::NotificationCenter::defaultCenter().post(
            kImportSucceededNotification, nullptr,
            {{std::string(kImportedNamesKey), stored}, {std::string(kImportFailureReasonKey), refused}});
    } else if (!refused.empty()) {
        // The reason goes with the notice: the main screen shows it.
        plat::NotificationCenter::defaultCenter().post(kImportFailedNotification, nullptr,
                                                       {{std::string(kImportFailureReasonKey), refused}});
    }
    return static_cast<int>(stored.size());
}

void AppDelegate::acceptFileDrops(plat::View& view) { dropRegistration_ = plat::DropInteraction::add(view, this); }

void AppDelegate::dropInteractionPerformDrop(plat::DropInteraction&, const plat::DropSession& session) {
    std::vector<std::string> urls;
    for (const plat::DropItem& item : session.items()) urls.push_back(plat::fileURLString(item.path));
    applicationOpenURLs(urls);
}

std::string AppDelegate::importFile(const std::string& url, std::int32_t location, std::string& name) {
    const auto path = plat::pathFromFileURLString(url);
    if (!path) return "not a file URL: " + url;
    plat::UserDefaults* suite = plat::UserDefaults::suite(groupIdentifier());
    if (location == QXAudioUnit::kLocalStorage && !suite) return "the app-group preferences cannot be opened";
    // The cloud preset folder is made by a unit that uses it; the application may import first.
    if (location == QXAudioUnit::kCloudStorage)
        if (const auto folder = QXAudioUnit::iCloudBaseFolder()) QXAudioUnit::_createFolderIfNecesarry(*folder);
    const QXAudioUnit::PresetImport imported = QXAudioUnit::importPresetFile(*path, location, suite, &TZ1Unit::kComponentDescription);
    if (imported) {
        name = imported.preset->name;
        return {};
    }
    return imported.error.empty() ? "\"" + *path + "\" could not be imported" : imported.error;
}

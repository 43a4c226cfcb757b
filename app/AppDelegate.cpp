#include "app/AppDelegate.h"

#include "audiounit/QXAudioUnit.h"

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

bool AppDelegate::applicationOpenURL(const std::string& url) {
    plat::diag("[APPDELEGATE] called openURL: %s", url.c_str());
    // Kept: links of the routing service are not preset files; nothing is imported or posted.
    if (url.find(kAppDelegateRoutingServiceMarker) != std::string::npos) return false;

    plat::UserDefaults* suite = plat::UserDefaults::suite(groupIdentifier());
    const std::int64_t location = suite ? suite->integerForKey(kAppDelegateStorageKey).value_or(0) : 0;

    // Any location but the local one is the cloud.
    const std::string error = importFile(url, location != 0 ? QXAudioUnit::kCloudStorage : QXAudioUnit::kLocalStorage);
    const bool stored = error.empty();
    if (stored) {
        plat::NotificationCenter::defaultCenter().post(kImportSucceededNotification);
    } else {
        plat::diag("[IMPORT] Error: %s", error.c_str());
        // The reason goes with the notice: the main screen shows it.
        plat::NotificationCenter::defaultCenter().post(kImportFailedNotification, nullptr,
                                                       {{std::string(kImportFailureReasonKey), error}});
    }
    return stored;
}

void AppDelegate::acceptFileDrops(plat::View& view) { dropRegistration_ = plat::DropInteraction::add(view, this); }

void AppDelegate::dropInteractionPerformDrop(plat::DropInteraction&, const plat::DropSession& session) {
    for (const plat::DropItem& item : session.items()) applicationOpenURL(plat::fileURLString(item.path));
}

std::string AppDelegate::importFile(const std::string& url, std::int32_t location) {
    const auto path = plat::pathFromFileURLString(url);
    if (!path) return "not a file URL: " + url;
    plat::UserDefaults* suite = plat::UserDefaults::suite(groupIdentifier());
    if (location == QXAudioUnit::kLocalStorage && !suite) return "the app-group preferences cannot be opened";
    // The cloud preset folder is made by a unit that uses it; the application may import first.
    if (location == QXAudioUnit::kCloudStorage)
        if (const auto folder = QXAudioUnit::iCloudBaseFolder()) QXAudioUnit::_createFolderIfNecesarry(*folder);
    const QXAudioUnit::PresetImport imported = QXAudioUnit::importPresetFile(*path, location, suite);
    if (imported) return {};
    return imported.error.empty() ? "\"" + *path + "\" could not be imported" : imported.error;
}

#include "app/AppDelegate.h"

#include "audiounit/QXAudioUnit.h"
#include "audiounit/TZ1Unit.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <cstdio>
#include <filesystem>

namespace {

constexpr std::string_view kAppDelegateRoutingServiceMarker = "audiobus";
constexpr std::string_view kAppDelegateStorageKey = "presetStorageLocation";

// A name to print whatever its bytes: those that are not UTF-8, and control bytes, as \xHH.
std::string appDelegateShownName(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t length = 0;
        for (std::size_t n = 1; n <= 4 && i + n <= bytes.size() && !length; ++n)
            if (plat::isValidUTF8(bytes.substr(i, n))) length = n;
        if (length) {
            out += plat::escapedText(bytes.substr(i, length));
            i += length;
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(bytes[i++]));
            out += hex;
        }
    }
    return out;
}

// Why a URL names no file to import: a name that is not text is said as such.
std::string appDelegateNotAPath(const std::string& url) {
    const std::string_view rest = std::string_view(url).starts_with("file://") ? std::string_view(url).substr(7) : url;
    const auto bytes = plat::percentDecodeBytes(rest);
    if (bytes && !bytes->empty()) {
        const std::string name = std::filesystem::path(*bytes).filename().string();
        const std::string shown = "\"" + appDelegateShownName(name.empty() ? *bytes : name) + "\"";
        if (bytes->find('\0') != std::string::npos) return shown + ": the file name holds a NUL character";
        if (!plat::isValidUTF8(*bytes)) return shown + ": the file name is not valid text (UTF-8); rename the file";
    }
    return "not a file URL: " + appDelegateShownName(url);
}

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
        // Each refusal was printed once where it was found.
        if (error.empty())
            stored.push_back(name);
        else
            refused += (refused.empty() ? "" : "\n") + error;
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
    const auto refuse = [](std::string why) {
        plat::diag("[IMPORT] Error: %s\n", why.c_str());
        return why;
    };
    const auto path = plat::pathFromFileURLString(url);
    if (!path) return refuse(appDelegateNotAPath(url));
    plat::UserDefaults* suite = plat::UserDefaults::suite(groupIdentifier());
    if (location == QXAudioUnit::kLocalStorage && !suite) return refuse("the app-group preferences cannot be opened");
    // The cloud preset folder is made by a unit that uses it; the application may import first.
    if (location == QXAudioUnit::kCloudStorage)
        if (const auto folder = QXAudioUnit::iCloudBaseFolder()) QXAudioUnit::_createFolderIfNecesarry(*folder);
    const QXAudioUnit::PresetImport imported = QXAudioUnit::importPresetFile(*path, location, suite, &TZ1Unit::kComponentDescription);
    if (imported) {
        name = imported.preset->name;
        return {};
    }
    // The importer printed its own reason.
    return imported.error.empty() ? refuse("\"" + *path + "\" could not be imported") : imported.error;
}

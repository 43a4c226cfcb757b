#include "app/AppDelegate.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <filesystem>
#include <system_error>

namespace {

constexpr std::string_view kAppDelegateRoutingServiceMarker = "audiobus";
constexpr std::string_view kAppDelegateStorageKey = "presetStorageLocation";
constexpr std::string_view kAppDelegatePresetsKey = "presets";
constexpr std::string_view kAppDelegatePresetExtension = ".aupreset";
constexpr std::string_view kAppDelegateFactoryMarker = "[FACTORY]";

// The last path component of a URL string (what follows the last '/').
std::string appDelegateLastComponent(const std::string& url) {
    std::string trimmed = url;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string appDelegateRemoving(std::string text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
    return text;
}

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

    std::string error;
    const bool stored = location != 0 ? importIntoCloud(url, error) : importLocally(url, error);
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

bool AppDelegate::importIntoCloud(const std::string& url, std::string& error) {
    namespace fs = std::filesystem;
    const auto source = plat::pathFromFileURLString(url);
    if (!source) {
        error = "not a file URL: " + url;
        return false;
    }
    const auto container = plat::Paths::ubiquityContainer();
    if (!container) {
        error = "no cloud container is available";
        return false;
    }
    const fs::path folder = fs::path(*container) / "Documents" / "Presets";
    const fs::path destination = folder / fs::path(*source).filename();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The move never replaces a file of the same name, as the cloud move refuses to.
    if (fs::exists(destination, ec)) {
        error = "a preset file of that name is already in the cloud folder: " + destination.string();
        return false;
    }
    fs::rename(*source, destination, ec);
    if (ec == std::errc::cross_device_link) {
        ec.clear();
        fs::copy_file(*source, destination, ec);
        if (!ec) fs::remove(*source, ec);
    }
    if (ec) {
        error = "could not move " + *source + ": " + ec.message();
        return false;
    }
    return true;
}

bool AppDelegate::importLocally(const std::string& url, std::string& error) {
    const auto decoded =
        plat::percentDecode(appDelegateRemoving(appDelegateLastComponent(url), kAppDelegatePresetExtension));
    // A name that would not be a safe file name is refused: presets become files of that name.
    if (!decoded || !plat::isSafePathComponent(*decoded)) {
        error = "not a usable preset name: " + url;
        return false;
    }
    // Factory names are the bundle's: a stored copy would never load over the factory preset
    // and could never be deleted.
    if (decoded->rfind(kAppDelegateFactoryMarker, 0) == 0) {
        error = "\"" + *decoded + "\" is named like a factory preset; rename the file and import it again";
        return false;
    }
    const auto path = plat::pathFromFileURLString(url);
    if (!path) {
        error = "not a file URL: " + url;
        return false;
    }
    // A file that is not a property-list dictionary has nothing to store: a failed import.
    const plat::PlistReadResult read = plat::PropertyList::readFile(*path);
    if (!read.ok() || !read.value.asDictionary()) {
        error = read.ok() ? *path + " holds no preset dictionary" : read.errorMessage();
        return false;
    }
    plat::UserDefaults* suite = plat::UserDefaults::suite(groupIdentifier());
    if (!suite) {
        error = "the app-group preferences cannot be opened";
        return false;
    }
    plat::PlistDictionary presets = suite->dictionaryForKey(kAppDelegatePresetsKey).value_or(plat::PlistDictionary{});
    presets.set(*decoded, read.value);
    suite->setDictionary(kAppDelegatePresetsKey, std::move(presets));
    suite->synchronize();
    return true;
}

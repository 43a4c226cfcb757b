/*
 * Derives the per-user folders from one home root, which is worked out anew on each call: the
 * process override first, then environment variables, then the password database. Most folders are
 * that root plus a fixed suffix, and some are created on the way; a failed creation is only
 * reported, and the path is returned all the same. One mutex guards both overrides and is let go
 * before the disk is touched.
 */
#include "platform/foundation/Paths.h"

#include "platform/foundation/StringHelpers.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <system_error>
#include <unistd.h>

namespace plat {

namespace fs = std::filesystem;

namespace {

struct Overrides {
    std::mutex mutex;
    std::optional<std::string> homeRoot;
    std::optional<std::string> temporaryDirectory;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset. homeRoot relies on this when it looks at the
    // first character of the value.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

std::string userHome() {
    if (auto home = environment("HOME")) return *home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return "/";
}

// "/data//" becomes "/data"; the size test keeps "/" from shrinking to an empty path.
std::string withoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

void createDirectory(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) diag("Paths: cannot create %s: %s\n", path.c_str(), ec.message().c_str());
}

}  // namespace

std::string Paths::homeRoot() {
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        // Copied under the lock, since another thread may replace the override.
        if (overrides().homeRoot) return *overrides().homeRoot;
    }
    if (auto root = environment("TESSARYN_HOME")) return withoutTrailingSlash(*root);
    // The XDG rules ignore a relative data home.
    if (auto data = environment("XDG_DATA_HOME"); data && data->front() == '/')
        return withoutTrailingSlash(*data) + "/tessaryn";
    return withoutTrailingSlash(userHome()) + "/.local/share/tessaryn";
}

void Paths::setHomeRoot(std::optional<std::string> root) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().homeRoot = root ? std::optional<std::string>(withoutTrailingSlash(*root)) : std::nullopt;
}

std::string Paths::documentsDirectory() {
    std::string path = homeRoot() + "/Documents";
    createDirectory(path);
    return path;
}

std::string Paths::preferencesDirectory() { return homeRoot() + "/Preferences"; }

std::optional<std::string> Paths::appGroupContainer(std::string_view groupIdentifier) {
    // The identifier becomes part of the path, so one holding '/' or ".." could lead out of
    // Containers.
    if (!isSafePathComponent(groupIdentifier)) {
        diag("Paths: no container for app group \"%.*s\"\n", static_cast<int>(groupIdentifier.size()),
             groupIdentifier.data());
        return std::nullopt;
    }
    std::string path = homeRoot() + "/Containers/" + std::string(groupIdentifier);
    createDirectory(path);
    return path;
}

std::string Paths::temporaryDirectory() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(overrides().mutex);
        if (overrides().temporaryDirectory) path = *overrides().temporaryDirectory;
    }
    // An override holding an empty string counts as none.
    if (path.empty()) {
        // Below the home root, readable by the user alone: a name other users can predict under
        // $TMPDIR could be made theirs (or a link) before we get there.
        path = homeRoot() + "/tmp";
        createDirectory(path);
        std::error_code ec;
        // Applied on every call, so a folder that already existed with wider rights is narrowed
        // too.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace, ec);
        return path;
    }
    createDirectory(path);
    return path;
}

void Paths::setTemporaryDirectory(std::optional<std::string> directory) {
    std::lock_guard<std::mutex> lock(overrides().mutex);
    overrides().temporaryDirectory =
        directory ? std::optional<std::string>(withoutTrailingSlash(*directory)) : std::nullopt;
}

std::optional<std::string> Paths::ubiquityContainer() {
    std::string path = homeRoot() + "/Ubiquity";
    std::error_code ec;
    // With the error code a failed lookup does not throw; it reads as signed out.
    if (!fs::is_directory(path, ec)) return std::nullopt;
    return path;
}

bool Paths::isCloudAvailable() { return ubiquityContainer().has_value(); }

std::optional<std::string> Paths::ubiquityIdentityToken() { return ubiquityContainer(); }

bool Paths::isUbiquitousItem(const std::string& path) {
    const auto container = ubiquityContainer();
    if (!container) return false;
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    // Resolves links and ".." first, so a link inside the container that points elsewhere counts
    // as outside.
    const fs::path item = fs::weakly_canonical(path, ec);
    if (ec) return false;
    const fs::path root = fs::weakly_canonical(*container, ec);
    if (ec) return false;
    // Inside means below the container, not the container itself.
    auto [rootEnd, itemIt] = std::mismatch(root.begin(), root.end(), item.begin(), item.end());
    // Compares whole components: below /h/Ubiquity, the item /h/Ubiquity/a leaves "a" over and is
    // inside, while /h/Ubiquity2/a differs at the last root component.
    return rootEnd == root.end() && itemIt != item.end();
}

}  // namespace plat

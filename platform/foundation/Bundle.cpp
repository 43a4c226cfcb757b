/*
 * Maps resource names to paths below a root folder and serves the values of that folder's
 * Info.plist. Setting the root and reading the plist happen under one lock, so the stored root and
 * values change together. Look-ups take a copy of the root, then check names and touch the disk
 * without the lock. The mutex is not recursive, so methods built on the locking getters must not
 * hold it when calling them.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace plat {

namespace fs = std::filesystem;

namespace {

// Strips one dot at most: ".png" and "png" both give "png", while "..png" gives ".png".
std::string_view withoutLeadingDot(std::string_view type) {
    return (!type.empty() && type.front() == '.') ? type.substr(1) : type;
}

}  // namespace

Bundle::Bundle(std::string resourceRoot) : resourceRoot_(std::move(resourceRoot)) {
    std::lock_guard<std::mutex> lock(mutex_);
    loadInfoLocked();
}

Bundle& Bundle::main() {
    // Built on the first call, so the environment is consulted once for this object; later only
    // setResourceRoot moves its root.
    static Bundle bundle(defaultResourceRoot());
    return bundle;
}

std::string Bundle::defaultResourceRoot() {
    // A variable that is set but empty counts as unset.
    if (const char* root = std::getenv("TESSARYN_RESOURCES"); root != nullptr && *root != '\0') return root;
    // This file sits at <tree>/platform/foundation/Bundle.cpp.
    return (fs::path(__FILE__).parent_path().parent_path().parent_path() / "resources").lexically_normal().string();
}

void Bundle::setResourceRoot(std::string resourceRoot) {
    std::lock_guard<std::mutex> lock(mutex_);
    resourceRoot_ = std::move(resourceRoot);
    loadInfoLocked();
}

std::string Bundle::resourceRoot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resourceRoot_;
}

// The caller must hold mutex_. Clearing first means a failed read or a plist that is not a
// dictionary leaves no values, not those of the previous root.
void Bundle::loadInfoLocked() {
    info_.clear();
    const fs::path file = fs::path(resourceRoot_) / "Info.plist";
    const PlistReadResult result = PropertyList::readFile(file);
    if (!result) {
        diag("Bundle: no Info values from %s: %s\n", file.c_str(), result.errorMessage().c_str());
        return;
    }
    if (const PlistDictionary* dictionary = result.value.asDictionary()) {
        info_ = *dictionary;
    } else {
        diag("Bundle: %s does not hold a dictionary\n", file.c_str());
    }
}

PlistValue Bundle::infoValue(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_.get(key);
}

PlistDictionary Bundle::infoDictionary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return info_;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    const PlistValue value = infoValue("CFBundleIdentifier");
    if (auto s = value.asString()) return std::string(*s);
    return std::nullopt;
}

std::string Bundle::appGroupIdentifier() const {
    return plat::appGroupIdentifier(bundleIdentifier().value_or(std::string()));
}

std::string Bundle::platformAppGroupIdentifier() const {
    if (!ProcessInfo::isMacCatalystApp()) return appGroupIdentifier();
    const PlistValue team = infoValue("TeamIdentifier");
    const auto teamIdentifier = team.asString();
    // Safe behaviour for a bundle without a team: the shared "group." container, not a
    // malformed identifier.
    if (!teamIdentifier || teamIdentifier->empty()) {
        diag("Bundle: no TeamIdentifier, using the group. form of the app-group identifier\n");
        return appGroupIdentifier();
    }
    return teamAppGroupIdentifier(bundleIdentifier().value_or(std::string()), *teamIdentifier);
}

// Works on the text alone and does not check that the folder exists. "a/./b/" gives <root>/a/b,
// and an empty subfolder gives the root itself.
std::optional<std::string> Bundle::folderPath(std::string_view subfolder) const {
    fs::path folder = resourceRoot();
    // System calls end a path at the first NUL, so the path opened would differ from the one
    // checked here.
    if (subfolder.find('\0') != std::string_view::npos) return std::nullopt;
    const fs::path relative(subfolder);
    // Appending an absolute path with /= replaces the left side, which would drop the root.
    if (relative.is_absolute()) return std::nullopt;
    for (const fs::path& part : relative) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        folder /= part;
    }
    return folder.string();
}

std::optional<std::string> Bundle::pathForResource(std::string_view name, std::string_view type,
                                                   std::string_view subfolder) const {
    type = withoutLeadingDot(type);
    std::string fileName(name);
    if (!type.empty()) fileName.append(".").append(type);
    // fileName is checked too, because type has been joined into it and a check of name alone
    // would miss what type brings.
    if (!isSafePathComponent(name) || !isSafePathComponent(fileName)) return std::nullopt;
    const auto folder = folderPath(subfolder);
    if (!folder) return std::nullopt;
    const fs::path path = fs::path(*folder) / fileName;
    std::error_code ec;
    // With the error_code form a failed query counts as not found and does not throw. Directories
    // count as existing too.
    if (!fs::exists(path, ec)) return std::nullopt;
    return path.string();
}

std::optional<std::string> Bundle::urlForResource(std::string_view name, std::string_view type,
                                                  std::string_view subfolder) const {
    auto path = pathForResource(name, type, subfolder);
    if (!path) return std::nullopt;
    return fileURLString(*path);
}

std::vector<std::string> Bundle::pathsForResources(std::string_view type, std::string_view subfolder) const {
    std::vector<std::string> paths;
    type = withoutLeadingDot(type);
    const auto folder = folderPath(subfolder);
    if (!folder) return paths;
    std::error_code ec;
    fs::directory_iterator it(*folder, ec);
    if (ec) return paths;
    const std::string suffix = type.empty() ? std::string() : "." + std::string(type);
    // increment(ec) reports a read error through ec where ++ would throw; the paths gathered so
    // far are still returned.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string fileName = it->path().filename().string();
        // The size test keeps the subtraction from wrapping and demands something before the
        // suffix: for ".png", "a.png" (5 > 4) passes and a file named just ".png" does not.
        if (!suffix.empty() && (fileName.size() <= suffix.size() ||
                                fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) != 0))
            continue;
        paths.push_back(it->path().string());
    }
    // Directory order is unspecified. All paths share the folder prefix, so comparing whole paths
    // orders them by file name.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace plat

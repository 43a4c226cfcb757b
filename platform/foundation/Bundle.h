// The application bundle: a resource root folder (the source tree's resources/ unless set) and
// the Info values of its Info.plist. Resources are found by name, type and subfolder; names
// that would leave the resource root are refused.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class Bundle {
public:
    explicit Bundle(std::string resourceRoot);
    Bundle(const Bundle&) = delete;
    Bundle& operator=(const Bundle&) = delete;

    // The process's bundle. Its root is $TESSARYN_RESOURCES when set, else the resources/
    // folder of the source tree this library was built from.
    static Bundle& main();
    static std::string defaultResourceRoot();

    // Points the bundle at another folder and reads its Info.plist again (tests).
    void setResourceRoot(std::string resourceRoot);
    std::string resourceRoot() const;

    // Info values; a missing key is a null value.
    PlistValue infoValue(std::string_view key) const;
    PlistDictionary infoDictionary() const;
    // "CFBundleIdentifier" as a string.
    std::optional<std::string> bundleIdentifier() const;
    // The "group." form of the app-group identifier of this bundle's identifier.
    std::string appGroupIdentifier() const;
    // The form that depends on the build: on Catalyst "<TeamIdentifier>.<1>.<2>", else the
    // "group." form. Without a "TeamIdentifier" value it falls back to the "group." form.
    std::string platformAppGroupIdentifier() const;

    // Path of <subfolder>/<name>.<type> below the root when it exists. type may be empty (name
    // is then the whole file name) and may start with a dot. name must be a single safe path
    // component; subfolder may have several components but none of them "..".
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type,
                                               std::string_view subfolder = {}) const;
    // The same as a file URL string.
    std::optional<std::string> urlForResource(std::string_view name, std::string_view type,
                                              std::string_view subfolder = {}) const;
    // Paths of every item of that type (every item when type is empty) directly inside the
    // subfolder, sorted by file name.
    std::vector<std::string> pathsForResources(std::string_view type, std::string_view subfolder = {}) const;

private:
    std::optional<std::string> folderPath(std::string_view subfolder) const;
    void loadInfoLocked();

    mutable std::mutex mutex_;
    std::string resourceRoot_;
    PlistDictionary info_;
};

}  // namespace plat

// Where the system's files live on Linux. Everything per user sits below one home root:
// $TESSARYN_HOME when set, else $XDG_DATA_HOME/tessaryn, else ~/.local/share/tessaryn. Below
// it: Documents/, Containers/<app-group id>/ (the shared container), Preferences/ (user
// defaults) and Ubiquity/ (the cloud container: present means signed in, absent means not).
// Paths are returned without a trailing '/'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

class Paths {
public:
    static std::string homeRoot();
    // Overrides the home root for the whole process (tests); nullopt returns to the environment.
    static void setHomeRoot(std::optional<std::string> root);

    // The user's Documents folder, created when missing.
    static std::string documentsDirectory();
    // Where user-defaults files live; created by the first write, not here.
    static std::string preferencesDirectory();
    // The shared container of an app group, created when missing, as the platform does for an
    // entitled group. nullopt for an identifier that is not a single safe path component.
    static std::optional<std::string> appGroupContainer(std::string_view groupIdentifier);
    // Per-user scratch folder (share and export files): <home root>/tmp, created when missing
    // and open to the user alone.
    static std::string temporaryDirectory();
    static void setTemporaryDirectory(std::optional<std::string> directory);

    // The cloud container when its folder exists; nullopt means the cloud is unavailable.
    static std::optional<std::string> ubiquityContainer();
    static bool isCloudAvailable();
    // An opaque token naming the signed-in cloud account (the container's path); nullopt when
    // signed out. Equal tokens mean the same account.
    static std::optional<std::string> ubiquityIdentityToken();
    // True for an existing item inside the cloud container.
    static bool isUbiquitousItem(const std::string& path);
};

}  // namespace plat

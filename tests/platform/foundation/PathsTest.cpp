/*
 * Checks how the home root is chosen, which folders lie below it, and when the cloud container
 * counts as present. The inputs are process-wide, namely environment variables and overrides set
 * through Paths, so tests put back what they change. The first test drives the root through the
 * environment; the others take it from a TemporaryHome.
 */
#include "platform/foundation/Paths.h"

#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using foundation_test::writeFile;
using plat::Paths;

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    // A null value clears the variable, while "" sets it to empty. The old value is copied because
    // setenv may invalidate the pointer getenv returned. The name is kept as a pointer and must
    // outlive the object.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    // Empty when the variable was not set, which the destructor must tell apart from set but
    // empty.
    std::optional<std::string> old_;
};

TEST(PathsTest, HomeRootFollowsTheEnvironmentInOrder) {
    // An override wins over the environment, as the end of this test shows, so it is cleared
    // first.
    Paths::setHomeRoot(std::nullopt);
    {
        ScopedEnv home("HOME", "/home/player");
        ScopedEnv tessaryn("TESSARYN_HOME", "/srv/tessaryn/");
        ScopedEnv data("XDG_DATA_HOME", "/data");
        EXPECT_EQ(Paths::homeRoot(), "/srv/tessaryn");
    }
    {
        ScopedEnv home("HOME", "/home/player");
        ScopedEnv tessaryn("TESSARYN_HOME", nullptr);
        ScopedEnv data("XDG_DATA_HOME", "/data");
        EXPECT_EQ(Paths::homeRoot(), "/data/tessaryn");
    }
    {
        ScopedEnv home("HOME", "/home/player");
        ScopedEnv tessaryn("TESSARYN_HOME", "");
        ScopedEnv data("XDG_DATA_HOME", "relative/ignored");
        // An empty TESSARYN_HOME counts as unset and a relative XDG_DATA_HOME is ignored, which
        // leaves the default below HOME.
        EXPECT_EQ(Paths::homeRoot(), "/home/player/.local/share/tessaryn");
    }
    ScopedEnv tessaryn("TESSARYN_HOME", "/srv/tessaryn");
    Paths::setHomeRoot("/override");
    EXPECT_EQ(Paths::homeRoot(), "/override");
    // The override would otherwise last into later tests in the same process.
    Paths::setHomeRoot(std::nullopt);
}

TEST(PathsTest, FoldersLieBelowTheHomeRoot) {
    foundation_test::TemporaryHome home;
    const std::string& root = home.path();
    EXPECT_EQ(Paths::documentsDirectory(), root + "/Documents");
    EXPECT_TRUE(fs::is_directory(root + "/Documents"));
    EXPECT_EQ(Paths::preferencesDirectory(), root + "/Preferences");
    EXPECT_EQ(Paths::appGroupContainer("group.halvarn.tessaryn"), root + "/Containers/group.halvarn.tessaryn");
    EXPECT_TRUE(fs::is_directory(root + "/Containers/group.halvarn.tessaryn"));
    EXPECT_EQ(Paths::temporaryDirectory(), root + "/tmp");
    EXPECT_TRUE(fs::is_directory(root + "/tmp"));

    for (const char* refused : {"", ".", "..", "../x", "a/b"}) {
        SCOPED_TRACE(refused);
        EXPECT_FALSE(Paths::appGroupContainer(refused).has_value());
    }
    // From the Containers folder, "../x" would resolve to this path, so its absence shows that
    // nothing was created before the refusal.
    EXPECT_FALSE(fs::exists(root + "/x"));
}

// Share and export files never go to a folder other users can predict under $TMPDIR.
TEST(PathsTest, ScratchFolderIsPrivateBelowTheHomeRoot) {
    foundation_test::TemporaryHome home;
    Paths::setTemporaryDirectory(std::nullopt);
    const std::string shared = home.path() + "/shared-tmp";
    fs::create_directories(shared);
    ScopedEnv tmpdir("TMPDIR", shared.c_str());
    const std::string scratch = Paths::temporaryDirectory();
    EXPECT_EQ(scratch, home.path() + "/tmp");
    // Masking with perms::all drops the set-id and sticky bits, leaving mode 0700 to compare.
    EXPECT_EQ(fs::status(scratch).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(shared));
}

TEST(PathsTest, CloudIsAvailableExactlyWhileItsFolderExists) {
    foundation_test::TemporaryHome home;
    const std::string cloud = home.path() + "/Ubiquity";
    EXPECT_FALSE(Paths::isCloudAvailable());
    EXPECT_FALSE(Paths::ubiquityContainer().has_value());
    EXPECT_FALSE(Paths::ubiquityIdentityToken().has_value());
    EXPECT_FALSE(fs::exists(cloud)) << "asking must not sign the user in";

    writeFile(cloud + "/Documents/Presets/A.aupreset", "x");
    writeFile(home.path() + "/Documents/B.aupreset", "x");
    EXPECT_TRUE(Paths::isCloudAvailable());
    EXPECT_EQ(Paths::ubiquityContainer(), cloud);
    EXPECT_EQ(Paths::ubiquityIdentityToken(), Paths::ubiquityIdentityToken());
    EXPECT_TRUE(Paths::isUbiquitousItem(cloud + "/Documents/Presets/A.aupreset"));
    EXPECT_FALSE(Paths::isUbiquitousItem(cloud + "/Documents/Presets/missing.aupreset"));
    EXPECT_FALSE(Paths::isUbiquitousItem(home.path() + "/Documents/B.aupreset"));
    // The text starts with the container's path, but ".." leads out to the existing B.aupreset, so
    // comparing prefixes is not enough.
    EXPECT_FALSE(Paths::isUbiquitousItem(cloud + "/../Documents/B.aupreset"));
    EXPECT_FALSE(Paths::isUbiquitousItem(cloud));

    fs::remove_all(cloud);
    EXPECT_FALSE(Paths::isCloudAvailable());
    // A regular file at the same path must not pass for the container.
    writeFile(cloud, "a file is not a container");
    EXPECT_FALSE(Paths::isCloudAvailable());
}

}  // namespace

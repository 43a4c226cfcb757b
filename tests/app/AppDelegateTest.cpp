// Importing preset files handed to the application: local and cloud storage, names from URLs,
// and the files and links that must store nothing.
#include "app/AppDelegate.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kAppDelegateTestPreset =
    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>name</key><string>x</string>"
    "<key>version</key><integer>3</integer></dict></plist>";

class AppDelegateImport : public ::testing::Test {
protected:
    void SetUp() override {
        suite = plat::UserDefaults::suite(AppDelegate::groupIdentifier());
        ASSERT_NE(suite, nullptr);
        suite->removeObject("presets");
        suite->removeObject("presetStorageLocation");
        for (const char* name : {AppDelegate::kImportSucceededNotification, AppDelegate::kImportFailedNotification})
            tokens.push_back(plat::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const plat::Notification& n) { posted.push_back(n.name); }));
        foundation_test::takeDiagnostics();
    }
    std::string writePreset(const std::string& fileName, const std::string& bytes = kAppDelegateTestPreset) {
        const std::string path = home.path() + "/incoming/" + fileName;
        foundation_test::writeFile(path, bytes);
        return path;
    }
    std::optional<plat::PlistDictionary> presets() const {
        suite->synchronize();
        return suite->dictionaryForKey("presets");
    }

    foundation_test::TemporaryHome home;
    plat::UserDefaults* suite = nullptr;
    std::vector<plat::RegistrationToken> tokens;
    std::vector<std::string> posted;
    AppDelegate delegate;
};

TEST(AppDelegateGroup, IdentifierFollowsTheComponentsOfTheBundleIdentifier) {
    const struct {
        const char* bundle;
        const char* group;
    } cases[] = {
        {"com.halvarn.tessaryn", "group.halvarn.tessaryn"},
        {"com.halvarn.tessaryn.app", "group.halvarn.tessaryn"},
        {"com.halvarn", "group.halvarn"},
        {"halvarn", "halvarn"},
    };
    for (const auto& c : cases) EXPECT_EQ(AppDelegate::groupIdentifierForBundleIdentifier(c.bundle), c.group) << c.bundle;
}

TEST_F(AppDelegateImport, LocalImportStoresThePercentDecodedNameAndReplacesOnReimport) {
    const std::string path = writePreset("My Bass.aupreset");
    const std::string url = plat::fileURLString(path);
    ASSERT_NE(url.find("My%20Bass.aupreset"), std::string::npos);
    EXPECT_TRUE(delegate.applicationOpenURL(url));
    auto stored = presets();
    ASSERT_TRUE(stored);
    ASSERT_NE(stored->find("My Bass"), nullptr);
    EXPECT_EQ(stored->find("My Bass")->get("version").asInteger(), 3);

    foundation_test::writeFile(path, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>version</key>"
                                     "<integer>4</integer></dict></plist>");
    EXPECT_TRUE(delegate.applicationOpenURL(url));
    stored = presets();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->find("My Bass")->get("version").asInteger(), 4);
    EXPECT_EQ(posted, (std::vector<std::string>{"presetImportSucesfull", "presetImportSucesfull"}));
    EXPECT_TRUE(std::filesystem::exists(path));  // a local import leaves the file where it was
}

TEST_F(AppDelegateImport, RefusedFilesStoreNothingAndPostTheFailure) {
    const struct {
        const char* fileName;
        const char* bytes;
    } cases[] = {
        {"List.aupreset", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"Garbage.aupreset", "not a property list"},
        {"%2E%2E.aupreset", kAppDelegateTestPreset},
        {"%2E.aupreset", kAppDelegateTestPreset},
        {"a%2Fb.aupreset", kAppDelegateTestPreset},
        {"nul%00.aupreset", kAppDelegateTestPreset},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        posted.clear();
        const std::string path = writePreset(c.fileName, c.bytes);
        EXPECT_FALSE(delegate.applicationOpenURL("file://" + path));
        EXPECT_FALSE(presets());
        EXPECT_EQ(posted, std::vector<std::string>{"presetImportFailed"});
        const auto lines = foundation_test::takeDiagnostics();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("[IMPORT] Error: ", 0) == 0; }));
    }
    // A missing file is a failed import too.
    EXPECT_FALSE(delegate.applicationOpenURL("file://" + home.path() + "/nowhere/Lead.aupreset"));
}

TEST_F(AppDelegateImport, RoutingServiceLinksAreRefusedWithoutANotification) {
    const std::string path = writePreset("audiobus-Lead.aupreset");
    EXPECT_FALSE(delegate.applicationOpenURL("file://" + path));
    EXPECT_FALSE(delegate.applicationOpenURL("tessaryn-audiobus://launch"));
    EXPECT_FALSE(presets());
    EXPECT_TRUE(posted.empty());
}

TEST_F(AppDelegateImport, CloudImportMovesTheFileIntoThePresetFolder) {
    suite->setInteger("presetStorageLocation", 2);  // any non-zero location is the cloud
    const std::string lead = writePreset("Lead.aupreset");
    // No cloud container yet: the import fails and the file stays.
    EXPECT_FALSE(delegate.applicationOpenURL("file://" + lead));
    EXPECT_TRUE(std::filesystem::exists(lead));

    std::filesystem::create_directories(home.path() + "/Ubiquity");
    EXPECT_TRUE(delegate.applicationOpenURL("file://" + lead));
    const std::string moved = home.path() + "/Ubiquity/Documents/Presets/Lead.aupreset";
    EXPECT_TRUE(std::filesystem::exists(moved));
    EXPECT_FALSE(std::filesystem::exists(lead));
    EXPECT_FALSE(presets());

    // A file of that name is already there: refused, nothing replaced.
    const std::string again = writePreset("Lead.aupreset", "other");
    EXPECT_FALSE(delegate.applicationOpenURL("file://" + again));
    EXPECT_EQ(foundation_test::readFile(moved), kAppDelegateTestPreset);
    EXPECT_EQ(posted, (std::vector<std::string>{"presetImportFailed", "presetImportSucesfull", "presetImportFailed"}));
}

TEST_F(AppDelegateImport, DroppedFilesAreImportedAsFileURLs) {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 200, 200});
    delegate.acceptFileDrops(*root);
    const std::string path = writePreset("Dropped Pad.aupreset");
    EXPECT_EQ(plat::DropInteraction::deliverFileDrop(*root, {10, 10}, {path}), plat::DropOperation::copy);
    auto stored = presets();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("Dropped Pad"), nullptr);
}

}  // namespace

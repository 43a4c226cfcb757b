// Importing preset files handed to the application: local and cloud storage, names from URLs,
// and the files and links that must store nothing.
#include "app/AppDelegate.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// A whole state of the instrument named `name`: codes 'aumu' 'tsry' 'Hlvr', format 0, no values.
std::string appDelegateTestPreset(const char* name) {
    // Each code is its four ASCII bytes read as one big-endian number: 'aumu' is 61 75 6D 75 in
    // hex, which is 1635085685. The name goes into the XML as it stands, so it must hold no markup
    // characters such as & or <.
    return std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>name</key><string>") + name +
           "</string><key>type</key><integer>1635085685</integer><key>subtype</key><integer>1953723001</integer>"
           "<key>manufacturer</key><integer>1215067762</integer><key>version</key><integer>0</integer>"
           "<key>data</key><data></data></dict></plist>";
}
// Lives as long as the program, so tables of cases can keep its c_str() pointer.
const std::string kAppDelegateTestPreset = appDelegateTestPreset("x");

// Gives each test a temporary home, a cleared preset store and a delegate. Tests write a file,
// hand its URL to the delegate, then compare the store, the notifications and the console lines.
class AppDelegateImport : public ::testing::Test {
protected:
    void SetUp() override {
        suite = plat::UserDefaults::suite(AppDelegate::groupIdentifier());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests use suite without
        // checking it again.
        ASSERT_NE(suite, nullptr);
        // Presets left by an earlier test would break the checks that nothing was stored. With the
        // location key gone, imports go to local storage, which every test that sets no location
        // relies on.
        suite->removeObject("presets");
        suite->removeObject("presetStorageLocation");
        // Both observers append to the same list, so posted keeps successes and failures in the
        // order they arrived.
        for (const char* name : {AppDelegate::kImportSucceededNotification, AppDelegate::kImportFailedNotification})
            tokens.push_back(plat::NotificationCenter::defaultCenter().addObserver(
                name, nullptr, [this](const plat::Notification& n) { posted.push_back(n.name); }));
        // Drops console lines printed so far, so a test counts only its own.
        foundation_test::takeDiagnostics();
    }
    // Returns a plain path, not a URL. The name is used exactly as given, so "%2E" stays three
    // characters on disk, and a second call with the same name overwrites the first file.
    std::string writePreset(const std::string& fileName, const std::string& bytes = kAppDelegateTestPreset) {
        const std::string path = home.path() + "/incoming/" + fileName;
        foundation_test::writeFile(path, bytes);
        return path;
    }
    // Empty when nothing has been stored, which is how the tests check that a refused file left no
    // trace.
    std::optional<plat::PlistDictionary> presets() const {
        suite->synchronize();
        return suite->dictionaryForKey("presets");
    }

    // Declared first, so it is built before the delegate and destroyed after it.
    foundation_test::TemporaryHome home;
    // Not owned; null until SetUp fetches the store under the delegate's own group identifier.
    plat::UserDefaults* suite = nullptr;
    std::vector<plat::RegistrationToken> tokens;
    std::vector<std::string> posted;
    AppDelegate delegate;
};

// The first component becomes "group" and at most two more are kept, so "com.halvarn.tessaryn.app"
// loses its "app". A single component has nothing to follow it and comes back unchanged.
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
    // Makes sure the URL really is escaped; otherwise the test could pass without any decoding.
    ASSERT_NE(url.find("My%20Bass.aupreset"), std::string::npos);
    EXPECT_TRUE(delegate.applicationOpenURL(url));
    auto stored = presets();
    ASSERT_TRUE(stored);
    // The key is "[USER]_" plus the decoded file name without its extension. The name inside the
    // file, "x", plays no part in the key and is stored untouched.
    ASSERT_NE(stored->find("[USER]_My Bass"), nullptr);
    EXPECT_EQ(stored->find("[USER]_My Bass")->get("name").asString(), "x");

    // Same path, new contents: one entry that now reads "y" shows the old preset was replaced, not
    // joined by a second.
    foundation_test::writeFile(path, appDelegateTestPreset("y"));
    EXPECT_TRUE(delegate.applicationOpenURL(url));
    stored = presets();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->find("[USER]_My Bass")->get("name").asString(), "y");
    EXPECT_EQ(posted, (std::vector<std::string>{"presetImportSucesfull", "presetImportSucesfull"}));
    EXPECT_TRUE(std::filesystem::exists(path));  // a local import leaves the file where it was
}

TEST_F(AppDelegateImport, RefusedFilesStoreNothingAndPostTheFailure) {
    // The first three fail by content: an array at the root, a dictionary without the preset's
    // keys, and text that does not parse. The last four carry a valid preset, so their contents
    // cannot be the cause.
    const struct {
        const char* fileName;
        const char* bytes;
    } cases[] = {
        {"List.aupreset", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
        {"Foreign.aupreset", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>hello</key><string>world</string></dict></plist>"},
        {"Garbage.aupreset", "not a property list"},
        {"%2E%2E.aupreset", kAppDelegateTestPreset.c_str()},
        {"%2E.aupreset", kAppDelegateTestPreset.c_str()},
        {"a%2Fb.aupreset", kAppDelegateTestPreset.c_str()},
        {"nul%00.aupreset", kAppDelegateTestPreset.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        posted.clear();
        const std::string path = writePreset(c.fileName, c.bytes);
        // The URL is joined by hand so that the escapes in the names reach the delegate as
        // escapes: %2E%2E stands for "..", %2F for a slash and %00 for a NUL.
        EXPECT_FALSE(delegate.applicationOpenURL("file://" + path));
        EXPECT_FALSE(presets());
        EXPECT_EQ(posted, std::vector<std::string>{"presetImportFailed"});
        // Each refusal once on the console.
        const auto lines = foundation_test::takeDiagnostics();
        // rfind with position 0 tests only the start of the line. The lines are taken afresh for
        // each file, so the count covers one refusal.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& l) { return l.rfind("[IMPORT] Error: ", 0) == 0; }),
                  1);
    }
    // A missing file is a failed import too.
    EXPECT_FALSE(delegate.applicationOpenURL("file://" + home.path() + "/nowhere/Lead.aupreset"));
}

// A file whose name is not UTF-8 text is refused as such, its name shown with the odd bytes escaped.
TEST_F(AppDelegateImport, ANameThatIsNotTextIsRefusedAsSuch) {
    // Declared before the token, so it outlives the observer's registration, whose callback writes
    // to it by reference.
    std::string reason;
    const plat::RegistrationToken token = plat::NotificationCenter::defaultCenter().addObserver(
        AppDelegate::kImportFailedNotification, nullptr, [&](const plat::Notification& n) {
            // Both at and any_cast throw if the reason is absent or is not a std::string, so a
            // failure posted without its text cannot pass unnoticed.
            reason = std::any_cast<std::string>(n.userInfo.at(AppDelegate::kImportFailureReasonKey));
        });
    // The bytes FF and FE occur nowhere in valid UTF-8.
    const std::string path = writePreset("Bad\xFF\xFE.aupreset");
    EXPECT_FALSE(delegate.applicationOpenURL(plat::fileURLString(path)));
    EXPECT_FALSE(presets());
    // The doubled backslashes mean that the message spells out \xFF as four visible characters
    // instead of holding the raw byte.
    EXPECT_EQ(reason, "\"Bad\\xFF\\xFE.aupreset\": the file name is not valid text (UTF-8); rename the file");
    const auto lines = foundation_test::takeDiagnostics();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.rfind("[IMPORT] Error: " + reason, 0) == 0; }),
              1)
        << ::testing::PrintToString(lines);
}

// A name the browser would refuse is refused with the browser's reason: nothing that shows, once
// the marker and category are taken off. A file name with a newline is refused on one console line.
TEST_F(AppDelegateImport, NamesTheBrowserRefusesAreRefusedWithItsReasonOnOneLine) {
    const std::string invisible = "A preset name needs at least one visible character.";
    // Taking "[USER]_" and "BS_" off the third name leaves three spaces, so nothing visible
    // remains. Each reason is looked for as a part of the message, which may say more.
    const struct {
        const char* fileName;
        std::string reason;
    } cases[] = {
        {"   .aupreset", invisible},
        {".aupreset", invisible},
        {"[USER]_BS_   .aupreset", invisible},
        {"[FACTORY]_LD_\xE2\x80\x8B .aupreset", invisible},  // a zero-width space and a space
        {"Two\nLines.aupreset", "\"Two\\x0ALines.aupreset\" names no preset a file can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        std::string reason;
        const plat::RegistrationToken token = plat::NotificationCenter::defaultCenter().addObserver(
            AppDelegate::kImportFailedNotification, nullptr, [&](const plat::Notification& n) {
                reason = std::any_cast<std::string>(n.userInfo.at(AppDelegate::kImportFailureReasonKey));
            });
        EXPECT_FALSE(delegate.applicationOpenURL(plat::fileURLString(writePreset(c.fileName))));
        EXPECT_FALSE(presets());
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
        const auto lines = foundation_test::takeDiagnostics();
        const auto refusal = std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.rfind("[IMPORT] Error: ", 0) == 0; });
        ASSERT_NE(refusal, lines.end()) << ::testing::PrintToString(lines);
        // The first newline must be the last character. A raw newline from "Two\nLines" would be
        // found earlier and fail this.
        EXPECT_EQ(refusal->find('\n'), refusal->size() - 1) << *refusal;
    }
    // A name with something to show after its category still imports, and so does one whose first
    // part is no category: it shows whole.
    EXPECT_TRUE(delegate.applicationOpenURL(plat::fileURLString(writePreset("[USER]_BS_ Deep .aupreset"))));
    EXPECT_TRUE(delegate.applicationOpenURL(plat::fileURLString(writePreset("Soft_ .aupreset"))));
    ASSERT_TRUE(presets());
    // The spaces around "Deep" are kept in the key; only the check for something visible looks
    // past them.
    EXPECT_NE(presets()->find("[USER]_BS_ Deep "), nullptr);
    EXPECT_NE(presets()->find("[USER]_Soft_ "), nullptr);
}

TEST_F(AppDelegateImport, RoutingServiceLinksAreRefusedWithoutANotification) {
    // The file exists and holds a valid preset, so it is the "audiobus" in the URL that gets it
    // refused.
    const std::string path = writePreset("audiobus-Lead.aupreset");
    EXPECT_FALSE(delegate.applicationOpenURL("file://" + path));
    EXPECT_FALSE(delegate.applicationOpenURL("tessaryn-audiobus://launch"));
    EXPECT_FALSE(presets());
    // Other refusals post a failure; these links must stay silent.
    EXPECT_TRUE(posted.empty());
}

TEST_F(AppDelegateImport, CloudImportCopiesTheFileIntoThePresetFolder) {
    suite->setInteger("presetStorageLocation", 2);  // any non-zero location is the cloud
    const std::string lead = writePreset("Lead.aupreset");
    // No cloud container yet: the import fails and the file stays.
    EXPECT_FALSE(delegate.applicationOpenURL("file://" + lead));
    EXPECT_TRUE(std::filesystem::exists(lead));

    // Only the container is created here; the import itself has to make Documents/Presets beneath
    // it.
    std::filesystem::create_directories(home.path() + "/Ubiquity");
    EXPECT_TRUE(delegate.applicationOpenURL("file://" + lead));
    const std::string copied = home.path() + "/Ubiquity/Documents/Presets/[USER]_Lead.aupreset";
    ASSERT_TRUE(std::filesystem::exists(copied));
    EXPECT_TRUE(std::filesystem::exists(lead));  // copied, never moved
    const plat::PlistReadResult read = plat::PropertyList::readFile(copied);
    ASSERT_TRUE(read.ok());
    ASSERT_NE(read.value.asDictionary(), nullptr);
    EXPECT_EQ(read.value.asDictionary()->get("name").asString(), "x");
    // A cloud import does not also write to the local store.
    EXPECT_FALSE(presets());

    // A file that is no preset replaces nothing.
    const std::string again = writePreset("Lead.aupreset", "other");
    // This is the same source path with new bytes, so a successful import would have overwritten
    // the copy checked below.
    EXPECT_FALSE(delegate.applicationOpenURL("file://" + again));
    EXPECT_EQ(plat::PropertyList::readFile(copied).value.asDictionary()->get("name").asString(), "x");
    EXPECT_EQ(posted, (std::vector<std::string>{"presetImportFailed", "presetImportSucesfull", "presetImportFailed"}));
}

// The factory marker is exchanged for the user one while the category stays: "[FACTORY]_BS_Sub" is
// stored as "[USER]_BS_Sub".
TEST_F(AppDelegateImport, FactoryNamedFileIsStoredAsAUserPreset) {
    const std::string path = writePreset("[FACTORY]_BS_Sub.aupreset");
    EXPECT_TRUE(delegate.applicationOpenURL(plat::fileURLString(path)));
    const auto stored = presets();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("[FACTORY]_BS_Sub"), nullptr);
    EXPECT_NE(stored->find("[USER]_BS_Sub"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(AppDelegateImport, FoldersAndLinksAreRefusedWithTheReason) {
    std::string reason;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        AppDelegate::kImportFailedNotification, nullptr, [&](const plat::Notification& n) {
            const auto it = n.userInfo.find(AppDelegate::kImportFailureReasonKey);
            // A failure without a reason leaves the string empty, and the search for the expected
            // word then fails.
            if (it != n.userInfo.end()) reason = std::any_cast<std::string>(it->second);
        });
    const std::string target = writePreset("Target.aupreset");
    const std::string folder = home.path() + "/incoming/Folder.aupreset";
    std::filesystem::create_directories(folder);
    const std::string link = home.path() + "/incoming/Link.aupreset";
    // The link leads to a valid preset, so it is refused for being a link and not for what it
    // points at.
    std::filesystem::create_symlink(target, link);
    const struct {
        std::string path;
        const char* why;
    } cases[] = {{folder, "folder"}, {link, "link"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared so that the folder's message cannot satisfy the check for the link.
        reason.clear();
        EXPECT_FALSE(delegate.applicationOpenURL(plat::fileURLString(c.path)));
        // The search is case sensitive, so the names "Folder" and "Link" in a message do not count
        // as the reason.
        EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
    }
    EXPECT_FALSE(presets());
    EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(AppDelegateImport, DroppedFilesAreCopiedAsFileURLs) {
    auto root = std::make_shared<plat::View>(plat::Rect{0, 0, 200, 200});
    // Has to come before any delivery, since it makes the view take file drops.
    delegate.acceptFileDrops(*root);
    const std::string path = writePreset("Dropped Pad.aupreset");
    // The drop carries a plain path at a point inside the 200 by 200 view.
    EXPECT_EQ(plat::DropInteraction::deliverFileDrop(*root, {10, 10}, {path}), plat::DropOperation::copy);
    auto stored = presets();
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->find("[USER]_Dropped Pad"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(path));

    // With the cloud on, the cloud folder gets a copy and the dropped file stays.
    suite->setInteger("presetStorageLocation", 1);
    std::filesystem::create_directories(home.path() + "/Ubiquity");
    const std::string cloudPad = writePreset("Cloud Pad.aupreset");
    plat::DropInteraction::deliverFileDrop(*root, {10, 10}, {cloudPad});
    EXPECT_TRUE(std::filesystem::exists(home.path() + "/Ubiquity/Documents/Presets/[USER]_Cloud Pad.aupreset"));
    EXPECT_TRUE(std::filesystem::exists(cloudPad));
}

}  // namespace

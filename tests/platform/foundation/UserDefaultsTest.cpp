#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/NotificationCenter.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using foundation_test::readFile;
using foundation_test::takeDiagnostics;
using foundation_test::writeFile;
using plat::PlistValue;
using plat::UserDefaults;

constexpr const char* kSuite = "group.halvarn.tessaryn";

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { takeDiagnostics(); }

    std::string preferences(const std::string& file) const { return home.path() + "/Preferences/" + file; }

    foundation_test::TemporaryHome home;
};

// Counts did-change notifications of one store and remembers the posting threads.
struct ChangeCounter {
    explicit ChangeCounter(const UserDefaults* store)
        : token(plat::NotificationCenter::defaultCenter().addObserver(
              std::string(UserDefaults::kDidChangeNotification), store, [this](const plat::Notification&) {
                  ++count;
                  thread = std::this_thread::get_id();
              })) {}
    int count = 0;
    std::thread::id thread;
    plat::RegistrationToken token;
};

TEST_F(UserDefaultsTest, EveryTypePersistsAcrossANewInstanceAndEachChangeNotifies) {
    UserDefaults* store = UserDefaults::suite(kSuite);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->filePath(), preferences(std::string(kSuite) + ".plist"));
    ChangeCounter changes(store);

    plat::PlistDictionary scale;
    scale.set("root", 2);
    store->setBool("didInitAUPrefs", true);
    store->setInteger("midiNotePriority", 2);
    store->setFloat("midiMPEBendRange", 48.0f);
    store->setDouble("ratio", 0.125);
    store->setString("lastPreset", "[USER]_Pads_Glass 2");
    store->setData("token", plat::PlistData{0, 1, 0xFF});
    store->setArray("favs", plat::PlistArray{"a", "b"});
    store->setDictionary("presets", scale);
    EXPECT_EQ(changes.count, 8);

    const auto reopened = UserDefaults::openSuite(kSuite);
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->boolForKey("didInitAUPrefs"), true);
    EXPECT_EQ(reopened->integerForKey("midiNotePriority"), 2);
    EXPECT_EQ(reopened->floatForKey("midiMPEBendRange"), 48.0f);
    EXPECT_EQ(reopened->doubleForKey("ratio"), 0.125);
    EXPECT_EQ(reopened->stringForKey("lastPreset"), "[USER]_Pads_Glass 2");
    EXPECT_EQ(reopened->dataForKey("token"), (plat::PlistData{0, 1, 0xFF}));
    EXPECT_EQ(reopened->arrayForKey("favs"), (plat::PlistArray{"a", "b"}));
    EXPECT_EQ(reopened->dictionaryForKey("presets"), scale);
    EXPECT_FALSE(reopened->objectForKey("missing").has_value());
}

TEST_F(UserDefaultsTest, StandardStoreIsItsOwnFileAndSharedByName) {
    UserDefaults& standard = UserDefaults::standard();
    EXPECT_EQ(standard.filePath(), preferences("standard.plist"));
    EXPECT_EQ(&standard, &UserDefaults::standard());
    EXPECT_EQ(UserDefaults::suite(kSuite), UserDefaults::suite(kSuite));
    EXPECT_NE(UserDefaults::suite(kSuite), &standard);

    standard.setInteger("midiChannel", 3);
    EXPECT_FALSE(UserDefaults::suite(kSuite)->integerForKey("midiChannel").has_value());
    EXPECT_EQ(UserDefaults::openStandard()->integerForKey("midiChannel"), 3);
}

TEST_F(UserDefaultsTest, NotifiesOnTheWritingThreadOnlyForRealChanges) {
    UserDefaults* store = UserDefaults::suite(kSuite);
    ChangeCounter changes(store);
    std::thread writer([store] { store->setInteger("midiNotePriority", 1); });
    const auto writerId = writer.get_id();
    writer.join();
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(changes.thread, writerId);

    store->setInteger("midiNotePriority", 1);  // same value
    store->removeObject("absent");
    EXPECT_EQ(changes.count, 1);

    store->removeObject("midiNotePriority");
    EXPECT_EQ(changes.count, 2);
    EXPECT_FALSE(store->integerForKey("midiNotePriority").has_value());
    store->setInteger("x", 1);
    store->setObject("x", PlistValue());  // null removes
    EXPECT_EQ(changes.count, 4);
    EXPECT_FALSE(UserDefaults::openSuite(kSuite)->objectForKey("x").has_value());
}

TEST_F(UserDefaultsTest, ValueOfAnotherTypeReadsAsAbsent) {
    UserDefaults* store = UserDefaults::suite(kSuite);
    store->setString("text", "12");
    store->setInteger("number", 7);
    store->setDouble("real", -2.9);
    store->setArray("list", plat::PlistArray{1});
    store->setDictionary("map", plat::PlistDictionary());

    EXPECT_FALSE(store->integerForKey("text").has_value());
    EXPECT_FALSE(store->boolForKey("text").has_value());
    EXPECT_FALSE(store->doubleForKey("text").has_value());
    EXPECT_FALSE(store->dataForKey("text").has_value());
    EXPECT_FALSE(store->stringForKey("number").has_value());
    EXPECT_FALSE(store->arrayForKey("map").has_value());
    EXPECT_FALSE(store->dictionaryForKey("list").has_value());
    EXPECT_FALSE(store->integerForKey("list").has_value());

    // Numbers are one family, as on the platform.
    EXPECT_EQ(store->doubleForKey("number"), 7.0);
    EXPECT_EQ(store->boolForKey("number"), true);
    EXPECT_EQ(store->integerForKey("real"), -2);
}

// Files aside of a preferences file: "<file>.unreadable-<time>".
std::vector<std::string> setAside(const std::string& file) {
    std::vector<std::string> found;
    const std::filesystem::path path(file);
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
        if (entry.path().filename().string().rfind(path.filename().string() + ".unreadable-", 0) == 0)
            found.push_back(entry.path().string());
    return found;
}

TEST_F(UserDefaultsTest, UnreadableFileIsMovedAsideNeverWrittenOver) {
    const std::string presets = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>presets</key><dict>"
                                "<key>[USER]_Mine</key><dict><key>name</key><string>caf\xE9</string></dict>"
                                "</dict></dict></plist>";
    struct Case {
        const char* name;
        std::string bytes;  // empty: a file over the size limit
    };
    const Case cases[] = {
        {"garbage", "not a property list \x01\x02"},
        {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"},
        {"array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
        {"a string that is not UTF-8", presets},
        {"over the size limit", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string suite = "corrupt" + std::to_string(n++);
        const std::string file = preferences(suite + ".plist");
        writeFile(file, c.bytes);
        if (c.bytes.empty()) std::filesystem::resize_file(file, plat::PropertyList::kMaxInputBytes + 1);
        takeDiagnostics();

        UserDefaults* store = UserDefaults::suite(suite);
        ASSERT_NE(store, nullptr);
        EXPECT_TRUE(store->dictionaryRepresentation().empty());
        const auto lines = takeDiagnostics();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("moved it aside"), std::string::npos) << lines[0];
        const auto aside = setAside(file);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(lines[0].find(std::filesystem::path(aside[0]).filename().string()), std::string::npos) << lines[0];
        if (!c.bytes.empty()) {
            EXPECT_EQ(readFile(aside[0]), c.bytes);
        }
        EXPECT_FALSE(std::filesystem::exists(file));

        // The next write starts a new file; the one aside keeps what it held.
        store->setInteger("midiChannel", 5);
        const auto reread = plat::PropertyList::readFile(file);
        ASSERT_TRUE(reread.ok()) << reread.errorMessage();
        EXPECT_EQ(reread.value.asDictionary()->size(), 1u);
        EXPECT_EQ(reread.value.get("midiChannel").asInteger(), 5);
        if (!c.bytes.empty()) {
            EXPECT_EQ(readFile(aside[0]), c.bytes);
        }
        EXPECT_TRUE(takeDiagnostics().empty());
    }
}

TEST_F(UserDefaultsTest, FifoInPlaceOfTheFileNeitherBlocksNorIsWrittenThrough) {
    const std::string file = preferences("fifo.plist");
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    UserDefaults* store = UserDefaults::suite("fifo");
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    ASSERT_EQ(setAside(file).size(), 1u);
    EXPECT_TRUE(std::filesystem::is_fifo(setAside(file)[0]));
    EXPECT_TRUE(store->setBool("a", true));
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    takeDiagnostics();
}

TEST_F(UserDefaultsTest, SuiteNamesThatWouldLeaveTheFolderAreRefused) {
    const std::string refused[] = {"", ".", "..", "../escape", "a/b", std::string("a\0b", 3), std::string(300, 'x')};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(UserDefaults::suite(name), nullptr);
        EXPECT_EQ(UserDefaults::openSuite(name), nullptr);
    }
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/escape.plist"));
    EXPECT_NE(UserDefaults::suite("..."), nullptr) << "dots inside a name are harmless";
}

TEST_F(UserDefaultsTest, PicksUpAFileAnotherProcessReplaced) {
    UserDefaults* shared = UserDefaults::suite(kSuite);
    shared->setInteger("presetStorageLocation", 0);
    shared->setString("lastPreset", "A");

    const auto other = UserDefaults::openSuite(kSuite);  // stands for the plug-in's process
    other->setInteger("presetStorageLocation", 1);

    EXPECT_EQ(shared->integerForKey("presetStorageLocation"), 1);
    shared->setString("lastPreset", "B");  // merges into the replaced file, keeping the other write
    const auto third = UserDefaults::openSuite(kSuite);
    EXPECT_EQ(third->integerForKey("presetStorageLocation"), 1);
    EXPECT_EQ(third->stringForKey("lastPreset"), "B");
}

TEST_F(UserDefaultsTest, ValueAPropertyListCannotHoldIsRefused) {
    UserDefaults* store = UserDefaults::suite(kSuite);
    ChangeCounter changes(store);
    EXPECT_FALSE(store->setString("name", std::string("\xFF\xFE", 2)));
    plat::PlistDictionary numberKeyed;
    numberKeyed.setEntry(PlistValue(1), PlistValue("x"));
    EXPECT_FALSE(store->setDictionary("map", numberKeyed));
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    EXPECT_FALSE(std::filesystem::exists(store->filePath()));
}

TEST_F(UserDefaultsTest, FailedWriteKeepsTheChangeInMemoryUntilSynchronizeSucceeds) {
    writeFile(home.path() + "/Preferences", "a file where the folder should be");
    UserDefaults* store = UserDefaults::suite(kSuite);
    takeDiagnostics();
    EXPECT_TRUE(store->setInteger("midiChannel", 4));
    EXPECT_EQ(store->integerForKey("midiChannel"), 4);
    EXPECT_FALSE(store->synchronize());
    EXPECT_FALSE(takeDiagnostics().empty());

    std::filesystem::remove(home.path() + "/Preferences");
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(UserDefaults::openSuite(kSuite)->integerForKey("midiChannel"), 4);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    UserDefaults* store = UserDefaults::suite(kSuite);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([store, t] {
            for (int i = 0; i < 25; ++i) store->setInteger("k" + std::to_string(t) + "_" + std::to_string(i), i);
        });
    for (auto& w : writers) w.join();
    const auto reopened = UserDefaults::openSuite(kSuite);
    EXPECT_EQ(reopened->dictionaryRepresentation().size(), 100u);
    EXPECT_EQ(reopened->integerForKey("k3_24"), 24);
}

}  // namespace

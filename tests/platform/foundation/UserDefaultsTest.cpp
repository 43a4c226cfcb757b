#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/NotificationCenter.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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
    EXPECT_EQ(changes.count, 1) << "one write for the whole burst";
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
    struct Case {
        const char* name;
        std::string bytes;  // empty: a file over the size limit
    };
    const Case cases[] = {
        {"garbage", "not a property list \x01\x02"},
        {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"},
        {"array root", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer></array></plist>"},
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
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("moved it aside"), std::string::npos) << lines[0];
        const auto aside = setAside(file);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(lines[0].find(std::filesystem::path(aside[0]).filename().string()), std::string::npos) << lines[0];
        // The second line says how to put it back.
        EXPECT_NE(lines[1].find("rename " + std::filesystem::path(aside[0]).filename().string() + " back to " + suite +
                                ".plist"),
                  std::string::npos)
            << lines[1];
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

// A truncated file that cannot be moved aside (here its aside name is longer than a file name can
// be) is kept as it is, and every setter says its value was not stored.
TEST_F(UserDefaultsTest, SettersReportRefusalWhileAnUnreadableFileCannotBeMovedAside) {
    const std::string suite(240, 's');
    const std::string file = preferences(suite + ".plist");
    const std::string truncated = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
    writeFile(file, truncated);
    takeDiagnostics();
    UserDefaults* store = UserDefaults::suite(suite);
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->dictionaryRepresentation().empty());
    EXPECT_FALSE(store->setInteger("midiChannel", 5));
    EXPECT_FALSE(store->integerForKey("midiChannel").has_value());
    std::string error;
    EXPECT_FALSE(store->updateObject("midiChannel", [](PlistValue& v) { v = PlistValue(std::int64_t{6}); return true; }, &error));
    EXPECT_NE(error.find("nor move it aside"), std::string::npos) << error;
    EXPECT_FALSE(store->synchronize());
    EXPECT_EQ(readFile(file), truncated);
    takeDiagnostics();

    // Once the file is mended, writes go through again.
    std::filesystem::remove(file);
    EXPECT_TRUE(store->setInteger("midiChannel", 7));
    EXPECT_TRUE(store->synchronize());
    EXPECT_EQ(UserDefaults::openSuite(suite)->integerForKey("midiChannel"), 7);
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

TEST_F(UserDefaultsTest, ReadingInPlaceSeesAnotherProcessesWriteAndAbsentKeys) {
    UserDefaults* shared = UserDefaults::suite(kSuite);
    shared->setString("lastPreset", "A");
    UserDefaults::openSuite(kSuite)->setString("lastPreset", "B");  // another process

    std::optional<std::string> seen;
    shared->readObject("lastPreset", [&](const PlistValue* value) {
        if (value && value->asString()) seen = std::string(*value->asString());
    });
    EXPECT_EQ(seen, "B");
    bool absent = false;
    shared->readObject("missing", [&](const PlistValue* value) { absent = value == nullptr; });
    EXPECT_TRUE(absent);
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

    // A refused change of a stored value leaves the value it had.
    ASSERT_TRUE(store->setString("name", "kept"));
    EXPECT_FALSE(store->setString("name", std::string("\xFF\xFE", 2)));
    EXPECT_EQ(store->stringForKey("name"), "kept");
    EXPECT_EQ(UserDefaults::openSuite(kSuite)->stringForKey("name"), "kept");
}

TEST_F(UserDefaultsTest, FailedWriteIsReportedAndLeavesTheStoreInStepWithItsFile) {
    UserDefaults* store = UserDefaults::suite(kSuite);
    const auto other = UserDefaults::openSuite(kSuite);  // stands for another process
    ASSERT_TRUE(store->setInteger("kept", 1));

    // The folder cannot be written to for one write (as on a full disk).
    const std::string folder = home.path() + "/Preferences";
    std::filesystem::rename(folder, folder + ".away");
    writeFile(folder, "a file where the folder should be");
    takeDiagnostics();
    EXPECT_FALSE(store->setInteger("lost", 2));
    EXPECT_FALSE(store->integerForKey("lost").has_value());
    EXPECT_FALSE(store->setInteger("kept", 5));
    EXPECT_EQ(store->integerForKey("kept"), 1);
    EXPECT_FALSE(takeDiagnostics().empty());
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);

    // Another process writes; this store's next write keeps that change.
    ASSERT_TRUE(other->setInteger("theirs", 3));
    EXPECT_TRUE(store->synchronize());
    ASSERT_TRUE(store->setInteger("mine", 4));
    const auto reread = UserDefaults::openSuite(kSuite);
    EXPECT_EQ(reread->integerForKey("kept"), 1);
    EXPECT_EQ(reread->integerForKey("theirs"), 3);
    EXPECT_EQ(reread->integerForKey("mine"), 4);
    EXPECT_FALSE(reread->integerForKey("lost").has_value());
    // A change keeps its key's place in the file.
    ASSERT_TRUE(store->setInteger("kept", 6));
    std::vector<std::string> keys;
    for (const plat::PlistEntry& e : UserDefaults::openSuite(kSuite)->dictionaryRepresentation())
        keys.emplace_back(*e.key.asString());
    EXPECT_EQ(keys, (std::vector<std::string>{"kept", "theirs", "mine"}));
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

// Three processes (forked) each store 30 keys of their own in one suite as fast as they can;
// every key survives, and a key that all three extend keeps each one's entries.
TEST_F(UserDefaultsTest, SeveralProcessesWritingOneSuiteLoseNothing) {
    constexpr int kProcesses = 3;
    constexpr int kWrites = 30;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const auto store = UserDefaults::openSuite(kSuite);
            int stored = 0;
            for (int i = 0; i < kWrites; ++i) {
                const std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
                stored += store->setInteger(name, i) ? 1 : 0;
                stored += store->updateObject("shared", [&name](PlistValue& value) {
                    plat::PlistDictionary entries = value.asDictionary() ? *value.asDictionary() : plat::PlistDictionary();
                    entries.set(name, true);
                    value = PlistValue(std::move(entries));
                    return true;
                }) ? 1 : 0;
            }
            ::_exit(stored == 2 * kWrites ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto reopened = UserDefaults::openSuite(kSuite);
    const plat::PlistDictionary all = reopened->dictionaryRepresentation();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kProcesses * kWrites + 1));
    EXPECT_EQ(reopened->dictionaryForKey("shared").value_or(plat::PlistDictionary()).size(),
              static_cast<std::size_t>(kProcesses * kWrites));
}

// Six processes start together on a large settings file cut short and each stores a key: one of
// them moves the unreadable bytes aside, the others read the fresh file it wrote, none is refused,
// and every key survives.
TEST_F(UserDefaultsTest, ProcessesStartingOnAnUnreadableFileSetItAsideOnce) {
    constexpr int kProcesses = 6;
    std::string whole = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (int i = 0; i < 20000; ++i)
        whole += "\t<key>key" + std::to_string(i) + "</key>\n\t<string>" + std::string(40, 'v') + "</string>\n";
    whole += "</dict>\n</plist>\n";
    const std::string cut = whole.substr(0, whole.size() - 20);
    const std::string file = preferences(std::string(kSuite) + ".plist");
    writeFile(file, cut);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(go[1]);
            char c;
            while (::read(go[0], &c, 1) < 0 && errno == EINTR) {}
            const auto store = UserDefaults::openSuite(kSuite);
            ::_exit(store->setInteger("p" + std::to_string(p), p) ? 0 : 1);
        }
        children.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // all start at once
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto aside = setAside(file);
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(readFile(aside[0]) == cut);
    const auto reopened = UserDefaults::openSuite(kSuite);
    EXPECT_EQ(reopened->dictionaryRepresentation().size(), static_cast<std::size_t>(kProcesses));
}

// Text with a character XML has no place for (a control character, U+FFFE or U+FFFF), in a value
// or a key, is stored where every property-list reader takes it (the binary form); the suite reads back the same and goes back to
// XML once such text is gone.
TEST_F(UserDefaultsTest, ControlCharactersAreStoredInAFormEveryReaderTakes) {
    const std::string file = preferences(std::string(kSuite) + ".plist");
    const auto head = [&] { return readFile(file).substr(0, 6); };
    const auto store = UserDefaults::openSuite(kSuite);
    ASSERT_TRUE(store->setString("plain", "tab\tline\ncarriage\r \xEF\xBF\xBD \xEF\xBF\xBC"));
    EXPECT_EQ(head(), "<?xml ");
    const std::pair<std::string, PlistValue> cases[] = {
        {"name", PlistValue(std::string("bell\x07 and \x01"))},
        {std::string("key\x1F"), PlistValue(1)},
        {"nested", PlistValue(plat::PlistArray{PlistValue(plat::PlistDictionary{{"deep", std::string("\x0B")}})})},
        // the two noncharacters XML excludes, in a value and in a key; U+FFFD beside them is text
        {"mark", PlistValue(std::string("a\xEF\xBF\xBE b \xEF\xBF\xBD"))},
        {std::string("key\xEF\xBF\xBF"), PlistValue(2)},
        // not text, but XML would read it back as a UID
        {"uidLike", PlistValue(plat::PlistDictionary{{"CF$UID", PlistValue(3)}})},
    };
    for (const auto& [key, value] : cases) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(store->setObject(key, value));
        EXPECT_EQ(head(), "bplist");
        EXPECT_EQ(readFile(file).find("&#x"), std::string::npos);
        EXPECT_EQ(UserDefaults::openSuite(kSuite)->objectForKey(key), value);
        store->removeObject(key);
        EXPECT_EQ(head(), "<?xml ");
    }
    EXPECT_EQ(UserDefaults::openSuite(kSuite)->stringForKey("plain"), "tab\tline\ncarriage\r \xEF\xBF\xBD \xEF\xBF\xBC");
}

TEST_F(UserDefaultsTest, UpdateAppliesToTheValueOnDiskAndCanBeAbandoned) {
    UserDefaults* store = UserDefaults::suite(kSuite);
    ChangeCounter changes(store);
    const std::uint64_t before = store->changeCount();
    store->setArray("favs", plat::PlistArray{"a"});
    EXPECT_EQ(store->changeCount(), before);  // its own change
    UserDefaults::openSuite(kSuite)->setArray("favs", plat::PlistArray{"a", "b"});  // another process
    EXPECT_GT(store->changeCount(), before);

    EXPECT_TRUE(store->updateObject("favs", [](PlistValue& value) {
        if (!value.asArray()) return false;
        value.asArray()->emplace_back("c");
        return true;
    }));
    EXPECT_EQ(UserDefaults::openSuite(kSuite)->arrayForKey("favs"), (plat::PlistArray{"a", "b", "c"}));

    std::string error = "unset";
    EXPECT_FALSE(store->updateObject("favs", [](PlistValue&) { return false; }, &error));
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(store->updateObject("favs", [](PlistValue& value) {
        value = PlistValue();
        return true;
    }));
    EXPECT_FALSE(UserDefaults::openSuite(kSuite)->objectForKey("favs"));
    EXPECT_EQ(changes.count, 3);
}

// A change that would make the file larger than a reader takes is refused with an error, and
// the file keeps what it had: it is never written past the limit and moved aside next time.
TEST_F(UserDefaultsTest, ChangeThatWouldPassTheReadersLimitIsRefused) {
    UserDefaults* store = UserDefaults::suite(kSuite);
    ASSERT_TRUE(store->setString("lastPreset", "A"));
    takeDiagnostics();
    // base64 takes 4 bytes for 3: 13 MiB of data pass 16 MiB of XML
    std::string error;
    const plat::PlistData large(13u << 20, 0x5A);
    EXPECT_FALSE(store->updateObject("blob", [&large](PlistValue& value) {
        value = PlistValue(large);
        return true;
    }, &error));
    EXPECT_NE(error.find("MiB a reader takes"), std::string::npos) << error;
    const auto lines = takeDiagnostics();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("error"), std::string::npos) << lines[0];
    EXPECT_FALSE(store->objectForKey("blob"));

    const auto reopened = UserDefaults::openSuite(kSuite);
    EXPECT_EQ(reopened->stringForKey("lastPreset"), "A");
    EXPECT_TRUE(takeDiagnostics().empty());  // nothing was moved aside
}

// A binary defaults file can hold a NUL in a key or string, which no property list can be written
// with: those entries are dropped when the file is read, with a warning, and writes go on.
TEST_F(UserDefaultsTest, EntriesTheWriterCannotStoreAreDroppedAtReadWithAWarning) {
    // {"presets": {"x\0y": {}, "ok": {}}, "lastPreset": "a\0b"}, one-byte offsets and references
    const std::vector<std::vector<std::uint8_t>> objects = {
        {0xD2, 1, 6, 2, 7},
        {0x57, 'p', 'r', 'e', 's', 'e', 't', 's'},
        {0xD2, 3, 4, 5, 5},
        {0x53, 'x', 0, 'y'},
        {0x52, 'o', 'k'},
        {0xD0},
        {0x5A, 'l', 'a', 's', 't', 'P', 'r', 'e', 's', 'e', 't'},
        {0x53, 'a', 0, 'b'},
    };
    std::string bytes = "bplist00";
    std::vector<std::uint8_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(static_cast<std::uint8_t>(bytes.size()));
        bytes.append(o.begin(), o.end());
    }
    const auto table = static_cast<std::uint8_t>(bytes.size());
    bytes.append(offsets.begin(), offsets.end());
    const std::uint8_t trailer[32] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(objects.size()),
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, table};
    bytes.append(std::begin(trailer), std::end(trailer));
    std::filesystem::create_directories(home.path() + "/Preferences");
    writeFile(preferences(std::string(kSuite) + ".plist"), bytes);
    takeDiagnostics();

    UserDefaults* store = UserDefaults::suite(kSuite);
    EXPECT_EQ(store->dictionaryForKey("presets"), (plat::PlistDictionary{{"ok", plat::PlistDictionary()}}));
    EXPECT_FALSE(store->objectForKey("lastPreset"));
    const auto lines = takeDiagnostics();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("warning"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("/presets/x\\x00y"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("/lastPreset"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("kept the file as it was"), std::string::npos) << lines[2];

    EXPECT_TRUE(store->setInteger("midiChannel", 3));
    EXPECT_TRUE(store->synchronize());
    const auto reread = plat::PropertyList::readFile(store->filePath());
    ASSERT_TRUE(reread.ok()) << reread.errorMessage();
    EXPECT_EQ(reread.value.get("midiChannel").asInteger(), 3);
    EXPECT_TRUE(reread.value.get("presets").get("ok").asDictionary());
}

}  // namespace

// One string that is not UTF-8 (a binary list's ASCII string with a byte past ASCII, or bad UTF-8
// in an XML list) drops that entry alone, with a warning naming it; every other setting and preset
// stays, and the file as it was is kept beside it.
TEST_F(UserDefaultsTest, AStringThatIsNotUTF8DropsThatEntryAloneAndTheFileIsKept) {
    // {"a": "caf\xE9", "ok": 1}
    const std::vector<std::vector<std::uint8_t>> objects = {
        {0xD2, 1, 3, 2, 4}, {0x51, 'a'}, {0x54, 'c', 'a', 'f', 0xE9}, {0x52, 'o', 'k'}, {0x10, 1},
    };
    std::string binary = "bplist00";
    std::vector<std::uint8_t> offsets;
    for (const auto& o : objects) {
        offsets.push_back(static_cast<std::uint8_t>(binary.size()));
        binary.append(o.begin(), o.end());
    }
    const auto table = static_cast<std::uint8_t>(binary.size());
    binary.append(offsets.begin(), offsets.end());
    const std::uint8_t trailer[32] = {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, static_cast<std::uint8_t>(objects.size()),
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, table};
    binary.append(std::begin(trailer), std::end(trailer));
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>caf\xE9</string>"
                            "<key>ok</key><integer>1</integer></dict></plist>";
    int n = 0;
    for (const std::string& bytes : {binary, xml}) {
        SCOPED_TRACE(n == 0 ? "binary" : "XML");
        const std::string suite = "damaged" + std::to_string(n++);
        const std::string file = preferences(suite + ".plist");
        writeFile(file, bytes);
        takeDiagnostics();
        UserDefaults* store = UserDefaults::suite(suite);
        EXPECT_EQ(store->integerForKey("ok"), 1);
        EXPECT_FALSE(store->objectForKey("a"));
        const auto lines = takeDiagnostics();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("dropped /a"), std::string::npos) << lines[0];
        EXPECT_NE(lines[1].find(suite + ".plist.damaged-"), std::string::npos) << lines[1];
        // The next write keeps the rest; the copy keeps what the file held.
        ASSERT_TRUE(store->setInteger("midiChannel", 2));
        EXPECT_EQ(UserDefaults::openSuite(suite)->integerForKey("ok"), 1);
        std::vector<std::string> copies;
        for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/Preferences"))
            if (entry.path().filename().string().starts_with(suite + ".plist.damaged-")) copies.push_back(entry.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(readFile(copies[0]), bytes);
    }
}

// Every process reading one damaged file warns, but the file as it was is kept once.
TEST_F(UserDefaultsTest, ADamagedFileIsKeptOnceWhoeverReadsIt) {
    const std::string file = preferences("damaged.plist");
    const std::string bytes = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><string>caf\xE9</string>"
                              "<key>ok</key><integer>1</integer></dict></plist>";
    writeFile(file, bytes);
    for (int reader = 0; reader < 3; ++reader) EXPECT_EQ(UserDefaults::openSuite("damaged")->integerForKey("ok"), 1);
    takeDiagnostics();
    std::vector<std::string> copies;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/Preferences"))
        if (entry.path().filename().string().starts_with("damaged.plist.damaged-")) copies.push_back(entry.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(readFile(copies[0]), bytes);
}


// A burst of selections costs about one write: the store has each at once, the file the last one
// within the delay, or at synchronize() and at the store's end; another process's write between
// them stays, and a write that must be acknowledged is on disk when it returns.
TEST_F(UserDefaultsTest, ValuesSetForLaterAreWrittenOnceAfterTheBurstWithTheLastWinning) {
    auto store = UserDefaults::openSuite(kSuite);
    ASSERT_TRUE(store->setString("lastPreset", "before"));
    ChangeCounter changes(store.get());
    for (int n = 0; n < 50; ++n) {
        ASSERT_TRUE(store->setObjectLater("lastPreset", PlistValue("p" + std::to_string(n))));
        EXPECT_EQ(store->stringForKey("lastPreset"), "p" + std::to_string(n));
    }
    EXPECT_EQ(UserDefaults::openSuite(kSuite)->stringForKey("lastPreset"), "before") << "not written yet";
    UserDefaults::openSuite(kSuite)->setInteger("other", 7);  // another process, meanwhile
    std::this_thread::sleep_for(UserDefaults::kLaterWriteDelay + std::chrono::milliseconds(500));
    const auto reader = UserDefaults::openSuite(kSuite);
    EXPECT_EQ(reader->stringForKey("lastPreset"), "p49");
    EXPECT_EQ(reader->integerForKey("other"), 7);
    EXPECT_EQ(changes.count, 1);

    // An acknowledged write takes what was set for later along; a removal for later removes.
    store->setObjectLater("lastPreset", PlistValue("later"));
    ASSERT_TRUE(store->setArray("favs", plat::PlistArray{"a"}));
    EXPECT_EQ(UserDefaults::openSuite(kSuite)->stringForKey("lastPreset"), "later");
    store->setObjectLater("lastPreset", PlistValue());
    EXPECT_FALSE(store->objectForKey("lastPreset"));
    ASSERT_TRUE(store->synchronize());
    EXPECT_FALSE(UserDefaults::openSuite(kSuite)->objectForKey("lastPreset"));

    // At the store's end (the process's quit) the last value is written.
    store->setObjectLater("lastPreset", PlistValue("at quit"));
    store.reset();
    EXPECT_EQ(UserDefaults::openSuite(kSuite)->stringForKey("lastPreset"), "at quit");
    EXPECT_FALSE(UserDefaults::openSuite(kSuite)->setObjectLater("lastPreset", PlistValue(std::string("a\0b", 3))));
}

namespace {

// The child's exit status, or -1 when it has not ended within the time (it is then killed).
int exitStatusWithin(pid_t pid, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

}  // namespace

// A process forked while a store's writer thread waits (the tests' writers, a host's helpers) has
// none of that thread: the child's selections and saves go through all the same.
TEST_F(UserDefaultsTest, AForkedChildStoresThroughAStoreWhoseWriterWaitsInTheParent) {
    UserDefaults* store = UserDefaults::suite(kSuite);
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->setObjectLater("lastPreset", PlistValue("parent")));
    ASSERT_TRUE(store->synchronize());  // written; the writer now waits for the next value
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(store->setObjectLater("lastPreset", PlistValue("parent " + std::to_string(round))));
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            bool ok = true;
            for (int n = 0; n < 10; ++n) ok = store->setObjectLater("lastPreset", PlistValue("child " + std::to_string(n))) && ok;
            ok = store->setInteger("saved", round) && store->synchronize() && ok;
            ::_exit(ok ? 0 : 1);
        }
        EXPECT_EQ(exitStatusWithin(pid, std::chrono::seconds(20)), 0) << "round " << round;
        EXPECT_EQ(UserDefaults::openSuite(kSuite)->integerForKey("saved"), round);
    }
}

// Bytes damaged where the lenient XML reader reads past them (other readers refuse the file): the
// file as it was is kept once, byte for byte, before the next write replaces it, and what could be
// read stays in the store.
TEST_F(UserDefaultsTest, DamagedBytesAreKeptOnceAndWhatCanBeReadStays) {
    const plat::PlistDictionary intact{
        {"midiChannel", PlistValue(3)},
        {"lastPreset", PlistValue(std::string("Bass & Lead"))},
        {"presets", PlistValue(plat::PlistDictionary{{"Lead", PlistValue::makeData("preset bytes", 12)}})},
    };
    const auto written = plat::PropertyList::write(PlistValue(intact));
    ASSERT_TRUE(written.ok());
    const std::string xml(written.bytes.begin(), written.bytes.end());
    const std::size_t digits = xml.find("<data>") + std::string_view("<data>").size();
    ASSERT_EQ(xml.substr(digits, 4), "cHJl");
    struct Case {
        const char* name;
        std::size_t at;  // the byte replaced
        char by;
    };
    const Case cases[] = {
        {"NUL in base64", digits + 2, '\0'},
        {"stray < in the DOCTYPE", xml.find("PUBLIC") + 2, '<'},
        {"stray & between elements", xml.rfind("\n</plist>"), '&'},
        {"base64 padding inside", digits + 1, '='},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = xml;
        bytes[c.at] = c.by;
        const std::string suite = "bytes" + std::to_string(n++);
        const std::string file = preferences(suite + ".plist");
        writeFile(file, bytes);
        takeDiagnostics();
        for (int reader = 0; reader < 2; ++reader) {
            const auto store = UserDefaults::openSuite(suite);
            EXPECT_EQ(store->integerForKey("midiChannel"), 3);
            EXPECT_EQ(store->stringForKey("lastPreset"), "Bass & Lead");
            EXPECT_TRUE(store->dictionaryForKey("presets"));
            ASSERT_TRUE(store->setInteger("reader" + std::to_string(reader), reader));
        }
        const auto lines = takeDiagnostics();
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines[0].find("is damaged"), std::string::npos) << lines[0];
        std::vector<std::string> copies;
        for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/Preferences"))
            if (entry.path().filename().string().starts_with(suite + ".plist.damaged-")) copies.push_back(entry.path());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_TRUE(readFile(copies[0]) == bytes);
        const auto now = UserDefaults::openSuite(suite);
        EXPECT_EQ(now->integerForKey("midiChannel"), 3);
        EXPECT_EQ(now->integerForKey("reader1"), 1);
    }
}

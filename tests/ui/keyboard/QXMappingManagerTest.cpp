// The keyboard mapping store: first start, upgrades of old mappings, identifiers and their clashes,
// factory mappings, copy, persist, delete and reload, refused names and undecodable files.
#include "ui/keyboard/QXMappingManager.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "ui/keyboard/QXKeyboardView.h"
#include "tests/ui/keyboard/KeyboardTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using keyboard_test::KeyboardEnvironment;

// A temporary home and, when asked, a bundle root with factory mappings; counts the change
// notifications.
struct MappingStoreFixture {
    // The callback captures this and adds to changes, so the fixture has to stay where it was
    // built while the registration lives.
    MappingStoreFixture() {
        token = plat::NotificationCenter::defaultCenter().addObserver(
            QXMappingManager::kMappingsChangedNotification, nullptr, [this](const plat::Notification&) { ++changes; });
    }
    ~MappingStoreFixture() {
        // The resource root is shared by the process; left as it was, the next test would look for
        // its bundle in this test's temporary home.
        if (!bundleRoot.empty()) plat::Bundle::main().setResourceRoot(plat::Bundle::defaultResourceRoot());
    }
    // Must match the folder the store derives from its group identifier. An empty kind gives the
    // Mappings folder itself, which the test of refused names uses.
    fs::path folder(const std::string& kind) const {
        return fs::path(env.home()) / "Containers" / "group.halvarn.tessaryn" / "Mappings" / kind;
    }
    // The file name is passed apart from the mapping's own name, so a test can place a mapping
    // under a staging name. Call it before the store is built, since a store reads the folders as
    // it starts.
    void writeUser(const std::string& kind, const std::string& file, const KBMapping& m) const {
        fs::create_directories(folder(kind));
        // A fatal failure returns from this helper alone, and the calling test goes on.
        ASSERT_TRUE(m.writeToFile(folder(kind) / file));
    }
    // A bundle root with the real Info values and one factory mapping per given record.
    void addFactory(const std::string& kind, const KBMapping& m) {
        // The first call builds the root and later calls add to it, so factory mappings of several
        // kinds can share one bundle.
        if (bundleRoot.empty()) {
            bundleRoot = fs::path(env.home()) / "bundle";
            fs::create_directories(bundleRoot);
            // The group name, and with it the user folder, comes from the bundle identifier, so
            // the new root needs the Info values as well.
            fs::copy_file(fs::path(plat::Bundle::defaultResourceRoot()) / "Info.plist", bundleRoot / "Info.plist");
        }
        fs::create_directories(bundleRoot / "Mappings" / kind);
        ASSERT_TRUE(m.writeToFile(bundleRoot / "Mappings" / kind / (m.name + ".mapping")));
        plat::Bundle::main().setResourceRoot(bundleRoot.string());
    }
    // Directory order is unspecified, so the names are sorted, by byte value: "Mine" comes before
    // "default_xy". Hidden files are included, which lets tests see a staging file left behind.
    std::vector<std::string> files(const std::string& kind) const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder(kind))) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // Declared first and so destroyed last: the temporary home outlasts the other members.
    KeyboardEnvironment env;
    fs::path bundleRoot;
    int changes = 0;
    plat::RegistrationToken token;
};

// Notes count up from 60, unlike the store's own drum defaults, which start at 36; a test can tell
// an entry it wrote from one the store filled in. The types stay empty.
KBMapping mappingStoreRecord(const std::string& name, int id, int entries) {
    KBMapping m(name);
    m.uniqueID = id;
    for (int i = 0; i < entries; ++i) {
        m.notes.push_back(60 + i);
        m.labels.push_back("L" + std::to_string(i));
    }
    return m;
}

// The first part of the identifier becomes "group" and anything after the third part is dropped,
// so an app and its unit share one folder. A name without a dot comes back unchanged.
TEST(QXMappingManagerTest, GroupIdentifierFromTheBundleIdentifier) {
    const std::pair<const char*, const char*> cases[] = {
        {"com.halvarn.tessaryn", "group.halvarn.tessaryn"},
        {"com.halvarn.tessaryn.unit", "group.halvarn.tessaryn"},
        {"com.halvarn", "group.halvarn"},
        {"tessaryn", "tessaryn"},
    };
    for (const auto& [bundle, group] : cases)
        EXPECT_EQ(QXMappingManager::groupIdentifierForBundleIdentifier(bundle), group) << bundle;
}

TEST(QXMappingManagerTest, FirstStartWritesTheDefaultsAndTheSecondLoadsThem) {
    MappingStoreFixture f;
    {
        QXMappingManager store;
        EXPECT_EQ(store.groupIdentifier(), "group.halvarn.tessaryn");
        EXPECT_EQ(store.folderNames(), (std::vector<std::string>{"drum", "xy", "cc"}));
        // Three kinds start empty, and making their defaults announces three changes.
        EXPECT_EQ(f.changes, 3);
        for (const char* kind : {"drum", "xy", "cc"})
            EXPECT_EQ(f.files(kind), (std::vector<std::string>{std::string("default_") + kind + ".mapping"}));
        EXPECT_EQ(store.numberOfAllMappings(), 3);
        EXPECT_EQ(store.allMappings().size(), 3u);
        const auto drum = store.mappingsForFolder("drum").front();
        EXPECT_EQ(drum->notes.size(), 48u);
        // The 48 default pads run upwards from 36, so the last is 36 + 47 = 83, while the labels
        // count from 0.
        EXPECT_EQ(drum->notes.back(), 83);
        EXPECT_EQ(drum->labels[47], "Pad 47");
        const auto cc = store.mappingsForFolder("cc").front();
        EXPECT_EQ(cc->labels.front(), "CC 12");
        EXPECT_EQ(cc->types.size(), 32u);
        EXPECT_EQ(store.mappingsForFolder("xy").front()->notes, (std::vector<int>{12, 13, 14, 15}));
        EXPECT_FALSE(store.defaultMapping());
        // An unknown kind gives an empty list, not an error.
        EXPECT_EQ(store.mappingsForFolder("nothing").size(), 0u);
    }
    f.changes = 0;
    QXMappingManager again;
    // Loading what is already on disk is no change, so a plain restart announces nothing.
    EXPECT_EQ(f.changes, 0);
    EXPECT_EQ(again.presetNamesForFolder("drum"), (std::vector<std::string>{"default_drum"}));
    const auto cc = again.mappingsForFolder("cc").front();
    EXPECT_EQ(cc->types.size(), 32u);  // 32 types need no upgrade
    EXPECT_FALSE(cc->filePath.empty());
    // Identifiers are kept as strings in these records, hence the comparison with "0".
    EXPECT_EQ(again.filenameToIDMapping().at("cc").get("default_cc").asString(), "0");
    // A 'chord' default exists but is only returned.
    const auto chord = again.makeDefaultMappingForFolder("chord");
    EXPECT_EQ(chord->name, "default_chord");
    EXPECT_EQ(chord->notes.size(), 7u);
    // An unknown kind still gets a mapping, named just "default".
    EXPECT_EQ(again.makeDefaultMappingForFolder("other")->name, "default");
}

TEST(QXMappingManagerTest, OldMappingsAreUpgraded) {
    MappingStoreFixture f;
    // 16 and 17 entries lie on either side of the limit: a drum mapping of 16 is filled up to 40,
    // one of 17 is left alone.
    f.writeUser("drum", "short.mapping", mappingStoreRecord("short", 0, 16));
    f.writeUser("drum", "long.mapping", mappingStoreRecord("long", 1, 17));
    KBMapping cc = mappingStoreRecord("knobs", 0, 16);
    cc.types.assign(16, 1);
    f.writeUser("cc", "knobs.mapping", cc);
    QXMappingManager store;
    // The list is ordered by name, so "long" is at 0 and "short" at 1.
    const auto shortOne = store.mappingsForFolder("drum")[1];
    ASSERT_EQ(shortOne->name, "short");
    ASSERT_EQ(shortOne->notes.size(), 40u);
    // Added entries take the default note for their position, 36 + 16 = 52 and 36 + 39 = 75, and
    // do not carry on from the mapping's own 60 to 75. The first 16 entries keep their labels.
    EXPECT_EQ(shortOne->notes[16], 52);
    EXPECT_EQ(shortOne->notes[39], 75);
    EXPECT_EQ(shortOne->labels[15], "L15");
    EXPECT_EQ(shortOne->labels[16], "Pad 16");
    EXPECT_EQ(store.mappingsForFolder("drum")[0]->notes.size(), 17u);
    const auto knobs = store.mappingsForFolder("cc").front();
    ASSERT_EQ(knobs->types.size(), 32u);
    // The types in the file are kept and the added ones are 0, so the last old and the first new
    // entry are compared.
    EXPECT_EQ(knobs->types[15], 1);
    EXPECT_EQ(knobs->types[16], 0);
}

// Files are taken in name order: "a" keeps the 5 it asks for, and "b" finds it in use and gets 1.
TEST(QXMappingManagerTest, IdentifierClashesResolveWithinAKindAndAreRemembered) {
    MappingStoreFixture f;
    f.writeUser("xy", "a.mapping", mappingStoreRecord("a", 5, 4));
    f.writeUser("xy", "b.mapping", mappingStoreRecord("b", 5, 4));
    f.writeUser("cc", "c.mapping", mappingStoreRecord("c", 5, 16));
    {
        QXMappingManager store;
        EXPECT_EQ(store.mappingWithID(5, "xy")->name, "a");
        EXPECT_EQ(store.mappingWithID(1, "xy")->name, "b");
        EXPECT_EQ(store.mappingWithID(5, "cc")->name, "c");  // kinds may share identifiers
        EXPECT_FALSE(store.mappingWithID(9, "xy"));
    }
    // Reused by name on the next start, whatever the file says.
    f.writeUser("xy", "b.mapping", mappingStoreRecord("b", 7, 4));
    QXMappingManager again;
    EXPECT_EQ(again.mappingWithID(1, "xy")->name, "b");
    // The record is also kept the other way round, identifier to name, with one dictionary per
    // kind and the identifiers as string keys.
    const auto stored = plat::UserDefaults::suite("group.halvarn.tessaryn")->dictionaryForKey("idFilenameMapping");
    ASSERT_TRUE(stored);
    const plat::PlistValue* ids = stored->find("xy");
    ASSERT_TRUE(ids && ids->asDictionary());
    EXPECT_EQ(ids->asDictionary()->get("1").asString(), "b");
}

// Two processes on one home record names of their own: each keeps the other's, and identifiers
// given by one are not given again by the other.
TEST(QXMappingManagerTest, TwoProcessesKeepEachOthersRecords) {
    MappingStoreFixture f;
    // Started before "theirs" exists, so what this store holds in memory is out of date once the
    // child has recorded that name.
    QXMappingManager store;
    f.writeUser("xy", "theirs.mapping", mappingStoreRecord("theirs", 5, 4));
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child leaves through _exit, which skips destructors and the test framework's own
    // shutdown; a normal return would run the fixture's clean-up in both processes. Its exit code
    // carries the result.
    if (child == 0) {
        QXMappingManager other;
        ::_exit(other.mappingWithID(5, "xy") && other.mappingWithID(5, "xy")->name == "theirs" ? 0 : 1);
    }
    int status = 0;
    // Waiting here fixes the order: the child's record is complete before this process adds its
    // own.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Asks for the 5 that the child has just given away, so the store must take in the other
    // process's records before it chooses an identifier.
    f.writeUser("xy", "mine.mapping", mappingStoreRecord("mine", 5, 4));
    const auto mine = store.loadMappingFromURL((f.folder("xy") / "mine.mapping").string(), "xy", false);
    ASSERT_TRUE(mine);
    EXPECT_NE(mine->uniqueID, 5);

    const auto file = plat::UserDefaults::openSuite("group.halvarn.tessaryn");
    // A missing key or kind gives an empty dictionary, so the comparisons below fail with a
    // message where a null pointer would end the run.
    const auto record = [&](const char* key) {
        const auto stored = file->dictionaryForKey(key);
        const plat::PlistValue* kind = stored ? stored->find("xy") : nullptr;
        return kind && kind->asDictionary() ? *kind->asDictionary() : plat::PlistDictionary();
    };
    const plat::PlistDictionary names = record("filenameIDMapping");
    const plat::PlistDictionary ids = record("idFilenameMapping");
    EXPECT_EQ(names.get("theirs").asString(), "5");
    EXPECT_EQ(names.get("mine").asString(), std::to_string(mine->uniqueID));
    EXPECT_EQ(ids.get("5").asString(), "theirs");
    EXPECT_EQ(ids.get(std::to_string(mine->uniqueID)).asString(), "mine");
    // The record from this store's first start must also survive the writes of both processes.
    EXPECT_EQ(names.get("default_xy").asString(), store.filenameToIDMapping().at("xy").get("default_xy").asString());
}

TEST(QXMappingManagerTest, FactoryMappingsComeFirstAreNotCountedAndStayPut) {
    MappingStoreFixture f;
    // The factory and the user mapping both ask for 3. The factory one is loaded first and keeps
    // it, so the user's has to move.
    f.addFactory("drum", mappingStoreRecord("Factory Kit", 3, 48));
    f.writeUser("drum", "mine.mapping", mappingStoreRecord("mine", 3, 48));
    QXMappingManager store;
    const auto& drums = store.mappingsForFolder("drum");
    ASSERT_EQ(drums.size(), 2u);
    EXPECT_TRUE(drums[0]->isFactoryContent);
    EXPECT_EQ(drums[0]->uniqueID, 3);
    EXPECT_EQ(drums[1]->name, "mine");
    EXPECT_NE(drums[1]->uniqueID, 3);
    EXPECT_EQ(store.numberOfAllMappings(), 3);  // mine, default_xy, default_cc
    // allMappings includes the factory mapping that numberOfAllMappings leaves out, hence 4
    // against 3.
    EXPECT_EQ(store.allMappings().size(), 4u);
    // Persisting writes no factory mapping; deleting one removes nothing from the bundle.
    store.persistMappings();
    EXPECT_EQ(f.files("drum"), (std::vector<std::string>{"mine.mapping"}));
    EXPECT_FALSE(store.deleteMapping(*drums[0]));
    EXPECT_TRUE(fs::exists(f.bundleRoot / "Mappings" / "drum" / "Factory Kit.mapping"));
}

TEST(QXMappingManagerTest, CopyPersistDeleteAndReload) {
    MappingStoreFixture f;
    QXMappingManager store;
    const auto source = store.mappingsForFolder("xy").front();
    // Without a kind the copy joins no list, so the store would neither show nor save it.
    const auto loose = store.mappingWithMapping(*source);
    EXPECT_EQ(loose->name, "default_xy");
    EXPECT_EQ(store.mappingsForFolder("xy").size(), 1u);
    // Deleting a copy without a file removes nothing (and reloads).
    EXPECT_FALSE(store.deleteMapping(*loose));
    EXPECT_EQ(f.files("xy"), (std::vector<std::string>{"default_xy.mapping"}));

    // Fetched again because the delete reloaded the lists, and the mappings read before it are no
    // longer the listed ones.
    const auto xy = store.mappingsForFolder("xy").front();
    const auto copy = store.mappingWithMapping(*xy, "Mine", std::string("xy"));
    EXPECT_EQ(copy->labels, xy->labels);
    EXPECT_EQ(copy->notes, xy->notes);
    // A copy does not take over the path of its source. With that path, saving the copy would
    // overwrite the source's file.
    EXPECT_TRUE(copy->filePath.empty());
    EXPECT_EQ(store.mappingsForFolder("xy").size(), 2u);
    f.changes = 0;
    EXPECT_TRUE(store.persistMappings());
    // One save announces one change.
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(f.files("xy"), (std::vector<std::string>{"Mine.mapping", "default_xy.mapping"}));
    store.reloadMappings();
    EXPECT_EQ(store.presetNamesForFolder("xy"), (std::vector<std::string>{"Mine", "default_xy"}));
    // After the reload the list is in name order, so the front entry is the new one, now with a
    // file that can be deleted.
    const auto mine = store.mappingsForFolder("xy").front();
    EXPECT_TRUE(store.deleteMapping(*mine));
    EXPECT_EQ(store.presetNamesForFolder("xy"), (std::vector<std::string>{"default_xy"}));
    EXPECT_EQ(store.numberOfAllMappings(), 3);
}

TEST(QXMappingManagerTest, UnsafeNamesAreRefusedAndBadFilesSkipped) {
    MappingStoreFixture f;
    fs::create_directories(f.folder("cc"));
    std::ofstream(f.folder("cc") / "junk.mapping") << "not an archive";
    QXMappingManager store;
    // The junk file was skipped; the folder was not empty, so no default was made for it.
    EXPECT_TRUE(store.mappingsForFolder("cc").empty());
    const auto xy = store.mappingsForFolder("xy").front();
    for (const char* name : {"../escape", "a/b", "a\\b", ".", "..", "", "tab\there", "nul"}) {
        std::string n = name;
        // A C string ends at its first zero byte, so the name with a zero inside is built here
        // with its length; "nul" merely marks its place in the list.
        if (n == "nul") n = std::string("a\0b", 3);
        EXPECT_FALSE(QXMappingManager::isSafeMappingName(n)) << name;
        // The copy is accepted in memory under any of these names; it is saving that refuses them.
        store.mappingWithMapping(*xy, n, std::string("xy"));
    }
    // One refused mapping is enough to make the whole save report false.
    EXPECT_FALSE(store.persistMappings());
    EXPECT_EQ(f.files("xy"), (std::vector<std::string>{"default_xy.mapping"}));
    // From the xy folder, "../escape" would lead to the Mappings folder, so that is where a file
    // that got out would be.
    EXPECT_FALSE(fs::exists(f.folder("") / "escape.mapping"));
    EXPECT_TRUE(QXMappingManager::isSafeMappingName("My Kit (2)"));
    // A kind registered later has a list and records at once.
    store.registerFolderWithName("chord");
    EXPECT_EQ(store.numberOfRegisteredFolders(), 4);
    EXPECT_TRUE(store.mappingsForFolder("chord").empty());
    EXPECT_EQ(store.filenameToIDMapping().count("chord"), 1u);
}

// A writer killed while persisting leaves a staging file holding a whole mapping: it is never listed
// nor recorded as a mapping of its own, and the next start removes it.
TEST(QXMappingManagerTest, StagingFilesAreNeitherListedNorKept) {
    MappingStoreFixture f;
    f.writeUser("drum", "kit.mapping", mappingStoreRecord("kit", 0, 48));
    // Both leftovers start with a dot and carry a suffix after ".mapping", and both hold a
    // readable mapping, so their names are what must keep them out.
    f.writeUser("drum", ".kit.mapping.tmp-Ab12Cd", mappingStoreRecord("kit", 0, 48));
    f.writeUser("drum", ".kit.mapping.old-Zz99Yy", mappingStoreRecord("kit", 0, 48));
    QXMappingManager store;
    EXPECT_EQ(store.presetNamesForFolder("drum"), (std::vector<std::string>{"kit"}));
    // The kit plus the defaults made for xy and cc.
    EXPECT_EQ(store.numberOfAllMappings(), 3);
    EXPECT_EQ(f.files("drum"), (std::vector<std::string>{"kit.mapping"}));
    EXPECT_EQ(store.filenameToIDMapping().at("drum").size(), 1u);
}

TEST(QXMappingManagerTest, MaintenanceFlags) {
    MappingStoreFixture f;
    QXMappingManager store;
    // Placed after the store has started, so the explicit call below is what deals with it. A
    // mapping lying directly in the base folder belongs to no kind and ends up among the drums.
    std::ofstream(fs::path(store.basePath()) / "old.mapping") << "x";
    store._migrateStorageIfNecesarry();
    EXPECT_TRUE(fs::exists(f.folder("drum") / "old.mapping"));
    // The flag lives in the store's own defaults and marks the step as done.
    EXPECT_EQ(store.defaults()->boolForKey("betaMigrationCompleted"), true);
    store._updateDefaultDrumMappingIfNecesarry();
    EXPECT_EQ(store.defaults()->boolForKey("drumMappingUpgradedTo64"), true);
}

// Two mappings of one name never share a file: the second gets " 2" before the extension, and
// each file keeps its own mapping.
TEST(QXMappingManagerTest, MappingsOfOneNameGetFilesOfTheirOwn) {
    MappingStoreFixture f;
    QXMappingManager store;
    const auto xy = store.mappingsForFolder("xy").front();
    // Both copies are listed under one name, so the clash arises when they are saved. Their first
    // notes are set apart to show which mapping each file received.
    auto first = store.mappingWithMapping(*xy, "Mine", std::string("xy"));
    auto second = store.mappingWithMapping(*xy, "Mine", std::string("xy"));
    first->notes[0] = 20;
    second->notes[0] = 30;
    EXPECT_TRUE(store.persistMappings());
    // A space sorts before a dot, which puts "Mine 2.mapping" first.
    EXPECT_EQ(f.files("xy"), (std::vector<std::string>{"Mine 2.mapping", "Mine.mapping", "default_xy.mapping"}));
    EXPECT_EQ(KBMapping::readFromFile(f.folder("xy") / "Mine.mapping")->notes[0], 20);
    EXPECT_EQ(KBMapping::readFromFile(f.folder("xy") / "Mine 2.mapping")->notes[0], 30);

    // a change is saved to the mapping's own file
    second->notes[0] = 31;
    // The file given at the first save stays with the mapping, so a second save neither adds a
    // third file nor swaps the two.
    EXPECT_TRUE(store.persistMappings());
    EXPECT_EQ(KBMapping::readFromFile(f.folder("xy") / "Mine 2.mapping")->notes[0], 31);
    EXPECT_EQ(KBMapping::readFromFile(f.folder("xy") / "Mine.mapping")->notes[0], 20);
    EXPECT_EQ(f.files("xy").size(), 3u);
}

// Starting again, or saving what did not change, rewrites no file.
TEST(QXMappingManagerTest, NothingUnchangedIsWrittenAgain) {
    MappingStoreFixture f;
    // Inode and modification time together: a file replaced by renaming gets another inode, and
    // one rewritten in place gets another time. The time is in nanoseconds, so two writes within
    // one second still differ.
    const auto identity = [&f](const std::string& kind, const std::string& file) {
        struct stat st {};
        ::stat((f.folder(kind) / file).c_str(), &st);
        return std::pair<ino_t, std::int64_t>{st.st_ino, st.st_mtim.tv_nsec + st.st_mtim.tv_sec * 1'000'000'000LL};
    };
    { QXMappingManager first; }
    const auto drum = identity("drum", "default_drum.mapping");
    // An empty kind makes the next start create and save a default, and that save must pass over
    // the drum file, which has not changed.
    fs::remove(f.folder("cc") / "default_cc.mapping");  // one kind empty: the store saves at start
    QXMappingManager store;
    EXPECT_EQ(f.files("cc"), std::vector<std::string>{"default_cc.mapping"});
    EXPECT_EQ(identity("drum", "default_drum.mapping"), drum);
    // Taken after the start, as this file has just been made again; the explicit save must then
    // leave both files alone.
    const auto cc = identity("cc", "default_cc.mapping");
    EXPECT_TRUE(store.persistMappings());
    EXPECT_EQ(identity("drum", "default_drum.mapping"), drum);
    EXPECT_EQ(identity("cc", "default_cc.mapping"), cc);
}

// The pad, XY and knob layouts play the store's defaults while no mapping is chosen.
TEST(QXMappingManagerTest, DefaultsPlayInThePadXYAndKnobLayoutsWhileNoneIsChosen) {
    // Comes before the window so that the view finds a store in this temporary home.
    MappingStoreFixture f;
    keyboard_test::KeyboardWindow k({800, 200});
    QXKeyboardView& kb = *k.keyboard;
    kb.setLayout(5);
    ASSERT_TRUE(kb.drumMapping);
    EXPECT_EQ(kb.drumMapping->name, "default_drum");
    const auto pads = kb.keys();
    // 36 is the first note of the default drum mapping, so finding it shows that the pads took
    // their notes from there.
    EXPECT_TRUE(std::any_of(pads.begin(), pads.end(), [](const auto& pad) { return pad->note == 36; }));
    EXPECT_TRUE(std::none_of(pads.begin(), pads.end(), [](const auto& pad) { return pad->note == 0; }));
    kb.setLayout(6);
    ASSERT_TRUE(kb.xyMapping);
    EXPECT_EQ(kb.xyMapping->name, "default_xy");
    ASSERT_TRUE(kb.xyPadA);
    // The first entry of the default XY mapping is 12, and it drives the x axis of pad A.
    EXPECT_EQ(kb.xyPadA->xCC, 12);
    kb.setLayout(7);
    ASSERT_TRUE(kb.ccMapping);
    EXPECT_EQ(kb.ccMapping->name, "default_cc");
    EXPECT_EQ(kb.ccMapping->noteAt(0), 12);
}

// A folder on the store's path that cannot be used (a looping link; a regular file where a folder
// should be, which fails every look-up below it as an unsearchable folder does) or a name too long
// for a file: the store starts, says what is wrong, writes nothing through the bad folder, and the
// drum pads play the default mapping.
TEST(QXMappingManagerTest, FoldersThatCannotBeUsedAreReportedAndTheDefaultsPlay) {
    const fs::path group = fs::path("Containers") / "group.halvarn.tessaryn";
    // Each path is put in place of a folder the store needs, from the outermost down to a single
    // kind; the flag chooses a looping link or a regular file.
    const std::pair<fs::path, bool> cases[] = {
        {"Containers", true},
        {group, true},
        {group / "Mappings", true},
        {group / "Mappings" / "drum", true},
        {group / "Mappings" / "cc", true},
        {group / "Mappings" / "drum", false},
        {group / "Mappings", false},
    };
    for (const auto& [where, loop] : cases) {
        SCOPED_TRACE(where.string() + (loop ? " (looping link)" : " (a file)"));
        MappingStoreFixture f;
        const fs::path bad = fs::path(f.env.home()) / where;
        // The parents must be real folders, so that the entry under test is the first one that
        // fails.
        fs::create_directories(bad.parent_path());
        // The link's target is its own name, resolved within its own folder, so following it never
        // ends and the system gives up with an error.
        if (loop)
            fs::create_symlink(bad.filename(), bad);
        else
            std::ofstream(bad) << "x";
        std::vector<std::string> announced;
        // Registered before the store exists, because the problem arises while the store is being
        // built.
        const plat::RegistrationToken token = plat::NotificationCenter::defaultCenter().addObserver(
            QXMappingManager::kMappingsProblemNotification, nullptr, [&](const plat::Notification& n) {
                announced.push_back(std::any_cast<std::string>(n.userInfo.at(QXMappingManager::kProblemKey)));
            });
        // An optional lets the constructor run inside the no-throw check and still leaves the
        // store in scope for the checks after it.
        std::optional<QXMappingManager> store;
        ASSERT_NO_THROW(store.emplace());
        EXPECT_NE(store->problem().find(bad.string()), std::string::npos) << store->problem();
        // The announcement waits on the main queue, so it arrives when the queue is run, not
        // during construction. It must come once, with the same text as problem().
        plat::MainQueue::main().runPending();
        EXPECT_EQ(announced, std::vector<std::string>{store->problem()});
        // The default is served from memory, so the pads have their 48 notes even when the drum
        // folder cannot be read.
        const auto drum = store->defaultMappingForKind("drum");
        ASSERT_TRUE(drum);
        EXPECT_EQ(drum->notes.size(), 48u);
        // The entry must still be what the test put there: the store may not clear it away to make
        // room for a folder.
        EXPECT_EQ(loop ? fs::is_symlink(bad) : fs::is_regular_file(bad), true);
        EXPECT_NO_THROW(store->reloadMappings());
    }
}

TEST(QXMappingManagerTest, ANameTooLongForAFileIsReported) {
    MappingStoreFixture f;
    QXMappingManager store;
    EXPECT_TRUE(store.problem().empty()) << store.problem();
    // Common file systems allow 255 bytes for a name, so 300 characters fail in the system call
    // although each character is allowed.
    const std::string name(300, 'n');
    store.mappingWithMapping(*store.defaultMappingForKind("drum"), name, std::string("drum"));
    bool ok = true;
    // Starts as true, so the check for false depends on what the save returned.
    ASSERT_NO_THROW(ok = store.persistMappings());
    EXPECT_FALSE(ok);
    EXPECT_NE(store.problem().find("File name too long"), std::string::npos) << store.problem();
    // The failed save leaves nothing behind, not even a staging file, since files() would list
    // one.
    EXPECT_EQ(f.files("drum"), (std::vector<std::string>{"default_drum.mapping"}));
}

}  // namespace

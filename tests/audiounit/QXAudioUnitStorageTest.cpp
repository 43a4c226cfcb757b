// Where presets live and how the list is built: the merge of the suite with the factory files,
// names read from file names, natural order, files that are not presets, the switch between
// local and cloud storage, the look-up of a preset's file, and folder creation.
#include "audiounit/QXAudioUnit.h"

#include "platform/foundation/StringHelpers.h"
#include "tests/audiounit/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using preset_test::markerState;
using preset_test::names;

class QXAudioUnitStorageTest : public ::testing::Test {
protected:
    std::optional<plat::PlistDictionary> suitePresets(QXAudioUnit& unit) {
        return unit.defaults()->dictionaryForKey(QXAudioUnit::kPresetsKey);
    }
    // The suite the unit will open, before the unit exists.
    plat::UserDefaults& suiteOf(const std::shared_ptr<TZ1Unit>& unit) { return *unit->defaults(); }

    preset_test::PresetEnvironment env;
};

TEST_F(QXAudioUnitStorageTest, ListMergesSuiteAndFactoryFilesInNaturalOrder) {
    env.writeFactoryPreset("Pad 10.aupreset", markerState(10));
    env.writeFactoryPreset("Pad 2.aupreset", markerState(2));
    env.writeFactoryPreset("Twice.aupreset.aupreset", markerState(3));
    env.writeFactoryPreset("readme.txt", markerState(4));  // not of the preset type
    auto unit = unit_test::makeUnit();
    // only the extension at the end goes: one inside the name is part of it
    EXPECT_EQ(names(unit->factoryPresets()), (std::vector<std::string>{"Pad 2", "Pad 10", "Twice.aupreset"}));

    // after the first build the suite holds every factory preset
    EXPECT_EQ(unit->dataForPreset({"Pad 10", 0}), markerState(10));
    // numbers come from the build order, not the sorted place
    const auto list = unit->factoryPresets();
    EXPECT_EQ(list[0].number, 1);  // "Pad 2" is the second file read
    EXPECT_EQ(list[1].number, 0);
}

TEST_F(QXAudioUnitStorageTest, FactoryFileReplacesSuiteEntryOfTheSameName) {
    {
        auto first = unit_test::makeUnit();
        first->defaults()->setDictionary(QXAudioUnit::kPresetsKey,
                                         plat::PlistDictionary{{"Shared", plat::PlistValue(markerState(1))},
                                                               {"[USER]_Own", plat::PlistValue(markerState(5))}});
    }
    env.writeFactoryPreset("Shared.aupreset", markerState(2));
    auto unit = unit_test::makeUnit();
    EXPECT_EQ(names(unit->factoryPresets()), (std::vector<std::string>{"[USER]_Own", "Shared"}));
    EXPECT_EQ(unit->dataForPreset({"Shared", 0}), markerState(2));
    EXPECT_EQ(unit->dataForPreset({"[USER]_Own", 0}), markerState(5));
    EXPECT_FALSE(unit->dataForPreset({"nobody", 0}));
}

TEST_F(QXAudioUnitStorageTest, FilesThatAreNotDictionariesAreSkipped) {
    env.writeFactoryPreset("Array.aupreset", plat::PlistValue(plat::PlistArray{1, 2}));
    { std::ofstream(env.factoryFolder() + "/Garbage.aupreset") << "\x01\x02 not a property list"; }
    fs::create_directories(env.factoryFolder() + "/Folder.aupreset");
    env.writeFactoryPreset("Good.aupreset", markerState(1));
    auto unit = unit_test::makeUnit();
    EXPECT_EQ(names(unit->factoryPresets()), (std::vector<std::string>{"Good"}));
}

TEST_F(QXAudioUnitStorageTest, ListIsCachedUntilAReload) {
    env.writeFactoryPreset("A.aupreset", markerState(1));
    auto unit = unit_test::makeUnit();
    const auto first = unit->factoryPresets();
    env.writeFactoryPreset("B.aupreset", markerState(2));
    EXPECT_EQ(unit->factoryPresets(), first);  // no file is read again
    unit->presetImportSucesfull({});
    EXPECT_EQ(names(unit->factoryPresets()), (std::vector<std::string>{"A", "B"}));
}

TEST_F(QXAudioUnitStorageTest, LocalStorageIsAlwaysAcceptedCloudOnlyWhenAvailable) {
    auto unit = unit_test::makeUnit();
    plat::UserDefaults& suite = suiteOf(unit);
    // signed out: the cloud is refused and nothing changes
    EXPECT_FALSE(unit->setStorageLocation(QXAudioUnit::kCloudStorage));
    EXPECT_EQ(unit->presetSource(), QXAudioUnit::kLocalStorage);
    EXPECT_FALSE(suite.integerForKey(QXAudioUnit::kPresetStorageLocationKey));
    // local storage needs no cloud
    EXPECT_TRUE(unit->setStorageLocation(QXAudioUnit::kLocalStorage));
    EXPECT_EQ(suite.integerForKey(QXAudioUnit::kPresetStorageLocationKey), 0);
    for (const std::int32_t other : {2, -1, 1000}) {
        EXPECT_FALSE(unit->setStorageLocation(other)) << other;
        EXPECT_EQ(unit->presetSource(), QXAudioUnit::kLocalStorage) << other;
    }
    EXPECT_EQ(suite.integerForKey(QXAudioUnit::kPresetStorageLocationKey), 0);

    env.signIn();
    EXPECT_TRUE(unit->setStorageLocation(QXAudioUnit::kCloudStorage));
    EXPECT_EQ(unit->presetSource(), QXAudioUnit::kCloudStorage);
    EXPECT_EQ(suite.integerForKey(QXAudioUnit::kPresetStorageLocationKey), 1);
}

TEST_F(QXAudioUnitStorageTest, SwitchToCloudListsSuitePresetsBeforeTheMigrationRuns) {
    env.writeFactoryPreset("[FACTORY]_BS_Sub.aupreset", markerState(1));
    auto unit = unit_test::makeUnit();
    ASSERT_TRUE(unit->writePresetWithName("[USER]_Mine", -1, markerState(2)));
    env.signIn();
    ASSERT_TRUE(unit->setStorageLocation(QXAudioUnit::kCloudStorage));
    EXPECT_FALSE(fs::exists(env.cloudFolder()));  // the background work has not run
    EXPECT_EQ(names(unit->factoryPresets()), (std::vector<std::string>{"[FACTORY]_BS_Sub", "[USER]_Mine"}));

    // cloud listing: every entry of the folder, other extensions under their full name, no folders
    env.runBackground();
    env.writeCloudPreset("notes.txt", markerState(3));
    fs::create_directories(env.cloudFolder() + "/Sub.aupreset");
    unit->_reloadiCloudData();
    EXPECT_EQ(names(unit->factoryPresets()),
              (std::vector<std::string>{"[FACTORY]_BS_Sub", "[USER]_Mine", "notes.txt"}));
    // the cloud merge is not stored in the suite
    EXPECT_FALSE(unit->dataForPreset({"notes.txt", 0}));
}

TEST_F(QXAudioUnitStorageTest, FilePathForPresetByLocation) {
    env.writeFactoryPreset("[FACTORY]_LD_Saw.aupreset", markerState(1));
    auto unit = unit_test::makeUnit();
    const std::string factory = env.factoryFolder() + "/[FACTORY]_LD_Saw.aupreset";
    EXPECT_EQ(unit->filePathForPreset({"[FACTORY]_LD_Saw", 0}), plat::fileURLString(factory));
    EXPECT_FALSE(unit->filePathForPreset({"[FACTORY]_LD_Missing", 0}));
    EXPECT_FALSE(unit->filePathForPreset({"[USER]_Missing", 0}));
    ASSERT_TRUE(unit->writePresetWithName("[USER]_Here", -1, markerState(2)));
    EXPECT_EQ(unit->filePathForPreset({"[USER]_Here", 0}),
              plat::fileURLString(env.documents() + "/[USER]_Here.aupreset"));
    EXPECT_FALSE(unit->filePathForPreset({"../[USER]_Here", 0}));

    env.signIn();
    ASSERT_TRUE(unit->setStorageLocation(QXAudioUnit::kCloudStorage));
    // a URL whether or not the file exists
    EXPECT_EQ(unit->filePathForPreset({"[USER]_Nowhere", 0}),
              plat::fileURLString(env.cloudFolder() + "/[USER]_Nowhere.aupreset"));
    env.signOut();
    EXPECT_FALSE(unit->filePathForPreset({"[USER]_Nowhere", 0}));
}

TEST_F(QXAudioUnitStorageTest, CreateFolderOnlyWhereNothingIs) {
    const std::string folder = env.home() + "/made/deep";
    EXPECT_TRUE(QXAudioUnit::_createFolderIfNecesarry(plat::fileURLString(folder)));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(QXAudioUnit::_createFolderIfNecesarry(plat::fileURLString(folder)));  // already there

    const std::string file = env.home() + "/plain file";
    { std::ofstream(file) << "x"; }
    EXPECT_FALSE(QXAudioUnit::_createFolderIfNecesarry(plat::fileURLString(file)));
    EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(QXAudioUnitStorageTest, MakeFolderWritableGivesOctal777) {
    const std::string folder = env.home() + "/locked";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    EXPECT_TRUE(QXAudioUnit::_makeFolderWritable(plat::fileURLString(folder)));
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0777u);
    EXPECT_FALSE(QXAudioUnit::_makeFolderWritable(plat::fileURLString(env.home() + "/absent")));
}

}  // namespace

// Cloud storage: availability and the preset folder, the set-up with its token entry and
// folders, the migration that copies without overwriting, storing and selecting in the cloud,
// and the reload that follows changes of the container once they settle.
#include "audiounit/QXAudioUnit.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/MetadataQuery.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/StringHelpers.h"
#include "tests/audiounit/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using preset_test::CountingUnit;
using preset_test::markerState;
using preset_test::names;
using preset_test::readDictionary;

class QXAudioUnitCloudTest : public ::testing::Test {
protected:
    plat::MainQueue& main() { return plat::MainQueue::main(); }
    std::string tokenKey() const {
        return plat::Bundle::main().bundleIdentifier().value_or(std::string()) + ".UbiquityIdentityToken";
    }
    bool listed(QXAudioUnit& unit, const std::string& name) {
        const auto list = names(unit.factoryPresets());
        return std::find(list.begin(), list.end(), name) != list.end();
    }
    // Switches to the cloud and lets the background work and the first reloads settle.
    void switchToCloud(QXAudioUnit& unit) {
        ASSERT_TRUE(unit.setStorageLocation(QXAudioUnit::kCloudStorage));
        env.runBackground();
        main().advanceBy(10.0);
    }

    preset_test::PresetEnvironment env;
};

TEST_F(QXAudioUnitCloudTest, AvailabilityAndFolderFollowTheContainer) {
    EXPECT_FALSE(QXAudioUnit::iCloudIsAvailable());
    EXPECT_FALSE(QXAudioUnit::iCloudBaseFolder());
    env.signIn();
    EXPECT_TRUE(QXAudioUnit::iCloudIsAvailable());
    EXPECT_EQ(QXAudioUnit::iCloudBaseFolder(), plat::fileURLString(env.cloudFolder()));
}

TEST_F(QXAudioUnitCloudTest, SetUpPersistsTheTokenAndMakesTheFoldersInTheBackground) {
    env.signIn();
    auto unit = unit_test::makeUnit();
    unit->_initCloudStorage();
    const auto archived = plat::UserDefaults::standard().dataForKey(tokenKey());
    ASSERT_TRUE(archived);
    const plat::PlistReadResult token = plat::KeyedArchive::decode(*archived);
    ASSERT_TRUE(token.ok());
    EXPECT_EQ(token.value.asString(), plat::Paths::ubiquityIdentityToken());

    EXPECT_FALSE(fs::exists(env.cloudFolder()));
    EXPECT_EQ(env.runBackground(), 1u);
    EXPECT_TRUE(fs::is_directory(env.cloudFolder()));
    EXPECT_TRUE(unit->iCloudQuery().isStarted());
}

TEST_F(QXAudioUnitCloudTest, ConstructionWithCloudLocationWhileSignedOutRemovesTokenAndMigratesNothing) {
    plat::UserDefaults::standard().setData(tokenKey(), plat::PlistData{1, 2, 3});
    {
        auto first = unit_test::makeUnit();
        first->defaults()->setInteger(QXAudioUnit::kPresetStorageLocationKey, QXAudioUnit::kCloudStorage);
    }
    auto unit = unit_test::makeUnit();
    EXPECT_EQ(unit->presetSource(), QXAudioUnit::kCloudStorage);
    EXPECT_FALSE(plat::UserDefaults::standard().dataForKey(tokenKey()));
    env.runBackground();
    EXPECT_FALSE(unit->defaults()->boolForKey(QXAudioUnit::kDidMigrateToCloudKey));
    EXPECT_FALSE(fs::exists(env.home() + "/Ubiquity"));
}

TEST_F(QXAudioUnitCloudTest, MigrationCopiesSuitePresetsAndNeverOverwrites) {
    env.writeFactoryPreset("[FACTORY]_BS_Sub.aupreset", markerState(1));
    auto unit = unit_test::makeUnit();
    ASSERT_TRUE(unit->writePresetWithName("[USER]_Mine", -1, markerState(2)));
    const auto localBefore = unit->defaults()->dictionaryForKey(QXAudioUnit::kPresetsKey);
    env.signIn();
    ASSERT_TRUE(unit->setStorageLocation(QXAudioUnit::kCloudStorage));
    env.runBackground();
    // factory presets travel with the user's: the suite holds both
    EXPECT_EQ(readDictionary(env.cloudFolder() + "/[FACTORY]_BS_Sub.aupreset"), markerState(1));
    EXPECT_EQ(readDictionary(env.cloudFolder() + "/[USER]_Mine.aupreset"), markerState(2));
    EXPECT_EQ(unit->defaults()->boolForKey(QXAudioUnit::kDidMigrateToCloudKey), true);

    // a second migration copies only what the folder lacks
    plat::PlistDictionary changed = *localBefore;
    changed.set("[USER]_Mine", plat::PlistValue(markerState(20)));
    changed.set("[USER]_New", plat::PlistValue(markerState(3)));
    unit->defaults()->setDictionary(QXAudioUnit::kPresetsKey, changed);
    unit->_migrateToiCloud();
    env.runBackground();
    EXPECT_EQ(readDictionary(env.cloudFolder() + "/[USER]_Mine.aupreset"), markerState(2));
    EXPECT_EQ(readDictionary(env.cloudFolder() + "/[USER]_New.aupreset"), markerState(3));

    // copies, never moves: back in local storage everything is where it was
    ASSERT_TRUE(unit->setStorageLocation(QXAudioUnit::kLocalStorage));
    EXPECT_EQ(names(unit->factoryPresets()),
              (std::vector<std::string>{"[FACTORY]_BS_Sub", "[USER]_Mine", "[USER]_New"}));
    EXPECT_TRUE(fs::exists(env.documents() + "/[USER]_Mine.aupreset"));
}

TEST_F(QXAudioUnitCloudTest, MigrationWithoutPresetsStillMarksItselfDoneAndSkipsHostileNames) {
    env.signIn();
    auto unit = unit_test::makeUnit();
    unit->_migrateToiCloud();
    env.runBackground();
    EXPECT_EQ(unit->defaults()->boolForKey(QXAudioUnit::kDidMigrateToCloudKey), true);

    // a name written into the suite by someone else cannot place a file outside the folder
    unit->defaults()->setDictionary(QXAudioUnit::kPresetsKey,
                                    plat::PlistDictionary{{"../../../escaped", plat::PlistValue(markerState(1))},
                                                          {"Not a state", plat::PlistValue(7)}});
    unit->_initCloudStorage();
    unit->_migrateToiCloud();
    env.runBackground();
    EXPECT_FALSE(fs::exists(env.home() + "/escaped.aupreset"));
    EXPECT_FALSE(fs::exists(env.cloudFolder() + "/Not a state.aupreset"));
}

TEST_F(QXAudioUnitCloudTest, WriteSelectAndDeleteWorkOnCloudFiles) {
    env.signIn();
    CountingUnit unit;
    switchToCloud(unit);
    const auto written = unit.writePresetWithName("[USER]_Cloudy", -1, markerState(4));
    ASSERT_TRUE(written);
    EXPECT_EQ(readDictionary(env.cloudFolder() + "/[USER]_Cloudy.aupreset"), markerState(4));
    EXPECT_FALSE(unit.dataForPreset(*written));  // the suite is not the store here
    EXPECT_EQ(unit.lastRestored, markerState(4));

    // a file that does not exist selects with no state
    unit.setCurrentPreset(plat::AudioUnitPreset{"[USER]_Nowhere", -1});
    EXPECT_EQ(unit.lastRestored, plat::PlistDictionary());

    unit.deletePresetWithName("[USER]_Cloudy");
    EXPECT_FALSE(fs::exists(env.cloudFolder() + "/[USER]_Cloudy.aupreset"));
    EXPECT_FALSE(listed(unit, "[USER]_Cloudy"));

    // signed out: nothing to read, nothing applied
    env.signOut();
    const int restores = unit.restores;
    unit.setCurrentPreset(*written);
    EXPECT_EQ(unit.restores, restores);
    EXPECT_EQ(unit.currentPreset(), written);
}

// A name holding ".aupreset" inside lists whole and applies its file.
TEST_F(QXAudioUnitCloudTest, CloudPresetWithTheExtensionInsideItsNameListsWholeAndApplies) {
    env.signIn();
    CountingUnit unit;
    switchToCloud(unit);
    env.writeCloudPreset("[USER]_My.aupreset Lead.aupreset", markerState(6));
    unit._reloadiCloudData();
    ASSERT_TRUE(listed(unit, "[USER]_My.aupreset Lead"));
    EXPECT_FALSE(listed(unit, "[USER]_My Lead"));
    EXPECT_TRUE(unit.selectPresetWithName("[USER]_My.aupreset Lead").ok());
    EXPECT_EQ(unit.lastRestored, markerState(6));
}

TEST_F(QXAudioUnitCloudTest, UpdatesReloadOnceFiveSecondsAfterTheLast) {
    env.signIn();
    auto unit = unit_test::makeUnit();
    switchToCloud(*unit);
    // a preset the list can only learn of by a reload
    plat::PlistDictionary presets =
        unit->defaults()->dictionaryForKey(QXAudioUnit::kPresetsKey).value_or(plat::PlistDictionary());
    presets.set("[USER]_Late", plat::PlistValue(markerState(1)));
    unit->defaults()->setDictionary(QXAudioUnit::kPresetsKey, presets);

    const void* query = &unit->iCloudQuery();
    for (int i = 0; i < 10; ++i) {
        plat::NotificationCenter::defaultCenter().post(std::string(plat::MetadataQuery::kDidUpdateNotification), query);
        main().advanceBy(1.0);
    }
    // the last update came at 9 s: nothing reloaded before 14 s
    EXPECT_FALSE(listed(*unit, "[USER]_Late"));
    main().advanceBy(3.9);
    EXPECT_FALSE(listed(*unit, "[USER]_Late"));
    main().advanceBy(0.2);
    EXPECT_TRUE(listed(*unit, "[USER]_Late"));
}

TEST_F(QXAudioUnitCloudTest, FilesArrivingInTheContainerAreListedAfterTheyRest) {
    env.signIn();
    auto unit = unit_test::makeUnit();
    switchToCloud(*unit);
    env.writeCloudPreset("[USER]_Synced.aupreset", markerState(5));
    main().advanceBy(1.0);  // the query sees the file
    EXPECT_FALSE(listed(*unit, "[USER]_Synced"));
    main().advanceBy(5.0);
    EXPECT_TRUE(listed(*unit, "[USER]_Synced"));
}

}  // namespace

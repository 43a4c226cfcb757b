// The preset library as the browsers, hosts and program changes use it: writing, saving,
// deleting, selecting by preset, index, name, step and chance, the mute window around a
// selection and the delegate calls, and names and failures that must not be taken as stored.
#include "audiounit/QXAudioUnit.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileCoordinator.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StagedFile.h"
#include "tests/audiounit/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using preset_test::CountingUnit;
using preset_test::markerState;
using preset_test::names;
using preset_test::parameterValue;
using preset_test::PresetDelegate;
using preset_test::readDictionary;
using unit_test::setParameter;

// Drives the unit through its public calls and checks what each one leaves in three places: the
// raw dictionary in the suite, the copies in Documents, and the unit's own list and current
// preset. Time moves only when a test says so: runPending runs what is queued on the main queue,
// and advanceBy moves its clock, so mute windows and delegate calls can be checked step by step.
// CountingUnit is used where a test must see which state was applied, and how often.
class QXAudioUnitPresetsTest : public ::testing::Test {
protected:
    plat::MainQueue& main() { return plat::MainQueue::main(); }
    // Reads the stored dictionary directly, without asking the unit for its list, so a test can
    // tell what is stored from what is listed. A missing key and an empty dictionary give the same
    // empty result.
    plat::PlistDictionary suitePresets(QXAudioUnit& unit) {
        return unit.defaults()->dictionaryForKey(QXAudioUnit::kPresetsKey).value_or(plat::PlistDictionary());
    }
    // Five presets A..E in the suite, listed in that order.
    void storeFivePresets() {
        // The marker equals the place in the list: i = 0 writes A.aupreset with marker 0, i = 4
        // writes E.aupreset with marker 4. A restored marker therefore tells which row was
        // selected.
        for (int i = 0; i < 5; ++i)
            env.writeFactoryPreset(std::string(1, static_cast<char>('A' + i)) + ".aupreset", markerState(i));
    }

    // gtest builds a new fixture for each test, so every test starts with its own environment. It
    // outlives the units, which are locals of the test bodies.
    preset_test::PresetEnvironment env;
};

// Construction must leave the suite untouched; the first call that needs the library fills it,
// whether that call lists or selects.
TEST_F(QXAudioUnitPresetsTest, LibraryIsReadOnFirstUseNotAtConstruction) {
    storeFivePresets();
    {
        CountingUnit unit;
        // The check reads the suite itself, because asking the unit for its list would be the
        // first use and would fill it.
        EXPECT_TRUE(suitePresets(unit).empty());
        // A preset chosen by name before any listing is found in the library.
        unit.setCurrentPreset(plat::AudioUnitPreset{"C", 2});
        ASSERT_TRUE(unit.currentPreset());
        EXPECT_EQ(unit.lastRestored, markerState(2));
        // Selecting one preset brought in all five factory files, not just the chosen one.
        EXPECT_EQ(suitePresets(unit).size(), 5u);
    }
    // A second unit starts with the suite already filled by the first. Five names, not ten, show
    // that reading the same files again adds no rows.
    CountingUnit listing;
    EXPECT_EQ(names(listing.factoryPresets()), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

// Covers two rules: a list handed out is a snapshot that later writes and deletes leave alone, and
// a factory file wins over the state stored earlier under its name.
TEST_F(QXAudioUnitPresetsTest, AHeldListStaysAsItWasAndAChangedFactoryFileIsStoredAgain) {
    storeFivePresets();
    CountingUnit unit;
    // Kept by pointer on purpose: names(*held) below looks through the same pointer after the
    // write, so a list changed in place would show the sixth row.
    const auto held = unit.presetList();
    ASSERT_TRUE(unit.writePresetWithName("[USER]_New", -1, markerState(1)));
    EXPECT_EQ(names(*held), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(names(*unit.presetList()), (std::vector<std::string>{"A", "B", "C", "D", "E", "[USER]_New"}));
    // The second snapshot holds six rows; the deletion must shorten only lists asked for
    // afterwards.
    const auto beforeDelete = unit.presetList();
    unit.deletePresetWithName("[USER]_New");
    EXPECT_EQ(names(*beforeDelete).back(), "[USER]_New");
    EXPECT_EQ(names(unit.factoryPresets()), (std::vector<std::string>{"A", "B", "C", "D", "E"}));

    // a factory file replaced with another state: the next listing stores that state
    env.writeFactoryPreset("C.aupreset", markerState(9));
    CountingUnit next;
    EXPECT_EQ(names(next.factoryPresets()), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // The suite held marker 2 for C from the first listing. Marker 9 shows that the file's new
    // state replaced it, and the size of five below that it did so under the same key.
    EXPECT_EQ(next.dataForPreset({"C", 2}), markerState(9));
    EXPECT_EQ(suitePresets(next).size(), 5u);
}

// One write has four effects, checked in turn: the suite entry, the equal copy in Documents, a new
// last row in the list, and the selection with its remembered name.
TEST_F(QXAudioUnitPresetsTest, WriteStoresInSuiteAndDocumentsAppendsAndSelects) {
    auto unit = unit_test::makeUnit();
    setParameter(*unit, "osc1Level", 0.3f);
    const auto written = unit->writePresetWithName("[USER]_LD_Warm", -1);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->name, "[USER]_LD_Warm");
    EXPECT_EQ(written->number, -1);

    const plat::PlistDictionary presets = suitePresets(*unit);
    ASSERT_NE(presets.find("[USER]_LD_Warm"), nullptr);
    const auto copy = readDictionary(env.documents() + "/[USER]_LD_Warm.aupreset");
    ASSERT_TRUE(copy);
    // Compared as whole property list values, so a key missing from either copy fails the test,
    // not only a differing sound.
    EXPECT_EQ(plat::PlistValue(*copy), *presets.find("[USER]_LD_Warm"));

    EXPECT_EQ(unit->factoryPresets().back(), *written);
    EXPECT_EQ(unit->currentPreset(), written);
    EXPECT_EQ(unit->defaults()->stringForKey(QXAudioUnit::kLastPresetKey), "[USER]_LD_Warm");

    // the stored sound comes back when selected
    setParameter(*unit, "osc1Level", 0.9f);
    // The level was moved to 0.9 first; without that, a selection that applied nothing would still
    // read 0.3 and pass.
    unit->setCurrentPreset(*written);
    EXPECT_FLOAT_EQ(parameterValue(*unit, "osc1Level"), 0.3f);
}

// Writing with a given state also selects the new preset, and selecting applies what is stored
// under the name. Were the selection made first, it would find nothing stored for "Imported", and
// marker 7 would not be what was restored.
TEST_F(QXAudioUnitPresetsTest, ImportedStateIsStoredBeforeItIsSelected) {
    CountingUnit unit;
    const auto written = unit.writePresetWithName("Imported", -1, markerState(7));
    ASSERT_TRUE(written);
    EXPECT_EQ(unit.lastRestored, markerState(7));  // the selection applied the given state
    EXPECT_EQ(unit.dataForPreset(*written), markerState(7));
    EXPECT_EQ(unit.currentPreset(), written);
}

// The name is the key of a preset, the number only travels with its row: a second write under the
// same name changes both state and number without adding a row.
TEST_F(QXAudioUnitPresetsTest, WritingAStoredNameReplacesItsStateAndItsRow) {
    CountingUnit unit;
    EXPECT_FALSE(unit.hasPresetWithName("[USER]_Twice"));
    ASSERT_TRUE(unit.writePresetWithName("[USER]_Twice", -1, markerState(1)));
    EXPECT_TRUE(unit.hasPresetWithName("[USER]_Twice"));  // what the save menu asks before replacing
    ASSERT_TRUE(unit.writePresetWithName("[USER]_Twice", 4, markerState(2)));
    // Number 0 matches neither write (-1 and 4), so the state can only have been found by name.
    EXPECT_EQ(unit.dataForPreset({"[USER]_Twice", 0}), markerState(2));
    const auto list = names(unit.factoryPresets());
    EXPECT_EQ(std::count(list.begin(), list.end(), "[USER]_Twice"), 1);

    // Both writes above selected their preset and so restored a state; the counter starts again to
    // count the selection by name alone.
    unit.restores = 0;
    unit.setCurrentPresetWithName("[USER]_Twice");
    EXPECT_EQ(unit.restores, 1);
    EXPECT_EQ(unit.lastRestored, markerState(2));
    // The row now carries the 4 of the second write. A leftover first row would have offered -1.
    EXPECT_EQ(unit.currentPreset()->number, 4);
    unit.setCurrentPresetWithName("nobody");
    // An unknown name applies nothing, so the count stays at 1.
    EXPECT_EQ(unit.restores, 1);

    // deleting it leaves no row behind
    unit.deletePresetWithName("[USER]_Twice");
    EXPECT_FALSE(unit.hasPresetWithName("[USER]_Twice"));
    // A new unit has no list of its own from before, so it shows that the stored entry went too
    // and not just the first unit's row.
    auto fresh = unit_test::makeUnit();
    EXPECT_FALSE(fresh->hasPresetWithName("[USER]_Twice"));
}

// Saving needs a current preset to take the name from; with none it returns false. With one, it
// replaces the stored state and leaves the list equal, numbers and order included.
TEST_F(QXAudioUnitPresetsTest, SaveStoresUnderTheCurrentNameOnly) {
    auto unit = unit_test::makeUnit();
    EXPECT_FALSE(unit->saveChangesToCurrentPreset());  // nothing current: nothing stored
    ASSERT_TRUE(unit->writePresetWithName("[USER]_Save", -1));
    const auto before = unit->factoryPresets();
    setParameter(*unit, "osc1Level", 0.2f);
    EXPECT_TRUE(unit->saveChangesToCurrentPreset());
    EXPECT_EQ(unit->factoryPresets(), before);
    // The change to 0.8 is not saved, so selecting the preset again must bring back the saved 0.2.
    setParameter(*unit, "osc1Level", 0.8f);
    unit->setCurrentPresetWithName("[USER]_Save");
    EXPECT_FLOAT_EQ(parameterValue(*unit, "osc1Level"), 0.2f);
}

// Deletion removes the suite entry and the row, and stops there: the file in Documents remains,
// and the unit keeps naming the deleted preset as current.
TEST_F(QXAudioUnitPresetsTest, DeleteRemovesStoredStateAndLastListEntryButKeepsDocumentsCopyAndCurrent) {
    auto unit = unit_test::makeUnit();
    const auto written = unit->writePresetWithName("[USER]_Gone", -1);
    ASSERT_TRUE(written);
    unit->deletePresetWithName("[USER]_Gone");
    EXPECT_EQ(suitePresets(*unit).find("[USER]_Gone"), nullptr);
    const auto list = names(unit->factoryPresets());
    EXPECT_EQ(std::find(list.begin(), list.end(), "[USER]_Gone"), list.end());
    EXPECT_TRUE(fs::exists(env.documents() + "/[USER]_Gone.aupreset"));
    EXPECT_EQ(unit->currentPreset(), written);
}

TEST_F(QXAudioUnitPresetsTest, FactoryMarkerRefusesDeletionAndUserMarkerDecidesFactoryTest) {
    env.writeFactoryPreset("[FACTORY]_BS_Sub.aupreset", markerState(1));
    auto unit = unit_test::makeUnit();
    // Listing first also puts the factory preset into the suite, so the check after the refused
    // deletion has an entry to find.
    const auto before = unit->factoryPresets();
    unit->deletePresetWithName("[FACTORY]_BS_Sub");
    EXPECT_EQ(unit->factoryPresets(), before);
    EXPECT_NE(suitePresets(*unit).find("[FACTORY]_BS_Sub"), nullptr);

    EXPECT_TRUE(unit->presetIsFactoryPresett({"[FACTORY]_BS_Sub", 0}));
    // The two rules differ for an unmarked name: the factory test looks for the user marker and
    // says yes to "Plain", while deletion is refused by the factory marker and so lets "Plain" go.
    EXPECT_TRUE(unit->presetIsFactoryPresett({"Plain", 0}));
    EXPECT_FALSE(unit->presetIsFactoryPresett({"[USER]_Mine", 0}));
    // no marker: a factory preset for the test, yet deletable
    ASSERT_TRUE(unit->writePresetWithName("Plain", -1, markerState(2)));
    unit->deletePresetWithName("Plain");
    EXPECT_EQ(suitePresets(*unit).find("Plain"), nullptr);
}

// Valid indexes run from 0 to the list's size less one; all others clear the current preset
// instead of keeping the old one.
TEST_F(QXAudioUnitPresetsTest, IndexSelectsFromTheWholeListOrNone) {
    storeFivePresets();
    CountingUnit unit;
    unit.setCurrentPresetWithIndex(4);
    ASSERT_TRUE(unit.currentPreset());
    EXPECT_EQ(unit.currentPreset()->name, "E");
    EXPECT_EQ(unit.lastRestored, markerState(4));

    // With five rows, 5 is the first index past the end and -1 the one below the start. Both must
    // also remove the remembered last name, or it would still point at E.
    for (const std::int32_t outside : {5, -1}) {
        const int restores = unit.restores;
        unit.setCurrentPresetWithIndex(outside);
        EXPECT_FALSE(unit.currentPreset()) << outside;
        // Selecting none applies nothing.
        EXPECT_EQ(unit.restores, restores) << outside;
        EXPECT_FALSE(unit.defaults()->stringForKey(QXAudioUnit::kLastPresetKey)) << outside;
    }
}

// With the program change target set to 1, an index counts through the favourites only.
TEST_F(QXAudioUnitPresetsTest, FavouritesTargetSelectsFavouritesInListOrder) {
    storeFivePresets();
    auto unit = unit_test::makeUnit();
    plat::UserDefaults& suite = *unit->defaults();
    suite.setInteger(QXAudioUnit::kMIDIProgramChangeTargetKey, 1);
    unit->setCurrentPresetWithIndex(0);
    EXPECT_FALSE(unit->currentPreset());  // no "favs": every index selects none

    // Stored as D, B, but the list's order decides: index 0 is B and index 1 is D. "nobody"
    // matches no row and takes no place, so index 2 is already past the end.
    suite.setArray(QXAudioUnit::kFavsKey, plat::PlistArray{"D", "B", "nobody"});
    unit->setCurrentPresetWithIndex(0);
    EXPECT_EQ(unit->currentPreset()->name, "B");
    unit->setCurrentPresetWithIndex(1);
    EXPECT_EQ(unit->currentPreset()->name, "D");
    unit->setCurrentPresetWithIndex(2);
    EXPECT_FALSE(unit->currentPreset());
}

// A program change only queues the selection and returns 0; the preset changes when the main queue
// runs. Program 100 is past the five rows and so selects none.
TEST_F(QXAudioUnitPresetsTest, ProgramChangeSelectsByIndexOnTheMainQueue) {
    storeFivePresets();
    auto unit = unit_test::makeUnit();
    EXPECT_EQ(programChange(3, unit.get()), 0);
    EXPECT_FALSE(unit->currentPreset());  // nothing before the main queue runs
    main().runPending();
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "D");

    programChange(100, unit.get());
    main().runPending();
    EXPECT_FALSE(unit->currentPreset());
}

TEST_F(QXAudioUnitPresetsTest, ProgramChangeFloodSelectsTheLastProgramOnce) {
    // More program changes than the render ring holds, in one render call: one selection, the
    // last program, and nothing dropped from the ring.
    storeFivePresets();
    CountingUnit unit;
    (void)main().takeDroppedRenderTasks();
    // The last of these has i = 2999, which is program 4, or E. Program 2 follows, so ending on C
    // proves that the newest request won and not the last one of the loop.
    for (int i = 0; i < 3000; ++i) programChange(i % 5, &unit);
    programChange(2, &unit);
    EXPECT_EQ(main().takeDroppedRenderTasks(), 0u);
    // Taken after the flood and before the queue runs, so the difference counts just the
    // selections that the queue makes.
    const int restores = unit.restores;
    main().runPending();
    ASSERT_TRUE(unit.currentPreset());
    EXPECT_EQ(unit.currentPreset()->name, "C");
    EXPECT_EQ(unit.restores, restores + 1);

    // A second round is needed because joined requests must be armed again after each run; if they
    // were not, C would stay current.
    programChange(4, &unit);  // a later change is selected again
    main().runPending();
    EXPECT_EQ(unit.currentPreset()->name, "E");
}

// Stepping adds or subtracts one from the current preset's number and selects that index. With no
// current preset the start counts as 0, so up gives 1 and down gives -1.
TEST_F(QXAudioUnitPresetsTest, UpAndDownStepByTheCurrentNumber) {
    storeFivePresets();
    auto unit = unit_test::makeUnit();
    unit->presetUp();  // no current preset: index 1
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "B");
    unit->presetUp();
    EXPECT_EQ(unit->currentPreset()->name, "C");
    unit->presetDown();
    EXPECT_EQ(unit->currentPreset()->name, "B");
    unit->setCurrentPreset(std::nullopt);
    unit->presetDown();  // index -1: none
    EXPECT_FALSE(unit->currentPreset());
    // a written preset carries its caller's number, not its place
    ASSERT_TRUE(unit->writePresetWithName("[USER]_Z", 2, markerState(9)));
    // The new preset is the sixth row but carries number 2, so up selects index 3, which is D.
    // Counted from its row, the step would leave the list and select none.
    unit->presetUp();
    EXPECT_EQ(unit->currentPreset()->name, "D");
}

TEST_F(QXAudioUnitPresetsTest, RandomSelectionPicksAListEntryAndDoesNothingOnAnEmptyList) {
    {
        // This unit lives in its own scope before the factory files are written, so its list is
        // empty and the random choice has nothing to pick from.
        CountingUnit empty;
        empty.setRandomPreset();
        EXPECT_FALSE(empty.currentPreset());
        EXPECT_EQ(empty.restores, 0);
    }
    storeFivePresets();
    auto unit = unit_test::makeUnit();
    // Starts a selection that the main queue's clock drives: one second forward is enough for the
    // first. The choice is random, so the loop checks that the name is in the list and not which
    // one it is.
    unit->startRandomPresetTest();
    const auto list = names(unit->factoryPresets());
    for (int second = 0; second < 5; ++second) {
        main().advanceBy(1.0);
        ASSERT_TRUE(unit->currentPreset());
        EXPECT_NE(std::find(list.begin(), list.end(), unit->currentPreset()->name), list.end());
    }
}

// Order of a selection: mute at once, then the delegate's two calls from the main queue, both
// while still muted, and the unmute about half a second later.
TEST_F(QXAudioUnitPresetsTest, SelectionMutesAppliesAtOnceAndTellsTheDelegateAfterwards) {
    storeFivePresets();
    auto unit = unit_test::makeUnit();
    PresetDelegate delegate;
    unit->setDelegate(&delegate);
    unit->setCurrentPresetWithName("C");
    EXPECT_TRUE(unit->isMuted());
    EXPECT_TRUE(delegate.log.empty());  // both calls wait for the main queue
    main().runPending();
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"will C", "did C"}));
    EXPECT_EQ(delegate.mutedAtCall, (std::vector<bool>{true, true}));

    // 0.49 s and then 0.02 s more bracket the end of the mute: still muted at 0.49, open at 0.51.
    main().advanceBy(0.49);
    EXPECT_TRUE(unit->isMuted());
    main().advanceBy(0.02);
    EXPECT_FALSE(unit->isMuted());

    unit->setCurrentPresetWithIndex(-1);
    main().runPending();
    EXPECT_EQ(delegate.log.back(), "did none");
    // The delegate is declared after the unit and so is destroyed before it; clearing the pointer
    // keeps the unit from holding the address of a dead object.
    unit->setDelegate(nullptr);
}

// A later selection does not push the unmute back: the one queued by the first still opens the
// output.
TEST_F(QXAudioUnitPresetsTest, TheEarliestPendingUnmuteEndsQuickSelections) {
    storeFivePresets();
    auto unit = unit_test::makeUnit();
    unit->setCurrentPresetWithName("A");
    main().advanceBy(0.3);
    unit->setCurrentPresetWithName("B");
    // 0.3 + 0.19 = 0.49 s after A, still muted. The next step reaches 0.51 s, when B is only 0.21
    // s old, and the unit is open all the same.
    main().advanceBy(0.19);
    EXPECT_TRUE(unit->isMuted());
    main().advanceBy(0.02);  // 0.51 s after the first selection
    EXPECT_FALSE(unit->isMuted());
}

// Names that could leave Documents or the cloud folder, or break a file name.
TEST_F(QXAudioUnitPresetsTest, HostileNamesAreRefusedAndWriteNothing) {
    // The name with a NUL is built with an explicit length of 8, since a plain literal would stop
    // at "nul" and be a valid name. The 300 characters pass the 255 bytes that common file systems
    // allow for a name.
    const std::vector<std::string> hostile = {
        "",    ".", "..", "../escape", "a/b", "/abs", std::string("nul\0name", 8), "line\nfeed", "tab\tname",
        "del\x7f", std::string(300, 'x')};
    auto unit = unit_test::makeUnit();
    const auto listBefore = unit->factoryPresets();
    for (const std::string& name : hostile) {
        EXPECT_FALSE(QXAudioUnit::isValidPresetName(name)) << name;
        // Both forms of the write are tried, with the unit's own state and with a given one, so
        // neither can go round the name check.
        EXPECT_FALSE(unit->writePresetWithName(name, -1)) << name;
        EXPECT_FALSE(unit->writePresetWithName(name, -1, markerState(1))) << name;
    }
    EXPECT_EQ(unit->factoryPresets(), listBefore);
    EXPECT_FALSE(unit->currentPreset());
    EXPECT_TRUE(suitePresets(*unit).empty());
    // Where "../escape" would land if joined to the Documents path; the next check looks for the
    // folder that "a/b" would need.
    EXPECT_FALSE(fs::exists(env.home() + "/escape.aupreset"));
    EXPECT_FALSE(fs::exists(env.home() + "/Documents/a"));
    // Spaces, brackets, non-ASCII letters and dots inside a name are allowed: the check must not
    // refuse more than it needs to.
    for (const char* fine : {"[USER]_LD_Warm Pad 2", "Ünïcode ✓", "dots...in.name"})
        EXPECT_TRUE(QXAudioUnit::isValidPresetName(fine)) << fine;
}

// Deletion takes a name too, so it needs the same check as writing. Two steps up from the cloud
// folder is Ubiquity, where a real preset file waits to show whether the name was followed.
TEST_F(QXAudioUnitPresetsTest, CloudDeleteOfAHostileNameRemovesNothingOutsideTheFolder) {
    env.signIn();
    auto unit = unit_test::makeUnit();
    ASSERT_TRUE(unit->setStorageLocation(QXAudioUnit::kCloudStorage));
    env.runBackground();
    const std::string victim = env.home() + "/Ubiquity/victim.aupreset";
    plat::PropertyList::writeFile(victim, plat::PlistValue(markerState(1)));
    unit->deletePresetWithName("../../victim");
    EXPECT_TRUE(fs::exists(victim));
}

// Three ways for a cloud write to fail, each of which must return false, leave list and current
// preset as they were, and log one line.
TEST_F(QXAudioUnitPresetsTest, WriteFailuresAreReportedAndNotTakenAsStored) {
    env.signIn();
    auto unit = unit_test::makeUnit();
    ASSERT_TRUE(unit->setStorageLocation(QXAudioUnit::kCloudStorage));
    env.runBackground();
    const auto listBefore = unit->factoryPresets();
    // Empties the diagnostics gathered during the set-up, so the count at the end covers only the
    // three failed writes.
    foundation_test::takeDiagnostics();

    // the preset folder is a file: the write inside it fails
    fs::remove_all(env.cloudFolder());
    { std::ofstream(env.cloudFolder()) << "not a folder"; }
    EXPECT_FALSE(unit->writePresetWithName("[USER]_Lost", -1));
    // a coordination that fails stores nothing either
    fs::remove(env.cloudFolder());
    // The folder is put back so that the coordinator's refusal is the only thing left that can
    // stop this write.
    fs::create_directories(env.cloudFolder());
    plat::FileCoordinator::setFailureForTesting("coordination refused");
    EXPECT_FALSE(unit->writePresetWithName("[USER]_Lost", -1, markerState(1)));
    // The failure is set on the class, not on one object, so it must be cleared here or it would
    // also hit the coordinated writes that follow.
    plat::FileCoordinator::setFailureForTesting(std::nullopt);
    // signed out: no container, nothing stored
    env.signOut();
    EXPECT_FALSE(unit->writePresetWithName("[USER]_Lost", -1));

    EXPECT_EQ(unit->factoryPresets(), listBefore);
    EXPECT_FALSE(unit->currentPreset());
    const auto lines = foundation_test::takeDiagnostics();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.rfind("[QXAU] error while writing to disk: ", 0) == 0; }),
              3);
}

TEST_F(QXAudioUnitPresetsTest, LocalWriteFailsWhenTheDefaultsCannotBeWritten) {
    auto unit = unit_test::makeUnit();
    // the preferences folder becomes a file: the suite keeps changes in memory only
    fs::remove_all(env.home() + "/Preferences");
    { std::ofstream(env.home() + "/Preferences") << "not a folder"; }
    // The new entry may be in memory, but a later process could not read it; the write counts as
    // failed and selects nothing.
    EXPECT_FALSE(unit->writePresetWithName("[USER]_Unsaved", -1));
    EXPECT_FALSE(unit->currentPreset());
}

TEST_F(QXAudioUnitPresetsTest, LocalWritesReplaceDocumentsFilesWhole) {
    auto unit = unit_test::makeUnit();
    // what writers killed before their rename left, of this name and of another
    for (const char* stale : {".[USER]_Atomic.aupreset.tmp-Ab12Cd", ".[USER]_Gone.aupreset.tmp-Zz99Yy"})
        std::ofstream(env.documents() + "/" + stale) << "cut short";
    // Written twice so that the second write meets an existing file and has to replace it.
    ASSERT_TRUE(unit->writePresetWithName("[USER]_Atomic", -1, markerState(1)));
    ASSERT_TRUE(unit->writePresetWithName("[USER]_Atomic", -1, markerState(2)));
    EXPECT_EQ(readDictionary(env.documents() + "/[USER]_Atomic.aupreset"), markerState(2));
    // only the preset file: no temporary file left beside it
    std::vector<std::string> files;
    // The iterator also returns names starting with a dot, so a stale or new staging file would
    // appear in this list.
    for (const auto& entry : fs::directory_iterator(env.documents())) files.push_back(entry.path().filename());
    EXPECT_EQ(files, (std::vector<std::string>{"[USER]_Atomic.aupreset"}));
}

// A start removes what writers killed before their rename left in Documents and its export
// folder, keeps a live writer's file, and makes no Documents folder where there is none.
TEST_F(QXAudioUnitPresetsTest, AStartRemovesStaleStagingFilesFromDocuments) {
    // The unit is dropped at once; only what its construction does matters here.
    unit_test::makeUnit();
    EXPECT_FALSE(fs::exists(env.documents()));
    fs::create_directories(env.documents() + "/export");
    const std::vector<std::string> stale = {env.documents() + "/.[USER]_Cut.aupreset.tmp-Ab12Cd",
                                            env.documents() + "/export/.Cut.preset.tmp-Zz99Yy"};
    for (const std::string& path : stale) std::ofstream(path) << "cut short";
    // Hidden like a staging file but without the ".tmp-" part: the clean-up must go by the whole
    // pattern and not by the leading dot.
    std::ofstream(env.documents() + "/.notes.txt") << "a hidden file of the user's";
    // Held open across the next start, so its temporary file has the same kind of name as the
    // stale ones but still has a writer.
    plat::StagedFile live;
    ASSERT_TRUE(live.open(env.documents() + "/[USER]_Live.aupreset"));
    auto unit = unit_test::makeUnit();
    for (const std::string& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_TRUE(fs::exists(live.temporaryPath()));
    EXPECT_TRUE(fs::exists(env.documents() + "/.notes.txt"));
}

// One thread reads list and current preset while this one writes, selects and deletes. No stored
// name is empty, so an empty one means that the reader saw a half-changed value.
TEST_F(QXAudioUnitPresetsTest, ListAndCurrentPresetStayWholeUnderConcurrentUse) {
    storeFivePresets();
    auto unit = unit_test::makeUnit();
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop.load()) {
            for (const auto& p : unit->factoryPresets()) torn += p.name.empty();
            if (const auto current = unit->currentPreset()) torn += current->name.empty();
        }
    });
    for (int i = 0; i < 100; ++i) {
        const std::string name = "[USER]_W" + std::to_string(i);
        ASSERT_TRUE(unit->writePresetWithName(name, -1, markerState(i)));
        // The new preset is appended after A to E, so i % 5 selects one of those five, and the
        // following deletion does not touch the current preset.
        unit->setCurrentPresetWithIndex(i % 5);
        unit->deletePresetWithName(name);
    }
    stop.store(true);
    // Joined before the count is read, so the reader's last additions are included.
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(names(unit->factoryPresets()), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    // The selections above queued work on the shared main queue; it runs here while the unit still
    // exists.
    main().runPending();
}

}  // namespace

namespace {

// Parameter data of a full state: scope, element, count, then (address, value) pairs, big-endian.
plat::PlistData parameterData(std::uint32_t count, std::vector<std::pair<std::uint32_t, float>> values) {
    plat::PlistData out;
    const auto word = [&out](std::uint32_t v) {
        // Highest byte first: 0x01020304 is appended as 01 02 03 04, whatever the machine's own
        // byte order.
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    word(0);
    word(0);
    // Written as given and not taken from the number of values, so a caller can build a header
    // that promises more pairs than follow.
    word(count);
    for (const auto& [address, value] : values) {
        word(address);
        std::uint32_t bits = 0;
        // Copies the float's bit pattern instead of converting its value: 0.5f becomes 0x3F000000,
        // stored as 3F 00 00 00.
        std::memcpy(&bits, &value, 4);
        word(bits);
    }
    return out;
}

}  // namespace

// Puts good and bad entries straight into the suite, past the checks of a normal write, then
// expects each selection to succeed or to give a reason that fits the entry.
TEST_F(QXAudioUnitPresetsTest, SelectingByNameAnswersWhetherTheStoredStateWasApplied) {
    auto probe = unit_test::makeUnit();
    plat::UserDefaults* suite = probe->defaults();
    ASSERT_NE(suite, nullptr);
    plat::PlistDictionary stored;
    stored.set("Good", plat::PlistValue(probe->fullState()));
    stored.set("Wrong type", plat::PlistValue(plat::PlistDictionary{{"type", 1}}));
    // The header promises 1000 pairs, which would need 12 + 8 * 1000 = 8012 bytes, but one pair
    // makes only 20. Reading by the count alone would run past the end.
    stored.set("Count past data", plat::PlistValue(plat::PlistDictionary{{"data", parameterData(1000, {{0, 0.5f}})}}));
    stored.set("Not a dictionary", plat::PlistValue("text"));
    // The state itself is a whole one, so the refusal can only come from the name.
    stored.set("a/b", plat::PlistValue(probe->fullState()));
    // Nothing a state needs, or no parameter data: would load as nothing, so it is refused.
    stored.set("Garbage", plat::PlistValue(plat::PlistDictionary{{"garbage", 1}}));
    plat::PlistDictionary withoutData = probe->fullState();
    withoutData.erase("data");
    stored.set("Without data", plat::PlistValue(std::move(withoutData)));
    ASSERT_TRUE(suite->setDictionary(QXAudioUnit::kPresetsKey, stored));
    // The probe goes before the unit under test is made, leaving the suite as the only link
    // between them.
    probe.reset();

    auto unit = unit_test::makeUnit();
    const struct {
        const char* name;
        const char* reason;  // nullptr: applied
    } cases[] = {
        {"Good", nullptr},
        {"Wrong type", "type"},
        {"Count past data", "data"},
        {"Not a dictionary", "not a dictionary"},
        {"a/b", "no preset file can have this name"},
        {"Absent", "no preset"},
        {"Garbage", "full state has no type"},
        {"Without data", "data"},
    };
    for (const auto& c : cases) {
        const plat::FullStateResult result = unit->selectPresetWithName(c.name);
        main().runPending();
        if (!c.reason) {
            EXPECT_TRUE(result.ok()) << c.name << ": " << result.reason;
            continue;
        }
        EXPECT_FALSE(result.ok()) << c.name;
        // The reason is matched as a part of the message, so the wording around it may change.
        EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.name << ": " << result.reason;
    }
}

// The application, a plug-in in a host and the render tool share one home: three processes
// (forked) that each store 30 presets as fast as they can keep all 90.
TEST_F(QXAudioUnitPresetsTest, ThreeProcessesStoringPresetsInOneHomeLoseNone) {
    constexpr int kProcesses = 3;
    constexpr int kPresets = 30;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must leave through _exit: a normal return would run the rest of the tests in
        // it and tear down the environment that the parent still uses. Its exit code is 0 only if
        // all 30 of its writes reported success.
        if (pid == 0) {
            CountingUnit unit;
            int stored = 0;
            for (int i = 0; i < kPresets; ++i)
                if (unit.writePresetWithName("[USER]_P" + std::to_string(p) + "_" + std::to_string(i), -1, markerState(i)))
                    ++stored;
            ::_exit(stored == kPresets ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WIFEXITED comes first because a child killed by a signal has no exit code to compare.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto reopened = plat::UserDefaults::openSuite(plat::Bundle::main().appGroupIdentifier());
    const plat::PlistDictionary presets =
        reopened->dictionaryForKey(QXAudioUnit::kPresetsKey).value_or(plat::PlistDictionary());
    // The names differ by process and index, P0_0 to P2_29, so nothing may be replaced and 3 * 30
    // = 90 must remain. Writers that each read, add and write back without locking would lose some
    // of each other's entries.
    EXPECT_EQ(presets.size(), static_cast<std::size_t>(kProcesses * kPresets));
    auto unit = unit_test::makeUnit();
    for (int p = 0; p < kProcesses; ++p)
        for (int i = 0; i < kPresets; ++i)
            EXPECT_TRUE(unit->hasPresetWithName("[USER]_P" + std::to_string(p) + "_" + std::to_string(i)));
}

// A preset another process stores is listed by a unit that listed before, with no reload.
TEST_F(QXAudioUnitPresetsTest, PresetAnotherProcessStoredIsListed) {
    auto unit = unit_test::makeUnit();
    ASSERT_TRUE(unit->writePresetWithName("[USER]_Mine", -1, markerState(1)));
    EXPECT_FALSE(unit->hasPresetWithName("[USER]_Theirs"));
    // A second suite object, opened by the same identifier, plays the other process: it changes
    // the store without the unit being told.
    const auto other = plat::UserDefaults::openSuite(plat::Bundle::main().appGroupIdentifier());
    ASSERT_TRUE(other->updateObject(QXAudioUnit::kPresetsKey, [](plat::PlistValue& presets) {
        // The dictionary is used without a check because the write of "[USER]_Mine" above has
        // already created it.
        presets.asDictionary()->set("[USER]_Theirs", plat::PlistValue(markerState(2)));
        return true;
    }));
    EXPECT_TRUE(unit->hasPresetWithName("[USER]_Theirs"));
    EXPECT_TRUE(unit->hasPresetWithName("[USER]_Mine"));
    EXPECT_EQ(unit->dataForPreset({"[USER]_Theirs", 0}), markerState(2));
}

// A store that would make the library larger than a reader takes is refused with the reason;
// the library keeps what it held and stays readable.
TEST_F(QXAudioUnitPresetsTest, StoreThatWouldPassTheLibrarysSizeLimitIsRefused) {
    CountingUnit unit;
    ASSERT_TRUE(unit.writePresetWithName("[USER]_Small", -1, markerState(1)));
    plat::PlistDictionary huge = markerState(2);
    // 13 MiB is 13,631,488 bytes, below 16 MiB as raw data; base64 turns every 3 bytes into 4
    // characters, giving 18,175,320, above the limit of 16,777,216. The limit thus has to be
    // applied to the encoded size.
    huge.set("blob", plat::PlistData(13u << 20, 0x33));  // base64 makes it pass 16 MiB
    EXPECT_FALSE(unit.writePresetWithName("[USER]_Huge", -1, huge));
    EXPECT_FALSE(unit.hasPresetWithName("[USER]_Huge"));
    // Opened anew to see what a later reader gets, not what the first unit holds in memory.
    const auto reopened = plat::UserDefaults::openSuite(plat::Bundle::main().appGroupIdentifier());
    const auto presets = reopened->dictionaryForKey(QXAudioUnit::kPresetsKey);
    ASSERT_TRUE(presets);
    EXPECT_TRUE(presets->contains("[USER]_Small"));
    EXPECT_FALSE(presets->contains("[USER]_Huge"));
    const std::string folder = fs::path(reopened->filePath()).parent_path();
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().find("unreadable"), std::string::npos) << entry.path();
}

// A whole state of the unit, recognisable by its marker: what a preset file holds.
plat::PlistDictionary importableState(int marker) {
    // Taken from a real unit, so it has the type, subtype and parameter data that an import asks
    // for. The marker is an extra key that tells one state from another.
    CountingUnit unit;
    plat::PlistDictionary state = unit.fullState();
    state.set("marker", marker);
    return state;
}

// An import reads a regular preset file and stores a copy; the file itself stays where it was,
// as it was. Anything else, a dictionary that is no whole state of this unit included, is
// refused with the reason and stores nothing.
TEST_F(QXAudioUnitPresetsTest, ImportCopiesARegularPresetFileAndRefusesAnythingElse) {
    const std::string picked = env.home() + "/picked";
    // A folder whose name ends like a preset: the extension alone would let it through, so the
    // kind of the entry must be checked.
    fs::create_directories(picked + "/Folder.aupreset");
    const plat::PlistDictionary low = importableState(1), copy = importableState(2);
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/[USER]_BS_Low.aupreset", plat::PlistValue(low)));
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/[FACTORY]_LD_Copy.aupreset", plat::PlistValue(copy)));
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/Plain Pad.aupreset", plat::PlistValue(importableState(3))));
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/List.aupreset", plat::PlistValue(plat::PlistArray{1})));
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/Foreign.aupreset", plat::PlistValue(plat::PlistDictionary{{"hello", "world"}})));
    plat::PlistDictionary other = importableState(4);
    // All else is this unit's own state, so the subtype is the only ground for refusing it.
    other.set("subtype", plat::fourCharCode("othr"));
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/Other Synth.aupreset", plat::PlistValue(other)));
    plat::PlistDictionary noData = importableState(5);
    noData.erase("data");
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/No Data.aupreset", plat::PlistValue(noData)));
    std::ofstream(picked + "/notes.txt") << "not a preset";
    // The link leads to a file that imports well by itself, so following it would succeed; it has
    // to be refused for being a link.
    fs::create_symlink(picked + "/[USER]_BS_Low.aupreset", picked + "/Link.aupreset");
    // a binary preset whose dictionary holds a NUL: {"name": "a\0b"}
    const std::uint8_t nul[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xD1, 1, 2, 0x54, 'n', 'a', 'm', 'e', 0x53, 'a',
                                0, 'b', 8, 11, 16, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 3,
                                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 20};
    std::ofstream(picked + "/Nul.aupreset", std::ios::binary).write(reinterpret_cast<const char*>(nul), sizeof nul);
    // Has the same name as one of the picked files but another state, marker 9, so the end of the
    // test can tell whether the import replaced the factory preset.
    env.writeFactoryPreset("[FACTORY]_LD_Copy.aupreset", markerState(9));

    struct Case {
        const char* file;
        const char* storedAs;  // null: refused
        const char* reason;    // part of the message
    };
    // How names are stored: a user marker stays, a factory marker at the start becomes the user
    // marker, and a name with neither gets the user marker in front.
    const Case cases[] = {
        {"[USER]_BS_Low.aupreset", "[USER]_BS_Low", ""},
        {"[FACTORY]_LD_Copy.aupreset", "[USER]_LD_Copy", ""},
        // a plain file name is the user's preset
        {"Plain Pad.aupreset", "[USER]_Plain Pad", ""},
        {"Folder.aupreset", nullptr, "folder"},
        {"Link.aupreset", nullptr, "link"},
        {"notes.txt", nullptr, "not a preset file"},
        {"List.aupreset", nullptr, "no preset dictionary"},
        {"Foreign.aupreset", nullptr, "is no preset of this instrument: full state has no type"},
        {"Other Synth.aupreset", nullptr, "is no preset of this instrument: full state subtype"},
        {"No Data.aupreset", nullptr, "is no preset of this instrument: full state has no parameter data"},
        {"Nul.aupreset", nullptr, "NUL"},
        {"Missing.aupreset", nullptr, "cannot be opened"},
    };
    // The second pass repeats all cases with cloud storage, while the imports of the first are
    // still in the suite.
    for (const bool cloud : {false, true}) {
        CountingUnit unit;
        if (cloud) {
            env.signIn();
            ASSERT_TRUE(unit.setStorageLocation(QXAudioUnit::kCloudStorage));
            env.runBackground();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.file) + (cloud ? " (cloud)" : " (local)"));
            const std::string path = picked + "/" + c.file;
            // symlink_status looks at the link itself and not at its target, so a removed link
            // would be noticed. For the missing file this is false, and it must be false
            // afterwards as well.
            const bool existed = fs::exists(fs::symlink_status(path));
            const auto imported = unit.importPresetFile(path);
            if (c.storedAs) {
                ASSERT_TRUE(imported) << imported.error;
                EXPECT_EQ(imported.preset->name, c.storedAs);
                EXPECT_TRUE(unit.hasPresetWithName(c.storedAs));
                EXPECT_TRUE(unit.selectPresetWithName(c.storedAs).ok());
                // Compares with the whole dictionary of the picked file, so the import may neither
                // drop nor add a key.
                EXPECT_EQ(unit.lastRestored, *readDictionary(path));
            } else {
                EXPECT_FALSE(imported);
                EXPECT_NE(imported.error.find(c.reason), std::string::npos) << imported.error;
                // The message must name the file as well as the reason.
                EXPECT_NE(imported.error.find(c.file), std::string::npos) << imported.error;
            }
            // nothing is moved or removed
            EXPECT_EQ(fs::exists(fs::symlink_status(path)), existed);
        }
        // the user's copy survives a new list; the factory preset of the old name stays the factory's
        unit._reloadiCloudData();
        EXPECT_TRUE(unit.selectPresetWithName("[USER]_LD_Copy").ok());
        EXPECT_EQ(unit.lastRestored, copy);
        if (!cloud) {
            EXPECT_TRUE(unit.selectPresetWithName("[FACTORY]_LD_Copy").ok());
            EXPECT_EQ(unit.lastRestored, markerState(9));
        }
        // The picked file's contents are compared too: existing is not enough if the import had
        // rewritten it.
        EXPECT_EQ(*readDictionary(picked + "/[USER]_BS_Low.aupreset"), low);
    }
}

// Only a name starting with the factory marker is a factory preset: one marked further in is the
// user's, listed with the user presets and deletable, locally and in the cloud.
TEST_F(QXAudioUnitPresetsTest, ANameMarkedFactoryOnlyInsideIsAUserPresetThatCanBeDeleted) {
    const std::string picked = env.home() + "/picked";
    fs::create_directories(picked);
    ASSERT_TRUE(plat::PropertyList::writeFile(picked + "/x[FACTORY]y.aupreset", plat::PlistValue(importableState(3))));
    for (const bool cloud : {false, true}) {
        SCOPED_TRACE(cloud ? "cloud" : "local");
        CountingUnit unit;
        if (cloud) {
            env.signIn();
            ASSERT_TRUE(unit.setStorageLocation(QXAudioUnit::kCloudStorage));
            env.runBackground();
        }
        const auto imported = unit.importPresetFile(picked + "/x[FACTORY]y.aupreset");
        ASSERT_TRUE(imported) << imported.error;
        // The marker inside is kept as plain text and the user marker goes in front. A search for
        // the factory marker anywhere in the name would refuse the deletion that follows.
        EXPECT_EQ(imported.preset->name, "[USER]_x[FACTORY]y");
        unit.deletePresetWithName("[USER]_x[FACTORY]y");
        EXPECT_FALSE(unit.hasPresetWithName("[USER]_x[FACTORY]y"));
        // A new unit checks the store behind the list, in case only the first unit's row was
        // removed.
        EXPECT_FALSE(unit_test::makeUnit()->hasPresetWithName("[USER]_x[FACTORY]y"));
    }
    EXPECT_TRUE(QXAudioUnit::isFactoryPresetName("[FACTORY]_BS_Sub"));
    EXPECT_FALSE(QXAudioUnit::isFactoryPresetName("x[FACTORY]y"));
}

// A staging file left in the cloud folder by a killed write is no preset: never listed, and
// removed the next time the folder is listed; a live one stays.
TEST_F(QXAudioUnitPresetsTest, CloudListingSkipsStagingFilesAndRemovesStaleOnes) {
    env.signIn();
    // Placed in the folder before the unit switches to it, so all three files are there when it is
    // first listed.
    env.writeCloudPreset("[USER]_Kept.aupreset", plat::PlistValue(markerState(1)));
    const std::string stale = env.cloudFolder() + "/.[USER]_Kept.aupreset.tmp-a1B2c3";
    // The stale file holds a complete preset, so its contents give no ground for skipping it; only
    // its name can.
    ASSERT_TRUE(plat::PropertyList::writeFile(stale, plat::PlistValue(markerState(2))));
    plat::StagedFile live;
    ASSERT_TRUE(live.open(env.cloudFolder() + "/[USER]_Live.aupreset"));
    auto unit = unit_test::makeUnit();
    ASSERT_TRUE(unit->setStorageLocation(QXAudioUnit::kCloudStorage));
    env.runBackground();
    const auto listed = names(unit->factoryPresets());
    // Exactly one row: the staging file has the preset's name inside its own and could otherwise
    // appear as a second.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), "[USER]_Kept"), 1);
    for (const std::string& name : listed) EXPECT_TRUE(name.find("tmp-") == std::string::npos && name.find("Live") == std::string::npos) << name;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live.temporaryPath()));
}

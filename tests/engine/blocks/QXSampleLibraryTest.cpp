/*
 * Checks how QXSampleLibrary lists factory and imported WAV files, numbers them, looks them up,
 * deletes them and writes them back to disk. The fixture builds a throwaway home with its own
 * bundle, points the main bundle at it and zeroes the global id counter, so a library built in a
 * test lists the files written here. Imported files go through loadSamplesFromPaths, and their ids
 * are recorded in the defaults suite named by the group identifier, in one dictionary from name to
 * id and one from id to name. Tests that build several libraries under that identifier rely on
 * those shared records, and on the counter being set by hand between steps.
 */
#include "engine/blocks/QXSampleLibrary.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using foundation_test::TemporaryHome;
using testing_wav::spec;
using testing_wav::WavSpec;

// Passed to the library as its group identifier. The same string opens the defaults suite that
// holds the id records and names the container that writeSampleToDisk writes into.
constexpr const char* kGroup = "group.test.samples";

// A temporary home and a bundle of our own with one file in each factory folder.
class QXSampleLibraryTest : public ::testing::Test {
protected:
    // Runs before each test body, and must set the resource root before a library is built,
    // because the constructor already lists the factory samples.
    void SetUp() override {
        bundle_ = home_.path() + "/bundle";
        // The fifth folder, "other", is created so that a valid WAV outside the factory folders
        // can be shown to stay unlisted.
        for (const char* folder : {"loops", "IRs", "samples", "wavetables", "other"}) {
            std::filesystem::create_directories(bundle_ + "/" + folder);
        }
        testing_wav::writeWav(bundle_ + "/loops/loop.wav", {});
        testing_wav::writeWav(bundle_ + "/IRs/hall.wav", spec([](WavSpec& s) { s.channels = 2; }));
        // "B.wav" and "a.wav" are told apart by the sort: byte-wise, 'B' (0x42) comes before 'a'
        // (0x61), while a case-blind order would put "a.wav" first.
        testing_wav::writeWav(bundle_ + "/samples/B.wav", {});
        testing_wav::writeWav(bundle_ + "/samples/a.wav", {});
        // The RIFF size claims far more bytes than the file has, and the listing is expected to
        // leave the file out.
        testing_wav::writeWav(bundle_ + "/samples/broken.wav", spec([](WavSpec& s) { s.riffSize = 0x7FFFFFFF; }));
        testing_wav::writeWav(bundle_ + "/wavetables/wave.wav", {});
        testing_wav::writeWav(bundle_ + "/other/ignored.wav", {});
        imports_ = home_.path() + "/imports";
        std::filesystem::create_directories(imports_);
        // The main bundle is shared by the whole process, so its old root is kept here and put
        // back in TearDown for the tests that follow.
        previousRoot_ = plat::Bundle::main().resourceRoot();
        plat::Bundle::main().setResourceRoot(bundle_);
        // The counter is global too and would otherwise carry on from the previous test, which
        // matters where a test expects exact ids.
        UniqueSampleCount = 0;
    }
    void TearDown() override { plat::Bundle::main().setResourceRoot(previousRoot_); }

    // Writes a WAV into the imports folder and returns its path. Calling it again with the same
    // name rewrites that file and gives the same path, which the tests use to import one name
    // repeatedly.
    std::string import(const std::string& name, const WavSpec& spec = {}) {
        const std::string path = imports_ + "/" + name;
        testing_wav::writeWav(path, spec);
        return path;
    }
    // Keeps the order of sampleList, so comparing the result checks the sorting as well as the
    // contents.
    static std::vector<std::string> names(const QXSampleLibrary& library) {
        std::vector<std::string> out;
        for (const QXSample* s : library.sampleList()) out.push_back(s->name);
        return out;
    }

    TemporaryHome home_;
    std::string bundle_;
    std::string imports_;
    std::string previousRoot_;
};

}  // namespace

TEST_F(QXSampleLibraryTest, FactoryFoldersSortedByteWiseWithTypes) {
    QXSampleLibrary library(true, kGroup);
    // Seven files were written and five are listed, since broken.wav and ignored.wav drop out. The
    // order runs across folders: hall.wav from IRs stands after a.wav from samples.
    EXPECT_EQ(names(library), (std::vector<std::string>{"B.wav", "a.wav", "hall.wav", "loop.wav", "wave.wav"}));
    EXPECT_EQ(library.getSampleWithName("loop.wav")->type, QXSample::QXSampleTypeSample);
    EXPECT_EQ(library.getSampleWithName("a.wav")->type, QXSample::QXSampleTypeSample);
    EXPECT_EQ(library.getSampleWithName("hall.wav")->type, QXSample::QXSampleTypeImpulseResponse);
    EXPECT_EQ(library.getSampleWithName("wave.wav")->type, QXSample::QXSampleTypeWavetable);
    // The loops and samples folders share one type, so B.wav, a.wav and loop.wav make three.
    EXPECT_EQ(library.getSamplesWithType(QXSample::QXSampleTypeSample).size(), 3u);
    const QXSample* hall = library.getSampleWithName("hall.wav");
    EXPECT_TRUE(hall->factory);
    EXPECT_EQ(hall->channelCount, 2);
    EXPECT_EQ(hall->bitsPerSample, 16);
    EXPECT_EQ(hall->sampleRate, 44100.0f);
    EXPECT_EQ(hall->frames, 600);
    // 600 frames × 2 channels × 2 bytes = 2400, so this field counts the data of both channels
    // together.
    EXPECT_EQ(hall->bytesPerChannel, 2400);
    EXPECT_EQ(hall->dataOffset, 44);
    EXPECT_EQ(hall->path, bundle_ + "/IRs/hall.wav");
}

TEST_F(QXSampleLibraryTest, IdsPersistAcrossReloadsAndLibraries) {
    std::vector<std::pair<std::string, int>> ids;
    {
        QXSampleLibrary library(true, kGroup);
        // The same name is passed twice to show that a repeat does not disturb its id, and a
        // 12-bit file is passed to show that an unsupported depth is left out while its neighbours
        // load.
        library.loadSamplesFromPaths({import("kick.wav"), import("kick.wav"), import("bad.wav", spec([](WavSpec& s) { s.bits = 12; }))});
        EXPECT_EQ(library.getSampleWithName("bad.wav"), nullptr);
        for (const QXSample* s : library.sampleList()) ids.emplace_back(s->name, s->id);
        // The id is copied as a plain number, so it can be compared after the reload without
        // touching the old record.
        const int kick = library.getSampleWithName("kick.wav")->id;
        EXPECT_EQ(library.getSampleWithID(kick)->name, "kick.wav");
        library.reloadSampleList();
        library.loadSamplesFromPaths({import("kick.wav")});
        EXPECT_EQ(library.getSampleWithName("kick.wav")->id, kick);
    }
    UniqueSampleCount = 0;  // a new launch
    // The first library is gone by now, and the suite named by kGroup still holds its records when
    // this one is built.
    QXSampleLibrary fresh(true, kGroup);
    fresh.loadSamplesFromPaths({import("kick.wav")});
    for (const auto& [name, id] : ids) EXPECT_EQ(fresh.getSampleWithName(name)->id, id) << name;
    // distinct names, distinct ids
    std::vector<int> all;
    for (const QXSample* s : fresh.sampleList()) all.push_back(s->id);
    std::sort(all.begin(), all.end());
    // After sorting, equal ids would be neighbours, so finding no equal pair proves that the ids
    // are distinct.
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST_F(QXSampleLibraryTest, NewNameTakesTheSmallestFreeIdAndBadEntriesAreSkipped) {
    plat::UserDefaults* defaults = plat::UserDefaults::suite(kGroup);
    ASSERT_NE(defaults, nullptr);
    // Ids are stored as decimal strings. The entry with the number 7 has the wrong type and
    // "seven" does not parse, so only a.wav and b.wav count.
    defaults->setDictionary(QXSampleLibrary::kNamesKey,
                            plat::PlistDictionary{{"a.wav", "0"}, {"b.wav", "1"}, {"n.wav", 7}, {"x.wav", "seven"}});
    // The reverse dictionary has its own two bad entries: a key that is no number and a value that
    // is no string.
    defaults->setDictionary(QXSampleLibrary::kIdentifiersKey,
                            plat::PlistDictionary{{"0", "a.wav"}, {"1", "b.wav"}, {"two", "c.wav"}, {"3", 4}});
    std::filesystem::remove_all(bundle_);  // no factory samples
    QXSampleLibrary library(true, kGroup);
    EXPECT_EQ(library.names().size(), 2u);
    EXPECT_EQ(library.identifiers().size(), 2u);
    EXPECT_EQ(UniqueSampleCount, 0);
    // Ids 0 and 1 are taken, so c.wav gets 2 and the counter moves on to 3. The skipped entries
    // for "two" and "3" reserve nothing.
    library.loadSamplesFromPaths({import("c.wav")});
    EXPECT_EQ(library.getSampleWithName("c.wav")->id, 2);
    EXPECT_EQ(UniqueSampleCount, 3);
    library.loadSamplesFromPaths({import("a.wav")});
    EXPECT_EQ(library.getSampleWithName("a.wav")->id, 0);
    const auto stored = plat::UserDefaults::openSuite(kGroup)->dictionaryForKey(QXSampleLibrary::kNamesKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored->get("c.wav").asString(), "2");
}

// Two processes (each its own library and counter) importing a sample each keep both records,
// under ids of their own.
TEST_F(QXSampleLibraryTest, LibrariesImportingAtOnceKeepEachOthersRecords) {
    QXSampleLibrary first(true, kGroup);
    const std::int32_t counter = UniqueSampleCount;
    QXSampleLibrary second(true, kGroup);
    // Putting the counter back before each step makes both libraries start numbering from the same
    // count, as separate processes would. Without it the second would simply count on past the
    // first and the clash would not arise.
    UniqueSampleCount = counter;
    first.loadSamplesFromPaths({import("kick.wav")});
    UniqueSampleCount = counter;
    second.loadSamplesFromPaths({import("snare.wav")});
    const int kick = first.getSampleWithName("kick.wav")->id;
    const int snare = second.getSampleWithName("snare.wav")->id;
    EXPECT_NE(kick, snare);

    // Both dictionaries are read back, because a library that stored only its own view would drop
    // the other's entry from one or both.
    const auto reopened = plat::UserDefaults::openSuite(kGroup);
    const auto names = reopened->dictionaryForKey(QXSampleLibrary::kNamesKey);
    const auto ids = reopened->dictionaryForKey(QXSampleLibrary::kIdentifiersKey);
    ASSERT_TRUE(names && ids);
    EXPECT_EQ(names->get("kick.wav").asString(), std::to_string(kick));
    EXPECT_EQ(names->get("snare.wav").asString(), std::to_string(snare));
    EXPECT_EQ(ids->get(std::to_string(kick)).asString(), "kick.wav");
    EXPECT_EQ(ids->get(std::to_string(snare)).asString(), "snare.wav");
}

TEST_F(QXSampleLibraryTest, LookupsByIdAndFileName) {
    QXSampleLibrary library(true, kGroup);
    EXPECT_EQ(library.getSampleWithID(999), nullptr);
    auto lines = foundation_test::takeDiagnostics();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR: no sample to load with that name/id: 999 \n"), lines.end());
    // An empty group identifier leaves the library with no id records, so even id 0 finds nothing.
    QXSampleLibrary noGroup(true, "");
    EXPECT_EQ(noGroup.getSampleWithID(0), nullptr);
    EXPECT_TRUE(noGroup.identifiers().empty());

    // The name is the part after the last slash, so a path that ends in a slash gives an empty
    // one.
    EXPECT_EQ(QXSampleLibrary::getFileName("x/y/z.wav"), "z.wav");
    EXPECT_EQ(QXSampleLibrary::getFileName("z.wav"), "");  // kept: a bare name has none
    EXPECT_EQ(QXSampleLibrary::getFileName("/dir/"), "");
    // A 44-byte header plus 600 mono frames of 2 bytes each gives 1244. A file that does not exist
    // counts as 0 bytes.
    EXPECT_EQ(QXSampleLibrary::_fileSize(bundle_ + "/loops/loop.wav"), 44 + 1200);
    EXPECT_EQ(QXSampleLibrary::_fileSize(bundle_ + "/missing.wav"), 0);
    EXPECT_GT(QXSampleLibrary::sampleSort("/p/b.wav", "/q/A.WAV", nullptr), 0);  // from the end: "b" after "a"
    EXPECT_EQ(QXSampleLibrary::sampleSort("/p/Kick.wav", "/q/kick.WAV", nullptr), 0);
}

TEST_F(QXSampleLibraryTest, DeleteRemovesOnlyWhatItCan) {
    QXSampleLibrary library(true, kGroup);
    library.loadSamplesFromPaths({import("snare.wav")});
    QXSample* snare = library.getSampleWithName("snare.wav");
    ASSERT_NE(snare, nullptr);

    // The stranger has a name the library does not list but the path of a real import. Deleting by
    // path alone would remove snare.wav from disk.
    QXSample stranger(10, 1, false);
    stranger.name = "nobody.wav";
    stranger.path = snare->path;
    EXPECT_FALSE(library.deleteSample(&stranger));
    EXPECT_TRUE(std::filesystem::exists(snare->path));
    EXPECT_FALSE(library.deleteSample(nullptr));

    // factory samples are never deleted
    QXSample* loop = library.getSampleWithName("loop.wav");
    EXPECT_FALSE(library.deleteSample(loop));
    EXPECT_TRUE(std::filesystem::exists(bundle_ + "/loops/loop.wav"));

    const std::string path = snare->path;
    EXPECT_TRUE(library.deleteSample(snare));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(library.getSampleWithName("snare.wav"), nullptr);
    EXPECT_EQ(snare->name, "snare.wav");  // the record stays readable

    // a removal that fails keeps the entry and says so
    library.loadSamplesFromPaths({import("hat.wav")});
    QXSample* hat = library.getSampleWithName("hat.wav");
    // Taking the file away first makes the removal inside deleteSample fail. The list must then
    // still hold the very same record.
    std::filesystem::remove(hat->path);
    EXPECT_FALSE(library.deleteSample(hat));
    EXPECT_EQ(library.getSampleWithName("hat.wav"), hat);
}

TEST_F(QXSampleLibraryTest, WriteAndReadBack) {
    QXSampleLibrary library(true, kGroup);
    const std::size_t listed = library.sampleList().size();
    QXSample mono(4, 1, true);
    mono.sampleRate = 22050.0f;
    mono.channelBuffers[0] = {0.5f, -0.25f, 3.0f, -3.0f};
    ASSERT_TRUE(library.writeSampleToDisk(&mono, "mono.wav"));
    EXPECT_EQ(mono.name, "mono.wav");
    // A successful write also updates the sample passed in: its name and path now point at the new
    // file, and the read below uses that path.
    EXPECT_EQ(mono.path, *plat::Paths::appGroupContainer(kGroup) + "/mono.wav");
    EXPECT_EQ(library.sampleList().size(), listed + 1);

    QXSample* back = library.loadSampleFromDisk(mono.path, true);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->loaded);
    EXPECT_EQ(back->channelCount, 1);
    EXPECT_EQ(back->sampleRate, 22050.0f);
    ASSERT_EQ(back->frames, 4);
    const float expected[] = {0.5f, -0.25f, 1.0f, -1.0f};  // clamped, not wrapped
    // The tolerance is one 16-bit step, the most that rounding to the stored format may cost.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(back->channelBuffer(0)[i], expected[i], 1.0f / 32767.0f) << i;

    // The first argument counts the samples of both channels together, so 8 over 2 channels means
    // 4 frames each.
    QXSample stereo(8, 2, true);
    stereo.sampleRate = 44100.0f;
    stereo.channelBuffers[1] = {0.1f, 0.2f, 0.3f, 0.4f};
    ASSERT_TRUE(library.writeSampleToDisk(&stereo, "stereo.wav"));
    back = library.loadSampleFromDisk(stereo.path, true);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->channelCount, 2);
    // Checking the last frame of the second channel would reveal swapped channels or a slip in the
    // interleaving.
    EXPECT_NEAR(back->channelBuffer(1)[3], 0.4f, 1e-4f);
    stereo.freeMemoryAndDiscardData();
    EXPECT_EQ(stereo.channelBuffer(0), nullptr);

    // refused names, missing audio: nothing written, nothing appended
    const std::size_t now = library.sampleList().size();
    // The last name is built with an explicit length of 7, since a plain C string would end at the
    // embedded zero byte and become just "a".
    for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("a/b.wav"),
                                     std::string("a\0b.wav", 7)}) {
        EXPECT_FALSE(library.writeSampleToDisk(&mono, name)) << name;
    }
    QXSample silent(8, 2, false);
    silent.sampleRate = 44100.0f;
    EXPECT_FALSE(library.writeSampleToDisk(&silent, "silent.wav"));
    silent.channelBuffers[0].assign(4, 0.0f);  // the second buffer is missing
    EXPECT_FALSE(library.writeSampleToDisk(&silent, "silent.wav"));
    // This one has audio but no sample rate set, which is reason enough to refuse it.
    QXSample noRate(4, 1, true);
    EXPECT_FALSE(library.writeSampleToDisk(&noRate, "norate.wav"));
    EXPECT_EQ(library.sampleList().size(), now);
    EXPECT_EQ(mono.name, "mono.wav");
    EXPECT_FALSE(std::filesystem::exists(*plat::Paths::appGroupContainer(kGroup) + "/silent.wav"));
}

TEST_F(QXSampleLibraryTest, DeepSamplesLoadAtFullScale) {
    QXSampleLibrary library(true, "");
    for (int bits : {8, 16, 24, 32}) {
        // The largest stored value per depth: 8-bit WAV is unsigned, hence 255, and the others are
        // signed, so 16 bits gives 32767. The shift is done in 64 bits because at 32 bits it would
        // overflow an int.
        const std::int64_t top = bits == 8 ? 255 : (std::int64_t{1} << (bits - 1)) - 1;
        WavSpec wav;
        wav.bits = bits;
        wav.frames = 4;
        wav.samples.assign(4, top);
        QXSample* s = library.loadSampleFromDisk(import("deep" + std::to_string(bits) + ".wav", wav), true);
        ASSERT_NE(s, nullptr) << bits;
        // The tolerance leaves room for 8 bits, where full scale lies a whole coarse step below 1:
        // 127/128 is about 0.992.
        EXPECT_NEAR(s->channelBuffer(0)[2], 1.0f, 0.01f) << bits;
    }
    // without the convert flag nothing is read
    QXSampleLibrary plain(false, "");
    QXSample* s = plain.loadSampleFromDisk(import("plain.wav"), true);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->loaded);
}

TEST_F(QXSampleLibraryTest, SharedLibraryTakesTheFirstIdentifier) {
    // The shared instance lasts for the whole process and keeps the identifier of the call that
    // created it, so this test needs to be the first caller of sharedLibrary in its process.
    QXSampleLibrary* first = QXSampleLibrary::sharedLibrary("group.a.b");
    EXPECT_EQ(QXSampleLibrary::sharedLibrary(), first);
    EXPECT_EQ(QXSampleLibrary::sharedLibrary("group.other.x"), first);
    EXPECT_EQ(first->groupIdentifier(), "group.a.b");
    EXPECT_TRUE(first->convert());
}

/*
 * Exercises a mapper that turns MIDI control changes into parameter values and can learn which
 * control moves which parameter. A test gives the mapper a parameter tree and sends it controller,
 * data and channel; the mapper checks the channel, then either completes a waiting learn or looks
 * the controller up and sets the scaled value. The map is read from a file when a mapper is
 * created and written back at each change, so a test that supplies a file writes it before
 * creating the mapper. The checks read that file with a decoder of their own, next to the mapper's
 * answers. The channel setting, the diagnostics log and the main queue are shared by the process,
 * and the fixture gives each test its own home folder.
 */
#include "audiounit/QXMidiMapper.h"

#include "platform/audio/ParameterTree.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using foundation_test::readFile;
using foundation_test::takeDiagnostics;
using foundation_test::writeFile;
using plat::KeyedArchive;
using plat::ParameterAddress;
using plat::ParameterTree;
using plat::ParameterUnit;
using plat::PlistArray;
using plat::PlistDictionary;
using plat::PlistValue;
using Mapping = QXMidiMapper::Mapping;

// The same 64 bits as -1. A stored -1 read as an unsigned address gives this value, so one answer
// covers both "no entry" and "unmapped".
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
// Address 0 belongs to a real parameter, so code that took 0 for "no parameter" would fail the
// tests that use it.
constexpr ParameterAddress kGlide = 0;
constexpr ParameterAddress kCutoff = 3;
constexpr ParameterAddress kShape = 5;
constexpr ParameterAddress kDetune = 7;

// Each call returns a separate tree with its own values, so two mappers in one test do not move
// each other's parameters. The units are chosen for the scaling rules: linear for seconds and
// generic, a curve for hertz, steps for indexed. Values start at 0, even for the cutoff whose
// minimum is 20.
std::shared_ptr<ParameterTree> makeTree() {
    const plat::ParameterFlags rw = plat::ParameterFlag::IsReadable | plat::ParameterFlag::IsWritable;
    auto p = [rw](const char* id, ParameterAddress address, float lo, float hi, ParameterUnit unit) {
        return ParameterTree::createParameter(id, id, address, lo, hi, unit, {}, rw);
    };
    return ParameterTree::createTree(plat::makeParameterNodes(ParameterTree::createGroup(
        "tessaryn", "Tessaryn",
        plat::makeParameterNodes(p("portamentoTime", kGlide, 0.0f, 1.0f, ParameterUnit::Seconds),
                                 p("filterCutoff", kCutoff, 20.0f, 20000.0f, ParameterUnit::Hertz),
                                 p("osc1Shape", kShape, 0.0f, 3.0f, ParameterUnit::Indexed),
                                 // float(-1 + 1.7) lands above 0.7f: a range that needs the clamp
                                 p("osc2Detune", kDetune, -1.0f, 0.7f, ParameterUnit::Generic)))));
}

// What a mapper makes from the tree when it has no usable file: one entry per parameter, keyed by
// address plus 1 and set to -1. The keys are therefore controls 1, 4, 6 and 8, and none of them
// moves anything yet.
const Mapping kDefaultMap{{kGlide + 1, -1}, {kCutoff + 1, -1}, {kShape + 1, -1}, {kDetune + 1, -1}};

// Looks for the text anywhere in a line, so callers can give just the part that matters.
bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Built from a range, not from a C string, so zero bytes inside a binary archive do not cut it
// short.
std::string bytesOf(const plat::PlistWriteResult& result) { return {result.bytes.begin(), result.bytes.end()}; }

// EXPECT is used because the fatal ASSERT form needs a function returning void. A failed encoding
// is reported and whatever bytes there are still come back.
std::string archiveOf(const PlistValue& root) {
    const auto encoded = KeyedArchive::encode(root);
    EXPECT_TRUE(encoded) << encoded.errorMessage();
    return bytesOf(encoded);
}

std::string fixture(const std::string& name) {
    // Without the variable the path is taken from the current folder, so the tests must then be
    // started from the source root.
    const char* root = std::getenv("TESSARYN_SOURCE_DIR");
    return (fs::path(root ? root : ".") / "tests/fixtures/foundation" / name).string();
}

// Counts "midiMappingChanged" on the default centre.
struct ChangeCounter {
    // The callback writes to this object through the captured pointer, so a counter must stay
    // where it was built.
    ChangeCounter()
        : token(plat::NotificationCenter::defaultCenter().addObserver(
              std::string(QXMidiMapper::kMidiMappingChangedNotification), nullptr,
              [this](const plat::Notification& n) {
                  ++count;
                  lastObject = n.object;
              })) {}
    int count = 0;
    // Starts at an address that is not null, so a null found after a notification really came from
    // that notification.
    const void* lastObject = &count;
    // Declared last because members are initialised in order of declaration: the count and the
    // object are ready before the observer can be called.
    plat::RegistrationToken token;
};

class QXMidiMapperTest : public ::testing::Test {
protected:
    // The log and the queue's clock belong to the process and could carry over from an earlier
    // test, so both are put into a known state here.
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        takeDiagnostics();
    }

    std::string mapFile() const {
        return home.path() + "/Containers/group.halvarn.tessaryn/MIDIMappings/default.midimap";
    }
    // No value removes the key, which is a different case from storing -1, although both have to
    // read as omni.
    static void setChannelSetting(std::optional<PlistValue> value) {
        auto& defaults = plat::UserDefaults::standard();
        if (value) defaults.setObject("midiChannel", *value);
        else defaults.removeObject("midiChannel");
    }
    // Decodes the file without going through the mapper, so a save is checked against what is on
    // disk. No result means there is no file or its root is not a dictionary. Keys and values have
    // to be integers, as they are in a map the mapper saved.
    std::optional<Mapping> storedMap() const {
        const auto result = KeyedArchive::decodeFile(mapFile());
        if (!result || !result.value.asDictionary()) return std::nullopt;
        Mapping map;
        for (const auto& entry : *result.value.asDictionary()) map[*entry.key.asInteger()] = *entry.value.asInteger();
        return map;
    }

    foundation_test::TemporaryHome home;
};

TEST_F(QXMidiMapperTest, StorageIsTheGroupContainersMappingFolder) {
    // A writer killed before its rename left its staging file: the next start removes it.
    const std::string stale = fs::path(mapFile()).parent_path() / ".default.midimap.tmp-Ab12Cd";
    writeFile(stale, "cut short");
    QXMidiMapper mapper;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_EQ(mapper.groupIdentifier(), "group.halvarn.tessaryn");
    EXPECT_EQ(mapper.basePath(), home.path() + "/Containers/group.halvarn.tessaryn/MIDIMappings");
    EXPECT_TRUE(fs::is_directory(mapper.basePath()));
    EXPECT_EQ(mapper.mappingFilePath(), mapFile());
}

TEST_F(QXMidiMapperTest, WithoutAFileTheTreeGivesADefaultMapThatMapsNothingAndIsNotWritten) {
    QXMidiMapper mapper;
    EXPECT_FALSE(mapper.mapping().has_value()) << "no file and no tree: no map";
    // Without a map a control change has nothing to look up and is reported as not handled.
    EXPECT_FALSE(mapper.handleMidiCC(4, 127, 0));

    auto tree = makeTree();
    mapper.setParameterTree(tree);
    EXPECT_EQ(mapper.parameterTree(), tree);
    ASSERT_TRUE(mapper.mapping().has_value());
    EXPECT_EQ(*mapper.mapping(), kDefaultMap);
    EXPECT_FALSE(fs::exists(mapFile()));

    // -1 answers "none" in both directions, for a missing entry and for a stored -1 alike.
    EXPECT_EQ(mapper.mappingForControl(kCutoff + 1), kNone);
    EXPECT_EQ(mapper.mappingForControl(100), kNone);
    EXPECT_EQ(mapper.controlForMapping(kCutoff), -1);
    // Controls 1, 4, 6 and 8 have entries holding -1, and 100 has none. Both kinds must be
    // refused, or a -1 would be used as an address.
    for (int cc : {1, 4, 6, 8, 100}) EXPECT_FALSE(mapper.handleMidiCC(cc, 127, 0)) << cc;
    EXPECT_EQ(tree->parameterWithAddress(kCutoff)->value(), 0.0f);
}

TEST_F(QXMidiMapperTest, LearnTakesTheNextControlChangeAndLeavesTheParameterAlone) {
    ChangeCounter changes;
    QXMidiMapper mapper;
    auto tree = makeTree();
    mapper.setParameterTree(tree);
    // A value that neither the data below nor the range's ends would give, so any write by the
    // learning message would show.
    tree->parameterWithAddress(kCutoff)->setValue(440.0f);

    mapper.initiateMappingForParameter(kShape);
    mapper.initiateMappingForParameter(kCutoff);  // a second arm replaces the address
    EXPECT_TRUE(mapper.isWaitingForMapping());
    EXPECT_EQ(mapper.currentMappingParameter(), kCutoff);
    EXPECT_EQ(changes.count, 0);
    takeDiagnostics();

    // Channel 6 passes because no channel is set. The data, 99, is not used: while a learn is
    // waiting, just the controller number counts.
    EXPECT_TRUE(mapper.handleMidiCC(20, 99, 6));
    EXPECT_FALSE(mapper.isWaitingForMapping());
    EXPECT_EQ(changes.count, 1);
    EXPECT_EQ(changes.lastObject, nullptr);
    EXPECT_TRUE(anyContains(takeDiagnostics(), "[MIDI] received mapping: CC:20 -> ADDR:3\n"));
    EXPECT_EQ(tree->parameterWithAddress(kCutoff)->value(), 440.0f) << "the learning message sets nothing";
    EXPECT_EQ(mapper.mappingForControl(20), kCutoff);
    EXPECT_EQ(mapper.controlForMapping(kCutoff), 20);

    // Saved at once, together with the default entries the learn did not reuse.
    Mapping expected = kDefaultMap;
    // Learning adds an entry and leaves the placeholder under key 4, so the file holds 1, 4, 6 and
    // 8 at -1 and 20 at address 3.
    expected[20] = kCutoff;
    EXPECT_EQ(storedMap(), expected);

    // Learned on channel 6 and applied on channel 0: the map stores the controller alone, and the
    // channel is a matter for the filter.
    EXPECT_TRUE(mapper.handleMidiCC(20, 127, 0));
    EXPECT_EQ(tree->parameterWithAddress(kCutoff)->value(), 20000.0f);
    EXPECT_EQ(changes.count, 1) << "applying a mapped change posts nothing";
}

TEST_F(QXMidiMapperTest, RelearningUnmapsTheOldControlAndStealsAControlFromAnotherParameter) {
    QXMidiMapper mapper;
    auto tree = makeTree();
    mapper.setParameterTree(tree);
    // Sends data 0 as the learning message and passes on whether the mapper took it.
    auto learn = [&](std::uint64_t address, int cc) {
        mapper.initiateMappingForParameter(address);
        return mapper.handleMidiCC(cc, 0, 0);
    };
    ASSERT_TRUE(learn(kCutoff, 7));
    ASSERT_TRUE(learn(kCutoff, 20));
    ASSERT_TRUE(mapper.mapping()->contains(7));
    // Learning marks the old control with -1 where setMapping erases it. After these two steps the
    // map holds 7 at -1 and 20 at the cutoff's address.
    EXPECT_EQ(mapper.mapping()->at(7), -1) << "the old control stays in the map, unmapped";
    EXPECT_EQ(mapper.mappingForControl(7), kNone);
    EXPECT_FALSE(mapper.handleMidiCC(7, 100, 0));
    EXPECT_EQ(tree->parameterWithAddress(kCutoff)->value(), 0.0f);

    // A control holds a single address, so giving 20 to the shape overwrites the cutoff's entry
    // and leaves the cutoff without any control.
    ASSERT_TRUE(learn(kShape, 20));
    EXPECT_EQ(mapper.controlForMapping(kShape), 20);
    EXPECT_EQ(mapper.controlForMapping(kCutoff), -1);
    EXPECT_TRUE(mapper.handleMidiCC(20, 127, 0));
    EXPECT_EQ(tree->parameterWithAddress(kShape)->value(), 3.0f);
    EXPECT_EQ(tree->parameterWithAddress(kCutoff)->value(), 0.0f);
}

// There is neither a file nor a tree, so no map exists to write into. The learn still ends and
// notifies, since otherwise an interface waiting for it would stay armed.
TEST_F(QXMidiMapperTest, LearnWithoutAnyMapCompletesButRecordsNothing) {
    ChangeCounter changes;
    QXMidiMapper mapper;
    mapper.initiateMappingForParameter(kCutoff);
    EXPECT_TRUE(mapper.handleMidiCC(20, 64, 0));
    EXPECT_EQ(changes.count, 1);
    EXPECT_TRUE(anyContains(takeDiagnostics(), "[MIDI] received mapping: CC:20 -> ADDR:3\n"));
    EXPECT_FALSE(mapper.mapping().has_value());
    // The direct way follows the same rule: it does not start a map of its own, and no file
    // appears.
    mapper.setMapping(21, kShape);
    EXPECT_FALSE(mapper.mapping().has_value());
    EXPECT_FALSE(fs::exists(mapFile()));
    EXPECT_FALSE(mapper.handleMidiCC(20, 64, 0));
}

TEST_F(QXMidiMapperTest, SetMappingRemovesEveryControlOfTheParameterSavesAndPostsNothing) {
    // Two controls share the cutoff, which learning would not leave behind but a file can hold.
    // The entry at 1000 names an address the tree does not have.
    writeFile(mapFile(), archiveOf(PlistDictionary{{1, kCutoff}, {2, kCutoff}, {9, kShape}, {1000, 1000}}));
    ChangeCounter changes;
    QXMidiMapper mapper;
    mapper.setParameterTree(makeTree());
    EXPECT_EQ(mapper.controlForMapping(kCutoff), 1) << "the first control in the map's order";
    EXPECT_EQ(mapper.mappingForControl(1000), 1000u) << "pseudo addresses are kept like any other";

    // Both 1 and 2 are erased before 30 is added. If just the first match went, control 2 would go
    // on moving the cutoff.
    mapper.setMapping(30, kCutoff);
    const Mapping expected{{9, kShape}, {30, kCutoff}, {1000, 1000}};
    EXPECT_EQ(mapper.mapping(), expected);
    EXPECT_EQ(storedMap(), expected);
    EXPECT_EQ(changes.count, 0);
    EXPECT_FALSE(mapper.handleMidiCC(1000, 127, 0)) << "a pseudo address has no parameter to move";
}

TEST_F(QXMidiMapperTest, ScalesDataOntoTheRangeByUnit) {
    QXMidiMapper mapper;
    auto tree = makeTree();
    mapper.setParameterTree(tree);
    // Gives controls 10, 13, 15 and 17, clear of the default keys, so the helper below can work
    // out a control from the address.
    for (auto address : {kGlide, kCutoff, kShape, kDetune}) mapper.setMapping(static_cast<int>(address) + 10, address);
    std::vector<std::pair<ParameterAddress, float>> heard;
    // Listens on the tree itself, to check that a mapped change is announced and not just stored.
    auto token = tree->addParameterObserver([&](ParameterAddress a, float v) { heard.emplace_back(a, v); });

    auto apply = [&](ParameterAddress address, int data) {
        EXPECT_TRUE(mapper.handleMidiCC(static_cast<int>(address) + 10, data, 0));
        return tree->parameterWithAddress(address)->value();
    };
    for (auto address : {kGlide, kCutoff, kShape, kDetune}) {
        SCOPED_TRACE(address);
        const auto* p = tree->parameterWithAddress(address);
        // Exact comparisons on purpose: data 0 and 127 must reach the ends of the range, with no
        // rounding error left over from the scaling.
        EXPECT_EQ(apply(address, 0), p->minValue());
        EXPECT_EQ(apply(address, 127), p->maxValue());
    }
    EXPECT_NEAR(apply(kGlide, 64), 64.0 / 127.0, 1e-6);
    // Hertz follows the fourth power: about 6.4 % of the range at data 64.
    EXPECT_NEAR(apply(kCutoff, 64), 20.0 + std::pow(64.0 / 127.0, 4.0) * 19980.0, 0.01);
    EXPECT_NEAR((apply(kCutoff, 64) - 20.0) / 19980.0, 0.0645, 0.0005);
    // Indexed 0...3: 0 for 0-42, 1 for 43-84, 2 for 85-126, 3 for 127.
    for (int data = 0; data <= 127; ++data) {
        const float expected = data <= 42 ? 0.0f : data <= 84 ? 1.0f : data <= 126 ? 2.0f : 3.0f;
        EXPECT_EQ(apply(kShape, data), expected) << "data " << data;
    }
    ASSERT_FALSE(heard.empty());
    EXPECT_EQ(heard.back(), (std::pair<ParameterAddress, float>{kShape, 3.0f})) << "tree observers hear the change";
}

TEST_F(QXMidiMapperTest, DataIsMaskedToSevenBitsAndResultsStayInRange) {
    QXMidiMapper mapper;
    auto tree = makeTree();
    mapper.setParameterTree(tree);
    mapper.setMapping(1, kDetune);
    mapper.setMapping(2, kCutoff);
    auto value = [&](int cc, int data) {
        EXPECT_TRUE(mapper.handleMidiCC(cc, data, 0));
        return tree->parameterWithAddress(cc == 1 ? kDetune : kCutoff)->value();
    };
    EXPECT_EQ(value(1, 127), 0.7f) << "-1 + 1.7 rounds above 0.7 in single precision and is clamped";
    // 64 + 128 is 192, and its low seven bits are 64 again.
    EXPECT_EQ(value(1, 64 + 128), value(1, 64));
    EXPECT_EQ(value(1, -1), 0.7f) << "-1 masks to 127";
    // The first three mask to 0 and give 20, and the largest int masks to 127 and gives 20000.
    // Scaling before masking would send such numbers far outside the range.
    for (int data : {128, 1 << 20, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        const float v = value(2, data);
        EXPECT_GE(v, 20.0f) << data;
        EXPECT_LE(v, 20000.0f) << data;
        EXPECT_EQ(v, value(2, data & 0x7F)) << data;
    }
}

TEST_F(QXMidiMapperTest, ChannelSettingIsMinusOneForOmniOrAZeroBasedChannel) {
    QXMidiMapper mapper;
    mapper.setParameterTree(makeTree());
    mapper.setMapping(1, kGlide);
    struct Case {
        std::optional<PlistValue> setting;
        int filter;
        std::vector<int> passing;  // of channels 0, 1, 9, 15
    };
    // One mapper goes through these cases in turn, so each also checks that the filter leaves the
    // previous setting behind.
    const Case cases[] = {
        {std::nullopt, -1, {0, 1, 9, 15}},
        {PlistValue(-1), -1, {0, 1, 9, 15}},
        {PlistValue(0), 0, {0}},
        {PlistValue(1), 1, {1}},
        {PlistValue(15), 15, {15}},
        {PlistValue(16), -1, {0, 1, 9, 15}},  // refused: reads as omni
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting->description() : "absent");
        setChannelSetting(c.setting);
        for (int channel : {0, 1, 9, 15}) {
            const bool expected = std::find(c.passing.begin(), c.passing.end(), channel) != c.passing.end();
            EXPECT_EQ(mapper.handleMidiCC(1, 127, channel), expected) << "channel " << channel;
            // Read after the message, when the mapper has taken up the new setting, and checked
            // whether or not that message passed.
            EXPECT_EQ(mapper.midiCHannel(), c.filter);
        }
    }
    // The refused 16 is met by four messages but may be reported once. Otherwise a stream of
    // control changes would flood the log.
    const auto lines = takeDiagnostics();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find("\"midiChannel\"") != std::string::npos; }), 1)
        << "a refused setting is reported once, not per message";
}

// The filter is kept, not read from the settings file at every message: a change in this
// process is followed by the next message, one that only another process wrote into the file
// within about a second.
TEST_F(QXMidiMapperTest, TheChannelFilterFollowsEveryChangeOfTheSettingWithoutReadingItPerMessage) {
    setChannelSetting(PlistValue(2));
    QXMidiMapper mapper;
    mapper.setParameterTree(makeTree());
    mapper.setMapping(1, kGlide);
    EXPECT_TRUE(mapper.handleMidiCC(1, 64, 2));

    // Changed while the mapper is alive, and the very next message must already use channel 3.
    setChannelSetting(PlistValue(3));
    EXPECT_FALSE(mapper.handleMidiCC(1, 64, 2));
    EXPECT_TRUE(mapper.handleMidiCC(1, 64, 3));

    // another process replaces the file: no notification reaches this one
    PlistDictionary other;
    other.set("midiChannel", PlistValue(5));
    const std::string path = plat::UserDefaults::standard().filePath();
    // Writes the settings file directly, past UserDefaults, so nothing in this process is told
    // about the change.
    ASSERT_TRUE(plat::PropertyList::writeBytesAtomically(path, plat::PropertyList::write(PlistValue(other), plat::PlistFormat::Xml).bytes));
    // A real wait, a little longer than the second the mapper may take to notice the file.
    // Shortening it below that would make the next checks fail at times.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    EXPECT_FALSE(mapper.handleMidiCC(1, 64, 3));
    EXPECT_TRUE(mapper.handleMidiCC(1, 64, 5));
    // The lookup for controller and channel follows the new filter too. Its result is signed and
    // here is 0, a valid address.
    EXPECT_EQ(mapper.liveAddressFor(1, 5), static_cast<std::int64_t>(kGlide));
}

TEST_F(QXMidiMapperTest, CreationTakesTheStoredChannelAndLearningWaitsForAPassingMessage) {
    setChannelSetting(PlistValue(4));
    QXMidiMapper mapper;
    EXPECT_EQ(mapper.midiCHannel(), 4);
    mapper.setParameterTree(makeTree());
    mapper.initiateMappingForParameter(kCutoff);
    // The filter comes before the learn, so a message on channel 5 neither completes it nor has
    // its controller remembered. The next one on channel 4 decides, with controller 21.
    EXPECT_FALSE(mapper.handleMidiCC(20, 0, 5));
    EXPECT_TRUE(mapper.isWaitingForMapping());
    EXPECT_EQ(mapper.controlForMapping(kCutoff), -1);
    EXPECT_TRUE(mapper.handleMidiCC(21, 0, 4));
    EXPECT_EQ(mapper.controlForMapping(kCutoff), 21);
}

TEST_F(QXMidiMapperTest, FileRoundTripReachesAnotherMapperAndLeavesNoTemporaryFile) {
    {
        // The writer is gone before the reader is created, so what the reader knows can come from
        // the file alone.
        QXMidiMapper writer;
        writer.setParameterTree(makeTree());
        writer.setMapping(1, kCutoff);
        writer.initiateMappingForParameter(kShape);
        ASSERT_TRUE(writer.handleMidiCC(74, 0, 0));
    }
    Mapping expected = kDefaultMap;
    // Key 1 is already in the default map, as the glide's placeholder, so setting control 1
    // replaces that entry and does not add one.
    expected[1] = kCutoff;
    expected[74] = kShape;

    QXMidiMapper reader;
    EXPECT_EQ(reader.mapping(), expected) << "read at creation, before any tree";
    auto tree = makeTree();
    reader.setParameterTree(tree);
    EXPECT_EQ(reader.mapping(), expected);
    EXPECT_TRUE(reader.handleMidiCC(74, 127, 0));
    EXPECT_EQ(tree->parameterWithAddress(kShape)->value(), 3.0f);

    std::vector<std::string> files;
    // Lists the whole folder, so a staging file left over from either save would show up next to
    // the map.
    for (const auto& entry : fs::directory_iterator(fs::path(mapFile()).parent_path()))
        files.push_back(entry.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"default.midimap"});
    const auto raw = readFile(mapFile());
    EXPECT_EQ(raw.rfind("bplist00", 0), 0u) << "a binary keyed archive";
}

TEST_F(QXMidiMapperTest, ReadsAMapThePlatformArchiverWrote) {
    // Copied into the temporary home, so a save by the mapper could not change the fixture.
    writeFile(mapFile(), readFile(fixture("default.midimap")));
    QXMidiMapper mapper;
    auto tree = makeTree();
    mapper.setParameterTree(tree);
    // Addresses 12 and 40 are not in this tree and are kept all the same. Two controls, 1 and 11,
    // share 12, and the lower one answers the reverse lookup.
    EXPECT_EQ(mapper.mapping(), (Mapping{{1, 12}, {7, 3}, {11, 12}, {74, 40}}));
    EXPECT_EQ(mapper.controlForMapping(12), 1);
    EXPECT_TRUE(mapper.handleMidiCC(7, 127, 0));
    EXPECT_EQ(tree->parameterWithAddress(kCutoff)->value(), 20000.0f);
}

// A file that is not a map archive gives the default map; one with entries the reader cannot
// take gives the others. Either way the first save keeps the old file beside the new one.
TEST_F(QXMidiMapperTest, BadMapFilesKeepTheirValidEntriesAndAreKeptAsideBeforeTheNextSave) {
    // Three good entries, so the truncated case fails because bytes are missing and not because of
    // what it holds.
    const std::string valid = archiveOf(PlistDictionary{{1, kCutoff}, {2, kShape}, {3, kGlide}});
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<Mapping> read;  // none: the whole file is refused, the tree's default map is used
    };
    const Case cases[] = {
        {"empty", "", std::nullopt},
        {"garbage", "this is not a property list", std::nullopt},
        {"truncated", valid.substr(0, valid.size() / 2), std::nullopt},
        {"plain plist, no archive", bytesOf(plat::PropertyList::write(PlistDictionary{{"1", 3}})), std::nullopt},
        {"root is an array", archiveOf(PlistArray{1, 3}), std::nullopt},
        {"root is a string", archiveOf("1=3"), std::nullopt},
        {"root is nil", readFile(fixture("null-root.archive")), std::nullopt},
        {"string key", archiveOf(PlistDictionary{{1, kCutoff}, {"cc", kShape}}), Mapping{{1, kCutoff}}},
        {"string value", archiveOf(PlistDictionary{{1, kCutoff}, {2, "5"}, {3, kGlide}}),
         Mapping{{1, kCutoff}, {3, kGlide}}},
        {"real value", archiveOf(PlistDictionary{{1, 2.5}, {7, kShape}}), Mapping{{7, kShape}}},
        {"nested dictionary", archiveOf(PlistDictionary{{1, PlistDictionary{{2, 3}}}, {2, kShape}}),
         Mapping{{2, kShape}}},
    };
    // Finds the copies kept beside the map. The error code makes a missing folder give an empty
    // list instead of an exception, which the first round needs because nothing has made the
    // folder yet.
    const auto setAside = [this] {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(fs::path(mapFile()).parent_path(), ec))
            if (entry.path().filename().string().starts_with("default.midimap.unreadable-"))
                found.push_back(entry.path().string());
        return found;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The home folder lasts for the whole test, so copies from the previous case are removed
        // before this one counts its own.
        for (const std::string& old : setAside()) fs::remove(old);
        fs::create_directories(fs::path(mapFile()).parent_path());
        writeFile(mapFile(), c.bytes);
        takeDiagnostics();
        QXMidiMapper mapper;
        // Checked before the tree arrives: a refused file leaves no map at all here, and the
        // default map appears just after setParameterTree.
        EXPECT_EQ(mapper.mapping(), c.read);
        auto tree = makeTree();
        mapper.setParameterTree(tree);
        EXPECT_EQ(mapper.mapping(), c.read ? *c.read : kDefaultMap);
        const auto lines = takeDiagnostics();
        EXPECT_TRUE(anyContains(lines, "[MIDI] warning: ")) << c.name;
        if (c.read) {
            // the valid entries play
            const auto& [control, address] = *c.read->begin();
            // The first entry that was kept must work as usual. Data 127 has to bring its
            // parameter to the maximum, whatever its unit.
            EXPECT_TRUE(mapper.handleMidiCC(static_cast<std::int32_t>(control), 127, 0));
            EXPECT_EQ(tree->parameterWithAddress(static_cast<std::uint64_t>(address))->value(),
                      tree->parameterWithAddress(static_cast<std::uint64_t>(address))->maxValue());
        } else {
            EXPECT_FALSE(mapper.handleMidiCC(1, 127, 0));
        }
        // Reading, setting the tree and applying a control must not write. The damaged file is
        // replaced at the first save and not before.
        EXPECT_EQ(readFile(mapFile()), c.bytes) << "a file not read whole is left as it is";
        EXPECT_TRUE(setAside().empty());

        mapper.setMapping(9, kCutoff);  // the next save writes a good file and keeps the old one beside it
        Mapping expected = c.read ? *c.read : kDefaultMap;
        // Repeats what setMapping does to the map: the cutoff's former controls go, then 9 is
        // added. For "string value", {1: 3, 3: 0} becomes {3: 0, 9: 3}.
        std::erase_if(expected, [](const auto& e) { return static_cast<std::int32_t>(e.second) == kCutoff; });
        expected[9] = kCutoff;
        EXPECT_EQ(storedMap(), expected);
        const auto aside = setAside();
        ASSERT_EQ(aside.size(), 1u);
        // The copy has to match byte for byte, so the entries that could not be read are still
        // there for whoever wants to recover them.
        EXPECT_EQ(readFile(aside[0]), c.bytes);

        mapper.setMapping(10, kShape);  // once kept, later saves just write
        EXPECT_EQ(setAside().size(), 1u);
    }
}

TEST_F(QXMidiMapperTest, AFolderThatCannotBeMadeIsReportedAndSavesFailKeepingTheMap) {
    // A plain file under the folder's name makes creating the folder fail, and later each write
    // into it as well.
    writeFile(home.path() + "/Containers/group.halvarn.tessaryn/MIDIMappings", "a file in the folder's place");
    QXMidiMapper mapper;
    EXPECT_TRUE(anyContains(takeDiagnostics(), "ERROR: "));
    mapper.setParameterTree(makeTree());
    std::string failure;
    EXPECT_FALSE(mapper.setMapping(1, kCutoff, &failure));
    EXPECT_FALSE(failure.empty());
    // The failure is given twice, through the argument for this call and through storeFailure for
    // callers that did not pass one.
    EXPECT_EQ(mapper.storeFailure(), failure);
    EXPECT_TRUE(anyContains(takeDiagnostics(), "error unable to write mapping file\n"));
    EXPECT_EQ(mapper.mappingForControl(1), kCutoff) << "the change is kept in memory";
    // A learn says so too; a save that succeeds clears it.
    mapper.initiateMappingForParameter(kCutoff);
    // The learn counts as done although its save fails, so the return value says nothing about the
    // file.
    ASSERT_TRUE(mapper.handleMidiCC(2, 0, 0));
    EXPECT_TRUE(mapper.storeFailure());
    // Puts a real folder in place while the mapper lives. The next save has to succeed without a
    // new mapper and clear the earlier failure.
    std::filesystem::remove(home.path() + "/Containers/group.halvarn.tessaryn/MIDIMappings");
    std::filesystem::create_directories(home.path() + "/Containers/group.halvarn.tessaryn/MIDIMappings");
    EXPECT_TRUE(mapper.setMapping(3, kCutoff));
    EXPECT_FALSE(mapper.storeFailure());
}

TEST_F(QXMidiMapperTest, SharedObjectIsOneMapperForConcurrentFirstCallers) {
    std::vector<QXMidiMapper*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The vector has its full size beforehand and each thread writes its own element, so the
    // threads share nothing but the call under test.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &QXMidiMapper::sharedObject(); });
    for (auto& t : threads) t.join();
    for (auto* m : seen) EXPECT_EQ(m, seen.front());
    EXPECT_EQ(&QXMidiMapper::sharedObject(), seen.front());
}

}  // namespace

// Two processes learning controls for different parameters keep both: each change applies to
// the map as the file holds it then.
TEST_F(QXMidiMapperTest, MappersOfTwoProcessesKeepEachOthersLearnedControls) {
    // Both are created while no file exists, so each starts with its own copy of the map in memory
    // and learns of the other through the file alone.
    QXMidiMapper first;
    QXMidiMapper second;  // stands for the plug-in's process
    first.setParameterTree(makeTree());
    second.setParameterTree(makeTree());
    first.initiateMappingForParameter(kCutoff);
    ASSERT_TRUE(first.handleMidiCC(20, 0, 0));
    second.initiateMappingForParameter(kShape);
    // The second mapper has not seen control 20 in memory. If it wrote out its own copy, the first
    // one's entry would be lost.
    ASSERT_TRUE(second.handleMidiCC(21, 0, 0));
    // Now the other way round: this save has to take in 21 from the file while erasing 20, the
    // cutoff's former control.
    first.setMapping(22, kCutoff);

    const auto read = storedMap();
    ASSERT_TRUE(read);
    const Mapping& stored = *read;
    EXPECT_EQ(stored.at(22), kCutoff);
    EXPECT_EQ(stored.at(21), kShape);
    EXPECT_FALSE(stored.contains(20)) << "set again by the first: its old control goes";
    // A mapper created now, as after a restart, has to read exactly the merged map.
    EXPECT_EQ(QXMidiMapper().mapping(), read);
}

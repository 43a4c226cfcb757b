/*
 * Exercises a keyed-archive reader and writer from three sides: fixture files decoded to known
 * values, values encoded and decoded again, and damaged or oversized archives that must be turned
 * down with a reason. The small builders at the top assemble raw object tables by index, with
 * "$null" in slot 0 and the root normally in slot 1, so a test can state exactly which reference
 * is wrong. Such tables go straight to unarchive, while files and byte buffers go through
 * decodeFile and decode. Result objects are tested as booleans before their value, format or error
 * is used. A seeded mutation run at the end feeds altered fixtures to the same entry points.
 */
#include "platform/foundation/KeyedArchive.h"
#include "tests/platform/foundation/PlistValuePrinter.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

using plat::KeyedArchive;
using plat::PlistArray;
using plat::PlistData;
using plat::PlistDate;
using plat::PlistDictionary;
using plat::PlistEntry;
using plat::PlistError;
using plat::PlistFormat;
using plat::PlistUID;
using plat::PlistValue;
using plat::PropertyList;
namespace fs = std::filesystem;

namespace {

// Without TESSARYN_SOURCE_DIR the path is relative to the working directory, so the tests then
// have to be started from the source root.
fs::path fixture(const std::string& name) {
    const char* root = std::getenv("TESSARYN_SOURCE_DIR");
    return fs::path(root ? root : ".") / "tests/fixtures/foundation" / name;
}

// A file that cannot be opened yields an empty vector and no error, so a caller that depends on
// the content has to check for emptiness itself.
std::vector<std::uint8_t> readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads four bytes as a little-endian signed integer on a host of either byte order, by shifting
// in the highest byte first. The bytes FD FF FF FF become 0xFFFFFFFD, which is -3. There is no
// bounds check: offset + 3 must lie inside the block.
std::int32_t int32At(std::span<const std::uint8_t> block, std::size_t offset) {
    std::uint32_t u = 0;
    for (int k = 3; k >= 0; --k) u = (u << 8) | block[offset + static_cast<std::size_t>(k)];
    return static_cast<std::int32_t>(u);
}

// Lists just the class itself and NSObject as ancestry, so a test that needs an intermediate
// ancestor has to spell out its own record.
PlistDictionary classRecord(const char* name) {
    return PlistDictionary{{"$classname", name}, {"$classes", PlistArray{name, "NSObject"}}};
}

// The refs are normally PlistUIDs that index $objects, and classUID is the slot of the class
// record in that same table. Nothing is verified here, which lets the rejection tests pass plain
// integers or slots past the end.
PlistValue arrayRecord(PlistArray refs, std::uint64_t classUID) {
    return PlistDictionary{{"NS.objects", std::move(refs)}, {"$class", PlistUID{classUID}}};
}

// Keys and values are parallel lists of references: the key at position i belongs to the value at
// position i. Their lengths may differ here, because one rejection case needs exactly that.
PlistValue dictRecord(PlistArray keys, PlistArray values, std::uint64_t classUID) {
    return PlistDictionary{{"NS.keys", std::move(keys)}, {"NS.objects", std::move(values)}, {"$class", PlistUID{classUID}}};
}

// An archive in the platform archiver's layout around the given object table.
PlistDictionary archiveOf(PlistArray objects, PlistValue root = PlistUID{1}) {
    // Slot 0 is taken by "$null", so the default root of 1 makes the first real object of the
    // table the root. Passing another value for root is how the tests build a root of the wrong
    // type or out of range.
    return PlistDictionary{{"$version", 100000},
                           {"$archiver", "NSKeyedArchiver"},
                           {"$top", PlistDictionary{{"root", std::move(root)}}},
                           {"$objects", std::move(objects)}};
}

// The value the script writes into types.archive and types-xml.archive.
PlistValue expectedTypes() {
    // Stands under two keys below, so a reader has to deliver the full value in both places.
    const PlistValue shared = PlistDictionary{{"x", 1}};
    // Several entries sit on edges of the format: 1LL << 40 is 1099511627776 and does not fit in
    // 32 bits, the clef lies outside the Basic Multilingual Plane and takes two UTF-16 units, 0.1
    // has no exact binary form, and the date carries half a second. Both empty containers must
    // come back as containers and not as null.
    return PlistDictionary{
        {"plain", "text"},
        {"mutableString", "mutable text"},
        {"unicode", "Grüße ♪ 𝄞"},
        {"small", 7},
        {"negative", -42},
        {"large", 1LL << 40},
        {"real", 0.1},
        {"yes", true},
        {"no", false},
        {"data", PlistData{0x10, 0x20, 0x30}},
        {"mutableData", PlistData{0x00, 0x01, 0x02, 0xFF}},
        {"date", PlistDate{86400.5}},
        {"nested", PlistArray{"a", 2, PlistArray{"b"}}},
        {"emptyArray", PlistArray{}},
        {"emptyDictionary", PlistDictionary{}},
        {"sharedA", shared},
        {"sharedB", shared},
        {"text", "text"},
    };
}

// Owns a fresh directory for the lifetime of one object, so that a test can count the files in it
// without seeing anyone else's.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp overwrites the trailing X characters in place, so the pattern has to be a
        // writable string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "archive-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        // The overload taking an error_code reports filesystem errors through it instead of
        // throwing, which matters in a destructor that may run while a test is unwinding.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Archives written by another implementation

TEST(KeyedArchiveTest, SequencerStateFixtureDecodesToItsRows) {
    const auto result = KeyedArchive::decodeFile(fixture("sequencer-state.archive"));
    ASSERT_TRUE(result) << result.errorMessage();
    EXPECT_EQ(result.format, PlistFormat::Binary);
    const PlistValue& state = result.value;
    EXPECT_EQ(state.get("numRows").asInteger(), 2);
    EXPECT_EQ(state.get("activeStep").asInteger(), 5);
    // The expected numbers depend on the row, so swapped rows would show: row 0 has active step 3
    // and range 0 to 7, row 1 has active step 4 and range 1 to 6.
    for (int r = 0; r < 2; ++r) {
        SCOPED_TRACE(r);
        const PlistValue& row = state.get("row_" + std::to_string(r));
        EXPECT_EQ(row.get("rowIndex").asInteger(), r);
        EXPECT_EQ(row.get("activeStep").asInteger(), 3 + r);
        EXPECT_EQ(row.get("numSteps").asInteger(), 8);
        EXPECT_EQ(row.get("clockDivider").asInteger(), 4);
        EXPECT_EQ(row.get("firstStep").asInteger(), r);
        EXPECT_EQ(row.get("lastStep").asInteger(), 7 - r);
        const PlistArray* steps = row.get("steps").asArray();
        // These have to be ASSERTs, since the pointer is dereferenced and indexed up to 7 right
        // after.
        ASSERT_NE(steps, nullptr);
        ASSERT_EQ(steps->size(), 8u);
        for (int s = 0; s < 8; ++s) {
            const auto block = (*steps)[static_cast<std::size_t>(s)].asData();
            ASSERT_TRUE(block);
            // The size check also covers the reads below: the last one starts at offset 24 and
            // ends with byte 27.
            ASSERT_EQ(block->size(), 28u);
            EXPECT_EQ((*block)[0] & 1, r == 0 ? 1 : 0);
            // Row 1 stores s - 3, running from -3 to 4, so a reader that lost the sign or the
            // upper bytes would fail here.
            EXPECT_EQ(int32At(*block, 4), r == 0 ? s : s - 3);
            EXPECT_EQ(int32At(*block, 24), r);
        }
    }
}

TEST(KeyedArchiveTest, MidiMapFixtureKeysByIntegers) {
    const auto result = KeyedArchive::decodeFile(fixture("default.midimap"));
    ASSERT_TRUE(result) << result.errorMessage();
    const PlistDictionary* map = result.value.asDictionary();
    ASSERT_NE(map, nullptr);
    // The controllers are deliberately compared in the order 1, 7, 74, 11, which is not sorted:
    // the dictionary must keep the order in which the archive stores its entries.
    const std::pair<int, int> expected[] = {{1, 12}, {7, 3}, {74, 40}, {11, 12}};
    ASSERT_EQ(map->size(), std::size(expected));
    // The iterator advances in step with the expected list; the size assertion above keeps it from
    // running past the end.
    auto it = map->begin();
    for (const auto& [cc, address] : expected) {
        EXPECT_EQ(it->key.asInteger(), cc);
        EXPECT_EQ(it->value.asInteger(), address);
        ++it;
    }
    // The lookup uses an integer value as key, so the keys must have stayed integers and not
    // become strings such as "74".
    EXPECT_EQ(map->findEntry(PlistValue(74))->asInteger(), 40);
}

TEST(KeyedArchiveTest, TypesFixtureDecodesTheSameFromBinaryAndXml) {
    // Both files are compared with one expected value, so the container format may show in
    // result.format but not in the decoded content.
    for (const auto& [name, format] : {std::pair{"types.archive", PlistFormat::Binary}, std::pair{"types-xml.archive", PlistFormat::Xml}}) {
        SCOPED_TRACE(name);
        const auto result = KeyedArchive::decode(readAll(fixture(name)));
        ASSERT_TRUE(result) << result.errorMessage();
        EXPECT_EQ(result.format, format);
        EXPECT_EQ(result.value, expectedTypes());
    }
    // A null root is a successful decode whose value happens to be null. Callers therefore have to
    // test the result itself, not whether the value is null, to detect a failure.
    const auto nullRoot = KeyedArchive::decodeFile(fixture("null-root.archive"));
    ASSERT_TRUE(nullRoot) << nullRoot.errorMessage();
    EXPECT_TRUE(nullRoot.value.isNull());
}

// ---------------------------------------------------------------------------------------------
// Our archives

TEST(KeyedArchiveTest, EncodedArchivesRoundTripInBothFormats) {
    PlistValue sequencer = PlistDictionary{
        {"numRows", 1},
        {"activeStep", 0},
        {"row_0", PlistDictionary{{"steps", PlistArray{PlistData(28, 1), PlistData(28, 0)}}, {"numSteps", 2}}},
    };
    // Six roots times two formats make twelve round trips. They include an empty string, a
    // negative date, arrays nested down to an empty one, integer keys, and roots that are no
    // container at all, namely null and a bare string.
    const PlistValue cases[] = {
        sequencer,
        PlistDictionary{{PlistValue(1), 12}, {PlistValue(74), 40}},  // MIDI map
        expectedTypes(),
        PlistArray{"", 0, -0.0, 1e300, false, PlistDate{-5.25}, PlistArray{PlistArray{PlistArray{}}}},
        PlistValue(),
        "just a string",
    };
    for (const PlistValue& value : cases) {
        for (PlistFormat format : {PlistFormat::Binary, PlistFormat::Xml}) {
            SCOPED_TRACE(value.description());
            const auto encoded = KeyedArchive::encode(value, format);
            ASSERT_TRUE(encoded) << encoded.errorMessage();
            const auto decoded = KeyedArchive::decode(encoded.bytes);
            ASSERT_TRUE(decoded) << decoded.errorMessage();
            EXPECT_EQ(decoded.format, format);
            EXPECT_EQ(decoded.value, value);
        }
    }
}

TEST(KeyedArchiveTest, EncoderWritesThePlatformArchiverLayout) {
    // "x" and 7 each occur twice in the input, which sets up the uniqueness counts at the end of
    // the test.
    const auto encoded = KeyedArchive::encode(PlistDictionary{{"a", "x"}, {"b", "x"}, {"c", PlistArray{7, 7}}});
    ASSERT_TRUE(encoded);
    EXPECT_EQ(std::string(encoded.bytes.begin(), encoded.bytes.begin() + 8), "bplist00");  // binary by default
    // Reading the bytes as a plain property list leaves the references unresolved, so the raw
    // object table can be inspected.
    const PlistValue archive = PropertyList::read(encoded.bytes).value;
    EXPECT_EQ(archive.get("$archiver").asString(), "NSKeyedArchiver");
    EXPECT_EQ(archive.get("$version").asInteger(), 100000);
    EXPECT_EQ(archive.get("$top").get("root").asUID(), PlistUID{1});
    // The reference points into archive, which therefore has to stay alive for the rest of the
    // test.
    const PlistArray& objects = *archive.get("$objects").asArray();
    EXPECT_EQ(objects[0].asString(), "$null");
    const PlistValue& root = objects[1];
    ASSERT_EQ(root.get("NS.keys").asArray()->size(), 3u);
    ASSERT_EQ(root.get("NS.objects").asArray()->size(), 3u);
    // The class record is found by following the root's $class reference, so the test does not fix
    // the slot in which the encoder puts it.
    const auto classUID = root.get("$class").asUID();
    ASSERT_TRUE(classUID);
    const PlistValue& record = objects[classUID->index];
    EXPECT_EQ(record.get("$classname").asString(), "NSMutableDictionary");
    // The ancestry runs from the class itself up to NSObject. The lenient-reader test below shows
    // why it matters: a reader can fall back on an ancestor when the first name is unknown.
    EXPECT_EQ(record.get("$classes"), (PlistValue(PlistArray{"NSMutableDictionary", "NSDictionary", "NSObject"})));
    // Equal strings and numbers are stored once.
    EXPECT_EQ(std::count(objects.begin(), objects.end(), PlistValue("x")), 1);
    EXPECT_EQ(std::count(objects.begin(), objects.end(), PlistValue(7)), 1);
}

TEST(KeyedArchiveTest, EncoderRefusesWhatAnArchiveCannotHold) {
    // Null is refused as a member or a dictionary value, although the round-trip test accepts it
    // as the root. The other cases are a bare reference, an array used as key, and a string with
    // an embedded zero byte, which needs the explicit length 3 because a plain literal would end
    // after "a".
    const PlistValue cases[] = {
        PlistUID{3},
        PlistArray{1, PlistValue()},
        PlistDictionary{{"k", PlistValue()}},
        PlistDictionary{{PlistValue(PlistArray{}), 1}},
        PlistArray{std::string("a\0b", 3)},
    };
    for (const PlistValue& value : cases) {
        const auto encoded = KeyedArchive::encode(value);
        EXPECT_FALSE(encoded) << value.description();
        EXPECT_FALSE(encoded.errorMessage().empty());
    }
}

TEST(KeyedArchiveTest, FileRoundTripReplacesAtomically) {
    TempFolder folder;
    const fs::path file = folder.path() / "default.midimap";
    const PlistValue first = PlistDictionary{{PlistValue(1), 12}};
    const PlistValue second = PlistDictionary{{PlistValue(1), 12}, {PlistValue(2), 13}};
    // The second write goes to the same path, so it has to replace an existing file and not merely
    // create one.
    ASSERT_TRUE(KeyedArchive::encodeToFile(file, first));
    ASSERT_TRUE(KeyedArchive::encodeToFile(file, second));
    const auto back = KeyedArchive::decodeFile(file);
    ASSERT_TRUE(back) << back.errorMessage();
    EXPECT_EQ(back.format, PlistFormat::Binary);
    EXPECT_EQ(back.value, second);
    // A bare UID cannot be encoded. The refused write must leave the previous content readable.
    EXPECT_FALSE(KeyedArchive::encodeToFile(file, PlistUID{1}));
    EXPECT_EQ(KeyedArchive::decodeFile(file).value, second);
    // Exactly one directory entry may remain after two writes and one refusal, so a leftover
    // temporary file would fail the test.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);

    const auto missing = KeyedArchive::decodeFile(folder.path() / "absent.midimap");
    ASSERT_FALSE(missing);
    // A missing file has its own error kind, which lets a caller tell it apart from a file that
    // exists but is damaged.
    EXPECT_EQ(missing.error->kind, PlistError::Kind::NotFound);
}

// ---------------------------------------------------------------------------------------------
// Hostile archives

TEST(KeyedArchiveTest, LenientWhereThePlatformReaderIs) {
    // A subclass name with a known ancestor, a nil member, and one object shared by two members.
    PlistArray objects{"$null",
                       arrayRecord({PlistUID{3}, PlistUID{0}, PlistUID{3}}, 2),
                       PlistDictionary{{"$classname", "__NSArrayI"}, {"$classes", PlistArray{"__NSArrayI", "NSArray", "NSObject"}}},
                       "s"};
    // Slot 1 refers to slots 3, 0 and 3, with its class in slot 2. Slot 3 is "s" and slot 0 stands
    // for nil, so the result is "s", null, "s": the nil member keeps its position and is not
    // dropped.
    const auto result = KeyedArchive::unarchive(archiveOf(objects));
    ASSERT_TRUE(result) << result.errorMessage();
    EXPECT_EQ(result.value, (PlistValue(PlistArray{"s", PlistValue(), "s"})));
}

TEST(KeyedArchiveTest, RejectsBrokenArchivesWithAReason) {
    using Kind = PlistError::Kind;
    const PlistValue array = classRecord("NSArray");
    const PlistValue dict = classRecord("NSDictionary");
    // Takes the dictionary by value, so the edit applies to a private copy that is then handed on
    // as the case's archive.
    auto withKey = [](PlistDictionary d, const char* key, PlistValue v) {
        d.set(key, std::move(v));
        return PlistValue(std::move(d));
    };
    PlistDictionary noTop = archiveOf({"$null"});
    noTop.erase("$top");

    struct Case {
        const char* name;
        PlistValue archive;
        Kind kind;
    };
    // Malformed marks a structure that contradicts itself or lacks a part. Unsupported is expected
    // for three cases that are well formed but outside what the reader handles: another version,
    // an unknown class and an array as key. In the dictionary cycle, slot 1 maps "k" in slot 3 to
    // the array in slot 4, whose member is slot 1 again.
    const Case cases[] = {
        {"not a dictionary", PlistArray{}, Kind::Malformed},
        {"other archiver", withKey(archiveOf({"$null", 1}), "$archiver", "NSArchiver"), Kind::Malformed},
        {"other version", withKey(archiveOf({"$null", 1}), "$version", 99999), Kind::Unsupported},
        {"no $null first", archiveOf({"x", 1}), Kind::Malformed},
        {"no $top", noTop, Kind::Malformed},
        {"root not a UID", archiveOf({"$null", 1}, 1), Kind::Malformed},
        {"root out of range", archiveOf({"$null", 1}, PlistUID{9}), Kind::Malformed},
        {"array holds itself", archiveOf({"$null", arrayRecord({PlistUID{1}}, 2), array}), Kind::Malformed},
        {"cycle through a dictionary",
         archiveOf({"$null", dictRecord({PlistUID{3}}, {PlistUID{4}}, 2), dict, "k", arrayRecord({PlistUID{1}}, 5), array}),
         Kind::Malformed},
        {"member out of range", archiveOf({"$null", arrayRecord({PlistUID{7}}, 2), array}), Kind::Malformed},
        {"class record out of range", archiveOf({"$null", arrayRecord({}, 8)}), Kind::Malformed},
        {"class record is nil", archiveOf({"$null", arrayRecord({}, 0)}), Kind::Malformed},
        {"class record without a name", archiveOf({"$null", arrayRecord({}, 2), PlistDictionary{}}), Kind::Malformed},
        {"no $class", archiveOf({"$null", PlistDictionary{{"NS.objects", PlistArray{}}}}), Kind::Malformed},
        {"unknown class", archiveOf({"$null", arrayRecord({}, 2), classRecord("NSSet")}), Kind::Unsupported},
        {"keys and objects differ in count",
         archiveOf({"$null", dictRecord({PlistUID{3}}, {}, 2), dict, "k"}), Kind::Malformed},
        {"nil key", archiveOf({"$null", dictRecord({PlistUID{0}}, {PlistUID{0}}, 2), dict}), Kind::Malformed},
        {"array as key",
         archiveOf({"$null", dictRecord({PlistUID{3}}, {PlistUID{3}}, 2), dict, arrayRecord({}, 4), array}),
         Kind::Unsupported},
        {"member is not a UID", archiveOf({"$null", arrayRecord({1}, 2), array}), Kind::Malformed},
        {"bare UID object", archiveOf({"$null", PlistUID{0}}), Kind::Malformed},
        {"bare array object", archiveOf({"$null", PlistArray{}}), Kind::Malformed},
        {"NS.string of the wrong type",
         archiveOf({"$null", PlistDictionary{{"NS.string", 5}, {"$class", PlistUID{2}}}, classRecord("NSMutableString")}),
         Kind::Malformed},
        {"NS.keys of the wrong type",
         archiveOf({"$null", PlistDictionary{{"NS.keys", "k"}, {"NS.objects", PlistArray{}}, {"$class", PlistUID{2}}}, dict}),
         Kind::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = KeyedArchive::unarchive(c.archive);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error->kind, c.kind) << result.errorMessage();
        // The fixed prefix tells which layer refused the input, so it belongs to the message for
        // each of these cases.
        EXPECT_TRUE(result.errorMessage().starts_with("keyed archive: ")) << result.errorMessage();
        // The same through bytes, where the archive is representable as a property list.
        const auto bytes = PropertyList::write(c.archive, PlistFormat::Binary);
        // The writer may refuse a table as a property list, in which case there are no bytes to
        // try. For the rest just the failure is checked, not its kind.
        if (bytes) {
            EXPECT_FALSE(KeyedArchive::decode(bytes.bytes));
        }
    }
}

TEST(KeyedArchiveTest, BoundsDepthAndFanOut) {
    // 600 arrays, each holding the next.
    PlistArray deep{"$null"};
    // The class reference is 0 for now, because the slot of the class record is not known until
    // the whole table is built.
    for (std::uint64_t i = 1; i <= 600; ++i) deep.push_back(arrayRecord({PlistUID{i + 1}}, 0));
    deep.push_back("bottom");
    deep.push_back(classRecord("NSArray"));
    // The table has 603 entries by now: "$null", 600 arrays in slots 1 to 600, "bottom" in 601 and
    // the class record in 602. Every array gets 602 as its class; left at 0 they would be rejected
    // as malformed and the depth limit would go untested.
    for (std::uint64_t i = 1; i <= 600; ++i)
        deep[i].asDictionary()->set("$class", PlistUID{deep.size() - 1});
    auto result = KeyedArchive::unarchive(archiveOf(deep));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, PlistError::Kind::TooLarge);

    // 50 levels that each hold the next twice, over a 1 MiB data block: 2^50 copies if followed naively.
    PlistArray fan{"$null"};
    // The arrays fill slots 1 to 50, the data block is slot 51 and the class record slot 52, which
    // is why 52 can be written in advance. The table has just 53 entries, so a limit on its length
    // would not stop the expansion; the reader has to bound what it produces.
    for (std::uint64_t i = 1; i <= 50; ++i) fan.push_back(arrayRecord({PlistUID{i + 1}, PlistUID{i + 1}}, 52));
    fan.push_back(PlistData(1u << 20, 0xAB));
    fan.push_back(classRecord("NSArray"));
    result = KeyedArchive::unarchive(archiveOf(fan));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, PlistError::Kind::TooLarge);
}

// ---------------------------------------------------------------------------------------------
// Mutation fuzzing: every input decodes to a value or an error, never a crash.

TEST(KeyedArchiveTest, MutatedFixturesDecodeOrFailCleanly) {
    std::vector<std::vector<std::uint8_t>> seeds;
    for (const char* name : {"sequencer-state.archive", "default.midimap", "types.archive", "types-xml.archive",
                             "null-root.archive", "types.binary.plist", "types.xml.plist"}) {
        seeds.push_back(readAll(fixture(name)));
        // Catches a missing fixture, which readAll returns as an empty vector and which would
        // otherwise quietly weaken the run.
        ASSERT_FALSE(seeds.back().empty()) << name;
    }
    // Bytes that steer a mutation toward the format's sensitive places.
    const std::vector<std::vector<std::uint8_t>> tokens = {
        {0xFF, 0xFF, 0xFF, 0xFF}, {0x0F}, {0xAF, 0x13}, {0xDF, 0x10, 0xFF}, {0x00}, {0x80}, {0x6F, 0x11, 0xD8, 0x00},
    };
    const std::vector<std::string> xmlTokens = {"<array>", "</array>", "<dict>", "</dict>", "<key>CF$UID</key>",
                                                "<integer>99999</integer>", "<!--", "<![CDATA[", "&#0;", "\"", "/>"};
    // The seed is fixed and the sequence of mt19937 is set by the standard, so a failing iteration
    // comes up again on the next run.
    std::mt19937 rng(0x5EED);
    int accepted = 0, rejected = 0;
    for (int iteration = 0; iteration < 4000; ++iteration) {
        std::vector<std::uint8_t> bytes = seeds[rng() % seeds.size()];
        // Decided once from the unmodified seed, so the choice of tokens stays the same even if a
        // mutation changes the first byte.
        const bool xml = !bytes.empty() && bytes[0] == '<';
        const int mutations = 1 + static_cast<int>(rng() % 4);
        // A truncation can leave the buffer empty, and the remainder by a size of zero below would
        // be undefined, so the loop ends there.
        for (int m = 0; m < mutations && !bytes.empty(); ++m) {
            const std::size_t pos = rng() % bytes.size();
            switch (rng() % 4) {
                case 0:
                    // The mask lies between 1 and 255 and is never 0, so this case really changes
                    // the byte.
                    bytes[pos] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                    break;
                case 1:
                    // Keeps the first pos bytes. With pos 0 nothing is left, and the decoders
                    // below then get an empty input.
                    bytes.resize(pos);
                    break;
                case 2: {
                    if (xml) {
                        const std::string& t = xmlTokens[rng() % xmlTokens.size()];
                        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos), t.begin(), t.end());
                    } else {
                        const auto& t = tokens[rng() % tokens.size()];
                        // Inserting shifts everything behind pos, so offsets stored in a binary
                        // file no longer match their objects.
                        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos), t.begin(), t.end());
                    }
                    break;
                }
                default: {
                    // Overwrites a run, as a corrupted offset table or trailer would be.
                    const std::size_t run = std::min<std::size_t>(1 + rng() % 8, bytes.size() - pos);
                    for (std::size_t k = 0; k < run; ++k) bytes[pos + k] = static_cast<std::uint8_t>(rng());
                    break;
                }
            }
        }
        const auto result = KeyedArchive::decode(bytes);
        if (result) {
            ++accepted;
            // Whatever decodes must encode again (or refuse with a reason).
            const auto again = KeyedArchive::encode(result.value);
            // A refusal is legitimate here, since the reader accepts nil members in an array while
            // the encoder turns them down.
            if (!again) {
                EXPECT_FALSE(again.errorMessage().empty());
            }
        } else {
            ++rejected;
            ASSERT_FALSE(result.errorMessage().empty());
            // A failed decode must not hand out a half-built value.
            EXPECT_TRUE(result.value.isNull());
        }
        // The same bytes also go directly to the property list reader, so its own error reporting
        // is checked apart from the archive layer.
        const auto plist = PropertyList::read(bytes);
        if (!plist) {
            ASSERT_FALSE(plist.errorMessage().empty());
        }
    }
    // Both outcomes must occur; otherwise the mutations would be too mild or too destructive for
    // the loop to test both branches.
    EXPECT_GT(accepted, 0);
    EXPECT_GT(rejected, 0);
}

/*
 * Drives property list values and their XML and binary readers and writers through round trips,
 * exact output, refusals, damaged input and file handling. Helpers at the top supply the material:
 * a tree covering the value types, a builder for raw binary files the writer would not make, and a
 * temporary folder that removes itself. Results test as true on success; a failure carries a kind
 * and a message, and the kind tells malformed input from oversized, unsupported or missing input.
 * Comparisons rely on value equality, which tells types apart but ignores dictionary order, so
 * order is checked separately.
 */
#include "platform/foundation/PropertyList.h"
#include "tests/platform/foundation/PlistValuePrinter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <limits>
#include <string>
#include <vector>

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

// The view leaves out the terminating zero, so "bplist00" gives 8 bytes and the first object of a
// built file starts at offset 8.
std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> propertyListReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Without TESSARYN_SOURCE_DIR the path is relative, so the tests must then run from the source
// root.
fs::path propertyListFixture(const std::string& name) {
    const char* root = std::getenv("TESSARYN_SOURCE_DIR");
    return fs::path(root ? root : ".") / "tests/fixtures/foundation" / name;
}

// A value holding every type a property list can carry.
PlistValue everyType() {
    PlistDictionary nested{{"inner", PlistArray{1, "two", 3.5}}, {"empty", PlistDictionary{}}};
    // Values that are easy to confuse sit side by side, such as false and 0, or the empty string,
    // data, array and dictionary, so a type lost on the way shows as inequality. UID 300 does not
    // fit in one byte, which makes the binary form use a wider one.
    return PlistDictionary{
        {"bool", true},
        {"false", false},
        {"zero", 0},
        {"negative", -42},
        {"int64 min", std::numeric_limits<std::int64_t>::min()},
        {"int64 max", std::numeric_limits<std::int64_t>::max()},
        {"real", 0.1},
        {"tiny", 1e-300},
        {"string", "plain"},
        {"unicode", "Grüße ♪ 𝄞 <&>"},
        {"empty string", ""},
        {"data", PlistData{0, 1, 2, 255}},
        {"empty data", PlistData{}},
        {"date", PlistDate{604672215.0}},  // XML dates carry whole seconds
        {"uid", PlistUID{300}},
        {"array", PlistArray{}},
        {"nested", nested},
    };
}

// Builds a binary property list from raw object encodings, with hooks to break the trailer.
struct BinaryPlist {
    // One encoded object per entry, marker byte included; the index in this list is the number
    // that references use.
    std::vector<std::vector<std::uint8_t>> objects;
    // Goes into the trailer and nowhere else: the references inside objects are encoded by hand
    // and must use the same width.
    std::uint8_t refSize = 1;
    std::uint64_t top = 0;
    // An empty override means the true value is written. With one set, the trailer or table lies
    // while the objects stay intact, so a test breaks one thing at a time.
    std::optional<std::uint64_t> countOverride;
    std::optional<std::uint64_t> tableOffsetOverride;
    std::optional<std::uint64_t> firstOffsetOverride;

    // Lays out the header, the objects, the offset table and a 32-byte trailer. With the single
    // object 0x09, the object is at offset 8, the table starts at 9 with one 8-byte entry, and the
    // file is 8 + 1 + 8 + 32 = 49 bytes long.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out = bytesOf("bplist00");
        std::vector<std::uint64_t> offsets;
        for (const auto& o : objects) {
            offsets.push_back(out.size());
            out.insert(out.end(), o.begin(), o.end());
        }
        // Changes the table entry after the objects are placed, so the object itself stays where
        // it was. Needs at least one object.
        if (firstOffsetOverride) offsets[0] = *firstOffsetOverride;
        // Must be read before the offsets are appended, as this is where the table begins.
        const std::uint64_t table = out.size();
        for (std::uint64_t off : offsets) put(out, off, 8);
        // The trailer starts here: six zero bytes, the offset width, the reference width, then the
        // object count, the top object and the table offset as 64-bit numbers.
        out.insert(out.end(), 6, 0);
        out.push_back(8);
        out.push_back(refSize);
        put(out, countOverride.value_or(objects.size()), 8);
        put(out, top, 8);
        put(out, tableOffsetOverride.value_or(table), 8);
        return out;
    }

    // Writes the low width bytes of v, highest first, as the binary format expects: 300 in two
    // bytes becomes 0x01 0x2C.
    static void put(std::vector<std::uint8_t>& out, std::uint64_t v, int width) {
        for (int k = width - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }
};

BinaryPlist bin(std::vector<std::vector<std::uint8_t>> objects) {
    BinaryPlist p;
    p.objects = std::move(objects);
    return p;
}

// Owns a fresh folder for one test and deletes it with its contents, so tests can compare the full
// listing without seeing files from elsewhere.
class PropertyListTempFolder {
public:
    PropertyListTempFolder() {
        // A mutable string, because mkdtemp replaces the X characters in place.
        std::string pattern = (fs::temp_directory_path() / "plist-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~PropertyListTempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the process.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }
    // Sorted because directory iteration has no fixed order. Comparing the whole list exposes
    // temporaries left behind.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Values

TEST(PropertyListTest, WrongTypeReadsAsAbsent) {
    const PlistValue s("text"), i(7), r(2.5), b(true), d(PlistData{1}), none;
    EXPECT_FALSE(s.asInteger());
    EXPECT_FALSE(s.asNumber());
    EXPECT_FALSE(i.asString());
    EXPECT_FALSE(i.asReal());  // strict: an integer is not a real
    EXPECT_FALSE(r.asInteger());
    // The strict accessors do not convert between types; asTruncatedInteger, tested below, is the
    // one that turns true into 1.
    EXPECT_FALSE(b.asInteger());
    EXPECT_FALSE(d.asString());
    EXPECT_FALSE(none.asBool());
    EXPECT_EQ(s.asArray(), nullptr);
    EXPECT_EQ(i.asDictionary(), nullptr);
    EXPECT_EQ(i.asInteger().value_or(0), 7);
    EXPECT_EQ(s.asInteger().value_or(-1), -1);

    // Chained lookups read through missing and mistyped levels.
    const PlistValue tree = PlistDictionary{{"row_0", PlistDictionary{{"steps", PlistArray{"a", "b"}}}}};
    // A failed lookup gives a null value that can itself be looked into, so callers need no check
    // at each level. Item 2 is past the end of a two-element array and reads as null too.
    EXPECT_EQ(tree.get("row_0").get("steps").item(1).asString(), "b");
    EXPECT_TRUE(tree.get("row_0").get("steps").item(2).isNull());
    EXPECT_TRUE(tree.get("row_1").get("steps").item(0).isNull());
    EXPECT_TRUE(tree.get("row_0").item(0).isNull());
    EXPECT_TRUE(i.get("x").isNull());
}

TEST(PropertyListTest, NumbersReadTheWayNumberObjectsDo) {
    struct Case {
        PlistValue value;
        std::optional<double> number;
        std::optional<std::int64_t> truncated;
    };
    // Truncation goes toward zero, so -2.7 gives -2 and not -3. The double -2^63 is exact and
    // still fits the smallest 64-bit integer, while 1e300 and NaN have no integer and read as
    // absent. Text is not parsed as a number.
    const Case cases[] = {
        {2.7, 2.7, 2},
        {-2.7, -2.7, -2},
        {true, 1.0, 1},
        {41, 41.0, 41},
        {std::nan(""), std::nullopt, std::nullopt},
        {1e300, 1e300, std::nullopt},
        {-9223372036854775808.0, -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
        {"3", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // An empty number skips this check, because a NaN does not compare equal even to itself.
        if (c.number) {
            EXPECT_EQ(c.value.asNumber(), c.number);
        }
        EXPECT_EQ(c.value.asTruncatedInteger(), c.truncated);
    }
}

TEST(PropertyListTest, DictionaryKeepsInsertionOrderAndReplacesInPlace) {
    PlistDictionary d;
    d.set("b", 1);
    d.set("a", 2);
    d.setEntry(PlistValue(74), 40);  // keyed archives may key by numbers
    // Replaces the value where "b" already stands instead of moving the key to the end, hence the
    // order b, a, #.
    d.set("b", 3);
    std::vector<std::string> order;
    for (const PlistEntry& e : d) order.push_back(e.key.asString() ? std::string(*e.key.asString()) : "#");
    EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "#"}));
    EXPECT_EQ(d.get("b").asInteger(), 3);
    EXPECT_EQ(d.findEntry(PlistValue(74))->asInteger(), 40);
    // The number 74 and the string "74" are different keys.
    EXPECT_EQ(d.find("74"), nullptr);
    EXPECT_TRUE(d.erase("a"));
    EXPECT_FALSE(d.erase("a"));
    EXPECT_EQ(d.size(), 2u);

    // Repeated keys keep their first position and take the last value.
    const PlistDictionary built = PlistDictionary::fromEntries({{"x", 1}, {"y", 2}, {"x", 3}});
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built.begin()->key, PlistValue("x"));
    EXPECT_EQ(built.get("x").asInteger(), 3);

    // Equality ignores order.
    EXPECT_EQ((PlistDictionary{{"a", 1}, {"b", 2}}), (PlistDictionary{{"b", 2}, {"a", 1}}));
    // Integer 1 and real 1.0 are unequal, so the round-trip tests also catch a number that changes
    // its type.
    EXPECT_NE((PlistDictionary{{"a", 1}}), (PlistDictionary{{"a", 1.0}}));
}

// ---------------------------------------------------------------------------------------------
// Round trips and other writers' files

TEST(PropertyListTest, EveryTypeRoundTripsThroughXmlAndBinary) {
    const PlistValue value = everyType();
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        SCOPED_TRACE(format == PlistFormat::Xml ? "xml" : "binary");
        const auto written = PropertyList::write(value, format);
        ASSERT_TRUE(written) << written.errorMessage();
        const auto back = PropertyList::read(written.bytes);
        ASSERT_TRUE(back) << back.errorMessage();
        EXPECT_EQ(back.format, format);
        EXPECT_EQ(back.value, value);
        // Key order survives, so rewriting a file does not reshuffle it.
        std::vector<PlistValue> keys;
        // Dictionary equality ignores order, so the keys are compared as lists of their own.
        for (const PlistEntry& e : *back.value.asDictionary()) keys.push_back(e.key);
        std::vector<PlistValue> expected;
        for (const PlistEntry& e : *value.asDictionary()) expected.push_back(e.key);
        EXPECT_EQ(keys, expected);
    }
}

TEST(PropertyListTest, XmlOutputIsAPlatformPropertyList) {
    // No format is given, so this also fixes XML as the default of write.
    const auto written = PropertyList::write(PlistDictionary{{"uid", PlistUID{7}}, {"n", 1}});
    ASSERT_TRUE(written);
    const std::string text(written.bytes.begin(), written.bytes.end());
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC"));
    EXPECT_NE(text.find("<key>CF$UID</key>"), std::string::npos);
    // A "CF$UID" dictionary is read back as a UID, as the platform's reader does.
    EXPECT_EQ(PropertyList::read(text).value.get("uid").asUID(), PlistUID{7});
    const auto binary = PropertyList::write(PlistValue(1), PlistFormat::Binary);
    EXPECT_EQ(std::string(binary.bytes.begin(), binary.bytes.begin() + 8), "bplist00");

    // Escapes, base64 with each padding and indents, byte for byte.
    const auto escaped = PropertyList::write(PlistDictionary{
        {"a<&>b", "x&y<z>"},
        {"d", PlistArray{PlistData{}, PlistData{1}, PlistData{1, 2}, PlistData{1, 2, 3}, PlistData{1, 2, 3, 4}}},
        {"n", PlistDictionary{{"i", -7}}}});
    ASSERT_TRUE(escaped);
    const std::string escapedText(escaped.bytes.begin(), escaped.bytes.end());
    // Compared as a suffix because the header is covered above. Base64 works on groups of three
    // bytes: {1, 2} is 16 bits, split into 000000 010000 0010 and filled with zeros to A, Q, I,
    // with one '=' for the missing byte. One byte leaves two '=', and four bytes start a second
    // group.
    EXPECT_TRUE(escapedText.ends_with("<plist version=\"1.0\">\n<dict>\n"
                                      "\t<key>a&lt;&amp;&gt;b</key>\n\t<string>x&amp;y&lt;z&gt;</string>\n"
                                      "\t<key>d</key>\n\t<array>\n\t\t<data></data>\n\t\t<data>AQ==</data>\n"
                                      "\t\t<data>AQI=</data>\n\t\t<data>AQID</data>\n\t\t<data>AQIDBA==</data>\n\t</array>\n"
                                      "\t<key>n</key>\n\t<dict>\n\t\t<key>i</key>\n\t\t<integer>-7</integer>\n\t</dict>\n"
                                      "</dict>\n</plist>\n"))
        << escapedText;
}

// A UID is a 32-bit index in both formats: the largest goes through each, a wider one is refused
// by both writers, and an XML "CF$UID" past 32 bits stays the dictionary it is.
TEST(PropertyListTest, UIDsAreThirtyTwoBitsInBothFormats) {
    // 0xFFFFFFFF is the largest 32-bit value; the 0x100000000 tried below is one more and must
    // fail in both writers, not be cut down to 0.
    const PlistValue largest = PlistDictionary{{"uid", PlistUID{0xFFFFFFFFu}}};
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        const auto written = PropertyList::write(largest, format);
        ASSERT_TRUE(written) << written.errorMessage();
        EXPECT_EQ(PropertyList::read(std::span<const std::uint8_t>(written.bytes)).value, largest);
        const auto wider = PropertyList::write(PlistDictionary{{"uid", PlistUID{0x100000000u}}}, format);
        ASSERT_FALSE(wider);
        EXPECT_NE(wider.errorMessage().find("UID past 32 bits"), std::string::npos) << wider.errorMessage();
    }
    const auto dictionary = PropertyList::read(std::string_view(
        "<plist><dict><key>uid</key><dict><key>CF$UID</key><integer>4294967296</integer></dict></dict></plist>"));
    ASSERT_TRUE(dictionary) << dictionary.errorMessage();
    // 4294967296 is 2^32, one past the largest UID, so the inner dictionary survives and its
    // integer is still found under its key.
    EXPECT_EQ(dictionary.value.get("uid").get("CF$UID").asInteger(), 4294967296);
}

// A dictionary whose one key "CF$UID" holds a 32-bit integer has a UID's XML text: the XML writer
// refuses it and binary keeps it a dictionary, while a UID goes through both as a UID.
TEST(PropertyListTest, ADictionaryThatReadsAsAUIDInXmlIsNotWrittenAsOne) {
    const PlistValue lookalike = PlistDictionary{{"CF$UID", 3}};
    // The dictionary sits inside an array, so the writer must look for it below the top level as
    // well.
    const auto xml = PropertyList::write(PlistArray{lookalike});
    ASSERT_FALSE(xml);
    EXPECT_NE(xml.errorMessage().find("CF$UID"), std::string::npos) << xml.errorMessage();
    const auto binary = PropertyList::write(PlistArray{lookalike}, PlistFormat::Binary);
    ASSERT_TRUE(binary) << binary.errorMessage();
    // Binary has a marker of its own for UIDs, so a dictionary with this key cannot be confused
    // with one.
    EXPECT_EQ(PropertyList::read(binary.bytes).value, PlistValue(PlistArray{lookalike}));
    // What XML cannot mistake is written as it is.
    for (const PlistValue& other : {PlistValue(PlistDictionary{{"CF$UID", -1}}),
                                    PlistValue(PlistDictionary{{"CF$UID", 4294967296LL}}),
                                    PlistValue(PlistDictionary{{"CF$UID", "3"}}),
                                    PlistValue(PlistDictionary{{"CF$UID", 3}, {"n", 1}})}) {
        // The values miss the UID form by one condition apiece: a negative number, a number past
        // 32 bits, a string in place of an integer, and a second key.
        const auto written = PropertyList::write(other);
        ASSERT_TRUE(written) << written.errorMessage();
        EXPECT_EQ(PropertyList::read(written.bytes).value, other);
    }
}

TEST(PropertyListTest, ReadsPythonWrittenFilesInBothFormats) {
    PlistArray many;
    // The numbers are distinct, so even a writer that stores equal objects once needs 300 of them,
    // more than a one-byte reference can address.
    for (int i = 1000; i < 1300; ++i) many.emplace_back(i);
    PlistData bytes40;
    // A marker byte holds counts up to 14, so 40 bytes of data need the separate count that
    // follows the marker.
    for (int i = 0; i < 40; ++i) bytes40.push_back(static_cast<std::uint8_t>(i));
    // The integers sit on both sides of the one-, two- and four-byte limits, plus both 64-bit
    // ends, so reading a width or a sign wrongly changes at least one of them.
    const PlistValue expected = PlistDictionary{
        {"string", "hello"},
        {"unicode", "Grüße ♪ 𝄞"},
        {"integers", PlistArray{0, 255, 256, 65535, 65536, 4294967295LL, 4294967296LL, -1,
                                std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
        {"reals", PlistArray{0.5, -1.25e-10, 3.0e100}},
        {"booleans", PlistArray{true, false}},
        {"date", PlistDate{604672215.0}},  // 2020-02-29 12:30:15 UTC
        {"data", bytes40},
        {"emptyString", ""},
        {"nested", PlistDictionary{{"level1", PlistDictionary{{"level2", PlistDictionary{{"level3", PlistArray{"deep"}}}}}}}},
        {"many", many},  // 300 objects: two-byte references and extended counts
    };
    // Both fixtures are compared with the same value, so they must be kept equal in content when
    // either is regenerated.
    for (const char* name : {"types.binary.plist", "types.xml.plist"}) {
        SCOPED_TRACE(name);
        const auto result = PropertyList::readFile(propertyListFixture(name));
        ASSERT_TRUE(result) << result.errorMessage();
        EXPECT_EQ(result.value, expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Writing refusals

TEST(PropertyListTest, WriterRefusesValuesAPropertyListCannotHold) {
    PlistValue deep = PlistArray{};
    // Starting from one empty array, the loop ends with kMaxDepth + 6 nested levels, past what the
    // writer accepts.
    for (int i = 0; i < PropertyList::kMaxDepth + 5; ++i) deep = PlistArray{deep};
    // The explicit length 10 keeps the NUL and the text behind it; a plain literal would end at
    // "nul". In the broken UTF-8, 0xC3 opens a two-byte sequence that 0x28 cannot continue.
    const PlistValue cases[] = {
        PlistValue(),
        PlistArray{1, PlistValue()},
        std::string("nul\0inside", 10),
        "\xC3\x28",  // broken UTF-8
        PlistDictionary{{PlistValue(1), "numeric key"}},
        PlistDate{std::nan("")},
        deep,
    };
    for (const PlistValue& v : cases) {
        for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
            const auto written = PropertyList::write(v, format);
            EXPECT_FALSE(written);
            // A refusal hands back no partial output that a caller could store by mistake.
            EXPECT_TRUE(written.bytes.empty());
            EXPECT_FALSE(written.errorMessage().empty());
        }
    }
}

// Dates far from 2001 (past the 32-bit seconds of the XML library) are kept both ways: in XML
// across the four-digit years, in binary as any number.
TEST(PropertyListTest, DatesFarFromTwoThousandOneSurviveBothFormats) {
    // The mean Gregorian year in seconds: 365.2425 days of 86400.
    const double year = 31556952.0;
    // The outer two are the first second of year 1 and the last second of year 9999. 69 years is
    // 2,177,429,688 seconds, just past 2^31 = 2,147,483,648, so the inner values overflow a signed
    // 32-bit count in either direction.
    for (const double seconds : {-63113904000.0, -200.0 * year, -69.0 * year, 69.0 * year, 300.0 * year, 252423993599.0}) {
        const PlistDate date{std::floor(seconds)};
        for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
            SCOPED_TRACE(std::to_string(seconds) + (format == PlistFormat::Xml ? " XML" : " binary"));
            const auto written = PropertyList::write(PlistValue(PlistArray{date}), format);
            ASSERT_TRUE(written) << written.errorMessage();
            const auto read = PropertyList::read(std::span<const std::uint8_t>(written.bytes));
            ASSERT_TRUE(read) << read.errorMessage();
            ASSERT_TRUE(read.value.asArray() && read.value.asArray()->size() == 1u);
            EXPECT_EQ((*read.value.asArray())[0].asDate()->secondsSinceReferenceDate, date.secondsSinceReferenceDate);
        }
    }
    // 1e12 seconds is about 31,700 years, which gives a five-digit year. XML has no room for it,
    // while binary stores the plain number of seconds.
    EXPECT_FALSE(PropertyList::write(PlistValue(PlistDate{1e12}), PlistFormat::Xml)) << "past year 9999";
    EXPECT_TRUE(PropertyList::write(PlistValue(PlistDate{1e12}), PlistFormat::Binary));
}

// Years before 1000 are written with four digits, as every reader of the format expects.
TEST(PropertyListTest, XmlDatesAlwaysCarryFourDigitYears) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {-63113904000.0, "<date>0001-01-01T00:00:00Z</date>"},
        {-31588617600.0, "<date>0999-12-31T00:00:00Z</date>"},
        {0.0, "<date>2001-01-01T00:00:00Z</date>"},
    };
    // The middle case lies 365,609 days before 2001, on the last day whose year needs a leading
    // zero; year 1 needs three. Reading the text back shows that the padded years are also
    // understood.
    for (const auto& c : cases) {
        const auto written = PropertyList::write(PlistValue(PlistArray{PlistDate{c.seconds}}), PlistFormat::Xml);
        ASSERT_TRUE(written) << written.errorMessage();
        const std::string text(written.bytes.begin(), written.bytes.end());
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_EQ(PropertyList::read(text).value, PlistValue(PlistArray{PlistDate{c.seconds}})) << c.text;
    }
}

// Control characters are written as character references (a raw one is not well-formed XML) and
// read back as they were; files written raw before are still read.
TEST(PropertyListTest, XmlControlCharactersAreWrittenAsReferencesAndReadBack) {
    // The literal is split after \x01 because a hex escape takes as many digits as follow, and the
    // "b" would become part of it.
    const std::string text = std::string("a\x01" "b\tc\nd\re\x1F") + "\x7F";
    const auto written = PropertyList::write(PlistDictionary{{"k\x02", text}}, PlistFormat::Xml);
    ASSERT_TRUE(written) << written.errorMessage();
    const std::string xml(written.bytes.begin(), written.bytes.end());
    EXPECT_NE(xml.find("<key>k&#x2;</key>"), std::string::npos) << xml;
    // Tab and newline stay raw, as XML permits. The carriage return becomes a reference because a
    // parser turns a raw one into a newline, which would change the text. 0x7F is a legal XML
    // character and is written as it is.
    EXPECT_NE(xml.find("<string>a&#x1;b\tc\nd&#xD;e&#x1F;\x7F</string>"), std::string::npos) << xml;
    EXPECT_EQ(PropertyList::read(xml).value, PlistValue(PlistDictionary{{"k\x02", text}}));

    const std::string raw = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                            "<dict><key>k</key><string>a\x01" "b</string></dict></plist>\n";
    EXPECT_EQ(PropertyList::read(raw).value, PlistValue(PlistDictionary{{"k", "a\x01" "b"}}));
}

// What the writer makes, the reader takes: output past a reader's limit is refused, output just
// inside it is written.
TEST(PropertyListTest, WriterNeverMakesWhatTheReaderRefuses) {
    // <plist> and <array> take two elements: one more value passes the bound.
    const auto trues = [](std::size_t n) { return PlistValue(PlistArray(n, PlistValue(true))); };
    // The payload alone equals the input limit, so the header and markup of either format push the
    // output past it.
    const PlistValue largeData = PlistData(PropertyList::kMaxInputBytes, 0);
    struct Case {
        const char* name;
        PlistValue value;
        PlistFormat format;
        bool written;
    };
    // The array at the bound holds kMaxXmlElements - 2 values, so with its two enclosing elements
    // it meets the bound exactly; the next case exceeds it by one.
    const Case cases[] = {
        {"XML elements at the bound", trues(PropertyList::kMaxXmlElements - 2), PlistFormat::Xml, true},
        {"XML elements past the bound", trues(PropertyList::kMaxXmlElements - 1), PlistFormat::Xml, false},
        {"XML bytes past the limit", largeData, PlistFormat::Xml, false},
        {"binary bytes past the limit", largeData, PlistFormat::Binary, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto written = PropertyList::write(c.value, c.format);
        ASSERT_EQ(written.ok(), c.written) << written.errorMessage();
        if (c.written) {
            EXPECT_LE(written.bytes.size(), PropertyList::kMaxInputBytes);
        } else {
            // The kind matters here: the value itself is valid and is turned down for its size
            // alone.
            EXPECT_EQ(written.error->kind, PlistError::Kind::TooLarge);
            EXPECT_TRUE(written.bytes.empty());
        }
    }
}

// Large arrays and dictionaries need wide counts, references and offsets: they come back equal.
TEST(PropertyListTest, LargeArraysRoundTripThroughBinary) {
    PlistArray numbers, labels;
    for (int i = 0; i < 200'000; ++i) {
        // The largest product, 199,999 * 4099 = 819,795,901, still fits an int. Every third number
        // is negated, so signed values are mixed in.
        numbers.emplace_back(i % 3 == 0 ? -i : i * 4099);
        // Odd entries are 100,000 different ASCII strings. Even ones repeat 250 different strings
        // outside ASCII, so both string encodings and repeated values occur.
        labels.emplace_back(i % 2 ? "Pad " + std::to_string(i) : "Grüße " + std::to_string(i % 500));
    }
    PlistDictionary wide;
    // One UID per bit, from 1 to 2^31, covers widths of one to four bytes. The 64-bit type keeps
    // the shift by 31 from overflowing an int.
    for (int i = 0; i < 32; ++i) wide.set("k" + std::to_string(i), PlistUID{std::uint64_t{1} << i});
    const PlistValue value = PlistDictionary{{"notes", numbers}, {"labels", labels}, {"wide", wide}};
    const auto written = PropertyList::write(value, PlistFormat::Binary);
    ASSERT_TRUE(written) << written.errorMessage();
    const auto read = PropertyList::read(std::span<const std::uint8_t>(written.bytes));
    ASSERT_TRUE(read) << read.errorMessage();
    EXPECT_EQ(read.value, value);
}

// ---------------------------------------------------------------------------------------------
// Hostile input

TEST(PropertyListTest, RejectsBrokenBinaryLists) {
    const std::vector<std::uint8_t> trueObject{0x09};
    struct Case {
        const char* name;
        BinaryPlist plist;
        PlistError::Kind kind;
    };
    std::vector<Case> cases;
    // The high half of a marker byte is the type and the low half the count: 0xA1 is an array of
    // one, followed by one reference. Reference 5 does not exist, since the file holds objects 0
    // and 1.
    cases.push_back({"reference out of range", bin({{0xA1, 0x05}, trueObject}), PlistError::Kind::Malformed});
    cases.push_back({"array contains itself", bin({{0xA1, 0x00}}), PlistError::Kind::Malformed});
    // Object 0 holds object 1, which holds object 0 again, so checking for direct self-reference
    // is not enough.
    cases.push_back({"indirect cycle", bin({{0xA1, 0x01}, {0xA1, 0x00}}), PlistError::Kind::Malformed});
    // A low half of F means that an integer with the real count follows. Here 0x13 introduces
    // eight bytes with the value 2^60, which must be checked against the file size before memory
    // is reserved.
    cases.push_back({"huge array count", bin({{0xAF, 0x13, 0x10, 0, 0, 0, 0, 0, 0, 0, 0x01}, trueObject}),
                     PlistError::Kind::Malformed});
    cases.push_back({"string past the end", bin({{0x5F, 0x12, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}}), PlistError::Kind::Malformed});
    // Eight 0xFF bytes are -1 as a signed integer, and taken as unsigned they would be an enormous
    // length.
    cases.push_back({"negative extended count", bin({{0x4F, 0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}),
                     PlistError::Kind::Malformed});
    // One UTF-16 unit, 0xD800, is the first half of a pair whose second half is absent.
    cases.push_back({"unpaired surrogate", bin({{0x61, 0xD8, 0x00}}), PlistError::Kind::Malformed});
    // One pair whose key and value both refer to object 1, which is a boolean and so cannot be a
    // key.
    cases.push_back({"non-string key", bin({{0xD1, 0x01, 0x01}, trueObject}), PlistError::Kind::Malformed});
    cases.push_back({"unknown marker", bin({{0x70}}), PlistError::Kind::Malformed});
    // A set is a known type of the format that the reader does not take, hence Unsupported and not
    // Malformed.
    cases.push_back({"set", bin({{0xC0}}), PlistError::Kind::Unsupported});
    // 0x13 promises eight bytes but one belongs to the object; the others would be taken from the
    // offset table behind it.
    cases.push_back({"truncated integer", bin({{0x13, 0x01}}), PlistError::Kind::Malformed});
    // The low half of a UID marker is the byte count minus one, so 0x84 has five bytes, here with
    // the value 2^32.
    cases.push_back({"UID past 32 bits", bin({{0x84, 0x01, 0x00, 0x00, 0x00, 0x00}}), PlistError::Kind::Malformed});
    BinaryPlist topOutOfRange = bin({trueObject});
    topOutOfRange.top = 3;
    cases.push_back({"top out of range", topOutOfRange, PlistError::Kind::Malformed});
    BinaryPlist countTooLarge = bin({trueObject});
    // 2^62 entries of 8 bytes make 2^65, which wraps to 0 in 64 bits, so a size check that
    // multiplies first would let this count through.
    countTooLarge.countOverride = 1ull << 62;
    cases.push_back({"object count past the data", countTooLarge, PlistError::Kind::TooLarge});
    BinaryPlist tableOutside = bin({trueObject});
    tableOutside.tableOffsetOverride = 1ull << 40;
    cases.push_back({"offset table outside the file", tableOutside, PlistError::Kind::Malformed});
    BinaryPlist offsetInTable = bin({trueObject});
    // The header takes 8 bytes and the object one, so 9 is the first byte of the table.
    offsetInTable.firstOffsetOverride = 9;
    cases.push_back({"object offset inside the table", offsetInTable, PlistError::Kind::Malformed});
    BinaryPlist zeroRefs = bin({trueObject});
    // With references of no width, an array could claim a huge count without taking up a byte in
    // the file.
    zeroRefs.refSize = 0;
    cases.push_back({"zero reference width", zeroRefs, PlistError::Kind::Malformed});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = PropertyList::read(c.plist.bytes());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error->kind, c.kind) << result.errorMessage();
        EXPECT_TRUE(result.errorMessage().starts_with("binary property list: ")) << result.errorMessage();
        // A failed read leaves the value null, so a caller that overlooks the error does not work
        // on half a tree.
        EXPECT_TRUE(result.value.isNull());
    }

    // The file is 8 + 3 + 16 + 32 = 59 bytes, and the loop tries the lengths 0 to 58. The trailer
    // is found from the end, so losing even the last byte shifts its fields.
    const auto valid = bin({{0xA1, 0x01}, trueObject}).bytes();
    ASSERT_TRUE(PropertyList::read(valid));
    for (std::size_t cut = 0; cut < valid.size(); ++cut)
        EXPECT_FALSE(PropertyList::read(std::span(valid.data(), cut))) << "cut at " << cut;
}

TEST(PropertyListTest, BoundsNestingAndFanOutInsteadOfRecursingWithoutEnd) {
    // 100000 nested arrays: object i holds object i + 1.
    BinaryPlist chain;
    // Object numbers go up to 99999, past the 65535 that two bytes can hold; the references below
    // are therefore written as four bytes, highest first.
    chain.refSize = 4;
    for (std::uint32_t i = 0; i + 1 < 100000; ++i)
        chain.objects.push_back({0xA1, static_cast<std::uint8_t>((i + 1) >> 24), static_cast<std::uint8_t>((i + 1) >> 16),
                                 static_cast<std::uint8_t>((i + 1) >> 8), static_cast<std::uint8_t>(i + 1)});
    // An empty array ends the chain, so the file is well formed and depth is the one reason to
    // refuse it.
    chain.objects.push_back({0xA0});
    auto result = PropertyList::read(chain.bytes());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, PlistError::Kind::TooLarge);

    // 40 levels that each refer twice to the next: 2^40 values if followed naively.
    BinaryPlist fanOut;
    for (std::uint8_t i = 0; i < 40; ++i) fanOut.objects.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    // 0x00100000 is 1,048,576, the length of the zeros that the resize below adds after this
    // header.
    fanOut.objects.push_back({0x4F, 0x12, 0x00, 0x10, 0x00, 0x00});  // 1 MiB of data at the bottom
    fanOut.objects.back().resize(fanOut.objects.back().size() + (1u << 20));
    // The chain is 41 levels deep and the 100 levels at the end of this test are accepted, so the
    // depth limit does not stop this file; the amount it expands to has to be bounded as well.
    result = PropertyList::read(fanOut.bytes());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, PlistError::Kind::TooLarge);

    // The tags are balanced, so the text is well formed and what gets it refused is its depth.
    const std::string deepXml = "<plist>" + [] {
        std::string s;
        for (int i = 0; i < 100000; ++i) s += "<array>";
        for (int i = 0; i < 100000; ++i) s += "</array>";
        return s;
    }() + "</plist>";
    result = PropertyList::read(deepXml);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, PlistError::Kind::TooLarge);

    // Nesting within the limit still reads.
    std::string fine = "<plist>";
    for (int i = 0; i < 100; ++i) fine += "<array>";
    for (int i = 0; i < 100; ++i) fine += "</array>";
    EXPECT_TRUE(PropertyList::read(fine + "</plist>"));
}

TEST(PropertyListTest, RejectsBrokenXml) {
    // The closing tags sit inside comments. A scan that counted them would see the depth return to
    // zero each time, while 2000 arrays are really open.
    std::string hiddenDepth = "<plist>";
    for (int i = 0; i < 2000; ++i) hiddenDepth += "<array><!-- </array> -->";
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    const std::string cases[] = {
        "",
        "hello",
        header,                                                  // unclosed
        header + "<array><string>a</string></dict></plist>",     // mismatched end tag
        header + "<array></array></array></plist>",              // stray end tag
        header + "<string>a<array></array></string></plist>",    // element in text
        header + "<array a=\"/>\"></array></plist>",             // quote hides the tag's end
        header + "<dict><key>a</key><!-- unterminated </dict></plist>",
        "<plist><array>" + std::string("</array></plist>").substr(0, 9),
        hiddenDepth,
    };
    // The entry built with substr keeps 9 characters, "</array><", so it ends right after the '<'
    // of a tag.
    for (const std::string& text : cases) {
        const auto result = PropertyList::read(text);
        EXPECT_FALSE(result) << text.substr(0, 120);
        if (result.error) {
            EXPECT_FALSE(result.error->message.empty());
        }
    }
    // Text that is not UTF-8 reads as the bytes it is: a reader that stores it decides.
    const auto raw = PropertyList::read(header + "<string>\xC3\x28</string></plist>");
    ASSERT_TRUE(raw) << raw.errorMessage();
    EXPECT_EQ(raw.value.asString(), "\xC3\x28");
    EXPECT_FALSE(PropertyList::write(raw.value)) << "and no writer stores it";
    // Comments, CDATA and a byte-order mark are ordinary XML and read.
    const auto ok = PropertyList::read("\xEF\xBB\xBF" + header +
                                       "<!-- c --><dict><key>k</key><string><![CDATA[a<b>]]></string></dict></plist>");
    ASSERT_TRUE(ok) << ok.errorMessage();
    // Markup inside CDATA is plain text, so <b> must come back as characters and not be taken for
    // an element.
    EXPECT_EQ(ok.value.get("k").asString(), "a<b>");
}

// Damage the XML library reads past, though strict readers refuse it, is noted with what could be
// read; nothing the writer makes, nor ordinary XML, is taken for damage.
TEST(PropertyListTest, XmlDamageAStrictReaderRefusesIsNoted) {
    using namespace std::string_literals;
    const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    // These look like damage but are not: '<' and '&' inside a comment or CDATA, character
    // references, line breaks within base64, and base64 wrapped in CDATA. The second text comes
    // from the writer, with escapes and each length of padding.
    const std::string intact[] = {
        header + "<!-- a < & --><dict><key>k &amp; &#38; &#x26;</key><string><![CDATA[a<b&]]></string>"
                 "<key>d</key><data>\n\tAQID\n\tBA==\n</data><key>e</key><data><![CDATA[AQI=]]></data></dict></plist>",
        [] {
            const auto written = PropertyList::write(PlistDictionary{
                {"a<&>b", "x&y<z>\x01"}, {"d", PlistArray{PlistData{}, PlistData{1}, PlistData{1, 2}, PlistData{1, 2, 3}}}});
            return std::string(written.bytes.begin(), written.bytes.end());
        }(),
    };
    for (const std::string& text : intact) {
        const auto result = PropertyList::read(text);
        ASSERT_TRUE(result) << result.errorMessage();
        EXPECT_EQ(result.damage, "") << text;
    }
    const std::string dict = "<dict><key>n</key><integer>1</integer><key>d</key><data>AQID</data></dict></plist>";
    struct Case {
        std::string text;
        const char* damage;
    };
    // The s suffix keeps the bytes behind an embedded NUL, which a plain literal would lose. The
    // base64 cases differ in their fault: data after padding, padding missing, one '=' too many,
    // padding after a full group, and a character outside the alphabet.
    const Case damaged[] = {
        {header + "<dict><key>n</key><integer>1</integer><key>d</key><data>AQ\0D</data></dict></plist>"s, "a NUL"},
        {header + "<dict><key>n\0</key><integer>1</integer></dict></plist>"s, "a NUL"},
        {header + dict + std::string(1, '\0'), "a NUL"},
        {"<?xml version=\"1.0\" <ncoding=\"UTF-8\"?>\n<plist version=\"1.0\">" + dict, "a stray '<'"},
        {"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" <http://>\n<plist version=\"1.0\">" + dict,
         "a stray '<'"},
        {header + "<dict><key>n</key><integer>1</integer></dict>&</plist>", "a stray '&'"},
        {header + "<dict><key>n</key><integer>1&</integer></dict></plist>", "a stray '&'"},
        {header + dict + "&\n", "a stray '&'"},
        {header + "<dict><key>n</key><integer>1</integer><key>d</key><data>AQ&D</data></dict></plist>", "a stray '&'"},
        {header + "<dict><key>n</key><integer>1</integer><key>d</key><data>AQ=D</data></dict></plist>", "base64"},
        {header + "<dict><key>n</key><integer>1</integer><key>d</key><data>AQI</data></dict></plist>", "base64"},
        {header + "<dict><key>n</key><integer>1</integer><key>d</key><data>AQ===</data></dict></plist>", "base64"},
        {header + "<dict><key>n</key><integer>1</integer><key>d</key><data>AQID=</data></dict></plist>", "base64"},
        {header + "<dict><key>n</key><integer>1</integer><key>d</key><data>A!ID</data></dict></plist>", "base64"},
    };
    for (const Case& c : damaged) {
        SCOPED_TRACE(c.text);
        const auto result = PropertyList::read(c.text);
        // Damage is reported beside a successful result and is not an error, so callers who care
        // must look at it themselves.
        ASSERT_TRUE(result) << result.errorMessage();
        EXPECT_NE(result.damage.find(c.damage), std::string::npos) << result.damage;
        // The undamaged part is still usable. For the key written as n and a NUL, the name reads
        // back as plain "n".
        EXPECT_EQ(result.value.get("n").asInteger(), 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Files

TEST(PropertyListTest, AtomicWriteReplacesTheFileWithoutWritingInPlace) {
    PropertyListTempFolder folder;
    const fs::path file = folder.path() / "standard.plist";
    const fs::path link = folder.path() / "old-link";
    ASSERT_TRUE(PropertyList::writeFile(file, PlistDictionary{{"v", 1}}));
    ::chmod(file.c_str(), 0600);
    // A hard link keeps the old inode: writing in place would change what it shows.
    fs::create_hard_link(file, link);
    const auto oldBytes = propertyListReadAll(file);

    const auto status = PropertyList::writeFile(file, PlistDictionary{{"v", 2}}, PlistFormat::Binary);
    ASSERT_TRUE(status) << status.errorMessage();
    EXPECT_EQ(PropertyList::readFile(file).value.get("v").asInteger(), 2);
    // The link still shows the first version, so the new content went into a new file that took
    // over the name.
    EXPECT_EQ(propertyListReadAll(link), oldBytes);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // a replaced file keeps its permissions
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"old-link", "standard.plist"}));  // no temporary left
}

TEST(PropertyListTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
    PropertyListTempFolder folder;
    const fs::path file = folder.path() / "keep.plist";
    ASSERT_TRUE(PropertyList::writeFile(file, PlistDictionary{{"v", 1}}));
    const auto before = propertyListReadAll(file);

    // Unwritable value: refused before any file is touched.
    auto status = PropertyList::writeFile(file, PlistArray{PlistValue()});
    EXPECT_FALSE(status);
    // The rename fails: the target is a non-empty folder.
    fs::create_directory(folder.path() / "occupied");
    // The temporary stream closes at the end of this statement, so the folder is no longer empty
    // when the write below tries to replace it.
    std::ofstream(folder.path() / "occupied" / "x") << "x";
    status = PropertyList::writeFile(folder.path() / "occupied", PlistDictionary{{"v", 2}});
    EXPECT_FALSE(status);
    EXPECT_EQ(status.error->kind, PlistError::Kind::Io);
    EXPECT_NE(status.errorMessage().find("occupied"), std::string::npos);
    // The folder does not exist.
    status = PropertyList::writeFile(folder.path() / "missing" / "a.plist", PlistDictionary{});
    EXPECT_FALSE(status);

    // Checked once after all three failures: the first file is unchanged byte for byte, no
    // temporary remains, and the folder "missing" was not created.
    EXPECT_EQ(propertyListReadAll(file), before);
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"keep.plist", "occupied"}));
}

TEST(PropertyListTest, ReadFileTellsMissingFromBrokenFiles) {
    PropertyListTempFolder folder;
    auto result = PropertyList::readFile(folder.path() / "absent.plist");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, PlistError::Kind::NotFound);

    // Something exists at this path but it is a folder, so the kind is Io and not NotFound.
    result = PropertyList::readFile(folder.path());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, PlistError::Kind::Io);

    const fs::path broken = folder.path() / "broken.plist";
    std::ofstream(broken) << "<plist><dict><key>a</key>";
    result = PropertyList::readFile(broken);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, PlistError::Kind::Malformed);
    // The message names the file, which a parser given the bytes alone could not do.
    EXPECT_NE(result.errorMessage().find("broken.plist"), std::string::npos);

    const fs::path huge = folder.path() / "huge.plist";
    std::ofstream(huge).close();
    // One byte past the limit. The content is zeros, but the size is what gets reported, so it is
    // checked before the content is judged.
    fs::resize_file(huge, PropertyList::kMaxInputBytes + 1);  // sparse, costs no disk
    result = PropertyList::readFile(huge);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error->kind, PlistError::Kind::TooLarge);
}

TEST(PropertyListTest, XmlElementCountIsBoundedBeforeTheParserBuildsAny) {
    // Just past the bound, far below the size limit: refused by the count, at once.
    const auto many = [](std::size_t n) {
        std::string s = "<plist><array>";
        // "<true/>" has 7 characters and the closing tags 16, so the string grows to millions of
        // characters without being reallocated.
        s.reserve(s.size() + 7 * n + 20);
        for (std::size_t i = 0; i < n; ++i) s += "<true/>";
        return s + "</array></plist>";
    };
    const std::string tooMany = many(PropertyList::kMaxXmlElements);
    // Makes sure that the byte limit cannot be the reason for the refusal below.
    ASSERT_LT(tooMany.size(), PropertyList::kMaxInputBytes);
    const auto refused = PropertyList::read(tooMany);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error->kind, PlistError::Kind::TooLarge);
    // The byte limit reports the same kind, so the message is what shows that the element count
    // refused the input.
    EXPECT_NE(refused.errorMessage().find("elements"), std::string::npos) << refused.errorMessage();

    const auto read = PropertyList::read(many(1000));
    ASSERT_TRUE(read) << read.errorMessage();
    EXPECT_EQ(read.value.asArray()->size(), 1000u);
}

TEST(PropertyListTest, AFifoInPlaceOfAFileIsRefusedWithoutWaitingForAWriter) {
    PropertyListTempFolder folder;
    const fs::path fifo = folder.path() / "standard.plist";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto result = PropertyList::readFile(fifo);  // would block for ever if opened plainly
    ASSERT_FALSE(result);
    // The same kind as for a folder: the path exists, but it is not something to read a list from.
    EXPECT_EQ(result.error->kind, PlistError::Kind::Io);
    EXPECT_NE(result.errorMessage().find("not a regular file"), std::string::npos) << result.errorMessage();
}

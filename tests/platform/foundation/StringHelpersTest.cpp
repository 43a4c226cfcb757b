/*
 * Checks the string helpers of `plat` against tables of inputs and expected results: natural
 * ordering, percent decoding, file URLs, path components, app group identifiers and escaping. Most
 * tests loop over a local table and put the failing row into the message, so a new rule usually
 * needs just one more row. No state is shared between the tests, so they can run in any order.
 */
#include "platform/foundation/StringHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Reduces a comparison result to -1, 0 or 1, so the tables fix the order and not the magnitude: 7
// gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(StringHelpersTest, NaturalCompareIgnoresCaseAndComparesNumbersByValue) {
    struct Case {
        std::string a, b;
        int expected;
    };
    // "x010" follows "x9" because 10 > 9, though by bytes '0' comes before '9'. In "File 1 a" and
    // "File 01 b" the numbers are equal, so the letters after them decide before the extra zero
    // counts.
    const Case cases[] = {
        {"Pad 2", "Pad 10", -1},
        {"pad 2", "PAD 10", -1},
        {"PAD 2", "pad 10", -1},
        {"x9", "x10", -1},
        {"x010", "x9", 1},
        {"a2b", "a2a", 1},
        {"a", "B", -1},
        {"abc", "ab", 1},
        {"", "a", -1},
        {"2", "a", -1},  // digits before letters
        {"[FACTORY]_Lead", "[USER]_Bass", -1},
        {"File 1 a", "File 01 b", -1},
        {"99999999999999999999999", "100000000000000000000000", -1},  // longer than any integer type
        {"v1.9", "v1.10", -1},
        {"Same", "Same", 0},
        // Ties of the first pass fall back to bytes, so only equal strings compare equal.
        {"Bass", "bass", -1},
        {"x01", "x1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " vs " + c.b);
        EXPECT_EQ(sign(plat::naturalCompare(c.a, c.b)), c.expected);
        // The swapped call must give the opposite sign: `std::sort` needs a consistent order, and
        // a one-sided rule would pass the first check alone.
        EXPECT_EQ(sign(plat::naturalCompare(c.b, c.a)), -c.expected);
    }
}

TEST(StringHelpersTest, NaturalOrderSortsPresetNamesLikeAFileBrowser) {
    std::vector<std::string> names = {"[USER]_Pad 10", "[USER]_pad 9", "[FACTORY]_Bass 1", "[USER]_Pad 1",
                                      "[FACTORY]_bass 02", "[FACTORY]_Arp"};
    // `std::sort` may reorder equal elements, so the single expected result relies on no two
    // different names comparing equal.
    std::sort(names.begin(), names.end(), plat::naturalLess);
    EXPECT_EQ(names, (std::vector<std::string>{"[FACTORY]_Arp", "[FACTORY]_Bass 1", "[FACTORY]_bass 02", "[USER]_Pad 1",
                                               "[USER]_pad 9", "[USER]_Pad 10"}));
}

TEST(StringHelpersTest, PercentDecodingRefusesMalformedEscapes) {
    struct Case {
        std::string in;
        // `nullopt` means refused, which differs from the empty string that empty input correctly
        // gives.
        std::optional<std::string> out;
    };
    // Decoding is a single pass: "100%25" ends as "100%", and the new percent sign is not read
    // again. UTF-8 validity concerns the decoded bytes together, since E2, 82 and AC are valid
    // only as a sequence.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"My%20Preset", "My Preset"},
        {"%41%62", "Ab"},
        {"%e2%82%AC", "\xE2\x82\xAC"},
        {"100%25", "100%"},
        {"100%", std::nullopt},
        {"%4", std::nullopt},
        {"%zz", std::nullopt},
        {"%%41", std::nullopt},
        {"%FF", std::nullopt},         // not UTF-8
        {"%C0%AF", std::nullopt},      // overlong form of '/'
        {"%ED%A0%80", std::nullopt},   // surrogate half
        {"%E2%82", std::nullopt},      // cut short
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(plat::percentDecode(c.in), c.out);
    }
}

TEST(StringHelpersTest, FileURLsTurnIntoPathsByTheSystemsRule) {
    EXPECT_EQ(plat::pathFromFileURLString("file:///home/p/Documents/My%20Preset.aupreset"),
              "/home/p/Documents/My Preset.aupreset");
    EXPECT_EQ(plat::pathFromFileURLString("/already/a/path"), "/already/a/path");
    EXPECT_FALSE(plat::pathFromFileURLString("file:///bad%2").has_value());
    // A zero byte is valid UTF-8, but it would end the path early in any C call, so it is refused
    // here.
    EXPECT_FALSE(plat::pathFromFileURLString("file:///cut%00short").has_value());

    // Space, '#', '?' and '%' must all be escaped to survive the round trip: a bare '#' or '?'
    // would end the path part of the URL.
    const std::string path = "/home/p/Ubiquity/Documents/Presets/[USER]_Pads_50% #1 \xC3\xBC?.aupreset";
    const std::string url = plat::fileURLString(path);
    EXPECT_EQ(url.rfind("file:///home/p/Ubiquity/", 0), 0u);
    EXPECT_EQ(url.find(' '), std::string::npos);
    EXPECT_EQ(url.find('#'), std::string::npos);
    EXPECT_EQ(plat::pathFromFileURLString(url), path);
}

TEST(StringHelpersTest, SafePathComponents) {
    for (const char* ok : {"a", "...", "group.halvarn.tessaryn", "[USER]_Pad 1"})
        EXPECT_TRUE(plat::isSafePathComponent(ok)) << ok;
    // These are `std::string` so that the zero byte stays inside the last one; as a C string it
    // would read as "a", which is accepted above.
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                   std::string("/"), std::string("a\0b", 3)})
        EXPECT_FALSE(plat::isSafePathComponent(bad)) << bad;
}

TEST(StringHelpersTest, AppGroupIdentifiersInBothForms) {
    struct Case {
        std::string bundle, group, team;
    };
    const std::string team = "HLVRNTSRYN";
    // Labels after the third are dropped, so an extension gets the same group as its app. The team
    // form needs three labels; shorter identifiers give the same result in both forms.
    const Case cases[] = {
        {"com.halvarn.tessaryn", "group.halvarn.tessaryn", "HLVRNTSRYN.halvarn.tessaryn"},
        {"com.halvarn.tessaryn.TESSARYNAppExtensionMac", "group.halvarn.tessaryn", "HLVRNTSRYN.halvarn.tessaryn"},
        {"org.maker.product", "group.maker.product", "HLVRNTSRYN.maker.product"},
        {"com.maker.com.product", "group.maker.group", "HLVRNTSRYN.maker.group"},
        {"com.maker", "group.maker", "group.maker"},
        {"tessaryn", "tessaryn", "tessaryn"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bundle);
        EXPECT_EQ(plat::appGroupIdentifier(c.bundle), c.group);
        EXPECT_EQ(plat::teamAppGroupIdentifier(c.bundle, team), c.team);
    }
}

}  // namespace

TEST(StringHelpersTest, EscapedTextKeepsEachLineOnOneLine) {
    struct Case {
        std::string text;
        bool reversible;
        std::string quoted;
        std::string expected;
    };
    // The explicit length 8 keeps the zero byte in the text. Only the reversible form doubles
    // backslashes; without that, an escaped newline and a literal backslash sequence could look
    // alike.
    const Case cases[] = {
        {"plain", false, "", "plain"},
        {std::string("a\nb\tc\x7f\0d", 8), false, "", "a\\x0Ab\\x09c\\x7F\\x00d"},
        {"back\\slash", false, "", "back\\slash"},
        {"a\nb\r\tc\\d", true, "", "a\\nb\\r\\tc\\\\d"},
        {"x|y,z\\w", true, "|,", "x\\|y\\,z\\\\w"},
        {"\xC3\xA9t\xC3\xA9", true, "|", "\xC3\xA9t\xC3\xA9"},  // UTF-8 passes
    };
    for (const Case& c : cases) EXPECT_EQ(plat::escapedText(c.text, c.reversible, c.quoted), c.expected) << c.expected;
}

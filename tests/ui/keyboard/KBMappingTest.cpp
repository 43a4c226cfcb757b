// The keyboard mapping record: archive round trip, a file written by another archiver, and
// archives whose fields have the wrong type.
#include "ui/keyboard/KBMapping.h"

#include "platform/foundation/KeyedArchive.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::filesystem::path kbMappingFixture(const char* name) {
    const char* root = std::getenv("TESSARYN_SOURCE_DIR");
    return std::filesystem::path(root ? root : ".") / "tests" / "fixtures" / "keyboard" / name;
}

// A mapping archive whose root record has one field replaced.
plat::PlistValue kbMappingArchiveWith(const KBMapping& m, const char* key, plat::PlistValue value) {
    plat::PlistWriteResult bytes = m.encode();
    plat::PlistReadResult archive = plat::PropertyList::read(std::span<const std::uint8_t>(bytes.bytes));
    plat::PlistDictionary& dict = *archive.value.asDictionary();
    const std::uint64_t root = dict.get("$top").get("root").asUID()->index;
    (*dict.find("$objects")->asArray())[root].asDictionary()->set(key, std::move(value));
    return archive.value;
}

}  // namespace

TEST(KBMappingTest, NewMappingTakesTheCounterWithoutAdvancingIt) {
    UniqueMappingsCount = 7;
    KBMapping m("Pads");
    EXPECT_EQ(m.uniqueID, 7);
    EXPECT_EQ(UniqueMappingsCount, 7);
    EXPECT_EQ(m.name, "Pads");
    EXPECT_TRUE(m.notes.empty());
    EXPECT_FALSE(m.isFactoryContent);
    EXPECT_FALSE(m.noteAt(0));
    UniqueMappingsCount = 0;
}

TEST(KBMappingTest, RoundTripThroughFileKeepsArchivedFieldsOnly) {
    foundation_test::TemporaryHome home;
    KBMapping m("Knobs");
    m.uniqueID = -3;
    m.type = 5;
    m.isFactoryContent = true;
    m.notes = {74, 71, 1};
    m.labels = {"Cutoff", "Reso", "Mod"};
    m.types = {0, 0, 1};
    const std::filesystem::path path = std::filesystem::path(home.path()) / "Knobs.mapping";
    ASSERT_TRUE(m.writeToFile(path));

    // The codec reads the file as a keyed archive; the root is our record, not a dictionary.
    EXPECT_FALSE(plat::KeyedArchive::decodeFile(path));
    std::string error;
    auto back = KBMapping::readFromFile(path, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->uniqueID, -3);
    EXPECT_EQ(back->name, "Knobs");
    EXPECT_EQ(back->notes, m.notes);
    EXPECT_EQ(back->labels, m.labels);
    EXPECT_EQ(back->types, m.types);
    EXPECT_EQ(back->type, 0);
    EXPECT_FALSE(back->isFactoryContent);
    EXPECT_EQ(back->filePath, path.string());
    EXPECT_EQ(back->labelAt(2), "Mod");
    EXPECT_FALSE(back->labelAt(3));
}

TEST(KBMappingTest, ReadsAnArchiveMadeByAnotherArchiver) {
    std::string error;
    auto m = KBMapping::readFromFile(kbMappingFixture("Drums.mapping"), &error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->uniqueID, 3);
    EXPECT_EQ(m->name, "Drums");
    EXPECT_EQ(m->notes, (std::vector<int>{36, 38, 42, 46}));
    EXPECT_EQ(m->labels, (std::vector<std::string>{"Kick", "Snare", "Hat", "Open"}));
    EXPECT_TRUE(m->types.empty());
    // Readers index only what exists: the fifth pad has no entry.
    EXPECT_FALSE(m->noteAt(4));
    EXPECT_FALSE(m->typeAt(0));
}

TEST(KBMappingTest, WrongFieldTypesRejectTheWholeFile) {
    std::string error;
    EXPECT_FALSE(KBMapping::readFromFile(kbMappingFixture("WrongLabels.mapping"), &error));
    EXPECT_NE(error.find("labels"), std::string::npos) << error;

    KBMapping m("Pads");
    m.notes = {36};
    m.labels = {"Kick"};
    struct Case {
        const char* key;
        plat::PlistValue value;
    };
    const Case cases[] = {
        {"uniqueID", plat::PlistValue("seven")},
        {"uniqueID", plat::PlistValue(std::int64_t{1} << 40)},
        {"name", plat::PlistValue(std::int64_t{4})},          // inline value where a reference belongs
        {"notes", plat::PlistUID{1}},                          // the mapping record itself
        {"labels", plat::PlistUID{9999}},                      // out of range
    };
    for (const Case& c : cases) {
        const plat::PlistValue archive = kbMappingArchiveWith(m, c.key, c.value);
        plat::PlistWriteResult bytes = plat::PropertyList::write(archive, plat::PlistFormat::Binary);
        ASSERT_TRUE(bytes);
        EXPECT_FALSE(KBMapping::decode(bytes.bytes, &error)) << c.key;
    }
    // An archive of a plain dictionary is not a mapping.
    plat::PlistWriteResult plain = plat::KeyedArchive::encode(plat::PlistDictionary{{"name", "x"}});
    EXPECT_FALSE(KBMapping::decode(plain.bytes, &error));
    const std::uint8_t garbage[] = {1, 2, 3};
    EXPECT_FALSE(KBMapping::decode(garbage, &error));
}

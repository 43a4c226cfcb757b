/*
 * Tests how a bundle reads its Info.plist, derives app-group identifiers and finds resource files
 * under its root. The first tests use the shared main bundle and the values of the real resources.
 * The fixture tests build a small resource folder in a temporary home and point their own bundle
 * at it, to cover lookups, listings, refused names and a missing or broken Info.plist. Problems
 * are reported as diagnostics, which a test drains before the step it wants to count.
 */
#include "platform/foundation/Bundle.h"

#include "platform/foundation/ProcessInfo.h"
#include "tests/platform/foundation/TemporaryHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

using foundation_test::takeDiagnostics;
using foundation_test::writeFile;
using plat::Bundle;

TEST(BundleTest, MainBundleReadsTheInfoValuesOfTheBuildsResources) {
    Bundle& bundle = Bundle::main();
    // The root is compared just when the environment names the source folder. Both sides are
    // canonicalised so that links or dot segments in either spelling do not matter.
    if (const char* source = std::getenv("TESSARYN_SOURCE_DIR")) {
        EXPECT_EQ(std::filesystem::weakly_canonical(bundle.resourceRoot()),
                  std::filesystem::weakly_canonical(std::string(source) + "/resources"));
    }
    EXPECT_EQ(bundle.bundleIdentifier(), "com.halvarn.tessaryn");
    EXPECT_EQ(bundle.infoValue("CFBundleName").asString(), "Tessaryn");
    EXPECT_EQ(bundle.infoValue("CFBundleShortVersionString").asString(), "1.0");
    EXPECT_EQ(bundle.infoValue("CFBundleVersion").asString(), "1");
    const plat::PlistValue teamValue = bundle.infoValue("TeamIdentifier");
    const auto team = teamValue.asString();
    // "group" makes both forms of the app-group identifier one suite and one container.
    EXPECT_EQ(team, "group");
    // An unknown key gives a null value, not an error.
    EXPECT_TRUE(bundle.infoValue("NoSuchKey").isNull());
}

TEST(BundleTest, AppGroupIdentifierFollowsTheBuild) {
    Bundle& bundle = Bundle::main();
    EXPECT_EQ(bundle.appGroupIdentifier(), "group.halvarn.tessaryn");
    // The flag is shared by the whole process. The test starts from true, tries both settings and
    // puts true back, as later tests in the same process would otherwise see the changed value.
    ASSERT_TRUE(plat::ProcessInfo::isMacCatalystApp());
    EXPECT_EQ(bundle.platformAppGroupIdentifier(), "group.halvarn.tessaryn");
    plat::ProcessInfo::setMacCatalystApp(false);
    EXPECT_EQ(bundle.platformAppGroupIdentifier(), "group.halvarn.tessaryn");
    plat::ProcessInfo::setMacCatalystApp(true);
}

// Each test gets its own fixture object, so the folder is written again and a test may overwrite
// files freely.
class BundleResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = home.path() + "/bundle";
        // Holds an identifier but no TeamIdentifier, which the fallback test relies on.
        writeFile(root + "/Info.plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
                  "<string>org.maker.tool</string></dict></plist>");
        // The contents do not matter, just the names. B Pad is written before A Lead so that a
        // listing in creation order would differ from the sorted one, and readme.txt must be
        // filtered out by type.
        for (const char* file : {"Categories.plist", "Factory Presets/B Pad.aupreset", "Factory Presets/A Lead.aupreset",
                                 "Factory Presets/readme.txt", "Mappings/Drums/kit.mapping", "Info2.plist"})
            writeFile(root + "/" + file, "x");
    }

    foundation_test::TemporaryHome home;
    std::string root;
};

TEST_F(BundleResourcesTest, FindsResourcesByNameTypeAndSubfolder) {
    Bundle bundle(root);
    EXPECT_EQ(bundle.bundleIdentifier(), "org.maker.tool");
    EXPECT_EQ(bundle.pathForResource("Categories", "plist"), root + "/Categories.plist");
    // A type may be given with or without its dot, and an empty type means that the name already
    // carries the extension.
    EXPECT_EQ(bundle.pathForResource("Categories", ".plist"), root + "/Categories.plist");
    EXPECT_EQ(bundle.pathForResource("Categories.plist", ""), root + "/Categories.plist");
    EXPECT_EQ(bundle.pathForResource("A Lead", "aupreset", "Factory Presets"), root + "/Factory Presets/A Lead.aupreset");
    EXPECT_EQ(bundle.pathForResource("kit", "mapping", "Mappings/Drums/"), root + "/Mappings/Drums/kit.mapping");
    // Without a subfolder the search stays at the top level; it does not descend to find the
    // preset.
    EXPECT_FALSE(bundle.pathForResource("A Lead", "aupreset").has_value());
    EXPECT_FALSE(bundle.pathForResource("C", "aupreset", "Factory Presets").has_value());
    // The URL form percent-encodes the spaces of the path.
    EXPECT_EQ(bundle.urlForResource("A Lead", "aupreset", "Factory Presets"),
              "file://" + root + "/Factory%20Presets/A%20Lead.aupreset");

    EXPECT_EQ(bundle.pathsForResources("aupreset", "Factory Presets"),
              (std::vector<std::string>{root + "/Factory Presets/A Lead.aupreset", root + "/Factory Presets/B Pad.aupreset"}));
    // Lists the top level in sorted order.
    EXPECT_EQ(bundle.pathsForResources("plist"),
              (std::vector<std::string>{root + "/Categories.plist", root + "/Info.plist", root + "/Info2.plist"}));
    // An empty type matches any file in the folder, and a folder that does not exist gives an
    // empty list.
    EXPECT_EQ(bundle.pathsForResources("", "Mappings/Drums"), (std::vector<std::string>{root + "/Mappings/Drums/kit.mapping"}));
    EXPECT_TRUE(bundle.pathsForResources("aupreset", "Missing").empty());
}

TEST_F(BundleResourcesTest, WithoutATeamTheCatalystFormFallsBackToTheGroupForm) {
    Bundle bundle(root);  // Info.plist holds only "org.maker.tool"
    // Throws away earlier messages so that the count below belongs to the fallback alone.
    takeDiagnostics();
    // The first label of org.maker.tool is replaced by group.
    EXPECT_EQ(bundle.platformAppGroupIdentifier(), "group.maker.tool");
    EXPECT_EQ(takeDiagnostics().size(), 1u);
}

TEST_F(BundleResourcesTest, RefusesNamesThatLeaveTheResourceRoot) {
    // This file really exists next to the root, so the lookups for it fail because they leave the
    // root, not because nothing is there.
    writeFile(home.path() + "/secret.plist", "x");
    Bundle bundle(root);
    EXPECT_FALSE(bundle.pathForResource("../secret", "plist").has_value());
    EXPECT_FALSE(bundle.pathForResource("..", "").has_value());
    EXPECT_FALSE(bundle.pathForResource("Presets/A Lead", "aupreset").has_value());
    // The explicit length of 12 keeps the embedded null and the x after it. Cut at the null, the
    // name would read Categories and match an existing file.
    EXPECT_FALSE(bundle.pathForResource(std::string("Categories\0x", 12), "plist").has_value());
    EXPECT_FALSE(bundle.pathForResource("Categories", "plist/../../secret").has_value());
    EXPECT_FALSE(bundle.pathForResource("secret", "plist", "..").has_value());
    // Enters a real folder first and then climbs two levels, which ends beside the root. The
    // subfolder has to be judged by where it leads, not by how it begins.
    EXPECT_FALSE(bundle.pathForResource("secret", "plist", "Factory Presets/../..").has_value());
    EXPECT_FALSE(bundle.pathForResource("passwd", "", "/etc").has_value());
    EXPECT_FALSE(bundle.pathForResource("", "plist").has_value());
    EXPECT_TRUE(bundle.pathsForResources("plist", "..").empty());
}

TEST_F(BundleResourcesTest, MissingOrBrokenInfoGivesNoValuesAndADiagnostic) {
    // Drained before the bundle is created, so a message counts whether it comes from construction
    // or from the first lookup.
    takeDiagnostics();
    Bundle bundle(home.path() + "/nowhere");
    EXPECT_FALSE(bundle.bundleIdentifier().has_value());
    EXPECT_EQ(takeDiagnostics().size(), 1u);

    writeFile(root + "/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
    // Changing the root makes the bundle read the information again, here from a truncated file:
    // the dictionary is empty and one new diagnostic appears.
    bundle.setResourceRoot(root);
    EXPECT_EQ(bundle.resourceRoot(), root);
    EXPECT_TRUE(bundle.infoDictionary().empty());
    EXPECT_EQ(takeDiagnostics().size(), 1u);
    EXPECT_TRUE(bundle.pathForResource("Categories", "plist").has_value()) << "resources stay reachable";
}

}  // namespace

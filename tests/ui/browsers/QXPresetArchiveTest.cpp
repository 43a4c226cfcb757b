// The preset archive read back with minizip's unzip: entries named by file, deflated, with
// their times and POSIX modes; anything but a regular file refused with the old archive kept.
#include "ui/browsers/QXPresetArchive.h"

#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/ui/browsers/PresetArchiveReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/time.h>

namespace {

namespace fs = std::filesystem;

void presetArchiveTestSetTime(const std::string& path, std::time_t when) {
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ::utimes(path.c_str(), times);
}

// Leftover hidden staging files beside the archive.
int presetArchiveTestStaged(const std::string& folder) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(".", 0) == 0) ++n;
    return n;
}

}  // namespace

TEST(QXPresetArchive, EntriesKeepNameBytesTimeAndModeAndAreDeflated) {
    foundation_test::TemporaryHome home;
    const std::string dir = home.path() + "/in";
    fs::create_directories(dir);
    struct Case {
        const char* name;
        std::string bytes;
        unsigned mode;
        std::time_t time;
    };
    const std::vector<Case> cases{
        {"[USER]_LD_Lead one.aupreset", std::string(5000, 'a') + "tail", 0644, 1700000000},
        {"[USER]_Pad.aupreset", "", 0600, 1600000000},  // empty file
        {"[USER]_BS_Sub \xC3\xBC.aupreset", std::string("\0\1\2binary", 9), 0755, 1500000001},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        foundation_test::writeFile(path, c.bytes);
        ::chmod(path.c_str(), c.mode);
        presetArchiveTestSetTime(path, c.time);
        paths.push_back(path);
    }
    const std::string archive = home.path() + "/out.zip";
    std::string error;
    ASSERT_TRUE(QXPresetArchive::createZipFileAtPath(archive, paths, error)) << error;

    bool ok = false;
    const auto entries = browsers_test::readArchive(archive, ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(entries.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto& e = entries[i];
        EXPECT_EQ(e.name, cases[i].name);
        EXPECT_EQ(e.bytes, cases[i].bytes);
        EXPECT_EQ(e.method, 8u);  // deflate
        EXPECT_EQ(e.madeBySystem, 3u);  // UNIX: the mode is in the upper attribute bits
        EXPECT_EQ(e.mode, S_IFREG | cases[i].mode);
        std::tm local{};
        ::localtime_r(&cases[i].time, &local);
        EXPECT_EQ(e.time.tm_year, local.tm_year + 1900);
        EXPECT_EQ(e.time.tm_mon, local.tm_mon);
        EXPECT_EQ(e.time.tm_mday, local.tm_mday);
        EXPECT_EQ(e.time.tm_hour, local.tm_hour);
        EXPECT_EQ(e.time.tm_min, local.tm_min);
        EXPECT_EQ(e.time.tm_sec / 2, local.tm_sec / 2);  // the zip time has two-second steps
    }
    // Long runs compress: the 5000-byte entry takes far less room than its bytes.
    EXPECT_LT(fs::file_size(archive), 1200u);
    EXPECT_EQ(presetArchiveTestStaged(home.path()), 0);

    // No files: a valid archive without entries.
    ASSERT_TRUE(QXPresetArchive::createZipFileAtPath(archive, {}, error)) << error;
    EXPECT_TRUE(browsers_test::readArchive(archive, ok).empty());
    EXPECT_TRUE(ok);
}

TEST(QXPresetArchive, RefusesWhatIsNoRegularFileAndKeepsTheOldArchive) {
    foundation_test::TemporaryHome home;
    const std::string good = home.path() + "/[USER]_good.aupreset";
    foundation_test::writeFile(good, "good");
    const std::string archive = home.path() + "/out.zip";
    std::string error;
    ASSERT_TRUE(QXPresetArchive::createZipFileAtPath(archive, {good}, error)) << error;
    const std::string before = foundation_test::readFile(archive);

    const std::string folder = home.path() + "/[USER]_folder";
    fs::create_directories(folder);
    const std::string link = home.path() + "/[USER]_link";
    fs::create_symlink(good, link);
    for (const std::string& bad : {folder, link, home.path() + "/missing", std::string("/dev/null")}) {
        SCOPED_TRACE(bad);
        error.clear();
        EXPECT_FALSE(QXPresetArchive::createZipFileAtPath(archive, {good, bad}, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(foundation_test::readFile(archive), before);
        EXPECT_EQ(presetArchiveTestStaged(home.path()), 0);
    }
    // An archive in a folder that is not there fails without writing anything.
    EXPECT_FALSE(QXPresetArchive::createZipFileAtPath(home.path() + "/none/out.zip", {good}, error));
}

#include "platform/foundation/StagedFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

using plat::StagedFile;

namespace {

struct StagedFileTempFolder {
    StagedFileTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "staged-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~StagedFileTempFolder() { std::filesystem::remove_all(path); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path)) out.push_back(entry.path().filename());
        return out;
    }
    std::filesystem::path path;
};

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::vector<std::uint8_t> kBytes = {'n', 'e', 'w'};

}  // namespace

TEST(StagedFile, CommitPutsTheWholeFileInPlaceOnlyThen) {
    StagedFileTempFolder folder;
    const std::filesystem::path path = folder.path / "out.bin";
    std::ofstream(path) << "old";
    StagedFile file;
    ASSERT_TRUE(file.open(path.string())) << file.error();
    ASSERT_TRUE(file.write(kBytes));
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(file.temporaryPath().find((folder.path / ".out.bin.tmp-").string()), 0u) << file.temporaryPath();
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.bin"});
    EXPECT_FALSE(file.isOpen());
}

TEST(StagedFile, DestructionWithoutCommitRemovesTheTemporaryFile) {
    StagedFileTempFolder folder;
    const std::filesystem::path path = folder.path / "out.bin";
    {
        StagedFile file;
        ASSERT_TRUE(file.open(path.string()));
        ASSERT_TRUE(file.write(kBytes));
        EXPECT_EQ(folder.names().size(), 1u);
    }
    EXPECT_TRUE(folder.names().empty());
}

TEST(StagedFile, NewFilesAreReadableByAll) {
    StagedFileTempFolder folder;
    const std::filesystem::path path = folder.path / "out.bin";
    StagedFile file;
    ASSERT_TRUE(file.open(path.string()));
    ASSERT_TRUE(file.commit());
    const auto perms = std::filesystem::status(path).permissions();
    EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST(StagedFile, FailuresSayWhyAndUseNoDescriptor) {
    StagedFileTempFolder folder;
    StagedFile file;
    EXPECT_FALSE(file.open((folder.path / "missing" / "out.bin").string()));
    EXPECT_NE(file.error().find("No such file or directory"), std::string::npos) << file.error();
    EXPECT_EQ(file.descriptor(), -1);
    EXPECT_FALSE(file.write(kBytes));
    EXPECT_FALSE(file.commit());
    EXPECT_NE(file.error().find("not open"), std::string::npos) << file.error();
    EXPECT_TRUE(folder.names().empty());
}

TEST(StagedFile, DevicesAreWrittenDirectlyAndNeverReplaced) {
    struct stat before {};
    ASSERT_EQ(::stat("/dev/null", &before), 0);
    StagedFile file;
    ASSERT_TRUE(file.open("/dev/null")) << file.error();
    EXPECT_TRUE(file.isDirect());
    EXPECT_TRUE(file.temporaryPath().empty());
    ASSERT_TRUE(file.write(kBytes));
    ASSERT_TRUE(file.commit()) << file.error();
    struct stat after {};
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST(StagedFile, AFifoIsWrittenToItsReaderOrRefusedAtOnceWithoutOne) {
    StagedFileTempFolder folder;
    const std::filesystem::path fifo = folder.path / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        StagedFile file;  // nobody reads: refused, not blocked
        EXPECT_FALSE(file.open(fifo.string()));
        EXPECT_NE(file.error().find("no program reads"), std::string::npos) << file.error();
    }
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    StagedFile file;
    ASSERT_TRUE(file.open(fifo.string())) << file.error();
    ASSERT_TRUE(file.write(kBytes));
    ASSERT_TRUE(file.commit()) << file.error();
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 3);
    EXPECT_EQ(std::string(got, 3), "new");
    ::close(reader);
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"pipe"});
}

TEST(StagedFile, OtherFileKindsAreRefusedAtOpen) {
    StagedFile file;
    // A block device is never written, even by a privileged user.
    for (const char* path : {"/dev/loop0", "/dev/sda", "/dev/vda"}) {
        struct stat st {};
        if (::stat(path, &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        EXPECT_FALSE(file.open(path));
        EXPECT_NE(file.error().find("is not a regular file"), std::string::npos) << file.error();
    }
    StagedFileTempFolder folder;
    EXPECT_FALSE(file.open(folder.path.string()));
    EXPECT_NE(file.error().find("is a folder"), std::string::npos) << file.error();
}

TEST(StagedFile, CommitAllReplacesEveryFileOrNone) {
    StagedFileTempFolder folder;
    const std::filesystem::path a = folder.path / "a.wav", b = folder.path / "b.mid", c = folder.path / "c.plist";
    std::ofstream(a) << "old a";
    std::ofstream(c) << "old c";
    {
        StagedFile fa, fb, fc;
        ASSERT_TRUE(fa.open(a.string()) && fb.open(b.string()) && fc.open(c.string()));
        ASSERT_TRUE(fa.write(kBytes) && fb.write(kBytes) && fc.write(kBytes));
        // The last rename fails: something took the name as a folder while the files were written.
        std::filesystem::create_directories(c.string() + ".d");
        std::filesystem::remove(c);
        std::filesystem::rename(c.string() + ".d", c);
        std::ofstream(c / "x") << "x";
        StagedFile* all[] = {&fa, &fb, &fc};
        std::string error;
        EXPECT_FALSE(StagedFile::commitAll(all, error));
        EXPECT_NE(error.find("c.plist"), std::string::npos) << error;
    }
    EXPECT_EQ(contents(a), "old a");
    EXPECT_FALSE(std::filesystem::exists(b));
    EXPECT_EQ(folder.names().size(), 2u);  // a.wav and the folder c.plist: no temporary or backup left

    std::filesystem::remove_all(c);
    StagedFile fa, fb, fc;
    ASSERT_TRUE(fa.open(a.string()) && fb.open(b.string()) && fc.open(c.string()));
    ASSERT_TRUE(fa.write(kBytes) && fb.write(kBytes) && fc.write(kBytes));
    StagedFile* all[] = {&fa, &fb, &fc};
    std::string error;
    ASSERT_TRUE(StagedFile::commitAll(all, error)) << error;
    for (const auto& path : {a, b, c}) EXPECT_EQ(contents(path), "new") << path;
    EXPECT_EQ(folder.names().size(), 3u);
}

TEST(StagedFile, NamesUpToTheLongestAFolderTakesAreStagedAndReplaced) {
    StagedFileTempFolder folder;
    // 255 bytes, the last characters two-byte ones: the staging name is cut on a character boundary.
    for (const std::string& name : {std::string(244, 'a'), std::string(255, 'b'), std::string(251, 'c') + "\xC3\xA9\xC3\xA9"}) {
        const std::filesystem::path path = folder.path / name;
        std::ofstream(path) << "old";
        StagedFile file;
        ASSERT_TRUE(file.open(path.string())) << file.error();
        ASSERT_TRUE(file.write(kBytes));
        EXPECT_TRUE(StagedFile::isStagingName(std::filesystem::path(file.temporaryPath()).filename().string()));
        std::string error;
        ASSERT_TRUE(StagedFile::commitAll(std::vector<StagedFile*>{&file}, error)) << error;
        EXPECT_EQ(contents(path), "new");
        std::filesystem::remove(path);
    }
    EXPECT_TRUE(folder.names().empty());
}

TEST(StagedFile, StaleStagingFilesAreRemovedAndLiveOnesKept) {
    StagedFileTempFolder folder;
    const std::filesystem::path path = folder.path / "take.wav";
    std::ofstream(folder.path / ".take.wav.tmp-Ab12Cd") << "left by a killed writer";
    std::ofstream(folder.path / ".other.wav.tmp-Zz99Yy") << "left by a killed writer";
    std::ofstream(folder.path / ".take.wav.tmp-toolong1") << "not a staging name";
    std::ofstream(folder.path / "take.wav") << "the file itself";
    StagedFile live;
    ASSERT_TRUE(live.open(path.string())) << live.error();
    ASSERT_TRUE(live.write(kBytes));

    // Only this destination's stale file, then every stale one; the live one and the rest stay.
    EXPECT_EQ(StagedFile::removeStale(folder.path.string(), "take.wav"), 1);
    EXPECT_TRUE(std::filesystem::exists(folder.path / ".other.wav.tmp-Zz99Yy"));
    EXPECT_EQ(StagedFile::removeStale(folder.path.string()), 1);
    EXPECT_TRUE(std::filesystem::exists(live.temporaryPath()));
    EXPECT_TRUE(std::filesystem::exists(folder.path / ".take.wav.tmp-toolong1"));
    ASSERT_TRUE(live.commit()) << live.error();
    EXPECT_EQ(contents(path), "new");

    // A writer killed between writing and its rename leaves a file that is then stale.
    const pid_t child = ::fork();
    if (child == 0) {
        StagedFile file;
        if (file.open(path.string()) && file.write(kBytes)) ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(StagedFile::removeStale(folder.path.string(), "take.wav"), 1);
    EXPECT_EQ(folder.names().size(), 2u);  // take.wav and the non-staging name
}

// A render killed during its commit leaves the previous outputs' backup links: the next run puts
// each back over its output (the set is the previous one again), removes the links of outputs not
// yet replaced, and spares the one a live commit holds.
TEST(StagedFile, StaleBackupsOfACommitArePutBackAndLiveOnesKept) {
    StagedFileTempFolder folder;
    const auto at = [&](const char* name) { return folder.path / name; };
    // As a commit of take.wav and take.mid leaves them when killed between its two renames.
    std::ofstream(at("take.wav")) << "previous take";
    std::ofstream(at("take.mid")) << "previous notes";
    std::filesystem::create_hard_link(at("take.wav"), at(".take.wav.old-Ab12Cd"));
    std::filesystem::create_hard_link(at("take.mid"), at(".take.mid.old-Cd34Ef"));
    std::ofstream(at(".take.wav.tmp-Gh56Ij")) << "new take";
    std::filesystem::rename(at(".take.wav.tmp-Gh56Ij"), at("take.wav"));
    std::ofstream(at(".take.mid.tmp-Kl78Mn")) << "new notes";
    // Another output's, and one a live commit holds.
    std::ofstream(at("other.wav")) << "newer";
    std::ofstream(at(".other.wav.old-Zz99Yy")) << "previous other";
    std::ofstream(at(".live.wav.old-Live00")) << "previous live";
    // Names of the folder itself, which no file has: no backup of one.
    std::ofstream(at("...old-Dot000")) << "not a backup";
    std::ofstream(at("....old-Dot001")) << "not a backup";
    const int live = ::open(at(".live.wav.old-Live00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_SH), 0);

    EXPECT_EQ(StagedFile::removeStale(folder.path.string(), "take.wav"), 1);
    EXPECT_EQ(contents(at("take.wav")), "previous take");
    EXPECT_EQ(StagedFile::removeStale(folder.path.string(), "take.mid"), 2);
    EXPECT_EQ(contents(at("take.mid")), "previous notes");
    EXPECT_EQ(contents(at("other.wav")), "newer");
    EXPECT_EQ(StagedFile::removeStale(folder.path.string()), 3);
    EXPECT_EQ(contents(at("other.wav")), "previous other");
    EXPECT_TRUE(std::filesystem::exists(at(".live.wav.old-Live00")));
    ::close(live);
    EXPECT_EQ(StagedFile::removeStale(folder.path.string()), 1);
    std::vector<std::string> names = folder.names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"live.wav", "other.wav", "take.mid", "take.wav"}));
}

namespace {

int killAtStep = -1;

void killAt(int step) {
    if (step == killAtStep) ::raise(SIGKILL);
}

// Commits `text` to every one of `paths` together in a child process killed at `step` of the
// commit; true when it ran to its end instead (no such step).
bool commitKilledAt(const std::vector<std::filesystem::path>& paths, const std::string& text, int step) {
    const pid_t child = ::fork();
    if (child == 0) {
        killAtStep = step;
        StagedFile::setCommitStepForTesting(killAt);
        std::vector<StagedFile> files(paths.size());
        std::vector<StagedFile*> all;
        const std::vector<std::uint8_t> bytes(text.begin(), text.end());
        for (std::size_t i = 0; i < paths.size(); ++i) {
            if (!files[i].open(paths[i].string()) || !files[i].write(bytes)) ::_exit(2);
            all.push_back(&files[i]);
        }
        std::string error;
        ::_exit(StagedFile::commitAll(all, error) ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A commit of several files killed at any step, then the next run's clean-up of those outputs
// (which may itself be killed while it commits): the outputs are one whole set, the previous one
// before the commit's last rename was made final, the new one after, and no staging name is left.
TEST(StagedFile, AKillAtAnyStepOfACommitLeavesOneWholeSet) {
    bool ranToItsEnd = false;
    for (int step = 0; !ranToItsEnd && step < 20; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        StagedFileTempFolder folder;
        const std::vector<std::filesystem::path> paths = {folder.path / "take.wav", folder.path / "take.mid",
                                                          folder.path / "take.plist"};
        std::ofstream(paths[0]) << "previous";
        std::ofstream(paths[1]) << "previous";  // take.plist is new to the set
        const auto set = [&] {
            std::string texts;
            for (const auto& path : paths) texts += (std::filesystem::exists(path) ? contents(path) : "-") + "/";
            return texts;
        };
        const auto cleanUp = [&] {
            for (const auto& path : paths) StagedFile::removeStale(folder.path.string(), path.filename().string());
        };
        ranToItsEnd = commitKilledAt(paths, "new", step);
        cleanUp();
        const std::string after = set();
        EXPECT_TRUE(after == "previous/previous/-/" || after == "new/new/new/") << after;
        // The set is final once every file is renamed (steps 1 to 3 rename them).
        if (step > 3) {
            EXPECT_EQ(after, "new/new/new/");
        }
        EXPECT_EQ(folder.names().size(), after == "new/new/new/" ? 3u : 2u);

        // The next commit killed between its first two renames goes back to what the clean-up left.
        EXPECT_FALSE(commitKilledAt(paths, "newer", 1));
        cleanUp();
        EXPECT_EQ(set(), after);
        EXPECT_EQ(folder.names().size(), after == "new/new/new/" ? 3u : 2u);
    }
    EXPECT_TRUE(ranToItsEnd);
}

TEST(StagedFile, StagingNames) {
    for (const char* name : {".a.tmp-XXXXXX", ".x y.aupreset.tmp-a1B2c3", "..tmp-000000", ".a.old-XXXXXX", ".b.wav.old-a1B2c3",
                             ".b.wav.set-a1B2c3"})
        EXPECT_TRUE(StagedFile::isStagingName(name)) << name;
    for (const char* name : {"a.tmp-XXXXXX", ".a.tmp-XXXXX", ".a.tmp-XXXXX!", "a.old-XXXXXX", ".a.new-XXXXXX", "preset.aupreset", ""})
        EXPECT_FALSE(StagedFile::isStagingName(name)) << name;
}

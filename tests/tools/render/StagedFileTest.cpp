/*
 * Checks a file that takes its final place only on commit. open creates a temporary file beside
 * the target, write fills it, and commit puts it in the target's place; destroying the object
 * without a commit removes the temporary file. Each test works in a folder of its own and looks at
 * the names left in it.
 */
#include "tools/render/StagedFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using render::StagedFile;

namespace {

// mkdtemp overwrites the XXXXXX in the buffer it is given, so the pattern must be a writable
// string. The destructor clears the folder even when a failed ASSERT leaves the test early.
struct TempFolder {
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "staged-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    // Names that begin with a dot are listed too, so a temporary file left behind is seen.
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
    TempFolder folder;
    const std::filesystem::path path = folder.path / "out.bin";
    // The stream is a temporary object: it is flushed and closed at the end of this statement,
    // before the staged file comes in.
    std::ofstream(path) << "old";
    StagedFile file;
    ASSERT_TRUE(file.open(path.string())) << file.error();
    ASSERT_TRUE(file.write(kBytes));
    // Written but not committed: a reader of the target still gets the old content.
    EXPECT_EQ(contents(path), "old");
    EXPECT_EQ(file.temporaryPath().find((folder.path / ".out.bin.tmp-").string()), 0u) << file.temporaryPath();
    ASSERT_TRUE(file.commit()) << file.error();
    EXPECT_EQ(contents(path), "new");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.bin"});
    EXPECT_FALSE(file.isOpen());
}

TEST(StagedFile, DestructionWithoutCommitRemovesTheTemporaryFile) {
    TempFolder folder;
    const std::filesystem::path path = folder.path / "out.bin";
    {
        StagedFile file;
        ASSERT_TRUE(file.open(path.string()));
        ASSERT_TRUE(file.write(kBytes));
        // The single entry is the temporary file; the target does not exist yet.
        EXPECT_EQ(folder.names().size(), 1u);
    }
    EXPECT_TRUE(folder.names().empty());
}

TEST(StagedFile, NewFilesAreReadableByAll) {
    TempFolder folder;
    const std::filesystem::path path = folder.path / "out.bin";
    StagedFile file;
    ASSERT_TRUE(file.open(path.string()));
    ASSERT_TRUE(file.commit());
    // Temporary files are commonly created for their owner alone, so the permissions of the
    // committed file need a check of their own.
    const auto perms = std::filesystem::status(path).permissions();
    EXPECT_NE(perms & std::filesystem::perms::others_read, std::filesystem::perms::none);
}

TEST(StagedFile, FailuresSayWhyAndUseNoDescriptor) {
    TempFolder folder;
    StagedFile file;
    EXPECT_FALSE(file.open((folder.path / "missing" / "out.bin").string()));
    EXPECT_NE(file.error().find("No such file or directory"), std::string::npos) << file.error();
    EXPECT_EQ(file.descriptor(), -1);
    // After a failed open both calls report failure instead of using the descriptor -1, and commit
    // gives its own reason.
    EXPECT_FALSE(file.write(kBytes));
    EXPECT_FALSE(file.commit());
    EXPECT_NE(file.error().find("not open"), std::string::npos) << file.error();
    EXPECT_TRUE(folder.names().empty());
}

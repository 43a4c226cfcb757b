// The factory preset generator run as a user runs it: help, mistyped options and a named folder.
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/wait.h>

namespace {

// googletest builds a new fixture for each test, so every test starts with its own empty folder.
class MakeFactoryPresetsProgram : public ::testing::Test {
protected:
    MakeFactoryPresetsProgram() : folder(test_support::makeTemporaryFolder("factory-presets")) {}
    ~MakeFactoryPresetsProgram() override {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // Runs the program in the test's folder; its exit status, its output kept (the log lives beside it).
    int run(const std::string& arguments) {
        // Kept outside the folder so that the tests can demand that the folder is empty after a
        // run.
        const std::string log = folder + ".log";
        // The cd happens in the child shell, so the test's own working directory does not change.
        // The program's path must therefore not be relative to that directory. The arguments are
        // left unquoted so that the shell splits "one two" into two.
        const std::string command = "cd '" + folder + "' && " + std::string(MAKE_FACTORY_PRESETS_PROGRAM) + " " + arguments +
                                    " >'" + log + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(log);
        output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::filesystem::remove(log);
        // The raw status packs the exit code together with other bits, so it has to be unpacked.
        // The -1 for anything but a normal exit matches no expected status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The order of the names is unspecified, so callers must not rely on it.
    std::vector<std::string> entries(const std::string& at) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(at)) names.push_back(e.path().filename().string());
        return names;
    }

    std::string folder;
    std::string output;
};

TEST_F(MakeFactoryPresetsProgram, HelpAndUnknownOptionsWriteNothing) {
    const struct {
        const char* arguments;
        int status;
        const char* says;
    } cases[] = {
        {"--help", 0, "usage:"},
        {"-h", 0, "usage:"},
        {"--bogus", 2, "unknown option '--bogus'"},
        {"", 2, "usage:"},
        {"one two", 2, "usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        EXPECT_EQ(run(c.arguments), c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        // The folder is shared by all the cases, so a file left by one would fail the later ones
        // too.
        EXPECT_TRUE(entries(folder).empty());
    }
}

TEST_F(MakeFactoryPresetsProgram, PresetsAreWrittenIntoTheNamedFolderAlone) {
    ASSERT_EQ(run("out"), 0) << output;
    // The relative name resolves inside the test's folder, and a stray file beside "out" would
    // fail this comparison.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"out"});
    const auto presets = entries(folder + "/out");
    EXPECT_FALSE(presets.empty());
    for (const std::string& name : presets) EXPECT_TRUE(name.starts_with("[FACTORY]_") && name.ends_with(".aupreset")) << name;
}

}  // namespace

// Every program that links the test support runs with a home root of its own, made at start-up
// and removed at exit: a test that sets no temporary home of its own still never writes into the
// real one, and test programs running side by side never share a file.
#include "tests/support/TemporaryFolder.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class ScratchHome {
public:
    ScratchHome() {
        path_ = test_support::makeTemporaryFolder("tessaryn-run");
        if (!path_.empty()) ::setenv("TESSARYN_HOME", path_.c_str(), 1);
    }
    ~ScratchHome() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

private:
    std::string path_;
};

const ScratchHome scratchHome;

}  // namespace

// Every program that links the test support runs with a home root of its own, made at start-up
// and removed at exit: a test that sets no temporary home of its own still never writes into the
// real one, and test programs running side by side never share a file.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class ScratchHome {
public:
    ScratchHome() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tessaryn-run-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (::mkdtemp(buffer.data()) == nullptr) return;
        path_ = buffer.data();
        ::setenv("TESSARYN_HOME", path_.c_str(), 1);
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

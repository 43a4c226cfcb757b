// A throw-away home root for one test: a fresh folder set as $TESSARYN_HOME and as the path
// override, removed with everything in it afterwards. Tests never touch the real home.
#pragma once

#include "platform/foundation/Paths.h"
#include "platform/runtime/Diagnostics.h"
#include "tests/support/TemporaryFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace foundation_test {

class TemporaryHome {
public:
    TemporaryHome() {
        path_ = test_support::makeTemporaryFolder("tessaryn-home");
        if (const char* previous = std::getenv("TESSARYN_HOME")) previous_ = previous;
        plat::Paths::setHomeRoot(path_);
        plat::Paths::setTemporaryDirectory(path_ + "/tmp");
        ::setenv("TESSARYN_HOME", path_.c_str(), 1);
    }
    ~TemporaryHome() {
        plat::Paths::setHomeRoot(std::nullopt);
        plat::Paths::setTemporaryDirectory(std::nullopt);
        if (previous_) ::setenv("TESSARYN_HOME", previous_->c_str(), 1);
        else ::unsetenv("TESSARYN_HOME");
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> previous_;  // the program's own scratch home
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Diagnostics posted since the last call.
inline std::vector<std::string> takeDiagnostics() {
    std::vector<std::string> lines;
    auto previous = plat::Diagnostics::setSink([&](const std::string& s) { lines.push_back(s); });
    plat::Diagnostics::drain();
    plat::Diagnostics::setSink(previous);
    return lines;
}

}  // namespace foundation_test

// A fresh, empty folder under $TMPDIR (else /tmp) named <prefix>-XXXXXX; empty when none could be made.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

inline std::string makeTemporaryFolder(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    return ::mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
}

}  // namespace test_support

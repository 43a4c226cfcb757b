// File coordination: runs an accessor while holding a per-path lock, shared for readers and
// exclusive for writers, so coordinated reads and writes of one file never interleave across
// threads. The item is named by a file URL ("file://" + escaped path) or an absolute path; the
// accessor receives the same string. A coordination that fails returns an error and does not
// run the accessor.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace plat {

class FileCoordinator {
public:
    // Option values as the platform numbers them.
    enum ReadingOptions : unsigned { ReadingWithoutChanges = 1 };
    enum WritingOptions : unsigned {
        WritingForDeleting = 1,
        WritingForMoving = 2,
        WritingForMerging = 4,
        WritingForReplacing = 8,
    };

    using Accessor = std::function<void(const std::string& url)>;

    // Both return nullopt when the accessor ran, else the error's description. Errors: an empty
    // or relative path, a file URL with malformed escapes or NUL.
    std::optional<std::string> coordinateReading(const std::string& url, unsigned options, const Accessor& accessor);
    std::optional<std::string> coordinateWriting(const std::string& url, unsigned options, const Accessor& accessor);

    // While set, every coordination fails with this description (tests of error paths).
    static void setFailureForTesting(std::optional<std::string> description);

private:
    std::optional<std::string> coordinate(const std::string& url, bool exclusive, const Accessor& accessor);
};

}  // namespace plat

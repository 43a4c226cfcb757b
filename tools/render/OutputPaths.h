// The files one render reads and writes, checked against each other before anything is done:
// two outputs that are one file would overwrite each other, and an output that is an input
// would destroy it. Paths are compared by what they resolve to (links, "..", hard links), not
// by their text. A character device such as /dev/null may take several outputs.
#pragma once

#include <string>
#include <vector>

namespace render {

struct NamedPath {
    std::string option;  // how the user named it: "OUTPUT.wav", "--midi-out", ...
    std::string path;    // empty: not given
};

class OutputPaths {
public:
    // An error naming both options when two outputs, or an output and an input, are one file;
    // empty when they are all distinct. `sameAllowed` lists (output option, input option) pairs
    // that may be one file because the input is read whole before the output is written.
    static std::string check(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                             const std::vector<std::pair<std::string, std::string>>& sameAllowed = {});

    // What a path resolves to: "dev:inode" of an existing file, else its absolute form with
    // links of the existing folders resolved. Empty for a character device.
    static std::string identity(const std::string& path);
};

}  // namespace render

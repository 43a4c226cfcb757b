/*
 * Decides whether the files named for one render collide. The check takes the outputs in order,
 * reduces each path to an identity string, and compares it first with the outputs already accepted
 * and then with the inputs. The first clash ends the check and becomes the error text.
 */
#include "tools/render/OutputPaths.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

namespace render {

std::string OutputPaths::identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISCHR(st.st_mode)) return {};
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    // stat failed, as it does for an output not yet created, so the resolved path text serves
    // instead. The prefix keeps it from equalling a device and inode pair.
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return "path:" + (ec ? path : resolved.lexically_normal().string());
}

std::string OutputPaths::check(const std::vector<NamedPath>& outputs, const std::vector<NamedPath>& inputs,
                               const std::vector<std::pair<std::string, std::string>>& sameAllowed) {
    struct Seen {
        const NamedPath* named;
        std::string id;
    };
    std::vector<Seen> seen;
    for (const NamedPath& output : outputs) {
        if (output.path.empty()) continue;
        const std::string id = identity(output.path);
        // A character device has no identity to compare, so it is never recorded and cannot clash.
        if (id.empty()) continue;
        for (const Seen& other : seen)
            if (other.id == id)
                return other.named->option + " and " + output.option + " name the same file ('" + output.path +
                       "'); give each output its own file";
        for (const NamedPath& input : inputs) {
            if (input.path.empty() || identity(input.path) != id) continue;
            const auto allowed = std::make_pair(output.option, input.option);
            // Skips only this input; the remaining inputs are still compared.
            if (std::find(sameAllowed.begin(), sameAllowed.end(), allowed) != sameAllowed.end()) continue;
            return output.option + " names the input " + input.option + " ('" + output.path +
                   "'); writing it would destroy the input";
        }
        seen.push_back({&output, id});
    }
    return {};
}

}  // namespace render

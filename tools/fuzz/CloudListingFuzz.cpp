// Any bytes as the entries of the cloud preset folder: files, folders, links, FIFOs and staging
// files, some of them held by a live writer. The unit's listing never shows a staging file, shows
// every other entry, and removes only the staging files no writer holds. Input: entries of a kind
// byte, a name length and a name.
#include "audiounit/TZ1Unit.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StagedFile.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

enum Kind { kFile, kFolder, kLink, kFifo, kStaleStaging, kLiveStaging, kKinds };

struct Cloud {
    std::shared_ptr<TZ1Unit> unit;
    fs::path folder;
};

Cloud& cloud() {
    static Cloud c = [] {
        Cloud made;
        plat::Diagnostics::setSink([](const std::string&) {});
        // the cloud is there while its container is
        fs::create_directories(plat::Paths::homeRoot() + "/Ubiquity/Documents/Presets");
        plat::ComponentRegistry& registry = plat::ComponentRegistry::shared();
        TZ1Unit::registerComponent(registry);
        made.unit = std::dynamic_pointer_cast<TZ1Unit>(registry.instantiate(TZ1Unit::kComponentDescription).unit);
        if (!made.unit || !made.unit->setStorageLocation(QXAudioUnit::kCloudStorage)) std::abort();
        const auto url = QXAudioUnit::iCloudBaseFolder();
        const auto path = url ? plat::pathFromFileURLString(*url) : std::nullopt;
        if (!path) std::abort();
        made.folder = *path;
        for (const auto& entry : fs::directory_iterator(made.folder)) fs::remove_all(entry.path());
        return made;
    }();
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Cloud& c = cloud();
    std::set<std::string> shown, stale, live;  // listed; removed; kept unlisted
    std::vector<int> held;
    std::size_t at = 0;
    for (int entries = 0; entries < 12 && at + 2 <= size; ++entries) {
        const Kind kind = static_cast<Kind>(data[at] % kKinds);
        const std::size_t length = std::min<std::size_t>(data[at + 1] % 40, size - at - 2);
        std::string name(reinterpret_cast<const char*>(data + at + 2), length);
        at += 2 + length;
        std::replace(name.begin(), name.end(), '/', '_');
        std::replace(name.begin(), name.end(), '\0', '_');
        if (kind == kStaleStaging || kind == kLiveStaging) name = "." + name + ".tmp-" + std::to_string(100000 + entries);
        if (name.empty() || name == "." || name == ".." || shown.count(name) || stale.count(name) || live.count(name))
            continue;
        // A previous file a commit kept (".old-") or a set's record (".set-") may be put back over
        // its file rather than only removed: the staged-file tests follow those.
        if (plat::StagedFile::isStagingName(name) && name.compare(name.size() - 11, 5, ".tmp-") != 0) continue;
        const fs::path path = c.folder / name;
        std::error_code ec;
        switch (kind) {
            case kFile:
            case kStaleStaging: std::ofstream(path) << "x"; break;
            case kFolder: fs::create_directory(path, ec); break;
            case kLink: fs::create_symlink(c.folder / "elsewhere", path, ec); break;
            case kFifo: ::mkfifo(path.c_str(), 0600); break;
            case kLiveStaging: {
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
                if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) std::abort();
                held.push_back(fd);
                break;
            }
            case kKinds: break;
        }
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        // A regular staging file no writer holds goes; any other staging entry stays unlisted.
        if (!plat::StagedFile::isStagingName(name))
            shown.insert(name);
        else if (S_ISREG(st.st_mode) && kind != kLiveStaging)
            stale.insert(name);
        else
            live.insert(name);
    }

    const auto listed = c.unit->presetFilesPaths();
    if (!listed) std::abort();
    const std::set<std::string> names(listed->begin(), listed->end());
    if (names != shown) std::abort();
    for (const std::string& name : live)
        if (!fs::exists(fs::symlink_status(c.folder / name))) std::abort();
    for (const std::string& name : stale)
        if (fs::exists(fs::symlink_status(c.folder / name))) std::abort();
    for (const std::string& name : shown)
        if (!fs::exists(fs::symlink_status(c.folder / name))) std::abort();

    for (const int fd : held) ::close(fd);
    for (const auto& entry : fs::directory_iterator(c.folder)) fs::remove_all(entry.path());
    plat::Diagnostics::drain();
    return 0;
}

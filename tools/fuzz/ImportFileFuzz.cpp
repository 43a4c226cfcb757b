// Any bytes as a file of some kind handed to the import: a regular file, a link to one, a folder, a
// FIFO, a file past the reader's limit, a dangling link or a link to a folder. Only a regular file
// within the limit may be stored, nothing blocks, every refusal says why, the file handed over is
// left as it was, and what is stored is a user preset. Input: kind, name length, name, contents.
#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

enum Kind { kRegular, kLink, kFolder, kFifo, kBig, kDangling, kLinkToFolder, kKinds };

struct Place {
    fs::path folder;
    plat::UserDefaults* suite = nullptr;
};

Place& place() {
    static Place p = [] {
        Place made;
        plat::Diagnostics::setSink([](const std::string&) {});
        made.folder = fs::temp_directory_path() / ("tessaryn-fuzz-import-" + std::to_string(::getpid()));
        fs::remove_all(made.folder);
        fs::create_directories(made.folder / "files");
        made.suite = plat::UserDefaults::suite("fuzz.import");
        if (!made.suite) std::abort();
        return made;
    }();
    return p;
}

std::string fileContents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Place& p = place();
    const std::uint8_t control = data[0];
    const Kind kind = static_cast<Kind>(control % kKinds);
    const std::size_t nameLength = std::min<std::size_t>(data[1] % 48, size - 2);
    std::string name(reinterpret_cast<const char*>(data + 2), nameLength);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        name = "p";
    if (control & 0x80) name += ".aupreset";
    const std::string contents(reinterpret_cast<const char*>(data + 2 + nameLength), size - 2 - nameLength);

    const fs::path path = p.folder / name;
    const fs::path target = p.folder / "files" / "target";
    std::error_code ec;
    switch (kind) {
        case kRegular:
        case kBig: {
            std::ofstream(path, std::ios::binary) << contents;
            // past the limit without writing it: a sparse tail
            if (kind == kBig) fs::resize_file(path, plat::PropertyList::kMaxInputBytes + 1 + contents.size(), ec);
            break;
        }
        case kLink:
            std::ofstream(target, std::ios::binary) << contents;
            fs::create_symlink(target, path, ec);
            break;
        case kFolder: fs::create_directory(path, ec); break;
        case kFifo:
            if (::mkfifo(path.c_str(), 0600) != 0) std::abort();
            break;
        case kDangling: fs::create_symlink(p.folder / "files" / "nowhere", path, ec); break;
        case kLinkToFolder: fs::create_symlink(p.folder / "files", path, ec); break;
        case kKinds: break;
    }
    if (ec) std::abort();
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) std::abort();

    const QXAudioUnit::PresetImport imported = QXAudioUnit::importPresetFile(path.string(), 0, p.suite);
    if (imported) {
        if (kind != kRegular) std::abort();
        if (QXAudioUnit::isFactoryPresetName(imported.preset->name)) std::abort();
        const auto presets = p.suite->dictionaryForKey(QXAudioUnit::kPresetsKey);
        if (!presets || !presets->contains(imported.preset->name)) std::abort();
    } else if (imported.error.empty()) {
        std::abort();
    }
    // The file handed over is left where and as it was.
    struct stat after {};
    if (::lstat(path.c_str(), &after) != 0 || after.st_ino != before.st_ino || after.st_mode != before.st_mode ||
        after.st_size != before.st_size)
        std::abort();
    if (kind == kRegular && fileContents(path) != contents) std::abort();

    p.suite->removeObject(QXAudioUnit::kPresetsKey);
    fs::remove(path, ec);
    fs::remove(target, ec);
    plat::Diagnostics::drain();
    return 0;
}

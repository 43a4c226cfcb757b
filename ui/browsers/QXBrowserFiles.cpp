/*
 * Small helpers the preset browsers share for paths, file opening, importing and name checking.
 * presetNameRefusal goes from specific tests to general ones, so the first that fails decides the
 * wording the user reads. The functions keep no state between calls.
 */
#include "ui/browsers/QXBrowserFiles.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/ui/controller/DocumentPickerViewController.h"

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace QXBrowserFiles {

// A path that ends in '/' gives an empty string, which createZipFileAtPath relies on to refuse a
// path without a file name.
std::string lastPathComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int openRegularFile(const std::string& path, bool followLinks, std::string& error, struct stat* info) {
    // O_NOFOLLOW makes open fail when the last component is a symbolic link; links among the
    // folders before it are still followed.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    // The check runs on the open descriptor, not on the path, so it describes the very file the
    // caller will read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return -1;
    }
    if (info) *info = st;
    return fd;
}

void presentImportPicker(plat::ViewController& from, std::vector<std::string> types, plat::DocumentPickerDelegate* delegate) {
    auto picker = std::make_shared<plat::DocumentPickerViewController>(std::move(types), plat::DocumentPickerMode::import);
    picker->setAllowsMultipleSelection(true);
    picker->setDelegate(delegate);
    from.present(picker, true);
}

bool hasVisibleCharacter(const std::string& text) { return QXAudioUnit::hasVisibleCharacter(text); }

std::optional<std::string> presetNameRefusal(const std::string& typed, const std::string& fullName) {
    if (typed.empty()) return "A preset name may not be empty.";
    if (typed.find('/') != std::string::npos) return "A preset name may not contain \"/\".";
    if (std::any_of(typed.begin(), typed.end(), [](char c) {
            // char may be signed: without the cast, UTF-8 bytes from 0x80 up would be negative and
            // count as below 0x20.
            const auto u = static_cast<unsigned char>(c);
            return u < 0x20 || u == 0x7F;
        }))
        return "A preset name may not contain control characters.";
    if (typed == "." || typed == "..") return "A preset name may not be \".\" or \"..\".";
    if (!plat::isValidUTF8(typed)) return "A preset name must be readable text.";
    if (!hasVisibleCharacter(typed)) return std::string(QXAudioUnit::kNoVisibleCharacterRefusal);
    if (QXAudioUnit::isValidPresetName(fullName) && plat::isValidUTF8(fullName)) return std::nullopt;
    // What is left is the length: the file name holds the marker, category and extension too.
    constexpr std::size_t kFileNameBytes = 255;
    // Bytes the typed part cannot use: 300 typed bytes in a fullName of 307 give 7 plus the
    // extension, leaving 248 minus the extension. The min keeps the unsigned subtraction from
    // wrapping should typed be the longer one.
    const std::size_t around = fullName.size() - std::min(fullName.size(), typed.size()) + QXAudioUnit::kPresetFileExtension.size();
    if (fullName.size() + QXAudioUnit::kPresetFileExtension.size() > kFileNameBytes) {
        const std::size_t most = kFileNameBytes > around ? kFileNameBytes - around : 0;
        return "This name is too long: here a preset name may have at most " + std::to_string(most) +
               " characters (accented letters and symbols count two or more).";
    }
    return "No preset file can have this name.";
}

}  // namespace QXBrowserFiles

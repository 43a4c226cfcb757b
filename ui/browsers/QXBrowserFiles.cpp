#include "ui/browsers/QXBrowserFiles.h"

#include "platform/ui/controller/DocumentPickerViewController.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace QXBrowserFiles {

std::string lastPathComponent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int openRegularFile(const std::string& path, bool followLinks, std::string& error, struct stat* info) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return -1;
    }
    struct stat st {};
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

}  // namespace QXBrowserFiles

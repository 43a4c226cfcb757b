/*
 * Takes an flock on the folder's own descriptor and keeps the descriptor open for as long as the
 * object lives. A per-thread list of locked folders lets a nested object on the same thread skip
 * the system lock, matching the folder by its exact string.
 */
#include "platform/foundation/FolderLock.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

// The folders whose lock this thread holds (a second descriptor would wait for the first).
std::vector<std::string>& heldByThisThread() {
    thread_local std::vector<std::string> held;
    return held;
}

}  // namespace

FolderLock::FolderLock(const std::string& folder) {
    std::vector<std::string>& held = heldByThisThread();
    if (std::find(held.begin(), held.end(), folder) != held.end()) {
        nested_ = true;
        return;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    // A signal can interrupt the wait with EINTR, which is no failure, so the call is repeated.
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return;
    }
    fd_ = fd;
    folder_ = folder;
    held.push_back(folder);
}

FolderLock::~FolderLock() {
    // A nested object has no descriptor and so leaves the outer lock and its list entry alone.
    if (fd_ < 0) return;
    std::vector<std::string>& held = heldByThisThread();
    if (const auto it = std::find(held.begin(), held.end(), folder_); it != held.end()) held.erase(it);
    ::close(fd_);
}

}  // namespace plat

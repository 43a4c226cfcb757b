/*
 * Moves a file through open, any number of writes and commit, with fd_ and temporary_ recording
 * what still has to be cleaned up. A failed write, or a commit that fails on an open file, removes
 * the temporary file, so the caller must start again with open(). Destruction and reopening go
 * through abandon(), which does nothing when no file is pending.
 */
#include "tools/render/StagedFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

StagedFile::~StagedFile() { abandon(); }

bool StagedFile::open(const std::string& destination) {
    abandon();
    error_.clear();
    destination_ = destination;
    const std::filesystem::path path(destination);
    if (destination.empty() || !path.has_filename()) return fail("no file name", 0);
    struct stat existing {};
    const bool exists = ::stat(destination.c_str(), &existing) == 0;
    // Found before any work is done, not when the rename fails at the end.
    if (exists && S_ISDIR(existing.st_mode)) return fail("is a folder", 0);

    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Hidden and in the same folder, so the rename stays within one file system.
    std::string temp = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
    // mkostemp replaces the X characters in place, so temp holds the real name only after this
    // call.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return fail("cannot create a file there", errno);
    fd_ = fd;
    temporary_ = std::move(temp);
    // A replaced file keeps its permissions; a new one is readable by all, as files normally are.
    const mode_t mode = exists ? (existing.st_mode & 07777) : 0644;
    if (::fchmod(fd_, mode) != 0) {
        // Saved first, because the close and unlink in abandon() may change errno.
        const int err = errno;
        abandon();
        return fail("cannot set permissions", err);
    }
    return true;
}

bool StagedFile::write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0) return fail("not open", 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            abandon();
            return fail("cannot write", err);
        }
        // write() may take fewer bytes than asked, so the loop goes on from the first byte not yet
        // taken.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool StagedFile::commit() {
    if (fd_ < 0) return fail("not open", 0);
    int err = 0;
    const char* what = nullptr;
    // The data is flushed before the rename, so the destination name is not given to contents that
    // failed to reach storage.
    if (::fsync(fd_) != 0) {
        err = errno;
        what = "cannot flush";
    }
    const int fd = fd_;
    // Cleared before closing, so a later abandon() cannot close the same descriptor number twice.
    fd_ = -1;
    // The close runs even after a failed flush, but the first error is the one reported.
    if (::close(fd) != 0 && !what) {
        err = errno;
        what = "cannot close";
    }
    if (!what && ::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        err = errno;
        what = "cannot replace";
    }
    if (what) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return fail(what, err);
    }
    temporary_.clear();
    return true;
}

void StagedFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

bool StagedFile::fail(const char* what, int err) {
    error_ = "cannot write '" + destination_ + "': " + what;
    if (err != 0) error_ += std::string(" (") + std::strerror(err) + ")";
    return false;
}

}  // namespace render

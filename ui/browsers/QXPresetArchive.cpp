/*
 * Builds a zip in a temporary file next to the destination and gives it the final name by a
 * rename, so a reader of the destination finds either the old archive or the complete new one.
 * createZipFileAtPath owns the zip handle and the temporary file, and lends the handle to
 * presetArchiveAddFile once per input. The first failure stops the packing and its message is the
 * one kept.
 */
#include "ui/browsers/QXPresetArchive.h"

#include "ui/browsers/QXBrowserFiles.h"

#include <zip.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QXPresetArchive {
namespace {

// "Version made by": high byte 3 = UNIX, so readers take the mode from the external attributes.
constexpr uLong kPresetArchiveMadeByUnix = (3u << 8) | 20u;
constexpr std::size_t kPresetArchiveChunk = 64 * 1024;

// Gives "." for "a.zip", "/" for "/a.zip" and "/x" for "/x/a.zip", so the temporary file can go
// into the destination's own folder.
std::string presetArchiveFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Adds one regular file; false with error set otherwise.
bool presetArchiveAddFile(zipFile zip, const std::string& path, std::string& error) {
    struct stat st {};
    const int fd = QXBrowserFiles::openRegularFile(path, false, error, &st);
    if (fd < 0) return false;
    zip_fileinfo info{};
    std::tm local{};
    const std::time_t mtime = st.st_mtime;
    ::localtime_r(&mtime, &local);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    // tm_year counts from 1900 and the archive gets the full year: 124 becomes 2024.
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    // A regular file with mode 0644 has st_mode 0x81A4, stored here as 0x81A40000.
    info.external_fa = (static_cast<uLong>(st.st_mode) & 0xFFFFu) << 16;
    const std::string name = QXBrowserFiles::lastPathComponent(path);
    // In a zip, a 32-bit size of 0xFFFFFFFF says that the real size is in a zip64 record, so files
    // from that size on need the zip64 form.
    const bool zip64 = st.st_size >= 0xFFFFFFFFll;
    // Negative window bits ask zlib for raw deflate data without a zlib header, as zip entries
    // need.
    if (zipOpenNewFileInZip4_64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                kPresetArchiveMadeByUnix, 0, zip64 ? 1 : 0) != ZIP_OK) {
        ::close(fd);
        error = "cannot add " + name + " to the archive";
        return false;
    }
    std::vector<unsigned char> buffer(kPresetArchiveChunk);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal can interrupt the read before any byte arrives; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ok = false;
            break;
        }
        if (n == 0) break;
        if (zipWriteInFileInZip(zip, buffer.data(), static_cast<unsigned>(n)) != ZIP_OK) {
            error = "cannot write " + name + " into the archive";
            ok = false;
            break;
        }
    }
    ::close(fd);
    // The close stands before ok in the condition so that it also runs after a failed read or
    // write; ok only keeps the earlier message from being replaced.
    if (zipCloseFileInZip(zip) != ZIP_OK && ok) {
        error = "cannot finish " + name + " in the archive";
        ok = false;
    }
    return ok;
}

}  // namespace

bool createZipFileAtPath(const std::string& archivePath, const std::vector<std::string>& files, std::string& error) {
    const std::string base = QXBrowserFiles::lastPathComponent(archivePath);
    if (base.empty() || base == "." || base == "..") {
        error = "no archive name in " + archivePath;
        return false;
    }
    // mkstemp fills in the X's inside this string. Staying in the same folder keeps the later
    // rename within one file system, which rename requires.
    std::string staged = presetArchiveFolder(archivePath) + "/." + base + ".XXXXXX";
    const int fd = ::mkstemp(staged.data());
    if (fd < 0) {
        error = "cannot create the archive beside " + archivePath + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    zipFile zip = zipOpen64(staged.c_str(), APPEND_STATUS_CREATE);
    if (!zip) {
        ::unlink(staged.c_str());
        error = "cannot open the archive " + staged;
        return false;
    }
    bool ok = true;
    for (const std::string& file : files) {
        if (!presetArchiveAddFile(zip, file, error)) {
            ok = false;
            break;
        }
    }
    // zipClose writes the central directory and frees the handle, so it has to run even when a
    // file failed, and before the rename.
    if (zipClose(zip, nullptr) != ZIP_OK && ok) {
        error = "cannot close the archive";
        ok = false;
    }
    if (ok) {
        // The whole archive reaches the disk before it takes the name.
        const int sync = ::open(staged.c_str(), O_RDONLY | O_CLOEXEC);
        if (sync >= 0) {
            ::fsync(sync);
            ::close(sync);
        }
        if (::rename(staged.c_str(), archivePath.c_str()) != 0) {
            error = "cannot move the archive into place: " + std::string(std::strerror(errno));
            ok = false;
        }
    }
    if (!ok) ::unlink(staged.c_str());
    return ok;
}

}  // namespace QXPresetArchive

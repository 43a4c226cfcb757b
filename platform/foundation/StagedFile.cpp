#include "platform/foundation/StagedFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

std::string folderOf(const std::string& path) {
    const std::filesystem::path p(path);
    return p.has_parent_path() ? p.parent_path().string() : std::string(".");
}

// Makes renames in the folder durable; a folder that cannot be synced does not undo a write.
void syncFolder(const std::string& path) {
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    ::fsync(dir);
    ::close(dir);
}

constexpr std::size_t kNameMax = 255;      // bytes in one file name
constexpr std::string_view kRandomPart = "XXXXXX";

// A hidden name beside `file` for a file of `kind` ("tmp", "old"): "." + the name + "." + kind + "-"
// + six random characters, the name cut (on a character boundary) so the whole fits in a file name.
std::string hiddenNameFor(const std::filesystem::path& file, std::string_view kind) {
    std::string name = file.filename().string();
    const std::size_t room = kNameMax - (1 + 1 + kind.size() + 1 + kRandomPart.size());
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + "." + std::string(kind) + "-" + std::string(kRandomPart);
}

// A hard link to a file under a hidden name beside it, kept while several files are replaced.
// A regular file's link holds a shared lock until it is released, so removeStale() leaves it.
struct Backup {
    std::string path;  // empty: there was no file before, or no link could be made
    std::string setLink;  // the link to its set's record beside it, when made
    int lock = -1;
    void release() {
        if (!path.empty()) ::unlink(path.c_str());
        if (!setLink.empty()) ::unlink(setLink.c_str());
        if (lock >= 0) ::close(lock);
        path.clear();
        setLink.clear();
        lock = -1;
    }
};

StagedFile::CommitStepHook commitStepHook = nullptr;

void commitStep(int step) {
    if (commitStepHook) commitStepHook(step);
}

// ".NAME.old-XXXXXX" -> ".NAME.set-XXXXXX": the link beside a backup to the record of its set.
std::string setLinkOf(const std::string& backupPath) {
    std::string link = backupPath;
    link.replace(link.size() - kRandomPart.size() - 4, 3, "set");
    return link;
}

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    return ec ? path : whole.lexically_normal().string();
}

// The record of one commitAll() of several files, a hidden ".NAME.set-XXXXXX" beside the first:
// while it exists the set is being replaced, and a kill leaves the previous set to be put back;
// its removal is the one step after which the set is the new one and the backups are stale.
// It lists each file: its backup (or none: there was no file before), its destination, and the
// device and inode of the new file. Beside each backup a symbolic link named after it points to
// the record, so a backup in any folder tells which way its set went.
struct SetRecord {
    std::string path;
    int lock = -1;  // shared while the commit lives, so removeStale() leaves it

    bool make(const std::string& first, const std::vector<StagedFile*>& files, std::vector<Backup>& backups) {
        std::string text;
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (files[i]->isDirect()) continue;
            struct stat staged {};
            if (::lstat(files[i]->temporaryPath().c_str(), &staged) != 0) return false;
            text += (backups[i].path.empty() ? std::string() : absolutePath(backups[i].path)) + '\0' +
                    absolutePath(files[i]->destination()) + '\0' + std::to_string(staged.st_dev) + '\0' +
                    std::to_string(staged.st_ino) + '\0';
        }
        std::string name = (std::filesystem::path(folderOf(first)) / hiddenNameFor(first, "set")).string();
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return false;
        path = std::move(name);
        lock = fd;
        if (::flock(fd, LOCK_SH) != 0) return false;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd) != 0) return false;
        const std::string target = absolutePath(path);
        for (Backup& b : backups) {
            if (b.path.empty()) continue;
            const std::string link = setLinkOf(b.path);
            if (::symlink(target.c_str(), link.c_str()) != 0) return false;
            b.setLink = link;
            syncFolder(b.path);
        }
        syncFolder(path);
        return true;
    }
    // The set is the new one (or, after an undo, the previous one again): its backups are stale.
    void close() {
        if (!path.empty()) {
            ::unlink(path.c_str());
            syncFolder(path);
        }
        if (lock >= 0) ::close(lock);
        path.clear();
        lock = -1;
    }
};

// Puts back the set a record lists (a kill ended its commit before the record went): each backup
// over its destination, each new file of a destination that had none removed, then the record.
// Nothing while a live commit holds the record. Returns how many staging names went.
int recoverSet(const std::string& record) {
    const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return 0;
    }
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    std::vector<std::string> fields;
    for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
        fields.push_back(text.substr(at, end - at));
    int removed = 0;
    for (std::size_t i = 0; i + 4 <= fields.size(); i += 4) {
        const std::string& backup = fields[i];
        const std::string& destination = fields[i + 1];
        struct stat now {}, kept {};
        const bool there = ::lstat(destination.c_str(), &now) == 0;
        if (!backup.empty()) {
            if (::lstat(backup.c_str(), &kept) == 0) {
                const bool same = there && now.st_dev == kept.st_dev && now.st_ino == kept.st_ino;
                if (same ? ::unlink(backup.c_str()) == 0 : ::rename(backup.c_str(), destination.c_str()) == 0) ++removed;
                if (!same) syncFolder(destination);
            }
            if (::unlink(setLinkOf(backup).c_str()) == 0) ++removed;
        } else if (there && std::to_string(now.st_dev) == fields[i + 2] && std::to_string(now.st_ino) == fields[i + 3]) {
            // The new file of a destination the previous set did not have.
            ::unlink(destination.c_str());
            syncFolder(destination);
        }
    }
    if (::unlink(record.c_str()) == 0) ++removed;
    syncFolder(record);
    ::close(fd);
    return removed;
}

// A backup of the file at `path` under a fresh hidden name beside it; an empty one when none can be
// made (no file there, or a file system without hard links).
Backup backupLink(const std::string& path) {
    struct stat st {};
    // A symbolic link is kept as the link itself (link() does not follow it).
    if (::lstat(path.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) return {};
    const std::filesystem::path p(path);
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string name = (std::filesystem::path(folderOf(path)) / hiddenNameFor(p, "old")).string();
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return {};
        ::close(fd);
        ::unlink(name.c_str());
        if (::link(path.c_str(), name.c_str()) != 0) {
            if (errno != EEXIST) return {};
            continue;
        }
        Backup backup;
        backup.path = std::move(name);
        if (S_ISLNK(st.st_mode)) return backup;
        backup.lock = ::open(backup.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        struct stat held {}, named {};
        // Removed as stale between its link and the lock: make another.
        if (backup.lock >= 0 && ::flock(backup.lock, LOCK_SH) == 0 && ::fstat(backup.lock, &held) == 0 &&
            ::lstat(backup.path.c_str(), &named) == 0 && held.st_ino == named.st_ino && held.st_dev == named.st_dev)
            return backup;
        if (backup.lock >= 0) ::close(backup.lock);
    }
    return {};
}

enum class Backed { Restored, AlreadyThere, Kept };

// A previous file kept by a commitAll() that a kill ended: put back over its destination, so the
// set it belonged to is the previous one again (a destination not yet replaced is that file
// already, and the backup may go). A backup whose destination cannot be told or put back is kept.
Backed restoreBackup(const std::filesystem::path& backup, const struct stat& kept) {
    const std::string name = backup.filename().string();
    // ".NAME.old-XXXXXX"; a name cut to fit does not say its destination.
    const std::string destinationName = name.substr(1, name.size() - 1 - 5 - kRandomPart.size());
    if (name.size() >= kNameMax || hiddenNameFor(destinationName, "old").size() != name.size()) return Backed::Kept;
    // "." and ".." name no file: a name that says one is no file's backup.
    if (destinationName == "." || destinationName == "..") return Backed::AlreadyThere;
    const std::filesystem::path destination = backup.parent_path() / destinationName;
    struct stat now {};
    if (::lstat(destination.c_str(), &now) == 0 && now.st_dev == kept.st_dev && now.st_ino == kept.st_ino)
        return Backed::AlreadyThere;
    if (::rename(backup.c_str(), destination.c_str()) != 0) return Backed::Kept;
    syncFolder(destination.string());
    return Backed::Restored;
}

}  // namespace

StagedFile::~StagedFile() { abandon(); }

bool StagedFile::open(const std::string& destination) {
    abandon();
    error_.clear();
    destination_ = destination;
    direct_ = false;
    const std::filesystem::path path(destination);
    if (destination.empty() || !path.has_filename()) return fail("no file name", 0);
    struct stat existing {};
    const bool exists = ::stat(destination.c_str(), &existing) == 0;
    // Found before any work is done, not when the rename fails at the end.
    if (exists && S_ISDIR(existing.st_mode)) return fail("is a folder", 0);
    if (exists && S_ISCHR(existing.st_mode)) return openDirect("device", false);
    if (exists && S_ISFIFO(existing.st_mode)) return openDirect("FIFO", true);
    if (exists && !S_ISREG(existing.st_mode)) return fail("is not a regular file", 0);

    // Hidden and in the same folder, so the rename stays within one file system. The file is
    // locked while it is staged, so removeStale() can tell a live one from one a killed writer left.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = (std::filesystem::path(folderOf(destination)) / hiddenNameFor(path, "tmp")).string();
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return fail("cannot create a file there", errno);
        struct stat st {};
        // Removed as stale between its creation and the lock: make another.
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return fail("cannot create a file there", 0);
    lock_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // holds the lock after the file is closed for its rename
    fd_ = fd;
    temporary_ = std::move(temp);
    // A replaced file keeps its permissions; a new one is readable by all, as files normally are.
    const mode_t mode = exists ? (existing.st_mode & 07777) : 0644;
    if (::fchmod(fd_, mode) != 0) {
        const int err = errno;
        abandon();
        return fail("cannot set permissions", err);
    }
    return true;
}

bool StagedFile::openDirect(const char* kind, bool fifo) {
    // A FIFO is opened without waiting: with no reader the open fails at once instead of
    // blocking the program for ever.
    const int fd = ::open(destination_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (fifo ? O_NONBLOCK : 0));
    if (fd < 0) {
        const int err = errno;
        if (fifo && err == ENXIO) return fail("is a FIFO that no program reads", 0);
        return fail(kind[0] == 'F' ? "cannot open the FIFO" : "cannot open the device", err);
    }
    if (fifo) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    direct_ = true;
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
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool StagedFile::finishWriting() {
    if (written_) return true;
    if (fd_ < 0) return fail("not open", 0);
    int err = 0;
    const char* what = nullptr;
    // A device or FIFO takes no flush to disk.
    if (!direct_ && ::fsync(fd_) != 0) {
        err = errno;
        what = "cannot flush";
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && !what) {
        err = errno;
        what = "cannot close";
    }
    if (what) {
        abandon();
        return fail(what, err);
    }
    written_ = true;
    return true;
}

bool StagedFile::rename() {
    written_ = false;
    if (direct_) return true;
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        const int err = errno;
        abandon();
        return fail("cannot replace", err);
    }
    temporary_.clear();
    releaseLock();
    syncFolder(destination_);
    return true;
}

bool StagedFile::commit() {
    if (!finishWriting()) return false;
    return rename();
}

bool StagedFile::commitAll(std::span<StagedFile* const> files, std::string& error) {
    const auto abandonAll = [&] {
        for (StagedFile* f : files) f->abandon();
        return false;
    };
    for (StagedFile* f : files)
        if (!f->finishWriting()) {
            error = f->error();
            return abandonAll();
        }
    // Each previous file is kept under a second name until every rename has succeeded.
    struct Undo {
        std::string destination;
        Backup* backup;
    };
    std::vector<Undo> done;
    std::vector<Backup> backups;
    for (StagedFile* f : files) backups.push_back(f->direct_ ? Backup() : backupLink(f->destination_));
    // The record of the set, beside its first staged file: a kill before it goes leaves the
    // previous set to be put back, a kill after it the new set. Without one (a file system
    // without symbolic links), each backup alone is put back.
    SetRecord record;
    const std::vector<StagedFile*> all(files.begin(), files.end());
    const auto first = std::find_if(all.begin(), all.end(), [](const StagedFile* f) { return !f->direct_; });
    if (first != all.end() && !record.make((*first)->destination_, all, backups)) {
        for (Backup& b : backups) {
            if (!b.setLink.empty()) ::unlink(b.setLink.c_str());
            b.setLink.clear();
        }
        record.close();
    }
    int step = 0;
    commitStep(step++);
    bool ok = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        StagedFile* f = files[i];
        const std::string destination = f->destination_;
        const bool direct = f->direct_;
        if (!f->rename()) {
            error = f->error();
            ok = false;
            break;
        }
        if (!direct) done.push_back({destination, &backups[i]});
        commitStep(step++);
    }
    if (!ok) {
        for (auto it = done.rbegin(); it != done.rend(); ++it) {
            if (it->backup->path.empty())
                ::unlink(it->destination.c_str());
            else if (::rename(it->backup->path.c_str(), it->destination.c_str()) == 0)
                it->backup->path.clear();
        }
        abandonAll();
    }
    record.close();
    commitStep(step++);
    for (Backup& b : backups) {
        b.release();
        commitStep(step++);
    }
    return ok;
}

void StagedFile::setCommitStepForTesting(CommitStepHook hook) { commitStepHook = hook; }

void StagedFile::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    written_ = false;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    releaseLock();
}

void StagedFile::releaseLock() {
    if (lock_ >= 0) ::close(lock_);
    lock_ = -1;
}

bool StagedFile::isStagingName(std::string_view name) {
    // ".tmp-": a file being written; ".old-": the previous file kept while several are replaced;
    // ".set-": the record of such a set, or a link to it beside a backup.
    constexpr std::size_t tagSize = 5;
    if (name.size() < 1 + tagSize + kRandomPart.size() || name.front() != '.') return false;
    const std::string_view end = name.substr(name.size() - tagSize - kRandomPart.size());
    if (!end.starts_with(".tmp-") && !end.starts_with(".old-") && !end.starts_with(".set-")) return false;
    for (const char c : end.substr(tagSize))
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

int StagedFile::removeStale(const std::string& folder, const std::string& destinationName) {
    std::vector<std::string> prefixes;
    if (!destinationName.empty())
        for (const std::string_view kind : {"tmp", "old", "set"}) {
            prefixes.push_back(hiddenNameFor(destinationName, kind));
            prefixes.back().resize(prefixes.back().size() - kRandomPart.size());
        }
    const auto ofDestination = [&prefixes](const std::string& name) {
        return prefixes.empty() || std::any_of(prefixes.begin(), prefixes.end(), [&name](const std::string& prefix) {
                   return name.starts_with(prefix) && name.size() == prefix.size() + kRandomPart.size();
               });
    };
    std::error_code ec;
    std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec);
    if (ec) return 0;
    int removed = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const std::string name = it->path().filename().string();
        if (!isStagingName(name) || !ofDestination(name)) continue;
        const std::string path = it->path().string();
        const std::string_view tag = std::string_view(name).substr(name.size() - kRandomPart.size() - 5, 5);
        // A backup with a link to its set's record, the link, or the record: the set decides.
        const std::string setLink = tag == ".old-" ? setLinkOf(path) : path;
        struct stat entry {};
        if (tag != ".tmp-" && ::lstat(setLink.c_str(), &entry) == 0) {
            if (S_ISREG(entry.st_mode)) {
                removed += recoverSet(setLink);
                continue;
            }
            std::string record(PATH_MAX, '\0');
            const ssize_t size = S_ISLNK(entry.st_mode) ? ::readlink(setLink.c_str(), record.data(), record.size()) : -1;
            if (size <= 0) continue;
            record.resize(static_cast<std::size_t>(size));
            struct stat held {};
            if (::lstat(record.c_str(), &held) == 0) {
                removed += recoverSet(record);  // not yet committed: the previous set goes back
                continue;
            }
            // Committed: the set is the new one, and the backup and its link are stale.
            const std::string backup = path.substr(0, path.size() - kRandomPart.size() - 4) + "old-" +
                                       path.substr(path.size() - kRandomPart.size());
            if (::unlink(backup.c_str()) == 0) ++removed;
            if (::unlink(setLink.c_str()) == 0) ++removed;
            continue;
        }
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        // Only a regular file no live writer holds.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            const bool backup = name.compare(name.size() - kRandomPart.size() - 5, 5, ".old-") == 0;
            const Backed kept = backup ? restoreBackup(it->path(), st) : Backed::AlreadyThere;
            if (kept == Backed::Restored || (kept == Backed::AlreadyThere && ::unlink(path.c_str()) == 0)) ++removed;
        }
        ::close(fd);
    }
    return removed;
}

bool StagedFile::fail(const char* what, int err) {
    error_ = "cannot write '" + destination_ + "': " + what;
    if (err != 0) error_ += std::string(" (") + std::strerror(err) + ")";
    return false;
}

}  // namespace plat

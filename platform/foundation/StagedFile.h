// The one way this system replaces a file. A regular (or new) destination is written under a
// hidden temporary name beside it and renamed over it only on commit, so a failed or abandoned
// write leaves no partial file and the previous file as it was. A destination that is not a
// regular file is never renamed over: a character device (such as /dev/null) or a FIFO that a
// program reads is written directly; anything else (a folder, a block device, a socket, a FIFO
// nobody reads) is refused when it is opened, before any work is done.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace plat {

class StagedFile {
public:
    StagedFile() = default;
    // Abandons the temporary file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file in the destination's folder (or opens a device or FIFO
    // directly). False, with error() set, when the path names no file, names something that is
    // not written to, or its folder is missing or unwritable.
    bool open(const std::string& destination);
    // Descriptor written to while open, else -1; stays owned by this object.
    int descriptor() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }
    // True when the destination is written directly (a device or FIFO): nothing is staged.
    bool isDirect() const noexcept { return direct_; }

    bool write(std::span<const std::uint8_t> bytes);
    // Flushes, closes and renames the temporary file over the destination.
    bool commit();
    // Commits every file or none: all are flushed and closed first, then renamed; a rename that
    // fails puts back the files already replaced. False, with the failing file's error in
    // `error`, when any fails; all are then abandoned. Directly written files cannot be taken
    // back and count as committed.
    static bool commitAll(std::span<StagedFile* const> files, std::string& error);
    // Closes and removes the temporary file; the destination is not touched.
    void abandon();

    // True for a name this class makes (".NAME.tmp-XXXXXX" while writing, ".NAME.old-XXXXXX" for the
    // previous file while commitAll() replaces several, ".NAME.set-XXXXXX" for the record of that
    // set and the links to it): never a file of its own right.
    static bool isStagingName(std::string_view fileName);
    // Removes the staging files in `folder` that no live writer holds (left by a killed program;
    // a kept symbolic link is not removed, as no lock tells whether its writer lives):
    // all of them, or only those of the destination named `destinationName`. A set a kill cut short
    // is whole again: before its commit every previous file commitAll() kept is put back (and a
    // file new to the set removed), so it is the previous set; after it the kept files go, and it
    // is the new set. Returns how many staging names went.
    static int removeStale(const std::string& folder, const std::string& destinationName = {});

    // Called with each step of commitAll() as it passes it (0: previous files kept, then each
    // rename, the set's commit and each release), so a test can end the process there.
    using CommitStepHook = void (*)(int step);
    static void setCommitStepForTesting(CommitStepHook hook);

    const std::string& destination() const noexcept { return destination_; }
    const std::string& temporaryPath() const noexcept { return temporary_; }
    const std::string& error() const noexcept { return error_; }

private:
    bool fail(const char* what, int err);
    bool openDirect(const char* kind, bool fifo);
    // Flushes and closes the temporary file; it stays on disk for the rename.
    bool finishWriting();
    bool rename();
    void releaseLock();

    int fd_ = -1;
    int lock_ = -1;  // a second descriptor of the staged file, holding its lock until rename or abandon
    bool direct_ = false;
    bool written_ = false;  // temporary file flushed and closed, awaiting its rename
    std::string destination_;
    std::string temporary_;
    std::string error_;
};

}  // namespace plat

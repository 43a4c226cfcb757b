// Output file written under a hidden temporary name beside its destination and renamed over it
// only on commit, so a failed or abandoned write leaves no partial file and an existing file as
// it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace render {

class StagedFile {
public:
    StagedFile() = default;
    // Abandons the temporary file unless it was committed.
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file in the destination's folder. False, with error() set, when the
    // path names no file, names a folder, or its folder is missing or unwritable.
    bool open(const std::string& destination);
    // Descriptor of the temporary file while open, else -1; stays owned by this object.
    int descriptor() const noexcept { return fd_; }
    bool isOpen() const noexcept { return fd_ >= 0; }

    bool write(std::span<const std::uint8_t> bytes);
    // Flushes, closes and renames the temporary file over the destination.
    bool commit();
    // Closes and removes the temporary file; the destination is not touched.
    void abandon();

    const std::string& destination() const noexcept { return destination_; }
    const std::string& temporaryPath() const noexcept { return temporary_; }
    const std::string& error() const noexcept { return error_; }

private:
    bool fail(const char* what, int err);

    int fd_ = -1;
    std::string destination_;
    std::string temporary_;
    std::string error_;
};

}  // namespace render

// An exclusive lock on a folder that every process of this system takes before a read-change-write
// of a file in it, so no writer puts its copy over another's change. Held until the object goes.
// A thread that already holds the lock of a folder takes it again at no cost (the inner object
// holds nothing), so a reader under a writer's lock does not wait for itself.
#pragma once

#include <string>

namespace plat {

class FolderLock {
public:
    // Creates the folder when missing, then waits for the lock. A folder that cannot be opened or
    // locked leaves the lock unheld: the write still happens, as on a file system without locks.
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const noexcept { return fd_ >= 0 || nested_; }

private:
    int fd_ = -1;
    bool nested_ = false;
    std::string folder_;
};

}  // namespace plat

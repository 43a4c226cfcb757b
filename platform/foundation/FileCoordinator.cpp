/*
 * Runs an accessor under a reader-writer lock chosen by the item's path. A process-wide registry
 * maps each normalized path to its lock and counts the users, and a coordination checks the forced
 * failure, resolves the path, acquires the entry, locks it, runs the accessor and releases the
 * entry. The registry's mutex is held only for the bookkeeping, so work on different paths can
 * overlap.
 */
#include "platform/foundation/FileCoordinator.h"

#include "platform/foundation/StringHelpers.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace plat {

namespace {

struct PathLock {
    std::shared_mutex mutex;
    int users = 0;  // guarded by the registry's mutex
};

// One lock per path while anyone coordinates it; the entry goes when its last user leaves.
struct LockRegistry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<PathLock>> locks;
    std::optional<std::string> failure;

    // The user is counted before it waits for the path's own mutex, so an entry that someone still
    // waits for stays in the map and later callers get the same lock.
    std::shared_ptr<PathLock> acquire(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        auto& entry = locks[path];
        if (!entry) entry = std::make_shared<PathLock>();
        ++entry->users;
        return entry;
    }

    void release(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = locks.find(path);
        if (it != locks.end() && --it->second->users == 0) locks.erase(it);
    }
};

LockRegistry& lockRegistry() {
    static LockRegistry r;
    return r;
}

std::optional<std::string> coordinatedPath(const std::string& url) {
    std::optional<std::string> path;
    if (url.rfind("file://", 0) == 0) path = pathFromFileURLString(url);
    else if (url.find('\0') == std::string::npos) path = url;
    if (!path || path->empty() || path->front() != '/') return std::nullopt;
    return std::filesystem::path(*path).lexically_normal().string();
}

}  // namespace

std::optional<std::string> FileCoordinator::coordinateReading(const std::string& url, unsigned, const Accessor& accessor) {
    return coordinate(url, false, accessor);
}

std::optional<std::string> FileCoordinator::coordinateWriting(const std::string& url, unsigned, const Accessor& accessor) {
    return coordinate(url, true, accessor);
}

std::optional<std::string> FileCoordinator::coordinate(const std::string& url, bool exclusive, const Accessor& accessor) {
    {
        std::lock_guard<std::mutex> lock(lockRegistry().mutex);
        if (lockRegistry().failure) return lockRegistry().failure;
    }
    const auto path = coordinatedPath(url);
    if (!path) return "file coordination: not a file URL or absolute path: \"" + url + "\"";
    if (!accessor) return std::nullopt;

    auto pathLock = lockRegistry().acquire(*path);
    // Leaves the registry at the end of the function, also when the accessor throws. The inner
    // scopes have dropped the path's mutex by then, and pathLock, declared earlier, still keeps
    // that mutex alive.
    struct Release {
        const std::string& path;
        ~Release() { lockRegistry().release(path); }
    } release{*path};
    if (exclusive) {
        std::unique_lock<std::shared_mutex> hold(pathLock->mutex);
        accessor(url);
    } else {
        std::shared_lock<std::shared_mutex> hold(pathLock->mutex);
        accessor(url);
    }
    return std::nullopt;
}

void FileCoordinator::setFailureForTesting(std::optional<std::string> description) {
    std::lock_guard<std::mutex> lock(lockRegistry().mutex);
    lockRegistry().failure = std::move(description);
}

}  // namespace plat

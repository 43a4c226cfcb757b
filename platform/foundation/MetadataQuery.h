// A live query over the cloud container's documents: it keeps a snapshot of every item below
// its search scopes whose file name matches its pattern (path, kind, size, modification time)
// and, while started, looks again on every tick of a main-queue timer. When the snapshot
// changes it posts kDidUpdateNotification, with the query as sender, on the default
// notification centre: on the thread that drives the main queue, as the platform delivers a
// query's updates to the thread that started it. The container is looked up on every pass, so
// signing in or out shows as an update.
#pragma once

#include "platform/foundation/RegistrationToken.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

class MetadataQuery {
public:
    static constexpr std::string_view kDidUpdateNotification = "MetadataQueryDidUpdateNotification";
    static constexpr std::string_view kDidFinishGatheringNotification = "MetadataQueryDidFinishGatheringNotification";
    // The documents of the cloud container: its "Documents" folder.
    static constexpr std::string_view kUbiquitousDocumentsScope = "MetadataQueryUbiquitousDocumentsScope";
    static constexpr double kPollInterval = 1.0;

    MetadataQuery() = default;
    MetadataQuery(const MetadataQuery&) = delete;
    MetadataQuery& operator=(const MetadataQuery&) = delete;
    ~MetadataQuery();

    // Scopes are kUbiquitousDocumentsScope or absolute folder paths.
    void setSearchScopes(std::vector<std::string> scopes);
    // A shell-style pattern ('*', '?', '[...]') the file name of an item must match; "*" takes all.
    void setFileNamePattern(std::string pattern);

    // Takes the first snapshot, posts kDidFinishGatheringNotification and starts watching.
    // False when the query runs already or has no scope.
    bool startQuery();
    void stopQuery();
    bool isStarted() const;

    // Looks at the scopes now and posts an update when something changed; true when it did.
    bool poll();
    // Paths of the items of the last snapshot, sorted.
    std::vector<std::string> results() const;

private:
    struct Item {
        bool directory = false;
        std::uintmax_t size = 0;
        std::int64_t modified = 0;
        bool operator==(const Item&) const = default;
    };
    using Snapshot = std::map<std::string, Item>;

    Snapshot takeSnapshot() const;

    mutable std::mutex mutex_;
    std::vector<std::string> scopes_;
    std::string pattern_ = "*";
    Snapshot snapshot_;
    bool started_ = false;
    RegistrationToken timer_;
};

}  // namespace plat

/*
 * Watches folder trees for names that match a pattern and announces when the set of matches
 * changes. startQuery stores a first snapshot, posts the gathering notification and then sets a
 * repeating timer on the main queue, whose poll compares a fresh snapshot with the stored one. The
 * mutex guards the settings and results, but folder walks and notifications happen outside it, so
 * observers can read results() from their handlers.
 */
#include "platform/foundation/MetadataQuery.h"

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"

#include <chrono>
#include <filesystem>
#include <fnmatch.h>
#include <utility>

namespace plat {

namespace fs = std::filesystem;

namespace {

// A runaway folder tree cannot make one pass unbounded.
constexpr std::size_t kMaxItems = 100'000;

}  // namespace

// The timer's callback captures this, so it has to be cancelled before the members are destroyed.
MetadataQuery::~MetadataQuery() { stopQuery(); }

void MetadataQuery::setSearchScopes(std::vector<std::string> scopes) {
    std::lock_guard<std::mutex> lock(mutex_);
    scopes_ = std::move(scopes);
}

void MetadataQuery::setFileNamePattern(std::string pattern) {
    std::lock_guard<std::mutex> lock(mutex_);
    pattern_ = std::move(pattern);
}

bool MetadataQuery::startQuery() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (started_ || scopes_.empty()) return false;
        // Set before the walk, so a second start during it returns false.
        started_ = true;
    }
    Snapshot first = takeSnapshot();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_ = std::move(first);
    }
    NotificationCenter::defaultCenter().post(std::string(kDidFinishGatheringNotification), this);
    RegistrationToken timer = MainQueue::main().scheduleTimer(kPollInterval, true, [this] { poll(); });
    std::lock_guard<std::mutex> lock(mutex_);
    timer_ = std::move(timer);
    return true;
}

void MetadataQuery::stopQuery() {
    RegistrationToken timer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = false;
        // Moved out so that cancelling happens without the mutex, which a poll in progress also
        // needs.
        timer = std::move(timer_);
    }
    timer.cancel();
}

bool MetadataQuery::isStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

bool MetadataQuery::poll() {
    Snapshot now = takeSnapshot();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked after the walk, so a snapshot that finishes after stopQuery is thrown away.
        if (!started_ || now == snapshot_) return false;
        snapshot_ = std::move(now);
    }
    NotificationCenter::defaultCenter().post(std::string(kDidUpdateNotification), this);
    return true;
}

std::vector<std::string> MetadataQuery::results() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> paths;
    paths.reserve(snapshot_.size());
    for (const auto& entry : snapshot_) paths.push_back(entry.first);
    return paths;
}

MetadataQuery::Snapshot MetadataQuery::takeSnapshot() const {
    std::vector<std::string> scopes;
    std::string pattern;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        scopes = scopes_;
        pattern = pattern_;
    }
    Snapshot snapshot;
    for (const std::string& scope : scopes) {
        std::string folder = scope;
        if (scope == kUbiquitousDocumentsScope) {
            const auto container = Paths::ubiquityContainer();
            if (!container) continue;
            folder = *container + "/Documents";
        }
        std::error_code ec;
        fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
        // An error ends only this scope, and the next one is still searched. The cap counts
        // matches across all scopes together.
        for (; !ec && it != fs::recursive_directory_iterator() && snapshot.size() < kMaxItems; it.increment(ec)) {
            const fs::directory_entry& entry = *it;
            const std::string name = entry.path().filename().string();
            // FNM_PERIOD makes a leading dot need an explicit match, so "*.txt" skips ".a.txt". A
            // folder whose name does not match is still descended into.
            if (::fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) != 0) continue;
            // Kept apart from ec, so a file that vanishes during the walk does not end it.
            std::error_code itemError;
            Item item;
            item.directory = entry.is_directory(itemError);
            if (!item.directory) item.size = entry.file_size(itemError);
            const auto time = entry.last_write_time(itemError);
            item.modified = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
            // Keyed by path, so overlapping scopes that reach a file by the same path list it
            // once.
            snapshot[entry.path().string()] = item;
        }
    }
    return snapshot;
}

}  // namespace plat

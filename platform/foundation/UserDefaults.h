// User defaults: the standard store and named suites, each a dictionary kept in a property-list
// file below the home root (Preferences/<suite>.plist, the standard store as standard.plist).
// Every change is written through at once, atomically, and then announced with
// kDidChangeNotification (sender: the store) on the default notification centre, on the
// writing thread. Before each access a store picks up a file that another process replaced.
// Processes share a home: each write holds an advisory lock on the Preferences folder, reads
// the file again and applies its one change to what is there, so no process writes back a
// stale copy over another's change; a new file is read under the same lock, so of processes
// starting together on an unreadable file one moves it aside and the others read what it wrote.
//
// Reads are typed; a value of another type reads as absent. Booleans, integers and reals are
// one family of numbers, as on the platform: an integer reads as a double and a real as a
// truncated integer. A file that is not a dictionary property list (malformed, too large, not
// a regular file) is never written over: it is moved aside to "<file>.unreadable-<time>" with
// a diagnostic saying how to restore it, and the store starts empty; when it cannot be moved,
// changes are refused. Entries a property list cannot hold (a NUL in a key or string, from a
// binary file) are dropped when the file is read, with a warning, so they never block a write.
// A change that would make the file larger than a reader takes is refused. Values set often of
// which only the last matters (a selection) may be set for a later write (setObjectLater): a
// burst of them costs one write. Thread-safe; not for the render thread (it locks and does I/O).
#pragma once

#include "platform/foundation/PropertyList.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>

namespace plat {

class UserDefaults {
    struct Key {
        explicit Key() = default;
    };

public:
    static constexpr std::string_view kDidChangeNotification = "UserDefaultsDidChangeNotification";
    static constexpr std::string_view kStandardFileName = "standard";
    // A value set for a later write is on disk at most this long after the first unwritten one.
    static constexpr std::chrono::milliseconds kLaterWriteDelay{500};

    // Through standard(), suite() and the open functions only.
    UserDefaults(Key, std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;
    ~UserDefaults();

    // The process-wide stores of the current home root; they live until the process ends.
    static UserDefaults& standard();
    // nullptr for a name that is refused (see isValidSuiteName). The suite "standard" is the
    // standard store.
    static UserDefaults* suite(std::string_view name);
    // A separate store on the same file, as another process would see it.
    static std::unique_ptr<UserDefaults> openStandard();
    static std::unique_ptr<UserDefaults> openSuite(std::string_view name);
    // A suite name becomes a file name: not empty, no '/' or NUL, not "." or "..", and short
    // enough for a file name.
    static bool isValidSuiteName(std::string_view name);

    const std::string& filePath() const noexcept { return path_; }

    std::optional<PlistValue> objectForKey(std::string_view key) const;
    std::optional<bool> boolForKey(std::string_view key) const;
    std::optional<std::int64_t> integerForKey(std::string_view key) const;
    std::optional<float> floatForKey(std::string_view key) const;
    std::optional<double> doubleForKey(std::string_view key) const;
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<PlistData> dataForKey(std::string_view key) const;
    std::optional<PlistArray> arrayForKey(std::string_view key) const;
    std::optional<PlistDictionary> dictionaryForKey(std::string_view key) const;
    PlistDictionary dictionaryRepresentation() const;
    // Shows `read` the value under the key as the store holds it now (null when absent), without
    // a copy; the value lives only during the call, which holds the store's lock: `read` must not
    // use this store.
    void readObject(std::string_view key, const std::function<void(const PlistValue* value)>& read) const;

    // Setters return false when the value is refused (it cannot be stored in a property list:
    // a string that is not UTF-8, a dictionary with a non-string key, ...) or cannot be written
    // to disk (a full or read-only disk); the store is then unchanged and in step with its file.
    // Setting a null value removes the key.
    bool setObject(std::string_view key, PlistValue value);
    bool setBool(std::string_view key, bool value) { return setObject(key, PlistValue(value)); }
    bool setInteger(std::string_view key, std::int64_t value) { return setObject(key, PlistValue(value)); }
    bool setFloat(std::string_view key, float value) { return setObject(key, PlistValue(static_cast<double>(value))); }
    bool setDouble(std::string_view key, double value) { return setObject(key, PlistValue(value)); }
    bool setString(std::string_view key, std::string value) { return setObject(key, PlistValue(std::move(value))); }
    bool setData(std::string_view key, PlistData value) { return setObject(key, PlistValue(std::move(value))); }
    bool setArray(std::string_view key, PlistArray value) { return setObject(key, PlistValue(std::move(value))); }
    bool setDictionary(std::string_view key, PlistDictionary value) { return setObject(key, PlistValue(std::move(value))); }
    void removeObject(std::string_view key);
    // Read-modify-write of one key against the file as it is now, under the lock that other
    // processes take too. `change` gets the current value (null when absent) and edits it in
    // place: null removes the key; false from it leaves the store as it is. False when the
    // change was abandoned or refused (with a diagnostic); `error`, when given, then says why.
    using Change = std::function<bool(PlistValue& value)>;
    bool updateObject(std::string_view key, const Change& change, std::string* error = nullptr);
    // Sets the value (null removes the key) in this store at once and writes it with the store's
    // next write, kLaterWriteDelay after the first value still unwritten at the latest, at
    // synchronize() and when the store ends: of a burst the last value wins, for one write. The
    // write holds the same locks as any other and applies to the file as it is then; the change
    // is announced once, after it. False (and nothing set) for a value a property list cannot hold.
    bool setObjectLater(std::string_view key, PlistValue value);

    // Counts the changes of content read from the file (checked now), which another store or
    // process wrote; this store's own writes do not count. A reader that caches what it built
    // from the store compares it to see another process's change.
    std::uint64_t changeCount() const;

    // Writes the values set for later, and picks up the file if another process replaced it;
    // false while the file can be neither read nor moved aside.
    bool synchronize();

private:
    struct FileIdentity {
        bool exists = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        std::int64_t modified = 0;
        bool operator==(const FileIdentity&) const = default;
    };

    static std::string pathForSuite(std::string_view name);
    static FileIdentity identityOf(const std::string& path);
    void refreshLocked() const;
    void loadLocked() const;
    void setAsideLocked(const std::string& reason) const;
    void keepDamagedCopyLocked() const;
    // Writes values as the new content (taking them over when written); the reason when it is
    // refused or cannot be written.
    std::optional<std::string> writeLocked(PlistDictionary& values);
    void postDidChange();
    // The values set for later over `values` (read from the file).
    void overlayLaterLocked(PlistDictionary& values) const;
    // Writes the values set for later, if any; true when it wrote.
    bool writeLaterLocked();
    void laterWriter();
    void endLaterWrites();
    static void endAllLaterWrites();
    static void forkPrepare();
    static void forkParent();
    static void forkChild();

    const std::string path_;
    mutable std::mutex mutex_;
    mutable PlistDictionary values_;
    mutable FileIdentity seen_;
    mutable bool keepFile_ = false;  // an unreadable file that could not be moved aside
    mutable std::uint64_t changeCount_ = 0;
    // Values set for later, by key (null: removed), not yet on disk; the first was set at laterSince_.
    std::map<std::string, PlistValue, std::less<>> later_;
    std::chrono::steady_clock::time_point laterSince_;
    std::condition_variable laterWake_;
    bool ending_ = false;
    std::thread laterThread_;  // started with the first value set for later
};

}  // namespace plat

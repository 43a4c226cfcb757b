#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/FolderLock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StagedFile.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/runtime/Diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <new>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <utility>
#include <unistd.h>
#include <vector>

namespace plat {

namespace {

// Longest file name most file systems take, less ".plist".
constexpr std::size_t kLongestSuiteName = 255 - 6;
// Entries dropped at read time that are named one by one; the rest are counted.
constexpr std::size_t kMaxDroppedReported = 5;

struct SuiteRegistry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<UserDefaults>> stores;
};

SuiteRegistry& suiteRegistry() {
    static SuiteRegistry r;
    return r;
}

// Every store that has set values for later (so may have a writer thread), for a fork.
struct LaterStores {
    std::mutex mutex;
    std::set<UserDefaults*> stores;
};

LaterStores& laterStores() {
    static LaterStores* const made = new LaterStores;  // used by fork handlers to the process's end
    return *made;
}

// A key for a log line: control characters as \\xNN, at most 60 bytes.
std::string printable(std::string_view text) { return escapedText(text.substr(0, 60)); }

bool isWritableText(std::string_view s) { return s.find('\0') == std::string_view::npos && isValidUTF8(s); }

// Removes from a value read from a file what the writer refuses (a key that is not text or holds
// a NUL, a string that does, a date out of its range), noting each removal under its key path.
// False when the value itself cannot be written; its container then drops it.
bool dropUnwritable(PlistValue& value, const std::string& where, std::vector<std::string>& dropped) {
    switch (value.type()) {
        case PlistValue::Type::String:
            return isWritableText(*value.asString());
        case PlistValue::Type::Date:
            return PropertyList::write(value).ok();
        case PlistValue::Type::Array: {
            PlistArray& items = *value.asArray();
            std::vector<bool> keep;
            keep.reserve(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                const std::string at = where + "[" + std::to_string(i) + "]";
                keep.push_back(dropUnwritable(items[i], at, dropped));
                if (!keep.back()) dropped.push_back(at);
            }
            if (std::find(keep.begin(), keep.end(), false) == keep.end()) return true;
            PlistArray kept;
            for (std::size_t i = 0; i < items.size(); ++i)
                if (keep[i]) kept.push_back(std::move(items[i]));
            items = std::move(kept);
            return true;
        }
        case PlistValue::Type::Dictionary: {
            PlistDictionary& dictionary = *value.asDictionary();
            std::vector<bool> keep;
            keep.reserve(dictionary.size());
            for (PlistEntry& e : dictionary) {
                const auto key = e.key.asString();
                const std::string at = where + "/" + (key ? printable(*key) : e.key.description());
                keep.push_back(key && isWritableText(*key) && dropUnwritable(e.value, at, dropped));
                if (!keep.back()) dropped.push_back(at);
            }
            if (std::find(keep.begin(), keep.end(), false) == keep.end()) return true;
            std::vector<PlistEntry> kept;
            std::size_t i = 0;
            for (PlistEntry& e : dictionary)
                if (keep[i++]) kept.push_back(std::move(e));
            dictionary = PlistDictionary::fromEntries(std::move(kept));
            return true;
        }
        default:
            return true;
    }
}

// A character XML 1.0 has no place for: a control character (all below 0x20 but tab, line feed
// and carriage return), or the noncharacter U+FFFE or U+FFFF (UTF-8 EF BF BE, EF BF BF). Written
// as it is or as a character reference, it makes most readers refuse the whole file.
bool hasXmlForbidden(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto u = static_cast<unsigned char>(s[i]);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') return true;
        if (u == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xBE)
            return true;
    }
    return false;
}

// Text XML cannot carry, or a dictionary XML would read back as a UID.
bool holdsXmlForbidden(const PlistValue& value) {
    switch (value.type()) {
        case PlistValue::Type::String:
            return hasXmlForbidden(*value.asString());
        case PlistValue::Type::Array:
            return std::any_of(value.asArray()->begin(), value.asArray()->end(), holdsXmlForbidden);
        case PlistValue::Type::Dictionary:
            if (PropertyList::readsAsUIDInXml(*value.asDictionary())) return true;
            return std::any_of(value.asDictionary()->begin(), value.asDictionary()->end(), [](const PlistEntry& e) {
                const auto key = e.key.asString();
                return (key && hasXmlForbidden(*key)) || holdsXmlForbidden(e.value);
            });
        default:
            return false;
    }
}

}  // namespace

UserDefaults::UserDefaults(Key, std::string path) : path_(std::move(path)) {
    // Staging files of this store's file that a killed writer left behind.
    const std::filesystem::path file(path_);
    StagedFile::removeStale(file.parent_path().string(), file.filename().string());
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
}

UserDefaults::~UserDefaults() { endLaterWrites(); }

// The writer thread writes what is left: at the process's end this thread's own thread-local
// state (the folder lock's) may be gone already.
void UserDefaults::endLaterWrites() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ending_ = true;
    }
    laterWake_.notify_all();
    if (laterThread_.joinable()) laterThread_.join();
    LaterStores& later = laterStores();
    const std::lock_guard<std::mutex> lock(later.mutex);
    later.stores.erase(this);
}

// At the process's end, before the notification centre goes: the process-wide stores' writer
// threads write what is left and stop, so none announces a write to a centre being destroyed.
void UserDefaults::endAllLaterWrites() {
    SuiteRegistry& r = suiteRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [path, store] : r.stores) store->endLaterWrites();
}

// A fork while a writer thread writes would give the child a store whose lock, and the folder's,
// no thread of the child ever lets go: the fork waits until no store with a writer thread is in a write.
// The child has none of the writer threads; a value set for later there starts its own.
void UserDefaults::forkPrepare() {
    LaterStores& later = laterStores();
    later.mutex.lock();
    for (UserDefaults* store : later.stores) store->mutex_.lock();
}

void UserDefaults::forkParent() {
    LaterStores& later = laterStores();
    for (UserDefaults* store : later.stores) store->mutex_.unlock();
    later.mutex.unlock();
}

void UserDefaults::forkChild() {
    LaterStores& later = laterStores();
    for (UserDefaults* store : later.stores) {
        if (store->laterThread_.joinable()) store->laterThread_.detach();
        // made anew, not destroyed: the copy counts the parent's waiting writer, which a notify
        // here would wait for
        ::new (static_cast<void*>(&store->laterWake_)) std::condition_variable;
        store->mutex_.unlock();
    }
    later.mutex.unlock();
}

std::string UserDefaults::pathForSuite(std::string_view name) {
    return Paths::preferencesDirectory() + "/" + std::string(name) + ".plist";
}

bool UserDefaults::isValidSuiteName(std::string_view name) {
    return isSafePathComponent(name) && name.size() <= kLongestSuiteName;
}

UserDefaults& UserDefaults::standard() { return *suite(kStandardFileName); }

UserDefaults* UserDefaults::suite(std::string_view name) {
    if (!isValidSuiteName(name)) {
        diag("UserDefaults: refused suite name \"%.*s\"\n", static_cast<int>(name.size()), name.data());
        return nullptr;
    }
    std::string path = pathForSuite(name);
    SuiteRegistry& r = suiteRegistry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto& store = r.stores[path];
    if (!store) store = std::make_unique<UserDefaults>(Key{}, std::move(path));
    return store.get();
}

std::unique_ptr<UserDefaults> UserDefaults::openStandard() { return openSuite(kStandardFileName); }

std::unique_ptr<UserDefaults> UserDefaults::openSuite(std::string_view name) {
    if (!isValidSuiteName(name)) {
        diag("UserDefaults: refused suite name \"%.*s\"\n", static_cast<int>(name.size()), name.data());
        return nullptr;
    }
    return std::make_unique<UserDefaults>(Key{}, pathForSuite(name));
}

// --- Reading -----------------------------------------------------------------------------------

UserDefaults::FileIdentity UserDefaults::identityOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// Files are only ever replaced by a rename, so a new identity means new content. A new file is
// read under the folder lock that writers take: a file found unreadable is then still the one at
// the path when it is moved aside, never a fresh one another process wrote meanwhile.
void UserDefaults::refreshLocked() const {
    if (identityOf(path_) == seen_) return;
    FolderLock folder(std::filesystem::path(path_).parent_path().string());
    const FileIdentity identity = identityOf(path_);
    if (identity == seen_) return;
    seen_ = identity;
    if (!identity.exists) return;
    loadLocked();
}

void UserDefaults::loadLocked() const {
    PlistReadResult result = PropertyList::readFile(path_);
    if (!result && result.error->kind == PlistError::Kind::NotFound) {
        PlistDictionary none;
        overlayLaterLocked(none);
        if (!(none == values_)) ++changeCount_;
        values_ = std::move(none);
        keepFile_ = false;
        return;
    }
    if (!result || result.value.asDictionary() == nullptr) {
        setAsideLocked(result ? std::string("not a dictionary") : result.errorMessage());
        return;
    }
    // What the writer cannot store would make every later write of the whole file fail.
    std::vector<std::string> dropped;
    dropUnwritable(result.value, "", dropped);
    for (std::size_t i = 0; i < dropped.size() && i < kMaxDroppedReported; ++i)
        diag("UserDefaults: warning: %s: dropped %s: a property list cannot hold its key or text (NUL or not "
             "UTF-8)\n",
             std::filesystem::path(path_).filename().c_str(), dropped[i].c_str());
    if (dropped.size() > kMaxDroppedReported)
        diag("UserDefaults: warning: %s: dropped %zu more entries\n", std::filesystem::path(path_).filename().c_str(),
             dropped.size() - kMaxDroppedReported);
    // Damaged bytes read past: the values may differ from what was written, so the bytes are kept.
    if (!result.damage.empty())
        diag("UserDefaults: warning: %s is damaged (%s); read what it holds\n",
             std::filesystem::path(path_).filename().c_str(), result.damage.c_str());
    if (!dropped.empty() || !result.damage.empty()) keepDamagedCopyLocked();
    PlistDictionary& loaded = *result.value.asDictionary();
    overlayLaterLocked(loaded);
    if (!(loaded == values_)) ++changeCount_;
    values_ = std::move(loaded);
    keepFile_ = false;
}

// The file as it was read, kept beside it under a new name (a second link, so the next write,
// which replaces the file, leaves it): what was dropped stays there for a person to recover.
void UserDefaults::keepDamagedCopyLocked() const {
    // One copy per damage: a process that read this same file before kept it already.
    struct stat file {};
    if (::stat(path_.c_str(), &file) != 0) return;
    const std::filesystem::path path(path_);
    const std::string prefix = path.filename().string() + ".damaged-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        struct stat copy {};
        if (it->path().filename().string().starts_with(prefix) && ::lstat(it->path().c_str(), &copy) == 0 &&
            copy.st_dev == file.st_dev && copy.st_ino == file.st_ino)
            return;
    }
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long stamp = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    for (int n = 0; n < 100; ++n) {
        std::string copy = path_ + ".damaged-" + std::to_string(stamp);
        if (n) copy += '-' + std::to_string(n);
        if (::link(path_.c_str(), copy.c_str()) == 0) {
            diag("UserDefaults: warning: kept the file as it was as %s\n", std::filesystem::path(copy).filename().c_str());
            return;
        }
        if (errno != EEXIST) break;
    }
    diag("UserDefaults: warning: could not keep a copy of %s as it was\n", path_.c_str());
}

// A file that cannot be read is never written over: it moves aside under a new name (the
// values it holds stay there for a person to recover) and the store starts from what could be
// read, which is nothing. When it cannot be moved, writes are refused and the file is kept.
void UserDefaults::setAsideLocked(const std::string& reason) const {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const long long stamp = std::chrono::duration_cast<std::chrono::seconds>(now).count();
    std::string aside;
    for (int n = 0; n < 100 && aside.empty(); ++n) {
        std::string candidate = path_ + ".unreadable-" + std::to_string(stamp);
        if (n) candidate += '-' + std::to_string(n);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0) aside = std::move(candidate);
    }
    if (!aside.empty() && ::rename(path_.c_str(), aside.c_str()) == 0) {
        // The reason last: a long line is cut at its end.
        const std::string asideName = std::filesystem::path(aside).filename().string();
        diag("UserDefaults: warning: cannot read %s; moved it aside as %s and started without it (%s)\n",
             path_.c_str(), asideName.c_str(), reason.c_str());
        diag("UserDefaults: warning: to restore it, quit the programs that use it and rename %s back to %s\n",
             asideName.c_str(), std::filesystem::path(path_).filename().c_str());
        PlistDictionary none;
        overlayLaterLocked(none);
        if (!(none == values_)) ++changeCount_;
        values_ = std::move(none);
        seen_ = identityOf(path_);
        keepFile_ = false;
        return;
    }
    diag("UserDefaults: error: cannot read %s (%s) nor move it aside; changes are refused and the file is "
         "kept as it is\n",
         path_.c_str(), reason.c_str());
    keepFile_ = true;
}

std::optional<PlistValue> UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    if (const PlistValue* value = values_.find(key)) return *value;
    return std::nullopt;
}

std::optional<bool> UserDefaults::boolForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (auto b = value->asBool()) return b;
    const auto n = value->asNumber();
    if (!n || std::isnan(*n)) return std::nullopt;
    return *n != 0.0;
}

std::optional<std::int64_t> UserDefaults::integerForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    return value ? value->asTruncatedInteger() : std::nullopt;
}

std::optional<float> UserDefaults::floatForKey(std::string_view key) const {
    const auto n = doubleForKey(key);
    return n ? std::optional<float>(static_cast<float>(*n)) : std::nullopt;
}

std::optional<double> UserDefaults::doubleForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    return value ? value->asNumber() : std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return std::nullopt;
    const auto s = value->asString();
    return s ? std::optional<std::string>(std::string(*s)) : std::nullopt;
}

std::optional<PlistData> UserDefaults::dataForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value) return std::nullopt;
    const auto d = value->asData();
    return d ? std::optional<PlistData>(PlistData(d->begin(), d->end())) : std::nullopt;
}

std::optional<PlistArray> UserDefaults::arrayForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value || value->asArray() == nullptr) return std::nullopt;
    return *value->asArray();
}

std::optional<PlistDictionary> UserDefaults::dictionaryForKey(std::string_view key) const {
    const auto value = objectForKey(key);
    if (!value || value->asDictionary() == nullptr) return std::nullopt;
    return *value->asDictionary();
}

void UserDefaults::readObject(std::string_view key, const std::function<void(const PlistValue* value)>& read) const {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    read(values_.find(key));
}

PlistDictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    return values_;
}

// --- Writing -----------------------------------------------------------------------------------

bool UserDefaults::setObject(std::string_view key, PlistValue value) {
    if (value.isNull()) {
        removeObject(key);
        return true;
    }
    return updateObject(key, [&value](PlistValue& current) {
        current = std::move(value);
        return true;
    });
}

void UserDefaults::removeObject(std::string_view key) {
    updateObject(key, [](PlistValue& current) {
        current = PlistValue();
        return true;
    });
}

bool UserDefaults::updateObject(std::string_view key, const Change& change, std::string* error) {
    std::optional<std::string> refused;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Another process may have replaced the file since we last looked: the change applies to
        // what is there now, and nobody replaces it before we do.
        FolderLock folder(std::filesystem::path(path_).parent_path().string());
        refreshLocked();
        PlistValue* current = values_.find(key);
        PlistValue value = current ? *current : PlistValue();
        if (!change(value)) {
            if (error) error->clear();
            return false;
        }
        if (current ? *current == value : value.isNull()) return true;
        if (value.isNull()) {
            // Written from a copy: a refused removal leaves the keys in their order.
            PlistDictionary next = values_;
            next.erase(key);
            refused = writeLocked(next);
        } else if (current) {
            // In place, without copying the other values; a refused write puts the old value back.
            PlistValue previous = std::exchange(*current, std::move(value));
            refused = writeLocked(values_);
            if (refused)
                if (PlistValue* slot = values_.find(key)) *slot = std::move(previous);
        } else {
            values_.set(key, std::move(value));
            refused = writeLocked(values_);
            if (refused) values_.erase(key);
        }
    }
    if (refused) {
        diag("UserDefaults: error: refused to store \"%.*s\" in %s: %s\n", static_cast<int>(key.size()), key.data(),
             std::filesystem::path(path_).filename().c_str(), refused->c_str());
        if (error) *error = *refused;
        return false;
    }
    postDidChange();
    return true;
}

std::uint64_t UserDefaults::changeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    return changeCount_;
}

bool UserDefaults::synchronize() {
    bool wrote = false;
    bool readable = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wrote = writeLaterLocked();
        refreshLocked();
        readable = !keepFile_;
    }
    if (wrote) postDidChange();
    return readable;
}

// --- Writing later -----------------------------------------------------------------------------

bool UserDefaults::setObjectLater(std::string_view key, PlistValue value) {
    // Refused now, not at the write, where it would block every later write of the store.
    PlistDictionary alone;
    if (!isWritableText(key)) return false;
    if (!value.isNull()) {
        alone.set(key, value);
        if (!PropertyList::write(PlistValue(std::move(alone))).ok()) return false;
    }
    {
        // before the store's lock, in the order a fork takes them
        LaterStores& later = laterStores();
        const std::lock_guard<std::mutex> lock(later.mutex);
        later.stores.insert(this);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
    // the file holds it already (the same preset selected again): nothing to write
    const PlistValue* current = values_.find(key);
    if (!later_.contains(key) && (current ? *current == value : value.isNull())) return true;
    if (later_.empty()) laterSince_ = std::chrono::steady_clock::now();
    if (value.isNull())
        values_.erase(key);
    else
        values_.set(key, value);
    later_.insert_or_assign(std::string(key), std::move(value));
    if (!laterThread_.joinable() && !ending_) {
        // registered after the centre exists, so run before it is destroyed
        static const bool endsAtExit = [] {
            NotificationCenter::defaultCenter();
            ::pthread_atfork(&UserDefaults::forkPrepare, &UserDefaults::forkParent, &UserDefaults::forkChild);
            return std::atexit(&UserDefaults::endAllLaterWrites) == 0;
        }();
        (void)endsAtExit;
        laterThread_ = std::thread([this] { laterWriter(); });
    }
    laterWake_.notify_all();
    return true;
}

void UserDefaults::overlayLaterLocked(PlistDictionary& values) const {
    for (const auto& [key, value] : later_) {
        if (value.isNull())
            values.erase(key);
        else
            values.set(key, value);
    }
}

bool UserDefaults::writeLaterLocked() {
    if (later_.empty()) return false;
    FolderLock folder(std::filesystem::path(path_).parent_path().string());
    // Another process's values since the last read stay; the values set for later go over them.
    refreshLocked();
    const std::optional<std::string> refused = writeLocked(values_);
    if (!refused) return true;
    // Kept in this store, not retried: a write that fails once would fail at every turn.
    diag("UserDefaults: error: could not write %s: %s\n", std::filesystem::path(path_).filename().c_str(),
         refused->c_str());
    later_.clear();
    return false;
}

// One thread per store that has values set for later: it sleeps until the first of them is
// kLaterWriteDelay old, writes them all, and announces the change; at the store's end it writes
// what is left, unannounced (the observers may be gone at the process's end).
void UserDefaults::laterWriter() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (ending_) {
            writeLaterLocked();
            return;
        }
        if (later_.empty()) {
            laterWake_.wait(lock);
            continue;
        }
        const auto due = laterSince_ + kLaterWriteDelay;
        if (std::chrono::steady_clock::now() < due) {
            laterWake_.wait_until(lock, due);
            continue;
        }
        if (!writeLaterLocked() || ending_) continue;
        lock.unlock();
        postDidChange();
        lock.lock();
    }
}

// Takes values as the new content unless a property list cannot hold them, a reader would refuse
// the file, the file can be neither read nor moved aside, or it cannot be written (the reason; the
// store is then unchanged).
std::optional<std::string> UserDefaults::writeLocked(PlistDictionary& values) {
    // Encoded from a value the dictionary moves into and back out of (even when encoding throws),
    // not from a copy.
    const PlistWriteResult encoded = [&values] {
        struct MoveBack {
            PlistDictionary& values;
            PlistValue whole;
            ~MoveBack() { values = std::move(*whole.asDictionary()); }
        } held{values, PlistValue(std::move(values))};
        // XML, but binary for a suite holding text XML cannot carry: every reader takes that.
        return PropertyList::write(held.whole, holdsXmlForbidden(held.whole) ? PlistFormat::Binary : PlistFormat::Xml);
    }();
    if (!encoded) return encoded.errorMessage();
    if (keepFile_) {
        // The file could not be read nor moved aside: try again before writing over it.
        PlistDictionary next = values;
        seen_ = identityOf(path_);
        loadLocked();
        if (keepFile_)
            return "cannot read " + std::filesystem::path(path_).filename().string() + " nor move it aside";
        values_ = std::move(next);
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    const PlistStatus status = PropertyList::writeBytesAtomically(path_, encoded.bytes);
    // A failed write changes nothing: memory stays what the file holds, so the next write of this
    // store never puts a stale copy over what other processes wrote meanwhile.
    if (!status) return status.errorMessage();
    if (&values != &values_) values_ = std::move(values);
    seen_ = identityOf(path_);
    // what was set for later went with this write
    later_.clear();
    return std::nullopt;
}

void UserDefaults::postDidChange() {
    NotificationCenter::defaultCenter().post(std::string(kDidChangeNotification), this);
}

}  // namespace plat

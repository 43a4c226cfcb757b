#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/runtime/Diagnostics.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>

namespace plat {

namespace {

// Longest file name most file systems take, less ".plist".
constexpr std::size_t kLongestSuiteName = 255 - 6;

struct SuiteRegistry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<UserDefaults>> stores;
};

SuiteRegistry& suiteRegistry() {
    static SuiteRegistry r;
    return r;
}

}  // namespace

UserDefaults::UserDefaults(Key, std::string path) : path_(std::move(path)) {
    std::lock_guard<std::mutex> lock(mutex_);
    refreshLocked();
}

UserDefaults::~UserDefaults() = default;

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

// Files are only ever replaced by a rename, so a new identity means new content.
void UserDefaults::refreshLocked() const {
    if (!inSync_) return;  // our unsaved change wins over the file
    const FileIdentity identity = identityOf(path_);
    if (identity == seen_) return;
    seen_ = identity;
    if (!identity.exists) return;
    loadLocked();
}

void UserDefaults::loadLocked() const {
    const PlistReadResult result = PropertyList::readFile(path_);
    if (!result && result.error->kind == PlistError::Kind::NotFound) {
        values_ = PlistDictionary();
        keepFile_ = false;
        return;
    }
    const PlistDictionary* dictionary = result ? result.value.asDictionary() : nullptr;
    if (dictionary == nullptr) {
        setAsideLocked(result ? std::string("not a dictionary") : result.errorMessage());
        return;
    }
    values_ = *dictionary;
    keepFile_ = false;
}

// A file that cannot be read is never written over: it moves aside under a new name (the
// values it holds stay there for a person to recover) and the store starts from what could be
// read, which is nothing. When it cannot be moved, writes stay in memory and the file is kept.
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
        diag("UserDefaults: warning: cannot read %s; moved it aside as %s and started without it (%s)\n",
             path_.c_str(), std::filesystem::path(aside).filename().c_str(), reason.c_str());
        values_ = PlistDictionary();
        seen_ = identityOf(path_);
        keepFile_ = false;
        return;
    }
    diag("UserDefaults: error: cannot read %s (%s) nor move it aside; changes stay in memory and the file "
         "is kept as it is\n",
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
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refreshLocked();
        if (const PlistValue* current = values_.find(key); current != nullptr && *current == value) return true;
        PlistDictionary next = values_;
        next.set(key, std::move(value));
        if (!writeLocked(next)) {
            diag("UserDefaults: refused a value for \"%.*s\" that a property list cannot hold\n",
                 static_cast<int>(key.size()), key.data());
            return false;
        }
    }
    postDidChange();
    return true;
}

void UserDefaults::removeObject(std::string_view key) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refreshLocked();
        if (!values_.contains(key)) return;
        PlistDictionary next = values_;
        next.erase(key);
        writeLocked(next);
    }
    postDidChange();
}

bool UserDefaults::synchronize() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!inSync_) writeLocked(values_);
    refreshLocked();
    return inSync_;
}

// Takes values as the new content unless a property list cannot hold them (false). A file
// that cannot be written keeps the change in memory until a later write or synchronize().
bool UserDefaults::writeLocked(const PlistDictionary& values) {
    const PlistWriteResult encoded = PropertyList::write(PlistValue(values), PlistFormat::Xml);
    if (!encoded) return false;
    if (keepFile_) {
        // The file could not be read nor moved aside: try again before writing over it.
        PlistDictionary next = values;
        seen_ = identityOf(path_);
        loadLocked();
        values_ = std::move(next);
        if (keepFile_) {
            inSync_ = false;
            return true;
        }
    } else if (&values != &values_) {
        values_ = values;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
    const PlistStatus status = PropertyList::writeBytesAtomically(path_, encoded.bytes);
    if (!status) {
        diag("UserDefaults: cannot write %s: %s\n", path_.c_str(), status.errorMessage().c_str());
        inSync_ = false;
        return true;
    }
    inSync_ = true;
    seen_ = identityOf(path_);
    return true;
}

void UserDefaults::postDidChange() {
    NotificationCenter::defaultCenter().post(std::string(kDidChangeNotification), this);
}

}  // namespace plat

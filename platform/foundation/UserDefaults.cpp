#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/runtime/Diagnostics.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <system_error>

namespace plat {

namespace {

// Longest file name most file systems take, less ".plist".
constexpr std::size_t kLongestSuiteName = 255 - 6;

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<UserDefaults>> stores;
};

Registry& registry() {
    static Registry r;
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
    Registry& r = registry();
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
    const PlistReadResult result = PropertyList::readFile(path_);
    if (!result) {
        diag("UserDefaults: rejected %s: %s\n", path_.c_str(), result.errorMessage().c_str());
        return;
    }
    const PlistDictionary* dictionary = result.value.asDictionary();
    if (dictionary == nullptr) {
        diag("UserDefaults: rejected %s: not a dictionary\n", path_.c_str());
        return;
    }
    values_ = *dictionary;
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
    if (&values != &values_) values_ = values;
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

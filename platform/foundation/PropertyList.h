// Property lists: PlistValue is a plain value tree (null, bool, integer, real, string, data,
// date, array, dictionary, UID) and PropertyList reads it from XML or binary property lists and
// writes it back. Readers check every size, count, reference and nesting level and answer bad
// input with an error, never a crash; files are only ever replaced whole, through a temporary
// file in the same folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace plat {

class PlistValue;
struct PlistEntry;

using PlistArray = std::vector<PlistValue>;
using PlistData = std::vector<std::uint8_t>;

// Seconds since 2001-01-01 00:00:00 UTC, the property-list reference date.
struct PlistDate {
    double secondsSinceReferenceDate = 0.0;
    friend bool operator==(const PlistDate&, const PlistDate&) = default;
};

// Reference to an entry of a keyed archive's object table.
struct PlistUID {
    std::uint64_t index = 0;
    friend bool operator==(const PlistUID&, const PlistUID&) = default;
};

// Dictionary in insertion order (the order a file or archive lists its keys in, so rewriting a
// file keeps it). Property lists key by strings; keyed archives may also key by numbers, so a
// key is itself a PlistValue. Lookups are linear, which suits the small dictionaries of
// presets and settings; readers build large ones without repeated lookups.
class PlistDictionary {
public:
    using const_iterator = std::vector<PlistEntry>::const_iterator;
    using iterator = std::vector<PlistEntry>::iterator;

    PlistDictionary();
    // PlistDictionary{{"numRows", 2}, {"activeStep", 0}}; a repeated key takes the last value.
    PlistDictionary(std::initializer_list<PlistEntry> entries);
    PlistDictionary(const PlistDictionary&);
    PlistDictionary(PlistDictionary&&) noexcept;
    PlistDictionary& operator=(const PlistDictionary&);
    PlistDictionary& operator=(PlistDictionary&&) noexcept;
    ~PlistDictionary();

    std::size_t size() const noexcept;
    bool empty() const noexcept;
    void clear() noexcept;
    void reserve(std::size_t count);

    // Value under a string key; nullptr when absent.
    const PlistValue* find(std::string_view key) const;
    PlistValue* find(std::string_view key);
    // Value under any key (string, number, ...); nullptr when absent.
    const PlistValue* findEntry(const PlistValue& key) const;
    PlistValue* findEntry(const PlistValue& key);
    bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Value under a string key, or a null value when absent.
    const PlistValue& get(std::string_view key) const;

    // Replaces the value in place when the key exists, else appends the entry.
    void set(std::string_view key, PlistValue value);
    void setEntry(PlistValue key, PlistValue value);
    // Builds a dictionary from entries in order; a repeated key keeps its first position and takes
    // the last value, as repeated set() would, but in linear time for readers of large input.
    static PlistDictionary fromEntries(std::vector<PlistEntry> entries);
    // Removes the entry; false when there was none.
    bool erase(std::string_view key);
    bool eraseEntry(const PlistValue& key);

    const_iterator begin() const noexcept;
    const_iterator end() const noexcept;
    // Mutable iteration is for values; a key changed through it must stay unique.
    iterator begin() noexcept;
    iterator end() noexcept;

    // Same keys with equal values, in any order (dictionaries are unordered as values).
    friend bool operator==(const PlistDictionary& a, const PlistDictionary& b);

private:
    std::vector<PlistEntry> entries_;
};

class PlistValue {
public:
    enum class Type { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary, UID };

    PlistValue() = default;
    PlistValue(std::nullptr_t) {}
    PlistValue(bool b) : v_(b) {}
    // Every integer type becomes an int64; unsigned values above INT64_MAX wrap.
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
    PlistValue(T i) : v_(static_cast<std::int64_t>(i)) {}
    template <typename T>
        requires std::is_floating_point_v<T>
    PlistValue(T r) : v_(static_cast<double>(r)) {}
    PlistValue(std::string s) : v_(std::move(s)) {}
    PlistValue(std::string_view s) : v_(std::string(s)) {}
    PlistValue(const char* s) : v_(std::string(s)) {}
    PlistValue(PlistData d) : v_(std::move(d)) {}
    PlistValue(PlistDate d) : v_(d) {}
    PlistValue(PlistUID u) : v_(u) {}
    PlistValue(PlistArray a) : v_(std::move(a)) {}
    PlistValue(PlistDictionary d) : v_(std::move(d)) {}

    static PlistValue makeData(const void* bytes, std::size_t size);
    // The shared null value that failed lookups return.
    static const PlistValue& null();

    Type type() const noexcept { return static_cast<Type>(v_.index()); }
    bool isNull() const noexcept { return type() == Type::Null; }

    // Typed reads: a value of another type reads as absent (std::nullopt or nullptr).
    std::optional<bool> asBool() const;
    std::optional<std::int64_t> asInteger() const;
    std::optional<double> asReal() const;
    // Any number (integer, real or boolean) as a double, the way a number object reads.
    std::optional<double> asNumber() const;
    // Any number as an integer; a real truncates toward zero, NaN or out of range is absent.
    std::optional<std::int64_t> asTruncatedInteger() const;
    std::optional<std::string_view> asString() const;
    std::optional<std::span<const std::uint8_t>> asData() const;
    std::optional<PlistDate> asDate() const;
    std::optional<PlistUID> asUID() const;
    const PlistArray* asArray() const;
    PlistArray* asArray();
    const PlistDictionary* asDictionary() const;
    PlistDictionary* asDictionary();

    // Chainable lookups that read through absent levels: state.get("row_0").get("steps").item(3)
    // is a null value when any level is missing or of another type.
    const PlistValue& get(std::string_view key) const;
    const PlistValue& item(std::size_t index) const;

    // One-line text for logs and test failures: {"numRows": 2, "steps": [<28 bytes>], "t": @0.5}.
    std::string description() const;

    friend bool operator==(const PlistValue& a, const PlistValue& b);

private:
    // Alternative order matches Type.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, PlistData, PlistDate, PlistArray,
                 PlistDictionary, PlistUID>
        v_;
};

struct PlistEntry {
    PlistValue key;
    PlistValue value;
};

enum class PlistFormat { Xml, Binary };

// Why a read or write failed. The message is one line fit for a log, naming the file or the
// place in the data ("binary property list: object 3 refers to object 9 of 5").
struct PlistError {
    enum class Kind {
        NotFound,     // the file does not exist
        Io,           // the file system refused (permissions, not a regular file, disk full)
        TooLarge,     // the input passes a size, count or nesting limit
        Malformed,    // not a property list, or one that breaks the format's rules
        Unsupported,  // well formed, but holds something this layer does not represent
    };
    Kind kind = Kind::Malformed;
    std::string message;
};

struct PlistReadResult {
    PlistValue value;  // null on failure
    PlistFormat format = PlistFormat::Xml;
    std::optional<PlistError> error;
    // Damage read past in XML that a strict reader refuses (a NUL, a stray '<' or '&', base64 out
    // of its groups), and where; value holds what could be read, which may differ from what was
    // written. Empty for an intact list.
    std::string damage;

    bool ok() const noexcept { return !error; }
    explicit operator bool() const noexcept { return ok(); }
    std::string errorMessage() const { return error ? error->message : std::string(); }
};

struct PlistWriteResult {
    std::vector<std::uint8_t> bytes;  // empty on failure
    std::optional<PlistError> error;

    bool ok() const noexcept { return !error; }
    explicit operator bool() const noexcept { return ok(); }
    std::string errorMessage() const { return error ? error->message : std::string(); }
};

struct PlistStatus {
    std::optional<PlistError> error;

    bool ok() const noexcept { return !error; }
    explicit operator bool() const noexcept { return ok(); }
    std::string errorMessage() const { return error ? error->message : std::string(); }
};

class PropertyList {
public:
    // Limits for untrusted input, far above anything this system writes; input beyond them is
    // refused with Kind::TooLarge.
    static constexpr std::size_t kMaxInputBytes = 16u << 20;
    static constexpr std::size_t kMaxValues = 2'000'000;
    static constexpr std::size_t kMaxPayloadBytes = 64u << 20;  // strings and data, after decoding
    static constexpr int kMaxDepth = 512;
    // Elements (tags, keys included) of an XML property list, counted before the parser builds
    // any: the parser takes microseconds per element, so the bound keeps a hostile file of
    // kMaxInputBytes to seconds. A defaults file with a thousand presets stays below it.
    static constexpr std::size_t kMaxXmlElements = 500'000;

    // Reads an XML or binary property list; the format is told by the first bytes.
    // In XML a dictionary holding only "CF$UID" with an integer reads as a UID.
    static PlistReadResult read(std::span<const std::uint8_t> bytes);
    static PlistReadResult read(std::string_view bytes);
    static PlistReadResult readFile(const std::filesystem::path& path);

    // Null values, non-string dictionary keys, strings that are not UTF-8 or hold NUL, nesting
    // deeper than kMaxDepth and dates more than 68 years from the reference date are refused.
    // XML dates carry whole seconds; binary ones microseconds.
    static PlistWriteResult write(const PlistValue& value, PlistFormat format = PlistFormat::Xml);
    // A dictionary whose one key "CF$UID" holds an integer of 32 bits: XML reads its text as a UID,
    // so the XML writer refuses it (binary keeps it a dictionary, as it keeps a UID a UID).
    static bool readsAsUIDInXml(const PlistDictionary& dictionary);
    // Writes atomically: a temporary file in the same folder, flushed to disk, renamed over the
    // target. A failure leaves the old file as it was and no temporary file behind.
    static PlistStatus writeFile(const std::filesystem::path& path, const PlistValue& value,
                                 PlistFormat format = PlistFormat::Xml);
    static PlistStatus writeBytesAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
};

}  // namespace plat

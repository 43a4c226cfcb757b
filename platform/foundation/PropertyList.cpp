// Binary property lists are read by our own bounded reader: libplist 2.2 follows object
// references by unbounded recursion, and a file of nested arrays overflows the stack.
// XML is read by libplist after a structural scan that bounds nesting and element count for
// the same reason. Both formats are written by our own writers: libplist 2.2 takes quadratic
// time to build and write large arrays.
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/StagedFile.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace plat {

// ---------------------------------------------------------------------------------------------
// PlistDictionary

PlistDictionary::PlistDictionary() = default;
PlistDictionary::PlistDictionary(const PlistDictionary&) = default;
PlistDictionary::PlistDictionary(PlistDictionary&&) noexcept = default;
PlistDictionary& PlistDictionary::operator=(const PlistDictionary&) = default;
PlistDictionary& PlistDictionary::operator=(PlistDictionary&&) noexcept = default;
PlistDictionary::~PlistDictionary() = default;

std::size_t PlistDictionary::size() const noexcept { return entries_.size(); }
bool PlistDictionary::empty() const noexcept { return entries_.empty(); }
void PlistDictionary::clear() noexcept { entries_.clear(); }
void PlistDictionary::reserve(std::size_t count) { entries_.reserve(count); }

PlistDictionary::const_iterator PlistDictionary::begin() const noexcept { return entries_.begin(); }
PlistDictionary::const_iterator PlistDictionary::end() const noexcept { return entries_.end(); }
PlistDictionary::iterator PlistDictionary::begin() noexcept { return entries_.begin(); }
PlistDictionary::iterator PlistDictionary::end() noexcept { return entries_.end(); }

const PlistValue* PlistDictionary::find(std::string_view key) const {
    for (const PlistEntry& e : entries_) {
        const auto s = e.key.asString();
        if (s && *s == key) return &e.value;
    }
    return nullptr;
}

PlistValue* PlistDictionary::find(std::string_view key) {
    return const_cast<PlistValue*>(std::as_const(*this).find(key));
}

const PlistValue* PlistDictionary::findEntry(const PlistValue& key) const {
    for (const PlistEntry& e : entries_)
        if (e.key == key) return &e.value;
    return nullptr;
}

PlistValue* PlistDictionary::findEntry(const PlistValue& key) {
    return const_cast<PlistValue*>(std::as_const(*this).findEntry(key));
}

const PlistValue& PlistDictionary::get(std::string_view key) const {
    const PlistValue* v = find(key);
    return v ? *v : PlistValue::null();
}

void PlistDictionary::set(std::string_view key, PlistValue value) {
    if (PlistValue* v = find(key)) {
        *v = std::move(value);
        return;
    }
    entries_.push_back(PlistEntry{PlistValue(key), std::move(value)});
}

void PlistDictionary::setEntry(PlistValue key, PlistValue value) {
    if (PlistValue* v = findEntry(key)) {
        *v = std::move(value);
        return;
    }
    entries_.push_back(PlistEntry{std::move(key), std::move(value)});
}

bool PlistDictionary::erase(std::string_view key) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const PlistEntry& e) {
        const auto s = e.key.asString();
        return s && *s == key;
    });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

bool PlistDictionary::eraseEntry(const PlistValue& key) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const PlistEntry& e) { return e.key == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

bool operator==(const PlistDictionary& a, const PlistDictionary& b) {
    if (a.size() != b.size()) return false;
    for (const PlistEntry& e : a) {
        const PlistValue* other = b.findEntry(e.key);
        if (!other || !(*other == e.value)) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// PlistValue

PlistValue PlistValue::makeData(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    return PlistValue(PlistData(p, p + size));
}

const PlistValue& PlistValue::null() {
    static const PlistValue kNull;
    return kNull;
}

std::optional<bool> PlistValue::asBool() const {
    if (const bool* b = std::get_if<bool>(&v_)) return *b;
    return std::nullopt;
}

std::optional<std::int64_t> PlistValue::asInteger() const {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) return *i;
    return std::nullopt;
}

std::optional<double> PlistValue::asReal() const {
    if (const double* r = std::get_if<double>(&v_)) return *r;
    return std::nullopt;
}

std::optional<double> PlistValue::asNumber() const {
    if (const double* r = std::get_if<double>(&v_)) return *r;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<std::int64_t> PlistValue::asTruncatedInteger() const {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (const double* r = std::get_if<double>(&v_)) {
        // 2^63 itself is out of range; every double below it in magnitude converts exactly.
        constexpr double kLimit = 9223372036854775808.0;
        if (!std::isfinite(*r) || *r >= kLimit || *r < -kLimit) return std::nullopt;
        return static_cast<std::int64_t>(*r);
    }
    return std::nullopt;
}

std::optional<std::string_view> PlistValue::asString() const {
    if (const std::string* s = std::get_if<std::string>(&v_)) return std::string_view(*s);
    return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> PlistValue::asData() const {
    if (const PlistData* d = std::get_if<PlistData>(&v_)) return std::span<const std::uint8_t>(*d);
    return std::nullopt;
}

std::optional<PlistDate> PlistValue::asDate() const {
    if (const PlistDate* d = std::get_if<PlistDate>(&v_)) return *d;
    return std::nullopt;
}

std::optional<PlistUID> PlistValue::asUID() const {
    if (const PlistUID* u = std::get_if<PlistUID>(&v_)) return *u;
    return std::nullopt;
}

const PlistArray* PlistValue::asArray() const { return std::get_if<PlistArray>(&v_); }
PlistArray* PlistValue::asArray() { return std::get_if<PlistArray>(&v_); }
const PlistDictionary* PlistValue::asDictionary() const { return std::get_if<PlistDictionary>(&v_); }
PlistDictionary* PlistValue::asDictionary() { return std::get_if<PlistDictionary>(&v_); }

const PlistValue& PlistValue::get(std::string_view key) const {
    const PlistDictionary* d = asDictionary();
    return d ? d->get(key) : null();
}

const PlistValue& PlistValue::item(std::size_t index) const {
    const PlistArray* a = asArray();
    return a && index < a->size() ? (*a)[index] : null();
}

bool operator==(const PlistValue& a, const PlistValue& b) { return a.v_ == b.v_; }

std::string PlistValue::description() const {
    std::ostringstream os;
    os << std::setprecision(17);
    const std::function<void(const PlistValue&)> put = [&](const PlistValue& v) {
        switch (v.type()) {
            case Type::Null: os << "null"; break;
            case Type::Boolean: os << (*v.asBool() ? "true" : "false"); break;
            case Type::Integer: os << *v.asInteger(); break;
            case Type::Real: os << *v.asReal(); break;
            case Type::String: os << '"' << *v.asString() << '"'; break;
            case Type::Data: os << '<' << v.asData()->size() << " bytes>"; break;
            case Type::Date: os << '@' << v.asDate()->secondsSinceReferenceDate; break;
            case Type::UID: os << "UID " << v.asUID()->index; break;
            case Type::Array: {
                os << '[';
                const char* sep = "";
                for (const PlistValue& item : *v.asArray()) {
                    os << sep;
                    put(item);
                    sep = ", ";
                }
                os << ']';
                break;
            }
            case Type::Dictionary: {
                os << '{';
                const char* sep = "";
                for (const PlistEntry& e : *v.asDictionary()) {
                    os << sep;
                    put(e.key);
                    os << ": ";
                    put(e.value);
                    sep = ", ";
                }
                os << '}';
                break;
            }
        }
    };
    put(*this);
    return os.str();
}

// ---------------------------------------------------------------------------------------------
// Shared checks

namespace {

PlistError makeError(PlistError::Kind kind, std::string message) { return PlistError{kind, std::move(message)}; }

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        std::uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Hash of a dictionary key for duplicate detection while a reader builds a large dictionary.
std::size_t keyHash(const PlistValue& key) {
    if (auto s = key.asString()) return std::hash<std::string_view>{}(*s);
    if (auto i = key.asInteger()) return std::hash<std::int64_t>{}(*i) ^ 0x9e3779b9u;
    return static_cast<std::size_t>(key.type());
}

}  // namespace

PlistDictionary::PlistDictionary(std::initializer_list<PlistEntry> entries)
    : PlistDictionary(fromEntries(std::vector<PlistEntry>(entries))) {}

PlistDictionary PlistDictionary::fromEntries(std::vector<PlistEntry> entries) {
    PlistDictionary dict;
    dict.entries_.reserve(entries.size());
    std::unordered_multimap<std::size_t, std::size_t> index;
    index.reserve(entries.size());
    for (PlistEntry& e : entries) {
        const std::size_t h = keyHash(e.key);
        bool replaced = false;
        for (auto [it, last] = index.equal_range(h); it != last; ++it) {
            PlistEntry& kept = dict.entries_[it->second];
            if (kept.key == e.key) {
                kept.value = std::move(e.value);
                replaced = true;
                break;
            }
        }
        if (replaced) continue;
        index.emplace(h, dict.entries_.size());
        dict.entries_.push_back(std::move(e));
    }
    return dict;
}


// ---------------------------------------------------------------------------------------------
// Binary reader

namespace {

constexpr std::size_t kBinaryHeaderSize = 8;
constexpr std::size_t kBinaryTrailerSize = 32;

class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> bytes) : b_(bytes) {}

    PlistReadResult read() {
        PlistReadResult result;
        result.format = PlistFormat::Binary;
        PlistValue root;
        if (readTrailer() && readOffsets() && readObject(top_, 0, root))
            result.value = std::move(root);
        else
            result.error = std::move(error_);
        return result;
    }

private:
    bool fail(PlistError::Kind kind, const std::string& message) {
        error_ = makeError(kind, "binary property list: " + message);
        return false;
    }

    std::uint64_t beUnsigned(std::size_t pos, unsigned width) const {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < width; ++k) v = (v << 8) | b_[pos + k];
        return v;
    }

    bool readTrailer() {
        if (b_.size() < kBinaryHeaderSize + 1 + kBinaryTrailerSize)
            return fail(PlistError::Kind::Malformed, "truncated (" + std::to_string(b_.size()) + " bytes)");
        if (std::memcmp(b_.data(), "bplist00", kBinaryHeaderSize) != 0)
            return fail(PlistError::Kind::Unsupported, "unknown version");
        const std::size_t t = b_.size() - kBinaryTrailerSize;
        offsetSize_ = b_[t + 6];
        refSize_ = b_[t + 7];
        const std::uint64_t count = beUnsigned(t + 8, 8);
        top_ = beUnsigned(t + 16, 8);
        const std::uint64_t tableOffset = beUnsigned(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return fail(PlistError::Kind::Malformed, "bad offset or reference width");
        if (count == 0) return fail(PlistError::Kind::Malformed, "no objects");
        if (count > PropertyList::kMaxValues)
            return fail(PlistError::Kind::TooLarge, std::to_string(count) + " objects");
        if (top_ >= count) return fail(PlistError::Kind::Malformed, "top object out of range");
        if (tableOffset < kBinaryHeaderSize + 1 || tableOffset > t ||
            count > (t - tableOffset) / offsetSize_)
            return fail(PlistError::Kind::Malformed, "offset table out of range");
        objectCount_ = static_cast<std::size_t>(count);
        objectsEnd_ = static_cast<std::size_t>(tableOffset);
        return true;
    }

    bool readOffsets() {
        offsets_.resize(objectCount_);
        for (std::size_t i = 0; i < objectCount_; ++i) {
            const std::uint64_t off = beUnsigned(objectsEnd_ + i * offsetSize_, offsetSize_);
            if (off < kBinaryHeaderSize || off >= objectsEnd_)
                return fail(PlistError::Kind::Malformed, "object " + std::to_string(i) + " lies outside the object area");
            offsets_[i] = static_cast<std::size_t>(off);
        }
        onPath_.assign(objectCount_, 0);
        return true;
    }

    // Reads the count that follows a marker: the low nibble, or an integer object after it.
    bool readCount(std::size_t index, std::size_t& pos, std::uint64_t& count) {
        const unsigned nibble = b_[pos] & 0x0F;
        ++pos;
        if (nibble != 0x0F) {
            count = nibble;
            return true;
        }
        if (pos >= objectsEnd_ || (b_[pos] & 0xF0) != 0x10 || (b_[pos] & 0x0F) > 3)
            return fail(PlistError::Kind::Malformed, "object " + std::to_string(index) + " has a bad count");
        const unsigned width = 1u << (b_[pos] & 0x0F);
        ++pos;
        if (objectsEnd_ - pos < width)
            return fail(PlistError::Kind::Malformed, "object " + std::to_string(index) + " is truncated");
        count = beUnsigned(pos, width);
        pos += width;
        return true;
    }

    // True when count items of the given width fit between pos and the end of the object area.
    bool fits(std::size_t pos, std::uint64_t count, std::uint64_t width) const {
        return count <= (objectsEnd_ - pos) / width;
    }

    bool chargePayload(std::size_t index, std::uint64_t bytes) {
        if (bytes > PropertyList::kMaxPayloadBytes - payload_)
            return fail(PlistError::Kind::TooLarge, "object " + std::to_string(index) + " passes the size limit");
        payload_ += static_cast<std::size_t>(bytes);
        return true;
    }

    bool readRef(std::size_t index, std::size_t pos, std::size_t& ref) {
        const std::uint64_t r = beUnsigned(pos, refSize_);
        if (r >= objectCount_)
            return fail(PlistError::Kind::Malformed, "object " + std::to_string(index) + " refers to object " +
                                                         std::to_string(r) + " of " + std::to_string(objectCount_));
        ref = static_cast<std::size_t>(r);
        return true;
    }

    bool readObject(std::size_t index, int depth, PlistValue& out) {
        if (depth > PropertyList::kMaxDepth)
            return fail(PlistError::Kind::TooLarge, "nested deeper than " + std::to_string(PropertyList::kMaxDepth));
        // Shared objects are read once per reference, so the count also bounds such fan-out.
        if (++values_ > PropertyList::kMaxValues)
            return fail(PlistError::Kind::TooLarge, "more than " + std::to_string(PropertyList::kMaxValues) + " values");
        std::size_t pos = offsets_[index];
        const std::uint8_t marker = b_[pos];
        const auto where = [index] { return "object " + std::to_string(index); };
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08 || marker == 0x09) {
                    out = PlistValue(marker == 0x09);
                    return true;
                }
                return fail(PlistError::Kind::Unsupported, where() + " has marker " + std::to_string(marker));
            case 0x1: {
                const unsigned n = marker & 0x0F;
                if (n > 4) return fail(PlistError::Kind::Malformed, where() + " is an integer of bad width");
                const unsigned width = 1u << n;
                if (objectsEnd_ - pos - 1 < width) return fail(PlistError::Kind::Malformed, where() + " is truncated");
                // 16-byte integers carry values past INT64_MAX; the low 64 bits are kept, as libplist does.
                const std::uint64_t v = beUnsigned(pos + 1 + (width == 16 ? 8 : 0), width == 16 ? 8 : width);
                out = PlistValue(static_cast<std::int64_t>(v));
                return true;
            }
            case 0x2:
            case 0x3: {
                const bool isDate = marker == 0x33;
                if (marker != 0x22 && marker != 0x23 && !isDate)
                    return fail(PlistError::Kind::Malformed, where() + " is a real of bad width");
                const unsigned width = marker == 0x22 ? 4 : 8;
                if (objectsEnd_ - pos - 1 < width) return fail(PlistError::Kind::Malformed, where() + " is truncated");
                const std::uint64_t bits = beUnsigned(pos + 1, width);
                double d;
                if (width == 4) {
                    const auto b32 = static_cast<std::uint32_t>(bits);
                    float f;
                    std::memcpy(&f, &b32, sizeof f);
                    d = f;
                } else {
                    std::memcpy(&d, &bits, sizeof d);
                }
                out = isDate ? PlistValue(PlistDate{d}) : PlistValue(d);
                return true;
            }
            case 0x4: {
                std::uint64_t count;
                if (!readCount(index, pos, count)) return false;
                if (!fits(pos, count, 1)) return fail(PlistError::Kind::Malformed, where() + " is truncated");
                if (!chargePayload(index, count)) return false;
                out = PlistValue(PlistData(b_.begin() + static_cast<std::ptrdiff_t>(pos),
                                           b_.begin() + static_cast<std::ptrdiff_t>(pos + count)));
                return true;
            }
            case 0x5: {
                std::uint64_t count;
                if (!readCount(index, pos, count)) return false;
                if (!fits(pos, count, 1)) return fail(PlistError::Kind::Malformed, where() + " is truncated");
                if (!chargePayload(index, count)) return false;
                // Bytes past ASCII are kept as they are: a reader that stores the value (the
                // settings) drops the one string that is not UTF-8, not the whole file.
                out = PlistValue(std::string(reinterpret_cast<const char*>(b_.data() + pos), static_cast<std::size_t>(count)));
                return true;
            }
            case 0x6: {
                std::uint64_t count;
                if (!readCount(index, pos, count)) return false;
                if (!fits(pos, count, 2)) return fail(PlistError::Kind::Malformed, where() + " is truncated");
                if (!chargePayload(index, count * 2)) return false;
                std::string s;
                s.reserve(static_cast<std::size_t>(count));
                for (std::uint64_t k = 0; k < count; ++k) {
                    std::uint32_t u = static_cast<std::uint32_t>(beUnsigned(pos + 2 * k, 2));
                    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < count) {
                        const auto lo = static_cast<std::uint32_t>(beUnsigned(pos + 2 * (k + 1), 2));
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                            ++k;
                        }
                    }
                    if (u >= 0xD800 && u <= 0xDFFF)
                        return fail(PlistError::Kind::Malformed, where() + " holds an unpaired surrogate");
                    appendUtf8(s, u);
                }
                out = PlistValue(std::move(s));
                return true;
            }
            case 0x8: {
                const unsigned width = (marker & 0x0F) + 1u;
                if (width > 8 || objectsEnd_ - pos - 1 < width)
                    return fail(PlistError::Kind::Malformed, where() + " is a bad UID");
                out = PlistValue(PlistUID{beUnsigned(pos + 1, width)});
                return true;
            }
            case 0xA:
            case 0xD: {
                const bool isDict = (marker >> 4) == 0xD;
                std::uint64_t count;
                if (!readCount(index, pos, count)) return false;
                if (!fits(pos, count, isDict ? 2u * refSize_ : refSize_))
                    return fail(PlistError::Kind::Malformed, where() + " claims " + std::to_string(count) +
                                                                 " entries past the end of the data");
                if (onPath_[index]) return fail(PlistError::Kind::Malformed, where() + " contains itself");
                onPath_[index] = 1;
                const bool ok = isDict ? readDictionary(index, pos, static_cast<std::size_t>(count), depth, out)
                                       : readArray(index, pos, static_cast<std::size_t>(count), depth, out);
                onPath_[index] = 0;
                return ok;
            }
            case 0xC:
                return fail(PlistError::Kind::Unsupported, where() + " is a set");
            default:
                return fail(PlistError::Kind::Malformed, where() + " has unknown marker " + std::to_string(marker));
        }
    }

    bool readArray(std::size_t index, std::size_t pos, std::size_t count, int depth, PlistValue& out) {
        PlistArray items;
        items.reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t ref;
            if (!readRef(index, pos + k * refSize_, ref)) return false;
            items.emplace_back();
            if (!readObject(ref, depth + 1, items.back())) return false;
        }
        out = PlistValue(std::move(items));
        return true;
    }

    bool readDictionary(std::size_t index, std::size_t pos, std::size_t count, int depth, PlistValue& out) {
        std::vector<PlistEntry> entries(count);
        for (std::size_t k = 0; k < count; ++k) {
            std::size_t keyRef, valueRef;
            if (!readRef(index, pos + k * refSize_, keyRef) || !readRef(index, pos + (count + k) * refSize_, valueRef))
                return false;
            if (!readObject(keyRef, depth + 1, entries[k].key)) return false;
            if (!entries[k].key.asString())
                return fail(PlistError::Kind::Malformed, "object " + std::to_string(index) + " has a key that is not a string");
            if (!readObject(valueRef, depth + 1, entries[k].value)) return false;
        }
        out = PlistValue(PlistDictionary::fromEntries(std::move(entries)));
        return true;
    }

    std::span<const std::uint8_t> b_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::size_t objectCount_ = 0;
    std::size_t objectsEnd_ = 0;
    std::uint64_t top_ = 0;
    std::vector<std::size_t> offsets_;
    std::vector<std::uint8_t> onPath_;
    std::size_t values_ = 0;
    std::size_t payload_ = 0;
    std::optional<PlistError> error_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// XML reader

namespace {

bool isLeafElement(std::string_view name) {
    return name == "key" || name == "string" || name == "data" || name == "date" || name == "integer" ||
           name == "real" || name == "true" || name == "false";
}

PlistError xmlError(PlistError::Kind kind, const std::string& message) {
    return makeError(kind, "XML property list: " + message);
}

// Checks the element structure before libplist sees the text: nesting within kMaxDepth, a
// bounded number of elements, every end tag matching its start tag, no element inside a text
// element, no quote-split tags. Comments, CDATA sections, processing instructions and the
// DOCTYPE are skipped as any XML parser skips them.
std::optional<PlistError> scanXml(std::string_view x) {
    using Kind = PlistError::Kind;
    std::vector<std::string_view> open;
    std::size_t elements = 0;
    std::size_t i = 0;
    const auto skipPast = [&](std::string_view end) {
        const std::size_t e = x.find(end, i);
        if (e == std::string_view::npos) return false;
        i = e + end.size();
        return true;
    };
    // Moves i past the tag starting at i; gives its name and whether it closes itself.
    const auto readTag = [&](bool closing, std::string_view& name, bool& selfClosing) -> std::optional<PlistError> {
        const std::size_t nameStart = i + (closing ? 2 : 1);
        const std::size_t gt = x.find('>', nameStart);
        if (gt == std::string_view::npos) return xmlError(Kind::Malformed, "unterminated tag");
        const std::string_view tag = x.substr(i, gt + 1 - i);
        if (std::count(tag.begin(), tag.end(), '"') % 2 != 0 || std::count(tag.begin(), tag.end(), '\'') % 2 != 0 ||
            tag.find('<', 1) != std::string_view::npos)
            return xmlError(Kind::Malformed, "malformed tag");
        std::size_t nameEnd = nameStart;
        while (nameEnd < gt && x[nameEnd] != '/' && x[nameEnd] != ' ' && x[nameEnd] != '\t' && x[nameEnd] != '\n' &&
               x[nameEnd] != '\r')
            ++nameEnd;
        name = x.substr(nameStart, nameEnd - nameStart);
        if (name.empty()) return xmlError(Kind::Malformed, "tag without a name");
        selfClosing = !closing && x[gt - 1] == '/';
        i = gt + 1;
        return std::nullopt;
    };
    while ((i = x.find('<', i)) != std::string_view::npos) {
        const std::string_view rest = x.substr(i);
        if (rest.starts_with("<!--")) {
            i += 4;
            if (!skipPast("-->")) return xmlError(Kind::Malformed, "unterminated comment");
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            // CDATA is only text inside a text element, which the leaf scan below handles.
            return xmlError(Kind::Malformed, "CDATA outside a text element");
        }
        if (rest.starts_with("<?")) {
            i += 2;
            if (!skipPast("?>")) return xmlError(Kind::Malformed, "unterminated processing instruction");
            continue;
        }
        if (rest.starts_with("<!")) {
            i += 2;
            if (!skipPast(">")) return xmlError(Kind::Malformed, "unterminated declaration");
            continue;
        }
        const bool closing = rest.starts_with("</");
        std::string_view name;
        bool selfClosing = false;
        if (auto e = readTag(closing, name, selfClosing)) return e;
        if (closing) {
            if (open.empty() || open.back() != name)
                return xmlError(Kind::Malformed, "unexpected </" + std::string(name) + ">");
            open.pop_back();
            continue;
        }
        if (++elements > PropertyList::kMaxXmlElements)
            return xmlError(Kind::TooLarge, "more than " + std::to_string(PropertyList::kMaxXmlElements) + " elements");
        if (selfClosing) continue;
        if (isLeafElement(name)) {
            // Text up to the matching end tag; CDATA and comments may sit in it, elements may not.
            for (;;) {
                i = x.find('<', i);
                if (i == std::string_view::npos) return xmlError(Kind::Malformed, "unclosed <" + std::string(name) + ">");
                const std::string_view t = x.substr(i);
                if (t.starts_with("<![CDATA[")) {
                    i += 9;
                    if (!skipPast("]]>")) return xmlError(Kind::Malformed, "unterminated CDATA");
                } else if (t.starts_with("<!--")) {
                    i += 4;
                    if (!skipPast("-->")) return xmlError(Kind::Malformed, "unterminated comment");
                } else if (t.starts_with("</")) {
                    std::string_view endName;
                    bool unused = false;
                    if (auto e = readTag(true, endName, unused)) return e;
                    if (endName != name)
                        return xmlError(Kind::Malformed, "unexpected </" + std::string(endName) + ">");
                    break;
                } else {
                    return xmlError(Kind::Malformed, "element inside <" + std::string(name) + ">");
                }
            }
            continue;
        }
        open.push_back(name);
        if (open.size() > static_cast<std::size_t>(PropertyList::kMaxDepth) + 1)
            return xmlError(Kind::TooLarge, "nested deeper than " + std::to_string(PropertyList::kMaxDepth));
    }
    if (!open.empty()) return xmlError(Kind::Malformed, "unclosed <" + std::string(open.back()) + ">");
    return std::nullopt;
}

struct PlistNodeFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistNodeFree>;

// Turns libplist's tree into values; strings must be UTF-8, "CF$UID" dictionaries become UIDs.
class XmlConverter {
public:
    std::optional<PlistError> error;

    bool convert(plist_t node, int depth, PlistValue& out) {
        using Kind = PlistError::Kind;
        if (depth > PropertyList::kMaxDepth)
            return fail(Kind::TooLarge, "nested deeper than " + std::to_string(PropertyList::kMaxDepth));
        if (++values_ > PropertyList::kMaxValues)
            return fail(Kind::TooLarge, "more than " + std::to_string(PropertyList::kMaxValues) + " values");
        switch (plist_get_node_type(node)) {
            case PLIST_BOOLEAN: {
                std::uint8_t b = 0;
                plist_get_bool_val(node, &b);
                out = PlistValue(b != 0);
                return true;
            }
            case PLIST_UINT: {
                std::uint64_t u = 0;
                plist_get_uint_val(node, &u);
                out = PlistValue(static_cast<std::int64_t>(u));
                return true;
            }
            case PLIST_REAL: {
                double d = 0.0;
                plist_get_real_val(node, &d);
                out = PlistValue(d);
                return true;
            }
            case PLIST_DATE: {
                // libplist hands dates out as 32-bit seconds (68 years either side of 2001); its
                // binary form of the node carries the whole value.
                char* bin = nullptr;
                std::uint32_t length = 0;
                plist_to_bin(node, &bin, &length);
                std::optional<PlistDate> date;
                if (bin) {
                    const PlistReadResult whole = PropertyList::read(std::span<const std::uint8_t>(
                        reinterpret_cast<const std::uint8_t*>(bin), length));
                    date = whole.value.asDate();
                    std::free(bin);
                }
                if (!date) {
                    std::int32_t sec = 0, usec = 0;
                    plist_get_date_val(node, &sec, &usec);
                    date = PlistDate{static_cast<double>(sec) + static_cast<double>(usec) * 1e-6};
                }
                out = PlistValue(*date);
                return true;
            }
            case PLIST_STRING: {
                std::uint64_t length = 0;
                const char* p = plist_get_string_ptr(node, &length);
                // Kept as it is when not UTF-8, as the binary reader keeps it.
                out = PlistValue(p ? std::string_view(p, static_cast<std::size_t>(length)) : std::string_view());
                return true;
            }
            case PLIST_DATA: {
                std::uint64_t length = 0;
                const char* p = plist_get_data_ptr(node, &length);
                out = p ? PlistValue::makeData(p, static_cast<std::size_t>(length)) : PlistValue(PlistData());
                return true;
            }
            case PLIST_UID: {
                std::uint64_t u = 0;
                plist_get_uid_val(node, &u);
                out = PlistValue(PlistUID{u});
                return true;
            }
            case PLIST_ARRAY: {
                const std::uint32_t n = plist_array_get_size(node);
                PlistArray items(n);
                for (std::uint32_t k = 0; k < n; ++k)
                    if (!convert(plist_array_get_item(node, k), depth + 1, items[k])) return false;
                out = PlistValue(std::move(items));
                return true;
            }
            case PLIST_DICT:
                return convertDictionary(node, depth, out);
            default:
                return fail(Kind::Malformed, "unexpected node");
        }
    }

private:
    bool fail(PlistError::Kind kind, const std::string& message) {
        error = xmlError(kind, message);
        return false;
    }

    bool convertDictionary(plist_t node, int depth, PlistValue& out) {
        if (plist_dict_get_size(node) == 1) {
            plist_t uid = plist_dict_get_item(node, "CF$UID");
            if (uid && plist_get_node_type(uid) == PLIST_UINT) {
                std::uint64_t u = 0;
                plist_get_uint_val(uid, &u);
                if (u <= std::numeric_limits<std::uint32_t>::max()) {
                    out = PlistValue(PlistUID{u});
                    return true;
                }
            }
        }
        std::vector<PlistEntry> entries;
        entries.reserve(plist_dict_get_size(node));
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = it != nullptr;
        while (ok) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                std::free(key);
                break;
            }
            entries.push_back(PlistEntry{PlistValue(key ? std::string_view(key) : std::string_view()), PlistValue()});
            ok = convert(value, depth + 1, entries.back().value);
            std::free(key);
        }
        std::free(it);
        if (!ok) {
            if (!error) error = xmlError(PlistError::Kind::Malformed, "unreadable dictionary");
            return false;
        }
        out = PlistValue(PlistDictionary::fromEntries(std::move(entries)));
        return true;
    }

    std::size_t values_ = 0;
};

PlistReadResult readXml(std::string_view text) {
    PlistReadResult result;
    result.format = PlistFormat::Xml;
    if (auto e = scanXml(text)) {
        result.error = std::move(e);
        return result;
    }
    plist_t raw = nullptr;
    plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &raw);
    PlistNode root(raw);
    if (!root) {
        result.error = xmlError(PlistError::Kind::Malformed, "not a property list");
        return result;
    }
    XmlConverter converter;
    PlistValue value;
    if (!converter.convert(root.get(), 0, value)) {
        result.error = std::move(converter.error);
        return result;
    }
    result.value = std::move(value);
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reading

PlistReadResult PropertyList::read(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kMaxInputBytes) {
        PlistReadResult result;
        result.error = makeError(PlistError::Kind::TooLarge,
                                 "property list of " + std::to_string(bytes.size()) + " bytes is too large");
        return result;
    }
    if (bytes.empty()) {
        PlistReadResult result;
        result.error = makeError(PlistError::Kind::Malformed, "empty property list");
        return result;
    }
    static constexpr std::string_view kBinaryMagic = "bplist";
    if (bytes.size() >= kBinaryMagic.size() && std::memcmp(bytes.data(), kBinaryMagic.data(), kBinaryMagic.size()) == 0)
        return BinaryReader(bytes).read();
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return readXml(text);
}

PlistReadResult PropertyList::read(std::string_view bytes) {
    return read(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

std::string pathText(const std::filesystem::path& path) { return path.string(); }

PlistError ioError(PlistError::Kind kind, const std::filesystem::path& path, const std::string& what, int err) {
    return makeError(kind, pathText(path) + ": " + what + ": " + std::strerror(err));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { close(); }
    int get() const { return fd_; }
    // Closes now and reports close's own failure (a delayed write error surfaces here).
    int close() {
        int rc = 0;
        if (fd_ >= 0) rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

PlistReadResult PropertyList::readFile(const std::filesystem::path& path) {
    PlistReadResult result;
    // Opened without waiting: a FIFO in place of the file would otherwise block until some
    // program writes to it. Only a regular file is read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        const int err = errno;
        result.error = ioError(err == ENOENT ? PlistError::Kind::NotFound : PlistError::Kind::Io, path, "cannot open", err);
        return result;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        result.error = ioError(PlistError::Kind::Io, path, "cannot inspect", errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = makeError(PlistError::Kind::Io, pathText(path) + ": not a regular file");
        return result;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxInputBytes) {
        result.error = makeError(PlistError::Kind::TooLarge,
                                 pathText(path) + ": " + std::to_string(st.st_size) + " bytes is too large");
        return result;
    }
    // Reads to the end rather than trusting the size, with one byte of room to notice growth.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        if (used == bytes.size()) {
            if (bytes.size() > kMaxInputBytes) {
                result.error = makeError(PlistError::Kind::TooLarge, pathText(path) + ": file is too large");
                return result;
            }
            bytes.resize(std::min(bytes.size() * 2, kMaxInputBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = ioError(PlistError::Kind::Io, path, "cannot read", errno);
            return result;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    bytes.resize(used);
    result = read(std::span<const std::uint8_t>(bytes));
    if (result.error) result.error->message = pathText(path) + ": " + result.error->message;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// XML property lists as the platform writes them (tab indents, one element a line), straight
// from the values: linear in the size of the tree.
class XmlWriter {
public:
    std::optional<PlistError> error;
    std::size_t elements = 1;  // <plist>

    bool write(const PlistValue& root, std::string& out) {
        out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n";
        if (!put(root, 0, out)) return false;
        out += "</plist>\n";
        return true;
    }

private:
    bool fail(PlistError::Kind kind, const std::string& message) {
        error = makeError(kind, "cannot write property list: " + message);
        return false;
    }

    bool count() {
        if (++elements > PropertyList::kMaxXmlElements)
            return fail(PlistError::Kind::TooLarge, "more than the " + std::to_string(PropertyList::kMaxXmlElements) +
                                                        " elements a reader takes");
        return true;
    }

    // libplist reads C strings, so a NUL would cut the string short.
    bool putText(std::string_view s, std::string& out) {
        if (s.find('\0') != std::string_view::npos)
            return fail(PlistError::Kind::Unsupported, "string holds a NUL character");
        if (!isValidUtf8(s)) return fail(PlistError::Kind::Unsupported, "string is not UTF-8");
        for (const char c : s) {
            switch (c) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                default: out += c;
            }
        }
        return true;
    }

    static void putBase64(std::span<const std::uint8_t> d, std::string& out) {
        static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::size_t i = 0;
        for (; i + 3 <= d.size(); i += 3) {
            const std::uint32_t v = (std::uint32_t{d[i]} << 16) | (std::uint32_t{d[i + 1]} << 8) | d[i + 2];
            out += kDigits[v >> 18];
            out += kDigits[(v >> 12) & 63];
            out += kDigits[(v >> 6) & 63];
            out += kDigits[v & 63];
        }
        if (i < d.size()) {
            const bool two = i + 1 < d.size();
            const std::uint32_t v = (std::uint32_t{d[i]} << 16) | (two ? std::uint32_t{d[i + 1]} << 8 : 0u);
            out += kDigits[v >> 18];
            out += kDigits[(v >> 12) & 63];
            out += two ? kDigits[(v >> 6) & 63] : '=';
            out += '=';
        }
    }

    bool put(const PlistValue& v, int depth, std::string& out) {
        using Kind = PlistError::Kind;
        if (depth > PropertyList::kMaxDepth)
            return fail(Kind::TooLarge, "nested deeper than " + std::to_string(PropertyList::kMaxDepth));
        if (!count()) return false;
        const std::string indent(static_cast<std::size_t>(depth), '\t');
        out += indent;
        switch (v.type()) {
            case PlistValue::Type::Null:
                return fail(Kind::Unsupported, "a null value has no property-list form");
            case PlistValue::Type::Boolean:
                out += *v.asBool() ? "<true/>\n" : "<false/>\n";
                return true;
            case PlistValue::Type::Integer:
                out += "<integer>" + std::to_string(*v.asInteger()) + "</integer>\n";
                return true;
            case PlistValue::Type::Real: {
                const double r = *v.asReal();
                char text[40];
                if (std::isnan(r))
                    std::snprintf(text, sizeof text, "nan");
                else if (std::isinf(r))
                    std::snprintf(text, sizeof text, r > 0 ? "+infinity" : "-infinity");
                else
                    std::snprintf(text, sizeof text, "%.17g", r);
                out += "<real>";
                out += text;
                out += "</real>\n";
                return true;
            }
            case PlistValue::Type::String:
                out += "<string>";
                if (!putText(*v.asString(), out)) return false;
                out += "</string>\n";
                return true;
            case PlistValue::Type::Data:
                out += "<data>";
                putBase64(*v.asData(), out);
                out += "</data>\n";
                return true;
            case PlistValue::Type::Date: {
                // Whole seconds, as the format carries them, in the years 1 to 9999.
                const double seconds = v.asDate()->secondsSinceReferenceDate;
                const double whole = std::floor(seconds);
                if (!std::isfinite(seconds) || whole < kEarliestXmlDate || whole > kLatestXmlDate)
                    return fail(Kind::Unsupported, "date out of range");
                const std::time_t t = static_cast<std::time_t>(whole) + kReferenceDateUnixSeconds;
                std::tm tm{};
                gmtime_r(&t, &tm);
                char text[32];
                std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
                out += "<date>";
                out += text;
                out += "</date>\n";
                return true;
            }
            case PlistValue::Type::UID:
                elements += 2;
                out += "<dict>\n" + indent + "\t<key>CF$UID</key>\n" + indent + "\t<integer>" +
                       std::to_string(v.asUID()->index) + "</integer>\n" + indent + "</dict>\n";
                return count();
            case PlistValue::Type::Array: {
                const PlistArray& items = *v.asArray();
                if (items.empty()) {
                    out += "<array/>\n";
                    return true;
                }
                out += "<array>\n";
                for (const PlistValue& item : items)
                    if (!put(item, depth + 1, out)) return false;
                out += indent + "</array>\n";
                return true;
            }
            case PlistValue::Type::Dictionary: {
                const PlistDictionary& d = *v.asDictionary();
                if (d.empty()) {
                    out += "<dict/>\n";
                    return true;
                }
                out += "<dict>\n";
                for (const PlistEntry& e : d) {
                    const auto key = e.key.asString();
                    if (!key) return fail(Kind::Unsupported, "dictionary key is not a string");
                    if (!count()) return false;
                    out += indent + "\t<key>";
                    if (!putText(*key, out)) return false;
                    out += "</key>\n";
                    if (!put(e.value, depth + 1, out)) return false;
                }
                out += indent + "</dict>\n";
                return true;
            }
        }
        return fail(Kind::Unsupported, "unknown value type");
    }

    // 2001-01-01 00:00:00 UTC in Unix time.
    static constexpr std::time_t kReferenceDateUnixSeconds = 978307200;
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, seconds from 2001: four-digit years.
    static constexpr double kEarliestXmlDate = -63113904000.0;
    static constexpr double kLatestXmlDate = 252423993599.0;
};

// Binary property lists in one pass over the values and one over the objects, with strings,
// numbers and booleans stored once: linear in the size of the tree.
class BinaryWriter {
public:
    std::optional<PlistError> error;

    bool write(const PlistValue& root, std::vector<std::uint8_t>& out) {
        if (!collect(root, 0)) return false;
        const std::size_t count = objects_.size();
        refSize_ = widthFor(count - 1);
        std::vector<std::uint64_t> offsets(count);
        out.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        for (std::size_t i = 0; i < count; ++i) {
            offsets[i] = out.size();
            encode(objects_[i], out);
        }
        const std::uint64_t tableOffset = out.size();
        const unsigned offsetSize = widthFor(tableOffset);
        for (const std::uint64_t offset : offsets) putBigEndian(out, offset, offsetSize);
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize_));
        putBigEndian(out, count, 8);
        putBigEndian(out, 0, 8);  // the root is object 0
        putBigEndian(out, tableOffset, 8);
        return true;
    }

private:
    struct Object {
        const PlistValue* value = nullptr;
        const PlistValue* key = nullptr;  // a dictionary key (a string) when value is null
        std::vector<std::size_t> refs;    // members; for a dictionary the keys, then the values
    };

    bool fail(PlistError::Kind kind, const std::string& message) {
        error = makeError(kind, "cannot write property list: " + message);
        return false;
    }

    static unsigned widthFor(std::uint64_t largest) {
        if (largest <= 0xFF) return 1;
        if (largest <= 0xFFFF) return 2;
        if (largest <= 0xFFFFFFFFu) return 4;
        return 8;
    }

    static void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned width) {
        for (unsigned k = width; k-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }

    bool checkText(std::string_view s) {
        if (s.find('\0') != std::string_view::npos)
            return fail(PlistError::Kind::Unsupported, "string holds a NUL character");
        if (!isValidUtf8(s)) return fail(PlistError::Kind::Unsupported, "string is not UTF-8");
        return true;
    }

    // A shared object for a string, number or boolean seen before; else a new one.
    std::size_t shared(std::string key, const PlistValue* value, const PlistValue* dictionaryKey) {
        const auto [it, inserted] = shared_.try_emplace(std::move(key), objects_.size());
        if (inserted) objects_.push_back(Object{value, dictionaryKey, {}});
        return it->second;
    }

    std::optional<std::size_t> collectKey(const PlistValue& key) {
        const auto text = key.asString();
        if (!text) {
            fail(PlistError::Kind::Unsupported, "dictionary key is not a string");
            return std::nullopt;
        }
        if (!checkText(*text)) return std::nullopt;
        if (++values_ > PropertyList::kMaxValues) {
            fail(PlistError::Kind::TooLarge, "more than " + std::to_string(PropertyList::kMaxValues) + " values");
            return std::nullopt;
        }
        return shared("s" + std::string(*text), nullptr, &key);
    }

    // Gives every value its object, parents before members; false on a value with no form.
    std::optional<std::size_t> collect(const PlistValue& v, int depth) {
        using Kind = PlistError::Kind;
        if (depth > PropertyList::kMaxDepth) {
            fail(Kind::TooLarge, "nested deeper than " + std::to_string(PropertyList::kMaxDepth));
            return std::nullopt;
        }
        if (++values_ > PropertyList::kMaxValues) {
            fail(Kind::TooLarge, "more than " + std::to_string(PropertyList::kMaxValues) + " values");
            return std::nullopt;
        }
        switch (v.type()) {
            case PlistValue::Type::Null:
                fail(Kind::Unsupported, "a null value has no property-list form");
                return std::nullopt;
            case PlistValue::Type::Boolean:
                return shared(*v.asBool() ? "b1" : "b0", &v, nullptr);
            case PlistValue::Type::Integer: {
                const std::int64_t i = *v.asInteger();
                return shared("i" + std::string(reinterpret_cast<const char*>(&i), sizeof i), &v, nullptr);
            }
            case PlistValue::Type::Real: {
                const double r = *v.asReal();
                return shared("r" + std::string(reinterpret_cast<const char*>(&r), sizeof r), &v, nullptr);
            }
            case PlistValue::Type::String:
                if (!checkText(*v.asString())) return std::nullopt;
                return shared("s" + std::string(*v.asString()), &v, nullptr);
            case PlistValue::Type::Date: {
                // A binary list holds any date as a double; only one that is not a number is refused.
                if (!std::isfinite(v.asDate()->secondsSinceReferenceDate)) {
                    fail(Kind::Unsupported, "date out of range");
                    return std::nullopt;
                }
                [[fallthrough]];
            }
            case PlistValue::Type::Data:
            case PlistValue::Type::UID:
                objects_.push_back(Object{&v, nullptr, {}});
                return objects_.size() - 1;
            case PlistValue::Type::Array: {
                const std::size_t self = objects_.size();
                objects_.push_back(Object{&v, nullptr, {}});
                std::vector<std::size_t> refs;
                refs.reserve(v.asArray()->size());
                for (const PlistValue& item : *v.asArray()) {
                    const auto ref = collect(item, depth + 1);
                    if (!ref) return std::nullopt;
                    refs.push_back(*ref);
                }
                objects_[self].refs = std::move(refs);
                return self;
            }
            case PlistValue::Type::Dictionary: {
                const std::size_t self = objects_.size();
                objects_.push_back(Object{&v, nullptr, {}});
                const PlistDictionary& d = *v.asDictionary();
                std::vector<std::size_t> refs;
                refs.reserve(2 * d.size());
                for (const PlistEntry& e : d) {
                    const auto ref = collectKey(e.key);
                    if (!ref) return std::nullopt;
                    refs.push_back(*ref);
                }
                for (const PlistEntry& e : d) {
                    const auto ref = collect(e.value, depth + 1);
                    if (!ref) return std::nullopt;
                    refs.push_back(*ref);
                }
                objects_[self].refs = std::move(refs);
                return self;
            }
        }
        fail(Kind::Unsupported, "unknown value type");
        return std::nullopt;
    }

    static void putMarker(std::vector<std::uint8_t>& out, std::uint8_t kind, std::uint64_t count) {
        if (count < 15) {
            out.push_back(static_cast<std::uint8_t>(kind | count));
            return;
        }
        out.push_back(static_cast<std::uint8_t>(kind | 0x0F));
        const unsigned width = widthFor(count);
        out.push_back(static_cast<std::uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
        putBigEndian(out, count, width);
    }

    static void putText(std::vector<std::uint8_t>& out, std::string_view s) {
        if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            putMarker(out, 0x50, s.size());
            out.insert(out.end(), s.begin(), s.end());
            return;
        }
        std::vector<std::uint16_t> units;
        units.reserve(s.size());
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            std::uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
            for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            i += static_cast<std::size_t>(length);
            if (cp >= 0x10000) {
                cp -= 0x10000;
                units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
                units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                units.push_back(static_cast<std::uint16_t>(cp));
            }
        }
        putMarker(out, 0x60, units.size());
        for (const std::uint16_t u : units) putBigEndian(out, u, 2);
    }

    void encode(const Object& o, std::vector<std::uint8_t>& out) const {
        if (o.key) {
            putText(out, *o.key->asString());
            return;
        }
        const PlistValue& v = *o.value;
        switch (v.type()) {
            case PlistValue::Type::Boolean:
                out.push_back(*v.asBool() ? 0x09 : 0x08);
                return;
            case PlistValue::Type::Integer: {
                const std::int64_t i = *v.asInteger();
                // Negative numbers take all 8 bytes, as the platform writes them.
                const unsigned width = i < 0 ? 8 : widthFor(static_cast<std::uint64_t>(i));
                out.push_back(static_cast<std::uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3)));
                putBigEndian(out, static_cast<std::uint64_t>(i), width);
                return;
            }
            case PlistValue::Type::Real:
            case PlistValue::Type::Date: {
                const double d = v.type() == PlistValue::Type::Real ? *v.asReal() : v.asDate()->secondsSinceReferenceDate;
                std::uint64_t bits = 0;
                std::memcpy(&bits, &d, sizeof bits);
                out.push_back(v.type() == PlistValue::Type::Real ? 0x23 : 0x33);
                putBigEndian(out, bits, 8);
                return;
            }
            case PlistValue::Type::String:
                putText(out, *v.asString());
                return;
            case PlistValue::Type::Data: {
                const auto d = *v.asData();
                putMarker(out, 0x40, d.size());
                out.insert(out.end(), d.begin(), d.end());
                return;
            }
            case PlistValue::Type::UID: {
                const unsigned width = widthFor(v.asUID()->index);
                out.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
                putBigEndian(out, v.asUID()->index, width);
                return;
            }
            case PlistValue::Type::Array:
            case PlistValue::Type::Dictionary: {
                const bool isDict = v.type() == PlistValue::Type::Dictionary;
                putMarker(out, isDict ? 0xD0 : 0xA0, isDict ? o.refs.size() / 2 : o.refs.size());
                for (const std::size_t ref : o.refs) putBigEndian(out, ref, refSize_);
                return;
            }
            case PlistValue::Type::Null:
                return;
        }
    }

    std::vector<Object> objects_;
    std::unordered_map<std::string, std::size_t> shared_;
    std::size_t values_ = 0;
    unsigned refSize_ = 1;
};

}  // namespace

PlistWriteResult PropertyList::write(const PlistValue& value, PlistFormat format) {
    PlistWriteResult result;
    if (format == PlistFormat::Binary) {
        BinaryWriter writer;
        if (!writer.write(value, result.bytes)) {
            result.bytes.clear();
            result.error = std::move(writer.error);
        } else if (result.bytes.size() > kMaxInputBytes) {
            result.error = makeError(PlistError::Kind::TooLarge,
                                     "cannot write property list: " + std::to_string(result.bytes.size()) +
                                         " bytes, more than the " + std::to_string(kMaxInputBytes >> 20) +
                                         " MiB a reader takes");
            result.bytes.clear();
        }
        return result;
    }
    XmlWriter writer;
    std::string text;
    if (!writer.write(value, text)) {
        result.error = std::move(writer.error);
    } else if (text.size() > kMaxInputBytes) {
        result.error = makeError(PlistError::Kind::TooLarge, "cannot write property list: " + std::to_string(text.size()) +
                                                                 " bytes, more than the " +
                                                                 std::to_string(kMaxInputBytes >> 20) +
                                                                 " MiB a reader takes");
    } else {
        result.bytes.assign(text.begin(), text.end());
    }
    return result;
}

PlistStatus PropertyList::writeFile(const std::filesystem::path& path, const PlistValue& value, PlistFormat format) {
    PlistWriteResult bytes = write(value, format);
    if (!bytes) {
        bytes.error->message = pathText(path) + ": " + bytes.error->message;
        return PlistStatus{std::move(bytes.error)};
    }
    return writeBytesAtomically(path, bytes.bytes);
}

PlistStatus PropertyList::writeBytesAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    StagedFile file;
    if (!file.open(path.string()) || !file.write(bytes) || !file.commit())
        return PlistStatus{makeError(PlistError::Kind::Io, file.error())};
    return PlistStatus{};
}

}  // namespace plat

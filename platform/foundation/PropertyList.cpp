// Property list values, and reading and writing them as files. The formats themselves are in
// PropertyListBinary.cpp and PropertyListXml.cpp.
#include "platform/foundation/PropertyList.h"

#include "platform/foundation/PropertyListFormats.h"
#include "platform/foundation/StagedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>
#include <unordered_map>
#include <utility>

namespace plat {

namespace plist_io {

PlistError makeError(PlistError::Kind kind, std::string message) { return PlistError{kind, std::move(message)}; }

// Decodes one sequence at a time: the lead byte gives the length and the top bits, and each
// following byte adds six more. E2 82 AC starts with cp = 0x2, goes on to 0x82 and ends at 0x20AC,
// which passes the range test. Empty text is valid.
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
        // C0 and C1 are left out because they could only begin overlong two-byte forms, which is
        // why the range test below has no case for length 2.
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
        // Must come before the loop, or a sequence cut off at the end would be read past the view.
        // The subtraction cannot wrap, as i < n here.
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

// Picks the shortest form: 0xE9 is below 0x800 and becomes C3 A9. The code point is not checked,
// so the caller must keep to valid ones; a surrogate would come out as three bytes that
// isValidUtf8 rejects.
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

}  // namespace plist_io

using plist_io::makeError;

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

// A linear scan that passes over keys that are not strings. The pointer leads into the entries, so
// adding or erasing entries may leave it dangling.
const PlistValue* PlistDictionary::find(std::string_view key) const {
    for (const PlistEntry& e : entries_) {
        const auto s = e.key.asString();
        if (s && *s == key) return &e.value;
    }
    return nullptr;
}

PlistValue* PlistDictionary::find(std::string_view key) {
    // Casting const away is allowed because this overload is only reached through a non-const
    // dictionary.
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

// A missing key and a stored null look the same here; use find to tell them apart.
const PlistValue& PlistDictionary::get(std::string_view key) const {
    const PlistValue* v = find(key);
    return v ? *v : PlistValue::null();
}

// An existing key keeps its place and only its value changes; a new key goes to the end, so
// iteration follows the order of first insertion.
void PlistDictionary::set(std::string_view key, PlistValue value) {
    if (PlistValue* v = find(key)) {
        *v = std::move(value);
        return;
    }
    entries_.push_back(PlistEntry{PlistValue(key), std::move(value)});
}

// Compares whole key values, type included, so the integer 1 and the string "1" are two separate
// entries.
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
    // Later entries move up by one, which keeps their order but makes pointers from find to them
    // stale.
    entries_.erase(it);
    return true;
}

bool PlistDictionary::eraseEntry(const PlistValue& key) {
    const auto it = std::find_if(entries_.begin(), entries_.end(), [&](const PlistEntry& e) { return e.key == key; });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

// Order does not matter: {x: 1, y: 2} equals {y: 2, x: 1}. With equal sizes, one pass over a is
// enough as long as keys are unique, which set, setEntry and fromEntries maintain; a repeated key
// in a could otherwise hide an unmatched one in b.
bool operator==(const PlistDictionary& a, const PlistDictionary& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.entries_.size(); ++i) {
        // Keys mostly come in the same order: the entry at the same place first, else a lookup.
        const PlistEntry& e = a.entries_[i];
        const PlistEntry& there = b.entries_[i];
        const PlistValue* other = there.key == e.key ? &there.value : b.findEntry(e.key);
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
    // One shared object, built on first use, so the references that get and item return for a
    // missing value do not dangle when the container they were asked of is gone.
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

// Takes reals, integers and booleans. Integers beyond 2^53 may be rounded: 9007199254740993 comes
// back as 9007199254740992.
std::optional<double> PlistValue::asNumber() const {
    if (const double* r = std::get_if<double>(&v_)) return *r;
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
    if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// Like asNumber but yields a whole number, cutting reals towards zero: 2.9 gives 2 and -2.9 gives
// -2. NaN, infinities and reals outside the 64-bit range give nullopt.
std::optional<std::int64_t> PlistValue::asTruncatedInteger() const {
    if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) return *i;
    if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1 : 0;
    if (const double* r = std::get_if<double>(&v_)) {
        // 2^63 itself is out of range; every double below it in magnitude converts exactly.
        constexpr double kLimit = 9223372036854775808.0;
        // The bounds differ on purpose: -2^63 fits in an int64 and 2^63 does not. Converting a
        // double outside the range is undefined behaviour, so this test has to precede the cast.
        if (!std::isfinite(*r) || *r >= kLimit || *r < -kLimit) return std::nullopt;
        return static_cast<std::int64_t>(*r);
    }
    return std::nullopt;
}

// The view points into this value's own string and must not be used once the value is changed or
// destroyed.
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

// Anything but a dictionary yields null, as does a missing key, so lookups can be chained:
// v.get("a").get("b").item(0) ends in null wherever the chain breaks, without a check at each
// step.
const PlistValue& PlistValue::get(std::string_view key) const {
    const PlistDictionary* d = asDictionary();
    return d ? d->get(key) : null();
}

const PlistValue& PlistValue::item(std::size_t index) const {
    const PlistArray* a = asArray();
    return a && index < a->size() ? (*a)[index] : null();
}

// The held types must match too: integer 1 and real 1.0 are unequal, and a NaN real is not even
// equal to itself.
bool operator==(const PlistValue& a, const PlistValue& b) { return a.v_ == b.v_; }

// Writes one line by walking the tree depth first. Strings are put out unescaped and data only as
// its length, so the text cannot in general be turned back into the value.
std::string PlistValue::description() const {
    std::ostringstream os;
    // Seventeen significant digits are enough to tell any two doubles apart, at the price of 0.1
    // showing as 0.10000000000000001.
    os << std::setprecision(17);
    // A std::function rather than a plain lambda, because the body calls itself by name for nested
    // arrays and dictionaries. Each level of nesting uses a level of the call stack.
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

namespace {

// Hash of a dictionary key for duplicate detection while a reader builds a large dictionary.
std::size_t keyHash(const PlistValue& key) {
    // Equal keys must hash alike, but unequal ones may collide, as fromEntries still compares the
    // keys. Types other than string and integer share one hash per type, so many such keys in one
    // dictionary are searched one by one.
    if (auto s = key.asString()) return std::hash<std::string_view>{}(*s);
    if (auto i = key.asInteger()) return std::hash<std::int64_t>{}(*i) ^ 0x9e3779b9u;
    return static_cast<std::size_t>(key.type());
}

}  // namespace

PlistDictionary::PlistDictionary(std::initializer_list<PlistEntry> entries)
    : PlistDictionary(fromEntries(std::vector<PlistEntry>(entries))) {}

// Gives the result of calling setEntry for each entry in turn, without a full scan every time. The
// last value of a repeated key wins at the place of the first: a: 1, b: 2, a: 3 finds a at
// position 0, overwrites its 1 with 3, and leaves a: 3, b: 2.
PlistDictionary PlistDictionary::fromEntries(std::vector<PlistEntry> entries) {
    PlistDictionary dict;
    dict.entries_.reserve(entries.size());
    // Maps a key's hash to positions in the new dictionary; a multimap, because different keys may
    // share a hash.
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
        // Recorded before the push, when the current size is the very position the entry is about
        // to take.
        index.emplace(h, dict.entries_.size());
        dict.entries_.push_back(std::move(e));
    }
    return dict;
}

// ---------------------------------------------------------------------------------------------
// Reading

PlistReadResult PropertyList::read(std::span<const std::uint8_t> bytes) {
    // write refuses output above this same limit, so a file is not written that would be too large
    // to read back.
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
    // The length test comes first so that memcmp stays within a shorter input. Whatever does not
    // begin with these six bytes goes to the XML reader.
    if (bytes.size() >= kBinaryMagic.size() && std::memcmp(bytes.data(), kBinaryMagic.data(), kBinaryMagic.size()) == 0)
        return plist_io::readBinary(bytes);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return plist_io::readXml(text);
}

PlistReadResult PropertyList::read(std::string_view bytes) {
    return read(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

namespace {

std::string pathText(const std::filesystem::path& path) { return path.string(); }

PlistError ioError(PlistError::Kind kind, const std::filesystem::path& path, const std::string& what, int err) {
    return makeError(kind, pathText(path) + ": " + what + ": " + std::strerror(err));
}

// Owns one descriptor and closes it on every way out. It cannot be copied, since two owners would
// close the same number twice; a negative descriptor means there is nothing to close.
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
        // Reset even when close failed: Linux has freed the number by then, and a second close
        // could hit a file another thread has just opened.
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

}  // namespace

namespace {

// A thread's scratch buffer for reading and writing files keeps its room for the next file, up to
// a few MiB; a larger one is given back when done. Kept at its size, it is not filled again with
// zeros before each use: its user then knows how much of it holds the current file.
template <class Buffer>
class ScratchLimit {
public:
    enum class Start { empty, keepSize };
    explicit ScratchLimit(Buffer& buffer, Start start = Start::empty) : buffer_(buffer) {
        if (start == Start::empty) buffer_.clear();
    }
    ScratchLimit(const ScratchLimit&) = delete;
    ScratchLimit& operator=(const ScratchLimit&) = delete;
    ~ScratchLimit() {
        // Swapping with a fresh buffer frees the memory; clear alone would keep the capacity.
        if (buffer_.capacity() > kKept) Buffer().swap(buffer_);
    }

private:
    // 4 << 20 is 4194304 bytes, or 4 MiB. Capacity is what counts, so a readFile buffer sized for
    // a file of exactly 4 MiB, one byte more, is given back.
    static constexpr std::size_t kKept = std::size_t{4} << 20;
    Buffer& buffer_;
};

}  // namespace

PlistReadResult PropertyList::readFile(const std::filesystem::path& path) {
    PlistReadResult result;
    // Opened without waiting: a FIFO in place of the file would otherwise block until some
    // program writes to it. Only a regular file is read.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        // Saved at once, because it is used twice and later calls may overwrite errno.
        const int err = errno;
        // A file that does not exist gets its own kind, so a caller can tell it from one that is
        // there but cannot be opened.
        result.error = ioError(err == ENOENT ? PlistError::Kind::NotFound : PlistError::Kind::Io, path, "cannot open", err);
        return result;
    }
    struct stat st {};
    // Asks the open descriptor, not the path, so the answer is about the very file read below,
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        result.error = ioError(PlistError::Kind::Io, path, "cannot inspect", errno);
        return result;
    }
    if (!S_ISREG(st.st_mode)) {
        result.error = makeError(PlistError::Kind::Io, pathText(path) + ": not a regular file");
        return result;
    }
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // Refused before the buffer grows, so an oversized file costs no memory.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxInputBytes) {
        result.error = makeError(PlistError::Kind::TooLarge,
                                 pathText(path) + ": " + std::to_string(st.st_size) + " bytes is too large");
        return result;
    }
    // Reads to the end rather than trusting the size, with one byte of room to notice growth, into
    // the thread's reused buffer (fresh pages for every read of a large file cost more than the read).
    // Only its first `used` bytes are this file's.
    thread_local std::vector<std::uint8_t> bytes;
    // Declared after the buffer and run on every return below, errors included, so a large file
    // does not leave its memory with the thread.
    const ScratchLimit limit(bytes, ScratchLimit<std::vector<std::uint8_t>>::Start::keepSize);
    // For a file of 100 bytes the buffer has at least 101: the first read can take all 100, and
    // the next still has room to ask and gets 0, which ends the loop without growing the buffer.
    if (bytes.size() < static_cast<std::size_t>(st.st_size) + 1) bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t used = 0;
    for (;;) {
        // A full buffer must grow before the next read, since a read of zero bytes returns 0 and
        // would pass for the end of the file. Growth doubles up to one byte over the limit;
        // filling that extra byte proves the file too large, while one of exactly the limit still
        // passes.
        if (used == bytes.size()) {
            if (bytes.size() > kMaxInputBytes) {
                result.error = makeError(PlistError::Kind::TooLarge, pathText(path) + ": file is too large");
                return result;
            }
            bytes.resize(std::min(bytes.size() * 2, kMaxInputBytes + 1));
        }
        const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
        if (n < 0) {
            // A signal interrupted the call before any data came; it is simply repeated.
            if (errno == EINTR) continue;
            result.error = ioError(PlistError::Kind::Io, path, "cannot read", errno);
            return result;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    result = read(std::span<const std::uint8_t>(bytes.data(), used));
    // read knows only bytes, so the path is put in front here.
    if (result.error) result.error->message = pathText(path) + ": " + result.error->message;
    return result;
}

// ---------------------------------------------------------------------------------------------
// Writing

PlistWriteResult PropertyList::write(const PlistValue& value, PlistFormat format) {
    PlistWriteResult result;
    if (format == PlistFormat::Binary) {
        if (auto error = plist_io::writeBinary(value, result.bytes)) {
            // Drops what was encoded before the failure, so a result with an error carries no
            // bytes.
            result.bytes.clear();
            result.error = std::move(error);
        } else if (result.bytes.size() > kMaxInputBytes) {
            result.error = makeError(PlistError::Kind::TooLarge,
                                     "cannot write property list: " + std::to_string(result.bytes.size()) +
                                         " bytes, more than the " + std::to_string(kMaxInputBytes >> 20) +
                                         " MiB a reader takes");
            // Cleared only after the message is built, because the message quotes the size.
            result.bytes.clear();
        }
        return result;
    }
    // Built in the thread's reused text, then copied once at its size.
    thread_local std::string text;
    // Empties what the thread's previous call left in the text but keeps its room.
    const ScratchLimit limit(text);
    if (auto error = plist_io::writeXml(value, text)) {
        result.error = std::move(error);
    } else if (text.size() > kMaxInputBytes) {
        result.error = makeError(PlistError::Kind::TooLarge, "cannot write property list: " + std::to_string(text.size()) +
                                                                 " bytes, more than the " +
                                                                 std::to_string(kMaxInputBytes >> 20) +
                                                                 " MiB a reader takes");
    } else {
        // as bytes: a copy of chars into bytes would go element by element
        const auto* begin = reinterpret_cast<const std::uint8_t*>(text.data());
        result.bytes.assign(begin, begin + text.size());
    }
    return result;
}

PlistStatus PropertyList::writeFile(const std::filesystem::path& path, const PlistValue& value, PlistFormat format) {
    // Encoded in full before any file is touched, so a value that cannot be written leaves the
    // existing file as it was.
    PlistWriteResult bytes = write(value, format);
    if (!bytes) {
        bytes.error->message = pathText(path) + ": " + bytes.error->message;
        return PlistStatus{std::move(bytes.error)};
    }
    return writeBytesAtomically(path, bytes.bytes);
}

PlistStatus PropertyList::writeBytesAtomically(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    StagedFile file;
    // The steps run in this order and stop at the first that fails, so commit is reached only once
    // write has accepted all the bytes, and the error reported is from the step that failed.
    if (!file.open(path.string()) || !file.write(bytes) || !file.commit())
        return PlistStatus{makeError(PlistError::Kind::Io, file.error())};
    return PlistStatus{};
}

}  // namespace plat

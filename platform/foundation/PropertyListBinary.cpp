// Binary property lists are read by our own bounded reader: libplist 2.2 follows object
// references by unbounded recursion, and a file of nested arrays overflows the stack. They are
// written by our own writer too: libplist 2.2 takes quadratic time to build and write large arrays.
#include "platform/foundation/PropertyListFormats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

namespace plat::plist_io {

namespace {

// Converts between bytes in the binary property-list layout and a PlistValue tree. The layout is
// an 8-byte header, the object area, a table of object offsets and a 32-byte trailer. Reading
// starts at the trailer, loads the offset table, then follows references down from the top object,
// checking positions against the end of the object area. Writing first walks the tree to number
// its objects and check that they can be stored, then encodes them in number order, followed by
// the table and trailer. Both directions count values and nesting levels against the limits of
// PropertyList, and stop at the first error.
constexpr std::size_t kBinaryHeaderSize = 8;
constexpr std::size_t kBinaryTrailerSize = 32;

// Holds a view of the input, not a copy, so the bytes must outlive the reader. The counters and
// the error belong to one read; use a new reader for each input.
class BinaryReader {
public:
    explicit BinaryReader(std::span<const std::uint8_t> bytes) : b_(bytes) {}

    PlistReadResult read() {
        PlistReadResult result;
        result.format = PlistFormat::Binary;
        PlistValue root;
        // The order matters: readTrailer sets the widths and bounds that readOffsets uses, and
        // readObject needs both the offsets and the cleared path marks. A step that returns false
        // has already filled error_, and the half-built root is dropped.
        if (readTrailer() && readOffsets() && readObject(top_, 0, root))
            result.value = std::move(root);
        else
            result.error = std::move(error_);
        return result;
    }

private:
    // Returns false so that a check can record its error and leave in one statement; callers pass
    // the false upward without replacing the message.
    bool fail(PlistError::Kind kind, const std::string& message) {
        error_ = makeError(kind, "binary property list: " + message);
        return false;
    }

    // Does no bounds check, so callers must have checked that width bytes exist at pos. Bytes come
    // most significant first: 01 2C gives 1 * 256 + 44 = 300. A width above 8 would shift the
    // leading bytes out.
    std::uint64_t beUnsigned(std::size_t pos, unsigned width) const {
        std::uint64_t v = 0;
        for (unsigned k = 0; k < width; ++k) v = (v << 8) | b_[pos + k];
        return v;
    }

    bool readTrailer() {
        // The shortest accepted input is 41 bytes: header, one object byte and trailer. This check
        // must come first, since the comparison below and the subtraction that finds the trailer
        // rely on the size.
        if (b_.size() < kBinaryHeaderSize + 1 + kBinaryTrailerSize)
            return fail(PlistError::Kind::Malformed, "truncated (" + std::to_string(b_.size()) + " bytes)");
        if (std::memcmp(b_.data(), "bplist00", kBinaryHeaderSize) != 0)
            return fail(PlistError::Kind::Unsupported, "unknown version");
        // The first six trailer bytes are ignored. The fields used are the two widths at +6 and
        // +7, then three 8-byte numbers: object count, top object and start of the offset table.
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
        // Dividing the room instead of multiplying the count avoids overflow with a huge count.
        // With the trailer at 28, the table at 20 and 1-byte offsets, (28 - 20) / 1 allows at most
        // 8 objects. The width check above has already ruled out a division by zero.
        if (tableOffset < kBinaryHeaderSize + 1 || tableOffset > t ||
            count > (t - tableOffset) / offsetSize_)
            return fail(PlistError::Kind::Malformed, "offset table out of range");
        objectCount_ = static_cast<std::size_t>(count);
        // The offset table starts where the objects end, so this one number serves as the table's
        // position and as the limit for object reads.
        objectsEnd_ = static_cast<std::size_t>(tableOffset);
        return true;
    }

    bool readOffsets() {
        offsets_.resize(objectCount_);
        for (std::size_t i = 0; i < objectCount_; ++i) {
            const std::uint64_t off = beUnsigned(objectsEnd_ + i * offsetSize_, offsetSize_);
            // Once this holds, an object's marker byte can be read without another check, and
            // objectsEnd_ - pos - 1 in readObject cannot wrap below zero.
            if (off < kBinaryHeaderSize || off >= objectsEnd_)
                return fail(PlistError::Kind::Malformed, "object " + std::to_string(i) + " lies outside the object area");
            offsets_[i] = static_cast<std::size_t>(off);
        }
        onPath_.assign(objectCount_, 0);
        return true;
    }

    // Reads the count that follows a marker: the low nibble, or an integer object after it.
    bool readCount(std::size_t index, std::size_t& pos, std::uint64_t& count) {
        // On entry pos is at the marker; on success it is at the first byte of the contents. A
        // nibble of 15 means that an integer object holds the real count: 5F 10 14 is an ASCII
        // string of 20 bytes, because 10 announces a 1-byte integer and 14 is 20.
        const unsigned nibble = b_[pos] & 0x0F;
        ++pos;
        if (nibble != 0x0F) {
            count = nibble;
            return true;
        }
        // Accepts counts of 1, 2, 4 or 8 bytes, which is what beUnsigned can return. The position
        // is tested first because the marker may be the last byte of the object area.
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
        // Needs pos no further than objectsEnd_, which readCount leaves true, and a width above
        // zero. Dividing keeps a count near 2^64 from overflowing a product and passing.
        return count <= (objectsEnd_ - pos) / width;
    }

    // Adds up string and data bytes across the whole read, so an object reached through several
    // references is charged each time. Comparing with the remaining allowance before adding keeps
    // payload_ within the limit, so the subtraction cannot wrap.
    bool chargePayload(std::size_t index, std::uint64_t bytes) {
        if (bytes > PropertyList::kMaxPayloadBytes - payload_)
            return fail(PlistError::Kind::TooLarge, "object " + std::to_string(index) + " passes the size limit");
        payload_ += static_cast<std::size_t>(bytes);
        return true;
    }

    // The caller must have checked with fits that the reference bytes lie in the object area. Here
    // the value is checked against the object count, so ref can index offsets_ and onPath_
    // directly.
    bool readRef(std::size_t index, std::size_t pos, std::size_t& ref) {
        const std::uint64_t r = beUnsigned(pos, refSize_);
        if (r >= objectCount_)
            return fail(PlistError::Kind::Malformed, "object " + std::to_string(index) + " refers to object " +
                                                         std::to_string(r) + " of " + std::to_string(objectCount_));
        ref = static_cast<std::size_t>(r);
        return true;
    }

    // Reads one object and, through readArray and readDictionary, what it refers to. The top
    // object has depth 0, so depth 512 is still read and 513 is refused, which bounds the
    // recursion. out is assigned only once this object has been read in full.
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
                // Only the two booleans are taken from this marker group; the others, including a
                // stored null at 0x00, are reported as unsupported.
                if (marker == 0x08 || marker == 0x09) {
                    out = PlistValue(marker == 0x09);
                    return true;
                }
                return fail(PlistError::Kind::Unsupported, where() + " has marker " + std::to_string(marker));
            case 0x1: {
                const unsigned n = marker & 0x0F;
                if (n > 4) return fail(PlistError::Kind::Malformed, where() + " is an integer of bad width");
                // The nibble is a power of two: 0 to 4 stand for 1, 2, 4, 8 and 16 bytes. Widths
                // below 8 are zero-extended, so 10 FF reads as 255; a negative number needs 8 or
                // 16 bytes.
                const unsigned width = 1u << n;
                if (objectsEnd_ - pos - 1 < width) return fail(PlistError::Kind::Malformed, where() + " is truncated");
                // 16-byte integers carry values past INT64_MAX; the low 64 bits are kept, as libplist does.
                const std::uint64_t v = beUnsigned(pos + 1 + (width == 16 ? 8 : 0), width == 16 ? 8 : width);
                out = PlistValue(static_cast<std::int64_t>(v));
                return true;
            }
            case 0x2:
            case 0x3: {
                // The two marker groups share this code because a date is a big-endian double too.
                // Only 0x33 is a date; 0x22 and 0x23 are a float and a double.
                const bool isDate = marker == 0x33;
                if (marker != 0x22 && marker != 0x23 && !isDate)
                    return fail(PlistError::Kind::Malformed, where() + " is a real of bad width");
                const unsigned width = marker == 0x22 ? 4 : 8;
                if (objectsEnd_ - pos - 1 < width) return fail(PlistError::Kind::Malformed, where() + " is truncated");
                const std::uint64_t bits = beUnsigned(pos + 1, width);
                // The bits are copied with memcpy, since reading an integer through a
                // floating-point pointer is undefined in C++. A 4-byte float is widened to double
                // without loss.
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
                // The bounds check comes before the charge and the copy, so a count beyond the
                // object area is refused before anything is allocated for it.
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
                // The count is in 16-bit units, not bytes or characters, hence the width of 2.
                // This check also keeps count * 2 in the next line from overflowing.
                if (!fits(pos, count, 2)) return fail(PlistError::Kind::Malformed, where() + " is truncated");
                if (!chargePayload(index, count * 2)) return false;
                std::string s;
                s.reserve(static_cast<std::size_t>(count));
                for (std::uint64_t k = 0; k < count; ++k) {
                    std::uint32_t u = static_cast<std::uint32_t>(beUnsigned(pos + 2 * k, 2));
                    // A high surrogate followed by a low one forms a single code point: D83D DE00
                    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra ++k skips the low
                    // half. Testing k + 1 keeps the look-ahead inside the string.
                    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < count) {
                        const auto lo = static_cast<std::uint32_t>(beUnsigned(pos + 2 * (k + 1), 2));
                        if (lo >= 0xDC00 && lo <= 0xDFFF) {
                            u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                            ++k;
                        }
                    }
                    // A joined pair is at least 0x10000 and passes. What is caught here is a high
                    // half with no low half after it, or a low half on its own; neither has a
                    // valid UTF-8 form.
                    if (u >= 0xD800 && u <= 0xDFFF)
                        return fail(PlistError::Kind::Malformed, where() + " holds an unpaired surrogate");
                    appendUtf8(s, u);
                }
                out = PlistValue(std::move(s));
                return true;
            }
            case 0x8: {
                // Unlike integers, a UID stores its width minus one, so 80 has one byte and 81 has
                // two.
                const unsigned width = (marker & 0x0F) + 1u;
                if (width > 8 || objectsEnd_ - pos - 1 < width)
                    return fail(PlistError::Kind::Malformed, where() + " is a bad UID");
                // This index is the UID's value and hides the parameter of the same name; where()
                // still names the object, as it captured the parameter earlier.
                const std::uint64_t index = beUnsigned(pos + 1, width);
                if (index > kLargestUID)
                    return fail(PlistError::Kind::Malformed, where() + " is a UID past 32 bits");
                out = PlistValue(PlistUID{index});
                return true;
            }
            case 0xA:
            case 0xD: {
                const bool isDict = (marker >> 4) == 0xD;
                std::uint64_t count;
                if (!readCount(index, pos, count)) return false;
                // A dictionary entry takes two references, a key and a value, so 3 entries with
                // 2-byte references need 12 bytes. This bounds the count before the readers below
                // reserve memory for it.
                if (!fits(pos, count, isDict ? 2u * refSize_ : refSize_))
                    return fail(PlistError::Kind::Malformed, where() + " claims " + std::to_string(count) +
                                                                 " entries past the end of the data");
                // Marks the containers between the top object and this one. Meeting a marked one
                // again means a cycle, which is refused at once instead of running to the depth
                // limit. The mark is cleared afterwards, so two siblings may refer to the same
                // array.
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
        // Reserving up front means that adding items moves no existing ones, and the nested read
        // can fill items.back() in place.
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
            // The key references come first, then the value references. With 3 entries and 1-byte
            // references, entry 1 has its key at pos + 1 and its value at pos + 4.
            if (!readRef(index, pos + k * refSize_, keyRef) || !readRef(index, pos + (count + k) * refSize_, valueRef))
                return false;
            if (!readObject(keyRef, depth + 1, entries[k].key)) return false;
            // Checked before the value is read, so a bad key ends the read without descending into
            // its value.
            if (!entries[k].key.asString())
                return fail(PlistError::Kind::Malformed, "object " + std::to_string(index) + " has a key that is not a string");
            if (!readObject(valueRef, depth + 1, entries[k].value)) return false;
        }
        // fromEntries settles repeated keys: the first position is kept with the last value.
        // Calling set for each entry would search the dictionary every time and be quadratic for
        // large ones.
        out = PlistValue(PlistDictionary::fromEntries(std::move(entries)));
        return true;
    }

    std::span<const std::uint8_t> b_;
    unsigned offsetSize_ = 0;
    unsigned refSize_ = 0;
    std::size_t objectCount_ = 0;
    // End of the object area and start of the offset table; object contents must stop before it.
    std::size_t objectsEnd_ = 0;
    std::uint64_t top_ = 0;
    std::vector<std::size_t> offsets_;
    // One flag per object, set while that array or dictionary is being read.
    std::vector<std::uint8_t> onPath_;
    // Counts reads, not distinct objects, and includes dictionary keys.
    std::size_t values_ = 0;
    std::size_t payload_ = 0;
    std::optional<PlistError> error_;
};

// Binary property lists in one pass over the values and one over the objects, with strings,
// numbers and booleans stored once: linear in the size of the tree.
class BinaryWriter {
public:
    // Set when write returns false; writeBinary moves it out to its caller.
    std::optional<PlistError> error;

    // Meant for one call per writer, because objects_, shared_ and values_ are not reset and the
    // root must become object 0. Failures arise in collect, before out is touched, so a refused
    // tree leaves out as it was.
    bool write(const PlistValue& root, std::vector<std::uint8_t>& out) {
        // This tests whether the optional holds an index, not the index itself; the root's index
        // is 0 and still counts as success.
        if (!collect(root, 0)) return false;
        const std::size_t count = objects_.size();
        // References hold object numbers, so the largest one decides the width: 256 objects fit in
        // 1 byte (0 to 255), 257 need 2. It must be set before encode runs, as arrays and
        // dictionaries write references of this width.
        refSize_ = widthFor(count - 1);
        std::vector<std::uint64_t> offsets(count);
        out.assign({'b', 'p', 'l', 'i', 's', 't', '0', '0'});
        for (std::size_t i = 0; i < count; ++i) {
            offsets[i] = out.size();
            encode(objects_[i], out);
        }
        const std::uint64_t tableOffset = out.size();
        // Object offsets are all smaller than the table's own offset, so a width that holds the
        // table offset holds them too.
        const unsigned offsetSize = widthFor(tableOffset);
        for (const std::uint64_t offset : offsets) putBigEndian(out, offset, offsetSize);
        // Six zero bytes pad the trailer to 32: 6 + 1 + 1 + 3 * 8. The order of the fields below
        // must match readTrailer.
        out.insert(out.end(), 6, 0);
        out.push_back(static_cast<std::uint8_t>(offsetSize));
        out.push_back(static_cast<std::uint8_t>(refSize_));
        putBigEndian(out, count, 8);
        putBigEndian(out, 0, 8);  // the root is object 0
        putBigEndian(out, tableOffset, 8);
        return true;
    }

private:
    // Points into the caller's tree instead of copying it, so the tree must stay alive and
    // unchanged until write returns. Exactly one of value and key is set. For {"a": 1, "b": 2} the
    // root is object 0, the keys 1 and 2, the values 3 and 4, and refs is {1, 2, 3, 4}, encoded as
    // D2 01 02 03 04.
    struct Object {
        const PlistValue* value = nullptr;
        const PlistValue* key = nullptr;  // a dictionary key (a string) when value is null
        std::vector<std::size_t> refs;    // members; for a dictionary the keys, then the values
    };

    bool fail(PlistError::Kind kind, const std::string& message) {
        error = makeError(kind, "cannot write property list: " + message);
        return false;
    }

    // Smallest of the widths 1, 2, 4 and 8 that holds the number. 3 is skipped because integer
    // markers can express only powers of two.
    static unsigned widthFor(std::uint64_t largest) {
        if (largest <= 0xFF) return 1;
        if (largest <= 0xFFFF) return 2;
        if (largest <= 0xFFFFFFFFu) return 4;
        return 8;
    }

    static void putBigEndian(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned width) {
        for (unsigned k = width; k-- > 0;) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
    }

    // putText decodes without checking, so text must pass here before it becomes an object. Both
    // keys and string values do.
    bool checkText(std::string_view s) {
        if (s.find('\0') != std::string_view::npos)
            return fail(PlistError::Kind::Unsupported, "string holds a NUL character");
        if (!isValidUtf8(s)) return fail(PlistError::Kind::Unsupported, "string is not UTF-8");
        return true;
    }

    // A shared object for a string, number or boolean seen before; else a new one.
    std::size_t shared(std::string key, const PlistValue* value, const PlistValue* dictionaryKey) {
        // The new object's index is taken from objects_.size() before the object is appended, so
        // the two must stay together. The leading letter of the lookup key separates types: the
        // string "b1" is stored under "sb1" and cannot meet the boolean true under "b1".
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
        // Keys count as values here because the reader counts them too, repeats included, so both
        // sides apply the limit to the same total.
        if (++values_ > PropertyList::kMaxValues) {
            fail(PlistError::Kind::TooLarge, "more than " + std::to_string(PropertyList::kMaxValues) + " values");
            return std::nullopt;
        }
        // Uses the same "s" prefix as string values, so a key and a value with equal text share
        // one object. Which of them came first makes no difference, since encode writes both
        // through putText.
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
                // The raw bytes of the number serve as its identity. For reals this means that 0.0
                // and -0.0 stay two objects, and equal bit patterns of NaN share one.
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
                objects_.push_back(Object{&v, nullptr, {}});
                return objects_.size() - 1;
            }
            case PlistValue::Type::UID:
                // Applies the same limit as the reader, then falls through because UIDs and data
                // both become a new object without a search for duplicates.
                if (v.asUID()->index > kLargestUID) {
                    fail(Kind::Unsupported, "UID past 32 bits");
                    return std::nullopt;
                }
                [[fallthrough]];
            case PlistValue::Type::Data:
                objects_.push_back(Object{&v, nullptr, {}});
                return objects_.size() - 1;
            case PlistValue::Type::Array: {
                // The index is claimed before the members are visited, which puts parents ahead of
                // members and gives the root number 0.
                const std::size_t self = objects_.size();
                objects_.push_back(Object{&v, nullptr, {}});
                std::vector<std::size_t> refs;
                refs.reserve(v.asArray()->size());
                for (const PlistValue& item : *v.asArray()) {
                    const auto ref = collect(item, depth + 1);
                    if (!ref) return std::nullopt;
                    refs.push_back(*ref);
                }
                // Looked up by index again because collecting the members may have grown objects_
                // and moved its elements; a reference taken before the loop could dangle.
                objects_[self].refs = std::move(refs);
                return self;
            }
            case PlistValue::Type::Dictionary: {
                const std::size_t self = objects_.size();
                objects_.push_back(Object{&v, nullptr, {}});
                const PlistDictionary& d = *v.asDictionary();
                std::vector<std::size_t> refs;
                refs.reserve(2 * d.size());
                // Two passes, so that refs holds the keys first and then the values, the order in
                // which readDictionary expects them. Merging the loops would interleave them and
                // pair the wrong references.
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
        // 15 in the nibble announces a separate count, so a count of 15 already takes the long
        // form. For data, 14 bytes start with 4E, 15 bytes with 4F 10 0F, and 300 bytes with 4F 11
        // 01 2C.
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
        // Pure ASCII takes one byte per character; a single other character moves the whole string
        // to 16-bit units.
        if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
            putMarker(out, 0x50, s.size());
            out.insert(out.end(), s.begin(), s.end());
            return;
        }
        std::vector<std::uint16_t> units;
        units.reserve(s.size());
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            // The first byte gives the length and its low bits start the code point; each further
            // byte adds six bits. For C3 A9 the length is 2 and (3 << 6) | 0x29 gives 0xE9. This
            // relies on checkText having refused invalid UTF-8, which could otherwise lead past
            // the end of s.
            const int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            std::uint32_t cp = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F) : (c & 0x07);
            for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            i += static_cast<std::size_t>(length);
            // The reverse of the joining in readObject: 0x1F600 - 0x10000 = 0xF600, whose upper
            // ten bits give D83D and lower ten DE00.
            if (cp >= 0x10000) {
                cp -= 0x10000;
                units.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
                units.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
            } else {
                units.push_back(static_cast<std::uint16_t>(cp));
            }
        }
        // The marker counts units, so a character above 0xFFFF adds 2 to it.
        putMarker(out, 0x60, units.size());
        for (const std::uint16_t u : units) putBigEndian(out, u, 2);
    }

    void encode(const Object& o, std::vector<std::uint8_t>& out) const {
        // Keys must be handled first, as their value pointer is null.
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
                // Both types are stored as the 8 bytes of a double, and the marker alone tells
                // them apart. Reals are not narrowed to 4 bytes, so they keep full precision.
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
                // Holds the width minus one, as the reader expects: UID 300 becomes 81 01 2C.
                out.push_back(static_cast<std::uint8_t>(0x80 | (width - 1)));
                putBigEndian(out, v.asUID()->index, width);
                return;
            }
            case PlistValue::Type::Array:
            case PlistValue::Type::Dictionary: {
                const bool isDict = v.type() == PlistValue::Type::Dictionary;
                // refs holds two numbers per dictionary entry, while the marker counts entries,
                // hence the halving.
                putMarker(out, isDict ? 0xD0 : 0xA0, isDict ? o.refs.size() / 2 : o.refs.size());
                for (const std::size_t ref : o.refs) putBigEndian(out, ref, refSize_);
                return;
            }
            // collect refuses null values, so no object leads here; the case completes the switch.
            case PlistValue::Type::Null:
                return;
        }
    }

    std::vector<Object> objects_;
    // Maps a type letter plus the value's bytes to its index in objects_.
    std::unordered_map<std::string, std::size_t> shared_;
    std::size_t values_ = 0;
    unsigned refSize_ = 1;
};

}  // namespace

// The result owns copies of its strings and data, so the input may be released after the call.
PlistReadResult readBinary(std::span<const std::uint8_t> bytes) { return BinaryReader(bytes).read(); }

std::optional<PlistError> writeBinary(const PlistValue& root, std::vector<std::uint8_t>& out) {
    BinaryWriter writer;
    if (writer.write(root, out)) return std::nullopt;
    return std::move(writer.error);
}

}  // namespace plat::plist_io

/*
 * Converts between plain property-list values and the keyed-archive layout, a flat "$objects"
 * array whose entries refer to one another by UID, that is, by index. Reading checks the envelope,
 * then follows references from the root, rebuilding nested values under limits on depth, value
 * count and payload. Writing walks the value depth first, appends its objects to the flat array
 * and wraps the result in the envelope. Each direction uses a helper object for a single run,
 * which carries the tables and the first error; the property-list code does the byte and file
 * work.
 */
#include "platform/foundation/KeyedArchive.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace plat {

namespace {

// Written into each archive and also demanded on reading, so changing it makes archives written
// earlier unreadable.
constexpr std::string_view kArchiverName = "NSKeyedArchiver";
// Fills index 0 of "$objects", which is why UID 0 can stand for null.
constexpr std::string_view kNullObject = "$null";

PlistError archiveError(PlistError::Kind kind, const std::string& message) {
    return PlistError{kind, "keyed archive: " + message};
}

enum class ClassKind { Unknown, Dictionary, Array, String, Data, Date, Null };

// Mutable and immutable class names give the same kind, so the distinction is lost on reading.
ClassKind classKindOf(std::string_view name) {
    if (name == "NSDictionary" || name == "NSMutableDictionary") return ClassKind::Dictionary;
    if (name == "NSArray" || name == "NSMutableArray") return ClassKind::Array;
    if (name == "NSString" || name == "NSMutableString") return ClassKind::String;
    if (name == "NSData" || name == "NSMutableData") return ClassKind::Data;
    if (name == "NSDate") return ClassKind::Date;
    if (name == "NSNull") return ClassKind::Null;
    return ClassKind::Unknown;
}

// Applied in both directions: dates, data, containers and null are refused as dictionary keys.
bool isKeyType(PlistValue::Type t) {
    return t == PlistValue::Type::String || t == PlistValue::Type::Integer || t == PlistValue::Type::Real ||
           t == PlistValue::Type::Boolean;
}

// ---------------------------------------------------------------------------------------------

class Unarchiver {
public:
    // Only a reference to the array is kept, so the archive must outlive this object.
    explicit Unarchiver(const PlistArray& objects) : objects_(objects), onPath_(objects.size(), 0) {}

    std::optional<PlistError> error;

    // Each reference, from the root down to dictionary keys, passes through here, so
    // decodeObject() can index the array without a check of its own. With 5 objects, UIDs 1 to 4
    // are followed, 0 gives null and 5 is an error.
    bool decodeRef(const PlistValue& ref, int depth, PlistValue& out) {
        const auto uid = ref.asUID();
        if (!uid) return fail(PlistError::Kind::Malformed, "expected a UID reference");
        // The comparison is made on the UID's full width, before the cast to size_t below could
        // cut it short.
        if (uid->index >= objects_.size())
            return fail(PlistError::Kind::Malformed, "UID " + std::to_string(uid->index) + " out of range (" +
                                                         std::to_string(objects_.size()) + " objects)");
        if (uid->index == 0) {
            out = PlistValue();
            return true;
        }
        return decodeObject(static_cast<std::size_t>(uid->index), depth, out);
    }

private:
    bool fail(PlistError::Kind kind, const std::string& message) {
        error = archiveError(kind, message);
        return false;
    }

    // Compares with the room that is left instead of adding first, so a huge size cannot overflow
    // the sum. With 10 bytes left, 10 are accepted and 11 refused. As payload_ never passes the
    // limit, the subtraction cannot wrap.
    bool chargePayload(std::size_t bytes) {
        if (bytes > PropertyList::kMaxPayloadBytes - payload_)
            return fail(PlistError::Kind::TooLarge, "decoded strings and data pass the size limit");
        payload_ += bytes;
        return true;
    }

    // An object is either a plain value, copied as it stands, or a dictionary record whose
    // "$class" tells how to read it. On failure error is set and out must not be used.
    bool decodeObject(std::size_t index, int depth, PlistValue& out) {
        using Kind = PlistError::Kind;
        // The root has depth 0, so a value at exactly kMaxDepth is still accepted.
        if (depth > PropertyList::kMaxDepth)
            return fail(Kind::TooLarge, "nested deeper than " + std::to_string(PropertyList::kMaxDepth));
        // Shared objects are decoded once per reference, so this also bounds fan-out.
        if (++values_ > PropertyList::kMaxValues)
            return fail(Kind::TooLarge, "more than " + std::to_string(PropertyList::kMaxValues) + " values");
        const PlistValue& object = objects_[index];
        const std::string where = "object " + std::to_string(index);
        switch (object.type()) {
            case PlistValue::Type::String:
                // The charge comes before the copy, and it is made again for each reference: a
                // 1000-byte string referred to three times counts as 3000.
                if (!chargePayload(object.asString()->size())) return false;
                out = object;
                return true;
            case PlistValue::Type::Data:
                if (!chargePayload(object.asData()->size())) return false;
                out = object;
                return true;
            case PlistValue::Type::Boolean:
            case PlistValue::Type::Integer:
            case PlistValue::Type::Real:
            case PlistValue::Type::Date:
                out = object;
                return true;
            case PlistValue::Type::Dictionary:
                break;
            // Null, a bare UID and a bare array end here; in this layout an array has to be
            // wrapped in a record.
            default:
                return fail(Kind::Malformed, where + " is neither a plain value nor an object record");
        }
        const std::optional<ClassKind> kind = classOf(index, where);
        if (!kind) return false;
        const PlistValue& record = object;
        switch (*kind) {
            case ClassKind::String: {
                const auto s = record.get("NS.string").asString();
                if (!s) return fail(Kind::Malformed, where + " has no \"NS.string\"");
                if (!chargePayload(s->size())) return false;
                out = PlistValue(*s);
                return true;
            }
            case ClassKind::Data: {
                const PlistValue& d = record.get("NS.data");
                if (!d.asData()) return fail(Kind::Malformed, where + " has no \"NS.data\"");
                if (!chargePayload(d.asData()->size())) return false;
                out = d;
                return true;
            }
            case ClassKind::Date: {
                const auto t = record.get("NS.time").asNumber();
                if (!t) return fail(Kind::Malformed, where + " has no \"NS.time\"");
                out = PlistValue(PlistDate{*t});
                return true;
            }
            // Gives the same null value as a reference to UID 0.
            case ClassKind::Null:
                out = PlistValue();
                return true;
            case ClassKind::Array:
            case ClassKind::Dictionary: {
                // The flag is set only while the container's members are being decoded, so meeting
                // it again means the container holds itself. If object 3 is an array that refers
                // to UID 3, the inner visit finds the flag and fails. The other kinds follow no
                // member references and need no flag.
                if (onPath_[index]) return fail(Kind::Malformed, "UID cycle through " + where);
                onPath_[index] = 1;
                const bool ok = *kind == ClassKind::Array ? decodeArray(record, where, depth, out)
                                                         : decodeDictionary(record, where, depth, out);
                // Cleared so that a later sibling may refer to the same container, which is
                // sharing and not a cycle.
                onPath_[index] = 0;
                return ok;
            }
            case ClassKind::Unknown:
                break;
        }
        // classOf() reports an unknown class as an error and not as Unknown, so this only closes
        // the path after the switch.
        return fail(Kind::Unsupported, where + " is of an unsupported class");
    }

    // The kind named by the object's class record: its class name or the first known ancestor.
    std::optional<ClassKind> classOf(std::size_t index, const std::string& where) {
        using Kind = PlistError::Kind;
        const auto uid = objects_[index].get("$class").asUID();
        if (!uid) {
            fail(Kind::Malformed, where + " has no \"$class\"");
            return std::nullopt;
        }
        // Index 0 holds the null marker, so it can never be a class record.
        if (uid->index == 0 || uid->index >= objects_.size()) {
            fail(Kind::Malformed, where + " names class record " + std::to_string(uid->index) + " of " +
                                      std::to_string(objects_.size()));
            return std::nullopt;
        }
        const PlistValue& record = objects_[static_cast<std::size_t>(uid->index)];
        const auto name = record.get("$classname").asString();
        if (!name) {
            fail(Kind::Malformed, where + " names a class record without \"$classname\"");
            return std::nullopt;
        }
        // The object's own name wins; the ancestors are tried in their stored order only when it
        // is unknown. A class "Foo" with "$classes" of "Foo", "NSMutableArray", "NSArray" is thus
        // read as an array.
        if (const ClassKind kind = classKindOf(*name); kind != ClassKind::Unknown) return kind;
        if (const PlistArray* ancestors = record.get("$classes").asArray()) {
            for (const PlistValue& a : *ancestors) {
                const auto ancestor = a.asString();
                // An entry that is not a string is passed over, since a later one may still name a
                // known class.
                if (!ancestor) continue;
                if (const ClassKind kind = classKindOf(*ancestor); kind != ClassKind::Unknown) return kind;
            }
        }
        fail(Kind::Unsupported, where + " is of unsupported class \"" + std::string(*name) + "\"");
        return std::nullopt;
    }

    bool decodeArray(const PlistValue& record, const std::string& where, int depth, PlistValue& out) {
        const PlistArray* refs = record.get("NS.objects").asArray();
        if (!refs) return fail(PlistError::Kind::Malformed, where + " has no \"NS.objects\" array");
        // Sized up front, so each member is decoded straight into its slot. The list reaches out
        // only when all members have succeeded.
        PlistArray items(refs->size());
        for (std::size_t k = 0; k < refs->size(); ++k)
            if (!decodeRef((*refs)[k], depth + 1, items[k])) return false;
        out = PlistValue(std::move(items));
        return true;
    }

    // Keys and values are two parallel lists joined by position, which is why their lengths must
    // agree before the loop.
    bool decodeDictionary(const PlistValue& record, const std::string& where, int depth, PlistValue& out) {
        using Kind = PlistError::Kind;
        const PlistArray* keys = record.get("NS.keys").asArray();
        const PlistArray* values = record.get("NS.objects").asArray();
        if (!keys || !values) return fail(Kind::Malformed, where + " lacks \"NS.keys\" or \"NS.objects\"");
        if (keys->size() != values->size())
            return fail(Kind::Malformed, where + " has " + std::to_string(keys->size()) + " keys but " +
                                             std::to_string(values->size()) + " values");
        std::vector<PlistEntry> entries(keys->size());
        for (std::size_t k = 0; k < keys->size(); ++k) {
            if (!decodeRef((*keys)[k], depth + 1, entries[k].key)) return false;
            // Tested before the value is decoded, so a bad key costs no further work. A null key
            // counts as a malformed archive, while a date, data or container key is merely
            // unsupported.
            if (!isKeyType(entries[k].key.type()))
                return fail(entries[k].key.isNull() ? Kind::Malformed : Kind::Unsupported,
                            where + " has a key that is not a string or number");
            if (!decodeRef((*values)[k], depth + 1, entries[k].value)) return false;
        }
        out = PlistValue(PlistDictionary::fromEntries(std::move(entries)));
        return true;
    }

    const PlistArray& objects_;
    // One flag per entry of objects_, set while that container is being decoded.
    std::vector<std::uint8_t> onPath_;
    // Counts decoded references, not distinct objects; UID 0 is not counted because it returns
    // before decodeObject().
    std::size_t values_ = 0;
    std::size_t payload_ = 0;
};

// ---------------------------------------------------------------------------------------------

class Archiver {
public:
    // The marker must go in first, so that real objects start at UID 1.
    Archiver() { objects_.emplace_back(kNullObject); }

    std::optional<PlistError> error;

    // Appends the value's objects; gives the UID that refers to it.
    bool encode(const PlistValue& v, int depth, PlistUID& uid) {
        using Kind = PlistError::Kind;
        if (depth > PropertyList::kMaxDepth)
            return fail(Kind::TooLarge, "nested deeper than " + std::to_string(PropertyList::kMaxDepth));
        switch (v.type()) {
            case PlistValue::Type::Null:
                // Null is allowed only as the root, where it needs no object of its own and the
                // archive's root becomes UID 0.
                if (depth > 0) return fail(Kind::Unsupported, "an array or dictionary cannot hold null");
                uid = PlistUID{0};
                return true;
            case PlistValue::Type::Boolean:
            case PlistValue::Type::Integer:
            case PlistValue::Type::Real:
            case PlistValue::Type::String:
                uid = shared(v);
                return true;
            case PlistValue::Type::Data:
                // Data is not looked up among earlier objects, so two equal blobs are stored
                // twice.
                uid = append(v);
                return true;
            case PlistValue::Type::Date: {
                // Reserves the slot before the class record is appended. A lone date becomes
                // object 1 and its class record object 2.
                const PlistUID self = append(PlistValue());
                PlistDictionary record;
                record.set("NS.time", v.asDate()->secondsSinceReferenceDate);
                record.set("$class", classRecord("NSDate", {"NSDate", "NSObject"}));
                objects_[self.index] = PlistValue(std::move(record));
                uid = self;
                return true;
            }
            case PlistValue::Type::UID:
                return fail(Kind::Unsupported, "a UID cannot be archived");
            case PlistValue::Type::Array: {
                // The container takes its UID before its members, as the platform's archiver numbers them.
                const PlistUID self = append(PlistValue());
                // Members are encoded before the class record is made. For an array of "a" and "a"
                // the objects are the null marker, the array at 1, "a" at 2 and the class record
                // at 3, with references 2 and 2.
                PlistArray refs;
                refs.reserve(v.asArray()->size());
                for (const PlistValue& item : *v.asArray()) {
                    PlistUID member;
                    // A failure leaves the reserved slot as a null placeholder, so the archiver
                    // must be discarded and not finished.
                    if (!encode(item, depth + 1, member)) return false;
                    refs.emplace_back(member);
                }
                PlistDictionary record;
                record.set("NS.objects", std::move(refs));
                record.set("$class", classRecord("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}));
                // The slot is found again by index, because appending the members may have moved
                // the array's storage.
                objects_[self.index] = PlistValue(std::move(record));
                uid = self;
                return true;
            }
            case PlistValue::Type::Dictionary: {
                const PlistUID self = append(PlistValue());
                const PlistDictionary& dict = *v.asDictionary();
                PlistArray keyRefs, valueRefs;
                keyRefs.reserve(dict.size());
                valueRefs.reserve(dict.size());
                // All keys are numbered before the first value. With entries "a": 1 and "b": "a"
                // in that order, the dictionary is 1, the keys are 2 and 3, the number is 4, the
                // second value reuses 2 and the class record is 5.
                for (const PlistEntry& e : dict) {
                    if (!isKeyType(e.key.type()))
                        return fail(Kind::Unsupported, "dictionary key is not a string or number");
                    PlistUID k;
                    if (!encode(e.key, depth + 1, k)) return false;
                    keyRefs.emplace_back(k);
                }
                for (const PlistEntry& e : dict) {
                    PlistUID value;
                    if (!encode(e.value, depth + 1, value)) return false;
                    valueRefs.emplace_back(value);
                }
                PlistDictionary record;
                record.set("NS.keys", std::move(keyRefs));
                record.set("NS.objects", std::move(valueRefs));
                record.set("$class",
                           classRecord("NSMutableDictionary", {"NSMutableDictionary", "NSDictionary", "NSObject"}));
                objects_[self.index] = PlistValue(std::move(record));
                uid = self;
                return true;
            }
        }
        return fail(Kind::Unsupported, "unknown value type");
    }

    // Moves the object list into the archive, so it must be the last call, made after encode() has
    // succeeded.
    PlistValue finish(PlistUID root) {
        PlistDictionary top;
        top.set("root", root);
        PlistDictionary archive;
        archive.set("$version", KeyedArchive::kVersion);
        archive.set("$archiver", kArchiverName);
        archive.set("$top", std::move(top));
        archive.set("$objects", std::move(objects_));
        return PlistValue(std::move(archive));
    }

private:
    bool fail(PlistError::Kind kind, const std::string& message) {
        error = archiveError(kind, "cannot archive: " + message);
        return false;
    }

    PlistUID append(PlistValue v) {
        objects_.push_back(std::move(v));
        return PlistUID{objects_.size() - 1};
    }

    // Strings and numbers are stored once per distinct value; true and 1 stay distinct.
    PlistUID shared(const PlistValue& v) {
        // The leading type character keeps equal texts apart: the string "1" and the integer 1
        // would otherwise share a key and one of them would come back with the wrong type.
        std::string key(1, static_cast<char>('0' + static_cast<int>(v.type())));
        if (auto s = v.asString()) {
            key += *s;
        } else if (auto i = v.asInteger()) {
            key += std::to_string(*i);
        } else if (auto b = v.asBool()) {
            key += *b ? '1' : '0';
        } else {
            const double r = *v.asReal();
            // The raw bytes identify the number exactly, with no rounding through text; 0.0 and
            // -0.0 therefore stay two objects.
            key.append(reinterpret_cast<const char*>(&r), sizeof r);
        }
        // The 0 only holds the place until append() gives the real index; an existing entry is
        // returned untouched.
        const auto [it, inserted] = shared_.try_emplace(std::move(key), 0);
        if (inserted) it->second = append(v).index;
        return PlistUID{it->second};
    }

    // Objects of one class share a single record, created at first use. The lookup is by name
    // alone, so a given name must come with the same ancestry each time.
    PlistUID classRecord(const std::string& name, std::initializer_list<const char*> ancestry) {
        const auto [it, inserted] = classes_.try_emplace(name, 0);
        if (inserted) {
            PlistArray classes;
            for (const char* c : ancestry) classes.emplace_back(c);
            PlistDictionary record;
            record.set("$classname", name);
            record.set("$classes", std::move(classes));
            it->second = append(PlistValue(std::move(record))).index;
        }
        return PlistUID{it->second};
    }

    // An object's position is its UID, so entries may be filled in later but never removed or
    // reordered.
    PlistArray objects_;
    std::unordered_map<std::string, std::uint64_t> shared_;
    std::unordered_map<std::string, std::uint64_t> classes_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

PlistReadResult KeyedArchive::unarchive(const PlistValue& archive) {
    using Kind = PlistError::Kind;
    PlistReadResult result;
    const auto reject = [&](Kind kind, const std::string& message) {
        result.error = archiveError(kind, message);
        return result;
    };
    if (!archive.asDictionary()) return reject(Kind::Malformed, "not a dictionary");
    const auto archiver = archive.get("$archiver").asString();
    if (!archiver || *archiver != kArchiverName) return reject(Kind::Malformed, "no \"$archiver\" NSKeyedArchiver");
    const auto version = archive.get("$version").asInteger();
    if (!version || *version != kVersion) return reject(Kind::Unsupported, "\"$version\" is not 100000");
    const PlistArray* objects = archive.get("$objects").asArray();
    // The emptiness test must precede the access to element 0.
    if (!objects || objects->empty() || (*objects)[0].asString() != kNullObject)
        return reject(Kind::Malformed, "\"$objects\" does not start with \"$null\"");
    const PlistValue& root = archive.get("$top").get("root");
    if (!root.asUID()) return reject(Kind::Malformed, "no \"root\" UID in \"$top\"");
    Unarchiver unarchiver(*objects);
    PlistValue value;
    // A root of UID 0 succeeds and gives a null value, so success has to be judged by the error
    // and not by the value.
    if (!unarchiver.decodeRef(root, 0, value)) {
        result.error = std::move(unarchiver.error);
        return result;
    }
    result.value = std::move(value);
    return result;
}

PlistReadResult KeyedArchive::decode(std::span<const std::uint8_t> bytes) {
    PlistReadResult plist = PropertyList::read(bytes);
    if (!plist) return plist;
    PlistReadResult result = unarchive(plist.value);
    // unarchive() starts a fresh result, so the format found by the reader is copied over, even
    // when unarchiving failed.
    result.format = plist.format;
    return result;
}

PlistReadResult KeyedArchive::decodeFile(const std::filesystem::path& path) {
    PlistReadResult plist = PropertyList::readFile(path);
    if (!plist) return plist;
    PlistReadResult result = unarchive(plist.value);
    result.format = plist.format;
    // Only errors from unarchiving get the path here; a failed read has already returned with its
    // message as readFile() made it.
    if (result.error) result.error->message = path.string() + ": " + result.error->message;
    return result;
}

// The whole object list is built before any bytes are made, so a value that cannot be archived
// yields an error and no partial output.
PlistWriteResult KeyedArchive::encode(const PlistValue& root, PlistFormat format) {
    Archiver archiver;
    PlistUID rootUID;
    if (!archiver.encode(root, 0, rootUID)) {
        PlistWriteResult result;
        result.error = std::move(archiver.error);
        return result;
    }
    return PropertyList::write(archiver.finish(rootUID), format);
}

PlistStatus KeyedArchive::encodeToFile(const std::filesystem::path& path, const PlistValue& root, PlistFormat format) {
    PlistWriteResult bytes = encode(root, format);
    // Returning here leaves a file already at the path untouched, since writing starts only after
    // the encoding has succeeded.
    if (!bytes) {
        bytes.error->message = path.string() + ": " + bytes.error->message;
        return PlistStatus{std::move(bytes.error)};
    }
    return PropertyList::writeBytesAtomically(path, bytes.bytes);
}

}  // namespace plat

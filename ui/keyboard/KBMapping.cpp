/*
 * Converts a KBMapping to and from a keyed-archive property list, in memory or on disk. The
 * general codec handles strings and arrays but is never given the KBMapping record itself: encode
 * archives the fields as a plain array and rewrites that array's record, while decode checks the
 * record by hand and sends one field at a time through the codec. The file methods wrap these two.
 * Failures come back as a result or status when writing, and as a null pointer with an optional
 * message when reading.
 */
#include "ui/keyboard/KBMapping.h"

#include "platform/foundation/KeyedArchive.h"

#include <limits>
#include <utility>

// The constructor copies the current value into uniqueID; decode then replaces that copy with the
// archived number.
std::int32_t UniqueMappingsCount = 0;

namespace {

// Returns false in every case, so a bool helper can fail in one statement; a null error pointer
// just drops the message.
bool kbMappingFail(std::string* error, std::string message) {
    if (error) *error = "KBMapping: " + std::move(message);
    return false;
}

// The field's value through the codec: the archive with its root moved to the field's UID.
bool kbMappingDecodeField(plat::PlistValue& archive, const plat::PlistValue& ref, plat::PlistValue& out,
                          std::string* error, const char* key) {
    // Both lookups are dereferenced unchecked, so the caller must already know that the archive
    // and its $top are dictionaries. The new root stays in place afterwards, which is why decode
    // takes its copy of the mapping's record before the first call.
    plat::PlistDictionary* top = archive.asDictionary()->find("$top")->asDictionary();
    top->set("root", ref);
    plat::PlistReadResult r = plat::KeyedArchive::unarchive(archive);
    if (!r) return kbMappingFail(error, std::string("\"") + key + "\": " + r.errorMessage());
    out = std::move(r.value);
    return true;
}

// Null counts as an empty list and succeeds. Values are appended as they are checked, so a failure
// can leave a partial result: [1, 2, "x"] returns false with 1 and 2 already in out, and decode
// then discards the whole mapping.
bool kbMappingIntArray(const plat::PlistValue& v, std::vector<int>& out) {
    if (v.isNull()) return true;
    const plat::PlistArray* a = v.asArray();
    if (!a) return false;
    for (const plat::PlistValue& item : *a) {
        const auto i = item.asInteger();
        // The range test must come before the narrowing cast; with a 32-bit int, 2147483648 is
        // refused instead of being changed into another number.
        if (!i || *i < std::numeric_limits<int>::min() || *i > std::numeric_limits<int>::max()) return false;
        out.push_back(static_cast<int>(*i));
    }
    return true;
}

}  // namespace

KBMapping::KBMapping(std::string name_) : uniqueID(UniqueMappingsCount), name(std::move(name_)) {}

// With three notes, index 2 gives the last one and index 3 gives nullopt. The three lists are
// checked separately because nothing here forces them to have equal lengths.
std::optional<int> KBMapping::noteAt(std::size_t index) const {
    if (index >= notes.size()) return std::nullopt;
    return notes[index];
}

std::optional<std::string> KBMapping::labelAt(std::size_t index) const {
    if (index >= labels.size()) return std::nullopt;
    return labels[index];
}

std::optional<int> KBMapping::typeAt(std::size_t index) const {
    if (index >= types.size()) return std::nullopt;
    return types[index];
}

plat::PlistWriteResult KBMapping::encode(plat::PlistFormat format) const {
    // The codec archives the four object fields as the members of an array; the array's record
    // then becomes the KBMapping record that refers to them by key.
    plat::PlistArray noteValues, labelValues, typeValues;
    for (int n : notes) noteValues.emplace_back(n);
    for (const std::string& l : labels) labelValues.emplace_back(l);
    for (int t : types) typeValues.emplace_back(t);
    const plat::PlistValue root(plat::PlistArray{plat::PlistValue(name), plat::PlistValue(std::move(noteValues)),
                                                 plat::PlistValue(std::move(labelValues)),
                                                 plat::PlistValue(std::move(typeValues))});
    // Binary is only the intermediate form; the caller's format is applied at the final write.
    plat::PlistWriteResult bytes = plat::KeyedArchive::encode(root, plat::PlistFormat::Binary);
    if (!bytes) return bytes;
    // Reading the bytes back gives an editable tree of the archive, with its $objects table and
    // UIDs.
    plat::PlistReadResult archive = plat::PropertyList::read(std::span<const std::uint8_t>(bytes.bytes));
    if (!archive) {
        plat::PlistWriteResult failed;
        failed.error = archive.error;
        return failed;
    }
    plat::PlistDictionary& dict = *archive.value.asDictionary();
    plat::PlistArray& objects = *dict.find("$objects")->asArray();
    const std::uint64_t rootIndex = dict.get("$top").get("root").asUID()->index;
    // This has to be a copy: appending to objects may move its elements, and the root record is
    // overwritten below. The members are references to the archived fields, in the order name,
    // notes, labels, types.
    const plat::PlistArray members = *objects[rootIndex].get("NS.objects").asArray();

    plat::PlistDictionary classRecord;
    classRecord.set("$classname", kClassName);
    classRecord.set("$classes", plat::PlistArray{plat::PlistValue(kClassName), plat::PlistValue("NSObject")});
    objects.emplace_back(std::move(classRecord));
    plat::PlistDictionary record;
    // The class record was just appended, so it is the last entry: if the table held 12 objects,
    // it now has 13 and the class is at index 12.
    record.set("$class", plat::PlistUID{objects.size() - 1});
    // Stored directly as an integer, unlike the four fields below, which are references; decode
    // relies on the same difference.
    record.set("uniqueID", static_cast<std::int64_t>(uniqueID));
    record.set("name", members[0]);
    record.set("notes", members[1]);
    record.set("labels", members[2]);
    record.set("types", members[3]);
    // Reusing the same slot keeps the root reference in $top valid.
    objects[rootIndex] = plat::PlistValue(std::move(record));
    return plat::PropertyList::write(archive.value, format);
}

plat::PlistStatus KBMapping::writeToFile(const std::filesystem::path& path) const {
    plat::PlistWriteResult bytes = encode();
    // An encoding failure returns before the path is touched, so an existing file keeps its
    // contents.
    if (!bytes) return plat::PlistStatus{bytes.error};
    return plat::PropertyList::writeBytesAtomically(path, bytes.bytes);
}

std::unique_ptr<KBMapping> KBMapping::decode(std::span<const std::uint8_t> bytes, std::string* error) {
    plat::PlistReadResult plist = plat::PropertyList::read(bytes);
    if (!plist) {
        kbMappingFail(error, plist.errorMessage());
        return nullptr;
    }
    // The header checks of the codec, on a copy whose root is the mapping's own record.
    plat::PlistValue archive = plist.value;
    const plat::PlistDictionary* dict = archive.asDictionary();
    const plat::PlistArray* objects = dict ? dict->get("$objects").asArray() : nullptr;
    const auto rootUID = dict ? dict->get("$top").get("root").asUID() : std::nullopt;
    // The order matters: a missing dictionary leaves objects null, so the test stops before dict
    // is dereferenced. Index 0 is refused because a keyed archive keeps its $null entry there.
    if (!objects || !rootUID || !dict->get("$top").asDictionary() || rootUID->index == 0 ||
        rootUID->index >= objects->size()) {
        kbMappingFail(error, "not a keyed archive with a root object");
        return nullptr;
    }
    const plat::PlistValue record = (*objects)[rootUID->index];
    const auto classUID = record.get("$class").asUID();
    if (!classUID || classUID->index >= objects->size() ||
        (*objects)[classUID->index].get("$classname").asString() != std::string_view(kClassName)) {
        kbMappingFail(error, "the root object is not a KBMapping");
        return nullptr;
    }
    // An empty array as a probe runs the codec's header checks once.
    {
        plat::PlistValue probe = archive;
        // Pointing the root at entry 0 keeps the codec away from the KBMapping record, so a
        // failure here concerns the archive and not a field.
        probe.asDictionary()->find("$top")->asDictionary()->set("root", plat::PlistUID{0});
        plat::PlistReadResult r = plat::KeyedArchive::unarchive(probe);
        if (!r) {
            kbMappingFail(error, r.errorMessage());
            return nullptr;
        }
    }

    auto mapping = std::make_unique<KBMapping>(std::string());
    const plat::PlistValue& id = record.get("uniqueID");
    if (!id.isNull()) {
        const auto v = id.asInteger();
        if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
            kbMappingFail(error, "\"uniqueID\" is not a 32-bit integer");
            return nullptr;
        }
        mapping->uniqueID = static_cast<std::int32_t>(*v);
    } else {
        // Without an archived number the ID becomes 0, not the counter value taken by the
        // constructor.
        mapping->uniqueID = 0;
    }
    plat::PlistValue fields[4];
    const char* keys[4] = {"name", "notes", "labels", "types"};
    for (int k = 0; k < 4; ++k) {
        const plat::PlistValue& ref = record.get(keys[k]);
        // A field without a value stays null, which later leaves the name or list empty instead of
        // failing the decode.
        if (ref.isNull()) continue;
        if (!ref.asUID()) {
            kbMappingFail(error, std::string("\"") + keys[k] + "\" is not an object reference");
            return nullptr;
        }
        if (!kbMappingDecodeField(archive, ref, fields[k], error, keys[k])) return nullptr;
    }
    if (!fields[0].isNull()) {
        const auto n = fields[0].asString();
        if (!n) {
            kbMappingFail(error, "\"name\" is not a string");
            return nullptr;
        }
        mapping->name = std::string(*n);
    }
    if (!kbMappingIntArray(fields[1], mapping->notes)) {
        kbMappingFail(error, "\"notes\" is not an array of integers");
        return nullptr;
    }
    if (!fields[2].isNull()) {
        const plat::PlistArray* a = fields[2].asArray();
        if (!a) {
            kbMappingFail(error, "\"labels\" is not an array of strings");
            return nullptr;
        }
        for (const plat::PlistValue& item : *a) {
            const auto s = item.asString();
            if (!s) {
                kbMappingFail(error, "\"labels\" is not an array of strings");
                return nullptr;
            }
            mapping->labels.emplace_back(*s);
        }
    }
    if (!kbMappingIntArray(fields[3], mapping->types)) {
        kbMappingFail(error, "\"types\" is not an array of integers");
        return nullptr;
    }
    return mapping;
}

std::unique_ptr<KBMapping> KBMapping::readFromFile(const std::filesystem::path& path, std::string* error) {
    plat::PlistReadResult plist = plat::PropertyList::readFile(path);
    if (!plist) {
        kbMappingFail(error, plist.errorMessage());
        return nullptr;
    }
    // decode takes bytes, so the parsed file is written out again as binary, whatever property
    // list format it was read from.
    plat::PlistWriteResult bytes = plat::PropertyList::write(plist.value, plat::PlistFormat::Binary);
    if (!bytes) {
        kbMappingFail(error, bytes.errorMessage());
        return nullptr;
    }
    std::unique_ptr<KBMapping> mapping = decode(bytes.bytes, error);
    // The path is set only after a successful decode; encode does not store it in the archive.
    if (mapping) mapping->filePath = path.string();
    return mapping;
}

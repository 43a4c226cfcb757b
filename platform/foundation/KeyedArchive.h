// Keyed archives: the object-graph form the platform's keyed archiver stores in a property list
// ("$archiver", "$version" 100000, "$top" with the "root" UID, and "$objects" starting with
// "$null", where containers refer to their members by UID and name a class record). This codec
// turns such an archive into a PlistValue and back, for dictionaries, arrays, strings, numbers,
// data, dates and null. Reading follows UIDs with cycle, range, depth and size checks.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace plat {

class KeyedArchive {
public:
    static constexpr std::int64_t kVersion = 100000;

    // Reads the archive from XML or binary property-list bytes and returns its root object.
    // Dictionaries may be keyed by numbers as well as strings. A UID 0 (nil) inside an array or
    // dictionary reads as null; a nil key is refused.
    static PlistReadResult decode(std::span<const std::uint8_t> bytes);
    static PlistReadResult decodeFile(const std::filesystem::path& path);
    // Unarchives an archive that is already a property-list value.
    static PlistReadResult unarchive(const PlistValue& archive);

    // Archives root, binary by default as the platform writes it. Dictionaries and arrays are
    // recorded as the mutable classes, strings, numbers and data as plain objects, dates as
    // "NS.time" records; equal strings and numbers are stored once. Refused: UIDs, null inside
    // an array or dictionary (a platform collection cannot hold nil), and keys that are not
    // strings or numbers.
    static PlistWriteResult encode(const PlistValue& root, PlistFormat format = PlistFormat::Binary);
    // Encodes and replaces the file atomically (PropertyList::writeBytesAtomically).
    static PlistStatus encodeToFile(const std::filesystem::path& path, const PlistValue& root,
                                    PlistFormat format = PlistFormat::Binary);
};

}  // namespace plat

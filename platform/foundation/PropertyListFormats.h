// What the property list formats share inside this library: errors, the UTF-8 rules, and each
// format's reader and writer behind PropertyList::read and PropertyList::write.
#pragma once

#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat::plist_io {

PlistError makeError(PlistError::Kind kind, std::string message);
bool isValidUtf8(std::string_view s);
void appendUtf8(std::string& out, std::uint32_t cp);

// A UID indexes a keyed archive's object table: 32 bits in every format, read and written alike.
inline constexpr std::uint64_t kLargestUID = 0xFFFFFFFFu;

// bytes start with "bplist"; the size is checked by the caller.
PlistReadResult readBinary(std::span<const std::uint8_t> bytes);
// text without a byte-order mark.
PlistReadResult readXml(std::string_view text);

// Each gives the reason a value cannot be written, or nothing once out holds the whole list.
std::optional<PlistError> writeBinary(const PlistValue& root, std::vector<std::uint8_t>& out);
std::optional<PlistError> writeXml(const PlistValue& root, std::string& out);

}  // namespace plat::plist_io

// String routines the platform offers and the system leans on: the file browser's natural
// order, percent escapes of file URLs, safe path components and the app-group identifier.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// Natural ("localized standard") order: letters compare without regard to ASCII case and runs
// of digits compare by numeric value, so "Pad 2" < "Pad 10" and "pad 1" == "PAD 1" in the
// first pass. Strings that tie there are ordered by their bytes, so only equal strings give 0.
// Returns a negative number, 0 or a positive number.
int naturalCompare(std::string_view a, std::string_view b);
inline bool naturalLess(std::string_view a, std::string_view b) { return naturalCompare(a, b) < 0; }

// Undoes %XX escapes. Refuses (nullopt) a '%' not followed by two hex digits and a result that
// is not valid UTF-8, as the platform does.
std::optional<std::string> percentDecode(std::string_view text);
// As percentDecode, but the bytes as they decode, whether they are UTF-8 or not.
std::optional<std::string> percentDecodeBytes(std::string_view text);
// Escapes every byte a file URL's path may not carry ("/" stays), as %XX with capitals.
std::string percentEncodePath(std::string_view path);
// "file://" + the escaped path.
std::string fileURLString(std::string_view path);
// The path of a file URL as the system forms it: every "file://" removed, then escapes undone.
// Refuses malformed escapes and a result with NUL, which would cut the path short.
std::optional<std::string> pathFromFileURLString(std::string_view url);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool isValidUTF8(std::string_view text);

// Text safe to print on one line: control bytes (below 0x20 and 0x7F) become \xHH. With
// reversible, a backslash gets a backslash before it and \n \r \t are named, so the text reads
// back; each byte of quoted gets a backslash before it as well.
std::string escapedText(std::string_view text, bool reversible = false, std::string_view quoted = {});

// A name that may become one component of a path: not empty, no '/' or NUL, not "." or "..".
bool isSafePathComponent(std::string_view name);

// App-group identifier from a bundle identifier: every "com." replaced by "group.", split at
// "."; with more than two components "group.<1>.<2>", otherwise the replaced string itself.
std::string appGroupIdentifier(std::string_view bundleIdentifier);
// The desktop (Catalyst) form: "<team>.<1>.<2>" with the same components; with two components
// or fewer, the replaced string itself.
std::string teamAppGroupIdentifier(std::string_view bundleIdentifier, std::string_view teamIdentifier);

// Orders the last path components of a and b case-insensitively, compared from their ends
// towards their starts; -1, 0 or 1.
int compareFileNamesFromEnd(std::string_view a, std::string_view b);

}  // namespace plat

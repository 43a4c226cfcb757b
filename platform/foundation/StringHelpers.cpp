/*
 * Checks, compares, decodes, encodes and rewrites strings, working on bytes and without shared
 * state. The anonymous-namespace helpers classify characters, split at dots and replace text; the
 * public functions build on them. Percent decoding runs in layers: the byte decoder undoes the
 * escapes, the text decoder then checks the bytes as UTF-8, and the file URL reader strips the
 * scheme first and refuses NUL last. Malformed input to the decoders gives nullopt instead of a
 * partial result.
 */
#include "platform/foundation/StringHelpers.h"

#include <cctype>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace plat {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Folds only A to Z, whatever the locale. The unsigned result makes bytes from 0x80 up sort after
// ASCII.
unsigned char foldCase(char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

int sign(int v) { return (v > 0) - (v < 0); }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The parts are views into s, so the caller must keep that string alive while using them. Empty
// components are kept: "a..b" gives "a", "" and "b", and an empty string gives one empty part.
std::vector<std::string_view> splitAtDots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Scans left to right and never looks again at text it has inserted. from must not be empty: an
// empty match would leave start where it is and the loop would not end.
std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = s.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(s.substr(start, at - start)).append(to);
        start = at + from.size();
    }
    out.append(s.substr(start));
    return out;
}

std::string join3(std::string_view a, std::string_view b, std::string_view c) {
    std::string out(a);
    out.append(".").append(b).append(".").append(c);
    return out;
}

}  // namespace

// Decodes each sequence to its code point, then checks the range. E2 82 AC starts with 2, becomes
// 0x82 and then 0x20AC, which is at least 0x800 and so accepted.
bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            // A continuation byte with no lead before it, or a lead of 0xF8 and above.
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end is
        // refused before it is read.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by the number of continuation bytes: the least code point that needs that
        // length. C0 80 decodes to 0, below 0x80, and is refused as overlong.
        static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kSmallest[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

int naturalCompare(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compare digit runs by value without converting: drop leading zeros, then the
            // longer run is larger, then the first differing digit decides.
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            std::size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // "Pad 2" against "Pad 10" has runs of 1 and 2 digits here, so the first is smaller.
            // Comparing lengths also means that no run is too long to handle.
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            const int digits = a.substr(i, ei - i).compare(b.substr(j, ej - j));
            if (digits != 0) return sign(digits);
            // A run of zeros alone is empty by now, so "0" and "00" tie and both indexes already
            // stand past them.
            i = ei;
            j = ej;
            continue;
        }
        const unsigned char ca = foldCase(a[i]), cb = foldCase(b[j]);
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    // Reached when case or leading zeros are the only differences: "01" against "1" gives -1 by
    // bytes. Without this, different names would count as equal in a sorted container.
    return sign(a.compare(b));
}

std::optional<std::string> percentDecode(std::string_view text) {
    auto out = percentDecodeBytes(text);
    if (!out || !isValidUTF8(*out)) return std::nullopt;
    return out;
}

std::optional<std::string> percentDecodeBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both hex digits must lie inside the text: "%4" is refused, while "%41" gives "A".
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

std::string percentEncodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@/";
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7F too.
        // '%' is not among the kept characters, so it becomes "%25" and decoding restores the
        // original path.
        const auto u = static_cast<unsigned char>(c);
        const bool alnum = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (alnum || kKept.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0x0F]);
        }
    }
    return out;
}

std::string fileURLString(std::string_view path) { return "file://" + percentEncodePath(path); }

std::optional<std::string> pathFromFileURLString(std::string_view url) {
    // The prefix goes before decoding, so an escaped "file%3A%2F%2F" inside the path survives as
    // text. The NUL check comes after, since "%00" only becomes a NUL once decoded.
    auto path = percentDecode(replaceAll(url, "file://", ""));
    if (!path || path->find('\0') != std::string::npos) return std::nullopt;
    return path;
}

bool isSafePathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string appGroupIdentifier(std::string_view bundleIdentifier) {
    const std::string replaced = replaceAll(bundleIdentifier, "com.", "group.");
    const auto parts = splitAtDots(replaced);
    if (parts.size() <= 2) return replaced;
    // The first component is dropped whatever it was, and so are those past the third:
    // "com.example.app.beta" gives "group.example.app".
    return join3("group", parts[1], parts[2]);
}

std::string teamAppGroupIdentifier(std::string_view bundleIdentifier, std::string_view teamIdentifier) {
    const std::string replaced = replaceAll(bundleIdentifier, "com.", "group.");
    const auto parts = splitAtDots(replaced);
    if (parts.size() <= 2) return replaced;
    return join3(teamIdentifier, parts[1], parts[2]);
}

int compareFileNamesFromEnd(std::string_view a, std::string_view b) {
    const auto last = [](std::string_view s) {
        const auto slash = s.rfind('/');
        return slash == std::string_view::npos ? s : s.substr(slash + 1);
    };
    const std::string_view x = last(a), y = last(b);
    auto i = x.rbegin();
    auto j = y.rbegin();
    // The extension is compared first: "b.txt" against "a.txt" matches back to the dot, then 'b'
    // against 'a' gives 1.
    for (; i != x.rend() && j != y.rend(); ++i, ++j) {
        const int c = std::tolower(static_cast<unsigned char>(*i));
        const int d = std::tolower(static_cast<unsigned char>(*j));
        if (c != d) return c < d ? -1 : 1;
    }
    if (i == x.rend() && j == y.rend()) return 0;
    // The name that runs out first is a suffix of the other and sorts before it: "a.txt" comes
    // before "ba.txt".
    return i == x.rend() ? -1 : 1;
}

std::string escapedText(std::string_view text, bool reversible, std::string_view quoted) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((reversible && c == '\\') || quoted.find(c) != std::string_view::npos) {
            out += '\\';
            out += c;
        } else if (reversible && (c == '\n' || c == '\r' || c == '\t')) {
            // Without reversible, a line feed falls to the next branch and becomes \x0A.
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace plat

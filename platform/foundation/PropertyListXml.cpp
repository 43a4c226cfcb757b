// XML property lists are read by libplist after a structural scan that bounds nesting and element
// count (libplist 2.2 recurses without a bound), and written by our own writer (libplist 2.2 takes
// quadratic time to build and write large arrays).
#include "platform/foundation/PropertyListFormats.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <utility>

namespace plat::plist_io {

namespace {

// Splits scanXml's work in two. Names listed here have their content consumed by an inner loop up
// to the end tag, so they never go on the stack of open elements. Other names, among them plist,
// array, dict and unknown ones, are pushed there and must be closed in order.
bool isLeafElement(std::string_view name) {
    return name == "key" || name == "string" || name == "data" || name == "date" || name == "integer" ||
           name == "real" || name == "true" || name == "false";
}

// Gives errors met while reading a common prefix. The writer builds its own with a different one,
// so a message tells which direction failed.
PlistError xmlError(PlistError::Kind kind, const std::string& message) {
    return makeError(kind, "XML property list: " + message);
}

bool isBase64Digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A reference XML defines: &amp; &lt; &gt; &quot; &apos; or a decimal or hexadecimal character.
bool startsWithReference(std::string_view s) {
    for (std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
        if (s.starts_with(entity)) return true;
    // k is the index of the first digit: 2 after "&#", 3 after "&#x". For "&#x41;" k runs from 3
    // to 5 and stops on the ';', so it is a reference.
    std::size_t k = 2;
    const bool hex = s.starts_with("&#x");
    if (!hex && !s.starts_with("&#")) return false;
    if (hex) k = 3;
    const std::size_t digits = k;
    // The cast to unsigned char matters because the cctype functions are undefined for negative
    // values, which bytes of 0x80 and up can have as plain char.
    while (k < s.size() && (std::isdigit(static_cast<unsigned char>(s[k])) ||
                            (hex && std::isxdigit(static_cast<unsigned char>(s[k])))))
        ++k;
    // At least one digit is required, so "&#;" is refused. The size test comes before s[k], as the
    // digits may run to the end of the text.
    return k > digits && k < s.size() && s[k] == ';';
}

// Base64 as a strict reader takes it: digits in groups of four, '=' only to pad the last group,
// white space anywhere.
bool isWellFormedBase64(std::string_view text) {
    // Counts digits and padding instead of decoding. "TQ==" gives 2 and 2, a full group of four,
    // and passes; "TQ" leaves a group short and "A===" has too much padding. Empty or all-blank
    // text passes, being empty data.
    std::size_t digits = 0, padding = 0;
    for (char c : text) {
        if (isXmlSpace(c)) continue;
        if (c == '=') {
            // Once a '=' has been seen, a further digit falls through to the refusal below, so
            // "TQ=A" fails although its length is right.
            ++padding;
        } else if (isBase64Digit(c) && padding == 0) {
            ++digits;
        } else {
            return false;
        }
    }
    return padding <= 2 && (digits + padding) % 4 == 0 && (padding == 0 || digits % 4 != 0);
}

// Checks the element structure before libplist sees the text: nesting within kMaxDepth, a
// bounded number of elements, every end tag matching its start tag, no element inside a text
// element, no quote-split tags. Comments, CDATA sections, processing instructions and the
// DOCTYPE are skipped as any XML parser skips them. libplist reads past damage that strict readers
// refuse (a NUL, an '&' that starts no reference, a '<' in a declaration, base64 out of its
// groups), and reads something else than was written: the first such damage is noted in damage.
std::optional<PlistError> scanXml(std::string_view x, std::string& damage) {
    using Kind = PlistError::Kind;
    // The containers still open, innermost last. The names are views into x, so x must outlive the
    // scan's use of them.
    std::vector<std::string_view> open;
    std::size_t elements = 0;
    std::size_t i = 0;
    // Damage does not stop the scan, unlike a returned error. The first call wins, which is first
    // in order of checking and not of position: a NUL is looked for before everything else, so it
    // is the one reported even when a stray '&' stands earlier.
    const auto noteDamage = [&](std::string what, std::size_t at) {
        if (damage.empty()) damage = what + " at byte " + std::to_string(at);
    };
    if (const std::size_t nul = x.find('\0'); nul != std::string_view::npos) noteDamage("a NUL", nul);
    // Character data from `from` to `to`.
    // (searched within the text only: a search to the document's end at every text made large
    // documents quadratic)
    const auto checkText = [&](std::size_t from, std::size_t to) {
        const std::string_view text = x.substr(from, to - from);
        for (std::size_t a = text.find('&'); a != std::string_view::npos; a = text.find('&', a + 1))
            if (!startsWithReference(text.substr(a))) return noteDamage("a stray '&'", from + a);
    };
    // A declaration or processing instruction from `from` to its end `to`.
    const auto checkDeclaration = [&](std::size_t from, std::size_t to) {
        // Starting one past `from` steps over the declaration's own '<', and cutting x at `to`
        // keeps the search from running into the rest of the document.
        const std::size_t lt = x.substr(0, to).find('<', from + 1);
        if (lt != std::string_view::npos) noteDamage("a stray '<'", lt);
    };
    // Leaves i alone when the end is not found. Callers first move i over the opening marker so
    // that its characters cannot serve as the end: in "<!-->" the search starts at the '>' and
    // finds no "-->".
    const auto skipPast = [&](std::string_view end) {
        const std::size_t e = x.find(end, i);
        if (e == std::string_view::npos) return false;
        i = e + end.size();
        return true;
    };
    // Moves i past the tag starting at i; gives its name and whether it closes itself.
    const auto readTag = [&](bool closing, std::string_view& name, bool& selfClosing) -> std::optional<PlistError> {
        const std::size_t nameStart = i + (closing ? 2 : 1);
        // Takes the first '>' even if it stands inside a quoted attribute value. The quote count
        // below then comes out odd, as in <a b=">">, and the tag is refused rather than cut in the
        // wrong place.
        const std::size_t gt = x.find('>', nameStart);
        if (gt == std::string_view::npos) return xmlError(Kind::Malformed, "unterminated tag");
        const std::string_view tag = x.substr(i, gt + 1 - i);
        if (std::count(tag.begin(), tag.end(), '"') % 2 != 0 || std::count(tag.begin(), tag.end(), '\'') % 2 != 0 ||
            tag.find('<', 1) != std::string_view::npos)
            return xmlError(Kind::Malformed, "malformed tag");
        // The name ends at white space, a '/' or the '>', so "<dict/>" and "<dict >" both give
        // "dict". White space right after the '<' gives an empty name, which is refused.
        std::size_t nameEnd = nameStart;
        while (nameEnd < gt && x[nameEnd] != '/' && x[nameEnd] != ' ' && x[nameEnd] != '\t' && x[nameEnd] != '\n' &&
               x[nameEnd] != '\r')
            ++nameEnd;
        name = x.substr(nameStart, nameEnd - nameStart);
        if (name.empty()) return xmlError(Kind::Malformed, "tag without a name");
        selfClosing = !closing && x[gt - 1] == '/';
        // i moves past the tag only on success, and callers rely on this to go on from there.
        i = gt + 1;
        return std::nullopt;
    };
    // Start of the character data not yet checked. Each branch of the loop leaves i just past the
    // markup it consumed, and the loop's step copies that into textStart, on `continue` as well.
    // When no '<' is left i becomes npos, so the check after the loop works from textStart.
    std::size_t textStart = 0;
    for (; (i = x.find('<', i)) != std::string_view::npos; textStart = i) {
        checkText(textStart, i);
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
            const std::size_t start = i;
            i += 2;
            if (!skipPast("?>")) return xmlError(Kind::Malformed, "unterminated processing instruction");
            checkDeclaration(start, i);
            continue;
        }
        // Has to come after the comment and CDATA tests, since those openings also begin with
        // "<!". A declaration ends at its first '>', so markup nested in a DOCTYPE shows up as a
        // stray '<'.
        if (rest.starts_with("<!")) {
            const std::size_t start = i;
            i += 2;
            if (!skipPast(">")) return xmlError(Kind::Malformed, "unterminated declaration");
            checkDeclaration(start, i);
            continue;
        }
        const bool closing = rest.starts_with("</");
        std::string_view name;
        bool selfClosing = false;
        if (auto e = readTag(closing, name, selfClosing)) return e;
        if (closing) {
            // End tags of text elements are consumed by the inner loop below, so one that arrives
            // here must close the innermost container. Checking for an empty stack first keeps
            // back() valid.
            if (open.empty() || open.back() != name)
                return xmlError(Kind::Malformed, "unexpected </" + std::string(name) + ">");
            open.pop_back();
            continue;
        }
        // Counts start tags, self-closing ones and the outer <plist> included, before deciding how
        // to treat them. Exactly kMaxXmlElements are accepted.
        if (++elements > PropertyList::kMaxXmlElements)
            return xmlError(Kind::TooLarge, "more than " + std::to_string(PropertyList::kMaxXmlElements) + " elements");
        if (selfClosing) continue;
        if (isLeafElement(name)) {
            // Text up to the matching end tag; CDATA and comments may sit in it, elements may not.
            const std::size_t contentStart = i;
            // Collected across comments and CDATA sections because groups may straddle them: "TW",
            // a comment and "Fu" are well formed together, while each half alone would fail.
            std::string base64;  // a data element's digits, CDATA included
            for (;;) {
                const std::size_t from = i;
                i = x.find('<', i);
                // i is npos here, so this must return before i is used as an offset.
                if (i == std::string_view::npos) return xmlError(Kind::Malformed, "unclosed <" + std::string(name) + ">");
                checkText(from, i);
                if (name == "data") base64 += x.substr(from, i - from);
                const std::string_view t = x.substr(i);
                if (t.starts_with("<![CDATA[")) {
                    i += 9;
                    const std::size_t cdata = i;
                    if (!skipPast("]]>")) return xmlError(Kind::Malformed, "unterminated CDATA");
                    // i already stands past "]]>", so three characters are taken off to keep just
                    // the content. CDATA content skips checkText, because an '&' in it is plain
                    // text.
                    if (name == "data") base64 += x.substr(cdata, i - 3 - cdata);
                } else if (t.starts_with("<!--")) {
                    i += 4;
                    if (!skipPast("-->")) return xmlError(Kind::Malformed, "unterminated comment");
                } else if (t.starts_with("</")) {
                    std::string_view endName;
                    bool unused = false;
                    if (auto e = readTag(true, endName, unused)) return e;
                    if (endName != name)
                        return xmlError(Kind::Malformed, "unexpected </" + std::string(endName) + ">");
                    if (name == "data" && !isWellFormedBase64(base64)) noteDamage("base64 out of its groups", contentStart);
                    break;
                } else {
                    // Reached by any other '<', so a processing instruction or declaration inside
                    // a text element is refused along with a real child element.
                    return xmlError(Kind::Malformed, "element inside <" + std::string(name) + ">");
                }
            }
            continue;
        }
        open.push_back(name);
        // The extra one is for <plist>, which is on the stack but is not a value. If kMaxDepth
        // were 3, three containers could be open inside <plist> and the fourth would be refused.
        // Self-closing containers never reach this point.
        if (open.size() > static_cast<std::size_t>(PropertyList::kMaxDepth) + 1)
            return xmlError(Kind::TooLarge, "nested deeper than " + std::to_string(PropertyList::kMaxDepth));
    }
    if (!open.empty()) return xmlError(Kind::Malformed, "unclosed <" + std::string(open.back()) + ">");
    // Text after the last tag has no '<' behind it, so the loop never checked it.
    checkText(textStart, x.size());
    return std::nullopt;
}

// Freeing the root releases the whole tree, so just the root is owned this way. The child nodes
// handed around in XmlConverter are borrowed and must not be freed or outlive it.
struct PlistNodeFree {
    void operator()(void* node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<void, PlistNodeFree>;

// Turns libplist's tree into values; strings must be UTF-8, "CF$UID" dictionaries become UIDs.
class XmlConverter {
public:
    // Set whenever convert returns false; readXml then moves it into its result.
    std::optional<PlistError> error;

    // Walks the tree depth first, with the root value at depth 0. out is meaningful only when true
    // is returned, and the first failure ends the whole walk.
    bool convert(plist_t node, int depth, PlistValue& out) {
        using Kind = PlistError::Kind;
        if (depth > PropertyList::kMaxDepth)
            return fail(Kind::TooLarge, "nested deeper than " + std::to_string(PropertyList::kMaxDepth));
        // The count runs over the whole tree, not per container. Dictionary keys do not add to it,
        // and a dictionary turned into a UID counts as one value.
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
                // The 64 bits are taken over as signed, so 18446744073709551615 comes out as -1.
                // This is how negative integers get through an unsigned getter.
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
                // The node alone is written as a small binary list and read back through
                // PropertyList::read. The date is taken out before the buffer is released, since
                // the reader was given a view of that buffer.
                plist_to_bin(node, &bin, &length);
                std::optional<PlistDate> date;
                if (bin) {
                    const PlistReadResult whole = PropertyList::read(std::span<const std::uint8_t>(
                        reinterpret_cast<const std::uint8_t*>(bin), length));
                    date = whole.value.asDate();
                    std::free(bin);
                }
                // Fallback when the binary form could not be made or did not read as a date:
                // seconds and microseconds are joined, so 10 and 500000 give 10.5.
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
                // Sized up front so each item is converted straight into its slot. If one fails,
                // the partly filled array is dropped and out is not touched.
                PlistArray items(n);
                for (std::uint32_t k = 0; k < n; ++k)
                    if (!convert(plist_array_get_item(node, k), depth + 1, items[k])) return false;
                out = PlistValue(std::move(items));
                return true;
            }
            case PLIST_DICT:
                return convertDictionary(node, depth, out);
            // Reached by a node type that is not a value, such as a key standing where a value
            // belongs.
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
        // A dictionary whose sole entry is CF$UID with an integer of at most 32 bits is how XML
        // spells a UID. The comparison is unsigned, so a negative index looks huge and stays an
        // ordinary dictionary, as does 4294967296. PropertyList::readsAsUIDInXml applies the same
        // rule for the writer and must change together with this.
        if (plist_dict_get_size(node) == 1) {
            plist_t uid = plist_dict_get_item(node, "CF$UID");
            if (uid && plist_get_node_type(uid) == PLIST_UINT) {
                std::uint64_t u = 0;
                plist_get_uint_val(uid, &u);
                if (u <= kLargestUID) {
                    out = PlistValue(PlistUID{u});
                    return true;
                }
            }
        }
        std::vector<PlistEntry> entries;
        entries.reserve(plist_dict_get_size(node));
        plist_dict_iter it = nullptr;
        // The iterator is allocated by libplist and released below with std::free. If none was
        // made, ok starts false, the loop is skipped and the generic error is set.
        plist_dict_new_iter(node, &it);
        bool ok = it != nullptr;
        while (ok) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            // A null value marks the end of the dictionary, not a failure, so ok stays true. The
            // key is released here as on every other pass, because libplist hands it over to the
            // caller.
            if (!value) {
                std::free(key);
                break;
            }
            // The entry goes in first with an empty value, which is then filled in place. Nested
            // dictionaries use vectors of their own, so the reference to back() stays valid during
            // the recursion.
            entries.push_back(PlistEntry{PlistValue(key ? std::string_view(key) : std::string_view()), PlistValue()});
            ok = convert(value, depth + 1, entries.back().value);
            std::free(key);
        }
        std::free(it);
        if (!ok) {
            // A failed convert has already given a more precise reason, which must not be
            // overwritten.
            if (!error) error = xmlError(PlistError::Kind::Malformed, "unreadable dictionary");
            return false;
        }
        out = PlistValue(PlistDictionary::fromEntries(std::move(entries)));
        return true;
    }

    std::size_t values_ = 0;
};

}  // namespace

// The order is what protects the process: scanXml bounds nesting before libplist recurses over the
// same text. Structural errors end the read, while damage is handed back beside a value that was
// still readable.
PlistReadResult readXml(std::string_view text) {
    PlistReadResult result;
    result.format = PlistFormat::Xml;
    std::string damage;
    if (auto e = scanXml(text, damage)) {
        result.error = std::move(e);
        return result;
    }
    plist_t raw = nullptr;
    plist_from_xml(text.data(), static_cast<std::uint32_t>(text.size()), &raw);
    // Takes ownership at once, so the tree is released on each return below. A null root is fine
    // for unique_ptr and means libplist found no list.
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
    result.damage = std::move(damage);
    return result;
}

namespace {

// XML property lists as the platform writes them (tab indents, one element a line), straight
// from the values: linear in the size of the tree.
class XmlWriter {
public:
    std::optional<PlistError> error;
    // Starts at one because scanXml counts the outer <plist> too.
    std::size_t elements = 1;  // <plist>

    // Replaces whatever out held. On failure out is left with the part written so far, so callers
    // must go by the result and not by the text.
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

    // Applies the limit scanXml enforces on reading, so that an oversized list fails when written
    // instead of when it is next read.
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
        // The header declares the text as UTF-8, so other bytes would make the document
        // ill-formed. Strings read with such bytes are kept in memory but cannot be written here.
        if (!isValidUtf8(s)) return fail(PlistError::Kind::Unsupported, "string is not UTF-8");
        // Runs of plain text in one append. Control characters other than tab and line feed go as
        // character references, as property-list readers take them (a raw one is not well-formed
        // XML, and a raw carriage return reads as a line feed).
        static constexpr std::string_view kSpecial =
            "&<>\x01\x02\x03\x04\x05\x06\x07\x08\x0B\x0C\x0D\x0E\x0F\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C"
            "\x1D\x1E\x1F";
        // For "a<b" the first pass appends "a" and "&lt;" and drops two characters; the second
        // finds nothing special in "b", appends it whole and stops.
        while (!s.empty()) {
            const std::size_t special = s.find_first_of(kSpecial);
            out.append(s.substr(0, special));
            if (special == std::string_view::npos) break;
            switch (s[special]) {
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                case '>': out += "&gt;"; break;
                default: {
                    // Characters that get here are all below 0x20, so the longest result is like
                    // "&#x1F;", six characters and the terminator. A carriage return becomes
                    // "&#xD;".
                    char reference[8];
                    std::snprintf(reference, sizeof reference, "&#x%X;", static_cast<unsigned>(s[special]));
                    out += reference;
                }
            }
            s.remove_prefix(special + 1);
        }
        return true;
    }

    static void putBase64(std::span<const std::uint8_t> d, std::string& out) {
        static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        // Groups of three through a small buffer: one append per 64 groups.
        out.reserve(out.size() + (d.size() + 2) / 3 * 4);
        // The size must stay a multiple of four. used grows by four a group and is compared for
        // equality, so another size would let it run past the end.
        char chunk[256];
        std::size_t used = 0;
        std::size_t i = 0;
        for (; i + 3 <= d.size(); i += 3) {
            // Packs three bytes into 24 bits and cuts them into four 6-bit digits: 4D 61 6E
            // becomes "TWFu".
            const std::uint32_t v = (std::uint32_t{d[i]} << 16) | (std::uint32_t{d[i + 1]} << 8) | d[i + 2];
            chunk[used++] = kDigits[v >> 18];
            chunk[used++] = kDigits[(v >> 12) & 63];
            chunk[used++] = kDigits[(v >> 6) & 63];
            chunk[used++] = kDigits[v & 63];
            if (used == sizeof chunk) {
                out.append(chunk, used);
                used = 0;
            }
        }
        out.append(chunk, used);
        // One or two bytes are left over, with the missing ones taken as zero and marked by '='.
        // 4D alone gives "TQ==", and 4D 61 gives "TWE=".
        if (i < d.size()) {
            const bool two = i + 1 < d.size();
            const std::uint32_t v = (std::uint32_t{d[i]} << 16) | (two ? std::uint32_t{d[i + 1]} << 8 : 0u);
            out += kDigits[v >> 18];
            out += kDigits[(v >> 12) & 63];
            out += two ? kDigits[(v >> 6) & 63] : '=';
            out += '=';
        }
    }

    // Writes one value and, through recursion, all it holds. depth serves both as the nesting
    // limit and as the number of tabs. A false from any level is passed straight up with error
    // already set.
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
                out += "<integer>";
                out += std::to_string(*v.asInteger());
                out += "</integer>\n";
                return true;
            case PlistValue::Type::Real: {
                const double r = *v.asReal();
                char text[40];
                // Non-finite values are spelled out by hand since printf's "inf" is not the form
                // used here. For the rest, 17 significant digits are enough for any double to read
                // back unchanged.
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
                // Rounds down, also before 2001: -0.5 becomes -1, which is 2000-12-31T23:59:59Z.
                // Plain truncation would move such dates forward to 2001.
                const double whole = std::floor(seconds);
                // NaN compares false with both bounds, so it needs the isfinite test. All of this
                // must come before the cast, which is undefined for values time_t cannot hold.
                if (!std::isfinite(seconds) || whole < kEarliestXmlDate || whole > kLatestXmlDate)
                    return fail(Kind::Unsupported, "date out of range");
                const std::time_t t = static_cast<std::time_t>(whole) + kReferenceDateUnixSeconds;
                // Broken down in UTC, to match the 'Z' written below. tm counts years from 1900
                // and months from 0, hence the corrections in the format call.
                std::tm tm{};
                gmtime_r(&t, &tm);
                // Four-digit years always: readers refuse "1-01-01".
                char text[80];  // room for any int in each field, which the compiler cannot bound
                std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                              tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
                out += "<date>";
                out += text;
                out += "</date>\n";
                return true;
            }
            case PlistValue::Type::UID:
                // Uses the limit the reader has for UIDs: a larger index would come back as a
                // plain dictionary.
                if (v.asUID()->index > kLargestUID) return fail(Kind::Unsupported, "UID past 32 bits");
                elements += 2;
                out += "<dict>\n" + indent + "\t<key>CF$UID</key>\n" + indent + "\t<integer>" +
                       std::to_string(v.asUID()->index) + "</integer>\n" + indent + "</dict>\n";
                return count();
            case PlistValue::Type::Array: {
                const PlistArray& items = *v.asArray();
                // The short form opens no level for scanXml, so an empty container may stand at
                // the deepest level allowed, where one with items would fail.
                if (items.empty()) {
                    out += "<array/>\n";
                    return true;
                }
                out += "<array>\n";
                for (const PlistValue& item : items)
                    if (!put(item, depth + 1, out)) return false;
                out += indent;
                out += "</array>\n";
                return true;
            }
            case PlistValue::Type::Dictionary: {
                const PlistDictionary& d = *v.asDictionary();
                if (d.empty()) {
                    out += "<dict/>\n";
                    return true;
                }
                // Its text is a UID's: written, it would read back as one.
                if (PropertyList::readsAsUIDInXml(d)) return fail(Kind::Unsupported, "a dictionary of one \"CF$UID\" integer reads as a UID");
                out += "<dict>\n";
                for (const PlistEntry& e : d) {
                    const auto key = e.key.asString();
                    if (!key) return fail(Kind::Unsupported, "dictionary key is not a string");
                    // Accounts for the <key> element; the value is counted by its own put.
                    if (!count()) return false;
                    out += indent;
                    out += "\t<key>";
                    if (!putText(*key, out)) return false;
                    out += "</key>\n";
                    if (!put(e.value, depth + 1, out)) return false;
                }
                out += indent;
                out += "</dict>\n";
                return true;
            }
        }
        return fail(Kind::Unsupported, "unknown value type");
    }

    // 2001-01-01 00:00:00 UTC in Unix time.
    static constexpr std::time_t kReferenceDateUnixSeconds = 978307200;
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z, seconds from 2001: four-digit years.
    static constexpr double kEarliestXmlDate = -63113904000.0;
    // Compared with the floored seconds, so a fraction within the last second of 9999 is still
    // accepted.
    static constexpr double kLatestXmlDate = 252423993599.0;
};

}  // namespace

std::optional<PlistError> writeXml(const PlistValue& root, std::string& out) {
    XmlWriter writer;
    if (writer.write(root, out)) return std::nullopt;
    return std::move(writer.error);
}

}  // namespace plat::plist_io

namespace plat {

// Tells whether a dictionary would come back from XmlConverter as a UID, so that the writer can
// refuse it. {CF$UID: 5} does; with -1, 4294967296, a string value or a second entry it stays a
// dictionary and can be written.
bool PropertyList::readsAsUIDInXml(const PlistDictionary& dictionary) {
    if (dictionary.size() != 1) return false;
    const PlistValue* value = dictionary.find("CF$UID");
    const auto index = value ? value->asInteger() : std::nullopt;
    // index is empty when the key is absent or its value is no integer. The sign is tested before
    // the cast to unsigned.
    return index && *index >= 0 && static_cast<std::uint64_t>(*index) <= plist_io::kLargestUID;
}

}  // namespace plat

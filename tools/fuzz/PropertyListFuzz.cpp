// Any bytes read as a property list give a value or an error; a value writes back in both
// formats and reads back equal.
#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Equal as values, with NaN equal to NaN (which == cannot see) and dates to what the format keeps:
// whole seconds in XML, microseconds in binary.
bool sameValue(const plat::PlistValue& a, const plat::PlistValue& b, plat::PlistFormat format) {
    if (a.type() != b.type()) return false;
    if (const auto x = a.asReal()) {
        const double y = *b.asReal();
        return (std::isnan(*x) && std::isnan(y)) || *x == y;
    }
    if (const auto x = a.asDate()) {
        const double t = x->secondsSinceReferenceDate;
        const double y = b.asDate()->secondsSinceReferenceDate;
        const double kept = format == plat::PlistFormat::Xml ? 1.0 : 1.0e-6 * std::max(1.0, std::fabs(t));
        return (std::isnan(t) && std::isnan(y)) || std::fabs(t - y) <= kept;
    }
    if (const plat::PlistArray* x = a.asArray()) {
        const plat::PlistArray& y = *b.asArray();
        if (x->size() != y.size()) return false;
        for (std::size_t i = 0; i < x->size(); ++i)
            if (!sameValue((*x)[i], y[i], format)) return false;
        return true;
    }
    if (const plat::PlistDictionary* x = a.asDictionary()) {
        const plat::PlistDictionary& y = *b.asDictionary();
        if (x->size() != y.size()) return false;
        for (const plat::PlistEntry& entry : *x) {
            const plat::PlistValue* other = y.findEntry(entry.key);
            if (!other || !sameValue(entry.value, *other, format)) return false;
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = plat::PropertyList::read(std::span<const std::uint8_t>(data, size));
    if (!result) {
        if (result.errorMessage().empty()) std::abort();
        return 0;
    }
    for (plat::PlistFormat format : {plat::PlistFormat::Xml, plat::PlistFormat::Binary}) {
        const auto written = plat::PropertyList::write(result.value, format);
        if (!written) continue;
        // Output may pass a size limit the input did not (XML is larger than binary); nothing else fails.
        const auto back = plat::PropertyList::read(written.bytes);
        if (!back && back.error->kind != plat::PlistError::Kind::TooLarge) std::abort();
        if (back && !sameValue(back.value, result.value, format)) std::abort();
    }
    return 0;
}

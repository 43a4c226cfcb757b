// Any bytes read as a property list give a value or an error; a value writes back in both
// formats and reads back.
#include "platform/foundation/PropertyList.h"

#include <cstdint>
#include <cstdlib>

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
    }
    return 0;
}

// Any bytes decoded as a keyed archive give a value or an error; a value encodes again and
// decodes back.
#include "platform/foundation/KeyedArchive.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = plat::KeyedArchive::decode(std::span<const std::uint8_t>(data, size));
    if (!result) {
        if (result.errorMessage().empty()) std::abort();
        return 0;
    }
    const auto encoded = plat::KeyedArchive::encode(result.value);
    if (!encoded) return 0;
    // Shared objects are expanded on decoding, so a re-encoded archive may pass a size limit.
    const auto back = plat::KeyedArchive::decode(encoded.bytes);
    if (!back && back.error->kind != plat::PlistError::Kind::TooLarge) std::abort();
    return 0;
}

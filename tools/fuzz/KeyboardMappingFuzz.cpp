// Any bytes as a keyboard mapping file give a mapping or a reason; a mapping writes back and
// reads back equal, and its readers never index past its entries.
#include "ui/keyboard/KBMapping.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    const auto mapping = KBMapping::decode(std::span<const std::uint8_t>(data, size), &error);
    if (!mapping) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (std::size_t i = 0; i <= mapping->notes.size() + 1; ++i) (void)mapping->noteAt(i);
    for (std::size_t i = 0; i <= mapping->labels.size() + 1; ++i) (void)mapping->labelAt(i);
    for (std::size_t i = 0; i <= mapping->types.size() + 1; ++i) (void)mapping->typeAt(i);
    if (mapping->noteAt(mapping->notes.size()) || mapping->labelAt(mapping->labels.size())) std::abort();
    const plat::PlistWriteResult written = mapping->encode();
    // What the writer cannot store (a label that is no UTF-8) is an error, not a crash.
    if (!written) return 0;
    const auto back = KBMapping::decode(written.bytes);
    if (!back || back->name != mapping->name || back->uniqueID != mapping->uniqueID || back->notes != mapping->notes ||
        back->labels != mapping->labels || back->types != mapping->types)
        std::abort();
    return 0;
}

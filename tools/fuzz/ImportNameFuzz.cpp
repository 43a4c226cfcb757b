// Any bytes as the file URL of an import: the name decoded from it is refused or is one safe
// path component of valid UTF-8, and a decoded path never holds a NUL; a path escaped as a URL
// decodes back to itself.
#include "platform/foundation/StringHelpers.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view url(reinterpret_cast<const char*>(data), size);
    const std::size_t slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    if (last.size() >= 9 && last.substr(last.size() - 9) == ".aupreset") last.remove_suffix(9);
    if (const auto name = plat::percentDecode(last)) {
        if (!plat::isValidUTF8(*name)) std::abort();
        if (plat::isSafePathComponent(*name) &&
            (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos ||
             name->find('\0') != std::string::npos))
            std::abort();
    }
    if (const auto path = plat::pathFromFileURLString(url); path && path->find('\0') != std::string::npos) std::abort();
    const std::string raw(url);
    if (raw.find('\0') == std::string::npos) {
        const auto back = plat::pathFromFileURLString(plat::fileURLString(raw));
        if (plat::isValidUTF8(raw) && raw.find("file://") == std::string::npos && (!back || *back != raw)) std::abort();
    }
    return 0;
}

// Any bytes as the shared settings file: the suite opens with what it can read (or moves the file
// aside and starts empty) and answers every typed read; a write it reports as stored reads back
// in a fresh suite (a write that fails must say so).
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr const char* kSuite = "group.halvarn.tessaryn";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        plat::Diagnostics::setSink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    const char* home = std::getenv("TESSARYN_HOME");
    if (!home || !*home) std::abort();  // the replay sets a home root
    const std::filesystem::path folder = std::filesystem::path(home) / "Preferences";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / (std::string(kSuite) + ".plist");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    bool stored = false;
    {
        auto suite = plat::UserDefaults::openSuite(kSuite);
        if (!suite) std::abort();
        for (const char* key : {"presets", "midiChannel", "selectedPreset", "", "colorTheme"}) {
            (void)suite->objectForKey(key);
            (void)suite->boolForKey(key);
            (void)suite->integerForKey(key);
            (void)suite->doubleForKey(key);
            (void)suite->stringForKey(key);
            (void)suite->dictionaryForKey(key);
            (void)suite->arrayForKey(key);
        }
        stored = suite->setInteger("fuzzWritten", 42) && suite->synchronize();
    }
    auto again = plat::UserDefaults::openSuite(kSuite);
    if (!again) std::abort();
    const auto written = again->integerForKey("fuzzWritten");
    if ((stored && !written) || (written && *written != 42)) std::abort();
    std::filesystem::remove_all(folder, ec);
    plat::Diagnostics::drain();
    return 0;
}

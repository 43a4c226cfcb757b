// Several processes, one home: writers started from this program each store user presets through
// their own unit and settings through the shared suite, all at once, as the application, a plug-in
// editor and the render tool do; afterwards a fresh unit and a fresh suite count what survived.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace stress {

struct StoreCheckResult {
    int processes = 0;
    int each = 0;
    int writersReportingAll = 0;  // writers that were told every preset and setting was stored
    int presetsFound = 0;
    int settingsFound = 0;
    std::vector<std::string> failures;

    int expected() const { return processes * each; }
    // "store: 90 of 90 presets and 90 of 90 settings survived 3 processes"
    std::string line() const;
};

// A library just under the property-list reader's limit, made in the home, then one preset more
// stored: the store either refuses it or stays readable, and every preset stays in the list.
struct LibraryCheckResult {
    int presets = 0;           // user presets the library was made with
    int presetsFound = 0;      // of them, listed by a unit started afterwards
    bool extraStored = false;  // the preset stored on top was reported stored
    std::uintmax_t bytesBefore = 0;
    std::uintmax_t bytesAfter = 0;
    std::vector<std::string> failures;

    std::string line() const;
};

class StoreCheck {
public:
    // Starts `processes` copies of `program` as writers in the current home root and counts.
    static StoreCheckResult run(const std::string& program, int processes, int each);
    // The writer's side: waits for the start, stores `each` presets and settings; the exit status.
    static int writer(int index, int each);
    // Made in the current home root; the library file is left there.
    static LibraryCheckResult libraryNearTheLimit();
};

}  // namespace stress

// Several processes, one home: writers started from this program each store user presets through
// the preset library's and the save menu's own screens over their own unit (New or Save in
// Category, then Update of the stored preset, and renames: a new name stored, the old one deleted
// by its row's Delete), settings through the shared suite, learned CCs through the CC map and
// keyboard mappings through the mapping store, all at once, as the application, a plug-in editor
// and the render tool do; afterwards a fresh unit, suite and CC map count what survived. A second round kills the writers
// at random moments: every write a writer was told was done must be there. Then one write fails
// (the settings folder is a file for a moment): it is refused, and nothing stored is lost.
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
    int mappingsExpected = 0;  // CCs learned (eight at most per writer)
    int mappingsFound = 0;
    int keyboardMappingsFound = 0;  // one recorded per preset: file, identifier and name found
    // The round with kills: writers killed, and of the writes they were told were done, how many
    // were found.
    int killed = 0;
    int acknowledged = 0;
    int acknowledgedFound = 0;
    bool failedWriteRefused = false;  // the write that could not be made said so
    std::vector<std::string> failures;

    int expected() const { return processes * each; }
    // "store: 90 of 90 presets, 90 of 90 settings, 24 of 24 CCs and 90 of 90 keyboard mappings survived 3 processes; ..."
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
    // Starts `processes` copies of `program` as writers in the current home root and counts; then
    // the round with kills and the failing write.
    static StoreCheckResult run(const std::string& program, int processes, int each, std::uint64_t seed = 1);
    // The writer's side: waits for the start, stores `each` presets, settings and CCs, writing a
    // line to its log after each write it was told was done; the exit status.
    static int writer(int index, int each);
    // Made in the current home root; the library file is left there.
    static LibraryCheckResult libraryNearTheLimit();
};

}  // namespace stress

/*
 * Checks that a preference store shared by several processes keeps the writes it has acknowledged:
 * under concurrent writers, after kills, around a failing write, and close to the size its reader
 * takes. StoreCheck::run starts the program again as writers, releases them together through a
 * start file, and compares a fresh reading of the store with the logs they leave. A writer logs a
 * store only after it was reported done, so a log never promises too much. Names, keys and CC
 * numbers follow from a writer's number and n, which lets run work out what to look for.
 */
#include "tools/stress/StoreCheck.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StagedFile.h"
#include "platform/foundation/UserDefaults.h"
#include "tools/stress/StoreScreens.h"
#include "ui/keyboard/QXMappingManager.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Handed to posix_spawn so that the writers inherit TESSARYN_HOME and find the start file and
// their logs where run looks for them.
extern char** environ;

namespace stress {

namespace {

constexpr const char* kSuite = "group.halvarn.tessaryn";

// Even presets are stored through the save menu's Save in Category under Lead, odd ones through the
// library's User tab under Bass.
std::string typedName(int writer, int n) { return "store p" + std::to_string(writer) + " n" + std::to_string(n); }
const char* categoryOf(int n) { return n % 2 == 0 ? "Lead" : "Bass"; }
// Has to give the name under which the screens store what was typed: n 5 of writer 2 becomes the
// marker followed by "_BS_store p2 n5".
std::string presetName(int writer, int n) {
    return std::string(QXAudioUnit::kUserPresetMarker) + (n % 2 == 0 ? "_LD_" : "_BS_") + typedName(writer, n);
}
constexpr const char* kRenamed = " renamed";

std::string settingKey(int writer, int n) { return "stressStore.p" + std::to_string(writer) + ".n" + std::to_string(n); }

// Falls back to the current directory, which the writers inherit as well.
std::filesystem::path homeFile(const std::string& name) {
    const char* home = std::getenv("TESSARYN_HOME");
    return std::filesystem::path(home ? home : ".") / name;
}

std::filesystem::path startFile() { return homeFile("store-check-start"); }
std::filesystem::path logFile(int writer) { return homeFile("store-check-log-" + std::to_string(writer)); }

// Registers the component first so that instantiate can find it. The result is null if what comes
// back is no TZ1Unit, and the callers test for that.
std::shared_ptr<TZ1Unit> makeUnit() {
    plat::ComponentRegistry& registry = plat::ComponentRegistry::shared();
    TZ1Unit::registerComponent(registry);
    return std::dynamic_pointer_cast<TZ1Unit>(registry.instantiate(TZ1Unit::kComponentDescription).unit);
}

// Writer i learns CC 1 + 8i + n % 8 for the parameter of that index: no two writers share a CC or
// a parameter.
constexpr int kControlsEach = 8;
// Writer 0 uses CCs 1 to 8 and writer 1 uses 9 to 16. From n 8 on a writer comes round to its
// first CC again, with the same parameter.
int controlOf(int writer, int n) { return 1 + writer * kControlsEach + n % kControlsEach; }

// These are also the names of the folders under Mappings that run looks through.
constexpr const char* kMappingKinds[] = {"drum", "xy", "cc"};
std::string mappingName(int writer, int n) { return "store p" + std::to_string(writer) + " m" + std::to_string(n); }

// One line per acknowledged write: "S name" stored, "d name" about to be deleted, "D name" deleted,
// "K key value" setting, "C control address" CC learned, "M kind id name" keyboard mapping recorded.
struct WriteLog {
    // A bare descriptor instead of a stream: nothing is buffered in the process, so a line
    // survives a SIGKILL that comes right after write returns.
    int fd = -1;
    explicit WriteLog(const std::filesystem::path& path)
        : fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)) {}
    ~WriteLog() {
        if (fd >= 0) ::close(fd);
    }
    void line(const std::string& text) const {
        const std::string whole = text + "\n";
        // A line written in part would make the log unusable as evidence, so the writer aborts,
        // and run does not count it among those reporting success.
        if (fd >= 0 && ::write(fd, whole.data(), whole.size()) != static_cast<ssize_t>(whole.size())) std::abort();
    }
};

// What the logs say must be found: each preset's last acknowledged step, settings and CCs.
struct Expected {
    std::map<std::string, bool> presets;  // name -> present (absent after an acknowledged delete)
    std::set<std::string> undecided;      // a delete begun, not acknowledged: either is right
    std::map<std::string, std::int64_t> settings;
    std::map<std::int64_t, std::int64_t> controls;
    std::map<std::pair<std::string, std::string>, std::string> keyboardMappings;  // (kind, name) -> identifier
    // An undecided preset is also in presets, since its "S" line came before its "d", so it is
    // subtracted once: 5 presets with 1 undecided, 5 settings, 5 CCs and 5 mappings make 19.
    int acknowledged = 0;  // entries with a decided last value
};

// Replays each log in order, so the last line about a name decides. A writer without a log adds
// nothing.
Expected readLogs(int processes) {
    Expected out;
    for (int i = 0; i < processes; ++i) {
        std::ifstream in(logFile(i));
        std::string kind, line;
        while (std::getline(in, line)) {
            if (line.size() < 3) continue;
            const std::string rest = line.substr(2);
            switch (line[0]) {
                // Storing a name again settles a delete that was begun, so the preset is expected
                // once more.
                case 'S': out.presets[rest] = true; out.undecided.erase(rest); break;
                // The name stays in presets as present; the set marks that neither outcome may be
                // held against the store.
                case 'd': out.undecided.insert(rest); break;
                case 'D': out.presets[rest] = false; out.undecided.erase(rest); break;
                case 'K': {
                    // Splits at the last space, since the value is the last word: "K
                    // stressStore.p0.n4 4" gives the key stressStore.p0.n4 and 4.
                    const std::size_t space = rest.rfind(' ');
                    out.settings[rest.substr(0, space)] = std::stoll(rest.substr(space + 1));
                    break;
                }
                case 'C': {
                    const std::size_t space = rest.find(' ');
                    out.controls[std::stoll(rest.substr(0, space))] = std::stoll(rest.substr(space + 1));
                    break;
                }
                case 'M': {
                    // Only the first two spaces separate fields, because the name contains spaces
                    // itself: "M drum 17 store p0 m3" is kind drum, identifier 17 and name "store
                    // p0 m3".
                    const std::size_t first = rest.find(' ');
                    const std::size_t second = rest.find(' ', first + 1);
                    if (second == std::string::npos) break;
                    out.keyboardMappings[{rest.substr(0, first), rest.substr(second + 1)}] =
                        rest.substr(first + 1, second - first - 1);
                    break;
                }
                default: break;
            }
        }
    }
    // what must be found: each preset's, setting's and CC's last acknowledged value
    out.acknowledged = static_cast<int>(out.presets.size() - out.undecided.size() + out.settings.size() + out.controls.size() +
                                        out.keyboardMappings.size());
    return out;
}

// What is wrong with a recorded keyboard mapping as the store's file and folder hold it: its file,
// its name's identifier and its identifier's name; empty when all are there.
std::string keyboardMappingLost(const plat::UserDefaults* suite, const std::string& kind, const std::string& name,
                                const std::string& id) {
    // A missing suite, table or kind gives an empty dictionary, so the lookups below report the
    // mapping as lost without tests of their own.
    const auto record = [&](const char* key) {
        const auto stored = suite ? suite->dictionaryForKey(key) : std::nullopt;
        const plat::PlistValue* ofKind = stored ? stored->find(kind) : nullptr;
        return ofKind && ofKind->asDictionary() ? *ofKind->asDictionary() : plat::PlistDictionary();
    };
    const auto container = plat::Paths::appGroupContainer(kSuite);
    // With an error code is_regular_file does not throw; a path that cannot be examined counts as
    // gone.
    std::error_code ec;
    if (!container ||
        !std::filesystem::is_regular_file(std::filesystem::path(*container) / "Mappings" / kind / (name + ".mapping"), ec))
        return kind + " \"" + name + "\": its file is gone";
    // Compared as optionals, so an entry that is absent differs from the identifier just as a
    // wrong one does. The next test does the same in the other direction, since the two tables are
    // recorded separately and could disagree.
    if (record(QXMappingManager::kFilenameIDMappingKey).get(name).asString() != std::optional<std::string_view>(id))
        return kind + " \"" + name + "\": its identifier " + id + " is not recorded";
    if (record(QXMappingManager::kIDFilenameMappingKey).get(id).asString() != std::optional<std::string_view>(name))
        return kind + " " + id + ": not recorded as \"" + name + "\"";
    return {};
}

// How many acknowledged writes are found in the store as a process starting now finds it; each
// one missing is a failure.
int countFound(const Expected& expected, std::vector<std::string>& failures, const std::string& round) {
    int found = 0;
    // A newly opened suite reads the file, whereas the shared one of this process could answer
    // from memory and hide a loss.
    const auto suite = plat::UserDefaults::openSuite(kSuite);
    const auto presets = suite ? suite->dictionaryForKey(QXAudioUnit::kPresetsKey) : std::nullopt;
    const auto missing = [&](const std::string& what) {
        // The list of failures is shared by the rounds, so it stops growing here at 20; the number
        // found is still exact.
        if (failures.size() < 20) failures.push_back(round + ": " + what);
    };
    for (const auto& [name, present] : expected.presets) {
        // Left out here as well as in Expected::acknowledged, so the two numbers can be compared.
        if (expected.undecided.count(name)) continue;
        // One comparison serves both cases: a stored preset counts when it is there, a deleted one
        // when it is not.
        if ((presets && presets->contains(name)) == present)
            ++found;
        else
            missing(present ? "preset lost: " + name : "deleted preset back: " + name);
    }
    for (const auto& [key, value] : expected.settings) {
        if (suite && suite->integerForKey(key) == value)
            ++found;
        else
            missing("setting lost: " + key);
    }
    // Its own mapper instead of sharedObject, to see the map as a process starting now would.
    QXMidiMapper map;
    for (const auto& [control, address] : expected.controls) {
        // The entry is looked for first because at throws for a missing key.
        if (map.mapping() && map.mapping()->count(control) && map.mapping()->at(control) == address)
            ++found;
        else
            missing("CC lost: " + std::to_string(control));
    }
    for (const auto& [mapping, id] : expected.keyboardMappings) {
        if (const std::string lost = keyboardMappingLost(suite.get(), mapping.first, mapping.second, id); lost.empty())
            ++found;
        else
            missing("keyboard mapping " + lost);
    }
    plat::MainQueue::main().runPending();
    return found;
}

// Starts the writers; they wait for the start file.
std::vector<pid_t> startWriters(const std::string& program, int processes, int each, std::vector<std::string>& failures) {
    std::error_code ec;
    // A start file left from an earlier round would let the first writers go before the others
    // exist.
    std::filesystem::remove(startFile(), ec);
    std::vector<pid_t> writers;
    for (int i = 0; i < processes; ++i) {
        // Logs are opened for appending, so old lines would be taken for writes of this round.
        std::filesystem::remove(logFile(i), ec);
        // Owns the text that argv points into, so it must not change between filling argv and the
        // spawn.
        std::vector<std::string> arguments{program, "--store-writer", std::to_string(i), "--store-presets",
                                           std::to_string(each)};
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        // The argument list has to end with a null pointer.
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        // Silences only standard output; the refusals a writer prints to standard error still come
        // through.
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        // posix_spawn does not search PATH, so program has to be a path. It returns the error
        // number itself, with 0 for success.
        const int spawned = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) {
            failures.push_back("writer " + std::to_string(i) + " could not be started");
            continue;
        }
        writers.push_back(pid);
    }
    return writers;
}

}  // namespace

// CCs are measured against the number found in the logs, not against expected(), because a writer
// with more than 8 writes learns some of its CCs twice.
std::string StoreCheckResult::line() const {
    char text[480];
    std::snprintf(text, sizeof text,
                  "store: %d of %d presets, %d of %d settings, %d of %d CCs and %d of %d keyboard mappings survived %d "
                  "processes; %d of %d acknowledged writes survived %d kills; a failing write was %s",
                  presetsFound, expected(), settingsFound, expected(), mappingsFound, mappingsExpected,
                  keyboardMappingsFound, expected(), processes,
                  acknowledgedFound, acknowledged, killed, failedWriteRefused ? "refused" : "not refused");
    return text;
}

// The work of one writer process. It returns 0 when everything was reported stored, 1 when
// something was refused and 2 when it could not begin; run counts only the zeros.
int StoreCheck::writer(int index, int each) {
    const auto unit = makeUnit();
    plat::UserDefaults* suite = plat::UserDefaults::suite(kSuite);
    if (!unit || !suite) return 2;
    const auto& parameters = unit->parameterTree()->allParameters();
    QXMidiMapper& map = QXMidiMapper::sharedObject();
    const WriteLog log(logFile(index));
    // the screens made first: every writer starts storing when the check says so, so their writes overlap
    StoreScreens screens(unit);
    // Polls every millisecond and gives up after 60000 tries, so a writer whose parent has died
    // does not wait for ever.
    for (int wait = 0; wait < 60000 && !std::filesystem::exists(startFile()); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QXMappingManager& mappings = QXMappingManager::sharedObject();
    bool all = true;
    std::string failure;
    // Prints only the first refusal, with the reason last left in failure, but remembers for the
    // exit status that there was one. The loop goes on with the remaining writes.
    const auto refused = [&](const std::string& what) {
        if (all) std::fprintf(stderr, "store writer %d: %s: %s\n", index, what.c_str(), failure.c_str());
        all = false;
    };
    for (int n = 0; n < each; ++n) {
        const std::string typed = typedName(index, n);
        const std::string name = presetName(index, n);
        const char* category = categoryOf(n);
        // New, then Update of the preset it selected: even ones through the save menu (Save in
        // Category, then Save), odd ones through the library (+, then the row's Update).
        const bool stored = n % 2 == 0
                                ? screens.saveInCategory(category, typed, &failure) && screens.saveFromMenu(&failure)
                                : screens.newInBrowser(category, typed, &failure) &&
                                      screens.swipeInBrowser(category, typed, "Update", &failure);
        // Logged after the store, never before: a kill between the two loses a line, and the check
        // then only asks for less. The other way round, the log would claim a preset that was
        // never stored.
        if (stored)
            log.line("S " + name);
        else
            refused(name);
        // every third preset renamed: the new name stored in the library, the old one deleted by its row's Delete
        if (n % 3 == 2 && stored) {
            // The new name is stored before the old one is deleted, so a kill in between leaves
            // both and not neither.
            const bool moved = screens.newInBrowser(category, typed + kRenamed, &failure);
            if (moved) {
                log.line("S " + name + kRenamed);
                // Written before the delete starts. If the writer dies before its "D" line, nobody
                // can tell whether the delete took place, and readLogs sets the name aside.
                log.line("d " + name);
                if (screens.swipeInBrowser(category, typed, "Delete", &failure))
                    log.line("D " + name);
                else
                    refused("delete " + name);
            } else {
                refused(name + kRenamed);
            }
        }
        // A keyboard mapping of each kind in turn: its file written and its identifier recorded, as
        // a store starting up records a mapping it finds.
        const std::string kind = kMappingKinds[n % 3];
        // Copies the default mapping of the kind under a name unique to this writer and n, so
        // writers never compete for the same mapping file.
        const std::shared_ptr<KBMapping> source = mappings.defaultMappingForKind(kind);
        const auto copy = source ? mappings.mappingWithMapping(*source, mappingName(index, n), kind) : nullptr;
        // The mapping has to be persisted before it is loaded, since loading reads the file it was
        // written to. Any step that fails leaves recorded null.
        const auto recorded = copy && mappings.persistMappings() && !copy->filePath.empty()
                                  ? mappings.loadMappingFromURL(copy->filePath, kind, false)
                                  : nullptr;
        if (recorded)
            log.line("M " + kind + " " + std::to_string(recorded->uniqueID) + " " + recorded->name);
        else
            refused("mapping " + mappingName(index, n));
        // Both the setter and synchronize have to succeed before the value counts as acknowledged.
        const bool set = suite->setInteger(settingKey(index, n), n) && suite->synchronize();
        if (set)
            log.line("K " + settingKey(index, n) + " " + std::to_string(n));
        else
            refused(settingKey(index, n));
        const int control = controlOf(index, n);
        // CC c belongs to parameter c - 1, so a CC beyond the unit's parameters is passed over
        // without being a refusal.
        if (static_cast<std::size_t>(control) <= parameters.size()) {
            const auto address = static_cast<std::int64_t>(parameters[static_cast<std::size_t>(control - 1)]->address());
            map.setMapping(control, static_cast<std::uint64_t>(address));
            log.line("C " + std::to_string(control) + " " + std::to_string(address));
        }
        // No run loop turns here, so work queued on the main queue is run by hand after each round
        // of writes.
        plat::MainQueue::main().runPending();
    }
    plat::MainQueue::main().runPending();
    return all ? 0 : 1;
}

// The stages work on one store and one set of log names. Starting writers removes the logs, so
// whatever depends on the first round's logs is read before the second round begins; the failing
// write at the end is checked against the logs of the killed writers.
StoreCheckResult StoreCheck::run(const std::string& program, int processes, int each, std::uint64_t seed) {
    StoreCheckResult result;
    result.processes = processes;
    result.each = each;
    std::error_code ec;
    {
        const std::vector<pid_t> writers = startWriters(program, processes, each, result.failures);
        // Created only when all writers have been spawned, so that they begin together. The
        // temporary stream closes at the end of the statement, and the file is there from then on.
        std::ofstream(startFile()) << "go";
        for (const pid_t pid : writers) {
            int status = 0;
            // Only a normal exit with 0 counts; a crash, an abort and the writer's own 1 or 2 do
            // not.
            if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                ++result.writersReportingAll;
        }
        std::filesystem::remove(startFile(), ec);
    }

    // What a process starting now finds.
    if (const auto unit = makeUnit()) {
        const Expected expected = readLogs(processes);
        // Counts through a new unit's preset list, not the stored dictionary, so the listing is
        // tested along with the storing.
        for (const plat::AudioUnitPreset& preset : unit->factoryPresets())
            for (int i = 0; i < processes; ++i)
                for (int n = 0; n < each; ++n) {
                    // renamed ones under their new name
                    const std::string name = presetName(i, n) + (n % 3 == 2 ? kRenamed : "");
                    if (preset.name == name) ++result.presetsFound;
                    // n 2, 5, 8 and so on were renamed, so their first name must no longer be
                    // listed.
                    if (n % 3 == 2 && preset.name == presetName(i, n))
                        result.failures.push_back("a deleted preset is listed: " + preset.name);
                }
        const QXMidiMapper map;
        // With 10 writes each, n 8 and 9 learn the CCs of n 0 and 1 again, so a writer leaves 8
        // controls and not 10.
        result.mappingsExpected = static_cast<int>(expected.controls.size());
        for (const auto& [control, address] : expected.controls) {
            if (map.mapping() && map.mapping()->count(control) && map.mapping()->at(control) == address)
                ++result.mappingsFound;
        }
        const auto suite = plat::UserDefaults::openSuite(kSuite);
        for (const auto& [mapping, id] : expected.keyboardMappings) {
            const std::string lost = keyboardMappingLost(suite.get(), mapping.first, mapping.second, id);
            if (lost.empty())
                ++result.keyboardMappingsFound;
            else if (result.failures.size() < 20)
                result.failures.push_back("keyboard mapping " + lost);
        }
    } else {
        result.failures.push_back("no unit to count the presets with");
    }
    if (const auto suite = plat::UserDefaults::openSuite(kSuite)) {
        for (int i = 0; i < processes; ++i)
            for (int n = 0; n < each; ++n)
                if (suite->integerForKey(settingKey(i, n)) == n) ++result.settingsFound;
    }
    plat::MainQueue::main().runPending();
    // The number of writers told that all was stored is added because it separates a write lost in
    // silence from one that was refused.
    if (result.presetsFound < result.expected() || result.settingsFound < result.expected() ||
        result.mappingsFound < result.mappingsExpected || result.keyboardMappingsFound < result.expected())
        result.failures.push_back(result.line() + " (" + std::to_string(result.writersReportingAll) + " of " +
                                  std::to_string(processes) + " writers were told everything was stored)");

    // The round with kills: each writer killed at a random moment of its writes.
    {
        // The same seed draws the same line counts and delays, though where a kill lands still
        // depends on how fast the writers run.
        std::mt19937_64 rng(seed);
        // fewer writes each: every writer is killed early in them anyway
        const int few = std::max(3, each / 3);
        const std::vector<pid_t> writers = startWriters(program, processes, few, result.failures);
        std::ofstream(startFile()) << "go";
        for (std::size_t i = 0; i < writers.size(); ++i) {
            // after a random number of its writes, and a random moment more
            const int lines = std::uniform_int_distribution<int>(1, 4 * few)(rng);
            int status = 0;
            bool ended = false;
            // Newlines in the log measure progress. An iteration logs up to four lines, and up to
            // three more when it renames, so a draw between 1 and 4 * few falls somewhere within
            // the writer's work. After 20000 polls the writer is killed wherever it is.
            for (int wait = 0; wait < 20000 && !ended; ++wait) {
                std::ifstream in(logFile(static_cast<int>(i)));
                if (std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n') >= lines) break;
                // WNOHANG makes this a look, not a wait. A writer that has already finished is
                // reaped here and must not be signalled or waited for again, because its process
                // number may be given to another.
                ended = ::waitpid(writers[i], &status, WNOHANG) == writers[i];
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (ended) continue;
            // Up to 3 ms more moves the kill away from the moment just after a log line and into
            // the middle of a later write.
            std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(rng)));
            // SIGKILL cannot be caught, so the writer gets no chance to finish or tidy up.
            if (::kill(writers[i], SIGKILL) == 0) ++result.killed;
            ::waitpid(writers[i], &status, 0);
        }
        std::filesystem::remove(startFile(), ec);
        // Read only after every started writer has been reaped, so no log is still growing.
        const Expected expected = readLogs(processes);
        result.acknowledged = expected.acknowledged;
        result.acknowledgedFound = countFound(expected, result.failures, "after kills");
    }

    // A process starting now lists no staging file of a keyboard mapping (one a writer killed while
    // persisting left is planted too) and leaves none in the mapping folders.
    if (const auto container = plat::Paths::appGroupContainer(kSuite)) {
        const std::filesystem::path mappings = std::filesystem::path(*container) / "Mappings";
        std::filesystem::path source;
        // Any finished drum mapping will do as a source; the last one listed is used.
        for (const auto& entry : std::filesystem::directory_iterator(mappings / "drum", ec))
            if (!plat::StagedFile::isStagingName(entry.path().filename().string())) source = entry.path();
        // "a.mapping" is planted as ".a.mapping.tmp-Kill01". Being a copy of a real mapping, it
        // can be told from one only by its name.
        if (!source.empty())
            std::filesystem::copy_file(source, mappings / "drum" / ("." + source.filename().string() + ".tmp-Kill01"), ec);
        // Building a manager of its own stands for a process starting up. The listing is checked
        // first and then the folders, since leaving a file out of the list is not the same as
        // removing it.
        QXMappingManager starting;
        for (const std::shared_ptr<KBMapping>& m : starting.allMappings())
            if (plat::StagedFile::isStagingName(std::filesystem::path(m->filePath).filename().string()))
                result.failures.push_back("a staging file is listed as a keyboard mapping: " + m->filePath);
        for (const char* kind : kMappingKinds)
            for (const auto& entry : std::filesystem::directory_iterator(mappings / kind, ec))
                if (plat::StagedFile::isStagingName(entry.path().filename().string()))
                    result.failures.push_back("a staging file is left in a keyboard mapping folder: " + entry.path().string());
        plat::MainQueue::main().runPending();
    }

    // One write fails (the settings folder and the MIDI map's folder are files for a moment): the
    // save menu and the library's Delete show the refusal, the setter and a CC learn say so, and the
    // next writes and everything stored before are kept.
    if (const auto unit = makeUnit()) {
        StoreScreens screens(unit);
        // Taken from the logs of the killed writers, to test afterwards that the failing writes
        // disturbed nothing stored earlier.
        const Expected before = readLogs(processes);
        std::string failure;
        // Stored while writing still works, so there is a preset whose delete can be refused.
        // Writer number 999 keeps these names apart from those of the real writers.
        const bool kept = screens.newInBrowser(categoryOf(1), typedName(999, 3), &failure);
        if (!kept) result.failures.push_back("the preset to delete was not stored: " + failure);
        QXMidiMapper learner;
        learner.setParameterTree(unit->parameterTree());
        const auto& parameters = unit->parameterTree()->allParameters();
        const std::filesystem::path folder = plat::Paths::preferencesDirectory();
        const std::filesystem::path midiFolder = learner.basePath();
        const std::filesystem::path away = folder.string() + ".away", midiAway = midiFolder.string() + ".away";
        // With a plain file in the folder's place, nothing can be created below that path, even by
        // a user whom file permissions would not stop. The MIDI map's folder gets the same
        // treatment.
        std::filesystem::rename(folder, away, ec);
        { std::ofstream(folder) << "not a folder"; }
        std::filesystem::rename(midiFolder, midiAway, ec);
        { std::ofstream(midiFolder) << "not a folder"; }
        const bool stored = screens.saveInCategory(categoryOf(0), typedName(999, 0), &failure);
        // Kept in a copy because the delete below writes its own reason into failure.
        const std::string storeFailure = failure;
        plat::UserDefaults* suite = plat::UserDefaults::suite(kSuite);
        const bool set = suite && suite->setInteger(settingKey(999, 0), 1);
        const bool deleted = kept && screens.swipeInBrowser(categoryOf(1), typedName(999, 3), "Delete", &failure);
        const std::string deleteFailure = failure;
        bool learned = true;
        if (!parameters.empty()) {
            // Starts learning for the first parameter, then plays the controller's part by sending
            // CC 127 with the value 64. A negative channel setting is replaced by 0 so that the
            // message has a real channel.
            learner.initiateMappingForParameter(parameters.front()->address());
            learned = learner.handleMidiCC(127, 64, learner.midiCHannel() < 0 ? 0 : learner.midiCHannel()) &&
                      !learner.storeFailure();
        }
        // Without a preset to delete this counts as refused, since the failed preparation has
        // already been reported.
        const bool deleteRefused = !kept || (!deleted && deleteFailure.find("not deleted") != std::string::npos);
        result.failedWriteRefused =
            !stored && storeFailure.find("not stored") != std::string::npos && !set && deleteRefused && !learned;
        // The plain file goes first because a folder cannot be renamed over it. Both folders are
        // back before the results are judged, so the checks below read the real store again.
        std::filesystem::remove(folder, ec);
        std::filesystem::rename(away, folder, ec);
        std::filesystem::remove(midiFolder, ec);
        std::filesystem::rename(midiAway, midiFolder, ec);
        if (stored || storeFailure.find("not stored") == std::string::npos)
            result.failures.push_back("a write that could not be made was not refused on screen: " +
                                      (stored ? std::string("the menu closed as if stored") : storeFailure));
        if (set) result.failures.push_back("a setting that could not be written was taken as stored");
        if (!deleteRefused)
            result.failures.push_back("a delete that could not be written was not refused on screen: " +
                                      (deleted ? std::string("the row went as if deleted") : deleteFailure));
        if (learned) result.failures.push_back("a CC learn that could not be saved was taken as saved");
        if (kept) {
            // Read anew from the file: a refused delete must have left the preset there, whatever
            // the screens show.
            const auto reread = plat::UserDefaults::openSuite(kSuite);
            const auto presets = reread ? reread->dictionaryForKey(QXAudioUnit::kPresetsKey) : std::nullopt;
            if (!presets || !presets->contains(presetName(999, 3)))
                result.failures.push_back("a preset whose delete was refused is gone: " + presetName(999, 3));
        }
        // The same screens store once more, to show that one failure does not block the writes
        // after it.
        if (!screens.newInBrowser(categoryOf(1), typedName(999, 1), &failure))
            result.failures.push_back("the write after a failed one was refused: " + failure);
        // The returned count is not needed, as each loss adds its own entry to the failures.
        countFound(before, result.failures, "after a failed write");
        plat::MainQueue::main().runPending();
    }
    return result;
}

std::string LibraryCheckResult::line() const {
    char text[240];
    std::snprintf(text, sizeof text,
                  "library: %d of %d presets listed after one more was %s (file %.2f MiB, then %.2f MiB; the reader takes "
                  "%.2f MiB)",
                  presetsFound, presets, extraStored ? "stored" : "refused", static_cast<double>(bytesBefore) / 1048576.0,
                  static_cast<double>(bytesAfter) / 1048576.0,
                  static_cast<double>(plat::PropertyList::kMaxInputBytes) / 1048576.0);
    return text;
}

// Fills the library to just below the reader's limit, lets a unit add one more preset and looks at
// what is left. Storing the extra preset and refusing it are both accepted; losing presets or
// growing past the limit is not.
LibraryCheckResult StoreCheck::libraryNearTheLimit() {
    LibraryCheckResult result;
    const auto maker = makeUnit();
    if (!maker) {
        result.failures.push_back("no unit to make the library with");
        return result;
    }
    // Presets that are whole states of the unit, as many as fit 64 KiB short of the limit.
    const plat::PlistValue state(maker->fullState());
    const auto nameOf = [](int i) { return std::string(QXAudioUnit::kUserPresetMarker) + "_near " + std::to_string(i); };
    // Builds the whole file in memory, with the presets under the key the store uses, so its size
    // can be measured before anything is written.
    const auto libraryWith = [&](int count) {
        plat::PlistDictionary presets;
        presets.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) presets.setEntry(plat::PlistValue(nameOf(i)), state);
        plat::PlistDictionary root;
        root.set(QXAudioUnit::kPresetsKey, plat::PlistValue(std::move(presets)));
        return plat::PropertyList::write(plat::PlistValue(std::move(root)));
    };
    const plat::PlistWriteResult one = libraryWith(1);
    const plat::PlistWriteResult two = libraryWith(2);
    // The size difference is a divisor below and unsigned, so equal or shrinking sizes have to be
    // ruled out first.
    if (!one || !two || two.bytes.size() <= one.bytes.size()) {
        result.failures.push_back("the library could not be written");
        return result;
    }
    // What one more preset costs, without the fixed part of the file.
    const std::size_t each = two.bytes.size() - one.bytes.size();
    const std::size_t room = plat::PropertyList::kMaxInputBytes - (64u << 10);
    // The file with one preset is the base, hence the 1 added back. With 30000 bytes for one,
    // 58000 for two and room for 1000000, 34 more fit, which makes 35 presets and 982000 bytes.
    result.presets = static_cast<int>((room - one.bytes.size()) / each) + 1;
    const plat::PlistWriteResult library = libraryWith(result.presets);
    const std::filesystem::path file =
        std::filesystem::path(plat::Paths::preferencesDirectory()) / (std::string(kSuite) + ".plist");
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    // Written past the preference store, straight to the file of the suite, which is then opened
    // as any other.
    if (!library || !plat::PropertyList::writeBytesAtomically(file, library.bytes)) {
        result.failures.push_back("the library could not be written to " + file.string());
        return result;
    }
    result.bytesBefore = std::filesystem::file_size(file, ec);

    // A process starting now stores one more, and one after it lists them.
    if (const auto unit = makeUnit()) {
        // The presets made so far are numbered from 0, so the count itself is the first free
        // number and the new preset replaces none.
        result.extraStored = unit->writePresetWithName(nameOf(result.presets), 9000).has_value();
        plat::MainQueue::main().runPending();
    }
    result.bytesAfter = std::filesystem::file_size(file, ec);
    // What the next process reads from the file (this one keeps the suite it has in memory).
    if (const auto suite = plat::UserDefaults::openSuite(kSuite))
        if (const auto presets = suite->dictionaryForKey(QXAudioUnit::kPresetsKey))
            for (int i = 0; i < result.presets; ++i) result.presetsFound += presets->contains(nameOf(i)) ? 1 : 0;
    plat::MainQueue::main().runPending();
    if (result.presetsFound < result.presets)
        result.failures.push_back(result.line());
    // A file of exactly the limit is still accepted; only a larger one is a failure.
    if (result.bytesAfter > plat::PropertyList::kMaxInputBytes)
        result.failures.push_back("the store wrote a library past what its reader takes: " + result.line());
    return result;
}

}  // namespace stress

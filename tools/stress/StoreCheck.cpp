#include "tools/stress/StoreCheck.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace stress {

namespace {

constexpr const char* kSuite = "group.halvarn.tessaryn";

std::string presetName(int writer, int n) {
    return std::string(QXAudioUnit::kUserPresetMarker) + "_store p" + std::to_string(writer) + " n" + std::to_string(n);
}

std::string settingKey(int writer, int n) { return "stressStore.p" + std::to_string(writer) + ".n" + std::to_string(n); }

std::filesystem::path startFile() {
    const char* home = std::getenv("TESSARYN_HOME");
    return std::filesystem::path(home ? home : ".") / "store-check-start";
}

std::shared_ptr<TZ1Unit> makeUnit() {
    plat::ComponentRegistry& registry = plat::ComponentRegistry::shared();
    TZ1Unit::registerComponent(registry);
    return std::dynamic_pointer_cast<TZ1Unit>(registry.instantiate(TZ1Unit::kComponentDescription).unit);
}

}  // namespace

std::string StoreCheckResult::line() const {
    char text[200];
    std::snprintf(text, sizeof text, "store: %d of %d presets and %d of %d settings survived %d processes", presetsFound,
                  expected(), settingsFound, expected(), processes);
    return text;
}

int StoreCheck::writer(int index, int each) {
    const auto unit = makeUnit();
    plat::UserDefaults* suite = plat::UserDefaults::suite(kSuite);
    if (!unit || !suite) return 2;
    // every writer starts when the check says so, so their writes overlap
    for (int wait = 0; wait < 60000 && !std::filesystem::exists(startFile()); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool all = true;
    for (int n = 0; n < each; ++n) {
        all = unit->writePresetWithName(presetName(index, n), 5000 + n).has_value() && all;
        all = suite->setInteger(settingKey(index, n), n) && all;
        all = suite->synchronize() && all;
        plat::MainQueue::main().runPending();
    }
    plat::MainQueue::main().runPending();
    return all ? 0 : 1;
}

StoreCheckResult StoreCheck::run(const std::string& program, int processes, int each) {
    StoreCheckResult result;
    result.processes = processes;
    result.each = each;
    std::error_code ec;
    std::filesystem::remove(startFile(), ec);
    std::vector<pid_t> writers;
    for (int i = 0; i < processes; ++i) {
        std::vector<std::string> arguments{program, "--store-writer", std::to_string(i), "--store-presets",
                                           std::to_string(each)};
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid, program.c_str(), &quiet, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&quiet);
        if (spawned != 0) {
            result.failures.push_back("writer " + std::to_string(i) + " could not be started");
            continue;
        }
        writers.push_back(pid);
    }
    std::ofstream(startFile()) << "go";
    for (const pid_t pid : writers) {
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++result.writersReportingAll;
    }
    std::filesystem::remove(startFile(), ec);

    // What a process starting now finds.
    if (const auto unit = makeUnit()) {
        for (const plat::AudioUnitPreset& preset : unit->factoryPresets())
            for (int i = 0; i < processes; ++i)
                for (int n = 0; n < each; ++n)
                    if (preset.name == presetName(i, n)) ++result.presetsFound;
    } else {
        result.failures.push_back("no unit to count the presets with");
    }
    if (const auto suite = plat::UserDefaults::openSuite(kSuite)) {
        for (int i = 0; i < processes; ++i)
            for (int n = 0; n < each; ++n)
                if (suite->integerForKey(settingKey(i, n)) == n) ++result.settingsFound;
    }
    plat::MainQueue::main().runPending();
    if (result.presetsFound < result.expected() || result.settingsFound < result.expected())
        result.failures.push_back(result.line() + " (" + std::to_string(result.writersReportingAll) + " of " +
                                  std::to_string(processes) + " writers were told everything was stored)");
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
    if (!one || !two || two.bytes.size() <= one.bytes.size()) {
        result.failures.push_back("the library could not be written");
        return result;
    }
    const std::size_t each = two.bytes.size() - one.bytes.size();
    const std::size_t room = plat::PropertyList::kMaxInputBytes - (64u << 10);
    result.presets = static_cast<int>((room - one.bytes.size()) / each) + 1;
    const plat::PlistWriteResult library = libraryWith(result.presets);
    const std::filesystem::path file =
        std::filesystem::path(plat::Paths::preferencesDirectory()) / (std::string(kSuite) + ".plist");
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (!library || !plat::PropertyList::writeBytesAtomically(file, library.bytes)) {
        result.failures.push_back("the library could not be written to " + file.string());
        return result;
    }
    result.bytesBefore = std::filesystem::file_size(file, ec);

    // A process starting now stores one more, and one after it lists them.
    if (const auto unit = makeUnit()) {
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
    if (result.bytesAfter > plat::PropertyList::kMaxInputBytes)
        result.failures.push_back("the store wrote a library past what its reader takes: " + result.line());
    return result;
}

}  // namespace stress

// tessaryn-stress: abuses the product unit as a careless host would for a bounded time and
// prints one summary line; a non-zero exit names the seed that reproduces the failure. With
// --store-processes it then checks that several processes storing into one home lose nothing.
#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/alloc/CountingAllocator.h"
#include "tools/stress/MachineProbe.h"
#include "tools/stress/StressHost.h"
#include "tools/stress/StressOptions.h"
// The ThreadSanitizer build leaves the store check (and the screens it drives) out: 0.
#ifndef TESSARYN_STRESS_STORE_CHECK
#define TESSARYN_STRESS_STORE_CHECK 1
#endif
#if TESSARYN_STRESS_STORE_CHECK
#include "tools/stress/StoreCheck.h"
#endif

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr const char* kProgram = "tessaryn-stress";

// A home root made for this run and removed after it, whatever TESSARYN_HOME says: the run fills
// its library and settings, which must never reach a musician's home (its store writers, started
// with this environment, share it).
class TemporaryHome {
public:
    TemporaryHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessaryn-stress-XXXXXX").string();
        if (const char* made = mkdtemp(pattern.data())) {
            path_ = made;
            setenv("TESSARYN_HOME", made, 1);
        }
    }
    ~TemporaryHome() {
        if (path_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryHome(const TemporaryHome&) = delete;
    TemporaryHome& operator=(const TemporaryHome&) = delete;

private:
    std::string path_;
};

std::uint64_t freshSeed() {
    std::random_device device;
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return ((static_cast<std::uint64_t>(device()) << 32) ^ device() ^ now) % 1000000000ull;
}

}  // namespace

int main(int argc, char** argv) {
    const stress::StressOptionsResult parsed = stress::StressOptions::parse(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, parsed.error.c_str(), kProgram);
        return 2;
    }
    const stress::StressOptions& options = *parsed.options;
    if (options.showHelp) {
        std::fputs(stress::StressOptions::usage(kProgram).c_str(), stdout);
        return 0;
    }

#if TESSARYN_STRESS_STORE_CHECK
    if (options.storeWriter) {
        plat::Diagnostics::setSink([](const std::string&) {});
        return stress::StoreCheck::writer(*options.storeWriter, options.storePresets);
    }
#else
    if (options.storeWriter || options.storeProcesses > 0) {
        std::fprintf(stderr, "%s: this build has no store check (it is built without the screens)\n", kProgram);
        return 2;
    }
#endif

    TemporaryHome home;
    plat::MainQueue::main();  // this thread is the main thread
    // The unit's console lines (a flood of bad MIDI makes many) are counted, not printed.
    std::uint64_t diagnostics = 0;
    plat::Diagnostics::setSink([&diagnostics](const std::string&) { ++diagnostics; });

    stress::StressHost::Config config;
    config.seconds = options.seconds;
    config.seed = options.seedGiven ? options.seed : freshSeed();
    config.countAllocations = &testing_alloc::threadAllocations;
    std::optional<stress::MachineProbeReport> probe;
    std::thread prober;
    if (options.probeMachine) prober = std::thread([&probe, &config] { probe = stress::probeMachine(config.seconds); });
    const stress::StressReport report = stress::StressHost(config).run();
    if (prober.joinable()) prober.join();
    plat::Diagnostics::drain();
    plat::Diagnostics::setSink({});

    std::printf("%s\n", report.summaryLine().c_str());
    if (probe) std::printf("%s: %s\n", kProgram, probe->line().c_str());
    if (options.slowCalls)
        for (const stress::StressReport::SlowCall& call : report.slowCalls)
            std::printf("%s: %s\n", kProgram, stress::StressReport::slowCallLine(call).c_str());
    bool ok = report.ok();
#if TESSARYN_STRESS_STORE_CHECK
    if (options.storeProcesses > 0) {
        const stress::StoreCheckResult store =
            stress::StoreCheck::run("/proc/self/exe", options.storeProcesses, options.storePresets, config.seed);
        plat::Diagnostics::drain();
        std::printf("%s: %s\n", kProgram, store.line().c_str());
        for (const std::string& failure : store.failures) std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
        const stress::LibraryCheckResult library = stress::StoreCheck::libraryNearTheLimit();
        plat::Diagnostics::drain();
        std::printf("%s: %s\n", kProgram, library.line().c_str());
        for (const std::string& failure : library.failures) std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
        ok = ok && store.failures.empty() && library.failures.empty();
    }
#endif
    if (ok) return 0;
    for (const std::string& failure : report.failures) std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
    const std::string store = options.storeProcesses > 0 ? " --store-processes " + std::to_string(options.storeProcesses) +
                                                               " --store-presets " + std::to_string(options.storePresets)
                                                         : std::string();
    std::fprintf(stderr, "%s: reproduce with: %s --seconds %g --seed %" PRIu64 "%s\n", kProgram, kProgram,
                 options.seconds, config.seed, store.c_str());
    return 1;
}

/*
 * Keeps a fixed table of temporary file paths that a signal handler can unlink without allocating
 * or locking. Staged fills the table, the handler reads it, and Blocked holds the signals back
 * while files are made or the list is cleared. The handler also sets the flag that the render
 * polls.
 */
#include "tools/render/InterruptGuard.h"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace render {

namespace {

constexpr std::array<int, 11> kEnding{SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1,
                                      SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

std::atomic<bool> stopFlag{false};
volatile std::sig_atomic_t caught = 0;

// Read by the handler: a slot is filled before the count covers it and emptied after.
std::array<std::array<char, PATH_MAX>, InterruptGuard::kMaxStaged> stagedPaths{};
std::atomic<int> stagedCount{0};

void removeStaged() {
    const int count = stagedCount.load();
    for (int i = 0; i < count; ++i) ::unlink(stagedPaths[static_cast<std::size_t>(i)].data());
}

extern "C" void onEndingSignal(int signal) {
    // unlink may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    removeStaged();
    // The signal is still masked inside its handler, so the raised one takes its default action
    // once the handler returns.
    if (caught != 0) {
        // a second signal: end as the signal would
        std::signal(signal, SIG_DFL);
        ::raise(signal);
    }
    // Stored before the flag, so code that sees the flag set also finds the signal's number.
    caught = signal;
    stopFlag.store(true);
    errno = saved;
}

sigset_t endingSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kEnding) sigaddset(&set, s);
    return set;
}

// There is one saved mask for the program, so Blocked objects must not nest: an inner one would
// overwrite the outer one's mask.
sigset_t blockedBefore;

}  // namespace

void InterruptGuard::install() {
    struct sigaction action {};
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    // The handler runs alone: a second signal waits until the first one's removals are done.
    action.sa_mask = endingSet();
    for (const int s : kEnding) ::sigaction(s, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

const std::atomic<bool>& InterruptGuard::stopRequested() { return stopFlag; }

int InterruptGuard::signalNumber() { return caught; }

InterruptGuard::Blocked::Blocked() {
    const sigset_t set = endingSet();
    ::sigprocmask(SIG_BLOCK, &set, &blockedBefore);
}

InterruptGuard::Blocked::~Blocked() { ::sigprocmask(SIG_SETMASK, &blockedBefore, nullptr); }

InterruptGuard::Staged::~Staged() {
    const Blocked blocked;
    // Empties the whole list, whichever object added the paths.
    stagedCount.store(0);
}

bool InterruptGuard::Staged::add(const std::string& path) {
    const int count = stagedCount.load();
    // The terminating NUL needs a byte too, so the longest accepted path has PATH_MAX - 1 bytes.
    if (path.empty() || path.size() >= PATH_MAX || count >= kMaxStaged) return false;
    std::array<char, PATH_MAX>& slot = stagedPaths[static_cast<std::size_t>(count)];
    std::memcpy(slot.data(), path.c_str(), path.size() + 1);
    stagedCount.store(count + 1);
    return true;
}

}  // namespace render

/*
 * Answers device questions from Linux facilities: battery files read on a repeating timer, an idle
 * flag passed on to a handler, and links handed to xdg-open. While monitoring is on, pollBattery
 * turns the files into a level and a state and posts a notification for whichever changed. A link
 * passes the checks in openURL, goes to the opener, and is then watched on the main queue, so a
 * failure can surface after openURL has returned true.
 */
#include "app/QXDevice.h"

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/Diagnostics.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

extern char** environ;

namespace {

std::string qxDeviceReadLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (in) std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

}  // namespace

QXDevice& QXDevice::current() {
    static QXDevice device;
    return device;
}

QXDevice::QXDevice() { reset(); }

// The idle handler is dropped without being called, so a window layer that needs the idle state
// must register again.
void QXDevice::reset() {
    pollTimer_ = {};
    monitoring_ = false;
    level_ = -1.0f;
    state_ = BatteryState::unknown;
    root_ = kDefaultPowerSupplyRoot;
    idleTimerDisabled_ = false;
    idleHandler_ = {};
    opener_ = &QXDevice::launchDesktopOpener;
}

void QXDevice::setBatteryMonitoringEnabled(bool enabled) {
    if (enabled == monitoring_) return;
    monitoring_ = enabled;
    if (!enabled) {
        // level_ and state_ keep their last reading; the getters hide it while monitoring is off.
        pollTimer_ = {};
        return;
    }
    // monitoring_ is already true here, so observers notified by this first poll read the real
    // level rather than -1.
    pollBattery();
    pollTimer_ = plat::MainQueue::main().scheduleTimer(kBatteryPollInterval, true, [this] { pollBattery(); });
}

void QXDevice::setPowerSupplyRoot(std::string root) {
    root_ = std::move(root);
    if (monitoring_) pollBattery();
}

void QXDevice::pollBattery() {
    namespace fs = std::filesystem;
    float level = -1.0f;
    BatteryState state = BatteryState::unknown;
    std::error_code ec;
    std::vector<fs::path> supplies;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) supplies.push_back(it->path());
    // Directory order is unspecified. Sorting makes the first usable battery the same one on each
    // poll, BAT0 before BAT1.
    std::sort(supplies.begin(), supplies.end());
    for (const fs::path& supply : supplies) {
        if (qxDeviceReadLine(supply / "type") != "Battery") continue;
        const std::string capacity = qxDeviceReadLine(supply / "capacity");
        char* end = nullptr;
        const double percent = capacity.empty() ? NAN : std::strtod(capacity.c_str(), &end);
        // An empty or non-numeric capacity moves on to the next supply. A capacity of "73" gives a
        // level of 0.73.
        if (!std::isfinite(percent) || end == capacity.c_str()) continue;
        level = static_cast<float>(std::clamp(percent, 0.0, 100.0) / 100.0);
        const std::string status = qxDeviceReadLine(supply / "status");
        state = status == "Charging" ? BatteryState::charging
                : status == "Full"   ? BatteryState::full
                : status == "Discharging" || status == "Not charging" ? BatteryState::unplugged
                                                                      : BatteryState::unknown;
        break;
    }
    const bool levelChanged = level != level_;
    const bool stateChanged = state != state_;
    // Both fields are stored before either notification goes out, so an observer of the level also
    // sees the new state.
    level_ = level;
    state_ = state;
    if (levelChanged) plat::NotificationCenter::defaultCenter().post(kBatteryLevelDidChangeNotification, this);
    if (stateChanged) plat::NotificationCenter::defaultCenter().post(kBatteryStateDidChangeNotification, this);
}

void QXDevice::setIdleTimerDisabled(bool disabled) {
    idleTimerDisabled_ = disabled;
    if (idleHandler_) idleHandler_(disabled);
}

void QXDevice::setIdleTimerHandler(std::function<void(bool)> handler) {
    idleHandler_ = std::move(handler);
    // A handler that registers late is told the current state at once.
    if (idleHandler_) idleHandler_(idleTimerDisabled_);
}

namespace {

void deviceReportOpenFailure(const std::string& url) {
    plat::diag("Could not open %s", url.c_str());
    plat::NotificationCenter::defaultCenter().post(QXDevice::kOpenURLFailedNotification, nullptr,
                                                   {{QXDevice::kFailedURLKey, url}});
}

// xdg-open ends soon after starting the handler; a failure exit means nothing opened the link.
constexpr double kOpenerPollSeconds = 0.25;
// 40 polls at 0.25 seconds watch the opener for about ten seconds.
constexpr int kOpenerPolls = 40;

void deviceWatchOpener(pid_t pid, std::string url, int pollsLeft) {
    plat::MainQueue::main().performAfter(kOpenerPollSeconds, nullptr, "watchOpener", [pid, url, pollsLeft] {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        // With WNOHANG, waitpid returns 0 while the child still runs. If it is still running at
        // the last poll, the watch ends without reporting a failure.
        if (done == 0 && pollsLeft > 1) {
            deviceWatchOpener(pid, url, pollsLeft - 1);
            return;
        }
        if (done == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) deviceReportOpenFailure(url);
    });
}

}  // namespace

bool QXDevice::openURL(const std::string& url) {
    // Only web and mail links: a link never names a program or a local file to run.
    const bool allowed = url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0 || url.rfind("mailto:", 0) == 0;
    // The explicit length 3 is needed: built from the bare literal, the view would end at its
    // leading NUL and be empty.
    if (!allowed || url.find_first_of(std::string_view("\0\n\r", 3)) != std::string::npos) {
        plat::diag("Refusing to open %s", url.c_str());
        return false;
    }
    // True means the opener was started; a missing opener counts as a failure.
    if (opener_ && opener_(url)) return true;
    deviceReportOpenFailure(url);
    return false;
}

void QXDevice::setOpener(Opener opener) { opener_ = std::move(opener); }

bool QXDevice::launchDesktopOpener(const std::string& url) {
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, so zero is the success test. The child has its
    // own copy of the arguments, so the local strings may end with this method.
    if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ) != 0) {
        plat::diag("Could not start xdg-open for %s", url.c_str());
        return false;
    }
    // Reaped off the main thread's way; its exit says whether a program took the link.
    deviceWatchOpener(pid, url, kOpenerPolls);
    return true;
}

void QXDevice::requestReview() {
    if (!openURL(kReviewURL)) plat::diag("Rating prompt: not available on this platform");
}

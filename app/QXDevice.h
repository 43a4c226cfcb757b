// What the application asks of the device: the battery (level and state from the kernel's
// power-supply folder, polled while monitoring is on, changes posted as notifications), the
// idle timer (whether the screen saver is held off), opening links in the desktop's handler, and
// the store's rating prompt, which has no counterpart here. One shared instance; tests point it
// at a folder of their own and at a recording opener.
#pragma once

#include "platform/foundation/RegistrationToken.h"

#include <functional>
#include <string>

class QXDevice {
public:
    enum class BatteryState { unknown = 0, unplugged = 1, charging = 2, full = 3 };

    static constexpr const char* kBatteryLevelDidChangeNotification = "UIDeviceBatteryLevelDidChangeNotification";
    static constexpr const char* kBatteryStateDidChangeNotification = "UIDeviceBatteryStateDidChangeNotification";
    static constexpr const char* kDefaultPowerSupplyRoot = "/sys/class/power_supply";
    static constexpr double kBatteryPollInterval = 30.0;

    static QXDevice& current();

    // Battery: level 0 to 1, -1 while monitoring is off or no battery is known.
    bool isBatteryMonitoringEnabled() const { return monitoring_; }
    void setBatteryMonitoringEnabled(bool enabled);
    float batteryLevel() const { return monitoring_ ? level_ : -1.0f; }
    BatteryState batteryState() const { return monitoring_ ? state_ : BatteryState::unknown; }
    // Reads the power-supply folder again and posts what changed.
    void pollBattery();
    void setPowerSupplyRoot(std::string root);

    // The idle timer: disabled means the display is kept awake. The handler (the window layer)
    // hears every change.
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled);
    void setIdleTimerHandler(std::function<void(bool disabled)> handler);

    // Opens a web or mail link through the opener: by default `xdg-open` started with the URL
    // as its only argument (no shell). Links of other schemes are refused. True when started.
    // A link that could not be opened (refused, or no program took it, also when xdg-open
    // reports so later) is posted with its address under kFailedURLKey (a std::string).
    static constexpr const char* kOpenURLFailedNotification = "QXDeviceOpenURLFailed";
    static constexpr const char* kFailedURLKey = "url";
    using Opener = std::function<bool(const std::string& url)>;
    bool openURL(const std::string& url);
    void setOpener(Opener opener);
    static bool launchDesktopOpener(const std::string& url);

    // The rating prompt: this platform has no store prompt, so the maker's review page opens.
    static constexpr const char* kReviewURL = "https://halvarn.example/tessaryn/review";
    void requestReview();

    // Back to a fresh device (tests).
    void reset();

private:
    QXDevice();
    bool monitoring_ = false;
    float level_ = -1.0f;
    BatteryState state_ = BatteryState::unknown;
    std::string root_;
    plat::RegistrationToken pollTimer_;
    bool idleTimerDisabled_ = false;
    std::function<void(bool)> idleHandler_;
    Opener opener_;
};

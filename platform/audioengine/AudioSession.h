// The process's audio session: preferred rate, buffer and channel count, the current route
// (ports with their channel names), the output latency, and the device behind them. Activating
// opens a device: the one the factory makes (RtAudio on the back end, device and buffer size of
// the standard defaults unless a test sets another), else the null device, with a message. A
// device that stops by itself is a media-services loss, posted on the main queue. Calls that have
// no meaning on this system (category, recording permission, port override, data sources)
// succeed and do nothing. Main thread.
#pragma once

#include "platform/audioengine/AudioDevice.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct AudioSessionPort {
    std::string portName;
    std::string portType;
    std::vector<AudioDeviceChannel> channels;
};

struct AudioSessionRoute {
    std::vector<AudioSessionPort> inputs;
    std::vector<AudioSessionPort> outputs;
    std::string description() const;
};

struct AudioSessionDataSource {
    std::string dataSourceName;
};

class AudioSession {
public:
    using DeviceFactory = std::function<std::unique_ptr<AudioDevice>()>;

    // Posted on NotificationCenter::defaultCenter() with the session as object. userInfo:
    // interruption "type" (std::uint64_t, 1 began, 0 ended); route change "reason"
    // (std::uint64_t) and "previousRoute" (AudioSessionRoute).
    static constexpr std::string_view kInterruptionNotification = "AVAudioSessionInterruptionNotification";
    static constexpr std::string_view kRouteChangeNotification = "AVAudioSessionRouteChangeNotification";
    static constexpr std::string_view kMediaServicesWereLostNotification =
        "AVAudioSessionMediaServicesWereLostNotification";
    static constexpr std::string_view kMediaServicesWereResetNotification =
        "AVAudioSessionMediaServicesWereResetNotification";

    static constexpr std::string_view kCategoryPlayback = "AVAudioSessionCategoryPlayback";
    static constexpr std::string_view kCategoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
    static constexpr std::string_view kPortBuiltInMic = "MicrophoneBuiltIn";
    static constexpr std::string_view kPortHeadsetMic = "MicrophoneWired";

    // Standard-defaults keys that pick the real device.
    static constexpr std::string_view kBackendKey = "audioBackend";
    static constexpr std::string_view kDeviceKey = "audioDevice";
    static constexpr std::string_view kBufferFramesKey = "audioBufferFrames";

    AudioSession();
    ~AudioSession();
    AudioSession(const AudioSession&) = delete;
    AudioSession& operator=(const AudioSession&) = delete;

    static AudioSession& shared();

    // Tests hand in a factory of manual devices; empty restores the RtAudio one.
    void setDeviceFactory(DeviceFactory factory);

    bool setCategory(std::string_view category, unsigned options, std::string* error = nullptr);
    const std::string& category() const noexcept { return category_; }
    unsigned categoryOptions() const noexcept { return categoryOptions_; }
    void requestRecordPermission(const std::function<void(bool granted)>& answer);
    bool overrideOutputToSpeaker(std::string* error = nullptr);

    bool setPreferredSampleRate(double rate, std::string* error = nullptr);
    bool setPreferredIOBufferDuration(double seconds, std::string* error = nullptr);
    bool setPreferredOutputNumberOfChannels(int channels, std::string* error = nullptr);
    double preferredSampleRate() const noexcept { return preferredRate_; }
    std::uint32_t preferredBufferFrames() const noexcept;

    // Opens the device (true also when only the null device opened); false deactivates.
    bool setActive(bool active, std::string* error = nullptr);
    bool isActive() const noexcept { return active_; }
    bool usesNullDevice() const noexcept { return nullDevice_; }
    // Why the device made at the last activation did not open (empty when it opened).
    const std::string& deviceOpenError() const noexcept { return openError_; }

    // The device's rate once active, else the preferred one.
    double sampleRate() const;
    double outputLatency() const;
    std::uint32_t outputChannelCount() const;
    std::uint32_t inputChannelCount() const;
    AudioSessionRoute currentRoute() const;
    std::vector<AudioSessionDataSource> inputDataSources() const { return {}; }
    std::vector<AudioSessionDataSource> outputDataSources() const { return {}; }
    bool setInputDataSource(const AudioSessionDataSource& source, std::string* error = nullptr);

    AudioDevice* device() const noexcept { return device_.get(); }

    // Posted by the platform or by tests.
    void postInterruption(bool began);
    void postRouteChange(std::uint64_t reason);
    void postMediaServicesLost();
    void postMediaServicesReset();

private:
    DeviceFactory factory_;
    std::unique_ptr<AudioDevice> device_;
    std::string category_{kCategoryPlayback};
    unsigned categoryOptions_ = 0;
    double preferredRate_ = 44100.0;
    double preferredDuration_ = 256.0 / 44100.0;
    int preferredOutputs_ = 2;
    bool active_ = false;
    bool nullDevice_ = false;
    std::string openError_;
    std::atomic<bool> lost_{false};
    AudioSessionRoute lastRoute_;
};

}  // namespace plat

// A real device through RtAudio (JACK, ALSA or PulseAudio): non-interleaved 32-bit float
// streams on the back end and device named by the caller, or the defaults. RtAudio's errors
// (it reports with exceptions) stay inside this file; a stream that dies while running is
// reported to the stop handler.
#pragma once

#include "platform/audioengine/AudioDevice.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {

class RtAudioDevice final : public AudioDevice {
public:
    // backend: "jack", "alsa", "pulse" or empty for the first that works; device: an output
    // device name or empty for the back end's default.
    RtAudioDevice(std::string backend, std::string device);
    ~RtAudioDevice() override;

    // Back ends compiled into the library, by name.
    static std::vector<std::string> backends();
    // Output devices of one back end.
    static std::vector<std::string> outputDevices(const std::string& backend);

    bool open(const AudioDeviceConfig& wanted) override;
    void close() override;
    bool start(Callback callback) override;
    void stop() override;
    bool isOpen() const override;
    bool isRunning() const override;
    AudioDeviceConfig config() const override { return config_; }
    double outputLatencySeconds() const override { return latency_; }
    std::string name() const override { return deviceName_; }
    std::string lastError() const override { return error_; }

    // RtAudio's callback, made public for its C interface.
    int render(float* output, const float* input, unsigned frames);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string backend_;
    std::string wantedDevice_;
    std::string deviceName_;
    AudioDeviceConfig config_;
    double latency_ = 0.0;
    std::string error_;
    Callback callback_;
    std::vector<float*> outputPointers_;
    std::vector<const float*> inputPointers_;
};

}  // namespace plat

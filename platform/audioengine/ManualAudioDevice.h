// A device that tests step buffer by buffer on their own thread: step() calls the callback once
// with buffers the device owns, at a host time that advances by the buffer's duration. It can
// be told to refuse opening or starting, and to fail as a lost back end does.
#pragma once

#include "platform/audioengine/AudioDevice.h"

#include <vector>

namespace plat {

class ManualAudioDevice final : public AudioDevice {
public:
    explicit ManualAudioDevice(std::string name = "Manual Device", std::uint32_t outputChannels = 2,
                               std::uint32_t inputChannels = 0);

    bool open(const AudioDeviceConfig& wanted) override;
    void close() override;
    bool start(Callback callback) override;
    void stop() override;
    bool isOpen() const override { return open_; }
    bool isRunning() const override { return running_; }
    AudioDeviceConfig config() const override { return config_; }
    double outputLatencySeconds() const override { return latency_; }
    std::string name() const override { return name_; }
    std::string portType() const override { return portType_; }
    std::string lastError() const override { return error_; }

    // One device buffer of `frames` (the opened buffer size when 0); false when not running or
    // more frames than the buffers hold.
    bool step(std::uint32_t frames = 0);
    // Input samples for the next steps: channel c reads input(c).
    std::vector<float>& input(std::uint32_t channel) { return inputs_.at(channel); }
    const std::vector<float>& output(std::uint32_t channel) const { return outputs_.at(channel); }
    std::uint32_t lastFrames() const noexcept { return lastFrames_; }
    std::uint64_t hostTime() const noexcept { return hostTime_; }

    void setFailOpen(bool fail) { failOpen_ = fail; }
    void setFailStart(bool fail) { failStart_ = fail; }
    void setOutputLatency(double seconds) { latency_ = seconds; }
    void setPortType(std::string type) { portType_ = std::move(type); }
    // Stops as a lost back end does: running ends and the stop handler hears why.
    void fail(const std::string& reason);

    static constexpr std::uint32_t kMaxBufferFrames = 8192;

private:
    std::string name_;
    std::string portType_ = "LineOut";
    std::uint32_t channelsOut_;
    std::uint32_t channelsIn_;
    AudioDeviceConfig config_;
    bool open_ = false;
    bool running_ = false;
    bool failOpen_ = false;
    bool failStart_ = false;
    double latency_ = 0.0;
    std::string error_;
    Callback callback_;
    std::vector<std::vector<float>> outputs_;
    std::vector<std::vector<float>> inputs_;
    std::vector<float*> outputPointers_;
    std::vector<const float*> inputPointers_;
    std::uint32_t lastFrames_ = 0;
    std::uint64_t hostTime_ = 1'000'000'000;
};

}  // namespace plat

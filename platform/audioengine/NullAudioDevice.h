// The device used when no real one opens: a thread of its own calls the graph once per buffer
// duration on average, so the unit, the tap and the meters keep time, and the output goes
// nowhere. Nobody listens, so latency does not matter: the thread wakes about every
// kWakeSeconds and renders the buffers that fell due, each stamped with its own host time.
#pragma once

#include "platform/audioengine/AudioDevice.h"

#include <atomic>
#include <thread>
#include <vector>

namespace plat {

class NullAudioDevice final : public AudioDevice {
public:
    // The first call after a sleep costs several warm ones (its caches went cold): one wake an
    // LED frame (1/15 s) keeps meters, scope and LEDs moving at their display rates.
    static constexpr double kWakeSeconds = 1.0 / 15.0;

    NullAudioDevice() = default;
    ~NullAudioDevice() override;

    bool open(const AudioDeviceConfig& wanted) override;
    void close() override;
    bool start(Callback callback) override;
    void stop() override;
    bool isOpen() const override { return open_; }
    bool isRunning() const override { return running_.load(); }
    AudioDeviceConfig config() const override { return config_; }
    double outputLatencySeconds() const override { return 0.0; }
    std::string name() const override { return "No Audio Device"; }
    std::string portType() const override { return "Virtual"; }
    // Whole buffers rendered at each wake of the thread (at least one).
    std::uint32_t buffersPerWake() const noexcept;

private:
    void run();

    AudioDeviceConfig config_;
    bool open_ = false;
    std::atomic<bool> running_{false};
    Callback callback_;
    std::thread thread_;
    std::vector<std::vector<float>> buffers_;
    std::vector<float*> pointers_;
};

}  // namespace plat

// An audio device as the graph drives it: opened with a rate, a buffer size and channel counts,
// then started with a callback that fills non-interleaved float output for each device buffer
// (and reads the input). Host time is monotonic nanoseconds. A device that stops by itself
// (a lost back end) tells its stop handler, from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

// Monotonic nanoseconds, the host clock of the audio engine.
inline std::uint64_t hostTimeNanos() noexcept {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

struct AudioDeviceChannel {
    std::string channelName;
};

struct AudioDeviceConfig {
    double sampleRate = 44100.0;
    std::uint32_t bufferFrames = 256;
    std::uint32_t outputChannels = 2;
    std::uint32_t inputChannels = 0;
};

class AudioDevice {
public:
    // outputs[c] for each output channel, inputs[c] for each input channel (null when none).
    // Runs on the device thread: no allocation, lock or I/O.
    using Callback = std::function<void(float* const* outputs, std::uint32_t outputChannels,
                                        const float* const* inputs, std::uint32_t inputChannels,
                                        std::uint32_t frames, std::uint64_t hostTime)>;
    using StopHandler = std::function<void(const std::string& reason)>;

    virtual ~AudioDevice() = default;

    // Opens with the closest configuration the device gives; false with a reason in lastError().
    virtual bool open(const AudioDeviceConfig& wanted) = 0;
    virtual void close() = 0;
    virtual bool start(Callback callback) = 0;
    virtual void stop() = 0;
    virtual bool isOpen() const = 0;
    virtual bool isRunning() const = 0;

    // What the device gave (valid once open).
    virtual AudioDeviceConfig config() const = 0;
    virtual double outputLatencySeconds() const = 0;
    virtual std::string name() const = 0;
    // Port type in the session's words ("Speaker", "LineOut", "HeadphonesOut", "Virtual", ...).
    virtual std::string portType() const { return "LineOut"; }
    virtual std::vector<AudioDeviceChannel> outputChannelNames() const;
    virtual std::vector<AudioDeviceChannel> inputChannelNames() const;
    virtual std::string lastError() const { return {}; }

    void setStopHandler(StopHandler handler) { stopHandler_ = std::move(handler); }

protected:
    void reportStopped(const std::string& reason) const {
        if (stopHandler_) stopHandler_(reason);
    }

private:
    StopHandler stopHandler_;
};

}  // namespace plat

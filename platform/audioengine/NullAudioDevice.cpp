#include "platform/audioengine/NullAudioDevice.h"

#include <chrono>

namespace plat {

NullAudioDevice::~NullAudioDevice() { stop(); }

bool NullAudioDevice::open(const AudioDeviceConfig& wanted) {
    config_ = wanted;
    if (!(config_.sampleRate > 0.0)) config_.sampleRate = 44100.0;
    if (config_.bufferFrames == 0) config_.bufferFrames = 256;
    config_.inputChannels = 0;
    buffers_.assign(config_.outputChannels, std::vector<float>(config_.bufferFrames, 0.0f));
    pointers_.clear();
    for (auto& b : buffers_) pointers_.push_back(b.data());
    open_ = true;
    return true;
}

void NullAudioDevice::close() {
    stop();
    open_ = false;
}

bool NullAudioDevice::start(Callback callback) {
    if (!open_ || running_.load()) return open_;
    callback_ = std::move(callback);
    running_ = true;
    thread_ = std::thread([this] { run(); });
    return true;
}

void NullAudioDevice::stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
}

void NullAudioDevice::run() {
    const auto period = std::chrono::nanoseconds(
        static_cast<std::int64_t>(1e9 * config_.bufferFrames / config_.sampleRate));
    auto due = std::chrono::steady_clock::now();
    while (running_.load(std::memory_order_relaxed)) {
        callback_(pointers_.data(), static_cast<std::uint32_t>(pointers_.size()), nullptr, 0, config_.bufferFrames,
                  hostTimeNanos());
        due += period;
        std::this_thread::sleep_until(due);
    }
}

}  // namespace plat

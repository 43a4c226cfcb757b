/*
 * Runs the render callback at about real-time pace without hardware and discards the output.
 * start() launches a thread that renders a burst of buffers, then sleeps until the next burst is
 * due; stop() clears running_ and joins it. That thread reads the buffers and config_ without a
 * lock, so open() must not run during playback.
 */
#include "platform/audioengine/NullAudioDevice.h"

#include "platform/runtime/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace plat {

NullAudioDevice::~NullAudioDevice() { stop(); }

bool NullAudioDevice::open(const AudioDeviceConfig& wanted) {
    config_ = wanted;
    // Written as a negation so that NaN is replaced too; the rate is a divisor later.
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
    // A second start while running returns true and keeps the first callback.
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

std::uint32_t NullAudioDevice::buffersPerWake() const noexcept {
    const double period = config_.bufferFrames / config_.sampleRate;
    // A buffer longer than kWakeSeconds still gives one per wake.
    return static_cast<std::uint32_t>(std::max(1.0, std::floor(kWakeSeconds / period)));
}

void NullAudioDevice::run() {
    nameThisThread("audio-null");
    const auto period = std::chrono::nanoseconds(
        static_cast<std::int64_t>(1e9 * config_.bufferFrames / config_.sampleRate));
    const std::uint32_t burst = buffersPerWake();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t startHost = hostTimeNanos();
    std::uint64_t rendered = 0;  // buffers since start
    auto due = start;
    while (running_.load(std::memory_order_relaxed)) {
        for (std::uint32_t b = 0; b < burst && running_.load(std::memory_order_relaxed); ++b, ++rendered) {
            // Times are counted from the start, not read at each call, so buffers of one burst are
            // spaced a full period apart.
            const auto at = startHost + static_cast<std::uint64_t>(period.count()) * rendered;
            callback_(pointers_.data(), static_cast<std::uint32_t>(pointers_.size()), nullptr, 0, config_.bufferFrames, at);
        }
        due += period * burst;
        // A thread held up for a second (a suspended machine) does not catch up in a rush.
        if (std::chrono::steady_clock::now() - due > std::chrono::seconds(1)) {
            due = std::chrono::steady_clock::now();
            // Rebased so that startHost plus period times rendered equals the present time: the
            // next buffer is stamped now, though rendered keeps counting.
            startHost = hostTimeNanos() - static_cast<std::uint64_t>(period.count()) * rendered;
        }
        std::this_thread::sleep_until(due);
    }
}

}  // namespace plat

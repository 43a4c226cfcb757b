/*
 * Plays the part of a device with no thread or clock of its own: open() makes the buffers, start()
 * keeps the callback, and each step() runs it once and moves the host time on.
 */
#include "platform/audioengine/ManualAudioDevice.h"

#include <cmath>

namespace plat {

ManualAudioDevice::ManualAudioDevice(std::string name, std::uint32_t outputChannels, std::uint32_t inputChannels)
    : name_(std::move(name)), channelsOut_(outputChannels), channelsIn_(inputChannels) {}

bool ManualAudioDevice::open(const AudioDeviceConfig& wanted) {
    if (failOpen_) {
        error_ = "device refused to open";
        return false;
    }
    config_ = wanted;
    config_.outputChannels = channelsOut_;
    config_.inputChannels = channelsIn_;
    // Sized for the largest step rather than the wanted buffer, so step() may exceed
    // config_.bufferFrames without reallocating and the pointers below stay valid.
    outputs_.assign(channelsOut_, std::vector<float>(kMaxBufferFrames, 0.0f));
    inputs_.assign(channelsIn_, std::vector<float>(kMaxBufferFrames, 0.0f));
    outputPointers_.clear();
    inputPointers_.clear();
    for (auto& o : outputs_) outputPointers_.push_back(o.data());
    for (auto& i : inputs_) inputPointers_.push_back(i.data());
    open_ = true;
    return true;
}

void ManualAudioDevice::close() {
    running_ = false;
    open_ = false;
}

bool ManualAudioDevice::start(Callback callback) {
    if (!open_ || failStart_) {
        error_ = open_ ? "device refused to start" : "device not open";
        return false;
    }
    callback_ = std::move(callback);
    running_ = true;
    return true;
}

void ManualAudioDevice::stop() { running_ = false; }

bool ManualAudioDevice::step(std::uint32_t frames) {
    if (frames == 0) frames = config_.bufferFrames;
    if (!running_ || !callback_ || frames > kMaxBufferFrames) return false;
    callback_(outputPointers_.data(), channelsOut_, inputPointers_.data(), channelsIn_, frames, hostTime_);
    lastFrames_ = frames;
    // The callback has already seen the time of its first frame. At 44100 Hz a step of 256 frames
    // adds 5,804,989 ns.
    hostTime_ += static_cast<std::uint64_t>(std::llround(1e9 * frames / config_.sampleRate));
    return true;
}

void ManualAudioDevice::fail(const std::string& reason) {
    // Running ends before the handler hears of it, while open_ stays true, so isOpen() alone does
    // not reveal the loss.
    running_ = false;
    reportStopped(reason);
}

}  // namespace plat

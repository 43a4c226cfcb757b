/*
 * Makes up default channel names for a device, numbering the device's own name once per configured
 * input or output channel.
 */
#include "platform/audioengine/AudioDevice.h"

namespace plat {

namespace {
std::vector<AudioDeviceChannel> audioDeviceNumberedChannels(const std::string& prefix, std::uint32_t count) {
    std::vector<AudioDeviceChannel> channels;
    for (std::uint32_t c = 0; c < count; ++c) channels.push_back({prefix + " " + std::to_string(c + 1)});
    return channels;
}
}  // namespace

// A closed device gives an empty list, because config() holds only once open.
std::vector<AudioDeviceChannel> AudioDevice::outputChannelNames() const {
    return audioDeviceNumberedChannels(name(), isOpen() ? config().outputChannels : 0);
}

std::vector<AudioDeviceChannel> AudioDevice::inputChannelNames() const {
    return audioDeviceNumberedChannels(name(), isOpen() ? config().inputChannels : 0);
}

}  // namespace plat

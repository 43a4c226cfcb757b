/*
 * Holds a list of bus pointers; construction goes through replaceBusses, so both ways in drop
 * nulls.
 */
#include "platform/audio/AudioBusArray.h"

namespace plat {

AudioBusArray::AudioBusArray(AudioBusType type, std::vector<AudioBus*> busses) : type_(type) {
    replaceBusses(std::move(busses));
}

void AudioBusArray::replaceBusses(std::vector<AudioBus*> busses) {
    std::erase(busses, nullptr);
    busses_ = std::move(busses);
}

}  // namespace plat

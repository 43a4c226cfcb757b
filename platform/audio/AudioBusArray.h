// The input or output busses of an audio unit, in bus-number order. The array does not own
// the busses: the unit (or the buffered bus that wraps each) does, for as long as the array
// refers to them.
#pragma once

#include "platform/audio/AudioBus.h"

#include <cstdint>
#include <vector>

namespace plat {

enum class AudioBusType { Input = 1, Output = 2 };

class AudioBusArray {
public:
    // Null busses are dropped.
    AudioBusArray(AudioBusType type, std::vector<AudioBus*> busses);
    AudioBusArray(const AudioBusArray&) = delete;
    AudioBusArray& operator=(const AudioBusArray&) = delete;

    AudioBusType busType() const noexcept { return type_; }
    std::uint32_t count() const noexcept { return static_cast<std::uint32_t>(busses_.size()); }
    bool empty() const noexcept { return busses_.empty(); }
    // The bus with that number, or null past the end.
    AudioBus* operator[](std::uint32_t index) const noexcept {
        return index < busses_.size() ? busses_[index] : nullptr;
    }
    // Replaces every bus; not while the owning unit renders.
    void replaceBusses(std::vector<AudioBus*> busses);

    auto begin() const noexcept { return busses_.begin(); }
    auto end() const noexcept { return busses_.end(); }

private:
    AudioBusType type_;
    std::vector<AudioBus*> busses_;
};

}  // namespace plat

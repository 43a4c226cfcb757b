// Bounded queue of short MIDI messages from any number of sending threads to one receiver (the
// render thread). Slots are preallocated and claimed with a sequence number each, so neither
// side allocates, locks or waits: a send to a full queue fails at once and is counted.
#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/runtime/BoundedRing.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace plat {

class MIDIEventQueue {
public:
    struct Message {
        static constexpr std::size_t kMaxBytes = 3;

        EventSampleTime sampleTime = 0;
        std::uint8_t cable = 0;
        std::uint8_t length = 0;
        std::array<std::uint8_t, kMaxBytes> bytes{};
    };

    // Capacity is rounded up to a power of two, at least 2.
    explicit MIDIEventQueue(std::size_t capacity) : ring_(capacity) {}
    MIDIEventQueue(const MIDIEventQueue&) = delete;
    MIDIEventQueue& operator=(const MIDIEventQueue&) = delete;

    std::size_t capacity() const noexcept { return ring_.capacity(); }
    // Any thread. False when the queue is full.
    bool push(const Message& message) noexcept { return ring_.push(message); }
    // The one receiving thread. False when the queue is empty.
    bool pop(Message& message) noexcept { return ring_.pop(message); }
    // Sends refused because the queue was full since the last call.
    std::size_t takeDropped() noexcept { return ring_.takeDropped(); }

private:
    BoundedRing<Message> ring_;
};

}  // namespace plat

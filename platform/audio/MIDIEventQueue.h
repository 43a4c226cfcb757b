// Bounded queue of short MIDI messages from any number of sending threads to one receiver (the
// render thread). Slots are preallocated and claimed with a sequence number each, so neither
// side allocates, locks or waits: a send to a full queue fails at once.
#pragma once

#include "platform/audio/AudioTypes.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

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
    explicit MIDIEventQueue(std::size_t capacity);
    MIDIEventQueue(const MIDIEventQueue&) = delete;
    MIDIEventQueue& operator=(const MIDIEventQueue&) = delete;
    ~MIDIEventQueue();

    std::size_t capacity() const noexcept { return mask_ + 1; }
    // Any thread. False when the queue is full.
    bool push(const Message& message) noexcept;
    // The one receiving thread. False when the queue is empty.
    bool pop(Message& message) noexcept;

private:
    struct Cell {
        std::atomic<std::size_t> sequence;
        Message message;
    };

    std::unique_ptr<Cell[]> cells_;
    std::size_t mask_;
    alignas(64) std::atomic<std::size_t> enqueuePosition_{0};
    alignas(64) std::size_t dequeuePosition_ = 0;
};

}  // namespace plat

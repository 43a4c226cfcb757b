// Cuts a time-ordered MIDI event list into render calls of a fixed block size, as a host does:
// each event lands on the sample frame nearest its time and goes to the call that holds that
// frame, with its frame as an absolute sample time. The render runs through the last event's
// frame (or the song's end, when that is later) and then the tail.
#pragma once

#include "tools/render/StandardMidiFile.h"

#include <cstdint>
#include <span>
#include <vector>

namespace render {

struct ScheduledEvent {
    std::uint64_t frame = 0;
    MidiEvent event;
};

class RenderSchedule {
public:
    struct Block {
        std::uint64_t startFrame = 0;
        std::uint32_t frames = 0;
        std::span<const ScheduledEvent> events;  // frames in [startFrame, startFrame + frames)
    };

    // Events must be in time order, rate and block positive, tail not negative. The tail counts
    // from endSeconds when that lies past the last event (a song whose end of track is later).
    RenderSchedule(std::span<const MidiEvent> events, double sampleRate, std::uint32_t blockFrames,
                   double tailSeconds, double endSeconds = 0.0);

    // Nearest frame to a time, saturating at the top of the 64-bit range.
    static std::uint64_t frameAt(double seconds, double sampleRate);

    std::uint64_t totalFrames() const noexcept { return totalFrames_; }
    // The next render call; false once every frame was handed out.
    bool next(Block& block);

private:
    std::vector<ScheduledEvent> events_;
    std::uint32_t blockFrames_;
    std::uint64_t totalFrames_ = 0;
    std::uint64_t position_ = 0;
    std::size_t nextEvent_ = 0;
};

}  // namespace render

/*
 * Converts event times to absolute frames once, in the constructor, then walks frames and events
 * together with two cursors that only move forward. Each next() call takes the events below the
 * block's end, which works because they are in time order. The spans it hands out point into
 * events_, so a block's events must not be used after the schedule is gone.
 */
#include "tools/render/RenderSchedule.h"

#include <algorithm>
#include <cmath>

namespace render {

RenderSchedule::RenderSchedule(std::span<const MidiEvent> events, double sampleRate, std::uint32_t blockFrames,
                               double tailSeconds, double endSeconds)
    : blockFrames_(std::max<std::uint32_t>(blockFrames, 1)) {
    events_.reserve(events.size());
    for (const MidiEvent& e : events) events_.push_back(ScheduledEvent{frameAt(e.seconds, sampleRate), e});
    const std::uint64_t tail = frameAt(tailSeconds, sampleRate);
    // The extra 1 keeps the last event's own frame inside the render: with an event at frame 99
    // and no tail, 100 frames are rendered.
    const std::uint64_t throughLast =
        std::max(events_.empty() ? 0 : events_.back().frame + 1, frameAt(endSeconds, sampleRate));
    totalFrames_ = throughLast > UINT64_MAX - tail ? UINT64_MAX : throughLast + tail;
}

std::uint64_t RenderSchedule::frameAt(double seconds, double sampleRate) {
    const double frame = std::round(seconds * sampleRate);
    if (!(frame > 0.0)) return 0;
    // 2^64 as a double; anything at or above it saturates.
    if (frame >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(frame);
}

bool RenderSchedule::next(Block& block) {
    if (position_ >= totalFrames_) return false;
    block.startFrame = position_;
    block.frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(blockFrames_, totalFrames_ - position_));
    const std::uint64_t end = position_ + block.frames;
    const std::size_t first = nextEvent_;
    while (nextEvent_ < events_.size() && events_[nextEvent_].frame < end) ++nextEvent_;
    block.events = std::span<const ScheduledEvent>(events_.data() + first, nextEvent_ - first);
    position_ = end;
    return true;
}

}  // namespace render

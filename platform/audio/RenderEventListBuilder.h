// Builds a render-event list the way a host hands one to a render call: the builder owns the
// events and links them in the order they were added. For tests and offline hosts; it
// allocates, so lists are built before the render call, never inside it.
// Helpers take MIDI channels 0-15 and data values 0-127 and throw std::invalid_argument
// outside them; midi() passes any bytes unchanged, so malformed messages can still be built.
#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/ParameterTypes.h"
#include "platform/audio/RenderEvent.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <span>
#include <vector>

namespace plat {

class RenderEventListBuilder {
public:
    RenderEventListBuilder() = default;
    RenderEventListBuilder(const RenderEventListBuilder&) = delete;
    RenderEventListBuilder& operator=(const RenderEventListBuilder&) = delete;

    RenderEventListBuilder& parameter(ParameterAddress address, ParameterValue value,
                                      EventSampleTime sampleTime = 0);
    RenderEventListBuilder& ramp(ParameterAddress address, ParameterValue value, FrameCount duration,
                                 EventSampleTime sampleTime = 0);

    // Raw MIDI message of 1 to 3 bytes.
    RenderEventListBuilder& midi(std::span<const std::uint8_t> bytes, EventSampleTime sampleTime = 0,
                                 std::uint8_t cable = 0);
    RenderEventListBuilder& midi(std::initializer_list<std::uint8_t> bytes, EventSampleTime sampleTime = 0,
                                 std::uint8_t cable = 0);
    RenderEventListBuilder& sysex(std::span<const std::uint8_t> bytes, EventSampleTime sampleTime = 0,
                                  std::uint8_t cable = 0);

    RenderEventListBuilder& noteOn(int channel, int note, int velocity, EventSampleTime sampleTime = 0);
    RenderEventListBuilder& noteOff(int channel, int note, int velocity = 0, EventSampleTime sampleTime = 0);
    RenderEventListBuilder& polyPressure(int channel, int note, int pressure, EventSampleTime sampleTime = 0);
    RenderEventListBuilder& controlChange(int channel, int controller, int value, EventSampleTime sampleTime = 0);
    RenderEventListBuilder& programChange(int channel, int program, EventSampleTime sampleTime = 0);
    RenderEventListBuilder& channelPressure(int channel, int pressure, EventSampleTime sampleTime = 0);
    // 14-bit bend, 0 to 16383, 8192 at rest; sent LSB first.
    RenderEventListBuilder& pitchBend(int channel, int value, EventSampleTime sampleTime = 0);

    // Head of the linked list in insertion order, or nullptr when empty. Valid until the
    // builder is changed or destroyed.
    const RenderEvent* head();
    std::size_t size() const noexcept { return events_.size(); }
    bool empty() const noexcept { return events_.empty(); }
    void clear();

private:
    RenderEventListBuilder& channelMessage(std::uint8_t status, int channel, std::initializer_list<int> data,
                                           EventSampleTime sampleTime);

    std::vector<RenderEvent> events_;
    std::deque<std::vector<std::uint8_t>> sysexBytes_;
};

}  // namespace plat

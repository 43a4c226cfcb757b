// Render events as a host passes them to one render call: a singly linked list of parameter
// changes, parameter ramps and MIDI messages. Every record of the union starts with the same
// header fields (next, sampleTime, type), so `head` may be read whatever the record holds.
#pragma once

#include "platform/audio/AudioTypes.h"
#include "platform/audio/ParameterTypes.h"

#include <cstdint>

namespace plat {

enum class RenderEventType : std::uint8_t {
    Parameter = 1,
    ParameterRamp = 2,
    MIDI = 8,
    MIDISysEx = 9,
};

union RenderEvent;

struct RenderEventHeader {
    const RenderEvent* next;
    EventSampleTime sampleTime;
    RenderEventType type;
};

// Parameter and ParameterRamp events; rampDuration in sample frames, 0 for a plain change.
struct ParameterEvent {
    const RenderEvent* next;
    EventSampleTime sampleTime;
    RenderEventType type;
    FrameCount rampDuration;
    ParameterAddress address;
    ParameterValue value;
};

// One MIDI 1.0 message of at most three bytes; bytes past `length` are 0.
struct MIDIEvent {
    static constexpr std::uint16_t kMaxBytes = 3;

    const RenderEvent* next;
    EventSampleTime sampleTime;
    RenderEventType type;
    std::uint8_t cable;
    std::uint16_t length;
    std::uint8_t data[kMaxBytes];
};

// A system-exclusive message; the bytes belong to whoever built the list.
struct MIDISysExEvent {
    const RenderEvent* next;
    EventSampleTime sampleTime;
    RenderEventType type;
    std::uint8_t cable;
    std::uint32_t length;
    const std::uint8_t* data;
};

union RenderEvent {
    RenderEventHeader head;
    ParameterEvent parameter;
    MIDIEvent midi;
    MIDISysExEvent sysex;
};

}  // namespace plat

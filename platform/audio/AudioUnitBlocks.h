// The callable forms that pass between an audio unit and its host: the unit's render block and
// its input pull, the host's musical-context, transport-state and MIDI-output blocks, and the
// unit's schedule-MIDI block. Numbers (flags, the immediate event time) are the ones hosts use.
#pragma once

#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/RenderEvent.h"
#include "platform/audio/RenderTimestamp.h"

#include <cstdint>
#include <functional>

namespace plat {

// Event time meaning "as soon as possible": at the start of the next render call.
inline constexpr EventSampleTime kEventSampleTimeImmediate = static_cast<EventSampleTime>(0xFFFFFFFF00000000ull);

using RenderActionFlags = std::uint32_t;

namespace RenderAction {
inline constexpr RenderActionFlags PreRender = 1u << 2;
inline constexpr RenderActionFlags PostRender = 1u << 3;
inline constexpr RenderActionFlags OutputIsSilence = 1u << 4;
inline constexpr RenderActionFlags Preflight = 1u << 5;
inline constexpr RenderActionFlags Render = 1u << 6;
inline constexpr RenderActionFlags Complete = 1u << 7;
inline constexpr RenderActionFlags PostRenderError = 1u << 8;
inline constexpr RenderActionFlags DoNotCheckRenderArgs = 1u << 9;
}  // namespace RenderAction

using HostTransportFlags = std::uint32_t;

namespace HostTransport {
inline constexpr HostTransportFlags Changed = 1u << 0;
inline constexpr HostTransportFlags Moving = 1u << 1;
inline constexpr HostTransportFlags Recording = 1u << 2;
inline constexpr HostTransportFlags Cycling = 1u << 3;
}  // namespace HostTransport

// Asks the host for the input of one bus into `inputData`.
using PullInputBlock =
    std::function<AudioStatus(RenderActionFlags& actionFlags, const RenderTimestamp& timestamp, FrameCount frameCount,
                              std::int64_t inputBusNumber, BufferList& inputData)>;

// One render call: fills `outputData` for `frameCount` frames at `timestamp`, after applying
// `events` (a list in sample-time order, possibly empty). `pullInput` is null for units without
// input busses. Runs on the render thread.
using RenderBlock = std::function<AudioStatus(
    RenderActionFlags& actionFlags, const RenderTimestamp& timestamp, FrameCount frameCount,
    std::int64_t outputBusNumber, BufferList& outputData, const RenderEvent* events, const PullInputBlock* pullInput)>;

// Host's musical context; every output may be null. Answers false when the host has none.
using MusicalContextBlock = std::function<bool(
    double* currentTempo, double* timeSignatureNumerator, std::int64_t* timeSignatureDenominator,
    double* currentBeatPosition, std::int64_t* sampleOffsetToNextBeat, double* currentMeasureDownbeatPosition)>;

// Host's transport: flags of HostTransport and the position in samples; the cycle outputs
// carry the loop bounds in beats while cycling. Every output may be null.
using TransportStateBlock = std::function<bool(HostTransportFlags* transportStateFlags, double* currentSamplePosition,
                                               double* cycleStartBeatPosition, double* cycleEndBeatPosition)>;

// MIDI leaving the unit towards the host: event time (kEventSampleTimeImmediate or a sample
// time of the current render call), virtual cable, byte count, bytes (valid during the call).
using MIDIOutputEventBlock = std::function<AudioStatus(EventSampleTime eventSampleTime, std::uint8_t cable,
                                                       std::int64_t length, const std::uint8_t* midiBytes)>;

// MIDI sent to the unit from outside the render thread (a keyboard, a MIDI driver): delivered
// at the start of the render call that reaches its time.
using ScheduleMIDIEventBlock = std::function<AudioStatus(EventSampleTime eventSampleTime, std::uint8_t cable,
                                                         std::int64_t length, const std::uint8_t* midiBytes)>;

}  // namespace plat

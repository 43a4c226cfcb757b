#include "engine/core/DSPKernel.h"

#include "platform/audio/AudioUnitBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

plat::AudioStatus DSPKernel::processWithEvents(const plat::RenderTimestamp* timestamp, plat::FrameCount frameCount,
                                               const plat::RenderEvent* events) {
    if (frameCount == 0) return plat::AudioError::NoError;
    if (!timestamp) return plat::AudioError::InvalidArgument;
    if (const plat::AudioStatus status = willProcess(frameCount); status != plat::AudioError::NoError) return status;
    struct WithinCall {
        bool& flag;
        explicit WithinCall(bool& f) : flag(f) { flag = true; }
        ~WithinCall() { flag = false; }
    } const within(withinCall_);
    currentTimestamp = timestamp;
    // the usual call: no event, the buffer renders whole
    if (!events) return process(frameCount, 0);

    // A host time outside the 64-bit range places events from the buffer start; read it as 0.
    const double t = timestamp->sampleTime;
    const plat::EventSampleTime start =
        std::isfinite(t) && std::fabs(t) < 9.0e18 ? static_cast<plat::EventSampleTime>(t) : 0;
    const plat::RenderEvent* event = events;
    plat::FrameCount done = 0;
    plat::FrameCount taken = 0;  // frame of the last event taken into the render: later ones apply after it
    while (done < frameCount) {
        // The buffer renders up to the next event's frame, the event applies there.
        plat::FrameCount until = frameCount;
        if (event) until = std::clamp<plat::FrameCount>(eventOffset(*event, start), std::max(done, taken), frameCount);
        if (event && until > done && until < frameCount && applyInRender(*event, until)) {
            taken = until;
            event = event->head.next;
            continue;
        }
        if (until > done) {
            if (const plat::AudioStatus status = process(until - done, done); status != plat::AudioError::NoError)
                return status;
            done = until;
        }
        if (event && done < frameCount) performAllSimultaneousEvents(start + done, event);
    }
    // Events stamped past the buffer are not lost: they apply after it, for the next call.
    while (event) performAllSimultaneousEvents(start + frameCount, event);
    return plat::AudioError::NoError;
}

plat::FrameCount DSPKernel::eventOffset(const plat::RenderEvent& event, plat::EventSampleTime start) {
    const plat::EventSampleTime time = event.head.sampleTime;
    // immediate events, and those stamped before the buffer (or before the 64-bit range allows a
    // difference), apply at its first frame
    if (time == plat::kEventSampleTimeImmediate || time <= start) return 0;
    const std::uint64_t offset = static_cast<std::uint64_t>(time) - static_cast<std::uint64_t>(start);
    return offset > UINT32_MAX ? UINT32_MAX : static_cast<plat::FrameCount>(offset);
}

void DSPKernel::performAllSimultaneousEvents(plat::EventSampleTime now, const plat::RenderEvent*& event) {
    do {
        handleOneEvent(event);
        event = event->head.next;
    } while (event && (event->head.sampleTime == plat::kEventSampleTimeImmediate || event->head.sampleTime <= now));
}

void DSPKernel::handleOneEvent(const plat::RenderEvent* event) {
    switch (event->head.type) {
        case plat::RenderEventType::Parameter:
        case plat::RenderEventType::ParameterRamp:
            startRamp(event->parameter.address, event->parameter.value, event->parameter.rampDuration);
            break;
        case plat::RenderEventType::MIDI: handleMIDIEvent(event->midi); break;
        default: break;
    }
}

void DSPKernel::handleMIDIEvent(const plat::MIDIEvent&) {}

plat::AudioStatus DSPKernel::willProcess(plat::FrameCount) { return plat::AudioError::NoError; }

bool DSPKernel::applyInRender(const plat::RenderEvent&, plat::FrameCount) { return false; }

#include "engine/core/DSPKernel.h"

#include <cmath>

plat::AudioStatus DSPKernel::processWithEvents(const plat::RenderTimestamp* timestamp, plat::FrameCount frameCount,
                                               const plat::RenderEvent* events) {
    if (frameCount == 0) return plat::AudioError::NoError;
    if (!timestamp) return plat::AudioError::InvalidArgument;
    if (const plat::AudioStatus status = willProcess(frameCount); status != plat::AudioError::NoError) return status;

    // A host time outside the 64-bit range only groups events; read it as 0.
    const double t = timestamp->sampleTime;
    const plat::EventSampleTime now =
        std::isfinite(t) && std::fabs(t) < 9.0e18 ? static_cast<plat::EventSampleTime>(t) : 0;
    const plat::RenderEvent* event = events;
    while (event) performAllSimultaneousEvents(now, event);
    currentTimestamp = timestamp;
    return process(frameCount, 0);
}

void DSPKernel::performAllSimultaneousEvents(plat::EventSampleTime now, const plat::RenderEvent*& event) {
    do {
        handleOneEvent(event);
        event = event->head.next;
    } while (event && event->head.sampleTime == now);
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

// Generic render kernel: once per render call it applies the host's render events (parameter
// changes, ramps, MIDI) in list order at the start of the buffer, then asks the subclass to
// render the whole buffer in one pass. Event sample times group events; they never split a buffer.
#pragma once

#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/ParameterTypes.h"
#include "platform/audio/RenderEvent.h"
#include "platform/audio/RenderTimestamp.h"

class DSPKernel {
public:
    DSPKernel() = default;
    DSPKernel(const DSPKernel& other) = default;
    DSPKernel(DSPKernel&& other) noexcept = default;
    DSPKernel& operator=(const DSPKernel& other) = default;
    DSPKernel& operator=(DSPKernel&& other) noexcept = default;

    // The per-render-call entry. A frame count of 0 handles no event and renders nothing. A call
    // the subclass refuses (willProcess) returns that error and touches nothing.
    plat::AudioStatus processWithEvents(const plat::RenderTimestamp* timestamp, plat::FrameCount frameCount,
                                        const plat::RenderEvent* events);
    // Handles event and every following one stamped `now`; leaves event at the first not handled.
    void performAllSimultaneousEvents(plat::EventSampleTime now, const plat::RenderEvent*& event);
    void handleOneEvent(const plat::RenderEvent* event);

    virtual plat::AudioStatus process(plat::FrameCount frameCount, plat::FrameCount bufferOffset) = 0;
    virtual void startRamp(plat::ParameterAddress address, plat::ParameterValue value, plat::FrameCount duration) = 0;
    virtual void handleMIDIEvent(const plat::MIDIEvent& event);

    // Timestamp of the render call in progress; process reads the call's sample time from it.
    const plat::RenderTimestamp* currentTimestamp = nullptr;

protected:
    // Kernels are held by value and never destroyed through a base pointer.
    ~DSPKernel() = default;

    // Asked before any event of a call is handled: an error refuses the call, events included.
    // Subclasses also do their start-of-call work here.
    virtual plat::AudioStatus willProcess(plat::FrameCount frameCount);
};

// Generic render kernel: a render call renders up to each host render event's sample frame and
// applies the event there (parameter changes, ramps, MIDI, in list order), so the subclass renders
// the buffer in pieces that end at event frames and sound does not move with the host's blocks.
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
    // the subclass refuses (willProcess) returns that error and touches nothing. Immediate events
    // and those stamped before the buffer apply at its start, those stamped after it at its end.
    plat::AudioStatus processWithEvents(const plat::RenderTimestamp* timestamp, plat::FrameCount frameCount,
                                        const plat::RenderEvent* events);
    // Handles event and every following one stamped `now` or earlier (or immediate); leaves event
    // at the first not handled.
    void performAllSimultaneousEvents(plat::EventSampleTime now, const plat::RenderEvent*& event);
    // Frames from start to the event's time: 0 for immediate events and those stamped before it.
    static plat::FrameCount eventOffset(const plat::RenderEvent& event, plat::EventSampleTime start);
    void handleOneEvent(const plat::RenderEvent* event);

    virtual plat::AudioStatus process(plat::FrameCount frameCount, plat::FrameCount bufferOffset) = 0;
    virtual void startRamp(plat::ParameterAddress address, plat::ParameterValue value, plat::FrameCount duration) = 0;
    virtual void handleMIDIEvent(const plat::MIDIEvent& event);

    // Timestamp of the render call in progress; process reads the call's sample time from it and
    // adds its buffer offset.
    const plat::RenderTimestamp* currentTimestamp = nullptr;

protected:
    // Kernels are held by value and never destroyed through a base pointer.
    ~DSPKernel() = default;

    // Asked before any event of a call is handled: an error refuses the call, events included.
    // Subclasses also do their start-of-call work here.
    virtual plat::AudioStatus willProcess(plat::FrameCount frameCount);
    // Offered each event that would cut the render at `offset` (frames from the call's start,
    // inside the buffer): a subclass that handles it now, so that the next process call takes its
    // effect at that frame, returns true and the render goes on uncut. Its effect must not depend
    // on the cut: the result is the same as applying it between two process calls.
    virtual bool applyInRender(const plat::RenderEvent& event, plat::FrameCount offset);
    // Whether processWithEvents is running, its call accepted by willProcess: the process calls
    // it makes render pieces of the frames willProcess was asked about.
    bool withinCall() const noexcept { return withinCall_; }

private:
    bool withinCall_ = false;
};

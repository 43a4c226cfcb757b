// Render kernel bound to one instrument: parameter events and accesses by address become
// instrument parameter calls, MIDI 1.0 channel messages become note, controller, pressure and
// bend calls, and a render call renders the instrument into the host's output buffers (at most
// two: left and right) without its DC offset, silenced while the unit is muted.
#pragma once

#include "engine/core/DCBlocker.h"
#include "engine/core/DSPKernel.h"
#include "platform/audio/BufferList.h"
#include "platform/runtime/RenderLimits.h"

#include <cstdint>
#include <functional>

class QXDSPInstrument;

class QXDSPInstrumentKernel : public DSPKernel {
public:
    // (event sample time, cable, byte count, bytes): sees every MIDI event before it is decoded.
    using MIDIReceiveBlock =
        std::function<void(plat::EventSampleTime sampleTime, std::uint8_t cable, std::uint16_t length,
                           const std::uint8_t* bytes)>;
    using ProgramChangeCallback = std::function<int(int program, void* context)>;

    static constexpr plat::FrameCount kDefaultMaximumFrames = plat::kMaxRenderFrames;
    static constexpr std::uint32_t kOutputBusChannels = 2;  // the unit's one stereo output bus

    QXDSPInstrumentKernel() = default;
    // A copy drives the same instrument and shares the installed callbacks.
    QXDSPInstrumentKernel(const QXDSPInstrumentKernel& other);
    // As the copy, but the MIDI block and the callback move: the source's become empty.
    QXDSPInstrumentKernel(QXDSPInstrumentKernel&& other) noexcept;
    QXDSPInstrumentKernel& operator=(const QXDSPInstrumentKernel&) = delete;
    QXDSPInstrumentKernel& operator=(QXDSPInstrumentKernel&&) = delete;
    ~QXDSPInstrumentKernel() = default;

    // Stores the rate and the largest render call, and prepares the instrument for them.
    void prepare(float sampleRate, int maxFrames);
    // checkedFrames: the frames the caller has found every output buffer to hold, each with its
    // memory, in a list of one or two buffers (the next call's check then skips the buffers)
    void setBuffers(plat::BufferList* input, plat::BufferList* output, plat::FrameCount checkedFrames = 0);

    void setParameter(plat::ParameterAddress address, plat::ParameterValue value, int);
    plat::ParameterValue getParameter(plat::ParameterAddress address, int);
    void setGate(int gate);

    void startRamp(plat::ParameterAddress address, plat::ParameterValue value, plat::FrameCount duration) override;
    plat::AudioStatus process(plat::FrameCount frameCount, plat::FrameCount bufferOffset) override;
    void handleMIDIEvent(const plat::MIDIEvent& event) override;

    plat::BufferList* inputBufferList = nullptr;
    plat::BufferList* outputBufferList = nullptr;
    QXDSPInstrument* instrument = nullptr;  // not owned
    float tempo = 120.0f;
    float sampleRate = 44100.0f;
    bool muted = false;
    MIDIReceiveBlock midiReceiveBlock;
    void* callbackContext = nullptr;
    ProgramChangeCallback programChangeCallback;
    // Largest render call accepted; larger calls are refused with the too-many-frames error.
    plat::FrameCount maximumFramesToRender = kDefaultMaximumFrames;
    // Whether a control change (controller, channel 0-15) does more than the instrument makes of
    // it, as a mapped controller that moves a parameter: such a change always cuts the render.
    // Render thread; null: none does.
    bool (*controllerActsBeyondVoices)(int controller, int channel, void* context) = nullptr;
    void* controllerContext = nullptr;

protected:
    plat::AudioStatus willProcess(plat::FrameCount frameCount) override;
    // Expression that only sets the voices' values (channel and poly pressure, the bend, the wheel
    // as CC 1 or 11, the slide as CC 74; a controller mapped to a parameter excepted) is handled at
    // once and taken by the voices at its frame, when the instrument's voices can hold it: the
    // render goes on uncut.
    // Events that change nothing the render reads (dropped messages and writes) are handled at once.
    bool applyInRender(const plat::RenderEvent& event, plat::FrameCount offset) override;

private:
    plat::AudioStatus _checkOutput(std::uint64_t frameCount) const;
    // applyInRender for expression the voices can hold: true when they hold it.
    bool _holdExpression(const plat::RenderEvent& event, plat::FrameCount offset);

    DCBlocker dcBlocker_;  // the output's DC offset out, a few hertz and below
    std::uint64_t checkedFrames_ = 0;  // frames of the output willProcess last found usable
    plat::FrameCount listCheckedFrames_ = 0;  // frames setBuffers' caller found the list to hold
};

#include "engine/core/QXDSPInstrumentKernel.h"

#include "engine/core/QXDSPInstrument.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Addresses above the 32-bit range name no parameter of an instrument.
bool fitsAddress(plat::ParameterAddress address) {
    return address <= static_cast<plat::ParameterAddress>(std::numeric_limits<std::int32_t>::max());
}

}  // namespace

QXDSPInstrumentKernel::QXDSPInstrumentKernel(const QXDSPInstrumentKernel& other) = default;

QXDSPInstrumentKernel::QXDSPInstrumentKernel(QXDSPInstrumentKernel&& other) noexcept
    : DSPKernel(other),
      inputBufferList(other.inputBufferList),
      outputBufferList(other.outputBufferList),
      instrument(other.instrument),
      tempo(other.tempo),
      sampleRate(other.sampleRate),
      muted(other.muted),
      midiReceiveBlock(std::move(other.midiReceiveBlock)),
      callbackContext(other.callbackContext),
      programChangeCallback(std::move(other.programChangeCallback)),
      maximumFramesToRender(other.maximumFramesToRender),
      controllerActsBeyondVoices(other.controllerActsBeyondVoices),
      controllerContext(other.controllerContext),
      dcBlocker_(other.dcBlocker_),
      checkedFrames_(other.checkedFrames_) {
    other.midiReceiveBlock = nullptr;
    other.programChangeCallback = nullptr;
}

void QXDSPInstrumentKernel::prepare(float sampleRate, int maxFrames) {
    this->sampleRate = sampleRate;
    dcBlocker_.setSampleRate(sampleRate);
    maximumFramesToRender = maxFrames > 0 ? static_cast<plat::FrameCount>(maxFrames) : 0;
    if (instrument) instrument->prepare(sampleRate, maxFrames);
}

void QXDSPInstrumentKernel::setBuffers(plat::BufferList* input, plat::BufferList* output,
                                       plat::FrameCount checkedFrames) {
    inputBufferList = input;
    outputBufferList = output;
    listCheckedFrames_ = output ? checkedFrames : 0;
}

void QXDSPInstrumentKernel::setParameter(plat::ParameterAddress address, plat::ParameterValue value, int) {
    if (!instrument || !fitsAddress(address)) return;
    const int a = static_cast<int>(address);
    // A host's value that is not a number keeps the value the parameter had; others are held to
    // its range, as the parameter tree holds them.
    if (std::isnan(value)) return;
    const QXDSPParameter* p = instrument->registeredParameter(a);
    if (!p && !instrument->voices.empty())
        p = instrument->voices.front()->parameterForAddress(a);
    if (p && p->minimum < p->maximum) value = std::clamp(value, p->minimum, p->maximum);
    instrument->setParameterValueForAddress(a, value);
}

plat::ParameterValue QXDSPInstrumentKernel::getParameter(plat::ParameterAddress address, int) {
    if (!instrument || !fitsAddress(address)) return 0.0f;
    return instrument->parameterValueForAddress(static_cast<int>(address));
}

void QXDSPInstrumentKernel::setGate(int gate) {
    if (instrument) instrument->setGate(gate);
}

void QXDSPInstrumentKernel::startRamp(plat::ParameterAddress address, plat::ParameterValue value, plat::FrameCount) {
    // Ramps are not interpolated: the target applies at the event's frame.
    setParameter(address, value, 0);
    // On the render thread, so a write's note-map side effects apply before the next event.
    if (instrument) instrument->applyPendingChanges();
}

plat::AudioStatus QXDSPInstrumentKernel::_checkOutput(std::uint64_t frameCount) const {
    if (!instrument) return plat::AudioError::Uninitialized;
    // The host's list must fit the stereo bus and hold frameCount frames in every buffer;
    // anything else renders nothing and reports why.
    if (frameCount > maximumFramesToRender) return plat::AudioError::TooManyFrames;
    if (!outputBufferList || outputBufferList->size() == 0 || outputBufferList->size() > kOutputBusChannels)
        return plat::AudioError::InvalidArgument;
    for (const plat::BufferList::Buffer& buffer : *outputBufferList) {
        if (!buffer.data) return plat::AudioError::InvalidArgument;
        if (buffer.frames() < frameCount) return plat::AudioError::TooManyFrames;
    }
    return plat::AudioError::NoError;
}

plat::AudioStatus QXDSPInstrumentKernel::willProcess(plat::FrameCount frameCount) {
    checkedFrames_ = 0;
    if (!instrument) return plat::AudioError::Uninitialized;
    // a list its caller checked for these frames needs only the kernel's own limit
    if (frameCount > listCheckedFrames_ || frameCount > maximumFramesToRender)
        if (const plat::AudioStatus status = _checkOutput(frameCount); status != plat::AudioError::NoError)
            return status;
    checkedFrames_ = frameCount;
    instrument->applyPendingChanges();
    return plat::AudioError::NoError;
}

plat::AudioStatus QXDSPInstrumentKernel::process(plat::FrameCount frameCount, plat::FrameCount bufferOffset) {
    // the pieces of a call lie in the frames willProcess checked; other calls are checked here
    const std::uint64_t end = bufferOffset + std::uint64_t{frameCount};
    if (!withinCall() || end > checkedFrames_)
        if (const plat::AudioStatus status = _checkOutput(end); status != plat::AudioError::NoError) return status;
    plat::BufferList& out = *outputBufferList;
    float* left = out[0].samples() + bufferOffset;
    float* right = (out.size() == 1 ? out[0].samples() : out[1].samples()) + bufferOffset;
    const double sampleTime = (currentTimestamp ? currentTimestamp->sampleTime : 0.0) + bufferOffset;
    const int frames = static_cast<int>(frameCount);
    instrument->runInstrument(left, right, frames, tempo, sampleTime);
    dcBlocker_.run(left, right, frames);
    if (muted) {
        // Muted output is exact zeros: multiplying by 0 would keep -0 and NaN.
        for (const plat::BufferList::Buffer& buffer : out) plat::vclr(buffer.samples() + bufferOffset, frames);
    }
    return plat::AudioError::NoError;
}

namespace {

// True when handling the event can move nothing the render reads: a system-exclusive or unknown
// event, a parameter write the kernel drops (an address past the instruments' range, or NaN), and
// a MIDI message the decoder drops (no status, a system message, too short, a data byte with the
// top bit set). Such events reach the receive block and nothing else.
bool changesNoSound(const plat::RenderEvent& event) {
    switch (event.head.type) {
        case plat::RenderEventType::Parameter:
        case plat::RenderEventType::ParameterRamp:
            return !fitsAddress(event.parameter.address) || std::isnan(event.parameter.value);
        case plat::RenderEventType::MIDI: break;
        default: return true;
    }
    const plat::MIDIEvent& midi = event.midi;
    const std::uint16_t length = midi.length < plat::MIDIEvent::kMaxBytes ? midi.length : plat::MIDIEvent::kMaxBytes;
    if (length == 0) return true;
    const int status = midi.data[0] & 0xF0;
    if (status < 0x80 || status >= 0xF0) return true;
    const int needed = (status == 0xC0 || status == 0xD0) ? 2 : 3;
    if (length < needed) return true;
    for (int i = 1; i < needed; ++i)
        if (midi.data[i] >= 0x80) return true;
    return false;
}

// A channel message handleMIDIEvent would pass to the instrument that the instrument would make
// nothing of now: a note-off (a note-on of velocity 0 too) for a note nothing holds, poly pressure
// for a note no voice sounds, a controller every voice it reaches ignores or holds at the value
// (not one the host side maps to a parameter), the pedal as it is. Dropped messages are not asked.
bool instrumentIgnores(const plat::RenderEvent& event, const QXDSPInstrument& instrument,
                       const QXDSPInstrumentKernel& kernel) {
    if (event.head.type != plat::RenderEventType::MIDI || event.midi.length < 3) return false;
    const std::uint8_t* data = event.midi.data;
    const int status = data[0] & 0xF0;
    const int channel = data[0] & 0x0F;
    if (data[1] >= 0x80 || data[2] >= 0x80) return false;
    switch (status) {
        case 0x80:
            return event.midi.length == 3 && data[1] <= 120 && instrument.noteOffChangesNothing(channel, data[1]);
        case 0x90: return data[2] == 0 && data[1] <= 120 && instrument.noteOffChangesNothing(channel, data[1]);
        case 0xA0: return instrument.polyPressureReachesNoVoice(data[1]);
        case 0xB0: {
            const int controller = data[1] == 11 ? 1 : data[1];
            if (data[1] == 123) return false;
            if (kernel.controllerActsBeyondVoices &&
                kernel.controllerActsBeyondVoices(data[1], channel, kernel.controllerContext))
                return false;
            if (data[1] == 64) return instrument.sustainOn == (data[2] >= 64);
            return instrument.controllerChangesNothing(channel, controller, data[2]);
        }
        default: return false;
    }
}

// A message that only sets the voices' expression (pressure, either bend, the wheel, the slide)
// and the instrument's own record of it, which the notes that follow read.
bool setsVoiceExpression(int status, const std::uint8_t* data, std::uint16_t length) {
    switch (status) {
        case 0xD0: return data[1] < 0x80;
        case 0xA0:
        case 0xE0: return length >= 3 && data[1] < 0x80 && data[2] < 0x80;
        case 0xB0:
            return length >= 3 && (data[1] == 1 || data[1] == 11 || data[1] == 74) && data[2] < 0x80;
        default: return false;
    }
}

}  // namespace

bool QXDSPInstrumentKernel::applyInRender(const plat::RenderEvent& event, plat::FrameCount offset) {
    // expression the voices hold goes in at its frame; what they cannot hold is looked at as any other
    if (_holdExpression(event, offset)) return true;
    // handled where it stands in the list, for its other effects, without a cut
    if (changesNoSound(event) || (instrument && instrumentIgnores(event, *instrument, *this))) {
        handleOneEvent(&event);
        return true;
    }
    return false;
}

bool QXDSPInstrumentKernel::_holdExpression(const plat::RenderEvent& event, plat::FrameCount offset) {
    if (event.head.type != plat::RenderEventType::MIDI || !instrument || !currentTimestamp) return false;
    const plat::MIDIEvent& midi = event.midi;
    const std::uint16_t length = midi.length < plat::MIDIEvent::kMaxBytes ? midi.length : plat::MIDIEvent::kMaxBytes;
    if (length < 2) return false;
    const int status = midi.data[0] & 0xF0;
    if (!setsVoiceExpression(status, midi.data, length)) return false;
    const double start = currentTimestamp->sampleTime;
    if (!std::isfinite(start) || std::fabs(start) > 9.0e15) return false;
    if (status == 0xB0 && controllerActsBeyondVoices &&
        controllerActsBeyondVoices(midi.data[1], midi.data[0] & 0x0F, controllerContext))
        return false;
    if (!instrument->holdVoiceControls(start + offset)) return false;
    handleMIDIEvent(midi);
    instrument->endHoldingVoiceControls();
    return true;
}

void QXDSPInstrumentKernel::handleMIDIEvent(const plat::MIDIEvent& event) {
    const std::uint16_t length = event.length < plat::MIDIEvent::kMaxBytes ? event.length : plat::MIDIEvent::kMaxBytes;
    if (midiReceiveBlock) midiReceiveBlock(event.sampleTime, 0, length, event.data);
    if (length == 0) return;

    const int status = event.data[0] & 0xF0;
    const int channel = event.data[0] & 0x0F;
    if (status < 0x80 || status >= 0xF0) return;

    // Channel messages are 3 bytes (2 for program change and channel pressure); shorter ones
    // and data bytes with the top bit set are dropped.
    const int needed = (status == 0xC0 || status == 0xD0) ? 2 : 3;
    if (length < needed) return;
    for (int i = 1; i < needed; ++i)
        if (event.data[i] >= 0x80) return;
    const int d1 = event.data[1];
    const int d2 = needed == 3 ? event.data[2] : 0;

    if (status == 0xC0) {
        // Without an installed handler a program change is ignored.
        if (programChangeCallback) programChangeCallback(d1, callbackContext);
        return;
    }
    if (!instrument) return;

    switch (status) {
        case 0x80:
            // note 0 ends like any other: a note-on for 0 is taken, so its note-off must be too
            if (event.length == 3 && d1 <= 120) instrument->setGateWithNote(channel, 0, d1, d2);
            break;
        case 0x90:
            if (d1 > 120) break;
            if (d2 == 0)
                instrument->setGateWithNote(channel, 0, d1, 0);
            else
                instrument->setGateWithNote(channel, 1, d1, d2);
            break;
        case 0xA0: instrument->setPolyAftertouch(d1, d2); break;
        case 0xB0:
            if (d1 == 123)
                instrument->setAllNotesOff();
            else if (d1 == 64)
                instrument->setSustain(d2 >= 64 ? 1 : 0);
            else if (d1 == 11)
                instrument->setMIDICC(channel, 1, d2);  // expression acts as the modulation wheel
            else
                instrument->setMIDICC(channel, d1, d2);
            break;
        case 0xD0: instrument->setChannelPressure(channel, d1); break;
        case 0xE0: instrument->setPitchbend(channel, d2 * 128 + d1); break;
        default: break;
    }
}

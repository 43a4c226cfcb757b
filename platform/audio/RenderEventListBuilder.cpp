/*
 * Collects parameter changes, ramps and MIDI messages and hands them out as the linked list a
 * render call takes. Each adding method appends one record with a null link and returns the
 * builder for chaining; head() sets the links afterwards. The named MIDI methods go through
 * channelMessage, which checks the numbers, and then through midi, which stores the bytes. Events
 * stay in the order they were added and are not sorted by sample time.
 */
#include "platform/audio/RenderEventListBuilder.h"

#include <stdexcept>
#include <string>

namespace plat {

namespace {

// Both ends are allowed. Channel 16 against a maximum of 15 throws "RenderEventListBuilder: MIDI
// channel 16 outside 0-15".
void requireRange(const char* what, int value, int maximum) {
    if (value < 0 || value > maximum)
        throw std::invalid_argument(std::string("RenderEventListBuilder: ") + what + " " + std::to_string(value) +
                                    " outside 0-" + std::to_string(maximum));
}

}  // namespace

RenderEventListBuilder& RenderEventListBuilder::parameter(ParameterAddress address, ParameterValue value,
                                                          EventSampleTime sampleTime) {
    events_.emplace_back().parameter = {nullptr, sampleTime, RenderEventType::Parameter, 0, address, value};
    return *this;
}

RenderEventListBuilder& RenderEventListBuilder::ramp(ParameterAddress address, ParameterValue value,
                                                     FrameCount duration, EventSampleTime sampleTime) {
    events_.emplace_back().parameter = {nullptr, sampleTime, RenderEventType::ParameterRamp, duration, address, value};
    return *this;
}

RenderEventListBuilder& RenderEventListBuilder::midi(std::span<const std::uint8_t> bytes,
                                                     EventSampleTime sampleTime, std::uint8_t cable) {
    // Checked before anything is appended, so a refused message leaves the list as it was. The
    // upper limit also keeps the copy below inside the record's three bytes.
    if (bytes.empty() || bytes.size() > MIDIEvent::kMaxBytes)
        throw std::invalid_argument("RenderEventListBuilder: a MIDI event holds 1 to 3 bytes, got " +
                                    std::to_string(bytes.size()));
    MIDIEvent e{nullptr, sampleTime, RenderEventType::MIDI, cable, static_cast<std::uint16_t>(bytes.size()), {0, 0, 0}};
    for (std::size_t i = 0; i < bytes.size(); ++i) e.data[i] = bytes[i];
    // Assigning the whole record makes midi the union's active member, which head() relies on when
    // it writes through it.
    events_.emplace_back().midi = e;
    return *this;
}

RenderEventListBuilder& RenderEventListBuilder::midi(std::initializer_list<std::uint8_t> bytes,
                                                     EventSampleTime sampleTime, std::uint8_t cable) {
    return midi(std::span<const std::uint8_t>(bytes.begin(), bytes.size()), sampleTime, cable);
}

RenderEventListBuilder& RenderEventListBuilder::sysex(std::span<const std::uint8_t> bytes,
                                                      EventSampleTime sampleTime, std::uint8_t cable) {
    // The event stores only a pointer, so the builder keeps its own copy and the caller's bytes
    // may go away after the call. The copy has to live as long as the event that points to it.
    const std::vector<std::uint8_t>& stored = sysexBytes_.emplace_back(bytes.begin(), bytes.end());
    events_.emplace_back().sysex = {nullptr, sampleTime, RenderEventType::MIDISysEx, cable,
                                    static_cast<std::uint32_t>(stored.size()), stored.data()};
    return *this;
}

RenderEventListBuilder& RenderEventListBuilder::noteOn(int channel, int note, int velocity,
                                                       EventSampleTime sampleTime) {
    // The channel goes into the low four bits of the status: channel 2, note 60, velocity 100
    // gives 0x92, 0x3C, 0x64. A velocity of 0 is sent as it is, and MIDI receivers take that as a
    // note off.
    return channelMessage(0x90, channel, {note, velocity}, sampleTime);
}

RenderEventListBuilder& RenderEventListBuilder::noteOff(int channel, int note, int velocity,
                                                        EventSampleTime sampleTime) {
    return channelMessage(0x80, channel, {note, velocity}, sampleTime);
}

RenderEventListBuilder& RenderEventListBuilder::polyPressure(int channel, int note, int pressure,
                                                             EventSampleTime sampleTime) {
    return channelMessage(0xA0, channel, {note, pressure}, sampleTime);
}

RenderEventListBuilder& RenderEventListBuilder::controlChange(int channel, int controller, int value,
                                                              EventSampleTime sampleTime) {
    return channelMessage(0xB0, channel, {controller, value}, sampleTime);
}

RenderEventListBuilder& RenderEventListBuilder::programChange(int channel, int program,
                                                              EventSampleTime sampleTime) {
    // Program change and channel pressure carry one data byte, so their events have length 2.
    return channelMessage(0xC0, channel, {program}, sampleTime);
}

RenderEventListBuilder& RenderEventListBuilder::channelPressure(int channel, int pressure,
                                                                EventSampleTime sampleTime) {
    return channelMessage(0xD0, channel, {pressure}, sampleTime);
}

RenderEventListBuilder& RenderEventListBuilder::pitchBend(int channel, int value, EventSampleTime sampleTime) {
    // Checked as a whole so that the error names the bend value and not one of its two halves.
    requireRange("pitch bend", value, 16383);
    // Low seven bits first, as MIDI wants it: the centre, 8192, becomes 0 and 64, and the maximum,
    // 16383, becomes 127 and 127.
    return channelMessage(0xE0, channel, {value & 0x7F, value >> 7}, sampleTime);
}

// Call it after the last event is added. A later add may move the records and is not linked in
// until the next call, which sets every link again; clear() ends the list's validity too.
const RenderEvent* RenderEventListBuilder::head() {
    // Linked on demand: the vector may have moved its records since they were added.
    for (std::size_t i = 0; i < events_.size(); ++i) {
        // The last record gets null explicitly, which ends the list.
        const RenderEvent* next = i + 1 < events_.size() ? &events_[i + 1] : nullptr;
        RenderEvent& e = events_[i];
        // Written through the record the event holds; only reads may go through `head`.
        switch (e.head.type) {
            case RenderEventType::Parameter:
            case RenderEventType::ParameterRamp: e.parameter.next = next; break;
            case RenderEventType::MIDI: e.midi.next = next; break;
            case RenderEventType::MIDISysEx: e.sysex.next = next; break;
        }
    }
    return events_.empty() ? nullptr : events_.data();
}

void RenderEventListBuilder::clear() {
    // Events and system-exclusive bytes go together, since the former point into the latter.
    events_.clear();
    sysexBytes_.clear();
}

RenderEventListBuilder& RenderEventListBuilder::channelMessage(std::uint8_t status, int channel,
                                                               std::initializer_list<int> data,
                                                               EventSampleTime sampleTime) {
    // Must come before the OR below: channel 16 would turn the note-off status 0x80 into 0x90, a
    // note on.
    requireRange("MIDI channel", channel, 15);
    std::uint8_t bytes[MIDIEvent::kMaxBytes] = {static_cast<std::uint8_t>(status | channel), 0, 0};
    std::size_t n = 1;
    // The callers here pass one or two data bytes, so n ends at 2 or 3 and stays within the array.
    // Passing more would write past it.
    for (int d : data) {
        requireRange("MIDI data byte", d, 127);
        bytes[n++] = static_cast<std::uint8_t>(d);
    }
    return midi(std::span<const std::uint8_t>(bytes, n), sampleTime);
}

}  // namespace plat

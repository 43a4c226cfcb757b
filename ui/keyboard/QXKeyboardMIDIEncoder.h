// The MIDI 1.0 channel messages the keyboard sends, as bytes. Channels are masked to their four
// bits; normalised values (velocity, pressure, slide, wheel) count NaN as 0 and are limited to
// 0..1 before scaling to 0..127. A note or controller number outside 0-127 gives no message.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

struct QXKeyboardMIDIMessage {
    std::array<std::uint8_t, 3> bytes{};
    int length = 0;
};

class QXKeyboardMIDIEncoder {
public:
    using Message = QXKeyboardMIDIMessage;

    static std::optional<Message> note(int note, bool on, int channel, float velocity);
    // bend 0..1; kept as built: the rest position 0.5 gives 8191, not the 14-bit centre 8192.
    static Message pitchbend(float bend, int channel);
    static Message modWheel(float value, int channel);
    // value limited to 0..127.
    static std::optional<Message> controller(int controller, int value, int channel);
    static std::optional<Message> slide(int controller, float value, int channel);
    static Message pressure(float pressure, int channel);
    static std::optional<Message> polyPressure(float pressure, int channel, int note);
    // All notes off on channel 1.
    static Message allNotesOff();
};

/*
 * Turns key, wheel, controller and pressure values into MIDI bytes, one message per call, without
 * keeping state or sending anything. The functions join a message kind and a channel into the
 * status byte, scale the amount to seven bits and return the bytes with their count. Note and
 * controller numbers are refused when out of range, as a clamped number would address a different
 * note or controller, while amounts are limited and still encoded.
 */
#include "ui/keyboard/QXKeyboardMIDIEncoder.h"

#include "platform/runtime/DiagnosticsDebug.h"

#include <algorithm>
#include <cmath>

namespace {

// A normalised value as it may enter a message: NaN as 0, limited to 0..1.
float keyboardEncoderUnit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// The cast truncates, so 0.5 gives 63.5 and then 63, and only a full 1.0 reaches 127. The top bit
// stays clear, as MIDI requires of a data byte.
std::uint8_t keyboardEncoderDataByte(float v) { return static_cast<std::uint8_t>(127.0f * keyboardEncoderUnit(v)); }

// kind must have its low four bits clear, since the channel is or-ed into them: 0x90 with channel
// 2 gives 0x92, and channel 16 wraps to 0.
std::uint8_t keyboardEncoderStatus(int kind, int channel) { return static_cast<std::uint8_t>(kind | (channel & 0x0F)); }

bool keyboardEncoderInRange(int v, const char* what) {
    if (v >= 0 && v <= 127) return true;
    plat::diagDebug("[KEYBOARD] %s %i out of range: not sent\n", what, v);
    return false;
}

QXKeyboardMIDIMessage keyboardEncoderMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    return {{status, data1, data2}, 3};
}

}  // namespace

std::optional<QXKeyboardMIDIMessage> QXKeyboardMIDIEncoder::note(int note, bool on, int channel, float velocity) {
    if (!keyboardEncoderInRange(note, "note")) return std::nullopt;
    return keyboardEncoderMessage(keyboardEncoderStatus(on ? 0x90 : 0x80, channel), static_cast<std::uint8_t>(note),
                                  on ? keyboardEncoderDataByte(velocity) : std::uint8_t{0});
}

QXKeyboardMIDIMessage QXKeyboardMIDIEncoder::pitchbend(float bend, int channel) {
    std::uint16_t v = 0;
    // Scales to 14 bits less one, so 1.0 gives 16383, the largest value two data bytes hold. Zero,
    // negative and NaN bends fail the comparison and stay at 0.
    if (bend > 0.0f) v = static_cast<std::uint16_t>(std::min(bend, 1.0f) * std::pow(2.0f, 14.0f) - 1.0f);
    // The low seven bits go first, then the high seven: 8191 is sent as 127 and 63.
    return keyboardEncoderMessage(keyboardEncoderStatus(0xE0, channel), static_cast<std::uint8_t>(v & 0x7F),
                                  static_cast<std::uint8_t>((v >> 7) & 0x7F));
}

QXKeyboardMIDIMessage QXKeyboardMIDIEncoder::modWheel(float value, int channel) {
    return keyboardEncoderMessage(keyboardEncoderStatus(0xB0, channel), 1, keyboardEncoderDataByte(value));
}

std::optional<QXKeyboardMIDIMessage> QXKeyboardMIDIEncoder::controller(int controller, int value, int channel) {
    if (!keyboardEncoderInRange(controller, "controller")) return std::nullopt;
    return keyboardEncoderMessage(keyboardEncoderStatus(0xB0, channel), static_cast<std::uint8_t>(controller),
                                  static_cast<std::uint8_t>(std::clamp(value, 0, 127)));
}

std::optional<QXKeyboardMIDIMessage> QXKeyboardMIDIEncoder::slide(int controller, float value, int channel) {
    if (!keyboardEncoderInRange(controller, "controller")) return std::nullopt;
    return keyboardEncoderMessage(keyboardEncoderStatus(0xB0, channel), static_cast<std::uint8_t>(controller),
                                  keyboardEncoderDataByte(value));
}

QXKeyboardMIDIMessage QXKeyboardMIDIEncoder::pressure(float pressure, int channel) {
    // Channel pressure has a single data byte, so length is 2 and the third byte is only filler.
    return {{keyboardEncoderStatus(0xD0, channel), keyboardEncoderDataByte(pressure), 0}, 2};
}

std::optional<QXKeyboardMIDIMessage> QXKeyboardMIDIEncoder::polyPressure(float pressure, int channel, int note) {
    if (!keyboardEncoderInRange(note, "note")) return std::nullopt;
    return keyboardEncoderMessage(keyboardEncoderStatus(0xA0, channel), static_cast<std::uint8_t>(note),
                                  keyboardEncoderDataByte(pressure));
}

QXKeyboardMIDIMessage QXKeyboardMIDIEncoder::allNotesOff() { return keyboardEncoderMessage(0xB0, 0x7B, 0x00); }

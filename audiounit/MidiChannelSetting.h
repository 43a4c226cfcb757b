// The "midiChannel" setting of the standard user defaults, read one way by everything that filters
// MIDI by it. The settings panel stores -1 for every channel (omni) and 0-15 for one channel, the
// unit's "midiChannel" parameter uses the same numbers, and so does the CC mapper's filter.
#pragma once

#include "platform/foundation/UserDefaults.h"

#include <string_view>

struct MidiChannelSetting {
    static constexpr std::string_view kKey = "midiChannel";
    static constexpr int kOmni = -1;
    static constexpr int kLastChannel = 15;

    int channel = kOmni;   // -1 = every channel, else the 0-based channel that alone passes
    bool refused = false;  // a stored value that is not a number from -1 to 15; it reads as omni
};

// Absent reads as omni; a real number truncates as the platform's integer read does.
MidiChannelSetting readMidiChannelSetting(const plat::UserDefaults& defaults);

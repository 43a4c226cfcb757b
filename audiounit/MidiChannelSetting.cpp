/*
 * Reads the MIDI channel setting and checks its range, telling an absent value from a refused one
 * though both come back as omni.
 */
#include "audiounit/MidiChannelSetting.h"

MidiChannelSetting readMidiChannelSetting(const plat::UserDefaults& defaults) {
    const auto stored = defaults.objectForKey(MidiChannelSetting::kKey);
    if (!stored) return {};
    // Truncation comes before the range test, so 15.9 reads as channel 15 while 16 is refused.
    const auto number = stored->asTruncatedInteger();
    if (!number || *number < MidiChannelSetting::kOmni || *number > MidiChannelSetting::kLastChannel)
        return {MidiChannelSetting::kOmni, true};
    return {static_cast<int>(*number), false};
}

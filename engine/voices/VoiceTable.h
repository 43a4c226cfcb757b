// The sibling voices as one table: a name to ask for, a line saying what it is, the parameter
// groups its instrument publishes and a builder of that instrument with two voices of the class.
// The render tool, the benchmark and the tests all take their voices from here.
#pragma once

#include "engine/core/QXDSPInstrument.h"

#include <memory>
#include <span>
#include <string_view>

struct QXVoiceEntry {
    std::string_view name;         // lower case, as --voice takes it
    std::string_view description;  // one line
    unsigned groups;               // QXInstrumentParameterGroup flags
    // An instrument of its own engine context with kVoices voices, built at the rate for render
    // calls of up to maxFrames frames, not yet prepared.
    std::shared_ptr<QXDSPInstrument> (*build)(float sampleRate, int maxFrames);
};

inline constexpr int kVoiceTableVoices = 2;
// The product's groups (MIDI, voice, MPE) and the arpeggiator and step sequencer.
inline constexpr unsigned kVoiceTableGroups = QXInstrumentGroupMIDI | QXInstrumentGroupVoice | QXInstrumentGroupMPE |
                                              QXInstrumentGroupArp | QXInstrumentGroupSequencer;

std::span<const QXVoiceEntry> voiceTable();
// The entry of that name, or null.
const QXVoiceEntry* findVoice(std::string_view name);

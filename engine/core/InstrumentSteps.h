// What the instrument's note handling, arpeggiator and step sequencer share: the switch test and
// the step clock's lengths and note range.
#pragma once

#include "engine/core/QXDSPParameter.h"

#include <algorithm>

namespace instrument_steps {

// Switch parameters are on when their value rounds to a non-zero integer.
inline bool isOn(const QXDSPParameter& p) { return p.intValue() != 0; }

// Step lengths as multiples of a 1/32 note, by "arpClockDivision" / "seqClockDivision".
inline constexpr int kDivisionMultiples[8] = {32, 16, 8, 6, 4, 3, 2, 1};
inline constexpr int kInstrumentDefaultDivision = 4;  // "1/8"

inline int divisionMultiple(const QXDSPParameter& division) {
    const float v = division.value;
    if (v != v) return kDivisionMultiples[kInstrumentDefaultDivision];
    return kDivisionMultiples[std::clamp(division.intValue(), 0, 7)];
}

// A 1/32 note in seconds, (60 / tempo) / 8, computed in double and stored as float.
inline float thirtySecond(double tempo) { return static_cast<float>(60.0 / tempo / 8.0); }

// Notes that octave offsets, transposition or variations pushed out of MIDI's range come back
// by whole octaves.
inline int intoMidiRange(int note) {
    if (note < 0) note += 12 * ((-note + 11) / 12);
    if (note > 127) note -= 12 * ((note - 127 + 11) / 12);
    return note;
}

}  // namespace instrument_steps

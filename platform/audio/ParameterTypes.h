// Parameter units and flags of the audio-unit parameter model, with the numbers hosts and
// stored presets use.
#pragma once

#include <cstdint>

namespace plat {

// Fixes the numbers that stand for a parameter's unit and flags, and the types of its address and
// value. The units run from 0 to 26 without a gap, each written out so that a new name cannot
// shift the others. Flags are combined in one 32-bit word, mostly as single bits, but some display
// kinds share a small number field. The assertions at the end stop the build if the values they
// cover change.
enum class ParameterUnit : std::uint32_t {
    Generic = 0,
    Indexed = 1,
    Boolean = 2,
    Percent = 3,
    Seconds = 4,
    SampleFrames = 5,
    Phase = 6,
    Rate = 7,
    Hertz = 8,
    Cents = 9,
    RelativeSemiTones = 10,
    MIDINoteNumber = 11,
    MIDIController = 12,
    Decibels = 13,
    LinearGain = 14,
    Degrees = 15,
    EqualPowerCrossfade = 16,
    MixerFaderCurve1 = 17,
    Pan = 18,
    Meters = 19,
    AbsoluteCents = 20,
    Octaves = 21,
    BPM = 22,
    Beats = 23,
    Milliseconds = 24,
    Ratio = 25,
    CustomUnit = 26,
};

// Parameters are addressed by a 64-bit number on the host side; values are single floats.
using ParameterAddress = std::uint64_t;
using ParameterValue = float;

using ParameterFlags = std::uint32_t;

namespace ParameterFlag {
inline constexpr ParameterFlags CFNameRelease = 1u << 4;
inline constexpr ParameterFlags OmitFromPresets = 1u << 13;
inline constexpr ParameterFlags PlotHistory = 1u << 14;
inline constexpr ParameterFlags MeterReadOnly = 1u << 15;
// Covers bits 16 to 18, which hold a display kind as a number, and bit 22 for the logarithmic
// kind: 0x470000 in all.
inline constexpr ParameterFlags DisplayMask = (7u << 16) | (1u << 22);
inline constexpr ParameterFlags DisplaySquareRoot = 1u << 16;
inline constexpr ParameterFlags DisplaySquared = 2u << 16;
// Equals DisplaySquareRoot | DisplaySquared, so testing a single bit would mistake one kind for
// another. Compare (flags & DisplayMask) with the wanted kind instead.
inline constexpr ParameterFlags DisplayCubed = 3u << 16;
inline constexpr ParameterFlags DisplayCubeRoot = 4u << 16;
inline constexpr ParameterFlags DisplayExponential = 5u << 16;
inline constexpr ParameterFlags HasClump = 1u << 20;
inline constexpr ParameterFlags ValuesHaveStrings = 1u << 21;
inline constexpr ParameterFlags DisplayLogarithmic = 1u << 22;
inline constexpr ParameterFlags IsHighResolution = 1u << 23;
inline constexpr ParameterFlags NonRealTime = 1u << 24;
inline constexpr ParameterFlags CanRamp = 1u << 25;
inline constexpr ParameterFlags ExpertMode = 1u << 26;
inline constexpr ParameterFlags HasCFNameString = 1u << 27;
inline constexpr ParameterFlags IsGlobalMeta = 1u << 28;
inline constexpr ParameterFlags IsElementMeta = 1u << 29;
inline constexpr ParameterFlags IsReadable = 1u << 30;
// The unsigned literal matters here, since bit 31 is the sign bit of a 32-bit int.
inline constexpr ParameterFlags IsWritable = 1u << 31;
}  // namespace ParameterFlag

static_assert((ParameterFlag::IsReadable | ParameterFlag::IsWritable | ParameterFlag::CanRamp) == 0xC2000000u);
static_assert(ParameterFlag::DisplayExponential == 0x50000u);

}  // namespace plat

// The voice's 98 parameters as one table, registered in table order so that they take the
// addresses base + 1 .. base + 98.
#include "engine/voice/QXTessarynVoice.h"

#include <array>
#include <string>
#include <vector>

namespace {

using Unit = QXDSPParameterUnit;
using Names = std::vector<std::string>;

// Describes every voice parameter as data and registers them all in one loop. Each row names a
// member of the voice by pointer-to-member and gives its strings, range, default, unit and value
// names, so one constant table serves any number of voices. The registration method walks the
// table in order, hands each row to initParameter with the next free address, then leaves the
// address counter just past the last one for whatever registers next. A row's position therefore
// fixes its parameter's address, and reordering rows renumbers the parameters.
struct ParameterSpec {
    // Not an object address: it needs a voice to bind to, which registration supplies with
    // this->*member.
    QXDSPParameter QXTessarynVoice::*member;
    // Spelled exactly like the member in each row, and unique, unlike the display name.
    const char* identifier;
    // Display text only; it repeats between rows ("TRIG SRC", "WAVE", "Rise"), so it cannot serve
    // as a key.
    const char* name;
    float minimum;
    float maximum;
    // In the parameter's own units, not normalized, and within minimum to maximum: 250 for a delay
    // time running from 0 to 1000.
    float defaultValue;
    Unit unit;
    // Borrowed and never null, because registration dereferences it without a test; a row without
    // names points at kNone.
    const Names* valueNames;
};

// Icon-font glyphs (private-use code points) picturing the oscillator waves, index 0 first.
const Names kOscWaveGlyphs = {"\uF15B", "\uF15F", "\uF15D", "\uF136", "\uF139", "\uF159"};
// Icon-font glyphs picturing the LFO shapes.
const Names kLfoShapeGlyphs = {"\uF15E", "\uF15C", "\uF15F", "\uF160", "\uF15A"};

// The empty list for parameters shown as plain numbers, including Indexed ones such as the MIDI
// channels.
const Names kNone = {};
// For an Indexed parameter with names, the value is the position in its list and the row's maximum
// is the list's size minus one: five names here, maximum 4, default 2 for "PM". Adding a name
// means raising the maximum of every row that uses the list, and inserting one in the middle
// changes the number of all names after it.
const Names kCrossModTypes = {"FM", "FMx", "PM", "AM", "RM"};
// The index is one above the octave shown, so the default of 1 reads "0".
const Names kOctaves = {"-1", "0", "1", "2", "3"};
// Used by the pans, which are Generic and run from -1 to 1, so here the value is not an index into
// the list.
const Names kPanNames = {"L", "C", "R"};
const Names kNoteSources = {"KEY", "S&H", "NONE"};
// Differs from envelope 2's list only at index 3, where each envelope offers its own "EOR"; the
// other indices must stay aligned if one list is edited.
const Names kEnv1Triggers = {"KEY", "EOC 1", "EOC 2", "EOR 1", "LFO", "DIV", "PROB"};
const Names kEnv2Triggers = {"KEY", "EOC 1", "EOC 2", "EOR 2", "LFO", "DIV", "PROB"};
// Names for a continuous 0 to 1 shape rather than for two discrete choices.
const Names kOsc2Shapes = {"SIN", "SAW"};
const Names kAmpModeNames = {"THRU", "ENV1", "ENV2", "BOTH", "L/R", "GATE"};
// The order is not that of the envelope trigger lists: "EOC" of the first envelope is 3 here and 1
// there, and "DIV" is 6 here and 5 there. An index cannot be carried from one source list to
// another.
const Names kLfoResetSources = {"NONE", "KEY", "EOR I", "EOC I", "EOR II", "EOC II", "DIV"};
const Names kScales = {"USER",       "Major",         "Dorian",        "Phrygian", "Lydian",   "Mixolydian", "Aeolian/Min",
                       "Locrain",    "MajBlues",      "MinBlues",      "MajThird", "MinThird", "Fifth",      "Wholetone",
                       "Diminished", "MajPentatonic", "MinPentatonic", "Arabic",   "Spanish"};
const Names kRoots = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};
const Names kMidiGenSources = {"KEY", "SQ1", "SQ2", "ENVI", "ENVII", "LFO"};
const Names kMidiGenTriggers = {"CLK", "ENVI", "ENVII", "LFO", "DIV", "PROB"};
// Shared by midiGenRate, default 6 ("1/8"), and midiOutRate, default 4 ("1/4"), so an edit affects
// both.
const Names kRates = {"4/1", "2/1", "1/1", "1/2", "1/4", "1/8H", "1/8", "1/8T", "1/16", "1/32"};
const Names kShiftSources = {"NONE", "SQ1", "SQ2", "S&H"};
const Names kMidiOutNoteSources = {"KEY", "SQ1", "SQ2", "S&H", "USER"};
const Names kMidiOutTriggers = {"BPM", "KEY", "SQ1", "SQ2", "DIV", "PROB"};
// Offers the chance module at index 4 while kChanceSources offers the divider at 4. Neither lists
// itself, but the two can select each other, a loop that the per-module re-entrancy guards have to
// end.
const Names kDividerSources = {"KEY", "ENV1", "ENV2", "LFO", "PROB", "SQ1", "SQ2"};
// Index n names 2 to the power n + 1: the default of 1 means 4, and the maximum of 5 means 64.
const Names kDivisions = {"2", "4", "8", "16", "32", "64"};
const Names kLogicSources = {"KEY", "SQ1", "SQ2", "DIV", "PROB"};
const Names kLogicTypes = {"AND", "OR", "XOR"};
const Names kSampleTriggers = {"KEY", "SQ1", "SQ2", "DIV", "PROB", "LOGIC"};
const Names kSampleSources = {"KEY", "SQ1", "SQ2", "LFO I", "LFO II", "ENV I"};
const Names kChanceSources = {"KEY", "ENV1", "ENV2", "LFO", "DIV", "SQ1", "SQ2"};
const Names kSeqModes = {"2x8", "1x16"};
// No simple formula gives these from the index (2 is "3", 4 is "6", 6 is "16"), so the index has
// to be looked up, not computed as for kDivisions.
const Names kRowDivisions = {"1", "2", "3", "4", "6", "8", "16"};
const Names kResetSources = {"NONE", "KEY", "DIVIDE", "PROB", "LOGIC", "LFO"};
// The index counts from zero and the name from one: the default of 7 reads "8", the whole row. The
// list has to match kSequencerSteps.
const Names kLastSteps = {"1", "2", "3", "4", "5", "6", "7", "8"};

using V = QXTessarynVoice;
constexpr Unit G = Unit::Generic;
constexpr Unit I = Unit::Indexed;
constexpr Unit B = Unit::Boolean;
// Percent rows run from 0 to 100, while Generic amounts such as chanceProbability run from 0 to 1;
// a reader of the value has to scale accordingly.
constexpr Unit P = Unit::Percent;
constexpr Unit Hz = Unit::Hertz;
// Used by the delay time alone; the envelope times are Generic values from 0 to 1.
constexpr Unit Ms = Unit::Milliseconds;

// Row i, counted from zero, gets address base + 1 + i: osc1Level, at 4, gets base + 5. That is why
// lfo2BPMSync stays last, away from the other LFO 2 rows; moved up beside them, it would shift
// every address after it. Too many rows fail to compile, but too few compile and leave zeroed rows
// whose null pointers registration would dereference.
const std::array<ParameterSpec, QXTessarynVoice::kParameterCount> kParameters = {{
    {&V::crossModType, "crossModType", "MOD TYPE", 0, 4, 2, I, &kCrossModTypes},
    {&V::globalDetune, "globalDetune", "DETUNE", 0, 1, 0, G, &kNone},
    {&V::osc1Octave, "osc1Octave", "OSC1 Range", 0, 4, 1, I, &kOctaves},
    {&V::osc1Tune, "osc1Tune", "OSC1 Fine", -700, 700, 0, G, &kNone},
    {&V::osc1Level, "osc1Level", "OSC1 Level", 0, 1, 0.75f, G, &kNone},
    {&V::oscWave, "oscWave", "WAVE", 0, 5, 0, I, &kOscWaveGlyphs},
    {&V::osc1Brightness, "osc1Brightness", "Brightness I", 0, 1, 0, G, &kNone},
    {&V::osc1Shape, "osc1Shape", "SHAPE I", 0, 1, 0, G, &kNone},
    {&V::osc1Pan, "osc1Pan", "OSC1 Pan", -1, 1, 0, G, &kPanNames},
    {&V::osc1NoteSource, "osc1NoteSource", "Note SRC", 0, 2, 0, I, &kNoteSources},
    {&V::osc1EnvAttack, "osc1EnvAttack", "Rise", 0.001f, 1, 0.01f, G, &kNone},
    {&V::osc1EnvDecay, "osc1EnvDecay", "Fall", 0, 1, 0.4f, G, &kNone},
    {&V::osc1EnvSustain, "osc1EnvSustain", "Sustain", 0, 1, 0.8f, G, &kNone},
    {&V::osc1EnvRelease, "osc1EnvRelease", "Release", 0, 1, 0.1f, G, &kNone},
    {&V::osc1EnvVelocity, "osc1EnvVelocity", "Velocity", 0, 1, 0, G, &kNone},
    {&V::osc1EnvLoop, "osc1EnvLoop", "Loop", 0, 1, 0, B, &kNone},
    {&V::osc1EnvSync, "osc1EnvSync", "Sync", 0, 1, 0, B, &kNone},
    {&V::osc1EnvTriggerSource, "osc1EnvTriggerSource", "Trigger Src", 0, 6, 0, I, &kEnv1Triggers},
    {&V::osc2Octave, "osc2Octave", "OSC2 Range", 0, 4, 1, I, &kOctaves},
    {&V::osc2Tune, "osc2Tune", "OSC2 Fine", -700, 700, 0, G, &kNone},
    {&V::osc2Level, "osc2Level", "OSC2 Level", 0, 1, 0, G, &kNone},
    {&V::osc2Wave, "osc2Wave", "WAVE", 0, 5, 0, I, &kOscWaveGlyphs},
    {&V::osc2Brightness, "osc2Brightness", "Brightness II", 0, 1, 0, G, &kNone},
    {&V::osc2Shape, "osc2Shape", "SHAPE II", 0, 1, 0, G, &kOsc2Shapes},
    {&V::osc2Pan, "osc2Pan", "OSC2 Pan", -1, 1, 0, G, &kPanNames},
    {&V::osc2NoteSource, "osc2NoteSource", "Note SRC", 0, 2, 0, I, &kNoteSources},
    {&V::osc2EnvAttack, "osc2EnvAttack", "Rise", 0.001f, 1, 0.01f, G, &kNone},
    {&V::osc2EnvDecay, "osc2EnvDecay", "Fall", 0, 1, 0.4f, G, &kNone},
    {&V::osc2EnvSustain, "osc2EnvSustain", "Sustain", 0, 1, 0.8f, G, &kNone},
    {&V::osc2EnvRelease, "osc2EnvRelease", "Release", 0, 1, 0.1f, G, &kNone},
    {&V::osc2EnvVelocity, "osc2EnvVelocity", "Velocity", 0, 1, 0, G, &kNone},
    {&V::osc2EnvLoop, "osc2EnvLoop", "Loop", 0, 1, 0, B, &kNone},
    {&V::osc2EnvSync, "osc2EnvSync", "Sync", 0, 1, 0, B, &kNone},
    {&V::osc2EnvTriggerSource, "osc2EnvTriggerSource", "Trigger Src", 0, 6, 0, I, &kEnv2Triggers},
    {&V::ampMode, "ampMode", "AMP Mode", 0, 5, 1, I, &kAmpModeNames},
    {&V::crossMod, "crossMod", "MOD INDEX", 0, 1, 0, G, &kNone},
    {&V::lfoFreq, "lfoFreq", "LFO 1 Rate", 0.01f, 25, 0.5f, Hz, &kNone},
    {&V::lfoShape, "lfoShape", "LFO 1 Shape", 0, 4, 0, I, &kLfoShapeGlyphs},
    {&V::lfoBPMSync, "lfoBPMSync", "LFO BPM Sync", 0, 1, 0, B, &kNone},
    {&V::lfoResetSrc, "lfoResetSrc", "LFO RESET Src", 0, 6, 0, I, &kLfoResetSources},
    {&V::lfo2Freq, "lfo2Freq", "LFO 2 Rate", 0.01f, 25, 0.5f, Hz, &kNone},
    {&V::lfo2Shape, "lfo2Shape", "LFO 2 Shape", 0, 4, 0, I, &kLfoShapeGlyphs},
    {&V::outputDistortion, "outputDistortion", "Drive", 0, 1, 0, G, &kNone},
    {&V::outputDistortionTone, "outputDistortionTone", "Filter", 0, 1, 1, G, &kNone},
    {&V::outputDistortionDerez, "outputDistortionDerez", "Derez", 0, 1, 0, G, &kNone},
    {&V::quantizerScale, "quantizerScale", "Scale", 0, 18, 1, I, &kScales},
    {&V::quantizerRoot, "quantizerRoot", "Root", 0, 11, 0, I, &kRoots},
    {&V::quantizerEnabled, "quantizerEnabled", "Quantizer", 0, 1, 0, B, &kNone},
    {&V::midiGenEnabled, "midiGenEnabled", "MIDI Gen", 0, 1, 0, B, &kNone},
    {&V::midiGenSource, "midiGenSource", "NOTE SRC", 0, 5, 1, I, &kMidiGenSources},
    {&V::midiGenTriggerSource, "midiGenTriggerSource", "TRIG SRC", 0, 5, 0, I, &kMidiGenTriggers},
    {&V::midiGenRate, "midiGenRate", "CLOCK RATE", 0, 9, 6, I, &kRates},
    {&V::midiGenKeyTranspose, "midiGenKeyTranspose", "Key Transpose", 0, 1, 0, B, &kNone},
    {&V::midiGenTransposeSrc, "midiGenTransposeSrc", "SHIFT SRC", 0, 3, 0, I, &kShiftSources},
    {&V::midiOutEnabled, "midiOutEnabled", "MIDI Gen", 0, 1, 0, B, &kNone},
    {&V::midiOutNoteSource, "midiOutNoteSource", "NOTE SRC", 0, 4, 0, I, &kMidiOutNoteSources},
    {&V::midiOutTriggerSource, "midiOutTriggerSource", "TRIG SRC", 0, 5, 0, I, &kMidiOutTriggers},
    {&V::midiOutCustomNote, "midiOutCustomNote", "Note", 0, 105, 0, I, &kNone},
    {&V::midiOutRate, "midiOutRate", "MIDI RATE", 0, 9, 4, I, &kRates},
    {&V::midiOutEnv1Enabled, "midiOutEnv1Enabled", "MIDI Env1 Enabled", 0, 1, 0, B, &kNone},
    {&V::midiOutEnv2Enabled, "midiOutEnv2Enabled", "MIDI Env2 Enabled", 0, 1, 0, B, &kNone},
    {&V::midiOutLFOEnabled, "midiOutLFOEnabled", "MIDI LFO Enabled", 0, 1, 0, B, &kNone},
    {&V::midiOutEnv1CC, "midiOutEnv1CC", "MIDI Env1 CC", 0, 127, 74, G, &kNone},
    {&V::midiOutEnv2CC, "midiOutEnv2CC", "MIDI Env2 CC", 0, 127, 74, G, &kNone},
    {&V::midiOutLFOCC, "midiOutLFOCC", "MIDI LFO CC", 0, 127, 74, G, &kNone},
    {&V::midiOutEnv1Amount, "midiOutEnv1Amount", "MIDI Env1 Amt", 0, 100, 0, P, &kNone},
    {&V::midiOutEnv2Amount, "midiOutEnv2Amount", "MIDI Env2 Amt", 0, 100, 0, P, &kNone},
    {&V::midiOutLFOAmount, "midiOutLFOAmount", "MIDI LFO Amt", 0, 100, 0, P, &kNone},
    {&V::midiOutEnv1Channel, "midiOutEnv1Channel", "MIDI Env1 Ch", 1, 16, 1, I, &kNone},
    {&V::midiOutEnv2Channel, "midiOutEnv2Channel", "MIDI Env2 Ch", 1, 16, 1, I, &kNone},
    {&V::midiOutLFOChannel, "midiOutLFOChannel", "MIDI LFO Ch", 1, 16, 1, I, &kNone},
    {&V::triggerDivSource, "triggerDivSource", "TRIG SRC", 0, 6, 0, I, &kDividerSources},
    {&V::triggerDivDivisions, "triggerDivDivisions", "Divisions", 0, 5, 1, I, &kDivisions},
    {&V::logicSourceA, "logicSourceA", "Logic SRC A", 0, 4, 1, I, &kLogicSources},
    {&V::logicSourceB, "logicSourceB", "Logic SRC B", 0, 4, 3, I, &kLogicSources},
    {&V::logicType, "logicType", "Logic Type", 0, 2, 0, I, &kLogicTypes},
    {&V::sandhTriggerSource, "sandhTriggerSource", "TRIG SRC", 0, 5, 0, I, &kSampleTriggers},
    {&V::sandhSampleSource, "sandhSampleSource", "SAMPLE SRC", 0, 5, 0, I, &kSampleSources},
    {&V::chanceSource, "chanceSource", "Chance SRC", 0, 6, 0, I, &kChanceSources},
    {&V::chanceProbability, "chanceProbability", "Probability", 0, 1, 0.5f, G, &kNone},
    {&V::seqEnabled, "seqEnabled", "SEQ Enabled", 0, 1, 0, B, &kNone},
    {&V::seqMode, "seqMode", "SEQ Mode", 0, 1, 0, I, &kSeqModes},
    {&V::seqRange, "seqRange", "SEQ Root", 0, 11, 0, I, &kRoots},
    {&V::seqGateLength, "seqGateLength", "SEQ Gate", 0, 100, 50, P, &kNone},
    {&V::seqKeyTranspose, "seqKeyTranspose", "SEQ Transpose", 0, 1, 0, B, &kNone},
    {&V::seqClockDivisionSeq1, "seqClockDivisionSeq1", "SEQ 1 Divisions", 0, 6, 0, I, &kRowDivisions},
    {&V::seqClockDivisionSeq2, "seqClockDivisionSeq2", "SEQ 2 Divisions", 0, 6, 1, I, &kRowDivisions},
    {&V::seqAResetSource, "seqAResetSource", "RESET SRC I", 0, 5, 0, I, &kResetSources},
    {&V::seqBResetSource, "seqBResetSource", "RESET SRC II", 0, 5, 0, I, &kResetSources},
    {&V::seqALastStep, "seqALastStep", "SEQ 1 Last Step", 0, 7, 7, I, &kLastSteps},
    {&V::seqBLastStep, "seqBLastStep", "SEQ 2 Last Step", 0, 7, 7, I, &kLastSteps},
    {&V::delaySend, "delaySend", "Delay Send", 0, 100, 0, P, &kNone},
    {&V::delayTime, "delayTime", "Delay Time", 0, 1000, 250, Ms, &kNone},
    {&V::delayFeedback, "delayFeedback", "Delay Feedback", 0, 1, 0.5f, G, &kNone},
    {&V::reverbSend, "reverbSend", "Reverb Send", 0, 100, 0, P, &kNone},
    {&V::reverbDecay, "reverbDecay", "Reverb Decay", 0, 1, 0.5f, G, &kNone},
    {&V::reverbHighpass, "reverbHighpass", "Highpass", 0, 1, 0, G, &kNone},
    {&V::lfo2BPMSync, "lfo2BPMSync", "LFO 2 BPM Sync", 0, 1, 0, B, &kNone},
}};

}  // namespace

// Must run once the value-name lists above are constructed, so no voice may be created from
// another source file's static initializer. The display flag is set after the loop and with |=, so
// flags already on those three parameters survive.
void QXTessarynVoice::_registerParameters() {
    // Counted in a local copy, so the addresses stay consecutive whatever happens to the member
    // during the loop.
    int address = nextAddress;
    for (const ParameterSpec& spec : kParameters)
        initParameter(spec.identifier, spec.name, address++, spec.minimum, spec.maximum, *spec.valueNames, spec.unit,
                      spec.defaultValue, &(this->*spec.member));
    // Starting from 1, the table takes 1 to 98 and this leaves 99. Without it, later registrations
    // would reuse these addresses, and _modBuffer finds a parameter's modulation by address.
    nextAddress = address;

    // shown on an exponential scale by hosts
    for (QXDSPParameter* p : {&crossMod, &outputDistortion, &reverbHighpass})
        p->flags |= plat::ParameterFlag::DisplayExponential;
}

// Writes the factory presets: each sound below is set on a fresh product unit (parameters
// through its parameter tree, the step pattern of voice 0) and stored as the unit's full state,
// an XML property list "<name>.aupreset", so the files are what the unit itself would save.
//
//   make_factory_presets OUTPUT_FOLDER    writes every preset into the folder
//   make_factory_presets --list           prints the unit's parameters
//   make_factory_presets --help           prints the usage; any other option is an error
//
// Names: "[FACTORY]_" + the category prefix of the product's table (AT Athmo, BS Bass, DR Drum,
// FX Effects, LD Lead, SQ Sequenced, TL Templates) + "_" + the sound's own name.
#include "audiounit/TZ1Unit.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterGroup.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Diagnostics.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A parameter value by identifier; routing depths go by their display name ("LFO 1 > ...").
struct Setting {
    // Compared exactly, case and spaces included, with the parameter's identifier in settings and
    // with its display name in routings. A key that matches nothing makes stateFor fail, and main
    // then stops the whole run.
    const char* key;
    // Goes to setValue unchanged, in the parameter's own units, and is not checked against the
    // range here; --list prints that range. Enumerators and whole numbers convert, so kSaw arrives
    // as 1.0f and 70 as 70.0f, but only constants may stand here, because braces refuse a
    // narrowing run-time int.
    float value;
};

// One row of voice 0's step pattern: which of the 8 steps play and their semitone offsets.
struct Row {
    // 1 plays the step and 0 mutes it. applyRow narrows each entry to eight bits, so keep to these
    // two values.
    std::array<int, 8> gates;
    // Signed, so a step can go below the base note: Two Row Arp ends its first row on -5. A muted
    // step still needs an entry to keep the later ones in place.
    std::array<int, 8> notes;
};

// The entries of designs() fill these fields by position, so reordering or inserting a field here
// shifts every entry. Whatever a design leaves out keeps the value a fresh unit starts with.
struct Design {
    const char* category;
    const char* name;
    std::vector<Setting> settings;
    std::vector<Setting> routings;
    // When empty, the pattern row stays as the fresh unit made it, which is not the same as a Row
    // of zeros: that would overwrite the eight steps with muted ones.
    std::optional<Row> row0;
    // Two Row Arp alone fills this, together with seqMode 1. Its second row is its first raised by
    // five semitones: 0, 3, 7, 12 becomes 5, 8, 12, 17.
    std::optional<Row> row1;
};

// Values of the enumerated parameters, as their value names list them.
enum Wave { kCosine = 0, kSaw = 1, kSquare = 2, kResonantSaw = 3, kResonantTriangle = 4, kNoise = 5 };
// As with the other enumerations here, the numbers themselves are stored as parameter values, so
// an enumerator can be renamed freely but not renumbered or reordered without its number.
enum CrossMod { kFM = 0, kFMx = 1, kPM = 2, kAM = 3, kRM = 4 };
enum AmpMode { kThru = 0, kEnv1 = 1, kEnv2 = 2, kBoth = 3, kLeftRight = 4, kGate = 5 };
enum Octave { kOctaveDown = 0, kOctaveUnison = 1, kOctaveUp = 2, kTwoOctavesUp = 3 };
// The values are not contiguous: the LFO is 4, not 3, so a new entry needs its number written out.
enum TriggerSource { kTriggerKey = 0, kTriggerEndOfCycle1 = 1, kTriggerEndOfCycle2 = 2, kTriggerLFO = 4 };
// Only the rates the designs need are named, and the numbers between them are not free for other
// uses. kRateSixteenth reaches the parameter as 8.0f.
enum Rate { kRateQuarter = 4, kRateEighth = 6, kRateSixteenth = 8 };

// Envelope times: rise = (2 a)^4 s and fall = (2.5 d)^4 s, so these are the parameter values
// of a few useful times.
constexpr float kRise1ms = 0.089f;
// To add a rise time t in seconds, invert the formula: a = t^(1/4) / 2. For 0.02 s the fourth root
// is about 0.376, which gives 0.188.
constexpr float kRise20ms = 0.188f;
constexpr float kRise300ms = 0.37f;
constexpr float kRise1s = 0.5f;
// (2 * 0.66)^4 = 1.32^4, about 3.04 s. The fourth power makes the long times sensitive: 0.70 would
// already give about 3.84 s.
constexpr float kRise3s = 0.66f;
// Falls scale by 2.5 rather than 2, so a rise value can't be reused for the same time: 0.2 gives
// 0.5^4 = 0.0625 s here, while 0.5 would fall in about 2.44 s but rise in exactly 1 s. The inverse
// is d = t^(1/4) / 2.5.
constexpr float kFall60ms = 0.2f;
constexpr float kFall150ms = 0.25f;
constexpr float kFall300ms = 0.3f;
constexpr float kFall600ms = 0.35f;
constexpr float kFall1s = 0.4f;
constexpr float kFall2s = 0.476f;
// (2.5 * 0.6)^4 = 1.5^4, about 5.06 s.
constexpr float kFall5s = 0.6f;

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Main writes the presets in this order. Category and name together form the file name, so
// each pair must be unique or two designs would go to the same path.
const std::vector<Design>& designs() {
    static const std::vector<Design> d = {
        // --- Templates: starting points --------------------------------------------------------
        {"TL", "Init", {}, {}, {}, {}},
        {"TL", "Init Two Oscillators",
         {{"osc2Level", 0.75f}, {"osc2Wave", kSaw}, {"oscWave", kSaw}, {"globalDetune", 0.3f}},
         {}, {}, {}},
        {"TL", "Init Sequencer",
         {{"midiGenEnabled", 1}, {"midiGenSource", 1}, {"midiGenTriggerSource", 0}, {"midiGenRate", kRateEighth},
          {"midiGenKeyTranspose", 1}, {"osc1EnvSustain", 0.0f}, {"osc1EnvDecay", kFall300ms}},
         {}, Row{{1, 1, 1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0}}, {}},
        {"TL", "Init Drone", {{"ampMode", kThru}, {"osc1Level", 0.6f}}, {}, {}, {}},

        // --- Athmo: slow and wide --------------------------------------------------------------
        {"AT", "Slow Tide",
         {{"oscWave", kSaw}, {"osc1Brightness", 0.35f}, {"osc2Level", 0.6f}, {"osc2Wave", kSaw},
          {"osc2Brightness", 0.3f}, {"globalDetune", 0.35f}, {"osc1Pan", -0.6f}, {"osc2Pan", 0.6f},
          {"ampMode", kBoth}, {"osc1EnvAttack", kRise3s}, {"osc1EnvDecay", kFall5s}, {"osc1EnvSustain", 0.8f},
          {"osc2EnvAttack", kRise1s}, {"osc2EnvDecay", kFall2s}, {"osc2EnvSustain", 0.7f},
          {"lfoFreq", 0.08f}, {"lfo2Freq", 0.13f}, {"reverbSend", 70}, {"reverbDecay", 0.85f},
          {"delaySend", 20}, {"delayTime", 600}, {"delayFeedback", 0.45f}},
         {{"LFO 1 > Brightness 1", 0.3f}, {"LFO 2 > Brightness 2", 0.3f}}, {}, {}},
        {"AT", "Glass Cathedral",
         {{"crossModType", kFM}, {"crossMod", 0.35f}, {"osc2Octave", kTwoOctavesUp}, {"osc2Level", 0.0f},
          {"osc1EnvAttack", kRise20ms}, {"osc1EnvDecay", kFall5s}, {"osc1EnvSustain", 0.0f},
          {"reverbSend", 80}, {"reverbDecay", 0.9f}, {"reverbHighpass", 0.2f}, {"delaySend", 25},
          {"delayTime", 450}, {"delayFeedback", 0.5f}},
         {}, {}, {}},
        {"AT", "Night Drift",
         {{"oscWave", kResonantTriangle}, {"osc1Brightness", 0.4f}, {"osc2Level", 0.5f}, {"osc2Wave", kCosine},
          {"osc2Octave", kOctaveUp}, {"globalDetune", 0.5f}, {"ampMode", kEnv1}, {"osc1EnvAttack", kRise1s},
          {"osc1EnvDecay", kFall2s}, {"osc1EnvSustain", 0.9f}, {"lfoFreq", 0.2f}, {"lfoShape", 1},
          {"reverbSend", 60}, {"reverbDecay", 0.8f}, {"delaySend", 35}, {"delayTime", 750}, {"delayFeedback", 0.6f}},
         {{"LFO 1 > Brightness 1", 0.25f}}, {}, {}},

        // --- Bass: short and low ---------------------------------------------------------------
        {"BS", "Pluck Bass",
         {{"oscWave", kSaw}, {"osc1Octave", kOctaveDown}, {"osc1Brightness", 0.6f}, {"osc1EnvAttack", kRise1ms},
          {"osc1EnvDecay", kFall300ms}, {"osc1EnvSustain", 0.0f}, {"osc2EnvAttack", kRise1ms},
          {"osc2EnvDecay", kFall150ms}, {"osc2EnvSustain", 0.0f}},
         {{"ENV 2 > Brightness 1", 0.4f}}, {}, {}},
        {"BS", "Sub",
         {{"oscWave", kCosine}, {"osc1Octave", kOctaveDown}, {"osc1Level", 0.9f}, {"osc1EnvAttack", kRise20ms},
          {"osc1EnvDecay", kFall1s}, {"osc1EnvSustain", 0.9f}},
         {}, {}, {}},
        {"BS", "Drive Bass",
         {{"oscWave", kSquare}, {"osc1Octave", kOctaveDown}, {"osc1Brightness", 0.5f}, {"osc2Level", 0.5f},
          {"osc2Wave", kSaw}, {"osc2Octave", kOctaveDown}, {"globalDetune", 0.15f}, {"osc1EnvAttack", kRise1ms},
          {"osc1EnvDecay", kFall600ms}, {"osc1EnvSustain", 0.6f}, {"outputDistortion", 0.6f},
          {"outputDistortionTone", 0.5f}},
         {}, {}, {}},
        {"BS", "FM Bass",
         {{"crossModType", kFMx}, {"crossMod", 0.5f}, {"osc1Octave", kOctaveDown}, {"osc2Octave", kOctaveDown},
          {"osc1EnvAttack", kRise1ms}, {"osc1EnvDecay", kFall600ms}, {"osc1EnvSustain", 0.0f}},
         {{"ENV 1 > PM Amount 1", 0.3f}}, {}, {}},

        // --- Drum: one-shots -------------------------------------------------------------------
        {"DR", "Kick",
         {{"oscWave", kCosine}, {"osc1Octave", kOctaveDown}, {"osc1Level", 1.0f}, {"osc1EnvAttack", kRise1ms},
          {"osc1EnvDecay", kFall300ms}, {"osc1EnvSustain", 0.0f}, {"osc2EnvAttack", kRise1ms},
          {"osc2EnvDecay", kFall60ms}, {"osc2EnvSustain", 0.0f}, {"outputDistortion", 0.3f}},
         {{"ENV 2 > OSC Frequency 1", 1.0f}}, {}, {}},
        {"DR", "Snare",
         {{"oscWave", kNoise}, {"osc1Brightness", 0.8f}, {"osc1Level", 0.8f}, {"osc2Level", 0.4f},
          {"osc2Wave", kCosine}, {"osc1EnvAttack", kRise1ms}, {"osc1EnvDecay", kFall150ms},
          {"osc1EnvSustain", 0.0f}, {"reverbSend", 20}, {"reverbDecay", 0.4f}},
         {}, {}, {}},
        {"DR", "Hat",
         {{"oscWave", kNoise}, {"osc1Brightness", 1.0f}, {"osc1Level", 0.7f}, {"osc1EnvAttack", kRise1ms},
          {"osc1EnvDecay", kFall60ms}, {"osc1EnvSustain", 0.0f}, {"reverbHighpass", 0.6f}, {"reverbSend", 10}},
         {}, {}, {}},
        {"DR", "Metal Tom",
         {{"crossModType", kRM}, {"osc2Level", 0.0f}, {"osc2Octave", kOctaveUp}, {"osc2Tune", 330},
          {"osc1EnvAttack", kRise1ms}, {"osc1EnvDecay", kFall300ms}, {"osc1EnvSustain", 0.0f},
          {"reverbSend", 25}},
         {}, {}, {}},

        // --- Effects: the sends and the modulations in front ----------------------------------
        {"FX", "Echo Chamber",
         {{"oscWave", kSquare}, {"osc1Brightness", 0.4f}, {"osc1EnvAttack", kRise1ms}, {"osc1EnvDecay", kFall300ms},
          {"osc1EnvSustain", 0.0f}, {"delaySend", 70}, {"delayTime", 375}, {"delayFeedback", 0.75f},
          {"reverbSend", 40}, {"reverbDecay", 0.7f}},
         {}, {}, {}},
        {"FX", "Ring Siren",
         {{"crossModType", kRM}, {"osc2Level", 0.0f}, {"osc2Octave", kOctaveUp}, {"osc2Tune", 150},
          {"lfo2Freq", 0.5f}, {"osc1EnvAttack", kRise20ms}, {"osc1EnvDecay", kFall1s}, {"osc1EnvSustain", 0.8f},
          {"delaySend", 30}, {"delayTime", 250}, {"delayFeedback", 0.4f}},
         {{"LFO 2 > OSC Frequency 2", 0.5f}}, {}, {}},
        {"FX", "Derez Storm",
         {{"oscWave", kNoise}, {"osc1Brightness", 0.5f}, {"osc2Level", 0.5f}, {"osc2Wave", kSaw},
          {"outputDistortion", 0.7f}, {"outputDistortionDerez", 0.6f}, {"outputDistortionTone", 0.4f},
          {"osc1EnvAttack", kRise300ms}, {"osc1EnvDecay", kFall1s}, {"osc1EnvSustain", 0.7f}, {"lfoFreq", 3.0f},
          {"reverbSend", 50}, {"reverbDecay", 0.75f}},
         {{"LFO 1 > Brightness 1", 0.5f}}, {}, {}},

        // --- Lead: bright and present ----------------------------------------------------------
        {"LD", "Saw Lead",
         {{"oscWave", kSaw}, {"osc1Brightness", 0.7f}, {"osc2Level", 0.6f}, {"osc2Wave", kSaw},
          {"globalDetune", 0.25f}, {"osc1EnvAttack", kRise1ms}, {"osc1EnvDecay", kFall600ms},
          {"osc1EnvSustain", 0.8f}, {"lfoFreq", 5.5f}, {"delaySend", 20}, {"delayTime", 300},
          {"delayFeedback", 0.35f}},
         {{"LFO 1 > OSC Frequency 1", 0.03f}}, {}, {}},
        {"LD", "FM Whistle",
         {{"crossModType", kFM}, {"crossMod", 0.2f}, {"osc2Octave", kOctaveUp}, {"osc1EnvAttack", kRise20ms},
          {"osc1EnvDecay", kFall1s}, {"osc1EnvSustain", 0.9f}, {"reverbSend", 25}},
         {}, {}, {}},
        {"LD", "Square Lead",
         {{"oscWave", kSquare}, {"osc1Brightness", 0.6f}, {"osc1EnvAttack", kRise1ms}, {"osc1EnvDecay", kFall600ms},
          {"osc1EnvSustain", 0.85f}, {"outputDistortion", 0.25f}, {"delaySend", 25}, {"delayTime", 450},
          {"delayFeedback", 0.3f}},
         {}, {}, {}},

        // --- Sequenced: the step sequencer plays the note generator ---------------------------
        {"SQ", "Step Pluck",
         {{"midiGenEnabled", 1}, {"midiGenSource", 1}, {"midiGenTriggerSource", 0}, {"midiGenRate", kRateSixteenth},
          {"midiGenKeyTranspose", 1}, {"oscWave", kSaw}, {"osc1Brightness", 0.5f}, {"osc1EnvAttack", kRise1ms},
          {"osc1EnvDecay", kFall150ms}, {"osc1EnvSustain", 0.0f}, {"delaySend", 25}, {"delayTime", 375},
          {"delayFeedback", 0.4f}},
         {}, Row{{1, 0, 1, 1, 0, 1, 1, 1}, {0, 0, 12, 7, 0, 3, 10, 12}}, {}},
        {"SQ", "Two Row Arp",
         {{"midiGenEnabled", 1}, {"midiGenSource", 1}, {"midiGenTriggerSource", 0}, {"midiGenRate", kRateSixteenth},
          {"midiGenKeyTranspose", 1}, {"seqMode", 1}, {"oscWave", kSquare}, {"osc1Brightness", 0.45f},
          {"osc1EnvAttack", kRise1ms}, {"osc1EnvDecay", kFall300ms}, {"osc1EnvSustain", 0.0f},
          {"reverbSend", 30}, {"reverbDecay", 0.6f}},
         {}, Row{{1, 1, 1, 1, 1, 1, 1, 1}, {0, 3, 7, 12, 7, 3, 0, -5}},
         Row{{1, 1, 1, 1, 1, 1, 1, 1}, {5, 8, 12, 17, 12, 8, 5, 0}}},
        {"SQ", "Pulse Bass Line",
         {{"midiGenEnabled", 1}, {"midiGenSource", 1}, {"midiGenTriggerSource", 0}, {"midiGenRate", kRateEighth},
          {"midiGenKeyTranspose", 1}, {"oscWave", kSquare}, {"osc1Octave", kOctaveDown}, {"osc1Brightness", 0.55f},
          {"osc1EnvAttack", kRise1ms}, {"osc1EnvDecay", kFall300ms}, {"osc1EnvSustain", 0.0f},
          {"outputDistortion", 0.3f}},
         {}, Row{{1, 1, 0, 1, 1, 0, 1, 1}, {0, 0, 0, 12, 0, 0, 10, 7}}, {}},
    };
    return d;
}

// Searches depth first in child order and returns the first match, or null when nothing matches.
// If two parameters share a display name, only the earlier one can be reached by name. The names
// of the groups are never compared.
plat::Parameter* findParameter(const plat::ParameterGroup& group, std::string_view key, bool byName) {
    for (const auto& child : group.children()) {
        if (const plat::ParameterGroup* g = child->asGroup()) {
            // An empty result from a subgroup must not end the search, so only a hit returns and
            // the loop goes on to the next sibling.
            if (plat::Parameter* p = findParameter(*g, key, byName)) return p;
        } else if (plat::Parameter* p = child->asParameter()) {
            if ((byName ? p->displayName() : p->identifier()) == key) return p;
        }
    }
    return nullptr;
}

// Walks the tree in the same order as findParameter and prints both forms of key a design can use:
// the identifier for settings, then the display name for routings. The line ends with minimum,
// maximum and current value; main passes a unit no design has touched, so that value is the
// starting one.
void listParameters(const plat::ParameterGroup& group) {
    for (const auto& child : group.children()) {
        if (const plat::ParameterGroup* g = child->asGroup()) {
            listParameters(*g);
        } else if (const plat::Parameter* p = child->asParameter()) {
            // The cast makes the argument match %lld whatever integer type the address has.
            std::printf("%6lld  %-28s %-36s %g .. %g = %g\n", static_cast<long long>(p->address()),
                        p->identifier().c_str(), p->displayName().c_str(), p->minValue(), p->maxValue(), p->value());
        }
    }
}

// Overwrites only the gate and note of each step; the step's other fields keep what the unit gave
// them.
void applyRow(sequencerRow& row, const Row& design) {
    // Both limits matter: a pattern row shorter than 8 steps takes only the start of the design,
    // and a longer one keeps its steps from the ninth on unchanged.
    for (int s = 0; s < row.numSteps && s < 8; ++s) {
        // In Step Pluck, step 1 gets gate 0 and note 0 and so is muted, while step 2 gets gate 1
        // and note 12, an octave up.
        row.steps[s].gate = static_cast<std::uint8_t>(design.gates[static_cast<std::size_t>(s)]);
        row.steps[s].note = design.notes[static_cast<std::size_t>(s)];
    }
}

// Every tree parameter's address, in tree order.
std::vector<plat::ParameterAddress> treeAddresses(const plat::ParameterTree& tree) {
    std::vector<plat::ParameterAddress> addresses;
    for (const plat::Parameter* p : tree.allParameters()) addresses.push_back(p->address());
    return addresses;
}

// The full state of a fresh unit with the design applied; nothing when a key names nothing or
// the unit numbers its parameters unlike the first unit made (a state that could not load).
std::optional<plat::PlistDictionary> stateFor(const Design& design, std::string& error) {
    // Each design gets its own unit, so no value set for one preset can carry over into the next.
    auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    const plat::ParameterTree& tree = *unit->parameterTree();
    static const std::vector<plat::ParameterAddress> firstAddresses = treeAddresses(tree);
    // Compares length and order as well as values: addresses 1, 2, 3 against 1, 3, 2 count as
    // different. The static above is filled from the first design's unit, so that first comparison
    // is equal by construction and the check takes effect from the second design on.
    if (treeAddresses(tree) != firstAddresses) {
        error = "the unit numbers its parameters unlike the first unit";
        return std::nullopt;
    }
    // Applied in table order, so if a design lists a key twice, the later value is set last.
    for (const Setting& s : design.settings) {
        plat::Parameter* p = findParameter(tree, s.key, false);
        if (!p) {
            // Returning here drops the half-configured unit; the caller gets only the message,
            // never a partial state.
            error = std::string("no parameter ") + s.key;
            return std::nullopt;
        }
        p->setValue(s.value);
    }
    for (const Setting& s : design.routings) {
        // The true selects display names, so renaming a routing parameter in the unit breaks the
        // designs that refer to it, and the run reports this as "no routing".
        plat::Parameter* p = findParameter(tree, s.key, true);
        if (!p) {
            error = std::string("no routing ") + s.key;
            return std::nullopt;
        }
        p->setValue(s.value);
    }
    QXTessarynVoice* voice = unit->voice0();
    // Both rows are indexed below, so two are required even for a design that fills only the
    // first.
    if (voice && voice->pattern && voice->pattern->numRows >= 2) {
        if (design.row0) applyRow(voice->pattern->rows[0], *design.row0);
        if (design.row1) applyRow(voice->pattern->rows[1], *design.row1);
    }
    // Taken only after the parameters and the pattern are in place, because changes made to the
    // unit later would not be in this dictionary.
    plat::PlistDictionary state = unit->fullState();
    // Main builds the file name from the same three parts, so change both together: Sub is stored
    // as "[FACTORY]_BS_Sub" in "[FACTORY]_BS_Sub.aupreset".
    state.set(plat::AudioUnitBase::kStateNameKey, std::string("[FACTORY]_") + design.category + "_" + design.name);
    return state;
}

// Runs the unit in a throw-away home, so making presets leaves no preferences behind.
struct ScratchHome {
    ScratchHome() {
        // mkdtemp replaces the six X characters in place, so this must be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tessaryn-presets-XXXXXX";
        if (::mkdtemp(pattern) != nullptr) path = pattern;
        plat::Paths::setHomeRoot(path);
    }
    ~ScratchHome() {
        // The root is reset before the folder is deleted, so the paths never point into a folder
        // that is already gone.
        plat::Paths::setHomeRoot(std::nullopt);
        std::error_code ec;
        // The error_code overload reports a failure instead of throwing, since an exception
        // leaving a destructor would end the program. The path is empty when no folder was made,
        // and then there is nothing to remove.
        if (!path.empty()) fs::remove_all(path, ec);
    }
    std::string path;
};

}  // namespace

// Exits with 0 on success, help or listing, 1 when a preset can't be built or written, and 2 on
// wrong usage.
int main(int argc, char** argv) {
    // The arguments first: a request for help or a mistyped option makes nothing anywhere.
    const auto usage = [&](std::FILE* to) {
        std::fprintf(to,
                     "usage: %s OUTPUT_FOLDER | --list\n"
                     "  OUTPUT_FOLDER  writes every factory preset into the folder (made when missing)\n"
                     "  --list         prints the unit's parameters\n",
                     argv[0]);
    };
    // Stays empty unless there is exactly one argument, so argv[1] is read only when it exists.
    // "--help extra" therefore counts as wrong usage: it prints to stderr and exits with 2.
    const std::string argument = argc == 2 ? argv[1] : std::string();
    if (argument == "--help" || argument == "-h") {
        usage(stdout);
        return 0;
    }
    // Anything starting with a dash is taken for an option, so a folder called "-out" has to be
    // given as "./-out".
    if (argc != 2 || argument.empty() || (argument.starts_with("-") && argument != "--list")) {
        // Only the dash case reaches this message; a wrong number of arguments or an empty one
        // gets the usage text alone.
        if (argc == 2 && !argument.empty()) std::fprintf(stderr, "%s: unknown option '%s'\n", argv[0], argument.c_str());
        usage(stderr);
        return 2;
    }
    // Must come before the first unit is made and outlive the last one. Being declared first, it
    // is destroyed last, also on the early returns below; leaving through std::exit would skip its
    // clean-up.
    ScratchHome home;
    plat::MainQueue::main().useVirtualClock();
    if (argument == "--list") {
        TZ1Unit unit(TZ1Unit::kComponentDescription);
        listParameters(*unit.parameterTree());
        return 0;
    }
    const fs::path folder = argument;
    std::error_code ec;
    // A folder that already exists is not an error, so the tool can be run again on the same one.
    fs::create_directories(folder, ec);
    for (const Design& design : designs()) {
        const std::string name = std::string("[FACTORY]_") + design.category + "_" + design.name;
        std::string error;
        const auto state = stateFor(design, error);
        // The first failure ends the run; presets written before it stay in the folder.
        if (!state) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), error.c_str());
            return 1;
        }
        const plat::PlistStatus written =
            plat::PropertyList::writeFile(folder / (name + ".aupreset"), plat::PlistValue(*state));
        if (!written) {
            std::fprintf(stderr, "%s: %s\n", name.c_str(), written.errorMessage().c_str());
            return 1;
        }
        // Printed only after the write succeeded, so standard output lists just the presets that
        // were written.
        std::printf("%s\n", name.c_str());
    }
    // Runs while the scratch home still exists, since that is removed only when main returns.
    plat::Diagnostics::drain();
    return 0;
}

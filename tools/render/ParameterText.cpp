#include "tools/render/ParameterText.h"

#include "platform/foundation/StringHelpers.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace render {

namespace {

// Words for the values of the wave parameters, whose names are icon glyphs, each naming the wave
// the value renders: the tone oscillators' phase-distortion waves and the LFOs' shapes.
constexpr std::array<std::string_view, 6> kOscillatorWaveWords{
    "saw", "square", "pulse", "resonant-saw", "resonant-arch", "noise"};
constexpr std::array<std::string_view, 5> kLfoShapeWords{"sine", "saw", "square", "triangle", "random"};

std::string numberText(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string unitText(plat::ParameterUnit unit, const std::string& unitName) {
    using U = plat::ParameterUnit;
    if (!unitName.empty()) return unitName;
    switch (unit) {
        case U::Indexed: return "step";
        case U::Boolean: return "on/off";
        case U::Percent: return "%";
        case U::Seconds: return "s";
        case U::SampleFrames: return "frames";
        case U::Phase: return "phase";
        case U::Rate: return "rate";
        case U::Hertz: return "Hz";
        case U::Cents:
        case U::AbsoluteCents: return "cents";
        case U::RelativeSemiTones: return "semitones";
        case U::MIDINoteNumber: return "note";
        case U::MIDIController: return "controller";
        case U::Decibels: return "dB";
        case U::LinearGain: return "gain";
        case U::Degrees: return "degrees";
        case U::EqualPowerCrossfade: return "crossfade";
        case U::MixerFaderCurve1: return "fader";
        case U::Pan: return "pan";
        case U::Meters: return "m";
        case U::Octaves: return "octaves";
        case U::BPM: return "bpm";
        case U::Beats: return "beats";
        case U::Milliseconds: return "ms";
        case U::Ratio: return "ratio";
        default: return "-";  // a plain number
    }
}

// Whether a value name is one icon glyph: a single private-use code point (U+E000 to U+F8FF,
// three UTF-8 bytes from EE 80 80 to EF A3 BF).
bool isIconGlyph(std::string_view name) {
    if (name.size() != 3) return false;
    const auto b0 = static_cast<unsigned char>(name[0]), b1 = static_cast<unsigned char>(name[1]);
    return b0 == 0xEE || (b0 == 0xEF && b1 <= 0xA3);
}

}  // namespace

std::string_view waveWord(std::string_view identifier, std::size_t index) {
    const auto pick = [index](const auto& words) { return index < words.size() ? words[index] : std::string_view{}; };
    if (identifier == "oscWave" || identifier == "osc2Wave") return pick(kOscillatorWaveWords);
    if (identifier == "lfoShape" || identifier == "lfo2Shape") return pick(kLfoShapeWords);
    return {};
}

std::string escapedName(std::string_view name, std::string_view separators) {
    return plat::escapedText(name, true, separators);
}

std::string listedName(std::string_view name) { return escapedName(name, "|,"); }

std::string_view ParameterText::wordOfName(std::size_t index) const {
    // only glyph names have words: a voice whose waves go by names of their own keeps those
    if (!names || index >= names->size() || !isIconGlyph((*names)[index])) return {};
    return waveWord(identifier, index);
}

bool ParameterText::nameInRange(std::size_t index) const {
    const float v = valueOfName(index);
    return v >= minimum && v <= maximum;
}

float ParameterText::valueOfName(std::size_t index) const {
    const std::size_t count = names ? names->size() : 0;
    const double span = static_cast<double>(maximum) - static_cast<double>(minimum);
    // Names one a step: a stepped parameter, or names that fill a whole-numbered range one apiece.
    const bool stepped = unit == plat::ParameterUnit::Indexed || unit == plat::ParameterUnit::Boolean ||
                         count < 2 || span == static_cast<double>(count - 1);
    if (stepped || !std::isfinite(span)) return minimum + static_cast<float>(index);
    return static_cast<float>(minimum + span * static_cast<double>(index) / static_cast<double>(count - 1));
}

std::optional<float> ParameterText::valueFromText(std::string_view text) const {
    std::string_view number = text;
    while (!number.empty() && number.front() == ' ') number.remove_prefix(1);
    while (!number.empty() && number.back() == ' ') number.remove_suffix(1);
    if (!number.empty() && number.front() == '+') number.remove_prefix(1);
    float value = 0.0f;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (!number.empty() && ec == std::errc() && end == number.data() + number.size() && std::isfinite(value)) {
        // A stepped parameter takes whole steps from its minimum: 2.5 octaves is no setting.
        const bool stepped = unit == plat::ParameterUnit::Indexed || unit == plat::ParameterUnit::Boolean;
        if (stepped && std::nearbyint(value - minimum) != value - minimum) return std::nullopt;
        return value;
    }
    if (!names) return std::nullopt;
    // names past the range (a list one longer than the steps) stand for no value the parameter takes
    for (std::size_t i = 0; i < names->size(); ++i)
        if ((*names)[i] == text && nameInRange(i)) return valueOfName(i);
    // then a name or a glyph's word in any case ("saw" for a voice's "Saw")
    for (std::size_t i = 0; i < names->size(); ++i) {
        const std::string_view word = wordOfName(i);
        if ((equalIgnoringCase((*names)[i], text) || (!word.empty() && equalIgnoringCase(word, text))) && nameInRange(i))
            return valueOfName(i);
    }
    return std::nullopt;
}

std::string ParameterText::listingLine() const {
    std::string line = listedName(identifier) + " | " + listedName(displayName) + " | " + numberText(minimum) + " to " +
                       numberText(maximum) + " | " + unitText(unit, unitName) + " | " + numberText(value);
    const std::size_t count = names ? names->size() : 0;
    // The default's name when it sits on one.
    for (std::size_t i = 0; i < count; ++i)
        if (valueOfName(i) == value) {
            line += " (" + listedName((*names)[i]) + ")";
            break;
        }
    line += " |";
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
        if (!nameInRange(i)) continue;
        line += first ? " " : ", ";
        first = false;
        line += numberText(valueOfName(i)) + "=" + listedName((*names)[i]);
        if (const std::string_view word = wordOfName(i); !word.empty()) line += " " + std::string(word);
    }
    if (address) line += " | address " + std::to_string(*address);
    return line + "\n";
}

std::string parameterListingHeading() {
    return "# identifier | name | range | unit | default | values as number=name (--param NAME=VALUE takes the "
           "number or the name) | address (the unit's parameters: the MIDI CC map names them by it)\n";
}

}  // namespace render

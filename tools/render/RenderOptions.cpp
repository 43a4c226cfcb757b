/*
 * Turns the render tool's command line into a RenderOptions value or one error text, and builds
 * the usage text from the same rows. RenderOptions::parse walks the arguments once: dashed words
 * are looked up with findOption, their value is found, and the row's setter checks it and stores
 * it, while the other words collect as file names. Rules that span several options run only after
 * that walk, so the order of options on the line cannot change them. The first error ends parsing,
 * and the options are moved into the result only on the successful paths.
 */
#include "tools/render/RenderOptions.h"

#include "engine/voices/VoiceTable.h"
#include "tools/render/QuotedText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace render {

namespace {

using Setter = std::optional<std::string> (*)(RenderOptions&, std::string_view value);

// The views do not own their text, so a row must be filled from string literals or other storage
// that outlives the table.
struct OptionSpec {
    std::string_view name;       // long form, with its dashes
    std::string_view shortName;  // empty when there is none
    // parse decides by this field whether to look for a value at all: a row with a name here
    // consumes the next argument when no '=' is given, a row without one refuses '='.
    std::string_view valueName;  // empty for a switch
    std::string_view help;
    // A plain function pointer, so a row's lambda cannot capture; everything it needs comes
    // through the two parameters. It returns an error text, or nullopt once the option is stored.
    // For a switch the value is an empty view.
    Setter set;
};


// Accepts a decimal integer from low to high, both included, and writes out only on success.
// from_chars skips no blanks and takes no leading '+', so " 256" and "+256" are refused.
std::optional<std::string> parseWhole(std::string_view option, std::string_view text, int low, int high, int& out) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12.5" stops at the '.' and is refused here. An overflowing
    // number such as 99999999999 still has all its digits consumed, so it passes this test and
    // gets the range message below.
    if (text.empty() || end != text.data() + text.size() || ec == std::errc::invalid_argument)
        return std::string(option) + ": " + quotedText(text) + " is not a whole number";
    // On overflow from_chars leaves value at 0, which could lie inside the range, so the error
    // code has to be tested as well as the bounds.
    if (ec == std::errc::result_out_of_range || value < low || value > high)
        return std::string(option) + ": " + std::string(text) + " is outside " + std::to_string(low) + " to " +
               std::to_string(high);
    out = value;
    return std::nullopt;
}

// Like parseWhole, but for a double and without bounds; callers add their own. The decimal sign is
// '.' whatever the locale, so "1,5" stops at the comma and is refused.
std::optional<std::string> parseReal(std::string_view option, std::string_view text, double& out) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size() || ec == std::errc::invalid_argument)
        return std::string(option) + ": " + quotedText(text) + " is not a number";
    // from_chars reads "inf" and "nan" as valid numbers, so isfinite has to refuse them; 1e999 is
    // caught by the error code instead.
    if (ec == std::errc::result_out_of_range || !std::isfinite(value))
        return std::string(option) + ": " + std::string(text) + " is not a finite number";
    out = value;
    return std::nullopt;
}

// Built on the first call and kept for the life of the program, so the pointers findOption returns
// stay valid. Row order is also the order of the usage text.
const std::vector<OptionSpec>& optionTable() {
    static const std::vector<OptionSpec> table = {
        {"--rate", "", "HZ", "sample rate, 8000 to 384000 (default 44100)",
         [](RenderOptions& o, std::string_view v) {
             // The limits come from the constants, but the help text spells them out as digits;
             // change both together.
             return parseWhole("--rate", v, RenderOptions::kMinSampleRate, RenderOptions::kMaxSampleRate,
                               o.sampleRate);
         }},
        {"--block", "", "FRAMES", "frames per render call, 1 to 4096 (default 256)",
         [](RenderOptions& o, std::string_view v) {
             return parseWhole("--block", v, 1, RenderOptions::kMaxBlockFrames, o.blockFrames);
         }},
        {"--tempo", "", "BPM", "tempo in place of the file's (default: the file's, else 120)",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             double bpm = 0.0;
             if (auto error = parseReal("--tempo", v, bpm)) return error;
             // Zero is refused too. To keep the file's tempo the option is left out, which leaves
             // o.tempo unset.
             if (bpm <= 0.0) return "--tempo: must be greater than 0, not " + std::string(v);
             o.tempo = bpm;
             return std::nullopt;
         }},
        {"--tail", "", "SECONDS", "seconds rendered after the last event (default 2)",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             double seconds = 0.0;
             if (auto error = parseReal("--tail", v, seconds)) return error;
             // Zero is allowed and ends the render without a tail. "--tail -1" gets this message,
             // since parse hands over the next argument even when it starts with a dash.
             if (seconds < 0.0) return "--tail: must be 0 or more, not " + std::string(v);
             o.tailSeconds = seconds;
             return std::nullopt;
         }},
        {"--midi-out", "", "FILE.mid", "also write the MIDI the unit generated",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             // Reached by "--midi-out=". An empty path is how the options say that no MIDI is
             // wanted, so storing it would silently drop the request.
             if (v.empty()) return "--midi-out: needs a file name";
             o.midiOutPath = std::string(v);
             return std::nullopt;
         }},
        {"--param", "", "NAME=VALUE", "set a unit parameter before rendering (repeatable; see --list-params)",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             const std::size_t equals = v.find('=');
             // Splits at the first '=', so "a=b=c" gives name "a" and value "b=c". Both sides must
             // be non-empty. The name is not looked up here, so an unknown one passes parsing.
             if (equals == std::string_view::npos || equals == 0 || equals + 1 == v.size())
                 return "--param: " + quotedText(v) + " is not NAME=VALUE";
             o.parameters.emplace_back(std::string(v.substr(0, equals)), std::string(v.substr(equals + 1)));
             return std::nullopt;
         }},
        {"--preset-name", "", "NAME", "select a preset of the unit's library by name before rendering",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             if (v.empty()) return "--preset-name: needs a preset name";
             o.presetName = std::string(v);
             return std::nullopt;
         }},
        {"--preset", "", "FILE.aupreset", "apply a saved full state of the unit before rendering",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             if (v.empty()) return "--preset: needs a file name";
             o.presetPath = std::string(v);
             return std::nullopt;
         }},
        {"--save-state", "", "FILE.aupreset", "write the unit's full state after rendering",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             if (v.empty()) return "--save-state: needs a file name";
             o.saveStatePath = std::string(v);
             return std::nullopt;
         }},
        {"--list-presets", "", "", "print the unit's presets, one name a line, and exit",
         [](RenderOptions& o, std::string_view) -> std::optional<std::string> {
             o.listPresets = true;
             return std::nullopt;
         }},
        {"--effect", "", "NAME[:SETTING=VALUE,...]",
         "put an effect on the output (repeatable, applied in order; see --list-effects)",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             EffectRequest request;
             if (auto error = parseEffect(v, request)) return error;
             // Repeats append rather than replace, so naming the same effect twice puts it in the
             // chain twice.
             o.effects.push_back(std::move(request));
             return std::nullopt;
         }},
        {"--list-effects", "", "", "print the effects with their settings, ranges and defaults, and exit",
         [](RenderOptions& o, std::string_view) -> std::optional<std::string> {
             o.listEffects = true;
             return std::nullopt;
         }},
        {"--instrument", "", "NAME=VALUE",
         "set an instrument parameter by identifier, arpeggiator and sequencer included (repeatable)",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             const std::size_t equals = v.find('=');
             if (equals == std::string_view::npos || equals == 0 || equals + 1 == v.size())
                 return "--instrument: " + quotedText(v) + " is not NAME=VALUE";
             // Kept in a list separate from --param's, so the order between the two options on the
             // command line is not preserved.
             o.instrumentSettings.emplace_back(std::string(v.substr(0, equals)), std::string(v.substr(equals + 1)));
             return std::nullopt;
         }},
        {"--seq-row", "", "N=V1,...,V8",
         "fill row N (0-3) of the instrument's step sequencer; in row 0 '-' is a step without gate",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             SeqRowRequest row;
             if (auto error = parseSeqRow(v, row)) return error;
             o.seqRows.push_back(row);
             return std::nullopt;
         }},
        {"--list-params", "", "", "print the unit's parameters (identifier, name, range, unit, default, values)",
         [](RenderOptions& o, std::string_view) -> std::optional<std::string> {
             o.listParams = true;
             return std::nullopt;
         }},
        {"--voice", "", "NAME",
         "render through two voices of a sibling voice instead of the unit (see --list-voices)",
         [](RenderOptions& o, std::string_view v) -> std::optional<std::string> {
             // Checked while parsing, so a mistyped voice fails before any file is touched.
             if (!findVoice(v)) return "--voice: there is no voice " + quotedText(v) + " (see --list-voices)";
             o.voiceName = std::string(v);
             return std::nullopt;
         }},
        {"--list-voices", "", "", "print the voices --voice takes, one a line, and exit",
         [](RenderOptions& o, std::string_view) -> std::optional<std::string> {
             o.listVoices = true;
             return std::nullopt;
         }},
        {"--verbose", "-v", "", "show the unit's console lines as it renders",
         [](RenderOptions& o, std::string_view) -> std::optional<std::string> {
             o.verbose = true;
             return std::nullopt;
         }},
        {"--help", "-h", "", "show this text",
         [](RenderOptions& o, std::string_view) -> std::optional<std::string> {
             o.showHelp = true;
             return std::nullopt;
         }},
    };
    return table;
}

// Matches the exact spelling only, with no abbreviations, and returns null for an unknown name.
// The test for an empty short name keeps an empty name from matching rows that have no short form.
const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& spec : optionTable())
        if (spec.name == name || (!spec.shortName.empty() && spec.shortName == name)) return &spec;
    return nullptr;
}

}  // namespace

RenderOptionsResult RenderOptions::parse(const std::vector<std::string>& arguments) {
    RenderOptionsResult result;
    RenderOptions options;
    std::vector<std::string> positional;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" and an empty argument count as file names. After "--" so does everything
        // else, which is how a file called "-x.mid" can be given.
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        // Without '=' the position is npos and substr yields the whole argument, so "--rate=48000"
        // and "--rate" both give "--rate".
        const std::string_view name = std::string_view(argument).substr(0, equals);
        const OptionSpec* spec = findOption(name);
        if (!spec) {
            result.error = "unknown option " + quotedText(name);
            return result;
        }
        std::string_view value;
        if (spec->valueName.empty()) {
            // Even "--verbose=" is refused, as the '=' alone counts as a value.
            if (equals != std::string::npos) {
                result.error = "option " + quotedText(name) + " takes no value";
                return result;
            }
        } else if (equals != std::string::npos) {
            value = std::string_view(argument).substr(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like, and the increment keeps the loop
            // from reading it again. In "--rate --verbose" the word "--verbose" becomes the rate
            // and fails as a number.
            value = arguments[++i];
        } else {
            result.error = "option " + quotedText(name) + " needs a value (" + std::string(spec->valueName) + ")";
            return result;
        }
        if (auto error = spec->set(options, value)) {
            result.error = std::move(*error);
            return result;
        }
    }
    // The unit's presets, states and generated MIDI have no counterpart in a bare instrument.
    if (!options.voiceName.empty()) {
        // With several of these given, the order of this array decides which one the error names.
        // This check comes before the help and listing exits, so those do not bypass it.
        const std::pair<bool, std::string_view> unitOnly[] = {
            {!options.presetName.empty(), "--preset-name"}, {!options.presetPath.empty(), "--preset"},
            {!options.saveStatePath.empty(), "--save-state"}, {options.listPresets, "--list-presets"},
            {!options.midiOutPath.empty(), "--midi-out"}};
        for (const auto& [given, name] : unitOnly)
            if (given) {
                result.error = std::string(name) + " works on the unit only and cannot go with --voice";
                return result;
            }
    }
    // Help needs no file names and wins over a listing. An error met in the loop still comes
    // first, so "--help --bogus" reports the unknown option.
    if (options.showHelp) {
        result.options = std::move(options);
        return result;
    }
    // A listing renders nothing: files beside it mean the command line is not what was meant.
    const std::pair<bool, std::string_view> listings[] = {{options.listParams, "--list-params"},
                                                          {options.listPresets, "--list-presets"},
                                                          {options.listEffects, "--list-effects"},
                                                          {options.listVoices, "--list-voices"}};
    for (const auto& [given, name] : listings)
        if (given) {
            if (!positional.empty()) {
                result.error = std::string(name) + " prints a listing and renders nothing; give it without INPUT.mid and "
                               "OUTPUT.wav (" + quotedText(positional[0]) + ")";
                return result;
            }
            // Other listing flags stay set in the returned options; the array order only picks the
            // name used in the error.
            result.options = std::move(options);
            return result;
        }
    if (positional.size() < 2) {
        result.error = positional.empty() ? "missing INPUT.mid and OUTPUT.wav" : "missing OUTPUT.wav";
        return result;
    }
    if (positional.size() > 2) {
        result.error = "unexpected argument " + quotedText(positional[2]);
        return result;
    }
    options.inputPath = positional[0];
    options.outputPath = positional[1];
    result.options = std::move(options);
    return result;
}

RenderOptionsResult RenderOptions::parse(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to skip the program name. A null entry becomes an empty string, because
    // constructing a std::string from null is undefined.
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i] ? argv[i] : "");
    return parse(arguments);
}

std::string RenderOptions::usage(std::string_view program) {
    std::string text = "usage: " + std::string(program);
    for (const OptionSpec& spec : optionTable()) {
        // Switches are left out of the synopsis line and appear only in the list below it.
        if (spec.valueName.empty()) continue;
        text += " [" + std::string(spec.name) + " " + std::string(spec.valueName) + "]";
    }
    text += " INPUT.mid OUTPUT.wav\n\n";
    text += "Renders a Standard MIDI File through the unit into a 32-bit float stereo WAV file.\n"
            "--list-params lists the names --param takes; --list-presets the names --preset-name takes.\n"
            "With --voice the MIDI plays through two voices of that voice instead (same schedule, tempo and\n"
            "transport); --param and --list-params then take the instrument's and the voice's parameters.\n\n";
    for (const OptionSpec& spec : optionTable()) {
        std::string left = spec.shortName.empty() ? "" : std::string(spec.shortName) + ", ";
        left += std::string(spec.name);
        if (!spec.valueName.empty()) {
            left += ' ';
            left += spec.valueName;
        }
        // snprintf cuts a longer line at 159 characters and the newline goes with the rest, so
        // names and help of a new row must fit. The width 22 is only a minimum: "--rate HZ" is
        // padded, a longer left side pushes its help to the right. The help is printed with an
        // explicit length because a string_view need not end in a null.
        char line[160];
        std::snprintf(line, sizeof line, "  %-22s %.*s\n", left.c_str(), static_cast<int>(spec.help.size()),
                      spec.help.data());
        text += line;
    }
    return text;
}

}  // namespace render

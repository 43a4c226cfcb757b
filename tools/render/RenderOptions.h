// Command line of tessaryn-render. Each option is one row of a table (name, value name, help
// and a setter), so adding an option is adding a row; the usage text comes from the same rows.
#pragma once

#include "platform/runtime/RenderLimits.h"
#include "tools/render/InstrumentSettings.h"
#include "tools/render/RenderEffects.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace render {

struct RenderOptionsResult;

struct RenderOptions {
    static constexpr int kMinSampleRate = 8000;
    static constexpr int kMaxSampleRate = 384000;
    static constexpr int kMaxBlockFrames = plat::kMaxRenderFrames;  // the largest render call

    int sampleRate = 44100;
    int blockFrames = 256;
    std::optional<double> tempo;  // unset: the file's tempo map, 120 without one
    double tailSeconds = 2.0;
    std::string midiOutPath;      // empty: no MIDI written
    // Unit parameters set before rendering, in order: identifier and value text (a number or
    // one of the parameter's value strings).
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string presetName;       // empty: the unit's own start-up sound
    std::string presetPath;       // --preset: a full state (property list) applied before rendering
    std::string saveStatePath;    // --save-state: where the unit's full state goes after rendering
    bool listPresets = false;     // print the unit's presets, one name a line, and render nothing
    // --effect, in order: stereo inserts on the unit's output, checked against the effect table.
    std::vector<EffectRequest> effects;
    bool listEffects = false;     // print the effects with their settings and render nothing
    // --instrument: instrument parameters by identifier and value text, in order.
    std::vector<std::pair<std::string, std::string>> instrumentSettings;
    // --seq-row: rows of the instrument's step sequencer, in order (a later row N replaces an earlier one).
    std::vector<SeqRowRequest> seqRows;
    bool listParams = false;      // print the unit's parameters, one a line, and render nothing
    // --voice: render through an instrument with two voices of this sibling voice instead of the
    // unit; --param then names instrument and voice parameters, and the unit's own options are refused.
    std::string voiceName;
    bool listVoices = false;      // print the voices --voice takes and render nothing
    bool verbose = false;         // show the unit's console lines (errors show without it)
    std::string inputPath;
    std::string outputPath;
    bool showHelp = false;

    // Arguments after the program name. Options may come in any order, as "--name value" or
    // "--name=value"; a repeated option takes its last value; "--" ends the options.
    static RenderOptionsResult parse(const std::vector<std::string>& arguments);
    static RenderOptionsResult parse(int argc, const char* const* argv);
    static std::string usage(std::string_view program = "tessaryn-render");
};

struct RenderOptionsResult {
    std::optional<RenderOptions> options;
    std::string error;

    explicit operator bool() const noexcept { return options.has_value(); }
};

}  // namespace render

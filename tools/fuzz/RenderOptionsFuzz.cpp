// Any bytes as the render tool's command line (arguments split at NUL bytes): the parsers give
// options within their limits or an error naming what is wrong, never both and never neither; the
// value readers of --param, --effect and --seq-row do the same for each argument alone.
#include "tools/render/InstrumentSettings.h"
#include "tools/render/ParameterText.h"
#include "tools/render/RenderEffects.h"
#include "tools/render/RenderOptions.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    const render::RenderOptionsResult parsed = render::RenderOptions::parse(arguments);
    if (parsed.options.has_value() == !parsed.error.empty()) std::abort();
    if (parsed) {
        const render::RenderOptions& o = *parsed.options;
        const bool listing = o.showHelp || o.listParams || o.listPresets || o.listEffects || o.listVoices;
        if (o.sampleRate < render::RenderOptions::kMinSampleRate || o.sampleRate > render::RenderOptions::kMaxSampleRate ||
            o.blockFrames < 1 || o.blockFrames > render::RenderOptions::kMaxBlockFrames ||
            !(o.tailSeconds >= 0.0) || !std::isfinite(o.tailSeconds) || (o.tempo && !(*o.tempo > 0.0)))
            std::abort();
        // a listing never comes with files to render
        if (listing && !o.showHelp && !(o.inputPath.empty() && o.outputPath.empty())) std::abort();
        for (const render::EffectRequest& e : o.effects) {
            const render::EffectSpec* spec = render::findEffect(e.name);
            if (!spec) std::abort();
            for (const auto& [name, value] : e.settings)
                if (!std::isfinite(value)) std::abort();
        }
    }

    static const std::vector<std::string> names{"-1", "0", "1", "LP", "NOTCH", "\uF15B"};
    render::ParameterText p;
    p.minimum = 0.0f;
    p.maximum = 4.0f;
    p.names = &names;
    for (const std::string& argument : arguments) {
        if (const auto value = p.valueFromText(argument); value && !std::isfinite(*value)) std::abort();
        render::EffectRequest effect;
        if (const auto error = render::parseEffect(argument, effect); error && error->empty()) std::abort();
        render::SeqRowRequest row;
        if (!render::parseSeqRow(argument, row)) {
            if (row.row < 0 || row.row >= render::SeqRowRequest::kRows) std::abort();
            for (const int v : row.values)
                if (v < 0 || v > 127) std::abort();
        }
    }
    return 0;
}

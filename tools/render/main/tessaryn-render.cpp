// tessaryn-render: plays a Standard MIDI File through the product's audio unit offline, as a host
// would: the unit is instantiated from the component registry and driven by the offline host
// (transport playing from position 0, the file's tempo or --tempo as the musical context, events
// at their sample frames in render calls of --block frames); writes a 32-bit float stereo WAV file
// and, with --midi-out, the MIDI the unit generated. --preset applies a saved full state first,
// --save-state writes the unit's full state afterwards; all outputs are replaced together or not
// at all. --instrument and --seq-row set the instrument's arpeggiator and step sequencer (and any
// other global), --effect puts effects on the output. The unit's console lines show with
// --verbose; errors and the summary line always show. --voice NAME plays the file through two
// voices of a sibling voice in place of the unit. The main queue runs on a virtual clock that the
// render advances with the rendered time, so the unit's delayed work happens when it would in a
// live host. A program change in the file selects its preset on its frame, as in a live host.
#include "audiounit/TZ1Unit.h"
#include "engine/core/QXDSPInstrument.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/Parameter.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Diagnostics.h"
#include "tools/render/InstrumentSettings.h"
#include "tools/render/InterruptGuard.h"
#include "tools/render/OfflineRenderer.h"
#include "tools/render/QuotedText.h"
#include "tools/render/ParameterText.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/StandardMidiFile.h"
#include "tools/render/VoiceRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr const char* kProgram = "tessaryn-render";

int failWith(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
}

// A parameter of the unit's tree as the render tool reads and lists its values.
render::ParameterText parameterText(const plat::Parameter& p) {
    render::ParameterText text;
    text.identifier = p.identifier();
    text.displayName = p.displayName();
    text.minimum = p.minValue();
    text.maximum = p.maxValue();
    text.value = p.value();
    text.unit = p.unit();
    text.unitName = p.unitName();
    text.names = &p.valueStrings();
    text.address = p.address();
    return text;
}

// Sets each --param through the unit's parameter tree, as a host would. An unknown name or a value
// the parameter cannot read is an error naming it.
std::string applyParameters(const render::RenderOptions& options, TZ1Unit& unit) {
    const auto& tree = unit.parameterTree();
    for (const auto& [name, text] : options.parameters) {
        plat::Parameter* parameter = nullptr;
        if (tree)
            for (plat::Parameter* p : tree->allParameters())
                if (p->identifier() == name) {
                    parameter = p;
                    break;
                }
        if (!parameter) return "--param: the unit has no parameter " + render::quotedText(name);
        const std::optional<float> value = parameterText(*parameter).valueFromText(text);
        if (!value) return "--param: " + render::quotedText(text) + " is not a value of " + render::quotedText(name);
        const plat::ParameterValue clamped = parameter->clampToRange(*value);
        if (clamped != *value)
            std::fprintf(stderr, "%s: --param: %s %s is outside %g to %g; using %g\n", kProgram, name.c_str(),
                         render::shownText(text).c_str(), static_cast<double>(parameter->minValue()),
                         static_cast<double>(parameter->maxValue()), static_cast<double>(clamped));
        parameter->setValue(clamped);
    }
    return {};
}

// Selects --preset-name from the unit's preset library, factory or user, and lets it sound at
// once: offline there is no half second to wait for the unmute. A preset whose stored state
// the unit refuses is an error with the reason.
std::string selectPreset(const render::RenderOptions& options, TZ1Unit& unit) {
    if (options.presetName.empty()) return {};
    const auto presets = unit.factoryPresets();
    if (std::none_of(presets.begin(), presets.end(),
                     [&](const plat::AudioUnitPreset& p) { return p.name == options.presetName; }))
        return "--preset-name: the unit has no preset " + render::quotedText(options.presetName) + " (see --list-presets)";
    const plat::FullStateResult selected = unit.selectPresetWithName(options.presetName);
    plat::MainQueue::main().runPending();
    unit.unmute();
    if (!selected.ok())
        return "--preset-name: " + render::quotedText(options.presetName) + " cannot be applied: " + selected.reason;
    return {};
}

// --preset FILE: restores the property list in FILE as the unit's full state, before any --param.
// A file that cannot be read, holds no dictionary or no whole state of the unit, or is a state
// the unit refuses is an error.
std::string applyStateFile(const std::string& path, TZ1Unit& unit) {
    if (path.empty()) return {};
    const plat::PlistReadResult read = plat::PropertyList::readFile(path);
    if (!read) {
        // The reason after the path, which is cut when long.
        std::string message = read.errorMessage();
        if (message.starts_with(path)) message = render::shownText(path) + message.substr(path.size());
        return "--preset: " + message;
    }
    const plat::PlistDictionary* state = read.value.asDictionary();
    if (!state) return "--preset: " + render::shownText(path) + " holds no dictionary";
    // A dictionary that is no whole state of the unit would restore nothing: refused, as an import is.
    if (const plat::FullStateResult whole = plat::AudioUnitBase::checkCompleteFullState(*state, &unit.componentDescription()); !whole.ok())
        return "--preset: " + render::shownText(path) + " is no state of this unit (" + whole.reason + ")";
    const plat::FullStateResult restored = unit.setFullState(*state);
    // The restore may queue main-thread work (reports); let it run before the render starts.
    plat::MainQueue::main().runPending();
    if (!restored.ok()) return "--preset: " + render::shownText(path) + " is no state of this unit (" + restored.reason + ")";
    return {};
}

// --save-state FILE: the unit's full state as an XML property list.
std::string stateBytes(TZ1Unit& unit, std::vector<std::uint8_t>& bytes) {
    plat::PlistWriteResult written = plat::PropertyList::write(plat::PlistValue(unit.fullState()));
    if (!written) return written.errorMessage();
    bytes = std::move(written.bytes);
    return {};
}

// --instrument and --seq-row: written into the unit's instrument before the render.
std::string applyInstrument(const render::RenderOptions& options, TZ1Unit& unit) {
    QXDSPInstrument* instrument = unit.instrument();
    if (!instrument && (!options.instrumentSettings.empty() || !options.seqRows.empty()))
        return "the unit has no instrument";
    for (const auto& [name, value] : options.instrumentSettings)
        if (auto error = render::applyInstrumentSetting(*instrument, name, value)) return *error;
    for (const render::SeqRowRequest& row : options.seqRows)
        if (auto error = render::applySeqRow(*instrument, row)) return *error;
    return {};
}

std::shared_ptr<TZ1Unit> makeUnit(std::string& error) {
    plat::ComponentRegistry& registry = plat::ComponentRegistry::shared();
    TZ1Unit::registerComponent(registry);
    const plat::ComponentRegistry::Instantiation made = registry.instantiate(TZ1Unit::kComponentDescription);
    auto unit = std::dynamic_pointer_cast<TZ1Unit>(made.unit);
    if (!unit) error = std::string("the unit could not be made (") + plat::audioStatusName(made.status) + ")";
    // --preset-name and the file's program changes select for this render only: the preset the
    // application starts with stays as it was.
    else unit->setRemembersSelections(false);
    return unit;
}

// --list-presets: the unit's preset list, one name a line, in its order.
int listPresets() {
    std::string error;
    const auto unit = makeUnit(error);
    if (!unit) return failWith(error);
    for (const plat::AudioUnitPreset& preset : unit->factoryPresets())
        std::printf("%s\n", render::escapedName(preset.name).c_str());
    plat::Diagnostics::drain();
    return 0;
}

// --list-params: every parameter of the unit's tree, one a line (identifier, display name, range,
// unit, the start-up value, the value names --param also takes and the address), then the instrument's own,
// which --instrument sets.
int listParams() {
    std::string error;
    const auto unit = makeUnit(error);
    if (!unit) return failWith(error);
    std::string text = render::parameterListingHeading() + "# the unit's parameters (--param)\n";
    if (const auto tree = unit->parameterTree())
        for (const plat::Parameter* p : tree->allParameters()) text += parameterText(*p).listingLine();
    if (QXDSPInstrument* instrument = unit->instrument()) {
        text += "# the instrument's parameters, arpeggiator and step sequencer included (--instrument)\n";
        for (const QXDSPParameter* p : render::instrumentParameters(*instrument))
            text += render::parameterText(*p).listingLine();
    }
    std::fputs(text.c_str(), stdout);
    plat::Diagnostics::drain();
    return 0;
}

// --voice: the file through an instrument with two voices of the named voice, with the same
// schedule, tempo and transport as the unit would get; --param, --instrument, --seq-row and
// --effect apply as they do to the unit.
int renderVoice(const render::RenderOptions& options, const render::StandardMidiFile& midi) {
    auto renderer = render::VoiceRenderer::make(options.voiceName, static_cast<float>(options.sampleRate),
                                                options.blockFrames);
    if (!renderer) return failWith("there is no voice '" + options.voiceName + "' (see --list-voices)");
    for (const auto& [name, text] : options.parameters) {
        std::string warning;
        if (auto error = renderer->setParameter(name, text, warning)) return failWith(*error);
        if (!warning.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, warning.c_str());
    }
    for (const auto& [name, value] : options.instrumentSettings)
        if (auto error = render::applyInstrumentSetting(renderer->instrument(), name, value)) return failWith(*error);
    for (const render::SeqRowRequest& row : options.seqRows)
        if (auto error = render::applySeqRow(renderer->instrument(), row)) return failWith(*error);
    render::EffectChain effects;
    if (auto error = render::EffectChain::build(options.effects, static_cast<float>(options.sampleRate),
                                                options.blockFrames, effects))
        return failWith(*error);

    const auto renderCall = [&](const render::RenderCall& call) -> std::string {
        std::string error = renderer->render(call);
        plat::Diagnostics::drain();
        if (!error.empty()) return error;
        effects.run(call.left, call.right, static_cast<int>(call.frames), call.bpm);
        return {};
    };
    const render::OfflineRenderResult result =
        render::OfflineRenderer::run(midi, options, renderCall, &render::InterruptGuard::stopRequested());
    plat::Diagnostics::drain();
    if (!result) return failWith(result.error);
    std::printf("%s\n", result.summaryLine(options.sampleRate).c_str());
    return 0;
}

// --list-params --voice NAME: the voice's and its instrument's parameters.
int listVoiceParams(const render::RenderOptions& options) {
    auto renderer = render::VoiceRenderer::make(options.voiceName, static_cast<float>(options.sampleRate),
                                                options.blockFrames);
    if (!renderer) return failWith("there is no voice '" + options.voiceName + "' (see --list-voices)");
    std::fputs(renderer->parameterListing().c_str(), stdout);
    plat::Diagnostics::drain();
    return 0;
}

// Without --verbose only the unit's error lines reach the terminal.
void quietDiagnostics() {
    plat::Diagnostics::setSink([](const std::string& text) {
        std::string lower(text);
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        if (lower.find("error") != std::string::npos || lower.find("erro:") != std::string::npos ||
            lower.find("warning") != std::string::npos)
            std::fputs(text.c_str(), stderr);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const render::RenderOptionsResult parsed = render::RenderOptions::parse(argc, argv);
    if (!parsed) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help'.\n", kProgram, parsed.error.c_str(), kProgram);
        return 2;
    }
    const render::RenderOptions& options = *parsed.options;
    if (options.showHelp) {
        std::fputs(render::RenderOptions::usage(kProgram).c_str(), stdout);
        return 0;
    }
    render::InterruptGuard::install();
    if (!options.verbose) quietDiagnostics();
    if (options.listVoices) {
        std::fputs(render::voiceListing().c_str(), stdout);
        return 0;
    }
    if (options.listParams) return options.voiceName.empty() ? listParams() : listVoiceParams(options);
    if (options.listPresets) return listPresets();
    if (options.listEffects) {
        std::fputs(render::effectListing().c_str(), stdout);
        return 0;
    }
    // Outputs that are one file, or an input, fail before anything is read or made.
    if (std::string error = render::OfflineRenderer::checkPaths(options); !error.empty()) return failWith(error);
    render::OfflineRenderer::recoverOutputs(options);

    render::MidiFileResult read = render::StandardMidiFile::readFile(options.inputPath);
    if (!read) return failWith(read.error);
    render::StandardMidiFile& midi = *read.file;
    if (options.tempo) midi.setFixedTempo(*options.tempo);
    if (!options.voiceName.empty()) return renderVoice(options, midi);

    // The main queue runs on a clock of rendered time, started before the unit schedules anything.
    plat::MainQueue::main().useVirtualClock();
    std::string made;
    auto unit = makeUnit(made);
    if (!unit) return failWith(made);
    if (std::string error = selectPreset(options, *unit); !error.empty()) return failWith(error);
    if (std::string error = applyStateFile(options.presetPath, *unit); !error.empty()) return failWith(error);
    if (std::string error = applyParameters(options, *unit); !error.empty()) return failWith(error);
    if (std::string error = applyInstrument(options, *unit); !error.empty()) return failWith(error);
    render::EffectChain effects;
    if (auto error = render::EffectChain::build(options.effects, static_cast<float>(options.sampleRate),
                                                options.blockFrames, effects))
        return failWith(*error);

    plat::OfflineHost::Config config;
    config.sampleRate = options.sampleRate;
    config.maximumFrames = static_cast<plat::FrameCount>(options.blockFrames);
    config.tempo = midi.bpmAt(0.0);
    // The program table reads every preset: built only when the file can select one.
    const bool changesProgram = std::any_of(midi.events.begin(), midi.events.end(), [](const render::MidiEvent& e) {
        return e.size > 0 && (e.bytes[0] & 0xF0) == 0xC0;
    });
    unit->setAwaitsProgramChanges(changesProgram);
    plat::OfflineHost host(unit, config);
    if (const plat::AudioStatus status = host.prepare(); status != plat::AudioError::NoError)
        return failWith(std::string("the unit could not be set up (") + plat::audioStatusName(status) + ")");

    plat::MainQueue& mainQueue = plat::MainQueue::main();
    // What the allocation queued goes first: the unit's program table, so a program change in the
    // file sounds on its frame from the first call on.
    mainQueue.runPending();
    const double rate = options.sampleRate;
    const auto renderCall = [&](const render::RenderCall& call) -> std::string {
        for (const render::ScheduledEvent& e : call.events)
            host.scheduleMIDI(static_cast<plat::EventSampleTime>(e.frame),
                              std::span<const std::uint8_t>(e.event.bytes.data(), e.event.size));
        host.setTempo(call.bpm);
        const plat::AudioStatus status = host.render(call.frames);
        plat::Diagnostics::drain();
        if (status != plat::AudioError::NoError)
            return std::string("render call failed (") + plat::audioStatusName(status) + ")";
        std::memcpy(call.left, host.channel(0), call.frames * sizeof(float));
        std::memcpy(call.right, host.channel(1), call.frames * sizeof(float));
        effects.run(call.left, call.right, static_cast<int>(call.frames), call.bpm);

        if (call.generated) {
            for (const plat::OfflineHost::MIDIOutput& m : host.midiOutput()) {
                render::MidiEvent e;
                e.seconds = static_cast<double>(m.sampleTime) / rate;
                e.size = static_cast<std::uint8_t>(std::min<std::size_t>(m.length, e.bytes.size()));
                std::copy_n(m.bytes.begin(), e.size, e.bytes.begin());
                call.generated->push_back(e);
            }
        }
        host.clearMIDIOutput();
        // What the unit queued for the main thread (reports, the selection a program change made)
        // runs between calls, and the main queue's clock keeps pace with the rendered time.
        mainQueue.runPending();
        mainQueue.advanceBy(static_cast<double>(call.frames) / rate);
        return {};
    };

    const render::OfflineRenderResult result = render::OfflineRenderer::run(
        midi, options, renderCall, &render::InterruptGuard::stopRequested(),
        [&unit](std::vector<std::uint8_t>& bytes) { return stateBytes(*unit, bytes); });
    plat::Diagnostics::drain();
    if (!result) return failWith(result.error);
    std::printf("%s\n", result.summaryLine(options.sampleRate).c_str());
    return 0;
}

// tessaryn-render: plays a Standard MIDI File through the product's audio unit offline, as a host
// would: the unit is instantiated from the component registry and driven by the offline host
// (transport playing from position 0, the file's tempo or --tempo as the musical context, events
// at their sample frames in render calls of --block frames); writes a 32-bit float stereo WAV file
// and, with --midi-out, the MIDI the unit generated. --preset applies a saved full state first,
// --save-state writes the unit's full state afterwards. --instrument and --seq-row set the
// instrument's arpeggiator and step sequencer (and any other global), --effect puts effects on
// the output.
#include "audiounit/TZ1Unit.h"
#include "engine/core/QXDSPInstrument.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/Parameter.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Diagnostics.h"
#include "tools/render/OfflineRenderer.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/StandardMidiFile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace {

constexpr const char* kProgram = "tessaryn-render";

std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

int failWith(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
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
        if (!parameter) return "--param: the unit has no parameter '" + name + "'";
        const std::optional<plat::ParameterValue> value = parameter->valueFromString(text);
        if (!value || !std::isfinite(*value))
            return "--param: '" + text + "' is not a value of '" + name + "'";
        parameter->setValue(*value);
    }
    return {};
}

// Selects --preset-name from the unit's preset library, factory or user, and lets it sound at
// once: offline there is no half second to wait for the unmute.
std::string selectPreset(const render::RenderOptions& options, TZ1Unit& unit) {
    if (options.presetName.empty()) return {};
    const auto presets = unit.factoryPresets();
    if (std::none_of(presets.begin(), presets.end(),
                     [&](const plat::AudioUnitPreset& p) { return p.name == options.presetName; }))
        return "--preset-name: the unit has no preset '" + options.presetName + "' (see --list-presets)";
    unit.setCurrentPresetWithName(options.presetName);
    plat::MainQueue::main().runPending();
    unit.unmute();
    return {};
}

// --preset FILE: restores the property list in FILE as the unit's full state, before any --param.
// A file that cannot be read, holds no dictionary or is a state the unit refuses is an error.
std::string applyStateFile(const std::string& path, TZ1Unit& unit) {
    if (path.empty()) return {};
    const plat::PlistReadResult read = plat::PropertyList::readFile(path);
    if (!read) return "--preset: " + read.errorMessage();
    const plat::PlistDictionary* state = read.value.asDictionary();
    if (!state) return "--preset: " + path + " holds no dictionary";
    const plat::FullStateResult restored = unit.setFullState(*state);
    // The restore may queue main-thread work (reports); let it run before the render starts.
    plat::MainQueue::main().runPending();
    if (!restored.ok()) return "--preset: " + path + " is no state of this unit (" + restored.reason + ")";
    return {};
}

// --save-state FILE: the unit's full state as an XML property list, replacing FILE whole.
std::string saveStateFile(const std::string& path, TZ1Unit& unit) {
    if (path.empty()) return {};
    const plat::PlistStatus written = plat::PropertyList::writeFile(path, plat::PlistValue(unit.fullState()));
    if (!written) return "--save-state: " + written.errorMessage();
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

// --list-presets: the unit's preset list, one name a line, in its order.
int listPresets() {
    plat::ComponentRegistry& registry = plat::ComponentRegistry::shared();
    TZ1Unit::registerComponent(registry);
    auto unit = std::dynamic_pointer_cast<TZ1Unit>(registry.instantiate(TZ1Unit::kComponentDescription).unit);
    if (!unit) return failWith("the unit could not be made");
    for (const plat::AudioUnitPreset& preset : unit->factoryPresets()) std::printf("%s\n", preset.name.c_str());
    plat::Diagnostics::drain();
    return 0;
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
    if (options.listPresets) return listPresets();
    if (options.listEffects) {
        std::fputs(render::effectListing().c_str(), stdout);
        return 0;
    }

    render::MidiFileResult read = render::StandardMidiFile::readFile(options.inputPath);
    if (!read) return failWith(read.error);
    render::StandardMidiFile& midi = *read.file;
    if (options.tempo) midi.setFixedTempo(*options.tempo);

    plat::ComponentRegistry& registry = plat::ComponentRegistry::shared();
    TZ1Unit::registerComponent(registry);
    const plat::ComponentRegistry::Instantiation made = registry.instantiate(TZ1Unit::kComponentDescription);
    auto unit = std::dynamic_pointer_cast<TZ1Unit>(made.unit);
    if (!unit) return failWith(std::string("the unit could not be made (") + plat::audioStatusName(made.status) + ")");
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
    plat::OfflineHost host(unit, config);
    if (const plat::AudioStatus status = host.prepare(); status != plat::AudioError::NoError)
        return failWith(std::string("the unit could not be set up (") + plat::audioStatusName(status) + ")");

    plat::MainQueue& mainQueue = plat::MainQueue::main();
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
        // What the unit queued for the main thread (reports, program changes) runs between calls.
        mainQueue.runPending();
        return {};
    };

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const render::OfflineRenderResult result = render::OfflineRenderer::run(midi, options, renderCall, &interrupted);
    plat::Diagnostics::drain();
    if (!result) return failWith(result.error);
    if (std::string error = saveStateFile(options.saveStatePath, *unit); !error.empty()) return failWith(error);
    std::printf("%s\n", result.summaryLine(options.sampleRate).c_str());
    return 0;
}

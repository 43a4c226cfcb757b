// tessaryn-render: plays a Standard MIDI File through the product's render kernel offline, as a
// host would (transport playing, the file's tempo or --tempo, events at their sample frames in
// render calls of --block frames), and writes a 32-bit float stereo WAV file.
#include "audiounit/TessarynDSPKernel.h"
#include "engine/core/QXDSPInstrument.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/runtime/Diagnostics.h"
#include "tools/render/OfflineRenderer.h"
#include "tools/render/RenderOptions.h"
#include "tools/render/StandardMidiFile.h"
#include "tools/render/WavWriter.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>

namespace {

constexpr const char* kProgram = "tessaryn-render";
constexpr int kTransportPlaying = 2;

std::atomic<bool> interrupted{false};

void onInterrupt(int) { interrupted.store(true, std::memory_order_relaxed); }

int failWith(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", kProgram, message.c_str());
    return 1;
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

    render::MidiFileResult read = render::StandardMidiFile::readFile(options.inputPath);
    if (!read) return failWith(read.error);
    render::StandardMidiFile& midi = *read.file;
    if (options.tempo) midi.setFixedTempo(*options.tempo);
    // Generated MIDI comes from the audio unit's MIDI output generator; the kernel alone makes none.
    if (!options.midiOutPath.empty())
        return failWith("--midi-out: the unit's MIDI output is not available in this build");

    TessarynDSPKernel kernel;
    kernel.init(render::WavWriter::kChannels, options.sampleRate, options.blockFrames);
    kernel.prepare(static_cast<float>(options.sampleRate), options.blockFrames);
    if (!kernel.instrument) return failWith("the unit could not be set up");
    kernel.instrument->transportState = kTransportPlaying;

    plat::FixedBufferList<2> output;
    plat::RenderEventListBuilder events;
    const auto renderCall = [&](const render::RenderCall& call) -> std::string {
        events.clear();
        for (const render::ScheduledEvent& e : call.events)
            events.midi(std::span<const std::uint8_t>(e.event.bytes.data(), e.event.size),
                        static_cast<plat::EventSampleTime>(e.frame));
        output[0].data = call.left;
        output[1].data = call.right;
        for (plat::BufferList::Buffer& buffer : output) buffer.byteSize = call.frames * plat::kBytesPerSample;
        kernel.setBuffers(nullptr, &output);
        kernel.tempo = static_cast<float>(call.bpm);
        kernel.instrument->hostSampleTime = static_cast<double>(call.startFrame);
        const auto timestamp = plat::RenderTimestamp::atSample(static_cast<double>(call.startFrame));
        const plat::AudioStatus status = kernel.processWithEvents(&timestamp, call.frames, events.head());
        plat::Diagnostics::drain();
        if (status != plat::AudioError::NoError)
            return std::string("render call failed (") + plat::audioStatusName(status) + ")";
        return {};
    };

    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    const render::OfflineRenderResult result = render::OfflineRenderer::run(midi, options, renderCall, &interrupted);
    if (!result) return failWith(result.error);
    std::printf("%s\n", result.summaryLine(options.sampleRate).c_str());
    return 0;
}

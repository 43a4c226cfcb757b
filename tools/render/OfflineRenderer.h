// The host side of an offline render: plays a MIDI file's events through a unit's render
// function in calls of the chosen block size, measures the output, and writes the WAV file
// (and the unit's generated MIDI and full state when asked). Every output is checked and opened
// before the first call and all are put in place together after the last call succeeded:
// either every output is replaced or none is, and a failure leaves the previous files. The staged
// files are listed with InterruptGuard while the render runs, so a signal that ends the program
// removes them too.
#pragma once

#include "tools/render/RenderOptions.h"
#include "tools/render/RenderSchedule.h"
#include "tools/render/RenderSummary.h"
#include "tools/render/StandardMidiFile.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace render {

// One render call as the unit sees it: the events of the call at absolute sample frames, the
// tempo in force at its start, and two buffers of `frames` samples to fill.
struct RenderCall {
    std::uint64_t startFrame = 0;
    std::uint32_t frames = 0;
    double bpm = StandardMidiFile::kDefaultBpm;
    std::span<const ScheduledEvent> events;
    float* left = nullptr;
    float* right = nullptr;
    // The MIDI the unit generated in this call, timed in seconds from the start of the render.
    std::vector<MidiEvent>* generated = nullptr;
};

struct OfflineRenderResult {
    std::string error;  // empty on success
    RenderSummary summary;
    double renderSeconds = 0.0;  // wall time spent inside the render function

    explicit operator bool() const noexcept { return error.empty(); }
    std::string summaryLine(double sampleRate) const { return summary.line(sampleRate, renderSeconds); }
};

class OfflineRenderer {
public:
    // Returns an error text to stop the render, empty to go on.
    using RenderFunction = std::function<std::string(const RenderCall& call)>;
    // The bytes of --save-state's file, asked for once after the last call; returns an error
    // text, empty on success.
    using StateFunction = std::function<std::string(std::vector<std::uint8_t>& bytes)>;

    // Uses the options' rate, block, tail and paths; the file's times should already reflect
    // any --tempo. stop, when given and set, ends the render as a failure between calls. With
    // options.saveStatePath set, state gives that file's bytes.
    static OfflineRenderResult run(const StandardMidiFile& midi, const RenderOptions& options,
                                   const RenderFunction& render, const std::atomic<bool>* stop = nullptr,
                                   const StateFunction& state = {});
    // An error when two outputs, or an output and an input, of the options are one file.
    static std::string checkPaths(const RenderOptions& options);
    // Makes the outputs one whole set again after a render killed while it put them in place (the
    // previous set or the new one) and removes the staging files such a render left. run() does
    // it first; a program calls it before anything can fail, so a run that stops early (an input
    // it cannot read) leaves whole outputs too.
    static void recoverOutputs(const RenderOptions& options);
};

}  // namespace render

/*
 * Renders a MIDI file block by block through a callback and writes the WAV, with the generated
 * MIDI and the instrument state as optional further outputs. The order is fixed: check paths and
 * limits, open and stage each output, render, fill the remaining outputs, then commit them
 * together. A failure at any point returns early with an error text, before or instead of the
 * commit. The stop flag is polled between blocks and again just before the commit.
 */
#include "tools/render/OfflineRenderer.h"

#include "platform/foundation/StagedFile.h"
#include "tools/render/InterruptGuard.h"
#include "tools/render/OutputPaths.h"
#include "tools/render/WavWriter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

namespace render {

namespace {

std::string secondsText(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

// Appends a note-off at `seconds` for every generated note still sounding there: a note-on left
// without its note-off would hold at the receiver for ever. A note-on of velocity 0 is a note-off.
void endSoundingNotes(std::vector<MidiEvent>& events, double seconds) {
    // The last event of a note decides whether it still sounds, so the events must be in time
    // order first. The sort is stable because a note-off and a new note-on at the same time mean
    // something else when swapped.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.seconds < b.seconds; });
    std::array<bool, 16 * 128> sounding{};
    for (const MidiEvent& e : events) {
        const int type = e.bytes[0] & 0xF0;
        // Skips whatever is not a complete note message. A note number above 127 would land in the
        // next channel's entries or, on the last channel, past the array.
        if (e.size < 3 || (type != 0x80 && type != 0x90) || e.bytes[1] > 127) continue;
        // The index is channel * 128 + note: bytes 0x91, 60, 100 set entry 1 * 128 + 60 = 188. The
        // loop below turns 188 back into 0x81 and 60.
        sounding[static_cast<std::size_t>((e.bytes[0] & 0x0F) * 128 + e.bytes[1])] = type == 0x90 && e.bytes[2] != 0;
    }
    for (std::size_t i = 0; i < sounding.size(); ++i) {
        if (!sounding[i]) continue;
        MidiEvent off;
        off.seconds = seconds;
        off.bytes = {static_cast<std::uint8_t>(0x80 | (i / 128)), static_cast<std::uint8_t>(i % 128), 0};
        off.size = 3;
        events.push_back(off);
    }
}

}  // namespace

// Passes the outputs, then the inputs, then the one pair that may name the same file. An empty
// result means there is no conflict.
std::string OfflineRenderer::checkPaths(const RenderOptions& options) {
    // Saving the state over the state file just applied updates it: the file was read whole.
    return OutputPaths::check({{"OUTPUT.wav", options.outputPath},
                               {"--midi-out", options.midiOutPath},
                               {"--save-state", options.saveStatePath}},
                              {{"INPUT.mid", options.inputPath}, {"--preset", options.presetPath}},
                              {{"--save-state", "--preset"}});
}

void OfflineRenderer::recoverOutputs(const RenderOptions& options) {
    // A live render's staging files stay.
    for (const std::string* path : {&options.outputPath, &options.midiOutPath, &options.saveStatePath})
        if (!path->empty()) {
            const std::filesystem::path p(*path);
            // A bare file name has no parent path, so its folder is given as ".": "out.wav" gives
            // "." and "out.wav", while "a/out.wav" gives "a" and "out.wav".
            plat::StagedFile::removeStale(p.has_parent_path() ? p.parent_path().string() : ".", p.filename().string());
        }
}

OfflineRenderResult OfflineRenderer::run(const StandardMidiFile& midi, const RenderOptions& options,
                                         const RenderFunction& render, const std::atomic<bool>* stop,
                                         const StateFunction& state) {
    OfflineRenderResult result;
    if (std::string error = checkPaths(options); !error.empty()) {
        result.error = std::move(error);
        return result;
    }
    const double rate = options.sampleRate;
    const double seconds = midi.endSeconds() + options.tailSeconds;
    // Written as a negated "less than" so that a length that is not a number is refused too. The
    // product is the frame count: 10 s at 48000 Hz are 480000 frames.
    if (!(seconds * rate < static_cast<double>(WavWriter::kMaxFrames))) {
        result.error = "cannot write '" + options.outputPath + "': " + secondsText(seconds) +
                       " is longer than a WAV file can hold at " + std::to_string(options.sampleRate) + " Hz";
        return result;
    }
    // Has to come before the schedule and the buffers, which take the block size as an unsigned
    // number. A rate of 0 passes the length test above as 0 frames and is caught here.
    if (options.blockFrames < 1 || options.blockFrames > RenderOptions::kMaxBlockFrames || rate <= 0.0) {
        result.error = "block size or sample rate out of range";
        return result;
    }

    // The schedule knows the length before the first call: a FIFO's WAV header holds it.
    RenderSchedule schedule(midi.events, rate, static_cast<std::uint32_t>(options.blockFrames), options.tailSeconds,
                            midi.endSeconds());

    // Every output is opened first, so an unwritable path fails before any rendering. Each
    // staged file is listed for the signal handler as it is made, with no signal in between.
    InterruptGuard::Staged staged;
    // A file without a temporary path leaves nothing for a signal to remove. The result of add is
    // not used: a path that does not fit the list is rendered all the same.
    const auto stage = [&staged](const plat::StagedFile& file) {
        if (!file.temporaryPath().empty()) staged.add(file.temporaryPath());
    };
    recoverOutputs(options);
    // The three output objects are declared after staged and so are destroyed before it, while
    // their paths are still listed.
    WavWriter wav;
    std::optional<plat::StagedFile> midiOut;
    std::optional<plat::StagedFile> stateOut;
    {
        // A signal that arrives in this scope stays pending until the scope ends, and the handler
        // then finds the paths staged so far.
        const InterruptGuard::Blocked blocked;
        if (!wav.open(options.outputPath, options.sampleRate, schedule.totalFrames())) {
            result.error = wav.error();
            return result;
        }
        stage(wav.stagedFile());
        // emplace makes the object only when a path was given, so from here on an engaged optional
        // means that this output was asked for. It stays engaged when open fails, which lets the
        // error be read from it.
        if (!options.midiOutPath.empty() && !midiOut.emplace().open(options.midiOutPath)) {
            result.error = midiOut->error();
            return result;
        }
        if (midiOut) stage(*midiOut);
        if (!options.saveStatePath.empty() && !stateOut.emplace().open(options.saveStatePath)) {
            result.error = "--save-state: " + stateOut->error();
            return result;
        }
        if (stateOut) stage(*stateOut);
    }
    // Without a stop flag the render cannot be interrupted this way. Relaxed order is enough
    // because no other data is read on the strength of the flag.
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };

    const auto blockFrames = static_cast<std::uint32_t>(options.blockFrames);
    std::vector<float> left(blockFrames), right(blockFrames);
    // Never cleared between blocks: each call gets the same vector, so what the callback appends
    // gathers for the whole render.
    std::vector<MidiEvent> generated;
    std::chrono::steady_clock::duration renderTime{};
    RenderSchedule::Block block;
    TempoCursor tempo(midi);
    while (schedule.next(block)) {
        if (stopped()) {
            result.error = "interrupted; no output written";
            return result;
        }
        RenderCall call;
        call.startFrame = block.startFrame;
        call.frames = block.frames;
        // One tempo holds for the whole call, the one at the block's first frame: frame 24000 at
        // 48000 Hz asks for the tempo at 0.5 s.
        call.bpm = tempo.bpmAt(static_cast<double>(block.startFrame) / rate);
        call.events = block.events;
        call.left = left.data();
        call.right = right.data();
        call.generated = &generated;

        // Only the callback is timed, so the summary and the file writing do not count as render
        // time.
        const auto started = std::chrono::steady_clock::now();
        std::string error = render(call);
        renderTime += std::chrono::steady_clock::now() - started;
        if (!error.empty()) {
            result.error = std::move(error);
            return result;
        }
        result.summary.add(left.data(), right.data(), block.frames);
        if (!wav.write(left.data(), right.data(), block.frames)) {
            result.error = wav.error();
            return result;
        }
    }
    result.renderSeconds = std::chrono::duration<double>(renderTime).count();

    if (midiOut) {
        // at the render's last frame
        const std::uint64_t frames = schedule.totalFrames();
        // The test for 0 keeps the unsigned subtraction from wrapping in an empty render. With
        // 48000 frames at 48000 Hz the note-offs fall at 47999 / 48000 s, just inside the audio.
        endSoundingNotes(generated, static_cast<double>(frames > 0 ? frames - 1 : 0) / rate);
        std::string error;
        // The encoder is given a single tempo, the input's at time 0, whatever tempo changes the
        // input has later.
        const auto bytes = StandardMidiFile::encode(generated, midi.bpmAt(0.0), error);
        if (!bytes) {
            result.error = "cannot write '" + options.midiOutPath + "': " + error;
            return result;
        }
        if (!midiOut->write(*bytes)) {
            result.error = midiOut->error();
            return result;
        }
    }
    if (stateOut) {
        std::vector<std::uint8_t> bytes;
        // Called after the last block, so the saved state is the one the render ends with. A
        // missing callback is an error here, because the user asked for the file.
        std::string error = state ? state(bytes) : std::string("no state to save");
        if (!error.empty()) {
            result.error = "--save-state: " + error;
            return result;
        }
        if (!stateOut->write(bytes)) {
            result.error = "--save-state: " + stateOut->error();
            return result;
        }
    }
    // The WAV has to be closed without error before its staged file joins the commit below.
    if (!wav.close()) {
        result.error = wav.error();
        return result;
    }
    // A signal now has removed the staged files already: report it as the interruption it is.
    if (stopped()) {
        result.error = "interrupted; no output written";
        return result;
    }
    // The WAV is in every commit, the other two only when asked for. The pointers borrow the local
    // objects, which outlive the call.
    std::vector<plat::StagedFile*> outputs{&wav.stagedFile()};
    if (midiOut) outputs.push_back(&*midiOut);
    if (stateOut) outputs.push_back(&*stateOut);
    if (std::string error; !plat::StagedFile::commitAll(outputs, error)) {
        // A signal during the renames removed a staged file: the set was put back, as interrupted.
        result.error = stopped() ? std::string("interrupted; no output written") : std::move(error);
        return result;
    }
    return result;
}

}  // namespace render

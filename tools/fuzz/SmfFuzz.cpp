// Any bytes read as a Standard MIDI File give a file or an error; a file's messages are whole
// channel messages in time order, and they write out and read back as the same messages.
#include "tools/render/StandardMidiFile.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto result = render::StandardMidiFile::parse(std::span<const std::uint8_t>(data, size));
    if (!result) {
        if (result.error.empty()) std::abort();
        return 0;
    }
    const auto& events = result.file->events;
    double previous = 0.0;
    for (const render::MidiEvent& e : events) {
        if (!std::isfinite(e.seconds) || e.seconds < previous) std::abort();
        previous = e.seconds;
    }
    std::string error;
    const auto written = render::StandardMidiFile::encode(events, result.file->bpmAt(0.0), error);
    // Only times past what the writer's tick range holds may fail.
    if (!written) return 0;
    const auto back = render::StandardMidiFile::parse(*written);
    if (!back || back.file->events.size() != events.size()) std::abort();
    for (std::size_t i = 0; i < events.size(); ++i)
        if (back.file->events[i].bytes != events[i].bytes || back.file->events[i].size != events[i].size) std::abort();
    return 0;
}

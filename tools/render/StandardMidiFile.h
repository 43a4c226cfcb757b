// Standard MIDI Files for the offline renderer. The reader is strict: a malformed or truncated
// file is rejected whole with a message naming the track and byte offset, and nothing is read
// past the end of a chunk. All tracks merge into one time-ordered list of channel messages
// timed in seconds through the tempo map; tempo changes on any track apply to all. The writer
// makes a format 0 file for the MIDI a render generated.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace render {

// One channel message (2 or 3 bytes) at its place in the file.
struct MidiEvent {
    double seconds = 0.0;
    std::uint64_t tick = 0;
    std::array<std::uint8_t, 3> bytes{};
    std::uint8_t size = 0;
};

struct TempoChange {
    std::uint64_t tick = 0;
    double seconds = 0.0;
    double secondsPerQuarter = 0.5;

    double bpm() const noexcept { return 60.0 / secondsPerQuarter; }
};

struct MidiFileResult;

class StandardMidiFile {
public:
    // Far above any real song; bounds what a hostile file can make the reader allocate.
    static constexpr std::size_t kMaxFileBytes = std::size_t{8} << 20;
    // How long a FIFO given as input may stay without a writer before it is refused; a connected
    // writer is waited for. Checked this often.
    static constexpr int kFifoWaitMilliseconds = 1000;
    static constexpr int kFifoPollMilliseconds = 20;
    static constexpr double kDefaultBpm = 120.0;
    static constexpr int kWriteTicksPerQuarter = 960;

    // Parses a whole file image. System exclusive and meta events other than tempo and end of
    // track are skipped; chunks other than MThd and MTrk are skipped as the format allows.
    static MidiFileResult parse(std::span<const std::uint8_t> bytes);
    static MidiFileResult readFile(const std::string& path);

    // A format 0 file: one track with a tempo meta event at tick 0 and the messages with delta
    // times at kWriteTicksPerQuarter, in time order. Fails for a bad tempo, a message that is not
    // a whole channel message, a negative or non-finite time, or a time past the format's reach.
    static std::optional<std::vector<std::uint8_t>> encode(std::span<const MidiEvent> events, double bpm,
                                                           std::string& error);
    // Writes encode()'s bytes through a temporary file, so a failure leaves no file behind.
    static bool writeFile(const std::string& path, std::span<const MidiEvent> events, double bpm, std::string& error);

    // Plays the file at one tempo instead of its own: ticks are musical time, so events are
    // retimed, as a host plays a file at the host's tempo. SMPTE-timed files keep their times.
    void setFixedTempo(double bpm);

    // Tempo in force at a time, in beats per minute (120 before the first tempo change).
    double bpmAt(double seconds) const;
    // Time of the last channel message, 0 without any.
    double lastEventSeconds() const noexcept { return events.empty() ? 0.0 : events.back().seconds; }
    // Where the song ends: the last channel message or the latest end of track, whichever is later.
    double endSeconds() const noexcept { return std::max(lastEventSeconds(), endOfTrackSeconds); }

    int format = 0;
    int trackCount = 0;
    int ticksPerQuarter = 0;       // 0 with SMPTE timing
    int smpteFramesPerSecond = 0;  // 24, 25, 29 (29.97 drop frame) or 30; 0 with metrical timing
    int ticksPerFrame = 0;
    std::vector<MidiEvent> events;
    // Ordered by tick; at equal ticks the later one (by track, then within it) holds.
    std::vector<TempoChange> tempoMap;
    std::uint64_t endTick = 0;        // the latest end-of-track meta event
    double endOfTrackSeconds = 0.0;   // its time

private:
    void computeTimes();
    double secondsForTick(std::uint64_t tick, const TempoChange* segment) const;
};

// Reads a file's tempo map at times that mostly move forward, as a render does call by call:
// each lookup walks on from the last one, so a whole render costs one pass over the map however
// many tempo changes it holds. A time before the last one starts the walk from the beginning.
class TempoCursor {
public:
    explicit TempoCursor(const StandardMidiFile& file) : map_(&file.tempoMap) {}
    // As StandardMidiFile::bpmAt.
    double bpmAt(double seconds);

private:
    const std::vector<TempoChange>* map_;
    std::size_t next_ = 0;  // first change not yet passed
    double last_ = 0.0;
};

struct MidiFileResult {
    std::optional<StandardMidiFile> file;
    std::string error;

    explicit operator bool() const noexcept { return file.has_value(); }
};

}  // namespace render

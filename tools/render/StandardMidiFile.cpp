/*
 * Reads a Standard MIDI File into one time-ordered list of channel messages with times in seconds,
 * and writes such a list back as a single-track file. Reading goes from readFile to parse, which
 * checks the header, lets readTrack append each track with absolute ticks, sorts the merged lists
 * and has computeTimes turn ticks into seconds through the tempo map. The tempo lookups rely on
 * those computed times. Writing goes from writeFile to encode, which places events by their
 * seconds and ignores their ticks.
 */
#include "tools/render/StandardMidiFile.h"

#include "platform/foundation/StagedFile.h"
#include "tools/render/InterruptGuard.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace render {

namespace {

constexpr std::uint8_t kMetaEvent = 0xFF;
constexpr std::uint8_t kMetaEndOfTrack = 0x2F;
constexpr std::uint8_t kMetaTempo = 0x51;
constexpr std::uint8_t kSysEx = 0xF0;
constexpr std::uint8_t kSysExEscape = 0xF7;
constexpr std::uint32_t kMaxVariableLength = 0x0FFFFFFF;  // four 7-bit groups
constexpr std::uint32_t kMaxTempoMicroseconds = 0xFFFFFF;  // 24-bit field
// Bounds the tempo restatements that bridge long gaps to a few thousand.
constexpr double kMaxWriteTicks = 4096.0 * kMaxVariableLength;

std::string hexByte(std::uint8_t b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", b);
    return text;
}

// Data bytes that follow a channel status.
int dataBytesFor(std::uint8_t status) {
    // The low four bits are the channel and do not affect the length: 0xC5 (program change) takes
    // one data byte, 0x93 (note on) takes two. The result is meaningful only for statuses 0x80 to
    // 0xEF.
    const std::uint8_t kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Bounds-checked reading over the whole file image; the first failure sticks and later reads
// return zeros, so callers check once per step.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    std::size_t position() const noexcept { return pos_; }
    // Gives 0 rather than a wrapped huge number when the position is already past the given end.
    std::size_t remaining(std::size_t end) const noexcept { return end > pos_ ? end - pos_ : 0; }
    bool failed() const noexcept { return !error_.empty(); }
    const std::string& error() const noexcept { return error_; }

    // Returns false so that a caller can report and leave in one statement. The context in force
    // at the first failure becomes part of the message, so it has to be set before the reads it
    // describes.
    bool fail(const std::string& message) {
        if (error_.empty()) error_ = context_ + message;
        return false;
    }
    void setContext(std::string context) { context_ = std::move(context); }

    // Each read takes its own limit, so a track cannot run into the chunk after it. Only that
    // limit is checked here, so it must not exceed the size of the file image.
    std::uint8_t peek(std::size_t end) {
        if (pos_ >= end) {
            fail("unexpected end of data at byte " + std::to_string(pos_));
            return 0;
        }
        return bytes_[pos_];
    }
    std::uint8_t byte(std::size_t end) {
        const std::uint8_t b = peek(end);
        if (!failed()) ++pos_;
        return b;
    }
    std::uint32_t bigEndian(std::size_t count, std::size_t end) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < count && !failed(); ++i) value = value << 8 | byte(end);
        return value;
    }
    // A variable-length quantity: at most four bytes, seven bits each, high bit set on all but
    // the last.
    std::uint32_t variableLength(std::size_t end) {
        const std::size_t start = pos_;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte(end);
            if (failed()) return 0;
            // Earlier groups move up as each new one arrives: the bytes 0x81 0x48 give 1, then 1 *
            // 128 + 72 = 200.
            value = value << 7 | (b & 0x7F);
            if (!(b & 0x80)) return value;
        }
        fail("variable-length quantity longer than 4 bytes at byte " + std::to_string(start));
        return 0;
    }
    // On a mismatch the position stays put, which lets parse step over the name of an unknown
    // chunk itself.
    bool tag(const char (&name)[5], std::size_t end) {
        if (remaining(end) < 4 || std::memcmp(bytes_.data() + pos_, name, 4) != 0) return false;
        pos_ += 4;
        return true;
    }
    // Does no bounds check of its own; a caller must already know that this many bytes remain.
    void skip(std::size_t count) { pos_ += count; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    std::string context_;
    std::string error_;
};

// Refers to the lists of the file being built, so successive tracks append to the same vectors and
// share one end tick.
struct TrackOutput {
    std::vector<MidiEvent>& events;
    std::vector<TempoChange>& tempos;
    std::uint64_t& endTick;  // the latest end of track so far
};

// Reads one MTrk body, [reader position, end), appending its messages and tempo changes with
// absolute ticks.
bool readTrack(ByteReader& r, std::size_t end, TrackOutput out) {
    std::uint64_t tick = 0;
    std::uint8_t running = 0;
    bool ended = false;
    while (r.position() < end) {
        if (ended) return r.fail("data after end of track at byte " + std::to_string(r.position()));
        // A failure here needs no test of its own: the peek below does not clear it, and the check
        // after the peek catches both.
        tick += r.variableLength(end);
        const std::size_t at = r.position();
        const std::uint8_t first = r.peek(end);
        if (r.failed()) return false;

        std::uint8_t status = first;
        if (first & 0x80) {
            r.skip(1);
        } else if (running) {
            // The byte was only peeked at, so it is read again below as the first data byte. In 90
            // 3C 40 00 3C 00 the second event has delta 0 and no status, and reuses 0x90 with data
            // 3C 00.
            status = running;
        } else {
            return r.fail("data byte " + hexByte(first) + " at byte " + std::to_string(at) +
                          " with no running status");
        }

        if (status < 0xF0) {
            running = status;
            MidiEvent event;
            event.tick = tick;
            event.bytes[0] = status;
            const int n = dataBytesFor(status);
            for (int i = 1; i <= n; ++i) {
                const std::size_t dataAt = r.position();
                const std::uint8_t b = r.byte(end);
                if (r.failed()) return false;
                if (b & 0x80)
                    return r.fail("data byte expected at byte " + std::to_string(dataAt) + ", found " + hexByte(b));
                event.bytes[static_cast<std::size_t>(i)] = b;
            }
            // The size includes the status byte: 3 for a note on, 2 for a program change.
            event.size = static_cast<std::uint8_t>(n + 1);
            out.events.push_back(event);
        } else if (status == kSysEx || status == kSysExEscape) {
            // System exclusive and meta events cancel running status.
            running = 0;
            const std::uint32_t length = r.variableLength(end);
            if (r.failed()) return false;
            if (length > r.remaining(end))
                return r.fail("system exclusive event at byte " + std::to_string(at) + " declares " +
                              std::to_string(length) + " bytes, " + std::to_string(r.remaining(end)) + " remain");
            // The contents are stepped over; system exclusive data does not appear among the
            // events.
            r.skip(length);
        } else if (status == kMetaEvent) {
            running = 0;
            const std::uint8_t type = r.byte(end);
            const std::uint32_t length = r.variableLength(end);
            if (r.failed()) return false;
            if (type & 0x80) return r.fail("meta event type " + hexByte(type) + " at byte " + std::to_string(at));
            if (length > r.remaining(end))
                return r.fail("meta event at byte " + std::to_string(at) + " declares " + std::to_string(length) +
                              " bytes, " + std::to_string(r.remaining(end)) + " remain");
            if (type == kMetaEndOfTrack) {
                if (length != 0) return r.fail("end of track at byte " + std::to_string(at) + " has data");
                ended = true;
                // Tracks may end at different ticks, and the latest one sets the length of the
                // file.
                out.endTick = std::max(out.endTick, tick);
            } else if (type == kMetaTempo) {
                if (length != 3)
                    return r.fail("tempo event at byte " + std::to_string(at) + " has " + std::to_string(length) +
                                  " bytes, expected 3");
                // The bytes 07 A1 20 are 500000 microseconds, stored as 0.5 seconds per quarter
                // note. The change's own time stays 0 until computeTimes fills it in, since
                // earlier changes may still come from other tracks.
                const std::uint32_t microseconds = r.bigEndian(3, end);
                // A tempo of zero would stop time, putting the ticks after it at a single instant.
                if (microseconds == 0) return r.fail("tempo of 0 microseconds per quarter at byte " + std::to_string(at));
                out.tempos.push_back(TempoChange{tick, 0.0, microseconds / 1.0e6});
            } else {
                r.skip(length);
            }
        } else {
            return r.fail("status " + hexByte(status) + " at byte " + std::to_string(at) +
                          " is not allowed in a MIDI file");
        }
    }
    if (!ended) return r.fail("missing end of track");
    return true;
}

// Writes the low count bytes of the value, highest first: 480 with a count of 2 gives 01 E0. Bits
// above those bytes are dropped.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void appendVariableLength(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t groups[4];
    int n = 0;
    // Groups are collected lowest first and written in reverse: 200 splits into 0x48 and 1, and
    // comes out as 0x81 0x48. The body runs at least once, so 0 still yields one byte. Values
    // above kMaxVariableLength would lose their high bits, so encode splits longer gaps
    // beforehand.
    do {
        groups[n++] = value & 0x7F;
        value >>= 7;
    } while (value && n < 4);
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(groups[i] | (i > 0 ? 0x80 : 0)));
}

// Writes the event without a delta time; the caller must have appended one just before.
void appendTempo(std::vector<std::uint8_t>& out, std::uint32_t microseconds) {
    for (std::uint8_t b : {kMetaEvent, kMetaTempo, std::uint8_t{3}}) out.push_back(b);
    appendBigEndian(out, microseconds, 3);
}

// Guards encode against events that would corrupt the track: the size must match the status
// exactly, and a data byte with its high bit set would be read back as a status.
bool isWholeChannelMessage(const MidiEvent& e) {
    if (e.bytes[0] < 0x80 || e.bytes[0] >= 0xF0) return false;
    if (e.size != 1 + dataBytesFor(e.bytes[0])) return false;
    for (int i = 1; i < e.size; ++i)
        if (e.bytes[static_cast<std::size_t>(i)] & 0x80) return false;
    return true;
}

}  // namespace

// The result receives a file only at the very end; each earlier return carries an error and none
// of the partly read data.
MidiFileResult StandardMidiFile::parse(std::span<const std::uint8_t> bytes) {
    MidiFileResult result;
    if (bytes.size() > kMaxFileBytes) {
        result.error = "file of " + std::to_string(bytes.size()) + " bytes is larger than the " +
                       std::to_string(kMaxFileBytes >> 20) + " MiB a MIDI file may have";
        return result;
    }
    ByteReader r(bytes);
    const std::size_t end = bytes.size();
    if (!r.tag("MThd", end)) {
        result.error = "not a Standard MIDI File (no MThd header)";
        return result;
    }
    r.setContext("header: ");
    const std::uint32_t headerLength = r.bigEndian(4, end);
    if (r.failed()) {
        result.error = r.error();
        return result;
    }
    // Longer headers may carry fields of later versions, which are skipped.
    if (headerLength < 6 || headerLength > r.remaining(end)) {
        result.error = "header: chunk declares " + std::to_string(headerLength) + " bytes, expected 6 and at most " +
                       std::to_string(r.remaining(end)) + " remain";
        return result;
    }
    // Fixed from the declared length, so the tracks are found correctly even when the header is
    // longer than the six bytes used here.
    const std::size_t headerEnd = r.position() + headerLength;
    StandardMidiFile file;
    file.format = static_cast<int>(r.bigEndian(2, headerEnd));
    file.trackCount = static_cast<int>(r.bigEndian(2, headerEnd));
    const std::uint32_t division = r.bigEndian(2, headerEnd);
    r.skip(headerEnd - r.position());

    if (file.format == 2) {
        result.error = "format 2 (independent sequences) is not supported";
        return result;
    }
    if (file.format != 0 && file.format != 1) {
        result.error = "unknown format " + std::to_string(file.format);
        return result;
    }
    if (file.trackCount == 0) {
        result.error = "no tracks";
        return result;
    }
    if (file.format == 0 && file.trackCount != 1) {
        result.error = "format 0 declares " + std::to_string(file.trackCount) + " tracks, expected 1";
        return result;
    }
    if (division & 0x8000) {
        // SMPTE timing: the high byte is minus the frame rate, the low byte ticks per frame.
        const int rate = -static_cast<int>(static_cast<std::int8_t>(division >> 8));
        if (rate != 24 && rate != 25 && rate != 29 && rate != 30) {
            result.error = "SMPTE timing with " + std::to_string(rate) + " frames per second";
            return result;
        }
        file.smpteFramesPerSecond = rate;
        file.ticksPerFrame = static_cast<int>(division & 0xFF);
        if (file.ticksPerFrame == 0) {
            result.error = "SMPTE timing with 0 ticks per frame";
            return result;
        }
    } else {
        file.ticksPerQuarter = static_cast<int>(division);
        if (file.ticksPerQuarter == 0) {
            result.error = "division of 0 ticks per quarter note";
            return result;
        }
    }

    int found = 0;
    // Only track chunks count towards the declared number. Other chunks are stepped over, and
    // bytes after the last declared track are not examined.
    while (found < file.trackCount) {
        const std::size_t at = r.position();
        // A chunk needs at least eight bytes, four of name and four of length.
        if (r.remaining(end) < 8) {
            result.error = "header declares " + std::to_string(file.trackCount) + " tracks, found " +
                           std::to_string(found) + " (file ends at byte " + std::to_string(end) + ")";
            return result;
        }
        const bool isTrack = r.tag("MTrk", end);
        if (!isTrack) r.skip(4);
        r.setContext(isTrack ? "track " + std::to_string(found + 1) + ": " : "chunk at byte " + std::to_string(at) + ": ");
        const std::uint32_t length = r.bigEndian(4, end);
        if (length > r.remaining(end)) {
            r.fail("chunk declares " + std::to_string(length) + " bytes, " + std::to_string(r.remaining(end)) +
                   " remain");
            result.error = r.error();
            return result;
        }
        const std::size_t chunkEnd = r.position() + length;
        if (!isTrack) {
            r.skip(length);
            continue;
        }
        // The chunk's end is the limit for reads inside the track, so a malformed event fails
        // there instead of taking bytes from the next chunk.
        if (!readTrack(r, chunkEnd, TrackOutput{file.events, file.tempoMap, file.endTick})) {
            result.error = r.error();
            return result;
        }
        ++found;
    }

    // Appended track by track, so a stable sort keeps track order among equal ticks.
    const auto byTick = [](const auto& a, const auto& b) { return a.tick < b.tick; };
    std::stable_sort(file.events.begin(), file.events.end(), byTick);
    std::stable_sort(file.tempoMap.begin(), file.tempoMap.end(), byTick);
    // Has to follow both sorts, because it walks the events and the tempo map forward together.
    file.computeTimes();
    result.file = std::move(file);
    return result;
}

MidiFileResult StandardMidiFile::readFile(const std::string& path) {
    MidiFileResult result;
    const auto fail = [&](const std::string& why, int err) {
        result.error = "cannot read '" + path + "'" + (why.empty() ? "" : ": " + why);
        if (err != 0) result.error += std::string(" (") + std::strerror(err) + ")";
        return result;
    };
    // Opened without waiting: a FIFO no program writes to would otherwise hold the program for ever.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return fail("", errno);
    // Closes the descriptor on each of the many returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail("", errno);
    if (S_ISDIR(st.st_mode)) return fail("it is a folder", 0);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[65536];
    if (S_ISFIFO(st.st_mode)) {
        // A read without waiting tells a connected writer (nothing yet: EAGAIN) from none (end of
        // file): the wait is for a writer to connect; one that is connected is read however long
        // its first byte takes.
        for (int waited = 0;; waited += kFifoPollMilliseconds) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) {
                // These first bytes are already consumed from the FIFO, so they are kept and the
                // main loop appends after them.
                bytes.insert(bytes.end(), chunk, chunk + n);
                break;
            }
            // A writer is connected but has sent nothing yet. The wait limit no longer applies,
            // and the main loop does a blocking read.
            if (n < 0 && errno == EAGAIN) break;
            if (n < 0 && errno != EINTR) return fail("", errno);
            // Reached when no writer is connected or a signal cut the read short; both go on
            // waiting unless a stop was requested or the time is used up.
            if (InterruptGuard::stopRequested()) return fail("interrupted", 0);
            if (waited >= kFifoWaitMilliseconds) return fail("it is a FIFO that no program writes to", 0);
            pollfd ready{fd, POLLIN, 0};
            ::poll(&ready, 1, kFifoPollMilliseconds);
        }
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // One byte past the limit is enough to know the file is too large.
    while (bytes.size() <= kMaxFileBytes) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // A signal that asks the program to end ends a read that waits on a FIFO too.
        if (n < 0 && errno == EINTR && InterruptGuard::stopRequested()) return fail("interrupted", 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("", errno);
        // End of file, or for a FIFO, the last writer has closed it.
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    result = parse(bytes);
    if (!result) result.error = "'" + path + "': " + result.error;
    return result;
}

// The segment is the last tempo change at or before the tick, or null when none applies and the
// default tempo holds. It must not lie after the tick, since the unsigned subtraction would wrap.
// With a change at tick 960 and 2.0 seconds, 0.25 seconds per quarter and 480 ticks per quarter,
// tick 1440 falls at 2.0 + 480 * 0.25 / 480 = 2.25 seconds.
double StandardMidiFile::secondsForTick(std::uint64_t tick, const TempoChange* segment) const {
    // SMPTE ticks are fixed fractions of a second, so the tempo map has no influence on times
    // here.
    if (smpteFramesPerSecond != 0) {
        // A rate of 29 denotes the 29.97 frame rate, which is exactly 30000/1001.
        const double frameRate = smpteFramesPerSecond == 29 ? 30000.0 / 1001.0 : smpteFramesPerSecond;
        return static_cast<double>(tick) / (frameRate * ticksPerFrame);
    }
    if (!segment) return static_cast<double>(tick) * (60.0 / kDefaultBpm) / ticksPerQuarter;
    return segment->seconds + static_cast<double>(tick - segment->tick) * segment->secondsPerQuarter / ticksPerQuarter;
}

void StandardMidiFile::computeTimes() {
    const TempoChange* segment = nullptr;
    for (TempoChange& change : tempoMap) {
        // Each change is timed from the one before it, so its time must be set before it becomes
        // the segment for the next.
        change.seconds = secondsForTick(change.tick, segment);
        segment = &change;
    }
    std::size_t next = 0;
    segment = nullptr;
    // One pass over both sorted lists. A change on the same tick as an event is taken first, which
    // leaves the event's time as it was, because the new segment starts at that very moment.
    for (MidiEvent& event : events) {
        while (next < tempoMap.size() && tempoMap[next].tick <= event.tick) segment = &tempoMap[next++];
        event.seconds = secondsForTick(event.tick, segment);
    }
    while (next < tempoMap.size() && tempoMap[next].tick <= endTick) segment = &tempoMap[next++];
    // The cursor simply continues from the last event: a parsed track ends no earlier than its own
    // events, so the end tick is not before any of them.
    endOfTrackSeconds = secondsForTick(endTick, segment);
}

void StandardMidiFile::setFixedTempo(double bpm) {
    // Replaces the whole map with a single change at tick 0: 150 beats per minute become 0.4
    // seconds per quarter. Recomputing then moves the events and the end of track, except under
    // SMPTE timing. The tempo must be positive.
    tempoMap.assign(1, TempoChange{0, 0.0, 60.0 / bpm});
    computeTimes();
}

double StandardMidiFile::bpmAt(double seconds) const {
    // The last change at or before the time; changes are in time order.
    const auto after = std::upper_bound(tempoMap.begin(), tempoMap.end(), seconds,
                                        [](double t, const TempoChange& change) { return t < change.seconds; });
    // When several changes share one time, the last of them decides. A time before the first
    // change gets the default tempo.
    return after == tempoMap.begin() ? kDefaultBpm : std::prev(after)->bpm();
}

// Gives the same answer as the binary search in StandardMidiFile::bpmAt, but remembers its place,
// so a series of rising times passes over each change only once. Going back in time restarts from
// the beginning of the map. next_ counts the changes at or before the time, so the current one is
// at next_ - 1.
double TempoCursor::bpmAt(double seconds) {
    if (seconds < last_) next_ = 0;
    last_ = seconds;
    const std::vector<TempoChange>& map = *map_;
    while (next_ < map.size() && !(map[next_].seconds > seconds)) ++next_;
    return next_ == 0 ? StandardMidiFile::kDefaultBpm : map[next_ - 1].bpm();
}

std::optional<std::vector<std::uint8_t>> StandardMidiFile::encode(std::span<const MidiEvent> events, double bpm,
                                                                  std::string& error) {
    if (!std::isfinite(bpm) || bpm <= 0.0) {
        error = "tempo must be a positive number of beats per minute";
        return std::nullopt;
    }
    // Tempos beyond the 24-bit field are written at its nearest end; times stay exact because
    // ticks are counted at the tempo written.
    const double wanted = std::round(60.0e6 / bpm);
    const auto microseconds =
        static_cast<std::uint32_t>(std::clamp(wanted, 1.0, static_cast<double>(kMaxTempoMicroseconds)));
    // Derived from the tempo actually stored, after rounding and clamping. At 3 beats per minute
    // the wanted 20000000 microseconds become 16777215, and ticks counted at that value still land
    // at the right seconds.
    const double ticksPerSecond = kWriteTicksPerQuarter * 1.0e6 / microseconds;

    std::vector<MidiEvent> ordered(events.begin(), events.end());
    // Stable, so messages with equal times keep the caller's order, such as a note off ahead of a
    // note on for the same key.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.seconds < b.seconds; });

    std::vector<std::uint8_t> track;
    track.reserve(ordered.size() * 4 + 16);
    // Delta time of the opening tempo event, which puts it at tick 0.
    track.push_back(0x00);
    appendTempo(track, microseconds);
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i < ordered.size(); ++i) {
        const MidiEvent& e = ordered[i];
        if (!isWholeChannelMessage(e)) {
            // The number counts events in time order, which may differ from the caller's order.
            error = "event " + std::to_string(i + 1) + " is not a channel message";
            return std::nullopt;
        }
        // The absolute time is rounded, not the gap to the previous event, so rounding errors do
        // not add up along the track.
        const double ticks = std::round(e.seconds * ticksPerSecond);
        // Must come before the conversion to an integer below, which is undefined for NaN and for
        // values out of range.
        if (!std::isfinite(e.seconds) || e.seconds < 0.0 || ticks >= kMaxWriteTicks) {
            error = "event " + std::to_string(i + 1) + " has a time a MIDI file cannot hold";
            return std::nullopt;
        }
        const auto tick = static_cast<std::uint64_t>(ticks);
        // A gap longer than one delta time is bridged by restating the tempo, which changes nothing.
        for (; tick - previous > kMaxVariableLength; previous += kMaxVariableLength) {
            // A gap of 0x10000000 ticks becomes a delta of 0x0FFFFFFF with a tempo event, then a
            // delta of 1 before the message itself.
            appendVariableLength(track, kMaxVariableLength);
            appendTempo(track, microseconds);
        }
        appendVariableLength(track, static_cast<std::uint32_t>(tick - previous));
        track.insert(track.end(), e.bytes.begin(), e.bytes.begin() + e.size);
        previous = tick;
    }
    // End of track with delta 0, so the written file ends on the tick of its last event.
    for (std::uint8_t b : {0x00, 0xFF, 0x2F, 0x00}) track.push_back(b);
    // The chunk's length field has only 32 bits.
    if (track.size() > 0xFFFFFFFFu) {
        error = "too many events for one track";
        return std::nullopt;
    }

    std::vector<std::uint8_t> out = {'M', 'T', 'h', 'd'};
    appendBigEndian(out, 6, 4);
    appendBigEndian(out, 0, 2);  // format 0
    appendBigEndian(out, 1, 2);  // one track
    // This value must stay below 0x8000, because the top bit of the division field selects SMPTE
    // timing.
    appendBigEndian(out, kWriteTicksPerQuarter, 2);
    for (char c : {'M', 'T', 'r', 'k'}) out.push_back(static_cast<std::uint8_t>(c));
    appendBigEndian(out, static_cast<std::uint32_t>(track.size()), 4);
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

bool StandardMidiFile::writeFile(const std::string& path, std::span<const MidiEvent> events, double bpm,
                                 std::string& error) {
    // Encoding is finished before the output is opened, so an event that cannot be written fails
    // without touching the path.
    const auto bytes = encode(events, bpm, error);
    if (!bytes) {
        error = "cannot write '" + path + "': " + error;
        return false;
    }
    plat::StagedFile file;
    // The steps stop at the first failure, whose message is then passed on.
    if (!file.open(path) || !file.write(*bytes) || !file.commit()) {
        error = file.error();
        return false;
    }
    return true;
}

}  // namespace render

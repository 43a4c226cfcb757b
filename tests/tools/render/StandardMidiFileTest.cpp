/*
 * Checks the reader and the writer of Standard MIDI Files. Small helpers build files byte by byte,
 * parse turns them into channel messages with times in seconds, and the tests compare messages,
 * times and tempo with values worked out by hand. Broken and randomly changed files must give an
 * error text, not a crash. encode and writeFile are checked by reading their output back, and
 * readFile is also tried on a folder and on a FIFO. TempoCursor must agree with the file's own
 * tempo lookup.
 */
#include "tools/render/StandardMidiFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>
#include <thread>

using render::MidiEvent;
using render::StandardMidiFile;
using Bytes = std::vector<std::uint8_t>;

namespace {

void append(Bytes& out, const Bytes& more) { out.insert(out.end(), more.begin(), more.end()); }

// Numbers in a MIDI file have their high byte first; each cast keeps the low 8 bits of the shifted
// value. 40 becomes 0, 0, 0, 40.
Bytes be32(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v)};
}

// The length field of 6 covers the three 16-bit values that follow. Format and track count are
// written as one low byte, so both must stay below 256. A division of 480 becomes 0x01 0xE0.
Bytes header(int format, int tracks, std::uint16_t division) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    append(out, {0, static_cast<std::uint8_t>(format), 0, static_cast<std::uint8_t>(tracks),
                 static_cast<std::uint8_t>(division >> 8), static_cast<std::uint8_t>(division)});
    return out;
}

// tag must have at least four characters. The length counts the body alone, not the 8 bytes in
// front of it.
Bytes chunk(const char* tag, const Bytes& body) {
    Bytes out(tag, tag + 4);
    append(out, be32(static_cast<std::uint32_t>(body.size())));
    append(out, body);
    return out;
}

// A track body with its end-of-track event appended.
Bytes track(Bytes body) {
    // The delta of 0 puts the end of the track on the tick of the body's last event.
    append(body, {0x00, 0xFF, 0x2F, 0x00});
    return chunk("MTrk", body);
}

// The header's track count comes from the list, so it is right by construction; tests that need a
// wrong one call header themselves.
Bytes file(int format, std::uint16_t division, const std::vector<Bytes>& tracks) {
    Bytes out = header(format, static_cast<int>(tracks.size()), division);
    for (const Bytes& t : tracks) append(out, track(t));
    return out;
}

// Tempo meta event after a delta time of one byte.
Bytes tempo(std::uint8_t delta, std::uint32_t microseconds) {
    // delta must be below 0x80, since a set top bit would announce a further byte. The tempo has
    // 24 bits: 500000 is 07 A1 20.
    return {delta, 0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microseconds >> 16),
            static_cast<std::uint8_t>(microseconds >> 8), static_cast<std::uint8_t>(microseconds)};
}

// Delta 480 as a variable-length quantity.
const Bytes kDelta480 = {0x83, 0x60};

// After a failed parse the caller gets an empty file, so tests that index into events check the
// count first or rely on a known input.
StandardMidiFile standardMidiFileParsed(const Bytes& bytes) {
    auto result = StandardMidiFile::parse(bytes);
    EXPECT_TRUE(result) << result.error;
    return result ? *result.file : StandardMidiFile{};
}

// mkdtemp replaces the XXXXXX in the string itself. The folder and its files go away at the end of
// the test, also after a failed ASSERT.
struct StandardMidiFileTempFolder {
    StandardMidiFileTempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "smf-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~StandardMidiFileTempFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

}  // namespace

TEST(StandardMidiFile, Format0WithRunningStatusGivesMessagesInSeconds) {
    // 480 ticks per quarter at the default 120 BPM: 480 ticks = 0.5 s.
    Bytes body = {0x00, 0x90, 60, 100};
    // 0x83 0x60 holds seven bits per byte: 3 * 128 + 96 = 480.
    append(body, kDelta480);
    append(body, {60, 0});  // running status note-on, velocity 0
    // A new status byte takes over as the running status, and it comes with its own number of data
    // bytes.
    append(body, {0x00, 0xC2, 5});
    append(body, {0x00, 7});  // running status program change: one data byte
    append(body, kDelta480);
    append(body, {0xE0, 0x00, 0x40});
    const StandardMidiFile midi = standardMidiFileParsed(file(0, 480, {body}));

    EXPECT_EQ(midi.format, 0);
    EXPECT_EQ(midi.ticksPerQuarter, 480);
    ASSERT_EQ(midi.events.size(), 5u);
    const std::vector<std::vector<int>> expected = {{0x90, 60, 100}, {0x90, 60, 0}, {0xC2, 5}, {0xC2, 7}, {0xE0, 0, 0x40}};
    const std::vector<double> seconds = {0.0, 0.5, 0.5, 0.5, 1.0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const MidiEvent& e = midi.events[i];
        // The size has to match before the bytes are compared; a program change has two bytes, a
        // note three.
        ASSERT_EQ(e.size, expected[i].size()) << i;
        for (std::size_t b = 0; b < expected[i].size(); ++b) EXPECT_EQ(e.bytes[b], expected[i][b]) << i;
        EXPECT_DOUBLE_EQ(e.seconds, seconds[i]) << i;
    }
    EXPECT_DOUBLE_EQ(midi.lastEventSeconds(), 1.0);
    // The file has no tempo event, so the default applies.
    EXPECT_DOUBLE_EQ(midi.bpmAt(0.7), 120.0);
}

TEST(StandardMidiFile, TempoMapOnConductorTrackTimesEveryTrack) {
    // Conductor: 120 BPM, then 60 BPM from tick 960 (1.0 s). Notes every 480 ticks on track 2.
    Bytes conductor = tempo(0, 500000);
    // 7 * 128 + 64 = 960.
    append(conductor, {0x87, 0x40});  // delta 960
    append(conductor, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});  // 1,000,000 us per quarter
    Bytes notes = {0x00, 0x91, 60, 90};
    for (int i = 0; i < 4; ++i) {
        append(notes, kDelta480);
        append(notes, {static_cast<std::uint8_t>(61 + i), 90});
    }
    const StandardMidiFile midi = standardMidiFileParsed(file(1, 480, {conductor, notes}));

    ASSERT_EQ(midi.events.size(), 5u);
    // 0, 0.5, 1.0 at 120 BPM; then a second per quarter.
    const std::vector<double> seconds = {0.0, 0.5, 1.0, 2.0, 3.0};
    // The note at tick 1440 comes 480 ticks after the change: 1.0 s + 1.0 s = 2.0 s. At the old
    // tempo it would be 1.5 s.
    for (std::size_t i = 0; i < seconds.size(); ++i) EXPECT_NEAR(midi.events[i].seconds, seconds[i], 1e-12) << i;
    EXPECT_DOUBLE_EQ(midi.bpmAt(0.99), 120.0);
    // A change holds from its own time on, that instant included.
    EXPECT_DOUBLE_EQ(midi.bpmAt(1.0), 60.0);
    EXPECT_DOUBLE_EQ(midi.bpmAt(10.0), 60.0);
}

// The song ends at the latest end of track when that comes after the last message, in seconds on
// the tempo map; a file without such silence ends at its last message.
TEST(StandardMidiFile, TheSongEndsAtTheLatestEndOfTrack) {
    Bytes notes = {0x00, 0x90, 60, 100};
    append(notes, kDelta480);
    append(notes, {0x80, 60, 0});
    Bytes late = notes;
    append(late, {0x87, 0x40, 0xFF, 0x2F, 0x00});  // end of track 960 ticks later
    Bytes conductor = tempo(0, 500000);
    append(conductor, {0x87, 0x40});  // 60 BPM from tick 960 (1.0 s)
    append(conductor, {0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40});
    Bytes midiFile = header(1, 2, 480);
    append(midiFile, track(conductor));
    // This body already has its end of track, so it goes through chunk. track would append a
    // second one, which the reader refuses as data after the end.
    append(midiFile, chunk("MTrk", late));
    const StandardMidiFile longer = standardMidiFileParsed(midiFile);
    // The last message is at tick 480, half a second at 120 BPM; the later end of track does not
    // move it.
    EXPECT_DOUBLE_EQ(longer.lastEventSeconds(), 0.5);
    // tick 1440: 1.0 s at 120 BPM, then 480 ticks at 60 BPM
    EXPECT_DOUBLE_EQ(longer.endSeconds(), 2.0);
    // Here the end follows with a delta of 0, so song end and last message are the same.
    EXPECT_DOUBLE_EQ(standardMidiFileParsed(file(0, 480, {notes})).endSeconds(), 0.5);
}

TEST(StandardMidiFile, TempoChangeOnLaterTrackAppliesToEarlierTracksAndTiesKeepTrackOrder) {
    Bytes first = {0x00, 0x90, 60, 1};
    append(first, {0x83, 0x60, 0x80, 60, 0});  // tick 480
    append(first, {0x83, 0x60, 0x90, 62, 1});  // tick 960
    Bytes second = tempo(0, 250000);  // 240 BPM from the start
    append(second, {0x83, 0x60, 0x90, 61, 1});  // tick 480, after track 1's message at that tick
    // The tempo stands in the second track, so the times of the first cannot be final until all
    // tracks have been read.
    const StandardMidiFile midi = standardMidiFileParsed(file(1, 480, {first, second}));

    ASSERT_EQ(midi.events.size(), 4u);
    // Both tracks have a message at tick 480, and the one from the first track comes first.
    EXPECT_EQ(midi.events[1].bytes[0], 0x80);
    EXPECT_EQ(midi.events[2].bytes[1], 61);
    EXPECT_DOUBLE_EQ(midi.events[1].seconds, 0.25);
    EXPECT_DOUBLE_EQ(midi.events[2].seconds, 0.25);
    // Tick 960 is two quarters of 0.25 s each.
    EXPECT_DOUBLE_EQ(midi.events[3].seconds, 0.5);
    EXPECT_DOUBLE_EQ(midi.bpmAt(0.0), 240.0);
}

TEST(StandardMidiFile, SkipsSysExOtherMetaEventsAlienChunksAndLongerHeaders) {
    // The byte after 0xF0 is a length: three bytes follow and are skipped.
    Bytes body = {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7};        // system exclusive
    append(body, {0x00, 0xF7, 0x02, 0x01, 0x02});             // escaped bytes
    append(body, {0x00, 0xFF, 0x03, 0x04, 'l', 'e', 'a', 'd'});  // track name
    append(body, {0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8});      // time signature
    append(body, {0x00, 0x90, 64, 80});
    // The header declares 8 bytes instead of 6. The division 0x01E0 (480) is followed by two bytes
    // that have to be skipped by the declared length, or the next chunk would be looked for in the
    // wrong place.
    Bytes bytes = {'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0x01, 0xE0, 0xAA, 0xBB};
    // A chunk with an unknown tag is passed over and does not count as the one track the header
    // declares.
    append(bytes, chunk("XFIH", {1, 2, 3}));
    append(bytes, track(body));
    const StandardMidiFile midi = standardMidiFileParsed(bytes);
    ASSERT_EQ(midi.events.size(), 1u);
    EXPECT_EQ(midi.events[0].bytes[1], 64);
}

TEST(StandardMidiFile, SmpteDivisionTimesInFramesAndIgnoresTempoForTiming) {
    struct Case {
        // The frame rate as a negative number in two's complement: 0xE7 is 231 - 256 = -25.
        std::uint8_t rateByte;
        double framesPerSecond;
    };
    for (const Case c : {Case{0xE7, 25.0}, Case{0xE3, 30000.0 / 1001.0}}) {  // -25 and -29 (drop frame)
        Bytes body = tempo(0, 1000000);
        // 0x81 0x00 is 1 * 128 + 0 = 128 ticks. At 25 frames per second the 4 frames last 0.16 s.
        append(body, {0x81, 0x00, 0x90, 60, 100});  // tick 128: 4 frames of 32 ticks
        // The shift binds tighter than the "or": the rate goes into the high byte and the 32 ticks
        // per frame into the low one.
        const StandardMidiFile midi = standardMidiFileParsed(file(0, static_cast<std::uint16_t>(c.rateByte << 8 | 32), {body}));
        ASSERT_EQ(midi.events.size(), 1u);
        EXPECT_DOUBLE_EQ(midi.events[0].seconds, 4.0 / c.framesPerSecond);
        // Of the two tick fields only the one that matches the file's kind of division is set; the
        // other stays 0.
        EXPECT_EQ(midi.ticksPerQuarter, 0);
        EXPECT_EQ(midi.ticksPerFrame, 32);
        // The tempo is still reported, although it has no part in the event's time.
        EXPECT_DOUBLE_EQ(midi.bpmAt(0.0), 60.0);
    }
}

TEST(StandardMidiFile, FixedTempoRetimesTicks) {
    Bytes body = tempo(0, 1000000);
    append(body, {0x00, 0x90, 60, 100});
    append(body, kDelta480);
    append(body, {0x80, 60, 0});
    StandardMidiFile midi = standardMidiFileParsed(file(0, 480, {body}));
    EXPECT_DOUBLE_EQ(midi.events[1].seconds, 1.0);
    // The times of the events already parsed are worked out anew from their ticks: one quarter at
    // 150 BPM is 60 / 150 = 0.4 s. The file's own tempo of 60 BPM no longer shows in bpmAt.
    midi.setFixedTempo(150.0);
    EXPECT_DOUBLE_EQ(midi.events[1].seconds, 0.4);
    EXPECT_DOUBLE_EQ(midi.bpmAt(0.0), 150.0);
}

TEST(StandardMidiFile, MalformedFilesAreRejectedWithAReason) {
    // A complete message, but a track body without its end.
    const Bytes note = {0x00, 0x90, 60, 100};
    const auto withTrackBody = [](const Bytes& body) {  // body taken as is: no end of track added
        Bytes out = header(0, 1, 480);
        append(out, chunk("MTrk", body));
        return out;
    };
    // The track behind this header is valid, so an error can come only from the header's values.
    const auto withHeader = [&](int format, int tracks, std::uint16_t division) {
        Bytes out = header(format, tracks, division);
        append(out, track(note));
        return out;
    };
    // Declares 40 bytes and holds 3.
    Bytes truncatedChunk = header(0, 1, 480);
    append(truncatedChunk, {'M', 'T', 'r', 'k', 0, 0, 0, 40, 0x00, 0x90, 60});
    // 0xFFFFFFF0 is 4294967280. Added to a 32-bit position this would wrap round to a small
    // number, so the size must be compared with the bytes that remain.
    Bytes hugeChunk = header(0, 1, 480);
    append(hugeChunk, {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0xFF, 0x2F, 0x00});
    // Declares two tracks and holds one.
    Bytes missingTrack = header(1, 2, 480);
    append(missingTrack, track(note));
    Bytes shortHeader = {'M', 'T', 'h', 'd', 0, 0, 0, 4, 0, 0, 0, 1};

    // name only labels a failure; reason is a part of the message that must appear.
    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // Positions in messages count from the start of the file. In "status where data is due" the
    // body starts after 14 header and 8 chunk bytes, at 22, so its fourth byte is byte 25. "bad
    // SMPTE rate" has 0xE4, which is -28, a rate the reader does not know. "meta length past
    // chunk" declares 0x8F 0x7F, or 15 * 128 + 127 = 2047 bytes. "running status after meta" shows
    // that a meta event ends running status, even when a valid note came before it.
    const std::vector<Case> cases = {
        {"empty", {}, "not a Standard MIDI File"},
        {"other file", {'R', 'I', 'F', 'F', 0, 0, 0, 0}, "not a Standard MIDI File"},
        {"header only tag", {'M', 'T', 'h', 'd'}, "unexpected end"},
        {"short header", shortHeader, "header"},
        {"format 2", withHeader(2, 1, 480), "format 2"},
        {"format 3", withHeader(3, 1, 480), "unknown format 3"},
        {"no tracks", header(1, 0, 480), "no tracks"},
        {"format 0 with two tracks", withHeader(0, 2, 480), "format 0 declares 2 tracks"},
        {"zero division", withHeader(0, 1, 0), "0 ticks per quarter"},
        {"bad SMPTE rate", withHeader(0, 1, 0xE428), "SMPTE timing with 28"},
        {"SMPTE zero ticks", withHeader(0, 1, 0xE700), "0 ticks per frame"},
        {"missing track", missingTrack, "found 1"},
        {"truncated chunk", truncatedChunk, "declares 40 bytes"},
        {"huge chunk size", hugeChunk, "declares 4294967280 bytes"},
        {"missing end of track", withTrackBody(note), "missing end of track"},
        {"data after end", withTrackBody({0x00, 0xFF, 0x2F, 0x00, 0x00, 0x90, 60, 1}), "data after end of track"},
        {"end of track with data", withTrackBody({0x00, 0xFF, 0x2F, 0x01, 0x00}), "end of track at byte"},
        {"five-byte delta", withTrackBody({0x81, 0x81, 0x81, 0x81, 0x01, 0xFF, 0x2F, 0x00}), "longer than 4 bytes"},
        {"delta runs off end", withTrackBody({0x81, 0x81}), "unexpected end"},
        {"running status at start", withTrackBody({0x00, 60, 100, 0x00, 0xFF, 0x2F, 0x00}), "no running status"},
        {"running status after meta", withTrackBody({0x00, 0x90, 60, 1, 0x00, 0xFF, 0x01, 0x00, 0x00, 60, 0}),
         "no running status"},
        {"status where data is due", withTrackBody({0x00, 0x90, 60, 0x80, 0x00, 0xFF, 0x2F, 0x00}),
         "data byte expected at byte 25, found 0x80"},
        {"message cut by chunk end", withTrackBody({0x00, 0x90, 60}), "unexpected end"},
        {"sysex length past chunk", withTrackBody({0x00, 0xF0, 0x7F, 0x01}), "system exclusive"},
        {"meta length past chunk", withTrackBody({0x00, 0xFF, 0x01, 0x8F, 0x7F, 0x01}), "meta event"},
        {"meta type with top bit", withTrackBody({0x00, 0xFF, 0x81, 0x00}), "meta event type"},
        {"tempo of wrong length", withTrackBody({0x00, 0xFF, 0x51, 0x02, 1, 2, 0x00, 0xFF, 0x2F, 0x00}), "expected 3"},
        {"tempo of zero", withTrackBody({0x00, 0xFF, 0x51, 0x03, 0, 0, 0, 0x00, 0xFF, 0x2F, 0x00}), "tempo of 0"},
        {"system common status", withTrackBody({0x00, 0xF2, 0, 0, 0x00, 0xFF, 0x2F, 0x00}), "not allowed"},
        {"real-time status", withTrackBody({0x00, 0xF8, 0x00, 0xFF, 0x2F, 0x00}), "not allowed"},
    };
    for (const Case& c : cases) {
        const auto result = StandardMidiFile::parse(c.bytes);
        EXPECT_FALSE(result) << c.name;
        EXPECT_NE(result.error.find(c.reason), std::string::npos) << c.name << ": " << result.error;
    }
}

TEST(StandardMidiFile, ErrorsNameTheTrack) {
    Bytes bytes = header(1, 2, 480);
    append(bytes, track({0x00, 0x90, 60, 1}));
    // The second track has a status byte where the velocity is due, while the first is valid.
    append(bytes, track({0x00, 0x90, 60, 0x90}));
    const auto result = StandardMidiFile::parse(bytes);
    // The message must begin with the track's number, and tracks count from 1.
    EXPECT_EQ(result.error.rfind("track 2: ", 0), 0u) << result.error;
}

TEST(StandardMidiFile, OversizedInputIsRejectedBeforeParsing) {
    Bytes bytes = file(0, 480, {{0x00, 0x90, 60, 1}});
    // The file at the front stays valid and only zeros are added, one byte past the limit.
    bytes.resize(StandardMidiFile::kMaxFileBytes + 1);
    const auto result = StandardMidiFile::parse(bytes);
    EXPECT_FALSE(result);
    EXPECT_NE(result.error.find("larger than"), std::string::npos) << result.error;
}

// Byte flips, insertions, deletions, truncations and overwritten length fields of valid files,
// from a fixed seed: every input gives a file or an error, never a crash, and a file's events
// are whole channel messages in time order.
TEST(StandardMidiFile, MutatedFilesNeverCrashTheReader) {
    Bytes conductor = tempo(0, 500000);
    append(conductor, {0x87, 0x40, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x00, 0xFF, 0x03, 0x02, 'h', 'i'});
    Bytes notes = {0x00, 0x91, 60, 90, 0x83, 0x60, 61, 90, 0x00, 0xF0, 0x02, 0x01, 0xF7, 0x10, 0xC1, 3, 0x10, 0xE1, 0, 64};
    // The seeds cover two tracks with a tempo change, a single track, and SMPTE timing: 0xE728 is
    // 25 frames per second with 40 ticks per frame.
    const std::vector<Bytes> seeds = {file(1, 480, {conductor, notes}), file(0, 96, {notes}),
                                      file(0, 0xE728, {conductor})};
    // The C++ standard fixes the output of mt19937 for a given seed, so a failing mutation can be
    // repeated.
    std::mt19937 random(20240611u);
    // Gives a number from 0 to n - 1, and 0 for n = 0, where the remainder would be undefined.
    const auto below = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random() % n); };
    int accepted = 0;
    constexpr int kMutations = 4000;
    for (int i = 0; i < kMutations; ++i) {
        Bytes bytes = seeds[static_cast<std::size_t>(i) % seeds.size()];
        const int edits = 1 + static_cast<int>(below(4));
        // Truncation or deletion can leave nothing, and the next edit needs at least one byte to
        // work on.
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = below(bytes.size());
            switch (below(6)) {
                case 0: bytes[at] ^= static_cast<std::uint8_t>(1u << below(8)); break;
                case 1: bytes[at] = static_cast<std::uint8_t>(random()); break;
                case 2: bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random())); break;
                case 3: bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(at)); break;
                // Cuts the file before position at; 0 empties it.
                case 4: bytes.resize(at); break;
                // Writes fewer than four bytes when the position is close to the end, so the
                // buffer keeps its size.
                default:
                    // A 32-bit field with a large or small value, as a chunk length would be.
                    for (std::size_t k = 0; k < 4 && at + k < bytes.size(); ++k)
                        bytes[at + k] = k == 0 && below(2) ? 0xFF : static_cast<std::uint8_t>(random());
                    break;
            }
        }
        const auto result = StandardMidiFile::parse(bytes);
        if (!result) {
            // A refusal has to come with a reason.
            ASSERT_FALSE(result.error.empty());
            continue;
        }
        ++accepted;
        double previous = 0.0;
        for (const MidiEvent& e : result.file->events) {
            ASSERT_TRUE(std::isfinite(e.seconds));
            // previous starts at 0, so this also rules out negative times. Equal times are
            // allowed.
            ASSERT_GE(e.seconds, previous);
            previous = e.seconds;
            // 0x80 to 0xEF are the channel messages; 0xF0 and above are system messages, which
            // must not get into the list.
            ASSERT_GE(e.bytes[0], 0x80);
            ASSERT_LT(e.bytes[0], 0xF0);
            // size includes the status byte, so the data bytes are 1 to size - 1.
            for (int b = 1; b < e.size; ++b) ASSERT_LT(e.bytes[static_cast<std::size_t>(b)], 0x80);
        }
    }
    // Some mutations (of data bytes and deltas) leave valid files: the loop reaches past the header.
    EXPECT_GT(accepted, 0);
}

TEST(StandardMidiFile, WrittenFileReadsBackWithSameMessagesAndTimes) {
    std::vector<MidiEvent> events;
    // 0.25 stands twice to test a tie, and 1/3 s does not fall on a whole tick at 97 BPM.
    const std::vector<double> times = {0.0, 0.25, 0.25, 1.0 / 3.0, 2.5, 61.75};
    for (std::size_t i = 0; i < times.size(); ++i) {
        MidiEvent e;
        e.seconds = times[i];
        // Channel and key follow the index, so each message can be recognised after reading.
        e.bytes = {static_cast<std::uint8_t>(0x90 | (i % 16)), static_cast<std::uint8_t>(40 + i), 100};
        e.size = 3;
        events.push_back(e);
    }
    // The unused third byte is 0 because the whole array is compared at the end.
    events[4].bytes = {0xD3, 77, 0};  // channel pressure: one data byte
    events[4].size = 2;
    // Out of order on purpose: the writer orders by time.
    std::swap(events[0], events[5]);

    std::string error;
    const auto bytes = StandardMidiFile::encode(events, 97.0, error);
    ASSERT_TRUE(bytes) << error;
    const StandardMidiFile midi = standardMidiFileParsed(*bytes);
    EXPECT_EQ(midi.format, 0);
    EXPECT_EQ(midi.trackCount, 1);
    EXPECT_EQ(midi.ticksPerQuarter, StandardMidiFile::kWriteTicksPerQuarter);
    // The file stores whole microseconds per quarter. 60000000 / 97 is 618556.7, so the tempo read
    // back is a little off 97.
    EXPECT_NEAR(midi.bpmAt(0.0), 97.0, 1e-3);
    ASSERT_EQ(midi.events.size(), times.size());
    // One tick lasts 60 / 97 s divided by the ticks per quarter, and rounding to the nearest tick
    // is off by half of that at most.
    const double halfTick = 60.0 / 97.0 / StandardMidiFile::kWriteTicksPerQuarter / 2.0;
    // Undoes the swap, so that events and times match by index again.
    std::swap(events[0], events[5]);
    for (std::size_t i = 0; i < times.size(); ++i) {
        EXPECT_NEAR(midi.events[i].seconds, times[i], halfTick) << i;
        EXPECT_EQ(midi.events[i].size, events[i].size) << i;
        EXPECT_EQ(midi.events[i].bytes, events[i].bytes) << i;
    }
}

TEST(StandardMidiFile, WriterKeepsTimesAtTemposBeyondTheTempoFieldAndDeltaTimes) {
    MidiEvent e;
    e.seconds = 3.0;
    e.bytes = {0x90, 60, 1};
    e.size = 3;
    // 1 BPM is slower than the field holds; at 1e9 BPM 3 s is more ticks than one delta time.
    for (double bpm : {1.0, 1.0e9}) {
        std::string error;
        const auto bytes = StandardMidiFile::encode(std::vector<MidiEvent>{e}, bpm, error);
        ASSERT_TRUE(bytes) << error;
        const StandardMidiFile midi = standardMidiFileParsed(*bytes);
        ASSERT_EQ(midi.events.size(), 1u);
        // Uses the tempo read back, not bpm: the 24-bit field ends at 16777215 microseconds per
        // quarter, about 3.6 BPM, and at 1e9 BPM a quarter is shorter than one microsecond. The
        // file therefore holds another tempo, and the event's time must still be right under it.
        const double halfTick = 60.0 / midi.bpmAt(0.0) / StandardMidiFile::kWriteTicksPerQuarter / 2.0;
        EXPECT_NEAR(midi.events[0].seconds, 3.0, halfTick) << bpm;
    }
}

TEST(StandardMidiFile, WriterRejectsWhatAFileCannotHold) {
    // The size is passed separately from the bytes, so a case can give a message the wrong length
    // for its status.
    const auto event = [](double seconds, std::array<std::uint8_t, 3> bytes, std::uint8_t size) {
        MidiEvent e;
        e.seconds = seconds;
        e.bytes = bytes;
        e.size = size;
        return e;
    };
    struct Case {
        const char* name;
        MidiEvent event;
        double bpm;
    };
    // A note-on needs 3 bytes and a program change 2, and the cases get one of these wrong at a
    // time. 1.0e12 s at 120 BPM would be 2.0e12 quarters.
    const std::vector<Case> cases = {
        {"zero tempo", event(0, {0x90, 60, 1}, 3), 0.0},
        {"NaN tempo", event(0, {0x90, 60, 1}, 3), std::nan("")},
        {"data byte as status", event(0, {0x40, 60, 1}, 3), 120.0},
        {"system message", event(0, {0xF8, 0, 0}, 1), 120.0},
        {"short note", event(0, {0x90, 60, 0}, 2), 120.0},
        {"long program change", event(0, {0xC0, 1, 2}, 3), 120.0},
        {"data byte with top bit", event(0, {0x90, 0x80, 1}, 3), 120.0},
        {"negative time", event(-1.0, {0x90, 60, 1}, 3), 120.0},
        {"infinite time", event(INFINITY, {0x90, 60, 1}, 3), 120.0},
        {"far too late", event(1.0e12, {0x90, 60, 1}, 3), 120.0},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(StandardMidiFile::encode(std::vector<MidiEvent>{c.event}, c.bpm, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST(StandardMidiFile, WriteFileLeavesNothingBehindOnFailure) {
    StandardMidiFileTempFolder folder;
    MidiEvent good;
    good.bytes = {0x90, 60, 1};
    good.size = 3;
    MidiEvent bad = good;
    // A note-on of one byte is not a whole message, so encoding fails.
    bad.size = 1;
    std::string error;

    const std::string path = (folder.path / "out.mid").string();
    // The bad event comes second, so the failure follows an event that is fine.
    EXPECT_FALSE(StandardMidiFile::writeFile(path, std::vector<MidiEvent>{good, bad}, 120.0, error));
    EXPECT_NE(error.find("out.mid"), std::string::npos) << error;
    // Neither the target nor a temporary file may remain.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path));

    // Cleared so that the next check cannot be met by the text of the first failure.
    error.clear();
    EXPECT_FALSE(StandardMidiFile::writeFile((folder.path / "missing" / "out.mid").string(),
                                             std::vector<MidiEvent>{good}, 120.0, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;

    ASSERT_TRUE(StandardMidiFile::writeFile(path, std::vector<MidiEvent>{good}, 120.0, error)) << error;
    const auto back = StandardMidiFile::readFile(path);
    ASSERT_TRUE(back) << back.error;
    EXPECT_EQ(back.file->events.size(), 1u);
    // Counts the folder's entries, a default-made iterator being the end: the file itself and no
    // temporary one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), std::filesystem::directory_iterator()), 1);
}

TEST(StandardMidiFile, ReadFileNamesTheFileInErrors) {
    StandardMidiFileTempFolder folder;
    const std::string missing = (folder.path / "missing.mid").string();
    auto result = StandardMidiFile::readFile(missing);
    EXPECT_FALSE(result);
    EXPECT_NE(result.error.find(missing), std::string::npos) << result.error;

    const std::string garbage = (folder.path / "garbage.mid").string();
    std::ofstream(garbage) << "not midi at all";
    result = StandardMidiFile::readFile(garbage);
    EXPECT_FALSE(result);
    EXPECT_NE(result.error.find("garbage.mid"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find("not a Standard MIDI File"), std::string::npos) << result.error;

    // A folder can be opened for reading on POSIX systems, so refusing it takes more than a check
    // that open worked.
    EXPECT_FALSE(StandardMidiFile::readFile(folder.path.string()));
}

// A FIFO is read from the program that writes it, and refused within a moment when none does.
TEST(StandardMidiFile, AFifoIsReadFromItsWriterOrRefusedWithoutOne) {
    StandardMidiFileTempFolder folder;
    const std::string fifo = (folder.path / "in.mid").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    // Opening a FIFO for reading normally blocks until a writer opens it, so a plain open would
    // hang here.
    const auto refused = StandardMidiFile::readFile(fifo);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error.find("FIFO that no program writes to"), std::string::npos) << refused.error;
    // A generous limit: it tells a short wait from a hang without depending on the machine's
    // speed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));

    const std::string source = (folder.path / "source.mid").string();
    std::string error;
    MidiEvent note;
    note.bytes = {0x90, 60, 1};
    note.size = 3;
    ASSERT_TRUE(StandardMidiFile::writeFile(source, std::vector<MidiEvent>{note}, 120.0, error)) << error;
    // The writer needs its own thread, because opening a FIFO for writing waits for a reader; on
    // one thread the two would wait for each other.
    std::thread writer([&] {
        std::ifstream in(source, std::ios::binary);
        std::ofstream(fifo, std::ios::binary) << in.rdbuf();
    });
    const auto read = StandardMidiFile::readFile(fifo);
    // Joined before the ASSERT: that may return from the test, and destroying a thread that is
    // still joinable ends the program.
    writer.join();
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(read.file->events.size(), 1u);

    // A writer that is connected but sends its first byte only after the wait for one is read.
    const int connected = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // On Linux a FIFO opened for reading and writing needs no other side, and the open descriptor
    // counts as a writer from here on, before any data comes.
    ASSERT_GE(connected, 0);
    std::thread slow([&] {
        // The first byte comes 300 ms after the wait for a writer has run out, so being connected
        // must be enough to keep the reader waiting.
        std::this_thread::sleep_for(std::chrono::milliseconds(StandardMidiFile::kFifoWaitMilliseconds + 300));
        std::ifstream in(source, std::ios::binary);
        // The extra parentheses round the first iterator keep the line from being read as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // One write is expected to take the whole small file. The close after it gives the reader
        // its end of file, since no writer is left then.
        EXPECT_EQ(::write(connected, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(connected);
    });
    const auto late = StandardMidiFile::readFile(fifo);
    slow.join();
    ASSERT_TRUE(late) << late.error;
    EXPECT_EQ(late.file->events.size(), 1u);
}

TEST(StandardMidiFile, TempoCursorReadsAsTheMapDoesForwardAndBack) {
    render::StandardMidiFile file;
    // Each entry holds a tick, its time in seconds and the seconds per quarter from there on. The
    // first starts at 0.5 s, so that times before the map's start are covered, and two entries
    // share 1.0 s.
    file.tempoMap = {render::TempoChange{0, 0.5, 0.5}, render::TempoChange{480, 1.0, 1.0},
                     render::TempoChange{960, 1.0, 0.25}, render::TempoChange{1440, 3.0, 0.75}};
    render::TempoCursor cursor(file);
    // The times climb to 9.0, then drop to 0.2 and again from 1.0 to 0.7, so the cursor must find
    // its way back as well as forward. The results are compared exactly.
    for (double t : {0.0, 0.49, 0.5, 0.9, 1.0, 2.0, 3.0, 9.0, 0.2, 1.0, 0.7, 3.5})
        EXPECT_EQ(cursor.bpmAt(t), file.bpmAt(t)) << t;
    // A time before the first entry takes that entry's tempo: 60 / 0.5 = 120.
    EXPECT_EQ(file.bpmAt(0.2), 120.0);
    EXPECT_EQ(file.bpmAt(1.0), 240.0);  // of two changes at one time the later holds
    // The last entry holds for good: 60 / 0.75 = 80.
    EXPECT_EQ(file.bpmAt(9.0), 80.0);
}

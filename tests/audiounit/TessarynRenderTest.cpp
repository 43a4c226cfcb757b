// The render tool end to end: a MIDI file goes through the built tessaryn-render program, which
// hosts the audio unit, and comes back as a WAV file (and the unit's generated MIDI). The test
// writes its inputs as plain bytes and reads the outputs with small readers of its own.
#include "audiounit/TZ1Unit.h"
#include "platform/audio/Parameter.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>

namespace {

namespace sig = testing_signal;

constexpr double kTessarynRenderRate = 44100.0;
// Two quarters a second make 960 ticks, the factor midiFile uses to turn seconds into ticks.
constexpr int kTicksPerQuarter = 480;  // at 120 bpm a tick is 1/960 s

// Times are in seconds from the start of the file; the velocity is fixed at 100 in midiFile.
struct Note {
    double on, off;
    int note;
};

struct Control {
    double at;
    int controller, value;
};

// Collects seven bits at a time from the low end, then writes them in reverse so the highest group
// comes first with its continuation bit set. 480 becomes 83 60 in hex, and 0 becomes a single zero
// byte. Five bytes are enough for 32 bits.
void appendVariableLength(std::vector<std::uint8_t>& out, std::uint32_t v) {
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = v & 0x7F;
    while (v >>= 7) bytes[n++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
    while (n > 0) out.push_back(bytes[--n]);
}

// Writes the lowest `bytes` bytes of v, highest first: 480 in two bytes is 01 E0.
void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A format-0 file at 120 bpm holding the notes and control changes (channel 1).
std::string midiFile(const std::vector<Note>& notes, const std::vector<Control>& controls = {}) {
    struct Event {
        std::uint32_t tick;
        std::uint8_t status, note, velocity;
    };
    std::vector<Event> events;
    // Control changes are added ahead of the notes, so one that shares a tick with a note-on keeps
    // its place before it through the sort.
    for (const Control& c : controls)
        events.push_back({static_cast<std::uint32_t>(c.at * 960), 0xB0, static_cast<std::uint8_t>(c.controller),
                          static_cast<std::uint8_t>(c.value)});
    for (const Note& n : notes) {
        events.push_back({static_cast<std::uint32_t>(n.on * 960), 0x90, static_cast<std::uint8_t>(n.note), 100});
        events.push_back({static_cast<std::uint32_t>(n.off * 960), 0x80, static_cast<std::uint8_t>(n.note), 0});
    }
    // The sort has to be stable: it orders by tick alone, and events on the same tick must stay in
    // the order they were added.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.tick < b.tick; });
    std::vector<std::uint8_t> track;
    std::uint32_t tick = 0;
    for (const Event& e : events) {
        // The file stores the distance from the previous event, which is why the events had to be
        // sorted first; an unsorted list would make this unsigned subtraction wrap.
        appendVariableLength(track, e.tick - tick);
        tick = e.tick;
        track.insert(track.end(), {e.status, e.note, e.velocity});
    }
    // The end-of-track event that closes a track chunk, with a delta of 0.
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    // Header chunk: a length of 6, then format 0, one track and the ticks per quarter. No tempo
    // event is written, so the Standard MIDI File default of 120 bpm applies.
    std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
    appendBigEndian(file, 6, 4);
    appendBigEndian(file, 0, 2);
    appendBigEndian(file, 1, 2);
    appendBigEndian(file, kTicksPerQuarter, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    // The chunk length comes before the data, so the track is built in full before it is appended.
    appendBigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return std::string(file.begin(), file.end());
}

// Reads from the highest byte down: 44 AC 00 00 gives 0xAC44, which is 44100. The caller must make
// sure the bytes lie inside the string.
std::uint32_t littleEndian(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

struct Wav {
    std::uint32_t rate = 0;
    std::vector<float> left, right;
};

// Reads a stereo 32-bit float WAV file; nothing when it is not one.
std::optional<Wav> readWav(const std::string& path) {
    const std::string s = foundation_test::readFile(path);
    // The 12-byte RIFF header: the id, a size that is not checked, and the form type.
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return std::nullopt;
    Wav wav;
    bool format = false;
    // Walks the chunks, each with a 4-byte id and a 4-byte size, and passes over those it does not
    // know. A chunk that claims more bytes than the file holds ends the read with no result.
    for (std::size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        const std::uint32_t size = littleEndian(s, at + 4, 4);
        const std::size_t body = at + 8;
        if (body + size > s.size()) return std::nullopt;
        if (id == "fmt ") {
            const std::uint32_t tag = littleEndian(s, body, 2);
            const bool stereo = littleEndian(s, body + 2, 2) == 2;
            // Format tag 3 is IEEE float and 0xFFFE the extensible form; the channel count, rate
            // and bits per sample sit at offsets 2, 4 and 14. For the extensible form the
            // sub-format is not looked at.
            format = (tag == 3 || tag == 0xFFFE) && stereo && littleEndian(s, body + 14, 2) == 32;
            wav.rate = littleEndian(s, body + 4, 4);
        } else if (id == "data" && format) {
            // A stereo frame takes 8 bytes, left sample first; an incomplete frame at the end is
            // left out. Copying the bytes straight into a float relies on a little-endian machine.
            for (std::size_t i = 0; i + 8 <= size; i += 8) {
                float l, r;
                std::memcpy(&l, s.data() + body + i, 4);
                std::memcpy(&r, s.data() + body + i + 4, 4);
                wav.left.push_back(l);
                wav.right.push_back(r);
            }
            return wav;
        }
        // RIFF chunks are padded to an even length that the size leaves out: a chunk of 5 bytes
        // takes up 6.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

struct MidiMessage {
    std::uint32_t tick;
    std::vector<std::uint8_t> bytes;
};

// Channel messages of every track of a Standard MIDI File, with their absolute ticks.
std::vector<MidiMessage> readMidiMessages(const std::string& path) {
    const std::string s = foundation_test::readFile(path);
    std::vector<MidiMessage> out;
    auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    auto be = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | byte(at + static_cast<std::size_t>(i));
        return v;
    };
    if (s.size() < 14 || s.compare(0, 4, "MThd") != 0) return out;
    // Starts past the header by the length the header itself states: 8 + 6 = 14 for the usual one.
    for (std::size_t at = 8 + be(4, 4); at + 8 <= s.size();) {
        const std::size_t end = at + 8 + be(at + 4, 4);
        // Stops at the first chunk that is not a complete track and returns the messages gathered
        // so far.
        if (s.compare(at, 4, "MTrk") != 0 || end > s.size()) break;
        std::uint32_t tick = 0;
        std::uint8_t running = 0;
        for (std::size_t i = at + 8; i < end;) {
            std::uint32_t delta = 0;
            // The reverse of appendVariableLength: 83 60 in hex gives 3 * 128 + 96 = 480 ticks.
            do delta = (delta << 7) | (byte(i) & 0x7F);
            while (byte(i++) & 0x80);
            tick += delta;
            std::uint8_t status = byte(i);
            // A byte without the high bit is already the first data byte of a message under
            // running status, so it is not consumed here and the previous status is used again.
            if (status & 0x80)
                ++i;
            else
                status = running;
            // Meta events are skipped: one type byte, a variable-length size and that many bytes.
            // Their delta has already been added to the tick, so later messages keep the right
            // time.
            if (status == 0xFF) {
                i += 1;
                std::uint32_t length = 0;
                do length = (length << 7) | (byte(i) & 0x7F);
                while (byte(i++) & 0x80);
                i += length;
                running = 0;
                continue;
            }
            running = status;
            // Program change (C0) and channel pressure (D0) carry one data byte, the other channel
            // messages two. A wrong count here would misread the rest of the track.
            const int data = (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2;
            MidiMessage m{tick, {status}};
            for (int d = 0; d < data; ++d) m.bytes.push_back(byte(i++));
            out.push_back(m);
        }
        at = end;
    }
    return out;
}

class TessarynRenderTest : public ::testing::Test {
protected:
    // Runs the program with the arguments (or, with program false, the whole command line);
    // returns its exit status and keeps its output.
    int run(const std::string& arguments, bool program = true) {
        const std::string log = home.path() + "/run.log";
        // Standard output and standard error go into one log, so tests find error messages and
        // listings alike in `output`. The shell splits the line, so arguments with spaces or
        // brackets need their own quotes.
        const std::string command =
            (program ? std::string(TESSARYN_RENDER_PROGRAM) + " " : std::string()) + arguments + " >" + log + " 2>&1";
        const int status = std::system(command.c_str());
        output = foundation_test::readFile(log);
        // A program ended by a signal gives -1, which matches neither the success nor the error
        // status the tests ask for.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The result goes unquoted into the command line, so the names must be free of spaces and
    // shell characters.
    std::string path(const char* name) const { return home.path() + "/" + name; }

    // As in the kernel test, the end is clipped to the samples available but the start is not, so
    // the render must reach past `from`.
    static std::vector<float> window(const std::vector<float>& x, double from, double to) {
        const auto a = static_cast<std::size_t>(from * kTessarynRenderRate);
        const auto b = std::min(x.size(), static_cast<std::size_t>(to * kTessarynRenderRate));
        return {x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b)};
    }

    foundation_test::TemporaryHome home;  // the program's preferences go here too
    // Replaced by each run, so a message has to be checked before the next call.
    std::string output;
};

TEST_F(TessarynRenderTest, NotesComeOutAtTheirPitchesWithSilenceBeforeAndATailAfter) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.5, 1.0, 57}, {1.2, 1.7, 64}}));
    // The tail counts from the last note-off: 1.7 s plus 1.3 s gives the 3.000 s in the summary.
    ASSERT_EQ(run(path("in.mid") + " " + path("out.wav") + " --tail 1.3"), 0) << output;
    EXPECT_NE(output.find("rendered 3.000 s"), std::string::npos) << output;

    const std::optional<Wav> wav = readWav(path("out.wav"));
    ASSERT_TRUE(wav);
    EXPECT_EQ(wav->rate, 44100u);
    ASSERT_NEAR(static_cast<double>(wav->left.size()), 3.0 * kTessarynRenderRate, 2.0);
    ASSERT_TRUE(sig::allFinite(wav->left) && sig::allFinite(wav->right));
    // Stops 10 ms short of the first note, so this checks silence without depending on the exact
    // frame where the attack begins.
    EXPECT_TRUE(sig::allZero(window(wav->left, 0.0, 0.49)));
    const double low = sig::zeroCrossingFrequency(window(wav->left, 0.6, 1.0), kTessarynRenderRate);
    const double high = sig::zeroCrossingFrequency(window(wav->right, 1.3, 1.7), kTessarynRenderRate);
    EXPECT_NEAR(low, 220.0, 1.5);
    // Notes 57 and 64 are seven semitones apart, a ratio of about 1.498. One is read from the left
    // channel and the other from the right, so both channels are covered.
    EXPECT_NEAR(high / low, 1.5, 0.01);
    const double held = sig::rms(window(wav->left, 1.3, 1.7));
    // From 20 to 100 ms after the second note-off the release must still sound; by the last 0.2 s
    // of the file it must have fallen below a tenth of the held level.
    EXPECT_GT(sig::rms(window(wav->left, 1.72, 1.8)), 0.01 * held);
    EXPECT_LT(sig::rms(window(wav->left, 2.8, 3.0)), 0.1 * held);
}

TEST_F(TessarynRenderTest, MidiOutWritesTheGeneratedNotesWhenEnabled) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.0, 2.0, 57}}));
    // The tempo clock sends middle C (21 + 39) every quarter note at 120 bpm: 0.5 s.
    ASSERT_EQ(run(path("in.mid") + " " + path("out.wav") + " --tail 0 --midi-out " + path("gen.mid") +
                  " --param midiOutEnabled=1 --param midiOutNoteSource=USER --param midiOutCustomNote=39"
                  " --param midiOutRate=1/4"),
              0)
        << output;
    const std::vector<MidiMessage> generated = readMidiMessages(path("gen.mid"));
    std::vector<std::uint32_t> onTicks;
    int offs = 0;
    for (const MidiMessage& m : generated) {
        // 21 plus the custom note 39 is 60. Matching whole messages also pins the channel to the
        // first and the velocity to 127.
        if (m.bytes == std::vector<std::uint8_t>{0x90, 60, 127}) onTicks.push_back(m.tick);
        offs += m.bytes == std::vector<std::uint8_t>{0x80, 60, 0};
    }
    // at 0, 0.5, 1.0, 1.5 and 2.0 s (the render's last frame), each on its own frame
    ASSERT_EQ(onTicks.size(), 5u) << output;
    const std::string bytes = foundation_test::readFile(path("gen.mid"));
    // The ticks per quarter are the last two bytes of the 14-byte header, high byte first. Reading
    // them keeps the test independent of the resolution the program chooses.
    const double ticksPerQuarter = (static_cast<std::uint8_t>(bytes[12]) << 8) | static_cast<std::uint8_t>(bytes[13]);
    // A quarter lasts 0.5 s, so note i is due at i * 0.5 s; the tolerance is one tick.
    for (std::size_t i = 0; i < onTicks.size(); ++i)
        EXPECT_NEAR(onTicks[i] / ticksPerQuarter * 0.5, i * 0.5, 0.5 / ticksPerQuarter) << i;
    EXPECT_GE(offs, 4);  // each released, the last one when the render ends or halfway through

    // Without the generator the file holds no notes.
    ASSERT_EQ(run(path("in.mid") + " " + path("out.wav") + " --tail 0 --midi-out " + path("none.mid")), 0) << output;
    EXPECT_TRUE(std::filesystem::exists(path("none.mid")));
    // Masking with E0 maps both 80 and 90 to 80, so one comparison rules out note-offs and
    // note-ons on every channel.
    for (const MidiMessage& m : readMidiMessages(path("none.mid"))) EXPECT_NE(m.bytes[0] & 0xE0, 0x80);
}

TEST_F(TessarynRenderTest, MapFileUnderTheHomeRootRoutesControlChangesToParameters) {
    // The address of the instrument's volume in a fresh unit, as the program's unit numbers it.
    plat::ParameterAddress volume = 0;
    {
        // The unit is built inside this block just to look up the address, and is destroyed before
        // the program runs.
        TZ1Unit unit(TZ1Unit::kComponentDescription);
        const plat::Parameter* p = unit.parameterTree()->parameterForKeyPath("tessaryn.volume");
        ASSERT_NE(p, nullptr);
        // The map test depends on this: controller value 0 can only silence the note if the bottom
        // of the volume range is 0.
        ASSERT_EQ(p->minValue(), 0.0f);
        volume = p->address();
    }
    // Controller 7 at 0 before the note: the note is silent when the map routes it to the volume.
    foundation_test::writeFile(path("in.mid"), midiFile({{0.5, 1.0, 57}}, {{0.1, 7, 0}}));
    // Runs before the map file exists, which gives the level to compare with: the same MIDI file,
    // with controller 7 having no effect.
    ASSERT_EQ(run(path("in.mid") + " " + path("free.wav") + " --tail 0.2"), 0) << output;

    const std::filesystem::path folder = home.path() + "/Containers/group.halvarn.tessaryn/MIDIMappings";
    std::filesystem::create_directories(folder);
    // The map is a keyed archive of a dictionary from controller number to parameter address; it
    // has one entry here, controller 7 to the volume.
    ASSERT_TRUE(plat::KeyedArchive::encodeToFile(
        (folder / "default.midimap").string(),
        plat::PlistDictionary::fromEntries({{plat::PlistValue(std::int64_t{7}),
                                             plat::PlistValue(static_cast<std::int64_t>(volume))}})));
    ASSERT_EQ(run(path("in.mid") + " " + path("mapped.wav") + " --tail 0.2"), 0) << output;

    const std::optional<Wav> free = readWav(path("free.wav"));
    const std::optional<Wav> mapped = readWav(path("mapped.wav"));
    ASSERT_TRUE(free && mapped);
    const double freeLevel = sig::rms(window(free->left, 0.6, 1.0));
    EXPECT_GT(freeLevel, 0.01) << "without a map the controller changes nothing";
    // A thousandth of the unmapped level is 60 dB down.
    EXPECT_LT(sig::rms(window(mapped->left, 0.6, 1.0)), 1e-3 * freeLevel);
    ASSERT_TRUE(sig::allFinite(mapped->left) && sig::allFinite(mapped->right));
}

TEST_F(TessarynRenderTest, UnknownParameterIsAnErrorAndWritesNothing) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.0, 0.5, 60}}));
    // The error has to name the part that was wrong: the parameter here, and in the run after it
    // the value that is not among those midiOutRate knows.
    EXPECT_EQ(run(path("in.mid") + " " + path("out.wav") + " --param noSuchThing=1"), 1);
    EXPECT_NE(output.find("noSuchThing"), std::string::npos) << output;
    EXPECT_EQ(run(path("in.mid") + " " + path("out.wav") + " --param midiOutRate=fast"), 1);
    EXPECT_NE(output.find("fast"), std::string::npos) << output;
    // One check covers both runs, since they name the same output file.
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
}

TEST_F(TessarynRenderTest, HeldChordComesOutArpeggiatedThroughTheInstrumentSettings) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.1, 2.0, 57}, {0.1, 2.0, 64}}));
    // quarter-note steps at 120 bpm: a new note every 0.5 s, sounding for 47.5 % of it
    ASSERT_EQ(run(path("in.mid") + " " + path("out.wav") +
                  " --tail 0.2 --instrument arpEnabled=1 --instrument arpClockDivision=1/4"),
              0)
        << output;
    const std::optional<Wav> wav = readWav(path("out.wav"));
    ASSERT_TRUE(wav);
    ASSERT_TRUE(sig::allFinite(wav->left));
    // The steps alternate between the two chord notes, lowest first: 57 is 220 Hz, 64 is 329.63
    // Hz, then 57 again.
    const double expected[3] = {220.0, 329.63, 220.0};
    for (int k = 0; k < 3; ++k) {
        // Steps start with the chord at 0.1 s and follow every 0.5 s. Each sounds for 237.5 ms, so
        // the window from 30 to 200 ms avoids both the attack and the gap.
        const double from = 0.1 + 0.5 * k;
        EXPECT_NEAR(sig::zeroCrossingFrequency(window(wav->left, from + 0.03, from + 0.2), kTessarynRenderRate), expected[k], 2.0)
            << "step " << k;
    }
}

TEST_F(TessarynRenderTest, EffectsShapeTheOutputAndUnknownOnesAreRefused) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.0, 1.0, 69}}));
    ASSERT_EQ(run(path("in.mid") + " " + path("dry.wav") + " --tail 0"), 0) << output;
    // Two --effect options in one run, each an effect name followed by its own settings; the
    // second one lowers a filter cutoff, which takes most of the level away.
    ASSERT_EQ(run(path("in.mid") + " " + path("wet.wav") +
                  " --tail 0 --effect tonestack:bass=1,treble=0 --effect ladder:filterCutoff=60"),
              0)
        << output;
    const std::optional<Wav> dry = readWav(path("dry.wav"));
    const std::optional<Wav> wet = readWav(path("wet.wav"));
    ASSERT_TRUE(dry && wet);
    ASSERT_TRUE(sig::allFinite(wet->left) && sig::allFinite(wet->right));
    EXPECT_LT(sig::rms(window(wet->left, 0.2, 0.9)), 0.3 * sig::rms(window(dry->left, 0.2, 0.9)));

    // An unknown effect and an unknown instrument setting must each fail, be named in the output
    // and leave no file behind.
    EXPECT_NE(run(path("in.mid") + " " + path("bad.wav") + " --effect flanger"), 0);
    EXPECT_NE(output.find("flanger"), std::string::npos) << output;
    EXPECT_NE(run(path("in.mid") + " " + path("bad.wav") + " --instrument arpSpeed=2"), 0);
    EXPECT_NE(output.find("arpSpeed"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(path("bad.wav")));

    ASSERT_EQ(run("--list-effects"), 0) << output;
    // The first four are effect names; filterCutoff is a setting, so the listing must show the
    // settings too.
    for (const char* name : {"ladder", "sem", "svf", "tonestack", "filterCutoff"})
        EXPECT_NE(output.find(name), std::string::npos) << name;
}

// Rendering is pinned to a reference render: two voices with both sends over two overlapping
// lines, at 22.05 kHz in 256-frame calls, each event on its own frame. Any change to the
// sound above -80 dB relative to full scale (the peak of the difference) shows here.
TEST_F(TessarynRenderTest, SoundMatchesTheCommittedReferenceRender) {
    const char* source = std::getenv("TESSARYN_SOURCE_DIR");
    // Checked before use, because building a std::string from a null pointer is undefined.
    ASSERT_NE(source, nullptr);
    const std::string fixtures = std::string(source) + "/tests/fixtures/audiounit/";
    ASSERT_EQ(run("--rate 22050 --block 256 --tail 0 --param voiceNumber=2 --param delaySend=40 --param "
                  "reverbSend=40 " +
                  fixtures + "reference-phrase.mid " + path("out.wav")),
              0)
        << output;
    const std::optional<Wav> rendered = readWav(path("out.wav"));
    const std::optional<Wav> reference = readWav(fixtures + "reference-phrase.wav");
    ASSERT_TRUE(rendered && reference);
    // Equal lengths are required first: the loop below indexes both renders by the reference's
    // size. The right channels match as well, because readWav fills both sides together.
    ASSERT_EQ(rendered->left.size(), reference->left.size());
    ASSERT_GT(sig::rms(reference->left), 0.1);  // the reference does sound
    double peak = 0.0;
    for (std::size_t i = 0; i < reference->left.size(); ++i)
        peak = std::max({peak, std::fabs(static_cast<double>(rendered->left[i]) - reference->left[i]),
                         std::fabs(static_cast<double>(rendered->right[i]) - reference->right[i])});
    // -80 dB is a peak difference of 0.0001. The tiny addend keeps the logarithm finite when the
    // renders are identical; the result is then -600 dB.
    EXPECT_LT(20.0 * std::log10(peak + 1e-30), -80.0) << "peak difference " << peak;
}

}  // namespace

namespace {

// Preferences of the unit's app-group suite under the test's home root.
std::string suiteFile(const foundation_test::TemporaryHome& home) {
    // The tests write this file before starting the program, which looks for its preferences under
    // the same home root.
    return home.path() + "/Preferences/group.halvarn.tessaryn.plist";
}

// The entries are inserted as raw XML, so callers escape special characters themselves, and can
// also place malformed bytes in the file on purpose.
std::string plistWithPresets(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>presets</key><dict>" + entries +
           "</dict></dict></plist>";
}

}  // namespace

TEST_F(TessarynRenderTest, OutputsThatAreNotRegularFilesAreWrittenDirectlyOrRefused) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.0, 0.2, 60}}));
    ASSERT_EQ(run(path("in.mid") + " /dev/null --tail 0.1 --midi-out /dev/null"), 0) << output;
    struct stat st {};
    // Still a character device afterwards: the program wrote to it directly and did not put a
    // regular file in its place.
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    ASSERT_EQ(::mkfifo(path("pipe.wav").c_str(), 0600), 0);
    // Opening a FIFO for writing normally waits for a reader, and there is none. The timeout turns
    // such a wait into exit status 124, which fails the test instead of hanging it.
    EXPECT_EQ(run("timeout 60 " + std::string(TESSARYN_RENDER_PROGRAM) + " " + path("in.mid") + " " + path("pipe.wav"),
                  false),
              1);
    EXPECT_NE(output.find("no program reads"), std::string::npos) << output;
    // The refused run must also leave the FIFO where it was.
    EXPECT_TRUE(std::filesystem::is_fifo(path("pipe.wav")));
}

TEST_F(TessarynRenderTest, AnOutputNamingTheInputIsRefusedAndTheInputKept) {
    const std::string midi = midiFile({{0.0, 0.2, 60}});
    foundation_test::writeFile(path("in.mid"), midi);
    // The second output names the input file, and the run is refused although the WAV path itself
    // is fine.
    EXPECT_EQ(run(path("in.mid") + " " + path("out.wav") + " --midi-out " + path("in.mid")), 1);
    EXPECT_NE(output.find("writing it would destroy the input"), std::string::npos) << output;
    EXPECT_EQ(foundation_test::readFile(path("in.mid")), midi);
    // Here two outputs collide with each other and not with the input; the later check shows that
    // neither run created out.wav.
    EXPECT_EQ(run(path("in.mid") + " " + path("out.wav") + " --save-state " + path("out.wav")), 1);
    EXPECT_NE(output.find("name the same file"), std::string::npos) << output;
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
}

TEST_F(TessarynRenderTest, APresetWhoseStateIsRefusedFailsWithTheReason) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.0, 0.2, 60}}));
    // Three ways for a state to be unusable: a type of the wrong value, a string where a
    // dictionary belongs, and a dictionary without a type.
    foundation_test::writeFile(suiteFile(home),
                               plistWithPresets("<key>[USER]_Wrong</key><dict><key>type</key><integer>1</integer></dict>"
                                                "<key>[USER]_Text</key><string>no state</string>"
                                                "<key>[USER]_BS_No Data</key><dict><key>garbage</key><integer>1</integer></dict>"));
    // Single quotes keep the shell from reading the brackets as a pattern, and hold the last name
    // together across its space.
    EXPECT_EQ(run("--preset-name '[USER]_Wrong' " + path("in.mid") + " " + path("out.wav")), 1);
    EXPECT_NE(output.find("[USER]_Wrong' cannot be applied: "), std::string::npos) << output;
    EXPECT_NE(output.find("type"), std::string::npos) << output;
    EXPECT_EQ(run("--preset-name '[USER]_Text' " + path("in.mid") + " " + path("out.wav")), 1);
    EXPECT_NE(output.find("not a dictionary"), std::string::npos) << output;
    EXPECT_EQ(run("--preset-name '[USER]_BS_No Data' " + path("in.mid") + " " + path("out.wav")), 1);
    EXPECT_NE(output.find("cannot be applied: preset \"[USER]_BS_No Data\": full state has no type"), std::string::npos)
        << output;
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
}

TEST_F(TessarynRenderTest, PresetNamesListOneALineWithControlCharactersEscaped) {
    // The XML references stand for a real line feed and a real tab inside the preset names.
    foundation_test::writeFile(suiteFile(home), plistWithPresets("<key>[USER]_Two&#10;Lines</key><dict/>"
                                                                 "<key>[USER]_Tab&#9;Back\\slash</key><dict/>"));
    ASSERT_EQ(run("--list-presets"), 0) << output;
    // The outer \n are real line ends, while the inner one is a backslash and the letter n. The
    // name therefore fills one line of the listing by itself.
    EXPECT_NE(output.find("\n[USER]_Two\\nLines\n"), std::string::npos) << output;
    // The backslash in the name comes out doubled, so it cannot be confused with one that starts
    // an escape.
    EXPECT_NE(output.find("\n[USER]_Tab\\tBack\\\\slash\n"), std::string::npos) << output;
    EXPECT_NE(output.find("[FACTORY]_BS_Sub\n"), std::string::npos) << output;
}

TEST_F(TessarynRenderTest, AStringThatIsNotUTF8InTheDefaultsDropsOnlyItself) {
    // One string that is not UTF-8 once made the preset list rebuild drop every user preset.
    const std::string bytes = plistWithPresets(
        "<key>[USER]_Mine</key><dict><key>name</key><string>caf\xE9</string><key>type</key><integer>1635085685</integer>"
        "<key>subtype</key><integer>1953723001</integer><key>manufacturer</key><integer>1215067762</integer>"
        "<key>version</key><integer>0</integer><key>data</key><data></data></dict>");
    // The byte E9 in the preset's name opens a three-byte UTF-8 sequence, but the closing tag
    // follows it, so that one string cannot be decoded.
    foundation_test::writeFile(path("in.mid"), midiFile({{0.0, 0.2, 60}}));
    foundation_test::writeFile(suiteFile(home), bytes);
    // Success means the preset was still found and applied, so losing its inner name did not cost
    // the rest of its state.
    ASSERT_EQ(run(path("in.mid") + " " + path("out.wav") + " --tail 0.1 --preset-name '[USER]_Mine'"), 0) << output;
    EXPECT_NE(output.find("dropped /presets/[USER]_Mine/name"), std::string::npos) << "said without --verbose: " << output;
    int kept = 0;
    // The original file must survive as a single copy marked damaged, byte for byte, and must not
    // have been classed as unreadable as a whole.
    for (const auto& entry : std::filesystem::directory_iterator(home.path() + "/Preferences")) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".unreadable-"), std::string::npos) << name;
        if (name.find(".damaged-") != std::string::npos) {
            ++kept;
            EXPECT_EQ(foundation_test::readFile(entry.path().string()), bytes);
        }
    }
    EXPECT_EQ(kept, 1);
}

TEST_F(TessarynRenderTest, AFifoInPlaceOfTheDefaultsFileDoesNotBlock) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.0, 0.2, 60}}));
    // mkfifo does not create parent directories.
    std::filesystem::create_directories(home.path() + "/Preferences");
    ASSERT_EQ(::mkfifo(suiteFile(home).c_str(), 0600), 0);
    // Opening a FIFO for reading can wait for a writer that never comes; timeout would end that
    // with status 124. The program must carry on without the preferences and still list the
    // factory presets.
    EXPECT_EQ(run("timeout 60 " + std::string(TESSARYN_RENDER_PROGRAM) + " --list-presets", false), 0) << output;
    EXPECT_NE(output.find("[FACTORY]_BS_Sub"), std::string::npos) << output;
}

TEST_F(TessarynRenderTest, ParameterListingNamesWhatParamTakes) {
    ASSERT_EQ(run("--list-params"), 0) << output;
    EXPECT_NE(output.find("\nvolume | "), std::string::npos) << output;
    // Indexed parameters show their value names, which --param also takes.
    const std::size_t rate = output.find("\nmidiOutRate | ");
    ASSERT_NE(rate, std::string::npos) << output;
    // `rate` points at the line feed before the entry, so the text starts one further and runs up
    // to the next line feed.
    const std::string line = output.substr(rate + 1, output.find('\n', rate + 1) - rate - 1);
    EXPECT_NE(line.find("1/4"), std::string::npos) << line;
    EXPECT_NE(line.find(" to "), std::string::npos) << line;
    // Each line ends with the address the MIDI CC map names the parameter by.
    TZ1Unit unit(TZ1Unit::kComponentDescription, 0);
    const plat::Parameter* volume = nullptr;
    for (const plat::Parameter* p : unit.parameterTree()->allParameters())
        if (p->identifier() == "volume") volume = p;
    ASSERT_NE(volume, nullptr);
    const std::size_t volumeAt = output.find("\nvolume | ");
    const std::string volumeLine = output.substr(volumeAt + 1, output.find('\n', volumeAt + 1) - volumeAt - 1);
    // The address comes from a unit built in this process, so the listing has to agree with the
    // numbering that a map file uses.
    EXPECT_TRUE(volumeLine.ends_with(" | address " + std::to_string(volume->address()))) << volumeLine;
    ASSERT_EQ(run("--help"), 0);
    EXPECT_NE(output.find("--list-params"), std::string::npos) << output;
}

TEST_F(TessarynRenderTest, EqualRendersGiveEqualFilesAndOnlyTheSummaryShows) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.0, 0.3, 60}}));
    ASSERT_EQ(run(path("in.mid") + " " + path("a.wav") + " --tail 0.2"), 0) << output;
    // One line: the summary. The unit's console lines wait for --verbose.
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    // With a start position of 0, rfind can match at the beginning alone, so this tests that the
    // output starts with the word.
    EXPECT_EQ(output.rfind("rendered ", 0), 0u) << output;
    // The second render differs in --verbose alone: it must add console lines and leave the audio
    // file unchanged.
    ASSERT_EQ(run(path("in.mid") + " " + path("b.wav") + " --tail 0.2 --verbose"), 0) << output;
    EXPECT_GT(std::count(output.begin(), output.end(), '\n'), 1) << output;
    const std::string a = foundation_test::readFile(path("a.wav"));
    EXPECT_EQ(a, foundation_test::readFile(path("b.wav")));
    // The time stamp in such a chunk would make two equal renders differ when they are written at
    // different moments.
    EXPECT_EQ(a.find("PEAK"), std::string::npos) << "no time-stamped peak chunk";
}

TEST_F(TessarynRenderTest, ParameterValuesAreLimitedToTheirRange) {
    foundation_test::writeFile(path("in.mid"), midiFile({{0.0, 0.3, 57}}));
    ASSERT_EQ(run("--list-params"), 0) << output;
    const std::size_t at = output.find("\nvolume | ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = output.substr(at + 1, output.find('\n', at + 1) - at - 1);
    const std::size_t to = line.find(" to ");
    ASSERT_NE(to, std::string::npos) << line;
    // Takes the word after " to " as the upper limit, in the form the program prints, so the test
    // needs no copy of the number.
    const std::string maximum = line.substr(to + 4, line.find(' ', to + 4) - to - 4);

    ASSERT_EQ(run(path("in.mid") + " " + path("loud.wav") + " --tail 0.1 --param volume=1000"), 0) << output;
    EXPECT_NE(output.find("outside"), std::string::npos) << output;
    ASSERT_EQ(run(path("in.mid") + " " + path("max.wav") + " --tail 0.1 --param volume=" + maximum), 0) << output;
    // A value over the limit is reported but not refused, and must render exactly like the maximum
    // itself.
    EXPECT_EQ(foundation_test::readFile(path("loud.wav")), foundation_test::readFile(path("max.wav")));
    const std::optional<Wav> wav = readWav(path("loud.wav"));
    ASSERT_TRUE(wav);
    EXPECT_LE(sig::peak(wav->left), 4.0f);
}

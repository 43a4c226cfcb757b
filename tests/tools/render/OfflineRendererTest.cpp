#include "tools/render/OfflineRenderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sndfile.h>
#include <string>
#include <vector>

#include <dlfcn.h>

// Every rename of this program passes here, so a test can act between two renames of one commit.
namespace {
// Runs after the next successful rename and is used up by it; while empty, renames behave as
// usual. It is global, so a test that sets it must also clear it.
std::function<void(const char* to)> offlineRendererAfterRename;
}

// A definition in the program itself is found before the C library's when the dynamic linker
// resolves the name, so calls from the renderer land here without any change to it.
extern "C" int rename(const char* from, const char* to) noexcept {
    using Real = int (*)(const char*, const char*);
    // RTLD_NEXT looks for the following definition of the symbol, the real one; calling rename by
    // name here would recurse without end. The static keeps the lookup to the first call.
    static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "rename"));
    const int result = real(from, to);
    if (result == 0 && offlineRendererAfterRename) {
        // The hook is taken out and cleared before it runs, so renames that follow, such as those
        // that put old files back, do not set it off again. The explicit nullptr is needed because
        // a moved-from std::function has an unspecified state.
        const auto after = std::move(offlineRendererAfterRename);
        offlineRendererAfterRename = nullptr;
        after(to);
    }
    return result;
}

using render::MidiEvent;
using render::OfflineRenderer;
using render::RenderCall;
using render::RenderOptions;
using render::StandardMidiFile;

namespace {

// Owns a fresh directory for one test and deletes it with its contents on destruction, also when
// an ASSERT leaves the test early.
struct TempFolder {
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "offline-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    // Directory iteration has no fixed order, so the names are sorted to compare with a literal
    // list. Hidden files are listed too, which is how a leftover temporary file shows up.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(path)) out.push_back(entry.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::filesystem::path path;
};

// The time is set in seconds only; the status byte 0x90 puts the note on the first channel, with
// velocity 100.
MidiEvent noteOn(double seconds, std::uint8_t key) {
    MidiEvent e;
    e.seconds = seconds;
    e.bytes = {0x90, key, 100};
    e.size = 3;
    return e;
}

// Two notes, and a tempo change to 60 BPM at 1 s.
StandardMidiFile song() {
    StandardMidiFile midi;
    midi.ticksPerQuarter = 480;
    midi.events = {noteOn(0.0, 60), noteOn(0.5, 64)};
    // Each entry holds tick, seconds and seconds per quarter note. At 480 ticks per quarter, tick
    // 960 is two quarters of 0.5 s, hence 1.0 s, and from there 1.0 s per quarter is 60 BPM.
    midi.tempoMap = {render::TempoChange{0, 0.0, 0.5}, render::TempoChange{960, 1.0, 1.0}};
    return midi;
}

// The low rate keeps the arithmetic short: 0.5 s is frame 4000 and 1 s is frame 8000. The MIDI and
// state outputs stay unset, so a test that wants them adds their paths.
RenderOptions optionsIn(const TempFolder& folder) {
    RenderOptions o;
    o.sampleRate = 8000;
    o.blockFrames = 100;
    o.tailSeconds = 1.0;
    o.inputPath = "in.mid";
    o.outputPath = (folder.path / "out.wav").string();
    return o;
}

// Copy of what one RenderCall carried, kept because the checks run after the render is over. Event
// frames count from the start of the render, not of the call.
struct Call {
    std::uint64_t start;
    std::uint32_t frames;
    double bpm;
    std::vector<std::uint64_t> eventFrames;
};

// A stand-in unit: a constant level that rises by 0.25 with every note received, and every
// received note echoed as generated MIDI one octave up.
struct FakeUnit {
    std::vector<Call> calls;
    float level = 0.0f;
    std::string failAtCall;
    // No call index reaches SIZE_MAX, so a unit succeeds throughout unless a test sets this.
    std::size_t failIndex = SIZE_MAX;

    // Events are handled before the buffers are filled, so a note raises the level of its entire
    // call. It therefore appears at the right frame only if the renderer starts a call there. The
    // returned string is the error, and empty means success.
    std::string operator()(const RenderCall& call) {
        Call record{call.startFrame, call.frames, call.bpm, {}};
        for (const auto& e : call.events) {
            record.eventFrames.push_back(e.frame);
            level += 0.25f;
            MidiEvent echo = e.event;
            echo.bytes[1] = static_cast<std::uint8_t>(echo.bytes[1] + 12);
            echo.seconds = static_cast<double>(e.frame) / 8000.0;
            call.generated->push_back(echo);
        }
        calls.push_back(record);
        for (std::uint32_t i = 0; i < call.frames; ++i) {
            call.left[i] = level;
            call.right[i] = -level;
        }
        // The index counts from zero and the current call is already recorded, so failIndex 50
        // fails the 51st call.
        return calls.size() - 1 == failIndex ? failAtCall : std::string();
    }
};

// Returns interleaved samples, or none if the file cannot be opened. libsndfile expects the info
// structure to be zeroed before opening for reading.
std::vector<float> readWav(const std::string& path, SF_INFO& info) {
    info = SF_INFO{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    if (!in) return {};
    std::vector<float> samples(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(in, samples.data(), info.frames);
    sf_close(in);
    return samples;
}

}  // namespace

TEST(OfflineRenderer, PlaysEventsInBlockCallsAndWritesTheWholeRender) {
    TempFolder folder;
    const RenderOptions options = optionsIn(folder);
    FakeUnit unit;
    // std::ref makes the renderer call this very object; with a copy, the calls recorded during
    // the render would not be visible here.
    const auto result = OfflineRenderer::run(song(), options, std::ref(unit));
    ASSERT_TRUE(result) << result.error;

    // Last event at frame 4000, plus one second of tail: 12001 frames in calls of 100.
    ASSERT_EQ(unit.calls.size(), 121u);
    // 120 full calls cover frames 0 to 11999, which leaves a single frame for the last one.
    EXPECT_EQ(unit.calls.back().frames, 1u);
    std::uint64_t next = 0;
    std::vector<std::uint64_t> eventFrames;
    for (const Call& c : unit.calls) {
        // Calls must join without gap or overlap, each starting where the previous one ended.
        EXPECT_EQ(c.start, next);
        next += c.frames;
        eventFrames.insert(eventFrames.end(), c.eventFrames.begin(), c.eventFrames.end());
        // The tempo in force at the start of the call: 120 BPM until 1 s.
        EXPECT_EQ(c.bpm, c.start < 8000 ? 120.0 : 60.0) << c.start;
    }
    EXPECT_EQ(eventFrames, (std::vector<std::uint64_t>{0, 4000}));

    SF_INFO info;
    const std::vector<float> samples = readWav(options.outputPath, info);
    ASSERT_EQ(info.frames, 12001);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(samples[0], 0.25f);       // first note in the first call
    EXPECT_EQ(samples[1], -0.25f);
    // Samples alternate left and right, so index 2 * n is the left sample of frame n. The level is
    // 0.25 up to frame 3999 and 0.25 + 0.25 from 4000 on.
    EXPECT_EQ(samples[2 * 4000], 0.5f);  // the second note's call starts at its frame
    EXPECT_EQ(samples[2 * 3999], 0.25f);
    EXPECT_EQ(samples[samples.size() - 2], 0.5f);

    EXPECT_EQ(result.summary.frames(), 12001u);
    // The peak is the final level 0.5, and 20 * log10(0.5) is about -6.02 dB.
    EXPECT_NEAR(render::RenderSummary::dbfs(result.summary.peak()), -6.02, 0.01);
    // rfind with position 0 tests for a prefix, which leaves the RMS figure unchecked. The length
    // 12001 / 8000 prints as 1.500.
    EXPECT_EQ(result.summaryLine(8000).rfind("rendered 1.500 s, peak -6.02 dBFS, RMS ", 0), 0u)
        << result.summaryLine(8000);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.wav"});
}

TEST(OfflineRenderer, WritesTheGeneratedMidiWhenAsked) {
    TempFolder folder;
    RenderOptions options = optionsIn(folder);
    options.midiOutPath = (folder.path / "generated.mid").string();
    FakeUnit unit;
    ASSERT_TRUE(OfflineRenderer::run(song(), options, std::ref(unit)));

    const auto generated = StandardMidiFile::readFile(options.midiOutPath);
    ASSERT_TRUE(generated) << generated.error;
    // The two echoed notes, then a note-off for each at the render's last frame (12000 of 8000 Hz).
    ASSERT_EQ(generated.file->events.size(), 4u);
    // Keys 60 and 64 come back 12 higher from FakeUnit's echo.
    EXPECT_EQ(generated.file->events[0].bytes[1], 72);
    EXPECT_EQ(generated.file->events[1].bytes[1], 76);
    // A MIDI file stores times as whole ticks, so reading one back may differ slightly from the
    // seconds sent.
    EXPECT_NEAR(generated.file->events[1].seconds, 0.5, 1e-3);
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(generated.file->events[i].bytes[0], 0x80) << i;
        EXPECT_NEAR(generated.file->events[i].seconds, 1.5, 1e-3) << i;
    }
    EXPECT_EQ(generated.file->events[2].bytes[1], 72);
    EXPECT_EQ(generated.file->events[3].bytes[1], 76);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"generated.mid", "out.wav"}));
}

TEST(OfflineRenderer, EndsOnlyTheGeneratedNotesStillSounding) {
    TempFolder folder;
    RenderOptions options = optionsIn(folder);
    options.midiOutPath = (folder.path / "generated.mid").string();
    // Each call sends what its table row says at its first frame (channel 2 for the last).
    const std::vector<std::array<std::uint8_t, 3>> sends{
        {0x90, 60, 100}, {0x80, 60, 0},  // ended by a note-off
        {0x90, 62, 100}, {0x90, 62, 0},  // ended by a note-on of velocity 0
        {0x90, 64, 100}, {0x91, 64, 100}};
    // Counts on past the table: the first six calls, at frames 0, 100 and so on to 500, send one
    // event each, and later calls send nothing.
    std::size_t call = 0;
    const auto unit = [&](const RenderCall& c) {
        if (call < sends.size()) {
            MidiEvent e;
            e.bytes = sends[call];
            e.size = 3;
            e.seconds = static_cast<double>(c.startFrame) / 8000.0;
            c.generated->push_back(e);
        }
        ++call;
        return std::string();
    };
    ASSERT_TRUE(OfflineRenderer::run(song(), options, unit));
    const auto generated = StandardMidiFile::readFile(options.midiOutPath);
    ASSERT_TRUE(generated) << generated.error;
    // Keys 60 and 62 were ended by the unit itself. Key 64 still sounds on two channels, and each
    // needs its own note-off, so two events are added.
    ASSERT_EQ(generated.file->events.size(), sends.size() + 2);
    std::vector<std::array<std::uint8_t, 3>> ends;
    // The events sent lie within the first 0.0625 s, so the added note-offs at 1.5 s come after
    // them in the file.
    for (std::size_t i = sends.size(); i < generated.file->events.size(); ++i) {
        ends.push_back(generated.file->events[i].bytes);
        EXPECT_NEAR(generated.file->events[i].seconds, 1.5, 1e-3);
    }
    EXPECT_EQ(ends, (std::vector<std::array<std::uint8_t, 3>>{{0x80, 64, 0}, {0x81, 64, 0}}));
}

TEST(OfflineRenderer, AFailureLeavesNoOutputAndKeepsOldFiles) {
    TempFolder folder;
    RenderOptions options = optionsIn(folder);
    options.midiOutPath = (folder.path / "generated.mid").string();
    // An earlier file at the output path lets the test tell an untouched output from one that was
    // truncated or removed.
    std::ofstream(options.outputPath) << "old take";

    FakeUnit failing;
    failing.failIndex = 50;
    failing.failAtCall = "render call failed (TooManyFrames)";
    auto result = OfflineRenderer::run(song(), options, std::ref(failing));
    EXPECT_EQ(result.error, "render call failed (TooManyFrames)");
    // The render ends with the failing call; no further call may follow it.
    EXPECT_EQ(failing.calls.size(), 51u);
    // The listing proves two things at once: no generated.mid was created, and no temporary file
    // remains.
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.wav"});
    std::ifstream in(options.outputPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old take");

    // The flag is already set when run begins, so it has to be looked at before the first call,
    // which is why no calls are expected.
    std::atomic<bool> stop{true};
    FakeUnit stopped;
    result = OfflineRenderer::run(song(), options, std::ref(stopped), &stop);
    EXPECT_NE(result.error.find("interrupted"), std::string::npos) << result.error;
    EXPECT_TRUE(stopped.calls.empty());
    EXPECT_EQ(folder.names(), std::vector<std::string>{"out.wav"});
}

// A signal between the renames of the outputs (the handler removes the staged files and asks to
// stop): the outputs already replaced are put back, and the render says it was interrupted.
TEST(OfflineRenderer, ASignalBetweenTheRenamesLeavesThePreviousFilesAndSaysInterrupted) {
    TempFolder folder;
    RenderOptions options = optionsIn(folder);
    options.midiOutPath = (folder.path / "generated.mid").string();
    std::ofstream(options.outputPath) << "old take";
    std::ofstream(options.midiOutPath) << "old notes";
    std::atomic<bool> stop{false};
    // Stands in for the signal handler at a point a real signal could hardly be timed to hit:
    // after the first output has been renamed and before the second. names() returns a copy, so
    // removing files inside the loop does not disturb it.
    offlineRendererAfterRename = [&](const char*) {
        for (const std::string& name : folder.names())
            if (name.find(".tmp-") != std::string::npos) std::filesystem::remove(folder.path / name);
        stop = true;
    };
    FakeUnit unit;
    const auto result = OfflineRenderer::run(song(), options, std::ref(unit), &stop);
    // The hook captures locals of this test by reference. If no rename succeeded it would still be
    // set, and a later test's rename would call it with dangling references.
    offlineRendererAfterRename = nullptr;
    EXPECT_EQ(result.error, "interrupted; no output written");
    const auto contents = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(contents(options.outputPath), "old take");
    EXPECT_EQ(contents(options.midiOutPath), "old notes");
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"generated.mid", "out.wav"}));
}

// The tail counts from the song's end: an end of track after the last note keeps its silence.
TEST(OfflineRenderer, TheTailCountsFromTheEndOfTrack) {
    TempFolder folder;
    const RenderOptions options = optionsIn(folder);
    StandardMidiFile midi = song();
    midi.endTick = 2880;
    midi.endOfTrackSeconds = 3.0;
    FakeUnit unit;
    ASSERT_TRUE(OfflineRenderer::run(midi, options, std::ref(unit)));
    std::uint64_t frames = 0;
    for (const Call& c : unit.calls) frames += c.frames;
    // 3.0 s plus a tail of 1.0 s at 8000 Hz is 32000 frames, against 12001 for the same song
    // without an end of track.
    EXPECT_EQ(frames, static_cast<std::uint64_t>((3.0 + options.tailSeconds) * options.sampleRate));
}

TEST(OfflineRenderer, BadOutputsFailBeforeAnyRenderCall) {
    TempFolder folder;
    struct Case {
        const char* name;
        std::string wav;
        std::string mid;
        double tail;
        const char* error;
    };
    // The folder "missing" is not created, so no file can be opened under it.
    const std::string missing = (folder.path / "missing" / "x").string();
    const std::vector<Case> cases = {
        {"unwritable WAV", missing + ".wav", "", 1.0, "No such file or directory"},
        {"unwritable MIDI", (folder.path / "out.wav").string(), missing + ".mid", 1.0, "missing/x.mid"},
        {"WAV is a folder", folder.path.string(), "", 1.0, "is a folder"},
        {"longer than WAV holds", (folder.path / "out.wav").string(), "", 1.0e9, "longer than a WAV file can hold"},
    };
    // The last case asks for about 8e12 frames, far beyond the 32-bit sizes in a WAV header.
    for (const Case& c : cases) {
        RenderOptions options = optionsIn(folder);
        options.outputPath = c.wav;
        options.midiOutPath = c.mid;
        options.tailSeconds = c.tail;
        FakeUnit unit;
        const auto result = OfflineRenderer::run(song(), options, std::ref(unit));
        EXPECT_FALSE(result) << c.name;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
        EXPECT_TRUE(unit.calls.empty()) << c.name;
        // This also covers the case where the WAV path is good and the MIDI path is not: nothing
        // made for the WAV may stay behind.
        EXPECT_TRUE(folder.names().empty()) << c.name;
    }
}

TEST(OfflineRenderer, OutputsThatAreOneFileOrAnInputAreRefusedBeforeAnyCall) {
    TempFolder folder;
    const std::string dir = folder.path.string();
    std::ofstream(dir + "/in.mid") << "input";
    std::ofstream(dir + "/state.aupreset") << "state";
    // A hard link is a second name for the same file, so comparing path text, even normalized,
    // would not reveal that alias.mid is the input.
    std::filesystem::create_hard_link(dir + "/in.mid", dir + "/alias.mid");
    struct Case {
        const char* name;
        std::string wav, mid, state;
        const char* error;  // nullptr: accepted
    };
    // This test has written no out.wav when the first two cases run, so the clash has to be found
    // without relying on an existing output file.
    const std::vector<Case> cases = {
        {"MIDI over the WAV", dir + "/out.wav", dir + "/out.wav", "", "OUTPUT.wav and --midi-out name the same file"},
        {"state over the WAV by another spelling", dir + "/out.wav", "", dir + "/sub/../out.wav",
         "OUTPUT.wav and --save-state"},
        {"WAV over the input", dir + "/in.mid", "", "", "names the input INPUT.mid"},
        {"MIDI over the input through a hard link", dir + "/out.wav", dir + "/alias.mid", "", "INPUT.mid"},
        {"WAV over the state applied", dir + "/state.aupreset", "", "", "--preset"},
        {"state saved over the state applied", dir + "/out.wav", "", dir + "/state.aupreset", nullptr},
        {"every output to /dev/null", "/dev/null", "/dev/null", "/dev/null", nullptr},
    };
    // The directory has to exist for the spelling "sub/../out.wav" to resolve on disk.
    std::filesystem::create_directory(dir + "/sub");
    for (const Case& c : cases) {
        RenderOptions options = optionsIn(folder);
        options.inputPath = dir + "/in.mid";
        options.presetPath = dir + "/state.aupreset";
        options.outputPath = c.wav;
        options.midiOutPath = c.mid;
        options.saveStatePath = c.state;
        FakeUnit unit;
        // The last argument supplies the state to save: it fills the byte vector and returns an
        // error text, empty for success.
        const auto result = OfflineRenderer::run(song(), options, std::ref(unit), nullptr, [](std::vector<std::uint8_t>& b) {
            b = {'n', 'e', 'w'};
            return std::string();
        });
        if (!c.error) {
            EXPECT_TRUE(result) << c.name << ": " << result.error;
            continue;
        }
        EXPECT_FALSE(result) << c.name;
        EXPECT_NE(result.error.find(c.error), std::string::npos) << c.name << ": " << result.error;
        EXPECT_TRUE(unit.calls.empty()) << c.name;
    }
    // Two cases aimed an output at this file, once by its own name and once through the link; its
    // contents must have survived both.
    std::ifstream in(dir + "/in.mid");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "input");
}

TEST(OfflineRenderer, EveryOutputIsReplacedTogetherOrNoneIs) {
    TempFolder folder;
    RenderOptions options = optionsIn(folder);
    options.midiOutPath = (folder.path / "generated.mid").string();
    options.saveStatePath = (folder.path / "state.aupreset").string();
    for (const std::string& path : {options.outputPath, options.midiOutPath, options.saveStatePath})
        std::ofstream(path) << "previous";
    const auto contentsOf = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };

    // The state cannot be had after rendering: the WAV and MIDI files stay as they were.
    FakeUnit unit;
    // The state is asked for after rendering, when the audio and MIDI are already complete, so
    // this failure comes late yet must still hold back all three outputs.
    auto result = OfflineRenderer::run(song(), options, std::ref(unit), nullptr,
                                       [](std::vector<std::uint8_t>&) { return std::string("the state is refused"); });
    EXPECT_NE(result.error.find("--save-state: the state is refused"), std::string::npos) << result.error;
    for (const std::string& path : {options.outputPath, options.midiOutPath, options.saveStatePath})
        EXPECT_EQ(contentsOf(path), "previous") << path;
    EXPECT_EQ(folder.names().size(), 3u) << "no temporary file left";

    // An unwritable state path fails before the first render call.
    RenderOptions unwritable = options;
    unwritable.saveStatePath = (folder.path / "missing" / "state.aupreset").string();
    FakeUnit untouched;
    // The path must be tried up front; otherwise a long render would be lost to an error known
    // from the start.
    result = OfflineRenderer::run(song(), unwritable, std::ref(untouched));
    EXPECT_NE(result.error.find("--save-state"), std::string::npos) << result.error;
    EXPECT_TRUE(untouched.calls.empty());

    FakeUnit good;
    result = OfflineRenderer::run(song(), options, std::ref(good), nullptr, [](std::vector<std::uint8_t>& b) {
        b = {'s', 't', 'a', 't', 'e'};
        return std::string();
    });
    ASSERT_TRUE(result) << result.error;
    EXPECT_EQ(contentsOf(options.saveStatePath), "state");
    // Comparing with the old text is enough here, as other tests check what the WAV and MIDI files
    // contain.
    EXPECT_NE(contentsOf(options.outputPath), "previous");
    EXPECT_NE(contentsOf(options.midiOutPath), "previous");
}

TEST(OfflineRenderer, ALongTempoMapIsWalkedOnceNotPerCall) {
    // 200000 tempo changes in the first second, then one-frame calls: each call reads the tempo
    // in force at its start, as a full scan would, but the whole render walks the map once.
    TempFolder folder;
    StandardMidiFile midi = song();
    midi.tempoMap.clear();
    // Neighbouring entries alternate between 240 and 120 BPM, and one frame at 8000 Hz spans 25
    // entries, so being off by a single entry gives the wrong tempo.
    for (int i = 0; i < 200000; ++i)
        midi.tempoMap.push_back(render::TempoChange{static_cast<std::uint64_t>(i), i / 200000.0, i % 2 ? 0.5 : 0.25});
    RenderOptions options = optionsIn(folder);
    options.blockFrames = 1;
    options.tailSeconds = 0.5;
    FakeUnit unit;
    ASSERT_TRUE(OfflineRenderer::run(midi, options, std::ref(unit)));
    // The last note at frame 4000 plus a tail of 4000 frames, counted inclusively, gives 8001
    // calls of one frame.
    ASSERT_EQ(unit.calls.size(), 8001u);
    // Samples the start, the middle and the end; frame 8000 lies past the last change and keeps
    // its tempo. The expected values come from bpmAt, so the walk must agree with a separate
    // lookup.
    for (std::size_t i : {0u, 1u, 2u, 3999u, 7999u, 8000u})
        EXPECT_EQ(unit.calls[i].bpm, midi.bpmAt(static_cast<double>(i) / 8000.0)) << i;
}

TEST(OfflineRenderer, AnOutputThatCannotBeReplacedAtTheEndLeavesNoTemporaryFiles) {
    TempFolder folder;
    RenderOptions options = optionsIn(folder);
    options.midiOutPath = (folder.path / "generated.mid").string();
    options.saveStatePath = (folder.path / "state.aupreset").string();
    std::ofstream(options.outputPath) << "previous";
    FakeUnit unit;
    // While the render runs, the last output's place is taken by a folder: its rename fails.
    const auto render = [&](const RenderCall& call) {
        // The folder appears during the first call because one present before the run would be
        // refused at the start, and the replacement at the end would not be reached.
        if (call.startFrame == 0) std::filesystem::create_directory(options.saveStatePath);
        return unit(call);
    };
    const auto result = OfflineRenderer::run(song(), options, render, nullptr, [](std::vector<std::uint8_t>& b) {
        b = {'s'};
        return std::string();
    });
    EXPECT_NE(result.error.find("cannot replace"), std::string::npos) << result.error;
    // Here state.aupreset is the folder made above. The new generated.mid had no earlier file to
    // restore, so it has to be gone, while out.wav must hold its old contents again.
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"out.wav", "state.aupreset"})) << "nothing hidden left";
    std::ifstream in(options.outputPath);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "previous");
}

// The render tool's program end to end: command lines as a user types them, MIDI files written as
// bytes, WAV files read back with libsndfile and measured.
#include "platform/foundation/StagedFile.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sndfile.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace sig = testing_signal;

constexpr double kProgramRate = 44100.0;

struct ProgramEvent {
    double seconds;
    std::vector<std::uint8_t> bytes;
};

void programVariableLength(std::string& out, std::uint32_t v) {
    std::uint8_t bytes[5];
    int n = 0;
    bytes[n++] = v & 0x7F;
    while (v >>= 7) bytes[n++] = static_cast<std::uint8_t>((v & 0x7F) | 0x80);
    while (n > 0) out += static_cast<char>(bytes[--n]);
}

void programBigEndian(std::string& out, std::uint32_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(v >> (8 * i));
}

// A format-0 file at 120 bpm (960 ticks a second) holding the events, in time order.
std::string programMidiFile(const std::vector<ProgramEvent>& events) {
    std::string track;
    std::uint32_t tick = 0;
    for (const ProgramEvent& e : events) {
        const auto at = static_cast<std::uint32_t>(e.seconds * 960.0 + 0.5);
        programVariableLength(track, at - tick);
        tick = at;
        track.append(e.bytes.begin(), e.bytes.end());
    }
    track += std::string("\x00\xFF\x2F\x00", 4);
    std::string file = "MThd";
    programBigEndian(file, 6, 4);
    programBigEndian(file, 0, 2);
    programBigEndian(file, 1, 2);
    programBigEndian(file, 480, 2);
    file += "MTrk";
    programBigEndian(file, static_cast<std::uint32_t>(track.size()), 4);
    return file + track;
}

std::string programNoteFile(int note, double on, double off) {
    return programMidiFile({{on, {0x90, static_cast<std::uint8_t>(note), 100}}, {off, {0x80, static_cast<std::uint8_t>(note), 0}}});
}

std::string programReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The left channel of a stereo WAV file.
std::optional<std::vector<float>> programLeftChannel(const std::string& path) {
    SF_INFO info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    if (!in) return std::nullopt;
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(in, interleaved.data(), info.frames);
    sf_close(in);
    std::vector<float> left;
    for (std::size_t i = 0; i < interleaved.size(); i += static_cast<std::size_t>(info.channels)) left.push_back(interleaved[i]);
    return left;
}

std::vector<float> programWindow(const std::vector<float>& x, double from, double to) {
    const auto a = std::min(x.size(), static_cast<std::size_t>(from * kProgramRate));
    const auto b = std::min(x.size(), static_cast<std::size_t>(to * kProgramRate));
    return {x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b)};
}

class TessarynRenderProgram : public ::testing::Test {
protected:
    TessarynRenderProgram() : folder(test_support::makeTemporaryFolder("render-program")) {
        ::setenv("TESSARYN_HOME", (folder + "/home").c_str(), 1);
    }
    ~TessarynRenderProgram() override {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // Runs the program with the arguments; its exit status, its output kept.
    int run(const std::string& arguments) {
        const std::string log = folder + "/run.log";
        const std::string command = std::string(TESSARYN_RENDER_PROGRAM) + " " + arguments + " >" + log + " 2>&1";
        const int status = std::system(command.c_str());
        output = programReadFile(log);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string path(const char* name) const { return folder + "/" + name; }
    void write(const char* name, const std::string& bytes) const { std::ofstream(path(name), std::ios::binary) << bytes; }

    std::string folder;
    std::string output;
};

TEST_F(TessarynRenderProgram, AProgramChangeInTheFileSoundsOnItsFrameWhateverTheBlockSize) {
    // A note, then at 0.05 s (frame 2205, inside the first call of 4096 frames) a program change
    // and the note again.
    const auto file = [](bool change) {
        std::vector<ProgramEvent> events{{0.0, {0x90, 57, 100}}};
        if (change) events.push_back({0.05, {0xC0, 3}});
        events.push_back({0.05, {0x90, 57, 100}});
        events.push_back({0.3, {0x80, 57, 0}});
        return programMidiFile(events);
    };
    write("same.mid", file(false));
    write("change.mid", file(true));
    ASSERT_EQ(run(path("same.mid") + " " + path("same.wav") + " --tail 0.05"), 0) << output;
    std::string first;
    for (const int block : {4096, 1, 13, 256}) {
        ASSERT_EQ(run(path("change.mid") + " " + path("change.wav") + " --tail 0.05 --block " + std::to_string(block)), 0)
            << output;
        const std::string rendered = programReadFile(path("change.wav"));
        if (first.empty())
            first = rendered;
        else
            EXPECT_TRUE(rendered == first) << "block " << block;
    }
    const auto changed = programLeftChannel(path("change.wav"));
    const auto same = programLeftChannel(path("same.wav"));
    ASSERT_TRUE(changed && same);
    ASSERT_EQ(changed->size(), same->size());
    ASSERT_TRUE(sig::allFinite(*changed));
    // the preset's sound starts on the change's frame, and no mute follows it
    const auto differs = std::mismatch(changed->begin(), changed->end(), same->begin()).first - changed->begin();
    EXPECT_GE(differs, 2205);
    EXPECT_LT(differs, 2205 + 64);
    EXPECT_GT(sig::rms(programWindow(*changed, 0.1, 0.3)), 0.2 * sig::rms(programWindow(*same, 0.1, 0.3)));
}

// The application and the render tool share a home: what the application starts with (its
// "lastPreset") stays as it was after renders that select presets by name and by program change.
TEST_F(TessarynRenderProgram, RendersLeaveTheApplicationsLastPresetAsItWas) {
    const std::string suite = folder + "/home/Preferences/group.halvarn.tessaryn.plist";
    std::filesystem::create_directories(folder + "/home/Preferences");
    {
        std::ofstream(suite, std::ios::binary)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
               "<key>lastPreset</key><string>[FACTORY]_TL_Init</string>"
               "<key>didInitAUPrefs</key><true/></dict></plist>";
    }
    std::vector<ProgramEvent> events{{0.0, {0x90, 57, 100}}};
    for (int p = 0; p < 20; ++p) events.push_back({0.01 * p, {0xC0, static_cast<std::uint8_t>(p % 5)}});
    events.push_back({0.3, {0x80, 57, 0}});
    write("programs.mid", programMidiFile(events));
    ASSERT_EQ(run("--preset-name '[FACTORY]_BS_Sub' " + path("programs.mid") + " " + path("out.wav") + " --tail 0.05"), 0)
        << output;
    ASSERT_EQ(run(path("programs.mid") + " " + path("out.wav") + " --tail 0.05 --block 16"), 0) << output;
    // the string that follows the key, whatever the file's layout
    const std::string after = programReadFile(suite);
    const std::size_t key = after.find("<key>lastPreset</key>");
    ASSERT_NE(key, std::string::npos) << after;
    const std::size_t from = after.find("<string>", key) + 8;
    EXPECT_EQ(after.substr(from, after.find("</string>", from) - from), "[FACTORY]_TL_Init") << after;
}

namespace {

// Frames where the signal starts after at least 64 frames below 1e-4.
std::vector<std::size_t> programOnsets(const std::vector<float>& x) {
    std::vector<std::size_t> onsets;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float a = std::fabs(x[i]);
        if (a >= 1e-4f && quiet >= 64) onsets.push_back(i);
        quiet = a < 1e-4f ? quiet + 1 : 0;
    }
    return onsets;
}

}  // namespace

// One phrase (notes off the block grid, bends, controllers, the arpeggiator and the sequencer on)
// sounds the same in render calls of any length: events and the instrument's own notes take effect
// on their frames, and control-rate work runs on a period of its own.
TEST_F(TessarynRenderProgram, APhraseSoundsTheSameWhateverTheBlockSize) {
    write("phrase.mid", programMidiFile({{0.0125, {0x90, 60, 100}},
                                         {0.33, {0x90, 64, 90}},
                                         {0.45, {0xE0, 0, 80}},
                                         {0.5, {0xB0, 1, 90}},
                                         {0.6, {0x80, 60, 0}},
                                         {0.71, {0x90, 67, 80}},
                                         {0.8, {0xE0, 0, 64}},
                                         {0.9, {0x80, 64, 0}},
                                         {1.1, {0xB0, 74, 100}},
                                         {1.25, {0x80, 67, 0}},
                                         {1.3, {0xB0, 1, 0}}}));
    const std::string phrase = path("phrase.mid") + " --tail 0.5 --instrument arpEnabled=1 --instrument seqEnabled=1 "
                               "--seq-row 0=48,-,55,60,-,63,58,- ";
    const int blocks[] = {1, 17, 64, 256, 1024, 4096};
    std::vector<std::vector<float>> sends, notes;
    for (const int block : blocks) {
        const std::string b = " --block " + std::to_string(block) + " ";
        ASSERT_EQ(run(phrase + path("sends.wav") + b + "--param delaySend=40 --param reverbSend=40"), 0) << output;
        ASSERT_EQ(run(phrase + path("notes.wav") + b + "--param osc1EnvDecay=0.2 --param osc1EnvSustain=0"), 0) << output;
        const auto withSends = programLeftChannel(path("sends.wav"));
        const auto dry = programLeftChannel(path("notes.wav"));
        ASSERT_TRUE(withSends && dry);
        sends.push_back(*withSends);
        notes.push_back(*dry);
    }
    // every note starts on its frame: the first 4 ms after the key's frame (551), the rest where
    // the render in one-frame calls starts them
    const std::vector<std::size_t> onsets = programOnsets(notes[0]);
    ASSERT_GE(onsets.size(), 5u);
    EXPECT_GE(onsets[0], 551u);
    EXPECT_LT(onsets[0], 551u + 180u);
    const double level = sig::rms(sends[0]);
    ASSERT_GT(level, 0.01);
    for (std::size_t a = 0; a < std::size(blocks); ++a) {
        EXPECT_EQ(programOnsets(notes[a]), onsets) << "block " << blocks[a];
        for (std::size_t b = a + 1; b < std::size(blocks); ++b) {
            ASSERT_EQ(sends[a].size(), sends[b].size());
            std::vector<float> difference(sends[a].size());
            for (std::size_t i = 0; i < difference.size(); ++i) difference[i] = sends[a][i] - sends[b][i];
            EXPECT_LT(20.0 * std::log10(sig::rms(difference) / level + 1e-30), -60.0)
                << "blocks " << blocks[a] << " and " << blocks[b];
        }
    }
}

TEST_F(TessarynRenderProgram, ParamValuesAreNumbersOrTheValuesTheirNamesStandFor) {
    write("a4.mid", programNoteFile(69, 0.0, 1.0));
    const std::string files = path("a4.mid") + " ";
    const auto pitch = [&](const std::string& options, const char* out) {
        EXPECT_EQ(run(files + path(out) + " --tail 0 " + options), 0) << output;
        const auto left = programLeftChannel(path(out));
        return left ? sig::peakFrequency(programWindow(*left, 0.3, 0.9), kProgramRate, 50.0, 5000.0) : 0.0;
    };
    // oscillator 1's range is stepped: value 3 is the step named "2", two octaves above the start-up "0"
    const double start = pitch("", "unit.wav");
    EXPECT_NEAR(pitch("--param osc1Octave=3", "unit3.wav") / start, 4.0, 0.05);
    // Dravik's ranges are named -1 to 3 on the values 0 to 4: the number is the value
    const double dravik = pitch("--voice dravik", "dravik.wav");
    EXPECT_NEAR(dravik, 440.0, 5.0);
    EXPECT_NEAR(pitch("--voice dravik --param osc1Octave=1", "dravik1.wav"), dravik, 5.0);
    EXPECT_NEAR(pitch("--voice dravik --param osc1Octave=2", "dravik2.wav") / dravik, 2.0, 0.03);

    // A name renders as the value it stands for: the notch between low-pass and high-pass, the
    // square wave by the word of the wave it renders.
    struct Same {
        const char* named;
        const char* numbered;
    };
    for (const Same& s : {Same{"--voice lunek --param filterMode=NOTCH", "--voice lunek --param filterMode=0.5"},
                          Same{"--param oscWave=square", "--param oscWave=1"},
                          // a voice's own wave names, not the product's words: "saw" is the siren's saw
                          Same{"--voice fendral --param oscWave=saw", "--voice fendral --param oscWave=1"},
                          Same{"--instrument arpEnabled=1 --instrument arpMode=UP/DWN", "--instrument arpEnabled=1 --instrument arpMode=2"}}) {
        ASSERT_EQ(run(files + path("named.wav") + " --tail 0 " + s.named), 0) << output;
        ASSERT_EQ(run(files + path("numbered.wav") + " --tail 0 " + s.numbered), 0) << output;
        EXPECT_EQ(programReadFile(path("named.wav")), programReadFile(path("numbered.wav"))) << s.named;
    }
    ASSERT_EQ(run(files + path("hp.wav") + " --tail 0 --voice lunek --param filterMode=HP"), 0) << output;
    EXPECT_NE(programReadFile(path("hp.wav")), programReadFile(path("numbered.wav")));
}

TEST_F(TessarynRenderProgram, ParameterListingsHoldUnitsWordsAndTheInstrumentsOwnSection) {
    const auto lineOf = [this](const std::string& identifier) {
        const std::size_t at = output.find("\n" + identifier + " | ");
        return at == std::string::npos ? std::string() : output.substr(at + 1, output.find('\n', at + 1) - at - 1);
    };
    ASSERT_EQ(run("--list-params"), 0) << output;
    EXPECT_NE(lineOf("lfoFreq").find(" | Hz | "), std::string::npos) << lineOf("lfoFreq");
    EXPECT_NE(lineOf("oscWave").find("0=\uF15B saw, 1=\uF15F square, "), std::string::npos) << lineOf("oscWave");
    EXPECT_NE(lineOf("lfoShape").find("0=\uF15E sine, 1=\uF15C saw, 2=\uF15F square, 3=\uF160 triangle"), std::string::npos)
        << lineOf("lfoShape");
    const std::size_t section = output.find("\n# the instrument's parameters");
    ASSERT_NE(section, std::string::npos) << output;
    for (const char* identifier : {"arpEnabled", "arpMode", "arpRange", "arpLatch"})
        EXPECT_GT(output.find("\n" + std::string(identifier) + " | "), section) << identifier;
    EXPECT_NE(lineOf("arpMode").find("2=UP/DWN"), std::string::npos) << lineOf("arpMode");

    ASSERT_EQ(run("--list-params --voice lunek"), 0) << output;
    EXPECT_NE(lineOf("filterMode").find("| - | 0 (LP) | 0=LP, 0.5=NOTCH, 1=HP"), std::string::npos) << lineOf("filterMode");
    EXPECT_NE(output.find("\n# the instrument's parameters"), std::string::npos) << output;
}

TEST_F(TessarynRenderProgram, CommandLinesThatCannotBeMeantAreRefusedWithTheReason) {
    write("in.mid", programNoteFile(60, 0.0, 0.2));
    const std::string files = path("in.mid") + " " + path("out.wav");
    const struct {
        std::string arguments;
        const char* says;
    } cases[] = {
        {"--effect analyzer:fftSize=1000 " + files, "the analyzer takes a power of two"},
        {"--list-params " + files, "--list-params prints a listing and renders nothing"},
        {"--list-presets " + files, "--list-presets prints a listing"},
        {"--list-effects " + files, "--list-effects prints a listing"},
        {"--list-voices " + files, "--list-voices prints a listing"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.arguments), 2) << c.arguments;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
}

// A long value is cut in the message that names it, whichever option gave it.
TEST_F(TessarynRenderProgram, LongValuesAreCutInTheMessagesThatEchoThem) {
    write("in.mid", programNoteFile(60, 0.0, 0.2));
    const std::string files = path("in.mid") + " " + path("out.wav") + " ";
    const std::string huge(20000, 'v');
    for (const std::string& option : {"--preset-name " + huge, "--param delaySend=" + huge, "--param " + huge + "=1",
                                      "--effect " + huge, "--effect ladder:filterCutoff=1" + huge, "--preset " + path("") + huge}) {
        SCOPED_TRACE(option.substr(0, 24));
        EXPECT_NE(run(files + option), 0);
        EXPECT_LT(output.size(), 600u) << output.substr(0, 600);
        EXPECT_NE(output.find("..."), std::string::npos) << output.substr(0, 600);
    }
}

// The first Ctrl-C ends a render whose input is a FIFO that a writer holds open without writing.
TEST_F(TessarynRenderProgram, TheFirstInterruptEndsAReadFromAQuietFifo) {
    ASSERT_EQ(::mkfifo(path("in.mid").c_str(), 0600), 0);
    const std::string program = TESSARYN_RENDER_PROGRAM;
    std::vector<std::string> arguments{program, path("in.mid"), path("out.wav")};
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // A writer that sends the first bytes and then nothing more.
    const int writer = ::open(path("in.mid").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "MThd", 4), 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(child, SIGINT);
    int status = 0;
    pid_t ended = 0;
    for (int wait = 0; wait < 3000 && ended == 0; ++wait) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(writer);
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    EXPECT_EQ(ended, child) << "still reading after the first interrupt";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_FALSE(std::filesystem::exists(path("out.wav")));
}

// Names of the folder's entries that start with a dot: the staged temporaries.
std::vector<std::string> programHiddenIn(const std::string& folder) {
    std::vector<std::string> hidden;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().front() == '.') hidden.push_back(entry.path().filename().string());
    return hidden;
}

namespace {

int programKillAtStep = -1;

void programKillAt(int step) {
    if (step == programKillAtStep) ::raise(SIGKILL);
}

}  // namespace

// A render killed at any step of putting its outputs in place, then a next render that fails
// before it reaches its outputs (an input it cannot read): the outputs are one whole set, the
// previous or the new, and no staging file is left.
TEST_F(TessarynRenderProgram, ARunAfterAKilledCommitLeavesTheOutputsOneWholeSet) {
    write("bad.mid", "not a MIDI file");
    const std::string wav = path("out/take.wav"), mid = path("out/take.mid");
    std::filesystem::create_directory(path("out"));
    const std::string previousWav = "previous take", previousMid = "previous notes";
    bool ranToItsEnd = false;
    for (int step = 0; !ranToItsEnd && step < 10; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        std::ofstream(wav, std::ios::binary) << previousWav;
        std::ofstream(mid, std::ios::binary) << previousMid;
        // The outputs' commit as the render makes it, in a process killed at the step.
        const pid_t child = ::fork();
        if (child == 0) {
            programKillAtStep = step;
            plat::StagedFile::setCommitStepForTesting(programKillAt);
            plat::StagedFile wavFile, midFile;
            const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
            if (!wavFile.open(wav) || !midFile.open(mid) || !wavFile.write(bytes) || !midFile.write(bytes)) ::_exit(2);
            plat::StagedFile* both[] = {&wavFile, &midFile};
            std::string error;
            ::_exit(plat::StagedFile::commitAll(both, error) ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ranToItsEnd = WIFEXITED(status) && WEXITSTATUS(status) == 0;

        EXPECT_EQ(run("--midi-out " + mid + " " + path("bad.mid") + " " + wav), 1) << output;
        const bool previous = programReadFile(wav) == previousWav && programReadFile(mid) == previousMid;
        const bool next = programReadFile(wav) == "new" && programReadFile(mid) == "new";
        EXPECT_TRUE(previous || next);
        EXPECT_TRUE(programHiddenIn(path("out")).empty()) << programHiddenIn(path("out")).front();
    }
    EXPECT_TRUE(ranToItsEnd);
}

TEST_F(TessarynRenderProgram, SignalsThatEndTheRenderLeaveNoStagedFilesBehind) {
    write("in.mid", programNoteFile(60, 0.0, 0.2));
    std::filesystem::create_directory(path("out"));
    for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT, SIGALRM}) {
        SCOPED_TRACE(signal);
        const std::string program = TESSARYN_RENDER_PROGRAM;
        const std::string in = path("in.mid"), wav = path("out/take.wav"), mid = path("out/take.mid"),
                          state = path("out/take.aupreset");
        // a render of ten minutes, stopped as soon as its outputs are staged
        std::vector<std::string> arguments{program, "--tail", "600", "--midi-out", mid, "--save-state", state, in, wav};
        std::vector<char*> argv;
        for (std::string& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        for (int wait = 0; wait < 60000 && programHiddenIn(path("out")).size() < 3; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(programHiddenIn(path("out")).size(), 3u) << "the three outputs are staged";
        ::kill(child, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "ends as a failed render: " << status;
        EXPECT_TRUE(programHiddenIn(path("out")).empty()) << programHiddenIn(path("out")).front();
        EXPECT_TRUE(std::filesystem::is_empty(path("out")));
    }
}

}  // namespace

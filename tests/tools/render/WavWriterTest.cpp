/*
 * Exercises the WAV writer through open, write, finish and abandon, and judges it by what is left
 * on disk. A regular destination is written under a temporary name in the same folder and appears
 * only once finish succeeds, so the tests count folder entries and reread the old file besides
 * checking return values. Finished audio is read back with libsndfile and compared sample for
 * sample. A FIFO cannot be rewound to correct its header, so its test gives the frame count at
 * open and drains the pipe on a second thread.
 */
#include "tools/render/WavWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sndfile.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using render::WavWriter;

namespace {

// A fresh folder for each test, removed with everything in it. Declare it before the writers that
// use it: locals are destroyed in reverse order, so the folder then goes last.
struct WavWriterTempFolder {
    WavWriterTempFolder() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable
        // string.
        std::string pattern = (std::filesystem::temp_directory_path() / "wav-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~WavWriterTempFolder() { std::filesystem::remove_all(path); }
    // Counts direct entries, names starting with a dot included, so a leftover temporary file
    // shows up here.
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(std::filesystem::directory_iterator(path), std::filesystem::directory_iterator()));
    }
    std::filesystem::path path;
};

// Reads raw bytes up to end of file, whitespace included. A file that cannot be opened gives an
// empty string. On a FIFO this returns only after the writing end has closed.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(WavWriter, WritesStereoFloatThatLibsndfileReadsBackExactly) {
    WavWriterTempFolder folder;
    const std::string path = (folder.path / "out.wav").string();
    constexpr int kRate = 48000;
    // Several of the writer's buffers, written in blocks that straddle their boundaries; not a
    // multiple of any block below.
    constexpr std::size_t kFrames = 100003;
    std::vector<float> left(kFrames), right(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        left[i] = 0.9f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / kRate);
        // The channels differ, so swapping them would fail the comparison. At i = 0 the right
        // sample is 1e-7, smaller than one 24-bit step (about 1.19e-7), so a detour through
        // integer samples would show too.
        right[i] = -0.25f * left[i] + 1.0e-7f;
    }
    right[17] = 1.5f;  // float WAV keeps values past full scale

    WavWriter wav;
    ASSERT_TRUE(wav.open(path, kRate)) << wav.error();
    // Blocks run 1, 4, 13, 40 and so on up to 29524, which makes 44281 frames. The next would be
    // 88573 and is cut to the 55722 left. The step adds the old block to done before growing it,
    // so that order matters.
    for (std::size_t done = 0, block = 1; done < kFrames; done += block, block = block * 3 + 1) {
        block = std::min(block, kFrames - done);
        ASSERT_TRUE(wav.write(left.data() + done, right.data() + done, block)) << wav.error();
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "visible before finish";
    ASSERT_TRUE(wav.finish()) << wav.error();
    EXPECT_EQ(wav.framesWritten(), kFrames);
    // Only the finished file remains, the temporary one is gone.
    EXPECT_EQ(folder.entries(), 1u);

    SF_INFO info{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, kRate);
    // Fatal on a mismatch, because the read below puts info.frames frames into a buffer sized for
    // kFrames.
    ASSERT_EQ(info.frames, static_cast<sf_count_t>(kFrames));
    std::vector<float> interleaved(kFrames * 2);
    EXPECT_EQ(sf_readf_float(in, interleaved.data(), info.frames), info.frames);
    sf_close(in);
    for (std::size_t i = 0; i < kFrames; ++i) {
        // Exact equality, no tolerance: float samples must pass through the file unchanged.
        ASSERT_EQ(interleaved[2 * i], left[i]) << i;
        ASSERT_EQ(interleaved[2 * i + 1], right[i]) << i;
    }
}

// Three ways to end without a finished file, each checked against the same old take: destruction,
// abandon, and a write that is refused.
TEST(WavWriter, AbandonedOrFailedWriteLeavesNoFileAndKeepsAnOldOne) {
    WavWriterTempFolder folder;
    const std::filesystem::path path = folder.path / "take.wav";
    std::ofstream(path) << "previous take";
    const std::vector<float> samples(64, 0.5f);
    {
        WavWriter wav;
        ASSERT_TRUE(wav.open(path.string(), 44100));
        ASSERT_TRUE(wav.write(samples.data(), samples.data(), samples.size()));
        EXPECT_EQ(folder.entries(), 2u);  // the old file and the hidden temporary one
    }  // destroyed without finish
    EXPECT_EQ(folder.entries(), 1u);
    EXPECT_EQ(contents(path), "previous take");

    WavWriter wav;
    ASSERT_TRUE(wav.open(path.string(), 44100));
    ASSERT_TRUE(wav.write(samples.data(), samples.data(), samples.size()));
    wav.abandon();
    // After abandon there is nothing to finish, so finish must report failure and not replace the
    // old take.
    EXPECT_FALSE(wav.finish());
    EXPECT_EQ(folder.entries(), 1u);
    EXPECT_EQ(contents(path), "previous take");

    // More frames than a WAV file holds: refused before anything is read from the buffers.
    ASSERT_TRUE(wav.open(path.string(), 44100));
    EXPECT_FALSE(wav.write(samples.data(), samples.data(), WavWriter::kMaxFrames + 1));
    EXPECT_NE(wav.error().find("longer than a WAV file can hold"), std::string::npos) << wav.error();
    // No abandon was called here: the refused write itself has to remove the temporary file.
    EXPECT_EQ(folder.entries(), 1u);
    EXPECT_EQ(contents(path), "previous take");
}

// Frames are buffered, so a failing disk may show at a later write or at finish, never as success.
TEST(WavWriter, AFullDiskFailsWithTheDestinationsName) {
    // On Linux this device opens normally and fails every write with "no space left", which gives
    // a full disk without filling one.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::vector<float> samples(70000, 0.25f);
    WavWriter wav;
    // The chain stops at the first step that fails, so error() still describes that step,
    // whichever it was. The 70000 frames exceed two buffers of 32768.
    const bool ok = wav.open("/dev/full", 44100) && wav.write(samples.data(), samples.data(), samples.size()) &&
                    wav.finish();
    EXPECT_FALSE(ok);
    EXPECT_NE(wav.error().find("/dev/full"), std::string::npos) << wav.error();
}

TEST(WavWriter, UnwritableDestinationsFailAtOpenWithTheirName) {
    WavWriterTempFolder folder;
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"missing folder", (folder.path / "no" / "such" / "out.wav").string(), "No such file or directory"},
        {"a folder", folder.path.string(), "is a folder"},
        {"no file name", (folder.path / "").string(), "no file name"},
        {"empty", "", "no file name"},
    };
    for (const Case& c : cases) {
        WavWriter wav;
        EXPECT_FALSE(wav.open(c.path, 44100)) << c.name;
        EXPECT_NE(wav.error().find(c.reason), std::string::npos) << c.name << ": " << wav.error();
        EXPECT_NE(wav.error().find(c.path), std::string::npos) << c.name << ": " << wav.error();
        const float x = 0.0f;
        // A failed open leaves the writer closed, so a write after it must be refused as well.
        EXPECT_FALSE(wav.write(&x, &x, 1)) << c.name;
    }
    EXPECT_EQ(folder.entries(), 0u);

    WavWriter wav;
    // The destination is fine here and only the sample rate of 0 is wrong. The refusal must leave
    // no file behind.
    EXPECT_FALSE(wav.open((folder.path / "out.wav").string(), 0));
    EXPECT_EQ(folder.entries(), 0u);
}

// Finishing puts a new file in the old one's place, so the mode has to be carried over. 0640
// differs from both 0600 and 0644, the usual modes of new files, so a default would be noticed.
TEST(WavWriter, ReplacedFileKeepsItsPermissions) {
    WavWriterTempFolder folder;
    const std::filesystem::path path = folder.path / "out.wav";
    std::ofstream(path) << "old";
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read);
    const float x = 0.25f;
    WavWriter wav;
    ASSERT_TRUE(wav.open(path.string(), 8000));
    ASSERT_TRUE(wav.write(&x, &x, 1));
    ASSERT_TRUE(wav.finish()) << wav.error();
    EXPECT_EQ(std::filesystem::status(path).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    // Shows the file really was replaced, since an untouched one would keep its mode as well.
    EXPECT_NE(contents(path), "old");
}

namespace {

// Everything a FIFO carried, read on a thread of its own while the writer writes.
struct FifoReader {
    // The thread holds this, so the reader must stay where it was built.
    explicit FifoReader(const std::string& path)
        : thread([this, path] { bytes = contents(path); }) {}
    // Call it before the reader is destroyed, as a std::thread still joinable then ends the
    // program. bytes may be read only after the join.
    std::string join() {
        thread.join();
        return bytes;
    }
    // Declared before thread because members are initialized in this order: the string must exist
    // before the thread assigns to it.
    std::string bytes;
    std::thread thread;
};

}  // namespace

TEST(WavWriter, AFifoGetsAWholeFileWithTheAnnouncedLength) {
    WavWriterTempFolder folder;
    const std::string fifo = (folder.path / "pipe.wav").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    constexpr int kRate = 22050;
    constexpr std::size_t kFrames = 70001;  // past the writer's buffer of 32768 frames
    std::vector<float> left(kFrames), right(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        left[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
        right[i] = -left[i];
    }
    // The first round delivers the announced 70001 frames, the second 70000, one short, which
    // finish must reject.
    for (const std::size_t written : {kFrames, kFrames - 1}) {
        FifoReader reader(fifo);
        WavWriter wav;
        // the reader may not have opened its end yet: the open then fails at once, and is tried again
        bool opened = false;
        // Waits at most 2000 times 5 ms, about 10 seconds, for the reader.
        for (int attempt = 0; attempt < 2000 && !opened; ++attempt) {
            opened = wav.open(fifo, kRate, kFrames);
            if (!opened) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(opened) << wav.error();
        ASSERT_TRUE(wav.write(left.data(), right.data(), written)) << wav.error();
        const bool finished = wav.finish();
        wav.abandon();  // closes the FIFO when finishing failed, so the reader sees its end
        const std::string bytes = reader.join();
        if (written != kFrames) {
            EXPECT_FALSE(finished);
            EXPECT_NE(wav.error().find("fewer frames than its header announced"), std::string::npos) << wav.error();
            continue;
        }
        ASSERT_TRUE(finished) << wav.error();
        const std::filesystem::path copy = folder.path / "copy.wav";
        std::ofstream(copy, std::ios::binary) << bytes;
        SF_INFO info{};
        SNDFILE* in = sf_open(copy.c_str(), SFM_READ, &info);
        ASSERT_NE(in, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.samplerate, kRate);
        ASSERT_EQ(info.frames, static_cast<sf_count_t>(kFrames));
        std::vector<float> interleaved(kFrames * 2);
        EXPECT_EQ(sf_readf_float(in, interleaved.data(), info.frames), info.frames);
        sf_close(in);
        // Spot check of every 997th frame, 71 in all.
        for (std::size_t i = 0; i < kFrames; i += 997) {
            EXPECT_EQ(interleaved[2 * i], left[i]) << i;
            EXPECT_EQ(interleaved[2 * i + 1], right[i]) << i;
        }
        // The writer must write into the pipe, not replace it with a regular file.
        EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    }
}

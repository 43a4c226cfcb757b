/*
 * Writes small WAV files into a temporary folder and checks what the reader accepts, reports and
 * converts, then does the same for the 16-bit writer. Malformed files must give a null result and
 * a reason, while valid ones must report exact sizes and offsets. The writer is checked by reading
 * its output back, so that test relies on the reader too. The fixture creates the folder before a
 * test and removes it with its contents afterwards.
 */
#include "platform/audio/AudioFile.h"

#include "tests/support/WavFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_wav::spec;
using testing_wav::WavSpec;

class AudioFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder, which matters because TearDown deletes it whole.
        dir_ = std::filesystem::temp_directory_path() / ("audiofile-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    // Returns the path it wrote, so a call can be nested directly inside open.
    std::string write(const std::string& name, const WavSpec& spec) {
        testing_wav::writeWav(file(name), spec);
        return file(name);
    }

    std::filesystem::path dir_;
};

}  // namespace

TEST_F(AudioFileTest, HostileFilesAreRefusedWhole) {
    struct Case {
        const char* name;
        WavSpec spec;
    };
    // Each row changes a WavSpec in the one respect its label names; the float and compressed rows
    // set the bit depth as well, to fit their format tag.
    const Case cases[] = {
        {"riff size past the file", spec([](WavSpec& s) { s.riffSize = 0x7FFFFFFF; })},
        {"data size past the file", spec([](WavSpec& s) { s.dataSize = 0x7FFFFFF0; })},
        {"truncated data", spec([](WavSpec& s) { s.truncateData = true; })},
        {"12-bit", spec([](WavSpec& s) { s.bits = 12; })},
        {"float", spec([](WavSpec& s) { s.formatTag = 3; s.bits = 32; })},
        {"compressed", spec([](WavSpec& s) { s.formatTag = 2; s.bits = 4; })},
        {"rate 0", spec([](WavSpec& s) { s.sampleRate = 0; })},
        {"three channels", spec([](WavSpec& s) { s.channels = 3; })},
        {"no channels", spec([](WavSpec& s) { s.channels = 0; })},
        {"bad block align", spec([](WavSpec& s) { s.blockAlign = 7; })},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_EQ(plat::AudioFile::open(write("bad.wav", c.spec), &error), nullptr) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // open reads the file.
    std::ofstream(file("text.wav")) << "hello, this is not a wave file at all";
    std::ofstream(file("empty.wav"));
    for (const char* name : {"text.wav", "empty.wav", "missing.wav", ""}) {
        EXPECT_EQ(plat::AudioFile::open(file(name)), nullptr) << name;
    }
}

TEST_F(AudioFileTest, EveryDepthReadsAtFullScale) {
    struct Case {
        int tag, bits;
        std::int64_t top;
    };
    // The third value is the largest sample the depth can store. 8-bit WAV data is unsigned around
    // 128, so its top is 255, or 127 steps above the middle; 127/128 is about 0.992, which is why
    // the check below allows 0.01.
    const Case cases[] = {{1, 8, 255}, {1, 16, 32767}, {1, 24, 0x7FFFFF}, {1, 32, 0x7FFFFFFF}, {0xFFFE, 24, 0x7FFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        WavSpec wav;
        wav.formatTag = c.tag;
        wav.channels = 2;
        wav.bits = c.bits;
        wav.sampleRate = 48000;
        wav.frames = 10;
        wav.samples.assign(20, c.top);
        // An extra chunk ahead of the format chunk means a reader that expects the format at a
        // fixed offset would fail here.
        wav.chunkBeforeFormat = true;
        auto f = plat::AudioFile::open(write("depth.wav", wav));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->info().channels, 2);
        EXPECT_EQ(f->info().bitsPerSample, c.bits);
        EXPECT_EQ(f->info().sampleRate, 48000.0);
        EXPECT_EQ(f->info().frames, 10);
        EXPECT_EQ(f->info().dataBytes, 10 * 2 * c.bits / 8);
        // RIFF header, a 5-byte chunk with its pad byte, the format chunk, the data header
        EXPECT_EQ(f->info().dataOffset, 12 + 14 + 8 + (c.tag == 1 ? 16 : 40) + 8);
        std::vector<float> x(20);
        // The count is in frames, so the destination must hold frames times channels: 10 stereo
        // frames fill 20 floats.
        ASSERT_EQ(f->readFloats(x.data(), 10), 10);
        EXPECT_NEAR(x[0], 1.0f, 0.01f);
        EXPECT_NEAR(x[19], 1.0f, 0.01f);
    }
}

TEST_F(AudioFileTest, WritesSixteenBitMonoAndStereoClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 2.0 and -3.0 lie outside the range and NaN has no integer value, so these three reach the
    // clamping and the NaN handling.
    std::vector<float> left = {0.0f, 0.5f, -0.5f, 2.0f, -3.0f, nan};
    std::vector<float> right = {1.0f, -1.0f, 0.25f, 0.0f, 0.0f, 0.0f};
    const float* both[2] = {left.data(), right.data()};
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        ASSERT_TRUE(plat::AudioFile::write16(file("out.wav"), both, channels, 6, 44100.0));
        auto f = plat::AudioFile::open(file("out.wav"));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->info().channels, channels);
        EXPECT_EQ(f->info().bitsPerSample, 16);
        EXPECT_EQ(f->info().frames, 6);
        std::vector<short> s(12);
        ASSERT_EQ(f->readShorts(s.data(), 6), 6);
        // Scaling is by 32767 with rounding: 0.5 gives 16383.5 and is stored as 16384. -3.0 is
        // limited to -1.0 first and so becomes -32767, not -32768, and NaN becomes silence.
        const std::vector<short> expectLeft = {0, 16384, -16384, 32767, -32767, 0};
        // Samples are interleaved, so the step of channels picks the left one: index 2i in stereo,
        // i in mono.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(s[static_cast<std::size_t>(i * channels)], expectLeft[static_cast<std::size_t>(i)]) << i;
        if (channels == 2) {
            EXPECT_EQ(s[1], 32767);
        }
    }
    // refused arguments and a failed write leave the existing file as it was
    const auto before = std::filesystem::file_size(file("out.wav"));
    std::string error;
    EXPECT_FALSE(plat::AudioFile::write16(file("out.wav"), both, 3, 6, 44100.0, &error));
    EXPECT_FALSE(plat::AudioFile::write16(file("out.wav"), both, 2, 6, 0.0, &error));
    const float* missing[2] = {left.data(), nullptr};
    EXPECT_FALSE(plat::AudioFile::write16(file("out.wav"), missing, 2, 6, 44100.0, &error));
    EXPECT_FALSE(plat::AudioFile::write16(file("no/such/folder/out.wav"), both, 2, 6, 44100.0, &error));
    EXPECT_EQ(std::filesystem::file_size(file("out.wav")), before);
    // A single directory entry means that no partial or temporary file stayed behind after the
    // refused writes.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 1);
}

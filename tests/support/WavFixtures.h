// WAV files made byte by byte for tests, well formed or broken on purpose: every header field
// can be set to a lie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_wav {

struct WavSpec {
    int formatTag = 1;  // 1 PCM, 3 float, 2 ADPCM, 0xFFFE extensible
    int channels = 1;
    int bits = 16;
    std::uint32_t sampleRate = 44100;
    int frames = 600;
    // Samples as integers of the bit depth, interleaved; missing ones are a small ramp.
    std::vector<std::int64_t> samples;
    std::optional<std::uint32_t> riffSize;  // default: the true size
    std::optional<std::uint32_t> dataSize;  // default: frames * block align
    std::optional<int> blockAlign;          // default: channels * bits / 8
    bool chunkBeforeFormat = false;         // a "LIST" chunk before "fmt "
    bool truncateData = false;              // stop the file halfway through the data
};

// A spec with some fields set: spec([](WavSpec& s) { s.bits = 24; }).
template <typename Set>
WavSpec spec(Set&& set) {
    WavSpec s;
    set(s);
    return s;
}

std::vector<std::uint8_t> makeWav(const WavSpec& spec);
void writeWav(const std::string& path, const WavSpec& spec);

}  // namespace testing_wav

// WAV files of linear integer PCM: opened after a bounded walk over their RIFF chunks that finds
// the format and the audio data's offset and byte count, read through libsndfile at full scale
// whatever the bit depth, and written as 16-bit PCM under a temporary name renamed into place.
// Files that do not hold what they claim are refused whole: chunk sizes or byte counts past the
// end of the file, a missing or repeated 'fmt ' or 'data' chunk, bit depths other than 8, 16, 24
// or 32, floating-point or compressed data, a rate of 0, no channels or more than two.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct sf_private_tag;

namespace plat {

struct AudioFileInfo {
    int channels = 0;
    double sampleRate = 0.0;
    int bitsPerSample = 0;
    std::int64_t frames = 0;
    std::int64_t dataOffset = 0;  // byte offset of the audio data in the file
    std::int64_t dataBytes = 0;   // bytes of whole frames of audio data
};

class AudioFile {
public:
    static constexpr int kMaxChannels = 2;
    static constexpr std::uint64_t kMaxFileBytes = 0xFFFFFFFFull;  // RIFF sizes are 32-bit

    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Null, with *error set when given, for a file that cannot be opened or is refused.
    static std::unique_ptr<AudioFile> open(const std::string& path, std::string* error = nullptr);

    const AudioFileInfo& info() const noexcept { return info_; }

    // Reads up to frames frames from the current position, interleaved; returns the frames read.
    std::int64_t readShorts(short* interleaved, std::int64_t frames);
    // Full scale [-1, 1) at every bit depth.
    std::int64_t readFloats(float* interleaved, std::int64_t frames);
    bool seekFrame(std::int64_t frame);

    // Writes a 16-bit PCM WAV of 1 or 2 channels: samples clamped to [-1, 1], scaled by 32767 and
    // rounded to nearest. Written to a temporary file beside path and renamed over it, so a
    // failure leaves no partial file and an existing file as it was. False with *error set for
    // bad arguments (no channels, more than two, a missing buffer, a rate not above 0, too many
    // frames) or a failed write.
    static bool write16(const std::string& path, const float* const* channels, int channelCount,
                        std::int64_t frames, double sampleRate, std::string* error = nullptr);

private:
    AudioFile() = default;

    sf_private_tag* sound_ = nullptr;
    AudioFileInfo info_;
};

}  // namespace plat

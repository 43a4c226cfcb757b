/*
 * Reads and writes integer PCM WAV files. Opening walks the RIFF chunks with pread and fills the
 * AudioFileInfo, then hands the same descriptor to libsndfile, which decodes for the read and seek
 * calls. The two views must agree on the channel count, and the smaller frame count is kept.
 * Writing shares no state with a reader: it builds the whole file in memory and passes the bytes
 * on to be written.
 */
#include "platform/audio/AudioFile.h"

#include "platform/foundation/PropertyList.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// An empty chunk advances the walk by only 8 bytes, so this limit, not the file size, keeps the
// loop short.
constexpr int kMaxChunks = 4096;  // a WAV file has a handful; more is hostile
constexpr std::uint16_t kFormatPCM = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The rest of the PCM sub-format GUID after its first two bytes.
constexpr std::uint8_t kPCMGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                           0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or more
// would reach the sign bit.
std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Returns false so that a caller can report and leave in one statement; a null error drops the
// message.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Loops because pread may return fewer bytes than asked; reaching the end of the file early is a
// failure. pread also leaves the descriptor's position alone, so libsndfile later starts at byte
// 0.
bool readAt(int fd, std::uint64_t offset, std::uint8_t* buffer, std::size_t length) {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The chunk walk: every size is checked against the end of the RIFF form and of the file
// before anything is read at its offset.
bool walkChunks(int fd, std::uint64_t fileSize, AudioFileInfo& info, std::string* error) {
    std::uint8_t head[12];
    if (fileSize < 12 || !readAt(fd, 0, head, 12)) return fail(error, "not a WAV file: too short");
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        return fail(error, "not a WAV file: no RIFF/WAVE header");
    }
    // The size field leaves out its own 8-byte header: a field of 40 means the form ends at byte
    // 48. The sum is 64-bit, so a field near the 32-bit maximum does not wrap.
    const std::uint64_t riffEnd = static_cast<std::uint64_t>(le32(head + 4)) + 8;
    if (riffEnd > fileSize || riffEnd < 12) return fail(error, "bad RIFF size");

    bool haveFormat = false;
    bool haveData = false;
    int channels = 0, bits = 0, blockAlign = 0;
    std::uint32_t rate = 0;
    std::uint64_t dataOffset = 0, dataSize = 0;
    std::uint64_t offset = 12;
    // One to seven bytes left over cannot hold a chunk header and end the walk without an error.
    for (int count = 0; offset + 8 <= riffEnd; ++count) {
        if (count >= kMaxChunks) return fail(error, "too many chunks");
        std::uint8_t chunk[8];
        if (!readAt(fd, offset, chunk, 8)) return fail(error, "cannot read chunk header");
        const std::uint64_t size = le32(chunk + 4);
        const std::uint64_t body = offset + 8;
        if (body + size > riffEnd) return fail(error, "chunk size past the end of the file");
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (haveFormat) return fail(error, "two format chunks");
            // The fields read below take 16 bytes; the upper limit is the size of the stack
            // buffer.
            if (size < 16 || size > 1024) return fail(error, "bad format chunk size");
            std::uint8_t fmt[1024];
            if (!readAt(fd, body, fmt, static_cast<std::size_t>(size))) return fail(error, "cannot read format");
            const std::uint16_t tag = le16(fmt);
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            blockAlign = le16(fmt + 12);
            bits = le16(fmt + 14);
            // The sub-format GUID fills bytes 24 to 39, so the size must be checked before it is
            // compared. Its first two bytes hold the format tag.
            if (tag == kFormatExtensible) {
                if (size < 40 || le16(fmt + 24) != kFormatPCM || std::memcmp(fmt + 26, kPCMGuidTail, 14) != 0) {
                    return fail(error, "not integer PCM data");
                }
                // Fewer valid bits than the container holds is accepted, such as 24 in 32; the
                // container size is what goes into info.
                const int validBits = le16(fmt + 18);
                if (validBits > bits) return fail(error, "bad valid bit count");
            } else if (tag != kFormatPCM) {
                return fail(error, "not integer PCM data (floating-point or compressed)");
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (haveData) return fail(error, "two data chunks");
            dataOffset = body;
            dataSize = size;
            haveData = true;
        }
        // Chunks start on even offsets, so an odd size is followed by a pad byte: a body at 20 of
        // size 5 puts the next header at 26.
        offset = body + size + (size & 1);
    }
    // Checked after the walk, so the format and data chunks may come in either order.
    if (!haveFormat) return fail(error, "no format chunk");
    if (!haveData) return fail(error, "no data chunk");
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return fail(error, "unsupported bit depth");
    if (channels < 1 || channels > AudioFile::kMaxChannels) return fail(error, "unsupported channel count");
    if (rate == 0) return fail(error, "sample rate 0");
    // Two channels of 24 bits must give 6. This also keeps the divisor below from being zero.
    if (blockAlign != channels * bits / 8) return fail(error, "bad block alignment");

    info.channels = channels;
    info.sampleRate = rate;
    info.bitsPerSample = bits;
    info.dataOffset = static_cast<std::int64_t>(dataOffset);
    // A partial last frame is dropped: 10 data bytes at 4 bytes a frame give 2 frames and a
    // dataBytes of 8.
    info.frames = static_cast<std::int64_t>(dataSize / static_cast<std::uint64_t>(blockAlign));
    info.dataBytes = info.frames * blockAlign;
    return true;
}

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

AudioFile::~AudioFile() {
    if (sound_) sf_close(sound_);
}

std::unique_ptr<AudioFile> AudioFile::open(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, "cannot open " + path + ": " + std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    // The walk relies on st_size as its bound, which has that meaning for a regular file.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(error, "not a regular file: " + path);
        return nullptr;
    }
    AudioFileInfo info;
    if (!walkChunks(fd, static_cast<std::uint64_t>(st.st_size), info, error)) {
        ::close(fd);
        return nullptr;
    }
    // libsndfile reads the same open file, so what was checked is what is read.
    SF_INFO sfInfo{};
    // SF_TRUE passes ownership of the descriptor to libsndfile, so no path from here on closes it
    // directly.
    SNDFILE* sound = sf_open_fd(fd, SFM_READ, &sfInfo, SF_TRUE);
    if (!sound) {
        fail(error, std::string("unreadable audio data: ") + sf_strerror(nullptr));
        return nullptr;
    }
    const int major = sfInfo.format & SF_FORMAT_TYPEMASK;
    // Callers size interleaved buffers from info().channels; if libsndfile counted more channels,
    // a read would run past them.
    if ((major != SF_FORMAT_WAV && major != SF_FORMAT_WAVEX) || sfInfo.channels != info.channels) {
        sf_close(sound);
        fail(error, "audio data does not match its format chunk");
        return nullptr;
    }
    info.frames = std::min<std::int64_t>(info.frames, sfInfo.frames);
    std::unique_ptr<AudioFile> file(new AudioFile());
    file->sound_ = sound;
    file->info_ = info;
    return file;
}

// Counts are in frames, so the buffer needs room for frames times the channel count. Near the end
// fewer frames come back.
std::int64_t AudioFile::readShorts(short* interleaved, std::int64_t frames) {
    if (!sound_ || !interleaved || frames <= 0) return 0;
    return sf_readf_short(sound_, interleaved, frames);
}

std::int64_t AudioFile::readFloats(float* interleaved, std::int64_t frames) {
    if (!sound_ || !interleaved || frames <= 0) return 0;
    return sf_readf_float(sound_, interleaved, frames);
}

// The position just after the last frame is a valid target.
bool AudioFile::seekFrame(std::int64_t frame) {
    if (!sound_ || frame < 0 || frame > info_.frames) return false;
    return sf_seek(sound_, frame, SEEK_SET) == frame;
}

bool AudioFile::write16(const std::string& path, const float* const* channels, int channelCount,
                        std::int64_t frames, double sampleRate, std::string* error) {
    if (!channels || channelCount < 1 || channelCount > kMaxChannels) return fail(error, "unsupported channel count");
    // With no frames the channel pointers are not read, so null ones are accepted.
    for (int c = 0; c < channelCount; ++c) {
        if (!channels[c] && frames > 0) return fail(error, "missing channel buffer");
    }
    // Written as a negated comparison so that NaN is refused too.
    if (!(sampleRate > 0.0) || sampleRate > 4294967295.0) return fail(error, "bad sample rate");
    const std::uint64_t blockAlign = 2u * static_cast<unsigned>(channelCount);
    if (frames < 0 || static_cast<std::uint64_t>(frames) * blockAlign > kMaxFileBytes - 44) {
        return fail(error, "too many frames");
    }
    const auto dataBytes = static_cast<std::uint32_t>(static_cast<std::uint64_t>(frames) * blockAlign);
    const auto rate = static_cast<std::uint32_t>(std::lround(sampleRate));

    std::vector<std::uint8_t> bytes;
    bytes.reserve(44 + dataBytes);
    bytes.insert(bytes.end(), {'R', 'I', 'F', 'F'});
    // 36 is the 44-byte header less the RIFF tag and this field: 100 stereo frames give 400 data
    // bytes and a size of 436.
    put32(bytes, 36 + dataBytes);
    bytes.insert(bytes.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(bytes, 16);
    put16(bytes, kFormatPCM);
    put16(bytes, static_cast<std::uint16_t>(channelCount));
    put32(bytes, rate);
    // Bytes per second: 44100 Hz in stereo gives 176400.
    put32(bytes, rate * static_cast<std::uint32_t>(blockAlign));
    put16(bytes, static_cast<std::uint16_t>(blockAlign));
    put16(bytes, 16);
    bytes.insert(bytes.end(), {'d', 'a', 't', 'a'});
    put32(bytes, dataBytes);
    for (std::int64_t i = 0; i < frames; ++i) {
        for (int c = 0; c < channelCount; ++c) {
            float v = channels[c][i];
            // NaN is replaced first because clamp would let it through and rounding it has no
            // defined result.
            v = std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f);
            // 0.5 becomes 16383.5 and rounds to 16384; -1 becomes -32767, so -32768 is not
            // produced.
            put16(bytes, static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v * 32767.0f))));
        }
    }
    const PlistStatus status = PropertyList::writeBytesAtomically(path, bytes);
    if (!status) return fail(error, status.errorMessage());
    return true;
}

}  // namespace plat

/*
 * Interleaves left and right samples in one buffer and sends it on in large pieces, either to
 * libsndfile or, for a FIFO, as raw bytes after a header built here. open() picks the route:
 * sound_ is set for the first, stream_ for the second, and never both. write() fills the buffer,
 * flush() empties it whenever it is full and once more from close(), and finish() adds the commit.
 * A failed write drops the output and leaves its message in error_.
 */
#include "tools/render/WavWriter.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <sys/stat.h>

namespace render {

WavWriter::~WavWriter() { abandon(); }

bool WavWriter::open(const std::string& path, int sampleRate, std::uint64_t streamFrames) {
    // Dropping earlier output first lets one writer be opened again. frames_ is reset here and not
    // in abandon(), so framesWritten() still holds its count after a failure.
    abandon();
    error_.clear();
    frames_ = 0;
    if (sampleRate <= 0) return fail("cannot write '" + path + "': sample rate must be positive");
    if (!file_.open(path)) return fail(file_.error());
    struct stat st {};
    if (file_.isDirect() && ::fstat(file_.descriptor(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        // Keeps the 32-bit sizes in the header from wrapping: at kMaxFrames, 536870399 frames, the
        // data takes 4294963192 bytes.
        if (streamFrames > kMaxFrames) {
            abandon();
            return fail("cannot write '" + path + "': longer than a WAV file can hold");
        }
        streamFrames_ = streamFrames;
        return openStream(sampleRate);
    }
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The descriptor stays the staged file's to flush, close and rename.
    sound_ = sf_open_fd(file_.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!sound_) {
        // After a failed open there is no handle to ask, so libsndfile gives the reason for a null
        // one.
        const std::string reason = sf_strerror(nullptr);
        abandon();
        return fail("cannot write '" + path + "': " + reason);
    }
    // Without the peak chunk and its time stamp, equal renders write equal bytes.
    sf_command(sound_, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    interleaved_.assign(kChunkFrames * kChannels, 0.0f);
    pending_ = 0;
    return true;
}

// RIFF header of a stereo 32-bit float file of streamFrames_ frames: fmt, fact and data chunks.
bool WavWriter::openStream(int sampleRate) {
    static_assert(std::endian::native == std::endian::little, "WAV samples are written as the machine holds them");
    const auto dataBytes = static_cast<std::uint32_t>(streamFrames_ * kChannels * sizeof(float));
    // 12 bytes of RIFF and WAVE, 24 of fmt, 12 of fact and 8 of data heading make 56.
    std::array<std::uint8_t, 56> header{};
    std::size_t at = 0;
    const auto tag = [&](const char* four) {
        std::memcpy(header.data() + at, four, 4);
        at += 4;
    };
    // Writes the lowest byte first, as RIFF requires: 48000 (0xBB80) in four bytes becomes 80 BB
    // 00 00.
    const auto number = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) header[at++] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    tag("RIFF");
    // The size leaves out the "RIFF" tag and this field itself. For 1000 frames it is 48 + 8000 =
    // 8048, in a file of 8056 bytes.
    number(4 + (8 + 16) + (8 + 4) + 8 + dataBytes, 4);
    tag("WAVE");
    tag("fmt ");
    number(16, 4);
    number(3, 2);  // IEEE float
    number(kChannels, 2);
    number(static_cast<std::uint32_t>(sampleRate), 4);
    number(static_cast<std::uint32_t>(sampleRate) * kChannels * sizeof(float), 4);
    number(kChannels * sizeof(float), 2);
    number(32, 2);
    tag("fact");
    number(4, 4);
    number(static_cast<std::uint32_t>(streamFrames_), 4);
    tag("data");
    number(dataBytes, 4);
    if (!file_.write(header)) {
        const std::string error = file_.error();
        abandon();
        return fail(error);
    }
    stream_ = true;
    interleaved_.assign(kChunkFrames * kChannels, 0.0f);
    pending_ = 0;
    return true;
}

bool WavWriter::write(const float* left, const float* right, std::size_t frames) {
    if (!sound_ && !stream_) return fail("cannot write: no open WAV file");
    // frames_ never passes streamFrames_, so the subtraction cannot wrap, whereas a sum with a
    // huge `frames` could. The call is refused before any of its samples are copied.
    if (stream_ && frames > streamFrames_ - frames_) {
        abandon();
        return fail("cannot write '" + file_.destination() + "': more frames than its header announced");
    }
    if (frames > kMaxFrames - frames_) {
        abandon();
        return fail("cannot write '" + file_.destination() + "': longer than a WAV file can hold");
    }
    for (std::size_t done = 0; done < frames;) {
        // With 32000 frames pending and 1000 arriving, the first pass takes 768 and flushes, and
        // the second starts the empty buffer with 232.
        const std::size_t n = std::min(kChunkFrames - pending_, frames - done);
        float* out = interleaved_.data() + 2 * pending_;
        for (std::size_t i = 0; i < n; ++i) {
            out[2 * i] = left[done + i];
            out[2 * i + 1] = right[done + i];
        }
        pending_ += n;
        done += n;
        frames_ += n;
        if (pending_ == kChunkFrames && !flush()) return false;
    }
    return true;
}

bool WavWriter::flush() {
    if (pending_ == 0) return true;
    const auto items = static_cast<sf_count_t>(pending_ * kChannels);
    pending_ = 0;
    if (stream_) {
        // The floats can go out as they lie in memory because openStream() compiles only on
        // little-endian machines.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(interleaved_.data());
        if (file_.write({bytes, static_cast<std::size_t>(items) * sizeof(float)})) return true;
        const std::string error = file_.error();
        abandon();
        return fail(error);
    }
    if (sf_write_float(sound_, interleaved_.data(), items) != items) {
        // The reason is read before abandon() closes the handle it comes from.
        const std::string reason = sf_strerror(sound_);
        abandon();
        return fail("cannot write '" + file_.destination() + "': " + reason);
    }
    return true;
}

bool WavWriter::close() {
    if (stream_) {
        if (!flush()) return false;
        // The header has already gone down the FIFO and cannot be corrected, so a short stream has
        // to fail.
        if (frames_ != streamFrames_) {
            abandon();
            return fail("cannot write '" + file_.destination() + "': fewer frames than its header announced");
        }
        stream_ = false;
        return true;
    }
    if (!sound_) return fail("cannot write: no open WAV file");
    if (!flush()) return false;
    SNDFILE* sound = sound_;
    // Cleared before closing, so that abandon() on the failure path does not close the same handle
    // twice.
    sound_ = nullptr;
    if (sf_close(sound) != 0) {
        abandon();
        return fail("cannot write '" + file_.destination() + "': closing failed");
    }
    return true;
}

bool WavWriter::finish() {
    // close() fails when nothing is open, so a caller that has already used close() commits
    // through stagedFile() instead.
    if (!close()) return false;
    if (!file_.commit()) return fail(file_.error());
    return true;
}

void WavWriter::abandon() {
    // libsndfile may still write to the descriptor while closing, so this comes before the staged
    // file is dropped.
    if (sound_) sf_close(sound_);
    sound_ = nullptr;
    stream_ = false;
    pending_ = 0;
    file_.abandon();
}

bool WavWriter::fail(const std::string& message) {
    error_ = message;
    return false;
}

}  // namespace render

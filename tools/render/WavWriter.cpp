#include "tools/render/WavWriter.h"

#include <algorithm>

namespace render {

WavWriter::~WavWriter() { abandon(); }

bool WavWriter::open(const std::string& path, int sampleRate) {
    abandon();
    error_.clear();
    frames_ = 0;
    if (sampleRate <= 0) return fail("cannot write '" + path + "': sample rate must be positive");
    if (!file_.open(path)) return fail(file_.error());
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = kChannels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    // The descriptor stays the staged file's to flush, close and rename.
    sound_ = sf_open_fd(file_.descriptor(), SFM_WRITE, &info, SF_FALSE);
    if (!sound_) {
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

bool WavWriter::write(const float* left, const float* right, std::size_t frames) {
    if (!sound_) return fail("cannot write: no open WAV file");
    if (frames > kMaxFrames - frames_) {
        abandon();
        return fail("cannot write '" + file_.destination() + "': longer than a WAV file can hold");
    }
    for (std::size_t done = 0; done < frames;) {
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
    if (sf_write_float(sound_, interleaved_.data(), items) != items) {
        const std::string reason = sf_strerror(sound_);
        abandon();
        return fail("cannot write '" + file_.destination() + "': " + reason);
    }
    return true;
}

bool WavWriter::close() {
    if (!sound_) return fail("cannot write: no open WAV file");
    if (!flush()) return false;
    SNDFILE* sound = sound_;
    sound_ = nullptr;
    if (sf_close(sound) != 0) {
        abandon();
        return fail("cannot write '" + file_.destination() + "': closing failed");
    }
    return true;
}

bool WavWriter::finish() {
    if (!close()) return false;
    if (!file_.commit()) return fail(file_.error());
    return true;
}

void WavWriter::abandon() {
    if (sound_) sf_close(sound_);
    sound_ = nullptr;
    pending_ = 0;
    file_.abandon();
}

bool WavWriter::fail(const std::string& message) {
    error_ = message;
    return false;
}

}  // namespace render

// Stereo 32-bit float WAV output on libsndfile. The file is staged (platform/foundation's
// StagedFile) and put in place by finish(), or committed together with other outputs, so a
// render that fails or is abandoned leaves no partial output. Frames are gathered into a large
// interleaved buffer and handed to libsndfile a buffer at a time, so a render of small blocks
// costs a few large writes instead of one per block. The file carries no peak chunk: that chunk
// holds the time of writing, and equal renders must give equal files. A FIFO cannot be written by
// libsndfile (the header is completed by seeking back); it gets a header written first with the
// length the caller promises, then the frames as they come.
#pragma once

#include "platform/foundation/StagedFile.h"

#include <cstddef>
#include <cstdint>
#include <sndfile.h>
#include <string>
#include <vector>

namespace render {

class WavWriter {
public:
    static constexpr int kChannels = 2;
    // RIFF chunk sizes are 32-bit; room is left for the header chunks libsndfile writes.
    static constexpr std::uint64_t kMaxFrames = (0xFFFFFFFFull - 4096) / (kChannels * sizeof(float));

    WavWriter() = default;
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // False, with error() set, when the path cannot be written or the rate is not positive.
    // `streamFrames` is the length written to a FIFO's header; close() fails when the frames
    // written differ from it.
    bool open(const std::string& path, int sampleRate, std::uint64_t streamFrames = 0);
    // Appends frames of the two channels. Fails past kMaxFrames or when the disk write fails
    // (which may surface at a later write or at close, as frames are buffered); after a failure
    // the writer is abandoned.
    bool write(const float* left, const float* right, std::size_t frames);
    // Writes the buffered frames, completes the header and puts the file in place.
    bool finish();
    // Writes the buffered frames, completes the header and leaves the staged file to be committed by the caller.
    bool close();
    plat::StagedFile& stagedFile() noexcept { return file_; }
    // Removes the temporary file; the destination is not touched.
    void abandon();

    std::uint64_t framesWritten() const noexcept { return frames_; }
    const std::string& error() const noexcept { return error_; }

private:
    bool fail(const std::string& message);
    // Hands the buffered frames to libsndfile.
    bool flush();

    // Frames buffered per libsndfile call: 256 KB of interleaved stereo floats.
    static constexpr std::size_t kChunkFrames = 32768;

    bool openStream(int sampleRate);

    plat::StagedFile file_;
    SNDFILE* sound_ = nullptr;
    bool stream_ = false;  // a FIFO: the header is written first and frames follow as they come
    std::uint64_t streamFrames_ = 0;
    std::vector<float> interleaved_;
    std::size_t pending_ = 0;  // frames in interleaved_ not yet handed to libsndfile
    std::uint64_t frames_ = 0;
    std::string error_;
};

}  // namespace render

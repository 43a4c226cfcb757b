// One entry of the sample library: a WAV file's name, path, format and id, and its audio as one
// float buffer per channel once loaded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// The process-wide counter from which new samples take their id.
extern std::int32_t UniqueSampleCount;

class QXSample {
public:
    enum QXSampleType : std::int32_t {
        QXSampleTypeImported = 0,
        QXSampleTypeSample = 1,
        QXSampleTypeImpulseResponse = 2,
        QXSampleTypeWavetable = 3,
    };
    static constexpr int kMaxChannels = 2;

    // frames = total / channels (channels held to 1 .. 2); with allocate, one zeroed buffer of
    // frames floats per channel. The id is the current UniqueSampleCount.
    QXSample(std::int64_t totalSamples, int channels, bool allocate);
    QXSample(const QXSample&) = delete;
    QXSample& operator=(const QXSample&) = delete;

    // Frees the channel buffers and clears the loaded flag.
    void freeMemoryAndDiscardData();
    // The buffer of channel c, or null.
    float* channelBuffer(int c);
    const float* channelBuffer(int c) const;

    std::string name;
    std::string path;
    QXSampleType type = QXSampleTypeImported;
    bool loaded = false;
    std::int32_t channelCount = 1;
    std::int32_t bitsPerSample = 0;
    float sampleRate = 0.0f;
    std::array<std::vector<float>, kMaxChannels> channelBuffers;
    std::int32_t bytesPerChannel = 0;
    std::int32_t frames = 0;
    std::int32_t dataOffset = 0;
    std::int32_t id = 0;
    bool factory = false;
};

/*
 * Sizes a sample record from an interleaved value count and manages its per-channel float buffers,
 * which stay empty until the constructor or a loader fills them.
 */
#include "engine/blocks/QXSample.h"

#include <algorithm>
#include <limits>

std::int32_t UniqueSampleCount = 0;

namespace {
std::int32_t saturate(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 0, std::numeric_limits<std::int32_t>::max()));
}
}  // namespace

QXSample::QXSample(std::int64_t totalSamples, int channels, bool allocate) : id(UniqueSampleCount) {
    channelCount = std::clamp(channels, 1, kMaxChannels);
    const std::int64_t total = std::max<std::int64_t>(totalSamples, 0);
    frames = saturate(total / channelCount);
    // Four bytes per float, whatever the file's own bit depth: 1000 values over 2 channels give
    // 500 frames and 2000 bytes.
    bytesPerChannel = saturate(total * 4 / channelCount);
    if (allocate) {
        for (int c = 0; c < channelCount; ++c) channelBuffers[static_cast<std::size_t>(c)].assign(static_cast<std::size_t>(frames), 0.0f);
    }
}

void QXSample::freeMemoryAndDiscardData() {
    // Swapping with a temporary releases the memory, which clear() need not do.
    for (auto& buffer : channelBuffers) std::vector<float>().swap(buffer);
    loaded = false;
}

float* QXSample::channelBuffer(int c) {
    if (c < 0 || c >= kMaxChannels || channelBuffers[static_cast<std::size_t>(c)].empty()) return nullptr;
    return channelBuffers[static_cast<std::size_t>(c)].data();
}

const float* QXSample::channelBuffer(int c) const { return const_cast<QXSample*>(this)->channelBuffer(c); }

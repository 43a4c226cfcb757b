/*
 * Builds a WAV file in memory from a WavSpec and can write it to disk. The sample bytes are made
 * first, then the chunks that follow the RIFF header, so the data and RIFF sizes can default to
 * lengths already known. Overrides of sizes and block alignment change header fields alone, which
 * lets a test pair a lying header with ordinary data.
 */
#include "tests/support/WavFixtures.h"

#include <algorithm>
#include <fstream>

namespace testing_wav {

namespace {
// Appends the low bytes of v, least significant first; a negative sample arrives in two's
// complement, so -2 in two bytes gives FE FF. Bytes past the eighth are zero because shifting a
// 64-bit value by 64 or more is undefined.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(std::max(bytes, 0)));
    for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = i < 8 ? static_cast<std::uint8_t>(v >> (8 * i)) : 0;
}
void tag(std::vector<std::uint8_t>& out, const char* t) {
    for (int i = 0; i < 4; ++i) put(out, static_cast<unsigned char>(t[i]), 1);
}
}  // namespace

std::vector<std::uint8_t> makeWav(const WavSpec& spec) {
    // Depths round up to whole bytes, 12 bits taking 2, and anything under 8 bits still takes 1.
    const int bytesPerSample = spec.bits / 8 > 0 ? (spec.bits + 7) / 8 : 1;
    const int blockAlign = spec.blockAlign.value_or(spec.channels * bytesPerSample);
    std::vector<std::uint8_t> data;
    const int total = spec.frames * spec.channels;
    for (int i = 0; i < total; ++i) {
        const std::int64_t v = i < static_cast<int>(spec.samples.size()) ? spec.samples[static_cast<std::size_t>(i)] : (i % 50) * 10;
        put(data, static_cast<std::uint64_t>(v), bytesPerSample);
    }
    std::vector<std::uint8_t> body;
    tag(body, "WAVE");
    if (spec.chunkBeforeFormat) {
        tag(body, "LIST");
        put(body, 5, 4);
        body.insert(body.end(), {'I', 'N', 'F', 'O', 'x', 0});  // odd size: one pad byte
    }
    tag(body, "fmt ");
    const bool extensible = spec.formatTag == 0xFFFE;
    put(body, extensible ? 40 : 16, 4);
    put(body, static_cast<std::uint64_t>(spec.formatTag), 2);
    put(body, static_cast<std::uint64_t>(spec.channels), 2);
    put(body, spec.sampleRate, 4);
    put(body, static_cast<std::uint64_t>(spec.sampleRate) * static_cast<std::uint64_t>(blockAlign), 4);
    put(body, static_cast<std::uint64_t>(blockAlign), 2);
    put(body, static_cast<std::uint64_t>(spec.bits), 2);
    if (extensible) {
        put(body, 22, 2);
        put(body, static_cast<std::uint64_t>(spec.bits), 2);
        put(body, 0, 4);
        const std::uint8_t pcm[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
        body.insert(body.end(), pcm, pcm + 16);
    }
    tag(body, "data");
    // The default is taken before truncation, so a cut file still declares its full data length
    // here, while the RIFF size below counts the bytes that remain.
    put(body, spec.dataSize.value_or(static_cast<std::uint32_t>(data.size())), 4);
    if (spec.truncateData) data.resize(data.size() / 2);
    body.insert(body.end(), data.begin(), data.end());

    std::vector<std::uint8_t> out;
    tag(out, "RIFF");
    put(out, spec.riffSize.value_or(static_cast<std::uint32_t>(body.size())), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

void writeWav(const std::string& path, const WavSpec& spec) {
    const auto bytes = makeWav(spec);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

}  // namespace testing_wav

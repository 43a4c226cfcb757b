#include "tools/render/VoiceRenderer.h"

#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

namespace sig = testing_signal;

constexpr double kKeySeconds = 0.0125;  // off every block grid: frame 551 at 44.1 kHz
constexpr double kReleaseSeconds = 0.09;
constexpr double kRenderSeconds = 0.1;

// The left channel of a note (A3, velocity 100) through the voice, rendered in calls of `block` frames.
std::vector<float> renderNote(const char* voice, double rate, int block) {
    auto renderer = render::VoiceRenderer::make(voice, static_cast<float>(rate), block);
    if (!renderer) return {};
    const auto frameAt = [rate](double seconds) { return static_cast<std::uint64_t>(std::lround(seconds * rate)); };
    const std::uint64_t total = frameAt(kRenderSeconds);
    render::ScheduledEvent on, off;
    on.frame = frameAt(kKeySeconds);
    on.event.bytes = {0x90, 57, 100};
    on.event.size = 3;
    off.frame = frameAt(kReleaseSeconds);
    off.event.bytes = {0x80, 57, 0};
    off.event.size = 3;
    std::vector<float> left(total), right(total);
    for (std::uint64_t start = 0; start < total; start += static_cast<std::uint64_t>(block)) {
        const auto frames = static_cast<std::uint32_t>(std::min<std::uint64_t>(block, total - start));
        std::vector<render::ScheduledEvent> events;
        for (const render::ScheduledEvent& e : {on, off})
            if (e.frame >= start && e.frame < start + frames) events.push_back(e);
        render::RenderCall call;
        call.startFrame = start;
        call.frames = frames;
        call.bpm = 120.0;
        call.events = events;
        call.left = left.data() + start;
        call.right = right.data() + start;
        if (!renderer->render(call).empty()) return {};
    }
    return left;
}

// The first frame at or above 1e-4.
std::size_t onset(const std::vector<float>& x) {
    return static_cast<std::size_t>(
        std::find_if(x.begin(), x.end(), [](float v) { return std::fabs(v) >= 1e-4f; }) - x.begin());
}

}  // namespace

// Each sibling voice starts a note on its frame and sounds the same in render calls of any
// length, at the usual rates.
TEST(VoiceRenderer, SiblingVoicesStartNotesOnTheirFramesWhateverTheBlockAndRate) {
    const char* const voices[] = {"fendral", "tibbet", "dravik", "ostrel", "lunek", "vantor"};
    // each render builds a fresh instrument: the whole table of blocks at 44.1 kHz, two blocks at 96
    struct Rate {
        double rate;
        std::vector<int> blocks;
    };
    const Rate rates[] = {{44100.0, {1, 64, 256, 4096}}, {96000.0, {64, 4096}}};
    for (const char* voice : voices) {
        for (const auto& [rate, blocks] : rates) {
            const std::string at = std::string(voice) + " at " + std::to_string(static_cast<int>(rate)) + " Hz, block ";
            const auto key = static_cast<std::size_t>(std::lround(kKeySeconds * rate));
            // the attack's first 0.5 ms: the siren's slowest rise reaches 1e-4 in about 0.25 ms
            const auto late = static_cast<std::size_t>(0.0005 * rate);
            std::vector<std::vector<float>> renders;
            for (const int block : blocks) {
                renders.push_back(renderNote(voice, rate, block));
                const std::vector<float>& x = renders.back();
                ASSERT_FALSE(x.empty()) << at << block;
                ASSERT_TRUE(sig::allFinite(x)) << at << block;
                EXPECT_GE(onset(x), key) << at << block;
                EXPECT_LE(onset(x), key + late) << at << block;
            }
            const auto held = [&](const std::vector<float>& x) {
                const auto from = key + static_cast<std::size_t>(0.03 * rate);
                const auto to = static_cast<std::size_t>(kReleaseSeconds * rate);
                return std::vector<float>(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to));
            };
            const double pitch = sig::peakFrequency(held(renders[0]), rate, 50.0, 5000.0);
            const double level = sig::rms(renders[0]);
            ASSERT_GT(level, 0.005) << at << blocks[0];
            for (std::size_t b = 1; b < blocks.size(); ++b) {
                EXPECT_NEAR(sig::peakFrequency(held(renders[b]), rate, 50.0, 5000.0) / pitch, 1.0, 0.02)
                    << at << blocks[b];
                std::vector<float> difference(renders[0].size());
                for (std::size_t i = 0; i < difference.size(); ++i) difference[i] = renders[b][i] - renders[0][i];
                EXPECT_LT(20.0 * std::log10(sig::rms(difference) / level + 1e-30), -60.0) << at << blocks[b];
            }
        }
    }
}

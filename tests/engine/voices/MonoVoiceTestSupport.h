// What the tests of the two wavetable mono voices share, over the members both name alike: a
// legato note check, the looping second envelope's rises, key sync's LFO restart, buffers an idle
// voice leaves alone, and a driven note.
#pragma once

#include "tests/engine/voices/VoicesTestSupport.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace mono_voice_test {

// A gate-on while gated (57, then 64 after 0.3 s) keeps env1's stage and level and moves the
// pitch from 220 Hz a fifth up.
template <typename Voice>
void expectLegatoMovesOnlyThePitch(Voice& voice) {
    using voices_test::kRate;
    using voices_test::renderVoice;
    using voices_test::window;
    renderVoice(voice, voices_test::kBlock);
    voice.setGateWithNote(1, 57, 100);
    const auto before = renderVoice(voice, static_cast<int>(0.3 * kRate));
    const int stage = voice.env1->stage;
    const float env1Level = voice.env1->level;
    voice.setGateWithNote(1, 64, 127);
    EXPECT_EQ(voice.env1->stage, stage);
    EXPECT_EQ(voice.env1->level, env1Level);
    const auto after = renderVoice(voice, static_cast<int>(0.3 * kRate));
    const double f0 = testing_signal::peakFrequency(window(before.left, 0.05, 0.3), kRate, 100, 1000);
    EXPECT_NEAR(f0, 220.0, 3.0);
    EXPECT_NEAR(testing_signal::peakFrequency(window(after.left, 0.05, 0.3), kRate, 100, 1000) / f0,
                std::exp2(7.0 / 12.0), 0.01);
}

// How many of 20 blocks env2's output rises over (by more than 0.01 from first to last frame).
template <typename Voice>
int env2RisingBlocks(Voice& voice) {
    constexpr int block = voices_test::kBlock;
    int rises = 0;
    for (int b = 0; b < 20; ++b) {
        voices_test::renderVoice(voice, block);
        const float* e = voice.modMatrix->sourceBuffers[static_cast<std::size_t>(voice.env2->sourceIndex)];
        if (e[block - 1] > e[0] + 0.01f) ++rises;
    }
    return rises;
}

// Whether gateCall(), after a block, leaves the LFO at the start of its cycle.
template <typename Voice, typename GateCall>
bool restartsLfo(Voice& voice, GateCall&& gateCall) {
    voices_test::renderVoice(voice, voices_test::kBlock);
    gateCall();
    return voice.lfo->primaryPhase == -1.0f;
}

// Eight blocks rendered over buffers holding 0.25 and -0.25 leave both as they were.
template <typename Voice>
void expectBuffersLeftAlone(Voice& v) {
    constexpr int block = voices_test::kBlock;
    std::vector<float> l(block, 0.25f), r(block, -0.25f);
    for (int b = 0; b < 8; ++b) v.runGenerator(l.data(), r.data(), block, 120.0f);
    EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float x) { return x == 0.25f; }));
    EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float x) { return x == -0.25f; }));
}

// The left output of 30 blocks of note 45 at full velocity on a fresh voice with the oscillator at
// 1.25 and the filter open, at `drive` and `tone`, and the largest peak of source 11 (the
// oscillator's signal after drive) over those blocks.
template <typename Voice>
std::pair<std::vector<float>, float> drivenNote(float drive, float tone) {
    constexpr int block = voices_test::kBlock;
    voices_test::FreshContext own;
    Voice v(voices_test::kRate, block, 0);
    v.outputDistortion = drive;
    v.outputDistortionTone = tone;
    v.oscMainLevel = 1.25f;
    v.filterCutoff = 20000.0f;
    v.setGateWithNote(1, 45, 127);
    float peak = 0.0f;
    std::vector<float> out;
    for (int b = 0; b < 30; ++b) {
        const auto rendered = voices_test::renderVoice(v, block);
        out.insert(out.end(), rendered.left.begin(), rendered.left.end());
        peak = std::max(peak, testing_signal::peak(v.modMatrix->sourceBuffers[11], block));
    }
    return {out, peak};
}

}  // namespace mono_voice_test

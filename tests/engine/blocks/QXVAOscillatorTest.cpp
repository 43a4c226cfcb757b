#include "engine/blocks/QXVAOscillator.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/alloc/CountingAllocator.h"
#include "platform/dsp/VectorOps.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <tuple>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_signal::allFinite;
using testing_signal::zeroCrossingFrequency;

constexpr float kVAOscillatorRate = 44100.0f;

// Reaches the noise-table builder, which the oscillator keeps to itself.
class VAOscillatorProbe : public QXVAOscillator {
public:
    using QXVAOscillator::QXVAOscillator;
    using QXVAOscillator::_initNoise;
};

std::unique_ptr<QXVAOscillator> makeLfo(float rate = kVAOscillatorRate, bool lfoMode = true, int frames = 512) {
    int counter = 0;
    auto osc = std::make_unique<QXVAOscillator>(rate, frames, &counter, lfoMode);
    osc->level = 1.0f;
    return osc;
}

// Renders n samples of out (and aux) in blocks of `block` frames.
std::vector<float> vaOscillatorRender(QXVAOscillator& osc, int n, int block = 512, float tempo = 120.0f,
                          std::vector<float>* aux = nullptr) {
    std::vector<float> out(static_cast<std::size_t>(n));
    std::vector<float> scratch(static_cast<std::size_t>(n));
    std::vector<float>& second = aux ? *aux : scratch;
    second.resize(static_cast<std::size_t>(n));
    for (int done = 0; done < n; done += block) {
        const int frames = std::min(block, n - done);
        osc.runGenerator(out.data() + done, second.data() + done, frames, tempo);
    }
    return out;
}

}  // namespace

TEST(QXVAOscillatorTest, ConstructionInLfoAndAudioMode) {
    int counter = 30;
    QXVAOscillator lfo(kVAOscillatorRate, 512, &counter, true);
    EXPECT_EQ(counter, 39);
    EXPECT_EQ(lfo.oscFreq.address, 30);
    EXPECT_EQ(lfo.oscPhaseModulation.address, 38);
    EXPECT_EQ(lfo.oscFreq.name, "OSC Frequency");
    EXPECT_EQ(lfo.oscFreq.minimum, 0.01f);
    EXPECT_EQ(lfo.oscFreq.maximum, 10.0f);
    EXPECT_EQ(lfo.oscFreq.value, 0.1f);
    EXPECT_EQ(lfo.oscFreq.normalized, 110.0f / 10000.0f);  // left as the audio range made it
    EXPECT_EQ(lfo.oscWave.value, 0.0f);
    EXPECT_TRUE(lfo.bipolarOutput);
    EXPECT_FALSE(lfo.tempoSync);
    EXPECT_EQ(lfo.primaryPhase, -1.0f);
    EXPECT_EQ(lfo.secondaryPhase, 0.0f);
    EXPECT_EQ(lfo.squareSign, -1.0f);
    EXPECT_EQ(lfo.dpwState.wave, 3);
    EXPECT_EQ(lfo.dpwState.phase, -1.0f);
    EXPECT_EQ(lfo.maxFrames, 512);
    EXPECT_NEAR(lfo.lfoSmoothing, 0.8550131f, 1e-6f);
    // Mended: every squares buffer starts defined: 10.0 in the first, the initial phase's
    // values (0 and -1) in the other two.
    EXPECT_EQ(lfo.primarySquares[0], 10.0f);
    EXPECT_EQ(lfo.secondarySquares[0], 0.0f);
    EXPECT_EQ(lfo.trianglePolynomial[0], -1.0f);
    EXPECT_GE(lfo.primaryPhaseBuffer.size(), 4096u);
    EXPECT_EQ(lfo.primarySquares.size(), lfo.primaryPhaseBuffer.size() + 1);
    EXPECT_TRUE(allFinite(lfo.noiseTable));
    EXPECT_GT(testing_signal::rms(lfo.noiseTable), 0.05);

    int counter2 = 0;
    QXVAOscillator audio(48000.0f, 256, &counter2, false);
    EXPECT_EQ(audio.oscFreq.minimum, 25.0f);
    EXPECT_EQ(audio.oscFreq.maximum, 10000.0f);
    EXPECT_EQ(audio.oscFreq.value, 110.0f);
    EXPECT_NEAR(audio.lfoSmoothing, 0.8659643f, 1e-6f);
}

// With tempo sync, trunc(8 x) of "oscFreq" x picks the note length.
TEST(QXVAOscillatorTest, TempoSyncPicksNoteLengths) {
    struct Case { float x; float tempo; float hz; };
    const Case cases[] = {
        {0.0f, 120.0f, 0.125f}, {0.125f, 120.0f, 0.25f}, {0.25f, 120.0f, 0.5f}, {0.375f, 120.0f, 1.0f},
        {0.5f, 120.0f, 2.0f},   {0.625f, 120.0f, 4.0f},  {0.75f, 120.0f, 8.0f}, {0.875f, 120.0f, 16.0f},
        {1.0f, 120.0f, 32.0f},  {1.25f, 120.0f, 128.0f}, {-0.5f, 120.0f, 0.5f}, {0.5f, 90.0f, 1.5f},
        {0.99f, 120.0f, 16.0f},
    };
    for (const Case& c : cases) {
        auto lfo = makeLfo();
        lfo->tempoSync = true;
        lfo->oscFreq = c.x;
        vaOscillatorRender(*lfo, 64, 64, c.tempo);
        EXPECT_NEAR(lfo->currentFrequency, c.hz, c.hz * 1e-5f) << "x " << c.x << " tempo " << c.tempo;
    }

    // a quarter note at 120 beats per minute is heard as 2 Hz
    auto lfo = makeLfo();
    lfo->tempoSync = true;
    lfo->oscFreq = 0.5f;
    const std::vector<float> out = vaOscillatorRender(*lfo, 3 * 44100, 4096);
    EXPECT_NEAR(zeroCrossingFrequency(out, kVAOscillatorRate), 2.0, 0.01);
}

TEST(QXVAOscillatorTest, WavesHaveTheirRanges) {
    struct Case { int wave; float lo, hi; };
    for (const Case c : {Case{0, -1.0f, 1.0f}, Case{1, -1.0f, 1.0f}, Case{2, -1.0f, 1.0f}, Case{3, -1.0f, 1.0f}}) {
        auto lfo = makeLfo();
        lfo->oscWave = static_cast<float>(c.wave);
        lfo->oscFreq = 2.0f;
        vaOscillatorRender(*lfo, 4096);  // past the first block's start-up
        const std::vector<float> out = vaOscillatorRender(*lfo, 44100);
        const auto [mn, mx] = std::minmax_element(out.begin(), out.end());
        EXPECT_NEAR(*mn, c.lo, 0.01f) << "wave " << c.wave;
        EXPECT_NEAR(*mx, c.hi, 0.01f) << "wave " << c.wave;

        lfo->level = 0.5f;
        const std::vector<float> half = vaOscillatorRender(*lfo, 44100);
        EXPECT_NEAR(testing_signal::peak(half), 0.5f, 0.01f) << "wave " << c.wave;
    }

    // the pulse holds +1 and -1 for half a cycle each
    auto pulse = makeLfo();
    pulse->oscWave = 2.0f;
    pulse->oscFreq = 2.0f;
    vaOscillatorRender(*pulse, 4096);
    const std::vector<float> out = vaOscillatorRender(*pulse, 44100);
    const auto high = std::count_if(out.begin(), out.end(), [](float v) { return v > 0.999f; });
    const auto low = std::count_if(out.begin(), out.end(), [](float v) { return v < -0.999f; });
    EXPECT_NEAR(static_cast<double>(high) / out.size(), 0.5, 0.01);
    EXPECT_NEAR(static_cast<double>(low) / out.size(), 0.5, 0.01);
}

TEST(QXVAOscillatorTest, SampleAndHoldAndWhiteNoise) {
    auto hold = makeLfo();
    hold->oscWave = 4.0f;
    hold->oscFreq = 10.0f;
    const std::vector<float> out = vaOscillatorRender(*hold, 44100);
    EXPECT_LE(testing_signal::peak(out), 1.0f);
    // steady between wraps: the held value only changes sign with the square sign, and the
    // smoother settles within a few milliseconds
    int steps = 0;
    for (std::size_t i = 1; i < out.size(); ++i) steps += std::fabs(out[i] - out[i - 1]) > 0.05f;
    EXPECT_GT(steps, 5);
    EXPECT_LT(steps, 200);

    auto white = makeLfo();
    white->oscWave = 5.0f;
    const std::vector<float> noise = vaOscillatorRender(*white, 44100);
    EXPECT_LE(testing_signal::peak(noise), 1.0f);
    EXPECT_GT(testing_signal::rms(noise), 0.05);
}

// The triangle spans two cycles of the second phase: half the set rate.
TEST(QXVAOscillatorTest, TriangleRunsAtHalfTheRate) {
    auto lfo = makeLfo();
    lfo->oscWave = 3.0f;
    lfo->oscFreq = 8.0f;
    const std::vector<float> out = vaOscillatorRender(*lfo, 3 * 44100);
    EXPECT_NEAR(zeroCrossingFrequency(out, kVAOscillatorRate), 4.0, 0.01);

    auto slow = makeLfo();
    slow->oscWave = 3.0f;
    slow->oscFreq = 0.5f;
    EXPECT_NEAR(zeroCrossingFrequency(vaOscillatorRender(*slow, 10 * 44100, 4096), kVAOscillatorRate), 0.25, 0.001);

    auto audio = makeLfo(kVAOscillatorRate, false);
    audio->oscWave = 3.0f;
    audio->oscFreq = 440.0f;
    const std::vector<float> tone = vaOscillatorRender(*audio, 44100);
    EXPECT_NEAR(zeroCrossingFrequency(tone, kVAOscillatorRate), 220.0, 0.1);
    EXPECT_NEAR(testing_signal::peak(tone), 1.0f, 0.01f);
}

TEST(QXVAOscillatorTest, AudioModeWavesAndPitch) {
    for (int wave : {0, 1, 2}) {
        auto osc = makeLfo(48000.0f, false);
        osc->oscWave = static_cast<float>(wave);
        osc->oscFreq = 440.0f;
        vaOscillatorRender(*osc, 256);
        std::vector<float> aux;
        const std::vector<float> out = vaOscillatorRender(*osc, 48000, 512, 120.0f, &aux);
        EXPECT_NEAR(zeroCrossingFrequency(out, 48000.0), 440.0, 0.1) << wave;
        EXPECT_NEAR(zeroCrossingFrequency(aux, 48000.0), 440.0, 0.1) << wave;
        EXPECT_LE(testing_signal::peak(out), 2.01f) << wave;  // the pulse of two saws swings to 2
    }
    // noise waves outside LFO mode: 5 plays as 4
    auto four = makeLfo(kVAOscillatorRate, false);
    auto five = makeLfo(kVAOscillatorRate, false);
    four->oscWave = 4.0f;
    five->oscWave = 5.0f;
    EXPECT_EQ(vaOscillatorRender(*four, 2048), vaOscillatorRender(*five, 2048));
}

// Mended: the second and third squares buffers start defined, so the first secondary saw and
// triangle samples of an audio oscillator are ordinary values.
TEST(QXVAOscillatorTest, FirstBlockStartsClean) {
    auto osc = makeLfo(kVAOscillatorRate, false);
    osc->oscWave = 3.0f;
    osc->oscFreq = 440.0f;
    std::vector<float> aux;
    const std::vector<float> out = vaOscillatorRender(*osc, 64, 64, 120.0f, &aux);
    EXPECT_LE(std::fabs(out[0]), 1.0f);
    EXPECT_LE(std::fabs(aux[0]), 1.0f);

    // the first primary saw sample differences against 10.0: clamped away in LFO mode
    auto lfo = makeLfo();
    lfo->oscWave = 1.0f;
    const std::vector<float> first = vaOscillatorRender(*lfo, 64, 64);
    EXPECT_EQ(first[0], -1.0f);
    EXPECT_TRUE(allFinite(first));
}

// One-pole smoother, 60 dB in 1 ms: after the pulse's edge the output closes its gap to the
// new level by the factor lfoSmoothing per sample.
TEST(QXVAOscillatorTest, LfoOutputIsSmoothed) {
    auto lfo = makeLfo();
    lfo->oscWave = 2.0f;
    lfo->oscFreq = 10.0f;
    const std::vector<float> out = vaOscillatorRender(*lfo, 44100, 4096);
    std::size_t edge = 1000;
    while (edge < out.size() && out[edge] < 0.0f) ++edge;
    ASSERT_LT(edge, out.size() - 100);
    const float k = lfo->lfoSmoothing;
    for (std::size_t j = edge + 2; j < edge + 12; ++j) {
        EXPECT_NEAR((1.0f - out[j + 1]) / (1.0f - out[j]), k, 2e-3f) << j - edge;
    }
    EXPECT_LT(out[edge], 0.2f);
    EXPECT_GT(out[edge + 44], 0.998f);  // settled within 1 ms
}

TEST(QXVAOscillatorTest, CycleCallbackAndResetPhase) {
    auto lfo = makeLfo();
    int cycles = 0;
    lfo->cycleCallback = [](void* context) {
        ++*static_cast<int*>(context);
        return 0;
    };
    lfo->callbackContext = &cycles;
    lfo->oscFreq = 4.0f;
    vaOscillatorRender(*lfo, 2 * 44100 + 1000, 4096);
    EXPECT_EQ(cycles, 8);

    lfo->primaryPhase = 0.3f;
    lfo->secondaryPhase = 0.7f;
    lfo->squareSign = 1.0f;
    cycles = 0;
    lfo->resetPhase();
    EXPECT_EQ(cycles, 1);
    EXPECT_EQ(lfo->primaryPhase, -1.0f);
    EXPECT_EQ(lfo->secondaryPhase, 0.0f);
    EXPECT_EQ(lfo->squareSign, -1.0f);

    auto silent = makeLfo();
    silent->resetPhase();  // no callback installed
    EXPECT_EQ(silent->primaryPhase, -1.0f);
}

// The sine wave is the vector sine of pi times the phases, bit for bit, in blocks whose phases lie
// within the fast form's range and in one where a cycle callback moved them far past it.
TEST(QXVAOscillatorTest, SineIsTheVectorSineOfThePhases) {
    auto osc = makeLfo(kVAOscillatorRate, false);
    osc->oscFreq = 3000.0f;
    bool moved = false;
    osc->cycleCallback = [](void* context) {
        auto* self = static_cast<QXVAOscillator*>(context);
        if (self->callbackFrame == 5) self->primaryPhase = 3000.25f;  // pi times it is past the fast range
        if (self->callbackFrame == 5) self->secondaryPhase = -2900.5f;
        return 0;
    };
    osc->callbackContext = osc.get();
    std::vector<float> out(16), aux(16), expected(16), expectedAux(16);
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    for (int block = 0; block < 400; ++block) {
        osc->runGenerator(out.data(), aux.data(), 16, 120.0f);
        plat::vsmul(osc->primaryPhaseBuffer.data(), 3.14159265f, expected.data(), 16);
        plat::vsin(expected.data(), expected.data(), 16);
        plat::vsmul(osc->secondaryPhaseBuffer.data(), 3.14159265f, expectedAux.data(), 16);
        plat::vsin(expectedAux.data(), expectedAux.data(), 16);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(bits(out[i]), bits(expected[i])) << "block " << block << ", frame " << i;
            ASSERT_EQ(bits(aux[i]), bits(expectedAux[i])) << "block " << block << ", frame " << i;
        }
        moved = moved || osc->primaryPhaseBuffer[5] == 3000.25f;
    }
    EXPECT_TRUE(moved);
}

TEST(QXVAOscillatorTest, MatrixModulatesPitchAndLevel) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    auto osc = makeLfo(kVAOscillatorRate, false);
    osc->setModMatrix(&matrix, false, false);
    EXPECT_EQ(osc->rightSourceIndex, osc->leftSourceIndex + 1);
    osc->oscFreq = 200.0f;
    osc->oscOctave = 1.0f;
    std::fill_n(matrix.destinationBuffers[osc->oscFreq.address], 4096, 20.0f);
    matrix.destinationBuffers[osc->oscSemitones.address][0] = -12.5f;  // whole semitones only
    osc->runGenerator(4096, 120.0f);
    EXPECT_NEAR(osc->currentFrequency, 220.0f, 1e-3f);

    auto lfo = makeLfo();
    lfo->setModMatrix(&matrix, false, false);
    lfo->level = 0.0f;
    lfo->oscFreq = 5.0f;
    std::fill_n(matrix.destinationBuffers[lfo->level.address], 4096, 0.25f);
    lfo->runGenerator(4096, 120.0f);
    lfo->runGenerator(4096, 120.0f);
    EXPECT_NEAR(testing_signal::peak(matrix.sourceBuffers[lfo->leftSourceIndex], 4096), 0.25f, 0.01f);
}

// Blocks of 4096 frames render the same signal as small blocks, block after block. (The audio
// noise waves, which read the noise table by frame of the block, are left out: they restart it per block.)
TEST(QXVAOscillatorTest, FullSizeBlocksMatchSmallBlocks) {
    for (bool lfoMode : {true, false}) {
        for (int wave : {0, 1, 2, 3, 4, 5}) {
            if (!lfoMode && wave >= 4) continue;
            auto big = makeLfo(kVAOscillatorRate, lfoMode, 256);
            auto small = makeLfo(kVAOscillatorRate, lfoMode, 256);
            for (auto* osc : {big.get(), small.get()}) {
                osc->oscWave = static_cast<float>(wave);
                osc->oscFreq = lfoMode ? 7.0f : 330.0f;
            }
            std::vector<float> bigAux, smallAux;
            const std::vector<float> a = vaOscillatorRender(*big, 4 * 4096, 4096, 120.0f, &bigAux);
            const std::vector<float> b = vaOscillatorRender(*small, 4 * 4096, 256, 120.0f, &smallAux);
            ASSERT_EQ(a, b) << "lfo " << lfoMode << " wave " << wave;
            if (wave != 5) {
                ASSERT_EQ(bigAux, smallAux) << "lfo " << lfoMode << " wave " << wave;
            }
        }
    }
}

// An LFO on the noise shape holds the next value of its sequence from each wrap's frame on, the
// sequence running on across blocks: blocks rendered whole, or cut at, before and after their wraps,
// give the same bits in plain calls and in pair calls, and resting calls so cut leave the same
// noise and phases, which the full blocks after them render alike; a reset starts the sequence again.
TEST(QXVAOscillatorTest, NoiseShapeHoldsFromEachWrapWhereverTheCallsAreCut) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    constexpr int kBlock = 256;
    constexpr int kBlocks = 6;
    struct Set {
        QXDSPModMatrix matrix{QXDSPModMatrix::kBlockSize};
        std::unique_ptr<QXVAOscillator> lfo[2];
        std::vector<float> out[2];
        std::vector<long long> wraps;  // the first LFO's wrap frames
        long long blockStart = 0;
    };
    const auto make = [](Set& set) {
        for (int j = 0; j < 2; ++j) {
            auto& lfo = set.lfo[j];
            lfo = makeLfo();
            lfo->setModMatrix(&set.matrix, false, false);
            lfo->auxOutput = false;
            lfo->oscWave = 4.0f;
            lfo->oscFreq = 5.0f;
            // cycles of about 80 and 110 frames, several a block
            std::fill_n(set.matrix.destinationBuffers[lfo->oscFreq.address], QXDSPModMatrix::kBlockSize,
                        j == 0 ? 546.0f : 396.0f);
        }
        set.lfo[0]->callbackContext = &set;
        set.lfo[0]->cycleCallback = [](void* context) {
            auto* s = static_cast<Set*>(context);
            s->wraps.push_back(s->blockStart + s->lfo[0]->callbackFrame);
            return 0;
        };
    };
    enum class Way { plain, pair, resting };
    // a block's calls: frames n on from where the last call ended
    const auto run = [](Set& set, Way way, int n, bool first) {
        if (way == Way::pair) {
            QXVAOscillator::runPair(*set.lfo[0], *set.lfo[1], n, 120.0f);
        } else {
            for (auto& lfo : set.lfo) {
                if (way == Way::plain) lfo->runGenerator(n, 120.0f);
                else lfo->runResting(n, 120.0f, first);
            }
        }
        set.blockStart += n;
        if (way == Way::resting) return;
        for (int j = 0; j < 2; ++j) {
            const float* o = set.matrix.sourceBuffers[static_cast<std::size_t>(set.lfo[j]->leftSourceIndex)];
            set.out[j].insert(set.out[j].end(), o, o + n);
        }
    };
    // where the first LFO wraps: the cuts fall at, before and after those frames
    Set probe;
    make(probe);
    for (int block = 0; block < kBlocks; ++block) {
        if (block == 3) probe.lfo[0]->resetPhase();
        run(probe, Way::plain, kBlock, true);
    }
    ASSERT_GE(probe.wraps.size(), static_cast<std::size_t>(2 * kBlocks));
    for (const Way way : {Way::plain, Way::pair, Way::resting}) {
        for (const int offset : {0, -1, 1}) {
            SCOPED_TRACE(testing::Message() << "way " << static_cast<int>(way) << ", cut at wrap " << offset);
            Set whole, cut;
            make(whole);
            make(cut);
            for (int block = 0; block < kBlocks; ++block) {
                // the resting way rests every other block; the full one after shows what the rest left
                const Way w = way == Way::resting && block % 2 == 0 ? Way::plain : way;
                if (block == 3) {
                    whole.lfo[0]->resetPhase();
                    cut.lfo[0]->resetPhase();
                }
                run(whole, w, kBlock, true);
                const long long start = static_cast<long long>(block) * kBlock;
                std::vector<int> ends;
                for (const long long wrap : probe.wraps) {
                    const long long at = wrap + offset - start;
                    if (at > 0 && at < kBlock && (ends.empty() || at > ends.back()))
                        ends.push_back(static_cast<int>(at));
                }
                ends.push_back(kBlock);
                int from = 0;
                for (const int end : ends) {
                    run(cut, w, end - from, from == 0);
                    from = end;
                }
                for (int j = 0; j < 2; ++j) {
                    const QXVAOscillator& a = *whole.lfo[j];
                    const QXVAOscillator& b = *cut.lfo[j];
                    ASSERT_EQ(bits(a.heldNoiseValue), bits(b.heldNoiseValue)) << "block " << block << ", LFO " << j;
                    ASSERT_EQ(bits(a.primaryPhase), bits(b.primaryPhase)) << "block " << block << ", LFO " << j;
                    ASSERT_EQ(a.squareSign, b.squareSign) << "block " << block << ", LFO " << j;
                }
            }
            if (way == Way::resting) {
                run(whole, Way::plain, kBlock, true);
                run(cut, Way::plain, kBlock, true);
            }
            for (int j = 0; j < 2; ++j) {
                ASSERT_EQ(whole.out[j].size(), cut.out[j].size());
                for (std::size_t i = 0; i < whole.out[j].size(); ++i)
                    ASSERT_EQ(bits(whole.out[j][i]), bits(cut.out[j][i])) << "LFO " << j << ", frame " << i;
            }
            // the held values move at the wraps: the sign alone would flip at every other one
            EXPECT_GT(testing_signal::rms(whole.out[0]), 0.01);
        }
    }
}

// Two LFOs rendered unsmoothed and smoothed as a pair give the samples of two plain runs, with
// level modulation, waves that overshoot the clamp, and a block where only one of them ran.
TEST(QXVAOscillatorTest, PairSmoothingMatchesPlainRuns) {
    QXDSPModMatrix pairMatrix(QXDSPModMatrix::kBlockSize), plainMatrix(QXDSPModMatrix::kBlockSize);
    std::unique_ptr<QXVAOscillator> lfos[4];
    for (int j = 0; j < 4; ++j) {
        lfos[j] = makeLfo();
        QXDSPModMatrix& m = j < 2 ? pairMatrix : plainMatrix;
        lfos[j]->setModMatrix(&m, false, false);
        lfos[j]->oscWave = static_cast<float>(j % 2 == 0 ? 0 : 2);  // sine; square, which overshoots
        lfos[j]->oscFreq = j % 2 == 0 ? 3.0f : 9.5f;
        float* level = m.destinationBuffers[lfos[j]->level.address];
        for (int i = 0; i < 4096; ++i) level[i] = 0.3f * std::sin(0.01f * static_cast<float>(i + 700 * (j % 2)));
    }
    QXVAOscillator& a = *lfos[0];
    QXVAOscillator& b = *lfos[1];
    for (int block = 0; block < 40; ++block) {
        const int n = block % 3 == 0 ? 64 : 256;
        const bool both = block % 7 != 3;
        a.runGeneratorUnsmoothed(n, 120.0f);
        if (both) b.runGeneratorUnsmoothed(n, 120.0f);
        QXVAOscillator::smoothPair(a, b);
        lfos[2]->runGenerator(n, 120.0f);
        if (both) lfos[3]->runGenerator(n, 120.0f);
        for (int j = 0; j < 2; ++j) {
            const float* pair = pairMatrix.sourceBuffers[lfos[j]->leftSourceIndex];
            const float* plain = plainMatrix.sourceBuffers[lfos[j + 2]->leftSourceIndex];
            ASSERT_TRUE(std::equal(pair, pair + n, plain)) << "block " << block << " lfo " << j;
        }
    }
    EXPECT_GT(testing_signal::peak(pairMatrix.sourceBuffers[b.leftSourceIndex], 256), 0.05f);
}

TEST(QXVAOscillatorTest, BlockBeyondTheBuffersIsCut) {
    auto osc = makeLfo(kVAOscillatorRate, true, 512);
    std::vector<float> out(5000, 42.0f), aux(5000, 42.0f);
    osc->runGenerator(out.data(), aux.data(), 5000, 120.0f);
    EXPECT_NE(out[4095], 42.0f);
    EXPECT_EQ(out[4096], 42.0f);
    osc->runGenerator(out.data(), aux.data(), 0, 120.0f);
    osc->runGenerator(out.data(), aux.data(), -1, 120.0f);
    osc->runGenerator(nullptr, aux.data(), 64, 120.0f);
    EXPECT_EQ(out[4096], 42.0f);
}

TEST(QXVAOscillatorTest, RenderingAllocatesNothing) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    for (bool lfoMode : {true, false}) {
        auto osc = makeLfo(kVAOscillatorRate, lfoMode);
        osc->setModMatrix(&matrix, false, false);
        int cycles = 0;
        osc->cycleCallback = [&cycles](void*) { return ++cycles; };
        osc->oscFreq = 9.0f;
        for (int wave = 0; wave <= 6; ++wave) {
            osc->oscWave = static_cast<float>(wave);
            osc->tempoSync = wave % 2 == 1;
            testing_alloc::AllocationScope scope;
            osc->runGenerator(4096, 120.0f);
            osc->resetPhase();
            EXPECT_EQ(scope.count(), 0u) << "lfo " << lfoMode << " wave " << wave;
        }
    }
}

// Mended: a frequency of 0, a tempo of 0 (or below, or NaN) in sync mode, and infinite, NaN or
// huge frequencies give finite output at once; the frequency is held to [0, Nyquist].
TEST(QXVAOscillatorTest, DegenerateFrequenciesAndTemposStayFinite) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { bool sync; float freq; float tempo; float expected; };
    const Case cases[] = {
        {false, 0.0f, 120.0f, 0.0f},
        {true, 0.5f, 0.0f, 0.0f},
        {true, 0.5f, -120.0f, 0.0f},
        {true, 0.5f, nan, 0.0f},
        {true, 0.5f, 1e-30f, 1e-30f / 60.0f},  // a quarter note at a vanishing tempo
        {true, 10.0f, 120.0f, kVAOscillatorRate / 2},      // trunc(80): a note length far past Nyquist
        {false, inf, 120.0f, 0.0f},
        {false, -inf, 120.0f, 0.0f},
        {false, nan, 120.0f, 0.0f},
        {false, 1e30f, 120.0f, kVAOscillatorRate / 2},
        {true, 1e30f, 120.0f, kVAOscillatorRate / 2},
        {false, 1e-30f, 120.0f, 1e-30f},
        {false, 1e-37f, 120.0f, 1e-37f},  // the DPW scale alone would overflow to infinity
    };
    for (const Case& c : cases) {
        for (bool lfoMode : {true, false}) {
            for (int wave = 0; wave <= 5; ++wave) {
                auto osc = makeLfo(kVAOscillatorRate, lfoMode);
                osc->tempoSync = c.sync;
                osc->oscFreq = c.freq;
                osc->oscWave = static_cast<float>(wave);
                std::vector<float> aux;
                const std::vector<float> out = vaOscillatorRender(*osc, 2 * 4096, 4096, c.tempo, &aux);
                SCOPED_TRACE(testing::Message() << "sync " << c.sync << " freq " << c.freq << " tempo " << c.tempo
                                                << " lfo " << lfoMode << " wave " << wave);
                ASSERT_TRUE(allFinite(out));
                ASSERT_TRUE(allFinite(aux));
                EXPECT_NEAR(osc->currentFrequency, c.expected, c.expected * 1e-5f);
                EXPECT_GE(osc->primaryPhase, -1.0f);
                EXPECT_LT(osc->primaryPhase, 1.0f);
            }
        }
    }
}

// Mended: pulse-width modulation of any size wraps the second phase with floor, in bounded time.
TEST(QXVAOscillatorTest, HugePulseWidthModulationWrapsTheSecondPhase) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    for (float pw : {1e30f, 3.5f, 1e7f}) {
        auto osc = makeLfo(kVAOscillatorRate, false);
        osc->setModMatrix(&matrix, false, false);
        osc->oscWave = 2.0f;
        osc->oscFreq = 440.0f;
        std::fill_n(matrix.destinationBuffers[osc->oscPulsewidth.address], 4096, pw);
        osc->runGenerator(4096, 120.0f);
        EXPECT_GE(osc->secondaryPhase, -1.0f) << pw;
        EXPECT_LT(osc->secondaryPhase, 1.0f) << pw;
        EXPECT_TRUE(allFinite(matrix.sourceBuffers[osc->leftSourceIndex], 4096)) << pw;
        std::fill_n(matrix.destinationBuffers[osc->oscPulsewidth.address], 4096, 0.0f);
    }
}

// Mended: the noise table draws its first uniform from (0, 1]. Seed 1613530 makes the generator
// return 0 at draw 2780, the first uniform of entry 1390, where ln(0) would be infinite and the
// pink filter would carry it into every later entry.
TEST(QXVAOscillatorTest, NoiseTableSurvivesAZeroDraw) {
    plat::CRandom check(1613530);
    for (int i = 0; i < 2780; ++i) check.next();
    ASSERT_EQ(check.next(), 0);

    int counter = 0;
    VAOscillatorProbe osc(kVAOscillatorRate, 4096, &counter, false);
    osc.b0 = osc.b1 = osc.b2 = 0.0f;
    osc.random.seed(1613530);
    osc._initNoise(4096);
    EXPECT_TRUE(allFinite(osc.noiseTable));
    EXPECT_GT(testing_signal::rms(osc.noiseTable), 0.05);
}

// Blocks at a held pitch form one increment for all their frames, and an oscillator without its
// second output forms no secondary wave: the main wave keeps the bits of single-frame blocks with
// both outputs, through changes of wave (the differences carry across them), in both modes; the
// unwritten second output keeps what it held. The noise waves take their draws by block, so they
// are held against blocks as long, with both outputs.
TEST(QXVAOscillatorTest, HeldPitchAndNoSecondOutputKeepTheMainWaveBits) {
    const int waves[] = {0, 1, 2, 3, 1, 0, 2, 3, 4, 5, 1};
    constexpr int kBlock = 256, kBlocksPerWave = 3;
    for (const bool lfoMode : {true, false}) {
        SCOPED_TRACE(lfoMode ? "LFO" : "audio");
        auto plain = makeLfo(kVAOscillatorRate, lfoMode);
        auto frames = makeLfo(kVAOscillatorRate, lfoMode);
        auto single = makeLfo(kVAOscillatorRate, lfoMode);
        single->auxOutput = false;
        for (auto* osc : {plain.get(), frames.get(), single.get()}) osc->oscFreq = lfoMode ? 7.3f : 611.0f;
        std::vector<float> a(kBlock), b(kBlock), c(kBlock), aux(kBlock), untouched(kBlock, 42.0f);
        for (const int wave : waves) {
            for (auto* osc : {plain.get(), frames.get(), single.get()}) osc->oscWave = static_cast<float>(wave);
            for (int block = 0; block < kBlocksPerWave; ++block) {
                plain->runGenerator(a.data(), aux.data(), kBlock, 120.0f);
                for (int i = 0; i < kBlock; ++i) frames->runGenerator(b.data() + i, aux.data(), 1, 120.0f);
                single->runGenerator(c.data(), untouched.data(), kBlock, 120.0f);
                SCOPED_TRACE(testing::Message() << "wave " << wave << ", block " << block);
                ASSERT_EQ(std::memcmp(a.data(), c.data(), sizeof(float) * kBlock), 0);
                if (wave < 4) {
                    ASSERT_EQ(std::memcmp(a.data(), b.data(), sizeof(float) * kBlock), 0);
                }
            }
        }
        EXPECT_TRUE(std::all_of(untouched.begin(), untouched.end(), [](float x) { return x == 42.0f; }));
    }
}

// A resting LFO moves its phases, square sign and held noise to the same bits as a full render
// and fires its cycle callback on the same frames, block after block of mixed lengths: slow and
// fast rates, tempo-synced ones up to past Nyquist, starting phases in every binade, and a
// callback that moves the phase itself. A full block after the rest resumes close to the wave.
TEST(QXVAOscillatorTest, RestingKeepsThePhasesAndCycleFramesOfAFullRender) {
    const struct {
        float rate;  // Hz, or with sync the note-length setting
        bool sync;
        int wave;
        float start;  // primary phase
    } cases[] = {
        {0.37f, false, 0, -1.0f},     {3.1f, false, 0, 0.999f},     {9.97f, false, 1, -0.3f},
        {7.3f, false, 3, 1e-7f},      {5.0f, false, 2, -1e-30f},    {4.4f, false, 4, 0.5f},
        {1.0f, true, 0, -0.5f},       {1.5f, true, 1, 0.123f},      {2.0f, true, 3, -0.77f},
        {2.2f, true, 2, 0.0f},        {2.3f, true, 0, -1.0f},       {0.01f, false, 0, 0.25f},
    };
    constexpr int kBlocks = 400;
    const int lengths[] = {256, 1, 64, 17, 256, 200, 3, 256};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << (c.sync ? " synced" : "") << ", wave " << c.wave);
        QXDSPModMatrix fullMatrix(QXDSPModMatrix::kBlockSize), restMatrix(QXDSPModMatrix::kBlockSize);
        auto full = makeLfo();
        auto rest = makeLfo();
        struct Cycles {
            QXVAOscillator* lfo = nullptr;
            long long blockStart = 0;
            std::vector<long long> frames;
        } fullCycles, restCycles;
        for (auto [lfo, matrix, cycles] : {std::tuple{full.get(), &fullMatrix, &fullCycles},
                                            std::tuple{rest.get(), &restMatrix, &restCycles}}) {
            lfo->setModMatrix(matrix, false, false);
            lfo->oscFreq = c.rate;
            lfo->tempoSync = c.sync;
            lfo->oscWave = static_cast<float>(c.wave);
            lfo->primaryPhase = c.start;
            lfo->secondaryPhase = c.start * 0.5f;
            cycles->lfo = lfo;
            lfo->callbackContext = cycles;
            lfo->cycleCallback = [](void* context) {
                auto* cycles = static_cast<Cycles*>(context);
                cycles->frames.push_back(cycles->blockStart + cycles->lfo->callbackFrame);
                // every third cycle the owner moves the phases, as a reset does
                if (cycles->frames.size() % 3 == 0) {
                    cycles->lfo->primaryPhase = 0.25f;
                    cycles->lfo->secondaryPhase = -0.6f;
                }
                return 0;
            };
        }
        for (int block = 0; block < kBlocks; ++block) {
            const int n = lengths[block % std::size(lengths)];
            full->runGenerator(n, 120.0f);
            rest->runResting(n, 120.0f, block % 4 == 0);
            fullCycles.blockStart += n;
            restCycles.blockStart += n;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(full->primaryPhase), std::bit_cast<std::uint32_t>(rest->primaryPhase))
                << "block " << block;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(full->secondaryPhase),
                      std::bit_cast<std::uint32_t>(rest->secondaryPhase))
                << "block " << block;
            ASSERT_EQ(full->squareSign, rest->squareSign) << "block " << block;
            ASSERT_EQ(full->heldNoiseValue, rest->heldNoiseValue) << "block " << block;
        }
        EXPECT_EQ(restCycles.frames, fullCycles.frames);
        if (c.rate >= 3.0f || c.sync) {
            EXPECT_FALSE(fullCycles.frames.empty());
        }
        if (c.sync || c.wave != 0) continue;
        // a slow sine: the next full block comes within the smoothing's lag of the full render's
        full->runGenerator(256, 120.0f);
        rest->runGenerator(256, 120.0f);
        const float* a = fullMatrix.sourceBuffers[full->leftSourceIndex];
        const float* b = restMatrix.sourceBuffers[rest->leftSourceIndex];
        for (int i = 0; i < 256; ++i) ASSERT_NEAR(a[i], b[i], 0.005f) << "frame " << i;
        EXPECT_TRUE(allFinite(b, 256));
    }
}

// An oscillator in 16-frame calls whose pitch and wave hold keeps what it works out from them
// between calls; a change of anything they come from, between two calls, takes effect at once:
// after each change the next call renders (before any smoothing) as a new oscillator set alike
// does from the same phases and squares. The LFO renders no second output, as a voice's.
TEST(QXVAOscillatorTest, HeldPitchAndWaveFollowEachChangeBetweenShortCalls) {
    for (const bool lfoMode : {false, true}) {
        SCOPED_TRACE(lfoMode ? "LFO" : "audio");
        QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
        const auto make = [&] {
            auto osc = makeLfo(kVAOscillatorRate, lfoMode);
            osc->setModMatrix(&matrix, false, false);  // every oscillator made alike reads the same buffers
            osc->auxOutput = !lfoMode;
            osc->oscFreq = 3.0f;
            return osc;
        };
        auto osc = make();
        const auto fill = [&](const QXDSPParameter& p, float v) {
            std::fill_n(matrix.destinationBuffers[static_cast<std::size_t>(p.address)], 4096, v);
        };
        float tempo = 120.0f;
        const struct {
            const char* what;
            std::function<void(QXVAOscillator&)> change;
            std::function<void()> modulate;
        } changes[] = {
            {"base", [](QXVAOscillator& o) { o.oscFreq = 3.1f; }, {}},
            {"cents", [](QXVAOscillator& o) { o.oscCents = 7.0f; }, {}},
            {"octave", [](QXVAOscillator& o) { o.oscOctave = 1.0f; }, {}},
            {"semitones", [](QXVAOscillator& o) { o.oscSemitones = -3.0f; }, {}},
            {"rate modulation", {}, [&] { fill(osc->oscFreq, 1.25f); }},
            {"cents modulation", {}, [&] { fill(osc->oscCents, -30.0f); }},
            {"octave modulation", {}, [&] { fill(osc->oscOctave, -1.0f); }},
            {"semitone modulation", {}, [&] { fill(osc->oscSemitones, 2.0f); }},
            {"sample rate", [](QXVAOscillator& o) { o.setSampleRate(48000.0f); }, {}},
            {"tempo", [](QXVAOscillator& o) { o.tempoSync = true, o.oscFreq = 0.5f; }, [&] { tempo = 97.0f; }},
            {"tempo again", {}, [&] { tempo = 133.0f; }},
            {"wave", [](QXVAOscillator& o) { o.oscWave = 3.0f; }, {}},
            {"sine again", [](QXVAOscillator& o) { o.oscWave = 0.0f; }, {}},
            {"wave modulation", {}, [&] { fill(osc->oscWave, 2.0f); }},
            {"wave modulation gone", {}, [&] { fill(osc->oscWave, 0.0f); }},
        };
        std::vector<std::function<void(QXVAOscillator&)>> applied;
        const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
        for (const auto& c : changes) {
            for (int call = 0; call < 5; ++call) osc->runGeneratorUnsmoothed(16, tempo);
            if (c.change) c.change(*osc);
            if (c.modulate) c.modulate();
            if (c.change) applied.push_back(c.change);
            auto fresh = make();
            for (const auto& a : applied) a(*fresh);
            fresh->primaryPhase = osc->primaryPhase;
            fresh->secondaryPhase = osc->secondaryPhase;
            fresh->squareSign = osc->squareSign;
            fresh->primarySquares[0] = osc->primarySquares[0];
            fresh->secondarySquares[0] = osc->secondarySquares[0];
            fresh->trianglePolynomial[0] = osc->trianglePolynomial[0];
            osc->runGeneratorUnsmoothed(16, tempo);
            const std::vector<float> out(matrix.sourceBuffers[osc->leftSourceIndex],
                                         matrix.sourceBuffers[osc->leftSourceIndex] + 16);
            fresh->runGeneratorUnsmoothed(16, tempo);
            const float* expected = matrix.sourceBuffers[fresh->leftSourceIndex];
            SCOPED_TRACE(c.what);
            EXPECT_EQ(bits(osc->currentFrequency), bits(fresh->currentFrequency));
            EXPECT_EQ(bits(osc->primaryPhase), bits(fresh->primaryPhase));
            for (int i = 0; i < 16; ++i) ASSERT_EQ(bits(out[i]), bits(expected[i])) << "frame " << i;
        }
    }
}

// An LFO's sine with no second output, before the smoothing, is the vector sine of its phases
// block after block, also when a cycle callback moves the phase past the fast sine's range; and
// its squares carry over to the waves that difference them, as a render with a second output's.
TEST(QXVAOscillatorTest, LfoSineWithoutSecondOutputIsTheVectorSineOfThePhases) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    auto lfo = makeLfo();
    lfo->setModMatrix(&matrix, false, false);
    lfo->auxOutput = false;
    lfo->oscFreq = 10.0f;
    int wraps = 0;
    lfo->cycleCallback = [&](void* context) {
        if (++wraps == 2) static_cast<QXVAOscillator*>(context)->primaryPhase = 3000.25f;
        return 0;
    };
    lfo->callbackContext = lfo.get();
    const float* out = matrix.sourceBuffers[lfo->leftSourceIndex];
    std::vector<float> expected(16);
    bool moved = false;
    for (int block = 0; block < 1000; ++block) {
        lfo->runGeneratorUnsmoothed(16, 120.0f);
        plat::vsmul(lfo->primaryPhaseBuffer.data(), 3.14159265f, expected.data(), 16);
        plat::vsin(expected.data(), expected.data(), 16);
        for (int i = 0; i < 16; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected[i]))
                << "block " << block << ", frame " << i;
        moved = moved || std::find(lfo->primaryPhaseBuffer.begin(), lfo->primaryPhaseBuffer.begin() + 16, 3000.25f) !=
                             lfo->primaryPhaseBuffer.begin() + 16;
    }
    EXPECT_TRUE(moved);
}

// Two LFOs in runPair calls, with its steady way where the processor has it and without, give the
// samples, phases and cycle frames of the plain calls it stands for, call after call, across a
// change between two short calls of every setting and modulation a held sine keeps, a wave only one
// of them takes, a pitch that moves within the block, a phase a cycle callback moves past the fast
// sine's range, phases and outputs the owner sets, calls of one alone, matrix buffers that move,
// and a phase reset before a wave that differences the squares.
TEST(QXVAOscillatorTest, RunPairMatchesThePlainCallsAcrossChanges) {
    struct Set {
        QXDSPModMatrix matrix{QXDSPModMatrix::kBlockSize};
        std::unique_ptr<QXVAOscillator> lfo[2];
        std::vector<int> cycles;
    };
    Set sets[3];  // runPair; runPair without its steady way; the plain calls
    for (Set& s : sets) {
        for (int j = 0; j < 2; ++j) {
            s.lfo[j] = makeLfo();
            s.lfo[j]->setModMatrix(&s.matrix, false, false);
            s.lfo[j]->auxOutput = false;
            s.lfo[j]->oscFreq = j == 0 ? 40.0f : 6.0f;
            if (&s == &sets[1]) s.lfo[j]->wideSteadyPair = false;
        }
        s.lfo[0]->cycleCallback = [&s](void*) {
            s.cycles.push_back(s.lfo[0]->callbackFrame);
            // once past the fast sine's range, as an owner's callback may move it
            if (s.cycles.size() == 3) s.lfo[0]->primaryPhase = 3000.25f;
            return 0;
        };
    }
    const auto fill = [](Set& s, const QXDSPParameter& p, float v, float step = 0.0f) {
        float* d = s.matrix.destinationBuffers[static_cast<std::size_t>(p.address)];
        for (int i = 0; i < s.matrix.blockSize; ++i) d[i] = v + step * static_cast<float>(i);
    };
    float tempo = 120.0f;
    const struct {
        const char* what;
        std::function<void(Set&)> change;
    } changes[] = {
        {"first calls", [](Set&) {}},
        {"cents", [](Set& s) { s.lfo[0]->oscCents = 7.0f; }},
        {"octave", [](Set& s) { s.lfo[1]->oscOctave = 1.0f; }},
        {"semitones", [](Set& s) { s.lfo[0]->oscSemitones = -3.0f; }},
        {"rate", [](Set& s) { s.lfo[1]->oscFreq = 6.5f; }},
        {"rate modulation", [&](Set& s) { fill(s, s.lfo[0]->oscFreq, 1.25f); }},
        {"rate modulation moving", [&](Set& s) { fill(s, s.lfo[0]->oscFreq, 1.25f, 0.01f); }},
        {"rate modulation held anew", [&](Set& s) { fill(s, s.lfo[0]->oscFreq, 2.0f); }},
        {"cents modulation", [&](Set& s) { fill(s, s.lfo[1]->oscCents, -30.0f); }},
        {"octave modulation", [&](Set& s) { fill(s, s.lfo[0]->oscOctave, -1.0f); }},
        {"semitone modulation", [&](Set& s) { fill(s, s.lfo[1]->oscSemitones, 2.0f); }},
        {"level modulation", [&](Set& s) { fill(s, s.lfo[0]->level, -0.25f, 0.001f); }},
        {"level", [](Set& s) { s.lfo[1]->level = 0.75f; }},
        {"phases set by the owner", [](Set& s) {
             s.lfo[1]->primaryPhase = 0.3f;
             s.lfo[1]->secondaryPhase = -0.2f;
         }},
        {"a call of one alone", [&](Set& s) { s.lfo[0]->runGenerator(16, tempo); }},
        {"a resting call of one", [&](Set& s) { s.lfo[1]->runResting(16, tempo, true); }},
        {"second output", [](Set& s) { s.lfo[0]->auxOutput = true; }},
        {"second output gone", [](Set& s) { s.lfo[0]->auxOutput = false; }},
        {"tempo unsynced", [&](Set&) { tempo = 110.0f; }},
        {"wave of one", [](Set& s) { s.lfo[1]->oscWave = 2.0f; }},
        {"sine again", [](Set& s) { s.lfo[1]->oscWave = 0.0f; }},
        {"wave modulation", [&](Set& s) { fill(s, s.lfo[0]->oscWave, 1.0f); }},
        {"wave modulation gone", [&](Set& s) { fill(s, s.lfo[0]->oscWave, 0.0f); }},
        {"tempo sync", [&](Set& s) {
             for (auto& l : s.lfo) l->tempoSync = true, l->oscFreq = 0.5f;
             tempo = 97.0f;
         }},
        {"tempo", [&](Set&) { tempo = 133.0f; }},
        {"sample rate", [](Set& s) { s.lfo[1]->setSampleRate(48000.0f); }},
        {"buffers moved", [&](Set& s) {
             s.matrix.prepareBuffers(64);
             fill(s, s.lfo[1]->oscFreq, 0.5f);
         }},
        {"buffers moved back", [](Set& s) { s.matrix.prepareBuffers(QXDSPModMatrix::kBlockSize); }},
        {"phase reset, then a saw", [](Set& s) {
             s.lfo[0]->resetPhase();
             s.lfo[0]->oscWave = 1.0f;
         }},
    };
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    int call = 0;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        for (Set& s : sets) c.change(s);
        for (int k = 0; k < 40; ++k, ++call) {
            // blocks of fewer than eight frames among them
            const int n = call % 7 == 6 ? 13 : call % 7 == 2 ? 5 : 16;
            for (Set* s : {&sets[0], &sets[1]}) QXVAOscillator::runPair(*s->lfo[0], *s->lfo[1], n, tempo);
            sets[2].lfo[0]->runGeneratorUnsmoothed(n, tempo);
            sets[2].lfo[1]->runGeneratorUnsmoothed(n, tempo);
            QXVAOscillator::smoothPair(*sets[2].lfo[0], *sets[2].lfo[1]);
            for (int p = 0; p < 2; ++p) {
                for (int j = 0; j < 2; ++j) {
                    const QXVAOscillator& pair = *sets[p].lfo[j];
                    const QXVAOscillator& plain = *sets[2].lfo[j];
                    const float* pairOut = sets[p].matrix.sourceBuffers[pair.leftSourceIndex];
                    const float* plainOut = sets[2].matrix.sourceBuffers[plain.leftSourceIndex];
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(bits(pairOut[i]), bits(plainOut[i]))
                            << "pair " << p << " call " << k << " lfo " << j << " frame " << i;
                    ASSERT_EQ(bits(pair.primaryPhase), bits(plain.primaryPhase))
                        << "pair " << p << " call " << k << " lfo " << j;
                    ASSERT_EQ(bits(pair.secondaryPhase), bits(plain.secondaryPhase))
                        << "pair " << p << " call " << k << " lfo " << j;
                    ASSERT_EQ(pair.squareSign, plain.squareSign) << "pair " << p << " call " << k << " lfo " << j;
                }
            }
        }
    }
    EXPECT_EQ(sets[0].cycles, sets[2].cycles);
    EXPECT_EQ(sets[1].cycles, sets[2].cycles);
    EXPECT_GE(sets[0].cycles.size(), 5u);
}

// A held sine with no second output moves its phases as the frame-by-frame adds of a render with
// both outputs do, to the bit, and gives the same wave and cycle frames: calls of 16 frames and
// others, slow to near-Nyquist rates, starting phases in every binade (one past 1, which wraps at
// the first frame), and a cycle callback that moves the phases, once past 1.
TEST(QXVAOscillatorTest, HeldSinePhasesAreThoseOfTheFrameByFrameAdds) {
    const struct {
        float rate;
        float start;
    } cases[] = {
        {0.01f, 1e-7f}, {0.01f, -1e-30f}, {0.37f, -1.0f},  {3.1f, 0.999f},  {9.97f, -0.3f},   {40.0f, 0.0f},
        {1000.0f, 0.5f}, {15000.0f, -0.75f}, {22050.0f, 0.25f}, {7.3f, 1.17549435e-38f}, {5.0f, 1.5f},
    };
    const int lengths[] = {16, 16, 16, 13, 256, 16, 1, 64};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << ", start " << c.start);
        QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
        struct Lfo {
            std::unique_ptr<QXVAOscillator> osc;
            long long blockStart = 0;
            std::vector<long long> cycles;
        } held, plain;
        for (Lfo* l : {&held, &plain}) {
            l->osc = makeLfo();
            l->osc->setModMatrix(&matrix, false, false);
            l->osc->auxOutput = l == &plain;  // the plain render forms both outputs frame by frame
            l->osc->oscFreq = c.rate;
            l->osc->primaryPhase = c.start;
            l->osc->secondaryPhase = c.start * 0.5f;
            l->osc->callbackContext = l;
            l->osc->cycleCallback = [](void* context) {
                auto* l = static_cast<Lfo*>(context);
                l->cycles.push_back(l->blockStart + l->osc->callbackFrame);
                // the owner moves the phases, as a reset does; once the main phase past 1
                if (l->cycles.size() % 3 == 0) l->osc->primaryPhase = 0.25f, l->osc->secondaryPhase = -0.6f;
                if (l->cycles.size() == 4) l->osc->primaryPhase = 3000.25f;
                return 0;
            };
        }
        const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
        for (int call = 0; call < 600; ++call) {
            const int n = lengths[call % std::size(lengths)];
            for (Lfo* l : {&held, &plain}) {
                l->osc->runGenerator(n, 120.0f);
                l->blockStart += n;
            }
            const float* a = matrix.sourceBuffers[held.osc->leftSourceIndex];
            const float* b = matrix.sourceBuffers[plain.osc->leftSourceIndex];
            for (int i = 0; i < n; ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << "call " << call << ", frame " << i;
            ASSERT_EQ(bits(held.osc->primaryPhase), bits(plain.osc->primaryPhase)) << "call " << call;
            ASSERT_EQ(bits(held.osc->secondaryPhase), bits(plain.osc->secondaryPhase)) << "call " << call;
            ASSERT_EQ(held.osc->squareSign, plain.osc->squareSign) << "call " << call;
        }
        EXPECT_EQ(held.cycles, plain.cycles);
        if (c.rate >= 9.0f) {
            EXPECT_GE(held.cycles.size(), 4u);
        }
    }
}

// A resting LFO keeps its phases' runs between calls: a pitch that changes between two short calls
// (after a one-frame call, or a call whose last frame ends a run), phases the owner writes between
// calls (back onto a run already taken, or to -1), phases that start past 1, and full calls in
// between leave its phases, sign and cycle frames those of the frame-by-frame render.
TEST(QXVAOscillatorTest, RestingRunsFollowChangesBetweenShortCalls) {
    const struct {
        float rate, otherRate;
        float start, secondStart;
    } cases[] = {
        {0.37f, 0.3701f, -1.0f, -0.5f},  {3.1f, 6.2f, 0.999f, 0.999f * 0.5f},  {9.97f, 0.01f, -0.3f, -0.3f * 0.5f},
        {40.0f, 41.0f, 1e-7f, 1e-7f * 0.5f}, {0.01f, 0.02f, -1e-30f, -1e-30f * 0.5f}, {700.0f, 2.0f, 0.5f, 0.25f},
        // a phase that starts past 1 wraps at its first frame
        {0.37f, 0.3701f, 2.5f, 1.25f},   {0.37f, 0.3701f, 0.25f, 1.25f},
    };
    const int lengths[] = {1, 16, 64, 1, 13, 256, 16, 16, 7};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << ", start " << c.start);
        QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
        struct Lfo {
            std::unique_ptr<QXVAOscillator> osc;
            long long blockStart = 0;
            std::vector<long long> cycles;
        } resting, plain;
        for (Lfo* l : {&resting, &plain}) {
            l->osc = makeLfo();
            l->osc->setModMatrix(&matrix, false, false);
            l->osc->auxOutput = l == &plain;  // the plain render forms both outputs frame by frame
            l->osc->oscFreq = c.rate;
            l->osc->primaryPhase = c.start;
            l->osc->secondaryPhase = c.secondStart;
            l->osc->callbackContext = l;
            l->osc->cycleCallback = [](void* context) {
                auto* l = static_cast<Lfo*>(context);
                l->cycles.push_back(l->blockStart + l->osc->callbackFrame);
                return 0;
            };
        }
        const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
        float earlierPrimary = c.start, earlierSecondary = c.secondStart;
        for (int call = 0; call < 900; ++call) {
            const int n = lengths[call % std::size(lengths)];
            if (call % 5 == 4) {
                const float rate = plain.osc->oscFreq.value == c.rate ? c.otherRate : c.rate;
                for (Lfo* l : {&resting, &plain}) l->osc->oscFreq = rate;
            }
            if (call % 23 == 22) {
                // back to phases of some calls ago, or to the start of a cycle
                const bool restart = call % 46 == 45;
                for (Lfo* l : {&resting, &plain}) {
                    l->osc->primaryPhase = restart ? -1.0f : earlierPrimary;
                    l->osc->secondaryPhase = restart ? -1.0f : earlierSecondary;
                }
            }
            if (call % 6 == 0) earlierPrimary = plain.osc->primaryPhase, earlierSecondary = plain.osc->secondaryPhase;
            if (call % 3 == 2)
                resting.osc->runGenerator(n, 120.0f);
            else
                resting.osc->runResting(n, 120.0f, call % 4 == 0);
            plain.osc->runGenerator(n, 120.0f);
            for (Lfo* l : {&resting, &plain}) l->blockStart += n;
            ASSERT_EQ(bits(resting.osc->primaryPhase), bits(plain.osc->primaryPhase)) << "call " << call;
            ASSERT_EQ(bits(resting.osc->secondaryPhase), bits(plain.osc->secondaryPhase)) << "call " << call;
            ASSERT_EQ(resting.osc->squareSign, plain.osc->squareSign) << "call " << call;
        }
        EXPECT_EQ(resting.cycles, plain.cycles);
        if (c.rate >= 40.0f) {
            EXPECT_GE(plain.cycles.size(), 10u);
        }
    }
}

// A resting LFO that writes into its matrix's source buffers keeps its wave and pitch between
// calls; a change between two short calls to anything they come from (a setting, its modulation
// over the call or at its last frame alone, the tempo under sync, the rate) takes effect at once:
// its blocks, phases and smoothing start are those of an LFO with a second output, which rests
// the plain way, and so is the full block after them.
TEST(QXVAOscillatorTest, RestingBoundLfoFollowsEachChangeBetweenShortCalls) {
    using Osc = QXVAOscillator;
    struct Case {
        const char* name;
        std::function<void(Osc&, QXDSPModMatrix&, float&)> change;
    };
    const auto set = [](QXDSPParameter Osc::*parameter, float value) {
        return [=](Osc& osc, QXDSPModMatrix&, float&) { osc.*parameter = value; };
    };
    // modulation of frames [from, 16) of each call
    const auto modulate = [](QXDSPParameter Osc::*parameter, float value, int from = 0) {
        return [=](Osc& osc, QXDSPModMatrix& m, float&) {
            std::fill(m.destinationBuffers[static_cast<std::size_t>((osc.*parameter).address)] + from,
                      m.destinationBuffers[static_cast<std::size_t>((osc.*parameter).address)] + 16, value);
        };
    };
    const Case cases[] = {
        {"pitch", set(&Osc::oscFreq, 7.5f)},
        {"pitch modulation", modulate(&Osc::oscFreq, 2.0f)},
        {"pitch modulation, last frame", modulate(&Osc::oscFreq, 2.0f, 15)},
        {"cents", set(&Osc::oscCents, 30.0f)},
        {"cents modulation, last frame", modulate(&Osc::oscCents, -20.0f, 15)},
        {"octave", set(&Osc::oscOctave, 1.0f)},
        {"octave modulation", modulate(&Osc::oscOctave, 1.0f)},
        {"semitones", set(&Osc::oscSemitones, 5.0f)},
        {"semitone modulation", modulate(&Osc::oscSemitones, -3.0f)},
        {"wave", set(&Osc::oscWave, 2.0f)},
        {"wave modulation", modulate(&Osc::oscWave, 3.0f)},
        {"wave modulation to noise", modulate(&Osc::oscWave, 5.0f)},
        {"level modulation", modulate(&Osc::level, -0.25f)},
        {"sync", [](Osc& osc, QXDSPModMatrix&, float&) { osc.tempoSync = true; }},
        {"rate", [](Osc& osc, QXDSPModMatrix&, float&) { osc.setSampleRate(48000.0f); }},
        {"tempo under sync", [](Osc&, QXDSPModMatrix&, float& tempo) { tempo = 97.0f; }},
    };
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    const int lengths[] = {16, 16, 1, 16, 15, 16};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
        std::unique_ptr<Osc> bound = makeLfo(), plain = makeLfo();
        for (Osc* osc : {bound.get(), plain.get()}) {
            osc->setModMatrix(&matrix, false, false);
            osc->auxOutput = osc == plain.get();
            osc->oscFreq = 3.3f;
            osc->oscWave = 1.0f;
            osc->tempoSync = std::string(c.name) == "tempo under sync";
        }
        float tempo = 120.0f;
        const float* a = matrix.sourceBuffers[static_cast<std::size_t>(bound->leftSourceIndex)];
        const float* b = matrix.sourceBuffers[static_cast<std::size_t>(plain->leftSourceIndex)];
        for (int call = 0; call < 120; ++call) {
            const int n = lengths[call % std::size(lengths)];
            if (call == 60) {
                for (Osc* osc : {bound.get(), plain.get()}) c.change(*osc, matrix, tempo);
            }
            for (Osc* osc : {bound.get(), plain.get()}) osc->runResting(n, tempo, call % 4 == 0);
            for (int i = 0; i < n; ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << "call " << call << ", frame " << i;
            ASSERT_EQ(bits(bound->primaryPhase), bits(plain->primaryPhase)) << "call " << call;
            ASSERT_EQ(bits(bound->secondaryPhase), bits(plain->secondaryPhase)) << "call " << call;
            ASSERT_EQ(bound->squareSign, plain->squareSign) << "call " << call;
            if (call % 10 == 9) {
                // a full block now and then: it smooths from where the rest left the smoothing
                for (Osc* osc : {bound.get(), plain.get()}) osc->runGenerator(16, tempo);
                for (int i = 0; i < 16; ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << "full block, call " << call;
                ASSERT_EQ(bits(bound->lfoSmoothed), bits(plain->lfoSmoothed)) << "call " << call;
            }
        }
        for (Osc* osc : {bound.get(), plain.get()}) osc->runGenerator(16, tempo);
        for (int i = 0; i < 16; ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << "full block, frame " << i;
    }
}

// A full block after resting calls smooths from, and differences its waves against, what the rest's
// last phases give for the wave the rest read, whatever comes between (nothing, a reset, an
// increment of the phases, another wave): its samples are those of an LFO set to the rest's end
// with that smoothing start and those squares, bit for bit, for every wave, bound or not, alone or
// in a pair.
TEST(QXVAOscillatorTest, AFullBlockAfterARestStartsFromWhatTheRestLeft) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    const struct {
        const char* name;
        std::function<void(QXVAOscillator&)> act;
    } betweens[] = {
        {"nothing", [](QXVAOscillator&) {}},
        {"a reset", [](QXVAOscillator& o) { o.resetPhase(); }},
        {"an increment of the phases", [](QXVAOscillator& o) { o.runPhaseIncrement(16, 120.0f); }},
        {"another wave", [](QXVAOscillator& o) { o.oscWave = o.oscWave.value == 3.0f ? 1.0f : 3.0f; }},
    };
    const int restLengths[] = {16, 1, 13, 16};
    for (int wave = 0; wave <= 4; ++wave)
    for (const bool bound : {true, false})
    for (const bool pair : {false, true})
    for (const auto& between : betweens) {
        SCOPED_TRACE(testing::Message() << "wave " << wave << (bound ? ", bound" : ", with a second output")
                                        << (pair ? ", in a pair" : ", alone") << ", then " << between.name);
        QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
        std::unique_ptr<QXVAOscillator> rested[2], fresh[2];
        for (int j = 0; j < 2; ++j) {
            for (auto* slot : {&rested[j], &fresh[j]}) {
                *slot = makeLfo();
                (*slot)->setModMatrix(&matrix, false, false);
                (*slot)->auxOutput = !bound;
                (*slot)->oscFreq = 3.3f + 2.1f * static_cast<float>(j);
                (*slot)->oscWave = static_cast<float>(wave);
            }
            // full blocks first: the smoothing and the squares hold what they left
            for (int call = 0; call < 7; ++call) rested[j]->runGenerator(16, 120.0f);
            for (int call = 0; call < 4; ++call) rested[j]->runResting(restLengths[call], 120.0f, call == 0);
            // the fresh LFO at the rest's end, with what the rest's last phases give
            const QXVAOscillator& r = *rested[j];
            QXVAOscillator& f = *fresh[j];
            const float p1 = r.primaryPhase, p2 = r.secondaryPhase, sign = r.squareSign;
            f.primaryPhase = p1;
            f.secondaryPhase = p2;
            f.squareSign = sign;
            f.heldNoiseValue = r.heldNoiseValue;
            const float w = wave == 0   ? std::sin(3.14159265f * p1)
                            : wave == 1 ? p1
                            : wave == 2 ? p1 - p2
                            : wave == 3 ? -p2 * sign
                                        : sign * r.heldNoiseValue;
            f.lfoSmoothed = std::min(std::max(w, -1.0f), 1.0f);
            f.primarySquares[0] = p1 * p1;
            f.secondarySquares[0] = p2 * p2;
            f.trianglePolynomial[0] = (1.0f - p2 * p2) * sign;
        }
        for (int j = 0; j < 2; ++j) {
            between.act(*rested[j]);
            between.act(*fresh[j]);
        }
        if (pair) {
            QXVAOscillator::runPair(*rested[0], *rested[1], 16, 120.0f);
            QXVAOscillator::runPair(*fresh[0], *fresh[1], 16, 120.0f);
        } else {
            for (int j = 0; j < 2; ++j) {
                rested[j]->runGenerator(16, 120.0f);
                fresh[j]->runGenerator(16, 120.0f);
            }
        }
        for (int j = 0; j < 2; ++j) {
            const float* a = matrix.sourceBuffers[static_cast<std::size_t>(rested[j]->leftSourceIndex)];
            const float* b = matrix.sourceBuffers[static_cast<std::size_t>(fresh[j]->leftSourceIndex)];
            for (int i = 0; i < 16; ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << "LFO " << j << ", frame " << i;
            EXPECT_EQ(bits(rested[j]->lfoSmoothed), bits(fresh[j]->lfoSmoothed)) << "LFO " << j;
        }
    }
}

// LFOs that hold their frequency and wave modulation read it as the matrix's buffers held at those
// values would read, whatever the buffers hold: the pair's ways, a plain call and a resting one,
// to the bit, across changes of the held values and of the matrix's length.
TEST(QXVAOscillatorTest, HeldModulationReadsAsBuffersHoldingIt) {
    struct Set {
        QXDSPModMatrix matrix{QXDSPModMatrix::kBlockSize};
        std::unique_ptr<QXVAOscillator> lfo[2];
    };
    Set sets[2];  // held; the matrix's buffers
    for (Set& s : sets) {
        int counter = 0;  // the two LFOs' parameters at their own addresses
        for (int j = 0; j < 2; ++j) {
            s.lfo[j] = std::make_unique<QXVAOscillator>(kVAOscillatorRate, 512, &counter, true);
            s.lfo[j]->level = 1.0f;
            s.lfo[j]->setModMatrix(&s.matrix, false, false);
            s.lfo[j]->auxOutput = false;
            s.lfo[j]->oscFreq = j == 0 ? 7.0f : 3.0f;
        }
    }
    for (auto& l : sets[0].lfo) l->holdModulation();
    // what the held set's buffers hold moves every frame and is not read
    const auto scramble = [](Set& s) {
        for (auto& l : s.lfo)
            for (const QXDSPParameter* p : {&l->oscFreq, &l->oscWave}) {
                float* d = s.matrix.destinationBuffers[static_cast<std::size_t>(p->address)];
                for (int i = 0; i < s.matrix.blockSize; ++i) d[i] = 3.0f * std::sin(0.37f * static_cast<float>(i));
            }
    };
    const auto hold = [&](int j, float frequency, float wave) {
        sets[0].lfo[j]->setHeldModulation(frequency, wave);
        Set& s = sets[1];
        const int n = s.matrix.blockSize;
        std::fill_n(s.matrix.destinationBuffers[static_cast<std::size_t>(s.lfo[j]->oscFreq.address)], n, frequency);
        std::fill_n(s.matrix.destinationBuffers[static_cast<std::size_t>(s.lfo[j]->oscWave.address)], n, wave);
    };
    const struct {
        const char* what;
        std::function<void()> change;
    } changes[] = {
        {"nothing held yet", [] {}},
        {"a rate", [&] { hold(0, 2.5f, 0.0f); }},
        {"both rates", [&] { hold(0, -1.5f, 0.0f); hold(1, 4.0f, 0.0f); }},
        {"a saw", [&] { hold(1, 4.0f, 1.3f); }},
        {"a square and a triangle", [&] { hold(0, 1.0f, 2.0f); hold(1, 4.0f, 3.0f); }},
        {"sines again", [&] { hold(0, 0.0f, 0.0f); hold(1, 0.0f, -0.5f); }},
        {"a shorter matrix", [&] {
             for (Set& s : sets) s.matrix.prepareBuffers(64);
             hold(0, 3.0f, 0.0f);
             hold(1, 3.0f, 0.0f);
         }},
        {"the longer matrix again", [&] {
             for (Set& s : sets) s.matrix.prepareBuffers(QXDSPModMatrix::kBlockSize);
             for (auto& l : sets[0].lfo) l->holdModulation();
             hold(0, 3.0f, 0.0f);
             hold(1, 3.0f, 0.0f);
         }},
    };
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    int call = 0;
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        c.change();
        for (int k = 0; k < 40; ++k, ++call) {
            scramble(sets[0]);
            const int n = call % 5 == 4 ? 200 : call % 5 == 1 ? 13 : 16;
            for (Set& s : sets) {
                if (call % 9 == 8) {
                    s.lfo[0]->runResting(n, 120.0f, true);
                    s.lfo[1]->runResting(n, 120.0f, true);
                } else if (call % 9 == 4) {
                    s.lfo[0]->runGenerator(n, 120.0f);
                    s.lfo[1]->runGenerator(n, 120.0f);
                } else {
                    QXVAOscillator::runPair(*s.lfo[0], *s.lfo[1], n, 120.0f);
                }
            }
            for (int j = 0; j < 2; ++j) {
                const QXVAOscillator& held = *sets[0].lfo[j];
                const QXVAOscillator& read = *sets[1].lfo[j];
                const float* heldOut = sets[0].matrix.sourceBuffers[held.leftSourceIndex];
                const float* readOut = sets[1].matrix.sourceBuffers[read.leftSourceIndex];
                for (int i = 0; i < std::min(n, sets[0].matrix.blockSize); ++i)
                    ASSERT_EQ(bits(heldOut[i]), bits(readOut[i])) << "call " << k << " lfo " << j << " frame " << i;
                ASSERT_EQ(bits(held.primaryPhase), bits(read.primaryPhase)) << "call " << k << " lfo " << j;
                ASSERT_EQ(bits(held.secondaryPhase), bits(read.secondaryPhase)) << "call " << k << " lfo " << j;
            }
        }
    }
}

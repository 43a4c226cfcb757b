/*
 * Renders audio from a table-reading oscillator and checks its pitch, level, aliasing, modulation
 * limits, morphing and file loading. The usual path is to build an oscillator for one mode, set
 * its fields, render into a vector, then inspect the samples or the fields the render updated.
 * Tests with a modulation matrix write offsets into the destination buffer at a parameter's
 * address before rendering. Tables loaded from wave files show up in slotTable after the next
 * render, so a short render sits between a load and its slot checks.
 */
#include "engine/blocks/QXWavetableOscillator.h"

#include "engine/core/QXDSPModMatrix.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testing_signal::allFinite;
using testing_signal::magnitudeAt;
using testing_signal::zeroCrossingFrequency;

// worstAliasDb measures against this rate whatever the oscillator was built with, so it fits
// renders made at the default rate.
constexpr float kWavetableOscillatorRate = 44100.0f;
constexpr float kWavetableOscillatorNaN = std::numeric_limits<float>::quiet_NaN();

std::unique_ptr<QXWavetableOscillator> wavetableOscillatorMakeOsc(QXOscillatorMode mode, float rate = kWavetableOscillatorRate, int frames = 512) {
    int counter = 0;
    auto osc = std::make_unique<QXWavetableOscillator>(rate, frames, mode, &counter);
    // Unit level lets tests compare output samples with table entries without a gain factor.
    osc->level = 1.0f;
    return osc;
}

// Nothing is reset between blocks or between calls, so a second render goes on from the state the
// first one left. The last block is shortened: 4410 frames in blocks of 512 make eight full blocks
// and one of 314.
std::vector<float> wavetableOscillatorRender(QXWavetableOscillator& osc, int n, int block = 512) {
    std::vector<float> out(static_cast<std::size_t>(n), 0.0f);
    for (int done = 0; done < n; done += block) osc.runGenerator(out.data() + done, nullptr, std::min(block, n - done), 120.0f);
    return out;
}

// Writes a WAV file by hand, so malformed ones can be made too.
void writeWav(const std::string& path, int channels, int bits, int frames, int format = 1,
              const std::vector<std::int16_t>& samples = {}) {
    // Bytes per frame: 16-bit stereo gives 2 * 16 / 8 = 4, so 600 frames declare 2400 data bytes.
    const int blockAlign = channels * bits / 8;
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames * blockAlign);
    std::ofstream f(path, std::ios::binary);
    // RIFF numbers are little-endian, and these lambdas copy the host's own byte order, so the
    // host has to be little-endian as well.
    auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    f.write("RIFF", 4);
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 8 + 16 for the format chunk and 8
    // for the data header make 36, plus the data.
    u32(36 + dataBytes);
    f.write("WAVEfmt ", 8);
    u32(16);
    u16(static_cast<std::uint16_t>(format));
    u16(static_cast<std::uint16_t>(channels));
    u32(44100);
    u32(44100u * static_cast<std::uint32_t>(blockAlign));
    u16(static_cast<std::uint16_t>(blockAlign));
    u16(static_cast<std::uint16_t>(bits));
    f.write("data", 4);
    u32(dataBytes);
    for (std::uint32_t i = 0; i < dataBytes; ++i) {
        const std::size_t s = i / 2;
        // Without samples the data is a staircase from 0 to 6000. The unsigned cast keeps the bits
        // of negative samples: -15000 becomes 0xC568, written as 0x68 and then 0xC5. Deeper
        // formats get the same 16-bit pattern, which is enough for files that are refused.
        const auto v = static_cast<std::uint16_t>(s < samples.size() ? samples[s] : 1000 * ((i / 2) % 7));
        f.put(static_cast<char>(i % 2 ? v >> 8 : v & 0xFF));
    }
}

// Owns a scratch directory for one test and deletes it with its contents on destruction. Process
// id and object address together keep the names of concurrent runs and of objects alive at the
// same time apart.
class TempDir {
public:
    TempDir() {
        path_ = std::filesystem::temp_directory_path() /
                ("wt-test-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Harmonic partials of f (up to Nyquist) against the strongest non-harmonic alias of the
// partials above Nyquist, in dB relative to the fundamental.
double worstAliasDb(const std::vector<float>& x, double f) {
    const double fundamental = magnitudeAt(x.data(), x.size(), kWavetableOscillatorRate, f);
    double worst = 0.0;
    // Covers partials up to 20 times the sample rate: at 3000 Hz that is k up to 293.
    for (int k = 1; k * f < 20 * kWavetableOscillatorRate; ++k) {
        // Folds the partial to where sampling puts it. With f = 7000 and k = 4, 28000 Hz lies
        // 16100 Hz below 44100 and is heard at 16100 Hz, 2100 Hz away from the nearest harmonic,
        // so it is measured.
        const double alias = std::fabs(std::remainder(k * f, static_cast<double>(kWavetableOscillatorRate)));
        // Skips partials that are not aliased, aliases close to DC, and aliases within 40 Hz of a
        // harmonic, where the genuine partial would be measured instead. With f = 7000 and k = 63
        // the alias falls on 0 Hz and is left out.
        if (k * f <= kWavetableOscillatorRate / 2 || alias < 40.0 || std::fabs(std::remainder(alias, f)) < 40.0) continue;
        worst = std::max(worst, magnitudeAt(x.data(), x.size(), kWavetableOscillatorRate, alias));
    }
    // The small term keeps the logarithm finite when no alias was measured; the result is then
    // -240 dB.
    return 20.0 * std::log10(worst / fundamental + 1e-12);
}

}  // namespace

TEST(QXWavetableOscillatorTest, SubtableFollowsTheReferenceFrequency) {
    struct Case {
        float rate, reference, subtable;
    };
    // The rows from 55 to 3520 Hz fit two subtables an octave: 440 Hz is three octaves above 55 Hz
    // and gets 6, 3520 Hz is six and gets 12. Above that the index stays at 12; zero, negative and
    // NaN references get 0.
    const Case cases[] = {{44100.0f, 440.0f, 6.0f}, {44100.0f, 55.0f, 0.0f},  {44100.0f, 3520.0f, 12.0f},
                          {44100.0f, 20000.0f, 12.0f}, {44100.0f, 0.0f, 0.0f}, {44100.0f, kWavetableOscillatorNaN, 0.0f},
                          {44100.0f, -5.0f, 0.0f},   {48000.0f, 440.0f, 6.0f}};
    for (const auto& c : cases) {
        auto osc = wavetableOscillatorMakeOsc(0, c.rate);
        osc->referenceFrequency = c.reference;
        wavetableOscillatorRender(*osc, 64);
        EXPECT_FLOAT_EQ(osc->subtableFraction, c.subtable / 12.0f) << c.reference << " at " << c.rate;
    }
}

// With bandPerFrame each frame reads the subtable its own frequency picks: a steady tone reads
// the one its frequency as the block's reference picks, and a sweep reads the same tables in
// calls of any length.
TEST(QXWavetableOscillatorTest, FramesPickTheirOwnSubtables) {
    for (const float rate : {44100.0f, 48000.0f}) {
        for (const float f : {55.0f, 100.0f, 440.0f, 1000.0f, 3520.0f, 20000.0f}) {
            auto byBlock = wavetableOscillatorMakeOsc(0, rate), byFrame = wavetableOscillatorMakeOsc(0, rate);
            for (QXWavetableOscillator* osc : {byBlock.get(), byFrame.get()}) {
                osc->oscWave = 1.0f;  // saw
                osc->oscFreq = f;
            }
            // Only byBlock is given a reference; byFrame has to find the same band from its
            // playing frequency.
            byBlock->referenceFrequency = f;
            byFrame->bandPerFrame = true;
            // Vector equality is exact, so both ways of choosing the band must produce identical
            // samples, not merely close ones.
            EXPECT_EQ(wavetableOscillatorRender(*byFrame, 256), wavetableOscillatorRender(*byBlock, 256))
                << f << " Hz at " << rate;
        }
    }

    constexpr int kFrames = 4096;
    // Builds a new oscillator and matrix for each block length, so all runs start from the same
    // state and differ just in how the frames are split.
    const auto sweep = [](int block) {
        auto osc = wavetableOscillatorMakeOsc(0);
        QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
        osc->setModMatrix(&matrix, false, false);
        osc->oscWave = 1.0f;
        osc->oscFreq = 100.0f;
        osc->bandPerFrame = true;
        std::vector<float> out(kFrames);
        for (int at = 0; at < kFrames; at += block) {
            // 100 Hz up to 8 kHz and down again
            float* offset = matrix.destinationBuffers[osc->oscFreq.address];
            // Offsets are written from index 0 for each call, while the angle uses at + i, so the
            // curve does not depend on the block length. Frame 2048 gets sin(pi / 2) * 7900, which
            // makes 8000 Hz. The destination buffer must have room for a whole block, up to
            // kFrames floats.
            for (int i = 0; i < block; ++i)
                offset[i] = 7900.0f * static_cast<float>(std::sin(3.14159265 * (at + i) / kFrames));
            osc->runGenerator(out.data() + at, nullptr, block, 120.0f);
        }
        return out;
    };
    const std::vector<float> whole = sweep(kFrames);
    // The block length must divide kFrames, since the sweep does not shorten its last call: 1 and
    // 64 both divide 4096.
    for (const int block : {1, 64}) EXPECT_EQ(sweep(block), whole) << block;
}

TEST(QXWavetableOscillatorTest, PitchAtBothRatesAndSharedTables) {
    for (float rate : {44100.0f, 48000.0f}) {
        auto osc = wavetableOscillatorMakeOsc(0, rate);
        osc->oscWave = 1.0f;  // saw
        osc->oscFreq = 220.0f;
        osc->referenceFrequency = 220.0f;
        // Half a second of audio holds 110 cycles at 220 Hz, enough for the 0.5 Hz tolerance.
        const auto out = wavetableOscillatorRender(*osc, static_cast<int>(rate) / 2);
        EXPECT_TRUE(allFinite(out));
        EXPECT_NEAR(zeroCrossingFrequency(out, rate), 220.0, 0.5) << rate;
    }
    // oscillators of one mode and rate share their generated tables; another rate has its own
    auto a = wavetableOscillatorMakeOsc(0), b = wavetableOscillatorMakeOsc(0), c = wavetableOscillatorMakeOsc(0, 48000.0f);
    // These compare addresses, not contents. All three oscillators are alive here, so differing or
    // equal pointers cannot come from reused memory.
    EXPECT_EQ(a->slotTable(1), b->slotTable(1));
    EXPECT_NE(a->slotTable(1), c->slotTable(1));
    EXPECT_EQ(a->tableCount, 5);
    // The count includes the silent slot, so a slot index below tableCount can still give a null
    // table, as slot 2 of this mode does.
    EXPECT_EQ(wavetableOscillatorMakeOsc(1)->tableCount, 4);
    EXPECT_EQ(wavetableOscillatorMakeOsc(2)->tableCount, 2);
    EXPECT_EQ(wavetableOscillatorMakeOsc(1)->slotTable(2), nullptr);  // the silent slot takes no storage
}

TEST(QXWavetableOscillatorTest, FrequencyLimitsWithAndWithoutMatrix) {
    auto osc = wavetableOscillatorMakeOsc(0);
    osc->oscFreq = 10000.0f;
    // 10000 Hz times 2^2 is 40000 Hz, which is held to 20000 Hz, somewhat below the Nyquist
    // frequency of 22050 Hz.
    osc->oscOctave = 2.0f;  // 40 kHz asked
    wavetableOscillatorRender(*osc, 64);
    EXPECT_EQ(osc->frequency, 20000.0f);

    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    osc->setModMatrix(&matrix, false, false);
    osc->oscOctave = 0.0f;
    osc->oscFreq = 100.0f;
    // 100 - 500 asks for -400 Hz, which is held to the lower limit of 1 Hz. Filling 64 entries
    // covers the 64 frames rendered next.
    std::fill_n(matrix.destinationBuffers[osc->oscFreq.address], 64, -500.0f);
    wavetableOscillatorRender(*osc, 64);
    EXPECT_EQ(osc->modulatedFrequency, 1.0f);
    EXPECT_FLOAT_EQ(osc->frequency, 1.0f);
    // A NaN offset on frequency and cents must also end at 1 Hz rather than spread into the phase
    // and the output.
    std::fill_n(matrix.destinationBuffers[osc->oscFreq.address], 64, kWavetableOscillatorNaN);
    std::fill_n(matrix.destinationBuffers[osc->oscCents.address], 64, kWavetableOscillatorNaN);
    const auto out = wavetableOscillatorRender(*osc, 64);
    EXPECT_EQ(osc->frequency, 1.0f);
    EXPECT_TRUE(allFinite(out));
}

TEST(QXWavetableOscillatorTest, HugeOrNonFinitePhaseModulationStaysBounded) {
    auto osc = wavetableOscillatorMakeOsc(0);
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    osc->setModMatrix(&matrix, false, false);
    osc->pmDepth.value = 1.0f;
    // One oscillator takes all the values in turn, so a phase spoiled by one of them would also
    // show in the rounds after it.
    for (float pm : {1e30f, -1e30f, kWavetableOscillatorNaN, std::numeric_limits<float>::infinity()}) {
        std::fill_n(matrix.destinationBuffers[osc->oscPhaseModulation.address], 256, pm);
        const auto out = wavetableOscillatorRender(*osc, 256);
        EXPECT_TRUE(allFinite(out)) << pm;
        // The phase has to stay in the half-open range [0, 1024) of a 1024-point table. A NaN
        // phase fails both comparisons, so these catch it too.
        EXPECT_GE(osc->primaryPhase, 0.0f);
        EXPECT_LT(osc->primaryPhase, 1024.0f);
    }
}

TEST(QXWavetableOscillatorTest, NoPartialAboveNyquistAtHighNotes) {
    for (float f : {1000.0f, 3000.0f, 7000.0f}) {
        auto osc = wavetableOscillatorMakeOsc(0);
        osc->oscWave = 1.0f;
        osc->oscFreq = f;
        osc->referenceFrequency = f;
        // One second of audio, so these whole-number frequencies complete whole cycles. -60 dB
        // means the strongest alias is below a thousandth of the fundamental.
        EXPECT_LT(worstAliasDb(wavetableOscillatorRender(*osc, 44100), f), -60.0) << f;
    }
    // the full-band table at the same note does alias: the measurement sees it
    auto naive = wavetableOscillatorMakeOsc(0);
    // The reference frequency is left alone here, which keeps the full-band table in use although
    // the note is high.
    naive->oscWave = 1.0f;
    naive->oscFreq = 3000.0f;
    EXPECT_GT(worstAliasDb(wavetableOscillatorRender(*naive, 44100), 3000.0), -40.0);
}

// Every subtable keeps the fundamental: a high note of every generated wave has its pitch and
// the level it has at 44.1 kHz at every rate. From 88.2 kHz on the top subtables were cut to nothing.
TEST(QXWavetableOscillatorTest, HighNotesKeepTheirFundamentalAtEveryRate) {
    struct Wave {
        QXOscillatorMode mode;
        float wave;
    };
    for (const Wave w : {Wave{0, 1.0f}, Wave{0, 2.0f}, Wave{1, 0.0f}, Wave{2, 0.0f}}) {
        for (const float f : {4698.6f, 8372.0f, 12000.0f}) {
            double reference = 0.0;
            // 44100 must stay first in the list: its level becomes the reference the other rates
            // are divided by.
            for (const float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
                SCOPED_TRACE(testing::Message() << "mode " << w.mode << " wave " << w.wave << ", " << f << " Hz at " << rate);
                auto osc = wavetableOscillatorMakeOsc(w.mode, rate);
                osc->oscWave = w.wave;
                osc->oscFreq = f;
                osc->referenceFrequency = f;
                // A twentieth of a second at any rate: 2205 frames at 44.1 kHz, 9600 at 192 kHz.
                const auto out = wavetableOscillatorRender(*osc, static_cast<int>(rate) / 20);
                const double level = testing_signal::rms(out);
                if (rate == 44100.0f) reference = level;
                // Stops the test on a near-silent render before the level ratio goes into the
                // logarithm.
                ASSERT_GT(level, 0.1);
                EXPECT_NEAR(20.0 * std::log10(level / reference), 0.0, 0.5);
                // The tolerance is relative: 0.002 allows about 9.4 Hz at 4698.6 Hz.
                EXPECT_NEAR(zeroCrossingFrequency(out, rate) / f, 1.0, 0.002);
            }
        }
    }
}

TEST(QXWavetableOscillatorTest, LongBlocksRenderWhole) {
    auto osc = wavetableOscillatorMakeOsc(0, kWavetableOscillatorRate, 1024);
    osc->oscFreq = 440.0f;
    // 7 marks frames that were not written. runGenerator is called directly with four times the
    // 1024 frames given at construction, because the render helper would split the request into
    // blocks of 512.
    std::vector<float> out(4096, 7.0f);
    osc->runGenerator(out.data(), nullptr, 4096, 120.0f);
    EXPECT_NE(out[4095], 7.0f);
    EXPECT_NEAR(zeroCrossingFrequency(out, kWavetableOscillatorRate), 440.0, 2.0);
}

TEST(QXWavetableOscillatorTest, ModeOneBuildsPulseSubAndNoise) {
    auto osc = wavetableOscillatorMakeOsc(1);
    osc->oscWave = 1.0f;
    osc->oscPulsewidth = 0.5f;
    // 441 Hz makes a cycle of exactly 100 frames, so skipping the first 100 below drops one cycle.
    osc->oscFreq = 441.0f;
    auto out = wavetableOscillatorRender(*osc, 4410);
    // a symmetric pulse: half the cycle high, half low, no offset
    const auto high = std::count_if(out.begin() + 100, out.end(), [](float v) { return v > 0.0f; });
    EXPECT_NEAR(static_cast<double>(high) / (out.size() - 100), 0.5, 0.03);
    EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0) / out.size(), 0.0, 0.02);
    EXPECT_NEAR(zeroCrossingFrequency(out, kWavetableOscillatorRate), 441.0, 0.5);

    // the sub-oscillator alone, an octave down with divider 1
    osc->level = 0.0f;
    osc->subLevel = 1.0f;
    osc->subDivider = 1;
    out = wavetableOscillatorRender(*osc, 22050);
    EXPECT_NEAR(zeroCrossingFrequency(out, kWavetableOscillatorRate), 220.5, 0.5);

    // noise adds broadband energy
    osc->subLevel = 0.0f;
    // The main level is still 0 from the step before, so the energy measured here comes from the
    // noise.
    osc->noiseAmount = 0.5f;
    out = wavetableOscillatorRender(*osc, 4096);
    EXPECT_GT(testing_signal::rms(out), 0.1);
}

TEST(QXWavetableOscillatorTest, ModeTwoRaisesTheRateWithWave) {
    auto osc = wavetableOscillatorMakeOsc(2);
    osc->oscFreq = 300.0f;
    EXPECT_NEAR(zeroCrossingFrequency(wavetableOscillatorRender(*osc, 22050), kWavetableOscillatorRate), 300.0, 0.5);
    // oscFreq stays at 300 Hz, so the doubling has to come from the wave setting.
    osc->oscWave = 4.0f;  // normalized 1: twice the rate
    EXPECT_NEAR(zeroCrossingFrequency(wavetableOscillatorRender(*osc, 22050), kWavetableOscillatorRate), 600.0, 0.5);
}

TEST(QXWavetableOscillatorTest, ModeZeroNoiseAndMorphWithNeighbourWrap) {
    auto osc = wavetableOscillatorMakeOsc(0);
    osc->oscWave = 4.0f;  // the noise slot: live noise, no level applied
    osc->level = 0.0f;
    const auto noise = wavetableOscillatorRender(*osc, 4096);
    EXPECT_GT(testing_signal::rms(noise), 0.15);
    // Holding the noise leaves the output buffer as it was, so the prefilled 3 survives. The
    // render helper would hide this, as it starts from zeros.
    osc->noiseHold = true;
    std::vector<float> held(64, 3.0f);
    osc->runGenerator(held.data(), nullptr, 64, 120.0f);
    EXPECT_EQ(held[10], 3.0f);

    // one table step per frame from phase 0 at reference 0 (read offset 1): the output is the
    // crossfaded table itself
    auto stepper = [](QXWavetableOscillator& o) {
        // 44100 / 1024 is about 43.07 Hz, which advances the phase by one table point a frame.
        // Frame i then reads point i + 1, and 512 frames cover half the table without wrapping.
        o.oscFreq = kWavetableOscillatorRate / 1024.0f;
        o.referenceFrequency = 0.0f;
        // Needed before each run: without it a second run would start half a table further on and
        // the index comparison would fail.
        o.resetPhase();
        return wavetableOscillatorRender(o, 512);
    };
    auto m = wavetableOscillatorMakeOsc(0);
    m->morphEnabled = true;
    m->oscWave = 0.0f;
    // The morph position counts in slots from oscWave, so 0 - 1 lands below the first slot.
    m->morphPosition.value = -1.0f;  // below slot 0: wraps to the last table, slot 4
    auto out = stepper(*m);
    for (int i = 0; i < 512; i += 37) EXPECT_NEAR(out[i], m->slotTable(4)[i + 1], 1e-4f) << i;
    m->morphPosition.value = 0.5f;  // halfway from slot 0 to slot 1
    out = stepper(*m);
    for (int i = 0; i < 512; i += 37) {
        EXPECT_NEAR(out[i], 0.5f * (m->slotTable(0)[i + 1] + m->slotTable(1)[i + 1]), 1e-4f) << i;
    }
    // a wave index past the filled slots is held to the last one
    m->morphEnabled = false;
    m->oscWave = 60.0f;
    const auto held4 = stepper(*m);
    EXPECT_NEAR(held4[100], m->slotTable(4)[101], 1e-4f);
}

TEST(QXWavetableOscillatorTest, LoadedFilesAndRefusedFiles) {
    TempDir dir;
    std::vector<std::int16_t> ramp(600);
    // Runs from -15000 to 14950, inside the 16-bit range and below half of full scale.
    for (int i = 0; i < 600; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 50 - 15000);
    writeWav(dir.file("ramp.wav"), 1, 16, 600, 1, ramp);
    // 599 frames is one short of the accepted 600-frame file. The next three files keep the length
    // and change the channel count, the bit depth, or the depth together with the format code.
    writeWav(dir.file("short.wav"), 1, 16, 599);
    writeWav(dir.file("stereo.wav"), 2, 16, 600);
    writeWav(dir.file("deep.wav"), 1, 24, 600);
    writeWav(dir.file("float.wav"), 1, 32, 600, 3);
    {
        // The inner scope closes the stream, so the bytes are written out before the loader opens
        // the file.
        std::ofstream f(dir.file("garbage.wav"), std::ios::binary);
        // The size field claims far more data than the eight bytes that follow it.
        f << "RIFF\xff\xff\xff\x7fWAVEjunk";
    }

    auto osc = wavetableOscillatorMakeOsc(3);
    EXPECT_EQ(osc->tableCount, 0);
    osc->morphEnabled = true;
    // mode 3 without tables is silent
    EXPECT_TRUE(testing_signal::allZero(wavetableOscillatorRender(*osc, 64)));

    for (const char* name : {"short.wav", "stereo.wav", "deep.wav", "float.wav", "garbage.wav", "missing.wav"}) {
        EXPECT_FALSE(osc->_loadWavetableFromDisk(dir.file(name).c_str())) << name;
    }
    // Six failed loads must leave neither a counted slot nor a table behind.
    EXPECT_EQ(osc->tableCount, 0);
    EXPECT_EQ(osc->slotTable(0), nullptr);

    ASSERT_TRUE(osc->_loadWavetableFromDisk(dir.file("ramp.wav").c_str()));
    // The count changes with the load itself, before a render has taken the table.
    EXPECT_EQ(osc->tableCount, 1);
    wavetableOscillatorRender(*osc, 16);  // the render thread takes the new tables at its next block
    const float* slot = osc->slotTable(0);
    ASSERT_NE(slot, nullptr);
    // The ramp peaks below 0.46 of full scale, so a maximum of 1 shows that loading rescales the
    // wave.
    EXPECT_NEAR(*std::max_element(slot, slot + QXWavetableOscillator::kSlotSize), 1.0f, 1e-6f);
    EXPECT_LT(slot[100], slot[900]);  // the rising ramp, resampled to 1024 points
    // a refused file into a filled slot leaves it
    EXPECT_FALSE(osc->_loadWavetableFromDisk(dir.file("deep.wav").c_str(), 0));
    wavetableOscillatorRender(*osc, 16);
    // The same pointer after a render shows that the failed load did not queue a replacement for
    // the slot.
    EXPECT_EQ(osc->slotTable(0), slot);
    // mode 3 morphs between the loaded slot and itself; a target outside is held to it
    osc->morphTarget = 50;
    osc->morphPosition.value = 1.0f;
    osc->oscFreq = 441.0f;
    const auto out = wavetableOscillatorRender(*osc, 4410);
    EXPECT_GT(testing_signal::rms(out), 0.1);
    EXPECT_TRUE(allFinite(out));
}

TEST(QXWavetableOscillatorTest, BundleWavesLoadInNameOrder) {
    auto osc = wavetableOscillatorMakeOsc(0);
    const int loaded = osc->_loadWavetables();
    EXPECT_GE(loaded, 10);
    // The loaded waves replace the generated tables of mode 0 instead of being added to them.
    EXPECT_EQ(osc->tableCount, loaded);
    wavetableOscillatorRender(*osc, 16);
    for (int i = 0; i < loaded; ++i) EXPECT_NE(osc->slotTable(i), nullptr) << i;
    // the comparator: case-insensitive, from the end of the last path component
    EXPECT_GT(QXWavetableOscillator::test("x/b.WAV", "y/A.wav", nullptr), 0);
    EXPECT_GT(QXWavetableOscillator::test("ab.wav", "ba.wav", nullptr), 0);  // from the end: "b" meets "a" first
    EXPECT_EQ(QXWavetableOscillator::test("/p/Saw.wav", "/q/saw.WAV", nullptr), 0);
    // The names agree from the end until the shorter one runs out, and the shorter one sorts
    // first.
    EXPECT_LT(QXWavetableOscillator::test("a.wav", "ba.wav", nullptr), 0);
}

TEST(QXWavetableOscillatorTest, BankCrossfadeAndRefusedBanks) {
    TempDir dir;
    std::vector<float> bank(3 * 2048);
    // Each table is a constant, 1, 2 or 3, so an output sample shows the mix of tables directly,
    // whatever the phase.
    for (int t = 0; t < 3; ++t) std::fill_n(bank.begin() + t * 2048, 2048, static_cast<float>(t + 1));
    bank[5] = kWavetableOscillatorNaN;
    {
        std::ofstream f(dir.file("bank.bin"), std::ios::binary);
        // The four header bytes match the 4 passed to the loads below, which makes the tables
        // start right after them.
        f.write("HEAD", 4);
        f.write(reinterpret_cast<const char*>(bank.data()), static_cast<std::streamsize>(bank.size() * 4));
    }
    auto osc = wavetableOscillatorMakeOsc(4);
    osc->oscFreq = 100.0f;
    EXPECT_TRUE(testing_signal::allZero(wavetableOscillatorRender(*osc, 64)));  // no bank: silent

    EXPECT_FALSE(osc->loadWavetableBankFromDisk(dir.file("bank.bin").c_str(), 0, 4));
    EXPECT_FALSE(osc->loadWavetableBankFromDisk(dir.file("bank.bin").c_str(), -1, 4));
    // The table count is refused when it is zero, negative or huge: 2^30 tables of 2048 floats
    // would be 2^41 values, beyond a 32-bit int.
    EXPECT_FALSE(osc->loadWavetableBankFromDisk(dir.file("bank.bin").c_str(), 1 << 30, 4));
    ASSERT_TRUE(osc->loadWavetableBankFromDisk(dir.file("bank.bin").c_str(), 3, 4));
    // x is the position times n - 1: 0.25 * 2 = 0.5, and halfway between the constants 1 and 2 is
    // 1.5.
    osc->morphPosition.value = 0.25f;  // x = 0.5: halfway from table 0 to table 1
    auto out = wavetableOscillatorRender(*osc, 256);
    EXPECT_EQ(osc->tableLength, 2048);  // kept: the bank switches the table length
    EXPECT_FLOAT_EQ(out[200], 1.5f);
    osc->morphPosition.value = 1.0f;  // x = n - 1: table n - 1 towards table 0 with t = 0
    out = wavetableOscillatorRender(*osc, 256);
    EXPECT_FLOAT_EQ(out[200], 3.0f);
    osc->morphPosition.value = kWavetableOscillatorNaN;
    out = wavetableOscillatorRender(*osc, 256);
    EXPECT_TRUE(allFinite(out));

    // a file that cannot be opened leaves a zeroed bank
    EXPECT_FALSE(osc->loadWavetableBankFromDisk(dir.file("none.bin").c_str(), 2, 0));
    // Clears the NaN left by the step before, so that the silence comes from the bank and not from
    // how a bad position is handled.
    osc->morphPosition.value = 0.0f;
    EXPECT_TRUE(testing_signal::allZero(wavetableOscillatorRender(*osc, 256)));
}

TEST(QXWavetableOscillatorTest, ResynthesisHoldsTheCountToTheRecord) {
    auto osc = wavetableOscillatorMakeOsc(0);
    std::vector<short> samples(900, 16384);
    std::vector<float> out(256);
    osc->_resynthesizeTable(samples.data(), 900, out.data(), 256);
    // A constant input stays constant however 900 samples are mapped to 256 points. The expected
    // 16384 / 32767, about 0.5, also shows that the result is not rescaled to a peak of 1 as
    // loaded files are.
    for (float v : out) EXPECT_NEAR(v, 16384.0f / 32767.0f, 1e-6f);
}

#include "engine/blocks/QXPhaseDistortionOscillator.h"

#include "engine/blocks/TPTRoutines.h"
#include "engine/core/DSPMath.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/RealFFT.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using testing_signal::allFinite;
using testing_signal::magnitudeAt;
using testing_signal::zeroCrossingFrequency;

constexpr float kPhaseDistortionOscillatorRate = 44100.0f;

// Reaches the table generator, which the oscillator keeps to itself.
class PhaseDistortionOscillatorProbe : public QXPhaseDistortionOscillator {
public:
    using QXPhaseDistortionOscillator::QXPhaseDistortionOscillator;
    using QXPhaseDistortionOscillator::_generateWaveInTable;
};

std::unique_ptr<QXPhaseDistortionOscillator> phaseDistortionOscillatorMakeOsc(float rate = kPhaseDistortionOscillatorRate, int frames = 512) {
    int counter = 0;
    auto osc = std::make_unique<QXPhaseDistortionOscillator>(rate, frames, &counter, 1);
    osc->level = 1.0f;
    return osc;
}

// Renders n samples in blocks of `block` frames.
std::vector<float> phaseDistortionOscillatorRender(QXPhaseDistortionOscillator& osc, int n, int block = 512) {
    std::vector<float> out(static_cast<std::size_t>(n));
    for (int done = 0; done < n; done += block) {
        osc.runGenerator(out.data() + done, nullptr, std::min(block, n - done), 120.0f);
    }
    return out;
}

double harmonic(const std::vector<float>& x, double rate, double hz) {
    return magnitudeAt(x.data(), x.size(), rate, hz);
}

// Magnitude of DFT bin k of a whole 1024-entry table.
double tableBin(const float* table, int k) {
    double re = 0.0, im = 0.0;
    for (int i = 0; i < 1024; ++i) {
        re += table[i] * std::cos(2.0 * M_PI * k * i / 1024.0);
        im -= table[i] * std::sin(2.0 * M_PI * k * i / 1024.0);
    }
    return std::sqrt(re * re + im * im) / 512.0;
}

struct ParameterRow {
    const char* identifier;
    std::string name;
    int address;
    float minimum, maximum, value;
    QXDSPParameterFlags flags;
};

}  // namespace

TEST(QXPhaseDistortionOscillatorTest, RegistersOwnParametersAfterTheBase) {
    int counter = 12;
    QXPhaseDistortionOscillator osc(kPhaseDistortionOscillatorRate, 512, &counter, 1);
    EXPECT_EQ(counter, 25);
    const ParameterRow rows[] = {
        {"oscFreq", "OSC Frequency 1", 12, 25.0f, 10000.0f, 110.0f, kQXDSPParameterExponentialFlags},
        {"oscPhaseModulation", "OSC PM 1", 20, 0.0f, 1.0f, 0.0f, kQXDSPParameterStandardFlags},
        {"oscX", "OSC X 1", 21, 0.0f, 1.0f, 0.5f, kQXDSPParameterStandardFlags},
        {"oscY", "OSC Y 1", 22, 0.0f, 1.0f, 0.5f, kQXDSPParameterStandardFlags},
        {"brightness", "Brightness 1", 23, 0.0f, 1.0f, 0.5f, kQXDSPParameterExponentialFlags},
        {"pmAmount", "PM Amount 1", 24, 0.0f, 1.0f, 1.0f, kQXDSPParameterExponentialFlags},
    };
    for (const ParameterRow& row : rows) {
        SCOPED_TRACE(row.identifier);
        QXDSPParameter* p = osc.parameterForAddress(row.address);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->identifier, row.identifier);
        EXPECT_EQ(p->name, row.name);
        EXPECT_EQ(p->minimum, row.minimum);
        EXPECT_EQ(p->maximum, row.maximum);
        EXPECT_EQ(p->value, row.value);
        EXPECT_EQ(p->normalized, row.value / row.maximum);
        EXPECT_EQ(p->flags, row.flags);
        EXPECT_TRUE(p->valueNames.empty() || std::string(row.identifier) == "oscWave");
    }
    EXPECT_EQ(osc.brightness.unit, QXDSPParameterUnit::Generic);
    EXPECT_EQ(osc.parameters().size(), 13u);

    int counter0 = 0;
    QXPhaseDistortionOscillator plain(kPhaseDistortionOscillatorRate, 512, &counter0);
    EXPECT_EQ(plain.oscX.name, "OSC X");
    EXPECT_EQ(plain.pmAmount.name, "PM Amount");
    EXPECT_EQ(plain.pmAmount.address, 12);
}

TEST(QXPhaseDistortionOscillatorTest, ConstructionBuildsCosineTablesAndCoefficients) {
    struct Case { float rate; float smoothing; int partials; };
    for (const Case c : {Case{44100.0f, 0.9229327f, 232}, Case{48000.0f, 0.9289664f, 213}}) {
        auto osc = phaseDistortionOscillatorMakeOsc(c.rate);
        EXPECT_NEAR(osc->brightnessSmoothing, c.smoothing, 1e-6f);
        EXPECT_EQ(QXPhaseDistortionOscillator::partialCount(c.rate), c.partials);
        EXPECT_EQ(osc->tablesGenerated, 2);
        EXPECT_EQ(osc->maxFrames, 512);
        for (int i = 0; i < 1024; i += 32) {
            const float expected = -static_cast<float>(std::cos(2.0 * M_PI * i / 1024.0));
            ASSERT_NEAR(osc->phaseTable[i], expected, 1e-5f);
            ASSERT_NEAR(osc->resonanceTable[i], expected, 1e-5f);
        }
    }
}

// Saw, square and triangle tables carry trunc(10240000 / rate) partials; the last one's Lanczos
// weight is tiny, the one before it is still clearly there.
TEST(QXPhaseDistortionOscillatorTest, TablePartialCountsFollowTheRate) {
    for (float rate : {44100.0f, 48000.0f}) {
        int counter = 0;
        PhaseDistortionOscillatorProbe osc(rate, 512, &counter);
        const int H = QXPhaseDistortionOscillator::partialCount(rate);
        std::vector<float> saw(1024), square(1024), triangle(1024), untouched(1024, 3.0f);
        osc._generateWaveInTable(1, saw.data());
        osc._generateWaveInTable(2, square.data());
        osc._generateWaveInTable(3, triangle.data());
        osc._generateWaveInTable(9, untouched.data());
        EXPECT_EQ(osc.tablesGenerated, 6);
        EXPECT_EQ(untouched, std::vector<float>(1024, 3.0f));

        const double saw1 = tableBin(saw.data(), 1);
        EXPECT_NEAR(tableBin(saw.data(), 2) / saw1, 0.5, 0.01);
        EXPECT_GT(tableBin(saw.data(), H - 2) / saw1, 1e-5);
        for (int k : {H + 1, H + 20, 400}) EXPECT_LT(tableBin(saw.data(), k) / saw1, 1e-6) << rate << " bin " << k;

        const double square1 = tableBin(square.data(), 1);
        EXPECT_NEAR(tableBin(square.data(), 3) / square1, 1.0 / 3.0, 0.01);
        EXPECT_LT(tableBin(square.data(), 2) / square1, 1e-6);
        const double triangle1 = tableBin(triangle.data(), 1);
        EXPECT_NEAR(tableBin(triangle.data(), 3) / triangle1, 1.0 / 9.0, 0.01);
        EXPECT_LT(tableBin(triangle.data(), 4) / triangle1, 1e-6);
    }
}

TEST(QXPhaseDistortionOscillatorTest, BrightnessZeroGivesScaledCosine) {
    for (int wave : {0, 1}) {
        auto osc = phaseDistortionOscillatorMakeOsc();
        osc->oscWave = static_cast<float>(wave);
        osc->brightness = 0.0f;
        osc->oscFreq = 440.0f;
        osc->level = 0.5f;
        const std::vector<float> out = phaseDistortionOscillatorRender(*osc, 2048);
        EXPECT_FLOAT_EQ(out[0], -0.95f * 0.5f);
        for (int i = 0; i < 2048; ++i) {
            const double p = std::fmod(i * 440.0 / kPhaseDistortionOscillatorRate, 1.0);
            ASSERT_NEAR(out[i], -0.475 * std::cos(2.0 * M_PI * p), 2e-4) << "wave " << wave << " frame " << i;
        }
        EXPECT_EQ(osc->smoothedBrightness, 0.0f);
    }
}

// Brightness falls by f / 8372: from 8372 Hz up a brightness of 1 still leaves a plain cosine.
TEST(QXPhaseDistortionOscillatorTest, HighPitchesLoseTheirBrightness) {
    auto osc = phaseDistortionOscillatorMakeOsc(48000.0f);
    osc->oscWave = 1.0f;
    osc->brightness = 1.0f;
    osc->oscFreq = 9000.0f;
    const std::vector<float> out = phaseDistortionOscillatorRender(*osc, 16384);
    EXPECT_EQ(osc->smoothedBrightness, 0.0f);
    EXPECT_NEAR(harmonic(out, 48000.0, 9000.0), 0.95 * 0.5, 0.01);  // Hann window halves the magnitude
    EXPECT_LT(harmonic(out, 48000.0, 18000.0), 1e-3);
}

TEST(QXPhaseDistortionOscillatorTest, FundamentalAt440Hz) {
    for (float rate : {44100.0f, 48000.0f}) {
        for (int wave = 0; wave <= 4; ++wave) {
            SCOPED_TRACE(testing::Message() << "rate " << rate << " wave " << wave);
            auto osc = phaseDistortionOscillatorMakeOsc(rate);
            osc->oscWave = static_cast<float>(wave);
            osc->oscFreq = 440.0f;
            const std::vector<float> out = phaseDistortionOscillatorRender(*osc, 16384);
            EXPECT_FLOAT_EQ(osc->frequency, 440.0f);
            if (wave <= 2) {
                EXPECT_NEAR(zeroCrossingFrequency(out, rate), 440.0, 0.2);
            }
            // every component sits on the 440 Hz grid: the shapes restart with every main cycle
            double onGrid = 0.0, between = 0.0;
            for (int k = 1; k <= 8; ++k) {
                onGrid += harmonic(out, rate, 440.0 * k);
                between += harmonic(out, rate, 440.0 * k + 220.0);
            }
            EXPECT_GT(onGrid, 0.2);
            EXPECT_LT(between, onGrid * 0.01);
        }
    }
}

// The octave and semitone modulation shifts by whole steps, each frame by its own: a block whose
// modulation moves within it ends at its last frame's shift.
TEST(QXPhaseDistortionOscillatorTest, PitchMultipliersAndWholeStepModulation) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    struct Case {
        float octave, semitones, cents, octaveMod, semitoneMod;
        float expected;
        int from = 0;  // the modulation's first frame (0 before it)
    };
    const Case cases[] = {
        {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 440.0f},
        {0.0f, 12.0f, 0.0f, 0.0f, 0.0f, 440.0f},
        {0.0f, 0.0f, 100.0f, 0.0f, 0.0f, 220.0f * std::pow(2.0f, 1.0f / 12.0f)},
        {0.0f, 0.0f, 0.0f, 0.9f, 0.0f, 220.0f},   // truncated to 0 octaves
        {0.0f, 0.0f, 0.0f, -1.5f, 0.0f, 110.0f},  // truncated to -1 octave
        {0.0f, 0.0f, 0.0f, 0.0f, 7.9f, 220.0f * std::pow(2.0f, 7.0f / 12.0f)},
        {0.0f, 0.0f, 0.0f, 1.2f, 0.0f, 440.0f, 40},  // from the block's middle on
        {0.0f, 0.0f, 0.0f, 0.0f, -12.0f, 110.0f, 63},
        {1.0f, 0.0f, 50.0f, -1.0f, 3.0f, 220.0f * std::pow(2.0f, 3.5f / 12.0f), 1},
    };
    for (const Case& c : cases) {
        auto osc = phaseDistortionOscillatorMakeOsc();
        osc->setModMatrix(&matrix, false, false);
        osc->oscFreq = 220.0f;
        osc->oscOctave = c.octave;
        osc->oscSemitones = c.semitones;
        osc->oscCents = c.cents;
        float* octave = matrix.destinationBuffers[osc->oscOctave.address];
        float* semitones = matrix.destinationBuffers[osc->oscSemitones.address];
        std::fill(octave + c.from, octave + 64, c.octaveMod);
        std::fill(semitones + c.from, semitones + 64, c.semitoneMod);
        osc->runGenerator(64, 120.0f);
        EXPECT_NEAR(osc->frequency, c.expected, c.expected * 1e-5f) << c.octaveMod << " " << c.semitoneMod;
        EXPECT_FLOAT_EQ(osc->modulatedFrequency, 220.0f);
        std::fill_n(octave, 64, 0.0f);
        std::fill_n(semitones, 64, 0.0f);
    }
}

// A block whose wave modulation moves between waves that read the output in different ways (the
// look-up of waves 0 to 2, the resonances of 3 and 4, the noise of 5) renders each frame its own
// wave's way: bit for bit as blocks cut at each change.
TEST(QXPhaseDistortionOscillatorTest, WavesChangingWithinABlockSoundAsBlocksCutThere) {
    const std::vector<std::vector<std::pair<int, float>>> cases = {
        {{20, 1.0f}, {44, 3.5f}},
        {{10, 3.0f}, {30, 5.2f}, {24, 4.0f}},
        {{30, 4.0f}, {34, 0.0f}},
        {{5, 2.0f}, {7, 5.0f}, {9, 3.0f}, {43, 1.0f}},
    };
    for (const auto& runs : cases) {
        QXDSPModMatrix wholeMatrix(QXDSPModMatrix::kBlockSize), cutMatrix(QXDSPModMatrix::kBlockSize);
        auto whole = phaseDistortionOscillatorMakeOsc();
        auto cut = phaseDistortionOscillatorMakeOsc();
        whole->setModMatrix(&wholeMatrix, false, false);
        cut->setModMatrix(&cutMatrix, false, false);
        for (auto* osc : {whole.get(), cut.get()}) {
            osc->oscFreq = 330.0f;
            osc->brightness = 0.6f;
        }
        std::vector<float> wholeOut(64), cutOut(64);
        for (int pass = 0; pass < 3; ++pass) {
            float* wave = wholeMatrix.destinationBuffers[whole->oscWave.address];
            int at = 0;
            for (const auto& [frames, value] : runs) {
                std::fill_n(wave + at, frames, value);
                at += frames;
            }
            whole->runGenerator(wholeOut.data(), nullptr, 64, 120.0f);
            at = 0;
            for (const auto& [frames, value] : runs) {
                std::fill_n(cutMatrix.destinationBuffers[cut->oscWave.address], frames, value);
                cut->runGenerator(cutOut.data() + at, nullptr, frames, 120.0f);
                at += frames;
            }
            ASSERT_EQ(std::memcmp(wholeOut.data(), cutOut.data(), sizeof(float) * 64), 0)
                << "pass " << pass << ", first run " << runs.front().second;
        }
        EXPECT_GT(testing_signal::rms(wholeOut), 0.01);
    }
}

TEST(QXPhaseDistortionOscillatorTest, NegativeModulatedFrequencyStopsThePhase) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    auto osc = phaseDistortionOscillatorMakeOsc();
    osc->setModMatrix(&matrix, false, false);
    osc->oscFreq = 440.0f;
    phaseDistortionOscillatorRender(*osc, 100);
    const float phase = osc->mainPhase;
    float* mFreq = matrix.destinationBuffers[osc->oscFreq.address];
    for (int i = 0; i < 256; ++i) mFreq[i] = -1000.0f;
    osc->runGenerator(256, 120.0f);
    EXPECT_EQ(osc->frequency, 0.0f);
    EXPECT_FLOAT_EQ(osc->modulatedFrequency, -560.0f);
    EXPECT_EQ(osc->mainPhase, phase);
}

// Harmonic content grows with brightness; at full brightness wave 1 is a square (odd harmonics).
TEST(QXPhaseDistortionOscillatorTest, BrightnessSweepShapesTheSpectrum) {
    const double f = 220.0;
    auto overtoneRatio = [&](int wave, float brightness) {
        auto osc = phaseDistortionOscillatorMakeOsc();
        osc->oscWave = static_cast<float>(wave);
        osc->oscFreq = static_cast<float>(f);
        osc->brightness = brightness;
        phaseDistortionOscillatorRender(*osc, 4096);  // let the smoother settle
        const std::vector<float> out = phaseDistortionOscillatorRender(*osc, 16384);
        double overtones = 0.0;
        for (int k = 2; k <= 10; ++k) overtones += harmonic(out, kPhaseDistortionOscillatorRate, f * k);
        return overtones / harmonic(out, kPhaseDistortionOscillatorRate, f);
    };
    for (int wave : {0, 1}) {
        double previous = -1.0;
        for (float b : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            const double ratio = overtoneRatio(wave, b);
            if (b == 0.0f) {
                EXPECT_LT(ratio, 1e-3) << "wave " << wave;
            }
            EXPECT_GT(ratio, previous) << "wave " << wave << " brightness " << b;
            previous = ratio;
        }
    }

    auto osc = phaseDistortionOscillatorMakeOsc();
    osc->oscWave = 1.0f;
    osc->oscFreq = static_cast<float>(f);
    osc->brightness = 1.0f;
    phaseDistortionOscillatorRender(*osc, 4096);
    const std::vector<float> square = phaseDistortionOscillatorRender(*osc, 16384);
    const double h1 = harmonic(square, kPhaseDistortionOscillatorRate, f);
    EXPECT_NEAR(harmonic(square, kPhaseDistortionOscillatorRate, 3 * f) / h1, 1.0 / 3.0, 0.03);
    EXPECT_NEAR(harmonic(square, kPhaseDistortionOscillatorRate, 5 * f) / h1, 1.0 / 5.0, 0.03);
    for (int k : {2, 4, 6}) EXPECT_LT(harmonic(square, kPhaseDistortionOscillatorRate, k * f) / h1, 0.01) << k;
}

TEST(QXPhaseDistortionOscillatorTest, BrightnessIsSmoothedPerSample) {
    auto osc = phaseDistortionOscillatorMakeOsc();
    osc->oscFreq = 25.0f;
    osc->brightness = 1.0f;
    const float b = 1.0f - 25.0f / 8372.0f;
    const float k = osc->brightnessSmoothing;
    phaseDistortionOscillatorRender(*osc, 1);
    EXPECT_NEAR(osc->smoothedBrightness, (1.0f - k) * b, 1e-6f);
    phaseDistortionOscillatorRender(*osc, 86);  // 60 dB in 44100 * 500 / 256000 = 86.1 samples
    EXPECT_GT(osc->smoothedBrightness, b * 0.998f);
    EXPECT_LT(osc->smoothedBrightness, b * 0.9995f);
}

// The wave is trunc(index + modulation), clamped to 0 .. 5.
TEST(QXPhaseDistortionOscillatorTest, WaveModulationClampsToTheShapes) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    struct Case { float wave; float modulation; int equivalentWave; };
    const Case cases[] = {{2.0f, -3.0f, 0}, {1.0f, 10.0f, 5}, {0.0f, 3.5f, 3}, {4.0f, -0.5f, 3}, {0.0f, -0.9f, 0}};
    for (const Case& c : cases) {
        auto modulated = phaseDistortionOscillatorMakeOsc();
        auto plain = phaseDistortionOscillatorMakeOsc();
        modulated->setModMatrix(&matrix, false, false);
        modulated->oscWave = c.wave;
        plain->oscWave = static_cast<float>(c.equivalentWave);
        std::fill_n(matrix.destinationBuffers[modulated->oscWave.address], 512, c.modulation);
        std::vector<float> a(512), b(512);
        modulated->runGenerator(512, 120.0f);
        std::copy_n(matrix.sourceBuffers[modulated->leftSourceIndex], 512, a.begin());
        plain->runGenerator(b.data(), nullptr, 512, 120.0f);
        EXPECT_EQ(a, b) << "wave " << c.wave << " modulation " << c.modulation;
        std::fill_n(matrix.destinationBuffers[modulated->oscWave.address], 512, 0.0f);
    }
}

TEST(QXPhaseDistortionOscillatorTest, ResonanceWavesStayInRange) {
    for (int wave : {2, 3, 4, 5}) {
        auto osc = phaseDistortionOscillatorMakeOsc();
        osc->oscWave = static_cast<float>(wave);
        osc->oscFreq = 110.0f;
        osc->brightness = 0.8f;
        const std::vector<float> out = phaseDistortionOscillatorRender(*osc, 8192);
        ASSERT_TRUE(allFinite(out));
        EXPECT_LE(testing_signal::peak(out), wave == 5 ? 4.0f : 1.0f) << wave;
        EXPECT_GT(testing_signal::rms(out), 0.01) << wave;
    }
}

TEST(QXPhaseDistortionOscillatorTest, NoiseAmountAddsUniformNoise) {
    auto clean = phaseDistortionOscillatorMakeOsc();
    auto noisy = phaseDistortionOscillatorMakeOsc();
    noisy->noiseAmount = 0.2f;
    const std::vector<float> a = phaseDistortionOscillatorRender(*clean, 4096), b = phaseDistortionOscillatorRender(*noisy, 4096);
    double maxDiff = 0.0, sumSq = 0.0;
    for (int i = 0; i < 4096; ++i) {
        maxDiff = std::max(maxDiff, std::fabs(static_cast<double>(b[i]) - a[i]));
        sumSq += (static_cast<double>(b[i]) - a[i]) * (static_cast<double>(b[i]) - a[i]);
    }
    EXPECT_LE(maxDiff, 0.1 + 1e-6);
    EXPECT_NEAR(std::sqrt(sumSq / 4096), 0.2 / std::sqrt(12.0), 0.005);
}

// Blocks of 4096 frames render the same signal as small blocks, block after block.
TEST(QXPhaseDistortionOscillatorTest, FullSizeBlocksMatchSmallBlocks) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    for (int wave = 0; wave <= 4; ++wave) {
        auto big = phaseDistortionOscillatorMakeOsc(kPhaseDistortionOscillatorRate, 512);  // the constructor's frame count does not limit the block
        auto small = phaseDistortionOscillatorMakeOsc(kPhaseDistortionOscillatorRate, 512);
        big->setModMatrix(&matrix, false, false);
        for (auto* osc : {big.get(), small.get()}) {
            osc->oscWave = static_cast<float>(wave);
            osc->oscFreq = 330.0f;
            osc->brightness = 0.7f;
        }
        std::vector<float> a;
        for (int block = 0; block < 4; ++block) {
            big->runGenerator(4096, 120.0f);
            const float* source = matrix.sourceBuffers[big->leftSourceIndex];
            a.insert(a.end(), source, source + 4096);
        }
        const std::vector<float> b = phaseDistortionOscillatorRender(*small, 4 * 4096, 256);
        ASSERT_EQ(a, b) << "wave " << wave;
        EXPECT_NEAR(zeroCrossingFrequency(a, kPhaseDistortionOscillatorRate), 330.0, wave <= 2 ? 0.2 : 1000.0);
    }
}

// Phases advanced without an output end every block with the bits rendering gives them: held
// pitches from a standstill to Nyquist, every wave (the resonance's increment follows it), at a
// rate where the resonance steps past half a cycle, with a matrix whose pitch holds or moves.
TEST(QXPhaseDistortionOscillatorTest, AdvancedPhasesKeepTheRenderedBits) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    struct Case {
        float rate, hz;
        int wave, block;
        bool sweep;  // pitch modulation moving within each block
    };
    const Case cases[] = {{44100.0f, 0.0f, 0, 256, false},     {44100.0f, 0.37f, 4, 256, false},
                          {44100.0f, 88.0f, 0, 256, false},    {44100.0f, 440.0f, 3, 64, false},
                          {44100.0f, 1234.5f, 4, 1, false},     {44100.0f, 22050.0f, 1, 256, false},
                          {8000.0f, 3900.0f, 3, 256, false},    {48000.0f, 261.6f, 2, 256, true},
                          {44100.0f, 261.6f, 0, 256, false},    {44100.0f, 5001.0f, 1, 100, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, wave " << c.wave << ", block " << c.block);
        QXDSPModMatrix rendered(QXDSPModMatrix::kBlockSize), advanced(QXDSPModMatrix::kBlockSize);
        auto a = phaseDistortionOscillatorMakeOsc(c.rate);
        auto b = phaseDistortionOscillatorMakeOsc(c.rate);
        a->setModMatrix(&rendered, false, false);
        b->setModMatrix(&advanced, false, false);
        for (auto* osc : {a.get(), b.get()}) {
            osc->oscWave = static_cast<float>(c.wave);
            osc->oscFreq = c.hz;
            osc->brightness = 0.8f;
        }
        bool same = true;
        for (int block = 0; block < 400 && same; ++block) {
            for (QXDSPModMatrix* m : {&rendered, &advanced}) {
                float* pitch = m->destinationBuffers[static_cast<std::size_t>(a->oscFreq.address)];
                for (int i = 0; i < c.block; ++i) pitch[i] = c.sweep ? 3.0f * std::sin(0.001f * (block * c.block + i)) : 1.0f;
            }
            a->runGenerator(c.block, 120.0f);
            b->advancePhases(c.block);
            // the resonance looked at now and then, so that advances in between owe it their adds
            const bool resonanceSame = block % 5 != 4 || bits(a->currentResonancePhase()) == bits(b->currentResonancePhase());
            same = bits(a->mainPhase) == bits(b->mainPhase) && resonanceSame &&
                   bits(a->smoothedBrightness) == bits(b->smoothedBrightness) && bits(a->frequency) == bits(b->frequency);
            if (!same) ADD_FAILURE() << "block " << block << ": " << a->mainPhase << " " << b->mainPhase;
        }
        // and a block rendered after the advances sounds as one rendered after rendered blocks
        b->advancePhases(c.block);
        a->runGenerator(c.block, 120.0f);
        a->runGenerator(c.block, 120.0f);
        b->runGenerator(c.block, 120.0f);
        const float* left = rendered.sourceBuffers[static_cast<std::size_t>(a->leftSourceIndex)];
        const float* right = advanced.sourceBuffers[static_cast<std::size_t>(b->leftSourceIndex)];
        for (int i = 0; i < c.block; ++i) ASSERT_EQ(bits(left[i]), bits(right[i])) << "frame " << i;
    }
}

// A block whose pitch, brightness and wave modulation hold renders the bits of one whose settings
// are formed frame by frame: the same oscillator with a pitch modulation that moves between 0 and
// an offset too small to change the sum. Settings change between calls of 16, 256 and odd frame
// counts, the brightness glides after each change, and phase modulation is off or on.
TEST(QXPhaseDistortionOscillatorTest, HeldSettingsRenderAsFrameByFrameOnes) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    const int blocks[] = {16, 256, 7, 16, 100, 16, 256, 1, 16};
    for (int wave = 0; wave <= 5; ++wave) {
        for (const float pm : {0.0f, 0.3f}) {
            SCOPED_TRACE(testing::Message() << "wave " << wave << ", phase modulation " << pm);
            QXDSPModMatrix heldMatrix(QXDSPModMatrix::kBlockSize), framesMatrix(QXDSPModMatrix::kBlockSize);
            auto held = phaseDistortionOscillatorMakeOsc();
            auto frames = phaseDistortionOscillatorMakeOsc();
            held->setModMatrix(&heldMatrix, false, false);
            frames->setModMatrix(&framesMatrix, false, false);
            const auto buffer = [](QXDSPModMatrix& m, const QXDSPParameter& p) {
                return m.destinationBuffers[static_cast<std::size_t>(p.address)];
            };
            for (QXDSPModMatrix* m : {&heldMatrix, &framesMatrix}) {
                std::fill_n(buffer(*m, held->oscPhaseModulation), QXDSPModMatrix::kBlockSize, pm);
                std::fill_n(buffer(*m, held->brightness), QXDSPModMatrix::kBlockSize, 0.05f);
            }
            float* wobble = buffer(framesMatrix, frames->oscFreq);
            for (int i = 0; i < QXDSPModMatrix::kBlockSize; ++i) wobble[i] = i % 2 ? 1e-6f : 0.0f;
            int frame = 0;
            for (int call = 0; call < 9; ++call) {
                for (auto* osc : {held.get(), frames.get()}) {
                    osc->oscWave = static_cast<float>(wave);
                    osc->oscFreq = call < 4 ? 330.0f : 1234.0f;
                    osc->oscCents = call < 6 ? 0.0f : 37.0f;
                    osc->brightness = call % 3 == 0 ? 0.8f : 0.25f;
                    osc->pulsewidthShapes = true;
                    osc->oscPulsewidth = 0.3f;
                }
                const int n = blocks[call];
                held->runGenerator(n, 120.0f);
                frames->runGenerator(n, 120.0f);
                const float* a = heldMatrix.sourceBuffers[static_cast<std::size_t>(held->leftSourceIndex)];
                const float* b = framesMatrix.sourceBuffers[static_cast<std::size_t>(frames->leftSourceIndex)];
                for (int i = 0; i < n; ++i, ++frame) ASSERT_EQ(bits(a[i]), bits(b[i])) << "frame " << frame;
                ASSERT_TRUE(allFinite(a, static_cast<std::size_t>(n)));
            }
            EXPECT_EQ(bits(held->smoothedBrightness), bits(frames->smoothedBrightness));
            EXPECT_EQ(bits(held->mainPhase), bits(frames->mainPhase));
        }
    }
}

// A modulation buffer that holds one value over short calls, holds another, or moves at a single
// frame (the last of an odd block, the first, one past a group of eight) renders as calls of one
// frame each and as settings formed frame by frame (a pitch offset too small to change the sum)
// do: every buffer the render asks to hold, alone.
TEST(QXPhaseDistortionOscillatorTest, ModulationHoldingOrMovingInShortCallsIsFollowed) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    constexpr int kWhole = -2, kHolds = -1;  // the step over the whole call; no step
    struct Call {
        int frames, movesAt;
    };
    const Call calls[] = {{16, kHolds}, {16, kHolds}, {13, 12},       {16, kHolds},    {16, kWhole}, {16, kWhole},
                          {16, 0},      {9, 8},       {16, kHolds},   {256, kWhole},   {256, 200},   {16, kHolds}};
    struct Case {
        const char* name;
        QXDSPParameter QXPhaseDistortionOscillator::*parameter;
        float step;
    };
    const Case cases[] = {{"cents", &QXPhaseDistortionOscillator::oscCents, 30.0f},
                          {"frequency", &QXPhaseDistortionOscillator::oscFreq, 50.0f},
                          {"brightness", &QXPhaseDistortionOscillator::brightness, 0.3f},
                          {"wave", &QXPhaseDistortionOscillator::oscWave, 2.0f},
                          {"phase modulation", &QXPhaseDistortionOscillator::oscPhaseModulation, 0.25f},
                          {"pulse width", &QXPhaseDistortionOscillator::oscPulsewidth, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // the block under test, calls of one frame, and the same calls with settings formed frame by frame
        QXDSPModMatrix blockMatrix(QXDSPModMatrix::kBlockSize), singleMatrix(QXDSPModMatrix::kBlockSize),
            framesMatrix(QXDSPModMatrix::kBlockSize);
        auto block = phaseDistortionOscillatorMakeOsc();
        auto single = phaseDistortionOscillatorMakeOsc();
        auto frames = phaseDistortionOscillatorMakeOsc();
        block->setModMatrix(&blockMatrix, false, false);
        single->setModMatrix(&singleMatrix, false, false);
        frames->setModMatrix(&framesMatrix, false, false);
        for (auto* osc : {block.get(), single.get(), frames.get()}) {
            osc->oscFreq = 330.0f;
            osc->brightness = 0.6f;
            osc->pulsewidthShapes = true;
            osc->oscPulsewidth = 0.0f;
        }
        const auto source = [](QXDSPModMatrix& m, const QXPhaseDistortionOscillator& osc) {
            return m.sourceBuffers[static_cast<std::size_t>(osc.leftSourceIndex)];
        };
        const std::size_t address = static_cast<std::size_t>(((*block).*c.parameter).address);
        const std::size_t pitchAddress = static_cast<std::size_t>(block->oscFreq.address);
        float* moving = blockMatrix.destinationBuffers[address];
        int frame = 0;
        for (const Call& call : calls) {
            std::fill_n(moving, QXDSPModMatrix::kBlockSize, call.movesAt == kWhole ? c.step : 0.0f);
            if (call.movesAt >= 0) moving[call.movesAt] = c.step;
            std::copy_n(moving, QXDSPModMatrix::kBlockSize, framesMatrix.destinationBuffers[address]);
            float* pitch = framesMatrix.destinationBuffers[pitchAddress];
            for (int i = 1; i < QXDSPModMatrix::kBlockSize; i += 2) pitch[i] += 1e-6f;
            block->runGenerator(call.frames, 120.0f);
            frames->runGenerator(call.frames, 120.0f);
            for (int i = 0; i < call.frames; ++i, ++frame) {
                singleMatrix.destinationBuffers[address][0] = moving[i];
                single->runGenerator(1, 120.0f);
                ASSERT_EQ(bits(source(blockMatrix, *block)[i]), bits(source(singleMatrix, *single)[0]))
                    << "frame " << frame;
                ASSERT_EQ(bits(source(blockMatrix, *block)[i]), bits(source(framesMatrix, *frames)[i]))
                    << "frame " << frame << " against frame-by-frame settings";
            }
        }
    }
}

TEST(QXPhaseDistortionOscillatorTest, SettledShortCallsFollowAChangeToAnythingTheyRead) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    using Osc = QXPhaseDistortionOscillator;
    const auto modulate = [](QXDSPParameter Osc::*parameter, float value) {
        return [parameter, value](Osc& osc, QXDSPModMatrix& m) {
            std::fill_n(m.destinationBuffers[static_cast<std::size_t>((osc.*parameter).address)],
                        QXDSPModMatrix::kBlockSize, value);
        };
    };
    const auto set = [](QXDSPParameter Osc::*parameter, float value) {
        return [parameter, value](Osc& osc, QXDSPModMatrix&) { osc.*parameter = value; };
    };
    struct Case {
        const char* name;
        std::function<void(Osc&, QXDSPModMatrix&)> change;
    };
    const Case cases[] = {
        {"pitch", set(&Osc::oscFreq, 335.0f)},
        {"cents", set(&Osc::oscCents, 7.0f)},
        {"brightness", set(&Osc::brightness, 0.3f)},
        {"wave", set(&Osc::oscWave, 2.0f)},
        {"octave", set(&Osc::oscOctave, 1.0f)},
        {"semitones", set(&Osc::oscSemitones, 3.0f)},
        {"phase input", set(&Osc::oscPhaseModulation, 0.25f)},
        {"width", set(&Osc::oscPulsewidth, 0.4f)},
        {"level", set(&Osc::level, 0.5f)},
        {"pitch modulation", modulate(&Osc::oscFreq, 20.0f)},
        {"cents modulation", modulate(&Osc::oscCents, -30.0f)},
        {"brightness modulation", modulate(&Osc::brightness, -0.2f)},
        {"wave modulation", modulate(&Osc::oscWave, 1.0f)},
        {"octave modulation", modulate(&Osc::oscOctave, 1.0f)},
        {"semitone modulation", modulate(&Osc::oscSemitones, 2.0f)},
        {"phase modulation", modulate(&Osc::oscPhaseModulation, 0.1f)},
        {"phase modulation amount", modulate(&Osc::pmAmount, -0.5f)},
        {"width modulation", modulate(&Osc::oscPulsewidth, 0.3f)},
        {"rate", [](Osc& osc, QXDSPModMatrix&) { osc.setSampleRate(48000.0f); }},
        {"smoothed brightness", [](Osc& osc, QXDSPModMatrix&) { osc.smoothedBrightness = 0.1f; }},
    };
    constexpr int kBlock = 16, kSettle = 8192, kAfter = 512;
    // settled without phase modulation, and with it
    for (const float phaseModulation : {0.0f, 0.2f})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", phase modulation " << phaseModulation);
        // 16-frame calls, long settled, against calls of one frame
        QXDSPModMatrix blockMatrix(QXDSPModMatrix::kBlockSize), singleMatrix(QXDSPModMatrix::kBlockSize);
        auto block = phaseDistortionOscillatorMakeOsc();
        auto single = phaseDistortionOscillatorMakeOsc();
        block->setModMatrix(&blockMatrix, false, false);
        single->setModMatrix(&singleMatrix, false, false);
        for (auto* osc : {block.get(), single.get()}) {
            osc->oscFreq = 330.0f;
            osc->brightness = 0.6f;
            osc->pulsewidthShapes = true;
            osc->oscPulsewidth = 0.0f;
        }
        for (QXDSPModMatrix* m : {&blockMatrix, &singleMatrix})
            modulate(&Osc::oscPhaseModulation, phaseModulation)(*block, *m);
        const float* blockOut = blockMatrix.sourceBuffers[static_cast<std::size_t>(block->leftSourceIndex)];
        const float* singleOut = singleMatrix.sourceBuffers[static_cast<std::size_t>(single->leftSourceIndex)];
        int firstDiffering = -1;
        for (int frame = 0; frame < kSettle + kAfter && firstDiffering < 0; frame += kBlock) {
            if (frame == kSettle) {
                c.change(*block, blockMatrix);
                c.change(*single, singleMatrix);
            }
            block->runGenerator(kBlock, 120.0f);
            for (int i = 0; i < kBlock; ++i) {
                single->runGenerator(1, 120.0f);
                if (firstDiffering < 0 && bits(blockOut[i]) != bits(singleOut[0])) firstDiffering = frame + i;
            }
        }
        EXPECT_EQ(firstDiffering, -1) << "the first frame that differs";
    }
}

// Settled 16-frame calls whose phase input is not 0 but whose amount plus its modulation is (a zero
// amount, or one its modulation cancels) sound as calls of one frame, also after the amount moves
// between two calls: the setting, or its modulation on the first or the last frame of each call.
TEST(QXPhaseDistortionOscillatorTest, SettledShortCallsWithAZeroAmountFollowItsChange) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    using Osc = QXPhaseDistortionOscillator;
    constexpr int kBlock = 16, kSettle = 4096, kAfter = 256;
    const auto amountBuffer = [](Osc& osc, QXDSPModMatrix& m) {
        return m.destinationBuffers[static_cast<std::size_t>(osc.pmAmount.address)];
    };
    struct Case {
        const char* name;
        std::function<void(Osc&, QXDSPModMatrix&)> change;
    };
    const Case cases[] = {
        {"amount", [](Osc& osc, QXDSPModMatrix&) { osc.pmAmount = 0.3f; }},
        {"amount modulation on the first frame",
         [&](Osc& osc, QXDSPModMatrix& m) { amountBuffer(osc, m)[0] += 0.25f; }},
        {"amount modulation on the last frame",
         [&](Osc& osc, QXDSPModMatrix& m) { amountBuffer(osc, m)[kBlock - 1] += 0.25f; }},
    };
    // a zero amount, and one its modulation cancels
    for (const float amount : {0.0f, 0.5f})
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", amount " << amount);
        QXDSPModMatrix blockMatrix(QXDSPModMatrix::kBlockSize), singleMatrix(QXDSPModMatrix::kBlockSize);
        auto block = phaseDistortionOscillatorMakeOsc();
        auto single = phaseDistortionOscillatorMakeOsc();
        block->setModMatrix(&blockMatrix, false, false);
        single->setModMatrix(&singleMatrix, false, false);
        for (auto* osc : {block.get(), single.get()}) {
            osc->oscFreq = 330.0f;
            osc->brightness = 0.6f;
            osc->pmAmount = amount;
        }
        for (QXDSPModMatrix* m : {&blockMatrix, &singleMatrix}) {
            std::fill_n(m->destinationBuffers[static_cast<std::size_t>(block->oscPhaseModulation.address)],
                        QXDSPModMatrix::kBlockSize, 0.2f);
            std::fill_n(amountBuffer(*block, *m), QXDSPModMatrix::kBlockSize, -amount);
        }
        const float* blockOut = blockMatrix.sourceBuffers[static_cast<std::size_t>(block->leftSourceIndex)];
        const float* singleOut = singleMatrix.sourceBuffers[static_cast<std::size_t>(single->leftSourceIndex)];
        int firstDiffering = -1;
        for (int frame = 0; frame < kSettle + kAfter && firstDiffering < 0; frame += kBlock) {
            if (frame == kSettle) c.change(*block, blockMatrix);
            block->runGenerator(kBlock, 120.0f);
            // each one-frame call reads the block's amount and its modulation of that frame
            float* singleAmount = amountBuffer(*single, singleMatrix);
            for (int i = 0; i < kBlock; ++i) {
                const float* blockAmount = amountBuffer(*block, blockMatrix);
                single->pmAmount = block->pmAmount.value.load();
                singleAmount[0] = blockAmount[i];
                single->runGenerator(1, 120.0f);
                if (firstDiffering < 0 && bits(blockOut[i]) != bits(singleOut[0])) firstDiffering = frame + i;
            }
        }
        EXPECT_EQ(firstDiffering, -1) << "the first frame that differs";
    }
}

// Settled 16-frame advances (no output) move the phases as calls of one frame that render do,
// after a change between two calls to anything the accumulators read: a setting, the rate, the
// smoothed brightness, modulation of the whole call or of its first or last frame alone, the
// phases written (to -0 too). A block rendered afterwards, with the wave that reads the resonance,
// sounds as theirs.
TEST(QXPhaseDistortionOscillatorTest, SettledAdvancesFollowAChangeToAnythingTheyRead) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    using Osc = QXPhaseDistortionOscillator;
    constexpr int kBlock = 16, kSettle = 4096, kAfter = 512;
    // modulation of frames [from, to) of each call (to 0: its last)
    const auto modulate = [](QXDSPParameter Osc::*parameter, float value, int from = 0, int to = 0) {
        return [=](Osc& osc, QXDSPModMatrix& m) {
            float* buffer = m.destinationBuffers[static_cast<std::size_t>((osc.*parameter).address)];
            std::fill(buffer + from, buffer + (to > 0 ? to : kBlock), value);
        };
    };
    const auto set = [](QXDSPParameter Osc::*parameter, float value) {
        return [parameter, value](Osc& osc, QXDSPModMatrix&) { osc.*parameter = value; };
    };
    struct Case {
        const char* name;
        std::function<void(Osc&, QXDSPModMatrix&)> change;
        // set: the call after the change renders, then this undoes the change
        std::function<void(Osc&, QXDSPModMatrix&)> undo = nullptr;
    };
    const Case cases[] = {
        {"pitch", set(&Osc::oscFreq, 335.0f)},
        {"cents", set(&Osc::oscCents, 7.0f)},
        {"brightness", set(&Osc::brightness, 0.3f)},
        {"wave", set(&Osc::oscWave, 4.0f)},
        {"octave", set(&Osc::oscOctave, 1.0f)},
        {"semitones", set(&Osc::oscSemitones, 3.0f)},
        {"pitch modulation", modulate(&Osc::oscFreq, 20.0f)},
        {"pitch modulation, first frame", modulate(&Osc::oscFreq, 20.0f, 0, 1)},
        {"pitch modulation, last frame", modulate(&Osc::oscFreq, 20.0f, 15)},
        {"cents modulation", modulate(&Osc::oscCents, -30.0f)},
        {"cents modulation, last frame", modulate(&Osc::oscCents, -30.0f, 15)},
        {"brightness modulation", modulate(&Osc::brightness, -0.2f)},
        {"brightness modulation, last frame", modulate(&Osc::brightness, -0.2f, 15)},
        {"wave modulation", modulate(&Osc::oscWave, 1.0f)},
        {"wave modulation, last frame", modulate(&Osc::oscWave, -1.0f, 15)},
        {"octave modulation", modulate(&Osc::oscOctave, 1.0f)},
        {"semitone modulation", modulate(&Osc::oscSemitones, 2.0f)},
        {"rate", [](Osc& osc, QXDSPModMatrix&) { osc.setSampleRate(48000.0f); }},
        {"smoothed brightness", [](Osc& osc, QXDSPModMatrix&) { osc.smoothedBrightness = 0.1f; }},
        {"phases", [](Osc& osc, QXDSPModMatrix&) { osc.mainPhase = 0.5f, osc.resonancePhase = 0.0f; }},
        {"phases at -0", [](Osc& osc, QXDSPModMatrix&) { osc.mainPhase = -0.0f, osc.resonancePhase = 0.0f; }},
        {"pitch of one rendered call", set(&Osc::oscFreq, 335.0f), set(&Osc::oscFreq, 330.0f)},
        {"wave of one rendered call", set(&Osc::oscWave, 4.0f), set(&Osc::oscWave, 3.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXDSPModMatrix blockMatrix(QXDSPModMatrix::kBlockSize), singleMatrix(QXDSPModMatrix::kBlockSize);
        auto block = phaseDistortionOscillatorMakeOsc();
        auto single = phaseDistortionOscillatorMakeOsc();
        block->setModMatrix(&blockMatrix, false, false);
        single->setModMatrix(&singleMatrix, false, false);
        for (auto* osc : {block.get(), single.get()}) {
            osc->oscFreq = 330.0f;
            osc->brightness = 0.6f;
            osc->oscWave = 3.0f;
        }
        // a call of one frame reads the modulation of its frame of the 16-frame call
        const auto singleFrame = [&](int i) {
            for (int a = 0; a < QXDSPModMatrix::kSlots; ++a) {
                if (const float* d = blockMatrix.destinationBuffers[static_cast<std::size_t>(a)])
                    singleMatrix.destinationBuffers[static_cast<std::size_t>(a)][0] = d[i];
            }
            single->runGenerator(1, 120.0f);
        };
        bool same = true;
        for (int frame = 0; frame < kSettle + kAfter && same; frame += kBlock) {
            if (frame == kSettle) {
                c.change(*block, blockMatrix);
                c.change(*single, singleMatrix);
            }
            if (frame == kSettle && c.undo) {
                block->runGenerator(kBlock, 120.0f);
                for (int i = 0; i < kBlock; ++i) singleFrame(i);
                c.undo(*block, blockMatrix);
                c.undo(*single, singleMatrix);
                continue;
            }
            block->advancePhases(kBlock);
            for (int i = 0; i < kBlock; ++i) singleFrame(i);
            same = bits(block->mainPhase) == bits(single->mainPhase) && bits(block->frequency) == bits(single->frequency) &&
                   bits(block->modulatedFrequency) == bits(single->modulatedFrequency) &&
                   bits(block->smoothedBrightness) == bits(single->smoothedBrightness);
            if (!same) ADD_FAILURE() << "frame " << frame << ": " << block->mainPhase << " " << single->mainPhase;
        }
        EXPECT_EQ(bits(block->currentResonancePhase()), bits(single->resonancePhase));
        // one rendered block after the advances, its modulation held (a block takes the wave of
        // its last frame)
        for (float* d : blockMatrix.destinationBuffers) {
            if (d) std::fill_n(d, kBlock, d[0]);
        }
        const float* blockOut = blockMatrix.sourceBuffers[static_cast<std::size_t>(block->leftSourceIndex)];
        const float* singleOut = singleMatrix.sourceBuffers[static_cast<std::size_t>(single->leftSourceIndex)];
        block->runGenerator(kBlock, 120.0f);
        for (int i = 0; i < kBlock; ++i) {
            singleFrame(i);
            ASSERT_EQ(bits(blockOut[i]), bits(singleOut[0])) << "frame " << i;
        }
    }
}

// Settled advances of 8 to 64 frames look at every frame of the modulation they read: a change at
// the last frame of a call alone, past its last whole group of eight or within it, moves the
// phases, pitch and brightness as calls of one frame that render move them.
TEST(QXPhaseDistortionOscillatorTest, SettledAdvancesOfAnyShortLengthSeeALastFrameChange) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    using Osc = QXPhaseDistortionOscillator;
    const struct {
        const char* name;
        QXDSPParameter Osc::*parameter;
        float value;
    } cases[] = {{"pitch", &Osc::oscFreq, 20.0f},
                 {"cents", &Osc::oscCents, -30.0f},
                 {"brightness", &Osc::brightness, -0.2f},
                 {"wave", &Osc::oscWave, 1.0f}};
    const int lengths[] = {13, 64, 9, 63, 8, 17, 40};
    constexpr int kSettle = 4096, kAfter = 1024;
    for (const auto& c : cases)
    for (const int changed : {13, 9, 63, 40}) {
        SCOPED_TRACE(testing::Message() << c.name << " modulation, changed in a call of " << changed);
        QXDSPModMatrix blockMatrix(QXDSPModMatrix::kBlockSize), singleMatrix(QXDSPModMatrix::kBlockSize);
        auto block = phaseDistortionOscillatorMakeOsc();
        auto single = phaseDistortionOscillatorMakeOsc();
        block->setModMatrix(&blockMatrix, false, false);
        single->setModMatrix(&singleMatrix, false, false);
        for (auto* osc : {block.get(), single.get()}) {
            osc->oscFreq = 330.0f;
            osc->brightness = 0.6f;
            osc->oscWave = 3.0f;
        }
        float* modulation = blockMatrix.destinationBuffers[static_cast<std::size_t>(((*block).*c.parameter).address)];
        bool same = true, changedYet = false;
        int call = 0;
        for (int frame = 0; frame < kSettle + kAfter && same; ++call) {
            const int n = lengths[call % std::size(lengths)];
            if (frame >= kSettle && n == changed && !changedYet) {
                modulation[n - 1] = c.value;
                changedYet = true;
            }
            block->advancePhases(n);
            for (int i = 0; i < n; ++i) {
                for (int a = 0; a < QXDSPModMatrix::kSlots; ++a) {
                    if (const float* d = blockMatrix.destinationBuffers[static_cast<std::size_t>(a)])
                        singleMatrix.destinationBuffers[static_cast<std::size_t>(a)][0] = d[i];
                }
                single->runGenerator(1, 120.0f);
            }
            same = bits(block->mainPhase) == bits(single->mainPhase) &&
                   bits(block->frequency) == bits(single->frequency) &&
                   bits(block->modulatedFrequency) == bits(single->modulatedFrequency) &&
                   bits(block->smoothedBrightness) == bits(single->smoothedBrightness);
            if (!same) ADD_FAILURE() << "call " << call << " of " << n << " frames at frame " << frame;
            frame += n;
        }
        EXPECT_TRUE(changedYet);
        EXPECT_EQ(bits(block->currentResonancePhase()), bits(single->resonancePhase));
    }
}

// Settled 16-frame calls read every frame's phase as calls of one frame do: at pitches whose
// phase lands on 1 exactly, at and past Nyquist, too slow to move, and after the phase is written
// from outside between calls (to -0, just below 1, 1, past it, below 0, NaN). A wave with a
// resonance afterwards reads the resonance those calls moved on.
TEST(QXPhaseDistortionOscillatorTest, SettledShortCallsReadThePhaseAsOneFrameCalls) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    const float kNone = 2.0f;  // no write
    const float pitches[] = {330.0f, 11025.0f, 14700.0f, 22050.0f, 30000.0f, 0.37f, 0.0f};
    const float writes[] = {kNone, -0.0f, std::nextafter(1.0f, 0.0f), 1.0f, 1.5f, -0.25f,
                            std::numeric_limits<float>::quiet_NaN()};
    constexpr int kBlock = 16, kSettle = 2048, kAfter = 512;
    for (const float hz : pitches)
    for (const float write : writes) {
        SCOPED_TRACE(testing::Message() << hz << " Hz, phase written " << write);
        QXDSPModMatrix blockMatrix(QXDSPModMatrix::kBlockSize), singleMatrix(QXDSPModMatrix::kBlockSize);
        auto block = phaseDistortionOscillatorMakeOsc();
        auto single = phaseDistortionOscillatorMakeOsc();
        block->setModMatrix(&blockMatrix, false, false);
        single->setModMatrix(&singleMatrix, false, false);
        for (auto* osc : {block.get(), single.get()}) {
            osc->oscFreq = hz;
            osc->brightness = 0.6f;
        }
        const float* blockOut = blockMatrix.sourceBuffers[static_cast<std::size_t>(block->leftSourceIndex)];
        const float* singleOut = singleMatrix.sourceBuffers[static_cast<std::size_t>(single->leftSourceIndex)];
        int firstDiffering = -1;
        for (int frame = 0; frame < kSettle + 2 * kAfter && firstDiffering < 0; frame += kBlock) {
            if (frame == kSettle && write != kNone) block->mainPhase = single->mainPhase = write;
            if (frame == kSettle + kAfter) {
                EXPECT_EQ(bits(block->currentResonancePhase()), bits(single->currentResonancePhase()));
                block->oscWave = single->oscWave = 3.0f;
            }
            block->runGenerator(kBlock, 120.0f);
            for (int i = 0; i < kBlock; ++i) {
                single->runGenerator(1, 120.0f);
                if (firstDiffering < 0 && bits(blockOut[i]) != bits(singleOut[0])) firstDiffering = frame + i;
            }
        }
        EXPECT_EQ(firstDiffering, -1) << "the first frame that differs";
        EXPECT_EQ(bits(block->mainPhase), bits(single->mainPhase));
    }
}

// Settled calls of 8 to 64 frames take the phase's runs through its binades a run at a time and
// read every frame's phase as calls of one frame do: runs shorter than a group of eight, longer
// than the call and ending inside one, without phase modulation and with offsets that move the
// read phase past 1 or below 0 on some frames, and after the phase is written between two calls
// (to -0, which reads -0 plus the offset, or just below 1).
TEST(QXPhaseDistortionOscillatorTest, SettledCallsOfAnyShortLengthReadThePhaseAsOneFrameCalls) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    const float kNone = 2.0f;  // no write
    const struct {
        float hz;
        float offset;  // phase modulation: offset times a wave over the frames of a call (0: none)
        float write;
    } cases[] = {
        {330.0f, 0.0f, kNone},   {330.0f, 0.3f, kNone},   {330.0f, 0.9f, -0.0f},
        {0.37f, 0.0f, -0.0f},    {0.37f, 0.6f, kNone},    {11025.0f, 0.0f, kNone},
        {11025.0f, 0.6f, kNone}, {4000.0f, -0.7f, -0.0f}, {61.0f, 0.2f, std::nextafter(1.0f, 0.0f)},
    };
    const int lengths[] = {16, 64, 9, 33, 8, 63, 40, 17};
    constexpr int kSettle = 4096, kAfter = 2048;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hz << " Hz, offset " << c.offset << ", phase written " << c.write);
        QXDSPModMatrix blockMatrix(QXDSPModMatrix::kBlockSize), singleMatrix(QXDSPModMatrix::kBlockSize);
        auto block = phaseDistortionOscillatorMakeOsc();
        auto single = phaseDistortionOscillatorMakeOsc();
        block->setModMatrix(&blockMatrix, false, false);
        single->setModMatrix(&singleMatrix, false, false);
        for (auto* osc : {block.get(), single.get()}) {
            osc->oscFreq = c.hz;
            osc->brightness = 0.6f;
        }
        // the block's offsets by frame of its call; the single-frame calls read theirs at frame 0
        float* blockPhase = blockMatrix.destinationBuffers[static_cast<std::size_t>(block->oscPhaseModulation.address)];
        float* singlePhase =
            singleMatrix.destinationBuffers[static_cast<std::size_t>(single->oscPhaseModulation.address)];
        for (int i = 0; i < 64; ++i) blockPhase[i] = c.offset * std::sin(0.7f * static_cast<float>(i));
        const float* blockOut = blockMatrix.sourceBuffers[static_cast<std::size_t>(block->leftSourceIndex)];
        const float* singleOut = singleMatrix.sourceBuffers[static_cast<std::size_t>(single->leftSourceIndex)];
        int firstDiffering = -1, call = 0;
        bool written = c.write == kNone;
        for (int frame = 0; frame < kSettle + kAfter && firstDiffering < 0; ++call) {
            const int n = lengths[call % std::size(lengths)];
            if (frame >= kSettle && !written) {
                block->mainPhase = single->mainPhase = c.write;
                written = true;
            }
            block->runGenerator(n, 120.0f);
            for (int i = 0; i < n; ++i) {
                singlePhase[0] = blockPhase[i];
                single->runGenerator(1, 120.0f);
                if (firstDiffering < 0 && bits(blockOut[i]) != bits(singleOut[0])) firstDiffering = frame + i;
            }
            frame += n;
        }
        EXPECT_EQ(firstDiffering, -1) << "the first frame that differs";
        EXPECT_EQ(bits(block->mainPhase), bits(single->mainPhase));
    }
}

// Settled 16-frame calls of a wave that reads no resonance owe the resonance its adds; whatever
// comes next reads it as calls of one frame left it: a resonance wave for one call, after many
// calls at a pitch too slow to restart it, after advances, after the brightness (and so the
// resonance's step) moves, after a restart of the cycle.
TEST(QXPhaseDistortionOscillatorTest, OwedResonanceReadsAsOneFrameCalls) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    using Osc = QXPhaseDistortionOscillator;
    struct Step {
        const char* what;
        int calls;       // of 16 frames
        bool rendered;   // or advanced
        std::function<void(Osc&)> before;
    };
    const auto wave = [](float w) { return [w](Osc& osc) { osc.oscWave = w; }; };
    const Step steps[] = {
        {"settle at wave 0", 300, true, wave(0.0f)},
        {"one call of wave 3", 1, true, wave(3.0f)},
        {"back at wave 1", 40, true, wave(1.0f)},
        {"one call of wave 4", 1, true, wave(4.0f)},
        {"wave 2", 20, true, wave(2.0f)},
        {"advances", 10, false, nullptr},
        {"rendered again", 30, true, nullptr},
        {"a slow pitch", 400, true, [](Osc& osc) { osc.oscFreq = 0.37f; }},
        {"one call of wave 3 at the slow pitch", 1, true, wave(3.0f)},
        {"brightness moves", 300, true, [](Osc& osc) { osc.oscWave = 0.0f, osc.brightness = 0.2f; }},
        {"advances at another brightness", 30, false, [](Osc& osc) { osc.brightness = 0.9f; }},
        {"rendered at the first", 300, true, [](Osc& osc) { osc.brightness = 0.2f; }},
        {"restarted", 1, true, [](Osc& osc) { osc.restartCycle(); }},
        {"one call of wave 3 after the restart", 1, true, wave(3.0f)},
    };
    QXDSPModMatrix blockMatrix(QXDSPModMatrix::kBlockSize), singleMatrix(QXDSPModMatrix::kBlockSize);
    auto block = phaseDistortionOscillatorMakeOsc();
    auto single = phaseDistortionOscillatorMakeOsc();
    block->setModMatrix(&blockMatrix, false, false);
    single->setModMatrix(&singleMatrix, false, false);
    for (auto* osc : {block.get(), single.get()}) {
        osc->oscFreq = 330.0f;
        osc->brightness = 0.6f;
    }
    const float* blockOut = blockMatrix.sourceBuffers[static_cast<std::size_t>(block->leftSourceIndex)];
    const float* singleOut = singleMatrix.sourceBuffers[static_cast<std::size_t>(single->leftSourceIndex)];
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.before) {
            step.before(*block);
            step.before(*single);
        }
        for (int call = 0; call < step.calls; ++call) {
            if (step.rendered)
                block->runGenerator(16, 120.0f);
            else
                block->advancePhases(16);
            for (int i = 0; i < 16; ++i) {
                single->runGenerator(1, 120.0f);
                if (step.rendered) {
                    ASSERT_EQ(bits(blockOut[i]), bits(singleOut[0])) << "call " << call << ", frame " << i;
                }
            }
            ASSERT_EQ(bits(block->mainPhase), bits(single->mainPhase)) << "call " << call;
        }
    }
    EXPECT_EQ(bits(block->currentResonancePhase()), bits(single->currentResonancePhase()));
}

TEST(QXPhaseDistortionOscillatorTest, ModulationIsReadWhereTheMatrixMovedItsBuffers) {
    const auto bits = [](float x) { return std::bit_cast<std::uint32_t>(x); };
    // one matrix moves its buffers to a shorter length between calls; the other lies so from the start
    QXDSPModMatrix moving(QXDSPModMatrix::kBlockSize), steady(QXDSPModMatrix::kBlockSize);
    constexpr int kLength = 64;
    steady.prepareBuffers(kLength);
    auto moved = phaseDistortionOscillatorMakeOsc();
    auto reference = phaseDistortionOscillatorMakeOsc();
    moved->setModMatrix(&moving, false, false);
    reference->setModMatrix(&steady, false, false);
    for (auto* osc : {moved.get(), reference.get()}) {
        osc->oscFreq = 330.0f;
        osc->brightness = 0.6f;
    }
    const auto compare = [&](int frames, const char* when) {
        moved->runGenerator(frames, 120.0f);
        reference->runGenerator(frames, 120.0f);
        const float* a = moving.sourceBuffers[static_cast<std::size_t>(moved->leftSourceIndex)];
        const float* b = steady.sourceBuffers[static_cast<std::size_t>(reference->leftSourceIndex)];
        for (int i = 0; i < std::min(frames, kLength); ++i) ASSERT_EQ(bits(a[i]), bits(b[i])) << when << ", frame " << i;
    };
    compare(16, "before the move");
    compare(16, "before the move");
    moving.prepareBuffers(kLength);
    // the pitch, brightness and wave modulated from here on, in the buffers where they now lie
    for (QXDSPModMatrix* m : {&moving, &steady}) {
        std::fill_n(m->destinationBuffers[static_cast<std::size_t>(moved->oscFreq.address)], kLength, 200.0f);
        std::fill_n(m->destinationBuffers[static_cast<std::size_t>(moved->brightness.address)], kLength, -0.4f);
        std::fill_n(m->destinationBuffers[static_cast<std::size_t>(moved->oscWave.address)], kLength, 1.0f);
    }
    compare(16, "after the move");
    // a call longer than the moved buffers is cut to their length
    compare(100, "a call past the buffers");
    compare(16, "after the long call");
    compare(13, "after the long call");
}

TEST(QXPhaseDistortionOscillatorTest, BlockBeyondTheBuffersIsCut) {
    auto osc = phaseDistortionOscillatorMakeOsc(kPhaseDistortionOscillatorRate, 512);
    const float sentinel = 42.0f;
    std::vector<float> out(5000, sentinel);
    osc->runGenerator(out.data(), nullptr, 5000, 120.0f);
    EXPECT_NE(out[4095], sentinel);
    EXPECT_EQ(out[4096], sentinel);
    osc->runGenerator(out.data(), nullptr, 0, 120.0f);
    osc->runGenerator(out.data(), nullptr, -5, 120.0f);
    osc->runGenerator(nullptr, nullptr, 64, 120.0f);
    EXPECT_EQ(out[4096], sentinel);
}

TEST(QXPhaseDistortionOscillatorTest, RenderingAllocatesNothing) {
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    auto osc = phaseDistortionOscillatorMakeOsc();
    osc->setModMatrix(&matrix, false, false);
    osc->noiseAmount = 0.1f;
    float* phaseModulation = matrix.destinationBuffers[osc->oscPhaseModulation.address];
    for (int i = 0; i < 4096; ++i) phaseModulation[i] = 1.5f * std::sin(0.01f * i);  // reaches both neighbours
    for (int wave = 0; wave <= 5; ++wave) {
        osc->oscWave = static_cast<float>(wave);
        testing_alloc::AllocationScope scope;
        osc->runGenerator(4096, 120.0f);
        EXPECT_EQ(scope.count(), 0u) << "wave " << wave;
    }
}

// Mended: an infinite, NaN or huge frequency returns promptly with finite output; the phase
// wraps with floor and the frequency is held to [0, Nyquist].
TEST(QXPhaseDistortionOscillatorTest, NonFiniteAndHugeFrequenciesStayBounded) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float freq; float modulation; float expected; };
    const Case cases[] = {
        {inf, 0.0f, 0.0f}, {-inf, 0.0f, 0.0f}, {nan, 0.0f, 0.0f}, {1e30f, 0.0f, kPhaseDistortionOscillatorRate / 2},
        {3.0e38f, 0.0f, kPhaseDistortionOscillatorRate / 2}, {440.0f, inf, 0.0f}, {440.0f, nan, 0.0f}, {440.0f, 1e35f, kPhaseDistortionOscillatorRate / 2},
    };
    QXDSPModMatrix matrix(QXDSPModMatrix::kBlockSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.freq << " + " << c.modulation);
        for (int wave = 0; wave <= 5; ++wave) {
            auto osc = phaseDistortionOscillatorMakeOsc();
            osc->setModMatrix(&matrix, false, false);
            osc->oscWave = static_cast<float>(wave);
            osc->oscFreq = c.freq;
            std::fill_n(matrix.destinationBuffers[osc->oscFreq.address], 4096, c.modulation);
            osc->runGenerator(4096, 120.0f);
            const float* out = matrix.sourceBuffers[osc->leftSourceIndex];
            ASSERT_TRUE(allFinite(out, 4096)) << "wave " << wave;
            EXPECT_EQ(osc->frequency, c.expected);
            EXPECT_GE(osc->mainPhase, 0.0f);
            EXPECT_LT(osc->mainPhase, 1.0f);
        }
    }
}

// Mended: the noise wave draws its first uniform from (0, 1]. Seed 1613530 makes the generator
// return 0 at draw 2780, the first uniform of frame 1390, where ln(0) would be infinite and the
// low-pass would carry it into every later sample.
TEST(QXPhaseDistortionOscillatorTest, NoiseSurvivesAZeroDraw) {
    plat::CRandom check(1613530);
    for (int i = 0; i < 2780; ++i) check.next();
    ASSERT_EQ(check.next(), 0);

    auto osc = phaseDistortionOscillatorMakeOsc();
    osc->oscWave = 5.0f;
    osc->brightness = 1.0f;
    osc->random.seed(1613530);
    const std::vector<float> out = phaseDistortionOscillatorRender(*osc, 4096, 4096);
    EXPECT_TRUE(allFinite(out));
    EXPECT_GT(testing_signal::rms(out), 0.01);
}

namespace {

// What a listener hears of a noise: the shares of its power in bands (edges in Hz), in dB of the
// power from the first edge to the last, their centroid in Hz, and its level in dB.
struct NoiseColour {
    std::vector<double> shares;
    double centroid = 0.0;
    double level = 0.0;
};

// By averaged Hann-windowed periodograms of 2048 frames.
NoiseColour noiseColour(const std::vector<float>& x, double rate, const std::vector<double>& edges) {
    constexpr int kLength = 2048;
    plat::RealFFT fft(kLength);
    std::vector<float> frame(kLength), re(kLength / 2), im(kLength / 2);
    std::vector<double> power(kLength / 2, 0.0);
    for (std::size_t at = 0; at + kLength <= x.size(); at += kLength / 2) {
        for (int i = 0; i < kLength; ++i)
            frame[static_cast<std::size_t>(i)] =
                x[at + static_cast<std::size_t>(i)] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kLength));
        fft.pack(frame.data(), re.data(), im.data());
        fft.forward(re.data(), im.data());
        for (int k = 1; k < kLength / 2; ++k) power[static_cast<std::size_t>(k)] += re[k] * re[k] + im[k] * im[k];
    }
    NoiseColour c;
    c.shares.assign(edges.size() - 1, 0.0);
    double total = 0.0, weighted = 0.0;
    for (int k = 1; k < kLength / 2; ++k) {
        const double hz = k * rate / kLength;
        for (std::size_t b = 0; b + 1 < edges.size(); ++b)
            if (hz >= edges[b] && hz < edges[b + 1]) {
                c.shares[b] += power[static_cast<std::size_t>(k)];
                total += power[static_cast<std::size_t>(k)];
                weighted += hz * power[static_cast<std::size_t>(k)];
            }
    }
    for (double& share : c.shares) share = 10.0 * std::log10(share / total);
    c.centroid = weighted / total;
    c.level = 20.0 * std::log10(testing_signal::rms(x));
    return c;
}

}  // namespace

// The noise wave's cutoff is set in hertz and its white noise is as dense in each hertz: the same
// brightness gives the same colour and level at 44.1, 48 and 96 kHz, also after a rate change of a
// running oscillator (band shares to 8 kHz within 1 dB, centroid within 10 %: the low-pass's warping
// toward 22.05 kHz darkens 44.1 kHz a little; level within 1 dB). The cutoff was a share of the
// rate, 2.2 times as high at 96 kHz: bands 2.7 dB apart, centroid 50 % higher.
TEST(QXPhaseDistortionOscillatorTest, NoiseColourHoldsAtEveryRate) {
    const std::vector<double> edges = {100.0, 500.0, 1500.0, 3000.0, 8000.0};
    for (const float brightness : {0.5f, 0.7f, 0.9f}) {
        NoiseColour reference;
        for (const float rate : {44100.0f, 48000.0f, 96000.0f, -96000.0f}) {
            // a negative rate: built at 44.1 kHz, rendered, then moved to the rate
            SCOPED_TRACE(testing::Message() << "brightness " << brightness << " at " << rate);
            auto osc = phaseDistortionOscillatorMakeOsc(rate > 0.0f ? rate : kPhaseDistortionOscillatorRate);
            osc->oscWave = 5.0f;
            osc->oscFreq = 0.0f;  // no pitch takes brightness away
            osc->brightness = brightness;
            if (rate < 0.0f) {
                phaseDistortionOscillatorRender(*osc, 512);
                osc->setSampleRate(-rate);
            }
            const std::vector<float> out = phaseDistortionOscillatorRender(*osc, static_cast<int>(std::fabs(rate)) / 2);
            ASSERT_TRUE(allFinite(out));
            const NoiseColour colour = noiseColour(out, std::fabs(rate), edges);
            if (rate == 44100.0f) reference = colour;
            for (std::size_t b = 0; b < colour.shares.size(); ++b)
                EXPECT_NEAR(colour.shares[b], reference.shares[b], 1.0) << "band " << b;
            EXPECT_NEAR(colour.centroid / reference.centroid, 1.0, 0.1) << "centroid " << colour.centroid;
            EXPECT_NEAR(colour.level, reference.level, 1.0) << "level";
        }
    }
}

// At 44.1 kHz the noise wave renders the samples it did: a one-pole low-pass at brightness squared
// times a quarter of the rate, over Gaussian draws of the oscillator's generator.
TEST(QXPhaseDistortionOscillatorTest, NoiseAt44kHzKeepsItsSamples) {
    for (const float brightness : {0.3f, 0.7f, 0.95f, 1.0f}) {
        auto osc = phaseDistortionOscillatorMakeOsc();
        osc->oscWave = 5.0f;
        osc->oscFreq = 0.0f;
        osc->brightness = brightness;
        osc->random.seed(77);
        const std::vector<float> out = phaseDistortionOscillatorRender(*osc, 4096, 256);

        plat::CRandom random(77);
        _tpt1p filter{};
        initTPT(&filter);
        const float t = brightness * brightness * brightness;
        std::vector<float> expected(out.size());
        for (float& v : expected) {
            setTPTCutoff(&filter, t * t * 44100.0f * 0.25f, 44100.0f);
            v = runTPT2(&filter, 0, dspmath::gaussian(random, 0.5f), 44100.0f);
        }
        EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)), 0) << brightness;
    }
}

namespace {

// A carrier whose "oscPhaseModulation" is fed through a matrix row from a sine source, as a voice
// routes one oscillator into the other.
class QXPhaseDistortionOscillatorPMTest : public ::testing::Test {
protected:
    static constexpr double kCarrier = 1000.0;
    static constexpr double kModulator = 150.0;

    void SetUp() override {
        QXDSPModMatrix::initSingleton();
        matrix.setMatrixCore(QXDSPModMatrix::sharedMatrix()->getMatrixCore());
        sineSource = matrix.registerSource(nullptr, false, true, "Sine");
    }

    std::unique_ptr<QXPhaseDistortionOscillator> makeCarrier(float rowAmount, int wave = 0, float bright = 0.0f) {
        auto osc = phaseDistortionOscillatorMakeOsc();
        osc->setModMatrix(&matrix, false, false);
        osc->oscWave = static_cast<float>(wave);
        osc->oscFreq = static_cast<float>(kCarrier);
        osc->brightness = bright;
        if (!row) row = matrix.addRow(sineSource, osc->oscPhaseModulation.address, nullptr, 1.0f, kModTransformLinear);
        row->amount = rowAmount;  // every carrier has the same addresses, so one row serves them all
        return osc;
    }

    // Renders n samples: per block, the sine source, a matrix pass, then the carrier.
    std::vector<float> renderModulated(QXPhaseDistortionOscillator& osc, int n, int block = 512) {
        std::vector<float> out;
        float* sine = matrix.sourceBuffers[sineSource];
        for (int done = 0; done < n; done += block) {
            const int frames = std::min(block, n - done);
            for (int i = 0; i < frames; ++i) sine[i] = std::sin(2.0 * M_PI * kModulator * (done + i) / kPhaseDistortionOscillatorRate);
            matrix.runMatrix(frames);
            osc.runGenerator(frames, 120.0f);
            const float* source = matrix.sourceBuffers[osc.leftSourceIndex];
            out.insert(out.end(), source, source + frames);
        }
        return out;
    }

    QXDSPModMatrix matrix{QXDSPModMatrix::kBlockSize};
    int sineSource = 0;
    QXDSPModMatrix::modMatrixRow* row = nullptr;
};

}  // namespace

// A zero phase-modulation input, however it comes about, renders exactly the unmodulated wave.
TEST_F(QXPhaseDistortionOscillatorPMTest, ZeroInputLeavesTheWaveUnchanged) {
    struct Case { float modulation, amount; };
    for (const Case c : {Case{0.0f, 1.0f}, Case{0.3f, 0.0f}, Case{-0.0f, 0.7f}}) {
        for (int wave = 0; wave <= 5; ++wave) {
            SCOPED_TRACE(testing::Message() << "wave " << wave << " modulation " << c.modulation);
            auto modulated = phaseDistortionOscillatorMakeOsc();
            auto plain = phaseDistortionOscillatorMakeOsc();
            modulated->setModMatrix(&matrix, false, false);
            for (auto* osc : {modulated.get(), plain.get()}) {
                osc->oscWave = static_cast<float>(wave);
                osc->oscFreq = 330.0f;
                osc->brightness = 0.6f;
                osc->pmAmount = c.amount;
            }
            std::fill_n(matrix.destinationBuffers[modulated->oscPhaseModulation.address], 4096, c.modulation);
            std::vector<float> a;
            for (int block = 0; block < 4; ++block) {
                modulated->runGenerator(1000, 120.0f);
                const float* source = matrix.sourceBuffers[modulated->leftSourceIndex];
                a.insert(a.end(), source, source + 1000);
            }
            EXPECT_EQ(a, phaseDistortionOscillatorRender(*plain, 4000, 1000));
            EXPECT_EQ(modulated->resonancePhase, plain->resonancePhase);
            std::fill_n(matrix.destinationBuffers[modulated->oscPhaseModulation.address], 4096, 0.0f);
        }
    }
}

// A constant input shifts every shape by that fraction of a cycle, resonance windows included;
// the accumulator runs on as without it. The cycle is exactly 128 samples, so the accumulator
// restarts at phase 0 and the shifted resonance lines up with the unshifted one.
TEST_F(QXPhaseDistortionOscillatorPMTest, ConstantInputShiftsTheWaveform) {
    constexpr int kPeriod = 128;
    for (float offset : {0.25f, 0.625f, 1.375f, -0.25f}) {
        for (int wave = 0; wave <= 4; ++wave) {
            SCOPED_TRACE(testing::Message() << "wave " << wave << " offset " << offset);
            auto shifted = phaseDistortionOscillatorMakeOsc();
            auto plain = phaseDistortionOscillatorMakeOsc();
            for (auto* osc : {shifted.get(), plain.get()}) {
                osc->oscWave = static_cast<float>(wave);
                osc->oscFreq = kPhaseDistortionOscillatorRate / kPeriod;
                osc->brightness = 0.6f;
            }
            shifted->oscPhaseModulation = offset;
            const std::vector<float> a = phaseDistortionOscillatorRender(*shifted, 4096), b = phaseDistortionOscillatorRender(*plain, 4096);
            EXPECT_EQ(shifted->mainPhase, plain->mainPhase);
            const double cycles = offset - std::floor(offset);
            const int lead = static_cast<int>(std::lround(cycles * kPeriod));
            double worst = 0.0;
            for (int i = 2048; i < 3072; ++i) worst = std::max(worst, std::fabs(double(a[i]) - b[i + lead]));
            EXPECT_LT(worst, 1e-3);
        }
    }
}

// Sidebands at carrier +- modulator with the Bessel ratio of the index; the pitch stays the carrier's.
TEST_F(QXPhaseDistortionOscillatorPMTest, SineModulatorAddsSidebandsAtCarrierPitch) {
    constexpr float kRowAmount = 0.1f;  // cycles per unit of modulator
    for (float amount : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(testing::Message() << "pmAmount " << amount);
        auto osc = makeCarrier(kRowAmount);
        osc->pmAmount = amount;
        const std::vector<float> out = renderModulated(*osc, 16384);
        ASSERT_TRUE(allFinite(out));
        const double beta = 2.0 * M_PI * kRowAmount * amount;
        const double carrier = harmonic(out, kPhaseDistortionOscillatorRate, kCarrier);
        const double lower = harmonic(out, kPhaseDistortionOscillatorRate, kCarrier - kModulator) / carrier;
        const double upper = harmonic(out, kPhaseDistortionOscillatorRate, kCarrier + kModulator) / carrier;
        const double expected = std::cyl_bessel_j(1.0, beta) / std::cyl_bessel_j(0.0, beta);
        EXPECT_NEAR(lower, expected, 0.01);
        EXPECT_NEAR(upper, expected, 0.01);
        if (amount == 0.0f) {
            EXPECT_LT(lower + upper, 1e-4);
        } else {
            EXPECT_GT(lower, 0.1);
        }
        EXPECT_NEAR(testing_signal::peakFrequency(out, kPhaseDistortionOscillatorRate, 500.0, 1500.0), kCarrier, 1.0);
        EXPECT_NEAR(zeroCrossingFrequency(out, kPhaseDistortionOscillatorRate), kCarrier, 0.5);
        EXPECT_NEAR(osc->frequency, kCarrier, 1e-3);
    }
}

// Modulation routed to pmAmount adds to its value, and the bright and resonant shapes take the
// sidebands too without leaving their range.
TEST_F(QXPhaseDistortionOscillatorPMTest, ModulatedAmountAndEveryShapeTakeTheModulation) {
    for (int wave = 0; wave <= 4; ++wave) {
        SCOPED_TRACE(testing::Message() << "wave " << wave);
        auto modulated = makeCarrier(0.1f, wave, 0.5f);
        modulated->pmAmount = 0.0f;
        std::fill_n(matrix.destinationBuffers[modulated->pmAmount.address], 4096, 1.0f);
        const std::vector<float> withPm = renderModulated(*modulated, 16384);
        std::fill_n(matrix.destinationBuffers[modulated->pmAmount.address], 4096, 0.0f);
        auto plain = phaseDistortionOscillatorMakeOsc();
        plain->oscWave = static_cast<float>(wave);
        plain->oscFreq = static_cast<float>(kCarrier);
        plain->brightness = 0.5f;
        const std::vector<float> without = phaseDistortionOscillatorRender(*plain, 16384);

        ASSERT_TRUE(allFinite(withPm));
        EXPECT_LE(testing_signal::peak(withPm), 1.0f);
        const double sideband = harmonic(withPm, kPhaseDistortionOscillatorRate, kCarrier + kModulator);
        EXPECT_GT(sideband, 0.1 * harmonic(withPm, kPhaseDistortionOscillatorRate, kCarrier));
        EXPECT_LT(harmonic(without, kPhaseDistortionOscillatorRate, kCarrier + kModulator), sideband * 0.01);
    }
}

// Mended: a non-finite phase-modulation input counts as 0; a huge finite one wraps.
TEST_F(QXPhaseDistortionOscillatorPMTest, NonFiniteInputCountsAsZero) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float modulation, amountModulation; bool readsAsZero; };
    const Case cases[] = {{nan, 0.0f, true},   {inf, 0.0f, true},     {-inf, 0.0f, true},   {0.0f, inf, true},
                          {0.5f, nan, true},   {1e30f, 1e30f, true},  {3e38f, 0.0f, false}};
    for (const Case& c : cases) {
        for (int wave = 0; wave <= 5; ++wave) {
            SCOPED_TRACE(testing::Message() << "wave " << wave << " " << c.modulation << " x " << c.amountModulation);
            auto osc = phaseDistortionOscillatorMakeOsc();
            auto plain = phaseDistortionOscillatorMakeOsc();
            osc->setModMatrix(&matrix, false, false);
            for (auto* o : {osc.get(), plain.get()}) {
                o->oscWave = static_cast<float>(wave);
                o->oscFreq = 220.0f;
            }
            std::fill_n(matrix.destinationBuffers[osc->oscPhaseModulation.address], 4096, c.modulation);
            std::fill_n(matrix.destinationBuffers[osc->pmAmount.address], 4096, c.amountModulation);
            osc->runGenerator(4096, 120.0f);
            const float* out = matrix.sourceBuffers[osc->leftSourceIndex];
            ASSERT_TRUE(allFinite(out, 4096));
            const std::vector<float> reference = phaseDistortionOscillatorRender(*plain, 4096, 4096);
            EXPECT_EQ(osc->mainPhase, plain->mainPhase);
            if (c.readsAsZero) {
                EXPECT_TRUE(std::equal(out, out + 4096, reference.begin()));
            }
            std::fill_n(matrix.destinationBuffers[osc->oscPhaseModulation.address], 4096, 0.0f);
            std::fill_n(matrix.destinationBuffers[osc->pmAmount.address], 4096, 0.0f);
        }
    }
}

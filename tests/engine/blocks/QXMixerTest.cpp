#include "engine/blocks/QXMixer.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/VectorOps.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 4096;
constexpr float kMixerRate = 44100.0f;
constexpr double kMixerPi = 3.14159265358979323846;

// A four-input mixer attached to a fresh matrix; inputs and modulation are routed to it by
// writing its parameters' destination buffers, as the matrix's rows would.
struct QXMixerTest : testing::Test {
    QXMixerTest()
        : matrix(std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize)), mixer(kMixerRate, 512, &counter, 4) {
        mixer.setModMatrix(matrix.get());
        for (int k = 0; k < 4; ++k) mixer.levels[k] = 1.0f;
    }

    float* routed(const QXDSPParameter& p) { return matrix->destinationBuffers[p.address]; }
    float* input(int n) { return routed(mixer.inputs[n - 1]); }
    const float* left() { return matrix->sourceBuffers[mixer.leftSourceIndex]; }
    const float* right() { return matrix->sourceBuffers[mixer.rightSourceIndex]; }
    void set(std::vector<QXDSPParameter>& list, int n, float value) { list[n - 1] = value; }

    void sine(int n, double hz) {
        for (int i = 0; i < kFrames; ++i)
            input(n)[i] = static_cast<float>(0.5 * std::sin(2.0 * kMixerPi * hz * i / static_cast<double>(kMixerRate)));
    }

    int counter = 100;
    std::unique_ptr<QXDSPModMatrix> matrix;
    QXMixer mixer;
};

}  // namespace

TEST_F(QXMixerTest, RegistersInputLevelPanAndModeOfEachInputInTurn) {
    EXPECT_EQ(counter, 116);
    EXPECT_EQ(mixer.numberOfInputs(), 4);
    const std::vector<QXDSPParameter*>& list = mixer.parameters();
    ASSERT_EQ(list.size(), 16u);
    for (int n = 1; n <= 4; ++n) {
        const std::string s = std::to_string(n);
        const int base = 100 + 4 * (n - 1);
        struct Expected {
            const QXDSPParameter* parameter;
            std::string identifier, name;
            float minimum, maximum, value;
            QXDSPParameterUnit unit;
            std::vector<std::string> valueNames;
        };
        const std::size_t k = static_cast<std::size_t>(n - 1);
        const Expected table[] = {
            {&mixer.inputs[k], "input" + s, "Input" + s, -1, 1, 0, QXDSPParameterUnit::SampleFrames, {}},
            {&mixer.levels[k], "level" + s, "Level " + s, 0, 1, 0.75f, QXDSPParameterUnit::Generic, {}},
            {&mixer.pans[k], "pan" + s, "Pan " + s, -1, 1, 0, QXDSPParameterUnit::Generic, {}},
            {&mixer.modes[k], "mode" + s, "Mode " + s, 0, 2, 0, QXDSPParameterUnit::Indexed, {"AND", "OR", "XOR"}}};
        for (int j = 0; j < 4; ++j) {
            const Expected& e = table[j];
            SCOPED_TRACE(e.identifier);
            const QXDSPParameter* p = list[base - 100 + j];
            EXPECT_EQ(p, e.parameter) << "addresses run input, level, pan, mode per input";
            EXPECT_EQ(p->address, base + j);
            EXPECT_EQ(p->identifier, e.identifier);
            EXPECT_EQ(p->name, e.name);
            EXPECT_EQ(p->minimum, e.minimum);
            EXPECT_EQ(p->maximum, e.maximum);
            EXPECT_EQ(p->unit, e.unit);
            EXPECT_EQ(p->valueNames, e.valueNames);
        }
    }
    int other = 0;
    QXMixer fresh(kMixerRate, 512, &other, 2);
    EXPECT_EQ(fresh.levels[1].value, 0.75f);
    EXPECT_EQ(other, 8);

    // two private sources, left then right
    EXPECT_EQ(mixer.leftSourceIndex, 11);
    EXPECT_EQ(mixer.rightSourceIndex, 12);
    EXPECT_EQ(mixer.sourceIndex, 11);
    EXPECT_EQ(matrix->getNumPublicSources(), 8);
}

TEST_F(QXMixerTest, LevelAndPanSetEachSidesGainAtConstantPower) {
    struct Case {
        float pan, level, left, right;
    };
    for (const Case c : {Case{0, 1, 0.7071068f, 0.7071068f}, Case{-1, 1, 1, 0}, Case{1, 1, 0, 1},
                         Case{0, 0.75f, 0.5303301f, 0.5303301f}, Case{-0.5f, 0.5f, 0.4619398f, 0.1913417f}}) {
        SCOPED_TRACE(testing::Message() << c.pan << " " << c.level);
        set(mixer.pans, 2, c.pan);
        set(mixer.levels, 2, c.level);
        plat::vfill(1.0f, input(2), kFrames);
        mixer.runMixer(kFrames);
        EXPECT_NEAR(left()[0], c.left, 1e-6f);
        EXPECT_NEAR(right()[0], c.right, 1e-6f);
        EXPECT_NEAR(left()[kFrames - 1], c.left, 1e-6f);
        EXPECT_NEAR(right()[kFrames - 1], c.right, 1e-6f);
    }
}

TEST_F(QXMixerTest, HardPannedInputsLandOnTheirOwnSides) {
    set(mixer.pans, 1, -1.0f);
    set(mixer.pans, 3, 1.0f);
    sine(1, 441.0);
    sine(3, 1323.0);
    mixer.runMixer(kFrames);
    EXPECT_NEAR(testing_signal::peakFrequency(left(), kFrames, kMixerRate), 441.0, 2.0);
    EXPECT_NEAR(testing_signal::peakFrequency(right(), kFrames, kMixerRate), 1323.0, 2.0);
    EXPECT_LT(testing_signal::magnitudeAt(left(), kFrames, kMixerRate, 1323.0),
              1e-3 * testing_signal::magnitudeAt(right(), kFrames, kMixerRate, 1323.0));
    EXPECT_LT(testing_signal::magnitudeAt(right(), kFrames, kMixerRate, 441.0),
              1e-3 * testing_signal::magnitudeAt(left(), kFrames, kMixerRate, 441.0));
    EXPECT_NEAR(testing_signal::rms(left(), kFrames), testing_signal::rms(right(), kFrames), 1e-3) << "balanced";
}

TEST_F(QXMixerTest, ModesCombineInAscendingOrderOnTheLeftSumOnly) {
    struct Case {
        int mode1, mode2;
        float left, right;
    };
    const float g = 0.7071068f;  // centre gain at level 1
    // input 1 carries 0.5, input 2 carries 0.25
    for (const Case c : {Case{0, 0, 0.75f * g, 0.75f * g}, Case{0, 1, 0.5f * g - 0.25f, 0.5f * g},
                         Case{0, 2, 0.5f * g * 0.25f, 0.5f * g}, Case{2, 0, 0.25f * g, 0.25f * g},
                         Case{1, 0, -0.5f + 0.25f * g, 0.25f * g}, Case{0, 3, 0.5f * g, 0.5f * g},
                         Case{0, -1, 0.5f * g, 0.5f * g}}) {
        SCOPED_TRACE(testing::Message() << c.mode1 << " " << c.mode2);
        set(mixer.modes, 1, static_cast<float>(c.mode1));
        set(mixer.modes, 2, static_cast<float>(c.mode2));
        plat::vfill(0.5f, input(1), kFrames);
        plat::vfill(0.25f, input(2), kFrames);
        mixer.runMixer(kFrames);
        EXPECT_NEAR(left()[100], c.left, 1e-6f);
        EXPECT_NEAR(right()[100], c.right, 1e-6f);
    }
    // modes are read rounded: 1.6 multiplies
    set(mixer.modes, 1, 0.0f);
    set(mixer.modes, 2, 1.6f);
    mixer.runMixer(kFrames);
    EXPECT_NEAR(left()[0], 0.5f * g * 0.25f, 1e-6f);
}

TEST_F(QXMixerTest, LevelAndPanModulationActPerFrame) {
    set(mixer.levels, 1, 0.5f);
    plat::vfill(1.0f, input(1), kFrames);
    float* levelMod = routed(mixer.levels[0]);
    float* panMod = routed(mixer.pans[0]);
    for (int i = 0; i < kFrames; ++i) {
        levelMod[i] = 0.5f * static_cast<float>(i) / kFrames;        // level 0.5 .. 1
        panMod[i] = -1.0f + 2.0f * static_cast<float>(i) / kFrames;  // pan -1 .. 1
    }
    mixer.runMixer(kFrames);
    for (const int i : {0, 1024, 2048, 3000, kFrames - 1}) {
        SCOPED_TRACE(i);
        const double level = 0.5 + 0.5 * i / static_cast<double>(kFrames);
        const double a = (1.0 + (-1.0 + 2.0 * i / static_cast<double>(kFrames))) * kMixerPi / 4.0;
        EXPECT_NEAR(left()[i], level * std::cos(a), 1e-5);
        EXPECT_NEAR(right()[i], level * std::sin(a), 1e-5);
    }
}

TEST_F(QXMixerTest, RendersFullBlocksWithoutAllocatingAndOverwritesItsOutputs) {
    for (int n = 1; n <= 4; ++n) sine(n, 200.0 * n);
    set(mixer.modes, 3, 1.0f);
    set(mixer.modes, 4, 2.0f);
    std::uint64_t allocations = 0;
    {
        testing_alloc::AllocationScope scope;
        for (int b = 0; b < 4; ++b) mixer.runMixer(kFrames);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(testing_signal::allFinite(left(), kFrames));
    EXPECT_GT(testing_signal::rms(left(), kFrames), 0.0);

    // the outputs are written, not added: a silent block leaves silence
    for (int n = 1; n <= 4; ++n) plat::vclr(input(n), kFrames);
    mixer.runMixer(kFrames);
    EXPECT_TRUE(testing_signal::allZero(left(), kFrames));
    EXPECT_TRUE(testing_signal::allZero(right(), kFrames));

    // a longer block is cut to the buffers' length; the five-argument form does nothing
    mixer.runMixer(6000);
    std::vector<float> a(64, 1.0f), out(64, 3.0f);
    mixer.runMixer(a.data(), a.data(), out.data(), out.data(), 64);
    EXPECT_EQ(out[0], 3.0f);

    // without a matrix, or without inputs, nothing breaks
    int base = 0;
    QXMixer detached(kMixerRate, 512, &base, 2);
    detached.runMixer(kFrames);
    QXMixer empty(kMixerRate, 512, &base, 0);
    EXPECT_EQ(empty.numberOfInputs(), 0);
    empty.setModMatrix(matrix.get());
    empty.runMixer(kFrames);
    const float* emptyLeft = matrix->sourceBuffers[empty.leftSourceIndex];
    EXPECT_TRUE(testing_signal::allZero(emptyLeft, kFrames));
}

// A short block reads every frame of its input and pan: an input silent but for its last frame
// adds that frame, and a pan that moves only at its last frame pans that frame apart.
// The modes are kept between calls while no parameter is written: a change between short calls
// acts from the next call on.
TEST_F(QXMixerTest, AModeChangedBetweenShortCallsActsFromTheNextCall) {
    const float g = 0.7071068f;  // centre gain at level 1
    struct Step {
        float mode2;
        float left, right;  // input 1 carries 0.5, input 2 carries 0.25
    };
    const float add = 0.75f * g, subtract = 0.5f * g - 0.25f, multiply = 0.5f * g * 0.25f, alone = 0.5f * g;
    // modes are read rounded: 1.4 and 0.6 subtract, 0.4 adds
    const Step steps[] = {{0.0f, add, add},           {1.0f, subtract, alone}, {1.0f, subtract, alone},
                          {2.0f, multiply, alone},    {0.0f, add, add},        {1.4f, subtract, alone},
                          {0.6f, subtract, alone},    {0.4f, add, add}};
    for (const int frames : {1, 13, 16}) {
        SCOPED_TRACE(frames);
        plat::vfill(0.5f, input(1), frames);
        plat::vfill(0.25f, input(2), frames);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.mode2);
            set(mixer.modes, 2, step.mode2);
            mixer.runMixer(frames);
            EXPECT_NEAR(left()[0], step.left, 1e-6f);
            EXPECT_NEAR(left()[frames - 1], step.left, 1e-6f);
            EXPECT_NEAR(right()[frames - 1], step.right, 1e-6f);
        }
        set(mixer.modes, 2, 0.0f);
        mixer.runMixer(frames);
    }
}

TEST_F(QXMixerTest, ALevelOrPanChangedBetweenShortCallsActsFromTheNextCall) {
    struct Step {
        float level, pan;
    };
    const Step steps[] = {{1.0f, 0.0f},  {0.5f, 0.0f}, {0.5f, 0.0f}, {0.5f, -1.0f},
                          {0.25f, 0.5f}, {1.0f, 1.0f}, {0.0f, 0.3f}, {0.75f, -0.25f}};
    for (const int frames : {1, 13, 16}) {
        SCOPED_TRACE(frames);
        plat::vfill(0.5f, input(1), frames);
        for (const Step& step : steps) {
            SCOPED_TRACE(testing::Message() << "level " << step.level << ", pan " << step.pan);
            set(mixer.levels, 1, step.level);
            set(mixer.pans, 1, step.pan);
            mixer.runMixer(frames);
            const double angle = (step.pan + 1.0) * kMixerPi / 4.0;
            EXPECT_NEAR(left()[0], 0.5 * step.level * std::cos(angle), 1e-6);
            EXPECT_NEAR(left()[frames - 1], 0.5 * step.level * std::cos(angle), 1e-6);
            EXPECT_NEAR(right()[frames - 1], 0.5 * step.level * std::sin(angle), 1e-6);
        }
    }
}

// A silent input is looked at once per call: one that sounds in the next call is added again.
// The others subtract their silence, so the one that adds is the only one looked at.
TEST_F(QXMixerTest, AnInputSilentInOneShortCallAddsInTheNext) {
    const float g = 0.7071068f;  // centre gain at level 1
    for (const int frames : {1, 13, 16}) {
        for (int n = 1; n <= 4; ++n) {
            SCOPED_TRACE(testing::Message() << frames << " frames, input " << n);
            for (int k = 1; k <= 4; ++k) {
                plat::vclr(input(k), frames);
                set(mixer.modes, k, k == n ? 0.0f : 1.0f);
            }
            mixer.runMixer(frames);
            EXPECT_EQ(left()[frames - 1], 0.0f);
            plat::vfill(0.5f, input(n), frames);
            mixer.runMixer(frames);
            EXPECT_NEAR(left()[0], 0.5f * g, 1e-6f);
            EXPECT_NEAR(right()[frames - 1], 0.5f * g, 1e-6f);
        }
    }
}

TEST_F(QXMixerTest, ShortBlocksFollowAnInputOrAPanThatMovesAtTheirLastFrame) {
    const float g = 0.7071068f;  // centre gain at level 1
    struct Case {
        int frames;
        float input, pan;  // at every frame but the last
        float lastLeft, lastRight, firstLeft;
    };
    for (const Case c : {Case{16, 0.0f, 0.0f, g, g, 0.0f}, Case{16, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f},
                         Case{12, 0.0f, 0.0f, g, g, 0.0f}, Case{12, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " " << c.input << " " << c.pan);
        // the last frame carries 1 at the centre; the pan of the others is modulated to the right
        float* const in = input(1);
        float* const pan = routed(mixer.pans[0]);
        plat::vfill(c.input, in, c.frames - 1);
        in[c.frames - 1] = 1.0f;
        plat::vfill(c.pan, pan, c.frames - 1);
        pan[c.frames - 1] = c.pan == 0.0f ? 0.0f : -1.0f;
        mixer.runMixer(c.frames);
        EXPECT_NEAR(left()[c.frames - 1], c.lastLeft, 1e-6f);
        EXPECT_NEAR(right()[c.frames - 1], c.lastRight, 1e-6f);
        EXPECT_NEAR(left()[0], c.firstLeft, 1e-6f);
    }
}

// The mixer keeps the matrix's buffers it looked up until the matrix moves them: after a move it
// reads its inputs and writes its sums where they now are.
TEST_F(QXMixerTest, ReadsAndWritesTheMatrixBuffersWhereAMoveLeavesThem) {
    plat::vfill(0.5f, input(1), 64);
    mixer.runMixer(64);
    const float gain = static_cast<float>(std::cos(kMixerPi / 4.0));
    ASSERT_NEAR(left()[0], 0.5f * gain, 1e-6f);

    matrix->prepareBuffers(64);  // every buffer laid out anew, cleared
    plat::vfill(0.25f, input(1), 64);
    plat::vfill(-0.5f, routed(mixer.pans[0]), 64);
    mixer.runMixer(64);
    const float l = static_cast<float>(std::cos(kMixerPi / 8.0)), r = static_cast<float>(std::sin(kMixerPi / 8.0));
    for (int i = 0; i < 64; ++i) {
        ASSERT_NEAR(left()[i], 0.25f * l, 1e-6f) << i;
        ASSERT_NEAR(right()[i], 0.25f * r, 1e-6f) << i;
    }
}

// The mixer takes the usual call with the settings, buffers and pan gains it keeps, and hands an
// input it cannot take that way on to the full steps: each call of a sequence whose inputs fall
// silent, sweep their pan, move it, subtract or come in a length not of whole groups of eight
// matches a fresh mixer's same call, bit for bit. The fresh mixers run first: a parameter write
// anywhere makes the next call read the settings again.
TEST_F(QXMixerTest, KeptCallsMatchAFreshMixerAsInputsChangeHowTheyMix) {
    enum Input { Add, Silent, Swept, Panned, Subtract };
    struct Step {
        int frames;
        Input inputs[4];
    };
    const Step steps[] = {{16, {Add, Add, Silent, Silent}},       {16, {Add, Add, Silent, Silent}},
                          {16, {Add, Swept, Silent, Silent}},     {16, {Add, Add, Silent, Subtract}},
                          {16, {Add, Add, Silent, Subtract}},     {16, {Silent, Panned, Add, Add}},
                          {16, {Silent, Add, Add, Add}},          {16, {Silent, Panned, Add, Add}},
                          {12, {Add, Add, Add, Add}},             {16, {Add, Add, Add, Add}},
                          {16, {Silent, Silent, Silent, Silent}}, {16, {Subtract, Add, Add, Add}},
                          {16, {Subtract, Add, Add, Add}},        {64, {Add, Panned, Swept, Add}},
                          {64, {Add, Add, Swept, Add}}};
    // a step's settings and buffers; parameters written only where they change
    const auto run = [](QXMixer& m, QXDSPModMatrix& matrixOf, const Step& step) {
        for (std::size_t k = 0; k < 4; ++k) {
            const Input how = step.inputs[k];
            const float level = 0.5f + 0.125f * static_cast<float>(k), mode = how == Subtract ? 1.0f : 0.0f;
            if (m.levels[k].value != level) m.levels[k] = level;
            if (m.modes[k].value != mode) m.modes[k] = mode;
            float* const in = matrixOf.destinationBuffers[m.inputs[k].address];
            float* const pan = matrixOf.destinationBuffers[m.pans[k].address];
            float* const levelMod = matrixOf.destinationBuffers[m.levels[k].address];
            for (int i = 0; i < step.frames; ++i) {
                in[i] = how == Silent ? 0.0f : 0.5f * std::sin(0.3f * static_cast<float>(i + 7 * static_cast<int>(k)));
                pan[i] = how == Swept ? -0.5f + 0.05f * static_cast<float>(i) : how == Panned ? 0.375f : -0.125f;
                levelMod[i] = 0.01f * static_cast<float>(i % 5);
            }
        }
        m.runMixer(step.frames);
    };
    std::vector<std::vector<float>> made;
    auto freshMatrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
    for (const Step& step : steps) {
        int base = 100;
        QXMixer fresh(kMixerRate, 512, &base, 4);
        fresh.setModMatrix(freshMatrix.get());
        run(fresh, *freshMatrix, step);
        for (const std::int32_t source : {fresh.leftSourceIndex, fresh.rightSourceIndex})
            made.emplace_back(freshMatrix->sourceBuffers[source], freshMatrix->sourceBuffers[source] + step.frames);
    }
    for (std::size_t s = 0; s < std::size(steps); ++s) {
        SCOPED_TRACE(s);
        run(mixer, *matrix, steps[s]);
        for (const std::size_t side : {0u, 1u}) {
            const float* const kept = matrix->sourceBuffers[side == 0 ? mixer.leftSourceIndex : mixer.rightSourceIndex];
            const std::vector<float>& fresh = made[2 * s + side];
            for (int i = 0; i < steps[s].frames; ++i)
                ASSERT_TRUE(plat::sameBits(kept[i], fresh[static_cast<std::size_t>(i)])) << side << " " << i;
        }
    }
}

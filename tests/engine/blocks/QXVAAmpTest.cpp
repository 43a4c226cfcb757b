/*
 * Runs the amplifier against a real modulation matrix and checks its gains, panning and use of
 * shared buffers. Inputs and modulation are placed in the matrix's destination buffers, one for
 * each parameter address. The mono form writes its result to a matrix source buffer, while the
 * stereo forms add into buffers given by the caller. The amplifier also writes into the matrix
 * buffers it reads, leaving scaled inputs and the final volume gain there, so tests refill or
 * clear them before the next call.
 */
#include "engine/blocks/QXVAAmp.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/VectorOps.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// Also the length of the matrix buffers, which the test with 6000 frames relies on when it expects
// nothing past this index.
constexpr int kVAAmpFrames = 4096;
constexpr float kVAAmpRate = 48000.0f;
constexpr double kVAAmpPi = 3.14159265358979323846;

// An amplifier attached to a fresh matrix, with helpers to route audio and modulation to it the
// way the matrix's rows would, by writing its parameters' destination buffers.
struct QXVAAmpTest : testing::Test {
    QXVAAmpTest() : matrix(std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize)), amp(kVAAmpRate, &counter) {
        amp.setModMatrix(matrix.get());
    }

    // Looks the buffer up on each call instead of keeping a pointer, because the matrix can lay
    // its buffers out anew.
    float* routed(const QXDSPParameter& p) { return matrix->destinationBuffers[p.address]; }
    // The buffer where the mono form leaves its result.
    const float* output() { return matrix->sourceBuffers[amp.sourceIndex]; }

    void sine(const QXDSPParameter& p, double hz, float amplitude = 0.5f) {
        float* b = routed(p);
        for (int i = 0; i < kVAAmpFrames; ++i)
            b[i] = amplitude * static_cast<float>(std::sin(2.0 * kVAAmpPi * hz * i / static_cast<double>(kVAAmpRate)));
    }

    // Members are built in this order, so the counter already holds 20 when amp takes its
    // addresses from it. On the way out amp is destroyed before the matrix it points to.
    int counter = 20;
    std::unique_ptr<QXDSPModMatrix> matrix;
    QXVAAmp amp;
    std::vector<float> left = std::vector<float>(kVAAmpFrames, 0.0f);
    std::vector<float> right = std::vector<float>(kVAAmpFrames, 0.0f);
};

}  // namespace

TEST_F(QXVAAmpTest, RegistersSixParametersAtConsecutiveAddressesAndOnePrivateSource) {
    struct Expected {
        const char* identifier;
        const char* name;
        float minimum, maximum, value;
        QXDSPParameterUnit unit;
    };
    const Expected table[] = {{"volume", "Volume", 0, 100, 100, QXDSPParameterUnit::Percent},
                              {"volumeR", "VolumeR", 0, 100, 100, QXDSPParameterUnit::Percent},
                              {"max", "Max Volume", 0, 1, 1, QXDSPParameterUnit::Generic},
                              {"pan", "Pan", -1, 1, 0, QXDSPParameterUnit::Generic},
                              {"input", "Input", -1, 1, 0, QXDSPParameterUnit::SampleFrames},
                              {"input2", "Input", -1, 1, 0, QXDSPParameterUnit::SampleFrames}};
    // Six parameters move the counter from 20 to 26, so the next block built with it starts at a
    // free address.
    EXPECT_EQ(counter, 26);
    const std::vector<QXDSPParameter*>& list = amp.parameters();
    ASSERT_EQ(list.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const Expected& e = table[i];
        SCOPED_TRACE(e.identifier);
        EXPECT_EQ(list[i]->identifier, e.identifier);
        EXPECT_EQ(list[i]->name, e.name);
        EXPECT_EQ(list[i]->address, 20 + static_cast<int>(i));
        EXPECT_EQ(list[i]->minimum, e.minimum);
        EXPECT_EQ(list[i]->maximum, e.maximum);
        EXPECT_EQ(list[i]->value, e.value);
        EXPECT_EQ(list[i]->unit, e.unit);
        EXPECT_TRUE(list[i]->valueNames.empty());
    }
    // The list points at the amplifier's own members, not at copies, so a value set through either
    // is seen by both.
    EXPECT_EQ(list[0], &amp.volume);
    EXPECT_EQ(list[5], &amp.input2);
    EXPECT_FALSE(amp.separateRightVolume);
    EXPECT_FALSE(amp.stereoThrough);

    // The first source registered on a fresh matrix gets index 11. The mono test below writes to
    // that buffer by number.
    EXPECT_EQ(amp.sourceIndex, 11);
    ASSERT_NE(output(), nullptr);
    EXPECT_EQ(matrix->getNumPublicSources(), 8) << "the amplifier's source is not public";
}

TEST_F(QXVAAmpTest, MonoWritesTheInputTimesMaxAndVolumeIntoItsSource) {
    struct Case {
        float max, maxMod, volume, volumeMod, gain;
    };
    // The gain is (max + maxMod) × (volume / 100 + volumeMod). In the third case that is (0.5 +
    // 0.25) × (0 + 0.5) = 0.375, so volume modulation works on the 0 to 1 scale and not in
    // percent.
    for (const Case c : {Case{1, 0, 100, 0, 1}, Case{1, 0, 50, 0, 0.5f}, Case{0.5f, 0.25f, 0, 0.5f, 0.375f},
                         Case{0, 0, 100, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.max << " " << c.maxMod << " " << c.volume << " " << c.volumeMod);
        amp.max = c.max;
        amp.volume = c.volume;
        sine(amp.input, 440.0);
        // The input is copied first because runAmp scales it in place, and the expected output is
        // worked out from the unscaled values.
        const std::vector<float> in(routed(amp.input), routed(amp.input) + kVAAmpFrames);
        plat::vfill(c.maxMod, routed(amp.max), kVAAmpFrames);
        plat::vfill(c.volumeMod, routed(amp.volume), kVAAmpFrames);
        // Filling the source with 9 beforehand shows that the mono form overwrites its output,
        // unlike the stereo forms, which add.
        std::vector<float> garbage(kVAAmpFrames, 9.0f);
        plat::vcopy(garbage.data(), matrix->sourceBuffers[11], kVAAmpFrames);

        amp.runAmp(kVAAmpFrames, 120.0f);
        for (int i = 0; i < kVAAmpFrames; ++i) ASSERT_NEAR(output()[i], in[i] * c.gain, 1e-6f) << i;
        // the matrix keeps the scaled input and the final volume gain
        EXPECT_NEAR(routed(amp.input)[100], in[100] * (c.max + c.maxMod), 1e-6f);
        EXPECT_FLOAT_EQ(routed(amp.volume)[kVAAmpFrames - 1], c.volume / 100.0f + c.volumeMod);
    }
}

TEST_F(QXVAAmpTest, StereoPansInputOneAtConstantPower) {
    for (const float pan : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(pan);
        amp.pan = pan;
        sine(amp.input, 1000.0);
        // A different frequency from input 1, so that any leak into the outputs can be picked out
        // of the spectrum.
        sine(amp.input2, 3000.0);  // unused by the pan stage
        const double in = testing_signal::rms(routed(amp.input), kVAAmpFrames);
        plat::vclr(routed(amp.volume), kVAAmpFrames);  // the amplifier leaves its gain there
        // The outputs must start at zero in each round, or the previous pan position would be
        // added to this one.
        plat::vclr(left.data(), kVAAmpFrames);
        plat::vclr(right.data(), kVAAmpFrames);
        amp.runAmp(left.data(), right.data(), kVAAmpFrames, 120.0f);

        // Maps pan −1, 0 and 1 to the angles 0, π/4 and π/2. Cosine and sine of one angle have
        // squares that sum to 1, which keeps the total power equal to that of the input.
        const double theta = (pan + 1.0) * kVAAmpPi / 4.0;
        const double l = testing_signal::rms(left), r = testing_signal::rms(right);
        EXPECT_NEAR(l / in, std::cos(theta), 1e-5);
        EXPECT_NEAR(r / in, std::sin(theta), 1e-5);
        EXPECT_NEAR(l * l + r * r, in * in, 1e-5 * in * in) << "constant power";
        EXPECT_LT(testing_signal::magnitudeAt(right.data(), kVAAmpFrames, kVAAmpRate, 3000.0),
                  1e-3 * testing_signal::magnitudeAt(routed(amp.input2), kVAAmpFrames, kVAAmpRate, 3000.0) + 1e-6)
            << "input 2 does not reach a panned output";
    }
    // pan 0: both gains are cos(pi/4)
    amp.pan = 0.0f;
    plat::vfill(1.0f, routed(amp.input), kVAAmpFrames);
    plat::vclr(routed(amp.volume), kVAAmpFrames);
    plat::vclr(left.data(), kVAAmpFrames);
    plat::vclr(right.data(), kVAAmpFrames);
    amp.runAmp(left.data(), right.data(), kVAAmpFrames, 120.0f);
    EXPECT_NEAR(left[0], 0.7071068f, 1e-6f);
    EXPECT_NEAR(right[kVAAmpFrames - 1], 0.7071068f, 1e-6f);
}

TEST_F(QXVAAmpTest, PanModulationIsReadAtTheFirstFrameOnly) {
    amp.pan = 1.0f;
    float* panMod = routed(amp.pan);
    // If later frames were read, pan would become 1 + 5 and end hard right, silencing the left
    // side that is checked at the last frame.
    plat::vfill(5.0f, panMod, kVAAmpFrames);
    panMod[0] = -1.0f;  // pan 1 - 1 = 0: centre for the whole block
    plat::vfill(1.0f, routed(amp.input), kVAAmpFrames);
    amp.runAmp(left.data(), right.data(), kVAAmpFrames, 120.0f);
    EXPECT_NEAR(testing_signal::rms(left), testing_signal::rms(right), 1e-6);
    EXPECT_NEAR(left[kVAAmpFrames - 1], 0.7071068f, 1e-6f);
}

TEST_F(QXVAAmpTest, StereoAddsIntoTheOutputsWithoutClearingThem) {
    amp.pan = -1.0f;
    plat::vfill(0.25f, routed(amp.input), kVAAmpFrames);
    plat::vfill(0.5f, left.data(), kVAAmpFrames);
    plat::vfill(0.5f, right.data(), kVAAmpFrames);
    // Hard left gives gains of 1 and 0, so the left side becomes 0.5 + 0.25 = 0.75 and the right
    // stays at 0.5.
    amp.runAmp(left.data(), right.data(), kVAAmpFrames, 120.0f);
    EXPECT_FLOAT_EQ(left[17], 0.75f);
    EXPECT_NEAR(right[17], 0.5f, 1e-7f);
}

TEST_F(QXVAAmpTest, StereoThroughAtTheCentrePassesBothInputsAndSeparateRightVolumeGatesTheRight) {
    struct Case {
        bool separate;
        float volumeRMod;
        float rightGain;  // of input 2; input 1 always gets the volume gain 0.5
    };
    // without a routing to "volumeR" the separate right channel is silent
    for (const Case c : {Case{false, 0.0f, 0.5f}, Case{true, 0.0f, 0.0f}, Case{true, 0.8f, 0.8f}}) {
        SCOPED_TRACE(testing::Message() << c.separate << " " << c.volumeRMod);
        // Each input now feeds its own side: input 1 the left, input 2 the right.
        amp.stereoThrough = true;
        amp.separateRightVolume = c.separate;
        amp.pan = 0.0f;  // the centre: no balance
        amp.volume = 50.0f;
        amp.volumeR = 100.0f;  // its value never counts, only its routing
        plat::vclr(routed(amp.volume), kVAAmpFrames);
        // The last case expects a right gain of 0.8 and not 1.8, which shows that the value of 100
        // set above adds nothing.
        plat::vfill(c.volumeRMod, routed(amp.volumeR), kVAAmpFrames);
        sine(amp.input, 500.0, 0.5f);
        sine(amp.input2, 2000.0, 0.5f);
        plat::vclr(left.data(), kVAAmpFrames);
        plat::vclr(right.data(), kVAAmpFrames);
        amp.runAmp(left.data(), right.data(), kVAAmpFrames, 120.0f);

        // The RMS level of a sine with amplitude 0.5, about 0.354.
        const double in = 0.5 / std::sqrt(2.0);
        EXPECT_NEAR(testing_signal::rms(left), 0.5 * in, 1e-3);
        EXPECT_NEAR(testing_signal::rms(right), c.rightGain * in, 1e-3);
        EXPECT_NEAR(testing_signal::peakFrequency(left, kVAAmpRate), 500.0, 2.0) << "left carries input 1";
        // A silent channel has no peak frequency to look for.
        if (c.rightGain > 0.0f) {
            EXPECT_NEAR(testing_signal::peakFrequency(right, kVAAmpRate), 2000.0, 2.0);
        }
    }
}

// Off the centre the pan balances the pair at constant power; the centre passes it untouched.
TEST_F(QXVAAmpTest, StereoThroughBalancesThePairByItsPan) {
    // The balance gains are √2 times the constant-power ones, which makes the centre 1 instead of
    // 0.707. At pan 0.5 the angle is 3π/8, giving about 0.541 on the left and 1.307 on the right.
    // The last case, pan 4, is out of range and must act like 1.
    const double r2 = std::sqrt(2.0);
    struct Case {
        float pan;
        double leftGain, rightGain;
    };
    for (const Case c : {Case{0.0f, 1.0, 1.0}, Case{-1.0f, r2, 0.0}, Case{1.0f, 0.0, r2},
                         Case{0.5f, r2 * std::cos(3 * kVAAmpPi / 8), r2 * std::sin(3 * kVAAmpPi / 8)},
                         Case{-0.5f, r2 * std::cos(kVAAmpPi / 8), r2 * std::sin(kVAAmpPi / 8)}, Case{4.0f, 0.0, r2}}) {
        SCOPED_TRACE(c.pan);
        amp.stereoThrough = true;
        amp.pan = c.pan;
        amp.volume = 100.0f;
        plat::vclr(routed(amp.volume), kVAAmpFrames);
        plat::vfill(0.25f, routed(amp.input), kVAAmpFrames);
        plat::vfill(0.5f, routed(amp.input2), kVAAmpFrames);
        plat::vclr(left.data(), kVAAmpFrames);
        plat::vclr(right.data(), kVAAmpFrames);
        amp.runAmp(left.data(), right.data(), kVAAmpFrames, 120.0f);
        EXPECT_NEAR(left[100], 0.25 * c.leftGain, 1e-6);
        EXPECT_NEAR(right[100], 0.5 * c.rightGain, 1e-6);
        if (c.pan == 0.0f) {
            // Tested for exact equality, since multiplying by a rounded √2·cos(π/4) could miss
            // 0.25 in the last bit.
            EXPECT_EQ(left[100], 0.25f) << "the centre is exact";
            EXPECT_EQ(right[100], 0.5f);
        }
    }
}

TEST_F(QXVAAmpTest, RendersFullBlocksWithoutAllocatingAndCutsLongerOnes) {
    sine(amp.input, 440.0);
    sine(amp.input2, 660.0);
    std::uint64_t allocations = 0;
    {
        // Counts allocations until the closing brace. The total is copied out inside the block and
        // checked after it, so that the test macros' own allocations stay out of the count.
        testing_alloc::AllocationScope scope;
        for (int i = 0; i < 4; ++i) {
            amp.runAmp(kVAAmpFrames, 120.0f);
            amp.runAmp(left.data(), right.data(), kVAAmpFrames, 120.0f);
        }
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(testing_signal::allFinite(left));

    // a block longer than the matrix buffers touches only their length of the caller's buffers
    std::vector<float> longLeft(6000, 0.0f), longRight(6000, 0.0f);
    plat::vfill(1.0f, routed(amp.input), kVAAmpFrames);
    amp.volume = 100.0f;
    plat::vclr(routed(amp.volume), kVAAmpFrames);
    // Asks for 6000 frames, but the matrix buffers hold 4096. Index 4095 must be the last one
    // written and the remaining 1904 must stay zero.
    amp.runAmp(longLeft.data(), longRight.data(), 6000, 120.0f);
    EXPECT_GT(longLeft[kVAAmpFrames - 1], 0.0f);
    EXPECT_TRUE(testing_signal::allZero(longLeft.data() + kVAAmpFrames, 6000 - kVAAmpFrames));

    // without a matrix every form does nothing
    int base = 0;
    // setModMatrix is not called on this one, so the mono form, the routed stereo form and the
    // form with explicit inputs must each return without writing.
    QXVAAmp detached(kVAAmpRate, &base);
    std::vector<float> in(64, 1.0f), out(64, 0.0f);
    detached.runAmp(kVAAmpFrames, 120.0f);
    detached.runAmp(out.data(), out.data(), 64, 120.0f);
    detached.runAmp(in.data(), nullptr, out.data(), nullptr, 64, 120.0f);
    EXPECT_TRUE(testing_signal::allZero(out));
}

// The amplifier writes the volume gain (and the scaled inputs) into matrix buffers and reports it,
// so a matrix pass that trusts what its last pass left at zero still clears them as a full pass
// does when only a switched-off routing feeds them.
TEST_F(QXVAAmpTest, ReportsItsWritesIntoTheMatrixBuffers) {
    matrix->setMatrixCore(std::make_shared<QXDSPModMatrix::modMatrixCore>());
    QXDSPParameter off;
    off.identifier = "depth";
    // Both rows below use this parameter as their depth. At 0 they are switched off, so a matrix
    // pass leaves their destinations at zero.
    off = 0.0f;
    for (const QXDSPParameter* p : {&amp.volume, &amp.input})
        ASSERT_NE(matrix->addRow(QXDSPModMatrix::kFirstRegisteredSource, p->address, &off, 1.0f, 0), nullptr);
    // A full pass comes first, so the matrix has a record of both destinations being zero for
    // rerunMatrix to rely on.
    matrix->runMatrix(64);
    sine(amp.input, 440.0);
    // The test wrote the input buffer itself here, so it must report the write just as the
    // amplifier does. Otherwise the matrix could go on taking that buffer for zero.
    matrix->destinationWritten(amp.input.address);
    amp.runAmp(64, 120.0f);
    // Without a gain left behind by runAmp the final check would pass with nothing to clear.
    ASSERT_NE(routed(amp.volume)[0], 0.0f);
    matrix->rerunMatrix(64);
    for (const QXDSPParameter* p : {&amp.volume, &amp.input})
        EXPECT_TRUE(testing_signal::allZero(routed(*p), 64)) << p->identifier;
}

// The amplifier keeps the matrix's buffers and whether a call's buffers lie apart between calls,
// and a routed call that took the single pass with its output gains: each call of a sequence that
// changes the caller's buffers, the right channel's mode, the pan, the length and where the matrix
// lays its buffers matches a fresh amplifier's same call, bit for bit.
TEST_F(QXVAAmpTest, KeptLookUpsFollowTheCallersBuffersAndTheMatrixsMoves) {
    // Serves the reference amplifiers. It goes through the same fills and layout changes as the
    // fixture's matrix, so a difference in output comes from what amp kept between calls.
    auto freshMatrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
    // The address shifts the phase, so each parameter gets its own signal while both matrices get
    // identical ones. It runs before every call because runAmp changes these buffers.
    const auto fill = [](QXDSPModMatrix& m, const QXVAAmp& a, int frames) {
        for (const QXDSPParameter* p : {&a.input, &a.input2, &a.max, &a.volume, &a.volumeR, &a.pan}) {
            float* b = m.destinationBuffers[p->address];
            for (int i = 0; i < frames; ++i) b[i] = 0.25f * std::sin(0.1f * static_cast<float>(i + p->address));
        }
    };
    // Apart passes the matrix inputs with separate outputs, while OverInput writes the left output
    // over input 1. The other three use the form that takes only outputs: SeparateRight also turns
    // on separateRightVolume, and Moved first changes the buffer layout.
    enum Call { Apart, OverInput, Routed, SeparateRight, Moved };
    struct Step {
        Call call;
        int frames;
        bool through;  // stereoThrough, else input 1 panned
        float pan;
    };
    // Repeated steps let the second call use what the first one kept. The steps after them change
    // one thing, such as the pan, or the length from 64 to 60 and back, so that a stale value
    // would show.
    const Step steps[] = {{Apart, 64, false, 0.0f},   {OverInput, 64, false, 0.0f}, {Routed, 64, true, 0.0f},
                          {Routed, 64, true, 0.0f},   {Routed, 64, true, 0.5f},     {Routed, 64, true, 0.5f},
                          {Routed, 64, true, -0.25f}, {Routed, 64, false, 0.3f},    {Routed, 64, false, 0.3f},
                          {Routed, 60, false, 0.3f},  {Routed, 64, false, 0.3f},    {SeparateRight, 64, true, 0.0f},
                          {SeparateRight, 64, true, 0.0f}, {Apart, 64, false, 0.0f}, {Routed, 64, false, 0.3f},
                          {Moved, 32, false, 0.0f},   {Routed, 32, false, 0.0f}};
    // the same output buffers throughout, so that a call may change only one of the caller's buffers
    std::vector<float> outs[2][2];
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        const int frames = step.frames;
        if (step.call == Moved) {
            const std::uint32_t layout = matrix->bufferLayout();
            matrix->prepareBuffers(frames);
            freshMatrix->prepareBuffers(frames);
            // If the layout number had not changed, this step would be an ordinary routed call and
            // would test nothing about moved buffers.
            ASSERT_NE(matrix->bufferLayout(), layout);
        }
        // Starting at 20 again gives each reference the same addresses as amp, so both read the
        // matching buffers of their matrices.
        int base = 20;
        QXVAAmp fresh(kVAAmpRate, &base);
        fresh.setModMatrix(freshMatrix.get());
        amp.separateRightVolume = fresh.separateRightVolume = step.call == SeparateRight;
        amp.stereoThrough = fresh.stereoThrough = step.through;
        amp.pan = step.pan;
        fresh.pan = step.pan;
        for (int k = 0; k < 2; ++k) {
            QXDSPModMatrix& m = k == 0 ? *matrix : *freshMatrix;
            QXVAAmp& a = k == 0 ? amp : fresh;
            fill(m, a, frames);
            // From the second step on the size is already 64, so the storage and its address stay
            // put, as the kept look-ups need for this test to mean anything.
            outs[k][0].resize(64);
            outs[k][1].resize(64);
            // Both sides are refilled because the stereo forms add to them, and with different
            // values so that swapped sides would be noticed.
            std::fill(outs[k][0].begin(), outs[k][0].end(), 0.5f);
            std::fill(outs[k][1].begin(), outs[k][1].end(), -0.5f);
            // Fetched anew in each step, since prepareBuffers may have moved the buffers.
            float* const in1 = m.destinationBuffers[a.input.address];
            float* const in2 = m.destinationBuffers[a.input2.address];
            if (step.call == OverInput) {
                a.runAmp(in1, in2, in1, outs[k][1].data(), frames, 120.0f);
                // The left result lies in the matrix's own buffer here, so it is copied to where
                // the comparison below reads it.
                std::copy(in1, in1 + frames, outs[k][0].begin());
            } else if (step.call == Apart) {
                a.runAmp(in1, in2, outs[k][0].data(), outs[k][1].data(), frames, 120.0f);
            } else {
                a.runAmp(outs[k][0].data(), outs[k][1].data(), frames, 120.0f);
            }
        }
        // Compares only the frames that were rendered. Comparing bits is stricter than ==, which
        // takes 0.0 and −0.0 for equal.
        for (int side = 0; side < 2; ++side)
            for (int i = 0; i < frames; ++i)
                ASSERT_TRUE(plat::sameBits(outs[0][side][i], outs[1][side][i])) << side << " " << i;
    }
}

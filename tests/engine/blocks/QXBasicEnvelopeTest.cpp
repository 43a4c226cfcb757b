/*
 * Renders an envelope in its ADSR and AD forms and checks the frames, the stages and the callbacks
 * that come out. A probe holds the envelope together with an event log: a gate change through the
 * probe empties the log, and rendering one frame per call lets a callback be logged with the frame
 * it ran on. Expected stage lengths are attack + 0.001 s and decay or release + 0.0001 s, times
 * the sample rate. Later tests compare whole blocks and the modulation-matrix path with references
 * rendered another way, by exact equality, so even a changed rounding order fails them.
 */
#include "engine/blocks/QXBasicEnvelope.h"

#include "engine/blocks/EnvelopeRoutines.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/alloc/CountingAllocator.h"
#include "platform/dsp/VectorOps.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Frames (counted from the last gate change) at which each callback ran.
struct BasicEnvelopeEvents {
    int frame = 0;
    std::vector<int> triggers, rises, completes;
};

// An envelope whose callbacks log into events, rendered one frame at a time so each callback
// can be placed on its frame.
struct BasicEnvelopeProbe {
    explicit BasicEnvelopeProbe(float rate = 44100.0f) : env(rate, 4096, &counter) {
        // The envelope is given a raw pointer into this probe, so a probe that was copied or moved
        // would go on logging into the old object's events. The tests build each probe in place.
        env.callbackContext = &events;
        env.triggerCallback = [](void* c) { return log(c, &BasicEnvelopeEvents::triggers); };
        env.riseCallback = [](void* c) { return log(c, &BasicEnvelopeEvents::rises); };
        env.completeCallback = [](void* c) { return log(c, &BasicEnvelopeEvents::completes); };
    }

    static int log(void* context, std::vector<int> BasicEnvelopeEvents::*list) {
        auto* e = static_cast<BasicEnvelopeEvents*>(context);
        (e->*list).push_back(e->frame);
        return 0;
    }

    // Starts a new count of frames and callbacks; keeps the lists' room, so logging from inside
    // a render allocates nothing.
    void gate(int g, float velocity = 1.0f) {
        // The log is reset before setGate because the trigger callback runs inside that call: the
        // start-delay test finds a trigger at frame 0 before a single frame is rendered. Clearing
        // afterwards would lose it.
        events.frame = 0;
        for (auto* list : {&events.triggers, &events.rises, &events.completes}) {
            list->clear();
            list->reserve(64);
        }
        env.setGate(g, velocity);
    }

    std::vector<float> render(int frames, float tempo = 120.0f) {
        std::vector<float> out(static_cast<std::size_t>(frames));
        // The frame number goes up after the call, so a callback raised while rendering sample i
        // of the first render after a gate is logged as i. A second render without a gate between
        // them counts on from there.
        for (int i = 0; i < frames; ++i, ++events.frame) env.runAndApplyEnvelope(&out[i], 1, tempo);
        return out;
    }

    // Declared ahead of env because members are initialised in declaration order and env's
    // constructor reads and advances this counter. Placed after env, it would still be
    // uninitialised at that point.
    int counter = 0;
    BasicEnvelopeEvents events;
    QXBasicEnvelope env;
};

}  // namespace

// The constructor takes its addresses from the shared counter and moves it on by one per
// parameter: from 30, the three get 30, 31 and 32 and leave 33 for the next block. The last
// argument, 2, becomes the suffix of the display names, while the identifiers stay without it.
TEST(QXBasicEnvelopeTest, RegistersVelocityGateAndMaxAtConsecutiveAddresses) {
    int counter = 30;
    QXBasicEnvelope env(44100.0f, 512, &counter, 2);
    EXPECT_EQ(counter, 33);
    EXPECT_EQ(env.name, "BasicEnvelope");

    struct Expected {
        const char* identifier;
        const char* name;
        float value;
        QXDSPParameterUnit unit;
    };
    const Expected table[] = {{"envVelocity", "Env Velocity 2", 1, QXDSPParameterUnit::Generic},
                              {"envGate", "Env Gate 2", 0, QXDSPParameterUnit::Boolean},
                              {"envMax", "Env Max 2", 1, QXDSPParameterUnit::Generic}};
    const std::vector<QXDSPParameter*>& list = env.parameters();
    // Has to stop the test on failure, since the loop below indexes three entries and would run
    // past the end of a shorter list.
    ASSERT_EQ(list.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(table[i].identifier);
        EXPECT_EQ(list[i]->identifier, table[i].identifier);
        EXPECT_EQ(list[i]->name, table[i].name);
        EXPECT_EQ(list[i]->address, 30 + i);
        EXPECT_EQ(list[i]->minimum, 0.0f);
        EXPECT_EQ(list[i]->maximum, 1.0f);
        EXPECT_EQ(list[i]->value, table[i].value);
        EXPECT_EQ(list[i]->unit, table[i].unit);
    }
    // The same object, not an equal copy: the list points at the envelope's own members and is of
    // no use once env is gone.
    EXPECT_EQ(list[0], &env.envVelocity);

    int plain = 0;
    EXPECT_EQ(QXBasicEnvelope(44100.0f, 512, &plain).envVelocity.name, "Env Velocity") << "index 0 has no suffix";
}

TEST(QXBasicEnvelopeTest, AttackAndDecayLastTheirTimesPlusTheirFloorsAtEachRate) {
    struct Case {
        float rate, attack, decay;
        int riseFrame;     // ceil((attack + 0.001) * rate): first frame of the decay
        int sustainFrame;  // ceil((attack + 0.001 + decay + 0.0001) * rate)
    };
    // First case: (0.01 + 0.001) * 44100 = 485.1, so 486 is the first whole frame past the attack;
    // the decay adds 0.5001 * 44100 = 22054.41, which gives 22539.51 and so 22540. In none of the
    // three cases does a stage end on a whole frame, which keeps the ceil clear of rounding
    // errors.
    for (const Case c : {Case{44100, 0.01f, 0.5f, 486, 22540}, Case{48000, 0.01234f, 0.25f, 641, 12646},
                         Case{96000, 0.00333f, 1.0f, 416, 96426}}) {
        SCOPED_TRACE(c.rate);
        BasicEnvelopeProbe p(c.rate);
        p.env.attack = c.attack;
        p.env.decay = c.decay;
        p.env.sustain = 0.25f;
        p.gate(1);
        const std::vector<float> out = p.render(c.sustainFrame + 100);

        EXPECT_EQ(p.events.triggers, std::vector<int>{0});
        EXPECT_EQ(p.events.rises, std::vector<int>{c.riseFrame});
        EXPECT_TRUE(p.events.completes.empty());
        EXPECT_EQ(out[0], 0.0f);
        // The last attack frame lies a fraction of a frame before the peak, 485 against 485.1 in
        // the first case, so it misses 1 by less than one attack step. The tolerance is two such
        // steps.
        EXPECT_NEAR(out[c.riseFrame - 1], 1.0f, 2.0f / static_cast<float>(c.riseFrame));
        for (int i = 1; i < c.riseFrame; ++i) ASSERT_GT(out[i], out[i - 1]);
        // Begins one past riseFrame because the peak falls between the two frames around the stage
        // change, and which of them is larger depends on the fraction.
        for (int i = c.riseFrame + 1; i < c.sustainFrame; ++i)
            ASSERT_LT(out[i], out[i - 1]) << i;
        // The value at sustainFrame itself goes unchecked: two frames before it the decay is still
        // above the sustain level, and one frame after it the level is held exactly.
        EXPECT_GT(out[c.sustainFrame - 2], 0.25f);
        EXPECT_EQ(out[c.sustainFrame + 1], 0.25f);
        EXPECT_EQ(out.back(), 0.25f);
        EXPECT_EQ(p.env.state(), kEnvSustain);
    }
}

// The cases fit amount = (1 - depth * (1 - velocity))^1.5. Depth 0.5 at velocity 0.5 gives
// 0.75^1.5 = 0.6495, and so does depth 0.25 at velocity 0. Depth 0 takes no notice of the
// velocity, and full velocity gives 1 at full depth.
TEST(QXBasicEnvelopeTest, VelocityScalesThePeakByItsDepthToThePowerOneAndAHalf) {
    struct Case {
        float depth, velocity, amount;
    };
    for (const Case c : {Case{1, 0.5f, 0.35355339f}, Case{0, 0.5f, 1}, Case{0.5f, 0.5f, 0.64951905f}, Case{1, 1, 1},
                         Case{0.25f, 0, 0.64951905f}}) {
        SCOPED_TRACE(testing::Message() << c.depth << " " << c.velocity);
        BasicEnvelopeProbe p;
        // Written before the gate because setGate combines depth and velocity: amount is checked
        // right after it, with no frame rendered in between.
        p.env.envVelocity = c.depth;
        p.gate(1, c.velocity);
        EXPECT_NEAR(p.env.amount, c.amount, 1e-6f);
        const std::vector<float> out = p.render(30000);
        EXPECT_NEAR(testing_signal::peak(out), c.amount, 2.5e-3f) << "the attack ends one frame past the peak";
        EXPECT_NEAR(out.back(), c.amount, 1e-6f) << "sustain 1 holds the velocity level";
        EXPECT_NEAR(p.env.level, 1.0f, 1e-6f) << "level is the output without the velocity factor";
    }
}

TEST(QXBasicEnvelopeTest, GateOffReleasesFromThePresentLevelOverTheReleaseTime) {
    BasicEnvelopeProbe p;
    p.env.attack = 0.1f;  // A = 4454.1 frames
    p.env.release = 0.1f;  // R = 4414.41 frames
    p.gate(1);
    // 2000 frames are less than half of the 4454.1-frame attack, so the gate closes while the
    // envelope is still rising and the release has to start from a level below the peak.
    const float atGateOff = p.render(2000).back();
    p.gate(0);
    const std::vector<float> out = p.render(5000);

    EXPECT_NEAR(out[0], atGateOff, 1e-6f) << "no jump at the gate-off";
    // 2207 is half of 4414.41, rounded down. A release that runs in a straight line over its full
    // time has lost half of its starting level here, whatever that level was.
    EXPECT_NEAR(out[2207], atGateOff * 0.5f, 1e-3f);
    // Frames up to 4414 belong to the release; 4415, the next whole frame after 4414.41, is where
    // the completion is logged.
    for (int i = 1; i < 4415; ++i) ASSERT_LT(out[i], out[i - 1]);
    EXPECT_EQ(p.events.completes, std::vector<int>{4415});
    EXPECT_EQ(p.env.gate, 0);
    EXPECT_EQ(p.env.state(), kEnvIdle);
    EXPECT_TRUE(testing_signal::allZero(out.data() + 4416, 500));
}

// Whole blocks of a held stage in both forms: the ADSR form sustains at its level times the
// velocity amount with the counter restarted, the AD form holds 0 there; an idle block is
// silent while its counter runs on.
TEST(QXBasicEnvelopeTest, HeldStagesFillWholeBlocks) {
    for (int mode : {0, 1}) {
        BasicEnvelopeProbe p;
        p.env.mode = mode;
        p.env.sustain = 0.6f;
        p.gate(1, 0.5f);
        std::vector<float> block(4096);
        for (int i = 0; i < 12; ++i) p.env.runAndApplyEnvelope(block.data(), 4096, 120.0f);
        const float amount = std::pow(0.5f, 1.5f);
        if (mode == 0) {
            ASSERT_EQ(p.env.state(), kEnvSustain);
            // Exact equality needs the envelope's own arithmetic: the product is formed in double
            // and rounded to float once. The value is about 0.6 * 0.3536 = 0.212.
            const float sustained = static_cast<float>(0.6 * static_cast<double>(amount));
            for (float v : block) ASSERT_EQ(v, sustained) << "mode " << mode;
            EXPECT_EQ(p.env.counter, 1);
            // Empties the log, so the one completion checked below comes from this release. In AD
            // form it comes from the end of the decay, with no gate-off at all.
            p.gate(0);
            for (int i = 0; i < 12; ++i) p.env.runAndApplyEnvelope(block.data(), 4096, 120.0f);
        }
        ASSERT_EQ(p.env.state(), kEnvIdle) << "mode " << mode;
        const int counter = p.env.counter;
        p.env.runAndApplyEnvelope(block.data(), 4096, 120.0f);
        EXPECT_TRUE(testing_signal::allZero(block.data(), 4096)) << "mode " << mode;
        EXPECT_EQ(p.env.counter, counter + 4096) << "mode " << mode;
        EXPECT_EQ(p.events.completes.size(), 1u) << "mode " << mode;
    }
}

TEST(QXBasicEnvelopeTest, GateOnWhileRunningResumesTheAttackFromThePresentLevel) {
    BasicEnvelopeProbe p;
    p.env.attack = 0.1f;
    p.gate(1);
    p.render(1000);
    p.gate(0);
    // After 300 frames of release the level is still well above 0. The next assert makes sure of
    // it, since from a level near 0 a resumed attack could not be told from one that starts over.
    const float released = p.render(300).back();
    ASSERT_GT(released, 0.1f);
    p.gate(1);
    const std::vector<float> out = p.render(10);
    EXPECT_EQ(p.events.triggers, std::vector<int>{0});
    EXPECT_NEAR(out[0], released, 2e-3f) << "a retrigger does not drop to 0";
    EXPECT_GT(out[9], out[0]);

    // trigger() restarts from 0 without taking a velocity
    p.env.trigger();
    // The envelope was triggered directly and not through gate(), so the log still holds the entry
    // of the retrigger and this one is the second.
    EXPECT_EQ(p.events.triggers.size(), 2u);
    EXPECT_EQ(p.render(1)[0], 0.0f);
}

TEST(QXBasicEnvelopeTest, AdModeShapesItsCurveAndEndsByItself) {
    struct Case {
        int curve;
        float atQuarter;  // linear value 0.25 a quarter into the attack, shaped
        float atHalf;     // linear value 0.5 halfway down the decay, shaped
    };
    // The shape is applied to the linear value. Curve 1 raises it to the fourth power (0.25^4 =
    // 0.00390625, 0.5^4 = 0.0625), curve 2 takes its square root (0.5 and 0.7071), and curve 0
    // leaves it as it is.
    for (const Case c : {Case{0, 0.25f, 0.5f}, Case{1, 0.00390625f, 0.0625f}, Case{2, 0.5f, 0.70710678f}}) {
        SCOPED_TRACE(c.curve);
        BasicEnvelopeProbe p(40000.0f);
        p.env.mode = 1;
        p.env.curve = c.curve;
        // The floors of 0.001 s and 0.0001 s are taken off here so that attack and decay come to
        // 4000 frames each at 40000 Hz. Frame 1000 is then a quarter into the attack, and frame
        // 6000 is halfway down the decay.
        p.env.attack = 0.099f;  // A = 0.1 s = 4000 frames
        p.env.decay = 0.0999f;  // D = 0.1 s
        p.gate(1);
        const std::vector<float> out = p.render(8100);
        EXPECT_NEAR(out[1000], c.atQuarter, 1e-4f);
        EXPECT_NEAR(out[6000], c.atHalf, 1e-4f);
        EXPECT_EQ(p.events.rises, std::vector<int>{4001});
        EXPECT_EQ(p.events.completes, std::vector<int>{8000});
        EXPECT_EQ(p.env.state(), kEnvIdle);
        EXPECT_EQ(p.env.gate, 0) << "the end of the envelope closes its gate";
        EXPECT_EQ(out.back(), 0.0f);
        // A linear value that slipped below 0 at the end of the decay would turn into NaN under
        // the square root, and NaN fails this comparison too.
        for (float v : out) ASSERT_GE(v, 0.0f);
    }
}

TEST(QXBasicEnvelopeTest, AdModeGateOffDoesNotRelease) {
    BasicEnvelopeProbe p;
    p.env.mode = 1;
    p.gate(1);
    p.render(300);
    p.gate(0);
    EXPECT_EQ(p.env.state(), kEnvAttack);
    // every gate change restarts the counter: the attack begins again from its start level
    const std::vector<float> out = p.render(600);
    EXPECT_EQ(out[0], 0.0f);
    // Counted from the gate-off: a full attack of 0.011 * 44100 = 485.1 frames again, not the 186
    // that were left of the first one.
    EXPECT_EQ(p.events.rises, std::vector<int>{486});
}

TEST(QXBasicEnvelopeTest, LoopRestartsAfterTheDecayOrOnTheTempoGrid) {
    struct Case {
        int mode;
        bool sync;
        int period;  // frames between restarts at 44100 Hz, 120 BPM
    };
    // A + D = 485.1 + 4414.41 frames. ADSR restarts its counter at 0 (next attack begins at its
    // second sample); AD at -1 and so takes one frame more. Synced: a quarter note (22050) for
    // ADSR, an eighth (11025) for AD.
    for (const Case c : {Case{0, false, 4900}, Case{0, true, 22050}, Case{1, false, 4901}, Case{1, true, 11026}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " sync " << c.sync);
        BasicEnvelopeProbe p;
        p.env.mode = c.mode;
        p.env.decay = 0.1f;
        p.env.sustain = 0.5f;
        p.env.loop = true;
        p.env.sync = c.sync;
        p.gate(1);
        // The first rise comes near frame 486 and the others follow one period apart. With a
        // period of 4900 they fall near 486, 5386, 10286 and 15186 out of 15700 frames, and a
        // fifth would need about 20086, hence exactly four.
        p.render(c.period * 3 + 1000);
        ASSERT_EQ(p.events.rises.size(), 4u);
        for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(p.events.rises[i] - p.events.rises[i - 1], c.period);
        EXPECT_TRUE(p.events.completes.empty()) << "a looping basic envelope never ends";

        p.gate(0);
        EXPECT_NE(p.env.state(), kEnvRelease) << "a looping envelope ignores gate-off";
        p.render(c.period * 2 + 1000);
        // gate(0) emptied the log, so a rise found here was made with the gate closed: the loop
        // went on.
        EXPECT_GE(p.events.rises.size(), 1u);
        EXPECT_NE(p.env.state(), kEnvRelease);
    }
}

TEST(QXBasicEnvelopeTest, StartDelayHoldsTheOutputAtZeroAfterEveryGateChange) {
    BasicEnvelopeProbe p;
    p.env.delay = 0.1f;  // of maxDelay 5 s: 0.5 s = 22050 frames
    p.gate(1);
    EXPECT_EQ(p.env.delaySamples, 22050);
    EXPECT_EQ(p.events.triggers, std::vector<int>{0}) << "the callback is not delayed";
    const std::vector<float> out = p.render(23000);
    EXPECT_TRUE(testing_signal::allZero(out.data(), 22051)) << "22050 held frames, then the attack's sample 0";
    EXPECT_GT(out[22051], 0.0f);
    EXPECT_EQ(p.events.rises, std::vector<int>{22050 + 486});

    p.render(30000);  // into the sustain
    p.gate(0);
    const std::vector<float> release = p.render(22051 + 10);
    EXPECT_TRUE(testing_signal::allZero(release.data(), 22050)) << "the release waits out the delay too";
    // The level from before the gate-off survives the silent frames. The release starts from the
    // sustained 1 and not from the zeros just put out.
    EXPECT_NEAR(release[22050], 1.0f, 1e-6f);
}

TEST(QXBasicEnvelopeTest, AnAmountOfZeroLeavesAFiniteLevel) {
    BasicEnvelopeProbe p;
    p.env.envVelocity = 1.0f;
    // Depth 1 at velocity 0 gives (1 - 1)^1.5 = 0. Since level is the output with the velocity
    // factor taken out, a plain division would be 0 / 0 here, and the NaN would pass into the
    // stages that start from that level.
    p.gate(1, 0.0f);
    ASSERT_EQ(p.env.amount, 0.0f);
    const std::vector<float> silent = p.render(1000);
    EXPECT_TRUE(testing_signal::allZero(silent));
    EXPECT_TRUE(std::isfinite(p.env.level));
    EXPECT_EQ(p.env.level, 0.0f);

    // the release and the next note start from that level and stay finite
    p.gate(0);
    p.render(100);
    p.gate(1, 1.0f);
    const std::vector<float> out = p.render(2000);
    EXPECT_TRUE(testing_signal::allFinite(out));
    EXPECT_NEAR(testing_signal::peak(out), 1.0f, 2.5e-3f);
}

TEST(QXBasicEnvelopeTest, RendersIntoItsMatrixSourceIn4096FrameBlocksWithoutAllocating) {
    auto matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
    BasicEnvelopeProbe block;
    block.env.setModMatrix(matrix.get());
    EXPECT_EQ(block.env.sourceIndex, 11);
    EXPECT_EQ(block.env.sourceCount, 1);
    EXPECT_EQ(matrix->getNameForSource(11), "BasicEnvelope");
    ASSERT_EQ(matrix->getNumPublicSources(), 9) << "the eight built-in names and this envelope";

    BasicEnvelopeProbe reference;
    // With these times the decay ends at (0.051 + 0.0501) * 44100 = 4458.51. The first block holds
    // the attack and most of the decay, the second crosses into the sustain, and the third is
    // sustain throughout.
    for (BasicEnvelopeProbe* p : {&block, &reference}) {
        p->env.attack = 0.05f;
        p->env.decay = 0.05f;
        p->env.sustain = 0.4f;
    }
    block.gate(1);
    reference.gate(1);
    const float* source = matrix->sourceBuffers[11];
    for (int b = 0; b < 3; ++b) {
        std::uint64_t allocations = 0;
        {
            // The scope covers the generator call alone, because reference.render() builds a
            // vector and would be counted as well.
            testing_alloc::AllocationScope scope;
            block.env.runGenerator(4096, 120.0f);
            allocations = scope.count();
        }
        EXPECT_EQ(allocations, 0u);
        const std::vector<float> expected = reference.render(4096);
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(source[i], expected[i]) << b << ":" << i;
    }

    // a longer block is cut to the buffer's length; without a matrix nothing renders
    BasicEnvelopeProbe slow;
    // A 10 s attack outlasts the block, so no stage change restarts the counter and it equals the
    // number of frames rendered.
    slow.env.attack = 10.0f;
    slow.env.setModMatrix(matrix.get());
    slow.gate(1);
    slow.env.runGenerator(6000, 120.0f);
    EXPECT_EQ(slow.env.counter, 4096);
    BasicEnvelopeProbe detached;
    detached.gate(1);
    detached.env.runGenerator(4096, 120.0f);
    EXPECT_EQ(detached.env.counter, 0);
}

// The ADSR form renders whole blocks through runs of its attack, decay and release: every frame,
// the stage changes and their callbacks stay those of adsr_state taken one frame at a time.
TEST(QXBasicEnvelopeTest, BlocksGiveTheFramesOfTheStateMachineBitForBit) {
    struct Case {
        float attack, decay, sustain, release, delay;
        int block;
        std::vector<std::pair<int, int>> gates;  // frame, gate
    } cases[] = {
        {0.01f, 0.05f, 0.4f, 0.03f, 0.0f, 256, {{0, 1}, {4000, 0}, {5000, 1}, {9000, 0}}},
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 64, {{3, 1}, {100, 0}, {300, 1}, {301, 0}}},
        {0.003f, 0.2f, 0.7f, 0.5f, 0.001f, 1000, {{0, 1}, {2000, 0}, {3000, 1}}},
        {0.02f, 0.01f, 1.0f, 0.01f, 0.0f, 7, {{10, 1}, {1500, 0}, {1600, 1}, {1700, 0}}},
    };
    const float tempo = 120.0f;
    // In the second row the floors alone remain: at 48000 Hz 48 frames of attack and 4.8 each of
    // decay and release, so one 64-frame block can span several stages, and its last gate is open
    // for a single frame. In the third row the delay is 0.001 of 5 s, or 240 frames, which ends
    // inside a 1000-frame block.
    for (const Case& c : cases) {
        BasicEnvelopeProbe p(48000.0f);
        p.env.attack = c.attack;
        p.env.decay = c.decay;
        p.env.sustain = c.sustain;
        p.env.release = c.release;
        p.env.delay = c.delay;
        const int total = 30000;
        std::vector<float> out(static_cast<std::size_t>(total)), expected(out.size());
        std::size_t next = 0;
        int rises = 0, completes = 0;
        for (int start = 0; start < total; start += c.block) {
            int frames = std::min(c.block, total - start);
            if (next < c.gates.size() && c.gates[next].first == start) p.gate(c.gates[next++].second, 0.8f);
            // the block stops at the next gate change
            if (next < c.gates.size() && c.gates[next].first < start + frames) frames = c.gates[next].first - start;
            // the reference: the state machine a frame at a time, from the envelope's own state
            std::int32_t counter = p.env.counter, stage = p.env.stage, lastStage = p.env.lastStage;
            // Read after the gate change and before the envelope renders, so both sides begin the
            // block from one state and a difference shows up in the block that caused it.
            std::int32_t delayCounter = p.env.delayCounter;
            for (int n = 0; n < frames; ++n) {
                float& e = expected[static_cast<std::size_t>(start + n)];
                if (delayCounter < p.env.delaySamples) {
                    e = 0.0f;
                    ++delayCounter;
                    continue;
                }
                // The floors are added in double and the sums rounded to float once. Adding in
                // float could differ in the last bit, and the frames are compared exactly.
                e = adsr_state(p.env.amount, p.env.startLevel, static_cast<float>(c.attack + 0.001),
                               static_cast<float>(c.decay + 0.0001), p.env.sustainLevel,
                               static_cast<float>(c.release + 0.0001), &counter, 0.0f, &stage, 0, 0, tempo, 48000.0f);
                if (stage != lastStage && stage == kEnvDecay) ++rises;
                if (stage != lastStage && stage == kEnvIdle) ++completes;
                lastStage = stage;
            }
            const std::size_t risesBefore = p.events.rises.size(), completesBefore = p.events.completes.size();
            p.env.runAndApplyEnvelope(out.data() + start, frames, tempo);
            // The reference counts up and the envelope's callbacks count down, so equal numbers
            // leave 0 at the end. The sizes from before the block are needed because gate()
            // empties the lists between blocks.
            rises -= static_cast<int>(p.events.rises.size() - risesBefore);
            completes -= static_cast<int>(p.events.completes.size() - completesBefore);
            ASSERT_EQ(p.env.counter, counter) << start;
            ASSERT_EQ(p.env.stage, stage) << start;
            // Takes back the part of the loop's step that was not rendered. With blocks of 256 and
            // a gate at 4000, the block at 3840 renders 160 frames; start becomes 3840 - 96 =
            // 3744, and the loop's += 256 lands on 4000.
            if (frames < std::min(c.block, total - start)) start -= c.block - frames;  // resume at the gate
        }
        for (int n = 0; n < total; ++n)
            ASSERT_EQ(out[static_cast<std::size_t>(n)], expected[static_cast<std::size_t>(n)]) << "frame " << n;
        EXPECT_EQ(rises, 0);
        EXPECT_EQ(completes, 0);
    }
}

// A sustaining envelope leaves its source buffer as it was while the buffer holds its level: what
// clears the buffer, moves it, lengthens the block or changes the level must each bring it back.
TEST(QXBasicEnvelopeTest, AHeldSourceIsWrittenAgainAfterAClearAMoveALongerBlockOrANewLevel) {
    auto matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
    BasicEnvelopeProbe p;
    p.env.setModMatrix(matrix.get());
    p.env.attack = 0.001f;
    p.env.decay = 0.001f;
    p.env.sustain = 0.5f;
    p.gate(1);
    // 1024 frames in all, while attack and decay end after (0.002 + 0.0011) * 44100 = 136.71, so
    // the envelope has been sustaining for many blocks.
    for (int i = 0; i < 64; ++i) p.env.runGenerator(16, 120.0f);
    ASSERT_EQ(p.env.stage, kEnvSustain);
    // Looked up anew at each use, because prepareBuffers further down lays the buffers out again
    // and a pointer kept from before could be stale.
    const auto source = [&] { return matrix->sourceBuffers[static_cast<std::size_t>(p.env.sourceIndex)]; };
    const auto holds = [&](float level, int frames) {
        for (int i = 0; i < frames; ++i) ASSERT_EQ(source()[i], level) << i;
    };
    p.env.runGenerator(16, 120.0f);
    EXPECT_TRUE(p.env.keptSource());
    holds(0.5f, 16);

    plat::vclr(source(), 16);  // as a voice's reset clears every buffer
    // The level has not changed, so an envelope that went by its level alone would skip the write
    // and leave the zeros standing.
    p.env.runGenerator(16, 120.0f);
    holds(0.5f, 16);
    p.env.runGenerator(32, 120.0f);
    holds(0.5f, 32);
    p.env.amount = 0.5f;
    p.env.runGenerator(16, 120.0f);
    EXPECT_FALSE(p.env.keptSource());
    holds(0.25f, 16);
    matrix->prepareBuffers(64);  // buffers laid out anew, cleared
    p.env.runGenerator(16, 120.0f);
    holds(0.25f, 16);
    // The block before this one filled the new buffer, so there is a held level to keep once more.
    p.env.runGenerator(16, 120.0f);
    EXPECT_TRUE(p.env.keptSource());
}

// An envelope rendering into its matrix source in short blocks, where a holding block may keep
// what the last one left, against one rendering the same blocks into a buffer of its own: a
// change between blocks must reach both alike, bit for bit, and so must the idle stretch after.
TEST(QXBasicEnvelopeTest, HeldSourceBlocksFollowEveryChangeBetweenShortBlocks) {
    struct Case {
        const char* what;
        void (*change)(QXBasicEnvelope&);
    };
    const Case cases[] = {
        {"amount", [](QXBasicEnvelope& e) { e.amount = 0.7f; }},
        {"gate off", [](QXBasicEnvelope& e) { e.setGate(0, 0.0f); }},
        {"gate off with a start delay", [](QXBasicEnvelope& e) { e.delay = 0.001f; e.setGate(0, 0.0f); }},
        {"trigger", [](QXBasicEnvelope& e) { e.trigger(); }},
        {"AD form", [](QXBasicEnvelope& e) { e.mode = 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
        BasicEnvelopeProbe kept, reference;
        for (BasicEnvelopeProbe* p : {&kept, &reference}) {
            // The reference joins the matrix as well, so that both are set up alike, but it is
            // rendered into own through runAndApplyEnvelope.
            p->env.setModMatrix(matrix.get());
            p->env.attack = 0.001f;
            p->env.decay = 0.001f;
            p->env.sustain = 0.5f;
            p->env.release = 0.01f;
            p->gate(1);
        }
        const float* const source = matrix->sourceBuffers[static_cast<std::size_t>(kept.env.sourceIndex)];
        std::vector<float> own(16);
        const auto run = [&](int blocks) {
            for (int b = 0; b < blocks; ++b) {
                kept.env.runGenerator(16, 120.0f);
                reference.env.runAndApplyEnvelope(own.data(), 16, 120.0f);
                for (int i = 0; i < 16; ++i) ASSERT_EQ(source[i], own[i]) << "block " << b << ", frame " << i;
                ASSERT_EQ(kept.env.counter, reference.env.counter) << b;
                ASSERT_EQ(kept.env.level, reference.env.level) << b;
                ASSERT_EQ(kept.env.stage, reference.env.stage) << b;
            }
        };
        // 50 blocks of 16 are 800 frames, well past the 137 of attack and decay. The change then
        // meets an envelope that is keeping its buffer, as the two asserts confirm.
        run(50);
        ASSERT_EQ(kept.env.stage, kEnvSustain);
        ASSERT_TRUE(kept.env.keptSource());
        c.change(kept.env);
        c.change(reference.env);
        run(100);
        kept.env.setGate(0, 0.0f);
        reference.env.setGate(0, 0.0f);
        run(100);
    }
}

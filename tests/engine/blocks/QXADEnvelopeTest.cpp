#include "engine/blocks/QXADEnvelope.h"

#include "engine/blocks/EnvelopeRoutines.h"
#include "engine/core/QXDSPModMatrix.h"
#include "platform/dsp/VectorOps.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// Frames (counted from the last gate change) at which each callback ran.
struct Events {
    int frame = 0;
    std::vector<int> triggers, rises, completes;
};

// An envelope whose callbacks log into events, rendered one frame at a time so each callback
// can be placed on its frame. Optionally attached to a matrix for its time modulation.
struct Probe {
    explicit Probe(float rate = 44100.0f, int index = 1) : env(rate, 4096, &counter, index) {
        env.callbackContext = &events;
        env.triggerCallback = [](void* c) { return log(c, &Events::triggers); };
        env.riseCallback = [](void* c) { return log(c, &Events::rises); };
        env.completeCallback = [](void* c) { return log(c, &Events::completes); };
        restart();
    }

    static int log(void* context, std::vector<int> Events::*list) {
        auto* e = static_cast<Events*>(context);
        (e->*list).push_back(e->frame);
        return 0;
    }

    // A new count of frames and callbacks; the lists keep their room, so logging allocates nothing.
    void restart() {
        events.frame = 0;
        for (auto* list : {&events.triggers, &events.rises, &events.completes}) {
            list->clear();
            list->reserve(64);
        }
    }

    void gate(int g, float velocity = 1.0f) {
        restart();
        env.setGate(g, velocity);
    }

    // Lets the smoothed times reach their targets before a note.
    void settle() {
        std::vector<float> idle(4096);
        for (int i = 0; i < 30; ++i) env.runAndApplyEnvelope(idle.data(), 4096, 120.0f);
    }

    std::vector<float> render(int frames, float tempo = 120.0f) {
        std::vector<float> out(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i, ++events.frame)
            env.runAndApplyEnvelope(&out[i], 1, tempo);
        return out;
    }

    int counter = 0;
    Events events;
    QXADEnvelope env;
};

}  // namespace

TEST(QXADEnvelopeTest, RegistersFiveParametersAtConsecutiveAddresses) {
    int counter = 40;
    QXADEnvelope env(48000.0f, 512, &counter, 2);
    EXPECT_EQ(counter, 45);
    EXPECT_EQ(env.name, "ADEnvelope");

    struct Expected {
        const char* identifier;
        const char* name;
        float value;
        QXDSPParameterUnit unit;
    };
    const Expected table[] = {{"envVelocity", "Env Velocity 2", 1, QXDSPParameterUnit::Generic},
                              {"envGate", "Env Gate 2", 0, QXDSPParameterUnit::Boolean},
                              {"envMax", "Env Max 2", 1, QXDSPParameterUnit::Generic},
                              {"riseTime", "Rise 2", 0, QXDSPParameterUnit::Generic},
                              {"fallTime", "Fall 2", 0.5f, QXDSPParameterUnit::Generic}};
    const std::vector<QXDSPParameter*>& list = env.parameters();
    ASSERT_EQ(list.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(table[i].identifier);
        EXPECT_EQ(list[i]->identifier, table[i].identifier);
        EXPECT_EQ(list[i]->name, table[i].name);
        EXPECT_EQ(list[i]->address, 40 + static_cast<int>(i));
        EXPECT_EQ(list[i]->minimum, 0.0f);
        EXPECT_EQ(list[i]->maximum, 1.0f);
        EXPECT_EQ(list[i]->value, table[i].value);
        EXPECT_EQ(list[i]->unit, table[i].unit);
    }
    EXPECT_EQ(list[3], &env.riseTime);
    EXPECT_EQ(list[4], &env.fallTime);
    // 50 ms to within 0.1 %: c^(0.05 * rate) = 0.001
    EXPECT_NEAR(std::pow(static_cast<double>(env.timeSmoothing), 2400.0), 0.001, 1e-5);
}

TEST(QXADEnvelopeTest, TimesGlideToTheirTargetsWithinFiftyMilliseconds) {
    Probe p;
    ASSERT_EQ(p.env.smoothedRise, 0.0f);
    std::vector<float> idle(2205);
    p.env.runAndApplyEnvelope(idle.data(), 1, 120.0f);
    EXPECT_GT(p.env.smoothedRise, 0.0f);
    EXPECT_LT(p.env.smoothedRise, 0.0001f) << "the first frame moves a small step from 0";
    p.env.runAndApplyEnvelope(idle.data(), 2204, 120.0f);
    // riseTime 0 sets 0.0025 s, fallTime 0.5 sets 0.5001 s; after 50 ms both lie within 0.1 %
    EXPECT_NEAR(p.env.smoothedRise, 0.0025f, 0.0025f * 0.0011f);
    EXPECT_LT(p.env.smoothedRise, 0.0025f);
    EXPECT_NEAR(p.env.smoothedFall, 0.5001f, 0.5001f * 0.0011f);
    EXPECT_TRUE(testing_signal::allZero(idle)) << "an idle envelope outputs 0";
}

TEST(QXADEnvelopeTest, ModulationLengthensTimesByAtMostTwoSecondsAndTimesKeepTheirFloors) {
    auto matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
    struct Case {
        float rise, riseMod, fall, fallMod;
        float expectedRise, expectedFall;
    };
    for (const Case c : {Case{0.0f, 0.0f, 0.5f, 3.0f, 0.0025f, 2.5001f}, Case{0.2f, 0.5f, 0.0f, 1.0f, 1.2025f, 2.0001f},
                         Case{0.0f, -1.0f, 0.1f, -2.0f, 0.0025f, 0.0001f}}) {
        SCOPED_TRACE(testing::Message() << c.riseMod << " " << c.fallMod);
        Probe p;
        p.env.setModMatrix(matrix.get());
        p.env.riseTime = c.rise;
        p.env.fallTime = c.fall;
        plat::vfill(c.riseMod, matrix->destinationBuffers[p.env.riseTime.address], 4096);
        plat::vfill(c.fallMod, matrix->destinationBuffers[p.env.fallTime.address], 4096);
        p.settle();
        // the glide stops within a few float steps of its target
        EXPECT_NEAR(p.env.smoothedRise, c.expectedRise, c.expectedRise * 3e-5f);
        EXPECT_NEAR(p.env.smoothedFall, c.expectedFall, c.expectedFall * 3e-5f);
    }
}

TEST(QXADEnvelopeTest, RiseAndFallLastTheirTimesPlusTheirFloorsAtEachRate) {
    struct Case {
        float rate, rise, fall;
        int riseFrame;      // floor((rise + 0.0025) * rate) + 1: the attack ends past its length
        int completeFrame;  // ceil((rise + 0.0025 + fall + 0.0001) * rate)
    };
    // The glided times settle a few float steps short of their targets (up to a few tenths of a
    // frame here), so every case keeps its lengths away from whole frames.
    for (const Case c : {Case{44100, 0.1f, 0.5f, 4521, 26575}, Case{48000, 0.0123f, 0.2402f, 711, 12245},
                         Case{96000, 0.0311f, 0.0704f, 3226, 9994}}) {
        SCOPED_TRACE(c.rate);
        Probe p(c.rate);
        p.env.riseTime = c.rise;
        p.env.fallTime = c.fall;
        p.settle();
        p.gate(1);
        const std::vector<float> out = p.render(c.completeFrame + 50);

        EXPECT_EQ(p.events.triggers, std::vector<int>{0});
        EXPECT_EQ(p.events.rises, std::vector<int>{c.riseFrame});
        EXPECT_EQ(p.events.completes, std::vector<int>{c.completeFrame});
        EXPECT_EQ(out[0], 0.0f);
        EXPECT_NEAR(testing_signal::peak(out), 1.0f, 2.0f / static_cast<float>(c.riseFrame));
        for (int i = 1; i < c.riseFrame; ++i) ASSERT_GT(out[i], out[i - 1]);
        for (int i = c.riseFrame + 1; i < c.completeFrame; ++i)
            ASSERT_LT(out[i], out[i - 1]) << i;
        EXPECT_TRUE(testing_signal::allZero(out.data() + c.completeFrame, 50));
        EXPECT_EQ(p.env.gate, 0) << "the end of the envelope closes its gate";
    }
}

TEST(QXADEnvelopeTest, VelocityScalesTheLevelLinearlyByItsDepth) {
    struct Case {
        float depth, velocity, amount;
    };
    for (const Case c : {Case{1, 0.5f, 0.5f}, Case{0, 0.5f, 1}, Case{0.5f, 0.2f, 0.6f}, Case{1, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << c.depth << " " << c.velocity);
        Probe p;
        p.env.envVelocity = c.depth;
        p.env.sustain = 0.8f;
        p.settle();
        p.gate(1, c.velocity);
        EXPECT_NEAR(p.env.amount, c.amount, 1e-6f);
        const std::vector<float> out = p.render(1000);
        EXPECT_NEAR(out.back(), 0.8f * c.amount, 1e-6f) << "the sustain level times the velocity factor";
        EXPECT_NEAR(p.env.level, 0.8f, 1e-6f);
    }
}

TEST(QXADEnvelopeTest, SustainHoldsWithoutADecayAndReleasesOverTheFallTime) {
    Probe p;
    p.env.sustain = 0.5f;
    p.env.fallTime = 0.1f;  // 0.1001 s: 4414.41 frames
    p.settle();
    p.gate(1);
    const std::vector<float> held = p.render(2000);
    // attack of 0.0025 s = 110.25 frames, then to the sustain level in 5 ms
    EXPECT_GT(held[110], 0.99f);
    EXPECT_EQ(held[111 + 221], 0.5f);
    EXPECT_EQ(held.back(), 0.5f);
    EXPECT_TRUE(p.events.rises.empty()) << "a sustaining envelope never enters its fall stage";
    EXPECT_EQ(p.env.stage, kEnvSustain);

    p.gate(0);
    EXPECT_EQ(p.env.stage, kEnvRelease);
    EXPECT_EQ(p.env.releaseLevel, 0.5f);
    const std::vector<float> out = p.render(4500);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_NEAR(out[2207], 0.25f, 1e-3f);
    EXPECT_EQ(p.events.completes, std::vector<int>{4415});
    EXPECT_EQ(out.back(), 0.0f);
}

// The step from the peak to the sustain level is a straight line of 5 ms at any rate, no
// steeper than the rise, so a note's onset does not click.
TEST(QXADEnvelopeTest, PeakGlidesToTheSustainLevelOverFiveMilliseconds) {
    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        Probe p(rate);
        p.env.sustain = 0.64f;
        p.settle();
        p.gate(1);
        const std::vector<float> out = p.render(static_cast<int>(0.02f * rate));
        const auto peakAt = static_cast<std::size_t>(std::max_element(out.begin(), out.end()) - out.begin());
        EXPECT_NEAR(static_cast<double>(peakAt) / rate, 0.0025, 2.0 / rate);
        EXPECT_GT(out[peakAt], 0.99f);
        float steepest = 0.0f;
        std::size_t reached = out.size();
        for (std::size_t i = peakAt + 1; i < out.size(); ++i) {
            steepest = std::max(steepest, std::fabs(out[i] - out[i - 1]));
            if (reached == out.size() && out[i] == 0.64f) reached = i;
        }
        EXPECT_LT(steepest, (out[peakAt] - 0.64f) / (0.005f * rate) * 1.01f) << "a straight line over 5 ms";
        EXPECT_NEAR(static_cast<double>(reached - peakAt) / rate, 0.005, 2.0 / rate);
        EXPECT_EQ(out.back(), 0.64f);
    }
}

// Whole blocks of a held stage: a sustaining block is the sustain times the velocity amount
// throughout with the counter restarted, an idle block is silent while its counter runs on, and
// a gate that follows starts its rise from 0 in the next block.
TEST(QXADEnvelopeTest, HeldStagesFillWholeBlocks) {
    Probe p;
    p.env.sustain = 0.5f;
    p.env.fallTime = 0.0f;
    p.settle();
    p.gate(1, 0.8f);
    std::vector<float> block(512);
    p.env.runAndApplyEnvelope(block.data(), 512, 120.0f);  // rise, then sustain
    p.env.runAndApplyEnvelope(block.data(), 512, 120.0f);
    const float sustained = static_cast<float>(0.5 * static_cast<double>(0.8f));
    for (float v : block) ASSERT_EQ(v, sustained);
    EXPECT_EQ(p.env.counter, 1);
    EXPECT_EQ(p.env.level, sustained / 0.8f);
    EXPECT_FALSE(p.env.wroteOnlyZeros());

    p.gate(0);
    p.env.runAndApplyEnvelope(block.data(), 512, 120.0f);  // release of 4.4 frames
    EXPECT_FALSE(p.env.wroteOnlyZeros()) << "a block that ends idle after its release";
    for (int i = 0; i < 3; ++i) p.env.runAndApplyEnvelope(block.data(), 512, 120.0f);
    ASSERT_EQ(p.env.stage, kEnvIdle);
    const int counter = p.env.counter;
    p.env.runAndApplyEnvelope(block.data(), 512, 120.0f);
    EXPECT_TRUE(plat::vallzero(block.data(), 512));
    EXPECT_TRUE(p.env.wroteOnlyZeros());
    EXPECT_EQ(p.env.counter, counter + 512);
    EXPECT_EQ(p.events.completes.size(), 1u);

    // a trigger inside an idle block
    p.env.triggerAt(0.8f, 500);
    p.env.runAndApplyEnvelope(block.data(), 512, 120.0f);
    EXPECT_GT(block[511], 0.0f);
    EXPECT_FALSE(p.env.wroteOnlyZeros());
    p.env.setGate(0, 0.0f);
    for (int i = 0; i < 4; ++i) p.env.runAndApplyEnvelope(block.data(), 512, 120.0f);
    ASSERT_EQ(p.env.stage, kEnvIdle);

    p.gate(1, 0.8f);
    p.env.runAndApplyEnvelope(block.data(), 512, 120.0f);
    EXPECT_FALSE(p.env.wroteOnlyZeros());
    EXPECT_EQ(block[0], 0.0f) << "the rise starts again from 0";
    EXPECT_GT(block[1], 0.0f);
    EXPECT_LT(block[1], 0.02f);
    EXPECT_EQ(block[511], sustained);
}

// A sustaining envelope whose times have settled keeps them between short blocks only while what
// they follow holds: a parameter, a modulation that held one value, or a modulation that moves
// within the block must each set them gliding again.
TEST(QXADEnvelopeTest, SettledTimesGlideAgainOnAChangeBetweenShortBlocks) {
    auto matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
    struct Case {
        const char* what;
        float rise, fall, riseMod, fallMod;
        int modFrom;  // the modulation's first frame of each block
        float expectedRise, expectedFall;
    };
    for (const Case c : {Case{"rise", 0.2f, 0.5f, 0.0f, 0.0f, 0, 0.2025f, 0.5001f},
                         Case{"fall", 0.0f, 0.3f, 0.0f, 0.0f, 0, 0.0025f, 0.3001f},
                         Case{"fall modulation", 0.0f, 0.5f, 0.0f, 0.1f, 0, 0.0025f, 0.7001f},
                         Case{"rise modulation late in the block", 0.0f, 0.5f, 0.5f, 0.0f, 8, 1.0025f, 0.5001f}}) {
        SCOPED_TRACE(c.what);
        Probe p;
        p.env.setModMatrix(matrix.get());
        float* const riseMod = matrix->destinationBuffers[p.env.riseTime.address];
        float* const fallMod = matrix->destinationBuffers[p.env.fallTime.address];
        plat::vclr(riseMod, 16);
        plat::vclr(fallMod, 16);
        p.env.sustain = 0.5f;
        p.settle();
        p.gate(1);
        std::vector<float> block(16);
        const auto run = [&](int blocks) {
            for (int i = 0; i < blocks; ++i) p.env.runAndApplyEnvelope(block.data(), 16, 120.0f);
        };
        run(256);
        ASSERT_EQ(p.env.stage, kEnvSustain);
        ASSERT_NEAR(p.env.smoothedFall, 0.5001f, 0.5001f * 3e-5f);

        p.env.riseTime = c.rise;
        p.env.fallTime = c.fall;
        plat::vfill(c.riseMod, riseMod + c.modFrom, 16 - c.modFrom);
        plat::vfill(c.fallMod, fallMod + c.modFrom, 16 - c.modFrom);
        run(200);  // 73 ms
        for (float v : block) ASSERT_EQ(v, 0.5f);
        if (c.modFrom == 0) {
            EXPECT_NEAR(p.env.smoothedRise, c.expectedRise, c.expectedRise * 1e-3f);
        } else {
            // the target takes turns between the time and the modulated time: the glide lies between
            EXPECT_GT(p.env.smoothedRise, 0.1f);
            EXPECT_LT(p.env.smoothedRise, c.expectedRise);
        }
        EXPECT_NEAR(p.env.smoothedFall, c.expectedFall, c.expectedFall * 1e-3f);
    }
}

TEST(QXADEnvelopeTest, GateOffWithoutSustainStopsAtOnce) {
    Probe p;
    p.settle();
    p.gate(1);
    const float before = p.render(50).back();
    ASSERT_GT(before, 0.3f);
    p.gate(0);
    const std::vector<float> out = p.render(3);
    EXPECT_EQ(out[0], 0.0f) << "the output drops to 0 on the next frame";
    EXPECT_EQ(p.events.completes, std::vector<int>{0});
    EXPECT_EQ(p.env.stage, kEnvIdle);
}

TEST(QXADEnvelopeTest, RetriggerRisesFromThePresentLevel) {
    Probe p;
    p.env.riseTime = 0.1f;
    p.settle();
    p.gate(1);
    const float present = p.render(2000).back();
    p.env.trigger();
    EXPECT_EQ(p.events.triggers, (std::vector<int>{0, 2000}));
    const std::vector<float> out = p.render(2);
    EXPECT_NEAR(out[0], present, 1e-6f) << "no jump to 0";
    EXPECT_GT(out[1], out[0]);

    // a gate-on while running does the same and takes a new velocity
    p.env.gate = 0;
    p.env.setGate(1, 0.5f);
    EXPECT_EQ(p.env.startLevel, p.env.level);
    EXPECT_EQ(p.env.amount, 0.5f);
}

// Triggers and gate changes at frames of a block render as the block cut at those frames with each
// in between, in the order placed, and the trigger callbacks see their frames.
TEST(QXADEnvelopeTest, TriggersAndGatesAtFramesOfABlockSoundAsBetweenItsPieces) {
    constexpr int kTrigger = -1;
    struct Case {
        std::vector<std::pair<int, int>> changes;  // frame, then kTrigger or the gate set
        float sustain = 0.0f;
    };
    const std::vector<Case> cases = {
        {{{0, kTrigger}}},
        {{{37, kTrigger}}},
        {{{37, kTrigger}, {200, kTrigger}}},
        {{{255, kTrigger}}},
        {{{90, kTrigger}, {90, kTrigger}, {91, kTrigger}}},
        // a sustaining envelope released, then started again at the release's frame or later
        {{{37, 0}}, 0.6f},
        {{{90, 0}, {90, kTrigger}}, 0.6f},
        {{{20, 0}, {120, 1}, {200, 0}}, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.changes));
        Probe whole, pieces;
        for (Probe* p : {&whole, &pieces}) {
            p->env.riseTime = 0.001f;
            p->env.fallTime = 0.002f;
            p->env.sustain = c.sustain;
            p->settle();
            p->gate(1);
            p->render(60);  // falling when the block starts
        }
        // the frame each trigger callback ran at, read from the envelope
        std::vector<int> seen, triggers;
        whole.env.triggerCallback = [&seen, &whole](void*) {
            seen.push_back(whole.env.callbackFrame);
            return 0;
        };
        for (const auto& [frame, change] : c.changes) {
            if (change == kTrigger) {
                whole.env.triggerAt(0.5f, frame);
            } else {
                whole.env.setGateAt(change, 0.5f, frame);
            }
            if (change != 0) triggers.push_back(frame);
        }
        std::vector<float> a(256);
        whole.env.runAndApplyEnvelope(a.data(), 256, 120.0f);

        std::vector<float> b(256);
        int from = 0;
        for (const auto& [frame, change] : c.changes) {
            pieces.env.runAndApplyEnvelope(b.data() + from, frame - from, 120.0f);
            if (change == kTrigger)
                pieces.env.trigger(0.5f);
            else
                pieces.env.setGate(change, 0.5f);
            from = frame;
        }
        pieces.env.runAndApplyEnvelope(b.data() + from, 256 - from, 120.0f);

        EXPECT_EQ(a, b);
        EXPECT_EQ(seen, triggers);
        EXPECT_EQ(whole.env.callbackFrame, -1);
        EXPECT_EQ(whole.env.amount, pieces.env.amount);
        EXPECT_EQ(whole.env.gate, pieces.env.gate);
    }
}

TEST(QXADEnvelopeTest, CurvesShapeTheRiseAndTheFallSeparately) {
    struct Case {
        int attackCurve, decayCurve;
        float midRise, midFall;  // linear 0.5 halfway up and halfway down, shaped
    };
    for (const Case c : {Case{0, 0, 0.5f, 0.5f}, Case{1, 2, 0.0625f, 0.70710678f}, Case{2, 1, 0.70710678f, 0.0625f}}) {
        SCOPED_TRACE(testing::Message() << c.attackCurve << c.decayCurve);
        Probe p(40000.0f);
        p.env.attackCurve = c.attackCurve;
        p.env.decayCurve = c.decayCurve;
        p.env.riseTime = 0.0975f;  // 0.1 s = 4000 frames
        p.env.fallTime = 0.0999f;  // 0.1 s
        p.settle();
        p.gate(1);
        const std::vector<float> out = p.render(8000);
        EXPECT_NEAR(out[2000], c.midRise, 1e-4f);
        EXPECT_NEAR(out[6000], c.midFall, 1e-4f);
    }
}

TEST(QXADEnvelopeTest, LoopRestartsAfterTheFallOrOnTheEighthNoteGrid) {
    struct Case {
        bool sync;
        int period;      // frames per cycle at 44100 Hz, 120 BPM
        int firstRise;   // frame of the first peak
    };
    // rise 0.0025 s (110.25 frames) and fall 0.1001 s: A + D = 4524.66 frames; the counter restarts
    // at -1, so a cycle lasts one frame more. Synced: one eighth note, 11025 frames, plus that frame.
    for (const Case c : {Case{false, 4526, 111}, Case{true, 11026, 111}}) {
        SCOPED_TRACE(c.sync);
        Probe p;
        p.env.fallTime = 0.1f;
        p.env.loop = true;
        p.env.sync = c.sync;
        p.settle();
        p.gate(1);
        p.render(c.period * 3 + 200);
        // every start of a cycle, the one the gate-on begins included, reports the end of the last
        const std::vector<int> restarts = {0, c.period - 1, 2 * c.period - 1, 3 * c.period - 1};
        EXPECT_EQ(p.events.completes, restarts);
        EXPECT_EQ(p.events.rises,
                  (std::vector<int>{c.firstRise, c.firstRise + c.period, c.firstRise + 2 * c.period,
                                    c.firstRise + 3 * c.period}));
        EXPECT_EQ(p.env.gate, 0) << "a restart closes the gate";

        // while it cycles a trigger is ignored; a gate-on restarts the rise and a gate-off is ignored
        const int stage = p.env.stage;
        p.env.trigger();
        EXPECT_EQ(p.env.stage, stage);
        EXPECT_EQ(p.events.triggers.size(), 1u);
        p.env.setGate(1, 1.0f);
        EXPECT_EQ(p.events.triggers.size(), 2u);
        p.env.setGate(0, 1.0f);
        EXPECT_EQ(p.env.stage, kEnvAttack);
    }
}

TEST(QXADEnvelopeTest, AnAmountOfZeroLeavesAFiniteLevel) {
    Probe p;
    p.env.sustain = 0.5f;
    p.settle();
    p.gate(1, 0.0f);
    ASSERT_EQ(p.env.amount, 0.0f);
    const std::vector<float> silent = p.render(500);
    EXPECT_TRUE(testing_signal::allZero(silent));
    EXPECT_EQ(p.env.level, 0.0f);

    // the release and a retrigger start from that level and stay finite
    p.gate(0);
    p.render(10);
    p.env.trigger();
    EXPECT_EQ(p.env.startLevel, 0.0f);
    p.gate(0);
    p.gate(1, 1.0f);
    const std::vector<float> out = p.render(500);
    EXPECT_TRUE(testing_signal::allFinite(out));
    EXPECT_EQ(out.back(), 0.5f);
}

TEST(QXADEnvelopeTest, RendersIntoItsMatrixSourceIn4096FrameBlocksWithoutAllocating) {
    auto matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
    Probe block(44100.0f, 0);
    block.env.name = "ENV 1";
    block.env.setModMatrix(matrix.get());
    EXPECT_EQ(block.env.sourceIndex, 11);
    EXPECT_EQ(block.env.sourceCount, 1);
    EXPECT_EQ(matrix->getNameForSource(11), "ENV 1");
    EXPECT_EQ(matrix->getNumPublicSources(), 9);

    // a slow rise modulation ramp, read frame by frame
    float* riseMod = matrix->destinationBuffers[block.env.riseTime.address];
    for (int i = 0; i < 4096; ++i) riseMod[i] = 0.05f * static_cast<float>(i) / 4096.0f;
    Probe reference(44100.0f, 0);
    reference.env.setModMatrix(matrix.get());  // reads the same modulation
    for (Probe* p : {&block, &reference}) {
        p->env.loop = true;
        p->env.fallTime = 0.02f;
        p->gate(1);
    }
    const float* source = matrix->sourceBuffers[11];
    for (int b = 0; b < 3; ++b) {
        std::uint64_t allocations = 0;
        {
            testing_alloc::AllocationScope scope;
            block.env.runGenerator(4096, 120.0f);
            allocations = scope.count();
        }
        EXPECT_EQ(allocations, 0u);
        std::vector<float> expected(4096);
        reference.env.runAndApplyEnvelope(expected.data(), 4096, 120.0f);
        for (int i = 0; i < 4096; ++i) ASSERT_EQ(source[i], expected[i]) << b << ":" << i;
    }
    EXPECT_GT(testing_signal::peak(source, 4096), 0.9f);

    // a longer block is cut to the matrix's length; without a matrix the time modulation is 0
    block.env.runGenerator(6000, 120.0f);
    Probe detached;
    detached.env.riseTime = 0.5f;
    detached.settle();
    EXPECT_NEAR(detached.env.smoothedRise, 0.5025f, 1e-5f);
}

// A holding envelope leaves its source buffer as it was while the buffer holds its level: what
// clears the buffer, moves it, lengthens the block or changes the level must each bring it back.
TEST(QXADEnvelopeTest, AHeldSourceIsWrittenAgainAfterAClearAMoveALongerBlockOrANewLevel) {
    auto matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
    Probe p;
    p.env.setModMatrix(matrix.get());
    p.env.sustain = 0.5f;
    p.settle();
    p.gate(1);
    for (int i = 0; i < 64; ++i) p.env.runGenerator(16, 120.0f);
    ASSERT_EQ(p.env.stage, kEnvSustain);
    const auto source = [&] { return matrix->sourceBuffers[static_cast<std::size_t>(p.env.sourceIndex)]; };
    const auto holds = [&](float level, int frames) {
        for (int i = 0; i < frames; ++i) ASSERT_EQ(source()[i], level) << i;
    };
    p.env.runGenerator(16, 120.0f);
    EXPECT_TRUE(p.env.keptSource());
    holds(0.5f, 16);

    plat::vclr(source(), 16);  // as a voice's reset clears every buffer
    p.env.runGenerator(16, 120.0f);
    holds(0.5f, 16);
    p.env.runGenerator(32, 120.0f);
    holds(0.5f, 32);
    p.env.sustain = 0.25f;
    p.env.runGenerator(16, 120.0f);
    EXPECT_FALSE(p.env.keptSource());
    holds(0.25f, 16);
    matrix->prepareBuffers(64);  // buffers laid out anew, cleared
    p.env.runGenerator(16, 120.0f);
    holds(0.25f, 16);
    p.env.runGenerator(16, 120.0f);
    EXPECT_TRUE(p.env.keptSource());
}

// An envelope rendering into its matrix source in short blocks, where a holding block may keep
// what the last one left, against one rendering the same blocks into a buffer of its own: a
// change between blocks (a setting, a time, its modulation starting to move after holding, a gate,
// a trigger, the rate) must reach both alike, bit for bit, and so must the idle stretch after.
TEST(QXADEnvelopeTest, HeldSourceBlocksFollowEveryChangeBetweenShortBlocks) {
    struct Case {
        const char* what;
        void (*change)(QXADEnvelope&, float* riseMod, float* fallMod);
    };
    const Case cases[] = {
        {"sustain", [](QXADEnvelope& e, float*, float*) { e.sustain = 0.3f; }},
        {"amount", [](QXADEnvelope& e, float*, float*) { e.amount = 0.7f; }},
        {"rise time", [](QXADEnvelope& e, float*, float*) { e.riseTime = 0.4f; }},
        {"fall modulation at a late frame", [](QXADEnvelope&, float*, float* fall) { plat::vfill(0.1f, fall + 12, 4); }},
        {"rise modulation throughout", [](QXADEnvelope&, float* rise, float*) { plat::vfill(0.2f, rise, 16); }},
        {"gate off", [](QXADEnvelope& e, float*, float*) { e.setGate(0, 0.0f); }},
        {"trigger inside the block", [](QXADEnvelope& e, float*, float*) { e.triggerAt(0.6f, 5); }},
        {"rate", [](QXADEnvelope& e, float*, float*) { e.setSampleRate(48000.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
        Probe kept, reference;
        for (Probe* p : {&kept, &reference}) {
            p->env.setModMatrix(matrix.get());
            p->env.sustain = 0.5f;
            p->env.fallTime = 0.001f;
            p->settle();
        }
        float* const riseMod = matrix->destinationBuffers[kept.env.riseTime.address];
        float* const fallMod = matrix->destinationBuffers[kept.env.fallTime.address];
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
                ASSERT_EQ(kept.env.smoothedRise, reference.env.smoothedRise) << b;
                ASSERT_EQ(kept.env.smoothedFall, reference.env.smoothedFall) << b;
                ASSERT_EQ(kept.env.wroteOnlyZeros(), reference.env.wroteOnlyZeros()) << b;
            }
        };
        kept.gate(1);
        reference.gate(1);
        run(200);
        ASSERT_EQ(kept.env.stage, kEnvSustain);
        ASSERT_TRUE(kept.env.keptSource());
        // both read the matrix's modulation: writing it twice writes the same
        c.change(kept.env, riseMod, fallMod);
        c.change(reference.env, riseMod, fallMod);
        run(300);
        kept.env.setGate(0, 0.0f);
        reference.env.setGate(0, 0.0f);
        run(700);  // the release, up to 0.2 s
        EXPECT_TRUE(kept.env.wroteOnlyZeros());
    }
}

// An envelope whose time modulation only the matrix writes may trust a modulation it found 0 while
// no live routing fed either time: each way a routing comes to feed a time between short blocks (a
// depth or an active flag switching it on, a row added, another table, a source of a live row
// leaving 0) must reach it as it reaches one that looks at the modulation every block, bit for bit.
TEST(QXADEnvelopeTest, ATrustedUnmodulatedTimeFollowsARoutingThatComesToFeedIt) {
    using Row = QXDSPModMatrix::modMatrixRow;
    using Core = QXDSPModMatrix::modMatrixCore;
    struct Fixture {
        QXDSPModMatrix& matrix;
        int rise;  // the envelopes' rise time address
        QXDSPParameter& depth;
        Row*& row;
    };
    struct Case {
        const char* what;
        float depth;   // of the row into the rise time
        bool active;   // the row's flag
        float source;  // the row's source level (velocity)
        void (*change)(Fixture&);
    };
    const Case cases[] = {
        {"depth switches the row on", 0.0f, true, 0.5f, [](Fixture& f) { f.depth = 0.5f; }},
        {"active flag switches the row on", 0.5f, false, 0.5f, [](Fixture& f) { f.row->active = true; }},
        {"a row is added", 0.0f, true, 0.5f,
         [](Fixture& f) { f.matrix.addRow(kModSourceVelocity, f.rise, nullptr, 2.0f, kModTransformLinear); }},
        {"another table", 0.0f, true, 0.5f,
         [](Fixture& f) {
             f.matrix.setMatrixCore(std::make_shared<Core>());  // as many rows, one of them live
             f.row = f.matrix.addRow(kModSourceVelocity, f.rise, nullptr, 2.0f, kModTransformLinear);
         }},
        {"a live row's source leaves 0", 0.5f, true, 0.0f,
         [](Fixture& f) { plat::vfill(0.5f, f.matrix.sourceBuffers[kModSourceVelocity], 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto matrix = std::make_unique<QXDSPModMatrix>(QXDSPModMatrix::kBlockSize);
        matrix->setMatrixCore(std::make_shared<Core>());
        Probe kept, reference;
        kept.env.timeModulationByMatrixAlone = true;
        for (Probe* p : {&kept, &reference}) {
            p->env.setModMatrix(matrix.get());
            p->env.sustain = 0.5f;
            p->settle();
        }
        QXDSPParameter depth;
        depth.minimum = -1.0f;
        depth.maximum = 1.0f;
        depth = c.depth;
        const int rise = kept.env.riseTime.address;
        ASSERT_EQ(reference.env.riseTime.address, rise);
        // at depth 0.5 the row adds the source: a second to the rise time from a source of 0.5
        Row* row = matrix->addRow(kModSourceVelocity, rise, &depth, 2.0f, kModTransformLinear);
        ASSERT_NE(row, nullptr);
        row->active = c.active;
        plat::vfill(c.source, matrix->sourceBuffers[kModSourceVelocity], 16);
        const float* const source = matrix->sourceBuffers[static_cast<std::size_t>(kept.env.sourceIndex)];
        std::vector<float> own(16);
        // the envelopes render before the matrix's pass, as in a voice
        const auto run = [&](int blocks) {
            for (int b = 0; b < blocks; ++b) {
                kept.env.runGenerator(16, 120.0f);
                reference.env.runAndApplyEnvelope(own.data(), 16, 120.0f);
                matrix->runMatrix(16);
                for (int i = 0; i < 16; ++i) ASSERT_EQ(source[i], own[i]) << "block " << b << ", frame " << i;
                ASSERT_EQ(kept.env.smoothedRise, reference.env.smoothedRise) << b;
                ASSERT_EQ(kept.env.smoothedFall, reference.env.smoothedFall) << b;
                ASSERT_EQ(kept.env.counter, reference.env.counter) << b;
            }
        };
        kept.gate(1);
        reference.gate(1);
        run(200);
        ASSERT_EQ(kept.env.stage, kEnvSustain);
        ASSERT_TRUE(kept.env.keptSource());
        const float settledRise = kept.env.smoothedRise;
        Fixture fixture{*matrix, rise, depth, row};
        c.change(fixture);
        run(300);  // 109 ms: the rise time glides a second longer
        EXPECT_GT(kept.env.smoothedRise, settledRise + 0.9f);
        // the release starts from the glided times alike
        kept.env.setGate(0, 0.0f);
        reference.env.setGate(0, 0.0f);
        run(100);
    }
}

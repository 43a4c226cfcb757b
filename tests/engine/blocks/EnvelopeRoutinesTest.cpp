/*
 * Steps the envelope functions one sample per call and checks level, stage and counter against
 * sample positions worked out by hand. The counter and stage of a state machine live with the
 * caller: each call reads them, returns a level and writes them back, so a test can start a
 * machine at any point by setting the two. Tempo sync shows as the counter at which decay jumps
 * back to attack. In the last shapes a rate of 10000 Hz makes one millisecond ten samples.
 */
#include "engine/blocks/EnvelopeRoutines.h"

#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

namespace {

// Turns times into sample counts: 0.01 s is 441 samples and 0.1 s is 4410. The expected counters
// below are written for this rate.
constexpr float kEnvelopeRoutinesRate = 44100.0f;

// Caller-side state of the per-frame state machines, as an envelope class keeps it.
struct Machine {
    int counter = 0;
    int stage = kEnvAttack;
};

}  // namespace

TEST(EnvelopeRoutinesTest, TimeDivisionToPeriod) {
    struct Case { int n, d; float bpm, seconds; };
    // A whole note is four beats, so the period is 4 * n / d * 60 / bpm: 3/8 at 90 is 1.5 beats of
    // 0.667 s, or 1 s.
    for (const Case c : {Case{1, 4, 120, 0.5f}, Case{1, 8, 120, 0.25f}, Case{1, 1, 60, 4.0f}, Case{3, 8, 90, 1.0f},
                         Case{4, 1, 120, 8.0f}}) {
        EXPECT_FLOAT_EQ(timeDivToPeriod(c.n, c.d, c.bpm), c.seconds) << c.n << "/" << c.d << " at " << c.bpm;
    }
}

TEST(EnvelopeRoutinesTest, TempoZeroGivesNoPeriodInsteadOfInfinity) {
    EXPECT_EQ(timeDivToPeriod(1, 8, 0.0f), 0.0f);
    EXPECT_EQ(timeDivToPeriod(1, 0, 120.0f), 0.0f);
    // NaN compares unequal to zero, so a check for tempo 0 alone would let it through into the
    // period.
    EXPECT_EQ(timeDivToPeriod(1, 4, std::nanf("")), 0.0f);

    // A synced loop at tempo 0 restarts right after the decay, as an unsynced loop does.
    Machine synced, plain;
    // Attack and decay last 0.03 s, or 1323 samples, so 3000 frames go through the restart twice.
    for (int i = 0; i < 3000; ++i) {
        const float a = ad_state(1, 0, 0.01f, 0.02f, &synced.counter, 0, &synced.stage, 1, 1, 0.0f, kEnvelopeRoutinesRate);
        const float b = ad_state(1, 0, 0.01f, 0.02f, &plain.counter, 0, &plain.stage, 1, 0, 120.0f, kEnvelopeRoutinesRate);
        ASSERT_TRUE(std::isfinite(a));
        ASSERT_EQ(a, b) << "frame " << i;
    }
    // A tempo so low that the grid period overflows whole samples waits at the end of the decay.
    Machine slow;
    for (int i = 0; i < 3000; ++i) {
        ASSERT_TRUE(std::isfinite(ad_state(1, 0, 0.01f, 0.02f, &slow.counter, 0, &slow.stage, 1, 1, 1e-30f, kEnvelopeRoutinesRate)));
    }
    EXPECT_EQ(slow.stage, kEnvDecay);
    EXPECT_EQ(slow.counter, 3000);
}

TEST(EnvelopeRoutinesTest, AdsAttackRampsOverTheAttackTime) {
    Machine m;
    // The ramp is counter / 441 with no clamp. The stage changes only in the call that finds the
    // counter past 441, so counter 442 still returns 442 / 441, slightly above the peak.
    for (int c = 0; c <= 442; ++c) {
        ASSERT_EQ(m.counter, c);
        ASSERT_EQ(m.stage, kEnvAttack) << "stage changed before the call with counter 442";
        const float v = ads_state(1, 0, 0.01f, 0.1f, 0, &m.counter, 0, &m.stage, 0, 0, 120, kEnvelopeRoutinesRate);
        ASSERT_NEAR(v, c / 441.0f, 1e-6f) << c;
    }
    EXPECT_EQ(m.stage, kEnvDecay);

    // with a start level the ramp begins there; velocity scales everything
    Machine s;
    // The ramp runs from 0.4 to 1 and the velocity multiplies the result: 0.5 * 0.4 = 0.2 here,
    // 0.5 * 1 at counter 441.
    EXPECT_FLOAT_EQ(ads_state(0.5f, 0.4f, 0.01f, 0.1f, 0, &s.counter, 0, &s.stage, 0, 0, 120, kEnvelopeRoutinesRate), 0.2f);
    s.counter = 441;
    EXPECT_FLOAT_EQ(ads_state(0.5f, 0.4f, 0.01f, 0.1f, 0, &s.counter, 0, &s.stage, 0, 0, 120, kEnvelopeRoutinesRate), 0.5f);
}

TEST(EnvelopeRoutinesTest, AdsJumpsToSustainWhileAdsrDecaysToIt) {
    const float attack = 0.01f, decay = 0.1f, sustain = 0.5f;
    Machine ads, adsr;
    std::vector<float> a, b;
    for (int i = 0; i < 10000; ++i) {
        a.push_back(ads_state(1, 0, attack, decay, sustain, &ads.counter, 0, &ads.stage, 0, 0, 120, kEnvelopeRoutinesRate));
        b.push_back(adsr_state(1, 0, attack, decay, sustain, 0.2f, &adsr.counter, 0, &adsr.stage, 0, 0, 120, kEnvelopeRoutinesRate));
    }
    EXPECT_NEAR(a[442], 1.0f, 0.01f);
    // The attack ends with call 442 and the next one already returns the sustain level, although a
    // decay of 0.1 s is passed in.
    EXPECT_EQ(a[443], sustain);
    EXPECT_EQ(a[9999], sustain);
    EXPECT_EQ(ads.stage, kEnvSustain);

    // adsr: halfway through the decay the level is halfway between peak and sustain
    EXPECT_NEAR(b[441 + 2205], 0.75f, 0.001f);
    EXPECT_NEAR(b[441 + 4410], sustain, 0.001f);
    EXPECT_EQ(b[9999], sustain);
    EXPECT_EQ(adsr.stage, kEnvSustain);
    for (int i = 442; i < 441 + 4410; ++i) ASSERT_LE(b[i], b[i - 1]) << "decay falls monotonically";
}

TEST(EnvelopeRoutinesTest, AdEndsAfterAttackPlusDecay) {
    struct Case { float attack, decay; };
    for (const Case t : {Case{0.01f, 0.1f}, Case{0.1f, 0.5f}, Case{0.002f, 0.0001f}}) {
        Machine m;
        int frames = 0;
        float peak = 0.0f;
        while (m.stage != kEnvIdle && frames < 100000) {
            peak = std::max(peak, ad_state(1, 0, t.attack, t.decay, &m.counter, 0, &m.stage, 0, 0, 120, kEnvelopeRoutinesRate));
            ++frames;
        }
        const double expected = (t.attack + t.decay) * kEnvelopeRoutinesRate;
        // The times need not be whole samples: 0.002 s + 0.0001 s is 92.61, so the slack covers
        // rounding and the call that finds the end.
        EXPECT_NEAR(frames, expected, 2.0) << t.attack << " + " << t.decay;
        EXPECT_NEAR(peak, 1.0f, 0.01f);
    }
}

TEST(EnvelopeRoutinesTest, SyncedAdLoopRestartsOnTheEighthNote) {
    Machine m;
    int restartCounter = -1;
    for (int i = 0; i < 12000 && restartCounter < 0; ++i) {
        // Read before the call, because a restart resets the counter and the sample that triggered
        // it would be lost.
        const int c = m.counter, before = m.stage;
        ad_state(1, 0, 0.01f, 0.1f, &m.counter, 0, &m.stage, 1, 1, 120, kEnvelopeRoutinesRate);
        if (before == kEnvDecay && m.stage == kEnvAttack) restartCounter = c;
    }
    // An eighth at 120 bpm is 0.25 s, or 11025 samples. Attack and decay are over after 4851, so
    // the machine waits in the decay stage for this grid point.
    EXPECT_EQ(restartCounter, 11025);
    EXPECT_EQ(m.counter, 0);
    // the next attack starts on the following call, from the start level
    EXPECT_EQ(ad_state(1, 0, 0.01f, 0.1f, &m.counter, 0, &m.stage, 1, 1, 120, kEnvelopeRoutinesRate), 0.0f);
    EXPECT_EQ(m.counter, 1);
}

TEST(EnvelopeRoutinesTest, SyncedAdsrLoopRestartsOnTheQuarterNote) {
    Machine m;
    int restartCounter = -1;
    for (int i = 0; i < 30000 && restartCounter < 0; ++i) {
        const int c = m.counter, before = m.stage;
        adsr_state(1, 0, 0.01f, 0.1f, 0.5f, 0.1f, &m.counter, 0, &m.stage, 1, 1, 120, kEnvelopeRoutinesRate);
        if (before == kEnvDecay && m.stage == kEnvAttack) restartCounter = c;
    }
    // A quarter at 120 bpm is 0.5 s, or 22050 samples. The wait is spent in the decay stage, so
    // the loop does not enter sustain.
    EXPECT_EQ(restartCounter, 22050);
    EXPECT_EQ(m.counter, 1);  // adsr restarts at 0, so the next attack begins at its second sample
}

TEST(EnvelopeRoutinesTest, ReleaseRamps) {
    // ads_state releases from the start argument over the decay time
    Machine ads{0, kEnvRelease};
    // The meaning of the second argument depends on the stage: an attack rises from it, a release
    // falls from it, so 0.8 is down to 0.4 after 2205 of 4410 samples.
    EXPECT_FLOAT_EQ(ads_state(1, 0.8f, 0.01f, 0.1f, 0, &ads.counter, 0, &ads.stage, 0, 0, 120, kEnvelopeRoutinesRate), 0.8f);
    ads.counter = 2205;
    EXPECT_NEAR(ads_state(1, 0.8f, 0.01f, 0.1f, 0, &ads.counter, 0, &ads.stage, 0, 0, 120, kEnvelopeRoutinesRate), 0.4f, 1e-5f);
    ads.counter = 4410;
    EXPECT_NEAR(ads_state(1, 0.8f, 0.01f, 0.1f, 0, &ads.counter, 0, &ads.stage, 0, 0, 120, kEnvelopeRoutinesRate), 0.0f, 1e-5f);
    EXPECT_EQ(ads.stage, kEnvIdle);

    // adsr_state releases from the sustain argument over the release time
    Machine adsr{0, kEnvRelease};
    int frames = 0;
    float first = -1.0f;
    while (adsr.stage != kEnvIdle) {
        const float v = adsr_state(1, 0, 0.01f, 0.1f, 0.6f, 0.05f, &adsr.counter, 0, &adsr.stage, 0, 0, 120, kEnvelopeRoutinesRate);
        if (first < 0.0f) first = v;
        ++frames;
    }
    EXPECT_FLOAT_EQ(first, 0.6f);
    // The release is 2205 samples long and counters 0 and 2205 are both visited, hence one frame
    // more.
    EXPECT_EQ(frames, 2206);
    EXPECT_EQ(ads_state(1, 0.8f, 0.01f, 0.1f, 0, &adsr.counter, 0, &adsr.stage, 0, 0, 120, kEnvelopeRoutinesRate), 0.0f);
}

TEST(EnvelopeRoutinesTest, IdleCounterWrapsWithoutOverflow) {
    Machine m{INT_MAX, kEnvIdle};
    EXPECT_EQ(ads_state(1, 0, 0.01f, 0.1f, 0, &m.counter, 0, &m.stage, 0, 0, 120, kEnvelopeRoutinesRate), 0.0f);
    // The counter also advances while idle. Adding one to INT_MAX in plain signed arithmetic is
    // undefined behaviour, so the step has to wrap in a defined way.
    EXPECT_EQ(m.counter, INT_MIN);
}

TEST(EnvelopeRoutinesTest, EnvStateRecordRunsAdsrOrAd) {
    EnvState s;
    s.stage = -7;
    initEnvState(&s);
    EXPECT_EQ(s.stage, -7);  // the stage is the caller's to set
    EXPECT_EQ(s.sustain, 1.0f);
    EXPECT_EQ(s.velocity, 1.0f);
    EXPECT_EQ(s.attack, 0.1f);
    EXPECT_EQ(s.counter, 0);

    s.stage = kEnvAttack;
    s.sustain = 0.5f;
    float v = 0.0f;
    for (int i = 0; i < 30000; ++i) v = adsr_state2(&s, 120, kEnvelopeRoutinesRate);
    EXPECT_EQ(v, 0.5f);
    EXPECT_EQ(s.level, v);
    EXPECT_EQ(s.stage, kEnvSustain);

    initEnvState(&s);
    s.stage = kEnvAttack;
    // With sustain 0 there is no level to hold, so the envelope reaches idle by itself after
    // attack and decay, together 0.2 s or 8820 frames.
    s.sustain = 0.0f;
    int frames = 0;
    while (s.stage != kEnvIdle && frames < 100000) {
        adsr_state2(&s, 120, kEnvelopeRoutinesRate);
        ++frames;
    }
    EXPECT_NEAR(frames, 0.2 * kEnvelopeRoutinesRate, 2.0);
}

TEST(EnvelopeRoutinesTest, OlderShapes) {
    const int c100 = 100;
    EXPECT_FLOAT_EQ(line(0.0f, 200.0f, 1.0f, &c100), 0.5f);

    int c = 0;
    // The level belongs to the sample after the counter: counter 0 gives 0.001^(1/10), counter 9
    // gives 0.001, and from 10 on that target is held.
    EXPECT_NEAR(expon(1.0f, 10.0f, 0.001f, &c, 0), std::pow(0.001, 0.1), 1e-6);
    EXPECT_EQ(c, 1);
    c = 9;
    EXPECT_NEAR(expon(1.0f, 10.0f, 0.001f, &c, 0), 0.001f, 1e-7f);
    EXPECT_EQ(expon(1.0f, 10.0f, 0.001f, &c, 0), 0.001f);

    // adsr: peak 2 reached at the end of the attack, sustain held, release to 0
    int counter = 0, stage = kEnvAttack;
    std::vector<float> v;
    for (int i = 0; i < 1000; ++i) v.push_back(adsr(2.0f, 0, 0.001f, 0.002f, 0.5f, 0.001f, &counter, 0.0f, &stage, 10000));
    EXPECT_FLOAT_EQ(v[10], 2.0f);
    // Attack takes 10 samples and decay 20, so index 20 is halfway down from 2 to 0.5. The sustain
    // level is absolute, not a fraction of the peak.
    EXPECT_FLOAT_EQ(v[20], 1.25f);
    EXPECT_FLOAT_EQ(v[999], 0.5f);
    stage = kEnvRelease;
    counter = 5;
    EXPECT_FLOAT_EQ(adsr(2.0f, 0, 0.001f, 0.002f, 0.5f, 0.001f, &counter, 0.0f, &stage, 10000), 0.25f);

    // adsr_loop: attack-decay cycle that restarts with loop on
    counter = 0;
    float last = 0.0f;
    int restarts = 0;
    for (int i = 0; i < 200; ++i) {
        const int before = counter;
        last = adsr_loop(1.0f, 1, 0.001f, 0.002f, 0.5f, 0.001f, &counter, 1, 10000);
        if (counter < before) ++restarts;
    }
    EXPECT_GT(restarts, 4);
    EXPECT_TRUE(std::isfinite(last));

    // adsr_oneshot: sustain inside the window, release at its end, silent after
    counter = 50;
    EXPECT_FLOAT_EQ(adsr_oneshot(1.0f, 0.01f, 0.001f, 0.002f, 0.5f, 0.002f, &counter, 10000), 0.5f);
    counter = 90;
    // The release lies inside the 100-sample window: it starts at 100 - 20 = 80, so counter 90 is
    // halfway through it.
    EXPECT_NEAR(adsr_oneshot(1.0f, 0.01f, 0.001f, 0.002f, 0.5f, 0.002f, &counter, 10000), 0.25f, 1e-6f);
    counter = 100;
    EXPECT_EQ(adsr_oneshot(1.0f, 0.01f, 0.001f, 0.002f, 0.5f, 0.002f, &counter, 10000), 0.0f);
    EXPECT_EQ(counter, 100);

    // ad: linear rise, exponential fall to 0.00001, then that floor
    counter = 10;
    EXPECT_FLOAT_EQ(ad(1.0f, 0.001f, 0.002f, 0.0f, &counter, 10000), 1.0f);
    counter = 20;
    // Ten of the 20 decay samples have passed, so the floor is raised to the power 1/2.
    EXPECT_NEAR(ad(1.0f, 0.001f, 0.002f, 0.0f, &counter, 10000), std::sqrt(0.00001), 1e-6);
    counter = 31;
    EXPECT_EQ(ad(1.0f, 0.001f, 0.002f, 0.0f, &counter, 10000), 0.00001f);

    // gate: on, then off, then the floor past the window
    std::vector<float> g;
    counter = 0;
    for (int i = 0; i < 40; ++i) g.push_back(gate(0, 0.001f, 0.002f, 0, &counter, 10000));
    EXPECT_EQ(g[10], 1.0f);
    EXPECT_EQ(g[11], 0.0f);
    EXPECT_EQ(g[30], 0.0f);
    // The window is 10 + 20 = 30 samples, and counter 30 still counts as inside.
    EXPECT_EQ(g[31], 0.00001f);
}

TEST(EnvelopeRoutinesTest, StateMachinesAllocateNothing) {
    Machine a, b;
    float acc = 0.0f;
    testing_alloc::AllocationScope scope;
    for (int i = 0; i < 4096; ++i) {
        acc += ad_state(1, 0, 0.001f, 0.01f, &a.counter, 0, &a.stage, 1, 1, 120, kEnvelopeRoutinesRate);
        acc += adsr_state(1, 0, 0.001f, 0.01f, 0.3f, 0.01f, &b.counter, 0, &b.stage, 1, 1, 140, kEnvelopeRoutinesRate);
    }
    EXPECT_EQ(scope.count(), 0u);
    // A NaN or infinity in one frame carries through the sum, so one check covers the 8192
    // outputs.
    EXPECT_TRUE(std::isfinite(acc));
}

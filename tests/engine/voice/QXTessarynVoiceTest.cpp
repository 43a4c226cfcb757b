// Composition, lifecycle and block render of the product voice.
#include "engine/blocks/QXADEnvelope.h"
#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/core/QXBasicSequencer.h"
#include "engine/effects/QXBasicDelay.h"
#include "engine/effects/QXEcoVerb.h"
#include "engine/voice/QXTessarynVoice.h"
#include "engine/voice/QXVoiceSends.h"
#include "tests/engine/voice/TessarynVoiceFixture.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

using tessaryn_test::VoiceFixture;

// Address of the grid depth routing source output `output` (0 lfo1 ... 7 WHEEL ... 10 VELOCITY)
// to destination `destination` (0-based in the grid's order).
int depthAddress(int output, int destination) { return 189 + output * 40 + destination; }
constexpr int kEnvelope1 = 2;
constexpr int kWheel = 7;
constexpr int kDivisionsDestination = 26;
constexpr int kSeqALastStepDestination = 36;
constexpr int kSeqClockDivisionSeq1Destination = 38;

class QXTessarynVoiceTest : public VoiceFixture {};

TEST_F(QXTessarynVoiceTest, ConstructionSetsUpTheBlocks) {
    QXTessarynVoice& v = voice();
    EXPECT_EQ(v.amp1->volume.value, 0.0f);
    EXPECT_TRUE(v.amp1->stereoThrough);
    EXPECT_EQ(v.amp1->name, "AMP");
    EXPECT_EQ(v.amp2->volume.value, 100.0f);
    EXPECT_FALSE(v.amp2->stereoThrough);
    EXPECT_EQ(v.lfo1->level.value, 1.0f);
    EXPECT_EQ(v.lfo2->level.value, 1.0f);
    EXPECT_EQ(v.lfo1->oscFreq.name, "LFO 1 Frequency");
    EXPECT_EQ(v.lfo2->oscWave.name, "LFO 2 SHAPE");
    EXPECT_EQ(v.osc1->oscFreq.maximum, 100.0f);
    EXPECT_EQ(v.osc2->oscFreq.maximum, 100.0f);
    EXPECT_EQ(v.osc1->name, "OSC 1");
    EXPECT_EQ(v.envelope2->name, "ENV 2");
    EXPECT_EQ(v.sends->echo().bypass.value, 0.0f);
    EXPECT_EQ(v.sends->reverb().bypass.value, 0.0f);
    EXPECT_EQ(v.keyNote, 36);
    EXPECT_EQ(v.lastGeneratedNote, -1);
    EXPECT_EQ(v.dividerLimit, 2);
    EXPECT_EQ(v.targetFrequency, 88.0f);
    EXPECT_EQ(v.sequencer->callbackContext, &v);
}

TEST_F(QXTessarynVoiceTest, PatternHasTwoRowsOfEightSteps) {
    const sequencerState* state = voice().pattern.get();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(voice().sequencer->state, state);
    ASSERT_EQ(state->numRows, 2);
    for (int r = 0; r < 2; ++r) {
        const sequencerRow& row = state->rows[r];
        EXPECT_EQ(row.rowIndex, r);
        EXPECT_EQ(row.numSteps, 8);
        EXPECT_EQ(row.firstStep, 0);
        EXPECT_EQ(row.lastStep, 7);
        EXPECT_EQ(row.noteScale, 12.0f);  // row values stay finite
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(row.steps[s].gate, r == 0 ? 1 : 0);
            EXPECT_EQ(row.steps[s].note, 0);
            EXPECT_EQ(row.steps[s].row, r);
        }
    }
}

TEST_F(QXTessarynVoiceTest, LevelRampLengthFollowsThePreparedRate) {
    EXPECT_EQ(voice().levelRampFrames(), 15434);  // 0.35 * 44100 lies just below 15435

    QXTessarynVoice v48(48000.0f, 4096, 0);
    EXPECT_EQ(v48.levelRampFrames(), 15434);  // 44.1 kHz until prepared
    v48.prepare(48000.0f, 512);
    EXPECT_EQ(v48.levelRampFrames(), 16800);
    EXPECT_EQ(v48.osc1->sampleRate, 48000.0f);
    EXPECT_EQ(v48.sequencer->sampleRate, 48000.0f);
    EXPECT_EQ(v48.sequencer->maxFrames, 512);
}

TEST_F(QXTessarynVoiceTest, LevelChangesReachTheMixerInStraightSteps) {
    QXTessarynVoice& v = voice();
    // a fresh voice takes the default "osc1Level" 0.75 at once, not ramping there from the ramper's 0.5
    render(64);
    EXPECT_FLOAT_EQ(v.mixer->levels[0].value, 0.75f);
    EXPECT_EQ(v.osc1LevelRamper.framesRemaining, 0u);
    set(v.osc1Level, 0.25f);
    render(64);
    EXPECT_FLOAT_EQ(v.mixer->levels[0].value, 0.75f);
    EXPECT_EQ(v.osc1LevelRamper.framesRemaining, 15434u - 64u);
    render(64);
    EXPECT_NEAR(v.mixer->levels[0].value, 0.75f - 0.5f * 64.0f / 15434.0f, 1e-6f);
    for (int i = 0; i < 15434 / 4096 + 1; ++i) render(4096);
    render(64);
    EXPECT_FLOAT_EQ(v.mixer->levels[0].value, 0.25f);
}

class AmpModeTest : public VoiceFixture, public ::testing::WithParamInterface<int> {};

TEST_P(AmpModeTest, SetsTheAmpRowsAndChannels) {
    struct Expected {
        float env1, env2, env2Right, gate;
        bool leftRight;
        float volume;
    };
    const Expected table[] = {
        {0, 0, 0, 0, false, 100}, {1, 0, 0, 0, false, 0},  {0, 1, 0, 0, false, 0},
        {0.5f, 0.5f, 0, 0, false, 0}, {1, 0, 1, 0, true, 0}, {0, 0, 0, 1, false, 0},
    };
    const int mode = GetParam();
    QXTessarynVoice& v = voice();
    set(v.ampMode, static_cast<float>(mode));
    render();
    const Expected& e = table[mode];
    EXPECT_EQ(v.env1AmpRow->amount, e.env1);
    EXPECT_EQ(v.env2AmpRow->amount, e.env2);
    EXPECT_EQ(v.env2AmpRightRow->amount, e.env2Right);
    EXPECT_EQ(v.gateAmp1Row->amount, e.gate);
    EXPECT_EQ(v.amp1->separateRightVolume, e.leftRight);
    EXPECT_EQ(v.amp1->volume.value, e.volume);

    // a mode outside the table keeps the settings
    for (float outside : {6.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        set(v.ampMode, outside);
        render();
        EXPECT_EQ(v.env1AmpRow->amount, e.env1);
        EXPECT_EQ(v.amp1->separateRightVolume, e.leftRight);
        EXPECT_EQ(v.amp1->volume.value, e.volume);
    }
}
INSTANTIATE_TEST_SUITE_P(Modes, AmpModeTest, ::testing::Range(0, 6));

TEST_F(QXTessarynVoiceTest, CrossModTypeSelectsTheTransformAndAmKeepsIt) {
    QXTessarynVoice& v = voice();
    const std::pair<float, int> cases[] = {{0, 2}, {1, 3}, {2, 0}, {0, 2}, {3, 2}, {4, 2}, {9, 2}};
    for (auto [type, transform] : cases) {
        set(v.crossModType, type);
        render();
        EXPECT_EQ(v.crossModRow->transform, transform) << type;
        EXPECT_TRUE(v.crossModRow->active);
    }
}

TEST_F(QXTessarynVoiceTest, DividerPeriodsByDivisions) {
    QXTessarynVoice& v = voice();
    for (int i = 0; i <= 5; ++i) {
        set(v.triggerDivDivisions, static_cast<float>(i));
        render();
        EXPECT_EQ(v.dividerLimit, 2 << i) << i;
    }
}

TEST_F(QXTessarynVoiceTest, ModulatedDividerPeriod) {
    QXTessarynVoice& v = voice();
    // WHEEL > Divisions, amount 5: depth d at full wheel adds 5 d to the modulation input
    const int depth = depthAddress(kWheel, kDivisionsDestination);
    ASSERT_EQ(v.parameterForAddress(depth)->identifier, "3 > 73");
    v.setMIDICC(1, 127);
    struct Case {
        float index;
        float depth;
        int limit;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {5, 0.1f, 64},     // e = 6 + 0 * 0.5
        {0, 0.1f, 8},      // e = 1 + 5 * 0.5 = 3.5
        {2, 0.2f, 64},     // e = 3 + 3 * 1
        {1, nan, 4},       // NaN modulation counts as none
        {1, 1e30f, 1 << 30},  // the exponent stops at 30
        {3, -1e30f, 0},    // a far negative exponent: period 0, every input fires
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        set(v.triggerDivDivisions, c.index);
        v.setParameterValueForAddress(depth, c.depth);
        render();  // the matrix passes compute the modulation
        render();  // the period reads the last pass of the block before
        EXPECT_EQ(v.dividerLimit, c.limit);
    }
}

// Between short calls with no parameter written: the wheel moves the divider's modulation, and
// the detune an instrument sets before each call changes; the settings follow both at once.
TEST_F(QXTessarynVoiceTest, SettingsFollowWhatNoParameterHoldsBetweenShortCalls) {
    QXTessarynVoice& v = voice();
    set(v.triggerDivDivisions, 2.0f);
    v.setParameterValueForAddress(depthAddress(kWheel, kDivisionsDestination), 0.2f);
    v.setMIDICC(1, 0);
    for (int frame = 0; frame < v.levelRampFrames(); frame += QXTessarynVoice::kMaxFrames)
        render(QXTessarynVoice::kMaxFrames);  // past the mixer's level ramps, which write its levels
    render(16);
    EXPECT_EQ(v.dividerLimit, 8);
    v.setMIDICC(1, 127);
    render(16);  // the matrix passes compute the modulation
    render(16);  // the settings read the last pass of the call before
    EXPECT_EQ(v.dividerLimit, 64);

    set(v.osc1Tune, 3.0f);
    for (const float detune : {0.0f, 30.0f, 0.0f, -12.5f}) {
        v.detune = detune;
        render(16);
        EXPECT_EQ(v.osc1->oscCents.value, 3.0f + detune);
        EXPECT_EQ(v.osc2->oscCents.value, detune);
        render(16);  // after the call that set the oscillators, one in which nothing moves
    }
}

TEST_F(QXTessarynVoiceTest, ModulatedLastStepsStayInTheRow) {
    QXTessarynVoice& v = voice();
    v.transportState = 2;
    v.setMIDICC(1, 127);
    const int depth = depthAddress(kWheel, kSeqALastStepDestination);  // amount 7
    ASSERT_EQ(v.parameterForAddress(depth)->identifier, "3 > 90");
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::pair<float, int> cases[] = {{0.0f, 3}, {0.5f, 6}, {1.0f, 7}, {-1.0f, 0}, {1e30f, 7}, {nan, 3}};
    set(v.seqALastStep, 3.0f);
    for (auto [d, last] : cases) {
        v.setParameterValueForAddress(depth, d);
        render();
        EXPECT_EQ(v.pattern->rows[0].lastStep, last) << d;
        EXPECT_EQ(v.pattern->rows[1].lastStep, 7);
        v.hostSampleTime += kFrames;
    }
}

TEST_F(QXTessarynVoiceTest, RowClockDividers) {
    QXTessarynVoice& v = voice();
    v.transportState = 2;
    v.setMIDICC(1, 127);
    const int depth = depthAddress(kWheel, kSeqClockDivisionSeq1Destination);  // amount 6
    struct Case {
        float index;
        float depth;
        int divider;
    };
    const Case cases[] = {{0, 0, 1}, {3, 0, 4}, {6, 0, 16}, {0, 1, 16}, {2, 0.5f, 8}, {6, 1, 1}, {0, -0.5f, 1}};
    for (const Case& c : cases) {
        set(v.seqClockDivisionSeq1, c.index);
        v.setParameterValueForAddress(depth, c.depth);
        render();
        EXPECT_EQ(v.pattern->rows[0].clockDivider, c.divider) << c.index << " " << c.depth;
        EXPECT_EQ(v.pattern->rows[1].clockDivider, 2);  // "seqClockDivisionSeq2" defaults to index 1
        v.hostSampleTime += kFrames;
    }
}

TEST_F(QXTessarynVoiceTest, SilentWithoutANote) {
    for (int i = 0; i < 20; ++i) {
        render();
        ASSERT_TRUE(testing_signal::allZero(left.data(), kFrames));
        ASSERT_TRUE(testing_signal::allZero(right.data(), kFrames));
    }
}

TEST_F(QXTessarynVoiceTest, HeldNoteSoundsAtItsPitchInBothChannels) {
    QXTessarynVoice& v = voice();
    v.setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);  // A3, 220 Hz
    const int n = 22050;
    std::vector<float> l, r;
    for (int done = 0; done < n; done += kFrames) {
        render();
        l.insert(l.end(), left.begin(), left.begin() + kFrames);
        r.insert(r.end(), right.begin(), right.begin() + kFrames);
    }
    // skip the first 50 ms: rise and level ramp
    const std::vector<float> tl(l.begin() + 2205, l.end()), tr(r.begin() + 2205, r.end());
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(tl, kRate), 220.0, 1.0);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(tr, kRate), 220.0, 1.0);
    EXPECT_GT(testing_signal::rms(tl), 0.05);
    EXPECT_NEAR(testing_signal::rms(tl), testing_signal::rms(tr), 0.05 * testing_signal::rms(tl));
    EXPECT_LE(testing_signal::peak(tl), 1.0f);
}

// Prepared for calls of 64 frames, the matrix buffers hold 64 samples: a longer call renders in
// slices of that length and sounds as it would in one piece.
TEST_F(QXTessarynVoiceTest, CallsLongerThanThePreparedLengthRenderInSlices) {
    QXTessarynVoice& v = voice();
    v.prepare(kRate, 64);
    ASSERT_EQ(v.modMatrix->blockSize, 64);
    v.setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);  // A3, 220 Hz
    std::vector<float> l;
    for (int done = 0; done < 22050; done += kFrames) {
        render();
        l.insert(l.end(), left.begin(), left.begin() + kFrames);
    }
    const std::vector<float> tl(l.begin() + 2205, l.end());
    ASSERT_TRUE(testing_signal::allFinite(tl));
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(tl, kRate), 220.0, 1.0);
    EXPECT_GT(testing_signal::rms(tl), 0.05);
}

TEST_F(QXTessarynVoiceTest, OctaveAndNoteSourceSetTheOscillators) {
    QXTessarynVoice& v = voice();
    set(v.osc1Octave, 3.0f);
    set(v.osc1Tune, 100.0f);
    set(v.globalDetune, 1.0f);
    set(v.osc2NoteSource, 2.0f);  // NONE: the tune is read as Hz
    set(v.osc2Tune, -700.0f);
    render();
    EXPECT_EQ(v.osc1->oscOctave.value, 2.0f);
    EXPECT_EQ(v.osc1->oscCents.value, 125.0f);
    EXPECT_EQ(v.osc1->oscFreq.value, 0.0f);
    EXPECT_TRUE(v.noteOsc1Row->active);
    EXPECT_EQ(v.osc1->level.value, 0.95f);
    EXPECT_EQ(v.osc2->oscFreq.value, -725.0f);  // detune enters oscillator 2 with the opposite sign
    EXPECT_EQ(v.osc2->oscCents.value, 0.0f);
    EXPECT_FALSE(v.noteOsc2Row->active);
    EXPECT_EQ(v.osc2->pmAmount.value, 0.0f);

    set(v.osc1NoteSource, 1.0f);  // S&H, which samples the key at each key
    set(v.sandhTriggerSource, 0.0f);
    set(v.sandhSampleSource, 0.0f);
    v.setGateWithNote(1, 69, 100);
    render();
    EXPECT_FALSE(v.noteOsc1Row->active);
    EXPECT_NEAR(v.osc1->oscFreq.value, 440.0f, 1e-3f);
}

TEST_F(QXTessarynVoiceTest, SequencerClocksOnlyWhileTheTransportPlays) {
    QXTessarynVoice& v = voice();
    const int blocks = static_cast<int>(kRate) / kFrames;  // one second
    for (int i = 0; i < blocks; ++i) render();
    EXPECT_EQ(count(QXVoiceModuleSequencerClock), 0);

    v.transportState = 2;
    for (int i = 0; i < blocks; ++i) {
        render();
        v.hostSampleTime += kFrames;
    }
    // "midiGenRate" 1/8: four clocks a second at 120 beats per minute
    EXPECT_GE(count(QXVoiceModuleSequencerClock), 4);
    EXPECT_LE(count(QXVoiceModuleSequencerClock), 5);
    EXPECT_EQ(count(QXVoiceModuleSequencerRow1), count(QXVoiceModuleSequencerClock));  // row 0 is gated
    EXPECT_EQ(count(QXVoiceModuleSequencerRow2), 0);
}

// Asked for its steps before each slice, as an instrument asks, the voice steps on the frames it
// steps on alone, through a transport that stops and starts between short calls.
TEST_F(QXTessarynVoiceTest, StepsAskedBeforeASliceFallAsStepsTakenInIt) {
    constexpr int kBlock = 16, kTotal = 44100;
    const auto stepFrames = [this](bool asked) {
        TearDown();
        SetUp();
        QXTessarynVoice& v = voice();
        std::vector<int> frames;
        int at = 0;
        v.eventCallback = [&](int module, int, void*) {
            if (module == QXVoiceModuleSequencerClock) frames.push_back(at + voice().reportOffset());
            return 0;
        };
        for (; at < kTotal; at += kBlock) {
            if (asked) v.runOwnSteps(120.0f);
            // stopped for a while, then playing: set where an instrument sets it, after asking
            v.transportState = at < 4000 || (at >= 20000 && at < 24000) ? 0 : 2;
            render(kBlock);
        }
        return frames;
    };
    const std::vector<int> alone = stepFrames(false);
    EXPECT_GE(alone.size(), 4u);
    EXPECT_EQ(stepFrames(true), alone);
}

// An instrument ends its slices at the voice's next step: without a usable tempo, or stopped,
// none is planned (a step due for good would cut slices of no frames).
TEST_F(QXTessarynVoiceTest, OwnStepsPlanTheNextStepOnlyWhilePlayingAtAUsableTempo) {
    QXTessarynVoice& v = voice();
    EXPECT_EQ(v.runOwnSteps(120.0f), QXDSPVoice::kNoOwnStep);
    v.transportState = 2;
    for (const float tempo : {0.0f, -120.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()})
        EXPECT_EQ(v.runOwnSteps(tempo), QXDSPVoice::kNoOwnStep) << tempo;
    EXPECT_EQ(count(QXVoiceModuleSequencerClock), 0);
    // "midiGenRate" 1/8 at 120 beats per minute: the first step now, the next 11025 frames on
    EXPECT_EQ(v.runOwnSteps(120.0f), 11025);
    EXPECT_EQ(v.runOwnSteps(120.0f), 11025);
    EXPECT_EQ(count(QXVoiceModuleSequencerClock), 1);
    render(100);
    EXPECT_EQ(v.runOwnSteps(120.0f), 11025 - 100);
}

TEST_F(QXTessarynVoiceTest, RenderAllocatesNothing) {
    QXTessarynVoice& v = voice();
    int reported = 0;
    v.eventCallback = [&reported](int, int, void*) { return ++reported; };
    set(v.delaySend, 50.0f);
    set(v.reverbSend, 50.0f);
    set(v.crossModType, 3.0f);
    for (int a = 189; a <= 628; a += 7) v.setParameterValueForAddress(a, 0.3f);
    v.transportState = 2;
    testing_alloc::AllocationScope scope;
    v.setGateWithNoteAndPitchbend(1, 60, 100, 0.0f);
    v.triggerEnvelope(1);
    for (int i = 0; i < 50; ++i) {
        render(i % 2 ? 4096 : 64);
        v.hostSampleTime += 4096;
    }
    v.setGateWithNote(0, 60, 0);
    render();
    EXPECT_EQ(scope.count(), 0u);
    EXPECT_GT(reported, 0);
}

TEST_F(QXTessarynVoiceTest, OutputStaysBoundedWithAnySettings) {
    QXTessarynVoice& v = voice();
    std::mt19937 rng(7);
    for (int trial = 0; trial < 6; ++trial) {
        for (int a = 1; a <= 628; ++a) {
            QXDSPParameter* p = v.parameterForAddress(a);
            if (!p) continue;  // the blocks' parameters are not the voice's
            std::uniform_real_distribution<float> range(p->minimum, p->maximum);
            v.setParameterValueForAddress(a, range(rng));
        }
        v.setMIDICC(1, 100);
        v.setGateWithNoteAndPitchbend(1, 40 + trial * 7, 90, 0.2f);
        for (int i = 0; i < 40; ++i) {
            render(trial == 5 ? 4096 : 256);
            ASSERT_TRUE(testing_signal::allFinite(left)) << trial;
            ASSERT_TRUE(testing_signal::allFinite(right)) << trial;
            ASSERT_LE(testing_signal::peak(left), 1.0f);
            ASSERT_LE(testing_signal::peak(right), 1.0f);
        }
        v.setGateWithNoteAndPitchbend(0, 40 + trial * 7, 0, 0.0f);
    }
}

TEST_F(QXTessarynVoiceTest, VoicesAreBuiltAndFreedRepeatedly) {
    // LeakSanitizer checks at exit that blocks, pattern and depth parameters went with each voice
    for (int i = 0; i < 3; ++i) {
        QXDSPModMatrix::initSingleton();
        auto a = std::make_unique<QXTessarynVoice>(kRate, 4096, 0);
        auto b = std::make_unique<QXTessarynVoice>(kRate, 4096, 0);
        EXPECT_EQ(a->modDepthParameters.size(), static_cast<std::size_t>(QXTessarynVoice::kGridRoutings));
        EXPECT_EQ(b->modDepthParameters.size(), static_cast<std::size_t>(QXTessarynVoice::kGridRoutings));
        b.reset();
        a.reset();
    }
}

}  // namespace

TEST_F(QXTessarynVoiceTest, OctaveAtTheEndsOfTheIntegerRangeStaysDefined) {
    QXTessarynVoice& v = voice();
    for (const float octave : {-3.0e9f, std::nanf("")}) {
        set(v.osc1Octave, octave);
        set(v.osc2Octave, octave);
        render();
        EXPECT_EQ(v.osc1->oscOctave.value, -2147483649.0f);
        EXPECT_EQ(v.osc2->oscOctave.value, -2147483649.0f);
    }
}

// The default patch with its sends at 0 skips the echo and the reverb, and at 40 runs them; the
// output is what running both effects every block gives (bit for bit with the sends on).
TEST_F(QXTessarynVoiceTest, SkippedSendsSoundAsEffectsRunEveryBlock) {
    for (const float send : {0.0f, 40.0f}) {
        SCOPED_TRACE(send);
        TearDown();
        SetUp();
        second->sends->skipSilentSends = false;
        std::vector<float> l2(kFrames), r2(kFrames);
        for (QXTessarynVoice* v : {first.get(), second.get()}) {
            set(v->delaySend, send);
            set(v->reverbSend, send);
            v->setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);
        }
        bool same = true, bitwise = true;
        for (int block = 0; block < 200; ++block) {
            if (block == 100)
                for (QXTessarynVoice* v : {first.get(), second.get()}) v->setGate(0);
            render();
            std::fill(l2.begin(), l2.end(), 0.0f);
            std::fill(r2.begin(), r2.end(), 0.0f);
            second->runGenerator(l2.data(), r2.data(), kFrames, 120.0f);
            same = same && std::equal(l2.begin(), l2.end(), left.begin()) && std::equal(r2.begin(), r2.end(), right.begin());
            bitwise = bitwise && std::memcmp(l2.data(), left.data(), kFrames * sizeof(float)) == 0 &&
                      std::memcmp(r2.data(), right.data(), kFrames * sizeof(float)) == 0;
        }
        EXPECT_TRUE(same);
        if (send > 0.0f) {
            EXPECT_TRUE(bitwise);
        }
        EXPECT_EQ(first->sends->echoRan(), send > 0.0f);
        EXPECT_EQ(first->sends->reverbRan(), send > 0.0f);
    }
}

// After its note has ended, the default voice rests (oscillators' outputs, mixer, amplifiers and
// matrix passes skipped) and sounds as a voice rendering every block: the same samples through the
// release, the send tails and its next note, whose oscillators went on at the held pitch.
TEST_F(QXTessarynVoiceTest, ASilentVoiceRestsAndSoundsAsAFullRender) {
    for (const float send : {0.0f, 40.0f}) {
        SCOPED_TRACE(send);
        TearDown();
        SetUp();
        second->skipSilentGeneration = false;
        for (QXTessarynVoice* v : {first.get(), second.get()}) {
            set(v->delaySend, send);
            set(v->reverbSend, send);
            v->setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);
        }
        std::vector<float> l2(kFrames), r2(kFrames);
        std::vector<float> note;
        bool same = true, rested = false, fullRested = false;
        constexpr int kOff = 40, kNext = 440, kEnd = 560;
        for (int block = 0; block < kEnd; ++block) {
            if (block == kOff)
                for (QXTessarynVoice* v : {first.get(), second.get()}) v->setGate(0);
            if (block == kNext)
                for (QXTessarynVoice* v : {first.get(), second.get()}) v->setGateWithNoteAndPitchbend(1, 64, 100, 0.0f);
            render();
            std::fill(l2.begin(), l2.end(), 0.0f);
            std::fill(r2.begin(), r2.end(), 0.0f);
            second->runGenerator(l2.data(), r2.data(), kFrames, 120.0f);
            same = same && std::equal(l2.begin(), l2.end(), left.begin()) &&
                   std::equal(r2.begin(), r2.end(), right.begin());
            if (block < kNext) {
                rested = rested || first->generationSkipped();
                fullRested = fullRested || second->generationSkipped();
            } else if (block >= kNext + 20) {  // past the rise and the level ramp
                note.insert(note.end(), left.begin(), left.begin() + kFrames);
            }
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(rested);
        EXPECT_FALSE(fullRested);
        EXPECT_FALSE(first->generationSkipped());  // sounding again
        EXPECT_NEAR(testing_signal::zeroCrossingFrequency(note, kRate), 329.63, 1.5);
        EXPECT_GT(testing_signal::rms(note), 0.05);
    }
}

// A voice back from a rest sounds as one that never rested, sample for sample, at any call length:
// while it rests the mixer's and the amplifier's inputs are left as they were, and the first block
// after it computes them before they are read, the ring and AM writing the mixer's input too; the
// oscillators' phases move on through the rest as in a full render.
TEST_F(QXTessarynVoiceTest, AVoiceBackFromARestSoundsAsAFullRenderAtAnyCallLength) {
    constexpr int kOsc1FrequencyDestination = 1;
    const struct {
        const char* name;
        float crossModType;
        float crossMod;
        int depthAddress;   // a grid routing set to 0.2, or -1
        float wheelAmpDepth;  // with the wheel and the bend moved during the rest
        bool envelopeByLfo;   // envelope 1 started by LFO 1's cycles, the amplifier on envelope 2
    } cases[] = {
        {"FM", 0.0f, 0.5f, -1, 0.0f, false},
        {"PM without amount", 2.0f, 0.0f, -1, 0.0f, false},
        {"AM", 3.0f, 0.5f, -1, 0.0f, false},
        {"RM", 4.0f, 0.5f, -1, 0.0f, false},
        {"LFO 1 to oscillator 1's pitch, so the LFOs run through the rest", 0.0f, 0.5f,
         depthAddress(0, kOsc1FrequencyDestination), 0.0f, false},
        {"wheel to the second amplifier, moved in the rest with the pitch bend", 0.0f, 0.5f, -1, 0.7f, false},
        {"envelope 1 to oscillator 1's pitch, started through the rest", 0.0f, 0.5f,
         depthAddress(kEnvelope1, kOsc1FrequencyDestination), 0.0f, true},
    };
    constexpr int kPeriod = 256, kOff = 4096, kWheelMoves = 32768, kNext = 40960, kEnd = 49152;
    for (const auto& c : cases) {
        for (const int block : {1, 16, 64}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << block << " frames a call");
            TearDown();
            SetUp();
            second->skipSilentGeneration = false;
            for (QXTessarynVoice* v : {first.get(), second.get()}) {
                set(v->crossModType, c.crossModType);
                set(v->crossMod, c.crossMod);
                set(v->osc2Level, 0.5f);
                set(v->osc1EnvDecay, 0.2f);
                set(v->osc2EnvDecay, 0.2f);
                set(v->wheelAmpDepth, c.wheelAmpDepth);
                if (c.depthAddress >= 0) v->setParameterValueForAddress(c.depthAddress, 0.2f);
                if (c.envelopeByLfo) {
                    set(v->ampMode, 2.0f);  // envelope 2
                    set(v->lfoFreq, 7.0f);
                    set(v->osc1EnvTriggerSource, 4.0f);  // the LFO's cycles
                    set(v->osc1EnvSustain, 0.0f);
                    set(v->osc1EnvAttack, 0.001f);
                    set(v->osc1EnvDecay, 0.19f);
                }
                v->setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);
            }
            std::vector<float> l2(kFrames), r2(kFrames), note;
            bool same = true, phasesAlike = true, rested = false;
            for (int frame = 0; frame < kEnd; frame += block) {
                for (QXTessarynVoice* v : {first.get(), second.get()}) {
                    if (frame == kOff) v->setGate(0);
                    if (frame == kWheelMoves && c.wheelAmpDepth != 0.0f) {
                        v->setMIDICC(1, 90);
                        v->setPitchbend(0.5f);
                    }
                    if (frame == kNext) v->setGateWithNoteAndPitchbend(1, 64, 100, 0.0f);
                    v->controlTick = frame % kPeriod == 0;
                    v->controlPeriodEnds = (frame + block) % kPeriod == 0;
                }
                render(block);
                std::fill(l2.begin(), l2.end(), 0.0f);
                std::fill(r2.begin(), r2.end(), 0.0f);
                second->runGenerator(l2.data(), r2.data(), block, 120.0f);
                same = same && std::equal(l2.begin(), l2.begin() + block, left.begin()) &&
                       std::equal(r2.begin(), r2.begin() + block, right.begin());
                for (int j : {0, 1}) {
                    const QXPhaseDistortionOscillator& a = j == 0 ? *first->osc1 : *first->osc2;
                    const QXPhaseDistortionOscillator& b = j == 0 ? *second->osc1 : *second->osc2;
                    phasesAlike = phasesAlike && a.mainPhase == b.mainPhase;
                }
                if (frame < kNext) rested = rested || first->generationSkipped();
                if (frame >= kNext) note.insert(note.end(), left.begin(), left.begin() + block);
            }
            EXPECT_TRUE(same);
            EXPECT_TRUE(phasesAlike);
            EXPECT_TRUE(rested);
            EXPECT_GT(testing_signal::rms(note), 0.01);
        }
    }
}

// With no key held, LFO 1 starts envelope 1 at every cycle; between the envelope's falls the voice
// rests, and with nothing heard reading them its LFOs rest too. Each envelope start comes on the
// cycle's frame and sounds as in a voice that never rests, sample for sample, with the LFOs'
// phases alike to the bit; an LFO routed to the pitch keeps the LFOs running in full.
TEST_F(QXTessarynVoiceTest, RestingLFOsFireTheirCyclesAndSoundAsAFullRender) {
    constexpr int kOsc1FrequencyDestination = 1;
    const struct {
        const char* name;
        int depthAddress;
        bool rests;
    } cases[] = {
        {"nothing reads the LFOs", -1, true},
        {"LFO 1 to oscillator 1's pitch", depthAddress(0, kOsc1FrequencyDestination), false},
    };
    const int lengths[] = {256, 64, 1, 100, 256, 37};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        second->skipSilentGeneration = false;
        for (QXTessarynVoice* v : {first.get(), second.get()}) {
            if (c.depthAddress >= 0) v->setParameterValueForAddress(c.depthAddress, 0.2f);
            set(v->lfoFreq, 7.0f);
            set(v->lfoShape, 3.0f);
            set(v->lfo2Freq, 0.9f);
            set(v->osc1EnvTriggerSource, 4.0f);  // the LFO's cycles
            set(v->osc1EnvSustain, 0.0f);
            set(v->osc1EnvAttack, 0.001f);
            set(v->osc1EnvDecay, 0.19f);  // a fall of 0.05 s
        }
        std::vector<float> l2(kFrames), r2(kFrames), sound;
        bool same = true, phasesAlike = true, rested = false;
        for (int block = 0; block < 800; ++block) {
            const int n = lengths[block % std::size(lengths)];
            render(n);
            std::fill(l2.begin(), l2.end(), 0.0f);
            std::fill(r2.begin(), r2.end(), 0.0f);
            second->runGenerator(l2.data(), r2.data(), n, 120.0f);
            same = same && std::equal(l2.begin(), l2.begin() + n, left.begin()) &&
                   std::equal(r2.begin(), r2.begin() + n, right.begin());
            for (int j : {0, 1}) {
                const QXVAOscillator& a = j == 0 ? *first->lfo1 : *first->lfo2;
                const QXVAOscillator& b = j == 0 ? *second->lfo1 : *second->lfo2;
                phasesAlike = phasesAlike && a.primaryPhase == b.primaryPhase &&
                              a.secondaryPhase == b.secondaryPhase && a.squareSign == b.squareSign;
            }
            rested = rested || first->lfosResting();
            sound.insert(sound.end(), left.begin(), left.begin() + n);
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(phasesAlike);
        EXPECT_EQ(rested, c.rests);
        EXPECT_FALSE(second->lfosResting());
        // the envelope sounds at every cycle: 15 starts in 2.2 s
        int starts = 0;
        for (std::size_t i = 1; i < sound.size(); ++i) starts += sound[i - 1] == 0.0f && sound[i] != 0.0f;
        EXPECT_GE(starts, 12);
        EXPECT_GT(testing_signal::peak(sound), 0.05f);
    }
}

// A voice rests only while nothing it renders can be heard: not with the amplifier open (THRU),
// nor while a routing feeds what runs on without the oscillators (here the echo's time).
TEST_F(QXTessarynVoiceTest, AVoiceWhoseOutputCouldSoundDoesNotRest) {
    constexpr int kDelayTimeDestination = 31;
    const struct {
        const char* name;
        float ampMode;  // -1: the default
        int depthAddress;
    } cases[] = {
        {"amplifier open", 0.0f, -1},
        {"wheel to the echo's time", -1.0f, depthAddress(kWheel, kDelayTimeDestination)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        QXTessarynVoice& v = voice();
        if (c.depthAddress >= 0) v.setParameterValueForAddress(c.depthAddress, 0.5f);
        if (c.ampMode >= 0.0f) set(v.ampMode, c.ampMode);
        v.setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);
        bool rested = false;
        for (int block = 0; block < 400; ++block) {
            if (block == 20) v.setGate(0);
            render();
            rested = rested || v.generationSkipped();
        }
        EXPECT_FALSE(rested);
    }
}

// A routing switched on while the voice rests ends the rest: the rows the check reads are found
// again after the switch.
TEST_F(QXTessarynVoiceTest, ARoutingSwitchedOnDuringARestEndsIt) {
    constexpr int kDelayTimeDestination = 31;
    QXTessarynVoice& v = voice();
    v.setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);
    bool rested = false, restedAfter = false;
    for (int block = 0; block < 400; ++block) {
        if (block == 20) v.setGate(0);
        if (block == 300) v.setParameterValueForAddress(depthAddress(kWheel, kDelayTimeDestination), 0.5f);
        render();
        if (block < 300) rested = rested || v.generationSkipped();
        if (block >= 320) restedAfter = restedAfter || v.generationSkipped();
    }
    EXPECT_TRUE(rested);
    EXPECT_FALSE(restedAfter);
}

// In calls shorter than the control period, cut at its edges as the instrument cuts them, a rest
// begins only at a period's first call after a whole silent period and, once a call of the period
// finds sound, the period's later calls render in full: the calls a period skips come first. LFO 1
// starts envelope 1 (the amplifier's) at every cycle, so sound comes and goes within periods; the
// voice sounds as one that never rests, sample for sample.
TEST_F(QXTessarynVoiceTest, ShortCallsRestOnlyFromAPeriodsStart) {
    constexpr int kPeriod = 256;
    for (const int length : {16, 1, 37}) {
        SCOPED_TRACE(length);
        TearDown();
        SetUp();
        second->skipSilentGeneration = false;
        for (QXTessarynVoice* v : {first.get(), second.get()}) {
            set(v->lfoFreq, 7.0f);
            set(v->lfoShape, 3.0f);
            set(v->osc1EnvTriggerSource, 4.0f);  // the LFO's cycles
            set(v->osc1EnvSustain, 0.0f);
            set(v->osc1EnvAttack, 0.001f);
            set(v->osc1EnvDecay, 0.08f);  // a fall of 1.6 ms
        }
        std::vector<float> l2(kFrames), r2(kFrames);
        bool same = true, rested = false, skipsFirst = true, sounded = false;
        bool renderedInPeriod = false;
        for (int frame = 0; frame < 120 * kPeriod;) {
            const int position = frame % kPeriod;
            const int n = std::min(length, kPeriod - position);
            for (QXTessarynVoice* v : {first.get(), second.get()}) {
                v->controlTick = position == 0;
                v->controlPeriodEnds = position + n == kPeriod;
            }
            render(n);
            std::fill(l2.begin(), l2.end(), 0.0f);
            std::fill(r2.begin(), r2.end(), 0.0f);
            second->runGenerator(l2.data(), r2.data(), n, 120.0f);
            same = same && std::equal(l2.begin(), l2.begin() + n, left.begin()) &&
                   std::equal(r2.begin(), r2.begin() + n, right.begin());
            if (position == 0) renderedInPeriod = false;
            skipsFirst = skipsFirst && !(renderedInPeriod && first->generationSkipped());
            renderedInPeriod = renderedInPeriod || !first->generationSkipped();
            rested = rested || first->generationSkipped();
            sounded = sounded || testing_signal::peak(left.data(), static_cast<std::size_t>(n)) > 0.05f;
            frame += n;
        }
        EXPECT_TRUE(same);
        EXPECT_TRUE(rested);
        EXPECT_TRUE(skipsFirst);
        EXPECT_TRUE(sounded);
    }
}

// The amplifier mode moved, between two short calls of a rest, onto the envelope that LFO 1 keeps
// starting ends the rest at that call, and the voice sounds as one that never rests.
TEST_F(QXTessarynVoiceTest, AnAmplifierModeChangedDuringARestEndsIt) {
    constexpr int kPeriod = 256, kCall = 16, kChange = 300 * kCall + 5 * kCall;
    second->skipSilentGeneration = false;
    for (QXTessarynVoice* v : {first.get(), second.get()}) {
        set(v->lfoFreq, 7.0f);
        set(v->osc1EnvTriggerSource, 4.0f);  // the LFO's cycles start envelope 1
        set(v->osc1EnvSustain, 0.0f);
        set(v->osc1EnvAttack, 0.001f);
        set(v->osc1EnvDecay, 0.19f);
        set(v->ampMode, 2.0f);  // ENV2: envelope 2 never starts
    }
    std::vector<float> l2(kFrames), r2(kFrames), after;
    bool same = true, rested = false;
    for (int frame = 0; frame < kChange + 40 * kPeriod; frame += kCall) {
        if (frame == kChange)
            for (QXTessarynVoice* v : {first.get(), second.get()}) set(v->ampMode, 1.0f);  // ENV1
        for (QXTessarynVoice* v : {first.get(), second.get()}) {
            v->controlTick = frame % kPeriod == 0;
            v->controlPeriodEnds = (frame + kCall) % kPeriod == 0;
        }
        render(kCall);
        std::fill(l2.begin(), l2.end(), 0.0f);
        std::fill(r2.begin(), r2.end(), 0.0f);
        second->runGenerator(l2.data(), r2.data(), kCall, 120.0f);
        same = same && std::equal(l2.begin(), l2.begin() + kCall, left.begin()) &&
               std::equal(r2.begin(), r2.begin() + kCall, right.begin());
        if (frame < kChange)
            rested = rested || first->generationSkipped();
        else
            after.insert(after.end(), left.begin(), left.begin() + kCall);
    }
    EXPECT_TRUE(same);
    EXPECT_TRUE(rested);
    EXPECT_GT(testing_signal::peak(after), 0.05f);
}

// A parameter that lets the LFOs be heard (sample & hold or the note generator sampling one, the
// LFO control-change stream), written between two short calls while they rest, ends the rest at
// that call; their phases stay those of a voice that never rests.
TEST_F(QXTessarynVoiceTest, AParameterThatReadsTheLFOsEndsTheirRestAtOnce) {
    const struct {
        const char* name;
        QXDSPParameter QXTessarynVoice::* parameter;
        float value;
    } cases[] = {
        {"sample & hold samples LFO 1", &QXTessarynVoice::sandhSampleSource, 3.0f},
        {"note generator samples an LFO", &QXTessarynVoice::midiGenSource, 5.0f},
        {"LFO control changes", &QXTessarynVoice::midiOutLFOEnabled, 1.0f},
    };
    constexpr int kPeriod = 256, kCall = 16, kChange = 40 * kPeriod + 3 * kCall;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        second->skipSilentGeneration = false;
        for (QXTessarynVoice* v : {first.get(), second.get()}) {
            set(v->lfoFreq, 7.0f);
            set(v->lfo2Freq, 0.9f);
        }
        std::vector<float> l2(kFrames), r2(kFrames);
        bool restedBefore = false, restedAfter = false, phasesAlike = true;
        for (int frame = 0; frame < kChange + 8 * kPeriod; frame += kCall) {
            if (frame == kChange)
                for (QXTessarynVoice* v : {first.get(), second.get()}) set(v->*(c.parameter), c.value);
            for (QXTessarynVoice* v : {first.get(), second.get()}) {
                v->controlTick = frame % kPeriod == 0;
                v->controlPeriodEnds = (frame + kCall) % kPeriod == 0;
            }
            render(kCall);
            second->runGenerator(l2.data(), r2.data(), kCall, 120.0f);
            if (frame < kChange)
                restedBefore = restedBefore || first->lfosResting();
            else
                restedAfter = restedAfter || first->lfosResting();
            for (int j : {0, 1}) {
                const QXVAOscillator& a = j == 0 ? *first->lfo1 : *first->lfo2;
                const QXVAOscillator& b = j == 0 ? *second->lfo1 : *second->lfo2;
                phasesAlike = phasesAlike && a.primaryPhase == b.primaryPhase && a.secondaryPhase == b.secondaryPhase;
            }
        }
        EXPECT_TRUE(restedBefore);
        EXPECT_FALSE(restedAfter);
        EXPECT_TRUE(phasesAlike);
    }
}

// Settings kept between calls follow a parameter written between two calls: at 16 frames a call
// as at 256, the sound is the unchanged one up to the change's frame and differs from it after.
// The sends read their modulation where the matrix's buffers are now: a voice whose buffers
// moved (laid out anew by the matrix alone, the voice not told) sounds as one whose did not,
// through a send level and time the wheel modulates, changed between short calls.
TEST_F(QXTessarynVoiceTest, SendModulationIsReadWhereMovedMatrixBuffersAre) {
    constexpr int kDelaySendDestination = 30, kDelayTimeDestination = 31, kReverbSendDestination = 33;
    const auto play = [this](bool move) {
        TearDown();
        SetUp();
        QXTessarynVoice& v = *first;
        set(v.delaySend, 0.0f);
        set(v.reverbSend, 0.0f);
        for (const int destination : {kDelaySendDestination, kDelayTimeDestination, kReverbSendDestination})
            v.setParameterValueForAddress(depthAddress(kWheel, destination), 0.5f);
        v.setMIDICC(1, 0);
        v.setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);
        std::vector<float> out;
        for (int call = 0; call < 96; ++call) {
            if (move && call == 32) v.modMatrix->prepareBuffers(64);
            if (call == 40) v.setMIDICC(1, 127);
            if (call == 64) v.setMIDICC(1, 40);
            render(16);
            out.insert(out.end(), left.begin(), left.begin() + 16);
            out.insert(out.end(), right.begin(), right.begin() + 16);
        }
        return out;
    };
    const std::vector<float> kept = play(false);
    const std::vector<float> moved = play(true);
    EXPECT_EQ(std::memcmp(kept.data(), moved.data(), kept.size() * sizeof(float)), 0);
}

TEST_F(QXTessarynVoiceTest, AChangeBetweenShortCallsLandsAtItsFrame) {
    struct Case {
        const char* name;
        QXDSPParameter QXTessarynVoice::* parameter;
        float value;
    };
    const Case cases[] = {
        {"octave", &QXTessarynVoice::osc1Octave, 2.0f},
        {"tune", &QXTessarynVoice::osc2Tune, 7.0f},
        {"detune", &QXTessarynVoice::globalDetune, 1.0f},
        {"cross modulation", &QXTessarynVoice::crossMod, 0.5f},
        {"amp mode", &QXTessarynVoice::ampMode, 0.0f},
        {"envelope 1 rise", &QXTessarynVoice::osc1EnvAttack, 0.05f},
        {"envelope 2 rise", &QXTessarynVoice::osc2EnvAttack, 0.05f},
    };
    constexpr int kTotal = 4096, kChange = 1024, kPeriod = 256;
    // the first voice's output, the parameter set to value before frame kChange (or not at all)
    const auto play = [this](const Case* c, int block) {
        TearDown();
        SetUp();
        QXTessarynVoice& v = *first;
        set(v.osc2Level, 0.5f);
        set(v.ampMode, 3.0f);  // both envelopes
        set(v.osc1EnvAttack, 0.3f);
        set(v.osc2EnvAttack, 0.3f);
        v.setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);
        std::vector<float> out;
        for (int frame = 0; frame < kTotal; frame += block) {
            if (c && frame == kChange) set(v.*(c->parameter), c->value);
            v.controlTick = frame % kPeriod == 0;
            v.controlPeriodEnds = (frame + block) % kPeriod == 0;
            render(block);
            out.insert(out.end(), left.begin(), left.begin() + block);
        }
        return out;
    };
    for (const int block : {16, kPeriod}) {
        const std::vector<float> unchanged = play(nullptr, block);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << block);
            const std::vector<float> changed = play(&c, block);
            EXPECT_TRUE(std::equal(changed.begin(), changed.begin() + kChange, unchanged.begin()));
            EXPECT_FALSE(std::equal(changed.begin() + kChange, changed.end(), unchanged.begin() + kChange));
        }
    }
}

// A modulation the voice found 0 while no routing fed it (oscillator 1's phase modulation amount,
// envelope 1's times) may be trusted to stay 0 while no routing switches; a routing that comes to
// feed it between short calls must sound as one that fed it all along while its source was 0: the
// wheel's routing switched on by its depth, against the wheel moving under a depth set from the start.
TEST_F(QXTessarynVoiceTest, AModulationSwitchedOnBetweenShortCallsSoundsAsOneFedAllAlong) {
    struct Case {
        const char* name;
        int destination;  // in the grid's order
    };
    const Case cases[] = {{"phase modulation amount", 4}, {"envelope 1 rise", 14}, {"envelope 1 fall", 15}};
    // the change comes once envelope 1 holds its sustain level
    constexpr int kTotal = 16384, kChange = 8192, kGateOff = 10240, kGateOn = 12288, kPeriod = 256, kBlock = 16;
    const auto play = [this](const Case& c, bool switchOn) {
        TearDown();
        SetUp();
        QXTessarynVoice& v = *first;
        const int depth = depthAddress(kWheel, c.destination);
        set(v.osc2Level, 0.5f);
        set(v.ampMode, 1.0f);  // envelope 1
        set(v.osc1EnvSustain, 0.5f);
        set(v.osc1EnvAttack, 0.2f);
        set(v.osc1EnvDecay, 0.2f);
        v.setParameterValueForAddress(depth, switchOn ? 0.0f : 0.8f);
        v.setMIDICC(1, switchOn ? 100 : 0);
        v.setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);
        std::vector<float> out;
        for (int frame = 0; frame < kTotal; frame += kBlock) {
            if (frame == kChange) {
                if (switchOn)
                    v.setParameterValueForAddress(depth, 0.8f);
                else
                    v.setMIDICC(1, 100);
            }
            if (frame == kGateOff) v.setGate(0);
            if (frame == kGateOn) v.setGateWithNoteAndPitchbend(1, 57, 100, 0.0f);
            v.controlTick = frame % kPeriod == 0;
            v.controlPeriodEnds = (frame + kBlock) % kPeriod == 0;
            render(kBlock);
            out.insert(out.end(), left.begin(), left.begin() + kBlock);
            out.insert(out.end(), right.begin(), right.begin() + kBlock);
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<float> fed = play(c, false);
        const std::vector<float> switched = play(c, true);
        ASSERT_EQ(fed.size(), switched.size());
        EXPECT_EQ(std::memcmp(fed.data(), switched.data(), fed.size() * sizeof(float)), 0);
        EXPECT_GT(testing_signal::peak(fed.data() + 2 * kChange, 2 * (kTotal - kChange)), 0.01f);
    }
}

/*
 * Checks a synthesizer voice both by the numbers it exposes and by the sound it renders. Tests
 * typically set parameters, open the gate with a note and velocity, render, then measure level or
 * pitch or read the modulation matrix's buffers. Those buffers are indexed by the source indices
 * and parameter addresses pinned in the first test, so later tests lean on that layout. Order
 * matters: some settings take effect only when a block is rendered, and voices made in the same
 * context share one matrix core and its routing rows.
 */
#include "engine/voices/QXOstrelVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXMoogFilter.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/voices/VoiceTable.h"
#include "tests/engine/voices/VoicesTestSupport.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

namespace sig = testing_signal;
using voices_test::kBlock;
using voices_test::kRate;
using voices_test::primedNote;
using voices_test::renderVoice;
using voices_test::window;

using QXOstrelVoiceTest = voices_test::VoiceFixture<QXOstrelVoice>;

// Addresses and source indices are pinned as literal numbers because they are positions in the
// matrix's buffers. Inserting a parameter or a block in the middle moves what follows it, and this
// test is where that shows first.
TEST_F(QXOstrelVoiceTest, ParametersAndBlocksTakeTheirAddresses) {
    const struct {
        const char* identifier;
        int address;
        float minimum, defaultValue;
        QXDSPParameterFlags flags;
    } cases[] = {
        {"osc1Octave", 1, 0, 0, kQXDSPParameterStandardFlags},
        {"osc1Brightness", 5, 0, 0, 0x400000u},
        {"oscNoiseLevel", 7, 0, 0, kQXDSPParameterExponentialFlags},
        {"filterCutoff", 36, 20, 10000, kQXDSPParameterStandardFlags},
        {"crossModType", 44, 0, 2, kQXDSPParameterStandardFlags},
        {"env2Attack", 62, 0, 0.01f, kQXDSPParameterStandardFlags},
        {"env2Release", 65, 0, 0.3f, kQXDSPParameterStandardFlags},
        {"outputDistortion", 69, 0, 0, kQXDSPParameterExponentialFlags},
        {"outputDistortionSlideModAmount", 88, 0, 0, kQXDSPParameterStandardFlags},
    };
    // The null check is an ASSERT because the lines after it dereference the pointer. The trace
    // puts the identifier into the failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        const QXDSPParameter* p = voice.parameterForAddress(c.address);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->identifier, c.identifier);
        EXPECT_EQ(p->minimum, c.minimum);
        EXPECT_EQ(p->value, c.defaultValue);
        EXPECT_EQ(p->flags, c.flags);
    }
    // The voice's own 89 parameters come before those of its blocks: the last one checked above
    // has address 88 and the mixer's first input has 89. One more voice parameter would therefore
    // shift the block addresses below as well.
    EXPECT_EQ(voice.parameters().size(), 89u);
    EXPECT_EQ(voice.lfoAmountSlideModAmount.name, "Slide > LFO");
    EXPECT_EQ(voice.mixer->inputs[0].address, 89);
    EXPECT_EQ(voice.osc1->oscFreq.address, 105);
    EXPECT_EQ(voice.osc2->oscFreq.address, 118);
    EXPECT_EQ(voice.filter->filterCutoff.address, 131);
    EXPECT_EQ(voice.lfo->oscFreq.address, 134);
    EXPECT_EQ(voice.env1->envVelocity.address, 143);
    EXPECT_EQ(voice.amp->volume.address, 158);
    EXPECT_EQ(voice.lfoAmp->volume.address, 164);
    EXPECT_EQ(voice.vibratoLFO->oscFreq.address, 170);
    EXPECT_EQ(voice.vibratoLFO->oscPhaseModulation.address, 178);

    // A stereo source takes two neighbouring indices, left first: osc1 starts at 11 and osc2 at
    // 13. The ring product test below reads sources 11 and 13 by number, so it must change along
    // with this table.
    const std::pair<int, int> sources[] = {{voice.osc1->leftSourceIndex, 11}, {voice.osc2->leftSourceIndex, 13},
                                           {voice.lfo->leftSourceIndex, 15},  {voice.env1->sourceIndex, 17},
                                           {voice.osc2Envelope->sourceIndex, 21}, {voice.lfoAmp->sourceIndex, 23},
                                           {voice.mixer->leftSourceIndex, 24}, {voice.vibratoLFO->leftSourceIndex, 26}};
    for (const auto& [actual, expected] : sources) EXPECT_EQ(actual, expected);
    EXPECT_EQ(voice.targetFrequency, 88.0f);
    EXPECT_EQ(voice.lfo->level.value, 1.0f);
    EXPECT_EQ(voice.vibratoLFO->level.value, 0.5f);
}

TEST_F(QXOstrelVoiceTest, RoutesMoveTheSoundTheirWayAndASecondVoiceSharesThem) {
    using voices_test::Heard;
    using V = QXOstrelVoice;
    // the first oscillator bright and quiet under the filter's output (which the mix feeds), at a low cutoff
    static constexpr auto filterHeard = [](V& v) {
        // The low cutoff holds back the bright oscillator's overtones, so a route that raises the
        // cutoff shows up as added brightness. With osc2 at zero, nothing but osc1 feeds that
        // comparison directly. The lambda is static, so the route setters can call it without
        // capturing it.
        v.filterCutoff = 200.0f;
        v.filterLevel = 1.0f;
        v.osc1Level = 0.2f;
        v.osc1Brightness = 1.0f;
        v.osc2Level = 0.0f;
    };
    // Each route has a label, a setter, the quality to listen for and a factor for the change. The
    // setters multiply by open, so at 0 the route has no effect and at 1 it has its full amount.
    voices_test::expectRoutesMoveTheSound<V>({
        {"wheel to cutoff brightens",
         [](V& v, float open) {
             filterHeard(v);
             // Only the routing amount depends on open. The wheel goes to 127 either way, so a
             // difference in sound comes from the route and not from the controller.
             v.modwheelFilterFreqAmount = 0.5f * open;
             v.setMIDICC(1, 127);
         },
         Heard::Brightness, 1.1},
        {"first envelope to cutoff brightens",
         [](V& v, float open) {
             filterHeard(v);
             v.filterOSC1EnvAmount = 0.5f * open;
         },
         Heard::Brightness, 1.1},
        {"ring product adds to the level",
         [](V& v, float open) { v.ringmodLevel = open; },
         Heard::Level, 1.1},
        {"pressure to level louder",
         [](V& v, float open) {
             v.ampPressModAmount = open;
             v.setPressure(127.0f);
         },
         Heard::Level, 1.5},
        {"bend of a quarter raises twelve semitones",
         [](V& v, float open) {
             v.filterCutoff = 150.0f;
             // Twelve semitones double the frequency, so a factor of 1.95 sits just under the
             // exact ratio of 2.
             v.setPitchbend(0.25f * open);
         },
         Heard::Pitch, 1.95, 45},
    });

    QXOstrelVoice second(kRate, kBlock, 0);
    // Both comparisons are for identity: the two voices use the same core and the same row. An
    // amount written to a row through one voice is therefore seen by the other.
    EXPECT_EQ(second.modMatrix->getMatrixCore(), voice.modMatrix->getMatrixCore());
    EXPECT_EQ(second.lfoPitchRow, voice.lfoPitchRow);
}

TEST_F(QXOstrelVoiceTest, FirstBlockSoundsRingProductAndFilterFeedback) {
    // only the ring product sounds, centred: the mixer's left output is this block's a * b * cos(pi/4)
    voice.prepare(kRate, kBlock);
    // Level zero only keeps osc1 out of the mix. The oscillator still runs and fills its source
    // buffer, which the ring product needs as a factor.
    voice.osc1Level = 0.0f;
    voice.ringmodLevel = 1.0f;
    voice.setGateWithNote(1, 57, 100);
    constexpr int kSlice = QXOstrelVoice::kFeedbackFrames;  // the voice renders slices of this at most
    const auto first = renderVoice(voice, kSlice);
    EXPECT_GT(sig::rms(first.left), 0.0);
    renderVoice(voice, kSlice);
    // The source buffers hold the slice rendered last, so after rendering exactly kSlice frames
    // index i means the same moment in all three. With a = b = 0.5 the centred mix is 0.25 *
    // 0.7071, about 0.177.
    const float* mix = source(voice.mixer->leftSourceIndex);
    const float* a = source(11);
    const float* b = source(13);
    const float centre = std::cos(static_cast<float>(M_PI) / 4.0f);
    for (int i : {0, 200, kSlice - 1}) EXPECT_NEAR(mix[i], a[i] * b[i] * centre, 1e-5f);
    // the filter's output, which the fourth input takes a slice later
    EXPECT_GT(sig::rms(destination(voice.mixer->inputs[3].address), kSlice), 0.0);

    const auto out = renderVoice(voice, static_cast<int>(0.4 * kRate));
    EXPECT_TRUE(sig::allFinite(out.left) && sig::allFinite(out.right));
    EXPECT_GT(sig::rms(out.left), 0.01);
}

// The ladder's feedback loop is as long in calls of any length: a held note through the
// instrument sounds alike in calls of 16, 64 and 256 frames.
TEST_F(QXOstrelVoiceTest, FeedbackLoopSoundsAlikeInCallsOfAnyLength) {
    std::vector<double> levels;
    // The longest call comes first, so levels[0] is the reference for the 64 and 16 frame runs.
    for (const int block : {256, 64, 16}) {
        auto instrument = findVoice("ostrel")->build(kRate, block);
        instrument->prepare(kRate, block);
        auto& v = static_cast<QXOstrelVoice&>(*instrument->voices[0]);
        // The settings go to all voices, so it does not matter which one the instrument picks for
        // the note.
        for (auto& each : instrument->voices) {
            auto& o = static_cast<QXOstrelVoice&>(*each);
            o.filterLevel = 1.0f;
            o.filterResonance = 0.5f;
        }
        instrument->setGateWithNote(0, 1, 45, 100);
        std::vector<float> left(static_cast<std::size_t>(block)), right(left.size()), out;
        // The last call may run past 0.8 seconds but never stops short of it, so the window
        // measured below is full at each block length.
        for (int at = 0; at < static_cast<int>(0.8 * kRate); at += block) {
            instrument->runInstrument(left.data(), right.data(), block, 120.0f, at);
            out.insert(out.end(), left.begin(), left.end());
        }
        // Confirms that running the instrument has not overwritten the value set on the voice.
        // Without filter level the three runs could agree while the feedback path stayed unheard.
        ASSERT_EQ(v.filterLevel.value, 1.0f);
        levels.push_back(sig::rms(window(out, 0.3, 0.8)));
    }
    ASSERT_GT(levels[0], 0.01);
    // The tolerance is relative, half a percent: a reference level of 0.2 allows a difference of
    // 0.001.
    for (std::size_t i = 1; i < levels.size(); ++i) EXPECT_NEAR(levels[i], levels[0], 0.005 * levels[0]) << i;
}

TEST_F(QXOstrelVoiceTest, LfoRangesSetRateAndPitchAmount) {
    const struct {
        float range, shape, sync;
        float amount;
    } cases[] = {{0, 0, 0, 100}, {1, 0, 0, 1000}, {2, 0, 0, 5000}, {0, 4, 0, 5000}, {1, 0, 1, 5000}};
    // Note 69 is 440 Hz. The gate stays open through the cases, so osc2 already runs at that pitch
    // when the third case derives the LFO rate from it: 440 / 4 = 110.
    voice.setGateWithNote(1, 69, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range << " " << c.shape << " " << c.sync);
        voice.lfoRange = c.range;
        voice.lfoShape = c.shape;
        voice.lfoBPMSync = c.sync;
        voice.lfoFreq = 2.0f;
        renderVoice(voice, kBlock);
        // The order of the cases matters. Range 1 alone gives 1000, but the last case turns sync
        // on and keeps the 5000 left by the case before it. That case shows that shape 4 gives
        // 5000 even in range 0.
        EXPECT_EQ(voice.lfoPitchRow->amount, c.amount);  // under sync the last amount stays
        if (c.sync != 0) {
            EXPECT_FLOAT_EQ(voice.lfo->oscFreq.value, 0.2f);
        } else if (c.range == 1) {
            // Range 1 multiplies the rate setting by 100, so 2 becomes 200.
            EXPECT_FLOAT_EQ(voice.lfo->oscFreq.value, 200.0f);
        } else if (c.range == 2) {  // two octaves under the second oscillator's 440 Hz of the last block
            EXPECT_NEAR(voice.lfo->oscFreq.value, 110.0f, 0.5f);
        }
    }
}

TEST_F(QXOstrelVoiceTest, DriveClipsWithinOneAndZeroDriveLeavesTheSound) {
    const auto render = [](float drive) {
        // Each render gets its own context, so the two voices do not share matrix state. It is
        // declared before the voice and so outlives it.
        voices_test::FreshContext own;
        QXOstrelVoice v(kRate, kBlock, 0);
        v.outputDistortion = drive;
        v.outputDistortionTone = 1.0f;
        v.osc1Level = 1.0f;
        v.setGateWithNote(1, 45, 127);
        const auto out = renderVoice(v, static_cast<int>(0.3 * kRate));
        // Takes one sample of what the amplifier was fed in the last slice, after the drive stage
        // has written it. The float is copied into the pair before the voice is destroyed.
        return std::make_pair(out, v.modMatrix->destinationBuffers[static_cast<std::size_t>(v.amp->input.address)][10]);
    };
    const auto [clean, cleanInput] = render(0.0f);
    const auto [driven, drivenInput] = render(1.0f);
    EXPECT_LE(std::fabs(drivenInput), 1.0f + 0.3f);  // the tone bell may lift the clipped signal a little
    EXPECT_TRUE(sig::allFinite(driven.left));
    // Drive raises the signal before limiting it, so the driven note has the higher RMS even
    // though its peaks are held down.
    EXPECT_GT(sig::rms(window(driven.left, 0.1, 0.3)), sig::rms(window(clean.left, 0.1, 0.3)));
}

TEST_F(QXOstrelVoiceTest, GateOnWhileGatedMovesThePitchWithoutRetrigger) {
    voice.setGateWithNote(1, 57, 100);
    const auto before = renderVoice(voice, static_cast<int>(0.3 * kRate));
    QXBasicEnvelope* envelopes[] = {voice.env1.get(), voice.env2.get(), voice.lfoFadeEnvelope.get(),
                                    voice.osc1Envelope.get(), voice.osc2Envelope.get()};
    struct Held {
        int stage;
        float level, amount;
    };
    std::vector<Held> held;
    // The state is copied by value here, because the envelope pointers will show whatever the
    // second gate on does to them.
    for (const QXBasicEnvelope* e : envelopes) held.push_back({e->stage, e->level, e->amount});

    voice.setGateWithNote(1, 64, 127);  // a fifth up (seven semitones)
    EXPECT_EQ(voice.note, 64);
    for (std::size_t k = 0; k < held.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(envelopes[k]->stage, held[k].stage);
        EXPECT_EQ(envelopes[k]->level, held[k].level);
        EXPECT_EQ(envelopes[k]->amount, held[k].amount);
    }
    // Note 57 is 220 Hz and note 64 about 329.6 Hz, a ratio of 2^(7/12) or roughly 1.498. The
    // pitch windows skip the first 50 ms, while the level check uses exactly those, where a new
    // attack would be heard.
    const auto after = renderVoice(voice, static_cast<int>(0.3 * kRate));
    const double f0 = sig::peakFrequency(window(before.left, 0.05, 0.3), kRate, 100, 1000);
    const double f1 = sig::peakFrequency(window(after.left, 0.05, 0.3), kRate, 100, 1000);
    EXPECT_NEAR(f0, 220.0, 3.0);
    EXPECT_NEAR(f1 / f0, std::exp2(7.0 / 12.0), 0.01);
    // no new attack: the level carries on from where the first note's decay left it
    EXPECT_NEAR(sig::rms(window(after.left, 0.0, 0.05)), sig::rms(window(before.left, 0.25, 0.3)),
                0.1 * sig::rms(window(before.left, 0.25, 0.3)));
}

TEST_F(QXOstrelVoiceTest, EachEnvelopePeaksByItsOwnVelocitySensitivity) {
    voice.env1Velocity = 1.0f;
    voice.env2Velocity = 0.5f;
    voice.osc1EnvVelocity = 0.25f;
    voice.osc2EnvVelocity = 0.0f;
    renderVoice(voice, kBlock);  // the envelopes take the sensitivities from the last block
    voice.setGateWithNote(1, 60, 64);
    // The expected peak is (1 - s + s * v)^1.5 for sensitivity s and v = 64/127, about 0.504. That
    // gives about 0.358 at s = 1, 0.652 at 0.5 and 0.820 at 0.25. At s = 0 velocity drops out and
    // the peak is 1.
    const float v = 64.0f / 127.0f;
    const struct {
        const char* name;
        const QXBasicEnvelope* envelope;
        float sensitivity;
    } cases[] = {
        {"env1", voice.env1.get(), 1.0f},
        {"env2", voice.env2.get(), 0.5f},
        {"osc1Envelope", voice.osc1Envelope.get(), 0.25f},
        {"osc2Envelope", voice.osc2Envelope.get(), 0.0f},
        {"lfoFadeEnvelope (always 1)", voice.lfoFadeEnvelope.get(), 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.envelope->amount, std::pow(1.0f - c.sensitivity + c.sensitivity * v, 1.5f), 1e-5f) << c.name;

    // setGate reopens every envelope at peak 1 whatever the note's velocity
    voice.setGate(0);
    // The gate was closed just before, so this call really opens it and starts the envelopes anew.
    voice.setGate(1);
    for (const auto& c : cases) EXPECT_FLOAT_EQ(c.envelope->amount, 1.0f) << c.name;

    // by signal: the amplifier squares env1, so at full sensitivity velocity 64 sounds (64/127)^3 as loud
    const auto level = [](int velocity) {
        const auto x = primedNote<QXOstrelVoice>([](QXOstrelVoice& v) { v.env1Velocity = 1.0f; }, 60, velocity, 0.2);
        return sig::rms(window(x, 0.05, 0.2));
    };
    const double loud = level(127);
    ASSERT_GT(loud, 0.01);
    // The peak v^1.5 squared is v^3, about 0.128. At velocity 0 and full sensitivity the peak is
    // 0, so the next check can ask for exact silence.
    EXPECT_NEAR(level(64) / loud, std::pow(v, 3.0f), 0.005);
    EXPECT_EQ(level(0), 0.0);
}

TEST_F(QXOstrelVoiceTest, GatesAndPrepare) {
    voice.lfoKeySync = 1.0f;
    renderVoice(voice, kBlock);
    voice.setGateWithNote(1, 60, 100);
    // With key sync on, gate on sets the phase to exactly -1. The next block moves it on, and the
    // check after setGate(0) shows that closing the gate does not set it back.
    EXPECT_EQ(voice.lfo->primaryPhase, -1.0f);
    renderVoice(voice, kBlock);
    voice.setGate(0);
    EXPECT_NE(voice.lfo->primaryPhase, -1.0f);
    voice.pitchBendOffset = 3.0f;
    voice.setGate(1);
    // Opening the gate clears a leftover bend offset, so a new note does not start detuned by the
    // 3 set above.
    EXPECT_EQ(voice.pitchBendOffset, 0.0f);

    voice.prepare(48000.0f, 256);
    for (const QXDSPEntity* block : std::initializer_list<const QXDSPEntity*>{
             voice.osc1.get(), voice.filter.get(), voice.vibratoLFO.get(), voice.mixer.get(), voice.toneFilter.get()})
        EXPECT_EQ(block->sampleRate, 48000.0f);
    EXPECT_FLOAT_EQ(voice.filter->nyquist, 24000.0f);
    // A sample rate that is not a number is ignored: the blocks keep the 48000 from the previous
    // prepare.
    voice.prepare(std::numeric_limits<float>::quiet_NaN(), 256);
    EXPECT_EQ(voice.osc1->sampleRate, 48000.0f);
}

TEST_F(QXOstrelVoiceTest, FirstNoteOfAFreshVoiceTakesTheEnvelopeSettings) {
    // The velocity test above renders a block before its note so that the envelopes pick up their
    // settings. This one is about a voice's very first note.
    voices_test::expectFirstNoteTakesTheEnvelopeSettings<QXOstrelVoice>(57);
}

TEST_F(QXOstrelVoiceTest, InstrumentResetsTheVoiceAfterANonFiniteBlock) {
    voices_test::expectInstrumentResetsANonFiniteVoice<QXOstrelVoice>(57, [](QXOstrelVoice& v) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // The NaN is planted inside the filter and not in a parameter, so the non-finite block
        // arises from the voice's own running state.
        v.filter->stages[0][0].s1 = nan;
    });
}

// The passes after a slice's first reuse the routings that pass looked at and skip destinations
// the last pass left at zero: through notes, resets, the ring product and the filter feedback (written into
// the mixer's inputs), drive (written into the amplifier's input), filter, LFO and wheel routings
// and call sizes from 1 frame up, the voice renders bit for bit as one whose every pass reads
// every row and destination.
TEST(QXOstrelVoicePasses, TrustingPassesRenderAsPassesThatReadEveryDestination) {
    const auto setup = [](QXOstrelVoice& v) { v.osc2Level = 0.6f; };
    voices_test::expectTrustingPassesRenderAlike<QXOstrelVoice>(setup, [](QXOstrelVoice& v, const auto& pick) {
        // Each step makes at most one kind of change. Amounts flip between zero and a nonzero
        // value, so destinations fall silent and wake again, which is what the skipping passes
        // have to track.
        const int change = pick(0, 9);
        if (change == 0) {
            // Nothing closes the gate first, so this can also land on a held note and take the
            // path that moves the pitch without a retrigger.
            v.setGateWithNote(1, pick(36, 84), 100);
        } else if (change == 1) {
            v.setGateWithNote(0, 60, 0);
        } else if (change == 2) {
            v.ringmodLevel = pick(0, 1) ? 0.7f : 0.0f;
        } else if (change == 3) {
            v.filterLevel = pick(0, 1) ? 0.8f : 0.0f;
            v.filterResonance = pick(0, 1) ? 0.9f : 0.1f;
        } else if (change == 4) {
            v.outputDistortion = pick(0, 1) ? 0.5f : 0.0f;
        } else if (change == 5) {
            v.filterOSC1EnvAmount = pick(0, 1) ? 0.6f : 0.0f;
            v.filterOSC2EnvAmount = pick(0, 1) ? -0.4f : 0.0f;
        } else if (change == 6) {
            v.lfoAmount = pick(0, 1) ? 0.5f : 0.0f;
            v.oscLFOModAmount = pick(0, 1) ? 0.3f : 0.0f;
        } else if (change == 7) {
            v.modwheelFilterFreqAmount = pick(0, 1) ? 0.5f : 0.0f;
            v.setMIDICC(1, pick(0, 127));
        } else if (change == 8) {
            v.crossMod = pick(0, 1) ? 0.5f : 0.0f;
            v.crossModType = static_cast<float>(pick(0, 2));
        } else if (pick(0, 3) == 0) {
            // The second draw makes resets rarer than the other changes, leaving longer stretches
            // in which the passes build on earlier state.
            v.reset();  // clears every destination behind the matrix's back
        }
    }, 20261218u, 300);
}

}  // namespace

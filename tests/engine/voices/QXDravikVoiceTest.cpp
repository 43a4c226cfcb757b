/*
 * Exercises one synthesizer voice from its address map to the sound it renders. Oscillators, LFOs
 * and envelopes fill source buffers, matrix rows carry these, scaled by depth records, into
 * destination buffers, and the mixer, drive and amplifier turn the result into stereo output. The
 * tests set parameters, gate the voice or move the wheel, render, and then read a buffer or
 * analyse the output. That order matters: destination buffers and row transforms are checked after
 * a render has brought them up to date. The row table is shared between voices, so tests that
 * build their own voice first set up a fresh context.
 */
#include "engine/voices/QXDravikVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXMixer.h"
#include "engine/blocks/QXPhaseDistortionOscillator.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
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
using voices_test::renderVoice;
using voices_test::window;

using QXDravikVoiceTest = voices_test::VoiceFixture<QXDravikVoice>;

TEST_F(QXDravikVoiceTest, ParametersBlocksAndDepthsTakeTheirOffsets) {
    const std::pair<const char*, int> voiceParameters[] = {
        {"portamentoTime", 0}, {"oscKeySplit", 1}, {"crossModType", 2}, {"osc1Level", 5},
        {"lfoAmount", 47},     {"osc2Wave", 19},   {"outputDistortionDerez", 62}};
    for (const auto& [identifier, address] : voiceParameters)
        EXPECT_EQ(voice.addressForIdentifier(identifier), address) << identifier;

    // Block parameters begin right after the voice's own 63 (0 to 62). The mixer starts at 63,
    // osc1 at 79 and osc4 at 118 = 79 + 3 * 13, so an oscillator takes 13 addresses. A parameter
    // added to a block shifts the blocks behind it and the depths that follow them.
    EXPECT_EQ(voice.mixer->inputs[0].address, 63);
    EXPECT_EQ(voice.mixer->modes[3].address, 78);
    EXPECT_EQ(voice.osc1->oscFreq.address, 79);
    EXPECT_EQ(voice.osc1->pmAmount.address, 91);
    EXPECT_EQ(voice.osc4->oscFreq.address, 118);
    EXPECT_EQ(voice.lfo1->oscFreq.address, 131);
    EXPECT_EQ(voice.lfo2->oscWave.address, 144);
    EXPECT_EQ(voice.env1->envGate.address, 150);
    EXPECT_EQ(voice.amp->volume.address, 164);
    EXPECT_EQ(voice.lfoAmp->input.address, 174);
    EXPECT_EQ(voice.vibratoLFO->oscCents.address, 179);

    // 63 own parameters plus 350 depths (10 sources times 35 destinations) make 413. Index and
    // address part at 63: the block addresses 63 to 184 are not listed, so list[63] has address
    // 185 and list[412] has 185 + 349 = 534.
    std::vector<QXDSPParameter*>& list = voice.parameters();
    ASSERT_EQ(list.size(), 413u);
    EXPECT_EQ(list[62]->identifier, "outputDistortionDerez");
    EXPECT_EQ(list[63]->address, 185);
    EXPECT_EQ(list[63]->identifier, "19 > 90");
    EXPECT_EQ(list[63]->name, "LFO 1 > Brightness 1");
    EXPECT_EQ(list[412]->address, 534);
    EXPECT_EQ(list[412]->name, "VELOCITY > ");
    // 392 = 185 + 35 * 5 + 32, counting sources and destinations from 0. The identifier joins the
    // source buffer index (23, env1) and the destination's address (61, the drive).
    const QXDSPParameter* drive = voice.parameterForAddress(392);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->identifier, "23 > 61");
    EXPECT_EQ(drive->name, "AMP Envelope > Drive");
    EXPECT_EQ(drive->minimum, -1.0f);

    EXPECT_EQ(voice.osc1Brightness.flags, 0x400000u);
    EXPECT_EQ(voice.osc2Brightness.flags, 0x400000u);
    for (const QXDSPParameter* p : {&voice.crossMod, &voice.crossMod2, &voice.outputDistortion})
        EXPECT_EQ(p->flags, kQXDSPParameterExponentialFlags) << p->identifier;
    EXPECT_EQ(voice.osc3Brightness.flags, kQXDSPParameterStandardFlags);
    EXPECT_EQ(voice.parameterForIdentifier("toneAmount"), nullptr);
    EXPECT_EQ(voice.targetFrequency, 88.0f);

    // An oscillator or LFO takes two source slots, left and right, and an envelope one: osc1 at
    // 11, osc4 at 17, LFO 1 at 19, LFO 2 at 21, env1 at 23, the fade envelope at 24. Depth
    // identifiers contain these numbers, so moving a source renames its depths.
    const std::pair<int, int> sources[] = {
        {voice.osc1->leftSourceIndex, 11}, {voice.osc4->leftSourceIndex, 17}, {voice.lfo1->leftSourceIndex, 19},
        {voice.lfo2->leftSourceIndex, 21}, {voice.env1->sourceIndex, 23},     {voice.lfoFadeEnvelope->sourceIndex, 24},
        {voice.osc2Envelope->sourceIndex, 26}, {voice.lfoAmp->sourceIndex, 28}, {voice.mixer->rightSourceIndex, 30},
        {voice.vibratoLFO->leftSourceIndex, 31}};
    for (const auto& [actual, expected] : sources) EXPECT_EQ(actual, expected);
    EXPECT_EQ(voice.osc1->name, "OSC 1");
    EXPECT_EQ(voice.osc2->name, "OSC2");
    EXPECT_EQ(voice.lfo1->oscFreq.name, "LFO 1 Frequency");
    EXPECT_TRUE(voice.amp->stereoThrough);

    // A second voice at the same base gets the same addresses and the very same row object, not a
    // copy. A transform written through one voice's crossModRow is therefore seen by the other.
    QXDravikVoice second(kRate, kBlock, 0);
    EXPECT_EQ(second.parameters().size(), 413u);
    EXPECT_EQ(second.vibratoLFO->oscCents.address, 179);
    EXPECT_EQ(second.modMatrix->getMatrixCore(), voice.modMatrix->getMatrixCore());
    EXPECT_EQ(second.crossModRow, voice.crossModRow);
}

TEST_F(QXDravikVoiceTest, RoutesMoveTheSoundTheirWay) {
    using voices_test::Heard;
    using V = QXDravikVoice;
    // the first oscillator alone sounds, dull; grid depths by source (WHEEL is 6) and destination
    static constexpr auto firstAlone = [](V& v) {
        v.osc1Level = 1.0f;
        v.osc2Level = 0.0f;
        v.osc3Level = 0.0f;
        v.osc4Level = 0.0f;
        v.osc1Brightness = 0.0f;
    };
    // Each source owns 35 consecutive depths, so the wheel's start at 185 + 210 = 395 and
    // destination 25 is address 420. With the wheel at full travel the depth reaches its
    // destination undiminished.
    static constexpr auto wheelDepth = [](V& v, int destination, float depth) {
        v.setParameterValueForAddress(185 + 35 * 6 + destination, depth);
        v.setMIDICC(1, 127);
    };
    // Each entry multiplies its route by `open`, so 0 leaves the same settings with the route
    // shut. The helper lambdas are static and capture nothing, which lets the entries call them
    // without captures of their own.
    voices_test::expectRoutesMoveTheSound<V>({
        {"wheel to brightness 1 brightens",
         [](V& v, float open) {
             firstAlone(v);
             wheelDepth(v, 0, 0.5f * open);
         },
         Heard::Brightness, 1.3},
        {"wheel to octave 1 raises the pitch",
         [](V& v, float open) {
             firstAlone(v);
             wheelDepth(v, 2, open);
         },
         Heard::Pitch, 1.9, 45},
        {"wheel to level 1 louder",
         [](V& v, float open) {
             firstAlone(v);
             // Has to follow firstAlone, which sets this level to 1.
             v.osc1Level = 0.3f;
             wheelDepth(v, 25, 0.5f * open);
         },
         Heard::Level, 1.5},
        {"cross modulation brightens",
         [](V& v, float open) {
             firstAlone(v);
             v.crossMod = open;
         },
         Heard::Brightness, 1.1},
        {"bend of a quarter raises twelve semitones",
         [](V& v, float open) {
             // Twelve semitones double the frequency, so the 1.95 below lies just under the exact
             // ratio of 2.
             firstAlone(v);
             v.setPitchbend(0.25f * open);
         },
         Heard::Pitch, 1.95, 45},
    });
}

// The address counts source and destination from 1: 184 + 210 + 33 = 427, the same as 185 + 210 +
// 32 counted from 0. Destination buffers are indexed by parameter address, hence 61 for the drive
// and 62 for its neighbour.
TEST_F(QXDravikVoiceTest, OneDepthOpensExactlyOnePath) {
    // WHEEL (source 7 of the grid) to "Drive" (destination 33) and to "Derez" (34)
    const int wheelToDrive = 184 + 35 * 6 + 33;
    renderVoice(voice, kBlock);
    EXPECT_EQ(destination(61)[0], 0.0f);
    voice.setMIDICC(1, 127);
    voice.setParameterValueForAddress(wheelToDrive, 0.5f);
    renderVoice(voice, kBlock);
    // Full wheel (1.0) times 0.5 gives 0.5 on the first frame as well as the last: the new depth
    // applies from the start of the block, without a glide.
    EXPECT_FLOAT_EQ(destination(61)[0], 0.5f);
    EXPECT_FLOAT_EQ(destination(61)[kBlock - 1], 0.5f);
    EXPECT_EQ(destination(62)[0], 0.0f);
    EXPECT_EQ(destination(voice.lfo1->oscFreq.address)[0], 0.0f);  // the wheel's fixed rate row reads a 0 depth
}

TEST_F(QXDravikVoiceTest, ZeroDepthRecordsSkipTheirRows) {
    // the wheel at full travel and a running LFO amplifier: the wheel's rate and amount rows and the
    // LFO's pitch row all have a source, yet their records read 0, so each row adds nothing
    voice.setMIDICC(1, 127);
    voice.lfoFreq = 10.0f;
    voice.setGateWithNote(1, 60, 100);
    renderVoice(voice, 4 * kBlock);
    const int rate = voice.lfo1->oscFreq.address;
    const int amount = voice.lfoAmp->volume.address;
    const int cents = voice.osc1->oscCents.address;
    // Both pointers are taken once and read again after later renders, so they rely on the matrix
    // refilling its source buffers in place.
    const float* fade = source(voice.lfoFadeEnvelope->sourceIndex);
    const float* lfoOut = source(voice.lfoAmp->sourceIndex);
    // Guards the zeros below: with a silent LFO amplifier the pitch destination would read 0
    // whether its row was skipped or not.
    ASSERT_GT(sig::peak(lfoOut, kBlock), 0.05f);
    for (int i = 0; i < kBlock; ++i) {
        // Reads 0 although lfoFreq is 10, since a destination buffer holds what the rows add and
        // not the parameter's own value.
        ASSERT_EQ(destination(rate)[i], 0.0f) << i;
        ASSERT_EQ(destination(amount)[i], fade[i]) << i;  // the fade row alone
        ASSERT_EQ(destination(cents)[i], 0.0f) << i;
    }

    // the record alone holds each row shut: given a range and a value, its row carries the source
    const struct {
        const char* name;
        QXDSPParameter* record;
        int address;
        float perUnitOfSource;  // amount after the transform; < 0: the LFO amplifier's output times 100
    } cases[] = {
        {"wheel to LFO rate", &voice.wheelLfoRateDepth, rate, 10.0f},
        {"wheel to LFO amount (fade row off)", &voice.wheelLfoAmountDepth, amount, 1.0f},
        {"LFO to pitch", &voice.lfoPitchDepth, cents, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The maximum is raised first, so that 1 already lies within the record's range when it is
        // assigned.
        c.record->maximum = 1.0f;
        *c.record = 1.0f;
        renderVoice(voice, kBlock);
        ASSERT_GT(sig::peak(lfoOut, kBlock), 0.05f);
        for (int i : {0, kBlock / 2, kBlock - 1}) {
            // The LFO amount is expected at 1 and not at 1 plus the fade, because the open wheel
            // record replaces the fade row. For pitch, an LFO output of 0.2 gives 20.
            const float expected = c.perUnitOfSource >= 0.0f ? c.perUnitOfSource : 100.0f * lfoOut[i];
            EXPECT_NEAR(destination(c.address)[i], expected, 1e-3f) << i;
        }
        *c.record = 0.0f;
    }
}

TEST_F(QXDravikVoiceTest, CrossModulationCurveFollowsTheTypeAndAmOrRmReplaceTheFirstInput) {
    // only the first input sounds, centred: the mixer's left output is that input times cos(pi/4)
    voice.osc1Level = 1.0f;
    // Takes osc3 out of the mix only. Its source buffer (15) still runs, and types 3 and 4
    // multiply by it.
    voice.osc3Level = 0.0f;
    voice.setGateWithNote(1, 60, 100);
    const struct {
        float type;
        int transform;
    } cases[] = {{0, 2}, {1, 3}, {3, 3}, {4, 3}, {2, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}};
    const float centre = std::cos(static_cast<float>(M_PI) / 4.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        voice.crossModType = c.type;
        renderVoice(voice, kBlock);
        // Both rows take their transform from the type during the render. NaN matches no type and
        // ends up with transform 0, like type 2.
        EXPECT_EQ(voice.crossModRow->transform, c.transform);
        EXPECT_EQ(voice.crossMod2Row->transform, c.transform);
        const float* mix = source(voice.mixer->leftSourceIndex);
        const float* a = source(11);
        const float* osc3 = source(15);
        for (int i : {0, 100, kBlock - 1}) {
            // With a = 0.5 and osc3 = 0.4, the plain input is 0.35, type 3 gives 0.2 + 0.5 = 0.7
            // and type 4 gives 0.2. The 0.7 gain applies to the plain input alone.
            float input = 0.7f * a[i];
            if (c.type == 3) input = a[i] * osc3[i] + a[i];
            if (c.type == 4) input = a[i] * osc3[i];
            EXPECT_NEAR(mix[i], input * centre, 1e-5f) << i;
        }
    }
}

TEST_F(QXDravikVoiceTest, DerezHoldsByTimeWhateverTheBlockAndDriveStaysWithinTanh) {
    // "Derez" 1 holds 129 samples at 44.1 kHz at any block size (it held half a block: 33 samples
    // at 64 frames, 257 at 512).
    for (const int block : {64, 100, 256, 512}) {
        SCOPED_TRACE(block);
        // Declared before the voice, so it is destroyed after it.
        voices_test::FreshContext own;
        QXDravikVoice v(kRate, kBlock, 0);
        v.outputDistortion = 1.0f;
        v.outputDistortionDerez = 1.0f;
        v.setGateWithNote(1, 45, 127);
        // the tone filter's coefficients glide in over its first blocks; at 0 dB it then passes the held values
        renderVoice(v, 40 * 256, block);
        const float* L = v.modMatrix->destinationBuffers[static_cast<std::size_t>(v.amp->input.address)];
        std::vector<float> held;
        for (int at = 0; at < 2048; at += block) {
            // Each render overwrites the buffer behind L, so the block is copied out before the
            // next one.
            renderVoice(v, block, block);
            held.insert(held.end(), L, L + block);
        }
        std::vector<std::size_t> changes;
        for (std::size_t i = 1; i < held.size(); ++i)
            if (std::fabs(held[i] - held[i - 1]) > 1e-3f) changes.push_back(i);
        ASSERT_GE(changes.size(), 10u);
        // A hold of 129 samples is longer than two 64-frame blocks, so its count has to carry over
        // from call to call. The 2048 or more frames collected contain about 15 holds, enough for
        // the 10 changes required above.
        for (std::size_t k = 1; k < changes.size(); ++k) EXPECT_EQ(changes[k] - changes[k - 1], 129u) << k << " at " << changes[k];
        for (const float x : held) ASSERT_LE(std::fabs(x), 1.0f);
    }
}

TEST_F(QXDravikVoiceTest, TheNoteSoundsFromItsFirstBlockAtItsPitch) {
    voice.prepare(kRate, kBlock);
    voice.setGateWithNote(1, 69, 100);
    const auto first = renderVoice(voice, kBlock);
    EXPECT_GT(sig::rms(first.left), 0.0);
    // This render continues the note after its first block, and the window then skips another 0.1
    // s, so the attack does not blur the peak.
    const auto out = renderVoice(voice, static_cast<int>(0.5 * kRate));
    EXPECT_TRUE(sig::allFinite(out.left) && sig::allFinite(out.right));
    EXPECT_NEAR(sig::peakFrequency(window(out.left, 0.1, 0.5), kRate, 200, 1000), 440.0, 4.0);
}

TEST_F(QXDravikVoiceTest, UnreadParametersChangeNothing) {
    const auto render = [&](bool changed) {
        return voices_test::renderFreshNote<QXDravikVoice>(
            [&](QXDravikVoice& v) {
                if (!changed) return;
                v.oscKeySplit = 1.0f;
                v.osc2Wave = 3.0f;
                v.lfoAmount = 1.0f;
                v.lfo2Amount = 1.0f;
            },
            57, 100, 4 * kBlock);
    };
    const auto plain = render(false);
    // Two silent renders would also compare equal, so the note must be heard first.
    EXPECT_GT(sig::rms(plain.left), 0.0);
    EXPECT_EQ(plain.left, render(true).left);
}

TEST_F(QXDravikVoiceTest, GatesPeaksKeySyncAndBend) {
    voice.env1Velocity = 1.0f;
    renderVoice(voice, kBlock);  // the envelopes take the sensitivity from the last block
    voice.setGateWithNote(1, 60, 64);
    renderVoice(voice, static_cast<int>(0.1 * kRate));
    // (64 / 127)^1.5 is about 0.358. The second gate-on below has velocity 127 and must leave this
    // amount alone, where a restart would bring it to 1.
    EXPECT_NEAR(voice.env1->amount, std::pow(64.0f / 127.0f, 1.5f), 1e-4f);

    // a second gate-on moves the pitch without restarting the envelopes
    const float level = voice.env1->level;
    voice.setGateWithNote(1, 72, 127);
    EXPECT_EQ(voice.note, 72);
    EXPECT_EQ(voice.env1->level, level);
    EXPECT_NEAR(voice.env1->amount, std::pow(64.0f / 127.0f, 1.5f), 1e-4f);

    // key sync restarts the main LFO on note gates only
    voice.lfoKeySync = 1.0f;
    // Moves the LFO off -1, the start of its cycle, so that the checks can tell a restart from a
    // phase that never moved.
    renderVoice(voice, kBlock);
    voice.setGateWithNote(0, 72, 0);
    EXPECT_NE(voice.lfo1->primaryPhase, -1.0f);
    // No render comes between this reading and the comparison, so only the gate could change the
    // phase.
    const float vibratoPhase = voice.vibratoLFO->primaryPhase;
    voice.setGateWithNote(1, 60, 100);
    EXPECT_EQ(voice.lfo1->primaryPhase, -1.0f);
    EXPECT_EQ(voice.vibratoLFO->primaryPhase, vibratoPhase);

    voice.pitchBendOffset = 12.0f;
    // Gating on clears a bend offset left from before.
    voice.setGate(1);
    EXPECT_EQ(voice.pitchBendOffset, 0.0f);
}

TEST_F(QXDravikVoiceTest, PrepareReachesEveryBlock) {
    voice.prepare(48000.0f, 256);
    // The list type is spelled out because the blocks are of different classes, and a plain braced
    // list could not settle on one pointer type.
    for (const QXDSPEntity* block : std::initializer_list<const QXDSPEntity*>{
             voice.osc1.get(), voice.osc4.get(), voice.lfo2.get(), voice.vibratoLFO.get(), voice.mixer.get(),
             voice.env1.get(), voice.lfoAmp.get(), voice.toneFilter.get()})
        EXPECT_EQ(block->sampleRate, 48000.0f);
    // A sample rate of 0 is not taken over: the blocks keep the 48000 from the call before.
    voice.prepare(0.0f, 256);
    EXPECT_EQ(voice.osc1->sampleRate, 48000.0f);
    EXPECT_EQ(voice.maxFrames, 256);
}

TEST_F(QXDravikVoiceTest, FirstNoteOfAFreshVoiceTakesTheEnvelopeSettings) {
    voices_test::expectFirstNoteTakesTheEnvelopeSettings<QXDravikVoice>(57);
}

// The passes after a block's first reuse the routings that pass looked at and skip destinations
// the last pass left at zero: through notes, grid routings switched on and off, the cross
// modulation types (AM and RM write the first mixer input), drive and "Derez" (written into the
// amplifier's inputs), the wheel and call sizes from 1 frame up, the voice renders bit for bit as
// one whose every pass reads every row and destination.
TEST(QXDravikVoicePasses, TrustingPassesRenderAsPassesThatReadEveryDestination) {
    // Half the entries are zero, so routings are closed as well as opened. -0.0 compares equal to
    // 0 yet has other bits, which counts in a bit-for-bit comparison.
    const float depths[] = {0.0f, 0.0f, -0.0f, 0.3f, -0.5f, 1.0f};
    voices_test::expectTrustingPassesRenderAlike<QXDravikVoice>([](QXDravikVoice&) {}, [&](QXDravikVoice& v, const auto& pick) {
        // Values 2 to 4 all change a depth, and 9 changes nothing, which leaves the voice's
        // settings as they were for that step.
        const int change = pick(0, 9);
        if (change == 0) {
            v.setGateWithNote(1, pick(36, 84), 100);
        } else if (change == 1) {
            v.setGateWithNote(0, 60, 0);
        } else if (change <= 4) {
            v.setParameterValueForAddress(QXDravikVoice::kFirstDepthOffset + pick(0, QXDravikVoice::kRoutings - 1),
                                          depths[pick(0, 5)]);
        } else if (change == 5) {
            v.crossModType = static_cast<float>(pick(0, 4));
        } else if (change == 6) {
            v.outputDistortion = pick(0, 1) ? 0.5f : 0.0f;
            v.outputDistortionDerez = pick(0, 1) ? 0.3f : 0.0f;
        } else if (change == 7) {
            v.crossMod = pick(0, 1) ? 0.6f : 0.0f;
        } else if (change == 8) {
            v.setMIDICC(1, pick(0, 127));
        }
    }, 20261217u, 400);
}

}  // namespace

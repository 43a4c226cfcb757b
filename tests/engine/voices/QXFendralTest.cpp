/*
 * Checks the Fendral voice by setting parameters, gates and controllers, rendering, and then
 * measuring either the audio or the fields that the render leaves in the voice and its blocks.
 * Settings reach the envelope, LFOs and filter during a render, so expectations on those blocks
 * come after one. Glides depend on a smoothing coefficient that stays 0 until prepare computes it,
 * which is why some tests call prepare and others rely on values jumping. Voices of this class
 * share modulation rows within a context, so comparisons between renderings use fresh contexts,
 * while call lengths, sweeps and bend range are tested through a whole instrument.
 */
#include "engine/voices/QXFendral.h"

#include "engine/core/QXDSPInstrument.h"

#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAEnvelope.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "engine/voices/QXTibbetVoice.h"
#include "engine/voices/VoiceTable.h"
#include "tests/engine/voices/VoicesTestSupport.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

namespace sig = testing_signal;
using voices_test::kBlock;
using voices_test::kRate;
using voices_test::renderVoice;
using voices_test::window;
using FendralRow = QXDSPModMatrix::modMatrixRow;

// The inherited `voice` starts unprepared: its smoothing coefficient is 0, so frequency and cutoff
// take new values at once until a test calls prepare.
class QXFendralTest : public voices_test::VoiceFixture<QXFendral> {
protected:

    // Note 69 is 440 Hz, yet with the defaults the voice sounds its 110 Hz base frequency, because
    // the played note counts only when midiPitch is on.
    void noteOn(int note = 69, int velocity = 100) { voice.setGateWithNote(1, note, velocity); }
    // Frequency over the second half of `seconds` of sound.
    double soundingFrequency(double seconds) {
        // Rendering continues from the voice's present state, so repeated calls measure later
        // stretches of the same held note. Dropping the first half keeps the attack and any change
        // of pitch out of the zero-crossing count.
        const auto out = renderVoice(voice, static_cast<int>(seconds * kRate));
        return sig::zeroCrossingFrequency(window(out.left, seconds / 2, seconds), kRate);
    }
};

TEST_F(QXFendralTest, ParametersTakeConsecutiveAddressesAfterTheBase) {
    struct Case {
        const char* identifier;
        int address;
        float minimum, maximum, defaultValue;
        QXDSPParameterUnit unit;
    };
    // A sample of the sixteen parameters, including the first (0) and the last (15), so a
    // parameter inserted or removed between them shows up as a shifted address.
    const Case cases[] = {
        {"portamentoTime", 0, 0, 1, 0, QXDSPParameterUnit::Generic},
        {"oscWave", 1, 0, 4, 2, QXDSPParameterUnit::Indexed},
        {"lowpass", 7, 20, 20000, 10000, QXDSPParameterUnit::Hertz},
        {"xModTarget", 9, 0, 11, 6, QXDSPParameterUnit::Indexed},
        {"yModValue", 15, 0, 1, 0, QXDSPParameterUnit::Generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        // The lookup gives null for an address without a parameter; the ASSERT below ends the test
        // there, before the pointer is read.
        const QXDSPParameter* p = voice.parameterForAddress(c.address);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->identifier, c.identifier);
        EXPECT_EQ(p->minimum, c.minimum);
        EXPECT_EQ(p->maximum, c.maximum);
        EXPECT_EQ(p->value, c.defaultValue);
        EXPECT_EQ(p->unit, c.unit);
    }
    // Sixteen parameters fill addresses 0 to 15, which is why the first block starts at 16 in the
    // next test.
    EXPECT_EQ(voice.parameters().size(), 16u);
    EXPECT_EQ(voice.oscWave.flags, kQXDSPParameterStandardFlags);
    EXPECT_EQ(voice.oscWave.valueNames, (std::vector<std::string>{"Sin", "Saw", "Squ", "Tri", "Noise"}));
    EXPECT_EQ(voice.name, "Fendral");
    EXPECT_EQ(voice.pitchBendRange, 5.0f);
    // the base's counter is read, never advanced
    EXPECT_EQ(voice.nextAddress, 1);

    // a voice on another base numbers from there, its touch-pad maximum too
    QXFendral shifted(kRate, kBlock, 100);
    // Base 100 moves everything alike: 1 becomes 101 and the first block address 16 becomes 116.
    // The maximum of xModTarget goes from 11 to 111 because its value is itself the address of a
    // parameter.
    EXPECT_EQ(shifted.oscWave.address, 101);
    EXPECT_EQ(shifted.xModTarget.maximum, 111.0f);
    EXPECT_EQ(shifted.oscillator->oscFreq.address, 116);
}

TEST_F(QXFendralTest, BlocksNumberTheirParametersAfterTheVoicesInBuildOrder) {
    // Each of the three oscillators takes nine addresses: 16 + 9 = 25, 25 + 9 = 34, 34 + 9 = 43,
    // where the amplifier begins. Building the blocks in another order would renumber those that
    // follow and break whatever refers to them by address.
    EXPECT_EQ(voice.oscillator->oscFreq.address, 16);
    EXPECT_EQ(voice.lfo1->oscFreq.address, 25);
    EXPECT_EQ(voice.lfo2->oscFreq.address, 34);
    EXPECT_EQ(voice.amp->volume.address, 43);
    EXPECT_EQ(voice.amp->input.address, 47);
    EXPECT_EQ(voice.amp->input2.address, 48);
    EXPECT_EQ(voice.lfo1->oscWave.value, 0.0f);
    EXPECT_EQ(voice.lfo2->oscWave.value, 2.0f);
    EXPECT_EQ(voice.amp->volume.value, 0.0f);
    EXPECT_EQ(voice.oscillator->oscFreq.value, 0.0f);
    EXPECT_TRUE(voice.lfo1->lfoMode && voice.lfo2->lfoMode);
}

TEST_F(QXFendralTest, RoutesMoveTheSoundTheirWayAndASecondVoiceSharesThem) {
    using voices_test::Heard;
    using V = QXFendral;
    // (the oscillator's own frequency, not the note, sets the pitch.) Both LFOs reach it through a
    // transform that never goes below zero, so on average they raise it
    voices_test::expectRoutesMoveTheSound<V>({
        {"first LFO raises the pitch on average",
         [](V& v, float open) {
             // The rate is set with the route open and shut alike; `open` scales only the amount,
             // so a change in pitch can come from this route alone.
             v.lfo1Freq = 10.0f;
             v.lfo1Amount = 50.0f * open;
         },
         Heard::Pitch, 1.3, 69},
        {"second LFO raises the pitch on average",
         [](V& v, float open) {
             v.lfo2Freq = 10.0f;
             v.lfo2Amount = 50.0f * open;
         },
         Heard::Pitch, 1.5, 69},
        {"bend raises the pitch", [](V& v, float open) { v.setPitchbend(0.25f * open); }, Heard::Pitch, 1.1, 69},
    });

    QXFendral second(kRate, kBlock, 0);
    // Two voices of this class at the same base use one matrix core and the same row objects, so
    // changing a row through one voice changes it for the other.
    EXPECT_EQ(second.modMatrix->getMatrixCore(), voice.modMatrix->getMatrixCore());
    EXPECT_EQ(second.noteRow, voice.noteRow);
    // Two null rows would also compare equal, so the line above means something only if the row
    // exists.
    ASSERT_NE(voice.noteRow, nullptr);

    // a voice of another class in the same context never runs these rows
    QXTibbetVoice other(kRate, kBlock, 0);
    ASSERT_NE(other.modMatrix->getMatrixCore(), voice.modMatrix->getMatrixCore());
    // Every row of one class is compared by pointer with every row of the other, since a single
    // row in common would let one voice's settings move the other's sound.
    for (int k = 0; k < other.modMatrix->numRows; ++k) {
        const FendralRow* row = other.modMatrix->getRowAtIndex(k);
        for (int s = 0; s < voice.modMatrix->numRows; ++s) EXPECT_NE(row, voice.modMatrix->getRowAtIndex(s));
    }
}

TEST_F(QXFendralTest, GlideCoefficientComesFromPrepareAndSurvivesBadRatesAndBlocks) {
    // With 0 nothing of the old value is kept in a step, so a fresh voice jumps to its targets
    // instead of gliding.
    EXPECT_EQ(voice.smoothingCoefficient, 0.0f);
    voice.prepare(44100.0f, 512);
    // one step a 256-frame control period, whatever the largest block
    EXPECT_NEAR(voice.smoothingCoefficient, std::pow(0.001, 256.0 / 441000.0), 1e-6);
    EXPECT_EQ(voice.oscillator->sampleRate, 44100.0f);

    const float kept = voice.smoothingCoefficient;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each entry spoils just one of the two arguments, so a check that looked at only the rate or
    // only the frame count would let one through.
    const std::pair<float, int> bad[] = {{0.0f, 512}, {44100.0f, 0}, {nan, 512}, {-48000.0f, 512},
                                         {std::numeric_limits<float>::infinity(), 512}};
    for (const auto& [rate, frames] : bad) {
        voice.prepare(rate, frames);
        EXPECT_EQ(voice.smoothingCoefficient, kept) << rate << " Hz, " << frames << " frames";
    }
    // Only the entry with 0 frames could have altered this, as the other bad calls pass 512 again.
    EXPECT_EQ(voice.maxFrames, 512);

    // A good call after the rejected ones is taken up as usual, and the new rate has to reach
    // every block, not only the coefficient.
    voice.prepare(48000.0f, 256);
    EXPECT_EQ(voice.lfo1->sampleRate, 48000.0f);
    EXPECT_EQ(voice.envelope->sampleRate, 48000.0f);
    EXPECT_EQ(voice.amp->sampleRate, 48000.0f);
    EXPECT_EQ(voice.lowpassFilter->sampleRate, 48000.0f);
    EXPECT_NEAR(voice.smoothingCoefficient, std::pow(0.001, 256.0 / 480000.0), 1e-6);
}

// CC 113 at full sends "oscFreq" (X target 3) to 2025 Hz; the base pitch glides there, and the
// cutoff opens from 0 towards 10 kHz, with a 1.45 s time constant in calls of any length.
TEST_F(QXFendralTest, GlidesTakeTheirTimeWhateverTheCallLength) {
    // 45056 frames divide evenly by each tested length (704, 176, 44 and 11 calls), so every run
    // ends at the same frame and can be held to one expected value.
    constexpr int kFrames = 11 * 4096;  // about 1 s in whole calls of every length
    // This comes to about a half, so after the run the pitch should stand near 1.1 kHz on its way
    // from 110 to 2025 Hz, and the cutoff near 5 kHz on its way to 10 kHz.
    const double kept = std::pow(0.001, kFrames / (10.0 * kRate));  // of a step after them
    for (const int block : {64, 256, 1024, 4096}) {
        SCOPED_TRACE(block);
        auto instrument = findVoice("fendral")->build(kRate, block);
        instrument->prepare(kRate, block);
        // The instrument owns the voice, so this reference is good only while `instrument` lives.
        // The cast relies on the "fendral" table entry building this class.
        auto& v = static_cast<QXFendral&>(*instrument->voices[0]);
        // The target must be chosen before the controller is sent, because the controller writes
        // its value straight away to the address the target holds at that moment.
        instrument->setParameterValueForAddress(v.xModTarget.address, 3.0f);
        instrument->setMIDICC(0, QXFendral::kTouchPadX, 127);
        instrument->setGateWithNote(0, 1, 69, 100);
        std::vector<float> left(static_cast<std::size_t>(block)), right(left.size());
        for (int at = 0; at < kFrames; at += block)
            instrument->runInstrument(left.data(), right.data(), block, 120.0f, at);
        EXPECT_NEAR(v.smoothedFrequency, 2025.0 - 1915.0 * kept, 1.0);
        EXPECT_NEAR(v.smoothedCutoff, 10000.0 * (1.0 - kept), 5.0);
    }
}

// The LFOs sweep the pitch within every block; each frame reads the table its pitch picks, so
// the sweep sounds the same in calls of any length.
TEST_F(QXFendralTest, LfoSweepSoundsAlikeWhateverTheCallLength) {
    // A multiple of 1, 64 and 4096, so no call writes past the end of the buffers.
    constexpr int kFrames = 8192;
    const auto render = [](int block) {
        auto instrument = findVoice("fendral")->build(kRate, block);
        instrument->prepare(kRate, block);
        auto& v = static_cast<QXFendral&>(*instrument->voices[0]);
        instrument->setParameterValueForAddress(v.oscWave.address, 1.0f);  // saw
        instrument->setParameterValueForAddress(v.lfo1Amount.address, 100.0f);
        instrument->setParameterValueForAddress(v.lfo1Freq.address, 20.0f);
        instrument->setParameterValueForAddress(v.lfo2Amount.address, 50.0f);
        instrument->setParameterValueForAddress(v.lfo2Freq.address, 7.0f);
        instrument->setGateWithNote(0, 1, 69, 100);
        std::vector<float> left(kFrames), right(kFrames);
        for (int at = 0; at < kFrames; at += block)
            instrument->runInstrument(left.data() + at, right.data() + at, block, 120.0f, at);
        return left;
    };
    // Calls of a single frame serve as the yardstick: nothing can be held over a longer block
    // there, so a pitch or table picked once per call would show as a difference in the other
    // renders.
    const std::vector<float> reference = render(1);
    const double level = sig::rms(reference);
    // The level is a divisor below, and two silent renders would agree without proving anything.
    ASSERT_GT(level, 0.01);
    for (const int block : {64, 4096}) {
        std::vector<float> difference = render(block);
        for (std::size_t i = 0; i < difference.size(); ++i) difference[i] -= reference[i];
        // -100 dB is a hundred-thousandth of the level. The 1e-30 keeps the logarithm finite when
        // the renders are identical: the result is then -600 dB.
        EXPECT_LT(20.0 * std::log10(sig::rms(difference) / level + 1e-30), -100.0) << block;
    }
}

// The opening cutoff retargets the low-pass every control period; its fast glide keeps the saw
// within -100 dB of the library's glide.
TEST_F(QXFendralTest, FastCutoffGlideStaysWithinAHundredDecibelsOfTheLibrary) {
    const auto play = [](bool fast) {
        // Declared before the voice so that it outlives it. Each render gets its own rows, which
        // leaves the glide flag as the only difference between the two.
        voices_test::FreshContext own;
        QXFendral v(kRate, kBlock, 0);
        v.prepare(kRate, kBlock);
        v.lowpassFilter->setFastGlide(fast);
        v.oscWave = 1.0f;  // saw
        v.setGateWithNote(1, 69, 100);
        return renderVoice(v, static_cast<int>(0.5 * kRate)).left;
    };
    const std::vector<float> library = play(false);
    std::vector<float> difference = play(true);
    for (std::size_t i = 0; i < difference.size(); ++i) difference[i] -= library[i];
    const double level = sig::rms(library);
    ASSERT_GT(level, 0.01);
    EXPECT_LT(20.0 * std::log10(sig::rms(difference) / level + 1e-30), -100.0);
}

TEST_F(QXFendralTest, BeforePrepareNothingGlidesAfterItTheCutoffOpensFromTenHertz) {
    noteOn();
    voice.oscFreq = 1000.0f;
    voice.lowpass = 5000.0f;
    renderVoice(voice, kBlock);
    EXPECT_EQ(voice.smoothedFrequency, 1000.0f);
    // The cutoff sent to the filter is the smoothed one plus 10 Hz: 5000 + 10. That offset is also
    // where the opening starts once glides are on.
    EXPECT_EQ(voice.lowpassFilter->filterCutoff.value, 5010.0f);

    voice.prepare(kRate, kBlock);
    // The render above left the smoothed cutoff at 5000; without this reset there would be no
    // opening from the bottom to observe.
    voice.smoothedCutoff = 0.0f;
    const float c = voice.smoothingCoefficient;
    voice.oscFreq = 110.0f;
    renderVoice(voice, kBlock);
    // One block makes one glide step. At 44.1 kHz c is about 0.996, so the cutoff reaches 0.004 *
    // 5000 + 10 = 30 Hz, and the pitch moves only from 1000 to about 996.4 Hz.
    EXPECT_NEAR(voice.lowpassFilter->filterCutoff.value, (1.0f - c) * 5000.0f + 10.0f, 0.01f);
    EXPECT_NEAR(voice.smoothedFrequency, c * 1000.0f + (1.0f - c) * 110.0f, 0.01f);
}

TEST_F(QXFendralTest, PlayedNoteAddsItsFrequencyOnlyWithMidiPitch) {
    noteOn(69);
    EXPECT_NEAR(soundingFrequency(0.6), 110.0, 2.0);
    voice.midiPitch = 1.0f;
    // The frequencies add, 110 + 440 = 550 Hz; the note does not replace the base. Switching
    // midiPitch while the note is held takes effect without a new gate, in both directions.
    EXPECT_NEAR(soundingFrequency(0.6), 550.0, 4.0);
    voice.midiPitch = 0.0f;
    EXPECT_NEAR(soundingFrequency(0.6), 110.0, 2.0);
}

TEST_F(QXFendralTest, TouchPadSetsItsTargetUnclamped) {
    struct Case {
        int controller;
        float target;
        int value;
        std::string changed;  // empty: nothing changes
        float expected;
    };
    // The expected values fit minimum + value / 127 * maximum, not a span from minimum to maximum:
    // "lowpass" at 127 gives 20 + 20000 = 20020. Clamping the result to the parameter's range
    // would break the entries past the maximum.
    const Case cases[] = {
        {113, 3, 127, "oscFreq", 2025.0f},  // past the maximum, as the pad maps it
        {114, 3, 0, "oscFreq", 25.0f},
        {113, 8, 127, "lowpass", 20020.0f},  // past Nyquist
        {114, 2, 127, "oscWave", 4.0f},
        {113, 1, 127, "portamentoTime", 1.0f},
        {113, 0, 64, "", 0},     // no target
        {114, 99, 64, "", 0},    // no parameter at that address
        {113, 2.5f, 64, "", 0},  // no whole address
        {113, std::numeric_limits<float>::quiet_NaN(), 64, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "CC " << c.controller << " target " << c.target);
        // A new voice for each case, so a value written by one case cannot pass for an unchanged
        // one in the next.
        QXFendral v(kRate, kBlock, 0);
        QXDSPParameter& target = c.controller == 113 ? v.xModTarget : v.yModTarget;
        target = c.target;
        std::vector<float> before;
        // Taken after the target is set but before the controller, and read back by index, which
        // relies on parameters() keeping its order.
        for (const QXDSPParameter* p : v.parameters()) before.push_back(p->value);
        v.setMIDICC(c.controller, c.value);
        const auto params = v.parameters();
        for (std::size_t i = 0; i < params.size(); ++i) {
            // The target was set by the test itself, and in the last case it holds a NaN, which
            // would not compare equal even to its own earlier copy.
            if (params[i] == &target) continue;
            if (params[i]->identifier == c.changed)
                EXPECT_EQ(params[i]->value, c.expected);
            else
                EXPECT_EQ(params[i]->value, before[i]) << params[i]->identifier;
        }
    }
}

TEST_F(QXFendralTest, CutoffPastNyquistAndWavePastTheLastStayFinite) {
    voice.prepare(kRate, kBlock);
    // Has to follow prepare, which would otherwise compute the coefficient again and let the
    // cutoff creep up slowly instead of starting past Nyquist.
    voice.smoothingCoefficient = 0.0f;  // the pad's value at once
    voice.xModTarget = 8.0f;             // "lowpass"
    voice.setMIDICC(113, 127);
    voice.setParameterValueForAddress(voice.oscWave.address, 9.0f);
    noteOn();
    const auto out = renderVoice(voice, static_cast<int>(0.5 * kRate));
    EXPECT_TRUE(sig::allFinite(out.left) && sig::allFinite(out.right));
    // A silent voice is finite too, so the check for finite samples needs this one beside it.
    EXPECT_GT(sig::rms(window(out.left, 0.25, 0.5)), 0.0);
}

TEST_F(QXFendralTest, SyncGivesTheLfosTheirNormalizedFrequency) {
    // With sync on the LFO gets its setting divided by 25: 25 gives 1, 12.5 gives 0.5 and 0.1
    // gives 0.004. With sync off the setting passes through as it is.
    const struct {
        float sync, lfo1, lfo2;
        bool synced;
        float expected1, expected2;
    } cases[] = {
        {1, 25.0f, 0.1f, true, 1.0f, 0.004f},
        {0, 25.0f, 0.1f, false, 25.0f, 0.1f},
        {0.6f, 5.0f, 12.5f, true, 0.2f, 0.5f},  // rounded: on
    };
    for (const auto& c : cases) {
        voice.tempoSync = c.sync;
        voice.lfo1Freq = c.lfo1;
        voice.lfo2Freq = c.lfo2;
        // No note is on; rendering a block is enough to hand the settings to the LFOs.
        renderVoice(voice, kBlock);
        EXPECT_EQ(voice.lfo1->tempoSync, c.synced);
        EXPECT_EQ(voice.lfo2->tempoSync, c.synced);
        EXPECT_NEAR(voice.lfo1->oscFreq.value, c.expected1, 1e-6f);
        EXPECT_NEAR(voice.lfo2->oscFreq.value, c.expected2, 1e-6f);
    }
}

TEST_F(QXFendralTest, EnvelopeTimesFollowAttackAndRelease) {
    // Attack is 0.09 + setting / 100, so 50 gives 0.59 and even 0 leaves 0.09; release is setting
    // / 100 with no such floor. Decay and sustain stay at 1 whatever the settings.
    const struct {
        float attack, release, expectedAttack, expectedRelease;
    } cases[] = {{0, 0, 0.09f, 0.0f}, {50, 25, 0.59f, 0.25f}, {100, 100, 1.09f, 1.0f}};
    for (const auto& c : cases) {
        voice.attack = c.attack;
        voice.release = c.release;
        renderVoice(voice, kBlock);
        EXPECT_NEAR(voice.envelope->attack, c.expectedAttack, 1e-6f);
        EXPECT_NEAR(voice.envelope->release, c.expectedRelease, 1e-6f);
        EXPECT_EQ(voice.envelope->decay, 1.0f);
        EXPECT_EQ(voice.envelope->sustain, 1.0f);
    }
}

TEST_F(QXFendralTest, VelocityChangesNothing) {
    // each in a table of its own: the shared note row's first-block state would differ otherwise
    const auto render = [](int velocity) {
        return voices_test::renderFreshNote<QXFendral>([](QXFendral&) {}, 60, velocity,
                                                       static_cast<int>(0.5 * kRate));
    };
    const auto a = render(127);
    const auto b = render(1);
    // Exact equality of two silent buffers would prove nothing, so the note must sound first.
    EXPECT_GT(sig::rms(a.left), 0.0);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

TEST_F(QXFendralTest, BlocksPastTheMaximumRenderWhole) {
    QXFendral small(kRate, 64, 0);
    small.setGateWithNote(1, 60, 100);
    // One call of 12388 frames to a voice built for 64. The window below starts at frame 8000, so
    // a render that stopped after its first slices would leave silence there and fail.
    const auto out = renderVoice(small, 3 * 4096 + 100, 3 * 4096 + 100);
    EXPECT_TRUE(sig::allFinite(out.left));
    EXPECT_GT(sig::rms(window(out.left, 8000.0 / kRate, 12388.0 / kRate)), 0.0);
}

TEST_F(QXFendralTest, FirstNoteOfAFreshVoiceTakesItsAttack) {
    // a 1.09 s attack: 50 ms in, the first note stood at full level with the envelope's own 10 ms
    const voices_test::NotePair slow =
        voices_test::firstAndSecondNote<QXFendral>([](QXFendral& v) { v.attack = 1.0f; }, 69, 100, 0.03, 0.06);
    EXPECT_NEAR(slow.firstDb, slow.secondDb, 1.0);
}

// Energy away from the harmonics of f0 against the energy on them, in dB, over 20 Hz - 20 kHz.
double offHarmonicDb(const std::vector<float>& x, double f0) {
    double on = 0.0, off = 0.0;
    // The scan steps by 5 Hz and counts a bin as harmonic when it lies less than 30 Hz from one.
    // For f0 = 990, 1015 Hz is on the harmonic and 1020 Hz is off it.
    for (double f = 20.0; f < 20000.0; f += 5.0) {
        const double m = sig::magnitudeAt(x.data(), x.size(), kRate, f);
        // The nearest harmonic, but at least the first. Without the lower bound, 20 Hz would round
        // to harmonic 0, lie within 30 Hz of it and count as wanted energy.
        const double k = std::max(1.0, std::round(f / f0));
        (std::fabs(f - k * f0) < 30.0 ? on : off) += m * m;
    }
    // Silence would give 0 / 0, a NaN that fails either comparison in the test below, so a mute
    // voice cannot pass.
    return 10.0 * std::log10(off / on);
}

TEST_F(QXFendralTest, TableSuitsTheSoundingFrequencyWhenTheNoteRaisesIt) {
    // 990 Hz from the base alone, and from a 110 Hz base plus the played note's 880 Hz; the note's
    // table came from the base: -22 dB off the harmonics against -48 dB
    const auto play = [](float base, bool midiPitch) {
        voices_test::FreshContext own;
        QXFendral v(kRate, kBlock, 0);
        v.oscFreq = base;
        v.midiPitch = midiPitch ? 1.0f : 0.0f;
        // Note 81 is 880 Hz, which brings the second setup to 110 + 880 = 990 Hz, the pitch the
        // first reaches from its base alone.
        v.setGateWithNote(1, 81, 100);
        const auto out = renderVoice(v, static_cast<int>(0.6 * kRate));
        return window(out.left, 0.3, 0.6);
    };
    const double fromBase = offHarmonicDb(play(990.0f, false), 990.0);
    const double fromNote = offHarmonicDb(play(110.0f, true), 990.0);
    EXPECT_LT(fromBase, -35.0);
    // Judged against the other render, not a fixed figure: the same pitch should be about as clean
    // whichever way it is reached, and 6 dB is far less than the gap a table chosen from the base
    // would open.
    EXPECT_LT(fromNote, fromBase + 6.0);
}

TEST_F(QXFendralTest, BendRangeHoldsWhenTheInstrumentBends) {
    // the instrument writes its own range (3 semitones) into every voice before a bend
    QXDSPInstrument inst(kRate);
    inst.initWithNumberOfVoices<QXFendral>(1, kRate, kBlock, QXInstrumentGroupMIDI | QXInstrumentGroupVoice);
    auto& v = static_cast<QXFendral&>(*inst.voices[0]);
    v.midiPitch = 1.0f;
    const auto frequency = [&] {
        std::vector<float> left(static_cast<std::size_t>(0.6 * kRate)), right(left.size());
        for (std::size_t at = 0; at < left.size(); at += kBlock) {
            // The last call is shortened to what is left, since the buffer length need not be a
            // multiple of the block.
            const int n = static_cast<int>(std::min<std::size_t>(kBlock, left.size() - at));
            inst.runInstrument(left.data() + at, right.data() + at, n, 120.0f, 0.0);
        }
        return sig::zeroCrossingFrequency(window(left, 0.3, 0.6), kRate);
    };
    inst.setGateWithNote(0, 1, 69, 100);
    EXPECT_NEAR(frequency(), 110.0 + 440.0, 4.0);
    inst.setPitchbend(0, 16383);  // full up
    // Confirms that the instrument really holds 3, so the next check tells the two ranges apart: 5
    // semitones on the note give 110 + 587 = 697 Hz, 3 would give 110 + 523 = 633 Hz.
    EXPECT_NEAR(inst.pitchbendRange.value, 3.0f, 0.0f);
    EXPECT_NEAR(frequency(), 110.0 + 440.0 * std::exp2(5.0 / 12.0), 5.0) << "5 semitones, not 3";
}

}  // namespace

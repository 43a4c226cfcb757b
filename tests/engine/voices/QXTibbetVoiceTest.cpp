/*
 * Checks a voice from its parameter table through to the sound it renders. Settings written to the
 * voice's parameters reach its blocks (oscillator, filter, LFO, envelope, amplifier) during a
 * render, so the tests set them, gate a note, render and then look at the block fields or measure
 * level and pitch. Voices share one modulation matrix core and its rows, and tests that build a
 * separate voice mostly open a FreshContext first.
 */
#include "engine/voices/QXTibbetVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "tests/engine/voices/VoicesTestSupport.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace sig = testing_signal;
using voices_test::kBlock;
using voices_test::kRate;
using voices_test::renderVoice;
using voices_test::window;

class QXTibbetVoiceTest : public voices_test::VoiceFixture<QXTibbetVoice> {
protected:

    // RMS of the left output over [from, to) s of a note held from 0.
    // A block first: the envelope takes its sustain at the gate from the voice's last render.
    double heldLevel(QXTibbetVoice& v, double from, double to) {
        // The gate has to come after this block; the level is then measured on the second render
        // alone, so `from` and `to` count from the gate.
        renderVoice(v, kBlock);
        v.setGateWithNote(1, 57, 127);
        const auto out = renderVoice(v, static_cast<int>(to * kRate));
        return sig::rms(window(out.left, from, to));
    }
};

TEST_F(QXTibbetVoiceTest, ParametersTakeConsecutiveAddressesAndFourShowExponential) {
    struct Case {
        const char* identifier;
        int address;
        float minimum, maximum, defaultValue;
        QXDSPParameterFlags flags;
    };
    const QXDSPParameterFlags standard = kQXDSPParameterStandardFlags;
    const QXDSPParameterFlags exponential = kQXDSPParameterExponentialFlags;
    const Case cases[] = {
        {"oscWave", 1, 0, 1, 0, standard},
        {"oscMainLevel", 3, 0, 1.25f, 0.5f, exponential},
        {"filterCutoff", 15, 20, 20000, 1000, standard},
        {"filterResonance", 16, 0, 1, 0.1f, exponential},
        {"filterEnvModAmount", 18, -1, 1, 0, exponential},
        {"filterLFOModAmount", 19, 0, 1, 0, exponential},
        {"env1Attack", 24, 0.001f, 1, 0.01f, standard},
        {"modwheelAmpModAmount", 33, 0, 1, 0, standard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const QXDSPParameter* p = voice.parameterForAddress(c.address);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->identifier, c.identifier);
        EXPECT_EQ(p->minimum, c.minimum);
        EXPECT_EQ(p->maximum, c.maximum);
        EXPECT_EQ(p->value, c.defaultValue);
        EXPECT_EQ(p->flags, c.flags);
    }
    // The voice's own parameters end at address 33, which is why the first block parameter in the
    // next test sits at 34.
    EXPECT_EQ(voice.parameters().size(), 34u);
    EXPECT_EQ(voice.filterMode.valueNames, (std::vector<std::string>{"LP", "NOTCH", "HP"}));
    EXPECT_EQ(voice.targetFrequency, 88.0f);
    EXPECT_EQ(voice.gate, 0);
}

// The blocks follow one another as oscillator from 34, filter from 43, LFO from 46, envelope from
// 55 and amplifier from 58 to 63. One more parameter on the voice, or a different build order,
// would shift the addresses behind it.
TEST_F(QXTibbetVoiceTest, BlocksNumberTheirParametersAfterTheVoicesInBuildOrder) {
    EXPECT_EQ(voice.oscillator->oscFreq.address, 34);
    EXPECT_EQ(voice.filter->filterCutoff.address, 43);
    EXPECT_EQ(voice.filter->filterResonance.address, 45);
    EXPECT_EQ(voice.lfo->oscFreq.address, 46);
    EXPECT_EQ(voice.env1->envVelocity.address, 55);
    EXPECT_EQ(voice.env1->envMax.address, 57);
    EXPECT_EQ(voice.amp->volume.address, 58);
    EXPECT_EQ(voice.amp->input2.address, 63);
    EXPECT_EQ(voice.lfo->level.value, 1.0f);
    EXPECT_EQ(voice.amp->volume.value, 0.0f);
}

TEST_F(QXTibbetVoiceTest, RoutesMoveTheSoundTheirWayAndASecondVoiceSharesThem) {
    using voices_test::Heard;
    using V = QXTibbetVoice;
    // The setters scale the depth of a route by `open` and leave its source alone: the wheel is at
    // 127 whether the route is open or not, so a change in the sound comes from the depth. A
    // factor below 1, such as 0.7 for velocity, stands for a drop. A quarter bend of twelve
    // semitones would double the pitch, and 1.95 leaves a little room for the measurement.
    voices_test::expectRoutesMoveTheSound<V>({
        {"wheel to level louder",
         [](V& v, float open) {
             v.modwheelAmpModAmount = open;
             v.setMIDICC(1, 127);
         },
         Heard::Level, 1.5},
        {"velocity sensitivity softens a note below full velocity",
         [](V& v, float open) { v.env1Velocity = open; },
         Heard::Level, 0.7},
        {"bend of a quarter raises twelve semitones",
         [](V& v, float open) { v.setPitchbend(0.25f * open); },
         Heard::Pitch, 1.95, 45},
    });

    QXTibbetVoice second(kRate, kBlock, 0);
    // Equal pointers, not equal contents: an amount written to a row through one voice is seen by
    // the other.
    EXPECT_EQ(second.modMatrix->getMatrixCore(), voice.modMatrix->getMatrixCore());
    EXPECT_EQ(second.modMatrix->getRowAtIndex(4), voice.modMatrix->getRowAtIndex(4));
}

TEST_F(QXTibbetVoiceTest, EnvelopeTimesAreSquaresOfTheirParameters) {
    const struct {
        float attack, decay, sustain, release, velocity;
        float expectedAttack, expectedDecay, expectedRelease;
    } cases[] = {
        {0.01f, 0.7f, 0.8f, 0.1f, 0.0f, 0.0004f, 3.0625f, 0.1225f},  // the defaults
        {1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 4.0f, 6.25f, 12.25f},
        {0.5f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        voice.env1Attack = c.attack;
        voice.env1Decay = c.decay;
        voice.env1Sustain = c.sustain;
        voice.env1Release = c.release;
        voice.env1Velocity = c.velocity;
        // The envelope's fields take the new settings in a render, so reading them straight after
        // the assignments would show the old ones.
        renderVoice(voice, kBlock);
        EXPECT_NEAR(voice.env1->attack, c.expectedAttack, 1e-6f);
        EXPECT_NEAR(voice.env1->decay, c.expectedDecay, 1e-5f);
        EXPECT_EQ(voice.env1->sustain, c.sustain);
        EXPECT_NEAR(voice.env1->release, c.expectedRelease, 1e-5f);
        EXPECT_EQ(voice.env1->envVelocity.value, c.velocity);
    }
}

TEST_F(QXTibbetVoiceTest, LevelFollowsTheSquaredEnvelopeAndTheWheelBoostsIt) {
    const auto level = [&](float sustain, int wheel, float boost) {
        // Declared before the voice, so it is in place when the voice is built and is destroyed
        // after it.
        voices_test::FreshContext own;
        QXTibbetVoice v(kRate, kBlock, 0);
        // At the default of 0.7 the decay would take about 3 s and still be running in the
        // measured window; at 0 the note is at its sustain by then.
        v.env1Decay = 0.0f;
        v.env1Sustain = sustain;
        v.modwheelAmpModAmount = boost;
        v.setMIDICC(1, wheel);
        return heldLevel(v, 0.2, 0.5);
    };
    const double full = level(0.8f, 0, 0.0f);
    ASSERT_GT(full, 0.01);
    EXPECT_NEAR(level(0.4f, 0, 0.0f) / full, 0.25, 0.01);  // half the envelope, a quarter the level
    // A full wheel at full depth adds the level once more: 1 + 1 = 2.
    EXPECT_NEAR(level(0.8f, 127, 1.0f) / full, 2.0, 0.02);
    EXPECT_NEAR(level(0.8f, 127, 0.0f) / full, 1.0, 0.01);  // the wheel alone does nothing
}

TEST_F(QXTibbetVoiceTest, SilentBeforeTheFirstNoteAndIdleAfterAnExactlySilentBlock) {
    const auto untouched = [&](const char* when) {
        // An idle voice returns without writing to the buffers, not even zeros; the 0.25 fill
        // would reveal a write.
        std::vector<float> left(kBlock, 0.25f), right(kBlock, 0.25f);
        voice.runGenerator(left.data(), right.data(), kBlock, 120.0f);
        EXPECT_EQ(left, std::vector<float>(kBlock, 0.25f)) << when;
        EXPECT_EQ(right, std::vector<float>(kBlock, 0.25f)) << when;
    };
    untouched("before any note");

    voice.setGateWithNote(1, 60, 100);
    const auto held = renderVoice(voice, static_cast<int>(0.3 * kRate));
    EXPECT_TRUE(voice.newNote);
    EXPECT_GT(sig::rms(window(held.left, 0.1, 0.3)), 0.01);

    voice.setGateWithNote(0, 60, 0);
    // The default release lasts about 0.12 s, so the voice has long been silent when this render
    // ends.
    renderVoice(voice, static_cast<int>(1.0 * kRate));
    EXPECT_FALSE(voice.newNote);
    untouched("after the note ended");

    // gate on with sustain 0: silent but still sounding
    voice.env1Sustain = 0.0f;
    voice.env1Decay = 0.0f;
    voice.setGateWithNote(1, 60, 100);
    renderVoice(voice, static_cast<int>(0.5 * kRate));
    // Silence alone does not end the note: while the gate is on, the voice stays active.
    EXPECT_TRUE(voice.newNote);
}

TEST_F(QXTibbetVoiceTest, FilterAndLfoDoNotReachTheSound) {
    const auto render = [&](bool changed) {
        return voices_test::renderFreshNote<QXTibbetVoice>(
            [&](QXTibbetVoice& v) {
                if (!changed) return;
                v.filterCutoff = 50.0f;
                v.filterResonance = 1.0f;
                v.filterMode = 1.0f;
                v.lfoFreq = 10.0f;
                v.lfoShape = 4.0f;
                v.lfoKeySync = 1.0f;
                v.filterKeyTrackAmount = 1.0f;
            },
            64, 100, static_cast<int>(0.3 * kRate));
    };
    const auto plain = render(false);
    const auto changed = render(true);
    EXPECT_GT(sig::rms(plain.left), 0.0);
    // Sample for sample, so even a rounding difference caused by one of these settings would fail;
    // the level check above keeps two silent renders from passing.
    EXPECT_EQ(plain.left, changed.left);
    EXPECT_EQ(plain.right, changed.right);
}

TEST_F(QXTibbetVoiceTest, PrepareReachesEveryBlockSoPitchFollowsTheNewRate) {
    voices_test::FreshContext own;
    // Built at another rate than the one it is prepared for. An oscillator left at 48000 and heard
    // at 44100 would sound 440 * 44100 / 48000 = 404 Hz.
    QXTibbetVoice v(48000.0f, kBlock, 0);
    v.prepare(kRate, kBlock);
    EXPECT_EQ(v.oscillator->sampleRate, kRate);
    EXPECT_EQ(v.lfo->sampleRate, kRate);
    EXPECT_EQ(v.env1->sampleRate, kRate);
    EXPECT_EQ(v.amp->sampleRate, kRate);
    EXPECT_EQ(v.filter->sampleRate, kRate);
    EXPECT_FLOAT_EQ(v.filter->nyquist, kRate / 2.0f);

    v.prepare(0.0f, kBlock);  // refused: nothing changes
    v.prepare(std::numeric_limits<float>::quiet_NaN(), kBlock);
    EXPECT_EQ(v.oscillator->sampleRate, kRate);

    v.setGateWithNote(1, 69, 127);
    const auto out = renderVoice(v, static_cast<int>(0.5 * kRate));
    EXPECT_NEAR(sig::peakFrequency(window(out.left, 0.1, 0.5), kRate, 300, 600), 440.0, 2.0);
}

TEST_F(QXTibbetVoiceTest, InstrumentDetuneInCentsTunesTheOscillator) {
    voice.setGateWithNote(1, 69, 127);
    std::vector<float> left(static_cast<std::size_t>(0.5 * kRate)), right(left.size());
    for (std::size_t at = 0; at < left.size(); at += kBlock) {
        voice.detune = 1200.0f;  // an octave, as the instrument sets it around a render call
        // 22050 frames are 43 blocks of 512 and a last one of 34, so the final call must be
        // shorter to stay inside the buffers.
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, left.size() - at));
        voice.runGenerator(left.data() + at, right.data() + at, n, 120.0f);
        voice.detune = 0.0f;
    }
    // 1200 cents double 440 Hz. The search starts at 600 Hz, so an oscillator that ignored the
    // detune could not pass with its fundamental.
    EXPECT_NEAR(sig::peakFrequency(window(left, 0.1, 0.5), kRate, 600, 1200), 880.0, 4.0);
}

TEST_F(QXTibbetVoiceTest, FirstNoteOfAFreshVoiceTakesTheEnvelopeSettings) {
    voices_test::expectFirstNoteTakesTheEnvelopeSettings<QXTibbetVoice>(57);
}

}  // namespace

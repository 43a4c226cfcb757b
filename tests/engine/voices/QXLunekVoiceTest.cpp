/*
 * Checks the Lunek voice from its address layout to its sound: parameters and gates go in, blocks
 * are rendered, and the tests read the audio, the modulation destinations or the state left in the
 * blocks. Modulation is checked twice, as numbers in the matrix's destination buffers and as a
 * change in level, brightness or pitch. Voices of this class share rows within a context, so tests
 * that build several voices mostly give each its own. Rates, row amounts and amplifier volumes are
 * set while rendering, so a block is rendered before they are read. Later tests cover idling,
 * drive, long calls and recovery from NaN.
 */
#include "engine/voices/QXLunekVoice.h"

#include "engine/blocks/QXBasicEnvelope.h"
#include "engine/blocks/QXBiquadFilter.h"
#include "engine/blocks/QXSEMFilter.h"
#include "engine/blocks/QXVAAmp.h"
#include "engine/blocks/QXVAOscillator.h"
#include "engine/blocks/QXWavetableOscillator.h"
#include "tests/engine/voices/MonoVoiceTestSupport.h"
#include "tests/engine/voices/VoicesTestSupport.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

namespace sig = testing_signal;
using voices_test::kBlock;
using voices_test::kRate;
using voices_test::primedNote;
using voices_test::renderVoice;
using voices_test::window;

using QXLunekVoiceTest = voices_test::VoiceFixture<QXLunekVoice>;

// Fed in as a selector, as buffer contents and as a sample rate: a NaN fails every ordered
// comparison, so a range check written the wrong way round would let it through.
constexpr float kLunekNaN = std::numeric_limits<float>::quiet_NaN();

TEST_F(QXLunekVoiceTest, ParametersBlocksAndSourcesTakeTheirAddresses) {
    // A sample of the 58 parameters that includes the first (0) and the last (57), so one added or
    // dropped in between moves an address checked here.
    const struct {
        const char* identifier;
        int address;
        float maximum, defaultValue;
        QXDSPParameterFlags flags;
    } cases[] = {
        {"portamentoTime", 0, 1, 0, kQXDSPParameterExponentialFlags},
        {"oscWave", 1, 1, 0, kQXDSPParameterStandardFlags},
        {"oscMainLevel", 3, 1.25f, 0.5f, kQXDSPParameterExponentialFlags},
        {"oscSubWave", 6, 1, 1, kQXDSPParameterStandardFlags},
        {"oscSubDetune", 8, 7, 0, kQXDSPParameterStandardFlags},
        {"lfoAmount", 13, 1, 0, kQXDSPParameterStandardFlags},
        {"lfoRange", 19, 2, 0, kQXDSPParameterStandardFlags},
        {"filterCutoff", 20, 20000, 1000, kQXDSPParameterStandardFlags},
        {"filterResonance", 21, 1, 0.1f, kQXDSPParameterExponentialFlags},
        {"filterLFOModAmount", 24, 1, 0, kQXDSPParameterExponentialFlags},
        {"env2Release", 37, 1, 0.3f, kQXDSPParameterStandardFlags},
        {"outputDistortion", 41, 1, 0, kQXDSPParameterExponentialFlags},
        {"filterFreqSeqModAmount", 52, 1, 0.5f, kQXDSPParameterStandardFlags},
        {"outputDistortionPressModAmount", 57, 1, 0, kQXDSPParameterStandardFlags},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // by identifier: the voice's own "filterCutoff", not the filter block's
        EXPECT_EQ(voice.addressForIdentifier(c.identifier), c.address);
        const QXDSPParameter* p = voice.parameterForAddress(c.address);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->identifier, c.identifier);
        EXPECT_EQ(p->maximum, c.maximum);
        EXPECT_EQ(p->value, c.defaultValue);
        EXPECT_EQ(p->flags, c.flags);
    }
    // 58 parameters fill addresses 0 to 57, so the blocks' own parameters begin at 58.
    EXPECT_EQ(voice.parameters().size(), 58u);
    EXPECT_EQ(voice.oscShapeSeqModAmount.name, "SEQ > Shape");
    EXPECT_EQ(voice.ampPressModAmount.name, "PRESS > Freq");

    // first and last address of each block, in construction order
    const std::pair<const QXDSPParameter*, int> blocks[] = {
        {&voice.osc->oscFreq, 58},       {&voice.osc->oscPhaseModulation, 66},
        {&voice.filter->filterCutoff, 67}, {&voice.filter->filterResonance, 69},
        {&voice.lfo->oscFreq, 70},       {&voice.lfo->oscPhaseModulation, 78},
        {&voice.env1->envVelocity, 79},  {&voice.env1->envMax, 81},
        {&voice.env2->envVelocity, 82},  {&voice.lfoFadeEnvelope->envMax, 87},
        {&voice.amp->volume, 88},        {&voice.amp->input2, 93},
        {&voice.lfoAmp->volume, 94},     {&voice.lfoAmp->input2, 99},
    };
    // Each block starts where the one before it ended: 58 + 9 = 67 for the filter, + 3 = 70 for
    // the LFO, + 9 = 79 for the first envelope, and so on up to 99. A change in construction order
    // or in a block's parameter count shifts the rest.
    for (const auto& [p, address] : blocks) EXPECT_EQ(p->address, address) << p->identifier;

    const std::pair<int, int> sources[] = {
        {voice.osc->leftSourceIndex, 11}, {voice.osc->rightSourceIndex, 12}, {voice.lfo->leftSourceIndex, 13},
        {voice.env1->sourceIndex, 15},    {voice.env2->sourceIndex, 16},     {voice.lfoFadeEnvelope->sourceIndex, 17},
        {voice.amp->sourceIndex, 18},     {voice.lfoAmp->sourceIndex, 19}};
    // Source indices are a numbering of their own, apart from parameter addresses, and follow the
    // same construction order.
    for (const auto& [actual, expected] : sources) EXPECT_EQ(actual, expected);
    EXPECT_EQ(voice.targetFrequency, 88.0f);
    EXPECT_EQ(voice.gate, 0);
    EXPECT_EQ(voice.amp->volume.value, 0.0f);
    EXPECT_EQ(voice.lfo->level.value, 1.0f);

    // A second voice on the same base repeats the addresses instead of numbering on, and uses the
    // same core and rows as the first.
    QXLunekVoice second(kRate, kBlock, 0);
    EXPECT_EQ(second.addressForIdentifier("outputDistortionPressModAmount"), 57);
    EXPECT_EQ(second.lfoAmp->input2.address, 99);
    EXPECT_EQ(second.modMatrix->getMatrixCore(), voice.modMatrix->getMatrixCore());
    EXPECT_EQ(second.lfoFadeRow, voice.lfoFadeRow);
    EXPECT_EQ(second.lfoPitchRow, voice.lfoPitchRow);

    voices_test::FreshContext own;
    // Base 100 shifts the voice's parameters and its blocks together: 1 becomes 101, 57 becomes
    // 157, and the last block address 99 becomes 199.
    QXLunekVoice moved(kRate, kBlock, 100);
    EXPECT_EQ(moved.addressForIdentifier("oscWave"), 101);
    EXPECT_EQ(moved.addressForIdentifier("outputDistortionPressModAmount"), 157);
    EXPECT_EQ(moved.lfoAmp->input2.address, 199);
}

TEST_F(QXLunekVoiceTest, RoutesMoveTheSoundTheirWay) {
    using voices_test::Heard;
    using V = QXLunekVoice;
    voices_test::expectRoutesMoveTheSound<V>({
        {"wheel to cutoff brightens",
         [](V& v, float open) {
             // The low cutoff is set with the route open and shut alike. It leaves the filter room
             // to open, and the difference in brightness then comes from the amount alone.
             v.filterCutoff = 200.0f;
             v.modwheelFilterFreqAmount = 0.5f * open;
             v.setMIDICC(1, 127);
         },
         Heard::Brightness, 1.5},
        {"envelope to cutoff brightens",
         [](V& v, float open) {
             v.filterCutoff = 200.0f;
             v.filterEnvModAmount = 0.5f * open;
         },
         Heard::Brightness, 1.3},
        {"key tracking opens the cutoff for a high note",
         [](V& v, float open) {
             v.filterCutoff = 200.0f;
             // Key tracking has no controller to move, so the high note 81 is what gives this
             // route something to pass on.
             v.filterKeyTrackAmount = open;
         },
         Heard::Brightness, 1.3, 81},
        {"wheel to level louder",
         [](V& v, float open) {
             v.modwheelAmpModAmount = open;
             v.setMIDICC(1, 127);
         },
         Heard::Level, 1.8},
        {"pressure to level louder",
         [](V& v, float open) {
             v.ampPressModAmount = open;
             v.setPressure(127.0f);
         },
         Heard::Level, 1.5},
        {"bend of a quarter raises twelve semitones",
         [](V& v, float open) {
             v.filterCutoff = 150.0f;
             // Twelve semitones double the frequency, so the factor should be close to 2; 1.95
             // leaves a little room for the measurement.
             v.setPitchbend(0.25f * open);
         },
         Heard::Pitch, 1.95, 45},
    });
}

TEST_F(QXLunekVoiceTest, WheelPressureAndKeyTrackingReachTheirDestinations) {
    const struct {
        const char* name;
        float wheel, pressure;
        // A pointer to member lets each entry name the depth it opens; it is applied with `.*` to
        // the voice built for that case.
        QXDSPParameter QXLunekVoice::*depth;  // set to 1; null: the defaults alone
        int address;
        // Destinations 67 and 68 are the filter's cutoff and mode, 90 belongs to the amplifier,
        // and 41 is the voice's own outputDistortion. Half a wheel gives (64 / 127)^2 = 0.254, so
        // the wheel acts on the cutoff by its square, and 440 Hz of key tracking gives 0.044, a
        // ten-thousandth of the frequency.
        float expected;
    } cases[] = {
        {"wheel to cutoff", 127, 0, &QXLunekVoice::modwheelFilterFreqAmount, 67, 1.0f},
        {"half wheel to cutoff", 64, 0, &QXLunekVoice::modwheelFilterFreqAmount, 67, (64.0f / 127) * (64.0f / 127)},
        {"wheel to mode", 127, 0, &QXLunekVoice::modwheelFilterModeAmount, 68, 1.0f},
        {"wheel to level", 127, 0, &QXLunekVoice::modwheelAmpModAmount, 90, 1.0f},
        {"pressure to cutoff at its default depth", 0, 127, nullptr, 67, 0.75f * 0.5f},
        {"pressure to mode", 0, 127, &QXLunekVoice::filterModeSeqModAmount, 68, 1.0f},
        {"pressure to level", 0, 63.5f, &QXLunekVoice::ampPressModAmount, 90, 0.5f},
        {"pressure to drive", 0, 127, &QXLunekVoice::outputDistortionPressModAmount, 41, 1.0f},
        {"key tracking of 440 Hz", 0, 0, &QXLunekVoice::filterKeyTrackAmount, 67, 0.044f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The context is renewed for each case, so no shared row carries a value over from the
        // case before.
        voices_test::FreshContext own;
        QXLunekVoice v(kRate, kBlock, 0);
        if (c.depth) v.*c.depth = 1.0f;
        v.setMIDICC(1, static_cast<int>(c.wheel));
        v.setPressure(c.pressure);
        v.setGateWithNote(1, 69, 100);
        renderVoice(v, static_cast<int>(0.5 * kRate));  // past the pressure smoothing
        const float* d = v.modMatrix->destinationBuffers[static_cast<std::size_t>(c.address)];
        // The first and last frame of the final block must agree, which shows the value has
        // settled and is not still on a ramp.
        EXPECT_NEAR(d[0], c.expected, 1e-3f);
        EXPECT_NEAR(d[kBlock - 1], c.expected, 1e-3f);
    }

    // by signal: the wheel's level row doubles the amplifier's maximum, so the output doubles
    const auto level = [](float depth) {
        return sig::rms(window(primedNote<QXLunekVoice>(
                                   [&](QXLunekVoice& v) {
                                       v.modwheelAmpModAmount = depth;
                                       v.setMIDICC(1, 127);
                                   },
                                   57, 100, 0.3),
                               0.1, 0.3));
    };
    const double plain = level(0.0f);
    // Guards the division below, which a silent render would turn into a NaN or an infinity.
    ASSERT_GT(plain, 0.01);
    // Full wheel at depth 1 adds as much again to the maximum: 1 + 1 = 2.
    EXPECT_NEAR(level(1.0f) / plain, 2.0, 0.01);

    // the wheel's cutoff row opens the filter: the 10th harmonic of 110 Hz grows
    const auto harmonic = [](float depth) {
        // Note 45 is 110 Hz, so its tenth harmonic at 1100 Hz lies well above the 200 Hz cutoff
        // and is weak until the wheel opens the filter.
        const auto x = window(primedNote<QXLunekVoice>(
                                  [&](QXLunekVoice& v) {
                                      v.filterCutoff = 200.0f;
                                      v.modwheelFilterFreqAmount = depth;
                                      v.setMIDICC(1, 127);
                                  },
                                  45, 100, 0.3),
                              0.1, 0.3);
        return sig::magnitudeAt(x.data(), x.size(), kRate, 1100.0);
    };
    EXPECT_GT(harmonic(0.5f), 10.0 * harmonic(0.0f));
}

TEST_F(QXLunekVoiceTest, VelocityLegatoLoopAndKeySync) {
    // the amplifier squares env1: at full sensitivity velocity 64 sounds (64/127)^3 as loud
    const auto level = [](int velocity) {
        // Velocity sensitivity is set to its full 1 so that velocity acts at all strength; the
        // window from 0.1 s keeps the attack out of the level.
        const auto x = primedNote<QXLunekVoice>([](QXLunekVoice& v) { v.env1Velocity = 1.0f; }, 57, velocity, 0.3);
        return sig::rms(window(x, 0.1, 0.3));
    };
    const double loud = level(127);
    ASSERT_GT(loud, 0.01);
    // (64 / 127)^3 is about 0.128. Squaring the envelope accounts for two of the powers, so a
    // change in the amplifier's curve shows up here as well.
    EXPECT_NEAR(level(64) / loud, std::pow(64.0 / 127.0, 3.0), 0.005);

    // a gate-on while gated moves the pitch and leaves the envelopes running
    voice.env2Loop = 1.0f;
    voice.env2Attack = 0.1f;  // 40 ms
    voice.env2Decay = 0.1f;   // 62.5 ms
    voice.env1Release = 1.0f;  // 12.25 s: the voice keeps sounding after gate-off
    mono_voice_test::expectLegatoMovesOnlyThePitch(voice);

    // the looping env2 keeps cycling after gate-off: it rises again
    voice.setGateWithNote(0, 64, 0);
    // The long env1 release set above keeps the voice rendering after the gate closes, so env2
    // still has blocks in which to rise.
    EXPECT_GT(mono_voice_test::env2RisingBlocks(voice), 2);

    // key sync restarts the LFO on note gates only
    voice.lfoKeySync = 1.0f;
    // Wraps the helper so that each line below differs only in the gate call. The calls act on one
    // voice in this order: the second closes the gate which the first opened, and the third opens
    // it without a note.
    const auto restarted = [&](auto gateCall) { return mono_voice_test::restartsLfo(voice, gateCall); };
    EXPECT_TRUE(restarted([&] { voice.setGateWithNote(1, 60, 100); }));
    EXPECT_FALSE(restarted([&] { voice.setGateWithNote(0, 60, 0); }));
    EXPECT_FALSE(restarted([&] { voice.setGate(1); }));
    EXPECT_TRUE(restarted([&] { voice.setGateWithNoteAndPitchbend(1, 62, 100, 0.0f); }));
}

TEST_F(QXLunekVoiceTest, IdleVoicesAddNothingAndTheNoteSoundsFromItsFirstBlock) {
    // never gated, or only opened by setGate: the voice adds nothing to what the buffers hold
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened);
        voices_test::FreshContext own;
        QXLunekVoice v(kRate, kBlock, 0);
        if (opened) v.setGate(1);
        mono_voice_test::expectBuffersLeftAlone(v);
        // setGate opens the envelope but is not a note: env1 sees the gate while newNote stays
        // false, and it is newNote that marks the voice as sounding.
        EXPECT_FALSE(v.newNote);
        EXPECT_EQ(v.env1->gate, opened ? 1 : 0);
    }

    // the note sounds from the block of its gate-on
    voice.setGateWithNote(1, 69, 100);
    // Must be the first render after the gate-on; checking any later block would miss a note that
    // starts one block late.
    const auto first = renderVoice(voice, kBlock);
    EXPECT_GT(sig::rms(first.left), 0.0);
    const auto held = renderVoice(voice, static_cast<int>(0.5 * kRate));
    EXPECT_TRUE(sig::allFinite(held.left) && sig::allFinite(held.right));
    EXPECT_NEAR(sig::peakFrequency(window(held.left, 0.1, 0.5), kRate, 200, 1000), 440.0, 4.0);
    // centred: equal power in both channels
    EXPECT_NEAR(sig::rms(held.right) / sig::rms(held.left), 1.0, 1e-3);

    // after gate-off it idles at the first control period (here each call) that sums to exactly 0,
    // unless the buffers hold another voice's sound or a NaN
    voice.setGateWithNote(0, 69, 0);
    for (const float held : {0.5f, kLunekNaN}) {
        std::vector<float> busyL(kBlock, held), busyR(kBlock, held);
        // The voice adds to these buffers, which are not cleared between calls, so their sum does
        // not come to exactly 0. A NaN never equals 0 either. The voice must therefore not take
        // the end of its own sound from such a block.
        for (int b = 0; b < 100; ++b) voice.runGenerator(busyL.data(), busyR.data(), kBlock, 120.0f);
        EXPECT_TRUE(voice.newNote) << held;
    }
    // The loop stops at the block in which the voice goes idle. The limit of 100 makes a voice
    // that never idles fail the next check instead of hanging the test.
    for (int b = 0; b < 100 && voice.newNote; ++b) renderVoice(voice, kBlock);
    EXPECT_FALSE(voice.newNote);
    // Going idle also clears the filter's state, so the next note does not start on what the last
    // one left.
    EXPECT_EQ(voice.filter->s1L, 0.0f);
}

TEST_F(QXLunekVoiceTest, LfoRangesFadeInAndPitchDepths) {
    voice.setGateWithNote(1, 69, 100);
    // The note has to sound before the cases run, because range 2 takes the LFO's rate from the
    // pitch being played.
    renderVoice(voice, 2 * kBlock);
    // At "lfoFreq" 2, range 0 keeps 2 Hz with 100 cents and range 1 gives 2 * 100 = 200 Hz with
    // 1000. Shape 4 raises the amount to 5000 even at range 0, and a NaN range acts like range 0.
    const struct {
        float range, shape, sync;
        float amount, rate;
    } cases[] = {
        {0, 0, 0, 100, 2.0f},
        {1, 0, 0, 1000, 200.0f},
        {2, 0, 0, 5000, 220.0f},  // the sub-oscillator's pitch: "-1", half the oscillator's 440 Hz
        {0, 4, 0, 5000, 2.0f},
        {1, 0, 1, 5000, 0.2f},  // synced: the rate is "lfoFreq" / 10 and the amount stays
        {kLunekNaN, 0, 0, 100, 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range << " " << c.shape << " " << c.sync);
        voice.lfoRange = c.range;
        voice.lfoShape = c.shape;
        voice.lfoBPMSync = c.sync;
        voice.lfoFreq = 2.0f;
        renderVoice(voice, kBlock);
        // The amount is picked from fixed values and must match exactly; the rate is computed, so
        // it gets a tolerance of a thousandth.
        EXPECT_EQ(voice.lfoPitchRow->amount, c.amount);
        EXPECT_NEAR(voice.lfo->oscFreq.value, c.rate, c.rate * 1e-3f);
    }

    // the fade switch: without a fade-in full depth; with one the fade envelope, or the wheel and
    // pressure depths alone when either is set
    const struct {
        float fadeIn, wheelDepth;
        bool rowActive;
        float volume;
    } fades[] = {{0, 0, false, 100}, {0, 0.5f, false, 100}, {1, 0, true, 0}, {1, 0.5f, false, 0}};
    // Volume 100 is a fixed full depth with the fade row off. Volume 0 leaves the depth to
    // modulation: from the fade row at fade-in 1 with no wheel depth, and without that row once
    // the wheel depth is 0.5.
    for (const auto& f : fades) {
        SCOPED_TRACE(testing::Message() << f.fadeIn << " " << f.wheelDepth);
        voice.lfoFadeIn = f.fadeIn;
        voice.modwheelLFOAmount = f.wheelDepth;
        renderVoice(voice, kBlock);
        EXPECT_EQ(voice.lfoFadeRow->active, f.rowActive);
        EXPECT_EQ(voice.lfoAmp->volume.value, f.volume);
    }

    // by signal: the LFO at full depth swings the pitch up by 100 cents at range 0
    const auto pitchSwing = [](float fadeIn) {
        voices_test::FreshContext own;
        QXLunekVoice v(kRate, kBlock, 0);
        v.oscLFOModAmount = 1.0f;
        v.lfoShape = 2.0f;  // square: the pitch steps between the note and a semitone up
        v.lfoFreq = 2.0f;
        v.lfoFadeIn = fadeIn;
        v.setGateWithNote(1, 69, 100);
        // One block is rendered before measuring, so the pitch the oscillator holds before its
        // first render cannot enter the minimum.
        renderVoice(v, kBlock);
        // Start values beyond any pitch in use, so the first block measured replaces both.
        float low = 1e9f, high = 0.0f;
        for (int b = 0; b < 100; ++b) {
            renderVoice(v, kBlock);
            low = std::min(low, v.osc->frequency);
            high = std::max(high, v.osc->frequency);
        }
        // As a ratio the swing does not depend on the note: 100 cents come out as 2^(1/12), about
        // 1.059.
        return high / low;
    };
    EXPECT_NEAR(pitchSwing(0.0f), std::exp2(1.0f / 12.0f), 1e-3f);
    // 1.2 s into a 5 s fade-in: a quarter of the depth at most
    const float faded = pitchSwing(1.0f);
    // Above 1 shows the fade has begun to let the LFO through. 1.2 s of 5 s is 0.24, or 24 cents
    // of a straight rise, so the 30 cents below leave a small margin.
    EXPECT_GT(faded, 1.0f);
    EXPECT_LT(faded, std::exp2(30.0f / 1200.0f));
}

TEST_F(QXLunekVoiceTest, SubOscillatorDividerAndDetune) {
    // Octave setting 0 divides the pitch by 4, 1 by 2, and 2 leaves it alone; a NaN acts like
    // setting 1. Detune counts semitones on top: 7 gives 0.5 * 2^(7/12) = 0.749, or about 330 Hz
    // from 440.
    const struct {
        float octave, detune;
        double ratio;
    } cases[] = {
        {0, 0, 0.25}, {1, 0, 0.5}, {2, 0, 1.0}, {1, 7, 0.5 * 1.4983}, {kLunekNaN, 0, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.octave << " " << c.detune);
        const auto x = primedNote<QXLunekVoice>(
            [&](QXLunekVoice& v) {
                // With the main oscillator silent and the sub a sine there is one strong partial,
                // so the peak found is the sub's pitch.
                v.oscMainLevel = 0.0f;
                v.oscSubLevel = 1.0f;
                v.oscSubWave = 0.0f;  // sine
                v.oscSubOctave = c.octave;
                v.oscSubDetune = c.detune;
            },
            69, 100, 0.5);
        EXPECT_TRUE(sig::allFinite(x));
        // The search from 50 to 1000 Hz covers each expected pitch, 110 to 440 Hz, and the
        // tolerance is one percent.
        EXPECT_NEAR(sig::peakFrequency(window(x, 0.1, 0.5), kRate, 50, 1000), 440.0 * c.ratio, 440.0 * c.ratio * 0.01);
    }
}

TEST_F(QXLunekVoiceTest, DriveClipsAndTheToneBellActsOnlyWithDrive) {
    const auto render = [](float drive, float tone) { return mono_voice_test::drivenNote<QXLunekVoice>(drive, tone); };
    const auto [clean, none] = render(0.0f, 0.0f);
    const auto [driven, clipped] = render(1.0f, 0.0f);
    EXPECT_TRUE(sig::allFinite(driven));
    // Near 1 the signal reaches the clipper's ceiling; a smaller figure would mean that full drive
    // hardly touches it.
    EXPECT_GT(clipped, 0.9f);
    EXPECT_LE(clipped, 1.0f + 1e-3f);  // a 0 dB bell leaves the clipped signal within -1..1
    EXPECT_GT(sig::rms(window(driven, 0.1, 0.3)), sig::rms(window(clean, 0.1, 0.3)));

    // no drive: the tone changes nothing; with drive: +12 dB lifts 3500 Hz above -12 dB
    EXPECT_EQ(render(0.0f, 1.0f).first, clean);
    const auto bell = [&](float tone) {
        const auto x = window(render(1.0f, tone).first, 0.1, 0.3);
        return sig::magnitudeAt(x.data(), x.size(), kRate, 3520.0);
    };
    // +12 against -12 dB is 24 dB, about 16 times in amplitude at the centre. Asking for 4 times
    // leaves room for the bell's slope and for the clipped signal's own spectrum.
    EXPECT_GT(bell(1.0f), 4.0 * bell(-1.0f));
}

TEST_F(QXLunekVoiceTest, PrepareReachesEveryBlockAndLongCallsRenderInSlices) {
    voice.prepare(48000.0f, 256);
    // The list type is spelled out because the blocks are of different classes and their pointers
    // share only the base type.
    for (const QXDSPEntity* block : std::initializer_list<const QXDSPEntity*>{
             voice.osc.get(), voice.filter.get(), voice.lfo.get(), voice.env2.get(), voice.lfoAmp.get(),
             voice.toneFilter.get()})
        EXPECT_EQ(block->sampleRate, 48000.0f);
    EXPECT_FLOAT_EQ(voice.filter->nyquist, 24000.0f);
    // Both calls must be refused whole. The second carries a usable rate, 44100, yet its 0 frames
    // keep that from being taken, so the rate stays at 48000 and the maximum at 256.
    voice.prepare(kLunekNaN, 256);
    voice.prepare(44100.0f, 0);
    EXPECT_EQ(voice.osc->sampleRate, 48000.0f);
    EXPECT_EQ(voice.maxFrames, 256);

    // a call beyond the matrix's block and the voice's maximum
    voice.outputDistortion = 0.5f;
    voice.setGateWithNote(1, 57, 100);
    // One call of 10000 frames against a maximum of 256, with drive on so that the distortion
    // stage has to cope with the length too.
    const auto out = renderVoice(voice, 10000, 10000);
    EXPECT_TRUE(sig::allFinite(out.left) && sig::allFinite(out.right));
    // The window lies far beyond the first 256 frames, so a render that filled only one slice
    // would leave it silent.
    EXPECT_GT(sig::rms(window(out.left, 0.1, 0.22)), 0.01);
}

TEST_F(QXLunekVoiceTest, FirstNoteOfAFreshVoiceTakesTheEnvelopeSettings) {
    voices_test::expectFirstNoteTakesTheEnvelopeSettings<QXLunekVoice>(57);
}

TEST_F(QXLunekVoiceTest, InstrumentResetsTheVoiceAfterANonFiniteBlock) {
    voices_test::expectInstrumentResetsANonFiniteVoice<QXLunekVoice>(57, [](QXLunekVoice& v) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // A filter feeds its state back into itself, so a NaN put here would spoil each later
        // block as well; the voice recovers only if that state is reset.
        v.filter->s1L = nan;
    });
}

}  // namespace

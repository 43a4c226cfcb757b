/*
 * Follows a voice with two envelopes, an LFO with its own fade envelope and amplifier, and an
 * output drive from its address table to the sound. Parameters, wheel, pressure and slide feed
 * matrix rows, whose results land in destination buffers indexed by parameter address; the tests
 * read those buffers directly and also measure the rendered signal. Settings take effect in a
 * render, so a test sets them, gates a note, renders and then checks. Rows and matrix are shared
 * between voices, and the tests that build further voices mostly open a FreshContext for them.
 */
#include "engine/voices/QXVantorVoice.h"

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

using QXVantorVoiceTest = voices_test::VoiceFixture<QXVantorVoice>;

TEST_F(QXVantorVoiceTest, ParametersBlocksAndSourcesTakeTheirAddresses) {
    const struct {
        const char* identifier;
        int address;
        float maximum, defaultValue;
        QXDSPParameterFlags flags;
    } cases[] = {
        {"oscWave", 1, 1, 0, kQXDSPParameterStandardFlags},
        {"oscMainLevel", 3, 1.25f, 0.5f, kQXDSPParameterExponentialFlags},
        {"oscNoiseLevel", 4, 1, 0, kQXDSPParameterExponentialFlags},
        {"oscSubWave", 6, 1, 0, kQXDSPParameterStandardFlags},
        {"oscSubOctave", 7, 2, 1, kQXDSPParameterStandardFlags},
        {"oscSubDetune", 8, 7, 0, kQXDSPParameterStandardFlags},
        {"filterCutoff", 20, 20000, 1000, kQXDSPParameterStandardFlags},
        {"filterEnvModAmount", 23, 1, 0, kQXDSPParameterExponentialFlags},
        {"env1Attack", 29, 1, 0.01f, kQXDSPParameterStandardFlags},
        {"outputDistortion", 41, 1, 0, kQXDSPParameterExponentialFlags},
        {"ampSlideModAmount", 61, 1, 0, kQXDSPParameterStandardFlags},
        {"outputDistortionSlideModAmount", 67, 1, 0, kQXDSPParameterStandardFlags},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identifier);
        // by identifier: the voice's own "filterCutoff", not the filter block's at 77
        EXPECT_EQ(voice.addressForIdentifier(c.identifier), c.address);
        const QXDSPParameter* p = voice.parameterForAddress(c.address);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->identifier, c.identifier);
        EXPECT_EQ(p->maximum, c.maximum);
        EXPECT_EQ(p->value, c.defaultValue);
        EXPECT_EQ(p->flags, c.flags);
    }
    // Addresses 0 to 67 belong to the voice itself, so its oscillator's parameters begin at 68.
    // Another voice parameter would move the block addresses below and also the destination
    // addresses from 77 up that a later test uses.
    EXPECT_EQ(voice.parameters().size(), 68u);
    EXPECT_EQ(voice.oscSubDetune.valueNames, (std::vector<std::string>{"0", "5th"}));
    EXPECT_EQ(voice.ampPressModAmount.name, "PRESS > Freq");
    EXPECT_EQ(voice.lfoAmountSlideModAmount.name, "Slide > LFO");

    // First and last parameters of the blocks, to pin their extents: nine addresses for the
    // oscillator (68 to 76), three for the filter, nine for the LFO from 80, six for an amplifier
    // (98 to 103, then 104 to 109). The three envelopes' gates lie three apart.
    const std::pair<const QXDSPParameter*, int> blocks[] = {
        {&voice.osc->oscFreq, 68},       {&voice.osc->oscPhaseModulation, 76},
        {&voice.filter->filterCutoff, 77}, {&voice.filter->filterResonance, 79},
        {&voice.lfo->oscFreq, 80},       {&voice.lfo->oscPhaseModulation, 88},
        {&voice.env1->envGate, 90},      {&voice.env2->envGate, 93},
        {&voice.lfoFadeEnvelope->envGate, 96}, {&voice.amp->volume, 98},
        {&voice.amp->input2, 103},       {&voice.lfoAmp->volume, 104},
        {&voice.lfoAmp->input2, 109},
    };
    for (const auto& [p, address] : blocks) EXPECT_EQ(p->address, address) << p->identifier;

    // Source indices run on in build order from 11 to 19. The oscillator and the LFO take two
    // each, left then right; the envelopes and amplifiers take one.
    const std::pair<int, int> sources[] = {
        {voice.osc->leftSourceIndex, 11}, {voice.osc->rightSourceIndex, 12}, {voice.lfo->leftSourceIndex, 13},
        {voice.lfo->rightSourceIndex, 14}, {voice.env1->sourceIndex, 15},   {voice.env2->sourceIndex, 16},
        {voice.lfoFadeEnvelope->sourceIndex, 17}, {voice.amp->sourceIndex, 18}, {voice.lfoAmp->sourceIndex, 19}};
    for (const auto& [actual, expected] : sources) EXPECT_EQ(actual, expected);
    EXPECT_EQ(voice.targetFrequency, 88.0f);
    EXPECT_EQ(voice.amp->volume.value, 0.0f);
    // 882 samples are 20 ms at 44.1 kHz. Raised to the 882nd power the coefficient gives 0.001, so
    // a smoothed value has then covered 99.9 % of its way.
    EXPECT_NEAR(voice.smoothingCoefficient, std::exp(std::log(0.001) / 882.0), 1e-6);
    EXPECT_EQ(voice.smoothedValue, 0.0f);

    QXVantorVoice second(kRate, kBlock, 0);
    EXPECT_EQ(second.addressForIdentifier("outputDistortionSlideModAmount"), 67);
    EXPECT_EQ(second.lfoAmp->input2.address, 109);
    // Building a second voice must not add its rows again: the count stays at kRowCount, and the
    // row pointers are those the first voice holds.
    EXPECT_EQ(second.modMatrix->numRows, QXVantorVoice::kRowCount);
    EXPECT_EQ(second.lfoFadeRow, voice.lfoFadeRow);
    EXPECT_EQ(second.lfoPitchRow, voice.lfoPitchRow);
    EXPECT_EQ(second.lfoInputRow, voice.lfoInputRow);
}

TEST_F(QXVantorVoiceTest, RoutesMoveTheSoundTheirWay) {
    using voices_test::Heard;
    using V = QXVantorVoice;
    // A controller such as the wheel or the slide is set to its full value regardless of `open`,
    // so the difference heard comes from the depth alone. The cutoff starts at 200 Hz in the
    // brightness cases, which leaves the filter plenty of room to open.
    voices_test::expectRoutesMoveTheSound<V>({
        {"wheel to cutoff brightens",
         [](V& v, float open) {
             v.filterCutoff = 200.0f;
             v.modwheelFilterFreqAmount = 0.5f * open;
             v.setMIDICC(1, 127);
         },
         Heard::Brightness, 1.5},
        {"pressure to cutoff brightens",
         [](V& v, float open) {
             v.filterCutoff = 200.0f;
             v.filterFreqPressModAmount = 0.5f * open;
             v.setPressure(127.0f);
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
             // The tracking grows with the note's frequency, so the case plays note 81 (880 Hz),
             // where it pushes the cutoff twice as far as at 440 Hz.
             v.filterCutoff = 200.0f;
             v.filterKeyTrackAmount = open;
         },
         Heard::Brightness, 1.3, 81},
        {"wheel to level louder",
         [](V& v, float open) {
             v.modwheelAmpModAmount = open;
             v.setMIDICC(1, 127);
         },
         Heard::Level, 1.5},
        {"slide to level louder",
         [](V& v, float open) {
             v.ampSlideModAmount = open;
             v.slide = 127.0f;
         },
         Heard::Level, 1.5},
        {"bend of a quarter raises twelve semitones",
         [](V& v, float open) {
             // A cutoff this low weakens the harmonics against the fundamental, which helps the
             // pitch reading; the bend takes note 45 from 110 to 220 Hz.
             v.filterCutoff = 150.0f;
             v.setPitchbend(0.25f * open);
         },
         Heard::Pitch, 1.95, 45},
    });
}

TEST_F(QXVantorVoiceTest, WheelPressureSlideAndKeyTrackingReachTheirDestinations) {
    const struct {
        const char* name;
        float wheel, pressure, slide;
        // A pointer to member lets one loop open a different route in each case; the other depths
        // keep their defaults.
        QXDSPParameter QXVantorVoice::*depth;
        // The destination's parameter address, which is also its index in destinationBuffers: 77
        // and 78 are the filter's cutoff and mode, 100 the amplifier's, while 5 and 41 are the
        // voice's own parameters.
        int address;
        // The cutoff rows square their controller and the mode row does not: a slide of 63.5 is
        // 63.5 / 127 = 0.5, which reaches the cutoff as 0.25 and the mode as 0.5. Key tracking
        // turns 440 Hz into 440 / 10000 = 0.044.
        float expected;
    } cases[] = {
        {"wheel to cutoff", 127, 0, 0, &QXVantorVoice::modwheelFilterFreqAmount, 77, 1.0f},
        {"half wheel to cutoff", 64, 0, 0, &QXVantorVoice::modwheelFilterFreqAmount, 77, (64.0f / 127) * (64.0f / 127)},
        {"pressure to cutoff", 0, 127, 0, &QXVantorVoice::filterFreqPressModAmount, 77, 1.0f},
        {"slide to cutoff", 0, 0, 63.5f, &QXVantorVoice::filterFreqSlideModAmount, 77, 0.25f},
        {"pressure to mode", 0, 127, 0, &QXVantorVoice::filterModePressModAmount, 78, 1.0f},
        {"slide to mode", 0, 0, 63.5f, &QXVantorVoice::filterModeSlideModAmount, 78, 0.5f},
        {"wheel to level", 127, 0, 0, &QXVantorVoice::modwheelAmpModAmount, 100, 1.0f},
        {"slide to level", 0, 0, 127, &QXVantorVoice::ampSlideModAmount, 100, 1.0f},
        {"pressure to sub level", 0, 127, 0, &QXVantorVoice::oscSubPressModAmount, 5, 1.0f},
        {"slide to drive", 0, 0, 127, &QXVantorVoice::outputDistortionSlideModAmount, 41, 1.0f},
        {"key tracking of 440 Hz", 0, 0, 0, &QXVantorVoice::filterKeyTrackAmount, 77, 0.044f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        voices_test::FreshContext own;
        QXVantorVoice v(kRate, kBlock, 0);
        v.*c.depth = 1.0f;
        v.setMIDICC(1, static_cast<int>(c.wheel));
        v.setPressure(c.pressure);
        v.slide = c.slide;
        v.setGateWithNote(1, 69, 100);
        renderVoice(v, static_cast<int>(0.5 * kRate));  // past the pressure and slide smoothing
        const float* d = v.modMatrix->destinationBuffers[static_cast<std::size_t>(c.address)];
        // Both ends of the buffer are checked, since a value still gliding or written for part of
        // the block would differ between them.
        EXPECT_NEAR(d[0], c.expected, 1e-3f);
        EXPECT_NEAR(d[kBlock - 1], c.expected, 1e-3f);
    }

    // by signal: a doubled maximum is applied twice, so the level row quadruples the output
    const auto level = [](float depth) {
        // The pressure is at 127 for either depth, so the ratio below shows the row's effect
        // alone. With the row fully open the gain is 1 + 1 = 2, and applied twice it is 4.
        return sig::rms(window(primedNote<QXVantorVoice>(
                                   [&](QXVantorVoice& v) {
                                       v.ampPressModAmount = depth;
                                       v.setPressure(127.0f);
                                   },
                                   57, 100, 0.3),
                               0.1, 0.3));
    };
    const double plain = level(0.0f);
    ASSERT_GT(plain, 0.001);
    EXPECT_NEAR(level(1.0f) / plain, 4.0, 0.02);

    // the slide's cutoff row opens the filter: the 10th harmonic of 110 Hz grows; its mode row
    // moves the filter to highpass, which takes the fundamental away
    const auto at = [](QXDSPParameter QXVantorVoice::*depth, double hz) {
        const auto x = window(primedNote<QXVantorVoice>(
                                  [&](QXVantorVoice& v) {
                                      v.filterCutoff = 200.0f;
                                      // A null depth renders the reference: the same slide with no
                                      // route open.
                                      if (depth) v.*depth = 0.5f;
                                      v.slide = 127.0f;
                                  },
                                  45, 100, 0.3),
                              0.1, 0.3);
        return sig::magnitudeAt(x.data(), x.size(), kRate, hz);
    };
    EXPECT_GT(at(&QXVantorVoice::filterFreqSlideModAmount, 1100.0), 10.0 * at(nullptr, 1100.0));
    EXPECT_LT(at(&QXVantorVoice::filterModeSlideModAmount, 110.0), 0.5 * at(nullptr, 110.0));
}

TEST_F(QXVantorVoiceTest, VelocityLegatoLoopKeySyncAndSetGate) {
    // env1 squared by its row, then applied twice by the amplifier: the level goes with the fourth
    // power of env1, so velocity 64 at full sensitivity sounds ((64/127)^1.5)^4 as loud
    const auto level = [](int velocity) {
        const auto x = primedNote<QXVantorVoice>([](QXVantorVoice& v) { v.env1Velocity = 1.0f; }, 57, velocity, 0.3);
        return sig::rms(window(x, 0.1, 0.3));
    };
    const double loud = level(127);
    ASSERT_GT(loud, 0.001);
    // 1.5 * 4 makes the sixth power: 64 / 127 is 0.504, so the softer note has about 0.016 of the
    // loud one's level.
    EXPECT_NEAR(level(64) / loud, std::pow(64.0 / 127.0, 6.0), 0.002);

    voice.env2Loop = 1.0f;
    voice.env2Attack = 0.1f;
    voice.env2Decay = 0.1f;
    mono_voice_test::expectLegatoMovesOnlyThePitch(voice);

    // the looping env2 keeps cycling after gate-off
    voice.setGateWithNote(0, 64, 0);
    // An envelope that stopped looping at gate-off would fall to zero and stay there, so several
    // rising blocks mean that it is still cycling.
    EXPECT_GT(mono_voice_test::env2RisingBlocks(voice), 2);

    // key sync on note gates only; setGate keeps the bend
    voice.lfoKeySync = 1.0f;
    // Takes the gate call as an argument, so the same check for an LFO restart can be run around
    // different ways of gating.
    const auto restarted = [&](auto gateCall) { return mono_voice_test::restartsLfo(voice, gateCall); };
    EXPECT_TRUE(restarted([&] { voice.setGateWithNote(1, 60, 100); }));
    EXPECT_FALSE(restarted([&] { voice.setGateWithNote(0, 60, 0); }));
    voice.pitchBendOffset = 5.0f;
    // setGate opens the gate without naming a note: the LFO runs on, and the bend of 5 set above
    // survives. The call with a note and a bend, below, restarts the LFO again.
    EXPECT_FALSE(restarted([&] { voice.setGate(1); }));
    EXPECT_EQ(voice.pitchBendOffset, 5.0f);
    EXPECT_TRUE(restarted([&] { voice.setGateWithNoteAndPitchbend(1, 62, 100, 0.0f); }));
}

TEST_F(QXVantorVoiceTest, SilenceBeforeTheFirstNoteSoundFromItsBlockAndNeverIdle) {
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened);
        voices_test::FreshContext own;
        QXVantorVoice v(kRate, kBlock, 0);
        // An open gate without a note is not enough to start the voice: it still leaves the
        // buffers alone, and newNote stays false.
        if (opened) v.setGate(1);
        mono_voice_test::expectBuffersLeftAlone(v);
        EXPECT_FALSE(v.newNote);
    }

    voice.setGateWithNote(1, 69, 100);
    const auto first = renderVoice(voice, kBlock);
    // Even the block right after the gate carries signal, so the note is not held back by a block.
    EXPECT_GT(sig::rms(first.left), 0.0);
    const auto held = renderVoice(voice, static_cast<int>(0.5 * kRate));
    EXPECT_TRUE(sig::allFinite(held.left) && sig::allFinite(held.right));
    EXPECT_GT(sig::rms(window(held.left, 0.0, 0.01)), 0.0);
    EXPECT_NEAR(sig::peakFrequency(window(held.left, 0.1, 0.5), kRate, 200, 1000), 440.0, 4.0);

    // released and silent, it keeps rendering (zeros)
    voice.setGateWithNote(0, 69, 0);
    const auto tail = renderVoice(voice, static_cast<int>(1.0 * kRate));
    // newNote stays true after the release, so the voice goes on writing zeros rather than leaving
    // the caller's buffers as they were. A host cannot wait for this flag to drop to learn that
    // the note has died away.
    EXPECT_TRUE(voice.newNote);
    EXPECT_TRUE(sig::allZero(window(tail.left, 0.8, 1.0)));
}

TEST_F(QXVantorVoiceTest, LfoRangesFloorAndFadeSwitch) {
    voice.setGateWithNote(1, 69, 100);
    renderVoice(voice, 2 * kBlock);
    // Range 0 uses lfoFreq as it stands (2 gives 2 Hz), range 1 multiplies it by 100 (10 gives
    // 1000 Hz) and range 2 follows the sub-oscillator instead. Zero and NaN both end at the floor
    // of 0.0001 Hz.
    const struct {
        float range, shape, sync, freq;
        float amount, rate;
    } cases[] = {
        {0, 0, 0, 2, 100, 2.0f},
        {1, 0, 0, 10, 1000, 1000.0f},
        {2, 0, 0, 2, 5000, 220.0f},  // the sub-oscillator's pitch at "-1": half of 440 Hz
        {0, 4, 0, 2, 5000, 2.0f},
        {1, 0, 1, 2, 5000, 0.2f},  // synced: "lfoFreq" / 10, the amount stays
        {0, 0, 0.7f, 2, 5000, 0.2f},  // rounded on, truncated off: the synced rate unsynced
        {0, 0, 0, 0, 100, 0.0001f},  // the floor
        {3, 0, 0, 2, 100, 0.0001f},  // no such range: no rate, the amount stays
        {0, 0, 0, std::numeric_limits<float>::quiet_NaN(), 100, 0.0001f},
    };
    // The cases run on one voice and depend on their order: where the amount stays, the expected
    // number is the one an earlier case left in the shared row. The synced case expects 5000
    // because the case before it ended there, so moving or removing a case can break those after
    // it.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range << " " << c.shape << " " << c.sync << " " << c.freq);
        voice.lfoRange = c.range;
        voice.lfoShape = c.shape;
        voice.lfoBPMSync = c.sync;
        voice.lfoFreq = c.freq;
        renderVoice(voice, kBlock);
        EXPECT_EQ(voice.lfoPitchRow->amount, c.amount);
        EXPECT_NEAR(voice.lfo->oscFreq.value, c.rate, c.rate * 1e-3f);
        // The comparison with 1 mirrors truncation: 0.7 counts as off here, although the rate in
        // that case is already the synced one.
        EXPECT_EQ(voice.lfo->tempoSync, c.sync >= 1.0f);
        EXPECT_EQ(voice.lfoInputRow->transform, kModTransformBipolarToUnipolar);
    }

    // The fade row runs only with a fade-in set and the wheel, pressure and slide amounts all at
    // 0; any one of them switches it off. The LFO amplifier's volume depends on the fade-in alone:
    // 100 without one and 0 with one, even where the row is inactive.
    const struct {
        float fadeIn, wheel, press, slide;
        bool rowActive;
        float volume;
    } fades[] = {{0, 0, 0, 0, false, 100}, {1, 0, 0, 0, true, 0},   {1, 0.5f, 0, 0, false, 0},
                 {1, 0, 0.5f, 0, false, 0}, {1, 0, 0, 0.5f, false, 0}, {0, 0, 0, 0.5f, false, 100}};
    for (const auto& f : fades) {
        SCOPED_TRACE(testing::Message() << f.fadeIn << " " << f.wheel << " " << f.press << " " << f.slide);
        voice.lfoFadeIn = f.fadeIn;
        voice.modwheelLFOAmount = f.wheel;
        voice.lfoAmountPressModAmount = f.press;
        voice.lfoAmountSlideModAmount = f.slide;
        renderVoice(voice, kBlock);
        EXPECT_EQ(voice.lfoFadeRow->active, f.rowActive);
        EXPECT_EQ(voice.lfoAmp->volume.value, f.volume);
    }
}

TEST_F(QXVantorVoiceTest, PanSmootherFollowsTimeWhateverTheBlockAndFollowsPrepare) {
    voice.setGateWithNote(1, 57, 100);
    voice.pan = 1.0f;
    renderVoice(voice, kBlock);
    const float c = voice.smoothingCoefficient;
    EXPECT_NEAR(1.0f - c, 0.0078f, 0.0001f);  // per sample: 20 ms to 0.001
    // From 0 towards 1 the smoother has covered 1 - c^n after n samples: about 0.982 after the 512
    // of one block, and 0.989 after 64 more.
    EXPECT_NEAR(voice.smoothedValue, 1.0f - std::pow(c, 512.0f), 1e-5f);
    renderVoice(voice, 64);  // a short block moves it a short way
    EXPECT_NEAR(voice.smoothedValue, 1.0f - std::pow(c, 576.0f), 1e-5f);
    // it stepped once per block by one sample's worth: 20 ms took 882 blocks, 56 s of 64 frames
    for (const int block : {1, 17, 64, 512}) {
        SCOPED_TRACE(block);
        voices_test::FreshContext own;
        QXVantorVoice v(kRate, kBlock, 0);
        v.setGateWithNote(1, 57, 100);
        v.pan = 1.0f;
        // 442 samples take it to about 0.969, whether they come one at a time or in a single call.
        // The 1323 that follow make 1765 in total, about 40 ms, and leave a remainder near one
        // millionth.
        renderVoice(v, 442, block);  // 10 ms
        EXPECT_NEAR(v.smoothedValue, 1.0f - std::pow(c, 442.0f), 0.03f);
        renderVoice(v, 1323, block);  // 40 ms
        EXPECT_GT(v.smoothedValue, 0.999f);
    }
    // panned right: the left channel falls silent
    const auto out = renderVoice(voice, kBlock);
    EXPECT_LT(sig::rms(out.left), 0.03 * sig::rms(out.right));

    voice.prepare(48000.0f, kBlock);
    // 960 samples are 20 ms at 48 kHz, so the glide keeps its length in time when the rate
    // changes.
    EXPECT_NEAR(voice.smoothingCoefficient, std::exp(std::log(0.001) / 960.0), 1e-6);
    EXPECT_EQ(voice.toneFilter->sampleRate, 48000.0f);
    EXPECT_EQ(voice.filter->sampleRate, 48000.0f);
    // A rate of 0 is refused, and the blocks keep the 48000 they had.
    voice.prepare(0.0f, kBlock);
    EXPECT_EQ(voice.osc->sampleRate, 48000.0f);
}

TEST_F(QXVantorVoiceTest, ShortBlocksKeepMaxFramesForTheWheelFill) {
    voice.setGateWithNote(1, 57, 100);
    renderVoice(voice, 3 * 100, 100);
    // maxFrames remains the prepared 512 while lastBlockFrames follows the last call's 100.
    EXPECT_EQ(voice.maxFrames, kBlock);
    EXPECT_EQ(voice.lastBlockFrames, 100);
    voice.setMIDICC(1, 127);
    // The wheel's source buffer is filled to its last frame, 511, although the last block had 100.
    // A fill of just 100 frames would leave old wheel values for the rest of a longer block after
    // it. The value is the raw 127, not yet scaled.
    EXPECT_EQ(source(kModSourceModWheel)[kBlock - 1], 127.0f);

    // calls beyond the matrix's block and the voice's maximum render in slices
    voice.outputDistortion = 0.5f;
    const auto out = renderVoice(voice, 10000, 10000);
    EXPECT_TRUE(sig::allFinite(out.left) && sig::allFinite(out.right));
    // The last slice holds 1808 frames. Slices of kBlock would have left 10000 - 19 * 512 = 272,
    // so a slice may be longer than the prepared block.
    EXPECT_EQ(voice.lastBlockFrames, 10000 - 8192);
}

TEST_F(QXVantorVoiceTest, DriveClipsAndTheToneBellActsOnlyWithDrive) {
    // Returns the rendered note together with a peak reading, which the structured bindings below
    // take apart.
    const auto render = [](float drive, float tone) { return mono_voice_test::drivenNote<QXVantorVoice>(drive, tone); };
    const auto [clean, unclipped] = render(0.0f, 0.0f);
    const auto [driven, clipped] = render(1.0f, 0.0f);
    EXPECT_TRUE(sig::allFinite(driven));
    EXPECT_GT(clipped, unclipped);
    // read after the amplifier, which scales the signal in place by env1 to the fourth power: the
    // attack's peak (0.4 % over 1) meets the note's first block
    EXPECT_LE(clipped, 1.02f);
    // Without drive the tone setting must not change a single sample, so the renders are compared
    // exactly.
    EXPECT_EQ(render(0.0f, -1.0f).first, clean);
    const auto bell = [&](float tone) {
        const auto x = window(render(1.0f, tone).first, 0.1, 0.3);
        return sig::magnitudeAt(x.data(), x.size(), kRate, 3520.0);
    };
    // 3520 Hz is the 16th harmonic of note 57's 220 Hz. A factor of 4 puts at least 12 dB between
    // the two ends of the tone setting.
    EXPECT_GT(bell(1.0f), 4.0 * bell(-1.0f));
}

TEST_F(QXVantorVoiceTest, FirstNoteOfAFreshVoiceTakesTheEnvelopeSettings) {
    voices_test::expectFirstNoteTakesTheEnvelopeSettings<QXVantorVoice>(57);
}

TEST_F(QXVantorVoiceTest, InstrumentResetsTheVoiceAfterANonFiniteBlock) {
    voices_test::expectInstrumentResetsANonFiniteVoice<QXVantorVoice>(57, [](QXVantorVoice& v) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // A NaN in the filter's state carries over into what is computed from it, block after
        // block, so the note cannot recover until the state is reset.
        v.filter->s1L = v.filter->s1R = nan;
    });
}

}  // namespace

// The sibling voices through their instruments as the render tool and the kernel drive them: what
// a listener hears of a held note (pulse width, the ladder loop's colour) holds at 44.1, 48 and
// 96 kHz, and the noise waves and a released note's return to idle render the same samples in
// calls of any length.
#include "engine/core/QXDSPInstrument.h"
#include "engine/voices/VoiceTable.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace sig = testing_signal;

using Settings = std::vector<std::pair<const char*, float>>;

constexpr double kRates[] = {44100.0, 48000.0, 96000.0};

// Left channel of note `note` held from frame 0 for `seconds`, through a fresh instrument of the
// voice at `rate` prepared for calls of up to `maxFrames`, in calls of `block` frames.
std::vector<float> heldNote(const char* voice, const Settings& settings, double rate, int block, int note,
                            double seconds, int maxFrames = 4096) {
    auto instrument = findVoice(voice)->build(static_cast<float>(rate), maxFrames);
    instrument->prepare(static_cast<float>(rate), maxFrames);
    for (const auto& [identifier, value] : settings) {
        const int address = instrument->addressForIdentifier(identifier);
        EXPECT_NE(address, 0) << identifier;
        instrument->setParameterValueForAddress(address, value);
    }
    instrument->applyPendingChanges();
    instrument->setGateWithNote(0, 1, note, 100);
    const auto total = static_cast<int>(seconds * rate);
    std::vector<float> out(static_cast<std::size_t>(total)), left(4096), right(4096);
    for (int at = 0; at < total; at += block) {
        const int n = std::min(block, total - at);
        instrument->runInstrument(left.data(), right.data(), n, 120.0f, at);
        std::copy_n(left.data(), n, out.data() + at);
    }
    return out;
}

// Left channel at 44.1 kHz of note 57 struck at frame 0 and released at `release`, then note 60
// struck at `next`, through a fresh instrument of the voice, in calls of `block` frames up to `total`.
// The events fall on call boundaries at every block given.
std::vector<float> releasedNote(const char* voice, int block, int release, int next, int total) {
    auto instrument = findVoice(voice)->build(44100.0f, 4096);
    instrument->prepare(44100.0f, 4096);
    std::vector<float> out(static_cast<std::size_t>(total)), left(4096), right(4096);
    for (int at = 0; at < total; at += block) {
        if (at == 0) instrument->setGateWithNote(0, 1, 57, 100);
        if (at == release) instrument->setGateWithNote(0, 0, 57, 0);
        if (at == next) instrument->setGateWithNote(0, 1, 60, 100);
        const int n = std::min(block, total - at);
        instrument->runInstrument(left.data(), right.data(), n, 120.0f, at);
        std::copy_n(left.data(), n, out.data() + at);
    }
    return out;
}

// Level of harmonic k against the fundamental, in dB, over the last half of x.
double harmonicDb(const std::vector<float>& x, double rate, double fundamentalHz, int k) {
    const float* from = x.data() + x.size() / 2;
    const std::size_t n = x.size() - x.size() / 2;
    const double f0 = sig::peakFrequency(from, n, rate, 0.9 * fundamentalHz, 1.1 * fundamentalHz);
    return 20.0 * std::log10(sig::magnitudeAt(from, n, rate, k * f0) / sig::magnitudeAt(from, n, rate, f0));
}

}  // namespace

// The square's pulse is as wide at every rate, and a width of 0.5 is a square: its second harmonic
// lies far below the fundamental at 44.1, 48 and 96 kHz. The width took a sample's phase step more
// (at 440 Hz the 2nd harmonic -84 / -52 / -35 dB at 44.1 / 48 / 96 kHz), then stood at 0.49 of a
// cycle at every rate (-30 dB).
TEST(SiblingVoiceRatesTest, PulseWidthHoldsAtEveryRate) {
    // the filter open, so the oscillator alone shapes the harmonics
    const Settings square = {{"oscWave", 1.0f}, {"oscPulseWidth", 0.5f}, {"filterCutoff", 20000.0f}};
    for (const char* voice : {"tibbet", "lunek", "vantor"}) {
        for (const double rate : kRates) {
            SCOPED_TRACE(std::string(voice) + " at " + std::to_string(rate));
            const std::vector<float> x = heldNote(voice, square, rate, 256, 69, 0.5);
            ASSERT_GT(sig::rms(x), 1e-3);
            EXPECT_LT(harmonicDb(x, rate, 440.0, 2), -60.0);
            EXPECT_NEAR(harmonicDb(x, rate, 440.0, 3), -9.5, 1.0);  // a square's: a third of the fundamental
        }
    }
}

// A high note sounds at every rate, at its pitch and at the level it has at 44.1 kHz: from note 110
// (4.7 kHz) on the wavetable voices read subtables that were empty at 88.2 kHz and above (-300 dB).
TEST(SiblingVoiceRatesTest, HighNotesSoundAtEveryRate) {
    const Settings open = {{"filterCutoff", 20000.0f}};
    for (const char* voice : {"tibbet", "lunek", "vantor"}) {
        for (const int note : {110, 115, 120}) {
            const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
            double reference = 0.0;
            for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0}) {
                SCOPED_TRACE(std::string(voice) + " note " + std::to_string(note) + " at " + std::to_string(rate));
                const std::vector<float> held = heldNote(voice, open, rate, 256, note, 0.1);
                const std::vector<float> x(held.begin() + static_cast<std::ptrdiff_t>(held.size() / 2), held.end());
                ASSERT_TRUE(sig::allFinite(x));
                const double db = 20.0 * std::log10(sig::rms(x) + 1e-15);
                if (rate == 44100.0) reference = db;
                ASSERT_GT(db, -70.0);
                EXPECT_NEAR(db, reference, 1.5);
                EXPECT_NEAR(sig::zeroCrossingFrequency(x, rate) / hz, 1.0, 0.005);
            }
        }
    }
}

// The ladder's loop back into the mixer is as long in time at every rate, so the colour it gives
// a held note is the same: with the filter's full share, cutoff 2 kHz and Q 0.7 the comb the loop
// makes moved with the rate, the loop 256 frames long at any rate.
TEST(SiblingVoiceRatesTest, OstrelFilterLoopHoldsAtEveryRate) {
    const Settings loop = {{"filterLevel", 1.0f}, {"filterCutoff", 2000.0f}, {"filterResonance", 0.7f}, {"osc1Brightness", 0.5f}};
    std::vector<double> fourth;
    for (const double rate : kRates) {
        const std::vector<float> x = heldNote("ostrel", loop, rate, 256, 57, 0.6);
        ASSERT_GT(sig::rms(x), 1e-3) << rate;
        ASSERT_TRUE(sig::allFinite(x)) << rate;
        fourth.push_back(harmonicDb(x, rate, 220.0, 4));
    }
    for (std::size_t i = 1; i < fourth.size(); ++i) EXPECT_NEAR(fourth[i], fourth[0], 2.0) << kRates[i];
}

// Every noise wave of the voices (the oscillators' noise, the LFOs' sample & hold and random shapes
// at audio rate) renders the same samples in calls of 1 to 4096 frames.
TEST(SiblingVoiceRatesTest, NoiseWavesRenderAlikeInCallsOfAnyLength) {
    struct NoiseCase {
        const char* voice;
        Settings settings;
    };
    const NoiseCase cases[] = {
        {"fendral", {{"oscWave", 4.0f}}},
        {"ostrel", {{"oscNoiseLevel", 1.0f}}},
        {"ostrel", {{"lfoShape", 4.0f}, {"lfoRange", 1.0f}, {"lfoFreq", 5.0f}, {"vibratoAmount", 1.0f}}},
        {"dravik", {{"lfo2Shape", 4.0f}, {"lfo2Amount", 1.0f}, {"lfo2Freq", 10.0f}}},
        {"lunek", {{"oscNoiseLevel", 1.0f}}},
        {"lunek", {{"lfoShape", 4.0f}, {"lfoRange", 1.0f}, {"lfoFreq", 5.0f}}},
        {"vantor", {{"oscNoiseLevel", 1.0f}, {"oscMainLevel", 0.0f}}},
        {"vantor", {{"lfoShape", 4.0f}, {"lfoRange", 1.0f}, {"lfoFreq", 5.0f}}},
    };
    for (const NoiseCase& c : cases) {
        SCOPED_TRACE(std::string(c.voice) + " " + c.settings[0].first);
        const std::vector<float> reference = heldNote(c.voice, c.settings, 44100.0, 256, 57, 0.25);
        ASSERT_GT(sig::rms(reference), 1e-3);
        for (const int block : {1, 13, 64, 1000, 4096})
            EXPECT_EQ(heldNote(c.voice, c.settings, 44100.0, block, 57, 0.25), reference) << block;
    }
}

// An LFO that follows the oscillator's pitch reads that pitch at the start of each control period,
// so every shape renders the same samples in calls of any length, at 44.1 and 96 kHz. It read the
// pitch of the call before (0 Hz in the first), and calls of 1 to 64 frames differed from the
// second frame on (S/H from its first new value). At 96 kHz the sine and S/H stand for the shapes.
TEST(SiblingVoiceRatesTest, PitchFollowingLfoRendersAlikeInCallsOfAnyLength) {
    constexpr double kSeconds = 0.02;
    constexpr int kLongest = 2048;  // more than the renders' frames: the longest calls render them in one
    struct RateCase {
        double rate;
        std::vector<float> shapes;  // SIN, SAW, SQU, TRI, S/H
        std::vector<int> blocks;
    };
    const RateCase cases[] = {
        {44100.0, {0.0f, 1.0f, 2.0f, 3.0f, 4.0f}, {1, 7, 13, 64, 1000, 4096}},
        {96000.0, {0.0f, 4.0f}, {1, 13, 1000, 4096}},
        // ostrel renders a control period in two slices here, its loop being 128 frames long
        {22050.0, {0.0f}, {1, 13}},
    };
    for (const char* voice : {"lunek", "vantor", "ostrel"}) {
        for (const RateCase& c : cases) {
            // held, this instrument keeps the oscillators' tables for the renders below
            const auto tables = findVoice(voice)->build(static_cast<float>(c.rate), kLongest);
            tables->prepare(static_cast<float>(c.rate), kLongest);
            for (const float shape : c.shapes) {
                const Settings following = {
                    {"lfoRange", 2.0f}, {"lfoShape", shape}, {"lfoAmount", 1.0f}, {"oscLFOModAmount", 0.05f}};
                SCOPED_TRACE(std::string(voice) + " shape " + std::to_string(shape) + " at " + std::to_string(c.rate));
                const std::vector<float> reference = heldNote(voice, following, c.rate, 256, 57, kSeconds, kLongest);
                ASSERT_GT(sig::rms(reference), 1e-3);
                ASSERT_TRUE(sig::allFinite(reference));
                for (const int block : c.blocks)
                    EXPECT_EQ(heldNote(voice, following, c.rate, block, 57, kSeconds, kLongest), reference) << block;
            }
        }
    }
}

// A released note's voice goes idle (its filter and envelopes reset) after a whole control period
// whose output sums to exactly 0, so the note after it sounds the same in calls of any length. The
// sum was taken per call: a 1-frame call found silence far sooner, and the next note differed.
TEST(SiblingVoiceRatesTest, ReleasedNoteIdlesAlikeInCallsOfAnyLength) {
    constexpr int kRelease = 13 * 256, kNext = 13 * 256 * 4, kTotal = 13 * 256 * 5;
    for (const char* voice : {"lunek", "tibbet"}) {
        SCOPED_TRACE(voice);
        const std::vector<float> reference = releasedNote(voice, 256, kRelease, kNext, kTotal);
        // the release fades to silence before the next note, which sounds
        EXPECT_EQ(sig::rms(reference.data() + kNext - 256, 256), 0.0);
        ASSERT_GT(sig::rms(reference.data() + kNext, kTotal - kNext), 1e-3);
        for (const int block : {1, 13})
            EXPECT_EQ(releasedNote(voice, block, kRelease, kNext, kTotal), reference) << block;
    }
}

// The product unit's render block as hosts drive it: transport and timeline reports, muting,
// unallocated cycles, refused calls, and whole phrases rendered through the offline host.
#include "audiounit/TZ1Unit.h"

#include "audiounit/QXMidiMapper.h"
#include "engine/core/QXBasicSequencer.h"
#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/OfflineHost.h"
#include "platform/runtime/DenormalGuard.h"
#include "tests/audiounit/UnitTestSupport.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <span>
#include <vector>

namespace {

namespace sig = testing_signal;
using unit_test::BlockHost;
using unit_test::RecordingDelegate;

constexpr double kRate = 44100.0;
constexpr plat::HostTransportFlags kMoving = plat::HostTransport::Moving;

class TZ1UnitRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        unit = unit_test::makeUnit();
        unit->setDelegate(&delegate);
    }
    void TearDown() override {
        unit->setDelegate(nullptr);
        unit.reset();
    }

    unit_test::UnitEnvironment env;
    RecordingDelegate delegate;
    std::shared_ptr<TZ1Unit> unit;
};

TEST_F(TZ1UnitRenderTest, TransportTable) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    QXDSPInstrument& instrument = *unit->instrument();
    struct Step {
        plat::HostTransportFlags flags;
        double position;
        std::vector<std::string> reports;
        int instrumentState;
    };
    const Step steps[] = {
        {kMoving, 0.0, {"reset", "playback 2"}, 2},  // playback from the start
        {kMoving, 256.0, {}, 2},                     // flags unchanged, position not 0
        {0, 512.0, {"playback 0"}, 0},               // stopped
        {0, 512.0, {}, 0},
        {0, 0.0, {"playback 0"}, 0},  // standing stopped at 0: reported every cycle
        {0, 0.0, {"playback 0"}, 0},
        {kMoving, 900.0, {"playback 2"}, 2},  // resumes elsewhere: no reset
        {kMoving | plat::HostTransport::Recording, 1156.0, {"playback 2"}, 2},
    };
    for (const Step& step : steps) {
        host.flags = step.flags;
        host.position = step.position;
        delegate.log.clear();
        ASSERT_EQ(host.render(256), plat::AudioError::NoError);
        std::vector<std::string> expected = step.reports;
        expected.push_back("processed 256");
        EXPECT_EQ(delegate.log, expected) << "flags " << step.flags << " at " << step.position;
        EXPECT_EQ(instrument.transportState, step.instrumentState);
        EXPECT_EQ(unit->transportState(), static_cast<std::int32_t>(step.flags));
        EXPECT_EQ(instrument.hostSampleTime, host.sampleTime - 256);
    }
}

TEST_F(TZ1UnitRenderTest, TimelineResetsBeforeThePlayingReport) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    host.sampleTime = 5000.0;
    host.flags = kMoving;
    host.position = 0.0;
    unit->instrument()->seqStep = 5;
    ASSERT_EQ(host.render(128), plat::AudioError::NoError);
    EXPECT_EQ(delegate.log[0], "reset");
    EXPECT_EQ(delegate.log[1], "playback 2");
    EXPECT_EQ(unit->nextTrigger(), 5000.0);  // the generator's clock starts at this cycle
    EXPECT_EQ(unit->instrument()->seqStep, 0);
}

TEST_F(TZ1UnitRenderTest, HostWithoutTransportBlockPlaysFromPositionOne) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit, false, false);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(host.render(64), plat::AudioError::NoError);
    EXPECT_EQ(delegate.count("playback 2"), 1);
    EXPECT_EQ(delegate.count("reset"), 0);
    EXPECT_EQ(delegate.count("processed 64"), 4);
    EXPECT_EQ(unit->instrument()->transportState, 2);
    EXPECT_EQ(unit->tempo(), 120.0f);  // no musical context: the last tempo stays
}

TEST_F(TZ1UnitRenderTest, UnallocatedCycleLeavesTheBuffersAndAppliesNoEvents) {
    BlockHost host(*unit);
    std::fill_n(host.leftMemory(), 256, 0.25f);
    plat::RenderEventListBuilder events;
    events.noteOn(0, 60, 100);
    ASSERT_EQ(host.render(256, events.head()), plat::AudioError::NoError);
    EXPECT_EQ(host.left()[0], 0.25f);
    EXPECT_EQ(host.left()[255], 0.25f);
    EXPECT_EQ(unit->voice0()->note, 0);
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"playback 2", "processed 256"}));
}

TEST_F(TZ1UnitRenderTest, RefusedCallsTouchNothing) {
    ASSERT_EQ(unit->setMaximumFramesToRender(512), plat::AudioError::NoError);
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    host.position = 0.0;
    plat::RenderEventListBuilder events;
    events.noteOn(0, 60, 100);

    const auto expectUntouched = [&](plat::AudioStatus status, plat::AudioStatus expected, const char* what) {
        EXPECT_EQ(status, expected) << what;
        EXPECT_TRUE(delegate.log.empty()) << what;
        EXPECT_EQ(host.left()[0], 0.25f) << what;
        EXPECT_EQ(unit->transportState(), 0) << what;
        EXPECT_EQ(unit->voice0()->note, 0) << what;
        EXPECT_EQ(unit->tempo(), 120.0f) << what;
    };
    host.tempo = 90.0;
    std::fill_n(host.leftMemory(), 4096, 0.25f);
    // More than the allocated maximum, and more than any render call may hold.
    expectUntouched(host.render(513, events.head()), plat::AudioError::TooManyFrames, "513 frames");
    expectUntouched(host.render(4097, events.head()), plat::AudioError::TooManyFrames, "4097 frames");

    // A buffer shorter than the call.
    host.list[0] = {1, 100 * 4, host.leftMemory()};
    plat::RenderActionFlags flags = 0;
    const plat::RenderBlock block = unit->internalRenderBlock();
    expectUntouched(block(flags, plat::RenderTimestamp::atSample(0), 256, 0, host.list, events.head(), nullptr),
                    plat::AudioError::InvalidArgument, "short buffer");
    plat::FixedBufferList<2> none(0);
    expectUntouched(block(flags, plat::RenderTimestamp::atSample(0), 256, 0, none, events.head(), nullptr),
                    plat::AudioError::InvalidArgument, "no buffers");
    plat::BufferList::Buffer records[3] = {};
    plat::BufferList wide(records, 3, 3);
    expectUntouched(block(flags, plat::RenderTimestamp::atSample(0), 256, 0, wide, events.head(), nullptr),
                    plat::AudioError::FormatNotSupported, "three buffers");
}

TEST_F(TZ1UnitRenderTest, BufferWithoutMemoryRendersIntoTheBus) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    plat::RenderEventListBuilder events;
    events.noteOn(0, 57, 100);
    host.render(256, events.head());
    plat::FixedBufferList<2> empty;
    empty[0] = {1, 0, nullptr};
    empty[1] = {1, 0, nullptr};
    plat::RenderActionFlags flags = 0;
    const plat::RenderBlock block = unit->internalRenderBlock();
    ASSERT_EQ(block(flags, plat::RenderTimestamp::atSample(256), 1024, 0, empty, nullptr, nullptr),
              plat::AudioError::NoError);
    ASSERT_NE(empty[0].data, nullptr);
    EXPECT_EQ(empty[0].byteSize, 1024u * 4);
    EXPECT_GT(sig::rms(empty[0].samples(), 1024), 0.01);
}

TEST_F(TZ1UnitRenderTest, BadHostTemposAreIgnored) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    for (double bad : {0.0, -30.0, std::nan(""), 1e300}) {
        host.tempo = bad;
        host.render(64);
        EXPECT_EQ(unit->tempo(), 120.0f) << bad;
        EXPECT_EQ(unit->kernel().tempo, 120.0f) << bad;
    }
    host.tempo = 97.0;
    host.render(64);
    EXPECT_EQ(unit->tempo(), 97.0f);
    host.tempo = 0.0;
    host.render(64);
    EXPECT_EQ(unit->kernel().tempo, 97.0f);
}

TEST_F(TZ1UnitRenderTest, MutedCyclesAreExactZerosAndTheNextIsFull) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    plat::RenderEventListBuilder events;
    events.noteOn(0, 57, 100);
    host.render(2048, events.head());
    host.render(2048);
    const double open = sig::rms(host.left(), 2048);
    ASSERT_GT(open, 0.01);
    unit->setIsMuted(true);
    host.render(2048);
    EXPECT_TRUE(sig::allZero(host.left(), 2048));
    EXPECT_TRUE(sig::allZero(host.right(), 2048));
    unit->unmute();
    host.render(2048);
    EXPECT_NEAR(sig::rms(host.left(), 2048), open, 0.5 * open);
    EXPECT_NE(host.left()[0], 0.0f);
}

TEST_F(TZ1UnitRenderTest, EventsApplyAtTheirFrames) {
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    plat::RenderEventListBuilder events;
    events.noteOn(0, 57, 100, 3000);  // stamped late in the call
    host.render(4096, events.head());
    EXPECT_TRUE(sig::allZero(host.left(), 3000)) << "nothing before the note's frame";
    EXPECT_GT(sig::rms(host.left() + 3200, 896), 0.01);
}

// A scope's trace of LFO 1 (a sine) runs on as the LFO does across every call, whatever the host's
// blocks and wherever events cut a call into slices: no step beyond the sine's steepest, its rate.
TEST_F(TZ1UnitRenderTest, TracedSourceRunsOnAcrossBlocksAndSlices) {
    constexpr double kHz = 8.0;
    unit_test::setParameter(*unit, "lfoFreq", static_cast<float>(kHz));
    unit_test::setParameter(*unit, "lfoShape", 0);
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    BlockHost host(*unit);
    constexpr int kSlot = TZ1Unit::kLFO1Slot;
    host.render(64);
    EXPECT_EQ(unit->tracedModSource(kSlot, 64), nullptr) << "nothing asked for";
    unit->setTracedModSource(kSlot);

    // The events' frames in their calls: a key down and up, and the mod wheel thrice.
    enum Events { kNone, kKeyDown, kKeyUp, kWheel };
    struct Call {
        std::uint32_t frames;
        Events events;
    };
    const Call calls[] = {{13, kNone},   {64, kNone},     {256, kNone},   {512, kNone},    {1024, kKeyDown},
                          {4096, kWheel}, {700, kNone},    {333, kKeyUp},  {4096, kNone},   {13, kNone},
                          {1024, kNone},  {4096, kKeyDown}, {2047, kWheel}, {512, kKeyUp},   {4096, kNone}};
    std::vector<float> trace;
    plat::RenderEventListBuilder events;
    for (const Call& c : calls) {
        events.clear();
        const auto at = [&](int frame) { return static_cast<plat::EventSampleTime>(host.sampleTime) + frame; };
        if (c.events == kKeyDown) events.noteOn(0, 60, 100, at(100));
        if (c.events == kKeyUp) events.noteOff(0, 60, 0, at(37));
        if (c.events == kWheel) events.controlChange(0, 1, 90, at(11)).controlChange(0, 1, 20, at(600)).controlChange(0, 1, 64, at(1900));
        ASSERT_EQ(host.render(c.frames, events.head()), plat::AudioError::NoError);
        const float* samples = unit->tracedModSource(kSlot, static_cast<int>(c.frames));
        ASSERT_NE(samples, nullptr) << c.frames;
        EXPECT_EQ(unit->tracedModSource(TZ1Unit::kEnvelope1Slot, static_cast<int>(c.frames)), nullptr);
        EXPECT_EQ(unit->tracedModSource(kSlot, static_cast<int>(c.frames) + 1), nullptr);
        trace.insert(trace.end(), samples, samples + c.frames);
    }
    ASSERT_TRUE(sig::allFinite(trace));
    const float level = sig::peak(trace);
    ASSERT_GT(level, 0.1f);
    float steepest = 0.0f;
    for (std::size_t i = 1; i < trace.size(); ++i) steepest = std::max(steepest, std::fabs(trace[i] - trace[i - 1]));
    EXPECT_LE(steepest, 1.5 * 2.0 * M_PI * kHz / kRate * level);
    EXPECT_NEAR(sig::zeroCrossingFrequency(trace, kRate), kHz, 0.05 * kHz);

    // Asking for none, or for a slot the matrix does not have, gathers nothing from the next call.
    for (int slot : {-1, QXDSPModMatrix::kSlots, 9999}) {
        unit->setTracedModSource(slot);
        host.render(256);
        EXPECT_EQ(unit->tracedModSource(kSlot, 256), nullptr) << slot;
        EXPECT_EQ(unit->tracedModSource(slot, 256), nullptr) << slot;
    }
}

TEST_F(TZ1UnitRenderTest, RenderCallFlushesDenormalsAndRestoresTheThreadsMode) {
    struct Probe : QXAudioUnitDelegate {
        void audioUnitDidProcessBuffer(QXAudioUnit&, const plat::BufferList&, int) override {
            inside.push_back(plat::DenormalGuard::isActive());
        }
        std::vector<bool> inside;
    } probe;
    unit->setDelegate(&probe);
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    ASSERT_FALSE(plat::DenormalGuard::isActive());
    BlockHost host(*unit);
    ASSERT_EQ(host.render(64), plat::AudioError::NoError);
    EXPECT_FALSE(plat::DenormalGuard::isActive()) << "the host thread's mode comes back";
    {
        const plat::DenormalGuard already;
        ASSERT_EQ(host.render(64), plat::AudioError::NoError);
        EXPECT_TRUE(plat::DenormalGuard::isActive()) << "a host that set it keeps it";
    }
    EXPECT_EQ(probe.inside, (std::vector<bool>{true, true}));
}

TEST_F(TZ1UnitRenderTest, RenderBlockAllocatesNothing) {
    unit->setDelegate(nullptr);  // the recording delegate allocates
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    unit_test::setParameter(*unit, "midiOutEnabled", 1);
    unit_test::setParameter(*unit, "midiOutRate", 9);
    unit_test::setParameter(*unit, "midiOutEnv1Enabled", 1);
    unit_test::setParameter(*unit, "midiOutLFOEnabled", 1);
    unit->setTracedModSource(TZ1Unit::kLFO1Slot);
    BlockHost host(*unit);
    plat::RenderEventListBuilder on;
    on.noteOn(0, 60, 100);
    plat::RenderEventListBuilder off;
    off.noteOff(0, 60);
    host.render(256);  // first call: reports and lazy work out of the way
    std::uint64_t allocations = 0;
    {
        testing_alloc::AllocationScope scope;
        for (int i = 0; i < 200; ++i) host.render(256, i == 10 ? on.head() : i == 150 ? off.head() : nullptr);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_GT(host.sent.size(), 20u);  // notes and control changes went out on the way
}

// --- Whole phrases through the offline host ---------------------------------------------------

class PhraseTest : public TZ1UnitRenderTest {
protected:
    // A MIDI message the unit sent: its sample time, then its bytes.
    using SentMessage = std::pair<plat::EventSampleTime, std::array<std::uint8_t, 3>>;

    // A mod wheel position (0 to 127) the host sends at its second.
    using WheelMove = std::pair<double, std::uint8_t>;

    // Renders `seconds` through the offline host with the notes and the wheel's moves scheduled, in
    // calls of `block` frames (at most `maximum`, the block when 0), and returns the left channel;
    // `midi`, when given, takes the MIDI messages the unit sent.
    std::vector<float> renderPhrase(const std::vector<std::tuple<double, double, int>>& notes, double seconds,
                                    plat::FrameCount block = 256, plat::FrameCount maximum = 0,
                                    std::vector<SentMessage>* midi = nullptr,
                                    const std::vector<WheelMove>& wheel = {}) {
        plat::OfflineHost::Config config;
        config.maximumFrames = maximum > 0 ? maximum : block;
        plat::OfflineHost host(unit, config);
        EXPECT_EQ(host.prepare(), plat::AudioError::NoError);
        for (const auto& [on, off, note] : notes) {
            const auto key = static_cast<std::uint8_t>(note);
            host.scheduleMIDI(static_cast<plat::EventSampleTime>(on * kRate), {0x90, key, 100});
            host.scheduleMIDI(static_cast<plat::EventSampleTime>(off * kRate), {0x80, key, 0});
        }
        for (const auto& [at, position] : wheel)
            host.scheduleMIDI(static_cast<plat::EventSampleTime>(at * kRate), {0xB0, 1, position});
        std::vector<float> left;
        EXPECT_EQ(host.renderFrames(static_cast<std::uint64_t>(seconds * kRate), block,
                                    [&](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
                                        left.insert(left.end(), out[0].samples(), out[0].samples() + n);
                                    }),
                  plat::AudioError::NoError);
        if (midi)
            for (const plat::OfflineHost::MIDIOutput& m : host.midiOutput()) midi->push_back({m.sampleTime, m.bytes});
        return left;
    }

    // Every step of both sequencer rows on, each its own note, then one key held through a phrase of
    // two seconds in calls of `block` frames; `midi` takes the MIDI messages the unit sent.
    std::vector<float> renderStepsPhrase(plat::FrameCount block, std::vector<SentMessage>* midi) {
        constexpr std::array<int, 8> kStepNotes = {0, 7, 3, 12, 5, 10, 2, 9};
        for (const auto& voice : unit->instrument()->voices) {
            sequencerState& state = *static_cast<QXTessarynVoice&>(*voice).sequencer->state;
            for (int r = 0; r < state.numRows; ++r)
                for (int s = 0; s < state.rows[r].numSteps; ++s) {
                    state.rows[r].steps[s].gate = 1;
                    state.rows[r].steps[s].note = kStepNotes[static_cast<std::size_t>(s) % kStepNotes.size()] + r;
                }
        }
        return renderPhrase({{0.05, 1.9, 57}}, 2.0, block, 0, midi);
    }

    static std::vector<float> window(const std::vector<float>& x, double from, double to) {
        const auto a = static_cast<std::size_t>(from * kRate);
        const auto b = std::min(x.size(), static_cast<std::size_t>(to * kRate));
        return {x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b)};
    }
};

TEST_F(PhraseTest, SingleNotesSoundAtTheirPitchesWithSilenceBeforeAndATailAfter) {
    // A3 then E4, a fifth above: 220 Hz and 329.6 Hz.
    const std::vector<float> left = renderPhrase({{0.5, 1.0, 57}, {1.2, 1.7, 64}}, 3.0);
    ASSERT_TRUE(sig::allFinite(left));
    EXPECT_TRUE(sig::allZero(window(left, 0.0, 0.49)));
    const double low = sig::zeroCrossingFrequency(window(left, 0.6, 1.0), kRate);
    const double high = sig::zeroCrossingFrequency(window(left, 1.3, 1.7), kRate);
    EXPECT_NEAR(low, 220.0, 1.5);
    EXPECT_NEAR(high / low, 1.5, 0.01);
    const double held = sig::rms(window(left, 1.3, 1.7));
    EXPECT_GT(sig::rms(window(left, 1.72, 1.8)), 0.01 * held);  // the release and the sends ring on
    EXPECT_LT(sig::rms(window(left, 2.8, 3.0)), 0.1 * held);
}

TEST_F(PhraseTest, BlockSizeDoesNotChangeThePitch) {
    for (plat::FrameCount block : {64u, 1024u, 4096u}) {
        const std::vector<float> left = renderPhrase({{0.1, 0.8, 60}}, 0.9, block);
        EXPECT_NEAR(sig::zeroCrossingFrequency(window(left, 0.3, 0.8), kRate), 261.63, 1.5) << block;
    }
}

// The largest call a host announces sets how the buffers are laid out, never what they hold.
TEST_F(PhraseTest, TheAnnouncedMaximumDoesNotChangeTheSound) {
    const std::vector<std::tuple<double, double, int>> notes = {{0.05, 0.4, 57}, {0.3, 0.7, 64}};
    const std::vector<float> tight = renderPhrase(notes, 0.8, 64, 64);
    unit = unit_test::makeUnit();
    const std::vector<float> roomy = renderPhrase(notes, 0.8, 64, 4096);
    ASSERT_EQ(tight.size(), roomy.size());
    EXPECT_GT(sig::rms(window(tight, 0.1, 0.7)), 0.01);
    float difference = 0.0f;
    for (std::size_t i = 0; i < tight.size(); ++i) difference = std::max(difference, std::fabs(tight[i] - roomy[i]));
    EXPECT_EQ(difference, 0.0f);
}

// One block of a voice starting another inside the voice's render: the chain sounds the same at
// every host block, and an envelope started by a block that renders before it (LFO 1's cycle,
// either envelope's end) starts on the frame its cause came at; LFO 1 reset by an envelope, which
// has rendered by then, takes the reset at the next 256-frame control period, whose start no host
// block moves. An envelope's start is the first frame
// the render differs from one where the envelope is not started again.
// Two voices with both sends, in either voice mode: one rests while the other sounds, or while its
// own echo and plate tails still sound, or both rest. A resting voice whose mix the instrument
// hands it all zero, and one that knows it left the mix so, skip their looks at it: the phrase must
// sound as with voices that never rest, sample for sample, in short calls.
TEST_F(PhraseTest, RestingVoicesAmongSoundingOnesSoundAsVoicesThatNeverRest) {
    using Notes = std::vector<std::tuple<double, double, int>>;
    struct Case {
        const char* what;
        Notes notes;
    };
    const Case cases[] = {
        {"a short key, then a long one", {{0.05, 0.1, 57}, {0.4, 2.0, 64}}},
        {"a long key, then a short one", {{0.05, 2.0, 57}, {0.4, 0.45, 64}}},
    };
    const auto render = [&](const Notes& notes, float mode, bool rest) {
        unit = unit_test::makeUnit();
        for (const auto& [id, value] : std::vector<std::pair<std::string, float>>{
                 {"voiceMode", mode}, {"voiceNumber", 2}, {"delaySend", 40}, {"reverbSend", 40},
                 {"osc1EnvDecay", 0.1f}, {"osc2EnvDecay", 0.1f}})  // a release of 4 ms: a voice rests soon after its key
            unit_test::setParameter(*unit, id, value);
        for (auto& voice : unit->instrument()->voices)
            if (auto* v = dynamic_cast<QXTessarynVoice*>(voice.get())) v->skipSilentGeneration = rest;
        std::vector<float> left = renderPhrase(notes, 3.0, 16);
        int rested = 0;
        for (auto& voice : unit->instrument()->voices)
            if (auto* v = dynamic_cast<QXTessarynVoice*>(voice.get())) rested += v->generationSkipped() ? 1 : 0;
        EXPECT_EQ(rested, rest ? 2 : 0);
        return left;
    };
    for (const Case& c : cases) {
        for (const float mode : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << c.what << ", voice mode " << mode);
            const std::vector<float> resting = render(c.notes, mode, true);
            const std::vector<float> full = render(c.notes, mode, false);
            ASSERT_EQ(resting.size(), full.size());
            EXPECT_EQ(std::memcmp(resting.data(), full.data(), full.size() * sizeof(float)), 0);
            EXPECT_GT(sig::peak(window(full, 2.1, 3.0)), 1e-4f);  // the tails outlast the notes
        }
    }
}

TEST_F(PhraseTest, BlocksStartingEachOtherSoundAlikeAtEveryBlock) {
    using Settings = std::vector<std::pair<std::string, float>>;
    // short envelopes (sustain 0) that end while the key is held
    const Settings shortEnvelopes = {
        {"osc1EnvSustain", 0.0f}, {"osc1EnvDecay", 0.1f}, {"osc2EnvSustain", 0.0f}, {"osc2EnvDecay", 0.1f}};
    constexpr double kKey = 0.05;  // a key held from frame 2205 to the end
    constexpr long kKeyFrame = 2205;
    const auto render = [&](const Settings& settings, plat::FrameCount block) {
        unit = unit_test::makeUnit();
        for (const auto& [id, value] : shortEnvelopes) unit_test::setParameter(*unit, id, value);
        for (const auto& [id, value] : settings) unit_test::setParameter(*unit, id, value);
        return renderPhrase({{kKey, 1.0, 57}}, 0.4, block);
    };
    const auto firstDifference = [](const std::vector<float>& a, const std::vector<float>& b) {
        const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
        return static_cast<long>(at.first - a.begin());
    };
    // An envelope from the key ends where, looping, it starts again.
    const long envelope1End = firstDifference(render({}, 256), render({{"osc1EnvLoop", 1.0f}}, 256));
    const long envelope2End =
        firstDifference(render({{"ampMode", 2.0f}}, 256), render({{"ampMode", 2.0f}, {"osc2EnvLoop", 1.0f}}, 256));
    for (const long end : {envelope1End, envelope2End}) {
        ASSERT_GT(end, kKeyFrame + 100);
        ASSERT_LT(end, kKeyFrame + 2000);
    }

    struct Chain {
        const char* what;
        Settings settings;
        Settings unstarted;  // changed so that the started envelope does not start (again)
        long startsAt;       // 0: not checked
    };
    const std::vector<Chain> chains = {
        // the key resets LFO 1, whose reset counts as a cycle; the next comes 44100 / 5 frames on
        {"LFO 1's cycle starts envelope 1",
         {{"lfoResetSrc", 1.0f}, {"osc1EnvTriggerSource", 4.0f}, {"lfoFreq", 5.0f}},
         {{"lfoFreq", 0.01f}},
         kKeyFrame + 8820},
        {"envelope 1's end starts envelope 2",
         {{"ampMode", 2.0f}, {"osc2EnvTriggerSource", 1.0f}},
         {{"osc2EnvTriggerSource", 2.0f}},
         envelope1End},
        {"envelope 2's end starts envelope 1",
         {{"osc1EnvTriggerSource", 2.0f}},
         {{"osc1EnvTriggerSource", 1.0f}},
         envelope2End},
        {"envelope 1's end resets LFO 1 that bends oscillator 1",
         {{"lfoFreq", 3.0f}, {"15 > 115", 0.3f}, {"osc1EnvLoop", 1.0f}, {"lfoResetSrc", 2.0f}},
         {},
         0},
    };
    for (const Chain& chain : chains) {
        SCOPED_TRACE(chain.what);
        const std::vector<float> reference = render(chain.settings, 1);
        ASSERT_TRUE(sig::allFinite(reference));
        ASSERT_GT(sig::rms(reference), 0.001);
        for (const plat::FrameCount block : {64u, 256u, 4096u}) {
            const std::vector<float> left = render(chain.settings, block);
            ASSERT_EQ(left.size(), reference.size()) << block;
            float difference = 0.0f;
            for (std::size_t i = 0; i < left.size(); ++i)
                difference = std::max(difference, std::fabs(left[i] - reference[i]));
            EXPECT_EQ(difference, 0.0f) << block;
            if (chain.startsAt == 0) continue;
            Settings unstarted = chain.settings;
            unstarted.insert(unstarted.end(), chain.unstarted.begin(), chain.unstarted.end());
            // within a frame: an envelope that loops starts its next cycle on the frame after its end
            EXPECT_NEAR(static_cast<double>(firstDifference(left, render(unstarted, block))),
                        static_cast<double>(chain.startsAt), 1.0)
                << block;
        }
    }
}

// Settings a voice takes once a slice from a routing whose source moves within a control period
// (the echo's time and feedback, the plate's decay, an envelope's rise and fall, an LFO's rate and
// shape) follow the control grid, and an oscillator whose pitch does not follow the key (its note
// source on S&H or NONE) takes none of the key's: the same notes in 256-frame calls, in 13-frame calls
// and in 32-frame calls sound alike to the bit, and the unit sends the same MIDI.
TEST_F(PhraseTest, ModulatedSettingsSoundAlikeWhateverTheHostsCalls) {
    using Settings = std::vector<std::pair<std::string, float>>;
    struct Case {
        const char* routing;  // the depth parameter's name; without a depth, what the settings do
        float depth;
        Settings settings = {};  // identifiers, or the names of further routings
        std::vector<WheelMove> wheel = {};
    };
    // LFO 1 heard in the sound (through envelope 1's rise) and in the MIDI (its control-change
    // stream, and envelope 2's that it moves)
    const Settings lfo1Heard = {{"LFO 1 > Rise 1", 0.5f},     {"LFO 1 > Rise 2", 0.5f},
                                {"midiOutLFOEnabled", 1.0f},  {"midiOutLFOAmount", 100.0f},
                                {"midiOutEnv2Enabled", 1.0f}, {"midiOutEnv2Amount", 100.0f},
                                {"lfoFreq", 4.0f},            {"lfo2Freq", 3.0f}};
    Settings lfo2Heard = lfo1Heard;
    lfo2Heard.insert(lfo2Heard.end(), {{"LFO 2 > Fall 1", 0.5f}, {"LFO 2 > Fall 2", 0.5f}});
    const Case cases[] = {
        {"ENV 1 > Delay Time", 0.2f},
        {"ENV 1 > Delay Feedback", 0.8f},
        {"ENV 1 > Reverb Decay", 0.8f},
        {"ENV 2 > Rise 1", 0.5f},
        {"ENV 2 > Fall 1", 0.5f},
        {"LFO 1 > Reverb Decay", 0.8f},
        // octave jumps where the source crosses a whole octave, whatever frame of a call that is
        {"ENV 2 > OSC Octave 1", 0.9f},
        {"VELOCITY > OSC Octave 1", -0.9f},
        {"LFO 1 > OSC Octave 2", 0.9f, {{"osc2Level", 0.75f}}},
        // the waves an envelope sweeps through read the output their own ways, each from its frame
        {"ENV 1 > OSC Wave 1", 0.9f},
        {"ENV 2 > OSC Wave 2", 0.9f, {{"osc2Level", 0.75f}}},
        {"oscillator 1 at the key's sample & hold", 0.0f, {{"osc1NoteSource", 1.0f}}},
        {"oscillator 1 at 300 Hz", 0.0f, {{"osc1NoteSource", 2.0f}, {"osc1Tune", 300.0f}}},
        {"oscillator 2 at the key's sample & hold", 0.0f, {{"osc2NoteSource", 1.0f}, {"osc2Level", 0.75f}}},
        {"oscillator 2 at 300 Hz", 0.0f, {{"osc2NoteSource", 2.0f}, {"osc2Tune", 300.0f}, {"osc2Level", 0.75f}}},
        {"LFO 1 > LFO 1 SHAPE", 1.0f, lfo1Heard},
        {"LFO 1 > LFO 1 Frequency", 0.5f, lfo1Heard},
        {"ENV 1 > LFO 1 Frequency", 0.5f, lfo1Heard},
        {"LFO 2 > LFO 1 Frequency", 0.5f, lfo1Heard},
        {"ENV 2 > LFO 1 SHAPE", 0.6f, lfo1Heard},
        {"LFO 1 > LFO 2 Frequency", 0.5f, lfo2Heard},
        {"LFO 2 > LFO 2 SHAPE", 1.0f, lfo2Heard},
        // the noise shape holds a new value at each cycle's start, from that frame on
        {"LFO 1 > Reverb Decay", 0.8f, {{"lfoShape", 4.0f}, {"lfoFreq", 7.0f}}},
        {"LFO 1 > OSC Frequency 1", 0.3f, {{"lfoShape", 4.0f}, {"lfoFreq", 7.0f}}},
        {"LFO 2 > OSC Frequency 1", 0.3f, {{"lfo2Shape", 4.0f}, {"lfo2Freq", 9.0f}}},
        {"WHEEL > LFO 1 Frequency", 1.0f, lfo1Heard, {{0.1, 40}, {0.17, 127}, {0.32, 20}, {0.41, 90}}},
    };
    const auto render = [&](const Case& c, float depth, plat::FrameCount block, std::vector<SentMessage>* midi) {
        unit = unit_test::makeUnit();
        Settings settings = {{"delaySend", 50},     {"reverbSend", 50},      {"osc1EnvAttack", 0.3f},
                             {"osc1EnvDecay", 0.3f}, {"osc2EnvAttack", 0.1f}, {"osc2EnvDecay", 0.4f},
                             {"lfoFreq", 30.0f}};
        settings.insert(settings.end(), c.settings.begin(), c.settings.end());
        if (c.depth != 0.0f) settings.push_back({c.routing, depth});
        const std::vector<QXDSPParameter*>& parameters = unit->instrument()->voices.front()->parameters();
        for (auto& [id, value] : settings)
            for (QXDSPParameter* p : parameters)
                if (p->name == id) id = p->identifier;
        for (const auto& [id, value] : settings) {
            EXPECT_TRUE(std::any_of(parameters.begin(), parameters.end(),
                                    [&id](const QXDSPParameter* p) { return p->identifier == id; }))
                << id;
            unit_test::setParameter(*unit, id, value);
        }
        return renderPhrase({{0.05, 0.25, 57}, {0.3, 0.5, 64}}, 0.8, block, 0, midi, c.wheel);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routing);
        std::vector<SentMessage> sent;
        const std::vector<float> whole = render(c, c.depth, 256, &sent);
        ASSERT_GT(sig::rms(whole), 0.001);
        if (c.depth != 0.0f) {
            // the routing moves what is heard: without it the sound or the MIDI sent differ
            std::vector<SentMessage> unroutedSent;
            const std::vector<float> plain = render(c, 0.0f, 256, &unroutedSent);
            EXPECT_TRUE(unroutedSent != sent ||
                        std::memcmp(plain.data(), whole.data(), whole.size() * sizeof(float)) != 0);
        }
        for (const plat::FrameCount block : {13u, 32u}) {
            std::vector<SentMessage> cutSent;
            const std::vector<float> cut = render(c, c.depth, block, &cutSent);
            ASSERT_EQ(cut.size(), whole.size()) << block;
            EXPECT_EQ(std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(float)), 0) << block;
            EXPECT_EQ(cutSent, sent) << block;
        }
    }
}

// Settings the sequencer, the trigger modules and the MIDI generator take from a routing whose
// source moves within a control period (the clock's rate and division, the rows' last steps and
// dividers, the divider's divisions, the chance module's probability, the generator's note source)
// follow the control grid too: with the transport playing, the notes the generator plays, the notes
// the unit sends and the sound are alike to the bit in 256-, 13- and 32-frame calls.
TEST_F(PhraseTest, ModulatedSequencingPlaysAlikeWhateverTheHostsCalls) {
    using Settings = std::vector<std::pair<std::string, float>>;
    // The generator plays row 1 at each clock of the sequencer, the unit sends row 1's steps.
    const Settings sequencing = {
        {"midiGenEnabled", 1.0f}, {"midiGenRate", 8.0f}, {"midiOutEnabled", 1.0f},
        {"midiOutTriggerSource", TZ1Unit::TriggerSQ1}, {"midiOutNoteSource", TZ1Unit::NoteSQ1},
        {"osc1EnvAttack", 0.2f}, {"osc1EnvDecay", 0.2f}, {"lfo2Freq", 13.0f}, {"lfoFreq", 20.0f}};
    const Settings row2 = {{"midiGenSource", 2.0f},
                           {"midiOutTriggerSource", TZ1Unit::TriggerSQ2},
                           {"midiOutNoteSource", TZ1Unit::NoteSQ2}};
    Settings row2Short = row2;
    row2Short.insert(row2Short.end(), {{"seqBLastStep", 3.0f}, {"seqClockDivisionSeq2", 0.0f}});
    // LFO 1's cycles clock the divider, which starts envelope 1 and sends a note
    const Settings divider = {{"triggerDivSource", 3.0f},
                              {"triggerDivDivisions", 0.0f},
                              {"osc1EnvTriggerSource", 5.0f},
                              {"midiOutTriggerSource", TZ1Unit::TriggerDiv},
                              {"midiOutNoteSource", TZ1Unit::NoteUser},
                              {"midiOutCustomNote", 39.0f}};
    // row 1's steps fire the chance module, which starts envelope 1 (no gate ends it) and sends a note
    const Settings chance = {{"chanceSource", 5.0f},         {"chanceProbability", 0.0f},
                             {"osc1EnvTriggerSource", 6.0f}, {"osc1EnvSustain", 0.0f},
                             {"midiOutTriggerSource", TZ1Unit::TriggerProb}};
    struct Case {
        const char* routing;  // the depth parameter's name
        float depth;
        Settings settings;
    };
    const Case cases[] = {
        {"LFO 2 > CLOCK RATE", 0.3f, {}},
        {"ENV 1 > CLOCK RATE", 0.3f, {}},
        {"LFO 2 > SEQ Division", 0.3f, {}},
        {"ENV 1 > SEQ Division", 0.3f, {}},
        {"LFO 2 > SEQ 1 Last Step", 0.5f, {{"seqALastStep", 3.0f}}},
        {"ENV 1 > SEQ 1 Last Step", 0.5f, {{"seqALastStep", 3.0f}}},
        {"LFO 2 > SEQ 2 Last Step", 0.5f, row2Short},
        {"LFO 2 > SEQ 1 Divisions", 0.5f, {}},
        {"ENV 1 > SEQ 1 Divisions", 0.5f, {}},
        {"LFO 2 > SEQ 2 Divisions", 0.5f, row2},
        {"LFO 2 > Divisions", 0.1f, divider},
        {"ENV 1 > Divisions", 0.1f, divider},
        {"LFO 2 > Probability", 1.0f, chance},
        {"LFO 2 > NOTE SRC", 0.2f, {}},
        {"ENV 1 > NOTE SRC", 0.1f, {}},
    };
    const auto render = [&](const Case& c, plat::FrameCount block, std::vector<SentMessage>* midi) {
        unit = unit_test::makeUnit();
        std::string routing;
        for (QXDSPParameter* p : unit->instrument()->voices.front()->parameters())
            if (p->name == c.routing) routing = p->identifier;
        EXPECT_FALSE(routing.empty()) << c.routing;
        for (const auto& [id, value] : sequencing) unit_test::setParameter(*unit, id, value);
        for (const auto& [id, value] : c.settings) unit_test::setParameter(*unit, id, value);
        unit_test::setParameter(*unit, routing, c.depth);
        return renderStepsPhrase(block, midi);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routing);
        std::vector<SentMessage> sent;
        const std::vector<float> whole = render(c, 256, &sent);
        ASSERT_GT(sig::rms(whole), 0.001);
        ASSERT_GE(sent.size(), 8u);
        // the routing moves what plays: without it the notes sent or the sound differ
        Case unrouted = c;
        unrouted.depth = 0.0f;
        std::vector<SentMessage> unroutedSent;
        const std::vector<float> plain = render(unrouted, 256, &unroutedSent);
        EXPECT_TRUE(unroutedSent != sent || std::memcmp(plain.data(), whole.data(), whole.size() * sizeof(float)) != 0);
        for (const plat::FrameCount block : {13u, 32u}) {
            std::vector<SentMessage> cutSent;
            const std::vector<float> cut = render(c, block, &cutSent);
            ASSERT_EQ(cut.size(), whole.size()) << block;
            EXPECT_EQ(std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(float)), 0) << block;
            EXPECT_EQ(cutSent, sent) << block;
        }
    }
}

// What the sample & hold and the note generator read of an LFO or an envelope when a step, the
// clock or a module fires them does not hang on where the host cuts its calls: the notes the
// generator plays, shifted by the sample & hold or taken from the source, the notes the unit sends
// and the sound are alike to the bit in 256-, 13- and 32-frame calls.
TEST_F(PhraseTest, SampledSourcesPlayAlikeWhateverTheHostsCalls) {
    using Settings = std::vector<std::pair<std::string, float>>;
    // the generator plays row 1 at each clock of the sequencer
    const Settings sequencing = {{"midiGenEnabled", 1.0f}, {"midiGenRate", 8.0f},   {"midiOutEnabled", 1.0f},
                                 {"osc1EnvAttack", 0.2f},  {"osc1EnvDecay", 0.2f},  {"osc2EnvAttack", 0.3f},
                                 {"osc2EnvDecay", 0.3f},   {"lfo2Freq", 13.0f},     {"lfoFreq", 7.0f}};
    // the sample & hold transposes the generator's notes, and the unit sends it at each step of row 1
    const Settings sampled = {{"midiGenTransposeSrc", 3.0f},
                              {"midiOutTriggerSource", TZ1Unit::TriggerSQ1},
                              {"midiOutNoteSource", TZ1Unit::NoteSampleAndHold}};
    // the unit sends each note the generator plays; the envelopes fall while the notes last
    const Settings generated = {{"midiOutTriggerSource", TZ1Unit::TriggerKey},
                                {"midiOutNoteSource", TZ1Unit::NoteKey},
                                {"osc1EnvSustain", 0.0f},
                                {"osc2EnvSustain", 0.0f}};
    struct Case {
        const char* what;
        Settings settings;
        Settings plain;  // the source that moves what plays set back to one that does not move within a call
    };
    const auto with = [](Settings a, const Settings& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const Settings sampleKey = {{"sandhSampleSource", 0.0f}};
    const Settings generateKey = {{"midiGenSource", 0.0f}};
    // LFO 1's cycles clock the divider, which fires the sample & hold or the generator inside the voice's render
    const auto throughDivider = [&with](const Settings& settings, const Settings& more) {
        return with(with(settings, {{"triggerDivSource", 3.0f}, {"triggerDivDivisions", 0.0f}}), more);
    };
    const Case cases[] = {
        {"row 1's steps sample LFO 1", with(sampled, {{"sandhTriggerSource", 1.0f}, {"sandhSampleSource", 3.0f}}),
         sampleKey},
        {"row 2's steps sample LFO 2", with(sampled, {{"sandhTriggerSource", 2.0f}, {"sandhSampleSource", 4.0f}}),
         sampleKey},
        {"row 1's steps sample envelope 1",
         with(sampled, {{"sandhTriggerSource", 1.0f}, {"sandhSampleSource", 5.0f}}), sampleKey},
        {"LFO 1's cycles sample LFO 2 through the divider",
         throughDivider(sampled, {{"sandhTriggerSource", 3.0f}, {"sandhSampleSource", 4.0f}}), sampleKey},
        {"LFO 1's cycles sample envelope 1 through the divider",
         throughDivider(sampled, {{"sandhTriggerSource", 3.0f}, {"sandhSampleSource", 5.0f}}), sampleKey},
        {"the clock's notes from envelope 1", with(generated, {{"midiGenSource", 3.0f}}), generateKey},
        {"the clock's notes from envelope 2", with(generated, {{"midiGenSource", 4.0f}}), generateKey},
        {"the clock's notes from LFO 1", with(generated, {{"midiGenSource", 5.0f}}), generateKey},
        // notes played inside the voice's render, at an LFO's cycle or the divider's count
        {"LFO 1's cycles play notes from envelope 1",
         with(generated, {{"midiGenTriggerSource", 3.0f}, {"midiGenSource", 3.0f}}), generateKey},
        {"LFO 1's cycles play notes from LFO 1 through the divider",
         throughDivider(generated, {{"midiGenTriggerSource", 4.0f}, {"midiGenSource", 5.0f}}), generateKey},
        // each note ends the last at its frame: the sustaining envelopes are released there
        {"LFO 1's cycles play the key's notes, the envelopes following their gates",
         {{"midiOutTriggerSource", TZ1Unit::TriggerKey},
          {"midiOutNoteSource", TZ1Unit::NoteKey},
          {"midiGenTriggerSource", 3.0f},
          {"osc1EnvSustain", 1.0f},
          {"osc2EnvSustain", 1.0f}},
         {{"midiGenTriggerSource", 0.0f}}},
        // oscillator 1 plays the sample & hold's note, which LFO 1's cycles move inside the render
        {"LFO 1's cycles move oscillator 1's note through the divider",
         throughDivider(sampled, {{"sandhTriggerSource", 3.0f}, {"sandhSampleSource", 4.0f}, {"osc1NoteSource", 1.0f}}),
         sampleKey},
    };
    const auto render = [&](const Settings& settings, plat::FrameCount block, std::vector<SentMessage>* midi) {
        unit = unit_test::makeUnit();
        for (const auto& [id, value] : with(sequencing, settings)) unit_test::setParameter(*unit, id, value);
        return renderStepsPhrase(block, midi);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SentMessage> sent;
        const std::vector<float> whole = render(c.settings, 256, &sent);
        ASSERT_GT(sig::rms(whole), 0.001);
        ASSERT_GE(sent.size(), 8u);
        // the source moves what plays: read from the key, the notes sent and the sound differ
        std::vector<SentMessage> plainSent;
        const std::vector<float> plain = render(with(c.settings, c.plain), 256, &plainSent);
        EXPECT_NE(plainSent, sent);
        EXPECT_NE(std::memcmp(plain.data(), whole.data(), whole.size() * sizeof(float)), 0);
        for (const plat::FrameCount block : {13u, 32u}) {
            std::vector<SentMessage> cutSent;
            const std::vector<float> cut = render(c.settings, block, &cutSent);
            ASSERT_EQ(cut.size(), whole.size()) << block;
            EXPECT_EQ(std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(float)), 0) << block;
            EXPECT_EQ(cutSent, sent) << block;
        }
    }
}

// Settings drawn at random, every parameter of the tree at a value in its range, play alike whatever
// the host's calls: the sound and the MIDI sent in 256- and 13-frame calls, over states that are
// heard. The volume and the voice count keep their values, and the routings from the oscillators
// stay off: the oscillators' outputs reach the matrix after they render, so a routing from one of
// them into the voice is read a slice late, as block modulation with feedback is.
TEST_F(PhraseTest, RandomSettingsPlayAlikeWhateverTheHostsCalls) {
    for (const std::uint64_t seed : {4u, 19u, 25u, 29u, 35u, 36u}) {
        SCOPED_TRACE(seed);
        const auto render = [&](plat::FrameCount block, std::vector<SentMessage>* midi) {
            unit = unit_test::makeUnit();
            std::mt19937_64 engine(seed);
            for (plat::Parameter* p : unit->parameterTree()->allParameters()) {
                const auto draw = static_cast<float>(static_cast<double>(engine() >> 11) * 0x1.0p-53);
                const std::string& id = p->identifier();
                const std::string& name = p->displayName();
                if (id == "voiceNumber" || id == "masterVolume" || name.starts_with("OSC 1 >") ||
                    name.starts_with("OSC 2 >"))
                    continue;
                p->setValue(p->minValue() + (p->maxValue() - p->minValue()) * draw);
            }
            return renderStepsPhrase(block, midi);
        };
        std::vector<SentMessage> sent, cutSent;
        const std::vector<float> whole = render(256, &sent);
        ASSERT_GT(sig::rms(whole), 0.001);
        const std::vector<float> cut = render(13, &cutSent);
        ASSERT_EQ(cut.size(), whole.size());
        EXPECT_EQ(std::memcmp(cut.data(), whole.data(), whole.size() * sizeof(float)), 0);
        EXPECT_EQ(cutSent, sent);
    }
}

// --- Expression that lands where the render is cut ----------------------------------------------

// The render is cut inside the host's calls at the voice sequencer's ticks (the sequencer's clock
// runs while the transport plays) and at the control periods' starts; an expression message
// inside a call is held for its frame. A value that lands on such a frame, or on a call's first
// or last frame, reaches every frame after it, at any block and rate.
class HeldExpressionTest : public TZ1UnitRenderTest {
protected:
    using Bytes = std::vector<std::uint8_t>;
    struct Event {
        plat::EventSampleTime frame;
        Bytes bytes;
    };

    // The left channel of a fresh unit with the depth parameters set (by name), the transport
    // playing at `tempo`, `frames` rendered at `rate` in calls of `block`.
    std::vector<float> render(const std::vector<std::pair<std::string, float>>& depths, const std::vector<Event>& events,
                              double rate, plat::FrameCount block, double tempo, std::uint64_t frames) {
        for (const auto& [name, depth] : depths) {
            std::string identifier;
            for (QXDSPParameter* p : unit->instrument()->voices.front()->parameters())
                if (p->name == name) identifier = p->identifier;
            EXPECT_FALSE(identifier.empty()) << name;
            unit_test::setParameter(*unit, identifier, depth);
        }
        plat::OfflineHost::Config config;
        config.sampleRate = rate;
        config.maximumFrames = block;
        config.tempo = tempo;
        plat::OfflineHost host(unit, config);
        EXPECT_EQ(host.prepare(), plat::AudioError::NoError);
        for (const Event& e : events) host.scheduleMIDI(e.frame, std::span<const std::uint8_t>(e.bytes));
        std::vector<float> left;
        left.reserve(frames);
        EXPECT_EQ(host.renderFrames(frames, block,
                                    [&](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
                                        left.insert(left.end(), out[0].samples(), out[0].samples() + n);
                                    }),
                  plat::AudioError::NoError);
        return left;
    }

    // Frames where a wheel move at 240 BPM is tried: the sequencer's tick on the first beat, the
    // next control period's start, the first and last frames of the calls around that tick, and
    // a frame on none of them.
    static std::vector<std::pair<const char*, plat::EventSampleTime>> movesAround(double rate, plat::FrameCount block) {
        const auto tick = static_cast<plat::EventSampleTime>(rate / 4.0);
        if (block == 1) return {{"a tick", tick}};  // every frame starts a call and ends one
        const plat::EventSampleTime call = (tick + block - 1) / block * block;
        const std::pair<const char*, plat::EventSampleTime> all[] = {{"a tick", tick},
                                                                     {"a control period's start", (tick + 255) / 256 * 256},
                                                                     {"a call's first frame", call},
                                                                     {"a call's last frame", call - 1},
                                                                     {"no cut", tick + 77}};
        // each frame once (in calls of 256 frames the calls start on the control periods)
        std::vector<std::pair<const char*, plat::EventSampleTime>> moves;
        for (const auto& move : all)
            if (std::none_of(moves.begin(), moves.end(), [&](const auto& m) { return m.second == move.second; }))
                moves.push_back(move);
        return moves;
    }

    // Steady: the largest of the peaks of consecutive periods of 440 Hz over the smallest.
    static double peakSpread(const std::vector<float>& x, double rate) {
        const auto period = static_cast<std::size_t>(rate / 440.0);
        float lo = 1e9f, hi = 0.0f;
        for (std::size_t a = 0; a + period <= x.size(); a += period) {
            const float p = sig::peak(x.data() + a, period);
            lo = std::min(lo, p);
            hi = std::max(hi, p);
        }
        return hi / lo;
    }

    static std::vector<float> frames(const std::vector<float>& x, std::size_t from, std::size_t to) {
        return {x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(std::min(to, x.size()))};
    }
};

// A4 with the wheel on oscillator 1's pitch at half depth and on its level: the wheel (CC 1, or
// CC 11, which acts as the wheel) up full sounds 490 Hz from the move on and doubles the level
// evenly, without a buzz at the rate of the host's calls, whichever frame the move lands on.
TEST_F(HeldExpressionTest, AWheelMoveOnAnyFrameHoldsItsPitchAndLevel) {
    for (const std::uint8_t controller : {1, 11})
        for (const double rate : {44100.0, 48000.0, 96000.0})
            for (const plat::FrameCount block : {1u, 13u, 256u, 4096u}) {
                // CC 11 takes the wheel's way: at one rate, where calls cut the render
                if (controller == 11 && (rate != 48000.0 || block == 1)) continue;
                for (const auto& [what, at] : movesAround(rate, block)) {
                    SCOPED_TRACE(testing::Message() << "CC " << +controller << " at " << what << " (" << at << "), "
                                                    << rate << " Hz, block " << block);
                    unit = unit_test::makeUnit();
                    const std::vector<float> left =
                        render({{"WHEEL > OSC Frequency 1", 0.5f}, {"WHEEL > Level 1", 1.0f}},
                               {{0, {0x90, 69, 100}}, {at, {0xB0, controller, 127}}}, rate, block, 240.0,
                               static_cast<std::uint64_t>(at + 0.2 * rate));
                    const std::vector<float> after = frames(left, static_cast<std::size_t>(at + 0.05 * rate), left.size());
                    const std::vector<float> before =
                        frames(left, static_cast<std::size_t>(at - 0.1 * rate), static_cast<std::size_t>(at));
                    EXPECT_NEAR(sig::zeroCrossingFrequency(before, rate), 440.0, 0.5);
                    EXPECT_NEAR(sig::zeroCrossingFrequency(after, rate), 490.0, 0.3);
                    EXPECT_GT(sig::rms(after), 1.8 * sig::rms(before));
                    EXPECT_LT(peakSpread(after, rate), 1.003);
                }
            }
}

// A seeded stream of every expression the voices hold (the wheel as CC 1 and 11, channel and poly
// pressure, the bend, the slide) and a controller mapped to a setting, on a patch with the wheel,
// the pressure and the slide routed, while the transport plays and the voice's sequencer plays its
// steps over the keys: a third of the messages on control periods' starts, a third on the
// sequencer's grid. In Unison on the master channel, and in Poly with two voices on MPE member
// channels. The render in calls of any length is the render in calls of one frame.
TEST_F(HeldExpressionTest, ARandomExpressionStreamSoundsAtEveryBlockAsInCallsOfOneFrame) {
    constexpr double kStreamRate = 48000.0;
    constexpr std::uint64_t kFrames = 36000;
    constexpr std::uint8_t kMapped = 21;
    struct Case {
        const char* what;
        std::uint64_t seed;
        bool poly;  // two voices in Poly, the notes and the expression on member channels 2 and 3
    };
    const Case cases[] = {{"Unison, master channel", 3, false}, {"Poly, member channels", 17, true}};
    const std::vector<std::pair<std::string, float>> depths = {
        {"WHEEL > OSC Frequency 1", 0.3f}, {"WHEEL > Level 1", 0.5f},  {"PRESS > Brightness 1", 0.6f},
        {"PRESS > Pan 1", 0.5f},           {"SLIDE > OSC Wave 1", 0.5f}, {"SLIDE > OSC Frequency 1", -0.2f}};
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937_64 engine(c.seed);
        const auto draw = [&engine](int n) { return static_cast<int>(engine() % static_cast<std::uint64_t>(n)); };
        const auto on = [&c](std::uint8_t status, int member) {
            return static_cast<std::uint8_t>(c.poly ? status | member : status);
        };
        std::vector<Event> events = {
            {0, {on(0x90, 1), 57, 100}}, {0, {on(0x90, 2), 64, 90}}, {30000, {on(0x80, 1), 57, 0}}};
        for (int k = 0; k < 240; ++k) {
            plat::EventSampleTime frame = draw(static_cast<int>(kFrames));
            if (k % 3 == 1) frame = frame / 256 * 256;
            if (k % 3 == 2) frame = frame / 750 * 750;  // 1/128 notes at 120 BPM
            const auto value = static_cast<std::uint8_t>(draw(128));
            const int member = 1 + draw(2);
            const Bytes kinds[] = {{on(0xB0, member), 1, value},
                                   {on(0xB0, member), 11, value},
                                   {on(0xD0, member), value},
                                   {on(0xA0, member), 64, value},
                                   {on(0xE0, member), static_cast<std::uint8_t>(draw(128)), value},
                                   {on(0xB0, member), 74, value},
                                   {0xB0, kMapped, value}};
            events.push_back({frame, kinds[draw(7)]});
        }
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.frame < b.frame; });
        const auto stream = [&](plat::FrameCount block) {
            unit = unit_test::makeUnit();
            if (c.poly) {
                unit_test::setParameter(*unit, "voiceMode", 0.0f);
                unit_test::setParameter(*unit, "voiceNumber", 2.0f);
            }
            mapper.setMapping(kMapped, unit->parameterTree()->parameterForKeyPath("tessaryn.osc1Brightness")->address());
            for (const auto& voice : unit->instrument()->voices) {
                sequencerState& state = *static_cast<QXTessarynVoice&>(*voice).sequencer->state;
                for (int s = 0; s < state.rows[0].numSteps; ++s) {
                    state.rows[0].steps[s].gate = s % 3 != 2;
                    state.rows[0].steps[s].note = 2 * s;
                }
            }
            std::vector<float> left = render(depths, events, kStreamRate, block, 120.0, kFrames);
            mapper.setMapping(kMapped, QXMidiMapper::kNoParameter);
            return left;
        };
        const std::vector<float> single = stream(1);
        ASSERT_EQ(single.size(), kFrames);
        ASSERT_TRUE(sig::allFinite(single));
        EXPECT_GT(sig::rms(single), 0.01);
        for (const plat::FrameCount block : {13u, 256u, 4096u}) {
            const std::vector<float> left = stream(block);
            ASSERT_EQ(left.size(), single.size()) << block;
            std::size_t first = 0;
            while (first < left.size() && std::memcmp(&left[first], &single[first], sizeof(float)) == 0) ++first;
            EXPECT_EQ(first, left.size()) << "calls of " << block << " first differ at frame " << first;
        }
    }
}

// --- The voice settings of the editor's VOICE and OUTPUT boxes ------------------------------------

class VoiceSettingsTest : public TZ1UnitRenderTest {
protected:
    struct Stereo {
        std::vector<float> left, right;
    };
    // A fresh unit with the settings, the MIDI events at their seconds, `seconds` rendered.
    Stereo render(const std::vector<std::pair<const char*, float>>& settings,
                  const std::vector<std::pair<double, std::vector<std::uint8_t>>>& events, double seconds) {
        unit = unit_test::makeUnit();
        for (const auto& [id, value] : settings) unit_test::setParameter(*unit, id, value);
        plat::OfflineHost host(unit);
        EXPECT_EQ(host.prepare(), plat::AudioError::NoError);
        for (const auto& [at, bytes] : events)
            host.scheduleMIDI(static_cast<plat::EventSampleTime>(at * kRate), std::span<const std::uint8_t>(bytes));
        Stereo out;
        host.renderFrames(static_cast<std::uint64_t>(seconds * kRate), 256,
                          [&out](const plat::BufferList& b, plat::FrameCount n, plat::EventSampleTime) {
                              out.left.insert(out.left.end(), b.samples(0), b.samples(0) + n);
                              out.right.insert(out.right.end(), b.samples(1), b.samples(1) + n);
                          });
        return out;
    }
    static std::vector<float> from(const std::vector<float>& x, double start) {
        return {x.begin() + static_cast<long>(start * kRate), x.end()};
    }
};

// Two voices in Poly play a chord: without spread both sit in the middle, with it they part.
TEST_F(VoiceSettingsTest, PanSpreadSpreadsTheVoicesAcrossTheStereoField) {
    for (float spread : {0.0f, 1.0f}) {
        SCOPED_TRACE(spread);
        const Stereo s = render({{"voiceMode", 0.0f}, {"voiceNumber", 2.0f}, {"panSpread", spread}},
                                {{0.0, {0x90, 57, 100}}, {0.0, {0x90, 64, 100}}}, 0.4);
        std::vector<float> side(s.left.size());
        for (std::size_t i = 0; i < side.size(); ++i) side[i] = s.left[i] - s.right[i];
        const double level = sig::rms(from(s.left, 0.1)) + sig::rms(from(s.right, 0.1));
        ASSERT_GT(level, 0.01);
        if (spread == 0.0f)
            EXPECT_LT(sig::rms(side), 1e-5 * level);
        else
            EXPECT_GT(sig::rms(from(side, 0.1)), 0.1 * level);
    }
}

// A full bend up and then down moves A3 by the wheel range, in Default and in MPE mode alike.
TEST_F(VoiceSettingsTest, WheelRangeSetsTheBendInBothMidiModes) {
    for (float mode : {0.0f, 1.0f})
        for (float range : {2.0f, 7.0f, 12.0f}) {
            SCOPED_TRACE(testing::Message() << "midiMode " << mode << " range " << range);
            const Stereo s = render({{"midiMode", mode}, {"pitchbendRange", range}},
                                    {{0.0, {0x90, 57, 100}}, {0.3, {0xE0, 0x7F, 0x7F}}, {0.6, {0xE0, 0x00, 0x00}}}, 0.9);
            const double rest = sig::zeroCrossingFrequency(std::vector<float>(s.left.begin() + 4410, s.left.begin() + 13230), kRate);
            const double up = sig::zeroCrossingFrequency(std::vector<float>(s.left.begin() + 17640, s.left.begin() + 26460), kRate);
            const double down = sig::zeroCrossingFrequency(from(s.left, 0.7), kRate);
            EXPECT_NEAR(rest, 220.0, 2.0);
            EXPECT_NEAR(12.0 * std::log2(up / rest), range, 0.15);
            EXPECT_NEAR(12.0 * std::log2(down / rest), -range, 0.15);
        }
}

// MPE: a member channel's bend, pressure and slide, sent just before the note-on on that channel as
// controllers do, reach the note as they do when sent after it, in Poly and in Unison. Pressure and
// slide are heard through a routing into oscillator 1's frequency; A4 plain sounds 440 Hz.
TEST_F(VoiceSettingsTest, MPEMemberChannelExpressionBeforeTheNoteOnReachesTheNote) {
    using Bytes = std::vector<std::uint8_t>;
    struct Expression {
        const char* what;
        Bytes message;  // on channel 2 (status low nibble 1)
        const char* routing;
    };
    const Expression expressions[] = {
        {"bend", {0xE1, 0x00, 0x48}, nullptr},  // 0x2400: +6 semitones of the 48-semitone MPE range
        {"pressure", {0xD1, 90}, "PRESS > OSC Frequency 1"},
        {"slide", {0xB1, 74, 90}, "SLIDE > OSC Frequency 1"},
    };
    const auto pitch = [&](float mode, const Expression& e, int order) {
        std::vector<std::pair<const char*, float>> settings = {{"midiMode", 1.0f}, {"voiceMode", mode}};
        std::string routing;
        if (e.routing)
            for (QXDSPParameter* p : unit->instrument()->voices.front()->parameters())
                if (p->name == e.routing) routing = p->identifier;
        if (e.routing) {
            EXPECT_FALSE(routing.empty()) << e.routing;
            settings.push_back({routing.c_str(), 0.6f});
        }
        std::vector<std::pair<double, Bytes>> events;
        if (order < 0) events.push_back({0.05, e.message});
        events.push_back({0.1, {0x91, 69, 100}});
        if (order > 0) events.push_back({0.1, e.message});
        const Stereo s = render(settings, events, 0.6);
        return sig::zeroCrossingFrequency(from(s.left, 0.3), kRate);
    };
    for (const float mode : {0.0f, 1.0f})
        for (const Expression& e : expressions) {
            SCOPED_TRACE(testing::Message() << "voiceMode " << mode << ", " << e.what);
            const double plain = pitch(mode, e, 0);
            const double after = pitch(mode, e, 1);
            const double before = pitch(mode, e, -1);
            EXPECT_NEAR(plain, 440.0, 2.0);
            EXPECT_GT(std::fabs(after - plain), 20.0);  // the expression is heard
            EXPECT_NEAR(before, after, 1.5);
            if (e.routing == nullptr) {
                EXPECT_NEAR(after, 622.25, 2.0);
            }
        }
}

// MPE: a member channel keeps its last expression across its notes; a new note on it starts there.
TEST_F(VoiceSettingsTest, MPEMemberChannelKeepsItsBendForItsNextNote) {
    for (const float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode);
        const Stereo s = render({{"midiMode", 1.0f}, {"voiceMode", mode}},
                                {{0.05, {0xE1, 0x00, 0x48}},
                                 {0.1, {0x91, 69, 100}},
                                 {0.3, {0x81, 69, 0}},
                                 {0.4, {0x91, 69, 100}}},
                                0.8);
        EXPECT_NEAR(sig::zeroCrossingFrequency(from(s.left, 0.55), kRate), 622.25, 2.0);
    }
}

// MPE: a note starts at its channel's bend, with no scoop from the bend the voice had before: a
// note on a channel bent 6 semitones up sounds 622 Hz from its first period, and the next note, on
// an unbent channel, 440 Hz; a bend that comes while a note sounds still moves it smoothly. In
// Poly and in Unison, at 44.1 and 96 kHz.
TEST_F(VoiceSettingsTest, MPENoteStartsAtItsChannelsBend) {
    using Bytes = std::vector<std::uint8_t>;
    const std::vector<std::pair<double, Bytes>> events = {
        {0.05, {0xE1, 0x00, 0x48}},  // channel 2: +6 semitones of the 48-semitone MPE range
        {0.1, {0x91, 69, 100}},      {0.3, {0x81, 69, 0}},
        {0.4, {0x92, 69, 100}},      // channel 3, never bent
        {0.6, {0xE2, 0x00, 0x48}},   {0.8, {0x82, 69, 0}}};
    for (const double rate : {44100.0, 96000.0})
        for (const float mode : {0.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "voiceMode " << mode << ", " << rate << " Hz");
            unit = unit_test::makeUnit();
            unit_test::setParameter(*unit, "midiMode", 1.0f);
            unit_test::setParameter(*unit, "voiceMode", mode);
            plat::OfflineHost::Config config;
            config.sampleRate = rate;
            config.maximumFrames = 256;
            plat::OfflineHost host(unit, config);
            ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
            for (const auto& [at, bytes] : events)
                host.scheduleMIDI(static_cast<plat::EventSampleTime>(std::lround(at * rate)),
                                  std::span<const std::uint8_t>(bytes));
            std::vector<float> left;
            host.renderFrames(static_cast<std::uint64_t>(0.9 * rate), 256,
                              [&](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
                                  left.insert(left.end(), out[0].samples(), out[0].samples() + n);
                              });
            const auto pitch = [&](double from, double to) {
                return sig::zeroCrossingFrequency(std::vector<float>(left.begin() + std::lround(from * rate),
                                                                     left.begin() + std::lround(to * rate)),
                                                  rate);
            };
            EXPECT_NEAR(pitch(0.1, 0.11), 622.25, 3.0) << "the bent note's first 10 ms";
            EXPECT_NEAR(pitch(0.2, 0.3), 622.25, 1.0);
            EXPECT_NEAR(pitch(0.4, 0.41), 440.0, 3.0) << "the next note's first 10 ms";
            EXPECT_NEAR(pitch(0.5, 0.6), 440.0, 1.0);
            const double moving = pitch(0.6, 0.61);  // the bend glides up under the held note
            EXPECT_GT(moving, 450.0);
            EXPECT_LT(moving, 600.0);
            EXPECT_NEAR(pitch(0.7, 0.8), 622.25, 1.0);
        }
}

// Two voices in Unison: detuned apart they beat, so the level swells and falls.
TEST_F(VoiceSettingsTest, DetuneBeatsTheTwoUnisonVoices) {
    for (float detune : {0.0f, 1.0f}) {
        SCOPED_TRACE(detune);
        const Stereo s = render({{"voiceNumber", 2.0f}, {"voiceDetune", detune}}, {{0.0, {0x90, 57, 100}}}, 0.6);
        // levels over ten periods of A3, every 10 ms: a beat of some 6 Hz shows
        double lo = 1e9, hi = 0.0;
        for (double t = 0.2; t + 0.05 <= 0.6; t += 0.01) {
            const auto a = static_cast<long>(t * kRate);
            const double level = sig::rms(std::vector<float>(s.left.begin() + a, s.left.begin() + a + 2005));
            lo = std::min(lo, level);
            hi = std::max(hi, level);
        }
        ASSERT_GT(hi, 0.01);
        if (detune == 0.0f)
            EXPECT_GT(lo / hi, 0.8);  // the envelope's fall alone
        else
            EXPECT_LT(lo / hi, 0.4);
    }
}

}  // namespace

/*
 * Drives an audio unit through an offline host, with a recording unit on the other side that keeps
 * what its render calls received. A test typically schedules events or moves the transport on the
 * host, renders, and then reads the recorded calls to see how time was cut and what the unit was
 * told. The host has to be prepared before it renders. Its render timeline moves on with
 * successful calls, also while the transport is stopped, so sample time and transport position are
 * checked separately.
 */
#include "platform/audio/OfflineHost.h"
#include "tests/platform/audio/RecordingAudioUnit.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <vector>

using audio_test::RecordedCall;
using audio_test::RecordedEvent;
using audio_test::RecordingAudioUnit;
using plat::AudioFormat;
using plat::EventSampleTime;
namespace HostTransport = plat::HostTransport;
using plat::OfflineHost;
using plat::RenderEventType;
namespace AudioError = plat::AudioError;

namespace {

// Reduces a delivered MIDI event to the index of its render call, its offset in that call and its
// note, so a whole run can be compared as one list.
struct Placed {
    std::size_t call;
    EventSampleTime offset;
    std::uint8_t note;
};

// Walks the calls in order and keeps only MIDI events. The second byte is read with a checked
// access, so a recorded message of a single byte would throw here.
std::vector<Placed> placedNotes(const std::vector<RecordedCall>& calls) {
    std::vector<Placed> placed;
    for (std::size_t c = 0; c < calls.size(); ++c)
        for (const RecordedEvent& e : calls[c].events)
            if (e.type == RenderEventType::MIDI) placed.push_back({c, e.offset, e.bytes.at(1)});
    return placed;
}

bool operator==(const Placed& a, const Placed& b) {
    return a.call == b.call && a.offset == b.offset && a.note == b.note;
}

// Lets a failed comparison print its entries; the note is cast to int because a uint8_t would be
// streamed as a character.
std::ostream& operator<<(std::ostream& os, const Placed& p) {
    return os << "{call " << p.call << ", offset " << p.offset << ", note " << int(p.note) << "}";
}

// Holds the unit by shared pointer, so a test can still inspect it after its host has been
// destroyed.
class OfflineHostTest : public ::testing::Test {
protected:
    std::shared_ptr<RecordingAudioUnit> unit = std::make_shared<RecordingAudioUnit>();
};

}  // namespace

TEST_F(OfflineHostTest, PrepareConfiguresAndAllocatesTheUnit) {
    OfflineHost::Config config;
    config.sampleRate = 48000.0;
    config.maximumFrames = 512;
    {
        // The host lives in a block of its own because its destructor is under test too: the
        // checks after the block look at what it left behind on the unit.
        OfflineHost host(unit, config);
        EXPECT_EQ(host.render(64), AudioError::Uninitialized) << "nothing renders before prepare";
        ASSERT_EQ(host.prepare(), AudioError::NoError);
        EXPECT_TRUE(unit->renderResourcesAllocated());
        EXPECT_EQ(unit->framesAtAllocation, 512u);
        EXPECT_EQ(unit->bus().format(), AudioFormat(48000.0, 2));
        EXPECT_NE(unit->musicalContextBlock(), nullptr);
        EXPECT_NE(unit->transportStateBlock(), nullptr);
        EXPECT_NE(unit->midiOutputEventBlock(), nullptr);
        // One frame over the maximum of 512 is refused by the host before the unit is called,
        // which is why no call has been recorded.
        EXPECT_EQ(host.render(513), AudioError::TooManyFrames);
        EXPECT_TRUE(unit->calls.empty());
    }
    EXPECT_FALSE(unit->renderResourcesAllocated()) << "the host deallocates what it allocated";
    EXPECT_EQ(unit->musicalContextBlock(), nullptr) << "and removes the blocks it installed";
    EXPECT_EQ(unit->transportStateBlock(), nullptr);
    EXPECT_EQ(unit->midiOutputEventBlock(), nullptr);
}

TEST_F(OfflineHostTest, RenderCallsFlushDenormalsOnlyWhileTheyRun) {
    OfflineHost host(unit, {.maximumFrames = 256});
    ASSERT_EQ(host.prepare(), AudioError::NoError);
    ASSERT_FALSE(plat::DenormalGuard::isActive());
    ASSERT_EQ(host.renderFrames(600, 256), AudioError::NoError);
    // 600 frames in blocks of at most 256 make calls of 256, 256 and 88.
    ASSERT_EQ(unit->calls.size(), 3u);
    for (const RecordedCall& call : unit->calls) EXPECT_TRUE(call.flushesDenormals);
    EXPECT_FALSE(plat::DenormalGuard::isActive());
}

TEST_F(OfflineHostTest, AnAllocatedUnitIsAllocatedAgainWithTheHostsFrameCount) {
    // The unit arrives already allocated for 128 frames, too few for this host. Preparing has to
    // replace that allocation, or the render of 1024 frames below would exceed the unit's limit.
    ASSERT_EQ(unit->setMaximumFramesToRender(128), AudioError::NoError);
    ASSERT_EQ(unit->allocateRenderResources(), AudioError::NoError);
    OfflineHost host(unit, {.maximumFrames = 1024});
    ASSERT_EQ(host.prepare(), AudioError::NoError);
    EXPECT_EQ(unit->renderFrameLimit(), 1024u);
    EXPECT_EQ(host.render(1024), AudioError::NoError);
}

TEST_F(OfflineHostTest, BadConfigurationsAreRefused) {
    // A case spoils one field and leaves the others at their defaults, so a refusal can be traced
    // to that field. Dividing 1.0 by 0.0 gives infinity.
    struct Case {
        const char* what;
        OfflineHost::Config config;
    } cases[] = {{"no rate", {.sampleRate = 0.0}},
                 {"rate not finite", {.sampleRate = 1.0 / 0.0}},
                 {"no channels", {.channels = 0}},
                 {"no frames", {.maximumFrames = 0}},
                 {"frames past the limit", {.maximumFrames = 8192}},
                 {"no tempo", {.tempo = 0.0}},
                 {"no beats in a measure", {.timeSignatureNumerator = 0.0}},
                 {"no note value", {.timeSignatureDenominator = 0}}};
    for (const Case& c : cases) {
        OfflineHost host(unit, c.config);
        EXPECT_EQ(host.prepare(), AudioError::InvalidArgument) << c.what;
        EXPECT_FALSE(unit->renderResourcesAllocated()) << c.what;
    }
    // Constructing a host without a unit is allowed; the error appears in prepare.
    OfflineHost noUnit(nullptr);
    EXPECT_EQ(noUnit.prepare(), AudioError::InvalidArgument);

    // Three channels pass the host's own checks, and it is the unit's bus that turns them down,
    // hence the different status.
    OfflineHost tooWide(unit, {.channels = 3});
    EXPECT_EQ(tooWide.prepare(), AudioError::FormatNotSupported) << "the unit's bus takes at most 2 channels";
}

TEST_F(OfflineHostTest, EventsAreCutIntoTheCallsThatHoldThemWithSampleAccurateOffsets) {
    OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), AudioError::NoError);
    // scheduled out of order; equal times keep the order they were added in
    host.scheduleMIDI(700, {0x90, 70, 100});
    // The second byte labels the message here, so the expected list below can name events by it.
    host.scheduleMIDI(0, {0x90, 1, 100});
    host.scheduleMIDI(255, {0x90, 2, 100});
    host.scheduleMIDI(256, {0x90, 3, 100});
    host.scheduleMIDI(255, {0x80, 4, 0});
    host.scheduleMIDI(999, {0x80, 5});
    host.scheduleMIDI(1000, {0x90, 6, 1});  // one past the end: stays pending
    EXPECT_EQ(host.pendingEventCount(), 7u);

    std::vector<plat::FrameCount> sizes;
    std::vector<EventSampleTime> starts;
    // The callback runs once for each block, with the block's length and start time. It reads the
    // block's last frame, so output that stopped short would be noticed.
    ASSERT_EQ(host.renderFrames(1000, 256,
                                [&](const plat::BufferList& out, plat::FrameCount n, EventSampleTime start) {
                                    sizes.push_back(n);
                                    starts.push_back(start);
                                    EXPECT_EQ(out.samples(0)[n - 1], 0.25f);
                                }),
              AudioError::NoError);
    EXPECT_EQ(sizes, (std::vector<plat::FrameCount>{256, 256, 256, 232}));
    EXPECT_EQ(starts, (std::vector<EventSampleTime>{0, 256, 512, 768}));
    ASSERT_EQ(unit->calls.size(), 4u);
    for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(unit->calls[c].sampleTime, static_cast<double>(starts[c]));

    // A block holds the times from its start up to, but not including, its end. Time 255 is the
    // last frame of call 0 and 256 is offset 0 of call 1; 700 lies in the call that starts at 512,
    // at offset 188, and 999 is 231 frames after 768.
    EXPECT_EQ(placedNotes(unit->calls),
              (std::vector<Placed>{{0, 0, 1}, {0, 255, 2}, {0, 255, 4}, {1, 0, 3}, {2, 188, 70}, {3, 231, 5}}));
    EXPECT_EQ(host.pendingEventCount(), 1u);
    EXPECT_EQ(host.sampleTime(), 1000);
    // The timeline now stands at 1000, so a call of a single frame is enough to deliver the event
    // that was left, at offset 0.
    ASSERT_EQ(host.render(1), AudioError::NoError);
    EXPECT_EQ(placedNotes({unit->calls.back()}), (std::vector<Placed>{{0, 0, 6}}));
}

TEST_F(OfflineHostTest, ParameterEventsAndLateEventsArePlacedToo) {
    OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), AudioError::NoError);
    host.scheduleParameter(100, RecordingAudioUnit::kGain, 0.5f);
    // The last argument is a ramp length in frames; with it the event arrives as a ramp, and
    // without it, as above, as a plain parameter change.
    host.scheduleParameter(120, RecordingAudioUnit::kCutoff, 880.0f, 64);
    ASSERT_EQ(host.render(128), AudioError::NoError);
    host.scheduleMIDI(10, {0x90, 9, 9});  // already passed
    ASSERT_EQ(host.render(128), AudioError::NoError);

    const auto& first = unit->calls[0].events;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].type, RenderEventType::Parameter);
    EXPECT_EQ(first[0].offset, 100);
    EXPECT_EQ(first[0].address, RecordingAudioUnit::kGain);
    EXPECT_EQ(first[0].value, 0.5f);
    EXPECT_EQ(first[1].type, RenderEventType::ParameterRamp);
    EXPECT_EQ(first[1].rampDuration, 64u);
    ASSERT_EQ(unit->calls[1].events.size(), 1u);
    EXPECT_EQ(unit->calls[1].events[0].offset, 0) << "a late event goes to the start of the next call";

    // An empty message and one of four bytes are both turned down through the return value; the
    // messages accepted in these tests have two or three bytes.
    EXPECT_FALSE(host.scheduleMIDI(0, {}));
    EXPECT_FALSE(host.scheduleMIDI(0, {0xF0, 1, 2, 0xF7}));
}

TEST_F(OfflineHostTest, ReportsTransportAndMusicalContext) {
    OfflineHost::Config config;
    config.tempo = 120.0;  // 22050 samples a beat at 44.1 kHz
    config.maximumFrames = 4096;
    OfflineHost host(unit, config);
    ASSERT_EQ(host.prepare(), AudioError::NoError);

    ASSERT_EQ(host.renderFrames(11025 + 11025, 4096), AudioError::NoError);  // 22050: six calls
    // This refers into the vector of recorded calls, which grows with further renders and may then
    // move its elements, so it is read before the next one.
    const RecordedCall& first = unit->calls.front();
    EXPECT_TRUE(first.hadTransport);
    // Playback is on from the start, and that initial state is not reported as a change.
    EXPECT_EQ(first.transportFlags, HostTransport::Moving);
    EXPECT_EQ(first.transportPosition, 0.0) << "playback starts at position 0";
    EXPECT_TRUE(first.hadMusicalContext);
    EXPECT_EQ(first.tempo, 120.0);
    EXPECT_EQ(first.beatPosition, 0.0);
    EXPECT_EQ(first.sampleOffsetToNextBeat, 0);

    host.setPlaying(false);
    ASSERT_EQ(host.render(1024), AudioError::NoError);
    ASSERT_EQ(host.render(1024), AudioError::NoError);
    // Two calls were rendered after the stop; the second from the end is the first of them and
    // carries the change flag.
    const RecordedCall& stopped = unit->calls[unit->calls.size() - 2];
    EXPECT_EQ(stopped.transportFlags, HostTransport::Changed) << "a stop is reported once as a change";
    EXPECT_EQ(stopped.transportPosition, 22050.0);
    EXPECT_DOUBLE_EQ(stopped.beatPosition, 1.0);
    EXPECT_EQ(unit->calls.back().transportFlags, 0u);
    EXPECT_EQ(unit->calls.back().transportPosition, 22050.0) << "a stopped transport stays where it is";
    EXPECT_EQ(unit->calls.back().sampleTime, 22050.0 + 1024.0) << "while the render timeline goes on";

    // The position is kept in samples, so the tempo set below alters the beat it stands for. 22050
    // * 5.5 is sample 121275; divided by 44100 samples a beat that is beat 2.75, and beat 3 at
    // sample 132300 is 11025 samples away.
    host.locate(22050.0 * 5.5);
    host.setPlaying(true);
    // Refused tempos report false and the next valid one simply takes effect.
    EXPECT_FALSE(host.setTempo(0.0));
    EXPECT_FALSE(host.setTempo(-1.0 / 0.0));
    EXPECT_TRUE(host.setTempo(60.0));
    // The extra flag is combined with those the host works out itself, as the expected value below
    // shows.
    host.setExtraTransportFlags(HostTransport::Recording);
    ASSERT_EQ(host.render(512), AudioError::NoError);
    const RecordedCall& moved = unit->calls.back();
    EXPECT_EQ(moved.transportFlags, HostTransport::Changed | HostTransport::Moving | HostTransport::Recording);
    EXPECT_DOUBLE_EQ(moved.beatPosition, 2.75) << "at 60 beats a minute a beat is 44100 samples";
    EXPECT_EQ(moved.tempo, 60.0);
    EXPECT_EQ(moved.sampleOffsetToNextBeat, 11025);
    EXPECT_EQ(moved.measureDownbeat, 0.0);
    host.locate(44100.0 * 9.5);
    ASSERT_EQ(host.render(512), AudioError::NoError);
    EXPECT_EQ(unit->calls.back().measureDownbeat, 8.0) << "beat 9.5 lies in the measure from beat 8";
    ASSERT_EQ(host.render(512), AudioError::NoError);
    // The second call after the jump starts where the first one ended, 512 samples on from 418950.
    EXPECT_EQ(unit->calls.back().transportPosition, 44100.0 * 9.5 + 512);
}

TEST_F(OfflineHostTest, WithoutHostBlocksTheUnitFindsNone) {
    // Switching off all three blocks must not keep the host from preparing or rendering; the unit
    // merely records that it found none.
    OfflineHost host(unit,
                     {.provideMusicalContext = false, .provideTransportState = false, .collectMIDIOutput = false});
    ASSERT_EQ(host.prepare(), AudioError::NoError);
    ASSERT_EQ(host.render(64), AudioError::NoError);
    EXPECT_FALSE(unit->calls[0].hadMusicalContext);
    EXPECT_FALSE(unit->calls[0].hadTransport);
    EXPECT_EQ(unit->midiOutputEventBlock(), nullptr);
}

TEST_F(OfflineHostTest, CollectsTheUnitsMIDIOutput) {
    OfflineHost::Config config;
    // The unit sends its three messages again in each render call. The four-byte one is dropped
    // every time, so two calls keep four messages and drop two. The third call has room for one
    // more, giving five kept and four dropped.
    config.midiOutputCapacity = 5;
    OfflineHost host(unit, config);
    ASSERT_EQ(host.prepare(), AudioError::NoError);
    unit->midiToSend = {{0x90, 60, 127}, {0xB2, 7, 100}, {0xF0, 1, 2, 0xF7}};
    ASSERT_EQ(host.render(300), AudioError::NoError);
    // Giving a send time turns the messages from immediate ones into timed ones; 450 falls within
    // the second call, which covers 300 to 599.
    unit->midiSendTime = 450;
    ASSERT_EQ(host.render(300), AudioError::NoError);

    const auto& out = host.midiOutput();
    ASSERT_EQ(out.size(), 4u);
    EXPECT_TRUE(out[0].immediate);
    EXPECT_EQ(out[0].sampleTime, 0);
    EXPECT_EQ(out[0].length, 3);
    EXPECT_EQ(out[0].bytes, (std::array<std::uint8_t, 3>{0x90, 60, 127}));
    EXPECT_EQ(out[1].bytes[0], 0xB2);
    EXPECT_FALSE(out[2].immediate);
    EXPECT_EQ(out[2].sampleTime, 450);
    EXPECT_EQ(host.droppedMIDIOutput(), 2u) << "messages past three bytes are counted, not kept";

    ASSERT_EQ(host.render(300), AudioError::NoError);
    EXPECT_EQ(host.midiOutput().size(), 5u);
    EXPECT_EQ(host.droppedMIDIOutput(), 4u) << "past the capacity messages are counted, not kept";
    host.clearMIDIOutput();
    EXPECT_TRUE(host.midiOutput().empty());
}

TEST_F(OfflineHostTest, OutputIsTheHostsMemoryOrTheUnitsOwn) {
    OfflineHost own(unit);
    ASSERT_EQ(own.prepare(), AudioError::NoError);
    ASSERT_EQ(own.render(128), AudioError::NoError);
    EXPECT_EQ(own.lastFrameCount(), 128u);
    EXPECT_EQ(own.output().size(), 2u);
    // The byte size follows the frames rendered, at 4 bytes a float, and not the maximum the host
    // was prepared for.
    EXPECT_EQ(own.output()[0].byteSize, 128u * 4);
    EXPECT_EQ(testing_signal::peak(own.channel(1), 128), 0.25f);

    auto other = std::make_shared<RecordingAudioUnit>();
    // Without memory from the host the unit supplies its own, and the host's channel pointers then
    // lead into the unit's bus buffer.
    OfflineHost lending(other, {.provideOutputMemory = false});
    ASSERT_EQ(lending.prepare(), AudioError::NoError);
    ASSERT_EQ(lending.render(64), AudioError::NoError);
    EXPECT_EQ(lending.channel(0), other->bus().pcmBuffer()->channelData(0)) << "the unit lent its bus memory";
    EXPECT_EQ(lending.channel(1), other->bus().pcmBuffer()->channelData(1));
    EXPECT_EQ(testing_signal::peak(lending.channel(0), 64), 0.25f);
    // Pointers left over from the first call would look like memory supplied by the host, so they
    // have to be cleared before this one.
    ASSERT_EQ(lending.render(64), AudioError::NoError);
    EXPECT_EQ(lending.channel(0), other->bus().pcmBuffer()->channelData(0)) << "each call starts without memory";
}

TEST_F(OfflineHostTest, AFailedCallKeepsTheTimelineAndItsEvents) {
    OfflineHost host(unit, {.maximumFrames = 256});
    ASSERT_EQ(host.prepare(), AudioError::NoError);
    host.scheduleMIDI(10, {0x90, 1, 1});
    // The refused call consumes nothing: time stays at 0 and the event at 10 waits for the next
    // call that succeeds.
    EXPECT_EQ(host.render(300), AudioError::TooManyFrames);
    EXPECT_EQ(host.sampleTime(), 0);
    EXPECT_EQ(host.pendingEventCount(), 1u);
    // Blocks of zero frames could never get through the 10 requested, so the size is refused
    // outright.
    EXPECT_EQ(host.renderFrames(10, 0), AudioError::InvalidArgument);
    ASSERT_EQ(host.render(256), AudioError::NoError);
    EXPECT_EQ(host.pendingEventCount(), 0u);
}

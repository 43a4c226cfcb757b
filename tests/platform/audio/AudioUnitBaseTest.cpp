/*
 * Drives the audio unit base class through a recording test unit: allocation and frame limits, bus
 * formats, saved state, scheduled MIDI, host callbacks and names. Most render tests go through the
 * fixture's renderCall, which points the output list at marked host memory, and then read what the
 * unit recorded. State tests build the stored byte records by hand and compare parameter values,
 * observer calls and the values that reached the implementor. Allocation comes first where a test
 * depends on the allocated limit; several tests render without it on purpose.
 */
#include "platform/audio/AudioUnitBase.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Diagnostics.h"
#include "tests/platform/audio/RecordingAudioUnit.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using audio_test::kTestDescription;
using audio_test::RecordingAudioUnit;
using plat::AudioFormat;
using plat::AudioStatus;
using plat::FixedBufferList;
using plat::FrameCount;
using plat::PlistData;
using plat::PlistDictionary;
using plat::PlistValue;
using plat::RenderTimestamp;
namespace AudioError = plat::AudioError;

namespace {

// Adds nothing to the base class, so it has no render block; it shows what the base answers by
// itself.
class BareUnit : public plat::AudioUnitBase {
public:
    using AudioUnitBase::AudioUnitBase;
};

class MonoOnlyUnit : public RecordingAudioUnit {
public:
    // Pairs of input and output channel counts: {0, 1} means no input and one output. The field is
    // public so that a test can change the answer between allocations.
    std::vector<std::int16_t> capabilities{0, 1};
    std::vector<std::int16_t> channelCapabilities() const override { return capabilities; }
};

void appendWord(PlistData& data, std::uint32_t word) {
    // The highest byte goes first, whatever the machine's byte order: 0x00000102 is appended as 00
    // 00 01 02.
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(word >> shift));
}

// One record of stored parameter values: scope, element, count, then address and value pairs.
PlistData record(std::uint32_t scope, std::uint32_t element,
                 std::initializer_list<std::pair<std::uint32_t, float>> values) {
    // A record takes 12 header bytes plus 8 for each value. With one value, address 1 and 0.5, it
    // is 20 bytes long and ends in 00 00 00 01 3F 00 00 00, since the float is stored by its bit
    // pattern.
    PlistData data;
    appendWord(data, scope);
    appendWord(data, element);
    appendWord(data, static_cast<std::uint32_t>(values.size()));
    for (const auto& [address, value] : values) {
        appendWord(data, address);
        appendWord(data, std::bit_cast<std::uint32_t>(value));
    }
    return data;
}

// Holds one stereo test unit together with the host memory it renders into. The unit is not
// allocated here, because several tests check what happens before that.
class AudioUnitBaseTest : public ::testing::Test {
protected:
    AudioStatus renderCall(FrameCount frames, double sampleTime = 0.0, std::int64_t bus = 0,
                           const plat::RenderEvent* events = nullptr) {
        plat::RenderActionFlags flags = 0;
        // The list is rebuilt for every call, so changes a render makes to sizes or pointers do
        // not carry over into the next one.
        for (unsigned c = 0; c < 2; ++c) out[c] = {1, frames * 4, host[c].data()};
        return unit->render(flags, RenderTimestamp::atSample(sampleTime), frames, bus, out, events);
    }
    plat::Parameter& param(plat::ParameterAddress address) {
        // The lookup result is dereferenced unchecked, so the address must be one that the test
        // unit's tree contains.
        return *unit->parameterTree()->parameterWithAddress(address);
    }

    std::shared_ptr<RecordingAudioUnit> unit = std::make_shared<RecordingAudioUnit>();
    // -1.0 marks samples no render has written. 8192 of them leave room even for calls that go
    // past the 1024-frame limit, so a failed refusal would show as a wrong status and not as a
    // write out of bounds.
    std::vector<std::vector<float>> host = {std::vector<float>(8192, -1.0f), std::vector<float>(8192, -1.0f)};
    FixedBufferList<2> out;
};

}  // namespace

TEST_F(AudioUnitBaseTest, RenderResourcesFollowAllocationAndDeallocation) {
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_EQ(unit->maximumFramesToRender(), 1024u);

    ASSERT_EQ(unit->allocateRenderResources(), AudioError::NoError);
    EXPECT_TRUE(unit->renderResourcesAllocated());
    EXPECT_EQ(unit->allocations, 1);

    // The second allocation succeeds but runs the teardown first, so a subclass sees its allocate
    // and deallocate hooks in matched pairs.
    ASSERT_EQ(unit->allocateRenderResources(), AudioError::NoError);
    EXPECT_EQ(unit->deallocations, 1) << "allocating again first deallocates";
    EXPECT_EQ(unit->allocations, 2);

    unit->deallocateRenderResources();
    unit->deallocateRenderResources();
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_EQ(unit->deallocations, 2) << "deallocating an unallocated unit does nothing";

    // The deallocation before this brought the unit to a known state, so the flag checked below
    // can only reflect the failed attempt.
    unit->allocationResult = AudioError::FailedInitialization;
    EXPECT_EQ(unit->allocateRenderResources(), AudioError::FailedInitialization);
    EXPECT_FALSE(unit->renderResourcesAllocated()) << "a refusing subclass leaves the unit unallocated";
}

// The rows run in order on one unit, so the last column carries over: after 4096 is accepted, the
// refused 4097 must leave 4096 in place. Both ends of the range, 1 and 4096, are accepted.
TEST_F(AudioUnitBaseTest, MaximumFramesRefusesBadCountsAndKeepsTheOldOne) {
    struct Case {
        FrameCount frames;
        AudioStatus status;
        FrameCount after;
    } cases[] = {{256, AudioError::NoError, 256},   {0, AudioError::InvalidPropertyValue, 256},
                 {4096, AudioError::NoError, 4096}, {4097, AudioError::InvalidPropertyValue, 4096},
                 {1, AudioError::NoError, 1},       {UINT32_MAX, AudioError::InvalidPropertyValue, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(unit->setMaximumFramesToRender(c.frames), c.status) << c.frames;
        EXPECT_EQ(unit->maximumFramesToRender(), c.after) << c.frames;
    }
}

TEST_F(AudioUnitBaseTest, NewMaximumFramesTakeEffectAtTheNextAllocation) {
    ASSERT_EQ(unit->allocateRenderResources(), AudioError::NoError);
    ASSERT_EQ(unit->setMaximumFramesToRender(256), AudioError::NoError);
    EXPECT_EQ(unit->maximumFramesToRender(), 256u);
    // Two numbers are kept apart: the maximum that was asked for, now 256, and the limit in force,
    // which stays at the 1024 of the allocation. Buffers sized at allocation would otherwise no
    // longer match the limit.
    EXPECT_EQ(unit->renderFrameLimit(), 1024u);
    EXPECT_EQ(renderCall(1024), AudioError::NoError) << "the allocated limit still holds";
    EXPECT_EQ(renderCall(1025), AudioError::TooManyFrames);

    unit->deallocateRenderResources();
    ASSERT_EQ(unit->allocateRenderResources(), AudioError::NoError);
    // The subclass already sees the new maximum inside its allocation hook, so it can size its own
    // memory from it.
    EXPECT_EQ(unit->framesAtAllocation, 256u);
    EXPECT_EQ(renderCall(256), AudioError::NoError);
    EXPECT_EQ(renderCall(257), AudioError::TooManyFrames);
}

TEST_F(AudioUnitBaseTest, RefusedRenderCallsTouchNothing) {
    ASSERT_EQ(unit->allocateRenderResources(), AudioError::NoError);
    // The unit has one output bus, number 0, so both 1 and -1 are outside; the signed type lets
    // the negative number reach the check.
    struct Case {
        FrameCount frames;
        std::int64_t bus;
        AudioStatus status;
    } cases[] = {{1025, 0, AudioError::TooManyFrames},
                 {64, 1, AudioError::InvalidElement},
                 {64, -1, AudioError::InvalidElement}};
    for (const Case& c : cases) {
        EXPECT_EQ(renderCall(c.frames, 0.0, c.bus), c.status);
        EXPECT_TRUE(unit->calls.empty()) << "the render block was not called";
        EXPECT_EQ(host[0][0], -1.0f);
    }
    // An accepted call must overwrite the marker, which proves that the checks above could have
    // failed. Exactly 64 frames are written: index 63 holds the test unit's 0.25 and index 64 is
    // still -1.0.
    EXPECT_EQ(renderCall(64), AudioError::NoError);
    ASSERT_EQ(unit->calls.size(), 1u);
    EXPECT_EQ(host[0][63], 0.25f);
    EXPECT_EQ(host[0][64], -1.0f);
}

TEST_F(AudioUnitBaseTest, UnallocatedCallsStillReachTheRenderBlock) {
    // A unit decides itself what an unallocated call does; the base only checks the limits.
    EXPECT_EQ(renderCall(512, 1000.0), AudioError::NoError);
    ASSERT_EQ(unit->calls.size(), 1u);
    EXPECT_EQ(unit->calls[0].sampleTime, 1000.0);
    EXPECT_EQ(renderCall(1025), AudioError::TooManyFrames) << "the set maximum is the limit while unallocated";

    // The frame count and the bus are valid here, so the refusal comes from the absent render
    // block alone.
    auto bare = std::make_shared<BareUnit>(kTestDescription);
    plat::RenderActionFlags flags = 0;
    EXPECT_EQ(bare->render(flags, RenderTimestamp::atSample(0), 64, 0, out), AudioError::Uninitialized)
        << "a unit without a render block cannot render";
}

TEST_F(AudioUnitBaseTest, OutputFormatsChangeOnlyWhileUnallocated) {
    EXPECT_EQ(unit->setOutputBusFormat(0, AudioFormat(48000.0, 1)), AudioError::NoError);
    EXPECT_EQ(unit->bus().format(), AudioFormat(48000.0, 1));
    // The test unit's bus takes at most two channels. The refusals in this group differ by cause:
    // an unusable format gives FormatNotSupported, an unknown bus gives InvalidElement.
    EXPECT_EQ(unit->setOutputBusFormat(0, AudioFormat(48000.0, 3)), AudioError::FormatNotSupported);
    EXPECT_EQ(unit->setOutputBusFormat(0, AudioFormat(0.0, 2)), AudioError::FormatNotSupported);
    EXPECT_EQ(unit->setOutputBusFormat(1, AudioFormat(48000.0, 2)), AudioError::InvalidElement);
    ASSERT_EQ(unit->allocateRenderResources(), AudioError::NoError);
    // This format would be accepted on an unallocated unit, so the status shows that allocation is
    // what blocks it; the mono format set earlier stays.
    EXPECT_EQ(unit->setOutputBusFormat(0, AudioFormat(44100.0, 2)), AudioError::CannotDoInCurrentContext);
    EXPECT_EQ(unit->bus().format(), AudioFormat(48000.0, 1));
}

TEST_F(AudioUnitBaseTest, AllocationChecksChannelCapabilities) {
    auto mono = std::make_shared<MonoOnlyUnit>();
    EXPECT_EQ(mono->allocateRenderResources(), AudioError::FormatNotSupported) << "stereo bus, mono-only unit";
    EXPECT_FALSE(mono->renderResourcesAllocated());
    // Two pairs now: {0, 1} still does not match the stereo bus, but {0, -1} does. One matching
    // pair is enough.
    mono->capabilities = {0, 1, 0, -1};
    EXPECT_EQ(mono->allocateRenderResources(), AudioError::NoError) << "-1 takes any count";
    // The bus format can change only while unallocated, so the unit must be released before it is
    // switched to mono.
    mono->deallocateRenderResources();
    mono->capabilities = {0, 1};
    ASSERT_EQ(mono->setOutputBusFormat(0, AudioFormat(44100.0, 1)), AudioError::NoError);
    EXPECT_EQ(mono->allocateRenderResources(), AudioError::NoError);
}

TEST_F(AudioUnitBaseTest, AnswersTheDefaultCapabilities) {
    EXPECT_FALSE(unit->supportsMPE());
    EXPECT_EQ(unit->virtualMIDICableCount(), 0);
    EXPECT_TRUE(unit->midiOutputNames().empty());
    EXPECT_TRUE(unit->channelCapabilities().empty());
    EXPECT_TRUE(unit->inputBusses().empty());
    EXPECT_EQ(unit->outputBusses().count(), 1u);
    // Bypass starts off and simply keeps what the host sets.
    EXPECT_FALSE(unit->shouldBypassEffect());
    unit->setShouldBypassEffect(true);
    EXPECT_TRUE(unit->shouldBypassEffect());

    struct Case {
        const char* type;
        bool musicDeviceOrEffect;
    } cases[] = {{"aumu", true}, {"aumf", true}, {"aufx", true}, {"aumi", false}, {"auou", false}};
    for (const Case& c : cases) {
        // The answer depends on the type code in the description alone: the other fields are the
        // same for each row.
        BareUnit u({plat::fourCharCode(c.type), 1, 1, 0, 0});
        EXPECT_EQ(u.isMusicDeviceOrEffect(), c.musicDeviceOrEffect) << c.type;
    }
}

TEST_F(AudioUnitBaseTest, KeepsTheCurrentPreset) {
    EXPECT_EQ(unit->currentPreset(), std::nullopt);
    // A preset with a negative number is one of the user's own. Making it current does not enter
    // it into the factory or user lists, which stay empty below.
    unit->setCurrentPreset(plat::AudioUnitPreset{"[USER]_LD_Wide", -1});
    EXPECT_EQ(unit->currentPreset(), (plat::AudioUnitPreset{"[USER]_LD_Wide", -1}));
    EXPECT_TRUE(unit->factoryPresets().empty());
    EXPECT_TRUE(unit->userPresets().empty());
    EXPECT_FALSE(unit->supportsUserPresets());
}

TEST_F(AudioUnitBaseTest, FullStateCarriesTheComponentAndEveryStoredValue) {
    param(RecordingAudioUnit::kGain).setValue(0.5f);
    param(RecordingAudioUnit::kMode).setValue(2.0f);
    param(RecordingAudioUnit::kCutoff).setValue(880.0f);
    // The meter gets a value of its own, so its absence from the record below cannot be put down
    // to an unset parameter.
    param(RecordingAudioUnit::kMeter).setValue(0.7f);

    const PlistDictionary state = unit->fullState();
    // The number is written out as the bytes of the letters aumu, 61 75 6D 75, so this line does
    // not lean on fourCharCode as the next two do.
    EXPECT_EQ(state.get("type").asInteger(), 0x61756D75);
    EXPECT_EQ(state.get("subtype").asInteger(), plat::fourCharCode("tsty"));
    EXPECT_EQ(state.get("manufacturer").asInteger(), plat::fourCharCode("Tstm"));
    EXPECT_EQ(state.get("version").asInteger(), 0);
    EXPECT_EQ(state.get("name").asString(), "Untitled");
    const auto data = state.get("data").asData();
    ASSERT_TRUE(data);
    // One record for scope 0 and element 0, with addresses in rising order: 12 header bytes and
    // three values of 8 bytes make 36.
    const PlistData expected = record(0, 0, {{1, 0.5f}, {2, 2.0f}, {10, 880.0f}});
    EXPECT_EQ(PlistData(data->begin(), data->end()), expected) << "the meter is omitted from presets";

    unit->setCurrentPreset(plat::AudioUnitPreset{"Bright Lead", 3});
    EXPECT_EQ(unit->fullState().get("name").asString(), "Bright Lead");
    // Saving for a document carries the same content as saving a preset.
    EXPECT_EQ(unit->fullStateForDocument(), unit->fullState());
}

TEST_F(AudioUnitBaseTest, RestoringAStateSetsEveryValueThroughTheTree) {
    param(RecordingAudioUnit::kGain).setValue(0.5f);
    param(RecordingAudioUnit::kMode).setValue(2.0f);
    param(RecordingAudioUnit::kCutoff).setValue(880.0f);
    // Through an XML property list and back, as a preset file would carry it.
    const auto written = plat::PropertyList::write(PlistValue(unit->fullState()));
    ASSERT_TRUE(written) << written.errorMessage();
    const auto read = plat::PropertyList::read(std::span<const std::uint8_t>(written.bytes));
    ASSERT_TRUE(read) << read.errorMessage();

    // Every value is moved away from the saved one first; otherwise a restore that did nothing
    // would pass.
    param(RecordingAudioUnit::kGain).setValue(0.1f);
    param(RecordingAudioUnit::kMode).setValue(0.0f);
    param(RecordingAudioUnit::kCutoff).setValue(100.0f);
    param(RecordingAudioUnit::kMeter).setValue(0.9f);
    // The setValue calls above also reach the implementor, so the map is emptied to leave only
    // what the restore sends.
    unit->dspValues.clear();
    std::vector<plat::ParameterAddress> heard;
    auto token = unit->parameterTree()->addParameterObserver(
        [&](plat::ParameterAddress a, plat::ParameterValue) { heard.push_back(a); });

    const plat::FullStateResult result = unit->setFullState(*read.value.asDictionary());
    ASSERT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(param(RecordingAudioUnit::kGain).value(), 0.5f);
    EXPECT_EQ(param(RecordingAudioUnit::kMode).value(), 2.0f);
    EXPECT_EQ(param(RecordingAudioUnit::kCutoff).value(), 880.0f);
    EXPECT_EQ(param(RecordingAudioUnit::kMeter).value(), 0.9f) << "a value the state lacks is left alone";
    EXPECT_EQ(unit->dspValues,
              (std::map<plat::ParameterAddress, plat::ParameterValue>{{1, 0.5f}, {2, 2.0f}, {10, 880.0f}}))
        << "every restored value reached the implementor";
    // Observers hear each restored parameter once, in the order of the record, and hear nothing
    // about the meter.
    EXPECT_EQ(heard, (std::vector<plat::ParameterAddress>{1, 2, 10}));
}

TEST_F(AudioUnitBaseTest, RestoreSkipsWhatItDoesNotKnowAndToleratesMissingEntries) {
    // Three records are joined into one block of 28 + 20 + 20 = 68 bytes. The reader must step
    // over the unknown address 999 and the foreign records by their counts, not stop at them.
    PlistData data = record(0, 0, {{1, 0.75f}, {999, 5.0f}});
    const PlistData otherScope = record(1, 0, {{2, 1.0f}});
    const PlistData otherElement = record(0, 3, {{10, 50.0f}});
    data.insert(data.end(), otherScope.begin(), otherScope.end());
    data.insert(data.end(), otherElement.begin(), otherElement.end());
    param(RecordingAudioUnit::kMode).setValue(1.0f);
    param(RecordingAudioUnit::kCutoff).setValue(440.0f);

    // A key the base class does not know is ignored, so states written with additional entries can
    // still be loaded.
    EXPECT_TRUE(unit->setFullState(PlistDictionary{{"data", data}, {"modMatrixDict", PlistDictionary{}}}).ok());
    EXPECT_EQ(param(RecordingAudioUnit::kGain).value(), 0.75f);
    EXPECT_EQ(param(RecordingAudioUnit::kMode).value(), 1.0f) << "values of another scope are not ours";
    EXPECT_EQ(param(RecordingAudioUnit::kCutoff).value(), 440.0f) << "values of another element are not ours";

    EXPECT_TRUE(unit->setFullState(PlistDictionary{}).ok()) << "an empty state changes nothing and is no error";
    EXPECT_EQ(param(RecordingAudioUnit::kGain).value(), 0.75f);
    EXPECT_TRUE(unit->setFullState(PlistDictionary{{"data", PlistData{}}}).ok());
}

TEST_F(AudioUnitBaseTest, RestoredValuesAreLimitedToTheirParametersRanges) {
    // "gain" 1000 once rendered at +60 dB, 3.4e38 at about 1e38 a sample.
    const PlistData data = record(0, 0, {{1, 1000.0f}, {2, -3.4e38f}, {10, 3.4e38f}});
    ASSERT_TRUE(unit->setFullState(PlistDictionary{{"data", data}}).ok());
    // Gain is cut to its upper end, mode raised to its lower end and cutoff cut to 20000, so both
    // directions are covered.
    EXPECT_EQ(param(RecordingAudioUnit::kGain).value(), 1.0f);
    EXPECT_EQ(param(RecordingAudioUnit::kMode).value(), 0.0f);
    EXPECT_EQ(param(RecordingAudioUnit::kCutoff).value(), 20000.0f);
    // The implementor must get the limited value too; limiting only the stored parameter would let
    // the raw number through to the sound.
    EXPECT_EQ(unit->dspValues[1], 1.0f);
    EXPECT_EQ(unit->dspValues[10], 20000.0f);
}

TEST_F(AudioUnitBaseTest, BadStatesAreRefusedWholeAndChangeNothing) {
    param(RecordingAudioUnit::kGain).setValue(0.2f);
    const PlistData good = record(0, 0, {{1, 0.9f}});
    PlistData truncated = good;
    // One byte short: the header promises a value of 8 bytes, but 7 are left.
    truncated.pop_back();
    PlistData shortHeader = record(0, 0, {});
    shortHeader.resize(8);
    PlistData tooMany = record(0, 0, {{1, 0.9f}});
    // Byte 11 is the lowest byte of the count, which fills bytes 8 to 11. A count of 2 needs 28
    // bytes and the record has 20.
    tooMany[11] = 2;  // claims two values, holds one

    // The identity rows carry valid data with gain 0.9, so the test would notice if values were
    // applied before the type, subtype, manufacturer and version had been compared.
    struct Case {
        const char* what;
        PlistDictionary state;
    } cases[] = {
        {"another manufacturer", {{"manufacturer", plat::fourCharCode("Othr")}, {"data", good}}},
        {"another subtype", {{"subtype", plat::fourCharCode("tsry")}, {"data", good}}},
        {"another type", {{"type", plat::fourCharCode("aufx")}, {"data", good}}},
        {"type as text", {{"type", "aumu"}, {"data", good}}},
        {"another version", {{"version", 1}, {"data", good}}},
        {"data as text", {{"data", "values"}}},
        {"truncated value", {{"data", truncated}}},
        {"truncated header", {{"data", shortHeader}}},
        {"count past the end", {{"data", tooMany}}},
        {"a huge text as data", {{"data", std::string(10000, 'x')}}},
        {"a huge text as version", {{"version", std::string(10000, 'x')}}},
    };
    for (const Case& c : cases) {
        const plat::FullStateResult result = unit->setFullState(c.state);
        EXPECT_EQ(result.status, AudioError::InvalidPropertyValue) << c.what;
        EXPECT_FALSE(result.reason.empty()) << c.what;
        // The reason may quote the wrong value, but 10000 characters of text must not end up in
        // it.
        EXPECT_LT(result.reason.size(), 160u) << c.what << ": a wrong value is shown cut";
        EXPECT_EQ(param(RecordingAudioUnit::kGain).value(), 0.2f) << c.what;
    }
    // The same data with matching identity entries is accepted, which shows that the refusals came
    // from the identity and not from the record.
    EXPECT_TRUE(unit->setFullState(PlistDictionary{{"manufacturer", plat::fourCharCode("Tstm")},
                                                   {"type", plat::fourCharCode("aumu")},
                                                   {"version", 0},
                                                   {"data", good}})
                    .ok());
    EXPECT_EQ(param(RecordingAudioUnit::kGain).value(), 0.9f);
}

TEST_F(AudioUnitBaseTest, ValuesThatAreNotFiniteAreSkippedAndTheRestApplied) {
    plat::Diagnostics::drain();  // what earlier tests posted is not this test's
    std::vector<std::string> messages;
    // The sink refers to the local vector, so it has to be removed before the test returns.
    plat::Diagnostics::setSink([&messages](const std::string& text) { messages.push_back(text); });
    param(RecordingAudioUnit::kGain).setValue(0.2f);
    const float inf = std::numeric_limits<float>::infinity();
    // One address appears three times. NaN first and minus infinity last show that a bad value
    // neither stops the ones after it nor undoes an earlier good one; the two skipped values give
    // two messages.
    const plat::FullStateResult result = unit->setFullState(
        PlistDictionary{{"data", record(0, 0,
                                        {{RecordingAudioUnit::kGain, std::numeric_limits<float>::quiet_NaN()},
                                         {RecordingAudioUnit::kGain, 0.9f},
                                         {RecordingAudioUnit::kGain, -inf}})}});
    // Posted messages reach the sink when drained, so this must come before the sink is removed.
    plat::Diagnostics::drain();
    plat::Diagnostics::setSink({});
    EXPECT_TRUE(result.ok()) << result.reason;
    EXPECT_EQ(param(RecordingAudioUnit::kGain).value(), 0.9f) << "the finite value lands, the others are skipped";
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("not finite"), std::string::npos) << messages[0];
}

TEST_F(AudioUnitBaseTest, ScheduledMIDIArrivesAheadOfTheHostEventsOfItsCall) {
    ASSERT_EQ(unit->allocateRenderResources(), AudioError::NoError);
    const std::uint8_t noteOn[] = {0x90, 60, 100};
    const std::uint8_t noteOff[] = {0x80, 60};
    const std::uint8_t cc[] = {0xB0, 1, 64};
    // Three kinds of time are queued ahead of the first call at 1000: immediate, still to come at
    // 2000, and already past at 100. The future one is queued in the middle, so it must not hold
    // up the one behind it.
    ASSERT_EQ(unit->scheduleMIDIEvent(plat::kEventSampleTimeImmediate, 0, noteOn), AudioError::NoError);
    ASSERT_EQ(unit->scheduleMIDIEvent(2000, 1, cc), AudioError::NoError);
    ASSERT_EQ(unit->scheduleMIDIEvent(100, 0, noteOff), AudioError::NoError);

    plat::RenderEvent hostEvent{};
    // Time 1010 in a call that starts at 1000 gives the offset of 10 expected below.
    hostEvent.parameter = {nullptr, 1010, plat::RenderEventType::Parameter, 0, 1, 0.5f};
    ASSERT_EQ(renderCall(512, 1000.0, 0, &hostEvent), AudioError::NoError);
    // Calls of 512 frames starting at 1000 and 1512 cover up to 1511 and 2023, so the event for
    // 2000 belongs to the second.
    ASSERT_EQ(renderCall(512, 1512.0), AudioError::NoError);
    ASSERT_EQ(renderCall(512, 2024.0), AudioError::NoError);

    ASSERT_EQ(unit->calls.size(), 3u);
    const auto& first = unit->calls[0].events;
    ASSERT_EQ(first.size(), 3u);
    EXPECT_EQ(first[0].bytes, (std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(first[1].bytes, (std::vector<std::uint8_t>{0x80, 60})) << "a time already passed comes at once";
    EXPECT_EQ(first[0].offset, 0);
    EXPECT_EQ(first[1].offset, 0);
    EXPECT_EQ(first[2].type, plat::RenderEventType::Parameter);
    EXPECT_EQ(first[2].offset, 10) << "host events keep their own times";

    const auto& second = unit->calls[1].events;
    ASSERT_EQ(second.size(), 1u) << "time 2000 falls into the call at 1512";
    EXPECT_EQ(second[0].bytes, (std::vector<std::uint8_t>{0xB0, 1, 64}));
    // The event is stamped with the start of its call, 1512, and not with the 2000 it was
    // scheduled for: timing is as fine as one render call.
    EXPECT_EQ(second[0].sampleTime, 1512);
    // The third call gets nothing, so a delivered message is not sent again.
    EXPECT_TRUE(unit->calls[2].events.empty());
}

TEST_F(AudioUnitBaseTest, SchedulingRefusesBadMessagesAndAFullQueue) {
    // A message holds one to three bytes; the empty one and this four-byte one are refused before
    // they take a place in the queue.
    const std::uint8_t four[] = {0xF0, 1, 2, 0xF7};
    EXPECT_EQ(unit->scheduleMIDIEvent(0, 0, {}), AudioError::InvalidArgument);
    EXPECT_EQ(unit->scheduleMIDIEvent(0, 0, four), AudioError::InvalidArgument);
    const std::uint8_t clock[] = {0xF8};
    // Fills the queue to its exact capacity, so the refusal that follows is for the first message
    // too many.
    for (std::size_t i = 0; i < plat::AudioUnitBase::kScheduledMIDICapacity; ++i)
        ASSERT_EQ(unit->scheduleMIDIEvent(0, 0, clock), AudioError::NoError) << i;
    EXPECT_EQ(unit->scheduleMIDIEvent(0, 0, clock), AudioError::CannotDoInCurrentContext);

    unit->recording = false;
    // The unit is unallocated here, and the render call still takes the waiting messages out.
    ASSERT_EQ(renderCall(64), AudioError::NoError);
    EXPECT_EQ(unit->scheduleMIDIEvent(0, 0, clock), AudioError::NoError) << "a render call empties the queue";
}

TEST_F(AudioUnitBaseTest, TheScheduleBlockHoldsTheUnitWeakly) {
    const plat::ScheduleMIDIEventBlock block = unit->scheduleMIDIEventBlock();
    const std::uint8_t noteOn[] = {0x90, 64, 90};
    EXPECT_EQ(block(plat::kEventSampleTimeImmediate, 0, 3, noteOn), AudioError::NoError);
    // Unlike the span taken by scheduleMIDIEvent, the block gets a bare pointer and a length, so
    // it must refuse a null pointer and a zero length itself.
    EXPECT_EQ(block(plat::kEventSampleTimeImmediate, 0, 3, nullptr), AudioError::InvalidArgument);
    EXPECT_EQ(block(plat::kEventSampleTimeImmediate, 0, 0, noteOn), AudioError::InvalidArgument);
    ASSERT_EQ(renderCall(64), AudioError::NoError);
    // Of the three messages sent, the two refused ones left nothing in the queue.
    ASSERT_EQ(unit->calls[0].events.size(), 1u);

    // This drops the fixture's reference, the last one. The block must notice that the unit is
    // gone and answer with a status, since a host may keep the block longer than the unit.
    unit.reset();
    EXPECT_EQ(block(plat::kEventSampleTimeImmediate, 0, 3, noteOn), AudioError::Uninitialized)
        << "a block that outlives its unit refuses";
}

TEST_F(AudioUnitBaseTest, RenderCallsAllocateNothing) {
    ASSERT_EQ(unit->allocateRenderResources(), AudioError::NoError);
    // Recording is off so that the test unit's own bookkeeping does not show up in the count.
    unit->recording = false;
    ASSERT_EQ(renderCall(256), AudioError::NoError);  // warm
    const std::uint8_t noteOn[] = {0x90, 60, 100};
    unit->scheduleMIDIEvent(plat::kEventSampleTimeImmediate, 0, noteOn);
    // The calls below end at sample 2048, so this message stays queued throughout and the path for
    // waiting events is counted too. The immediate one above covers delivery.
    unit->scheduleMIDIEvent(100000, 0, noteOn);
    plat::RenderEvent hostEvent{};
    hostEvent.parameter = {nullptr, 0, plat::RenderEventType::Parameter, 0, 1, 0.5f};

    testing_alloc::AllocationScope scope;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(renderCall(256, 256.0 * i, 0, &hostEvent), AudioError::NoError);
    EXPECT_EQ(scope.count(), 0u);
}

TEST_F(AudioUnitBaseTest, HostBlocksCanBeReplacedWhileTheRenderThreadCallsThem) {
    EXPECT_EQ(unit->musicalContextBlock(), nullptr);
    unit->setTransportStateBlock([](plat::HostTransportFlags* f, double* p, double*, double*) {
        *f = plat::HostTransport::Moving;
        *p = 64.0;
        return true;
    });
    ASSERT_NE(unit->transportStateBlock(), nullptr);
    plat::HostTransportFlags flags = 0;
    double position = 0.0;
    EXPECT_TRUE((*unit->transportStateBlock())(&flags, &position, nullptr, nullptr));
    EXPECT_EQ(flags, plat::HostTransport::Moving);
    EXPECT_EQ(position, 64.0);
    // Setting an empty function makes the getter return null, not a pointer to an empty function,
    // so a caller needs just the one check.
    unit->setTransportStateBlock({});
    EXPECT_EQ(unit->transportStateBlock(), nullptr);

    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::thread render([&] {
        while (!stop.load()) {
            // The pointer is fetched once and used for both the test and the call. Fetching it
            // again could give null, because the main thread clears the block in between.
            if (const plat::MusicalContextBlock* b = unit->musicalContextBlock()) {
                double tempo = 0.0;
                if ((*b)(&tempo, nullptr, nullptr, nullptr, nullptr, nullptr) && tempo > 0.0) calls.fetch_add(1);
            }
        }
    });
    for (int i = 0; i < 300; ++i) {
        const double bpm = 60.0 + i;
        // The tempo is captured by value, since the block outlives the loop pass that made it. It
        // runs from 60 to 359, so the reader's check for a tempo above zero holds for every block.
        unit->setMusicalContextBlock([bpm](double* tempo, double*, std::int64_t*, double*, std::int64_t*, double*) {
            if (tempo) *tempo = bpm;
            return true;
        });
        // Every tenth pass clears the block, so the reader meets null as well. The last pass, 299,
        // does not clear it, so a block stays installed and the wait for a first counted call
        // below can end.
        if (i % 10 == 0) unit->setMusicalContextBlock({});
        std::this_thread::yield();
    }
    while (calls.load() == 0) std::this_thread::yield();
    // The flag must be set before the join, or the render loop would not finish; the join in turn
    // keeps the locals the thread uses alive until it is done.
    stop.store(true);
    render.join();
    EXPECT_GT(calls.load(), 0);
}

TEST_F(AudioUnitBaseTest, NamesComeFromTheRegistration) {
    EXPECT_EQ(unit->componentName(), "");
    // The registered name is split at the colon: the part before it is the manufacturer, the part
    // after it, without the space, is the unit's name and short name.
    unit->setComponentRegistration("Halvarn: Local Tessaryn", 7);
    EXPECT_EQ(unit->componentName(), "Halvarn: Local Tessaryn");
    EXPECT_EQ(unit->audioUnitName(), "Local Tessaryn");
    EXPECT_EQ(unit->audioUnitShortName(), "Local Tessaryn");
    EXPECT_EQ(unit->manufacturerName(), "Halvarn");
    EXPECT_EQ(unit->componentVersion(), 7u);
    // With no colon the whole text is the unit's name and the manufacturer is empty; nothing of
    // the earlier registration remains.
    unit->setComponentRegistration("Plain", 0);
    EXPECT_EQ(unit->audioUnitName(), "Plain");
    EXPECT_EQ(unit->manufacturerName(), "");
}

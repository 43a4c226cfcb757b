// The product-neutral unit: app-group identifier and defaults, parameter groups from DSP records,
// raw MIDI output and the monitor path, and what the render thread hands to the main thread.
#include "audiounit/QXAudioUnit.h"

#include "audiounit/QXMidiMapper.h"

#include "engine/core/QXDSPParameter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/audiounit/UnitTestSupport.h"
#include "platform/alloc/CountingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using unit_test::RecordingDelegate;

// The one component description the units in these tests are built with. "aumu" is the Audio Unit
// type code for a music instrument.
constexpr plat::ComponentDescription kDescription{plat::fourCharCode("aumu"), plat::fourCharCode("test"),
                                                  plat::fourCharCode("Hlvr"), 0, 0};

// Records what reaches the main thread.
class ProbeUnit : public QXAudioUnit {
public:
    using QXAudioUnit::QXAudioUnit;
    using QXAudioUnit::asyncOnMain;

    // Records a copy before calling the base handler, so a test sees the event and its usual
    // effects still follow. The "trigger 62" line expected in the delegate's log further down
    // depends on that second call.
    void handleMainThreadEvent(const MainThreadEvent& event) override {
        handled.push_back(event);
        QXAudioUnit::handleMainThreadEvent(event);
    }
    // Kept in order of arrival. It stays empty until the test runs the main queue, which is how
    // the tests tell posting from handling.
    std::vector<MainThreadEvent> handled;
};

// Builds a record the way a DSP kernel would describe a parameter. The unit and flags are fixed
// here so that the group test can check that both come through unchanged.
QXDSPParameter dspParameter(const char* identifier, int address, float minimum, float maximum,
                            std::vector<std::string> names, float value) {
    QXDSPParameter p;
    p.identifier = identifier;
    p.name = std::string("Name ") + identifier;
    p.address = address;
    p.minimum = minimum;
    p.maximum = maximum;
    p.valueNames = std::move(names);
    p.unit = plat::ParameterUnit::Indexed;
    p.flags = 0xC2000000u;
    // Assigning a float sets the record's current value and leaves the fields filled above as they
    // are. The group test reads back both the value and those fields.
    p = value;
    return p;
}

class QXAudioUnitTest : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so the environment stands before the test
    // body starts and outlives the units declared in it.
    unit_test::UnitEnvironment env;
};

// Needs no fixture because the function is static and works on the strings alone. The expected
// results fit one rule: "com.maker.com.product" turns into "group.maker.group.product" and keeps
// three components, "group.maker.group". A team identifier then takes the place of the leading
// "group", provided there is a third component.
TEST(QXAudioUnitIdentifier, AppGroupIdentifierForms) {
    const std::string team = "TEAMID";
    struct Case {
        const char* bundle;
        const char* plain;
        const char* catalyst;
    };
    const Case cases[] = {
        {"com.maker.product", "group.maker.product", "TEAMID.maker.product"},
        {"com.maker.product.extension", "group.maker.product", "TEAMID.maker.product"},
        {"org.maker.product", "group.maker.product", "TEAMID.maker.product"},  // the first component always goes
        {"com.maker", "group.maker", "group.maker"},                            // two components: no Catalyst form
        {"com.maker.com.product", "group.maker.group", "TEAMID.maker.group"},   // every "com." is replaced
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QXAudioUnit::appGroupIdentifierFor(c.bundle), c.plain) << c.bundle;
        EXPECT_EQ(QXAudioUnit::appGroupIdentifierFor(c.bundle, &team), c.catalyst) << c.bundle;
    }
}

TEST_F(QXAudioUnitTest, ConstructionTakesTheBundlesIdentifierAndOpensItsSuite) {
    // The Catalyst flag belongs to the process, not to a unit, so it is set before each
    // construction to select the form of identifier that unit gets.
    plat::ProcessInfo::setMacCatalystApp(false);
    const ProbeUnit plain(kDescription);
    EXPECT_EQ(plain.groupIdentifier(), "group.halvarn.tessaryn");
    ASSERT_NE(plain.defaults(), nullptr);
    // Compares addresses: asking for the same suite name again has to give the same defaults
    // object, so the unit and other code share one store.
    EXPECT_EQ(plain.defaults(), plat::UserDefaults::suite("group.halvarn.tessaryn"));

    plat::ProcessInfo::setMacCatalystApp(true);
    // Taken from the same bundle entry instead of being written out, so the expectation follows
    // whatever team the test bundle declares.
    const std::string team = plat::Bundle::main().infoValue("TeamIdentifier").asString().value_or("").data();
    const ProbeUnit catalyst(kDescription);
    EXPECT_EQ(catalyst.groupIdentifier(), team + ".halvarn.tessaryn");
    EXPECT_TRUE(catalyst.overridesMIDISettingParametersWithPrefs());
    EXPECT_EQ(catalyst.presetSource(), 0);
}

TEST_F(QXAudioUnitTest, StoredStorageLocationIsRead) {
    // The temporary unit serves just to name the suite and is gone at the end of the statement.
    // The value therefore lies in the store before the next unit is built, and that unit has to
    // report 1 instead of the 0 seen with nothing stored.
    plat::UserDefaults::suite(ProbeUnit(kDescription).groupIdentifier())->setInteger("presetStorageLocation", 1);
    EXPECT_EQ(ProbeUnit(kDescription).presetSource(), 1);
}

TEST_F(QXAudioUnitTest, GroupsCarryTheDSPRecordsAtTheirOffset) {
    ProbeUnit unit(kDescription);
    // Has three names but a minimum below zero. The names are dropped for such a range, while
    // "wave", which starts at 0, keeps its own.
    QXDSPParameter signedNames = dspParameter("bend", 5, -1.0f, 1.0f, {"Down", "Mid", "Up"}, 0.5f);
    QXDSPParameter plainNames = dspParameter("wave", 6, 0.0f, 2.0f, {"Sin", "Saw", "Squ"}, 2.0f);
    // Comparisons with NaN are false, so a check for "minimum below zero" does not catch this
    // record and its two names stay. Turning the check round to "at least zero" would drop them.
    QXDSPParameter nanMinimum = dspParameter("odd", 7, std::nanf(""), 1.0f, {"A", "B"}, 0.0f);
    // With offset 0 the sum is -3, which has to become 0xFFFFFFFFFFFFFFFD as a 64-bit address.
    // Widening it as an unsigned 32-bit number would give 0x00000000FFFFFFFD.
    QXDSPParameter negativeAddress = dspParameter("low", -3, 0.0f, 1.0f, {}, 0.25f);

    plat::ParameterGroup* first = unit.createGroupWithId("one", "One", {&signedNames, &plainNames, &nanMinimum}, 1000);
    plat::ParameterGroup* second = unit.createGroupWithId("two", "Two", {&negativeAddress}, 0);
    plat::ParameterGroup* empty = unit.createGroupWithId("none", "None", {}, 0);
    // The unit lists its groups in order of creation, and a group without parameters counts like
    // the others.
    ASSERT_EQ(unit.parameterGroups(), (std::vector<plat::ParameterGroup*>{first, second, empty}));
    EXPECT_EQ(first->identifier(), "one");
    EXPECT_EQ(first->displayName(), "One");
    EXPECT_TRUE(empty->children().empty());

    const plat::Parameter* bend = first->parameter("bend");
    ASSERT_NE(bend, nullptr);
    // Record address 5 plus the group's offset 1000.
    EXPECT_EQ(bend->address(), 1005u);
    EXPECT_EQ(bend->displayName(), "Name bend");
    EXPECT_EQ(bend->minValue(), -1.0f);
    EXPECT_EQ(bend->maxValue(), 1.0f);
    EXPECT_EQ(bend->unit(), plat::ParameterUnit::Indexed);
    EXPECT_EQ(bend->flags(), 0xC2000000u);
    EXPECT_EQ(bend->value(), 0.5f);
    EXPECT_FALSE(bend->hasValueStrings());
    EXPECT_EQ(first->parameter("wave")->valueStrings(), (std::vector<std::string>{"Sin", "Saw", "Squ"}));
    EXPECT_EQ(first->parameter("wave")->value(), 2.0f);
    EXPECT_EQ(first->parameter("odd")->valueStrings().size(), 2u);
    // A negative sum is widened with its sign.
    EXPECT_EQ(second->parameter("low")->address(), static_cast<plat::ParameterAddress>(std::int64_t{-3}));

    // Creating groups does not put them into the tree this unit generates: three exist by now and
    // the tree is still empty.
    EXPECT_TRUE(unit.generateParameterTree()->children().empty());
}

TEST_F(QXAudioUnitTest, OutputMidiSkipsAZeroFirstByteButStillTellsTheDelegate) {
    ProbeUnit unit(kDescription);
    RecordingDelegate delegate;
    unit.setDelegate(&delegate);
    std::vector<std::vector<std::uint8_t>> host;
    std::vector<plat::EventSampleTime> times;
    // The bytes are copied during the call, so the record does not depend on how long the sender's
    // buffer lives.
    unit.setMIDIOutputEventBlock([&](plat::EventSampleTime t, std::uint8_t cable, std::int64_t length,
                                     const std::uint8_t* bytes) {
        EXPECT_EQ(cable, 0);
        times.push_back(t);
        host.emplace_back(bytes, bytes + length);
        return plat::AudioError::NoError;
    });

    const std::uint8_t note[3] = {0x90, 60, 100};
    const std::uint8_t zero[3] = {0x00, 60, 100};
    unit.outputMIDI(note, 3);
    // The two receivers differ here: the host block is not called for a first byte of 0, yet the
    // delegate is told. That is why one host message stands against two log lines below.
    unit.outputMIDI(zero, 3);
    unit.outputMIDI(nullptr, 3);  // nothing to read: nothing happens
    unit.outputMIDI(note, 0);
    ASSERT_EQ(host.size(), 1u);
    EXPECT_EQ(host[0], (std::vector<std::uint8_t>{0x90, 60, 100}));
    EXPECT_EQ(times[0], plat::kEventSampleTimeImmediate);
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"sent 90 3c 64", "sent 00 3c 64"}));
    // The delegate is declared after the unit and so is destroyed before it. Clearing it keeps the
    // unit from holding a pointer to an object that has gone.
    unit.setDelegate(nullptr);
}

TEST_F(QXAudioUnitTest, ControlChangesAndNotesStayInsideMidiRanges) {
    ProbeUnit unit(kDescription);
    std::vector<std::vector<std::uint8_t>> host;
    unit.setMIDIOutputEventBlock(
        [&](plat::EventSampleTime, std::uint8_t, std::int64_t length, const std::uint8_t* bytes) {
            host.emplace_back(bytes, bytes + length);
            return plat::AudioError::NoError;
        });
    // The status byte is 0xB0 combined with the channel, so channel 3 gives 0xB3.
    unit.outputMIDICC(74, 100, 3);
    unit.outputMIDICC(200, -5, 19);  // held to 127, 0 and channel 15
    // The opposite ends: controller -1 is held to 0, value 300 to 127 and channel -2 to 0, which
    // gives B0 00 7F.
    unit.outputMIDICC(-1, 300, -2);
    unit.resetNote(61);
    unit.resetNote(128);  // outside 0-127: not sent
    // Notes are treated differently from control changes: a number out of range is dropped, not
    // held to the nearest valid one, since that would sound or release another note. Six calls
    // therefore leave four messages.
    unit.outputMIDINote(-1, 100);
    ASSERT_EQ(host.size(), 4u);
    EXPECT_EQ(host[0], (std::vector<std::uint8_t>{0xB3, 74, 100}));
    EXPECT_EQ(host[1], (std::vector<std::uint8_t>{0xBF, 127, 0}));
    EXPECT_EQ(host[2], (std::vector<std::uint8_t>{0xB0, 0, 127}));
    EXPECT_EQ(host[3], (std::vector<std::uint8_t>{0x80, 61, 0}));
}

TEST_F(QXAudioUnitTest, NoteFromTheMainThreadIsReleasedATenthOfASecondLater) {
    ProbeUnit unit(kDescription);
    std::vector<std::vector<std::uint8_t>> host;
    unit.setMIDIOutputEventBlock(
        [&](plat::EventSampleTime, std::uint8_t, std::int64_t length, const std::uint8_t* bytes) {
            host.emplace_back(bytes, bytes + length);
            return plat::AudioError::NoError;
        });
    // Without a velocity the note goes out at 127, and its release is scheduled on the main queue.
    unit.outputMIDINote(64);
    ASSERT_EQ(host.size(), 1u);
    EXPECT_EQ(host[0], (std::vector<std::uint8_t>{0x90, 64, 127}));
    // The clock stops at 0.09 s and then at 0.11 s, either side of the 0.1 s release, so the check
    // does not hang on an exact floating-point time.
    plat::MainQueue::main().advanceBy(0.09);
    EXPECT_EQ(host.size(), 1u);
    plat::MainQueue::main().advanceBy(0.02);
    ASSERT_EQ(host.size(), 2u);
    EXPECT_EQ(host[1], (std::vector<std::uint8_t>{0x80, 64, 0}));
}

TEST_F(QXAudioUnitTest, MonitorBlockQueuesControlChangesForTheMapperAfterALengthCheck) {
    ProbeUnit unit(kDescription);
    EXPECT_EQ(unit.midiMapper(), &QXMidiMapper::sharedObject());

    const plat::MIDIOutputEventBlock& monitor = unit.midiMonitorBlock();
    // The block is one lasting object handed out by reference, not a new one made for each
    // request.
    EXPECT_EQ(&monitor, &unit.midiMonitorBlock());
    const std::uint8_t cc[3] = {0xB3, 7, 99};
    const std::uint8_t noteOn[3] = {0x93, 60, 99};
    // A MIDI data byte has its top bit clear. 0x80 has it set, so this message must not be taken
    // as value 128 or masked to 0.
    const std::uint8_t badData[3] = {0xB3, 7, 0x80};
    {
        // Counts allocations up to the closing brace, because the monitor runs on the render
        // thread, where an allocation could block. The rejected messages are held to the same
        // limit as the accepted one.
        testing_alloc::AllocationScope scope;
        EXPECT_EQ(monitor(0, 0, 3, cc), plat::AudioError::NoError);
        monitor(0, 0, 3, noteOn);
        monitor(0, 0, 2, cc);  // too short to carry a value
        monitor(0, 0, 0, cc);
        monitor(0, 0, 3, nullptr);
        monitor(0, 0, 3, badData);
        EXPECT_EQ(scope.count(), 0u);
    }
    EXPECT_TRUE(unit.handled.empty()) << "the mapper runs on the main queue";
    plat::MainQueue::main().runPending();
    // Of the six calls just the first gets through. The note-on, the two short lengths, the null
    // pointer and the bad data byte leave no event.
    ASSERT_EQ(unit.handled.size(), 1u);
    EXPECT_EQ(unit.handled[0].kind, QXAudioUnit::MainThreadEventKind::ControlChange);
    EXPECT_EQ(unit.handled[0].a, 7);
    EXPECT_EQ(unit.handled[0].b, 99);
    EXPECT_EQ(unit.handled[0].c, 3);  // the mapper counts channels from 0: channel 4
}

TEST_F(QXAudioUnitTest, ProgramChangeReachesTheMainThreadWithoutAllocating) {
    ProbeUnit unit(kDescription);
    std::uint64_t allocations = 0;
    {
        // The count is copied out before the scope ends, so the checks that follow add nothing to
        // it.
        testing_alloc::AllocationScope scope;
        EXPECT_EQ(programChange(3, &unit), 0);
        EXPECT_EQ(voiceTriggered(62, 0, &unit), 0);
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(unit.handled.empty());
    RecordingDelegate delegate;
    // Set after the events were posted but before the queue runs. The log line expected below
    // shows that the delegate is looked up when an event is handled, not when it is posted.
    unit.setDelegate(&delegate);
    plat::MainQueue::main().runPending();
    ASSERT_EQ(unit.handled.size(), 2u);
    EXPECT_EQ(unit.handled[0].kind, QXAudioUnit::MainThreadEventKind::ProgramChange);
    EXPECT_EQ(unit.handled[0].a, 3);
    EXPECT_EQ(delegate.log, std::vector<std::string>{"trigger 62"});
    // A callback without a unit as its context still answers 0 and has nothing to post to.
    EXPECT_EQ(programChange(1, nullptr), 0);
    unit.setDelegate(nullptr);
}

// Work queued for the main thread must neither keep its unit alive nor touch it once it has gone.
// Both ways of queuing are covered, a closure and a plain event.
TEST_F(QXAudioUnitTest, QueuedWorkOfAUnitThatWentIsDropped) {
    auto unit = std::make_shared<ProbeUnit>(kDescription);
    int ran = 0;
    unit->asyncOnMain([&](QXAudioUnit&) { ++ran; });
    unit->postMainThreadEvent({QXAudioUnit::MainThreadEventKind::VoiceTriggered, 60, 0});
    // Drops the last reference while both items are still waiting in the queue.
    unit.reset();
    plat::MainQueue::main().runPending();
    EXPECT_EQ(ran, 0);

    // This unit lives on the stack with no shared pointer owning it, and its work still has to
    // run. The check for a living unit therefore cannot rest on shared ownership alone.
    ProbeUnit local(kDescription);
    local.asyncOnMain([&](QXAudioUnit&) { ++ran; });
    plat::MainQueue::main().runPending();
    EXPECT_EQ(ran, 1);
}

TEST_F(QXAudioUnitTest, SmallOperations) {
    ProbeUnit unit(kDescription);
    EXPECT_FALSE(unit.isMuted());
    unit.setIsMuted(true);
    unit.unmute();
    EXPECT_FALSE(unit.isMuted());
    unit.setMergeInputs(true);
    EXPECT_TRUE(unit.mergeInputs());
    EXPECT_EQ(unit.tempo(), 120.0f);
    // A tempo of 0 is ignored and the former 120 stays, so code that divides by the tempo does not
    // meet a zero.
    unit.setTempo(0.0f);
    EXPECT_EQ(unit.tempo(), 120.0f);
    unit.setTempo(133.0f);
    EXPECT_EQ(unit.tempo(), 133.0f);
    EXPECT_EQ(unit.getModMatrix(), nullptr);
    EXPECT_EQ(QXAudioUnit::applicationDocumentsDirectory(), env.home() + "/Documents");
    EXPECT_EQ(fourCharCodeToOSType("aumu"), 0x756D7561u);  // memory order on a little-endian machine
    // A shorter string fills the low bytes and leaves the others 0: 'a' is 0x61 and 'b' is 0x62.
    EXPECT_EQ(fourCharCodeToOSType("ab"), 0x6261u);
    EXPECT_EQ(fourCharCodeToOSType(nullptr), 0u);

    // Empties the log first, so that the line found below comes from this change of the defaults.
    // The main queue is not run in between, so the unit has to write it during the call.
    foundation_test::takeDiagnostics();
    plat::UserDefaults::standard().setBool("anything", true);
    const auto lines = foundation_test::takeDiagnostics();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[QXAUdioUnit] prefs changed\n"), lines.end());
}

}  // namespace

// The host's tempo, set from the render thread each block, reaches the delegate on the main
// queue once per change; a delegate set later hears the tempo with the next block.
TEST_F(QXAudioUnitTest, ANewTempoReachesTheDelegateOnceAndANewDelegateHearsItAgain) {
    struct TempoDelegate : QXAudioUnitDelegate {
        std::vector<float> heard;
        void audioUnitDidChangeTempo(QXAudioUnit&, float bpm) override { heard.push_back(bpm); }
    };
    ProbeUnit unit(kDescription);
    TempoDelegate first, second;
    unit.setDelegate(&first);
    // A unit starts at 120, yet the first 120 is reported. The comparison is thus with the tempo
    // last told to the delegate, not with the current one. The queue is emptied on each pass, so a
    // repeated report would show up as an extra entry.
    for (float bpm : {120.0f, 120.0f, 96.0f, 96.0f}) {
        unit.setTempo(bpm);
        plat::MainQueue::main().runPending();
    }
    EXPECT_EQ(first.heard, (std::vector<float>{120.0f, 96.0f}));
    // Changing the delegate makes the unit forget what it has told, so the unchanged 96 counts as
    // news for the second one.
    unit.setDelegate(&second);
    unit.setTempo(96.0f);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(second.heard, (std::vector<float>{96.0f}));
    unit.setDelegate(nullptr);
}

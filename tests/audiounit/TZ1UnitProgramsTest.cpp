// Program changes through the unit, rendered as the render tool renders (events at their frames,
// the main queue run and its clock moved on between calls): the new preset sounds from the
// message's frame at every block size, the main queue only follows the selection, refused states
// and programs past the list keep their old selection, and what a program selects follows the
// program-change settings and the preset library.
#include "audiounit/TZ1Unit.h"

#include "engine/core/QXDSPModMatrix.h"
#include "platform/alloc/CountingAllocator.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/Parameter.h"
#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/audiounit/PresetTestSupport.h"
#include "tests/support/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tz1_programs_test {

namespace sig = testing_signal;
using preset_test::parameterValue;

constexpr double kRate = 44100.0;
constexpr std::uint64_t kFrames = 12288;
constexpr plat::EventSampleTime kChangeFrame = 5003;  // inside a call at every block size but 1
constexpr std::uint8_t kNote = 57;                     // 220 Hz

struct Event {
    plat::EventSampleTime frame;
    std::vector<std::uint8_t> bytes;
};

struct Render {
    std::vector<float> left, right;
    std::uint64_t renderAllocations = 0;
};

// A note from the start and again at the change's frame, with the program change just before it.
std::vector<Event> phrase(int program) {
    std::vector<Event> events{{0, {0x90, kNote, 100}}};
    if (program >= 0) events.push_back({kChangeFrame, {0xC0, static_cast<std::uint8_t>(program)}});
    events.push_back({kChangeFrame, {0x90, kNote, 100}});
    return events;
}

// The first frame at which two renders differ; their length when they do not.
std::size_t firstDifference(const Render& a, const Render& b) {
    for (std::size_t i = 0; i < a.left.size(); ++i)
        if (a.left[i] != b.left[i] || a.right[i] != b.right[i]) return i;
    return a.left.size();
}

std::vector<float> window(const std::vector<float>& x, std::size_t from, std::size_t frames) {
    return {x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(from + frames)};
}

class TZ1UnitProgramsTest : public ::testing::Test {
protected:
    TZ1UnitProgramsTest() {
        // "A": the unit as built. "B": two octaves up (880 Hz), its level wobbling with LFO 1.
        auto maker = unit_test::makeUnit();
        env.writeFactoryPreset("A.aupreset", maker->fullState());
        for (const auto& [identifier, value] :
             {std::pair{"osc1Octave", 3.0f}, {"osc2Octave", 3.0f}, {"lfoFreq", 6.0f}, {"15 > 100", 0.8f}})
            unit_test::setParameter(*maker, identifier, value);
        env.writeFactoryPreset("B.aupreset", maker->fullState());
        // "C": a dictionary the unit cannot load, listed all the same.
        plat::PlistDictionary refused = preset_test::markerState(3);
        refused.erase(std::string(plat::AudioUnitBase::kStateDataKey));
        env.writeFactoryPreset("C.aupreset", refused);
    }

    // Renders the events in calls of `block` frames as the render tool does, after `setup` acted
    // on the allocated unit; the unit stays for the test to look at.
    Render render(const std::vector<Event>& events, plat::FrameCount block,
                  const std::function<void(TZ1Unit&)>& setup = {}, bool awaitsProgramChanges = true) {
        unit = unit_test::makeUnit();
        unit->setAwaitsProgramChanges(awaitsProgramChanges);
        plat::OfflineHost::Config config;
        config.sampleRate = kRate;
        config.maximumFrames = plat::kMaxRenderFrames;
        host = std::make_unique<plat::OfflineHost>(unit, config);
        EXPECT_EQ(host->prepare(), plat::AudioError::NoError);
        main.runPending();
        if (setup) {
            setup(*unit);
            main.runPending();
        }
        for (const Event& e : events) host->scheduleMIDI(e.frame, std::span<const std::uint8_t>(e.bytes));
        Render out;
        for (std::uint64_t done = 0; done < kFrames;) {
            const auto n = static_cast<plat::FrameCount>(std::min<std::uint64_t>(block, kFrames - done));
            {
                testing_alloc::AllocationScope scope;
                EXPECT_EQ(host->render(n), plat::AudioError::NoError);
                out.renderAllocations += scope.count();
            }
            out.left.insert(out.left.end(), host->channel(0), host->channel(0) + n);
            out.right.insert(out.right.end(), host->channel(1), host->channel(1) + n);
            done += n;
            main.runPending();
            main.advanceBy(static_cast<double>(n) / kRate);
        }
        return out;
    }

    preset_test::PresetEnvironment env;
    plat::MainQueue& main = plat::MainQueue::main();
    std::shared_ptr<TZ1Unit> unit;
    std::unique_ptr<plat::OfflineHost> host;
};

TEST_F(TZ1UnitProgramsTest, TheNewPresetSoundsFromTheChangesFrameAtEveryBlockSize) {
    const Render without = render(phrase(-1), 256);
    const plat::FrameCount blocks[] = {4096, 1, 13, 256};
    Render first;
    for (const plat::FrameCount block : blocks) {
        // what an editor's control bound to "osc1Octave" hears
        std::vector<float> octaveHeard;
        plat::ParameterObserverToken token;
        const Render with = render(phrase(1), block, [&](TZ1Unit& u) {
            const plat::Parameter* octave = u.parameterTree()->parameterForKeyPath("tessaryn.osc1Octave");
            token = u.parameterTree()->addParameterObserver([&, octave](plat::ParameterAddress a, plat::ParameterValue v) {
                if (a == octave->address()) octaveHeard.push_back(v);
            });
        });
        EXPECT_EQ(octaveHeard, std::vector<float>{3.0f}) << "block " << block;
        ASSERT_TRUE(sig::allFinite(with.left) && sig::allFinite(with.right));
        EXPECT_EQ(with.renderAllocations, 0u) << "block " << block;
        if (block == blocks[0]) {
            first = with;
        } else {
            EXPECT_EQ(firstDifference(with, first), kFrames) << "block " << block;
        }
        // the main queue followed: B is current and remembered, nothing muted
        ASSERT_TRUE(unit->currentPreset()) << "block " << block;
        EXPECT_EQ(unit->currentPreset()->name, "B");
        EXPECT_EQ(unit->defaults()->stringForKey(QXAudioUnit::kLastPresetKey).value_or(""), "B");
        EXPECT_EQ(parameterValue(*unit, "osc1Octave"), 3.0f);
        EXPECT_FALSE(unit->isMuted());
    }
    // The sound is A's up to the change's frame and B's from there on.
    const std::size_t changed = firstDifference(first, without);
    EXPECT_GE(changed, static_cast<std::size_t>(kChangeFrame));
    EXPECT_LT(changed, static_cast<std::size_t>(kChangeFrame) + 64);
    const double before = sig::peakFrequency(window(first.left, kChangeFrame - 4096, 4096), kRate, 100.0, 2000.0);
    const double after = sig::peakFrequency(window(first.left, kChangeFrame + 2048, 4096), kRate, 100.0, 2000.0);
    EXPECT_NEAR(before, 220.0, 15.0);
    EXPECT_NEAR(after, 880.0, 30.0);
    EXPECT_GT(sig::rms(window(first.left, kChangeFrame + 2048, 4096)), 0.01);
}

// A host that says no program change will come spares the table (every preset read); told that
// one can, the unit builds it, and a change sounds on its frame again.
TEST_F(TZ1UnitProgramsTest, NoTableIsBuiltUntilAProgramChangeCanCome) {
    const Render without = render(phrase(-1), 256, {}, false);
    // told nothing comes, a change that comes all the same is selected on the main queue, as a
    // unit without render resources selects it: later than its frame, with the selection's mute
    const Render spared = render(phrase(1), 256, {}, false);
    EXPECT_GE(firstDifference(spared, without), 5120u);  // the change's call ends at 5120
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "B");

    const Render told = render(phrase(1), 256, [](TZ1Unit& u) { u.setAwaitsProgramChanges(true); }, false);
    const std::size_t changed = firstDifference(told, without);
    EXPECT_GE(changed, static_cast<std::size_t>(kChangeFrame));
    EXPECT_LT(changed, static_cast<std::size_t>(kChangeFrame) + 64);
}

// A selection from the library, heard at once (the selection's own mute lifted).
void select(TZ1Unit& unit, const std::string& name) {
    ASSERT_TRUE(unit.selectPresetWithName(name).ok()) << name;
    plat::MainQueue::main().runPending();
    unit.unmute();
}

TEST_F(TZ1UnitProgramsTest, ProgramsPastTheListSelectNoneAndRefusedStatesKeepTheCurrentPreset) {
    const auto fromA = [](TZ1Unit& u) { select(u, "A"); };
    const Render without = render(phrase(-1), 256, fromA);

    // Past the list: nothing sounds different, no preset is current and nothing is muted.
    const Render none = render(phrase(9), 256, fromA);
    EXPECT_EQ(firstDifference(none, without), kFrames);
    EXPECT_FALSE(unit->currentPreset());
    EXPECT_FALSE(unit->defaults()->stringForKey(QXAudioUnit::kLastPresetKey));
    EXPECT_FALSE(unit->isMuted());

    // A state the unit cannot load is not selected: A stays current and the last preset, and its
    // sound plays on, unmuted.
    const Render refused = render(phrase(2), 256, fromA);
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "A");
    EXPECT_EQ(unit->defaults()->stringForKey(QXAudioUnit::kLastPresetKey), "A");
    EXPECT_FALSE(unit->isMuted());
    EXPECT_EQ(firstDifference(refused, without), kFrames);
    EXPECT_EQ(parameterValue(*unit, "osc1Octave"), 1.0f);
}

// A program change on its frame, like a selection, leaves no via source its preset does not name.
TEST_F(TZ1UnitProgramsTest, AProgramChangeClearsTheViaSourcesItsPresetDoesNotName) {
    QXDSPModMatrix::modMatrixRow* routed = nullptr;
    render(phrase(1), 256, [&routed](TZ1Unit& u) {
        select(u, "A");
        QXDSPModMatrix& m = *u.getModMatrix();
        routed = (*m.getMatrixCore())[0];
        routed->modSourceIndex = kModSourcePitchWheel;
        routed->modAmount = 0.5f;
    });
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "B");
    ASSERT_NE(routed, nullptr);
    EXPECT_EQ(routed->modSourceIndex.load(), 0);
    EXPECT_EQ(routed->modAmount.load(), 0.0f);
}

// What a program selects follows the settings panel's target and favourites, and a preset the
// user stores while the unit renders.
TEST_F(TZ1UnitProgramsTest, ProgramsFollowTheSettingsAndTheLibrary) {
    struct Case {
        const char* what;
        std::function<void(TZ1Unit&)> setup;
        int program;
        const char* selected;
    };
    const Case cases[] = {
        {"favourites",
         [](TZ1Unit& u) {
             u.defaults()->setInteger(QXAudioUnit::kMIDIProgramChangeTargetKey, 1);
             u.defaults()->setArray(QXAudioUnit::kFavsKey, plat::PlistArray{"B"});
         },
         0, "B"},
        {"stored by the user",
         [](TZ1Unit& u) {
             select(u, "B");
             ASSERT_TRUE(u.writePresetWithName("[USER]_D", -1));
             select(u, "A");
         },
         0, "[USER]_D"},  // first in the list's order, which ignores case
    };
    // each unit is allocated, and its table built, with the whole list as the target
    const auto wholeList = [this] {
        unit->defaults()->setInteger(QXAudioUnit::kMIDIProgramChangeTargetKey, 0);
        unit->defaults()->removeObject(QXAudioUnit::kFavsKey);
    };
    for (const Case& c : cases) {
        const Render without = render(phrase(-1), 256, c.setup);
        wholeList();
        const Render with = render(phrase(c.program), 256, c.setup);
        wholeList();
        const std::size_t changed = firstDifference(with, without);
        EXPECT_GE(changed, static_cast<std::size_t>(kChangeFrame)) << c.what;
        EXPECT_LT(changed, static_cast<std::size_t>(kChangeFrame) + 64) << c.what;
        ASSERT_TRUE(unit->currentPreset()) << c.what;
        EXPECT_EQ(unit->currentPreset()->name, c.selected);
        EXPECT_FALSE(unit->isMuted()) << c.what;
        EXPECT_EQ(parameterValue(*unit, "osc1Octave"), 3.0f) << c.what;
    }
}

// Fifty program changes in a burst write the settings about once (each write is announced once):
// the last program's preset is stored within the delay, and at once when the host quits.
TEST_F(TZ1UnitProgramsTest, ABurstOfProgramChangesWritesTheSettingsAboutOnce) {
    int writes = 0;
    plat::RegistrationToken counting;
    const auto burst = [](int last) {
        std::vector<Event> events{{0, {0x90, kNote, 100}}};
        for (int n = 0; n < 50; ++n)
            events.push_back({100 + 200 * n, {0xC0, static_cast<std::uint8_t>((last + 49 - n) % 2)}});
        return events;
    };
    render(burst(1), 256, [&](TZ1Unit& u) {
        counting = plat::NotificationCenter::defaultCenter().addObserver(
            std::string(plat::UserDefaults::kDidChangeNotification), u.defaults(), [&](const plat::Notification&) { ++writes; });
    });
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_EQ(unit->currentPreset()->name, "B");
    std::this_thread::sleep_for(plat::UserDefaults::kLaterWriteDelay + std::chrono::milliseconds(400));
    // one write, two when the burst took longer than the delay on a busy machine
    EXPECT_GE(writes, 1);
    EXPECT_LE(writes, 2);
    EXPECT_EQ(plat::UserDefaults::openSuite(unit->groupIdentifier())->stringForKey(QXAudioUnit::kLastPresetKey), "B");
    counting.cancel();

    render(burst(0), 256);
    EXPECT_EQ(unit->currentPreset()->name, "A");
    unit->defaults()->synchronize();  // as the application does at its quit
    EXPECT_EQ(plat::UserDefaults::openSuite(unit->groupIdentifier())->stringForKey(QXAudioUnit::kLastPresetKey), "A");
}

}  // namespace tz1_programs_test

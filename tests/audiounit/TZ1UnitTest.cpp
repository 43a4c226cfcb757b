// The product unit as a host and the editor meet it: its parameter tree over the live instrument,
// its first-run preferences, its host capabilities and render resources, and its lifetime.
#include "audiounit/TZ1Unit.h"

#include "audiounit/QXMidiMapper.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/audiounit/UnitTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using unit_test::makeUnit;

// Every tree parameter as (address, identifier), in tree order.
std::vector<std::pair<plat::ParameterAddress, std::string>> treeAddresses(TZ1Unit& unit) {
    std::vector<std::pair<plat::ParameterAddress, std::string>> out;
    // Identifiers are copied into strings, so the lists of two units compare by content even
    // though their parameter objects differ.
    for (const plat::Parameter* p : unit.parameterTree()->allParameters()) out.emplace_back(p->address(), p->identifier());
    return out;
}

// GoogleTest builds a fresh fixture for each test, so env is set up before the body runs and torn
// down after the units local to the body have gone.
class TZ1UnitTest : public ::testing::Test {
protected:
    unit_test::UnitEnvironment env;
};

// Walks the tree and the instrument's own parameter list side by side by index, so order counts as
// much as content: a swapped pair fails even when nothing is missing.
TEST_F(TZ1UnitTest, TreeIsOneGroupOfVoiceZeroAndTheGlobalsAtTheirDSPAddresses) {
    auto unit = makeUnit();
    const auto& tree = unit->parameterTree();
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->children().size(), 1u);
    const plat::ParameterGroup* group = tree->group("tessaryn");
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->displayName(), "Tessaryn");
    ASSERT_EQ(unit->parameterGroups().size(), 1u);
    // Pointer equality: the unit must hand out the very group that sits in the tree, not an equal
    // copy.
    EXPECT_EQ(unit->parameterGroups()[0], group);

    // Voice 0's parameters in ascending address order, then the instrument's globals.
    QXDSPInstrument& instrument = *unit->instrument();
    const std::vector<QXDSPParameter*> dsp = instrument.parameters();
    const auto& children = group->children();
    // Fatal on a mismatch, because the loop below indexes children with positions taken from dsp.
    ASSERT_EQ(children.size(), dsp.size());
    // Voice 0's parameters come first, so this count is also the index of the first global.
    const std::size_t voiceCount = unit->voice0()->parameters().size();
    ASSERT_GT(voiceCount, 90u);
    for (std::size_t i = 0; i < dsp.size(); ++i) {
        // Null for a child that is not a parameter, so this also proves the group is flat, with no
        // nested groups.
        const plat::Parameter* p = children[i]->asParameter();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->identifier(), dsp[i]->identifier);
        EXPECT_EQ(p->displayName(), dsp[i]->name);
        EXPECT_EQ(p->address(), static_cast<plat::ParameterAddress>(dsp[i]->address));
        EXPECT_EQ(p->minValue(), dsp[i]->minimum);
        EXPECT_EQ(p->maxValue(), dsp[i]->maximum);
        EXPECT_EQ(p->unit(), dsp[i]->unit);
        EXPECT_EQ(p->flags(), dsp[i]->flags);
        EXPECT_EQ(p->value(), dsp[i]->value.load());
        // Value strings only where the minimum is not below 0.
        if (dsp[i]->minimum < 0.0f) {
            EXPECT_FALSE(p->hasValueStrings()) << p->identifier();
        } else {
            EXPECT_EQ(p->valueStrings(), dsp[i]->valueNames) << p->identifier();
        }
        // Addresses must rise within each of the two runs, but the step between them is left
        // unchecked. With 100 voice parameters, index 100 is the first global and is skipped,
        // while 99 against 98 and 101 against 100 are still compared.
        if (i > 0 && i != voiceCount) {
            EXPECT_GT(dsp[i]->address, dsp[i - 1]->address);
        }
    }
    // A key path is the group's identifier, a dot and the parameter's identifier. The lookup must
    // give the same object the unit caches.
    EXPECT_EQ(tree->parameterForKeyPath("tessaryn.midiOutEnabled"), unit->midiOutParameter);
}

TEST_F(TZ1UnitTest, TreeWritesReachBothVoicesAndReadsComeFromTheInstrument) {
    auto unit = makeUnit();
    QXDSPInstrument& instrument = *unit->instrument();
    plat::Parameter* rate = unit->midiOutRateParameter;
    ASSERT_NE(rate, nullptr);
    rate->setValue(8.0f);
    const int address = static_cast<int>(rate->address());
    EXPECT_EQ(instrument.parameterValueForAddress(address), 8.0f);
    // The same address has to find the parameter in each voice, so the voices share one numbering
    // and a single tree write can reach them all.
    for (const auto& voice : instrument.voices) EXPECT_EQ(voice->parameterForAddress(address)->value.load(), 8.0f);

    // A write straight into the instrument is what the tree reads back.
    instrument.setParameterValueForAddress(address, 3.0f);
    // The write bypassed the tree, so a value cached from the earlier 8 would show up here.
    EXPECT_EQ(rate->value(), 3.0f);

    // The MIDI settings are parameters like any other.
    plat::Parameter* midiMode = unit->parameterTree()->parameterForKeyPath("tessaryn.midiMode");
    ASSERT_NE(midiMode, nullptr);
    midiMode->setValue(1.0f);
    EXPECT_EQ(instrument.midiMode.value.load(), 1.0f);
}

TEST_F(TZ1UnitTest, AllSeventeenMidiOutputParametersAreCached) {
    auto unit = makeUnit();
    // Pairs each cached member with its identifier by hand because the spellings differ: members
    // ending in Amnt stand for identifiers ending in Amount. A pointer cached from the wrong key
    // path fails on its own row.
    const std::vector<std::pair<plat::Parameter*, const char*>> cached = {
        {unit->midiOutParameter, "midiOutEnabled"},
        {unit->midiOutTriggerSourceParameter, "midiOutTriggerSource"},
        {unit->midiOutNoteSourceParameter, "midiOutNoteSource"},
        {unit->midiOutCustomNoteParameter, "midiOutCustomNote"},
        {unit->midiOutRateParameter, "midiOutRate"},
        {unit->midiOutEnv1Enabled, "midiOutEnv1Enabled"},
        {unit->midiOutEnv1CC, "midiOutEnv1CC"},
        {unit->midiOutEnv1Amnt, "midiOutEnv1Amount"},
        {unit->midiOutEnv1Channel, "midiOutEnv1Channel"},
        {unit->midiOutEnv2Enabled, "midiOutEnv2Enabled"},
        {unit->midiOutEnv2CC, "midiOutEnv2CC"},
        {unit->midiOutEnv2Amnt, "midiOutEnv2Amount"},
        {unit->midiOutEnv2Channel, "midiOutEnv2Channel"},
        {unit->midiOutLFOEnabled, "midiOutLFOEnabled"},
        {unit->midiOutLFOCC, "midiOutLFOCC"},
        {unit->midiOutLFOAmnt, "midiOutLFOAmount"},
        {unit->midiOutLFOChannel, "midiOutLFOChannel"},
    };
    for (const auto& [parameter, identifier] : cached) {
        // Fatal, since the next line dereferences the pointer; the streamed identifier tells which
        // row was null.
        ASSERT_NE(parameter, nullptr) << identifier;
        EXPECT_EQ(parameter->keyPath(), std::string("tessaryn.") + identifier);
    }
}

TEST_F(TZ1UnitTest, KernelStartsWithTheProductVoiceSettings) {
    auto unit = makeUnit();
    const QXDSPInstrument& i = *unit->instrument();
    EXPECT_EQ(i.voices.size(), 2u);
    EXPECT_EQ(i.voiceMode.value.load(), 1.0f);
    EXPECT_EQ(i.voiceNumber.value.load(), 1.0f);
    EXPECT_EQ(i.legato.value.load(), 1.0f);
    // The tempo is readable from both the kernel and the unit, and the two must agree before any
    // host has set one.
    EXPECT_EQ(unit->kernel().tempo, 120.0f);
    EXPECT_EQ(unit->tempo(), 120.0f);
}

TEST_F(TZ1UnitTest, FirstRunPreferencesAreWrittenOnce) {
    {
        auto first = makeUnit();
        plat::UserDefaults* suite = first->defaults();
        ASSERT_NE(suite, nullptr);
        // boolForKey returns an optional, so comparing with true fails for a missing key as well
        // as for a stored false.
        EXPECT_EQ(suite->boolForKey("didInitAUPrefs"), true);
        EXPECT_EQ(suite->floatForKey("midiMPEBendRange"), 48.0f);
        EXPECT_EQ(suite->integerForKey("midiNotePriority"), 0);
        EXPECT_EQ(suite->boolForKey("UILongPressEnabled"), true);
        // This key lives in the standard defaults, while the ones above are in the unit's own
        // suite.
        EXPECT_EQ(plat::UserDefaults::standard().boolForKey("midiMode"), true);
        // Both edits make a second first-run pass visible: it would turn the 2 back into 0 and
        // bring the removed key back. The block then ends the first unit before the next is built.
        suite->setInteger("midiNotePriority", 2);
        plat::UserDefaults::standard().removeObject("midiMode");
    }
    auto second = makeUnit();
    EXPECT_EQ(second->defaults()->integerForKey("midiNotePriority"), 2);
    EXPECT_FALSE(plat::UserDefaults::standard().boolForKey("midiMode").has_value());
}

TEST_F(TZ1UnitTest, AnyDefaultsChangeReappliesTheNotePriorityOnTheMainQueue) {
    auto unit = makeUnit();
    // Drains whatever building the unit queued, so the checks below see only the effect of the
    // change that follows.
    plat::MainQueue::main().runPending();
    unit->defaults()->setInteger("midiNotePriority", 2);
    EXPECT_EQ(unit->instrument()->notePriority, 0);  // not before the main queue runs
    plat::MainQueue::main().runPending();
    EXPECT_EQ(unit->instrument()->notePriority, 2);

    // Puts the instrument out of step with the stored 2. The write that follows uses an unrelated
    // key in a different defaults domain, yet the priority must return to 2, so the reapplying may
    // not filter by key or by suite.
    unit->instrument()->setNotePriority(0);
    plat::UserDefaults::standard().setBool("somethingElse", true);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(unit->instrument()->notePriority, 2);
}

TEST_F(TZ1UnitTest, HostCapabilitiesAndNames) {
    auto unit = makeUnit();
    EXPECT_FALSE(unit->supportsMPE());
    EXPECT_TRUE(unit->isMusicDeviceOrEffect());
    EXPECT_EQ(unit->virtualMIDICableCount(), 2);
    EXPECT_EQ(unit->midiOutputNames(), std::vector<std::string>{"Tessaryn"});
    EXPECT_EQ(unit->componentName(), "Tessaryn");
    EXPECT_EQ(unit->audioUnitName(), "Tessaryn");
    EXPECT_EQ(unit->audioUnitShortName(), "Tessaryn");

    ASSERT_EQ(unit->outputBusses().count(), 1u);
    EXPECT_EQ(unit->inputBusses().count(), 0u);
    const plat::AudioBus* bus = unit->outputBusses()[0];
    EXPECT_EQ(bus, unit->outputBus());
    EXPECT_EQ(bus->format(), plat::AudioFormat(44100.0, 2));
    EXPECT_EQ(bus->maximumChannelCount(), 2u);
    EXPECT_EQ(unit->maximumFramesToRender(), 4096u);
    EXPECT_EQ(unit->musicalContextBlock(), nullptr);
}

TEST_F(TZ1UnitTest, RegisteredAsTheInstrumentComponent) {
    // A registry local to the test, so the lookup can find only what the next line registers.
    plat::ComponentRegistry registry;
    ASSERT_TRUE(TZ1Unit::registerComponent(registry));
    // The manufacturer is left at 0 and the lookup still finds the component, so zero acts as a
    // wildcard there; the real code is checked on the result.
    const auto found = registry.find({plat::fourCharCode("aumu"), plat::fourCharCode("tsry"), 0, 0, 0});
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Halvarn: Local Tessaryn");
    EXPECT_EQ(found->description.manufacturer, plat::fourCharCode("Hlvr"));
    EXPECT_EQ(found->version, 0xFFFFFFFFu);
    const auto made = registry.instantiate(TZ1Unit::kComponentDescription);
    ASSERT_TRUE(made.unit);
    // The registry hands back a unit of a more general type, and the cast confirms that the
    // concrete class was built.
    EXPECT_NE(std::dynamic_pointer_cast<TZ1Unit>(made.unit), nullptr);
}

TEST_F(TZ1UnitTest, AllocationPreparesForTheBusRateAndMaximumFrames) {
    auto unit = makeUnit();
    // The main queue is not run in this test, so the priority of 1 expected further down has to be
    // picked up by the allocation itself.
    unit->defaults()->setInteger("midiNotePriority", 1);
    // Format and frame maximum are set before allocating, because allocation is the point where
    // the kernel takes them over.
    ASSERT_EQ(unit->setOutputBusFormat(0, plat::AudioFormat(48000.0, 2)), plat::AudioError::NoError);
    ASSERT_EQ(unit->setMaximumFramesToRender(512), plat::AudioError::NoError);
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    EXPECT_TRUE(unit->renderResourcesAllocated());
    EXPECT_EQ(unit->kernel().sampleRate, 48000.0f);
    EXPECT_EQ(unit->kernel().blockSize, 512);
    EXPECT_EQ(unit->instrument()->notePriority, 1);
    EXPECT_EQ(unit->sampleRate(), 48000.0f);
    EXPECT_EQ(unit->blockSize(), 512);

    // A new maximum waits for the next allocation.
    ASSERT_EQ(unit->setMaximumFramesToRender(256), plat::AudioError::NoError);
    EXPECT_EQ(unit->kernel().blockSize, 512);
    EXPECT_EQ(unit->renderFrameLimit(), 512u);
    unit->deallocateRenderResources();
    EXPECT_FALSE(unit->renderResourcesAllocated());
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    EXPECT_EQ(unit->kernel().blockSize, 256);
}

TEST_F(TZ1UnitTest, SetTempoReachesTheKernelAndBadTemposAreIgnored) {
    auto unit = makeUnit();
    unit->setTempo(90.0f);
    EXPECT_EQ(unit->tempo(), 90.0f);
    EXPECT_EQ(unit->kernel().tempo, 90.0f);
    // Zero, negative, NaN and infinity each need rejecting. NaN compares false with everything, so
    // a plain "not above zero" guard written as tempo <= 0 would let it through, and infinity
    // passes such a guard too.
    for (float bad : {0.0f, -10.0f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
        unit->setTempo(bad);
        EXPECT_EQ(unit->tempo(), 90.0f);
        EXPECT_EQ(unit->kernel().tempo, 90.0f);
    }
}

TEST_F(TZ1UnitTest, SharedMidiMapperHoldsTheTreeWhileTheUnitLives) {
    // One mapper serves the whole process, so units built in turn compete for its single tree
    // slot.
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    auto unit = makeUnit();
    EXPECT_EQ(unit->midiMapper(), &mapper);
    EXPECT_EQ(mapper.parameterTree(), unit->parameterTree());
    auto second = makeUnit();
    EXPECT_EQ(mapper.parameterTree(), second->parameterTree()) << "the last unit built hands its tree";
    // The older unit's teardown may clear the slot only if it still holds that unit's own tree;
    // clearing it regardless would cut off the second unit.
    unit.reset();
    EXPECT_EQ(mapper.parameterTree(), second->parameterTree()) << "another unit's going leaves it";
    // Held weakly so that the test itself does not keep the tree alive and spoil the expiry check.
    const std::weak_ptr<plat::ParameterTree> tree = second->parameterTree();
    second.reset();
    EXPECT_EQ(mapper.parameterTree(), nullptr);
    EXPECT_TRUE(tree.expired()) << "the mapper keeps no tree of a unit that is gone";
}

TEST_F(TZ1UnitTest, UnitGoesWithItsOwnerAndLeavesTheInstrumentUsable) {
    std::weak_ptr<TZ1Unit> weak;
    std::shared_ptr<plat::ParameterTree> tree;
    {
        auto unit = makeUnit();
        ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
        weak = unit;
        // This strong reference is deliberate: it keeps the tree beyond the block, while weak only
        // observes the unit.
        tree = unit->parameterTree();
        // Work queued for the main thread does not keep the unit.
        unit->postMainThreadEvent({QXAudioUnit::MainThreadEventKind::DidOutputMIDI, 0, 0});
    }
    EXPECT_TRUE(weak.expired());
    // Runs the event queued above now that its unit is gone, so the queued work has to cope with a
    // missing unit.
    plat::MainQueue::main().runPending();
    // The tree outlives the unit and still writes and reads its instrument.
    plat::Parameter* p = tree->parameterForKeyPath("tessaryn.midiOutRate");
    ASSERT_NE(p, nullptr);
    // Tree reads and writes go through to the instrument, so the instrument needs an owner other
    // than the unit for this to work.
    p->setValue(5.0f);
    EXPECT_EQ(p->value(), 5.0f);
}

// Stored states and presets name parameters by address, so every unit numbers its tree as the
// first unit of a fresh process always has, however many units the process made before.
TEST_F(TZ1UnitTest, EveryUnitNumbersItsParametersAsAFreshProcessDoes) {
    // Built first so that the unit under test is not the first one here; numbering that carried on
    // from unit to unit would shift its addresses.
    auto earlier = makeUnit();
    auto unit = makeUnit();
    const plat::ParameterTree& tree = *unit->parameterTree();
    struct Pinned {
        const char* identifier;
        plat::ParameterAddress address;
    };
    // Literal addresses rather than values read from the instrument, so a renumbering that moves
    // tree and instrument together still fails. Note that 0 is a real address and cannot stand for
    // "none".
    const Pinned pinned[] = {
        {"portamentoTime", 0},     {"crossModType", 1}, {"lfo2BPMSync", 98},
        {"15 > 126", 189},         {"midiMode", 1296},  {"volume", 1297},
        {"pitchbendRange", 1298},  {"midiChannel", 1309},
    };
    for (const Pinned& p : pinned) {
        SCOPED_TRACE(p.identifier);
        const plat::Parameter* parameter = tree.parameterForKeyPath(std::string("tessaryn.") + p.identifier);
        ASSERT_NE(parameter, nullptr);
        EXPECT_EQ(parameter->address(), p.address);
    }
    // There are 553 parameters while addresses run to at least 1309, so the numbering has gaps and
    // an address must not be used as an index into the tree.
    EXPECT_EQ(tree.allParameters().size(), 553u);
    EXPECT_EQ(treeAddresses(*earlier), treeAddresses(*unit));
}

TEST_F(TZ1UnitTest, UnitsBuiltOnTwoThreadsAtOnceNumberAlikeAndKeepTheirOwnRows) {
    // Each thread writes its own element and the joins come before any read, so the array needs no
    // lock.
    std::shared_ptr<TZ1Unit> built[2];
    std::thread a([&built] { built[0] = makeUnit(); });
    std::thread b([&built] { built[1] = makeUnit(); });
    a.join();
    b.join();
    ASSERT_TRUE(built[0] && built[1]);
    // Built alone after both threads have finished, which gives an undisturbed numbering to
    // compare with.
    const auto reference = makeUnit();
    for (const auto& unit : built) {
        EXPECT_EQ(treeAddresses(*unit), treeAddresses(*reference));
        QXDSPInstrument& instrument = *unit->instrument();
        EXPECT_EQ(instrument.volume.address, 1297);
        // the two voices of a unit share one row table, which no other unit uses
        EXPECT_EQ(instrument.getModMatrix(0)->getMatrixCore(), instrument.getModMatrix(1)->getMatrixCore());
        EXPECT_NE(instrument.getModMatrix(0)->getMatrixCore(), reference->instrument()->getModMatrix(0)->getMatrixCore());
        // Voice 1's row count has to match the filled rows of the table it shares, although that
        // table is reached through voice 0.
        EXPECT_EQ(instrument.getModMatrix(1)->numRows, instrument.getModMatrix(0)->getMatrixCore()->filled);
    }
    // The loop compared each unit with the reference only; this compares the two concurrently
    // built units with each other.
    EXPECT_NE(built[0]->instrument()->getModMatrix(0)->getMatrixCore(),
              built[1]->instrument()->getModMatrix(0)->getMatrixCore());
    // a tree write reaches its own unit only
    built[0]->parameterTree()->parameterForKeyPath("tessaryn.volume")->setValue(0.25f);
    // Both 0.25 and 0.75 are exact in binary floating point, so plain equality is enough. The
    // second unit must still hold its untouched 0.75.
    EXPECT_EQ(built[0]->instrument()->volume.value, 0.25f);
    EXPECT_EQ(built[1]->instrument()->volume.value, 0.75f);
}

}  // namespace

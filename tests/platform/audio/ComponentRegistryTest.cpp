/*
 * Exercises a registry that pairs component descriptions with factories and makes audio units from
 * them. A description serves both as the key of an entry and as a query, where zero codes and the
 * flag mask loosen the match. Instantiation reports a status beside the unit, either in a returned
 * value or through a completion callback, so failures are read from the status and not caught.
 * Entries go into registries local to a test, except in the last one, which uses the registry
 * shared by the process.
 */
#include "platform/audio/ComponentRegistry.h"
#include "tests/platform/audio/RecordingAudioUnit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using audio_test::kTestDescription;
using audio_test::RecordingAudioUnit;
using plat::ComponentDescription;
using plat::ComponentRegistry;
using plat::fourCharCode;
namespace AudioError = plat::AudioError;

namespace {

// The two descriptions share their third code and differ in the first two, so a query can match
// both of them or single one out.
const ComponentDescription kSynth{plat::ComponentType::MusicDevice, fourCharCode("tsry"), fourCharCode("Hlvr"), 0, 0};
const ComponentDescription kEffect{plat::ComponentType::Effect, fourCharCode("dely"), fourCharCode("Hlvr"), 0, 0};

}  // namespace

TEST(ComponentRegistryTest, FourCharCodesPackTheFirstCharacterHighest) {
    EXPECT_EQ(fourCharCode("aumu"), 0x61756D75u);
    // The letters are 0x48, 0x6C, 0x76 and 0x72; the first one lands in the top byte and case is
    // kept.
    EXPECT_EQ(fourCharCode("Hlvr"), 0x486C7672u);
    EXPECT_EQ(fourCharCode("ab"), 0x61620000u) << "a short code leaves the low bytes zero";
    EXPECT_EQ(plat::fourCharCodeString(fourCharCode("tsry")), "tsry");
    // A code that does not consist of printable characters is written as a hex number of eight
    // digits.
    EXPECT_EQ(plat::fourCharCodeString(0x00000001u), "0x00000001");
    EXPECT_EQ(kSynth.text(), "'aumu' 'tsry' 'Hlvr'");
}

TEST(ComponentRegistryTest, InstantiatesARegisteredUnitWithItsRegistration) {
    ComponentRegistry registry;
    ASSERT_TRUE(registry.registerUnit<RecordingAudioUnit>(kSynth, "Halvarn: Local Tessaryn", 0x10203));

    const auto made = registry.instantiate(kSynth, 5);
    ASSERT_EQ(made.status, AudioError::NoError);
    ASSERT_NE(made.unit, nullptr);
    // The cast succeeds only if the factory made the registered class, not just some unit.
    EXPECT_NE(dynamic_cast<RecordingAudioUnit*>(made.unit.get()), nullptr);
    EXPECT_EQ(made.unit->componentDescription(), kSynth);
    EXPECT_EQ(made.unit->instantiationOptions(), 5u);
    // The registered name is kept whole and also split at the colon: the part before it is the
    // manufacturer, the part after the space is the unit's name.
    EXPECT_EQ(made.unit->componentName(), "Halvarn: Local Tessaryn");
    EXPECT_EQ(made.unit->audioUnitName(), "Local Tessaryn");
    EXPECT_EQ(made.unit->manufacturerName(), "Halvarn");
    EXPECT_EQ(made.unit->componentVersion(), 0x10203u);

    const auto other = registry.instantiate(kSynth);
    EXPECT_NE(other.unit, made.unit) << "every instantiation makes a new unit";
}

TEST(ComponentRegistryTest, QueriesMatchWithZeroCodesAsWildcards) {
    ComponentRegistry registry;
    registry.registerUnit<RecordingAudioUnit>(kSynth, "Halvarn: Synth", 1);
    registry.registerUnit<RecordingAudioUnit>(kEffect, "Halvarn: Delay", 1);

    // The names are compared as a list, so a case fixes the order of the matches as well, which is
    // the order of registration.
    struct Case {
        ComponentDescription query;
        std::vector<std::string> names;
    } cases[] = {
        {{}, {"Halvarn: Synth", "Halvarn: Delay"}},
        {{0, 0, fourCharCode("Hlvr"), 0, 0}, {"Halvarn: Synth", "Halvarn: Delay"}},
        {{plat::ComponentType::Effect, 0, 0, 0, 0}, {"Halvarn: Delay"}},
        {kSynth, {"Halvarn: Synth"}},
        {{plat::ComponentType::MusicDevice, fourCharCode("dely"), 0, 0, 0}, {}},
        {{0, 0, fourCharCode("hlvr"), 0, 0}, {}},  // codes are case-sensitive
    };
    for (const Case& c : cases) {
        std::vector<std::string> names;
        for (const auto& component : registry.components(c.query)) names.push_back(component.name);
        EXPECT_EQ(names, c.names) << c.query.text();
    }
    EXPECT_EQ(registry.find({plat::ComponentType::Effect, 0, 0, 0, 0})->description, kEffect);
    EXPECT_EQ(registry.find({0, fourCharCode("none"), 0, 0, 0}), std::nullopt);
}

TEST(ComponentRegistryTest, FlagsMatchUnderTheQueryMask) {
    ComponentRegistry registry;
    ComponentDescription flagged = kSynth;
    // Under the mask 0b0010 the entry's 0b0110 becomes 0b0010 and equals the query. Under 0b0011
    // it is still 0b0010, while the query is 0b0011, so the match fails.
    flagged.flags = 0b0110;
    registry.registerUnit<RecordingAudioUnit>(flagged, "Halvarn: Synth", 1);
    ComponentDescription query = kSynth;
    query.flags = 0b0010;
    query.flagsMask = 0b0010;
    EXPECT_TRUE(registry.find(query));
    query.flags = 0b0011;
    query.flagsMask = 0b0011;
    EXPECT_FALSE(registry.find(query)) << "bit 0 differs under the mask";
    query.flagsMask = 0b0010;
    EXPECT_TRUE(registry.find(query)) << "bits outside the mask do not count";
}

TEST(ComponentRegistryTest, RegisteringAgainReplacesAndUnregisteringRemoves) {
    ComponentRegistry registry;
    registry.registerUnit<RecordingAudioUnit>(kSynth, "old", 1);
    registry.registerUnit<RecordingAudioUnit>(kSynth, "new", 2);
    // The description is the key: the second registration takes over the entry, with its name and
    // version, and adds none.
    ASSERT_EQ(registry.components().size(), 1u);
    EXPECT_EQ(registry.components()[0].name, "new");
    EXPECT_EQ(registry.instantiate(kSynth).unit->componentVersion(), 2u);

    EXPECT_TRUE(registry.unregisterComponent(kSynth));
    EXPECT_FALSE(registry.unregisterComponent(kSynth));
    EXPECT_EQ(registry.instantiate(kSynth).status, AudioError::InvalidArgument);
    // An empty factory is refused at registration, before an instantiation could run into it.
    EXPECT_FALSE(registry.registerComponent(kSynth, "no factory", 1, {}));
}

TEST(ComponentRegistryTest, FailuresComeBackAsStatusWithoutAUnit) {
    ComponentRegistry registry;
    registry.registerComponent(kSynth, "null", 1, [](const ComponentDescription&, std::uint32_t) { return nullptr; });
    // The return type is spelled out because the body only throws, and the lambda would otherwise
    // be deduced to return void.
    registry.registerComponent(kEffect, "throws", 1,
                               [](const ComponentDescription&, std::uint32_t) -> std::shared_ptr<plat::AudioUnitBase> {
                                   throw std::runtime_error("no kernel");
                               });
    // A factory that returns null and one that throws give the same status; a description without
    // an entry gives a different one, so a caller can tell the two situations apart.
    struct Case {
        ComponentDescription query;
        plat::AudioStatus status;
    } cases[] = {{kSynth, AudioError::FailedInitialization},
                 {kEffect, AudioError::FailedInitialization},
                 {kTestDescription, AudioError::InvalidArgument}};
    for (const Case& c : cases) {
        const auto made = registry.instantiate(c.query);
        EXPECT_EQ(made.status, c.status) << c.query.text();
        EXPECT_EQ(made.unit, nullptr);
    }
}

TEST(ComponentRegistryTest, CompletionRunsOnTheCallingThreadBeforeReturning) {
    ComponentRegistry registry;
    registry.registerUnit<RecordingAudioUnit>(kSynth, "Halvarn: Synth", 1);
    bool completed = false;
    std::thread::id thread;
    // Capturing locals by reference relies on the callback having run by the time instantiate
    // returns.
    registry.instantiate(kSynth, 0, [&](std::shared_ptr<plat::AudioUnitBase> unit, plat::AudioStatus status) {
        completed = unit != nullptr && status == AudioError::NoError;
        thread = std::this_thread::get_id();
    });
    EXPECT_TRUE(completed);
    EXPECT_EQ(thread, std::this_thread::get_id());

    // Starting from NoError makes the last check fail if the callback is never run. The effect was
    // not registered here, so the lookup itself fails.
    plat::AudioStatus failure = AudioError::NoError;
    registry.instantiate(kEffect, 0, [&](std::shared_ptr<plat::AudioUnitBase> unit, plat::AudioStatus status) {
        EXPECT_EQ(unit, nullptr);
        failure = status;
    });
    EXPECT_EQ(failure, AudioError::InvalidArgument);
}

TEST(ComponentRegistryTest, TheSharedRegistryIsOnePerProcess) {
    EXPECT_EQ(&ComponentRegistry::shared(), &ComponentRegistry::shared());
    ComponentRegistry::shared().registerUnit<RecordingAudioUnit>(kSynth, "Halvarn: Local Tessaryn", 0);
    EXPECT_TRUE(ComponentRegistry::shared().instantiate(kSynth).unit);
    // The shared registry outlives this test, so the entry is taken out again to keep it from
    // tests that run later in the process.
    ComponentRegistry::shared().unregisterComponent(kSynth);
}

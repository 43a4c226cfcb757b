/*
 * Exercises the parameter registry each entity carries, then the static unit conversions.
 * Parameters are filled by initParameter, which may also register them; the registry keeps a list
 * in registration order and a lookup by address, and parameters() rebuilds the list sorted by
 * address. The entity stores pointers to parameters the test owns, so both sides see the same
 * values. Registrations also advance a counter in the engine context, and failed writes are
 * reported as diagnostics, which the fixture empties before each test.
 */
#include "engine/core/QXDSPEntity.h"

#include "engine/core/QXDSPEngineContext.h"
#include "platform/runtime/Diagnostics.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

// Entities built outside an instrument share their thread's default engine context, whose counter
// every registration of this program advances, so the tests compare addresses with the counter
// read just before, never with fixed numbers.

namespace {

// Adds nothing; it gives the tests a concrete type with the base constructors.
class TestEntity : public QXDSPEntity {
public:
    using QXDSPEntity::QXDSPEntity;
};

// Collects the pending messages by swapping in a sink that appends to a local vector. The previous
// sink must be restored before returning, because the temporary one refers to that vector.
// Draining also empties the queue, so a second call returns only what was reported since.
std::vector<std::string> drainDiagnostics() {
    std::vector<std::string> lines;
    auto previous = plat::Diagnostics::setSink([&lines](const std::string& text) { lines.push_back(text); });
    plat::Diagnostics::drain();
    plat::Diagnostics::setSink(previous);
    return lines;
}

std::vector<int> addressesOf(const std::vector<QXDSPParameter*>& list) {
    std::vector<int> addresses;
    for (const QXDSPParameter* p : list) addresses.push_back(p->address);
    return addresses;
}

// Fills a generic 0..1 parameter and registers it (or not).
void dspEntityFill(QXDSPEntity& entity, QXDSPParameter& p, const std::string& identifier, int address, bool registerNow = true) {
    // The parameter starts at 0.25, which tests use to recognise one that was never written. Its
    // address may be changed by this call when -1 is passed.
    entity.initParameter(identifier, identifier, address, 0.0f, 1.0f, {}, QXDSPParameterUnit::Generic, 0.25f, &p,
                         registerNow);
}

class QXDSPEntityTest : public ::testing::Test {
protected:
    // Throws away messages left by earlier tests, so those that compare diagnostics see only their
    // own.
    void SetUp() override { drainDiagnostics(); }
    TestEntity entity{44100.0f};
};

}  // namespace

TEST_F(QXDSPEntityTest, EntityWithoutParametersAnswersMisses) {
    EXPECT_TRUE(entity.parameters().empty());
    EXPECT_EQ(entity.numberOfParameters(), 0);
    // A miss returns 0, which is also a valid address; only the pointer lookup can tell the two
    // apart.
    EXPECT_EQ(entity.addressForIdentifier("filterCutoff"), 0);
    EXPECT_EQ(entity.parameterForIdentifier("filterCutoff"), nullptr);
    EXPECT_EQ(entity.parameterForAddress(7), nullptr);
    // The value lookup answers -1 for an unknown address, which a parameter with a negative range
    // could also hold.
    EXPECT_EQ(entity.parameterValueForAddress(7), -1.0f);

    // A write to an unknown address changes nothing and leaves one message naming that address.
    entity.setParameterValueForAddress(7, 1.0f);
    EXPECT_EQ(drainDiagnostics(), std::vector<std::string>{"Error: no parameter with address 7"});
    entity.setParameterValueForAddress(-3, 1.0f);
    EXPECT_EQ(drainDiagnostics(), std::vector<std::string>{"Error: no parameter with address -3"});
}

TEST(QXDSPEntityConstructionTest, ConstructorsSetAddressBaseIndexAndSuffix) {
    struct Case {
        int index;
        const char* suffix;
    };
    // Only a positive index yields a suffix, with a leading space so it can follow a name
    // directly: 2 gives " 2", while 0 and -1 give an empty string.
    const Case cases[] = {{0, ""}, {1, " 1"}, {2, " 2"}, {12, " 12"}, {-1, ""}};
    for (const Case& c : cases) {
        const TestEntity e(48000.0f, 30, c.index);
        EXPECT_EQ(e.nameSuffix, c.suffix) << "index " << c.index;
        EXPECT_EQ(e.instanceIndex, c.index);
        EXPECT_EQ(e.nextAddress, 30);
        EXPECT_EQ(e.sampleRate, 48000.0f);
    }

    const TestEntity based(22050.0f, 9);
    EXPECT_EQ(based.nextAddress, 9);
    EXPECT_EQ(based.instanceIndex, 0);
    EXPECT_TRUE(based.nameSuffix.empty());

    const TestEntity plain(44100.0f);
    EXPECT_EQ(plain.sampleRate, 44100.0f);
    for (const QXDSPEntity* e : {static_cast<const QXDSPEntity*>(&plain), static_cast<const QXDSPEntity*>(&based)}) {
        EXPECT_TRUE(e->key.empty());
        EXPECT_TRUE(e->name.empty());
        EXPECT_EQ(e->sourceIndex, 0);
        EXPECT_EQ(e->sourceCount, 0);
        EXPECT_FALSE(e->bipolarOutput);
        EXPECT_TRUE(e->sourceIndices.empty());
        EXPECT_TRUE(e->parameterList.empty());
        EXPECT_TRUE(e->parameterMap.empty());
    }
}

TEST_F(QXDSPEntityTest, InitParameterFillsEveryField) {
    QXDSPParameter p;
    entity.initParameter("oscWave", "OSC Wave", 40, 0.0f, 4.0f, {"Sin", "Saw", "Squ", "Tri", "Noise"},
                         QXDSPParameterUnit::Indexed, 1.0f, &p);
    EXPECT_EQ(p.identifier, "oscWave");
    EXPECT_EQ(p.name, "OSC Wave");
    EXPECT_EQ(p.address, 40);
    EXPECT_EQ(p.minimum, 0.0f);
    EXPECT_EQ(p.maximum, 4.0f);
    EXPECT_EQ(p.valueNames.size(), 5u);
    EXPECT_EQ(p.valueNames[4], "Noise");
    EXPECT_EQ(p.unit, QXDSPParameterUnit::Indexed);
    EXPECT_EQ(static_cast<std::uint32_t>(p.unit), 1u);
    EXPECT_EQ(p.flags, 0xC2000000u);
    EXPECT_EQ(p.value, 1.0f);
    // The value 1 on a range of 0 to 4 normalizes to 0.25.
    EXPECT_EQ(p.normalized, 0.25f);
    EXPECT_EQ(entity.parameterForAddress(40), &p);
}

TEST_F(QXDSPEntityTest, CounterAddressIsTheCounterReadAndRegistrationAdvancesIt) {
    QXDSPParameter p;
    const int before = QXDSPEngineContext::current()->addressCounter();
    dspEntityFill(entity, p, "a", -1);
    // The parameter gets the counter's value as it stood before the call, and the counter then
    // moves on by one.
    EXPECT_EQ(p.address, before);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before + 1);
    EXPECT_EQ(entity.parameterForAddress(before), &p);
}

TEST_F(QXDSPEntityTest, FillingWithoutRegisteringFixesTheAddressAndLeavesTheCounter) {
    QXDSPParameter late, other;
    const int before = QXDSPEngineContext::current()->addressCounter();
    dspEntityFill(entity, late, "late", -1, false);
    // Filling resolves -1 to a real address at once, without reserving it. Until something
    // registers, the counter still offers the same number to the next parameter.
    EXPECT_EQ(late.address, before);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before);
    EXPECT_EQ(entity.numberOfParameters(), 0);

    // The counter moves on before the late registration; the fixed address does not follow it.
    dspEntityFill(entity, other, "other", -1);
    // Both parameters now carry the same address, because the first was filled but not yet
    // counted.
    EXPECT_EQ(other.address, before);
    entity.registerParameter(&late);
    EXPECT_EQ(late.address, before);
    // Two registrations make two steps, even though the second one collided and is not reachable
    // by address.
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before + 2);
    EXPECT_EQ(entity.parameterForAddress(before), &other) << "first registration wins";
}

TEST_F(QXDSPEntityTest, ExplicitAddressStillAdvancesTheCounter) {
    QXDSPParameter p;
    const int before = QXDSPEngineContext::current()->addressCounter();
    dspEntityFill(entity, p, "explicit", 5);
    EXPECT_EQ(p.address, 5);
    // The counter counts registrations, not the addresses drawn from it, so a fixed address of 5
    // still uses up one number.
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before + 1);
}

TEST_F(QXDSPEntityTest, OnlyExactlyMinusOneDrawsFromTheCounterAtRegistration) {
    QXDSPParameter drawn, negative;
    drawn.address = -1;
    // Set directly and registered by hand, to test registerParameter alone. Any other negative
    // number is kept as an ordinary address.
    negative.address = -2;
    const int before = QXDSPEngineContext::current()->addressCounter();
    entity.registerParameter(&drawn);
    entity.registerParameter(&negative);
    EXPECT_EQ(drawn.address, before);
    EXPECT_EQ(negative.address, -2);
    EXPECT_EQ(entity.parameterForAddress(-2), &negative);
    EXPECT_EQ(QXDSPEngineContext::current()->addressCounter(), before + 2);
}

TEST_F(QXDSPEntityTest, DuplicateAddressKeepsTheFirstAndListsTheSecondUntilRebuilt) {
    QXDSPParameter first, second;
    dspEntityFill(entity, first, "first", 3);
    dspEntityFill(entity, second, "second", 3);

    // The list has taken both entries while the count follows the address lookup, where only the
    // first has a place.
    EXPECT_EQ(entity.parameterList.size(), 2u);
    EXPECT_EQ(entity.numberOfParameters(), 1);
    EXPECT_EQ(entity.parameterForAddress(3), &first);

    entity.setParameterValueForAddress(3, 0.75f);
    EXPECT_EQ(first.value, 0.75f);
    // A write by address reaches the first parameter only; the second keeps its initial 0.25.
    EXPECT_EQ(second.value, 0.25f);
    EXPECT_EQ(entity.parameterValueForAddress(3), 0.75f);

    // Calling parameters() rebuilds the list from the address lookup, so the shadowed second entry
    // disappears and can no longer be found by identifier either.
    const auto& list = entity.parameters();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], &first);
    EXPECT_EQ(entity.parameterForIdentifier("second"), nullptr);
}

TEST_F(QXDSPEntityTest, AddressesFarApartAreFoundAndEveryOtherAddressMisses) {
    // near addresses, then some farther apart than any table holds, below the first and above it
    // (registered as they are: initParameter would draw negative ones from the counter)
    const int addresses[] = {7, 3, 9000, -4, 2147483647, -2147483647 - 1, 4100, 6};
    QXDSPParameter p[std::size(addresses)];
    for (std::size_t i = 0; i < std::size(addresses); ++i) {
        // Filled with a placeholder address and no registration; the real address is put in place
        // before registerParameter sees the parameter.
        dspEntityFill(entity, p[i], "p" + std::to_string(i), 0, false);
        p[i].address = addresses[i];
        entity.registerParameter(&p[i]);
    }
    for (std::size_t i = 0; i < std::size(addresses); ++i) {
        EXPECT_EQ(entity.parameterForAddress(addresses[i]), &p[i]) << addresses[i];
        EXPECT_EQ(entity.registeredParameter(addresses[i]), &p[i]) << addresses[i];
    }
    // These lie right beside registered addresses, in the gaps between them and next to both ends
    // of the range, where an off-by-one or a wrapped index would return a wrong parameter.
    for (int miss : {0, 2, 4, 5, 8, 4099, 4101, 8999, 9001, -1, -3, -5, 2147483646, -2147483647}) {
        EXPECT_EQ(entity.parameterForAddress(miss), nullptr) << miss;
        EXPECT_EQ(entity.parameterValueForAddress(miss), -1.0f) << miss;
    }

    // cleared, the same addresses start over
    entity.clearParamters();
    for (int a : addresses) EXPECT_EQ(entity.parameterForAddress(a), nullptr) << a;
    QXDSPParameter again;
    // Reuses an address that was taken before the clear. The new parameter must win it, since
    // first come first served applies only to what is registered now.
    dspEntityFill(entity, again, "again", 9000);
    EXPECT_EQ(entity.parameterForAddress(9000), &again);
    EXPECT_EQ(entity.parameterForAddress(7), nullptr);
}

TEST_F(QXDSPEntityTest, ParametersComeBackSortedByAddress) {
    QXDSPParameter p[5];
    const int order[] = {9, 2, 30, 0, 4};
    for (int i = 0; i < 5; ++i) dspEntityFill(entity, p[i], "p" + std::to_string(order[i]), order[i]);
    // Read straight from the member, before parameters() has been called; that call is what puts
    // the list in order.
    EXPECT_EQ(addressesOf(entity.parameterList), (std::vector<int>{9, 2, 30, 0, 4})) << "registration order";
    const std::vector<QXDSPParameter*>& list = entity.parameters();
    EXPECT_EQ(addressesOf(list), (std::vector<int>{0, 2, 4, 9, 30}));
    // Callers get a reference to the entity's own list, so a later call or registration can change
    // what they hold.
    EXPECT_EQ(&list, &entity.parameters()) << "the same list object every call";
}

TEST_F(QXDSPEntityTest, IdentifierLookupIsExactAndTheLowestAddressWins) {
    QXDSPParameter high, low, other;
    dspEntityFill(entity, high, "cutoff", 20);
    dspEntityFill(entity, low, "cutoff", 11);
    dspEntityFill(entity, other, "resonance", 0);

    // The parameter at 20 was registered first, yet 11 is returned: identifiers are searched in
    // address order, unlike duplicate addresses, where the earlier registration wins.
    EXPECT_EQ(entity.addressForIdentifier("cutoff"), 11);
    EXPECT_EQ(entity.parameterForIdentifier("cutoff"), &low);
    EXPECT_EQ(entity.addressForIdentifier("resonance"), 0);

    for (const char* miss : {"Cutoff", "cutoff ", "cut", ""}) {
        EXPECT_EQ(entity.addressForIdentifier(miss), 0) << miss;  // cannot be told from "resonance"
        EXPECT_EQ(entity.parameterForIdentifier(miss), nullptr) << miss;
    }
}

TEST_F(QXDSPEntityTest, SettingByAddressRefreshesValueAndNormalized) {
    QXDSPParameter p;
    entity.initParameter("gain", "Gain", 6, -1.0f, 4.0f, {}, QXDSPParameterUnit::Decibels, 0.0f, &p);
    entity.setParameterValueForAddress(6, 2.0f);
    EXPECT_EQ(p.value, 2.0f);
    // Normalized is the value divided by the maximum, with the minimum left out: 2 / 4 is 0.5,
    // where a position within -1 to 4 would be 0.6.
    EXPECT_EQ(p.normalized, 0.5f);
    // nothing clamps
    entity.setParameterValueForAddress(6, -8.0f);
    EXPECT_EQ(entity.parameterValueForAddress(6), -8.0f);
    // Out-of-range values pass straight through: -8 / 4 gives -2, so code that reads normalized
    // cannot count on 0 to 1.
    EXPECT_EQ(p.normalized, -2.0f);
    EXPECT_TRUE(drainDiagnostics().empty());
}

TEST_F(QXDSPEntityTest, ClearingEmptiesTheRegistryButLeavesParameters) {
    QXDSPParameter p;
    dspEntityFill(entity, p, "kept", 2);
    // The entity does not own its parameters, so clearing drops the pointers and leaves the
    // identifier, address and other fields as they were.
    entity.clearParamters();
    EXPECT_EQ(entity.numberOfParameters(), 0);
    EXPECT_TRUE(entity.parameterList.empty());
    EXPECT_EQ(entity.parameterForAddress(2), nullptr);
    EXPECT_EQ(p.identifier, "kept");
    EXPECT_EQ(p.address, 2);
}

namespace {

// An owner whose parameters() reaches parameters registered elsewhere, and which watches
// registrations, as the instrument does with its voices.
class ReachingEntity : public QXDSPEntity {
public:
    using QXDSPEntity::QXDSPEntity;
    std::vector<QXDSPParameter*>& parameters() override {
        // The base call has to run first: it rebuilds the list from this entity's own parameters,
        // so the inner ones appended below do not pile up from call to call. They follow the own
        // ones, so the combined list is not sorted as a whole.
        QXDSPEntity::parameters();
        for (QXDSPParameter* p : inner.parameters()) parameterList.push_back(p);
        return parameterList;
    }
    void registerParameter(QXDSPParameter* parameter) override {
        // Counts each registration before handing it on; without the forward call the parameter
        // would never reach the registry.
        ++registrations;
        QXDSPEntity::registerParameter(parameter);
    }
    TestEntity inner{44100.0f};
    int registrations = 0;
};

}  // namespace

TEST_F(QXDSPEntityTest, LookupsAndRegistrationGoThroughTheVirtualOperations) {
    ReachingEntity outer(44100.0f);
    QXDSPParameter own, reached;
    dspEntityFill(outer, own, "own", 1);
    dspEntityFill(outer.inner, reached, "reached", 2);
    // Only the outer entity's own parameter is counted, since the inner entity registers with
    // itself.
    EXPECT_EQ(outer.registrations, 1) << "initParameter registers through the virtual operation";
    // The outer registry never received this parameter. It is found because identifier lookup
    // searches what the overridden parameters() returns.
    EXPECT_EQ(outer.addressForIdentifier("reached"), 2);
    EXPECT_EQ(outer.parameterForIdentifier("reached"), &reached);
}

TEST(QXDSPEntityUnitTest, TempoDivisions) {
    struct Case {
        int numerator, denominator;
        float tempo, period, frequency;
    };
    // A period is the fraction of a whole note times four beats times 60 / tempo. For 3/16 at 120
    // that is 0.1875 * 4 * 0.5 = 0.375 seconds, and the frequency is its reciprocal.
    const Case cases[] = {
        {1, 4, 120.0f, 0.5f, 2.0f},
        {3, 16, 120.0f, 0.375f, 1.0f / 0.375f},
        {1, 1, 60.0f, 4.0f, 0.25f},
        {1, 8, 90.0f, 1.0f / 3.0f, 3.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(QXDSPEntity::timeDivisionToPeriod(c.numerator, c.denominator, c.tempo), c.period)
            << c.numerator << "/" << c.denominator << " at " << c.tempo;
        EXPECT_FLOAT_EQ(QXDSPEntity::timeDivisionToFrequency(c.numerator, c.denominator, c.tempo), c.frequency)
            << c.numerator << "/" << c.denominator << " at " << c.tempo;
    }
    // These values are exact in binary floating point, so plain equality is required here.
    EXPECT_EQ(QXDSPEntity::timeDivisionToPeriod(1, 4, 120.0f), 0.5f);
    EXPECT_EQ(QXDSPEntity::timeDivisionToFrequency(1, 4, 120.0f), 2.0f);
    // The result is the plain reciprocal, 1 / 0.25 = 4, with no factor of 1000.
    EXPECT_FLOAT_EQ(QXDSPEntity::msToHz(0.25f), 4.0f);
}

TEST(QXDSPEntityUnitTest, PitchConversions) {
    // The sign follows the argument order: going up from the first frequency to the second is
    // positive, and each doubling counts 12.
    EXPECT_FLOAT_EQ(QXDSPEntity::semitonesBetweenFrequencies(220.0, 440.0), 12.0f);
    EXPECT_FLOAT_EQ(QXDSPEntity::semitonesBetweenFrequencies(440.0, 220.0), -12.0f);
    EXPECT_FLOAT_EQ(QXDSPEntity::semitonesBetweenFrequencies(440.0, 440.0 * std::pow(2.0, 7.0 / 12.0)), 7.0f);
    // The factor is 2 to the power of semitones / 12, so 12 doubles a frequency, -12 halves it and
    // 0 leaves it alone.
    EXPECT_EQ(QXDSPEntity::pitchShift(12.0f), 2.0f);
    EXPECT_EQ(QXDSPEntity::pitchShift(-12.0f), 0.5f);
    EXPECT_EQ(QXDSPEntity::pitchShift(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(QXDSPEntity::pitchShift(7.0f), 1.4983071f);
    EXPECT_FLOAT_EQ(QXDSPEntity::pitchShift(-1.0f), 0.94387431f);
    // whole octaves, built without pow, are the library's values to the bit
    for (int octave = -130; octave <= 130; ++octave) {
        const float semitones = 12.0f * static_cast<float>(octave);
        // The division is done in double and narrowed afterwards, so the expected exponent is a
        // whole number.
        const float expected = std::pow(2.0f, static_cast<float>(semitones / 12.0));
        // Comparing bit patterns allows no rounding difference at all.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(QXDSPEntity::pitchShift(semitones)), std::bit_cast<std::uint32_t>(expected))
            << octave;
    }
}

TEST(QXDSPEntityUnitTest, ClampKeepsValuesInRange) {
    // The arguments are the value, the lower bound and the upper bound, in that order.
    EXPECT_EQ(QXDSPEntity::clamp(5.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(QXDSPEntity::clamp(-1.0f, 0.0f, 1.0f), 0.0f);
    EXPECT_EQ(QXDSPEntity::clamp(0.3f, 0.0f, 1.0f), 0.3f);
}

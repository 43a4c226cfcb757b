/*
 * Follows a parameter's value from the setter to those who hear of it, and its text in both
 * directions. A value that is set is first checked and limited to the range, then passed to the
 * implementor's observer and to the registered observers. The implementor can replace parts of
 * this with callbacks, and an empty callback brings the built-in behaviour back. Observers stay
 * registered as long as their token lives, so tests that listen keep the token in a variable.
 */
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using plat::Parameter;
using plat::ParameterAddress;
using plat::ParameterAutomationEventType;
using plat::ParameterTree;
using plat::ParameterUnit;
using plat::ParameterValue;

namespace {

// An indexed parameter with a name for each whole value from 0 to 3.
std::unique_ptr<Parameter> makeMode() {
    return ParameterTree::createParameter("midiOutRate", "MIDI Out Rate", 42, 0.0f, 3.0f, ParameterUnit::Indexed, {},
                                          0xC2000000u, {"4/1", "2/1", "1/1", "1/2"});
}

// A continuous parameter without value names, whose minimum of 20 lets tests see values being
// limited from below.
std::unique_ptr<Parameter> makeCutoff() {
    return ParameterTree::createParameter("cutoff", "Filter Cutoff", 7, 20.0f, 20000.0f, ParameterUnit::Hertz, "Hz",
                                          0xC2000000u, {}, {8, 9});
}

struct Change {
    ParameterAddress address;
    ParameterValue value;
};

}  // namespace

TEST(ParameterTest, CarriesItsDescriptionAsGiven) {
    const auto p = makeCutoff();
    EXPECT_EQ(p->identifier(), "cutoff");
    EXPECT_EQ(p->displayName(), "Filter Cutoff");
    EXPECT_EQ(p->address(), 7u);
    EXPECT_EQ(p->minValue(), 20.0f);
    EXPECT_EQ(p->maxValue(), 20000.0f);
    EXPECT_EQ(p->unit(), ParameterUnit::Hertz);
    EXPECT_EQ(p->unitName(), "Hz");
    EXPECT_EQ(p->flags(), 0xC2000000u);
    EXPECT_FALSE(p->hasValueStrings());
    EXPECT_EQ(p->dependentParameters(), (std::vector<ParameterAddress>{8, 9}));
    // The value starts at 0, under the minimum of 20: limiting applies to values as they are set,
    // not to the starting one.
    EXPECT_EQ(p->value(), 0.0f);
    EXPECT_EQ(p->keyPath(), "cutoff") << "a parameter outside any group is its own key path";
}

TEST(ParameterTest, StringFromValueNamesIndexedValuesAndPrintsTheRest) {
    const auto mode = makeMode();
    const auto cutoff = makeCutoff();
    struct Case {
        const Parameter* p;
        ParameterValue v;
        const char* text;
    } cases[] = {
        {mode.get(), 0.0f, "4/1"},     {mode.get(), 3.0f, "1/2"},   {mode.get(), 2.9f, "1/1"},  // truncated
        {mode.get(), 4.0f, "4"},       {mode.get(), -1.0f, "-1"},  // outside the names: the number
        {cutoff.get(), 440.0f, "440"}, {cutoff.get(), 0.5f, "0.5"},
    };
    // The value is passed by address because a null pointer stands for the current value. 2.9 is
    // cut to index 2 and so reads "1/1".
    for (const Case& c : cases) EXPECT_EQ(c.p->stringFromValue(&c.v), c.text) << "value " << c.v;

    mode->setValue(1.0f);
    EXPECT_EQ(mode->stringFromValue(), "2/1") << "no value means the current one";
}

TEST(ParameterTest, ValueStringsCountFromTheMinimum) {
    const auto octave =
        ParameterTree::createParameter("oscOctave", "OSC Octave", 3, -3.0f, 3.0f, ParameterUnit::Indexed, {}, 0,
                                       {"-3", "-2", "-1", "0", "+1", "+2", "+3"});
    // With a minimum of -3 the value 1 has index 4, which is "+1". In the other direction "-2" has
    // index 1, and -3 + 1 gives -2.
    const ParameterValue v = 1.0f;
    EXPECT_EQ(octave->stringFromValue(&v), "+1");
    EXPECT_EQ(octave->valueFromString("-2"), -2.0f) << "a value string maps back to minimum + index";
}

TEST(ParameterTest, ValueFromStringReadsNamesThenNumbers) {
    const auto mode = makeMode();
    // The text is the fourth name, so it gives index 3 and is not read as a fraction.
    EXPECT_EQ(mode->valueFromString("1/2"), 3.0f);
    // Text that is no name is read as a number, with spaces around it ignored. The whole text has
    // to be one finite number, which is why "2x" and "inf" fail below.
    EXPECT_EQ(mode->valueFromString(" 2.5 "), 2.5f);
    EXPECT_EQ(mode->valueFromString("+1"), 1.0f);
    for (const char* bad : {"", "fast", "1/3", "2x", "nan", "inf"})
        EXPECT_EQ(mode->valueFromString(bad), std::nullopt) << '"' << bad << '"';
}

TEST(ParameterTest, ImplementorStringCallbacksTakeOver) {
    auto mode = makeMode();
    // The callback also receives the null pointer that stands for the current value, so it has to
    // check before reading through it.
    mode->setImplementorStringFromValueCallback([](const Parameter& p, const ParameterValue* v) {
        return p.identifier() + (v ? "=" + std::to_string(static_cast<int>(*v)) : std::string("=current"));
    });
    // Returning the length of the text makes it plain that the callback answered: "abcd" is
    // neither a name nor a number.
    mode->setImplementorValueFromStringCallback(
        [](const Parameter&, std::string_view t) { return static_cast<ParameterValue>(t.size()); });
    const ParameterValue two = 2.0f;
    EXPECT_EQ(mode->stringFromValue(&two), "midiOutRate=2");
    EXPECT_EQ(mode->stringFromValue(), "midiOutRate=current");
    EXPECT_EQ(mode->valueFromString("abcd"), 4.0f);

    mode->setImplementorStringFromValueCallback({});
    EXPECT_EQ(mode->stringFromValue(&two), "1/1") << "removing the callback restores the value strings";
}

TEST(ParameterTest, SettingAValueReachesTheImplementorAndEveryObserver) {
    auto p = makeCutoff();
    // The vectors are declared before the tokens and so are destroyed after them; no observer is
    // left that could write to a vector already gone.
    std::vector<Change> implementor, first, second;
    p->setImplementorValueObserver([&](Parameter& param, ParameterValue v) {
        implementor.push_back({param.address(), v});
    });
    auto a = p->addParameterObserver([&](ParameterAddress addr, ParameterValue v) { first.push_back({addr, v}); });
    auto b = p->addParameterObserver([&](ParameterAddress addr, ParameterValue v) { second.push_back({addr, v}); });

    p->setValue(1000.0f);
    p->setValue(1000.0f);  // the same value again is still a change
    EXPECT_EQ(p->value(), 1000.0f);
    ASSERT_EQ(implementor.size(), 2u);
    EXPECT_EQ(implementor[0].address, 7u);
    EXPECT_EQ(first.size(), 2u);
    EXPECT_EQ(second.size(), 2u);

    // Passing a token's id as the originator leaves out just that observer, so a component does
    // not hear its own change back. The first list stays at 2 while the second reaches 3.
    p->setValue(500.0f, a.id());
    EXPECT_EQ(implementor.size(), 3u) << "the originator does not silence the implementor";
    EXPECT_EQ(first.size(), 2u) << "the originator's own observer is skipped";
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second.back().value, 500.0f);
}

TEST(ParameterTest, AValueTheImplementorSetReachesTheObserversButNotTheImplementor) {
    auto p = makeCutoff();
    int implementor = 0;
    p->setImplementorValueObserver([&](Parameter&, ParameterValue) { ++implementor; });
    std::vector<ParameterValue> heard;
    auto token = p->addParameterObserver([&](ParameterAddress, ParameterValue v) { heard.push_back(v); });
    p->setValueFromImplementor(880.0f);
    p->setValueFromImplementor(1.0e6f);  // limited to the range
    p->setValueFromImplementor(std::numeric_limits<float>::quiet_NaN());
    // Calling the implementor back with a value it set itself would be an echo, so only the
    // observers are told. They hear two of the three values, because NaN is refused.
    EXPECT_EQ(implementor, 0);
    EXPECT_EQ(heard, (std::vector<ParameterValue>{880.0f, 20000.0f}));
    EXPECT_EQ(p->value(), 20000.0f);
}

TEST(ParameterTest, ObserversRunOnTheSettingThread) {
    auto p = makeCutoff();
    std::thread::id seen;
    auto token = p->addParameterObserver([&](ParameterAddress, ParameterValue) { seen = std::this_thread::get_id(); });
    std::thread writer([&] { p->setValue(100.0f); });
    // The id is fetched before the join, since a joined thread object no longer has one. The join
    // also makes it safe to read what the writer stored in seen.
    const std::thread::id writerId = writer.get_id();
    writer.join();
    EXPECT_EQ(seen, writerId);
}

TEST(ParameterTest, ValuesThatAreNotFiniteAreRefused) {
    auto p = makeCutoff();
    int calls = 0;
    p->setImplementorValueObserver([&](Parameter&, ParameterValue) { ++calls; });
    p->setValue(300.0f);
    for (ParameterValue bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()})
        p->setValue(bad);
    EXPECT_EQ(p->value(), 300.0f);
    // The one call comes from setting 300; a refused value is not reported either.
    EXPECT_EQ(calls, 1);
}

TEST(ParameterTest, ValuesOutsideTheRangeAreLimitedToIt) {
    auto p = makeCutoff();
    std::vector<ParameterValue> heard;
    p->setImplementorValueObserver([&](Parameter&, ParameterValue v) { heard.push_back(v); });
    // The values near 3.4e38 are large but still finite floats, so they are limited to the range,
    // where infinity would have been refused.
    const struct {
        ParameterValue given, kept;
    } cases[] = {{5.0f, 20.0f}, {1.0e6f, 20000.0f}, {3.4e38f, 20000.0f}, {-3.4e38f, 20.0f}, {440.0f, 440.0f}};
    for (const auto& c : cases) {
        p->setValue(c.given);
        EXPECT_EQ(p->value(), c.kept) << c.given;
        EXPECT_EQ(heard.back(), c.kept) << "the implementor hears the limited value";
    }
    p->setValue(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(p->value(), 440.0f) << "NaN keeps the value it had";
    // A reversed range limits nothing.
    auto odd = ParameterTree::createParameter("odd", "Odd", 3, 1.0f, -1.0f, ParameterUnit::Generic);
    odd->setValue(7.0f);
    EXPECT_EQ(odd->value(), 7.0f);
}

TEST(ParameterTest, TouchAndReleaseReachOnlyAutomationObservers) {
    auto p = makeCutoff();
    // Set before the observers are added, so the counters below begin at zero.
    p->setValue(440.0f);
    int implementorCalls = 0, valueCalls = 0;
    std::vector<ParameterAutomationEventType> gestures;
    std::vector<std::uint64_t> hostTimes;
    p->setImplementorValueObserver([&](Parameter&, ParameterValue) { ++implementorCalls; });
    auto values = p->addParameterObserver([&](ParameterAddress, ParameterValue) { ++valueCalls; });
    auto automation = p->addAutomationObserver(
        [&](ParameterAddress, ParameterValue, ParameterAutomationEventType type, std::uint64_t hostTime) {
            gestures.push_back(type);
            hostTimes.push_back(hostTime);
        });

    // The arguments after the value are the originator, 0 for none, then the host time and the
    // kind of event. The 900 is passed along with the gesture but not stored.
    p->setValue(900.0f, 0, 11, ParameterAutomationEventType::Touch);
    p->setValue(900.0f, 0, 12, ParameterAutomationEventType::Release);
    EXPECT_EQ(p->value(), 440.0f) << "a gesture carries no new value";
    EXPECT_EQ(implementorCalls, 0);
    EXPECT_EQ(valueCalls, 0);

    p->setValue(600.0f, 0, 13);
    EXPECT_EQ(valueCalls, 1);
    // The automation observer hears the gestures and the ordinary change alike, in order and with
    // the host times given.
    EXPECT_EQ(gestures, (std::vector{ParameterAutomationEventType::Touch, ParameterAutomationEventType::Release,
                                     ParameterAutomationEventType::Value}));
    EXPECT_EQ(hostTimes, (std::vector<std::uint64_t>{11, 12, 13}));
}

TEST(ParameterTest, AValueProviderAnswersEveryRead) {
    auto p = makeCutoff();
    // The provider reads this variable by reference, so changing it changes the parameter's value
    // without any setter being called.
    float live = 123.0f;
    p->setValue(50.0f);
    p->setImplementorValueProvider([&](const Parameter&) { return live; });
    EXPECT_EQ(p->value(), 123.0f);
    live = 321.0f;
    EXPECT_EQ(p->value(), 321.0f) << "reads go through to the implementor";
    EXPECT_EQ(p->stringFromValue(), "321");

    p->setImplementorValueProvider({});
    // The 50 set before the provider was installed was kept underneath it all along.
    EXPECT_EQ(p->value(), 50.0f) << "without a provider the last value set is read";
}

TEST(ParameterTest, TokensRemoveTheirObserver) {
    auto p = makeCutoff();
    int calls = 0;
    {
        auto token = p->addParameterObserver([&](ParameterAddress, ParameterValue) { ++calls; });
        EXPECT_TRUE(token.active());
        EXPECT_NE(token.id(), 0u);
        // The values 1 to 5 used in this test are all below the minimum and end up as 20. The
        // observer is still told each time, so the counts show whether it is registered and not
        // whether the value differs.
        p->setValue(1.0f);
    }
    p->setValue(2.0f);
    EXPECT_EQ(calls, 1) << "a destroyed token's observer is gone";

    auto token = p->addParameterObserver([&](ParameterAddress, ParameterValue) { ++calls; });
    token.reset();
    EXPECT_FALSE(token.active());
    p->setValue(3.0f);
    EXPECT_EQ(calls, 1);

    auto moved = p->addParameterObserver([&](ParameterAddress, ParameterValue) { ++calls; });
    // Registration passes to the new token, so the emptied one can go out of scope without
    // removing the observer.
    plat::ParameterObserverToken holder = std::move(moved);
    p->setValue(4.0f);
    EXPECT_EQ(calls, 2) << "a moved token keeps its observer";
    holder = plat::ParameterObserverToken();
    p->setValue(5.0f);
    EXPECT_EQ(calls, 2) << "replacing a token removes what it held";

    EXPECT_FALSE(p->addParameterObserver({}).active()) << "an empty observer is refused";
}

TEST(ParameterTest, ATokenMayOutliveItsParameter) {
    plat::ParameterObserverToken token;
    {
        auto p = makeCutoff();
        // The token moves into a variable outside the block and is still registered when the
        // parameter is destroyed.
        token = p->addParameterObserver([](ParameterAddress, ParameterValue) {});
    }
    token.reset();  // must not touch the destroyed parameter
    EXPECT_FALSE(token.active());
}

TEST(ParameterTest, DisplayNameWithLengthCutsWholeCharacters) {
    auto p = ParameterTree::createParameter("x", "Fläche Hüllkurve", 1, 0.0f, 1.0f, ParameterUnit::Generic);
    EXPECT_EQ(p->displayNameWithLength(100), "Fläche Hüllkurve");
    // The length counts UTF-8 bytes: "Fl" takes two and the next character two more, so a limit of
    // 3 stops before it and a limit of 4 includes it.
    EXPECT_EQ(p->displayNameWithLength(3), "Fl") << "the two-byte character is not split";
    EXPECT_EQ(p->displayNameWithLength(4), "Flä");
    EXPECT_EQ(p->displayNameWithLength(0), "");
    // Once set, the callback replaces the built-in shortening and receives the requested length.
    p->setImplementorDisplayNameWithLengthCallback([](const plat::ParameterNode&, int n) { return std::to_string(n); });
    EXPECT_EQ(p->displayNameWithLength(5), "5");
}

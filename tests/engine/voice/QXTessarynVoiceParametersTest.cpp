// The product voice's parameter table: addresses, defaults, ranges, flags and value names.
#include "engine/voice/QXTessarynVoice.h"
#include "tests/engine/voice/TessarynVoiceFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace {

using tessaryn_test::VoiceFixture;
using Unit = QXDSPParameterUnit;

constexpr QXDSPParameterFlags kStandard = 0xC2000000u;
constexpr QXDSPParameterFlags kExponential = 0x50000u;

class QXTessarynVoiceParametersTest : public VoiceFixture {
protected:
    QXDSPParameter& p(const std::string& identifier) {
        QXDSPParameter* found = voice().parameterForIdentifier(identifier);
        EXPECT_NE(found, nullptr) << identifier;
        return *found;
    }
    // The voice's own 98 parameters, addresses 1..98.
    std::vector<QXDSPParameter*> own() {
        // An address without a parameter goes in as a null pointer instead of being dropped, so
        // list[i] stays address i + 1: list[45] is address 46. Address 0, portamentoTime, is left
        // out.
        std::vector<QXDSPParameter*> list;
        for (int a = 1; a <= QXTessarynVoice::kParameterCount; ++a) list.push_back(voice().parameterForAddress(a));
        return list;
    }
};

// Addresses are counted per voice: the second voice starts again at 0 instead of continuing after
// the first. A parameter inserted in the middle would shift the later addresses, and with them the
// destination numbers that routing rows store.
TEST_F(QXTessarynVoiceParametersTest, BothVoicesNumberTheirParametersFromZero) {
    for (QXTessarynVoice* v : {first.get(), second.get()}) {
        EXPECT_EQ(v->addressForIdentifier("portamentoTime"), 0);
        EXPECT_EQ(v->addressForIdentifier("crossModType"), 1);
        EXPECT_EQ(v->addressForIdentifier("quantizerScale"), 46);
        EXPECT_EQ(v->addressForIdentifier("seqBLastStep"), 91);
        EXPECT_EQ(v->addressForIdentifier("lfo2BPMSync"), 98);
        // Comparing pointers shows that the lookup hands out the member itself, not a copy.
        EXPECT_EQ(&v->lfo2BPMSync, v->parameterForAddress(98));
    }
    // addresses 1..98 are taken in member order without gaps
    const std::vector<QXDSPParameter*> list = own();
    EXPECT_EQ(list.front(), &voice().crossModType);
    EXPECT_EQ(list[45], &voice().quantizerScale);
    EXPECT_EQ(list.back(), &voice().lfo2BPMSync);
    EXPECT_TRUE(std::none_of(list.begin(), list.end(), [](QXDSPParameter* q) { return q == nullptr; }));
}

// The normalized value is value / maximum, with the minimum left out: lfoFreq gives 0.5 / 25 =
// 0.02 though its range starts at 0.01, and midiOutEnv1Channel gives 1 / 16 at its lowest channel,
// not 0.
TEST_F(QXTessarynVoiceParametersTest, DefaultsAndNormalizedValues) {
    struct Case {
        const char* identifier;
        float value;
        float normalized;
    };
    const Case cases[] = {
        {"osc1Level", 0.75f, 0.75f},         {"delayTime", 250.0f, 0.25f},       {"seqALastStep", 7.0f, 1.0f},
        {"osc1Tune", 0.0f, 0.0f},            {"crossModType", 2.0f, 0.5f},      {"ampMode", 1.0f, 0.2f},
        {"lfoFreq", 0.5f, 0.02f},            {"quantizerScale", 1.0f, 1.0f / 18}, {"midiGenRate", 6.0f, 6.0f / 9},
        {"midiOutEnv1Channel", 1.0f, 1.0f / 16}, {"midiOutEnv1CC", 74.0f, 74.0f / 127}, {"seqGateLength", 50.0f, 0.5f},
        {"osc1EnvAttack", 0.01f, 0.01f},     {"outputDistortionTone", 1.0f, 1.0f}, {"logicSourceB", 3.0f, 0.75f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_FLOAT_EQ(p(c.identifier).value, c.value);
        EXPECT_FLOAT_EQ(p(c.identifier).normalized, c.normalized);
    }
    // Holds the same division against all 98 parameters. It also needs a maximum other than 0,
    // since 0 / 0 is a NaN that equals nothing.
    for (QXDSPParameter* q : own()) EXPECT_FLOAT_EQ(q->normalized, q->value / q->maximum) << q->identifier;
}

TEST_F(QXTessarynVoiceParametersTest, RangesAndUnits) {
    struct Case {
        const char* identifier;
        float minimum;
        float maximum;
        Unit unit;
    };
    // osc1Tune reaches equally far both ways and has no fixed unit: an oscillator takes its tune
    // as cents while it follows the key and as Hz when its note source is none.
    const Case cases[] = {
        {"midiOutEnv1Channel", 1, 16, Unit::Indexed},  {"midiOutLFOChannel", 1, 16, Unit::Indexed},
        {"midiOutCustomNote", 0, 105, Unit::Indexed},  {"osc1Tune", -700, 700, Unit::Generic},
        {"osc1EnvAttack", 0.001f, 1, Unit::Generic},   {"lfoFreq", 0.01f, 25, Unit::Hertz},
        {"delayTime", 0, 1000, Unit::Milliseconds},    {"delaySend", 0, 100, Unit::Percent},
        {"osc1EnvLoop", 0, 1, Unit::Boolean},          {"osc2Shape", 0, 1, Unit::Generic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        EXPECT_FLOAT_EQ(p(c.identifier).minimum, c.minimum);
        EXPECT_FLOAT_EQ(p(c.identifier).maximum, c.maximum);
        EXPECT_EQ(p(c.identifier).unit, c.unit);
    }
}

TEST_F(QXTessarynVoiceParametersTest, ThreeParametersCarryTheExponentialDisplayFlag) {
    const std::set<std::string> exponential = {"crossMod", "outputDistortion", "reverbHighpass"};
    for (QXDSPParameter* q : own()) {
        // The flags are compared whole, so a stray extra bit fails just as a missing one does. The
        // exponential bits come on top of the standard ones here, while exponential grid depths
        // carry 0x50000 alone.
        const QXDSPParameterFlags expected = exponential.count(q->identifier) ? (kStandard | kExponential) : kStandard;
        EXPECT_EQ(q->flags, expected) << q->identifier;
    }
}

TEST_F(QXTessarynVoiceParametersTest, ValueNames) {
    const auto& scales = p("quantizerScale").valueNames;
    // One name per index from 0 to the maximum, 18, makes 19. The size is asserted first because
    // the fixed indices below would read past a shorter list.
    ASSERT_EQ(scales.size(), 19u);
    EXPECT_EQ(scales[0], "USER");
    EXPECT_EQ(scales[1], "Major");
    EXPECT_EQ(scales[6], "Aeolian/Min");
    EXPECT_EQ(scales[7], "Locrain");
    EXPECT_EQ(scales[18], "Spanish");

    EXPECT_TRUE(p("midiOutCustomNote").valueNames.empty());
    EXPECT_EQ(p("osc2Shape").valueNames, (std::vector<std::string>{"SIN", "SAW"}));
    EXPECT_EQ(p("seqALastStep").valueNames.back(), "8");  // index 7 shows as the eighth step
    EXPECT_EQ(p("osc2EnvTriggerSource").valueNames[3], "EOR 2");
    EXPECT_EQ(p("midiGenRate").valueNames[5], "1/8H");

    // wave icons are private-use code points, three UTF-8 bytes each
    const auto& waves = p("oscWave").valueNames;
    ASSERT_EQ(waves.size(), 6u);
    // U+F15B splits into the bits 1111, 000101 and 011011, which UTF-8 packs into EF, 85 and 9B.
    EXPECT_EQ(waves[0], "\xEF\x85\x9B");  // U+F15B
    EXPECT_EQ(waves[3], "\xEF\x84\xB6");  // U+F136
    EXPECT_EQ(p("osc2Wave").valueNames, waves);
    const auto& shapes = p("lfoShape").valueNames;
    ASSERT_EQ(shapes.size(), 5u);
    EXPECT_EQ(shapes[3], "\xEF\x85\xA0");  // U+F160
    for (const std::string& glyph : shapes) EXPECT_EQ(glyph.size(), 3u);
}

TEST_F(QXTessarynVoiceParametersTest, IdentifiersAreUniqueWhileDisplayNamesRepeat) {
    std::set<std::string> identifiers;
    std::multiset<std::string> names;
    for (QXDSPParameter* q : own()) {
        identifiers.insert(q->identifier);
        names.insert(q->name);
    }
    // The set drops repeats, so 98 entries mean 98 different identifiers. Lookup by identifier
    // depends on that; display names cannot serve as keys.
    EXPECT_EQ(identifiers.size(), 98u);
    EXPECT_GT(names.count("MIDI Gen"), 1u);
    EXPECT_GT(names.count("TRIG SRC"), 1u);
    EXPECT_GT(names.count("Rise"), 1u);
}

TEST_F(QXTessarynVoiceParametersTest, WritesByAddressReachTheParameter) {
    // 500 out of a maximum of 1000 normalizes to 0.5, so the write keeps both fields in step.
    // Address 93 is also the destination number in routing identifiers such as "20 > 93".
    voice().setParameterValueForAddress(93, 500.0f);
    EXPECT_FLOAT_EQ(voice().delayTime.value, 500.0f);
    EXPECT_FLOAT_EQ(voice().delayTime.normalized, 0.5f);
    EXPECT_FLOAT_EQ(voice().parameterValueForAddress(93), 500.0f);
    EXPECT_FLOAT_EQ(second->delayTime.value, 250.0f);  // the instrument, not the voice, writes to both
}

TEST_F(QXTessarynVoiceParametersTest, UnregisteredDepthMembersStayAtZero) {
    const std::vector<QXDSPParameter*>& all = voice().parameters();
    // These members are missing from the parameter list, so they are set through the member
    // itself. The two wheel depths scale fixed routing rows, which add nothing while the depths
    // stay at 0.
    for (QXDSPParameter* q : {&voice().wheelAmpDepth, &voice().wheelLfoRateDepth, &voice().gateEnvRiseAmount}) {
        EXPECT_EQ(std::count(all.begin(), all.end(), q), 0);
        EXPECT_EQ(q->value, 0.0f);
        EXPECT_EQ(q->normalized, 0.0f);
    }
}

}  // namespace

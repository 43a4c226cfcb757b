#include "engine/core/QXDSPInstrument.h"

#include "engine/core/QXDSPEffect.h"
#include "engine/core/QXDSPEngineContext.h"
#include "platform/runtime/Diagnostics.h"
#include "tests/support/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/SineTestVoice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kRate = 44100.0f;
constexpr int kBlock = 4096;

// Sine voice that also records what the instrument asks of it.
class ProbeVoice : public SineTestVoice {
public:
    using SineTestVoice::SineTestVoice;
    using SineTestVoice::setGateWithNoteAndPitchbend;

    void setGateWithNote(int g, int n, int v) override {
        log.push_back("G" + std::to_string(g) + ":" + std::to_string(n) + ":" + std::to_string(v));
        SineTestVoice::setGateWithNote(g, n, v);
    }
    void setGateWithNoteAndPitchbend(int g, int n, int v, float b) override {
        log.push_back("P" + std::to_string(g) + ":" + std::to_string(n) + ":" + std::to_string(v));
        SineTestVoice::setGateWithNoteAndPitchbend(g, n, v, b);
    }
    void setNote(int n) override {
        log.push_back("N" + std::to_string(n));
        SineTestVoice::setNote(n);
    }
    void runGenerator(float* l, float* r, int frames, float tempo) override {
        detunes.push_back(detune);
        SineTestVoice::runGenerator(l, r, frames, tempo);
        if (poison != 0.0f) l[frames / 2] += poison;
    }

    std::vector<std::string> log;
    std::vector<float> detunes;
    float poison = 0.0f;  // added into one sample: NaN or infinity
};

template <typename Voice = ProbeVoice>
std::unique_ptr<QXDSPInstrument> makeInstrument(int voiceCount = 2, unsigned flags = 0x2C, float rate = kRate,
                                                int maxFrames = kBlock) {
    auto inst = std::make_unique<QXDSPInstrument>(rate);
    inst->key = "tessaryn";
    inst->name = "Tessaryn";
    inst->initWithNumberOfVoices<Voice>(voiceCount, rate, maxFrames, flags);
    inst->prepare(rate, maxFrames);
    return inst;
}

ProbeVoice& voice(QXDSPInstrument& inst, int i) { return static_cast<ProbeVoice&>(*inst.voices[static_cast<std::size_t>(i)]); }

// A write as a render event makes it: stored, then its side effects applied.
void write(QXDSPInstrument& inst, const QXDSPParameter& p, float value) {
    inst.setParameterValueForAddress(p.address, value);
    inst.applyPendingChanges();
}

void noteOn(QXDSPInstrument& inst, int note, int velocity = 100, int channel = 0) {
    inst.setGateWithNote(channel, 1, note, velocity);
}
void noteOff(QXDSPInstrument& inst, int note, int channel = 0) { inst.setGateWithNote(channel, 0, note, 0); }

struct Capture {
    Capture() {
        plat::Diagnostics::setSink([](const std::string&) {});
        plat::Diagnostics::drain();
        plat::Diagnostics::setSink([this](const std::string& s) { text += s; });
    }
    ~Capture() { plat::Diagnostics::setSink({}); }
    const std::string& drain() {
        plat::Diagnostics::drain();
        return text;
    }
    std::string text;
};

struct Stereo {
    explicit Stereo(int frames) : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames)) {}
    std::vector<float> left, right;
};

Stereo render(QXDSPInstrument& inst, int frames) {
    Stereo out(frames);
    inst.runInstrument(out.left.data(), out.right.data(), frames, 120.0f, 0.0);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Construction and global parameters

struct GlobalRow {
    QXDSPParameter QXDSPInstrument::*member;
    const char* identifier;
    const char* name;
    float minimum, maximum, defaultValue;  // NaN maximum/default: the voice count
    int unit;
    int valueNames;
    unsigned group;  // 0: always registered
};

const float kN = std::numeric_limits<float>::quiet_NaN();

const GlobalRow kGlobals[] = {
    {&QXDSPInstrument::midiMode, "midiMode", "MIDI Mode", 0, 1, 1, 1, 2, 0x4},
    {&QXDSPInstrument::volume, "volume", "Volume", 0, 1, 0.75f, 0, 2, 0},
    {&QXDSPInstrument::pitchbendRange, "pitchbendRange", "Wheel Range", 0, 12, 3, 10, 0, 0x4},
    {&QXDSPInstrument::modwheelAmount, "modwheelAmount", "Wheel Amount", -1, 1, 1, 0, 0, 0x4},
    {&QXDSPInstrument::voiceMode, "voiceMode", "Voice Mode", 0, 1, 0, 1, 2, 0x8},
    {&QXDSPInstrument::voiceNumber, "voiceNumber", "#Voices", 1, kN, kN, 0, 0, 0x8},
    {&QXDSPInstrument::voiceDetune, "voiceDetune", "Slop/Detune", 0, 1, 0, 0, 0, 0x8},
    {&QXDSPInstrument::outputSaturation, "outputSaturation", "Soft Clip", 0, 1, 0, 0, 0, 0x8},
    {&QXDSPInstrument::outputDistortion, "outputDistortion", "Drive", 0, 1, 0, 0, 0, 0x80},
    {&QXDSPInstrument::outputDistortionTone, "outputDistortionTone", "Tone", -1, 1, 0, 0, 0, 0x80},
    {&QXDSPInstrument::aftertouchAmount, "aftertouchAmount", "Key Pressure", -1, 1, 0, 0, 0, 0x8},
    {&QXDSPInstrument::legato, "legato", "Legato", 0, 1, 0, 2, 0, 0x8},
    {&QXDSPInstrument::panSpread, "panSpread", "Pan Spread", 0, 1, 0, 0, 0, 0x8},
    {&QXDSPInstrument::glideAmount, "glideAmount", "Key Glide", 0, 1, 0, 0, 0, 0x20},
    {&QXDSPInstrument::slideAmount, "slideAmount", "Key Slide", -1, 1, 0, 0, 0, 0x20},
    {&QXDSPInstrument::controlA, "controlA", "CC A", 0, 255, 20, 0, 0, 0x40},
    {&QXDSPInstrument::controlB, "controlB", "CC B", 0, 255, 21, 0, 0, 0x40},
    {&QXDSPInstrument::controlC, "controlC", "CC C", 0, 255, 22, 0, 0, 0x40},
    {&QXDSPInstrument::controlX, "controlX", "CC X", 0, 255, 4, 0, 0, 0x40},
    {&QXDSPInstrument::controlY, "controlY", "CC Y", 0, 255, 1, 0, 0, 0x40},
    {&QXDSPInstrument::arpEnabled, "arpEnabled", "ARP Enabled", 0, 1, 0, 2, 0, 0x10},
    {&QXDSPInstrument::arpMode, "arpMode", "ARP Mode", 0, 4, 0, 1, 5, 0x10},
    {&QXDSPInstrument::arpClockDivision, "arpClockDivision", "ARP Division", 0, 7, 4, 1, 8, 0x10},
    {&QXDSPInstrument::arpRange, "arpRange", "ARP Range", 0, 2, 0, 1, 3, 0x10},
    {&QXDSPInstrument::arpGateLength, "arpGateLength", "ARP Gate", 0, 100, 50, 3, 0, 0x10},
    {&QXDSPInstrument::arpLatch, "arpLatch", "ARP Latch", 0, 1, 0, 2, 0, 0x10},
    {&QXDSPInstrument::midiChannel, "midiChannel", "MIDI Channel", -1, 15, -1, 0, 0, 0x4},
    {&QXDSPInstrument::seqEnabled, "seqEnabled", "SEQ Enabled", 0, 1, 0, 2, 0, 0x100},
    {&QXDSPInstrument::seqMode, "seqMode", "SEQ Mode", 0, 4, 0, 1, 6, 0x100},
    {&QXDSPInstrument::seqClockDivision, "seqClockDivision", "SEQ Division", 0, 7, 4, 1, 8, 0x100},
    {&QXDSPInstrument::seqRange, "seqRange", "SEQ Range", 0, 2, 0, 1, 3, 0x100},
    {&QXDSPInstrument::seqGateLength, "seqGateLength", "SEQ Gate", 0, 100, 50, 3, 0, 0x100},
    {&QXDSPInstrument::seqScale, "seqScale", "SEQ Scale", 0, 17, 0, 1, 20, 0x100},
    {&QXDSPInstrument::seqRoot, "seqRoot", "SEQ Root", 0, 11, 0, 1, 12, 0x100},
    {&QXDSPInstrument::seqKeyTranspose, "seqKeyTranspose", "SEQ Transpose", 0, 1, 0, 2, 0, 0x100},
    {&QXDSPInstrument::seqVariation, "seqVariation", "SEQ Variation", 0, 100, 0, 3, 0, 0x100},
    {&QXDSPInstrument::seqVariationType, "seqVariationType", "SEQ Variation Type", 0, 3, 0, 1, 4, 0x100},
    {&QXDSPInstrument::pitchbendRangeUp, "pitchbendRangeUp", "Wheel Range Up", 0, 12, 2, 10, 0, 0x200},
    {&QXDSPInstrument::pitchbendRangeDown, "pitchbendRangeDown", "Wheel Range Down", 0, 24, 12, 10, 0, 0x200},
};

// Expected addresses: registered globals take consecutive counter values in table order; an
// unregistered one carries the value current when it was filled.
std::vector<int> expectedAddresses(int first, unsigned flags) {
    std::vector<int> out;
    int counter = first;
    for (const GlobalRow& g : kGlobals) {
        out.push_back(counter);
        if (g.group == 0 || (flags & g.group)) ++counter;
    }
    return out;
}

TEST(QXDSPInstrumentTest, GlobalTableAndAddressLayoutForTheProductAndMidiOnlyFlags) {
    for (unsigned flags : {0x2Cu, 0x4u}) {
        SCOPED_TRACE(flags);
        auto inst = makeInstrument(2, flags);
        const int first = inst->midiMode.address;
        const std::vector<int> addresses = expectedAddresses(first, flags);
        int registered = 0;
        for (std::size_t i = 0; i < std::size(kGlobals); ++i) {
            const GlobalRow& g = kGlobals[i];
            const QXDSPParameter& p = (*inst).*(g.member);
            SCOPED_TRACE(g.identifier);
            EXPECT_EQ(p.identifier, g.identifier);
            EXPECT_EQ(p.name, g.name);
            EXPECT_EQ(p.minimum, g.minimum);
            EXPECT_EQ(p.maximum, std::isnan(g.maximum) ? 2.0f : g.maximum);
            const float def = std::string(g.identifier) == "midiMode" ? (flags & 0x20 ? 1.0f : 0.0f)
                              : std::isnan(g.defaultValue)              ? 2.0f
                                                                         : g.defaultValue;
            EXPECT_EQ(p.value, def);
            EXPECT_EQ(static_cast<int>(p.unit), g.unit);
            EXPECT_EQ(static_cast<int>(p.valueNames.size()), g.valueNames);
            EXPECT_EQ(p.flags, g.identifier == std::string("outputDistortion") ? 0x50000u : 0xC2000000u);
            EXPECT_EQ(p.address, addresses[i]);
            const bool isRegistered = g.group == 0 || (flags & g.group);
            registered += isRegistered;
            EXPECT_EQ(inst->addressForIdentifier(g.identifier), isRegistered ? p.address : 0);
        }
        EXPECT_EQ(inst->engineContext().addressCounter(), first + registered);
        EXPECT_EQ(inst->quantizer, nullptr);
        for (auto& v : inst->voices) EXPECT_EQ(v->pitchBendRange, flags & 0x20 ? 48.0f : 2.0f);
    }
}

TEST(QXDSPInstrumentTest, ProductFlagsShareAddressesAsTheCounterLeavesThem) {
    auto inst = makeInstrument(2, 0x2C);
    const int c = inst->midiMode.address;
    EXPECT_EQ(inst->midiChannel.address, c + 13);
    EXPECT_EQ(inst->outputDistortion.address, inst->aftertouchAmount.address);
    EXPECT_EQ(inst->arpEnabled.address, inst->midiChannel.address);
    EXPECT_EQ(inst->controlY.address, inst->midiChannel.address);
    EXPECT_EQ(inst->seqEnabled.address, c + 14);
    EXPECT_EQ(inst->pitchbendRangeDown.address, c + 14);
    EXPECT_TRUE(inst->mpeSupport);
}

TEST(QXDSPInstrumentTest, SequencerGroupCreatesTheQuantizer) {
    auto inst = makeInstrument(2, 0x2C | 0x100);
    EXPECT_NE(inst->quantizer, nullptr);
    EXPECT_NE(inst->addressForIdentifier("seqScale"), 0);
}

TEST(QXDSPInstrumentTest, ParametersListVoiceZeroThenRegisteredGlobalsWithoutGrowing) {
    auto inst = makeInstrument(2, 0x2C);
    const std::size_t voiceCount = inst->voices[0]->parameterMap.size();
    const std::vector<QXDSPParameter*> first = inst->parameters();
    const std::vector<QXDSPParameter*> second = inst->parameters();
    ASSERT_EQ(first.size(), voiceCount + 14);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0], &inst->voices[0]->portamentoTime);
    EXPECT_EQ(first[voiceCount], &inst->midiMode);
    EXPECT_EQ(first.back(), &inst->midiChannel);
}

TEST(QXDSPInstrumentTest, PrepareComputesVolumeAndSlopCoefficients) {
    auto inst = makeInstrument();
    EXPECT_NEAR(inst->volumeSmoothing, 0.99947798f, 2e-7);
    EXPECT_NEAR(inst->slopSmoothing, 0.95912921f, 2e-7);
    inst->prepare(48000.0f, 256);
    const double ln = std::log(0.01f);
    EXPECT_FLOAT_EQ(inst->volumeSmoothing, static_cast<float>(std::exp(ln / 9600.0)));
    EXPECT_FLOAT_EQ(inst->slopSmoothing, static_cast<float>(std::exp(ln / (10.25 * 187.5))));
    EXPECT_EQ(inst->sampleRate, 48000.0f);
    for (auto& v : inst->voices) EXPECT_EQ(v->currentSampleRate, 48000.0f);
}

TEST(QXDSPInstrumentTest, AddressAccessReachesEveryVoiceAndReadsVoiceZero) {
    auto inst = makeInstrument();
    const int portamento = inst->voices[0]->portamentoTime.address;
    inst->setParameterValueForAddress(portamento, 0.25f);
    for (auto& v : inst->voices) EXPECT_EQ(v->portamentoTime.value, 0.25f);
    EXPECT_EQ(inst->parameterValueForAddress(portamento), 0.25f);
    EXPECT_EQ(inst->parameterValueForAddress(inst->volume.address), 0.75f);
    EXPECT_EQ(inst->parameterValueForAddress(100000), 0.0f);
    EXPECT_EQ(inst->parameterForAddress(inst->volume.address), nullptr);
    EXPECT_EQ(inst->getModMatrix(1), inst->voices[1]->modMatrix);
    EXPECT_EQ(inst->getModMatrix(2), nullptr);
}

TEST(QXDSPInstrumentTest, VoiceNumberIsClampedToTheVoicesOnWriteAndRead) {
    auto inst = makeInstrument(2);
    const struct {
        float written, stored;
    } cases[] = {{3.0f, 2.0f}, {2.0f, 2.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}, {-4.0f, 1.0f},
                 {std::numeric_limits<float>::quiet_NaN(), 1.0f}};
    for (const auto& c : cases) {
        write(*inst, inst->voiceNumber, c.written);
        EXPECT_EQ(inst->voiceNumber.value, c.stored) << c.written;
    }
    // Written directly, past the address path: the render still uses 1..2 voices.
    inst->voiceNumber.value = 0.0f;
    EXPECT_EQ(inst->voicesInUse(), 1);
    inst->voiceNumber.value = 9.0f;
    EXPECT_EQ(inst->voicesInUse(), 2);
    noteOn(*inst, 60);
    render(*inst, 64);
    EXPECT_EQ(voice(*inst, 1).renderCount, 1);
}

TEST(QXDSPInstrumentTest, VoiceModeWriteStoresAtOnceAndTurnsNotesOffOnTheRenderThread) {
    auto inst = makeInstrument();
    noteOn(*inst, 60);
    inst->setParameterValueForAddress(inst->voiceMode.address, 1.0f);
    EXPECT_EQ(inst->voiceMode.value, 1.0f);
    EXPECT_EQ(voice(*inst, 0).gate, 1) << "side effect waits for the render thread";
    render(*inst, 64);  // the next render call applies it first
    EXPECT_EQ(voice(*inst, 0).gate, 0);
    EXPECT_TRUE(inst->activeNotes.empty());
}

TEST(QXDSPInstrumentTest, MidiChannelZeroTakesTheArpOffPathItsAddressShares) {
    auto inst = makeInstrument();
    noteOn(*inst, 60);
    write(*inst, inst->midiChannel, 0.0f);
    EXPECT_EQ(inst->midiChannel.value, 0.0f);
    EXPECT_TRUE(inst->activeNotes.empty());
    EXPECT_TRUE(inst->channelNotes.empty());
    EXPECT_EQ(voice(*inst, 0).gate, 0);
}

TEST(QXDSPInstrumentTest, DestructorDestroysVoicesLastFirst) {
    static std::vector<int> order;
    struct Tracked : ProbeVoice {
        using ProbeVoice::ProbeVoice;
        ~Tracked() override { order.push_back(id); }
        int id = 0;
    };
    order.clear();
    {
        QXDSPInstrument inst(kRate);
        inst.initWithNumberOfVoices<Tracked>(3, kRate, kBlock, 0x2C);
        for (int i = 0; i < 3; ++i) static_cast<Tracked&>(*inst.voices[static_cast<std::size_t>(i)]).id = i;
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
}

// ---------------------------------------------------------------------------------------------
// Poly allocation

TEST(QXDSPInstrumentTest, PolyRoundRobinStealsTheVoiceAfterTheSearchStart) {
    auto inst = makeInstrument(2);
    noteOn(*inst, 57);  // A
    noteOn(*inst, 59);  // B
    noteOn(*inst, 60);  // C: both busy
    EXPECT_EQ(voice(*inst, 0).note, 57);
    EXPECT_EQ(voice(*inst, 1).note, 60);
    EXPECT_EQ(inst->activeNotes.get(59, nullptr), inst->voices[1].get());
    EXPECT_EQ(inst->activeNotes.get(60, nullptr), inst->voices[1].get());

    noteOff(*inst, 59);  // B still maps to voice 1, so C goes silent with it
    EXPECT_EQ(voice(*inst, 1).gate, 0);
    EXPECT_EQ(voice(*inst, 0).gate, 1);

    noteOn(*inst, 62);  // voice 1 is free again
    EXPECT_EQ(voice(*inst, 1).note, 62);
    EXPECT_EQ(voice(*inst, 1).gate, 1);
}

TEST(QXDSPInstrumentTest, ReleasingTheLastNoteTurnsEverythingOff) {
    auto inst = makeInstrument(2);
    noteOn(*inst, 60);
    noteOn(*inst, 64, 100, 3);
    noteOff(*inst, 60);
    EXPECT_FALSE(inst->channelNotes.empty());
    noteOff(*inst, 64, 3);
    EXPECT_EQ(voice(*inst, 0).gate, 0);
    EXPECT_EQ(voice(*inst, 1).gate, 0);
    EXPECT_TRUE(inst->channelNotes.empty());
    EXPECT_TRUE(inst->arpNotes.empty());
    EXPECT_EQ(inst->voiceIndex, 0);
    noteOn(*inst, 67);
    EXPECT_EQ(voice(*inst, 0).note, 67) << "allocation starts over at voice 0";
}

TEST(QXDSPInstrumentTest, VelocityZeroNoteOnIsANoteOff) {
    auto inst = makeInstrument(2);
    noteOn(*inst, 60);
    inst->setGateWithNote(0, 0, 60, 0);
    EXPECT_EQ(voice(*inst, 0).gate, 0);
}

TEST(QXDSPInstrumentTest, TraceLineNamesVoiceChannelGateAndNote) {
    auto inst = makeInstrument(2);
    Capture capture;
    noteOn(*inst, 60, 100, 2);
    EXPECT_NE(capture.drain().find("voice#: 1 channel:2 gate:1 note:60\n"), std::string::npos) << capture.text;
}

TEST(QXDSPInstrumentTest, SustainHoldsNoteOffsAndReplaysThemInOrder) {
    auto inst = makeInstrument(2);
    write(*inst, inst->midiMode, 0.0f);
    noteOn(*inst, 60);
    inst->setSustain(1);
    Capture capture;
    noteOff(*inst, 60);
    EXPECT_EQ(capture.drain(), "") << "a held-back note-off prints nothing";
    EXPECT_EQ(voice(*inst, 0).gate, 1);
    noteOn(*inst, 60);  // struck again under the pedal: voice 1
    noteOff(*inst, 60);
    ASSERT_EQ(inst->sustainedVoices.size(), 2);
    EXPECT_EQ(inst->sustainedVoices[0], inst->voices[0].get());
    EXPECT_EQ(inst->sustainedVoices[1], inst->voices[1].get());

    inst->setSustain(0);
    EXPECT_FALSE(inst->sustainOn);
    EXPECT_TRUE(inst->sustainedVoices.empty());
    EXPECT_EQ(voice(*inst, 0).gate, 0);
    EXPECT_EQ(voice(*inst, 1).gate, 0);
}

TEST(QXDSPInstrumentTest, DefaultModeChannelFilterDropsOtherChannelsButNotPolyPressure) {
    auto inst = makeInstrument(2);
    write(*inst, inst->midiMode, 0.0f);
    write(*inst, inst->midiChannel, 3.0f);
    write(*inst, inst->aftertouchAmount, 1.0f);
    noteOn(*inst, 60, 100, 2);
    EXPECT_TRUE(inst->activeNotes.empty());
    noteOn(*inst, 60, 100, 3);
    ASSERT_EQ(voice(*inst, 0).gate, 1);

    inst->setPitchbend(2, 0);
    inst->setMIDICC(2, 1, 100);
    inst->setChannelPressure(2, 90);
    EXPECT_EQ(inst->pitchbendValue, 0.0f);
    EXPECT_EQ(voice(*inst, 0).modWheel, 0.0f);
    EXPECT_EQ(voice(*inst, 0).pressure, 0.0f);

    inst->setPolyAftertouch(60, 50);
    EXPECT_EQ(voice(*inst, 0).pressure, 50.0f);
}

TEST(QXDSPInstrumentTest, PitchBendDecodesAndPicksUpOrDownRange) {
    auto inst = makeInstrument(2);
    write(*inst, inst->midiMode, 0.0f);
    const struct {
        int value;
        float bend;
        float range;
    } cases[] = {{8192, 0.0f, 12.0f}, {0, -1.0f, 12.0f}, {16383, 16383.0f / 8192.0f - 1.0f, 2.0f}};
    for (const auto& c : cases) {
        inst->setPitchbend(0, c.value);
        EXPECT_FLOAT_EQ(inst->pitchbendValue, c.bend) << c.value;
        EXPECT_FLOAT_EQ(inst->currentPitchbend, c.bend);
        for (auto& v : inst->voices) EXPECT_EQ(v->pitchBendRange, c.range) << c.value;
    }
    inst->pitchbendRangeUp = 0.0f;  // either at 0: "pitchbendRange" both ways
    inst->setPitchbend(0, 16383);
    EXPECT_EQ(voice(*inst, 0).pitchBendRange, 3.0f);
    inst->setPitchbend(0, 0);
    EXPECT_EQ(voice(*inst, 0).pitchBendRange, 3.0f);
}

TEST(QXDSPInstrumentTest, ControllersScaleTheWheelAndTruncate) {
    auto inst = makeInstrument(2);
    write(*inst, inst->midiMode, 0.0f);
    write(*inst, inst->modwheelAmount, 0.55f);
    inst->setMIDICC(0, 1, 100);  // 55.000004 -> 55
    for (auto& v : inst->voices) EXPECT_EQ(v->modWheel, 55.0f);
    inst->setMIDICC(4, 74, 99);  // not the wheel: unscaled
    for (auto& v : inst->voices) EXPECT_EQ(v->slide, 99.0f);
    Capture capture;
    inst->setMIDICC(4, 101, 7);
    inst->setMIDICC(0, 100, 7);
    EXPECT_EQ(capture.drain(), "Received NRP MSB: 7\n");
}

// ---------------------------------------------------------------------------------------------
// Unison

template <typename Voice = ProbeVoice>
std::unique_ptr<QXDSPInstrument> makeUnison(int priority, bool legatoOn, int voiceCount = 2) {
    auto inst = makeInstrument<Voice>(voiceCount);
    write(*inst, inst->voiceMode, 1.0f);
    write(*inst, inst->legato, legatoOn ? 1.0f : 0.0f);
    inst->setNotePriority(priority);
    return inst;
}

void clearLogs(QXDSPInstrument& inst) {
    for (std::size_t i = 0; i < inst.voices.size(); ++i) voice(inst, static_cast<int>(i)).log.clear();
}

TEST(QXDSPInstrumentTest, UnisonLowestPriorityWithLegatoStaysOnTheLowNote) {
    auto inst = makeUnison(0, true);
    noteOn(*inst, 48);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(voice(*inst, i).log, (std::vector<std::string>{"G0:48:0", "P1:48:100"}));
    clearLogs(*inst);
    noteOn(*inst, 52);  // lowest stays the target: no retrigger
    EXPECT_EQ(voice(*inst, 0).log, (std::vector<std::string>{"N48"}));
    clearLogs(*inst);
    noteOff(*inst, 52);  // resumes 48 with a legato note change
    EXPECT_EQ(voice(*inst, 1).log, (std::vector<std::string>{"N48"}));
    EXPECT_EQ(voice(*inst, 1).gate, 1);
    noteOff(*inst, 48);
    EXPECT_EQ(voice(*inst, 0).gate, 0);
    EXPECT_EQ(voice(*inst, 1).gate, 0);
    EXPECT_EQ(inst->voiceIndex, 0);
}

TEST(QXDSPInstrumentTest, UnisonHighestPriorityPlaysTheTopNote) {
    auto inst = makeUnison(1, false);
    noteOn(*inst, 60);
    noteOn(*inst, 67);
    noteOn(*inst, 64);
    EXPECT_EQ(voice(*inst, 0).note, 67);
    noteOff(*inst, 67);
    EXPECT_EQ(voice(*inst, 0).note, 64);
    EXPECT_EQ(voice(*inst, 0).gate, 1);
}

TEST(QXDSPInstrumentTest, UnisonLastPriorityResumesWithTheTargetsOwnExpression) {
    auto inst = makeUnison(2, false);
    write(*inst, inst->midiMode, 1.0f);  // MPE: per-channel expression is kept per held note
    write(*inst, inst->aftertouchAmount, 1.0f);
    write(*inst, inst->slideAmount, 1.0f);
    noteOn(*inst, 48, 90, 1);
    noteOn(*inst, 52, 100, 2);
    noteOn(*inst, 55, 110, 3);
    EXPECT_EQ(inst->currentChannel, 3);
    inst->setChannelPressure(3, 40);
    inst->setMIDICC(3, 74, 30);
    inst->setPitchbend(3, 12288);  // +0.5
    clearLogs(*inst);

    noteOff(*inst, 52, 2);  // not sounding, yet the target is retriggered
    EXPECT_EQ(voice(*inst, 0).log, (std::vector<std::string>{"G0:52:0", "G1:55:110"}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(voice(*inst, i).note, 55);
        EXPECT_EQ(voice(*inst, i).velocity, 110.0f);
        EXPECT_EQ(voice(*inst, i).pressure, 40.0f);
        EXPECT_EQ(voice(*inst, i).slide, 30.0f);
        EXPECT_GT(voice(*inst, i).pitchBendOffset, 0.0f);
    }
}

TEST(QXDSPInstrumentTest, UnisonStrayNoteOffChangesNothing) {
    auto inst = makeUnison(2, false);
    noteOn(*inst, 48);
    noteOn(*inst, 52);
    clearLogs(*inst);
    noteOff(*inst, 60);  // never pressed
    EXPECT_TRUE(voice(*inst, 0).log.empty());
    EXPECT_EQ(inst->voiceIndex, 2);
    EXPECT_EQ(inst->heldNotes.size(), 2);
    noteOff(*inst, 52);  // with 48 still held the voices go back to it
    EXPECT_EQ(voice(*inst, 0).note, 48);
    EXPECT_EQ(voice(*inst, 0).gate, 1);
}

TEST(QXDSPInstrumentTest, AllNotesOffAlsoForgetsUnisonHeldNotes) {
    auto inst = makeUnison(0, false);
    noteOn(*inst, 48);
    noteOn(*inst, 52);
    inst->setAllNotesOff();
    EXPECT_EQ(voice(*inst, 0).gate, 0);
    EXPECT_TRUE(inst->heldNotes.empty());
    noteOn(*inst, 60);
    EXPECT_EQ(voice(*inst, 0).note, 60) << "no stale lower note wins the priority";
}

TEST(QXDSPInstrumentTest, UnisonPriorityOutsideTheModesReadsAsLowest) {
    for (int priority : {-1, 3, 7}) {
        auto inst = makeUnison(priority, false);
        noteOn(*inst, 52);
        noteOn(*inst, 48);
        noteOn(*inst, 55);
        EXPECT_EQ(voice(*inst, 0).note, 48) << priority;
    }
}

// ---------------------------------------------------------------------------------------------
// MPE

TEST(QXDSPInstrumentTest, MpePolyRoutesMemberChannelsToTheirVoices) {
    auto inst = makeInstrument(2);  // product flags: MPE is the default MIDI mode
    write(*inst, inst->aftertouchAmount, 1.0f);
    write(*inst, inst->slideAmount, 0.5f);
    noteOn(*inst, 60, 100, 1);
    noteOn(*inst, 64, 100, 2);
    ASSERT_EQ(inst->channelVoices.get(2, nullptr), inst->voices[1].get());

    inst->setPitchbend(2, 16383);
    EXPECT_EQ(voice(*inst, 1).pitchBendRange, 48.0f);
    EXPECT_GT(voice(*inst, 1).pitchBendOffset, 0.0f);
    EXPECT_EQ(voice(*inst, 0).pitchBendOffset, 0.0f);

    inst->setChannelPressure(1, 70);
    EXPECT_EQ(voice(*inst, 0).pressure, 70.0f);
    EXPECT_EQ(voice(*inst, 1).pressure, 0.0f);

    inst->setMIDICC(2, 74, 100);
    inst->setMIDICC(2, 1, 100);  // member channels scale every controller by the slide amount
    EXPECT_EQ(voice(*inst, 1).slide, 50.0f);
    EXPECT_EQ(voice(*inst, 1).modWheel, 50.0f);
    EXPECT_EQ(voice(*inst, 0).slide, 0.0f);

    noteOff(*inst, 99, 1);  // member channels find their voice by channel
    EXPECT_EQ(voice(*inst, 0).gate, 0);
    EXPECT_EQ(voice(*inst, 1).gate, 1);
}

TEST(QXDSPInstrumentTest, MpeUnisonBendOnAnotherChannelWaitsUntilItsNoteSounds) {
    auto inst = makeUnison(2, false);
    noteOn(*inst, 60, 100, 1);
    noteOn(*inst, 64, 100, 2);
    inst->setPitchbend(1, 16383);
    EXPECT_EQ(voice(*inst, 0).pitchBendOffset, 0.0f);
    EXPECT_FLOAT_EQ(inst->heldNotes.findIf([](const NoteState& s) { return s.channel == 1; })->pitchbend,
                    16383.0f / 8192.0f - 1.0f);
    noteOff(*inst, 64, 2);
    EXPECT_EQ(voice(*inst, 0).note, 60);
    EXPECT_GT(voice(*inst, 0).pitchBendOffset, 0.0f);

    inst->setPitchbend(0, 0);  // master channel: a second offset on top
    EXPECT_LT(voice(*inst, 0).extraPitchBendOffset, 0.0f);
    EXPECT_GT(voice(*inst, 0).pitchBendOffset, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Render

TEST(QXDSPInstrumentTest, PolyNoteRendersStereoAtItsPitch) {
    auto inst = makeInstrument(2);
    noteOn(*inst, 69, 127);
    noteOn(*inst, 81, 127);
    const Stereo out = render(*inst, kBlock);
    EXPECT_EQ(out.left, out.right);
    EXPECT_TRUE(testing_signal::allFinite(out.left));
    EXPECT_NEAR(testing_signal::magnitudeAt(out.left.data(), out.left.size(), kRate, 440.0) /
                    testing_signal::magnitudeAt(out.left.data(), out.left.size(), kRate, 880.0),
                1.0, 0.05);
    EXPECT_NEAR(testing_signal::peakFrequency(out.left, kRate, 300.0, 600.0), 440.0, 2.0);
}

TEST(QXDSPInstrumentTest, VolumeRisesFromSilenceWithTwoHundredMillisecondSmoothing) {
    auto inst = makeInstrument(2);
    const float c = inst->volumeSmoothing;
    noteOn(*inst, 69, 127);
    const Stereo first = render(*inst, kBlock);
    const double expected = 0.75 * (1.0 - std::pow(static_cast<double>(c), kBlock));
    EXPECT_NEAR(inst->outputGain, expected, 1e-4);
    // Rising envelope: the last cycle is louder than the first.
    EXPECT_LT(testing_signal::peak(first.left.data(), 200), testing_signal::peak(first.left.data() + kBlock - 200, 200));
    for (int i = 0; i < 40; ++i) render(*inst, kBlock);  // about 3.7 s: settled
    EXPECT_NEAR(inst->outputGain, 0.75f, 1e-4);
    const Stereo settled = render(*inst, kBlock);
    EXPECT_NEAR(testing_signal::peak(settled.left), 0.75f, 0.01f);
}

TEST(QXDSPInstrumentTest, OnlyVoicesInUseRender) {
    auto inst = makeInstrument(2);
    noteOn(*inst, 60);
    noteOn(*inst, 64);
    write(*inst, inst->voiceNumber, 1.0f);
    render(*inst, 128);
    EXPECT_EQ(voice(*inst, 0).renderCount, 1);
    EXPECT_EQ(voice(*inst, 1).renderCount, 0);
}

TEST(QXDSPInstrumentTest, UnisonDetuneSpreadsVoicesByIndex) {
    const struct {
        int voicesUsed;
        std::vector<float> cents;
    } cases[] = {{1, {0}}, {2, {0, 0}}, {3, {0, -1, 2}}, {4, {0, -1, 0, 3}}};
    for (const auto& c : cases) {
        auto inst = makeUnison(0, false, 4);
        write(*inst, inst->voiceDetune, 1.0f);
        write(*inst, inst->voiceNumber, static_cast<float>(c.voicesUsed));
        noteOn(*inst, 60);
        render(*inst, 64);
        for (int i = 0; i < 4; ++i) {
            const auto& d = voice(*inst, i).detunes;
            if (i >= c.voicesUsed) {
                EXPECT_TRUE(d.empty());
                continue;
            }
            ASSERT_EQ(d.size(), 1u);
            EXPECT_EQ(d[0], c.cents[static_cast<std::size_t>(i)]) << c.voicesUsed << " voice " << i;
            EXPECT_EQ(voice(*inst, i).detune, 0.0f) << "cleared after the render";
        }
    }
}

TEST(QXDSPInstrumentTest, PolySlopStaysWithinFiftyCentsAndVanishesAtZero) {
    auto inst = makeInstrument(2);
    noteOn(*inst, 60);
    for (int i = 0; i < 20; ++i) render(*inst, 64);
    for (float d : voice(*inst, 0).detunes) EXPECT_EQ(d, 0.0f);
    write(*inst, inst->voiceDetune, 1.0f);
    for (int i = 0; i < 200; ++i) render(*inst, 64);
    float lo = 0.0f, hi = 0.0f;
    for (float d : voice(*inst, 0).detunes) {
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    EXPECT_GE(lo, -50.0f);
    EXPECT_LE(hi, 50.0f);
    EXPECT_GT(hi - lo, 0.5f) << "the slop wanders";
}

TEST(QXDSPInstrumentTest, SoftClipDependsOnlyOnTheSignOfSaturation) {
    std::vector<float> outs[3];
    const float amounts[3] = {0.01f, 1.0f, 0.0f};
    for (int k = 0; k < 3; ++k) {
        auto inst = makeInstrument(2);
        write(*inst, inst->outputSaturation, amounts[k]);
        noteOn(*inst, 69, 127);
        noteOn(*inst, 76, 127);
        outs[k] = render(*inst, 2048).left;
    }
    EXPECT_EQ(outs[0], outs[1]);
    EXPECT_NE(outs[0], outs[2]);
    EXPECT_LT(testing_signal::peak(outs[0]), testing_signal::peak(outs[2]));
}

TEST(QXDSPInstrumentTest, NonFiniteBlockLeavesAsExactZeros) {
    for (float poison : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        auto inst = makeInstrument(2);
        noteOn(*inst, 69, 127);
        render(*inst, 512);
        voice(*inst, 0).poison = poison;
        Stereo out(512);
        std::fill(out.left.begin(), out.left.end(), 1.0f);
        inst->runInstrument(out.left.data(), out.right.data(), 512, 120.0f, 0.0);
        const std::vector<float> zeros(512, 0.0f);
        EXPECT_EQ(std::memcmp(out.left.data(), zeros.data(), 512 * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(out.right.data(), zeros.data(), 512 * sizeof(float)), 0);
        voice(*inst, 0).poison = 0.0f;
        EXPECT_GT(testing_signal::rms(render(*inst, 512).left), 0.01) << "sound returns";
    }
}

TEST(QXDSPInstrumentTest, LongCallsRenderInSlicesOfTheWorkBufferLength) {
    auto inst = makeInstrument(2);
    noteOn(*inst, 69, 127);
    Capture capture;
    const int frames = 2 * kBlock + 1808;
    const Stereo out = render(*inst, frames);
    EXPECT_EQ(capture.drain(), "buffer too large\n");
    EXPECT_EQ(voice(*inst, 0).renderCount, 3);
    EXPECT_EQ(voice(*inst, 0).lastFrames, 1808);
    EXPECT_EQ(out.left, out.right);
    // The pitch runs on across the slice borders.
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(out.left.data() + kBlock - 1000, 2000, kRate), 440.0, 1.0);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(out.left.data() + 2 * kBlock, 1808, kRate), 440.0, 1.5);
}

// Effect that scales its input: enough to see the chain's wiring.
class GainEffect : public QXDSPEffect {
public:
    explicit GainEffect(float gain) : QXDSPEffect(kRate), gain(gain) {}
    using QXDSPEffect::runEffect;
    void runEffect(const float* inL, const float* inR, float* outL, float* outR, int frames, float) override {
        for (int i = 0; i < frames; ++i) {
            outL[i] = inL[i] * gain;
            outR[i] = inR[i] * gain;
        }
    }
    void reset() override { ++resets; }
    float gain;
    int resets = 0;
};

TEST(QXDSPInstrumentTest, SerialEffectsChainInPlaceAndSendsAddTheDryMix) {
    auto dry = makeInstrument(2);
    noteOn(*dry, 69, 127);
    const Stereo reference = render(*dry, 1024);

    GainEffect twice(2.0f), half(0.5f), triple(3.0f);
    auto serial = makeInstrument(2);
    serial->effects = {&twice, &triple};
    noteOn(*serial, 69, 127);
    const Stereo chained = render(*serial, 1024);

    auto sends = makeInstrument(2);
    QXDSPParameter level;
    level.maximum = 1.0f;
    level = 0.5f;
    sends->effects = {&half};
    sends->effectsMode = 1;
    sends->effectSends[&half] = &level;
    noteOn(*sends, 69, 127);
    const Stereo sent = render(*sends, 1024);

    for (int i = 0; i < 1024; i += 37) {
        EXPECT_NEAR(chained.left[static_cast<std::size_t>(i)], 6.0f * reference.left[static_cast<std::size_t>(i)], 1e-5);
        EXPECT_NEAR(sent.right[static_cast<std::size_t>(i)], 1.25f * reference.right[static_cast<std::size_t>(i)], 1e-5);
    }
    serial->clearBuffers();
    EXPECT_EQ(twice.resets, 1);
    EXPECT_EQ(triple.resets, 1);
}

TEST(QXDSPInstrumentTest, SerialEffectReportsANanAtItsFirstSample) {
    GainEffect broken(std::numeric_limits<float>::quiet_NaN());
    auto inst = makeInstrument(2);
    inst->effects = {&broken};
    Capture capture;
    const Stereo out = render(*inst, 256);
    EXPECT_EQ(capture.drain(), "NaN! PluginProcessor (inL/inR) at index: 0 of 256 \n");
    EXPECT_TRUE(testing_signal::allZero(out.left));
}

TEST(QXDSPInstrumentTest, NoteEventsAndRenderAllocateNothing) {
    auto inst = makeUnison<SineTestVoice>(2, true);
    std::vector<float> left(kBlock), right(kBlock);
    inst->runInstrument(left.data(), right.data(), kBlock, 120.0f, 0.0);
    testing_alloc::AllocationScope scope;
    for (int round = 0; round < 3; ++round) {
        write(*inst, inst->voiceMode, static_cast<float>(round % 2));
        for (int n = 40; n < 80; ++n) noteOn(*inst, n, 100, n % 16);
        inst->setPitchbend(0, 9000);
        inst->setMIDICC(1, 74, 20);
        inst->setChannelPressure(2, 30);
        inst->setPolyAftertouch(50, 10);
        inst->setSustain(1);
        for (int n = 40; n < 80; ++n) noteOff(*inst, n, n % 16);
        inst->setSustain(0);
        inst->runInstrument(left.data(), right.data(), kBlock, 120.0f, 0.0);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

/*
 * Tests the instrument below the kernel: its parameter table and addresses, voice allocation in
 * poly and unison, MPE routing, the sliced render with effects, the arpeggiator and the step
 * sequencer. ProbeVoice logs the calls it receives and notes its detune and block sizes, so tests
 * can compare what the instrument asked for as well as the sound. Parameter writes come in two
 * halves, a stored value and side effects applied later; the write helper does both, while
 * assigning a field directly skips the second. The render helper passes sample time 0 on each
 * call, so tests that depend on the control grid over time call runInstrument themselves.
 */
#include "engine/core/QXDSPInstrument.h"

#include "engine/core/QXDSPEffect.h"
#include "engine/core/QXDSPEngineContext.h"
#include "engine/core/QXDSPMIDIQuantizer.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/SineTestVoice.h"

#include <gtest/gtest.h>

#include <bit>
#include <bitset>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr float kDSPInstrumentRate = 44100.0f;
constexpr int kDSPInstrumentBlock = 4096;

// Sine voice that also records what the instrument asks of it.
class ProbeVoice : public SineTestVoice {
public:
    using SineTestVoice::SineTestVoice;
    using SineTestVoice::setGateWithNoteAndPitchbend;

    // Entries read "G<gate>:<note>:<velocity>", so a gate-on of note 60 starts with "G1:60".
    // Several helpers search for that prefix; changing the format breaks them without a compile
    // error.
    void setGateWithNote(int g, int n, int v) override {
        log.push_back("G" + std::to_string(g) + ":" + std::to_string(n) + ":" + std::to_string(v));
        SineTestVoice::setGateWithNote(g, n, v);
    }
    // Marked "P" to tell this entry point from the plain gate. The legato unison test shows the
    // difference: a first note logs "G0:48:0" and then "P1:48:100".
    void setGateWithNoteAndPitchbend(int g, int n, int v, float b) override {
        log.push_back("P" + std::to_string(g) + ":" + std::to_string(n) + ":" + std::to_string(v));
        SineTestVoice::setGateWithNoteAndPitchbend(g, n, v, b);
    }
    // A change of note without a gate. An "N" entry with no "G1" or "P1" beside it is how the
    // tests recognise a legato change.
    void setNote(int n) override {
        log.push_back("N" + std::to_string(n));
        SineTestVoice::setNote(n);
    }
    // The detune is noted before rendering because the instrument sets it back to 0 afterwards.
    // The poison is added once the sine is written, so it reaches the instrument as part of the
    // voice's output. A poisonFrame has to lie inside the block, as the index is not checked.
    void runGenerator(float* l, float* r, int frames, float tempo) override {
        detunes.push_back(detune);
        slices.push_back({frames, controlTick});
        SineTestVoice::runGenerator(l, r, frames, tempo);
        float* const side = poisonRight ? r : l;
        if (poison != 0.0f) side[poisonFrame >= 0 ? poisonFrame : frames / 2] += poison;
    }

    std::vector<std::string> log;
    std::vector<float> detunes;
    std::vector<std::pair<int, bool>> slices;  // frames and control tick of each block
    float poison = 0.0f;  // added into one sample: NaN or infinity
    bool poisonRight = false;  // into the right channel, not the left
    int poisonFrame = -1;      // the frame it goes into; -1: the middle of the block
};

// Two voices and flags 0x2C are the usual setup. prepare comes after the voices exist because it
// passes the sample rate on to them. A voice type not derived from ProbeVoice can be chosen, but
// then dspInstrumentVoice must not be used on the result.
template <typename Voice = ProbeVoice>
std::unique_ptr<QXDSPInstrument> dspInstrumentMakeInstrument(int voiceCount = 2, unsigned flags = 0x2C, float rate = kDSPInstrumentRate,
                                                int maxFrames = kDSPInstrumentBlock) {
    auto inst = std::make_unique<QXDSPInstrument>(rate);
    inst->key = "tessaryn";
    inst->name = "Tessaryn";
    inst->initWithNumberOfVoices<Voice>(voiceCount, rate, maxFrames, flags);
    inst->prepare(rate, maxFrames);
    return inst;
}

// An unchecked cast: the instrument has to have been built with ProbeVoice or a class derived from
// it, and i must be below the number of voices.
ProbeVoice& dspInstrumentVoice(QXDSPInstrument& inst, int i) { return static_cast<ProbeVoice&>(*inst.voices[static_cast<std::size_t>(i)]); }

// A write as a render event makes it: stored, then its side effects applied.
void write(QXDSPInstrument& inst, const QXDSPParameter& p, float value) {
    // The parameter is used for its address alone, so its group has to be registered. With flags
    // 0x2C arpEnabled carries the same address as midiChannel, and a write meant for the first
    // would reach the second.
    inst.setParameterValueForAddress(p.address, value);
    inst.applyPendingChanges();
}

void noteOn(QXDSPInstrument& inst, int note, int velocity = 100, int channel = 0) {
    inst.setGateWithNote(channel, 1, note, velocity);
}
void noteOff(QXDSPInstrument& inst, int note, int channel = 0) { inst.setGateWithNote(channel, 0, note, 0); }

struct Capture {
    // The first sink swallows messages left over from earlier code; after that drain the real sink
    // is installed. The text then holds what was printed during this object's life, which lets
    // tests compare it for equality.
    Capture() {
        plat::Diagnostics::setSink([](const std::string&) {});
        plat::Diagnostics::drain();
        plat::Diagnostics::setSink([this](const std::string& s) { text += s; });
    }
    // The sink has captured this object, so it must be removed before the object goes away; a
    // later drain would otherwise write into a destroyed string.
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

// Each call claims sample time 0 and so starts on a control period border, whatever was rendered
// before. The buffers are new and zeroed, while voice phases, gains and notes carry on in the
// instrument.
Stereo render(QXDSPInstrument& inst, int frames) {
    Stereo out(frames);
    inst.runInstrument(out.left.data(), out.right.data(), frames, 120.0f, 0.0);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Construction and global parameters

struct GlobalRow {
    // A pointer to member lets one table check any instrument, read as inst.*member in the layout
    // test.
    QXDSPParameter QXDSPInstrument::*member;
    const char* identifier;
    const char* name;
    float minimum, maximum, defaultValue;  // NaN maximum/default: the voice count
    int unit;
    int valueNames;
    unsigned group;  // 0: always registered
};

const float kN = std::numeric_limits<float>::quiet_NaN();

// The order of the rows matters: expectedAddresses walks them with a counter, so a moved row
// shifts the expected address of those after it. The group is a bit in the instrument's flags. The
// midiMode default given here is replaced in the test, where it depends on bit 0x20.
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
        // Stored before the counter moves. An unregistered row thus repeats the address of the
        // next registered one. With 0x2C outputDistortion and its tone both get first + 8, and so
        // does aftertouchAmount, which is registered and moves the counter on to 9.
        out.push_back(counter);
        if (g.group == 0 || (flags & g.group)) ++counter;
    }
    return out;
}

TEST(QXDSPInstrumentTest, GlobalTableAndAddressLayoutForTheProductAndMidiOnlyFlags) {
    for (unsigned flags : {0x2Cu, 0x4u}) {
        SCOPED_TRACE(flags);
        auto inst = dspInstrumentMakeInstrument(2, flags);
        // Measured instead of fixed, since the tested layout is relative to the first global
        // wherever the counter stood at that point.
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
            // The default MIDI mode follows bit 0x20: 1 with it, 0 without. A NaN in the table
            // stands for the voice count, 2 in this test, for both the maximum and the default of
            // voiceNumber.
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
            // Looking up an unregistered identifier gives 0, although the parameter object itself
            // holds a nonzero address that it shares with a neighbour.
            EXPECT_EQ(inst->addressForIdentifier(g.identifier), isRegistered ? p.address : 0);
        }
        EXPECT_EQ(inst->engineContext().addressCounter(), first + registered);
        EXPECT_EQ(inst->quantizer, nullptr);
        // Voices start with a bend range of 48 semitones when bit 0x20 is set and 2 when it is
        // not.
        for (auto& v : inst->voices) EXPECT_EQ(v->pitchBendRange, flags & 0x20 ? 48.0f : 2.0f);
    }
}

TEST(QXDSPInstrumentTest, ProductFlagsShareAddressesAsTheCounterLeavesThem) {
    auto inst = dspInstrumentMakeInstrument(2, 0x2C);
    // The offsets follow from the table: with 0x2C fourteen globals are registered and take c to c
    // + 13, midiChannel last. Unregistered ones in front of it share c + 13, those behind it c +
    // 14, an address that belongs to no registered global.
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
    auto inst = dspInstrumentMakeInstrument(2, 0x2C | 0x100);
    EXPECT_NE(inst->quantizer, nullptr);
    EXPECT_NE(inst->addressForIdentifier("seqScale"), 0);
}

TEST(QXDSPInstrumentTest, ParametersListVoiceZeroThenRegisteredGlobalsWithoutGrowing) {
    auto inst = dspInstrumentMakeInstrument(2, 0x2C);
    const std::size_t voiceCount = inst->voices[0]->parameterMap.size();
    const std::vector<QXDSPParameter*> first = inst->parameters();
    const std::vector<QXDSPParameter*> second = inst->parameters();
    // Fourteen is the volume, four globals of group 0x4, seven of 0x8 and two of 0x20. The list is
    // asked for twice because a second call must rebuild it and not append to it.
    ASSERT_EQ(first.size(), voiceCount + 14);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first[0], &inst->voices[0]->portamentoTime);
    EXPECT_EQ(first[voiceCount], &inst->midiMode);
    EXPECT_EQ(first.back(), &inst->midiChannel);
}

TEST(QXDSPInstrumentTest, PrepareComputesVolumeAndSlopCoefficients) {
    auto inst = dspInstrumentMakeInstrument();
    // The coefficient lets a difference shrink to 1 % in 0.2 s: exp(ln 0.01 / 8820) at 44100 Hz.
    // The slop uses the same form over 10.25 s, but counted in control periods, 44100 / 256 of
    // them a second. At 48000 Hz the figures are 9600 samples and 187.5 periods.
    EXPECT_NEAR(inst->volumeSmoothing, 0.99947798f, 2e-7);
    // per control period of 256 frames, whatever the largest call
    const double ln = std::log(0.01f);
    EXPECT_FLOAT_EQ(inst->slopSmoothing, static_cast<float>(std::exp(ln / (10.25 * 44100.0 / 256.0))));
    inst->prepare(48000.0f, 4096);
    EXPECT_FLOAT_EQ(inst->volumeSmoothing, static_cast<float>(std::exp(ln / 9600.0)));
    EXPECT_FLOAT_EQ(inst->slopSmoothing, static_cast<float>(std::exp(ln / (10.25 * 187.5))));
    EXPECT_EQ(inst->sampleRate, 48000.0f);
    for (auto& v : inst->voices) EXPECT_EQ(v->currentSampleRate, 48000.0f);
}

TEST(QXDSPInstrumentTest, AddressAccessReachesEveryVoiceAndReadsVoiceZero) {
    auto inst = dspInstrumentMakeInstrument();
    const int portamento = inst->voices[0]->portamentoTime.address;
    // One address stands for the same parameter in each voice, so a write fans out and a read is
    // answered by voice 0. Unknown addresses read as 0. parameterForAddress gives null for the
    // volume, which is a global and not a voice parameter.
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
    auto inst = dspInstrumentMakeInstrument(2);
    // The rows run in order on one instrument. The NaN row follows one that stored 1, so 1 is also
    // what keeping the old value gives.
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
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).renderCount, 1);
}

TEST(QXDSPInstrumentTest, VoiceModeWriteStoresAtOnceAndTurnsNotesOffOnTheRenderThread) {
    auto inst = dspInstrumentMakeInstrument();
    noteOn(*inst, 60);
    // Uses the address call alone, not the write helper, so the side effects stay pending. The
    // value is readable at once, but the gate still stands until runInstrument starts by applying
    // what is pending.
    inst->setParameterValueForAddress(inst->voiceMode.address, 1.0f);
    EXPECT_EQ(inst->voiceMode.value, 1.0f);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 1) << "side effect waits for the render thread";
    render(*inst, 64);  // the next render call applies it first
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 0);
    EXPECT_TRUE(inst->activeNotes.empty());
}

TEST(QXDSPInstrumentTest, MidiChannelZeroTakesTheArpOffPathItsAddressShares) {
    auto inst = dspInstrumentMakeInstrument();
    noteOn(*inst, 60);
    // midiChannel and the unregistered arpEnabled have one address under these flags. A 0 written
    // there is stored as the channel and also runs what switching the arpeggiator off does, which
    // ends the held note. The result hangs on the address layout, so a new global in front of
    // midiChannel can change it.
    write(*inst, inst->midiChannel, 0.0f);
    EXPECT_EQ(inst->midiChannel.value, 0.0f);
    EXPECT_TRUE(inst->activeNotes.empty());
    EXPECT_TRUE(inst->channelNotes.empty());
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 0);
}

TEST(QXDSPInstrumentTest, DestructorDestroysVoicesLastFirst) {
    // Static because a local class cannot use the enclosing function's automatic variables. It is
    // cleared below so that a repeated run in one process starts empty.
    static std::vector<int> order;
    struct Tracked : ProbeVoice {
        using ProbeVoice::ProbeVoice;
        ~Tracked() override { order.push_back(id); }
        int id = 0;
    };
    order.clear();
    {
        QXDSPInstrument inst(kDSPInstrumentRate);
        inst.initWithNumberOfVoices<Tracked>(3, kDSPInstrumentRate, kDSPInstrumentBlock, 0x2C);
        // Ids are given after the voices were built; until then they are all 0. The inner scope
        // ends the instrument's life before the order is checked.
        for (int i = 0; i < 3; ++i) static_cast<Tracked&>(*inst.voices[static_cast<std::size_t>(i)]).id = i;
    }
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
}

// ---------------------------------------------------------------------------------------------
// Poly allocation

TEST(QXDSPInstrumentTest, PolyRoundRobinStealsTheVoiceAfterTheSearchStart) {
    // With both voices busy the third note takes voice 1 and leaves voice 0 on note 57. The map
    // keeps 59 next to 60, both on voice 1, which is why releasing 59 also ends 60.
    auto inst = dspInstrumentMakeInstrument(2);
    noteOn(*inst, 57);  // A
    noteOn(*inst, 59);  // B
    noteOn(*inst, 60);  // C: both busy
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).note, 57);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).note, 60);
    EXPECT_EQ(inst->activeNotes.get(59, nullptr), inst->voices[1].get());
    EXPECT_EQ(inst->activeNotes.get(60, nullptr), inst->voices[1].get());

    noteOff(*inst, 59);  // B still maps to voice 1, so C goes silent with it
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).gate, 0);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 1);

    noteOn(*inst, 62);  // voice 1 is free again
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).note, 62);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).gate, 1);
}

TEST(QXDSPInstrumentTest, ReleasingTheLastNoteTurnsEverythingOff) {
    auto inst = dspInstrumentMakeInstrument(2);
    noteOn(*inst, 60);
    // The second note comes in on channel 3, so its release has to name that channel too.
    // Releasing the first leaves an entry in channelNotes; releasing the last empties the note
    // records and sends the allocation back to voice 0.
    noteOn(*inst, 64, 100, 3);
    noteOff(*inst, 60);
    EXPECT_FALSE(inst->channelNotes.empty());
    noteOff(*inst, 64, 3);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 0);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).gate, 0);
    EXPECT_TRUE(inst->channelNotes.empty());
    EXPECT_TRUE(inst->arpNotes.empty());
    EXPECT_EQ(inst->voiceIndex, 0);
    noteOn(*inst, 67);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).note, 67) << "allocation starts over at voice 0";
}

TEST(QXDSPInstrumentTest, VelocityZeroNoteOnIsANoteOff) {
    auto inst = dspInstrumentMakeInstrument(2);
    noteOn(*inst, 60);
    // The call already carries gate 0. Turning a note-on with velocity 0 into this form is done by
    // the kernel's decoder, before the instrument is called.
    inst->setGateWithNote(0, 0, 60, 0);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 0);
}

TEST(QXDSPInstrumentTest, TraceLineNamesVoiceChannelGateAndNote) {
    auto inst = dspInstrumentMakeInstrument(2);
    Capture capture;
    noteOn(*inst, 60, 100, 2);
    // The first note plays on voices[0] and is printed as voice 1. Searching for the line leaves
    // room for other output around it.
    EXPECT_NE(capture.drain().find("voice#: 1 channel:2 gate:1 note:60\n"), std::string::npos) << capture.text;
}

TEST(QXDSPInstrumentTest, SustainHoldsNoteOffsAndReplaysThemInOrder) {
    auto inst = dspInstrumentMakeInstrument(2);
    // Mode 0 is used so that releases are looked up by note and not by member channel. The pedal
    // goes down after the note has started.
    write(*inst, inst->midiMode, 0.0f);
    noteOn(*inst, 60);
    inst->setSustain(1);
    Capture capture;
    noteOff(*inst, 60);
    EXPECT_EQ(capture.drain(), "") << "a held-back note-off prints nothing";
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 1);
    noteOn(*inst, 60);  // struck again under the pedal: voice 1
    noteOff(*inst, 60);
    // Voice 0 still has its gate on when the note is struck again, so the second strike gets voice
    // 1 and both releases wait in the list, one entry per voice in the order they came. Keeping
    // voices and not note numbers is what lets two releases of note 60 end two voices.
    ASSERT_EQ(inst->sustainedVoices.size(), 2);
    EXPECT_EQ(inst->sustainedVoices[0], inst->voices[0].get());
    EXPECT_EQ(inst->sustainedVoices[1], inst->voices[1].get());

    inst->setSustain(0);
    EXPECT_FALSE(inst->sustainOn);
    EXPECT_TRUE(inst->sustainedVoices.empty());
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 0);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).gate, 0);
}

TEST(QXDSPInstrumentTest, DefaultModeChannelFilterDropsOtherChannelsButNotPolyPressure) {
    auto inst = dspInstrumentMakeInstrument(2);
    // Mode 0 with channel 3 selected drops notes, bends, controllers and channel pressure from
    // channel 2. setPolyAftertouch has no channel argument, so nothing can be filtered there. The
    // aftertouch amount is raised from its default 0 to 1, which lets the 50 arrive unscaled.
    write(*inst, inst->midiMode, 0.0f);
    write(*inst, inst->midiChannel, 3.0f);
    write(*inst, inst->aftertouchAmount, 1.0f);
    noteOn(*inst, 60, 100, 2);
    EXPECT_TRUE(inst->activeNotes.empty());
    noteOn(*inst, 60, 100, 3);
    ASSERT_EQ(dspInstrumentVoice(*inst, 0).gate, 1);

    inst->setPitchbend(2, 0);
    inst->setMIDICC(2, 1, 100);
    inst->setChannelPressure(2, 90);
    EXPECT_EQ(inst->pitchbendValue, 0.0f);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).modWheel, 0.0f);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).pressure, 0.0f);

    inst->setPolyAftertouch(60, 50);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).pressure, 50.0f);
}

// Default mode: the wheel range bends both ways, unless the up/down ranges are published.
TEST(QXDSPInstrumentTest, PitchBendDecodesAndPicksItsRange) {
    // The bend is value / 8192 − 1, so 8192 is the centre and 16383 gives just under 1. With group
    // 0x200 a positive bend takes the upward range of 2; the centre and negative bends take the
    // downward range of 12. Without that group the range is the wheel range, 3 by default.
    const struct {
        unsigned flags;
        int value;
        float bend;
        float range;
    } cases[] = {{0x2C, 8192, 0.0f, 3.0f},
                 {0x2C, 0, -1.0f, 3.0f},
                 {0x2C, 16383, 16383.0f / 8192.0f - 1.0f, 3.0f},
                 {0x2C | 0x200, 8192, 0.0f, 12.0f},
                 {0x2C | 0x200, 0, -1.0f, 12.0f},
                 {0x2C | 0x200, 16383, 16383.0f / 8192.0f - 1.0f, 2.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << std::dec << " " << c.value);
        auto inst = dspInstrumentMakeInstrument(2, c.flags);
        write(*inst, inst->midiMode, 0.0f);
        inst->setPitchbend(0, c.value);
        EXPECT_FLOAT_EQ(inst->pitchbendValue, c.bend);
        EXPECT_FLOAT_EQ(inst->currentPitchbend, c.bend);
        for (auto& v : inst->voices) EXPECT_EQ(v->pitchBendRange, c.range);
        // A new wheel range reaches the voices with the next bend message, so the bend is sent
        // again before the range is read.
        write(*inst, inst->pitchbendRange, 7.0f);
        inst->setPitchbend(0, c.value);
        if (!(c.flags & 0x200)) {
            EXPECT_EQ(dspInstrumentVoice(*inst, 0).pitchBendRange, 7.0f) << "the wheel range follows";
        }
    }
    auto inst = dspInstrumentMakeInstrument(2, 0x2C | 0x200);
    write(*inst, inst->midiMode, 0.0f);
    inst->pitchbendRangeUp = 0.0f;  // either at 0: "pitchbendRange" both ways
    inst->setPitchbend(0, 16383);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).pitchBendRange, 3.0f);
    inst->setPitchbend(0, 0);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).pitchBendRange, 3.0f);
}

TEST(QXDSPInstrumentTest, ControllersScaleTheWheelAndTruncate) {
    auto inst = dspInstrumentMakeInstrument(2);
    write(*inst, inst->midiMode, 0.0f);
    // In float 0.55 · 100 comes out slightly above 55 and is cut to a whole number. The scaling
    // applies to controller 1; controller 74 is passed on as it is in this mode. Channel 4 gets
    // through because the default channel setting, -1, lets any channel in.
    write(*inst, inst->modwheelAmount, 0.55f);
    inst->setMIDICC(0, 1, 100);  // 55.000004 -> 55
    for (auto& v : inst->voices) EXPECT_EQ(v->modWheel, 55.0f);
    inst->setMIDICC(4, 74, 99);  // not the wheel: unscaled
    for (auto& v : inst->voices) EXPECT_EQ(v->slide, 99.0f);
    Capture capture;
    // Controller 101 prints a line and 100 prints none, so the captured text has to be exactly one
    // line.
    inst->setMIDICC(4, 101, 7);
    inst->setMIDICC(0, 100, 7);
    EXPECT_EQ(capture.drain(), "Received NRP MSB: 7\n");
}

// ---------------------------------------------------------------------------------------------
// Unison

template <typename Voice = ProbeVoice>
std::unique_ptr<QXDSPInstrument> makeUnison(int priority, bool legatoOn, int voiceCount = 2) {
    // The mode is written before any note, since the mode change would end it. Priority 0 keeps
    // the lowest held note, 1 the highest and 2 the latest. The MIDI mode stays at MPE, the
    // default with these flags, so notes on channels above 0 are treated as member channels.
    auto inst = dspInstrumentMakeInstrument<Voice>(voiceCount);
    write(*inst, inst->voiceMode, 1.0f);
    write(*inst, inst->legato, legatoOn ? 1.0f : 0.0f);
    inst->setNotePriority(priority);
    return inst;
}

void clearLogs(QXDSPInstrument& inst) {
    // Clears the logs of all voices but leaves detunes, slices and onsets as they are. Used
    // between two actions so that the next comparison sees the second one alone.
    for (std::size_t i = 0; i < inst.voices.size(); ++i) dspInstrumentVoice(inst, static_cast<int>(i)).log.clear();
}

TEST(QXDSPInstrumentTest, UnisonLowestPriorityWithLegatoStaysOnTheLowNote) {
    auto inst = makeUnison(0, true);
    noteOn(*inst, 48);
    // The first note closes the gate and then opens it through the pitch bend entry point, in both
    // voices. Later notes must show a bare "N48": a gate entry there would mean the envelope was
    // started again in spite of legato.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(dspInstrumentVoice(*inst, i).log, (std::vector<std::string>{"G0:48:0", "P1:48:100"}));
    clearLogs(*inst);
    noteOn(*inst, 52);  // lowest stays the target: no retrigger
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).log, (std::vector<std::string>{"N48"}));
    clearLogs(*inst);
    noteOff(*inst, 52);  // resumes 48 with a legato note change
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).log, (std::vector<std::string>{"N48"}));
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).gate, 1);
    noteOff(*inst, 48);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 0);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).gate, 0);
    EXPECT_EQ(inst->voiceIndex, 0);
}

TEST(QXDSPInstrumentTest, UnisonHighestPriorityPlaysTheTopNote) {
    auto inst = makeUnison(1, false);
    noteOn(*inst, 60);
    noteOn(*inst, 67);
    noteOn(*inst, 64);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).note, 67);
    // Going back to 64 and not to 60 shows that the highest of the remaining notes is searched
    // for, independent of the order in which they were pressed: 64 came last and 60 first.
    noteOff(*inst, 67);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).note, 64);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 1);
}

TEST(QXDSPInstrumentTest, UnisonLastPriorityResumesWithTheTargetsOwnExpression) {
    auto inst = makeUnison(2, false);
    write(*inst, inst->midiMode, 1.0f);  // MPE: per-channel expression is kept per held note
    // Both amounts go to 1 so that pressure 40 and slide 30 can be compared unscaled. Each of the
    // three notes has its own channel, and what is sent on channel 3 belongs to note 55.
    write(*inst, inst->aftertouchAmount, 1.0f);
    write(*inst, inst->slideAmount, 1.0f);
    noteOn(*inst, 48, 90, 1);
    noteOn(*inst, 52, 100, 2);
    noteOn(*inst, 55, 110, 3);
    EXPECT_EQ(inst->currentChannel, 3);
    inst->setChannelPressure(3, 40);
    inst->setMIDICC(3, 74, 30);
    // 12288 / 8192 − 1 = 0.5.
    inst->setPitchbend(3, 12288);  // +0.5
    clearLogs(*inst);

    noteOff(*inst, 52, 2);  // not sounding, yet the target is retriggered
    // Releasing 52 sends its gate-off and then plays the target again, so the voices are told
    // velocity, pressure, slide and bend anew. These have to come from the record of note 55, not
    // from the note that was released.
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).log, (std::vector<std::string>{"G0:52:0", "G1:55:110"}));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(dspInstrumentVoice(*inst, i).note, 55);
        EXPECT_EQ(dspInstrumentVoice(*inst, i).velocity, 110.0f);
        EXPECT_EQ(dspInstrumentVoice(*inst, i).pressure, 40.0f);
        EXPECT_EQ(dspInstrumentVoice(*inst, i).slide, 30.0f);
        EXPECT_GT(dspInstrumentVoice(*inst, i).pitchBendOffset, 0.0f);
    }
}

TEST(QXDSPInstrumentTest, UnisonStrayNoteOffChangesNothing) {
    auto inst = makeUnison(2, false);
    noteOn(*inst, 48);
    noteOn(*inst, 52);
    clearLogs(*inst);
    // The log stays empty, so a release of an unknown note must not retrigger the target as a
    // release of a held one does without legato. Both held notes and voiceIndex are unchanged.
    noteOff(*inst, 60);  // never pressed
    EXPECT_TRUE(dspInstrumentVoice(*inst, 0).log.empty());
    EXPECT_EQ(inst->voiceIndex, 2);
    EXPECT_EQ(inst->heldNotes.size(), 2);
    noteOff(*inst, 52);  // with 48 still held the voices go back to it
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).note, 48);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 1);
}

TEST(QXDSPInstrumentTest, AllNotesOffAlsoForgetsUnisonHeldNotes) {
    auto inst = makeUnison(0, false);
    noteOn(*inst, 48);
    noteOn(*inst, 52);
    // The held notes must go along with the gates. If 48 stayed in the record, lowest priority
    // would choose it over the 60 pressed next.
    inst->setAllNotesOff();
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 0);
    EXPECT_TRUE(inst->heldNotes.empty());
    noteOn(*inst, 60);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).note, 60) << "no stale lower note wins the priority";
}

TEST(QXDSPInstrumentTest, UnisonPriorityOutsideTheModesReadsAsLowest) {
    for (int priority : {-1, 3, 7}) {
        auto inst = makeUnison(priority, false);
        // The order 52, 48, 55 separates the modes: highest and last priority would both end on
        // 55, and lowest alone gives 48.
        noteOn(*inst, 52);
        noteOn(*inst, 48);
        noteOn(*inst, 55);
        EXPECT_EQ(dspInstrumentVoice(*inst, 0).note, 48) << priority;
    }
}

// ---------------------------------------------------------------------------------------------
// MPE

TEST(QXDSPInstrumentTest, MpePolyRoutesMemberChannelsToTheirVoices) {
    auto inst = dspInstrumentMakeInstrument(2);  // product flags: MPE is the default MIDI mode
    // With the slide amount at 0.5 a controller value of 100 arrives as 50. The aftertouch amount
    // of 1 leaves the pressure as sent.
    write(*inst, inst->aftertouchAmount, 1.0f);
    write(*inst, inst->slideAmount, 0.5f);
    noteOn(*inst, 60, 100, 1);
    noteOn(*inst, 64, 100, 2);
    // A member channel leads straight to one voice. The bend, pressure and controllers that follow
    // must change that voice and leave the other at 0; each check looks at both sides.
    ASSERT_EQ(inst->channelVoices.get(2, nullptr), inst->voices[1].get());

    inst->setPitchbend(2, 16383);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).pitchBendRange, 48.0f);
    EXPECT_GT(dspInstrumentVoice(*inst, 1).pitchBendOffset, 0.0f);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).pitchBendOffset, 0.0f);

    inst->setChannelPressure(1, 70);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).pressure, 70.0f);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).pressure, 0.0f);

    inst->setMIDICC(2, 74, 100);
    inst->setMIDICC(2, 1, 100);  // member channels scale every controller by the slide amount
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).slide, 50.0f);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).modWheel, 50.0f);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).slide, 0.0f);

    // Note 99 was not pressed. The release still ends voice 0 because channel 1 leads to it and
    // the note number is not needed for the search.
    noteOff(*inst, 99, 1);  // member channels find their voice by channel
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 0);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).gate, 1);
}

TEST(QXDSPInstrumentTest, MpeUnisonBendOnAnotherChannelWaitsUntilItsNoteSounds) {
    auto inst = makeUnison(2, false);
    noteOn(*inst, 60, 100, 1);
    noteOn(*inst, 64, 100, 2);
    // Last priority lets note 64 on channel 2 sound, so a bend on channel 1 has no voice to move.
    // It is kept in the held note's record and takes effect when releasing 64 brings note 60 back.
    inst->setPitchbend(1, 16383);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).pitchBendOffset, 0.0f);
    EXPECT_FLOAT_EQ(inst->heldNotes.findIf([](const NoteState& s) { return s.channel == 1; })->pitchbend,
                    16383.0f / 8192.0f - 1.0f);
    noteOff(*inst, 64, 2);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).note, 60);
    EXPECT_GT(dspInstrumentVoice(*inst, 0).pitchBendOffset, 0.0f);

    // Channel 0 is the master channel, whose bend has its own offset in the voices. Value 0
    // decodes to −1, so that offset is negative while the note's own stays positive.
    inst->setPitchbend(0, 0);  // master channel: a second offset on top
    EXPECT_LT(dspInstrumentVoice(*inst, 0).extraPitchBendOffset, 0.0f);
    EXPECT_GT(dspInstrumentVoice(*inst, 0).pitchBendOffset, 0.0f);
}

// ---------------------------------------------------------------------------------------------
// Render

TEST(QXDSPInstrumentTest, PolyNoteRendersStereoAtItsPitch) {
    auto inst = dspInstrumentMakeInstrument(2);
    noteOn(*inst, 69, 127);
    // Two notes an octave apart, 440 and 880 Hz, struck equally hard. Their magnitudes should have
    // a ratio of 1, and the gain still rising during the block acts on both alike. The peak search
    // stops at 600 Hz to leave the upper note out.
    noteOn(*inst, 81, 127);
    const Stereo out = render(*inst, kDSPInstrumentBlock);
    EXPECT_EQ(out.left, out.right);
    EXPECT_TRUE(testing_signal::allFinite(out.left));
    EXPECT_NEAR(testing_signal::magnitudeAt(out.left.data(), out.left.size(), kDSPInstrumentRate, 440.0) /
                    testing_signal::magnitudeAt(out.left.data(), out.left.size(), kDSPInstrumentRate, 880.0),
                1.0, 0.05);
    EXPECT_NEAR(testing_signal::peakFrequency(out.left, kDSPInstrumentRate, 300.0, 600.0), 440.0, 2.0);
}

TEST(QXDSPInstrumentTest, VolumeRisesFromSilenceWithTwoHundredMillisecondSmoothing) {
    auto inst = dspInstrumentMakeInstrument(2);
    const float c = inst->volumeSmoothing;
    noteOn(*inst, 69, 127);
    const Stereo first = render(*inst, kDSPInstrumentBlock);
    // After n samples the gain has covered 1 − c^n of the way to 0.75. For 4096 samples c^n is
    // about 0.118, so the gain is near 0.66.
    const double expected = 0.75 * (1.0 - std::pow(static_cast<double>(c), kDSPInstrumentBlock));
    EXPECT_NEAR(inst->outputGain, expected, 1e-4);
    // Rising envelope: the last cycle is louder than the first.
    EXPECT_LT(testing_signal::peak(first.left.data(), 200), testing_signal::peak(first.left.data() + kDSPInstrumentBlock - 200, 200));
    // Forty blocks are about eighteen times the 0.2 s in which the remaining difference falls to 1
    // %. A full-velocity sine then peaks at the volume itself.
    for (int i = 0; i < 40; ++i) render(*inst, kDSPInstrumentBlock);  // about 3.7 s: settled
    EXPECT_NEAR(inst->outputGain, 0.75f, 1e-4);
    const Stereo settled = render(*inst, kDSPInstrumentBlock);
    EXPECT_NEAR(testing_signal::peak(settled.left), 0.75f, 0.01f);
}

// A volume change between short calls glides from its frame on, as in long calls, once the gain
// had settled at the old volume.
TEST(QXDSPInstrumentTest, AVolumeChangeBetweenShortCallsGlidesAsInLongCalls) {
    // Both block sizes, 16 and 256, divide the settling time and the 1024 frames before the
    // change, so the write falls on the same frame in both runs.
    constexpr int kSettle = 40 * kDSPInstrumentBlock, kChange = 1024, kTotal = 4096;
    const auto play = [](int block) {
        auto inst = dspInstrumentMakeInstrument(2);
        noteOn(*inst, 69, 127);
        std::vector<float> out;
        float gainAfterChange = 0.0f;
        for (int frame = 0; frame < kSettle + kTotal; frame += block) {
            if (frame == kSettle + kChange) write(*inst, inst->volume, 0.25f);
            Stereo s(block);
            // The true frame position is passed here, unlike in the render helper. With time 0
            // each 16-frame call would start a control period of its own and the two runs could
            // not match sample for sample.
            inst->runInstrument(s.left.data(), s.right.data(), block, 120.0f, frame);
            if (frame >= kSettle) out.insert(out.end(), s.left.begin(), s.left.end());
            if (frame == kSettle + kChange) gainAfterChange = inst->outputGain;
        }
        return std::pair{out, gainAfterChange};
    };
    const auto [shortCalls, shortGain] = play(16);
    const auto [longCalls, longGain] = play(256);
    EXPECT_EQ(shortCalls, longCalls);
    // The gain read right after the call containing the change must lie between the two volumes: a
    // jump would give 0.25 at once. The peak check covers the frames before the change and shows
    // they were still at the old level.
    EXPECT_GT(shortGain, 0.25f);
    EXPECT_LT(shortGain, 0.75f);
    EXPECT_GT(testing_signal::peak(shortCalls.data(), kChange), 0.5f);
}

TEST(QXDSPInstrumentTest, OnlyVoicesInUseRender) {
    auto inst = dspInstrumentMakeInstrument(2);
    noteOn(*inst, 60);
    noteOn(*inst, 64);
    // Voice 1 holds note 64 when the number of voices drops to 1. It is left out of the render all
    // the same.
    write(*inst, inst->voiceNumber, 1.0f);
    render(*inst, 128);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).renderCount, 1);
    EXPECT_EQ(dspInstrumentVoice(*inst, 1).renderCount, 0);
}

// The voices in use, the arpeggiator's and the sequencer's switches, written between 16-frame
// calls, act from the very next call, switched on and off again.
TEST(QXDSPInstrumentTest, SwitchesWrittenBetweenShortCallsActAtTheNextCall) {
    // The function reads something that a call moves while its switch is on: the render count of
    // the second voice, the arpeggiator's clock or the sequencer's frame counter. Comparing it
    // before and after one call tells whether the switch was obeyed in that call.
    struct Case {
        const char* name;
        QXDSPParameter QXDSPInstrument::*parameter;
        float off, on;
        double (*moved)(QXDSPInstrument&);  // what a call moves only while the switch is on
    };
    const Case cases[] = {
        {"voiceNumber", &QXDSPInstrument::voiceNumber, 1.0f, 2.0f,
         [](QXDSPInstrument& i) { return static_cast<double>(dspInstrumentVoice(i, 1).renderCount); }},
        {"arpEnabled", &QXDSPInstrument::arpEnabled, 0.0f, 1.0f,
         [](QXDSPInstrument& i) { return static_cast<double>(i.arpClock); }},
        {"seqEnabled", &QXDSPInstrument::seqEnabled, 0.0f, 1.0f,
         [](QXDSPInstrument& i) { return i.seqStepCounter; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto inst = dspInstrumentMakeInstrument(2, 0x2C | QXInstrumentGroupArp | QXInstrumentGroupSequencer);
        inst->transportState = 2;
        noteOn(*inst, 60);
        noteOn(*inst, 64);
        std::vector<float> left(16), right(16);
        double frame = 0.0;
        // Seven calls of 16 frames make 112 frames, less than one control period of 256. A switch
        // that was looked at once per period would be noticed too late and fail.
        for (const bool on : {false, false, true, true, false, true, false}) {
            write(*inst, (*inst).*c.parameter, on ? c.on : c.off);
            const double before = c.moved(*inst);
            inst->runInstrument(left.data(), right.data(), 16, 120.0f, frame);
            frame += 16.0;
            EXPECT_EQ(c.moved(*inst) != before, on) << "switched " << (on ? "on" : "off") << " at frame " << frame;
        }
    }
}

TEST(QXDSPInstrumentTest, UnisonDetuneSpreadsVoicesEvenly) {
    // The outer voices sit at ±25 cents and the others are spaced evenly: voice i of n gets −25 +
    // 50 · i / (n − 1). For four voices the step is 16.67 cents. One voice alone gets 0, which the
    // formula could not give without dividing by zero.
    const struct {
        int voicesUsed;
        std::vector<float> cents;
    } cases[] = {{1, {0}}, {2, {-25, 25}}, {3, {-25, 0, 25}}, {4, {-25, -25.0f / 3, 25.0f / 3, 25}}};
    for (const auto& c : cases) {
        auto inst = makeUnison(0, false, 4);
        write(*inst, inst->voiceDetune, 1.0f);
        write(*inst, inst->voiceNumber, static_cast<float>(c.voicesUsed));
        noteOn(*inst, 60);
        render(*inst, 64);
        for (int i = 0; i < 4; ++i) {
            const auto& d = dspInstrumentVoice(*inst, i).detunes;
            // Unused voices must not have rendered at all, so they have no detune on record. For
            // the others the value seen during the render is compared, since it is back at 0 when
            // the call returns.
            if (i >= c.voicesUsed) {
                EXPECT_TRUE(d.empty());
                continue;
            }
            ASSERT_EQ(d.size(), 1u);
            EXPECT_FLOAT_EQ(d[0], c.cents[static_cast<std::size_t>(i)]) << c.voicesUsed << " voice " << i;
            EXPECT_EQ(dspInstrumentVoice(*inst, i).detune, 0.0f) << "cleared after the render";
        }
    }
}

TEST(QXDSPInstrumentTest, PolySlopStaysWithinFiftyCentsAndVanishesAtZero) {
    auto inst = dspInstrumentMakeInstrument(2);
    noteOn(*inst, 60);
    // Detune is still 0 for these calls, so exact zeros are expected. They stay in the record,
    // which keeps the later minimum at or below 0 and the maximum at or above it.
    for (int i = 0; i < 20; ++i) render(*inst, 64);
    for (float d : dspInstrumentVoice(*inst, 0).detunes) EXPECT_EQ(d, 0.0f);
    write(*inst, inst->voiceDetune, 1.0f);
    // The slop moves once per control period. Each render call starts at sample time 0 and so on a
    // period border, which lets 200 short calls give it many chances to move.
    for (int i = 0; i < 200; ++i) render(*inst, 64);
    float lo = 0.0f, hi = 0.0f;
    for (float d : dspInstrumentVoice(*inst, 0).detunes) {
        lo = std::min(lo, d);
        hi = std::max(hi, d);
    }
    EXPECT_GE(lo, -50.0f);
    EXPECT_LE(hi, 50.0f);
    EXPECT_GT(hi - lo, 0.5f) << "the slop wanders";
}

TEST(QXDSPInstrumentTest, SoftClipDependsOnlyOnTheSignOfSaturation) {
    std::vector<float> outs[3];
    // 0.01 and 1.0 must give identical samples: the amount works as a switch, with any value above
    // 0 turning the clipper on. Two full-velocity notes are used so that the sum is loud enough
    // for the clipper to lower its peak.
    const float amounts[3] = {0.01f, 1.0f, 0.0f};
    for (int k = 0; k < 3; ++k) {
        auto inst = dspInstrumentMakeInstrument(2);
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
    for (const auto& [poison, right] : {std::pair{std::numeric_limits<float>::quiet_NaN(), false},
                                       std::pair{std::numeric_limits<float>::infinity(), false},
                                       std::pair{-std::numeric_limits<float>::infinity(), true}}) {
        auto inst = dspInstrumentMakeInstrument(2);
        noteOn(*inst, 69, 127);
        // Lets the note sound first, so the zeros that follow are known to replace a signal.
        render(*inst, 512);
        dspInstrumentVoice(*inst, 0).poison = poison;
        dspInstrumentVoice(*inst, 0).poisonRight = right;
        SCOPED_TRACE(testing::Message() << poison << (right ? " right" : " left"));
        // one control period: one slice
        constexpr int n = QXDSPInstrument::kControlFrames;
        Stereo out(n);
        // Filled with ones because a new buffer already holds zeros, and leaving it untouched
        // would look like the expected result.
        std::fill(out.left.begin(), out.left.end(), 1.0f);
        inst->runInstrument(out.left.data(), out.right.data(), n, 120.0f, 0.0);
        const std::vector<float> zeros(n, 0.0f);
        // One bad sample in one channel silences both channels for the whole slice. memcmp is used
        // since −0.0 would pass an ordinary comparison.
        EXPECT_EQ(std::memcmp(out.left.data(), zeros.data(), n * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(out.right.data(), zeros.data(), n * sizeof(float)), 0);
        // the voice that went non-finite was reset, and its held note sounds again
        EXPECT_EQ(dspInstrumentVoice(*inst, 0).resetCount, 1);
        EXPECT_EQ(dspInstrumentVoice(*inst, 1).resetCount, 0);
        EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate, 1);
        dspInstrumentVoice(*inst, 0).poison = 0.0f;
        EXPECT_GT(testing_signal::rms(render(*inst, 512).left), 0.01) << "sound returns";
    }
}

// Short calls, in whole groups of eight frames and not: a NaN or infinity at any frame (the last
// of the last group too) leaves as exact zeros and resets the voice that made it, the first or the
// last of the voices, in either voice mode.
TEST(QXDSPInstrumentTest, NonFiniteFrameOfAShortCallLeavesAsExactZeros) {
    // Lengths 16, 8 and 24 are whole groups of eight; 13 leaves five frames over and 1 has no
    // whole group. The bad frame is put at the first, an inner or the last position, so a check
    // that works in groups and one for the rest are both exercised.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        int frames, frame;
        float poison;
        bool right;
        int voice = 0, voiceMode = 0;
    };
    for (const Case c : {Case{16, 15, nan, false}, Case{16, 15, inf, true}, Case{16, 0, -inf, true},
                         Case{16, 9, nan, true}, Case{8, 7, inf, false}, Case{24, 23, nan, true},
                         Case{13, 12, inf, false}, Case{1, 0, nan, true}, Case{16, 15, nan, false, 1},
                         Case{16, 3, inf, true, 1, 1}, Case{13, 12, -inf, false, 1, 1}, Case{16, 8, nan, true, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.frames << " frame " << c.frame << " " << c.poison
                                        << (c.right ? " right" : " left") << " voice " << c.voice << " mode "
                                        << c.voiceMode);
        auto inst = dspInstrumentMakeInstrument(2);
        write(*inst, inst->voiceMode, static_cast<float>(c.voiceMode));
        noteOn(*inst, 69, 127);
        render(*inst, 512);
        // In poly the one note is on voice 0, so the rows that poison voice 1 do so in a voice
        // without a note, which is rendered all the same. The mode is written before the note, as
        // a later change would end it.
        ProbeVoice& voice = dspInstrumentVoice(*inst, c.voice);
        voice.poison = c.poison;
        voice.poisonRight = c.right;
        voice.poisonFrame = c.frame;
        Stereo out(c.frames);
        std::fill(out.left.begin(), out.left.end(), 1.0f);
        inst->runInstrument(out.left.data(), out.right.data(), c.frames, 120.0f, 0.0);
        for (int i = 0; i < c.frames; ++i) {
            // The bits are compared, so −0.0 fails here as well. ASSERT stops at the first wrong
            // frame and does not report hundreds.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.left[i]), 0u) << i;
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.right[i]), 0u) << i;
        }
        EXPECT_EQ(voice.resetCount, 1);
        // With two voices 1 − c.voice is the other one. Its count of 0 shows the instrument finds
        // out which voice went wrong and does not reset them together.
        EXPECT_EQ(dspInstrumentVoice(*inst, 1 - c.voice).resetCount, 0);
        // a clean call after it resets nothing
        voice.poison = 0.0f;
        inst->runInstrument(out.left.data(), out.right.data(), c.frames, 120.0f, 0.0);
        EXPECT_EQ(voice.resetCount, 1);
        EXPECT_GT(testing_signal::peak(render(*inst, 512).left), 0.01f) << "sound returns";
    }
}

TEST(QXDSPInstrumentTest, NonFiniteParameterWritesKeepTheStoredValue) {
    auto inst = dspInstrumentMakeInstrument(2);
    write(*inst, inst->volume, 0.5f);
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()}) {
        // One refused value after another must leave 0.5 in place, both in the parameter and when
        // read by address. Infinity is not moved to the edge of the range on this path.
        write(*inst, inst->volume, bad);
        EXPECT_EQ(inst->volume.value, 0.5f) << bad;
        EXPECT_EQ(inst->parameterValueForAddress(inst->volume.address), 0.5f) << bad;
    }
}

TEST(QXDSPInstrumentTest, LongCallsRenderInSlicesOfTheControlPeriod) {
    auto inst = dspInstrumentMakeInstrument(2);
    noteOn(*inst, 69, 127);
    Capture capture;
    // 10000 frames, more than twice the prepared maximum of 4096. The call is still rendered in
    // full and reports the size once. It takes 39 full periods of 256 and a rest of 16 frames, 40
    // blocks in all.
    const int frames = 2 * kDSPInstrumentBlock + 1808;
    const Stereo out = render(*inst, frames);
    EXPECT_EQ(capture.drain(), "buffer too large\n");
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).renderCount, 2 * 16 + 8);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).lastFrames, 1808 - 7 * 256);
    EXPECT_EQ(out.left, out.right);
    // The pitch runs on across the slice borders.
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(out.left.data() + kDSPInstrumentBlock - 1000, 2000, kDSPInstrumentRate), 440.0, 1.0);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(out.left.data() + 2 * kDSPInstrumentBlock, 1808, kDSPInstrumentRate), 440.0, 1.5);
}

// Slices end on the grid of the control period counted from sample time 0, before it as after
// it, at whole and fractional host times alike; beyond the 64-bit range the call starts a period.
TEST(QXDSPInstrumentTest, SlicesEndOnTheControlGridAtAnySampleTime) {
    // The first slice runs to the next multiple of 256: from 1000 to 1024 are 24 frames. Times are
    // rounded down first, so 100.5 counts as 100 and leaves 156, and −0.25 counts as −1 and leaves
    // 1. 1099511627783 is 2^40 + 7, which leaves 249, and 1.0e16 is itself a multiple of 256.
    const struct {
        double sampleTime;
        int firstSlice;
    } cases[] = {
        {0.0, 256},   {1.0, 255},      {255.0, 1},      {256.0, 256},         {1000.0, 24},
        {-1.0, 1},    {-255.0, 255},   {-256.0, 256},   {-257.0, 1},          {1099511627783.0, 249},
        {100.5, 156}, {-0.25, 1},      {-0.0, 256},     {1.0e16, 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sampleTime);
        auto inst = dspInstrumentMakeInstrument(1);
        Stereo out(600);
        inst->runInstrument(out.left.data(), out.right.data(), 600, 120.0f, c.sampleTime);
        const auto& slices = dspInstrumentVoice(*inst, 0).slices;
        ASSERT_GE(slices.size(), 2u);
        EXPECT_EQ(slices[0].first, c.firstSlice);
        // The tick marks a slice that starts on the grid, so the first has it just when a full 256
        // frames lie ahead. The second starts on the grid in each row.
        EXPECT_EQ(slices[0].second, c.firstSlice == 256);
        EXPECT_EQ(slices[1].first, std::min(256, 600 - c.firstSlice));
        EXPECT_TRUE(slices[1].second);
    }
}

// Effect that scales its input: enough to see the chain's wiring.
class DSPInstrumentGainEffect : public QXDSPEffect {
public:
    explicit DSPInstrumentGainEffect(float gain) : QXDSPEffect(kDSPInstrumentRate), gain(gain) {}
    using QXDSPEffect::runEffect;
    // Reads sample i before it writes sample i, so input and output may be the same memory, as
    // they are when serial effects work in place.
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
    auto dry = dspInstrumentMakeInstrument(2);
    noteOn(*dry, 69, 127);
    const Stereo reference = render(*dry, 1024);

    DSPInstrumentGainEffect twice(2.0f), half(0.5f), triple(3.0f);
    auto serial = dspInstrumentMakeInstrument(2);
    // Gains 2 and 3 in series give 6 times the dry signal. The effects are given as plain pointers
    // to objects declared before the instrument, so they outlive it.
    serial->effects = {&twice, &triple};
    noteOn(*serial, 69, 127);
    const Stereo chained = render(*serial, 1024);

    auto sends = dspInstrumentMakeInstrument(2);
    QXDSPParameter level;
    level.maximum = 1.0f;
    level = 0.5f;
    sends->effects = {&half};
    // In mode 1 the effect's output is added to the dry mix: 1 + 0.5 · 0.5 = 1.25, the effect's
    // gain times the send level. The send is found by the effect's address.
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
    // No note is needed: 0 · NaN is NaN, so even silence comes out of this effect broken from
    // index 0 on. One message is expected for the block, and the output must be zeros and not NaN.
    DSPInstrumentGainEffect broken(std::numeric_limits<float>::quiet_NaN());
    auto inst = dspInstrumentMakeInstrument(2);
    inst->effects = {&broken};
    Capture capture;
    const Stereo out = render(*inst, 256);
    EXPECT_EQ(capture.drain(), "NaN! PluginProcessor (inL/inR) at index: 0 of 256 \n");
    EXPECT_TRUE(testing_signal::allZero(out.left));
}

TEST(QXDSPInstrumentTest, NoteEventsAndRenderAllocateNothing) {
    // Plain SineTestVoice is used because ProbeVoice's logging allocates strings and vectors,
    // which would be counted.
    auto inst = makeUnison<SineTestVoice>(2, true);
    std::vector<float> left(kDSPInstrumentBlock), right(kDSPInstrumentBlock);
    // One render before counting starts, so that work done on a first call stays out of the count.
    // The buffers are made before it for the same reason.
    inst->runInstrument(left.data(), right.data(), kDSPInstrumentBlock, 120.0f, 0.0);
    testing_alloc::AllocationScope scope;
    for (int round = 0; round < 3; ++round) {
        write(*inst, inst->voiceMode, static_cast<float>(round % 2));
        // Forty notes for two voices, spread over the 16 channels, put far more entries into the
        // note records than there are voices. Held back under the pedal, their releases also fill
        // the list of sustained voices. None of this may allocate.
        for (int n = 40; n < 80; ++n) noteOn(*inst, n, 100, n % 16);
        inst->setPitchbend(0, 9000);
        inst->setMIDICC(1, 74, 20);
        inst->setChannelPressure(2, 30);
        inst->setPolyAftertouch(50, 10);
        inst->setSustain(1);
        for (int n = 40; n < 80; ++n) noteOff(*inst, n, n % 16);
        inst->setSustain(0);
        inst->runInstrument(left.data(), right.data(), kDSPInstrumentBlock, 120.0f, 0.0);
    }
    EXPECT_EQ(scope.count(), 0u);
}

// ---------------------------------------------------------------------------------------------
// Arpeggiator

// An instrument with the arpeggiator on (flags of the product plus the arpeggiator group).
std::unique_ptr<QXDSPInstrument> makeArp(int mode, int range = 0, int voiceCount = 2) {
    auto inst = dspInstrumentMakeInstrument(voiceCount, 0x2C | QXInstrumentGroupArp);
    // Written by address so that the side effects of switching on are applied. Mode and range are
    // assigned directly, which also means their new values take effect without a pending change.
    write(*inst, inst->arpEnabled, 1.0f);
    inst->arpMode = static_cast<float>(mode);
    inst->arpRange = static_cast<float>(range);
    return inst;
}

// Gate-ons ("G1:note") the instrument's voices received since the logs were last cleared.
std::vector<int> gatedNotes(QXDSPInstrument& inst) {
    // Collected voice by voice, so the order of the result is that of the voices and not of time
    // when several were gated.
    std::vector<int> notes;
    for (int i = 0; i < inst.numVoices; ++i)
        for (const std::string& entry : dspInstrumentVoice(inst, i).log)
            if (entry.rfind("G1:", 0) == 0) notes.push_back(std::stoi(entry.substr(3)));
    return notes;
}

// Runs `steps` arpeggiator steps of whole-step blocks and returns the note each step played
// (-1 for a step that played none, the first entry when a step gated several voices).
std::vector<int> arpSteps(QXDSPInstrument& inst, int steps, int tempo = 120) {
    inst.doArp(0, tempo);  // sets the step length
    // Rounded up so that one call covers at least one step. Division 4 at 120 BPM gives 11025
    // exactly and leaves no remainder.
    const int frames = static_cast<int>(std::ceil(inst.arpStepLength));
    std::vector<int> played;
    // Raises the clock to a full step, since doArp compares the clock as it stood when the call
    // began. Without this the first call would only gather time and the result would start with
    // −1.
    inst.arpClock = std::max(inst.arpClock, inst.arpStepLength);
    for (int s = 0; s < steps; ++s) {
        clearLogs(inst);
        inst.doArp(frames, tempo);
        const std::vector<int> notes = gatedNotes(inst);
        played.push_back(notes.empty() ? -1 : notes.front());
    }
    return played;
}

TEST(QXDSPInstrumentTest, ArpStepAndGateLengthsFollowTempoAndDivision) {
    struct Case {
        float tempo;
        float division;
        float step;
    };
    // 127.5 BPM plays at 127.5, not at the 127 a truncated tempo gave (10417.3 samples)
    for (const Case c : {Case{120, 4.0f, 11025.0f}, Case{127.5f, 4.0f, 10376.47f}, Case{120, 6.0f, 5512.5f}, Case{60, 0.0f, 176400.0f},
                         Case{90, 5.0f, 11025.0f}, Case{120, 9.0f, 2756.25f}, Case{120, -3.0f, 88200.0f},
                         Case{120, std::numeric_limits<float>::quiet_NaN(), 11025.0f}}) {
        SCOPED_TRACE(testing::Message() << c.tempo << " " << c.division);
        auto inst = makeArp(0);
        // Assigned through .value so that the out-of-range numbers really reach doArp and are not
        // corrected on the way in.
        inst->arpClockDivision.value = c.division;
        inst->doArp(0, c.tempo);
        EXPECT_FLOAT_EQ(inst->arpStepLength, c.step);
    }
    // "ARP Gate" 50: the note-off comes at the first block whose clock reaches 0.5 · 0.95 · 11025.
    auto inst = makeArp(0);
    noteOn(*inst, 60);
    arpSteps(*inst, 1);
    inst->arpClock = 0.0f;
    int blocksToOff = 0;
    for (; blocksToOff < 100; ++blocksToOff) {
        clearLogs(*inst);
        // The clock is read before the call because that is the value the gate-off is decided on.
        // With blocks of 256 frames the first clock at or past 5236.875 lies less than 256 above
        // it.
        const float clock = inst->arpClock;
        inst->doArp(256, 120);
        if (!dspInstrumentVoice(*inst, 0).log.empty() || !dspInstrumentVoice(*inst, 1).log.empty()) {
            EXPECT_GE(clock, 5236.875f);
            EXPECT_LT(clock, 5236.875f + 256.0f);
            break;
        }
    }
    EXPECT_LT(blocksToOff, 100);
}

TEST(QXDSPInstrumentTest, ArpModesPlayTheHeldNotesInTheirOrder) {
    struct Case {
        const char* what;
        int mode;
        int range;
        std::vector<int> pressed;
        std::vector<int> expected;
    };
    // With a range above one octave the pattern moves down an octave at each wrap, then returns:
    // two octaves play 60, 64, 67, then 48, 52, 55. UP/DWN plays both end notes twice, once in
    // each direction. Mode 4 keeps the order of pressing where the others sort by pitch.
    const std::vector<Case> cases = {
        {"UP +1 on a fresh instrument", 0, 0, {64, 60, 67}, {60, 64, 67, 60, 64, 67}},
        {"UP +2: the octave steps down at each wrap", 0, 1, {60, 64, 67}, {60, 64, 67, 48, 52, 55, 60}},
        {"UP +3", 0, 2, {60, 64}, {60, 64, 48, 52, 36, 40, 60}},
        {"DWN", 1, 0, {60, 64, 67}, {67, 64, 60, 67}},
        {"UP/DWN turns at each cycle", 2, 0, {60, 64, 67}, {60, 64, 67, 67, 64, 60, 60, 64, 67}},
        {"SEQ follows press order", 4, 0, {67, 60, 64}, {67, 60, 64, 67}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto inst = makeArp(c.mode, c.range);
        for (const int n : c.pressed) noteOn(*inst, n);
        EXPECT_EQ(arpSteps(*inst, static_cast<int>(c.expected.size())), c.expected);
    }

    auto rnd = makeArp(3);
    for (const int n : {60, 64, 67}) noteOn(*rnd, n);
    // With sixty even draws from three notes, missing one of them would have a chance of about 1
    // in 10^10, so the set comparison can ask for all three.
    const std::vector<int> random = arpSteps(*rnd, 60);
    std::set<int> seen(random.begin(), random.end());
    EXPECT_EQ(seen, (std::set<int>{60, 64, 67})) << "RND stays within the held notes and reaches each";
}

TEST(QXDSPInstrumentTest, ArpGatesTheAssignedVoiceInPolyAndEveryVoiceInUnison) {
    auto poly = makeArp(0, 0, 3);
    noteOn(*poly, 60);
    noteOn(*poly, 64);
    for (const int n : {60, 64}) {
        // The arpeggiator opens the gates itself, so pressing a key in poly chooses the voice and
        // leaves its gate closed. The first step then opens the voice assigned to 60 and not the
        // one for 64. In unison one step drives all voices with the same note.
        QXDSPVoice* assigned = poly->activeNotes.get(n, nullptr);
        ASSERT_NE(assigned, nullptr);
        EXPECT_EQ(assigned->gate, 0) << "the note path assigns without gating";
    }
    arpSteps(*poly, 1);
    EXPECT_EQ(poly->activeNotes.get(60, nullptr)->gate, 1);
    EXPECT_EQ(poly->activeNotes.get(64, nullptr)->gate, 0);

    auto unison = makeArp(0, 0, 3);
    write(*unison, unison->voiceMode, 1.0f);
    noteOn(*unison, 62);
    arpSteps(*unison, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dspInstrumentVoice(*unison, i).gate, 1) << i;
        EXPECT_EQ(dspInstrumentVoice(*unison, i).note, 62) << i;
    }
}

TEST(QXDSPInstrumentTest, ArpLatchKeepsReleasedNotesAndUnlatchStopsThem) {
    auto inst = makeArp(0);
    inst->arpLatch = 1.0f;
    noteOn(*inst, 60);
    noteOn(*inst, 67);
    noteOff(*inst, 60);
    noteOff(*inst, 67);
    EXPECT_EQ(arpSteps(*inst, 3), (std::vector<int>{60, 67, 60}));
    // Latching while the keys are already up must keep both notes. Unlatching drops them and
    // closes the gates, as no key is left to hold them.
    inst->arpLatchNotes();
    EXPECT_EQ(inst->arpNotes.size(), 2);
    inst->arpUnlatch();
    EXPECT_TRUE(inst->arpNotes.empty());
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).gate + dspInstrumentVoice(*inst, 1).gate, 0);
}

// MIDI note heard in each of `steps` arpeggio steps of an instrument rendered at 120 BPM, "1/8":
// blocks of 441 frames divide the 11025-frame step, so each step starts on a block edge; the
// pitch is read by zero crossings inside the step's gate.
std::vector<int> heardArpNotes(QXDSPInstrument& inst, int steps) {
    constexpr int kBlock = 441, kStep = 11025;
    // Rendered with sample time 0 in each call, so the steps are timed by the arpeggiator's own
    // clock and not by the host's position.
    std::vector<float> left(static_cast<std::size_t>(steps) * kStep), right(left.size());
    for (std::size_t at = 0; at < left.size(); at += kBlock)
        inst.runInstrument(left.data() + at, right.data() + at, kBlock, 120.0f, 0.0);
    std::vector<int> notes;
    for (int s = 0; s < steps; ++s) {
        // The window covers frames 400 to 4800 of a step. The gate ends near 5237, so attack and
        // release stay outside.
        const float* gate = left.data() + s * kStep + 400;
        const double hz = testing_signal::zeroCrossingFrequency(gate, 4400, kDSPInstrumentRate);
        // Turns a frequency into the nearest MIDI note: 440 Hz is 69, and 220 Hz gives 69 − 12 =
        // 57. No crossings means silence and is reported as −1.
        notes.push_back(hz > 0.0 ? static_cast<int>(std::lround(69.0 + 12.0 * std::log2(hz / 440.0))) : -1);
    }
    return notes;
}

TEST(QXDSPInstrumentTest, ArpLatchKeepsEveryReleasedNoteCyclingInPolyAndUnison) {
    for (const float mode : {0.0f, 1.0f}) {
        SCOPED_TRACE(mode == 0.0f ? "Poly" : "Unison");
        auto inst = makeArp(0);
        write(*inst, inst->voiceMode, mode);
        inst->arpLatch = 1.0f;
        heardArpNotes(*inst, 1);  // a host renders before the first key: the step length is known
        for (const int n : {60, 64, 67}) noteOn(*inst, n);
        EXPECT_EQ(heardArpNotes(*inst, 3), (std::vector<int>{60, 64, 67}));
        for (const int n : {60, 64, 67}) noteOff(*inst, n);
        // Three steps with the keys down complete one pattern, so the four after the release start
        // at 60 again and show the wrap as well. Both voice modes are checked because they keep
        // their held notes differently.
        EXPECT_EQ(heardArpNotes(*inst, 4), (std::vector<int>{60, 64, 67, 60})) << "after the keys are released";
    }
}

TEST(QXDSPInstrumentTest, ArpPhraseStartsOnTheSameOctaveWhateverTheIdleTime) {
    // Two octaves: the walk alternates offsets 0 and -1 at each wrap of the pattern.
    for (const float mode : {0.0f, 1.0f}) {
        for (const int idleSteps : {0, 1, 2, 3, 5}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", idle steps " << idleSteps);
            auto inst = makeArp(0, 1);
            write(*inst, inst->voiceMode, mode);
            heardArpNotes(*inst, 1);
            for (const int n : {60, 64}) noteOn(*inst, n);
            // Stops in the second octave: 48 is 60 one octave down. The phrase after the pause
            // must begin at 60 again, so neither the place in the pattern nor the octave may be
            // carried over, whether the pause lasts no step or five.
            EXPECT_EQ(heardArpNotes(*inst, 3), (std::vector<int>{60, 64, 48}));
            for (const int n : {60, 64}) noteOff(*inst, n);
            heardArpNotes(*inst, idleSteps);
            for (const int n : {60, 64}) noteOn(*inst, n);
            EXPECT_EQ(heardArpNotes(*inst, 3), (std::vector<int>{60, 64, 48}));
        }
    }
}

TEST(QXDSPInstrumentTest, ArpTakesOneStepPerBlockAndWorksOffABacklog) {
    auto inst = makeArp(0);
    noteOn(*inst, 60);
    noteOn(*inst, 64);
    inst->doArp(0, 120);
    // 27562 frames, two and a half steps per call. The clock is compared before the block is
    // added, so the first call plays nothing and the other five play one step each. It then holds
    // 6 · 2.5 − 5 = 10 steps.
    const int longBlock = static_cast<int>(2.5f * inst->arpStepLength);
    int steps = 0;
    for (int b = 0; b < 6; ++b) {
        clearLogs(*inst);
        inst->doArp(longBlock, 120);
        const int gated = static_cast<int>(gatedNotes(*inst).size());
        EXPECT_LE(gated, 1) << "one step per call";
        steps += gated;
    }
    EXPECT_EQ(steps, 5);
    EXPECT_GT(inst->arpClock, inst->arpStepLength) << "the backlog stays";
    // Thirty short calls add less than a fifth of a step in time but may each play one, enough to
    // bring the backlog of about ten steps below two.
    for (int b = 0; b < 30; ++b) inst->doArp(64, 120);
    EXPECT_LT(inst->arpClock, 2.0f * inst->arpStepLength) << "short blocks work it off";
}

TEST(QXDSPInstrumentTest, ArpSurvivesBadTempoRangeAndOctavesLeavingTheNoteRange) {
    auto inst = makeArp(0, 2);
    // Notes 5 and 9 moved down by one or two octaves would be negative. They must come back by
    // whole octaves, which is why n % 12 still has to be 5 or 9.
    noteOn(*inst, 5);
    noteOn(*inst, 9);
    const std::vector<int> played = arpSteps(*inst, 12);
    for (const int n : played) {
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 127);
        EXPECT_TRUE(n % 12 == 5 || n % 12 == 9) << n;
    }
    // a tempo under 1 keeps the lengths and starts no step
    const float step = inst->arpStepLength;
    const int index = inst->arpIndex;
    for (const int tempo : {0, -40}) {
        // The clock is put ten steps ahead, so a step would be due if the tempo were valid. That
        // makes the unchanged index and the missing gate-on meaningful.
        inst->arpClock = 10.0f * step;
        clearLogs(*inst);
        inst->doArp(256, tempo);
        EXPECT_EQ(inst->arpStepLength, step);
        EXPECT_EQ(inst->arpIndex, index);
        EXPECT_TRUE(gatedNotes(*inst).empty());
    }
    // a range below 0 or NaN plays one octave; no division by zero
    for (const float range : {-1.0f, std::numeric_limits<float>::quiet_NaN(), 7.0f}) {
        auto other = makeArp(0);
        // Set through .value to get past the write path. The accepted notes are 60 and its
        // octaves, so this checks that the walk stays on the pressed note and not which octave is
        // chosen.
        other->arpRange.value = range;
        noteOn(*other, 60);
        const std::vector<int> notes = arpSteps(*other, 3);
        for (const int n : notes) EXPECT_TRUE(n == 60 || n == 48 || n == 36 || n == 72) << n;
    }
}

// ---------------------------------------------------------------------------------------------
// Instrument step sequencer

// The sequencer's rows: row 0 gated steps with notes, rows 1-3 the same value in every step.
struct SeqRows {
    // One note per step, so the order of the notes heard also tells the order of the steps. There
    // must be eight, because makeSequencer reads eight without checking.
    std::vector<int> notes = {60, 62, 64, 65, 67, 69, 71, 72};
    int pressure = 0, ratchet = 0, chance = 0;
};

std::unique_ptr<QXDSPInstrument> makeSequencer(const SeqRows& rows, float division = 6.0f) {
    auto inst = dspInstrumentMakeInstrument(2, 0x2C | QXInstrumentGroupSequencer);
    inst->seqEnabled = 1.0f;
    inst->seqClockDivision = division;
    // Set on the instrument because these tests call runSequencer directly; in a full render the
    // tempo comes in as an argument of runInstrument.
    inst->tempo = 120.0f;
    sequencerRow* r = inst->sequencerState.rows;
    for (int s = 0; s < 8; ++s) {
        r[0].steps[s].gate = 1;
        r[0].steps[s].note = rows.notes[static_cast<std::size_t>(s)];
        r[1].steps[s].note = rows.pressure;
        r[2].steps[s].note = rows.ratchet;
        r[3].steps[s].note = rows.chance;
    }
    return inst;
}

// Runs `calls` sequencer calls of 256 frames and records, per call, the notes gated on.
std::vector<std::vector<int>> seqCalls(QXDSPInstrument& inst, int calls) {
    std::vector<std::vector<int>> out;
    for (int c = 0; c < calls; ++c) {
        clearLogs(inst);
        // The logs are cleared before each call, so an entry belongs to that call alone. Just
        // voice 0 is read.
        inst.runSequencer(0.0, 256);
        std::vector<int> notes;
        for (const std::string& e : dspInstrumentVoice(inst, 0).log)
            if (e.rfind("G1:", 0) == 0) notes.push_back(std::stoi(e.substr(3)));
        out.push_back(notes);
    }
    return out;
}

std::vector<int> flatten(const std::vector<std::vector<int>>& calls) {
    std::vector<int> all;
    for (const auto& c : calls) all.insert(all.end(), c.begin(), c.end());
    return all;
}

TEST(QXDSPInstrumentTest, SequencerOwnsFourRowsOfEightSteps) {
    auto inst = dspInstrumentMakeInstrument(2);
    ASSERT_EQ(inst->sequencerState.numRows, 4);
    for (int r = 0; r < 4; ++r) EXPECT_EQ(inst->sequencerState.rows[r].numSteps, 8);
}

TEST(QXDSPInstrumentTest, SequencerTickStepAndGateLengths) {
    SeqRows rows;
    auto inst = makeSequencer(rows);  // "1/16" at 120 BPM, 44100 Hz
    const auto calls = seqCalls(*inst, 200);
    // A tick is a 1/32 note: an eighth of the 22050 samples in a beat. At 1/16 a step has two
    // ticks. 200 calls cover 51200 samples, a little over nine steps, hence at least nine notes.
    EXPECT_FLOAT_EQ(inst->seqTickSamples, 2756.25f);
    EXPECT_FLOAT_EQ(inst->seqStepSamples, 5512.5f);
    // ticksPerStep 2, no ratchet: a trigger every second tick, in step order
    const std::vector<int> notes = flatten(calls);
    ASSERT_GE(notes.size(), 9u);
    EXPECT_EQ(std::vector<int>(notes.begin(), notes.begin() + 9),
              (std::vector<int>{60, 62, 64, 65, 67, 69, 71, 72, 60}));
    // 256 samples per call: triggers about 5512.5 / 256 calls apart
    std::vector<int> at;
    for (std::size_t c = 0; c < calls.size(); ++c)
        if (!calls[c].empty()) at.push_back(static_cast<int>(c));
    // 5512.5 / 256 is about 21.5. Triggers fall into whole calls, so the distances alternate
    // around that number within one call.
    for (std::size_t i = 1; i < at.size(); ++i) EXPECT_NEAR(at[i] - at[i - 1], 21.5, 1.0);
    EXPECT_EQ(inst->seqGateSamples, 2756);  // (1 − 0) · 5512.5 · 0.5
}

TEST(QXDSPInstrumentTest, SequencerRatchetDoublesTriggersAndGateOffFollowsTheGateLength) {
    SeqRows rows;
    rows.ratchet = 6;  // a = 0.5: interval 1, a trigger at every tick
    auto inst = makeSequencer(rows);
    const std::vector<int> notes = flatten(seqCalls(*inst, 200));
    ASSERT_GE(notes.size(), 6u);
    EXPECT_EQ(std::vector<int>(notes.begin(), notes.begin() + 6), (std::vector<int>{60, 60, 62, 62, 64, 64}));
    // The ratchet value is divided by 12: 6 gives a = 0.5, and the gate base becomes (1 − 0.5) ·
    // 5512.5 · 0.5 = 1378.125, cut to 1378.
    EXPECT_EQ(inst->seqGateSamples, 1378);

    // A gate of 0 samples closes at the next call after each trigger, once: a repeated gate-off
    // would cut a note the voices took meanwhile.
    rows.ratchet = 12;  // interval (0 · 2) → 1, gate base 0 samples
    auto full = makeSequencer(rows);
    const auto gateOffs = [&full] {
        const auto& log = dspInstrumentVoice(*full, 0).log;
        // "G0:36:0" is what the sequencer's own gate-off looks like in the log, whatever note was
        // playing, so it can be told from the gate-offs of notes.
        return std::count(log.begin(), log.end(), "G0:36:0");
    };
    int triggers = 0, closed = 0;
    for (int c = 0; c < 40; ++c) {
        clearLogs(*full);
        full->runSequencer(0.0, 256);
        const auto& log = dspInstrumentVoice(*full, 0).log;
        triggers += static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("G1:", 0) == 0; }));
        closed += static_cast<int>(gateOffs());
    }
    EXPECT_EQ(full->seqGateSamples, 0);
    EXPECT_GE(triggers, 3);
    // The trigger of the last call may still be waiting for its gate-off, so one less is allowed.
    // More closings than triggers would mean a gate-off was repeated.
    EXPECT_GE(closed, triggers - 1);
    EXPECT_LE(closed, triggers);
}

// Each note lasts its share of the gate base, also when that is longer than a tick.
TEST(QXDSPInstrumentTest, SequencerGateLengthHoldsEachNoteForItsShareOfTheStep) {
    for (const float length : {30.0f, 50.0f, 60.0f, 90.0f, 100.0f}) {
        SCOPED_TRACE(length);
        auto inst = makeSequencer(SeqRows{}, 4.0f);  // "1/8": four ticks of 2756.25 samples a step
        inst->seqGateLength = length;
        std::vector<int> held;  // calls of 256 frames from each gate-on to its gate-off
        int onAt = -1;
        for (int c = 0; c < 400; ++c) {
            clearLogs(*inst);
            inst->runSequencer(0.0, 256);
            const std::vector<std::string>& log = dspInstrumentVoice(*inst, 0).log;
            // a call closes the gate before it runs its ticks
            const bool off = std::find(log.begin(), log.end(), "G0:36:0") != log.end();
            const bool on = std::any_of(log.begin(), log.end(), [](const std::string& e) { return e.rfind("G1:", 0) == 0; });
            if (off && onAt >= 0) {
                held.push_back(c - onAt);
                onAt = -1;
            }
            if (on) onAt = c;
        }
        ASSERT_EQ(inst->seqGateSamples, 5512);  // half the step
        // The gate base of 5512 samples is scaled by the length and by 0.95. At 50 a note lasts
        // about 10.2 calls and at 100 about 20.5, while a tick is about 10.8 calls; the lengths
        // from 60 up are thus longer than a tick.
        const double expected = length / 100.0 * 0.95 * 5512.0 / 256.0;
        ASSERT_GE(held.size(), 8u);
        for (int calls : held) EXPECT_NEAR(calls, expected, 1.5);
    }
}

TEST(QXDSPInstrumentTest, SequencerPressureRowVariationChanceAndKeyTranspose) {
    SeqRows rows;
    rows.pressure = 6;
    auto inst = makeSequencer(rows);
    seqCalls(*inst, 30);
    // Row 1 is scaled from 12 steps to the MIDI range: 6 / 12 · 127 = 63.5.
    EXPECT_FLOAT_EQ(inst->voices[0]->pressure, 63.5f);

    // chance 1 never varies, 13 always: "DIR" flips the mode's value only
    for (const int chance : {1, 13}) {
        rows.chance = chance;
        auto dir = makeSequencer(rows);
        dir->seqVariationType = 2.0f;
        const float normalized = dir->seqMode.normalized;
        std::set<float> modes;
        for (int c = 0; c < 100; ++c) {
            dir->runSequencer(0.0, 256);
            modes.insert(dir->seqMode.value);
        }
        EXPECT_EQ(modes.size(), chance == 1 ? 1u : 2u) << chance;
        // The variation changes the value the sequencer works with but leaves the normalized one
        // as it was. The set of modes seen has one entry when the variation is off and two when it
        // acts on each step.
        EXPECT_EQ(dir->seqMode.normalized, normalized);
    }
    // "PITCH" adds 0..11 semitones (chromatic), "SHIFT" stores a shift of 0..11
    rows.chance = 13;
    rows.notes = {60, 60, 60, 60, 60, 60, 60, 60};
    auto pitch = makeSequencer(rows);
    pitch->seqVariationType = 1.0f;
    for (const int n : flatten(seqCalls(*pitch, 400))) {
        EXPECT_GE(n, 60);
        EXPECT_LE(n, 71);
    }
    auto shift = makeSequencer(rows);
    shift->seqVariationType = 3.0f;
    for (int c = 0; c < 400; ++c) {
        shift->runSequencer(0.0, 256);
        EXPECT_GE(shift->seqShift, 0);
        EXPECT_LE(shift->seqShift, 11);
    }
    // "GATE" plays some triggers and drops others
    auto gate = makeSequencer(rows);
    gate->seqVariationType = 0.0f;
    const auto gateCalls = seqCalls(*gate, 800);
    const std::size_t played = flatten(gateCalls).size();
    EXPECT_GT(played, 3u);
    EXPECT_LT(played, 30u);  // about half of ~37 triggers

    // key transpose: lastNote − 24 + the step's note
    rows = SeqRows{};
    rows.notes = {0, 0, 0, 0, 0, 0, 0, 0};
    auto keyed = makeSequencer(rows);
    keyed->seqKeyTranspose = 1.0f;
    keyed->lastNote = 72;
    const std::vector<int> transposed = flatten(seqCalls(*keyed, 30));
    ASSERT_FALSE(transposed.empty());
    // 72 − 24 + 0 = 48. With all step notes at 0 the result shows the transposition by itself.
    EXPECT_EQ(transposed.front(), 48);
    // a transposition below note 0 comes back by whole octaves
    auto low = makeSequencer(rows);
    low->seqKeyTranspose = 1.0f;
    low->lastNote = 5;
    const std::vector<int> lifted = flatten(seqCalls(*low, 30));
    ASSERT_FALSE(lifted.empty());
    EXPECT_EQ(lifted.front(), 5);  // 5 − 24 + 0 = −19, plus two octaves
}

TEST(QXDSPInstrumentTest, SequencerStepOrders) {
    struct Case {
        int mode;
        std::vector<int> steps;  // from step 0
    };
    // The lists start after step 0, where the sequencer stands at first. Mode 2 turns without
    // repeating the end steps, and mode 3 plays 7 and 0 twice at the turns; the lists are long
    // enough to include both turns.
    for (const Case& c : {Case{0, {1, 2, 3, 4, 5, 6, 7, 0, 1}}, Case{1, {7, 6, 5, 4, 3, 2, 1, 0, 7}},
                          Case{2, {1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2}},
                          Case{3, {1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1}}}) {
        SCOPED_TRACE(c.mode);
        auto inst = makeSequencer(SeqRows{});
        inst->seqMode = static_cast<float>(c.mode);
        std::vector<int> steps;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            inst->advanceSequencer();
            steps.push_back(inst->seqStep);
            // The state's activeStep has to follow the instrument's own step on each advance, in
            // each of these modes.
            EXPECT_EQ(inst->sequencerState.activeStep, inst->seqStep);
        }
        EXPECT_EQ(steps, c.steps);
    }
    auto rnd = makeSequencer(SeqRows{});
    rnd->seqMode = 4.0f;
    std::set<int> seen;
    // With 200 even draws from eight steps the chance of missing one is far below one in a
    // billion. The lowest and highest values show that no draw left the range 0 to 7.
    for (int i = 0; i < 200; ++i) {
        rnd->advanceSequencer();
        seen.insert(rnd->seqStep);
    }
    EXPECT_EQ(seen.size(), 8u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 7);
}

TEST(QXDSPInstrumentTest, SequencerAppliesRootAndScaleAtStepChanges) {
    SeqRows rows;
    rows.notes = {61, 61, 61, 61, 61, 61, 61, 61};
    auto inst = makeSequencer(rows);
    // Scale and root are handed to the quantizer when the step changes. The first trigger comes
    // before that and still uses its starting scale, where 61 moves up to 62. In C# major 61 is
    // the root and stays.
    inst->seqScale = 1.0f;  // major
    inst->seqRoot = 1.0f;   // on C#
    const std::vector<int> notes = flatten(seqCalls(*inst, 100));
    ASSERT_GE(notes.size(), 3u);
    EXPECT_EQ(notes[0], 62) << "the quantizer's own start (C major) until the first step change";
    EXPECT_EQ(notes[1], 61);
    EXPECT_EQ(notes[2], 61);
}

TEST(QXDSPInstrumentTest, SequencerScalesPlayTheScaleTheirNameSays) {
    using Q = QXDSPMIDIQuantizer;
    struct Case {
        const char* name;
        Q::QXQuantizerScale scale;
    };
    const Case cases[] = {{"Major", Q::Ionian},        {"MajBlues", Q::MajorBlues},         {"Fifth", Q::Fifths},
                          {"Wholetone", Q::WholeTone}, {"MajPentatonic", Q::MajorPentatonic}, {"Spanish", Q::Spanish}};
    for (const Case& c : cases) {
        SeqRows rows;
        rows.notes = {60, 61, 62, 63, 64, 65, 66, 67};
        auto inst = makeSequencer(rows);
        const std::vector<std::string>& names = inst->seqScale.valueNames;
        // Looked up by name, since the position in the list of names need not equal the number in
        // the quantizer's enumeration. The test checks the step from one to the other.
        const auto named = std::find(names.begin(), names.end(), c.name);
        ASSERT_NE(named, names.end()) << c.name;
        inst->seqScale = static_cast<float>(named - names.begin());
        Q scale;
        scale.setScale(c.scale);
        // from the first step change on, step i plays its note in the named scale
        const std::vector<int> notes = flatten(seqCalls(*inst, 400));
        ASSERT_GE(notes.size(), 17u);
        // Starts at 1 because the first note is played before the scale is applied. Sixteen notes
        // then cover the eight steps twice, and i % 8 is the step that sounded.
        for (std::size_t i = 1; i < 17; ++i) EXPECT_EQ(notes[i], scale.quantize(rows.notes[i % 8])) << c.name << " step " << i % 8;
    }
}

TEST(QXDSPInstrumentTest, SequencerRunsOnlyWhileTheTransportPlaysAndCountsTheFramesRendered) {
    auto inst = makeSequencer(SeqRows{});
    std::vector<float> left(kDSPInstrumentBlock), right(kDSPInstrumentBlock);
    inst->transportState = 0;
    for (int b = 0; b < 20; ++b) inst->runInstrument(left.data(), right.data(), 512, 120.0f, 0.0);
    EXPECT_EQ(inst->seqTickCount, 0);
    EXPECT_EQ(inst->seqStepCounter, 0);
    inst->transportState = 2;
    inst->runInstrument(left.data(), right.data(), 64, 120.0f, 0.0);
    // The counter holds the frames since the last tick while they are fewer than the 2756.25 of
    // one; 64 and then 1088 can therefore be read directly.
    EXPECT_EQ(inst->seqStepCounter, 64);
    inst->runInstrument(left.data(), right.data(), 1024, 120.0f, 0.0);
    EXPECT_EQ(inst->seqStepCounter, 64 + 1024);
}

// Voice that notes the instrument's frame at each gate-on it receives.
class OnsetVoice : public ProbeVoice {
public:
    using ProbeVoice::ProbeVoice;
    void setGateWithNote(int g, int n, int v) override {
        // rendered counts the frames finished before this moment, so the onset is the first frame
        // the new note can sound in.
        if (g != 0) onsets.push_back({rendered, n});
        ProbeVoice::setGateWithNote(g, n, v);
    }
    void runGenerator(float* l, float* r, int frames, float tempo) override {
        ProbeVoice::runGenerator(l, r, frames, tempo);
        rendered += frames;
    }
    long long rendered = 0;
    std::vector<std::pair<long long, int>> onsets;  // frame, note
};

TEST(QXDSPInstrumentTest, SequencerStepsFollowTheTempoWhateverTheBlockSize) {
    // "1/8" at 120 BPM: a step of 11025 frames, and 11025 · 120 / 127.5 at 127.5 BPM.
    for (const float tempo : {120.0f, 127.5f}) {
        // 60 / tempo is a beat in seconds and half of it an eighth: 11025 frames at 120 BPM and
        // about 10376.5 at 127.5.
        const double step = 60.0 / tempo / 2.0 * kDSPInstrumentRate;
        for (const int block : {1, 17, 64, 1024, 4096}) {
            SCOPED_TRACE(testing::Message() << tempo << " BPM, blocks of " << block);
            auto inst = dspInstrumentMakeInstrument<OnsetVoice>(1, 0x2C | QXInstrumentGroupSequencer);
            inst->seqEnabled = 1.0f;
            inst->seqClockDivision = 4.0f;
            inst->transportState = 2;
            for (int s = 0; s < 8; ++s) {
                inst->sequencerState.rows[0].steps[s].gate = 1;
                inst->sequencerState.rows[0].steps[s].note = 60 + s;
            }
            const int total = static_cast<int>(step * 9.0);
            std::vector<float> left(static_cast<std::size_t>(block)), right(left.size());
            // The last call may run past total when the block does not divide it, so one onset
            // more than nine is accepted above the minimum.
            for (int at = 0; at < total; at += block) inst->runInstrument(left.data(), right.data(), block, tempo, at);
            const auto& onsets = static_cast<OnsetVoice&>(*inst->voices[0]).onsets;
            ASSERT_GE(onsets.size(), 9u) << "a gate-on per step";
            ASSERT_LE(onsets.size(), 10u);
            for (std::size_t i = 1; i < 9; ++i) {
                EXPECT_EQ(onsets[i].second, 60 + static_cast<int>(i % 8));
                // Compared with the first onset and not with the previous one, so a small error
                // per step would add up and show by step 8. An onset can be late by about one
                // block, hence the tolerance grows with the block size.
                EXPECT_NEAR(static_cast<double>(onsets[i].first - onsets[0].first), step * static_cast<double>(i),
                            block + 4.0) << "step " << i;
            }
        }
    }
}

TEST(QXDSPInstrumentTest, SequencerSurvivesBadTempoDivisionRowsAndNotes) {
    SeqRows rows;
    rows.notes = {200, -30, 127, 0, 60, 60, 60, 60};
    auto inst = makeSequencer(rows, std::numeric_limits<float>::quiet_NaN());
    const std::vector<int> notes = flatten(seqCalls(*inst, 200));
    ASSERT_GE(notes.size(), 4u);
    // 200 − 84 = 116, the first octave below 128. The sequencer starts with the chromatic scale
    // setting, yet −30 ends at 0 and 127 passes as it is.
    EXPECT_EQ(notes[0], 200 - 12 * 7);  // back into range by whole octaves
    EXPECT_EQ(notes[1], 0);             // the quantizer's lowest note
    EXPECT_EQ(notes[2], 127);
    EXPECT_FLOAT_EQ(inst->seqStepSamples, 11025.0f) << "NaN division reads as 1/8";

    for (const float tempo : {0.0f, -20.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()}) {
        SCOPED_TRACE(tempo);
        // Saved before each bad tempo: the tick length, the tick count and the frame counter must
        // all stand still, so that the sequence can go on from the same place once the tempo is
        // valid.
        const float tick = inst->seqTickSamples;
        const std::int32_t ticks = inst->seqTickCount;
        const double counter = inst->seqStepCounter;
        inst->tempo = tempo;
        for (int c = 0; c < 50; ++c) inst->runSequencer(0.0, 256);
        EXPECT_EQ(inst->seqTickSamples, tick);
        EXPECT_EQ(inst->seqTickCount, ticks);
        EXPECT_EQ(inst->seqStepCounter, counter);
    }
    inst->seqClockDivision = 20.0f;
    inst->tempo = 120.0f;
    inst->runSequencer(0.0, 256);
    EXPECT_FLOAT_EQ(inst->seqStepSamples, 2756.25f) << "divisions above 7 read as 1/32";

    // a state of fewer rows (replaced from outside) runs nothing
    auto small = makeSequencer(SeqRows{});
    // The old state is given back before it is replaced, as the assignment would lose its rows.
    // The new one has three rows of eight steps, one row short of the four the sequencer reads.
    destroySequencerState(small->sequencerState);
    small->sequencerState = createSequencerState(3, 8, 0);
    EXPECT_TRUE(flatten(seqCalls(*small, 100)).empty());
    EXPECT_EQ(small->seqTickCount, 0);
}

TEST(QXDSPInstrumentTest, ArpAndSequencerAllocateNothing) {
    auto inst = dspInstrumentMakeInstrument<SineTestVoice>(2, 0x2C | QXInstrumentGroupArp | QXInstrumentGroupSequencer);
    write(*inst, inst->arpEnabled, 1.0f);
    inst->seqEnabled = 1.0f;
    inst->transportState = 2;
    for (int s = 0; s < 8; ++s) {
        inst->sequencerState.rows[0].steps[s].gate = 1;
        inst->sequencerState.rows[0].steps[s].note = 48 + s;
        inst->sequencerState.rows[3].steps[s].note = 6;
    }
    std::vector<float> left(kDSPInstrumentBlock), right(kDSPInstrumentBlock);
    // A first render outside the count, with buffers already made. Both generators are on and the
    // transport runs, so the counted part exercises them together.
    inst->runInstrument(left.data(), right.data(), 256, 120.0f, 0.0);
    testing_alloc::AllocationScope scope;
    for (const int mode : {0, 1, 2, 3, 4}) {
        inst->arpMode = static_cast<float>(mode);
        // Five arpeggiator modes are paired with the four variation types; mode % 4 brings type 0
        // round again at mode 4. Row 3 at 6 gives a medium chance, so steps with and without
        // variation can occur.
        inst->seqVariationType = static_cast<float>(mode % 4);
        for (int n = 60; n < 72; n += 3) noteOn(*inst, n);
        for (int b = 0; b < 40; ++b) inst->runInstrument(left.data(), right.data(), 256, 120.0f, 0.0);
        for (int n = 60; n < 72; n += 3) noteOff(*inst, n);
    }
    EXPECT_EQ(scope.count(), 0u);
}

}  // namespace

// A control held for a frame past the call's last goes in when the call ends. While the
// arpeggiator or the running step sequencer may play a note of the instrument's own inside the
// render, nothing is held: such a note reads the instrument's record of the expression, which the
// message sets at once.
TEST(QXDSPInstrumentTest, ControlsHeldPastTheCallGoInWhenItEnds) {
    struct HoldingVoice : ProbeVoice {
        using ProbeVoice::ProbeVoice;
        // Names all destinations as holdable, so nothing in the voice itself stands against
        // holding. The instrument gets a pointer to a member, which lives as long as the voice.
        const std::bitset<QXDSPModMatrix::kSlots>* heldValueDestinations() const override { return &every; }
        std::bitset<QXDSPModMatrix::kSlots> every = std::bitset<QXDSPModMatrix::kSlots>().set();
    };
    auto inst = dspInstrumentMakeInstrument<HoldingVoice>();
    write(*inst, inst->aftertouchAmount, 1.0f);
    std::vector<float> left(64), right(64);
    noteOn(*inst, 60);
    inst->runInstrument(left.data(), right.data(), 64, 120.0f, 0.0);
    // Holds until sample 164. The next call covers samples 64 to 128 and ends before that, so the
    // value can only go in through the end of the call.
    ASSERT_TRUE(inst->holdVoiceControls(64.0 + 100.0));
    // The channel setting is −1 by default, meaning any channel, and has to become a real channel
    // number for the message.
    const int channel = inst->midiChannel.value >= 0.0f ? static_cast<int>(inst->midiChannel.value) : 0;
    inst->setChannelPressure(channel, 90);
    inst->endHoldingVoiceControls();
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).pressure, 0.0f);  // held
    inst->runInstrument(left.data(), right.data(), 64, 120.0f, 64.0);
    EXPECT_EQ(dspInstrumentVoice(*inst, 0).pressure, 90.0f);

    auto playing = dspInstrumentMakeInstrument<HoldingVoice>(2, 0x2C | QXInstrumentGroupArp | QXInstrumentGroupSequencer);
    EXPECT_TRUE(playing->holdVoiceControls(100.0));
    // A hold that was granted is ended before the settings change, so the next question starts
    // from an instrument that is not holding.
    playing->endHoldingVoiceControls();
    write(*playing, playing->arpEnabled, 1.0f);
    EXPECT_FALSE(playing->holdVoiceControls(100.0)) << "the arpeggiator on";
    write(*playing, playing->arpEnabled, 0.0f);
    write(*playing, playing->seqEnabled, 1.0f);
    EXPECT_TRUE(playing->holdVoiceControls(100.0)) << "the sequencer on, the transport stopped";
    playing->endHoldingVoiceControls();
    // The sequencer switch alone does not forbid holding. Once the transport runs it may play a
    // note inside the call, and the request must be refused.
    playing->transportState = 2;
    EXPECT_FALSE(playing->holdVoiceControls(100.0)) << "the sequencer running";
}

/*
 * Drives an instrument kernel the way a host does and checks what comes back: event lists applied
 * at their frames, MIDI bytes decoded, parameter addresses resolved and output lists checked
 * before sound is written. Fixture ties a kernel to an instrument of sine voices, and its run
 * hands over the buffers before processing, because the kernel works on the list it was given
 * last. The voices count the blocks they render, so renderCount tells how often a call was cut.
 * Where the decoded calls themselves are compared, RecordingInstrument stands in and writes them
 * down as text. Notes and parameter values carry over from one call of a kernel to the next.
 */
#include "engine/core/QXDSPInstrumentKernel.h"

#include "engine/core/QXDSPInstrument.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/support/SineTestVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr float kDSPInstrumentKernelRate = 44100.0f;
// Also the largest call the fixtures prepare for. At 44100 Hz it lasts about 93 ms, some 40 cycles
// of A4, enough for a pitch reading within 0.5 Hz.
constexpr int kDSPInstrumentKernelBlock = 4096;

// The default 0x2C is 0x4 | 0x8 | 0x20. Those bits decide which global parameters are registered
// and so which addresses exist; a test that needs another group adds its bit.
std::unique_ptr<QXDSPInstrument> dspInstrumentKernelMakeInstrument(unsigned flags = 0x2C) {
    auto inst = std::make_unique<QXDSPInstrument>(kDSPInstrumentKernelRate);
    inst->initWithNumberOfVoices<SineTestVoice>(2, kDSPInstrumentKernelRate, kDSPInstrumentKernelBlock, flags);
    return inst;
}

// The cast is unchecked. It holds as long as the instrument was built with SineTestVoice, and i
// has to be a valid index into voices.
SineTestVoice& dspInstrumentKernelVoice(QXDSPInstrument& inst, int i) {
    return static_cast<SineTestVoice&>(*inst.voices[static_cast<std::size_t>(i)]);
}

// Host-side output: two channel buffers of `frames` floats, described by a fixed buffer list.
struct HostOutput {
    // With count 1 the right vector still exists but is not described to the kernel, so a test can
    // see that nothing was written there. The byte size follows from the float size: 256 frames
    // give 1024 bytes. The fill value lets a test tell written samples from untouched ones.
    explicit HostOutput(int frames, std::uint32_t count = 2, float fill = 0.0f)
        : left(static_cast<std::size_t>(frames), fill), right(static_cast<std::size_t>(frames), fill), list(count) {
        float* data[2] = {left.data(), right.data()};
        for (std::uint32_t i = 0; i < count && i < 2; ++i)
            list[i] = {1, static_cast<std::uint32_t>(frames) * 4u, data[i]};
    }
    // The list stores raw pointers into these vectors. Resizing a vector, or copying the struct,
    // would leave the list pointing at memory that is not the one being inspected.
    std::vector<float> left, right;
    plat::FixedBufferList<2> list;
};

// The instrument pointer is set before prepare because prepare also passes the rate on to the
// instrument. The kernel holds a plain pointer, so the fixture owns the instrument; inst is
// declared before kernel and therefore outlives it.
struct Fixture {
    explicit Fixture(unsigned flags = 0x2C) : inst(dspInstrumentKernelMakeInstrument(flags)) {
        kernel.instrument = inst.get();
        kernel.prepare(kDSPInstrumentKernelRate, kDSPInstrumentKernelBlock);
    }
    // The timestamp stays at sample 0 for each run, so event frames count from the start of that
    // call even in a second or third one. The kernel keeps the address of out.list, so out must
    // live until the next setBuffers.
    plat::AudioStatus run(plat::RenderEventListBuilder& events, int frames, HostOutput& out) {
        kernel.setBuffers(nullptr, &out.list);
        return kernel.processWithEvents(&timestamp, static_cast<plat::FrameCount>(frames), events.head());
    }
    std::unique_ptr<QXDSPInstrument> inst;
    QXDSPInstrumentKernel kernel;
    plat::RenderTimestamp timestamp = plat::RenderTimestamp::atSample(0.0);
};

// Note 69 is A4, 440 Hz. The channels are compared for exact equality, and the level check rules
// out a silent buffer. The second call writes an address taken from voice 0 and expects the value
// in both voices; 0.125 has an exact float form, so equality is a fair test.
TEST(QXDSPInstrumentKernelTest, MidiNoteOnComesOutAsStereoAtItsPitch) {
    Fixture f;
    plat::RenderEventListBuilder events;
    events.noteOn(0, 69, 127);
    HostOutput out(kDSPInstrumentKernelBlock);
    ASSERT_EQ(f.run(events, kDSPInstrumentKernelBlock, out), plat::AudioError::NoError);
    EXPECT_EQ(out.left, out.right);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(out.left, kDSPInstrumentKernelRate), 440.0, 0.5);
    EXPECT_GT(testing_signal::rms(out.left), 0.05);

    plat::RenderEventListBuilder next;
    next.parameter(static_cast<plat::ParameterAddress>(f.inst->voices[0]->portamentoTime.address), 0.125f);
    ASSERT_EQ(f.run(next, kDSPInstrumentKernelBlock, out), plat::AudioError::NoError);
    for (auto& v : f.inst->voices) EXPECT_EQ(v->portamentoTime.value, 0.125f) << "both voices get the write";
}

// The events sit at frames 0, 100 and 200, the last being a ramp whose frame is the final
// argument. With the control period of 256 frames the 1024 frames fall into 0-100, 100-200,
// 200-256, 256-512, 512-768 and 768-1024: six blocks, the last of 256.
TEST(QXDSPInstrumentKernelTest, EventsApplyAtTheirFramesAndSplitTheRender) {
    Fixture f;
    plat::RenderEventListBuilder events;
    events.noteOn(0, 60, 100, 0);
    events.parameter(static_cast<plat::ParameterAddress>(f.inst->volume.address), 0.5f, 100);
    events.ramp(static_cast<plat::ParameterAddress>(f.inst->voiceDetune.address), 0.3f, 512, 200);
    HostOutput out(1024);
    ASSERT_EQ(f.run(events, 1024, out), plat::AudioError::NoError);
    EXPECT_EQ(f.inst->volume.value, 0.5f);
    EXPECT_EQ(f.inst->voiceDetune.value, 0.3f) << "a ramp sets its target at its frame";
    EXPECT_EQ(dspInstrumentKernelVoice(*f.inst, 0).gate, 1);
    // 0-100, 100-200, 200-256, then the control periods
    EXPECT_EQ(dspInstrumentKernelVoice(*f.inst, 0).renderCount, 6);
    EXPECT_EQ(dspInstrumentKernelVoice(*f.inst, 0).lastFrames, 256);
}

// Both events of a pair have frame 0, so their order in the list alone decides the outcome. A mode
// change ends sounding notes: placed after the note-on it silences it, placed before it lets the
// note start in unison on both voices.
TEST(QXDSPInstrumentKernelTest, ParameterSideEffectsLandBetweenTheEventsAroundThem) {
    {
        Fixture f;
        plat::RenderEventListBuilder events;
        events.noteOn(0, 60, 100).parameter(static_cast<plat::ParameterAddress>(f.inst->voiceMode.address), 1.0f);
        HostOutput out(256);
        f.run(events, 256, out);
        EXPECT_EQ(dspInstrumentKernelVoice(*f.inst, 0).gate, 0) << "the mode change turned the note off";
    }
    {
        Fixture f;
        plat::RenderEventListBuilder events;
        events.parameter(static_cast<plat::ParameterAddress>(f.inst->voiceMode.address), 1.0f).noteOn(0, 60, 100);
        HostOutput out(256);
        f.run(events, 256, out);
        EXPECT_EQ(dspInstrumentKernelVoice(*f.inst, 0).gate, 1);
        EXPECT_EQ(dspInstrumentKernelVoice(*f.inst, 1).gate, 1) << "unison: every voice plays";
    }
}

// 256 frames from a note-on of A4 at frame 0 (in unison when asked) with the events `add` puts
// after it: the output, the slices the render was cut into and the MIDI the receive block saw.
struct Rendered {
    std::vector<float> left;
    int slices = 0;
    int received = 0;
};
using AddEvents = std::function<void(plat::RenderEventListBuilder&)>;
// Builds a new instrument for each call, so two results can be compared sample by sample. The
// unison write is put before the note-on, since a later mode change would end the note. Slices are
// read from voice 0, which renders in both voice modes.
Rendered renderAfterA4(const AddEvents& add, bool unison = false) {
    Fixture f;
    Rendered r;
    f.kernel.midiReceiveBlock = [&r](plat::EventSampleTime, std::uint8_t, std::uint16_t, const std::uint8_t*) {
        ++r.received;
    };
    plat::RenderEventListBuilder events;
    if (unison) events.parameter(static_cast<plat::ParameterAddress>(f.inst->voiceMode.address), 1.0f, 0);
    events.noteOn(0, 69, 100, 0);
    add(events);
    HostOutput out(256);
    EXPECT_EQ(f.run(events, 256, out), plat::AudioError::NoError);
    r.left = out.left;
    r.slices = dspInstrumentKernelVoice(*f.inst, 0).renderCount;
    return r;
}

// Messages the decoder drops and writes the kernel drops change nothing the render reads: they
// leave it whole and the output as it was; the MIDI among them still reaches the receive block.
TEST(QXDSPInstrumentKernelTest, DroppedEventsLeaveTheRenderWhole) {
    // Taken from a temporary fixture and then used with others. This relies on instruments built
    // with the same flags laying out their addresses alike; the last check of the test, which
    // expects this address to cut the render, depends on it.
    const auto volume = static_cast<plat::ParameterAddress>(Fixture().inst->volume.address);
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0xF7};
    const Rendered plain = renderAfterA4([](plat::RenderEventListBuilder&) {});
    // The midi number is how many messages the receive block sees beyond the note-on. A system
    // exclusive event adds none, while a clock byte or a malformed message adds one although it
    // does not reach the instrument. {0x40, 0x7F} starts with a data byte and so has no status;
    // 0x81 has its top bit set where a controller number below 128 belongs.
    const struct {
        const char* what;
        AddEvents add;
        int midi;
    } cases[] = {
        {"system exclusive", [&sysex](auto& e) { e.sysex(sysex, 50); }, 0},
        {"clock", [](auto& e) { e.midi({0xF8}, 50); }, 1},
        {"running status", [](auto& e) { e.midi({0x40, 0x7F}, 50); }, 1},
        {"note-on without velocity", [](auto& e) { e.midi({0x90, 60}, 50); }, 1},
        {"data byte past 127", [](auto& e) { e.midi({0xB0, 0x81, 0x10}, 50); }, 1},
        {"address past the instruments' range", [](auto& e) { e.parameter(plat::ParameterAddress{1} << 40, 0.5f, 50); }, 0},
        {"NaN", [volume](auto& e) { e.parameter(volume, std::numeric_limits<float>::quiet_NaN(), 50); }, 0},
    };
    for (const auto& c : cases) {
        const Rendered r = renderAfterA4(c.add);
        EXPECT_EQ(r.slices, plain.slices) << c.what;
        EXPECT_EQ(r.left, plain.left) << c.what;
        EXPECT_EQ(r.received, plain.received + c.midi) << c.what;
    }
    // an event that moves something still cuts the render at its frame
    EXPECT_EQ(renderAfterA4([volume](auto& e) { e.parameter(volume, 0.5f, 50); }).slices, plain.slices + 1);
}

// Messages the instrument makes nothing of while A4 sounds leave the render whole, in either voice
// mode: a note-off for a note nothing holds (with the pedal down too), poly pressure for another
// note, a controller no voice reads, the slide at the value it has, the pedal as it is. Messages
// that move something still cut it at their frame.
TEST(QXDSPInstrumentKernelTest, MessagesThatChangeNothingLeaveTheRenderWhole) {
    // Each row runs in poly and in unison. Where the pedal is pressed at frame 0, that event
    // shares the note-on's frame and adds no cut, so a cut can come from frame 50 alone.
    // Controller 64 counts as down from value 64, hence 10 leaves the pedal up.
    const struct {
        const char* what;
        AddEvents add;
        bool cuts;
    } cases[] = {
        {"note-off of another note", [](auto& e) { e.noteOff(0, 60, 0, 50); }, false},
        {"note-on of velocity 0", [](auto& e) { e.noteOn(3, 61, 0, 50); }, false},
        {"note-off with the pedal down", [](auto& e) { e.controlChange(0, 64, 127, 0).noteOff(0, 60, 0, 50); }, false},
        {"poly pressure of another note", [](auto& e) { e.polyPressure(0, 60, 90, 50); }, false},
        {"a controller no voice reads", [](auto& e) { e.controlChange(2, 20, 99, 50); }, false},
        {"the slide it has", [](auto& e) { e.controlChange(0, 74, 0, 50); }, false},
        {"the pedal up again", [](auto& e) { e.controlChange(0, 64, 10, 50); }, false},
        {"note-off of the held note", [](auto& e) { e.noteOff(0, 69, 0, 50); }, true},
        {"note-off of the held note with the pedal down",
         [](auto& e) { e.controlChange(0, 64, 127, 0).noteOff(0, 69, 0, 50); }, true},
        {"poly pressure of the held note", [](auto& e) { e.polyPressure(0, 69, 90, 50); }, true},
        {"a new slide", [](auto& e) { e.controlChange(0, 74, 64, 50); }, true},
        {"the pedal down", [](auto& e) { e.controlChange(0, 64, 127, 50); }, true},
        {"all notes off", [](auto& e) { e.controlChange(0, 123, 0, 50); }, true},
    };
    for (const bool unison : {false, true}) {
        const Rendered plain = renderAfterA4([](plat::RenderEventListBuilder&) {}, unison);
        for (const auto& c : cases) {
            const Rendered r = renderAfterA4(c.add, unison);
            EXPECT_EQ(r.slices, plain.slices + (c.cuts ? 1 : 0)) << c.what << (unison ? " in unison" : "");
            // Rows that must not cut are also held to identical samples: a whole render with
            // changed sound would still mean that the message moved something.
            if (!c.cuts) {
                EXPECT_EQ(r.left, plain.left) << c.what << (unison ? " in unison" : "");
            }
        }
    }
    // in poly a note-off while no note sounds ends every voice (the gate tail): it cuts
    const Rendered released = renderAfterA4([](auto& e) { e.noteOff(0, 69, 0, 10).noteOff(0, 60, 0, 50); });
    EXPECT_EQ(released.slices, renderAfterA4([](auto& e) { e.noteOff(0, 69, 0, 10); }).slices + 1);
}

// A call of zero frames succeeds, yet its events are not kept for the next call: the note-on
// leaves no active note, and no voice renders.
TEST(QXDSPInstrumentKernelTest, ZeroFramesDropsTheCallsEvents) {
    Fixture f;
    plat::RenderEventListBuilder events;
    events.noteOn(0, 60, 100);
    HostOutput out(256);
    EXPECT_EQ(f.run(events, 0, out), plat::AudioError::NoError);
    EXPECT_TRUE(f.inst->activeNotes.empty());
    EXPECT_EQ(dspInstrumentKernelVoice(*f.inst, 0).renderCount, 0);
}

// Records the instrument calls the kernel makes instead of acting on them.
class RecordingInstrument : public QXDSPInstrument {
public:
    RecordingInstrument() : QXDSPInstrument(kDSPInstrumentKernelRate) {
        initWithNumberOfVoices<SineTestVoice>(2, kDSPInstrumentKernelRate, kDSPInstrumentKernelBlock, 0x2C);
    }
    using QXDSPInstrument::setGateWithNote;
    // An override hides the base class's other overloads of the same name; the using declaration
    // above keeps them callable.
    void setGateWithNote(int c, int g, int n, int v) override { record("gate", {c, g, n, v}); }
    void setPitchbend(int c, int v) override { record("bend", {c, v}); }
    void setMIDICC(int c, int cc, int v) override { record("cc", {c, cc, v}); }
    void setChannelPressure(int c, int v) override { record("pressure", {c, v}); }
    void setPolyAftertouch(int n, int v) override { record("poly", {n, v}); }
    void setAllNotesOff() override { record("alloff", {}); }
    void setSustain(int on) override { record("sustain", {on}); }

    std::vector<std::string> calls;

private:
    void record(const char* what, std::initializer_list<int> args) {
        std::string s = what;
        for (int a : args) s += " " + std::to_string(a);
        calls.push_back(s);
    }
};

TEST(QXDSPInstrumentKernelTest, DecodesChannelMessagesAndDropsMalformedOnes) {
    // The low four bits of the status give the channel, so 0x93 is channel 3. Velocity 0 turns a
    // note-on into gate 0. Notes up to 120 pass and 121 is dropped. A bend joins two 7-bit halves,
    // low first: 0x00, 0x40 is 64 · 128 = 8192. Controller 64 becomes sustain with its threshold
    // at 64, 123 becomes all notes off, and 11 arrives as controller 1.
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* call;  // "" = nothing reaches the instrument
    } cases[] = {
        {{0x90, 60, 100}, "gate 0 1 60 100"},
        {{0x93, 60, 0}, "gate 3 0 60 0"},
        {{0x90, 120, 1}, "gate 0 1 120 1"},
        {{0x90, 121, 100}, ""},
        {{0x90, 0, 0}, "gate 0 0 0 0"},
        {{0x80, 0, 0}, "gate 0 0 0 0"},
        {{0x80, 121, 0}, ""},
        {{0x8F, 60, 64}, "gate 15 0 60 64"},
        {{0x80, 60}, ""},
        {{0xA5, 60, 70}, "poly 60 70"},
        {{0xB0, 123, 0}, "alloff"},
        {{0xB0, 64, 63}, "sustain 0"},
        {{0xB0, 64, 64}, "sustain 1"},
        {{0xB3, 11, 100}, "cc 3 1 100"},
        {{0xB2, 7, 90}, "cc 2 7 90"},
        {{0xD4, 33}, "pressure 4 33"},
        {{0xE0, 0x00, 0x40}, "bend 0 8192"},
        {{0xE1, 0x7F, 0x7F}, "bend 1 16383"},
        {{0xE0, 0x00, 0x00}, "bend 0 0"},
        {{0xF8}, ""},
        // Too short, or a data byte with the top bit set: dropped.
        {{0x90, 60}, ""},
        {{0xB0, 7}, ""},
        {{0xE0, 0x10}, ""},
        {{0xD4}, ""},
        {{0xE0, 0x00, 0xFF}, ""},
        {{0x90, 0x80, 0x40}, ""},
        {{0x90, 60, 0xC0}, ""},
        {{0xB0, 7, 0x90}, ""},
        {{0xD0, 0x80}, ""},
        {{0xA0, 60}, ""},
    };
    for (const auto& c : cases) {
        RecordingInstrument inst;
        QXDSPInstrumentKernel kernel;
        kernel.instrument = &inst;
        plat::RenderEventListBuilder events;
        events.midi(std::span<const std::uint8_t>(c.bytes));
        // Decoding is called directly, without buffers or a timestamp, so a recorded call can come
        // from this one message and from nothing in the render.
        kernel.handleMIDIEvent(events.head()->midi);
        // Comparing whole vectors also catches a message that leads to two calls. An empty call
        // text must become an empty vector, not a vector holding one empty string.
        const std::vector<std::string> expected =
            std::string(c.call).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call};
        EXPECT_EQ(inst.calls, expected) << "status 0x" << std::hex << int(c.bytes[0]) << std::dec << ", "
                                        << c.bytes.size() << " bytes";
    }
}

TEST(QXDSPInstrumentKernelTest, EveryMidiEventReachesTheReceiveBlockOnCableZero) {
    RecordingInstrument inst;
    QXDSPInstrumentKernel kernel;
    kernel.instrument = &inst;
    std::vector<std::string> seen;
    kernel.midiReceiveBlock = [&seen](plat::EventSampleTime t, std::uint8_t cable, std::uint16_t length,
                                      const std::uint8_t* bytes) {
        seen.push_back(std::to_string(t) + " " + std::to_string(cable) + " " + std::to_string(length) + " " +
                       std::to_string(bytes[0]));
    };
    plat::RenderEventListBuilder events;
    // The events are built for cables 3 and 1, yet the block is told cable 0. Times are absolute:
    // the call starts at sample 7, so 9 is two frames into it. The first bytes appear in decimal:
    // 0xF8 is 248, 0x90 is 144, 0x92 is 146. The second message has an invalid note byte, so the
    // block sees it and the instrument does not.
    events.midi({0xF8}, 7, 3).midi({0x90, 0x80, 0x40}, 7, 1).noteOn(2, 60, 90, 9);
    HostOutput out(64);
    kernel.setBuffers(nullptr, &out.list);
    const plat::RenderTimestamp t = plat::RenderTimestamp::atSample(7.0);
    ASSERT_EQ(kernel.processWithEvents(&t, 64, events.head()), plat::AudioError::NoError);
    EXPECT_EQ(seen, (std::vector<std::string>{"7 0 1 248", "7 0 3 144", "9 0 3 146"}));
    EXPECT_EQ(inst.calls, (std::vector<std::string>{"gate 2 1 60 90"}));
}

TEST(QXDSPInstrumentKernelTest, ProgramChangeNeedsAnInstalledHandler) {
    Fixture f;
    plat::RenderEventListBuilder events;
    events.programChange(0, 5);
    HostOutput out(64);
    EXPECT_EQ(f.run(events, 64, out), plat::AudioError::NoError);  // ignored without a handler

    int program = -1;
    void* context = nullptr;
    int owner = 0;
    f.kernel.callbackContext = &owner;
    f.kernel.programChangeCallback = [&](int p, void* c) {
        program = p;
        context = c;
        return 0;
    };
    // The same event list is played again, which works because the timestamp still says sample 0.
    // The handler must get the program number and the exact context pointer the kernel was given.
    EXPECT_EQ(f.run(events, 64, out), plat::AudioError::NoError);
    EXPECT_EQ(program, 5);
    EXPECT_EQ(context, &owner);
}

TEST(QXDSPInstrumentKernelTest, InvalidOutputListsRenderNothingAndReportAnError) {
    enum Case { kNoBuffers, kThreeBuffers, kShortBuffer, kNoMemory, kPastMaximum };
    const struct {
        Case kind;
        plat::AudioStatus status;
    } cases[] = {{kNoBuffers, plat::AudioError::InvalidArgument},
                 {kThreeBuffers, plat::AudioError::InvalidArgument},
                 {kShortBuffer, plat::AudioError::TooManyFrames},
                 {kNoMemory, plat::AudioError::InvalidArgument},
                 {kPastMaximum, plat::AudioError::TooManyFrames}};
    for (const auto& c : cases) {
        Fixture f;
        // Lowers the largest call to 512 while the buffers hold 1024 floats. A request for 513
        // frames then fails for the prepared maximum and not for lack of room.
        f.kernel.prepare(kDSPInstrumentKernelRate, 512);
        int frames = 512;
        std::vector<float> a(1024, 0.5f), b(1024, 0.5f), extra(1024, 0.5f);
        // Room for three buffers with a count of two. The third entry is filled in ahead of the
        // case that raises the count to three, so that case differs from a valid list in its count
        // and not in a missing pointer.
        plat::FixedBufferList<3> list(2);
        list[0] = {1, 1024 * 4, a.data()};
        list[1] = {1, 1024 * 4, b.data()};
        list[2] = {1, 1024 * 4, extra.data()};
        switch (c.kind) {
            case kNoBuffers: list.resize(0); break;
            case kThreeBuffers: list.resize(3); break;
            // 2044 bytes hold 511 floats, one too few for 512 frames. The shortage is in the
            // second buffer, so a check of the first alone would not find it.
            case kShortBuffer: list[1].byteSize = 511 * 4; break;
            case kNoMemory: list[1].data = nullptr; break;
            case kPastMaximum: frames = 513; break;
        }
        plat::RenderEventListBuilder events;
        events.noteOn(0, 60, 100);
        f.kernel.setBuffers(nullptr, &list);
        EXPECT_EQ(f.kernel.processWithEvents(&f.timestamp, static_cast<plat::FrameCount>(frames), events.head()),
                  c.status)
            << c.kind;
        EXPECT_TRUE(f.inst->activeNotes.empty()) << "events of a refused call are not applied";
        // The 0.5 fill must survive, which means a refused call does not even write silence. All
        // three buffers are looked at, whichever of them the list described.
        for (float x : a) ASSERT_EQ(x, 0.5f);
        for (float x : b) ASSERT_EQ(x, 0.5f);
        for (float x : extra) ASSERT_EQ(x, 0.5f);
    }
}

// The pieces of a render call skip the list's check willProcess made; a process call of its own,
// after a render call, checks the list as it is now.
TEST(QXDSPInstrumentKernelTest, AProcessCallAfterARenderCallChecksTheListAgain) {
    Fixture f;
    f.kernel.prepare(kDSPInstrumentKernelRate, 512);
    std::vector<float> a(512, 0.5f), b(512, 0.5f);
    plat::FixedBufferList<2> list(2);
    list[0] = {1, 512 * 4, a.data()};
    list[1] = {1, 512 * 4, b.data()};
    f.kernel.setBuffers(nullptr, &list);
    plat::RenderEventListBuilder events;
    events.noteOn(0, 60, 100, 100);  // the call renders in two pieces
    ASSERT_EQ(f.kernel.processWithEvents(&f.timestamp, 512, events.head()), plat::AudioError::NoError);
    // setBuffers is not called again: the kernel still points at this list, so the new size is
    // visible to it. 255 floats cannot take the 256 frames asked for next, and a check result kept
    // from the render call would let the write run past the stated size.
    list[1].byteSize = 255 * 4;
    std::fill(a.begin(), a.end(), 0.5f);
    std::fill(b.begin(), b.end(), 0.5f);
    EXPECT_EQ(f.kernel.process(256, 0), plat::AudioError::TooManyFrames);
    for (float x : a) ASSERT_EQ(x, 0.5f);
    for (float x : b) ASSERT_EQ(x, 0.5f);
}

TEST(QXDSPInstrumentKernelTest, OneBufferServesAsLeftAndRight) {
    Fixture f;
    plat::RenderEventListBuilder events;
    events.noteOn(0, 69, 127);
    // Count 1 describes just the left vector. The kernel then has one piece of memory for both
    // channels, and the pitch reading shows the shared buffer still carries an intact tone. The
    // tolerance is 1 Hz here because the block is half as long as in the stereo test.
    HostOutput out(2048, 1);
    ASSERT_EQ(f.run(events, 2048, out), plat::AudioError::NoError);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(out.left, kDSPInstrumentKernelRate), 440.0, 1.0);
    EXPECT_TRUE(testing_signal::allZero(out.right)) << "no second buffer was handed over";
}

TEST(QXDSPInstrumentKernelTest, MutedOutputIsExactZeros) {
    Fixture f;
    plat::RenderEventListBuilder events;
    events.noteOn(0, 69, 127);
    HostOutput warm(2048);
    f.run(events, 2048, warm);
    f.kernel.muted = true;
    plat::RenderEventListBuilder none;
    // Filled with -1 so that zeros can come from the kernel alone. The call before it gets the
    // note sounding, which means there is something to mute.
    HostOutput out(2048, 2, -1.0f);
    ASSERT_EQ(f.run(none, 2048, out), plat::AudioError::NoError);
    const std::vector<float> zeros(2048, 0.0f);
    // Compares bytes, since == treats -0.0 as equal to 0.0 and would accept negative zeros.
    EXPECT_EQ(std::memcmp(out.left.data(), zeros.data(), zeros.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(out.right.data(), zeros.data(), zeros.size() * sizeof(float)), 0);
    f.kernel.muted = false;
    f.run(none, 2048, out);
    EXPECT_GT(testing_signal::rms(out.left), 0.05) << "sound from the first call after unmuting";
}

TEST(QXDSPInstrumentKernelTest, ParameterAccessByAddress) {
    Fixture f;
    const auto volume = static_cast<plat::ParameterAddress>(f.inst->volume.address);
    f.kernel.setParameter(volume, 0.25f, 0);
    EXPECT_EQ(f.kernel.getParameter(volume, 0), 0.25f);
    // The low 32 bits are those of the volume address. A kernel that cut the address down to an
    // int would write 0.9 to the volume.
    f.kernel.setParameter(volume | (plat::ParameterAddress{1} << 40), 0.9f, 0);  // no such address
    EXPECT_EQ(f.inst->volume.value, 0.25f);
    EXPECT_EQ(f.kernel.getParameter(volume | (plat::ParameterAddress{1} << 40), 0), 0.0f);

    // addresses that name nothing (past the last, negative as an int, beyond its range) change nothing
    std::vector<float> before;
    for (QXDSPParameter* p : f.inst->parameters()) before.push_back(p->value);
    int last = 0;
    for (const QXDSPParameter* p : f.inst->parameters()) last = std::max(last, p->address);
    // 0xFFFFFFFF turns into -1 as a 32-bit int, 0x80000000 into the most negative one, and
    // 0x7FFFFFFF is the largest. Reads of such addresses give 0, and the values listed before and
    // after show that neither a write nor a ramp landed anywhere.
    for (const plat::ParameterAddress none :
         {plat::ParameterAddress(last + 1), plat::ParameterAddress(last + 5000), plat::ParameterAddress{0xFFFFFFFFu},
          plat::ParameterAddress{0x7FFFFFFFu}, plat::ParameterAddress{0x80000000u}, ~plat::ParameterAddress{0}}) {
        f.kernel.setParameter(none, 0.5f, 0);
        f.kernel.startRamp(none, 0.5f, 100);
        EXPECT_EQ(f.kernel.getParameter(none, 0), 0.0f) << none;
    }
    std::vector<float> after;
    for (QXDSPParameter* p : f.inst->parameters()) after.push_back(p->value);
    EXPECT_EQ(after, before);
}

TEST(QXDSPInstrumentKernelTest, HostValuesKeepToTheParameterRange) {
    // Parameter events straight from a host: NaN keeps the value, others are held to the range.
    Fixture f;
    const QXDSPParameter& volume = f.inst->volume;
    ASSERT_LT(volume.minimum, volume.maximum);
    const auto address = static_cast<plat::ParameterAddress>(volume.address);
    const float inside = (volume.minimum + volume.maximum) / 2;
    const float inf = std::numeric_limits<float>::infinity();
    // The rows share one fixture and depend on their order: NaN has to follow the row that stored
    // the middle value, or keeping the old value would mean something else. Infinity ends at the
    // edge of the range here, while a write by address on the instrument itself leaves the stored
    // value alone.
    const struct {
        float sent;
        float kept;
    } cases[] = {
        {inside, inside},
        {std::numeric_limits<float>::quiet_NaN(), inside},
        {volume.maximum + 1000.0f, volume.maximum},
        {inf, volume.maximum},
        {-inf, volume.minimum},
        {-std::numeric_limits<float>::max(), volume.minimum},
    };
    for (const auto& c : cases) {
        plat::RenderEventListBuilder events;
        events.parameter(address, c.sent);
        HostOutput out(64);
        ASSERT_EQ(f.run(events, 64, out), plat::AudioError::NoError);
        EXPECT_EQ(f.kernel.getParameter(address, 0), c.kept) << c.sent;
    }
}

TEST(QXDSPInstrumentKernelTest, CopiesShareTheInstrumentAndMovesTakeTheCallbacks) {
    Fixture f;
    int calls = 0;
    f.kernel.midiReceiveBlock = [&calls](plat::EventSampleTime, std::uint8_t, std::uint16_t, const std::uint8_t*) {
        ++calls;
    };
    f.kernel.programChangeCallback = [](int, void*) { return 0; };
    f.kernel.tempo = 97.0f;

    // A copy points at the same instrument, so a write through it shows up in the fixture's, and
    // its receive block is a copy of the callback that still counts into the same variable.
    QXDSPInstrumentKernel copy(f.kernel);
    EXPECT_EQ(copy.instrument, f.inst.get());
    EXPECT_EQ(copy.tempo, 97.0f);
    copy.setParameter(static_cast<plat::ParameterAddress>(f.inst->volume.address), 0.4f, 0);
    EXPECT_EQ(f.inst->volume.value, 0.4f);
    ASSERT_TRUE(copy.midiReceiveBlock);
    plat::RenderEventListBuilder events;
    events.midi({0xF8});
    copy.handleMIDIEvent(events.head()->midi);
    EXPECT_EQ(calls, 1);

    QXDSPInstrumentKernel moved(std::move(copy));
    // Reading the moved-from kernel is intended. The standard leaves a moved-from std::function in
    // an unspecified state, so the empty callbacks are something the kernel itself has to ensure.
    EXPECT_FALSE(copy.midiReceiveBlock);
    EXPECT_FALSE(copy.programChangeCallback);
    EXPECT_TRUE(moved.midiReceiveBlock);
    EXPECT_EQ(moved.instrument, f.inst.get());
}

TEST(QXDSPInstrumentKernelTest, PrepareSetsTheRateAndTheLargestCall) {
    Fixture f;
    f.kernel.prepare(48000.0f, 512);
    EXPECT_EQ(f.kernel.sampleRate, 48000.0f);
    EXPECT_EQ(f.inst->sampleRate, 48000.0f);
    EXPECT_EQ(f.kernel.maximumFramesToRender, 512u);
    plat::RenderEventListBuilder none;
    HostOutput out(1024);
    // The buffers would hold 1024 frames, so the refusal comes from the maximum given to prepare.
    // A call of exactly that maximum is accepted.
    EXPECT_EQ(f.run(none, 1024, out), plat::AudioError::TooManyFrames);
    EXPECT_EQ(f.run(none, 512, out), plat::AudioError::NoError);
}

TEST(QXDSPInstrumentKernelTest, HeldChordComesOutArpeggiatedAtTheStepRate) {
    auto inst = std::make_unique<QXDSPInstrument>(kDSPInstrumentKernelRate);
    inst->initWithNumberOfVoices<SineTestVoice>(3, kDSPInstrumentKernelRate, kDSPInstrumentKernelBlock, 0x2C | QXInstrumentGroupArp);
    QXDSPInstrumentKernel kernel;
    kernel.instrument = inst.get();
    kernel.prepare(kDSPInstrumentKernelRate, kDSPInstrumentKernelBlock);
    // A beat at 120 BPM is 22050 samples at 44100 Hz and an eighth is half of that. The tempo is
    // set on the kernel, which has to bring it to the arpeggiator.
    kernel.tempo = 120.0f;  // "1/8": a step of 11025 samples
    inst->transportState = 2;
    plat::RenderTimestamp timestamp = plat::RenderTimestamp::atSample(0.0);

    const int block = 256;
    // 44100 / 256 is 172 in whole numbers, plus 4 gives 176 blocks or 45056 frames. The last
    // window read below ends near frame 43132, so the spare blocks keep it inside the recording.
    const int blocks = 4 * 11025 / block + 4;
    std::vector<float> left;
    HostOutput out(block);
    for (int b = 0; b < blocks; ++b) {
        plat::RenderEventListBuilder events;
        if (b == 0) events.parameter(static_cast<plat::ParameterAddress>(inst->arpEnabled.address), 1.0f);
        // The arpeggiator is switched on one block before the chord, so the keys meet it already
        // running and the phrase begins at frame 256. That is why the positions below start from
        // block.
        if (b == 1) {
            events.noteOn(0, 57, 100);  // A3 220 Hz
            events.noteOn(0, 64, 100);  // E4 329.6 Hz
            events.noteOn(0, 69, 100);  // A4 440 Hz
        }
        kernel.setBuffers(nullptr, &out.list);
        ASSERT_EQ(kernel.processWithEvents(&timestamp, block, events.head()), plat::AudioError::NoError);
        left.insert(left.end(), out.left.begin(), out.left.end());
    }
    // Each step sounds for its gate (half a step), lowest note first, then the chord again.
    const double expected[4] = {220.0, 329.63, 440.0, 220.0};
    for (int k = 0; k < 4; ++k) {
        // Steps start on block edges and can be up to 256 frames late, which the 600 frames allow
        // for. The window of 4000 ends at 4600, ahead of the gate's end near 5237. The silent
        // window starts at 5800, after the latest possible gate-off, and ends before the next step
        // at 11025.
        const std::size_t start = static_cast<std::size_t>(block + k * 11025 + 600);
        EXPECT_NEAR(testing_signal::zeroCrossingFrequency(left.data() + start, 4000, kDSPInstrumentKernelRate), expected[k], 1.0) << k;
        // no tone after the gate: the change from sample to sample, which leaves out the output's
        // sub-audio settling after a cut, 60 dB below the note's
        const std::size_t gap = static_cast<std::size_t>(block + k * 11025 + 5800);
        const auto change = [&](std::size_t from) {
            std::vector<float> d(4000);
            for (std::size_t i = 0; i < d.size(); ++i) d[i] = left[from + i + 1] - left[from + i];
            return testing_signal::rms(d);
        };
        EXPECT_LT(change(gap), 1e-3 * change(start)) << "silent after the gate, step " << k;
    }
}

}  // namespace

/*
 * Checks the builder that turns chained calls into a linked list of render events. Each call
 * appends one record, and head() gives the first, from which next leads through the rest. The
 * tests walk that list and compare type, time and payload, first for parameters and ramps, then
 * for MIDI messages and system exclusive data. Values out of range must throw and leave the list
 * as it was.
 */
#include "platform/audio/RenderEventListBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

using plat::RenderEvent;
using plat::RenderEventListBuilder;
using plat::RenderEventType;

// Collects the events of a list in link order. The pointers still belong to the builder, and since
// its records can move when it grows, a list should be walked again after further appends.
std::vector<const RenderEvent*> walk(const RenderEvent* e) {
    std::vector<const RenderEvent*> out;
    for (; e != nullptr; e = e->head.next) out.push_back(e);
    return out;
}

}  // namespace

TEST(RenderEventListBuilderTest, LinksEventsInInsertionOrderWhateverTheirSampleTimes) {
    RenderEventListBuilder b;
    EXPECT_EQ(b.head(), nullptr);

    // The times 100, 0 and 200 are out of order on purpose: the builder links in call order, so
    // whoever needs events sorted by time must add them that way. The last argument of each call
    // is the sample time.
    b.parameter(7, 0.25f, 100).noteOn(0, 60, 100, 0).ramp(9, 0.5f, 512, 200);
    const auto events = walk(b.head());
    ASSERT_EQ(events.size(), 3u);

    EXPECT_EQ(events[0]->head.type, RenderEventType::Parameter);
    EXPECT_EQ(events[0]->head.sampleTime, 100);
    EXPECT_EQ(events[0]->parameter.address, 7u);
    EXPECT_EQ(events[0]->parameter.value, 0.25f);
    EXPECT_EQ(events[0]->parameter.rampDuration, 0u);

    EXPECT_EQ(events[1]->head.type, RenderEventType::MIDI);
    EXPECT_EQ(events[1]->head.sampleTime, 0);
    EXPECT_EQ(events[1]->midi.length, 3);
    // Note on has status 0x90, with the channel, here 0, in the low four bits.
    EXPECT_EQ(events[1]->midi.data[0], 0x90);

    EXPECT_EQ(events[2]->head.type, RenderEventType::ParameterRamp);
    EXPECT_EQ(events[2]->head.sampleTime, 200);
    EXPECT_EQ(events[2]->parameter.address, 9u);
    EXPECT_EQ(events[2]->parameter.value, 0.5f);
    EXPECT_EQ(events[2]->parameter.rampDuration, 512u);
}

TEST(RenderEventListBuilderTest, RelinksAfterGrowingAndEmptiesOnClear) {
    RenderEventListBuilder b;
    b.parameter(0, 0.0f);
    ASSERT_NE(b.head(), nullptr);
    // Enough appends to move the records: the list handed out next must still be whole.
    for (int i = 1; i < 300; ++i) b.parameter(static_cast<plat::ParameterAddress>(i), static_cast<float>(i), i);
    const auto events = walk(b.head());
    ASSERT_EQ(events.size(), 300u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i]->parameter.address, i);
        EXPECT_EQ(events[i]->head.sampleTime, static_cast<plat::EventSampleTime>(i));
    }

    b.clear();
    EXPECT_TRUE(b.empty());
    EXPECT_EQ(b.head(), nullptr);
}

// The status byte is the message kind plus the channel, so note on for channel 3 is 0x93. Pitch
// bend splits its 14 bits into two groups of seven, low one first: 8192 is 64 * 128 + 0 and gives
// 0x00, 0x40, while 129 is 1 * 128 + 1 and gives 0x01, 0x01.
TEST(RenderEventListBuilderTest, MidiHelpersEncodeChannelMessages) {
    struct Case {
        const char* name;
        std::function<void(RenderEventListBuilder&)> add;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases = {
        {"note on", [](auto& b) { b.noteOn(3, 60, 100); }, {0x93, 60, 100}},
        {"note off", [](auto& b) { b.noteOff(0, 60); }, {0x80, 60, 0}},
        {"note off with velocity", [](auto& b) { b.noteOff(15, 127, 64); }, {0x8F, 127, 64}},
        {"poly pressure", [](auto& b) { b.polyPressure(5, 60, 77); }, {0xA5, 60, 77}},
        {"control change", [](auto& b) { b.controlChange(2, 11, 100); }, {0xB2, 11, 100}},
        {"program change", [](auto& b) { b.programChange(15, 7); }, {0xCF, 7}},
        {"channel pressure", [](auto& b) { b.channelPressure(1, 90); }, {0xD1, 90}},
        {"bend at rest", [](auto& b) { b.pitchBend(0, 8192); }, {0xE0, 0x00, 0x40}},
        {"bend top", [](auto& b) { b.pitchBend(0, 16383); }, {0xE0, 0x7F, 0x7F}},
        {"bend bottom", [](auto& b) { b.pitchBend(9, 0); }, {0xE9, 0x00, 0x00}},
        {"bend lsb only", [](auto& b) { b.pitchBend(4, 129); }, {0xE4, 0x01, 0x01}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderEventListBuilder b;
        c.add(b);
        const RenderEvent* e = b.head();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->head.next, nullptr);
        ASSERT_EQ(e->head.type, RenderEventType::MIDI);
        EXPECT_EQ(e->midi.cable, 0);
        ASSERT_EQ(e->midi.length, c.bytes.size());
        // Looks past the message to the end of the array: bytes that a short message doesn't use
        // must be zero, as with the third byte of a program change.
        for (std::size_t i = 0; i < plat::MIDIEvent::kMaxBytes; ++i)
            EXPECT_EQ(e->midi.data[i], i < c.bytes.size() ? c.bytes[i] : 0) << "byte " << i;
    }
}

TEST(RenderEventListBuilderTest, RawMessagesKeepTheirBytesCableAndTime) {
    const std::vector<std::uint8_t> sysex = {0xF0, 0x7D, 0x01, 0x02, 0xF7};
    RenderEventListBuilder b;
    // Raw messages are passed on as given: 0xFF would be out of range as a data byte, and it is
    // kept. After the bytes come the sample time and the cable.
    b.midi({0xE0, 0x00, 0xFF}, 17, 1).midi({0xF8}, 18).sysex(sysex, 19, 1);
    const auto events = walk(b.head());
    ASSERT_EQ(events.size(), 3u);

    EXPECT_EQ(events[0]->midi.length, 3);
    EXPECT_EQ(events[0]->midi.data[2], 0xFF);
    EXPECT_EQ(events[0]->midi.cable, 1);
    EXPECT_EQ(events[0]->head.sampleTime, 17);

    EXPECT_EQ(events[1]->midi.length, 1);
    EXPECT_EQ(events[1]->midi.data[0], 0xF8);

    // System exclusive data has a type of its own with a pointer and a length, since it can be
    // longer than the fixed array of a MIDI event.
    ASSERT_EQ(events[2]->head.type, RenderEventType::MIDISysEx);
    EXPECT_EQ(events[2]->sysex.cable, 1);
    ASSERT_EQ(events[2]->sysex.length, sysex.size());
    EXPECT_EQ(std::vector<std::uint8_t>(events[2]->sysex.data, events[2]->sysex.data + sysex.size()), sysex);
    EXPECT_NE(events[2]->sysex.data, sysex.data()) << "the builder keeps its own copy";
}

TEST(RenderEventListBuilderTest, RefusesValuesOutsideMidiRangesAndAddsNothing) {
    // Most of these lie one step outside the limit: channel 16 or -1, note or velocity 128, bend
    // 16384 or -1. A raw message must have at least one byte and at most three.
    const std::vector<std::function<void(RenderEventListBuilder&)>> bad = {
        [](auto& b) { b.noteOn(16, 60, 100); },
        [](auto& b) { b.noteOn(-1, 60, 100); },
        [](auto& b) { b.noteOn(0, 128, 100); },
        [](auto& b) { b.noteOff(0, 60, 128); },
        [](auto& b) { b.controlChange(0, 0, -1); },
        [](auto& b) { b.programChange(0, 200); },
        [](auto& b) { b.pitchBend(0, 16384); },
        [](auto& b) { b.pitchBend(0, -1); },
        [](auto& b) { b.midi({}); },
        [](auto& b) { b.midi({0x90, 60, 100, 0}); },
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        RenderEventListBuilder b;
        EXPECT_THROW(bad[i](b), std::invalid_argument) << "case " << i;
        // The check has to come before the append, so that a caller who catches the exception
        // doesn't find half a message in the list.
        EXPECT_TRUE(b.empty()) << "case " << i;
    }
}

/*
 * Checks how processWithEvents interleaves a list of timed events with rendering. A logging
 * subclass records each call the base makes, so the expected strings pin both the order of calls
 * and the frame counts and offsets. Most events cut the buffer at their frame; those that
 * applyInRender accepts do not. The list's order decides over the time stamps throughout.
 */
#include "engine/core/DSPKernel.h"

#include "platform/audio/AudioUnitBlocks.h"
#include "platform/audio/RenderEventListBuilder.h"
#include "platform/audio/RenderTimestamp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Logs what the base dispatches to it.
class LoggingKernel : public DSPKernel {
public:
    // The offset counts from the start of the buffer while the time stamp stays that of the whole
    // buffer, so a later slice still logs "at 1000".
    plat::AudioStatus process(plat::FrameCount frames, plat::FrameCount offset) override {
        log.push_back("process " + std::to_string(frames) + " " + std::to_string(offset) + " at " +
                      std::to_string(static_cast<long long>(currentTimestamp->sampleTime)));
        return plat::AudioError::NoError;
    }
    void startRamp(plat::ParameterAddress address, plat::ParameterValue value, plat::FrameCount duration) override {
        log.push_back("ramp " + std::to_string(address) + " " + std::to_string(static_cast<int>(value)) + " " +
                      std::to_string(duration));
    }
    void handleMIDIEvent(const plat::MIDIEvent& e) override { log.push_back("midi " + std::to_string(e.data[0])); }

    std::vector<std::string> log;
    // What willProcess answers; anything but NoError must stop the call before an event or a frame
    // is handled.
    plat::AudioStatus refusal = plat::AudioError::NoError;
    bool takesPressure = false;  // takes MIDI with a status of 0xD0 and up into the render

protected:
    plat::AudioStatus willProcess(plat::FrameCount) override { return refusal; }
    // Returning true means the event is dealt with, so the base neither cuts the buffer nor
    // dispatches it again; false sends it down the usual path.
    bool applyInRender(const plat::RenderEvent& e, plat::FrameCount offset) override {
        if (!takesPressure || e.head.type != plat::RenderEventType::MIDI || e.midi.data[0] < 0xD0) return false;
        log.push_back("take " + std::to_string(e.midi.data[0]) + " at " + std::to_string(offset));
        return true;
    }
};

// The buffer covers samples 1000 to 1255. Stamps 0, 100 and 200 are already past, so those events
// apply first, in list order, and the one at 5000 follows the render. The sysex event leaves no
// entry in the log.
TEST(DSPKernelTest, EventsBeforeTheBufferApplyAtItsStartAndThoseAfterItAtItsEnd) {
    LoggingKernel k;
    plat::RenderEventListBuilder events;
    events.parameter(3, 1.0f, 100).midi({0x90, 60, 100}, 0).sysex(std::vector<std::uint8_t>{0xF0, 0x7E, 0xF7}, 0)
        .ramp(4, 2.0f, 512, 200).midi({0xF8}, 5000);
    const plat::RenderTimestamp t = plat::RenderTimestamp::atSample(1000.0);
    EXPECT_EQ(k.processWithEvents(&t, 256, events.head()), plat::AudioError::NoError);
    EXPECT_EQ(k.log, (std::vector<std::string>{"ramp 3 1 0", "midi 144", "ramp 4 2 512", "process 256 0 at 1000",
                                               "midi 248"}));
}

TEST(DSPKernelTest, TheBufferRendersUpToEachEventsFrame) {
    struct Case {
        const char* what;
        std::vector<plat::EventSampleTime> times;
        std::vector<std::string> expected;
    };
    // Slices add up to 256 frames: stamps at 1010 and 1100 give 10, 90 and 156. Events that share
    // a frame, or fall on the first one, cause no empty slice.
    const Case cases[] = {
        {"two at one frame, one later", {1010, 1010, 1100},
         {"process 10 0 at 1000", "midi 0", "midi 1", "process 90 10 at 1000", "midi 2", "process 156 100 at 1000"}},
        {"immediate and at the start", {plat::kEventSampleTimeImmediate, 1000, 1255},
         {"midi 0", "midi 1", "process 255 0 at 1000", "midi 2", "process 1 255 at 1000"}},
        {"out of order: the late one applies where it is met", {1100, 1050},
         {"process 100 0 at 1000", "midi 0", "midi 1", "process 156 100 at 1000"}},
    };
    for (const Case& c : cases) {
        LoggingKernel k;
        plat::RenderEventListBuilder events;
        // The index serves as the status byte, so the log tells which event of the list was
        // applied.
        for (std::size_t i = 0; i < c.times.size(); ++i)
            events.midi({static_cast<std::uint8_t>(i), 0, 0}, c.times[i]);
        const plat::RenderTimestamp t = plat::RenderTimestamp::atSample(1000.0);
        EXPECT_EQ(k.processWithEvents(&t, 256, events.head()), plat::AudioError::NoError);
        EXPECT_EQ(k.log, c.expected) << c.what;
    }
}

// Events the kernel takes into the render leave it whole; the others still cut it, and apply after
// every event taken before them in the list, whatever their own stamps.
TEST(DSPKernelTest, EventsTakenIntoTheRenderLeaveItWholeAndKeepTheListsOrder) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint8_t, plat::EventSampleTime>> events;
        std::vector<std::string> expected;
    };
    // In the third case the taken event sits at frame 100, so the render must reach 100 before the
    // next event applies, although that one is stamped 50 frames earlier. In the second, the
    // offset 20 is counted from the buffer's start, not from the slice that begins at 10.
    const Case cases[] = {
        {"two taken", {{0xD0, 1010}, {0xD1, 1100}}, {"take 208 at 10", "take 209 at 100", "process 256 0 at 1000"}},
        {"one not taken at a taken one's frame", {{0xD0, 1010}, {0x01, 1010}, {0xD1, 1020}},
         {"take 208 at 10", "process 10 0 at 1000", "midi 1", "take 209 at 20", "process 246 10 at 1000"}},
        {"an earlier stamp after a taken one", {{0xD0, 1100}, {0x01, 1050}},
         {"take 208 at 100", "process 100 0 at 1000", "midi 1", "process 156 100 at 1000"}},
        {"at the start and past the end: not offered", {{0xD0, 1000}, {0xD1, 1300}},
         {"midi 208", "process 256 0 at 1000", "midi 209"}},
    };
    for (const Case& c : cases) {
        LoggingKernel k;
        k.takesPressure = true;
        plat::RenderEventListBuilder events;
        for (const auto& [status, time] : c.events) events.midi({status, 0, 0}, time);
        const plat::RenderTimestamp t = plat::RenderTimestamp::atSample(1000.0);
        EXPECT_EQ(k.processWithEvents(&t, 256, events.head()), plat::AudioError::NoError);
        EXPECT_EQ(k.log, c.expected) << c.what;
    }
}

TEST(DSPKernelTest, SimultaneousEventsStopAtTheFirstOtherTime) {
    LoggingKernel k;
    plat::RenderEventListBuilder events;
    events.parameter(1, 0.0f, 5).parameter(2, 0.0f, 5).parameter(3, 0.0f, 9).parameter(4, 0.0f, 5);
    const plat::RenderEvent* e = events.head();
    // The event pointer is passed by reference and moves past what was handled, ending on the
    // first event with another time, or on null at the end of the list.
    k.performAllSimultaneousEvents(5, e);
    EXPECT_EQ(k.log, (std::vector<std::string>{"ramp 1 0 0", "ramp 2 0 0"}));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->parameter.address, 3u);
    // The event stamped 9 goes first, then the one stamped 5 matches the given time, so this
    // single call empties the list.
    k.performAllSimultaneousEvents(5, e);  // the first is handled whatever its time
    EXPECT_EQ(k.log.back(), "ramp 4 0 0");
    EXPECT_EQ(e, nullptr);
}

TEST(DSPKernelTest, NothingHappensWithoutFramesOrWhenTheCallIsRefused) {
    LoggingKernel k;
    plat::RenderEventListBuilder events;
    events.midi({0x90, 60, 100});
    const plat::RenderTimestamp t = plat::RenderTimestamp::atSample(0.0);
    // Zero frames is a success that does nothing, a missing time stamp is an error, and a refusal
    // is returned unchanged. The empty log at the end shows that none of the three dispatched the
    // waiting event.
    EXPECT_EQ(k.processWithEvents(&t, 0, events.head()), plat::AudioError::NoError);
    EXPECT_EQ(k.processWithEvents(nullptr, 64, events.head()), plat::AudioError::InvalidArgument);
    k.refusal = plat::AudioError::TooManyFrames;
    EXPECT_EQ(k.processWithEvents(&t, 64, events.head()), plat::AudioError::TooManyFrames);
    EXPECT_TRUE(k.log.empty());
}

}  // namespace

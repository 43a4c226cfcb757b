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
    plat::AudioStatus refusal = plat::AudioError::NoError;

protected:
    plat::AudioStatus willProcess(plat::FrameCount) override { return refusal; }
};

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
        for (std::size_t i = 0; i < c.times.size(); ++i)
            events.midi({static_cast<std::uint8_t>(i), 0, 0}, c.times[i]);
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
    k.performAllSimultaneousEvents(5, e);
    EXPECT_EQ(k.log, (std::vector<std::string>{"ramp 1 0 0", "ramp 2 0 0"}));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->parameter.address, 3u);
    k.performAllSimultaneousEvents(5, e);  // the first is handled whatever its time
    EXPECT_EQ(k.log.back(), "ramp 4 0 0");
    EXPECT_EQ(e, nullptr);
}

TEST(DSPKernelTest, NothingHappensWithoutFramesOrWhenTheCallIsRefused) {
    LoggingKernel k;
    plat::RenderEventListBuilder events;
    events.midi({0x90, 60, 100});
    const plat::RenderTimestamp t = plat::RenderTimestamp::atSample(0.0);
    EXPECT_EQ(k.processWithEvents(&t, 0, events.head()), plat::AudioError::NoError);
    EXPECT_EQ(k.processWithEvents(nullptr, 64, events.head()), plat::AudioError::InvalidArgument);
    k.refusal = plat::AudioError::TooManyFrames;
    EXPECT_EQ(k.processWithEvents(&t, 64, events.head()), plat::AudioError::TooManyFrames);
    EXPECT_TRUE(k.log.empty());
}

}  // namespace

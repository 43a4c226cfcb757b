// Test unit: one stereo output bus, a small parameter tree, and a render block that records
// what each render call brought (timestamp, frames, events, the host's answers) and fills its
// output with a constant. Shared by the audio-unit, registry and host tests.
#pragma once

#include "platform/audio/AudioBus.h"
#include "platform/audio/AudioBusArray.h"
#include "platform/audio/AudioUnitBase.h"
#include "platform/audio/ComponentDescription.h"
#include "platform/audio/ParameterTree.h"
#include "platform/runtime/DenormalGuard.h"

#include <cstdint>
#include <map>
#include <vector>

namespace audio_test {

// An inline variable, so all the test sources that include this header share one object without a
// duplicate definition at link time.
inline const plat::ComponentDescription kTestDescription{plat::ComponentType::MusicDevice, plat::fourCharCode("tsty"),
                                                         plat::fourCharCode("Tstm"), 0, 0};

// A copy of one event, which can still be read after the render call has returned and its event
// list is gone. For a MIDI message bytes is filled and the parameter fields keep their defaults.
struct RecordedEvent {
    plat::RenderEventType type = plat::RenderEventType::MIDI;
    plat::EventSampleTime sampleTime = 0;
    plat::EventSampleTime offset = 0;  // from the start of its render call
    plat::ParameterAddress address = 0;
    plat::ParameterValue value = 0.0f;
    plat::FrameCount rampDuration = 0;
    std::vector<std::uint8_t> bytes;
};

// One render call as the unit saw it. The tempo, beat and transport fields mean something only
// when the matching flag is true; otherwise they stay at the zeros set here unless the host's
// block wrote to them.
struct RecordedCall {
    double sampleTime = 0.0;
    plat::FrameCount frames = 0;
    std::int64_t bus = 0;
    std::vector<RecordedEvent> events;
    // False both when the host supplied no block and when its block answered false.
    bool hadMusicalContext = false;
    double tempo = 0.0;
    double beatPosition = 0.0;
    std::int64_t sampleOffsetToNextBeat = 0;
    double measureDownbeat = 0.0;
    bool hadTransport = false;
    plat::HostTransportFlags transportFlags = 0;
    double transportPosition = 0.0;
    bool flushesDenormals = false;
};

class RecordingAudioUnit : public plat::AudioUnitBase {
public:
    static constexpr plat::ParameterAddress kGain = 1;
    static constexpr plat::ParameterAddress kMode = 2;
    static constexpr plat::ParameterAddress kCutoff = 10;
    static constexpr plat::ParameterAddress kMeter = 11;  // flagged OmitFromPresets

    // Builds the whole tree before the base class gets it, so the observer is already in place
    // when the tree can first be reached from outside.
    explicit RecordingAudioUnit(const plat::ComponentDescription& description = kTestDescription,
                                std::uint32_t options = 0)
        : AudioUnitBase(description, options) {
        using plat::ParameterTree;
        using plat::ParameterUnit;
        auto group = ParameterTree::createGroup(
            "synth", "Synth",
            plat::makeParameterNodes(
                ParameterTree::createParameter("gain", "Gain", kGain, 0.0f, 1.0f, ParameterUnit::LinearGain),
                ParameterTree::createParameter("mode", "Mode", kMode, 0.0f, 2.0f, ParameterUnit::Indexed, {}, 0,
                                               {"Poly", "Mono", "Legato"}),
                ParameterTree::createParameter("cutoff", "Cutoff", kCutoff, 20.0f, 20000.0f, ParameterUnit::Hertz,
                                               "Hz"),
                ParameterTree::createParameter("meter", "Meter", kMeter, 0.0f, 1.0f, ParameterUnit::Generic, {},
                                               plat::ParameterFlag::OmitFromPresets)));
        // One observer on the group serves all four parameters. It captures this, so the unit must
        // stay at its address while the tree can still be written to. The first write to an
        // address adds a map node, which allocates.
        group->setImplementorValueObserver(
            [this](plat::Parameter& p, plat::ParameterValue v) { dspValues[p.address()] = v; });
        setParameterTree(ParameterTree::createTree(plat::makeParameterNodes(std::move(group))));
    }

    plat::AudioBusArray& outputBusses() override { return busses_; }
    plat::AudioBus& bus() { return bus_; }

    // Render call bookkeeping; recording allocates, so allocation tests turn it off.
    bool recording = true;
    // Written to every sample of every channel, so a test can tell from the level alone that this
    // unit's output came through.
    float fill = 0.25f;
    std::vector<RecordedCall> calls;
    // MIDI the render block sends through the host's output block on every call.
    std::vector<std::vector<std::uint8_t>> midiToSend;
    // Handed to the output block with each message of midiToSend.
    plat::EventSampleTime midiSendTime = plat::kEventSampleTimeImmediate;

    // Counts attempts, including those that allocationResult makes fail.
    int allocations = 0;
    int deallocations = 0;
    // Set this to an error before allocation to see how the caller deals with a unit that refuses.
    plat::AudioStatus allocationResult = plat::AudioError::NoError;
    plat::FrameCount framesAtAllocation = 0;
    // The last value per address that reached the implementor observer. An address that was never
    // written has no entry.
    std::map<plat::ParameterAddress, plat::ParameterValue> dspValues;

protected:
    // The count and the frame limit are noted before the forced error is returned, so a test can
    // check them after a failure too. In that case the bus is left without resources.
    plat::AudioStatus onAllocateRenderResources() override {
        ++allocations;
        framesAtAllocation = maximumFramesToRender();
        if (allocationResult != plat::AudioError::NoError) return allocationResult;
        return bus_.allocateRenderResources(framesAtAllocation);
    }
    void onDeallocateRenderResources() override {
        ++deallocations;
        bus_.deallocateRenderResources();
    }

    // The block captures this and reads the public fields anew on every call, so a test can change
    // fill, recording or midiToSend between calls without fetching a new block. It must not be
    // called after the unit is destroyed.
    plat::RenderBlock internalRenderBlock() override {
        return [this](plat::RenderActionFlags&, const plat::RenderTimestamp& timestamp, plat::FrameCount frames,
                      std::int64_t bus, plat::BufferList& output, const plat::RenderEvent* events,
                      const plat::PullInputBlock*) {
            // Done first, so the record shows what the host passed in, before the output buffers
            // are touched.
            if (recording) record(timestamp, frames, bus, events);
            // buffers the host left without memory get the bus's own
            if (bus_.renderResourcesAllocated()) bus_.prepareOutputBufferList(output, frames, false);
            for (auto& b : output) {
                // A buffer can still be without memory here when the bus has no resources
                // allocated; it is skipped.
                if (!b.data) continue;
                for (plat::FrameCount i = 0; i < frames; ++i) b.samples()[i] = fill;
            }
            // Asked for on each call, so a block that the host sets later is picked up. Null means
            // the host takes no MIDI output.
            if (const plat::MIDIOutputEventBlock* out = midiOutputEventBlock())
                for (const auto& m : midiToSend) (*out)(midiSendTime, 0, static_cast<std::int64_t>(m.size()), m.data());
            return plat::AudioError::NoError;
        };
    }

private:
    // Copies all that is worth checking out of the host's memory. The strings of push_back calls
    // allocate, which is why the caller can switch this off.
    void record(const plat::RenderTimestamp& timestamp, plat::FrameCount frames, std::int64_t bus,
                const plat::RenderEvent* events) {
        RecordedCall call;
        call.sampleTime = timestamp.sampleTime;
        call.frames = frames;
        call.bus = bus;
        call.flushesDenormals = plat::DenormalGuard::isActive();
        // Events carry whole sample times on the same timeline as the call. With a call that
        // starts at 256, an event at 300 gets offset 44; a negative offset would mean an event
        // from before the call.
        const auto start = static_cast<plat::EventSampleTime>(timestamp.sampleTime);
        // Follows the links to the null at the end, so the events are kept in the order the host
        // linked them, not sorted by time.
        for (const plat::RenderEvent* e = events; e; e = e->head.next) {
            RecordedEvent r;
            r.type = e->head.type;
            r.sampleTime = e->head.sampleTime;
            r.offset = e->head.sampleTime - start;
            if (e->head.type == plat::RenderEventType::MIDI) {
                r.bytes.assign(e->midi.data, e->midi.data + e->midi.length);
            } else {
                r.address = e->parameter.address;
                r.value = e->parameter.value;
                r.rampDuration = e->parameter.rampDuration;
            }
            call.events.push_back(r);
        }
        if (const plat::MusicalContextBlock* context = musicalContextBlock()) {
            // The block has places for the time signature too. It is received here and dropped, as
            // RecordedCall has no field for it.
            double numerator = 0.0;
            std::int64_t denominator = 0;
            call.hadMusicalContext = (*context)(&call.tempo, &numerator, &denominator, &call.beatPosition,
                                                &call.sampleOffsetToNextBeat, &call.measureDownbeat);
        }
        if (const plat::TransportStateBlock* transport = transportStateBlock())
            call.hadTransport = (*transport)(&call.transportFlags, &call.transportPosition, nullptr, nullptr);
        calls.push_back(std::move(call));
    }

    // Declared before busses_ because members are constructed in this order and the array takes a
    // pointer to the bus.
    plat::AudioBus bus_{plat::AudioFormat(44100.0, 2), 2};
    plat::AudioBusArray busses_{plat::AudioBusType::Output, {&bus_}};
};

}  // namespace audio_test

// Base of every audio unit in the system: what a host sees of a unit whatever it renders.
// It holds the component description and registration, the render-resource state with the
// maximum frame count, the busses, the host's musical-context, transport and MIDI-output
// blocks, the MIDI the unit is sent outside render calls, the parameter tree, the current
// preset and the base entries of the full state. Subclasses supply the render block and hook
// into allocation; they override the capability answers and the preset and state operations.
//
// Threads: configuration (allocation, formats, maximum frames, tree) happens on one thread
// while the host does not render. render() runs on the render thread and neither allocates,
// locks nor waits. Host blocks may be installed from any thread, also while rendering: a
// replaced block stays alive until the unit is destroyed, so a render call never sees it go.
#pragma once

#include "platform/audio/AudioBusArray.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/AudioUnitBlocks.h"
#include "platform/audio/AudioUnitPreset.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/ComponentDescription.h"
#include "platform/audio/MIDIEventQueue.h"
#include "platform/audio/ParameterTree.h"
#include "platform/audio/RenderEvent.h"
#include "platform/audio/RenderTimestamp.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/RenderLimits.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Outcome of a state restore; reason says in one line why a state was refused.
struct FullStateResult {
    AudioStatus status = AudioError::NoError;
    std::string reason;

    bool ok() const noexcept { return status == AudioError::NoError; }
};

class AudioUnitBase : public std::enable_shared_from_this<AudioUnitBase> {
public:
    static constexpr FrameCount kDefaultMaximumFramesToRender = 1024;
    // Per-frame buffers of the engine are sized for this many frames.
    static constexpr FrameCount kMaximumFramesLimit = kMaxRenderFrames;
    static constexpr std::size_t kScheduledMIDICapacity = 256;

    // Base entries of a full state: the component's codes, the format version, the current
    // preset's name and the parameter values.
    static constexpr std::string_view kStateTypeKey = "type";
    static constexpr std::string_view kStateSubtypeKey = "subtype";
    static constexpr std::string_view kStateManufacturerKey = "manufacturer";
    static constexpr std::string_view kStateVersionKey = "version";
    static constexpr std::string_view kStateNameKey = "name";
    static constexpr std::string_view kStateDataKey = "data";
    static constexpr std::int64_t kStateFormatVersion = 0;
    static constexpr std::string_view kUntitledPresetName = "Untitled";

    explicit AudioUnitBase(const ComponentDescription& description, std::uint32_t options = 0);
    AudioUnitBase(const AudioUnitBase&) = delete;
    AudioUnitBase& operator=(const AudioUnitBase&) = delete;
    virtual ~AudioUnitBase();

    // --- Identity -------------------------------------------------------------------------
    const ComponentDescription& componentDescription() const noexcept { return description_; }
    std::uint32_t instantiationOptions() const noexcept { return options_; }
    std::uint32_t componentVersion() const noexcept { return componentVersion_; }
    // The registry records the name and version the component was registered with.
    void setComponentRegistration(std::string name, std::uint32_t version);
    // The registered name ("Maker: Product"), or empty.
    virtual std::string componentName() const;
    // The part of the registered name after "Maker: ", or all of it when it has no such part.
    virtual std::string audioUnitName() const;
    virtual std::string audioUnitShortName() const;
    virtual std::string manufacturerName() const;

    // --- Render resources -----------------------------------------------------------------
    // Checks the busses and the channel capabilities, takes maximumFramesToRender() as the
    // limit of the render calls to come, fetches the render block and lets the subclass
    // allocate. Allocating again first deallocates. An error leaves the unit unallocated.
    AudioStatus allocateRenderResources();
    void deallocateRenderResources();
    bool renderResourcesAllocated() const noexcept { return allocated_.load(std::memory_order_acquire); }

    FrameCount maximumFramesToRender() const noexcept { return maximumFrames_.load(std::memory_order_relaxed); }
    // Takes effect at the next allocation. Refuses 0 and more than kMaximumFramesLimit
    // (InvalidPropertyValue) and keeps the count it had.
    AudioStatus setMaximumFramesToRender(FrameCount frames);
    // The limit of render calls: the allocated count while allocated, else the set one.
    FrameCount renderFrameLimit() const noexcept;

    // --- Busses ---------------------------------------------------------------------------
    virtual AudioBusArray& outputBusses() { return noOutputBusses_; }
    virtual AudioBusArray& inputBusses() { return noInputBusses_; }
    // Whether a bus may take a format: not while allocated; a valid format within the bus's
    // maximum channel count.
    virtual bool shouldChangeToFormat(const AudioFormat& format, const AudioBus& bus) const;
    // InvalidElement for a bus the unit lacks, CannotDoInCurrentContext while allocated,
    // FormatNotSupported for a format the unit does not take.
    AudioStatus setOutputBusFormat(std::uint32_t busNumber, const AudioFormat& format);

    // --- Rendering ------------------------------------------------------------------------
    // The host's render call. Refuses more frames than renderFrameLimit() (TooManyFrames) and
    // a bus the unit lacks (InvalidElement), touching nothing; then hands the call to the
    // render block, with the MIDI scheduled since the last call ahead of the host's events.
    // The first call before any allocation fetches the render block, which allocates.
    AudioStatus render(RenderActionFlags& actionFlags, const RenderTimestamp& timestamp, FrameCount frameCount,
                       std::int64_t outputBusNumber, BufferList& outputData, const RenderEvent* events = nullptr,
                       const PullInputBlock* pullInput = nullptr);

    // MIDI sent to the unit from any thread other than the render thread: each message
    // (1 to 3 bytes) reaches the first render call whose end passes its time, stamped with
    // that call's start. InvalidArgument for a bad message, CannotDoInCurrentContext when
    // kScheduledMIDICapacity messages are already waiting.
    AudioStatus scheduleMIDIEvent(EventSampleTime eventSampleTime, std::uint8_t cable,
                                  std::span<const std::uint8_t> bytes) noexcept;
    // The same as a block; it holds the unit weakly when the unit is shared-owned.
    ScheduleMIDIEventBlock scheduleMIDIEventBlock();

    // --- Host blocks ----------------------------------------------------------------------
    // An empty function removes the block. The getters are render-thread safe; null when unset.
    void setMusicalContextBlock(MusicalContextBlock block);
    void setTransportStateBlock(TransportStateBlock block);
    void setMIDIOutputEventBlock(MIDIOutputEventBlock block);
    const MusicalContextBlock* musicalContextBlock() const noexcept { return musicalContext_.get(); }
    const TransportStateBlock* transportStateBlock() const noexcept { return transportState_.get(); }
    const MIDIOutputEventBlock* midiOutputEventBlock() const noexcept { return midiOutput_.get(); }

    // --- Capabilities ---------------------------------------------------------------------
    virtual std::vector<std::string> midiOutputNames() const { return {}; }
    virtual int virtualMIDICableCount() const { return 0; }
    virtual bool supportsMPE() const { return false; }
    // True for instruments, music effects and effects.
    virtual bool isMusicDeviceOrEffect() const;
    // Pairs of input and output channel counts the unit supports, -1 meaning any; empty
    // means any format.
    virtual std::vector<std::int16_t> channelCapabilities() const { return {}; }
    bool shouldBypassEffect() const noexcept { return bypass_.load(std::memory_order_relaxed); }
    void setShouldBypassEffect(bool bypass) noexcept { bypass_.store(bypass, std::memory_order_relaxed); }

    // --- Parameters -----------------------------------------------------------------------
    const std::shared_ptr<ParameterTree>& parameterTree() const noexcept { return parameterTree_; }
    // Set while the unit is being built; not while others read it.
    void setParameterTree(std::shared_ptr<ParameterTree> tree) { parameterTree_ = std::move(tree); }

    // --- Presets --------------------------------------------------------------------------
    virtual std::optional<AudioUnitPreset> currentPreset() const;
    virtual void setCurrentPreset(std::optional<AudioUnitPreset> preset);
    virtual std::vector<AudioUnitPreset> factoryPresets() { return {}; }
    virtual std::vector<AudioUnitPreset> userPresets() { return {}; }
    virtual bool supportsUserPresets() const { return false; }

    // --- State ----------------------------------------------------------------------------
    // The base entries: type, subtype and manufacturer codes, kStateFormatVersion, the current
    // preset's name (kUntitledPresetName without one) and, under "data", every tree parameter
    // not flagged OmitFromPresets with its value, as big-endian records: scope 0, element 0,
    // count, then per parameter its address (32-bit) and value (32-bit float).
    virtual PlistDictionary fullState();
    // Checks the whole state first: codes that name another component, another format version
    // or parameter data that is not well formed refuse it (InvalidPropertyValue) and change
    // nothing. Then sets every stored parameter the tree has through the tree, so observers
    // hear each value; parameters the state lacks and values for addresses the tree lacks are
    // left alone. Missing base entries are no error.
    virtual FullStateResult setFullState(const PlistDictionary& state);
    // Whether `state` is a whole full state of a component of `description` (without one: of
    // any component), as a preset file must be: the three codes, the format version and well
    // formed parameter data, each present and right. Applies nothing.
    static FullStateResult checkCompleteFullState(const PlistDictionary& state, const ComponentDescription* description);
    // One stored parameter value of a full state's parameter data.
    struct StoredParameterValue {
        std::uint32_t address;
        float value;
    };
    // What setFullState would set through the tree, in its order, without setting anything: the
    // stored values of a state that a unit of `description` takes (empty with the refusal when
    // it refuses the state).
    static FullStateResult storedParameterValues(const PlistDictionary& state, const ComponentDescription& description,
                                                 std::vector<StoredParameterValue>& values);
    virtual PlistDictionary fullStateForDocument() { return fullState(); }
    virtual FullStateResult setFullStateForDocument(const PlistDictionary& state) { return setFullState(state); }

protected:
    // The unit's render block; fetched at allocation (and by a render call before any).
    // The base has none, and renders refuse with Uninitialized.
    virtual RenderBlock internalRenderBlock() { return {}; }
    // Subclass allocation, after the base checks; an error leaves the unit unallocated.
    virtual AudioStatus onAllocateRenderResources() { return AudioError::NoError; }
    virtual void onDeallocateRenderResources() {}

private:
    // A host block that can be replaced while the render thread calls it: replaced blocks
    // are kept, never destroyed under a caller.
    template <class Block>
    class BlockSlot {
    public:
        void set(Block block);
        const Block* get() const noexcept { return current_.load(std::memory_order_acquire); }

    private:
        std::atomic<const Block*> current_{nullptr};
        std::mutex mutex_;
        std::vector<std::unique_ptr<const Block>> kept_;
    };

    const RenderEvent* takeScheduledMIDI(const RenderTimestamp& timestamp, FrameCount frameCount,
                                         const RenderEvent* hostEvents) noexcept;

    const ComponentDescription description_;
    const std::uint32_t options_;
    std::string componentName_;
    std::uint32_t componentVersion_ = 0;

    std::atomic<bool> allocated_{false};
    std::atomic<FrameCount> maximumFrames_{kDefaultMaximumFramesToRender};
    FrameCount allocatedMaximumFrames_ = 0;
    RenderBlock renderBlock_;

    AudioBusArray noOutputBusses_{AudioBusType::Output, {}};
    AudioBusArray noInputBusses_{AudioBusType::Input, {}};

    MIDIEventQueue scheduledMIDI_{kScheduledMIDICapacity};
    // Render thread only: messages taken from the queue whose time has not come, and the
    // events built for the current call.
    std::vector<MIDIEventQueue::Message> pendingMIDI_;
    std::size_t pendingMIDICount_ = 0;
    std::vector<RenderEvent> scheduledEvents_;

    BlockSlot<MusicalContextBlock> musicalContext_;
    BlockSlot<TransportStateBlock> transportState_;
    BlockSlot<MIDIOutputEventBlock> midiOutput_;

    std::atomic<bool> bypass_{false};
    std::shared_ptr<ParameterTree> parameterTree_;

    mutable std::mutex presetMutex_;
    std::optional<AudioUnitPreset> currentPreset_;
};

}  // namespace plat

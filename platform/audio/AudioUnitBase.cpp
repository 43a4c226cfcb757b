/*
 * Carries the behaviour audio units share: allocation, rendering, MIDI scheduling and saved state.
 * Allocation checks the bus formats, then fixes the frame limit and the block that render calls.
 * Scheduled MIDI enters a queue, which render drains into a linked list placed ahead of the host's
 * events. Saved state is a dictionary whose parameter values are packed as big-endian records; one
 * checking function stands behind applying a state, extracting its values and testing it for
 * completeness, so all three refuse the same malformed entries.
 */
#include "platform/audio/AudioUnitBase.h"

#include "platform/runtime/Diagnostics.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace plat {

namespace {

constexpr std::uint32_t kGlobalScope = 0;
constexpr std::size_t kRecordHeaderBytes = 12;  // scope, element, count
constexpr std::size_t kRecordEntryBytes = 8;    // address, value

// The byte order is fixed whatever the machine's: 0x01020304 is stored as 01 02 03 04.
void appendBigEndian(PlistData& data, std::uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(word >> shift));
}

// Does no bounds check; the caller must know that four bytes exist at offset.
std::uint32_t readBigEndian(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (std::uint32_t{bytes[offset]} << 24) | (std::uint32_t{bytes[offset + 1]} << 16) |
           (std::uint32_t{bytes[offset + 2]} << 8) | std::uint32_t{bytes[offset + 3]};
}

using StoredValue = AudioUnitBase::StoredParameterValue;

// Reads every record of the parameter data; values of other scopes or elements, and values that
// are not finite (with a diagnostic), are skipped. A record that breaks the layout refuses the data.
FullStateResult parseParameterData(std::span<const std::uint8_t> data, std::vector<StoredValue>& values) {
    auto refuse = [](std::string reason) {
        return FullStateResult{AudioError::InvalidPropertyValue, std::move(reason)};
    };
    // Empty data holds no records and is accepted, which is what fullState writes when there is
    // nothing to store.
    std::size_t offset = 0;
    while (offset < data.size()) {
        // offset does not pass the size, so the subtraction cannot wrap.
        if (data.size() - offset < kRecordHeaderBytes)
            return refuse("parameter data ends inside a record header at byte " + std::to_string(offset));
        const std::uint32_t scope = readBigEndian(data, offset);
        const std::uint32_t element = readBigEndian(data, offset + 4);
        const std::uint32_t count = readBigEndian(data, offset + 8);
        offset += kRecordHeaderBytes;
        // Dividing the bytes left avoids multiplying an untested count. With 20 bytes left two
        // values fit, so a count of 3 is refused.
        if (count > (data.size() - offset) / kRecordEntryBytes)
            return refuse("parameter data record of " + std::to_string(count) + " values runs past the end");
        for (std::uint32_t i = 0; i < count; ++i, offset += kRecordEntryBytes) {
            const std::uint32_t address = readBigEndian(data, offset);
            const float value = std::bit_cast<float>(readBigEndian(data, offset + 4));
            // Skipped values still advance offset through the loop header, so the next record is
            // found at its proper place.
            if (scope != kGlobalScope || element != 0) continue;
            // One bad value costs that parameter, not the whole state.
            if (!std::isfinite(value)) {
                diag("[AU] full state: value for parameter %u is not finite; skipped\n", address);
                continue;
            }
            // Repeated addresses are kept in order, so when setFullState applies them the last one
            // wins.
            values.push_back({address, value});
        }
    }
    return {};
}

}  // namespace

// Blocks that are replaced or cleared stay in kept_, so a pointer loaded from current_ earlier
// still refers to a live block. The cost is that each set of a non-empty block adds one to the
// list. The mutex keeps setters from changing kept_ at the same time.
template <class Block>
void AudioUnitBase::BlockSlot<Block>::set(Block block) {
    std::lock_guard lock(mutex_);
    // An empty block is published as null, so a reader has just the pointer to test.
    if (!block) {
        current_.store(nullptr, std::memory_order_release);
        return;
    }
    auto kept = std::make_unique<const Block>(std::move(block));
    // The block is complete before its address is released, so a thread that loads the pointer
    // with acquire sees it whole.
    current_.store(kept.get(), std::memory_order_release);
    kept_.push_back(std::move(kept));
}

// Both MIDI buffers get their full size here, so takeScheduledMIDI does not allocate while
// rendering. Equal sizes give every pending message an event slot.
AudioUnitBase::AudioUnitBase(const ComponentDescription& description, std::uint32_t options)
    : description_(description),
      options_(options),
      pendingMIDI_(kScheduledMIDICapacity),
      scheduledEvents_(kScheduledMIDICapacity) {}

AudioUnitBase::~AudioUnitBase() = default;

void AudioUnitBase::setComponentRegistration(std::string name, std::uint32_t version) {
    componentName_ = std::move(name);
    componentVersion_ = version;
}

std::string AudioUnitBase::componentName() const { return componentName_; }

// The text after the first ": ", so "Maker: Echo" gives "Echo"; without a separator it is the
// whole name.
std::string AudioUnitBase::audioUnitName() const {
    const std::size_t colon = componentName_.find(": ");
    return colon == std::string::npos ? componentName_ : componentName_.substr(colon + 2);
}

std::string AudioUnitBase::audioUnitShortName() const { return audioUnitName(); }

// The text before the first ": ", or an empty string when there is no separator, where
// audioUnitName returns the whole name.
std::string AudioUnitBase::manufacturerName() const {
    const std::size_t colon = componentName_.find(": ");
    return colon == std::string::npos ? std::string() : componentName_.substr(0, colon);
}

// A unit that is already allocated is released first, so calling this again starts afresh. The
// format checks all come before the subclass hook runs.
AudioStatus AudioUnitBase::allocateRenderResources() {
    if (renderResourcesAllocated()) deallocateRenderResources();
    for (const AudioBus* bus : outputBusses())
        if (!bus->format().isValid()) return AudioError::FormatNotSupported;
    for (const AudioBus* bus : inputBusses())
        if (!bus->format().isValid()) return AudioError::FormatNotSupported;

    // The list is read in pairs, and only the second number of each is compared, with the channel
    // count of output bus 0; a negative one matches any count. With {1, 2, 2, 2} a mono output is
    // refused. An empty list sets no limit.
    const std::vector<std::int16_t> capabilities = channelCapabilities();
    if (!capabilities.empty() && !outputBusses().empty()) {
        const auto channels = static_cast<std::int64_t>(outputBusses()[0]->format().channelCount());
        bool supported = false;
        for (std::size_t i = 0; i + 1 < capabilities.size(); i += 2)
            supported = supported || capabilities[i + 1] < 0 || capabilities[i + 1] == channels;
        if (!supported) return AudioError::FormatNotSupported;
    }

    // A copy, so that a later setMaximumFramesToRender does not move the limit under resources
    // already sized for this one.
    allocatedMaximumFrames_ = maximumFramesToRender();
    renderBlock_ = internalRenderBlock();
    // If the hook fails, the flag stays false and deallocateRenderResources returns early, so the
    // hook itself must release what it took.
    if (const AudioStatus status = onAllocateRenderResources(); status != AudioError::NoError) return status;
    allocated_.store(true, std::memory_order_release);
    return AudioError::NoError;
}

// Does nothing when not allocated, so repeated calls are harmless. The flag drops before the hook
// runs, so the hook already sees the unit as unallocated.
void AudioUnitBase::deallocateRenderResources() {
    if (!renderResourcesAllocated()) return;
    allocated_.store(false, std::memory_order_release);
    onDeallocateRenderResources();
}

// Accepted while allocated too, but renderFrameLimit keeps using the allocated limit until the
// next allocation.
AudioStatus AudioUnitBase::setMaximumFramesToRender(FrameCount frames) {
    if (frames == 0 || frames > kMaximumFramesLimit) return AudioError::InvalidPropertyValue;
    maximumFrames_.store(frames, std::memory_order_relaxed);
    return AudioError::NoError;
}

FrameCount AudioUnitBase::renderFrameLimit() const noexcept {
    return renderResourcesAllocated() ? allocatedMaximumFrames_ : maximumFramesToRender();
}

bool AudioUnitBase::shouldChangeToFormat(const AudioFormat& format, const AudioBus& bus) const {
    return !renderResourcesAllocated() && format.isValid() && format.channelCount() <= bus.maximumChannelCount();
}

AudioStatus AudioUnitBase::setOutputBusFormat(std::uint32_t busNumber, const AudioFormat& format) {
    AudioBus* bus = outputBusses()[busNumber];
    if (!bus) return AudioError::InvalidElement;
    // shouldChangeToFormat also refuses while allocated; testing it here first gives the caller
    // the more exact status.
    if (renderResourcesAllocated()) return AudioError::CannotDoInCurrentContext;
    if (!shouldChangeToFormat(format, *bus)) return AudioError::FormatNotSupported;
    return bus->setFormat(format);
}

// The checks come before the scheduled MIDI is taken, so a refused call leaves those events for a
// later render.
AudioStatus AudioUnitBase::render(RenderActionFlags& actionFlags, const RenderTimestamp& timestamp,
                                  FrameCount frameCount, std::int64_t outputBusNumber, BufferList& outputData,
                                  const RenderEvent* events, const PullInputBlock* pullInput) {
    if (frameCount > renderFrameLimit()) return AudioError::TooManyFrames;
    const std::uint32_t busCount = outputBusses().count();
    // A unit without output busses accepts any number that is not negative.
    if (outputBusNumber < 0 || (busCount > 0 && outputBusNumber >= static_cast<std::int64_t>(busCount)))
        return AudioError::InvalidElement;
    // Rendering before allocation is possible: the block is fetched on first use, and the frame
    // limit is then the current maximum.
    if (!renderBlock_) renderBlock_ = internalRenderBlock();
    if (!renderBlock_) return AudioError::Uninitialized;
    const RenderEvent* head = takeScheduledMIDI(timestamp, frameCount, events);
    return renderBlock_(actionFlags, timestamp, frameCount, outputBusNumber, outputData, head, pullInput);
}

// Moves queued messages into pendingMIDI_, turns the due ones into events and keeps the rest for
// later calls. The events live in scheduledEvents_, which the next call overwrites, so the
// returned list is good for one render only.
const RenderEvent* AudioUnitBase::takeScheduledMIDI(const RenderTimestamp& timestamp, FrameCount frameCount,
                                                    const RenderEvent* hostEvents) noexcept {
    MIDIEventQueue::Message message;
    // When pendingMIDI_ is full, further messages stay in the queue until a later call has made
    // room.
    while (pendingMIDICount_ < pendingMIDI_.size() && scheduledMIDI_.pop(message))
        pendingMIDI_[pendingMIDICount_++] = message;
    if (pendingMIDICount_ == 0) return hostEvents;

    // Converting NaN or a value outside the range to an integer is undefined. The bound of 9.0e18
    // also lies far enough below 2^63 that adding frameCount cannot overflow.
    const double t = timestamp.sampleTime;
    // a sample time beyond the 64-bit range only places events; read it as 0
    const EventSampleTime start = std::isfinite(t) && std::fabs(t) < 9.0e18 ? static_cast<EventSampleTime>(t) : 0;
    const EventSampleTime end = start + static_cast<EventSampleTime>(frameCount);
    std::size_t used = 0;
    std::size_t waiting = 0;
    for (std::size_t i = 0; i < pendingMIDICount_; ++i) {
        const MIDIEventQueue::Message& m = pendingMIDI_[i];
        // From 1000 with 512 frames, end is 1512: an event at 1511 or one already late is due,
        // while one at 1512 waits.
        if (m.sampleTime != kEventSampleTimeImmediate && m.sampleTime >= end) {
            // Compacts in place: waiting is at most i, so nothing unread is overwritten and the
            // waiting messages keep their order.
            pendingMIDI_[waiting++] = m;
            continue;
        }
        MIDIEvent& e = scheduledEvents_[used++].midi;
        e.sampleTime = start;
        e.type = RenderEventType::MIDI;
        e.cable = m.cable;
        e.length = m.length;
        std::memcpy(e.data, m.bytes.data(), MIDIEvent::kMaxBytes);
    }
    pendingMIDICount_ = waiting;
    if (used == 0) return hostEvents;
    // The last event links to the host's list, which may be null, so the renderer walks a single
    // chain.
    for (std::size_t i = 0; i < used; ++i)
        scheduledEvents_[i].midi.next = i + 1 < used ? &scheduledEvents_[i + 1] : hostEvents;
    return &scheduledEvents_[0];
}

// A full queue gives CannotDoInCurrentContext and the message is not stored.
AudioStatus AudioUnitBase::scheduleMIDIEvent(EventSampleTime eventSampleTime, std::uint8_t cable,
                                             std::span<const std::uint8_t> bytes) noexcept {
    if (bytes.empty() || bytes.size() > MIDIEventQueue::Message::kMaxBytes) return AudioError::InvalidArgument;
    MIDIEventQueue::Message message;
    message.sampleTime = eventSampleTime;
    message.cable = cable;
    message.length = static_cast<std::uint8_t>(bytes.size());
    std::memcpy(message.bytes.data(), bytes.data(), bytes.size());
    return scheduledMIDI_.push(message) ? AudioError::NoError : AudioError::CannotDoInCurrentContext;
}

ScheduleMIDIEventBlock AudioUnitBase::scheduleMIDIEventBlock() {
    auto deliver = [](AudioUnitBase& unit, EventSampleTime time, std::uint8_t cable, std::int64_t length,
                      const std::uint8_t* bytes) {
        // The signed length is tested before it becomes a size, since a negative one would turn
        // into a huge span.
        if (!bytes || length <= 0 || length > static_cast<std::int64_t>(MIDIEventQueue::Message::kMaxBytes))
            return AudioError::InvalidArgument;
        return unit.scheduleMIDIEvent(time, cable, std::span(bytes, static_cast<std::size_t>(length)));
    };
    // A unit held by a shared_ptr is captured weakly, so the block may outlive it and then returns
    // Uninitialized. Otherwise, as when called from a constructor, the block holds a bare pointer
    // and must not be used after the unit is gone.
    if (std::weak_ptr<AudioUnitBase> weak = weak_from_this(); !weak.expired()) {
        return
            [weak, deliver](EventSampleTime time, std::uint8_t cable, std::int64_t length, const std::uint8_t* bytes) {
                // The locked pointer keeps the unit alive until the call returns.
                const auto unit = weak.lock();
                return unit ? deliver(*unit, time, cable, length, bytes) : AudioError::Uninitialized;
            };
    }
    return [this, deliver](EventSampleTime time, std::uint8_t cable, std::int64_t length, const std::uint8_t* bytes) {
        return deliver(*this, time, cable, length, bytes);
    };
}

void AudioUnitBase::setMusicalContextBlock(MusicalContextBlock block) { musicalContext_.set(std::move(block)); }
void AudioUnitBase::setTransportStateBlock(TransportStateBlock block) { transportState_.set(std::move(block)); }
void AudioUnitBase::setMIDIOutputEventBlock(MIDIOutputEventBlock block) { midiOutput_.set(std::move(block)); }

bool AudioUnitBase::isMusicDeviceOrEffect() const {
    const FourCharCode type = description_.type;
    return type == ComponentType::MusicDevice || type == ComponentType::MusicEffect || type == ComponentType::Effect;
}

// Returns a copy made under the lock, so the caller's preset is unaffected by a later change.
std::optional<AudioUnitPreset> AudioUnitBase::currentPreset() const {
    std::lock_guard lock(presetMutex_);
    return currentPreset_;
}

void AudioUnitBase::setCurrentPreset(std::optional<AudioUnitPreset> preset) {
    std::lock_guard lock(presetMutex_);
    currentPreset_ = std::move(preset);
}

PlistDictionary AudioUnitBase::fullState() {
    PlistData data;
    if (parameterTree_) {
        std::vector<const Parameter*> stored;
        // A record holds 32-bit addresses, so a parameter whose address is larger is left out
        // rather than stored truncated.
        for (const Parameter* p : parameterTree_->allParameters())
            if (!(p->flags() & ParameterFlag::OmitFromPresets) &&
                p->address() <= std::numeric_limits<std::uint32_t>::max())
                stored.push_back(p);
        if (!stored.empty()) {
            // One record holds everything: three parameters take 12 + 3 * 8 = 36 bytes.
            data.reserve(kRecordHeaderBytes + stored.size() * kRecordEntryBytes);
            appendBigEndian(data, kGlobalScope);
            appendBigEndian(data, 0);
            appendBigEndian(data, static_cast<std::uint32_t>(stored.size()));
            for (const Parameter* p : stored) {
                appendBigEndian(data, static_cast<std::uint32_t>(p->address()));
                // The float's bit pattern is stored, so the value comes back exactly.
                appendBigEndian(data, std::bit_cast<std::uint32_t>(p->value()));
            }
        }
    }
    const std::optional<AudioUnitPreset> preset = currentPreset();

    PlistDictionary state;
    state.set(kStateDataKey, std::move(data));
    state.set(kStateManufacturerKey, description_.manufacturer);
    state.set(kStateNameKey, preset ? preset->name : std::string(kUntitledPresetName));
    state.set(kStateSubtypeKey, description_.subtype);
    state.set(kStateTypeKey, description_.type);
    state.set(kStateVersionKey, kStateFormatVersion);
    return state;
}

namespace {

// A value as a refusal shows it: at most 60 bytes, cut on a character boundary, so a huge wrong
// value does not become a huge message.
std::string shortDescription(const PlistValue& value) {
    constexpr std::size_t kLongest = 60;
    std::string text = value.description();
    if (text.size() <= kLongest) return text;
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character starts at
    // byte 59, byte 60 is a continuation, so the cut moves back to 59 and the character is dropped
    // whole.
    std::size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
    return text + "...";
}

}  // namespace

namespace {

// The checks of a full state; `complete`: every base entry must be there.
FullStateResult checkFullState(const PlistDictionary& state, const ComponentDescription* description, bool complete,
                               std::vector<StoredValue>& values) {
    // Entries that are present are checked in either mode; complete only decides whether a missing
    // one is refused.
    auto refuse = [](std::string reason) {
        return FullStateResult{AudioError::InvalidPropertyValue, std::move(reason)};
    };
    // Without a description the zeros are not compared, and each code present just has to be an
    // integer.
    const std::pair<std::string_view, FourCharCode> codes[] = {
        {AudioUnitBase::kStateTypeKey, description ? description->type : 0},
        {AudioUnitBase::kStateSubtypeKey, description ? description->subtype : 0},
        {AudioUnitBase::kStateManufacturerKey, description ? description->manufacturer : 0}};
    for (const auto& [key, expected] : codes) {
        const PlistValue* entry = state.find(key);
        if (!entry) {
            if (complete) return refuse("full state has no " + std::string(key));
            continue;
        }
        const std::optional<std::int64_t> code = entry->asInteger();
        if (description && (!code || *code != static_cast<std::int64_t>(expected)))
            return refuse("full state " + std::string(key) + " " + shortDescription(*entry) + " is not '" +
                          fourCharCodeString(expected) + "'");
        if (!code) return refuse("full state " + std::string(key) + " " + shortDescription(*entry) + " is no code");
    }
    if (const PlistValue* version = state.find(AudioUnitBase::kStateVersionKey)) {
        // An entry that is not an integer yields an empty optional, which differs from the version
        // and is refused as well.
        if (version->asInteger() != AudioUnitBase::kStateFormatVersion)
            return refuse("full state version " + shortDescription(*version) + " is not " +
                          std::to_string(AudioUnitBase::kStateFormatVersion));
    } else if (complete) {
        return refuse("full state has no version");
    }
    if (const PlistValue* data = state.find(AudioUnitBase::kStateDataKey)) {
        const auto bytes = data->asData();
        if (!bytes) return refuse("full state data is " + shortDescription(*data) + ", not data");
        // A refusal partway through may leave earlier values in the vector, so callers must not
        // use it unless the result is ok.
        if (FullStateResult parsed = parseParameterData(*bytes, values); !parsed.ok()) return parsed;
    } else if (complete) {
        return refuse("full state has no parameter data");
    }
    return {};
}

}  // namespace

// The values are read only to test the layout and are then discarded.
FullStateResult AudioUnitBase::checkCompleteFullState(const PlistDictionary& state, const ComponentDescription* description) {
    std::vector<StoredValue> values;
    return checkFullState(state, description, true, values);
}

FullStateResult AudioUnitBase::storedParameterValues(const PlistDictionary& state, const ComponentDescription& description,
                                                     std::vector<StoredParameterValue>& values) {
    values.clear();
    FullStateResult checked = checkFullState(state, &description, false, values);
    // Clears what was read before a refusal, so the caller gets all the usable values or none.
    if (!checked.ok()) values.clear();
    return checked;
}

// The whole state is checked before the first setValue, so a refused one changes no parameter.
// Missing entries are allowed, unknown addresses are ignored, and parameters the state does not
// mention keep their values. The current preset is not touched here.
FullStateResult AudioUnitBase::setFullState(const PlistDictionary& state) {
    std::vector<StoredValue> values;
    if (FullStateResult checked = checkFullState(state, &description_, false, values); !checked.ok()) return checked;
    // A unit without parameters still refuses a malformed state, because the check has already
    // run.
    if (!parameterTree_) return {};
    for (const StoredValue& v : values)
        if (Parameter* p = parameterTree_->parameterWithAddress(v.address)) p->setValue(v.value);
    return {};
}

}  // namespace plat

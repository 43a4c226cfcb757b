/*
 * Plays the host's part for one audio unit. prepare installs callbacks and allocates the unit, the
 * schedule calls fill a time-ordered list of pending events, and render links the events due in
 * the call, fixes the transport state for it and calls the unit. During that call the unit can
 * come back through answerMusicalContext and receiveMIDI. Timeline, transport and pending list
 * move on after a successful call and stay put after a failed one. Nothing here locks, so
 * scheduling, transport changes and rendering belong on one thread.
 */
#include "platform/audio/OfflineHost.h"

#include "platform/runtime/DenormalGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace plat {

namespace {

constexpr ChannelCount kMaxChannels = 64;

}  // namespace

OfflineHost::OfflineHost(std::shared_ptr<AudioUnitBase> unit) : OfflineHost(std::move(unit), Config{}) {}

// output_ is built over the memory of bufferRecords_, so that vector must be initialised first and
// never resized afterwards. The channel count is capped here just to bound the records; prepare
// refuses a larger one.
OfflineHost::OfflineHost(std::shared_ptr<AudioUnitBase> unit, Config config)
    : unit_(std::move(unit)),
      config_(config),
      bufferRecords_(std::min(config.channels, kMaxChannels)),
      output_(bufferRecords_.data(), static_cast<std::uint32_t>(bufferRecords_.size()),
              static_cast<std::uint32_t>(bufferRecords_.size())),
      playing_(config.playing),
      tempo_(config.tempo) {}

// The installed blocks capture this host, and the shared unit may outlive it, so they are taken
// out first. A unit whose allocation here did not succeed is not deallocated.
OfflineHost::~OfflineHost() {
    if (!unit_ || !prepared_) return;
    if (config_.provideMusicalContext) unit_->setMusicalContextBlock({});
    if (config_.provideTransportState) unit_->setTransportStateBlock({});
    if (config_.collectMIDIOutput) unit_->setMIDIOutputEventBlock({});
    if (allocatedByHost_) unit_->deallocateRenderResources();
}

AudioStatus OfflineHost::prepare() {
    const auto positive = [](double x) { return std::isfinite(x) && x > 0.0; };
    if (!unit_ || !positive(config_.sampleRate) || !positive(config_.tempo) ||
        !positive(config_.timeSignatureNumerator) || config_.timeSignatureDenominator <= 0 || config_.channels == 0 ||
        config_.channels > kMaxChannels)
        return AudioError::InvalidArgument;
    if (unit_->setMaximumFramesToRender(config_.maximumFrames) != AudioError::NoError)
        return AudioError::InvalidArgument;
    const AudioFormat format(config_.sampleRate, config_.channels);
    // A unit that already has the format keeps its allocation at this point. Otherwise it is
    // deallocated before the change, and stays so if the new format is refused.
    if (const AudioBus* bus = unit_->outputBusses()[0]; bus && bus->format() != format) {
        unit_->deallocateRenderResources();
        if (const AudioStatus status = unit_->setOutputBusFormat(0, format); status != AudioError::NoError)
            return status;
    }

    // Each channel gets room for the largest call render accepts, so the pointers handed out there
    // cover any frame count it lets through.
    channelMemory_.assign(config_.channels, std::vector<float>(config_.maximumFrames, 0.0f));
    midiOutput_.reserve(config_.midiOutputCapacity);

    if (config_.provideMusicalContext)
        unit_->setMusicalContextBlock([this](double* tempo, double* numerator, std::int64_t* denominator,
                                             double* beatPosition, std::int64_t* sampleOffsetToNextBeat,
                                             double* measureDownbeat) {
            return answerMusicalContext(tempo, numerator, denominator, beatPosition, sampleOffsetToNextBeat,
                                        measureDownbeat);
        });
    if (config_.provideTransportState)
        unit_->setTransportStateBlock(
            [this](HostTransportFlags* flags, double* position, double* cycleStart, double* cycleEnd) {
                // Answers come from the values render fixed before calling the unit, so repeated
                // queries within one call agree. The cycle is reported as 0 to 0.
                if (flags) *flags = callFlags_;
                if (position) *position = callTransportPosition_;
                if (cycleStart) *cycleStart = 0.0;
                if (cycleEnd) *cycleEnd = 0.0;
                return true;
            });
    if (config_.collectMIDIOutput)
        unit_->setMIDIOutputEventBlock(
            [this](EventSampleTime sampleTime, std::uint8_t cable, std::int64_t length, const std::uint8_t* bytes) {
                return receiveMIDI(sampleTime, cable, length, bytes);
            });
    // Set before allocating, so that the destructor removes the blocks even when allocation fails.
    prepared_ = true;

    // Allocating again also applies our frame count to a unit someone else allocated.
    if (const AudioStatus status = unit_->allocateRenderResources(); status != AudioError::NoError) return status;
    allocatedByHost_ = true;
    return AudioError::NoError;
}

bool OfflineHost::scheduleMIDI(EventSampleTime sampleTime, std::span<const std::uint8_t> bytes, std::uint8_t cable) {
    if (bytes.empty() || bytes.size() > MIDIEvent::kMaxBytes) return false;
    RenderEvent event{};
    event.midi.type = RenderEventType::MIDI;
    event.midi.cable = cable;
    event.midi.length = static_cast<std::uint16_t>(bytes.size());
    std::memcpy(event.midi.data, bytes.data(), bytes.size());
    addPending(sampleTime, event);
    return true;
}

bool OfflineHost::scheduleMIDI(EventSampleTime sampleTime, std::initializer_list<std::uint8_t> bytes,
                               std::uint8_t cable) {
    return scheduleMIDI(sampleTime, std::span(bytes.begin(), bytes.size()), cable);
}

void OfflineHost::scheduleParameter(EventSampleTime sampleTime, ParameterAddress address, ParameterValue value,
                                    FrameCount rampDuration) {
    RenderEvent event{};
    // A duration of 0 makes a plain parameter event, which jumps to the value; a longer one makes
    // a ramp.
    event.parameter.type = rampDuration > 0 ? RenderEventType::ParameterRamp : RenderEventType::Parameter;
    event.parameter.rampDuration = rampDuration;
    event.parameter.address = address;
    event.parameter.value = value;
    addPending(sampleTime, event);
}

void OfflineHost::addPending(EventSampleTime sampleTime, const RenderEvent& event) {
    // upper_bound places the event behind those with the same time, which keeps their order of
    // adding. With pending times 0, 64, 64, 128, a new 64 goes in at index 3.
    const auto at = std::upper_bound(pending_.begin(), pending_.end(), sampleTime,
                                     [](EventSampleTime t, const PendingEvent& e) { return t < e.sampleTime; });
    pending_.insert(at, PendingEvent{sampleTime, event});
    // a call's event list is made without allocating, as a host's render thread must
    callEvents_.reserve(pending_.size());
}

AudioStatus OfflineHost::render(FrameCount frames) {
    if (!prepared_) return AudioError::Uninitialized;
    if (frames > config_.maximumFrames) return AudioError::TooManyFrames;
    // Denormal arithmetic in decaying tails would cost the call many times its normal time.
    const DenormalGuard denormals;

    const EventSampleTime start = sampleTime_;
    std::size_t taken = 0;
    // The window excludes its end: a call of 256 frames from 512 takes events up to 767, and one
    // at 768 waits for the next call.
    const RenderEvent* events = buildCallEvents(start, start + static_cast<EventSampleTime>(frames), taken);

    callFlags_ =
        (playing_ ? HostTransport::Moving : 0u) | (transportChanged_ ? HostTransport::Changed : 0u) | extraFlags_;
    callTransportPosition_ = transportPosition_;
    // The records are rewritten for each call, since the byte size follows the frame count and the
    // unit may have pointed them at its own memory during the last one.
    for (ChannelCount c = 0; c < config_.channels; ++c)
        bufferRecords_[c] = {1, frames * kBytesPerSample,
                             config_.provideOutputMemory ? channelMemory_[c].data() : nullptr};

    RenderActionFlags actionFlags = 0;
    const RenderTimestamp timestamp = RenderTimestamp::atSample(static_cast<double>(start));
    const AudioStatus status = unit_->render(actionFlags, timestamp, frames, 0, output_, events, nullptr);
    // Returning before any of the updates below keeps the events and the changed flag, so the same
    // call can be tried again.
    if (status != AudioError::NoError) return status;

    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    transportChanged_ = false;
    lastFrames_ = frames;
    sampleTime_ += frames;
    if (playing_) transportPosition_ += frames;
    return AudioError::NoError;
}

// Rendering 1000 frames in blocks of 512 makes calls of 512 and 488. An error stops the loop, but
// the blocks already rendered stay on the timeline. A block size of 0 is refused because the loop
// would never advance.
AudioStatus OfflineHost::renderFrames(std::uint64_t frames, FrameCount blockSize, const BlockConsumer& consume) {
    if (blockSize == 0) return AudioError::InvalidArgument;
    while (frames > 0) {
        const auto n = static_cast<FrameCount>(std::min<std::uint64_t>(frames, blockSize));
        const EventSampleTime start = sampleTime_;
        if (const AudioStatus status = render(n); status != AudioError::NoError) return status;
        if (consume) consume(output_, n, start);
        frames -= n;
    }
    return AudioError::NoError;
}

// Copies the due events into callEvents_ and chains them through their next pointers; the caller
// removes them from pending_ once the unit has succeeded. Returns null with taken at 0 when
// nothing is due.
const RenderEvent* OfflineHost::buildCallEvents(EventSampleTime start, EventSampleTime end, std::size_t& taken) {
    taken = 0;
    while (taken < pending_.size() && pending_[taken].sampleTime < end) ++taken;
    if (taken == 0) return nullptr;
    // The full size is set before linking, because growing the vector later could move the events
    // and leave next pointers dangling.
    callEvents_.resize(taken);
    for (std::size_t i = 0; i < taken; ++i) {
        RenderEvent& e = callEvents_[i];
        e = pending_[i].event;
        // A late event is moved up to the call's start: one for sample 100 in a call from 512 is
        // delivered at 512.
        e.head.sampleTime = std::max(pending_[i].sampleTime, start);
        e.head.next = i + 1 < taken ? &callEvents_[i + 1] : nullptr;
    }
    return callEvents_.data();
}

void OfflineHost::setPlaying(bool playing) {
    // Setting the same state again raises no changed flag, whereas locate raises it even for an
    // unchanged position.
    if (playing == playing_) return;
    playing_ = playing;
    transportChanged_ = true;
}

bool OfflineHost::setTempo(double beatsPerMinute) noexcept {
    if (!std::isfinite(beatsPerMinute) || beatsPerMinute <= 0.0) return false;
    tempo_ = beatsPerMinute;
    return true;
}

void OfflineHost::locate(double samplePosition) {
    // A negative or non-finite position becomes 0.
    transportPosition_ = std::isfinite(samplePosition) && samplePosition > 0.0 ? samplePosition : 0.0;
    transportChanged_ = true;
}

// Derives the beat from the call's transport position and the current tempo. At 44100 Hz and 120
// bpm a beat is 22050 samples, so position 33075 is beat 1.5, with 11025 samples to the next beat;
// exactly on a beat that offset is 0. No tempo history is kept: at 60 bpm the same position is
// beat 0.75. In 6/8 a measure is 3 beats, so beat 7.5 has its downbeat at 6.
bool OfflineHost::answerMusicalContext(double* tempo, double* numerator, std::int64_t* denominator,
                                       double* beatPosition, std::int64_t* sampleOffsetToNextBeat,
                                       double* measureDownbeat) const {
    const double samplesPerBeat = config_.sampleRate * 60.0 / tempo_;
    const double beat = callTransportPosition_ / samplesPerBeat;
    // a measure counts numerator notes of 1/denominator, in quarter-note beats
    const double beatsPerMeasure =
        config_.timeSignatureNumerator * 4.0 / static_cast<double>(config_.timeSignatureDenominator);
    if (tempo) *tempo = tempo_;
    if (numerator) *numerator = config_.timeSignatureNumerator;
    if (denominator) *denominator = config_.timeSignatureDenominator;
    if (beatPosition) *beatPosition = beat;
    if (sampleOffsetToNextBeat)
        *sampleOffsetToNextBeat = static_cast<std::int64_t>(std::llround((std::ceil(beat) - beat) * samplesPerBeat));
    if (measureDownbeat) *measureDownbeat = std::floor(beat / beatsPerMeasure) * beatsPerMeasure;
    return true;
}

AudioStatus OfflineHost::receiveMIDI(EventSampleTime sampleTime, std::uint8_t cable, std::int64_t length,
                                     const std::uint8_t* bytes) {
    if (!bytes || length <= 0) return AudioError::InvalidArgument;
    // A message that is too long or finds the store full is counted, yet the unit is told NoError.
    // This test must come before the copy below, which relies on the length fitting bytes.
    if (length > static_cast<std::int64_t>(MIDIOutput::kMaxBytes) || midiOutput_.size() >= config_.midiOutputCapacity) {
        ++droppedMIDI_;
        return AudioError::NoError;
    }
    MIDIOutput m;
    m.immediate = sampleTime == kEventSampleTimeImmediate;
    // sampleTime_ is still the start of the running call here, because render advances it after
    // the unit returns.
    m.sampleTime = m.immediate ? sampleTime_ : sampleTime;
    m.cable = cable;
    m.length = static_cast<std::uint8_t>(length);
    std::memcpy(m.bytes.data(), bytes, static_cast<std::size_t>(length));
    midiOutput_.push_back(m);
    return AudioError::NoError;
}

}  // namespace plat

// The product unit's render block: host tempo and transport, play-state and timeline reports,
// one kernel pass over the whole buffer, then the MIDI output generator.
#include "audiounit/TZ1Unit.h"

#include "engine/core/QXDSPInstrument.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/voice/QXTessarynVoice.h"
#include "platform/dsp/VectorOps.h"
#include "platform/runtime/DenormalGuard.h"

#include <algorithm>
#include <cstring>

plat::RenderBlock TZ1Unit::internalRenderBlock() {
    adoptOwnerForQueuedWork();
    // The unit owns the block (through its base): a plain pointer back is enough.
    return [this](plat::RenderActionFlags&, const plat::RenderTimestamp& timestamp, plat::FrameCount frameCount,
                  std::int64_t, plat::BufferList& outputData, const plat::RenderEvent* events,
                  const plat::PullInputBlock*) {
        // Flush-to-zero and denormals-are-zero for the call, whatever the host's thread has set.
        const plat::DenormalGuard denormals;
        return _render(timestamp, frameCount, outputData, events);
    };
}

plat::AudioStatus TZ1Unit::_checkOutputList(const plat::BufferList& outputData, plat::FrameCount frameCount) const {
    if (outputData.size() == 0) return plat::AudioError::InvalidArgument;
    if (outputData.size() > kChannels) return plat::AudioError::FormatNotSupported;
    const std::uint64_t bytes = std::uint64_t{frameCount} * plat::kBytesPerSample;
    for (const plat::BufferList::Buffer& buffer : outputData)
        if (buffer.data && buffer.byteSize < bytes) return plat::AudioError::InvalidArgument;
    return plat::AudioError::NoError;
}

plat::AudioStatus TZ1Unit::_render(const plat::RenderTimestamp& timestamp, plat::FrameCount frameCount,
                                   plat::BufferList& outputData, const plat::RenderEvent* events) {
    // More frames than allocated (or than 4096), an empty list or a short buffer: an error, and
    // nothing moves, no event is applied.
    const plat::FrameCount limit = std::min<plat::FrameCount>(renderFrameLimit(), kMaximumFrames);
    if (frameCount > limit) return plat::AudioError::TooManyFrames;
    if (const plat::AudioStatus status = _checkOutputList(outputData, frameCount); status != plat::AudioError::NoError)
        return status;
    // A pattern restored from another thread goes in here, before anything of this call reads it.
    _applyStagedPattern();
    _startEchoesIfSoundReplaced();

    if (const plat::MusicalContextBlock* context = musicalContextBlock()) {
        double tempo = 0.0;
        double numerator = 0.0;
        std::int64_t denominator = 0;
        double beat = 0.0;
        std::int64_t offsetToNextBeat = 0;
        double downbeat = 0.0;
        (*context)(&tempo, &numerator, &denominator, &beat, &offsetToNextBeat, &downbeat);
        setTempo(static_cast<float>(tempo));
    }

    plat::HostTransportFlags flags = 0;
    double position = 0.0;
    if (const plat::TransportStateBlock* transport = transportStateBlock()) {
        (*transport)(&flags, &position, nullptr, nullptr);
    } else {
        flags = plat::HostTransport::Moving;
        position = 1.0;
    }
    _kernel.blockSize = static_cast<int>(frameCount);
    _startTrace();

    QXDSPInstrument* i = instrument();
    const DelegateHold delegateHold(*this);
    QXAudioUnitDelegate* d = delegateHold.get();
    const bool moving = (flags & plat::HostTransport::Moving) != 0;
    if (static_cast<std::int32_t>(flags) != transportState() || position == 0.0) {
        if (!moving) {
            if (d) d->audioUnitDidChangePlaybackState(*this, 0);
            if (i) i->transportState = 0;
            // A stopped transport leaves no generated note sounding at the receiver.
            _releaseSoundingNotes();
        } else {
            if (position == 0.0) {
                if (d) d->audioUnitDidResetTimeline(*this, true);
                if (i) i->resetTimeline(0);
                _resetTimeline(timestamp);
            }
            if (d) d->audioUnitDidChangePlaybackState(*this, 2);
            if (i) i->transportState = 2;
        }
        setTransportState(static_cast<std::int32_t>(flags));
    }
    if (i) {
        i->hostSampleTime = timestamp.sampleTime;
        i->sliceRenderedCallback = &TZ1Unit::_sliceRendered;
        i->sliceRenderedContext = this;
        i->sliceStartCallback = &TZ1Unit::_sliceStarts;
        i->sliceStartContext = this;
    }
    // The tempo clock runs inside the render, at its ticks' frames.
    const bool clockRuns = _settingInt(kOutEnabled) != 0 && flags == plat::HostTransport::Moving;
    _startTempoClock(timestamp, clockRuns);
    {
        // no parameter written since the settings were last seen: they read as they did
        const std::uint64_t writes = QXDSPWriteCount::current();
        const std::array<const QXDSPParameter*, 3> settings = {
            midiOutSettings_[kOutEnabled], midiOutSettings_[kOutTriggerSource], midiOutSettings_[kOutNoteSource]};
        if (!followed_ || writes != followedWrites_ || settings != followedSettings_) {
            _followGeneratorSettings();
            followedWrites_ = writes;
            followedSettings_ = settings;
            followed_ = true;
        }
    }

    if (renderResourcesAllocated()) {
        _kernel.muted = isMuted();
        _kernel.setEffectsBypassed(shouldBypassEffect());
        // The list's sizes were checked above: prepared, every buffer has memory for frameCount frames.
        // A call the kernel accepts writes every frame of the list: only one it refuses is cleared.
        const bool prepared = _outputBuffer.bus && _outputBuffer.bus->prepareCheckedOutputBufferList(
                                                       outputData, frameCount) == plat::AudioError::NoError;
        _kernel.setBuffers(nullptr, &outputData, prepared ? frameCount : 0);
        if (_kernel.processWithEvents(&timestamp, frameCount, events) != plat::AudioError::NoError && prepared)
            for (const plat::BufferList::Buffer& buffer : outputData) std::memset(buffer.data, 0, buffer.byteSize);
    }
    if (d) d->audioUnitDidProcessBuffer(*this, outputData, static_cast<int>(frameCount));

    if (clockRuns) _runMIDIOutput(timestamp, frameCount);
    clock_.runs = false;
    return plat::AudioError::NoError;
}

// --- Scope trace -------------------------------------------------------------------------------

void TZ1Unit::setTracedModSource(int slot) noexcept {
    _tracedSlotRequest.store(slot >= 0 && slot < QXDSPModMatrix::kSlots ? slot : -1, std::memory_order_relaxed);
}

const float* TZ1Unit::tracedModSource(int slot, int frames) const noexcept {
    return slot >= 0 && slot == _tracedSlot && frames > 0 && frames == _tracedFrames ? _tracedSamples.data() : nullptr;
}

// The matrix's source buffers hold only the last slice a call rendered (a control period at most):
// the call's samples are gathered as its slices end.
void TZ1Unit::_startTrace() noexcept {
    _tracedFrames = 0;
    _tracedSlot = _tracedSlotRequest.load(std::memory_order_relaxed);
    _tracedMatrix = _tracedSlot >= 0 ? getModMatrix() : nullptr;
    if (!_tracedMatrix || !_tracedMatrix->sourceBuffers[static_cast<std::size_t>(_tracedSlot)]) _tracedSlot = -1;
    if (QXTessarynVoice* voice = voice0()) voice->tracedSource = _tracedSlot;
}

void TZ1Unit::_traceSlice(int frames) noexcept {
    const float* source = _tracedMatrix->sourceBuffers[static_cast<std::size_t>(_tracedSlot)];
    const int n = std::min({frames, _tracedMatrix->blockSize, kMaximumFrames - _tracedFrames});
    if (!source || n <= 0) return;
    plat::vcopy(source, _tracedSamples.data() + _tracedFrames, n);
    _tracedFrames += n;
}

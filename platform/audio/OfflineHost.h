// Drives an audio unit the way a host does, one render call at a time, on the calling thread:
// sets the unit's output format and maximum frame count, allocates it, owns the output buffers
// (non-interleaved, one per channel), hands each call the events that fall into it with their
// own sample times, answers the unit's musical-context and transport queries, collects the
// MIDI the unit sends, and moves the timeline on. Tests and the offline render tool use it.
//
// Two clocks: the render timeline (the sample time of each call, always advancing) and the
// transport position (advancing only while playing, moved by locate). Events are placed on
// the render timeline.
#pragma once

#include "platform/audio/AudioStatus.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/AudioUnitBase.h"
#include "platform/audio/AudioUnitBlocks.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/ParameterTypes.h"
#include "platform/audio/RenderEvent.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace plat {

class OfflineHost {
public:
    struct Config {
        double sampleRate = 44100.0;
        ChannelCount channels = 2;
        // The unit's maximum frames per render call, and the host's largest call.
        FrameCount maximumFrames = AudioUnitBase::kMaximumFramesLimit;
        double tempo = 120.0;
        double timeSignatureNumerator = 4.0;
        std::int64_t timeSignatureDenominator = 4;
        bool playing = true;
        // Without them the unit finds no such block installed.
        bool provideMusicalContext = true;
        bool provideTransportState = true;
        bool collectMIDIOutput = true;
        // False hands the unit buffers without memory, which it points at its own.
        bool provideOutputMemory = true;
        // MIDI messages kept; later ones are counted as dropped, so collecting never allocates.
        std::size_t midiOutputCapacity = 4096;
    };

    struct MIDIOutput {
        static constexpr std::size_t kMaxBytes = 3;

        EventSampleTime sampleTime = 0;  // the call's start sample time for immediate messages
        bool immediate = false;
        std::uint8_t cable = 0;
        std::uint8_t length = 0;
        std::array<std::uint8_t, kMaxBytes> bytes{};
    };

    // Called after each render call of renderFrames with the call's output.
    using BlockConsumer = std::function<void(const BufferList& output, FrameCount frames, EventSampleTime start)>;

    explicit OfflineHost(std::shared_ptr<AudioUnitBase> unit);
    OfflineHost(std::shared_ptr<AudioUnitBase> unit, Config config);
    OfflineHost(const OfflineHost&) = delete;
    OfflineHost& operator=(const OfflineHost&) = delete;
    // Removes the blocks it installed and deallocates what it allocated.
    ~OfflineHost();

    // Configures and allocates the unit. InvalidArgument for a bad configuration (no unit; a
    // rate, tempo or time signature that is not finite and positive; no channels; a frame count
    // the unit refuses); otherwise the unit's own error.
    AudioStatus prepare();
    bool prepared() const noexcept { return prepared_; }

    // Events at sample times of the render timeline; a time already passed goes to the start
    // of the next call. MIDI messages have 1 to 3 bytes (false otherwise).
    bool scheduleMIDI(EventSampleTime sampleTime, std::span<const std::uint8_t> bytes, std::uint8_t cable = 0);
    bool scheduleMIDI(EventSampleTime sampleTime, std::initializer_list<std::uint8_t> bytes, std::uint8_t cable = 0);
    void scheduleParameter(EventSampleTime sampleTime, ParameterAddress address, ParameterValue value,
                           FrameCount rampDuration = 0);
    std::size_t pendingEventCount() const noexcept { return pending_.size(); }

    // One render call of `frames` frames (at most maximumFrames: TooManyFrames otherwise).
    // Uninitialized before prepare(). On an error the timeline stays and the call's events
    // stay pending.
    AudioStatus render(FrameCount frames);
    // Renders `frames` frames in calls of at most `blockSize` frames.
    AudioStatus renderFrames(std::uint64_t frames, FrameCount blockSize, const BlockConsumer& consume = {});

    // The last call's output: buffer c holds channel c for lastFrameCount() frames.
    const BufferList& output() const noexcept { return output_; }
    const float* channel(ChannelCount c) const noexcept { return output_.samples(c); }
    FrameCount lastFrameCount() const noexcept { return lastFrames_; }

    EventSampleTime sampleTime() const noexcept { return sampleTime_; }
    double transportPosition() const noexcept { return transportPosition_; }
    bool playing() const noexcept { return playing_; }
    // A change of play state or position is reported with the changed flag in the next call.
    void setPlaying(bool playing);
    void locate(double samplePosition);
    // Flags reported beside moving and changed (recording, cycling).
    void setExtraTransportFlags(HostTransportFlags flags) noexcept { extraFlags_ = flags; }
    double tempo() const noexcept { return tempo_; }
    // Takes effect from the next call; a tempo that is not finite and positive is refused (false).
    bool setTempo(double beatsPerMinute) noexcept;

    const std::vector<MIDIOutput>& midiOutput() const noexcept { return midiOutput_; }
    void clearMIDIOutput() noexcept { midiOutput_.clear(); }
    std::size_t droppedMIDIOutput() const noexcept { return droppedMIDI_; }

    AudioUnitBase& unit() const noexcept { return *unit_; }
    const Config& config() const noexcept { return config_; }

private:
    struct PendingEvent {
        EventSampleTime sampleTime;
        RenderEvent event;
    };

    void addPending(EventSampleTime sampleTime, const RenderEvent& event);
    const RenderEvent* buildCallEvents(EventSampleTime start, EventSampleTime end, std::size_t& taken);
    bool answerMusicalContext(double* tempo, double* numerator, std::int64_t* denominator, double* beatPosition,
                              std::int64_t* sampleOffsetToNextBeat, double* measureDownbeat) const;
    AudioStatus receiveMIDI(EventSampleTime sampleTime, std::uint8_t cable, std::int64_t length,
                            const std::uint8_t* bytes);

    std::shared_ptr<AudioUnitBase> unit_;
    Config config_;
    bool prepared_ = false;
    bool allocatedByHost_ = false;

    std::vector<std::vector<float>> channelMemory_;
    std::vector<BufferList::Buffer> bufferRecords_;
    BufferList output_{nullptr, 0, 0};
    FrameCount lastFrames_ = 0;

    std::vector<PendingEvent> pending_;  // by sample time, in the order added within one time
    std::vector<RenderEvent> callEvents_;

    EventSampleTime sampleTime_ = 0;
    double transportPosition_ = 0.0;
    double callTransportPosition_ = 0.0;
    bool playing_ = true;
    bool transportChanged_ = false;
    HostTransportFlags callFlags_ = 0;
    HostTransportFlags extraFlags_ = 0;
    double tempo_ = 120.0;

    std::vector<MIDIOutput> midiOutput_;
    std::size_t droppedMIDI_ = 0;
};

}  // namespace plat

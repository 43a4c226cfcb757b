// A node graph that hosts audio units on the session's device: an input node, an output node,
// a main mixer and the nodes attached by the caller (mixers, units), joined by connections with
// optional formats. All internal busses are stereo at the device rate. Each device buffer is
// pulled from the output node through the connections in slices of at most the smallest render
// limit of the units (and kMaxRenderFrames), so a unit never sees a call longer than its maximum.
//
// Render path: the plan the device thread follows (nodes and their inputs) is built on the main
// thread and published through an atomic pointer; replaced plans and taps are kept, never freed
// under the render thread. Mixers meter in dB (average power and peak hold) into relaxed atomics.
// A tap on a unit node gathers its output into blocks handed through a lock-free ring to a tap
// thread (or, with manual tap delivery, to drainTap() on the caller's thread). The device
// callback neither allocates, locks, does I/O nor throws.
#pragma once

#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioUnitBase.h"
#include "platform/audioengine/AudioSession.h"
#include "platform/runtime/BoundedRing.h"
#include "platform/runtime/RenderLimits.h"
#include "platform/runtime/WakeSignal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plat {

class AudioGraph;

enum class AudioNodeKind { Input, Output, Mixer, Unit };

class AudioNode {
public:
    static constexpr std::uint32_t kBusChannels = 2;

    AudioNode(AudioNodeKind kind, std::string name);
    virtual ~AudioNode();
    AudioNode(const AudioNode&) = delete;
    AudioNode& operator=(const AudioNode&) = delete;

    AudioNodeKind kind() const noexcept { return kind_; }
    const std::string& name() const noexcept { return name_; }
    AudioGraph* graph() const noexcept { return graph_; }
    // "<AudioOutputNode Output>", for logs.
    std::string description() const;
    virtual AudioFormat outputFormat(std::uint32_t bus) const;

protected:
    friend class AudioGraph;
    AudioNodeKind kind_;
    std::string name_;
    AudioGraph* graph_ = nullptr;
    // Render scratch: one bus of kBusChannels channels of kMaxRenderFrames.
    std::vector<float> scratch_;
    std::array<float*, kBusChannels> channels_{};
};

// Input or output node: the device side. The channel map of the output node gives, for each
// device output channel, the bus channel it plays (-1 none); the input node's gives, for each
// bus channel, the device input channel it reads. Without a map, channel c maps to c.
class AudioIONode final : public AudioNode {
public:
    static constexpr std::size_t kMaxMapEntries = 64;

    AudioIONode(AudioNodeKind kind, std::string name);

    // False (and no change) for more than kMaxMapEntries entries.
    bool setChannelMap(std::span<const std::int32_t> map);
    std::vector<std::int32_t> channelMap() const;
    float volume() const noexcept { return volume_.load(std::memory_order_relaxed); }
    void setVolume(float volume) noexcept;
    AudioFormat outputFormat(std::uint32_t bus) const override;

private:
    friend class AudioGraph;
    std::int32_t mapped(std::uint32_t channel) const noexcept;

    std::array<std::atomic<std::int32_t>, kMaxMapEntries> map_;
    std::atomic<std::uint32_t> mapSize_{0};
    std::atomic<float> volume_{1.0f};
};

class AudioMixerNode final : public AudioNode {
public:
    // What the meters read for silence and before the first buffer.
    static constexpr float kMeterFloorDb = -120.0f;

    explicit AudioMixerNode(std::string name = "Mixer");

    float outputVolume() const noexcept { return volume_.load(std::memory_order_relaxed); }
    void setOutputVolume(float volume) noexcept;
    void setMeteringEnabled(bool on) noexcept { metering_.store(on, std::memory_order_relaxed); }
    bool meteringEnabled() const noexcept { return metering_.load(std::memory_order_relaxed); }
    // Average power (mean square, smoothed over about 300 ms) and peak hold (decaying 20 dB a
    // second), in dB, after the output volume; kMeterFloorDb when metering is off or silent.
    float averagePowerDb(std::uint32_t channel) const noexcept;
    float peakHoldDb(std::uint32_t channel) const noexcept;

private:
    friend class AudioGraph;
    void meter(std::uint32_t frames, double sampleRate) noexcept;

    std::atomic<float> volume_{1.0f};
    std::atomic<bool> metering_{false};
    std::array<std::atomic<float>, kBusChannels> averageDb_;
    std::array<std::atomic<float>, kBusChannels> peakDb_;
    std::array<double, kBusChannels> meanSquare_{};  // render thread
    std::array<double, kBusChannels> peak_{};        // render thread
};

class AudioUnitNode final : public AudioNode {
public:
    explicit AudioUnitNode(std::shared_ptr<AudioUnitBase> unit);

    const std::shared_ptr<AudioUnitBase>& unit() const noexcept { return unit_; }
    // The unit's own bypass (its shouldBypassEffect).
    bool bypass() const noexcept { return unit_ && unit_->shouldBypassEffect(); }
    void setBypass(bool bypass) noexcept {
        if (unit_) unit_->setShouldBypassEffect(bypass);
    }
    AudioFormat outputFormat(std::uint32_t bus) const override;

private:
    friend class AudioGraph;
    std::shared_ptr<AudioUnitBase> unit_;
    std::array<BufferList::Buffer, kBusChannels> records_{};
};

// One tap buffer: kBusChannels channels of `frames` samples.
struct AudioTapBuffer {
    std::array<const float*, AudioNode::kBusChannels> channels{};
    std::uint32_t frames = 0;
    double sampleTime = 0.0;
    std::uint64_t hostTime = 0;  // host time of the first frame, monotonic nanoseconds
};

class AudioGraph {
public:
    using TapHandler = std::function<void(const AudioTapBuffer& buffer)>;

    struct Connection {
        AudioNode* from = nullptr;
        std::uint32_t fromBus = 0;
        AudioNode* to = nullptr;
        std::uint32_t toBus = 0;
        std::optional<AudioFormat> format;
    };

    static constexpr std::string_view kConfigurationChangeNotification = "AVAudioEngineConfigurationChangeNotification";
    static constexpr std::uint32_t kMaxTapFrames = kMaxRenderFrames;
    static constexpr std::size_t kTapSlots = 8;

    explicit AudioGraph(AudioSession& session = AudioSession::shared());
    ~AudioGraph();
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    // Made on first use, attached for the graph's life.
    AudioIONode& inputNode();
    AudioIONode& outputNode();
    AudioMixerNode& mainMixerNode();
    bool hasInputNode() const noexcept { return input_ != nullptr; }
    AudioSession& session() const noexcept { return session_; }

    void attach(std::shared_ptr<AudioNode> node);
    void detach(AudioNode& node);
    bool isAttached(const AudioNode& node) const;

    // Replaces the connection into (to, toBus). Nodes that are not attached are refused (false).
    bool connect(AudioNode& from, AudioNode& to, std::uint32_t fromBus, std::uint32_t toBus,
                 std::optional<AudioFormat> format);
    void disconnectNodeInput(AudioNode& node);
    void disconnectNodeOutput(AudioNode& node);
    const std::vector<Connection>& connections() const noexcept { return connections_; }
    std::optional<Connection> inputConnection(const AudioNode& to, std::uint32_t bus = 0) const;

    // Prepares the units (format and allocation at the device rate), activates the session when
    // needed and starts the device. False with a reason; the graph then stays stopped.
    bool start(std::string* error = nullptr);
    void stop();
    bool isRunning() const;

    // frames is clamped to [64, kMaxTapFrames]. One tap per node; installing replaces.
    void installTap(AudioUnitNode& node, std::uint32_t bus, std::uint32_t frames, TapHandler handler);
    void removeTap(AudioUnitNode& node, std::uint32_t bus);
    bool hasTap(const AudioUnitNode& node) const;
    // Manual delivery hands tap blocks to drainTap() instead of the tap thread.
    void setManualTapDelivery(bool manual) { manualTap_ = manual; }
    std::size_t drainTap();
    std::size_t droppedTapBlocks() noexcept { return tapRing_.takeDropped(); }
    // How often the tap thread has woken: once per batch of blocks, never without a tap.
    std::uint64_t tapThreadWakes() const noexcept { return tapSignal_.wakes(); }

    // Posts kConfigurationChangeNotification (object: the graph) on the main queue.
    void postConfigurationChange();

    // The device callback.
    void renderDevice(float* const* outputs, std::uint32_t outputChannels, const float* const* inputs,
                      std::uint32_t inputChannels, std::uint32_t frames, std::uint64_t hostTime) noexcept;
    // Largest slice of the current plan.
    std::uint32_t sliceFrames() const noexcept;

private:
    struct PlanEntry {
        AudioNode* node = nullptr;
        std::array<AudioNode*, 8> inputs{};
        std::uint32_t inputCount = 0;
        PullInputBlock pull;  // units with an input
    };
    struct Plan {
        std::vector<PlanEntry> entries;
        std::uint32_t slice = 256;
        double sampleRate = 44100.0;
    };
    struct Tap {
        AudioUnitNode* node = nullptr;
        std::uint32_t frames = 1024;
        TapHandler handler;
    };
    struct TapBlock {
        std::array<float, AudioNode::kBusChannels * kMaxTapFrames> samples;
        std::uint32_t frames = 0;
        double sampleTime = 0.0;
        std::uint64_t hostTime = 0;
        const Tap* tap = nullptr;
    };

    void adopt(AudioNode& node);
    void rebuildPlan();
    void publishTaps();
    const PlanEntry* entryFor(const Plan& plan, const AudioNode* node) const noexcept;
    float* const* pull(const Plan& plan, AudioNode* node, std::uint32_t frames, std::uint32_t offset) noexcept;
    void gatherTap(std::size_t slot, const Tap& tap, float* const* channels, std::uint32_t frames) noexcept;
    void deliverTap(const TapBlock& block);
    void tapThreadRun();

    AudioSession& session_;
    std::vector<std::shared_ptr<AudioNode>> nodes_;
    std::shared_ptr<AudioIONode> input_;
    std::shared_ptr<AudioIONode> output_;
    std::shared_ptr<AudioMixerNode> mainMixer_;
    std::vector<Connection> connections_;
    bool running_ = false;

    std::atomic<const Plan*> plan_{nullptr};
    std::vector<std::unique_ptr<const Plan>> keptPlans_;
    std::vector<std::unique_ptr<const Tap>> keptTaps_;
    std::vector<std::shared_ptr<AudioNode>> keptDetached_;
    std::vector<const Tap*> taps_;  // main thread's list
    // Published tap list for the render thread.
    static constexpr std::size_t kMaxTaps = 4;
    std::array<std::atomic<const Tap*>, kMaxTaps> liveTaps_{};

    // Render thread only.
    const float* const* deviceInputs_ = nullptr;
    std::uint32_t deviceInputChannels_ = 0;
    double sampleTime_ = 0.0;
    std::uint64_t sliceHostTime_ = 0;
    std::uint32_t pullOffset_ = 0;
    std::array<std::vector<float>, kMaxTaps> tapGather_;
    std::array<std::uint32_t, kMaxTaps> tapFilled_{};
    std::array<double, kMaxTaps> tapStartSample_{};
    std::array<std::uint64_t, kMaxTaps> tapStartHost_{};

    BoundedRing<TapBlock> tapRing_{kTapSlots};
    WakeSignal tapSignal_;
    std::atomic<bool> tapThreadRunning_{false};
    std::thread tapThread_;
    bool manualTap_ = false;
};

}  // namespace plat

/*
 * Pulls audio from the output node back through its connections, slice by slice, whenever the
 * device asks for a buffer. The control side edits node and connection lists, turns them into a
 * plan and publishes it through an atomic pointer for the render side to read. Replaced plans,
 * detached nodes and removed taps stay owned by the graph, since the render thread may still hold
 * raw pointers to them. Tapped unit output is gathered into blocks and queued through a ring for
 * the tap thread or drainTap(). start() prepares the units first, then the plan and taps, and
 * starts the device last.
 */
#include "platform/audioengine/AudioGraph.h"

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/runtime/DenormalGuard.h"
#include "platform/runtime/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

constexpr std::uint32_t kAudioGraphMinTapFrames = 64;
// Time constant of the averaging meter: after 0.3 s of a steady signal it has covered about 63% of
// the step to the new level.
constexpr double kAudioGraphMeterAverageSeconds = 0.3;
constexpr double kAudioGraphPeakFallDbPerSecond = 20.0;

const char* audioGraphKindName(AudioNodeKind kind) {
    switch (kind) {
        case AudioNodeKind::Input: return "AudioInputNode";
        case AudioNodeKind::Output: return "AudioOutputNode";
        case AudioNodeKind::Mixer: return "AudioMixerNode";
        case AudioNodeKind::Unit: return "AudioUnitNode";
    }
    return "AudioNode";
}

// Takes power, not amplitude, hence the factor 10: a mean square of 0.25 gives about -6.02 dB. The
// negated comparison also sends NaN to the floor, which a plain "<=" test would let through to the
// logarithm.
float audioGraphDb(double linearPower) noexcept {
    if (!(linearPower > 1e-12)) return AudioMixerNode::kMeterFloorDb;
    return std::max(AudioMixerNode::kMeterFloorDb, static_cast<float>(10.0 * std::log10(linearPower)));
}

}  // namespace

// --- Nodes ------------------------------------------------------------------------------------

AudioNode::AudioNode(AudioNodeKind kind, std::string name)
    : kind_(kind), name_(std::move(name)), scratch_(kBusChannels * static_cast<std::size_t>(kMaxRenderFrames), 0.0f) {
    // The channels lie one after another in scratch_, kMaxRenderFrames apart. These pointers go
    // stale if scratch_ is ever resized, so its size is settled in the constructor.
    for (std::uint32_t c = 0; c < kBusChannels; ++c) channels_[c] = scratch_.data() + c * kMaxRenderFrames;
}

AudioNode::~AudioNode() = default;

std::string AudioNode::description() const {
    return std::string("<") + audioGraphKindName(kind_) + " " + name_ + ">";
}

// A node outside a graph has no session to ask and reports 44100 Hz. The channel count is the
// fixed bus width, whatever the bus number.
AudioFormat AudioNode::outputFormat(std::uint32_t) const {
    const double rate = graph_ ? graph_->session().sampleRate() : 44100.0;
    return AudioFormat(rate, kBusChannels);
}

AudioIONode::AudioIONode(AudioNodeKind kind, std::string name) : AudioNode(kind, std::move(name)) {
    for (auto& entry : map_) entry.store(-1, std::memory_order_relaxed);
}

// A map longer than kMaxMapEntries is refused and the old one stays in force. An empty map means
// identity, as mapped() reads it.
bool AudioIONode::setChannelMap(std::span<const std::int32_t> map) {
    if (map.size() > kMaxMapEntries) return false;
    // Shrink first so the render thread never reads a stale entry past the new size.
    mapSize_.store(0, std::memory_order_release);
    for (std::size_t i = 0; i < map.size(); ++i) map_[i].store(map[i], std::memory_order_relaxed);
    // The release store publishes the entries written just before it; a reader that acquires this
    // size in mapped() sees them too.
    mapSize_.store(static_cast<std::uint32_t>(map.size()), std::memory_order_release);
    return true;
}

std::vector<std::int32_t> AudioIONode::channelMap() const {
    std::vector<std::int32_t> map(mapSize_.load(std::memory_order_acquire));
    for (std::size_t i = 0; i < map.size(); ++i) map[i] = map_[i].load(std::memory_order_relaxed);
    return map;
}

// Clamps to 0 to 1, so this control can attenuate but not boost; NaN and infinities become full
// volume rather than reaching the samples.
void AudioIONode::setVolume(float volume) noexcept {
    volume_.store(std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 1.0f, std::memory_order_relaxed);
}

// Returns the source channel for a destination channel, or -1 for silence. With the map {1, 0},
// channel 0 reads source 1, channel 1 reads source 0, and channel 2 is past the end and gets -1.
// Callers must still check the result against the channels they have, since map entries are stored
// unchecked.
std::int32_t AudioIONode::mapped(std::uint32_t channel) const noexcept {
    const std::uint32_t size = mapSize_.load(std::memory_order_acquire);
    if (size == 0) return static_cast<std::int32_t>(channel);
    return channel < size ? map_[channel].load(std::memory_order_relaxed) : -1;
}

// Follows the hardware side of the session instead of the fixed bus width, so the channel count
// can differ from kBusChannels.
AudioFormat AudioIONode::outputFormat(std::uint32_t) const {
    if (graph_ == nullptr) return {};
    AudioSession& session = graph_->session();
    const std::uint32_t channels = kind_ == AudioNodeKind::Output ? session.outputChannelCount()
                                                                   : session.inputChannelCount();
    return AudioFormat(session.sampleRate(), channels);
}

AudioMixerNode::AudioMixerNode(std::string name) : AudioNode(AudioNodeKind::Mixer, std::move(name)) {
    for (auto& v : averageDb_) v.store(kMeterFloorDb, std::memory_order_relaxed);
    for (auto& v : peakDb_) v.store(kMeterFloorDb, std::memory_order_relaxed);
}

// Unlike the I/O nodes' volume this has no upper limit, so values above 1 boost the mix.
void AudioMixerNode::setOutputVolume(float volume) noexcept {
    volume_.store(std::isfinite(volume) ? std::max(volume, 0.0f) : 1.0f, std::memory_order_relaxed);
}

float AudioMixerNode::averagePowerDb(std::uint32_t channel) const noexcept {
    return channel < kBusChannels ? averageDb_[channel].load(std::memory_order_relaxed) : kMeterFloorDb;
}

float AudioMixerNode::peakHoldDb(std::uint32_t channel) const noexcept {
    return channel < kBusChannels ? peakDb_[channel].load(std::memory_order_relaxed) : kMeterFloorDb;
}

// Runs on the render path after each mix and publishes levels through relaxed atomics, which
// suffices because each reading stands alone. meanSquare_ and peak_ carry the ballistics from one
// call to the next.
void AudioMixerNode::meter(std::uint32_t frames, double sampleRate) noexcept {
    if (frames == 0) return;
    // Scaling by the frame count keeps the meter's speed independent of the slice size. For 256
    // frames at 44100 Hz, a is 1 - exp(-256 / 13230), about 0.019, and fall is about 0.987, a drop
    // of roughly 0.12 dB per call.
    const double a = 1.0 - std::exp(-static_cast<double>(frames) / (kAudioGraphMeterAverageSeconds * sampleRate));
    const double fall = std::pow(10.0, -kAudioGraphPeakFallDbPerSecond * frames / sampleRate / 20.0);
    for (std::uint32_t c = 0; c < kBusChannels; ++c) {
        const float* x = channels_[c];
        // Eight running sums and peaks side by side, so the loop runs in vector lanes.
        constexpr std::size_t kLanes = 8;
        float squares[kLanes] = {}, peaks[kLanes] = {};
        std::size_t i = 0;
        for (; i + kLanes <= frames; i += kLanes) {
            const float* block = x + i;
            for (std::size_t k = 0; k < kLanes; ++k) {
                squares[k] += block[k] * block[k];
                peaks[k] = std::max(peaks[k], std::fabs(block[k]));
            }
        }
        double sum = 0.0;
        float blockPeak = 0.0f;
        for (std::size_t k = 0; k < kLanes; ++k) {
            sum += squares[k];
            blockPeak = std::max(blockPeak, peaks[k]);
        }
        // Takes the samples left when frames is not a multiple of eight: for 100 frames the lanes
        // cover 96 and this loop the last 4.
        for (; i < frames; ++i) {
            sum += static_cast<double>(x[i]) * x[i];
            blockPeak = std::max(blockPeak, std::fabs(x[i]));
        }
        // One NaN or infinity let into meanSquare_ or peak_ would stay in those running values, so
        // a bad block counts as silence.
        if (!std::isfinite(sum)) sum = 0.0;
        if (!std::isfinite(blockPeak)) blockPeak = 0.0f;
        meanSquare_[c] += a * (sum / frames - meanSquare_[c]);
        // A louder block raises the peak at once, while a quieter one lets it sink by the fall
        // factor.
        peak_[c] = std::max(static_cast<double>(blockPeak), peak_[c] * fall);
        averageDb_[c].store(audioGraphDb(meanSquare_[c]), std::memory_order_relaxed);
        // The peak is an amplitude, so it is squared to suit the power scale of audioGraphDb():
        // 0.5 becomes 0.25 and reads about -6 dB.
        peakDb_[c].store(audioGraphDb(peak_[c] * peak_[c]), std::memory_order_relaxed);
    }
}

// The base class is initialised before unit_, so the component name is read while the parameter
// still holds the unit. A null unit is accepted and renders silence.
AudioUnitNode::AudioUnitNode(std::shared_ptr<AudioUnitBase> unit)
    : AudioNode(AudioNodeKind::Unit, unit ? unit->componentName() : std::string("Unit")), unit_(std::move(unit)) {}

// The unit's own bus format wins; a missing unit or bus falls back to the session rate and bus
// width.
AudioFormat AudioUnitNode::outputFormat(std::uint32_t bus) const {
    if (unit_) {
        if (const AudioBus* b = unit_->outputBusses()[bus]) return b->format();
    }
    return AudioNode::outputFormat(bus);
}

// --- Graph ------------------------------------------------------------------------------------

AudioGraph::AudioGraph(AudioSession& session) : session_(session) {
    for (auto& t : liveTaps_) t.store(nullptr, std::memory_order_relaxed);
    // Gather buffers get their full size here so that gatherTap() can copy into them on the render
    // thread without allocating.
    for (auto& g : tapGather_) g.assign(AudioNode::kBusChannels * static_cast<std::size_t>(kMaxTapFrames), 0.0f);
    output_ = std::make_shared<AudioIONode>(AudioNodeKind::Output, "Output");
    attach(output_);
}

AudioGraph::~AudioGraph() { stop(); }

AudioIONode& AudioGraph::inputNode() {
    if (!input_) {
        input_ = std::make_shared<AudioIONode>(AudioNodeKind::Input, "Input");
        attach(input_);
    }
    return *input_;
}

AudioIONode& AudioGraph::outputNode() { return *output_; }

// Created on first use and attached, but not connected: it stays silent until connect() links it
// towards the output. Once detached, the next call makes a fresh mixer.
AudioMixerNode& AudioGraph::mainMixerNode() {
    if (!mainMixer_) {
        mainMixer_ = std::make_shared<AudioMixerNode>("Main Mixer");
        attach(mainMixer_);
    }
    return *mainMixer_;
}

// Null or already attached nodes are ignored. No plan is rebuilt, because a node without
// connections cannot be reached from the output; connect() does that when needed.
void AudioGraph::attach(std::shared_ptr<AudioNode> node) {
    if (!node || isAttached(*node)) return;
    node->graph_ = this;
    nodes_.push_back(std::move(node));
}

// The output node is refused, since renderDevice() starts every pull there. Connections go first,
// so that a running graph has published a plan that no longer reaches the node before it leaves
// the list.
void AudioGraph::detach(AudioNode& node) {
    if (!isAttached(node) || &node == output_.get()) return;
    disconnectNodeInput(node);
    disconnectNodeOutput(node);
    if (auto* unitNode = node.kind() == AudioNodeKind::Unit ? static_cast<AudioUnitNode*>(&node) : nullptr)
        removeTap(*unitNode, 0);
    // The render thread may still hold the node through an old plan: keep it alive with the plans.
    auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n.get() == &node; });
    keptDetached_.push_back(*it);
    nodes_.erase(it);
    // Dropping the cached pointers makes inputNode() and mainMixerNode() create and attach a new
    // node instead of returning a detached one.
    if (&node == input_.get()) input_.reset();
    if (&node == mainMixer_.get()) mainMixer_.reset();
    node.graph_ = nullptr;
}

bool AudioGraph::isAttached(const AudioNode& node) const {
    return std::any_of(nodes_.begin(), nodes_.end(), [&](const auto& n) { return n.get() == &node; });
}

// Returns false when either end is not attached or a node would feed itself. While stopped, the
// connection is just recorded and start() builds the plan.
bool AudioGraph::connect(AudioNode& from, AudioNode& to, std::uint32_t fromBus, std::uint32_t toBus,
                         std::optional<AudioFormat> format) {
    if (!isAttached(from) || !isAttached(to) || &from == &to) return false;
    // An input bus has one source, so a new connection replaces the old one. To mix several
    // sources, connect them to different buses of a mixer.
    std::erase_if(connections_, [&](const Connection& c) { return c.to == &to && c.toBus == toBus; });
    connections_.push_back({&from, fromBus, &to, toBus, format});
    if (running_) rebuildPlan();
    return true;
}

void AudioGraph::disconnectNodeInput(AudioNode& node) {
    std::erase_if(connections_, [&](const Connection& c) { return c.to == &node; });
    if (running_) rebuildPlan();
}

void AudioGraph::disconnectNodeOutput(AudioNode& node) {
    std::erase_if(connections_, [&](const Connection& c) { return c.from == &node; });
    if (running_) rebuildPlan();
}

std::optional<AudioGraph::Connection> AudioGraph::inputConnection(const AudioNode& to, std::uint32_t bus) const {
    for (const auto& c : connections_)
        if (c.to == &to && c.toBus == bus) return c;
    return std::nullopt;
}

// Builds a complete new plan and swaps it in with one pointer store, so a render call works with
// either the old routing or the new one. It reads each unit's frame limit, so start() calls it
// after the units are allocated.
void AudioGraph::rebuildPlan() {
    auto plan = std::make_unique<Plan>();
    plan->sampleRate = session_.sampleRate();
    plan->slice = kMaxRenderFrames;
    for (const auto& node : nodes_) {
        PlanEntry entry;
        entry.node = node.get();
        // Inputs are packed in the order the connections were made, and those beyond the array's
        // size are left out of the plan.
        for (const auto& c : connections_)
            if (c.to == node.get() && entry.inputCount < entry.inputs.size()) entry.inputs[entry.inputCount++] = c.from;
        if (node->kind() == AudioNodeKind::Unit) {
            auto* unitNode = static_cast<AudioUnitNode*>(node.get());
            // The slice must suit every unit in the graph, so the smallest limit wins: units
            // limited to 4096 and 512 frames give slices of at most 512.
            if (unitNode->unit_) plan->slice = std::min(plan->slice, unitNode->unit_->renderFrameLimit());
            if (entry.inputCount > 0) {
                AudioNode* upstream = entry.inputs[0];
                const Plan* raw = plan.get();
                // The raw plan pointer stays valid because keptPlans_ takes ownership below, and
                // moving the unique_ptr does not move the plan. The block's signature has no room
                // for the position in the device buffer, so that comes from pullOffset_, which
                // renderDevice() sets before each pull.
                entry.pull = [this, raw, upstream](RenderActionFlags&, const RenderTimestamp&, FrameCount frames,
                                                   std::int64_t, BufferList& input) -> AudioStatus {
                    float* const* source = pull(*raw, upstream, frames, pullOffset_);
                    for (std::uint32_t c = 0; c < input.size(); ++c) {
                        float* dst = input[c].samples();
                        // A unit input wider than the bus gets the last bus channel repeated,
                        // which keeps the index in range.
                        const float* src = source[std::min<std::uint32_t>(c, AudioNode::kBusChannels - 1)];
                        // A null buffer means the unit brought no memory of its own, so it is
                        // pointed at the upstream node's scratch without a copy; otherwise the
                        // samples are copied into the unit's buffer.
                        if (dst == nullptr) input[c].data = const_cast<float*>(src);
                        else std::memcpy(dst, src, frames * sizeof(float));
                        input[c].byteSize = frames * sizeof(float);
                    }
                    return AudioError::NoError;
                };
            }
        }
        plan->entries.push_back(std::move(entry));
    }
    // A slice of zero would leave the loop in renderDevice() stuck at the same offset.
    if (plan->slice == 0) plan->slice = 1;
    // The release store pairs with the acquire in renderDevice(), so the render thread sees the
    // plan's contents as well as its address.
    plan_.store(plan.get(), std::memory_order_release);
    keptPlans_.push_back(std::move(plan));
}

// Does nothing and succeeds if already running. On failure it returns false and, when error is not
// null, stores a reason there.
bool AudioGraph::start(std::string* error) {
    if (running_) return true;
    if (!session_.isActive() || session_.device() == nullptr) session_.setActive(true);
    AudioDevice* device = session_.device();
    if (device == nullptr) {
        if (error) *error = "no audio device";
        return false;
    }
    const double rate = session_.sampleRate();
    for (const auto& node : nodes_) {
        if (node->kind() != AudioNodeKind::Unit) continue;
        auto& unit = static_cast<AudioUnitNode&>(*node).unit_;
        if (!unit) continue;
        const AudioFormat format(rate, AudioNode::kBusChannels);
        if (const AudioBus* bus = unit->outputBusses()[0]; bus && bus->format() != format) {
            // A unit whose first output bus differs from the session's rate or the bus width has
            // its render resources released before the format changes; the check below then
            // allocates them again.
            unit->deallocateRenderResources();
            unit->setOutputBusFormat(0, format);
        }
        // Also reallocates when maximumFramesToRender() has moved away from the limit the unit was
        // allocated with, so the plan is cut to the current limit.
        if (!unit->renderResourcesAllocated() || unit->renderFrameLimit() != unit->maximumFramesToRender()) {
            if (const AudioStatus status = unit->allocateRenderResources(); status != AudioError::NoError) {
                if (error) *error = "the audio unit could not allocate its render resources (" +
                                    std::to_string(static_cast<int>(status)) + ")";
                return false;
            }
        }
    }
    // Plan and taps are published before the device starts, so the first callback already finds
    // them.
    rebuildPlan();
    publishTaps();
    if (!manualTap_ && !tapThreadRunning_.exchange(true)) {
        // An earlier thread that has ended still counts as joinable, and assigning over a joinable
        // std::thread would terminate the program.
        if (tapThread_.joinable()) tapThread_.join();
        tapThread_ = std::thread([this] { tapThreadRun(); });
    }
    if (!device->start([this](float* const* out, std::uint32_t outCh, const float* const* in, std::uint32_t inCh,
                              std::uint32_t frames, std::uint64_t hostTime) {
            renderDevice(out, outCh, in, inCh, frames, hostTime);
        })) {
        if (error) *error = device->lastError().empty() ? "the audio device did not start" : device->lastError();
        return false;
    }
    running_ = true;
    return true;
}

// The device stops before the tap thread, so the source of new blocks goes first. The thread is
// checked apart from running_, because start() can fail after launching it and stop() must still
// join it then.
void AudioGraph::stop() {
    if (running_) {
        if (AudioDevice* device = session_.device()) device->stop();
        running_ = false;
    }
    // The tap thread ends with the device: blocks still queued are dropped, none is half handled.
    if (tapThreadRunning_.exchange(false)) {
        // Wakes the thread from its wait; without this post the join could block on a sleeping
        // thread.
        tapSignal_.post();
        if (tapThread_.joinable()) tapThread_.join();
    }
}

// Asks the device too, because it can stop by itself while running_ is still true.
bool AudioGraph::isRunning() const {
    return running_ && session_.device() != nullptr && session_.device()->isRunning();
}

std::uint32_t AudioGraph::sliceFrames() const noexcept {
    const Plan* plan = plan_.load(std::memory_order_acquire);
    return plan ? plan->slice : 0;
}

// --- Taps ---------------------------------------------------------------------------------------

void AudioGraph::installTap(AudioUnitNode& node, std::uint32_t bus, std::uint32_t frames, TapHandler handler) {
    removeTap(node, bus);
    auto tap = std::make_unique<Tap>();
    tap->node = &node;
    tap->frames = std::clamp(frames, kAudioGraphMinTapFrames, kMaxTapFrames);
    tap->handler = std::move(handler);
    taps_.push_back(tap.get());
    // Ownership stays here after removal, since both the live slots and blocks waiting in the ring
    // refer to the tap by raw pointer.
    keptTaps_.push_back(std::move(tap));
    publishTaps();
}

void AudioGraph::removeTap(AudioUnitNode& node, std::uint32_t) {
    std::erase_if(taps_, [&](const Tap* t) { return t->node == &node; });
    publishTaps();
}

bool AudioGraph::hasTap(const AudioUnitNode& node) const {
    return std::any_of(taps_.begin(), taps_.end(), [&](const Tap* t) { return t->node == &node; });
}

// Copies the control side's list into the fixed atomic slots the render thread scans. Unused slots
// become null, and taps beyond kMaxTaps get no slot.
void AudioGraph::publishTaps() {
    for (std::size_t i = 0; i < kMaxTaps; ++i)
        liveTaps_[i].store(i < taps_.size() ? taps_[i] : nullptr, std::memory_order_release);
}

// Collects slices into blocks of the tap's own size, whatever the slice length. With 1024-frame
// blocks and 480-frame slices, the third slice gives 64 frames to finish the first block, and its
// other 416 begin the next.
void AudioGraph::gatherTap(std::size_t slot, const Tap& tap, float* const* channels, std::uint32_t frames) noexcept {
    std::vector<float>& gather = tapGather_[slot];
    for (std::uint32_t i = 0; i < frames;) {
        if (tapFilled_[slot] == 0) {
            // The block is stamped with the time of its first sample, which may lie inside a
            // slice: at 48000 Hz, frame 64 is 1,333,333 ns after the slice's host time.
            tapStartSample_[slot] = sampleTime_ + i;
            tapStartHost_[slot] = sliceHostTime_ + static_cast<std::uint64_t>(1e9 * i / plan_.load()->sampleRate);
        }
        const std::uint32_t n = std::min(frames - i, tap.frames - tapFilled_[slot]);
        for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c)
            std::memcpy(gather.data() + c * kMaxTapFrames + tapFilled_[slot], channels[c] + i, n * sizeof(float));
        tapFilled_[slot] += n;
        i += n;
        if (tapFilled_[slot] == tap.frames) {
            // If the ring does not take the block, it is dropped and gathering starts afresh, so a
            // slow handler costs tap data and does not hold up rendering.
            const bool pushed = tapRing_.pushWith([&](TapBlock& block) noexcept {
                for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c)
                    std::memcpy(block.samples.data() + c * kMaxTapFrames, gather.data() + c * kMaxTapFrames,
                                tap.frames * sizeof(float));
                block.frames = tap.frames;
                block.sampleTime = tapStartSample_[slot];
                block.hostTime = tapStartHost_[slot];
                block.tap = &tap;
            });
            if (pushed && !manualTap_) tapSignal_.post();
            tapFilled_[slot] = 0;
        }
    }
}

void AudioGraph::deliverTap(const TapBlock& block) {
    if (block.tap == nullptr || !block.tap->handler) return;
    // A tap removed since the block was gathered hears nothing more.
    if (std::find(taps_.begin(), taps_.end(), block.tap) == taps_.end()) return;
    AudioTapBuffer buffer;
    // The handler gets pointers into the queued block rather than a copy, so it must copy whatever
    // it wants to keep after returning.
    for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c) buffer.channels[c] = block.samples.data() + c * kMaxTapFrames;
    buffer.frames = block.frames;
    buffer.sampleTime = block.sampleTime;
    buffer.hostTime = block.hostTime;
    block.tap->handler(buffer);
}

// Delivers queued blocks on the calling thread. The count covers every block taken from the ring,
// including those deliverTap() discards because their tap is gone.
std::size_t AudioGraph::drainTap() {
    std::size_t count = 0;
    while (tapRing_.popWith([&](TapBlock& block) { deliverTap(block); })) ++count;
    return count;
}

void AudioGraph::tapThreadRun() {
    nameThisThread("audio-tap");
    // Sleeps until the render thread hands over a block; stop() posts to end the wait.
    while (tapThreadRunning_.load()) {
        tapSignal_.wait();
        // Empties the ring on each wake, so a later post may find nothing left and simply leads
        // back to the wait.
        while (tapRing_.popWith([&](TapBlock& block) {
            if (block.tap != nullptr && block.tap->handler) {
                AudioTapBuffer buffer;
                for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c)
                    buffer.channels[c] = block.samples.data() + c * kMaxTapFrames;
                buffer.frames = block.frames;
                buffer.sampleTime = block.sampleTime;
                buffer.hostTime = block.hostTime;
                block.tap->handler(buffer);
            }
        })) {
        }
    }
}

// Hands the notification to the main queue, so observers are not called directly from the thread
// that reports the change.
void AudioGraph::postConfigurationChange() {
    MainQueue::main().async([this] {
        NotificationCenter::defaultCenter().post(std::string(kConfigurationChangeNotification), this);
    });
}

// --- Render -------------------------------------------------------------------------------------

const AudioGraph::PlanEntry* AudioGraph::entryFor(const Plan& plan, const AudioNode* node) const noexcept {
    for (const auto& e : plan.entries)
        if (e.node == node) return &e;
    return nullptr;
}

// Renders one node for one slice, recursing upstream first, and returns its channel pointers.
// Results live in per-node scratch and hold until that node is pulled again. frames must not
// exceed kMaxRenderFrames; the plan's slice keeps to that. offset is the slice's position in the
// device buffer and matters to input nodes, since scratch is filled from 0.
float* const* AudioGraph::pull(const Plan& plan, AudioNode* node, std::uint32_t frames, std::uint32_t offset) noexcept {
    float* const* out = node->channels_.data();
    const PlanEntry* entry = entryFor(plan, node);
    switch (node->kind()) {
        case AudioNodeKind::Input: {
            auto* io = static_cast<AudioIONode*>(node);
            const float volume = io->volume();
            for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c) {
                const std::int32_t source = io->mapped(c);
                // A channel mapped to -1, beyond the device's inputs or without a buffer becomes
                // silence instead of keeping the previous slice's samples.
                if (source >= 0 && static_cast<std::uint32_t>(source) < deviceInputChannels_ && deviceInputs_ &&
                    deviceInputs_[source]) {
                    for (std::uint32_t i = 0; i < frames; ++i) out[c][i] = deviceInputs_[source][offset + i] * volume;
                } else {
                    std::fill_n(out[c], frames, 0.0f);
                }
            }
            break;
        }
        case AudioNodeKind::Mixer: {
            auto* mixer = static_cast<AudioMixerNode*>(node);
            // Cleared first because the inputs are added on top, so a mixer with no inputs gives
            // silence.
            for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c) std::fill_n(out[c], frames, 0.0f);
            for (std::uint32_t k = 0; entry && k < entry->inputCount; ++k) {
                float* const* in = pull(plan, entry->inputs[k], frames, offset);
                for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c)
                    for (std::uint32_t i = 0; i < frames; ++i) out[c][i] += in[c][i];
            }
            const float volume = mixer->outputVolume();
            for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c)
                for (std::uint32_t i = 0; i < frames; ++i) out[c][i] *= volume;
            // Metering comes after the volume, so the levels show what the mixer sends on.
            if (mixer->meteringEnabled()) mixer->meter(frames, plan.sampleRate);
            break;
        }
        case AudioNodeKind::Unit: {
            auto* unitNode = static_cast<AudioUnitNode*>(node);
            AudioUnitBase* unit = unitNode->unit_.get();
            bool ok = false;
            if (unit != nullptr) {
                // The records are filled in again for each slice, because the unit may have
                // redirected them during the last one.
                for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c)
                    unitNode->records_[c] = {1, static_cast<std::uint32_t>(frames * sizeof(float)), out[c]};
                BufferList list(unitNode->records_.data(), AudioNode::kBusChannels, AudioNode::kBusChannels);
                RenderActionFlags flags = 0;
                RenderTimestamp ts;
                ts.sampleTime = sampleTime_;
                ts.hostTime = sliceHostTime_;
                ts.flags = TimestampFlag::SampleHostTimeValid;
                // A unit with nothing connected gets a null pull block, which is how an instrument
                // without audio input is rendered.
                const PullInputBlock* pullInput = entry && entry->pull ? &entry->pull : nullptr;
                ok = unit->render(flags, ts, frames, 0, list, nullptr, pullInput) == AudioError::NoError;
                // A unit may point the buffers at its own memory.
                for (std::uint32_t c = 0; ok && c < AudioNode::kBusChannels; ++c)
                    if (list[c].samples() != out[c] && list[c].samples() != nullptr)
                        std::memcpy(out[c], list[c].samples(), frames * sizeof(float));
            }
            // After a failed render the scratch may hold old or half-written samples, so it is
            // silenced before taps and downstream nodes read it.
            if (!ok)
                for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c) std::fill_n(out[c], frames, 0.0f);
            for (std::size_t t = 0; t < kMaxTaps; ++t)
                if (const Tap* tap = liveTaps_[t].load(std::memory_order_acquire); tap && tap->node == unitNode)
                    gatherTap(t, *tap, out, frames);
            break;
        }
        case AudioNodeKind::Output: {
            // Passes on the upstream node's buffers without copying; the output node's own scratch
            // is used just for silence when nothing is connected.
            if (entry && entry->inputCount > 0) return pull(plan, entry->inputs[0], frames, offset);
            for (std::uint32_t c = 0; c < AudioNode::kBusChannels; ++c) std::fill_n(out[c], frames, 0.0f);
            break;
        }
    }
    return out;
}

// Device callback: cuts the buffer into slices no unit finds too long and renders each through the
// plan loaded at the start, so a plan published meanwhile takes effect on the next call.
void AudioGraph::renderDevice(float* const* outputs, std::uint32_t outputChannels, const float* const* inputs,
                              std::uint32_t inputChannels, std::uint32_t frames, std::uint64_t hostTime) noexcept {
    DenormalGuard denormals;
    const Plan* plan = plan_.load(std::memory_order_acquire);
    if (plan == nullptr) {
        for (std::uint32_t c = 0; c < outputChannels; ++c) std::fill_n(outputs[c], frames, 0.0f);
        return;
    }
    // Kept for the input node to read during this call's pulls; a null input array counts as zero
    // channels.
    deviceInputs_ = inputs;
    deviceInputChannels_ = inputs ? inputChannels : 0;
    for (std::uint32_t offset = 0; offset < frames;) {
        const std::uint32_t n = std::min(plan->slice, frames - offset);
        // Each slice gets its own host time: at 48000 Hz, the slice at offset 512 is stamped
        // 10,666,666 ns after the start of the buffer.
        sliceHostTime_ = hostTime + static_cast<std::uint64_t>(1e9 * offset / plan->sampleRate);
        pullOffset_ = offset;
        float* const* mix = pull(*plan, output_.get(), n, offset);
        for (std::uint32_t k = 0; k < outputChannels; ++k) {
            const std::int32_t source = output_->mapped(k);
            float* dst = outputs[k] + offset;
            // Device channels mapped to -1 or past the bus width are filled with silence, so no
            // part of the device's buffer is left unwritten.
            if (source >= 0 && static_cast<std::uint32_t>(source) < AudioNode::kBusChannels)
                std::memcpy(dst, mix[source], n * sizeof(float));
            else
                std::fill_n(dst, n, 0.0f);
        }
        // Runs on from one callback to the next, giving units and taps a continuous sample
        // position.
        sampleTime_ += n;
        offset += n;
    }
}

}  // namespace plat

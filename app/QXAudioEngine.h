// The standalone application's audio host: sets up the audio session, builds the graph
// (unit → main mixer → output, with an input path for effects), instantiates the product's unit
// from the component registry, connects and starts it and keeps it running across configuration
// changes and media-services losses. On top of the graph: the tempo shared over the Link session,
// the transport the unit reads, the level meters, and the MIDI roads into the unit (devices and
// the inter-app callback) and out of it (the last connected destination).
//
// Threads: configuration, connections, tempo, transport and meters on the main thread; the tap
// thread alone captures and commits Link's audio state and publishes the tempo that the render
// thread's blocks read; transport state and position are atomics; device MIDI arrives on the
// MIDI input thread.
#pragma once

#include "app/QXAudioEngineDelegate.h"
#include "app/QXMidiEngine.h"
#include "platform/audio/ComponentDescription.h"
#include "platform/audioengine/AudioGraph.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/link/LinkSession.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/ComponentRegistry.h"

class QXMidiMapper;

// Requests from the main thread to the tap, one record each side.
struct EngineRequests {
    std::uint64_t outputLatency = 0;  // host ticks (nanoseconds)
    double resetToBeatTime = 0.0;
    bool requestStart = false;
    bool requestStop = false;
    double proposeBpm = 0.0;
    double quantum = 4.0;
};

// 2^-1022, the smallest normal double: "no request".
inline constexpr double kInvalidBeatTime = 2.2250738585072014e-308;

struct LinkData {
    plat::LinkRef* linkRef = nullptr;
    double sampleRate = 0.0;
    double secondsToHostTime = 1e9;
    EngineRequests sharedEngineData;
    EngineRequests localEngineData;
    std::uint64_t timeAtLastClick = 0;
    bool isPlaying = false;
};

// The inter-app MIDI callback: context is the engine.
void MIDIEventProcCallBack(void* context, std::uint32_t status, std::uint32_t data1, std::uint32_t data2,
                           std::uint32_t offsetSampleFrame);
// Fills n samples with a click track at tempo t, accented every fourth beat.
void renderClickIntoBuffer(std::uint32_t n, float* buffer, double sampleRate, float tempo);
// The tap's pull of the main thread's requests; never waits for the lock.
void pullEngineData(LinkData& data);
// The process-wide lock word of the requests: the main thread waits for it, the tap only tries.
void engineDataLock() noexcept;
bool engineDataTryLock() noexcept;
void engineDataUnlock() noexcept;

class QXAudioEngine final : private QXMidiEngineDelegate {
public:
    static constexpr std::string_view kMidiReceiveCCKey = "midiReceiveCC";
    static constexpr std::string_view kMidiReceiveTempoKey = "midiReceiveTempo";
    static constexpr std::uint32_t kUnitMaximumFrames = 256;
    static constexpr std::uint32_t kTapFrames = 1024;
    static constexpr double kMinBpm = 20.0;
    static constexpr double kMaxBpm = 251.0;  // excluded

    static QXAudioEngine& sharedEngine();
    // Expires when the engine starts going; what may outlive the engine holds it through this.
    std::weak_ptr<QXAudioEngine> lifetime() const noexcept { return lifetime_; }

    // The shared instance uses the shared MIDI engine, session, registry and mapper.
    QXAudioEngine(QXMidiEngine& midi, plat::AudioSession& session, plat::ComponentRegistry& registry,
                  QXMidiMapper& mapper);
    ~QXAudioEngine() override;
    QXAudioEngine(const QXAudioEngine&) = delete;
    QXAudioEngine& operator=(const QXAudioEngine&) = delete;

    // Tests: tap blocks go to engine().drainTap() instead of the tap thread.
    void setManualTapDelivery(bool manual) { manualTap_ = manual; }

    void configureWithDelegate(QXAudioEngineDelegate* delegate, const plat::ComponentDescription& description,
                               const std::string& audioBusAPIKey);
    void configureWithDelegate(QXAudioEngineDelegate* delegate);

    QXAudioEngineDelegate* delegate() const noexcept { return delegate_; }
    void setDelegate(QXAudioEngineDelegate* delegate) noexcept { delegate_ = delegate; }
    plat::AudioGraph* engine() const noexcept { return graph_.get(); }
    plat::AudioIONode* input() const noexcept { return input_; }
    plat::AudioIONode* output() const noexcept { return output_; }
    plat::AudioMixerNode* mixer() const noexcept { return mixer_; }
    plat::AudioMixerNode* inputMixer() const noexcept { return inputMixer_.get(); }
    plat::AudioUnitNode* unitNode() const noexcept { return unitNode_.get(); }
    const std::shared_ptr<plat::AudioUnitBase>& auUnit() const noexcept { return auUnit_; }
    bool isRunning() const noexcept { return isRunning_; }
    double sampleRate() const noexcept { return sampleRate_; }
    std::int32_t blockSize() const noexcept { return blockSize_; }
    bool inputEnabled() const noexcept { return inputEnabled_; }
    const std::string& abAPIKey() const noexcept { return abAPIKey_; }
    // Components of manufacturer 'hlvr' in the registry, refreshed at each graph creation; nothing reads it.
    const std::vector<plat::ComponentRegistry::Component>& availableAudioUnitComponents() const noexcept {
        return availableAudioUnitComponents_;
    }

    // Graph and start.
    void createEngineAndAttachNodes();
    void makeEngineConnections();
    void updateIOChannels();
    void startEngine();
    void stopEngine();
    void restartEngine();
    bool initAVAudioSession();

    // Levels and bypass.
    void setInputVolume(float volume);
    float inputVolume() const;
    void setOutputVolume(float volume);
    float outputVolume() const;
    void setMuteOutput(bool mute);
    bool muteOutput() const noexcept { return false; }
    void setBypassFX(bool bypass);
    bool bypassFX() const noexcept { return bypassFX_; }
    bool bypassEffect() const noexcept { return bypassFX_; }
    void setBypassEffect(bool) {}
    void setMonoMode(bool mono) noexcept { monoMode_ = mono; }
    bool monoMode() const noexcept { return monoMode_; }

    // Devices and channels.
    std::string inputName() const;
    std::string outpuName() const;
    bool inputIsMic() const;
    std::vector<plat::AudioSessionPort> availableInputs() const;
    std::vector<plat::AudioDeviceChannel> availableInputChannels() const;
    std::vector<plat::AudioDeviceChannel> availableOutputChannels() const;
    std::array<std::int32_t, 2> activeInputChannels() const noexcept { return activeInputChannels_; }
    std::array<std::int32_t, 2> activeOutputChannels() const noexcept { return activeOutputChannels_; }
    void setActiveInputChannel(std::int32_t channel, std::int32_t index);
    void setActiveOutputChannel(std::int32_t channel, std::int32_t index);
    void setInputDataSource(const plat::AudioSessionDataSource& source);

    // Tempo and Link.
    double bpm() const;
    void setBpm(double bpm);
    double quantum() const;
    void setQuantum(double quantum);
    double beatTime() const;
    bool isLinkEnabled() const;
    plat::LinkRef* linkRef() const noexcept { return linkData_.linkRef; }
    void initLinkData(double bpm);
    const LinkData& linkData() const noexcept { return linkData_; }

    // Transport, looper and click.
    void startPlayback();
    void stopPlayback();
    void resetPlaybackTimeline() { currentPlaybackPosition_.store(0); }
    void startRecording();
    void stopRecording();
    void clearRecording() { waitingForRecordingToClear_ = true; }
    void toggleClick() { clickEnabled_ = !clickEnabled_; }
    std::uint64_t transportState() const noexcept { return transportState_.load(); }
    std::int32_t currentPlaybackPosition() const noexcept { return currentPlaybackPosition_.load(); }
    bool isRecording() const noexcept { return isRecording_; }
    bool clickEnabled() const noexcept { return clickEnabled_; }
    float loopLengthInSamples() const noexcept { return loopLengthInSamples_; }
    std::int32_t midiProgramBank() const noexcept { return midiProgramBank_.load(); }

    // Meters. With no input meters, the meter link stops once the output meters have read the
    // floor for kMeterSettleFrames in a row, and the tap starts it again when sound comes.
    static constexpr int kMeterFrameInterval = 2;
    static constexpr int kMeterSettleFrames = 8;
    void startMeterUpdates();
    void stopMeterUpdates() {}
    void _updateMeters();
    bool metersRefreshing() const noexcept { return meterLink_.active(); }

    // Has no caller in the application: one note to the unit, note-on on MIDI channel 2 (status
    // 0x91) for a non-zero gate, note-off otherwise, velocity 127.
    void sendMidiNote(std::int32_t note, std::int32_t velocity, bool gate);

    // QXMidiEngineDelegate, public for the inter-app callback and tests.
    void midiModuleDidReceiveStatus(std::int32_t status, std::int32_t data1, std::int32_t data2,
                                    std::int32_t channel) override;
    void midiModuleDidReceiveCC(std::int32_t controller, std::int32_t value, std::int32_t channel) override;
    void midiModuleDidReceiveProgramChange(std::int32_t program) override;
    void midiEngineDidUpdateTempo(QXMidiEngine& engine, float tempo) override;
    void midiEngineDidReceiveStartMessage(QXMidiEngine& engine) override;
    void midiEngineDidReceiveStopMessage(QXMidiEngine& engine) override;

private:
    void _init();
    void _didCreateEngine();
    void _restartEngine();
    void installUnitBlocks(bool withMIDIOutput);
    void tap(const plat::AudioTapBuffer& buffer);
    static bool isSilent(const plat::AudioTapBuffer& buffer) noexcept;
    void lock() const noexcept;
    void unlock() const noexcept;
    void observeSession();

    QXMidiEngine& midi_;
    plat::AudioSession& session_;
    plat::ComponentRegistry& registry_;
    QXMidiMapper& mapper_;
    QXAudioEngineDelegate* delegate_ = nullptr;
    // Owns nothing: only tells weak holders whether the engine is still there.
    std::shared_ptr<QXAudioEngine> lifetime_{this, [](QXAudioEngine*) {}};
    plat::ComponentDescription componentDescription_{};
    std::string abAPIKey_;
    std::vector<plat::ComponentRegistry::Component> availableAudioUnitComponents_;
    bool manualTap_ = false;

    std::unique_ptr<plat::AudioGraph> graph_;
    std::vector<std::unique_ptr<plat::AudioGraph>> oldGraphs_;  // the render and tap threads may still hold them
    plat::AudioIONode* input_ = nullptr;
    plat::AudioIONode* output_ = nullptr;
    plat::AudioMixerNode* mixer_ = nullptr;
    std::shared_ptr<plat::AudioMixerNode> inputMixer_;
    std::shared_ptr<plat::AudioUnitNode> unitNode_;
    std::shared_ptr<plat::AudioUnitBase> auUnit_;
    std::vector<std::shared_ptr<plat::AudioUnitBase>> oldUnits_;
    // The unit the MIDI input thread reaches; replaced units stay alive in oldUnits_.
    std::atomic<plat::AudioUnitBase*> liveUnit_{nullptr};

    bool isRunning_ = false;
    double sampleRate_ = 44100.0;
    std::int32_t blockSize_ = 256;
    bool inputEnabled_ = false;
    bool bypassFX_ = false;
    bool monoMode_ = false;
    std::array<std::int32_t, 2> activeInputChannels_{0, 1};
    std::array<std::int32_t, 2> activeOutputChannels_{0, 1};

    LinkData linkData_;
    std::atomic<double> bpm_{120.0};
    std::atomic<double> publishedTempo_{120.0};  // written by the tap thread

    std::atomic<std::uint64_t> transportState_{0};
    std::atomic<std::int32_t> currentPlaybackPosition_{0};
    bool waitingForPlaybackToStart_ = false;
    bool waitingForRecordingToClear_ = false;
    bool clickEnabled_ = false;
    bool isRecording_ = false;
    float loopLengthInSamples_ = 0.0f;
    std::atomic<std::int32_t> midiProgramBank_{0};

    plat::RegistrationToken meterLink_;
    int silentMeterFrames_ = 0;
    // Set on the main thread when the meter link stops; the tap thread clears it when it hears sound.
    std::atomic<bool> metersAsleep_{false};
    std::vector<plat::RegistrationToken> sessionObservers_;
    plat::RegistrationToken configurationObserver_;
};


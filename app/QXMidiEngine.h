// The application's MIDI devices: lists the system's sources and destinations, connects the ones
// the user picks and reconnects them by name at the next start, publishes the application's own
// virtual source and destination, keeps a channel filter per source, parses incoming packets into
// messages for its delegate, offers a small send API and carries the unit's generated MIDI to
// the last connected destination.
//
// Threads: connections, settings and device changes on the main thread; input parsing on the
// MIDI layer's input thread, which reads the connected sources' channel filters from a snapshot
// the main thread publishes; the render thread hands the unit's MIDI to a sender thread through
// a lock-free ring, addressed to the destination snapshot the main thread publishes.
#pragma once

#include "platform/foundation/PropertyList.h"
#include "platform/midi/MIDIBackend.h"
#include "platform/runtime/BoundedRing.h"
#include "platform/runtime/WakeSignal.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class QXMidiEngine;

// Every operation is optional: the defaults do nothing.
class QXMidiEngineDelegate {
public:
    virtual ~QXMidiEngineDelegate() = default;
    virtual void midiModuleDidReceiveStatus(std::int32_t /*status*/, std::int32_t /*data1*/, std::int32_t /*data2*/,
                                            std::int32_t /*channel*/) {}
    virtual void midiModuleSourcesChanged(const std::vector<plat::MIDIEndpoint>& /*sources*/) {}
    virtual void midiModuleDestinationsChanged(const std::vector<plat::MIDIEndpoint>& /*destinations*/) {}
    virtual void midiModuleSourceDisconnected() {}
    virtual void midiModuleDestinationDisconnected() {}
    virtual void midiModuleDidReceiveCC(std::int32_t /*controller*/, std::int32_t /*value*/, std::int32_t /*channel*/) {}
    virtual void midiModuleDidReceiveProgramChange(std::int32_t /*program*/) {}
    virtual void midiEngineDidUpdateTempo(QXMidiEngine& /*engine*/, float /*tempo*/) {}
    virtual void midiEngineDidReceiveStartMessage(QXMidiEngine& /*engine*/) {}
    virtual void midiEngineDidReceiveStopMessage(QXMidiEngine& /*engine*/) {}
};

// The position of the next message after p, never beyond end.
const std::uint8_t* NextMIDIEvent(const std::uint8_t* p, const std::uint8_t* end);
// Host ticks are nanoseconds here (a timebase of 1/1).
std::uint64_t convertTimeInNanoseconds(std::uint64_t hostTicks);
std::uint64_t nanos_to_abs(std::uint64_t nanoseconds);

class QXMidiEngine final : private plat::MIDIInputReceiver, private plat::MIDIBackendDelegate {
public:
    static constexpr std::string_view kMidiInSettingsKey = "midiInSettings";
    static constexpr std::string_view kMidiOutSettingsKey = "midiOutSettings";
    static constexpr std::string_view kLastMidiInDeviceKey = "lastMidiInDevice";
    static constexpr std::string_view kLastMidiOutDeviceKey = "lastMidiOutDevice";
    static constexpr std::string_view kMidiChangedNotification = "midiChangedNote";
    static constexpr double kLoadPrefsDelay = 1.0;
    static constexpr std::size_t kOutputRingSlots = 512;

    // The shared instance, on the ALSA sequencer, or with no devices when it does not open.
    static QXMidiEngine& sharedModule();
    // Tests: the layer the shared instance is made with (before its first use).
    static void setSharedBackendFactory(std::function<std::unique_ptr<plat::MIDIBackend>()> factory);

    // Runs init: virtual ports named after "CFBundleName", the in port connected, the stored
    // devices connected kLoadPrefsDelay seconds later on the main run loop.
    explicit QXMidiEngine(std::unique_ptr<plat::MIDIBackend> backend);
    ~QXMidiEngine() override;
    QXMidiEngine(const QXMidiEngine&) = delete;
    QXMidiEngine& operator=(const QXMidiEngine&) = delete;

    QXMidiEngineDelegate* delegate() const noexcept { return delegate_.load(std::memory_order_acquire); }
    void setDelegate(QXMidiEngineDelegate* delegate) noexcept { delegate_.store(delegate, std::memory_order_release); }
    plat::MIDIBackend& midi() const noexcept { return *midi_; }

    std::vector<plat::MIDIEndpoint> availableMidiSources() const { return midi_->sources(); }
    std::vector<plat::MIDIEndpoint> availableMidiDestinations() const { return midi_->destinations(); }
    // The same without the application's own virtual ports: connecting those would loop.
    std::vector<plat::MIDIEndpoint> externalMidiSources() const;
    std::vector<plat::MIDIEndpoint> externalMidiDestinations() const;
    const std::vector<plat::MIDIEndpoint>& connectedMidiSources() const noexcept { return connectedSources_; }
    const std::vector<plat::MIDIEndpoint>& connectedMidiDestinations() const noexcept { return connectedDestinations_; }

    void connectMidiSource(const plat::MIDIEndpoint& source);
    void disconnectMidiSource(const plat::MIDIEndpoint& source);
    void connectMidiDestination(const plat::MIDIEndpoint& destination);
    void disconnectMidiDestination(const plat::MIDIEndpoint& destination);
    void setChannelForSource(std::int32_t channel, const plat::MIDIEndpoint& source);
    std::int32_t channelForSource(const plat::MIDIEndpoint& source) const;
    void setChannelForDestination(std::int32_t, const plat::MIDIEndpoint&) {}
    std::int32_t channelForDestination(const plat::MIDIEndpoint&) const { return -1; }

    void enableVirtualInPort() { midi_->enableVirtualDestination(); }
    void enableVirtualOutPort() { midi_->enableVirtualSource(); }
    void setVirtualInPortName(const std::string& name) { midi_->setVirtualDestinationName(name); }
    void setVirtualOutPortName(const std::string& name) { midi_->setVirtualSourceName(name); }
    plat::MIDIEndpoint getVirtualInPort() const { return midi_->virtualDestinationAsSource(); }
    plat::MIDIEndpoint getVirtualOutPort() const { return midi_->virtualSourceAsDestination(); }
    void connectVirtualInPort();
    void connectVirtualOutPort();
    std::optional<plat::MIDIEndpoint> createVirtualSourceWithName(const std::string& name);
    std::optional<plat::MIDIEndpoint> createVirtualDestinationWithName(const std::string& name);

    // Send API; nothing is sent to no destination.
    void sendNoteOnForKey(std::int32_t key, double gateTime, std::int32_t channel,
                          const std::optional<plat::MIDIEndpoint>& destination);
    void sendNoteOnForKey(std::int32_t key, double gateTime, const std::optional<plat::MIDIEndpoint>& destination);
    void sendNoteOnForKeyNanos(std::int32_t key, std::uint64_t gateTimeNanos, std::int32_t channel,
                               const std::optional<plat::MIDIEndpoint>& destination);
    void sendNoteOffForKey(std::int32_t key, std::int32_t channel, const std::optional<plat::MIDIEndpoint>& destination);
    void sendCC(std::int32_t controller, std::int32_t value, std::int32_t channel,
                const std::optional<plat::MIDIEndpoint>& destination);
    void sendSysEx(const std::uint8_t* bytes, std::uint32_t length, const std::optional<plat::MIDIEndpoint>& destination);
    void sendStartMsgToDestination(const std::optional<plat::MIDIEndpoint>& destination);
    void sendStopMsgToDestination(const std::optional<plat::MIDIEndpoint>& destination);
    void sendContinueMsgToDestination(const std::optional<plat::MIDIEndpoint>& destination);

    // Render thread: queues 1 to 3 bytes for the last connected destination; false when there is
    // none, the message is malformed or the ring is full. Never allocates, locks or waits.
    bool sendToLastDestinationFromRender(const std::uint8_t* bytes, std::int64_t length) noexcept;
    // Messages the render thread could not queue since the last call.
    std::size_t takeDroppedOutput() noexcept { return outputRing_.takeDropped(); }
    // Waits (tests) until the sender thread has sent what was queued; false on timeout.
    bool flushOutput(double timeoutSeconds = 1.0);

    // The clock interpreter: device input hands it clock, start, continue and stop (input thread).
    void handleMIDIMessageWithStatus(std::uint8_t status, std::uint8_t data, std::uint8_t data1, std::uint64_t time);

    bool inputEnabled() const noexcept { return inputEnabled_.load(); }
    void setInputEnabled(bool enabled) noexcept { inputEnabled_.store(enabled); }
    bool noteInputEnabled() const noexcept { return noteInputEnabled_; }
    void setNoteInputEnabled(bool enabled) noexcept { noteInputEnabled_ = enabled; }
    bool outputEnabled = false;
    bool clockOutputEnabled = false;
    bool midiClockAvailable() const noexcept { return false; }
    bool gateOut() const noexcept { return gateOut_; }
    bool triggerOutput() const noexcept { return triggerOutput_; }
    bool resetOutput() const noexcept { return resetOutput_; }
    float output() const noexcept { return output_; }
    float velocity() const noexcept { return velocity_; }
    float tempoOutput() const noexcept { return tempoOutput_; }
    std::int32_t midiOutput() const noexcept { return midiOutput_; }
    double midiInClockError() const noexcept { return 0.0; }

    // Delayed start-up step, public for the settings screens' refresh.
    void _loadPrefs();

private:
    struct InputFilter {
        std::uint64_t uid = 0;
        std::int32_t channel = -1;
    };
    struct InputSnapshot {
        std::vector<InputFilter> filters;
    };
    struct OutputSnapshot {
        bool hasDestination = false;
        plat::MIDIEndpoint destination;
    };
    struct OutputMessage {
        const OutputSnapshot* target = nullptr;
        std::uint8_t length = 0;
        std::array<std::uint8_t, 3> bytes{};
    };

    // MIDIInputReceiver (input thread)
    void midiInput(const plat::MIDIPacketList& packets, const plat::MIDIEndpoint& source) override;
    // MIDIBackendDelegate (main thread)
    void midiSourceAdded(const plat::MIDIEndpoint& source) override;
    void midiSourceRemoved(const plat::MIDIEndpoint& source) override;
    void midiDestinationAdded(const plat::MIDIEndpoint& destination) override;
    void midiDestinationRemoved(const plat::MIDIEndpoint& destination) override;

    bool isOwnEndpoint(const plat::MIDIEndpoint& endpoint) const;
    void updateInSettings(const std::string& name, const std::function<void(plat::PlistDictionary&)>& change);
    void publishInput();
    void publishOutput();
    void send(const std::optional<plat::MIDIEndpoint>& destination, std::initializer_list<std::uint8_t> bytes);
    void senderRun();

    std::unique_ptr<plat::MIDIBackend> midi_;
    std::atomic<QXMidiEngineDelegate*> delegate_{nullptr};
    std::vector<plat::MIDIEndpoint> connectedSources_;
    std::vector<plat::MIDIEndpoint> connectedDestinations_;
    std::atomic<bool> inputEnabled_{true};
    bool noteInputEnabled_ = true;

    // Snapshots for the input and render threads; replaced ones are kept for the engine's life.
    std::atomic<const InputSnapshot*> inputSnapshot_{nullptr};
    std::atomic<const OutputSnapshot*> outputSnapshot_{nullptr};
    std::vector<std::unique_ptr<const InputSnapshot>> keptInput_;
    std::vector<std::unique_ptr<const OutputSnapshot>> keptOutput_;

    plat::BoundedRing<OutputMessage> outputRing_{kOutputRingSlots};
    plat::WakeSignal outputSignal_;
    std::atomic<std::uint64_t> queued_{0};
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<bool> senderRunning_{true};
    std::thread sender_;

    // Clock interpreter.
    std::int32_t noteOnCount_ = 0;
    std::int32_t clockCount_ = 0;
    std::uint64_t lastTickTime_ = 0;
    std::uint64_t accumulatedInterval_ = 0;
    bool waitingToStart_ = false;
    bool gateOut_ = false;
    bool triggerOutput_ = false;
    bool resetOutput_ = false;
    float output_ = 0.0f;
    float velocity_ = 0.0f;
    float tempoOutput_ = 120.0f;
    std::int32_t midiOutput_ = 0;
};

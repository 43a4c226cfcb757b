/*
 * Links the application to MIDI devices through a backend: it keeps the connected sources and
 * destinations, stores their settings in the user defaults, hands incoming messages to a delegate
 * and sends outgoing ones. The connection lists are not read by midiInput or by the render path;
 * those read snapshots published through atomic pointers, so a change to a list or channel takes
 * effect there only after publishInput or publishOutput. Incoming packets are split into events,
 * filtered by channel, and clock and transport bytes also go to the clock interpreter. Messages
 * from the render thread pass through a ring to a sender thread, while the other send methods call
 * the backend directly.
 */
#include "app/QXMidiEngine.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/midi/InMemoryMIDIBackend.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"
#include "platform/runtime/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// Host ticks (nanoseconds) for packets that carry no time stamp.
std::uint64_t midiEngineNowTicks() {
    // The steady clock does not jump when the system time is set, so the difference between two
    // ticks stays a usable interval.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// The factory is a static inside the function and thus exists at first use, even when it is set
// during static initialisation. It stays empty until setSharedBackendFactory fills it.
std::function<std::unique_ptr<plat::MIDIBackend>()>& midiEngineBackendFactory() {
    static std::function<std::unique_ptr<plat::MIDIBackend>()> factory;
    return factory;
}

// Names the system backend and both virtual ports; a missing or non-text bundle value gives the
// fixed fallback.
std::string midiEngineBundleName() {
    const plat::PlistValue value = plat::Bundle::main().infoValue("CFBundleName");
    const auto name = value.asString();
    return name ? std::string(*name) : std::string("Tessaryn");
}

bool midiEngineContains(const std::vector<plat::MIDIEndpoint>& list, const plat::MIDIEndpoint& endpoint) {
    return std::find(list.begin(), list.end(), endpoint) != list.end();
}

}  // namespace

// --- Plain functions -------------------------------------------------------------------------

const std::uint8_t* NextMIDIEvent(const std::uint8_t* p, const std::uint8_t* end) {
    // Returns the start of the next event and does not go past end. The result lies at least one
    // byte further on when p is before end, which is what lets the loop in midiInput finish. For
    // 90 3C 7F F8 the first call skips three bytes and lands on F8.
    if (p >= end) return end;
    const std::uint8_t b = *p;
    std::ptrdiff_t step;
    if (b < 0x80 || b == 0xF0) {
        // Data bytes (and system-exclusive data) are skipped up to the next status byte.
        const std::uint8_t* q = p + 1;
        while (q < end && *q < 0x80) ++q;
        // For F0 7E 01 F7 this is the address of F7, which the next call steps over as a single
        // byte.
        return q;
    }
    if (b <= 0xBF || (b >= 0xE0 && b <= 0xEF) || b == 0xF2) step = 3;
    else if (b <= 0xDF || b == 0xF1 || b == 0xF3) step = 2;
    else step = 1;
    // The remaining length is compared instead of p + step, which could point beyond the buffer. A
    // note-on cut to two bytes (2 < 3) ends the walk at end.
    return end - p < step ? end : p + step;
}

// With one tick per nanosecond the value passes unchanged. A double holds whole numbers exactly up
// to 2^53, about 104 days in nanoseconds, far more than a clock interval.
std::uint64_t convertTimeInNanoseconds(std::uint64_t hostTicks) {
    // timebase 1/1: ticks / denominator * numerator in double, truncated
    return static_cast<std::uint64_t>(static_cast<double>(hostTicks) / 1.0 * 1.0);
}

std::uint64_t nanos_to_abs(std::uint64_t nanoseconds) { return nanoseconds * 1 / 1; }

// --- Shared instance and init ----------------------------------------------------------------

void QXMidiEngine::setSharedBackendFactory(std::function<std::unique_ptr<plat::MIDIBackend>()> factory) {
    // Has an effect only before the first call of sharedModule, which asks the factory once.
    midiEngineBackendFactory() = std::move(factory);
}

// Creates the engine on first use; the static makes this happen once even when several threads
// call. The backend comes from the factory, else from the system, else from memory, so the engine
// is not built without one.
QXMidiEngine& QXMidiEngine::sharedModule() {
    static const std::unique_ptr<QXMidiEngine> shared = [] {
        std::unique_ptr<plat::MIDIBackend> backend;
        if (midiEngineBackendFactory()) backend = midiEngineBackendFactory()();
        if (!backend) backend = plat::makeSystemMIDIBackend(midiEngineBundleName());
        if (!backend) {
            plat::diag("[MIDI] no MIDI system: running without MIDI devices\n");
            backend = std::make_unique<plat::InMemoryMIDIBackend>();
        }
        return std::make_unique<QXMidiEngine>(std::move(backend));
    }();
    return *shared;
}

// Both snapshots are published first, because midiInput uses the input snapshot without a null
// check and packets may arrive once a receiver is added. The port names are set before the ports
// are enabled.
QXMidiEngine::QXMidiEngine(std::unique_ptr<plat::MIDIBackend> backend) : midi_(std::move(backend)) {
    publishInput();
    publishOutput();
    sender_ = std::thread([this] { senderRun(); });
    midi_->enableNetworkSession();
    midi_->setDelegate(this);
    const std::string name = midiEngineBundleName();
    setVirtualInPortName(name);
    setVirtualOutPortName(name);
    enableVirtualInPort();
    enableVirtualOutPort();
    connectVirtualInPort();
    // The stored connections are restored later from the main queue. The call is registered under
    // this, which is how the destructor can cancel it.
    plat::MainQueue::main().performAfter(kLoadPrefsDelay, this, "_loadPrefs", [this] { _loadPrefs(); });
    // The application's own in port starts out receiving on all channels at each launch, whatever
    // was stored for it before.
    setChannelForSource(-1, getVirtualInPort());
}

// The order matters. Delayed calls capture this and are cancelled first, then the backend loses
// its pointers to the engine. The running flag is cleared before the post, since otherwise the
// sender could wake, still see true and wait again. The join comes before the ring and the
// snapshots are destroyed.
QXMidiEngine::~QXMidiEngine() {
    plat::MainQueue::main().cancelPerforms(this);
    midi_->setDelegate(nullptr);
    for (const auto& s : connectedSources_) midi_->removeInputReceiver(s, this);
    senderRunning_ = false;
    outputSignal_.post();
    if (sender_.joinable()) sender_.join();
}

bool QXMidiEngine::isOwnEndpoint(const plat::MIDIEndpoint& endpoint) const {
    return endpoint == getVirtualInPort() || endpoint == getVirtualOutPort();
}

// Works on its own copy of the list. The own ports are left out here because the device screen
// offers them in a separate section.
std::vector<plat::MIDIEndpoint> QXMidiEngine::externalMidiSources() const {
    auto list = availableMidiSources();
    std::erase_if(list, [this](const plat::MIDIEndpoint& e) { return isOwnEndpoint(e); });
    return list;
}

std::vector<plat::MIDIEndpoint> QXMidiEngine::externalMidiDestinations() const {
    auto list = availableMidiDestinations();
    std::erase_if(list, [this](const plat::MIDIEndpoint& e) { return isOwnEndpoint(e); });
    return list;
}

// --- Connections -----------------------------------------------------------------------------

namespace {

// One endpoint's entry of a settings dictionary changed against the file as it is now, under the
// store's lock: other processes' entries (and their changes to this one's other fields) are kept.
void midiEngineUpdateEntry(std::string_view key, const std::string& name,
                           const std::function<void(plat::PlistDictionary&)>& change) {
    plat::UserDefaults::standard().updateObject(key, [&](plat::PlistValue& stored) {
        plat::PlistDictionary settings;
        // A stored value that is missing or not a dictionary counts as empty, so the first write
        // creates the structure.
        if (const plat::PlistDictionary* d = stored.asDictionary()) settings = *d;
        plat::PlistDictionary entry;
        // The old entry is the starting point, so fields the change does not touch survive:
        // setting "enabled" on {channel: 3} keeps channel 3.
        if (const auto* old = settings.find(name); old && old->asDictionary()) entry = *old->asDictionary();
        change(entry);
        settings.set(name, std::move(entry));
        stored = plat::PlistValue(std::move(settings));
        return true;
    });
}

}  // namespace

void QXMidiEngine::updateInSettings(const std::string& name, const std::function<void(plat::PlistDictionary&)>& change) {
    midiEngineUpdateEntry(kMidiInSettingsKey, name, change);
}

void QXMidiEngine::connectMidiSource(const plat::MIDIEndpoint& source) {
    auto& defaults = plat::UserDefaults::standard();
    defaults.setString(kLastMidiInDeviceKey, source.name);
    // Connecting a connected source again does nothing more; a source that came back replaces
    // the stale entry of its name.
    if (!midiEngineContains(connectedSources_, source)) {
        // Suppose a keyboard is unplugged and returns as a new endpoint with the same name: the
        // old entry is no longer available and is dropped before the new one is added. Two present
        // devices that share a name both stay connected.
        const auto available = midi_->sources();
        std::erase_if(connectedSources_, [&](const plat::MIDIEndpoint& e) {
            return e.name == source.name && !midiEngineContains(available, e);
        });
        connectedSources_.push_back(source);
        midi_->addInputReceiver(source, this);
    }
    // This flag is what _loadPrefs looks for at the next start. It is written before publishInput,
    // which reads the settings back for the channel.
    updateInSettings(source.name, [](plat::PlistDictionary& entry) { entry.set("enabled", true); });
    publishInput();
    plat::diagDebug("[MIDI] connected Midi source: %s\n", source.name.c_str());
}

void QXMidiEngine::disconnectMidiSource(const plat::MIDIEndpoint& source) {
    midi_->removeInputReceiver(source, this);
    std::erase(connectedSources_, source);
    // Clearing the flag keeps _loadPrefs from connecting the source at the next start; its stored
    // channel remains.
    updateInSettings(source.name, [](plat::PlistDictionary& entry) { entry.set("enabled", false); });
    publishInput();
    plat::diagDebug("[MIDI] disconnected Midi source: %s\n", source.name.c_str());
}

// Only one destination is connected at a time: with A connected, connecting B leaves just B. The
// stored name is used to find the device again at start or when it is plugged in.
void QXMidiEngine::connectMidiDestination(const plat::MIDIEndpoint& destination) {
    auto& defaults = plat::UserDefaults::standard();
    defaults.setString(kLastMidiOutDeviceKey, destination.name);
    defaults.synchronize();
    connectedDestinations_.clear();
    connectedDestinations_.push_back(destination);
    publishOutput();
    plat::diagDebug("[MIDI] connected Midi destination: %s\n", destination.name.c_str());
}

void QXMidiEngine::disconnectMidiDestination(const plat::MIDIEndpoint& destination) {
    std::erase(connectedDestinations_, destination);
    midiEngineUpdateEntry(kMidiOutSettingsKey, destination.name, [](plat::PlistDictionary& entry) { entry.set("enabled", false); });
    // With the list now empty, the new snapshot has no destination and
    // sendToLastDestinationFromRender returns false.
    publishOutput();
    plat::diagDebug("[MIDI] disconnected Midi Destination: %s\n", destination.name.c_str());
}

// The channel is 0 to 15, or -1 for all. Choosing one also marks the source as enabled, so
// _loadPrefs will connect it at the next start. The settings are written first because
// publishInput takes the channel from them.
void QXMidiEngine::setChannelForSource(std::int32_t channel, const plat::MIDIEndpoint& source) {
    updateInSettings(source.name, [&](plat::PlistDictionary& entry) {
        entry.set("channel", channel);
        entry.set("name", source.name);
        entry.set("enabled", true);
    });
    publishInput();
}

// Reads the user defaults on each call, which is why midiInput uses the copy in the snapshot.
// Without a dictionary or a stored number the source receives on all channels (-1).
std::int32_t QXMidiEngine::channelForSource(const plat::MIDIEndpoint& source) const {
    const auto settings = plat::UserDefaults::standard().dictionaryForKey(kMidiInSettingsKey);
    if (!settings) return -1;
    const auto channel = settings->get(source.name).get("channel").asTruncatedInteger();
    return channel ? static_cast<std::int32_t>(*channel) : -1;
}

// Unlike connectMidiSource this writes no preference, so the name of the last device chosen is
// kept.
void QXMidiEngine::connectVirtualInPort() {
    const auto in = getVirtualInPort();
    if (!midiEngineContains(connectedSources_, in)) {
        connectedSources_.push_back(in);
        midi_->addInputReceiver(in, this);
    }
    publishInput();
}

void QXMidiEngine::connectVirtualOutPort() {
    const auto out = getVirtualOutPort();
    connectedDestinations_.push_back(out);
    connectMidiDestination(out);
}

std::optional<plat::MIDIEndpoint> QXMidiEngine::createVirtualSourceWithName(const std::string& name) {
    return midi_->createVirtualSource(name);
}

std::optional<plat::MIDIEndpoint> QXMidiEngine::createVirtualDestinationWithName(const std::string& name) {
    return midi_->createVirtualDestination(name);
}

// Restores all sources marked as enabled, but at most one destination, the last one chosen. A
// source without a stored flag stays unconnected.
void QXMidiEngine::_loadPrefs() {
    const auto settings =
        plat::UserDefaults::standard().dictionaryForKey(kMidiInSettingsKey).value_or(plat::PlistDictionary{});
    // The application's own endpoints are never connected by name: they share the in port's
    // name, and the own source would feed the unit's output back into it.
    for (const auto& source : availableMidiSources()) {
        if (isOwnEndpoint(source)) continue;
        if (settings.get(source.name).get("enabled").asBool().value_or(false)) connectMidiSource(source);
    }
    const auto last = plat::UserDefaults::standard().stringForKey(kLastMidiOutDeviceKey);
    if (!last) return;
    for (const auto& destination : availableMidiDestinations()) {
        if (isOwnEndpoint(destination)) continue;
        // If several destinations carry the name, the last in the list stays, since each connect
        // replaces the one before.
        if (destination.name == *last) connectMidiDestination(destination);
    }
}

// --- Snapshots -------------------------------------------------------------------------------

void QXMidiEngine::publishInput() {
    auto snapshot = std::make_unique<InputSnapshot>();
    // The channel is looked up here, on the publishing side, so that receiving a packet needs no
    // access to the settings.
    for (const auto& s : connectedSources_) snapshot->filters.push_back({s.uid, channelForSource(s)});
    // The release store pairs with the acquire load in midiInput, so a reader that sees the
    // pointer also sees the finished filters.
    inputSnapshot_.store(snapshot.get(), std::memory_order_release);
    // Earlier snapshots are kept as well, because a reader may still be using one. Moving the
    // unique_ptr does not move the object, so the published pointer stays valid.
    keptInput_.push_back(std::move(snapshot));
}

void QXMidiEngine::publishOutput() {
    auto snapshot = std::make_unique<OutputSnapshot>();
    if (!connectedDestinations_.empty()) {
        snapshot->hasDestination = true;
        snapshot->destination = connectedDestinations_.back();
    }
    outputSnapshot_.store(snapshot.get(), std::memory_order_release);
    // Queued messages point to the snapshot they were made with, so it must stay alive until the
    // sender thread has sent them, even after a newer one is published.
    keptOutput_.push_back(std::move(snapshot));
}

// --- Input -----------------------------------------------------------------------------------

void QXMidiEngine::midiInput(const plat::MIDIPacketList& packets, const plat::MIDIEndpoint& source) {
    if (!inputEnabled_.load(std::memory_order_relaxed)) return;
    QXMidiEngineDelegate* d = delegate();
    // Loaded once, so that all packets of this list are filtered by the same settings.
    const InputSnapshot* snapshot = inputSnapshot_.load(std::memory_order_acquire);
    packets.forEachPacket([&](const plat::MIDIPacketView& packet) {
        const std::uint8_t* p = packet.data;
        const std::uint8_t* end = packet.data + packet.length;
        while (p < end) {
            const std::uint8_t status = p[0];
            // Data bytes missing at the end of a packet read as 0 instead of being fetched from
            // beyond it.
            const std::uint8_t d1 = end - p > 1 ? p[1] : 0;
            const std::uint8_t d2 = end - p > 2 ? p[2] : 0;
            if (d != nullptr) {
                // A source without a filter keeps -1 and is heard on all channels.
                std::int32_t c = -1;
                for (const auto& f : snapshot->filters)
                    if (f.uid == source.uid) c = f.channel;
                // With filter 9, status 0x99 passes and 0x90 does not. The clock branch below
                // stands outside this test, so tempo and transport get through whatever channel is
                // chosen.
                if (c < 0 || c == (status & 0x0F)) {
                    // Channel messages are split into kind and channel: 0x93 is reported as 0x90
                    // on channel 3.
                    if (status < 0xF0) d->midiModuleDidReceiveStatus(status & 0xF0, d1, d2, status & 0x0F);
                    else d->midiModuleDidReceiveStatus(status, 0, 0, 0);
                }
                // Clock, start, continue and stop also go to the clock interpreter, which tells
                // the delegate the tempo and the transport.
                if (status == 0xF8 || status == 0xFA || status == 0xFB || status == 0xFC)
                    handleMIDIMessageWithStatus(status, 0, 0, packet.timeStamp != 0 ? packet.timeStamp : midiEngineNowTicks());
            }
            p = NextMIDIEvent(p, end);
        }
    });
}

// --- Device changes --------------------------------------------------------------------------

void QXMidiEngine::midiSourceAdded(const plat::MIDIEndpoint& source) {
    plat::diagDebug("[MIDI] source added :%s (%s)\n", source.name.c_str(), source.manufacturer.c_str());
    if (auto* d = delegate()) d->midiModuleSourcesChanged(availableMidiSources());
    plat::NotificationCenter::defaultCenter().post(std::string(kMidiChangedNotification));
    const auto last = plat::UserDefaults::standard().stringForKey(kLastMidiInDeviceKey);
    // The device used last is connected again when it appears. Own endpoints are excluded even if
    // the name matches, as in _loadPrefs.
    if (last && source.name == *last && !isOwnEndpoint(source)) connectMidiSource(source);
}

void QXMidiEngine::midiSourceRemoved(const plat::MIDIEndpoint& source) {
    plat::diagDebug("[MIDI] source removed  :%s (%s)\n", source.name.c_str(), source.manufacturer.c_str());
    if (auto* d = delegate()) d->midiModuleSourcesChanged(availableMidiSources());
    // The entry stays in connectedSources_ after the report; connectMidiSource drops it when a
    // source of the same name comes back.
    if (midiEngineContains(connectedSources_, source))
        if (auto* d = delegate()) d->midiModuleSourceDisconnected();
    plat::NotificationCenter::defaultCenter().post(std::string(kMidiChangedNotification));
}

void QXMidiEngine::midiDestinationAdded(const plat::MIDIEndpoint& destination) {
    plat::diagDebug("[MIDI] destination added:  %s (%s)\n", destination.name.c_str(), destination.manufacturer.c_str());
    if (auto* d = delegate()) d->midiModuleDestinationsChanged(availableMidiDestinations());
    plat::NotificationCenter::defaultCenter().post(std::string(kMidiChangedNotification));
    const auto last = plat::UserDefaults::standard().stringForKey(kLastMidiOutDeviceKey);
    if (last && destination.name == *last && !isOwnEndpoint(destination)) connectMidiDestination(destination);
}

void QXMidiEngine::midiDestinationRemoved(const plat::MIDIEndpoint& destination) {
    plat::diagDebug("[MIDI] destination removed: %s (%s)\n", destination.name.c_str(), destination.manufacturer.c_str());
    if (auto* d = delegate()) d->midiModuleDestinationsChanged(availableMidiDestinations());
    // The removed device stays in the list and in the snapshot until another connect or a
    // disconnect replaces them.
    if (midiEngineContains(connectedDestinations_, destination))
        if (auto* d = delegate()) d->midiModuleDestinationDisconnected();
    midi_->forgetDestination(destination);
    plat::NotificationCenter::defaultCenter().post(std::string(kMidiChangedNotification));
}

// --- Sending ---------------------------------------------------------------------------------

void QXMidiEngine::send(const std::optional<plat::MIDIEndpoint>& destination, std::initializer_list<std::uint8_t> bytes) {
    // Without a destination the message is dropped silently. The span refers to the caller's
    // temporary list and is valid only during this call.
    if (!destination) return;
    midi_->send(*destination, std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
}

// Sends the note at full velocity and schedules its note-off gateTime seconds later on the main
// queue. Key 60 on channel 0 gives 90 3C 7F, then 80 3C 00. A note-off still pending when the
// engine is destroyed is cancelled with its other delayed calls.
void QXMidiEngine::sendNoteOnForKey(std::int32_t key, double gateTime, std::int32_t channel,
                                    const std::optional<plat::MIDIEndpoint>& destination) {
    if (!destination) return;
    // The masks keep the bytes within MIDI's ranges by wrapping, not clamping: key 130 becomes 2
    // and channel 16 becomes 0.
    const auto k = static_cast<std::uint8_t>(key & 0x7F);
    const auto ch = static_cast<std::uint8_t>(channel & 0x0F);
    send(destination, {static_cast<std::uint8_t>(0x90 + ch), k, 127});
    // Copied because the note-off runs after this call has returned, when the caller's optional
    // may be gone.
    const plat::MIDIEndpoint target = *destination;
    plat::MainQueue::main().performAfter(gateTime, this, "noteOff", [this, target, k, ch] {
        send(target, {static_cast<std::uint8_t>(0x80 + ch), k, 0});
    });
}

void QXMidiEngine::sendNoteOnForKey(std::int32_t key, double gateTime,
                                    const std::optional<plat::MIDIEndpoint>& destination) {
    sendNoteOnForKey(key, gateTime, 0, destination);
}

void QXMidiEngine::sendNoteOnForKeyNanos(std::int32_t key, std::uint64_t gateTimeNanos, std::int32_t channel,
                                         const std::optional<plat::MIDIEndpoint>& destination) {
    // Nanoseconds become seconds: 250000000 gives a gate of 0.25.
    sendNoteOnForKey(key, static_cast<double>(gateTimeNanos) * 1e-9, channel, destination);
}

void QXMidiEngine::sendNoteOffForKey(std::int32_t key, std::int32_t channel,
                                     const std::optional<plat::MIDIEndpoint>& destination) {
    send(destination, {static_cast<std::uint8_t>(0x80 + (channel & 0x0F)), static_cast<std::uint8_t>(key & 0x7F), 0});
}

void QXMidiEngine::sendCC(std::int32_t controller, std::int32_t value, std::int32_t channel,
                          const std::optional<plat::MIDIEndpoint>& destination) {
    // The value wraps at 128, so 200 goes out as 72; callers who want a limit must apply it
    // themselves.
    send(destination, {static_cast<std::uint8_t>(0xB0 + (channel & 0x0F)), static_cast<std::uint8_t>(controller & 0x7F),
                       static_cast<std::uint8_t>(value & 0x7F)});
}

// The bytes go out as given. The caller supplies the complete message, including the F0 and F7
// around it, since nothing is added here.
void QXMidiEngine::sendSysEx(const std::uint8_t* bytes, std::uint32_t length,
                             const std::optional<plat::MIDIEndpoint>& destination) {
    if (!destination || bytes == nullptr || length == 0) return;
    midi_->send(*destination, std::span<const std::uint8_t>(bytes, length));
}

void QXMidiEngine::sendStartMsgToDestination(const std::optional<plat::MIDIEndpoint>& destination) {
    send(destination, {0xFA});
}
void QXMidiEngine::sendStopMsgToDestination(const std::optional<plat::MIDIEndpoint>& destination) {
    send(destination, {0xFC});
}
void QXMidiEngine::sendContinueMsgToDestination(const std::optional<plat::MIDIEndpoint>& destination) {
    send(destination, {0xFB});
}

// Takes messages of one to three bytes from the render thread and leaves the backend call to the
// sender thread. It returns false when the arguments are unusable, no destination is connected or
// the ring does not accept the message; nothing is retried.
bool QXMidiEngine::sendToLastDestinationFromRender(const std::uint8_t* bytes, std::int64_t length) noexcept {
    if (bytes == nullptr || length < 1 || length > 3) return false;
    const OutputSnapshot* target = outputSnapshot_.load(std::memory_order_acquire);
    if (target == nullptr || !target->hasDestination) return false;
    const bool queued = outputRing_.pushWith([&](OutputMessage& m) noexcept {
        // Stores a pointer to the snapshot and not a copy of the endpoint, whose strings could
        // allocate memory on the render thread.
        m.target = target;
        m.length = static_cast<std::uint8_t>(length);
        for (std::int64_t i = 0; i < length; ++i) m.bytes[static_cast<std::size_t>(i)] = bytes[i];
    });
    if (queued) {
        // Only accepted messages are counted, because flushOutput waits until as many have been
        // sent.
        queued_.fetch_add(1, std::memory_order_relaxed);
        outputSignal_.post();
    }
    return queued;
}

void QXMidiEngine::senderRun() {
    plat::nameThisThread("midi-out");
    while (senderRunning_.load()) {
        // Sleeps until the render thread queues a message; the destructor posts to end the wait.
        outputSignal_.wait();
        OutputMessage m;
        // One wake-up empties the whole ring. Later posts for messages already taken find it empty
        // and lead back to the wait.
        while (outputRing_.pop(m)) {
            midi_->send(m.target->destination, std::span<const std::uint8_t>(m.bytes.data(), m.length));
            // Counted after the backend call returns, so flushOutput does not report a message as
            // sent while that call is still running.
            sent_.fetch_add(1, std::memory_order_release);
        }
    }
}

// Blocks the caller, checking once per millisecond until the sender has caught up. Returns false
// if messages are still outstanding after the timeout; with nothing outstanding it returns true at
// once, even for a timeout of 0.
bool QXMidiEngine::flushOutput(double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (sent_.load(std::memory_order_acquire) < queued_.load(std::memory_order_relaxed)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// --- Clock interpreter -----------------------------------------------------------------------

void QXMidiEngine::handleMIDIMessageWithStatus(std::uint8_t status, std::uint8_t data, std::uint8_t data1,
                                               std::uint64_t time) {
    // midiInput passes only the clock, start, continue and stop bytes to this method. The delegate
    // may be null, so it is tested before each call, and the internal state is updated without it
    // too.
    QXMidiEngineDelegate* d = delegate();
    const auto frequency = [](std::uint8_t note) {
        // 220 Hz raised by three semitones is 261.63 Hz, and five octaves lower 8.176 Hz, the
        // pitch of note 0. Each note number adds a semitone, so note 69 gives 440 Hz.
        return static_cast<float>(220.0 * std::pow(2.0, 3.0 / 12.0) * std::pow(0.5, 5.0) * std::pow(2.0, note / 12.0));
    };
    const auto velocityOf = [](std::uint8_t v) { return v == 0 ? 0.0f : 1.0f / static_cast<float>(127 / v); };
    if (status >= 0x80 && status <= 0x8F) {
        if (noteInputEnabled_) {
            --noteOnCount_;
            output_ = frequency(data);
            velocity_ = velocityOf(data1);
        }
    } else if (status >= 0x90 && status <= 0x9F) {
        if (noteInputEnabled_) {
            ++noteOnCount_;
            output_ = frequency(data);
            midiOutput_ = data;
            velocity_ = velocityOf(data1);
        }
    } else if (status >= 0xB0 && status <= 0xBF) {
        if (d) d->midiModuleDidReceiveCC(data, data1, status & 0x0F);
    } else if (status >= 0xC0 && status <= 0xCF) {
        if (d) d->midiModuleDidReceiveProgramChange(data);
    } else if (status == 0xF8) {
        std::uint64_t interval;
        // The first clock without a start message has no tick before it: it starts the count
        // as after a start, instead of measuring from time zero.
        if (waitingToStart_ || lastTickTime_ == 0) {
            clockCount_ = 0;
            lastTickTime_ = 0;
            accumulatedInterval_ = 0;
            resetOutput_ = false;
            waitingToStart_ = false;
            // The first tick has no measured interval, so the one expected at the present tempo
            // stands in: 120 BPM means 48 ticks per second, or 20833333 ns. If the sender really
            // runs at 60, the first beat averages 23 measured intervals and this one to about 61,
            // and the next beat gives 60. tempoOutput_ must not be 0 here.
            interval = nanos_to_abs(static_cast<std::uint64_t>(1e9 / (tempoOutput_ * 24.0 / 60.0)));
        } else {
            // The subtraction is unsigned, so time stamps must not run backwards between ticks.
            interval = time - lastTickTime_;
        }
        // MIDI clock has 24 ticks per quarter note. The count runs 1 to 23 and returns to 0 on the
        // 24th tick, which closes the beat.
        clockCount_ = (clockCount_ + 1) % 24;
        accumulatedInterval_ += interval;
        if (clockCount_ == 0) {
            // Averaging over the whole beat evens out the jitter of single ticks.
            accumulatedInterval_ /= 24;
            const float seconds = static_cast<float>(convertTimeInNanoseconds(accumulatedInterval_)) / 1e9f;
            // Turns the mean tick length into beats per minute: 0.0208333 s is 48 ticks per
            // second, divided by 24 is 2 beats per second, times 60 is 120.
            const float tempo = 1000.0f / (seconds * 1000.0f) / 24.0f * 60.0f;
            plat::diagDebug("[MIDI] tempo received: %f\n", static_cast<double>(tempo));
            // Rounds to whole BPM, so 119.6 becomes 120. The rounded value is also what the next
            // start uses for its first interval.
            tempoOutput_ = std::floor(0.5f + tempo);
            accumulatedInterval_ = 0;
            triggerOutput_ = true;
            if (d) d->midiEngineDidUpdateTempo(*this, tempoOutput_);
        } else if (clockCount_ == 12) {
            // The trigger is on for the first half of a beat and goes off at tick 12.
            triggerOutput_ = false;
        }
        lastTickTime_ = time;
    } else if (status == 0xFA) {
        // Start only sets a flag; the next clock tick resets the count, so the beat begins with
        // that tick and not with the start message.
        waitingToStart_ = true;
        if (d) d->midiEngineDidReceiveStartMessage(*this);
        plat::diagDebug("start\n");
    } else if (status == 0xFB) {
        // Continue leaves the tick count alone, so the beat goes on where it stopped. The delegate
        // gets the same call as for a start.
        resetOutput_ = false;
        if (d) d->midiEngineDidReceiveStartMessage(*this);
    } else if (status == 0xFC) {
        triggerOutput_ = false;
        // Stays set until a continue message or the first tick after a start clears it.
        resetOutput_ = true;
        if (d) d->midiEngineDidReceiveStopMessage(*this);
    }
    // The gate is open while notes are held. A note-off without a note-on takes the count to -1;
    // it is set back to 0 so that the next note-on opens the gate again.
    gateOut_ = noteOnCount_ > 0;
    if (noteOnCount_ < 0) noteOnCount_ = 0;
}

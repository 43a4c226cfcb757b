/*
 * Keeps the whole endpoint state in vectors and maps behind one mutex that nearly every method
 * takes. Registered receivers and recorded sends are keyed by endpoint uid, and endpoints compare
 * by uid alone, so names play no part in matching. Plugging and unplugging post a block to the
 * main queue that calls the delegate, while injected input goes straight to the receivers on the
 * caller's thread. Delegate and receivers are both called without the mutex held, so they can call
 * back into the backend.
 */
#include "platform/midi/InMemoryMIDIBackend.h"

#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <algorithm>

namespace plat {

InMemoryMIDIBackend::InMemoryMIDIBackend() = default;

void InMemoryMIDIBackend::setDelegate(MIDIBackendDelegate* delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = delegate;
}

void InMemoryMIDIBackend::enableNetworkSession() {
    std::lock_guard lock(mutex_);
    networkSession_ = true;
    diagDebug("[MIDI] network session not available on this system\n");
}

void InMemoryMIDIBackend::setVirtualDestinationName(const std::string& name) {
    std::lock_guard lock(mutex_);
    virtualDestinationName_ = name;
}

void InMemoryMIDIBackend::setVirtualSourceName(const std::string& name) {
    std::lock_guard lock(mutex_);
    virtualSourceName_ = name;
}

void InMemoryMIDIBackend::enableVirtualDestination() {
    std::lock_guard lock(mutex_);
    virtualDestinationEnabled_ = true;
}

void InMemoryMIDIBackend::enableVirtualSource() {
    std::lock_guard lock(mutex_);
    virtualSourceEnabled_ = true;
}

// Answers whether or not the virtual destination is enabled; the flag only decides if
// destinations() lists it.
MIDIEndpoint InMemoryMIDIBackend::virtualDestinationAsSource() const {
    std::lock_guard lock(mutex_);
    return {kVirtualDestinationUID, virtualDestinationName_, {}};
}

MIDIEndpoint InMemoryMIDIBackend::virtualSourceAsDestination() const {
    std::lock_guard lock(mutex_);
    return {kVirtualSourceUID, virtualSourceName_, {}};
}

std::vector<MIDIEndpoint> InMemoryMIDIBackend::sources() const {
    std::lock_guard lock(mutex_);
    std::vector<MIDIEndpoint> list;
    // Other applications see our virtual source as a source of theirs.
    if (virtualSourceEnabled_) list.push_back({kVirtualSourceUID, virtualSourceName_, {}});
    list.insert(list.end(), sources_.begin(), sources_.end());
    return list;
}

std::vector<MIDIEndpoint> InMemoryMIDIBackend::destinations() const {
    std::lock_guard lock(mutex_);
    std::vector<MIDIEndpoint> list;
    // Listed here under uid 1, yet send() refuses that uid: others write to this endpoint, the
    // application does not.
    if (virtualDestinationEnabled_) list.push_back({kVirtualDestinationUID, virtualDestinationName_, {}});
    list.insert(list.end(), destinations_.begin(), destinations_.end());
    return list;
}

void InMemoryMIDIBackend::forgetDestination(const MIDIEndpoint& destination) {
    std::lock_guard lock(mutex_);
    std::erase(destinations_, destination);
}

// Adds the endpoint without telling the delegate, unlike plugSource(), and always returns a value.
// Sources and destinations draw from the same counter, which starts at 100, so the first endpoint
// created gets 100 and the next 101, clear of the fixed uids 1 and 2.
std::optional<MIDIEndpoint> InMemoryMIDIBackend::createVirtualSource(const std::string& name) {
    std::lock_guard lock(mutex_);
    sources_.push_back({nextUID_++, name, {}});
    return sources_.back();
}

std::optional<MIDIEndpoint> InMemoryMIDIBackend::createVirtualDestination(const std::string& name) {
    std::lock_guard lock(mutex_);
    destinations_.push_back({nextUID_++, name, {}});
    return destinations_.back();
}

void InMemoryMIDIBackend::addInputReceiver(const MIDIEndpoint& source, MIDIInputReceiver* receiver) {
    // Checked before the map lookup, because operator[] below would otherwise leave an empty entry
    // for the source.
    if (receiver == nullptr) return;
    std::lock_guard lock(mutex_);
    auto& list = receivers_[source.uid];
    if (std::find(list.begin(), list.end(), receiver) == list.end()) list.push_back(receiver);
}

// Uses find() so that an unknown source adds no entry. Removing the last receiver leaves an empty
// list behind, which receiverCount() reports as 0, the same as no entry.
void InMemoryMIDIBackend::removeInputReceiver(const MIDIEndpoint& source, MIDIInputReceiver* receiver) {
    std::lock_guard lock(mutex_);
    auto it = receivers_.find(source.uid);
    if (it != receivers_.end()) std::erase(it->second, receiver);
}

// Accepts the enabled virtual source (uid 2) or an endpoint still in destinations_. Sending to uid
// 2 before enableVirtualSource() returns false and records nothing; afterwards each call appends
// one message to that uid's record, even if the bytes are empty.
bool InMemoryMIDIBackend::send(const MIDIEndpoint& destination, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    const bool known = (destination.uid == kVirtualSourceUID && virtualSourceEnabled_) ||
                       std::find(destinations_.begin(), destinations_.end(), destination) != destinations_.end();
    if (!known) return false;
    sent_[destination.uid].emplace_back(bytes.begin(), bytes.end());
    return true;
}

MIDIEndpoint InMemoryMIDIBackend::plugSource(const std::string& name, const std::string& manufacturer) {
    MIDIEndpoint endpoint;
    {
        std::lock_guard lock(mutex_);
        endpoint = {nextUID_++, name, manufacturer};
        sources_.push_back(endpoint);
    }
    // The endpoint is already in the list when this block runs, so a delegate that calls sources()
    // finds it. The delegate is looked up when the block runs, not when it is posted: one set in
    // between still gets the report. The block holds a bare this, so the backend has to outlive
    // it.
    MainQueue::main().async([this, endpoint] {
        if (delegate_ != nullptr) delegate_->midiSourceAdded(endpoint);
    });
    return endpoint;
}

MIDIEndpoint InMemoryMIDIBackend::plugDestination(const std::string& name, const std::string& manufacturer) {
    MIDIEndpoint endpoint;
    {
        std::lock_guard lock(mutex_);
        endpoint = {nextUID_++, name, manufacturer};
        destinations_.push_back(endpoint);
    }
    MainQueue::main().async([this, endpoint] {
        if (delegate_ != nullptr) delegate_->midiDestinationAdded(endpoint);
    });
    return endpoint;
}

// Registered receivers stay in receivers_ under the old uid. Plugging in a source with the same
// name again gives it a new uid, so they do not carry over.
void InMemoryMIDIBackend::unplugSource(const MIDIEndpoint& source) {
    {
        std::lock_guard lock(mutex_);
        std::erase(sources_, source);
    }
    MainQueue::main().async([this, source] {
        if (delegate_ != nullptr) delegate_->midiSourceRemoved(source);
    });
}

// Only reports the removal. The entry stays in destinations_, and send() keeps accepting it, until
// forgetDestination() erases it.
void InMemoryMIDIBackend::unplugDestination(const MIDIEndpoint& destination) {
    MainQueue::main().async([this, destination] {
        if (delegate_ != nullptr) delegate_->midiDestinationRemoved(destination);
    });
}

void InMemoryMIDIBackend::inject(const MIDIEndpoint& source, const MIDIPacketList& packets) {
    std::vector<MIDIInputReceiver*> receivers;
    {
        std::lock_guard lock(mutex_);
        auto it = receivers_.find(source.uid);
        // Copied so that the calls below run without the mutex, which is not recursive: a receiver
        // that adds or removes receivers would otherwise deadlock. Such a change takes effect from
        // the next inject(), not during this one.
        if (it != receivers_.end()) receivers = it->second;
    }
    for (MIDIInputReceiver* receiver : receivers) receiver->midiInput(packets, source);
}

void InMemoryMIDIBackend::injectBytes(const MIDIEndpoint& source, std::span<const std::uint8_t> bytes) {
    MIDIPacketList packets;
    packets.add(0, bytes);
    inject(source, packets);
}

// Returns a copy with one entry per accepted send, oldest first, or an empty list if nothing was
// sent to that uid.
std::vector<std::vector<std::uint8_t>> InMemoryMIDIBackend::sent(const MIDIEndpoint& destination) const {
    std::lock_guard lock(mutex_);
    auto it = sent_.find(destination.uid);
    return it == sent_.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second;
}

std::size_t InMemoryMIDIBackend::receiverCount(const MIDIEndpoint& source) const {
    std::lock_guard lock(mutex_);
    auto it = receivers_.find(source.uid);
    return it == receivers_.end() ? 0 : it->second.size();
}

bool InMemoryMIDIBackend::networkSessionEnabled() const {
    std::lock_guard lock(mutex_);
    return networkSession_;
}

bool InMemoryMIDIBackend::virtualEndpointsEnabled() const {
    std::lock_guard lock(mutex_);
    return virtualSourceEnabled_ && virtualDestinationEnabled_;
}

}  // namespace plat

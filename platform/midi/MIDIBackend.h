// The MIDI device layer: one client of the system's MIDI service with the application's virtual
// source and destination, the system's sources and destinations as endpoints, input delivered as
// packet lists to the receivers registered with a source (on the layer's input thread), sending,
// and reports of endpoints that appear or disappear (on the main queue). Endpoints are values
// identified by `uid`; their names are what users and stored settings see.
#pragma once

#include "platform/midi/MIDIPacketList.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plat {

struct MIDIEndpoint {
    std::uint64_t uid = 0;
    std::string name;
    std::string manufacturer;

    friend bool operator==(const MIDIEndpoint& a, const MIDIEndpoint& b) { return a.uid == b.uid; }
};

// Receives the input of the sources it is registered with; called on the input thread.
class MIDIInputReceiver {
public:
    virtual ~MIDIInputReceiver() = default;
    virtual void midiInput(const MIDIPacketList& packets, const MIDIEndpoint& source) = 0;
};

// Endpoint changes, called on the main queue.
class MIDIBackendDelegate {
public:
    virtual ~MIDIBackendDelegate() = default;
    virtual void midiSourceAdded(const MIDIEndpoint& source) = 0;
    virtual void midiSourceRemoved(const MIDIEndpoint& source) = 0;
    virtual void midiDestinationAdded(const MIDIEndpoint& destination) = 0;
    virtual void midiDestinationRemoved(const MIDIEndpoint& destination) = 0;
};

class MIDIBackend {
public:
    virtual ~MIDIBackend() = default;

    // Null delegate: no reports. Not owned.
    virtual void setDelegate(MIDIBackendDelegate* delegate) = 0;
    // The network session has no counterpart here: backends log and do nothing.
    virtual void enableNetworkSession() = 0;

    // The application's own endpoints: the virtual destination (the in port, which others send
    // to) and the virtual source (the out port, which others receive from).
    virtual void setVirtualDestinationName(const std::string& name) = 0;
    virtual void setVirtualSourceName(const std::string& name) = 0;
    virtual void enableVirtualDestination() = 0;
    virtual void enableVirtualSource() = 0;
    // The source that stands for the virtual destination, the destination for the virtual source.
    virtual MIDIEndpoint virtualDestinationAsSource() const = 0;
    virtual MIDIEndpoint virtualSourceAsDestination() const = 0;

    // The system's current endpoints (the application's own virtual ones included).
    virtual std::vector<MIDIEndpoint> sources() const = 0;
    virtual std::vector<MIDIEndpoint> destinations() const = 0;
    // Drops an endpoint from the destination list until it appears again.
    virtual void forgetDestination(const MIDIEndpoint& destination) = 0;

    virtual std::optional<MIDIEndpoint> createVirtualSource(const std::string& name) = 0;
    virtual std::optional<MIDIEndpoint> createVirtualDestination(const std::string& name) = 0;

    // Registering the same receiver twice with a source keeps one registration.
    virtual void addInputReceiver(const MIDIEndpoint& source, MIDIInputReceiver* receiver) = 0;
    virtual void removeInputReceiver(const MIDIEndpoint& source, MIDIInputReceiver* receiver) = 0;

    // Sends the bytes as one packet; false when the destination is unknown or the send failed.
    virtual bool send(const MIDIEndpoint& destination, std::span<const std::uint8_t> bytes) = 0;
};

// The ALSA sequencer backend when the sequencer opens, else null (with a diagnostic).
std::unique_ptr<MIDIBackend> makeSystemMIDIBackend(const std::string& clientName);

}  // namespace plat

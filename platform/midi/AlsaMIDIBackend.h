// The MIDI device layer over the ALSA sequencer: one client named after the application, with
// the virtual destination (others write to it) and virtual source (others read from it) as
// public ports, and two private ports, one that system sources are subscribed to and one that
// sends to system destinations. An input thread polls the client, decodes events to MIDI bytes
// and hands packet lists to the receivers of their source; port announcements become endpoint
// reports on the main queue. Endpoint uids are (client << 8) | port.
#pragma once

#include "platform/midi/MIDIBackend.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace plat {

// The ALSA library's own messages (device probing by the MIDI and audio layers) become trace
// lines (diagDebug) instead of going straight to stderr. Process-wide; call before probing.
void routeALSALibraryMessagesToDiagnostics();

class AlsaMIDIBackend final : public MIDIBackend {
public:
    // Null (with a diagnostic) when the sequencer cannot be opened.
    static std::unique_ptr<AlsaMIDIBackend> open(const std::string& clientName);
    ~AlsaMIDIBackend() override;

    void setDelegate(MIDIBackendDelegate* delegate) override;
    void enableNetworkSession() override;
    void setVirtualDestinationName(const std::string& name) override;
    void setVirtualSourceName(const std::string& name) override;
    void enableVirtualDestination() override;
    void enableVirtualSource() override;
    MIDIEndpoint virtualDestinationAsSource() const override;
    MIDIEndpoint virtualSourceAsDestination() const override;
    std::vector<MIDIEndpoint> sources() const override;
    std::vector<MIDIEndpoint> destinations() const override;
    void forgetDestination(const MIDIEndpoint& destination) override;
    std::optional<MIDIEndpoint> createVirtualSource(const std::string& name) override;
    std::optional<MIDIEndpoint> createVirtualDestination(const std::string& name) override;
    void addInputReceiver(const MIDIEndpoint& source, MIDIInputReceiver* receiver) override;
    void removeInputReceiver(const MIDIEndpoint& source, MIDIInputReceiver* receiver) override;
    bool send(const MIDIEndpoint& destination, std::span<const std::uint8_t> bytes) override;

    int clientId() const noexcept;

private:
    struct Impl;
    explicit AlsaMIDIBackend(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat

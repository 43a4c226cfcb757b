// A MIDI device layer held in memory, for tests: endpoints are added and removed by hand
// (reported on the main queue, as hot-plug is), input is injected into a source and delivered
// on the injecting thread, and what is sent is recorded per destination. Sending to the
// virtual source loops back nowhere; sending to the virtual destination's source form is
// refused, as the system refuses it.
#pragma once

#include "platform/midi/MIDIBackend.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace plat {

class InMemoryMIDIBackend final : public MIDIBackend {
public:
    static constexpr std::uint64_t kVirtualDestinationUID = 1;
    static constexpr std::uint64_t kVirtualSourceUID = 2;

    InMemoryMIDIBackend();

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

    // --- Test hooks ------------------------------------------------------------------------
    // A device appears or disappears; the delegate hears it on the main queue.
    MIDIEndpoint plugSource(const std::string& name, const std::string& manufacturer = {});
    MIDIEndpoint plugDestination(const std::string& name, const std::string& manufacturer = {});
    void unplugSource(const MIDIEndpoint& source);
    void unplugDestination(const MIDIEndpoint& destination);
    // Delivers one packet list to the source's receivers on the calling thread.
    void inject(const MIDIEndpoint& source, const MIDIPacketList& packets);
    void injectBytes(const MIDIEndpoint& source, std::span<const std::uint8_t> bytes);
    std::vector<std::vector<std::uint8_t>> sent(const MIDIEndpoint& destination) const;
    std::size_t receiverCount(const MIDIEndpoint& source) const;
    bool networkSessionEnabled() const;
    bool virtualEndpointsEnabled() const;

private:
    mutable std::mutex mutex_;
    MIDIBackendDelegate* delegate_ = nullptr;
    std::uint64_t nextUID_ = 100;
    std::string virtualDestinationName_ = "Virtual In";
    std::string virtualSourceName_ = "Virtual Out";
    bool virtualDestinationEnabled_ = false;
    bool virtualSourceEnabled_ = false;
    bool networkSession_ = false;
    std::vector<MIDIEndpoint> sources_;
    std::vector<MIDIEndpoint> destinations_;
    std::map<std::uint64_t, std::vector<MIDIInputReceiver*>> receivers_;
    std::map<std::uint64_t, std::vector<std::vector<std::uint8_t>>> sent_;
};

}  // namespace plat

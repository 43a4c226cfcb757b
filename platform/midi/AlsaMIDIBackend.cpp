/*
 * Connects the MIDI engine to the ALSA sequencer through one client with its own ports and one
 * thread. The thread waits for events, decodes MIDI into bytes and calls the receivers registered
 * for the source, while ports that appear or vanish are reported to the delegate through the main
 * queue. Sending goes the other way, from bytes to events output directly on the caller's thread.
 * One mutex covers the sequencer handle, the codecs and the maps, and is released before a
 * receiver or the delegate is called. Endpoints are identified throughout by a number packed from
 * client and port.
 */
#include "platform/midi/AlsaMIDIBackend.h"

#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <array>
#include <set>

namespace plat {

namespace {

// As the library's default handler words them: "ALSA lib file:line:(function) message[: error]".
__attribute__((format(printf, 5, 6))) void alsaLibraryMessage(const char* file, int line, const char* function, int err,
                                                             const char* format, ...) {
    // Returns before any formatting, so messages cost little when debug output is off.
    if (!diagDebugEnabled()) return;
    char text[200];
    va_list args;
    va_start(args, format);
    // A longer message is cut to 199 characters and a terminating NUL.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    diagDebug("ALSA lib %s:%i:(%s) %s%s%s\n", file, line, function, text, err ? ": " : "",
              err ? snd_strerror(err) : "");
}

}  // namespace

// The handler is global to the library, so it covers every use of ALSA in the process, not just
// this backend.
void routeALSALibraryMessagesToDiagnostics() { snd_lib_error_set_handler(&alsaLibraryMessage); }

namespace {

// Sizes both codecs and the buffer deliver decodes into.
constexpr std::size_t kAlsaDecodeBytes = 1024;
// The most receivers called for one event, in the order they were added; a fixed limit lets
// deliver copy them to the stack without allocating.
constexpr std::size_t kAlsaMaxReceivers = 8;

// The client goes above the low byte and the port into it: client 128, port 3 gives 128 * 256 + 3
// = 32771, from which the two functions below recover 128 and 3.
std::uint64_t alsaUID(int client, int port) { return (static_cast<std::uint64_t>(client) << 8) | (port & 0xFF); }
int alsaClientOf(std::uint64_t uid) { return static_cast<int>(uid >> 8); }
int alsaPortOf(std::uint64_t uid) { return static_cast<int>(uid & 0xFF); }

}  // namespace

struct AlsaMIDIBackend::Impl {
    snd_seq_t* seq = nullptr;
    int client = -1;
    int inPort = -1;       // virtual destination
    int outPort = -1;      // virtual source
    int receivePort = -1;  // system sources and announcements arrive here
    int sendPort = -1;     // direct sends to system destinations
    std::string inName;
    std::string outName;
    // An eventfd that run polls beside the sequencer; a write to it ends a wait that has no
    // timeout.
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> running{false};

    mutable std::mutex mutex;  // guards the handle and everything below
    MIDIBackendDelegate* delegate = nullptr;
    // Keyed by source uid. The pointers are not owned, and a list that has become empty stays in
    // the map.
    std::map<std::uint64_t, std::vector<MIDIInputReceiver*>> receivers;
    // Uids hidden from destinations() until their port is announced as started again.
    std::set<std::uint64_t> forgotten;
    std::map<std::uint64_t, MIDIEndpoint> known;  // last seen, to name endpoints that went away
    // Both codecs keep state between calls, so deliver and send use them only under the mutex.
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_t* encoder = nullptr;

    // Stops the thread before releasing anything it uses: clear the flag, wake the poll, join,
    // then free the codecs and close the handles. The checks let it also clean up after an open()
    // that failed halfway, when some members are still unset.
    ~Impl() {
        running = false;
        if (wakeFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wakeFd, &one, sizeof one);
        }
        if (thread.joinable()) thread.join();
        if (decoder != nullptr) snd_midi_event_free(decoder);
        if (encoder != nullptr) snd_midi_event_free(encoder);
        if (seq != nullptr) snd_seq_close(seq);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Returns the new port's number, or a negative error.
    int makePort(const std::string& name, unsigned caps) {
        return snd_seq_create_simple_port(seq, name.c_str(), caps,
                                          SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    }

    // Reads the port's current settings and writes them back with a new name, so its capabilities
    // and type survive. The port number, and with it the uid, does not change.
    void renamePort(int port, const std::string& name) {
        snd_seq_port_info_t* info;
        snd_seq_port_info_alloca(&info);
        if (snd_seq_get_port_info(seq, port, info) < 0) return;
        snd_seq_port_info_set_name(info, name.c_str());
        snd_seq_set_port_info(seq, port, info);
    }

    // Ports of every client that others may read from (sources) or write to (destinations).
    std::vector<MIDIEndpoint> list(unsigned caps) const {
        std::vector<MIDIEndpoint> result;
        snd_seq_client_info_t* clientInfo;
        snd_seq_port_info_t* portInfo;
        snd_seq_client_info_alloca(&clientInfo);
        snd_seq_port_info_alloca(&portInfo);
        // Starting from -1 makes the query return the first client; the port query below is
        // restarted the same way for each client.
        snd_seq_client_info_set_client(clientInfo, -1);
        while (snd_seq_query_next_client(seq, clientInfo) >= 0) {
            const int c = snd_seq_client_info_get_client(clientInfo);
            // The system client's own ports, such as the announcements, are not MIDI endpoints.
            if (c == SND_SEQ_CLIENT_SYSTEM) continue;
            snd_seq_port_info_set_client(portInfo, c);
            snd_seq_port_info_set_port(portInfo, -1);
            while (snd_seq_query_next_port(seq, portInfo) >= 0) {
                // Every requested bit must be set, so a mask of 0 lets all ports through.
                if ((snd_seq_port_info_get_capability(portInfo) & caps) != caps) continue;
                if ((snd_seq_port_info_get_type(portInfo) & SND_SEQ_PORT_TYPE_MIDI_GENERIC) == 0 &&
                    (snd_seq_port_info_get_type(portInfo) & SND_SEQ_PORT_TYPE_APPLICATION) == 0)
                    continue;
                result.push_back({alsaUID(c, snd_seq_port_info_get_port(portInfo)),
                                  snd_seq_port_info_get_name(portInfo), snd_seq_client_info_get_name(clientInfo)});
            }
        }
        return result;
    }

    // Empty when the client or port has gone by the time it is asked about.
    std::optional<MIDIEndpoint> describe(int c, int p) const {
        snd_seq_client_info_t* clientInfo;
        snd_seq_port_info_t* portInfo;
        snd_seq_client_info_alloca(&clientInfo);
        snd_seq_port_info_alloca(&portInfo);
        if (snd_seq_get_any_client_info(seq, c, clientInfo) < 0) return std::nullopt;
        if (snd_seq_get_any_port_info(seq, c, p, portInfo) < 0) return std::nullopt;
        return MIDIEndpoint{alsaUID(c, p), snd_seq_port_info_get_name(portInfo),
                            snd_seq_client_info_get_name(clientInfo)};
    }

    // A failed query gives 0, which makes the port neither a source nor a destination.
    unsigned capsOf(int c, int p) const {
        snd_seq_port_info_t* portInfo;
        snd_seq_port_info_alloca(&portInfo);
        if (snd_seq_get_any_port_info(seq, c, p, portInfo) < 0) return 0;
        return snd_seq_port_info_get_capability(portInfo);
    }

    // Called with the mutex held, as it changes the maps and queries the handle. It calls the
    // delegate only through post, which queues the work.
    void announce(const snd_seq_event_t& ev) {
        const int c = ev.data.addr.client;
        const int p = ev.data.addr.port;
        const std::uint64_t uid = alsaUID(c, p);
        if (ev.type == SND_SEQ_EVENT_PORT_START) {
            auto endpoint = describe(c, p);
            if (!endpoint) return;
            const unsigned caps = capsOf(c, p);
            known[uid] = *endpoint;
            // A port that starts again under a forgotten uid is offered as a destination once
            // more.
            forgotten.erase(uid);
            // Asks for the same two bits as sources(), so a port that is readable but not open to
            // subscription is not announced.
            const bool isSource = (caps & (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ)) ==
                                  (SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
            const bool isDestination = (caps & (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE)) ==
                                       (SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
            post(*endpoint, isSource, isDestination, true);
        } else if (ev.type == SND_SEQ_EVENT_PORT_EXIT) {
            // An exit event carries only the address, so the name has to come from this map; a
            // port never recorded is passed over.
            auto it = known.find(uid);
            if (it == known.end()) return;
            // Copied because the erase below destroys the entry.
            const MIDIEndpoint endpoint = it->second;
            known.erase(it);
            // The port is gone, so its capabilities are unknown: report it both ways; the
            // engine ignores an endpoint it does not hold.
            post(endpoint, true, true, false);
        }
    }

    void post(const MIDIEndpoint& endpoint, bool isSource, bool isDestination, bool added) {
        // The delegate is looked up when the task runs, not when it is queued, so one cleared in
        // between is not called. The lock ends before the call because the mutex is not recursive
        // and the delegate may well call methods here that take it.
        MainQueue::main().async([this, endpoint, isSource, isDestination, added] {
            MIDIBackendDelegate* d;
            {
                std::lock_guard lock(mutex);
                d = delegate;
            }
            if (d == nullptr) return;
            if (isSource) added ? d->midiSourceAdded(endpoint) : d->midiSourceRemoved(endpoint);
            if (isDestination) added ? d->midiDestinationAdded(endpoint) : d->midiDestinationRemoved(endpoint);
        });
    }

    // Works in two steps: under the lock it decodes the event and copies the matching receivers,
    // then it calls them without the lock, so that a receiver can call send or change
    // registrations without deadlocking.
    void deliver(const snd_seq_event_t& ev) {
        std::array<std::uint8_t, kAlsaDecodeBytes> bytes;
        std::array<MIDIInputReceiver*, kAlsaMaxReceivers> targets{};
        std::size_t targetCount = 0;
        long length;
        std::uint64_t sourceUID;
        {
            std::lock_guard lock(mutex);
            // Drops what the decoder remembers of the previous event, which may have come from
            // another source.
            snd_midi_event_reset_decode(decoder);
            length = snd_midi_event_decode(decoder, bytes.data(), static_cast<long>(bytes.size()), &ev);
            // Events that have no MIDI byte form, or do not fit the buffer, end here.
            if (length <= 0) return;
            // Events written to the virtual destination come from the in port's source form.
            sourceUID = ev.dest.port == inPort ? alsaUID(client, inPort) : alsaUID(ev.source.client, ev.source.port);
            auto it = receivers.find(sourceUID);
            if (it == receivers.end()) return;
            for (MIDIInputReceiver* r : it->second)
                if (targetCount < targets.size()) targets[targetCount++] = r;
        }
        MIDIPacketList packets;
        packets.add(0, {bytes.data(), static_cast<std::size_t>(length)});
        // Only the uid is filled in; receivers get no names with the source.
        MIDIEndpoint source;
        source.uid = sourceUID;
        for (std::size_t i = 0; i < targetCount; ++i) targets[i]->midiInput(packets, source);
    }

    // The thread's loop: wait for the sequencer or the wake descriptor, then drain all pending
    // events.
    void run() {
        const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
        // One slot more than the sequencer needs, for the wake descriptor at the end.
        std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
        snd_seq_poll_descriptors(seq, fds.data(), static_cast<unsigned>(count), POLLIN);
        fds.back() = {wakeFd, POLLIN, 0};
        while (running.load()) {
            // A failed wait, for example one interrupted by a signal, checks the running flag
            // again.
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            // Tested before the input is read, so events still pending at shutdown are not
            // delivered.
            if (fds.back().revents != 0) break;
            // The library may read several events into its own buffer at once, and poll would not
            // report those left there, so input is read until none remains.
            for (;;) {
                snd_seq_event_t* ev = nullptr;
                int result;
                {
                    // Held only for the fetch. The event lies in the library's buffer, which stays
                    // as it is until the next fetch, and only this thread fetches.
                    std::lock_guard lock(mutex);
                    result = snd_seq_event_input(seq, &ev);
                }
                if (result < 0 || ev == nullptr) break;
                if (ev->type == SND_SEQ_EVENT_PORT_START || ev->type == SND_SEQ_EVENT_PORT_EXIT) {
                    // announce expects the lock to be held, while deliver takes it itself and
                    // would deadlock if it were held here.
                    std::lock_guard lock(mutex);
                    announce(*ev);
                } else {
                    deliver(*ev);
                }
            }
        }
    }
};

// Gives null when the sequencer cannot be opened or a needed port or codec cannot be made;
// whatever exists by then is released by Impl's destructor.
std::unique_ptr<AlsaMIDIBackend> AlsaMIDIBackend::open(const std::string& clientName) {
    auto impl = std::make_unique<Impl>();
    // Non-blocking mode matters to run: its fetch holds the mutex, so waiting inside it would
    // block every other method.
    if (snd_seq_open(&impl->seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
        impl->seq = nullptr;
        diagDebug("[MIDI] the ALSA sequencer is not available\n");
        return nullptr;
    }
    snd_seq_set_client_name(impl->seq, clientName.c_str());
    impl->client = snd_seq_client_id(impl->seq);
    impl->inName = clientName;
    impl->outName = clientName;
    // These two ports lack the subscription bits, so they do not match the masks of sources() and
    // destinations().
    impl->receivePort = impl->makePort(clientName + " Receive", SND_SEQ_PORT_CAP_WRITE);
    impl->sendPort = impl->makePort(clientName + " Send", SND_SEQ_PORT_CAP_READ);
    if (impl->receivePort < 0 || impl->sendPort < 0 || snd_midi_event_new(kAlsaDecodeBytes, &impl->decoder) < 0 ||
        snd_midi_event_new(kAlsaDecodeBytes, &impl->encoder) < 0) {
        diag("[MIDI] could not create the sequencer ports\n");
        return nullptr;
    }
    snd_midi_event_no_status(impl->decoder, 1);  // every message keeps its status byte
    // Subscribes before the existing ports are listed below, so a port that appears in between is
    // not missed; one seen both ways just overwrites its entry.
    snd_seq_connect_from(impl->seq, impl->receivePort, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
    // Our virtual endpoints exist from the start, so their uids are stable; enabling opens them up.
    impl->inPort = impl->makePort(clientName, SND_SEQ_PORT_CAP_WRITE);
    impl->outPort = impl->makePort(clientName, SND_SEQ_PORT_CAP_READ);
    for (auto e : impl->list(0)) impl->known[e.uid] = e;
    impl->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    // Set before the thread starts, or its loop could end at once.
    impl->running = true;
    // The Impl stays at the same address when its owning pointer moves into the backend, so the
    // thread can keep this pointer.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<AlsaMIDIBackend>(new AlsaMIDIBackend(std::move(impl)));
}

AlsaMIDIBackend::AlsaMIDIBackend(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the pointer needs the complete Impl, whose destructor stops the
// thread.
AlsaMIDIBackend::~AlsaMIDIBackend() = default;

int AlsaMIDIBackend::clientId() const noexcept { return impl_->client; }

// A null delegate turns notifications off, including those queued but not yet run.
void AlsaMIDIBackend::setDelegate(MIDIBackendDelegate* delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = delegate;
}

void AlsaMIDIBackend::enableNetworkSession() {
    diagDebug("[MIDI] network session not available on this system\n");
}

// The name is also kept here, because virtualDestinationAsSource reports it without asking the
// sequencer.
void AlsaMIDIBackend::setVirtualDestinationName(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    impl_->inName = name;
    impl_->renamePort(impl_->inPort, name);
}

void AlsaMIDIBackend::setVirtualSourceName(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    impl_->outName = name;
    impl_->renamePort(impl_->outPort, name);
}

namespace {
// Replaces the whole capability set but keeps the port's other settings, by reading them first.
void alsaSetCaps(snd_seq_t* seq, int port, unsigned caps) {
    snd_seq_port_info_t* info;
    snd_seq_port_info_alloca(&info);
    if (snd_seq_get_port_info(seq, port, info) < 0) return;
    snd_seq_port_info_set_capability(info, caps);
    snd_seq_set_port_info(seq, port, info);
}
}  // namespace

// Adding the subscription bit opens the port to other clients and makes it match the mask of
// destinations(); its uid stays the one it had from the start.
void AlsaMIDIBackend::enableVirtualDestination() {
    std::lock_guard lock(impl_->mutex);
    alsaSetCaps(impl_->seq, impl_->inPort, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
}

void AlsaMIDIBackend::enableVirtualSource() {
    std::lock_guard lock(impl_->mutex);
    alsaSetCaps(impl_->seq, impl_->outPort, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
}

// Carries the uid that deliver assigns to events arriving at the in port, so a receiver added with
// this endpoint gets what other programs write to the virtual destination.
MIDIEndpoint AlsaMIDIBackend::virtualDestinationAsSource() const {
    std::lock_guard lock(impl_->mutex);
    return {alsaUID(impl_->client, impl_->inPort), impl_->inName, impl_->inName};
}

// send compares against this uid and then outputs to the port's subscribers instead of to one
// address.
MIDIEndpoint AlsaMIDIBackend::virtualSourceAsDestination() const {
    std::lock_guard lock(impl_->mutex);
    return {alsaUID(impl_->client, impl_->outPort), impl_->outName, impl_->outName};
}

std::vector<MIDIEndpoint> AlsaMIDIBackend::sources() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->list(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
}

std::vector<MIDIEndpoint> AlsaMIDIBackend::destinations() const {
    std::lock_guard lock(impl_->mutex);
    auto list = impl_->list(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    std::erase_if(list, [this](const MIDIEndpoint& e) { return impl_->forgotten.count(e.uid) != 0; });
    return list;
}

// Affects only what destinations() lists; send does not look at this set.
void AlsaMIDIBackend::forgetDestination(const MIDIEndpoint& destination) {
    std::lock_guard lock(impl_->mutex);
    impl_->forgotten.insert(destination.uid);
}

// Makes a further port that is open to subscribers from the start, unlike the built-in one, which
// waits to be enabled. Empty when the port cannot be created.
std::optional<MIDIEndpoint> AlsaMIDIBackend::createVirtualSource(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    const int port = impl_->makePort(name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
    if (port < 0) return std::nullopt;
    return MIDIEndpoint{alsaUID(impl_->client, port), name, impl_->outName};
}

std::optional<MIDIEndpoint> AlsaMIDIBackend::createVirtualDestination(const std::string& name) {
    std::lock_guard lock(impl_->mutex);
    const int port = impl_->makePort(name, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
    if (port < 0) return std::nullopt;
    return MIDIEndpoint{alsaUID(impl_->client, port), name, impl_->inName};
}

void AlsaMIDIBackend::addInputReceiver(const MIDIEndpoint& source, MIDIInputReceiver* receiver) {
    if (receiver == nullptr) return;
    std::lock_guard lock(impl_->mutex);
    auto& list = impl_->receivers[source.uid];
    // A receiver added twice would otherwise get each event twice.
    if (std::find(list.begin(), list.end(), receiver) != list.end()) return;
    list.push_back(receiver);
    // Only the first receiver of a source subscribes, since one subscription serves them all. The
    // in port needs none, as others write to it directly.
    if (list.size() == 1 && source.uid != alsaUID(impl_->client, impl_->inPort)) {
        if (snd_seq_connect_from(impl_->seq, impl_->receivePort, alsaClientOf(source.uid), alsaPortOf(source.uid)) < 0)
            diag("[MIDI] could not subscribe to %s\n", source.name.c_str());
    }
}

void AlsaMIDIBackend::removeInputReceiver(const MIDIEndpoint& source, MIDIInputReceiver* receiver) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->receivers.find(source.uid);
    if (it == impl_->receivers.end()) return;
    const auto before = it->second.size();
    std::erase(it->second, receiver);
    // Unsubscribes when the last receiver leaves. The earlier size matters because empty lists
    // stay in the map: going from 1 to 0 disconnects, while a repeated call finds 0 and does
    // nothing.
    if (before > 0 && it->second.empty() && source.uid != alsaUID(impl_->client, impl_->inPort))
        snd_seq_disconnect_from(impl_->seq, impl_->receivePort, alsaClientOf(source.uid), alsaPortOf(source.uid));
}

// Encodes the bytes one message at a time. Two three-byte messages take two passes, with the
// position going from 0 to 3 to 6. An empty span sends nothing and returns true.
bool AlsaMIDIBackend::send(const MIDIEndpoint& destination, std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(impl_->mutex);
    const bool toSubscribers = destination.uid == alsaUID(impl_->client, impl_->outPort);
    // Discards an unfinished message from an earlier call, so a message cannot be continued across
    // two calls.
    snd_midi_event_reset_encode(impl_->encoder);
    bool ok = true;
    for (std::size_t at = 0; at < bytes.size();) {
        snd_seq_event_t ev;
        snd_seq_ev_clear(&ev);
        const long used = snd_midi_event_encode(impl_->encoder, bytes.data() + at,
                                                static_cast<long>(bytes.size() - at), &ev);
        // Gives up on bytes that cannot be encoded; messages output in earlier passes have already
        // gone.
        if (used <= 0) return false;
        at += static_cast<std::size_t>(used);
        if (ev.type == SND_SEQ_EVENT_NONE) continue;  // a message not complete yet
        if (toSubscribers) {
            snd_seq_ev_set_source(&ev, impl_->outPort);
            snd_seq_ev_set_subs(&ev);
        } else {
            snd_seq_ev_set_source(&ev, impl_->sendPort);
            snd_seq_ev_set_dest(&ev, alsaClientOf(destination.uid), alsaPortOf(destination.uid));
        }
        // Delivers at once, without a sequencer queue or a scheduled time.
        snd_seq_ev_set_direct(&ev);
        // The output call stands first so that it runs even after a failure: later messages are
        // still tried, and the result stays false.
        ok = snd_seq_event_output_direct(impl_->seq, &ev) >= 0 && ok;
    }
    return ok;
}

// Passes on the null from open, so the caller must allow for having no backend.
std::unique_ptr<MIDIBackend> makeSystemMIDIBackend(const std::string& clientName) {
    return AlsaMIDIBackend::open(clientName);
}

}  // namespace plat

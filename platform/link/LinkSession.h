// Network tempo sync: a session that shares tempo and beat timeline with peers. Two forms
// behind one interface: the network session over the Link library, and a local stand-in with
// the same timeline arithmetic and no network, for tests and for machines without one.
//
// Threads: one audio thread (and only one) captures and commits the audio session state; the
// main thread uses the app session state. Host times are monotonic nanoseconds (the audio
// engine's clock) and are mapped to the session's own clock. The enabled and tempo callbacks
// arrive on the main queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace plat {

// A captured timeline: tempo and the beat at any host time.
class LinkSessionState {
public:
    virtual ~LinkSessionState() = default;
    virtual double tempo() const = 0;
    // Changes the tempo from hostTime on, keeping the beat at hostTime where it was.
    virtual void setTempo(double bpm, std::uint64_t hostTime) = 0;
    virtual double beatAtTime(std::uint64_t hostTime, double quantum) const = 0;
    // Places beat at hostTime (alone in a session the timeline moves; with peers the beat falls
    // at the next time its phase agrees with theirs).
    virtual void requestBeatAtTime(double beat, std::uint64_t hostTime, double quantum) = 0;
};

class LinkSession {
public:
    using TempoCallback = std::function<void(double bpm)>;
    using EnabledCallback = std::function<void(bool enabled)>;

    static constexpr double kMinTempo = 20.0;
    static constexpr double kMaxTempo = 999.0;

    virtual ~LinkSession() = default;

    // The network session over the Link library, disabled until enabled.
    static std::unique_ptr<LinkSession> makeNetwork(double bpm);
    // The local stand-in: no network, no peers.
    static std::unique_ptr<LinkSession> makeLocal(double bpm);

    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual std::size_t numPeers() const = 0;

    // Audio thread (one): no allocation or lock.
    virtual LinkSessionState& captureAudioSessionState() = 0;
    virtual void commitAudioSessionState(LinkSessionState& state) = 0;
    // Main thread.
    virtual LinkSessionState& captureAppSessionState() = 0;
    virtual void commitAppSessionState(LinkSessionState& state) = 0;

    void setSessionTempoCallback(TempoCallback callback);
    void setIsEnabledCallback(EnabledCallback callback);

protected:
    // Post the callbacks to the main queue.
    void announceTempo(double bpm);
    void announceEnabled(bool enabled);

private:
    std::shared_ptr<TempoCallback> tempoCallback_ = std::make_shared<TempoCallback>();
    std::shared_ptr<EnabledCallback> enabledCallback_ = std::make_shared<EnabledCallback>();
};

// The plain-function interface the host uses.
using LinkRef = LinkSession;
using LinkSessionStateRef = LinkSessionState;

LinkRef* linkNew(double bpm);
void linkDelete(LinkRef* link);
bool linkIsEnabled(const LinkRef* link);
void linkSetEnabled(LinkRef* link, bool enabled);
LinkSessionStateRef* linkCaptureAudioSessionState(LinkRef* link);
void linkCommitAudioSessionState(LinkRef* link, LinkSessionStateRef* state);
LinkSessionStateRef* linkCaptureAppSessionState(LinkRef* link);
void linkCommitAppSessionState(LinkRef* link, LinkSessionStateRef* state);
double linkGetTempo(const LinkSessionStateRef* state);
void linkSetTempo(LinkSessionStateRef* state, double bpm, std::uint64_t hostTime);
void linkRequestBeatAtTime(LinkSessionStateRef* state, double beat, std::uint64_t hostTime, double quantum);
double linkBeatAtTime(const LinkSessionStateRef* state, std::uint64_t hostTime, double quantum);
void linkSetSessionTempoCallback(LinkRef* link, LinkSession::TempoCallback callback);
void linkSetIsEnabledCallback(LinkRef* link, LinkSession::EnabledCallback callback);
// Which form linkNew makes: the network session unless a test asks for the local stand-in.
void linkUseLocalSessions(bool local);

}  // namespace plat

/*
 * Provides the callback plumbing both session forms inherit, the in-memory session, and the
 * null-tolerant plain functions. A caller captures a timeline, edits or queries that private copy,
 * then commits it. In the local session a capture copies three atomics into a state object the
 * session owns, and a commit writes them back and announces the tempo if it changed. Announcements
 * are posted to the main queue, so callbacks never run inside the committing call.
 */
#include "platform/link/LinkSession.h"

#include "platform/foundation/MainQueue.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace plat {

// Replaces the whole callback object in one atomic step. A task already queued holds its own
// shared pointer, so it still calls the callback that was set when it was posted. An empty
// function switches announcements off.
void LinkSession::setSessionTempoCallback(TempoCallback callback) {
    std::atomic_store(&tempoCallback_, std::make_shared<TempoCallback>(std::move(callback)));
}

void LinkSession::setIsEnabledCallback(EnabledCallback callback) {
    std::atomic_store(&enabledCallback_, std::make_shared<EnabledCallback>(std::move(callback)));
}

void LinkSession::announceTempo(double bpm) {
    // The pointer is never null, because the member starts with an empty function and the setters
    // store a new object; the test below is for an empty function, and saves posting a task that
    // has nothing to call.
    auto callback = std::atomic_load(&tempoCallback_);
    if (*callback) MainQueue::main().async([callback, bpm] { (*callback)(bpm); });
}

void LinkSession::announceEnabled(bool enabled) {
    auto callback = std::atomic_load(&enabledCallback_);
    if (*callback) MainQueue::main().async([callback, enabled] { (*callback)(enabled); });
}

namespace {

// Timeline: beat = beatOrigin + (t - timeOrigin) * tempo / 60 s, t in nanoseconds.
class LocalLinkState final : public LinkSessionState {
public:
    double tempoValue = 120.0;
    double beatOrigin = 0.0;
    std::int64_t timeOrigin = 0;

    double tempo() const override { return tempoValue; }
    // The beat at hostTime is computed with the old tempo before anything changes, then becomes
    // the new origin. At 120 from beat 0 at 0 s, a change to 60 at 1 s fixes beat 2 there, so 2 s
    // gives beat 3. Computed after the tempo change, the beat at 1 s would jump back to 1. A tempo
    // that is not finite is ignored.
    void setTempo(double bpm, std::uint64_t hostTime) override {
        if (!std::isfinite(bpm)) return;
        const double beat = beatAt(hostTime);
        tempoValue = std::clamp(bpm, LinkSession::kMinTempo, LinkSession::kMaxTempo);
        beatOrigin = beat;
        timeOrigin = static_cast<std::int64_t>(hostTime);
    }
    double beatAtTime(std::uint64_t hostTime, double) const override { return beatAt(hostTime); }
    // Moves the timeline at once and leaves the tempo alone. The quantum is unused, since without
    // peers there is no phase to agree with.
    void requestBeatAtTime(double beat, std::uint64_t hostTime, double) override {
        if (!std::isfinite(beat)) return;
        beatOrigin = beat;
        timeOrigin = static_cast<std::int64_t>(hostTime);
    }

private:
    // Both times are subtracted as signed values, so a time before the origin counts backwards:
    // with beat 2 at 1 s and tempo 120, 0.5 s gives 2 - 1 = beat 1.
    double beatAt(std::uint64_t hostTime) const {
        return beatOrigin + static_cast<double>(static_cast<std::int64_t>(hostTime) - timeOrigin) * 1e-9 *
                                tempoValue / 60.0;
    }
};

class LocalLinkSession final : public LinkSession {
public:
    explicit LocalLinkSession(double bpm) {
        shared_.tempoValue = std::clamp(std::isfinite(bpm) ? bpm : 120.0, kMinTempo, kMaxTempo);
        audio_ = shared_;
        app_ = shared_;
    }
    bool isEnabled() const override { return enabled_.load(); }
    void setEnabled(bool enabled) override {
        // The exchange returns the previous value, so setting the same state twice announces it
        // once.
        if (enabled_.exchange(enabled) != enabled) announceEnabled(enabled);
    }
    std::size_t numPeers() const override { return 0; }

    // The shared timeline is copied under a seqlock-free scheme: the stand-in serves one audio
    // thread and the main thread, and tests drive both from one thread.
    LinkSessionState& captureAudioSessionState() override {
        // The returned reference is to a member, so the next audio capture overwrites whatever the
        // caller has not committed.
        audio_ = load();
        return audio_;
    }
    // The downcast is unchecked: the state must be one captured from a local session.
    void commitAudioSessionState(LinkSessionState& state) override { store(static_cast<LocalLinkState&>(state)); }
    LinkSessionState& captureAppSessionState() override {
        app_ = load();
        return app_;
    }
    void commitAppSessionState(LinkSessionState& state) override { store(static_cast<LocalLinkState&>(state)); }

private:
    LocalLinkState load() const {
        LocalLinkState s;
        s.tempoValue = tempo_.load(std::memory_order_acquire);
        s.beatOrigin = beatOrigin_.load(std::memory_order_acquire);
        s.timeOrigin = timeOrigin_.load(std::memory_order_acquire);
        return s;
    }
    void store(const LocalLinkState& s) {
        // Storing and reading the old tempo in one operation tells whether this commit changed it;
        // a commit that only moves the beat announces nothing.
        const double before = tempo_.exchange(s.tempoValue, std::memory_order_acq_rel);
        beatOrigin_.store(s.beatOrigin, std::memory_order_release);
        timeOrigin_.store(s.timeOrigin, std::memory_order_release);
        if (before != s.tempoValue) announceTempo(s.tempoValue);
    }

    LocalLinkState shared_;
    std::atomic<double> tempo_{shared_.tempoValue};
    std::atomic<double> beatOrigin_{0.0};
    std::atomic<std::int64_t> timeOrigin_{0};
    LocalLinkState audio_;
    LocalLinkState app_;
    std::atomic<bool> enabled_{false};
};

// Read only by linkNew, so a switch affects sessions made afterwards and leaves existing ones as
// they are.
std::atomic<bool> linkLocalSessions{false};

}  // namespace

std::unique_ptr<LinkSession> LinkSession::makeLocal(double bpm) { return std::make_unique<LocalLinkSession>(bpm); }

// Ownership passes to the caller as a raw pointer, to be given back through linkDelete.
LinkRef* linkNew(double bpm) {
    return (linkLocalSessions.load() ? LinkSession::makeLocal(bpm) : LinkSession::makeNetwork(bpm)).release();
}
// The temporary owner destroys the session on return; null does nothing.
void linkDelete(LinkRef* link) { std::unique_ptr<LinkSession> owned(link); }
bool linkIsEnabled(const LinkRef* link) { return link != nullptr && link->isEnabled(); }
void linkSetEnabled(LinkRef* link, bool enabled) {
    if (link) link->setEnabled(enabled);
}
// The state belongs to the link and must not be deleted by the caller. A null link gives a null
// state, which the functions below accept.
LinkSessionStateRef* linkCaptureAudioSessionState(LinkRef* link) {
    return link ? &link->captureAudioSessionState() : nullptr;
}
void linkCommitAudioSessionState(LinkRef* link, LinkSessionStateRef* state) {
    if (link && state) link->commitAudioSessionState(*state);
}
LinkSessionStateRef* linkCaptureAppSessionState(LinkRef* link) {
    return link ? &link->captureAppSessionState() : nullptr;
}
void linkCommitAppSessionState(LinkRef* link, LinkSessionStateRef* state) {
    if (link && state) link->commitAppSessionState(*state);
}
// A null state reads as 0, which lies below kMinTempo.
double linkGetTempo(const LinkSessionStateRef* state) { return state ? state->tempo() : 0.0; }
void linkSetTempo(LinkSessionStateRef* state, double bpm, std::uint64_t hostTime) {
    if (state) state->setTempo(bpm, hostTime);
}
void linkRequestBeatAtTime(LinkSessionStateRef* state, double beat, std::uint64_t hostTime, double quantum) {
    if (state) state->requestBeatAtTime(beat, hostTime, quantum);
}
// Here the 0 for a null state is also an ordinary beat, so the result alone does not tell the two
// apart.
double linkBeatAtTime(const LinkSessionStateRef* state, std::uint64_t hostTime, double quantum) {
    return state ? state->beatAtTime(hostTime, quantum) : 0.0;
}
void linkSetSessionTempoCallback(LinkRef* link, LinkSession::TempoCallback callback) {
    if (link) link->setSessionTempoCallback(std::move(callback));
}
void linkSetIsEnabledCallback(LinkRef* link, LinkSession::EnabledCallback callback) {
    if (link) link->setIsEnabledCallback(std::move(callback));
}
void linkUseLocalSessions(bool local) { linkLocalSessions.store(local); }

}  // namespace plat

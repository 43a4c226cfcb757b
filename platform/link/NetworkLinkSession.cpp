// The network session over the Link library. Host times (steady-clock nanoseconds) are mapped
// to Link's clock by the offset between the two clocks read at the moment of conversion.
#include "platform/link/LinkSession.h"

#include <ableton/Link.hpp>

#include <chrono>
#include <cmath>

namespace plat {

namespace {

// Takes the distance of hostTime from now on the host clock and applies it to Link's now. A host
// time 3,000,000 ns ahead gives a difference of -3000 microseconds, so the result is Link's now
// plus 3000. The division drops fractions of a microsecond.
std::chrono::microseconds networkLinkTime(const ableton::Link& link, std::uint64_t hostTime) {
    const auto nowHost = static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       std::chrono::steady_clock::now().time_since_epoch())
                                                       .count());
    const auto nowLink = link.clock().micros();
    return nowLink - std::chrono::microseconds((nowHost - static_cast<std::int64_t>(hostTime)) / 1000);
}

class NetworkLinkState final : public LinkSessionState {
public:
    // Keeps a reference to the link for its clock, so the link must outlive the state.
    NetworkLinkState(const ableton::Link& link, ableton::Link::SessionState state) : link_(link), state_(state) {}

    double tempo() const override { return state_.tempo(); }
    void setTempo(double bpm, std::uint64_t hostTime) override {
        // A tempo that is not finite stops here and never reaches Link.
        if (std::isfinite(bpm)) state_.setTempo(bpm, networkLinkTime(link_, hostTime));
    }
    double beatAtTime(std::uint64_t hostTime, double quantum) const override {
        return state_.beatAtTime(networkLinkTime(link_, hostTime), quantum);
    }
    void requestBeatAtTime(double beat, std::uint64_t hostTime, double quantum) override {
        if (std::isfinite(beat)) state_.requestBeatAtTime(beat, networkLinkTime(link_, hostTime), quantum);
    }

    const ableton::Link& link_;
    ableton::Link::SessionState state_;
};

class NetworkLinkSession final : public LinkSession {
public:
    // Both states need a starting value, as they cannot be built without one; each capture
    // replaces its own.
    explicit NetworkLinkSession(double bpm)
        : link_(bpm), audio_(link_, link_.captureAppSessionState()), app_(link_, link_.captureAppSessionState()) {
        // Link calls this on a thread of its own; announceTempo hands the value on to the main
        // queue.
        link_.setTempoCallback([this](double tempo) { announceTempo(tempo); });
    }
    ~NetworkLinkSession() override { link_.enable(false); }

    bool isEnabled() const override { return link_.isEnabled(); }
    void setEnabled(bool enabled) override {
        // Without this return, setting the current state again would announce a change that did
        // not happen.
        if (link_.isEnabled() == enabled) return;
        link_.enable(enabled);
        announceEnabled(enabled);
    }
    std::size_t numPeers() const override { return link_.numPeers(); }

    LinkSessionState& captureAudioSessionState() override {
        // Only the inner state is assigned, since the wrapper holds a reference and cannot be
        // assigned as a whole.
        audio_.state_ = link_.captureAudioSessionState();
        return audio_;
    }
    void commitAudioSessionState(LinkSessionState& state) override {
        // Unchecked downcast: the state must come from a network session.
        link_.commitAudioSessionState(static_cast<NetworkLinkState&>(state).state_);
    }
    LinkSessionState& captureAppSessionState() override {
        app_.state_ = link_.captureAppSessionState();
        return app_;
    }
    void commitAppSessionState(LinkSessionState& state) override {
        link_.commitAppSessionState(static_cast<NetworkLinkState&>(state).state_);
    }

private:
    // Must stay declared before the two states: members are built in this order and destroyed in
    // reverse, and both states refer to the link.
    ableton::Link link_;
    NetworkLinkState audio_;
    NetworkLinkState app_;
};

}  // namespace

std::unique_ptr<LinkSession> LinkSession::makeNetwork(double bpm) {
    return std::make_unique<NetworkLinkSession>(bpm);
}

}  // namespace plat

/*
 * Exercises a tempo and beat session through its plain functions, with local sessions switched on
 * and the main queue on a virtual clock. A test captures a session state, edits it and commits it;
 * a later capture then sees the change. Callbacks wait in the main queue until a test runs it, so
 * the order of commit, run and check matters.
 */
#include "platform/link/LinkSession.h"

#include "platform/foundation/MainQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using plat::LinkSession;

// Times passed to the session count nanoseconds, so this is one second.
constexpr std::uint64_t kLinkTestSecond = 1'000'000'000;

class LinkSessionFixture : public ::testing::Test {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        // Set before linkNew so that the session is created in local mode; TearDown undoes the two
        // in reverse order.
        plat::linkUseLocalSessions(true);
        link = plat::linkNew(120.0);
    }
    void TearDown() override {
        plat::linkDelete(link);
        plat::linkUseLocalSessions(false);
    }
    plat::LinkRef* link = nullptr;
};

TEST_F(LinkSessionFixture, TempoChangeKeepsTheBeatAndReachesTheOtherThreadsCapture) {
    auto* audio = plat::linkCaptureAudioSessionState(link);
    ASSERT_NE(audio, nullptr);
    EXPECT_DOUBLE_EQ(plat::linkGetTempo(audio), 120.0);
    // Pins beat 0 to the 10 s mark, so 11 s is one second in, which at 120 bpm is beat 2.
    plat::linkRequestBeatAtTime(audio, 0.0, 10 * kLinkTestSecond, 4.0);
    EXPECT_DOUBLE_EQ(plat::linkBeatAtTime(audio, 11 * kLinkTestSecond, 4.0), 2.0);  // 120 bpm: two beats a second
    plat::linkSetTempo(audio, 60.0, 11 * kLinkTestSecond);
    EXPECT_DOUBLE_EQ(plat::linkBeatAtTime(audio, 11 * kLinkTestSecond, 4.0), 2.0);
    // The new tempo counts from the change at 11 s: beat 2 plus two seconds at 60 bpm gives beat
    // 4, where 120 bpm would have given 6.
    EXPECT_DOUBLE_EQ(plat::linkBeatAtTime(audio, 13 * kLinkTestSecond, 4.0), 4.0);
    plat::linkCommitAudioSessionState(link, audio);

    auto* app = plat::linkCaptureAppSessionState(link);
    EXPECT_DOUBLE_EQ(plat::linkGetTempo(app), 60.0);
    EXPECT_DOUBLE_EQ(plat::linkBeatAtTime(app, 13 * kLinkTestSecond, 4.0), 4.0);
}

TEST_F(LinkSessionFixture, TempoIsClampedAndBadValuesIgnored) {
    struct Case {
        double asked;
        double expected;
    };
    for (const Case c : {Case{5.0, LinkSession::kMinTempo}, Case{5000.0, LinkSession::kMaxTempo},
                         Case{std::numeric_limits<double>::quiet_NaN(), 90.0}, Case{90.0, 90.0}}) {
        auto* state = plat::linkCaptureAppSessionState(link);
        // Sets a known tempo first, so the NaN case can show that the earlier 90 stays.
        plat::linkSetTempo(state, 90.0, 0);
        plat::linkSetTempo(state, c.asked, 0);
        EXPECT_DOUBLE_EQ(plat::linkGetTempo(state), c.expected) << c.asked;
    }
}

TEST_F(LinkSessionFixture, CallbacksArriveOnTheMainQueue) {
    std::vector<double> tempos;
    std::vector<bool> enabled;
    plat::linkSetSessionTempoCallback(link, [&](double bpm) { tempos.push_back(bpm); });
    plat::linkSetIsEnabledCallback(link, [&](bool on) { enabled.push_back(on); });
    EXPECT_FALSE(plat::linkIsEnabled(link));
    plat::linkSetEnabled(link, true);
    plat::linkSetEnabled(link, true);  // no change, no call
    auto* audio = plat::linkCaptureAudioSessionState(link);
    plat::linkSetTempo(audio, 100.0, 0);
    plat::linkCommitAudioSessionState(link, audio);
    // The commit has only queued the calls; they are delivered by runPending below.
    EXPECT_TRUE(tempos.empty());
    plat::MainQueue::main().runPending();
    EXPECT_EQ(enabled, std::vector<bool>{true});
    EXPECT_EQ(tempos, std::vector<double>{100.0});
    EXPECT_TRUE(plat::linkIsEnabled(link));
    EXPECT_EQ(link->numPeers(), 0u);
}

TEST(LinkSessionNull, PlainFunctionsToleratesNullHandles) {
    EXPECT_FALSE(plat::linkIsEnabled(nullptr));
    EXPECT_EQ(plat::linkCaptureAudioSessionState(nullptr), nullptr);
    EXPECT_EQ(plat::linkGetTempo(nullptr), 0.0);
    plat::linkCommitAudioSessionState(nullptr, nullptr);
    plat::linkDelete(nullptr);
}

}  // namespace

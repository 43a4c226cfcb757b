#include "ui/controls/QXMainThreadHop.h"

#include "tests/ui/controls/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct QXMainThreadHopTestTarget : QXMainThreadHop::Target {
    std::vector<float> fired;
    void mainThreadHopDidFire(float latestValue) override { fired.push_back(latestValue); }
};

// Built before the first hop of the process exists, so it is destroyed after any static the slot
// pool would have made for itself: its hop gives its slot back while the process exits.
struct QXMainThreadHopTestExitHolder {
    QXMainThreadHopTestTarget target;
    std::unique_ptr<QXMainThreadHop> hop;
};
QXMainThreadHopTestExitHolder gQXMainThreadHopTestExitHolder;

}  // namespace

TEST(QXMainThreadHop, BurstCoalescesAndStaleHandlesDoNothing) {
    controls_test::ControlsEnvironment env;
    QXMainThreadHopTestTarget target;
    auto hop = std::make_unique<QXMainThreadHop>(target);
    auto& queue = plat::MainQueue::main();

    // A burst of posts is one wake that reads the latest value.
    EXPECT_TRUE(hop->post(0.1f));
    EXPECT_TRUE(hop->post(0.2f));
    EXPECT_TRUE(hop->post(0.3f));
    queue.runPending();
    EXPECT_EQ(target.fired, std::vector<float>{0.3f});

    // Renewing drops the wake of the earlier handle on its way and refuses its later posts.
    const QXMainThreadHop::Handle old = hop->handle();
    EXPECT_TRUE(old.post(0.4f));
    hop->renew();
    EXPECT_FALSE(old.post(0.5f));
    queue.runPending();
    EXPECT_EQ(target.fired.size(), 1u);

    // A wake that outlives its hop does nothing, also when the slot is reused by a new hop.
    EXPECT_TRUE(hop->post(0.6f));
    const QXMainThreadHop::Handle gone = hop->handle();
    hop.reset();
    QXMainThreadHopTestTarget other;
    QXMainThreadHop reused(other);
    EXPECT_FALSE(gone.post(0.7f));
    queue.runPending();
    EXPECT_EQ(target.fired.size(), 1u);
    EXPECT_TRUE(other.fired.empty());
    EXPECT_TRUE(reused.post(0.8f));
    queue.runPending();
    EXPECT_EQ(other.fired, std::vector<float>{0.8f});
}

// The holder's hop is released after main returns, when the slot pool must still be there
// (the sanitizer fails the program otherwise).
TEST(QXMainThreadHop, HopOwnedByStaticReleasesAtExit) {
    controls_test::ControlsEnvironment env;
    gQXMainThreadHopTestExitHolder.target.fired.clear();  // a repeated run finds the last run's value
    gQXMainThreadHopTestExitHolder.hop = std::make_unique<QXMainThreadHop>(gQXMainThreadHopTestExitHolder.target);
    EXPECT_TRUE(gQXMainThreadHopTestExitHolder.hop->post(1.0f));
    plat::MainQueue::main().runPending();
    EXPECT_EQ(gQXMainThreadHopTestExitHolder.target.fired, std::vector<float>{1.0f});
}

// The status label's timed text: what it restores, when, and what a plain set does meanwhile.
#include "ui/controls/QXLabel.h"

#include "platform/foundation/MainQueue.h"

#include <gtest/gtest.h>

namespace {

// Drives the label's timed texts on the main queue's virtual clock, so delays pass only when a
// test advances them. The queue is shared by the whole process, which is why tests also check that
// no restore is left pending on it.
class QXLabelTest : public ::testing::Test {
protected:
    void SetUp() override { plat::MainQueue::main().useVirtualClock(); }
    void advance(double s) { plat::MainQueue::main().advanceBy(s); }
};

TEST_F(QXLabelTest, TimedTextsRestoreTheTextFromBeforeTheFirstOnceAfterTheLastDelay) {
    QXLabel label;
    label.setText(std::string("Preset"));
    label.setText("A", 2.0);
    EXPECT_EQ(label.text(), std::string("A"));
    advance(1.5);
    label.setText("B", 2.0);  // restarts the wait
    // This is 3.4 s after A, whose own wait would have ended at 2.0 s. B's wait ends at 3.5 s,
    // which the next step passes.
    advance(1.9);
    EXPECT_EQ(label.text(), std::string("B"));
    advance(0.2);
    EXPECT_EQ(label.text(), std::string("Preset"));
    EXPECT_FALSE(label.hasPendingRestore());
    EXPECT_EQ(plat::MainQueue::main().pendingPerformCount(), 0u);
}

TEST_F(QXLabelTest, PlainTextDuringATimedTextShowsAtOnceAndIsWhatReturns) {
    QXLabel label;
    label.setText(std::string("Preset"));
    label.setText("Cutoff: 5.0k", 2.0);
    label.setText(std::string("Init"));
    EXPECT_EQ(label.text(), std::string("Init"));
    // Passes the 2 s delay, when a restore of the older Preset would show.
    advance(2.1);
    EXPECT_EQ(label.text(), std::string("Init"));
}

TEST_F(QXLabelTest, TimedTextOnANilTextStaysAndSchedulesNothing) {
    QXLabel label;
    label.setText("A", 0.5);
    EXPECT_EQ(plat::MainQueue::main().pendingPerformCount(), 0u);
    advance(1);
    EXPECT_EQ(label.text(), std::string("A"));
}

TEST_F(QXLabelTest, APendingRestoreDiesWithTheLabelAndGlowingReadsNo) {
    auto label = std::make_unique<QXLabel>();
    label->setText(std::string("Preset"));
    label->setText("A", 0.5);
    label->setIsGlowing(true);
    EXPECT_FALSE(label->isGlowing());
    label.reset();
    // The label's destruction must cancel its restore, or the advance below would run it on a
    // destroyed object.
    EXPECT_EQ(plat::MainQueue::main().pendingPerformCount(), 0u);
    advance(1);
}

}  // namespace

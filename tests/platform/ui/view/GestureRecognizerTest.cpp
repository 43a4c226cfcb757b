/*
 * Drives tap, pan, pinch and long-press recognisers with synthetic touches and checks two records:
 * the states their targets report, and the touches the view beneath still hears. Touches go
 * through the window to the view and its recognisers, while delays such as a long press run on the
 * main queue's virtual clock. Touch timestamps are separate from that clock, so wait() moves both.
 * The window and view last for a whole test, so tests that loop over cases take their recognisers
 * off the view again after each round.
 */
#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/LongPressGestureRecognizer.h"
#include "platform/ui/view/PanGestureRecognizer.h"
#include "platform/ui/view/PinchGestureRecognizer.h"
#include "platform/ui/view/TapGestureRecognizer.h"
#include "tests/platform/ui/view/TouchRecorder.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;
using view_test::Fingers;
using view_test::TouchLog;

const char* name(GestureState s) {
    switch (s) {
        case GestureState::possible: return "possible";
        case GestureState::began: return "began";
        case GestureState::changed: return "changed";
        case GestureState::ended: return "ended";
        case GestureState::cancelled: return "cancelled";
        default: return "failed";
    }
}

// Member order matters. view's initialiser adds it to window and f keeps a reference to window, so
// window comes first; tokens comes last and is therefore destroyed first, while the states its
// targets push into still exist.
class GestureTest : public ::testing::Test {
protected:
    void SetUp() override { MainQueue::main().useVirtualClock(); }

    // Installs the recogniser on a logging view filling the window; logs the states it reports.
    template <class R>
    std::shared_ptr<R> install() {
        auto r = std::make_shared<R>();
        view->addGestureRecognizer(r);
        // The target stays registered for as long as its token lives, so clearing tokens between
        // cases silences the previous recogniser.
        tokens.push_back(r->addTarget([this](GestureRecognizer& g) { states.push_back(name(g.state())); }));
        return r;
    }
    // Timers fire inside advanceBy; the next touch is then stamped with the later time. A bare
    // f.time += 1 elsewhere shifts the touch timestamps without running any timer.
    void wait(double seconds) {
        MainQueue::main().advanceBy(seconds);
        f.time += seconds;
    }

    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 300, 300});
    std::shared_ptr<TouchLog> view = [this] {
        auto v = std::make_shared<TouchLog>(Rect{0, 0, 300, 300});
        window->addSubview(v);
        return v;
    }();
    Fingers f{*window};
    std::vector<std::string> states;
    std::vector<RegistrationToken> tokens;
};

TEST_F(GestureTest, TapRecognisesTheTapsRequired) {
    struct Case {
        int required;
        int taps;
        // Seconds between a lift and the next touch: 0.2 still joins two taps, 0.5 is too long.
        double gap;
        // Sideways points moved while the finger is down: 5 is tolerated, 15 fails the tap.
        double travel;
        bool recognised;
    };
    const Case cases[] = {
        {1, 1, 0.0, 0.0, true},   {2, 2, 0.2, 0.0, true},  {2, 1, 0.0, 0.0, false},
        {2, 2, 0.5, 0.0, false},  {1, 1, 0.0, 15.0, false}, {3, 3, 0.1, 5.0, true},
    };
    for (const Case& c : cases) {
        SetUp();
        states.clear();
        tokens.clear();
        auto tap = install<TapGestureRecognizer>();
        tap->setNumberOfTapsRequired(c.required);
        for (int i = 0; i < c.taps; ++i) {
            f.down(1, {100, 100});
            f.move(1, {100 + c.travel, 100});
            wait(0.05);
            f.up(1, {100 + c.travel, 100});
            wait(c.gap);
        }
        // Lets an unfinished sequence run out: with two taps required and one made, nothing may be
        // reported even now.
        wait(1.0);
        SCOPED_TRACE(std::to_string(c.required) + " of " + std::to_string(c.taps));
        // A recognised tap reports a single "ended" with no "began" before it; a failed one does
        // not call its target at all.
        EXPECT_EQ(states, c.recognised ? std::vector<std::string>{"ended"} : std::vector<std::string>{});
        view->removeGestureRecognizer(tap.get());
    }
}

// Uses the tap's defaults: the view hears the beginning at once, its end waits for the verdict,
// and recognition turns that end into a cancellation.
TEST_F(GestureTest, TapHoldsBackTheEndAndCancelsTheTouchInItsView) {
    auto tap = install<TapGestureRecognizer>();
    tap->setNumberOfTapsRequired(2);
    f.down(1, {100, 100});
    f.up(1, {100, 100});
    EXPECT_EQ(view->log, (std::vector<std::string>{"began 100"}));  // end held back while a second tap may come
    wait(0.1);
    // One point to the right, so the log can tell the second touch (101) from the first (100).
    f.down(1, {101, 100});
    f.up(1, {101, 100});
    EXPECT_EQ(states, std::vector<std::string>{"ended"});
    // Recognition cancels both touches in the view, the held-back first one too.
    EXPECT_EQ(view->log, (std::vector<std::string>{"began 100", "began 101", "cancelled 101", "cancelled 100"}));

    // A failed tap lets the held end through.
    view->log.clear();
    f.down(2, {50, 50});
    f.up(2, {50, 50});
    wait(1.0);
    EXPECT_EQ(view->log, (std::vector<std::string>{"began 50", "ended 50"}));
}

// Translation is the travel of the fingers' mean position since the second one landed, so the 50
// points finger 1 made alone do not count.
TEST_F(GestureTest, PanNeedsItsTouchesAndReportsTranslation) {
    auto pan = install<PanGestureRecognizer>();
    pan->setMinimumNumberOfTouches(2);
    f.down(1, {100, 100});
    f.move(1, {150, 100});  // one finger is not enough
    EXPECT_TRUE(states.empty());
    f.down(2, {150, 150});
    wait(0.1);
    // This takes the mean x only from 150 to 160, which does not begin the pan yet; the next move
    // brings it to 170, 20 points from the start, and does.
    f.move(1, {170, 100});
    f.move(2, {170, 150});
    EXPECT_EQ(states, (std::vector<std::string>{"began"}));
    EXPECT_NEAR(pan->translationIn(view.get()).x, 20.0, 1e-9);
    wait(0.1);
    f.move(1, {180, 100});
    EXPECT_EQ(states, (std::vector<std::string>{"began", "changed"}));
    // Fingers at 180 and 170 have a mean of 175, which is 25 from the starting 150.
    EXPECT_NEAR(pan->translationIn(view.get()).x, 25.0, 1e-9);
    EXPECT_GT(pan->velocityIn(view.get()).x, 0.0);
    // One finger is left, fewer than the two required, so the pan ends although finger 1 is still
    // down.
    f.up(2, {170, 150});
    EXPECT_EQ(states.back(), "ended");
    // The pan cancelled the touches in its view when it began; the view heard no more of them.
    EXPECT_EQ(view->log, (std::vector<std::string>{"began 100", "moved 150", "began 150", "moved 170", "cancelled 170",
                                                   "cancelled 170"}));
}

// Scale is the present distance between the fingers over their distance at the start: 200 / 100
// gives 2.
TEST_F(GestureTest, PinchReportsScaleAndVelocity) {
    auto pinch = install<PinchGestureRecognizer>();
    f.down(1, {100, 100});
    f.down(2, {200, 100});
    wait(0.5);
    f.move(2, {300, 100});
    EXPECT_EQ(states, std::vector<std::string>{"began"});
    EXPECT_DOUBLE_EQ(pinch->scale(), 2.0);
    EXPECT_NEAR(pinch->velocity(), 2.0, 1e-9);  // from 1 to 2 in half a second
    wait(0.5);
    // The fingers are now 50 apart (250 and 300). The scale of 0.5 is relative to the first
    // distance of 100, not to the 200 of the previous move.
    f.move(1, {250, 100});
    EXPECT_DOUBLE_EQ(pinch->scale(), 0.5);
    f.cancel(1, {250, 100});
    EXPECT_EQ(states.back(), "cancelled");
}

// The beginning comes from a timer while the finger rests, with no touch event to trigger it:
// silent at 0.4 s, begun by 0.6 s.
TEST_F(GestureTest, LongPressBeginsAfterItsDurationUnlessTheFingerMoves) {
    auto press = install<LongPressGestureRecognizer>();
    f.down(1, {100, 100});
    wait(0.4);
    EXPECT_TRUE(states.empty());
    wait(0.2);
    EXPECT_EQ(states, std::vector<std::string>{"began"});
    EXPECT_EQ(view->log.back(), "cancelled 100");
    // Once the press has begun, a 50-point move is just a change; in the second half, 20 points
    // before the beginning make it fail.
    f.move(1, {150, 100});
    f.up(1, {150, 100});
    EXPECT_EQ(states, (std::vector<std::string>{"began", "changed", "ended"}));

    states.clear();
    view->log.clear();
    f.down(1, {100, 100});
    f.move(1, {120, 100});
    wait(1.0);
    f.up(1, {120, 100});
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(view->log, (std::vector<std::string>{"began 100", "moved 120", "ended 120"}));
}

// Answers both questions from its flags at the moment of the call, so a test can change an answer
// while the delegate is attached. By default it refuses both.
class Veto : public GestureRecognizerDelegate {
public:
    bool allow = false;
    bool together = false;
    bool gestureRecognizerShouldBegin(GestureRecognizer&) override { return allow; }
    bool gestureRecognizerShouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override { return together; }
};

// The tap itself is complete; only the refusal stops it. That counts as a failure, so the view
// gets its end without any waiting.
TEST_F(GestureTest, DelegateVetoFailsTheRecogniserAndLetsTouchesThrough) {
    auto tap = install<TapGestureRecognizer>();
    Veto veto;
    tap->setDelegate(&veto);
    f.down(1, {10, 10});
    f.up(1, {10, 10});
    EXPECT_TRUE(states.empty());
    EXPECT_EQ(view->log, (std::vector<std::string>{"began 10", "ended 10"}));
    veto.allow = true;
    f.time += 1;
    f.down(1, {10, 10});
    f.up(1, {10, 10});
    EXPECT_EQ(states, std::vector<std::string>{"ended"});
    // veto is a local and is destroyed before the fixture's view, which still holds the tap, so
    // the pointer is taken back first.
    tap->setDelegate(nullptr);
}

TEST_F(GestureTest, RecognisersThatDoNotCancelTouchesLeaveTheViewItsGesture) {
    auto pan = install<PanGestureRecognizer>();
    pan->setCancelsTouchesInView(false);
    pan->setDelaysTouchesEnded(false);
    f.down(1, {10, 10});
    f.move(1, {40, 10});
    f.up(1, {40, 10});
    EXPECT_EQ(states, (std::vector<std::string>{"began", "ended"}));
    EXPECT_EQ(view->log, (std::vector<std::string>{"began 10", "moved 40", "ended 40"}));
}

TEST_F(GestureTest, OneRecogniserWinsUnlessBothMayRecogniseTogether) {
    for (bool together : {false, true}) {
        SetUp();
        auto pan = std::make_shared<PanGestureRecognizer>();
        auto press = std::make_shared<LongPressGestureRecognizer>();
        // Wide enough that the 30-point drag cannot fail the press by itself; what decides is the
        // pan that has already begun.
        press->setAllowableMovement(100);
        view->addGestureRecognizer(pan);
        view->addGestureRecognizer(press);
        Veto both;
        // shouldBegin must say yes in both rounds, or the press would fail by veto whatever the
        // together flag says.
        both.allow = true;
        both.together = together;
        // Only the press has a delegate: one yes to recognising together is enough for the pair.
        press->setDelegate(&both);
        f.down(1, {10, 10});
        f.move(1, {40, 10});  // pan begins first
        wait(1.0);
        EXPECT_EQ(pan->state(), GestureState::began);
        EXPECT_EQ(press->state(), together ? GestureState::began : GestureState::failed) << together;
        f.up(1, {40, 10});
        view->removeGestureRecognizer(pan.get());
        view->removeGestureRecognizer(press.get());
    }
}

// The view hears nothing while the recogniser is undecided. The outcome then chooses between
// dropping the held touches and delivering them late.
TEST_F(GestureTest, DelaysTouchesBeganHoldsTheViewsTouchesUntilTheRecogniserFails) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<GestureRecognizer>()> make;
        std::function<void()> gesture;
        std::vector<std::string> states;
        std::vector<std::string> viewLog;
    };
    const Case cases[] = {
        // Recognised: the view never hears of the touch.
        {"tap recognised", [] { return std::make_shared<TapGestureRecognizer>(); },
         [this] {
             f.down(1, {100, 100});
             f.up(1, {100, 100});
         },
         {"ended"}, {}},
        // Failed on moving away: the beginning goes out then, where the finger is, and the rest follows.
        {"tap failed", [] { return std::make_shared<TapGestureRecognizer>(); },
         [this] {
             f.down(1, {100, 100});
             f.move(1, {130, 100});
             f.move(1, {140, 100});
             f.up(1, {140, 100});
         },
         {}, {"began 130", "moved 130", "moved 140", "ended 140"}},
        // Failed at the end: beginning and end go out together.
        {"long press too short", [] { return std::make_shared<LongPressGestureRecognizer>(); },
         [this] {
             f.down(1, {100, 100});
             wait(0.2);
             f.up(1, {100, 100});
         },
         {}, {"began 100", "ended 100"}},
        // Recognised without cancelling touches in the view: held touches go out on recognition.
        {"pan keeps touches",
         [] {
             auto pan = std::make_shared<PanGestureRecognizer>();
             pan->setCancelsTouchesInView(false);
             return pan;
         },
         [this] {
             f.down(1, {100, 100});
             // Four points do not begin the pan, so this move stays held and is not delivered
             // separately: the view's first entry is already at 140.
             f.move(1, {104, 100});
             f.move(1, {140, 100});
             f.up(1, {140, 100});
         },
         {"began", "ended"}, {"began 140", "moved 140", "ended 140"}},
        // The touch cancelled while held: nothing reaches the view.
        {"cancelled while held", [] { return std::make_shared<LongPressGestureRecognizer>(); },
         [this] {
             f.down(1, {100, 100});
             f.cancel(1, {100, 100});
         },
         {}, {}},
    };
    for (const Case& c : cases) {
        SetUp();
        states.clear();
        tokens.clear();
        view->log.clear();
        auto r = c.make();
        r->setDelaysTouchesBegan(true);
        view->addGestureRecognizer(r);
        tokens.push_back(r->addTarget([this](GestureRecognizer& g) { states.push_back(name(g.state())); }));
        c.gesture();
        wait(1.0);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(states, c.states);
        EXPECT_EQ(view->log, c.viewLog);
        // Whether held touches were delivered or dropped, the window must have let go of them once
        // the finger lifted or was cancelled.
        EXPECT_EQ(window->activeTouchCount(), 0u);
        view->removeGestureRecognizer(r.get());
        f.time += 1.0;
    }
}

// Four recognisers share one view, with two dependencies: the single tap waits for the double tap
// to fail, and the pan for the long press.
TEST_F(GestureTest, ARecogniserWaitsForTheOneItRequiresToFail) {
    struct Case {
        const char* name;
        int taps;           // quick taps (0: a drag of 40 points instead)
        double holdBefore;  // seconds the finger rests before the drag
        std::vector<std::string> atOnce;  // reported before waiting
        std::vector<std::string> atLast;  // reported after a second
    };
    const Case cases[] = {
        {"single tap waits for the double tap to fail", 1, 0.0, {}, {"single ended"}},
        {"double tap wins", 2, 0.0, {"double ended"}, {"double ended"}},
        {"drag: long press fails, pan begins", 0, 0.0, {"pan began", "pan changed", "pan ended"},
         {"pan began", "pan changed", "pan ended"}},
        {"hold then drag: long press wins, pan fails", 0, 0.7, {"press began", "press changed", "press changed", "press ended"},
         {"press began", "press changed", "press changed", "press ended"}},
    };
    for (const Case& c : cases) {
        SetUp();
        states.clear();
        tokens.clear();
        view->log.clear();
        auto single = std::make_shared<TapGestureRecognizer>();
        auto twice = std::make_shared<TapGestureRecognizer>();
        twice->setNumberOfTapsRequired(2);
        single->requireGestureRecognizerToFail(twice);
        auto pan = std::make_shared<PanGestureRecognizer>();
        auto press = std::make_shared<LongPressGestureRecognizer>();
        // A 20-point move exceeds this, so in the plain drag the press fails on the first move and
        // that same move begins the pan. After the 0.7 s hold the press has already begun, and the
        // pan stays silent.
        press->setAllowableMovement(5);
        pan->requireGestureRecognizerToFail(press);
        const std::vector<std::pair<std::shared_ptr<GestureRecognizer>, std::string>> all = {
            {single, "single"}, {twice, "double"}, {pan, "pan"}, {press, "press"}};
        for (const auto& [r, label] : all) {
            view->addGestureRecognizer(r);
            tokens.push_back(r->addTarget([this, label = label](GestureRecognizer& g) {
                states.push_back(label + " " + name(g.state()));
            }));
        }
        if (c.taps > 0) {
            for (int i = 0; i < c.taps; ++i) {
                f.down(1, {100, 100});
                f.up(1, {100, 100});
                // Too short for the double tap to time out, so after a single tap the outcome is
                // still open at the first check.
                wait(0.1);
            }
        } else {
            f.down(1, {100, 100});
            wait(c.holdBefore);
            f.move(1, {120, 100});
            f.move(1, {140, 100});
            f.up(1, {140, 100});
        }
        SCOPED_TRACE(c.name);
        EXPECT_EQ(states, c.atOnce);
        if (c.taps == 1) {
            EXPECT_TRUE(single->isWaitingForFailure());
        }
        wait(1.0);
        EXPECT_EQ(states, c.atLast);
        for (const auto& [r, label] : all) view->removeGestureRecognizer(r.get());
        f.time += 1.0;
    }
}

// A required recogniser that takes no part in the touch must not hold up the one that waits, so
// the tap ends with no wait() at all.
TEST_F(GestureTest, ARequirementThatSawNoTouchesCountsAsFailed) {
    auto other = std::make_shared<TouchLog>(Rect{0, 0, 10, 10});
    auto elsewhere = std::make_shared<TapGestureRecognizer>();
    // Needing two taps, it would still be undecided after one, and the tap would wait, if it
    // counted as taking part.
    elsewhere->setNumberOfTapsRequired(2);
    other->addGestureRecognizer(elsewhere);
    window->addSubview(other);  // on top, but the touches land outside it
    auto tap = install<TapGestureRecognizer>();
    tap->requireGestureRecognizerToFail(elsewhere);
    tap->requireGestureRecognizerToFail(tap);  // ignored
    f.down(1, {100, 100});
    f.up(1, {100, 100});
    EXPECT_EQ(states, std::vector<std::string>{"ended"});
    // Once the requirement is gone, nothing waits for it.
    other->removeGestureRecognizer(elsewhere.get());
    elsewhere.reset();
    f.time += 1.0;
    f.down(1, {100, 100});
    f.up(1, {100, 100});
    EXPECT_EQ(states, (std::vector<std::string>{"ended", "ended"}));
}

}  // namespace

/*
 * Checks how a control turns touches into tracking hooks, state and event callbacks. Fingers sends
 * touches to the window, which delivers them to the slider; its overridden hooks log their calls,
 * while the targets added in SetUp log the events sent. Keeping the two logs apart lets tests
 * compare the order within each. Time moves only when a test moves it, which decides whether a
 * second touch counts as a repeat.
 */
#include "platform/foundation/MainQueue.h"
#include "platform/ui/view/Control.h"
#include "tests/platform/ui/view/TouchRecorder.h"

#include <gtest/gtest.h>

namespace {

using namespace plat;
using view_test::Fingers;

// Moves its value by the distance dragged, not to the finger's position, so touching it does not
// make the value jump.
class Slider : public Control {
public:
    using Control::Control;
    double value = 0.0;
    std::vector<std::string> calls;
    bool beginTracking(const Touch& t, const Event*) override {
        calls.push_back("begin");
        last = t.locationIn(this).x;
        return true;
    }
    bool continueTracking(const Touch& t, const Event*) override {
        calls.push_back("continue");
        // Adds only the step since the previous touch: from x = 50 to 70 in the slider's
        // coordinates adds 20.
        value += t.locationIn(this).x - last;
        last = t.locationIn(this).x;
        // Sent from inside the hook, which is why "value" comes before the drag event in the
        // expected lists.
        sendActionsForControlEvents(ControlEvent::valueChanged);
        return true;
    }
    void endTracking(const Touch*, const Event*) override { calls.push_back("end"); }
    void cancelTracking(const Event*) override { calls.push_back("cancel"); }

private:
    double last = 0.0;
};

class ControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainQueue::main().useVirtualClock();
        window->addSubview(slider);
        for (auto [mask, label] : std::initializer_list<std::pair<std::uint32_t, const char*>>{
                 {ControlEvent::touchDown, "down"},
                 {ControlEvent::touchDownRepeat, "repeat"},
                 {ControlEvent::touchDragInside, "dragIn"},
                 {ControlEvent::touchDragOutside, "dragOut"},
                 {ControlEvent::touchDragEnter, "enter"},
                 {ControlEvent::touchDragExit, "exit"},
                 {ControlEvent::touchUpInside, "upIn"},
                 {ControlEvent::touchUpOutside, "upOut"},
                 {ControlEvent::touchCancel, "cancel"},
                 {ControlEvent::valueChanged, "value"}}) {
            // The returned token has to be kept, because destroying it removes the target. The
            // label is copied into a string owned by the callback.
            tokens.push_back(slider->addTarget(mask, [this, label = std::string(label)](Control& c, const Event*) {
                EXPECT_EQ(&c, slider.get());
                events.push_back(label);
            }));
        }
    }
    // Has to be declared before f, which is initialised from it; members are built in order of
    // declaration.
    std::shared_ptr<Window> window = std::make_shared<Window>(Rect{0, 0, 400, 400});
    std::shared_ptr<Slider> slider = std::make_shared<Slider>(Rect{100, 100, 100, 40});
    Fingers f{*window};
    std::vector<std::string> events;
    std::vector<RegistrationToken> tokens;
};

TEST_F(ControlTest, SendsEachEventMaskThroughAGesture) {
    struct Case {
        const char* name;
        std::vector<std::pair<TouchPhase, Point>> gesture;
        std::vector<std::string> events;
    };
    // The slider spans x 100 to 200 and y 100 to 140. A touch at y = 200 is 60 points below it and
    // still counts as inside, while y = 300, 160 points below, is outside. Crossing that limit
    // sends the drag event first, then enter or exit.
    const Case cases[] = {
        {"tap", {{TouchPhase::began, {150, 120}}, {TouchPhase::ended, {150, 120}}}, {"down", "upIn"}},
        {"drag inside",
         {{TouchPhase::began, {150, 120}}, {TouchPhase::moved, {160, 120}}, {TouchPhase::ended, {160, 120}}},
         {"down", "value", "dragIn", "upIn"}},
        {"drag out and up outside",
         {{TouchPhase::began, {150, 120}}, {TouchPhase::moved, {150, 300}}, {TouchPhase::ended, {150, 300}}},
         {"down", "value", "dragOut", "exit", "upOut"}},
        {"out and back in",
         {{TouchPhase::began, {150, 120}}, {TouchPhase::moved, {150, 300}}, {TouchPhase::moved, {150, 130}},
          {TouchPhase::ended, {150, 130}}},
         {"down", "value", "dragOut", "exit", "value", "dragIn", "enter", "upIn"}},
        {"within the margin counts as inside",
         {{TouchPhase::began, {150, 120}}, {TouchPhase::ended, {150, 200}}}, {"down", "upIn"}},
        {"cancelled", {{TouchPhase::began, {150, 120}}, {TouchPhase::cancelled, {150, 120}}}, {"down", "cancel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // Puts a second between gestures, so that the next touch down is not taken as a repeat of
        // the last.
        f.time += 1.0;
        for (auto [phase, p] : c.gesture) f.send(1, phase, p);
        EXPECT_EQ(events, c.events);
        EXPECT_FALSE(slider->isHighlighted());
        EXPECT_FALSE(slider->isTracking());
    }
}

TEST_F(ControlTest, TracksThroughTheHooksAndHighlightsWhileInside) {
    f.down(1, {150, 120});
    EXPECT_TRUE(slider->isHighlighted());
    EXPECT_TRUE(slider->isTracking());
    EXPECT_EQ(slider->state(), ControlState::highlighted);
    f.move(1, {170, 120});
    EXPECT_DOUBLE_EQ(slider->value, 20.0);
    // Only y changes, so the value stays at 20, but the finger is now far enough away to drop the
    // highlight. Tracking still goes on, as the second "continue" below shows.
    f.move(1, {170, 350});
    EXPECT_FALSE(slider->isHighlighted());
    f.up(1, {170, 350});
    f.down(2, {150, 120});
    f.cancel(2, {150, 120});
    // Lifting the finger outside still calls endTracking; a cancelled touch calls cancelTracking
    // in its place.
    EXPECT_EQ(slider->calls, (std::vector<std::string>{"begin", "continue", "continue", "end", "begin", "cancel"}));
}

TEST_F(ControlTest, RepeatedTouchDownsAndDisabledControls) {
    f.down(1, {150, 120});
    f.up(1, {150, 120});
    // A tenth of a second is short enough for a repeat, which is sent in addition to the ordinary
    // touch down.
    f.time += 0.1;
    f.down(1, {150, 120});
    f.up(1, {150, 120});
    EXPECT_EQ(events, (std::vector<std::string>{"down", "upIn", "down", "repeat", "upIn"}));

    events.clear();
    slider->setEnabled(false);
    EXPECT_EQ(slider->state(), ControlState::disabled);
    // Rules out the repeat timing as a cause, so that only the disabled state accounts for the
    // silence.
    f.time += 1.0;
    f.down(1, {150, 120});
    f.up(1, {150, 120});
    EXPECT_TRUE(events.empty());
    slider->setEnabled(true);
    slider->setSelected(true);
    EXPECT_EQ(slider->state(), ControlState::selected);
}

TEST_F(ControlTest, TokensRemoveTheirTargets) {
    // The result is the union of the masks of all targets: nine touch events fill the low nine
    // bits, 0x1FF, and valueChanged adds its own.
    EXPECT_EQ(slider->allControlEvents(), 0x1FFu | ControlEvent::valueChanged);
    tokens.clear();
    EXPECT_EQ(slider->allControlEvents(), 0u);
    int calls = 0;
    // One target can listen for several events. Of the two sent below, only touchUpOutside is in
    // its mask, so it runs once.
    auto token = slider->addTarget(ControlEvent::valueChanged | ControlEvent::touchUpOutside,
                                   [&](Control&, const Event*) { ++calls; });
    slider->sendActionsForControlEvents(ControlEvent::touchUpOutside);
    slider->sendActionsForControlEvents(ControlEvent::touchDown);
    EXPECT_EQ(calls, 1);
    slider.reset();  // a token outliving its control does nothing when destroyed
    // The window was given the slider as a subview, so its reference has to go too. The local
    // token is destroyed after both, at the end of the test.
    window.reset();
}

}  // namespace

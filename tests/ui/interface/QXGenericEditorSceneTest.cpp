/*
 * Runs the generic editor as a user would meet it: the storyboard builds it, a product unit is
 * bound to it, and controls are worked by sent actions or by touches. Results are read back from
 * parameters, labels, framebuffer pixels or recorded drawing. The main queue runs on a virtual
 * clock shared by the whole process, so a delayed effect shows only after a test advances it.
 * Touch timestamps are passed separately and do not move that clock.
 */
#include "ui/interface/QXGenericEditorScene.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/OfflineHost.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/widgets/Label.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/ui/interface/EditorSceneTestSupport.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXScopeView.h"
#include "ui/editor/QXAUViewController.h"

#include "platform/audio/ParameterTree.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/panels/QXParameterValueTableViewController.h"

#include <gtest/gtest.h>

#include <set>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

namespace {

// The editor is loaded without a window here, which suits tests that read outlets or send actions
// directly. The one test on this fixture that needs touches puts the view into a window of its
// own.
class GenericEditorSceneTestFixture : public EditorSceneTestBase<QXAUViewController> {
protected:
    void SetUp() override {
        // openEditor does not switch the clock, unlike openInWindow in the touch fixture, so it is
        // done here before anything can be queued.
        plat::MainQueue::main().useVirtualClock();
        QXGenericEditorScene::registerScenes();
        // A failed ASSERT inside openEditor returns only from that function, but googletest then
        // skips the test body and still runs TearDown, where resetting null pointers is harmless.
        openEditor(QXGenericEditorScene::kStoryboard);
    }
    void TearDown() override {
        closeEditor();
        plat::MainQueue::main().useVirtualClock();
    }
};

}  // namespace

TEST_F(GenericEditorSceneTestFixture, SceneConnectsOutletsEmbedsPanelsAndBindsTheProductUnit) {
    EXPECT_TRUE(editor->presetLabel);
    // The editor holds this label and the scroll view weakly, so a successful lock() also shows
    // that something else is keeping them alive.
    EXPECT_TRUE(editor->tempoLabel.lock());
    EXPECT_TRUE(editor->instrumentScrollView.lock());
    EXPECT_TRUE(editor->scope);
    EXPECT_EQ(editor->routingSourceContainers.size(), 1u);
    EXPECT_EQ(editor->menuBarButtons.size(), 3u);
    // The embed segue wired the browser before the unit came, and again after; this editor has
    // no settings panel.
    ASSERT_TRUE(editor->presetTabbarController);
    ASSERT_TRUE(editor->presetTableViewController);
    // The unit came after the view was loaded, so the editor must have passed it on to the
    // embedded browser.
    EXPECT_EQ(editor->presetTableViewController->audioUnit(), unit);
    EXPECT_FALSE(editor->settingsViewController);

    // Two knobs share one parameter; the control naming nothing stays unbound.
    const auto cutoff = editor->controlsForIdentifier("lfoFreq");
    ASSERT_EQ(cutoff.size(), 2u);
    for (plat::View* v : cutoff) EXPECT_NE(dynamic_cast<QXKnob*>(v)->auParameter(), nullptr);
    // The control has to exist and still have no parameter. The ASSERT keeps a missing control
    // from passing as an unbound one.
    auto* unbound = dynamic_cast<QXKnob*>(editor->controlForIdentifier(QXGenericEditorScene::kUnboundIdentifier));
    ASSERT_NE(unbound, nullptr);
    EXPECT_EQ(unbound->auParameter(), nullptr);
    for (const char* id : {"osc1Level", "osc1Pan", "osc1EnvLoop", "osc1Octave", "delaySend"})
        EXPECT_NE(dynamic_cast<QXParameterControl*>(editor->controlForIdentifier(id))->auParameter(), nullptr) << id;

    // The menu bar's preset button opens and closes the browser.
    auto button = editor->presetBrowseButton.lock();
    ASSERT_TRUE(button);
    // The state is read straight after each event without running the queue, so the switch itself
    // must be immediate. The same button has to go both ways.
    button->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    EXPECT_EQ(editor->viewState, QXAUViewController::kPresetBrowser);
    button->sendActionsForControlEvents(plat::ControlEvent::touchUpInside);
    EXPECT_EQ(editor->viewState, QXAUViewController::kMainView);

    // Segues named by the editor exist; the welcome, settings and sample-export segues do not
    // (the editor catches each).
    for (const char* id : {"showPresetPopover", "showPresetsMenu", "browseSamples", "showInfoSegue"})
        EXPECT_NE(editor->storyboard()->segue(QXGenericEditorScene::kEditorScene, id), nullptr) << id;
    // A null segue is the expected result here, so adding one of these to the scene must go
    // together with a change to this list.
    for (const char* id : {"showWhatsNewSegue", "embedSettings", "showSampleExport"})
        EXPECT_EQ(editor->storyboard()->segue(QXGenericEditorScene::kEditorScene, id), nullptr) << id;
}

// The first half follows audio from the unit through the host to the scope. The second half calls
// the render-thread callbacks directly, because an allocation there could stall the audio thread.
TEST_F(GenericEditorSceneTestFixture, RenderedNoteReachesTheScopeAndCallbacksAllocateNothing) {
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    // The bytes are a note-on on the first channel: note 57 with velocity 100. The render that
    // follows covers 4096 frames in 8 blocks of 512.
    host.scheduleMIDI(0, {0x90, 57, 100});
    ASSERT_EQ(host.renderFrames(4096, 512), plat::AudioError::NoError);
    // Work the render left for the main queue runs here, before the scope's samples are read.
    plat::MainQueue::main().runPending();
    const std::vector<double>& samples = editor->scope->samples();
    // The fold keeps the largest absolute sample, starting from 0. An empty or silent scope
    // therefore gives 0 and fails the threshold below.
    const double peak = std::accumulate(samples.begin(), samples.end(), 0.0,
                                        [](double m, double s) { return std::max(m, std::abs(s)); });
    EXPECT_GT(peak, 1e-3);

    // The render-thread callbacks, straight: no allocation.
    std::vector<float> left(512, 0.25f);
    plat::FixedBufferList<1> buffers;
    // One channel of 512 floats, so the byte size is 512 * 4 = 2048. The data stays owned by the
    // vector, which must outlive the callbacks.
    buffers[0] = {1, static_cast<std::uint32_t>(left.size() * sizeof(float)), left.data()};
    const std::uint8_t cc[3] = {0xB0, 7, 100};
    // Counting starts only after the vector has allocated its storage, so what is counted comes
    // from the four callbacks.
    testing_alloc::AllocationScope scope;
    editor->audioUnitDidProcessBuffer(*unit, buffers, 512);
    editor->audioUnitDidResetTimeline(*unit, true);
    editor->audioUnitDidChangePlaybackState(*unit, 2);
    editor->audDidReceiveMIDI(0, 0, 3, cc);
    // The count is read before the queue runs, since work on the main thread may allocate freely.
    EXPECT_EQ(scope.count(), 0u);
    plat::MainQueue::main().runPending();
}

// --- Touches at window coordinates ------------------------------------------------------------

namespace {

// No TearDown is needed here: the base dismisses a presented controller, lets pending work run and
// clears the storyboards. The virtual clock is set by openInWindow.
class GenericEditorSceneTouchTest : public EditorSceneTouchBase<QXAUViewController> {
protected:
    void SetUp() override {
        QXGenericEditorScene::registerScenes();
        openInWindow(QXGenericEditorScene::kStoryboard, QXGenericEditorScene::kDefaultSize);
    }
};

}  // namespace

TEST_F(GenericEditorSceneTouchTest, XRayRingsFollowTheModulationWhileOnAndRestWhenOff) {
    auto* send = dynamic_cast<QXModernKnob*>(editor->controlForIdentifier("delaySend"));
    ASSERT_NE(send, nullptr);
    // The modulation depth is found by its display name and turned fully up, so that the LFO has
    // something to move on this knob.
    for (plat::Parameter* p : unit->parameterTree()->allParameters())
        if (p->displayName() == "LFO 1 > Delay Send") p->setValue(1.0f);
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.scheduleMIDI(0, {0x90, 57, 100});

    auto* xray = editor->outlet<QXButton>("xRayButton");
    tap(xray);
    EXPECT_TRUE(xray->isSelected());
    // A set keeps distinct values only, so a ring stuck at one position adds a single entry
    // however often it is sampled.
    std::set<double> seen;
    // Each pass renders 2048 frames in four blocks and then moves the main clock by 0.1 s. The
    // refresh thus gets 2 s of virtual time while the LFO runs on through 40960 frames.
    for (int block = 0; block < 20; ++block) {
        host.renderFrames(2048, 512);
        plat::MainQueue::main().advanceBy(0.1);
        seen.insert(send->activityValue());
    }
    // Zero is the resting value and proves no movement, so it is removed before counting.
    seen.erase(0.0);
    EXPECT_GE(seen.size(), 3u) << "the ring moves with the LFO";

    // tap() advances the queue by another half second, so a refresh that kept running would show
    // in the two checks below.
    tap(xray);
    EXPECT_FALSE(editor->xRayRefreshing());
    EXPECT_EQ(send->activityValue(), 0.0);
}

// The LCD is checked three ways: by the title label's frame, by the pixels of the rendered window,
// and by what a tap on it presents.
TEST_F(GenericEditorSceneTouchTest, ATapOnTheLCDListsItsValuesAndItShowsTitleAndValue) {
    auto* lcd = dynamic_cast<QXLCDControl*>(editor->controlForIdentifier("osc1Octave"));
    ASSERT_NE(lcd, nullptr);
    ASSERT_NE(lcd->titleLabel(), nullptr);
    // Both lines fit the face: neither is clipped to nothing.
    const plat::Rect title = lcd->titleLabel()->frame();
    EXPECT_GT(title.size.height, 8.0);
    EXPECT_LE(title.origin.y + title.size.height, lcd->bounds().size.height);

    // On screen at scale 1 the title's letters and the value's stand apart: the lit rows of the
    // face form two bands with clear rows between them.
    window->render();
    const plat::Image& screen = window->framebuffer();
    // The pixel indexes below are window points used as they are, which holds only at scale 1.
    ASSERT_EQ(screen.scale(), 1.0);
    // The inset leaves 6 points at the sides and 4 at top and bottom out of the scan, so the edge
    // of the face cannot count as a lit row.
    const plat::Rect face = lcd->convertRect(lcd->bounds(), window.get()).insetBy(6, 4);
    std::vector<std::pair<int, int>> bands;  // first and last lit row of each band
    for (int y = static_cast<int>(face.minY()); y < static_cast<int>(face.maxY()); ++y) {
        bool lit = false;
        for (int x = static_cast<int>(face.minX()); x < static_cast<int>(face.maxX()) && !lit; ++x) {
            const plat::Color c = screen.pixel(x, y);
            // A pixel is lit when its strongest component passes 0.35, whatever its hue. The inner
            // loop stops at the first such pixel, as one is enough for the row.
            lit = std::max({c.red, c.green, c.blue}) > 0.35;
        }
        if (!lit) continue;
        // A lit row directly below the last band extends it, and any gap starts a new one. Lit
        // rows 10, 11, 12, 20 and 21 become {10, 12} and {20, 21}.
        if (!bands.empty() && bands.back().second == y - 1)
            bands.back().second = y;
        else
            bands.push_back({y, y});
    }
    ASSERT_EQ(bands.size(), 2u) << "a title line and a value line";
    // The clear rows are those strictly between the bands: with {10, 12} and {20, 21} that is 20 -
    // 12 - 1 = 7, which passes.
    EXPECT_GE(bands[1].first - bands[0].second - 1, 6) << "clear rows between title and value";

    // Segments in the main colour on the dark LCD face.
    const plat::Color corner = screen.pixel(static_cast<int>(face.minX()) + 1, static_cast<int>(face.maxY()) - 1);
    EXPECT_LT(std::max({corner.red, corner.green, corner.blue}), 0.15);
    // Smoothed glyph edges blend into the dark face, so the brightest pixel of the value's band is
    // the best sample of the colour it was drawn in.
    plat::Color brightest;
    for (int y = bands[1].first; y <= bands[1].second; ++y)
        for (int x = static_cast<int>(face.minX()); x < static_cast<int>(face.maxX()); ++x)
            if (const plat::Color c = screen.pixel(x, y); c.red + c.green + c.blue > brightest.red + brightest.green + brightest.blue)
                brightest = c;
    const plat::Color main = plat::Color::named("mainColor").value_or(plat::Color::whiteColor());
    EXPECT_NEAR(brightest.red, main.red, 0.08);
    EXPECT_NEAR(brightest.green, main.green, 0.08);
    EXPECT_NEAR(brightest.blue, main.blue, 0.08);

    tap(lcd);
    // The value list must arrive inside a navigation controller, so the presented controller is
    // unwrapped before its type is checked.
    auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    EXPECT_NE(dynamic_cast<QXParameterValueTableViewController*>(nav->topViewController()), nullptr);
}

// The preset's name is noted, a knob is dragged to replace it in the status line, and the clock is
// then moved past the two seconds.
TEST_F(GenericEditorSceneTouchTest, TheStatusLineReturnsToThePresetTwoSecondsAfterAKnob) {
    unit->setCurrentPreset(unit->factoryPresets().at(1));
    // Three seconds let any message from the preset change run out, so the text saved next is the
    // resting one.
    plat::MainQueue::main().advanceBy(3.0);
    const std::string preset = editor->presetLabel->text();
    ASSERT_FALSE(preset.empty());
    auto* level = dynamic_cast<QXKnob*>(editor->controlForIdentifier("osc1Level"));
    ASSERT_NE(level, nullptr);
    const plat::Point from = centre(*level);
    // The touches are sent by hand because tapAt lifts the finger without moving and advances the
    // queue, which would use up part of the delay under test.
    window->sendTouches({{1, plat::TouchPhase::began, from}}, clock);
    window->sendTouches({{1, plat::TouchPhase::moved, {from.x, from.y - 20}}}, clock + 0.05);
    window->sendTouches({{1, plat::TouchPhase::ended, {from.x, from.y - 20}}}, clock + 0.1);
    // No time has passed on the main clock yet, so the knob's text must appear directly from the
    // touch.
    EXPECT_NE(editor->presetLabel->text(), preset);
    plat::MainQueue::main().advanceBy(2.5);
    EXPECT_EQ(editor->presetLabel->text(), preset);
}

// A knob dragged before leaves its tracking point behind; a touch in LEARN or INFO mode, both
// reached by tapping the editor's own buttons, then moves no value.
TEST_F(GenericEditorSceneTestFixture, TouchOnAKnobInLearnOrInfoModeChangesNoValue) {
    // The view is moved into an offscreen window of exactly its own size, so window points and the
    // editor's own coordinates agree.
    auto root = editor->view().shared();
    plat::OffscreenWindow window(root->bounds().size);
    window.window().addSubview(root);
    window.snapshot();
    auto* knob = dynamic_cast<QXKnob*>(editor->controlsForIdentifier("lfoFreq").back());
    ASSERT_NE(knob, nullptr);
    plat::Parameter* rate = knob->auParameter();
    ASSERT_NE(rate, nullptr);
    const plat::Point centre = knob->convertPoint({knob->bounds().width() / 2, knob->bounds().height() / 2}, &window.window());
    // This ordinary upward drag of 40 points in 4 steps leaves the knob with the old tracking
    // point that the later touches must not pick up.
    window.drag({centre.x, centre.y + 20}, {centre.x, centre.y - 20}, 4);
    plat::MainQueue::main().advanceBy(1);
    // The points are fixed places in the editor's menu bar at its loaded size. Moving those
    // buttons in the scene means changing them here too.
    for (const plat::Point button : {plat::Point{572, 26}, plat::Point{514, 26}}) {  // LEARN, then INFO
        window.tap(button);
        plat::MainQueue::main().advanceBy(0.1);
        // The value is read after the mode is on, so the earlier drag does not count as a change.
        const float before = rate->value();
        window.touchDown(1, centre);
        // The small move comes before the long one, so a jump from the stale tracking point and an
        // ordinary drag would both show as a changed value.
        window.touchMove(1, {centre.x, centre.y - 1});
        window.touchMove(1, {centre.x, centre.y - 30});
        window.touchUp(1, {centre.x, centre.y - 30});
        plat::MainQueue::main().advanceBy(1);
        EXPECT_EQ(rate->value(), before);
        // The knob is checked as well as the parameter, since its display could move without the
        // value being sent.
        EXPECT_FLOAT_EQ(static_cast<float>(knob->value()), before);
        // A controller presented by the touch would cover the button, so it goes before the tap
        // that switches the mode off.
        if (editor->presentedViewController()) editor->dismiss(false);
        plat::MainQueue::main().advanceBy(1);
        window.tap(button);  // mode off again
        plat::MainQueue::main().advanceBy(0.1);
    }
}

// Each drawn knob's name stands on one line within the knob, above its value, never over it.
TEST_F(GenericEditorSceneTouchTest, DrawnKnobNamesStayOnOneLineAboveTheirValues) {
    int named = 0;
    for (const auto& c : editor->controls) {
        auto* knob = dynamic_cast<QXKnob*>(c.get());
        // Modern knobs derive from QXKnob and would pass the first cast, so they are excluded
        // explicitly. Knobs without a name have nothing to compare.
        if (!knob || dynamic_cast<QXModernKnob*>(knob) || knob->label().empty()) continue;
        SCOPED_TRACE(knob->label());
        // Each knob is drawn alone into a context that records its operations, so the positions of
        // its texts can be read without looking at pixels.
        plat::RecordingContext ctx(knob->bounds().size);
        knob->draw(ctx, knob->bounds());
        const auto texts = ctx.all("text");
        // The whole label must appear as one recorded text. A name broken over two lines or
        // shortened would not match and would stop the test.
        const auto title = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.text == knob->label(); });
        ASSERT_NE(title, texts.end());
        ++named;
        EXPECT_LE(title->bounds.width(), knob->bounds().width());
        for (const auto& t : texts) {
            // The title is skipped by address, not by content, so a second text with the same
            // wording is still checked.
            if (&t == &*title) continue;
            // Half a point of overlap is allowed: a title ending at 12.0 passes over a value
            // starting at 11.6 but fails at 11.4.
            EXPECT_LE(title->bounds.maxY(), t.bounds.minY() + 0.5) << "\"" << t.text << "\"";
        }
    }
    // Without this count the test would pass even if the loop had skipped every control.
    EXPECT_GE(named, 3);
}

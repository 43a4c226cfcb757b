// What the product editor shows, checked on the rendered scene: each LFO's LED in its own box,
// LCD texts the segment face can draw, no negative zero in the status line, help text clear of
// the popover's edges, the LFO's trace whole in the scope, the MATRIX button lit while the
// matrix shows, every row of the routing menu in view, and the mod section's LEDs where its
// section wants them, LEARN or not.
#include "ui/interface/TZ1EditorScene.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TableView.h"
#include "platform/ui/widgets/TableViewCell.h"
#include "tests/ui/interface/EditorSceneTestSupport.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXScopeView.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXMappingPopoverViewController.h"
#include "ui/panels/QXModRoutingSourceTableViewController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>

namespace {

class TZ1EditorSceneScreensTest : public EditorSceneTouchBase<TZ1PluginViewController> {
protected:
    void SetUp() override {
        plat::ProcessInfo::setMacCatalystApp(true);
        TZ1EditorScene::registerScenes();
        openInWindow(TZ1EditorScene::kDesktopStoryboard, TZ1EditorScene::kDefaultSize);
    }
    void TearDown() override {
        EditorSceneTouchBase::TearDown();
        plat::ProcessInfo::setMacCatalystApp(false);
    }
    plat::Rect onScreen(const plat::View& v) const { return v.convertRect(v.bounds(), window.get()); }
    std::string status() const { return editor->presetLabel ? editor->presetLabel->text() : std::string(); }
};

}  // namespace

// Each LFO's LED sits in its own box; LFO II's lights with LFO II.
TEST_F(TZ1EditorSceneScreensTest, EachLFOsLEDSitsInItsOwnBox) {
    const struct {
        const char* box;
        std::weak_ptr<QXLevelIndicatorView> led;
    } leds[] = {{"LFO I", editor->lfoLED}, {"LFO II", editor->lfoResetLED}};
    for (const auto& l : leds) {
        SCOPED_TRACE(l.box);
        auto led = l.led.lock();
        ASSERT_TRUE(led);
        const auto* box = dynamic_cast<const QXBoxView*>(led->superview());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->title(), l.box);
        EXPECT_TRUE(onScreen(*box).contains(onScreen(*led)));
    }
}

// The MIDI output panel's note source set to sample and hold by the wheel reads "S/H": the
// segment face would draw its "&" as a "%".
TEST_F(TZ1EditorSceneScreensTest, SampleAndHoldReadsSlashInTheLCDFace) {
    tap(barButton("2"));
    ASSERT_TRUE(editor->midiOutputSettingsViewController);
    QXLCDControl* source = nullptr;
    for (const auto& c : editor->midiOutputSettingsViewController->controls)
        if (auto* lcd = dynamic_cast<QXLCDControl*>(c.get()); lcd && lcd->parameterIdentifier() == "midiOutNoteSource") source = lcd;
    ASSERT_NE(source, nullptr);
    plat::Parameter* p = source->auParameter();
    ASSERT_NE(p, nullptr);
    const auto& names = p->valueStrings();
    const auto sh = std::find(names.begin(), names.end(), "S&H");
    ASSERT_NE(sh, names.end());
    const float target = p->minValue() + static_cast<float>(sh - names.begin());
    for (int i = 0; i < 8 && p->value() != target; ++i)
        window->sendScroll({onScreen(*source).midX(), onScreen(*source).midY()}, 0,
                           p->value() < target ? -plat::Window::kWheelNotch : plat::Window::kWheelNotch);
    ASSERT_EQ(p->value(), target);
    window->render();
    EXPECT_EQ(source->displayLabel()->text(), "S/H");
}

// A pan a hair left of the centre, turned up and back by hand, reads "0.0" in the status line.
TEST_F(TZ1EditorSceneScreensTest, TheStatusLineShowsNoNegativeZero) {
    plat::Parameter* pan = param("osc1Pan");
    ASSERT_NE(pan, nullptr);
    pan->setValue(-0.004f);
    plat::MainQueue::main().runPending();
    plat::View* knob = editor->controlForIdentifier("osc1Pan");
    ASSERT_NE(knob, nullptr);
    const plat::Point at = centre(*knob);
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
    window->sendTouches({{1, plat::TouchPhase::moved, {at.x, at.y - 10}}}, clock + 0.05);
    window->sendTouches({{1, plat::TouchPhase::moved, at}}, clock + 0.1);
    window->sendTouches({{1, plat::TouchPhase::ended, at}}, clock + 0.15);
    clock += 1.0;
    EXPECT_LT(pan->value(), 0.0f);
    EXPECT_NE(status().find(": 0.0"), std::string::npos) << status();
    EXPECT_EQ(status().find("-0"), std::string::npos) << status();
}

// INFO on EOC 1: the help text keeps a margin from the popover's sides.
TEST_F(TZ1EditorSceneScreensTest, HelpTextKeepsClearOfThePopoversEdges) {
    ASSERT_GE(editor->env1SourceButtons.size(), 2u);
    tap(barButton("INFO"));
    tap(editor->env1SourceButtons[1].get());
    auto* info = dynamic_cast<QXInfoPopoverViewController*>(editor->presentedViewController());
    ASSERT_NE(info, nullptr);
    window->layoutIfNeeded();
    window->render();
    const plat::Label& text = *info->contentLabel();
    ASSERT_FALSE(text.text().empty());
    const plat::Rect drawn = text.convertRect(text.textRect(), window.get());
    const plat::Rect panel = onScreen(info->view());
    EXPECT_GE(drawn.minX() - panel.minX(), 16.0);
    EXPECT_GE(panel.maxX() - drawn.maxX(), 16.0);
}

// MATRIX lights while the matrix shows and goes dark with it.
TEST_F(TZ1EditorSceneScreensTest, TheMatrixButtonIsLitWhileTheMatrixShows) {
    auto matrix = editor->modMatrixContainer.lock();
    ASSERT_TRUE(matrix);
    tap(barButton("MATRIX"));
    ASSERT_FALSE(matrix->isHidden());
    EXPECT_TRUE(barButton("MATRIX")->isSelected());
    tap(barButton("MATRIX"));
    ASSERT_TRUE(matrix->isHidden());
    EXPECT_FALSE(barButton("MATRIX")->isSelected());
}

// The routing menu of a destination with many sources shows its last row (VELOCITY among them)
// inside the popover, not below its fold.
TEST_F(TZ1EditorSceneScreensTest, TheRoutingMenuShowsEveryRow) {
    ASSERT_TRUE(window->sendSecondaryClick(centre(*editor->controlForIdentifier("osc1Level"))));
    plat::MainQueue::main().runPending();
    auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    auto* menu = dynamic_cast<QXModRoutingSourceTableViewController*>(nav->topViewController());
    ASSERT_NE(menu, nullptr);
    window->layoutIfNeeded();
    window->render();
    const int rows = menu->tableView()->numberOfRowsInSection(0);
    ASSERT_GE(rows, 8);
    bool velocity = false;
    for (plat::Parameter* p : menu->parameters) velocity |= p->displayName().rfind("VELOCITY", 0) == 0;
    EXPECT_TRUE(velocity);
    const plat::Rect panel = onScreen(nav->view());
    for (int r = 0; r < rows; ++r) {
        SCOPED_TRACE(menu->parameters[static_cast<std::size_t>(r)]->displayName());
        auto cell = menu->tableView()->cellForRowAtIndexPath({0, r});
        ASSERT_TRUE(cell) << "below the fold";
        EXPECT_LE(onScreen(*cell).maxY(), panel.maxY() + 0.5);
    }
}

// The mod section's knobs carry the step LED only in the sequencer sections; LEARN switched on and
// off leaves that as it was.
TEST_F(TZ1EditorSceneScreensTest, ModSectionLEDsFollowTheSectionThroughLearn) {
    ASSERT_EQ(editor->modKnobs.size(), 8u);
    ASSERT_EQ(editor->modSectionButtons.size(), 4u);
    auto ledsShown = [&] {
        window->render();
        int shown = 0;
        for (const auto& k : editor->modKnobs) shown += k->led() && !k->led()->isHidden() && k->led()->window() ? 1 : 0;
        return shown;
    };
    EXPECT_EQ(ledsShown(), 0) << "the LFO section has no steps";
    tap(barButton("LEARN"));
    tap(barButton("LEARN"));
    EXPECT_EQ(ledsShown(), 0) << "after LEARN";
    tap(editor->modSectionButtons[1].get());
    EXPECT_EQ(ledsShown(), 8) << "SEQ I";
    tap(barButton("LEARN"));
    EXPECT_EQ(ledsShown(), 0) << "LEARN shows the controllers in their place";
    tap(barButton("LEARN"));
    EXPECT_EQ(ledsShown(), 8) << "SEQ I after LEARN";
}

// The scope switched to LFO 1 by its SOURCE list draws the LFO's whole swing: the trace's
// highest and lowest pixels stay inside the scope, clear of its edges.
TEST_F(TZ1EditorSceneScreensTest, TheLFOTraceShowsWholeInTheScope) {
    plat::Parameter* rate = param("lfoFreq");
    ASSERT_NE(rate, nullptr);
    rate->setValue(rate->maxValue());  // a fast LFO sweeps its range within the scope's window
    plat::View* source = nullptr;
    std::function<void(plat::View&)> find = [&](plat::View& v) {
        for (const auto& sub : v.subviews()) {
            if (auto* b = dynamic_cast<QXButton*>(sub.get()); b && b->titleForState(plat::ControlState::normal) == "SOURCE" &&
                                                              b != barButton("SOURCE"))
                source = b;
            find(*sub);
        }
    };
    find(editor->view());
    ASSERT_NE(source, nullptr);
    tap(source);
    auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    window->layoutIfNeeded();
    plat::TableView* list = nullptr;
    std::function<void(plat::View&)> findList = [&](plat::View& v) {
        for (const auto& sub : v.subviews()) {
            if (!list) list = dynamic_cast<plat::TableView*>(sub.get());
            findList(*sub);
        }
    };
    findList(nav->view());
    ASSERT_NE(list, nullptr);
    plat::TableViewCell* lfo = nullptr;
    for (int r = 0; r < list->numberOfRowsInSection(0) && !lfo; ++r)
        if (auto c = list->cellForRowAtIndexPath({0, r}); c && c->textLabel()->text().find("LFO 1") != std::string::npos) lfo = c.get();
    ASSERT_NE(lfo, nullptr);
    tap(lfo);
    if (editor->presentedViewController()) editor->dismiss(false);

    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.scheduleMIDI(0, {0x90, 57, 100});
    for (int block = 0; block < 40; ++block) {
        host.renderFrames(1024, 512);
        plat::MainQueue::main().advanceBy(0.05);
    }
    ASSERT_TRUE(editor->scope);
    window->render();
    const plat::Image& screen = window->framebuffer();
    const plat::Rect r = onScreen(*editor->scope);
    const plat::Color line = editor->scope->lineColor();
    int top = -1, bottom = -1;
    for (int y = static_cast<int>(r.minY()); y < static_cast<int>(r.maxY()); ++y)
        for (int x = static_cast<int>(r.minX()); x < static_cast<int>(r.maxX()); ++x) {
            const plat::Color c = screen.pixel(x, y);
            if (std::fabs(c.red - line.red) + std::fabs(c.green - line.green) + std::fabs(c.blue - line.blue) > 0.15) continue;
            if (top < 0) top = y;
            bottom = y;
        }
    ASSERT_GE(top, 0) << "no trace";
    EXPECT_GT(bottom - top, r.height() / 2) << "the LFO sweeps its range";
    EXPECT_GE(top - r.minY(), 1.0) << "cut at the top";
    EXPECT_GE(r.maxY() - 1 - bottom, 1.0) << "cut at the bottom";
}

// The step knobs of page 2 name their notes with sharps, and LEARN on a step knob names its row
// and step in the popover's title, so the two rows' step 4 read apart.
TEST_F(TZ1EditorSceneScreensTest, StepKnobsNameSharpsAndTheirRowInLearn) {
    tap(barButton("2"));
    QXModernKnob* step = nullptr;
    for (const auto& k : editor->sequencerKnobs)
        if (k && k->tag() == 11) step = k.get();
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(inView(*step));
    const auto& names = step->displayValues();
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(names[2], "C#");
    EXPECT_EQ(names[11], "A#");

    tap(barButton("LEARN"));
    tap(step);
    ASSERT_TRUE(editor->mappingPopover());
    EXPECT_EQ(editor->mappingPopover()->titleLabel()->text(), "MIDI MAP: SEQ 2 STEP 4");
}

// TRIG plays envelope I as a key would: it lights the envelope's LED, and once let go the
// sustaining envelope releases and the LED goes dark, with no PANIC.
TEST_F(TZ1EditorSceneScreensTest, TrigLetGoReleasesTheEnvelope) {
    plat::Parameter* sustain = param("osc1EnvSustain");
    ASSERT_NE(sustain, nullptr);
    ASSERT_GE(sustain->value(), 0.5f) << "the default envelope sustains";
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    tap(barButton("1"));
    ASSERT_FALSE(editor->envelopeTriggerButtons.empty());
    QXButton* trig = editor->envelopeTriggerButtons[0].get();
    auto led = [&](double seconds) {
        double last = 0, brightest = 0;
        for (double t = 0; t < seconds; t += 0.05) {
            host.renderFrames(2205, 512);
            plat::MainQueue::main().advanceBy(0.05);
            if (auto l = editor->env1LED.lock()) last = l->highlightOpacity();
            brightest = std::max(brightest, last);
        }
        return std::pair{brightest, last};
    };
    const plat::Point at = centre(*trig);
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
    EXPECT_GT(led(0.5).first, 0.5) << "held, TRIG lights the envelope";
    window->sendTouches({{1, plat::TouchPhase::ended, at}}, clock + 0.5);
    clock += 1.0;
    EXPECT_LT(led(4.0).second, 0.1) << "let go, the envelope releases";
}

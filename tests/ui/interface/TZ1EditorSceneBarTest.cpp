// The product editor's bar and source buttons as a user taps them in a window: PANIC silences
// what sounds; SETTINGS and PRESETS bring one panel at a time in front of the instrument, MATRIX
// its matrix over them; the modes prompt in the status line; the envelope trigger and note source
// buttons set their parameters; a section box tapped in SOURCE before any destination offers no
// amount; a double tap on a preset loads it and closes the browser.
#include "ui/interface/TZ1EditorScene.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/ui/widgets/ScrollView.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/ui/interface/EditorSceneTestSupport.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TableViewCell.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXModRoutingPopoverViewController.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

class TZ1EditorSceneBarTest : public EditorSceneTouchBase<TZ1PluginViewController> {
protected:
    void SetUp() override {
        TZ1EditorScene::registerScenes();
        openInWindow(TZ1EditorScene::kDesktopStoryboard, TZ1EditorScene::kDefaultSize);
    }
    std::string status() const { return editor->presetLabel ? editor->presetLabel->text() : std::string(); }
    QXBoxView* sourceBox(const std::string& source) const {
        for (const auto& b : editor->routingSourceContainers)
            if (b->routingSourceIdentifier() == source) return b.get();
        return nullptr;
    }
    static std::vector<int> selectedTags(const std::vector<std::shared_ptr<QXButton>>& buttons) {
        std::vector<int> tags;
        for (const auto& b : buttons)
            if (b->isSelected()) tags.push_back(b->tag());
        return tags;
    }
};

// A held note sounds until PANIC is tapped; then the voices fall silent though no note-off came.
TEST_F(TZ1EditorSceneBarTest, PanicSilencesAHeldNote) {
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.scheduleMIDI(0, {0x90, 60, 110});
    std::vector<float> left;
    auto keep = [&left](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
        left.assign(out.samples(0), out.samples(0) + n);
    };
    host.renderFrames(8192, 512, keep);
    ASSERT_GT(testing_signal::rms(left), 1e-4);
    tap(barButton("PANIC"));
    host.renderFrames(44100 * 3, 512, keep);
    EXPECT_LT(testing_signal::rms(left), 1e-4);
    EXPECT_TRUE(testing_signal::allFinite(left));
}

// SETTINGS and PRESETS: each tap brings its panel in front and lights its button alone; the
// browser hides the instrument, the settings leave it seen behind them; the lit button's second
// tap goes back to the instrument. MATRIX lays the matrix over whatever shows and takes it away.
TEST_F(TZ1EditorSceneBarTest, BarButtonsShowOnePanelAtATimeAndTheMatrixOverIt) {
    auto scroll = editor->instrumentScrollView.lock();
    ASSERT_TRUE(scroll);
    const struct {
        const char* title;
        std::int32_t state;
        std::weak_ptr<plat::View> TZ1PluginViewController::*panel;
        double instrumentAlpha;
    } panels[] = {
        {"SETTINGS", QXAUViewController::kSettings, &TZ1PluginViewController::settingsContainer, 1.0},
        {"PRESETS", QXAUViewController::kPresetBrowser, &TZ1PluginViewController::presetsContainer, 0.0},
    };
    // Each from the instrument, then each from the one before it.
    for (bool fromInstrument : {true, false}) {
        for (const auto& p : panels) {
            SCOPED_TRACE(std::string(p.title) + (fromInstrument ? " from the instrument" : " from another panel"));
            tap(barButton(p.title));
            EXPECT_EQ(editor->viewState, p.state);
            for (const auto& other : panels) EXPECT_EQ(barButton(other.title)->isSelected(), &other == &p) << other.title;
            auto panel = ((*editor).*(p.panel)).lock();
            ASSERT_TRUE(panel);
            EXPECT_FALSE(panel->isHidden());
            EXPECT_TRUE(inView(*panel));
            EXPECT_EQ(scroll->alpha(), p.instrumentAlpha);
            if (fromInstrument) {
                tap(barButton(p.title));
                EXPECT_EQ(editor->viewState, QXAUViewController::kMainView);
                EXPECT_FALSE(barButton(p.title)->isSelected());
                EXPECT_EQ(scroll->alpha(), 1.0);
                EXPECT_FALSE(inView(*panel));
            }
        }
    }

    // The browser shows; the matrix over it, then gone again with the browser still there.
    auto matrix = editor->modMatrixContainer.lock();
    auto presets = editor->presetsContainer.lock();
    ASSERT_TRUE(matrix && presets);
    tap(barButton("MATRIX"));
    EXPECT_FALSE(matrix->isHidden());
    EXPECT_TRUE(inView(*matrix));
    tap(barButton("MATRIX"));
    EXPECT_TRUE(matrix->isHidden());
    EXPECT_TRUE(inView(*presets));
    EXPECT_EQ(editor->viewState, QXAUViewController::kPresetBrowser);
    tap(barButton("PRESETS"));
    EXPECT_EQ(editor->viewState, QXAUViewController::kMainView);
    EXPECT_EQ(scroll->alpha(), 1.0);
}

// A double tap on a preset of the open browser loads it and closes the browser.
TEST_F(TZ1EditorSceneBarTest, ADoubleTapOnAPresetLoadsItAndClosesTheBrowser) {
    QXPresetTableViewController::resetDoubleTapRecord();
    tap(barButton("PRESETS"));
    ASSERT_EQ(editor->viewState, QXAUViewController::kPresetBrowser);
    auto browser = editor->presetsContainer.lock();
    ASSERT_TRUE(browser);
    plat::View& list = *browser;
    // A category, then the second preset row it lists (right of the categories).
    const auto rows = [&] {
        std::vector<plat::TableViewCell*> found;
        std::function<void(plat::View&)> walk = [&](plat::View& v) {
            if (v.isHidden()) return;
            if (auto* c = dynamic_cast<plat::TableViewCell*>(&v); c && inView(*c)) found.push_back(c);
            for (const auto& sub : v.subviews()) walk(*sub);
        };
        walk(list);
        return found;
    };
    const std::vector<plat::TableViewCell*> categories = rows();
    ASSERT_FALSE(categories.empty());
    const double categoriesRight = categories.front()->convertRect(categories.front()->bounds(), window.get()).maxX();
    tap(categories.front());
    plat::TableViewCell* row = nullptr;
    int seen = 0;
    for (plat::TableViewCell* c : rows())
        if (centre(*c).x > categoriesRight && ++seen == 2) row = c;
    ASSERT_NE(row, nullptr);
    const auto before = unit->currentPreset();
    const plat::Point at = centre(*row);
    for (int i = 0; i < 2; ++i) {
        window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
        window->sendTouches({{1, plat::TouchPhase::ended, at}}, clock + 0.05);
        clock += 0.1;
        plat::MainQueue::main().advanceBy(0.1);
    }
    plat::MainQueue::main().advanceBy(0.5);
    EXPECT_EQ(editor->viewState, QXAUViewController::kMainView);
    EXPECT_FALSE(barButton("PRESETS")->isSelected());
    ASSERT_TRUE(unit->currentPreset());
    EXPECT_TRUE(!before || before->name != unit->currentPreset()->name);
}

// The trigger source buttons of ENVELOPE I and the note source buttons of OSC II each set their
// parameter to their value and light alone.
TEST_F(TZ1EditorSceneBarTest, SourceButtonsSetTheirParameterAndLightAlone) {
    const struct {
        const char* parameter;
        std::vector<std::shared_ptr<QXButton>> TZ1PluginViewController::*buttons;
        int tag;
    } cases[] = {
        {"osc1EnvTriggerSource", &TZ1PluginViewController::env1SourceButtons, 4},
        {"osc1EnvTriggerSource", &TZ1PluginViewController::env1SourceButtons, 1},
        {"osc2NoteSource", &TZ1PluginViewController::osc2NoteSourceButtons, 2},
        {"osc2NoteSource", &TZ1PluginViewController::osc2NoteSourceButtons, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.parameter) + " " + std::to_string(c.tag));
        const auto& buttons = (*editor).*(c.buttons);
        ASSERT_GT(buttons.size(), static_cast<std::size_t>(c.tag));
        plat::Parameter* p = param(c.parameter);
        ASSERT_NE(p, nullptr);
        tap(buttons[static_cast<std::size_t>(c.tag)].get());
        EXPECT_FLOAT_EQ(p->value(), static_cast<float>(c.tag));
        EXPECT_EQ(selectedTags(buttons), std::vector<int>{c.tag});
    }
}

// INFO and ROUTING say in the status line what to tap; leaving INFO shows the preset again.
TEST_F(TZ1EditorSceneBarTest, ModesPromptInTheStatusLineAndInfoGivesThePresetBack) {
    unit->setCurrentPreset(unit->factoryPresets().at(1));
    plat::MainQueue::main().advanceBy(3.0);
    const std::string preset = status();
    ASSERT_FALSE(preset.empty());
    const struct {
        const char* title;
        const char* prompt;
    } modes[] = {{"INFO", QXAUViewController::kInfoModeStatus}, {"ROUTING", QXAUViewController::kRoutingModeStatus}};
    for (const auto& m : modes) {
        SCOPED_TRACE(m.title);
        tap(barButton(m.title));
        EXPECT_EQ(status(), m.prompt);
        tap(barButton(m.title));
        EXPECT_NE(status(), m.prompt);
    }
    tap(barButton("INFO"));
    tap(barButton("INFO"));
    EXPECT_EQ(status(), preset);
}

// With LEARN and INFO both lit, a tap on a knob shows its help rather than learning.
TEST_F(TZ1EditorSceneBarTest, WithLearnAndInfoBothOnATapOnAKnobShowsItsHelp) {
    tap(barButton("LEARN"));
    tap(barButton("INFO"));
    ASSERT_TRUE(barButton("LEARN")->isSelected());
    ASSERT_TRUE(barButton("INFO")->isSelected());
    tap(editor->controlForIdentifier("volume"));
    EXPECT_NE(dynamic_cast<QXInfoPopoverViewController*>(editor->presentedViewController()), nullptr);
}

// A click outside a popover closes it and also reaches what it lands on: INFO clicked while a
// knob's help shows both closes the help and switches INFO off.
TEST_F(TZ1EditorSceneBarTest, AClickOutsideAPopoverClosesItAndReachesWhatItLandsOn) {
    tap(barButton("INFO"));
    tap(editor->controlForIdentifier("volume"));
    ASSERT_NE(dynamic_cast<QXInfoPopoverViewController*>(editor->presentedViewController()), nullptr);
    tap(barButton("INFO"));
    EXPECT_EQ(editor->presentedViewController(), nullptr) << "the help closed";
    EXPECT_FALSE(barButton("INFO")->isSelected()) << "the click reached INFO";
}

// SOURCE, then a section box's title before any destination knob: the amount popover says to
// choose a destination first, in place of an unbound knob; choosing the source ends source routing.
TEST_F(TZ1EditorSceneBarTest, ASourceTappedBeforeAnyDestinationOffersNoAmount) {
    tap(barButton("SOURCE"));
    QXBoxView* lfoBox = sourceBox("LFO 1");
    ASSERT_NE(lfoBox, nullptr);
    ASSERT_TRUE(lfoBox->routingModeEnabled());
    const plat::Rect r = lfoBox->convertRect(lfoBox->bounds(), window.get());
    tapAt({r.origin.x + r.size.width / 2, r.origin.y + 10});
    auto* popover = dynamic_cast<QXModRoutingPopoverViewController*>(editor->presentedViewController());
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->titleLabel()->text().find("(null)"), std::string::npos) << popover->titleLabel()->text();
    EXPECT_EQ(popover->titleLabel()->text().rfind("LFO 1", 0), 0u);
    EXPECT_EQ(popover->amountKnob()->auParameter(), nullptr);
    EXPECT_TRUE(popover->amountKnob()->isHidden());
    ASSERT_NE(popover->hintLabel(), nullptr);
    EXPECT_FALSE(popover->hintLabel()->isHidden());
    EXPECT_NE(popover->hintLabel()->text().find("destination"), std::string::npos);
    EXPECT_EQ(popover->popoverPresentationController()->sourceView(), lfoBox);
    EXPECT_FALSE(barButton("SOURCE")->isSelected());
    EXPECT_FALSE(lfoBox->routingModeEnabled());
}

}  // namespace

#include "ui/interface/TZ1EditorScene.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/widgets/ScrollView.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/ui/interface/EditorSceneTestSupport.h"
#include "ui/controls/QXBipolarSlider.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnobHighlightView.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXMultiOptionSwitch.h"
#include "ui/controls/QXSlider.h"
#include "ui/controls/QXScrollView.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/QXQuantizerSettingsViewController.h"
#include "ui/keyboard/QXSimpleKeyboardKey.h"
#include "ui/keyboard/QXSimpleKeyboardView.h"
#include "ui/panels/ScopeSourceSelectTableViewController.h"
#include "platform/ui/controller/NavigationController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"

#include "platform/audio/AudioUnitPreset.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/WindowScene.h"
#include "platform/ui/view/Window.h"
#include "platform/ui/widgets/TableView.h"
#include "ui/browsers/QXPresetMenuTableViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXInstrumentSettingsViewController.h"
#include "ui/panels/QXMappingPopoverViewController.h"
#include "ui/panels/QXModRoutingPopoverViewController.h"
#include "ui/panels/QXModRoutingSourceTableCell.h"
#include "ui/panels/QXModRoutingSourceTableViewController.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

class TZ1EditorSceneTestFixture : public EditorSceneTestBase<TZ1PluginViewController> {
protected:
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        TZ1EditorScene::registerScenes();
        openEditor(TZ1EditorScene::kDesktopStoryboard);
    }
    void TearDown() override {
        closeEditor();
        plat::Appearance::clearAll();
        plat::MainQueue::main().useVirtualClock();
    }
    plat::Parameter* param(const std::string& id) const {
        for (plat::Parameter* p : unit->parameterTree()->allParameters())
            if (p->identifier() == id) return p;
        return nullptr;
    }
};

// Left channel of a held note, after the attack has settled.
std::vector<float> tz1SceneRenderHeld(plat::OfflineHost& host, std::uint64_t frames) {
    std::vector<float> left;
    host.renderFrames(frames, 512, [&left](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
        const float* l = out.samples(0);
        left.insert(left.end(), l, l + n);
    });
    return left;
}

// Energy of the first difference against the signal's: rises with the high partials.
double tz1SceneBrightness(const std::vector<float>& x) {
    std::vector<float> d(x.size() > 1 ? x.size() - 1 : 0);
    for (std::size_t i = 0; i + 1 < x.size(); ++i) d[i] = x[i + 1] - x[i];
    const double level = testing_signal::rms(x);
    return level > 0 ? testing_signal::rms(d) / level : 0.0;
}

}  // namespace

TEST_F(TZ1EditorSceneTestFixture, EveryStoryboardStartsWithTheEditorAndItsOutlets) {
    for (const char* board : TZ1EditorScene::kStoryboards) {
        auto e = plat::Storyboard::named(board)->instantiateInitialViewController();
        EXPECT_TRUE(std::dynamic_pointer_cast<TZ1PluginViewController>(e)) << board;
        for (const char* segue : TZ1EditorScene::kPanelSegues)
            EXPECT_NE(plat::Storyboard::named(board)->segue(TZ1EditorScene::kEditorScene, segue), nullptr) << segue;
    }
    EXPECT_EQ(editor->viewButtons.size(), 3u);
    EXPECT_EQ(editor->sequencerKnobs.size(), 16u);
    EXPECT_EQ(editor->sequencerTrackButtons.size(), 2u);
    EXPECT_EQ(editor->env1SourceButtons.size(), 7u);
    EXPECT_EQ(editor->env2SourceButtons.size(), 7u);
    EXPECT_EQ(editor->osc1NoteSourceButtons.size(), 3u);
    EXPECT_EQ(editor->osc2NoteSourceButtons.size(), 3u);
    EXPECT_EQ(editor->modKnobs.size(), 8u);
    ASSERT_EQ(editor->modSectionButtons.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(editor->modSectionButtons[static_cast<std::size_t>(i)]->tag(), i);
    // Source buttons stand for values by tag and carry no identifier, so nothing binds them.
    for (const auto* list : {&editor->env1SourceButtons, &editor->osc2NoteSourceButtons})
        for (std::size_t i = 0; i < list->size(); ++i) {
            EXPECT_EQ((*list)[i]->tag(), static_cast<int>(i));
            EXPECT_TRUE((*list)[i]->parameterIdentifier().empty());
            EXPECT_EQ((*list)[i]->auParameter(), nullptr);
        }

    for (auto* knob : {&editor->osc1TuneKnob, &editor->osc2TuneKnob, &editor->lfoFreqKnob, &editor->lfo2FreqKnob, &editor->volumeKnob,
                       &editor->clockRateKnob, &editor->modIndexKnob, &editor->osc1ShapeKnob, &editor->osc2ShapeKnob,
                       &editor->lfo1ShapeKnob, &editor->lfo2ShapeKnob})
        EXPECT_TRUE(knob->lock());
    for (auto* led : {&editor->env1LED, &editor->env2LED, &editor->lfoLED, &editor->noteGenLED, &editor->midiOutLED,
                      &editor->lfoResetLED, &editor->triggerDividerLED, &editor->chanceLED, &editor->logicLED,
                      &editor->sampleAndHoldLED, &editor->seqGlobalLED})
        EXPECT_TRUE(led->lock());
    EXPECT_TRUE(editor->mainStackView.lock() && editor->quantizerStack.lock() && editor->seq1Stack.lock() && editor->seq2Stack.lock());
    EXPECT_TRUE(editor->midiOutputContainer.lock() && editor->fxContainer.lock() && editor->mainBoxView.lock());
    EXPECT_TRUE(editor->scope);

    // The embedded panels came with their segues and took the unit at binding.
    ASSERT_TRUE(editor->midiOutputSettingsViewController);
    EXPECT_EQ(editor->midiOutputSettingsViewController->audioUnit(), unit);
    auto matrix = editor->modMatrixViewController.lock();
    ASSERT_TRUE(matrix);
    EXPECT_EQ(matrix->audioUnit(), unit);
    EXPECT_EQ(matrix->modMatrix(), unit->getModMatrix());
    ASSERT_TRUE(editor->settingsViewController);
    EXPECT_EQ(editor->settingsViewController->audioUnit(), unit);
    // The browser lists the instrument's seven categories.
    ASSERT_TRUE(editor->presetTableViewController);
    EXPECT_EQ(editor->presetTableViewController->categoryPrefixes().size(), 7u);
}

namespace {

// Every control a box holds, checked against the box's bounds; boxes within boxes too.
void tz1SceneExpectControlsInsideBoxes(const plat::View& view, int& boxes) {
    if (const auto* box = dynamic_cast<const QXBoxView*>(&view)) {
        ++boxes;
        const plat::Rect bounds = box->bounds();
        for (const auto& child : box->subviews()) {
            const plat::Rect f = child->frame();
            EXPECT_TRUE(f.minX() >= bounds.minX() && f.minY() >= bounds.minY() && f.maxX() <= bounds.maxX() &&
                        f.maxY() <= bounds.maxY())
                << "a control of the box \"" << box->title() << "\" at (" << f.x() << ", " << f.y() << ", " << f.width()
                << ", " << f.height() << ") leaves its bounds (" << bounds.width() << " x " << bounds.height() << ")";
        }
    }
    for (const auto& child : view.subviews()) tz1SceneExpectControlsInsideBoxes(*child, boxes);
}

}  // namespace

TEST_F(TZ1EditorSceneTestFixture, EveryControlSitsInsideItsBox) {
    editor->view().layoutIfNeeded();
    int boxes = 0;
    tz1SceneExpectControlsInsideBoxes(editor->view(), boxes);
    EXPECT_GT(boxes, 10);
}

namespace {

// A text a knob shows (a scale label, or its title's band), in the editor view's coordinates.
struct TZ1SceneKnobText {
    const QXModernKnob* knob;
    std::string text;
    plat::Rect box;
    bool title;
};

// The scale labels as the knob's picture draws them, and the title's band, of every knob.
std::vector<TZ1SceneKnobText> tz1SceneKnobTexts(const std::vector<const QXModernKnob*>& knobs, const plat::View& root) {
    std::vector<TZ1SceneKnobText> texts;
    for (const QXModernKnob* knob : knobs) {
        auto* k = const_cast<QXModernKnob*>(knob);
        const double s = k->contentScaleFactor(), m = QXModernKnob::kTextureMargin;
        const plat::Point c = k->knobCenter();
        plat::RecordingContext ctx({(k->bounds().width() + 2 * m) * s, (k->bounds().height() + 2 * m) * s});
        k->drawTickMarksTexture(ctx, {(c.x + m) * s, (c.y + m) * s}, k->knobRadius() * s);
        for (const auto& op : ctx.operations()) {
            if (op.kind != "text") continue;
            const plat::Rect inKnob{op.bounds.x() / s - m, op.bounds.y() / s - m, op.bounds.width() / s, op.bounds.height() / s};
            texts.push_back({knob, op.text, k->convertRect(inKnob, &root), false});
        }
        if (k->textLabel() && !k->label().empty())
            texts.push_back({knob, k->label(), k->textLabel()->convertRect(k->textLabel()->bounds(), &root), true});
    }
    return texts;
}

// The letters of a line lie in the middle of its line box: the box less a fifth of its height above and below.
plat::Rect tz1SceneInk(const plat::Rect& box) { return box.insetBy(0.5, box.height() / 5); }

}  // namespace

// Titles and scale labels each read on their own: none touches another, of its own knob or a neighbour's.
TEST_F(TZ1EditorSceneTestFixture, KnobTitlesAndScaleLabelsStayApart) {
    editor->view().layoutIfNeeded();
    std::vector<const QXModernKnob*> knobs;
    for (const auto& c : editor->controls)
        if (const auto* k = dynamic_cast<const QXModernKnob*>(c.get())) knobs.push_back(k);
    for (const auto& k : editor->sequencerKnobs) knobs.push_back(k.get());
    const std::vector<TZ1SceneKnobText> texts = tz1SceneKnobTexts(knobs, editor->view());
    ASSERT_FALSE(texts.empty());
    // Scale labels lie whole inside the knob's picture, clear of its edge.
    for (const TZ1SceneKnobText& t : texts) {
        if (t.title) continue;
        const double m = QXModernKnob::kTextureMargin;
        const plat::Rect picture = t.knob->convertRect(t.knob->bounds().insetBy(-m, -m), &editor->view());
        EXPECT_TRUE(picture.contains(tz1SceneInk(t.box)))
            << "\"" << t.text << "\" of " << t.knob->label() << " leaves the picture";
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = i + 1; j < texts.size(); ++j) {
            const TZ1SceneKnobText& a = texts[i];
            const TZ1SceneKnobText& b = texts[j];
            if (a.title && b.title) continue;
            EXPECT_FALSE(tz1SceneInk(a.box).intersects(tz1SceneInk(b.box)))
                << "\"" << a.text << "\" of " << a.knob->label() << " meets \"" << b.text << "\" of " << b.knob->label() ;
        }
}

TEST_F(TZ1EditorSceneTestFixture, EveryIdentifierIsBoundAndEveryEditableParameterHasAControl) {
    std::set<std::string> shown;
    for (const auto& c : editor->controls) {
        auto* control = dynamic_cast<QXParameterControl*>(c.get());
        ASSERT_NE(control, nullptr);
        const std::string id = control->parameterIdentifier();
        // The source buttons are unbound: each stands for its source in the modes by its address.
        if (auto* b = dynamic_cast<QXButton*>(c.get()); b && id.empty()) {
            const plat::Parameter* source = unit->parameterTree()->parameterWithAddress(static_cast<plat::ParameterAddress>(b->mappingAddress()));
            ASSERT_NE(source, nullptr) << b->titleForState(plat::ControlState::normal).value_or("");
            EXPECT_NE(source->identifier().find("Source"), std::string::npos) << source->identifier();
            continue;
        }
        ASSERT_FALSE(id.empty());
        EXPECT_NE(param(id), nullptr) << id << " names no parameter";
        EXPECT_NE(control->auParameter(), nullptr) << id;
        shown.insert(id);
    }
    // Modulation amounts are edited by routing and the matrix, the MIDI output panel edits its own,
    // and the source parameters are written by their unbound source buttons. Parameters that
    // nothing reads have no control: turning one would change nothing.
    const std::set<std::string> bySourceButtons{"osc1NoteSource", "osc2NoteSource", "osc1EnvTriggerSource", "osc2EnvTriggerSource"};
    const std::set<std::string> readByNothing{"glideAmount",     "osc1EnvRelease",        "osc2EnvRelease",
                                              "outputDistortion", "outputDistortionTone", "outputDistortionDerez",
                                              "seqEnabled",       "seqKeyTranspose",      "seqGateLength"};
    for (plat::Parameter* p : unit->parameterTree()->allParameters()) {
        const std::string& id = p->identifier();
        if (p->displayName().find(" > ") != std::string::npos || id.rfind("midiOut", 0) == 0 || bySourceButtons.count(id)) continue;
        EXPECT_EQ(shown.count(id), readByNothing.count(id) ? 0u : 1u)
            << id << " (" << p->displayName() << ")" << (readByNothing.count(id) ? " is read by nothing" : " has no control");
    }
}

TEST(TZ1EditorSceneRegistryTest, RealPanelScenesWinWhateverTheOrder) {
    plat::Storyboard::removeAll();
    auto maker = [](const char* title) {
        return [title](const plat::Storyboard&) {
            auto c = std::make_shared<plat::ViewController>();
            c->setTitle(title);
            return c;
        };
    };
    // A stand-in never replaces a scene; a real scene replaces a stand-in.
    const char* board = TZ1EditorScene::kPadStoryboard;
    plat::Storyboard::registerScene(board, {"early", maker("real"), {}});
    EXPECT_FALSE(plat::Storyboard::registerSceneIfAbsent(board, {"early", maker("stand-in"), {}}));
    EXPECT_TRUE(plat::Storyboard::registerSceneIfAbsent(board, {"late", maker("stand-in"), {}}));
    plat::Storyboard::registerScene(board, {"late", maker("real"), {}});
    auto pad = plat::Storyboard::named(board);
    EXPECT_EQ(pad->instantiateViewController("early")->title(), "real");
    EXPECT_EQ(pad->instantiateViewController("late")->title(), "real");

    // The editor's storyboards carry the panels' own scenes under their segue names.
    TZ1EditorScene::registerScenes();
    EXPECT_TRUE(std::dynamic_pointer_cast<QXModMatrixViewController>(pad->instantiateViewController("embedModMatrixViewController")));
    EXPECT_TRUE(std::dynamic_pointer_cast<TSMIDIOutputSettingsViewController>(pad->instantiateViewController("embedMIDIOutputSettings")));
    auto nav = std::dynamic_pointer_cast<plat::NavigationController>(pad->instantiateViewController("showScopeSourceSelectSegue"));
    ASSERT_TRUE(nav);
    EXPECT_TRUE(dynamic_cast<ScopeSourceSelectTableViewController*>(nav->topViewController()));
    plat::Storyboard::removeAll();
}

TEST_F(TZ1EditorSceneTestFixture, DraggingKnobsChangesTheSoundAndTheHostMovesTheKnobs) {
    plat::OffscreenWindow window{TZ1EditorScene::kDefaultSize};
    editor->view().setFrame({0, 0, TZ1EditorScene::kDefaultSize.width, TZ1EditorScene::kDefaultSize.height});
    window.window().addSubview(editor->sharedView());
    plat::MainQueue::main().runPending();

    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.scheduleMIDI(0, {0x90, 57, 110});
    tz1SceneRenderHeld(host, 8192);
    const auto before = tz1SceneRenderHeld(host, 8192);
    ASSERT_TRUE(testing_signal::allFinite(before.data(), before.size()));
    const double levelBefore = testing_signal::rms(before);
    ASSERT_GT(levelBefore, 1e-4);

    auto center = [&](const std::weak_ptr<QXModernKnob>& weak) {
        auto knob = weak.lock();
        const plat::Rect r = knob->convertRect(knob->bounds(), &window.window());
        return plat::Point{r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2};
    };
    // Volume down by a downward drag: the written value is lower and so is the level.
    const float volumeBefore = param("volume")->value();
    const plat::Point v = center(editor->volumeKnob);
    window.drag(v, {v.x, v.y + 60}, 6);
    const float volumeAfter = param("volume")->value();
    ASSERT_LT(volumeAfter, volumeBefore);
    tz1SceneRenderHeld(host, 4096);
    const auto quieter = tz1SceneRenderHeld(host, 8192);
    EXPECT_LT(testing_signal::rms(quieter), levelBefore * 0.95);
    EXPECT_GT(testing_signal::rms(quieter), 0.0);

    // Brightness up by an upward drag: more energy in the high partials.
    const double brightBefore = tz1SceneBrightness(quieter);
    auto brightnessKnob = std::dynamic_pointer_cast<QXModernKnob>(editor->controls.front());
    for (const auto& c : editor->controls)
        if (auto* k = dynamic_cast<QXModernKnob*>(c.get()); k && k->parameterIdentifier() == "osc1Brightness")
            brightnessKnob = std::dynamic_pointer_cast<QXModernKnob>(c);
    const float brightnessBefore = param("osc1Brightness")->value();
    const plat::Point b = center(brightnessKnob);
    window.drag(b, {b.x, b.y - 80}, 6);
    ASSERT_GT(param("osc1Brightness")->value(), brightnessBefore);
    tz1SceneRenderHeld(host, 4096);
    const auto brighter = tz1SceneRenderHeld(host, 8192);
    EXPECT_GT(tz1SceneBrightness(brighter), brightBefore);

    // A value the host writes reaches the knob through the main queue.
    plat::MainQueue::main().advanceBy(1.0);
    param("volume")->setValue(0.2f);
    plat::MainQueue::main().runPending();
    EXPECT_NEAR(editor->volumeKnob.lock()->value(), 0.2, 1e-6);
}

// --- The editor as a user drives it: taps and clicks at window coordinates ------------------------

namespace {

class TZ1EditorSceneTouchTest : public EditorSceneTouchBase<TZ1PluginViewController> {
protected:
    void SetUp() override {
        TZ1EditorScene::registerScenes();
        openInWindow(TZ1EditorScene::kDesktopStoryboard, TZ1EditorScene::kDefaultSize);
    }
    void dragUp(const plat::View& v, double distance) {
        const plat::Point from = centre(v);
        window->sendTouches({{1, plat::TouchPhase::began, from}}, clock);
        for (int i = 1; i <= 6; ++i)
            window->sendTouches({{1, plat::TouchPhase::moved, {from.x, from.y - distance * i / 6}}}, clock + 0.02 * i);
        window->sendTouches({{1, plat::TouchPhase::ended, {from.x, from.y - distance}}}, clock + 0.2);
        clock += 1.0;
    }
    QXModernKnob* knob(const std::string& id) const { return dynamic_cast<QXModernKnob*>(editor->controlForIdentifier(id)); }
    std::string status() const { return editor->presetLabel ? editor->presetLabel->text() : std::string(); }
};

}  // namespace

TEST_F(TZ1EditorSceneTouchTest, TheMenuBarReachesEveryModeAndEachButtonShowsWhileOn) {
    QXModernKnob* volume = knob("volume");
    ASSERT_NE(volume, nullptr);
    const float volumeBefore = param("volume")->value();
    const struct {
        const char* title;
        std::function<bool()> on;
    } modes[] = {
        {"INFO", [&] { return volume->infoModeEnabled(); }},
        {"LEARN", [&] { return volume->mappingModeEnabled() && editor->sequencerKnobs[9]->mappingModeEnabled(); }},
        {"ROUTING", [&] { return knob("delaySend")->routingModeEnabled() && !volume->routingModeEnabled(); }},
        {"X-RAY", [&] { return editor->xrayEnabled; }},
    };
    for (const auto& m : modes) {
        SCOPED_TRACE(m.title);
        QXButton* button = barButton(m.title);
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(m.on());
        tap(button);
        EXPECT_TRUE(button->isSelected()) << "a mode shows while it is on";
        EXPECT_TRUE(m.on());
        tap(button);
        EXPECT_FALSE(button->isSelected());
        EXPECT_FALSE(m.on());
    }

    // Info: a tap on a knob shows its help and moves nothing.
    tap(barButton("INFO"));
    tap(volume);
    EXPECT_NE(dynamic_cast<QXInfoPopoverViewController*>(editor->presentedViewController()), nullptr);
    EXPECT_EQ(param("volume")->value(), volumeBefore);
    editor->dismiss(false);
    tap(barButton("INFO"));

    // Routing: a tap on a destination knob opens its menu of sources.
    tap(barButton("ROUTING"));
    EXPECT_EQ(status(), QXAUViewController::kRoutingModeStatus);
    tap(knob("delaySend"));
    auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    auto* menu = dynamic_cast<QXModRoutingSourceTableViewController*>(nav->topViewController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->destinationString, "Delay Send");
    EXPECT_GE(menu->parameters.size(), 10u);
}

TEST_F(TZ1EditorSceneTouchTest, ASecondaryClickOnEveryModulatableKnobOpensItsRoutingMenu) {
    // Each destination of the matrix that has a knob on screen is reached from that knob.
    std::set<std::string> destinations;
    for (plat::Parameter* p : unit->parameterTree()->allParameters())
        if (const auto at = p->displayName().find(" > "); at != std::string::npos) destinations.insert(p->displayName().substr(at + 3));
    std::set<std::string> reached;
    int knobs = 0;
    for (const auto& c : editor->controls) {
        auto* k = dynamic_cast<QXModernKnob*>(c.get());
        if (!k || k->window() == nullptr || !k->auParameter()) continue;
        const auto name = QXAUViewController::destinationNameForKnob(*k);
        if (!name || !destinations.count(*name)) continue;
        ++knobs;
        ASSERT_TRUE(editor->parameterIDtoModDestMap->count(k->auParameter()->identifier())) << *name;
        reached.insert(*name);
    }
    // Forty destinations; the sequencer's common clock division, the second oscillator's phase
    // modulation and the voice's drive, tone and derez (read by nothing) have no knob. The mod
    // section repeats seven of them.
    EXPECT_EQ(reached.size(), 35u);
    EXPECT_EQ(knobs, 42);

    // Clicked on screen, page by page, each of those knobs opens the menu of its own destination.
    std::set<const QXModernKnob*> clicked;
    for (const char* page : {"1", "2"}) {
        tap(barButton(page));
        for (const auto& c : editor->controls) {
            auto* k = dynamic_cast<QXModernKnob*>(c.get());
            if (!k || k->window() == nullptr || !k->auParameter() || clicked.count(k)) continue;
            const auto name = QXAUViewController::destinationNameForKnob(*k);
            if (!name || !destinations.count(*name)) continue;
            const plat::Point at = centre(*k);
            plat::View* hit = window->hitTest(at, nullptr);
            if (!hit || (hit != k && !hit->isDescendantOf(k))) continue;  // on the other page
            SCOPED_TRACE(*name);
            clicked.insert(k);
            ASSERT_TRUE(window->sendSecondaryClick(at));
            plat::MainQueue::main().runPending();
            auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
            ASSERT_NE(nav, nullptr);
            auto* menu = dynamic_cast<QXModRoutingSourceTableViewController*>(nav->topViewController());
            ASSERT_NE(menu, nullptr);
            EXPECT_EQ(menu->destinationString, *name);
            editor->dismiss(false);
            plat::MainQueue::main().advanceBy(0.5);
        }
    }
    EXPECT_EQ(clicked.size(), static_cast<std::size_t>(knobs));

    // A secondary click on a destination knob (scrolled into view) opens the menu listing every source.
    tap(barButton("1"));
    QXModernKnob* fall = knob("osc1EnvDecay");
    ASSERT_NE(fall, nullptr);
    ASSERT_TRUE(window->sendSecondaryClick(centre(*fall)));
    plat::MainQueue::main().runPending();
    auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    auto* menu = dynamic_cast<QXModRoutingSourceTableViewController*>(nav->topViewController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parameters.size(), 11u);
}

TEST_F(TZ1EditorSceneTouchTest, ALongPressOnAModulatableKnobOpensItsRoutingMenuAndADragOnlyTurnsIt) {
    QXModernKnob* fall = knob("osc1EnvDecay");
    ASSERT_NE(fall, nullptr);
    plat::Parameter* decay = param("osc1EnvDecay");
    const float before = decay->value();
    const plat::Point at = centre(*fall);

    // Held still: the menu of every source opens, the value stays.
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
    plat::MainQueue::main().advanceBy(0.6);
    auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    auto* menu = dynamic_cast<QXModRoutingSourceTableViewController*>(nav->topViewController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parameters.size(), 11u);
    window->sendTouches({{1, plat::TouchPhase::ended, at}}, clock + 0.7);
    clock += 1.0;
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_EQ(decay->value(), before);
    editor->dismiss(false);

    // A quick drag turns the knob and presents nothing.
    dragUp(*fall, 40);
    plat::MainQueue::main().advanceBy(1.0);
    const float dragged = decay->value();
    EXPECT_GT(dragged, before);
    EXPECT_EQ(editor->presentedViewController(), nullptr);

    // A drag that pauses on the way goes on turning it.
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
    window->sendTouches({{1, plat::TouchPhase::moved, {at.x, at.y - 20}}}, clock + 0.05);
    plat::MainQueue::main().advanceBy(0.6);
    window->sendTouches({{1, plat::TouchPhase::moved, {at.x, at.y - 40}}}, clock + 0.7);
    window->sendTouches({{1, plat::TouchPhase::ended, {at.x, at.y - 40}}}, clock + 0.75);
    clock += 1.0;
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_GT(decay->value(), dragged);
    EXPECT_EQ(editor->presentedViewController(), nullptr);

    // A slow drag, a point at a time, goes on turning it past the press time and never ends in a menu.
    decay->setValue((decay->minValue() + decay->maxValue()) / 2);
    plat::MainQueue::main().advanceBy(1.0);
    const float beforeSlow = decay->value();
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
    for (int i = 1; i <= 16; ++i) {
        plat::MainQueue::main().advanceBy(0.05);
        window->sendTouches({{1, plat::TouchPhase::moved, {at.x, at.y - i}}}, clock + 0.05 * i);
    }
    EXPECT_EQ(editor->presentedViewController(), nullptr);
    window->sendTouches({{1, plat::TouchPhase::ended, {at.x, at.y - 16}}}, clock + 0.9);
    clock += 1.0;
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_GT(decay->value(), beforeSlow);
    EXPECT_EQ(editor->presentedViewController(), nullptr);

    // A hand that trembles a point or two while it holds still still opens the menu.
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
    window->sendTouches({{1, plat::TouchPhase::moved, {at.x + 1, at.y - 2}}}, clock + 0.1);
    window->sendTouches({{1, plat::TouchPhase::moved, {at.x, at.y - 1}}}, clock + 0.2);
    plat::MainQueue::main().advanceBy(0.6);
    EXPECT_NE(editor->presentedViewController(), nullptr);
    window->sendTouches({{1, plat::TouchPhase::ended, {at.x, at.y - 1}}}, clock + 0.7);
    clock += 1.0;
    plat::MainQueue::main().advanceBy(1.0);
    editor->dismiss(false);
}

// A slow drag on a busy machine: the moves, a point every 60 ms, reach the window on time but wait
// there while the main loop is busy, so the press timer falls due before they are handled. The
// movement received before that moment wins: the knob turns, and no routing menu opens.
TEST_F(TZ1EditorSceneTouchTest, ASlowDragWhoseMovesWaitInTheQueueStillTurnsTheKnob) {
    QXModernKnob* level = knob("osc1Level");
    ASSERT_NE(level, nullptr);
    plat::Parameter* p = param("osc1Level");
    p->setValue((p->minValue() + p->maxValue()) / 2);
    plat::MainQueue::main().advanceBy(1.0);
    const float before = p->value();
    const plat::Point at = centre(*level);
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
    // The main loop stalls for the press time: ten moves arrive meanwhile.
    for (int i = 1; i <= 10; ++i) window->receiveTouches({{1, plat::TouchPhase::moved, {at.x, at.y - i}}}, clock + 0.06 * i);
    plat::MainQueue::main().advanceBy(0.6);
    EXPECT_EQ(editor->presentedViewController(), nullptr) << "the press became a routing hold";
    for (int i = 11; i <= 40; ++i) {
        plat::MainQueue::main().advanceBy(0.06);
        window->sendTouches({{1, plat::TouchPhase::moved, {at.x, at.y - i}}}, clock + 0.06 * i);
    }
    window->sendTouches({{1, plat::TouchPhase::ended, {at.x, at.y - 40}}}, clock + 2.5);
    clock += 3.0;
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_EQ(editor->presentedViewController(), nullptr);
    EXPECT_GT(p->value(), before);
}

TEST_F(TZ1EditorSceneTouchTest, RoutingFromASectionBoxEditsTheAmountOnTheDestinationChosenLast) {
    tap(barButton("ROUTING"));
    tap(knob("delaySend"));
    editor->dismiss(false);
    tap(barButton("ROUTING"));
    QXBoxView* lfoBox = nullptr;
    for (const auto& b : editor->routingSourceContainers)
        if (b->routingSourceIdentifier() == "LFO 1") lfoBox = b.get();
    ASSERT_NE(lfoBox, nullptr);
    EXPECT_FALSE(lfoBox->routingModeEnabled()) << "a destination is chosen apart from the sources";
    tap(barButton("SOURCE"));
    EXPECT_TRUE(lfoBox->routingModeEnabled());
    // On the box's title line, clear of its knobs.
    const plat::Rect r = lfoBox->convertRect(lfoBox->bounds(), window.get());
    tapAt({r.origin.x + r.size.width / 2, r.origin.y + 10});
    auto* popover = dynamic_cast<QXModRoutingPopoverViewController*>(editor->presentedViewController());
    ASSERT_NE(popover, nullptr);
    ASSERT_NE(popover->amountKnob()->auParameter(), nullptr);
    EXPECT_EQ(popover->amountKnob()->auParameter()->displayName(), "LFO 1 > Delay Send");
    // A picked source ends source routing.
    EXPECT_FALSE(barButton("SOURCE")->isSelected());
    EXPECT_FALSE(lfoBox->routingModeEnabled());
}

TEST_F(TZ1EditorSceneTouchTest, TheStatusLineShowsATouchedKnobForTwoSecondsThenThePresetAgain) {
    unit->setCurrentPreset(unit->factoryPresets().at(1));
    plat::MainQueue::main().advanceBy(3.0);
    const std::string preset = status();
    ASSERT_FALSE(preset.empty());
    EXPECT_EQ(preset.find(':'), std::string::npos) << "binding and section changes write nothing: " << preset;

    // Opening the sequencer sections and syncing the LFO write nothing either.
    tap(editor->modSectionButtons[1].get());
    tap(editor->modSectionButtons[2].get());
    tap(editor->modSectionButtons[0].get());
    param("lfoBPMSync")->setValue(1.0f);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(status(), preset);

    // A synced rate turned by hand names the division it shows now, not the one before.
    auto rate = editor->lfoFreqKnob.lock();
    ASSERT_TRUE(rate);
    dragUp(*rate, 100);
    const auto index = static_cast<std::size_t>(std::trunc(rate->value()));
    ASSERT_LT(index, rate->displayValues().size());
    EXPECT_GT(index, 0u);
    EXPECT_EQ(status(), "LFO FREQUENCY: " + rate->displayValues()[index] + "\u266B");
    plat::MainQueue::main().advanceBy(2.5);
    EXPECT_EQ(status(), preset);

    // After the preset change every knob writes the status line again.
    dragUp(*knob("volume"), 30);
    EXPECT_EQ(status().rfind("VOLUME: ", 0), 0u) << status();
    plat::MainQueue::main().advanceBy(2.5);
    EXPECT_EQ(status(), preset);
}

TEST_F(TZ1EditorSceneTouchTest, SequencerSectionsEditTheirOwnTrackAndOpenOnItsSteps) {
    unit->setSequencerGate(1, 4, 2, 1);  // track II, step 3: E above the root
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.renderFrames(512, 512);
    ASSERT_EQ(editor->stepKnobValue(1, 2), 5.0);

    tap(editor->modSectionButtons[2].get());  // SEQ II
    EXPECT_EQ(editor->modKnobs[2]->value(), 5.0) << "the knob opens on its step";
    EXPECT_EQ(editor->modKnobs[0]->value(), editor->stepKnobValue(1, 0));

    const double trackOne = editor->stepKnobValue(0, 0);
    dragUp(*editor->modKnobs[0], 60);
    host.renderFrames(512, 512);
    EXPECT_NE(editor->stepKnobValue(1, 0), 0.0) << "SEQ II's first knob gated track II's first step";
    EXPECT_EQ(editor->stepKnobValue(0, 0), trackOne) << "track I untouched";
}

TEST_F(TZ1EditorSceneTouchTest, LFORateKnobFollowsSyncThroughHostWritesAndRebinding) {
    auto rateKnob = editor->lfoFreqKnob.lock();
    ASSERT_TRUE(rateKnob);
    param("lfoBPMSync")->setValue(1.0f);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(rateKnob->auParameter(), nullptr) << "divisions: the knob writes through its action";
    EXPECT_EQ(rateKnob->maxValue(), 8.0);
    const float rate = param("lfoFreq")->value();

    // The host hands the unit over again while synced: the knob stays in divisions, the rate stays.
    editor->setAudioUnit(unit);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(rateKnob->auParameter(), nullptr);
    EXPECT_EQ(rateKnob->maxValue(), 8.0);
    EXPECT_EQ(param("lfoFreq")->value(), rate);

    // Loading presets: a free one puts the knob in hertz, a synced one back in divisions.
    unit->writePresetWithName("[USER]_Synced", -1);
    param("lfoBPMSync")->setValue(0.0f);
    unit->writePresetWithName("[USER]_Free", -1);
    plat::MainQueue::main().advanceBy(1.0);
    for (const char* name : {"[USER]_Synced", "[USER]_Free", "[USER]_Synced"}) {
        SCOPED_TRACE(name);
        unit->setCurrentPresetWithName(name);
        plat::MainQueue::main().advanceBy(1.0);
        const bool synced = std::string(name) == "[USER]_Synced";
        ASSERT_EQ(param("lfoBPMSync")->value(), synced ? 1.0f : 0.0f);
        EXPECT_EQ(rateKnob->auParameter(), synced ? nullptr : param("lfoFreq"));
        EXPECT_EQ(rateKnob->maxValue(), synced ? 8.0 : param("lfoFreq")->maxValue());
    }
}

TEST_F(TZ1EditorSceneTouchTest, TwoPagesOnTheDesktopShowTwoPageButtonsAndTheMatrixHasTheUnitsMatrix) {
    int shown = 0;
    for (const auto& b : editor->viewButtons) shown += b->isHidden() ? 0 : 1;
    EXPECT_EQ(shown, 2);
    auto matrix = editor->modMatrixViewController.lock();
    ASSERT_TRUE(matrix);
    EXPECT_EQ(matrix->modMatrix(), unit->getModMatrix());
    auto other = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    editor->setAudioUnit(other);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(matrix->modMatrix(), other->getModMatrix());
}

TEST_F(TZ1EditorSceneTouchTest, TheSaveMenuStoresANewUserPresetInItsCategoryAndRefusesFactoryUpdates) {
    unit->setCurrentPreset(unit->factoryPresets().at(0));
    plat::MainQueue::main().advanceBy(1.0);
    tap(barButton("SAVE"));
    auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    auto* menu = dynamic_cast<QXPresetMenuTableViewController*>(nav->topViewController());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->audioUnit(), unit);
    EXPECT_EQ(menu->delegate(), editor.get());
    nav->view().layoutIfNeeded();

    // "Save" over a factory preset is refused.
    auto tapRow = [&](plat::TableView& table, int row) {
        table.layoutIfNeeded();
        const plat::Rect r = table.convertRect(table.rectForRowAtIndexPath({0, row}), window.get());
        tapAt({r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2});
    };
    tapRow(*menu->tableView(), 0);
    auto* alert = dynamic_cast<plat::AlertController*>(nav->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message(), "Cannot overwrite factory patches. Choose Save as... to save a new patch.");
    alert->choose(alert->actions().front());
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_EQ(editor->presentedViewController(), nullptr);

    // "Save as..." names the preset in a category.
    tap(barButton("SAVE"));
    nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    menu = dynamic_cast<QXPresetMenuTableViewController*>(nav->topViewController());
    ASSERT_NE(menu, nullptr);
    tapRow(*menu->tableView(), 1);
    auto* categories = dynamic_cast<QXPresetTableViewController*>(nav->topViewController());
    ASSERT_NE(categories, nullptr);
    tapRow(*categories->tableView(), 1);  // Bass
    alert = dynamic_cast<plat::AlertController*>(nav->presentedViewController());
    ASSERT_NE(alert, nullptr);
    ASSERT_FALSE(alert->textFields().empty());
    alert->textFields()[0]->setText("Deep One");
    for (const auto& action : alert->actions())
        if (action->title() == "OK") alert->choose(action);
    plat::MainQueue::main().advanceBy(1.0);
    ASSERT_TRUE(unit->currentPreset());
    const std::string saved = unit->currentPreset()->name;
    EXPECT_NE(saved.find("[USER]"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Deep One"), std::string::npos) << saved;

    // Saving again under the same name asks first; Cancel stores nothing, Replace stores over it.
    const auto count = unit->factoryPresets().size();
    for (const char* answer : {"Cancel", "Replace"}) {
        SCOPED_TRACE(answer);
        tap(barButton("SAVE"));
        nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
        ASSERT_NE(nav, nullptr);
        menu = dynamic_cast<QXPresetMenuTableViewController*>(nav->topViewController());
        ASSERT_NE(menu, nullptr);
        tapRow(*menu->tableView(), 1);
        categories = dynamic_cast<QXPresetTableViewController*>(nav->topViewController());
        ASSERT_NE(categories, nullptr);
        tapRow(*categories->tableView(), 1);
        alert = dynamic_cast<plat::AlertController*>(nav->presentedViewController());
        ASSERT_NE(alert, nullptr);
        alert->textFields()[0]->setText("Deep One");
        for (const auto& action : alert->actions())
            if (action->title() == "OK") alert->choose(action);
        plat::MainQueue::main().advanceBy(1.0);
        alert = dynamic_cast<plat::AlertController*>(nav->presentedViewController());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Replace Preset");
        for (const auto& action : alert->actions())
            if (action->title() == answer) alert->choose(action);
        plat::MainQueue::main().advanceBy(1.0);
        EXPECT_EQ(editor->presentedViewController(), nullptr);
        if (std::string(answer) == "Cancel") {
            EXPECT_EQ(unit->factoryPresets().size(), count);
        }
    }
    EXPECT_EQ(unit->currentPreset()->name, saved);

    // It survives a restart: a new unit in the same home lists it.
    auto restarted = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
    bool listed = false;
    for (const auto& p : restarted->factoryPresets()) listed = listed || p.name == saved;
    EXPECT_TRUE(listed) << saved;
}

// X-RAY on: the ring of the knob the LFO is routed to moves with it, a destination nothing
// modulates keeps none; X-RAY off takes the ring away.
TEST_F(TZ1EditorSceneTouchTest, XRayRingsFollowARoutedLFOOnItsDestinationKnob) {
    QXModernKnob* send = knob("delaySend");
    QXModernKnob* reverb = knob("reverbSend");
    ASSERT_NE(send, nullptr);
    ASSERT_NE(reverb, nullptr);
    for (plat::Parameter* p : unit->parameterTree()->allParameters())
        if (p->displayName() == "LFO 1 > Delay Send") p->setValue(1.0f);
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.scheduleMIDI(0, {0x90, 57, 100});
    host.renderFrames(2048, 512);
    plat::MainQueue::main().advanceBy(0.1);
    EXPECT_EQ(send->activityValue(), 0.0) << "no ring before X-RAY";
    tap(barButton("X-RAY"));
    std::set<double> seen;
    for (int block = 0; block < 20; ++block) {
        host.renderFrames(2048, 512);
        plat::MainQueue::main().advanceBy(0.1);
        seen.insert(send->activityValue());
        EXPECT_EQ(reverb->activityValue(), 0.0) << "block " << block;
    }
    for (double v : seen) EXPECT_TRUE(std::isfinite(v));
    seen.erase(0.0);
    EXPECT_GE(seen.size(), 3u) << "the ring moves with the LFO";
    tap(barButton("X-RAY"));
    EXPECT_EQ(send->activityValue(), 0.0);
    host.renderFrames(2048, 512);
    plat::MainQueue::main().advanceBy(0.1);
    EXPECT_EQ(send->activityValue(), 0.0) << "the ring stays away while X-RAY is off";
}

// A knob dragged before keeps its last tracking point; a touch begun in a mode (each reached by
// its bar button) then moves nothing, however far the finger goes.
TEST_F(TZ1EditorSceneTouchTest, ATouchInInfoLearnOrRoutingModeAfterADragMovesNoValue) {
    QXModernKnob* send = knob("delaySend");
    ASSERT_NE(send, nullptr);
    plat::Parameter* p = param("delaySend");
    for (const char* mode : {"INFO", "LEARN", "ROUTING"}) {
        SCOPED_TRACE(mode);
        dragUp(*send, 40);
        plat::MainQueue::main().advanceBy(1.0);
        tap(barButton(mode));
        ASSERT_TRUE(barButton(mode)->isSelected());
        const float before = p->value();
        const plat::Point at = centre(*send);
        window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
        window->sendTouches({{1, plat::TouchPhase::moved, {at.x, at.y - 1}}}, clock + 0.02);
        window->sendTouches({{1, plat::TouchPhase::moved, {at.x, at.y - 30}}}, clock + 0.04);
        window->sendTouches({{1, plat::TouchPhase::ended, {at.x, at.y - 30}}}, clock + 0.06);
        clock += 1.0;
        plat::MainQueue::main().advanceBy(1.0);
        EXPECT_EQ(p->value(), before);
        EXPECT_FLOAT_EQ(static_cast<float>(send->value()), before);
        if (editor->presentedViewController()) editor->dismiss(false);
        plat::MainQueue::main().advanceBy(1.0);
        if (barButton(mode)->isSelected()) tap(barButton(mode));
    }
}

// A double tap on a knob whose value at binding was its maximum centres it; the cap's pointer
// turns with the value at once, before any later redraw.
TEST_F(TZ1EditorSceneTouchTest, DoubleTapCentringTurnsThePointerAtOnce) {
    QXModernKnob* volume = knob("volume");
    ASSERT_NE(volume, nullptr);
    plat::Parameter* p = param("volume");
    p->setValue(p->maxValue());
    editor->setAudioUnit(unit);  // the host hands the unit over again
    plat::MainQueue::main().advanceBy(1.0);
    ASSERT_EQ(volume->defaultValue(), p->maxValue());
    const double rotationBefore = volume->knobHighlightView()->rotation();
    const plat::Point at = centre(*volume);
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
    window->sendTouches({{1, plat::TouchPhase::ended, at}}, clock + 0.05);
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock + 0.15);
    window->sendTouches({{1, plat::TouchPhase::ended, at}}, clock + 0.2);
    clock += 1.0;
    EXPECT_NEAR(p->value(), (p->minValue() + p->maxValue()) / 2, 1e-4);
    EXPECT_NEAR(volume->value(), p->value(), 1e-4);
    const double rotation = volume->knobHighlightView()->rotation();
    EXPECT_NE(rotation, rotationBefore);
}

// LEARN on a knob no controller moves yet: the popover dials "--", its SAVE maps nothing, and the
// cap goes on showing "--". A control with nothing to map (the rate in divisions) shows nothing.
TEST_F(TZ1EditorSceneTouchTest, LearnOnAnUnmappedKnobShowsDashesAndSavingMapsNothing) {
    QXModernKnob* send = knob("delaySend");
    ASSERT_NE(send, nullptr);
    const std::uint64_t address = param("delaySend")->address();
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    ASSERT_LT(mapper.controlForMapping(address), 0);
    tap(barButton("LEARN"));
    EXPECT_EQ(send->knobHighlightView()->mappingText(), "--");
    tap(send);
    auto* popover = dynamic_cast<QXMappingPopoverViewController*>(editor->presentedViewController());
    ASSERT_NE(popover, nullptr);
    popover->view().layoutIfNeeded();
    EXPECT_EQ(popover->amountKnob()->valueLineText(), "--");
    // Armed, its LEARN shows the warning red.
    tap(popover->learnButton());
    EXPECT_TRUE(popover->learnButton()->isSelected());
    EXPECT_EQ(popover->learnButton()->highlightColor(), plat::Color::named("superRed"));
    EXPECT_TRUE(mapper.isWaitingForMapping());
    tap(popover->doneButton());
    mapper.setIsWaitingForMapping(false);  // no controller ever answered
    EXPECT_EQ(editor->presentedViewController(), nullptr);
    EXPECT_LT(mapper.controlForMapping(address), 0) << "no controller (not CC 0, Bank Select) moves the send";
    EXPECT_EQ(send->knobHighlightView()->mappingText(), "--");
    tap(barButton("LEARN"));

    param("lfoBPMSync")->setValue(1.0f);
    plat::MainQueue::main().runPending();
    auto rate = editor->lfoFreqKnob.lock();
    ASSERT_TRUE(rate);
    ASSERT_EQ(rate->auParameter(), nullptr);
    tap(barButton("LEARN"));
    EXPECT_EQ(rate->knobHighlightView()->mappingText(), "");
    tap(barButton("LEARN"));
}

// A value the host writes while the knob is dragged, or in the grace time after, shows on the
// knob when the drag or the grace time ends.
TEST_F(TZ1EditorSceneTouchTest, AValueTheHostWritesDuringADragShowsWhenItEnds) {
    QXModernKnob* volume = knob("volume");
    ASSERT_NE(volume, nullptr);
    plat::Parameter* p = param("volume");
    const plat::Point at = centre(*volume);
    window->sendTouches({{1, plat::TouchPhase::began, at}}, clock);
    window->sendTouches({{1, plat::TouchPhase::moved, {at.x, at.y - 20}}}, clock + 0.05);
    p->setValue(0.2f);
    plat::MainQueue::main().runPending();
    window->sendTouches({{1, plat::TouchPhase::ended, {at.x, at.y - 20}}}, clock + 0.1);
    clock += 1.0;
    EXPECT_FLOAT_EQ(static_cast<float>(volume->value()), 0.2f);
    plat::MainQueue::main().advanceBy(1.0);

    dragUp(*volume, 20);
    plat::MainQueue::main().advanceBy(0.2);
    p->setValue(0.7f);
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_FLOAT_EQ(static_cast<float>(volume->value()), 0.7f);
    EXPECT_EQ(p->value(), 0.7f);
}

namespace {

// The product editor as the desktop application shows it: the wheel turns knobs.
class TZ1EditorSceneDesktopTest : public TZ1EditorSceneTouchTest {
protected:
    void SetUp() override {
        plat::ProcessInfo::setMacCatalystApp(true);
        TZ1EditorSceneTouchTest::SetUp();
    }
    void TearDown() override {
        TZ1EditorSceneTouchTest::TearDown();
        plat::ProcessInfo::setMacCatalystApp(false);
    }
};

}  // namespace

TEST_F(TZ1EditorSceneDesktopTest, TheWheelTurnsTheKnobUnderThePointerFinerWithAModifierAndNotInAMode) {
    QXModernKnob* volume = knob("volume");
    ASSERT_NE(volume, nullptr);
    plat::Parameter* p = param("volume");
    p->setValue(0.5f);
    plat::MainQueue::main().runPending();
    const plat::Point at = centre(*volume);
    ASSERT_TRUE(window->sendScroll(at, 0, -plat::Window::kWheelNotch));
    const double coarse = p->value() - 0.5;
    EXPECT_GT(coarse, 0.0);
    EXPECT_LT(coarse, 0.05) << "a notch is a small share of a continuous knob's range";
    EXPECT_FLOAT_EQ(static_cast<float>(volume->value()), p->value());
    const float before = p->value();
    ASSERT_TRUE(window->sendScroll(at, 0, -plat::Window::kWheelNotch, true));
    EXPECT_NEAR(p->value() - before, coarse / 10, coarse / 100);

    // Stepped controls take one step a notch, up and down: a stepped knob and an LCD of the
    // MIDI output panel (page 2).
    plat::Parameter* octave = param("osc1Octave");
    const float octaveBefore = octave->value();
    ASSERT_TRUE(window->sendScroll(centre(*knob("osc1Octave")), 0, -plat::Window::kWheelNotch));
    EXPECT_EQ(octave->value(), octaveBefore + 1);
    ASSERT_TRUE(window->sendScroll(centre(*knob("osc1Octave")), 0, plat::Window::kWheelNotch));
    EXPECT_EQ(octave->value(), octaveBefore);
    tap(barButton("2"));
    plat::Parameter* cc = nullptr;
    QXLCDControl* lcd = nullptr;
    std::function<void(plat::View&)> find = [&](plat::View& v) {
        for (const auto& sub : v.subviews()) {
            if (auto* l = dynamic_cast<QXLCDControl*>(sub.get()); l && !lcd && l->auParameter() &&
                                                                  l->auParameter()->identifier().find("CC") != std::string::npos)
                lcd = l;
            find(*sub);
        }
    };
    find(editor->view());
    ASSERT_NE(lcd, nullptr);
    cc = lcd->auParameter();
    const float ccBefore = cc->value();
    ASSERT_TRUE(window->sendScroll(centre(*lcd), 0, -plat::Window::kWheelNotch));
    EXPECT_FLOAT_EQ(cc->value(), ccBefore + 1) << cc->identifier();
    ASSERT_TRUE(window->sendScroll(centre(*lcd), 0, plat::Window::kWheelNotch));
    EXPECT_FLOAT_EQ(cc->value(), ccBefore);
    tap(barButton("1"));

    tap(barButton("LEARN"));
    const float learning = p->value();
    window->sendScroll(at, 0, -plat::Window::kWheelNotch);
    EXPECT_EQ(p->value(), learning);
}

// A step knob names its step in the cap (silent steps "OFF") with sharps,
// instead of fourteen scale names crowding its dial.
TEST_F(TZ1EditorSceneTouchTest, StepKnobsNameTheirStepInTheCapWithSharps) {
    const std::vector<std::string> noteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    QXModernKnob* step = editor->sequencerKnobs[2].get();
    ASSERT_NE(step, nullptr);
    tap(barButton("2"));
    window->render();
    EXPECT_EQ(step->knobHighlightView()->capText(), "OFF");
    for (const double distance : {20.0, 40.0, 60.0}) {
        dragUp(*step, distance);
        const auto index = static_cast<std::size_t>(std::trunc(step->value()));
        ASSERT_GT(index, 0u);
        ASSERT_LT(index, step->displayValues().size());
        const std::string& cap = step->knobHighlightView()->capText();
        EXPECT_EQ(cap, step->displayValues()[index]);
        EXPECT_NE(std::find(noteNames.begin(), noteNames.end(), cap), noteNames.end()) << cap;
    }
    int scaleNames = 0;
    for (const TZ1SceneKnobText& t : tz1SceneKnobTexts({step}, editor->view())) scaleNames += t.title ? 0 : 1;
    EXPECT_LE(scaleNames, 2) << "the dial reads at a glance";
}

// The user scale opened from the quantizer's USER SCALE button on page 2: a tapped key latches into
// the scale and fills with the main colour rather than turning light grey.
TEST_F(TZ1EditorSceneTouchTest, UserScaleKeysLatchFilledWithTheMainColour) {
    tap(barButton("2"));
    QXButton* userScale = nullptr;
    std::function<void(plat::View&)> find = [&](plat::View& v) {
        for (const auto& sub : v.subviews()) {
            if (auto* b = dynamic_cast<QXButton*>(sub.get()); b && b->titleForState(plat::ControlState::normal) == "USER SCALE")
                userScale = b;
            find(*sub);
        }
    };
    find(editor->view());
    tap(userScale);
    plat::MainQueue::main().advanceBy(0.5);
    auto* panel = dynamic_cast<QXQuantizerSettingsViewController*>(editor->presentedViewController());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->keyboardView);
    window->layoutIfNeeded();
    // The share of a key's pixels in the main colour, as the window shows them.
    const plat::Color main = *plat::Color::named("mainColor");
    auto mainShare = [&](const plat::View& key) {
        window->render();
        const plat::Image& screen = window->framebuffer();
        const plat::Rect r = key.convertRect(key.bounds(), window.get()).insetBy(3, 3);
        int inMain = 0, all = 0;
        for (int y = static_cast<int>(r.minY()); y < static_cast<int>(r.maxY()); ++y)
            for (int x = static_cast<int>(r.minX()); x < static_cast<int>(r.maxX()); ++x, ++all) {
                const plat::Color c = screen.pixel(x, y);
                inMain += std::fabs(c.red - main.red) < 0.06 && std::fabs(c.green - main.green) < 0.06 &&
                          std::fabs(c.blue - main.blue) < 0.06;
            }
        return all ? static_cast<double>(inMain) / all : 0.0;
    };
    QXSimpleKeyboardKey* key = nullptr;
    std::function<void(plat::View&)> findKey = [&](plat::View& v) {
        for (const auto& sub : v.subviews()) {
            auto* k = dynamic_cast<QXSimpleKeyboardKey*>(sub.get());
            plat::View* hit = k && !k->isHidden() ? window->hitTest(centre(*k), nullptr) : nullptr;
            if (hit && (hit == k || hit->isDescendantOf(k) || hit == panel->keyboardView.get())) key = k;
            findKey(*sub);
        }
    };
    findKey(*panel->keyboardView);
    ASSERT_NE(key, nullptr);
    const int note = key->note;
    const auto latched = [&] {
        const std::vector<int> keys = panel->keyboardView->getLatchedKeys();
        return std::find(keys.begin(), keys.end(), note) != keys.end();
    };
    const bool wasLatched = latched();
    const double before = mainShare(*key);
    tap(key);
    EXPECT_NE(latched(), wasLatched);
    const double after = mainShare(*key);
    const double lit = wasLatched ? before : after;
    const double unlit = wasLatched ? after : before;
    EXPECT_GT(lit, 0.5) << "a latched key fills with the main colour";
    EXPECT_LT(unlit, 0.1);
}

// The texts a knob's cap draws.
std::vector<std::string> tz1SceneCapTexts(QXModernKnob& knob) {
    QXKnobHighlightView* cap = knob.knobHighlightView();
    plat::RecordingContext ctx(cap->bounds().size);
    cap->draw(ctx, cap->bounds());
    std::vector<std::string> texts;
    for (const auto& op : ctx.operations())
        if (op.kind == "text") texts.push_back(op.text);
    return texts;
}

// In LEARN every knob's cap names its controller, "--" or its CC: stepped knobs that name their
// value in the cap (AMP MODE) and the mod section's step knobs (their track's steps) included.
TEST_F(TZ1EditorSceneTouchTest, InLearnEveryKnobCapShowsItsController) {
    window->render();
    ASSERT_EQ(knob("ampMode")->knobHighlightView()->capText(), "ENV1");
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    struct Section {
        int button;  // none: the knobs of the editor and the sequencer
        int firstAddress;
    };
    int cc = 1;
    for (const Section section : {Section{-1, 0}, Section{1, TZ1PluginViewController::kFirstRowMappingAddress},
                                  Section{2, TZ1PluginViewController::kSecondRowMappingOffset + 8}}) {
        SCOPED_TRACE(section.button);
        std::vector<QXModernKnob*> knobs;
        if (section.button < 0) {
            for (const auto& c : editor->controls)
                if (auto* k = dynamic_cast<QXModernKnob*>(c.get()); k && k->auParameter()) knobs.push_back(k);
            for (const auto& k : editor->sequencerKnobs) knobs.push_back(k.get());
        } else {
            tap(editor->modSectionButtons[static_cast<std::size_t>(section.button)].get());
            for (const auto& k : editor->modKnobs) knobs.push_back(k.get());
        }
        tap(barButton("LEARN"));
        window->render();
        for (std::size_t i = 0; i < knobs.size(); ++i) {
            QXModernKnob* k = knobs[i];
            SCOPED_TRACE(k->label());
            if (section.button >= 0) {
                EXPECT_EQ(k->mappingAddress(), section.firstAddress + static_cast<int>(i));
            }
            const std::uint64_t address =
                k->auParameter() ? k->auParameter()->address() : static_cast<std::uint64_t>(k->mappingAddress());
            const std::int32_t mapped = mapper.controlForMapping(address);
            EXPECT_EQ(tz1SceneCapTexts(*k), std::vector<std::string>{mapped > 0 ? std::to_string(mapped) : "--"});
            mapper.setMapping(cc, address);
            EXPECT_EQ(tz1SceneCapTexts(*k), std::vector<std::string>{std::to_string(cc)});
            cc = cc % 127 + 1;
        }
        tap(barButton("LEARN"));
    }
}

namespace {

const QXBoxView* tz1SceneBoxTitled(const plat::View& view, const std::string& title) {
    if (const auto* box = dynamic_cast<const QXBoxView*>(&view); box && box->title() == title) return box;
    for (const auto& child : view.subviews())
        if (const QXBoxView* found = tz1SceneBoxTitled(*child, title)) return found;
    return nullptr;
}

}  // namespace

// The last row of boxes on each page reaches down to the page's foot: no empty band below.
TEST_F(TZ1EditorSceneTouchTest, TheLastRowOfBoxesTakesTheRestOfEachPage) {
    for (const char* title : {"SCOPE", "MODULATION", "EFFECTS", "VOICE", "MIDI OUTPUT"}) {
        SCOPED_TRACE(title);
        const QXBoxView* box = tz1SceneBoxTitled(editor->view(), title);
        ASSERT_NE(box, nullptr);
        const plat::View* page = box->superview();
        ASSERT_NE(page, nullptr);
        EXPECT_GE(box->frame().maxY(), page->bounds().height() - 12) << "page " << page->bounds().height();
        EXPECT_LE(box->frame().maxY(), page->bounds().height());
    }
}

// The matrix panel opened from the bar shows a routing with its via source and amount live.
TEST_F(TZ1EditorSceneTouchTest, TheMatrixPanelFromTheBarOffersTheViaSourceOfARouting) {
    for (plat::Parameter* p : unit->parameterTree()->allParameters())
        if (p->displayName() == "LFO 1 > Delay Send") p->setValue(0.5f);
    plat::MainQueue::main().runPending();
    tap(barButton("MATRIX"));
    auto matrix = editor->modMatrixViewController.lock();
    ASSERT_TRUE(matrix);
    ASSERT_NE(matrix->view().window(), nullptr) << "the panel is on screen";
    window->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<QXModMatrixCell>(matrix->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    EXPECT_NE(cell->destinationLabel->text().find("Delay Send"), std::string::npos) << cell->destinationLabel->text();
    EXPECT_TRUE(cell->modAmountSelector->isEnabled());
    EXPECT_TRUE(cell->modAmountSlider->isEnabled());

    // VIA lists its sources legibly: text and list apart in brightness.
    tap(cell->modAmountSelector.get());
    auto* list = dynamic_cast<QXModMatrixSourceTableViewController*>(matrix->presentedViewController());
    if (!list) list = dynamic_cast<QXModMatrixSourceTableViewController*>(editor->presentedViewController());
    ASSERT_NE(list, nullptr);
    window->layoutIfNeeded();
    const int rows = list->tableView()->numberOfRowsInSection(0);
    ASSERT_GT(rows, 0);
    int shown = 0;
    auto luminance = [](const plat::Color& c) { return 0.2126 * c.red + 0.7152 * c.green + 0.0722 * c.blue; };
    const plat::Color background = list->view().backgroundColor().value_or(plat::Color::clear());
    for (int r = 0; r < rows; ++r) {
        auto row = list->tableView()->cellForRowAtIndexPath({0, r});
        if (!row) continue;  // below the list's fold
        ++shown;
        const std::string& name = row->textLabel()->text();
        EXPECT_GT(std::fabs(luminance(row->textLabel()->textColor()) - luminance(background)), 0.4) << name;
    }
    EXPECT_GT(shown, 0);
}

namespace {

// The first button of the view tree with that title.
QXButton* tz1SceneButtonTitled(plat::View& view, const std::string& title) {
    for (const auto& sub : view.subviews()) {
        if (auto* b = dynamic_cast<QXButton*>(sub.get()); b && b->titleForState(plat::ControlState::normal) == title) return b;
        if (QXButton* found = tz1SceneButtonTitled(*sub, title)) return found;
    }
    return nullptr;
}

}  // namespace

// The modules' LEDs light while a note plays: the envelopes' and the LFO's with their levels, the
// note generator's, the sequencer's and the MIDI output's with their events.
TEST_F(TZ1EditorSceneTouchTest, ModuleLEDsLightWhileTheirModulesRun) {
    tap(barButton("2"));
    for (const char* title : {"GENERATE", "MIDI GEN"}) {
        SCOPED_TRACE(title);
        QXButton* b = tz1SceneButtonTitled(editor->view(), title);
        ASSERT_NE(b, nullptr);
        tap(b);
        EXPECT_TRUE(b->isSelected());
    }
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.scheduleMIDI(0, {0x90, 57, 100});
    const struct {
        const char* name;
        std::weak_ptr<QXLevelIndicatorView> led;
    } leds[] = {{"ENVELOPE I", editor->env1LED},   {"ENVELOPE II", editor->env2LED}, {"LFO I", editor->lfoLED},
                {"NOTE GENERATOR", editor->noteGenLED}, {"SEQUENCER", editor->seqGlobalLED}, {"MIDI OUTPUT", editor->midiOutLED}};
    std::vector<double> brightest(std::size(leds), 0.0);
    for (int block = 0; block < 60; ++block) {
        host.renderFrames(2048, 512);
        plat::MainQueue::main().advanceBy(0.05);
        for (std::size_t i = 0; i < std::size(leds); ++i)
            if (auto l = leds[i].led.lock()) brightest[i] = std::max(brightest[i], l->highlightOpacity());
    }
    for (std::size_t i = 0; i < std::size(leds); ++i) EXPECT_GT(brightest[i], 0.5) << leds[i].name;
}

// The source buttons are controls like the others: in INFO a tap shows their help, in LEARN it
// learns a controller for their source; neither changes the source.
TEST_F(TZ1EditorSceneTouchTest, SourceButtonsShowHelpAndLearnInTheModesWithoutChangingTheSource) {
    struct Group {
        const char* parameter;
        std::vector<std::shared_ptr<QXButton>>* buttons;
    };
    for (const Group& g : {Group{"osc1EnvTriggerSource", &editor->env1SourceButtons}, Group{"osc2NoteSource", &editor->osc2NoteSourceButtons}}) {
        SCOPED_TRACE(g.parameter);
        plat::Parameter* source = param(g.parameter);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(g.buttons->size(), 2u);
        QXButton* second = (*g.buttons)[1].get();
        const float before = source->value();
        ASSERT_NE(before, 1.0f);

        tap(barButton("INFO"));
        tap(second);
        EXPECT_NE(dynamic_cast<QXInfoPopoverViewController*>(editor->presentedViewController()), nullptr);
        EXPECT_EQ(source->value(), before);
        editor->dismiss(false);
        tap(barButton("INFO"));

        tap(barButton("LEARN"));
        EXPECT_EQ(second->titleForState(plat::ControlState::normal), "--");
        tap(second);
        auto* popover = dynamic_cast<QXMappingPopoverViewController*>(editor->presentedViewController());
        ASSERT_NE(popover, nullptr);
        EXPECT_EQ(source->value(), before);
        EXPECT_EQ(popover->titleLabel()->text(), "MIDI MAP: " + source->displayName());
        popover->view().layoutIfNeeded();
        dragUp(*popover->amountKnob(), 60);
        const int cc = static_cast<int>(std::lround(popover->amountKnob()->value()));
        ASSERT_GT(cc, 0);
        tap(popover->doneButton());
        EXPECT_EQ(QXMidiMapper::sharedObject().controlForMapping(source->address()), cc);
        for (const auto& b : *g.buttons) EXPECT_EQ(b->titleForState(plat::ControlState::normal), std::to_string(cc));
        tap(barButton("LEARN"));
        EXPECT_EQ(second->titleForState(plat::ControlState::normal), std::string(g.parameter) == "osc2NoteSource" ? "S&H" : "EOC 1");

        // Out of the modes a tap selects the source.
        tap(second);
        EXPECT_EQ(source->value(), 1.0f);
    }
}

// A controller learned and saved shows on the knob's cap at once, drawn on screen.
TEST_F(TZ1EditorSceneTouchTest, ASavedControllerShowsOnTheCapAtOnce) {
    QXModernKnob* send = knob("delaySend");
    ASSERT_NE(send, nullptr);
    tap(barButton("LEARN"));
    auto capPixels = [&] {
        window->render();
        const plat::Image& screen = window->framebuffer();
        const plat::View& cap = *send->knobHighlightView();
        const plat::Rect r = cap.convertRect(cap.bounds(), window.get());
        std::vector<std::uint32_t> pixels;
        for (int y = static_cast<int>(r.minY()); y < static_cast<int>(r.maxY()); ++y)
            for (int x = static_cast<int>(r.minX()); x < static_cast<int>(r.maxX()); ++x) {
                const plat::Color c = screen.pixel(x, y);
                pixels.push_back(static_cast<std::uint32_t>(c.red * 255) << 16 | static_cast<std::uint32_t>(c.green * 255) << 8 |
                                 static_cast<std::uint32_t>(c.blue * 255));
            }
        return pixels;
    };
    const auto dashes = capPixels();
    ASSERT_EQ(tz1SceneCapTexts(*send), std::vector<std::string>{"--"});
    tap(send);
    auto* popover = dynamic_cast<QXMappingPopoverViewController*>(editor->presentedViewController());
    ASSERT_NE(popover, nullptr);
    popover->view().layoutIfNeeded();
    dragUp(*popover->amountKnob(), 60);
    const int cc = static_cast<int>(std::lround(popover->amountKnob()->value()));
    ASSERT_GT(cc, 0);
    tap(popover->doneButton());
    ASSERT_EQ(editor->presentedViewController(), nullptr);
    const auto mapped = capPixels();
    EXPECT_EQ(tz1SceneCapTexts(*send), std::vector<std::string>{std::to_string(cc)});
    std::size_t changed = 0;
    for (std::size_t i = 0; i < std::min(dashes.size(), mapped.size()); ++i) changed += dashes[i] != mapped[i];
    EXPECT_GT(changed, 10u) << "the cap on screen shows the new controller, not the dashes";
}

// In sync mode the LFO rate knobs of the LFO box and of the modulation row show one division:
// turning either moves the other.
TEST_F(TZ1EditorSceneTouchTest, BothRateKnobsOfAnLFOShowTheSameDivisionWhileSynced) {
    struct Lfo {
        std::shared_ptr<QXModernKnob> box;
        QXModernKnob* row;
        const char* sync;
    };
    ASSERT_GE(editor->modKnobs.size(), 3u);
    for (const Lfo& lfo : {Lfo{editor->lfoFreqKnob.lock(), editor->modKnobs[0].get(), "lfoBPMSync"},
                           Lfo{editor->lfo2FreqKnob.lock(), editor->modKnobs[2].get(), "lfo2BPMSync"}}) {
        SCOPED_TRACE(lfo.sync);
        ASSERT_TRUE(lfo.box);
        QXButton* sync = nullptr;
        for (const auto& c : editor->controls)
            if (auto* b = dynamic_cast<QXButton*>(c.get()); b && b->parameterIdentifier() == lfo.sync) sync = b;
        ASSERT_NE(sync, nullptr);
        tap(sync);
        ASSERT_EQ(param(lfo.sync)->value(), 1.0f);
        for (int turn = 0; turn < 2; ++turn) {
            QXModernKnob& turned = turn == 0 ? *lfo.box : *lfo.row;
            QXModernKnob& other = turn == 0 ? *lfo.row : *lfo.box;
            dragUp(turned, 80 + 40 * turn);
            plat::MainQueue::main().advanceBy(1.0);
            EXPECT_EQ(other.auParameter(), nullptr) << "in divisions";
            EXPECT_GE(turned.value(), 1.0) << "turned off the first division";
            EXPECT_EQ(std::trunc(other.value()), std::trunc(turned.value()));
            EXPECT_EQ(other.valueLineText(), turned.valueLineText());
        }
        tap(sync);
    }
}

// The MIDI channel chosen in SETTINGS is the one it shows when opened again, and the VOICE box
// names channels as players count them.
TEST_F(TZ1EditorSceneTouchTest, SettingsKeepTheChannelShownAndTheVoiceBoxNamesChannels) {
    tap(barButton("SETTINGS"));
    auto settings = editor->settingsViewController;
    ASSERT_TRUE(settings);
    ASSERT_TRUE(settings->channelControl);
    for (const auto& b : settings->midiModeButtons)
        if (b->titleForState(plat::ControlState::normal) == "DEFAULT" && !b->isSelected()) tap(b.get());
    QXLCDControl& channel = *settings->channelControl;
    ASSERT_TRUE(channel.lcdEnabled());
    for (const double distance : {7.0, 13.0, 22.0}) {
        SCOPED_TRACE(distance);
        dragUp(channel, distance);
        const std::string shown = channel.displayLabel()->text();
        tap(barButton("SETTINGS"));
        tap(barButton("SETTINGS"));
        EXPECT_EQ(channel.displayLabel()->text(), shown);
        EXPECT_EQ(std::to_string(static_cast<int>(param("midiChannel")->value()) + 1), shown);
    }
    tap(barButton("SETTINGS"));

    QXModernKnob* voiceChannel = knob("midiChannel");
    ASSERT_NE(voiceChannel, nullptr);
    const struct {
        float value;
        const char* name;
    } names[] = {{-1, "OMNI"}, {0, "1"}, {15, "16"}};
    for (const auto& n : names) {
        param("midiChannel")->setValue(n.value);
        plat::MainQueue::main().advanceBy(0.5);
        EXPECT_EQ(voiceChannel->valueLineText(), n.name);
    }
}

// SETTINGS fills the editor's width: its boxes reach the right edge, none off it.
TEST_F(TZ1EditorSceneTouchTest, SettingsBoxesFillTheEditorsWidth) {
    tap(barButton("SETTINGS"));
    auto settings = editor->settingsViewController;
    ASSERT_TRUE(settings);
    window->layoutIfNeeded();
    const plat::View& page = settings->view();
    const plat::Rect shown = page.convertRect(page.bounds(), window.get());
    ASSERT_GE(shown.width(), 1200.0);
    double right = 0;
    int boxes = 0;
    for (const auto& v : page.subviews()) {
        if (!dynamic_cast<const QXBoxView*>(v.get())) continue;
        ++boxes;
        const plat::Rect r = v->convertRect(v->bounds(), window.get());
        right = std::max(right, r.maxX());
        EXPECT_LE(r.maxX(), shown.maxX()) << static_cast<const QXBoxView*>(v.get())->title();
        EXPECT_LE(r.maxY(), shown.maxY()) << static_cast<const QXBoxView*>(v.get())->title();
    }
    EXPECT_EQ(boxes, 4);
    EXPECT_GE(right, shown.maxX() - 24) << "no empty band on the right";
}

// VIA lists the sources by the names the editor gives them elsewhere: the routings' spelling
// ("ENV 1", "SEQ1", "WHEEL"), the gate as AMP MODE names it; never an engine block's own name. A
// chosen source names the VIA button, and a wheel notch over the via amount steps it from where it
// is instead of jumping to the pointer.
TEST_F(TZ1EditorSceneTouchTest, TheViaListNamesSourcesAsTheEditorDoesAndTheWheelStepsTheViaAmount) {
    std::set<std::string> routingSources;
    for (plat::Parameter* p : unit->parameterTree()->allParameters()) {
        const std::string& name = p->displayName();
        if (const auto at = name.find(" > "); at != std::string::npos) routingSources.insert(name.substr(0, at));
        if (name == "LFO 1 > Delay Send") p->setValue(0.5f);
    }
    plat::MainQueue::main().runPending();
    tap(barButton("MATRIX"));
    auto matrix = editor->modMatrixViewController.lock();
    ASSERT_TRUE(matrix);
    window->layoutIfNeeded();
    auto cell = std::dynamic_pointer_cast<QXModMatrixCell>(matrix->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(cell);
    tap(cell->modAmountSelector.get());
    auto* list = dynamic_cast<QXModMatrixSourceTableViewController*>(matrix->presentedViewController());
    if (!list) list = dynamic_cast<QXModMatrixSourceTableViewController*>(editor->presentedViewController());
    ASSERT_NE(list, nullptr);
    window->layoutIfNeeded();
    // Sources no grid routing starts from, named as the editor names them elsewhere.
    const std::set<std::string> others{"NONE", "NOTE", "PITCH WHEEL", "RELEASE VEL", "GATE"};
    std::set<std::string> names;
    const int rows = list->tableView()->numberOfRowsInSection(0);
    for (int r = 0; r < rows; ++r) {
        // As the list shows the row: its data source's cell.
        const std::string name = list->tableView()->dataSource()->cellForRowAtIndexPath(*list->tableView(), {0, r})->textLabel()->text();
        EXPECT_TRUE(routingSources.count(name) || others.count(name)) << "\"" << name << "\" is named nowhere else";
        EXPECT_TRUE(names.insert(name).second) << "\"" << name << "\" twice";
    }
    for (const char* shown : {"ENV 1", "ENV 2", "SEQ1", "SEQ2", "WHEEL", "VELOCITY", "PRESS", "GATE"})
        EXPECT_TRUE(names.count(shown)) << shown;

    plat::TableViewCell* env = nullptr;
    for (int r = 0; r < rows && !env; ++r)
        if (auto row = list->tableView()->cellForRowAtIndexPath({0, r}); row && row->textLabel()->text() == "ENV 1") env = row.get();
    ASSERT_NE(env, nullptr) << "ENV 1 shows in the list";
    tap(env);
    EXPECT_EQ(cell->modAmountSelector->titleForState(plat::ControlState::normal), "ENV 1");

    QXBipolarSlider& via = *cell->modAmountSlider;
    const plat::Rect track = via.convertRect(via.bounds(), window.get());
    ASSERT_TRUE(window->sendScroll({track.minX() + track.width() * 0.9, track.midY()}, 0, -plat::Window::kWheelNotch));
    EXPECT_NEAR(via.value(), 2 * QXBipolarSlider::kWheelNotchShare, 1e-4) << "one notch up from the centre";
    float amount = 0;
    for (QXDSPModMatrix::modMatrixRow* row : unit->getModMatrix()->getActiveRows())
        if (row->modSourceIndex.load() != 0) amount = row->modAmount.load();
    EXPECT_FLOAT_EQ(amount, via.value());
}

// The routing menu's source names keep clear of their sliders' end marks, "Envelope 1" included.
TEST_F(TZ1EditorSceneTouchTest, RoutingMenuNamesKeepClearOfTheirSliders) {
    QXModernKnob* send = knob("delaySend");
    ASSERT_NE(send, nullptr);
    ASSERT_TRUE(window->sendSecondaryClick(centre(*send)));
    plat::MainQueue::main().runPending();
    auto* nav = dynamic_cast<plat::NavigationController*>(editor->presentedViewController());
    ASSERT_NE(nav, nullptr);
    auto* menu = dynamic_cast<QXModRoutingSourceTableViewController*>(nav->topViewController());
    ASSERT_NE(menu, nullptr);
    window->layoutIfNeeded();
    window->render();
    int checked = 0;
    for (int r = 0; r < menu->tableView()->numberOfRowsInSection(0); ++r) {
        auto row = std::dynamic_pointer_cast<QXModRoutingSourceTableCell>(menu->tableView()->cellForRowAtIndexPath({0, r}));
        if (!row) continue;  // below the fold
        const plat::Label& name = *row->textLabel();
        SCOPED_TRACE(name.text());
        const plat::Rect text = name.convertRect(name.textRect(), window.get());
        const plat::Rect slider = row->slider()->convertRect(row->slider()->bounds(), window.get());
        EXPECT_GE(slider.minX() - text.maxX(), 8.0) << "the name runs into the slider's end mark";
        ++checked;
    }
    EXPECT_GE(checked, 4);
}

// The MIDI MAP popover's LEARN and SAVE sit below the dial, inside the popover: its ticks show whole.
TEST_F(TZ1EditorSceneTouchTest, MidiMapButtonsLeaveTheDialsTicksInView) {
    tap(barButton("LEARN"));
    tap(knob("delaySend"));
    auto* popover = dynamic_cast<QXMappingPopoverViewController*>(editor->presentedViewController());
    ASSERT_NE(popover, nullptr);
    window->layoutIfNeeded();
    window->render();
    const auto onScreen = [&](const plat::View& v) { return v.convertRect(v.bounds(), window.get()); };
    const plat::Rect dial = onScreen(*popover->amountKnob());
    const plat::Rect panel = onScreen(popover->view());
    for (const QXButton* b : {popover->learnButton(), popover->doneButton()}) {
        SCOPED_TRACE(b->titleForState(plat::ControlState::normal).value_or(""));
        const plat::Rect r = onScreen(*b);
        EXPECT_GE(r.minY(), dial.maxY()) << "over the dial";
        EXPECT_LE(r.maxY(), panel.maxY() + 0.01) << "cut by the popover";
        EXPECT_GE(r.minX(), panel.minX() - 0.01);
        EXPECT_LE(r.maxX(), panel.maxX() + 0.01);
    }
    EXPECT_FALSE(onScreen(*popover->learnButton()).intersects(onScreen(*popover->doneButton())));
    tap(popover->doneButton());
    tap(barButton("LEARN"));
}

// LOGIC's type is a column of lit names with a cycle button: a tap on a name or the cycle button
// sets the gate, a value the host writes lights its name; in INFO and LEARN a tap anywhere on it
// shows its help or its controller and changes nothing.
TEST_F(TZ1EditorSceneTouchTest, TheLogicTypeSwitchSelectsShowsTheStoredTypeAndOnlyHelpsOrLearnsInTheModes) {
    auto* logic = dynamic_cast<QXMultiOptionSwitch*>(editor->controlForIdentifier("logicType"));
    ASSERT_NE(logic, nullptr);
    plat::Parameter* type = param("logicType");
    ASSERT_EQ(logic->auParameter(), type);
    ASSERT_EQ(logic->rows().size(), 3u);
    EXPECT_EQ(logic->rows()[2]->currentTitle(), "XOR");
    tap(barButton("2"));
    window->layoutIfNeeded();

    tap(logic->rows()[2].get());
    EXPECT_EQ(type->value(), 2.0f);
    tap(logic->cycleButton());
    EXPECT_EQ(type->value(), 0.0f) << "the cycle wraps to the first type";
    type->setValue(1.0f);
    plat::MainQueue::main().runPending();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(logic->rows()[i]->isSelected(), i == 1) << i;

    tap(barButton("INFO"));
    tap(logic->rows()[2].get());
    EXPECT_NE(dynamic_cast<QXInfoPopoverViewController*>(editor->presentedViewController()), nullptr);
    EXPECT_EQ(type->value(), 1.0f);
    editor->dismiss(false);
    tap(barButton("INFO"));

    tap(barButton("LEARN"));
    EXPECT_EQ(logic->cycleButton()->titleForState(plat::ControlState::normal), "--");
    tap(logic->rows()[0].get());
    auto* popover = dynamic_cast<QXMappingPopoverViewController*>(editor->presentedViewController());
    ASSERT_NE(popover, nullptr);
    EXPECT_EQ(popover->titleLabel()->text(), "MIDI MAP: " + type->displayName());
    EXPECT_EQ(type->value(), 1.0f);
    editor->dismiss(false);
    tap(barButton("LEARN"));
    EXPECT_EQ(logic->cycleButton()->titleForState(plat::ControlState::normal), "LOGIC TYPE");

    tap(logic->rows()[0].get());
    EXPECT_EQ(type->value(), 0.0f) << "out of the modes a tap selects again";
}

// The OUTPUT box's meter follows what the unit plays, and the tempo reads on the badge in the bar.
TEST_F(TZ1EditorSceneTouchTest, TheOutputMeterFollowsTheRenderAndTheTempoShowsOnTheBadge) {
    QXSlider* meter = editor->outputMeter.load();
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(meter->meterView(), nullptr);
    EXPECT_FALSE(meter->isUserInteractionEnabled());
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.setTempo(96);
    host.renderFrames(4096, 512);
    plat::MainQueue::main().runPending();
    const double silent = meter->meterView()->frame().height();

    host.scheduleMIDI(0, {0x90, 57, 110});
    host.renderFrames(8192, 512);
    plat::MainQueue::main().runPending();
    const double playing = meter->meterView()->frame().height();
    EXPECT_GT(playing, silent + 20) << "a held note lifts the meter";

    auto tempo = editor->tempoLabel.lock();
    ASSERT_TRUE(tempo);
    EXPECT_EQ(tempo->text(), "TEMPO: 96BPM");
    auto* badge = dynamic_cast<TessarynLCDView*>(tempo->superview());
    ASSERT_NE(badge, nullptr);
    EXPECT_LE(tempo->sizeThatFits({1000, 100}).width, tempo->bounds().width()) << "the reading fits its badge";
    // The segment face draws "B" as a "3": the digits stay in it, "BPM" is drawn in a face that has a B.
    const plat::AttributedString shown = tempo->displayedText();
    for (const auto& run : shown.runs()) {
        ASSERT_TRUE(run.attributes.font);
        const std::string part = shown.string().substr(run.start, run.length);
        const bool segments = run.attributes.font->family().rfind("DSEG", 0) == 0;
        if (part.find('B') != std::string::npos) {
            EXPECT_FALSE(segments) << part;
        }
        if (part.find_first_of("0123456789") != std::string::npos) {
            EXPECT_TRUE(segments) << part;
        }
    }
}

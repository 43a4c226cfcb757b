#include "ui/interface/TZ1EditorScene.h"

#include "audiounit/TZ1Unit.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/app/OffscreenWindow.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/graphics/RecordingContext.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/widgets/ScrollView.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "tests/support/SignalAnalysis.h"
#include "tests/ui/interface/EditorSceneTestSupport.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLabel.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/editor/TZ1PluginViewController.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/ScopeSourceSelectTableViewController.h"
#include "platform/ui/controller/NavigationController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"

#include <gtest/gtest.h>

#include <cmath>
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
        ASSERT_FALSE(id.empty());
        EXPECT_NE(param(id), nullptr) << id << " names no parameter";
        EXPECT_NE(control->auParameter(), nullptr) << id;
        shown.insert(id);
    }
    // Modulation amounts are edited by routing and the matrix, the MIDI output panel edits its own,
    // and the source parameters are written by their unbound source buttons.
    const std::set<std::string> bySourceButtons{"osc1NoteSource", "osc2NoteSource", "osc1EnvTriggerSource", "osc2EnvTriggerSource"};
    for (plat::Parameter* p : unit->parameterTree()->allParameters()) {
        const std::string& id = p->identifier();
        if (p->displayName().find(" > ") != std::string::npos || id.rfind("midiOut", 0) == 0 || bySourceButtons.count(id)) continue;
        EXPECT_TRUE(shown.count(id)) << id << " (" << p->displayName() << ") has no control";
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

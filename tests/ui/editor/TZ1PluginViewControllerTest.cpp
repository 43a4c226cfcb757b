/*
 * Tests the synthesizer's editor against real units, without the product's scene. A small scene
 * fills the outlets when the view loads; binding a unit then goes through the main queue and
 * connects parameters, delegate and controls. From there the tests drive three paths: parameter
 * changes that hop to the main queue and refresh dependent controls, unit callbacks that feed
 * LEDs, scope and step knobs, and knob actions that write back to the unit. The queue's virtual
 * clock makes each hop explicit, so a change shows only after runPending or advanceBy, unless a
 * test calls the refresh method itself.
 */
#include "ui/editor/TZ1PluginViewController.h"

#include "audiounit/QXMidiMapper.h"
#include "audiounit/TZ1Unit.h"
#include "engine/core/QXDSPModMatrix.h"
#include "engine/core/SequencerState.h"
#include "platform/audio/AudioUnitPreset.h"
#include "platform/audio/BufferList.h"
#include "platform/audio/OfflineHost.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/ui/graphics/Image.h"
#include "platform/ui/view/Appearance.h"
#include "platform/ui/view/PanGestureRecognizer.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/ScrollView.h"
#include "platform/ui/widgets/StackView.h"
#include "tests/audiounit/UnitTestSupport.h"
#include "tests/platform/foundation/TemporaryHome.h"
#include "platform/alloc/CountingAllocator.h"
#include "tests/support/SignalAnalysis.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXLCDView.h"
#include "ui/controls/QXLEDButton.h"
#include "ui/controls/QXLevelIndicatorView.h"
#include "ui/panels/QXModMatrixViewController.h"
#include "ui/panels/TSMIDIOutputSettingsViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/editor/QXInitialAUViewController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/foundation/PropertyList.h"
#include "ui/controls/QXModernKnob.h"
#include "ui/controls/QXScopeView.h"

#include <gtest/gtest.h>
#include <algorithm>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using plat::Rect;

// A small scene of the outlets the tests touch; the product scene lives in ui/interface.
struct TZ1EditorTestScene {
    // Runs as the view builder during view loading. The local pointers end with this function, but
    // the view tree under root shares ownership of the views, so outlets that hold weak references
    // can still be locked later. A control left out of the tree would have to be kept alive by
    // someone else.
    static void build(TZ1PluginViewController& e) {
        auto root = std::make_shared<plat::View>(Rect{0, 0, 1000, 700});
        auto label = std::make_shared<plat::Label>(Rect{0, 0, 200, 20});
        root->addSubview(label);
        e.presetLabel = label;
        auto lcd = std::make_shared<QXLCDView>(Rect{10, 30, 200, 100});
        root->addSubview(lcd);
        e.scopeContainer = lcd;
        auto box = std::make_shared<QXBoxView>(Rect{0, 0, 1000, 700});
        root->addSubview(box);
        e.mainBoxView = box;

        auto scroll = std::make_shared<plat::ScrollView>(Rect{0, 50, 1000, 600});
        auto stack = std::make_shared<plat::StackView>(Rect{0, 0, 1000, 1200});
        scroll->addSubview(stack);
        // The editor is the scroll view's delegate, which is how scrolling started by switchView
        // can come back to it and light the page button.
        scroll->setDelegate(&e);
        root->addSubview(scroll);
        e.instrumentScrollView = scroll;
        e.instrumentStack = stack;
        auto main = std::make_shared<plat::StackView>(Rect{0, 0, 1000, 600});
        stack->addSubview(main);
        e.mainStackView = main;
        auto quantizer = std::make_shared<plat::StackView>(Rect{0, 600, 200, 100});
        stack->addSubview(quantizer);
        e.quantizerStack = quantizer;

        // Puts a knob into both the view tree and the editor's controls list, where it can be
        // looked up by its parameter identifier. The parent matters as well: a knob under the
        // quantizer stack is one of the quantizer's controls, which take a step size of their own
        // in a plug-in host.
        auto knob = [&](const std::string& id, plat::View& parent) {
            auto k = std::make_shared<QXModernKnob>(Rect{0, 0, 72, 88});
            k->setParameterIdentifier(id);
            parent.addSubview(k);
            e.controls.push_back(k);
            return k;
        };
        e.volumeKnob = knob("volume", *main);
        e.osc1TuneKnob = knob("osc1Tune", *main);
        e.osc2TuneKnob = knob("osc2Tune", *main);
        e.lfoFreqKnob = knob("lfoFreq", *main);
        e.lfo2FreqKnob = knob("lfo2Freq", *main);
        e.osc1ShapeKnob = knob("oscWave", *main);
        e.osc2ShapeKnob = knob("osc2Wave", *main);
        e.lfo1ShapeKnob = knob("lfoShape", *main);
        e.lfo2ShapeKnob = knob("lfo2Shape", *main);
        knob("osc1Brightness", *main);
        knob("osc1Octave", *main);
        knob("quantizerScale", *quantizer);
        // These are further knobs beside the ones above, so lfoFreq and lfoShape each occur twice
        // in controls. The tag is taken from the list's size before the push and so equals the
        // knob's index, 0 to 2. The LED has to exist because the section test calls led() on each
        // of these knobs.
        for (const char* id : {"lfoFreq", "lfoShape", "crossMod"}) {
            auto k = knob(id, *main);
            k->setHasLED(true);
            k->setTag(static_cast<int>(e.modKnobs.size()));
            e.modKnobs.push_back(k);
        }
        // Tags equal list positions, and a source button lights when its tag matches the
        // parameter's whole value. Seven envelope buttons therefore cover the values 0 to 6, and
        // three note source buttons cover 0 to 2.
        auto buttons = [&](int n) {
            std::vector<std::shared_ptr<QXButton>> list;
            for (int i = 0; i < n; ++i) {
                auto b = std::make_shared<QXButton>(Rect{0, 0, 40, 20});
                b->setTag(i);
                root->addSubview(b);
                list.push_back(b);
            }
            return list;
        };
        e.env1SourceButtons = buttons(7);
        e.env2SourceButtons = buttons(7);
        e.osc1NoteSourceButtons = buttons(3);
        e.osc2NoteSourceButtons = buttons(3);
        e.viewButtons = buttons(3);
        e.stacksEqualWidthConstraint = std::make_shared<TZ1LayoutConstraint>();
        // The width starts active with a constant of 200. The layout test expects 200 in the roomy
        // form and 300 in the compact one, so it can see both values being written.
        e.vcoWidthConstraint = std::make_shared<TZ1LayoutConstraint>(TZ1LayoutConstraint{200, true});
        e.scopeHeightConstraint = std::make_shared<TZ1LayoutConstraint>(TZ1LayoutConstraint{100, true});
        // The view is handed over last, when the tree and the outlets are complete.
        e.setView(root);
    }
};

class TZ1PluginViewControllerTestFixture : public ::testing::Test {
protected:
    // The global flags and the clock come before makeEditor, because loading the view already
    // reads platform state and starts the display link on the main queue.
    void SetUp() override {
        plat::MainQueue::main().useVirtualClock();
        plat::ProcessInfo::setMacCatalystApp(true);
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        editor = makeEditor();
    }
    // The editor goes first, while its units still exist, so that it can detach from them. What
    // follows is process-wide: the appearance rules left by view loading, the display link flag,
    // the desktop flag, the idiom and the clock. Left unrestored, they would change the result of
    // whichever test runs next.
    void TearDown() override {
        editor.reset();
        units.clear();
        plat::Appearance::clearAll();
        TZ1PluginViewController::setDisplayLinkSupportsPreferredRate(true);
        plat::ProcessInfo::setMacCatalystApp(true);
        plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
        plat::MainQueue::main().useVirtualClock();
    }
    // Returns a loaded but unbound editor. It is static and uses nothing of the fixture, so a
    // storyboard factory can call it without capturing the test.
    static std::shared_ptr<TZ1PluginViewController> makeEditor() {
        auto e = std::make_shared<TZ1PluginViewController>();
        e->setViewBuilder([](plat::ViewController& vc) { TZ1EditorTestScene::build(static_cast<TZ1PluginViewController&>(vc)); });
        e->loadViewIfNeeded();
        return e;
    }
    // Binds a new unit to the fixture's editor and runs the queued binding task before it returns.
    // The units list keeps a share of each unit until TearDown, so an earlier unit survives
    // rebinding and a test can still change its parameters to show that nobody listens any more.
    std::shared_ptr<TZ1Unit> bindUnit() {
        auto unit = std::make_shared<TZ1Unit>(TZ1Unit::kComponentDescription);
        units.push_back(unit);
        editor->setAudioUnit(unit);
        plat::MainQueue::main().runPending();
        return unit;
    }
    // Searches the unit's parameter tree and returns null when no identifier matches. Callers
    // dereference the result at once, so they must name a parameter that the tree contains. The
    // pointer belongs to the tree and is usable only as long as the unit lives.
    static plat::Parameter* param(TZ1Unit& unit, const std::string& id) {
        for (plat::Parameter* p : unit.parameterTree()->allParameters())
            if (p->identifier() == id) return p;
        return nullptr;
    }
    // Collects the tags of the selected buttons in list order. Comparing the result with a
    // one-element vector checks two things at once: the expected button is lit, and no other one
    // is.
    std::vector<int> selectedTags(const std::vector<std::shared_ptr<QXButton>>& buttons) const {
        std::vector<int> tags;
        for (const auto& b : buttons)
            if (b->isSelected()) tags.push_back(b->tag());
        return tags;
    }

    foundation_test::TemporaryHome home;
    std::shared_ptr<TZ1PluginViewController> editor;
    std::vector<std::shared_ptr<TZ1Unit>> units;
};

}  // namespace

// --- View loading -------------------------------------------------------------------------------

TEST_F(TZ1PluginViewControllerTestFixture, ViewLoadSetsStateScopeAndAppearanceForKnobsShownLater) {
    EXPECT_TRUE(editor->isStandalone);
    EXPECT_TRUE(editor->isVisible);
    EXPECT_FALSE(editor->latchActive);
    EXPECT_EQ(editor->seqActiveTrack, 0);
    EXPECT_TRUE(editor->seqCtrlParameters.empty());

    ASSERT_TRUE(editor->scope);
    EXPECT_EQ(editor->scope->framesToSkip(), 16);
    EXPECT_EQ(editor->scope->mode(), 0);
    EXPECT_FALSE(editor->scope->supportsZoom());
    // The scope sits inside its container with a margin of 2 points on each side: 200 by 100
    // becomes 200 - 4 = 196 by 100 - 4 = 96, starting at x = 2.
    const Rect f = editor->scope->frame();
    EXPECT_DOUBLE_EQ(f.origin.x, 2);
    EXPECT_DOUBLE_EQ(f.size.width, 196);
    EXPECT_DOUBLE_EQ(f.size.height, 96);

    // A knob shown after view loading takes the bold 8-point font and writes into the preset label.
    auto knob = std::make_shared<QXModernKnob>(Rect{0, 0, 72, 88});
    // Applies the registered appearance rules by hand, since this knob is in no view tree. The
    // rules were registered when the fixture's editor loaded its view.
    plat::Appearance::apply(*knob);
    ASSERT_TRUE(knob->font());
    EXPECT_DOUBLE_EQ(knob->font()->size(), 8);
    EXPECT_EQ(knob->font()->weight(), plat::FontWeight::bold);
    EXPECT_EQ(knob->displayLabel(), editor->presetLabel);
    EXPECT_TRUE(knob->titleIsAllCaps());
    EXPECT_TRUE(static_cast<bool>(knob->capMaskForType(2)));
}

TEST_F(TZ1PluginViewControllerTestFixture, DisplayLinkRunsAtFifteenPerSecondOrEveryThirdFrameAndGoesWithTheView) {
    EXPECT_TRUE(editor->displayLinkActive());
    // The expected interval is asked of the queue rather than written as a number, because it
    // depends on the queue's own frame rate.
    EXPECT_EQ(editor->displayLinkFrameInterval(), plat::MainQueue::main().frameIntervalForRate(15.0));

    // The flag is static and is read when a view loads, so it has to change before the second
    // editor is made. The fixture's editor keeps the interval it already has.
    TZ1PluginViewController::setDisplayLinkSupportsPreferredRate(false);
    auto fallback = makeEditor();
    EXPECT_EQ(fallback->displayLinkFrameInterval(), 3);

    // Unloading the view removes the link; so does the editor going.
    ASSERT_TRUE(fallback->unloadViewIfPossible());
    EXPECT_FALSE(fallback->displayLinkActive());
}

// --- Colour themes --------------------------------------------------------------------------------

TEST(TZ1PluginViewControllerThemeTest, ThemesDifferOnlyInAccentGreyAndBackground) {
    const plat::Color main = plat::Color::hex(0x3D7FE8);
    const plat::Color accent = plat::Color::hex(0xF2C46D);
    struct Case {
        long theme;
        plat::Color accent;
        double grey;
        const char* image;
    };
    // Theme 7 stands for a number without a palette of its own and gets the same result as theme
    // 1; only 0 selects the accent colour. Comparing red alone is enough to tell the two colours
    // apart, since it is 0xF2 in the accent and 0x3D in the main colour.
    for (const Case& c : {Case{0, accent, 0.85, "bg"}, Case{1, main, 0.75, "bg_mono"}, Case{7, main, 0.75, "bg_mono"}}) {
        const auto p = TZ1PluginViewController::colorThemePalette(c.theme, main, accent);
        ASSERT_TRUE(p.accent);
        EXPECT_DOUBLE_EQ(p.accent->red, c.accent.red) << c.theme;
        EXPECT_DOUBLE_EQ(p.grey.red, c.grey) << c.theme;
        EXPECT_EQ(p.backgroundImage, c.image) << c.theme;
        EXPECT_EQ(p.capStyle, 1);
        // The pastel keeps only the main colour's hue.
        const plat::HSB hsb = p.pastel.toHSB();
        EXPECT_NEAR(hsb.hue, main.toHSB().hue, 1e-6);
        EXPECT_NEAR(hsb.saturation, 0.3, 1e-6);
        EXPECT_NEAR(hsb.brightness, 1.0, 1e-6);
    }
    // Missing asset colours: nil accents and a pastel of hue 0.
    const auto none = TZ1PluginViewController::colorThemePalette(0, std::nullopt, std::nullopt);
    EXPECT_FALSE(none.accent);
    EXPECT_NEAR(none.pastel.toHSB().hue, 0.0, 1e-6);
}

TEST_F(TZ1PluginViewControllerTestFixture, ColourThemeFromTheEditorsSuiteReachesControlsAndTheMainBox) {
    for (long theme : {0L, 1L}) {
        // The theme is written through the fixture's editor but checked on a second one, because
        // colours are applied while a view loads. It works only because both editors read the same
        // defaults suite.
        editor->defaults->setInteger(TZ1PluginViewController::kColorThemeKey, theme);
        auto e = makeEditor();
        // the monochrome theme: the grey main colour everywhere the colour theme has the accent
        const plat::Color accent = *plat::Color::named(theme == 0 ? "accentColor" : "monoMainColor");
        auto knob = std::make_shared<QXModernKnob>(Rect{0, 0, 72, 88});
        plat::Appearance::apply(*knob);
        ASSERT_TRUE(knob->ownTintColor()) << theme;
        EXPECT_DOUBLE_EQ(knob->ownTintColor()->green, accent.green) << theme;
        EXPECT_DOUBLE_EQ(knob->routingModeColor()->green, 0.0);  // magenta in both
        auto box = e->mainBoxView.lock();
        ASSERT_TRUE(box);
        EXPECT_TRUE(static_cast<bool>(box->backgroundImage())) << theme;
        EXPECT_DOUBLE_EQ(e->scope->lineColor().green, accent.green) << theme;
        const plat::Color screenTint = *plat::Color::named(theme == 0 ? "mainColor" : "monoMainColor");
        EXPECT_DOUBLE_EQ(e->view().tintColor().green, screenTint.green) << theme;
    }
}

// --- Binding and observer -------------------------------------------------------------------------

TEST_F(TZ1PluginViewControllerTestFixture, BindingFillsNamedParametersDelegateAndControlSettings) {
    auto unit = bindUnit();
    EXPECT_EQ(unit->midiDelegate(), editor.get());
    // Pairs a pointer to one of the editor's parameter members with the identifier it must hold
    // after binding. This lets one loop check them all; a new named parameter needs only a new
    // row.
    struct Named {
        plat::Parameter* TZ1PluginViewController::*member;
        const char* identifier;  // nullptr: absent from the product's tree
    };
    const Named table[] = {
        {&TZ1PluginViewController::midiModeParameter, "midiMode"},
        {&TZ1PluginViewController::lfoRateParameter, "lfoFreq"},
        {&TZ1PluginViewController::lfoKeySyncParameter, nullptr},
        {&TZ1PluginViewController::lfoBPMSyncParameter, "lfoBPMSync"},
        {&TZ1PluginViewController::lfoRangeParameter, nullptr},
        {&TZ1PluginViewController::lfo2RateParameter, "lfo2Freq"},
        {&TZ1PluginViewController::lfo2BPMSyncParameter, "lfo2BPMSync"},
        {&TZ1PluginViewController::env2LoopParameter, nullptr},
        {&TZ1PluginViewController::env2SyncParameter, nullptr},
        {&TZ1PluginViewController::voieModeParameter, "voiceMode"},
        {&TZ1PluginViewController::oscSubWaveParameter, nullptr},
        {&TZ1PluginViewController::oscLFOParameter, nullptr},
        {&TZ1PluginViewController::env1TriggerSourceParameter, "osc1EnvTriggerSource"},
        {&TZ1PluginViewController::env2TriggerSourceParameter, "osc2EnvTriggerSource"},
        {&TZ1PluginViewController::osc1NoteSourceParameter, "osc1NoteSource"},
        {&TZ1PluginViewController::osc2NoteSourceParameter, "osc2NoteSource"},
        {&TZ1PluginViewController::seqRootParameter, "seqRange"},
    };
    for (const Named& n : table) {
        plat::Parameter* p = (*editor).*n.member;
        if (!n.identifier) {
            // A parameter the tree lacks leaves its member null after binding. Code that uses
            // these members has to cope with that, as the source button refresh does by reading 0.
            EXPECT_EQ(p, nullptr);
        } else {
            ASSERT_NE(p, nullptr) << n.identifier;
            EXPECT_EQ(p->identifier(), n.identifier);
        }
    }
    // The member speaks of the root while the identifier says seqRange. The display name confirms
    // that the parameter bound here is the sequencer's root.
    EXPECT_EQ(editor->seqRootParameter->displayName(), "SEQ Root");

    EXPECT_DOUBLE_EQ(editor->volumeKnob.lock()->skewFactor(), 4.0);
    auto* brightness = dynamic_cast<QXKnob*>(editor->controlForIdentifier("osc1Brightness"));
    EXPECT_EQ(brightness->type(), 1);
    EXPECT_DOUBLE_EQ(brightness->skewFactor(), 0.5);
    // The wave and shape knobs draw icon glyphs; on the desktop at the plug-in's size, which fits
    // the dials of the editor the application shows.
    for (auto* weak : {&editor->osc1ShapeKnob, &editor->lfo2ShapeKnob}) {
        // The outlet is a weak reference, so it is locked for the length of the checks; the view
        // tree keeps the knob alive.
        auto knob = weak->lock();
        ASSERT_TRUE(knob->font());
        EXPECT_EQ(knob->font()->name(), TZ1PluginViewController::kIconFontName);
        EXPECT_DOUBLE_EQ(knob->tickMarksFontSize(), 8.0 * plat::Image::defaultScale());
    }
    // Desktop increments: the wave knobs 0.5, a stepped octave knob 0.5 (not 0.3).
    EXPECT_FLOAT_EQ(dynamic_cast<QXKnob*>(editor->controlForIdentifier("oscWave"))->increment(), 0.5f);
    auto* octave = dynamic_cast<QXKnob*>(editor->controlForIdentifier("osc1Octave"));
    // Type 2 is the stepped form, the one the rate knobs take when they show divisions. The
    // expectation follows the type the binding chose, so it holds whether or not the octave
    // parameter is stepped: 0.5 for type 2, otherwise 0.3.
    EXPECT_FLOAT_EQ(octave->increment(), octave->type() == 2 ? 0.5f : 0.3f);
}

TEST_F(TZ1PluginViewControllerTestFixture, PluginHostOffTheDesktopTakesSmallerTickLabelsAndQuantizerSteps) {
    // Both flags change after the view has loaded but before the unit is bound. That order is
    // enough, because the knob settings checked here are made by the binding task.
    plat::ProcessInfo::setMacCatalystApp(false);
    editor->isStandalone = false;
    bindUnit();
    EXPECT_DOUBLE_EQ(editor->osc1ShapeKnob.lock()->tickMarksFontSize(), 8.0 * plat::Image::defaultScale());
    EXPECT_DOUBLE_EQ(editor->lfo1ShapeKnob.lock()->tickMarksFontSize(), 8.0 * plat::Image::defaultScale());
    // The quantizer's controls step by 0.1 (on the desktop the stepped ones then take 0.5).
    EXPECT_FLOAT_EQ(dynamic_cast<QXKnob*>(editor->controlForIdentifier("quantizerScale"))->increment(), 0.1f);
}

TEST_F(TZ1PluginViewControllerTestFixture, OneObserverPerBindingRemovedOnRebindingAndWhenTheEditorGoes) {
    auto first = bindUnit();
    editor->setAudioUnit(first);  // the same unit again
    plat::MainQueue::main().runPending();
    param(*first, "osc1NoteSource")->setValue(2);
    // runPending returns the number of tasks it ran. The same unit has been bound twice, so a
    // leftover observer from the first binding would queue a second task and make this 2.
    EXPECT_EQ(plat::MainQueue::main().runPending(), 1u);
    EXPECT_DOUBLE_EQ(editor->osc1TuneKnob.lock()->maxValue(), 500);

    // After another unit is bound, the first unit's changes reach nothing.
    auto second = bindUnit();
    // Binding refreshes the knob from the new unit, whose note source is still at its default. The
    // maximum of 500 taken from the first unit is replaced by 700 without any parameter change.
    EXPECT_DOUBLE_EQ(editor->osc1TuneKnob.lock()->maxValue(), 700);
    param(*first, "osc1NoteSource")->setValue(2);
    EXPECT_EQ(plat::MainQueue::main().runPending(), 0u);

    // The hop allocates nothing on the thread of the change.
    plat::Parameter* source = param(*second, "osc2NoteSource");
    {
        // The scope counts allocations for as long as it lives, so it encloses only the change and
        // its check. Running the queue is kept outside, because the refresh on the main thread may
        // allocate.
        testing_alloc::AllocationScope scope;
        source->setValue(1);
        EXPECT_EQ(scope.count(), 0u);
    }
    plat::MainQueue::main().runPending();
    EXPECT_EQ(selectedTags(editor->osc2NoteSourceButtons), std::vector<int>{1});

    // A hop queued before the editor went finds nothing.
    source->setValue(2);
    editor.reset();
    EXPECT_EQ(second->midiDelegate(), nullptr);
    plat::MainQueue::main().runPending();
    source->setValue(0);
    EXPECT_EQ(plat::MainQueue::main().runPending(), 0u);
}

TEST_F(TZ1PluginViewControllerTestFixture, ObserverRefreshesOnlyTheFirstMatchFromCurrentValues) {
    auto unit = bindUnit();
    auto lfo = editor->lfoFreqKnob.lock();
    // Switching sync on takes the knob off its parameter, because it now shows a list of divisions
    // instead of the rate in hertz. The null parameter and the changed label are the visible
    // signs.
    param(*unit, "lfoBPMSync")->setValue(1);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(lfo->auParameter(), nullptr);
    EXPECT_EQ(lfo->label(), "LFO FREQUENCY");

    // 4.9 must light button 4: the value is cut to a whole number, not rounded to 5. Both changes
    // are made before the queue runs, so the two refreshes also must not disturb each other.
    param(*unit, "osc1EnvTriggerSource")->setValue(4.9f);
    param(*unit, "osc2EnvTriggerSource")->setValue(3);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(selectedTags(editor->env1SourceButtons), std::vector<int>{4});
    EXPECT_EQ(selectedTags(editor->env2SourceButtons), std::vector<int>{3});

    // An address outside the table: nothing; the refresh reads the value at the time it runs.
    const auto before = selectedTags(editor->env1SourceButtons);
    // Calls the observer's handler directly with the address of a parameter that has no dependent
    // control in its table. The selected envelope button must stay as it was.
    editor->parameterDidChange(param(*unit, "lfoFreq")->address());
    EXPECT_EQ(selectedTags(editor->env1SourceButtons), before);
}

// --- Dependent controls ------------------------------------------------------------------------------

TEST_F(TZ1PluginViewControllerTestFixture, SourceButtonsSelectTheTagOfTheTruncatedValue) {
    auto unit = bindUnit();
    struct Case {
        float value;
        std::vector<int> selected;
    };
    for (const Case& c : {Case{0, {0}}, Case{6, {6}}, Case{2.7f, {2}}}) {
        param(*unit, "osc1EnvTriggerSource")->setValue(c.value);
        // The refresh is called by hand, without running the queue, so the result comes from this
        // call and not from the observer's task that is still waiting. For 2.7 the tag 2 is
        // expected.
        editor->_updateEnv1SourceButtons();
        EXPECT_EQ(selectedTags(editor->env1SourceButtons), c.selected) << c.value;
    }
    // A missing parameter reads 0.
    editor->env2TriggerSourceParameter = nullptr;
    editor->_updateEnv2SourceButtons();
    EXPECT_EQ(selectedTags(editor->env2SourceButtons), std::vector<int>{0});
}

TEST_F(TZ1PluginViewControllerTestFixture, TuneKnobsTakeTheirRangeFromTheirNoteSource) {
    auto unit = bindUnit();
    struct Case {
        float source1, source2;
        double max1, max2;
        int type1;
    };
    // Note source 2 gives a tune knob the range 0.001 to 500 with type 1, a skew of 4 and steps of
    // 10. The sources 0 and 1 give -700 to 700 with type 4, a skew of 1 and steps of 100. The
    // first two rows swap the sources, which shows that each oscillator follows its own parameter
    // and that osc 1 returns to the wide range after it had the narrow one.
    for (const Case& c : {Case{2, 0, 500, 700, 1}, Case{0, 2, 700, 500, 4}, Case{1, 1, 700, 700, 4}}) {
        param(*unit, "osc1NoteSource")->setValue(c.source1);
        param(*unit, "osc2NoteSource")->setValue(c.source2);
        plat::MainQueue::main().runPending();
        auto t1 = editor->osc1TuneKnob.lock();
        auto t2 = editor->osc2TuneKnob.lock();
        EXPECT_DOUBLE_EQ(t1->maxValue(), c.max1);
        EXPECT_DOUBLE_EQ(t2->maxValue(), c.max2);
        EXPECT_EQ(t1->type(), c.type1);
        // Minimum, skew and increment go together with the maximum, so they are derived from max1
        // and need no columns of their own.
        EXPECT_NEAR(t1->minValue(), c.max1 == 500 ? 0.001 : -700, 1e-6);
        EXPECT_DOUBLE_EQ(t1->skewFactor(), c.max1 == 500 ? 4 : 1);
        EXPECT_FLOAT_EQ(t1->increment(), c.max1 == 500 ? 10.f : 100.f);
        EXPECT_EQ(selectedTags(editor->osc1NoteSourceButtons), std::vector<int>{static_cast<int>(c.source1)});
    }
}

TEST_F(TZ1PluginViewControllerTestFixture, LFORateKnobsShowDivisionsWhenSyncedAndHertzOtherwise) {
    auto unit = bindUnit();
    struct Case {
        float rate;
        double position;
        const char* shown;
    };
    // The nine divisions, positions 0 to 8, are spread over the rate range up to 25. A rate of
    // 12.5 gives 12.5 / 25 * 8 = 4, shown as 1/4; 0.5 gives 0.16 and ends at position 0, shown as
    // 4/1; 25 gives the last position, 8, shown as 1/64.
    for (const Case& c : {Case{12.5f, 4, "1/4"}, Case{0.5f, 0, "4/1"}, Case{25, 8, "1/64"}}) {
        // The rate is written while the knob is still in hertz, then sync goes on. The position is
        // therefore derived from a rate that was already there.
        param(*unit, "lfo2Freq")->setValue(c.rate);
        param(*unit, "lfo2BPMSync")->setValue(1);
        plat::MainQueue::main().runPending();
        auto knob = editor->lfo2FreqKnob.lock();
        EXPECT_EQ(knob->auParameter(), nullptr);
        EXPECT_DOUBLE_EQ(knob->value(), c.position) << c.rate;
        EXPECT_EQ(knob->displayValues()[static_cast<std::size_t>(c.position)], c.shown);
        EXPECT_EQ(knob->label(), "LFO FREQUENCY");
        EXPECT_EQ(knob->type(), 2);
        // Sync goes off again at the end of each round, so the next round starts in hertz and has
        // to perform the whole change again.
        param(*unit, "lfo2BPMSync")->setValue(0);
        plat::MainQueue::main().runPending();
    }
    // Back in hertz the knob is bound again and shows its parameter.
    auto knob = editor->lfo2FreqKnob.lock();
    EXPECT_EQ(knob->auParameter(), param(*unit, "lfo2Freq"));
    EXPECT_EQ(knob->label(), "LFO 2 Rate");

    // In division mode turning the knob writes position/8 of the rate maximum.
    param(*unit, "lfoBPMSync")->setValue(1);
    plat::MainQueue::main().runPending();
    auto lfo1 = editor->lfoFreqKnob.lock();
    // The knob is positioned first and the action is then called by hand, as a turn by the user
    // would do. Position 3 becomes 3 / 8 * 25 = 9.375 in the parameter.
    lfo1->setValue(3, false);
    editor->lfoFreqChanged(lfo1.get());
    EXPECT_FLOAT_EQ(param(*unit, "lfoFreq")->value(), 9.375f);
}

TEST_F(TZ1PluginViewControllerTestFixture, ModSectionsSwapParameterKnobsAndStepKnobsWithTheirActions) {
    auto unit = bindUnit();
    auto& knobs = editor->modKnobs;
    // Section 0 (after binding): parameter knobs, the first with the LFO action.
    EXPECT_TRUE(editor->modKnobHasLFOAction(0));
    EXPECT_FALSE(editor->modKnobHasLFOAction(1));
    EXPECT_EQ(knobs[1]->auParameter(), param(*unit, "lfoShape"));
    EXPECT_TRUE(knobs[0]->led()->isHidden());

    // The section number alone changes nothing on screen. The refresh has to follow it, and it
    // swaps labels, ranges, parameters and actions of the knobs together.
    editor->modActiveSection = 1;
    editor->_updateModButtons();
    for (std::size_t i = 0; i < knobs.size(); ++i) {
        EXPECT_EQ(knobs[i]->auParameter(), nullptr);
        EXPECT_EQ(knobs[i]->label(), "Step " + std::to_string(i + 1));
        // A step knob shows 0 for a step that is off and otherwise the note plus one. A new unit
        // has these steps on with note 0, which reads 1.
        EXPECT_DOUBLE_EQ(knobs[i]->value(), 1);
        EXPECT_DOUBLE_EQ(knobs[i]->maxValue(), 12);
        EXPECT_FALSE(knobs[i]->led()->isHidden());
        EXPECT_TRUE(editor->modKnobHasStepAction(i));
        EXPECT_FALSE(editor->modKnobHasLFOAction(i));
    }
    // Turning the second knob writes its step: value 3 is gate on, note 2.
    knobs[1]->setValue(3, true);
    sequencerState* state = unit->getSequencerState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->rows[0].steps[1].note, 2);
    EXPECT_TRUE(state->rows[0].steps[1].gate & 1);

    // Attaching twice keeps one action; section 3 leaves the first knob's LFO action as section 0 left it.
    editor->_updateModButtons();
    editor->modActiveSection = 0;
    editor->_updateModButtons();
    editor->modActiveSection = 3;
    editor->_updateModButtons();
    // Section 0 is visited before section 3 for a reason: it attaches the LFO action and takes the
    // step action away, and section 3 touches neither. The result in section 3 thus depends on the
    // section shown before it.
    EXPECT_TRUE(editor->modKnobHasLFOAction(0));
    EXPECT_FALSE(editor->modKnobHasStepAction(0));
    EXPECT_EQ(knobs[2]->auParameter(), param(*unit, "crossMod"));

    // The counterpart: an editor that goes to section 3 without having been bound or having shown
    // section 0 has no LFO action on its first knob. It also shows that the refresh works without
    // a unit.
    auto fresh = makeEditor();
    fresh->modActiveSection = 3;
    fresh->_updateModButtons();
    EXPECT_FALSE(fresh->modKnobHasLFOAction(0));
}

// --- Pages and layout --------------------------------------------------------------------------------

TEST_F(TZ1PluginViewControllerTestFixture, PageButtonsFollowTheScrollOffsetPerPlatformForm) {
    struct Case {
        bool catalyst, standalone;
        double contentHeight, offset;
        int lit;
    };
    // Each row sits on one side of a page boundary. In a plug-in host off the desktop, offset 304
    // is still page 0, 305 (a third of 915) is page 1, and the change to page 2 comes between 600
    // and 601. The standalone and desktop forms change to page 1 at 600 and remain there at 1190,
    // so their third button does not light in these rows.
    const Case cases[] = {
        {false, false, 915, 304, 0}, {false, false, 915, 305, 1}, {false, false, 915, 600, 1}, {false, false, 915, 601, 2},
        {false, true, 1200, 599, 0}, {false, true, 1200, 600, 1}, {false, true, 1200, 1190, 1},
        {true, false, 1200, 599, 0}, {true, false, 1200, 600, 1}, {true, false, 1200, 1190, 1},
    };
    auto scroll = editor->instrumentScrollView.lock();
    for (const Case& c : cases) {
        plat::ProcessInfo::setMacCatalystApp(c.catalyst);
        editor->isStandalone = c.standalone;
        scroll->setContentSize({1000, c.contentHeight});
        scroll->setContentOffset({0, c.offset}, false);
        // The refresh is called directly, so each row is judged with the flags, height and offset
        // just set.
        editor->_updateScrollView(*scroll);
        EXPECT_EQ(selectedTags(editor->viewButtons), std::vector<int>{c.lit}) << c.catalyst << c.standalone << c.offset;
    }
    // Fewer than three page buttons: those that exist are served.
    editor->viewButtons.resize(1);
    // An offset of 700 belongs to a later page, whose button no longer exists. The refresh must
    // not index past the list, and the one remaining button must be switched off.
    scroll->setContentOffset({0, 700}, false);
    editor->_updateScrollView(*scroll);
    EXPECT_FALSE(editor->viewButtons[0]->isSelected());
}

TEST_F(TZ1PluginViewControllerTestFixture, PageSetUpSizesTheStackByForm) {
    plat::ProcessInfo::setMacCatalystApp(false);
    editor->isStandalone = false;
    bindUnit();
    auto scroll = editor->instrumentScrollView.lock();
    EXPECT_DOUBLE_EQ(scroll->contentSize().height, 915);
    EXPECT_FALSE(editor->stacksEqualWidthConstraint->active);
    EXPECT_TRUE(scroll->isPagingEnabled());
    EXPECT_EQ(scroll->panGestureRecognizer().minimumNumberOfTouches(), 2);

    plat::ProcessInfo::setMacCatalystApp(true);
    editor->isStandalone = true;
    // The same unit is bound again only to repeat the page set-up, which reads the form flags at
    // binding time. Changing the flags on a bound editor would not resize the content by itself.
    editor->setAudioUnit(units.back());
    plat::MainQueue::main().runPending();
    EXPECT_DOUBLE_EQ(scroll->contentSize().height, 2 * scroll->bounds().size.height);
    EXPECT_TRUE(editor->stacksEqualWidthConstraint->active);

    // Page buttons: tags 0 to 2 scroll there, any other tag leaves the scroll view alone.
    auto button = std::make_shared<QXButton>(Rect{0, 0, 10, 10});
    button->setTag(1);
    editor->switchView(button.get());
    // Scrolling to a page is animated on the main queue. Advancing the virtual clock by a second
    // lets the animation finish before the offset is read.
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, editor->pageHeight());
    EXPECT_EQ(selectedTags(editor->viewButtons), std::vector<int>{1});
    button->setTag(5);
    editor->switchView(button.get());
    plat::MainQueue::main().advanceBy(1.0);
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, editor->pageHeight());
    // On the desktop the last page's rectangle starts at the content's end: the view goes to its end.
    button->setTag(2);
    editor->switchView(button.get());
    plat::MainQueue::main().advanceBy(1.0);
    // In this scene the scroll view is 600 points high and the content 1200. The third page would
    // start at 1200, but the furthest offset is 1200 - 600 = 600. That is where the second page
    // starts, so button 1 is lit and not button 2.
    EXPECT_DOUBLE_EQ(scroll->contentOffset().y, scroll->contentSize().height - scroll->bounds().size.height);
    EXPECT_EQ(selectedTags(editor->viewButtons), std::vector<int>{1});
}

TEST_F(TZ1PluginViewControllerTestFixture, LayoutPassFollowsIdiomAndViewSize) {
    plat::ProcessInfo::setMacCatalystApp(false);
    auto knob = editor->volumeKnob.lock();
    auto quantizer = editor->quantizerStack.lock();
    struct Case {
        plat::InterfaceIdiom idiom;
        bool standalone;
        plat::Size size;
        double font;
        bool quantizerHidden;
        double vco;
    };
    // The standalone form at 1000 by 601 takes the roomy layout: labels of 11 points, the
    // quantizer visible and a width of 200. At 1200 by 600 it takes the compact one: 8 points, the
    // quantizer hidden and a width of 300. The plug-in form is compact even at a height of 900.
    const Case cases[] = {
        {plat::InterfaceIdiom::pad, true, {1000, 601}, 11, false, 200},
        {plat::InterfaceIdiom::pad, true, {1200, 600}, 8, true, 300},
        {plat::InterfaceIdiom::pad, false, {1000, 900}, 8, true, 300},
    };
    for (const Case& c : cases) {
        plat::TraitCollection::setDeviceIdiom(c.idiom);
        editor->isStandalone = c.standalone;
        // The frame is set first and the layout callback is then called by hand, because the
        // callback reads the view's size at that moment.
        editor->view().setFrame({0, 0, c.size.width, c.size.height});
        editor->viewDidLayoutSubviews();
        ASSERT_TRUE(knob->labelFont());
        EXPECT_DOUBLE_EQ(knob->labelFont()->size(), c.font);
        EXPECT_EQ(quantizer->isHidden(), c.quantizerHidden);
        EXPECT_DOUBLE_EQ(editor->vcoWidthConstraint->constant, c.vco);
    }
    // Plug-in on the pad: paging only in a short view.
    auto scroll = editor->instrumentScrollView.lock();
    EXPECT_FALSE(scroll->isPagingEnabled());

    // Phone: five scroll heights of content; a scroll view of no height changes nothing.
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::phone);
    editor->viewDidLayoutSubviews();
    // With the scene's scroll height of 600 the stack becomes 5 * 600 = 3000 points high.
    EXPECT_DOUBLE_EQ(editor->instrumentStack.lock()->frame().size.height, 5 * scroll->frame().size.height);
    scroll->setFrame({0, 50, 1000, 0});
    // The height of 77 is a marker that no layout rule would produce. If the pass ran on a scroll
    // view of height 0, it would write 5 * 0 = 0 here.
    editor->instrumentStack.lock()->setFrame({0, 0, 1000, 77});
    editor->viewDidLayoutSubviews();
    EXPECT_DOUBLE_EQ(editor->instrumentStack.lock()->frame().size.height, 77);

    // The desktop build leaves everything as it is.
    plat::ProcessInfo::setMacCatalystApp(true);
    // The 1 is a marker again: a layout pass that took effect would replace it with 200 or 300.
    editor->vcoWidthConstraint->constant = 1;
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::pad);
    editor->viewDidLayoutSubviews();
    EXPECT_DOUBLE_EQ(editor->vcoWidthConstraint->constant, 1);
}

TEST_F(TZ1PluginViewControllerTestFixture, ScopeSourcesSetBufferSizeAndSkipAsTheTableSays) {
    auto& scope = *editor->scope;
    // Source 3 has to come first. It changes only the buffer length, and that the frame skip stays
    // at 16 can be seen only before source 0 or 1 has set it to 8.
    editor->scopeSourceTableViewDidSelectSource(3);
    EXPECT_EQ(scope.framesToSkip(), 16);  // left as view loading set it
    EXPECT_EQ(static_cast<int>(scope.samples().size()), 20000);
    editor->scopeSourceTableViewDidSelectSource(0);
    EXPECT_EQ(static_cast<int>(scope.samples().size()), 2048);
    EXPECT_EQ(scope.framesToSkip(), 8);
    editor->scopeSourceTableViewDidSelectSource(1);
    EXPECT_EQ(static_cast<int>(scope.samples().size()), 16000);
    EXPECT_EQ(scope.framesToSkip(), 8);
    // A source number outside the table is still stored as the active one, but buffer and skip
    // stay as source 1 left them.
    editor->scopeSourceTableViewDidSelectSource(9);
    EXPECT_EQ(editor->scopeActiveSource, 9);
    EXPECT_EQ(static_cast<int>(scope.samples().size()), 16000);
}

// --- Display-link frame, preferences and unit callbacks ------------------------------------------

TEST_F(TZ1PluginViewControllerTestFixture, FramesLightModuleLEDsFromTheMatrix) {
    // The local pointers keep these two LEDs alive for the test, since they are not added to the
    // view tree.
    auto env1 = std::make_shared<QXLevelIndicatorView>(Rect{0, 0, 10, 10});
    auto lfo2 = std::make_shared<QXLevelIndicatorView>(Rect{0, 0, 10, 10});
    editor->env1LED = env1;
    editor->lfoResetLED = lfo2;
    editor->update();  // no unit: nothing
    EXPECT_FLOAT_EQ(env1->value(), 0.0f);

    auto unit = bindUnit();
    QXDSPModMatrix* matrix = unit->getModMatrix();
    ASSERT_NE(matrix, nullptr);
    ASSERT_TRUE(matrix->sourceBuffers[20] && matrix->sourceBuffers[17]);
    // The values are written straight into the first sample of the matrix's source buffers: 20
    // feeds the first envelope's LED and 17 the one in lfoResetLED. No render runs in this test,
    // so nothing overwrites them before update reads them.
    matrix->sourceBuffers[20][0] = 1.7f;  // unclamped: above the maximum shows the error lens
    matrix->sourceBuffers[17][0] = 0.25f;
    editor->isVisible = false;
    // A hidden editor skips the work of the frame, so the LED stays at 0 although the matrix
    // already holds 1.7. Making it visible needs no other step; the next update shows the values.
    editor->update();
    EXPECT_FLOAT_EQ(env1->value(), 0.0f);
    editor->isVisible = true;
    editor->update();
    EXPECT_FLOAT_EQ(env1->value(), 1.7f);
    EXPECT_FLOAT_EQ(lfo2->value(), 0.25f);
}

TEST_F(TZ1PluginViewControllerTestFixture, ModuleEventsFlashTheirLEDsOnce) {
    bindUnit();
    struct Case {
        int code, state;
        std::weak_ptr<QXLevelIndicatorView> TZ1PluginViewController::*led;  // null: none lit
    };
    // Creates an LED and stores it through the member pointer. The outlet is a weak reference and
    // the LED joins no view tree, so the caller must hold on to the returned pointer or the outlet
    // would be empty at once.
    auto makeLed = [&](std::weak_ptr<QXLevelIndicatorView> TZ1PluginViewController::*m) {
        auto l = std::make_shared<QXLevelIndicatorView>(Rect{0, 0, 10, 10});
        l->setMaxValue(1);
        (*editor).*m = l;
        return l;
    };
    std::vector<std::shared_ptr<QXLevelIndicatorView>> keep;
    for (auto m : {&TZ1PluginViewController::noteGenLED, &TZ1PluginViewController::triggerDividerLED,
                   &TZ1PluginViewController::chanceLED, &TZ1PluginViewController::logicLED,
                   &TZ1PluginViewController::sampleAndHoldLED, &TZ1PluginViewController::midiOutLED,
                   &TZ1PluginViewController::seqGlobalLED, &TZ1PluginViewController::lfoLED})
        keep.push_back(makeLed(m));
    // Whether a state of 0 counts depends on the code. Codes 5 and 6 flash only with state 1 in
    // these rows, while 10 and 11 flash with state 0 as well. Codes 2 and 12 light none of the
    // LEDs.
    const Case cases[] = {
        {3, 1, &TZ1PluginViewController::noteGenLED},        {5, 0, nullptr},
        {5, 1, &TZ1PluginViewController::triggerDividerLED}, {6, 0, nullptr},
        {6, 1, &TZ1PluginViewController::chanceLED},         {10, 0, &TZ1PluginViewController::logicLED},
        {11, 0, &TZ1PluginViewController::sampleAndHoldLED}, {2, 1, nullptr},
        {12, 1, nullptr},                                    {7, 1, &TZ1PluginViewController::seqGlobalLED},
    };
    for (const Case& c : cases) {
        editor->auModuleStateChanged(c.code, c.state);
        for (const auto& l : keep) {
            // The null check comes first, because a null member pointer must not be applied to the
            // editor. Comparing against every kept LED also shows that an event lights no second
            // one.
            const bool lit = c.led && ((*editor).*c.led).lock() == l;
            EXPECT_EQ(l->value() > 0.0f, lit) << c.code << "/" << c.state;
        }
        // Lets the flash run out, so that a lit LED in the next row can only come from that row's
        // event.
        plat::MainQueue::main().advanceBy(0.2);
    }
    // Two events within a flash give one longer flash.
    auto noteGen = editor->noteGenLED.lock();
    editor->auModuleStateChanged(3, 1);
    // The second event comes 0.06 s after the first, and the LED is checked at 0.12 s, still lit.
    // After another 0.11 s, at 0.23 s in all, it must be dark.
    plat::MainQueue::main().advanceBy(0.06);
    editor->auModuleStateChanged(3, 1);
    plat::MainQueue::main().advanceBy(0.06);
    EXPECT_GT(noteGen->value(), 0.0f);
    plat::MainQueue::main().advanceBy(0.11);  // ended by the next LED frame (1/15 s) at the latest
    EXPECT_FLOAT_EQ(noteGen->value(), 0.0f);
    // A clock tick in a sequencer section also flashes the LFO LED.
    editor->modActiveSection = 1;
    editor->auModuleStateChanged(7, 1);
    EXPECT_GT(editor->lfoLED.lock()->value(), 0.0f);
    // MIDI output without the panel flashes only its LED; with it the panel's indicator too.
    editor->auDidOutputMIDI();
    EXPECT_GT(editor->midiOutLED.lock()->value(), 0.0f);
    auto panel = std::make_shared<TSMIDIOutputSettingsViewController>();
    panel->noteOutputEnabledButton = std::make_shared<QXLEDButton>(Rect{0, 0, 40, 20}, QXButton::Decoded{1, std::nullopt});
    // No nib loads this button, so its wake-up call is made by hand before the panel's indicator
    // is used.
    panel->noteOutputEnabledButton->awakeFromNib();
    editor->midiOutputSettingsViewController = panel;
    editor->auDidOutputMIDI();
    ASSERT_NE(panel->noteOutputEnabledButton->led(), nullptr);
    EXPECT_TRUE(panel->noteOutputEnabledButton->led()->isHighlighted());
}

TEST_F(TZ1PluginViewControllerTestFixture, FactoryCreatesTheUnitOrFillsTheError) {
    std::string error;
    auto unit = editor->createAudioUnitWithComponentDescription(TZ1Unit::kComponentDescription, &error);
    ASSERT_TRUE(std::dynamic_pointer_cast<TZ1Unit>(unit));
    EXPECT_FALSE(editor->isStandalone);
    // The flag is turned back on between the call and the queued task. Only then can the test see
    // that the task clears it a second time.
    editor->isStandalone = true;
    plat::MainQueue::main().runPending();
    EXPECT_FALSE(editor->isStandalone);  // again from the main queue
    // The unit was created by the host's request and not passed to setAudioUnit by the test, yet
    // the same run of the queue has bound it to the editor.
    EXPECT_EQ(std::dynamic_pointer_cast<TZ1Unit>(unit)->midiDelegate(), editor.get());

    plat::ComponentDescription other = TZ1Unit::kComponentDescription;
    other.subtype = plat::fourCharCode("nope");
    // A failed request returns null, fills the text and also leaves the editor without a unit: the
    // one created above is no longer the editor's.
    EXPECT_EQ(editor->createAudioUnitWithComponentDescription(other, &error), nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(editor->audioUnit(), nullptr);
    // Runs what the failed request may have queued while the editor still exists.
    plat::MainQueue::main().runPending();
}

TEST_F(TZ1PluginViewControllerTestFixture, PresetLabelShowsTheNameAsTyped) {
    auto unit = bindUnit();
    struct Case {
        std::optional<std::string> name;
        const char* shown;
    };
    // A name made of bracketed bank, category and title shows only the title, and underscores
    // inside the title stay: [USER]_BS_Bass_2 becomes Bass_2. Names without that form are shown
    // whole, even one that ends in an underscore, and no preset gives an empty label.
    for (const Case& c : {Case{"[FACTORY]_LD_Glass", "Glass"}, Case{"[USER]_BS_Bass_2", "Bass_2"}, Case{"Plain", "Plain"},
                          Case{"ends_", "ends_"}, Case{std::nullopt, ""}}) {
        std::optional<plat::AudioUnitPreset> preset;
        if (c.name) preset = plat::AudioUnitPreset{*c.name, 0};
        editor->audioUnitDidChangePreset(*unit, preset);
        EXPECT_EQ(editor->presetLabel->text(), c.shown);
    }
}

TEST_F(TZ1PluginViewControllerTestFixture, IncomingControlChangesReachTheMapperOrAStepKnob) {
    auto unit = bindUnit();
    auto knob = std::make_shared<QXModernKnob>(Rect{0, 0, 40, 40});
    // A maximum of 13 leaves room for off plus thirteen notes. Address and tag must agree: tag 8
    // is the first step of the second row, and 1015 is the address that row starts with.
    knob->setMaxValue(13);
    knob->setMappingAddress(1015);
    knob->setTag(8);
    editor->sequencerKnobs = {knob};
    // The mapper is one object shared by the whole process. The mapping made here would reach
    // later tests, which is why the last line of this test removes it.
    QXMidiMapper& mapper = QXMidiMapper::sharedObject();
    mapper.setMapping(21, 1015);
    struct Case {
        std::vector<std::uint8_t> bytes;
        double knobValue;  // -1: untouched
    };
    const Case cases[] = {
        {{0xB0, 21, 64}, 64.0f / 127.0f * 13.0},
        {{0xB3, 21, 0}, 0},
        {{0xB0, 21}, -1},          // short
        {{0x90, 21, 64}, -1},      // a note, not a control change
        {{0xB0, 21, 0x80}, -1},    // a data byte that is no data byte
        {{0xB0, 22, 64}, -1},      // unmapped controller
    };
    for (const Case& c : cases) {
        // The marker -1 lies outside the step range, so an ignored message can be told from a
        // value of 0. The lower minimum also shows that only the maximum enters the scaling: data
        // byte 0 gives 0 and not -1.
        knob->setValue(-1, false);
        knob->setMinValue(-1);
        editor->audDidReceiveMIDI(0, 0, static_cast<int>(c.bytes.size()), c.bytes.data());
        plat::MainQueue::main().runPending();
        EXPECT_NEAR(knob->value(), c.knobValue, 1e-5) << int(c.bytes[0]);
    }
    // 64 on address 1015 writes gate on, note 5 into step 0 of the second row; 0 switches it off.
    editor->audDidReceiveMIDI(0, 0, 3, std::vector<std::uint8_t>{0xB0, 21, 64}.data());
    plat::MainQueue::main().runPending();
    const sequencerStep& step = unit->getSequencerState()->rows[1].steps[0];
    // The position of about 6.55 counts as step value 6, and one is taken off for the off
    // position, which leaves note 5.
    EXPECT_EQ(step.note, 5);
    EXPECT_TRUE(step.gate & 1);

    // A control change the mapper takes (here the answer to a learn request) never reaches a knob.
    knob->setValue(2, false);
    // While the mapper waits for an assignment, the next control change answers it and is used up.
    // Data byte 127 would otherwise have turned the knob to 13, so an unchanged 2 shows that the
    // message stopped at the mapper.
    mapper.initiateMappingForParameter(1015);
    editor->audDidReceiveMIDI(0, 0, 3, std::vector<std::uint8_t>{0xB0, 21, 127}.data());
    plat::MainQueue::main().runPending();
    EXPECT_FALSE(mapper.isWaitingForMapping());
    EXPECT_DOUBLE_EQ(knob->value(), 2);
    // Takes controller 21 off the shared mapper again.
    mapper.setMapping(21, QXMidiMapper::kNoParameter);
}

// A knob that records what the preferences pass hands it (the real setter ignores the value).
class TZ1LongPressRecordingKnob : public QXModernKnob {
public:
    using QXModernKnob::QXModernKnob;
    void setSupportsLongPress(bool on) override { received.push_back(on); }
    std::vector<bool> received;
};

TEST_F(TZ1PluginViewControllerTestFixture, PreferencesPassHandsTheLongPressSettingToEveryKnobOnEachChange) {
    ASSERT_TRUE(editor->defaults);
    auto knob = std::make_shared<TZ1LongPressRecordingKnob>(Rect{0, 0, 72, 88});
    // The knob joins the list after the view has loaded. It is still reached, because the
    // preferences pass goes through the controls as they are when it runs.
    editor->controls.push_back(knob);
    // Empties the queue first, so that passes still waiting from view loading do not mix with the
    // changes below.
    plat::MainQueue::main().runPending();
    // Each change of the setting (an unchanged value posts no change) reaches the knob.
    const bool before = editor->defaults->boolForKey(TZ1PluginViewController::kLongPressEnabledKey).value_or(false);
    // Begins with the opposite of the stored value, so both writes are real changes, and ends with
    // the value the suite had before.
    for (bool value : {!before, before}) {
        knob->received.clear();
        editor->defaults->setBool(TZ1PluginViewController::kLongPressEnabledKey, value);
        EXPECT_TRUE(knob->received.empty());  // queued, even on the main thread
        plat::MainQueue::main().runPending();
        ASSERT_FALSE(knob->received.empty());
        EXPECT_EQ(knob->received.back(), value);
    }
}

TEST_F(TZ1PluginViewControllerTestFixture, ScopeFeedKeepsTheFrameLimitVisibilityAndSource) {
    auto unit = bindUnit();
    // The buffers hold 1025 samples so that the row one frame over the limit still describes
    // memory that exists.
    std::vector<float> left(1025, 0.5f), right(1025, 0.5f);
    plat::FixedBufferList<2> stereo;
    stereo[0] = {1, static_cast<std::uint32_t>(left.size() * sizeof(float)), left.data()};
    stereo[1] = {1, static_cast<std::uint32_t>(right.size() * sizeof(float)), right.data()};
    plat::FixedBufferList<2> mono(1);
    mono[0] = stereo[0];
    struct Case {
        int source;
        const plat::BufferList* list;
        int frames;
        bool visible;
        std::size_t queued;
    };
    // A modulation source shows only what the unit gathered over a call it rendered: none here.
    const Case cases[] = {
        {0, &stereo, 1024, true, 1}, {0, &stereo, 1025, true, 0}, {0, &stereo, 512, false, 0},
        {0, &mono, 512, true, 0},    {3, &stereo, 512, true, 0},  {4, &mono, 512, true, 0},
        {7, &stereo, 512, true, 0},
    };
    for (const Case& c : cases) {
        editor->scopeActiveSource = c.source;
        editor->isVisible = c.visible;
        editor->audioUnitDidProcessBuffer(*unit, *c.list, c.frames);
        // A block that arrives may queue the scope's redraw as well: let that run too.
        EXPECT_EQ(plat::MainQueue::main().runPending() > 0, c.queued > 0) << c.source << " " << c.frames;
        plat::MainQueue::main().runPending();
    }
}

// LFO 1 chosen in the scope's list: the ring the scope shows runs on as the sine does through the
// unit's calls of any length, ones events cut into slices, and bursts of calls that come between
// two turns of the main loop (as a device renders the buffers that fell due while it slept).
TEST_F(TZ1PluginViewControllerTestFixture, ScopeShowsLFO1RunningOnWhateverTheHostsCalls) {
    constexpr double kHz = 8.0;
    constexpr double kRate = 44100.0;
    auto unit = bindUnit();
    param(*unit, "lfoFreq")->setValue(static_cast<float>(kHz));
    param(*unit, "lfoShape")->setValue(0);
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    unit_test::BlockHost host(*unit);
    auto& scope = *editor->scope;
    auto& queue = plat::MainQueue::main();
    // The output still on its way when LFO 1 is chosen does not reach LFO 1's ring.
    editor->scopeSourceTableViewDidSelectSource(0);
    ASSERT_EQ(host.render(256), plat::AudioError::NoError);
    // Choosing LFO 1 while a block of output is still queued is the case at hand. The queue runs
    // only afterwards, and a head of 0 shows that the late block was not written into the new
    // ring.
    editor->scopeSourceTableViewDidSelectSource(3);
    queue.runPending();
    ASSERT_EQ(scope.bufferLen(), 20000);
    EXPECT_EQ(scope.bufferHead(), 0);
    const std::uint32_t blocks[] = {13, 64, 256, 512, 1024, 4096, 700, 333, 2047};
    plat::RenderEventListBuilder events;
    int calls = 0;
    // Four times the ring length is 80000 frames, so the ring has been overwritten several times
    // and nothing from the start remains in it.
    while (host.sampleTime < 4.0 * scope.bufferLen()) {
        const std::uint32_t frames = blocks[static_cast<std::size_t>(calls) % std::size(blocks)];
        // Events a third of the way into the call make the unit render it in slices. The control
        // change lies one frame after the note off, which leaves a slice of a single frame between
        // them.
        const auto at = static_cast<plat::EventSampleTime>(host.sampleTime) + frames / 3;
        events.clear();
        if (calls % 4 == 1) events.noteOn(0, 60, 100, at);
        if (calls % 4 == 3) events.noteOff(0, 60, 0, at).controlChange(0, 1, calls % 128, at + 1);
        ASSERT_EQ(host.render(frames, events.head()), plat::AudioError::NoError);
        // The queue runs only after every fifth call, so several blocks wait in between, up to
        // 1024 + 4096 + 700 + 333 + 2047 = 8200 frames. The second run takes the redraw that the
        // first may have queued.
        if (++calls % 5 == 0) {
            queue.runPending();
            queue.runPending();
        }
    }
    const std::vector<double>& ring = scope.samples();
    const auto len = ring.size();
    const auto head = static_cast<std::size_t>(scope.publishedHead());
    std::vector<float> shown(len);
    // The ring is unrolled from its published head, which puts the samples in order of time.
    // Without this the seam between newest and oldest sample would look like a jump in the wave.
    for (std::size_t i = 0; i < len; ++i) shown[i] = static_cast<float>(ring[(head + i) % len]);
    const float level = testing_signal::peak(shown);
    // Guards the next check: a silent ring has no steep steps at all and would pass it.
    ASSERT_GT(level, 0.1f);
    float steepest = 0.0f;
    for (std::size_t i = 1; i < len; ++i) steepest = std::max(steepest, std::fabs(shown[i] - shown[i - 1]));
    // A sine of this level changes by at most 2 * pi * 8 / 44100, about 0.00114 of the level, from
    // one sample to the next. The limit allows one and a half times that. A block lost, doubled or
    // out of order would leave a far larger step somewhere in the ring.
    EXPECT_LE(steepest, 1.5 * 2.0 * M_PI * kHz / kRate * level);
    // The ring covers 20000 / 44100, about 0.45 s, or some three and a half cycles. The frequency
    // may be off by 5 percent, which is 0.4 Hz.
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(shown, kRate), kHz, 0.05 * kHz);
}

TEST_F(TZ1PluginViewControllerTestFixture, ScopeFeedLeavesOutSilenceTheScopeShowsWholeAndPassesSoundAtOnce) {
    auto unit = bindUnit();
    editor->scopeSourceTableViewDidSelectSource(0);
    editor->isVisible = true;
    auto& queue = plat::MainQueue::main();
    std::vector<float> sound(256, 0.5f), silence(256, 0.0f);
    // Whether the block went to the main queue; what it queued in turn (a lap's redraw) runs too.
    auto feed = [&](std::vector<float>& samples) {
        plat::FixedBufferList<2> stereo;
        for (int c = 0; c < 2; ++c) stereo[c] = {1, static_cast<std::uint32_t>(samples.size() * sizeof(float)), samples.data()};
        editor->audioUnitDidProcessBuffer(*unit, stereo, static_cast<int>(samples.size()));
        const bool queued = queue.runPending() > 0;
        queue.runPending();
        return queued;
    };
    auto& scope = *editor->scope;
    // Source 0 has a ring of 2048 samples, so 8 blocks of 256 fill it once.
    const int ringBlocks = scope.bufferLen() / 256;
    // The second round shows that sound resets the count of silent blocks: the same number of
    // zeros has to go out again.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(feed(sound)) << round;
        // Zeros go out until the scope has shown a ring of nothing else; after that they would
        // change nothing shown.
        int queued = 0;
        for (int i = 0; i < 4 * ringBlocks; ++i) queued += feed(silence) ? 1 : 0;
        // Of the 32 silent blocks the first 16 go out, two rings' worth, and the other 16 are held
        // back. The check below confirms that the ring holds nothing but zeros by then.
        EXPECT_EQ(queued, 2 * ringBlocks) << round;
        const auto& shown = scope.samples();
        EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](double v) { return v == 0.0; })) << round;
    }
    // Sound after a long silence goes out at once and shows.
    EXPECT_TRUE(feed(sound));
    // Starts at 1 because the line above has already fed one block. Together they make 16 blocks
    // and replace every zero in the ring.
    for (int i = 1; i < 2 * ringBlocks; ++i) feed(sound);
    const auto& shown = scope.samples();
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](double v) { return v == 0.5; }));
}

// --- Step knobs ---------------------------------------------------------------------------------------

TEST(TZ1PluginViewControllerStepNamesTest, NamesStartAtTheClampedRoot) {
    struct Case {
        double root;
        const char* first;
        const char* last;
    };
    // Sharps, whatever SEQ ROOT's own spelling.
    for (const Case& c : {Case{0, "C", "C"}, Case{11, "B", "B"}, Case{2.9, "D", "D"}, Case{40, "B", "B"}, Case{-3, "C", "C"},
                          Case{std::nan(""), "C", "C"}, Case{1, "C#", "C#"}}) {
        const auto names = TZ1PluginViewController::stepNames(c.root);
        ASSERT_EQ(names.size(), 14u);
        EXPECT_EQ(names[0], "OFF");
        EXPECT_EQ(names[1], c.first) << c.root;
        EXPECT_EQ(names[13], c.last) << c.root;
    }
    EXPECT_EQ(TZ1PluginViewController::stepNames(0)[2], "C#");
    // Entry i is the note i - 1 semitones above the root. Entry 11 above C is therefore semitone
    // 10, A sharp.
    EXPECT_EQ(TZ1PluginViewController::stepNames(0)[11], "A#");
}

TEST_F(TZ1PluginViewControllerTestFixture, StepKnobsSetUpRenameAndFollowTheSequencerPerTrack) {
    auto row1 = std::make_shared<plat::StackView>(Rect{0, 0, 400, 40});
    auto row2 = std::make_shared<plat::StackView>(Rect{0, 0, 400, 40});
    for (auto* stack : {row1.get(), row2.get()})
        for (int i = 0; i < 8; ++i) {
            auto k = std::make_shared<QXModernKnob>(Rect{0, 0, 40, 40});
            k->setHasLED(true);
            stack->addArrangedSubview(k);
            editor->sequencerKnobs.push_back(k);
        }
    // Stacks and knobs are in place before a unit is bound, because the binding gives the step
    // knobs their tags, labels and addresses.
    editor->seq1Stack = row1;
    editor->seq2Stack = row2;
    auto unit = bindUnit();
    auto& knobs = editor->sequencerKnobs;
    EXPECT_EQ(knobs[0]->tag(), 0);
    EXPECT_EQ(knobs[0]->mappingAddress(), 1000);
    EXPECT_EQ(knobs[8]->tag(), 8);
    // The tag runs on across the rows, while the label starts again at 1 in the second row. The
    // addresses of that row begin at 1015, so its last knob has 1015 + 7 = 1022.
    EXPECT_EQ(knobs[8]->label(), "1");
    EXPECT_EQ(knobs[8]->mappingAddress(), 1015);
    EXPECT_EQ(knobs[15]->mappingAddress(), 1022);
    EXPECT_EQ(knobs[3]->displayValues()[1], "C");

    // A root change renames through the observer; the stored steps stay.
    param(*unit, "seqRange")->setValue(2);
    plat::MainQueue::main().runPending();
    EXPECT_EQ(knobs[3]->displayValues()[1], "D");

    unit->setSequencerGate(0, 4, 1, 0);
    unit->setSequencerGate(1, 0, 2, 0);
    struct Case {
        int track;
        double step1, step2;
    };
    // A knob shows the stored note, plus one where the active track's gate is on. Step 1 holds
    // note 4 and reads 4 or 5; step 2 holds note 0 and reads 1 for track 0 and 0 for the other
    // two.
    for (const Case& c : {Case{0, 4, 1}, Case{1, 5, 0}, Case{2, 4, 0}}) {
        editor->seqActiveTrack = c.track;
        editor->_updateSequencer();
        EXPECT_DOUBLE_EQ(knobs[1]->value(), c.step1) << c.track;
        EXPECT_DOUBLE_EQ(knobs[2]->value(), c.step2) << c.track;
    }
    // A held knob is left alone; the active step is highlighted.
    knobs[1]->setIsTracking(true);
    // The 9 differs from the 4 that the refresh would write for this track, so it shows that a
    // knob in the user's hand is skipped.
    knobs[1]->setValue(9, false);
    editor->_updateSequencer();
    EXPECT_DOUBLE_EQ(knobs[1]->value(), 9);
    EXPECT_TRUE(knobs[0]->isHighlighted());
    EXPECT_FALSE(knobs[1]->isHighlighted());
    // Fewer knobs than steps: only the knobs that exist are visited.
    editor->seq2Stack.reset();
    editor->_updateSequencer();
}

// --- Render thread and host requests -------------------------------------------------------------------

TEST_F(TZ1PluginViewControllerTestFixture, RenderThreadCallbacksAllocateNothing) {
    auto unit = bindUnit();
    std::vector<float> left(512, 0.25f), right(512, 0.25f);
    plat::FixedBufferList<2> stereo;
    stereo[0] = {1, static_cast<std::uint32_t>(left.size() * sizeof(float)), left.data()};
    stereo[1] = {1, static_cast<std::uint32_t>(right.size() * sizeof(float)), right.data()};
    const std::uint8_t cc[3] = {0xB0, 21, 64};
    // The scope sits inside the loop, after the source has been set, and so counts only the two
    // callbacks. They stand for calls on the render thread, where an allocation could block the
    // audio.
    for (int source : {0, 1, 3}) {
        editor->scopeActiveSource = source;
        testing_alloc::AllocationScope scope;
        editor->audioUnitDidProcessBuffer(*unit, stereo, 512);
        editor->audDidReceiveMIDI(0, 0, 3, cc);
        EXPECT_EQ(scope.count(), 0u) << source;
    }
    plat::MainQueue::main().runPending();
    // Through the unit's render: the gathered modulation sources, a long call in pieces.
    ASSERT_EQ(unit->allocateRenderResources(), plat::AudioError::NoError);
    unit_test::BlockHost host(*unit);
    for (int source : {0, 1, 3}) {
        editor->scopeSourceTableViewDidSelectSource(source);
        host.render(256);  // reports and the request out of the way
        plat::MainQueue::main().runPending();
        {
            testing_alloc::AllocationScope scope;
            // The output is shown only up to 1024 frames a call, so source 0 stays at that limit.
            // The other sources take a call of 4096.
            host.render(source == 0 ? 1024 : 4096);
            EXPECT_EQ(scope.count(), 0u) << source;
        }
        // Something must have been queued, otherwise a count of 0 would only mean that the
        // callbacks had done nothing.
        EXPECT_GT(plat::MainQueue::main().runPending(), 0u) << source;
        plat::MainQueue::main().runPending();
    }
}

TEST_F(TZ1PluginViewControllerTestFixture, ExtensionControllerHandsTheHostsRequestToTheEditor) {
    // Replaces the stub editors of the other test file with the real one, for the desktop
    // storyboard only. That is the one in use, since SetUp has set the desktop flag.
    plat::Storyboard::registerScene(QXInitialAUViewController::kDesktopStoryboard,
                                    {"editor", [](const plat::Storyboard&) { return makeEditor(); }, {}});
    plat::Storyboard::setInitialScene(QXInitialAUViewController::kDesktopStoryboard, "editor");
    auto host = std::make_shared<QXInitialAUViewController>();
    host->loadViewIfNeeded();
    std::string error;
    auto unit = std::dynamic_pointer_cast<TZ1Unit>(host->createAudioUnitWithComponentDescription(TZ1Unit::kComponentDescription, &error));
    ASSERT_TRUE(unit);
    // The delegate is connected by the queued binding, so the queue has to run before it is
    // checked.
    plat::MainQueue::main().runPending();
    auto made = std::dynamic_pointer_cast<TZ1PluginViewController>(host->pluginViewController);
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->isStandalone);
    EXPECT_EQ(unit->midiDelegate(), made.get());
    host.reset();
    // Both owners are released here, so the editor goes while its unit still exists. The scene is
    // removed by the test itself, because this fixture's TearDown does not touch the storyboards.
    made.reset();
    plat::Storyboard::removeAll();
}

TEST_F(TZ1PluginViewControllerTestFixture, ARunningSequencerMovesTheHighlightAlongTheStepKnobs) {
    auto row1 = std::make_shared<plat::StackView>(Rect{0, 0, 400, 40});
    for (int i = 0; i < 8; ++i) {
        auto k = std::make_shared<QXModernKnob>(Rect{0, 0, 40, 40});
        k->setHasLED(true);
        row1->addArrangedSubview(k);
        editor->sequencerKnobs.push_back(k);
    }
    editor->seq1Stack = row1;
    auto unit = bindUnit();
    param(*unit, "seqEnabled")->setValue(1);
    // Switches on all eight steps of the first row with note 0.
    for (int s = 0; s < 8; ++s) unit->setSequencerGate(1, 0, s, 0);
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.setTempo(120);
    host.scheduleMIDI(0, {0x90, 57, 110});
    // Every clock tick the unit reports refreshes the knobs; the highlight moves with the steps.
    std::set<std::size_t> highlighted;
    // 60 rounds of 1024 frames are about 1.4 s at 44.1 kHz, not quite three beats at 120 BPM. The
    // queue runs in each round, so the highlight is sampled often enough to see the steps one by
    // one.
    for (int block = 0; block < 60; ++block) {
        host.renderFrames(1024, 512);
        plat::MainQueue::main().runPending();
        for (std::size_t i = 0; i < editor->sequencerKnobs.size(); ++i)
            if (editor->sequencerKnobs[i]->isHighlighted()) highlighted.insert(i);
    }
    EXPECT_GE(highlighted.size(), 3u);
}

TEST_F(TZ1PluginViewControllerTestFixture, AnEnvelopeRetriggeredByTheLFOFlashesItsSourceButtonLED) {
    std::vector<std::shared_ptr<QXButton>> sources;
    for (int i = 0; i < 7; ++i) {
        auto b = std::make_shared<QXLEDButton>(Rect{0, 0, 40, 20}, QXButton::Decoded{1, std::nullopt});
        b->setTag(i);
        b->awakeFromNib();
        editor->view().addSubview(b);
        sources.push_back(b);
    }
    // The plain buttons of the scene are replaced before the binding, so that the refresh and the
    // flashes find buttons with LEDs.
    editor->env1SourceButtons = sources;
    auto unit = bindUnit();
    param(*unit, "osc1EnvTriggerSource")->setValue(4);  // LFO
    param(*unit, "lfoFreq")->setValue(8);
    plat::MainQueue::main().runPending();
    auto* key = dynamic_cast<QXLEDButton*>(sources[4].get());
    ASSERT_TRUE(key->isSelected());
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.scheduleMIDI(0, {0x90, 57, 110});
    int flashes = 0;
    // 40 blocks of 2048 frames are about 1.9 s of sound, in which an LFO at 8 Hz completes some 14
    // cycles. Two flashes are a modest demand that still rules out the single one from the note
    // itself.
    for (int block = 0; block < 40; ++block) {
        host.renderFrames(2048, 512);
        plat::MainQueue::main().runPending();
        if (key->led()->isHighlighted()) ++flashes;
        // This moves only the virtual clock of the main queue; the sound goes on from where the
        // last block ended.
        plat::MainQueue::main().advanceBy(0.2);  // each flash ends before the next block
    }
    EXPECT_GE(flashes, 2);
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (i != 4) {
            EXPECT_FALSE(dynamic_cast<QXLEDButton*>(sources[i].get())->led()->isHighlighted());
        }
}

TEST_F(TZ1PluginViewControllerTestFixture, TurningAStepKnobChangesThePitchTheSequencerPlays) {
    // The note generator plays row 1's step on every clock tick; with one step in the row,
    // that step alone sets the pitch.
    auto knob = std::make_shared<QXModernKnob>(Rect{0, 0, 40, 40});
    // Position 13, an octave above position 1, has to fit into the knob's range.
    knob->setMaxValue(25);
    knob->setTag(0);
    editor->view().addSubview(knob);
    editor->sequencerKnobs = {knob};
    auto unit = bindUnit();
    for (const auto& [id, value] : std::vector<std::pair<const char*, float>>{
             {"seqEnabled", 1}, {"seqALastStep", 0}, {"midiGenEnabled", 1}, {"midiGenSource", 1},
             {"midiGenTriggerSource", 0}, {"oscWave", 0}, {"osc2Level", 0}})
        param(*unit, id)->setValue(value);
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.setTempo(120);
    std::vector<float> left;
    auto keep = [&left](const plat::BufferList& out, plat::FrameCount n, plat::EventSampleTime) {
        left.insert(left.end(), out.samples(0), out.samples(0) + n);
    };
    auto pitchAfterTurningTo = [&](double value) {
        // The step is written by calling the knob's action by hand, after the position has been
        // set, because the action reads the knob.
        knob->setValue(value);
        editor->setSequencerStepValue(knob.get());
        host.renderFrames(44100, 512);  // the new step plays from the next tick on
        // The second of sound rendered before this is thrown away, as it may still contain the old
        // pitch. The 8192 frames kept after it hold about 12 cycles of the lower note.
        left.clear();
        host.renderFrames(8192, 512, keep);
        EXPECT_TRUE(testing_signal::allFinite(left));
        return testing_signal::peakFrequency(left, 44100.0, 40.0, 2000.0);
    };
    const double low = pitchAfterTurningTo(1);    // gate on, note 0
    const double high = pitchAfterTurningTo(13);  // gate on, an octave up
    EXPECT_NEAR(low, 65.41, 1.5);  // note 0 plays C2
    // Position 13 stands for note 12. Twelve semitones double the frequency, whatever the absolute
    // tuning.
    EXPECT_NEAR(high / low, 2.0, 0.06) << low << " Hz then " << high << " Hz";
    EXPECT_EQ(unit->getSequencerState()->rows[0].steps[0].note, 12);
}

TEST_F(TZ1PluginViewControllerTestFixture, ALoopingEnvelopeFlashesItsLEDOnEveryCycle) {
    auto led = std::make_shared<QXLevelIndicatorView>(Rect{0, 0, 10, 10});
    editor->env1LED = led;
    editor->isVisible = true;
    auto unit = bindUnit();
    // With the loop on and a sustain of 0 the envelope falls all the way and starts again while
    // the note is held, instead of resting at a level.
    for (const auto& [id, value] : std::vector<std::pair<const char*, float>>{
             {"osc1EnvLoop", 1}, {"osc1EnvSustain", 0}, {"osc1EnvAttack", 0.01f}, {"osc1EnvDecay", 0.01f}})
        param(*unit, id)->setValue(value);
    plat::OfflineHost host(unit);
    ASSERT_EQ(host.prepare(), plat::AudioError::NoError);
    host.scheduleMIDI(0, {0x90, 57, 110});
    // One display frame per block: the LED follows the envelope up and down again and again.
    int rises = 0;
    bool low = true;
    for (int block = 0; block < 350; ++block) {
        host.renderFrames(256, 256);
        // The frame is called by hand after each block, about every 6 ms of sound, so it does not
        // depend on the display link's slower rate.
        editor->update();
        const float v = led->value();
        if (low && v > 0.6f) {
            ++rises;
            low = false;
        } else if (!low && v < 0.2f) {
            low = true;
        }
    }
    EXPECT_GE(rises, 8);
}

TEST_F(TZ1PluginViewControllerTestFixture, BindingFillsTheRoutingMapTheXRayPassReads) {
    ASSERT_EQ(editor->parameterIDtoModDestMap, nullptr);
    auto drive = std::make_shared<QXModernKnob>(Rect{0, 0, 72, 88});
    // The knob carries an identifier that has a modulation destination and is in the controls
    // before the unit is bound, since the map is filled by the binding and is null until then.
    drive->setParameterIdentifier("outputDistortion");
    editor->view().addSubview(drive);
    editor->controls.push_back(drive);
    bindUnit();
    ASSERT_NE(editor->parameterIDtoModDestMap, nullptr);
    const auto& map = *editor->parameterIDtoModDestMap;
    ASSERT_TRUE(map.contains("outputDistortion"));
    EXPECT_GT(map.at("outputDistortion"), 0);
    // This identifier belongs to a knob of the scene too, so being in the controls is not enough
    // for an entry. Readers of the map have to expect a missing key.
    EXPECT_FALSE(map.contains("quantizerScale"));  // no modulation destination
}

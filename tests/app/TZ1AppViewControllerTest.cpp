// Start-up of the application: the editor embedded by idiom, the unit registered and hosted on
// the manual device, the keyboard's product defaults, the desktop form's fixed window, and the
// sound of a touch on the on-screen keyboard.
#include "tests/app/AppTestHarness.h"

#include "app/AppDelegate.h"
#include "app/QXLaunchViewController.h"
#include "app/QXBatteryIndicatorView.h"
#include "audiounit/QXAudioUnit.h"
#include "audiounit/TZ1Unit.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/AlertController.h"
#include "tests/support/SignalAnalysis.h"
#include "ui/controls/QXButton.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/editor/QXInitialAUViewController.h"
#include "ui/keyboard/QXKeyboardKey.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

namespace {

// Stand-in editors: a plain controller under each storyboard name, recording which was used.
void tz1RegisterEditorStandIns() {
    for (const char* name : {TZ1AppViewController::kStandaloneEditorStoryboard, TZ1AppViewController::kInitialEditorStoryboard}) {
        // The name is copied into a string that the scene's maker captures by value, because the
        // maker runs later, after this loop has ended.
        const std::string title = name;
        plat::Storyboard::registerScene(name, {"editor", [title](const plat::Storyboard&) {
                                                   auto c = std::make_shared<plat::ViewController>();
                                                   c->setTitle(title);
                                                   return c;
                                               }, {}});
        plat::Storyboard::setInitialScene(name, "editor");
    }
}

// Shared set-up for the start-up tests. TearDown runs before the harness member is destroyed, so
// the scenes a test registered are gone from the shared registry before the next test, even when
// an ASSERT ended this one early.
class TZ1AppStartup : public ::testing::Test {
protected:
    void TearDown() override { plat::Storyboard::removeAll(); }
    app_test::AppHarness app;
};

TEST_F(TZ1AppStartup, DesktopFormStartsTheEngineAndGivesTheKeyboardItsDefaults) {
    std::optional<plat::Size> restricted;
    // The handler is in place before start, so a size sent during start-up is caught. The optional
    // stays empty if none is sent, which the later ASSERT tells apart from a wrong size.
    TZ1AppViewController::setWindowSizeRestrictionHandler([&](plat::Size s) { restricted = s; });
    TZ1AppViewController& screen = app.start();

    // Compares addresses: the screen must use the very engine the harness holds, since the checks
    // below look at the harness's pointer.
    ASSERT_EQ(screen.audioEngine.get(), app.engine);
    EXPECT_TRUE(app.engine->isRunning());
    ASSERT_TRUE(app.engine->auUnit());
    const auto registered = app.registry->find(TZ1Unit::kComponentDescription);
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->name, TZ1Unit::kComponentName);
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    EXPECT_TRUE(static_cast<bool>(kb->midiBlock));
    EXPECT_EQ(kb->midiOutputMode, 1);
    EXPECT_EQ(kb->layout(), 1);
    EXPECT_EQ(kb->octaveRange(), 5);
    EXPECT_EQ(screen.keyboardContainerHeight(), TZ1AppViewController::kDesktopKeyboardHeight);
    ASSERT_TRUE(restricted);
    EXPECT_EQ(restricted->width, 1100);
    EXPECT_EQ(restricted->height, 900);
    EXPECT_TRUE(screen.batteryIndicatorView()->isHidden());
    EXPECT_EQ(screen.view().contentScaleFactor(), TZ1AppViewController::kDesktopRootContentScale);
    // Playback starts once the engine runs.
    EXPECT_TRUE(screen.button("playButton")->isSelected());
    EXPECT_NE(app.engine->transportState(), 0u);
    EXPECT_TRUE(QXDevice::current().isIdleTimerDisabled());
    EXPECT_TRUE(screen.linkSettings != nullptr);
}

// No editor scene is registered here, so the embedding finds nothing. The engine must run all the
// same, and the failure must be reported by storyboard name.
TEST_F(TZ1AppStartup, MissingEditorLeavesTheAreaEmptyAndStartUpGoesOn) {
    // Discards lines collected earlier, so the second take holds only what this start reported.
    foundation_test::takeDiagnostics();
    TZ1AppViewController& screen = app.start();
    EXPECT_EQ(screen.pluginViewController, nullptr);
    EXPECT_TRUE(screen.auContainerView()->subviews().empty());
    EXPECT_TRUE(app.engine->isRunning());
    const auto lines = foundation_test::takeDiagnostics();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("No editor scene \"MainInterface_standalone\"") != std::string::npos;
    }));
}

TEST_F(TZ1AppStartup, EditorStoryboardAndKeyboardHeightFollowIdiomAndForm) {
    tz1RegisterEditorStandIns();
    // The idiom picks the storyboard: pad takes the standalone editor even in the desktop form,
    // while mac and phone take the initial one. The desktop height is 125 under both idioms. In
    // the mobile form width matters too: a pad gives 170 at 1100 points but 110 at 500, and a
    // phone 80 and 75.
    const struct {
        bool catalyst;
        plat::InterfaceIdiom idiom;
        double width;
        const char* storyboard;
        double keyboardHeight;
    } cases[] = {
        {true, plat::InterfaceIdiom::pad, 1100, "MainInterface_standalone", 125},
        {true, plat::InterfaceIdiom::mac, 1100, "InitialInterface", 125},
        {false, plat::InterfaceIdiom::pad, 1100, "MainInterface_standalone", 170},
        {false, plat::InterfaceIdiom::pad, 500, "MainInterface_standalone", 110},
        {false, plat::InterfaceIdiom::phone, 1100, "InitialInterface", 80},
        {false, plat::InterfaceIdiom::phone, 500, "InitialInterface", 75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.storyboard) + (c.catalyst ? " desktop" : " mobile") + " " + std::to_string(c.width));
        // Form and idiom are set before start, because start-up reads them to choose the editor
        // and the keyboard height.
        plat::ProcessInfo::setMacCatalystApp(c.catalyst);
        plat::TraitCollection::setDeviceIdiom(c.idiom);
        TZ1AppViewController& screen = app.start({c.width, 900});
        ASSERT_NE(screen.pluginViewController, nullptr);
        EXPECT_EQ(screen.pluginViewController->title(), c.storyboard);
        // Embedding has two halves, and both are checked: the controller is a child of the main
        // screen, and its view sits in the editor area.
        EXPECT_EQ(screen.pluginViewController->parent(), &screen);
        EXPECT_EQ(screen.pluginViewController->view().superview(), screen.auContainerView());
        EXPECT_EQ(screen.keyboardContainerHeight(), c.keyboardHeight);
        EXPECT_EQ(screen.batteryIndicatorView()->isHidden(), c.catalyst);
        // The restriction exists in the desktop form and is absent in the mobile one, so the flag
        // itself is the expected value.
        EXPECT_EQ(screen.windowSizeRestriction().has_value(), c.catalyst);
    }
}

TEST_F(TZ1AppStartup, PadKeyboardAreaFollowsTheScreenWidthWhenAsked) {
    plat::ProcessInfo::setMacCatalystApp(false);
    const struct {
        double width;
        double height;
    } cases[] = {{1366, 325}, {1180, 270}, {1024, 200}};
    for (const auto& c : cases) {
        // Start comes first because the screen built by hand below is placed in the harness's
        // window.
        app.start({c.width, 900});
        QXAppViewController screen;  // a main screen of its own, loaded with the flag set
        screen.adjustsKeyboardHeightToDeviceType = true;
        auto view = std::make_shared<plat::View>(plat::Rect{0, 0, c.width, 900});
        // The view gets its width and its place in the window before viewDidLoad is called by
        // hand, because the keyboard height is worked out from the width: 1366 points give 325,
        // 1180 give 270 and 1024 give 200.
        screen.setView(view);
        app.window->window().addSubview(view);
        screen.viewDidLoad();
        EXPECT_EQ(screen.keyboardContainerHeight(), c.height) << c.width;
        // Takes the view out again, so the next width doesn't start with this one still in the
        // window.
        view->removeFromSuperview();
    }
}

TEST_F(TZ1AppStartup, TouchOnTheKeyboardSoundsAtTheKeysPitch) {
    TZ1AppViewController& screen = app.start();
    QXKeyboardView* kb = screen.keyboardView();
    ASSERT_NE(kb, nullptr);
    app.play(0.05);
    app.window->advance(2.5);  // the launch screen has faded out
    const auto keys = kb->keys();
    ASSERT_FALSE(keys.empty());
    // Takes the key in the middle of the list; the list was checked for being empty, so the index
    // is in range.
    QXKeyboardKey* key = keys[keys.size() / 2].get();
    const int note = key->note;
    // Converting to a null view gives window coordinates, which is what the simulated touch takes.
    // The key's centre keeps the touch clear of its neighbours' edges.
    const plat::Point centre = key->convertPoint({key->bounds().size.width / 2, key->bounds().size.height / 2}, nullptr);
    app.window->touchDown(1, centre);
    // The touch stays down while this is rendered and is lifted only after the measurements, so
    // the release is not part of the sound measured.
    const std::vector<float> held = app.play(0.6);
    ASSERT_TRUE(testing_signal::allFinite(held));
    // Drops the first 8820 samples, 0.2 s at 44100 Hz, so the onset of the note doesn't disturb
    // the level or the count of zero crossings.
    const std::vector<float> steady(held.begin() + 8820, held.end());
    EXPECT_GT(testing_signal::rms(steady), 0.01);
    // Equal temperament with note 69 at 440 Hz: note 60 gives 440 * 2^(-9/12), about 261.6 Hz. The
    // tolerance of 1 % is well below a semitone, which is about 5.9 %, so a neighbouring note
    // would fail.
    const double expected = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    EXPECT_NEAR(testing_signal::zeroCrossingFrequency(steady, 44100.0), expected, expected * 0.01) << "note " << note;
    app.window->touchUp(1, centre);
}

TEST_F(TZ1AppStartup, LastPresetComesBackAtTheNextStart) {
    TZ1AppViewController& first = app.start();
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit);
    const auto presets = unit->factoryPresets();
    ASSERT_GE(presets.size(), 2u);
    // Takes the second preset, so a start that merely picks the first in the list would not pass.
    // The size check above keeps the index valid.
    const std::string chosen = presets[1].name;
    unit->setCurrentPresetWithName(chosen);
    // Moves the main queue's clock on by a second, so that delayed work left by the preset change
    // has run before the stored name is read.
    plat::MainQueue::main().advanceBy(1.0);
    (void)first;

    ASSERT_EQ(plat::UserDefaults::suite(AppDelegate::groupIdentifier())->stringForKey("lastPreset"), chosen);
    app.start();
    // The unit is fetched again from the engine after the second start, so the check is on the
    // unit now hosted and not on the pointer held from the first.
    auto again = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->currentPreset());
    EXPECT_EQ(again->currentPreset()->name, chosen);
}

TEST_F(TZ1AppStartup, PresetFileHandedToTheApplicationIsImportedAndLoads) {
    app.start();
    auto unit = std::dynamic_pointer_cast<QXAudioUnit>(app.engine->auUnit());
    ASSERT_TRUE(unit);
    plat::Parameter* octave = unit->parameterTree()->parameterForKeyPath("tessaryn.osc1Octave");
    ASSERT_NE(octave, nullptr);
    const float original = octave->value();
    // Picks an end of the parameter's range that differs from the present value: the minimum if it
    // stands at the maximum, otherwise the maximum. With equal values the final check would prove
    // nothing.
    const float stored = original == octave->maxValue() ? octave->minValue() : octave->maxValue();
    octave->setValue(stored);
    const plat::PlistDictionary state = unit->fullState();
    // The state was taken with the changed value. Putting the original back means that only
    // loading the preset can bring the changed value in again.
    octave->setValue(original);
    // The file lies inside the test's own home, and its name without the extension is the preset
    // name looked for below.
    const std::string path = app.home.path() + "/Downloads/[USER]_LD_Imported Lead.aupreset";
    std::filesystem::create_directories(app.home.path() + "/Downloads");
    ASSERT_TRUE(plat::PropertyList::writeFile(path, plat::PlistValue(state)).ok());

    AppDelegate delegate;
    ASSERT_TRUE(delegate.applicationOpenURL(plat::fileURLString(path)));
    // The main screen tells the user; the unit lists the new preset and loads it.
    EXPECT_NE(dynamic_cast<plat::AlertController*>(app.root->presentedViewController()), nullptr);
    const auto presets = unit->factoryPresets();
    EXPECT_TRUE(std::any_of(presets.begin(), presets.end(),
                            [](const plat::AudioUnitPreset& p) { return p.name == "[USER]_LD_Imported Lead"; }));
    // Importing only has to make the preset available; it is selected by name here, and the octave
    // must then equal the saved value exactly.
    EXPECT_TRUE(unit->selectPresetWithName("[USER]_LD_Imported Lead").ok());
    EXPECT_EQ(octave->value(), stored);
}

}  // namespace

namespace {

TEST(AppMainSceneEditors, StandaloneStoryboardTakesTheDesktopEditorWithItsSegues) {
    plat::SceneDefinition editor;
    editor.identifier = "ProductEditor";
    editor.make = [](const plat::Storyboard&) {
        auto c = std::make_shared<plat::ViewController>();
        c->setTitle("product editor");
        return c;
    };
    // An embed segue with a destination and an anchor outlet, so the test can see whether the copy
    // keeps the details of the original.
    plat::SegueDefinition embed;
    embed.identifier = "embedSettings";
    embed.kind = plat::SegueKind::embed;
    embed.destination = "settings";
    embed.anchorOutlet = "settingsContainer";
    editor.segues = {embed};
    plat::Storyboard::registerScene("MainInterface_mac", editor);
    plat::Storyboard::setInitialScene("MainInterface_mac", "ProductEditor");

    // Only the desktop storyboard has been registered by the test, so the standalone one found
    // next must come from this call.
    AppMainScene::registerEditorStoryboards();
    const auto standalone = plat::Storyboard::named("MainInterface_standalone");
    const auto made = standalone->instantiateInitialViewController();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->title(), "product editor");
    // The segue is found under the same scene and segue identifiers, but the copy names
    // MainInterface_mac as its destination storyboard, because "settings" belongs to the
    // storyboard it was copied from.
    const plat::SegueDefinition* copied = standalone->segue("ProductEditor", "embedSettings");
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->destinationStoryboard, "MainInterface_mac");
    EXPECT_EQ(copied->anchorOutlet, "settingsContainer");
    EXPECT_TRUE(plat::Storyboard::named("InitialInterface")->instantiateInitialViewController() != nullptr);

    // A real scene registered under the name is never replaced.
    plat::Storyboard::registerScene("MainInterface_standalone", {"ProductEditor", [](const plat::Storyboard&) {
                                                                     auto c = std::make_shared<plat::ViewController>();
                                                                     c->setTitle("real");
                                                                     return c;
                                                                 }, {}});
    // Registers a second time, now with the "real" scene in place under the same identifier. If
    // this call copied the desktop editor again, the title would go back to "product editor".
    AppMainScene::registerEditorStoryboards();
    EXPECT_EQ(plat::Storyboard::named("MainInterface_standalone")->instantiateInitialViewController()->title(), "real");
    plat::Storyboard::removeAll();
}

}  // namespace

namespace {

TEST(TZ1AppWithEditor, ProductEditorIsEmbeddedAndGetsTheUnit) {
    app_test::AppHarness app;
    // The product scenes are registered before start, because the editor is embedded during
    // start-up.
    AppMainScene::registerProductScenes();
    TZ1AppViewController& screen = app.start();
    auto* editor = dynamic_cast<QXAUViewController*>(screen.pluginViewController.get());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->view().superview(), screen.auContainerView());
    // Runs the work waiting on the main queue before asking the editor for its unit, so a
    // hand-over that was queued has taken place.
    plat::MainQueue::main().runPending();
    // The cast brings the editor's pointer to the engine's type, so the comparison shows that both
    // hold the same unit, not merely equal ones.
    EXPECT_EQ(std::static_pointer_cast<plat::AudioUnitBase>(editor->audioUnit()), app.engine->auUnit());
    plat::Storyboard::removeAll();
}

// The editor is laid out 1280 points wide: a narrower area shows all of it scaled down, filling
// the area, and touches reach it across the whole area.
TEST(TZ1AppWithEditor, WholeEditorFitsTheAreaAndTakesTouchesAcrossIt) {
    const struct {
        plat::InterfaceIdiom idiom;  // mac: the initial editor holds the product editor
        double width;
    } cases[] = {{plat::InterfaceIdiom::mac, 1100}, {plat::InterfaceIdiom::pad, 1100}, {plat::InterfaceIdiom::mac, 1400}};
    app_test::AppHarness app;
    AppMainScene::registerProductScenes();
    plat::ProcessInfo::setMacCatalystApp(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.idiom == plat::InterfaceIdiom::pad ? " pad" : " mac"));
        plat::TraitCollection::setDeviceIdiom(c.idiom);
        TZ1AppViewController& screen = app.start({c.width, 900});
        ASSERT_NE(screen.pluginViewController, nullptr);
        plat::View* area = screen.auContainerView();
        plat::View& editor = screen.pluginViewController->view();
        // Converts the editor's bounds into the area's coordinates, which takes in its scaling. At
        // 1100 points the bounds stay 1280 wide but show as 1100, a scale of about 0.86; at 1400
        // the bounds are 1400 wide and the scale is 1.
        const plat::Rect shown = editor.convertRect(editor.bounds(), area);
        EXPECT_NEAR(shown.x(), 0.0, 1e-6);
        EXPECT_NEAR(shown.y(), 0.0, 1e-6);
        EXPECT_NEAR(shown.width(), area->bounds().width(), 1e-6);
        EXPECT_NEAR(shown.height(), area->bounds().height(), 1e-6);
        EXPECT_NEAR(editor.bounds().width(), std::max(1280.0, c.width), 1e-6);

        // With the pad idiom the embedded controller is the product editor itself. With the mac
        // idiom it is the initial editor, so the view to look for is that of the controller it
        // holds.
        plat::View* product = &editor;
        if (auto* initial = dynamic_cast<QXInitialAUViewController*>(screen.pluginViewController.get())) {
            ASSERT_TRUE(initial->pluginViewController);
            product = &initial->pluginViewController->view();
        }
        // The launch screen may still lie over the editor and would take the hit instead, so its
        // view is removed first.
        if (screen.launchViewController) screen.launchViewController->view().removeFromSuperview();
        const plat::Size a = area->bounds().size;
        // The first point is 4 points in from the far corner, the place that would miss if touches
        // didn't follow the scaling; the second is the centre.
        for (const plat::Point p : {plat::Point{a.width - 4, a.height - 4}, plat::Point{a.width / 2, a.height / 2}}) {
            const plat::Point inWindow = area->convertPoint(p, nullptr);
            // The hit test starts at the window, so it passes through the views a real touch
            // would. A view deep inside the product editor counts, hence the check for a
            // descendant.
            plat::View* hit = app.window->window().hitTest(inWindow, nullptr);
            ASSERT_NE(hit, nullptr);
            EXPECT_TRUE(hit->isDescendantOf(product)) << p.x << "," << p.y;
        }
    }
    plat::Storyboard::removeAll();
}

}  // namespace

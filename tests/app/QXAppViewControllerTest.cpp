// The main screen: its reactions to the engine, the parameter observer, the first-run flows,
// the battery and every control action of its strip.
#include "tests/app/AppTestHarness.h"

#include "app/QXBatteryIndicatorView.h"
#include "app/QXLaunchViewController.h"
#include "audiounit/QXAudioUnit.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TextField.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLevelMeterView.h"
#include "ui/controls/QXTextFader.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Starts the whole application for each test and keeps its main screen. Tests call the screen's
// engine callbacks and control actions directly, then read the result from the views or from the
// engine. Time moves only when a test advances it, so an effect that is queued or animated has to
// be let through before it is checked.
class QXAppScreen : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to come before the start: without a stored version each test begins as a first
        // run, which makes the what's-new sheet due a few seconds later.
        plat::UserDefaults::standard().removeObject(QXAppViewController::kLastVersionWelcomeKey);
        screen = &app.start();
        // The result is dropped on purpose: the call takes away what the start logged, so that
        // later searches see the test's own lines.
        foundation_test::takeDiagnostics();
    }
    void TearDown() override { plat::Storyboard::removeAll(); }
    // Puts the group in front of the identifier, so "midiMode" is looked up as "tessaryn.midiMode"
    // in the tree of the engine's own unit.
    plat::Parameter* parameter(const std::string& identifier) const {
        return app.engine->auUnit()->parameterTree()->parameterForKeyPath("tessaryn." + identifier);
    }
    // Lets through what is waiting on the main queue. Engine callbacks post their view changes
    // there, so a check made before this still sees the old state.
    void settle() { plat::MainQueue::main().runPending(); }

    app_test::AppHarness app;
    TZ1AppViewController* screen = nullptr;
};

// True if a line contains the text anywhere. Each call takes the collected lines, so a second call
// does not find what the first one already went through.
bool qxAppSawLine(const std::string& text) {
    const auto lines = foundation_test::takeDiagnostics();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

TEST_F(QXAppScreen, EngineMessagesReachTheirViews) {
    // The values go in as pairs of left and right: input levels, output levels, input peaks,
    // output peaks. All eight differ, so a swapped channel or a peak taken for a level fails
    // below.
    screen->engineDidUpdateMeters(*app.engine, -6, -7, -1, -2, -3, -4, -0.5f, -0.25f);
    // The meters keep levels as amplitudes.
    const auto amplitude = [](double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); };
    // -6 dB is 10^(-6/20), about 0.501 as an amplitude.
    EXPECT_NEAR(screen->meter("inputLevelMeter")->levelL(), amplitude(-6), 1e-5);
    EXPECT_NEAR(screen->meter("inputLevelMeter")->peakR(), amplitude(-4), 1e-5);
    EXPECT_NEAR(screen->meter("outputLevelMeter")->levelR(), amplitude(-2), 1e-5);
    EXPECT_NEAR(screen->meter("outputLevelMeter")->peakR(), amplitude(-0.25), 1e-5);

    screen->engineDidUpdateTempo(*app.engine, 97);
    EXPECT_EQ(screen->tempoFader()->value(), 97);
    EXPECT_EQ(screen->bpmShown(), 97);

    QXButton* start = screen->button("transportStartButton");
    screen->engineDidStopPlayback(*app.engine);
    EXPECT_TRUE(start->isSelected());  // on the main queue
    settle();
    EXPECT_FALSE(start->isSelected());
    screen->engineDidStartPlayback(*app.engine);
    settle();
    EXPECT_TRUE(start->isSelected());

    screen->engineDidReceiveMIDI(144, 60, 100, 0);
    EXPECT_TRUE(qxAppSawLine("did receive MIDI: 144 60 100"));

    // The engine is changed behind the screen's back; the configuration message then makes the
    // screen read it again. The engine counts volume from 0 to 1 and the knob in percent, so 0.3
    // shows as 30.
    app.engine->setOutputVolume(0.3f);
    screen->engineConfigurationHasChanged();
    settle();
    EXPECT_NEAR(screen->outputVolumeKnob()->value(), 30, 1e-4);
    EXPECT_EQ(screen->outputSelector()->titleForState(plat::ControlState::normal), app.engine->outpuName());

    screen->engineDidFailToStart(*app.engine, "device lost");
    settle();
    auto* alert = dynamic_cast<plat::AlertController*>(screen->presentedViewController());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->title(), "Error: Audio Engine failed to start.");
    EXPECT_EQ(alert->message(), "Error: device lost \n Please contact support.");
}

TEST_F(QXAppScreen, MidiModeAndEnvelopeReleaseDriveTheKeyboard) {
    QXKeyboardView* kb = screen->keyboardView();
    ASSERT_TRUE(screen->isObservingParameters());
    parameter("midiMode")->setValue(0);
    settle();
    EXPECT_EQ(kb->midiOutputMode, 0);
    parameter("midiMode")->setValue(1);
    settle();
    EXPECT_EQ(kb->midiOutputMode, 1);

    parameter("osc1EnvRelease")->setValue(0.75f);
    settle();
    EXPECT_FLOAT_EQ(kb->overlayFadeOutTime, 0.75f);
    // 7 serves as a marker. The parameter itself still holds 1, so a handler that copied it again
    // by mistake would overwrite the 7 and be noticed.
    kb->midiOutputMode = 7;
    parameter("osc2EnvRelease")->setValue(0.5f);  // any other parameter leaves the keyboard alone
    settle();
    EXPECT_EQ(kb->midiOutputMode, 7);
    EXPECT_FLOAT_EQ(kb->overlayFadeOutTime, 0.75f);

    // A new unit (here none) releases the observer of the old one.
    screen->engineDidCreateAudioUnit(nullptr);
    EXPECT_FALSE(screen->isObservingParameters());
    // The parameter still belongs to the engine's living unit, so an observer left in place would
    // turn the marker 7 into 0 here.
    parameter("midiMode")->setValue(0);
    settle();
    EXPECT_EQ(kb->midiOutputMode, 7);
}

TEST_F(QXAppScreen, LaunchScreenFadesOutAndSurvivesASecondFadeOut) {
    auto launch = screen->launchViewController;
    ASSERT_NE(launch, nullptr);
    EXPECT_EQ(launch->view().superview(), &screen->view());
    app.window->advance(0.1);
    EXPECT_EQ(launch->view().superview(), &screen->view());  // overlay still fading in
    app.window->advance(2.0);
    EXPECT_EQ(launch->view().superview(), nullptr);
    // The count is needed beside the superview: after the first fade-out the view is gone for
    // good, and only the number tells whether a later run took place.
    EXPECT_EQ(launch->completedFadeOuts(), 1);
    launch->playerRateChanged(0);  // the video's stop arrives later: runs again on the removed view
    app.window->advance(2.0);
    EXPECT_EQ(launch->view().superview(), nullptr);
    EXPECT_EQ(launch->completedFadeOuts(), 2);
    launch->playerRateChanged(0);  // observed once only
    app.window->advance(2.0);
    EXPECT_EQ(launch->completedFadeOuts(), 2);
}

TEST_F(QXAppScreen, InterruptedFadeEndsTheLaunchChain) {
    auto launch = screen->launchViewController;
    app.window->advance(0.5);
    // Removing the animations ends the fade before it has finished. The following steps hang on a
    // finished fade, so even 3 s later the view is still attached and no fade-out is counted.
    launch->overlay()->removeAllAnimations();
    app.window->advance(3.0);
    EXPECT_EQ(launch->view().superview(), &screen->view());
    EXPECT_EQ(launch->completedFadeOuts(), 0);
}

TEST_F(QXAppScreen, WhatsNewRunsOncePerVersionAndShowsOnPadOnly) {
    const std::string version(plat::Bundle::main().infoValue("CFBundleShortVersionString").asString().value_or(""));
    // 3 s is still before the sheet is due; the further 1.5 s bring the clock to 4.5 s and past
    // it.
    app.window->advance(3.0);
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    app.window->advance(1.5);  // 4 s after the unit was created
    ASSERT_NE(screen->presentedViewController(), nullptr);
    EXPECT_EQ(plat::UserDefaults::standard().stringForKey(QXAppViewController::kLastVersionWelcomeKey), version);
    EXPECT_EQ(plat::UserDefaults::standard().boolForKey(QXAppViewController::kDidShowWelcomeKey), std::optional<bool>(true));

    // A check while something shows never closes it: it looks again later, and once nothing
    // shows, the same version shows nothing more (the set-up, which would follow, was finished).
    plat::UserDefaults::standard().setBool(QXAppViewController::kDidRunSetUpKey, true);
    plat::ViewController* shown = screen->presentedViewController();
    // Asks again while the sheet is up. Three retry delays then pass with it open and two more
    // after it is closed, which leaves room for repeated checks in both states.
    screen->_showWelcomeScreenIfNecesarry();
    app.window->advance(QXAppViewController::kWelcomeRetryDelay * 3);
    EXPECT_EQ(screen->presentedViewController(), shown);
    screen->dismiss(false);
    app.window->advance(QXAppViewController::kWelcomeRetryDelay * 2);
    EXPECT_EQ(screen->presentedViewController(), nullptr);

    // Another idiom after an update: nothing shown, the keys written all the same.
    plat::UserDefaults::standard().setString(QXAppViewController::kLastVersionWelcomeKey, "0.0");
    // The idiom must change before the frame is set again below, because it is that step which
    // makes the views take up the new traits.
    plat::TraitCollection::setDeviceIdiom(plat::InterfaceIdiom::phone);
    app.window->window().setFrame(app.window->window().frame());  // traits are read afresh
    // Called directly, so no delay has to pass. The stored "0.0" differs from the running version,
    // and the key must end up holding the running one although no sheet appears.
    screen->_showWelcome();
    EXPECT_EQ(screen->presentedViewController(), nullptr);
    EXPECT_EQ(plat::UserDefaults::standard().stringForKey(QXAppViewController::kLastVersionWelcomeKey), version);
}

TEST_F(QXAppScreen, ImportNotificationsShowTheirAlerts) {
    const struct {
        const char* notification;
        const char* message;
    } cases[] = {
        {"presetImportSucesfull", "Presets sucesfully imported."},
        {"presetImportFailed", "Preset Import failed. Something went wrong..."},
    };
    for (const auto& c : cases) {
        plat::NotificationCenter::defaultCenter().post(c.notification);
        auto* alert = dynamic_cast<plat::AlertController*>(screen->presentedViewController());
        ASSERT_NE(alert, nullptr) << c.notification;
        EXPECT_EQ(alert->title(), "Preset Import");
        EXPECT_EQ(alert->message(), c.message);
        alert->choose(alert->actions().front());
        // Lets the alert finish closing, so the next case starts with nothing presented. Both
        // cases together use 2 s, which stays below the 4 s after which the what's-new sheet would
        // come up and break the check that follows.
        app.window->advance(1.0);
        EXPECT_EQ(screen->presentedViewController(), nullptr);
    }
}

TEST_F(QXAppScreen, BatteryLevelComesFromThePowerSupplyFolder) {
    const std::string supply = app.home.path() + "/power_supply/BAT0";
    EXPECT_EQ(screen->phoneBatteryPercent, 0.0f);  // no battery: unknown, shown as 0
    foundation_test::writeFile(supply + "/type", "Battery\n");
    foundation_test::writeFile(supply + "/capacity", "57\n");
    foundation_test::writeFile(supply + "/status", "Discharging\n");
    // The files are read by polling, so a little more than one interval has to pass before the new
    // level reaches the screen and its indicator.
    app.window->advance(QXDevice::kBatteryPollInterval + 0.1);
    EXPECT_FLOAT_EQ(screen->phoneBatteryPercent, 57.0f);
    EXPECT_FLOAT_EQ(screen->batteryIndicatorView()->batteryLevelPercent(), 57.0f);
    EXPECT_EQ(QXDevice::current().batteryState(), QXDevice::BatteryState::unplugged);
    // A capacity that is no number counts as unknown: the level falls back to 0 and does not stay
    // at the last good 57. The poll is made by hand here, without moving the clock.
    foundation_test::writeFile(supply + "/capacity", "garbage\n");
    QXDevice::current().pollBattery();
    EXPECT_EQ(screen->phoneBatteryPercent, 0.0f);
}

// --- Control actions ---------------------------------------------------------------------------

TEST_F(QXAppScreen, TapTempoMeasuresPairsOfTapsAndNeverTimesOut) {
    QXButton tap;
    screen->tapTempo(&tap);
    // Half a second between two taps gives 60 / 0.5 = 120 beats per minute.
    plat::MainQueue::main().advanceBy(0.5);
    screen->tapTempo(&tap);
    settle();
    EXPECT_NEAR(app.engine->bpm(), 120.0, 1e-3);
    EXPECT_NEAR(screen->tempoFader()->value(), 120.0, 1e-3);
    EXPECT_TRUE(qxAppSawLine("TapTempo dx:120.0"));

    // A third tap starts again; 4 s later: 15, which the engine refuses, so the fader goes on
    // showing what plays.
    screen->tapTempo(&tap);
    // No time has passed between the second and the third tap, so the third must open a new pair.
    // The fourth tap is then measured against it: 60 / 4 = 15, below the lowest tempo the engine
    // takes.
    plat::MainQueue::main().advanceBy(4.0);
    screen->tapTempo(&tap);
    EXPECT_NEAR(screen->tempoFader()->value(), 120.0, 1e-3);
    EXPECT_NEAR(app.engine->bpm(), 120.0, 1e-3);
}

TEST_F(QXAppScreen, TempoStepsStopAtTheEnginesWindow) {
    // One step is one beat per minute, and the window reaches from 20 to 250 with both ends
    // included: 120 goes to 121 or 119, while 250 does not go up and 20 does not go down.
    const struct {
        double start;
        bool up;
        double expected;
    } cases[] = {{120, true, 121}, {120, false, 119}, {250, true, 250}, {20, false, 20}};
    for (const auto& c : cases) {
        app.engine->setBpm(c.start);
        if (c.up) screen->tempoUp(nullptr);
        else screen->tempoDown(nullptr);
        EXPECT_EQ(app.engine->bpm(), c.expected) << c.start << (c.up ? " up" : " down");
    }
}

// A tempo the engine refuses (no number, out of range) is not shown: the display keeps the
// tempo that plays.
TEST_F(QXAppScreen, TypedTempoReachesTheEngineAndARefusedOneIsNotShown) {
    // The order matters: the first case sets 90, and each later one must leave that 90 in place.
    // "400" and "300.0" lie above the window, "0.0" below it, and "abc" and the empty text hold no
    // number.
    const struct {
        const char* typed;
        double fader;
        double engine;
    } cases[] = {{"90", 90, 90}, {"abc", 90, 90}, {"400", 90, 90}, {"300.0", 90, 90}, {"0.0", 90, 90}, {"", 90, 90}};
    QXTextFader* fader = screen->tempoFader();
    // The what's-new sheet of a first start has come and gone.
    app.window->advance(QXAppViewController::kWelcomeDelay + 1.0);
    // The sheet has to go first, since the loop takes whatever the screen presents to be the tempo
    // alert.
    screen->dismiss(false);
    for (const auto& c : cases) {
        screen->typeTempo(fader);
        auto* alert = dynamic_cast<plat::AlertController*>(screen->presentedViewController());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Tempo");
        ASSERT_EQ(alert->textFields().size(), 1u);
        EXPECT_EQ(alert->textFields()[0]->keyboardType(), plat::KeyboardType::numberPad);
        alert->textFields()[0]->setText(c.typed);
        // The first action is the one that takes over the typed text. The second that follows lets
        // the alert close before the next case opens its own.
        alert->choose(alert->actions().front());
        app.window->advance(1.0);
        EXPECT_EQ(fader->value(), c.fader) << c.typed;
        EXPECT_EQ(app.engine->bpm(), c.engine) << c.typed;
    }
}

TEST_F(QXAppScreen, OutputMuteRemembersTheVolumeSetBeforeMuting) {
    QXButton mute;
    app.engine->setOutputVolume(0.6f);
    // Brings the knob in line with the engine's 0.6 before muting, as the volume was set past the
    // screen.
    screen->_updateIOKnobs();
    // The action reads the button's state and does not flip it, so the test selects the button
    // first: selected means mute, unselected means restore.
    mute.setSelected(true);
    screen->toggleOutputMute(&mute);
    EXPECT_EQ(app.engine->outputVolume(), 0.0f);
    EXPECT_FALSE(screen->outputVolumeKnob()->isEnabled());
    mute.setSelected(false);
    screen->toggleOutputMute(&mute);
    EXPECT_NEAR(app.engine->outputVolume(), 0.6f, 1e-6);
    EXPECT_NEAR(screen->outputVolumeKnob()->value(), 60.0, 1e-4);
    EXPECT_TRUE(screen->outputVolumeKnob()->isEnabled());
}

TEST_F(QXAppScreen, TransportBypassAndVolumeActionsReachTheEngine) {
    QXButton button;
    // Playback follows the button's state in the same way: unselected stops, which reads as
    // transport state 0, and selected starts.
    button.setSelected(false);
    screen->togglePlayback(&button);
    EXPECT_EQ(app.engine->transportState(), 0u);
    button.setSelected(true);
    screen->togglePlayback(&button);
    EXPECT_NE(app.engine->transportState(), 0u);

    QXButton bypass;
    // Unlike the two toggles above, this action flips the button itself: it starts unselected and
    // is selected after the call, so a caller must not set it beforehand.
    screen->toggleByass(&bypass);
    EXPECT_TRUE(bypass.isSelected());
    EXPECT_TRUE(app.engine->bypassFX());
    screen->toggleByass(&bypass);
    EXPECT_FALSE(app.engine->bypassFX());

    QXKnob knob;
    // The knob works in percent: with a maximum of 100, its 40 reaches the engine as 0.4.
    knob.setMaxValue(100);
    knob.setValue(40);
    screen->setOutputVolume(&knob);
    EXPECT_NEAR(app.engine->outputVolume(), 0.4f, 1e-6);

    QXButton click;
    // The click is compared with its earlier state, so the test does not depend on whether it
    // starts on or off.
    const bool before = app.engine->clickEnabled();
    screen->toggleClick(&click);
    EXPECT_NE(app.engine->clickEnabled(), before);
}

TEST_F(QXAppScreen, OctaveButtonsAndPerformanceModeShapeTheKeyboard) {
    const auto octaves = screen->keyboardOctaveButtons();
    ASSERT_EQ(octaves.size(), 5u);
    // The buttons stand in order of range, so index 2 asks for three octaves. Choosing one must
    // also deselect the other four, which the loop below checks.
    screen->setKeyboardOctaveRange(octaves[2]);
    EXPECT_EQ(screen->keyboardView()->octaveRange(), 3);
    for (QXButton* b : octaves) EXPECT_EQ(b->isSelected(), b == octaves[2]);

    // In performance mode the keyboard takes the full window height of 1024 on a phone, but leaves
    // 100 free on a pad, which gives 924.
    const struct {
        plat::InterfaceIdiom idiom;
        double height;
    } cases[] = {{plat::InterfaceIdiom::pad, 1024 - 100}, {plat::InterfaceIdiom::phone, 1024}};
    for (const auto& c : cases) {
        plat::TraitCollection::setDeviceIdiom(c.idiom);
        // Setting the frame after the idiom makes the views read the new traits; the short advance
        // then lets the layout follow before the normal height is noted.
        app.window->window().setFrame({0, 0, 1366, 1024});
        app.window->advance(0.05);
        const double before = screen->keyboardContainerHeight();
        screen->togglePerformanceMode(nullptr);
        EXPECT_TRUE(screen->keyboardView()->isPerformanceMode);
        EXPECT_EQ(screen->keyboardContainerHeight(), c.height);
        // The second toggle has to bring back exactly the height noted for this idiom, so nothing
        // of performance mode may carry over into the next case.
        screen->togglePerformanceMode(nullptr);
        EXPECT_FALSE(screen->keyboardView()->isPerformanceMode);
        EXPECT_EQ(screen->keyboardContainerHeight(), before);
    }
}

// Each opens by a tap on its control of the strip; the device lists close by a click outside,
// the Link settings by their Done item.
TEST_F(QXAppScreen, DeviceListsAndLinkSettingsOpenAsPopovers) {
    // Each tap is followed by a full second, so a popover has finished opening or closing before
    // the next check or tap.
    AppDriver::Finger finger(app.window->window(), [this](plat::Point p) {
        app.window->tap(p);
        app.window->advance(1.0);
    });
    // The launch screen fades and the first start's what's-new sheet is closed, as a user sees them.
    app.play(0.05);
    app.window->advance(QXAppViewController::kWelcomeDelay + 1.0);
    finger.tapButton("CLOSE");
    // then the first run's set-up
    for (const char* choice : {"REGULAR MIDI", "THIS COMPUTER", "START PLAYING"}) finger.tapButton(choice);
    ASSERT_EQ(screen->presentedViewController(), nullptr);
    // Built only after the first-run screens are gone. Each row holds the control to tap, the
    // expected popover size and whether it is closed by its Done item.
    const struct {
        plat::View* control;
        double width, height;
        bool done;
    } cases[] = {{screen->inputSelector(), 300, 240, false},
                 {screen->outputSelector(), 300, 240, false},
                 {screen->outlet("linkButton"), 320, 400, true}};
    for (const auto& c : cases) {
        ASSERT_TRUE(finger.tap(c.control));
        plat::ViewController* shown = screen->presentedViewController();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->modalPresentationStyle(), plat::ModalPresentationStyle::popover);
        // The shown controller may be a container; then its first child is the actual content.
        const plat::ViewController* content = shown->children().empty() ? shown : shown->children().front().get();
        // The preferred size may be set on the content or on the container around it. The
        // content's own size is used if it has a width, otherwise the container's.
        const plat::Size size = content->preferredContentSize().width > 0 ? content->preferredContentSize()
                                                                           : shown->preferredContentSize();
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
        // Each popover must be closed before the next control is tapped, since an open one would
        // still be what the screen presents.
        if (c.done)
            EXPECT_TRUE(finger.tapBarItem("Done"));
        else
            finger.touch({10, 300});
        EXPECT_EQ(screen->presentedViewController(), nullptr);
    }
}

}  // namespace

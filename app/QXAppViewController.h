// The standalone application's main screen: the editor area, the keyboard area with its
// settings, and the strip of host controls (tempo, transport, Link, volumes, meters, device
// lists, battery). It is the audio engine's delegate: it hands a new unit to the editor, the
// keyboard and the preset tabs, restores the last preset, follows "midiMode" for the keyboard's
// output, shows the meters and the tempo, and runs the first-run flows (launch screen, what's
// new, input muting). Its views come from the interface registry as outlets.
#pragma once

#include "app/QXAudioEngineDelegate.h"
#include "app/QXAudioEngineRef.h"
#include "platform/audio/ParameterObserverToken.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/ViewController.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class Button;
class ComponentRegistry;
class TabBarController;
}  // namespace plat
class QXAudioEngine;
class QXAudioUnit;
class QXAUViewController;
class QXMidiEngine;
class QXMidiMapper;
class QXBatteryIndicatorView;
class QXButton;
class QXKeyboardView;
class QXKnob;
class QXLaunchViewController;
class QXLevelMeterView;
class QXTextFader;

class QXAppViewController : public plat::ViewController, public QXAudioEngineDelegate {
public:
    static constexpr const char* kStoryboard = "Main";
    static constexpr const char* kLaunchScene = "launchViewController";
    static constexpr const char* kEmbedPresetsSegue = "embedPresetsSegue";
    static constexpr const char* kShowMidiSettingsSegue = "showMidiSettings";
    static constexpr const char* kShowAudioSettingsSegue = "showAudioSettings";
    static constexpr const char* kEmbedKeyboardSettingsSegue = "embedKeyboardSettingsSegue";
    static constexpr const char* kShowInputMutedSegue = "showInputMutedSegue";
    static constexpr const char* kShowWhatsNewSegue = "showWhatsNewSegue";
    // The about screen (from the strip's ABOUT button) and the first-run set-up (MIDI mode, then
    // preset storage), which follows the what's-new sheet once.
    static constexpr const char* kShowAboutSegue = "showAboutSegue";
    static constexpr const char* kShowSetUpSegue = "showSetUpSegue";
    static constexpr const char* kDidRunSetUpKey = "didRunFirstSetUp";
    static constexpr const char* kLastVersionWelcomeKey = "lastVersionWelcomeDialogueShowed";
    static constexpr const char* kDidShowWelcomeKey = "didShowWelcomeDialogue";
    static constexpr const char* kIdleTimerDisabledKey = "idleTimerDisabled";
    static constexpr const char* kLastPresetKey = "lastPreset";
    // The application's own settings: the sound being played (the unit's full state) and the
    // tempo, kept at quit and given back at the next launch.
    static constexpr const char* kWorkingSoundKey = "workingSound";
    static constexpr const char* kWorkingTempoKey = "workingTempo";
    // The name the preset bar gave the working sound at the quit ("" for none): the sound comes
    // back under it, whatever another program sharing the suite stored as "lastPreset" since.
    static constexpr const char* kWorkingSoundNameKey = "workingSoundName";
    // Loaded at a first start (no "lastPreset" yet) when the unit has it.
    static constexpr const char* kInitialPresetName = "[FACTORY]_TL_Init";
    static constexpr double kIOKnobsDelay = 0.5;
    static constexpr double kWelcomeDelay = 4.0;
    // While another screen shows, the what's-new check looks again after this long.
    static constexpr double kWelcomeRetryDelay = 1.0;
    static constexpr double kInputMutedMessageDelay = 1.0;
    static constexpr double kInputMutedMessageDuration = 2.5;
    static constexpr double kMeterFramesPerSecond = 15.0;
    // The meters' display link stops after this many frames without a new meter value; the
    // next new value starts it again.
    static constexpr int kMeterQuietFrames = 4;

    QXAppViewController();
    ~QXAppViewController() override;

    // The engine and registry every main screen uses: the shared ones unless a test points
    // them elsewhere (null restores the shared ones).
    static QXAudioEngine& engineToUse();
    static plat::ComponentRegistry& registryToUse();
    static QXMidiEngine& midiToUse();
    static QXMidiMapper& mapperToUse();
    static void useEngine(QXAudioEngine* engine, plat::ComponentRegistry* registry, QXMidiEngine* midi = nullptr,
                          QXMidiMapper* mapper = nullptr);

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void traitCollectionDidChange(const plat::TraitCollection& previous) override;
    void prepareForSegue(plat::StoryboardSegue& segue, plat::Sender sender) override;

    // --- Outlets (from the scene) -----------------------------------------------------------
    plat::View* auContainerView() const { return outlet("auContainerView"); }
    plat::View* keyboardContainer() const { return outlet("keyboardContainer"); }
    QXKeyboardView* keyboardView() const;
    // The plug-in editor, embedded itself or inside the initial controller; null before.
    QXAUViewController* embeddedEditor() const;
    QXBatteryIndicatorView* batteryIndicatorView() const;
    QXButton* button(const char* name) const;
    QXKnob* inputVolumeKnob() const;
    QXKnob* outputVolumeKnob() const;
    QXLevelMeterView* meter(const char* name) const;
    plat::Button* inputSelector() const;
    plat::Button* outputSelector() const;
    QXTextFader* tempoFader() const;
    std::vector<QXButton*> keyboardOctaveButtons() const;

    // --- State -------------------------------------------------------------------------------
    // Null once the engine is gone (the screen may outlive it, kept by a late animation).
    QXAudioEngineRef audioEngine;
    std::shared_ptr<plat::ViewController> pluginViewController;
    std::shared_ptr<plat::TabBarController> presetTabbarController;
    std::shared_ptr<QXLaunchViewController> launchViewController;
    std::shared_ptr<plat::ViewController> linkSettings;
    std::string groupIdentifier;
    float phoneBatteryPercent = 0.0f;
    bool adjustsKeyboardHeightToDeviceType = false;
    bool isPerformMode = false;
    // The keyboard area's height (what the layout gives the keyboard container).
    double keyboardContainerHeight() const { return keyboardContainerHeight_; }
    void setKeyboardContainerHeight(double height);
    double bpmShown() const { return bpm_; }
    // The keyboard area's height for these traits. The traits are known only once the view is
    // in its window, so the height is applied at load and again when they change (outside
    // performance mode).
    virtual double defaultKeyboardContainerHeight(const plat::TraitCollection& traits) const;
    float outputVolumeMemory() const { return outputVolumeMemory_; }

    // --- Engine delegate ---------------------------------------------------------------------
    void engineDidCreateAudioUnit(const std::shared_ptr<plat::AudioUnitBase>& unit) override;
    void engineDidConnectNodes(QXAudioEngine&) override {}
    void engineDidStart(QXAudioEngine&) override {}
    void engineDidFailToStart(QXAudioEngine& engine, const std::string& error) override;
    void engineConfigurationHasChanged() override;
    void engineDidUpdateMeters(QXAudioEngine& engine, float inputL, float inputR, float outputL, float outputR,
                               float inPeak, float inPeakR, float outPeakL, float outPeakR) override;
    void engineDidUpdateTempo(QXAudioEngine& engine, float tempo) override;
    void engineDidStartPlayback(QXAudioEngine& engine) override;
    void engineDidStopPlayback(QXAudioEngine& engine) override;
    void engineDidReceiveMIDI(std::int32_t byte0, std::int32_t byte1, std::int32_t byte2, std::int32_t byte3) override;
    void engineWantsToPrintDebugMessage(const std::string&) override {}
    // Writes a line to standard error when the what's-new sheet shows and whenever the output
    // meter rises out of silence (a smoke run of the real program reads them).
    static void setUILogging(bool on);

    // --- Operations --------------------------------------------------------------------------
    void setBPM(double bpm);
    // Keeps the working sound and the tempo in the application's settings (at quit).
    void storeWorkingSound();
    float getTempo() const;
    void setLinkEnabled(bool enabled);
    void updateKeyboardState();
    void _updateIOKnobs();
    void _updateIOSelectors();
    void _setupPresetTableViewsWithAudioUnit(const std::shared_ptr<QXAudioUnit>& unit);
    void _showWelcomeScreenIfNecesarry();
    // The first-run set-up was finished or closed by its own button: it is not offered again.
    static void setUpDone();
    void _showWelcome();
    void showWelcome(plat::Sender sender);
    // The what's-new sheet was closed by its button: the set-up follows when it has not run yet.
    void _showSetUpIfNecesarry();
    void _muteInputIfNecesarry();
    void _showInputMutedMessage();
    void _hideInputMutedMessage();
    void _registerBatteryNotifications();
    void _unregisterBatteryNotifications();
    void _updateBatteryLevel();
    void displayLinkFired();
    bool metersDisplayLinkActive() const { return displayLink_.active(); }
    // Shows one import's results together: what was stored and why the others were not.
    void presetImportSucesfull(const std::vector<std::string>& names = {}, const std::string& refused = {});
    // Shows the reason when there is one.
    void presetImportFailed(const std::string& reason = {});
    // The keyboard follows the unit's MIDI mode and channel: a channel per note in MPE, else
    // everything on the channel the unit listens to (the first when it listens to every one).
    // False when there is no keyboard, unit or MIDI parameter.
    bool _followUnitMIDIChannel();
    // The unit's MIDI mode set and stored as SETTINGS sets it (true: MPE), the keyboard following;
    // false when there is no unit with the mode.
    bool _setUnitMIDIMode(bool perNote);

    // --- Control actions ---------------------------------------------------------------------
    void setTempo(plat::Sender sender);
    void tempoUp(plat::Sender sender);
    void tempoDown(plat::Sender sender);
    void tapTempo(plat::Sender sender);
    void typeTempo(plat::Sender sender);
    void togglePlayback(plat::Sender sender);
    void resetPlayback(plat::Sender sender);
    void toggleRecording(plat::Sender sender);
    void clearRecording(plat::Sender sender);
    void toggleClick(plat::Sender sender);
    void toggleByass(plat::Sender sender);
    void toggleMonoInput(plat::Sender sender);
    void setInputVolume(plat::Sender sender);
    void setOutputVolume(plat::Sender sender);
    void toggleOutputMute(plat::Sender sender);
    void showInputSelector(plat::Sender sender);
    void showOutputSelector(plat::Sender sender);
    void menu(plat::Sender sender);
    void hideLinkSettings(plat::Sender sender);
    void setKeyboardOctaveRange(plat::Sender sender);
    void togglePerformanceMode(plat::Sender sender);
    void presetBrowse(plat::Sender sender);
    void toggleKeyboardSettings(plat::Sender sender);
    // Shows or hides the preset library beside the editor (its tabs are embedded at load).
    void togglePresetLibrary(plat::Sender sender);
    // Escape with nothing presented: closes the panel on top (keyboard set-up, then the library)
    // as its button does; false when none is open.
    bool closeTopPanel();

    // --- Keyboard toolbar (QXAppViewControllerKeyboard.cpp) ------------------------------------
    // The octave, playing-aid, expression and panic buttons beside the keys send the keyboard's
    // own actions by their names; these add the switches the keyboard keeps as plain flags.
    void toggleExclusiveLatch(plat::Sender sender);
    void toggleTranspose(plat::Sender sender);

    // A parameter observer is installed on the current unit (tests).
    bool isObservingParameters() const { return parameterObserver_.active(); }

private:
    class KeyboardClient;
    void registerActions();
    void registerKeyboardActions();
    // The keyboard's delegate, made with the keyboard's first toolbar action.
    KeyboardClient* keyboardClient();
    void showDeviceList(std::int32_t type, plat::Sender sender);
    void presentOKAlert(const std::string& title, const std::string& message);
    void parameterChanged(std::uint64_t address);

    double bpm_ = 120.0;
    bool tapTempoActive_ = false;
    bool meterLoud_ = false;
    std::optional<double> tapTempoStartDate_;
    float outputVolumeMemory_ = 0.0f;
    double keyboardDefaultHeight_ = 0.0;
    double keyboardContainerHeight_ = 170.0;
    bool traitsApplied_ = false;
    bool workingSoundRestored_ = false;
    std::shared_ptr<plat::AudioUnitBase> observedUnit_;
    plat::ParameterObserverToken parameterObserver_;
    plat::RegistrationToken displayLink_;
    void startMetersDisplayLink();
    std::array<float, 8> shownMeters_{};
    bool metersChanged_ = false;
    int quietMeterFrames_ = 0;
    std::vector<plat::RegistrationToken> observers_;
    std::shared_ptr<KeyboardClient> keyboardClient_;
    std::weak_ptr<plat::ViewController> inputMutedMessage_;
};

// The generic plug-in editor: a scene lays out controls carrying parameter identifiers, the
// editor binds each to the unit's parameter of the same identifier when it receives the unit,
// switches the panels in front of the instrument, adapts traits to the host's view and answers
// the unit's reports (preset label, scope feed, MIDI control changes to the mapper).
//
// The unit is shared-owned and held under a small lock, so a unit handed over from any thread is
// never seen torn or freed; the editor is a non-owning delegate of every unit it binds and leaves
// each one (waiting out a render call inside a callback) when it replaces it or goes.
#pragma once

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/SplitViewController.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/view/DropInteraction.h"
#include "ui/browsers/QXPresetMenuTableViewController.h"
#include "ui/browsers/QXPresetRandomizerViewController.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/browsers/QXSampleTableViewController.h"
#include "ui/controls/QXBoxView.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXControlContract.h"
#include "ui/controls/QXLCDControl.h"
#include "ui/panels/QXModRoutingSourceTableViewController.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class Label;
class ScrollView;
class StackView;
class TabBarController;
class UserDefaults;
class View;
struct Notification;
}
class QXInfoPopoverViewController;
class QXMappingPopoverViewController;
class QXInstrumentSettingsViewController;
class QXLCDView;
class QXModMatrixViewController;
class QXPresetSplitViewController;
class QXScopeView;

class QXAUViewController : public plat::ViewController,
                           public QXAudioUnitDelegate,
                           public QXPresetTableViewControllerDelegate,
                           public QXSampleTableViewControllerDelegate,
                           public QXPresetMenuDelegate,
                           public QXPresetRandomizerDelegate,
                           public QXKnobInfoDelegate,
                           public QXKnobRoutingDelegate,
                           public QXKnobMappingDelegate,
                           public QXButtonInfoDelegate,
                           public QXButtonMappingDelegate,
                           public QXBoxViewRoutingDelegate,
                           public QXModRoutingSourceTableViewControllerDelegate,
                           public QXLCDMappingDelegate,
                           public QXLCDValueSelectDelegate,
                           public plat::DropInteractionDelegate,
                           public plat::PopoverPresentationControllerDelegate,
                           public plat::SplitViewControllerDelegate {
public:
    // Which panel is in front.
    enum ViewState : std::int32_t { kMainView = 0, kPresetBrowser = 1, kSettings = 2, kModMatrix = 3 };

    static constexpr const char* kDidInitUIPrefsKey = "didInitUIPrefs";
    static constexpr const char* kScrollingEnabledKey = "UIscrollingEnabled";
    static constexpr const char* kLongPressEnabledKey = "UILongPressEnabled";
    static constexpr const char* kLastWelcomeVersionKey = "lastVersionWelcomeDialogueShowed";
    static constexpr const char* kDidShowWelcomeKey = "didShowWelcomeDialogue";
    static constexpr double kDisplayLabelReconnectDelay = 2.0;

    QXAUViewController();
    ~QXAUViewController() override;

    // --- Set-up and binding (QXAUViewControllerSetup.cpp) -----------------------------------
    void viewDidLoad() override;
    // Any thread: stores the unit at once, binds it on the main queue (the latest unit then).
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);
    std::shared_ptr<QXAudioUnit> audioUnit() const;
    // Made by the product editor; the generic editor creates nothing.
    virtual std::shared_ptr<QXAudioUnit> createAudioUnitWithComponentDescription(const plat::ComponentDescription&,
                                                                                std::string* error);
    plat::View* controlForIdentifier(const std::string& identifier) const;
    std::vector<plat::View*> controlsForIdentifier(const std::string& identifier) const;
    virtual void connectAUParameters();
    // Fills the routing map from the unit's modulation-amount parameters (QXAUViewControllerModes.cpp).
    virtual void buildRoutingParameterMap();

    // App-group identifier from a bundle identifier: "com." becomes "group.", then components 1
    // and 2 after "group."; two components or fewer: the replaced text itself.
    static std::string groupIdentifierForBundleIdentifier(const std::string& bundleIdentifier);

    void _initPrefsIfNecesarry();
    void initPrefs();
    void _loadPrefs();
    virtual void prefsChanged(const plat::Notification&);

    void showWelcome(plat::Sender);
    void _showWelcomeScreenIfNecesarry();
    void _showWelcome();

    bool dropInteractionCanHandleSession(plat::DropInteraction&, const plat::DropSession&) override;
    void dropInteractionSessionDidEnter(plat::DropInteraction&, const plat::DropSession&) override {}
    plat::DropOperation dropInteractionSessionDidUpdate(plat::DropInteraction&, const plat::DropSession&) override;
    void dropInteractionPerformDrop(plat::DropInteraction&, const plat::DropSession&) override {}

    // --- Panels and navigation (QXAUViewControllerPanels.cpp) -------------------------------
    virtual void togglePresetBrowser(plat::Sender sender);
    virtual void toggleSettings(plat::Sender sender);
    virtual void toggleModMatrixView(plat::Sender sender);
    void resetToMainView();
    void presetUp(plat::Sender sender);
    void presetDown(plat::Sender sender);
    void dismissFavourites(plat::Sender);
    void toggleFavourites(plat::Sender) {}
    void _updatePresetLabel();
    // The name the preset label shows while no preset is current: a sound kept from a preset
    // the library no longer holds (the application's working sound at launch). The next preset
    // change forgets it.
    void setNameOfSoundWithoutPreset(std::optional<std::string> name);
    const std::optional<std::string>& nameOfSoundWithoutPreset() const { return soundWithoutPresetName_; }
    void _setupControllersWithParent(const std::shared_ptr<plat::ViewController>& parent);
    void prepareForSegue(plat::StoryboardSegue& segue, plat::Sender sender) override;
    void presetTableDidDoubleTap(const plat::Notification&);
    void sendMidiNote(int note, int velocity, int gate);
    // Note on (gate non-zero) or off on the second channel; note and velocity truncated to a byte.
    static std::array<std::uint8_t, 3> midiNoteBytes(int note, int velocity, int gate);
    // Writes the description list template; false (and nothing offered) when writing fails.
    bool generateUIDescriptionsPlist();
    // The name a preset shows as (QXPresetTableViewController::shownPresetName); "(null)" for a
    // nameless preset.
    static std::string shortPresetName(const std::optional<std::string>& name);

    void presetTableViewControllerDidLoadPreset(const std::string& presetName, const std::string& shortName,
                                                QXPresetTableViewController&) override;
    void presetTableViewControllerShouldClose() override;
    void presetMenuDidFinishWithOption(int option) override;
    bool collapseSecondaryViewController(plat::SplitViewController&, plat::ViewController&,
                                         plat::ViewController&) override {
        return true;
    }
    plat::SplitDisplayMode targetDisplayModeForAction(plat::SplitViewController&) override {
        return plat::SplitDisplayMode::oneBesideSecondary;
    }

    // --- Interaction modes (QXAUViewControllerModes.cpp) ----------------------------------------
    // Each first brings the main view back, then switches its mode on the controls by the
    // sender's selected state (source routing: every box flips its own flag).
    virtual void toggleInfoMode(plat::Sender sender);
    virtual void toggleMappingMode(plat::Sender sender);
    virtual void toggleRoutingMode(plat::Sender sender);
    virtual void toggleSourceRoutingMode(plat::Sender sender);
    static constexpr const char* kInfoModeStatus = "Tap a control...";
    static constexpr const char* kRoutingModeStatus = "Select a Destination...";
    static constexpr const char* kSourceRoutingModeStatus = "Select a Source...";
    void showModeStatus(const char* prompt);
    // The controls info and mapping mode switch: `controls`, and in an editor whose pages hold
    // controls of their own beside it (step knobs, embedded panels) those too.
    enum class ControlMode { info, mapping };
    virtual std::vector<plat::View*> modeControls(ControlMode mode) const;

    // Every popover the editor presents stays a popover in a compact width.
    plat::ModalPresentationStyle adaptivePresentationStyle(plat::PopoverPresentationController&,
                                                           const plat::TraitCollection&) override {
        return plat::ModalPresentationStyle::none;
    }

    // A knob's destination name: its routing destination identifier ("(null)" when empty stands
    // for none), else its parameter's display name; none without either.
    static std::optional<std::string> destinationNameForKnob(const QXKnob& knob);
    // True when an amount parameter's display name routes to the destination: exactly one ">",
    // the text after it less its first character equal to the name.
    static bool amountRoutesToDestination(const std::string& displayName, const std::string& destination);
    // The destination index after the last ">" of an amount identifier (leading blanks skipped,
    // no leading digits: 0).
    static std::int32_t destinationIndexFromIdentifier(const std::string& identifier);
    // Every amount parameter of the unit reaching the destination, in tree order.
    std::vector<plat::Parameter*> routingParametersForDestination(const std::string& destination) const;

    // Routing from the editor (QXAUViewControllerRouting.cpp).
    void knobDidSelectModDestination(QXKnob& knob) override;
    void knobWantsRoutingMenu(QXKnob& knob) override;
    bool knobHasRoutingMenu(QXKnob& knob) override;
    void boxViewDidSelectModSource(QXBoxView& box) override;
    void sourceTableViewControllerDidSelectSourceWithName(const std::string&, QXModRoutingSourceTableViewController&) override {}
    void dismissRoutingMenu();
    static constexpr double kRoutingMenuWidth = 360.0;
    static constexpr double kRoutingMenuSingleSourceHeight = 260.0;
    static constexpr double kRoutingMenuRowHeight = 32.0;
    static constexpr double kRoutingMenuChromeHeight = 44.0;
    static double routingMenuHeight(std::size_t sources);
    // The destination of the routing the source popover edits.
    std::optional<std::string> lastModDestinationIdentifier;

    // Info mode (QXAUViewControllerModes.cpp): knobs and bipolar sliders, and buttons.
    void knobDidReceiveTouch(plat::Control& control) override;
    void buttonDidReceiveTouch(QXButton& button) override;
    // The help texts of the bundle's list; empty when the file is missing or unreadable, and
    // entries that are not text are left out.
    static std::map<std::string, std::string> readUIDescriptions();
    // The help text for a key with every backslash-n turned into a line break; none without one.
    static std::optional<std::string> uiDescriptionForKey(const std::string& key);

    // MIDI learn (QXAUViewControllerMapping.cpp).
    void knobDidSelectForMapping(QXKnob& knob) override;
    void buttonDidSelectForMapping(QXButton& button) override;
    void lcdDidSelectForMapping(QXLCDControl& lcd) override;
    void showMappingPopoverForControl(plat::Control& control);
    // The tempo label's "BPM" in a face that can draw it where the label's own is a segment face.
    static void styleTempoText(plat::Label& label);
    // What the mapping popover's title calls a control without a parameter (its label by default).
    virtual std::string mappingName(plat::Control& control, const std::string& name) const {
        (void)control;
        return name;
    }
    // The save button's action: stores the dialled CC of the popover presented for this touch.
    void knobDidChooseMapping(plat::Sender sender);
    // Every control in LEARN shows its controller again (a new mapping changes what they show).
    virtual void showMappingsAgain();
    void midiMappingChanged(const plat::Notification&) {}
    // The popover of the latest mapping touch, kept until the next one (its save may run after
    // its own handler dismissed it).
    const std::shared_ptr<QXMappingPopoverViewController>& mappingPopover() const { return mappingPopover_; }

    // Value lists and x-ray (QXAUViewControllerModes.cpp).
    void lcdControlDidReceiveTouch(QXLCDControl& lcd) override;
    virtual void toggleXRay(plat::Sender sender);
    virtual void updateXRayIfEnabled();
    // The x-ray rings refresh at this rate while x-ray is on.
    static constexpr double kXRayRefreshRate = 15.0;
    bool xRayRefreshing() const { return xRayDisplayLink_.active(); }

    // --- Layout and traits (QXAUViewControllerLayout.cpp) -----------------------------------
    void viewWillLayoutSubviews() override;
    void willTransitionToTraitCollection(const plat::TraitCollection&) override;
    void viewWillTransitionToSize(plat::Size) override;

    // --- Unit callbacks (QXAUViewControllerCallbacks.cpp) -----------------------------------
    void audioUnitWillChangePreset(QXAudioUnit&, const std::optional<plat::AudioUnitPreset>&) override;
    void audioUnitDidChangePreset(QXAudioUnit&, const std::optional<plat::AudioUnitPreset>&) override;
    void audioUnitDidChangeTempo(QXAudioUnit&, float bpm) override;
    void audioUnitDidProcessBuffer(QXAudioUnit&, const plat::BufferList&, int frames) override;
    void audioUnitDidChangePitch(QXAudioUnit&, float note) override;
    void audioUnitDidResetTimeline(QXAudioUnit&, bool) override {}
    void audioUnitDidChangePlaybackState(QXAudioUnit&, int) override {}
    void audDidReceiveMIDI(plat::EventSampleTime, std::uint8_t cable, int length, const std::uint8_t* bytes) override;
    void _disconnectDisplayLabel();
    void _reconnectDisplayLabel();
    // The knobs write the status line again once the preset change has settled.
    void scheduleDisplayLabelReconnect();
    // Writes the status line; a timed label keeps the text to restore after a control's text.
    void setStatusText(const std::string& text);
    static double frequencyForNote(float note);

    // --- State ------------------------------------------------------------------------------
    bool isStandalone = false;
    std::int32_t viewState = kMainView;
    std::vector<std::shared_ptr<plat::View>> controls;
    std::optional<std::string> groupIdentifier;
    std::unique_ptr<plat::UserDefaults> defaults;
    bool adjustsTraitsOnOrientation = false;
    bool adjustsTraitsOnResize = false;
    bool adjustsBoxTitleOnTraitChange = false;
    bool supportsRouting = false;
    // Null unless the scene supports routing.
    std::unique_ptr<std::map<std::string, std::int32_t>> parameterIDtoModDestMap;
    bool xRayEnabled = false;

    std::weak_ptr<plat::StackView> instrumentStack;
    std::weak_ptr<plat::ScrollView> instrumentScrollView;
    std::weak_ptr<plat::View> settingsContainer, presetsContainer, modMatrixContainer;
    std::shared_ptr<plat::TabBarController> presetTabbarController;
    std::shared_ptr<plat::Label> presetLabel;
    std::weak_ptr<plat::Label> tempoLabel;
    std::weak_ptr<QXButton> routingButton, presetBrowseButton, settingsButton;
    // A button outside the editor that opened the preset browser (the application's PRESETS):
    // lit while the browser shows, as the editor's own.
    std::weak_ptr<plat::Control> outsidePresetBrowseButton;
    std::vector<std::shared_ptr<plat::Control>> menuBarButtons;
    std::shared_ptr<QXPresetTableViewController> presetTableViewController;
    std::shared_ptr<QXPresetSplitViewController> presetSplitViewController;
    std::shared_ptr<QXInstrumentSettingsViewController> settingsViewController;
    std::weak_ptr<QXModMatrixViewController> modMatrixViewController;
    std::shared_ptr<QXScopeView> scope;
    std::weak_ptr<QXLCDView> scopeContainer;
    std::vector<std::shared_ptr<QXBoxView>> routingSourceContainers;
    std::shared_ptr<QXInfoPopoverViewController> infoPopoverViewController;

    // Where the description list is written (the user's Documents folder unless set).
    std::string documentsDirectory;

private:
    void bindLatestAudioUnit();
    void leaveAudioUnit(const std::shared_ptr<QXAudioUnit>& unit);

    mutable std::mutex audioUnitMutex_;
    std::shared_ptr<QXAudioUnit> audioUnit_;
    // Every unit this editor is the delegate of (at most the bound one after each hand-over).
    std::vector<std::weak_ptr<QXAudioUnit>> servedUnits_;
    plat::RegistrationToken prefsObserver_, doubleTapObserver_, dropInteraction_;
    plat::RegistrationToken boxTitleAppearance_;
    plat::RegistrationToken mappingSaveAction_;
    plat::RegistrationToken xRayDisplayLink_;
    std::shared_ptr<QXMappingPopoverViewController> mappingPopover_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<std::string> soundWithoutPresetName_;
    // The scope as the render thread sees it.
    std::atomic<QXScopeView*> scopeForRender_{nullptr};
};

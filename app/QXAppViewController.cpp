/*
 * Joins the audio engine, the editor of its unit, the on-screen keyboard and the control strip
 * into the main screen. After viewDidLoad the engine drives it through delegate calls; the central
 * one reports a new unit, which is handed to the editor, the keyboard and the preset lists, given
 * the last sound and followed by the first-run messages. observedUnit_ is the unit that parameter
 * changes, the MIDI mode and saving work on, and it is replaced with each new unit. Delayed steps
 * are named performs tied to this object, which the destructor cancels. Outlets may be absent, so
 * their users test for null.
 */
#include "app/QXAppViewController.h"

#include "app/AppDelegate.h"
#include "app/QXAudioDeviceListViewController.h"
#include "app/QXAudioEngine.h"
#include "app/QXBatteryIndicatorView.h"
#include "app/QXDevice.h"
#include "app/QXKeyboardSettingsViewController.h"
#include "app/QXLaunchViewController.h"
#include "audiounit/QXAudioUnit.h"
#include "audiounit/QXMidiMapper.h"
#include "platform/audio/ComponentRegistry.h"
#include "platform/audio/Parameter.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/widgets/Button.h"
#include "platform/ui/widgets/TextField.h"
#include "ui/browsers/QXPresetTableViewController.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXLevelMeterView.h"
#include "ui/controls/QXTextFader.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/editor/QXInitialAUViewController.h"
#include "ui/keyboard/QXKeyboardView.h"
#include "ui/keyboard/QXMappingManager.h"
#include "platform/runtime/DiagnosticsDebug.h"

#include <any>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

// When set, these four stand in for the shared objects in the lookups below; null means the shared
// one. They are bare pointers, so whatever useEngine was given has to live as long as it is in use
// here.
QXAudioEngine* gAppEngineOverride = nullptr;
plat::ComponentRegistry* gAppRegistryOverride = nullptr;
QXMidiEngine* gAppMidiOverride = nullptr;
QXMidiMapper* gAppMapperOverride = nullptr;
bool gAppUILogging = false;
// Output above this level counts as sound for the log line in engineDidUpdateMeters.
constexpr float kAppMeterLoudDb = -60.0f;

// Serves both as the identifier of the unit's parameter and as the defaults key that
// _setUnitMIDIMode writes, so a change here affects both.
constexpr const char* kAppMidiModeIdentifier = "midiMode";
constexpr const char* kAppMidiChannelIdentifier = "midiChannel";
// The keyboard's touch overlay fades with the first oscillator envelope's release.
constexpr const char* kAppOverlayFadeIdentifier = "osc1EnvRelease";

// Keyboard-area heights in points.
constexpr double kAppPadWideKeyboard = 325.0, kAppPadMediumKeyboard = 270.0, kAppPadNarrowKeyboard = 200.0;
// Both limits are exclusive: a width of exactly 1200 still gets the medium height, and 1201 the
// wide one.
constexpr int kAppPadWideWidth = 1200, kAppPadMediumWidth = 1050;
constexpr double kAppRegularKeyboard = 170.0, kAppCompactKeyboard = 110.0;

// Searches the whole tree by identifier. A unit without a tree and a tree without the parameter
// both give null, which callers take to mean that the unit lacks the feature. The result is meant
// for use at once, while the unit is held.
plat::Parameter* appFindParameter(plat::AudioUnitBase& unit, const char* identifier) {
    const auto& tree = unit.parameterTree();
    if (!tree) return nullptr;
    for (plat::Parameter* p : tree->allParameters())
        if (p->identifier() == identifier) return p;
    return nullptr;
}

template <class T>
T* appSenderAs(plat::Sender sender) {
    return dynamic_cast<T*>(sender.view);
}

}  // namespace

QXAppViewController::QXAppViewController() {
    registerActions();
    declareSegue(kShowWhatsNewSegue);
    declareSegue(kShowInputMutedSegue);
    declareSegue(kEmbedPresetsSegue);
    declareSegue(kShowSetUpSegue);
}

QXAppViewController::~QXAppViewController() {
    // The delayed performs capture this object as a bare pointer, so those still waiting have to
    // go before it does.
    plat::MainQueue::main().cancelPerforms(this);
    // The engine may have been given another delegate in the meantime, and that one must stay.
    // Only this object's own registration is taken back.
    if (audioEngine && audioEngine->delegate() == this) audioEngine->setDelegate(nullptr);
}

QXAudioEngine& QXAppViewController::engineToUse() {
    return gAppEngineOverride ? *gAppEngineOverride : QXAudioEngine::sharedEngine();
}

plat::ComponentRegistry& QXAppViewController::registryToUse() {
    return gAppRegistryOverride ? *gAppRegistryOverride : plat::ComponentRegistry::shared();
}

QXMidiEngine& QXAppViewController::midiToUse() {
    return gAppMidiOverride ? *gAppMidiOverride : QXMidiEngine::sharedModule();
}

QXMidiMapper& QXAppViewController::mapperToUse() {
    return gAppMapperOverride ? *gAppMapperOverride : QXMidiMapper::sharedObject();
}

// All four are replaced in one call, so passing null for one of them returns that one to its
// shared object.
void QXAppViewController::useEngine(QXAudioEngine* engine, plat::ComponentRegistry* registry, QXMidiEngine* midi,
                                    QXMidiMapper* mapper) {
    gAppEngineOverride = engine;
    gAppRegistryOverride = registry;
    gAppMidiOverride = midi;
    gAppMapperOverride = mapper;
}

// --- Outlets --------------------------------------------------------------------------------

QXKeyboardView* QXAppViewController::keyboardView() const { return outlet<QXKeyboardView>("keyboardView"); }
// The embedded controller is either the editor itself or a wrapper that holds one. Both are tried
// here, so callers need not know which it is. The result is null while nothing is embedded or the
// wrapper has no editor.
QXAUViewController* QXAppViewController::embeddedEditor() const {
    if (auto* editor = dynamic_cast<QXAUViewController*>(pluginViewController.get())) return editor;
    auto* initial = dynamic_cast<QXInitialAUViewController*>(pluginViewController.get());
    return initial ? initial->pluginViewController.get() : nullptr;
}
QXBatteryIndicatorView* QXAppViewController::batteryIndicatorView() const {
    return outlet<QXBatteryIndicatorView>("batteryIndicatorView");
}
QXButton* QXAppViewController::button(const char* name) const { return outlet<QXButton>(name); }
QXKnob* QXAppViewController::inputVolumeKnob() const { return outlet<QXKnob>("inputVolumeKnob"); }
QXKnob* QXAppViewController::outputVolumeKnob() const { return outlet<QXKnob>("outputVolumeKnob"); }
QXLevelMeterView* QXAppViewController::meter(const char* name) const { return outlet<QXLevelMeterView>(name); }
plat::Button* QXAppViewController::inputSelector() const { return outlet<plat::Button>("inputSelector"); }
plat::Button* QXAppViewController::outputSelector() const { return outlet<plat::Button>("outputSelector"); }
QXTextFader* QXAppViewController::tempoFader() const { return outlet<QXTextFader>("tempoFader"); }

// Entries that are not of the button class are dropped, so a position in the result need not match
// the one in the collection. updateKeyboardState therefore goes by the tag and not by the
// position.
std::vector<QXButton*> QXAppViewController::keyboardOctaveButtons() const {
    std::vector<QXButton*> buttons;
    for (const auto& v : outletCollection("keyboardOctaveButtons"))
        if (auto* b = dynamic_cast<QXButton*>(v.get())) buttons.push_back(b);
    return buttons;
}

// --- Set-up ---------------------------------------------------------------------------------

void QXAppViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    plat::View& root = view();

    // The launch screen is optional. Without the scene, or with a scene of another class, the
    // pointer stays null, and each later use tests for that.
    if (storyboard() && storyboard()->containsScene(kLaunchScene)) {
        launchViewController =
            std::dynamic_pointer_cast<QXLaunchViewController>(storyboard()->instantiateViewController(kLaunchScene));
    }
    if (launchViewController) {
        // The launch screen lies in the main view as a subview and is not presented, so the checks
        // of presentedViewController do not take it for an open screen.
        launchViewController->view().setFrame(root.bounds());
        root.addSubview(launchViewController->sharedView());
    }

    isPerformMode = false;
    bpm_ = 120.0;
    // The knobs work in percent and in steps of ten, while the engine keeps its volumes as
    // fractions; _updateIOKnobs converts between them.
    for (QXKnob* knob : {inputVolumeKnob(), outputVolumeKnob()}) {
        if (!knob) continue;
        knob->setMinValue(0);
        knob->setMaxValue(100);
        knob->setIncrement(10);
    }
    for (const char* name : {"inputLevelMeter", "inputLevelMeter2", "outputLevelMeter"})
        if (QXLevelMeterView* m = meter(name)) m->setMaxValue(1.0f);

    // The keyboard's MPE switch switches the unit's MIDI mode, as SETTINGS does: the keys then
    // go where the unit listens.
    if (QXKeyboardView* kb = keyboardView()) {
        // The handler reports whether the switch took effect: it answers false when this
        // controller is gone or when the unit has no mode to switch. The weak pointer keeps the
        // keyboard, which is part of this controller's view, from holding the controller alive.
        std::weak_ptr<ViewController> weakSelf = weak_from_this();
        kb->mpeModeHandler = [weakSelf](bool perNote) {
            auto self = std::dynamic_pointer_cast<QXAppViewController>(weakSelf.lock());
            return self && self->_setUnitMIDIMode(perNote);
        };
    }
    updateKeyboardState();
    _registerBatteryNotifications();
    // If there is still no engine after the delay, the update returns at once, and the knobs wait
    // for the next configuration change.
    plat::MainQueue::main().performAfter(kIOKnobsDelay, this, "_updateIOKnobs", [this] { _updateIOKnobs(); });

    // A provisional height, computed again in viewDidLayoutSubviews once the view has a scene.
    setKeyboardContainerHeight(defaultKeyboardContainerHeight(traitCollection()));

    // A group set before loading is kept. It names the defaults suite that holds the last preset,
    // so it has to be in place before a unit is created.
    if (groupIdentifier.empty()) groupIdentifier = AppDelegate::groupIdentifier();

    startMetersDisplayLink();

    auto& center = plat::NotificationCenter::defaultCenter();
    // The callbacks use this object through a bare pointer. Their tokens sit in observers_, so the
    // registrations end with the object at the latest.
    observers_.push_back(center.addObserver(AppDelegate::kWillTerminateNotification, nullptr,
                                            [this](const plat::Notification&) { storeWorkingSound(); }));
    observers_.push_back(center.addObserver(AppDelegate::kImportSucceededNotification, nullptr,
                                            [this](const plat::Notification& n) {
        const auto names = n.userInfo.find(AppDelegate::kImportedNamesKey);
        const auto reasons = n.userInfo.find(AppDelegate::kImportFailureReasonKey);
        // Both entries are optional. A missing one, or one of another type, gives null here and
        // goes on as an empty list or an empty reason, with no exception from the cast.
        const auto* stored = names == n.userInfo.end() ? nullptr : std::any_cast<std::vector<std::string>>(&names->second);
        const auto* refused = reasons == n.userInfo.end() ? nullptr : std::any_cast<std::string>(&reasons->second);
        presetImportSucesfull(stored ? *stored : std::vector<std::string>{}, refused ? *refused : std::string());
    }));
    observers_.push_back(center.addObserver(AppDelegate::kImportFailedNotification, nullptr,
                                            [this](const plat::Notification& n) {
        const auto it = n.userInfo.find(AppDelegate::kImportFailureReasonKey);
        const std::string* reason = it == n.userInfo.end() ? nullptr : std::any_cast<std::string>(&it->second);
        presetImportFailed(reason ? *reason : std::string());
    }));

    // A mappings folder the keyboard's store cannot use: said where the musician plays.
    observers_.push_back(center.addObserver(QXMappingManager::kMappingsProblemNotification, nullptr,
                                            [this](const plat::Notification& n) {
        const auto it = n.userInfo.find(QXMappingManager::kProblemKey);
        const std::string* problem = it == n.userInfo.end() ? nullptr : std::any_cast<std::string>(&it->second);
        if (problem) presentOKAlert("Keyboard Mappings", *problem);
    }));

    // Read and not used: the display is kept awake whatever the preference says.
    (void)plat::UserDefaults::standard().boolForKey(kIdleTimerDisabledKey);
    QXDevice::current().setIdleTimerDisabled(true);
}

// With the pad idiom and the adjustment on, the width decides: 1300 points give 325, 1100 give 270
// and 1000 give 200. Before the view is loaded the width counts as 0, which also gives 200. In
// other cases the horizontal size class chooses between 170 and 110.
double QXAppViewController::defaultKeyboardContainerHeight(const plat::TraitCollection& traits) const {
    if (traits.userInterfaceIdiom == plat::InterfaceIdiom::pad && adjustsKeyboardHeightToDeviceType) {
        const int width = isViewLoaded() ? static_cast<int>(viewIfLoaded()->bounds().size.width) : 0;
        return width > kAppPadWideWidth ? kAppPadWideKeyboard : width > kAppPadMediumWidth ? kAppPadMediumKeyboard : kAppPadNarrowKeyboard;
    }
    return traits.horizontalSizeClass == plat::SizeClass::regular ? kAppRegularKeyboard : kAppCompactKeyboard;
}

void QXAppViewController::setKeyboardContainerHeight(double height) {
    keyboardContainerHeight_ = height;
    // The check keeps a height that is set early from touching a view that is not loaded yet. The
    // stored value is there for the first layout.
    if (isViewLoaded()) view().setNeedsLayout();
}

void QXAppViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    // The first layout in a window is when the traits are first known.
    if (!traitsApplied_ && scene()) {
        // Marked before the height is set, because setting it asks for another layout, which comes
        // through this method again.
        traitsApplied_ = true;
        // In perform mode the height is left as it is, here and when the traits change later.
        if (!isPerformMode) setKeyboardContainerHeight(defaultKeyboardContainerHeight(traitCollection()));
        if (QXBatteryIndicatorView* battery = batteryIndicatorView()) battery->traitCollectionDidChange(traitCollection());
    }
    // The launch view follows the size of the screen only while it is still a direct subview. Once
    // it has been taken out, its frame is left alone.
    if (launchViewController && launchViewController->viewIfLoaded() &&
        launchViewController->viewIfLoaded()->superview() == viewIfLoaded())
        launchViewController->view().setFrame(view().bounds());
}

void QXAppViewController::traitCollectionDidChange(const plat::TraitCollection& previous) {
    ViewController::traitCollectionDidChange(previous);
    if (!isPerformMode) setKeyboardContainerHeight(defaultKeyboardContainerHeight(traitCollection()));
    if (QXBatteryIndicatorView* battery = batteryIndicatorView()) battery->traitCollectionDidChange(traitCollection());
}

// --- Engine delegate ------------------------------------------------------------------------

void QXAppViewController::engineDidCreateAudioUnit(const std::shared_ptr<plat::AudioUnitBase>& unit) {
    // A unit of another class becomes null here and is passed on as null to the editor and the
    // preset lists, while the keyboard still gets the MIDI block of the plain unit.
    auto qxUnit = std::dynamic_pointer_cast<QXAudioUnit>(unit);
    if (auto* editor = dynamic_cast<QXAUViewController*>(pluginViewController.get())) editor->setAudioUnit(qxUnit);
    if (auto* initial = dynamic_cast<QXInitialAUViewController*>(pluginViewController.get())) initial->setAudioUnit(qxUnit);
    // Without a unit the keyboard gets an empty block, so it does not keep the block of the unit
    // before.
    if (QXKeyboardView* kb = keyboardView()) kb->midiBlock = unit ? unit->scheduleMIDIEventBlock() : QXKeyboardView::MIDIBlock{};
    _setupPresetTableViewsWithAudioUnit(qxUnit);

    if (qxUnit) {
        const plat::UserDefaults& settings = plat::UserDefaults::standard();
        // The sound and tempo left at the last quit go over the preset they came from (once: a
        // unit made again after a device change keeps its own edits).
        const std::optional<plat::PlistDictionary> sound =
            workingSoundRestored_ ? std::nullopt : settings.dictionaryForKey(kWorkingSoundKey);
        // True only for the first unit of a run, and only if a sound was stored. It decides below
        // which name is used and whether a missing preset is replaced.
        const bool restoresSound = sound.has_value();
        // The name of the last preset comes from the group's suite, while the sound, its name and
        // the tempo come from the standard defaults.
        plat::UserDefaults* suite = plat::UserDefaults::suite(groupIdentifier);
        std::optional<std::string> last = suite ? suite->stringForKey(kLastPresetKey) : std::nullopt;
        // A restored sound keeps the name the bar gave it at the quit (settings kept before that
        // name was go by "lastPreset").
        if (const auto shown = restoresSound ? settings.stringForKey(kWorkingSoundNameKey) : std::nullopt)
            last = shown->empty() ? std::nullopt : shown;
        // A listed name is loaded as a preset. If it is not listed, the initial sound is loaded,
        // except when a name is known and a stored sound is about to be restored: with "Pad"
        // deleted and its sound kept, no preset is set here and the sound follows below.
        const bool lastListed = last && qxUnit->hasPresetWithName(*last);
        if (lastListed) {
            qxUnit->setCurrentPresetWithName(*last);
        } else if (!last || !restoresSound) {
            // A first start, or a last preset deleted with no sound of it kept, loads the initial
            // sound as a preset, so the preset bar names it.
            for (const plat::AudioUnitPreset& preset : qxUnit->factoryPresets())
                if (preset.name == kInitialPresetName) qxUnit->setCurrentPreset(preset);
        }
        if (!workingSoundRestored_) {
            // Set even when nothing was stored, so a unit made later in the same run does not go
            // back to the stored sound and lose its edits.
            workingSoundRestored_ = true;
            if (sound) {
                // Has to follow the choice of preset above, because loading a preset afterwards
                // would replace the restored sound. A state that the unit refuses is reported, and
                // the start goes on.
                const plat::FullStateResult restored = qxUnit->setFullState(*sound);
                if (!restored.ok()) plat::diag("tessaryn: the last working sound was not restored: %s\n", restored.reason.c_str());
            }
            // After the engine has started its tempo sync at 120.
            if (const auto tempo = settings.doubleForKey(kWorkingTempoKey))
                plat::MainQueue::main().performAfter(0.0, this, "restoreWorkingTempo", [this, bpm = *tempo] { setBPM(bpm); });
        }
        // The sound of a preset deleted before the quit plays on under that preset's name, as it
        // did before the quit, with no preset of the library current.
        if (last && !lastListed && restoresSound)
            if (QXAUViewController* editor = embeddedEditor()) editor->setNameOfSoundWithoutPreset(*last);
    }
    // Asked for after each unit and not just the first. The version and the set-up mark in the
    // defaults end it early when both screens have been dealt with.
    plat::MainQueue::main().performAfter(kWelcomeDelay, this, "_showWelcomeScreenIfNecesarry",
                                         [this] { _showWelcomeScreenIfNecesarry(); });

    // The observer is held for the unit it watches and released with it (a token dropped at
    // once would remove it; one never released would outlive the unit).
    parameterObserver_.reset();
    // Set before the observer and the calls below, since parameterChanged and
    // _followUnitMIDIChannel read the unit from here.
    observedUnit_ = unit;
    if (unit && unit->parameterTree()) {
        std::weak_ptr<ViewController> weakSelf = weak_from_this();
        parameterObserver_ = unit->parameterTree()->addParameterObserver(
            [weakSelf](plat::ParameterAddress address, plat::ParameterValue) {
                // The change is handed to the main queue because its handler works on views. The
                // weak pointer is locked only there, so a controller that has gone by then is
                // skipped. The value is not sent along; the handler reads the current one.
                plat::MainQueue::main().async([weakSelf, address] {
                    if (auto self = std::dynamic_pointer_cast<QXAppViewController>(weakSelf.lock()))
                        self->parameterChanged(address);
                });
            });
    }

    // Brings the keyboard in line with the new unit without waiting for a parameter to change. The
    // lights come second, because they show what this call sets.
    _followUnitMIDIChannel();
    updateKeyboardState();

    // A delay of zero runs this after the present call has returned, when the unit is connected to
    // the editor and the keyboard.
    plat::MainQueue::main().performAfter(0.0, this, "animateOutWhenFinished", [this] {
        if (launchViewController) launchViewController->animateOutWhenFinished();
    });
    plat::MainQueue::main().performAfter(0.0, this, "_muteInputIfNecesarry", [this] { _muteInputIfNecesarry(); });
}

// Acts only on the parameters that the keyboard depends on. Mode and channel are treated alike,
// because the routing follows from both together and is worked out afresh whichever of them
// changed.
void QXAppViewController::parameterChanged(std::uint64_t address) {
    if (!observedUnit_) return;
    QXKeyboardView* kb = keyboardView();
    if (!kb) return;
    plat::Parameter* mode = appFindParameter(*observedUnit_, kAppMidiModeIdentifier);
    plat::Parameter* channel = appFindParameter(*observedUnit_, kAppMidiChannelIdentifier);
    if ((mode && mode->address() == address) || (channel && channel->address() == address)) {
        _followUnitMIDIChannel();
        updateKeyboardState();
        return;
    }
    // The release value is copied to the keyboard only when it changes. Address 0 is not accepted
    // for it, even if a parameter has that address.
    if (plat::Parameter* release = appFindParameter(*observedUnit_, kAppOverlayFadeIdentifier);
        release && address != 0 && release->address() == address)
        kb->overlayFadeOutTime = release->value();
}

// Copies the unit's MIDI mode and channel to the keyboard. It returns false and leaves the
// keyboard as it was when there is no keyboard or no unit, or when the unit has neither parameter;
// one of the two is enough to go on.
bool QXAppViewController::_followUnitMIDIChannel() {
    QXKeyboardView* kb = keyboardView();
    if (!kb || !observedUnit_) return false;
    plat::Parameter* mode = appFindParameter(*observedUnit_, kAppMidiModeIdentifier);
    plat::Parameter* channel = appFindParameter(*observedUnit_, kAppMidiChannelIdentifier);
    if (!mode && !channel) return false;
    // A unit in MPE takes a channel per note whatever its channel says: the keyboard sends so.
    // Its wheels and knobs then send on the manager channel, which bends and moves every note.
    const bool perNote = mode && mode->value() >= 0.5f;
    // Otherwise it listens to one channel (0-15), or to every channel (-1): the keyboard sends
    // everything on that channel, or on the first.
    const float only = channel && !perNote ? channel->value() : -1.0f;
    // Rounds instead of cutting off, so 2.9999 gives channel 3 and not 2. A value that is not
    // finite is treated as -1, because lround has no usable result for it.
    const int listens = std::isfinite(only) ? static_cast<int>(std::lround(only)) : -1;
    kb->midiOutputMode = perNote ? 1 : 0;
    // The unit counts its channels from 0 and the keyboard from 1, with 0 for no particular
    // channel: 0 becomes 1, 15 becomes 16, and -1 or 16 becomes 0.
    kb->midiOutputChannel = listens >= 0 && listens <= 15 ? listens + 1 : 0;
    // The MPE switch shows the unit's mode, and the XY pads send where the keys do.
    kb->mpeEnabled = perNote;
    // The output channel is read back only now, after the mode and the channel above are in place.
    kb->setChannel(kb->outputChannel(), 0);
    kb->setChannel(kb->outputChannel(), 1);
    return true;
}

// Switches the unit's mode and stores the choice. When the unit has no mode parameter it returns
// false before anything is written, so no preference is stored for a switch that did not happen.
bool QXAppViewController::_setUnitMIDIMode(bool perNote) {
    plat::Parameter* mode = observedUnit_ ? appFindParameter(*observedUnit_, kAppMidiModeIdentifier) : nullptr;
    if (!mode) return false;
    // Stored as SETTINGS stores it: the unit puts it back over every sound it loads, and the next
    // start comes up in it.
    plat::UserDefaults& standard = plat::UserDefaults::standard();
    standard.setInteger(kAppMidiModeIdentifier, perNote ? 1 : 0);
    standard.synchronize();
    mode->setValue(perNote ? 1.0f : 0.0f);
    // Updates the keyboard at once, so that the caller gets its answer now. The parameter observer
    // goes through the main queue and would come too late for that.
    return _followUnitMIDIChannel();
}

// The alert is put up from the main queue, after this call may have returned. The closure
// therefore holds its own copy of the error text, and a weak pointer to a controller that may be
// gone by then.
void QXAppViewController::engineDidFailToStart(QXAudioEngine&, const std::string& error) {
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    plat::MainQueue::main().async([weakSelf, error] {
        auto self = weakSelf.lock();
        if (!self) return;
        auto alert = plat::AlertController::make("Error: Audio Engine failed to start.",
                                                 "Error: " + error + " \n Please contact support.",
                                                 plat::AlertControllerStyle::alert);
        ViewController* raw = self.get();
        alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::defaultStyle,
                                                 [raw](plat::AlertAction&) { raw->dismiss(true); }));
        self->present(alert, true);
    });
}

// Another device can bring other volumes and other route names, so both are read from the engine
// again, on the main queue.
void QXAppViewController::engineConfigurationHasChanged() {
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    plat::MainQueue::main().async([weakSelf] {
        if (auto self = std::dynamic_pointer_cast<QXAppViewController>(weakSelf.lock())) self->_updateIOKnobs();
    });
}

void QXAppViewController::setUILogging(bool on) { gAppUILogging = on; }

// The levels arrive as input and output followed by their peaks, and are regrouped for each meter
// as left, right, left peak and right peak. The meters get their values on each call, but frames
// are asked for only when a value differs from the last ones.
void QXAppViewController::engineDidUpdateMeters(QXAudioEngine&, float inputL, float inputR, float outputL, float outputR,
                                                float inPeak, float inPeakR, float outPeakL, float outPeakR) {
    // One line each time the output rises out of silence (a smoke run reads it).
    if (gAppUILogging) {
        // Only the step from quiet to loud prints: -80 followed by -20 gives a line, a further -10
        // gives none, and the next line needs a level of -60 or below in between.
        if (!meterLoud_ && outputL > kAppMeterLoudDb) {
            std::fprintf(stderr, "tessaryn: output meter %.1f dB\n", static_cast<double>(outputL));
            std::fflush(stderr);
        }
        meterLoud_ = outputL > kAppMeterLoudDb;
    }
    const std::array<float, 8> shown{inputL, inputR, inPeak, inPeakR, outputL, outputR, outPeakL, outPeakR};
    // The display link stops by itself when the values stand still. A new value marks the next
    // frame for drawing and starts the link again if it has stopped.
    if (shown != shownMeters_) {
        shownMeters_ = shown;
        metersChanged_ = true;
        if (!displayLink_.active() && isViewLoaded()) startMetersDisplayLink();
    }
    if (QXLevelMeterView* in = meter("inputLevelMeter")) {
        const std::array<float, 4> values{inputL, inputR, inPeak, inPeakR};
        in->setValues(values);
    }
    if (QXLevelMeterView* out = meter("outputLevelMeter")) {
        const std::array<float, 4> values{outputL, outputR, outPeakL, outPeakR};
        out->setValues(values);
    }
}

// The tempo comes from the engine here, so it is only kept and shown. Going through setBPM would
// send it back to where it came from.
void QXAppViewController::engineDidUpdateTempo(QXAudioEngine&, float tempo) {
    bpm_ = tempo;
    if (QXTextFader* fader = tempoFader()) fader->setValue(bpm_);
}

// The button is lit when the engine says that playback has started, so it shows the state of the
// engine and not the last tap.
void QXAppViewController::engineDidStartPlayback(QXAudioEngine&) {
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    plat::MainQueue::main().async([weakSelf] {
        if (auto self = std::dynamic_pointer_cast<QXAppViewController>(weakSelf.lock()))
            if (QXButton* b = self->button("transportStartButton")) b->setSelected(true);
    });
}

void QXAppViewController::engineDidStopPlayback(QXAudioEngine&) {
    std::weak_ptr<ViewController> weakSelf = weak_from_this();
    plat::MainQueue::main().async([weakSelf] {
        if (auto self = std::dynamic_pointer_cast<QXAppViewController>(weakSelf.lock()))
            if (QXButton* b = self->button("transportStartButton")) b->setSelected(false);
    });
}

void QXAppViewController::engineDidReceiveMIDI(std::int32_t byte0, std::int32_t byte1, std::int32_t byte2, std::int32_t) {
    plat::diag("did receive MIDI: %i %i %i", static_cast<int>(byte0), static_cast<int>(byte1), static_cast<int>(byte2));
}

// --- Tempo, Link, engine display -------------------------------------------------------------

void QXAppViewController::setBPM(double bpm) {
    // Without an engine the tempo is still kept and shown.
    bpm_ = bpm;
    if (audioEngine) audioEngine->setBpm(bpm_);
    if (QXTextFader* fader = tempoFader()) fader->setValue(bpm_);
}

// Writes what engineDidCreateAudioUnit reads at the next start: the sound, the name shown for it
// and the tempo. Without a unit or an engine, the part that belongs to it stays as it was last
// stored.
void QXAppViewController::storeWorkingSound() {
    plat::UserDefaults& settings = plat::UserDefaults::standard();
    if (auto unit = std::dynamic_pointer_cast<QXAudioUnit>(observedUnit_)) {
        settings.setObject(kWorkingSoundKey, plat::PlistValue(unit->fullState()));
        // The current preset's name comes first, then the name kept for a sound whose preset is
        // gone. With neither, the empty text is stored all the same, so that the name of an
        // earlier sound does not stay behind; the reader takes it as no name.
        std::string shown;
        if (const auto preset = unit->currentPreset())
            shown = preset->name;
        else if (QXAUViewController* editor = embeddedEditor(); editor && editor->nameOfSoundWithoutPreset())
            shown = *editor->nameOfSoundWithoutPreset();
        settings.setString(kWorkingSoundNameKey, shown);
    }
    if (audioEngine) settings.setDouble(kWorkingTempoKey, audioEngine->bpm());
    settings.synchronize();
    // the last selection, set for a later write, is written now
    if (plat::UserDefaults* suite = plat::UserDefaults::suite(groupIdentifier)) suite->synchronize();
}

// Asks the engine and not bpm_, and answers 0 when there is no engine.
float QXAppViewController::getTempo() const { return audioEngine ? static_cast<float>(audioEngine->bpm()) : 0.0f; }

// Changes only the look of the button; the session itself is not touched here.
void QXAppViewController::setLinkEnabled(bool enabled) {
    if (QXButton* b = button("linkButton")) b->setSelected(enabled);
}

// Sets all the lights from the keyboard's own state, so it can be called after a change of any
// kind without saying what changed.
void QXAppViewController::updateKeyboardState() {
    QXKeyboardView* kb = keyboardView();
    if (!kb) return;
    // The MPE light shows what the keyboard sends: a channel per note or one channel.
    const std::array<std::pair<const char*, bool>, 10> flags{{{"keyboardMPEButton", kb->midiOutputMode != 0},
                                                             {"keyboardGlideButton", kb->glideEnabled},
                                                             {"keyboardSliderButton", kb->slideEnabled},
                                                             {"keyboardPressureButton", kb->pressureEnabled},
                                                             {"keyboardVelocityButton", kb->velocityEnabled},
                                                             {"keyboardLatchButton", kb->latchEnabled()},
                                                             {"keyboardExclusiveLatchButton", kb->exclusiveLatch},
                                                             {"keyboardTransposeButton", kb->transposeEnabled},
                                                             {"keyboardChordMemoryButton", kb->chordMemoryEnabled()},
                                                             {"keyboardNoteRepeatButton", kb->noteRepeatEnabled()}}};
    for (const auto& [name, on] : flags)
        if (QXButton* b = button(name)) b->setSelected(on);
    // The buttons are tagged from 0, while the range counts from 1: a range of 3 lights the button
    // with tag 2.
    for (QXButton* b : keyboardOctaveButtons()) b->setSelected(b->tag() == kb->octaveRange() - 1);
}

void QXAppViewController::_updateIOKnobs() {
    if (!audioEngine) return;
    // A volume of 0.75 in the engine reads 75 on the knob.
    if (QXKnob* k = inputVolumeKnob()) k->setValue(audioEngine->inputVolume() * 100.0);
    if (QXKnob* k = outputVolumeKnob()) k->setValue(audioEngine->outputVolume() * 100.0);
    _updateIOSelectors();
}

void QXAppViewController::_updateIOSelectors() {
    if (!audioEngine) return;
    // The engine names a missing route "(null)": the selectors say so in words.
    const auto shown = [](std::string name, const char* none) { return name.empty() || name == "(null)" ? std::string(none) : name; };
    const std::string in = shown(audioEngine->inputName(), "No Input");
    const std::string out = shown(audioEngine->outpuName(), "No Output");
    if (plat::Button* b = inputSelector()) b->setTitle(in);
    if (plat::Button* b = outputSelector()) b->setTitle(out);
    plat::diagDebug("**** %s %s\n", in.c_str(), out.c_str());
    // The tempo is read again here as well, so one update after a configuration change covers the
    // volumes, the route names and the tempo.
    if (QXTextFader* fader = tempoFader()) fader->setValue(audioEngine->bpm());
}

// Reaches the preset tables through the tabs, passing over a tab that is not a navigation or has
// no preset table on top. It is called both when the browser is embedded and when a unit is
// created, because either may come first. A null unit is passed on too.
void QXAppViewController::_setupPresetTableViewsWithAudioUnit(const std::shared_ptr<QXAudioUnit>& unit) {
    if (!presetTabbarController) return;
    for (const auto& tab : presetTabbarController->viewControllers()) {
        auto* nav = dynamic_cast<plat::NavigationController*>(tab.get());
        if (auto* table = nav ? dynamic_cast<QXPresetTableViewController*>(nav->topViewController()) : nullptr) {
            table->setAudioUnit(unit);
            table->setDelegate(nullptr);
        }
    }
}

void QXAppViewController::presentOKAlert(const std::string& title, const std::string& message) {
    // Over whatever shows: a screen already presented stays, the alert comes on top of it.
    ViewController* top = this;
    // Climbs the chain of presented screens and stops below one that is already closing, since an
    // alert presented on that one would go away with it.
    while (top->presentedViewController() && !top->presentedViewController()->isBeingDismissed())
        top = top->presentedViewController();
    auto alert = plat::AlertController::make(title, message, plat::AlertControllerStyle::alert);
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::defaultStyle));
    top->present(alert, true);
}

void QXAppViewController::presetImportSucesfull(const std::vector<std::string>& names, const std::string& refused) {
    std::string message = "Presets sucesfully imported.";
    // The names as the browser shows them: without the user marker.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        const std::string marker = std::string(QXAudioUnit::kUserPresetMarker) + "_";
        // The first name starts a new line and the others follow after commas, so two presets read
        // "Bass, Lead". A name that does not begin with the marker is shown whole.
        message += (i ? ", " : "\n") + (name.starts_with(marker) ? name.substr(marker.size()) : name);
    }
    // An import can take some presets and refuse others, so a single message carries both results.
    if (!refused.empty()) message += "\nNot imported:\n" + refused;
    presentOKAlert("Preset Import", message);
}

void QXAppViewController::presetImportFailed(const std::string& reason) {
    presentOKAlert("Preset Import", reason.empty() ? std::string("Preset Import failed. Something went wrong...")
                                                   : "Preset Import failed: " + reason);
}

// --- First-run flows ------------------------------------------------------------------------

void QXAppViewController::_showWelcomeScreenIfNecesarry() {
    // A screen the user has open is never closed for it: the sheet waits until nothing shows.
    if (presentedViewController()) {
        // Queues itself again for as long as something is presented, so the sheet is put off and
        // not dropped.
        plat::MainQueue::main().performAfter(kWelcomeRetryDelay, this, "_showWelcomeScreenIfNecesarry",
                                             [this] { _showWelcomeScreenIfNecesarry(); });
        return;
    }
    _showWelcome();
}

// Shows the news once for each version. When the stored version is the current one, the set-up is
// offered instead, so after an update the set-up waits for a later pass. Without the pad idiom no
// sheet appears, but the version is stored all the same, and the next pass goes straight to the
// set-up.
void QXAppViewController::_showWelcome() {
    // When this is reached from the check above, nothing is presented, so a hide that is still
    // waiting has no message left to close.
    plat::MainQueue::main().cancelPerforms(this, "_hideInputMutedMessage");
    const std::string version(plat::Bundle::main().infoValue("CFBundleShortVersionString").asString().value_or(""));
    plat::UserDefaults& defaults = plat::UserDefaults::standard();
    if (defaults.stringForKey(kLastVersionWelcomeKey) == version) {
        _showSetUpIfNecesarry();
        return;
    }
    if (traitCollection().userInterfaceIdiom == plat::InterfaceIdiom::pad) {
        showWelcome(nullptr);
        // The segue may have shown nothing, so the line is printed only when a screen is really
        // up.
        if (gAppUILogging && presentedViewController()) {
            std::fprintf(stderr, "tessaryn: what's new shown\n");
            std::fflush(stderr);
        }
    }
    defaults.setString(kLastVersionWelcomeKey, version);
    defaults.setBool(kDidShowWelcomeKey, true);
    if (!defaults.synchronize()) plat::diag("Error: NSUserDefaults did not synchronize!");
}

void QXAppViewController::showWelcome(plat::Sender) {
    if (traitCollection().userInterfaceIdiom != plat::InterfaceIdiom::pad) return;
    try {
        performSegue(kShowWhatsNewSegue, this);
    } catch (const plat::InterfaceError&) {
        // A scene without the what's-new screen shows nothing.
    }
}

void QXAppViewController::_showSetUpIfNecesarry() {
    plat::UserDefaults& defaults = plat::UserDefaults::standard();
    // A mark that was never stored counts as not run. An open screen ends the attempt as well, and
    // this method does not queue another.
    if (defaults.boolForKey(kDidRunSetUpKey).value_or(false) || presentedViewController()) return;
    try {
        performSegue(kShowSetUpSegue, this);
    } catch (const plat::InterfaceError&) {
        // a scene without the set-up shows nothing
    }
}

// Once finished or closed by its own button: the settings panel offers both choices again. A
// set-up sent away otherwise (Escape) is offered again at the next start.
void QXAppViewController::setUpDone() {
    plat::UserDefaults& defaults = plat::UserDefaults::standard();
    defaults.setBool(kDidRunSetUpKey, true);
    if (!defaults.synchronize()) plat::diag("Error: NSUserDefaults did not synchronize!");
}

// Applies only with the pad idiom, and only while the input is enabled and is a microphone;
// another kind of input keeps its volume. The engine and the knob are both set here, so that the
// knob does not go on showing the old volume.
void QXAppViewController::_muteInputIfNecesarry() {
    if (traitCollection().userInterfaceIdiom != plat::InterfaceIdiom::pad || !audioEngine) return;
    if (!audioEngine->inputEnabled() || !audioEngine->inputIsMic()) return;
    audioEngine->setInputVolume(0);
    if (QXKnob* k = inputVolumeKnob()) k->setValue(0);
    plat::MainQueue::main().performAfter(kInputMutedMessageDelay, this, "_showInputMutedMessage",
                                         [this] { _showInputMutedMessage(); });
}

void QXAppViewController::_showInputMutedMessage() {
    try {
        performSegue(kShowInputMutedSegue, nullptr);
    } catch (const plat::InterfaceError& e) {
        plat::diag("%s", e.what());
    }
    // Remembered so that the hide can tell the message from other screens. The pointer is weak, so
    // a message that the user closes early is not kept alive, and the hide then finds nothing to
    // do.
    inputMutedMessage_ = presentedViewController() ? presentedViewController()->weak_from_this() : std::weak_ptr<ViewController>();
    plat::MainQueue::main().performAfter(kInputMutedMessageDuration, this, "_hideInputMutedMessage",
                                         [this] { _hideInputMutedMessage(); });
}

void QXAppViewController::_hideInputMutedMessage() {
    // Only the message itself goes when its time is up, never another screen shown meanwhile.
    auto message = inputMutedMessage_.lock();
    inputMutedMessage_.reset();
    // A message that has a screen of its own on top stays as well, because dismissing from here
    // would take both away.
    if (message && presentedViewController() == message.get() && !message->presentedViewController()) dismiss(true);
}

// --- Battery and meters ---------------------------------------------------------------------

void QXAppViewController::_registerBatteryNotifications() {
    // Monitoring is switched on before the first reading, so that there is a level to read.
    QXDevice::current().setBatteryMonitoringEnabled(true);
    _updateBatteryLevel();
    auto& center = plat::NotificationCenter::defaultCenter();
    observers_.push_back(center.addObserver(QXDevice::kBatteryLevelDidChangeNotification, nullptr,
                                            [this](const plat::Notification&) { _updateBatteryLevel(); }));
    observers_.push_back(center.addObserver(QXDevice::kBatteryStateDidChangeNotification, nullptr,
                                            [this](const plat::Notification&) { _updateBatteryLevel(); }));
}

void QXAppViewController::_unregisterBatteryNotifications() {
    QXDevice::current().setBatteryMonitoringEnabled(false);
    observers_.clear();
}

void QXAppViewController::_updateBatteryLevel() {
    const float level = QXDevice::current().batteryLevel();
    // A negative level stands for an unknown one and shows as 0. Otherwise the fraction becomes a
    // percentage: 0.42 gives 42.
    phoneBatteryPercent = level < 0.0f ? 0.0f : level * 100.0f;
    if (QXBatteryIndicatorView* battery = batteryIndicatorView()) battery->setBatteryLevel(phoneBatteryPercent);
}

// Serves for the first start and for each restart. The count of quiet frames begins again, since a
// count left from the last run would stop the new link at its first quiet frame.
void QXAppViewController::startMetersDisplayLink() {
    quietMeterFrames_ = 0;
    displayLink_ = plat::MainQueue::main().addDisplayLinkAtRate(kMeterFramesPerSecond,
                                                                [this](const plat::MainQueue::DisplayFrame&) { displayLinkFired(); });
}

void QXAppViewController::displayLinkFired() {
    // Meters that read the same values as at the last frame need no frames until a new value comes.
    if (!std::exchange(metersChanged_, false)) {
        // The test above reads and clears the flag in one step, so a change is drawn once. Quiet
        // frames are counted in a row: if the limit were 3, the third would stop the link, and a
        // changed frame before it would set the count back to 0.
        if (++quietMeterFrames_ >= kMeterQuietFrames) displayLink_.cancel();
        return;
    }
    quietMeterFrames_ = 0;
    const plat::TraitCollection traits = traitCollection();
    // On other devices the frames are still counted, so the link stops there too, but no redraw is
    // asked for.
    if (!traits.isMacCatalyst && traits.userInterfaceIdiom != plat::InterfaceIdiom::pad) return;
    if (QXLevelMeterView* in = meter("inputLevelMeter")) in->setNeedsDisplay();
    if (QXLevelMeterView* out = meter("outputLevelMeter")) out->setNeedsDisplay();
}

// --- Segues ---------------------------------------------------------------------------------

void QXAppViewController::prepareForSegue(plat::StoryboardSegue& segue, plat::Sender sender) {
    const std::string& id = segue.identifier();
    ViewController& destination = segue.destination();
    if (id == kEmbedPresetsSegue) {
        // Kept beyond the segue, because a unit created later has to reach the tables as well. A
        // destination of another class gives null, which the set-up of the tables accepts.
        presetTabbarController = std::dynamic_pointer_cast<plat::TabBarController>(segue.sharedDestination());
        if (presetTabbarController) presetTabbarController->view().setTintColor(view().tintColor());
        // Hands over a unit that was made before the browser was embedded. One made later arrives
        // through engineDidCreateAudioUnit.
        _setupPresetTableViewsWithAudioUnit(audioEngine ? std::dynamic_pointer_cast<QXAudioUnit>(audioEngine->auUnit())
                                                        : nullptr);
    } else if (id == kShowMidiSettingsSegue || id == kShowAudioSettingsSegue) {
        // A destination that is not shown as a popover has nothing to adjust.
        if (auto* popover = destination.popoverPresentationController()) {
            popover->setBackgroundColor(plat::Color::white(0.0, 1.0));
            if (sender.view) popover->setSourceRect(sender.view->bounds());
        }
    } else if (id == kEmbedKeyboardSettingsSegue) {
        auto* settings = dynamic_cast<QXKeyboardSettingsViewController*>(&destination);
        QXKeyboardView* kb = keyboardView();
        if (settings && kb) {
            // The two are connected both ways: the settings get the keyboard they work on, and the
            // keyboard gets the settings as its delegate. Changes made in the settings come back
            // here, so that the lights on the strip follow.
            settings->setKeyboardView(std::static_pointer_cast<QXKeyboardView>(kb->shared_from_this()));
            kb->settingsDelegate = settings;
            settings->onKeyboardChanged = [this] { updateKeyboardState(); };
        }
    } else if (id == kShowAboutSegue) {
        // It hangs below the strip, from ABOUT's column: the buttons under and beside ABOUT
        // (WHAT'S NEW, MIDI, LIBRARY) stay clear.
        if (auto* popover = destination.popoverPresentationController(); popover && sender.view) {
            // Starts at the button and climbs to the ancestor that lies directly in the main view,
            // which is the strip.
            plat::View* strip = sender.view;
            while (strip->superview() && strip->superview() != &view()) strip = strip->superview();
            // Brought into the button's own coordinates, because the source rectangle is given in
            // them.
            const plat::Rect below = strip->convertRect(strip->bounds(), sender.view);
            const plat::Rect b = sender.view->bounds();
            // Keeps the button's column but reaches down to the lower edge of the strip. A button
            // 30 high that sits 10 below the top of a strip of 56 sees that edge at 46, so the
            // rectangle is 46 high. The maximum keeps it from becoming shorter than the button.
            popover->setSourceRect(plat::Rect{b.minX(), b.minY(), b.width(), std::max(b.height(), below.maxY() - b.minY())});
            popover->setPermittedArrowDirections(plat::PopoverArrowDirection::up);
        }
    } else if (id == kShowInputMutedSegue) {
        if (auto* popover = destination.popoverPresentationController()) {
            popover->setBackgroundColor(plat::Color::white(0.05, 1.0));
            // This segue is performed without a sender, so the rectangle comes from the knob that
            // the message is about.
            if (QXKnob* k = inputVolumeKnob()) popover->setSourceRect(k->bounds());
        }
    }
}

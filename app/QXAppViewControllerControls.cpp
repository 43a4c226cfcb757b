// The main screen's control actions: tempo entry, transport, bypass, volumes and mute, device
// lists, Link settings, keyboard range and performance mode, the preset browser.
#include "app/QXAppViewController.h"

#include "app/LinkSettingsViewController.h"
#include "app/QXAudioDeviceListViewController.h"
#include "app/QXAudioEngine.h"
#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/MainQueue.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/widgets/TableView.h"
#include "platform/ui/widgets/TextField.h"
#include "ui/controls/QXButton.h"
#include "ui/controls/QXKnob.h"
#include "ui/controls/QXTextFader.h"
#include "ui/editor/QXAUViewController.h"
#include "ui/keyboard/QXKeyboardView.h"

#include <cmath>
#include <cstdlib>
#include <utility>

namespace {

// Turns the strip's and panels' controls into engine calls and view changes. registerActions binds
// action names to handlers, which recover the concrete control from the sender by a checked cast;
// a missing or different control gives null, read as nothing to do, as not selected, or for a
// panel as a request to flip. The engine is tested before use because the screen can outlive it. A
// typed or tapped tempo goes to the engine and is read back for display. Output volume is
// remembered across a mute, and keyboard height across performance mode.
template <class T>
T* appControlSender(plat::Sender sender) {
    return dynamic_cast<T*>(sender.view);
}

// A sender that is no control counts as not selected, so a toggle that reads its state here takes
// its "off" branch.
bool appControlSelected(plat::Sender sender) {
    auto* control = appControlSender<plat::Control>(sender);
    return control && control->isSelected();
}

constexpr double kAppDeviceListWidth = 300, kAppDeviceListHeight = 240;
constexpr double kAppLinkSettingsWidth = 320, kAppLinkSettingsHeight = 400;
// Height left free above the keyboard on a pad in performance mode; other devices give the
// keyboard the whole view.
constexpr double kAppPadPerformanceMargin = 100.0;

}  // namespace

// Actions are found by these strings, so the compiler does not notice when a name here and the
// name a control sends drift apart; the spelling "toggleByass:" has to stay the same on both
// sides.
void QXAppViewController::registerActions() {
    registerActionTable(this, {
        {"setTempo:", &QXAppViewController::setTempo},
        {"tempoUp:", &QXAppViewController::tempoUp},
        {"tempoDown:", &QXAppViewController::tempoDown},
        {"tapTempo:", &QXAppViewController::tapTempo},
        {"typeTempo:", &QXAppViewController::typeTempo},
        {"togglePlayback:", &QXAppViewController::togglePlayback},
        {"resetPlayback:", &QXAppViewController::resetPlayback},
        {"toggleRecording:", &QXAppViewController::toggleRecording},
        {"clearRecording:", &QXAppViewController::clearRecording},
        {"toggleClick:", &QXAppViewController::toggleClick},
        {"toggleByass:", &QXAppViewController::toggleByass},
        {"toggleMonoInput:", &QXAppViewController::toggleMonoInput},
        {"setInputVolume:", &QXAppViewController::setInputVolume},
        {"setOutputVolume:", &QXAppViewController::setOutputVolume},
        {"toggleOutputMute:", &QXAppViewController::toggleOutputMute},
        {"showInputSelector:", &QXAppViewController::showInputSelector},
        {"showOutputSelector:", &QXAppViewController::showOutputSelector},
        {"menu:", &QXAppViewController::menu},
        {"hideLinkSettings:", &QXAppViewController::hideLinkSettings},
        {"setKeyboardOctaveRange:", &QXAppViewController::setKeyboardOctaveRange},
        {"togglePerformanceMode:", &QXAppViewController::togglePerformanceMode},
        {"presetBrowse:", &QXAppViewController::presetBrowse},
        {"showWelcome:", &QXAppViewController::showWelcome},
        {"toggleKeyboardSettings:", &QXAppViewController::toggleKeyboardSettings},
        {"togglePresetLibrary:", &QXAppViewController::togglePresetLibrary},
    });
    // The toolbar's actions go in a second table because most of them call the keyboard view's
    // methods rather than this screen's.
    registerKeyboardActions();
}

// --- Tempo ----------------------------------------------------------------------------------

void QXAppViewController::setTempo(plat::Sender sender) {
    auto* fader = appControlSender<QXTextFader>(sender);
    if (!fader || !audioEngine) return;
    // The value is read back after this call, so the engine has the last word on the tempo;
    // typeTempo relies on that too.
    audioEngine->setBpm(fader->value());
    // The display shows what the engine plays: a tempo it refused is not shown.
    if (fader->value() != audioEngine->bpm()) fader->setValue(audioEngine->bpm());
}

// Steps from the engine's tempo, not the displayed one, and keeps any fraction: 120.5 becomes
// 121.5.
void QXAppViewController::tempoUp(plat::Sender) {
    if (audioEngine) audioEngine->setBpm(audioEngine->bpm() + 1.0);
}

void QXAppViewController::tempoDown(plat::Sender) {
    if (audioEngine) audioEngine->setBpm(audioEngine->bpm() - 1.0);
}

// Works on pairs of taps: the first only stores its time, the second turns the gap into a tempo
// and clears the state, so a third tap starts a new pair instead of refining the result.
void QXAppViewController::tapTempo(plat::Sender) {
    const double now = plat::MainQueue::main().now();
    if (!tapTempoActive_ || !tapTempoStartDate_) {
        tapTempoStartDate_ = now;
        tapTempoActive_ = true;
        return;
    }
    // Kept: a pending tap never times out, so a late second tap gives a slow tempo.
    const float interval = static_cast<float>(std::fabs(now - *tapTempoStartDate_));
    // Seconds per beat to beats per minute: taps 0.5 s apart give 60 / 0.5 = 120.
    const float tempo = 60.0f / interval;
    // Without an engine the tapped value stays here and is what the fader shows. Note repeat also
    // takes its step length from this field, through bpmShown().
    bpm_ = tempo;
    // As for a typed tempo, the display shows what the engine plays: a refused tempo is not shown.
    if (audioEngine) {
        audioEngine->setBpm(bpm_);
        // Read back before the fader is set, so the field, the fader and the engine agree.
        bpm_ = audioEngine->bpm();
    }
    if (QXTextFader* fader = tempoFader()) fader->setValue(bpm_);
    plat::diag("TapTempo dx:%f", static_cast<double>(tempo));
    tapTempoActive_ = false;
    tapTempoStartDate_.reset();
}

// Asks for a tempo in an alert and, on OK, passes it through the sender's fader to setTempo, so
// typed and dragged tempos take the same path. A sender that is not a text fader still gets the
// alert, but OK then changes nothing.
void QXAppViewController::typeTempo(plat::Sender sender) {
    auto alert = plat::AlertController::make("Tempo", "Enter Tempo in BPM", plat::AlertControllerStyle::alert);
    char text[32];
    // Rounded to a whole number for the placeholder only: 127.6 shows as 128 while the engine
    // keeps its own value.
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(getTempo()));
    const std::string current = text;
    // The field starts empty, the tempo playing shown in grey: typing replaces it at once.
    alert->addTextField([current](plat::TextField& field) {
        field.setKeyboardType(plat::KeyboardType::numberPad);
        field.setPlaceholder(current);
    });
    // Held weakly because the alert keeps its actions: a strong pointer inside the OK handler
    // would make the alert own itself and never be freed.
    std::weak_ptr<plat::AlertController> weakAlert = alert;
    plat::View* senderView = sender.view;
    // The handler runs later, when the user answers, and the sending view may be gone by then; the
    // weak pointer then locks to null and the cast below yields no fader.
    std::weak_ptr<plat::View> weakSender = senderView ? senderView->weak_from_this() : std::weak_ptr<plat::View>();
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::defaultStyle,
                                             [this, weakAlert, weakSender](plat::AlertAction&) {
        auto a = weakAlert.lock();
        auto v = weakSender.lock();
        // An empty field means the placeholder was left standing, so OK keeps the current tempo
        // instead of reading the text as 0.
        if (!a || a->textFields().empty() || a->textFields().front()->text().empty()) return;
        // Kept: text that is no number reads as 0, as a float conversion of it does.
        const double typed = std::atof(a->textFields().front()->text().c_str());
        if (auto* fader = dynamic_cast<QXTextFader*>(v.get())) {
            // The fader must hold the typed value first, since setTempo takes the tempo from its
            // sender and not from an argument.
            fader->setValue(typed);
            setTempo(fader);
        }
    }));
    alert->addAction(plat::AlertAction::make("Cancel", plat::AlertActionStyle::cancel));
    present(alert, true);
}

// --- Transport and effects ------------------------------------------------------------------

void QXAppViewController::togglePlayback(plat::Sender sender) {
    if (!audioEngine) return;
    if (appControlSelected(sender)) audioEngine->startPlayback();
    else audioEngine->stopPlayback();
}

void QXAppViewController::resetPlayback(plat::Sender) {
    if (audioEngine) audioEngine->resetPlaybackTimeline();
}

void QXAppViewController::toggleRecording(plat::Sender sender) {
    if (!audioEngine) return;
    if (appControlSelected(sender)) audioEngine->startRecording();
    else audioEngine->stopRecording();
}

void QXAppViewController::clearRecording(plat::Sender) {
    if (audioEngine) audioEngine->clearRecording();
}

void QXAppViewController::toggleClick(plat::Sender) {
    if (audioEngine) audioEngine->toggleClick();
}

// Flips the control's selection itself, unlike the transport toggles, then sends the new state on.
// A control that also flipped itself before sending would end up where it began.
void QXAppViewController::toggleByass(plat::Sender sender) {
    auto* control = appControlSender<plat::Control>(sender);
    if (!control) return;
    control->setSelected(!control->isSelected());
    if (audioEngine) audioEngine->setBypassFX(control->isSelected());
}

void QXAppViewController::toggleMonoInput(plat::Sender sender) {
    if (!audioEngine) return;
    // The input merge belongs to the unit, not the engine; with no unit loaded, or one of another
    // type, the cast gives null and nothing happens.
    if (auto unit = std::dynamic_pointer_cast<QXAudioUnit>(audioEngine->auUnit())) unit->setMergeInputs(appControlSelected(sender));
}

// --- Volumes --------------------------------------------------------------------------------

void QXAppViewController::setInputVolume(plat::Sender sender) {
    // The knob counts in percent and the engine in fractions: 75 becomes 0.75. toggleOutputMute
    // uses the same scale in reverse.
    if (auto* knob = appControlSender<QXKnob>(sender); knob && audioEngine)
        audioEngine->setInputVolume(static_cast<float>(knob->value() / 100.0));
}

void QXAppViewController::setOutputVolume(plat::Sender sender) {
    if (auto* knob = appControlSender<QXKnob>(sender); knob && audioEngine)
        audioEngine->setOutputVolume(static_cast<float>(knob->value() / 100.0));
}

// Selected means muted. The volume is saved on the way in and given back on the way out, and the
// knob is disabled in between so that it cannot be turned while muted.
void QXAppViewController::toggleOutputMute(plat::Sender sender) {
    QXKnob* knob = outputVolumeKnob();
    if (appControlSelected(sender)) {
        // Must come before the knob goes to 0, or the remembered volume could be the muted one.
        outputVolumeMemory_ = audioEngine ? audioEngine->outputVolume() : 0.0f;
        if (knob) {
            knob->setValue(0, true);
            knob->setEnabled(false);
        }
    } else {
        // Set on the engine directly, so the volume comes back even when the scene has no output
        // knob.
        if (audioEngine) audioEngine->setOutputVolume(outputVolumeMemory_);
        if (knob) {
            knob->setValue(outputVolumeMemory_ * 100.0, true);
            knob->setEnabled(true);
        }
    }
}

// --- Device lists and Link ------------------------------------------------------------------

void QXAppViewController::showDeviceList(std::int32_t type, plat::Sender sender) {
    // The list controller takes the engine by reference, so there must be one before it is built.
    if (!audioEngine) return;
    auto list = std::make_shared<QXAudioDeviceListViewController>(*audioEngine);
    list->setType(type);
    auto nav = std::make_shared<plat::NavigationController>(list);
    nav->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    nav->setPreferredContentSize({kAppDeviceListWidth, kAppDeviceListHeight});
    if (auto* popover = nav->popoverPresentationController()) popover->setSourceView(sender.view);
    // Loads the list's view now, ahead of presentation, so that its table exists to take this
    // screen's tint.
    list->loadViewIfNeeded();
    if (plat::TableView* table = list->tableView()) table->setTintColor(view().tintColor());
    present(nav, true);
}

// The device list's type is 0 for inputs and 1 for outputs.
void QXAppViewController::showInputSelector(plat::Sender sender) { showDeviceList(0, sender); }
void QXAppViewController::showOutputSelector(plat::Sender sender) { showDeviceList(1, sender); }

void QXAppViewController::menu(plat::Sender sender) {
    if (!linkSettings) return;
    // The same settings controller is shown each time, in a new navigation controller, so it must
    // leave the one from the last showing first.
    if (linkSettings->parent()) linkSettings->removeFromParent();
    auto nav = std::make_shared<plat::NavigationController>(linkSettings);
    linkSettings->navigationItem().setRightBarButtonItem(std::make_shared<plat::BarButtonItem>(
        plat::BarButtonSystemItem::done, [this](plat::BarButtonItem&) { hideLinkSettings(nullptr); }));
    nav->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    if (auto* popover = nav->popoverPresentationController()) {
        popover->setPermittedArrowDirections(plat::PopoverArrowDirection::any);
        if (sender.view) {
            // Anchor view and rectangle must share a coordinate system: a view's frame is in its
            // superview's coordinates, its bounds in its own. The two conditions therefore have to
            // choose the same way.
            popover->setSourceView(sender.view->superview() ? sender.view->superview() : sender.view);
            popover->setSourceRect(sender.view->superview() ? sender.view->frame() : sender.view->bounds());
        }
    }
    linkSettings->setPreferredContentSize({kAppLinkSettingsWidth, kAppLinkSettingsHeight});
    present(nav, true);
}

void QXAppViewController::hideLinkSettings(plat::Sender) { dismiss(true); }

// --- Keyboard and browser -------------------------------------------------------------------

void QXAppViewController::setKeyboardOctaveRange(plat::Sender sender) {
    auto* pressed = appControlSender<QXButton>(sender);
    if (!pressed) return;
    for (QXButton* b : keyboardOctaveButtons()) b->setSelected(false);
    pressed->setSelected(true);
    // Button tags count from 0 and the range from 1: tag 0 asks for one octave, tag 2 for three.
    if (QXKeyboardView* kb = keyboardView()) kb->setOctaveRange(pressed->tag() + 1);
}

void QXAppViewController::togglePerformanceMode(plat::Sender) {
    isPerformMode = !isPerformMode;
    if (QXKeyboardView* kb = keyboardView()) kb->isPerformanceMode = isPerformMode;
    if (isPerformMode) {
        // Saved on entry only, before the height is overwritten, so leaving returns to the height
        // in use just before, such as 170.
        keyboardDefaultHeight_ = keyboardContainerHeight_;
        const double height = view().frame().size.height;
        // On a pad with a view 1024 high the keyboard gets 1024 - 100 = 924; on other devices it
        // gets the full height.
        setKeyboardContainerHeight(traitCollection().userInterfaceIdiom == plat::InterfaceIdiom::pad
                                       ? height - kAppPadPerformanceMargin
                                       : height);
    } else {
        setKeyboardContainerHeight(keyboardDefaultHeight_);
    }
}

void QXAppViewController::presetBrowse(plat::Sender sender) {
    if (auto* editor = dynamic_cast<QXAUViewController*>(pluginViewController.get())) editor->togglePresetBrowser(sender);
}

void QXAppViewController::toggleKeyboardSettings(plat::Sender sender) {
    plat::View* panel = outlet("keyboardSettingsContainer");
    if (!panel) return;
    auto* button = appControlSender<plat::Control>(sender);
    // With a control as sender the panel follows its selected state, so the two cannot drift
    // apart; without one, the panel simply flips.
    panel->setHidden(button ? !button->isSelected() : !panel->isHidden());
}

void QXAppViewController::togglePresetLibrary(plat::Sender sender) {
    plat::View* panel = outlet("presetTabsContainer");
    if (!panel) return;
    auto* button = appControlSender<plat::Control>(sender);
    panel->setHidden(button ? !button->isSelected() : !panel->isHidden());
}

bool QXAppViewController::closeTopPanel() {
    // The order decides which panel counts as on top: keyboard settings are tried before the
    // library, and one call closes at most one panel.
    for (const auto& [panelName, buttonName] : {std::pair{"keyboardSettingsContainer", "keyboardSettingsButton"},
                                                std::pair{"presetTabsContainer", "presetLibraryButton"}}) {
        plat::View* panel = outlet(panelName);
        if (!panel || panel->isHidden()) continue;
        // The toggles take visibility from the button's selection, so it is cleared along with the
        // panel; left selected, the button's next press would turn it off and hide an already
        // hidden panel.
        if (auto* button = dynamic_cast<plat::Control*>(outlet(buttonName))) button->setSelected(false);
        panel->setHidden(true);
        return true;
    }
    return false;
}

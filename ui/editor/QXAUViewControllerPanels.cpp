// The editor's panels: the view state with its three toggles, browser wiring, segues, the
// preset label and the two helpers no screen offers (note sender, description list).
#include "ui/editor/QXAUViewController.h"

#include "platform/audio/ParameterTree.h"
#include "platform/foundation/PropertyList.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/ActivityViewController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/PopoverPresentationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TabBarController.h"
#include "platform/ui/controller/TraitCollection.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/ScrollView.h"
#include "ui/browsers/QXPresetSplitViewController.h"
#include "ui/panels/QXInfoPopoverViewController.h"
#include "ui/panels/QXInstrumentSettingsViewController.h"
#include "ui/panels/QXModMatrixViewController.h"

#include <filesystem>

namespace {

// Does nothing when the sender has no view or its view is not a control, so the toggles can be
// called from code without a button.
void panelsSetSelected(plat::Sender sender, bool selected) {
    if (auto* control = dynamic_cast<plat::Control*>(sender.view)) control->setSelected(selected);
}

// Uses the view's own superview unless one is given, and does nothing when the view is gone or has
// no superview. Taking a shared pointer lets callers pass the result of a weak lock directly.
void panelsSendToBack(const std::shared_ptr<plat::View>& view, plat::View* superview = nullptr) {
    if (!view) return;
    if (!superview) superview = view->superview();
    if (superview) superview->sendSubviewToBack(view.get());
}

// The counterpart of panelsSendToBack, with the same fallback to the view's own superview.
void panelsBringToFront(const std::shared_ptr<plat::View>& view, plat::View* superview = nullptr) {
    if (!view) return;
    if (!superview) superview = view->superview();
    if (superview) superview->bringSubviewToFront(view.get());
}

// The navigation controller's top view controller, shared.
std::shared_ptr<plat::ViewController> navigationTop(const plat::NavigationController& nav) {
    // An empty stack gives null, which the callers' casts simply turn into no match.
    const auto& stack = nav.viewControllers();
    return stack.empty() ? nullptr : stack.back();
}

}  // namespace

// --- Toggles ----------------------------------------------------------------------------------

void QXAUViewController::togglePresetBrowser(plat::Sender sender) {
    // Anything presented over the editor, such as a popover, is closed without animation before
    // the panels change places.
    if (presentedViewController()) dismiss(false);
    // Runs both when closing this panel and when switching from another. It also unlights the menu
    // buttons, so the selection has to be set after it.
    if (viewState != kMainView) resetToMainView();
    // Works from the state before the reset, which leaves viewState untouched: from the browser it
    // goes back to the main view, while from the settings or the matrix it goes straight to the
    // browser.
    viewState = viewState == kPresetBrowser ? kMainView : kPresetBrowser;
    auto scroll = instrumentScrollView.lock();
    auto presets = presetsContainer.lock();
    // Every PRESETS button is lit while the browser shows, whichever opened or closed it.
    if (auto* control = dynamic_cast<plat::Control*>(sender.view); control && control != presetBrowseButton.lock().get())
        outsidePresetBrowseButton = std::static_pointer_cast<plat::Control>(control->weak_from_this().lock());
    const bool open = viewState == kPresetBrowser;
    // The sender is set as well as the two remembered buttons, because it may be neither of them.
    panelsSetSelected(sender, open);
    if (auto button = presetBrowseButton.lock()) button->setSelected(open);
    if (auto button = outsidePresetBrowseButton.lock()) button->setSelected(open);
    if (open) {
        if (presetTableViewController && presetTableViewController->tableView())
            presetTableViewController->tableView()->reloadData();
        // The browser opens on the loaded preset.
        if (presetSplitViewController) presetSplitViewController->showCurrentPreset();
        // The instrument is made transparent while the browser covers it; closing the browser, or
        // resetToMainView, restores it.
        if (scroll) scroll->setAlpha(0.0);
        panelsBringToFront(presets);
        // Touches are enabled only while the browser is in front, and the closing branch and
        // resetToMainView turn them off again.
        if (presets) presets->setUserInteractionEnabled(true);
    } else {
        if (scroll) scroll->setAlpha(1.0);
        panelsSendToBack(presets);
        // The settings go to the back after the presets, so where both share a superview the
        // settings end up beneath.
        panelsSendToBack(settingsContainer.lock());
        if (presets) presets->setUserInteractionEnabled(false);
    }
}

// Follows the same pattern as the preset browser: dismiss, reset, flip the state, then arrange the
// views. The settings controller is told that it will appear before the change and that it did
// appear after it, on closing as well as on opening.
void QXAUViewController::toggleSettings(plat::Sender sender) {
    if (presentedViewController()) dismiss(false);
    if (viewState != kMainView) resetToMainView();
    if (settingsViewController) settingsViewController->viewWillAppear(false);
    viewState = viewState == kSettings ? kMainView : kSettings;
    auto settings = settingsContainer.lock();
    if (viewState == kSettings) {
        // The instrument stays visible behind the settings.
        panelsBringToFront(settings);
        panelsSetSelected(sender, true);
        if (settings) settings->setHidden(false);
    } else {
        if (auto scroll = instrumentScrollView.lock()) scroll->setAlpha(1.0);
        // The superview is looked up once and used for both panels, so the presets go to the back
        // last and end up beneath the settings.
        plat::View* superview = settings ? settings->superview() : nullptr;
        panelsSendToBack(settings, superview);
        if (superview) panelsSendToBack(presetsContainer.lock(), superview);
        panelsSetSelected(sender, false);
    }
    if (settingsViewController) settingsViewController->viewDidAppear(false);
}

// The matrix is hidden as well as restacked, unlike the presets, which are only moved behind and
// made deaf to touches. Its controller is told that it will appear on opening only, before the
// container is shown.
void QXAUViewController::toggleModMatrixView(plat::Sender sender) {
    if (presentedViewController()) dismiss(false);
    if (viewState != kMainView) resetToMainView();
    viewState = viewState == kModMatrix ? kMainView : kModMatrix;
    auto matrix = modMatrixContainer.lock();
    if (viewState == kModMatrix) {
        if (auto m = modMatrixViewController.lock()) m->viewWillAppear(true);
        if (matrix) matrix->setHidden(false);
        if (matrix) view().bringSubviewToFront(matrix.get());
        panelsSetSelected(sender, true);
    } else {
        panelsSetSelected(sender, false);
        if (matrix) matrix->setHidden(true);
        if (matrix) view().sendSubviewToBack(matrix.get());
    }
}

// Leaves viewState as it is: the toggles set it.
void QXAUViewController::resetToMainView() {
    // Undoes what any of the three toggles may have done, without asking which panel was open, so
    // it can be called in any state. Panels that no longer exist are skipped.
    if (auto scroll = instrumentScrollView.lock()) scroll->setAlpha(1.0);
    auto presets = presetsContainer.lock();
    auto settings = settingsContainer.lock();
    auto matrix = modMatrixContainer.lock();
    // Each move puts its view behind the previous ones, so where the three containers share a
    // superview the final order from the back is matrix, settings, presets.
    panelsSendToBack(presets);
    panelsSendToBack(settings);
    if (matrix && settings && settings->superview()) settings->superview()->sendSubviewToBack(matrix.get());
    if (matrix) matrix->setHidden(true);
    if (auto button = presetBrowseButton.lock()) button->setSelected(false);
    if (auto button = outsidePresetBrowseButton.lock()) button->setSelected(false);
    if (presets) presets->setUserInteractionEnabled(false);
    // Clears the whole menu bar, the button just pressed included if it is one of these. The
    // toggles therefore light their sender after this call.
    for (const auto& b : menuBarButtons)
        if (b) b->setSelected(false);
}

// The split browser takes the step when there is one, and the plain table is the fallback. With
// neither wired up, the press does nothing.
void QXAUViewController::presetUp(plat::Sender sender) {
    if (presetSplitViewController)
        presetSplitViewController->presetUp(sender);
    else if (presetTableViewController)
        presetTableViewController->presetUp(sender);
}

void QXAUViewController::presetDown(plat::Sender sender) {
    if (presetSplitViewController)
        presetSplitViewController->presetDown(sender);
    else if (presetTableViewController)
        presetTableViewController->presetDown(sender);
}

void QXAUViewController::dismissFavourites(plat::Sender) { dismiss(false); }

// --- Preset label -----------------------------------------------------------------------------

std::string QXAUViewController::shortPresetName(const std::optional<std::string>& name) {
    // A missing name is shown as the literal text "(null)", while a present name goes through the
    // same shortening as the browser's rows.
    if (!name) return "(null)";
    return QXPresetTableViewController::shownPresetName(*name);
}

// A current preset comes first and the stored sound name second. With neither, the text on screen
// is left alone, so a caller that needs an old text gone must clear it beforehand.
void QXAUViewController::_updatePresetLabel() {
    const auto unit = audioUnit();
    if (!unit || !presetLabel) return;
    const auto preset = unit->currentPreset();
    if (preset)
        setStatusText(shortPresetName(preset->name));
    else if (soundWithoutPresetName_)
        setStatusText(shortPresetName(soundWithoutPresetName_));
}

// The name is stored before the refresh, which reads it. While the unit has a current preset that
// preset's name still shows, and the stored one appears only once there is none.
void QXAUViewController::setNameOfSoundWithoutPreset(std::optional<std::string> name) {
    soundWithoutPresetName_ = std::move(name);
    _updatePresetLabel();
}

// --- Browser wiring ---------------------------------------------------------------------------

void QXAUViewController::_setupControllersWithParent(const std::shared_ptr<plat::ViewController>& parent) {
    // Wires whichever browser layout was embedded: a tab bar with several browsers, a navigation
    // controller holding a preset table, or a split browser on its own. The unit is passed on as
    // it is, even when null.
    const auto unit = audioUnit();
    auto wireTable = [&](const std::shared_ptr<QXPresetTableViewController>& table) {
        // Kept so that togglePresetBrowser can reload the table and presetUp and presetDown can
        // reach it. If several tabs hold such a table, the last one wired is the one remembered.
        presetTableViewController = table;
        table->setAudioUnit(unit);
        table->setDelegate(this);
    };
    auto wireSplit = [&](const std::shared_ptr<QXPresetSplitViewController>& split) {
        presetSplitViewController = split;
        split->setDelegate(this);
        split->setAudioUnit(unit);
    };
    if (auto tabs = std::dynamic_pointer_cast<plat::TabBarController>(parent)) {
        presetTabbarController = tabs;
        tabs->tabBar().setTintColor(view().tintColor());
        for (const auto& child : tabs->viewControllers()) {
            // Inside a navigation controller the browser is the top of its stack, so the type test
            // is made there and not on the tab's direct child.
            if (auto* nav = dynamic_cast<plat::NavigationController*>(child.get())) {
                const auto top = navigationTop(*nav);
                if (auto table = std::dynamic_pointer_cast<QXPresetTableViewController>(top)) {
                    wireTable(table);
                } else if (auto* samples = dynamic_cast<QXSampleTableViewController*>(top.get())) {
                    samples->setAudioUnit(unit);
                    samples->setDelegate(this);
                } else if (auto* randomizer = dynamic_cast<QXPresetRandomizerViewController*>(top.get())) {
                    randomizer->setAudioUnit(unit);
                    randomizer->setDelegate(this);
                }
            } else if (auto split = std::dynamic_pointer_cast<QXPresetSplitViewController>(child)) {
                wireSplit(split);
                // On devices that are neither tablets nor Catalyst desktops, both size classes are
                // forced to compact for the split browser and for the tab bar around it, so their
                // layout does not follow a wide phone's own traits.
                if (plat::TraitCollection::deviceIdiom() != plat::InterfaceIdiom::pad && !plat::ProcessInfo::isMacCatalystApp()) {
                    const auto compact = plat::TraitCollection::combining(
                        {plat::TraitCollection::withVerticalSizeClass(plat::SizeClass::compact),
                         plat::TraitCollection::withHorizontalSizeClass(plat::SizeClass::compact)});
                    setOverrideTraitCollection(compact, split.get());
                    setOverrideTraitCollection(compact, tabs.get());
                }
            }
        }
    } else if (auto* nav = dynamic_cast<plat::NavigationController*>(parent.get())) {
        if (auto table = std::dynamic_pointer_cast<QXPresetTableViewController>(navigationTop(*nav))) {
            wireTable(table);
            // Only this layout reloads at once; in the tab layout the table is reloaded when the
            // browser is opened.
            if (table->tableView()) table->tableView()->reloadData();
        }
    } else if (auto split = std::dynamic_pointer_cast<QXPresetSplitViewController>(parent)) {
        wireSplit(split);
    }
}

// --- Segues -----------------------------------------------------------------------------------

void QXAUViewController::prepareForSegue(plat::StoryboardSegue& segue, plat::Sender sender) {
    // Chooses by the segue's identifier, so a renamed segue in the storyboard would fall through
    // and its destination would get neither audio unit nor delegate.
    const std::string& id = segue.identifier();
    plat::ViewController& destination = segue.destination();
    const auto unit = audioUnit();
    // A sender without a view gives an empty rectangle. The bounds are in the sender's own
    // coordinates, so they describe the whole control as the popover's anchor.
    const plat::Rect senderBounds = sender.view ? sender.view->bounds() : plat::Rect{};
    auto popoverLook = [&](plat::PopoverPresentationController* popover) {
        // The destination may not be shown as a popover, and then there is nothing to style.
        if (!popover) return;
        popover->setSourceRect(senderBounds);
        popover->setBackgroundColor(plat::Color::white(0.1, 1.0));
    };
    if (id == "embedPresetsSegue" || id == "embedPresets") {  // the product editor's scene names it "embedPresets"
        _setupControllersWithParent(segue.sharedDestination());
    } else if (id == "showPresetPopover") {
        plat::PopoverPresentationController* popover = destination.popoverPresentationController();
        popoverLook(popover);
        if (popover) {
            popover->setDelegate(this);
            // Touches on these views still reach them while the popover is open, so the instrument
            // stays playable. The parent's view joins the list only if it is already loaded.
            std::vector<plat::View*> passthrough{&view()};
            if (parent() && parent()->isViewLoaded()) passthrough.push_back(&parent()->view());
            popover->setPassthroughViews(passthrough);
        }
        if (auto* nav = dynamic_cast<plat::NavigationController*>(&destination))
            if (auto* table = dynamic_cast<QXPresetTableViewController*>(nav->topViewController())) {
                if (table->tableView()) table->tableView()->setTintColor(view().tintColor());
                table->setAudioUnit(unit);
                table->setDelegate(this);
            }
    } else if (id == "embedSettings") {
        // The controller is kept because toggleSettings passes it the appearance calls. A
        // destination of another type leaves it null, which toggleSettings tolerates.
        settingsViewController = std::dynamic_pointer_cast<QXInstrumentSettingsViewController>(segue.sharedDestination());
        if (settingsViewController) settingsViewController->setAudioUnit(unit);
    } else if (id == "showPresetsMenu") {
        popoverLook(destination.popoverPresentationController());
        if (auto* nav = dynamic_cast<plat::NavigationController*>(&destination))
            if (auto* menu = dynamic_cast<QXPresetMenuTableViewController*>(nav->topViewController())) {
                if (menu->tableView()) menu->tableView()->setTintColor(view().tintColor());
                menu->setAudioUnit(unit);
                menu->setDelegate(this);
            }
    } else if (id == "showInfoSegue") {
        popoverLook(destination.popoverPresentationController());
        if (auto* info = dynamic_cast<QXInfoPopoverViewController*>(&destination)) info->setTintColor(view().tintColor());
    }
    // "browseSamples" and "showSampleExport" need nothing here.
}

// --- Browser callbacks ------------------------------------------------------------------------

void QXAUViewController::presetTableViewControllerDidLoadPreset(const std::string&, const std::string& shortName,
                                                                QXPresetTableViewController&) {
    // Takes the name from the browser directly, without asking the unit for its current preset as
    // _updatePresetLabel does.
    setStatusText(shortName);
}

// Closing goes through the toggle, with the editor's own PRESETS button as sender. It relies on
// the browser being open, since the same call would open a closed one.
void QXAUViewController::presetTableViewControllerShouldClose() { togglePresetBrowser(presetBrowseButton.lock().get()); }

void QXAUViewController::presetTableDidDoubleTap(const plat::Notification&) {
    // Same path as above. Because the sender is the editor's own button, the remembered outside
    // button is kept and is unlit along with it.
    togglePresetBrowser(presetBrowseButton.lock().get());
}

void QXAUViewController::presetMenuDidFinishWithOption(int option) {
    // Option 2 is the only one handled here; any other value does nothing.
    if (option == 2) performSegue("showSampleExport", this);
}

// --- Helpers without a screen -----------------------------------------------------------------

void QXAUViewController::sendMidiNote(int note, int velocity, int gate) {
    // The message is sent for immediate rendering on cable 0 with a length of 3 bytes. Without a
    // unit or a scheduling block the note is dropped silently.
    const auto unit = audioUnit();
    if (!unit) return;
    const plat::ScheduleMIDIEventBlock block = unit->scheduleMIDIEventBlock();
    if (!block) return;
    const auto bytes = midiNoteBytes(note, velocity, gate);
    block(plat::kEventSampleTimeImmediate, 0, 3, bytes.data());
}

// A non-zero gate gives a note-on and zero a note-off, both on the second MIDI channel: (60, 100,
// 1) becomes 0x91, 0x3C, 0x64. Note and velocity are cut to 8 bits without clamping, so callers
// must keep them within 0 to 127.
std::array<std::uint8_t, 3> QXAUViewController::midiNoteBytes(int note, int velocity, int gate) {
    return {static_cast<std::uint8_t>(gate != 0 ? 0x91 : 0x81), static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity)};
}

// Writes a template with one empty text per parameter identifier, then offers the file for
// sharing. Without a unit or tree the dictionary is empty but is still written. The result is true
// once the sheet has been presented, not when sharing has finished.
bool QXAUViewController::generateUIDescriptionsPlist() {
    const auto unit = audioUnit();
    plat::PlistDictionary descriptions;
    if (unit && unit->parameterTree())
        for (plat::Parameter* p : unit->parameterTree()->allParameters()) descriptions.set(p->identifier(), plat::PlistValue(std::string()));
    // A folder set on the editor takes precedence over the application's documents directory.
    const std::string folder = documentsDirectory.empty() ? QXAudioUnit::applicationDocumentsDirectory() : documentsDirectory;
    const std::filesystem::path path = std::filesystem::path(folder) / "UIDescriptions.plist";
    if (!plat::PropertyList::writeFile(path, plat::PlistValue(std::move(descriptions)))) {
        // Nothing half-written is offered for sharing.
        plat::diag("error: unable to write plist\n");
        return false;
    }
    auto sheet = std::make_shared<plat::ActivityViewController>(std::vector<plat::ActivityItem>{plat::ActivityItem::file(path.string())});
    sheet->setExcludedActivityTypes({plat::ActivityType::postToVimeo, plat::ActivityType::openInIBooks});
    sheet->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    // A sheet shown as a popover needs an anchor, and as no control starts this, a fixed square at
    // the view's top left corner serves.
    if (auto* popover = sheet->popoverPresentationController()) {
        popover->setSourceView(&view());
        popover->setSourceRect(plat::Rect{0, 0, 100, 100});
    }
    sheet->setCompletionWithItemsHandler([](const std::string&, bool) { plat::diag("Sharing completed.\n"); });
    present(sheet, true);
    return true;
}

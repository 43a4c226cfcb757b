// The editing side of the preset table: naming and storing presets, overwriting the current one,
// deleting (by swipe or as a selection), favourites by swipe, importing and sharing preset files,
// the editing bar of the category-presets list and the parameter dump. Every name that becomes
// a file name is checked first; every file is written beside its target and renamed over it.
#include "ui/browsers/QXPresetTableViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/audio/ParameterTree.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/ActivityViewController.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/widgets/TextField.h"
#include "ui/browsers/QXBrowserFiles.h"
#include "ui/browsers/QXPresetRandomizerViewController.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace {

bool presetActionsContains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Shown in the two places that test a name with isValidPresetName before storing, and written to
// the log when the parameter dump meets such a name.
constexpr const char* kPresetActionsBadName =
    "A preset name may not be empty, contain \"/\" or control characters, or be \".\" or \"..\".";
// The two prefixes end in a colon and a space, because the unit's own failure text is appended
// directly to them.
const std::string kPresetActionsNotStored = "The preset was not stored: ";
const std::string kPresetActionsNotDeleted = "The preset was not deleted: ";

// Makes text fit for a double-quoted XML attribute, which is how the parameter dump writes its
// ids. The input is read once, character by character, so an ampersand that this function has just
// written is never escaped a second time: "R&B" grows from 3 to 7 characters. Single quotes pass
// unchanged, which is only correct while the attributes are wrapped in double quotes.
std::string presetActionsXMLEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

// --- Names ------------------------------------------------------------------------------------

std::string QXPresetTableViewController::_makeFullNameForPreset(const std::string& typedName) const {
    // The marker comes from the list being shown, not from the caller. In the user list with a
    // category prefix BASS, typing Deep gives [USER]_BASS_Deep; with no category prefix it gives
    // [USER]_Deep.
    const char* marker = tableViewSource == kFactoryList ? "[FACTORY]" : "[USER]";
    // The "Other" row is no category: a preset saved there carries none.
    if (const auto prefix = _prefixForCategory(currentCategory); prefix && *prefix != kOtherPresetsPrefix)
        return std::string(marker) + "_" + *prefix + "_" + typedName;
    return std::string(marker) + "_" + typedName;
}

// Shared exit for failures: the text always reaches the log, but the alert appears only while the
// view is loaded and in a window. Callers therefore must not rely on the user having seen it, and
// must still return or report their own failure.
void QXPresetTableViewController::refuse(const std::string& titleText, const std::string& message) {
    plat::diag("%s: %s\n", titleText.c_str(), message.c_str());
    if (!isViewLoaded() || !view().window()) return;
    auto alert = plat::AlertController::make(titleText, message, plat::AlertControllerStyle::alert);
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel));
    present(alert, true);
}

// The delayed block holds a raw this, so it first locks a weak pointer to alive_. If the table has
// been destroyed during the delay, the lock fails and no member is touched.
void QXPresetTableViewController::reloadLater() {
    plat::MainQueue::main().performAfter(kReloadDelay, this, "reloadData", [weak = std::weak_ptr<bool>(alive_), this] {
        if (weak.lock()) tableView_->reloadData();
    });
}

// --- New presets ------------------------------------------------------------------------------

void QXPresetTableViewController::newPreset(plat::Sender) { presentNamePrompt(false); }

// The flag carried through the prompt decides the route: true leads to _newFactoryPresetWithName,
// which gives the preset a number, false to _newUserPresetWithName, which passes -1.
void QXPresetTableViewController::newFactoryPreset(plat::Sender) { presentNamePrompt(true); }

// Asks for a name and dispatches on the answer. A refused name goes to refuseName, which calls
// back here with the same text, so the user can loop until the name is accepted or Cancel is
// pressed. A name already taken goes to confirmReplace instead of being stored at once.
void QXPresetTableViewController::presentNamePrompt(bool numbered, const std::string& typed) {
    auto alert = plat::AlertController::make("Store Preset", "Name your Preset", plat::AlertControllerStyle::alert);
    alert->addTextField([typed](plat::TextField& field) { field.setText(typed); });
    auto self = std::static_pointer_cast<QXPresetTableViewController>(shared_from_this());
    alert->addAction(plat::AlertAction::make("Cancel", plat::AlertActionStyle::cancel, [self](plat::AlertAction&) { self->dismiss(true); }));
    std::weak_ptr<QXPresetTableViewController> weak = self;
    // A plain pointer, because an action holding the shared pointer of its own alert would form a
    // cycle and keep both alive. It is only used inside the alert's own action.
    plat::AlertController* prompt = alert.get();
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::defaultStyle, [weak, prompt, numbered](plat::AlertAction&) {
        auto table = weak.lock();
        if (!table || prompt->textFields().empty()) return;
        const std::string text = prompt->textFields().front()->text();
        // A refused name is said on screen, and the prompt comes back with it to be corrected.
        if (const auto why = QXBrowserFiles::presetNameRefusal(text, numbered ? text : table->_makeFullNameForPreset(text))) {
            table->refuseName(*why, text, numbered);
            return;
        }
        // This path leaves the browser open after storing; the user path further down closes it on
        // success.
        if (numbered) {
            table->_newFactoryPresetWithName(text);
            return;
        }
        // One name, one preset: saving over a stored one is asked first.
        const std::string fullName = table->_makeFullNameForPreset(text);
        // The comparison is on the whole name. Deep under a BASS category and Deep without a
        // category are different presets and do not trigger the question. Without an audio unit
        // nothing can exist, so the flag stays false.
        bool exists = false;
        if (table->audioUnit_)
            for (const auto& preset : table->audioUnit_->factoryPresets()) exists = exists || preset.name == fullName;
        if (exists) {
            table->confirmReplace(text);
            return;
        }
        // A refusal stays on screen over the browser.
        if (table->_newUserPresetWithName(text)) table->dismiss(false);
    }));
    present(alert, true);
}

// Shows the reason in its own alert and reopens the name prompt from the OK action, not before, so
// the two alerts follow each other. The typed text and the numbered flag are copied into the
// action because the references passed in will be gone by then.
void QXPresetTableViewController::refuseName(const std::string& reason, const std::string& typed, bool numbered) {
    plat::diag("Error: %s\n", reason.c_str());
    auto alert = plat::AlertController::make("Cannot Store Preset", reason, plat::AlertControllerStyle::alert);
    std::weak_ptr<QXPresetTableViewController> weak = std::static_pointer_cast<QXPresetTableViewController>(shared_from_this());
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel, [weak, typed, numbered](plat::AlertAction&) {
        if (auto table = weak.lock()) table->presentNamePrompt(numbered, typed);
    }));
    present(alert, true);
}

// Reached from the name prompt once the full name is known to exist. It keeps only the typed name;
// _newUserPresetWithName builds the full name again, from the list and category shown when Replace
// is pressed. As in the prompt, the browser closes only if the store succeeded.
void QXPresetTableViewController::confirmReplace(const std::string& typedName) {
    auto alert = plat::AlertController::make("Replace Preset", "A preset named \"" + typedName + "\" exists. Replace it?",
                                             plat::AlertControllerStyle::alert);
    auto self = std::static_pointer_cast<QXPresetTableViewController>(shared_from_this());
    alert->addAction(plat::AlertAction::make("Cancel", plat::AlertActionStyle::cancel, [self](plat::AlertAction&) { self->dismiss(true); }));
    std::weak_ptr<QXPresetTableViewController> weak = self;
    alert->addAction(plat::AlertAction::make("Replace", plat::AlertActionStyle::destructive, [weak, typedName](plat::AlertAction&) {
        auto table = weak.lock();
        if (!table) return;
        if (table->_newUserPresetWithName(typedName)) table->dismiss(false);
    }));
    present(alert, true);
}

// Returns true when the caller may close the browser and false when a refusal has been shown. The
// name is checked here as well as in the prompt, so a caller that skips the prompt is still
// covered. With no audio unit nothing is written and the result is true.
bool QXPresetTableViewController::_newUserPresetWithName(const std::string& typedName) {
    const std::string fullName = _makeFullNameForPreset(typedName);
    // A name that cannot be a file name is refused before anything is written.
    if (const auto why = QXBrowserFiles::presetNameRefusal(typedName, fullName)) {
        refuse("Error", *why);
        return false;
    }
    std::string failure;
    // The failure text is filled by the unit and joined to the fixed prefix, so the user sees the
    // actual reason.
    if (audioUnit_ && !audioUnit_->writePresetWithName(fullName, -1, &failure)) {
        refuse("Error", kPresetActionsNotStored + failure);
        return false;
    }
    // Runs only after a successful store, so that the table picks up the new row.
    reloadLater();
    return true;
}

void QXPresetTableViewController::_newFactoryPresetWithName(const std::string& typedName) {
    // The number is the current size of the list: with 40 presets present, counted from 0, the new
    // one gets 40, the next free position. Without a unit it is 0.
    const std::int64_t count = audioUnit_ ? static_cast<std::int64_t>(audioUnit_->factoryPresets().size()) : 0;
    _writePresetWithName(typedName, count);
    reloadLater();
}

// Stores the current sound under a name built from the mode and category, and returns the stored
// preset. An empty result means a bad name, no audio unit or a failed write; the first and last of
// these have already been shown to the user, a missing unit is silent.
std::optional<plat::AudioUnitPreset> QXPresetTableViewController::_writePresetWithName(const std::string& typedName,
                                                                                      std::int64_t number) {
    const char* marker = tableViewSource == kFactoryList ? "[FACTORY]" : "[USER]";
    std::string fullName;
    // Three cases: simple mode adds only the marker, a category of 0 or below uses the typed text
    // exactly as it is, and a real category gets marker and prefix through _makeFullNameForPreset.
    // So Deep becomes [USER]_Deep, Deep or [USER]_BASS_Deep when the user list is shown.
    if (simpleMode)
        fullName = std::string(marker) + "_" + typedName;
    else if (currentCategory <= 0)
        fullName = typedName;
    else
        fullName = _makeFullNameForPreset(typedName);
    // The typed text is tested on its own because the full name is not empty even when nothing was
    // typed: it would still be [USER]_ and hide the missing name.
    if (typedName.empty() || !QXAudioUnit::isValidPresetName(fullName) || !plat::isValidUTF8(fullName)) {
        refuse("Error", kPresetActionsBadName);
        return std::nullopt;
    }
    if (!audioUnit_) return std::nullopt;
    // The sound as it is, under its new name; stored through the unit's locked update of the
    // library, then selected. A refusal leaves the sound and the current preset as they were.
    plat::PlistDictionary state = audioUnit_->fullState();
    // The name is put into the state before the write, so that the stored state and the preset
    // entry carry the same name.
    state.set(plat::AudioUnitBase::kStateNameKey, fullName);
    std::string failure;
    const auto preset = audioUnit_->writePresetWithName(fullName, number, state, &failure);
    if (!preset) refuse("Error", kPresetActionsNotStored + failure);
    return preset;
}

// --- Update -----------------------------------------------------------------------------------

void QXPresetTableViewController::updatePreset(plat::Sender) {
    // Every check below returns before anything is written, and each of them says why, except for
    // a missing audio unit, which ends the call silently.
    if (!audioUnit_) return;
    const auto preset = audioUnit_->currentPreset();
    // Only a current user preset is overwritten, as the preset menu decides.
    if (!preset) {
        refuse("Error", "No active patch to update.");
        return;
    }
    // The decision rests on the user marker inside the name. A preset saved without a marker is
    // therefore treated like a factory one here and has to be saved under a new name.
    if (!presetActionsContains(preset->name, QXAudioUnit::kUserPresetMarker)) {
        refuse("Error", "Cannot overwrite factory patches. Choose Save as... to save a new patch.");
        return;
    }
    if (!QXAudioUnit::isValidPresetName(preset->name)) {
        refuse("Error", kPresetActionsBadName);
        return;
    }
    if (std::string failure; !audioUnit_->saveChangesToCurrentPreset(&failure)) {
        refuse("Error", kPresetActionsNotStored + failure);
        return;
    }
    // The delegate is told only after the save succeeded, and receives both the full stored name
    // and the shorter one for display.
    if (delegate_) delegate_->presetTableViewControllerDidLoadPreset(preset->name, shownPresetName(preset->name), *this);
}

// --- Swipe editing ------------------------------------------------------------------------------

bool QXPresetTableViewController::canEditRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) {
    // Decides which rows offer swipe actions. In simple mode only the category-presets list can be
    // edited. The user list can be edited once it shows presets, not while it lists categories,
    // and the factory list never can.
    if (simpleMode && tableViewSource != kCategoryPresets) return false;
    if (tableViewSource == kUserList) return (currentCategory >= 1 || opensCategory_) && !listsCategories();
    if (tableViewSource != kCategoryPresets) return false;
    const auto items = shownRows(indexPath.section);
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(items.size())) return false;
    // The category-presets list can mix both kinds, so the row's own name decides: only presets
    // with the user marker are editable.
    return presetActionsContains(items[static_cast<std::size_t>(indexPath.row)].name, QXAudioUnit::kUserPresetMarker);
}

std::vector<plat::TableViewRowAction> QXPresetTableViewController::editActionsForRowAtIndexPath(plat::TableView& table,
                                                                                                plat::IndexPath indexPath) {
    if (!canEditRowAtIndexPath(table, indexPath)) return {};
    const auto items = shownRows(indexPath.section);
    // A copy, not a reference: the actions run later, when the user taps one, and must still act
    // on the preset that was swiped even if the rows have changed by then.
    const plat::AudioUnitPreset preset = items[static_cast<std::size_t>(indexPath.row)];
    std::weak_ptr<bool> weak = alive_;
    // Every action reloads the table after its work, unless the table is gone.
    auto action = [this, weak](plat::TableViewRowAction::Style style, const char* title, std::function<void()> work) {
        plat::TableViewRowAction a;
        a.style = style;
        a.title = title;
        // The lock comes before the work because both the work and the reload use the captured
        // this. The table is reloaded after a refused action too, so the rows again show what is
        // actually stored.
        a.handler = [this, weak, work = std::move(work)](const plat::TableViewRowAction&, plat::IndexPath) {
            if (!weak.lock()) return;
            work();
            tableView_->reloadData();
        };
        return a;
    };
    std::vector<plat::TableViewRowAction> actions;
    plat::TableViewRowAction fav =
        action(plat::TableViewRowAction::Style::normal, "Favourite", [this, preset] { favPreset(preset); });
    // A green button marks a preset that is already a favourite; the title and the action stay the
    // same.
    if (isFavourite(preset.name)) fav.backgroundColor = plat::Color::rgb(0.2, 0.65, 0.3);
    actions.push_back(std::move(fav));
    // Update stores the sound into the current preset: it is offered on that preset's row only.
    const auto current = audioUnit_ ? audioUnit_->currentPreset() : std::nullopt;
    // Presets are matched by full name. With no unit or no current preset the Update action is
    // left out.
    if (current && current->name == preset.name)
        actions.push_back(action(plat::TableViewRowAction::Style::normal, "Update", [this, preset] {
            // another preset loaded since the swipe (a program change) is not written under this row
            const auto now = audioUnit_ ? audioUnit_->currentPreset() : std::nullopt;
            // Checked again at tap time, because updatePreset always writes to whichever preset is
            // current then, not to the one in this row.
            if (now && now->name == preset.name)
                updatePreset(this);
            else
                refuse("Error", kPresetActionsNotStored + "\"" + preset.name + "\" is no longer the loaded preset.");
        }));
    // The name goes through the same helper as the delete in commitEditingStyle, so both show a
    // failure in the same way.
    actions.push_back(
        action(plat::TableViewRowAction::Style::destructive, "Delete", [this, preset] { _deleteShowingRefusal(preset.name); }));
    return actions;
}

void QXPresetTableViewController::commitEditingStyle(plat::TableView& table, plat::TableViewCellEditingStyle style,
                                                     plat::IndexPath indexPath) {
    // Only removal is handled; other editing styles leave the list and the unit alone.
    if (style != plat::TableViewCellEditingStyle::remove) return;
    // The preset shown at the row goes through the unit and the list is read again, so the view
    // never drops a row whose preset is still there.
    const auto rows = shownRows(indexPath.section);
    // The rows were just read again and may be fewer than when the edit began, so the index is
    // checked before use.
    if (indexPath.row < 0 || indexPath.row >= static_cast<int>(rows.size())) return;
    _deleteShowingRefusal(rows[static_cast<std::size_t>(indexPath.row)].name);
    table.reloadData();
}

// The one route to the unit's delete, shared by single and multiple deletion. It shows nothing
// itself: the reason goes into failure, so the caller can use one alert per preset or gather
// several. Without a unit there is nothing to delete and it reports success.
bool QXPresetTableViewController::_deletePresetWithName(const std::string& fullName, std::string* failure) {
    return !audioUnit_ || audioUnit_->deletePresetWithName(fullName, failure);
}

// For deleting a single preset. It does not reload the table; the callers do that afterwards,
// whether or not the deletion worked.
void QXPresetTableViewController::_deleteShowingRefusal(const std::string& fullName) {
    if (std::string failure; !_deletePresetWithName(fullName, &failure))
        refuse("Error", kPresetActionsNotDeleted + failure);
}

// --- Edit mode and selection ---------------------------------------------------------------------

void QXPresetTableViewController::toggleEditMode(plat::Sender) {
    // The new state is worked out once from the table and then given to the table and the
    // controller, so the two cannot drift apart. The toolbar is visible exactly while editing.
    const bool editing = !tableView_->isEditing();
    tableView_->setEditing(editing, true);
    setEditing(editing, true);
    if (plat::NavigationController* nav = navigationController()) nav->setToolbarHidden(!editing, true);
}

void QXPresetTableViewController::selectAll(plat::Sender) {
    // Works on section 0 only, the same section _commitDeleteSelection reads its names from. Rows
    // are selected without scrolling, then the table moves to the top once; the row check keeps it
    // from scrolling to a row that does not exist in an empty list.
    const int rows = tableView_->numberOfRowsInSection(0);
    for (int r = 0; r < rows; ++r)
        tableView_->selectRowAtIndexPath(plat::IndexPath{0, r}, true, plat::TableViewScrollPosition::none);
    if (rows > 0) tableView_->scrollToRowAtIndexPath({0, 0}, plat::TableViewScrollPosition::top, true);
}

void QXPresetTableViewController::deselectAll(plat::Sender) {
    for (const plat::IndexPath& p : tableView_->indexPathsForSelectedRows()) tableView_->deselectRowAtIndexPath(p, true);
}

void QXPresetTableViewController::done(const std::string& senderTitle) {
    // The sender's title is the switch: Save leaves the browser open, every other title closes it.
    if (senderTitle != "Save") dismiss(false);
}

// Only asks; the selection is read in _commitDeleteSelection after Delete is pressed, so what is
// ticked at that moment is what goes. Both actions hold the table itself, which keeps it alive
// until the question is answered.
void QXPresetTableViewController::deleteSelection(plat::Sender) {
    auto alert = plat::AlertController::make("Delete Selection", "Are you sure?", plat::AlertControllerStyle::alert);
    auto self = std::static_pointer_cast<QXPresetTableViewController>(shared_from_this());
    alert->addAction(plat::AlertAction::make("Cancel", plat::AlertActionStyle::cancel, [self](plat::AlertAction&) { self->dismiss(true); }));
    alert->addAction(plat::AlertAction::make("Delete", plat::AlertActionStyle::destructive,
                                             [self](plat::AlertAction&) { self->_commitDeleteSelection(); }));
    present(alert, false);
}

void QXPresetTableViewController::_commitDeleteSelection() {
    // Every row is resolved to its preset before the first deletion changes the list.
    const auto items = shownRows(0);
    std::vector<std::string> names;
    // Index paths are positions, and deleting row 2 would make the old row 3 the new row 2. Names
    // stay valid through the whole loop, so positions are turned into names first.
    for (const plat::IndexPath& p : tableView_->indexPathsForSelectedRows())
        if (p.row >= 0 && p.row < static_cast<int>(items.size())) names.push_back(items[static_cast<std::size_t>(p.row)].name);
    // The presets that could not be deleted stay listed, named in one alert.
    std::string refused;
    // A failed deletion does not stop the loop. Each failure adds one line with the preset's name
    // and the unit's reason.
    for (const std::string& name : names)
        if (std::string failure; !_deletePresetWithName(name, &failure)) refused += "\"" + name + "\": " + failure + "\n";
    tableView_->reloadData();
    if (!refused.empty()) {
        // Drops the newline after the last entry. This needs a text that is not empty, which the
        // condition above ensures.
        refused.pop_back();
        refuse("Error", kPresetActionsNotDeleted + "\n" + refused);
    }
}

// --- Sharing ------------------------------------------------------------------------------------

// The ticked presets; with none ticked, every preset of the list shown (a list of categories
// shows all of its presets, by category).
std::vector<plat::AudioUnitPreset> QXPresetTableViewController::presetsToExport() const {
    // In a list of categories the rows are not presets, so ticks are ignored and the whole library
    // is filtered by name. A name without the user marker counts for the factory list.
    if (listsCategories()) {
        if (tableViewSource == kUserList) return presetsWhere([](const std::string& n) { return !QXAudioUnit::isFactoryPresetName(n); });
        if (tableViewSource == kFactoryList)
            return presetsWhere([](const std::string& n) { return !presetActionsContains(n, QXAudioUnit::kUserPresetMarker); });
        return {};
    }
    const auto presets = _itemsForCategory(currentCategory);
    std::vector<plat::AudioUnitPreset> ticked;
    // Rows outside the list are skipped. If no valid tick is left, the full list is returned, so
    // an empty result means the list itself is empty.
    for (const plat::IndexPath& p : tableView_->indexPathsForSelectedRows())
        if (p.row >= 0 && p.row < static_cast<int>(presets.size())) ticked.push_back(presets[static_cast<std::size_t>(p.row)]);
    return ticked.empty() ? presets : ticked;
}

void QXPresetTableViewController::exportSelection(plat::Sender) {
    std::vector<plat::ActivityItem> items;
    for (const plat::AudioUnitPreset& preset : presetsToExport()) {
        if (!audioUnit_) continue;
        // A preset that already has a file is shared from there, with its name as an extra text
        // item. Otherwise its state is fetched and written to the temporary folder, and only the
        // file is offered. A preset that offers neither is passed over and the others still go
        // out.
        if (const auto url = audioUnit_->filePathForPreset(preset)) {
            items.push_back(plat::ActivityItem::plainText(preset.name));
            // The sheet needs a path, so a file URL is converted; text that is not such a URL is
            // used as it stands.
            items.push_back(plat::ActivityItem::file(plat::pathFromFileURLString(*url).value_or(*url)));
            continue;
        }
        if (!QXAudioUnit::isValidPresetName(preset.name)) continue;
        const auto data = audioUnit_->dataForPreset(preset);
        if (!data) continue;
        const std::filesystem::path file = temporaryPresetFile(preset.name);
        if (plat::PropertyList::writeFile(file, plat::PlistValue(*data))) items.push_back(plat::ActivityItem::file(file.string()));
    }
    if (items.empty()) {
        refuse("Export", "This list holds no presets to export.");
        return;
    }
    presentShareSheet(std::move(items));
}

void QXPresetTableViewController::exportAllPresets() {
    std::vector<plat::ActivityItem> items;
    std::string skipped;
    // Reads the stored dictionary from the user defaults instead of asking the unit for its list.
    // A missing store or key counts as an empty dictionary.
    const plat::PlistDictionary presets =
        defaults_ ? defaults_->dictionaryForKey(kPresetsKey).value_or(plat::PlistDictionary{}) : plat::PlistDictionary{};
    for (const auto& [key, value] : presets) {
        const auto name = key.asString();
        if (!name) continue;
        const std::string text(*name);
        // Only files that were written are offered; a name no file can have is skipped before it
        // becomes a path, and a stored state that would not load is no preset to pass on.
        std::string why;
        // Empty when the entry is not a dictionary. The chain below tests this before it
        // dereferences the pointer, and it writes the file last, so an entry refused for its name
        // or state leaves no file behind. The order of the branches must stay as it is.
        const plat::PlistDictionary* state = value.asDictionary();
        if (!QXAudioUnit::isValidPresetName(text))
            why = "no preset file can have this name";
        else if (!state)
            why = "the stored state is not a dictionary";
        else if (const plat::FullStateResult whole = plat::AudioUnitBase::checkCompleteFullState(
                     *state, audioUnit_ ? &audioUnit_->componentDescription() : nullptr);
                 !whole.ok())
            why = whole.reason;
        else if (!plat::PropertyList::writeFile(temporaryPresetFile(text), value))
            why = "the file could not be written";
        if (!why.empty()) {
            plat::diag("[QXAU] ERRO: %s\n", text.c_str());
            skipped += "\"" + text + "\": " + why + "\n";
            continue;
        }
        // Reached only when the write in the chain above succeeded. The path is built again from
        // the same name and so points to that file.
        items.push_back(plat::ActivityItem::plainText(text));
        items.push_back(plat::ActivityItem::file(temporaryPresetFile(text).string()));
    }
    if (skipped.empty()) {
        presentShareSheet(std::move(items));
        return;
    }
    // The entries left out are named first; the sheet with the others follows the notice.
    skipped.pop_back();
    auto alert = plat::AlertController::make("Export All", "Not exported:\n" + skipped, plat::AlertControllerStyle::alert);
    std::weak_ptr<QXPresetTableViewController> weak = std::static_pointer_cast<QXPresetTableViewController>(shared_from_this());
    // The list is shared by the alert's action and the block it queues, and is moved out once,
    // when the sheet is built. If every entry was skipped the list is empty and no sheet follows
    // the notice.
    auto shared = std::make_shared<std::vector<plat::ActivityItem>>(std::move(items));
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel, [weak, shared](plat::AlertAction&) {
        auto table = weak.lock();
        if (!table || shared->empty()) return;
        // after the notice has gone
        plat::MainQueue::main().async([weak, shared] {
            if (auto t = weak.lock()) t->presentShareSheet(std::move(*shared));
        });
    }));
    present(alert, true);
}

// Callers pass only valid preset names, so the file lies directly in the temporary folder.
std::filesystem::path QXPresetTableViewController::temporaryPresetFile(const std::string& fullName) {
    const std::filesystem::path folder(plat::Paths::temporaryDirectory());
    // A failure to create the folder is not reported here; it shows up when the caller's write to
    // the returned path fails. The name Deep gives a file Deep.aupreset, and a second call with
    // the same name gives the same path.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return folder / (fullName + std::string(QXAudioUnit::kPresetFileExtension));
}

void QXPresetTableViewController::presentShareSheet(std::vector<plat::ActivityItem> items) {
    auto sheet = std::make_shared<plat::ActivityViewController>(std::move(items));
    sheet->setExcludedActivityTypes({plat::ActivityType::postToVimeo, plat::ActivityType::openInIBooks});
    sheet->setCompletionWithItemsHandler([](const std::string&, bool) { plat::diag("Sharing completed.\n"); });
    // A popover needs something to point at, so the anchor is chosen below before the sheet is
    // presented.
    sheet->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    // It hangs from the button that asked: the toolbar's Export, else the bar's own.
    const auto& anchor = barButtonExport ? barButtonExport : navItem;
    if (sheet->popoverPresentationController() && anchor) sheet->popoverPresentationController()->setBarButtonItem(anchor);
    present(sheet, true);
}

// --- Import --------------------------------------------------------------------------------------

void QXPresetTableViewController::import(plat::Sender) {
    // The picker matches files by extension: preset files are XML property lists named ".aupreset".
    QXBrowserFiles::presentImportPicker(*this, {"public.xml", std::string(QXAudioUnit::kPresetFileExtension)}, this);
}

// The picker started by import reports here, because the table passed itself as the delegate.
void QXPresetTableViewController::documentPickerDidPickDocuments(plat::DocumentPickerViewController&,
                                                                 const std::vector<std::string>& paths) {
    importFiles(paths);
}

// Imports the files one by one, collecting the names that came in and the reasons for those that
// did not. One bad file does not stop the rest. Only the last preset imported is loaded, once,
// after the loop, so importing ten files changes the sound a single time.
void QXPresetTableViewController::importFiles(const std::vector<std::string>& paths) {
    // The store copies each regular preset file and refuses anything else; the user sees why.
    std::string refused, names;
    std::optional<plat::AudioUnitPreset> last;
    for (const std::string& picked : paths) {
        if (!audioUnit_) {
            // Without a unit each file is reported by its file name only, not its full path.
            refused += "\"" + std::filesystem::path(picked).filename().string() + "\": no instrument to import into\n";
            continue;
        }
        const QXAudioUnit::PresetImport imported = audioUnit_->importPresetFile(picked);
        if (imported) {
            last = imported.preset;
            names += (names.empty() ? "" : ", ") + shownPresetName(imported.preset->name);
        } else {
            refused += imported.error + "\n";
        }
    }
    // The order matters: the preset is made current and the table reloaded before
    // highlightCurrentPreset looks for the row to mark.
    if (last && audioUnit_) audioUnit_->setCurrentPreset(last);
    tableView_->reloadData();
    // The list marks the preset now loaded, as the preset bar names it.
    if (last) highlightCurrentPreset();
    // Full success shows no alert; the reloaded list is the answer. Beyond this point the text
    // ends in a newline, which is removed before display.
    if (refused.empty()) return;
    refused.pop_back();
    // A partial import says what came in as well as what did not.
    if (last)
        refuse("Import", "Imported: " + names + "\nNot imported:\n" + refused);
    else
        refuse("Import failed", refused);
}

// --- Randomizer ----------------------------------------------------------------------------------

void QXPresetTableViewController::showRandomizer(plat::Sender) {
    const plat::Storyboard* board = storyboard();
    if (!board) return;
    auto randomizer = board->instantiateViewController("randomizerVC");
    // The unit is handed over before the scene is shown. If the scene is of another class the cast
    // gives null, and the scene is shown without it.
    if (auto* r = dynamic_cast<QXPresetRandomizerViewController*>(randomizer.get())) r->setAudioUnit(audioUnit_);
    show(randomizer, this);
}

// --- Export by mail ------------------------------------------------------------------------------

bool QXPresetTableViewController::canShowExport() const {
    // Answers whether the export segue has a scene to lead to, without performing it. A segue with
    // no storyboard named must find its destination in this storyboard; otherwise the named
    // storyboard is opened and searched. An InterfaceError while doing so counts as no.
    const plat::Storyboard* board = storyboard();
    if (!board) return false;
    const plat::SegueDefinition* segue = board->segue(sceneIdentifier(), kExportSegue);
    if (!segue) return false;
    if (segue->destinationStoryboard.empty()) return board->containsScene(segue->destination);
    try {
        return plat::Storyboard::named(segue->destinationStoryboard)->containsScene(segue->destination);
    } catch (const plat::InterfaceError&) {
        return false;
    }
}

void QXPresetTableViewController::showExport(plat::Sender sender) {
    // The segue is performed only after the check, so a missing destination makes this call do
    // nothing.
    if (canShowExport()) performSegue(kExportSegue, sender);
}

// --- Parameter dump ------------------------------------------------------------------------------

std::string QXPresetTableViewController::dumpPathForPreset(const std::string& name) const {
    // For a preset named Deep this is export/Deep.preset inside the Documents folder. The name
    // goes in unchecked, so _exportPresetWithName tests it before writing there.
    return documentsFolder() + "/export/" + name + ".preset";
}

void QXPresetTableViewController::_exportJUCEFormat() {
    // Starts a dump that runs in the background of the main queue, one preset per timer tick. All
    // the progress lives in members: the counter, the count taken at the start, the timer and the
    // text of skipped presets. They are reset here before the first tick, which also replaces a
    // dump still under way.
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(documentsFolder()) / "export", ec);
    exportCounter_ = 0;
    exportCount_ = audioUnit_ ? static_cast<std::int32_t>(audioUnit_->factoryPresets().size()) : 0;
    exportTimer_ = {};
    dumpSkipped_.clear();
    // An empty list has nothing to dump.
    if (exportCount_ <= 0) return;
    // Started last, when the counters are ready. The weak lock keeps a tick from using a destroyed
    // table.
    exportTimer_ = plat::MainQueue::main().scheduleTimer(kDumpInterval, true, [weak = std::weak_ptr<bool>(alive_), this] {
        if (weak.lock()) dumpTick();
    });
}

// Handles one preset: it loads it into the unit and then writes the parameter values the unit now
// holds. The dump therefore changes the current sound as it goes. With three presets the counter
// runs 0, 1, 2, and the third tick ends the dump because 2 is the count minus one.
void QXPresetTableViewController::dumpTick() {
    const auto presets = audioUnit_ ? audioUnit_->factoryPresets() : std::vector<plat::AudioUnitPreset>{};
    // A list that shrank while the dump ran ends it.
    if (exportCounter_ >= static_cast<std::int32_t>(presets.size())) {
        _endDump();
        return;
    }
    const plat::AudioUnitPreset preset = presets[static_cast<std::size_t>(exportCounter_)];
    // A preset whose state does not load would dump the values of the sound before it.
    if (const plat::FullStateResult applied = audioUnit_->selectPresetWithName(preset.name); applied.ok())
        _exportPresetWithName(preset.name, kDumpRootName);
    else
        dumpSkipped_ += applied.reason + "\n";  // names the preset
    // The count from the start is the limit, so presets added while the dump runs are not visited.
    if (exportCounter_ >= exportCount_ - 1)
        _endDump();
    else
        ++exportCounter_;
}

void QXPresetTableViewController::_endDump() {
    // The timer is dropped first, so the dump is over before any alert is shown. A dump with
    // nothing skipped ends without a message.
    exportTimer_ = {};
    if (dumpSkipped_.empty()) return;
    std::string skipped = std::move(dumpSkipped_);
    // A moved-from string holds no particular value, so it is cleared explicitly to start the next
    // dump empty.
    dumpSkipped_.clear();
    skipped.pop_back();
    refuse("Dump Parameters", "Not dumped:\n" + skipped);
}

// Writes the unit's present parameter values as XML; it does not load the preset, so the caller
// must have selected it first. The name only decides the file and the log line. Without a
// parameter tree the root element is written empty. The result is true only if the file was
// written.
bool QXPresetTableViewController::_exportPresetWithName(const std::string& name, const std::string& auName) {
    const plat::ParameterTree* tree = audioUnit_ ? audioUnit_->parameterTree().get() : nullptr;
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + auName + ">\n";
    if (tree) {
        plat::diag("Exporting Preset: %s\nParameters: %zu\n", name.c_str(), tree->allParameters().size());
        for (const auto& child : tree->children()) {
            const plat::ParameterGroup* group = child->asGroup();
            // Only groups directly under the root are visited, each with the parameters it
            // reports.
            if (!group) continue;
            for (const plat::Parameter* p : group->allParameters()) {
                // The id carries the group in front, so equal parameter names in different groups
                // stay apart: tune in group osc becomes osc.tune. A group named like the root
                // element adds no prefix, and its tune stays tune.
                const std::string id = group->identifier() == auName ? p->identifier() : group->identifier() + "." + p->identifier();
                char value[64];
                // Six decimals, so 0.5 is written as 0.500000. snprintf keeps within the buffer
                // whatever the length of the number.
                std::snprintf(value, sizeof value, "%f", static_cast<double>(p->value()));
                text += "<PARAM id=\"" + presetActionsXMLEscaped(id) + "\" value=\"" + value + "\"/>\n";
            }
        }
    }
    text += "</" + auName + ">\n";
    bool written = false;
    // The name becomes part of a path, so it is tested before dumpPathForPreset is used. Either
    // kind of failure is only logged, and the dump goes on with its next preset.
    if (QXAudioUnit::isValidPresetName(name)) {
        const auto status = plat::PropertyList::writeBytesAtomically(
            dumpPathForPreset(name), std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        written = status.ok();
        if (!written) plat::diag("Error while exporting preset:%s\n", status.errorMessage().c_str());
    } else {
        plat::diag("Error while exporting preset:%s\n", kPresetActionsBadName);
    }
    plat::diag("Export Result:\n%s\n", text.c_str());
    return written;
}

// --- Further operations -------------------------------------------------------------------------

void QXPresetTableViewController::_writeUserPresetDirectory() {
    // Writes the names in userPresetFiles_ as a property list array to user.presets in the
    // Documents folder. An empty list still writes a file, with an empty array.
    plat::PlistArray names;
    for (const std::string& n : userPresetFiles_) names.emplace_back(n);
    if (!plat::PropertyList::writeFile(std::filesystem::path(documentsFolder()) / "user.presets", plat::PlistValue(std::move(names))))
        plat::diag("Error\n");
}

void QXPresetTableViewController::_clearPresets() {
    // Only preset files go: the Documents folder holds the user's other files too.
    std::error_code ec;
    // The form of remove that takes an error code does not throw, so a file that cannot be removed
    // stays where it is and the loop goes on to the next.
    for (const std::string& name : _userPresetsDirectory()) std::filesystem::remove(std::filesystem::path(documentsFolder()) / name, ec);
    _userPresetsDirectory();
}

/*
 * Runs the save menu as a small table whose rows start one of three flows: storing over the
 * current preset, storing under a new name, or asking the delegate for a sample.
 * didSelectRowAtIndexPath picks the flow from the row and the two suports flags, which also decide
 * how many sections the table has. The flows work on the shared audioUnit_, and their outcome
 * reaches the delegate as an option code through report. Handlers that run after an alert or a
 * dismissal mostly hold the menu weakly and lock it first, since it may be gone by then.
 */
#include "ui/browsers/QXPresetMenuTableViewController.h"

#include "audiounit/QXAudioUnit.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/controller/Storyboard.h"
#include "platform/ui/controller/TraitCollection.h"
#include "ui/browsers/QXBrowserFiles.h"
#include "platform/ui/graphics/Font.h"
#include "platform/ui/widgets/Label.h"
#include "platform/ui/widgets/TextField.h"
#include "ui/browsers/QXBrowserFiles.h"
#include "ui/browsers/QXPresetTableViewController.h"

#include <algorithm>

namespace {

constexpr const char* kPresetMenuTitles[2] = {"Save", "Save as..."};
constexpr double kCategoriesHeight = 440.0;
constexpr const char* kPresetMenuSampleTitle = "Make Sample from Tapeloop";
constexpr const char* kPresetMenuBadName =
    "A preset name may not be empty, contain \"/\" or control characters, or be \".\" or \"..\".";
// Put before the reason the audio unit gives when a write fails.
const std::string kPresetMenuNotStored = "The preset was not stored: ";

}  // namespace

// The table gets a bare pointer to this object and is itself shared, so the destructor has to
// clear both roles; otherwise a table that outlives the menu could call a dead object.
QXPresetMenuTableViewController::QXPresetMenuTableViewController() : tableView_(std::make_shared<plat::TableView>()) {
    tableView_->setDataSource(this);
    tableView_->setTableDelegate(this);
    tableView_->registerCell(kCellIdentifier, [](const std::string& id) {
        return std::make_shared<plat::TableViewCell>(plat::TableViewCellStyle::defaultStyle, id);
    });
    declareSegue(kCategoriesSegue);
}

QXPresetMenuTableViewController::~QXPresetMenuTableViewController() {
    tableView_->setDataSource(nullptr);
    tableView_->setTableDelegate(nullptr);
}

std::string QXPresetMenuTableViewController::applicationDocumentsDirectory() { return QXAudioUnit::applicationDocumentsDirectory(); }

void QXPresetMenuTableViewController::loadView() { setView(tableView_); }

// The title is worked out when the unit is set, not when the preset changes, so a later change
// needs another call. With no unit or no current preset, an empty name is passed on.
void QXPresetMenuTableViewController::setAudioUnit(std::shared_ptr<QXAudioUnit> unit) {
    audioUnit_ = std::move(unit);
    const auto preset = audioUnit_ ? audioUnit_->currentPreset() : std::nullopt;
    const std::string name = preset ? preset->name : std::string();
    setTitle(QXPresetTableViewController::shownPresetName(name));
}

void QXPresetMenuTableViewController::viewDidLoad() {
    // An identifier set before the view loads is kept.
    if (groupIdentifier.empty()) {
        const std::string bundleIdentifier = plat::Bundle::main().bundleIdentifier().value_or("");
        if (plat::ProcessInfo::isMacCatalystApp()) {
            const std::string team(plat::Bundle::main().infoValue("TeamIdentifier").asString().value_or(""));
            // On Catalyst the team identifier is passed along too; a missing info value becomes an
            // empty string.
            groupIdentifier = QXAudioUnit::appGroupIdentifierFor(bundleIdentifier, &team);
        } else {
            groupIdentifier = QXAudioUnit::appGroupIdentifierFor(bundleIdentifier);
        }
    }
    if (plat::TraitCollection::deviceIdiom() != plat::InterfaceIdiom::pad) tableView_->setBackgroundColor(plat::Color::white(0.1, 1.0));
}

// --- Table ----------------------------------------------------------------------------------------

int QXPresetMenuTableViewController::numberOfSectionsInTableView(plat::TableView&) { return suportsSamples ? 2 : 1; }

// Has to agree with numberOfSectionsInTableView: section 1 exists, with its single row, only while
// suportsSamples is set.
int QXPresetMenuTableViewController::numberOfRowsInSection(plat::TableView&, int section) {
    if (section == 0) return 2;
    return suportsSamples ? 1 : 0;
}

std::optional<std::string> QXPresetMenuTableViewController::titleForHeaderInSection(plat::TableView&, int section) {
    return std::string(section == 0 ? "Preset" : "Sample");
}

std::shared_ptr<plat::View> QXPresetMenuTableViewController::viewForHeaderInSection(plat::TableView& table, int section) {
    // Until the controller's view is loaded, the table's own width is used.
    const double width = isViewLoaded() ? view().bounds().size.width : table.bounds().size.width;
    auto label = std::make_shared<plat::Label>(plat::Rect{0, 0, width, 18});
    label->setBackgroundColor(plat::Color::white(0.1, 1.0));
    label->setTextColor(plat::Color::lightGray());
    label->setTextAlignment(plat::TextAlignment::center);
    label->setFont(plat::Font::systemFont(10, plat::FontWeight::bold));
    label->setText(section == 0 ? "Preset" : "Sample");
    return label;
}

std::shared_ptr<plat::TableViewCell> QXPresetMenuTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                            plat::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell(kCellIdentifier, indexPath);
    // The range check guards the two-entry title array, which is indexed by row; whatever falls
    // outside it gets the sample title.
    if (indexPath.section == 0 && indexPath.row >= 0 && indexPath.row < 2)
        cell->textLabel()->setText(kPresetMenuTitles[indexPath.row]);
    else
        cell->textLabel()->setText(kPresetMenuSampleTitle);
    cell->textLabel()->setFont(plat::Font::systemFont(13, plat::FontWeight::medium));
    cell->textLabel()->setTextColor(plat::Color::hex(0xC8CCD2));
    cell->setBackgroundColor(plat::Color::clear());
    return cell;
}

void QXPresetMenuTableViewController::didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) {
    // The section is tested first because rows count from 0 in each section: the sample entry is
    // section 1, row 0, and would otherwise run Save.
    if (suportsSamples && indexPath.section > 0) {
        newSample(this);
    } else if (indexPath.row == 0) {
        updatePreset();
    } else if (suportsCategories) {
        // With categories, "Save as..." leads to the category screen instead of the name prompt;
        // prepareForSegue gives that screen the audio unit.
        performSegue(kCategoriesSegue, this);
    } else {
        newPreset(this);
    }
}

void QXPresetMenuTableViewController::prepareForSegue(plat::StoryboardSegue& segue, plat::Sender sender) {
    plat::ViewController::prepareForSegue(segue, sender);
    if (segue.identifier() != kCategoriesSegue) return;
    plat::ViewController* destination = &segue.destination();
    // The category screen may come in its own navigation controller.
    if (auto* nav = dynamic_cast<plat::NavigationController*>(destination); nav && nav->topViewController())
        destination = nav->topViewController();
    if (auto* table = dynamic_cast<QXPresetTableViewController*>(destination)) table->setAudioUnit(audioUnit_);
    // The categories need more room than the menu's two rows: every one is in view.
    if (plat::NavigationController* nav = navigationController()) {
        const plat::Size size = nav->preferredContentSize();
        // The height is raised but not lowered: 300 becomes 440, while 600 stays 600.
        nav->setPreferredContentSize({size.width, std::max(size.height, kCategoriesHeight)});
    }
}

// --- Flows ----------------------------------------------------------------------------------------

void QXPresetMenuTableViewController::report(int option) {
    if (delegate_) delegate_->presetMenuDidFinishWithOption(option);
}

void QXPresetMenuTableViewController::done(plat::Sender) { dismiss(true); }

// Shows the message; its OK closes the alert and then the menu. kOptionSaved is reported from the
// completion of presenting the alert, not from its OK, so the delegate gets that code for a
// refused save as well and cannot read it as proof of a stored preset.
void QXPresetMenuTableViewController::refuse(const std::string& message) {
    auto alert = plat::AlertController::make("Error", message, plat::AlertControllerStyle::alert);
    // Weak, so the alert's handlers do not keep the menu alive; each does nothing when the menu is
    // already gone.
    std::weak_ptr<plat::ViewController> weak = shared_from_this();
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel, [weak](plat::AlertAction&) {
        auto menu = weak.lock();
        if (!menu) return;
        // The alert and then the menu go.
        menu->dismiss(false, [weak] {
            if (auto m = weak.lock()) m->dismiss(false);
        });
    }));
    present(alert, true, [weak] {
        if (auto m = std::static_pointer_cast<QXPresetMenuTableViewController>(weak.lock())) m->report(kOptionSaved);
    });
}

// Three gates in order: a current preset must exist, its name must carry the user marker, and the
// unit must manage to store it. A failure at any of them goes to refuse, so the menu closes once
// the user has read why.
void QXPresetMenuTableViewController::updatePreset() {
    const auto preset = audioUnit_ ? audioUnit_->currentPreset() : std::nullopt;
    if (!preset) {
        refuse("No active patch to update.");
        return;
    }
    if (preset->name.find(QXAudioUnit::kUserPresetMarker) == std::string::npos) {
        refuse("Cannot overwrite factory patches. Choose Save as... to save a new patch.");
        return;
    }
    // audioUnit_ cannot be null here: without a unit there is no preset, and the first check has
    // returned.
    if (std::string failure; !audioUnit_->saveChangesToCurrentPreset(&failure)) {
        refuse(kPresetMenuNotStored + failure);
        return;
    }
    std::weak_ptr<plat::ViewController> weak = shared_from_this();
    // The report is left to the dismissal's completion, so it follows the closing of the menu
    // instead of preceding it.
    dismiss(true, [weak] {
        if (auto m = std::static_pointer_cast<QXPresetMenuTableViewController>(weak.lock())) m->report(kOptionSaved);
    });
}

void QXPresetMenuTableViewController::newPreset(plat::Sender) {
    auto alert = plat::AlertController::make("Store Preset", "Name your Preset", plat::AlertControllerStyle::alert);
    alert->addTextField();
    auto self = std::static_pointer_cast<QXPresetMenuTableViewController>(shared_from_this());
    alert->addAction(plat::AlertAction::make("Cancel", plat::AlertActionStyle::cancel, [self](plat::AlertAction&) { self->dismiss(true); }));
    // A bare pointer, because the action belongs to the alert: a shared one captured there would
    // make the alert keep itself alive.
    plat::AlertController* prompt = alert.get();
    std::weak_ptr<QXPresetMenuTableViewController> weak = self;
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::defaultStyle, [weak, prompt](plat::AlertAction&) {
        auto menu = weak.lock();
        if (!menu || prompt->textFields().empty()) return;
        const std::string text = prompt->textFields().front()->text();
        // An empty name stores nothing and leaves the menu open.
        if (text.empty()) return;
        std::string failure;
        // Success closes the menu without animation. A failure shows its reason over the menu,
        // which stays open for another try, unlike after refuse.
        if (menu->_newUserPresetWithName(text, &failure)) {
            menu->dismiss(false);
            return;
        }
        auto refusal = plat::AlertController::make("Error", failure, plat::AlertControllerStyle::alert);
        refusal->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel));
        menu->present(refusal, true);
    }));
    // As in refuse, the report is tied to presenting the alert: it does not wait for a name to be
    // typed or stored.
    present(alert, true, [weak] {
        if (auto m = weak.lock()) m->report(kOptionSaved);
    });
}

// Builds the stored name from the typed one, "Pad" becoming "[USER]_Pad", checks it and hands it
// to the unit. The "[USER]" part is what the export looks for when it picks the user's files, so
// the two must stay in step.
bool QXPresetMenuTableViewController::_newUserPresetWithName(const std::string& name, std::string* failure) {
    const std::string fullName = "[USER]_" + name;
    // A name no file can have is refused here: it would land outside the preset folder.
    if (const auto refusal = QXBrowserFiles::presetNameRefusal(name, fullName)) {
        // The log gets one fixed text; the precise reason goes to the caller through failure.
        plat::diag("%s\n", kPresetMenuBadName);
        if (failure) *failure = *refusal;
        return false;
    }
    std::string why;
    if (audioUnit_ && !audioUnit_->writePresetWithName(fullName, -1, &why)) {
        if (failure) *failure = kPresetMenuNotStored + why;
        return false;
    }
    return true;
}

// Makes no sample itself: it closes the menu and then reports kOptionMakeSample, leaving the work
// to the delegate.
void QXPresetMenuTableViewController::newSample(plat::Sender) {
    std::weak_ptr<plat::ViewController> weak = shared_from_this();
    dismiss(true, [weak] {
        if (auto m = std::static_pointer_cast<QXPresetMenuTableViewController>(weak.lock())) m->report(kOptionMakeSample);
    });
}

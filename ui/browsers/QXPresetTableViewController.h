// The preset list: one table class for every way the browser lists the unit's presets (factory,
// user, all in category sections, favourites, the category list, the presets of one category),
// chosen by tableViewSource. A row choice loads the preset; a second choice of the same row
// within 0.3 s (in any preset table) asks the owner to close the browser. Categories are two-
// letter codes inside the preset names ("[USER]_LD_Warm Pad"); favourites are full names kept
// in the app-group suite. The editing side (new, update, delete, share, import, the parameter
// dump) lives in QXPresetTableViewControllerActions.cpp.
#pragma once

#include "platform/audio/AudioUnitPreset.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/DocumentPickerViewController.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"
#include "ui/browsers/QXPresetTableViewPresetCell.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QXAudioUnit;
class QXPresetTableViewController;

namespace plat {
class UserDefaults;
struct ActivityItem;
}

class QXPresetTableViewControllerDelegate {
public:
    virtual ~QXPresetTableViewControllerDelegate() = default;
    // A preset was loaded from a row or updated: its full name and the text shown for it.
    virtual void presetTableViewControllerDidLoadPreset(const std::string& /*presetName*/,
                                                        const std::string& /*shortName*/,
                                                        QXPresetTableViewController&) {}
    // The user chose the same row twice in a row.
    virtual void presetTableViewControllerShouldClose() {}
    // A category row of a category list was chosen.
    virtual void presetTableViewControllerDidSelectCategorie(int /*category*/) {}
};

class QXPresetTableViewController : public plat::ViewController,
                                    public plat::TableViewDataSource,
                                    public plat::TableViewDelegate,
                                    public plat::DocumentPickerDelegate,
                                    public QXPresetTableViewCellDelegate {
public:
    // Posted on a double tap of a row.
    static constexpr const char* kDidDoubleTapNotification = "presetTableViewDidDoubleTap";
    static constexpr const char* kFavsKey = "favs";
    static constexpr const char* kPresetsKey = "presets";
    static constexpr const char* kCategoriesResource = "Categories";
    static constexpr const char* kDumpRootName = "fennick";
    // The segue to the export-by-mail panel, when the table's scene lists it.
    static constexpr const char* kExportSegue = "showExport";
    static constexpr double kDoubleTapInterval = 0.3;
    static constexpr double kReloadDelay = 0.5;
    static constexpr double kDumpInterval = 0.5;
    static constexpr int kBuiltInCategoryCount = 9;
    static constexpr int kSectionedListSections = 8;
    // While some presets carry none of a category table's prefixes (an imported file, a name
    // saved without a category), the table gets a last row, "Other", listing them.
    static constexpr const char* kOtherPresetsPrefix = "?OTHER";
    static constexpr const char* kOtherPresetsTitle = "Other";

    // The list kinds (tableViewSource).
    enum ListKind : std::int64_t {
        kFactoryList = 0,
        kUserList = 1,
        kSectionedList = 2,
        kFavourites = 3,
        kCategoryList = 4,
        kCategoryPresets = 5,
    };

    // The notice of presets imported from outside the browser.
    static constexpr std::string_view kPresetImportNotification = "presetImportSucesfull";

    QXPresetTableViewController();
    ~QXPresetTableViewController() override;

    // --- Properties ---------------------------------------------------------------------------
    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    // Stores the unit and reloads the table.
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit);
    QXPresetTableViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(QXPresetTableViewControllerDelegate* delegate) { delegate_ = delegate; }
    plat::TableView* tableView() const { return tableView_.get(); }

    std::int64_t tableViewSource = kFactoryList;
    std::int64_t currentCategory = 0;
    bool simpleMode = false;
    bool isMenu = false;
    float cellHeight = 0.0f;
    std::string groupIdentifier;
    std::optional<plat::Color> cellBackgroundColor;
    std::shared_ptr<plat::BarButtonItem> navItem;
    std::shared_ptr<plat::BarButtonItem> barButtonDelete, barButtonExport, barButtonImport, barButtonSelectAll,
        barButtonDeselectAll;
    // "Mail" (the export-by-mail panel) of list kind 5; only when the scene can show the panel.
    std::shared_ptr<plat::BarButtonItem> barButtonMail;
    // Documents folder of this table (the user's Documents unless set).
    std::string documentsDirectory;

    plat::UserDefaults* defaults() const { return defaults_; }
    const std::vector<std::string>& userPresetFiles() const { return userPresetFiles_; }
    std::int32_t exportCounter() const { return exportCounter_; }

    // --- Categories ---------------------------------------------------------------------------
    // Prefix to title; none: the built-in table. Ordered by title with numbers compared by value,
    // then the "Other" row (kOtherPresetsPrefix) while a preset carries no prefix of the table.
    void setCategories(const std::optional<plat::PlistDictionary>& categories);
    const std::vector<std::string>& categoryPrefixes() const { return categoriePrefixes_; }
    int numberOfCategories() const;
    std::optional<std::string> _prefixForCategory(std::int64_t category) const;
    std::optional<std::string> _titleForCategory(std::int64_t category) const;

    // --- Lists ----------------------------------------------------------------------------------
    std::vector<plat::AudioUnitPreset> _itemsForCategory(std::int64_t category) const;
    std::vector<plat::AudioUnitPreset> _allPresets() const;
    // The unit's list as it is now, shared, and the presets of it whose names are wanted.
    std::shared_ptr<const std::vector<plat::AudioUnitPreset>> presetList() const;
    std::vector<plat::AudioUnitPreset> presetsWhere(const std::function<bool(const std::string& name)>& wanted) const;
    std::vector<plat::AudioUnitPreset> allPresets() const { return _allPresets(); }
    std::vector<plat::AudioUnitPreset> _factoryPresets() const;
    std::vector<plat::AudioUnitPreset> _userPresets() const;
    std::vector<plat::AudioUnitPreset> _favPresets() const;
    static std::string applicationDocumentsDirectory();
    std::vector<std::string> _userPresetsDirectory();
    bool _presetAtIndexPathIsFactoryPreset(plat::IndexPath indexPath) const;
    // The text a preset row shows for a full name.
    std::string displayTextForPreset(const std::string& name, int row, int section) const;
    // The name a stored preset name shows as: the name as typed, without the "[USER]_" or
    // "[FACTORY]_" marker and a category prefix after it ("[FACTORY]_BS_Sub" shows "Sub",
    // "[USER]_BS_Bass_2" shows "Bass_2"). Prefixes are those of the bundle's category table and
    // of the built-in one; a name without a marker shows whole.
    static std::string shownPresetName(const std::string& name);

    // --- Stepping and favourites -----------------------------------------------------------------
    // Select and load the next (row + 1) or previous row, counted from the loaded preset's row
    // when it is listed here, else from the highlighted one; false at the ends, which do not wrap.
    bool selectNextPreset(plat::Sender sender);
    bool selectPreviousPreset(plat::Sender sender);
    // The editor's buttons: the same without the answer.
    virtual void presetUp(plat::Sender sender) { selectNextPreset(sender); }
    virtual void presetDown(plat::Sender sender) { selectPreviousPreset(sender); }
    void selectFirst();
    void selectLast();
    // The row of the unit's loaded preset in this list; nothing when it is not listed here.
    std::optional<plat::IndexPath> indexPathOfCurrentPreset() const;
    // Highlights the loaded preset's row (scrolled into view), or no row when it is not listed.
    void highlightCurrentPreset();
    void favPreset(const plat::AudioUnitPreset& preset);
    bool isFavourite(const std::string& name) const;
    void tableViewCelldidTapFavButton(QXPresetTableViewPresetCell& cell) override;

    // --- Editing actions ---------------------------------------------------------------------------
    void newPreset(plat::Sender sender);
    void newFactoryPreset(plat::Sender sender);
    void updatePreset(plat::Sender sender);
    void deleteSelection(plat::Sender sender);
    void _commitDeleteSelection();
    void exportSelection(plat::Sender sender);  // "export:"
    void exportAllPresets();
    std::vector<plat::AudioUnitPreset> presetsToExport() const;
    void import(plat::Sender sender);
    void toggleEditMode(plat::Sender sender);
    void selectAll(plat::Sender sender);
    void deselectAll(plat::Sender sender);
    // Closes the presentation unless the sender's title is "Save".
    void done(const std::string& senderTitle);
    void showRandomizer(plat::Sender sender);
    // Presents the export-by-mail panel through kExportSegue; nothing when the scene cannot.
    void showExport(plat::Sender sender);
    bool canShowExport() const;
    void _exportJUCEFormat();
    void _writeUserPresetDirectory();
    void _clearPresets();

    std::string _makeFullNameForPreset(const std::string& typedName) const;
    // False when the name is refused or nothing was stored; the refusal is shown.
    bool _newUserPresetWithName(const std::string& typedName);
    void _newFactoryPresetWithName(const std::string& typedName);
    std::optional<plat::AudioUnitPreset> _writePresetWithName(const std::string& typedName, std::int64_t number);
    // False when the unit refused or could not write the deletion; `failure` then says why.
    bool _deletePresetWithName(const std::string& fullName, std::string* failure = nullptr);
    // A deletion whose refusal is shown.
    void _deleteShowingRefusal(const std::string& fullName);
    bool _exportPresetWithName(const std::string& name, const std::string& auName);
    // Imports picked preset files through the unit's store and selects the last one; the files
    // it refuses are shown with the reasons in one alert.
    void importFiles(const std::vector<std::string>& paths);
    // The file of the parameter dump of a preset.
    std::string dumpPathForPreset(const std::string& name) const;

    // --- Platform ----------------------------------------------------------------------------------
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    int numberOfSectionsInTableView(plat::TableView&) override;
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    std::optional<std::string> titleForHeaderInSection(plat::TableView&, int section) override;
    // A preset row names its preset, a category row its category: a reload keeps the ticks on them.
    std::optional<std::string> identifierForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    bool canEditRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    bool respondsToCommitEditingStyle() const override { return true; }
    void commitEditingStyle(plat::TableView&, plat::TableViewCellEditingStyle style, plat::IndexPath indexPath) override;

    std::optional<double> heightForRowAtIndexPath(plat::TableView&, plat::IndexPath) override;
    std::optional<double> heightForHeaderInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::View> viewForHeaderInSection(plat::TableView&, int section) override;
    void didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    plat::TableViewCellEditingStyle editingStyleForRowAtIndexPath(plat::TableView&, plat::IndexPath) override {
        return plat::TableViewCellEditingStyle::remove;
    }
    std::vector<plat::TableViewRowAction> editActionsForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;

    void documentPickerDidPickDocuments(plat::DocumentPickerViewController&, const std::vector<std::string>& paths) override;

    // The double-tap record shared by every preset table (tests reset it).
    static void resetDoubleTapRecord();

private:
    // Presets a row of this table shows, in row order, as the library holds them now.
    std::vector<plat::AudioUnitPreset> rowsForSection(int section) const;
    // The rows as the table was last given them (at its reload): what the rows show, and what a
    // row's actions act on, though another writer of the store changed the library since.
    std::vector<plat::AudioUnitPreset> shownRows(int section) const;
    bool listsCategories() const;
    // Sections of the sectioned list: one per category; the category a section lists.
    int sectionCount() const;
    std::int64_t categoryForSection(int section) const;
    // Reloads when the unit lists another library than the rows show.
    void reloadIfLibraryChanged();
    bool hasOtherPresetsRow() const;
    bool hasKnownCategory(const std::string& presetName) const;
    void reloadLater();
    std::string documentsFolder() const;
    // A refusal shown to the user: an alert when the table is on screen, a console line always.
    void refuse(const std::string& title, const std::string& message);
    // The name prompt, holding `typed` (a name refused before, for the user to correct).
    void presentNamePrompt(bool numbered, const std::string& typed = {});
    // Shows why the typed name was refused; its OK opens the name prompt again with the name.
    void refuseName(const std::string& reason, const std::string& typed, bool numbered);
    // A typed name whose preset exists: asks before replacing it.
    void confirmReplace(const std::string& typedName);
    // The file a shared preset is written to in the temporary directory (its folder made).
    static std::filesystem::path temporaryPresetFile(const std::string& fullName);
    // The share sheet of the given items, anchored at the Export item.
    void presentShareSheet(std::vector<plat::ActivityItem> items);
    void dumpTick();
    // Ends the dump and names the presets it left out (their state does not load).
    void _endDump();

    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXPresetTableViewControllerDelegate* delegate_ = nullptr;
    std::shared_ptr<plat::TableView> tableView_;
    plat::UserDefaults* defaults_ = nullptr;
    std::vector<std::string> userPresetFiles_;
    std::int32_t exportCounter_ = 0;
    std::int32_t exportCount_ = 0;
    plat::RegistrationToken exportTimer_;
    std::string dumpSkipped_;  // one line per preset the running dump left out
    std::optional<plat::PlistDictionary> categoryDict_;
    std::map<int, std::vector<plat::AudioUnitPreset>> shownRows_;
    std::shared_ptr<const std::vector<plat::AudioUnitPreset>> shownList_;
    plat::RegistrationToken suiteObserver_;
    std::vector<std::string> categoriePrefixes_;
    std::vector<std::string> categorieNames_;
    // Set on a table opened from a category row: it lists presets even for category 0.
    bool opensCategory_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    plat::RegistrationToken importObserver_;
};

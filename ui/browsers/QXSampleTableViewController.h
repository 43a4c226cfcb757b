// The sample browser: a table of every sample the shared sample library lists (the bundle's
// and those imported into the app-group container). Imports WAV files through the file picker
// (copied into the container), shares the files of a selection, drags samples out as files,
// deletes imported samples, and reports a tapped sample's name to its delegate. Edit mode
// selects several rows and shows the toolbar.
#pragma once

#include "platform/foundation/RegistrationToken.h"
#include "platform/ui/controller/DocumentPickerViewController.h"
#include "platform/ui/controller/ViewController.h"
#include "platform/ui/widgets/TableView.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QXAudioUnit;
class QXSample;
class QXSampleLibrary;
class QXSampleTableViewController;

class QXSampleTableViewControllerDelegate {
public:
    virtual ~QXSampleTableViewControllerDelegate() = default;
    virtual void sampleTableViewControllerDidSelectSampleWithName(QXSampleTableViewController&,
                                                                  const std::string& /*name*/) {}
};

// What a drag out of the table carries: the sample's file and the name offered for it.
struct QXSampleDragItem {
    std::string filePath;
    std::string suggestedName;
};

class QXSampleTableViewController : public plat::ViewController,
                                    public plat::TableViewDataSource,
                                    public plat::TableViewDelegate,
                                    public plat::DocumentPickerDelegate {
public:
    static constexpr const char* kImportSucceededNotification = "sampleImportSucesfull";
    static constexpr const char* kImportFailedNotification = "sampleImportFailed";
    static constexpr const char* kCellIdentifier = "defaultCell";
    static constexpr const char* kWaveformType = "com.microsoft.waveform-audio";

    QXSampleTableViewController();
    ~QXSampleTableViewController() override;

    const std::shared_ptr<QXAudioUnit>& audioUnit() const { return audioUnit_; }
    // Kept for the editor; the browser does not use it.
    virtual void setAudioUnit(std::shared_ptr<QXAudioUnit> unit) { audioUnit_ = std::move(unit); }
    QXSampleTableViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(QXSampleTableViewControllerDelegate* delegate) { delegate_ = delegate; }
    // The app group whose container holds imported samples; the bundle's when left empty.
    const std::string& groupIdentifier() const { return groupIdentifier_; }
    void setGroupIdentifier(std::string identifier) { groupIdentifier_ = std::move(identifier); }
    const std::optional<plat::Color>& cellBackgroundColor() const { return cellBackgroundColor_; }
    void setCellBackgroundColor(std::optional<plat::Color> color) { cellBackgroundColor_ = color; }

    plat::TableView* tableView() const { return table_.get(); }
    QXSampleLibrary* library() const { return library_; }
    // The sample of a row, or null.
    QXSample* sampleAtRow(int row) const;

    std::shared_ptr<plat::BarButtonItem> barButtonDelete, barButtonExport, barButtonImport, barButtonSelectAll,
        barButtonDeselectAll, barButtonEdit;

    // Actions.
    void importSamples(plat::Sender sender);
    void exportSelection(plat::Sender sender);
    void deleteSelection(plat::Sender sender);
    void selectAll(plat::Sender sender);
    void deselectAll(plat::Sender sender);
    void toggleEditMode(plat::Sender sender);
    void selectRowForSample(const QXSample* sample);
    // Deletes the selected imported samples; bundle samples in the selection stay.
    void commitDeleteSelection();
    void sampleImportSucesfull();
    // Copies each picked file into the container; each result is announced on the main queue.
    void importFiles(const std::vector<std::string>& paths);
    // The app-group container's top-level files whose names contain ".wav" (case-sensitive).
    std::vector<std::string> containerSamplePaths() const;
    std::vector<QXSampleDragItem> itemsForBeginningDragSession(plat::IndexPath indexPath) const;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;

    // Table.
    int numberOfRowsInSection(plat::TableView&, int section) override;
    std::shared_ptr<plat::TableViewCell> cellForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    // A row names its sample's file: a reload keeps the ticks on the samples, not on row numbers.
    std::optional<std::string> identifierForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    bool canEditRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    bool respondsToCommitEditingStyle() const override { return true; }
    void commitEditingStyle(plat::TableView&, plat::TableViewCellEditingStyle style, plat::IndexPath indexPath) override;
    void didSelectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    void didDeselectRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;
    std::vector<plat::TableViewRowAction> editActionsForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) override;

    // File picker.
    void documentPickerDidPickDocuments(plat::DocumentPickerViewController&, const std::vector<std::string>& paths) override;

private:
    void scanContainer();
    std::string resolvedGroupIdentifier() const;
    void deleteSampleAtRow(int row);

    std::shared_ptr<QXAudioUnit> audioUnit_;
    QXSampleTableViewControllerDelegate* delegate_ = nullptr;
    std::string groupIdentifier_;
    std::optional<plat::Color> cellBackgroundColor_;
    std::shared_ptr<plat::TableView> table_;
    QXSampleLibrary* library_ = nullptr;
    plat::RegistrationToken importObserver_;
};

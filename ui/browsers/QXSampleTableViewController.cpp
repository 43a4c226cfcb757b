/*
 * Shows the shared sample library as a table and lets the user import, export, delete, select and
 * drag its samples. A row is just an index into the library's list, looked up anew on each use, so
 * the table has to be reloaded whenever that list changes. Imported files are copied into the app
 * group container; a notification then makes the browser reload the list, scan the container and
 * refresh the rows. Bar buttons reach the action methods by name, through the table registered in
 * the constructor. Work that finishes later, on the main queue or behind the delete alert, holds
 * the controller weakly.
 */
#include "ui/browsers/QXSampleTableViewController.h"

#include "engine/blocks/QXSampleLibrary.h"
#include "platform/audio/AudioFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/StringHelpers.h"
#include "platform/runtime/Diagnostics.h"
#include "platform/ui/controller/ActivityViewController.h"
#include "platform/ui/controller/AlertController.h"
#include "platform/ui/controller/NavigationController.h"
#include "platform/ui/graphics/Font.h"
#include "ui/browsers/QXBrowserFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A row whose colours follow its selection: the table's tint behind dark text when selected,
// light text on the browser's cell colour otherwise.
class QXSampleTableCell : public plat::TableViewCell {
public:
    // The hidden view takes the place of the stock selection background, which leaves recolour()
    // alone in deciding how a selected row looks.
    QXSampleTableCell() : TableViewCell(plat::TableViewCellStyle::value1, QXSampleTableViewController::kCellIdentifier) {
        auto hidden = std::make_shared<plat::View>();
        hidden->setHidden(true);
        setSelectedBackgroundView(hidden);
    }
    // Repaints at once, because a cell may already be selected when it is handed its colours.
    void setColours(plat::Color tint, std::optional<plat::Color> background) {
        tint_ = tint;
        background_ = background;
        recolour();
    }
    // The base class goes first: recolour() reads isSelected(), which must hold the new state by
    // then.
    void setSelected(bool selected, bool animated) override {
        TableViewCell::setSelected(selected, animated);
        recolour();
    }

private:
    void recolour() {
        if (isSelected()) {
            setBackgroundColor(tint_);
            textLabel()->setTextColor(plat::Color::black());
            if (detailTextLabel()) detailTextLabel()->setTextColor(plat::Color::black());
        } else {
            // Without a background of its own the row is clear and shows what lies behind it.
            setBackgroundColor(background_.value_or(plat::Color::clear()));
            textLabel()->setTextColor(plat::Color::lightGray());
            if (detailTextLabel()) detailTextLabel()->setTextColor(plat::Color::white(0.62, 1.0));
        }
    }
    plat::Color tint_ = plat::Color::hex(0xE8A33D);
    std::optional<plat::Color> background_;
};

// Copies source to destination without replacing anything there: the bytes go to a hidden
// file beside the destination, which is then linked under the name (failing when it exists).
bool sampleBrowserCopyNew(const std::string& source, const std::string& destination, std::string& error) {
    const int in = QXBrowserFiles::openRegularFile(source, true, error);
    if (in < 0) return false;
    const auto slash = destination.find_last_of('/');
    // For "/a/kick.wav" the template is "/a/.kick.wav.XXXXXX". Being in the same folder keeps both
    // names on one file system, which link() requires, and the leading dot makes
    // containerSamplePaths() skip a copy that is still under way.
    std::string staged = destination.substr(0, slash + 1) + "." + destination.substr(slash + 1) + ".XXXXXX";
    // mkstemp writes the chosen name back into staged, so the later link and unlink use the real
    // one. It creates the file for its owner only, which is why the mode is widened to 0644 after
    // the copy.
    const int out = ::mkstemp(staged.data());
    if (out < 0) {
        ::close(in);
        error = "cannot create a file in " + destination.substr(0, slash) + ": " + std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the file and a good result; a negative count is a real read error, as
        // interrupted calls were retried above.
        if (n <= 0) {
            ok = n == 0;
            if (!ok) error = "cannot read " + source + ": " + std::strerror(errno);
            break;
        }
        // write() may take fewer bytes than offered, so the loop goes on from done until the whole
        // block is out.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                ok = false;
                error = "cannot write " + destination + ": " + std::strerror(errno);
                break;
            }
            done += w;
        }
        // The break after a failed write leaves only the inner loop; this one stops the reading.
        if (!ok) break;
    }
    ::close(in);
    ::fchmod(out, 0644);
    // The bytes are flushed before the file gets its visible name, so an error that shows up only
    // now still counts as a failed copy and nothing appears under the destination.
    if (ok && ::fsync(out) != 0) {
        ok = false;
        error = "cannot write " + destination + ": " + std::strerror(errno);
    }
    ::close(out);
    // link() refuses an existing name in one step, where rename() would replace the file and a
    // separate check could be overtaken. The staged name is removed afterwards in either case: on
    // success the data lives on under the destination, on failure nothing is left.
    if (ok && ::link(staged.c_str(), destination.c_str()) != 0) {
        ok = false;
        error = errno == EEXIST ? "\"" + QXBrowserFiles::lastPathComponent(destination) + "\" already exists in the samples folder"
                                : "cannot add " + destination + ": " + std::strerror(errno);
    }
    ::unlink(staged.c_str());
    return ok;
}

}  // namespace

QXSampleTableViewController::QXSampleTableViewController() {
    setTitle("Samples");
    // These strings must match the ones viewDidLoad passes to connectAction, as the buttons find
    // their methods through them.
    registerActionTable(this, {
        {"import:", &QXSampleTableViewController::importSamples},
        {"export:", &QXSampleTableViewController::exportSelection},
        {"deleteSelection:", &QXSampleTableViewController::deleteSelection},
        {"selectAll:", &QXSampleTableViewController::selectAll},
        {"deselectAll:", &QXSampleTableViewController::deselectAll},
        {"toggleEditMode:", &QXSampleTableViewController::toggleEditMode},
    });
}

QXSampleTableViewController::~QXSampleTableViewController() {
    // The table is shared and may outlive the browser, so its pointers back to this object are
    // cleared. It is null when the view was never loaded.
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setTableDelegate(nullptr);
    }
}

std::string QXSampleTableViewController::resolvedGroupIdentifier() const {
    // Without one the browser names the container as the rest of the system does.
    return groupIdentifier_.empty() ? plat::Bundle::main().platformAppGroupIdentifier() : groupIdentifier_;
}

void QXSampleTableViewController::loadView() {
    table_ = std::make_shared<plat::TableView>(plat::Rect{0, 0, 420, 600});
    // Cells dequeued under this identifier are of the class that cellForRowAtIndexPath casts to
    // when it sets the colours.
    table_->registerCell(kCellIdentifier, [](const std::string&) { return std::make_shared<QXSampleTableCell>(); });
    setView(table_);
}

void QXSampleTableViewController::viewDidLoad() {
    // Settled once here, so that the library and the later container lookups work with the same
    // group.
    if (groupIdentifier_.empty()) groupIdentifier_ = resolvedGroupIdentifier();
    table_->setDataSource(this);
    table_->setTableDelegate(this);
    table_->setAllowsSelection(true);
    // Outside edit mode one row is selected at a time and its sample is reported to the delegate.
    // In edit mode several rows can be ticked for export or deletion.
    table_->setAllowsMultipleSelection(false);
    table_->setAllowsSelectionDuringEditing(true);
    table_->setAllowsMultipleSelectionDuringEditing(true);

    library_ = QXSampleLibrary::sharedLibrary(groupIdentifier_);

    // The items send the browser's actions by name, their views the senders.
    auto item = [this](const char* title, const char* action) {
        auto b = std::make_shared<plat::BarButtonItem>(title, plat::BarButtonItemStyle::plain);
        connectAction(*b, action);
        return b;
    };
    barButtonDelete = item("Delete", "deleteSelection:");
    barButtonExport = item("Export", "export:");
    barButtonImport = item("Import", "import:");
    barButtonSelectAll = item("Select All", "selectAll:");
    barButtonDeselectAll = item("Deselect All", "deselectAll:");
    barButtonEdit = std::make_shared<plat::BarButtonItem>(plat::BarButtonSystemItem::edit);
    connectAction(*barButtonEdit, "toggleEditMode:");
    navigationItem().setRightBarButtonItems({barButtonImport, barButtonEdit});
    if (plat::NavigationController* nav = navigationController()) {
        nav->toolbar().setBarStyle(nav->navigationBar().barStyle());
        nav->toolbar().setTintColor(nav->navigationBar().tintColor());
    }
    // toggleEditMode shows this toolbar when editing starts and hides it when editing ends.
    setToolbarItems({barButtonSelectAll, barButtonDeselectAll, plat::BarButtonItem::flexibleSpace(), barButtonExport,
                     barButtonDelete});

    // The success notification posted by importFiles comes back here, so the import itself never
    // touches the list. The callback uses a bare this and relies on importObserver_ to keep the
    // registration with the browser.
    importObserver_ = plat::NotificationCenter::defaultCenter().addObserver(
        kImportSucceededNotification, nullptr, [this](const plat::Notification&) { sampleImportSucesfull(); });
    // The library's own list is reloaded before the container's files are handed to it, the same
    // order as in sampleImportSucesfull().
    library_->reloadSampleList();
    scanContainer();
}

// The shared list may have changed while the browser was off screen, so the rows are fetched again
// each time it appears.
void QXSampleTableViewController::viewWillAppear(bool) {
    if (table_) table_->reloadData();
}

// Looks only at the top level of the container and returns full paths, in whatever order the file
// system gives. Without a container the result is empty.
std::vector<std::string> QXSampleTableViewController::containerSamplePaths() const {
    std::vector<std::string> paths;
    const auto container = plat::Paths::appGroupContainer(resolvedGroupIdentifier());
    if (!container) return paths;
    std::error_code ec;
    // The error-code forms do not throw: a folder that cannot be opened gives no paths, and an
    // error halfway ends the walk with those found so far.
    for (std::filesystem::directory_iterator it(*container, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // case-sensitive and anywhere in the name, as kept: "a.wav.bak" counts, "A.WAV" does not
        if (name.find(".wav") == std::string::npos) continue;
        paths.push_back(*container + "/" + name);
    }
    return paths;
}

void QXSampleTableViewController::scanContainer() {
    if (library_) library_->loadSamplesFromPaths(containerSamplePaths());
}

// The list has to be complete before the table reloads, since the row count and the cells are read
// from it.
void QXSampleTableViewController::sampleImportSucesfull() {
    if (!library_) return;
    library_->reloadSampleList();
    scanContainer();
    if (table_) table_->reloadData();
}

// Gives null when there is no library, or when the row is negative or past the end, so an index
// path left over from a longer list finds nothing instead of reading out of range. Callers must
// check the result.
QXSample* QXSampleTableViewController::sampleAtRow(int row) const {
    if (!library_ || row < 0) return nullptr;
    const auto& list = library_->sampleList();
    return static_cast<std::size_t>(row) < list.size() ? list[static_cast<std::size_t>(row)] : nullptr;
}

// --- Actions ------------------------------------------------------------------------------------

void QXSampleTableViewController::toggleEditMode(plat::Sender) {
    if (!table_) return;
    // The table's own state is the one record of edit mode; it is flipped here and the toolbar and
    // button follow it.
    const bool editing = !table_->isEditing();
    table_->setEditing(editing, true);
    if (plat::NavigationController* nav = navigationController()) nav->setToolbarHidden(!editing, true);
    // "Edit" becomes "Done" while the table edits.
    if (barButtonEdit) {
        barButtonEdit->setTitle(editing ? "Done" : "");
        barButtonEdit->setStyle(editing ? plat::BarButtonItemStyle::done : plat::BarButtonItemStyle::plain);
    }
}

void QXSampleTableViewController::selectAll(plat::Sender) {
    if (!table_) return;
    const int rows = table_->numberOfRowsInSection(0);
    for (int r = 0; r < rows; ++r)
        table_->selectRowAtIndexPath(plat::IndexPath{0, r}, true, plat::TableViewScrollPosition::top);
}

void QXSampleTableViewController::deselectAll(plat::Sender) {
    if (!table_) return;
    for (const plat::IndexPath& p : table_->indexPathsForSelectedRows()) table_->deselectRowAtIndexPath(p, true);
}

// Samples are matched by address, not by name: the third entry of the list selects row 2. The old
// selection is cleared first, so a null or unlisted sample leaves nothing selected.
void QXSampleTableViewController::selectRowForSample(const QXSample* sample) {
    if (!table_ || !library_) return;
    deselectAll(nullptr);
    const auto& list = library_->sampleList();
    const auto it = std::find(list.begin(), list.end(), sample);
    if (!sample || it == list.end()) return;
    const plat::IndexPath path{0, static_cast<int>(it - list.begin())};
    table_->selectRowAtIndexPath(path, false, plat::TableViewScrollPosition::top);
    // Passing the row to the tap handler also tells the delegate the sample's name. While the
    // table is editing, that handler returns at once and only the selection changes.
    didSelectRowAtIndexPath(*table_, path);
}

void QXSampleTableViewController::importSamples(plat::Sender) {
    // The browser is the picker's delegate, so the chosen files arrive in
    // documentPickerDidPickDocuments and go on to importFiles.
    QXBrowserFiles::presentImportPicker(*this, {kWaveformType}, this);
}

void QXSampleTableViewController::documentPickerDidPickDocuments(plat::DocumentPickerViewController&,
                                                                  const std::vector<std::string>& paths) {
    importFiles(paths);
}

// Handles each file on its own, so one refusal does not stop the rest. The copying happens right
// here in the caller's thread; notifications and the alert are left to the main queue.
void QXSampleTableViewController::importFiles(const std::vector<std::string>& paths) {
    const auto container = plat::Paths::appGroupContainer(resolvedGroupIdentifier());
    // Only a file the library will list is copied into the container: one it cannot read, or
    // whose name it lists already, would stay there unlisted, and no row could delete it.
    std::vector<std::string> errors;
    int imported = 0;
    for (const std::string& source : paths) {
        const std::string name = QXBrowserFiles::lastPathComponent(source);
        std::string error;
        std::string why;
        // The first test that fails sets the message, and the copy is tried only when all have
        // passed. The library is not reloaded between files: of two picked files both named
        // "kick.wav", the second still passes the name check and is refused by
        // sampleBrowserCopyNew, because the first is already in the folder.
        if (!container)
            error = "no samples folder for " + resolvedGroupIdentifier();
        else if (!plat::isSafePathComponent(name))
            error = "refused file name \"" + name + "\"";
        else if (name.find(".wav") == std::string::npos)
            error = "\"" + name + "\" is not a WAV file (its name has no \".wav\")";
        else if (library_ && library_->getSampleWithName(name))
            error = "a sample named \"" + name + "\" is in the library already";
        else if (!plat::AudioFile::open(source, &why))
            error = "cannot read \"" + name + "\": " + why;
        else if (sampleBrowserCopyNew(source, *container + "/" + name, error))
            ++imported;
        if (!error.empty()) errors.push_back(error);
    }
    std::weak_ptr<ViewController> weak = weak_from_this();
    // The counts and messages are captured by value because this method has returned by the time
    // the block runs. The weak pointer lets the browser go away in the meantime.
    plat::MainQueue::main().async([weak, imported, errors] {
        // One notification goes out for each file copied, so three imports refresh the list three
        // times. They are posted before the weak pointer is tried, so other observers hear them
        // even if the browser is gone.
        for (int i = 0; i < imported; ++i) plat::NotificationCenter::defaultCenter().post(kImportSucceededNotification);
        for (const std::string& error : errors) {
            plat::diag("[IMPORT] Error: %s\n", error.c_str());
            plat::NotificationCenter::defaultCenter().post(kImportFailedNotification);
        }
        auto self = weak.lock();
        if (!self) return;
        auto* browser = static_cast<QXSampleTableViewController*>(self.get());
        if (browser->table_) browser->table_->reloadData();
        // Every refusal of one import shows together, on the browser.
        if (errors.empty() || !browser->isViewLoaded() || !browser->view().window()) return;
        std::string message;
        for (const std::string& error : errors) message += (message.empty() ? "" : "\n") + error;
        // Some files may have come in: the title says which it was.
        const std::string title = imported > 0 ? "Some Samples Not Imported" : "Sample Import failed";
        // With five files picked and two refused, imported is 3 and errors holds 2, so the text
        // starts "3 of 5 files imported." and the two reasons follow, one on each line.
        if (imported > 0)
            message = std::to_string(imported) + " of " + std::to_string(imported + static_cast<int>(errors.size())) +
                      " files imported. Not imported:\n" + message;
        auto alert = plat::AlertController::make(title, message, plat::AlertControllerStyle::alert);
        alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel));
        browser->present(alert, true);
    });
}

void QXSampleTableViewController::exportSelection(plat::Sender) {
    // Selected rows that no longer match a sample are left out. The sheet opens even when the list
    // ends up empty.
    std::vector<plat::ActivityItem> items;
    if (table_)
        for (const plat::IndexPath& p : table_->indexPathsForSelectedRows())
            if (QXSample* s = sampleAtRow(p.row)) items.push_back(plat::ActivityItem::file(s->path));
    auto sheet = std::make_shared<plat::ActivityViewController>(std::move(items));
    sheet->setExcludedActivityTypes({plat::ActivityType::postToVimeo, plat::ActivityType::openInIBooks});
    sheet->setCompletionWithItemsHandler([](const std::string&, bool) { plat::diag("Sharing completed.\n"); });
    sheet->setModalPresentationStyle(plat::ModalPresentationStyle::popover);
    // A popover needs something to point at, and the Export button is its anchor.
    if (auto* popover = sheet->popoverPresentationController()) popover->setBarButtonItem(barButtonExport);
    present(sheet, true);
}

void QXSampleTableViewController::deleteSelection(plat::Sender) {
    auto alert = plat::AlertController::make("Delete Selection", "Are you sure?", plat::AlertControllerStyle::alert);
    std::weak_ptr<ViewController> weak = weak_from_this();
    alert->addAction(plat::AlertAction::make("Cancel", plat::AlertActionStyle::cancel));
    // Nothing is deleted until this button is pressed. The weak pointer keeps the open alert from
    // holding the browser alive, and the press does nothing if the browser has gone.
    alert->addAction(plat::AlertAction::make("Delete", plat::AlertActionStyle::destructive, [weak](plat::AlertAction&) {
        if (auto self = weak.lock()) static_cast<QXSampleTableViewController*>(self.get())->commitDeleteSelection();
    }));
    present(alert, false);
}

void QXSampleTableViewController::commitDeleteSelection() {
    if (!table_ || !library_) return;
    // Rows are resolved to samples first: each delete shifts the rows after it.
    std::vector<QXSample*> doomed;
    int kept = 0;
    // With rows 1 and 2 ticked, deleting row 1 straight away would make row 2 stand for the sample
    // that was in row 3. Samples marked factory are only counted, for the message at the end.
    for (const plat::IndexPath& p : table_->indexPathsForSelectedRows()) {
        QXSample* s = sampleAtRow(p.row);
        if (s && s->factory) ++kept;
        else if (s) doomed.push_back(s);
    }
    for (QXSample* s : doomed) library_->deleteSample(s);
    // The selection is done with: nothing stays ticked, and samples of the instrument's own,
    // which cannot be deleted, are said to have been kept.
    for (const plat::IndexPath& p : table_->indexPathsForSelectedRows()) table_->deselectRowAtIndexPath(p, false);
    // The ticks were cleared before this, while the index paths still matched the rows the table
    // was showing.
    table_->reloadData();
    if (kept == 0 || !isViewLoaded() || !view().window()) return;
    const std::string message = kept == 1 ? std::string("1 sample comes with the instrument and was kept.")
                                          : std::to_string(kept) + " samples come with the instrument and were kept.";
    // Only whether doomed is empty matters here; its pointers must not be followed after the
    // deletes. Three ticked rows with one factory sample give "Some Samples Kept" and the message
    // for 1; a single factory row gives "Nothing Deleted".
    auto alert = plat::AlertController::make(doomed.empty() ? "Nothing Deleted" : "Some Samples Kept", message,
                                             plat::AlertControllerStyle::alert);
    alert->addAction(plat::AlertAction::make("OK", plat::AlertActionStyle::cancel));
    present(alert, true);
}

// Shared by the editing style and the row action. A sample found means library_ is set, so it
// needs no check of its own. Factory samples are not filtered here: canEditRowAtIndexPath is where
// their rows are turned down, and a new caller has to do the same.
void QXSampleTableViewController::deleteSampleAtRow(int row) {
    if (QXSample* s = sampleAtRow(row)) library_->deleteSample(s);
    if (table_) table_->reloadData();
}

// --- Table ----------------------------------------------------------------------------------------

int QXSampleTableViewController::numberOfRowsInSection(plat::TableView&, int) {
    // The count is zero until viewDidLoad has fetched the library.
    return library_ ? static_cast<int>(library_->sampleList().size()) : 0;
}

// The path names the sample itself, whereas its row number changes when an earlier sample is
// deleted.
std::optional<std::string> QXSampleTableViewController::identifierForRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) {
    const QXSample* sample = sampleAtRow(indexPath.row);
    return sample ? std::optional<std::string>(sample->path) : std::nullopt;
}

std::shared_ptr<plat::TableViewCell> QXSampleTableViewController::cellForRowAtIndexPath(plat::TableView& table,
                                                                                         plat::IndexPath indexPath) {
    auto cell = table.dequeueReusableCell(kCellIdentifier, indexPath);
    const QXSample* sample = sampleAtRow(indexPath.row);
    // The table must be given a cell in any case, so a row without a sample gets the dequeued one
    // as it stands.
    if (!sample) return cell;
    char text[64];
    cell->textLabel()->setText(sample->name + " (ID:" + std::to_string(sample->id) + ")");
    cell->textLabel()->setFont(plat::Font::systemFont(12, plat::FontWeight::medium));
    if (plat::Label* detail = cell->detailTextLabel()) {
        // Two channels at 44100 with 16 bits read "2ch @ 44100Hz 16bit"; a fractional rate is
        // rounded to a whole number. The casts make the arguments fit the format, and snprintf
        // cuts the text off at the buffer's size.
        std::snprintf(text, sizeof text, "%dch @ %.0fHz %dbit", static_cast<int>(sample->channelCount),
                      static_cast<double>(sample->sampleRate), static_cast<int>(sample->bitsPerSample));
        detail->setText(text);
        // Regular weight: a hairline face on the dark rows cannot be read.
        detail->setFont(plat::Font::systemFont(10, plat::FontWeight::regular));
        detail->setTextAlignment(plat::TextAlignment::right);
    }
    // Done for each row handed out, since a reused cell may still carry an older tint or
    // background.
    if (auto* colours = dynamic_cast<QXSampleTableCell*>(cell.get())) colours->setColours(table.tintColor(), cellBackgroundColor_);
    return cell;
}

// Refuses editing for samples marked factory and for rows that have no sample.
bool QXSampleTableViewController::canEditRowAtIndexPath(plat::TableView&, plat::IndexPath indexPath) {
    const QXSample* sample = sampleAtRow(indexPath.row);
    return sample && !sample->factory;
}

void QXSampleTableViewController::commitEditingStyle(plat::TableView&, plat::TableViewCellEditingStyle style,
                                                     plat::IndexPath indexPath) {
    // The row goes only with its sample: the library deletes, then the table follows the list.
    if (style == plat::TableViewCellEditingStyle::remove) deleteSampleAtRow(indexPath.row);
}

std::vector<plat::TableViewRowAction> QXSampleTableViewController::editActionsForRowAtIndexPath(plat::TableView&,
                                                                                                plat::IndexPath) {
    plat::TableViewRowAction action;
    action.style = plat::TableViewRowAction::Style::destructive;
    action.title = "Delete";
    // The handler deletes the row it is given when pressed, not the one the actions were requested
    // for. It holds a bare this, so the action must not be used after the browser is gone.
    action.handler = [this](const plat::TableViewRowAction&, plat::IndexPath p) { deleteSampleAtRow(p.row); };
    return {action};
}

void QXSampleTableViewController::didSelectRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) {
    // In edit mode a tap only ticks the row, and the delegate hears nothing.
    if (table.isEditing()) return;
    // A row that is scrolled out of view may have no cell; the delegate is still told.
    if (auto cell = table.cellForRowAtIndexPath(indexPath)) cell->setSelected(true, false);
    const QXSample* sample = sampleAtRow(indexPath.row);
    if (delegate_ && sample) delegate_->sampleTableViewControllerDidSelectSampleWithName(*this, sample->name);
}

void QXSampleTableViewController::didDeselectRowAtIndexPath(plat::TableView& table, plat::IndexPath indexPath) {
    // Only the row's look changes; the delegate is not told that a sample was deselected.
    if (auto cell = table.cellForRowAtIndexPath(indexPath)) cell->setSelected(false, false);
}

// Each item carries the file's path and the sample's name. A row without a sample yields no items.
std::vector<QXSampleDragItem> QXSampleTableViewController::itemsForBeginningDragSession(plat::IndexPath indexPath) const {
    const QXSample* sample = sampleAtRow(indexPath.row);
    if (!sample) return {};
    return {{sample->path, sample->name}};
}
